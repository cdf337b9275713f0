#include "dump/line_reader.h"
#include "tests/support/memory_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dump/kernels/kernel.h"
#include "dump/line_reference.h"
#include "srec/record_builder.h"
#include "srec/record_text.h"
#include "tests/unit/test_support.h"

namespace tarvex {
namespace {

// A line as the reader gave it, kept past the next one.
struct Line {
  std::uint64_t number;
  std::string text;
  LineFate fate;
  std::uint32_t address;
  std::vector<std::uint8_t> data;
  bool blank;
  TokenNotes notes;
};

struct Dump {
  std::vector<Line> lines;
  int error;
};

Dump ReadDump(const std::string& dump, const ConversionTable& table = {}, ReaderOptions options = {},
              std::size_t chunk = LineReader::kBlockSize, int failWith = 0) {
  MemorySource source(dump, failWith, chunk);
  LineReader reader(source, table, options);
  Dump result{};
  DumpLine line;
  while (reader.Next(line)) {
    result.lines.push_back({line.number, std::string(line.text), line.fate, line.address,
                            {line.data.begin(), line.data.begin() + static_cast<std::ptrdiff_t>(line.dataLength)},
                            line.blank, line.notes});
  }
  result.error = reader.error();
  return result;
}

Line ReadOne(const std::string& raw, const ConversionTable& table = {}, ReaderOptions options = {}) {
  const Dump dump = ReadDump(raw, table, options);
  EXPECT_EQ(dump.lines.size(), 1u) << raw;
  return dump.lines.empty() ? Line{} : dump.lines[0];
}

std::vector<std::uint32_t> Read(const std::string& line, LineValues values = {}) {
  ReadValues(line, values);
  return {values.values.begin(), values.values.begin() + values.count};
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using Bytes = std::vector<std::uint8_t>;

TEST(LineReader, NormalizesIntoAddressAndTwoDigitGroups) {
  const struct {
    std::string raw;
    std::string normalized;
  } cases[] = {
      {"0000: 01 02\n", "0000: 01 02 "},
      {"0000 0102030405\n", "0000 01 02 03 04 05 "},
      {"0000 abc\n", "0000 AB C"},
      {"0000:0102 0304\n", "0000:0102 03 04 "},  // the address token is never regrouped
      {"1000 01=02\n", "1000 01 02 "},
      {"0010 1FF\n", "0010 1F F"},
      {"0010:1FF\n", "0010:1FF"},
      {"\t 0020 \t::== 01\n", "0020 01 "},
      {"0020\n", "0020"},
      {"\n", ""},
      {" \t  \t\n", ""},
      {"0000 01", "0000 01 "},      // last line without a line end
      {"0000 01\r\n", "0000 01 "},  // Windows line ends convert the same
      {"0000 1\r\n", "0000 1"},
      {"0000 01\x01" "02 03\n", "0000 01 "},  // any control character ends the line
      {"0000 01\x1A" "02\n", "0000 01 "},     // Ctrl-Z too, and only its line
      {std::string("0000 0\0 1\n", 10), "0000 0 "},
      {"abcdef: xyz\xC3\xA9\n", "ABCDEF: XY Z\xC3 \xA9"},  // only ASCII letters change case
  };
  for (const auto& c : cases) EXPECT_EQ(ReadOne(c.raw).text, c.normalized) << c.raw;
}

struct FateCase {
  std::string raw;
  LineFate fate;
  std::uint32_t address;
  Bytes data;
  bool checksumMode;
};

std::vector<FateCase> FateCases() {
  const std::string blanks(300, ' ');
  const std::string pairs = Repeat("01", 125);  // 380 characters once regrouped
  return {
      {"0100 01 02 03\n", LineFate::kRecord, 0x100, {1, 2, 3}, false},
      {"0020\n", LineFate::kRecord, 0x20, {}, false},
      {"0010 ZZ\n", LineFate::kRecord, 0x10, {0xFF}, false},
      {"0010:1FF\n", LineFate::kRecord, 0x10, {0xFF}, false},
      {"FFFFFFFF 01\n", LineFate::kSkipped, kNotHex, {}, false},
      {"XYZ 01\n", LineFate::kSkipped, kNotHex, {}, false},
      {"\n", LineFate::kSkipped, kNotHex, {}, false},
      {"0100 01 02 03 06\n", LineFate::kRecord, 0x100, {1, 2, 3}, true},
      {"0100 01 02 03 07\n", LineFate::kChecksumError, 0x100, {}, true},
      {"0100\n", LineFate::kChecksumError, 0x100, {}, true},
      // The windows: data on the 255th character is read, on the 256th not.
      {"0 " + std::string(252, ' ') + "1\n", LineFate::kRecord, 0, {1}, false},
      {"0 " + std::string(253, ' ') + "1\n", LineFate::kTooLong, 0, {}, false},
      {"0100 01" + blanks + ":=\t\n", LineFate::kRecord, 0x100, {1}, false},
      {"0100 01" + blanks + "02\n", LineFate::kTooLong, 0x100, {}, false},
      {"0100 01" + std::string(300, '\t') + "02\n", LineFate::kTooLong, 0x100, {}, false},
      {"0100 01\r" + blanks + "02\n", LineFate::kRecord, 0x100, {1}, false},
      {"0100 01" + std::string(300, '\0') + "02", LineFate::kRecord, 0x100, {1}, false},
      // Normalized: 250 raw characters whose groups end on the 255th
      // character fit; one more group does not.
      {"0000 " + Repeat("01", 83) + "\n", LineFate::kRecord, 0, Bytes(83, 1), false},
      {"0000 " + Repeat("01", 84) + "\n", LineFate::kTooLong, 0, {}, false},
      {"0000 " + pairs + "\n", LineFate::kTooLong, 0, {}, false},
      {"XYZ " + pairs + "\n", LineFate::kSkipped, kNotHex, {}, false},  // silence wins
      {"0" + Repeat(" 1", 127) + "\n", LineFate::kRecord, 0, Bytes(127, 1), false},
  };
}

TEST(LineReader, DecidesEachLinesFate) {
  for (const FateCase& c : FateCases()) {
    const Line line = ReadOne(c.raw, {}, {c.checksumMode, false});
    EXPECT_EQ(line.fate, c.fate) << c.raw;
    EXPECT_EQ(line.address, c.address) << c.raw;
    EXPECT_EQ(line.data, c.data) << c.raw;
  }
}

class FateTest : public testing::TestWithParam<std::string> {};

// The same lines on the fast path of each kernel, as the converter reads
// them: a record taken at once, else the line read the general way.
TEST_P(FateTest, EachKernelDecidesEachLinesFateAsTheGeneralPathDoes) {
  const UsingKernel kernel(GetParam());
  const ConversionTable table;
  for (const FateCase& c : FateCases()) {
    MemorySource source(c.raw);
    LineReader reader(source, table, {c.checksumMode, false, FastPath::kBest});
    std::array<char, 4 * (kFastTextSize + 1)> out;
    const std::size_t written = reader.ReadRecords(out.data(), out.size());
    if (written != 0) {
      const std::string_view record(out.data(), written - 1);
      const std::size_t width = DataRecordWidth(record[1] - '0');
      std::uint32_t address = 0;
      for (std::size_t i = 0; i < width; ++i) address = address << 8 | HexPairValue(record.data() + kAddressText + 2 * i);
      const std::string_view digits = RecordDataText(record);
      Bytes data(digits.size() / 2);
      ReadWrittenPairs(digits.data(), data.size(), data.data());
      EXPECT_EQ(c.fate, LineFate::kRecord) << GetParam() << ": " << c.raw;
      EXPECT_EQ(address, c.address) << GetParam() << ": " << c.raw;
      EXPECT_EQ(data, c.data) << GetParam() << ": " << c.raw;
      continue;
    }
    DumpLine line;
    ASSERT_TRUE(reader.Next(line)) << GetParam() << ": " << c.raw;
    EXPECT_EQ(line.fate, c.fate) << GetParam() << ": " << c.raw;
    EXPECT_EQ(line.address, c.address) << GetParam() << ": " << c.raw;
    EXPECT_EQ(Bytes(line.data.begin(), line.data.begin() + static_cast<std::ptrdiff_t>(line.dataLength)), c.data)
        << GetParam() << ": " << c.raw;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FateTest, testing::ValuesIn(KernelNames()), KernelName);

TEST(LineReader, CountsPhysicalLinesAndKnowsBlankOnes) {
  const Dump dump = ReadDump("0100 01\n\n  \t\nXYZ\n" + std::string(300, ' ') + ":\n0200");
  ASSERT_EQ(dump.lines.size(), 6u);
  for (std::size_t i = 0; i < dump.lines.size(); ++i) EXPECT_EQ(dump.lines[i].number, i + 1);
  EXPECT_FALSE(dump.lines[0].blank);
  EXPECT_TRUE(dump.lines[1].blank);
  EXPECT_TRUE(dump.lines[2].blank);
  EXPECT_FALSE(dump.lines[3].blank);
  EXPECT_FALSE(dump.lines[4].blank);  // a ':' past the window is no blank
  EXPECT_EQ(dump.lines[5].address, 0x200u);
  EXPECT_EQ(ReadDump("").lines.size(), 0u);
}

TEST(LineReader, PassesOverCrAndNulBeforeALineHoweverTheReadsCutIt) {
  using namespace std::string_literals;
  const std::string raw = "\r0100 01\n\0\0000200 02\n\r\0\r0300 03\n0400 04\0 05\n\r\n\r\r\n\r"s;
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, LineReader::kBlockSize}) {
    const Dump dump = ReadDump(raw, {}, {}, chunk);
    ASSERT_EQ(dump.lines.size(), 7u) << chunk;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(dump.lines[i].address, 0x100u * (i + 1)) << chunk;
      EXPECT_EQ(dump.lines[i].data, Bytes{static_cast<std::uint8_t>(i + 1)}) << chunk;
    }
    for (std::size_t i = 4; i < 7; ++i) EXPECT_TRUE(dump.lines[i].blank) << chunk << " line " << i + 1;
  }
}

TEST(LineReader, LeavesOutTimeStampsHoweverTheReadsCutThem) {
  using namespace std::string_literals;
  // Stamps, the blanks after them, and the CR and NUL after those go; a
  // line without a whole stamp stays as it stands.
  const std::string raw = "\r[16:43:57.748] 0100 01\n[0.1 0.2]\t \r\0000200 02\n[1]0300 03\n0400 04\n"
                          "[]0500 05\n[12:00 0600 06\n[1] [2] 0700\n"s;
  ReaderOptions options;
  options.timeStamps = true;
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, LineReader::kBlockSize}) {
    const Dump dump = ReadDump(raw, {}, options, chunk);
    ASSERT_EQ(dump.lines.size(), 7u) << chunk;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(dump.lines[i].address, 0x100u * (i + 1)) << chunk;
      EXPECT_EQ(dump.lines[i].data, Bytes{static_cast<std::uint8_t>(i + 1)}) << chunk;
    }
    EXPECT_EQ(dump.lines[4].fate, LineFate::kSkipped) << chunk;
    EXPECT_EQ(dump.lines[5].fate, LineFate::kSkipped) << chunk;
    EXPECT_EQ(dump.lines[6].text, "[2] 07 00 ") << chunk;  // one stamp a line
  }
}

