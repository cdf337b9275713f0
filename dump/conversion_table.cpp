#include "dump/conversion_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace tarvex {
namespace {

// Bytes of one table line that make one entry: what fgets reads into a
// 127-byte buffer.
constexpr std::size_t kPieceSize = 126;

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Length of the character at text: an invalid or incomplete sequence, or a
// NUL, counts as one byte taken alone.
std::size_t CharacterLength(const char* text, std::size_t available) {
  std::mbstate_t state{};
  const std::size_t n = std::mbrlen(text, available, &state);
  return (n == 0 || n > available) ? 1 : n;
}

// How many bytes at the end of text begin a character that text cuts off.
std::size_t IncompleteTail(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length;) {
    std::mbstate_t state{};
    const std::size_t n = std::mbrlen(text + i, length - i, &state);
    if (n == static_cast<std::size_t>(-2)) return length - i;
    i += (n == 0 || n > length - i) ? 1 : n;
  }
  return 0;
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
  // Binary, so that a Ctrl-Z byte on Windows ends no more than its line.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;  // the table is optional
  Read(file);
  std::fclose(file);
}

void ConversionTable::Read(std::FILE* file) {
  multibyte_ = MB_CUR_MAX > 1;
  // Enough bytes past a full piece to see whether its last character fits.
  const std::size_t lookahead = multibyte_ ? static_cast<std::size_t>(MB_CUR_MAX) - 1 : 0;
  std::string text;  // read from the current line, not yet an entry
  bool atEnd = false;
  for (;;) {
    while (!atEnd && (text.empty() || text.back() != '\n') && text.size() < kPieceSize + lookahead) {
      const int c = std::getc(file);
      if (c == EOF) {
        atEnd = true;
      } else {
        text.push_back(static_cast<char>(c));
      }
    }
    if (text.empty()) break;
    std::size_t cut = std::min(text.size(), kPieceSize);
    if (multibyte_ && text.size() > kPieceSize) {
      // A piece ends before a character that would not fit it whole.
      std::size_t end = 0;
      for (std::size_t n = 0; end < kPieceSize; end += n) {
        n = CharacterLength(text.data() + end, text.size() - end);
        if (end + n > kPieceSize) break;
      }
      cut = end;
    }
    Add(std::string_view(text).substr(0, cut));
    text.erase(0, cut);
  }
}

void ConversionTable::Add(std::string_view piece) {
  ConversionEntry entry;
  entry.replacement = piece[0];
  // The members follow the first two characters, the replacement and a
  // separator, and run to the first control character. The replacement
  // stays one byte even where its character is longer.
  std::size_t skip = 0;
  for (int k = 0; k < 2 && skip < piece.size(); ++k) {
    skip += multibyte_ ? CharacterLength(piece.data() + skip, piece.size() - skip) : 1;
  }
  std::string_view set = piece.substr(std::min(skip, piece.size()));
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

std::size_t ConversionTable::ApplyByteMap(char* text, std::size_t length) const {
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(byteMap_[Byte(text[i])]);
  return length;
}

std::size_t ConversionTable::Apply(char* text, std::size_t length) const {
  if (entries_.empty()) return length;
  if (!multibyte_ || (asciiReplacements_ && IsAscii(text, length))) return ApplyByteMap(text, length);
  return ApplyByCharacter(text, length);
}

std::size_t ConversionTable::ApplyComplete(char* text, std::size_t length, std::size_t& consumed) const {
  consumed = length;
  if (entries_.empty()) return length;
  if (!multibyte_) return ApplyByteMap(text, length);
  // Text of ASCII alone cannot end inside a character.
  if (IsAscii(text, length)) return asciiReplacements_ ? ApplyByteMap(text, length) : ApplyByCharacter(text, length);
  consumed -= IncompleteTail(text, length);
  return ApplyByCharacter(text, consumed);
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
