/*
 * Reads one dump line by plain steps over copied strings and gathers the findings in a
 * ReferenceLine. ReadLineReference judges the raw bytes, applies the substitution table, looks for
 * a text column, turns words round if asked, and cuts the column off. What is left goes through
 * Normalize, whose text ReadValuesReference splits into numbers; the line's fate and data bytes
 * follow from those. The order matters, as each step works on what the one before it left. Nothing
 * is kept from one line to the next.
 */
#include "dump/line_reference.h"

#include <algorithm>
#include <map>

#include "dump/reading_rules.h"
#include "dump/column_hints.h"
#include "dump/text_column.h"

namespace tarvex {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative, count as
// below blank and cut the line.
bool IsBelowBlank(char c) { return static_cast<unsigned char>(c) < 0x20; }

int DigitValue(char c) {
  const std::uint8_t value = HexDigitValue(static_cast<unsigned char>(c));
  return value < 16 ? value : -1;
}

// The first token stays whole and later ones are split into digit pairs, each token followed by
// one blank: "0100: 0a0b c" becomes "0100: 0A 0B C ". Since the first token ends only at a blank
// or tab, "0100:0a0b" is not split here; ReadValuesReference parts it at the colon.
std::string Normalize(std::string_view line) {
  // The window, as a C string: a NUL ends it.
  std::string work(line.substr(0, std::min(line.size(), kWindowSize)));
  work = work.substr(0, work.find('\0'));
  for (char& c : work) c = UpperCase(c);

  std::string out;
  bool first = true;
  for (std::size_t i = 0;;) {
    // The address ends at blank or tab only; later tokens at ':' and '=' too.
    const auto delimits = [first](char c) { return first ? IsBlank(c) : IsSeparator(c); };
    while (i < work.size() && delimits(work[i])) ++i;
    if (i == work.size()) break;
    const std::size_t start = i;
    while (i < work.size() && !delimits(work[i])) ++i;
    const std::string_view token = std::string_view(work).substr(start, i - start);
    if (first) {
      out += token;
    } else {
      for (std::size_t k = 0; k < token.size(); ++k) {
        if (k > 0 && k % 2 == 0) out += ' ';
        out += token[k];
      }
    }
    out += ' ';
    first = false;
  }
  // Control characters other than tab are still inside tokens here, so the text is cut only after
  // splitting. Tabs were dropped as delimiters and cut nothing.
  const auto cut = std::find_if(out.begin(), out.end(), IsBelowBlank);
  out.erase(cut, out.end());
  return out;
}

}  // namespace

