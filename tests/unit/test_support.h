// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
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

}  // namespace tarvex
