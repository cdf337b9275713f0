// Character substitutions from "cnvtbl.txt" that repair a dump before it is read.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

inline constexpr const char* kConversionTableName = "cnvtbl.txt";

// One table line: every member of charset becomes replacement.
struct ConversionEntry {
  char replacement = '\0';
  std::array<char, 128> charset{};  // NUL-terminated, at most 124 characters
};

// The substitutions in file order. Characters follow the locale's
// LC_CTYPE at the time of loading: in a multibyte locale a member is a whole
// character, matches only that character in a line, and a matched multibyte
// character is replaced by the one replacement byte.
class ConversionTable {
 public:
  // Appends the entries of the table file; a file that cannot be opened
  // leaves the table as it is. Lines are read in pieces of at most 126
  // bytes, each piece an entry of its own; a piece never ends inside a
  // character.
  void Load(const std::string& path = kConversionTableName);
  // The same, from an open stream.
  void Read(std::FILE* file);

  bool Empty() const { return entries_.empty(); }

  // Substitutes in place, entry after entry; returns the new length, which
  // is shorter only where multibyte characters were replaced.
  std::size_t Apply(char* text, std::size_t length) const;

  // The same for text that may end inside a character, which is left alone
  // for the next call: its bytes from consumed on. Returns the new length
  // of text[0, consumed).
  std::size_t ApplyComplete(char* text, std::size_t length, std::size_t& consumed) const;

 private:
  struct Members {
    std::bitset<256> bytes;           // one-byte members
    std::vector<std::string> wide;    // multibyte members
  };

  void Add(std::string_view piece);
  std::size_t ApplyByCharacter(char* line, std::size_t length) const;
  std::size_t ApplyByteMap(char* text, std::size_t length) const;

  std::vector<ConversionEntry> entries_;
  std::vector<Members> members_;  // parallel to entries_
  // All entries composed into one byte map: exact in single-byte locales,
  // and for all-ASCII lines in multibyte ones while no replacement byte is
  // outside ASCII.
  std::array<unsigned char, 256> byteMap_ = IdentityMap();
  bool multibyte_ = false;
  bool asciiReplacements_ = true;

  static std::array<unsigned char, 256> IdentityMap();
};

}  // namespace tarvex
