// What check mode tells of text columns and words beyond what -a and -w
// do: whether a line has a column read either way, the quick ways to rule
// one out, whether the other reading has one, and lines of words.
#include "dump/column_hints.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "dump/reading_rules.h"
#include "dump/text_column_parts.h"

namespace tarvex {

using namespace columns;

namespace {

// Where the first separator is among the 16 characters at p, each of
// them a hex digit or a separator; 16 if there is none.
std::size_t FirstSeparator16(const char* p) {
  for (std::size_t half = 0; half < 2; ++half) {
    // Character k in byte k, counted from the lowest.
    std::uint64_t x;
    std::memcpy(&x, p + 8 * half, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    std::uint64_t flags = Separators8(x);
    if (flags == 0) continue;
#if defined(__GNUC__) || defined(__clang__)
    return 8 * half + static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
#else
    std::size_t byte = 0;
    for (; !(flags & 0x80); flags >>= 8) ++byte;
    return 8 * half + byte;
#endif
  }
  return 16;
}

// Skips the blanks and the address at the start of a line of hex digits
// and separators; returns where its data tokens begin. Such a line's
// address is digits, then a ':' or '=' or not: its first separator ends it
// as far as the data is concerned.
std::size_t SkipAddress(std::string_view line) {
  std::size_t t = 0;
  while (t < line.size() && IsBlank(line[t])) ++t;
  if (t + 16 <= line.size()) t += FirstSeparator16(line.data() + t);
  while (t < line.size() && !IsSeparator(line[t])) ++t;
  while (t < line.size() && IsSeparator(line[t])) ++t;
  return t;
}

// The first data token of a line of hex digits and separators, if it
// starts early enough in the line to lie within the reading's windows
// (regrouping makes a line at most half as long again); a longer one than
// 16 digits counts as 17.
bool FirstToken(std::string_view line, HexToken& token) {
  const std::size_t t = SkipAddress(line);
  std::size_t length = 0;
  if (t + 17 <= line.size()) {
    length = 1 + FirstSeparator16(line.data() + t + 1);  // line[t] is a digit: no separator
  } else {
    while (t + length < line.size() && length <= 16 && IsHexChar(line[t + length])) ++length;
  }
  if (length == 0 || t + length > kFirstTokensWithin) return false;
  if (length <= 16 && t + length < line.size() && !IsSeparator(line[t + length])) return false;
  token = {t, length};
  return true;
}

}  // namespace

bool HasOddNumber(std::string_view numbers) {
  const std::size_t n = numbers.size();
  std::size_t i = 0;
  while (i < n && kKind[Byte(numbers[i])] & kBlankTab) ++i;
  while (i < n && !(kKind[Byte(numbers[i])] & kBlankTab)) ++i;
  // How many numbers have each even count of digits (a window holds no
  // longer ones), and whether one has an odd count.
  std::array<std::uint8_t, kWindowSize + 1> evens{};
  bool pair = false;
  bool odd = false;
  for (;;) {
    while (i < n && kKind[Byte(numbers[i])] & kSeparates) ++i;
    if (i == n) return pair && odd;
    const std::size_t start = i;
    bool hex = true;
    for (std::uint8_t kind; i < n && !((kind = kKind[Byte(numbers[i])]) & kSeparates); ++i) hex = hex && (kind & kHexDigit);
    const std::size_t digits = i - start;
    if (!hex) continue;
    if (digits % 2 != 0) {
      odd = true;
    } else if (digits < evens.size() && ++evens[digits] == 2) {
      pair = true;
    }
  }
}

WordsVerdict LineOfWords(std::string_view numbers, bool column) {
  // A table look-up a character: check mode asks this of many lines.
  const std::size_t n = numbers.size();
  std::size_t i = 0;
  while (i < n && kKind[Byte(numbers[i])] & kBlankTab) ++i;
  while (i < n && !(kKind[Byte(numbers[i])] & kBlankTab)) ++i;
  std::size_t count = 0;
  std::size_t width = 0;
  bool shorter = false;  // a number shorter than the first: the last one
  bool telling = false;  // a number that reads differently turned
  for (;;) {
    while (i < n && kKind[Byte(numbers[i])] & kSeparates) ++i;
    if (i == n) break;
    const std::size_t start = i;
    // No number may be longer than the first, nor the first than a word.
    const std::size_t longest = count == 0 ? kLongestWord : width;
    std::uint8_t kind = 0;
    for (; i < n && !((kind = kKind[Byte(numbers[i])]) & kSeparates); ++i) {
      if (!(kind & kHexDigit) || i - start == longest) return WordsVerdict::kNone;
    }
    const std::size_t digits = i - start;
    if (digits % 2 != 0 || shorter) return WordsVerdict::kNone;
    if (count++ == 0) {
      if (!IsWordLength(digits)) return WordsVerdict::kNone;
      width = digits;
    } else if (digits != width) {
      if (digits > width) return WordsVerdict::kNone;
      shorter = true;
    }
    for (std::size_t a = start, b = i - 2; !telling && a < b; a += 2, b -= 2) {
      telling = UpperCase(numbers[a]) != UpperCase(numbers[b]) || UpperCase(numbers[a + 1]) != UpperCase(numbers[b + 1]);
    }
  }
  if (count < (column ? 1u : 2u)) return WordsVerdict::kNone;
  return telling ? WordsVerdict::kTelling : WordsVerdict::kSilent;
}

bool HasRoomForColumn(std::string_view line, std::size_t bytes) {
  const std::size_t n = std::min(line.size(), bytes + 3);
  const char* p = line.data() + line.size() - n;
  std::uint64_t blanks = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen at a time where the processor has SSE2, the last sixteen
  // overlapping the ones before: a plain run asks this of every line of
  // long tokens.
  if (n >= 16) {
    const auto blank = [p](std::size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8('0' - 1)), x);  // below '0'
    };
    __m128i found = blank(n - 16);
    for (; i + 16 < n; i += 16) found = _mm_or_si128(found, blank(i));
    return _mm_movemask_epi8(found) != 0;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    blanks |= Blanks8(x);  // such a line holds no byte below '0' but blanks and tabs
  }
  for (; i < n; ++i) blanks |= IsBlank(p[i]);
  return blanks != 0;
}

