/*
 * Holds the text RecordBuilder gives against literal records and against Format, a second way to
 * the same text that shares no code with the builder. SetAddress comes first and picks the record
 * type, AppendBytes then adds data, and Text may be read between appends. The last test writes
 * bytes as hex pairs with PutHexPair and expects ReadWrittenPairs to return the same bytes.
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
  for (auto b : bytes) record.AppendBytes(&b, 1);
  return std::string(record.Text());
}

// Formats a record from scratch, the slow and obvious way.
std::string Format(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  // Address bytes: two for types 0 and 1, three for type 2, four for type 3. The count takes in
  // these, the data and the checksum byte.
  const int width = type == 0 ? 2 : type + 1;
  const int count = width + static_cast<int>(data.size()) + 1;
  // The cast keeps the low eight bits: 255 data bytes in type 3 count 260, written as 04.
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count)};
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  // Ones' complement of the sum's low byte: for 0x1234 with 1 and 2, 05+12+34+01+02 is 4E, giving
  // B1.
  bytes.push_back(static_cast<std::uint8_t>(~sum));
  std::string text = "S" + std::to_string(type);
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

// The address alone decides the type, with room left for an offset of 255: 0xFF00 + 255 is 0xFFFF
// and fits S1, while 0xFF01 needs S2 even with no data.
TEST(RecordBuilder, BuildsRecordsOfTheTypeTheAddressNeeds) {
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

TEST(RecordBuilder, KeepsLongRecordsWhole) {
  std::vector<std::uint8_t> bytes(127, 0x01);
  const std::string text = Build(0, bytes);
  // Two characters of type, two of count, four of address, 254 of data and two of checksum.
  EXPECT_EQ(text.size(), 264u);
  EXPECT_EQ(text, Format(1, 0, bytes));

  bytes.assign(250, 0xA5);
  EXPECT_EQ(Build(0x12345678, bytes), Format(3, 0x12345678, bytes));
  EXPECT_EQ(Build(0x12345678, bytes).size(), 4 + 8 + 500 + 2u);
}

TEST(RecordBuilder, HoldsAtMost255Bytes) {
  std::vector<std::uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  RecordBuilder record;
  record.SetAddress(0xFFFFFF00);
  record.AppendBytes(bytes.data(), 200);
  // Crosses the limit midway: the first 55 of these bytes fit, the other 45 are dropped, and the
  // next append adds nothing.
  record.AppendBytes(bytes.data() + 200, 100);
  record.AppendBytes(bytes.data(), 1);
  EXPECT_EQ(record.Text(), Format(3, 0xFFFFFF00, {bytes.begin(), bytes.begin() + 255}));
}

TEST(RecordBuilder, NewAddressStartsAnEmptyRecord) {
  RecordBuilder record;
  record.SetAddress(0xFFFF01);
  const std::vector<std::uint8_t> bytes(10, 0xEE);
  record.AppendBytes(bytes.data(), bytes.size());
  // From a four-byte address to a two-byte one, so leftovers of the longer text would show.
  record.SetAddress(0x20);
  EXPECT_EQ(record.Text(), "S1030020DC");
  EXPECT_EQ(record.Type(), 1);
}

// Random runs of addresses and bytes must each give a fresh formatting.
TEST(RecordBuilder, TextAgreesWithAFreshFormatting) {
  std::mt19937 random(12345);
  RecordBuilder record;
  std::vector<std::uint8_t> data;
  std::uint32_t address = 0;
  int type = 1;
  const std::uint32_t addresses[] = {0, 0x20, 0xFF00, 0xFF01, 0xFFFF00, 0xFFFF01, 0xFFFFFFFF};
  record.SetAddress(address);
  for (int step = 0; step < 20000; ++step) {
    if (random() % 4 == 0) {
      address = addresses[random() % 7];
      record.SetAddress(address);
      type = address <= 0xFF00 ? 1 : address <= 0xFFFF00 ? 2 : 3;
      data.clear();
    } else {
      std::vector<std::uint8_t> bytes(random() % 140);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      record.AppendBytes(bytes.data(), bytes.size());
      for (auto b : bytes) {
        if (data.size() < 255) data.push_back(b);
      }
    }
    // Compared after each step, so taking the text must not disturb later appends.
    ASSERT_EQ(record.Text(), Format(type, address, data)) << "step " << step;
    ASSERT_EQ(record.Type(), type);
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
  // As 7 is odd, the first 256 entries hold each byte value once; the extra 40 let the last start
  // run its full length.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  for (std::size_t start = 0; start < 256; start += 3) {
    for (std::size_t n = 0; n <= 40; ++n) {
      std::string text(2 * n, ' ');
      for (std::size_t i = 0; i < n; ++i) detail::PutHexPair(&text[2 * i], values[start + i]);
      // The spare byte keeps 0xEE unless a read of n pairs writes too far.
      std::vector<std::uint8_t> read(n + 1, 0xEE);
      ReadWrittenPairs(text.data(), n, read.data());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(read[i], values[start + i]) << start << " " << n << " " << i;
      EXPECT_EQ(read[n], 0xEE) << "nothing past the last byte";
    }
  }
}

}  // namespace
}  // namespace tarvex
