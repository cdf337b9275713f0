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

// The words for a failure that its errno value alone would not tell, for
// OutputFile::Reason.
std::string failureReason;

// The file written aside, for the handlers: a fixed buffer, since a handler
// may not allocate. The name is in place before the flag says so, and the
// flag is cleared before the name changes.
char asidePath[4096];

#ifdef _WIN32
// The console handler runs on a thread of its own.
std::atomic<bool> haveAside{false};
// Whether a break removes the file aside; and, while the output is being
// copied, waits for the copy's end.
std::atomic<bool> active{false};
std::atomic<bool> holding{false};
std::atomic<bool> broken{false};

void SetAside(const std::string& name) {
  haveAside.store(false);
  if (name.size() >= sizeof asidePath) return;
  std::memcpy(asidePath, name.c_str(), name.size() + 1);
  haveAside.store(true, std::memory_order_release);
}

void ClearAside() { haveAside.store(false); }

BOOL WINAPI OnConsoleBreak(DWORD) {
  if (!active.load()) return FALSE;
  // Set before holding is read, and Hold sets holding before it reads
  // this: a break is either waited for here or seen by Hold.
  broken.store(true);
  while (holding.load()) Sleep(1);
  if (haveAside.load(std::memory_order_acquire)) DeleteFileA(asidePath);
  return FALSE;  // and on to the default: the process ends
}

// The handler is registered once and stays: the system holds a lock while
// it runs, which removing it would wait for.
class SignalGuard {
 public:
  void On() {
    if (!registered_) registered_ = SetConsoleCtrlHandler(OnConsoleBreak, TRUE) != 0;
    active.store(true);
  }
  void Off() { active.store(false); }
  // Holds a console break back until Release; the run then ends as the
  // break would have.
  void Hold() {
    holding.store(true);
    if (broken.load()) Sleep(INFINITE);  // a break under way ends the run
  }
  void Release() {
    holding.store(false);
    if (broken.load()) Sleep(INFINITE);  // the handler goes on and ends the run
  }

 private:
  bool registered_ = false;
};

// The system's own words for its errors that have no errno value:
// "Input/output error" would hide the reason.
int FromSystem(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      break;
  }
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
  failureReason.assign(text ? text : "", text ? length : 0);
  if (text) LocalFree(text);
  // One line: no line end, and no full stop after the reason.
  while (!failureReason.empty() && std::strchr("\r\n .", failureReason.back())) failureReason.pop_back();
  if (failureReason.empty()) failureReason = "System error " + std::to_string(code);
  return EIO;
}

// A new file of that name, never an existing one; deletable while open, so
// that an interrupt can remove it. readBack: to be read again once written.
std::FILE* CreateNew(const std::string& name, bool readBack, int& error) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE | (readBack ? GENERIC_READ : 0),
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = FromSystem(GetLastError());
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
  return FromSystem(GetLastError());
}

int OpenForUpdate(const std::string& name) { return _open(name.c_str(), _O_RDWR | _O_BINARY); }
// The records went in as text, with CR LF; they are read back as they are.
int RawDescriptor(std::FILE* stream) {
  const int fd = _fileno(stream);
  return _setmode(fd, _O_BINARY) == -1 ? -1 : fd;
}
std::int64_t SeekTo(int fd, std::int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }
int CutTo(int fd, std::int64_t size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }
// The room is made sure of by keeping the old content instead.
int Reserve(int, std::int64_t) { return 0; }
// Straight to the system, whose error is then at hand: the C library's
// mapping of it can lose it (Wine's says EINVAL for a full disk). transfer
// is ReadFile or WriteFile on the handle, at most 1 MiB at a time.
template <typename Transfer>
int ThroughHandle(int fd, std::size_t size, Transfer transfer) {
  DWORD done = 0;
  if (!transfer(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)),
                &done)) {
    errno = FromSystem(GetLastError());
    return -1;
  }
  return static_cast<int>(done);
}
int ReadSome(int fd, char* data, std::size_t size) {
  return ThroughHandle(fd, size, [data](HANDLE h, DWORD n, DWORD* done) { return ReadFile(h, data, n, done, nullptr); });
}
int WriteSome(int fd, const char* data, std::size_t size) {
  return ThroughHandle(fd, size, [data](HANDLE h, DWORD n, DWORD* done) { return WriteFile(h, data, n, done, nullptr); });
}
int CloseFd(int fd) { return _close(fd); }
// Through the C library, as fread reads: a pipe's writer gone is its end.
int ReadInput(int fd, char* data, std::size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20)));
}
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

