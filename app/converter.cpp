#include "app/converter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <string_view>

#include "app/check_mode.h"
#include "app/files.h"
#include "app/memory_crc.h"
#include "dump/kernels/kernel.h"
#include "dump/conversion_table.h"
#include "dump/line_reader.h"
#include "dump/reading_rules.h"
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
    "        Show source string after conversion\n"
    "  -c  : Check mode\n"
    "        Report lines skipped or altered, and what was written\n"
    "  -a  : Text column mode\n"
    "        Leave out a column that shows the line's bytes as text\n"
    "  -w  : Little-endian word mode\n"
    "        Read numbers of 4 to 16 digits as little-endian words\n"
    "  -e  : End record mode\n"
    "        Add a termination record; -eADDR gives its start address\n"
    "  -t  : Time stamp mode\n"
    "        Leave out a time stamp in brackets at each line's start\n"
    "  -h  : Show this text\n";
constexpr const char* kDefaultInput = "test.txt";
constexpr const char* kDefaultOutput = "test.mot";
// Output is written in blocks of this size.
constexpr std::size_t kOutputBuffer = 1 << 16;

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

// "-eADDR": nothing, or 1 to 8 hex digits.
bool ParseEndAddress(std::string_view digits, std::uint32_t& address) {
  if (digits.size() > kAddressDigits) return false;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const std::uint8_t digit = HexDigitValue(static_cast<unsigned char>(c));
    if (digit > 15) return false;
    value = value << 4 | digit;
  }
  address = value;
  return true;
}

// One line on standard error, after whatever standard output still holds.
void Report(const Failure& failure) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", failure.what, failure.reason ? failure.reason : std::strerror(failure.error));
}

void ReportAt(const char* what, std::uint32_t address) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s at $%04x\n", what, static_cast<unsigned>(address));
}

// Writes text and a line end; returns 0 or the errno value of the failure.
int WriteLine(std::string_view text, std::FILE* stream) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fputc('\n', stream) == EOF) {
    return ErrnoOr(EIO);
  }
  return 0;
}

int Flush(std::FILE* stream) {
  errno = 0;
  return std::fflush(stream) == 0 ? 0 : ErrnoOr(EIO);
}

// Gathers records into blocks for the output stream: at millions of short
// records, a library call for each costs more than making it.
class RecordWriter {
 public:
  explicit RecordWriter(std::FILE* stream) : stream_(stream) {}

  // Lets the reader write the records of the clean lines that follow
  // straight into the block, telling the report of each if there is one;
  // returns 0 or the errno value of a failure.
  int TakeRecords(LineReader& reader, CheckReport* report) {
    for (;;) {
      const std::size_t written = reader.ReadRecords(block_.data() + used_, block_.size() - used_);
      if (report) report->Records(reader.FirstNoted(), reader.Notes(), {block_.data() + used_, written});
      if (written == 0) return 0;
      used_ += written;
      if (used_ >= kOutputBuffer) {
        // A whole block goes out; what runs past it starts the next.
        if (const int error = Send(kOutputBuffer)) return error;
        used_ -= kOutputBuffer;
        std::memmove(block_.data(), block_.data() + kOutputBuffer, used_);
      }
    }
  }
  // Appends text and a line end; returns 0 or the errno value of a failure.
  int Write(std::string_view text) {
    if (used_ + text.size() + 1 > kOutputBuffer) return WriteAcross(text);
    std::memcpy(block_.data() + used_, text.data(), text.size());
    used_ += text.size();
    block_[used_++] = kRecordEnd;
    return 0;
  }
  // Hands everything to the stream and flushes it.
  int Flush() {
    if (const int error = Drain()) return error;
    return tarvex::Flush(stream_);
  }

