#include "app/check_mode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tarvex {
namespace {

// The byte a test's memory holds at an address.
std::uint8_t ByteAt(std::uint32_t address) { return static_cast<std::uint8_t>(address * 7 + (address >> 8) + 3); }

// Adds first..last to ranges with the bytes ByteAt gives.
bool AddBytes(DataRanges& ranges, std::uint32_t first, std::uint32_t last, std::uint32_t& at) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t a = first; a <= last; ++a) bytes.push_back(ByteAt(static_cast<std::uint32_t>(a)));
  return ranges.Add(first, last, bytes.data(), at);
}

TEST(DataRanges, FindsTheFirstOverlappingAddressAndMergesWhatTouches) {
  struct Add {
    std::uint32_t first;
    std::uint32_t last;
    bool overlaps;
    std::uint32_t at;
  };
  const struct {
    std::vector<Add> adds;
    std::string ranges;
  } cases[] = {
      {{{0x100, 0x10F, false, 0}, {0x110, 0x11F, false, 0}}, "$0100-$011f"},  // touching: one range
      {{{0x110, 0x11F, false, 0}, {0x100, 0x10F, false, 0}}, "$0100-$011f"},
      {{{0x100, 0x10F, false, 0}, {0x108, 0x117, true, 0x108}}, "$0100-$0117"},
      {{{0x108, 0x117, false, 0}, {0x100, 0x10F, true, 0x108}}, "$0100-$0117"},
      {{{0x100, 0x100, false, 0}, {0x102, 0x102, false, 0}, {0x100, 0x102, true, 0x100}}, "$0100-$0102"},
      {{{0x100, 0x100, false, 0}, {0x102, 0x102, false, 0}, {0x101, 0x101, false, 0}}, "$0100-$0102"},
      {{{0x10, 0x1F, false, 0}, {0x30, 0x3F, false, 0}, {0x00, 0x4F, true, 0x10}}, "$0000-$004f"},
      {{{0xFFFFFFF0, 0xFFFFFFFF, false, 0}, {0xFFFFFFFF, 0xFFFFFFFF, true, 0xFFFFFFFF}}, "$fffffff0-$ffffffff"},
      {{{0, 0, false, 0}, {0x12345678, 0x12345678, false, 0}}, "$0000-$0000, $12345678-$12345678"},
      // Within the range added last, and within an earlier one.
      {{{0x100, 0x1FF, false, 0}, {0x110, 0x11F, true, 0x110}, {0x100, 0x1FF, true, 0x100}}, "$0100-$01ff"},
      {{{0x100, 0x1FF, false, 0}, {0x300, 0x30F, false, 0}, {0x180, 0x18F, true, 0x180}},
       "$0100-$01ff, $0300-$030f"},
      // Carrying on from the range added last, into the next one.
      {{{0x120, 0x12F, false, 0}, {0x100, 0x10F, false, 0}, {0x110, 0x12F, true, 0x120}}, "$0100-$012f"},
  };
  for (const auto& c : cases) {
    DataRanges ranges;
    for (const Add& add : c.adds) {
      std::uint32_t at = 0;
      EXPECT_EQ(AddBytes(ranges, add.first, add.last, at), add.overlaps) << c.ranges << " adding " << add.first;
      if (add.overlaps) {
        EXPECT_EQ(at, add.at) << c.ranges;
      }
    }
    EXPECT_EQ(ranges.Describe(8), c.ranges);
  }
}

TEST(DataRanges, KeepsOneEntryForAContiguousDumpAndNamesAtMostTheLimit) {
  DataRanges contiguous;
  std::uint32_t at = 0;
  for (std::uint32_t a = 0; a < 0x10000; a += 16) AddBytes(contiguous, a, a + 15, at);
  EXPECT_EQ(contiguous.Count(), 1u);

  DataRanges apart;
  for (std::uint32_t a = 0; a < 5; ++a) AddBytes(apart, a * 16, a * 16, at);
  EXPECT_EQ(apart.Describe(3), "$0000-$0000, $0010-$0010, $0020-$0020, and 2 more");
}

// The address's hex digits read in base, or -1 where a digit is not one
// of base's: through its text, as a reader of the dump would.
long long ReadInBase(std::uint32_t address, unsigned base) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(address));
  long long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || static_cast<unsigned>(*c - '0') >= base) return -1;
    value = value * base + (*c - '0');
  }
  return value;
}

