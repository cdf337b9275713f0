// The rules every reading of a dump line shares, stated once: the plain
// reading, the general path, the processor kernels and the text columns
// build on these. What a record's text looks like is in srec/record_text.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvex {

// Each reading stage looks at no more than this many characters of a line.
inline constexpr std::size_t kWindowSize = 255;
// A line is read from a head of this many bytes, whatever its length: room
// for a window of the widest characters a locale has, and the text column
// beyond it.
inline constexpr std::size_t kLineHead = 4096;

// A hex digit's value, in either case; 16 for any other character.
constexpr std::uint8_t HexDigitValue(std::size_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return 16;
}
// The same in one look-up, for loops over every line.
inline constexpr auto kHexDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (std::size_t c = 0; c < values.size(); ++c) values[c] = HexDigitValue(c);
  return values;
}();
constexpr std::uint8_t HexDigitValueOf(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }
constexpr bool IsHexChar(char c) { return HexDigitValueOf(c) < 16; }
// The byte that the two hex digits at p stand for.
constexpr std::uint8_t HexPairValue(const char* p) {
  return static_cast<std::uint8_t>(HexDigitValueOf(p[0]) << 4 | HexDigitValueOf(p[1]));
}

// How the kernels compute with hex digits without a table. A digit is in
// one of two ranges: '0' to '9', or 'a' to 'f' once the case bit is set.
// Its value is its low nibble, and 9 more for a letter; among digits a
// letter has the letter bit, and is made upper case by clearing the case
// bit. DigitArithmeticHolds checks all this against HexDigitValue.
struct CharRange {
  char first;
  std::uint8_t count;
  constexpr bool Holds(std::size_t c) const {
    return static_cast<std::uint8_t>(c - static_cast<std::uint8_t>(first)) < count;
  }
};
inline constexpr CharRange kDecimalDigits{'0', 10};
inline constexpr CharRange kLetterDigits{'a', 6};  // with kCaseBit set
// A text column shows 0x20 to 0x7E as themselves, any other byte as '.'.
inline constexpr CharRange kShownAsThemselves{0x20, 0x5F};
inline constexpr char kShownForOthers = '.';
inline constexpr std::uint8_t kCaseBit = 0x20;
inline constexpr std::uint8_t kLetterBit = 0x40;
inline constexpr std::uint8_t kLetterValue = 9;  // added to a letter's low nibble
constexpr bool DigitArithmeticHolds() {
  for (std::size_t c = 0; c < 256; ++c) {
    const bool letter = kLetterDigits.Holds(c | kCaseBit);
    const bool digit = kDecimalDigits.Holds(c) || letter;
    if (digit != (HexDigitValue(c) < 16)) return false;
    if (!digit) continue;
    if ((c & 0x0F) + (letter ? kLetterValue : 0) != HexDigitValue(c)) return false;
    if (((c & kLetterBit) != 0) != letter) return false;
    const std::size_t upper = letter ? c & ~std::size_t{kCaseBit} : c;
    if (HexDigitValue(upper) != HexDigitValue(c) || (upper >= 'a' && upper <= 'z')) return false;
  }
  return true;
}
static_assert(DigitArithmeticHolds(), "the kernels' digit arithmetic must agree with HexDigitValue");

// An address has at most this many hex digits: 32 bits.
inline constexpr std::size_t kAddressDigits = 8;

// A line holds at most this many numbers, its address among them.
inline constexpr std::size_t kMaxValues = 128;

// A data token of this many hex digits stands for this many bytes: two
// digits to a byte, a digit left over a byte of its own.
constexpr std::size_t TokenBytes(std::size_t digits) { return (digits + 1) / 2; }

// A text column may stand between marks: '|' and '|' (hexdump -C), or '>'
// and '<' (od -t x1z).
inline constexpr std::array<std::array<char, 2>, 2> kColumnMarks = {{{'|', '|'}, {'>', '<'}}};
constexpr bool OpensColumn(char c) { return c == kColumnMarks[0][0] || c == kColumnMarks[1][0]; }
constexpr bool IsColumnMarkPair(char open, char close) {
  return (open == kColumnMarks[0][0] && close == kColumnMarks[0][1]) ||
         (open == kColumnMarks[1][0] && close == kColumnMarks[1][1]);
}

// Within a number the reading passes over the blank, every control
// character and every byte from 0x80 up: all that is at most 0x20 as a
// signed byte. Any other character that is no hex digit makes the number
// not hexadecimal.
constexpr bool IsPassedOver(char c) { return static_cast<signed char>(c) <= 0x20; }

// A line is read with its letters in upper case: every ASCII letter, not
// just the hex digits.
constexpr char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// What a token that is not hexadecimal reads as; as an address it means
// the line has none.
inline constexpr std::uint32_t kNotHex = 0xFFFFFFFFu;

// What becomes of a line.
enum class LineFate {
  kRecord,         // address and data make a record
  kSkipped,        // no hexadecimal address: not a data line
  kTooLong,        // data beyond the reading window
  kChecksumError,  // checksum mode, and the line's checksum is wrong
};

// A blank or tab ends every token, the address too.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// After the address, the marks ':' and '=' end a token as well; one just
// before the blank that ends the address stays in the address token.
inline constexpr std::array<char, 2> kMarks = {':', '='};
constexpr bool IsMark(char c) { return c == kMarks[0] || c == kMarks[1]; }
constexpr bool IsSeparator(char c) { return IsBlank(c) || IsMark(c); }
// -w reads a number as a little-endian word when it has 4 to 16 hex
// digits, an even number of them.
inline constexpr std::size_t kLongestWord = 16;
constexpr bool IsWordLength(std::size_t digits) { return digits >= 4 && digits <= kLongestWord && digits % 2 == 0; }

// A physical line ends at LF; a CR right before the LF is part of that
// end, not of the line.
inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
// CR and NUL before a line's first other byte are passed over: the end of
// the line before it (LF CR line ends) or padding a terminal sent after it.
constexpr bool IsLineStartPadding(char c) { return c == kCarriageReturn || c == '\0'; }
// A terminal program may stamp each line with the time it came, in
// brackets, before its first byte ("[16:43:57.748] 41000000: ..."); -t
// leaves the stamp out. A stamp holds 1 to 62 bytes between its brackets,
// none a bracket or below 0x20.
inline constexpr std::size_t kLongestTimeStamp = 64;
// The length of the stamp that line starts with, 0 if none.
constexpr std::size_t TimeStampLength(std::string_view line) {
  if (line.empty() || line[0] != '[') return 0;
  for (std::size_t i = 1; i < line.size() && i < kLongestTimeStamp; ++i) {
    const char c = line[i];
    if (c == ']') return i > 1 ? i + 1 : 0;
    if (c == '[' || static_cast<unsigned char>(c) < 0x20) return 0;
  }
  return 0;
}
// A control character other than tab ends the line's content.
constexpr bool EndsLine(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }
// The byte that starts a terminal's control sequences (ESC "[0m").
inline constexpr std::uint8_t kEscape = 0x1B;

// Checksum mode: the last number after the address is the low byte of the
// sum of those before it (sumBefore), and not data. numbers: how many
// follow the address.
constexpr bool ChecksumHolds(std::size_t numbers, std::uint32_t sumBefore, std::uint32_t last) {
  return numbers != 0 && (sumBefore & 0xFF) == last;
}
// How many of the numbers after the address are data.
constexpr std::size_t DataNumbers(std::size_t numbers, bool checksumMode) {
  return checksumMode && numbers != 0 ? numbers - 1 : numbers;
}

}  // namespace tarvex
