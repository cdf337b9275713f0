// Where a dump's bytes come from: read a block at a time, however long
// the dump, from a source of bytes: the program's is an open file
// (DescriptorSource), tests and fuzzers bring their own. What the bytes
// mean is the line reader's business.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarvex {

// Bytes, in order, as far as they go.
class ByteSource {
 public:
  // Reads at most size bytes into into; returns how many were read, 0 at
  // the end. A failure's errno value goes into error, after the bytes read
  // before it.
  virtual std::size_t Read(char* into, std::size_t size, int& error) = 0;

 protected:
  ~ByteSource() = default;
};

// Bytes held in memory, handed out as asked.
class BytesSource final : public ByteSource {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(char* into, std::size_t size, int&) override {
    const std::size_t n = size < bytes_.size() ? size : bytes_.size();
    bytes_.copy(into, n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

class BlockReader {
 public:
  // The input is read in blocks of this size.
  static constexpr std::size_t kBlockSize = 1 << 16;
  // TopUp keeps at most this much of a block before the next one.
  static constexpr std::size_t kCarried = 1024;

  explicit BlockReader(ByteSource& source) : source_(source) {}

  // What is left of the block read last; the line reader may change it in
  // place (substitutions).
  char* Unread() { return buffer_.data() + begin_; }
  std::size_t Left() const { return end_ - begin_; }
  void Take(std::size_t bytes) { begin_ += bytes; }
  // Reads the next block, once this one is used up; false at the end of
  // the dump or on a read error, after which error() holds its errno value.
  bool Refill();
  // With no more than kCarried bytes left, reads the next block right
  // after them, so that a line the block's end cut off is there whole. A
  // read error, or the dump's end, is met by the next Refill, once what
  // was read before it is used up.
  void TopUp();
  int error() const { return error_; }

 private:
  // Reads the next block at kCarried on; returns its size. One read of
  // the source, or (whole) reads until the block is full or the source
  // ends. A read error's errno value goes into failed_, for Refill to
  // report once what was read before it is used up.
  std::size_t Read(bool whole);

  ByteSource& source_;
  // A block, read whole at kCarried on, so that reads keep the block
  // size, after what TopUp kept of the one before.
  std::array<char, kCarried + kBlockSize> buffer_;
  std::size_t begin_ = kCarried;
  std::size_t end_ = kCarried;
  int error_ = 0;
  bool drained_ = false;  // TopUp read nothing: no use trying again
  int failed_ = 0;        // the errno value of a read that failed
};

}  // namespace tarvex