bool FindLeadingBytes(std::string_view line, LeadingBytes& leading) {
  std::array<HexToken, 2> tokens{};
  if (!FirstToken(line, tokens[0])) return false;
  std::size_t t = tokens[0].start + tokens[0].length;
  if (tokens[0].Bytes() == 1) {
    while (t < line.size() && IsSeparator(line[t])) ++t;
    const std::size_t start = t;
    while (t < line.size() && IsHexChar(line[t])) ++t;
    if (t == start || t > kFirstTokensWithin || (t < line.size() && !IsSeparator(line[t]))) return false;
    tokens[1] = {start, t - start};
  }
  const bool one = tokens[0].Bytes() == 1;
  leading.asWritten = {tokens[0].Digits(0, false), one ? tokens[1].Digits(0, false) : tokens[0].Digits(1, false)};
  leading.asWords = {tokens[0].Digits(0, true), one ? tokens[1].Digits(0, true) : tokens[0].Digits(1, true)};
  // A column shows its bytes after a blank, up to the end of the line: only
  // one that is a single character shows the first byte alone.
  leading.second = line.size() < 2 || !IsBlank(line[line.size() - 2]);
  return true;
}

bool LeadingBytesRuleOutColumn(std::string_view line, const LeadingBytes& leading) {
  const auto may = [&](const std::array<ByteDigits, 2>& bytes) {
    return kMayShow[ByteAt(line, bytes[0])] && (!leading.second || kMayShow[ByteAt(line, bytes[1])]);
  };
  return !may(leading.asWritten) && !may(leading.asWords);
}

