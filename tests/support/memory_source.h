// A dump in memory, for tests, fuzzers and benchmarks: handed out a chunk
// at a time, to show that where reads end changes nothing, and ending
// with a read error where one is wanted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "dump/block_reader.h"

namespace tarvex {

class MemorySource final : public ByteSource {
 public:
  // failWith: the errno value reading fails with once the bytes are used
  // up (0: they just end); chunk: how many bytes one read gives at most.
  explicit MemorySource(std::string_view bytes, int failWith = 0, std::size_t chunk = BlockReader::kBlockSize)
      : bytes_(bytes), failWith_(failWith), chunk_(std::max<std::size_t>(chunk, 1)) {}

  std::size_t Read(char* into, std::size_t size, int& error) override {
    const std::size_t n = std::min({bytes_.size(), chunk_, size});
    if (n == 0) {
      error = failWith_;
      return 0;
    }
    std::memcpy(into, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  int failWith_;
  std::size_t chunk_;
};

}  // namespace tarvex
