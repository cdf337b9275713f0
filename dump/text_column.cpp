#include "dump/text_column.h"

#include <algorithm>
#include <array>

namespace tarvex {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return IsBlank(c) || c == ':' || c == '='; }
bool EndsLine(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// How the column shows a byte.
char Shown(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.'; }

bool ShowsBytes(std::string_view text, const std::uint8_t* data, std::size_t n) {
  if (text.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != Shown(data[i])) return false;
  }
  return true;
}

// Whether rest, the line after a token, is one or more blanks and tabs
// and then the n bytes shown in one of the forms the tools print.
bool ShowsColumn(std::string_view rest, const std::uint8_t* data, std::size_t n) {
  const auto blanksThen = [rest](std::size_t shown) {
    return rest.size() > shown && std::all_of(rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(shown), IsBlank);
  };
  if (blanksThen(n + 2)) {
    const std::string_view column = rest.substr(rest.size() - n - 2);
    const char open = column.front();
    const char close = column.back();
    if (((open == '|' && close == '|') || (open == '>' && close == '<')) &&
        ShowsBytes(column.substr(1, n), data, n)) {
      return true;
    }
  }
  // Bare, the rendering's own trailing blanks are gone with the line's.
  std::size_t shown = n;
  while (shown > 0 && data[shown - 1] == ' ') --shown;
  return blanksThen(shown) && ShowsBytes(rest.substr(rest.size() - shown), data, shown);
}

// Calls visit(start, end) for each token: the address up to a blank or tab,
// every later one up to a blank, tab, ':' or '='. Stops when visit says so.
template <typename Visit>
void ForEachToken(std::string_view line, Visit visit) {
  std::size_t i = 0;
  bool address = true;
  for (;;) {
    while (i < line.size() && (address ? IsBlank(line[i]) : IsSeparator(line[i]))) ++i;
    if (i == line.size()) return;
    const std::size_t start = i;
    while (i < line.size() && !(address ? IsBlank(line[i]) : IsSeparator(line[i]))) ++i;
    if (!visit(start, i, address)) return;
    address = false;
  }
}

}  // namespace

std::size_t LineContentLength(const char* line, std::size_t length) {
  const char* end = std::find_if(line, line + length, EndsLine);
  while (end != line && IsBlank(end[-1])) --end;
  return static_cast<std::size_t>(end - line);
}

void ReadWords(char* line, std::size_t length) {
  length = static_cast<std::size_t>(std::find_if(line, line + length, EndsLine) - line);
  ForEachToken({line, length}, [line](std::size_t start, std::size_t end, bool address) {
    const std::size_t digits = end - start;
    if (address || digits < 4 || digits > 16 || digits % 2 != 0) return true;
    if (!std::all_of(line + start, line + end, IsHex)) return true;
    for (std::size_t a = start, b = end - 2; a < b; a += 2, b -= 2) {
      std::swap(line[a], line[b]);
      std::swap(line[a + 1], line[b + 1]);
    }
    return true;
  });
}

TextColumn FindTextColumn(std::string_view line, std::string_view words, bool checksumMode, PrefixReader read) {
  TextColumn found;
  std::array<std::uint8_t, 128> data{};
  // The bytes start alike for every candidate: the first one the column
  // shows as other than a blank rules out most of them without a reading.
  bool haveFirst = false;
  char first = 0;
  ForEachToken(line, [&](std::size_t start, std::size_t end, bool address) {
    if (address) return true;
    if (end == line.size() || !IsBlank(line[end])) return end != line.size();
    const std::string_view rest = line.substr(end);
    const char shown = *std::find_if_not(rest.begin(), rest.end(), IsBlank);  // the line ends in no blank
    if (haveFirst && shown != first && shown != '|' && shown != '>') return true;
    const std::size_t n = read(words.substr(0, end), checksumMode, data.data());
    if (n == kNoRecord) return false;  // no address: no candidate will do
    const auto nonBlank = std::find_if(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n),
                                       [](std::uint8_t byte) { return byte != ' '; });
    if (!haveFirst && nonBlank != data.begin() + static_cast<std::ptrdiff_t>(n)) {
      haveFirst = true;
      first = Shown(*nonBlank);
    }
    if (n == 0) return true;
    if (ShowsColumn(rest, data.data(), n)) {
      found = {end, n, 0};
      return false;
    }
    if (checksumMode) return true;
    // od pads the last word with zero bytes its column leaves out; they
    // can only be the last token's.
    const std::size_t fromLast = std::min(n, (end - start + 1) / 2);
    for (std::size_t m = n - 1; m >= 1 && m >= n - fromLast && data[m] == 0; --m) {
      if (ShowsColumn(rest, data.data(), m)) {
        found = {end, m, n - m};
        return false;
      }
    }
    return true;
  });
  return found;
}

}  // namespace tarvex
