/*
 * Checks how the command line becomes Options, and how Convert turns the lines of a dump into
 * S-records in an output file. The Convert tests put a MemorySource under a LineReader, let
 * Convert write to a temporary file, then rewind that file and compare its text. Expected text is
 * written out by hand, built by RecordBuilder, or taken from a run with the fast path off. Some
 * tests change state of the whole process, namely the kernel in use, standard error or standard
 * output, and have to put it back before later tests run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/converter.h"
#include "srec/record_builder.h"
#include "tests/support/memory_source.h"
#include "tests/unit/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tarvex {
namespace {

// What ParseArguments should return and leave in Options. With ok false the other fields are
// placeholders, since the loop goes on to the next case before comparing them.
struct Expected {
  bool ok;
  bool checksumMode;
  bool verbose;
  std::string input;
  std::string output;
};

TEST(ParseArguments, TakesSwitchesAndNamesInAnyOrder) {
  // An empty name counts as none given: after "" the next name is still the input, and an output
  // name that ends up empty falls back to test.mot. A third name replaces the second as output.
  const struct {
    std::vector<const char*> args;
    Expected expected;
  } cases[] = {
      {{}, {true, false, false, "test.txt", "test.mot"}},
      {{"in.txt"}, {true, false, false, "in.txt", "test.mot"}},
      {{"a.txt", "b.mot", "c.mot"}, {true, false, false, "a.txt", "c.mot"}},
      {{"-s", "a.txt", "-V", "b.mot"}, {true, true, true, "a.txt", "b.mot"}},
      {{"-sv"}, {true, true, false, "test.txt", "test.mot"}},  // only the second character counts
      {{"-sum", "/S"}, {true, true, false, "test.txt", "test.mot"}},
      {{"/v"}, {true, false, true, "test.txt", "test.mot"}},
      {{"a.txt", "b.mot", ""}, {true, false, false, "a.txt", "test.mot"}},
      {{"a.txt", "", "c.mot"}, {true, false, false, "a.txt", "c.mot"}},
      {{"", "a.txt"}, {true, false, false, "a.txt", "test.mot"}},
      {{"-x"}, {false, false, false, "", ""}},
      {{"a.txt", "-"}, {false, false, false, "", ""}},
      {{"/"}, {false, false, false, "", ""}},
      {{"/x"}, {false, false, false, "", ""}},
#ifndef _WIN32
      {{"/tmp/in.txt", "/srv/out.mot"}, {true, false, false, "/tmp/in.txt", "/srv/out.mot"}},
#else
      {{"/srv/in.txt"}, {true, true, false, "test.txt", "test.mot"}},
#endif
  };
  for (const auto& c : cases) {
    // The cases leave out the program name, so it is put in front here; argc for "-s a.txt" is 3.
    std::vector<const char*> argv{"tarvex"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options options;
    const bool ok = ParseArguments(static_cast<int>(argv.size()), argv.data(), options);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    ASSERT_EQ(ok, c.expected.ok) << shown;
    if (!ok) continue;
    EXPECT_EQ(options.checksumMode, c.expected.checksumMode) << shown;
    EXPECT_EQ(options.verbose, c.expected.verbose) << shown;
    EXPECT_EQ(options.inputName, c.expected.input) << shown;
    EXPECT_EQ(options.outputName, c.expected.output) << shown;
  }
}

TEST(ParseArguments, TakesCheckModeSpelledAsTheOthers) {
  for (const char* spelling : {"-c", "/c", "-C", "/C", "-check"}) {
    const char* argv[] = {"tarvex", spelling};
    Options options;
    ASSERT_TRUE(ParseArguments(2, argv, options)) << spelling;
    EXPECT_TRUE(options.checkMode) << spelling;
    EXPECT_FALSE(options.checksumMode || options.verbose) << spelling;
  }
}

TEST(ParseArguments, KeepsLongNamesWhole) {
  const std::string name(1000, 'n');
  const char* argv[] = {"tarvex", name.c_str()};
  Options options;
  ASSERT_TRUE(ParseArguments(2, argv, options));
  EXPECT_EQ(options.inputName, name);
}

// The records converted before a read error are written, and the error
// ends the conversion.
TEST(Convert, WritesTheRecordsBeforeAReadErrorAndReportsIt) {
  const ConversionTable table;
  // The source hands out 3 bytes at a time and then fails with EIO. The final "03" has no line end
  // when the error comes, so it must give no record.
  MemorySource source("0100 01\n0200 02\n03", EIO, 3);
  LineReader reader(source, table, {});
  std::FILE* output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  const auto failure = Convert(Options{}, reader, output);
  ASSERT_TRUE(failure.has_value());
  EXPECT_STREQ(failure->what, "Failed to read input file");
  EXPECT_EQ(failure->error, EIO);
  std::rewind(output);
  char written[64] = {};
  // Two records of 12 characters and a line end each make 26 bytes. Reading at most 63 leaves the
  // last zero in place, so the buffer can be compared as a string.
  EXPECT_EQ(std::fread(written, 1, sizeof written - 1, output), 26u);
  EXPECT_STREQ(written, "S104010001F9\nS104020002F7\n");
  std::fclose(output);
}

// Output goes out in fixed blocks, records split across them: what the file
// holds is still every record, whole and in order.
TEST(Convert, WritesRecordsWholeAcrossBlocks) {
  std::string dump;
  std::string expected;
  RecordBuilder record;
  for (std::uint32_t line = 0; line < 12000; ++line) {
    // Records carry 0 to 40 data bytes, so their lengths keep changing and block ends fall at
    // different places within them.
    const std::size_t bytes = line % 41;
    dump += std::to_string(line);
    record.SetAddress(static_cast<std::uint32_t>(std::stoul(std::to_string(line), nullptr, 16)));
    for (std::size_t b = 0; b < bytes; ++b) {
      const auto value = static_cast<std::uint8_t>(line + b);
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", value);
      dump += hex;
      record.AppendBytes(&value, 1);
    }
    dump += '\n';
    expected += std::string(record.Text()) + '\n';
  }
  // Guards the test's own premise: with 262144 bytes or fewer, a pass would say little about
  // records split across blocks.
  ASSERT_GT(expected.size(), 4u << 16);
  const ConversionTable table;
  MemorySource source(dump);
  LineReader reader(source, table, {false, false, FastPath::kBest});
  std::FILE* output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(Convert(Options{}, reader, output).has_value());
  std::rewind(output);
  // One byte more than expected is asked for, so surplus output shows up as a difference instead
  // of going unread.
  std::string written(expected.size() + 1, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), output));
  std::fclose(output);
  EXPECT_EQ(written, expected);
}

struct Converted {
  std::string output;
  std::string errors;
};

// Runs one conversion and returns both the file's text and the messages. The checksum mode goes to
// the reader and to Convert alike, so that both work in the same mode.
Converted ConvertDump(const std::string& dump, bool checksumMode, FastPath fast, std::size_t chunk) {
  const ConversionTable table;
  MemorySource source(dump, 0, chunk);
  LineReader reader(source, table, {checksumMode, false, fast});
  std::FILE* output = std::tmpfile();
  // ASSERT_NE cannot stand here, as it returns no value; hence the check and the early return.
  EXPECT_NE(output, nullptr);
  if (!output) return {};
  Options options;
  options.checksumMode = checksumMode;
  // The capture spans just the conversion. The check inside it is not a fatal one, so the capture
  // is ended even when Convert fails.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Convert(options, reader, output).has_value());
  Converted run;
  run.errors = testing::internal::GetCapturedStderr();
  std::rewind(output);
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, output)) > 0;) run.output.append(block, n);
  std::fclose(output);
  return run;
}

// Clean lines go from the reader into the output block many at a time;
// the file and the messages are what reading line by line gives.
TEST(Convert, TakesCleanLinesAtOnceAsOneByOne) {
  // The fixed seed gives the same random numbers on each run, so a failing round can be repeated.
  std::mt19937 random(1216);
  for (int round = 0; round < 40; ++round) {
    std::string dump;
    while (dump.size() < 100000) {
      std::string line = ShapedLine(random);
      // Without a line end, the next piece would join this line and change its shape.
      if (line.empty() || line.back() != '\n') line += '\n';
      dump += line;
      if (random() % 4 == 0) dump += ShapedRun(random);
    }
    const bool checksumMode = round % 2 == 1;
    // Every fourth round reads in whole blocks, the others in pieces that grow with the round:
    // 1997 bytes in round 1, 39997 in round 39. Line ends thus meet the ends of reads in many
    // ways.
    const std::size_t chunk = round % 4 == 0 ? LineReader::kBlockSize : 997 + 1000 * static_cast<std::size_t>(round);
    const Converted general = ConvertDump(dump, checksumMode, FastPath::kOff, chunk);
    for (const std::string& kernel : KernelNames()) {
      // Must stay a named object: a temporary would be gone before ConvertDump runs.
      const UsingKernel using_(kernel);
      const Converted fast = ConvertDump(dump, checksumMode, FastPath::kBest, chunk);
      ASSERT_EQ(fast.output, general.output) << "round " << round << ", kernel " << kernel;
      ASSERT_EQ(fast.errors, general.errors) << "round " << round << ", kernel " << kernel;
    }
  }
}

#ifndef _WIN32
// Once the echo cannot be written, no further line is converted.
TEST(Convert, StopsAtAFailedEcho) {
  std::string dump;
  for (int i = 0; i < 5000; ++i) dump += "0100 01 02 03 04 05 06 07 08\n";
  const ConversionTable table;
  MemorySource source(dump);
  LineReader reader(source, table, {});
  std::FILE* output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  Options options;
  options.verbose = true;

  std::fflush(stdout);
  // freopen closes the stream's descriptor, so a duplicate keeps the real standard output open for
  // dup2 to bring back.
  const int saved = dup(fileno(stdout));
  // Writes to /dev/full fail with ENOSPC. As the stream is buffered, the failure shows only once
  // the buffer is written out, so some lines are converted first.
  ASSERT_NE(std::freopen("/dev/full", "w", stdout), nullptr);
  const auto failure = Convert(options, reader, output);
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  // dup2 restores the descriptor but not the stream's state; the error flag would otherwise stay
  // set for later users of stdout.
  std::clearerr(stdout);

  ASSERT_TRUE(failure.has_value());
  EXPECT_STREQ(failure->what, "Failed to write standard output");
  EXPECT_EQ(failure->error, ENOSPC);
  std::fflush(output);
  const long written = std::ftell(output);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 5000L * 30);
  std::fclose(output);
}
#endif

}  // namespace
}  // namespace tarvex
