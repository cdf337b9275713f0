/*
 * Feeds a source through one buffer: Refill replaces used-up bytes, TopUp joins a short unread
 * tail to the next block.
 */
#include "dump/block_reader.h"

#include <cstring>

namespace tarvex {

bool BlockReader::Refill() {
  begin_ = end_ = kCarried;
  // After a failed read the source is not asked again.
  const std::size_t n = failed_ != 0 ? 0 : Read(false);
  if (n == 0) error_ = failed_;
  end_ += n;
  drained_ = n == 0;
  return n != 0;
}

void BlockReader::TopUp() {
  const std::size_t left = Left();
  if (drained_ || left > kCarried) return;
  // With 10 bytes left, they move to 1014 through 1023, right before the new block; the ranges may
  // overlap.
  std::memmove(buffer_.data() + kCarried - left, buffer_.data() + begin_, left);
  begin_ = kCarried - left;
  end_ = kCarried + Read(true);
  drained_ = end_ == kCarried || failed_ != 0;
}

std::size_t BlockReader::Read(bool whole) {
  char* const block = buffer_.data() + kCarried;
  std::size_t n = 0;
  do {
    int error = 0;
    const std::size_t part = source_.Read(block + n, kBlockSize - n, error);
    n += part;
    if (part == 0 || error != 0) {
      failed_ = error;
      break;
    }
  } while (whole && n < kBlockSize);
  return n;
}

}  // namespace tarvex
