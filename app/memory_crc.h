// CRC-32s of what records leave in memory, as a device computes them: the
// CRC-32 of zlib, which U-Boot's and barebox's crc32 commands compute too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvex {

// The CRC-32 of the bytes that crc was computed over, then data.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n);
// The CRC-32 of a's bytes then b's, from the two and b's length.
std::uint32_t Crc32Combine(std::uint32_t a, std::uint32_t b, std::uint64_t lengthOfB);

struct AddressRange {
  std::uint32_t first = 0;  // both ends included
  std::uint32_t last = 0;
  std::uint64_t Size() const { return std::uint64_t{last} - first + 1; }
};

// The bytes that records, loaded in file order as a loader does, leave in
// some ranges of memory: a later record's byte replaces an earlier one's.
// Holds each range's bytes, and which were written.
class RangeImage {
 public:
  explicit RangeImage(const std::vector<AddressRange>& ranges);
  // A record's bytes; those past $ffffffff count on from $0000.
  void Write(std::uint32_t address, const std::uint8_t* data, std::size_t n);
  // The CRC-32 of the i-th range given, or nothing if a byte of it was
  // not written.
  std::optional<std::uint32_t> Crc(std::size_t i) const;

 private:
  void WriteWithin(std::uint32_t address, const std::uint8_t* data, std::size_t n);

  struct Held {
    AddressRange range;
    std::vector<std::uint8_t> bytes;
    std::vector<bool> written;
  };
  std::vector<Held> held_;             // each range given once, however often given, by first address
  std::vector<std::uint32_t> reach_;   // the highest last address of held_[0] to held_[i]
  std::vector<std::size_t> heldFor_;   // the i-th range given is held_[heldFor_[i]]
};

}  // namespace tarvex