// Unsigned arithmetic drops the high digits of a long token: 123456789 gives 0x23456789. A token
// with nothing but passed-over characters gives 0, not kNotHex.
std::uint32_t ParseHexReference(std::string_view token) {
  std::uint32_t value = 0;
  for (const char c : token) {
    if (IsPassedOver(c)) continue;
    const int digit = DigitValue(c);
    if (digit < 0) return kNotHex;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

void ReadValuesReference(std::string_view line, LineValues& values, TokenNotes& notes, std::size_t quietBefore) {
  notes = {};
  values.count = 0;
  const std::string_view work = line.substr(0, std::min(line.size(), kWindowSize));
  bool first = true;
  for (std::size_t i = 0; static_cast<std::size_t>(values.count) < kMaxValues;) {
    // The reverse of the rule in Normalize, which has already turned later ':' and '=' into
    // blanks. One still standing right behind the address's own delimiter belongs to a number:
    // "0100::01" gives the token ":01", which is not hexadecimal.
    const auto delimits = [first](char c) { return first ? IsSeparator(c) : IsBlank(c); };
    while (i < work.size() && delimits(work[i])) ++i;
    if (i == work.size()) break;
    const std::size_t start = i;
    while (i < work.size() && !delimits(work[i])) ++i;
    const std::string_view token = work.substr(start, i - start);
    const auto n = static_cast<std::size_t>(values.count++);
    values.values[n] = ParseHexReference(token);
    std::size_t digits = 0;
    for (std::size_t k = 0; k < token.size(); ++k) {
      const char c = token[k];
      if (static_cast<unsigned char>(c) >= 0x80 && start + k >= quietBefore) notes.highBytes.set(n);
      if (DigitValue(c) >= 0) {
        ++digits;
      } else if (!IsPassedOver(c)) {
        notes.notHex.set(n);
      }
    }
    // Counts digits, not characters, so passed-over bytes in the address don't make it long.
    if (n == 0 && digits > kAddressDigits) notes.longAddress = true;
    // The delimiter that ended the address is taken with it.
    if (first && i < work.size()) ++i;
    first = false;
  }
}

std::size_t ReadPrefixReference(std::string_view line, bool checksumMode, std::uint8_t* data) {
  LineValues values;
  TokenNotes notes;
  ReadValuesReference(Normalize(line), values, notes);
  // Also keeps count - 1 below from wrapping round when the line had no numbers.
  if (values.count == 0 || values.values[0] == kNotHex) return kNoRecord;
  const std::size_t bytes = DataNumbers(static_cast<std::size_t>(values.count) - 1, checksumMode);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(values.values[i + 1]);
  return bytes;
}

namespace {

// Numbers of 4 to 16 digits, an even number, all alike but a shorter
// last one: the address up to a blank or tab, then tokens between blanks,
// tabs, ':' and '='.
// The numbers after the address, as -w splits them.
std::vector<std::string> NumbersReference(std::string_view line) {
  std::vector<std::string> tokens;
  std::string token;
  bool address = true;
  // The blank added at the end closes the last token, which would otherwise be lost.
  for (const char c : std::string(line) + ' ') {
    const bool ends = address ? IsBlank(c) : IsSeparator(c);
    if (!ends) {
      token += c;
    } else if (!token.empty()) {
      if (!address) tokens.push_back(token);
      address = false;
      token.clear();
    }
  }
  return tokens;
}

// True when two numbers share an even length and another has an odd one, in whatever order. "0100:
// 01 02 3" qualifies; "0100: 0102 03 4" does not, as its even lengths differ. Tokens that are not
// hexadecimal are passed over.
bool DigitLostReference(std::string_view line) {
  std::map<std::size_t, int> evens;
  bool pair = false;
  bool odd = false;
  for (const std::string& t : NumbersReference(line)) {
    if (!std::all_of(t.begin(), t.end(), IsHexChar)) continue;
    if (t.size() % 2 != 0) {
      odd = true;
    } else if (++evens[t.size()] >= 2) {
      pair = true;
    }
  }
  return pair && odd;
}

// A text column lowers the least count of numbers from two to one. All but the last must have the
// width of the first, 4 to 16 digits; the last may be shorter but still needs an even length, so
// "12345678 1234" passes.
bool LineOfWordsReference(std::string_view line, bool column) {
  const std::vector<std::string> tokens = NumbersReference(line);
  if (tokens.size() < (column ? 1u : 2u)) return false;
  // Only a number that reads differently with its digit pairs reversed
  // tells of the byte order.
  const auto turned = [](std::string t) {
    // Upper case first, so that letter case alone makes no difference: "abAB" equals its reversal,
    // while 1234 turns into 3412. An odd token loses its first digit here and so counts as
    // different, but the loop below refuses it.
    for (char& c : t) c = UpperCase(c);
    std::string back;
    for (std::size_t i = t.size(); i >= 2; i -= 2) back += t.substr(i - 2, 2);
    return back != t;
  };
  if (!std::any_of(tokens.begin(), tokens.end(), turned)) return false;
  const std::size_t width = tokens[0].size();
  if (width < 4 || width > 16) return false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t.size() % 2 != 0 || !std::all_of(t.begin(), t.end(), IsHexChar)) return false;
    if (i + 1 < tokens.size() ? t.size() != width : t.size() > width) return false;
  }
  return true;
}

}  // namespace

