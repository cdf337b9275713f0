// What check mode hears of the lines the fast path takes, kept by the line
// reader: runs of records, and the column hints and lines of words they
// add up to with every line read before them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dump/column_hints.h"
#include "dump/kernels/kernel.h"
#include "dump/line_shape.h"
#include "dump/reading_rules.h"
#include "dump/text_column.h"
#include "srec/record_text.h"

namespace tarvex {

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

namespace detail {

// A line's column hints are asked for with what is known of it already.
struct ColumnQuery {
  std::string_view content;  // the line up to its end, trailing blanks gone
  // Its own reading (-a) found the column, at foundEnd, which the other
  // reading shares if no data token before it is a word (wordsBefore).
  bool found = false;
  bool wordsBefore = false;
  std::size_t foundEnd = 0;
  std::string_view hex;              // the bytes a found column shows, as digit pairs
  const WordSpans* spans = nullptr;  // of the part before a found column, if known
  // The line is hex digits and separators, and its first byte may still
  // rule a column out.
  bool clean = true;
};

class CheckNotes {
 public:
  // hintsOnly: not check mode, which hears everything, but a plain run,
  // which needs only the column hints that name a switch it lacks (-a, -w).
  CheckNotes(bool checksumMode, bool words, bool textColumn, bool hintsOnly)
      : checksumMode_(checksumMode), words_(words), textColumn_(textColumn), hintsOnly_(hintsOnly) {}

  bool HintsOnly() const { return hintsOnly_; }
  // Whether no line can add to the hints a plain run needs.
  bool HintsSettled() const {
    return hintsOnly_ && (textColumn_ || seen_.any) && (words_ ? seen_.onlyAsWritten : seen_.onlyAsWords);
  }
  const ColumnsSeen& Seen() const { return seen_; }

  // A new batch of fast lines, the first of them line firstLine.
  void Start(std::uint64_t firstLine) {
    runs_.clear();
    firstNoted_ = firstLine;
  }
  const std::vector<RecordRun>& Runs() const { return runs_; }
  std::uint64_t FirstNoted() const { return firstNoted_; }

  // A line the general way read: its hints count for every run after it.
  void Heard(bool lineOfWords, ColumnHints columns) {
    wordsSeen_ = wordsSeen_ || lineOfWords;
    seen_.Add(columns);
  }

  // A clean line the fast path took one at a time, at content: found, the
  // quick search (-a) found its column there; made: its record.
  void NoteClean(std::string_view content, const QuickColumn* found, const CleanRecord& made);
  // Whether such a line can add to what is noted: to a plain run's column
  // hints, only a line whose first byte does not rule its column out.
  bool CleanLineTells(bool found, const CleanRecord& made) const {
    return !hintsOnly_ || !FirstBytesRuleOut(found, made);
  }
  // A line whose part before its column has the learnt column shape, one
  // of a run; end: where its column starts. Its record is noted with the
  // run's, by NoteRecords, once every line of the run is heard.
  void NoteShapedColumn(std::string_view content, std::size_t end, bool wordTokens, std::string_view hex);
  // records records of bytes data bytes each, one after another from
  // address on, whose lines have all been heard.
  void NoteRecords(std::uint32_t address, std::uint32_t bytes, std::uint32_t records);
  // lines lines of the learnt shape at p, one run from address first on.
  void NoteShaped(const LineShape& shape, const char* p, std::size_t lines, std::uint32_t first);

  // A shape was learnt from the line of that content; a column shape from
  // the part before the column.
  void LearntShape(std::string_view content) {
    shapeWords_.reset();
    shapeGuard_ = FindColumnGuard(content, false, guard_);
    shapeBlanks_ = FindBlankGuard(content, blanks_);
  }
  // Whether a line of the learnt column shape, wordTokens as for
  // NoteShapedColumn, can still add to what is noted: not once its column
  // hints are among those seen, and its numbers have been found to make
  // no line of words, or words are no longer looked for.
  bool ShapedColumnTellsMore(bool wordTokens) const {
    const bool hintsSeen = seen_.any && (!wordTokens || (words_ ? seen_.onlyAsWords : seen_.onlyAsWritten));
    const bool wordsKnown = !WordsWanted() || (columnShapeWords_.has_value() && !*columnShapeWords_);
    return !hintsSeen || !wordsKnown;
  }
  void LearntColumnShape(std::string_view before) {
    columnShapeWords_.reset();
    columnSpans_ = FindWordSpans(before);
  }

