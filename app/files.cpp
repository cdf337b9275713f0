#include "app/files.h"

#include <cerrno>

namespace tarvex {

bool LineSource::Refill() {
  if (error_ != 0) return false;
  begin_ = end_ = 0;
  errno = 0;
  const std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
  end_ = n;
  if (n == 0 && std::ferror(stream_)) error_ = errno != 0 ? errno : EIO;
  return n != 0;
}

bool OutputSink::Flush() {
  if (error_ != 0) return false;
  errno = 0;
  if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, stream_) != used_) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  used_ = 0;
  if (std::fflush(stream_) != 0) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

}  // namespace tarvex
