#include "dump/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dump/line_reader_parts.h"
#include "dump/text_column.h"

namespace tarvex {
namespace {

// The longest normalized line: a window of one long data token, regrouped.
constexpr std::size_t kMaxNormalizedLength = 382;

using HeadBuffer = std::array<char, LineReader::kHeadSize + 1>;
// Whatever the characters, a head that is cut off holds a whole window.
static_assert(LineReader::kHeadSize - (MB_LEN_MAX - 1) >= MB_LEN_MAX * kWindowSize,
              "a full head must reach past the window");

// Character classes, so that each byte costs one look-up.
constexpr std::uint8_t kBlank = 1;    // blank or tab: ends every token
constexpr std::uint8_t kSep = 2;      // blank, tab, ':' or '=': ends data tokens
constexpr std::uint8_t kControl = 4;  // below 0x20, tab excepted: ends the line

constexpr std::array<std::uint8_t, 256> MakeClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const auto c = static_cast<char>(b);
    table[b] = static_cast<std::uint8_t>((IsBlank(c) ? kBlank : 0) | (IsSeparator(c) ? kSep : 0) |
                                         (EndsLine(c) ? kControl : 0));
  }
  return table;
}

constexpr std::array<char, 256> MakeUpperTable() {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = UpperCase(static_cast<char>(c));
  }
  return table;
}

constexpr auto kClass = MakeClassTable();
constexpr auto kUpper = MakeUpperTable();

// The window rounded up to whole copy blocks, which the compiler inlines:
// for a short line a library call costs more than the copy itself.
constexpr std::size_t kCopyBlock = 64;
constexpr std::size_t kWorkBuffer = 256;
static_assert(kWorkBuffer >= kWindowSize && kWorkBuffer % kCopyBlock == 0, "window must fit whole blocks");
static_assert(LineReader::kHeadSize >= kWorkBuffer && LineReader::kHeadSize > kMaxNormalizedLength,
              "head too small");

inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t ClassOf(char c) { return kClass[Byte(c)]; }
inline char ToUpper(char c) { return kUpper[Byte(c)]; }

// Decides whether a line holds data that the reading windows cannot see:
// a character other than blank, tab, ':' or '=' beyond the 255th character,
// before the first control character other than tab. Fed the line (after
// substitutions) in pieces, so a line of any length can be judged.
class WindowCheck {
 public:
  // position: where in the line the first byte fed lies.
  explicit WindowCheck(std::size_t position = 0) : position_(position) {}

  void Feed(std::string_view piece) {
    for (const char c : piece) {
      if (Ended()) return;
      const std::uint8_t cls = ClassOf(c);
      if (cls & kControl) {
        ended_ = true;
      } else if (position_ >= kWindowSize) {
        overflow_ = !(cls & kSep);
        text_ = text_ || !(cls & kBlank);
      }
      ++position_;
    }
  }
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
std::size_t NormalizeLine(HeadBuffer& line, std::size_t length, WindowCheck& check) {
  // A line shorter than the window holds nothing beyond it.
  if (length >= kWindowSize) check.Feed({line.data(), length});

  // Only the first 255 characters take part. They are read from a work
  // copy, made in whole blocks, so the result can go straight into line:
  // regrouping makes it longer than what it is made from.
  std::size_t n = std::min(length, kWindowSize);
  std::array<char, kWorkBuffer> work;
  for (std::size_t k = 0; k < n; k += kCopyBlock) std::memcpy(work.data() + k, line.data() + k, kCopyBlock);
  const char* in = work.data();
  // Where a control character stops a token: a NUL ends the text as its end
  // would, any other one cuts the output there. Returns whether it cut.
  const auto cutsAt = [&](std::size_t at) {
    if (at >= n || !(ClassOf(in[at]) & kControl)) return false;
    if (in[at] != '\0') return true;
    n = at;
    return false;
  };

  char* out = line.data();
  std::size_t o = 0;
  std::size_t i = 0;
  // The address token ends at blank or tab only, so '0000:' keeps its ':',
  // and it is not regrouped.
  while (i < n && (ClassOf(in[i]) & kBlank)) ++i;
  if (i < n && in[i] != '\0') {
    for (; i < n && !(ClassOf(in[i]) & (kBlank | kControl)); ++i) out[o++] = ToUpper(in[i]);
    bool cut = cutsAt(i);
    if (!cut) out[o++] = ' ';
    while (!cut) {
      while (i < n && (ClassOf(in[i]) & kSep)) ++i;
      // Most data tokens are one or two characters and a separator: a
      // group each.
      while (i + 2 < n) {
        const char a = in[i];
        const char b = in[i + 1];
        if (ClassOf(a) & (kSep | kControl)) break;
        out[o] = ToUpper(a);
        if (ClassOf(b) & kSep) {
          out[o + 1] = ' ';
          o += 2;
          i += 2;
          continue;
        }
        if ((ClassOf(b) & kControl) || !(ClassOf(in[i + 2]) & kSep)) break;
        out[o + 1] = ToUpper(b);
        out[o + 2] = ' ';
        o += 3;
        i += 3;
      }
      while (i < n && (ClassOf(in[i]) & kSep)) ++i;
      if (i == n) break;
      const std::size_t start = i;
      while (i < n && !(ClassOf(in[i]) & (kSep | kControl))) ++i;
      cut = cutsAt(i);
      // Data tokens come out as two-digit groups, each followed by a blank;
      // a control character in the token cuts the line just before it,
      // after the blank of a group it completes.
      std::size_t j = start;
      for (; j + 2 <= i; j += 2) {
        out[o] = ToUpper(in[j]);
        out[o + 1] = ToUpper(in[j + 1]);
        out[o + 2] = ' ';
        o += 3;
      }
      if (j < i) {
        out[o++] = ToUpper(in[j]);
        if (!cut) out[o++] = ' ';
      }
    }
  }
  line[o] = '\0';
  for (std::size_t j = kWindowSize; j < o; ++j) {
    if (out[j] != ' ') {
      check.SetOverflow();
      break;
    }
  }
  return o;
}

}  // namespace

