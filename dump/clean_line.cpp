#include "dump/clean_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "srec/record_builder.h"

// 16 bytes at a time on x86-64 processors that have SSSE3, chosen when the
// program runs, unless the plain steps alone were asked for. Only the
// functions marked for it use SSSE3; everything else runs anywhere.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && !defined(TARVEX_SCALAR)
#define TARVEX_SSSE3 1
#include <tmmintrin.h>
#define TARVEX_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define TARVEX_SSSE3 0
#endif
// Lines of a learnt shape, a whole line at a time, on processors that have
// AVX-512 BW and VBMI. Not on Windows, where GCC may keep 64-byte vectors
// in stack slots that are only 16-byte aligned.
#if TARVEX_SSSE3 && !defined(_WIN32)
#define TARVEX_AVX512 1
#include <immintrin.h>
#define TARVEX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#else
#define TARVEX_AVX512 0
#endif

namespace tarvex::detail {
namespace {

// A character's class: a digit's value, or one of these.
constexpr std::uint8_t kSep = 0x10;    // blank, tab, ':' or '='
constexpr std::uint8_t kOther = 0x20;  // anything the fast path leaves alone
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
  table['\n'] = table['\r'] = kEnd;
  return table;
}
constexpr auto kClass = MakeClassTable();

inline std::uint8_t ClassOf(char c) { return kClass[static_cast<std::uint8_t>(c)]; }

// For hex digits only: 'a'-'f' (bit 6 and bit 5 set) lose bit 5.
inline char UpperDigit(char c) { return static_cast<char>(c & ~((c >> 1) & 0x20)); }

// The record's data so far, as the groups are read.
struct Data {
  std::size_t i = 0;           // where in the line reading goes on
  char* out = nullptr;         // where the next byte's text goes
  std::uint32_t sum = 0;       // of the bytes, for the checksum
  std::size_t bytes = 0;       // how many
  std::size_t normalized = 0;  // the normalized line's length so far
};

// The address token: 1 to 8 digits, which end at a blank or tab; a ':' or
// '=' just before that stays in the token, anything else glued to it makes
// it one number. On success moves i past it and counts the token and its
// blank in normalized.
inline bool EndAddress(const char* p, std::size_t n, std::size_t digits, std::uint32_t address, Data& data) {
  if (digits == 0 || digits > 8 || address == kNotHex || data.i == n) return false;
  data.normalized = digits + 1;
  if (p[data.i] == ':' || p[data.i] == '=') {
    ++data.i;
    ++data.normalized;
    if (data.i == n) return false;
  }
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

// The record's type, count, address and checksum around its data, which
// data.out ends; kWidth address bytes. One form for each width, so that
// each shift is a constant.
template <std::size_t kWidth>
inline void MakeRecord(std::uint32_t address, const Data& data, char* text) {
  const auto count = static_cast<std::uint32_t>(kWidth + data.bytes + 1);
  text[0] = 'S';
  text[1] = static_cast<char>('0' + kWidth - 1);
  detail::PutHexPair(text + 2, static_cast<std::uint8_t>(count));
  std::uint32_t sum = data.sum + count;
  for (std::size_t b = 0; b < kWidth; ++b) {
    const auto byte = static_cast<std::uint8_t>(address >> (8 * (kWidth - 1 - b)));
    detail::PutHexPair(text + 4 + 2 * b, byte);
    sum += byte;
  }
  detail::PutHexPair(data.out, static_cast<std::uint8_t>(~sum));
}

// The line has ended at i (LF or CR): makes the record around the data at
// text + 4 + 2 * width, which data.out ends.
inline std::size_t Finish(const char* p, std::size_t n, std::uint32_t address, std::size_t width, bool checksumMode,
                          Data& data, DumpLine& line, char* text) {
  const std::size_t i = data.i;
  // A CR ends the line only right before its LF.
  std::size_t taken = i + 1;
  if (p[i] == '\r') {
    if (i + 1 == n || p[i + 1] != '\n') return 0;
    ++taken;
  }
  if (i > kWindowSize || data.normalized > kWindowSize + 1) return 0;  // data past the windows

  line.address = address;
  line.text = {};
  line.values.count = 0;
  line.dataLength = 0;
  line.blank = false;
  if (checksumMode) {
    // The last number is the sum of those before it, not data.
    const auto last = static_cast<std::uint32_t>(data.bytes == 0 ? 0 : ClassOf(data.out[-2]) << 4 | ClassOf(data.out[-1]));
    if (data.bytes == 0 || ((data.sum - last) & 0xFF) != last) {
      line.fate = LineFate::kChecksumError;
      line.record = {};
      return taken;
    }
    data.sum -= last;
    --data.bytes;
    data.out -= 2;
  }
  if (width == 2) {
    MakeRecord<2>(address, data, text);
  } else if (width == 3) {
    MakeRecord<3>(address, data, text);
  } else {
    MakeRecord<4>(address, data, text);
  }
  line.fate = LineFate::kRecord;
  line.record = std::string_view(text, static_cast<std::size_t>(data.out + 2 - text));
  return taken;
}

// The longest a clean line's data can write: every byte takes at least two
// characters of the window, but a digit alone before the line end.
static_assert(kFastTextSize >= 4 + 8 + 2 * ((kWindowSize + 2) / 2 + 1) + 2, "record text buffer too small");

// Writes the type, count and checksum around the address and data text
// that a line of the shape put at record + 4, and the line end; sum: of
// the address and data bytes. Returns the bytes written.
inline std::size_t EndShapedRecord(const LineShape& shape, std::size_t type, std::uint32_t sum, char* record) {
  const std::size_t width = type + 1;
  std::memcpy(record, shape.head[type - 1].data(), 4);
  const std::size_t end = 4 + 2 * width + 2 * shape.bytes;
  PutHexPair(record + end, static_cast<std::uint8_t>(~(sum + width + shape.bytes + 1)));
  record[end + 2] = '\n';
  return end + 3;
}

#if TARVEX_SSSE3
constexpr std::size_t kBlock = 16;
// A block's data can reach 16 bytes past where it starts writing, and it
// starts no later than 16 characters before the window's end.
static_assert(kFastTextSize >= 4 + 8 + 2 * ((kWindowSize + 2 - kBlock) / 2) + kBlock, "no room for a block");

// A block of 16 characters, classified.
struct Classes {
  unsigned hex = 0;  // bit k: character k is a hex digit
  unsigned sep = 0;  // bit k: character k is a blank, tab, ':' or '='
  __m128i value;     // each digit's value
  __m128i upper;     // the characters, letters in upper case
};

TARVEX_TARGET_SSSE3 inline Classes Classify(const char* p) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Unsigned range checks made signed: lo <= c < lo + n when c - lo - 128 < n - 128.
  const auto in = [](__m128i x, char lo, char n) {
    return _mm_cmplt_epi8(_mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo + 128))),
                          _mm_set1_epi8(static_cast<char>(n - 128)));
  };
  const __m128i digit = in(c, '0', 10);
  const __m128i letter = in(_mm_or_si128(c, _mm_set1_epi8(0x20)), 'a', 6);
  // The separators sit at distinct low nibbles (0, 9, A, D): looked up by
  // its low nibble, a separator finds itself, anything else does not
  // (bytes from 0x80 up find 0).
  const __m128i seps = _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', ':', 0, 0, '=', 0, 0);
  Classes k;
  k.hex = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  k.sep = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(seps, c), c)));
  k.value = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  k.upper = _mm_andnot_si128(_mm_and_si128(letter, _mm_set1_epi8(0x20)), c);
  return k;
}

