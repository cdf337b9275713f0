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

constexpr auto kHexTable = MakeHexTable();

inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }
inline bool IsControl(char c) { return Byte(c) < 0x20; }
inline char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ':' || c == '='; }

}  // namespace

void WindowCheck::Feed(std::string_view piece) {
  for (const char c : piece) {
    if (ended_ || overflow_) return;
    if (IsControl(c) && c != '\t') {
      ended_ = true;
    } else if (position_ >= kWindowSize && !IsSeparator(c)) {
      overflow_ = true;
    }
    ++position_;
  }
}

bool IsHexDigit(char c) {
  const std::uint8_t v = kHexTable[Byte(c)];
  return v < 16;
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
  check.Feed({line.data(), length});

  // Only the first 255 characters take part; a NUL ends the line early.
  const char* in = line.data();
  std::size_t n = std::min(length, kWindowSize);
  if (const void* nul = std::memchr(in, '\0', n)) n = static_cast<std::size_t>(static_cast<const char*>(nul) - in);

  std::array<char, 2 * kWindowSize + 2> out;
  std::size_t o = 0;
  std::size_t i = 0;
  // The address token ends at blank or tab only, so '0000:' keeps its ':'.
  while (i < n && IsBlankOrTab(in[i])) ++i;
  bool first = true;
  bool cut = false;
  while (i < n && !cut) {
    for (std::size_t k = 0; i < n; ++i, ++k) {
      const char c = in[i];
      if (first ? IsBlankOrTab(c) : IsSeparator(c)) break;
      // Later tokens come out as two-digit groups.
      if (!first && k > 0 && k % 2 == 0) out[o++] = ' ';
      // The output ends at its first control character.
      if (IsControl(c)) {
        cut = true;
        break;
      }
      out[o++] = ToUpper(c);
    }
    if (cut) break;
    out[o++] = ' ';
    first = false;
    if (i < n) ++i;  // the delimiter that ended the token
    while (i < n && IsSeparator(in[i])) ++i;
  }
  for (std::size_t j = kWindowSize; j < o; ++j) {
    if (out[j] != ' ') {
      check.SetOverflow();
      break;
    }
  }
  std::memcpy(line.data(), out.data(), o);
  line[o] = '\0';
  return o;
}

void ReadValues(std::string_view line, LineValues& values) {
  values.count = 0;
  const std::size_t n = std::min(line.size(), kWindowSize);
  std::size_t i = 0;
  bool first = true;
  while (i < n && values.count < static_cast<std::int32_t>(kMaxValues)) {
    // The address token ends at ':' or '=' as well; later tokens do not.
    while (i < n && (first ? IsSeparator(line[i]) : IsBlankOrTab(line[i]))) ++i;
    if (i == n) break;
    const std::size_t start = i;
    while (i < n && !(first ? IsSeparator(line[i]) : IsBlankOrTab(line[i]))) ++i;
    values.values[static_cast<std::size_t>(values.count++)] = ParseHex(line.substr(start, i - start));
    if (i < n) ++i;
    first = false;
  }
}

bool ChecksumMatches(const LineValues& values) {
  if (values.count < 2) return false;
  std::uint32_t sum = 0;
  for (std::int32_t i = 1; i < values.count - 1; ++i) sum += values.values[static_cast<std::size_t>(i)];
  return (sum & 0xFF) == values.values[static_cast<std::size_t>(values.count - 1)];
}

}  // namespace tarvex
