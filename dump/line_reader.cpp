#include "dump/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dump/line_reference.h"
#include "srec/record_builder.h"

// SIMD on x86-64, where SSE2 always is, unless the scalar path was asked for.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64)) && !defined(TARVEX_SCALAR)
#define TARVEX_SIMD 1
#include <emmintrin.h>
#else
#define TARVEX_SIMD 0
#endif

namespace tarvex {
namespace {

// Each reading stage looks at no more than this many characters of a line.
constexpr std::size_t kWindowSize = 255;
// The longest normalized line: a window of one long data token, regrouped.
constexpr std::size_t kMaxNormalizedLength = 382;

using HeadBuffer = std::array<char, LineReader::kHeadSize + 1>;
// Whatever the characters, a head that is cut off holds a whole window.
static_assert(LineReader::kHeadSize - (MB_LEN_MAX - 1) >= MB_LEN_MAX * kWindowSize,
              "a full head must reach past the window");

constexpr std::uint8_t kSkip = 0x10;
constexpr std::uint8_t kBad = 0xFF;

// Digit value, kSkip for characters ParseHex passes over, kBad otherwise.
// Skipped are those that are at most 0x20 as a signed byte: the blank,
// every control character and every byte from 0x80 up.
constexpr std::array<std::uint8_t, 256> MakeHexTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    if (c <= 0x20 || c >= 0x80) {
      table[c] = kSkip;
    } else if (c >= '0' && c <= '9') {
      table[c] = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    } else {
      table[c] = kBad;
    }
  }
  return table;
}

// Character classes, so that each byte costs one look-up.
constexpr std::uint8_t kBlank = 1;    // blank or tab: ends every token
constexpr std::uint8_t kSep = 2;      // blank, tab, ':' or '=': ends data tokens
constexpr std::uint8_t kControl = 4;  // below 0x20, tab excepted: ends the line

constexpr std::array<std::uint8_t, 256> MakeClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = kControl;
  table[' '] = table['\t'] = kBlank | kSep;
  table[':'] = table['='] = kSep;
  return table;
}

constexpr std::array<char, 256> MakeUpperTable() {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return table;
}

// For ReadValues: the digit value in the low four bits, and flags.
constexpr std::uint8_t kIsDigit = 0x10;
constexpr std::uint8_t kEndsData = 0x40;     // blank or tab
constexpr std::uint8_t kEndsAddress = 0x80;  // blank, tab, ':' or '='

constexpr std::array<std::uint8_t, 256> MakeTokenTable() {
  const auto hex = MakeHexTable();
  const auto classes = MakeClassTable();
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    std::uint8_t info = hex[c] < 16 ? static_cast<std::uint8_t>(kIsDigit | hex[c]) : 0;
    if (classes[c] & kBlank) info |= kEndsData;
    if (classes[c] & kSep) info |= kEndsAddress;
    table[c] = info;
  }
  return table;
}

constexpr auto kHexTable = MakeHexTable();
constexpr auto kTokenTable = MakeTokenTable();
constexpr auto kClass = MakeClassTable();
constexpr auto kUpper = MakeUpperTable();

// The window rounded up to whole copy blocks, which the compiler inlines:
// for a short line a library call costs more than the copy itself.
constexpr std::size_t kCopyBlock = 64;
constexpr std::size_t kWorkBuffer = 256;
static_assert(kWorkBuffer >= kWindowSize && kWorkBuffer % kCopyBlock == 0, "window must fit whole blocks");
static_assert(LineReader::kHeadSize >= kWorkBuffer && LineReader::kHeadSize > kMaxNormalizedLength,
              "head too small");

inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t ClassOf(char c) { return kClass[Byte(c)]; }
inline char ToUpper(char c) { return kUpper[Byte(c)]; }

// Decides whether a line holds data that the reading windows cannot see:
// a character other than blank, tab, ':' or '=' beyond the 255th character,
// before the first control character other than tab. Fed the line (after
// substitutions) in pieces, so a line of any length can be judged.
class WindowCheck {
 public:
  // position: where in the line the first byte fed lies.
  explicit WindowCheck(std::size_t position = 0) : position_(position) {}

