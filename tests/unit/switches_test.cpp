// -a (text columns) and -w (little-endian words): the reader against the
// plain reading of each whole line, and every fast form against the
// general path, on dumps laid out as the tools lay them out, with
// characters changed here and there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dump/line_reader.h"
#include "tests/support/memory_source.h"
#include "dump/line_reference.h"
#include "dump/column_hints.h"
#include "dump/text_column.h"
#include "srec/record_builder.h"
#include "tests/unit/test_support.h"

namespace tarvex {
namespace {

std::string Shown(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) text += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
  return text;
}

std::string Hex(std::uint8_t b, bool upper) {
  char s[3];
  std::snprintf(s, sizeof s, upper ? "%02X" : "%02x", b);
  return s;
}

// One line of bytes at address, as one of the tools prints it.
std::string ToolLine(int form, std::uint32_t address, const std::vector<std::uint8_t>& bytes, bool upper) {
  char head[32];
  std::string line;
  const auto group = [&](std::size_t size, bool little, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += size) {
      if (i) out += sep;
      std::string word;
      for (std::size_t k = i; k < i + size && k < bytes.size(); ++k) {
        word = little ? Hex(bytes[k], upper) + word : word + Hex(bytes[k], upper);
      }
      out += word;
    }
    return out;
  };
  switch (form) {
    case 0:  // xxd -g1
      std::snprintf(head, sizeof head, "%08x: ", address);
      return head + group(1, false, " ") + "  " + Shown(bytes);
    case 1:  // xxd
      std::snprintf(head, sizeof head, "%08x: ", address);
      return head + group(2, false, " ") + "  " + Shown(bytes);
    case 2:  // xxd -e
      std::snprintf(head, sizeof head, "%08x: ", address);
      return head + group(4, true, " ") + "   " + Shown(bytes);
    case 3:  // hexdump -C
      std::snprintf(head, sizeof head, "%08x  ", address);
      return head + group(1, false, " ") + "  |" + Shown(bytes) + "|";
    case 4: {  // od -A x -t x2z: the last word padded with a zero byte
      std::vector<std::uint8_t> padded = bytes;
      if (padded.size() % 2) padded.push_back(0);
      std::snprintf(head, sizeof head, "%06x ", address);
      std::string out;
      for (std::size_t i = 0; i < padded.size(); i += 2) out += (i ? " " : "") + Hex(padded[i + 1], upper) + Hex(padded[i], upper);
      return head + out + "  >" + Shown(bytes) + "<";
    }
    case 5:  // U-Boot md.l
      std::snprintf(head, sizeof head, "%08x: ", address);
      return head + group(4, true, " ") + "    " + Shown(bytes);
    case 6:  // hexdump -v: words, no column
      std::snprintf(head, sizeof head, "%07x ", address);
      return head + group(2, true, " ");
    default:  // od -A x -t x1z
      std::snprintf(head, sizeof head, "%06x ", address);
      return head + group(1, false, " ") + "  >" + Shown(bytes) + "<";
  }
}

// A dump of runs of lines in one tool's layout, of printable bytes, of
// any (at times after a few lines of zeros), or of bytes a column shows as
// hex digits and separators (the whole line is then clean, its column
// too), now and then a line cut short or a character changed.
std::string ToolDump(std::mt19937& random) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string_view clean = "0123456789ABCDEFabcdef :=";
  std::string dump;
  for (int run = 1 + pick(3); run > 0; --run) {
    const int form = pick(8);
    const bool upper = pick(4) == 0;
    const int bytesOf = pick(6);  // 0, 1: printable; 2, 3: any; 4: clean; 5: zeros, then any
    const std::size_t width = std::size_t{8} << pick(3);  // 8 bytes a line make lines short enough to learn
    std::uint32_t address = pick(5) == 0 ? 0xFFF0u : static_cast<std::uint32_t>(pick(0x1000)) * 16;
    const char* end = pick(4) == 0 ? "\r\n" : "\n";
    // Zeros tell nothing of the byte order, read either way: the lines
    // after them have to.
    const int zeros = bytesOf == 5 ? 1 + pick(4) : 0;
    for (int n = 1 + pick(60), k = 0; n > 0; --n, ++k) {
      std::vector<std::uint8_t> bytes(pick(12) == 0 ? 1 + static_cast<std::size_t>(pick(static_cast<int>(width))) : width);
      for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(bytesOf < 2   ? 0x20 + pick(0x5F)
                                      : bytesOf == 4 ? clean[static_cast<std::size_t>(pick(static_cast<int>(clean.size())))]
                                      : k < zeros    ? 0
                                                     : pick(256));
      }
      std::string line = ToolLine(form, address, bytes, upper);
      // A character or a few changed: a cut and a NUL after it, say.
      for (int noise = pick(8) == 0 ? 1 + pick(3) : 0; noise > 0; --noise) {
        static constexpr char kNoise[] = " |>.0aZ\t:\0\x01\x1b";
        line[static_cast<std::size_t>(pick(static_cast<int>(line.size())))] = kNoise[pick(sizeof kNoise - 1)];
      }
      if (pick(30) == 0) line += "  ";
      // What terminals add after a line: colours, which lose nothing,
      // others, which cut it short, and NUL padding.
      if (pick(20) == 0) {
        static constexpr std::array<const char*, 4> kTerminal = {"\x1b[0m", "\x1b[0m\x1b[K", "\x1b[1;31m41", "\x1b(B"};
        line += kTerminal[static_cast<std::size_t>(pick(4))];
      }
      if (pick(8) == 0) line += std::string(1 + static_cast<std::size_t>(pick(2)), '\0');
      if (pick(40) == 0) line = std::string(static_cast<std::size_t>(pick(80)), ' ') + "41";  // blanks where data was
      dump += line + end;
      address += static_cast<std::uint32_t>(bytes.size());
    }
  }
  return dump;
}

