// Feeds arbitrary bytes through the line pipeline as the converter does and
// checks that every record it would write is a well-formed S-record that
// carries exactly the line's numbers.
//
// Input: first byte, bit 0 = checksum mode; the rest is one dump line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/converter.h"
#include "dump/conversion_table.h"
#include "dump/line_reader.h"
#include "srec/record_builder.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the record text on its own terms and against the line's numbers.
void CheckRecord(std::string_view text, const tarvex::LineValues& values, bool checksumMode) {
  Check(text.size() >= 4 && text[0] == 'S' && text[1] >= '1' && text[1] <= '3', "record type S1-S3");
  Check(text.size() % 2 == 0, "whole bytes");
  std::uint8_t bytes[300];
  const std::size_t n = (text.size() - 2) / 2;
  Check(n <= sizeof bytes, "record length");
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int high = HexValue(text[2 + 2 * i]);
    const int low = HexValue(text[3 + 2 * i]);
    Check(high >= 0 && low >= 0, "upper-case hex digits");
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    sum += bytes[i];
  }
  Check(bytes[0] == n - 1, "count field counts the bytes after it");
  Check((sum & 0xFF) == 0xFF, "checksum verifies");
  const std::size_t width = static_cast<std::size_t>(text[1] - '0') + 1;
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < width; ++i) address = address << 8 | bytes[1 + i];
  Check(address == values.values[0], "address is the line's");
  const std::size_t data = static_cast<std::size_t>(checksumMode ? values.count - 2 : values.count - 1);
  Check(n == 1 + width + data + 1, "one byte for each data number");
  for (std::size_t i = 0; i < data; ++i) {
    Check(bytes[1 + width + i] == (values.values[1 + i] & 0xFF), "data bytes are the line's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool checksumMode = data[0] & 1;
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Split as the driver does: a head in the line buffer, the rest judged
  // only for data past the window.
  static const tarvex::ConversionTable table;
  tarvex::LineBuffer line{};
  const std::size_t head = std::min(raw.size(), tarvex::kLineCapacity);
  std::memcpy(line.data(), raw.data(), head);
  tarvex::WindowCheck tail = tarvex::WindowCheck::PastWindow();
  tail.Feed(raw.substr(head));

  tarvex::WindowCheck check;
  const std::size_t length = tarvex::NormalizeLine(line, head, table, check);
  check.Join(tail);
  Check(length <= tarvex::kMaxNormalizedLength, "normalized line fits its bound");
  Check(line[length] == '\0', "normalized line is terminated");
  const std::string_view normalized(line.data(), length);
  for (const char c : normalized) Check(static_cast<unsigned char>(c) >= 0x20, "no control characters");

  static tarvex::RecordBuilder record;
  tarvex::LineValues values;
  const auto result = tarvex::ConvertLine(normalized, check.Overflow(), checksumMode, values, record);
  Check(values.count >= 0 && values.count <= static_cast<int>(tarvex::kMaxValues), "count in range");
  if (result == tarvex::LineResult::kRecord) CheckRecord(record.Text(), values, checksumMode);
  return 0;
}
