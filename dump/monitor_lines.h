// Lines of a boot monitor's console that say what a dump should hold: the
// CRC-32 of a range of its memory, as U-Boot's and barebox's crc32 commands
// print it ("crc32 for 40200000 ... 4020007f ==> adf4252e"), and the md
// command that asked for a dump ("=> md.b 40200000 30").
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

// An md command: the range of memory whose dump follows it.
struct MdCommand {
  std::uint32_t first = 0;
  std::uint64_t bytes = 0;  // 0: it asks for nothing
  char unit = 'l';          // b, w, l or q; plain md is l, as U-Boot takes it
  bool plain = false;       // typed as md
};

// Reads line (as ReadCrc32Line does) as, after at most one prompt word (a
// first word ending in '>' or '#'), exactly the words md.b, md.w, md.l,
// md.q or md (lower case, as U-Boot takes them), START and COUNT: hex
// numbers with an optional 0x or 0X, of 1 to 16 digits of which the last 8
// count. COUNT units of 1, 2, 4 or 8 bytes from START, a range that would
// pass $ffffffff ending there.
std::optional<MdCommand> ReadMdCommand(std::string_view line);

}  // namespace tarvex