TEST(AddressBases, CountsEachBaseAsTheDigitsReadInItSay) {
  // Two records: the second carries on in a base when its address, read
  // in that base, is the first's plus its bytes.
  std::mt19937 random(2026);
  const auto digits = [&random](unsigned base, unsigned count) {
    std::uint32_t a = 0;
    for (unsigned i = 0; i < count; ++i) a = a << 4 | static_cast<std::uint32_t>(random() % base);
    return a;
  };
  const unsigned bases[] = {8, 10, 16};
  for (int i = 0; i < 200000; ++i) {
    const unsigned base = bases[random() % 3];
    const std::uint32_t first = digits(base, 1 + static_cast<unsigned>(random() % 8));
    const auto bytes = static_cast<std::uint32_t>(1 + random() % 64);
    // Half the time where the first carries on in that base, if it can.
    std::uint32_t second = digits(base, 1 + static_cast<unsigned>(random() % 8));
    if (random() % 2 && base != 16 && ReadInBase(first, base) >= 0) {
      long long next = ReadInBase(first, base) + bytes;
      std::uint32_t written = 0;
      for (unsigned shift = 0; next != 0 && shift < 32; next /= base, shift += 4) {
        written |= static_cast<std::uint32_t>(next % base) << shift;
      }
      second = written;
    }
    AddressBases seen;
    seen.Add(first, bytes);
    seen.Add(second, 1);
    const bool hexadecimal = second == static_cast<std::uint32_t>(first + bytes);
    const auto carries = [&](unsigned b) {
      return ReadInBase(first, b) >= 0 && ReadInBase(second, b) == ReadInBase(first, b) + bytes;
    };
    ASSERT_EQ(seen.SeemDecimal(), carries(10) && !hexadecimal) << std::hex << first << " " << bytes << " " << second;
    ASSERT_EQ(seen.SeemOctal(), carries(8) && !hexadecimal) << std::hex << first << " " << bytes << " " << second;
  }
}

TEST(AddressBases, RunsCountRecordByRecordAndOnlyMoreThanHexadecimalSeems) {
  struct Record {
    std::uint32_t address;
    std::uint32_t bytes;
    std::uint32_t records;  // side by side
  };
  const struct {
    const char* what;
    std::vector<Record> records;
    bool decimal;
    bool octal;
  } cases[] = {
      {"carries on in all three", {{0x100, 1, 1}, {0x101, 1, 1}, {0x102, 1, 1}}, false, false},
      {"the same as a run", {{0x100, 1, 3}}, false, false},
      {"xxd -d", {{0x0, 16, 1}, {0x16, 16, 1}, {0x32, 16, 1}}, true, false},
      {"od's octal", {{0x0, 16, 1}, {0x20, 16, 1}, {0x40, 16, 1}}, false, true},
      {"a gap looks decimal", {{0x9, 1, 1}, {0x10, 1, 1}}, true, false},
      {"octal 8-byte lines", {{0x0, 8, 1}, {0x10, 8, 1}, {0x20, 8, 1}}, false, true},
      // A hexadecimal run outweighs two links that only look decimal.
      {"a run outweighs", {{0x9, 1, 1}, {0x10, 1, 1}, {0x19, 1, 1}, {0x20, 1, 1}, {0x1000, 16, 4}}, false, false},
      {"past $ffffffff, no wrap in decimal", {{0x99999999, 1, 1}, {0x0, 1, 1}}, false, false},
  };
  for (const auto& c : cases) {
    AddressBases bases;
    for (const Record& r : c.records) {
      if (r.records == 1) {
        bases.Add(r.address, r.bytes);
      } else {
        bases.AddRun(r.address, r.bytes, r.records);
      }
    }
    EXPECT_EQ(bases.SeemDecimal(), c.decimal) << c.what;
    EXPECT_EQ(bases.SeemOctal(), c.octal) << c.what;
  }
  // A run counts as its records one by one: then links that carry on in
  // decimal and octal only, as many as it takes to tip the balance.
  for (std::uint32_t start = 0; start < 0x2000; start += 7) {
    for (const std::uint32_t bytes : {1u, 2u, 7u, 8u, 9u, 10u, 11u, 16u}) {
      for (std::uint32_t tip = 0; tip < 22; ++tip) {
        AddressBases run;
        AddressBases single;
        run.AddRun(start, bytes, 20);
        for (std::uint32_t r = 0; r < 20; ++r) single.Add(start + r * bytes, bytes);
        for (std::uint32_t k = 0; k <= tip; ++k) {
          run.Add(0x1000 + 0x10 * k, 10);  // 1000, 1010, ...: decimal only
          single.Add(0x1000 + 0x10 * k, 10);
        }
        for (std::uint32_t k = 0; k <= tip; ++k) {
          run.Add(0x7000 + 0x10 * k, 8);  // octal only
          single.Add(0x7000 + 0x10 * k, 8);
        }
        ASSERT_EQ(run.SeemDecimal(), single.SeemDecimal()) << start << " " << bytes << " " << tip;
        ASSERT_EQ(run.SeemOctal(), single.SeemOctal()) << start << " " << bytes << " " << tip;
      }
    }
  }
}

}  // namespace
}  // namespace tarvex