bool FindColumnGuard(std::string_view line, bool checksumMode, ColumnGuard& guard) {
  guard = ColumnGuard{};
  if (line.size() > kFirstTokensWithin) return false;
  // The bytes of the tokens so far, up to four.
  std::array<ByteDigits, 4> seen{};
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::size_t tokens = 0;
  bool clean = true;
  bool found = false;
  ForEachToken(line, [&](std::size_t start, std::size_t end, bool address) {
    if (address) return true;
    if (!std::all_of(line.begin() + static_cast<std::ptrdiff_t>(start), line.begin() + static_cast<std::ptrdiff_t>(end),
                     IsHexChar)) {
      return clean = false;
    }
    const HexToken token{start, end - start};
    // The bytes before this token's: every column from here on shows them.
    const std::size_t before = count;
    for (std::size_t k = 0; k < token.Bytes() && count < seen.size(); ++k) seen[count++] = token.Digits(k, false);
    bytes += token.Bytes();
    ++tokens;
    if (end == line.size() || !IsBlank(line[end])) return true;
    std::size_t shown = end;
    while (IsBlank(line[shown])) ++shown;  // the line ends in no blank
    // A column never shows more than the bytes and two marks.
    if (line.size() - shown > bytes + 2) return true;
    found = true;
    if (tokens > 1) {
      guard.count = before;
    } else if (!checksumMode) {
      guard.count = count;
      guard.zeroMayHide = true;
    }
    return false;
  });
  if (!clean) return false;
  guard.bytes = seen;
  guard.never = !found;
  return guard.never || guard.count != 0;
}

bool FindBlankGuard(std::string_view line, BlankGuard& guard) {
  guard = BlankGuard{};
  if (line.size() > kFirstTokensWithin || line.size() < kBlankWindow) return false;
  // The bytes so far, read as written and as words; a line this short
  // holds fewer than kFirstTokensWithin / 2.
  std::array<std::array<ByteDigits, kFirstTokensWithin / 2>, 2> read{};
  std::size_t bytes = 0;
  // Where the pairs asked of start (a pair's digits are side by side).
  std::array<std::size_t, 4> pairs{};
  std::size_t count = 0;
  bool usable = true;
  const auto need = [&](ByteDigits at) {
    if (at.high == at.low) return;  // a digit alone is never 0x20
    if (std::find(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(count), at.high) !=
        pairs.begin() + static_cast<std::ptrdiff_t>(count)) {
      return;
    }
    if (count == pairs.size()) {
      usable = false;
      return;
    }
    pairs[count++] = at.high;
  };
  ForEachToken(line, [&](std::size_t start, std::size_t end, bool address) {
    if (address) {
      // Digits, then marks alone ("0100:"): digits after a mark would be
      // bytes that come before every token's.
      const auto digits = std::find_if_not(line.begin() + static_cast<std::ptrdiff_t>(start),
                                           line.begin() + static_cast<std::ptrdiff_t>(end), IsHexChar);
      return usable = std::all_of(digits, line.begin() + static_cast<std::ptrdiff_t>(end), IsMark);
    }
    if (!std::all_of(line.begin() + static_cast<std::ptrdiff_t>(start), line.begin() + static_cast<std::ptrdiff_t>(end),
                     IsHexChar)) {
      return usable = false;
    }
    const HexToken token{start, end - start};
    const std::size_t last = bytes;  // where this token's bytes start
    for (std::size_t k = 0; k < token.Bytes(); ++k, ++bytes) {
      read[0][bytes] = token.Digits(k, false);
      read[1][bytes] = token.Digits(k, true);
    }
    if (end == line.size() || !IsBlank(line[end])) return true;
    std::size_t shown = end;
    while (IsBlank(line[shown])) ++shown;  // the line ends in no blank
    const std::size_t length = line.size() - shown;
    // A bare column has a character for each byte it shows at most.
    if (length > bytes) return true;
    // One that starts with a blank shows a first byte 0x20.
    need(read[0][0]);
    need(read[1][0]);
    const std::string_view rest = line.substr(shown);
    const std::size_t blank = rest.find_first_of(" \t");
    for (const auto& order : read) {
      if (blank != std::string_view::npos) {
        if (rest[blank] == ' ') need(order[blank]);  // a tab is never shown
      } else if (length == bytes || length >= last) {
        // Digits alone showing every byte, or followed by zeros of the
        // last token that a column may leave out: no blank to ask for.
        usable = false;
      } else {
        need(order[length]);  // a trailing blank the column dropped
      }
    }
    return usable;
  });
  if (!usable) return false;
  // Sixteen characters from each pair not yet read, or as far before it as
  // keeps the pairs at even places and the read within the line.
  for (std::size_t k = 1; k < count; ++k) {
    for (std::size_t j = k; j > 0 && pairs[j - 1] > pairs[j]; --j) std::swap(pairs[j - 1], pairs[j]);
  }
  std::size_t covered = 0;  // pairs[0, covered) are read
  while (covered < count) {
    const std::size_t at = pairs[covered];
    const std::size_t over = at + kBlankWindow > line.size() ? at + kBlankWindow - line.size() : 0;
    const std::size_t back = over + over % 2;
    if (back > at) return false;
    const std::size_t window = at - back;
    guard.windows[guard.count] = window;
    for (; covered < count && pairs[covered] + 2 <= window + kBlankWindow && (pairs[covered] - window) % 2 == 0;
         ++covered) {
      guard.lanes[guard.count] = static_cast<std::uint16_t>(guard.lanes[guard.count] | 3u << (pairs[covered] - window));
    }
    ++guard.count;
  }
  return true;
}