namespace detail {

std::size_t ReadPrefix(std::string_view line, bool checksumMode, std::uint8_t* data) {
  HeadBuffer head;
  const std::size_t length = std::min(line.size(), LineReader::kHeadSize);
  std::memcpy(head.data(), line.data(), length);
  WindowCheck check;
  const std::size_t n = NormalizeLine(head, length, check);
  LineValues values;
  ReadValues({head.data(), n}, values);
  if (values.count == 0 || values.values[0] == kNotHex) return kNoRecord;
  return RecordData(values, checksumMode, data);
}

}  // namespace detail

// The part of a line past its head: substituted piece by piece, holding
// back a character that a piece cuts off, and judged for data past the
// window.
class LineReader::Tail {
 public:
  explicit Tail(const ConversionTable& table) : table_(table), check_(kWindowSize) {}

  // Bytes that begin a character the head cut off.
  void Carry(const char* bytes, std::size_t n) {
    std::memcpy(carry_.data(), bytes, n);
    carried_ = n;
  }

  // Substitutes the piece in place and judges it.
  void Feed(char* piece, std::size_t size) {
    if (check_.Ended()) return;
    if (carried_ > 0) {
      // Complete the character held back with the piece's first bytes.
      const std::size_t added = std::min(size, carry_.size() - carried_);
      std::memcpy(carry_.data() + carried_, piece, added);
      std::size_t consumed = 0;
      const std::size_t n = table_.ApplyComplete(carry_.data(), carried_ + added, consumed);
      check_.Feed({carry_.data(), n});
      if (consumed < carried_) {  // still cut off: the piece was too short
        std::memmove(carry_.data(), carry_.data() + consumed, carried_ + added - consumed);
        carried_ += added - consumed;
        return;
      }
      piece += consumed - carried_;
      size -= consumed - carried_;
      carried_ = 0;
    }
    std::size_t consumed = 0;
    const std::size_t n = table_.ApplyComplete(piece, size, consumed);
    check_.Feed({piece, n});
    Carry(piece + consumed, size - consumed);
  }

  // The line has ended: what is still held back is a character of its own.
  const WindowCheck& Finish() {
    if (carried_ > 0 && !check_.Ended()) check_.Feed({carry_.data(), table_.Apply(carry_.data(), carried_)});
    carried_ = 0;
    return check_;
  }

 private:
  const ConversionTable& table_;
  WindowCheck check_;
  std::array<char, 2 * MB_LEN_MAX> carry_{};
  std::size_t carried_ = 0;
};

// Whether a line was cut short: a byte above 0x20 (DEL and bytes from 0x80
// up included) after its first control character other than tab. A dump
// captured from a serial console holds NULs and escape sequences; the line
// ends at them and what follows is lost. Fed the line's raw bytes in order:
// the table substitutes them up to the line's first NUL, and never sees
// what follows it.
class LineReader::CutCheck {
 public:
  CutCheck(const ConversionTable& table, char* scratch, std::size_t size)
      : table_(table), scratch_(scratch), size_(size) {}

