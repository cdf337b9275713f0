// The converter's driver: command line, files and the per-line loop.
#pragma once

#include <string>
#include <string_view>

#include "dump/line_reader.h"
#include "srec/record_builder.h"

namespace tarvex {

struct Options {
  bool checksumMode = false;
  bool verbose = false;
  std::string inputName;
  std::string outputName;
};

// What became of one dump line.
enum class LineResult {
  kRecord,         // record holds the line's record
  kSkipped,        // no hexadecimal address: not a data line
  kTooLong,        // data beyond the reading window
  kChecksumError,  // checksum mode, and the line's checksum is wrong
};

// Reads a normalized line into values and, if it is to be converted, makes
// its record. tooLong tells whether the line held data past the window.
LineResult ConvertLine(std::string_view line, bool tooLong, bool checksumMode, LineValues& values,
                       RecordBuilder& record);

// Fills options from the arguments after the program name. Returns false on
// an unrecognized option. Names still empty afterwards take their defaults.
bool ParseArguments(int argc, const char* const* argv, Options& options);

// Runs the whole program on the arguments and returns its exit status.
int Run(int argc, const char* const* argv);

}  // namespace tarvex