// The value of the first digits (1 to 8) of the eight characters at p, all
// of them hex digits.
inline std::uint32_t HexValue8(const char* p, std::size_t digits) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // Each byte its digit's value: the low nibble, and 9 more for a letter.
  w = (w & 0x0F0F0F0F0F0F0F0Fu) + ((w >> 6) & 0x0101010101010101u) * 9;
  // The first character is the lowest byte: shifting up drops what follows
  // the token and brings in leading zeros. Then pairs, quads, all eight.
  w <<= 8 * (8 - digits);
  w = ((w << 4) | (w >> 8)) & 0x00FF00FF00FF00FFu;
  w = ((w << 8) | (w >> 16)) & 0x0000FFFF0000FFFFu;
  return static_cast<std::uint32_t>((w << 16) | (w >> 32));
}

// Bit k set for each character k of a line of a shape, line end included.
inline std::uint64_t ShapeMask(const LineShape& shape) {
  return shape.length == LineShape::kMaxLength ? ~std::uint64_t{0} : (std::uint64_t{1} << shape.length) - 1;
}

// For a line whose characters have the shape: its record's type, from its
// address, which is read from memory (8 bytes must be there); 0 if the
// line is not taken, for want of bytes or as its address is kNotHex.
inline std::size_t ShapedRecordType(const LineShape& shape, const char* q, std::size_t available) {
  if (shape.first + 8 > available) return 0;
  const std::uint32_t address = HexValue8(q + shape.first, shape.addressDigits);
  return address == kNotHex ? 0 : static_cast<std::size_t>(RecordTypeFor(address));
}

