// The code every processor kernel shares, written once: the steps that
// read a clean line one character at a time (the plain kernel is made of
// them alone; the others fall back on them at a line's edges), the making
// of a record around its data, and the lines of a learnt shape.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dump/kernels/kernel.h"
#include "dump/line_shape.h"
#include "dump/reading_rules.h"
#include "srec/record_text.h"

// 16 bytes at a time on x86-64 processors that have SSSE3, chosen when the
// program runs, unless the plain steps alone were asked for. Only the
// functions marked for it use SSSE3; everything else runs anywhere.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && !defined(TARVEX_SCALAR)
#define TARVEX_SSSE3 1
#define TARVEX_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define TARVEX_SSSE3 0
#endif
// Lines of a learnt shape, a whole line at a time, on processors that have
// AVX-512 BW and VBMI. Not on Windows, where GCC may keep 64-byte vectors
// in stack slots that are only 16-byte aligned.
#if TARVEX_SSSE3 && !defined(_WIN32)
#define TARVEX_AVX512 1
#define TARVEX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#else
#define TARVEX_AVX512 0
#endif

namespace tarvex::detail {

// Each kernel's entry points, for the registry.
std::size_t ReadCleanLinePlain(const char* p, std::size_t available, bool checksumMode, CleanRecord& made, char* text,
                               std::size_t likely);
void ClassifyPlain(const char* p, std::uint8_t* classes, char* text);
std::uint32_t Crc32Plain(std::uint32_t crc, const std::uint8_t* data, std::size_t n);
#if TARVEX_SSSE3
std::uint32_t Crc32Fold(std::uint32_t crc, const std::uint8_t* data, std::size_t n);
bool HasSsse3();
std::size_t ReadCleanLineSsse3(const char* p, std::size_t available, bool checksumMode, CleanRecord& made, char* text,
                               std::size_t likely);
void ClassifySsse3(const char* p, std::uint8_t* classes, char* text);
// The shaped readers are made twice: for lines in one run (kOneRun, see
// RecordCursor) and for any lines, so that a plain run pays nothing for
// check mode's runs.
template <bool kOneRun>
TARVEX_TARGET_SSSE3 std::size_t ReadShapedLinesSsse3(const LineShape& shape, const char* p, std::size_t available,
                                                     RecordCursor& cursor);
template <bool kOneRun>
TARVEX_TARGET_SSSE3 std::size_t ReadShapedColumnsSsse3(const ColumnShape& shape, const char* p, std::size_t available,
                                                       RecordCursor& cursor);
#endif
#if TARVEX_AVX512
bool HasAvx512();
TARVEX_TARGET_AVX512 void ClassifyAvx512(const char* p, std::uint8_t* classes, char* text);
template <bool kOneRun>
TARVEX_TARGET_AVX512 std::size_t ReadShapedLinesAvx512(const LineShape& shape, const char* p, std::size_t available,
                                                       RecordCursor& cursor);
template <bool kOneRun>
TARVEX_TARGET_AVX512 std::size_t ReadShapedColumnsAvx512(const ColumnShape& shape, const char* p,
                                                         std::size_t available, RecordCursor& cursor);
#endif

// A character's class: a digit's value, or one of these.
constexpr std::uint8_t kSep = kClassSeparator;  // blank, tab, ':' or '='
constexpr std::uint8_t kOther = kClassOther;    // anything the fast path leaves alone
constexpr std::uint8_t kEnd = 0x30;    // LF, or CR before it: the line's end

constexpr std::array<std::uint8_t, 256> MakeClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const std::uint8_t digit = HexDigitValue(c);
    table[c] = digit < 16 ? digit : kOther;
  }
  for (std::size_t c = 0; c < table.size(); ++c) {
    if (IsSeparator(static_cast<char>(c))) table[c] = kSep;
  }
  table[kLineFeed] = table[kCarriageReturn] = kEnd;
  return table;
}
constexpr auto kClass = MakeClassTable();

inline std::uint8_t ClassOf(char c) { return kClass[static_cast<std::uint8_t>(c)]; }

