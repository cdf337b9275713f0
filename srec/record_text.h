// The text of a Motorola S-record, laid out in this one place: 'S', the
// type digit, the count, the address of 2 to 4 bytes, the data and the
// checksum, each byte as two upper-case hex digits. Every maker of records
// writes through these: the record builder, the termination record, and
// the fast path's records of clean lines and of lines of a learnt shape,
// which inline them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarvex {

namespace detail {
// The two upper-case hex digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> MakeHexPairs() {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {digits[v >> 4], digits[v & 0x0F]};
  return pairs;
}
inline constexpr auto kHexPairs = MakeHexPairs();

// Writes value as two upper-case hex digits at at.
inline void PutHexPair(char* at, std::uint8_t value) { std::memcpy(at, kHexPairs[value].data(), 2); }
}  // namespace detail

// Each record is a line of its own: its text, then this (CR LF on
// Windows, where the output is a text stream).
inline constexpr char kRecordEnd = '\n';

// Where the parts of a record's text start, for an address of width bytes.
inline constexpr std::size_t kAddressText = 4;  // after 'S', the type and the count
constexpr std::size_t DataText(std::size_t width) { return kAddressText + 2 * width; }
// The whole text's length, with bytes data bytes.
constexpr std::size_t RecordTextLength(std::size_t width, std::size_t bytes) { return DataText(width) + 2 * bytes + 2; }

// The address bytes of a data record's type: S1 2, S2 3, S3 4; and the
// type for a width.
constexpr std::size_t DataRecordWidth(std::int32_t type) { return static_cast<std::size_t>(type) + 1; }
constexpr std::int32_t DataRecordType(std::size_t width) { return static_cast<std::int32_t>(width) - 1; }
// The record that ends a file of S1, S2 or S3 records: S9, S8 or S7, with
// an address as wide; and the other way round.
constexpr std::int32_t EndRecordType(std::int32_t type) { return 10 - type; }

// A record's count: the bytes after it, those of the address (width of
// them), the data and the checksum.
inline std::uint8_t RecordCount(std::size_t width, std::size_t bytes) {
  return static_cast<std::uint8_t>(width + bytes + 1);
}
// Its checksum: the ones' complement of the low byte of the sum of the
// count, address and data bytes.
inline std::uint8_t RecordChecksum(std::uint32_t sum) { return static_cast<std::uint8_t>(~sum); }

// The data bytes a record holds at most: its count is one byte.
inline constexpr std::size_t kMaxRecordData = 255;
// The longest text a record can have: S3, kMaxRecordData bytes, checksum.
inline constexpr std::size_t kMaxRecordText = RecordTextLength(4, kMaxRecordData);