  void Feed(std::string_view piece) {
    for (const char c : piece) {
      if (Ended()) return;
      const std::uint8_t cls = ClassOf(c);
      if (cls & kControl) {
        ended_ = true;
      } else if (position_ >= kWindowSize) {
        overflow_ = !(cls & kSep);
        text_ = text_ || !(cls & kBlank);
      }
      ++position_;
    }
  }
  // Takes the verdict on the text that follows what this check was fed.
  void Join(const WindowCheck& rest) {
    if (Ended()) return;
    ended_ = rest.ended_;
    overflow_ = rest.overflow_;
    text_ = text_ || rest.text_;
  }
  // Whether the verdict is settled, whatever follows.
  bool Ended() const { return ended_ || overflow_; }
  bool Overflow() const { return overflow_; }
  void SetOverflow() { overflow_ = true; }
  // Whether anything but blanks and tabs lies past the window.
  bool Text() const { return text_; }

 private:
  std::size_t position_;
  bool ended_ = false;
  bool overflow_ = false;
  bool text_ = false;
};

// Rewrites the line (length bytes, substitutions made) in place into its
// canonical form: address token, then the data as two-digit groups, upper
// case, each token followed by one blank, cut at the first control
// character. NUL-terminates it and returns its length. Feeds the line to
// check, and flags data past the window of the result.
std::size_t NormalizeLine(HeadBuffer& line, std::size_t length, WindowCheck& check) {
  // A line shorter than the window holds nothing beyond it.
  if (length >= kWindowSize) check.Feed({line.data(), length});

  // Only the first 255 characters take part. They are read from a work
  // copy, made in whole blocks, so the result can go straight into line:
  // regrouping makes it longer than what it is made from.
  std::size_t n = std::min(length, kWindowSize);
  std::array<char, kWorkBuffer> work;
  for (std::size_t k = 0; k < n; k += kCopyBlock) std::memcpy(work.data() + k, line.data() + k, kCopyBlock);
  const char* in = work.data();
  // Where a control character stops a token: a NUL ends the text as its end
  // would, any other one cuts the output there. Returns whether it cut.
  const auto cutsAt = [&](std::size_t at) {
    if (at >= n || !(ClassOf(in[at]) & kControl)) return false;
    if (in[at] != '\0') return true;
    n = at;
    return false;
  };

  char* out = line.data();
  std::size_t o = 0;
  std::size_t i = 0;
  // The address token ends at blank or tab only, so '0000:' keeps its ':',
  // and it is not regrouped.
  while (i < n && (ClassOf(in[i]) & kBlank)) ++i;
  if (i < n && in[i] != '\0') {
    for (; i < n && !(ClassOf(in[i]) & (kBlank | kControl)); ++i) out[o++] = ToUpper(in[i]);
    bool cut = cutsAt(i);
    if (!cut) out[o++] = ' ';
    while (!cut) {
      while (i < n && (ClassOf(in[i]) & kSep)) ++i;
      // Most data tokens are one or two characters and a separator: a
      // group each.
      while (i + 2 < n) {
        const char a = in[i];
        const char b = in[i + 1];
        if (ClassOf(a) & (kSep | kControl)) break;
        out[o] = ToUpper(a);
        if (ClassOf(b) & kSep) {
          out[o + 1] = ' ';
          o += 2;
          i += 2;
          continue;
        }
        if ((ClassOf(b) & kControl) || !(ClassOf(in[i + 2]) & kSep)) break;
        out[o + 1] = ToUpper(b);
        out[o + 2] = ' ';
        o += 3;
        i += 3;
      }
      while (i < n && (ClassOf(in[i]) & kSep)) ++i;
      if (i == n) break;
      const std::size_t start = i;
      while (i < n && !(ClassOf(in[i]) & (kSep | kControl))) ++i;
      cut = cutsAt(i);
      // Data tokens come out as two-digit groups, each followed by a blank;
      // a control character in the token cuts the line just before it,
      // after the blank of a group it completes.
      std::size_t j = start;
      for (; j + 2 <= i; j += 2) {
        out[o] = ToUpper(in[j]);
        out[o + 1] = ToUpper(in[j + 1]);
        out[o + 2] = ' ';
        o += 3;
      }
      if (j < i) {
        out[o++] = ToUpper(in[j]);
        if (!cut) out[o++] = ' ';
      }
    }
  }
  line[o] = '\0';
  for (std::size_t j = kWindowSize; j < o; ++j) {
    if (out[j] != ' ') {
      check.SetOverflow();
      break;
    }
  }
  return o;
}

}  // namespace

bool IsHexDigit(char c) {
  return kHexTable[Byte(c)] < 16;
}

