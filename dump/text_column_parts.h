// What the rule of -a and -w (text_column.cpp) and check mode's hints about
// it (column_hints.cpp) share: how characters are told apart, how a
// column shows bytes, and how a line splits into tokens.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/reading_rules.h"

namespace tarvex::columns {

// Where a byte's two hex digits are in a line; a digit alone is both.
struct ByteDigits {
  std::size_t high = 0;
  std::size_t low = 0;
};
inline std::uint8_t ByteAt(std::string_view line, ByteDigits at) {
  const std::uint8_t low = HexDigitValueOf(line[at.low]);
  if (at.high == at.low) return low;
  return static_cast<std::uint8_t>(HexDigitValueOf(line[at.high]) << 4 | low);
}

// Character kinds, for the one pass of ReadWords.
constexpr std::uint8_t kHexDigit = 1;
constexpr std::uint8_t kBlankTab = 2;   // ends every token
constexpr std::uint8_t kSeparates = 4;  // ends a data token: blank, tab, ':', '='
constexpr std::uint8_t kEndsLine = 8;   // a control character other than tab

constexpr std::array<std::uint8_t, 256> MakeKinds() {
  std::array<std::uint8_t, 256> kinds{};
  for (std::size_t b = 0; b < kinds.size(); ++b) {
    const auto c = static_cast<char>(b);
    kinds[b] = static_cast<std::uint8_t>((IsHexChar(c) ? kHexDigit : 0) | (IsBlank(c) ? kBlankTab : 0) |
                                         (IsSeparator(c) ? kSeparates : 0) | (EndsLine(c) ? kEndsLine : 0));
  }
  return kinds;
}
constexpr auto kKind = MakeKinds();
inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

// How the column shows a byte: 0x20 to 0x7E as itself, any other as '.'.
constexpr std::array<char, 256> MakeShown() {
  std::array<char, 256> shown{};
  for (std::size_t b = 0; b < shown.size(); ++b) {
    shown[b] = kShownAsThemselves.Holds(b) ? static_cast<char>(b) : kShownForOthers;
  }
  return shown;
}
constexpr auto kShown = MakeShown();
inline char Shown(std::uint8_t byte) { return kShown[byte]; }

// Whether text shows the n bytes that byte(k) gives.
template <typename ByteAt>
bool ShowsBytes(std::string_view text, ByteAt byte, std::size_t n) {
  if (text.size() != n) return false;
  bool same = true;
  for (std::size_t k = 0; k < n; ++k) same &= text[k] == kShown[byte(k)];
  return same;
}

// How rest, the line after a token, shows a column: one or more blanks
// and tabs and then the n bytes that byte(k) gives, in one of the forms the
// tools print. bare: without marks around it; shown: the characters of a
// bare column, its rendering's trailing blanks gone with the line's.
struct ColumnMatch {
  bool found = false;
  bool bare = false;
  std::size_t shown = 0;
};

template <typename ByteAt>
ColumnMatch MatchColumn(std::string_view rest, ByteAt byte, std::size_t n) {
  const auto blanksThen = [rest](std::size_t shown) {
    return rest.size() > shown && std::all_of(rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(shown), IsBlank);
  };
  if (blanksThen(n + 2)) {
    const std::string_view column = rest.substr(rest.size() - n - 2);
    const char open = column.front();
    const char close = column.back();
    if (IsColumnMarkPair(open, close) && ShowsBytes(column.substr(1, n), byte, n)) {
      return {true, false, n + 2};
    }
  }
  std::size_t shown = n;
  while (shown > 0 && byte(shown - 1) == ' ') --shown;
  if (blanksThen(shown) && ShowsBytes(rest.substr(rest.size() - shown), byte, shown)) return {true, true, shown};
  return {};
}

// The column in rest, after a token of digits characters, that shows the
// n bytes at data: all of them, or, outside checksum mode, all but zeros at
// their end that only the token's own bytes can be (od pads the last word
// with zero bytes its column leaves out). kept: how many it shows.
inline ColumnMatch MatchAtToken(std::string_view rest, const std::uint8_t* data, std::size_t n, std::size_t digits,
                         bool checksumMode, std::size_t& kept) {
  const auto byte = [data](std::size_t k) { return data[k]; };
  kept = n;
  if (const ColumnMatch match = MatchColumn(rest, byte, n); match.found || checksumMode) return match;
  const std::size_t fromLast = std::min(n, TokenBytes(digits));
  for (std::size_t m = n - 1; m >= 1 && m >= n - fromLast && data[m] == 0; --m) {
    if (const ColumnMatch match = MatchColumn(rest, byte, m); match.found) {
      kept = m;
      return match;
    }
  }
  return {};
}


// Calls visit(start, end) for each token: the address up to a blank or tab,
// every later one up to a blank, tab, ':' or '='. Stops when visit says so.
template <typename Visit>
void ForEachToken(std::string_view line, Visit visit) {
  std::size_t i = 0;
  bool address = true;
  for (;;) {
    while (i < line.size() && (address ? IsBlank(line[i]) : IsSeparator(line[i]))) ++i;
    if (i == line.size()) return;
    const std::size_t start = i;
    while (i < line.size() && !(address ? IsBlank(line[i]) : IsSeparator(line[i]))) ++i;
    if (!visit(start, i, address)) return;
    address = false;
  }
}


// Regrouping makes a line at most half as long again: tokens that end
// this early lie wholly within the reading's windows.
constexpr std::size_t kFirstTokensWithin = 128;
static_assert(kFirstTokensWithin * 3 / 2 + 2 <= kWindowSize, "first tokens must lie within the window");


// A data token of hex digits, as a reading takes its bytes.
struct HexToken {
  std::size_t start = 0;   // in the line
  std::size_t length = 0;  // digits