// What a plain run hears of the whole dump: every line counts, the ones
// the fast path takes too.
TEST(LineReader, TellsAPlainRunWhatTheDumpNeeds) {
  const auto hints = [](const std::string& dump, bool textColumn = false, bool words = false) {
    MemorySource source(dump);
    const ConversionTable table;
    ReaderOptions options;
    options.hints = true;
    options.textColumn = textColumn;
    options.words = words;
    options.fast = FastPath::kBest;
    LineReader reader(source, table, options);
    std::array<char, 1 << 16> out;
    DumpLine line;
    do {
      while (reader.ReadRecords(out.data(), out.size()) != 0) {
      }
    } while (reader.Next(line));
    return reader.Hints();
  };
  std::string clean;
  for (int i = 0; i < 200; ++i) clean += "0" + std::to_string(100 + i) + "0: 01 02 03 04\n";
  const DumpHints plain = hints(clean);
  EXPECT_TRUE(plain.data);
  EXPECT_FALSE(plain.columns.any || plain.timeStamped);
  // A column late in the dump, after the lines the fast path took.
  const DumpHints column = hints(clean + "2000: 41 42  AB\n");
  EXPECT_TRUE(column.columns.any);
  EXPECT_FALSE(column.columns.onlyAsWords);
  const DumpHints words = hints(clean + "2000: 4241 4443  ABCD\n", true);
  EXPECT_TRUE(words.columns.onlyAsWords);
  // A stamp counts where the line read with -t makes a record with data.
  EXPECT_TRUE(hints("[1] 0100 01\n").timeStamped);
  EXPECT_FALSE(hints("[1] hello\n[2] 0100\n").timeStamped);
  EXPECT_TRUE(hints("[1] 0100 41  A\n", true).timeStamped);
  const DumpHints text = hints("hello\n");
  EXPECT_FALSE(text.data);
  EXPECT_TRUE(text.visible);
  EXPECT_FALSE(hints(" \t\r\n\x01\n").visible);
}

