#include "dump/line_reader.h"

#include <algorithm>
#include <cstring>

namespace tarvex {
namespace {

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
static_assert(kLineCapacity >= kWorkBuffer && kLineCapacity > kMaxNormalizedLength, "line buffer too small");

inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t ClassOf(char c) { return kClass[Byte(c)]; }
inline char ToUpper(char c) { return kUpper[Byte(c)]; }

}  // namespace

void WindowCheck::Feed(std::string_view piece) {
  for (const char c : piece) {
    if (ended_ || overflow_) return;
    const std::uint8_t cls = ClassOf(c);
    if (cls & kControl) {
      ended_ = true;
    } else if (position_ >= kWindowSize && !(cls & kSep)) {
      overflow_ = true;
    }
    ++position_;
  }
}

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

std::size_t NormalizeLine(LineBuffer& line, std::size_t length, const ConversionTable& table,
                          WindowCheck& check) {
  length = table.Apply(line.data(), std::min(length, kLineCapacity));
  // A line within the window holds nothing beyond it, and since a full head
  // reaches past the window, no part of it was left unread either.
  if (length > kWindowSize) check.Feed({line.data(), length});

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

}  // namespace tarvex