// An existing file is taken for records, and so may be replaced by them,
// where its first line reads as one: 'S', a digit, then at least two hex
// digits in either case up to its line feed or the file's end, one CR
// allowed right before that end, and at most kLongestFirstRecordLine bytes
// before it. start: the file's first kLongestFirstRecordLine + 1 bytes, or
// all of it where it is shorter.
inline constexpr std::size_t kLongestFirstRecordLine = 520;
constexpr bool StartsWithRecord(std::string_view start) {
  std::string_view line = start.substr(0, start.find('\n'));
  if (line.size() > kLongestFirstRecordLine) return false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9') return false;
  for (const char c : line.substr(2)) {
    const char lower = static_cast<char>(c | 0x20);
    if (!((c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
  }
  return true;
}

// The smallest data record type whose address field holds address: S1 up
// to 0xFFFF, S2 up to 0xFFFFFF, S3 above. The end record's width too.
constexpr std::int32_t RecordTypeHolding(std::uint64_t address) {
  return address <= 0xFFFF ? 1 : address <= 0xFFFFFF ? 2 : 3;
}
// The record type for a start address: the one that holds the last byte a
// record could ever hold (address + 255), computed without wrap-around.
// S1 up to 0xFF00, S2 up to 0xFFFF00, S3 above.
constexpr std::int32_t RecordTypeFor(std::uint32_t address) {
  return RecordTypeHolding(std::uint64_t{address} + kMaxRecordData);
}

// Writes 'S', the type digit and the count: the first kAddressText
// characters.
inline void PutRecordHead(char* text, std::int32_t type, std::uint8_t count) {
  text[0] = 'S';
  text[1] = static_cast<char>('0' + type);
  detail::PutHexPair(text + 2, count);
}

// Writes the address's kWidth bytes at their place, most significant
// first; returns their sum. One form for each width, so that each shift is
// a constant.
template <std::size_t kWidth>
inline std::uint32_t PutRecordAddress(char* text, std::uint32_t address) {
  std::uint32_t sum = 0;
  for (std::size_t b = 0; b < kWidth; ++b) {
    const auto byte = static_cast<std::uint8_t>(address >> (8 * (kWidth - 1 - b)));
    detail::PutHexPair(text + kAddressText + 2 * b, byte);
    sum += byte;
  }
  return sum;
}
inline std::uint32_t PutRecordAddress(char* text, std::size_t width, std::uint32_t address) {
  return width == 2 ? PutRecordAddress<2>(text, address)
         : width == 3 ? PutRecordAddress<3>(text, address)
                      : PutRecordAddress<4>(text, address);
}

// Writes the checksum after bytes data bytes; sum: of the address and data
// bytes, the count left out. Returns the text's length.
inline std::size_t PutRecordChecksum(char* text, std::size_t width, std::size_t bytes, std::uint32_t sum) {
  const std::size_t length = RecordTextLength(width, bytes);
  detail::PutHexPair(text + length - 2, RecordChecksum(sum + RecordCount(width, bytes)));
  return length;
}

// Writes a record of the type, with an address of kWidth bytes, around its
// data text, which is at DataText(kWidth) already; dataSum: the data
// bytes' sum. Returns the text's length.
template <std::size_t kWidth>
inline std::size_t FrameRecord(char* text, std::int32_t type, std::uint32_t address, std::size_t bytes,
                               std::uint32_t dataSum) {
  PutRecordHead(text, type, RecordCount(kWidth, bytes));
  return PutRecordChecksum(text, kWidth, bytes, dataSum + PutRecordAddress<kWidth>(text, address));
}
// The same for a width known only at run time: a data record, whose type
// follows from it, or the end record of a file of such records.
template <bool kEnd = false>
inline std::size_t FrameRecord(char* text, std::size_t width, std::uint32_t address, std::size_t bytes,
                               std::uint32_t dataSum) {
  const auto type = [](std::size_t w) { return kEnd ? EndRecordType(DataRecordType(w)) : DataRecordType(w); };
  if (width == 2) return FrameRecord<2>(text, type(2), address, bytes, dataSum);
  if (width == 3) return FrameRecord<3>(text, type(3), address, bytes, dataSum);
  return FrameRecord<4>(text, type(4), address, bytes, dataSum);
}

// The data of a data record's text, as hex digit pairs.
inline std::string_view RecordDataText(std::string_view record) {
  const std::size_t start = DataText(DataRecordWidth(record[1] - '0'));
  return record.substr(start, record.size() - start - 2);
}

namespace detail {
// A digit a record writes ('0'-'9', 'A'-'F') is its low nibble, and 9
// more for a letter, which alone has bit 6 set.
constexpr std::uint8_t WrittenDigitValue(char c) {
  return static_cast<std::uint8_t>((c & 0x0F) + ((c >> 6) & 1) * 9);
}
constexpr bool WrittenDigitsReadBack() {
  for (std::size_t v = 0; v < kHexPairs.size(); ++v) {
    if (static_cast<std::size_t>(WrittenDigitValue(kHexPairs[v][0]) << 4 | WrittenDigitValue(kHexPairs[v][1])) != v) {
      return false;
    }
  }
  return true;
}
static_assert(WrittenDigitsReadBack(), "the digits read back must be the bytes written");
}  // namespace detail

// The byte of the hex digit pair at text, as records write it.
inline std::uint8_t WrittenPairValue(const char* text) {
  return static_cast<std::uint8_t>(detail::WrittenDigitValue(text[0]) << 4 | detail::WrittenDigitValue(text[1]));
}

// The n bytes of the hex digit pairs at text, as records write them; eight
// at a time where the processor has SSE2, since check mode reads back
// every record it writes. The one at a time loop is the plain reading.
inline void ReadWrittenPairs(const char* text, std::size_t n, std::uint8_t* bytes) {
  std::size_t i = 0;
#ifdef __SSE2__
  // A digit's value is its low nibble, 9 more for a letter: above '9'.
  const auto values = [](const char* at) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(digits, _mm_set1_epi8('9')), _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x0F)), letters);
  };
  // Each 16-bit lane: its first digit's value times 16 plus its second's.
  const auto pairs = [](__m128i v) {
    return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(v, 4), _mm_srli_epi16(v, 8)), _mm_set1_epi16(0x00FF));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i first = pairs(values(text + 2 * i));
    const __m128i second = pairs(values(text + 2 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(first, second));
  }
  if (i + 8 <= n) {
    const __m128i first = pairs(values(text + 2 * i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(first, first));
    i += 8;
  }
#endif
  for (; i < n; ++i) bytes[i] = WrittenPairValue(text + 2 * i);
}

}  // namespace tarvex