struct Switches {
  bool textColumn;
  bool words;
  bool checksumMode;
};

const Switches kSwitches[] = {
    {true, false, false}, {false, true, false}, {true, true, false}, {true, false, true}, {false, true, true},
};

// Every line as the plain reading of that line alone has it.
TEST(Switches, TheReaderAgreesWithThePlainReading) {
  std::mt19937 random(18);
  const ConversionTable table;
  for (int round = 0; round < 60; ++round) {
    const std::string dump = ToolDump(random);
    for (const Switches s : kSwitches) {
      ReaderOptions options{s.checksumMode, true, FastPath::kOff, s.textColumn, s.words};
      MemorySource source(dump);
      LineReader reader(source, table, options);
      DumpLine line;
      std::size_t at = 0;
      while (reader.Next(line)) {
        const std::size_t end = dump.find('\n', at) + 1;
        const std::string raw = dump.substr(at, end - at);
        at = end;
        const ReferenceLine expected = ReadLineReference(raw, table, {s.checksumMode, s.textColumn, s.words});
        ASSERT_EQ(line.text, expected.text) << raw;
        ASSERT_EQ(line.fate, expected.fate) << raw;
        ASSERT_EQ(std::vector<std::uint8_t>(line.data.begin(), line.data.begin() + static_cast<std::ptrdiff_t>(line.dataLength)),
                  expected.data)
            << raw;
        ASSERT_EQ(line.zerosLeftOut, expected.zerosLeftOut) << raw;
        ASSERT_EQ(line.columnCouldBeData, expected.columnCouldBeData) << raw;
        ASSERT_EQ(line.lineOfWords, expected.lineOfWords) << raw;
        ASSERT_EQ(line.columnAsWritten, expected.columnAsWritten) << raw;
        ASSERT_EQ(line.columnAsWords, expected.columnAsWords) << raw;
        ASSERT_EQ(line.cutShort, expected.cutShort) << raw;
        ASSERT_EQ(line.couldHoldData, expected.couldHoldData) << raw;
        ASSERT_EQ(line.digitLost, expected.digitLost) << raw;
      }
      ASSERT_EQ(at, dump.size());
    }
  }
}

class SwitchesFastPathTest : public testing::TestWithParam<std::string> {};

// The records a fast form writes, many at once, are the ones the general
// path makes, and the widest record type is the same.
TEST_P(SwitchesFastPathTest, AgreesWithTheGeneralPath) {
  const UsingKernel using_(GetParam());
  std::mt19937 random(1218);
  const ConversionTable table;
  std::size_t takenAtOnce = 0;
  // And one dump of several blocks, long runs of each column form, so
  // that block ends fall within them.
  std::string blocks;
  for (std::uint32_t address = 0; blocks.size() < 4 * LineReader::kBlockSize; address += 16) {
    std::vector<std::uint8_t> bytes(16);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0x20 : random());
    blocks += ToolLine(std::array<int, 5>{0, 1, 3, 5, 7}[address / 0x4000 % 5], address, bytes, false) +
              (address / 0x4000 % 2 ? "\r\n" : "\n");
  }
  for (int round = 0; round <= 80; ++round) {
    const std::string dump = round < 80 ? ToolDump(random) : blocks;
    for (const Switches s : kSwitches) {
      const std::vector<std::string_view> raw = PhysicalLines(dump);
      MemorySource fastSource(dump, 0, 1 + random() % LineReader::kBlockSize);
      LineReader fast(fastSource, table, {s.checksumMode, false, FastPath::kBest, s.textColumn, s.words});
      MemorySource generalSource(dump);
      LineReader general(generalSource, table, {s.checksumMode, false, FastPath::kOff, s.textColumn, s.words});
      DumpLine a;
      DumpLine b;
      RecordBuilder record;
      int widestGeneral = 0;
      int widestFast = 0;
      // The record of the plain reading of the general path's line.
      const auto expected = [&](const DumpLine& line) {
        const ReferenceLine plain = ReadLineReference(raw[line.number - 1], table, {s.checksumMode, s.textColumn, s.words});
        record.SetAddress(line.address);
        record.AppendBytes(plain.data.data(), plain.data.size());
        widestGeneral = std::max(widestGeneral, record.Type());
        return std::string(record.Text());
      };
      std::vector<char> out(4 * (kFastTextSize + 1));
      for (;;) {
        const std::size_t written = fast.ReadRecords(out.data(), out.size());
        for (std::string_view rest(out.data(), written); !rest.empty();) {
          const std::size_t end = rest.find('\n');
          ASSERT_NE(end, std::string_view::npos);
          ASSERT_TRUE(general.Next(b) && b.fate == LineFate::kRecord) << "line " << b.number;
          ASSERT_EQ(rest.substr(0, end), expected(b)) << "line " << b.number << ": " << b.text;
          rest.remove_prefix(end + 1);
          ++takenAtOnce;
        }
        if (written != 0) continue;  // as the converter does: clean lines at once while there are
        const bool more = fast.Next(a);
        ASSERT_EQ(more, general.Next(b));
        if (!more) break;
        ASSERT_EQ(a.number, b.number);
        ASSERT_EQ(a.fate, b.fate) << "line " << b.number << ": " << b.text;
        if (a.fate != LineFate::kRecord) continue;
        const std::string made = expected(b);
        RecordBuilder built;
        built.SetAddress(a.address);
        built.AppendBytes(a.data.data(), a.dataLength);
        ASSERT_EQ(std::string(built.Text()), made) << "line " << b.number << ": " << b.text;
        widestFast = std::max(widestFast, built.Type());
      }
      EXPECT_EQ(std::max(widestFast, fast.WidestRecordType()), widestGeneral);
    }
  }
  EXPECT_GT(takenAtOnce, 1000u);  // the fast forms did take lines
}

