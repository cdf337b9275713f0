// The reading of a dump line done the plain way: the whole line at once,
// character by character, with no fast paths. It is the judge of
// LineReader in tests, fuzzers and benchmarks; no path of the program
// calls it. It reads by rules of its own, written from the README: of the
// program it takes only the types it answers in (and the table, which has
// a judge of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dump/conversion_table.h"
#include "dump/line_values.h"
#include "dump/reading_rules.h"

namespace tarvex {

struct ReferenceLine {
  std::string text;  // normalized
  std::size_t zerosLeftOut = 0;  // -a: zero bytes past the text column
  bool columnCouldBeData = false;  // -a: the column left out could be data
  bool columnAsWritten = false;  // a text column is there, read as written
  bool columnAsWords = false;    // and read as words
  bool tooLong = false;
  bool blank = false;
  bool cutShort = false;  // a byte above 0x20 after the first control character
  bool lineOfWords = false;  // outside checksum mode, without -w: words whose order nothing shows
  bool couldHoldData = false;  // three hex numbers of one length after the first word
  bool digitLost = false;      // hex numbers: two of one even count, one of an odd count
  LineValues values;
  TokenNotes notes;
  LineFate fate = LineFate::kSkipped;
  std::vector<std::uint8_t> data;  // for a record
};

struct ReferenceOptions {
  bool checksumMode = false;
  bool textColumn = false;  // -a
  bool words = false;       // -w
};

// raw is one physical line, with its line end if it has one.
ReferenceLine ReadLineReference(std::string_view raw, const ConversionTable& table, ReferenceOptions options);
inline ReferenceLine ReadLineReference(std::string_view raw, const ConversionTable& table, bool checksumMode) {
  return ReadLineReference(raw, table, ReferenceOptions{checksumMode, false, false});
}

std::uint32_t ParseHexReference(std::string_view token);

// What a line holds for -a and -w: up to its first control character other
// than tab, without its trailing blanks and tabs.
std::size_t LineContentLengthReference(std::string_view line);

// The line with the digit pairs of every data token of 4 to 16 hex digits,
// an even number of them, in reverse order (-w).
std::string ReadWordsReference(std::string line);

// The text column of a line's content, its part before the column read
// as words (the line with -w's reading) or as written.
struct ReferenceColumn {
  std::size_t end = 0;      // the line without its column; 0: none
  std::size_t kept = 0;     // the data bytes it shows
  std::size_t dropped = 0;  // zero bytes past them that it does not show
  bool couldBeData = false;  // bare, and reads as more data of the same kind
};
ReferenceColumn FindTextColumnReference(std::string_view line, std::string_view words, bool checksumMode);

// Whether rest, the line after a token, is blanks and tabs and then the
// bytes shown as a column: bare, between '|' and '|', or '>' and '<'.
bool ColumnShowsReference(std::string_view rest, const std::vector<std::uint8_t>& bytes);

// Reads the numbers of a normalized line and what they held. High bytes
// before quietBefore in line are not noted (a byte order mark).
void ReadValuesReference(std::string_view line, LineValues& values, TokenNotes& notes,
                         std::size_t quietBefore = 0);

// CRC-32 bit by bit, as zlib defines it (the reflected polynomial
// 0xEDB88320, complemented before and after): the judge of check mode's
// sums.
std::uint32_t Crc32Reference(const std::vector<std::uint8_t>& bytes);

}  // namespace tarvex
