// The line reader's fast path: a clean line, made only of hex digits and
// separators, goes straight to its record text in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/line_reader.h"
#include "dump/line_shape.h"
#include "dump/reading_rules.h"

namespace tarvex::detail {

// Reads the line at p (available bytes, the line end among them or not)
// if it is clean: hex digits, blanks, tabs, ':' and '=' only, ended by LF
// or CR LF within the window, with a plain address token of 1 to 8 digits
// (not FFFFFFFF) and data that fit the windows. For such a line the general
// path's steps come down to this: every run of digits after the address is
// cut into groups of two from its start, each group a byte. Sets the line's
// fate, address and record (made at text, kFastTextSize bytes) and returns
// the bytes the line takes, line end included; returns 0, having decided
// nothing, for any other line. likely: what the line may well take, such as
// what the line before took, or 0. (CleanLineReader, in line_reader.h.)

// One character at a time: runs on any processor.
std::size_t ReadCleanLinePlain(const char* p, std::size_t available, bool checksumMode, DumpLine& line, char* text,
                               std::size_t likely);

// Learns the shape of the line at p, which a clean line reader took (taken
// bytes) and made a record of outside checksum mode; false, with no shape
// learnt, if the line is too long for one. words: its data as -w reads
// them, little-endian words of 4 to 16 digits with their pairs turned.
bool LearnLineShape(const char* p, std::size_t taken, LineShape& shape, bool words = false);

// A processor kernel: the fast path's readers for one kind of processor.
struct Kernel {
  const char* name;           // as TARVEX_KERNEL names it
  bool (*supported)();        // whether this processor runs it
  CleanLineReader clean;      // a clean line at a time
  ShapedLinesReader shaped;   // lines of a learnt shape; nullptr: none
};

// "plain" runs on any processor; "ssse3" 16 characters at a time, and
// lines of a learnt shape in 16-byte blocks; "avx512" (BW and VBMI) lines
// of a learnt shape a whole line at a time. The kernel of that name if
// this processor runs it, else nullptr.
const Kernel* FindKernel(std::string_view name);
// The names of the kernels this processor runs, best last: "plain, ssse3".
std::string_view KernelsRun();
// The kernel the fast path runs: the best this processor has, chosen once,
// unless UseKernel chose another.
const Kernel& BestKernel();
void UseKernel(const Kernel& kernel);

}  // namespace tarvex::detail
