#include "app/check_mode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace tarvex {
namespace {

// Ranges named in the summary; the rest are counted.
constexpr std::size_t kRangesShown = 8;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

}  // namespace

// What check mode says of a line, after "Line N: ": a text, perhaps with
// an address in it ("%04x": four hex digits at least), taken apart once.
// Each part is kept in a block of kPart characters, copied whole: a copy
// of a size known when the program is built costs a few moves.
struct CheckReport::Message {
  static constexpr std::string_view kHole = "%04x";
  static constexpr std::size_t kPart = 64;
  using Part = std::array<char, kPart>;

  constexpr explicit Message(std::string_view format) {
    const std::size_t hole = format.find(kHole);
    address = hole != std::string_view::npos;
    const std::string_view first = format.substr(0, address ? hole : format.size());
    const std::string_view second = address ? format.substr(hole + kHole.size()) : std::string_view{};
    for (std::size_t i = 0; i < first.size() && i < kPart; ++i) before[i] = first[i];
    for (std::size_t i = 0; i < second.size() && i < kPart; ++i) after[i] = second[i];
    beforeSize = first.size();
    afterSize = second.size();
  }
  // Whether it fits where it is put together: each part in its block, and
  // after "Line ", up to 20 digits and ": ", with up to 8 hex digits and a
  // line end, within the longest message.
  constexpr bool Fits() const {
    return beforeSize <= kPart && afterSize <= kPart && 5 + 20 + 2 + beforeSize + 8 + afterSize + 1 <= kLongestMessage;
  }

  Part before{};
  Part after{};  // the text after the address
  std::size_t beforeSize = 0;
  std::size_t afterSize = 0;
  bool address = false;
};

namespace {

constexpr CheckReport::Message kCutShort{"cut short at a control character"};
constexpr CheckReport::Message kStarLine{"skipped, '*' marks repeated lines left out of the dump"};
constexpr CheckReport::Message kNoAddress{"skipped, no hexadecimal address"};
constexpr CheckReport::Message kNoData{"no data after the address"};
constexpr CheckReport::Message kNotHexByte{"not hexadecimal at $%04x, written as FF"};
constexpr CheckReport::Message kHighCharacter{"character above 0x7F passed over at $%04x"};
constexpr CheckReport::Message kLongAddress{"address longer than 8 digits"};
constexpr CheckReport::Message kZerosLeftOut{"zero bytes past the text column left out at $%04x"};
constexpr CheckReport::Message kColumnCouldBeData{"left out a text column that could be data at $%04x"};
constexpr CheckReport::Message kOverlaps{"data at $%04x overlaps earlier data"};
constexpr CheckReport::Message kPastEnd{"data runs past $ffffffff"};
static_assert(kCutShort.Fits() && kStarLine.Fits() && kNoAddress.Fits() && kNoData.Fits() && kNotHexByte.Fits() && kHighCharacter.Fits() &&
                  kLongAddress.Fits() && kZerosLeftOut.Fits() && kColumnCouldBeData.Fits() && kOverlaps.Fits() && kPastEnd.Fits(),
              "a message longer than the room for it");

// The first index of notes from 1 to n (the data numbers) that is set.
std::size_t FirstData(const std::bitset<kMaxValues>& notes, std::size_t n) {
  for (std::size_t i = 1; i <= n && i < notes.size(); ++i) {
    if (notes[i]) return i;
  }
  return 0;
}

// The value of an address's hex digits read as a number in base 10, or
// -1 if a digit is over 9: BCD to binary, two digits, then four, then eight.
std::int64_t AsDecimal(std::uint32_t a) {
  if ((a & ((a << 1) | (a << 2)) & 0x88888888u) != 0) return -1;  // a digit of 8 with 2 or 4 in it
  a = (a & 0x0F0F0F0Fu) + ((a >> 4) & 0x0F0F0F0Fu) * 10;
  a = (a & 0x00FF00FFu) + ((a >> 8) & 0x00FF00FFu) * 100;
  return (a & 0xFFFFu) + (a >> 16) * std::int64_t{10000};
}

// The same in base 8, or -1 if a digit is over 7.
std::int64_t AsOctal(std::uint32_t a) {
  if ((a & 0x88888888u) != 0) return -1;
  a = (a & 0x0F0F0F0Fu) + ((a >> 4) & 0x0F0F0F0Fu) * 8;
  a = (a & 0x00FF00FFu) + ((a >> 8) & 0x00FF00FFu) * 64;
  return (a & 0xFFFFu) + (a >> 16) * std::int64_t{4096};
}

}  // namespace

