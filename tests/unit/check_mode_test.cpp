#include "app/check_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex {
namespace {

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
  };
  for (const auto& c : cases) {
    DataRanges ranges;
    for (const Add& add : c.adds) {
      std::uint32_t at = 0;
      EXPECT_EQ(ranges.Add(add.first, add.last, at), add.overlaps) << c.ranges << " adding " << add.first;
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
  for (std::uint32_t a = 0; a < 0x10000; a += 16) contiguous.Add(a, a + 15, at);
  EXPECT_EQ(contiguous.Count(), 1u);

  DataRanges apart;
  for (std::uint32_t a = 0; a < 5; ++a) apart.Add(a * 16, a * 16, at);
  EXPECT_EQ(apart.Describe(3), "$0000-$0000, $0010-$0010, $0020-$0020, and 2 more");
}

}  // namespace
}  // namespace tarvex
