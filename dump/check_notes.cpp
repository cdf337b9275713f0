// What check mode hears of the lines the fast path takes: runs of records,
// and the column hints and lines of words they add up to.
#include <cstring>

#include "dump/line_reader.h"
#include "dump/line_reader_parts.h"
#include "dump/text_column.h"

namespace tarvex {

void LineReader::NoteShaped(const char* p, std::size_t lines, std::uint32_t first) {
  const std::size_t length = shape_.length;
  // The characters other than digits are the shape's: so is the content.
  const std::size_t content = ContentEnd(p, length - 1, 0);
  // On most lines a byte at a fixed place rules a column out at once.
  const ColumnGuard guard = guard_;  // apart from the object, which the stores below may alias
  ColumnsSeen columns;
  for (std::size_t k = 0; k < lines; ++k, p += length) {
    std::size_t numbers = content;
    if (!shapeGuard_ || !GuardRulesOutColumn({p, content}, guard)) {
      columns.Add(ColumnsOf({p, content}, false, false, 0, numbers, {}));
    }
    // Lines of one shape have their numbers alike, up to a column.
    NoteWords({p, numbers}, numbers != content, numbers == content ? &shapeWords_ : nullptr);
  }
  Note(first, static_cast<std::uint32_t>(shape_.bytes), static_cast<std::uint32_t>(lines), columns);
}

void LineReader::Note(std::uint32_t address, std::uint32_t bytes, std::uint32_t records, ColumnsSeen columns) {
  seen_.Add(columns);
  columns = seen_;
  columns.words = wordsSeen_;
  if (!notes_.empty()) {
    RecordRun& run = notes_.back();
    if (run.bytes == bytes && std::uint64_t{run.address} + std::uint64_t{run.records} * bytes == address) {
      run.records += records;
      run.columns = columns;  // the sum so far takes in the run's own
      return;
    }
  }
  notes_.push_back({address, bytes, records, columns});
}

ColumnHints LineReader::ColumnsOf(std::string_view content, bool found, bool wordsBefore, std::size_t foundEnd,
                                  std::size_t& numbersEnd, std::string_view hex, const WordSpans* spans, bool clean) {
  ColumnHints hints;
  std::size_t asWritten = 0;  // where each reading's column starts
  std::size_t asWords = 0;
  if (found) {
    std::size_t& own = options_.words ? asWords : asWritten;
    std::size_t& other = options_.words ? asWritten : asWords;
    own = foundEnd;
    if (!wordsBefore) {
      other = foundEnd;
    } else if (seen_.any && (options_.words ? seen_.onlyAsWords : seen_.onlyAsWritten)) {
      // The other reading could add nothing to what the lines read so far
      // add up to: that a column shows only in this reading is known.
    } else {
      if (!spans) {
        lineSpans_ = FindWordSpans(content.substr(0, foundEnd));
        spans = &lineSpans_;
      }
      switch (FindOtherReading(content.substr(foundEnd), *spans, hex, options_.checksumMode)) {
        case OtherReading::kSame:
          other = foundEnd;
          break;
        case OtherReading::kNone:
          break;
        case OtherReading::kUnknown: {
          // The column itself is no hex: the whole line is looked at.
          const ColumnChances chances = FindColumnChances(content, false);
          if (options_.words ? chances.asWritten : chances.asWords) other = ColumnEnd(content, !options_.words);
          break;
        }
      }
    }
  } else {
    // Any other line the fast path takes is hex digits and separators.
    const ColumnChances chances = FindColumnChances(content, clean);
    if (chances.asWritten) asWritten = ColumnEnd(content, false);
    if (chances.asWords) asWords = chances.same ? asWritten : ColumnEnd(content, true);
  }
  hints.asWritten = asWritten != 0;
  hints.asWords = asWords != 0;
  if (asWritten != 0 || asWords != 0) numbersEnd = asWritten != 0 ? asWritten : asWords;
  return hints;
}

std::size_t LineReader::ColumnEnd(std::string_view content, bool words) {
  std::string_view read = content;
  if (words) {
    std::memcpy(words_.data(), content.data(), content.size());
    ReadWords(words_.data(), content.size());
    read = {words_.data(), content.size()};
  }
  const TextColumn column = FindTextColumn(content, read, options_.checksumMode);
  return column.Tells() ? column.end : 0;
}

}  // namespace tarvex