void AddressBases::Add(std::uint32_t address, std::uint32_t bytes) {
  if (any_) {
    hexadecimal_ += address == static_cast<std::uint32_t>(last_ + lastBytes_);
    const std::int64_t decimal = AsDecimal(last_);
    const std::int64_t octal = AsOctal(last_);
    decimal_ += decimal >= 0 && AsDecimal(address) == decimal + lastBytes_;
    octal_ += octal >= 0 && AsOctal(address) == octal + lastBytes_;
  }
  any_ = true;
  last_ = address;
  lastBytes_ = bytes;
}

void AddressBases::AddRun(std::uint32_t address, std::uint32_t bytes, std::uint32_t records) {
  if (records == 0) return;
  Add(address, bytes);
  // The records after the first carry on in hexadecimal; in the other
  // bases only where the digits say so. From an address that reads in base
  // 10, the next one of a run carries on in base 10 only if the two differ
  // in the last digit alone (a digit above it weighs more in hexadecimal
  // than all below it can make up): only runs of fewer than 10 bytes a
  // record (8 in octal) need a look at each address.
  hexadecimal_ += records - 1;
  const std::uint32_t end = address + (records - 1) * bytes;  // the last record's
  if (bytes < 10) {
    std::int64_t decimal = AsDecimal(address);
    std::int64_t octal = AsOctal(address);
    for (std::uint32_t r = 1; r < records; ++r) {
      address += bytes;
      const std::int64_t nextDecimal = AsDecimal(address);
      const std::int64_t nextOctal = AsOctal(address);
      decimal_ += decimal >= 0 && nextDecimal == decimal + bytes;
      octal_ += octal >= 0 && nextOctal == octal + bytes;
      decimal = nextDecimal;
      octal = nextOctal;
    }
  }
  last_ = end;
}

bool DataRanges::Add(std::uint32_t first, std::uint32_t last, std::uint32_t& overlap) {
  // A line over data already there mostly lies within the range it hit.
  if (last_ != ranges_.end() && last_->first <= first && last <= last_->second && first <= last) {
    overlap = first;
    return true;
  }
  // Most lines carry on where the one before ended.
  if (last_ != ranges_.end() && std::uint64_t{last_->second} + 1 == first && last >= first) {
    const auto next = std::next(last_);
    if (next == ranges_.end() || std::uint64_t{last} + 1 < next->first) {
      last_->second = last;
      return false;
    }
  }
  bool overlaps = false;
  std::uint32_t newFirst = first;
  std::uint64_t newLast = last;
  // The range that starts at or before first, then every one up to last
  // (and those that touch it, to merge).
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) {
    auto before = std::prev(it);
    if (std::uint64_t{before->second} + 1 >= first) it = before;
  }
  // The first range merged with is kept, the others go.
  auto kept = ranges_.end();
  while (it != ranges_.end() && it->first <= newLast + 1) {
    const std::uint32_t lo = it->first;
    const std::uint32_t hi = it->second;
    if (!overlaps && lo <= last && hi >= first) {
      overlaps = true;
      overlap = lo > first ? lo : first;
    }
    if (lo < newFirst) newFirst = lo;
    if (hi > newLast) newLast = hi;
    if (kept == ranges_.end()) {
      kept = it++;
    } else {
      it = ranges_.erase(it);
    }
  }
  // A line over data already there mostly leaves its range's start alone:
  // no node to make.
  if (kept != ranges_.end() && kept->first == newFirst) {
    kept->second = static_cast<std::uint32_t>(newLast);
    last_ = kept;
    return overlaps;
  }
  if (kept != ranges_.end()) ranges_.erase(kept);
  last_ = ranges_.emplace(newFirst, static_cast<std::uint32_t>(newLast)).first;
  return overlaps;
}

