#include "dump/line_shape.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dump/reading_rules.h"
#include "srec/record_text.h"

namespace tarvex::detail {

bool LearnLineShape(const char* p, std::size_t taken, LineShape& shape, bool words) {
  shape.length = 0;
  if (taken > LineShape::kMaxLength) return false;
  shape.test.digits = shape.high = shape.low = 0;
  for (std::size_t k = 0; k < taken; ++k) {
    if (HexDigitValue(static_cast<std::uint8_t>(p[k])) < 16) shape.test.digits |= std::uint64_t{1} << k;
  }
  const auto isDigit = [&](std::size_t k) { return k < taken && (shape.test.digits >> k & 1); };
  shape.first = 0;
  while (shape.first < taken && !isDigit(shape.first)) ++shape.first;
  if (shape.first == taken) return false;  // no address: no record either
  std::size_t end = shape.first;
  while (isDigit(end)) ++end;
  shape.addressDigits = end - shape.first;
  // The address's bytes, from its last digit, which is a low half.
  for (std::size_t k = shape.first; k < end; ++k) {
    ((end - 1 - k) % 2 == 0 ? shape.low : shape.high) |= std::uint64_t{1} << k;
  }
  // Each run of data digits is cut into pairs from its start; a digit left
  // over is a byte alone, written with a '0' before it.
  std::array<std::uint8_t, 2 * LineShape::kMaxLength> from{};
  std::size_t n = 0;
  for (std::size_t k = end; k < taken;) {
    if (!isDigit(k)) {
      ++k;
      continue;
    }
    if (isDigit(k + 1)) {
      from[n++] = static_cast<std::uint8_t>(k);
      shape.high |= std::uint64_t{1} << k;
      k += 1;
    } else {
      from[n++] = LineShape::kZero;
    }
    from[n++] = static_cast<std::uint8_t>(k);
    shape.low |= std::uint64_t{1} << k;
    k += 1;
  }
  if (words) {
    // Each run of 4 to 16 data digits, an even number, is a little-endian
    // word: its pairs are taken last first. A clean line's runs are its
    // tokens, and their pairs lie in from one after another.
    std::size_t pair = 0;  // of the run's first, in from
    for (std::size_t k = end; k < taken;) {
      if (!isDigit(k)) {
        ++k;
        continue;
      }
      const std::size_t start = k;
      while (isDigit(k)) ++k;
      const std::size_t digits = k - start;
      const std::size_t pairs = TokenBytes(digits);
      if (IsWordLength(digits)) {
        for (std::size_t a = pair, b = pair + pairs - 1; a < b; ++a, --b) {
          std::swap(from[2 * a], from[2 * b]);
          std::swap(from[2 * a + 1], from[2 * b + 1]);
        }
      }
      pair += pairs;
    }
  }
  // The text of the widest address and the data must fit one vector.
  if (kAddressDigits + n > LineShape::kMaxLength) return false;
  shape.bytes = n / 2;
  for (std::size_t width = 2; width <= 4; ++width) {
    auto& order = shape.order[width - 2];
    order.fill(LineShape::kZero);
    // The record's address text: the address's last digits, '0's before
    // them if it has fewer; the width is chosen so that the digits left out
    // are '0's. Its data text follows.
    const std::size_t addressText = DataText(width) - kAddressText;
    for (std::size_t j = 0; j < addressText; ++j) {
      if (shape.addressDigits + j >= addressText) {
        order[j] = static_cast<std::uint8_t>(shape.first + shape.addressDigits + j - addressText);
      }
    }
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), order.begin() + static_cast<std::ptrdiff_t>(addressText));
    // The same for 16-byte blocks.
    const std::size_t textLength = addressText + n;
    shape.textBlocks[width - 2] = (textLength + LineShape::kBlock - 1) / LineShape::kBlock;
    for (auto& text : shape.shuffle[width - 2]) {
      for (auto& block : text) block.fill(0x80);
    }
    for (auto& block : shape.zeros[width - 2]) block.fill(0);
    for (std::size_t o = 0; o < textLength; ++o) {
      const std::size_t t = o / LineShape::kBlock;
      const std::size_t at = o % LineShape::kBlock;
      if (order[o] == LineShape::kZero) {
        shape.zeros[width - 2][t][at] = '0';
      } else {
        shape.shuffle[width - 2][t][order[o] / LineShape::kBlock][at] =
            static_cast<std::uint8_t>(order[o] % LineShape::kBlock);
      }
    }
    PutRecordHead(shape.head[width - 2].data(), DataRecordType(width), RecordCount(width, shape.bytes));
  }
  shape.lineBlocks = (taken + LineShape::kBlock - 1) / LineShape::kBlock;
  for (std::size_t k = 0; k < LineShape::kMaxLength; ++k) {
    shape.weights[k / LineShape::kBlock][k % LineShape::kBlock] =
        static_cast<std::uint8_t>(shape.high >> k & 1 ? 16 : shape.low >> k & 1);
  }
  shape.line.fill(0);
  std::memcpy(shape.line.data(), p, taken);
  shape.test.inLine = taken == LineShape::kMaxLength ? ~std::uint64_t{0} : (std::uint64_t{1} << taken) - 1;
  shape.test.fixed = shape.test.inLine & ~shape.test.digits;
  shape.length = taken;
  return true;
}

bool LearnColumnShape(const char* p, std::size_t end, const ColumnLayout& column, std::size_t line, bool words,
                      ColumnShape& shape) {
  shape.line = 0;
  if (!LearnLineShape(p, end + 1, shape.before, words)) return false;
  if (column.chars == 0 || end + column.chars != line || shape.before.bytes != column.bytes ||
      column.bytes > ColumnLayout::kMaxBytes) {
    return true;
  }
  shape.column = column;
  // The data digits' places, as the record text takes them after the
  // narrowest address: a high half, then a low half, for each byte.
  const std::uint8_t* from = shape.before.order[0].data() + DataText(2) - kAddressText;
  shape.highAt.fill(LineShape::kZero);
  shape.lowAt.fill(LineShape::kZero);
  for (auto& block : shape.highShuffle) block.fill(0x80);
  for (auto& block : shape.lowShuffle) block.fill(0x80);
  for (std::size_t k = 0; k < column.bytes; ++k) {
    const std::uint8_t high = from[2 * k];
    const std::uint8_t low = from[2 * k + 1];
    shape.highAt[column.shownAt + k] = high;
    shape.lowAt[column.shownAt + k] = low;
    if (high != LineShape::kZero) {
      shape.highShuffle[high / LineShape::kBlock][k] = static_cast<std::uint8_t>(high % LineShape::kBlock);
    }
    shape.lowShuffle[low / LineShape::kBlock][k] = static_cast<std::uint8_t>(low % LineShape::kBlock);
  }
  shape.line = line;
  return true;
}

}  // namespace tarvex::detail
