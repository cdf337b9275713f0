/*
 * Builds an S-record in place in one fixed buffer: the address starts it, data digits go in behind
 * those already there, and the count and checksum are written anew after each change. A running
 * sum of the address and data bytes spares reading the text back. Without the buffer, changes do
 * nothing and the text is empty.
 */
#include "srec/record_builder.h"

#include <algorithm>
#include <new>

namespace tarvex {

RecordBuilder::RecordBuilder() {
  try {
    text_ = std::make_unique<Text_>();
  } catch (const std::bad_alloc&) {
    return;  // stays inert; the caller checks IsValid()
  }
  SetAddress(0);
}

std::string_view RecordBuilder::Text() const {
  if (!text_) return {};
  return {text_->data(), RecordTextLength(Width(), length_)};
}

void RecordBuilder::SetAddress(std::uint32_t address) {
  if (!text_) return;
  type_ = RecordTypeFor(address);
  length_ = 0;
  sum_ = PutRecordAddress(text_->data(), Width(), address);
  PutRecordHead(text_->data(), type_, RecordCount(Width(), 0));
  PutRecordChecksum(text_->data(), Width(), 0, sum_);
}

void RecordBuilder::AppendBytes(const std::uint8_t* bytes, std::size_t n) {
  if (!text_) return;
  n = std::min(n, kMaxRecordData - length_);
  char* digits = text_->data() + DataText(Width()) + 2 * length_;
  // The sum in a local: the text is written through char pointers, which
  // the compiler must assume could change the fields.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    detail::PutHexPair(digits + 2 * i, bytes[i]);
    sum += bytes[i];
  }
  length_ += n;
  sum_ += sum;
  PutRecordHead(text_->data(), type_, RecordCount(Width(), length_));
  PutRecordChecksum(text_->data(), Width(), length_, sum_);
}

std::string TerminationRecord(std::int32_t widest, std::uint32_t start) {
  // The wider of the two types decides: widest 1 with start 0x12345 gives type 2, so a 3-byte
  // address and the text S80401234592.
  const std::size_t width = DataRecordWidth(std::max(widest, RecordTypeHolding(start)));
  std::string text(RecordTextLength(width, 0), '\0');
  FrameRecord<true>(text.data(), width, start, 0, 0);
  return text;
}

}  // namespace tarvex
