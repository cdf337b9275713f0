// One Motorola S-record under construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "srec/record_text.h"

namespace tarvex {

// The record that ends a file of data records whose widest type was
// widest (1 to 3; 0: none): S9, S8 or S7 for addresses of 2, 3 or 4 bytes,
// wider where start needs it. start: where a loader may begin to run.
std::string TerminationRecord(std::int32_t widest, std::uint32_t start);

// One data record: its address, then its bytes, the text kept whole after
// every step. If its buffer cannot be obtained the record is inert.
class RecordBuilder {
 public:
  RecordBuilder();

  // Starts an empty record at this address; the type follows from it.
  void SetAddress(std::uint32_t address);
  // Adds the bytes at the record's end; those past kMaxRecordData are left out.
  void AppendBytes(const std::uint8_t* bytes, std::size_t n);

  bool IsValid() const { return text_ != nullptr; }
  std::string_view Text() const;
  std::int32_t Type() const { return type_; }

 private:
  using Text_ = std::array<char, kMaxRecordText>;

  std::size_t Width() const { return DataRecordWidth(type_); }

  std::unique_ptr<Text_> text_;
  std::int32_t type_ = 1;
  std::size_t length_ = 0;
  // The bytes of the address and the data, summed as they are written.
  std::uint32_t sum_ = 0;
};

}  // namespace tarvex
