// The layout of a clean dump line, learnt from one line so that the lines
// after it that share it are converted without being read step by step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dump/reading_rules.h"
#include "srec/record_text.h"

namespace tarvex::detail {

// Two lines have one shape when they have hex digits in the same places
// and the same characters everywhere else, line end included. The steps
// that read a clean line look at which characters are digits and at what
// the others are, never at a digit's value; so a line of a learnt shape is
// clean, and its record is made the same way, but for its address width.
struct LineShape {
  // One 64-byte vector holds the line.
  static constexpr std::size_t kMaxLength = 64;
  // A source index for the record text that stands for a '0' digit.
  static constexpr std::uint8_t kZero = 64;

  std::size_t length = 0;     // line end included; 0 while none is learnt
  std::uint64_t high = 0;     // the digits that are a byte's high half
  std::uint64_t low = 0;      // the digits that are a byte's low half
  std::size_t first = 0;      // where the address starts
  std::size_t addressDigits = 0;
  std::size_t bytes = 0;      // data bytes
  std::array<char, kMaxLength> line{};  // the characters, as learnt
  // For records with addresses of 2, 3 and 4 bytes: where each character of
  // the address and data text comes from, and the record's type and count.
  std::array<std::array<std::uint8_t, kMaxLength>, 3> order{};
  std::array<std::array<char, kAddressText>, 3> head{};

  // The same for 16-byte vectors. For each address width and block of the
  // text: the shuffle that takes each block of the line's characters there
  // (0x80: none from that block), and the '0's to put in.
  static constexpr std::size_t kBlock = 16;
  static constexpr std::size_t kBlocks = kMaxLength / kBlock;
  using Block = std::array<std::uint8_t, kBlock>;
  std::array<std::array<std::array<Block, kBlocks>, kBlocks>, 3> shuffle{};
  std::array<std::array<Block, kBlocks>, 3> zeros{};
  std::array<std::size_t, 3> textBlocks{};  // blocks of address and data text
  std::size_t lineBlocks = 0;               // blocks the line reaches into
  // Each character's weight in the byte sum: 16 for a high half, 1 for a
  // low half, 0 for anything else.
  std::array<Block, kBlocks> weights{};

  // What makes a line one of the shape, for the kernels to hold what they
  // found against: its hex digits where the shape's are, and every other
  // character of it, line end included, the learnt one. Bit k stands for
  // character k. Kernels copy it into a local, which the records' stores
  // cannot alias.
  struct Test {
    std::uint64_t inLine = 0;  // the line's characters
    std::uint64_t digits = 0;  // its hex digits
    std::uint64_t fixed = 0;   // the others, which must be as learnt
    bool Holds(std::uint64_t digitsFound, std::uint64_t sameAsLearnt) const {
      return (digitsFound & inLine) == digits && (sameAsLearnt & fixed) == fixed;
    }
    // The same as one value, the characters that do not fit, 0 for a line
    // of the shape: for a loop whose registers are all taken (SSSE3's four
    // blocks), where the two compares above cost 10% more instructions;
    // AVX-512 is 2% faster with them.
    std::uint64_t Misfits(std::uint64_t digitsFound, std::uint64_t sameAsLearnt) const {
      return ((digitsFound & inLine) ^ digits) | ((sameAsLearnt & fixed) ^ fixed);
    }
  };
  Test test;
};

// The text column of a line as learnt from one (-a), for lines laid out
// alike: the characters from where it may begin (the blank after the last
// data token) through the line end stay as they were, but for the text of
// the bytes, which each line has its own. A line that has them shows its
// bytes as the column rule asks, and its content ends where the learnt
// one's does.
struct ColumnLayout {
  // Two 16-byte vectors of characters; one of shown bytes.
  static constexpr std::size_t kMaxChars = 32;
  static constexpr std::size_t kMaxBytes = 16;

  std::size_t chars = 0;    // line end included; 0: none learnt
  std::size_t content = 0;  // of them, up to the end of the line's content
  std::size_t shownAt = 0;  // where the bytes' text starts
  std::size_t bytes = 0;
  bool bare = false;        // no marks: a last byte 0x20 would end the content early
  std::array<char, kMaxChars> text{};  // as learnt, the bytes' text included
  std::uint32_t fixed = 0;  // bit k: text[k] must be there
};

// Lines of a learnt shape that end in a text column of a learnt layout:
// before, the shape of the part before the column, the blank that ends it
// included; each line takes `line` bytes. The kernels find the bytes the
// column must show from the line's digits.
struct ColumnShape {
  LineShape before;
  ColumnLayout column;
  std::size_t line = 0;  // 0 while none is learnt
  // Where the digits of the byte shown at each character of the column
  // are in the line, for 64-byte vectors: a high half, a low half
  // (LineShape::kZero: none, for a digit alone or no byte).
  std::array<std::uint8_t, LineShape::kMaxLength> highAt{};
  std::array<std::uint8_t, LineShape::kMaxLength> lowAt{};
  // The same for 16-byte blocks, by the bytes in their order: for each
  // block of the line, the shuffle that takes a byte's digit from there
  // (0x80: none from that block).
  std::array<LineShape::Block, LineShape::kBlocks> highShuffle{};
  std::array<LineShape::Block, LineShape::kBlocks> lowShuffle{};
};

// Learns the shape of lines like the one at p, whose column starts at end
// (see LearnLineShape for the part before and words): the part before,
// false if that fits no shape; and, in line, whole lines with the column's
// layout, where it has one that fits (column.chars 0: none).
bool LearnColumnShape(const char* p, std::size_t end, const ColumnLayout& column, std::size_t line, bool words,
                      ColumnShape& shape);

// Where records go: each with a line end at out + written, while room -
// written exceeds kFastTextSize. lines counts them; widest is the widest
// record type (1 to 3) among them; first, the first one's address, where
// the lines are read in one run (see ShapedLinesReader).
struct RecordCursor {
  char* out = nullptr;
  std::size_t room = 0;
  std::size_t written = 0;
  std::size_t lines = 0;
  int widest = 0;
  std::uint32_t first = 0;
};

// Learns the shape of the line at p, which a clean line reader took (taken
// bytes) and made a record of outside checksum mode; false, with no shape
// learnt, if the line is too long for one. words: its data as -w reads
// them, little-endian words of 4 to 16 digits with their pairs turned.
bool LearnLineShape(const char* p, std::size_t taken, LineShape& shape, bool words = false);

// The value of the first digits (1 to 8) of the eight characters at p,
// which must be hex digits; the characters after them do not count.
inline std::uint32_t HexValue8(const char* p, std::size_t digits) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // Each byte its digit's value: the low nibble, and 9 more for a letter,
  // which has the letter bit (bit 6).
  static_assert(kLetterBit == 1 << 6, "HexValue8 finds letters at bit 6");
  w = (w & 0x0F0F0F0F0F0F0F0Fu) + ((w >> 6) & 0x0101010101010101u) * kLetterValue;
  // The first character is the lowest byte: shifting up drops what follows
  // the token and brings in leading zeros. Then pairs, quads, all eight.
  w <<= 8 * (8 - digits);
  w = ((w << 4) | (w >> 8)) & 0x00FF00FF00FF00FFu;
  w = ((w << 8) | (w >> 16)) & 0x0000FFFF0000FFFFu;
  return static_cast<std::uint32_t>((w << 16) | (w >> 32));
}

// The address of a line of the shape at q: 8 bytes from its first digit
// on must be there.
inline std::uint32_t ShapeAddress(const LineShape& shape, const char* q) {
  return HexValue8(q + shape.first, shape.addressDigits);
}

}  // namespace tarvex::detail