// Takes read characters, which make bytes data bytes: their text (at
// data.out, 16 bytes written) and their share of the sum (into sums).
TARVEX_TARGET_SSSE3 inline void Take(const Classes& k, __m128i text, __m128i weights, std::size_t read,
                                     std::size_t bytes, std::size_t perByte, Data& data, __m128i& sums) {
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i taken = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(read)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data.out), text);
  sums = _mm_add_epi16(sums, _mm_maddubs_epi16(k.value, _mm_and_si128(weights, taken)));
  data.i += read;
  data.out += 2 * bytes;
  data.bytes += bytes;
  data.normalized += perByte * bytes;
}

// How many characters fit before the first that does not (bit k of
// misfits set: character k does not).
inline std::size_t Fitting(unsigned misfits) { return static_cast<std::size_t>(__builtin_ctz(misfits | 0x10000u)); }

// Takes the groups of kPeriod characters (kPeriod - 1 digits, then one
// separator) the block k starts with; misfits: where it differs from that
// shape. Each group is a byte and takes kPeriod characters of the
// normalized line.
template <std::size_t kPeriod>
TARVEX_TARGET_SSSE3 inline bool TakeGroups(const Classes& k, unsigned misfits, __m128i text, __m128i weights,
                                           Data& data, __m128i& sums) {
  constexpr std::size_t kWhole = kBlock / kPeriod * kPeriod;
  if ((misfits & ((1u << kWhole) - 1)) == 0) {
    Take(k, text, weights, kWhole, kWhole / kPeriod, kPeriod, data, sums);
    return true;
  }
  const std::size_t e = Fitting(misfits);
  // A group that something other than a digit or separator (the line end)
  // cuts off right before its separator is a group too.
  const bool last = e % kPeriod == kPeriod - 1 && !(k.hex >> e & 1);
  const std::size_t bytes = e / kPeriod + last;
  if (bytes == 0) return false;
  Take(k, text, weights, last ? e : kPeriod * bytes, bytes, kPeriod, data, sums);
  return true;
}

// Reads as many whole groups of one shape as the block at data.i starts
// with, at a group's start: digits run together ('HHHH', pairs), 'HH '
// groups, or 'H ' groups. False if it took none.
//
// A block of whole groups advances by a constant, so that the next block's
// reading need not wait for this one's; only a block cut short, mostly the
// line's last, advances by what it found.
TARVEX_TARGET_SSSE3 inline bool TakeBlock(const char* p, Data& data, __m128i& sums) {
  const Classes k = Classify(p + data.i);
  if (!(k.hex & 1)) return false;
  // Where the block differs from a shape's digits and separators.
  const auto mismatch = [&](unsigned hex, unsigned sep) { return (k.hex ^ hex) | (k.sep ^ sep); };
  if (k.sep & 2) {  // 'H H H ': '0' before each digit
    const __m128i spread = _mm_setr_epi8(-1, 0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14);
    const __m128i zeros = _mm_setr_epi8('0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0);
    const __m128i weights = _mm_setr_epi8(1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0);
    return TakeGroups<2>(k, mismatch(0x5555, 0xAAAA), _mm_or_si128(_mm_shuffle_epi8(k.upper, spread), zeros),
                         weights, data, sums);
  }
  if (k.sep & 4) {  // 'HH HH HH ': the pairs side by side
    const __m128i pack = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, -1, -1, -1, -1, -1);
    const __m128i weights = _mm_setr_epi8(16, 1, 0, 16, 1, 0, 16, 1, 0, 16, 1, 0, 16, 1, 0, 16);
    return TakeGroups<3>(k, mismatch(0xB6DB, 0x4924), _mm_shuffle_epi8(k.upper, pack), weights, data, sums);
  }
  // 'HHHH': the text as it stands; an odd last digit is left
  const __m128i weights = _mm_setr_epi8(16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1);
  const unsigned misfits = mismatch(0xFFFF, 0);
  if (misfits == 0) {
    Take(k, k.upper, weights, 16, 8, 3, data, sums);
    return true;
  }
  const std::size_t bytes = Fitting(misfits) / 2;
  if (bytes == 0) return false;
  Take(k, k.upper, weights, 2 * bytes, bytes, 3, data, sums);
  return true;
}

