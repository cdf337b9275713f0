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
// Messages are written out once they fill this much: few writes, and
// little held back should the run be cut short.
constexpr std::size_t kHeldMessages = 4096;

// The first index of notes from 1 to n (the data numbers) that is set.
std::size_t FirstData(const std::bitset<kMaxValues>& notes, std::size_t n) {
  for (std::size_t i = 1; i <= n && i < notes.size(); ++i) {
    if (notes[i]) return i;
  }
  return 0;
}

}  // namespace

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

void CheckReport::Say(std::uint64_t line, const char* format, std::uint32_t address) {
  reported_ = true;
  // A dump may hold a message on every line: each is put together here,
  // not by printf, and written with many others.
  // "Line ", 20 digits, ": ", the longest format (54), 8 hex digits, LF.
  std::array<char, 96> text;
  char* at = text.data();
  char* const end = text.data() + text.size();
  const auto put = [&at](std::string_view part) {
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  };
  put("Line ");
  at = std::to_chars(at, end, line).ptr;
  put(": ");
  // The formats hold at most one "%04x".
  std::string_view rest = format;
  if (const std::size_t hole = rest.find("%04x"); hole != std::string_view::npos) {
    put(rest.substr(0, hole));
    std::array<char, 8> hex;
    const char* digits = std::to_chars(hex.data(), hex.data() + hex.size(), address, 16).ptr;
    for (std::ptrdiff_t pad = 4 - (digits - hex.data()); pad > 0; --pad) put("0");
    put({hex.data(), static_cast<std::size_t>(digits - hex.data())});
    rest.remove_prefix(hole + 4);
  }
  put(rest);
  put("\n");
  held_.append(text.data(), static_cast<std::size_t>(at - text.data()));
  if (atOnce_ || held_.size() >= kHeldMessages) Flush();
}

void CheckReport::Flush() {
  if (held_.empty()) return;
  std::fflush(stdout);
  std::fwrite(held_.data(), 1, held_.size(), stderr);
  held_.clear();
}

void CheckReport::Records(std::uint64_t first, const std::vector<RecordRun>& runs) {
  std::uint64_t line = first;
  for (const RecordRun& run : runs) {
    columns_.Add(run.columns);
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
        if (run.bytes == 0) Say(line, "no data after the address");
        Wrote(line, static_cast<std::uint32_t>(run.address + std::uint64_t{r} * run.bytes), run.bytes);
      }
    }
    lines_ = line - 1;
  }
}

void CheckReport::Line(const DumpLine& line) {
  lines_ = line.number;
  columns_.Add(ColumnHints{line.columnAsWritten, line.columnAsWords});
  switch (line.fate) {
    case LineFate::kSkipped:
      if (line.blank) return;
      ++skipped_;
      if (line.text == "*" || line.text.substr(0, 2) == "* ") {
        Say(line.number, "skipped, '*' marks repeated lines left out of the dump");
      } else {
        Say(line.number, "skipped, no hexadecimal address");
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
  if (n == 0) Say(line.number, "no data after the address");
  if (const std::size_t i = FirstData(notes.notHex, n)) Say(line.number, "not hexadecimal at $%04x, written as FF", at(i - 1));
  if (notes.highBytes[0]) {
    Say(line.number, "character above 0x7F passed over at $%04x", line.address);
  } else if (const std::size_t i = FirstData(notes.highBytes, n)) {
    Say(line.number, "character above 0x7F passed over at $%04x", at(i - 1));
  }
  if (notes.longAddress) Say(line.number, "address longer than 8 digits");
  if (line.zerosLeftOut != 0) Say(line.number, "zero bytes past the text column left out at $%04x", at(n));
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
  if (overlaps) Say(line, "data at $%04x overlaps earlier data", overlap);
  if (end >= kAddressSpace) Say(line, "data runs past $ffffffff");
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
}

}  // namespace tarvex