  std::size_t Bytes() const { return TokenBytes(length); }
  // Where byte k's digits are, read as written (pairs from the start, a
  // digit left over alone: both its digits there) or as a little-endian
  // word (the pairs last first).
  ByteDigits Digits(std::size_t k, bool words) const {
    if (words && IsWordLength(length)) k = Bytes() - 1 - k;
    const std::size_t high = start + 2 * k;
    return {high, 2 * k + 1 == length ? high : high + 1};
  }
  std::uint8_t Byte(std::string_view line, std::size_t k, bool words) const { return ByteAt(line, Digits(k, words)); }
};

// Eight characters at a time, each a hex digit or a separator: the high
// bit of each byte flagged. Of the bytes flagged, the lowest is always
// right, and any at all says whether there is one.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;
// Bytes below '0': among digits and separators, the blanks and tabs.
constexpr std::uint64_t Blanks8(std::uint64_t x) { return (x - kOnes * '0') & ~x & kHigh; }
constexpr std::uint64_t Zeros8(std::uint64_t x) { return (x - kOnes) & ~x & kHigh; }
// Separators: blanks, tabs and the marks.
constexpr std::uint64_t Separators8(std::uint64_t x) {
  std::uint64_t found = Blanks8(x);
  for (const char mark : kMarks) found |= Zeros8(x ^ (kOnes * static_cast<std::uint8_t>(mark)));
  return found;
}
// Checked against the rules: each digit and separator at each place, after
// digits, is the lowest byte flagged exactly when the rules say so.
constexpr bool EightAtATimeHolds() {
  for (std::size_t c = 0; c < 256; ++c) {
    if (!IsHexChar(static_cast<char>(c)) && !IsSeparator(static_cast<char>(c))) continue;
    for (std::size_t at = 0; at < 8; ++at) {
      const std::uint64_t x = (kOnes * '0' & ~(std::uint64_t{0xFF} << 8 * at)) | std::uint64_t{c} << 8 * at;
      const std::uint64_t mine = std::uint64_t{0x80} << 8 * at;
      const std::uint64_t below = mine - 1;
      if ((Blanks8(x) & below) != 0 || (Separators8(x) & below) != 0) return false;
      if (((Blanks8(x) & mine) != 0) != IsBlank(static_cast<char>(c))) return false;
      if (((Separators8(x) & mine) != 0) != IsSeparator(static_cast<char>(c))) return false;
    }
  }
  return true;
}
static_assert(EightAtATimeHolds(), "Blanks8 and Separators8 must agree with IsBlank and IsSeparator");

}  // namespace tarvex::columns