// After a cut, a terminal's control sequence loses nothing: ESC '[', then
// parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, a final byte
// 0x40-0x7E, each kind at its bounds; anything else after the ESC is text
// the cut lost. The reader and the plain reading alike.
TEST(LineReader, KnowsATerminalsControlSequenceFromWhatACutLost) {
  const struct {
    std::string after;  // what follows "0100 01" on the line
    bool cut;
  } cases[] = {
      {"\x1b[0m", false},       {"\x1b[?25l", false},  // parameters 0x30 and 0x3F
      {"\x1b[ q", false},       {"\x1b[1/~", false},   // intermediates 0x20 and 0x2F, finals 0x71 and 0x7E
      {"\x1b[@", false},        {"\x1b[0;1m\x1b", false},  // final 0x40; an ESC alone at the end
      {"\x1b[0\x7f", true},     {"\x1b[0\x1f", true},  // no final byte: the sequence was shown
      {"\x1b[ 0m", true},       {"\x1b[/\x7f", true},  // a parameter after an intermediate; no final
      {"\x1b[0", true},         {"\x1b(B", true},      // left open; no '[' after the ESC
      {"\x1b[1 ", true},                                  // left open in its intermediates
      {"\x1b[0mx", true},       {"\x1b\x1b[0m", false},
  };
  const ConversionTable table;
  // Each also as the dump's last line, with no line end after it.
  for (const auto& c : cases) {
    for (const std::string end : {"\n", ""}) {
      const std::string raw = "0100 01" + c.after + end;
      MemorySource source(raw);
      ReaderOptions options;
      options.notes = true;
      LineReader reader(source, table, options);
      DumpLine line;
      ASSERT_TRUE(reader.Next(line));
      EXPECT_EQ(line.cutShort, c.cut) << testing::PrintToString(raw);
      EXPECT_EQ(ReadLineReference(raw, table, false).cutShort, c.cut) << testing::PrintToString(raw);
    }
  }
}

TEST(ReadCrc32Line, ReadsTheDevicesCrc32LinesAndNoOthers) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view line;
    bool is;
    std::uint32_t first, last, value;
  } cases[] = {
      {"crc32 for 40200000 ... 4020007f ==> adf4252e"sv, true, 0x40200000, 0x4020007f, 0xadf4252e},
      {"CRC32 for 9f000000 ... 9f7fffff ==> 26ee9efa"sv, true, 0x9f000000, 0x9f7fffff, 0x26ee9efa},
      {"crc32 for 40200000 ... 4020007f ==> adf4252e != 12345678 ** ERROR **"sv, true, 0x40200000, 0x4020007f,
       0xadf4252e},
      {"CRC32 for /dev/mem 0x40200000 ... 0x4020007f ==> 0xadf4252e"sv, true, 0x40200000, 0x4020007f, 0xadf4252e},
      {" \t Crc32\tfor  0X10 ...  0x10\t==>\tABCDEF01\t"sv, true, 0x10, 0x10, 0xabcdef01},
      {"crc32 for 1234567890000000 ... 0000000090000001 ==> 00000000"sv, true, 0x90000000, 0x90000001, 0},
      {"crc32 for 0 ... 1 ==> 00000001\r"sv, true, 0, 1, 1},
      {"crc32 for 2 ... 1 ==> 00000001"sv, false, 0, 0, 0},
      {"crc32 for 0 ... 12345678901234567 ==> 00000001"sv, false, 0, 0, 0},
      {"crc32 for 0 ... 1 ==> 0000001"sv, false, 0, 0, 0},
      {"crc32 for 0 ... 1 ==> 000000001"sv, false, 0, 0, 0},
      {"crc32 for 0 ... 1 ==> 0x"sv, false, 0, 0, 0},
      {"crc32 for 0x ... 1 ==> 00000001"sv, false, 0, 0, 0},
      {"crc32 FOR 0 ... 1 ==> 00000001"sv, false, 0, 0, 0},
      {"crc32 for 0 .. 1 ==> 00000001"sv, false, 0, 0, 0},
      {"crc32 for 0 ... 1 => 00000001"sv, false, 0, 0, 0},
      {"crc32 for /dev/mem /x 0 ... 1 ==> 00000001"sv, false, 0, 0, 0},
      {"crc32 for 0 ...\0 1 ==> 00000001"sv, false, 0, 0, 0},
      {"crc32 0 1"sv, false, 0, 0, 0},
      {"=> crc32 40200000 80"sv, false, 0, 0, 0},
      {""sv, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto line = ReadCrc32Line(c.line);
    ASSERT_EQ(line.has_value(), c.is) << c.line;
    // Each line here but the last three starts as one does.
    EXPECT_EQ(StartsAsCrc32Line(c.line), &c < std::end(cases) - 3) << c.line;
    if (line) {
      EXPECT_EQ(line->first, c.first) << c.line;
      EXPECT_EQ(line->last, c.last) << c.line;
      EXPECT_EQ(line->value, c.value) << c.line;
    }
  }
}