bool DataRanges::Holds(std::uint32_t first, std::uint32_t last) const {
  // The range that starts at or before last, if it reaches first.
  auto it = ranges_.upper_bound(last);
  return it != ranges_.begin() && std::prev(it)->second >= first;
}

std::string DataRanges::Describe(std::size_t limit) const {
  std::string text;
  std::size_t shown = 0;
  for (const auto& [first, last] : ranges_) {
    if (shown == limit) break;
    char range[32];
    std::snprintf(range, sizeof range, "%s$%04" PRIx32 "-$%04" PRIx32, shown ? ", " : "", first, last);
    text += range;
    ++shown;
  }
  if (ranges_.size() > shown) text += ", and " + std::to_string(ranges_.size() - shown) + " more";
  return text;
}

void CheckReport::Say(std::uint64_t line, const Message& message, std::uint32_t address) {
  reported_ = true;
  // A dump may hold a message on every line: each is put together here,
  // not by printf, straight into the block of messages held.
  char* at = held_.data() + used_;
  const auto put = [&at](const Message::Part& part, std::size_t size) {
    std::memcpy(at, part.data(), part.size());
    at += size;
  };
  std::memcpy(at, "Line ", 5);
  at = std::to_chars(at + 5, at + 25, line).ptr;
  std::memcpy(at, ": ", 2);
  at += 2;
  put(message.before, message.beforeSize);
  if (message.address) {
    std::size_t digits = 4;
    while (digits < 8 && address >> (4 * digits) != 0) ++digits;
    for (std::size_t d = digits; d-- > 0; address >>= 4) at[d] = "0123456789abcdef"[address & 0xF];
    at += digits;
    put(message.after, message.afterSize);
  }
  *at++ = '\n';
  used_ = static_cast<std::size_t>(at - held_.data());
  if (atOnce_ || used_ >= kHeldMessages) Flush();
}

void CheckReport::Flush() {
  if (used_ == 0) return;
  std::fflush(stdout);
  std::fwrite(held_.data(), 1, used_, stderr);
  used_ = 0;
}

void CheckReport::Records(std::uint64_t first, const std::vector<RecordRun>& runs) {
  std::uint64_t line = first;
  for (const RecordRun& run : runs) {
    columns_.Add(run.columns);
    if (run.bytes != 0) bases_.AddRun(run.address, run.bytes, run.records);
    records_ += run.records;
    bytes_ += std::uint64_t{run.records} * run.bytes;
    const std::uint64_t end = std::uint64_t{run.address} + std::uint64_t{run.records} * run.bytes - 1;
    if (run.bytes != 0 && end < kAddressSpace && !written_.Holds(run.address, static_cast<std::uint32_t>(end))) {
      // Records side by side, on fresh addresses: nothing to say.
      std::uint32_t overlap = 0;
      written_.Add(run.address, static_cast<std::uint32_t>(end), overlap);
      line += run.records;
    } else {
      for (std::uint32_t r = 0; r < run.records; ++r, ++line) {
        if (run.bytes == 0) Say(line, kNoData);
        Wrote(line, static_cast<std::uint32_t>(run.address + std::uint64_t{r} * run.bytes), run.bytes);
      }
    }
    lines_ = line - 1;
  }
}

void CheckReport::Opening(const DumpLine& line) {
  if (line.cutShort) Say(line.number, kCutShort);
}

