#include "app/files.h"

#include <algorithm>
#include <array>
#include <atomic>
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
#include <sys/stat.h>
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

// The file written aside, for the handlers: a fixed buffer, since a handler
// may not allocate. The name is in place before the flag says so, and the
// flag is cleared before the name changes.
char asidePath[4096];

#ifdef _WIN32
// The console handler runs on a thread of its own.
std::atomic<bool> haveAside{false};

void SetAside(const std::string& name) {
  haveAside.store(false);
  if (name.size() >= sizeof asidePath) return;
  std::memcpy(asidePath, name.c_str(), name.size() + 1);
  haveAside.store(true, std::memory_order_release);
}

void ClearAside() { haveAside.store(false); }

BOOL WINAPI OnConsoleBreak(DWORD) {
  if (haveAside.load(std::memory_order_acquire)) DeleteFileA(asidePath);
  return FALSE;  // and on to the default: the process ends
}

class SignalGuard {
 public:
  void On() {
    if (!on_) on_ = SetConsoleCtrlHandler(OnConsoleBreak, TRUE) != 0;
  }
  void Off() {
    if (on_) SetConsoleCtrlHandler(OnConsoleBreak, FALSE);
    on_ = false;
  }
  // No other signal can interrupt the final copy.
  void Hold() {}
  void Release() {}

 private:
  bool on_ = false;
};

// A new file of that name, never an existing one; deletable while open, so
// that an interrupt can remove it. readBack: to be read again once written.
std::FILE* CreateNew(const std::string& name, bool readBack, int& error) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE | (readBack ? GENERIC_READ : 0),
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = code == ERROR_FILE_EXISTS ? EEXIST : code == ERROR_ACCESS_DENIED ? EACCES
            : (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) ? ENOENT : EIO;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (readBack ? _O_RDWR : _O_WRONLY) | _O_TEXT);
  std::FILE* stream = fd >= 0 ? _fdopen(fd, readBack ? "w+" : "w") : nullptr;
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

int OpenForWriting(const std::string& name) { return _open(name.c_str(), _O_WRONLY | _O_BINARY); }
int Truncate(int fd) { return _chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : -1; }
int WriteSome(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20)));
}
int CloseFd(int fd) { return _close(fd); }
#else
volatile std::sig_atomic_t haveAside = 0;

