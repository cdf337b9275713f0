#include "dump/line_reference.h"

#include <algorithm>
#include <map>


namespace tarvex {
namespace {

// The rules of reading a line, written out here from what the README says
// of them: the judge shares none of them with the program, so that a fault
// in one of the program's is a difference here.
constexpr std::size_t kWindow = 255;         // characters of a line read
constexpr std::size_t kHead = 4096;          // bytes of a line a column is looked for in
constexpr std::size_t kAddressLength = 8;    // hex digits of an address
constexpr std::uint32_t kNotHexValue = 0xFFFFFFFFu;  // a token that is not hexadecimal
constexpr std::size_t kNoBytes = static_cast<std::size_t>(-1);  // a line with no address

unsigned Unsigned(char c) { return static_cast<unsigned char>(c); }
bool IsBelowBlank(char c) { return Unsigned(c) < 0x20; }
bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Separator(char c) { return Blank(c) || c == ':' || c == '='; }
// A control character other than tab ends a line's content.
bool Ends(char c) { return IsBelowBlank(c) && c != '\t'; }
// Within a number: blanks, control characters and bytes from 0x80 up.
bool PassedOver(char c) { return c == ' ' || IsBelowBlank(c) || Unsigned(c) >= 0x80; }
bool Padding(char c) { return c == '\r' || c == '\0'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
bool HexDigit(char c) { return DigitValue(c) >= 0; }
bool AllHex(const std::string& t) { return std::all_of(t.begin(), t.end(), HexDigit); }

// How a text column shows a byte.
char ShownAs(std::uint8_t b) { return b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.'; }

std::string Normalize(std::string_view line) {
  // The window, as a C string: a NUL ends it.
  std::string work(line.substr(0, std::min(line.size(), kWindow)));
  work = work.substr(0, work.find('\0'));
  for (char& c : work) c = Upper(c);

  std::string out;
  bool first = true;
  for (std::size_t i = 0;;) {
    // The address ends at blank or tab only; later tokens at ':' and '=' too.
    const auto delimits = [first](char c) { return first ? Blank(c) : Separator(c); };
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
  const auto cut = std::find_if(out.begin(), out.end(), IsBelowBlank);
  out.erase(cut, out.end());
  return out;
}

}  // namespace

std::uint32_t ParseHexReference(std::string_view token) {
  std::uint32_t value = 0;
  for (const char c : token) {
    if (PassedOver(c)) continue;
    const int digit = DigitValue(c);
    if (digit < 0) return kNotHexValue;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

void ReadValuesReference(std::string_view line, LineValues& values, TokenNotes& notes, std::size_t quietBefore) {
  notes = {};
  values.count = 0;
  const std::string_view work = line.substr(0, std::min(line.size(), kWindow));
  bool first = true;
  for (std::size_t i = 0; static_cast<std::size_t>(values.count) < values.values.size();) {
    const auto delimits = [first](char c) { return first ? Separator(c) : Blank(c); };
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
      } else if (!PassedOver(c)) {
        notes.notHex.set(n);
      }
    }
    if (n == 0 && digits > kAddressLength) notes.longAddress = true;
    // The delimiter that ended the address is taken with it.
    if (first && i < work.size()) ++i;
    first = false;
  }
}

namespace {

// A line read on its own, as the converter reads it: the data bytes of
// its record, or kNoBytes where it has no hexadecimal address.
std::size_t ReadPrefixPlain(std::string_view line, bool checksumMode, std::uint8_t* data) {
  LineValues values;
  TokenNotes notes;
  ReadValuesReference(Normalize(line), values, notes);
  if (values.count == 0 || values.values[0] == kNotHexValue) return kNoBytes;
  std::size_t bytes = static_cast<std::size_t>(values.count) - 1;
  if (checksumMode && bytes != 0) --bytes;
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(values.values[i + 1]);
  return bytes;
}

// A token of a line: the address up to a blank or tab, every later one up
// to a blank, tab, ':' or '='.
struct Token {
  std::size_t start;
  std::size_t end;
};
std::vector<Token> TokensOf(std::string_view line) {
  std::vector<Token> tokens;
  for (std::size_t i = 0;;) {
    const bool address = tokens.empty();
    const auto delimits = [address](char c) { return address ? Blank(c) : Separator(c); };
    while (i < line.size() && delimits(line[i])) ++i;
    if (i == line.size()) return tokens;
    const std::size_t start = i;
    while (i < line.size() && !delimits(line[i])) ++i;
    tokens.push_back({start, i});
  }
}

// The numbers after the address, as -w splits them.
std::vector<std::string> NumbersReference(std::string_view line) {
  std::vector<std::string> numbers;
  const std::vector<Token> tokens = TokensOf(line);
  for (std::size_t t = 1; t < tokens.size(); ++t) {
    numbers.emplace_back(line.substr(tokens[t].start, tokens[t].end - tokens[t].start));
  }
  return numbers;
}

bool DigitLostReference(std::string_view line) {
  std::map<std::size_t, int> evens;
  bool pair = false;
  bool odd = false;
  for (const std::string& t : NumbersReference(line)) {
    if (!AllHex(t)) continue;
    if (t.size() % 2 != 0) {
      odd = true;
    } else if (++evens[t.size()] >= 2) {
      pair = true;
    }
  }
  return pair && odd;
}

// Numbers of 4 to 16 digits, an even number, all alike but a shorter
// last one, one of them telling the byte order.
bool LineOfWordsReference(std::string_view line, bool column) {
  const std::vector<std::string> tokens = NumbersReference(line);
  if (tokens.size() < (column ? 1u : 2u)) return false;
  // Only a number that reads differently with its digit pairs reversed
  // tells of the byte order.
  const auto turned = [](std::string t) {
    for (char& c : t) c = Upper(c);
    std::string back;
    for (std::size_t i = t.size(); i >= 2; i -= 2) back += t.substr(i - 2, 2);
    return back != t;
  };
  if (!std::any_of(tokens.begin(), tokens.end(), turned)) return false;
  const std::size_t width = tokens[0].size();
  if (width < 4 || width > 16) return false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t.size() % 2 != 0 || !AllHex(t)) return false;
    if (i + 1 < tokens.size() ? t.size() != width : t.size() > width) return false;
  }
  return true;
}

// Whether text is the bytes as a column shows them.
bool Shows(std::string_view text, const std::uint8_t* bytes, std::size_t n) {
  if (text.size() != n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (text[k] != ShownAs(bytes[k])) return false;
  }
  return true;
}

// How rest shows the n bytes: blanks and tabs, then the bytes between '|'
// and '|' or '>' and '<', or bare without their trailing blanks. Returns
// the characters of the column, kNoBytes if it does not; bare: it is bare.
std::size_t ShownIn(std::string_view rest, const std::uint8_t* bytes, std::size_t n, bool& bare) {
  const auto blanksBefore = [rest](std::size_t shown) {
    if (rest.size() <= shown) return false;
    const std::string_view lead = rest.substr(0, rest.size() - shown);
    return std::all_of(lead.begin(), lead.end(), Blank);
  };
  if (blanksBefore(n + 2)) {
    const std::string_view column = rest.substr(rest.size() - n - 2);
    const std::string marks{column.front(), column.back()};
    if ((marks == "||" || marks == "><") && Shows(column.substr(1, n), bytes, n)) {
      bare = false;
      return n + 2;
    }
  }
  std::size_t shown = n;
  while (shown > 0 && bytes[shown - 1] == ' ') --shown;
  if (blanksBefore(shown) && Shows(rest.substr(rest.size() - shown), bytes, shown)) {
    bare = true;
    return shown;
  }
  return kNoBytes;
}

}  // namespace

std::size_t LineContentLengthReference(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && !Ends(line[end])) ++end;
  while (end > 0 && Blank(line[end - 1])) --end;
  return end;
}

std::string ReadWordsReference(std::string line) {
  std::size_t content = 0;
  while (content < line.size() && !Ends(line[content])) ++content;
  const std::vector<Token> tokens = TokensOf(std::string_view(line).substr(0, content));
  for (std::size_t t = 1; t < tokens.size(); ++t) {
    const std::string token = line.substr(tokens[t].start, tokens[t].end - tokens[t].start);
    if (!AllHex(token) || token.size() < 4 || token.size() > 16 || token.size() % 2 != 0) continue;
    for (std::size_t k = 0; k < token.size(); k += 2) {
      line.replace(tokens[t].start + k, 2, token.substr(token.size() - k - 2, 2));
    }
  }
  return line;
}

bool ColumnShowsReference(std::string_view rest, const std::vector<std::uint8_t>& bytes) {
  bool bare = false;
  return ShownIn(rest, bytes.data(), bytes.size(), bare) != kNoBytes;
}

ReferenceColumn FindTextColumnReference(std::string_view line, std::string_view words, bool checksumMode) {
  const std::vector<Token> tokens = TokensOf(line);
  std::uint8_t data[256];
  for (std::size_t t = 1; t < tokens.size(); ++t) {
    const std::size_t end = tokens[t].end;
    const std::string_view rest = line.substr(end);
    if (rest.empty() || !Blank(rest[0])) continue;
    const std::size_t n = ReadPrefixPlain(words.substr(0, end), checksumMode, data);
    if (n == kNoBytes || n == 0) continue;
    // All the bytes, or outside checksum mode all but zeros at their end
    // that come from the last token alone: the most shown wins.
    const std::size_t digits = end - tokens[t].start;
    const std::size_t fromLast = checksumMode ? 0 : std::min(n - 1, (digits + 1) / 2);
    for (std::size_t missing = 0; missing <= fromLast; ++missing) {
      if (missing > 0 && data[n - missing] != 0) break;
      bool bare = false;
      const std::size_t shown = ShownIn(rest, data, n - missing, bare);
      if (shown == kNoBytes) continue;
      ReferenceColumn found{end, n - missing, missing, false};
      if (bare) {
        // Data in disguise: set off as this token is from the one before,
        // and tokens of hex digits alone, each as long as this one.
        const std::string_view gap = line.substr(tokens[t - 1].end, tokens[t].start - tokens[t - 1].end);
        std::vector<std::string> more{""};
        for (const char c : rest.substr(rest.size() - shown)) {
          if (!Separator(c)) {
            more.back() += c;
          } else if (!more.back().empty()) {
            more.emplace_back();
          }
        }
        if (more.back().empty()) more.pop_back();
        found.couldBeData = rest.substr(0, rest.size() - shown) == gap && !more.empty() &&
                            std::all_of(more.begin(), more.end(), [digits](const std::string& token) {
                              return AllHex(token) && token.size() == digits;
                            });
      }
      return found;
    }
  }
  return {};
}

ReferenceLine ReadLineReference(std::string_view raw, const ConversionTable& table, ReferenceOptions options) {
  const bool checksumMode = options.checksumMode;
  ReferenceLine result;
  while (!raw.empty() && Padding(raw.front())) raw.remove_prefix(1);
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
    const auto first = std::find_if(seen.begin(), seen.end(), Ends);
    // After the cut, a terminal's control sequences (ESC '[', parameters
    // 0x30-0x3F, intermediates 0x20-0x2F, a final byte 0x40-0x7E) lose
    // nothing: each whole one, from the left, is passed over; then any byte
    // above 0x20 is what the cut lost.
    std::string after(first, seen.end());
    for (std::size_t at = after.find("\x1b["); at != std::string::npos; at = after.find("\x1b[", at)) {
      std::size_t end = at + 2;
      const auto in = [&after, &end](int low, int high) {
        return end < after.size() && static_cast<unsigned char>(after[end]) >= low &&
               static_cast<unsigned char>(after[end]) <= high;
      };
      while (in(0x30, 0x3F)) ++end;
      while (in(0x20, 0x2F)) ++end;
      if (!in(0x40, 0x7E)) {
        ++at;  // no sequence: its bytes stay
        continue;
      }
      after.erase(at, end + 1 - at);
    }
    result.cutShort = std::any_of(after.begin(), after.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
  }

  // The text column and the words, on the line as substituted. A column is
  // looked for only in a line the reader keeps whole.
  std::size_t kept = static_cast<std::size_t>(-1);
  {
    const std::string words = ReadWordsReference(line);
    const std::size_t content = LineContentLengthReference(line);
    ReferenceColumn column;
    if (raw.size() <= kHead) {
      const std::string_view asWritten(line.data(), content);
      const ReferenceColumn plain = FindTextColumnReference(asWritten, asWritten, checksumMode);
      const ReferenceColumn turned =
          FindTextColumnReference(asWritten, std::string_view(words.data(), content), checksumMode);
      result.columnAsWritten = plain.end != 0 && !plain.couldBeData;
      result.columnAsWords = turned.end != 0 && !turned.couldBeData;
      column = options.words ? turned : plain;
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

  const std::size_t end = static_cast<std::size_t>(std::find_if(line.begin(), line.end(), Ends) - line.begin());
  result.blank = std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(end), Blank);
  for (std::size_t i = kWindow; i < end; ++i) result.tooLong |= !Separator(line[i]);

  result.text = Normalize(line);
  for (std::size_t i = kWindow; i < result.text.size(); ++i) result.tooLong |= result.text[i] != ' ';

  ReadValuesReference(result.text, result.values, result.notes);
  const LineValues& v = result.values;
  if (v.count == 0 || v.values[0] == kNotHexValue) {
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
    if (count < 2 || (sum & 0xFF) != v.values[count - 1]) {
      result.fate = LineFate::kChecksumError;
      result.columnCouldBeData = false;
      return result;
    }
  }
  result.fate = LineFate::kRecord;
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
