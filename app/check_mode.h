// Check mode: says which lines were skipped or altered, and what the
// records cover.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory_crc.h"
#include "dump/monitor_lines.h"
#include "dump/line_reader.h"

namespace tarvex {

// A record's data: its bytes, or the hex digit pairs its text writes them
// as, which are read back only where they are needed.
struct DataBytes {
  const std::uint8_t* bytes = nullptr;
  const char* digits = nullptr;  // where bytes is null
  // The same past its first n bytes.
  DataBytes After(std::size_t n) const {
    return bytes ? DataBytes{bytes + n, nullptr} : DataBytes{nullptr, digits + 2 * n};
  }
};

// The addresses written so far, as separate ranges: one entry for each
// range, so that a contiguous dump keeps one. Each range keeps the CRC-32
// of its bytes, unless two records wrote a byte of it.
class DataRanges {
 public:
  // Adds first..last (inclusive), whose bytes are data. Returns whether
  // any of it was already there, and if so, in overlap, the first such
  // address.
  bool Add(std::uint32_t first, std::uint32_t last, DataBytes data, std::uint32_t& overlap);

  // "$0100-$012f, $ff80-$ff8f", at most limit ranges, then ", and K more".
  std::string Describe(std::size_t limit) const;
  // "CRC-32 of $0100-$012f: 1a2b3c4d (U-Boot: crc32 00000100 30)" for
  // each of the first limit ranges, each on a line of its own.
  std::string DescribeCrcs(std::size_t limit) const;
  // Whether any of first..last (inclusive) is there.
  bool Holds(std::uint32_t first, std::uint32_t last) const;
  // The first run of first..last (inclusive) that is not there, if any.
  std::optional<AddressRange> FirstGap(std::uint32_t first, std::uint32_t last) const;
  bool Empty() const { return ranges_.empty(); }

 private:
  struct Span {
    std::uint32_t last = 0;
    std::uint32_t crc = 0;
    bool overlapped = false;  // a byte written twice: no CRC-32
  };
  // The bytes of data, n of them, read back if need be.
  const std::uint8_t* Read(DataBytes data, std::size_t n);

  std::map<std::uint32_t, Span> ranges_;  // by first address
  std::vector<std::uint8_t> readBack_;
  // The range added to last, which the next line of a contiguous dump
  // extends in place; ranges_.end() when none.
  std::map<std::uint32_t, Span>::iterator last_ = ranges_.end();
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
  // For a record with data that is to be added next: the addresses
  // between the last record's end and it, when it lies a whole number of
  // lines of as many bytes further on (at most 256), and does not rather
  // carry on from it in the base the dump's addresses seem to count in.
  std::optional<AddressRange> Gap(std::uint32_t address, std::uint32_t bytes) const;

 private:
  // Whether a record at to carries on from one of bytes at from in the base
  // the dump's addresses seem to count in, other than hexadecimal.
  bool CarriesOnInItsBase(std::uint32_t from, std::uint32_t to, std::uint32_t bytes) const;
  bool any_ = false;
  std::uint32_t last_ = 0;  // the last record's address
  std::uint32_t lastBytes_ = 0;
  std::uint64_t hexadecimal_ = 0;
  std::uint64_t decimal_ = 0;
  std::uint64_t octal_ = 0;
};

// The switches the dump needs, as far as its text columns and time stamps
// tell: check mode and a plain run say the same lines, each at most once,
// on messages; -a (textColumn), -w (words) and -t (timeStamps) as given.
// Returns whether any was said.
bool SaySwitchesNeeded(std::FILE* messages, const ColumnsSeen& columns, bool timeStamped, bool textColumn,
                       bool words, bool timeStamps);

// Reports, line by line, what the conversion passed over, and at the end
// what it wrote.
class CheckReport {
 public:
  // Its messages and summary go to messages.
  explicit CheckReport(std::FILE* messages = stderr) : messages_(messages) {}

  // Called for every line the general way, before its own messages.
  void Opening(const DumpLine& line);
  // Called for every line after its own messages, if any: one at a time,
  // or the records the fast path made, from line first on.
  void Line(const DumpLine& line);
  // text: the records' text, as the reader wrote it.
  void Records(std::uint64_t first, const std::vector<RecordRun>& runs, std::string_view text);
  // The ranges of the device's crc32 lines whose every byte the records
  // wrote: their CRC-32s need the records' bytes, which only a second
  // reading of the dump gives.
  std::vector<AddressRange> RangesToRead() const;
  // What the records of a reading leave in those ranges: as run, or with
  // -w toggled.
  void Read(bool wordsToggled, const RangeImage& image);
  // The two summary lines, the device's crc32 lines checked, the CRC-32
  // of every range, then the switches the dump needs, as far as its text
  // columns tell: -a (textColumn) and -w (words) as given.
  // timeStamped: lines start with a time stamp that -t (timeStamps) would
  // leave out.
  void Finish(bool textColumn, bool words, bool timeStamps, bool timeStamped);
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
  void Say(std::uint64_t line, const Message& message, std::uint32_t address = 0, std::uint32_t second = 0);
  // The same for a text put together elsewhere, at most kLongestMessage
  // with its line number.
  void SayText(std::uint64_t line, std::string_view text);
  // "Line N: " at the end of the messages held, and where the text goes;
  // then its end, after which it may go out.
  char* StartMessage(std::uint64_t line);
  void EndMessage(char* at);
  // The n data bytes of line's record, at address.
  void Wrote(std::uint64_t line, std::uint32_t address, DataBytes data, std::size_t n);
  // A record with data, before its other messages: lines, or bytes of the
  // line before, lost before it?
  void Follows(std::uint64_t line, std::uint32_t address, std::uint32_t bytes);
  // The last record with data so far: its address, and its bytes.
  void LastData(std::uint32_t address, DataBytes data, std::size_t n);
  // A record without data: its message, unless it is the end offset line
  // of od and hexdump, which only blank lines may follow; held until that
  // is known. highAddress, longAddress: its other messages.
  void NoData(std::uint64_t line, std::uint32_t address, bool highAddress = false, bool longAddress = false,
              bool mayWait = true);
  // A line that is not blank has come (said: the held message is said),
  // or the dump has ended (the record was the end offset line: what it
  // says of the last record's bytes, if anything).
  void Release(bool said);
  // Whether a line holds nothing but blanks, tabs and control characters.
  static bool Quiet(const DumpLine& line) { return line.blank && !line.cutShort; }
  // Whether a line skipped for want of an address (or cut to nothing) is
  // text, such as a prompt or a log line: it could not have held data.
  static bool Text(const DumpLine& line);

