// The processor kernels: the fast path's readers, and the CRC-32 check
// mode sums the records with, one set for each kind of processor. Each kernel's code is in its own file here; the code they
// share is in common.h; the registry chooses the best this processor
// runs, once, unless TARVEX_KERNEL names another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/line_shape.h"
#include "dump/reading_rules.h"
#include "srec/record_text.h"

namespace tarvex {

// Room for a record's text that the fast path makes: S3, no more data
// bytes than a line has numbers, checksum, and one block written beyond.
inline constexpr std::size_t kFastTextSize = RecordTextLength(4, kMaxValues) + 16;

namespace detail {

// What a kernel makes of a clean line: a record, or a wrong checksum.
struct CleanRecord {
  LineFate fate = LineFate::kRecord;
  std::uint32_t address = 0;
  std::string_view record;  // a record's text, where it was made
  // The normalized length of the numbers after the address: a pair of
  // digits takes three characters, the digit an odd number ends with two.
  std::size_t numbersText = 0;
};

// Reads the line at p (available bytes, the line end among them or not)
// if it is clean: hex digits, blanks, tabs, ':' and '=' only, ended by LF
// or CR LF within the window, with a plain address token of 1 to 8 digits
// (not FFFFFFFF) and data that fit the windows. For such a line the
// general path's steps come down to this: every run of digits after the
// address is cut into groups of two from its start, each group a byte.
// Makes its record at text (kFastTextSize bytes) and returns the bytes the
// line takes, line end included; returns 0, having decided nothing, for
// any other line. likely: what the line may well take, such as what the
// line before took, or 0.
using CleanLineReader = std::size_t (*)(const char* p, std::size_t available, bool checksumMode,
                                        CleanRecord& made, char* text, std::size_t likely);

// Converts the lines at p (available bytes) for as long as each has the
// shape, writing their records at the cursor. Returns the bytes the lines
// took. Stops, having decided nothing, before any other line, such as one
// whose address is kNotHex. A reader of lines in one run also stops before
// a line whose address does not carry on where the line before it ended
// (for check mode, which notes records in such runs), and hands back the
// first line's address in cursor.first.
using ShapedLinesReader = std::size_t (*)(const LineShape& shape, const char* p, std::size_t available,
                                          RecordCursor& cursor);

// The same for lines of a column shape (-a): the part before the column
// has shape.before, and the column, to the line's end, the learnt layout,
// showing the bytes of the record made; each line takes shape.line bytes.
// A reader of lines in one run also stops before a line whose bare column
// may be data, hex digits and separators alone (ColumnMayBeData): check
// mode leaves such a line to the general reading.
using ShapedColumnsReader = std::size_t (*)(const ColumnShape& shape, const char* p, std::size_t available,
                                            RecordCursor& cursor);

// How a kernel's reader tells the 16 characters at p apart: into classes,
// each a hex digit's value (0 to 15), kClassSeparator (a blank, tab, ':'
// or '=') or kClassOther; and, at text, each digit as its record writes
// it. A shaped reader compares every character that is no digit with the
// learnt line, so it may tell no separator apart. Each kernel says it as
// it reads, so that tests can hold every byte value against the rules.
inline constexpr std::uint8_t kClassSeparator = 0x10;
inline constexpr std::uint8_t kClassOther = 0x20;
using Classifier = void (*)(const char* p, std::uint8_t* classes, char* text);

// The CRC-32 of the bytes that crc was computed over, then the n at data,
// as zlib computes it (and U-Boot's crc32): check mode sums every byte the
// records write.
using Crc32Reader = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

// A processor kernel.
struct Kernel {
  const char* name;           // as TARVEX_KERNEL names it
  bool (*supported)();        // whether this processor runs it
  CleanLineReader clean;      // a clean line at a time
  ShapedLinesReader shaped;   // lines of a learnt shape; nullptr: none
  ShapedLinesReader shapedRun;  // the same, in one run; nullptr: none
  ShapedColumnsReader shapedColumns;     // lines of a learnt column shape; nullptr: none
  ShapedColumnsReader shapedColumnsRun;  // the same, in one run; nullptr: none
  Classifier classify;        // as clean reads characters
  Classifier classifyShaped;  // as shaped reads them; nullptr: none
  Crc32Reader crc32;
};

// "plain" runs on any processor; "ssse3" reads 16 characters at a time,
// and lines of a learnt shape, with their text column or without, in
// 16-byte blocks; "avx512" (BW and VBMI) reads lines of a learnt shape a
// whole line at a time, a column in a second vector. Both fold CRC-32s
// 64 bytes at a time where the processor has PCLMULQDQ. The kernel of that
// name if this processor runs it, else nullptr.
const Kernel* FindKernel(std::string_view name);
// The names of the kernels this processor runs, best last: "plain, ssse3".
std::string_view KernelsRun();
// The kernel the fast path runs: the best this processor has, chosen once,
// unless UseKernel chose another.
const Kernel& BestKernel();
void UseKernel(const Kernel& kernel);

}  // namespace detail
}  // namespace tarvex
