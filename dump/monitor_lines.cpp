#include "dump/monitor_lines.h"

#include <algorithm>
#include <cstddef>

#include "dump/reading_rules.h"

namespace tarvex {
namespace {

// The words of a line, split at blanks and tabs, up to its first control
// character other than tab: taken one at a time, so that most lines are
// ruled out by their first word.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}
  // The next word; empty at the end of the line.
  std::string_view Take() {
    while (at_ < line_.size() && IsBlank(line_[at_])) ++at_;
    const std::size_t start = at_;
    while (at_ < line_.size() && !IsBlank(line_[at_]) && !EndsLine(line_[at_])) ++at_;
    const std::string_view word = line_.substr(start, at_ - start);
    if (at_ < line_.size() && EndsLine(line_[at_])) at_ = line_.size();
    return word;
  }
  // The first word after at most one prompt word, a first word that ends
  // in '>' or '#' ("=>", "U-Boot>").
  std::string_view TakePastPrompt() {
    const std::string_view word = Take();
    return !word.empty() && (word.back() == '>' || word.back() == '#') ? Take() : word;
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// Whether word is name, in upper case, in either case.
bool IsWord(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (UpperCase(word[i]) != name[i]) return false;
  }
  return true;
}
bool IsCrc32(std::string_view word) { return IsWord(word, "CRC32"); }

// An optional 0x, then from 1 to most hex digits (exactly most if exact);
// the last 8 count, as for addresses.
std::optional<std::uint32_t> HexWord(std::string_view word, std::size_t most, bool exact) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
  if (word.empty() || word.size() > most || (exact && word.size() != most)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : word) {
    const std::uint8_t digit = HexDigitValueOf(c);
    if (digit > 15) return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

}  // namespace

std::optional<Crc32Line> ReadCrc32Line(std::string_view line) {
  Words words(line);
  if (!IsCrc32(words.Take()) || words.Take() != "for") return std::nullopt;
  std::string_view start = words.Take();
  if (!start.empty() && start[0] == '/') start = words.Take();  // a device, as barebox names it
  constexpr std::size_t kLongest = 16;
  const auto first = HexWord(start, kLongest, false);
  if (!first || words.Take() != "...") return std::nullopt;
  const auto last = HexWord(words.Take(), kLongest, false);
  if (!last || *last < *first || words.Take() != "==>") return std::nullopt;
  const auto value = HexWord(words.Take(), 8, true);
  if (!value) return std::nullopt;
  return Crc32Line{*first, *last, *value};
}

bool StartsAsCrc32Line(std::string_view line) {
  Words words(line);
  return IsCrc32(words.TakePastPrompt()) && IsWord(words.Take(), "FOR");
}

std::optional<MdCommand> ReadMdCommand(std::string_view line) {
  Words words(line);
  const std::string_view word = words.TakePastPrompt();
  MdCommand command;
  if (word == "md") {
    command.plain = true;
  } else if (word.size() == 4 && word.substr(0, 3) == "md." && std::string_view("bwlq").find(word[3]) != std::string_view::npos) {
    command.unit = word[3];
  } else {
    return std::nullopt;
  }
  constexpr std::size_t kLongest = 16;
  const auto start = HexWord(words.Take(), kLongest, false);
  if (!start) return std::nullopt;
  const auto count = HexWord(words.Take(), kLongest, false);
  if (!count || !words.Take().empty()) return std::nullopt;
  const std::uint64_t unit = command.unit == 'b' ? 1 : command.unit == 'w' ? 2 : command.unit == 'l' ? 4 : 8;
  constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
  command.first = *start;
  command.bytes = std::min(std::uint64_t{*count} * unit, kAddressSpace - *start);
  return command;
}

}  // namespace tarvex
