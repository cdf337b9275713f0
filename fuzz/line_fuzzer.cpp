// Feeds arbitrary dumps through the line reader and compares every line
// with the plain reading of the whole line, then checks that every record
// the converter would write is a well-formed S-record that carries exactly
// the line's address and data.
//
// Input: byte 0, bit 0 = checksum mode, bits 1-2 = table (none, ASCII,
// UTF-8 with full-width digits and ideographic space), bits 3-4 = the
// processor kernel (the best this processor runs, then plain, ssse3 and
// avx512, where it runs them; else the best), bit 5 = -a (text
// columns left out), bit 6 = -w (little-endian words); byte 1 = how many
// bytes one read gives (0: a whole block); the rest is the dump. The fast
// path's records must also end in the same widest type, which -e follows,
// and tell check mode what the general path's lines tell it; check mode's
// CRC-32 of each range must be that of the records it wrote.
#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/check_mode.h"
#include "app/converter.h"
#include "dump/kernels/kernel.h"
#include "dump/conversion_table.h"
#include "dump/line_reader.h"
#include "tests/support/memory_source.h"
#include "dump/line_reference.h"
#include "srec/record_builder.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the record text on its own terms and against the line.
void CheckRecord(std::string_view text, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  Check(text.size() >= 4 && text[0] == 'S' && text[1] >= '1' && text[1] <= '3', "record type S1-S3");
  Check(text.size() % 2 == 0, "whole bytes");
  std::uint8_t bytes[300];
  const std::size_t n = (text.size() - 2) / 2;
  Check(n <= sizeof bytes, "record length");
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int high = HexValue(text[2 + 2 * i]);
    const int low = HexValue(text[3 + 2 * i]);
    Check(high >= 0 && low >= 0, "upper-case hex digits");
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    sum += bytes[i];
  }
  Check(bytes[0] == n - 1, "count field counts the bytes after it");
  Check((sum & 0xFF) == 0xFF, "checksum verifies");
  const std::size_t width = static_cast<std::size_t>(text[1] - '0') + 1;
  std::uint32_t recorded = 0;
  for (std::size_t i = 0; i < width; ++i) recorded = recorded << 8 | bytes[1 + i];
  Check(recorded == address, "address is the line's");
  Check(n == 1 + width + data.size() + 1, "one byte for each data number");
  for (std::size_t i = 0; i < data.size(); ++i) Check(bytes[1 + width + i] == data[i], "data bytes are the line's");
}


// Check mode's CRC-32 of each range it names against the records it wrote,
// read back and summed the plain way: a range's bytes in address order,
// or none where two records wrote one byte.
void CheckRangeCrcs(std::string_view dump, const tarvex::ConversionTable& table, tarvex::ReaderOptions reading,
                    std::size_t chunk) {
  char* records = nullptr;
  std::size_t recordsSize = 0;
  char* said = nullptr;
  std::size_t saidSize = 0;
  std::FILE* out = open_memstream(&records, &recordsSize);
  std::FILE* messages = open_memstream(&said, &saidSize);
  if (!out || !messages) std::abort();
  {
    tarvex::Options options;
    options.checkMode = true;
    options.checksumMode = reading.checksumMode;
    options.textColumn = reading.textColumn;
    options.words = reading.words;
    tarvex::MemorySource source(dump, 0, chunk);
    tarvex::LineReader reader(source, table, reading);
    tarvex::CheckReport report(messages);
    Check(!tarvex::Convert(options, reader, out, &report), "check mode converts");
    report.Finish(options.textColumn, options.words, false, reader.Hints().timeStamped);
  }
  std::fclose(out);
  std::fclose(messages);
  // Each address written: its byte, and how many records wrote it.
  std::map<std::uint32_t, std::pair<std::uint8_t, int>> memory;
  for (std::string_view rest(records, recordsSize); !rest.empty();) {
    const std::string_view text = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), text.size() + 1));
    const std::size_t width = static_cast<std::size_t>(text[1] - '0') + 1;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
    }
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < width; ++i) address = address << 8 | bytes[1 + i];
    for (std::size_t i = 1 + width; i + 1 < bytes.size(); ++i) {
      auto& cell = memory[static_cast<std::uint32_t>(address + (i - 1 - width))];
      cell = {bytes[i], cell.second + 1};
    }
  }
  std::string expected;
  std::size_t ranges = 0;
  for (auto it = memory.begin(); it != memory.end() && ranges < 8; ++ranges) {
    const std::uint32_t first = it->first;
    std::uint32_t last = first;
    std::vector<std::uint8_t> bytes;
    bool twice = false;
    for (; it != memory.end() && (bytes.empty() || it->first == last + 1); ++it) {
      last = it->first;
      bytes.push_back(it->second.first);
      twice = twice || it->second.second > 1;
    }
    char line[128];
    if (twice) {
      std::snprintf(line, sizeof line, "CRC-32 of $%04x-$%04x: none, records overlap in it\n", first, last);
    } else {
      std::snprintf(line, sizeof line, "CRC-32 of $%04x-$%04x: %08x (U-Boot: crc32 %08x %zx)\n", first, last,
                    tarvex::Crc32Reference(bytes), first, bytes.size());
    }
    expected += line;
  }
  std::string got;
  for (std::string_view rest(said, saidSize); !rest.empty();) {
    const std::string_view text = rest.substr(0, rest.find('\n') + 1);
    rest.remove_prefix(text.size());
    if (text.substr(0, 10) == "CRC-32 of ") got += text;
  }
  Check(got == expected, "each range's CRC-32 as its records read back give it");
  std::free(records);
  std::free(said);
}

