// One Motorola S-record under construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "srec/record_text.h"

namespace tarvex {

// The longest text a record can have: S3, 255 data bytes, checksum.
inline constexpr std::size_t kMaxRecordText = RecordTextLength(4, 255);
inline constexpr std::size_t kRecordTextBuffer = 527;
static_assert(kMaxRecordText < kRecordTextBuffer, "record text must fit its buffer");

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

  std::size_t AddressWidth() const { return AddressWidthOf(type_); }
  std::size_t HeaderLength() const { return DataText(AddressWidth()); }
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
    const auto length = static_cast<std::size_t>(length_);
    PutRecordHead(text, type_, static_cast<std::uint8_t>(count_));
    text[PutRecordChecksum(text, AddressWidth(), length, addressSum_ + dataSum_)] = '\0';
    checksum_ = RecordChecksum(static_cast<std::uint32_t>(count_) + addressSum_ + dataSum_);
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
