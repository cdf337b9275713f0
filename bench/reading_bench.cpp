// Times the two readings of lines that miss the fast path: the general
// path of LineReader (lines a table may change, -v, odd lines) against the
// plain reading of each whole line that judges it in tests and fuzzers.
// Keeping both is worth it only while the general path is much faster.
//
// usage: reading_bench [MB]   (default 20: each dump about that size)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dump/conversion_table.h"
#include "dump/line_reader.h"
#include "tests/support/memory_source.h"
#include "dump/line_reference.h"

namespace {

using Clock = std::chrono::steady_clock;

tarvex::ConversionTable MakeTable(const std::string& text) {
  tarvex::ConversionTable table;
  std::FILE* file = std::tmpfile();
  if (!file) std::exit(1);
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  table.Read(file);
  std::fclose(file);
  return table;
}

// Dumps of about size bytes: 16 bytes a line; the same with every letter
// in lower case and 'O' for '0' (for a table to mend); lines of words and
// odd tokens, as headings and mail leave them.
std::string MakeDump(int kind, std::size_t size) {
  std::mt19937 random(20261215);
  std::string dump;
  char line[128];
  for (unsigned index = 0; dump.size() < size; ++index) {
    int n = std::snprintf(line, sizeof line, "%06X:", index * 16);
    for (int b = 0; b < 16; ++b) n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02X", static_cast<unsigned>(random() % 256));
    std::string text(line, static_cast<std::size_t>(n));
    if (kind == 1) {
      for (char& c : text) c = c == '0' ? 'O' : static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    } else if (kind == 2 && index % 3 == 0) {
      text = "Bad sector 0x" + std::to_string(index) + ": read 01 O2 g3 \xE2\x80\x8B 04=05 :06";
    }
    dump += text + "\n";
  }
  return dump;
}

// Seconds for the best of three readings, and a sum that keeps the
// compiler from leaving any of them out.
template <typename Read>
double Best(Read read, std::uint64_t& sum) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    sum += read();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 20;
  const auto size = static_cast<std::size_t>(mb * 1e6);
  const tarvex::ConversionTable none;
  const tarvex::ConversionTable mend = MakeTable("0 O\nA a\nB b\nC c\nD d\nE e\nF f\n");
  const char* names[] = {"16 bytes a line", "the same through a table", "odd lines"};
  std::uint64_t sum = 0;
  std::printf("%-26s %10s %10s %8s\n", "lines", "general s", "plain s", "ratio");
  for (int kind = 0; kind < 3; ++kind) {
    const std::string dump = MakeDump(kind, size);
    const tarvex::ConversionTable& table = kind == 1 ? mend : none;
    const double general = Best(
        [&] {
          tarvex::MemorySource source(dump);
          tarvex::LineReader reader(source, table, {false, false, tarvex::FastPath::kOff, false, false});
          tarvex::DumpLine line;
          std::uint64_t s = 0;
          while (reader.Next(line)) s += line.dataLength + line.address;
          return s;
        },
        sum);
    const double plain = Best(
        [&] {
          std::uint64_t s = 0;
          for (std::string_view rest = dump; !rest.empty();) {
            const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
            const tarvex::ReferenceLine line = tarvex::ReadLineReference(rest.substr(0, end), table, false);
            s += line.data.size() + (line.values.count > 0 ? line.values.values[0] : 0);
            rest.remove_prefix(end);
          }
          return s;
        },
        sum);
    std::printf("%-26s %10.3f %10.3f %8.2f\n", names[kind], general, plain, plain / general);
  }
  return sum == 42 ? 1 : 0;
}