tarvex::ConversionTable MakeTable(std::string_view text) {
  tarvex::ConversionTable table;
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!file) std::abort();
  table.Read(file);
  std::fclose(file);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool checksumMode = data[0] & 1;
  const int tableKind = (data[0] >> 1 & 3) % 3;  // 3 is none again
  const bool textColumn = data[0] >> 5 & 1;
  const bool words = data[0] >> 6 & 1;
  const std::size_t chunk = data[1] == 0 ? tarvex::LineReader::kBlockSize : data[1];
  const std::string_view dump(reinterpret_cast<const char*>(data) + 2, size - 2);

  // Tables follow the locale they were read in.
  if (!std::setlocale(LC_ALL, tableKind == 2 ? "C.UTF-8" : "C")) std::abort();
  static const tarvex::ConversionTable none;
  static const tarvex::ConversionTable ascii = MakeTable("0 oO\n  ,;\n");
  static const tarvex::ConversionTable wide = [] {
    std::setlocale(LC_ALL, "C.UTF-8");
    return MakeTable("  \xE3\x80\x80\n0 \xEF\xBC\x90\n1 \xEF\xBC\x91\n");
  }();
  const tarvex::ConversionTable* tables[] = {&none, &ascii, &wide};
  const tarvex::ConversionTable& table = *tables[tableKind];

  tarvex::MemorySource source(dump, 0, chunk);
  tarvex::LineReader reader(source, table, {checksumMode, true, tarvex::FastPath::kOff, textColumn, words});
  static tarvex::RecordBuilder record;
  tarvex::DumpLine line;
  std::size_t at = 0;
  while (reader.Next(line)) {
    Check(at < dump.size(), "no line after the end");
    const std::size_t end = std::min(dump.find('\n', at), dump.size() - 1) + 1;
    tarvex::ReferenceLine expected =
        tarvex::ReadLineReference(dump.substr(at, end - at), table, {checksumMode, textColumn, words});
    at = end;
    // A byte order mark that starts the dump is not noted.
    if (line.number == 1 && expected.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      tarvex::ReadValuesReference(expected.text, expected.values, expected.notes, 3);
    }
    Check(line.text == expected.text, "normalized text as the plain reading");
    Check(line.fate == expected.fate, "fate as the plain reading");
    Check(line.blank == expected.blank, "blank as the plain reading");
    Check(line.cutShort == expected.cutShort, "cut short as the plain reading");
    Check(line.couldHoldData == expected.couldHoldData, "could have held data as the plain reading");
    Check(line.digitLost == expected.digitLost, "a digit lost as the plain reading");
    Check(line.notes.notHex == expected.notes.notHex, "not-hex notes as the plain reading");
    Check(line.notes.highBytes == expected.notes.highBytes, "high-byte notes as the plain reading");
    Check(line.notes.longAddress == expected.notes.longAddress, "long address as the plain reading");
    Check(line.dataLength == expected.data.size(), "data length as the plain reading");
    for (std::size_t i = 0; i < line.dataLength; ++i) Check(line.data[i] == expected.data[i], "data as the plain reading");
    Check(line.zerosLeftOut == expected.zerosLeftOut, "zeros past the column as the plain reading");
    Check(line.columnCouldBeData == expected.columnCouldBeData, "a column that could be data as the plain reading");
    Check(line.lineOfWords == expected.lineOfWords, "a line of words as the plain reading");
    Check(line.columnAsWritten == expected.columnAsWritten && line.columnAsWords == expected.columnAsWords,
          "text columns as the plain reading");
    // And the fast reading of the numbers against the plain one.
    tarvex::LineValues fast;
    tarvex::ReadValues(line.text, fast);
    Check(fast.count == expected.values.count, "count as the plain reading");
    for (std::int32_t i = 0; i < fast.count; ++i) {
      Check(fast.values[static_cast<std::size_t>(i)] == expected.values.values[static_cast<std::size_t>(i)],
            "values as the plain reading");
    }
    if (line.fate == tarvex::LineFate::kRecord) {
      record.SetAddress(line.address);
      record.AppendBytes(line.data.data(), line.dataLength);
      CheckRecord(record.Text(), line.address, expected.data);
    }
  }
  Check(at == dump.size(), "every line read");

  // The fast path against the general one: the same lines, the same fates,
  // the same records.
  if (tableKind == 0) {
    static const tarvex::detail::Kernel& best = tarvex::detail::BestKernel();
    const char* names[] = {"", "plain", "ssse3", "avx512"};
    const tarvex::detail::Kernel* kernel = tarvex::detail::FindKernel(names[data[0] >> 3 & 3]);
    tarvex::detail::UseKernel(kernel ? *kernel : best);
    const tarvex::FastPath path = tarvex::FastPath::kBest;
    tarvex::MemorySource fastSource(dump, 0, chunk);
    tarvex::LineReader fast(fastSource, table, {checksumMode, false, path, textColumn, words});
    tarvex::MemorySource generalSource(dump, 0, chunk);
    tarvex::LineReader general(generalSource, table, {checksumMode, false, tarvex::FastPath::kOff, textColumn, words});
    int widestFast = 0;
    int widestGeneral = 0;
    tarvex::DumpLine a;
    tarvex::DumpLine b;
    static tarvex::RecordBuilder built;
    // The record the general path's line makes.
    const auto expected = [&widestGeneral](const tarvex::DumpLine& line) {
      record.SetAddress(line.address);
      record.AppendBytes(line.data.data(), line.dataLength);
      widestGeneral = std::max(widestGeneral, record.Type());
      return record.Text();
    };
    for (;;) {
      // Clean lines taken at once, as the writer takes them: each a record
      // and a line end.
      static char taken[3 * (tarvex::kFastTextSize + 1)];
      const std::size_t written = fast.ReadRecords(taken, sizeof taken);
      for (std::string_view rest(taken, written); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        Check(end != std::string_view::npos, "each record taken ends its line");
        Check(general.Next(b) && b.fate == tarvex::LineFate::kRecord, "a line taken at once makes a record");
        Check(rest.substr(0, end) == expected(b), "the record taken as the builder makes it");
        rest.remove_prefix(end + 1);
      }
      if (written != 0) continue;  // as the converter does: clean lines at once while there are
      const bool more = fast.Next(a);
      Check(more == general.Next(b), "as many lines on both paths");
      if (!more) break;
      Check(a.number == b.number && a.fate == b.fate, "the same fate on both paths");
      if (a.fate != tarvex::LineFate::kSkipped) Check(a.address == b.address, "the same address on both paths");
      if (a.fate != tarvex::LineFate::kRecord) continue;
      const std::string_view generalRecord = expected(b);
      built.SetAddress(a.address);
      built.AppendBytes(a.data.data(), a.dataLength);
      Check(built.Text() == generalRecord, "the same record on both paths");
      widestFast = std::max(widestFast, built.Type());
    }
    Check(std::max(widestFast, fast.WidestRecordType()) == widestGeneral, "the same widest record type");
    CheckRangeCrcs(dump, table, {checksumMode, true, path, textColumn, words}, chunk);

    // Check mode on the fast path against the general one: what each line
    // tells the report, the column hints most of all.
    tarvex::MemorySource checkedSource(dump, 0, chunk);
    tarvex::LineReader checked(checkedSource, table, {checksumMode, true, path, textColumn, words});
    tarvex::MemorySource judgeSource(dump, 0, chunk);
    tarvex::LineReader judge(judgeSource, table, {checksumMode, true, tarvex::FastPath::kOff, textColumn, words});
    bool wordsSoFar = false;     // a line of words read
    tarvex::ColumnsSeen seen;    // what the hints of the lines read add up to
    for (;;) {
      static char taken[3 * (tarvex::kFastTextSize + 1)];
      const std::size_t written = checked.ReadRecords(taken, sizeof taken);
      std::uint64_t number = checked.FirstNoted();
      for (const tarvex::RecordRun& run : checked.Notes()) {
        for (std::uint32_t r = 0; r < run.records; ++r, ++number) {
          Check(judge.Next(b) && b.fate == tarvex::LineFate::kRecord, "a line noted at once makes a record");
          Check(b.number == number, "runs number the lines");
          Check(b.address == static_cast<std::uint32_t>(run.address + std::uint64_t{r} * run.bytes),
                "a run's records follow one another");
          Check(b.dataLength == run.bytes && b.zerosLeftOut == 0, "a run's records hold its bytes");
          Check(!b.cutShort && !b.columnCouldBeData, "a line noted at once is not cut short, nor its column data");
          Check(!b.digitLost, "a line noted at once has lost no digit");
          seen.Add(tarvex::ColumnHints{b.columnAsWritten, b.columnAsWords});
          wordsSoFar = wordsSoFar || b.lineOfWords;
        }
        Check(run.columns.words == wordsSoFar, "a run tells whether a line of words was read by its end");
        Check(seen.any == run.columns.any && seen.onlyAsWords == run.columns.onlyAsWords &&
                  seen.onlyAsWritten == run.columns.onlyAsWritten,
              "a run's column hints as those of the lines so far");
      }
      if (written != 0) continue;
      const bool more = checked.Next(a);
      Check(more == judge.Next(b), "as many lines in check mode");
      if (!more) break;
      Check(a.number == b.number && a.fate == b.fate, "the same fate in check mode");
      Check(a.columnAsWritten == b.columnAsWritten && a.columnAsWords == b.columnAsWords,
            "the same column hints in check mode");
      wordsSoFar = wordsSoFar || b.lineOfWords;
      seen.Add(tarvex::ColumnHints{b.columnAsWritten, b.columnAsWords});
      Check(a.lineOfWords == b.lineOfWords, "a line of words the same in check mode");
      Check(a.cutShort == b.cutShort && a.columnCouldBeData == b.columnCouldBeData,
            "cut short, and a column that could be data, the same in check mode");
      Check(a.zerosLeftOut == b.zerosLeftOut && a.notes.notHex == b.notes.notHex &&
                a.notes.highBytes == b.notes.highBytes && a.notes.longAddress == b.notes.longAddress,
            "the same notes in check mode");
      if (a.fate == tarvex::LineFate::kSkipped) {
        Check(a.blank == b.blank && a.text == b.text, "the same skipped line in check mode");
        continue;
      }
      Check(a.address == b.address, "the same address in check mode");
      if (a.fate == tarvex::LineFate::kRecord) Check(a.dataLength == b.dataLength, "the same data in check mode");
    }

    // A plain run on the fast path, which looks at the lines only for the
    // hints that name a switch it lacks: those, as every line's add up.
    tarvex::MemorySource plainSource(dump, 0, chunk);
    tarvex::ReaderOptions plainOptions{checksumMode, false, path, textColumn, words};
    plainOptions.hints = true;
    tarvex::LineReader plain(plainSource, table, plainOptions);
    do {
      static char taken[3 * (tarvex::kFastTextSize + 1)];
      while (plain.ReadRecords(taken, sizeof taken) != 0) {
      }
    } while (plain.Next(a));
    const tarvex::ColumnsSeen hinted = plain.Hints().columns;
    Check(textColumn || hinted.any == seen.any, "a plain run sees a text column where there is one");
    Check(words || hinted.onlyAsWords == seen.onlyAsWords, "a plain run sees a column of words reversed");
    Check(!words || hinted.onlyAsWritten == seen.onlyAsWritten, "a plain run sees a column of words as written");
  }
  return 0;
}