std::uint32_t ParseHex(std::string_view token) {
  std::uint32_t value = 0;
  for (const char c : token) {
    const std::uint8_t digit = kHexTable[Byte(c)];
    if (digit < 16) {
      value = value * 16 + digit;
    } else if (digit == kBad) {
      return kNotHex;
    }
  }
  return value;
}

namespace {

// The value of the token at i, which ends at a character of class ends;
// moves i to that character.
std::uint32_t ReadToken(const char* in, std::size_t n, std::size_t& i, std::uint8_t ends) {
  const std::size_t start = i;
  while (i < n && !(kTokenTable[Byte(in[i])] & ends)) ++i;
  return ParseHex({in + start, i - start});
}

}  // namespace

// Every token but the last needs a delimiter after it, so the window holds
// no more tokens than there are slots.
static_assert((kWindowSize + 1) / 2 <= kMaxValues, "a window's tokens must fit the slots");

void ReadValues(std::string_view line, LineValues& values) {
  const char* in = line.data();
  const std::size_t n = std::min(line.size(), kWindowSize);
  std::uint32_t* out = values.values.data();
  std::size_t count = 0;
  std::size_t i = 0;
  // The address token ends at ':' or '=' as well; later tokens do not.
  while (i < n && (kTokenTable[Byte(in[i])] & kEndsAddress)) ++i;
  if (i < n) {
    out[count++] = ReadToken(in, n, i, kEndsAddress);
    if (i < n) ++i;  // its delimiter, whichever it was
  }
  while (i < n) {
    while (i < n && (kTokenTable[Byte(in[i])] & kEndsData)) ++i;
    // Most data tokens are one or two hex digits and a blank.
    while (i + 2 < n) {
      const std::uint8_t high = kTokenTable[Byte(in[i])];
      const std::uint8_t low = kTokenTable[Byte(in[i + 1])];
      if (!(high & kIsDigit)) break;
      if (low & kEndsData) {
        out[count++] = high & 0x0Fu;
        i += 2;
      } else if ((low & kIsDigit) && (kTokenTable[Byte(in[i + 2])] & kEndsData)) {
        out[count++] = (high & 0x0Fu) << 4 | (low & 0x0Fu);
        i += 3;
      } else {
        break;
      }
    }
    while (i < n && (kTokenTable[Byte(in[i])] & kEndsData)) ++i;
    if (i < n) out[count++] = ReadToken(in, n, i, kEndsData);
  }
  values.count = static_cast<std::int32_t>(count);
}

bool ChecksumMatches(const LineValues& values) {
  if (values.count < 2) return false;
  std::uint32_t sum = 0;
  for (std::int32_t i = 1; i < values.count - 1; ++i) sum += values.values[static_cast<std::size_t>(i)];
  return (sum & 0xFF) == values.values[static_cast<std::size_t>(values.count - 1)];
}

