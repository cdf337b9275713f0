// One Motorola S-record under construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tarvex {

// The longest text a record can have: S3, 255 data bytes, checksum.
inline constexpr std::size_t kMaxRecordText = 4 + 2 * 4 + 2 * 255 + 2;
inline constexpr std::size_t kRecordTextBuffer = 527;
static_assert(kMaxRecordText < kRecordTextBuffer, "record text must fit its buffer");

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

// A record's count: the bytes after it, those of the address (width of
// them), the data and the checksum.
inline std::uint8_t RecordCount(std::size_t width, std::size_t bytes) {
  return static_cast<std::uint8_t>(width + bytes + 1);
}
// Its checksum: the ones' complement of the low byte of the sum of the
// count, address and data bytes.
inline std::uint8_t RecordChecksum(std::uint32_t sum) { return static_cast<std::uint8_t>(~sum); }

// The record type for a start address: the smallest whose address field
// holds the last byte a record could ever hold (address + 255), computed
// without wrap-around. S1 up to 0xFF00, S2 up to 0xFFFF00, S3 above.
inline std::int32_t RecordTypeFor(std::uint32_t address) {
  const std::uint64_t end = std::uint64_t{address} + 256;
  return end <= 0x10000 ? 1 : end <= 0x1000000 ? 2 : 3;
}

// The record that ends a file of data records whose widest type was
// widest (1 to 3; 0: none): S9, S8 or S7 for addresses of 2, 3 or 4 bytes,
// wider where start needs it. start: where a loader may begin to run.
std::string TerminationRecord(std::int32_t widest, std::uint32_t start);

// Holds the type, load address and data bytes of one record and keeps its
// count, checksum and text in agreement with them after every operation.
// Appending a byte costs constant time, so a whole record costs time linear
// in its length. If its buffers cannot be obtained the record is inert.
class RecordBuilder {
 public:
  RecordBuilder();
  virtual ~RecordBuilder();
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  // Starts an empty record at this address; the type follows from it.
  void SetAddress(std::uint32_t address);
  // n from 0 to 255; other values are ignored. Data content is kept.
  void SetLength(std::int32_t n);
  // pos from 0 to 255; other positions are ignored. Grows the record to pos+1.
  void SetByte(std::int32_t pos, std::uint8_t value);
  // The same as AppendByte for each byte in turn, in one go.
  void AppendBytes(const std::uint8_t* bytes, std::size_t n);
  void AppendByte(std::uint8_t value) {
    if (buffers_ && length_ < 255) {
      Grow(value);
    } else {
      SetByte(length_, value);
    }
  }
  // Copies the text with its terminator into dst (kRecordTextBuffer chars)
  // and returns dst; an inert record returns nullptr and leaves dst alone.
  char* CopyText(char* dst) const;

  bool IsValid() const { return buffers_ != nullptr; }
  std::string_view Text() const;
  std::int32_t Type() const { return type_; }
  std::int32_t Count() const { return count_; }
  std::uint32_t Address() const { return address_; }
  std::int32_t Length() const { return length_; }
  std::uint8_t Checksum() const { return checksum_; }

 private:
  struct Buffers {
    std::array<std::uint8_t, 256> data{};
    std::array<char, kRecordTextBuffer> text{};
  };

  static constexpr std::size_t kAddressWidth[] = {2, 2, 3, 4};
  std::size_t AddressWidth() const { return kAddressWidth[type_]; }
  std::size_t HeaderLength() const { return 4 + 2 * AddressWidth(); }
  // Recomputes the checksum and the text from the fields.
  void Rebuild();
  // Adds one byte at the end, in constant time; length must be below 255.
  void Grow(std::uint8_t value) {
    const auto at = static_cast<std::size_t>(length_);
    buffers_->data[at] = value;
    detail::PutHexPair(buffers_->text.data() + HeaderLength() + 2 * at, value);
    ++length_;
    ++count_;
    dataSum_ += value;
    FinishText();
  }
  // Refreshes the count, the checksum and their text after the data sum changed.
  void FinishText() {
    char* text = buffers_->text.data();
    const auto countByte = static_cast<std::uint8_t>(count_);
    detail::PutHexPair(text + 2, countByte);
    checksum_ = RecordChecksum(countByte + addressSum_ + dataSum_);
    char* end = text + HeaderLength() + 2 * static_cast<std::size_t>(length_);
    detail::PutHexPair(end, checksum_);
    end[2] = '\0';
  }

  std::unique_ptr<Buffers> buffers_;
  std::int32_t type_ = 0;
  std::int32_t count_ = 0;
  std::uint32_t address_ = 0;
  std::uint8_t checksum_ = 0;
  std::int32_t length_ = 0;
  // Partial checksums, so that a change costs constant time.
  std::uint32_t addressSum_ = 0;  // bytes of the address field
  std::uint32_t dataSum_ = 0;     // data[0..length)
};

}  // namespace tarvex
