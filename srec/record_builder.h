// One Motorola S-record under construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tarvex {

// The longest text a record can have: S3, 255 data bytes, checksum.
inline constexpr std::size_t kMaxRecordText = 4 + 2 * 4 + 2 * 255 + 2;
inline constexpr std::size_t kRecordTextBuffer = 527;
static_assert(kMaxRecordText < kRecordTextBuffer, "record text must fit its buffer");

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
  void AppendByte(std::uint8_t value);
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

  std::size_t AddressWidth() const;
  std::size_t HeaderLength() const { return 4 + 2 * AddressWidth(); }
  // Recomputes the checksum and the text from the fields.
  void Rebuild();
  // Refreshes the count, the checksum and their text after the data sum changed.
  void FinishText();

  std::unique_ptr<Buffers> buffers_;
  std::int32_t type_ = 0;
  std::int32_t count_ = 0;
  std::uint32_t address_ = 0;
  std::uint8_t checksum_ = 0;
  std::int32_t length_ = 0;
  std::uint32_t dataSum_ = 0;  // sum of data[0..length)
};

}  // namespace tarvex
