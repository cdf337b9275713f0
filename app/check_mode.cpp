#include "app/check_mode.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace tarvex {
namespace {

// Ranges named in the summary; the rest are counted.
constexpr std::size_t kRangesShown = 8;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// The first index of notes from 1 to n (the data numbers) that is set.
std::size_t FirstData(const std::bitset<kMaxValues>& notes, std::size_t n) {
  for (std::size_t i = 1; i <= n && i < notes.size(); ++i) {
    if (notes[i]) return i;
  }
  return 0;
}

}  // namespace

bool DataRanges::Add(std::uint32_t first, std::uint32_t last, std::uint32_t& overlap) {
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
  while (it != ranges_.end() && it->first <= newLast + 1) {
    const std::uint32_t lo = it->first;
    const std::uint32_t hi = it->second;
    if (!overlaps && lo <= last && hi >= first) {
      overlaps = true;
      overlap = lo > first ? lo : first;
    }
    if (lo < newFirst) newFirst = lo;
    if (hi > newLast) newLast = hi;
    it = ranges_.erase(it);
  }
  ranges_.emplace(newFirst, static_cast<std::uint32_t>(newLast));
  return overlaps;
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

void CheckReport::Say(const DumpLine& line, const char* format, std::uint32_t address) {
  reported_ = true;
  std::fflush(stdout);
  std::fprintf(stderr, "Line %" PRIu64 ": ", line.number);
  std::fprintf(stderr, format, static_cast<unsigned>(address));
  std::fputc('\n', stderr);
}

void CheckReport::Line(const DumpLine& line) {
  lines_ = line.number;
  column_ = column_ || line.columnAsWritten || line.columnAsWords;
  columnOnlyAsWords_ = columnOnlyAsWords_ || (line.columnAsWords && !line.columnAsWritten);
  columnOnlyAsWritten_ = columnOnlyAsWritten_ || (line.columnAsWritten && !line.columnAsWords);
  switch (line.fate) {
    case LineFate::kSkipped:
      if (line.blank) return;
      ++skipped_;
      if (line.text == "*" || line.text.substr(0, 2) == "* ") {
        Say(line, "skipped, '*' marks repeated lines left out of the dump");
      } else {
        Say(line, "skipped, no hexadecimal address");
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
  if (n == 0) Say(line, "no data after the address");
  if (const std::size_t i = FirstData(notes.notHex, n)) Say(line, "not hexadecimal at $%04x, written as FF", at(i - 1));
  if (notes.highBytes[0]) {
    Say(line, "character above 0x7F passed over at $%04x", line.address);
  } else if (const std::size_t i = FirstData(notes.highBytes, n)) {
    Say(line, "character above 0x7F passed over at $%04x", at(i - 1));
  }
  if (notes.longAddress) Say(line, "address longer than 8 digits");
  if (line.zerosLeftOut != 0) Say(line, "zero bytes past the text column left out at $%04x", at(n));
  if (n == 0) return;
  const std::uint64_t end = std::uint64_t{line.address} + n - 1;
  std::uint32_t overlap = 0;
  bool overlaps = false;
  if (end < kAddressSpace) {
    overlaps = written_.Add(line.address, static_cast<std::uint32_t>(end), overlap);
  } else {
    overlaps = written_.Add(line.address, 0xFFFFFFFFu, overlap);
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
  hint(!textColumn && column_, "Lines end in a text column of their bytes: -a leaves it out");
  hint(!words && columnOnlyAsWords_, "The text column shows each word's bytes reversed: -w reads little-endian words");
  hint(words && columnOnlyAsWritten_, "The text column shows each word's bytes as written: leave out -w");
}

}  // namespace tarvex
