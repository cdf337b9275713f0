// Files the driver opens.
#pragma once

#include <cstdio>
#include <string>

namespace tarvex {

// Owns a C stream: closed when it goes out of scope unless closed before.
class File {
 public:
  File() = default;
  File(const std::string& name, const char* mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  std::FILE* Get() const { return stream_; }
  // Returns 0, or the errno value of a failed close.
  int Close();

 private:
  std::FILE* stream_ = nullptr;
};

// Whether the two names lead to the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tarvex
