// The numbers of a normalized line: their values for a plain run and for
// check mode alike, what each held for check mode's notes, and whether a
// checksum holds.
#include <algorithm>

#include "dump/line_reader.h"

namespace tarvex {
namespace {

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

inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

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
static_assert((kWindowSize + 1) / 2 <= kMaxValues, "a window's tokens must fit the slots");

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

}  // namespace tarvex