// Check mode takes lines on the fast path too: what it hears of each line,
// in runs of records or one line at a time, is what the plain reading of
// that line says, the column hints above all.
TEST_P(SwitchesFastPathTest, TellCheckModeWhatThePlainReadingSays) {
  const UsingKernel kernel(GetParam());
  std::mt19937 random(20);
  const ConversionTable table;
  std::size_t noted = 0;
  std::size_t columns = 0;
  // And a dump whose first line shows the byte order, though its numbers
  // make no line of words, before lines of words with a column, the first
  // of them zeros, which tell nothing, the others telling.
  std::string ordered = "0000: 4142 43 44  ABCD\n";
  for (std::uint32_t address = 0x100; address < 0x400; address += 16) {
    std::vector<std::uint8_t> bytes(16);
    for (auto& b : bytes) b = address < 0x130 ? 0 : static_cast<std::uint8_t>(random());
    ordered += ToolLine(1, address, bytes, false) + "\n";
  }
  for (int round = 0; round <= 40; ++round) {
    const std::string dump = round < 40 ? ToolDump(random) : ordered;
    const std::vector<std::string_view> raw = PhysicalLines(dump);
    for (const Switches s : {Switches{false, false, false}, Switches{false, false, true}, kSwitches[0], kSwitches[1],
                             kSwitches[2]}) {
      MemorySource source(dump, 0, 1 + random() % LineReader::kBlockSize);
      LineReader reader(source, table, {s.checksumMode, true, FastPath::kBest, s.textColumn, s.words});
      const auto plain = [&](std::uint64_t number) {
        return ReadLineReference(raw[number - 1], table, {s.checksumMode, s.textColumn, s.words});
      };
      std::vector<char> out(4 * (kFastTextSize + 1));
      DumpLine line;
      std::uint64_t lines = 0;
      bool wordsSoFar = false;  // a line of words read
      ColumnsSeen seen;         // what the hints of the lines read add up to
      for (;;) {
        const std::size_t written = reader.ReadRecords(out.data(), out.size());
        std::uint64_t number = reader.FirstNoted();
        for (const RecordRun& run : reader.Notes()) {
          for (std::uint32_t r = 0; r < run.records; ++r, ++number, ++noted) {
            const ReferenceLine expected = plain(number);
            ASSERT_EQ(expected.fate, LineFate::kRecord) << raw[number - 1];
            ASSERT_EQ(expected.values.values[0], static_cast<std::uint32_t>(run.address + std::uint64_t{r} * run.bytes))
                << raw[number - 1];
            ASSERT_EQ(expected.data.size(), run.bytes) << raw[number - 1];
            ASSERT_EQ(expected.zerosLeftOut, 0u) << raw[number - 1];
            ASSERT_FALSE(expected.columnCouldBeData) << raw[number - 1];
            // Nothing check mode would say of the line: no note at all.
            ASSERT_TRUE(expected.notes.notHex.none() && expected.notes.highBytes.none() &&
                        !expected.notes.longAddress && !expected.cutShort)
                << raw[number - 1];
            seen.Add(ColumnHints{expected.columnAsWritten, expected.columnAsWords});
            columns += expected.columnAsWritten || expected.columnAsWords;
            wordsSoFar = wordsSoFar || expected.lineOfWords;
          }
          ASSERT_EQ(run.columns.words, wordsSoFar) << "run from " << raw[number - run.records - 1];
          ASSERT_EQ(seen.any, run.columns.any) << "run from " << raw[number - run.records - 1];
          ASSERT_EQ(seen.onlyAsWords, run.columns.onlyAsWords) << "run from " << raw[number - run.records - 1];
          ASSERT_EQ(seen.onlyAsWritten, run.columns.onlyAsWritten) << "run from " << raw[number - run.records - 1];
        }
        lines = number - 1;
        if (written != 0) continue;
        if (!reader.Next(line)) break;
        const ReferenceLine expected = plain(line.number);
        ASSERT_EQ(line.fate, expected.fate) << raw[line.number - 1];
        ASSERT_EQ(line.columnAsWritten, expected.columnAsWritten) << raw[line.number - 1];
        ASSERT_EQ(line.columnAsWords, expected.columnAsWords) << raw[line.number - 1];
        ASSERT_EQ(line.zerosLeftOut, expected.zerosLeftOut) << raw[line.number - 1];
        ASSERT_EQ(line.columnCouldBeData, expected.columnCouldBeData) << raw[line.number - 1];
        ASSERT_EQ(line.lineOfWords, expected.lineOfWords) << raw[line.number - 1];
        wordsSoFar = wordsSoFar || expected.lineOfWords;
        seen.Add(ColumnHints{expected.columnAsWritten, expected.columnAsWords});
        if (line.fate == LineFate::kRecord) {
          ASSERT_EQ(line.dataLength, expected.data.size()) << raw[line.number - 1];
        }
        lines = line.number;
      }
      ASSERT_EQ(lines, raw.size());
    }
  }
  EXPECT_GT(noted, 1000u);   // the fast path did take lines
  EXPECT_GT(columns, 100u);  // among them lines with a text column
}

INSTANTIATE_TEST_SUITE_P(LineReader, SwitchesFastPathTest, testing::ValuesIn(KernelNames()), KernelName);

