// The numbers of a line: its canonical form, their values for a plain run
// and for check mode alike, what each held for check mode's notes, and
// whether a checksum holds.
#include "dump/line_values.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tarvex {
namespace {

// The longest normalized line: a window of one long data token, regrouped.
constexpr std::size_t kMaxNormalizedLength = 382;

// Whatever the characters, a head that is cut off holds a whole window.
static_assert(kLineHead - (MB_LEN_MAX - 1) >= MB_LEN_MAX * kWindowSize,
              "a full head must reach past the window");

// Character classes, so that each byte costs one look-up.
constexpr std::uint8_t kBlank = 1;    // blank or tab: ends every token
constexpr std::uint8_t kSep = 2;      // blank, tab, ':' or '=': ends data tokens
constexpr std::uint8_t kControl = 4;  // below 0x20, tab excepted: ends the line

constexpr std::array<std::uint8_t, 256> MakeClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const auto c = static_cast<char>(b);
    table[b] = static_cast<std::uint8_t>((IsBlank(c) ? kBlank : 0) | (IsSeparator(c) ? kSep : 0) |
                                         (EndsLine(c) ? kControl : 0));
  }
  return table;
}

constexpr std::array<char, 256> MakeUpperTable() {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = UpperCase(static_cast<char>(c));
  }
  return table;
}

constexpr auto kClass = MakeClassTable();
constexpr auto kUpper = MakeUpperTable();

// The window rounded up to whole copy blocks, which the compiler inlines:
// for a short line a library call costs more than the copy itself.
constexpr std::size_t kCopyBlock = 64;
constexpr std::size_t kWorkBuffer = 256;
static_assert(kWorkBuffer >= kWindowSize && kWorkBuffer % kCopyBlock == 0, "window must fit whole blocks");
static_assert(kLineHead >= kWorkBuffer && kLineHead > kMaxNormalizedLength,
              "head too small");

inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t ClassOf(char c) { return kClass[Byte(c)]; }
inline char ToUpper(char c) { return kUpper[Byte(c)]; }


constexpr std::uint8_t kSkip = 0x10;
constexpr std::uint8_t kBad = 0xFF;

// Digit value, kSkip for characters ParseHex passes over, kBad otherwise.
constexpr std::array<std::uint8_t, 256> MakeHexTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const std::uint8_t digit = HexDigitValue(c);
    table[c] = IsPassedOver(static_cast<char>(c)) ? kSkip : digit < 16 ? digit : kBad;
  }
  return table;
}

// For ReadValues: the digit value in the low four bits, and flags.
constexpr std::uint8_t kIsDigit = 0x10;
constexpr std::uint8_t kEndsData = 0x40;     // blank or tab
constexpr std::uint8_t kEndsAddress = 0x80;  // blank, tab, ':' or '='

constexpr std::array<std::uint8_t, 256> MakeTokenTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const std::uint8_t digit = HexDigitValue(c);
    std::uint8_t info = digit < 16 ? static_cast<std::uint8_t>(kIsDigit | digit) : 0;
    if (IsBlank(static_cast<char>(c))) info |= kEndsData;
    if (IsSeparator(static_cast<char>(c))) info |= kEndsAddress;
    table[c] = info;
  }
  return table;
}

constexpr auto kHexTable = MakeHexTable();
constexpr auto kTokenTable = MakeTokenTable();


}  // namespace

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

// What a token held beyond its value, for check mode: characters that are
// not hex digits (it reads as kNotHex), bytes from 0x80 up (passed over;
// not those before quiet, a byte order mark), and for the address more
// than 8 digits.
void NoteToken(const char* in, std::size_t start, std::size_t end, std::size_t n, std::size_t quiet,
               TokenNotes& notes) {
  std::size_t digits = 0;
  for (std::size_t k = start; k < end; ++k) {
    const std::uint8_t c = kHexTable[Byte(in[k])];
    if (c < 16) {
      ++digits;
    } else if (c == kBad) {
      notes.notHex.set(n);
    } else if (Byte(in[k]) >= 0x80 && k >= quiet) {
      notes.highBytes.set(n);
    }
  }
  if (n == 0 && digits > kAddressDigits) notes.longAddress = true;
}

// The value of the token at i, which ends at a character of class ends;
// moves i to that character. With notes, notes what it held.
template <bool kNotes>
std::uint32_t ReadToken(const char* in, std::size_t n, std::size_t& i, std::uint8_t ends, std::size_t slot,
                        std::size_t quiet, TokenNotes* notes) {
  const std::size_t start = i;
  while (i < n && !(kTokenTable[Byte(in[i])] & ends)) ++i;
  if constexpr (kNotes) NoteToken(in, start, i, slot, quiet, *notes);
  return ParseHex({in + start, i - start});
}

// Every token but the last needs a delimiter after it, so the window holds
// no more tokens than there are slots.
static_assert(TokenBytes(kWindowSize) <= kMaxValues, "a window's tokens must fit the slots");

// One reading of a line's numbers for a plain run and for check mode,
// which also hears what each number held.
template <bool kNotes>
void ReadNumbers(std::string_view line, LineValues& values, TokenNotes* notes, std::size_t quiet) {
  if constexpr (kNotes) *notes = {};
  const char* in = line.data();
  const std::size_t n = std::min(line.size(), kWindowSize);
  std::uint32_t* out = values.values.data();
  std::size_t count = 0;
  std::size_t i = 0;
  // The address token ends at ':' or '=' as well; later tokens do not.
  while (i < n && (kTokenTable[Byte(in[i])] & kEndsAddress)) ++i;
  if (i < n) {
    out[count] = ReadToken<kNotes>(in, n, i, kEndsAddress, count, quiet, notes);
    ++count;
    if (i < n) ++i;  // its delimiter, whichever it was
  }
  while (i < n) {
    while (i < n && (kTokenTable[Byte(in[i])] & kEndsData)) ++i;
    // Most data tokens are one or two hex digits and a blank: nothing to note.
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
    if (i < n) {
      out[count] = ReadToken<kNotes>(in, n, i, kEndsData, count, quiet, notes);
      ++count;
    }
  }
  values.count = static_cast<std::int32_t>(count);
}

}  // namespace

void ReadValues(std::string_view line, LineValues& values) { ReadNumbers<false>(line, values, nullptr, 0); }

void ReadValues(std::string_view line, LineValues& values, TokenNotes& notes, std::size_t quietBefore) {
  ReadNumbers<true>(line, values, &notes, quietBefore);
}

bool ChecksumMatches(const LineValues& values) {
  if (values.count < 2) return false;
  std::uint32_t sum = 0;
  for (std::int32_t i = 1; i < values.count - 1; ++i) sum += values.values[static_cast<std::size_t>(i)];
  return ChecksumHolds(static_cast<std::size_t>(values.count) - 1, sum,
                       values.values[static_cast<std::size_t>(values.count - 1)]);
}

void WindowCheck::Feed(std::string_view piece) {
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

std::size_t ReadPrefix(std::string_view line, bool checksumMode, std::uint8_t* data) {
  HeadBuffer head;
  const std::size_t length = std::min(line.size(), kLineHead);
  std::memcpy(head.data(), line.data(), length);
  WindowCheck check;
  const std::size_t n = NormalizeLine(head, length, check);
  LineValues values;
  ReadValues({head.data(), n}, values);
  if (values.count == 0 || values.values[0] == kNotHex) return kNoRecord;
  return RecordData(values, checksumMode, data);
}

}  // namespace tarvex
