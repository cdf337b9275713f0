// Check mode: says which lines were skipped or altered, and what the
// records cover.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dump/line_reader.h"

namespace tarvex {

// The addresses written so far, as separate ranges: one entry for each
// range, so that a contiguous dump keeps one.
class DataRanges {
 public:
  // Adds first..last (inclusive). Returns whether any of it was already
  // there, and if so, in overlap, the first such address.
  bool Add(std::uint32_t first, std::uint32_t last, std::uint32_t& overlap);

  // "$0100-$012f, $ff80-$ff8f", at most limit ranges, then ", and K more".
  std::string Describe(std::size_t limit) const;
  // Whether any of first..last (inclusive) is there.
  bool Holds(std::uint32_t first, std::uint32_t last) const;
  bool Empty() const { return ranges_.empty(); }
  std::size_t Count() const { return ranges_.size(); }

 private:
  std::map<std::uint32_t, std::uint32_t> ranges_;  // first -> last
  // The range added to last, which the next line of a contiguous dump
  // extends in place; ranges_.end() when none.
  std::map<std::uint32_t, std::uint32_t>::iterator last_ = ranges_.end();
};

// Which base a dump's addresses seem to count in: how many records carry on
// from the one before (start where its data ended) when the addresses are
// read in hexadecimal, in decimal, and in octal. A dump made with decimal
// or octal offsets (xxd -d, od's default) reads as hexadecimal without a
// fault, only at wrong addresses: this is how check mode can tell.
class AddressBases {
 public:
  // Records with data, in the order they were written: one, or records
  // side by side from address on, bytes each.
  void Add(std::uint32_t address, std::uint32_t bytes);
  void AddRun(std::uint32_t address, std::uint32_t bytes, std::uint32_t records);
  bool SeemDecimal() const { return decimal_ > hexadecimal_; }
  bool SeemOctal() const { return octal_ > hexadecimal_; }

 private:
  bool any_ = false;
  std::uint32_t last_ = 0;  // the last record's address
  std::uint32_t lastBytes_ = 0;
  std::uint64_t hexadecimal_ = 0;
  std::uint64_t decimal_ = 0;
  std::uint64_t octal_ = 0;
};

// Reports, line by line, what the conversion passed over, and at the end
// what it wrote.
class CheckReport {
 public:
  // Called for every line the general way, before its own messages.
  void Opening(const DumpLine& line);
  // Called for every line after its own messages, if any: one at a time,
  // or the records the fast path made, from line first on.
  void Line(const DumpLine& line);
  void Records(std::uint64_t first, const std::vector<RecordRun>& runs);
  // The two summary lines, then the switches the dump needs, as far as
  // its text columns tell: -a (textColumn) and -w (words) as given.
  void Finish(bool textColumn, bool words);
  // Whether any line was reported.
  bool Reported() const { return reported_; }
  // What it says of a line (check_mode.cpp lists them).
  struct Message;
  // Messages are written in blocks, unless each must go out at once (to
  // keep its place among lines echoed on standard output); Flush writes
  // what is held, before any other message.
  void SayAtOnce(bool atOnce) { atOnce_ = atOnce; }
  void Flush();

 private:
  void Say(std::uint64_t line, const Message& message, std::uint32_t address = 0);
  // The n data bytes of line's record, at address.
  void Wrote(std::uint64_t line, std::uint32_t address, std::size_t n);

  // Messages are written out once they fill this much: few writes, and
  // little held back should the run be cut short.
  static constexpr std::size_t kHeldMessages = 4096;
  // Room enough for any one message.
  static constexpr std::size_t kLongestMessage = 96;
  // Messages not yet written, and room for the last one's parts to be
  // copied in whole blocks past its end.
  std::array<char, kHeldMessages + kLongestMessage + 64> held_;
  std::size_t used_ = 0;
  bool atOnce_ = false;
  std::uint64_t lines_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t dropped_ = 0;
  bool reported_ = false;
  DataRanges written_;
  ColumnsSeen columns_;
  AddressBases bases_;
};

}  // namespace tarvex