namespace {

// For the fast path: a digit's value, or one of these.
constexpr std::uint8_t kFastSep = 0x10;    // blank, tab, ':' or '='
constexpr std::uint8_t kFastOther = 0x20;  // anything the fast path leaves alone
constexpr std::uint8_t kFastEnd = 0x30;    // LF, or CR before it: the line's end

constexpr std::array<std::uint8_t, 256> MakeFastTable() {
  const auto hex = MakeHexTable();
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = hex[c] < 16 ? hex[c] : kFastOther;
  table[' '] = table['\t'] = table[':'] = table['='] = kFastSep;
  table['\n'] = table['\r'] = kFastEnd;
  return table;
}
constexpr auto kFast = MakeFastTable();

#if TARVEX_SIMD
// Sixteen bytes at a time for the three shapes dumps mostly have: digits
// run together, 'HH ' groups and 'H ' groups. SSE2 only, which every
// x86-64 processor has.
constexpr std::size_t kBlock = 16;

struct Block {
  std::size_t read = 0;  // bytes of the line taken; 0: not one of the shapes
  std::size_t bytes = 0;
  std::size_t normalized = 0;
};

// The sum of the bytes of v at the positions where mask has 0xFF.
inline std::uint32_t SumBytes(__m128i v, __m128i mask) {
  const __m128i sums = _mm_sad_epu8(_mm_and_si128(v, mask), _mm_setzero_si128());
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

inline __m128i Bytes(char a, char b, char c) {  // a pattern repeating every three bytes
  return _mm_setr_epi8(a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, 0);
}

// Reads one block at a group boundary, writes its record text at out and
// adds its bytes to sum.
inline Block TakeBlock(const char* p, char* out, std::uint32_t& sum) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  const __m128i sep = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t'))),
                                   _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(':')), _mm_cmpeq_epi8(c, _mm_set1_epi8('='))));
  const int hexMask = _mm_movemask_epi8(_mm_or_si128(digit, letter));
  const int sepMask = _mm_movemask_epi8(sep);
  // Digit values, and the text: letters in upper case.
  const __m128i value = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  const __m128i upper = _mm_andnot_si128(_mm_and_si128(letter, _mm_set1_epi8(0x20)), c);
  const __m128i even = _mm_set1_epi16(0x00FF);
  const __m128i odd = _mm_set1_epi16(static_cast<short>(0xFF00));
  if (hexMask == 0xFFFF) {  // 'HHHHHHHHHHHHHHHH': eight bytes, the text as it stands
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), upper);
    sum += 16 * SumBytes(value, even) + SumBytes(value, odd);
    return {16, 8, 24};
  }
  if (hexMask == 0x5555 && sepMask == 0xAAAA) {  // 'H H H H H H H H ': '0' before each digit
    const __m128i shifted = _mm_slli_si128(upper, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_and_si128(shifted, odd), _mm_and_si128(_mm_set1_epi8('0'), even)));
    sum += SumBytes(value, even);
    return {16, 8, 16};
  }
  if ((hexMask & 0x7FFF) == 0x36DB && (sepMask & 0x7FFF) == 0x4924) {  // 'HH HH HH HH HH '
    // Bytes 0-1, 3-4, 6-7, 9-10 and 12-13 side by side.
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(upper));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(upper, upper)));
    const std::uint64_t first = (low & 0xFFFF) | (low >> 24 & 0xFFFF) << 16 | (low >> 48) << 32 |
                                (high >> 8 & 0xFFFF) << 48;
    const auto second = static_cast<std::uint16_t>(high >> 32);
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 2);
    sum += 16 * SumBytes(value, Bytes(-1, 0, 0)) + SumBytes(value, Bytes(0, -1, 0));
    return {15, 5, 15};
  }
  return {};
}
#endif

