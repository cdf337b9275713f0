// The converter's driver: command line, files and the per-line loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "dump/line_reader.h"

namespace tarvex {

struct Options {
  bool checksumMode = false;
  bool verbose = false;
  bool checkMode = false;
  bool textColumn = false;     // leave out a column that shows the bytes as text
  bool words = false;          // read numbers of 4 to 16 digits as little-endian words
  bool endRecord = false;      // end with a termination record
  std::uint32_t endAddress = 0;  // its start address
  bool timeStamps = false;     // leave out a time stamp at each line's start
  std::string inputName;
  std::string outputName;
  // What the run is asked for: --help and --version convert nothing.
  enum class Request { kConvert, kHelp, kVersion };
  Request request = Request::kConvert;
  std::string unknownOption;  // the first argument that is no option we know
};

// What ended a run: "what" names the step, then the errno value or, where
// the system has no words for it, a reason of our own.
struct Failure {
  const char* what = nullptr;
  int error = 0;
  const char* reason = nullptr;
};

// Fills options from the arguments after the program name. Returns false on
// an unrecognized option (options.unknownOption), unless help or the version
// is asked for. Names still empty afterwards take their defaults.
bool ParseArguments(int argc, const char* const* argv, Options& options);

class CheckReport;

// Writes a record to output for every line the reader gives that makes
// one, reports the lines it drops, and echoes every line in verbose mode.
// In check mode, hands every line to report as well. Stops at the first
// failure and returns it.
std::optional<Failure> Convert(const Options& options, LineReader& reader, std::FILE* output,
                               CheckReport* report = nullptr);

// Runs the whole program on the arguments and returns its exit status.
int Run(int argc, const char* const* argv);

}  // namespace tarvex
