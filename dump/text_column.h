// Two readings a user can ask for on top of the usual one: leaving out a
// column that repeats a line's bytes as text (xxd, hexdump -C, od -t x1z,
// U-Boot md), and reading numbers of 4 to 16 digits as little-endian words
// (xxd -e, od -x, hexdump, U-Boot md.w/md.l/md.q on a little-endian board).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvex {

// What a line holds for these readings: up to its first control character
// other than tab, without its trailing blanks and tabs.
std::size_t LineContentLength(const char* line, std::size_t length);

// Reverses the digit pairs of every data token of 4 to 16 hex digits, an
// even number of them, in the first length characters of line: "b782"
// becomes "82b7". The address token, and tokens of another length or with
// other characters, stay as they are. Stops at a control character other
// than tab.
void ReadWords(char* line, std::size_t length);

// Reads a whole line as the converter does: returns the data bytes its
// record would hold (into data, up to 128), or kNoRecord when the line
// makes no record from a hexadecimal address.
inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
using PrefixReader = std::size_t (*)(std::string_view line, bool checksumMode, std::uint8_t* data);

struct TextColumn {
  std::size_t end = 0;      // the length of the line without its column; 0: none found
  std::size_t kept = 0;     // the data bytes the column shows
  std::size_t dropped = 0;  // zero bytes past them that the column does not show
};

// Finds the text column of line (LineContentLength characters), where the
// line before the column is read as words, the same line with ReadWords
// applied or line itself. The column is the rest of the line after the
// first data token that, with all before it, reads as bytes the rest shows
// as text (0x20 to 0x7E as themselves, any other byte as '.'), bare,
// between '|' and '|' or between '>' and '<', after at least one blank or
// tab. Outside checksum mode, zero bytes at the end of the last token may
// be missing from the column (od pads a file's last word with them).
TextColumn FindTextColumn(std::string_view line, std::string_view words, bool checksumMode, PrefixReader read);

}  // namespace tarvex
