// The converter's driver: command line, files and the per-line loop.
#pragma once

#include <string>

namespace tarvex {

struct Options {
  bool checksumMode = false;
  bool verbose = false;
  std::string inputName;
  std::string outputName;
};

// Fills options from the arguments after the program name. Returns false on
// an unrecognized option. Names still empty afterwards take their defaults.
bool ParseArguments(int argc, const char* const* argv, Options& options);

// Runs the whole program on the arguments and returns its exit status.
int Run(int argc, const char* const* argv);

}  // namespace tarvex