ReferenceLine ReadLineReference(std::string_view raw, const ConversionTable& table, ReferenceOptions options) {
  const bool checksumMode = options.checksumMode;
  ReferenceLine result;
  while (!raw.empty() && IsLineStartPadding(raw.front())) raw.remove_prefix(1);
  {
    // Words split at blanks and every byte below 0x20; after the first,
    // hex numbers counted by their digits.
    std::string blanked(raw);
    for (char& c : blanked) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    std::vector<std::string> words;
    for (std::size_t i = 0; i < blanked.size();) {
      const std::size_t start = blanked.find_first_not_of(' ', i);
      if (start == std::string::npos) break;
      const std::size_t end = std::min(blanked.find(' ', start), blanked.size());
      words.push_back(blanked.substr(start, end - start));
      i = end;
    }
    std::map<std::size_t, int> counts;
    // Starts at 1 to leave out the address. Three numbers of one length are enough, so "0100: 01
    // 02 03" could hold data; a 0x prefix is not counted in the length.
    for (std::size_t w = 1; w < words.size(); ++w) {
      std::string word = words[w];
      if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word = word.substr(2);
      const bool number = std::all_of(word.begin(), word.end(), [](char c) { return DigitValue(c) >= 0; });
      if (number && word.size() >= 2 && word.size() <= 16 && ++counts[word.size()] >= 3) result.couldHoldData = true;
    }
  }
  std::string line(raw);
  line.resize(table.Apply(line.data(), line.size()));
  {
    // The table never sees what follows a NUL.
    const std::size_t nul = raw.find('\0');
    std::string seen(raw.substr(0, nul));
    seen.resize(table.Apply(seen.data(), seen.size()));
    if (nul != std::string_view::npos) seen += raw.substr(nul);
    const auto first = std::find_if(seen.begin(), seen.end(), EndsLine);
    // Only bytes above 0x20 count, so a plain CR LF end or trailing blanks cut nothing short.
    result.cutShort = first != seen.end() &&
                      std::any_of(first + 1, seen.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
  }

  // The text column and the words, on the line as substituted. A column is
  // looked for only in a line the reader keeps whole.
  std::size_t kept = kMaxValues;
  {
    // A copy of the same length, so a column end found in either reading is a valid offset in
    // both.
    std::string words = line;
    ReadWords(words.data(), words.size());
    const std::size_t content = LineContentLength(line.data(), line.size());
    TextColumn column;
    if (raw.size() <= LineReader::kHeadSize) {
      const std::string_view asWritten(line.data(), content);
      const TextColumn plain = FindTextColumn(asWritten, asWritten, checksumMode, ReadPrefixReference);
      const TextColumn turned =
          FindTextColumn(asWritten, std::string_view(words.data(), content), checksumMode, ReadPrefixReference);
      result.columnAsWritten = plain.end != 0 && !plain.couldBeData;
      result.columnAsWords = turned.end != 0 && !turned.couldBeData;
      column = options.words ? turned : plain;
      // Leaves the column's text out of the numbers judged below; the reading as written goes
      // first. A column that could be data is not left out.
      const std::size_t numbers = result.columnAsWritten ? plain.end : result.columnAsWords ? turned.end : content;
      result.lineOfWords = !checksumMode && !options.words &&
                           LineOfWordsReference(asWritten.substr(0, numbers),
                                                result.columnAsWritten || result.columnAsWords);
      result.digitLost = DigitLostReference(asWritten.substr(0, numbers));
    }
    if (options.words) line = words;
    if (options.textColumn && column.end != 0) {
      line.resize(column.end);
      kept = column.kept;
      result.zerosLeftOut = column.dropped;
      result.columnCouldBeData = column.couldBeData;
    }
  }

  const std::size_t end = static_cast<std::size_t>(std::find_if(line.begin(), line.end(), EndsLine) - line.begin());
  result.blank = std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(end), IsBlank);
  // Separators past the window lose nothing, so they don't make a line too long.
  for (std::size_t i = kWindowSize; i < end; ++i) result.tooLong |= !IsSeparator(line[i]);

  result.text = Normalize(line);
  // Splitting into pairs lengthens the text: "0A0B0C" takes nine characters instead of six. A line
  // that fits the window as read may therefore overrun it once normalized.
  for (std::size_t i = kWindowSize; i < result.text.size(); ++i) result.tooLong |= result.text[i] != ' ';

  ReadValuesReference(result.text, result.values, result.notes);
  const LineValues& v = result.values;
  // Comes before the length check, so a line without an address keeps its initial fate even if
  // tooLong is set. Findings that make sense only beside an address are cleared.
  if (v.count == 0 || v.values[0] == kNotHex) {
    result.zerosLeftOut = 0;
    result.columnCouldBeData = false;
    result.lineOfWords = false;
    return result;
  }
  if (result.tooLong) {
    result.fate = LineFate::kTooLong;
    result.zerosLeftOut = 0;
    result.columnCouldBeData = false;
    return result;
  }
  const auto count = static_cast<std::size_t>(v.count);
  if (checksumMode) {
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i + 1 < count; ++i) sum += v.values[i];
    // With "0100 01 02 03" the sum is 1 + 2, which the last number confirms. An address alone has
    // no checksum and fails.
    if (count < 2 || !ChecksumHolds(count - 1, sum, v.values[count - 1])) {
      result.fate = LineFate::kChecksumError;
      result.columnCouldBeData = false;
      return result;
    }
  }
  result.fate = LineFate::kRecord;
  // Index 0 is the address, so i <= kept lets through exactly kept bytes at most. Without a column
  // kept is kMaxValues and limits nothing.
  for (std::size_t i = 1; i < (checksumMode ? count - 1 : count) && i <= kept; ++i) {
    result.data.push_back(static_cast<std::uint8_t>(v.values[i]));
  }
  return result;
}

// The common reflected CRC-32, one bit at a time from the lowest, starting from all ones and
// inverted at the end. No bytes give 0, and the ASCII digits "123456789" give 0xCBF43926.
std::uint32_t Crc32Reference(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

}  // namespace tarvex
