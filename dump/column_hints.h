// What check mode tells of text columns and words beyond what -a and -w
// do: whether a line has a column read as written and read as words (the
// hints that name -a and -w), the quick ways to rule a column out, and
// whether a line's words show their byte order at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "dump/reading_rules.h"
#include "dump/text_column_parts.h"

namespace tarvex {

using columns::ByteAt;
using columns::ByteDigits;

// Whether a line's numbers (its text up to a text column, or its content)
// are little-endian words or bytes in the same layout, which nothing in
// the line itself tells apart: at least two numbers after the address,
// each of hex digits, an even number of them, all but the last with one
// count from 4 to 16, the last with no more; one such number is enough on
// a line with a text column (column). The address ends at a blank or tab,
// the numbers at blanks, tabs, ':' and '=', as -w reads them. Such a line
// tells of the byte order only if one of its numbers reads differently
// with its digit pairs reversed: zeros read the same both ways.
enum class WordsVerdict {
  kNone,     // no line of words
  kSilent,   // words that read the same either way
  kTelling,  // words whose byte order matters
};
WordsVerdict LineOfWords(std::string_view numbers, bool column);

// Whether a line's numbers, taken as LineOfWords takes them, show a
// digit lost: among those made only of hex digits, two or more with one
// and the same even count of digits, and one with an odd count.
bool HasOddNumber(std::string_view numbers);

// The same, the quick way, for most lines the fast path takes: whether
// the first number after the address of the line at p, which a line feed
// ends, already rules out a line of words.
inline bool FirstNumberRulesOutWords(const char* p) {
  using namespace columns;
  // A byte's kinds in one look-up: this runs on every line the fast path
  // takes in check mode.
  const auto kind = [](char c) { return kKind[Byte(c)]; };
  while (kind(*p) & kBlankTab) ++p;
  while (!(kind(*p) & (kBlankTab | kEndsLine))) ++p;
  while (kind(*p) & kSeparates) ++p;
  // Two digits at a time, as a word has an even count: a digit left over
  // makes the count odd, or longer than a word's.
  std::size_t digits = 0;
  while (digits < kLongestWord && (kind(p[digits]) & kind(p[digits + 1]) & kHexDigit)) digits += 2;
  const std::uint8_t after = kind(p[digits]);
  return (after & kHexDigit) || !IsWordLength(digits) || !(after & (kSeparates | kEndsLine));
}

// Whether a line has a text column when its numbers are read as written,
// and when they are read as little-endian words: what check mode hints at.
struct ColumnHints {
  bool asWritten = false;
  bool asWords = false;
};

// Which readings of a line (LineContentLength characters) may have a text
// column, from its first two data bytes and where its columns could start:
// a reading found not to certainly has none; one that may must still be
// looked for with FindTextColumn. same: the readings are one, as no data
// token has 4 to 16 hex digits, an even number. clean: after its address
// the line holds only hex digits and separators, and can then show only a
// few byte values: on most such lines the first byte rules a column out.
struct ColumnChances {
  bool asWritten = true;
  bool asWords = true;
  bool same = false;
};
ColumnChances FindColumnChances(std::string_view line, bool clean);

// Whether a column may show this byte on a line that holds only hex
// digits and separators past its address: a column shows 0x20 to 0x7E as
// themselves, any other byte as '.'.
inline constexpr auto kMayShow = [] {
  std::array<bool, 256> may{};
  for (std::size_t b = 0x20; b <= 0x7E; ++b) may[b] = IsHexChar(static_cast<char>(b)) || IsSeparator(static_cast<char>(b));
  return may;
}();

// Where the digits of a line's first two data bytes are, read as written
// and read as words: the same in every line laid out alike (of one shape).
// second: the line has a second byte, and any column it may have shows it.
struct LeadingBytes {
  std::array<ByteDigits, 2> asWritten;
  std::array<ByteDigits, 2> asWords;
  bool second = false;
};
// For a line of hex digits and separators past its address; false if it
// has no data token near its start.
bool FindLeadingBytes(std::string_view line, LeadingBytes& leading);
// Whether those bytes rule out a text column, read either way, on a line
// of hex digits and separators: such a line shows few byte values.
bool LeadingBytesRuleOutColumn(std::string_view line, const LeadingBytes& leading);

// What any text column of a line of hex digits and separators past its
// address must show, whichever way it is read: the bytes of the tokens
// before the first that has room for a column after it (a token's pairs
// are only turned within it), or, if that is the first token, its own
// bytes, a zero among them perhaps left out (outside checksum mode). Such
// a line shows few byte values, so on most lines one byte rules a column
// out. The same for every line laid out alike (of one shape).
struct ColumnGuard {
  std::array<ByteDigits, 4> bytes{};  // where some of those bytes are
  std::size_t count = 0;
  bool zeroMayHide = false;  // a zero byte among them may not be shown
  bool never = false;        // no token has room for a column after it
};
// For a line of content no longer than 128 characters; false if it is
// not such a line, or it guards nothing (checksum mode, first token).
bool FindColumnGuard(std::string_view line, bool checksumMode, ColumnGuard& guard);
inline bool GuardRulesOutColumn(std::string_view line, const ColumnGuard& guard) {
  for (std::size_t k = 0; k < guard.count; ++k) {
    const std::uint8_t b = ByteAt(line, guard.bytes[k]);
    if (!kMayShow[b] && !(guard.zeroMayHide && b == 0)) return true;
  }
  return guard.never;
}
// Bytes of which one must be a blank (0x20) wherever a line laid out like
// this one (the same characters but for its digits) has a text column,
// read either way, outside checksum mode. Such a line holds only digits and
// separators, so its column is bare and shows its bytes as its own
// characters: a blank among them, or past them where a column drops its
// trailing blanks, stands for a byte 0x20; so does one in the blanks before
// them, where the column starts with it. A line of random bytes has two
// such bytes in 65536. False where some column could do without (a rest of
// digits alone, as long as the bytes), or too many bytes are asked of.
struct BlankGuard {
  // Where sixteen characters of the line are read, and of the eight pairs
  // at even places from there, the ones asked of: both bits of each.
  std::array<std::size_t, 4> windows{};
  std::array<std::uint16_t, 4> lanes{};
  std::size_t count = 0;
};
inline constexpr std::size_t kBlankWindow = 16;
bool FindBlankGuard(std::string_view line, BlankGuard& guard);
inline bool BlankGuardRulesOutColumn(const char* line, const BlankGuard& guard) {
  for (std::size_t k = 0; k < guard.count; ++k) {
    const char* window = line + guard.windows[k];
#ifdef __SSE2__
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
    const auto blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, _mm_set1_epi16(0x3032))));
    if ((blank & guard.lanes[k]) != 0) return false;