  // Messages are written out once they fill this much: few writes, and
  // little held back should the run be cut short.
  static constexpr std::size_t kHeldMessages = 4096;
  // Room enough for any one message.
  static constexpr std::size_t kLongestMessage = 160;
  // Messages not yet written, and room for the last one's parts to be
  // copied in whole blocks past its end.
  std::array<char, kHeldMessages + kLongestMessage + 64> held_;
  std::FILE* messages_;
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
  // Since the last record with data, only blank lines: lines lost between
  // it and the next would show no other sign.
  bool quiet_ = false;
  // The last record with data, its bytes, and where they end.
  bool anyData_ = false;
  std::uint32_t dataAddress_ = 0;
  std::size_t dataBytes_ = 0;
  std::uint64_t DataEnd() const { return std::uint64_t{dataAddress_} + dataBytes_; }
  std::size_t zeroTail_ = 0;  // the zero bytes its bytes end with
  // Lines whose bytes the substitution table changed.
  std::uint64_t tableChanged_ = 0;
  // A record without data whose message waits (NoData).
  struct Waiting {
    std::uint64_t line = 0;
    std::uint32_t address = 0;
    bool highAddress = false;
    bool longAddress = false;
  };
  std::optional<Waiting> waiting_;
  // A line whose column was left out with its zero bytes: said once the
  // next line that is not blank shows that the dump did not end where the
  // column's bytes do (ZerosLeftOut).
  struct LeftOut {
    std::uint64_t line = 0;
    std::uint32_t end = 0;  // where the bytes the column shows end
    bool couldBeData = false;
  };
  std::optional<LeftOut> leftOut_;
  // The md commands, each with what the records after it cover of its
  // range: merged spans, in the order the records came.
  struct MdAsked {
    std::uint64_t line = 0;
    MdCommand command;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
    bool whole = false;
  };
  // A damaged address: the last two records with data, with nothing but
  // blank and text lines between them and since, and where the last one's
  // messages are held while it may be the one damaged (it did not carry
  // on from the one before). The next record settles it.
  struct Recorded {
    std::uint64_t line = 0;
    std::uint32_t address = 0;
    std::uint32_t bytes = 0;
  };
  std::optional<Recorded> before_;
  std::optional<Recorded> last_;
  // Where a record's messages are in held_: they begin at start, with its
  // lines or bytes lost message, if any, up to lostEnd; flushes as it was
  // when they began.
  struct Opened {
    std::size_t start = 0;
    std::size_t lostEnd = 0;
    std::uint64_t flushes = 0;
  };
  std::optional<Opened> doubt_;  // the messages of last_, while it is in doubt
  bool holding_ = false;         // a doubtful line's messages are being said: none goes out yet
  std::uint64_t flushes_ = 0;    // how often held_ went out, which moves every place in it
  void BreakChain() {
    before_.reset();
    last_.reset();
    doubt_.reset();
  }
  // As a record with data starts its messages (alone: no record of its run
  // comes after it): says the damaged address of the one before, which it
  // may show, in that line's place, or else its own lines or bytes lost,
  // and holds its messages where it may be the damaged one itself.
  Opened OpenRecord(std::uint64_t line, std::uint32_t address, std::uint32_t bytes, bool alone);
  // Whether the record shows the one before was written at a damaged
  // address; if so, says so.
  bool SettleDoubt(std::uint32_t address, std::uint32_t bytes);
  // After its messages: the record joins the chain.
  void Chain(const Recorded& record, const Opened& opened);
  std::vector<MdAsked> asked_;
  std::vector<std::size_t> open_;  // those not covered whole yet: few, as a rule
  // A record's bytes, first to last, for the md commands before it.
  void Covers(std::uint32_t first, std::uint64_t last);
  // The first span of an md command's range that no record after it wrote.
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> Missing(const MdAsked& asked);
  // Says what waits in leftOut_, unless the next line is the end offset
  // line (a record without data, at endOffset) that says the dump ends
  // where the column's bytes do.
  void ZerosLeftOut(std::optional<std::uint32_t> endOffset);
  // The device's crc32 lines, and what the records leave in their ranges.
  struct DeviceCrc {
    std::uint64_t line = 0;
    Crc32Line claim;
    std::optional<std::uint32_t> asRun;        // the CRC-32 of what the records leave there
    std::optional<std::uint32_t> wordsToggled; // and with -w toggled
  };
  std::vector<DeviceCrc> crcs_;
  std::vector<std::uint8_t> runBytes_;  // a run's bytes, from its records' text
};

}  // namespace tarvex
