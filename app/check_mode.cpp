#include "app/check_mode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "dump/reading_rules.h"
#include "srec/record_text.h"

namespace tarvex {
namespace {

// Ranges named in the summary; the rest are counted.
constexpr std::size_t kRangesShown = 8;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

}  // namespace

// What check mode says of a line, after "Line N: ": a text, perhaps with
// one or two addresses in it ("%04x": four hex digits at least), taken
// apart once. Each part is kept in a block of kPart characters, copied
// whole: a copy of a size known when the program is built costs a few
// moves.
struct CheckReport::Message {
  static constexpr std::string_view kHole = "%04x";
  static constexpr std::size_t kPart = 64;
  static constexpr std::size_t kMostHoles = 2;
  using Part = std::array<char, kPart>;

  constexpr explicit Message(std::string_view format) {
    for (std::size_t part = 0;; ++part) {
      const std::size_t hole = format.find(kHole);
      const std::string_view text = format.substr(0, hole != std::string_view::npos ? hole : format.size());
      if (part <= kMostHoles) {
        for (std::size_t i = 0; i < text.size() && i < kPart; ++i) parts[part][i] = text[i];
        sizes[part] = text.size();
      }
      if (hole == std::string_view::npos) break;
      ++holes;
      format.remove_prefix(hole + kHole.size());
    }
  }
  // Whether it fits where it is put together: each part in its block, and
  // after "Line ", up to 20 digits and ": ", with up to 8 hex digits for
  // each address and a line end, within the longest message.
  constexpr bool Fits() const {
    std::size_t length = 5 + 20 + 2 + 8 * holes + 1;
    for (std::size_t part = 0; part <= holes && part <= kMostHoles; ++part) {
      if (sizes[part] > kPart) return false;
      length += sizes[part];
    }
    return holes <= kMostHoles && length <= kLongestMessage;
  }

  std::array<Part, kMostHoles + 1> parts{};  // the text around the addresses
  std::array<std::size_t, kMostHoles + 1> sizes{};
  std::size_t holes = 0;
};

namespace {

constexpr CheckReport::Message kCutShort{"cut short at a control character"};
constexpr CheckReport::Message kStarLine{"skipped, '*' marks repeated lines left out of the dump"};
constexpr CheckReport::Message kNoAddress{"skipped, no hexadecimal address"};
constexpr CheckReport::Message kCrc32Damaged{"a crc32 line that cannot be read"};
constexpr CheckReport::Message kNoData{"no data after the address"};
constexpr CheckReport::Message kNotHexByte{"not hexadecimal at $%04x, written as FF"};
constexpr CheckReport::Message kHighCharacter{"character above 0x7F passed over at $%04x"};
constexpr CheckReport::Message kLongAddress{"address longer than 8 digits"};
constexpr CheckReport::Message kDigitLost{"a number with an odd count of digits: a digit may be lost"};
constexpr CheckReport::Message kZerosLeftOut{"zero bytes past the text column left out at $%04x"};
constexpr CheckReport::Message kColumnCouldBeData{"left out a text column that could be data at $%04x"};
constexpr CheckReport::Message kOverlaps{"data at $%04x overlaps earlier data"};
constexpr CheckReport::Message kPastEnd{"data runs past $ffffffff"};
constexpr CheckReport::Message kLinesLost{"lines seem lost before it: no data at $%04x-$%04x"};
constexpr CheckReport::Message kBytesLost{"bytes seem lost before it: no data at $%04x-$%04x"};
static_assert(kCutShort.Fits() && kStarLine.Fits() && kNoAddress.Fits() && kCrc32Damaged.Fits() && kNoData.Fits() && kNotHexByte.Fits() && kHighCharacter.Fits() &&
                  kLongAddress.Fits() && kZerosLeftOut.Fits() && kColumnCouldBeData.Fits() && kOverlaps.Fits() && kPastEnd.Fits() &&
                  kLinesLost.Fits() && kBytesLost.Fits() && kDigitLost.Fits(),
              "a message longer than the room for it");

// od and hexdump write '*' for repeated lines they leave out.
bool IsStarLine(std::string_view text) { return text == "*" || text.substr(0, 2) == "* "; }

// Lines of as many bytes are looked for at most this many lines back, and
// an end offset at most this many bytes past the data.
constexpr std::uint64_t kMostLinesLost = 256;
constexpr std::uint64_t kMostBytesLost = 256;

// An address as check mode's messages write it: lower case, 4 digits at least.
std::string Address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "$%04" PRIx32, address);
  return text;
}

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