 private:
  // A record that does not fit is split: every block goes out whole, so
  // that no write leaves a page of the file part-written for the next.
  int WriteAcross(std::string_view text) {
    const std::size_t fits = kOutputBuffer - used_;  // no more than text holds
    std::memcpy(block_.data() + used_, text.data(), fits);
    used_ = kOutputBuffer;
    if (const int error = Drain()) return error;
    text.remove_prefix(fits);
    std::memcpy(block_.data(), text.data(), text.size());
    used_ = text.size();
    block_[used_++] = kRecordEnd;
    return 0;
  }
  int Drain() {
    if (const int error = Send(used_)) return error;
    used_ = 0;
    return 0;
  }
  // Writes the block's first size bytes; returns 0 or the errno value.
  int Send(std::size_t size) {
    errno = 0;
    if (size != 0 && std::fwrite(block_.data(), 1, size, stream_) != size) return ErrnoOr(EIO);
    return 0;
  }

  std::FILE* stream_;
  // A block, and room past it for the records the reader writes at once.
  std::array<char, kOutputBuffer + kFastTextSize + 1> block_;
  std::size_t used_ = 0;
};

// TARVEX_KERNEL names the processor kernel the fast path runs, for tests
// and bug reports; unset or empty, the best this processor has.
std::optional<Failure> ChooseKernel() {
  const char* name = std::getenv("TARVEX_KERNEL");
  if (!name || !*name) return std::nullopt;
  if (const detail::Kernel* kernel = detail::FindKernel(name)) {
    detail::UseKernel(*kernel);
    return std::nullopt;
  }
  static std::string reason;
  reason = "TARVEX_KERNEL=" + std::string(name) + " is not a kernel this processor runs (" +
           std::string(detail::KernelsRun()) + ")";
  return Failure{"Failed to choose processor kernel", 0, reason.c_str()};
}

// Where the console texts go: standard error when the records go to
// standard output, so that they stay a clean stream of records.
std::FILE* Console(const Options& options) { return WritesStandardOutput(options.outputName) ? stderr : stdout; }

// Check mode checks the device's crc32 lines on the bytes the records
// leave in their ranges, as run and with -w toggled: two more readings of
// the dump, which only lines whose every byte was written need.
std::optional<Failure> CheckDeviceCrcs(const ReaderOptions& reading, const ConversionTable& table, File& input,
                                       CheckReport& report) {
  const std::vector<AddressRange> ranges = report.RangesToRead();
  if (ranges.empty()) return std::nullopt;
  for (const bool toggled : {false, true}) {
    if (const int error = Rewind(input.Get())) return Failure{"Failed to read input file", error};
    ReaderOptions again = reading;
    again.words = reading.words != toggled;
    again.notes = false;
    again.fast = FastPath::kOff;
    DescriptorSource source(input.Get());
    LineReader reader(source, table, again);
    RangeImage image(ranges);
    DumpLine line;
    while (reader.Next(line)) {
      if (line.fate == LineFate::kRecord) image.Write(line.address, line.data.data(), line.dataLength);
    }
    if (reader.error() != 0) return Failure{"Failed to read input file", reader.error()};
    report.Read(toggled, image);
  }
  return std::nullopt;
}

// A plain run says what it is sure of once every record is written: the
// switches the dump needs, or that nothing was converted where the dump
// holds more than blanks. Returns whether anything was said.
bool SayWhatIsWrong(const Options& options, const DumpHints& hints) {
  std::fflush(stdout);
  bool said = SaySwitchesNeeded(stderr, hints.columns, hints.timeStamped, options.textColumn, options.words,
                                options.timeStamps);
  if (!hints.data && hints.visible) {
    std::fputs("No line held data\n", stderr);
    said = true;
  }
  return said;
}