// Where the first LF within n characters at p is, or n. Found apart from
// the reading of the line, so that the next line's start need not wait for
// this one to be read.
TARVEX_TARGET_SSSE3 inline std::size_t FindLineEnd(const char* p, std::size_t n) {
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))));
    if (lf != 0) return k + static_cast<std::size_t>(__builtin_ctz(lf));
  }
  while (k < n && p[k] != '\n') ++k;
  return k;
}

TARVEX_TARGET_SSSE3 std::size_t ReadCleanLineSsse3(const char* p, std::size_t available, bool checksumMode,
                                                   DumpLine& line, char* text, std::size_t likely) {
  const std::size_t n = std::min(available, kWindowSize + 2);  // the window, CR and LF
  // Most dumps' lines are all as long: an LF where the last line had its
  // own is taken for this line's end, and the reading below must agree.
  std::size_t end = likely - 1;
  if (likely == 0 || likely > n || p[end] != '\n') {
    end = FindLineEnd(p, n);
    if (end == n) return 0;
  }
  Data data;
  while (data.i < n && IsBlank(p[data.i])) ++data.i;
  std::size_t digits = 0;
  std::uint32_t address = 0;
  if (data.i + kBlock <= n) {
    digits = static_cast<std::size_t>(__builtin_ctz(~Classify(p + data.i).hex | 0x10000u));
    if (digits == 0 || digits > 8) return 0;
    address = HexValue8(p + data.i, digits);
    data.i += digits;
  } else {
    for (std::uint8_t v; data.i < n && (v = ClassOf(p[data.i])) < 16; ++data.i, ++digits) address = address << 4 | v;
  }
  if (!EndAddress(p, n, digits, address, data)) return 0;

  const auto width = static_cast<std::size_t>(RecordTypeFor(address)) + 1;
  data.out = text + 4 + 2 * width;
  // Each 16-bit lane sums at most 17 blocks of two digits: no overflow.
  __m128i sums = _mm_setzero_si128();
  Group group = Group::kTaken;
  while (group == Group::kTaken) {
    SkipSeparators(p, n, data);
    // Blocks start at a digit: the line's end is met without one.
    if (data.i + kBlock <= n && ClassOf(p[data.i]) < 16 && TakeBlock(p, data, sums)) continue;
    group = TakeGroup(p, n, data);
  }
  if (group == Group::kNotClean) return 0;
  sums = _mm_madd_epi16(sums, _mm_set1_epi16(1));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
  data.sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums));
  // What the reading took is the line found before it; if not, the LF
  // taken for its end was a later line's.
  const std::size_t taken = Finish(p, n, address, width, checksumMode, data, line, text);
  return taken == end + 1 ? end + 1 : taken;
}

