#include "dump/conversion_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace tarvex {
namespace {

constexpr std::size_t kPieceSize = 126;

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Length of the character at text: an invalid or incomplete sequence, or a
// NUL, counts as one byte taken alone.
std::size_t CharacterLength(const char* text, std::size_t available) {
  std::mbstate_t state{};
  const std::size_t n = std::mbrlen(text, available, &state);
  return (n == 0 || n > available) ? 1 : n;
}

bool IsAscii(const char* text, std::size_t length) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < length; ++i) any |= Byte(text[i]);
  return any < 0x80;
}

}  // namespace

std::array<unsigned char, 256> ConversionTable::IdentityMap() {
  std::array<unsigned char, 256> map{};
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<unsigned char>(i);
  return map;
}

void ConversionTable::Load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return;  // the table is optional
  Read(file);
  std::fclose(file);
}

void ConversionTable::Read(std::FILE* file) {
  multibyte_ = MB_CUR_MAX > 1;
  std::string piece;
  for (;;) {
    piece.clear();
    int c = 0;
    while (piece.size() < kPieceSize && (c = std::getc(file)) != EOF) {
      piece.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (piece.empty()) break;
    Add(piece);
  }
}

void ConversionTable::Add(std::string_view piece) {
  ConversionEntry entry;
  entry.replacement = piece[0];
  // The members run from the third character to the first control character.
  std::string_view set = piece.size() > 2 ? piece.substr(2) : std::string_view{};
  const auto end = std::find_if(set.begin(), set.end(), [](char c) { return Byte(c) < 0x20; });
  set = set.substr(0, static_cast<std::size_t>(end - set.begin()));
  set.copy(entry.charset.data(), entry.charset.size() - 1);

  Members members;
  for (std::size_t i = 0; i < set.size();) {
    const std::size_t n = multibyte_ ? CharacterLength(set.data() + i, set.size() - i) : 1;
    if (n == 1) {
      members.bytes.set(Byte(set[i]));
    } else {
      members.wide.emplace_back(set.substr(i, n));
    }
    i += n;
  }
  const unsigned char replacement = Byte(entry.replacement);
  for (auto& mapped : byteMap_) {
    if (members.bytes.test(mapped)) mapped = replacement;
  }
  if (replacement >= 0x80) asciiReplacements_ = false;
  entries_.push_back(entry);
  members_.push_back(std::move(members));
}

std::size_t ConversionTable::Apply(char* line, std::size_t length) const {
  if (entries_.empty()) return length;
  if (multibyte_ && !(asciiReplacements_ && IsAscii(line, length))) return ApplyByCharacter(line, length);
  for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>(byteMap_[Byte(line[i])]);
  return length;
}

std::size_t ConversionTable::ApplyByCharacter(char* line, std::size_t length) const {
  // Each entry sees the line as the entries before it left it.
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const Members& members = members_[e];
    std::size_t out = 0;
    for (std::size_t i = 0; i < length;) {
      const std::size_t n = CharacterLength(line + i, length - i);
      const std::string_view character(line + i, n);
      const bool member = n == 1 ? members.bytes.test(Byte(line[i]))
                                 : std::find(members.wide.begin(), members.wide.end(), character) !=
                                       members.wide.end();
      if (member) {
        line[out++] = entries_[e].replacement;
      } else {
        std::memmove(line + out, line + i, n);
        out += n;
      }
      i += n;
    }
    length = out;
  }
  return length;
}

}  // namespace tarvex
