// What the parts of the line reader share: the general reading of a line
// (line_reader.cpp), the fast lines (fast_lines.cpp) and check mode's notes
// of them (check_notes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvex::detail {

// A line, read on its own as the converter reads it: the data bytes of its
// record, or kNoRecord.
std::size_t ReadPrefix(std::string_view line, bool checksumMode, std::uint8_t* data);

}  // namespace tarvex::detail