// Lines of a learnt shape, 16 characters at a time: see ReadShapedLinesAvx512.
TARVEX_TARGET_SSSE3 std::size_t ReadShapedLinesSsse3(const LineShape& shape, const char* p, std::size_t available,
    RecordCursor& cursor) {
  // Locals, which the records' stores cannot alias.
  char* const out = cursor.out;
  const std::size_t room = cursor.room;
  std::size_t written = cursor.written;
  std::size_t lines = 0;
  std::size_t widest = 0;
  constexpr std::size_t kBlocks = LineShape::kBlocks;
  const std::size_t length = shape.length;
  const std::uint64_t inLine = ShapeMask(shape);
  const std::uint64_t fixed = inLine & ~shape.digits;
  const auto load = [](const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); };
  std::size_t taken = 0;
  // Four whole blocks are read, whatever the line's length.
  while (available - taken >= LineShape::kMaxLength && room - written > kFastTextSize) {
    const char* q = p + taken;
    __m128i upper[kBlocks];  // std::array would drop the vector type's attributes
    std::uint64_t digits = 0;
    std::uint64_t same = 0;
    __m128i sums = _mm_setzero_si128();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const Classes k = Classify(q + kBlock * b);
      const auto equal = _mm_movemask_epi8(_mm_cmpeq_epi8(load(q + kBlock * b), load(&shape.line[kBlock * b])));
      digits |= std::uint64_t{k.hex} << (kBlock * b);
      same |= std::uint64_t{static_cast<unsigned>(equal)} << (kBlock * b);
      upper[b] = k.upper;
      // Digit values up to 15, weights up to 16: each lane stays below 2000.
      sums = _mm_add_epi16(sums, _mm_maddubs_epi16(k.value, load(shape.weights[b].data())));
    }
    if ((digits & inLine) != shape.digits || (same & fixed) != fixed) break;
    const std::size_t type = ShapedRecordType(shape, q, available - taken);
    if (type == 0) break;

    const auto& shuffle = shape.shuffle[type - 1];
    for (std::size_t t = 0; t < shape.textBlocks[type - 1]; ++t) {
      __m128i text = load(shape.zeros[type - 1][t].data());
      for (std::size_t b = 0; b < shape.lineBlocks; ++b) {
        text = _mm_or_si128(text, _mm_shuffle_epi8(upper[b], load(shuffle[t][b].data())));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written + 4 + kBlock * t), text);
    }
    sums = _mm_madd_epi16(sums, _mm_set1_epi16(1));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    written += EndShapedRecord(shape, type, static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)), out + written);
    taken += length;
    widest = std::max(widest, type);
    ++lines;
  }
  cursor.written = written;
  cursor.lines += lines;
  cursor.widest = std::max(cursor.widest, static_cast<int>(widest));
  return taken;
}
#endif

