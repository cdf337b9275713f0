// The plain kernel: one character at a time, on any processor.
#include "dump/kernels/common.h"

#include <zlib.h>

namespace tarvex::detail {

std::size_t ReadCleanLinePlain(const char* p, std::size_t available, bool checksumMode, CleanRecord& made, char* text,
                               std::size_t /*likely*/) {
  const std::size_t n = std::min(available, kWindowSize + 2);  // the window, CR and LF
  Data data;
  while (data.i < n && IsBlank(p[data.i])) ++data.i;
  std::size_t digits = 0;
  std::uint32_t address = 0;
  for (std::uint8_t v; data.i < n && (v = ClassOf(p[data.i])) < 16; ++data.i, ++digits) address = address << 4 | v;
  if (!EndAddress(p, n, digits, address, data)) return 0;

  const std::size_t width = DataRecordWidth(RecordTypeFor(address));
  data.out = text + DataText(width);
  Group group = Group::kTaken;
  while (group == Group::kTaken) {
    SkipSeparators(p, n, data);
    group = TakeGroup(p, n, data);
  }
  if (group == Group::kNotClean) return 0;
  return Finish(p, n, address, width, checksumMode, data, made, text);
}

void ClassifyPlain(const char* p, std::uint8_t* classes, char* text) {
  for (std::size_t k = 0; k < 16; ++k) {
    const std::uint8_t c = ClassOf(p[k]);
    classes[k] = c == kEnd ? kOther : c;  // a line's end is no digit nor separator
    text[k] = c < 16 ? UpperDigit(p[k]) : p[k];
  }
}

std::uint32_t Crc32Plain(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  // zlib takes lengths of an unsigned int.
  constexpr std::size_t kLongestPiece = std::size_t{1} << 30;
  uLong value = crc;
  while (n > 0) {
    const std::size_t piece = std::min(n, kLongestPiece);
    value = crc32(value, data, static_cast<uInt>(piece));
    data += piece;
    n -= piece;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace tarvex::detail
