#include "app/files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tarvex {

File::File(const std::string& name, const char* mode) : stream_(std::fopen(name.c_str(), mode)) {}

File::~File() { Close(); }

int File::Close() {
  if (!stream_) return 0;
  std::FILE* stream = std::exchange(stream_, nullptr);
  errno = 0;
  if (std::fclose(stream) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

}  // namespace tarvex
