// The rule of -a and -w: the text column a line ends in, found exactly or
// the quick way, and numbers read as little-endian words.
#include "dump/text_column.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "dump/reading_rules.h"
#include "dump/text_column_parts.h"
#include "srec/record_text.h"

namespace tarvex {

using namespace columns;

namespace {

// Whether a bare column of shown characters at the end of line, after the
// data token from start to end, reads as more of the same data: set off
// from it just as that token is from the token before it (which ends at
// before), and split as data is, tokens of hex digits alone, each as long
// as that token.
bool CouldBeData(std::string_view line, std::size_t before, std::size_t start, std::size_t end, std::size_t shown) {
  const std::string_view rest = line.substr(end);
  if (rest.substr(0, rest.size() - shown) != line.substr(before, start - before)) return false;
  const std::string_view text = rest.substr(rest.size() - shown);
  std::size_t tokens = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    const std::size_t from = i;
    while (i < text.size() && !IsSeparator(text[i])) {
      if (!IsHexChar(text[i])) return false;
      ++i;
    }
    if (i - from != end - start) return false;
    ++tokens;
  }
  return tokens != 0;
}

}  // namespace

std::size_t LineContentLength(const char* line, std::size_t length) {
  const char* end = std::find_if(line, line + length, EndsLine);
  while (end != line && IsBlank(end[-1])) --end;
  return static_cast<std::size_t>(end - line);
}

void ReadWords(char* line, std::size_t length) {
  // One pass, a table look-up a character: this runs on every line.
  std::size_t i = 0;
  while (i < length && kKind[Byte(line[i])] & kBlankTab) ++i;
  while (i < length && !(kKind[Byte(line[i])] & (kBlankTab | kEndsLine))) ++i;
  while (i < length) {
    const std::uint8_t kind = kKind[Byte(line[i])];
    if (kind & kEndsLine) return;
    if (kind & kSeparates) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::uint8_t all = kHexDigit;
    for (; i < length; ++i) {
      const std::uint8_t k = kKind[Byte(line[i])];
      if (k & (kSeparates | kEndsLine)) break;
      all &= k;
    }
    const std::size_t digits = i - start;
    if (!all || !IsWordLength(digits)) continue;
    for (std::size_t a = start, b = i - 2; a < b; a += 2, b -= 2) {
      std::swap(line[a], line[b]);
      std::swap(line[a + 1], line[b + 1]);
    }
  }
}

TextColumn FindTextColumn(std::string_view line, std::string_view words, bool checksumMode) {
  TextColumn found;
  std::array<std::uint8_t, kMaxValues> data{};
  // The bytes start alike for every candidate: the first one the column
  // shows as other than a blank rules out most of them without a reading.
  bool haveFirst = false;
  char first = 0;
  std::size_t before = 0;  // where the token before ends
  ForEachToken(line, [&](std::size_t start, std::size_t end, bool address) {
    const std::size_t previous = std::exchange(before, end);
    if (address) return true;
    if (end == line.size() || !IsBlank(line[end])) return end != line.size();
    const std::string_view rest = line.substr(end);
    const char shown = *std::find_if_not(rest.begin(), rest.end(), IsBlank);  // the line ends in no blank
    if (haveFirst && shown != first && !OpensColumn(shown)) return true;
    const std::size_t n = ReadPrefix(words.substr(0, end), checksumMode, data.data());
    if (n == kNoRecord) return false;  // no address: no candidate will do
    const auto nonBlank = std::find_if(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n),
                                       [](std::uint8_t byte) { return byte != ' '; });
    if (!haveFirst && nonBlank != data.begin() + static_cast<std::ptrdiff_t>(n)) {
      haveFirst = true;
      first = Shown(*nonBlank);
    }
    if (n == 0) return true;
    std::size_t kept = 0;
    const ColumnMatch match = MatchAtToken(rest, data.data(), n, end - start, checksumMode, kept);
    if (!match.found) return true;
    found = {end, kept, n - kept, match.bare && CouldBeData(line, previous, start, end, match.shown)};
    return false;
  });
  return found;
}

QuickColumn FindTextColumnQuickly(const char* p, std::size_t available) {
  QuickColumn quick;
  const void* newline = std::memchr(p, kLineFeed, std::min(available, kQuickLine));
  if (!newline) return quick;
  const auto lineEnd = static_cast<std::size_t>(static_cast<const char*>(newline) - p);
  const std::size_t content = ContentEnd(p, lineEnd, 0);
  std::size_t i = 0;
  while (i < content && i <= kAddressDigits && IsHexChar(p[i])) ++i;
  if (i == 0 || i > kAddressDigits) return quick;
  if (i < content && IsMark(p[i])) ++i;
  if (i < content && !IsBlank(p[i])) return quick;
  std::size_t bytes = 0;
  for (;;) {
    while (i < content && IsSeparator(p[i])) ++i;
    if (i == content) break;
    const std::size_t start = i;
    while (i < content && IsHexChar(p[i])) ++i;
    if (i < content && !IsSeparator(p[i])) return quick;  // not clean: the general way decides
    bytes += TokenBytes(i - start);
    quick.wordTokens = quick.wordTokens || IsWordLength(i - start);
    if (i == content) break;
    if (!IsBlank(p[i])) continue;
    std::size_t shown = i;
    while (IsBlank(p[shown])) ++shown;
    // A column never shows more than the bytes and two marks.
    if (content - shown <= bytes + 2) {
      quick.verdict = QuickColumn::kFound;
      quick.line = lineEnd + 1;
      quick.end = i;
      quick.bytes = bytes;
      quick.rest = {p + i, content - i};
      return quick;
    }
    quick.previousShown = shown;
    quick.previousBytes = bytes;
  }
  quick.verdict = QuickColumn::kNone;
  quick.line = lineEnd + 1;
  return quick;
}

