// Loads arbitrary bytes as a substitution table and applies it to a line,
// in the C and the C.UTF-8 locales, and compares the result with a plain
// entry-by-entry, character-by-character reading of what the table says.
//
// Input: first byte, bit 0 = UTF-8 locale; then the table text, a NUL byte,
// and the line.
#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "dump/conversion_table.h"
#include "dump/line_reader.h"
#include "tests/support/memory_source.h"
#include "dump/line_reference.h"

namespace {

std::size_t CharLength(std::string_view s, std::size_t i) {
  if (MB_CUR_MAX == 1) return 1;
  std::mbstate_t state{};
  const std::size_t n = std::mbrlen(s.data() + i, s.size() - i, &state);
  return (n == 0 || n > s.size() - i) ? 1 : n;
}

// Whether character c is one of the characters of set.
bool IsMember(std::string_view set, std::string_view c) {
  for (std::size_t i = 0; i < set.size();) {
    const std::size_t n = CharLength(set, i);
    if (set.substr(i, n) == c) return true;
    i += n;
  }
  return false;
}

struct Entry {
  char replacement;
  std::string set;
};

// The table file read the plain way: each line, in pieces of at most 126
// bytes that end between characters, is an entry: its first byte the
// replacement, its members after two characters, up to a control
// character.
std::vector<Entry> ReadEntries(std::string_view text) {
  constexpr std::size_t kPiece = 126;
  std::vector<Entry> entries;
  while (!text.empty()) {
    std::string_view line = text.substr(0, std::min(text.find('\n'), text.size() - 1) + 1);
    text.remove_prefix(line.size());
    while (!line.empty()) {
      std::size_t cut = 0;
      while (cut < line.size() && cut + CharLength(line, cut) <= kPiece) cut += CharLength(line, cut);
      const std::string_view piece = line.substr(0, cut);
      line.remove_prefix(cut);
      std::size_t skip = 0;
      for (int k = 0; k < 2 && skip < piece.size(); ++k) skip += CharLength(piece, skip);
      std::string set(piece.substr(std::min(skip, piece.size())));
      const auto end = std::find_if(set.begin(), set.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
      set.erase(end, set.end());
      entries.push_back({piece[0], set});
    }
  }
  return entries;
}

std::string Reference(std::string_view tableText, std::string line) {
  for (const Entry& entry : ReadEntries(tableText)) {
    const std::string_view set(entry.set);
    std::string next;
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t n = CharLength(line, i);
      const std::string_view c(line.data() + i, n);
      if (IsMember(set, c)) {
        next += entry.replacement;
      } else {
        next += c;
      }
      i += n;
    }
    line = next;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (!std::setlocale(LC_ALL, (data[0] & 1) ? "C.UTF-8" : "C")) std::abort();
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min(input.find('\0'), input.size());
  std::string tableText(input.substr(0, split));
  const std::string line(split < input.size() ? input.substr(split + 1) : std::string_view{});

  tarvex::ConversionTable table;
  if (!tableText.empty()) {
    std::FILE* file = fmemopen(tableText.data(), tableText.size(), "r");
    if (!file) std::abort();
    table.Read(file);
    std::fclose(file);
  }

  std::string applied = line;
  applied.resize(table.Apply(applied.data(), applied.size()));
  if (applied != Reference(tableText, line)) {
    std::fprintf(stderr, "table result differs from an entry-by-entry reading\n");
    std::abort();
  }

  // And on through the reader, as a dump line: the same, line by line,
  // as the plain reading.
  tarvex::MemorySource source(line, 0, 7);
  tarvex::LineReader reader(source, table, {false, true});
  tarvex::DumpLine read;
  std::size_t at = 0;
  while (reader.Next(read)) {
    const std::size_t end = std::min(line.find('\n', at), line.size() - 1) + 1;
    const tarvex::ReferenceLine expected =
        tarvex::ReadLineReference(std::string_view(line).substr(at, end - at), table, false);
    // Past a line's head the table works piece by piece, and a character
    // that replacement bytes put together across a piece's end is not
    // seen; the window and so the text never reach that far.
    const bool whole = end - at <= tarvex::LineReader::kHeadSize;
    if (read.text != expected.text || (whole && read.fate != expected.fate)) {
      std::fprintf(stderr, "reader differs from the plain reading\n");
      std::abort();
    }
    at = end;
  }
  return 0;
}
