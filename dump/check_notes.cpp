// What check mode hears of the lines the fast path takes: runs of records,
// and the column hints and lines of words they add up to.
#include "dump/check_notes.h"

#include <array>
#include <cstring>

#include "srec/record_text.h"

namespace tarvex::detail {
namespace {

// A byte's digit pair as two look-ups: each digit's bit for the high
// digits a column may show, and for each low digit the high ones it may
// show with (kMayShow: a line of hex digits and separators shows few byte
// values), so that most lines are ruled out without reading their bytes.
struct PairFilter {
  std::array<std::uint8_t, 256> high{};
  std::array<std::uint8_t, 256> low{};
};
constexpr PairFilter MakePairFilter(bool zero) {
  PairFilter filter;
  constexpr char kUpper[] = "0123456789ABCDEF";
  constexpr char kLower[] = "0123456789abcdef";
  for (std::size_t b = 0; b < 256; ++b) {
    if (!kMayShow[b] && !(zero && b == 0)) continue;
    const auto bit = static_cast<std::uint8_t>(1u << (b >> 4 & 7));
    for (const char* digits : {kUpper, kLower}) {
      filter.high[static_cast<unsigned char>(digits[b >> 4])] |= bit;
      filter.low[static_cast<unsigned char>(digits[b & 15])] |= bit;
    }
  }
  return filter;
}
constexpr PairFilter kPairFilter = MakePairFilter(false);
constexpr PairFilter kPairOrZeroFilter = MakePairFilter(true);
static_assert(!kMayShow[0x80] && !kMayShow[0xFF], "a high digit from 8 up has no bit of its own");

}  // namespace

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
  if (hintsOnly_) {
    // Lines of one shape have their blanks alike: none has room for a
    // column if the first has none.
    if (!HasRoomForColumn({p, content}, shape.bytes)) return;
    const auto look = [&](const char* q) {
      if (shapeGuard_ && GuardRulesOutColumn({q, content}, guard)) return;
      std::size_t numbers = content;
      ColumnQuery query;
      query.content = {q, content};
      columns.Add(ColumnsOf(query, numbers));
    };
    if (shapeBlanks_) {
      // Nearly every line is ruled out by a byte or two that are no blank.
      const auto each = [&](auto count) {
        constexpr std::size_t kGroup = 8;
        const BlankGuard blanks = blanks_;
        std::size_t k = 0;
        for (; k + kGroup <= lines; k += kGroup, p += kGroup * length) {
          if (!BlankGuardLetsThrough<decltype(count)::value, kGroup>(p, length, blanks)) continue;
          for (std::size_t j = 0; j < kGroup; ++j) {
            if (!BlankGuardRulesOutColumn(p + j * length, blanks)) look(p + j * length);
          }
        }
        for (; k < lines; ++k, p += length) {
          if (!BlankGuardRulesOutColumn(p, blanks)) look(p);
        }
      };
      switch (blanks_.count) {
        case 0: break;  // no column at all
        case 1: each(std::integral_constant<std::size_t, 1>{}); break;
        case 2: each(std::integral_constant<std::size_t, 2>{}); break;
        case 3: each(std::integral_constant<std::size_t, 3>{}); break;
        default: each(std::integral_constant<std::size_t, 4>{}); break;
      }
      seen_.Add(columns);
      return;
    }
    // Only a column can tell more. Most lines are ruled out by the digit
    // pairs of two bytes, as a column shows few byte values here: eight
    // lines at a time and without a branch within, so that nearly every
    // group takes the same one.
    std::array<ByteDigits, 2> pairs{};
    std::size_t usable = 0;
    for (std::size_t b = 0; shapeGuard_ && b < guard.count && usable < pairs.size(); ++b) {
      if (guard.bytes[b].high != guard.bytes[b].low) pairs[usable++] = guard.bytes[b];
    }
    const bool quick = usable != 0;
    if (usable == 1) pairs[1] = pairs[0];
    const PairFilter& filter = guard.zeroMayHide ? kPairOrZeroFilter : kPairFilter;
    // Without a branch: the bits of both pairs' look-ups.
    const auto shows = [&filter](const char* q, ByteDigits at) {
      return filter.high[static_cast<unsigned char>(q[at.high])] & filter.low[static_cast<unsigned char>(q[at.low])];
    };
    const auto mayShow = [&shows, &pairs](const char* q) {
      return (shows(q, pairs[0]) != 0 ? 1u : 0u) & (shows(q, pairs[1]) != 0 ? 1u : 0u);
    };
    const auto filtered = [&](const char* q) {
      if (!quick || mayShow(q)) look(q);
    };
    constexpr std::size_t kGroup = 8;
    std::size_t k = 0;
    if (quick) {
      for (; k + kGroup <= lines; k += kGroup, p += kGroup * length) {
        bool any = false;
        for (std::size_t j = 0; j < kGroup; ++j) any |= mayShow(p + j * length) != 0;
        if (!any) continue;
        for (std::size_t j = 0; j < kGroup; ++j) filtered(p + j * length);
      }
    }
    for (; k < lines; ++k, p += length) filtered(p);
    seen_.Add(columns);
    return;
  }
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
  if (hintsOnly_) return;  // no report reads the runs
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
