// Turns one dump line ('0100: 01 02 03') into numbers.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/conversion_table.h"

namespace tarvex {

// Each reading stage looks at no more than this many characters of a line.
inline constexpr std::size_t kWindowSize = 255;
inline constexpr std::size_t kMaxValues = 128;
inline constexpr std::size_t kMaxNormalizedLength = 382;
inline constexpr std::uint32_t kNotHex = 0xFFFFFFFFu;

// How much of a physical line is kept for reading. Large enough that the
// window is always filled even when substitutions shrink multibyte text.
inline constexpr std::size_t kLineCapacity = 4096;
static_assert(kLineCapacity >= MB_LEN_MAX * (kWindowSize + 1), "a full head must reach past the window");
using LineBuffer = std::array<char, kLineCapacity + 1>;

// The numbers of the current line: values[0] is the address. Slots at and
// beyond count are left from earlier lines and are not part of this one.
struct LineValues {
  std::int32_t count = 0;
  std::array<std::uint32_t, kMaxValues> values{};
};

// Decides whether a line holds data that the reading windows cannot see:
// a character other than blank, tab, ':' or '=' beyond the 255th character,
// before the first control character other than tab. Fed the line as read
// (after substitutions) in pieces, so a line of any length can be judged.
class WindowCheck {
 public:
  WindowCheck() = default;
  // A check for text that lies wholly past the window.
  static WindowCheck PastWindow() {
    WindowCheck check;
    check.position_ = kWindowSize;
    return check;
  }

  void Feed(std::string_view piece);
  // Takes the verdict on the text that follows what this check was fed.
  void Join(const WindowCheck& rest) {
    if (Ended()) return;
    ended_ = rest.ended_;
    overflow_ = rest.overflow_;
  }
  // Whether the verdict is settled, whatever follows.
  bool Ended() const { return ended_ || overflow_; }
  bool Overflow() const { return overflow_; }
  void SetOverflow() { overflow_ = true; }

 private:
  std::size_t position_ = 0;
  bool ended_ = false;
  bool overflow_ = false;
};

bool IsHexDigit(char c);

// The token's value, or kNotHex if it holds a character that is not a hex
// digit. Blanks, control characters and bytes 0x80-0xFF are skipped; of a
// longer run of digits only the last eight count.
std::uint32_t ParseHex(std::string_view token);

// Rewrites the line (length bytes in line, as read, line end included) in
// place into its canonical form: first the table's substitutions, then
// address token, then the data as two-digit groups, upper case, each token
// followed by one blank, cut at the first control character. NUL-terminates
// it and returns its length. Feeds the substituted line into check, and
// flags data past the window of the result.
std::size_t NormalizeLine(LineBuffer& line, std::size_t length, const ConversionTable& table,
                          WindowCheck& check);

// Fills values from the first 255 characters of a normalized line.
void ReadValues(std::string_view line, LineValues& values);

// Whether the last number is the 8-bit sum of those between the address and
// it. A line with no number after the address never matches.
bool ChecksumMatches(const LineValues& values);

}  // namespace tarvex
