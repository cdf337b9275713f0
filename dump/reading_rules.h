// The rules every reading of a dump line shares, stated once: the plain
// reading, the general path, the processor kernels and the text columns
// build on these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvex {

// Each reading stage looks at no more than this many characters of a line.
inline constexpr std::size_t kWindowSize = 255;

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
// After the address, ':' and '=' end a token as well.
constexpr bool IsSeparator(char c) { return IsBlank(c) || c == ':' || c == '='; }
// -w reads a number as a little-endian word when it has 4 to 16 hex
// digits, an even number of them.
inline constexpr std::size_t kLongestWord = 16;
constexpr bool IsWordLength(std::size_t digits) { return digits >= 4 && digits <= kLongestWord && digits % 2 == 0; }

// A control character other than tab ends the line.
constexpr bool EndsLine(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }

}  // namespace tarvex
