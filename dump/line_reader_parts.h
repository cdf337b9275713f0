// What the parts of the line reader share: the general reading of a line
// (line_reader.cpp), the fast lines (fast_lines.cpp) and check mode's notes
// of them (check_notes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/kernels/kernel.h"
#include "srec/record_text.h"

namespace tarvex::detail {

// Whether a clean line's numbers may show a digit lost: one ends with a
// lone digit, and they hold two digit pairs besides. In checksum mode the
// checksum is one of them, not in the record.
inline bool MayHaveLostDigit(const CleanRecord& made, bool checksumMode) {
  const std::size_t bytes = RecordDataText(made.record).size() / 2 + (checksumMode ? 1 : 0);
  const std::size_t alone = 3 * bytes - made.numbersText;
  return alone != 0 && bytes - alone >= 2;
}

}  // namespace tarvex::detail
