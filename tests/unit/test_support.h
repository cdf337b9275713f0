// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dump/kernels/kernel.h"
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

// The processor kernels this processor runs, by name: tests that take one
// run once for each. shaped: only those that read lines of a learnt shape.
inline std::vector<std::string> KernelNames(bool shaped = false) {
  std::vector<std::string> names;
  std::string_view list = detail::KernelsRun();
  while (!list.empty()) {
    const std::size_t comma = list.find(", ");
    const std::string name(list.substr(0, comma));
    if (!shaped || detail::FindKernel(name)->shaped) names.push_back(name);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 2);
  }
  return names;
}

inline std::string KernelName(const testing::TestParamInfo<std::string>& param) { return param.param; }

// The fast path runs on the named kernel while this lives.
class UsingKernel {
 public:
  explicit UsingKernel(const std::string& name) : previous_(detail::BestKernel()) {
    detail::UseKernel(*detail::FindKernel(name));
  }
  ~UsingKernel() { detail::UseKernel(previous_); }
  UsingKernel(const UsingKernel&) = delete;
  UsingKernel& operator=(const UsingKernel&) = delete;

 private:
  const detail::Kernel& previous_;
};

// The physical lines of a dump, each with its line end.
inline std::vector<std::string_view> PhysicalLines(std::string_view dump) {
  std::vector<std::string_view> lines;
  while (!dump.empty()) {
    const std::size_t end = std::min(dump.find('\n'), dump.size() - 1) + 1;
    lines.push_back(dump.substr(0, end));
    dump.remove_prefix(end);
  }
  return lines;
}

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
  // Every class of byte a kernel tells apart: hex digits, blanks, ':' and
  // '=' above; here others, control characters, DEL and bytes from 0x80 up.
  const char* junk[] = {"", "", "", "", "Z", "\x01", "\xA0", "*", "\r", ".", "\x7F", "\x80", "\xFF", "\x1B", "g", "/"};
  const auto at = static_cast<std::size_t>(pick(static_cast<int>(line.size()) + 1));
  line.insert(at, junk[pick(16)]);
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