int OpenForUpdate(const std::string& name) { return open(name.c_str(), O_RDWR | O_CLOEXEC); }
int RawDescriptor(std::FILE* stream) { return fileno(stream); }
std::int64_t SeekTo(int fd, std::int64_t offset, int whence) { return lseek(fd, offset, whence); }
int CutTo(int fd, std::int64_t size) { return ftruncate(fd, size); }
// Claims the room for size bytes without changing the file, so that a full
// file system or a quota fails the run before the output is touched. A file
// system that cannot say is no failure: the old content is kept anyway.
int Reserve(int fd, std::int64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    return errno;
  }
#else
  (void)fd;
  (void)size;
#endif
  return 0;
}
ssize_t ReadSome(int fd, char* data, std::size_t size) { return read(fd, data, size); }
ssize_t WriteSome(int fd, const char* data, std::size_t size) { return write(fd, data, size); }
int CloseFd(int fd) { return close(fd); }
ssize_t ReadInput(int fd, char* data, std::size_t size) { return read(fd, data, size); }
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

// Creates a new file in directory, its name made from stem. Returns the
// stream, or null with the errno value in failure.
std::FILE* CreateUnique(const fs::path& directory, const std::string& stem, bool readBack, std::string& name,
                        int& failure) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = NewName(directory, stem, random);
    if (std::FILE* stream = CreateNew(name, readBack, failure)) return stream;
    if (failure != EEXIST) break;
  }
  name.clear();
  return nullptr;
}

// The same, and tells the handlers the name once the file is ours: never
// before, or a signal could remove someone else's file of that name.
// Signals wait meanwhile, so that none comes between the two.
std::FILE* CreateAside(const fs::path& directory, const std::string& stem, bool readBack, std::string& name,
                       int& failure) {
  guard.Hold();
  std::FILE* stream = CreateUnique(directory, stem, readBack, name, failure);
  if (stream) SetAside(name);
  guard.Release();
  return stream;
}

fs::path TemporaryDirectory() {
  std::error_code error;
  const fs::path directory = fs::temp_directory_path(error);
  return error ? fs::path(".") : directory;
}

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Writes all of from, from its start, over to from its start. Returns 0 or
// the errno value.
int CopyAll(int from, int to) {
  if (SeekTo(from, 0, SEEK_SET) != 0 || SeekTo(to, 0, SEEK_SET) != 0) return ErrnoOr(EIO);
  std::array<char, 1 << 16> block;
  for (;;) {
    errno = 0;
    const auto n = ReadSome(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoOr(EIO);
    if (n == 0) return 0;
    for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
      errno = 0;
      const auto wrote = WriteSome(to, block.data() + done, static_cast<std::size_t>(n) - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return ErrnoOr(EIO);
      done += static_cast<std::size_t>(wrote);
    }
  }
}

// Puts all of from in place of what to holds. Returns 0 or the errno value.
int CopyOver(int from, int to) {
  const std::int64_t size = SeekTo(from, 0, SEEK_END);
  if (size < 0) return ErrnoOr(EIO);
  if (const int error = CopyAll(from, to)) return error;
  return CutTo(to, size) == 0 ? 0 : ErrnoOr(EIO);
}

}  // namespace

DescriptorSource::DescriptorSource(std::FILE* stream) : fd_(RawDescriptor(stream)) {}

std::size_t DescriptorSource::Read(char* into, std::size_t size, int& error) {
  std::size_t n = 0;
  while (n < size) {
    errno = 0;
    const auto part = ReadInput(fd_, into + n, size - n);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) {
      error = ErrnoOr(EIO);
      break;
    }
    if (part == 0) break;
    n += static_cast<std::size_t>(part);
  }
  return n;
}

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

std::FILE* File::Release() { return std::exchange(stream_, nullptr); }