// For hex digits only: letters (the letter bit set) lose the case bit, one
// below it; the result is the digit as a record writes it.
static_assert(kLetterBit >> 1 == kCaseBit, "a letter's case bit must be one below its letter bit");
constexpr char UpperDigit(char c) { return static_cast<char>(c & ~((c >> 1) & kCaseBit)); }
constexpr bool DigitsWrittenAsRecordsDo() {
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint8_t value = HexDigitValue(c);
    if (value < 16 && UpperDigit(static_cast<char>(c)) != detail::kHexPairs[value][1]) return false;
  }
  return true;
}
static_assert(DigitsWrittenAsRecordsDo(), "a digit must be copied as a record writes its value");

// The separators by their low nibble, made from the rule: each nibble
// holds the one separator that ends in it, or 0. Made so that a byte finds
// itself in it exactly when it is a separator.
constexpr std::array<char, 16> MakeSeparatorsByNibble() {
  std::array<char, 16> table{};
  for (std::size_t c = 1; c < 0x80; ++c) {
    if (IsSeparator(static_cast<char>(c))) table[c & 0x0F] = static_cast<char>(c);
  }
  return table;
}
constexpr std::array<char, 16> kSeparatorsByNibble = MakeSeparatorsByNibble();
constexpr bool SeparatorsFindThemselvesAlone() {
  for (std::size_t c = 0; c < 0x80; ++c) {
    if ((kSeparatorsByNibble[c & 0x0F] == static_cast<char>(c)) != IsSeparator(static_cast<char>(c))) return false;
  }
  return true;
}
static_assert(SeparatorsFindThemselvesAlone(), "two separators share a low nibble, or NUL finds itself");

// The record's data so far, as the groups are read.
struct Data {
  std::size_t i = 0;           // where in the line reading goes on
  char* out = nullptr;         // where the next byte's text goes
  std::uint32_t sum = 0;       // of the bytes, for the checksum
  std::size_t bytes = 0;       // how many
  std::size_t normalized = 0;  // the normalized line's length so far
  std::size_t head = 0;        // of it, the address token and its blank
};

// The address token: 1 to 8 digits, which end at a blank or tab; a ':' or
// '=' just before that stays in the token, anything else glued to it makes
// it one number. On success moves i past it and counts the token and its
// blank in normalized.
inline bool EndAddress(const char* p, std::size_t n, std::size_t digits, std::uint32_t address, Data& data) {
  if (digits == 0 || digits > kAddressDigits || address == kNotHex || data.i == n) return false;
  data.normalized = digits + 1;
  if (IsMark(p[data.i])) {
    ++data.i;
    ++data.normalized;
    if (data.i == n) return false;
  }
  data.head = data.normalized;
  return IsBlank(p[data.i]) || ClassOf(p[data.i]) == kEnd;
}

inline void SkipSeparators(const char* p, std::size_t n, Data& data) {
  while (data.i < n && ClassOf(p[data.i]) == kSep) ++data.i;
}

enum class Group { kTaken, kLineEnd, kNotClean };

// One group at i: two digits, or a digit alone before a separator or the
// line's end. Each takes itself and a blank in the normalized line.
inline Group TakeGroup(const char* p, std::size_t n, Data& data) {
  const std::size_t i = data.i;
  if (i == n) return Group::kNotClean;  // no line end in sight
  const std::uint8_t high = ClassOf(p[i]);
  if (high == kEnd) return Group::kLineEnd;
  if (high >= 16 || i + 1 == n) return Group::kNotClean;
  const std::uint8_t low = ClassOf(p[i + 1]);
  if (low < 16) {
    data.out[0] = UpperDigit(p[i]);
    data.out[1] = UpperDigit(p[i + 1]);
    data.sum += static_cast<std::uint32_t>(high << 4 | low);
    data.i += 2;
    data.normalized += 3;
  } else if (low == kSep || low == kEnd) {
    data.out[0] = '0';
    data.out[1] = UpperDigit(p[i]);
    data.sum += high;
    data.i += 1;
    data.normalized += 2;
  } else {
    return Group::kNotClean;
  }
  data.out += 2;
  ++data.bytes;
  return Group::kTaken;
}

