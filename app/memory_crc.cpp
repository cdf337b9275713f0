/*
 * Computes CRC-32s with the kernel BestKernel returns, joins them with zlib, and keeps an image of
 * chosen address ranges. The RangeImage constructor sorts the ranges and drops repeats; Write
 * copies a record's bytes into each held range it overlaps, and Crc answers by the caller's own
 * numbering. A CRC covers the writes made so far, so Crc belongs after the last Write.
 */
#include "app/memory_crc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <zlib.h>

#include "dump/kernels/kernel.h"

namespace tarvex {
namespace {

// zlib takes lengths of a long, 32 bits on Windows.
constexpr std::size_t kLongestPiece = std::size_t{1} << 30;

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  return detail::BestKernel().crc32(crc, data, n);
}

std::uint32_t Crc32Combine(std::uint32_t a, std::uint32_t b, std::uint64_t lengthOfB) {
  // Combining is linear in a: moving a past b's length in pieces, with
  // nothing to add until the last, gives the same.
  uLong value = a;
  // A length of 2.5 GiB takes two pieces of 1 GiB here and leaves 0.5 GiB to be combined with b.
  while (lengthOfB > kLongestPiece) {
    value = crc32_combine(value, 0, static_cast<z_off_t>(kLongestPiece));
    lengthOfB -= kLongestPiece;
  }
  return static_cast<std::uint32_t>(crc32_combine(value, b, static_cast<z_off_t>(lengthOfB)));
}

RangeImage::RangeImage(const std::vector<AddressRange>& ranges) {
  std::vector<AddressRange> unique = ranges;
  // Compares both ends, so that ranges with one start but different ends stay apart and the search
  // below finds exactly the range given.
  const auto before = [](const AddressRange& x, const AddressRange& y) {
    return x.first != y.first ? x.first < y.first : x.last < y.last;
  };
  const auto same = [](const AddressRange& x, const AddressRange& y) { return x.first == y.first && x.last == y.last; };
  std::sort(unique.begin(), unique.end(), before);
  unique.erase(std::unique(unique.begin(), unique.end(), same), unique.end());
  held_.reserve(unique.size());
  for (const AddressRange& range : unique) {
    // A range wider than this process can hold cannot be held.
    if (range.Size() > std::vector<std::uint8_t>().max_size()) throw std::bad_alloc();
    const auto size = static_cast<std::size_t>(range.Size());
    held_.push_back(Held{range, std::vector<std::uint8_t>(size), std::vector<bool>(size)});
    // Sorted by first address, the last ones need not ascend: $00-$FF then $10-$1F gives $FF
    // twice. The running maximum does, which lets WriteWithin stop early.
    reach_.push_back(reach_.empty() ? range.last : std::max(reach_.back(), range.last));
  }
  for (const AddressRange& range : ranges) {
    heldFor_.push_back(static_cast<std::size_t>(std::lower_bound(unique.begin(), unique.end(), range, before) -
                                                unique.begin()));
  }
}

void RangeImage::Write(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  // Counted in 64 bits, as address 0 has 2^32 bytes of room. Five bytes at $FFFFFFFE have room for
  // 2; the other 3 go to address 0.
  const std::uint64_t room = (std::uint64_t{1} << 32) - address;
  if (n > room) {
    WriteWithin(address, data, static_cast<std::size_t>(room));
    Write(0, data + room, n - static_cast<std::size_t>(room));
    return;
  }
  WriteWithin(address, data, n);
}

void RangeImage::WriteWithin(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  const auto last = static_cast<std::uint32_t>(address + (n - 1));
  // The ranges that start at or before the record's last byte, back to
  // where none reaches its first.
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(held_.begin(), held_.end(), last, [](std::uint32_t a, const Held& h) { return a < h.range.first; }) -
      held_.begin());
  while (i-- > 0 && reach_[i] >= address) {
    Held& held = held_[i];
    // This range ends too early, but a longer one that starts before it may still overlap, so the
    // walk goes on.
    if (held.range.last < address) continue;
    // A record at $100-$10F and a range from $108 to $1FF share $108-$10F: 8 bytes, from offset 8
    // of data to offset 0 of the range.
    const std::uint32_t from = std::max(address, held.range.first);
    const std::uint32_t to = std::min(last, held.range.last);
    const std::size_t at = from - held.range.first;
    const std::size_t count = std::size_t{to} - from + 1;
    std::memcpy(held.bytes.data() + at, data + (from - address), count);
    std::fill_n(held.written.begin() + static_cast<std::ptrdiff_t>(at), count, true);
  }
}

std::optional<std::uint32_t> RangeImage::Crc(std::size_t i) const {
  const Held& held = held_[heldFor_[i]];
  if (std::find(held.written.begin(), held.written.end(), false) != held.written.end()) return std::nullopt;
  return Crc32(0, held.bytes.data(), held.bytes.size());
}

}  // namespace tarvex
