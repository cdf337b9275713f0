// The reading of a dump line done the plain way: the whole line at once,
// character by character, with no fast paths. It is the judge of
// LineReader in tests and fuzzers, and reads the numbers where their notes
// are wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dump/conversion_table.h"
#include "dump/line_reader.h"

namespace tarvex {

struct ReferenceLine {
  std::string text;  // normalized
  bool tooLong = false;
  bool blank = false;
  LineValues values;
  TokenNotes notes;
  LineFate fate = LineFate::kSkipped;
  std::vector<std::uint8_t> data;  // for a record
};

// raw is one physical line, with its line end if it has one.
ReferenceLine ReadLineReference(std::string_view raw, const ConversionTable& table, bool checksumMode);

std::uint32_t ParseHexReference(std::string_view token);

// Reads the numbers of a normalized line and what they held. High bytes
// before quietBefore in line are not noted (a byte order mark).
void ReadValuesReference(std::string_view line, LineValues& values, TokenNotes& notes,
                         std::size_t quietBefore = 0);

}  // namespace tarvex
