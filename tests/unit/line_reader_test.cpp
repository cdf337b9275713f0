#include "dump/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex {
namespace {

struct Normalized {
  std::string text;
  bool overflow;
};

Normalized Normalize(const std::string& raw) {
  LineBuffer line{};
  raw.copy(line.data(), kLineCapacity);
  WindowCheck check;
  const std::size_t n = NormalizeLine(line, raw.size(), ConversionTable{}, check);
  EXPECT_EQ(line[n], '\0');
  return {std::string(line.data(), n), check.Overflow()};
}

std::vector<std::uint32_t> Read(const std::string& line, LineValues values = {}) {
  ReadValues(line, values);
  return {values.values.begin(), values.values.begin() + values.count};
}

TEST(NormalizeLine, RewritesIntoAddressAndTwoDigitGroups) {
  const struct {
    std::string raw;
    std::string normalized;
  } cases[] = {
      {"0000: 01 02\n", "0000: 01 02 "},
      {"0000 0102030405\n", "0000 01 02 03 04 05 "},
      {"0000 abc\n", "0000 AB C"},
      {"0000:0102 0304\n", "0000:0102 03 04 "},  // the address token is never regrouped
      {"1000 01=02\n", "1000 01 02 "},
      {"0010 1FF\n", "0010 1F F"},
      {"0010:1FF\n", "0010:1FF"},
      {"\t 0020 \t::== 01\n", "0020 01 "},
      {"0020\n", "0020"},
      {"\n", ""},
      {" \t  \t\n", ""},
      {"", ""},
      {"0000 01", "0000 01 "},      // last line without a line end
      {"0000 01\r\n", "0000 01 "},  // Windows line ends convert the same
      {"0000 1\r\n", "0000 1"},
      {"0000 01\x01" "02 03\n", "0000 01 "},  // any control character ends the line
      {std::string("0000 0\0 1\n", 10), "0000 0 "},
      {"abcdef: xyz\xC3\xA9\n", "ABCDEF: XY Z\xC3 \xA9"},  // only ASCII letters change case
  };
  for (const auto& c : cases) {
    const Normalized n = Normalize(c.raw);
    EXPECT_EQ(n.text, c.normalized) << c.raw;
    EXPECT_FALSE(n.overflow) << c.raw;
  }
}

TEST(NormalizeLine, FlagsDataBeyondTheReadingWindows) {
  const std::string blanks(300, ' ');
  const struct {
    std::string raw;
    bool overflow;
  } cases[] = {
      {"0000 01" + blanks + "\n", false},
      {"0000 01" + blanks + ":=\t\n", false},
      {"0000 01" + blanks + "02\n", true},
      {"0000 01" + std::string(300, '\t') + "02\n", true},  // a tab does not end the line
      {"0000 01\r" + blanks + "02\n", false},               // a CR does
      {"0000 01" + std::string(300, '\0') + "02", false},
      // Fits the raw window but not the normalized one: 125 run-together
      // groups come out 380 characters long.
      {"0000 " + [] { std::string s; for (int i = 0; i < 125; ++i) s += "01"; return s; }() + "\n", true},
      // 250 digits regrouped: the last group lands at 379 as well.
      {"0000 " + std::string(250, '1'), true},
      {"0 " + [] { std::string s; for (int i = 0; i < 127; ++i) s += "1 "; return s; }() + "\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Normalize(c.raw).overflow, c.overflow) << c.raw.size();
  }
}

TEST(NormalizeLine, OutputStaysWithinItsBound) {
  // The worst case: a window of one long token after the address.
  const Normalized n = Normalize("0 " + std::string(400, 'A'));
  EXPECT_EQ(n.text.size(), kMaxNormalizedLength);
}

TEST(WindowCheck, GivesTheSameAnswerForALineInPieces) {
  const std::string line = "0000 01" + std::string(600, ' ') + "02\n";
  WindowCheck whole;
  whole.Feed(line);
  WindowCheck pieces;
  for (std::size_t i = 0; i < line.size(); i += 7) pieces.Feed(std::string_view(line).substr(i, 7));
  EXPECT_TRUE(whole.Overflow());
  EXPECT_TRUE(pieces.Overflow());

  WindowCheck ended;
  ended.Feed("0000 01\n");
  EXPECT_TRUE(ended.Ended());
  EXPECT_FALSE(ended.Overflow());
}

TEST(ParseHex, ReadsCaseInsensitivelyAndSkipsBlanksAndHighBytes) {
  const struct {
    std::string token;
    std::uint32_t value;
  } cases[] = {
      {"0", 0},          {"1a", 0x1A},         {"1A", 0x1A},         {"12G4", kNotHex},
      {"123456789", 0x23456789},              {"FFFFFFFF", kNotHex}, {"", 0},
      {"1 2", 0x12},     {"\x80\xFF", 0},      {"1\x01" "2", 0x12},  {"0x10", kNotHex},
      {":", kNotHex},    {"-1", kNotHex},      {"deadBEEF", 0xDEADBEEF},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.token), c.value) << c.token;
  for (char c : std::string("0123456789ABCDEFabcdef")) EXPECT_TRUE(IsHexDigit(c)) << c;
  for (char c : std::string("GgZz :=-\x80")) EXPECT_FALSE(IsHexDigit(c)) << c;
}

TEST(ReadValues, SplitsAddressAndNumbers) {
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(Read("0100 01 02 03 06 "), (V{0x100, 1, 2, 3, 6}));
  EXPECT_EQ(Read("0000:12 34"), (V{0, 0x12, 0x34}));
  EXPECT_EQ(Read("0000=12"), (V{0, 0x12}));
  EXPECT_EQ(Read("0000:AB:CD"), (V{0, kNotHex}));  // ':' splits only after the address
  EXPECT_EQ(Read(":=0100\t01"), (V{0x100, 1}));
  EXPECT_EQ(Read("XYZ 01"), (V{kNotHex, 1}));
  EXPECT_EQ(Read(""), V{});
}

TEST(ReadValues, LeavesSlotsOfEarlierLinesAndStopsAtItsLimits) {
  LineValues values;
  ReadValues("0100 01 02 03", values);
  ReadValues("   ", values);
  EXPECT_EQ(values.count, 0);
  EXPECT_EQ(values.values[3], 3u);

  std::string ones = "0";
  for (int i = 0; i < 129; ++i) ones += " 1";
  ReadValues(ones, values);
  EXPECT_EQ(values.count, 128);

  // Only the first 255 characters are read: the 84th pair is cut to '0'.
  std::string pairs = "0000";
  for (int i = 0; i < 100; ++i) pairs += " 11";
  ReadValues(pairs, values);
  EXPECT_EQ(values.count, 85);
  EXPECT_EQ(values.values[83], 0x11u);
  EXPECT_EQ(values.values[84], 0x1u);
}

TEST(ChecksumMatches, ComparesTheLowByteOfTheSumWithTheLastNumber) {
  const struct {
    std::string line;
    bool matches;
  } cases[] = {
      {"0100 01 02 03 06", true},  {"0100 01 02 03 07", false},
      {"0100 FF 01 00", true},     {"0100 01 02 103", false},  // the whole last number counts
      {"0100 00", true},           {"0100 01", false},
      {"0100", false},             // no checksum at all
      {"FFFF 80 80 00", true},     {"0100 ZZ FF", true},  // a bad token counts as FFFFFFFF
  };
  for (const auto& c : cases) {
    LineValues values;
    values.values.fill(0);  // so that a stale slot could not make it pass
    ReadValues(c.line, values);
    EXPECT_EQ(ChecksumMatches(values), c.matches) << c.line;
  }
}

}  // namespace
}  // namespace tarvex