TEST(ReadCrc32Line, KnowsALineThatStartsAsOneAfterAPrompt) {
  using namespace std::string_view_literals;
  for (const auto line : {"=> crc32 for 0 ... 1 ==> 0000001"sv, "U-Boot> CRC32 FOR 0"sv, "# Crc32 For"sv,
                          "crc32 for 40200000 ... 40200fff ==> b0dac0a)"sv}) {
    EXPECT_TRUE(StartsAsCrc32Line(line)) << line;
  }
  for (const auto line : {"=> => crc32 for 0"sv, "x crc32 for 0"sv, "crc32for 0"sv, "crc32 fore 0"sv, "crc3 for"sv,
                          "=>crc32 for 0"sv}) {
    EXPECT_FALSE(StartsAsCrc32Line(line)) << line;
  }
}

TEST(ReadMdCommand, ReadsTheRangeAnMdCommandAsksFor) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view line;
    bool is;
    std::uint32_t first;
    std::uint64_t bytes;
    char unit;
  } cases[] = {
      {"=> md.b 40200000 30"sv, true, 0x40200000, 0x30, 'b'},
      {"U-Boot> md.w 0x40200000 0X10\r"sv, true, 0x40200000, 0x20, 'w'},
      {"md.l 40200000 4"sv, true, 0x40200000, 16, 'l'},
      {"# md.q 40200000 2"sv, true, 0x40200000, 16, 'q'},
      {"=> md 40200000 2"sv, true, 0x40200000, 8, 'l'},  // as U-Boot takes it
      {"=> md.b 1234567840200000 1"sv, true, 0x40200000, 1, 'b'},  // the last 8 digits count
      {"=> md.l fffffffc 2"sv, true, 0xfffffffc, 4, 'l'},  // ends at $ffffffff
      {"=> md.b 0 0"sv, true, 0, 0, 'b'},
      {"=> md.x 0 1"sv, false, 0, 0, 0},
      {"=> MD.B 0 1"sv, false, 0, 0, 0},
      {"=> md.b 0"sv, false, 0, 0, 0},
      {"=> md.b 0 1 2"sv, false, 0, 0, 0},
      {"=> md.b 0 12345678901234567"sv, false, 0, 0, 0},
      {"=> => md.b 0 1"sv, false, 0, 0, 0},
      {"md.b 0x 1"sv, false, 0, 0, 0},
      {"crc32 for 0 ... 1 ==> 00000001"sv, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto command = ReadMdCommand(c.line);
    ASSERT_EQ(command.has_value(), c.is) << c.line;
    if (!command) continue;
    EXPECT_EQ(command->first, c.first) << c.line;
    EXPECT_EQ(command->bytes, c.bytes) << c.line;
    EXPECT_EQ(command->unit, c.unit) << c.line;
  }
}

TEST(DataWords, FindsThreeHexNumbersOfOneLengthAfterTheFirstWordHoweverTheLineIsCut) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view line;
    bool data;
  } cases[] = {
      {"4O200010: 12 34 56 78 9a bc de f0\n"sv, true},
      {"0x8000 <main>:\t0x55\t0x48\t0x89\t0xe5\n"sv, true},
      {"cp.b 40200000 40300000 40400000"sv, true},
      {"\x1b[2K\0004O200010: 12 34 56 78"sv, true},
      {"X 0X0102 0x0304 0506"sv, true},
      {"X 0123456789abcdef 0123456789ABCDEF 0000000000000000"sv, true},
      {"=> md.b 40200000 200"sv, false},
      {"U-Boot 2023.01 (Jan 09 2023 - 12:00:00 +0000)"sv, false},
      {"XYZ 01 02"sv, false},
      {"XYZ 1 2 3"sv, false},
      {"XYZ 01=02=03"sv, false},
      {"MAC 52:54:00:12:34:56"sv, false},
      {"X 0x 0x 0x"sv, false},
      {"X 0x1 0x2 0x3"sv, false},
      {"X 00x1 00x2 00x3"sv, false},
      {"X 0123456789abcdef0 0123456789abcdef0 0123456789abcdef0"sv, false},
      {"01 02 03"sv, false},  // the first word is no number of these
      {"X 12 34 5678"sv, false},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.line.size(); ++cut) {
      DataWords words;
      words.Feed(c.line.substr(0, cut));
      words.Feed(c.line.substr(cut));
      ASSERT_EQ(words.Found(), c.data) << c.line << " cut at " << cut;
    }
  }
}

TEST(LineReader, KeepsTheLinesBeforeAReadError) {
  const Dump dump = ReadDump("0100 01\n0200 02\n0300", {}, {}, 5, EIO);
  ASSERT_EQ(dump.lines.size(), 2u);  // the third line was cut off by the error
  EXPECT_EQ(dump.lines[1].address, 0x200u);
  EXPECT_EQ(dump.error, EIO);
}

TEST(LineReader, NotesWhatTheNumbersHeld) {
  const struct {
    std::string raw;
    std::string notHex;  // by number, 0 the address
    std::string highBytes;
    bool longAddress;
  } cases[] = {
      {"0100 01 ZZ 03\n", "0010", "0000", false},
      {"0100 0\xC2\xA0" "1\n", "000", "011", false},  // a no-break space splits '01'
      {"\xC2\xB5" "0100 01\n", "00", "10", false},
      {"123456789 01\n", "00", "00", true},
      {"0000:AB:CD\n", "01", "00", false},
      {"0000:FFFFFFFF\n", "00", "00", false},  // kNotHex, yet hexadecimal
  };
  for (const auto& c : cases) {
    const Line line = ReadOne(c.raw, {}, {false, true});
    for (std::size_t i = 0; i < c.notHex.size(); ++i) {
      EXPECT_EQ(line.notes.notHex[i], c.notHex[i] == '1') << c.raw << " number " << i;
      EXPECT_EQ(line.notes.highBytes[i], c.highBytes[i] == '1') << c.raw << " number " << i;
    }
    EXPECT_EQ(line.notes.longAddress, c.longAddress) << c.raw;
  }
  // A byte order mark starts the first line, and is no character of it.
  const Dump bom = ReadDump("\xEF\xBB\xBF" "0100 01\n\xEF\xBB\xBF" "0100 01\n", {}, {false, true});
  EXPECT_FALSE(bom.lines[0].notes.highBytes[0]);
  EXPECT_TRUE(bom.lines[1].notes.highBytes[0]);
  EXPECT_EQ(bom.lines[0].address, 0x100u);
}

