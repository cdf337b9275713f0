// Reads a dump, one line at a time, into addresses and data bytes
// ('0100: 01 02 03' gives address 0x100 and the bytes 1, 2, 3).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump/block_reader.h"
#include "dump/check_notes.h"
#include "dump/column_hints.h"
#include "dump/conversion_table.h"
#include "dump/monitor_lines.h"
#include "dump/data_words.h"
#include "dump/fast_lines.h"
#include "dump/kernels/kernel.h"
#include "dump/line_shape.h"
#include "dump/line_values.h"
#include "dump/reading_rules.h"
#include "dump/text_column.h"

namespace tarvex {

// One dump line, read.
struct DumpLine {
  std::uint64_t number = 0;  // physical line, counted from 1
  std::string_view text;     // normalized, as -v shows it; valid until the next line
  LineFate fate = LineFate::kSkipped;
  std::uint32_t address = kNotHex;
  std::array<std::uint8_t, kMaxValues> data{};  // for a record: its bytes
  std::size_t dataLength = 0;
  bool blank = false;  // nothing but blanks and tabs before the line's end
  TokenNotes notes;    // filled only when the reader was asked for them
  // With notes: a byte above 0x20 follows the line's first control
  // character other than tab, so the line lost what came after it.
  bool cutShort = false;
  // With a text column left out: zero bytes at the end of the data that
  // the column does not show, left out of the record too.
  std::size_t zerosLeftOut = 0;
  // With a text column left out: whether it could be data as well
  // (TextColumn::couldBeData).
  bool columnCouldBeData = false;
  // With notes: whether the line has a text column when its numbers are
  // read as written, and when read as little-endian words; one that could
  // be data does not count.
  bool columnAsWritten = false;
  bool columnAsWords = false;
  // With notes, outside checksum mode and without -w, for a line with an
  // address: its numbers are words whose byte order nothing in the line
  // shows (LineOfWords).
  bool lineOfWords = false;
  // With notes: the line reports the CRC-32 of a range of the device's
  // memory (a line with no hexadecimal address).
  std::optional<Crc32Line> crc32;
  // With notes: the line starts as a crc32 line does and is none
  // (StartsAsCrc32Line): the device's check is lost.
  bool crc32Damaged = false;
  // With notes: the line is an md command, which says what range its dump
  // should cover.
  std::optional<MdCommand> md;
  // With notes: the line, as it stands in the dump, could have held data
  // (DataWords), whatever its address.
  bool couldHoldData = false;
  // With notes: the line's numbers show a digit lost (HasOddNumber).
  bool digitLost = false;
  // With notes: the substitution table changed the line's bytes (its
  // head: the first kLineHead bytes).
  bool tableChanged = false;
  LineValues values;   // the line's numbers
};

// Whether ReadRecords takes the lines that can be proven clean straight to
// their record text, without their normalized text and numbers, on the
// processor kernel chosen for the program (dump/kernels). Only without a
// table.
enum class FastPath {
  kOff,
  kBest,
};

struct ReaderOptions {
  bool checksumMode = false;  // the last number of a line is its checksum
  bool notes = false;         // fill DumpLine::notes and the column hints
  FastPath fast = FastPath::kOff;
  bool textColumn = false;    // leave out a column that shows the bytes as text
  bool words = false;         // read numbers of 4 to 16 digits as little-endian words
  // Without notes: find what Hints() tells, no more, and the column hints
  // only until those that name a switch the run lacks are seen.
  bool hints = false;
  bool timeStamps = false;    // leave out a time stamp at each line's start
};

// What the reader has seen of the whole dump that may name a switch it
// needs, or show that nothing was converted (ReaderOptions::hints, notes).
struct DumpHints {
  ColumnsSeen columns;  // what the column hints of every line add up to
  // Without -t: a line starts with a time stamp, and read with -t would be
  // a record with data.
  bool timeStamped = false;
  bool data = false;     // a record with data was made
  bool visible = false;  // a line holds a byte above 0x20 (after its stamp, with -t)
};

// Hands out the lines of a dump, however long, in bounded memory: the
// table's substitutions, normalizing, reading the numbers, and the line's
// fate. Its bytes come from a source (BlockReader): an open file, or what
// tests and fuzzers bring. The source and the table must outlive it.
class LineReader {
 public:
  LineReader(ByteSource& source, const ConversionTable& table, ReaderOptions options);

  // The next line, read the general way; false at the end of the dump or
  // on a read error, after which error() holds the errno value. A line cut
  // off by an error is lost.
  bool Next(DumpLine& line);

  // With the fast path on: takes the lines that follow for as long as each
  // is clean and makes a record, and writes each record and a line end at
  // out, room bytes, kFastTextSize + 1 for each. Returns the bytes written.
  // Stops before any other line, at the end of what was read, and when room
  // runs short; Next goes on from there. With notes, Notes() then tells of
  // the records, in runs, the first from line FirstNoted() on.
  std::size_t ReadRecords(char* out, std::size_t room);
  const std::vector<RecordRun>& Notes() const { return notes_.Runs(); }
  std::uint64_t FirstNoted() const { return notes_.FirstNoted(); }
  int error() const { return blocks_.error(); }
  // The widest record type (1 to 3) ReadRecords has written, 0 before any.
  int WidestRecordType() const { return fast_.Widest(); }
  // What the lines read so far tell (notes or hints).
  DumpHints Hints() const;

  // The input is read in blocks of this size.
  static constexpr std::size_t kBlockSize = BlockReader::kBlockSize;
  // Bytes of a physical line kept whole; the rest is only judged for data
  // past the window. Even if every character of it took MB_LEN_MAX bytes,
  // the head holds more characters than the window.
  static constexpr std::size_t kHeadSize = kLineHead;

 private:
  class Tail;
  class CutCheck;
  std::size_t ReadColumnAndWords(std::size_t length, bool pastHead, DumpLine& line, std::size_t& kept);
  // Whether the table changed the head's first length bytes, kept in
  // untouched_ before it applied, up to a NUL.
  bool TableChanged(std::size_t length) const;
  // Whether lines are still to be looked at for their column hints.
  bool ColumnHintsWanted() const { return options_.notes || (options_.hints && !notes_.HintsSettled()); }
  // Whether a line seen as it stands, with its time stamp, would be a
  // record with data read with -t.
  bool HoldsDataWithoutStamp(std::string_view raw) const;

  BlockReader blocks_;
  const ConversionTable& table_;
  ReaderOptions options_;
  detail::FastLines fast_;   // the lines the fast path takes
  detail::CheckNotes notes_;  // what check mode hears of them
  std::uint64_t number_ = 0;
  bool timeStamped_ = false;
  bool data_ = false;
  bool visible_ = false;
  std::string stamped_;  // a stamped line as it stands, while timeStamped_ is unknown
  HeadBuffer head_;
  HeadBuffer words_;                        // the head read as words
  std::array<char, kHeadSize> cutScratch_;  // a piece as the table leaves it, for CutCheck
  std::array<char, kHeadSize> untouched_;   // the head before the table, to tell what it changed
};

}  // namespace tarvex