// The line has ended at i (LF or CR): makes the record around the data at
// DataText(width), which data.out ends.
inline std::size_t Finish(const char* p, std::size_t n, std::uint32_t address, std::size_t width, bool checksumMode,
                          Data& data, CleanRecord& made, char* text) {
  const std::size_t i = data.i;
  // A CR ends the line only right before its LF.
  std::size_t taken = i + 1;
  if (p[i] == kCarriageReturn) {
    if (i + 1 == n || p[i + 1] != kLineFeed) return 0;
    ++taken;
  }
  if (i > kWindowSize || data.normalized > kWindowSize + 1) return 0;  // data past the windows

  made.address = address;
  made.numbersText = data.normalized - data.head;
  if (checksumMode) {
    // The last number is the sum of those before it, not data.
    const auto last = static_cast<std::uint32_t>(data.bytes == 0 ? 0 : ClassOf(data.out[-2]) << 4 | ClassOf(data.out[-1]));
    if (!ChecksumHolds(data.bytes, data.sum - last, last)) {
      made.fate = LineFate::kChecksumError;
      made.record = {};
      return taken;
    }
    data.sum -= last;
    --data.bytes;
    data.out -= 2;
  }
  made.fate = LineFate::kRecord;
  made.record = std::string_view(text, FrameRecord(text, width, address, data.bytes, data.sum));
  return taken;
}

// The longest a clean line's data can write: every byte takes at least two
// characters of the window, but a digit alone before the line end.
static_assert(kFastTextSize >= RecordTextLength(4, (kWindowSize + 2) / 2 + 1), "record text buffer too small");

// Writes the type, count and checksum around the address and data text
// that a line of the shape put at record + kAddressText, and the line end;
// sum: of the address and data bytes. Returns the bytes written.
inline std::size_t EndShapedRecord(const LineShape& shape, std::size_t type, std::uint32_t sum, char* record) {
  const std::size_t width = DataRecordWidth(static_cast<std::int32_t>(type));
  std::memcpy(record, shape.head[type - 1].data(), kAddressText);
  const std::size_t end = PutRecordChecksum(record, width, shape.bytes, sum);
  record[end] = kRecordEnd;
  return end + 1;
}

// A shaped reader's records so far: counted in a local, which the
// records' stores cannot alias, and handed back to the cursor at the end.
struct ShapedRun {
  explicit ShapedRun(const RecordCursor& cursor) : out(cursor.out), room(cursor.room), written(cursor.written) {}
  bool HasRoom() const { return room - written > kFastTextSize; }
  // For a line whose characters have the shape, at q: its record's type,
  // from its address, which is read from memory (8 bytes must be there);
  // 0 if the line is not taken, for want of bytes, as its address is
  // kNotHex, or as it breaks the one run asked for.
  template <bool kOneRun>
  std::size_t TypeOf(const LineShape& shape, const char* q, std::size_t available) {
    if (shape.first + 8 > available) return 0;
    const std::uint32_t address = ShapeAddress(shape, q);
    if (address == kNotHex) return 0;
    if constexpr (kOneRun) {
      if (lines == 0) first = address;
      if (lines != 0 && address != next) return 0;
      next = std::uint64_t{address} + shape.bytes;
    }
    return static_cast<std::size_t>(RecordTypeFor(address));
  }
  // Where the next record goes; a line puts its address and data text
  // kAddressText characters on.
  char* Record() const { return out + written; }
  // Ends that record, of the type, whose address and data bytes add up
  // to sum.
  void End(const LineShape& shape, std::size_t type, std::uint32_t sum) {
    written += EndShapedRecord(shape, type, sum, out + written);
    widest = std::max(widest, type);
    ++lines;
  }
  void HandBack(RecordCursor& cursor) const {
    cursor.written = written;
    cursor.lines += lines;
    cursor.widest = std::max(cursor.widest, static_cast<int>(widest));
    cursor.first = first;
  }

  char* const out;
  const std::size_t room;
  std::size_t written;
  std::size_t lines = 0;
  std::size_t widest = 0;
  std::uint32_t first = 0;
  std::uint64_t next = 0;  // the address that carries the run on
};

}  // namespace tarvex::detail