  void Feed(const char* raw, std::size_t n) {
    if (cut_) return;
    if (pastNul_) {
      Scan({raw, n});
      return;
    }
    const void* nul = std::memchr(raw, '\0', n);
    const std::size_t before = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - raw) : n;
    Substitute(raw, before);
    if (nul) {
      Flush();
      pastNul_ = true;
      Scan({raw + before, n - before});
    }
  }
  // The verdict, once the whole line has been fed.
  bool Cut() {
    Flush();
    return cut_;
  }

 private:
  void Scan(std::string_view text) {
    for (const char c : text) {
      if (ended_) {
        if (Byte(c) > 0x20) {
          cut_ = true;
          return;
        }
      } else if (EndsLine(c)) {
        ended_ = true;
      }
    }
  }
  // Through the table in pieces, holding back a character a piece cuts
  // off, as the reading does.
  void Substitute(const char* raw, std::size_t n) {
    if (table_.Empty()) {
      Scan({raw, n});
      return;
    }
    while (n > 0 && !cut_) {
      const std::size_t piece = std::min(n, size_ - carried_);
      std::memcpy(scratch_ + carried_, raw, piece);
      std::size_t consumed = 0;
      Scan({scratch_, table_.ApplyComplete(scratch_, carried_ + piece, consumed)});
      carried_ = carried_ + piece - consumed;
      std::memmove(scratch_, scratch_ + consumed, carried_);
      raw += piece;
      n -= piece;
    }
  }
  // What is still held back is a character of its own.
  void Flush() {
    if (carried_ > 0 && !cut_) Scan({scratch_, table_.Apply(scratch_, carried_)});
    carried_ = 0;
  }

  const ConversionTable& table_;
  char* scratch_;
  std::size_t size_;
  std::size_t carried_ = 0;
  bool pastNul_ = false;
  bool ended_ = false;
  bool cut_ = false;
};

namespace {

// The fast path runs the kernel chosen for the program, but never on lines
// a table may change: they are never proven clean. A text column in
// checksum mode is found the general way only.
detail::CleanLineReader ChooseCleanLineReader(const ReaderOptions& options, const ConversionTable& table) {
  if (options.fast == FastPath::kOff || !table.Empty() || (options.textColumn && options.checksumMode)) {
    return nullptr;
  }
  return detail::BestKernel().clean;
}

// Check mode hears of the records in runs: the shaped reader that stops
// where a run does.
detail::ShapedLinesReader ChooseShapedLinesReader(const ReaderOptions& options, const ConversionTable& table) {
  if (options.fast == FastPath::kOff || !table.Empty()) return nullptr;
  return options.notes ? detail::BestKernel().shapedRun : detail::BestKernel().shaped;
}

}  // namespace

LineReader::LineReader(ByteSource& source, const ConversionTable& table, ReaderOptions options)
    : blocks_(source), table_(table), options_(options), clean_(ChooseCleanLineReader(options, table)),
      shaped_(ChooseShapedLinesReader(options, table)) {}

bool LineReader::TableChanged(std::size_t length) const {
  // What follows a NUL the reading never sees.
  const void* nul = std::memchr(untouched_.data(), '\0', length);
  const std::size_t seen = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - untouched_.data()) : length;
  return std::memcmp(untouched_.data(), head_.data(), seen) != 0;
}

