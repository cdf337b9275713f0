// A line where a boot monitor reports the CRC-32 of a range of its memory,
// as U-Boot's and barebox's crc32 commands print it:
// "crc32 for 40200000 ... 4020007f ==> adf4252e".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex {

struct Crc32Line {
  std::uint32_t first = 0;  // the range, both ends included
  std::uint32_t last = 0;
  std::uint32_t value = 0;  // the CRC-32 the device computed
};

// Reads line (after the substitutions, up to its first control character
// other than tab) as "[blanks] crc32 for [/word ]START ... END ==> VALUE[
// rest]": crc32 in any case, START and END with an optional 0x and 1 to 16
// hex digits of which the last 8 count, END not below START, VALUE with an
// optional 0x and exactly 8 hex digits. Anything after VALUE is ignored:
// crc32 -v adds what it expected there.
std::optional<Crc32Line> ReadCrc32Line(std::string_view line);

// Whether line starts as a crc32 line does, after at most one prompt word
// (a first word ending in '>' or '#': "=>", "U-Boot>"): its first words
// "crc32 for", each in either case. Such a line that ReadCrc32Line does not
// read was damaged on its way, and its check with it.
bool StartsAsCrc32Line(std::string_view line);

}  // namespace tarvex
