#include "dump/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "dump/text_column.h"

namespace tarvex {
namespace {

inline std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

}  // namespace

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
  // The verdict, once the whole line has been fed: a control sequence
  // left open showed its bytes.
  bool Cut() {
    Flush();
    return cut_ || after_ == After::kParameters || after_ == After::kIntermediates;
  }

 private:
  // Where the bytes after the cut are: a terminal's control sequence (ESC
  // '[', parameter bytes 0x30 to 0x3F, intermediate bytes 0x20 to 0x2F, a
  // final byte 0x40 to 0x7E) only colours the screen and loses nothing.
  enum class After { kPlain, kEscaped, kParameters, kIntermediates };
  void Scan(std::string_view text) {
    if (cut_) return;
    for (const char c : text) {
      const std::uint8_t b = Byte(c);
      if (!ended_) {
        if (EndsLine(c)) {
          ended_ = true;
          after_ = b == kEscape ? After::kEscaped : After::kPlain;
        }
        continue;
      }
      switch (after_) {
        case After::kEscaped:
          if (c == '[') {
            after_ = After::kParameters;
            continue;
          }
          [[fallthrough]];
        case After::kPlain:
          after_ = b == kEscape ? After::kEscaped : After::kPlain;
          if (b > 0x20) cut_ = true;
          break;
        case After::kParameters:
          if (b >= 0x30 && b <= 0x3F) continue;
          [[fallthrough]];
        case After::kIntermediates:
          if (b >= 0x20 && b <= 0x2F) {
            after_ = After::kIntermediates;
          } else if (b >= 0x40 && b <= 0x7E) {
            after_ = After::kPlain;
          } else {
            cut_ = true;  // a sequence broken off: its bytes were shown
          }
          break;
      }
      if (cut_) return;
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
  After after_ = After::kPlain;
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

// Check mode hears of the records in runs: the shaped readers that stop
// where a run does.
detail::ShapedReaders ChooseShapedReaders(const ReaderOptions& options, const ConversionTable& table) {
  if (options.fast == FastPath::kOff || !table.Empty()) return {};
  const detail::Kernel& kernel = detail::BestKernel();
  if (options.notes) return {kernel.shapedRun, kernel.shapedColumnsRun};
  return {kernel.shaped, kernel.shapedColumns};
}

}  // namespace

LineReader::LineReader(ByteSource& source, const ConversionTable& table, ReaderOptions options)
    : blocks_(source),
      table_(table),
      options_(options),
      fast_({options.checksumMode, options.textColumn, options.words}, ChooseCleanLineReader(options, table),
            ChooseShapedReaders(options, table)),
      notes_(options.checksumMode, options.words, options.textColumn, !options.notes) {}

std::size_t LineReader::ReadRecords(char* out, std::size_t room) {
  notes_.Start(number_ + 1);
  if (!fast_.On() || blocks_.error() != 0) return 0;
  return fast_.ReadRecords(blocks_, number_, ColumnHintsWanted() ? &notes_ : nullptr, out, room);
}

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
  // Where the line is: in the padding it may start with, in the blanks
  // and the padding after a time stamp left out, or past them.
  enum class Start { kPadding, kAfterStamp, kPaddingAfterStamp, kContent } start_at = Start::kPadding;
  const bool leaveStamps = options_.timeStamps;
  const bool watchStamps = !leaveStamps && (options_.notes || options_.hints) && !timeStamped_;
  bool keepStamped = false;  // the line as it stands goes into stamped_
  const bool watchVisible = (options_.notes || options_.hints) && !visible_;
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
    if (start_at != Start::kContent) {
      std::size_t passed = 0;
      if (start_at == Start::kPadding) {
        while (passed < available && IsLineStartPadding(start[passed])) ++passed;
        if (passed < available) {
          start_at = Start::kContent;
          if (leaveStamps || watchStamps) {
            // A stamp is looked for whole: the block's end must not cut it.
            blocks_.Take(passed);
            passed = 0;
            if (blocks_.Left() < kLongestTimeStamp) blocks_.TopUp();
            start = blocks_.Unread();
            available = blocks_.Left();
            const std::size_t stamp = TimeStampLength({start, std::min(available, kLongestTimeStamp)});
            if (stamp != 0 && leaveStamps) {
              passed = stamp;
              start_at = Start::kAfterStamp;
            } else if (stamp != 0) {
              keepStamped = true;
              stamped_.clear();
            }
          }
        }
      }
      if (start_at == Start::kAfterStamp) {
        while (passed < available && IsBlank(start[passed])) ++passed;
        if (passed < available) start_at = Start::kPaddingAfterStamp;
      }
      if (start_at == Start::kPaddingAfterStamp) {
        while (passed < available && IsLineStartPadding(start[passed])) ++passed;
        if (passed < available) start_at = Start::kContent;
      }
      blocks_.Take(passed);
      start += passed;
      available -= passed;
      if (available == 0) continue;
    }
    const void* newline = std::memchr(start, kLineFeed, available);
    std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : available;
    blocks_.Take(take);
    if (watchVisible && !visible_) {
      visible_ = std::any_of(start, start + take, [](char c) { return Byte(c) > 0x20; });
    }
    // Past its head a line is too long to make a record anyway.
    if (keepStamped && stamped_.size() < 2 * kHeadSize) stamped_.append(start, take);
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
  line.crc32Damaged = options_.notes && !line.crc32 && StartsAsCrc32Line({head_.data(), length});
  line.md.reset();
  if (options_.notes && !line.crc32) line.md = ReadMdCommand({head_.data(), length});
  line.zerosLeftOut = 0;
  line.columnAsWritten = line.columnAsWords = line.columnCouldBeData = line.lineOfWords = line.digitLost = false;
  std::size_t kept = kMaxValues;  // of the data bytes
  if (options_.textColumn || options_.words || ColumnHintsWanted()) {
    length = ReadColumnAndWords(length, pastHead, line, kept);
  }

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
  notes_.Heard(line.lineOfWords, ColumnHints{line.columnAsWritten, line.columnAsWords});
  data_ = data_ || (line.fate == LineFate::kRecord && line.dataLength != 0);
  if (keepStamped && stamped_.size() < 2 * kHeadSize) timeStamped_ = HoldsDataWithoutStamp(stamped_);
  return true;
}

bool LineReader::HoldsDataWithoutStamp(std::string_view raw) const {
  BytesSource source(raw);
  ReaderOptions options = options_;
  options.timeStamps = true;
  options.notes = options.hints = false;
  options.fast = FastPath::kOff;
  const auto reader = std::make_unique<LineReader>(source, table_, options);
  const auto line = std::make_unique<DumpLine>();
  return reader->Next(*line) && line->fate == LineFate::kRecord && line->dataLength != 0;
}

DumpHints LineReader::Hints() const {
  DumpHints hints;
  hints.columns = notes_.Seen();
  hints.timeStamped = timeStamped_;
  hints.data = data_ || fast_.WroteData();
  hints.visible = visible_;
  return hints;
}

// Applies -w to the head and finds the text column that -a leaves out;
// returns the length of the line that is read from then on. A column left
// out leaves in kept the data bytes it shows. With notes, also says whether
// a column is there when read either way.
std::size_t LineReader::ReadColumnAndWords(std::size_t length, bool pastHead, DumpLine& line, std::size_t& kept) {
  const std::size_t content = LineContentLength(head_.data(), length);
  const std::string_view asWritten(head_.data(), content);
  const std::string_view asWords(words_.data(), content);
  if (options_.words || ColumnHintsWanted()) {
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
    if (ColumnHintsWanted()) {
      const TextColumn plain = FindTextColumn(asWritten, asWritten, cs);
      const TextColumn words = FindTextColumn(asWritten, asWords, cs);
      plainEnd = plain.end;
      wordsEnd = words.end;
      line.columnAsWritten = plain.Tells();
      line.columnAsWords = words.Tells();
      column = options_.words ? words : plain;
    } else if (options_.textColumn) {
      column = FindTextColumn(asWritten, options_.words ? asWords : asWritten, cs);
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
