// Two readings a user can ask for on top of the usual one: leaving out a
// column that repeats a line's bytes as text (xxd, hexdump -C, od -t x1z,
// U-Boot md), and reading numbers of 4 to 16 digits as little-endian words
// (xxd -e, od -x, hexdump, U-Boot md.w/md.l/md.q on a little-endian board).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Whether a line's numbers (its text up to a text column, or its content)
// are little-endian words or bytes in the same layout, which nothing in
// the line itself tells apart: at least two numbers after the address,
// each of hex digits, an even number of them, all but the last with one
// count from 4 to 16, the last with no more. The address ends at a blank
// or tab, the numbers at blanks, tabs, ':' and '=', as -w reads them.
bool IsLineOfWords(std::string_view numbers);

// The same, the quick way, for most lines the fast path takes: whether
// the first number after the address of the line at p, which a line feed
// ends, already rules out a line of words.
inline bool FirstNumberRulesOutWords(const char* p) {
  while (IsBlank(*p)) ++p;
  while (!IsBlank(*p) && !EndsLine(*p)) ++p;
  while (IsSeparator(*p)) ++p;
  const char* start = p;
  while (IsHexChar(*p) && p - start <= 16) ++p;
  const auto digits = static_cast<std::size_t>(p - start);
  return digits < 4 || digits > 16 || digits % 2 != 0 || !(IsSeparator(*p) || EndsLine(*p));
}

// Reads a whole line as the converter does: returns the data bytes its
// record would hold (into data, up to 128), or kNoRecord when the line
// makes no record from a hexadecimal address.
inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
using PrefixReader = std::size_t (*)(std::string_view line, bool checksumMode, std::uint8_t* data);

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
TextColumn FindTextColumn(std::string_view line, std::string_view words, bool checksumMode, PrefixReader read);

// Whether a line has a text column when its numbers are read as written,
// and when they are read as little-endian words: what check mode hints at.
struct ColumnHints {
  bool asWritten = false;
  bool asWords = false;
};

// Which readings of a line (LineContentLength characters) may have a text
// column, from its first two data bytes and where its columns could start:
// a reading found not to certainly has none; one that may must still be
// looked for with FindTextColumn. same: the readings are one, as no data
// token has 4 to 16 hex digits, an even number. clean: after its address
// the line holds only hex digits and separators, and can then show only a
// few byte values: on most such lines the first byte rules a column out.
struct ColumnChances {
  bool asWritten = true;
  bool asWords = true;
  bool same = false;
};
ColumnChances FindColumnChances(std::string_view line, bool clean);

// Where a byte's two hex digits are in a line; a digit alone is both.
struct ByteDigits {
  std::size_t high = 0;
  std::size_t low = 0;
};
inline std::uint8_t ByteAt(std::string_view line, ByteDigits at) {
  const std::uint8_t low = HexDigitValueOf(line[at.low]);
  if (at.high == at.low) return low;
  return static_cast<std::uint8_t>(HexDigitValueOf(line[at.high]) << 4 | low);
}

// Whether a column may show this byte on a line that holds only hex
// digits and separators past its address: a column shows 0x20 to 0x7E as
// themselves, any other byte as '.'.
inline constexpr auto kMayShow = [] {
  std::array<bool, 256> may{};
  for (std::size_t b = 0x20; b <= 0x7E; ++b) may[b] = IsHexChar(static_cast<char>(b)) || IsSeparator(static_cast<char>(b));
  return may;
}();

// Where the digits of a line's first two data bytes are, read as written
// and read as words: the same in every line laid out alike (of one shape).
// second: the line has a second byte, and any column it may have shows it.
struct LeadingBytes {
  std::array<ByteDigits, 2> asWritten;
  std::array<ByteDigits, 2> asWords;
  bool second = false;
};
// For a line of hex digits and separators past its address; false if it
// has no data token near its start.
bool FindLeadingBytes(std::string_view line, LeadingBytes& leading);
// Whether those bytes rule out a text column, read either way, on a line
// of hex digits and separators: such a line shows few byte values.
bool LeadingBytesRuleOutColumn(std::string_view line, const LeadingBytes& leading);