// Everything after the arguments. doing names the step under way, so that
// an allocation failure can be reported as that step's failure. hints:
// what the reading saw of the dump.
std::optional<Failure> ConvertFiles(const Options& options, const char*& doing, CheckReport& report,
                                    DumpHints& hints) {
  doing = "Failed to open input file";
  // Binary, so that a Ctrl-Z byte on Windows ends no more than its line.
  File input(options.inputName, "rb");
  if (!input.IsOpen()) return Failure{doing, errno};
  // Check mode may read the dump again: what only comes once is kept aside.
  if (options.checkMode && !IsRegularFile(input.Get())) {
    if (const int error = CopyAside(input)) return Failure{"Failed to read input file", error};
  }
  doing = "Failed to open output file";
  // Opening the dump or the table for writing would empty it before it is read.
  if (SameFile(options.inputName, options.outputName)) return Failure{doing, 0, "Same file as input file"};
  if (SameFile(kConversionTableName, options.outputName)) {
    return Failure{doing, 0, "Same file as conversion table"};
  }
  // A name given in the wrong place must not cost the user a dump.
  if (HoldsOtherThanRecords(options.outputName)) return Failure{doing, 0, "Not an S-record file"};
  OutputFile output;
  if (const int error = output.Open(options.outputName)) return Failure{doing, error, output.Reason()};
  // The record writer makes whole blocks: each is best written at once.
  std::setvbuf(output.Get(), nullptr, _IONBF, 0);

  doing = "Failed to read conversion table";
  ConversionTable table;
  table.Load();
  doing = "Failed to convert";
  ReaderOptions reading;
  reading.checksumMode = options.checksumMode;
  reading.notes = options.checkMode;
  reading.textColumn = options.textColumn;
  reading.words = options.words;
  reading.timeStamps = options.timeStamps;
  reading.hints = !options.checkMode;
  reading.fast = options.verbose ? FastPath::kOff : FastPath::kBest;
  DescriptorSource source(input.Get());
  LineReader reader(source, table, reading);
  std::optional<Failure> failure = Convert(options, reader, output.Get(), options.checkMode ? &report : nullptr);
  hints = reader.Hints();
  if (!failure && options.checkMode) {
    doing = "Failed to read input file";
    failure = CheckDeviceCrcs(reading, table, input, report);
  }
  input.Close();
  // Only a whole conversion takes the output's place.
  if (failure) return failure;
  if (const int error = output.Commit()) return Failure{"Failed to write output file", error, output.Reason()};
  return std::nullopt;
}

}  // namespace

std::optional<Failure> Convert(const Options& options, LineReader& reader, std::FILE* output,
                               CheckReport* report) {
  RecordBuilder record;
  if (!record.IsValid()) return Failure{"Failed to create record", ENOMEM};
  RecordWriter writer(output);
  std::FILE* const console = Console(options);
  DumpLine line;
  // Where no line is echoed, clean lines go from the reader straight into
  // the output block.
  const bool batch = !options.verbose;
  std::int32_t widest = 0;  // of the records written here
  for (;;) {
    if (batch) {
      if (const int error = writer.TakeRecords(reader, report)) return Failure{"Failed to write output file", error};
    }
    if (!reader.Next(line)) break;
    if (options.verbose) {
      if (const int error = WriteLine(line.text, console)) {
        writer.Flush();  // what was converted before stays
        return Failure{"Failed to write standard output", error};
      }
    }
    if (report) report->Opening(line);
    switch (line.fate) {
      case LineFate::kSkipped:
        break;
      case LineFate::kTooLong:
        if (report) report->Flush();
        ReportAt("Line too long", line.address);
        break;
      case LineFate::kChecksumError:
        if (report) report->Flush();
        ReportAt("Check sum error", line.address);
        break;
      case LineFate::kRecord:
        record.SetAddress(line.address);
        record.AppendBytes(line.data.data(), line.dataLength);
        widest = std::max(widest, record.Type());
        if (const int error = writer.Write(record.Text())) return Failure{"Failed to write output file", error};
        break;
    }
    if (report) report->Line(line);
  }
  if (reader.error() != 0) {
    writer.Flush();  // what was converted before stays
    return Failure{"Failed to read input file", reader.error()};
  }
  if (options.verbose) {
    if (const int error = Flush(console)) return Failure{"Failed to write standard output", error};
  }
  if (options.endRecord) {
    const std::string end = TerminationRecord(std::max(widest, reader.WidestRecordType()), options.endAddress);
    if (const int error = writer.Write(end)) return Failure{"Failed to write output file", error};
  }
  if (const int error = writer.Flush()) return Failure{"Failed to write output file", error};
  return std::nullopt;
}

