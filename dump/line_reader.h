// Reads a dump, one line at a time, into addresses and data bytes
// ('0100: 01 02 03' gives address 0x100 and the bytes 1, 2, 3).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "dump/block_reader.h"
#include "dump/column_hints.h"
#include "dump/conversion_table.h"
#include "dump/crc32_line.h"
#include "dump/data_words.h"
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

// What check mode hears of lines that the fast path made records of: a
// clean line has nothing more to tell. A run of them: lines one after
// another, each a record of as many data bytes, each where the one before
// ended. Its columns say what the column hints of every line read by the
// end of the run add up to, this run's lines and all before, and whether
// a line of words was among them: all that check mode needs, and what
// spares it the hints of lines that could add nothing.
struct RecordRun {
  std::uint32_t address = 0;  // the first record's
  std::uint32_t bytes = 0;    // data bytes of each
  std::uint32_t records = 0;
  ColumnsSeen columns;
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
  const std::vector<RecordRun>& Notes() const { return notes_; }
  std::uint64_t FirstNoted() const { return firstNoted_; }
  int error() const { return blocks_.error(); }
  // The widest record type (1 to 3) ReadRecords has written, 0 before any.
  int WidestRecordType() const { return widest_; }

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
  // The clean line reader, after -a and -w have had their say.
  std::size_t ReadClean(const char* p, std::size_t available, detail::CleanRecord& made, char* text);
  // A line whose part before its column has the learnt shape.
  std::size_t ReadShapedColumn(const char* p, std::size_t available, char* out, std::size_t room, std::size_t& written);
  // For check mode, the notes of lines the fast path took: lines of the
  // learnt shape at p, one run from address first on, and records, which
  // extend the last run if they follow it.
  void NoteShaped(const char* p, std::size_t lines, std::uint32_t first);
  void Note(std::uint32_t address, std::uint32_t bytes, std::uint32_t records, ColumnsSeen columns);
  void Note(std::uint32_t address, std::uint32_t bytes, ColumnHints columns) {
    ColumnsSeen seen;
    seen.Add(columns);
    Note(address, bytes, 1, seen);
  }
  // Its column hints; found: its own reading (-a) found the column, at
  // foundEnd, which the other reading shares if no data token before it is
  // a word. clean: the line is hex digits and separators, and its first
  // byte may still rule a column out. numbersEnd: where the line's numbers
  // end, at the column read as written if it has one, else as words.
  // hex: the bytes a found column shows, as digit pairs; spans: those of
  // the part before it, if known.
  ColumnHints ColumnsOf(std::string_view content, bool found, bool wordsBefore, std::size_t foundEnd,
                        std::size_t& numbersEnd, std::string_view hex, const WordSpans* spans = nullptr,
                        bool clean = true);
  // Where a column that tells something starts, read that way; 0 if none.
  std::size_t ColumnEnd(std::string_view content, bool words);
  // For check mode: whether a line's words still need looking at (none
  // seen yet, and the doubt they raise can still be said).
  bool WordsWanted() const { return !wordsSeen_ && !options_.checksumMode && !options_.words; }
  // Whether a line of words that tells of the byte order has been read
  // yet; column: the line has a text column; known: whether numbers laid
  // out alike can make a line of words, -1 if not known yet (whether they
  // tell anything is each line's own).
  void NoteWords(std::string_view numbers, bool column, int* known = nullptr) {
    if (!WordsWanted() || (known && *known == 0)) return;
    const WordsVerdict verdict = LineOfWords(numbers, column);
    if (known) *known = verdict != WordsVerdict::kNone ? 1 : 0;
    wordsSeen_ = verdict == WordsVerdict::kTelling;
  }

  BlockReader blocks_;
  const ConversionTable& table_;
  ReaderOptions options_;
  // The fast path, if taken.
  detail::CleanLineReader clean_ = nullptr;
  std::size_t likely_ = 0;  // what the last clean line took
  // Lines like the one before them, many at a time, if the processor can.
  detail::ShapedLinesReader shaped_ = nullptr;
  detail::LineShape shape_;
  std::uint64_t learnt_ = 0;  // the line the shape was learnt from
  std::uint64_t number_ = 0;
  int widest_ = 0;
  std::array<char, kHeadSize + 1> head_;
  std::array<char, kHeadSize + 1> words_;  // the head read as words
  std::array<char, 512> scratch_;          // a clean line as -a and -w leave it
  std::array<char, kHeadSize> cutScratch_;  // a piece as the table leaves it, for CutCheck
  std::array<char, kHeadSize> untouched_;   // the head before the table, to tell what it changed
  QuickColumn column_;                     // where ReadClean found it
  // With -a: the shape of the part before the column, and where the
  // column starts in lines of that shape (see QuickColumn).
  detail::LineShape columnShape_;
  QuickColumn columnAt_;
  detail::CleanRecord batch_;  // what the fast path made of a line ReadRecords takes
  std::vector<RecordRun> notes_;
  std::uint64_t firstNoted_ = 0;
  // What a column must show in lines of the learnt shape, if found.
  ColumnGuard guard_;
  bool shapeGuard_ = false;
  bool wordsSeen_ = false;  // a line of words read
  ColumnsSeen seen_;        // what the column hints of the lines read add up to
  // Whether the numbers of the learnt shape, and of the part before the
  // column of the learnt column shape, are words: -1 until known.
  int shapeWords_ = -1;
  int columnShapeWords_ = -1;
  WordSpans columnSpans_;  // of the part before the column, in the learnt column shape
  WordSpans lineSpans_;    // of the part before the column of a line on its own
};

}  // namespace tarvex