#ifdef __SSE2__
namespace {

// Copies length bytes, at most 32, in two moves of a fixed size that
// overlap: a call for a few bytes costs more than the bytes.
inline void CopyFew(char* to, const char* from, std::size_t length) {
  if (length >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + length - 16, from + length - 16, 16);
  } else if (length >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  } else {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

// The text a column shows of 16 bytes. An unsigned range check made
// signed: first <= b < first + count when b - first - 128 < count - 128.
inline __m128i ShownOf(__m128i b) {
  const CharRange range = kShownAsThemselves;
  const __m128i itself = _mm_cmplt_epi8(_mm_sub_epi8(b, _mm_set1_epi8(static_cast<char>(range.first + 128))),
                                        _mm_set1_epi8(static_cast<char>(range.count - 128)));
  return _mm_or_si128(_mm_and_si128(itself, b), _mm_andnot_si128(itself, _mm_set1_epi8(kShownForOthers)));
}

// The same as MatchColumn(rest, bytes, n).found, for at most 16 bytes and
// a rest of at most 32 characters, with vectors: the rest is looked at
// once, in place of a character at a time for each form a column takes.
bool RestShowsFewBytes(std::string_view rest, const char* hex, std::size_t n) {
  alignas(16) char digits[32] = {};
  CopyFew(digits, hex, 2 * n);
  alignas(16) std::uint8_t bytes[16];
  ReadWrittenPairs(digits, 16, bytes);
  // Room for a load at any place of the rest.
  alignas(16) char text[64] = {};
  CopyFew(text, rest.data(), rest.size());
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i shown = ShownOf(b);
  const auto lanes = [](std::size_t count) { return (std::uint64_t{1} << count) - 1; };
  const auto load = [&text](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)); };
  const auto blanksIn = [&load](std::size_t at) {
    const __m128i c = load(at);
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t'))))));
  };
  const std::uint64_t blanks = blanksIn(0) | blanksIn(16) << 16;
  const auto showsAt = [&](std::size_t at, std::size_t count) {
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(at), shown)));
    return (same & lanes(count)) == lanes(count);
  };
  const std::size_t size = rest.size();
  if (size > n + 2) {
    const std::size_t lead = size - n - 2;
    if ((blanks & lanes(lead)) == lanes(lead) && IsColumnMarkPair(text[lead], text[size - 1]) && showsAt(lead + 1, n)) {
      return true;
    }
  }
  // Bare: without the blanks the bytes end with.
  const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(' '))));
  std::size_t count = n;
  while (count > 0 && (spaces >> (count - 1) & 1) != 0) --count;
  if (size <= count) return false;
  const std::size_t lead = size - count;
  return (blanks & lanes(lead)) == lanes(lead) && showsAt(lead, count);
}

}  // namespace
#endif

bool LearnColumnLayout(std::string_view tail, std::string_view hex, detail::ColumnLayout& layout) {
  layout = {};
  const std::size_t n = hex.size() / 2;
  if (tail.size() > detail::ColumnLayout::kMaxChars || n == 0 || n > detail::ColumnLayout::kMaxBytes || tail.empty() ||
      tail.back() != kLineFeed) {
    return false;
  }
  const std::size_t content = ContentEnd(tail.data(), tail.size() - 1, 0);
  if (content == 0 || std::find(tail.begin(), tail.end() - 1, kLineFeed) != tail.end() - 1) return false;
  std::size_t lead = 0;
  while (lead < content && IsBlank(tail[lead])) ++lead;
  if (lead == 0) return false;
  std::array<char, detail::ColumnLayout::kMaxBytes> bytes{};
  for (std::size_t k = 0; k < n; ++k) bytes[k] = Shown(HexPairValue(hex.data() + 2 * k));
  const std::string_view shown(bytes.data(), n);
  const std::string_view text = tail.substr(lead, content - lead);
  if (text.size() == n + 2 && IsColumnMarkPair(text.front(), text.back()) && text.substr(1, n) == shown) {
    layout.shownAt = lead + 1;
  } else if (text == shown) {
    layout.shownAt = lead;
    layout.bare = true;
  } else {
    return false;
  }
  layout.chars = tail.size();
  layout.content = content;
  layout.bytes = n;
  std::copy(tail.begin(), tail.end(), layout.text.begin());
  const auto lanes = [](std::size_t count) { return static_cast<std::uint32_t>((std::uint64_t{1} << count) - 1); };
  layout.fixed = lanes(layout.chars) & ~(lanes(n) << layout.shownAt);
  return true;
}

bool RestShowsBytes(std::string_view rest, std::string_view hex) {
#ifdef __SSE2__
  if (hex.size() <= 32 && rest.size() <= 32) return RestShowsFewBytes(rest, hex.data(), hex.size() / 2);
#endif
  std::array<std::uint8_t, kMaxValues> bytes;
  const std::size_t n = std::min(hex.size() / 2, bytes.size());
  for (std::size_t k = 0; k < n; ++k) bytes[k] = HexPairValue(hex.data() + 2 * k);
  const auto byte = [&bytes](std::size_t k) { return bytes[k]; };
  return MatchColumn(rest, byte, n).found;
}

}  // namespace tarvex
