// What check mode hears of the lines the fast path takes: runs of records,
// and the column hints and lines of words they add up to.
#include "dump/check_notes.h"

#include <cstring>

#include "srec/record_text.h"

namespace tarvex::detail {

void CheckNotes::NoteShapedColumn(std::string_view content, std::size_t end, bool wordTokens, std::string_view hex) {
  std::size_t numbers = content.size();
  ColumnQuery query;
  query.content = content;
  query.found = true;
  query.wordsBefore = wordTokens;
  query.foundEnd = end;
  query.hex = hex;
  query.spans = &columnSpans_;
  const ColumnHints columns = ColumnsOf(query, numbers);
  // The part before the column is laid out alike in every such line.
  NoteWords(content.substr(0, numbers), true, numbers == end ? &columnShapeWords_ : nullptr);
  seen_.Add(columns);
}

void CheckNotes::NoteShaped(const LineShape& shape, const char* p, std::size_t lines, std::uint32_t first) {
  const std::size_t length = shape.length;
  // The characters other than digits are the shape's: so is the content.
  const std::size_t content = ContentEnd(p, length - 1, 0);
  // On most lines a byte at a fixed place rules a column out at once.
  const ColumnGuard guard = guard_;  // apart from the object, which the stores below may alias
  ColumnsSeen columns;
  for (std::size_t k = 0; k < lines; ++k, p += length) {
    std::size_t numbers = content;
    if (!shapeGuard_ || !GuardRulesOutColumn({p, content}, guard)) {
      ColumnQuery query;
      query.content = {p, content};
      columns.Add(ColumnsOf(query, numbers));
    }
    // Lines of one shape have their numbers alike, up to a column.
    NoteWords({p, numbers}, numbers != content, numbers == content ? &shapeWords_ : nullptr);
  }
  Note(first, static_cast<std::uint32_t>(shape.bytes), static_cast<std::uint32_t>(lines), columns);
}

void CheckNotes::NoteRecords(std::uint32_t address, std::uint32_t bytes, std::uint32_t records) {
  ColumnsSeen columns = seen_;
  columns.words = wordsSeen_;
  if (!runs_.empty()) {
    RecordRun& run = runs_.back();
    if (run.bytes == bytes && std::uint64_t{run.address} + std::uint64_t{run.records} * bytes == address) {
      run.records += records;
      run.columns = columns;  // the sum so far takes in the run's own
      return;
    }
  }
  runs_.push_back({address, bytes, records, columns});
}

ColumnHints CheckNotes::ColumnsOf(const ColumnQuery& query, std::size_t& numbersEnd) {
  const std::string_view content = query.content;
  ColumnHints hints;
  std::size_t asWritten = 0;  // where each reading's column starts
  std::size_t asWords = 0;
  if (query.found) {
    std::size_t& own = words_ ? asWords : asWritten;
    std::size_t& other = words_ ? asWritten : asWords;
    own = query.foundEnd;
    if (!query.wordsBefore) {
      other = query.foundEnd;
    } else if (seen_.any && (words_ ? seen_.onlyAsWords : seen_.onlyAsWritten)) {
      // The other reading could add nothing to what the lines read so far
      // add up to: that a column shows only in this reading is known.
    } else {
      const WordSpans* spans = query.spans;
      if (!spans) {
        lineSpans_ = FindWordSpans(content.substr(0, query.foundEnd));
        spans = &lineSpans_;
      }
      switch (FindOtherReading(content.substr(query.foundEnd), *spans, query.hex, checksumMode_)) {
        case OtherReading::kSame:
          other = query.foundEnd;
          break;
        case OtherReading::kNone:
          break;
        case OtherReading::kUnknown: {
          // The column itself is no hex: the whole line is looked at.
          const ColumnChances chances = FindColumnChances(content, false);
          if (words_ ? chances.asWritten : chances.asWords) other = ColumnEnd(content, !words_);
          break;
        }
      }
    }
  } else {
    // Any other line the fast path takes is hex digits and separators.
    const ColumnChances chances = FindColumnChances(content, query.clean);
    if (chances.asWritten) asWritten = ColumnEnd(content, false);
    if (chances.asWords) asWords = chances.same ? asWritten : ColumnEnd(content, true);
  }
  hints.asWritten = asWritten != 0;
  hints.asWords = asWords != 0;
  if (asWritten != 0 || asWords != 0) numbersEnd = asWritten != 0 ? asWritten : asWords;
  return hints;
}

std::size_t CheckNotes::ColumnEnd(std::string_view content, bool words) {
  std::string_view read = content;
  if (words) {
    std::memcpy(turned_.data(), content.data(), content.size());
    ReadWords(turned_.data(), content.size());
    read = {turned_.data(), content.size()};
  }
  const TextColumn column = FindTextColumn(content, read, checksumMode_);
  return column.Tells() ? column.end : 0;
}

}  // namespace tarvex::detail
