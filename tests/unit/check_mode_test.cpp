/*
 * Checks the bookkeeping on a dump's addresses and bytes: which ranges were written and their
 * CRC-32s, which number base the addresses seem to be in, and where lines seem lost. Expected
 * results come from tables worked out by hand or from slower, independent readings. ByteAt fixes
 * one byte for each address, so AddBytes can feed a range and CrcLine can work out its sum
 * separately without sharing data. The random tests use fixed seeds, so that a failure can be
 * repeated.
 */
#include "app/check_mode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dump/line_reference.h"
#include "tests/unit/test_support.h"

namespace tarvex {
namespace {

// The byte a test's memory holds at an address.
std::uint8_t ByteAt(std::uint32_t address) { return static_cast<std::uint8_t>(address * 7 + (address >> 8) + 3); }

// Adds first..last to ranges with the bytes ByteAt gives.
bool AddBytes(DataRanges& ranges, std::uint32_t first, std::uint32_t last, std::uint32_t& at) {
  std::vector<std::uint8_t> bytes;
  // The counter has 64 bits because last may be 0xFFFFFFFF: a 32-bit one would wrap to 0 after it
  // and the loop would not end.
  for (std::uint64_t a = first; a <= last; ++a) bytes.push_back(ByteAt(static_cast<std::uint32_t>(a)));
  return ranges.Add(first, last, DataBytes{bytes.data()}, at);
}

TEST(DataRanges, FindsTheFirstOverlappingAddressAndMergesWhatTouches) {
  // One call of AddBytes with both ends included, and what it must report. The address expected is
  // the lowest one written before: adding 0x00-0x4F over 0x10-0x1F and 0x30-0x3F gives 0x10.
  struct Add {
    std::uint32_t first;
    std::uint32_t last;
    bool overlaps;
    std::uint32_t at;
  };
  // The adds of a case go in order into one fresh DataRanges, and the text is what remains after
  // the last. Order matters to the overlap address but not to the merged ranges, hence the cases
  // that come in both orders.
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
      // Without an overlap the expected address is only a filler 0, so it is not compared.
      if (add.overlaps) {
        EXPECT_EQ(at, add.at) << c.ranges;
      }
    }
    // No case leaves more than two ranges, so the limit of 8 never cuts the list short.
    EXPECT_EQ(ranges.Describe(8), c.ranges);
  }
}

TEST(DataRanges, KeepsOneEntryForAContiguousDumpAndNamesAtMostTheLimit) {
  DataRanges contiguous;
  std::uint32_t at = 0;
  // 4096 adds of 16 bytes, each starting right after the last one's end, must collapse into a
  // single range.
  for (std::uint32_t a = 0; a < 0x10000; a += 16) AddBytes(contiguous, a, a + 15, at);
  EXPECT_EQ(contiguous.Describe(8), "$0000-$ffff");

  DataRanges apart;
  // One byte every 16 addresses, so nothing touches and five ranges remain. With a limit of 3 the
  // first three are named and the other two only counted.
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
    // A letter lies at least 49 past '0' and so fails in bases 8 and 10. Base 16 must not be asked
    // for, as its letters would give -1 too. The digits of 0x120 read as 120 in base 10 and as 80
    // in base 8.
    if (*c < '0' || static_cast<unsigned>(*c - '0') >= base) return -1;
    value = value * base + (*c - '0');
  }
  return value;
}

TEST(AddressBases, CountsEachBaseAsTheDigitsReadInItSay) {
  // Two records: the second carries on in a base when its address, read
  // in that base, is the first's plus its bytes.
  std::mt19937 random(2026);
  // Packs random digits below base into hex nibbles, so that the address printed in hex shows
  // exactly those digits: 1 and 6 give 0x16, whatever the base.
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
    // Two random addresses would hardly ever carry on, so half the draws try to build a second one
    // that does. Base 16 is left out, since ReadInBase cannot read its letters.
    if (random() % 2 && base != 16 && ReadInBase(first, base) >= 0) {
      long long next = ReadInBase(first, base) + bytes;
      std::uint32_t written = 0;
      // Turns the sum back into digits, one nibble each, lowest first. In base 10, 0x16 with 16
      // bytes gives 16 + 16 = 32, written as 0x32. Stopping at shift 32 drops a ninth digit:
      // 99999999 + 1 becomes 0, which then does not count as carrying on, because the expected
      // result is worked out from second itself.
      for (unsigned shift = 0; next != 0 && shift < 32; next /= base, shift += 4) {
        written |= static_cast<std::uint32_t>(next % base) << shift;
      }
      second = written;
    }
    AddressBases seen;
    seen.Add(first, bytes);
    seen.Add(second, 1);
    // Hexadecimal wins a tie: 0x10 with one byte, then 0x11, carries on in all three bases, so
    // neither decimal nor octal may seem likely. This sum wraps at 32 bits, while the readings in
    // the other bases are long long and do not.
    const bool hexadecimal = second == static_cast<std::uint32_t>(first + bytes);
    const auto carries = [&](unsigned b) {
      return ReadInBase(first, b) >= 0 && ReadInBase(second, b) == ReadInBase(first, b) + bytes;
    };
    ASSERT_EQ(seen.SeemDecimal(), carries(10) && !hexadecimal) << std::hex << first << " " << bytes << " " << second;
    ASSERT_EQ(seen.SeemOctal(), carries(8) && !hexadecimal) << std::hex << first << " " << bytes << " " << second;
  }
}

