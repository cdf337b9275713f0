// Two readings a user can ask for on top of the usual one: leaving out a
// column that repeats a line's bytes as text (xxd, hexdump -C, od -t x1z,
// U-Boot md), and reading numbers of 4 to 16 digits as little-endian words
// (xxd -e, od -x, hexdump, U-Boot md.w/md.l/md.q on a little-endian board).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/line_shape.h"
#include "dump/line_values.h"
#include "dump/reading_rules.h"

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

struct TextColumn {
  std::size_t end = 0;      // the length of the line without its column; 0: none found
  std::size_t kept = 0;     // the data bytes the column shows
  std::size_t dropped = 0;  // zero bytes past them that the column does not show
  // A bare column that reads as more data of the same kind: set off as the
  // last token before it is from the one before that, and made of hex
  // tokens as long as that token ('0020: 30 61 0a'). -a still leaves it
  // out; for the hints it is no column.
  bool couldBeData = false;
  // A column that tells something: there, and no data in disguise.
  bool Tells() const { return end != 0 && !couldBeData; }
};

// Finds the text column of line (LineContentLength characters), where the
// line before the column is read as words, the same line with ReadWords
// applied or line itself. The column is the rest of the line after the
// first data token that, with all before it, reads as bytes the rest shows
// as text (0x20 to 0x7E as themselves, any other byte as '.'), bare,
// between '|' and '|' or between '>' and '<', after at least one blank or
// tab. Outside checksum mode, zero bytes at the end of the last token may
// be missing from the column (od pads a file's last word with them).
TextColumn FindTextColumn(std::string_view line, std::string_view words, bool checksumMode);

// The same, the quick way, for a line at p (available bytes) whose part
// before the column is clean: an address of 1 to 8 hex digits at its
// start, a ':' or '=' may end it, then tokens of hex digits and
// separators, within a line ended by LF or CR LF. It finds where the
// column can be, not whether it is: the first token whose line so far may
// hold as many bytes as the rest shows. RestShowsBytes then tells.
struct QuickColumn {
  enum Verdict { kUndecided, kNone, kFound } verdict = kUndecided;
  std::size_t line = 0;   // bytes the line takes, line end included
  std::size_t end = 0;    // where the column may begin: the line is read up to here
  std::size_t bytes = 0;  // the data bytes up to there
  std::string_view rest;  // from there to the end of the line's content
  // The last token before, with a blank after it: where the rest after it
  // shows its first character, and the data bytes up to it; 0 if none. A
  // line laid out alike has its column there too, if that token's rest
  // is still too long for a column.
  std::size_t previousShown = 0;
  std::size_t previousBytes = 0;
  // Whether a data token up to end has 4 to 16 digits, an even number:
  // one that -w reads otherwise.
  bool wordTokens = false;
};
QuickColumn FindTextColumnQuickly(const char* p, std::size_t available);
// The longest line the quick way looks at: past the window nothing is
// clean anyway, but a column may lie beyond it.
inline constexpr std::size_t kQuickLine = 1024;

// Where the content of the line at p, whose LF is at lineEnd, ends: before
// a CR there and before trailing blanks and tabs, but not before from.
inline std::size_t ContentEnd(const char* p, std::size_t lineEnd, std::size_t from) {
  std::size_t content = lineEnd;
  if (content > from && p[content - 1] == kCarriageReturn) --content;
  while (content > from && IsBlank(p[content - 1])) --content;
  return content;
}

// Whether rest shows the bytes that hex holds as digit pairs (a record's
// data, as the line before the column made it) as a column would, every
// one of them.
bool RestShowsBytes(std::string_view rest, std::string_view hex);

// Learns the layout of the column at tail, from where it may begin
// through the LF, which shows the bytes that hex holds as digit pairs;
// false if it has none this can hold.
bool LearnColumnLayout(std::string_view tail, std::string_view hex, detail::ColumnLayout& layout);

}  // namespace tarvex