std::optional<AddressRange> AddressBases::Gap(std::uint32_t address, std::uint32_t bytes) const {
  if (!any_ || bytes == 0 || bytes != lastBytes_) return std::nullopt;
  const std::uint64_t end = std::uint64_t{last_} + lastBytes_;
  if (address <= end || (address - end) % bytes != 0 || (address - end) / bytes > kMostLinesLost) return std::nullopt;
  // An od dump's octal addresses carry on in octal: no line is lost there.
  if (CarriesOnInItsBase(last_, address, bytes)) return std::nullopt;
  return AddressRange{static_cast<std::uint32_t>(end), address - 1};
}

bool AddressBases::CarriesOnInItsBase(std::uint32_t from, std::uint32_t to, std::uint32_t bytes) const {
  const auto carriesOn = [&](std::int64_t (*as)(std::uint32_t)) {
    const std::int64_t before = as(from);
    return before >= 0 && as(to) == before + bytes;
  };
  return (SeemOctal() && carriesOn(AsOctal)) || (SeemDecimal() && carriesOn(AsDecimal));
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

const std::uint8_t* DataRanges::Read(DataBytes data, std::size_t n) {
  if (data.bytes) return data.bytes;
  if (readBack_.size() < n) readBack_.resize(n);
  ReadWrittenPairs(data.digits, n, readBack_.data());
  return readBack_.data();
}

bool DataRanges::Add(std::uint32_t first, std::uint32_t last, DataBytes data, std::uint32_t& overlap) {
  const std::size_t n = std::size_t{last} - first + 1;
  // A line over data already there mostly lies within the range it hit.
  if (last_ != ranges_.end() && last_->first <= first && last <= last_->second.last && first <= last) {
    overlap = first;
    last_->second.overlapped = true;
    return true;
  }
  // Most lines carry on where the one before ended.
  if (last_ != ranges_.end() && std::uint64_t{last_->second.last} + 1 == first && last >= first) {
    const auto next = std::next(last_);
    if (next == ranges_.end() || std::uint64_t{last} + 1 < next->first) {
      Span& span = last_->second;
      span.last = last;
      if (!span.overlapped) span.crc = Crc32(span.crc, Read(data, n), n);
      return false;
    }
  }
  bool overlaps = false;
  std::uint32_t newFirst = first;
  std::uint64_t newLast = last;
  // The CRC-32 of the merged range, its pieces taken in address order:
  // the ranges merged with, and the new bytes where they belong.
  std::uint32_t crc = 0;
  bool placed = false;  // the new bytes
  const auto append = [&crc](std::uint32_t pieceCrc, std::uint64_t length) { crc = Crc32Combine(crc, pieceCrc, length); };
  // The range that starts at or before first, then every one up to last
  // (and those that touch it, to merge).
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) {
    auto before = std::prev(it);
    if (std::uint64_t{before->second.last} + 1 >= first) it = before;
  }
  // The first range merged with is kept, the others go.
  auto kept = ranges_.end();
  bool overlapped = false;
  while (it != ranges_.end() && it->first <= newLast + 1) {
    const std::uint32_t lo = it->first;
    const Span span = it->second;
    if (!overlaps && lo <= last && span.last >= first) {
      overlaps = true;
      overlap = lo > first ? lo : first;
    }
    overlapped = overlapped || overlaps || span.overlapped;
    if (!overlapped) {
      if (!placed && lo > last) {
        append(Crc32(0, Read(data, n), n), n);
        placed = true;
      }
      append(span.crc, std::uint64_t{span.last} - lo + 1);
    }
    if (lo < newFirst) newFirst = lo;
    if (span.last > newLast) newLast = span.last;
    if (kept == ranges_.end()) {
      kept = it++;
    } else {
      it = ranges_.erase(it);
    }
  }
  if (!overlapped && !placed) append(Crc32(0, Read(data, n), n), n);
  const Span merged{static_cast<std::uint32_t>(newLast), overlapped ? 0 : crc, overlapped};
  // A line over data already there mostly leaves its range's start alone:
  // no node to make.
  if (kept != ranges_.end() && kept->first == newFirst) {
    kept->second = merged;
    last_ = kept;
    return overlaps;
  }
  if (kept != ranges_.end()) ranges_.erase(kept);
  last_ = ranges_.emplace(newFirst, merged).first;
  return overlaps;
}