void SetAside(const std::string& name) {
  haveAside = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (name.size() >= sizeof asidePath) return;
  std::memcpy(asidePath, name.c_str(), name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  haveAside = 1;
}

void ClearAside() {
  haveAside = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void OnSignal(int signal) {
  if (haveAside) unlink(asidePath);
  // End as the signal would have ended us: it is blocked until the
  // handler returns, and then meets the default action.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The signals that end a run: each removes the file aside first.
constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Handlers for the signals that end a run, for as long as a file is
// aside. A signal ignored when the run started stays ignored (nohup), and
// each gets back what it had before. Past a file size limit, a write fails
// with EFBIG and is reported instead of ending the run.
class SignalGuard {
 public:
  void On() {
    if (on_) return;
    on_ = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // One handler at a time: the first one ends the run.
    for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      installed_[i] = sigaction(kEndingSignals[i], nullptr, &previous_[i]) == 0 &&
                      previous_[i].sa_handler != SIG_IGN &&
                      sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    fileSize_ = sigaction(SIGXFSZ, &ignore, &previousFileSize_) == 0;
  }
  void Off() {
    if (!on_) return;
    on_ = false;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      if (installed_[i]) sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    if (fileSize_) sigaction(SIGXFSZ, &previousFileSize_, nullptr);
  }
  // Holds the ending signals back, so that the output is never left
  // half-copied by one; they take effect at Release.
  void Hold() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) {
      if (signal != SIGPIPE) sigaddset(&set, signal);
    }
    held_ = sigprocmask(SIG_BLOCK, &set, &before_) == 0;
  }
  void Release() {
    if (held_) sigprocmask(SIG_SETMASK, &before_, nullptr);
    held_ = false;
  }

 private:
  bool on_ = false;
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
  std::array<bool, kEndingSignals.size()> installed_{};
  struct sigaction previousFileSize_ {};
  bool fileSize_ = false;
  sigset_t before_{};
  bool held_ = false;
};

std::FILE* CreateNew(const std::string& name, bool readBack, int& error) {
  const int fd = open(name.c_str(), (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, readBack ? "w+" : "w");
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

int OpenForWriting(const std::string& name) { return open(name.c_str(), O_WRONLY | O_CLOEXEC); }
int Truncate(int fd) { return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1; }
ssize_t WriteSome(int fd, const char* data, std::size_t size) { return write(fd, data, size); }
int CloseFd(int fd) { return close(fd); }
#endif

// Only one output is open at a time: the handlers have one name to remove.
SignalGuard guard;

// The name of a new file in directory, not yet taken, after stem.
std::string NewName(const fs::path& directory, const std::string& stem, std::mt19937& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  return (directory / ("." + stem + "." + suffix + ".tmp")).string();
}

// Creates a new file in directory, its name made from stem, and tells the
// handlers its name. Returns the stream, or null with the errno value in
// failure.
std::FILE* CreateAside(const fs::path& directory, const std::string& stem, bool readBack, std::string& name,
                       int& failure) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = NewName(directory, stem, random);
    // The handlers must know the name before the file exists.
    SetAside(name);
    if (std::FILE* stream = CreateNew(name, readBack, failure)) return stream;
    ClearAside();
    if (failure != EEXIST) break;
  }
  name.clear();
  return nullptr;
}

// Writes everything stream holds, from its start, to fd.
int CopyAll(std::FILE* stream, int fd) {
  if (std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) return errno != 0 ? errno : EIO;
  std::array<char, 1 << 16> block;
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(block.data(), 1, block.size(), stream);
    if (n == 0) return std::ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
    for (std::size_t done = 0; done < n;) {
      const auto wrote = WriteSome(fd, block.data() + done, n - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(wrote);
    }
  }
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
  Discard();
  const fs::path target = FollowLinks(name);
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  const bool exists = fs::exists(status);
  guard.On();
  if (exists && !fs::is_regular_file(status)) {
    // A device, pipe or terminal has nothing to keep: written directly.
    return file_.Open(name, "w");
  }
  int failure = 0;
  std::string aside;
  if (std::FILE* stream = CreateAside(target.parent_path(), target.filename().string(), false, aside, failure)) {
    TakeMode(stream, target, exists);
    file_.Adopt(stream);
    target_ = target.string();
    aside_ = std::move(aside);
    return 0;
  }
  if (exists && (failure == EACCES || failure == EPERM || failure == EROFS)) return OpenInPlace(name);
  guard.Off();
  return failure;
}

// A file we may write in a directory we may not: the records go to a
// temporary file, and into the output only once they are all there. The
// output is held open meanwhile, untouched.
int OutputFile::OpenInPlace(const std::string& name) {
  direct_ = OpenForWriting(name);
  if (direct_ < 0) {
    const int failure = errno;
    guard.Off();
    return failure;
  }
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) temporary = ".";
  int failure = 0;
  std::string aside;
  std::FILE* stream = CreateAside(temporary, "tarvex", true, aside, failure);
  if (!stream) {
    Discard();
    return failure;
  }
  file_.Adopt(stream);
  aside_ = std::move(aside);
  return 0;
}

int OutputFile::Commit() {
  int error = 0;
  if (direct_ >= 0) {
    // Nothing may stop the copy halfway: a signal waits until it is done.
    guard.Hold();
    error = Truncate(direct_) == 0 ? CopyAll(file_.Get(), direct_) : errno;
    const int closed = CloseFd(std::exchange(direct_, -1));
    if (error == 0 && closed != 0) error = errno;
    Discard();
    guard.Release();
    return error;
  }
  error = file_.Close();
  if (error == 0 && !aside_.empty()) error = Replace(aside_, target_);
  if (error != 0) {
    Discard();
    return error;
  }
  aside_.clear();
  ClearAside();
  guard.Off();
  return 0;
}

void OutputFile::Discard() {
  file_.Close();
  if (direct_ >= 0) CloseFd(std::exchange(direct_, -1));
  if (!aside_.empty()) std::remove(aside_.c_str());
  aside_.clear();
  ClearAside();
  guard.Off();
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

}  // namespace tarvex
