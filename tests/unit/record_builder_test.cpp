/*
 * Checks RecordBuilder against hand-written records and against Format, a separate formatter that
 * works from type, address and data alone. Build drives the builder in the order it needs: the
 * address first, since setting one empties the record, then the bytes. The random-edit test
 * mirrors the builder's fields in local variables and formats them anew after each step. The last
 * test goes the other way and reads back hex pairs that detail::PutHexPair wrote.
 */
#include "srec/record_builder.h"
#include "srec/record_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tarvex {
namespace {

std::string Build(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  RecordBuilder record;
  record.SetAddress(address);
  for (auto b : bytes) record.AppendByte(b);
  return std::string(record.Text());
}

// Formats a record from scratch, the slow and obvious way.
std::string Format(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  // Types 0 and 1 both have two address bytes, type 2 has three and type 3 four, so only type 0
  // falls outside type + 1.
  const int width = type == 0 ? 2 : type + 1;
  // Counts address, data and checksum but not itself. The cast below keeps the low eight bits: 255
  // data bytes after a two-byte address make 258, written as 02.
  const int count = width + static_cast<int>(data.size()) + 1;
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count)};
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  // The low byte of the inverted sum, count and address included: 05+12+34+01+02 is 4E, which
  // gives B1.
  bytes.push_back(static_cast<std::uint8_t>(~sum));
  std::string text = "S" + std::to_string(type);
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

TEST(RecordBuilder, BuildsRecordsOfTheTypeTheAddressNeeds) {
  // The pairs around 0xFF00 and 0xFFFF00 pin where the type changes: 0xFF01 already takes three
  // address bytes, though it would fit in two.
  const struct {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {0x1234, {1, 2}, "S10512340102B1"},
      {0, {}, "S1030000FC"},
      {0x20, {}, "S1030020DC"},
      {0x100, {1, 2, 3}, "S1060100010203F2"},
      {0xFF00, {}, "S103FF00FD"},
      {0xFF01, {}, "S20400FF01FB"},
      {0xFF80, {}, "S20400FF807C"},
      {0xFFFF00, {}, "S204FFFF00FD"},
      {0xFFFF01, {}, "S30500FFFF01FB"},
      {0xFFFFFF00, {}, "S305FFFFFF00FD"},
      {0xFFFFFFFF, {0xAA}, "S306FFFFFFFFAA53"},
  };
  for (const auto& c : cases) EXPECT_EQ(Build(c.address, c.bytes), c.text) << c.address;
}

TEST(RecordBuilder, StartsAsAnEmptyS0Record) {
  RecordBuilder record;
  ASSERT_TRUE(record.IsValid());
  EXPECT_EQ(record.Text(), "S0030000FC");
}

TEST(RecordBuilder, KeepsLongRecordsWhole) {
  std::vector<std::uint8_t> bytes(127, 0x01);
  const std::string text = Build(0, bytes);
  EXPECT_EQ(text.size(), 264u);
  EXPECT_EQ(text, Format(1, 0, bytes));

  // With four address bytes and the checksum, 250 data bytes bring the count to 255, the most its
  // two digits can show.
  bytes.assign(250, 0xA5);
  EXPECT_EQ(Build(0x12345678, bytes), Format(3, 0x12345678, bytes));
  EXPECT_EQ(Build(0x12345678, bytes).size(), 4 + 8 + 500 + 2u);
}

TEST(RecordBuilder, HoldsAtMost255Bytes) {
  RecordBuilder record;
  record.SetAddress(0);
  for (int i = 0; i < 300; ++i) record.AppendByte(static_cast<std::uint8_t>(i));
  EXPECT_EQ(record.Length(), 255);
  // Position 255 must not lengthen a full record, and positions or lengths outside 0 to 255 must
  // change nothing.
  record.SetByte(255, 0x77);
  record.SetByte(-1, 0x77);
  record.SetByte(256, 0x77);
  record.SetLength(256);
  record.SetLength(-1);
  EXPECT_EQ(record.Length(), 255);
  EXPECT_EQ(record.Text().size(), 4 + 4 + 510 + 2u);
  char copy[kRecordTextBuffer];
  ASSERT_EQ(record.CopyText(copy), copy);
  EXPECT_EQ(std::string(copy), record.Text());
}

