// What the parts of the line reader share: the general reading of a line
// (line_reader.cpp), the fast lines (fast_lines.cpp) and check mode's notes
// of them (check_notes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvex::detail {

// The data of a record's text, as hex digit pairs: S, type, count,
// address of 2 to 4 bytes, data, checksum. Inline: the fast lines ask it
// of every line with a column.
inline std::string_view RecordDataText(std::string_view record) {
  const std::size_t start = 4 + 2 * (static_cast<std::size_t>(record[1] - '0') + 1);
  return record.substr(start, record.size() - start - 2);
}

// A line, read on its own as the converter reads it: the data bytes of its
// record, or kNoRecord.
std::size_t ReadPrefix(std::string_view line, bool checksumMode, std::uint8_t* data);

}  // namespace tarvex::detail
