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

#include "srec/record_text.h"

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

// The file written aside is named to the handlers in a fixed buffer of
// this many characters, since a handler may not allocate. The name is in
// place before the flag says so, and the flag is cleared before the name
// changes.
constexpr std::size_t kAsideNameRoom = 4096;

}  // namespace
}  // namespace tarvex

#ifdef _WIN32
#include "app/windows/files.inc"
#else
#include "app/unix/files.inc"
#endif

namespace tarvex {
namespace {

// Only one output is open at a time: the handlers have one name to remove.
SignalGuard guard;

// The name of a new file in directory, not yet taken, after stem.
std::string NewName(const fs::path& directory, const std::string& stem, std::mt19937& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  return NameOf(directory / PathOf("." + stem + "." + suffix + ".tmp"));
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

File::File(const std::string& name, const char* mode) : stream_(OpenStream(name, mode)) {}

File::~File() { Close(); }

int File::Open(const std::string& name, const char* mode) {
  Close();
  stream_ = OpenStream(name, mode);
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
  if (WritesStandardOutput(name)) return AdoptStandardOutput(file_);
  const fs::path target = FollowLinks(PathOf(name));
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
  if (std::FILE* stream = CreateAside(target.parent_path(), NameOf(target.filename()), false, aside, failure)) {
    TakeMode(stream, target, exists);
    file_.Adopt(stream);
    target_ = NameOf(target);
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
  RemoveFile(keptName);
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
  if (!aside_.empty()) RemoveFile(aside_);
  aside_.clear();
  ClearAside();
  guard.Off();
}

const char* OutputFile::Reason() const { return failureReason.empty() ? nullptr : failureReason.c_str(); }

bool WritesStandardOutput(const std::string& name) { return IsStandardOutputName(name); }

bool IsRegularFile(std::FILE* stream) { return IsRegularDescriptor(stream); }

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
  RemoveFile(name);
  WriteAsRead(copy.Get());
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

bool HoldsOtherThanRecords(const std::string& name) {
  if (WritesStandardOutput(name)) return false;
  std::error_code error;
  if (!fs::is_regular_file(PathOf(name), error)) return false;
  File file(name, "rb");
  if (!file.IsOpen()) return false;  // what cannot be read is not judged
  std::array<char, kLongestFirstRecordLine + 1> start;
  const std::size_t n = std::fread(start.data(), 1, start.size(), file.Get());
  if (n == 0 || std::ferror(file.Get())) return false;
  return !StartsWithRecord({start.data(), n});
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(PathOf(a), PathOf(b), error);
}

}  // namespace tarvex