// A column's layout is learnt where the line shows its bytes in full, bare
// or between marks, after a blank, within two vectors.
TEST(ColumnLayout, IsLearntWhereTheColumnShowsEveryByte) {
  const struct {
    std::string tail;  // from the column's start through the line end
    std::string hex;
    bool learnt;
    bool bare;
    std::size_t shownAt;
    std::size_t content;
  } cases[] = {
      {"  ABCD\n", "41424344", true, true, 2, 6},
      {"  |ABCD|\n", "41424344", true, false, 3, 8},
      {" >AB.D<\r\n", "41420A44", true, false, 2, 7},
      {"  AB D  \n", "41422044", true, true, 2, 6},      // a blank within, blanks after
      {"  ABC\n", "41424320", false, false, 0, 0},       // a last byte 0x20 the line leaves out
      {"  ABCE\n", "41424344", false, false, 0, 0},
      {"  |ABCD<\n", "41424344", false, false, 0, 0},    // marks that make no pair
      {"ABCD\n", "41424344", false, false, 0, 0},        // no blank before it
      {"  ABCD", "41424344", false, false, 0, 0},         // no line end
      {"  A\nCD\n", "41424344", false, false, 0, 0},
      {std::string(15, ' ') + std::string(16, '.') + "\n", std::string(32, '0'), true, true, 15, 31},
      {std::string(16, ' ') + std::string(16, '.') + "\n", std::string(32, '0'), false, false, 0, 0},  // 33 characters
      {"  " + std::string(17, '.') + "\n", std::string(34, '0'), false, false, 0, 0},                 // 17 bytes
  };
  for (const auto& c : cases) {
    detail::ColumnLayout layout;
    ASSERT_EQ(LearnColumnLayout(c.tail, c.hex, layout), c.learnt) << c.tail;
    EXPECT_EQ(layout.chars, c.learnt ? c.tail.size() : 0u) << c.tail;
    if (!c.learnt) continue;
    EXPECT_EQ(layout.bare, c.bare) << c.tail;
    EXPECT_EQ(layout.shownAt, c.shownAt) << c.tail;
    EXPECT_EQ(layout.content, c.content) << c.tail;
    EXPECT_EQ(layout.bytes, c.hex.size() / 2) << c.tail;
  }
}

class ColumnShapeTest : public testing::TestWithParam<std::string> {};