ColumnChances FindColumnChances(std::string_view line, bool clean) {
  const ColumnChances unsure;
  const std::size_t n = line.size();
  if (clean) {
    LeadingBytes leading;
    if (FindLeadingBytes(line, leading) && LeadingBytesRuleOutColumn(line, leading)) return {false, false, false};
  }
  // The first two data tokens hold the first two bytes either way: a
  // column shows the first as its first character, and the second after
  // it if it shows more.
  std::array<HexToken, 2> first{};
  std::size_t seen = 0;
  struct Reading {
    bool may = false;
    char first = 0;
    char second = 0;  // 0: none, the reading so far has one byte
  };
  std::array<Reading, 2> readings{};
  const auto learn = [&] {
    for (std::size_t r = 0; r < readings.size(); ++r) {
      const bool words = r == 1;
      const std::uint8_t b1 = first[0].Byte(line, 0, words);
      readings[r].first = kShown[b1];
      readings[r].may = readings[r].may || b1 == ' ';  // hidden among the blanks before
      if (first[0].Bytes() >= 2) {
        readings[r].second = kShown[first[0].Byte(line, 1, words)];
      } else if (seen == 2) {
        readings[r].second = kShown[first[1].Byte(line, 0, words)];
      }
    }
  };
  // Every token that a blank follows may end the bytes that the rest
  // shows, if the rest is short enough to show them.
  bool same = true;
  bool sure = true;
  std::size_t bytes = 0;
  ForEachToken(line, [&](std::size_t start, std::size_t end, bool address) {
    if (address) return true;
    const bool hex = std::all_of(line.begin() + static_cast<std::ptrdiff_t>(start),
                                 line.begin() + static_cast<std::ptrdiff_t>(end), IsHexChar);
    const std::size_t length = end - start;
    same = same && !(hex && IsWordLength(length));
    bytes += TokenBytes(length);
    if (seen < first.size()) {
      // Read as FF or passed over, or far enough into the line for the
      // reading's windows to cut it short: not worth working out.
      if (!hex || start + std::min<std::size_t>(length, 16) > kFirstTokensWithin) return sure = false;
      first[seen++] = {start, length};
      learn();
    }
    if (end == n || !IsBlank(line[end])) return true;
    std::size_t shown = end;
    while (IsBlank(line[shown])) ++shown;  // the line ends in no blank
    if (n - shown > bytes + 2) return true;
    const char c = line[shown];
    const char next = n - shown >= 2 ? line[shown + 1] : 0;
    for (Reading& reading : readings) {
      reading.may = reading.may || OpensColumn(c) || (c == reading.first && (next == 0 || next == reading.second));
    }
    return true;
  });
  if (!sure) return unsure;
  if (seen == 0) return {false, false, true};  // no data: no column
  return {readings[0].may, readings[1].may, same};
}

bool ColumnMayBeData(std::string_view rest) {
  // A loop of inline tests: check mode asks this of every column line.
  std::size_t i = 0;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  if (i == rest.size()) return false;
  for (; i < rest.size(); ++i) {
    if (!IsHexChar(rest[i]) && !IsSeparator(rest[i])) return false;
  }
  return true;
}