// What any text column of a line of hex digits and separators past its
// address must show, whichever way it is read: the bytes of the tokens
// before the first that has room for a column after it (a token's pairs
// are only turned within it), or, if that is the first token, its own
// bytes, a zero among them perhaps left out (outside checksum mode). Such
// a line shows few byte values, so on most lines one byte rules a column
// out. The same for every line laid out alike (of one shape).
struct ColumnGuard {
  std::array<ByteDigits, 4> bytes{};  // where some of those bytes are
  std::size_t count = 0;
  bool zeroMayHide = false;  // a zero byte among them may not be shown
  bool never = false;        // no token has room for a column after it
};
// For a line of content no longer than 128 characters; false if it is
// not such a line, or it guards nothing (checksum mode, first token).
bool FindColumnGuard(std::string_view line, bool checksumMode, ColumnGuard& guard);
inline bool GuardRulesOutColumn(std::string_view line, const ColumnGuard& guard) {
  for (std::size_t k = 0; k < guard.count; ++k) {
    const std::uint8_t b = ByteAt(line, guard.bytes[k]);
    if (!kMayShow[b] && !(guard.zeroMayHide && b == 0)) return true;
  }
  return guard.never;
}
// The same for a line whose layout is not known, from its first data byte
// as its record has it, outside checksum mode: a byte of its first token.
inline bool FirstByteRulesOutColumn(std::uint8_t first) { return !kMayShow[first] && first != 0; }

// Whether a line of hex digits and separators past its address has room
// at its end for a column of as many bytes as its record holds: a blank
// or tab among as many characters and three more (marks, and the blank
// before).
bool HasRoomForColumn(std::string_view line, std::size_t bytes);

// What the column hints of many lines add up to, and whether a line of
// words (IsLineOfWords) was among them.
struct ColumnsSeen {
  bool any = false;            // a column, read one way or the other
  bool onlyAsWords = false;    // a column only when read as words
  bool onlyAsWritten = false;  // a column only when read as written
  bool words = false;          // a line of words
  void Add(ColumnHints line) {
    any = any || line.asWritten || line.asWords;
    onlyAsWords = onlyAsWords || (line.asWords && !line.asWritten);
    onlyAsWritten = onlyAsWritten || (line.asWritten && !line.asWords);
  }
  void Add(const ColumnsSeen& lines) {
    any = any || lines.any;
    onlyAsWords = onlyAsWords || lines.onlyAsWords;
    onlyAsWritten = onlyAsWritten || lines.onlyAsWritten;
    words = words || lines.words;
  }
};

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
  if (content > from && p[content - 1] == '\r') --content;
  while (content > from && IsBlank(p[content - 1])) --content;
  return content;
}

// Whether rest shows the bytes that hex holds as digit pairs (a record's
// data, as the line before the column made it) as a column would, every
// one of them.
bool RestShowsBytes(std::string_view rest, std::string_view hex);

// Whether the column in rest, after its blanks, is hex digits and
// separators alone, and so may be data (TextColumn::couldBeData): check
// mode leaves such a line to FindTextColumn.
bool ColumnMayBeData(std::string_view rest);

// The word tokens of a line's numbers (its address and hex tokens, up to
// a text column), as the bytes each gives: where its first byte is among
// the line's bytes, and how many. The same for every line laid out alike.
struct WordSpans {
  std::array<std::uint16_t, 64> first{};
  std::array<std::uint8_t, 64> bytes{};
  std::size_t count = 0;
  std::size_t total = 0;       // bytes of all the numbers
  std::size_t lastDigits = 0;  // of the last number
  bool complete = true;        // false: more word tokens than there is room for
};
WordSpans FindWordSpans(std::string_view numbers);

// For a line whose numbers (spans) are an address and hex tokens, and
// whose rest after them is a column that shows all of their bytes (hex, as
// digit pairs) read one way: whether the other reading (word tokens
// turned, or turned back) has its column there too, has none anywhere, or
// must be looked for with FindTextColumn. Known where no other token can
// end what the column shows: then the other reading's column is there or
// nowhere.
enum class OtherReading { kNone, kSame, kUnknown };
inline constexpr std::size_t kMaxColumnBytes = 128;
OtherReading FindOtherReading(std::string_view rest, const WordSpans& spans, std::string_view hex,
                              bool checksumMode);

}  // namespace tarvex
