// What the parts of the line reader share: the general reading of a line
// (line_reader.cpp) and of its numbers (line_values.cpp), the fast lines
// (fast_lines.cpp) and check mode's notes of them (check_notes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/line_reader.h"
#include "dump/reading_rules.h"

namespace tarvex::detail {

// The data of a line's record: the numbers after the address, less the
// checksum, each giving its low eight bits. Returns how many. Inline: the
// general path asks it of every line.
inline std::size_t RecordData(const LineValues& values, bool checksumMode, std::uint8_t* data) {
  const std::size_t bytes = DataNumbers(static_cast<std::size_t>(values.count) - 1, checksumMode);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(values.values[i + 1]);
  return bytes;
}

// A line, read on its own as the converter reads it: the data bytes of its
// record, or kNoRecord.
std::size_t ReadPrefix(std::string_view line, bool checksumMode, std::uint8_t* data);

}  // namespace tarvex::detail