#else
    for (std::size_t pair = 0; pair < kBlankWindow / 2; ++pair) {
      if ((guard.lanes[k] >> 2 * pair & 1) && window[2 * pair] == '2' && window[2 * pair + 1] == '0') return false;
    }
#endif
  }
  return true;
}
// Whether the guard lets any of kGroup lines at p, stride apart, through:
// with SSE2, the windows of all of them compared at once.
template <std::size_t kCount, std::size_t kGroup>
inline bool BlankGuardLetsThrough(const char* p, std::size_t stride, const BlankGuard& guard) {
#ifdef __SSE2__
  bool any = false;
  for (std::size_t k = 0; k < kCount; ++k) {
    const __m128i blanks = _mm_set1_epi16(0x3032);  // "20" as it lies in memory
    __m128i found = _mm_setzero_si128();
    for (std::size_t j = 0; j < kGroup; ++j) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j * stride + guard.windows[k]));
      found = _mm_or_si128(found, _mm_cmpeq_epi16(x, blanks));
    }
    any |= (static_cast<unsigned>(_mm_movemask_epi8(found)) & guard.lanes[k]) != 0;
  }
  return any;
#else
  for (std::size_t j = 0; j < kGroup; ++j) {
    if (!BlankGuardRulesOutColumn(p + j * stride, guard)) return true;
  }
  return false;
#endif
}
// The same for a line whose layout is not known, from its first data byte
// as its record has it, outside checksum mode: a byte of its first token.
inline bool FirstByteRulesOutColumn(std::uint8_t first) { return !kMayShow[first] && first != 0; }
// And from its first two, of bytes in all: a column shows every byte
// before it, and at most two characters more, so where the line holds
// four bytes or more, it comes after two bytes at least, which are the
// record's first two whichever way the words are read.
// byte(k): the record's byte k, asked for only where needed.
template <typename Byte>
inline bool FirstBytesRuleOutColumn(Byte byte, std::size_t bytes) {
  return bytes != 0 && (FirstByteRulesOutColumn(byte(0)) || (bytes >= 4 && FirstByteRulesOutColumn(byte(1))));
}

// Whether a line of hex digits and separators past its address has room
// at its end for a column of as many bytes as its record holds: a blank
// or tab among as many characters and three more (marks, and the blank
// before).
bool HasRoomForColumn(std::string_view line, std::size_t bytes);

// What the column hints of many lines add up to, and whether a line of
// words (LineOfWords) was among them.
struct ColumnsSeen {
  bool any = false;            // a column, read one way or the other
  bool onlyAsWords = false;    // a column only when read as words
  bool onlyAsWritten = false;  // a column only when read as written
  bool words = false;          // a line of words
  void Add(ColumnHints line) {
    any = any || line.asWritten || line.asWords;
    onlyAsWords = onlyAsWords || (line.asWords && !line.asWritten);
    onlyAsWritten = onlyAsWritten || (line.asWritten && !line.asWords);
  }
  void Add(const ColumnsSeen& lines) {
    any = any || lines.any;
    onlyAsWords = onlyAsWords || lines.onlyAsWords;
    onlyAsWritten = onlyAsWritten || lines.onlyAsWritten;
    words = words || lines.words;
  }
};

// Whether the column in rest, after its blanks, is hex digits and
// separators alone, and so may be data (TextColumn::couldBeData): check
// mode leaves such a line to FindTextColumn.
bool ColumnMayBeData(std::string_view rest);

// The word tokens of a line's numbers (its address and hex tokens, up to
// a text column), as the bytes each gives: where its first byte is among
// the line's bytes, and how many. The same for every line laid out alike.
struct WordSpans {
  std::array<std::uint16_t, 64> first{};
  std::array<std::uint8_t, 64> bytes{};
  std::size_t count = 0;
  std::size_t total = 0;       // bytes of all the numbers
  std::size_t lastDigits = 0;  // of the last number
  bool complete = true;        // false: more word tokens than there is room for
};
WordSpans FindWordSpans(std::string_view numbers);

// For a line whose numbers (spans) are an address and hex tokens, and
// whose rest after them is a column that shows all of their bytes (hex, as
// digit pairs) read one way: whether the other reading (word tokens
// turned, or turned back) has its column there too, has none anywhere, or
// must be looked for with FindTextColumn. Known where no other token can
// end what the column shows: then the other reading's column is there or
// nowhere.
enum class OtherReading { kNone, kSame, kUnknown };
inline constexpr std::size_t kMaxColumnBytes = kMaxValues;
OtherReading FindOtherReading(std::string_view rest, const WordSpans& spans, std::string_view hex,
                              bool checksumMode);

}  // namespace tarvex