 private:
  void Note(std::uint32_t address, std::uint32_t bytes, std::uint32_t records, const ColumnsSeen& columns) {
    seen_.Add(columns);
    NoteRecords(address, bytes, records);
  }
  void Note(std::uint32_t address, std::uint32_t bytes, ColumnHints columns) {
    ColumnsSeen seen;
    seen.Add(columns);
    Note(address, bytes, 1, seen);
  }
  // Whether a clean line's first bytes rule out a column its quick search
  // did not find: on most lines they do at once.
  bool FirstBytesRuleOut(bool found, const CleanRecord& made) const {
    if (found || checksumMode_) return false;
    const std::size_t start = DataText(DataRecordWidth(made.record[1] - '0'));
    // The record's text ends with its checksum's two digits.
    const char* data = made.record.data() + start;
    return FirstBytesRuleOutColumn([data](std::size_t k) { return HexPairValue(data + 2 * k); },
                                   (made.record.size() - start - 2) / 2);
  }
  // Its column hints; numbersEnd: where the line's numbers end, at the
  // column read as written if it has one, else as words.
  ColumnHints ColumnsOf(const ColumnQuery& query, std::size_t& numbersEnd);
  // Where a column that tells something starts, read that way; 0 if none.
  std::size_t ColumnEnd(std::string_view content, bool words);
  // Whether a line's words still need looking at (none seen yet, and the
  // doubt they raise can still be said).
  bool WordsWanted() const { return !hintsOnly_ && !wordsSeen_ && !checksumMode_ && !words_; }
  // Whether a line of words that tells of the byte order has been read
  // yet; column: the line has a text column; known: whether numbers laid
  // out alike can make a line of words, if known yet (whether they tell
  // anything is each line's own).
  void NoteWords(std::string_view numbers, bool column, std::optional<bool>* known = nullptr) {
    if (!WordsWanted() || (known && *known == false)) return;
    const WordsVerdict verdict = LineOfWords(numbers, column);
    if (known) *known = verdict != WordsVerdict::kNone;
    wordsSeen_ = verdict == WordsVerdict::kTelling;
  }

  bool checksumMode_;
  bool words_;  // -w
  bool textColumn_;  // -a
  bool hintsOnly_;
  std::vector<RecordRun> runs_;
  std::uint64_t firstNoted_ = 0;
  bool wordsSeen_ = false;  // a line of words read
  ColumnsSeen seen_;        // what the column hints of the lines read add up to
  // What a column must show in lines of the learnt shape, if found.
  ColumnGuard guard_;
  bool shapeGuard_ = false;
  BlankGuard blanks_;  // the learnt shape's, where shapeBlanks_
  bool shapeBlanks_ = false;
  // Whether the numbers of the learnt shape, and of the part before the
  // column of the learnt column shape, are words: unknown until a line
  // tells.
  std::optional<bool> shapeWords_;
  std::optional<bool> columnShapeWords_;
  WordSpans columnSpans_;  // of the part before the column, in the learnt column shape
  WordSpans lineSpans_;    // of the part before the column of a line on its own
  std::array<char, kLineHead + 1> turned_;  // a line read as words, for ColumnEnd
};

// Inline: the fast path asks it of every clean line in check mode.
inline void CheckNotes::NoteClean(std::string_view content, const QuickColumn* found, const CleanRecord& made) {
  const std::string_view data = RecordDataText(made.record);
  const std::size_t bytes = data.size() / 2;
  // On most lines the first byte rules a column out at once; on lines of
  // long tokens, the room left after them.
  ColumnHints columns;
  std::size_t numbers = content.size();
  const bool mayHaveColumn = !FirstBytesRuleOut(found != nullptr, made) && (found || HasRoomForColumn(content, bytes));
  if (hintsOnly_ && !mayHaveColumn) return;  // a plain run needs nothing else of the line
  if (mayHaveColumn) {
    ColumnQuery query;
    query.content = content;
    query.found = found != nullptr;
    query.wordsBefore = found && found->wordTokens;
    query.foundEnd = found ? found->end : 0;
    query.hex = data;
    columns = ColumnsOf(query, numbers);
  }
  if (WordsWanted() && !FirstNumberRulesOutWords(content.data())) {
    NoteWords(content.substr(0, numbers), columns.asWritten || columns.asWords);
  }
  if (hintsOnly_) {
    seen_.Add(columns);
    return;
  }
  Note(made.address, static_cast<std::uint32_t>(bytes), columns);
}

}  // namespace detail
}  // namespace tarvex