WordSpans FindWordSpans(std::string_view numbers) {
  WordSpans spans;
  ForEachToken(numbers, [&](std::size_t start, std::size_t stop, bool address) {
    if (address) return true;
    const std::size_t bytes = TokenBytes(stop - start);
    if (IsWordLength(stop - start)) {
      if (spans.count == spans.first.size()) return spans.complete = false;
      spans.first[spans.count] = static_cast<std::uint16_t>(spans.total);
      spans.bytes[spans.count++] = static_cast<std::uint8_t>(bytes);
    }
    spans.total += bytes;
    spans.lastDigits = stop - start;
    return true;
  });
  return spans;
}

OtherReading FindOtherReading(std::string_view rest, const WordSpans& spans, std::string_view hex,
                              bool checksumMode) {
  const std::size_t n = hex.size() / 2;
  if (!spans.complete || n != spans.total || n == 0 || n > kMaxColumnBytes) return OtherReading::kUnknown;
  // An earlier token cannot end what a column shows: the column would be
  // all of the line after it, longer than the bytes up to it.
  if (rest.size() < n) return OtherReading::kUnknown;
  std::string_view text = rest;
  text.remove_prefix(static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), IsBlank) - text.begin()));
  // Nor can a later one, inside the column: the bytes up to it are more
  // than the rest of the line could show, so some at their end would have
  // to be left out, as bytes 0x20 or as zeros, and the token would need a
  // '0' (or a byte from 0x80 up, which reads as nothing) and a blank after
  // it. Eight characters at a time: this runs on every line check mode
  // takes the fast way with a column.
  std::uint64_t blanks = 0;
  std::uint64_t zeros = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    blanks |= Zeros8(x ^ (kOnes * ' ')) | Zeros8(x ^ (kOnes * '\t'));
    zeros |= Zeros8(x ^ (kOnes * '0')) | (x & kHigh);
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    blanks |= IsBlank(c);
    zeros |= c == '0' || static_cast<unsigned char>(c) >= 0x80;
  }
  if (blanks != 0 && zeros != 0) {
    bool zero = false;
    for (const char c : text) {
      if (IsBlank(c) && zero) return OtherReading::kUnknown;
      zero = !IsSeparator(c) && (zero || c == '0' || static_cast<unsigned char>(c) >= 0x80);
    }
  }
  // So the other reading has its column at the same token, or none. Where
  // the column shows every byte in as many characters, byte k of a word
  // token read the other way is the token's byte (first + last - k): the
  // other reading shows alike where each word token's part of the column
  // reads the same backwards (a column of dots does), and otherwise could
  // only show fewer bytes, zeros left out at its end, between marks.
  std::string_view inner = text;
  if (inner.size() == n + 2 && IsColumnMarkPair(inner.front(), inner.back())) {
    inner = inner.substr(1, n);
  }
  if (inner.size() == n) {
    bool same = true;
    for (std::size_t w = 0; w < spans.count && same; ++w) {
      for (std::size_t a = spans.first[w], b = a + spans.bytes[w] - 1; a < b; ++a, --b) same = same && inner[a] == inner[b];
    }
    if (same) return OtherReading::kSame;
    // The other reading's last byte, which zeros left out would end with.
    std::size_t last = n - 1;
    if (spans.count != 0 && spans.first[spans.count - 1] + spans.bytes[spans.count - 1] == n) {
      last = spans.first[spans.count - 1];
    }
    if (HexPairValue(hex.data() + 2 * last) != 0) return OtherReading::kNone;
  }
  // Else read the other way: these bytes with each word token's turned.
  std::array<std::uint8_t, kMaxColumnBytes> other;
  for (std::size_t k = 0; k < n; ++k) other[k] = HexPairValue(hex.data() + 2 * k);
  for (std::size_t w = 0; w < spans.count; ++w) {
    std::reverse(other.begin() + spans.first[w], other.begin() + spans.first[w] + spans.bytes[w]);
  }
  std::size_t kept = 0;
  return MatchAtToken(rest, other.data(), n, spans.lastDigits, checksumMode, kept).found ? OtherReading::kSame
                                                                                        : OtherReading::kNone;
}

}  // namespace tarvex
