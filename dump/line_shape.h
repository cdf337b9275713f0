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
