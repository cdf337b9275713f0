#include "dump/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvex {

BlockReader::BlockReader(std::string_view memory, int failWith, std::size_t chunk)
    : memory_(memory), failWith_(failWith), chunk_(std::max<std::size_t>(chunk, 1)) {}

bool BlockReader::Refill() {
  begin_ = end_ = 0;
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
  return n != 0;
}

}  // namespace tarvex
