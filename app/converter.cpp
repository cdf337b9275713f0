#include "app/converter.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/files.h"
#include "dump/conversion_table.h"
#include "dump/line_reader.h"
#include "srec/record_builder.h"

namespace tarvex {
namespace {

constexpr const char* kBanner = "Dump file to Motorola-S converter v0.1\n";
constexpr const char* kUsage =
    "Synopsis: tarvex infile outfile [options]\n"
    "Option:\n"
    "  -s  : Check sum including mode\n"
    "        Treat the input file as dump file with check sum\n"
    "  -v  : Verbose mode\n"
    "        Show source string after conversion\n";
constexpr const char* kDefaultInput = "test.txt";
constexpr const char* kDefaultOutput = "test.mot";

bool IsOption(std::string_view arg) {
  if (arg.empty()) return false;
  if (arg[0] == '-') return true;
#ifdef _WIN32
  return arg[0] == '/';
#else
  // "/" also starts an option, but an absolute path must stay a file name.
  return arg[0] == '/' && arg.size() <= 2;
#endif
}

// One line on standard error, after whatever standard output still holds.
void Report(const char* what, const char* why) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", what, why);
}

void ReportAt(const char* what, std::uint32_t address) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s at $%04x\n", what, static_cast<unsigned>(address));
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

// The per-line loop. Returns the exit status.
int Convert(const Options& options, const ConversionTable& table, std::FILE* input, std::FILE* output) {
  RecordBuilder record;
  if (!record.IsValid()) {
    Report("Failed to create record", std::strerror(ENOMEM));
    return 1;
  }
  LineSource source(input);
  OutputSink sink(output);
  LineBuffer line{};
  LineValues values;
  for (;;) {
    // Past the head of a line only one question is left: does it hold
    // data there. A full head always reaches beyond the reading window.
    WindowCheck tail = WindowCheck::PastWindow();
    std::size_t length = 0;
    const auto result = source.Next(line.data(), kLineCapacity, length, [&](char* piece, std::size_t size) {
      if (!tail.Ended()) tail.Feed({piece, table.Apply(piece, size)});
    });
    if (result == LineSource::Result::kEnd) break;
    if (result == LineSource::Result::kError) {
      sink.Flush();  // keep the records converted before the failure
      Report("Failed to read input file", std::strerror(source.error()));
      return 1;
    }
    WindowCheck check;
    const std::size_t normalized = NormalizeLine(line, length, table, check);
    check.Join(tail);
    const std::string_view text(line.data(), normalized);
    if (options.verbose) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
    }
    const LineResult converted = ConvertLine(text, check.Overflow(), options.checksumMode, values, record);
    if (converted == LineResult::kTooLong) {
      ReportAt("Line too long", values.values[0]);
    } else if (converted == LineResult::kChecksumError) {
      ReportAt("Check sum error", values.values[0]);
    } else if (converted == LineResult::kRecord && !sink.WriteLine(record.Text(), kRecordTextBuffer)) {
      break;  // reported below
    }
  }
  if (!sink.Flush()) {
    Report("Failed to write output file", std::strerror(sink.error()));
    return 1;
  }
  return 0;
}

}  // namespace

LineResult ConvertLine(std::string_view line, bool tooLong, bool checksumMode, LineValues& values,
                       RecordBuilder& record) {
  ReadValues(line, values);
  // A line without a hexadecimal address is no data line: dropped silently.
  if (values.count == 0 || values.values[0] == kNotHex) return LineResult::kSkipped;
  if (tooLong) return LineResult::kTooLong;
  if (checksumMode && !ChecksumMatches(values)) return LineResult::kChecksumError;
  // The data are the numbers after the address, less the checksum; each
  // gives its low eight bits.
  record.SetAddress(values.values[0]);
  const auto tokens = static_cast<std::size_t>(checksumMode ? values.count - 1 : values.count);
  std::array<std::uint8_t, kMaxValues> bytes;
  for (std::size_t i = 1; i < tokens; ++i) bytes[i - 1] = static_cast<std::uint8_t>(values.values[i]);
  record.AppendBytes(bytes.data(), tokens - 1);
  return LineResult::kRecord;
}

bool ParseArguments(int argc, const char* const* argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsOption(arg)) {
      // Only the second character counts: "-sv" is checksum mode alone.
      const char letter = arg.size() > 1 ? arg[1] : '\0';
      if (letter == 's' || letter == 'S') {
        options.checksumMode = true;
      } else if (letter == 'v' || letter == 'V') {
        options.verbose = true;
      } else {
        return false;
      }
    } else if (options.inputName.empty()) {
      options.inputName = arg;
    } else {
      options.outputName = arg;  // a third name replaces the second
    }
  }
  if (options.inputName.empty()) options.inputName = kDefaultInput;
  if (options.outputName.empty()) options.outputName = kDefaultOutput;
  return true;
}

int Run(int argc, const char* const* argv) {
  // The table's characters are those of the user's locale.
  std::setlocale(LC_CTYPE, "");
  std::fputs(kBanner, stdout);
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    std::fputs(kUsage, stdout);
    return 1;
  }

  File input(options.inputName.c_str(), "r");
  if (!input.IsOpen()) {
    Report("Failed to open input file", std::strerror(errno));
    return 1;
  }
  // Opening the dump itself for writing would empty it before it is read.
  if (SameFile(options.inputName, options.outputName)) {
    Report("Failed to open output file", "Same file as input file");
    return 1;
  }
  File output(options.outputName.c_str(), "w");
  if (!output.IsOpen()) {
    const int error = errno;
    input.Close();
    Report("Failed to open output file", std::strerror(error));
    return 1;
  }

  ConversionTable table;
  table.Load();
  int status = Convert(options, table, input.Get(), output.Get());
  input.Close();
  errno = 0;
  if (!output.Close() && status == 0) {
    Report("Failed to write output file", std::strerror(errno != 0 ? errno : EIO));
    status = 1;
  }
  std::fflush(stdout);
  return status;
}

}  // namespace tarvex
