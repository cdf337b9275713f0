// The numbers of a line, the most basic reading of it: the line made
// canonical, its tokens read into values, and a line read on its own as
// the converter reads it. The column rule and the line reader build on it.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump/reading_rules.h"

namespace tarvex {

// The numbers of one line: values[0] is the address. Slots at and beyond
// count are left from earlier lines and are not part of this one.
struct LineValues {
  std::int32_t count = 0;
  std::array<std::uint32_t, kMaxValues> values{};
};

// The token's value, or kNotHex if it holds a character that is not a hex
// digit. Blanks, control characters and bytes 0x80-0xFF are skipped; of a
// longer run of digits only the last eight count.
std::uint32_t ParseHex(std::string_view token);

// Fills values from the first 255 characters of a normalized line.
void ReadValues(std::string_view line, LineValues& values);

// Whether the last number is the 8-bit sum of those between the address and
// it. A line with no number after the address never matches.
bool ChecksumMatches(const LineValues& values);

// The data of a line's record: the numbers after the address, less the
// checksum, each giving its low eight bits. Returns how many. Inline: the
// general path asks it of every line.
inline std::size_t RecordData(const LineValues& values, bool checksumMode, std::uint8_t* data) {
  const std::size_t bytes = DataNumbers(static_cast<std::size_t>(values.count) - 1, checksumMode);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(values.values[i + 1]);
  return bytes;
}

// What a line's numbers held beyond their values, by number (0 is the
// address): what a user may want to hear about.
struct TokenNotes {
  std::bitset<kMaxValues> notHex;     // not hexadecimal: read as kNotHex
  std::bitset<kMaxValues> highBytes;  // held bytes from 0x80 up, passed over
  bool longAddress = false;           // more than 8 digits: the last 8 count
};

// The same, and what each number held; bytes from 0x80 up before
// quietBefore in line are not noted (a byte order mark).
void ReadValues(std::string_view line, LineValues& values, TokenNotes& notes, std::size_t quietBefore = 0);

// A line's head, as the reader keeps it, with room for its terminator.
using HeadBuffer = std::array<char, kLineHead + 1>;

// Decides whether a line holds data that the reading windows cannot see:
// a character other than blank, tab, ':' or '=' beyond the 255th character,
// before the first control character other than tab. Fed the line (after
// substitutions) in pieces, so a line of any length can be judged.
class WindowCheck {
 public:
  // position: where in the line the first byte fed lies.
  explicit WindowCheck(std::size_t position = 0) : position_(position) {}

  void Feed(std::string_view piece);
  // Takes the verdict on the text that follows what this check was fed.
  void Join(const WindowCheck& rest) {
    if (Ended()) return;
    ended_ = rest.ended_;
    overflow_ = rest.overflow_;
    text_ = text_ || rest.text_;
  }
  // Whether the verdict is settled, whatever follows.
  bool Ended() const { return ended_ || overflow_; }
  bool Overflow() const { return overflow_; }
  void SetOverflow() { overflow_ = true; }
  // Whether anything but blanks and tabs lies past the window.
  bool Text() const { return text_; }

 private:
  std::size_t position_;
  bool ended_ = false;
  bool overflow_ = false;
  bool text_ = false;
};

// Rewrites the line (length bytes, substitutions made) in place into its
// canonical form: address token, then the data as two-digit groups, upper
// case, each token followed by one blank, cut at the first control
// character. NUL-terminates it and returns its length. Feeds the line to
// check, and flags data past the window of the result.
std::size_t NormalizeLine(HeadBuffer& line, std::size_t length, WindowCheck& check);

// Reads a whole line as the converter does: returns the data bytes its
// record would hold (into data, up to kMaxValues), or kNoRecord when the
// line makes no record from a hexadecimal address.
inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
std::size_t ReadPrefix(std::string_view line, bool checksumMode, std::uint8_t* data);

}  // namespace tarvex