#if TARVEX_AVX512
// GCC 12's AVX-512 headers start some operations from an undefined vector
// and then warn that it may be used uninitialized (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Lines of a learnt shape, a whole line at a time. A line has the shape
// when its digits are where the shape's are and every other character is
// the learnt one. Its address and data text is laid out by one permutation
// of the line: the address's last digits, with '0's before a short one,
// then the data digits, with a '0' before a digit alone; the checksum comes
// from the digits' values, weighted 16 for a byte's high half.
TARVEX_TARGET_AVX512 std::size_t ReadShapedLinesAvx512(const LineShape& shape, const char* p, std::size_t available,
    RecordCursor& cursor) {
  // Locals, which the records' stores cannot alias.
  char* const out = cursor.out;
  const std::size_t room = cursor.room;
  std::size_t written = cursor.written;
  std::size_t lines = 0;
  std::size_t widest = 0;
  const std::size_t length = shape.length;
  const std::uint64_t inLine = ShapeMask(shape);
  const std::uint64_t fixed = inLine & ~shape.digits;  // must be as learnt
  const __m512i learnt = _mm512_loadu_si512(shape.line.data());
  const __m512i zeros = _mm512_set1_epi8('0');
  std::size_t taken = 0;
  while (available - taken >= length && room - written > kFastTextSize) {
    const char* q = p + taken;
    const __m512i c = available - taken >= 64 ? _mm512_loadu_si512(q) : _mm512_maskz_loadu_epi8(inLine, q);
    // Unsigned range checks: lo <= c < lo + n.
    const std::uint64_t digit =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    const std::uint64_t letter = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(_mm512_or_si512(c, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a')), _mm512_set1_epi8(6));
    const std::uint64_t same = _mm512_cmpeq_epi8_mask(c, learnt);
    if (((digit | letter) & inLine) != shape.digits || (same & fixed) != fixed) break;
    const std::size_t type = ShapedRecordType(shape, q, available - taken);
    if (type == 0) break;

    const __m512i upper = _mm512_andnot_si512(_mm512_maskz_mov_epi8(letter, _mm512_set1_epi8(0x20)), c);
    const __m512i order = _mm512_loadu_si512(shape.order[type - 1].data());
    const __m512i text = _mm512_permutex2var_epi8(upper, order, zeros);
    // Each digit's value, 16 times it for a high half (15 << 4 stays within
    // its byte), summed in eight groups of eight.
    const __m512i low = _mm512_and_si512(c, _mm512_set1_epi8(0x0F));
    const __m512i value = _mm512_mask_add_epi8(low, letter, low, _mm512_set1_epi8(9));
    const __m512i weighted = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(shape.low, value), shape.high,
                                                  _mm512_slli_epi16(value, 4));
    const __m512i sums = _mm512_sad_epu8(weighted, _mm512_setzero_si512());
    __m256i half = _mm256_add_epi64(_mm512_castsi512_si256(sums), _mm512_extracti64x4_epi64(sums, 1));
    __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    quarter = _mm_add_epi64(quarter, _mm_unpackhi_epi64(quarter, quarter));
    const auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(quarter));

    _mm512_storeu_si512(out + written + 4, text);
    written += EndShapedRecord(shape, type, sum, out + written);
    taken += length;
    widest = std::max(widest, type);
    ++lines;
  }
  cursor.written = written;
  cursor.lines += lines;
  cursor.widest = std::max(cursor.widest, static_cast<int>(widest));
  return taken;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

std::size_t ReadCleanLinePlain(const char* p, std::size_t available, bool checksumMode, DumpLine& line, char* text,
                               std::size_t /*likely*/) {
  const std::size_t n = std::min(available, kWindowSize + 2);  // the window, CR and LF
  Data data;
  while (data.i < n && IsBlank(p[data.i])) ++data.i;
  std::size_t digits = 0;
  std::uint32_t address = 0;
  for (std::uint8_t v; data.i < n && (v = ClassOf(p[data.i])) < 16; ++data.i, ++digits) address = address << 4 | v;
  if (!EndAddress(p, n, digits, address, data)) return 0;

  const auto width = static_cast<std::size_t>(RecordTypeFor(address)) + 1;
  data.out = text + 4 + 2 * width;
  Group group = Group::kTaken;
  while (group == Group::kTaken) {
    SkipSeparators(p, n, data);
    group = TakeGroup(p, n, data);
  }
  if (group == Group::kNotClean) return 0;
  return Finish(p, n, address, width, checksumMode, data, line, text);
}

bool LearnLineShape(const char* p, std::size_t taken, LineShape& shape, bool words) {
  shape.length = 0;
  if (taken > LineShape::kMaxLength) return false;
  shape.digits = shape.high = shape.low = 0;
  for (std::size_t k = 0; k < taken; ++k) {
    if (HexDigitValue(static_cast<std::uint8_t>(p[k])) < 16) shape.digits |= std::uint64_t{1} << k;
  }
  const auto isDigit = [&](std::size_t k) { return k < taken && (shape.digits >> k & 1); };
  shape.first = 0;
  while (shape.first < taken && !isDigit(shape.first)) ++shape.first;
  if (shape.first == taken) return false;  // no address: no record either
  std::size_t end = shape.first;
  while (isDigit(end)) ++end;
  shape.addressDigits = end - shape.first;
  // The address's bytes, from its last digit, which is a low half.
  for (std::size_t k = shape.first; k < end; ++k) {
    ((end - 1 - k) % 2 == 0 ? shape.low : shape.high) |= std::uint64_t{1} << k;
  }
  // Each run of data digits is cut into pairs from its start; a digit left
  // over is a byte alone, written with a '0' before it.
  std::array<std::uint8_t, 2 * LineShape::kMaxLength> from{};
  std::size_t n = 0;
  for (std::size_t k = end; k < taken;) {
    if (!isDigit(k)) {
      ++k;
      continue;
    }
    if (isDigit(k + 1)) {
      from[n++] = static_cast<std::uint8_t>(k);
      shape.high |= std::uint64_t{1} << k;
      k += 1;
    } else {
      from[n++] = LineShape::kZero;
    }
    from[n++] = static_cast<std::uint8_t>(k);
    shape.low |= std::uint64_t{1} << k;
    k += 1;
  }
  if (words) {
    // Each run of 4 to 16 data digits, an even number, is a little-endian
    // word: its pairs are taken last first. A clean line's runs are its
    // tokens, and their pairs lie in from one after another.
    std::size_t pair = 0;  // of the run's first, in from
    for (std::size_t k = end; k < taken;) {
      if (!isDigit(k)) {
        ++k;
        continue;
      }
      const std::size_t start = k;
      while (isDigit(k)) ++k;
      const std::size_t digits = k - start;
      const std::size_t pairs = (digits + 1) / 2;
      if (digits >= 4 && digits <= 16 && digits % 2 == 0) {
        for (std::size_t a = pair, b = pair + pairs - 1; a < b; ++a, --b) {
          std::swap(from[2 * a], from[2 * b]);
          std::swap(from[2 * a + 1], from[2 * b + 1]);
        }
      }
      pair += pairs;
    }
  }
  // The text of the widest address and the data must fit one vector.
  if (8 + n > LineShape::kMaxLength) return false;
  shape.bytes = n / 2;
  for (std::size_t width = 2; width <= 4; ++width) {
    auto& order = shape.order[width - 2];
    order.fill(LineShape::kZero);
    // The address's last 2 * width digits, '0's before them if it has fewer;
    // the width is chosen so that the digits left out are '0's.
    for (std::size_t j = 0; j < 2 * width; ++j) {
      if (shape.addressDigits + j >= 2 * width) {
        order[j] = static_cast<std::uint8_t>(shape.first + shape.addressDigits + j - 2 * width);
      }
    }
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), order.begin() + static_cast<std::ptrdiff_t>(2 * width));
    // The same for 16-byte blocks.
    const std::size_t textLength = 2 * width + n;
    shape.textBlocks[width - 2] = (textLength + LineShape::kBlock - 1) / LineShape::kBlock;
    for (auto& text : shape.shuffle[width - 2]) {
      for (auto& block : text) block.fill(0x80);
    }
    for (auto& block : shape.zeros[width - 2]) block.fill(0);
    for (std::size_t o = 0; o < textLength; ++o) {
      const std::size_t t = o / LineShape::kBlock;
      const std::size_t at = o % LineShape::kBlock;
      if (order[o] == LineShape::kZero) {
        shape.zeros[width - 2][t][at] = '0';
      } else {
        shape.shuffle[width - 2][t][order[o] / LineShape::kBlock][at] =
            static_cast<std::uint8_t>(order[o] % LineShape::kBlock);
      }
    }
    auto& head = shape.head[width - 2];
    head[0] = 'S';
    head[1] = static_cast<char>('0' + width - 1);
    PutHexPair(head.data() + 2, static_cast<std::uint8_t>(width + shape.bytes + 1));
  }
  shape.lineBlocks = (taken + LineShape::kBlock - 1) / LineShape::kBlock;
  for (std::size_t k = 0; k < LineShape::kMaxLength; ++k) {
    shape.weights[k / LineShape::kBlock][k % LineShape::kBlock] =
        static_cast<std::uint8_t>(shape.high >> k & 1 ? 16 : shape.low >> k & 1);
  }
  shape.line.fill(0);
  std::memcpy(shape.line.data(), p, taken);
  shape.length = taken;
  return true;
}