// A kernel takes a line of a learnt column shape only where the plain
// reading of that line alone makes the record it writes, and check mode's
// reader only where the column cannot be data: lines laid out as each tool
// with a column lays them out, read as written and as words, of any bytes
// (hex digits and separators too), now and then a character changed, a
// last byte 0x20, or another line end. Lines like the learnt one are taken.
TEST_P(ColumnShapeTest, TakesOnlyLinesWhoseColumnShowsTheirBytes) {
  const detail::Kernel& kernel = *detail::FindKernel(GetParam());
  std::mt19937 random(3401);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const ConversionTable table;
  const std::uint8_t alphabet[] = {0x00, 0x09, 0x0A, 0x0D, 0x20, 0x2E, 0x30, 0x3C,
                                   0x3E, 0x41, 0x61, 0x7C, 0x7E, 0x7F, 0x80, 0xFF};
  const auto someBytes = [&](std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    const std::string_view plain = "0123456789abcdefABCDEF :=";  // a column that may be data
    const bool looksLikeData = pick(4) == 0;
    for (auto& b : bytes) {
      b = looksLikeData ? static_cast<std::uint8_t>(plain[pick(plain.size())])
          : pick(2)     ? alphabet[pick(sizeof alphabet)]
                        : static_cast<std::uint8_t>(pick(256));
    }
    return bytes;
  };
  const auto hexOf = [](const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    for (const std::uint8_t b : bytes) hex += Hex(b, true);
    return hex;
  };
  std::size_t learnt = 0;
  std::size_t taken = 0;
  std::size_t left = 0;
  for (int round = 0; round < 1500; ++round) {
    const int form = std::array<int, 7>{0, 1, 2, 3, 4, 5, 7}[pick(7)];
    const bool words = pick(2) == 0;
    const std::size_t width = std::size_t{4} << pick(3);
    const std::string end = pick(3) == 0 ? "\r\n" : "\n";
    std::uint32_t address = static_cast<std::uint32_t>(pick(0x10000)) * 16;
    std::vector<std::uint8_t> bytes = someBytes(width);
    if (bytes.back() == ' ') bytes.back() = 'x';
    const std::string line = ToolLine(form, address, bytes, pick(2) == 0) + end;
    // Learnt as the fast path learns it: where the quick search finds the
    // column, what the record of the line holds.
    const QuickColumn quick = FindTextColumnQuickly(line.data(), line.size());
    const ReferenceLine plain = ReadLineReference(line, table, {false, true, words});
    if (quick.verdict != QuickColumn::kFound || plain.fate != LineFate::kRecord) continue;
    detail::ColumnLayout layout;
    detail::ColumnShape shape;
    if (!LearnColumnLayout({line.data() + quick.end, quick.line - quick.end}, hexOf(plain.data), layout) ||
        !detail::LearnColumnShape(line.data(), quick.end, layout, quick.line, words, shape) || shape.line == 0) {
      continue;
    }
    ++learnt;
    for (int n = 0; n < 8; ++n) {
      address += static_cast<std::uint32_t>(width);
      if (pick(20) == 0) address = 0xFFFFFFF0u - static_cast<std::uint32_t>(pick(3) * width);
      std::vector<std::uint8_t> next = someBytes(width);
      std::string other = ToolLine(form, address, next, pick(2) == 0) + end;
      const bool changed = pick(3) == 0;
      if (changed) {
        switch (pick(4)) {
          case 0:
            other[pick(other.size())] = " |><.0aZ\t:\r\n"[pick(13)];
            break;
          case 1:
            next.back() = ' ';
            other = ToolLine(form, address, next, false) + end;
            break;
          case 2:
            other = other.substr(0, other.size() - end.size()) + (end == "\n" ? "\r\n" : "\n");
            break;
          default:
            other.insert(other.size() - end.size(), " ");
            break;
        }
      }
      // Lines of another shape after it, as much as a kernel reads past.
      const std::string input = other + std::string(128, '#');
      // Whether the column, after its blanks, is hex digits and separators
      // alone, and so may be data: check mode's reader leaves such a line.
      const std::string column = other.substr(quick.end, LineContentLengthReference(other) - quick.end);
      const std::size_t text = column.find_first_not_of(" \t");
      const bool mayBeData = text != std::string::npos &&
                             column.find_first_not_of("0123456789abcdefABCDEF \t:=", text) == std::string::npos;
      for (const detail::ShapedColumnsReader read : {kernel.shapedColumns, kernel.shapedColumnsRun}) {
        const bool checkMode = read == kernel.shapedColumnsRun;
        std::vector<char> out(1024, '\0');
        detail::RecordCursor cursor{out.data(), out.size()};
        const std::size_t read_ = read(shape, input.data(), input.size(), cursor);
        const ReferenceLine expected = ReadLineReference(other, table, {false, true, words});
        if (cursor.lines == 0) {
          EXPECT_EQ(read_ + cursor.written, 0u) << other;
          // An unchanged line whose column, where the learnt one's is,
          // shows the bytes the plain reading has is taken, but for a bare
          // column's last byte 0x20.
          const bool shows = expected.fate == LineFate::kRecord && expected.data.size() == width &&
                             other.substr(quick.end + layout.shownAt, width) == Shown(expected.data);
          EXPECT_FALSE(!changed && shows && !(layout.bare && expected.data.back() == ' ') && !(checkMode && mayBeData))
              << other;
          ++left;
          continue;
        }
        ASSERT_EQ(cursor.lines, 1u) << other;
        ASSERT_EQ(read_, other.size()) << other;
        ASSERT_EQ(expected.fate, LineFate::kRecord) << other;
        // Check mode hears of the line's content where the learnt one's ends.
        ASSERT_EQ(LineContentLengthReference(other), quick.end + layout.content) << other;
        ASSERT_FALSE(checkMode && mayBeData) << other;
        RecordBuilder record;
        record.SetAddress(expected.values.values[0]);
        record.AppendBytes(expected.data.data(), expected.data.size());
        ASSERT_EQ(std::string(out.data(), cursor.written), std::string(record.Text()) + "\n") << other;
        EXPECT_EQ(cursor.widest, record.Type()) << other;
        ++taken;
        // The line alone, in memory that ends with it: nothing past it is
        // read (the sanitizer build tells), and the line is taken the same
        // or left.
        const std::vector<char> alone(other.begin(), other.end());
        detail::RecordCursor last{out.data(), out.size()};
        const std::size_t lastRead = read(shape, alone.data(), alone.size(), last);
        ASSERT_TRUE(last.lines == 0 ? lastRead == 0 : lastRead == other.size()) << other;
      }
    }
  }
  EXPECT_GT(learnt, 500u);
  EXPECT_GT(taken, 4000u);
  EXPECT_GT(left, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ColumnShapeTest, testing::ValuesIn(KernelNames(true)), KernelName);

// The rules for where a column is, one behaviour a case, held by the
// program's search and by the plain one alike.
TEST(TextColumn, IsTheRestAfterTheFirstTokenWhoseBytesItShows) {
  const struct {
    std::string line;
    bool checksumMode;
    std::size_t end;  // 0: none
    std::size_t kept;
    std::size_t dropped;
    bool couldBeData;
  } cases[] = {
      {"0000 41 42  AB", false, 10, 2, 0, false},
      {"0000 41 42 |AB|", false, 10, 2, 0, false},
      {"0000 41 42\t>AB<", false, 10, 2, 0, false},
      {"0000 41 42  AC", false, 0, 0, 0, false},         // not what the bytes show
      {"0000 41 42 AB", false, 10, 2, 0, true},          // one blank is enough; AB could be data
      {"0000 34 31  41", false, 10, 2, 0, false},        // a column of digits
      {"0000 41:A", false, 0, 0, 0, false},              // the token ends at ':'
      {"0000 31 20 41  1 A", false, 13, 3, 0, false},    // blanks inside: later tokens read as data
      {"0000 20 41   A", false, 10, 2, 0, false},        // a blank byte shown first
      {"0000 41 20  A", false, 10, 2, 0, false},         // and last, dropped with the line's
      {"0000 4142 0000  >AB<", false, 14, 2, 2, false},  // zero padding of the last token
      {"0000 4100 0000  >A<", false, 0, 0, 0, false},    // zeros of a token before it too
      {"0000 41 00 00  A", false, 0, 0, 0, false},       // zeros of more than the last token
      {"0000 41 42 83  AB", true, 13, 2, 0, false},      // the checksum is not shown
      {"0000 41 00 41  A", true, 0, 0, 0, false},        // no padding in checksum mode
      {"XYZ 41  A", false, 0, 0, 0, false},              // no address
      // Could be data: a bare column set off as its token is from the one
      // before, of hex tokens as long as that token.
      {"0020 30 61 0a", false, 10, 2, 0, true},           // '0a' is data in disguise
      {"0020 30 61  0a", false, 10, 2, 0, false},         // set off otherwise
      {"0000 2061 2062  a b", false, 14, 4, 0, false},    // tokens shorter than the numbers: " a b" shown
      {"0000 31 32 33 34 1234", false, 16, 4, 0, false},  // and longer
      {"0000 31 32 |12|", false, 10, 2, 0, false},        // marks are never data
      {"0000 3132 1 2", false, 0, 0, 0, false},           // shows "1 2", not "12"
  };
  for (const auto& c : cases) {
    const TextColumn found = FindTextColumn(c.line, c.line, c.checksumMode);
    EXPECT_EQ(found.end, c.end) << c.line;
    EXPECT_EQ(found.kept, c.kept) << c.line;
    EXPECT_EQ(found.dropped, c.dropped) << c.line;
    EXPECT_EQ(found.couldBeData, c.couldBeData) << c.line;
    const ReferenceColumn plain = FindTextColumnReference(c.line, c.line, c.checksumMode);
    EXPECT_EQ(plain.end, c.end) << c.line << " (plain)";
    EXPECT_EQ(plain.kept, c.kept) << c.line << " (plain)";
    EXPECT_EQ(plain.dropped, c.dropped) << c.line << " (plain)";
    EXPECT_EQ(plain.couldBeData, c.couldBeData) << c.line << " (plain)";
  }
}

// The fast path's test of a column against its record's bytes, against
// the plain one: every form, blanks and bytes that look like blanks and
// marks, at every length the vectors take and past it.
TEST(TextColumn, TheFastTestOfAColumnIsThePlainOne) {
  std::mt19937 random(34);
  const std::uint8_t alphabet[] = {0x00, 0x09, 0x20, 0x2E, 0x30, 0x3C, 0x3E, 0x41, 0x7C, 0x7E, 0x7F, 0x80, 0xFF, 0x1F};
  std::size_t found = 0;
  for (int round = 0; round < 200000; ++round) {
    std::vector<std::uint8_t> bytes(random() % 20);
    for (auto& b : bytes) b = alphabet[random() % sizeof alphabet];
    std::string hex;
    for (const std::uint8_t b : bytes) hex += Hex(b, true);
    std::string shown;
    for (const std::uint8_t b : bytes) shown += static_cast<char>(b >= 0x20 && b <= 0x7E ? b : '.');
    std::string rest(random() % 16, random() % 2 ? ' ' : '\t');
    const auto form = random() % 4;
    rest += form == 0 ? "|" + shown + "|" : form == 1 ? ">" + shown + "<" : shown;
    if (random() % 3 == 0 && !rest.empty()) rest[random() % rest.size()] = static_cast<char>(alphabet[random() % sizeof alphabet]);
    if (random() % 4 == 0) rest.erase(rest.find_last_not_of(" \t") + 1);
    const bool plain = ColumnShowsReference(rest, bytes);
    found += plain;
    ASSERT_EQ(RestShowsBytes(rest, hex), plain) << "'" << rest << "' " << hex;
  }
  EXPECT_GT(found, 50000u);
}

// On a line of hex digits and separators, a column can only show bytes
// that look like them: the bytes a guard picks out, or the first one,
// rule a column out on most lines, as does a line's end with no room for
// one, but never on a line that has one, read either way.
TEST(TextColumn, AGuardRulesOutOnlyColumnsThatCannotBe) {
  const struct {
    std::string line;
    bool column;  // read as written or as words
    bool ruledOut;
  } cases[] = {
      {"0000 41 42 43 44  ABCD", true, false},  // the column after the fourth token
      {"0000 41 42 43 44  ABC", false, false},  // looks like one
      {"0000 41 07 43 44  AB", false, true},    // 07 can only be shown as '.'
      {"0000 00 41 42  A", false, true},        // the zero too: a column shows every byte before its token
      {"0000 41 4200  AB", true, false},        // a zero of the last token left out
      {"0000 4100  A", true, false},            // of the first
      {"0000 0041  A", true, false},            // of the first, read as words
      {"0000 0110  A", false, true},            // no zero: 01 rules it out
      {"0000 0102030405060708", false, true},   // no blank after a token: no room
      {"0000 41 42434445464748", false, true},  // a rest too long for the bytes before it
  };
  for (const auto& c : cases) {
    std::string words = c.line;
    ReadWords(words.data(), words.size());
    const bool column = FindTextColumnReference(c.line, c.line, false).end != 0 ||
                        FindTextColumnReference(c.line, ReadWordsReference(c.line), false).end != 0;
    EXPECT_EQ(column, c.column) << c.line;
    ColumnGuard guard;
    ASSERT_TRUE(FindColumnGuard(c.line, false, guard)) << c.line;
    EXPECT_EQ(GuardRulesOutColumn(c.line, guard), c.ruledOut) << c.line;
    // What a line's first byte says, the others unknown.
    const ReferenceLine read = ReadLineReference(c.line, ConversionTable{}, false);
    ASSERT_GE(read.data.size(), 1u) << c.line;
    EXPECT_FALSE(c.column && FirstByteRulesOutColumn(read.data[0])) << c.line;
    EXPECT_FALSE(c.column && !HasRoomForColumn(c.line, read.data.size())) << c.line;
  }
  EXPECT_FALSE(HasRoomForColumn("0000 0102030405060708", 8));
  EXPECT_TRUE(HasRoomForColumn("0000 01020304050607 08", 8));
  // Lines long enough to be looked at sixteen characters at a time: a blank
  // or tab anywhere among the last bytes and three characters, and only
  // there.
  const std::string digits(64, '1');
  for (std::size_t bytes : {13u, 16u, 29u, 32u}) {
    const std::string line = "0000 " + digits;
    EXPECT_FALSE(HasRoomForColumn(line, bytes)) << bytes;
    for (std::size_t back = 1; back <= bytes + 4; ++back) {
      for (const char blank : {' ', '\t'}) {
        std::string spaced = line;
        spaced[spaced.size() - back] = blank;
        EXPECT_EQ(HasRoomForColumn(spaced, bytes), back <= bytes + 3) << bytes << " " << back;
      }
    }
  }
}

// A plain run looks at a line of a learnt shape only where a byte the
// shape's layout names is 0x20. Lines made to end in a column of their
// bytes, read as written or as words, its trailing blanks dropped or a
// zero of the last token left out, and lines laid out alike with other
// digits: wherever the plain reading finds a column, the guard found on
// the other line of that layout lets the line through, alone and in a
// group.
TEST(TextColumn, ABlankGuardLetsThroughEveryLineWithAColumn) {
  std::mt19937 random(42);
  const std::uint8_t alphabet[] = {0x20, 0x20, 0x20, 0x30, 0x31, 0x39, 0x41, 0x46, 0x61, 0x66, 0x3A, 0x3D, 0x00, 0x7E};
  const char digits[] = "0123456789abcdefABCDEF";
  std::size_t columns = 0;
  std::size_t guarded = 0;
  std::size_t ruledOut = 0;
  for (int round = 0; round < 200000; ++round) {
    std::vector<std::uint8_t> bytes(1 + random() % 14);
    for (auto& b : bytes) b = random() % 8 ? alphabet[random() % sizeof alphabet] : static_cast<std::uint8_t>(random());
    const bool words = random() % 2;
    std::string line = Hex(static_cast<std::uint8_t>(random()), true) + Hex(static_cast<std::uint8_t>(random()), true);
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t size = std::min<std::size_t>(bytes.size() - at, 1 + random() % (words ? 4 : 2));
      line += random() % 6 ? " " : random() % 2 ? ":" : " = ";
      for (std::size_t k = 0; k < size; ++k) {
        const std::uint8_t b = bytes[at + (words && size >= 2 ? size - 1 - k : k)];
        line += Hex(b, random() % 2);
      }
      at += size;
    }
    std::vector<std::uint8_t> shown = bytes;
    if (random() % 4 == 0 && shown.back() == 0) shown.pop_back();
    std::string text;
    for (const std::uint8_t b : shown) text += static_cast<char>(b >= 0x20 && b <= 0x7E ? b : '.');
    line += std::string(1 + random() % 3, random() % 8 ? ' ' : '\t') + text;
    if (random() % 8 == 0) line[random() % line.size()] = digits[random() % 22];
    line.erase(line.find_last_not_of(" \t") + 1);

    // The other line of the layout: every digit another.
    std::string other = line;
    for (char& c : other) {
      if (IsHexChar(c)) c = digits[random() % 22];
    }
    BlankGuard guard;
    if (!FindBlankGuard(other, guard)) continue;
    ++guarded;
    ruledOut += BlankGuardRulesOutColumn(other.data(), guard);
    const bool column = FindTextColumnReference(line, line, false).end != 0 ||
                        FindTextColumnReference(line, ReadWordsReference(line), false).end != 0;
    if (!column) continue;
    ++columns;
    ASSERT_FALSE(BlankGuardRulesOutColumn(line.data(), guard)) << "'" << line << "' laid out as '" << other << "'";
    std::string group;
    for (int k = 0; k < 8; ++k) group += k == 5 ? line : other;
    EXPECT_TRUE((BlankGuardLetsThrough<4, 8>(group.data(), line.size(), guard)) || guard.count < 4) << line;
    const bool through = guard.count == 1   ? BlankGuardLetsThrough<1, 8>(group.data(), line.size(), guard)
                         : guard.count == 2 ? BlankGuardLetsThrough<2, 8>(group.data(), line.size(), guard)
                         : guard.count == 3 ? BlankGuardLetsThrough<3, 8>(group.data(), line.size(), guard)
                                            : BlankGuardLetsThrough<4, 8>(group.data(), line.size(), guard);
    ASSERT_TRUE(through) << "'" << line << "' in a group";
  }
  EXPECT_GT(guarded, 8000u);
  EXPECT_GT(columns, 5000u);
  EXPECT_GT(ruledOut, guarded * 8 / 10);  // the lines of random digits, nearly all
}

