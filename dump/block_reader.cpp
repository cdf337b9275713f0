#include "dump/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvex {

BlockReader::BlockReader(std::string_view memory, int failWith, std::size_t chunk)
    : memory_(memory), failWith_(failWith), chunk_(std::max<std::size_t>(chunk, 1)) {}

bool BlockReader::Refill() {
  begin_ = end_ = kCarried;
  if (failed_ != 0) {
    error_ = failed_;
    return false;
  }
  std::size_t n = 0;
  char* const block = buffer_.data() + kCarried;
  if (stream_) {
    errno = 0;
    n = std::fread(block, 1, kBlockSize, stream_);
    if (n == 0 && std::ferror(stream_)) error_ = errno != 0 ? errno : EIO;
  } else {
    n = std::min({memory_.size(), chunk_, kBlockSize});
    std::memcpy(block, memory_.data(), n);
    memory_.remove_prefix(n);
    if (n == 0) error_ = failWith_;
  }
  end_ += n;
  drained_ = n == 0;
  return n != 0;
}

void BlockReader::TopUp() {
  const std::size_t left = Left();
  if (drained_ || left > kCarried) return;
  std::memmove(buffer_.data() + kCarried - left, buffer_.data() + begin_, left);
  begin_ = kCarried - left;
  end_ = kCarried;
  char* const block = buffer_.data() + kCarried;
  std::size_t n = 0;
  if (stream_) {
    errno = 0;
    n = std::fread(block, 1, kBlockSize, stream_);
    if (n < kBlockSize && std::ferror(stream_)) failed_ = errno != 0 ? errno : EIO;
  } else {
    // As fread does, read after read until the block is full.
    while (n < kBlockSize && !memory_.empty()) {
      const std::size_t part = std::min({memory_.size(), chunk_, kBlockSize - n});
      std::memcpy(block + n, memory_.data(), part);
      memory_.remove_prefix(part);
      n += part;
    }
  }
  end_ += n;
  drained_ = n == 0 || failed_ != 0;
}

}  // namespace tarvex
