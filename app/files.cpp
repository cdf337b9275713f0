#include "app/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// Symbolic links followed before the system would say ELOOP anyway.
constexpr int kMaxLinks = 40;

// What a link leads to, however many links it takes; the name itself if it
// is no link.
fs::path FollowLinks(fs::path path) {
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) break;
    const fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// The file written aside, for the interrupt handler: a fixed buffer, since
// a handler may not allocate.
char asidePath[4096];
volatile std::sig_atomic_t haveAside = 0;

#ifdef _WIN32
BOOL WINAPI OnConsoleBreak(DWORD) {
  if (haveAside) DeleteFileA(asidePath);
  return FALSE;  // and on to the default: the process ends
}

void Guard(bool on) {
  SetConsoleCtrlHandler(OnConsoleBreak, on ? TRUE : FALSE);
}

// A new file of that name, never an existing one; deletable while open, so
// that an interrupt can remove it.
std::FILE* CreateNew(const std::string& name, int& error) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = code == ERROR_FILE_EXISTS ? EEXIST : code == ERROR_ACCESS_DENIED ? EACCES
            : (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) ? ENOENT : EIO;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
  std::FILE* stream = fd >= 0 ? _fdopen(fd, "w") : nullptr;
  if (!stream) {
    error = EIO;
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    DeleteFileA(name.c_str());
  }
  return stream;
}

void TakeMode(std::FILE*, const fs::path&, bool) {}

int Replace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}
#else
void OnSignal(int signal) {
  if (haveAside) unlink(asidePath);
  // End as the signal would have ended us.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void Guard(bool on) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, on ? OnSignal : SIG_DFL);
}

std::FILE* CreateNew(const std::string& name, int& error) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "w");
  if (!stream) {
    error = errno;
    close(fd);
    unlink(name.c_str());
  }
  return stream;
}

// Gives the new file the old one's permission bits and, where we may, its
// owner; a new name gets what creating it would have given.
void TakeMode(std::FILE* stream, const fs::path& target, bool exists) {
  const int fd = fileno(stream);
  struct stat old {};
  if (exists && stat(target.c_str(), &old) == 0) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not ours to give: the new file stays ours.
    }
    fchmod(fd, old.st_mode & 07777);
    return;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

int Replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
#endif

// The name of a new file beside target, not yet taken.
std::string AsideName(const fs::path& target, std::mt19937& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  fs::path name = target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
  return name.string();
}

}  // namespace

File::File(const std::string& name, const char* mode) : stream_(std::fopen(name.c_str(), mode)) {}

File::~File() { Close(); }

int File::Open(const std::string& name, const char* mode) {
  Close();
  stream_ = std::fopen(name.c_str(), mode);
  return stream_ ? 0 : (errno != 0 ? errno : EIO);
}

void File::Adopt(std::FILE* stream) {
  Close();
  stream_ = stream;
}

int File::Close() {
  if (!stream_) return 0;
  std::FILE* stream = std::exchange(stream_, nullptr);
  errno = 0;
  if (std::fclose(stream) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

int OutputFile::Open(const std::string& name) {
  const fs::path target = FollowLinks(name);
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    // A device, pipe or terminal has nothing to keep: written directly.
    return file_.Open(name, "w");
  }
  std::mt19937 random(std::random_device{}());
  int failure = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string aside = AsideName(target, random);
    // The handler must know the name before the file exists.
    haveAside = 0;
    std::strncpy(asidePath, aside.c_str(), sizeof asidePath - 1);
    haveAside = aside.size() < sizeof asidePath;
    Guard(true);
    std::FILE* stream = CreateNew(aside, failure);
    if (stream) {
      TakeMode(stream, target, exists);
      file_.Adopt(stream);
      target_ = target.string();
      aside_ = std::move(aside);
      return 0;
    }
    Guard(false);
    haveAside = 0;
    if (failure != EEXIST) break;
  }
  if (exists && (failure == EACCES || failure == EPERM || failure == EROFS)) {
    // A file we may write in a directory we may not: written directly, as
    // the only way left.
    return file_.Open(name, "w");
  }
  return failure;
}

int OutputFile::Commit() {
  int error = file_.Close();
  if (error == 0 && !aside_.empty()) error = Replace(aside_, target_);
  if (error != 0) {
    Discard();
    return error;
  }
  aside_.clear();
  haveAside = 0;
  Guard(false);
  return 0;
}

void OutputFile::Discard() {
  file_.Close();
  if (aside_.empty()) return;
  std::remove(aside_.c_str());
  aside_.clear();
  haveAside = 0;
  Guard(false);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

}  // namespace tarvex
