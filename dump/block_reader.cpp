/*
 * Feeds a dump to its reader in blocks that land at kCarried in one buffer. Refill starts afresh
 * there, while TopUp first moves the unread tail to just before it, so that both parts join. Both
 * get their bytes from Read.
 */
#include "dump/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvex {

// A chunk of 0 becomes 1, or Read's loop would never advance.
BlockReader::BlockReader(std::string_view memory, int failWith, std::size_t chunk)
    : memory_(memory), failWith_(failWith), chunk_(std::max<std::size_t>(chunk, 1)) {}

bool BlockReader::Refill() {
  begin_ = end_ = kCarried;
  const std::size_t n = failed_ != 0 ? 0 : Read(false);
  if (n == 0) error_ = stream_ ? failed_ : failWith_;
  end_ += n;
  drained_ = n == 0;
  return n != 0;
}

void BlockReader::TopUp() {
  const std::size_t left = Left();
  if (drained_ || left > kCarried) return;
  // Ten bytes left move to 1014-1023; the two places may overlap, hence memmove.
  std::memmove(buffer_.data() + kCarried - left, buffer_.data() + begin_, left);
  begin_ = kCarried - left;
  end_ = kCarried + Read(true);
  drained_ = end_ == kCarried || failed_ != 0;
}

std::size_t BlockReader::Read(bool whole) {
  char* const block = buffer_.data() + kCarried;
  if (stream_) {
    // Cleared so that a stale value is not taken for this read's error.
    errno = 0;
    const std::size_t n = std::fread(block, 1, kBlockSize, stream_);
    if (n < kBlockSize && std::ferror(stream_)) failed_ = errno != 0 ? errno : EIO;
    return n;
  }
  std::size_t n = 0;
  do {
    const std::size_t part = std::min({memory_.size(), chunk_, kBlockSize - n});
    std::memcpy(block + n, memory_.data(), part);
    memory_.remove_prefix(part);
    n += part;
  } while (whole && n < kBlockSize && !memory_.empty());
  return n;
}

}  // namespace tarvex