int OutputFile::Open(const std::string& name) {
  Discard();
  failureReason.clear();
#ifndef _WIN32
  if (WritesStandardOutput(name)) {
    // Standard output as it is open: not replaced, not emptied, and
    // appended to where the shell opened it so.
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return errno;
    std::FILE* stream = fdopen(fd, "w");
    if (!stream) {
      const int error = errno;
      close(fd);
      return error;
    }
    file_.Adopt(stream);
    return 0;
  }
#endif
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
// output is held open meanwhile, untouched, and read to keep its content
// until the records are in.
int OutputFile::OpenInPlace(const std::string& name) {
  direct_ = OpenForUpdate(name);
  if (direct_ < 0) {
    const int failure = errno;
    guard.Off();
    return failure;
  }
  int failure = 0;
  std::string aside;
  std::FILE* stream = CreateAside(TemporaryDirectory(), "tarvex", true, aside, failure);
  if (!stream) {
    Discard();
    return failure;
  }
  file_.Adopt(stream);
  aside_ = std::move(aside);
  return 0;
}

// Copies the records over the output. The room is claimed first, and the
// old content kept in TMPDIR until the records are in, so that whatever
// fails on the way (a full disk, a quota, a file size limit, a read error)
// the old content is put back. Returns 0 or the errno value.
int OutputFile::CopyIn() {
  if (std::fflush(file_.Get()) != 0) return ErrnoOr(EIO);
  const int records = RawDescriptor(file_.Get());
  if (records < 0) return ErrnoOr(EIO);
  const std::int64_t size = SeekTo(records, 0, SEEK_END);
  if (size < 0) return ErrnoOr(EIO);
  if (const int error = Reserve(direct_, size)) return error;

  int error = 0;
  std::string keptName;
  File kept;
  kept.Adopt(CreateUnique(TemporaryDirectory(), "tarvex.old", true, keptName, error));
  if (!kept.IsOpen()) return error;
  const int old = RawDescriptor(kept.Get());
  error = old < 0 ? ErrnoOr(EIO) : CopyOver(direct_, old);
  if (error == 0) {
    error = CopyOver(records, direct_);
    if (error != 0 && CopyOver(old, direct_) != 0) {
      // Only the kept copy holds the old content now: it stays, and the
      // message says where.
      failureReason = std::string(std::strerror(error)) + "; its older content is kept in " + keptName;
      return error;
    }
  }
  kept.Close();
  std::remove(keptName.c_str());
  return error;
}

int OutputFile::Commit() {
  failureReason.clear();
  int error = 0;
  if (direct_ >= 0) {
    // Nothing may stop the copy halfway: a signal waits until it is done.
    guard.Hold();
    error = CopyIn();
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

const char* OutputFile::Reason() const { return failureReason.empty() ? nullptr : failureReason.c_str(); }

bool WritesStandardOutput(const std::string& name) {
#ifdef _WIN32
  (void)name;
  return false;
#else
  return name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
#endif
}

bool IsRegularFile(std::FILE* stream) {
#ifdef _WIN32
  struct _stat64 status {};
  return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

int Rewind(std::FILE* stream) {
  std::clearerr(stream);
  errno = 0;
  return std::fseek(stream, 0, SEEK_SET) == 0 ? 0 : ErrnoOr(EIO);
}

int CopyAside(File& input) {
  int error = 0;
  std::string name;
  File copy;
  copy.Adopt(CreateUnique(TemporaryDirectory(), "tarvex.in", true, name, error));
  if (!copy.IsOpen()) return error;
  // Open still, and gone once closed, however the run ends.
  std::remove(name.c_str());
#ifdef _WIN32
  _setmode(_fileno(copy.Get()), _O_BINARY);
#endif
  std::array<char, 1 << 16> block;
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(block.data(), 1, block.size(), input.Get());
    if (n < block.size() && std::ferror(input.Get())) return ErrnoOr(EIO);
    errno = 0;
    if (std::fwrite(block.data(), 1, n, copy.Get()) != n) return ErrnoOr(EIO);
    if (n < block.size()) break;
  }
  if (std::fflush(copy.Get()) != 0) return ErrnoOr(EIO);
  if (const int failed = Rewind(copy.Get())) return failed;
  input.Adopt(copy.Release());
  return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

}  // namespace tarvex
