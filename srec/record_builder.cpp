#include "srec/record_builder.h"

#include <cstring>
#include <new>

namespace tarvex {
namespace {

constexpr std::size_t kAddressWidth[] = {2, 2, 3, 4};

constexpr char kHexDigits[] = "0123456789ABCDEF";

void PutHex(char* at, std::uint8_t value) {
  at[0] = kHexDigits[value >> 4];
  at[1] = kHexDigits[value & 0x0F];
}

std::uint32_t AddressSum(std::uint32_t address, std::size_t width) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < width; ++i) sum += (address >> (8 * i)) & 0xFF;
  return sum;
}

}  // namespace

RecordBuilder::RecordBuilder() {
  try {
    buffers_ = std::make_unique<Buffers>();
  } catch (const std::bad_alloc&) {
    return;  // stays inert; the caller checks IsValid()
  }
  count_ = static_cast<std::int32_t>(AddressWidth()) + 1;
  Rebuild();
}

RecordBuilder::~RecordBuilder() = default;

std::size_t RecordBuilder::AddressWidth() const {
  return kAddressWidth[type_];
}

std::string_view RecordBuilder::Text() const {
  if (!buffers_) return {};
  return {buffers_->text.data(), HeaderLength() + 2 * static_cast<std::size_t>(length_) + 2};
}

void RecordBuilder::SetAddress(std::uint32_t address) {
  if (!buffers_) return;
  // The smallest type whose address field holds the last byte the record
  // could ever hold (address + 255), computed without wrap-around.
  const std::uint64_t end = std::uint64_t{address} + 256;
  type_ = end <= 0x10000 ? 1 : end <= 0x1000000 ? 2 : 3;
  address_ = address;
  SetLength(0);
}

void RecordBuilder::SetLength(std::int32_t n) {
  if (!buffers_ || n < 0 || n > 255) return;
  length_ = n;
  count_ = static_cast<std::int32_t>(AddressWidth()) + n + 1;
  Rebuild();
}

void RecordBuilder::SetByte(std::int32_t pos, std::uint8_t value) {
  if (!buffers_ || pos < 0 || pos > 255) return;
  auto& data = buffers_->data;
  const auto at = static_cast<std::size_t>(pos);
  char* digits = buffers_->text.data() + HeaderLength() + 2 * at;
  if (pos == length_ && pos < 255) {
    // Growing by one byte: the common case, done in constant time.
    data[at] = value;
    ++length_;
    ++count_;
    dataSum_ += value;
    PutHex(digits, value);
    FinishText();
    return;
  }
  if (pos > length_) SetLength(pos + 1);
  const std::uint8_t old = data[at];
  data[at] = value;
  if (pos < length_) {
    dataSum_ = dataSum_ - old + value;
    PutHex(digits, value);
    FinishText();
  }
}

void RecordBuilder::AppendByte(std::uint8_t value) {
  if (length_ < 256) SetByte(length_, value);
}

char* RecordBuilder::CopyText(char* dst) const {
  if (!buffers_) return nullptr;
  const std::string_view text = Text();
  std::memcpy(dst, text.data(), text.size() + 1);
  return dst;
}

void RecordBuilder::Rebuild() {
  char* text = buffers_->text.data();
  text[0] = 'S';
  text[1] = static_cast<char>('0' + type_);
  const std::size_t width = AddressWidth();
  for (std::size_t i = 0; i < width; ++i) {
    PutHex(text + 4 + 2 * i, static_cast<std::uint8_t>(address_ >> (8 * (width - 1 - i))));
  }
  dataSum_ = 0;
  char* digits = text + HeaderLength();
  for (std::size_t i = 0; i < static_cast<std::size_t>(length_); ++i) {
    const std::uint8_t byte = buffers_->data[i];
    dataSum_ += byte;
    PutHex(digits + 2 * i, byte);
  }
  FinishText();
}

void RecordBuilder::FinishText() {
  char* text = buffers_->text.data();
  const auto countByte = static_cast<std::uint8_t>(count_);
  PutHex(text + 2, countByte);
  const std::uint32_t sum = countByte + AddressSum(address_, AddressWidth()) + dataSum_;
  checksum_ = static_cast<std::uint8_t>(~sum);
  char* end = text + HeaderLength() + 2 * static_cast<std::size_t>(length_);
  PutHex(end, checksum_);
  end[2] = '\0';
}

}  // namespace tarvex
