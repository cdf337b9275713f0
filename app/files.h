// Buffered reading of physical lines and writing of the output file, with
// errors kept rather than lost.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex {

// Copies n bytes. A short piece is copied as a whole block of fixed size,
// which the compiler inlines, when both sides have room for the block: on
// lines of a few dozen bytes a library call costs more than the copy.
inline void CopyShort(char* dst, std::size_t dstRoom, const char* src, std::size_t srcRoom, std::size_t n) {
  constexpr std::size_t kBlock = 64;
  if (n <= kBlock && dstRoom >= kBlock && srcRoom >= kBlock) {
    std::memcpy(dst, src, kBlock);
  } else {
    std::memcpy(dst, src, n);
  }
}

// Owns a C stream: closed when it goes out of scope unless closed before.
class File {
 public:
  File() = default;
  File(const char* name, const char* mode) : stream_(std::fopen(name, mode)) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  std::FILE* Get() const { return stream_; }
  // Returns false if closing reported an error.
  bool Close() {
    if (!stream_) return true;
    std::FILE* stream = std::exchange(stream_, nullptr);
    return std::fclose(stream) == 0;
  }

 private:
  std::FILE* stream_ = nullptr;
};

// Hands out one physical line at a time, however long: its first bytes go
// into the caller's buffer, the rest is passed to a callback in pieces, so
// memory stays bounded.
class LineSource {
 public:
  enum class Result { kLine, kEnd, kError };

  explicit LineSource(std::FILE* stream) : stream_(stream), buffer_(kBufferSize) {}

  // Reads the next line, line end included, into head (at most capacity
  // bytes, length in headLength); calls tail(char*, size) for the rest.
  // On kError, error() holds the errno value.
  template <typename Tail>
  Result Next(char* head, std::size_t capacity, std::size_t& headLength, Tail&& tail) {
    headLength = 0;
    bool any = false;
    for (;;) {
      if (begin_ == end_ && !Refill()) {
        if (error_ != 0) return Result::kError;
        return any ? Result::kLine : Result::kEnd;
      }
      any = true;
      char* start = buffer_.data() + begin_;
      const std::size_t available = end_ - begin_;
      const void* newline = std::memchr(start, '\n', available);
      const std::size_t take =
          newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : available;
      const std::size_t toHead = take < capacity - headLength ? take : capacity - headLength;
      CopyShort(head + headLength, capacity - headLength, start, buffer_.size() - begin_, toHead);
      headLength += toHead;
      if (take > toHead) tail(start + toHead, take - toHead);
      begin_ += take;
      if (newline) return Result::kLine;
    }
  }

  int error() const { return error_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;

  bool Refill();

  std::FILE* stream_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int error_ = 0;
};

// Collects output in a large buffer and writes it in blocks; the first
// failure is kept in error() and nothing is written after it.
class OutputSink {
 public:
  explicit OutputSink(std::FILE* stream) : stream_(stream), buffer_(kBufferSize) {}

  // Appends text and a line end; readable says how many bytes at
  // text.data() may be read, at least its size. Returns false once writing
  // has failed.
  bool WriteLine(std::string_view text, std::size_t readable = 0) {
    if (used_ + text.size() + 1 > buffer_.size() && !Flush()) return false;
    CopyShort(buffer_.data() + used_, buffer_.size() - used_, text.data(), std::max(readable, text.size()),
              text.size());
    used_ += text.size();
    buffer_[used_++] = '\n';
    return true;
  }

  // Writes out what is buffered and flushes the stream.
  bool Flush();

  int error() const { return error_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;

  std::FILE* stream_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace tarvex
