#include "dump/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvex {

BlockReader::BlockReader(std::string_view memory, int failWith, std::size_t chunk)
    : memory_(memory), failWith_(failWith), chunk_(std::max<std::size_t>(chunk, 1)) {}

bool BlockReader::Refill() {
  begin_ = end_ = 0;
  if (failed_ != 0) {
    error_ = failed_;
    return false;
  }
  std::size_t n = 0;
  if (stream_) {
    errno = 0;
    n = std::fread(block_.data(), 1, block_.size(), stream_);
    if (n == 0 && std::ferror(stream_)) error_ = errno != 0 ? errno : EIO;
  } else {
    n = std::min({memory_.size(), chunk_, block_.size()});
    std::memcpy(block_.data(), memory_.data(), n);
    memory_.remove_prefix(n);
    if (n == 0) error_ = failWith_;
  }
  end_ = n;
  drained_ = n == 0;
  return n != 0;
}

void BlockReader::TopUp() {
  if (drained_) return;
  const std::size_t left = Left();
  std::memmove(block_.data(), block_.data() + begin_, left);
  begin_ = 0;
  end_ = left;
  const std::size_t room = block_.size() - left;
  std::size_t n = 0;
  if (stream_) {
    errno = 0;
    n = std::fread(block_.data() + left, 1, room, stream_);
    if (n < room && std::ferror(stream_)) failed_ = errno != 0 ? errno : EIO;
  } else {
    // As fread does, read after read until the room is full.
    while (n < room && !memory_.empty()) {
      const std::size_t part = std::min({memory_.size(), chunk_, room - n});
      std::memcpy(block_.data() + left + n, memory_.data(), part);
      memory_.remove_prefix(part);
      n += part;
    }
  }
  end_ += n;
  drained_ = n == 0 || failed_ != 0;
}

}  // namespace tarvex