TEST(AddressBases, RunsCountRecordByRecordAndOnlyMoreThanHexadecimalSeems) {
  // Records that lie back to back, each of the same number of bytes. A count of 1 goes through Add
  // and a higher one through AddRun, so the table covers both ways in.
  struct Record {
    std::uint32_t address;
    std::uint32_t bytes;
    std::uint32_t records;  // side by side
  };
  // What counts is the step from one record to the next. For 0x0, 0x16, 0x32 with 16 bytes each, 0
  // + 16 = 16 and 16 + 16 = 32 hold in decimal alone. In the case where a run outweighs, 9 to 10
  // and 19 to 20 are two decimal steps, against three hexadecimal ones inside the run of four
  // records.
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
      // Digits A and B are no decimal digits.
      {"A9 then B0", {{0xA9, 1, 1}, {0xB0, 1, 1}}, false, false},
      {"1A9 then 1B0", {{0x1A9, 1, 1}, {0x1B0, 1, 1}}, false, false},
      {"B9 then C0, CF then D6", {{0xB9, 1, 1}, {0xC0, 1, 1}, {0xCF, 1, 1}, {0xD6, 1, 1}}, false, false},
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
        // The same 20 records as the run, given singly. Everything after this goes to both objects
        // alike, so a difference in the end can only come from how AddRun counted its steps or
        // from where it left off.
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

namespace tarvex {
namespace {


// Builds the line DescribeCrcs must give for a range whose bytes were written once each, summing
// them with Crc32Reference and not with the code under test. Both ends count: 0xF0 to 0x13F is
// 0x50 bytes, so that line ends in "crc32 000000f0 50)".
std::string CrcLine(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t a = first; a <= last; ++a) bytes.push_back(ByteAt(static_cast<std::uint32_t>(a)));
  // Even with eight digits in every number the line takes 74 characters and a NUL, so snprintf
  // cuts nothing off.
  char line[96];
  std::snprintf(line, sizeof line, "CRC-32 of $%04x-$%04x: %08x (U-Boot: crc32 %08x %x)\n", first, last,
                Crc32Reference(bytes), first, static_cast<unsigned>(bytes.size()));
  return line;
}

// A CRC-32 depends on the order of the bytes, so summing pieces as they arrive would be wrong for
// most orders. When 0x120-0x12F comes after both its neighbours, two finished sums and the new
// piece must be joined in address order.
TEST(DataRanges, EachRangeKeepsTheCrc32OfItsBytesInAddressOrderWhateverOrderTheyCome) {
  // Pieces of two ranges, in every order a dump may give them: carried
  // on, put before, bridging two ranges, far apart.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces = {
      {0x100, 0x10F}, {0x110, 0x11F}, {0x0F0, 0x0FF}, {0x130, 0x13F}, {0x120, 0x12F}, {0x400000, 0x400FFF}};
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 random(31);
  for (int round = 0; round < 200; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    DataRanges ranges;
    std::uint32_t at = 0;
    for (const std::size_t i : order) EXPECT_FALSE(AddBytes(ranges, pieces[i].first, pieces[i].second, at));
    // Five of the pieces touch and make up 0xF0-0x13F; the sixth stays a range of its own. The
    // result must be the same in all 200 rounds.
    EXPECT_EQ(ranges.DescribeCrcs(8), CrcLine(0xF0, 0x13F) + CrcLine(0x400000, 0x400FFF));
  }
}

TEST(DataRanges, ARangeWithAByteWrittenTwiceHasNoCrc32) {
  DataRanges ranges;
  std::uint32_t at = 0;
  AddBytes(ranges, 0x100, 0x10F, at);
  AddBytes(ranges, 0x200, 0x20F, at);
  // The byte has the same value as before, since ByteAt depends on the address alone. Being
  // written twice is enough to cost the range its CRC-32.
  AddBytes(ranges, 0x108, 0x108, at);  // within the range before the last
  AddBytes(ranges, 0x210, 0x21F, at);
  EXPECT_EQ(ranges.DescribeCrcs(8), "CRC-32 of $0100-$010f: none, records overlap in it\n" + CrcLine(0x200, 0x21F));
  // This fills the hole exactly and writes no byte twice, yet the merged range has no CRC-32,
  // because the part below it had none.
  AddBytes(ranges, 0x110, 0x1FF, at);  // merges the two: the overlap spreads
  EXPECT_EQ(ranges.DescribeCrcs(8), "CRC-32 of $0100-$021f: none, records overlap in it\n");
}

TEST(DataRanges, FirstGapIsTheFirstRunNotWritten) {
  DataRanges ranges;
  std::uint32_t at = 0;
  AddBytes(ranges, 0x100, 0x10F, at);
  AddBytes(ranges, 0x120, 0x12F, at);
  // Only the first gap inside the asked range is expected, cut to its ends. For 0x108-0x200 that
  // is 0x110-0x11F, although 0x130-0x200 is not written either. The last case runs to the highest
  // address, where adding one to the end would wrap.
  const struct {
    std::uint32_t first, last;
    bool any;
    std::uint32_t gapFirst, gapLast;
  } cases[] = {
      {0x100, 0x10F, false, 0, 0}, {0x0F0, 0x10F, true, 0x0F0, 0x0FF}, {0x100, 0x12F, true, 0x110, 0x11F},
      {0x108, 0x200, true, 0x110, 0x11F}, {0x120, 0x200, true, 0x130, 0x200}, {0x500, 0x500, true, 0x500, 0x500},
      {0x12F, 0xFFFFFFFF, true, 0x130, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    const auto gap = ranges.FirstGap(c.first, c.last);
    ASSERT_EQ(gap.has_value(), c.any) << std::hex << c.first << "-" << c.last;
    if (gap) {
      EXPECT_EQ(gap->first, c.gapFirst) << std::hex << c.first << "-" << c.last;
      EXPECT_EQ(gap->last, c.gapLast) << std::hex << c.first << "-" << c.last;
    }
  }
}

TEST(RangeImage, KeepsWhatTheRecordsLeaveTheLaterOverTheEarlier) {
  // The ranges overlap, repeat and are not sorted, and Crc takes a range's position in this list.
  // A byte written at 0x104 must therefore show up in the first three.
  const std::vector<AddressRange> ranges = {{0x100, 0x107}, {0x104, 0x10B}, {0x100, 0x107}, {0xFFFFFFFE, 0xFFFFFFFF},
                                            {0x0, 0x1}};
  RangeImage image(ranges);
  const std::uint8_t first[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t later[] = {9, 9};
  const std::uint8_t wrapping[] = {0xA, 0xB, 0xC, 0xD};
  image.Write(0x100, first, sizeof first);
  image.Write(0x102, later, sizeof later);
  // Four bytes from 0xFFFFFFFE run past the top: the first two land in the fourth range and the
  // others go on at address 0, in the fifth.
  image.Write(0xFFFFFFFE, wrapping, sizeof wrapping);
  EXPECT_EQ(image.Crc(0), Crc32Reference({1, 2, 9, 9, 5, 6, 7, 8}));
  // Only 0x104-0x107 of this range was written, and a range with any byte missing has no CRC-32.
  EXPECT_EQ(image.Crc(1), std::nullopt);  // $0108-$010b not written
  EXPECT_EQ(image.Crc(2), image.Crc(0));
  EXPECT_EQ(image.Crc(3), Crc32Reference({0xA, 0xB}));
  EXPECT_EQ(image.Crc(4), Crc32Reference({0xC, 0xD}));
}

TEST(Crc32, CombinesPiecesLongerThanALongHoldsOnWindows) {
  // zlib's own combining, with a 64-bit length, is the judge.
  static_assert(sizeof(z_off_t) >= 8, "the judge needs 64-bit lengths");
  const std::vector<std::uint8_t> a = {1, 2, 3};
  const std::uint32_t crc = Crc32(0, a.data(), a.size());
  EXPECT_EQ(crc, Crc32Reference(a));
  // Combining needs only the second piece's CRC-32 and length, never its bytes, so lengths up to 4
  // GiB less one cost no memory and any value can stand as the second sum. The last two no longer
  // fit a signed 32-bit long.
  for (const std::uint64_t length : {std::uint64_t{5}, std::uint64_t{1} << 30, (std::uint64_t{1} << 31) + 5,
                                     (std::uint64_t{1} << 32) - 1}) {
    EXPECT_EQ(Crc32Combine(crc, 0x12345678, length),
              crc32_combine(crc, 0x12345678, static_cast<z_off_t>(length)))
        << length;
  }
}

TEST(AddressBases, LinesSeemLostWhereALineOfAsManyBytesFollowsWholeLinesOn) {
  // A gap is expected only if the line has as many bytes as the one before and lies 1 to 256 whole
  // lines past its end. From 0x0 with 16 bytes, 0x1010 leaves out 0x1000 bytes, which is 256
  // lines, and 0x1020 leaves out 257. An address that carries on in decimal or octal is no gap
  // once that base leads; on a tie hexadecimal holds, so 0x28, 0x29, 0x30 has lost 0x2a-0x2f.
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> before;  // address, bytes
    std::uint32_t address, bytes;
    bool lost;
    std::uint32_t first, last;
  } cases[] = {
      {"one line lost", {{0x40200000, 16}}, 0x40200020, 16, true, 0x40200010, 0x4020001f},
      {"carries on", {{0x40200000, 16}}, 0x40200010, 16, false, 0, 0},
      {"256 lines lost", {{0x0, 16}}, 0x1010, 16, true, 0x10, 0x100f},
      {"257 are two areas", {{0x0, 16}}, 0x1020, 16, false, 0, 0},
      {"not whole lines", {{0x0, 16}}, 0x28, 16, false, 0, 0},
      {"of other lengths", {{0x0, 16}}, 0x20, 8, false, 0, 0},
      {"back", {{0x100, 16}}, 0x0, 16, false, 0, 0},
      {"up to the top", {{0xFFFFFFE0, 16}}, 0xFFFFFFF0 + 0, 16, false, 0, 0},
      {"past the top", {{0xFFFFFFF0, 16}}, 0x10, 16, false, 0, 0},
      {"octal, once octal leads", {{0x0, 16}, {0x20, 16}}, 0x40, 16, false, 0, 0},
      {"octal, before it leads", {{0x0, 16}}, 0x20, 16, true, 0x10, 0x1f},
      {"hexadecimal that looks octal", {{0x40200000, 16}, {0x40200010, 16}}, 0x40200030, 16, true, 0x40200020,
       0x4020002f},
      {"decimal, once decimal leads", {{0x19, 1}, {0x20, 1}, {0x28, 1}, {0x29, 1}}, 0x30, 1, false, 0, 0},
      {"decimal, before it leads", {{0x28, 1}, {0x29, 1}}, 0x30, 1, true, 0x2a, 0x2f},
  };
  for (const auto& c : cases) {
    AddressBases bases;
    for (const auto& [address, bytes] : c.before) bases.Add(address, bytes);
    // The line asked about has not been added: the judgement rests on the lines before it alone.
    const auto gap = bases.Gap(c.address, c.bytes);
    ASSERT_EQ(gap.has_value(), c.lost) << c.what;
    if (gap) {
      EXPECT_EQ(gap->first, c.first) << c.what;
      EXPECT_EQ(gap->last, c.last) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// The parameter is a kernel's name out of KernelNames(), and the suite runs once for each, so
// every one is held to the same reference.
class Crc32KernelTest : public testing::TestWithParam<std::string> {};

TEST_P(Crc32KernelTest, SumsAsZlibDefinesItFromAnyStartAndCarriedOn) {
  const UsingKernel kernel(GetParam());
  std::mt19937 random(32);
  // 4173 bytes, an odd number, so the sum over all of them cannot come out in whole blocks and
  // must deal with a tail.
  std::vector<std::uint8_t> bytes(4096 + 77);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  // Every length around the blocks the folding takes, at odd places.
  for (std::size_t n = 0; n <= 300; ++n) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{13}}) {
      const std::vector<std::uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      // For n = 0 the piece is empty and its data() may be null; the sum must still equal the
      // reference for no bytes.
      ASSERT_EQ(Crc32(0, piece.data(), n), Crc32Reference(piece)) << n << " at " << at;
    }
  }
  EXPECT_EQ(Crc32(0, bytes.data(), bytes.size()), Crc32Reference(bytes));
  // Carried on from a CRC-32 of the bytes before.
  const std::uint32_t first = Crc32(0, bytes.data(), 1000);
  // The first argument is the finished CRC-32 of what came before, or 0 where there is nothing.
  // The split at 1000 is no multiple of 16, so both parts end in an odd remainder of a block.
  EXPECT_EQ(Crc32(first, bytes.data() + 1000, bytes.size() - 1000), Crc32Reference(bytes));
}

INSTANTIATE_TEST_SUITE_P(Kernels, Crc32KernelTest, testing::ValuesIn(KernelNames()), KernelName);

}  // namespace
}  // namespace tarvex