// The fast path: a clean line straight to its record text, at text (at
// least kFastTextSize bytes). It takes only lines made of hex digits,
// blanks, tabs, ':' and '=', ended by LF or CR LF within the window, whose
// address is a plain token of 1 to 8 digits (not FFFFFFFF) and whose data
// fits the windows; for them the general path's steps come down to this:
// every run of digits after the address is cut into groups of two, each
// group a byte. Returns the bytes the line takes, line end included, or 0,
// having decided nothing, for any other line.
std::size_t ReadCleanLine(const char* p, std::size_t available, bool checksumMode, DumpLine& line, char* text) {
  const std::size_t n = std::min(available, kWindowSize + 2);  // the window, CR and LF
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  const std::size_t start = i;
  std::uint32_t address = 0;
  for (std::uint8_t v; i < n && (v = kFast[Byte(p[i])]) < 16; ++i) address = address << 4 | v;
  const std::size_t digits = i - start;
  if (digits == 0 || digits > 8 || address == kNotHex || i == n) return 0;
  // The normalized line's length so far: the address token and its blank.
  std::size_t normalized = digits + 1;
  // The address token ends at a blank or tab; a ':' or '=' just before
  // that stays in it, anything else glued to it makes it one number.
  if (p[i] == ':' || p[i] == '=') {
    ++i;
    ++normalized;
    if (i == n || !(p[i] == ' ' || p[i] == '\t' || kFast[Byte(p[i])] == kFastEnd)) return 0;
  } else if (!(p[i] == ' ' || p[i] == '\t' || kFast[Byte(p[i])] == kFastEnd)) {
    return 0;
  }

  const auto type = static_cast<std::size_t>(RecordTypeFor(address));
  const std::size_t width = type + 1;
  char* out = text + 4 + 2 * width;
  std::uint32_t sum = 0;
  std::uint32_t last = 0;
  std::size_t bytes = 0;
  // Digits pair up within a run, from its start; a run's odd last digit is
  // a byte alone. Each group takes itself and a blank in the normalized
  // line.
  for (;;) {
    while (i < n && kFast[Byte(p[i])] == kFastSep) ++i;
    if (i == n) return 0;  // no line end in sight
#if TARVEX_SIMD
    const std::size_t before = bytes;
    while (i + kBlock <= n) {
      const Block block = TakeBlock(p + i, out, sum);
      if (block.read == 0) break;
      i += block.read;
      out += 2 * block.bytes;
      bytes += block.bytes;
      normalized += block.normalized;
    }
    // The last byte so far, from its text, once the blocks are done.
    if (bytes != before) last = static_cast<std::uint32_t>(kFast[Byte(out[-2])] << 4 | kFast[Byte(out[-1])]);
    if (i == n) return 0;
#endif
    const std::uint8_t high = kFast[Byte(p[i])];
    if (high == kFastEnd) break;
    if (high >= 16 || i + 1 == n) return 0;
    const std::uint8_t low = kFast[Byte(p[i + 1])];
    if (low < 16) {
      last = static_cast<std::uint32_t>(high << 4 | low);
      out[0] = ToUpper(p[i]);
      out[1] = ToUpper(p[i + 1]);
      i += 2;
      normalized += 3;
    } else if (low == kFastSep || low == kFastEnd) {
      last = high;
      out[0] = '0';
      out[1] = ToUpper(p[i]);
      i += 1;
      normalized += 2;
    } else {
      return 0;
    }
    out += 2;
    sum += last;
    ++bytes;
  }
  // A CR ends the line only right before its LF.
  std::size_t taken = i + 1;
  if (p[i] == '\r') {
    if (i + 1 == n || p[i + 1] != '\n') return 0;
    ++taken;
  }
  if (i > kWindowSize || normalized > kWindowSize + 1) return 0;  // data past the windows

  line.address = address;
  line.text = {};
  line.values.count = 0;
  line.dataLength = 0;
  line.blank = false;
  if (checksumMode) {
    // The last number is the sum of those before it, not data.
    if (bytes == 0 || ((sum - last) & 0xFF) != last) {
      line.fate = LineFate::kChecksumError;
      line.record = {};
      return taken;
    }
    sum -= last;
    --bytes;
    out -= 2;
  }
  const auto count = static_cast<std::uint32_t>(width + bytes + 1);
  text[0] = 'S';
  text[1] = static_cast<char>('0' + type);
  detail::PutHexPair(text + 2, static_cast<std::uint8_t>(count));
  sum += count;
  for (std::size_t b = 0; b < width; ++b) {
    const auto byte = static_cast<std::uint8_t>(address >> (8 * (width - 1 - b)));
    detail::PutHexPair(text + 4 + 2 * b, byte);
    sum += byte;
  }
  detail::PutHexPair(out, static_cast<std::uint8_t>(~sum));
  out += 2;
  line.fate = LineFate::kRecord;
  line.record = std::string_view(text, static_cast<std::size_t>(out - text));
  return taken;
}

}  // namespace

// The part of a line past its head: substituted piece by piece, holding
// back a character that a piece cuts off, and judged for data past the
// window.
class LineReader::Tail {
 public:
  explicit Tail(const ConversionTable& table) : table_(table), check_(kWindowSize) {}

  // Bytes that begin a character the head cut off.
  void Carry(const char* bytes, std::size_t n) {
    std::memcpy(carry_.data(), bytes, n);
    carried_ = n;
  }

  // Substitutes the piece in place and judges it.
  void Feed(char* piece, std::size_t size) {
    if (check_.Ended()) return;
    if (carried_ > 0) {
      // Complete the character held back with the piece's first bytes.
      const std::size_t added = std::min(size, carry_.size() - carried_);
      std::memcpy(carry_.data() + carried_, piece, added);
      std::size_t consumed = 0;
      const std::size_t n = table_.ApplyComplete(carry_.data(), carried_ + added, consumed);
      check_.Feed({carry_.data(), n});
      if (consumed < carried_) {  // still cut off: the piece was too short
        std::memmove(carry_.data(), carry_.data() + consumed, carried_ + added - consumed);
        carried_ += added - consumed;
        return;
      }
      piece += consumed - carried_;
      size -= consumed - carried_;
      carried_ = 0;
    }
    std::size_t consumed = 0;
    const std::size_t n = table_.ApplyComplete(piece, size, consumed);
    check_.Feed({piece, n});
    Carry(piece + consumed, size - consumed);
  }