std::optional<AddressRange> DataRanges::FirstGap(std::uint32_t first, std::uint32_t last) const {
  std::uint64_t at = first;  // the first address not yet known to be there
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && at <= last; ++it) {
    if (it->second.last < at) continue;
    if (it->first > at) break;
    at = std::uint64_t{it->second.last} + 1;
  }
  if (at > last) return std::nullopt;
  const auto next = ranges_.upper_bound(static_cast<std::uint32_t>(at));
  const std::uint64_t end = next != ranges_.end() && next->first <= last ? next->first - std::uint64_t{1} : last;
  return AddressRange{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end)};
}

bool DataRanges::Holds(std::uint32_t first, std::uint32_t last) const {
  // The range that starts at or before last, if it reaches first.
  auto it = ranges_.upper_bound(last);
  return it != ranges_.begin() && std::prev(it)->second.last >= first;
}

std::string DataRanges::Describe(std::size_t limit) const {
  std::string text;
  std::size_t shown = 0;
  for (const auto& [first, span] : ranges_) {
    if (shown == limit) break;
    text += (shown ? ", " : "") + Address(first) + "-" + Address(span.last);
    ++shown;
  }
  if (ranges_.size() > shown) text += ", and " + std::to_string(ranges_.size() - shown) + " more";
  return text;
}

std::string DataRanges::DescribeCrcs(std::size_t limit) const {
  std::string text;
  std::size_t shown = 0;
  for (const auto& [first, span] : ranges_) {
    if (shown++ == limit) break;
    const std::uint64_t count = std::uint64_t{span.last} - first + 1;
    if (count == kAddressSpace) continue;  // U-Boot counts no further
    text += "CRC-32 of " + Address(first) + "-" + Address(span.last) + ": ";
    char value[64];
    if (span.overlapped) {
      text += "none, records overlap in it\n";
    } else {
      std::snprintf(value, sizeof value, "%08" PRIx32 " (U-Boot: crc32 %08" PRIx32 " %" PRIx64 ")\n", span.crc, first,
                    count);
      text += value;
    }
  }
  return text;
}

char* CheckReport::StartMessage(std::uint64_t line) {
  reported_ = true;
  // A dump may hold a message on every line: each is put together here,
  // not by printf, straight into the block of messages held.
  char* at = held_.data() + used_;
  std::memcpy(at, "Line ", 5);
  at = std::to_chars(at + 5, at + 25, line).ptr;
  std::memcpy(at, ": ", 2);
  return at + 2;
}

void CheckReport::EndMessage(char* at) {
  *at++ = '\n';
  used_ = static_cast<std::size_t>(at - held_.data());
  // Messages a doubt may still rewrite stay held.
  if ((atOnce_ && !doubt_ && !holding_) || used_ >= kHeldMessages) Flush();
}

void CheckReport::Say(std::uint64_t line, const Message& message, std::uint32_t address, std::uint32_t second) {
  char* at = StartMessage(line);
  const auto put = [&at](const Message::Part& part, std::size_t size) {
    std::memcpy(at, part.data(), part.size());
    at += size;
  };
  put(message.parts[0], message.sizes[0]);
  for (std::size_t hole = 0; hole < message.holes; ++hole) {
    std::uint32_t value = hole == 0 ? address : second;
    std::size_t digits = 4;
    while (digits < kAddressDigits && value >> (4 * digits) != 0) ++digits;
    for (std::size_t d = digits; d-- > 0; value >>= 4) at[d] = "0123456789abcdef"[value & 0xF];
    at += digits;
    put(message.parts[hole + 1], message.sizes[hole + 1]);
  }
  EndMessage(at);
}

void CheckReport::SayText(std::uint64_t line, std::string_view text) {
  char* at = StartMessage(line);
  const std::size_t room = kLongestMessage - static_cast<std::size_t>(at - (held_.data() + used_)) - 1;
  text = text.substr(0, room);
  std::memcpy(at, text.data(), text.size());
  EndMessage(at + text.size());
}

void CheckReport::Flush() {
  doubt_.reset();  // what it held is said as it stands
  if (used_ == 0) return;
  ++flushes_;
  std::fflush(stdout);
  std::fwrite(held_.data(), 1, used_, messages_);
  used_ = 0;
}