class LongLineTest : public LocaleTest {};

TEST_F(LongLineTest, SubstitutesCharactersThatPiecesCutOff) {
  // Ideographic spaces become blanks. 2000 of them cross both the head of
  // a line and, read in odd chunks, every refill.
  const struct {
    const char* locale;
    std::string space;
  } encodings[] = {{"C.UTF-8", "\xE3\x80\x80"}, {"ja_JP.SJIS", "\x81\x40"}};
  for (const auto& e : encodings) {
    const ConversionTable table = LoadTable("  " + e.space + "\n", e.locale);
    const std::string spaces = Repeat(e.space, 2000);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, LineReader::kBlockSize}) {
      for (const std::string& end : {std::string("\n"), std::string()}) {
        const Dump dump = ReadDump("0100 1" + spaces + "\n" + "0200 2" + spaces + "3" + end, table, {}, chunk);
        ASSERT_EQ(dump.lines.size(), 2u) << e.locale << " " << chunk;
        EXPECT_EQ(dump.lines[0].fate, LineFate::kRecord) << e.locale << " " << chunk;
        EXPECT_EQ(dump.lines[0].data, Bytes{1}) << e.locale << " " << chunk;
        EXPECT_EQ(dump.lines[1].fate, LineFate::kTooLong) << e.locale << " " << chunk;
      }
    }
  }
}