// A line the fast path takes one at a time is looked at for a column only
// where its record's first bytes may be shown: lines of hex digits and
// separators made to end in a column of their bytes, read as written or as
// words, however the run reads its words.
TEST(TextColumn, TheFirstBytesRuleOutNoLineWithAColumn) {
  std::mt19937 random(43);
  const std::uint8_t alphabet[] = {0x20, 0x30, 0x39, 0x41, 0x46, 0x61, 0x66, 0x3A, 0x3D, 0x00, 0x00, 0x7E, 0x07};
  std::size_t columns = 0;
  for (int round = 0; round < 300000; ++round) {
    std::vector<std::uint8_t> bytes(1 + random() % 8);
    for (auto& b : bytes) b = random() % 6 ? alphabet[random() % sizeof alphabet] : static_cast<std::uint8_t>(random());
    const bool words = random() % 2;
    std::string line = "0100";
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t size = std::min<std::size_t>(bytes.size() - at, 1 + random() % (words ? 4 : 2));
      line += " ";
      if (size == 1 && bytes[at] < 16 && random() % 2) {
        line += "0123456789ABCDEF"[bytes[at]];  // a digit alone
      } else {
        for (std::size_t k = 0; k < size; ++k) line += Hex(bytes[at + (words && size >= 2 ? size - 1 - k : k)], true);
      }
      at += size;
    }
    std::vector<std::uint8_t> shown = bytes;
    while (random() % 3 == 0 && shown.size() > 1 && shown.back() == 0) shown.pop_back();
    std::string text;
    for (const std::uint8_t b : shown) text += static_cast<char>(b >= 0x20 && b <= 0x7E ? b : '.');
    line += std::string(1 + random() % 2, ' ') + text;
    line.erase(line.find_last_not_of(" \t") + 1);
    // Only a line of hex digits and separators is taken one at a time.
    if (!std::all_of(line.begin(), line.end(), [](char c) { return IsHexChar(c) || IsSeparator(c); })) continue;
    if (FindTextColumnReference(line, line, false).end == 0 &&
        FindTextColumnReference(line, ReadWordsReference(line), false).end == 0) {
      continue;
    }
    ++columns;
    for (const bool run : {false, true}) {
      const ReferenceLine read = ReadLineReference(line, ConversionTable{}, ReferenceOptions{false, false, run});
      ASSERT_FALSE(read.data.empty()) << line;
      ASSERT_FALSE(FirstBytesRuleOutColumn([&read](std::size_t k) { return read.data[k]; }, read.data.size()))
          << "'" << line << "'" << (run ? " read with -w" : "");
    }
  }
  EXPECT_GT(columns, 10000u);
}