bool ParseArguments(int argc, const char* const* argv, Options& options) {
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsOption(arg)) {
      // Only the second character counts: "-sv" is checksum mode alone.
      const char letter = arg.size() > 1 ? arg[1] : '\0';
      const auto unknown = [&options, arg] {
        if (options.unknownOption.empty()) options.unknownOption = arg;
      };
      if (arg == "--help" || letter == 'h' || letter == 'H') {
        help = true;
#ifdef _WIN32
      } else if (arg == "/?") {
        help = true;
#endif
      } else if (arg == "--version") {
        version = true;
      } else if (letter == 's' || letter == 'S') {
        options.checksumMode = true;
      } else if (letter == 'v' || letter == 'V') {
        options.verbose = true;
      } else if (letter == 'c' || letter == 'C') {
        options.checkMode = true;
      } else if (letter == 'a' || letter == 'A') {
        options.textColumn = true;
      } else if (letter == 'w' || letter == 'W') {
        options.words = true;
      } else if (letter == 't' || letter == 'T') {
        options.timeStamps = true;
      } else if (letter == 'e' || letter == 'E') {
        // The last -e counts whole: "-e8000 -e" starts at 0.
        if (ParseEndAddress(arg.substr(2), options.endAddress)) {
          options.endRecord = true;
        } else {
          unknown();
        }
      } else {
        unknown();
      }
    } else if (options.inputName.empty()) {
      options.inputName = arg;
    } else {
      options.outputName = arg;  // a third name replaces the second
    }
  }
  if (options.inputName.empty()) options.inputName = kDefaultInput;
  if (options.outputName.empty()) options.outputName = kDefaultOutput;
  options.request = help ? Options::Request::kHelp : version ? Options::Request::kVersion : Options::Request::kConvert;
  return help || version || options.unknownOption.empty();
}

int Run(int argc, const char* const* argv) {
  // The table's characters are those of the user's locale.
  std::setlocale(LC_CTYPE, "");
  // Every failure ends here: one line on standard error, status 1.
  const char* doing = "Failed to read arguments";
  bool bannerOut = false;
  std::optional<Failure> failure;
  Options options;
  CheckReport report;
  DumpHints hints;
  try {
    // The banner comes first, but not where the records go: the names are
    // read before it is written.
    const bool known = ParseArguments(argc, argv, options);
    // Asked for, the usage and the version go to standard output: nothing
    // else is written.
    if (options.request != Options::Request::kConvert) {
      std::fputs(kBanner, stdout);
      if (options.request == Options::Request::kHelp) std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fputs(kBanner, Console(options));
    bannerOut = true;
    if (!known) {
      std::fflush(stdout);
      std::fprintf(stderr, "Unknown option: %s\n", options.unknownOption.c_str());
      std::fputs(kUsage, Console(options));
      return 1;
    }
    // Echoed lines and messages keep their order on a terminal.
    report.SayAtOnce(options.verbose);
    failure = ChooseKernel();
    if (!failure) failure = ConvertFiles(options, doing, report, hints);
    if (!failure && options.checkMode) {
      doing = "Failed to sum up";
      report.Finish(options.textColumn, options.words, options.timeStamps, hints.timeStamped);
    }
  } catch (const std::bad_alloc&) {
    if (!bannerOut) std::fputs(kBanner, stdout);
    failure = Failure{doing, ENOMEM};
  }
  if (failure) {
    report.Flush();
    Report(*failure);
    return 1;
  }
  if (options.checkMode) {
    if (report.Reported()) return 2;
  } else if (SayWhatIsWrong(options, hints)) {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace tarvex
