/*
 * Edits one record in place so that its text can be read after any change. A changed or added byte
 * adjusts the running data sum and writes its own two digits, and FinishText then renews the head
 * and checksum. A new address or length goes through Rebuild instead, which writes the address and
 * data digits again and sums both from scratch. Without buffers, each operation returns early.
 */
#include "srec/record_builder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarvex {

RecordBuilder::RecordBuilder() {
  try {
    buffers_ = std::make_unique<Buffers>();
  } catch (const std::bad_alloc&) {
    return;  // stays inert; the caller checks IsValid()
  }
  // Type 0 has a 2-byte address, so the count starts at 3 and the text at S0030000FC.
  count_ = RecordCount(AddressWidth(), 0);
  Rebuild();
}

RecordBuilder::~RecordBuilder() = default;

std::string_view RecordBuilder::Text() const {
  if (!buffers_) return {};
  return {buffers_->text.data(), HeaderLength() + 2 * static_cast<std::size_t>(length_) + 2};
}

void RecordBuilder::SetAddress(std::uint32_t address) {
  if (!buffers_) return;
  // Type and address must be set before SetLength, whose Rebuild takes the address width from the
  // one and the digits from the other.
  type_ = RecordTypeFor(address);
  address_ = address;
  SetLength(0);
}

void RecordBuilder::SetLength(std::int32_t n) {
  if (!buffers_ || n < 0 || n > 255) return;
  // Growing takes in what the buffer holds past the old end: zeros at first, or bytes left by an
  // earlier, longer record.
  length_ = n;
  count_ = RecordCount(AddressWidth(), static_cast<std::size_t>(n));
  Rebuild();
}

void RecordBuilder::SetByte(std::int32_t pos, std::uint8_t value) {
  if (!buffers_ || pos < 0 || pos > 255) return;
  auto& data = buffers_->data;
  const auto at = static_cast<std::size_t>(pos);
  if (pos == length_ && pos < 255) {
    Grow(value);  // the common case
    return;
  }
  if (pos > length_) SetLength(pos + 1);
  const std::uint8_t old = data[at];
  data[at] = value;
  // The length stops at 255, so position 255 is stored but never enters the text or the sum.
  if (pos < length_) {
    dataSum_ = dataSum_ - old + value;
    detail::PutHexPair(buffers_->text.data() + HeaderLength() + 2 * at, value);
    FinishText();
  }
}

void RecordBuilder::AppendBytes(const std::uint8_t* bytes, std::size_t n) {
  if (!buffers_) return;
  // Bytes past the 255th could never become part of the record.
  const auto at = static_cast<std::size_t>(length_);
  // A record of 250 bytes given 10 more takes the first 5.
  n = std::min(n, std::size_t{255} - at);
  std::uint8_t* data = buffers_->data.data() + at;
  char* digits = buffers_->text.data() + HeaderLength() + 2 * at;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    data[i] = bytes[i];
    detail::PutHexPair(digits + 2 * i, bytes[i]);
    sum += bytes[i];
  }
  length_ += static_cast<std::int32_t>(n);
  count_ += static_cast<std::int32_t>(n);
  dataSum_ += sum;
  FinishText();
}

char* RecordBuilder::CopyText(char* dst) const {
  if (!buffers_) return nullptr;
  const std::string_view text = Text();
  std::memcpy(dst, text.data(), text.size() + 1);
  return dst;
}

void RecordBuilder::Rebuild() {
  char* text = buffers_->text.data();
  addressSum_ = PutRecordAddress(text, AddressWidth(), address_);
  // The sum in a local: the text is written through char pointers, which
  // the compiler must assume could change the fields.
  std::uint32_t sum = 0;
  char* digits = text + HeaderLength();
  const auto length = static_cast<std::size_t>(length_);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = buffers_->data[i];
    sum += byte;
    detail::PutHexPair(digits + 2 * i, byte);
  }
  dataSum_ = sum;
  FinishText();
}

std::string TerminationRecord(std::int32_t widest, std::uint32_t start) {
  // Widest 1 with start 0x12345 gives type 2, so 3 address bytes and the text S80401234592.
  std::int32_t type = std::max(widest, 1);
  if (start > 0xFFFF) type = std::max(type, 2);
  if (start > 0xFFFFFF) type = 3;
  const std::size_t width = DataRecordWidth(type);
  std::string text(RecordTextLength(width, 0), '\0');
  FrameRecord<true>(text.data(), width, start, 0, 0);
  return text;
}

}  // namespace tarvex