TEST(TextColumn, WordsTurnTheirPairsOnly) {
  const struct {
    std::string line;
    std::string read;
  } cases[] = {
      {"0000 b782 39501a7f 332211", "0000 82b7 7f1a5039 112233"},
      {"b782 b782", "b782 82b7"},                              // never the address
      {"0 b78 12345 1122334455667788 112233445566778899", "0 b78 12345 8877665544332211 112233445566778899"},
      {"0 zz12 12:3456=7890", "0 zz12 12:5634=9078"},
      {"0 1234\r5678", "0 3412\r5678"},                        // up to the line's end
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    ReadWords(line.data(), line.size());
    EXPECT_EQ(line, c.read) << c.line;
  }
}

TEST(TerminationRecord, FollowsTheWidestRecordAndTheStartAddress) {
  EXPECT_EQ(TerminationRecord(0, 0), "S9030000FC");
  EXPECT_EQ(TerminationRecord(1, 0), "S9030000FC");
  EXPECT_EQ(TerminationRecord(2, 0), "S804000000FB");
  EXPECT_EQ(TerminationRecord(3, 0), "S70500000000FA");
  EXPECT_EQ(TerminationRecord(1, 0x8000), "S90380007C");
  EXPECT_EQ(TerminationRecord(1, 0x10000).substr(0, 2), "S8");
  EXPECT_EQ(TerminationRecord(2, 0x1000000).substr(0, 2), "S7");
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// A line read whole the plain way, as FindTextColumn reads what comes
// before a column.
std::size_t ReadPlainly(std::string_view line, bool checksumMode, std::uint8_t* data) {
  static const ConversionTable none;
  const ReferenceLine read = ReadLineReference(line, none, checksumMode);
  if (read.values.count == 0 || read.values.values[0] == kNotHex) return kNoRecord;
  std::copy(read.data.begin(), read.data.end(), data);
  return read.fate == LineFate::kRecord ? read.data.size() : kNoRecord;
}

// Where the other reading's column is, when FindOtherReading says it
// knows, is where the search finds it: at the same token, or nowhere.
// Lines of word tokens and a column that shows their bytes one way, the
// bytes drawn to make the hard cases common: dots, blanks, '0', marks.
TEST(OtherReading, AgreesWithTheSearch) {
  std::mt19937 random(25);
  const std::uint8_t alphabet[] = {0x00, 0x01, 0x20, 0x30, 0x41, 0x7C, 0x3E, 0x3C, 0x2E, 0x80, 0xFF, 0x61};
  std::size_t known = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::size_t width = 2 * (1 + random() % 4);  // digits of each token: 2 to 8
    const std::size_t tokens = 1 + random() % 5;
    std::string line = "0100:";
    std::vector<std::uint8_t> bytes;
    for (std::size_t t = 0; t < tokens; ++t) {
      line += ' ';
      for (std::size_t d = 0; d < width; d += 2) {
        const std::uint8_t b = alphabet[random() % sizeof alphabet];
        bytes.push_back(b);
        line += Hex(b, false);
      }
    }
    // The column shows the bytes as written, or as words.
    const bool ownWords = random() % 2;
    std::string words = line;
    ReadWords(words.data(), words.size());
    const std::string& own = ownWords ? words : line;
    const std::size_t end = line.size();
    std::uint8_t data[128];
    const std::size_t n = ReadPlainly(own, false, data);
    std::string column = Shown(std::vector<std::uint8_t>(data, data + n));
    const auto form = random() % 3;
    line += std::string(1 + random() % 3, ' ') + (form == 1 ? "|" + column + "|" : form == 2 ? ">" + column + "<" : column);
    line.erase(line.find_last_not_of(" \t") + 1);
    const std::string lineWords = ReadWordsReference(line.substr(0, end)) + line.substr(end);
    const ReferenceColumn found = FindTextColumnReference(line, ownWords ? lineWords : line, false);
    if (found.end != end || found.kept != n) continue;  // not a column this reading shows whole
    std::string hex;
    for (std::size_t k = 0; k < n; ++k) hex += Hex(data[k], true);
    const OtherReading said = FindOtherReading(std::string_view(line).substr(end),
                                               FindWordSpans(std::string_view(line).substr(0, end)), hex, false);
    if (said == OtherReading::kUnknown) continue;
    ++known;
    const ReferenceColumn other = FindTextColumnReference(line, ownWords ? line : lineWords, false);
    ASSERT_EQ(said == OtherReading::kSame ? end : 0, other.end) << line;
  }
  EXPECT_GT(known, 50000u);
}

}  // namespace
}  // namespace tarvex