void CheckReport::Records(std::uint64_t first, const std::vector<RecordRun>& runs, std::string_view text) {
  if (!runs.empty()) {
    const RecordRun& next = runs.front();
    ZerosLeftOut(next.bytes == 0 ? std::optional<std::uint32_t>(next.address) : std::nullopt);
    Release(true);
  }
  std::uint64_t line = first;
  for (const RecordRun& run : runs) {
    // A record without data before this run is no end offset line: its
    // message comes in its place, before this run's.
    Release(true);
    columns_.Add(run.columns);
    // The records' digits: each a line, as the reader wrote it.
    const char* record = text.data();
    const auto next = [&record, &run]() {
      const std::size_t width = DataRecordWidth(record[1] - '0');
      const char* digits = record + DataText(width);
      record += RecordTextLength(width, run.bytes) + 1;
      return digits;
    };
    if (run.bytes != 0) {
      const Opened opened = OpenRecord(line, run.address, run.bytes, run.records == 1);
      bases_.AddRun(run.address, run.bytes, run.records);
      quiet_ = true;
      Chain(Recorded{line, run.address, run.bytes}, opened);
      if (run.records > 1) {
        // Records side by side: the last two carry on, and nothing is in doubt.
        const auto at = [&run](std::uint32_t r) { return static_cast<std::uint32_t>(run.address + std::uint64_t{r} * run.bytes); };
        before_ = Recorded{line + run.records - 2, at(run.records - 2), run.bytes};
        last_ = Recorded{line + run.records - 1, at(run.records - 1), run.bytes};
      }
    } else {
      quiet_ = false;
      BreakChain();
    }
    records_ += run.records;
    bytes_ += std::uint64_t{run.records} * run.bytes;
    const std::uint64_t end = std::uint64_t{run.address} + std::uint64_t{run.records} * run.bytes - 1;
    if (run.bytes != 0 && end < kAddressSpace && !written_.Holds(run.address, static_cast<std::uint32_t>(end))) {
      // Records side by side, on fresh addresses: nothing to say, and
      // their bytes read back at once.
      const std::size_t size = std::size_t{run.records} * run.bytes;
      if (runBytes_.size() < size) runBytes_.resize(size);
      for (std::uint32_t r = 0; r < run.records; ++r) {
        ReadWrittenPairs(next(), run.bytes, runBytes_.data() + std::size_t{r} * run.bytes);
      }
      std::uint32_t overlap = 0;
      written_.Add(run.address, static_cast<std::uint32_t>(end), DataBytes{runBytes_.data()}, overlap);
      Covers(run.address, end);
      line += run.records;
      LastData(static_cast<std::uint32_t>(end - run.bytes + 1), DataBytes{runBytes_.data() + size - run.bytes},
               run.bytes);
    } else {
      for (std::uint32_t r = 0; r < run.records; ++r, ++line) {
        const auto address = static_cast<std::uint32_t>(run.address + std::uint64_t{r} * run.bytes);
        if (run.bytes == 0) NoData(line, address);
        const DataBytes data{nullptr, next()};
        Wrote(line, address, data, run.bytes);
        if (run.bytes != 0 && r + 1 == run.records) LastData(address, data, run.bytes);
      }
    }
    text.remove_prefix(static_cast<std::size_t>(record - text.data()));
    lines_ = line - 1;
  }
}

bool CheckReport::Text(const DumpLine& line) {
  return line.fate == LineFate::kSkipped && !Quiet(line) && !line.crc32 && !line.crc32Damaged && !line.md &&
         !IsStarLine(line.text) && !line.couldHoldData;
}

void CheckReport::Opening(const DumpLine& line) {
  if (!Quiet(line)) {
    const bool noData = line.fate == LineFate::kRecord && line.dataLength == 0;
    ZerosLeftOut(noData ? std::optional<std::uint32_t>(line.address) : std::nullopt);
  }
  if (!Quiet(line)) Release(true);
  if (line.cutShort && !Text(line)) Say(line.number, kCutShort);
}