bool LineReader::Next(DumpLine& line) {
  if (blocks_.error() != 0) return false;
  std::size_t length = 0;  // of the head
  bool pastHead = false;
  bool any = false;
  bool started = false;  // past the padding the line may start with
  const bool watchTable = options_.notes && !table_.Empty();
  line.tableChanged = false;
  Tail tail(table_);
  CutCheck cut(table_, cutScratch_.data(), cutScratch_.size());
  DataWords dataWords;
  for (;;) {
    if (blocks_.Left() == 0 && !blocks_.Refill()) {
      if (blocks_.error() != 0 || !any) return false;
      break;
    }
    any = true;
    char* start = blocks_.Unread();
    std::size_t available = blocks_.Left();
    if (!started) {
      std::size_t padding = 0;
      while (padding < available && IsLineStartPadding(start[padding])) ++padding;
      blocks_.Take(padding);
      start += padding;
      available -= padding;
      if (available == 0) continue;
      started = true;
    }
    const void* newline = std::memchr(start, kLineFeed, available);
    std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : available;
    blocks_.Take(take);
    if (options_.notes) {
      cut.Feed(start, take);
      dataWords.Feed({start, take});
    }
    if (!pastHead) {
      const std::size_t n = std::min(take, kHeadSize - length);
      std::memcpy(head_.data() + length, start, n);
      length += n;
      start += n;
      take -= n;
      if (take == 0) {
        if (newline) break;
        continue;
      }
      // The line goes on past its head: the head is substituted up to its
      // last whole character, and the rest is the tail's.
      pastHead = true;
      std::size_t consumed = 0;
      if (watchTable) std::memcpy(untouched_.data(), head_.data(), length);
      const std::size_t substituted = table_.ApplyComplete(head_.data(), length, consumed);
      line.tableChanged = watchTable && TableChanged(substituted);
      tail.Carry(head_.data() + consumed, length - consumed);
      length = substituted;
    }
    tail.Feed(start, take);
    if (newline) break;
  }
  if (!pastHead) {
    if (watchTable) std::memcpy(untouched_.data(), head_.data(), length);
    const std::size_t before = length;
    length = table_.Apply(head_.data(), length);
    line.tableChanged = watchTable && TableChanged(std::min(length, before));
  }
  ++number_;
  line.crc32.reset();
  if (options_.notes) line.crc32 = ReadCrc32Line({head_.data(), length});
  line.zerosLeftOut = 0;
  line.columnAsWritten = line.columnAsWords = line.columnCouldBeData = line.lineOfWords = line.digitLost = false;
  std::size_t kept = kMaxValues;  // of the data bytes
  if (options_.textColumn || options_.words || options_.notes) length = ReadColumnAndWords(length, pastHead, line, kept);

  WindowCheck check;
  const std::size_t n = NormalizeLine(head_, length, check);
  if (pastHead) check.Join(tail.Finish());
  line.number = number_;
  line.cutShort = cut.Cut();
  line.couldHoldData = options_.notes && dataWords.Found();
  line.text = std::string_view(head_.data(), n);
  line.blank = n == 0 && !check.Text();
  LineValues& values = line.values;
  if (options_.notes) {
    // A byte order mark at the start of the dump is no character of it.
    const std::size_t bom = number_ == 1 && line.text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    ReadValues(line.text, values, line.notes, bom);
  } else {
    ReadValues(line.text, values);
  }
  line.address = values.count > 0 ? values.values[0] : kNotHex;
  line.dataLength = 0;
  if (values.count == 0 || values.values[0] == kNotHex) {
    line.fate = LineFate::kSkipped;
  } else if (check.Overflow()) {
    line.fate = LineFate::kTooLong;
  } else if (options_.checksumMode && !ChecksumMatches(values)) {
    line.fate = LineFate::kChecksumError;
  } else {
    line.fate = LineFate::kRecord;
    line.dataLength = std::min(RecordData(values, options_.checksumMode, line.data.data()), kept);
  }
  if (line.fate != LineFate::kRecord) {
    line.zerosLeftOut = 0;
    line.columnCouldBeData = false;
  }
  // A line skipped for want of an address has no numbers.
  if (line.fate == LineFate::kSkipped) line.lineOfWords = false;
  wordsSeen_ = wordsSeen_ || line.lineOfWords;
  seen_.Add(ColumnHints{line.columnAsWritten, line.columnAsWords});
  return true;
}

// Applies -w to the head and finds the text column that -a leaves out;
// returns the length of the line that is read from then on. A column left
// out leaves in kept the data bytes it shows. With notes, also says whether
// a column is there when read either way.
std::size_t LineReader::ReadColumnAndWords(std::size_t length, bool pastHead, DumpLine& line, std::size_t& kept) {
  const std::size_t content = LineContentLength(head_.data(), length);
  const std::string_view asWritten(head_.data(), content);
  const std::string_view asWords(words_.data(), content);
  if (options_.words || options_.notes) {
    std::memcpy(words_.data(), head_.data(), length);
    ReadWords(words_.data(), length);
  }
  // A column is looked for in a line's head only: past it, a line is read
  // whole.
  TextColumn column;
  std::size_t plainEnd = 0;
  std::size_t wordsEnd = 0;
  if (!pastHead) {
    const bool cs = options_.checksumMode;
    if (options_.notes) {
      const TextColumn plain = FindTextColumn(asWritten, asWritten, cs, detail::ReadPrefix);
      const TextColumn words = FindTextColumn(asWritten, asWords, cs, detail::ReadPrefix);
      plainEnd = plain.end;
      wordsEnd = words.end;
      line.columnAsWritten = plain.Tells();
      line.columnAsWords = words.Tells();
      column = options_.words ? words : plain;
    } else if (options_.textColumn) {
      column = FindTextColumn(asWritten, options_.words ? asWords : asWritten, cs, detail::ReadPrefix);
    }
  }
  if (options_.notes && !pastHead) {
    // The numbers end at the column read as written, else as words. A line
    // longer than its head is too long anyway: its numbers do not count.
    const std::size_t numbers = line.columnAsWritten ? plainEnd : line.columnAsWords ? wordsEnd : content;
    if (!options_.checksumMode && !options_.words) {
      const bool hasColumn = line.columnAsWritten || line.columnAsWords;
      line.lineOfWords = LineOfWords(asWritten.substr(0, numbers), hasColumn) == WordsVerdict::kTelling;
    }
    line.digitLost = HasOddNumber(asWritten.substr(0, numbers));
  }
  if (options_.words) std::memcpy(head_.data(), words_.data(), length);
  if (!options_.textColumn || column.end == 0) return length;
  kept = column.kept;
  line.zerosLeftOut = column.dropped;
  line.columnCouldBeData = column.couldBeData;
  return column.end;
}

}  // namespace tarvex
