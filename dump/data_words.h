// Whether a line without a hexadecimal address could still have held
// data, as a line whose address was damaged in transit does
// ("4O200010: 12 34 56 78"), where a prompt or a log line does not.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "dump/reading_rules.h"

namespace tarvex {

// Could have held data: at least kDataWords of the line's words after the
// first are hex numbers (2 to 16 hex digits, after an optional 0x or 0X)
// with one and the same count of digits. Words are split at blanks only,
// so that "12:00:00" is one, and every byte below 0x20 reads as a blank.
// Fed the physical line in pieces, as it stands in the dump.
class DataWords {
 public:
  static constexpr std::size_t kDataWords = 3;
  static constexpr std::size_t kFewestDigits = 2;
  static constexpr std::size_t kMostDigits = 16;

  void Feed(std::string_view piece) {
    for (const char c : piece) {
      if (found_) return;
      if (static_cast<unsigned char>(c) <= ' ') {
        EndWord();
        continue;
      }
      if (chars_ == 1 && first_ == '0' && (c == 'x' || c == 'X')) {
        digits_ = 0;  // the 0 was a prefix
      } else if (IsHexChar(c) && digits_ <= kMostDigits) {
        ++digits_;
      } else {
        number_ = false;
      }
      if (chars_++ == 0) first_ = c;
    }
  }
  // The verdict, once the whole line has been fed.
  bool Found() {
    EndWord();
    return found_;
  }

 private:
  void EndWord() {
    if (chars_ == 0) return;
    if (words_++ > 0 && number_ && digits_ >= kFewestDigits && digits_ <= kMostDigits) {
      found_ = ++counts_[digits_] >= kDataWords;
    }
    chars_ = 0;
    digits_ = 0;
    number_ = true;
  }

  std::array<std::size_t, kMostDigits + 1> counts_{};  // hex numbers by their count of digits
  std::size_t words_ = 0;
  std::size_t chars_ = 0;   // of the word read
  std::size_t digits_ = 0;  // its hex digits, after a prefix
  char first_ = 0;
  bool number_ = true;      // nothing but a prefix and hex digits so far
  bool found_ = false;
};

}  // namespace tarvex
