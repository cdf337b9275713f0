#include "dump/conversion_table.h"

#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvex {
namespace {

class TableTest : public LocaleTest {
 protected:
  static std::string Apply(const ConversionTable& table, std::string line) {
    line.resize(table.Apply(line.data(), line.size()));
    return line;
  }
};

TEST_F(TableTest, AppliesEntriesInFileOrder) {
  const struct {
    std::string table;
    std::string line;
    std::string result;
  } cases[] = {
      {"0 oO\n", "1o2O 3o", "1020 30"},
      {"O ol\n0 O\n", "o l O", "0 0 0"},  // a later entry sees what an earlier one produced
      {"0 O\nO ol\n", "o l O", "O O 0"},
      {"  ,;\n", "0000,01;02", "0000 01 02"},  // a blank as replacement
      {"0 oO\r\n", "oO\r", "00\r"},             // CR ends the member list
      {"0 0o\n", "0o", "00"},                   // the replacement may be a member
      {"X\n", "X\n", "X\n"},                    // no members, no effect
      {"", "abc", "abc"},
      {"0 \xEF\xBC\x90\n", "\xEF\xBC\x90", "000"},  // byte by byte in a single-byte locale
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Apply(LoadTable(c.table), c.line), c.result) << c.table;
  }
}

TEST_F(TableTest, ReadsEveryLineAndPieceAsAnEntry) {
  EXPECT_EQ(Apply(LoadTable("0 o\n1 i\n2 z\n"), "oiz"), "012");
  EXPECT_EQ(Apply(LoadTable("0 o\n1 i\n2 z"), "oiz"), "012");  // the last line without its end
  EXPECT_TRUE(LoadTable("").Empty());

  // A line longer than 126 characters goes on as an entry of its own: its
  // 127th byte is the next entry's replacement.
  const ConversionTable table = LoadTable("A " + std::string(124, 'x') + "B yz\n");
  EXPECT_EQ(Apply(table, "xyzw"), "ABBw");
}

// Shift-JIS, the double-byte code page of Japanese Windows (932): its trail
// bytes include ASCII letters and digits.
TEST_F(TableTest, MatchesWholeCharactersInShiftJis) {
  const struct {
    std::string table;
    std::string line;
    std::string result;
  } cases[] = {
      // Full-width digits and letters: '０' is 82 4F, '１' 82 50, 'Ｂ' 82 61.
      {"0 \x82\x4F\n1 \x82\x50\nB \x82\x61\n", "0100 \x82\x4F\x82\x50 \x82\x61", "0100 01 B"},
      // A one-byte member never matches a trail byte: 'O' in '０', 'a' in 'Ｂ'.
      {"0 O\n1 a\n", "O\x82\x4F a\x82\x61", "0\x82\x4F 1\x82\x61"},
      // Half-width katakana are one byte each: 'ｱ' (B1) before '2'.
      {"1 \xB1\n", "\xB1" "2\xB1", "121"},
      // A full-width member does not match a katakana byte and what follows.
      {"X \x82\x4F\n", "\xB1\x82\x4F", "\xB1X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Apply(LoadTable(c.table, "ja_JP.SJIS"), c.line), c.result) << c.table;
  }
}

TEST_F(TableTest, NeverCutsAPieceInsideACharacter) {
  // 123 members leave room for one byte of the three of '０' in the first
  // piece: in UTF-8 the whole character starts the next piece, as its
  // replacement; in the C locale the piece is 126 bytes, and takes its
  // first byte as a member.
  const std::string zero = "\xEF\xBC\x90";
  const std::string text = "A " + std::string(123, 'x') + zero + "\n";
  EXPECT_EQ(Apply(LoadTable(text, "C.UTF-8"), "x\xEF" + zero), "A\xEF" + zero);
  EXPECT_EQ(Apply(LoadTable(text), "x\xEF"), "AA");
}

TEST_F(TableTest, SkipsAMultibyteReplacementWhole) {
  // 'é' (C3 A9) as replacement: its second byte and the blank are no members.
  const ConversionTable table = LoadTable("\xC3\xA9 x\xA9 \n", "C.UTF-8");
  EXPECT_EQ(Apply(table, "ab x"), "ab\xC3\xC3");
}

TEST_F(TableTest, ComposesNonAsciiReplacementsByCharacterEvenOnAsciiLines) {
  // 'x' becomes C3 and 'y' A9: together the two bytes are 'é', which the
  // third entry replaces. A composed byte map would leave 'é'.
  const ConversionTable table = LoadTable("\xC3\xA9 x\n\xA9 y\nZ \xC3\xA9\n", "C.UTF-8");
  EXPECT_EQ(Apply(table, "xy"), "Z");
}

TEST_F(TableTest, LeavesACharacterCutOffAtTheEndForLater) {
  const ConversionTable table = LoadTable("  \xE3\x80\x80\n", "C.UTF-8");
  std::string text = "1\xE3\x80\x80\xE3\x80";  // an ideographic space, then two of its three bytes
  std::size_t consumed = 0;
  EXPECT_EQ(table.ApplyComplete(text.data(), text.size(), consumed), 2u);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(text.substr(0, 2), "1 ");
}

TEST_F(TableTest, MissingFileLeavesTheTableEmpty) {
  ConversionTable table;
  table.Load("/nonexistent/cnvtbl.txt");
  EXPECT_TRUE(table.Empty());
  EXPECT_EQ(Apply(table, "0o"), "0o");
}

TEST_F(TableTest, MatchesWholeCharactersInAMultibyteLocale) {
  const std::string fullWidthDigits = "0 \xEF\xBC\x90\n1 \xEF\xBC\x91\n2 \xEF\xBC\x92\n3 \xEF\xBC\x93\n";
  const struct {
    std::string table;
    std::string line;
    std::string result;
  } cases[] = {
      // '０１ ２３' in full width: each character becomes one byte.
      {fullWidthDigits, "0100 \xEF\xBC\x90\xEF\xBC\x91 \xEF\xBC\x92\xEF\xBC\x93\n", "0100 01 23\n"},
      // A one-byte member never matches a byte inside a character...
      {"X \xBC\n", "\xEF\xBC\x90", "\xEF\xBC\x90"},
      // ...but does match a byte that starts no valid character, and the
      // bytes of an incomplete one are taken one by one.
      {"X \xBC\xFF\n", "a\xFF\xBC" "b\xEF\xBC", "aXXb\xEFX"},
      // Entries chain, whatever the length of what they match.
      {"O \xEF\xBC\x90\n0 O\n", "\xEF\xBC\x90O", "00"},
      // ASCII lines take the same route as in a single-byte locale.
      {"0 oO\n", "1o2O 3o", "1020 30"},
      // A multibyte member does not match a different character of the same lead.
      {"0 \xEF\xBC\x90\n", "\xEF\xBC\x91", "\xEF\xBC\x91"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Apply(LoadTable(c.table, "C.UTF-8"), c.line), c.result) << c.table;
  }
}

}  // namespace
}  // namespace tarvex