void CheckReport::Line(const DumpLine& line) {
  lines_ = line.number;
  tableChanged_ += line.tableChanged;
  columns_.Add(ColumnHints{line.columnAsWritten, line.columnAsWords});
  columns_.words = columns_.words || line.lineOfWords;
  const bool hasData = line.fate == LineFate::kRecord && line.dataLength != 0;
  if (!hasData && !Quiet(line)) quiet_ = false;
  switch (line.fate) {
    case LineFate::kSkipped:
      if (line.blank) return;
      if (!Text(line)) BreakChain();  // a line that held or tells of data: a new dump
      if (line.crc32) {
        crcs_.push_back(DeviceCrc{line.number, *line.crc32, {}, {}});
        return;
      }
      if (line.md) {
        if (line.md->bytes != 0) {
          open_.push_back(asked_.size());
          asked_.push_back(MdAsked{line.number, *line.md, {}, false});
        }
        return;
      }
      if (line.crc32Damaged) {
        Say(line.number, kCrc32Damaged);  // not skipped: it never held data
        return;
      }
      if (Text(line)) return;  // a prompt, a log line: no data lost
      ++skipped_;
      if (IsStarLine(line.text)) {
        Say(line.number, kStarLine);
      } else {
        Say(line.number, kNoAddress);
      }
      return;
    case LineFate::kTooLong:
    case LineFate::kChecksumError:
      BreakChain();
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
  if (n == 0) {
    BreakChain();
    // Its other messages keep their place after it.
    const bool more = line.zerosLeftOut != 0 || line.columnCouldBeData;
    NoData(line.number, line.address, notes.highBytes[0], notes.longAddress, !more);
    if (line.zerosLeftOut != 0) Say(line.number, kZerosLeftOut, at(n));
    if (line.columnCouldBeData) Say(line.number, kColumnCouldBeData, at(n));
    return;
  }
  const auto bytes = static_cast<std::uint32_t>(n);
  const Opened opened = OpenRecord(line.number, line.address, bytes, true);
  if (const std::size_t i = FirstData(notes.notHex, n)) Say(line.number, kNotHexByte, at(i - 1));
  if (notes.highBytes[0]) {
    Say(line.number, kHighCharacter, line.address);
  } else if (const std::size_t i = FirstData(notes.highBytes, n)) {
    Say(line.number, kHighCharacter, at(i - 1));
  }
  if (notes.longAddress) Say(line.number, kLongAddress);
  if (line.digitLost) Say(line.number, kDigitLost);
  if (line.zerosLeftOut != 0) {
    // A word form pads the file's last word: its end offset line may say so.
    leftOut_ = LeftOut{line.number, at(n), line.columnCouldBeData};
  } else if (line.columnCouldBeData) {
    Say(line.number, kColumnCouldBeData, at(n));
  }
  bases_.Add(line.address, static_cast<std::uint32_t>(n));
  quiet_ = true;
  Wrote(line.number, line.address, DataBytes{line.data.data()}, n);
  LastData(line.address, DataBytes{line.data.data()}, n);
  Chain(Recorded{line.number, line.address, bytes}, opened);
}

CheckReport::Opened CheckReport::OpenRecord(std::uint64_t line, std::uint32_t address, std::uint32_t bytes,
                                            bool alone) {
  const bool damaged = SettleDoubt(address, bytes);
  // It may be the damaged one where it does not carry on from the last.
  holding_ = alone && last_ && last_->bytes == bytes && std::uint64_t{last_->address} + bytes != address;
  Opened opened{used_, used_, flushes_};
  if (!damaged) Follows(line, address, bytes);
  opened.lostEnd = used_;
  return opened;
}

bool CheckReport::SettleDoubt(std::uint32_t address, std::uint32_t bytes) {
  if (!doubt_) return false;
  const Opened doubt = *doubt_;
  doubt_.reset();
  const Recorded first = *before_;
  const Recorded second = *last_;  // as long as first: it is in doubt
  const std::uint64_t hole = std::uint64_t{first.address} + bytes;
  // Addresses that carry on in octal or decimal never get here: read in
  // hexadecimal they grow by at least as much, and by exactly 2n over two
  // records only where each grew by n.
  if (first.bytes != bytes || address != hole + bytes) {
    if (atOnce_) Flush();
    return false;
  }
  // The second line's lost message goes; the damage is its first word.
  std::memmove(held_.data() + doubt.start, held_.data() + doubt.lostEnd, used_ - doubt.lostEnd);
  used_ -= doubt.lostEnd - doubt.start;
  char text[kLongestMessage];
  const int length = std::snprintf(text, sizeof text,
                                   "Line %" PRIu64 ": address seems damaged: data for $%04" PRIx32 "-$%04" PRIx32
                                   " written at $%04" PRIx32 "\n",
                                   second.line, static_cast<std::uint32_t>(hole),
                                   static_cast<std::uint32_t>(hole + bytes - 1), second.address);
  const auto size = static_cast<std::size_t>(length);
  std::memmove(held_.data() + doubt.start + size, held_.data() + doubt.start, used_ - doubt.start);
  std::memcpy(held_.data() + doubt.start, text, size);
  used_ += size;
  reported_ = true;
  if (atOnce_ || used_ >= kHeldMessages) Flush();
  return true;
}

void CheckReport::Chain(const Recorded& record, const Opened& opened) {
  const bool doubtful = holding_ && opened.flushes == flushes_;
  holding_ = false;
  before_ = last_;
  last_ = record;
  if (doubtful) {
    doubt_ = opened;
  } else if (atOnce_) {
    Flush();
  }
}

void CheckReport::Covers(std::uint32_t first, std::uint64_t last) {
  for (const std::size_t k : open_) {
    MdAsked& asked = asked_[k];
    const std::uint64_t askedLast = std::uint64_t{asked.command.first} + asked.command.bytes - 1;
    const std::uint64_t from = std::max<std::uint64_t>(first, asked.command.first);
    const std::uint64_t to = std::min(last, askedLast);
    if (from > to) continue;
    auto& spans = asked.covered;
    const auto a = static_cast<std::uint32_t>(from);
    const auto b = static_cast<std::uint32_t>(to);
    if (!spans.empty() && a >= spans.back().first && a <= std::uint64_t{spans.back().second} + 1) {
      // The usual case: records in address order, each carrying on.
      spans.back().second = std::max(spans.back().second, b);
    } else {
      spans.emplace_back(a, b);
      std::sort(spans.begin(), spans.end());
      std::size_t kept = 0;
      for (std::size_t j = 1; j < spans.size(); ++j) {
        if (std::uint64_t{spans[j].first} <= std::uint64_t{spans[kept].second} + 1) {
          spans[kept].second = std::max(spans[kept].second, spans[j].second);
        } else {
          spans[++kept] = spans[j];
        }
      }
      spans.resize(kept + 1);
    }
    asked.whole = spans.size() == 1 && spans[0].first == asked.command.first && spans[0].second == askedLast;
  }
  open_.erase(std::remove_if(open_.begin(), open_.end(), [this](std::size_t k) { return asked_[k].whole; }),
              open_.end());
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> CheckReport::Missing(const MdAsked& asked) {
  if (asked.whole) return std::nullopt;
  const std::uint64_t last = std::uint64_t{asked.command.first} + asked.command.bytes - 1;
  std::uint64_t from = asked.command.first;
  for (const auto& span : asked.covered) {
    if (span.first > from) return std::make_pair(static_cast<std::uint32_t>(from), span.first - 1);
    from = std::uint64_t{span.second} + 1;
  }
  if (from > last) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(last));
}

void CheckReport::ZerosLeftOut(std::optional<std::uint32_t> endOffset) {
  if (!leftOut_) return;
  const LeftOut left = *leftOut_;
  leftOut_.reset();
  if (endOffset != left.end) Say(left.line, kZerosLeftOut, left.end);
  if (left.couldBeData) Say(left.line, kColumnCouldBeData, left.end);
}

void CheckReport::Follows(std::uint64_t line, std::uint32_t address, std::uint32_t bytes) {
  if (!quiet_ || !anyData_) return;
  if (const auto gap = bases_.Gap(address, bytes)) {
    Say(line, kLinesLost, gap->first, gap->last);
  } else if (dataBytes_ < bytes && std::uint64_t{dataAddress_} + bytes == address) {
    // Where a whole line of its own size before would have ended: the
    // line before is short of bytes.
    Say(line, kBytesLost, static_cast<std::uint32_t>(DataEnd()), address - 1);
  }
}

void CheckReport::LastData(std::uint32_t address, DataBytes data, std::size_t n) {
  anyData_ = true;
  dataAddress_ = address;
  dataBytes_ = n;
  // Only the zeros at its end matter, for padding: read back from the end.
  const auto zero = [&data](std::size_t i) {
    return data.bytes ? data.bytes[i] == 0 : data.digits[2 * i] == '0' && data.digits[2 * i + 1] == '0';
  };
  zeroTail_ = 0;
  while (zeroTail_ < n && zero(n - 1 - zeroTail_)) ++zeroTail_;
}

void CheckReport::NoData(std::uint64_t line, std::uint32_t address, bool highAddress, bool longAddress,
                         bool mayWait) {
  Release(true);
  waiting_ = Waiting{line, address, highAddress, longAddress};
  // The end offset line, or one that says where the data should have
  // ended, if only blank lines follow it.
  const bool nearEnd = anyData_ && address > dataAddress_ && address <= DataEnd() + kMostBytesLost;
  if (!mayWait || !nearEnd) Release(true);
}

void CheckReport::Release(bool said) {
  if (!waiting_) return;
  const Waiting waiting = *waiting_;
  waiting_.reset();
  const std::uint32_t a = waiting.address;
  if (said) {
    Say(waiting.line, kNoData);
  } else if (a < DataEnd() && a >= DataEnd() - zeroTail_) {
    // A word form pads the file's last word with zeros; its end offset
    // says how many bytes the file held.
    char text[160];
    std::snprintf(text, sizeof text,
                  "the dump ends at $%04" PRIx32 ", so the last %zu zero bytes written are padding: a form with a text "
                  "column and -a leaves them out",
                  a, static_cast<std::size_t>(DataEnd() - a));
    SayText(waiting.line, text);
  } else if (a > DataEnd()) {
    Say(waiting.line, kBytesLost, static_cast<std::uint32_t>(DataEnd()), a - 1);
  } else if (a < DataEnd()) {
    Say(waiting.line, kNoData);
  }
  if (waiting.highAddress) Say(waiting.line, kHighCharacter, waiting.address);
  if (waiting.longAddress) Say(waiting.line, kLongAddress);
}

void CheckReport::Wrote(std::uint64_t line, std::uint32_t address, DataBytes data, std::size_t n) {
  if (n == 0) return;
  const std::uint64_t end = std::uint64_t{address} + n - 1;
  Covers(address, end);
  std::uint32_t overlap = 0;
  bool overlaps = false;
  if (end < kAddressSpace) {
    overlaps = written_.Add(address, static_cast<std::uint32_t>(end), data, overlap);
  } else {
    const auto below = static_cast<std::size_t>(kAddressSpace - address);
    overlaps = written_.Add(address, 0xFFFFFFFFu, data, overlap);
    std::uint32_t wrapped = 0;
    if (written_.Add(0, static_cast<std::uint32_t>(end - kAddressSpace), data.After(below), wrapped) && !overlaps) {
      overlaps = true;
      overlap = wrapped;
    }
  }
  if (overlaps) Say(line, kOverlaps, overlap);
  if (end >= kAddressSpace) Say(line, kPastEnd);
}

std::vector<AddressRange> CheckReport::RangesToRead() const {
  std::vector<AddressRange> ranges;
  for (const DeviceCrc& crc : crcs_) {
    if (!written_.FirstGap(crc.claim.first, crc.claim.last)) ranges.push_back({crc.claim.first, crc.claim.last});
  }
  return ranges;
}

void CheckReport::Read(bool wordsToggled, const RangeImage& image) {
  std::size_t i = 0;
  for (DeviceCrc& crc : crcs_) {
    if (written_.FirstGap(crc.claim.first, crc.claim.last)) continue;
    (wordsToggled ? crc.wordsToggled : crc.asRun) = image.Crc(i++);
  }
}

bool SaySwitchesNeeded(std::FILE* messages, const ColumnsSeen& columns, bool timeStamped, bool textColumn,
                       bool words, bool timeStamps) {
  bool said = false;
  const auto hint = [&](bool needed, const char* text) {
    if (!needed) return;
    said = true;
    std::fprintf(messages, "%s\n", text);
  };
  hint(!textColumn && columns.any, "Lines end in a text column of their bytes: -a leaves it out");
  hint(!words && columns.onlyAsWords, "The text column shows each word's bytes reversed: -w reads little-endian words");
  hint(words && columns.onlyAsWritten, "The text column shows each word's bytes as written: leave out -w");
  hint(!timeStamps && timeStamped, "Lines start with a time stamp in brackets: -t leaves it out");
  return said;
}

void CheckReport::Finish(bool textColumn, bool words, bool timeStamps, bool timeStamped) {
  ZerosLeftOut(std::nullopt);
  Release(false);  // the end offset line: nothing but blank lines came after it
  Flush();
  // What takes memory is made before the summary starts, so that failing
  // to get it leaves the run's failure its only word.
  const std::string data = written_.Empty() ? std::string() : written_.Describe(kRangesShown);
  const std::string sums = written_.DescribeCrcs(kRangesShown);
  std::vector<std::string> ranges;
  ranges.reserve(crcs_.size());
  for (const DeviceCrc& crc : crcs_) ranges.push_back(Address(crc.claim.first) + "-" + Address(crc.claim.last));
  std::vector<std::string> gaps(crcs_.size());
  for (std::size_t k = 0; k < crcs_.size(); ++k) {
    if (const auto gap = written_.FirstGap(crcs_[k].claim.first, crcs_[k].claim.last)) {
      gaps[k] = Address(gap->first) + "-" + Address(gap->last);
    }
  }
  std::vector<std::string> unfilled;  // what an md command asked for and no record after it wrote
  for (const MdAsked& asked : asked_) {
    const auto missing = Missing(asked);
    if (!missing) continue;
    const std::string name = asked.command.plain ? "md" : std::string("md.") + asked.command.unit;
    const std::uint32_t last = static_cast<std::uint32_t>(std::uint64_t{asked.command.first} + asked.command.bytes - 1);
    unfilled.push_back("Line " + std::to_string(asked.line) + ": " + name + " of " + Address(asked.command.first) + "-" +
                       Address(last) + ": no data at " + Address(missing->first) + "-" + Address(missing->second) + "\n");
  }
  std::fflush(stdout);
  std::fprintf(messages_, "%" PRIu64 " lines, %" PRIu64 " records, %" PRIu64 " data bytes, %" PRIu64 " skipped, %" PRIu64
                       " dropped\n",
               lines_, records_, bytes_, skipped_, dropped_);
  if (tableChanged_ != 0) std::fprintf(messages_, "%s changed %" PRIu64 " lines\n", kConversionTableName, tableChanged_);
  if (!anyData_) {
    reported_ = true;
    std::fputs("No line held data\n", messages_);
  }
  if (!written_.Empty()) std::fprintf(messages_, "Data at %s\n", data.c_str());
  for (const std::string& text : unfilled) std::fputs(text.c_str(), messages_);
  reported_ = reported_ || !unfilled.empty();
  // The device's crc32 lines; one that matches in one reading only shows
  // the byte order of the words.
  bool orderShown = false;
  for (std::size_t k = 0; k < crcs_.size(); ++k) {
    const DeviceCrc& crc = crcs_[k];
    const Crc32Line& claim = crc.claim;
    std::fprintf(messages_, "Line %" PRIu64 ": crc32 of %s ", crc.line, ranges[k].c_str());
    const bool gap = !gaps[k].empty();
    const bool asRun = crc.asRun == claim.value;
    const bool toggled = crc.wordsToggled == claim.value;
    reported_ = reported_ || !asRun;
    orderShown = orderShown || (!gap && asRun != toggled);
    if (gap) {
      std::fprintf(messages_, "not checked: no data at %s\n", gaps[k].c_str());
    } else if (asRun) {
      std::fprintf(messages_, "matches the device's\n");
    } else if (toggled) {
      std::fprintf(messages_, "matches the device's only %s -w\n", words ? "without" : "with");
    } else {
      std::fprintf(messages_, "is %08" PRIx32 " in the records, %08" PRIx32 " on the device\n", crc.asRun.value_or(0),
                   claim.value);
    }
  }
  std::fputs(sums.c_str(), messages_);
  const auto hint = [this](bool needed, const char* text) {
    if (!needed) return;
    reported_ = true;
    std::fprintf(messages_, "%s\n", text);
  };
  if (SaySwitchesNeeded(messages_, columns_, timeStamped, textColumn, words, timeStamps)) reported_ = true;
  // No column reads one way and not the other, so nothing tells which
  // order the words' bytes are in.
  hint(!words && columns_.words && !columns_.onlyAsWords && !columns_.onlyAsWritten && !orderShown,
       "Nothing in the dump shows the byte order of its words: they are read as written; -w reads them as "
       "little-endian");
  hint(bases_.SeemDecimal(),
       "Addresses seem to count in decimal, so lines may land at wrong addresses: dump with hexadecimal addresses");
  hint(bases_.SeemOctal(),
       "Addresses seem to count in octal, so lines may land at wrong addresses: dump with hexadecimal addresses");
}

}  // namespace tarvex
