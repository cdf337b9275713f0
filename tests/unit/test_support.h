// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <random>
#include <string>

#include "dump/conversion_table.h"

namespace tarvex {

// Sets the locale for one test and puts "C" back afterwards.
class LocaleTest : public testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  // Loads a table from text in the given locale, which stays in force.
  static ConversionTable LoadTable(const std::string& text, const char* locale = "C") {
    EXPECT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    ConversionTable table;
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file) return table;
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    table.Read(file);
    std::fclose(file);
    return table;
  }
};

// Lines of the shapes dumps have, and near misses, for the fast path.
inline std::string ShapedLine(std::mt19937& random) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* digits = pick(3) == 0 ? "0123456789abcdef" : "0123456789ABCDEF";
  const auto hex = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += digits[pick(16)];
    return s;
  };
  std::string line;
  if (pick(8) == 0) line += pick(2) ? " " : "	";
  line += hex(1 + pick(9));
  const char* afterAddress[] = {" ", ": ", "= ", "	", ":", "", "::", " :"};
  line += afterAddress[pick(8)];
  const int shape = pick(4);
  const int groups = pick(4) == 0 ? 80 + pick(60) : pick(40);
  const char* seps[] = {" ", " ", " ", "	", ":", "=", "  ", " :"};
  for (int g = 0; g < groups; ++g) {
    if (shape == 0) line += hex(2) + seps[pick(8)];   // 'HH HH'
    if (shape == 1) line += hex(2);                     // 'HHHH'
    if (shape == 2) line += hex(1) + seps[pick(8)];   // 'H H'
    if (shape == 3) line += hex(1 + pick(5)) + seps[pick(8)];
  }
  const char* junk[] = {"", "", "", "", "Z", "\x01", "\xA0", "*", "\r"};
  const auto at = static_cast<std::size_t>(pick(static_cast<int>(line.size()) + 1));
  line.insert(at, junk[pick(9)]);
  const char* ends[] = {"\n", "\n", "\r\n", " \n", ""};
  return line + ends[pick(5)];
}

// A run of lines laid out as one ShapedLine, with other digits in either
// case, now and then one with a character changed: what dumps repeat.
inline std::string ShapedRun(std::mt19937& random) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string layout = ShapedLine(random);
  if (layout.empty() || layout.back() != '\n') layout += '\n';
  std::string run;
  for (int n = 1 + pick(40); n > 0; --n) {
    std::string line = layout;
    for (char& c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c))) c = "0123456789abcdefABCDEF"[pick(22)];
    }
    if (pick(10) == 0) line[static_cast<std::size_t>(pick(static_cast<int>(line.size())))] = " :=g\r\t0F"[pick(8)];
    run += line;
  }
  return run;
}

}  // namespace tarvex