void CheckReport::Line(const DumpLine& line) {
  lines_ = line.number;
  columns_.Add(ColumnHints{line.columnAsWritten, line.columnAsWords});
  columns_.words = columns_.words || line.lineOfWords;
  switch (line.fate) {
    case LineFate::kSkipped:
      if (line.blank) return;
      ++skipped_;
      if (line.text == "*" || line.text.substr(0, 2) == "* ") {
        Say(line.number, kStarLine);
      } else {
        Say(line.number, kNoAddress);
      }
      return;
    case LineFate::kTooLong:
    case LineFate::kChecksumError:
      ++dropped_;  // reported by its own message
      reported_ = true;
      return;
    case LineFate::kRecord:
      break;
  }
  ++records_;
  bytes_ += line.dataLength;
  const TokenNotes& notes = line.notes;
  const std::size_t n = line.dataLength;
  // A data byte's address: its line's, counted on past $ffffffff from 0.
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(line.address + i); };
  if (n == 0) Say(line.number, kNoData);
  if (const std::size_t i = FirstData(notes.notHex, n)) Say(line.number, kNotHexByte, at(i - 1));
  if (notes.highBytes[0]) {
    Say(line.number, kHighCharacter, line.address);
  } else if (const std::size_t i = FirstData(notes.highBytes, n)) {
    Say(line.number, kHighCharacter, at(i - 1));
  }
  if (notes.longAddress) Say(line.number, kLongAddress);
  if (line.zerosLeftOut != 0) Say(line.number, kZerosLeftOut, at(n));
  if (line.columnCouldBeData) Say(line.number, kColumnCouldBeData, at(n));
  if (n != 0) bases_.Add(line.address, static_cast<std::uint32_t>(n));
  Wrote(line.number, line.address, n);
}

void CheckReport::Wrote(std::uint64_t line, std::uint32_t address, std::size_t n) {
  if (n == 0) return;
  const std::uint64_t end = std::uint64_t{address} + n - 1;
  std::uint32_t overlap = 0;
  bool overlaps = false;
  if (end < kAddressSpace) {
    overlaps = written_.Add(address, static_cast<std::uint32_t>(end), overlap);
  } else {
    overlaps = written_.Add(address, 0xFFFFFFFFu, overlap);
    std::uint32_t wrapped = 0;
    if (written_.Add(0, static_cast<std::uint32_t>(end - kAddressSpace), wrapped) && !overlaps) {
      overlaps = true;
      overlap = wrapped;
    }
  }
  if (overlaps) Say(line, kOverlaps, overlap);
  if (end >= kAddressSpace) Say(line, kPastEnd);
}

void CheckReport::Finish(bool textColumn, bool words) {
  Flush();
  std::fflush(stdout);
  std::fprintf(stderr, "%" PRIu64 " lines, %" PRIu64 " records, %" PRIu64 " data bytes, %" PRIu64 " skipped, %" PRIu64
                       " dropped\n",
               lines_, records_, bytes_, skipped_, dropped_);
  if (!written_.Empty()) std::fprintf(stderr, "Data at %s\n", written_.Describe(kRangesShown).c_str());
  const auto hint = [this](bool needed, const char* text) {
    if (!needed) return;
    reported_ = true;
    std::fprintf(stderr, "%s\n", text);
  };
  hint(!textColumn && columns_.any, "Lines end in a text column of their bytes: -a leaves it out");
  hint(!words && columns_.onlyAsWords, "The text column shows each word's bytes reversed: -w reads little-endian words");
  hint(words && columns_.onlyAsWritten, "The text column shows each word's bytes as written: leave out -w");
  // No column reads one way and not the other, so nothing tells which
  // order the words' bytes are in.
  hint(!words && columns_.words && !columns_.onlyAsWords && !columns_.onlyAsWritten,
       "Nothing in the dump shows the byte order of its words: they are read as written; -w reads them as "
       "little-endian");
  hint(bases_.SeemDecimal(),
       "Addresses seem to count in decimal, so lines may land at wrong addresses: dump with hexadecimal addresses");
  hint(bases_.SeemOctal(),
       "Addresses seem to count in octal, so lines may land at wrong addresses: dump with hexadecimal addresses");
}

}  // namespace tarvex