TEST(RecordBuilder, NewAddressStartsAnEmptyRecord) {
  RecordBuilder record;
  record.SetAddress(0xFFFF01);
  for (int i = 0; i < 10; ++i) record.AppendByte(0xEE);
  record.SetAddress(0x20);
  EXPECT_EQ(record.Text(), "S1030020DC");
  // Two address bytes and the checksum; the ten data bytes and the wider address of the earlier
  // record are gone.
  EXPECT_EQ(record.Count(), 3);
  EXPECT_EQ(record.Length(), 0);
}

// Random edits must leave the text as a fresh formatting of the fields.
TEST(RecordBuilder, TextAgreesWithFieldsAfterAnyEdit) {
  std::mt19937 random(12345);
  RecordBuilder record;
  // 256 places, one more than the longest record, because SetByte takes position 255 too.
  // SetAddress resets only the length, so old bytes show again when SetLength or SetByte extends
  // the record.
  std::vector<std::uint8_t> data(256, 0);  // what the buffer holds, stale bytes included
  std::uint32_t address = 0;
  int type = 0;
  int length = 0;
  const std::uint32_t addresses[] = {0, 0x20, 0xFF00, 0xFF01, 0xFFFF00, 0xFFFF01, 0xFFFFFFFF};
  for (int step = 0; step < 20000; ++step) {
    const auto op = random() % 10;
    if (op == 0) {
      address = addresses[random() % 7];
      record.SetAddress(address);
      type = address <= 0xFF00 ? 1 : address <= 0xFFFF00 ? 2 : 3;
      length = 0;
    } else if (op == 1) {
      // Runs from -20 to 279, so some lengths are out of range on either side and must be ignored.
      const int n = static_cast<int>(random() % 300) - 20;
      record.SetLength(n);
      if (n >= 0 && n <= 255) length = n;
    } else if (op <= 4) {
      const int pos = static_cast<int>(random() % 270) - 5;
      const auto value = static_cast<std::uint8_t>(random());
      record.SetByte(pos, value);
      if (pos >= 0 && pos <= 255) {
        // Writing past the end extends the record over the gap: at length 3, position 10 makes it
        // 11, and places 3 to 9 show what they held before.
        if (pos >= length && pos < 255) length = pos + 1;
        data[static_cast<std::size_t>(pos)] = value;
      }
    } else if (op <= 7) {
      const auto value = static_cast<std::uint8_t>(random());
      record.AppendByte(value);
      if (length < 255) data[static_cast<std::size_t>(length++)] = value;
    } else {
      // Several at once must be the same as one by one.
      std::vector<std::uint8_t> bytes(random() % 140);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      record.AppendBytes(bytes.data(), bytes.size());
      for (auto b : bytes) {
        // Bytes beyond the 255th are dropped while those before them stay, so a block may be taken
        // in part.
        if (length < 255) data[static_cast<std::size_t>(length++)] = b;
      }
    }
    const std::vector<std::uint8_t> held(data.begin(), data.begin() + length);
    ASSERT_EQ(record.Text(), Format(type, address, held)) << "step " << step;
  }
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

TEST(ReadWrittenPairs, ReadsBackEveryByteAsRecordsWriteIt) {
  // Every byte value, at every place of the blocks the fast reading takes,
  // for every length up to past two of them.
  std::vector<std::uint8_t> values(256 + 40);
  // 7 is odd, so 256 steps in a row give every byte value once; i / 256 shifts the tail so that it
  // doesn't repeat the start.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  for (std::size_t start = 0; start < 256; start += 3) {
    for (std::size_t n = 0; n <= 40; ++n) {
      std::string text(2 * n, ' ');
      for (std::size_t i = 0; i < n; ++i) detail::PutHexPair(&text[2 * i], values[start + i]);
      // The extra byte is a sentinel that shows a write past n, even when n is 0.
      std::vector<std::uint8_t> read(n + 1, 0xEE);
      ReadWrittenPairs(text.data(), n, read.data());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(read[i], values[start + i]) << start << " " << n << " " << i;
      EXPECT_EQ(read[n], 0xEE) << "nothing past the last byte";
    }
  }
}

}  // namespace
}  // namespace tarvex
