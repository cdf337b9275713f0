// The character rules every reading shares, held against literal tables of
// all 256 byte values: what they say of each byte is written out here, not
// worked out again.
#include "dump/reading_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

namespace tarvex {
namespace {

// A byte's kind, row by row of 16 bytes: p CR or NUL (padding at a line's
// start, and it ends a line), E another control character that ends a
// line, t tab, b blank, m ':' or '=', d decimal digit, x hex letter, o any
// other character, H from 0x80 up.
constexpr std::array<const char*, 16> kKinds = {
    "pEEEEEEEEtEEEpEE", "EEEEEEEEEEEEEEEE", "booooooooooooooo", "ddddddddddmoomoo",
    "oxxxxxxooooooooo", "oooooooooooooooo", "oxxxxxxooooooooo", "oooooooooooooooo",
    "HHHHHHHHHHHHHHHH", "HHHHHHHHHHHHHHHH", "HHHHHHHHHHHHHHHH", "HHHHHHHHHHHHHHHH",
    "HHHHHHHHHHHHHHHH", "HHHHHHHHHHHHHHHH", "HHHHHHHHHHHHHHHH", "HHHHHHHHHHHHHHHH",
};
// The value of each hex digit, '.' for none.
constexpr std::array<const char*, 16> kDigits = {
    "................", "................", "................", "0123456789......",
    ".ABCDEF.........", "................", ".abcdef.........", "................",
    "................", "................", "................", "................",
    "................", "................", "................", "................",
};

TEST(ReadingRules, SayOfEveryByteWhatTheTablesSay) {
  for (std::size_t b = 0; b < 256; ++b) {
    const auto c = static_cast<char>(b);
    const char kind = kKinds[b / 16][b % 16];
    const char digit = kDigits[b / 16][b % 16];
    const int value = digit == '.' ? 16 : digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
    SCOPED_TRACE(testing::Message() << "byte " << b);
    EXPECT_EQ(HexDigitValue(b), value);
    EXPECT_EQ(HexDigitValueOf(c), value);
    EXPECT_EQ(IsHexChar(c), kind == 'd' || kind == 'x');
    EXPECT_EQ(IsBlank(c), kind == 'b' || kind == 't');
    EXPECT_EQ(IsMark(c), kind == 'm');
    EXPECT_EQ(IsSeparator(c), kind == 'b' || kind == 't' || kind == 'm');
    EXPECT_EQ(EndsLine(c), kind == 'p' || kind == 'E');
    EXPECT_EQ(IsLineStartPadding(c), kind == 'p');
    EXPECT_EQ(IsPassedOver(c), kind == 'p' || kind == 'E' || kind == 't' || kind == 'b' || kind == 'H');
    const bool lower = b >= 0x61 && b <= 0x7A;
    EXPECT_EQ(UpperCase(c), lower ? static_cast<char>(b - 0x20) : c);
  }
  // -w's words: 4 to 16 digits, an even number of them.
  const std::string words = "....w.w.w.w.w.w.w....";
  for (std::size_t n = 0; n < words.size(); ++n) EXPECT_EQ(IsWordLength(n), words[n] == 'w') << n;
  // The bytes a token of n digits stands for: a digit left over is one.
  const std::string bytes = "01122334455667788";
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_EQ(TokenBytes(n), std::size_t(bytes[n] - '0')) << n;
  EXPECT_EQ(kAddressDigits, 8u);
  EXPECT_EQ(kWindowSize, 255u);
}

// A time stamp: '[', 1 to 62 bytes none of which is a bracket or below
// 0x20, ']'; what follows it does not count.
TEST(ReadingRules, FindATimeStampOnlyWhereOneStandsWhole) {
  const std::string inside62(62, '1');
  const struct {
    std::string line;
    std::size_t length;
  } cases[] = {
      {"[16:43:57.748] 41000000: 2e", 14},
      {"[2027-01-01 16:51:51] 0100 01", 21},
      {"[0.000123 0.000045] 0100", 19},
      {"[Fri Jan 01 16:43:57.123 2027]0100", 30},
      {"[x]", 3},
      {"[" + inside62 + "] 0100", 64},
      {"[" + inside62 + "1] 0100", 0},  // 63 bytes inside
      {"[]", 0},
      {"[12:00", 0},
      {"[12[3]", 0},
      {"[12\t3]", 0},
      {"[12\x7f" "3] ", 6},  // DEL is no control character
      {std::string("[1\0003]", 5), 0},
      {"\xEF\xBB\xBF[12] 0100", 0},
      {" [12] 0100", 0},
      {"0100 [12]", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeStampLength(c.line), c.length) << c.line;
}

}  // namespace
}  // namespace tarvex