  // The line has ended: what is still held back is a character of its own.
  const WindowCheck& Finish() {
    if (carried_ > 0 && !check_.Ended()) check_.Feed({carry_.data(), table_.Apply(carry_.data(), carried_)});
    carried_ = 0;
    return check_;
  }

 private:
  const ConversionTable& table_;
  WindowCheck check_;
  std::array<char, 2 * MB_LEN_MAX> carry_{};
  std::size_t carried_ = 0;
};

LineReader::LineReader(std::FILE* stream, const ConversionTable& table, ReaderOptions options)
    : stream_(stream), table_(table), options_(options) {}

LineReader::LineReader(std::string_view memory, const ConversionTable& table, ReaderOptions options,
                       int failWith, std::size_t chunk)
    : memory_(memory), failWith_(failWith), chunk_(std::max<std::size_t>(chunk, 1)), table_(table),
      options_(options) {}

bool LineReader::Refill() {
  begin_ = end_ = 0;
  std::size_t n = 0;
  if (stream_) {
    errno = 0;
    n = std::fread(block_.data(), 1, block_.size(), stream_);
    if (n == 0 && std::ferror(stream_)) error_ = errno != 0 ? errno : EIO;
  } else {
    n = std::min({memory_.size(), chunk_, block_.size()});
    std::memcpy(block_.data(), memory_.data(), n);
    memory_.remove_prefix(n);
    if (n == 0) error_ = failWith_;
  }
  end_ = n;
  return n != 0;
}

bool LineReader::Next(DumpLine& line) {
  if (error_ != 0) return false;
  line.record = {};
  if (options_.fast && table_.Empty() && begin_ < end_) {
    // A whole short line in the block, line end and all, may be clean.
    const std::size_t taken =
        ReadCleanLine(block_.data() + begin_, end_ - begin_, options_.checksumMode, line, record_.data());
    if (taken != 0) {
      begin_ += taken;
      line.number = ++number_;
      return true;
    }
  }
  std::size_t length = 0;  // of the head
  bool pastHead = false;
  bool any = false;
  Tail tail(table_);
  for (;;) {
    if (begin_ == end_ && !Refill()) {
      if (error_ != 0 || !any) return false;
      break;
    }
    any = true;
    char* start = block_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : available;
    begin_ += take;
    if (!pastHead) {
      const std::size_t n = std::min(take, kHeadSize - length);
      std::memcpy(head_.data() + length, start, n);
      length += n;
      start += n;
      take -= n;
      if (take == 0) {
        if (newline) break;
        continue;
      }
      // The line goes on past its head: the head is substituted up to its
      // last whole character, and the rest is the tail's.
      pastHead = true;
      std::size_t consumed = 0;
      const std::size_t substituted = table_.ApplyComplete(head_.data(), length, consumed);
      tail.Carry(head_.data() + consumed, length - consumed);
      length = substituted;
    }
    tail.Feed(start, take);
    if (newline) break;
  }
  if (!pastHead) length = table_.Apply(head_.data(), length);
  ++number_;

  WindowCheck check;
  const std::size_t n = NormalizeLine(head_, length, check);
  if (pastHead) check.Join(tail.Finish());
  line.number = number_;
  line.text = std::string_view(head_.data(), n);
  line.blank = n == 0 && !check.Text();
  LineValues& values = line.values;
  if (options_.notes) {
    // A byte order mark at the start of the dump is no character of it.
    const std::size_t bom = number_ == 1 && line.text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    ReadValuesReference(line.text, values, line.notes, bom);
  } else {
    ReadValues(line.text, values);
  }
  line.address = values.count > 0 ? values.values[0] : kNotHex;
  line.dataLength = 0;
  if (values.count == 0 || values.values[0] == kNotHex) {
    line.fate = LineFate::kSkipped;
  } else if (check.Overflow()) {
    line.fate = LineFate::kTooLong;
  } else if (options_.checksumMode && !ChecksumMatches(values)) {
    line.fate = LineFate::kChecksumError;
  } else {
    // The data are the numbers after the address, less the checksum; each
    // gives its low eight bits.
    line.fate = LineFate::kRecord;
    const auto tokens = static_cast<std::size_t>(options_.checksumMode ? values.count - 1 : values.count);
    for (std::size_t i = 1; i < tokens; ++i) line.data[i - 1] = static_cast<std::uint8_t>(values.values[i]);
    line.dataLength = tokens - 1;
  }
  return true;
}

}  // namespace tarvex