// The reader against the plain reading of whole lines, on random dumps
// made of the characters that matter, read in chunks of every size.
TEST_F(LongLineTest, AgreesWithThePlainReading) {
  const char* alphabets[] = {"0123456789abcdefABCDEFXZ*:= \t\r\x1A", "01 \xE3\x80\x80\xEF\xBC\x90\xC2"};
  const ConversionTable tables[] = {LoadTable("0 oO\n  ,;\n", "C"),
                                    LoadTable("  \xE3\x80\x80\n0 \xEF\xBC\x90\n", "C.UTF-8")};
  std::mt19937 random(20261215);
  for (int round = 0; round < 400; ++round) {
    const int kind = round % 2;
    std::setlocale(LC_ALL, kind ? "C.UTF-8" : "C");
    const std::string alphabet = alphabets[kind];
    std::string dump;
    std::vector<std::string> raw;
    for (int n = 0; n < 4; ++n) {
      const std::size_t length = std::uniform_int_distribution<std::size_t>(0, round % 4 == 0 ? 5000 : 300)(random);
      std::string line;
      for (std::size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
      line += '\n';
      raw.push_back(line);
      dump += line;
    }
    const bool checksumMode = round % 3 == 0;
    const std::size_t chunk = 1 + random() % 700;
    const ConversionTable& table = tables[kind];
    // With notes, as check mode reads, and without, as a plain run does.
    for (const bool notes : {true, false}) {
      const Dump read = ReadDump(dump, table, {checksumMode, notes}, chunk);
      ASSERT_EQ(read.lines.size(), raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const ReferenceLine expected = ReadLineReference(raw[i], table, checksumMode);
        const Line& got = read.lines[i];
        ASSERT_EQ(got.text, expected.text) << raw[i];
        ASSERT_EQ(got.fate, expected.fate) << raw[i];
        ASSERT_EQ(got.data, expected.data) << raw[i];
        ASSERT_EQ(got.blank, expected.blank) << raw[i];
        if (!notes) continue;
        ASSERT_EQ(got.notes.notHex, expected.notes.notHex) << raw[i];
        ASSERT_EQ(got.notes.highBytes, expected.notes.highBytes) << raw[i];
      }
    }
  }
}

class FastPathTest : public testing::TestWithParam<std::string> {};

// Reads dump on the fast path of the kernel named and on the general path
// side by side: the same lines, the same fates, and each record the fast
// path made, many lines at once (in pieces of every size) or line by
// line, as the builder makes it from the plain reading of its line.
// Returns how many records the fast path made.
std::size_t CompareWithGeneralPath(const std::string& dump, bool checksumMode, const std::string& kernel,
                                   std::size_t room) {
  const UsingKernel using_(kernel);
  const ConversionTable table;
  const std::vector<std::string_view> raw = PhysicalLines(dump);
  MemorySource fastSource(dump);
  LineReader fast(fastSource, table, {checksumMode, false, FastPath::kBest});
  MemorySource generalSource(dump);
  LineReader general(generalSource, table, {checksumMode, false, FastPath::kOff});
  std::vector<char> out(room * (kFastTextSize + 1));
  DumpLine a;
  DumpLine b;
  RecordBuilder built;
  std::size_t fastRecords = 0;
  for (;;) {
    // As the converter does: clean lines at once for as long as there are.
    for (std::size_t written; (written = fast.ReadRecords(out.data(), out.size())) != 0;) {
      for (std::string_view rest(out.data(), written); !rest.empty(); ++fastRecords) {
        const std::size_t end = rest.find('\n');
        if (!general.Next(b) || b.fate != LineFate::kRecord || end == std::string_view::npos) {
          ADD_FAILURE() << "line " << b.number << " (" << b.text << ") taken at once";
          return fastRecords;
        }
        const ReferenceLine plain = ReadLineReference(raw[b.number - 1], table, checksumMode);
        // A line taken at once has nothing check mode would say of it.
        EXPECT_TRUE(plain.notes.notHex.none() && plain.notes.highBytes.none() && !plain.notes.longAddress &&
                    !plain.cutShort)
            << b.number << ": " << b.text;
        built.SetAddress(b.address);
        built.AppendBytes(plain.data.data(), plain.data.size());
        EXPECT_EQ(rest.substr(0, end), built.Text()) << b.number << ": " << b.text;
        rest.remove_prefix(end + 1);
      }
    }
    const bool more = fast.Next(a);
    if (more != general.Next(b)) {
      ADD_FAILURE() << "the paths end apart, at line " << b.number;
      return fastRecords;
    }
    if (!more) return fastRecords;
    if (a.number != b.number || a.fate != b.fate) {
      ADD_FAILURE() << "line " << b.number << " (" << b.text << "): fast path read line " << a.number;
      return fastRecords;
    }
  }
}

TEST_P(FastPathTest, AgreesWithTheGeneralPath) {
  std::mt19937 random(1215);
  std::size_t fastRecords = 0;
  for (int round = 0; round < 300; ++round) {
    std::string dump;
    for (int n = 0; n < 20; ++n) {
      std::string line = ShapedLine(random);
      if (line.empty() || line.back() != '\n') line += '\n';
      dump += line;
    }
    fastRecords += CompareWithGeneralPath(dump, round % 2 == 1, GetParam(), 1 + static_cast<std::size_t>(round % 3));
    if (HasFailure()) return;
  }
  EXPECT_GT(fastRecords, 300u);  // the fast path did take lines
}

// The fast path looks for a line's end where the last line had its own; a
// shorter line must still end at its own LF, and be taken all the same.
TEST_P(FastPathTest, TakesEachLineToItsOwnEnd) {
  // After the second line, the fourth line's LF stands where the second had
  // its own. The fast path takes all five, however small the reads.
  const std::string dump = "0100 01\n0200 03 04 05\n0300 06\n04000\n0500 07\n";
  EXPECT_EQ(CompareWithGeneralPath(dump, false, GetParam(), 1), 5u);
  EXPECT_EQ(CompareWithGeneralPath(dump, false, GetParam(), 8), 5u);
}

// A block's end cuts no line out of the fast path, and a read error still
// ends the dump where it did: the lines before it are kept, the line it
// cut off is lost.
TEST_P(FastPathTest, TakesLinesAcrossBlockEndsUpToAReadError) {
  std::string dump;
  for (std::uint32_t address = 0; dump.size() < 3 * LineReader::kBlockSize; address += 3) {
    char line[32];
    std::snprintf(line, sizeof line, "%06X %02X 11 22%s\n", address, address & 0xFF, address % 7 ? "" : " 33 44 55 66");
    dump += line;
  }
  const std::size_t lines = PhysicalLines(dump).size();
  EXPECT_EQ(CompareWithGeneralPath(dump, false, GetParam(), 64), lines);

  const UsingKernel using_(GetParam());
  const std::size_t cut = dump.rfind('\n', 2 * LineReader::kBlockSize + 100) + 5;
  MemorySource source(std::string_view(dump).substr(0, cut), EIO, 1000);
  const ConversionTable table;
  LineReader reader(source, table, {false, false, FastPath::kBest});
  std::vector<char> out(64 * (kFastTextSize + 1));
  std::size_t records = 0;
  DumpLine line;
  do {
    for (std::size_t written; (written = reader.ReadRecords(out.data(), out.size())) != 0;) {
      records += static_cast<std::size_t>(std::count(out.data(), out.data() + written, '\n'));
    }
  } while (reader.Next(line) && ++records);
  EXPECT_EQ(records, PhysicalLines(dump.substr(0, cut)).size() - 1);
  EXPECT_EQ(reader.error(), EIO);
}

// Every byte value, in every place of a block, classified by the kernel as
// the rules say: a hex digit's value, a separator, or neither.
// Each of the kernel's readers, for every byte value at every place of a
// block: a digit's value and its text as a record writes it, and, for the
// clean reader, a separator told apart from anything else.
TEST_P(FastPathTest, ClassifiesEveryByteAsTheRulesDo) {
  const detail::Kernel* kernel = detail::FindKernel(GetParam());
  ASSERT_NE(kernel, nullptr);
  for (const detail::Classifier classify : {kernel->classify, kernel->classifyShaped}) {
    if (!classify) continue;
    const bool clean = classify == kernel->classify;
    for (std::size_t b = 0; b < 256; ++b) {
      const auto c = static_cast<char>(b);
      const std::uint8_t expected = IsHexChar(c) ? HexDigitValueOf(c)
                                    : IsSeparator(c) ? detail::kClassSeparator
                                                     : detail::kClassOther;
      for (std::size_t at = 0; at < 16; ++at) {
        std::array<char, 16> block;
        block.fill('g');
        block[at] = c;
        std::array<std::uint8_t, 16> classes{};
        std::array<char, 16> text{};
        classify(block.data(), classes.data(), text.data());
        if (clean || expected < 16) {
          ASSERT_EQ(classes[at], expected) << "byte " << b << " at " << at << (clean ? "" : ", shaped");
        } else {
          ASSERT_TRUE(classes[at] == detail::kClassOther || classes[at] == expected)
              << "byte " << b << " at " << at << ", shaped";
        }
        if (expected < 16) {
          ASSERT_EQ(text[at], "0123456789ABCDEF"[expected]) << "byte " << b << " at " << at;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LineReader, FastPathTest, testing::ValuesIn(KernelNames()), KernelName);

class ShapedLinesTest : public testing::TestWithParam<std::string> {};

// A line of the learnt shape is taken, its record as the plain steps make
// it of the line alone; any other line is left, with nothing written. So
// by both readers, of any lines and of lines in one run.
TEST_P(ShapedLinesTest, TakeOnlyLinesOfTheLearntShape) {
  const detail::Kernel& kernel = *detail::FindKernel(GetParam());
  const std::string longest = "12345678 " + std::string(54, '0') + "\n";  // 64 characters
  const struct {
    std::string learnt;
    std::string line;
    bool taken;
  } cases[] = {
      {"0100: 0a 1B 2c 3D\n", "FF00: ff EE 00 99\n", true},     // S1 up to its last address
      {"0100: 0a 1B 2c 3D\n", "FF01: ff EE 00 99\n", true},     // S2: the address widens
      {"000040: 0a 1B\n", "00FF00: 0a 1B\n", true},             // S1: leading zeros dropped
      {"000040: 0a 1B\n", "FFFF01: 0a 1B\n", true},             // S3
      {"0100: 0a 1B 2c 3D\n", "0100= 0a 1B 2c 3D\n", false},    // another separator
      {"0100: 0a 1B 2c 3D\n", "0100: 0g 1B 2c 3D\n", false},    // not a digit
      {"0100: 0a 1B 2c 3D\n", "0100:  a 1B 2c 3D\n", false},    // a digit less
      {"0100: 0a 1B 2c 3D\n", "0100: 0a 1B 2c 3D\r\n", false},  // longer
      {"0100: 0a 1B 2c 3D\n", "0100: 0a 1B 2c3D \n", false},    // a separator moved
      {"FFFFFFF0 01 02\n", "FFFFFFFE 01 02\n", true},
      {"FFFFFFF0 01 02\n", "FFFFFFFF 01 02\n", false},          // not an address
      {" 10 123 4 5678\r\n", "\tA0 fed C 0000\r\n", false},     // another blank
      {" 10 123 4 5678\r\n", " A0 fed C 0000\r\n", true},        // odd runs, CR LF
      {"7\n", "e\n", true},                                       // no data
      {longest, "FEDCBA98 " + std::string(54, 'f') + "\n", true},
  };
  for (const detail::ShapedLinesReader read : {kernel.shaped, kernel.shapedRun}) {
    for (const auto& c : cases) {
      detail::LineShape shape;
      ASSERT_TRUE(detail::LearnLineShape(c.learnt.data(), c.learnt.size(), shape)) << c.learnt;
      // A line of another shape after it, so that it is not the input's last.
      const std::string input = c.line + std::string(64, '#');
      std::vector<char> out(1024, '\0');
      detail::RecordCursor cursor{out.data(), out.size()};
      const std::size_t taken = read(shape, input.data(), input.size(), cursor);
      const std::size_t written = cursor.written;
      const std::size_t lines = cursor.lines;
      if (!c.taken) {
        EXPECT_EQ(taken + written + lines, 0u) << c.line;
        continue;
      }
      detail::CleanRecord made;
      std::array<char, kFastTextSize> text;
      ASSERT_EQ(detail::FindKernel("plain")->clean(c.line.data(), c.line.size(), false, made, text.data(), 0),
                c.line.size());
      EXPECT_EQ(taken, c.line.size()) << c.line;
      EXPECT_EQ(lines, 1u) << c.line;
      EXPECT_EQ(std::string(out.data(), written), std::string(made.record) + "\n") << c.line;
      EXPECT_EQ(cursor.widest, made.record[1] - '0') << c.line;
    }
  }
}

// The reader of lines in one run stops before a line whose address does
// not carry on from the line before, the address space's end included,
// and hands back the run's first address.
TEST_P(ShapedLinesTest, StopWhereARunBreaksWhenAskedTo) {
  const detail::Kernel& kernel = *detail::FindKernel(GetParam());
  const std::string learnt = "00000000 01 02 03 04\n";
  detail::LineShape shape;
  ASSERT_TRUE(detail::LearnLineShape(learnt.data(), learnt.size(), shape));
  const std::string input = "00000100 01 02 03 04\n00000104 01 02 03 04\n00000108 01 02 03 04\n"
                            "00000200 01 02 03 04\n00000204 01 02 03 04\n00000204 01 02 03 04\n"
                            "FFFFFFF8 01 02 03 04\nFFFFFFFC 01 02 03 04\n00000000 01 02 03 04\n" +
                            std::string(64, '#');
  std::vector<char> out(4096);
  const auto runs = [&](detail::ShapedLinesReader read) {
    std::vector<std::pair<std::uint32_t, std::size_t>> found;  // first address, lines
    for (std::size_t at = 0;;) {
      detail::RecordCursor cursor{out.data(), out.size()};
      const std::size_t taken = read(shape, input.data() + at, input.size() - at, cursor);
      if (taken == 0) return found;
      EXPECT_EQ(taken, cursor.lines * learnt.size());
      found.emplace_back(read == kernel.shapedRun ? cursor.first : 0, cursor.lines);
      at += taken;
    }
  };
  using Runs = std::vector<std::pair<std::uint32_t, std::size_t>>;
  EXPECT_EQ(runs(kernel.shapedRun), (Runs{{0x100, 3}, {0x200, 2}, {0x204, 1}, {0xFFFFFFF8, 2}, {0, 1}}));
  EXPECT_EQ(runs(kernel.shaped), (Runs{{0, 9}}));
}

INSTANTIATE_TEST_SUITE_P(LineReader, ShapedLinesTest, testing::ValuesIn(KernelNames(true)), KernelName);

// A shape is learnt only where the line and its record text fit a vector.
TEST(ShapedLines, AreLearntOnlyWhereTheyFit) {
  const struct {
    std::string line;
    bool learnt;
  } cases[] = {
      {"0100 01" + std::string(56, ' ') + "\n", true},    // 64 characters
      {"0100 01" + std::string(57, ' ') + "\n", false},   // 65 characters
      {"0100 " + std::string(56, '1') + "\n", true},      // 28 bytes
      {"0100 " + std::string(58, '1') + "\n", false},     // 29 bytes
      {"0 1 2 3 4 5 6 7 8 9 A B C D E F 0 1 2 3 4 5 6 7 8 9 A B C\n", true},     // 28 bytes, '0' before each
      {"0 1 2 3 4 5 6 7 8 9 A B C D E F 0 1 2 3 4 5 6 7 8 9 A B C D\n", false},  // 29 bytes
      {" :=\t\n", false},                                                          // no digit at all
  };
  for (const auto& c : cases) {
    detail::LineShape shape;
    EXPECT_EQ(detail::LearnLineShape(c.line.data(), c.line.size(), shape), c.learnt) << c.line;
    EXPECT_EQ(shape.length, c.learnt ? c.line.size() : 0u) << c.line;
  }
}

// With -a, lines whose column stands between marks are clean too: the
// fast path takes them at once, as it takes those of a bare column.
TEST(FastColumns, TakeColumnsBetweenMarksAsBareOnes) {
  const ConversionTable table;
  for (const std::string line : {"00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n",
                                 "000000 41 42 43 44  >ABCD<\n", "0000: 41 42 43 44  ABCD\n"}) {
    MemorySource source(line);
    LineReader reader(source, table, {false, false, FastPath::kBest, true, false});
    std::array<char, 4 * (kFastTextSize + 1)> out;
    const std::size_t written = reader.ReadRecords(out.data(), out.size());
    ASSERT_NE(written, 0u) << line;
    const std::string_view record(out.data(), written - 1);
    EXPECT_EQ(RecordDataText(record).substr(0, 8), "41424344") << line;
  }
}

TEST(ParseHex, ReadsCaseInsensitivelyAndSkipsBlanksAndHighBytes) {
  const struct {
    std::string token;
    std::uint32_t value;
  } cases[] = {
      {"0", 0},          {"1a", 0x1A},         {"1A", 0x1A},         {"12G4", kNotHex},
      {"123456789", 0x23456789},              {"FFFFFFFF", kNotHex}, {"", 0},
      {"1 2", 0x12},     {"\x80\xFF", 0},      {"1\x01" "2", 0x12},  {"0x10", kNotHex},
      {":", kNotHex},    {"-1", kNotHex},      {"deadBEEF", 0xDEADBEEF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHex(c.token), c.value) << c.token;
    EXPECT_EQ(ParseHexReference(c.token), c.value) << c.token;
  }
}

// The names in a comma-separated list.
std::vector<std::string> Names(std::string list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) names.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return names;
}

// Every kernel the build holds runs here, but those the environment
// variable TARVEX_ABSENT_KERNELS names: the tests that run over every
// kernel then leave none out without a word.
TEST(Kernels, EveryKernelBuiltRunsHere) {
  const char* absentList = std::getenv("TARVEX_ABSENT_KERNELS");
  const std::vector<std::string> absent = Names(absentList ? absentList : "");
  std::vector<std::string> expected;
  for (const std::string& name : Names(TARVEX_BUILT_KERNELS)) {
    if (std::find(absent.begin(), absent.end(), name) == absent.end()) expected.push_back(name);
  }
  EXPECT_EQ(KernelNames(), expected) << "built: " << TARVEX_BUILT_KERNELS
                                     << "; TARVEX_ABSENT_KERNELS names those expected to be absent";
}

// A test for each kernel the build holds, by its name: where the processor
// cannot run it, the test summary says so (skipped, not run), so that the
// rows the kernel tests leave out for it are never left out unseen.
class BuiltKernelTest : public testing::TestWithParam<std::string> {};

TEST_P(BuiltKernelTest, RunsHereOrIsSaidNotToHaveRun) {
  const std::vector<std::string> here = KernelNames();
  if (std::find(here.begin(), here.end(), GetParam()) == here.end()) {
    GTEST_SKIP() << "this processor lacks the flags of the " << GetParam() << " kernel: its tests did not run";
  }
  // It reads a line as the plain kernel does.
  const std::string dump = "0100: 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n";
  const auto records = [&dump](const std::string& kernel) {
    UsingKernel using_(kernel);
    MemorySource source(dump);
    const ConversionTable table;
    ReaderOptions options;
    options.fast = FastPath::kBest;
    LineReader reader(source, table, options);
    std::array<char, 1 << 12> out;
    return std::string(out.data(), reader.ReadRecords(out.data(), out.size()));
  };
  EXPECT_EQ(records(GetParam()), records("plain"));
}

INSTANTIATE_TEST_SUITE_P(Kernels, BuiltKernelTest, testing::ValuesIn(Names(TARVEX_BUILT_KERNELS)), KernelName);

TEST(ReadValues, SplitsAddressAndNumbers) {
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(Read("0100 01 02 03 06 "), (V{0x100, 1, 2, 3, 6}));
  EXPECT_EQ(Read("0000:12 34"), (V{0, 0x12, 0x34}));
  EXPECT_EQ(Read("0000=12"), (V{0, 0x12}));
  EXPECT_EQ(Read("0000:AB:CD"), (V{0, kNotHex}));  // ':' splits only after the address
  EXPECT_EQ(Read(":=0100\t01"), (V{0x100, 1}));
  EXPECT_EQ(Read("XYZ 01"), (V{kNotHex, 1}));
  EXPECT_EQ(Read(""), V{});
}

TEST(ReadValues, LeavesSlotsOfEarlierLinesAndStopsAtItsLimits) {
  LineValues values;
  ReadValues("0100 01 02 03", values);
  ReadValues("   ", values);
  EXPECT_EQ(values.count, 0);
  EXPECT_EQ(values.values[3], 3u);

  std::string ones = "0";
  for (int i = 0; i < 129; ++i) ones += " 1";
  ReadValues(ones, values);
  EXPECT_EQ(values.count, 128);

  // Only the first 255 characters are read: the 84th pair is cut to '0'.
  std::string pairs = "0000";
  for (int i = 0; i < 100; ++i) pairs += " 11";
  ReadValues(pairs, values);
  EXPECT_EQ(values.count, 85);
  EXPECT_EQ(values.values[83], 0x11u);
  EXPECT_EQ(values.values[84], 0x1u);
}

TEST(ChecksumMatches, ComparesTheLowByteOfTheSumWithTheLastNumber) {
  const struct {
    std::string line;
    bool matches;
  } cases[] = {
      {"0100 01 02 03 06", true},  {"0100 01 02 03 07", false},
      {"0100 FF 01 00", true},     {"0100 01 02 103", false},  // the whole last number counts
      {"0100 00", true},           {"0100 01", false},
      {"0100", false},             // no checksum at all
      {"FFFF 80 80 00", true},     {"0100 ZZ FF", true},  // a bad token counts as FFFFFFFF
  };
  for (const auto& c : cases) {
    LineValues values;
    values.values.fill(0);  // so that a stale slot could not make it pass
    ReadValues(c.line, values);
    EXPECT_EQ(ChecksumMatches(values), c.matches) << c.line;
  }
}

}  // namespace
}  // namespace tarvex