namespace {

bool Anywhere() { return true; }

#if TARVEX_SSSE3
bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}
#endif

#if TARVEX_AVX512
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
#endif

// Every kernel built in, the better ones later.
constexpr Kernel kKernels[] = {
    {"plain", Anywhere, ReadCleanLinePlain, nullptr},
#if TARVEX_SSSE3
    {"ssse3", HasSsse3, ReadCleanLineSsse3, ReadShapedLinesSsse3},
#endif
#if TARVEX_AVX512
    {"avx512", HasAvx512, ReadCleanLineSsse3, ReadShapedLinesAvx512},
#endif
};

// The kernel the program runs: the best this processor has, unless
// UseKernel chose another.
const Kernel* chosen = nullptr;

}  // namespace

std::string_view KernelsRun() {
  static const std::string names = [] {
    std::string list;
    for (const Kernel& kernel : kKernels) {
      if (kernel.supported()) list += (list.empty() ? "" : ", ") + std::string(kernel.name);
    }
    return list;
  }();
  return names;
}

const Kernel* FindKernel(std::string_view name) {
  for (const Kernel& kernel : kKernels) {
    if (name == kernel.name) return kernel.supported() ? &kernel : nullptr;
  }
  return nullptr;
}

const Kernel& BestKernel() {
  if (!chosen) {
    for (const Kernel& kernel : kKernels) {
      if (kernel.supported()) chosen = &kernel;
    }
  }
  return *chosen;
}

void UseKernel(const Kernel& kernel) { chosen = &kernel; }

}  // namespace tarvex::detail
