// Files the driver opens.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

#include "dump/block_reader.h"

namespace tarvex {

// errno's value where a failure set it, else fallback: not every C library
// sets it for every failure.
inline int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Owns a C stream: closed when it goes out of scope unless closed before.
class File {
 public:
  File() = default;
  File(const std::string& name, const char* mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens name in that mode, after closing what was open; returns 0 or
  // the errno value.
  int Open(const std::string& name, const char* mode);
  // Takes over a stream opened elsewhere.
  void Adopt(std::FILE* stream);
  bool IsOpen() const { return stream_ != nullptr; }
  std::FILE* Get() const { return stream_; }
  // Returns 0, or the errno value of a failed close.
  int Close();
  // Gives up the stream, still open, to the caller.
  std::FILE* Release();

 private:
  std::FILE* stream_ = nullptr;
};

// The bytes of an open file, read straight from its descriptor, as fread
// would read them: until the size asked for, the end or a failure.
class DescriptorSource final : public ByteSource {
 public:
  explicit DescriptorSource(std::FILE* stream);
  std::size_t Read(char* into, std::size_t size, int& error) override;

 private:
  int fd_;
};

// The records' file. A regular file, or a name that does not exist yet, is
// written aside, in a new file of the same directory, and put in place only
// by Commit: until then the name keeps what it had, whatever happens,
// a signal that ends the run included. Where the directory takes no new
// file but the output may be written, the records wait in a temporary
// file and are copied in by Commit, which puts the old content back if the
// copy fails. A device, a pipe or a terminal is
// written directly; standard output by name (WritesStandardOutput) as it
// is open.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Returns 0, or the errno value of the failure.
  int Open(const std::string& name);
  std::FILE* Get() const { return file_.Get(); }
  // Closes the file and puts it in place. Returns 0, or the errno value.
  int Commit();
  // Closes the file and removes what was written aside.
  void Discard();
  // After a failed Open or Commit: words for the failure where its errno
  // value would not say enough, or null.
  const char* Reason() const;

 private:
  int OpenInPlace(const std::string& name);
  int CopyIn();

  File file_;
  std::string target_;  // what the records replace
  std::string aside_;   // where they are written meanwhile; empty: directly
  int direct_ = -1;     // the output, held open until Commit copies into it
};

// Whether the name is standard output's own (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1): the records then go to the stream the program was
// given, and the console texts to standard error. Never on Windows.
bool WritesStandardOutput(const std::string& name);

// Whether the stream reads a regular file, which can be read again.
bool IsRegularFile(std::FILE* stream);
// Goes back to the stream's start; returns 0 or the errno value.
int Rewind(std::FILE* stream);
// Copies what is left of input into a temporary file, which input then
// reads from its start; gone once closed. Returns 0 or the errno value.
int CopyAside(File& input);

// Whether name leads to a regular file, not empty and readable, whose first
// line is no S-record: a dump, say, which records must not replace.
// Standard output's names are never such a file.
bool HoldsOtherThanRecords(const std::string& name);

// Whether the two names lead to the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tarvex
