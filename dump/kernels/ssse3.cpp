// The SSSE3 kernel: a clean line 16 characters at a time, and lines of a
// learnt shape in 16-byte blocks.
#include "dump/kernels/common.h"

#if TARVEX_SSSE3
#include <tmmintrin.h>

namespace tarvex::detail {
namespace {

constexpr std::size_t kBlock = 16;
// A block's data can reach 16 bytes past where it starts writing, and it
// starts no later than 16 characters before the window's end.
static_assert(kFastTextSize >= DataText(4) + 2 * ((kWindowSize + 2 - kBlock) / 2) + kBlock, "no room for a block");

// A block of 16 characters, classified.
struct Classes {
  unsigned hex = 0;  // bit k: character k is a hex digit
  unsigned sep = 0;  // bit k: character k is a blank, tab, ':' or '='
  __m128i value;     // each digit's value
  __m128i upper;     // the characters, letters in upper case
};

// An unsigned range check made signed: first <= x < first + count when
// x - first - 128 < count - 128.
TARVEX_TARGET_SSSE3 inline __m128i In(__m128i x, CharRange range) {
  return _mm_cmplt_epi8(_mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(range.first + 128))),
                        _mm_set1_epi8(static_cast<char>(range.count - 128)));
}

TARVEX_TARGET_SSSE3 inline Classes Classify(__m128i c) {
  const __m128i digit = In(c, kDecimalDigits);
  const __m128i letter = In(_mm_or_si128(c, _mm_set1_epi8(kCaseBit)), kLetterDigits);
  // Looked up by its low nibble, a separator finds itself, anything else
  // does not (bytes from 0x80 up find 0).
  const __m128i seps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSeparatorsByNibble.data()));
  Classes k;
  k.hex = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  k.sep = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(seps, c), c)));
  k.value = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(kLetterValue)));
  k.upper = _mm_andnot_si128(_mm_and_si128(letter, _mm_set1_epi8(kCaseBit)), c);
  return k;
}
TARVEX_TARGET_SSSE3 inline Classes Classify(const char* p) {
  return Classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

TARVEX_TARGET_SSSE3 void ClassifySsse3(const char* p, std::uint8_t* classes, char* text) {
  const Classes k = Classify(p);
  std::array<std::uint8_t, 16> values;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values.data()), k.value);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text), k.upper);
  for (std::size_t i = 0; i < 16; ++i) {
    classes[i] = (k.hex >> i & 1) ? values[i] : (k.sep >> i & 1) ? kSep : kOther;
  }
}

namespace {

// Takes read characters, which make bytes data bytes: their text (at
// data.out, 16 bytes written) and their share of the sum (into sums).
TARVEX_TARGET_SSSE3 inline void Take(const Classes& k, __m128i text, __m128i weights, std::size_t read,
                                     std::size_t bytes, std::size_t perByte, Data& data, __m128i& sums) {
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i taken = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(read)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data.out), text);
  sums = _mm_add_epi16(sums, _mm_maddubs_epi16(k.value, _mm_and_si128(weights, taken)));
  data.i += read;
  data.out += 2 * bytes;
  data.bytes += bytes;
  data.normalized += perByte * bytes;
}

// The sum of the eight 16-bit lanes of sums.
TARVEX_TARGET_SSSE3 inline std::uint32_t SumOf(__m128i sums) {
  sums = _mm_madd_epi16(sums, _mm_set1_epi16(1));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums));
}

// How many characters fit before the first that does not (bit k of
// misfits set: character k does not).
inline std::size_t Fitting(unsigned misfits) { return static_cast<std::size_t>(__builtin_ctz(misfits | 0x10000u)); }

// Takes the groups of kPeriod characters (kPeriod - 1 digits, then one
// separator) the block k starts with; misfits: where it differs from that
// shape. Each group is a byte and takes kPeriod characters of the
// normalized line.
template <std::size_t kPeriod>
TARVEX_TARGET_SSSE3 inline bool TakeGroups(const Classes& k, unsigned misfits, __m128i text, __m128i weights,
                                           Data& data, __m128i& sums) {
  constexpr std::size_t kWhole = kBlock / kPeriod * kPeriod;
  if ((misfits & ((1u << kWhole) - 1)) == 0) {
    Take(k, text, weights, kWhole, kWhole / kPeriod, kPeriod, data, sums);
    return true;
  }
  const std::size_t e = Fitting(misfits);
  // A group that something other than a digit or separator (the line end)
  // cuts off right before its separator is a group too.
  const bool last = e % kPeriod == kPeriod - 1 && !(k.hex >> e & 1);
  const std::size_t bytes = e / kPeriod + last;
  if (bytes == 0) return false;
  Take(k, text, weights, last ? e : kPeriod * bytes, bytes, kPeriod, data, sums);
  return true;
}

// A block laid out as groups of kPeriod characters, kPeriod - 1 digits
// and a separator ('H ', 'HH '), or, for kPeriod 0, as one run of digits
// ('HHHH'); made from the grouping rule (a run of digits is cut into pairs
// from its start, a digit alone is a byte with a '0' before it).
struct GroupLayout {
  unsigned hex = 0;  // bit k: character k is a digit
  unsigned sep = 0;  // bit k: character k is a separator
  // Where each character of the bytes' text comes from (-1: none) and the
  // '0's put in, and each character's weight in the byte sum.
  std::array<std::int8_t, kBlock> from{};
  std::array<char, kBlock> zeros{};
  std::array<std::uint8_t, kBlock> weights{};
};
constexpr GroupLayout MakeGroupLayout(std::size_t period) {
  GroupLayout layout;
  for (auto& f : layout.from) f = -1;
  std::size_t out = 0;
  for (std::size_t k = 0; k < kBlock; ++k) {
    const std::size_t at = period == 0 ? k % 2 : k % period;
    if (period != 0 && at == period - 1) {
      layout.sep |= 1u << k;
      continue;
    }
    layout.hex |= 1u << k;
    if (period == 2) {  // a digit alone: its low half
      layout.zeros[out++] = '0';
      layout.weights[k] = 1;
    } else {  // a pair: high half, then low half
      layout.weights[k] = at == 0 ? 16 : 1;
    }
    layout.from[out++] = static_cast<std::int8_t>(k);
  }
  return layout;
}
constexpr GroupLayout kSingles = MakeGroupLayout(2);  // 'H H H '
constexpr GroupLayout kPairs = MakeGroupLayout(3);    // 'HH HH HH '
constexpr GroupLayout kRun = MakeGroupLayout(0);      // 'HHHH'

template <typename Array>
TARVEX_TARGET_SSSE3 inline __m128i Load(const Array& a) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
}
// The text of the bytes that the block k makes, laid out so.
TARVEX_TARGET_SSSE3 inline __m128i TextOf(const Classes& k, const GroupLayout& layout) {
  return _mm_or_si128(_mm_shuffle_epi8(k.upper, Load(layout.from)), Load(layout.zeros));
}

// Reads as many whole groups of one shape as the block at data.i starts
// with, at a group's start: digits run together ('HHHH', pairs), 'HH '
// groups, or 'H ' groups. False if it took none.
//
// A block of whole groups advances by a constant, so that the next block's
// reading need not wait for this one's; only a block cut short, mostly the
// line's last, advances by what it found.
TARVEX_TARGET_SSSE3 inline bool TakeBlock(const char* p, Data& data, __m128i& sums) {
  const Classes k = Classify(p + data.i);
  if (!(k.hex & 1)) return false;
  // Where the block differs from a layout's digits and separators.
  const auto mismatch = [&](const GroupLayout& layout) { return (k.hex ^ layout.hex) | (k.sep ^ layout.sep); };
  if (k.sep & 2) return TakeGroups<2>(k, mismatch(kSingles), TextOf(k, kSingles), Load(kSingles.weights), data, sums);
  if (k.sep & 4) return TakeGroups<3>(k, mismatch(kPairs), TextOf(k, kPairs), Load(kPairs.weights), data, sums);
  // A run: the text as it stands; an odd last digit is left
  const __m128i weights = Load(kRun.weights);
  const unsigned misfits = mismatch(kRun);
  if (misfits == 0) {
    Take(k, k.upper, weights, 16, 8, 3, data, sums);
    return true;
  }
  const std::size_t bytes = Fitting(misfits) / 2;
  if (bytes == 0) return false;
  Take(k, k.upper, weights, 2 * bytes, bytes, 3, data, sums);
  return true;
}

// Where the first LF within n characters at p is, or n. Found apart from
// the reading of the line, so that the next line's start need not wait for
// this one to be read.
TARVEX_TARGET_SSSE3 inline std::size_t FindLineEnd(const char* p, std::size_t n) {
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8(kLineFeed))));
    if (lf != 0) return k + static_cast<std::size_t>(__builtin_ctz(lf));
  }
  while (k < n && p[k] != kLineFeed) ++k;
  return k;
}

}  // namespace

TARVEX_TARGET_SSSE3 std::size_t ReadCleanLineSsse3(const char* p, std::size_t available, bool checksumMode,
                                                   CleanRecord& made, char* text, std::size_t likely) {
  const std::size_t n = std::min(available, kWindowSize + 2);  // the window, CR and LF
  // Most dumps' lines are all as long: an LF where the last line had its
  // own is taken for this line's end, and the reading below must agree.
  std::size_t end = likely - 1;
  if (likely == 0 || likely > n || p[end] != kLineFeed) {
    end = FindLineEnd(p, n);
    if (end == n) return 0;
  }
  Data data;
  while (data.i < n && IsBlank(p[data.i])) ++data.i;
  std::size_t digits = 0;
  std::uint32_t address = 0;
  if (data.i + kBlock <= n) {
    digits = static_cast<std::size_t>(__builtin_ctz(~Classify(p + data.i).hex | 0x10000u));
    if (digits == 0 || digits > kAddressDigits) return 0;
    address = HexValue8(p + data.i, digits);
    data.i += digits;
  } else {
    for (std::uint8_t v; data.i < n && (v = ClassOf(p[data.i])) < 16; ++data.i, ++digits) address = address << 4 | v;
  }
  if (!EndAddress(p, n, digits, address, data)) return 0;

  const std::size_t width = DataRecordWidth(RecordTypeFor(address));
  data.out = text + DataText(width);
  // Each 16-bit lane sums at most 17 blocks of two digits: no overflow.
  __m128i sums = _mm_setzero_si128();
  Group group = Group::kTaken;
  while (group == Group::kTaken) {
    SkipSeparators(p, n, data);
    // Blocks start at a digit: the line's end is met without one.
    if (data.i + kBlock <= n && ClassOf(p[data.i]) < 16 && TakeBlock(p, data, sums)) continue;
    group = TakeGroup(p, n, data);
  }
  if (group == Group::kNotClean) return 0;
  data.sum += SumOf(sums);
  // What the reading took is the line found before it; if not, the LF
  // taken for its end was a later line's.
  const std::size_t taken = Finish(p, n, address, width, checksumMode, data, made, text);
  return taken == end + 1 ? end + 1 : taken;
}

namespace {

// What a column of the layout must show, for lines of the column shape
// (see the AVX-512 kernel's): two blocks of its characters, and the
// bytes' text, found from the line's digits, in a third.
struct ColumnTest {
  TARVEX_TARGET_SSSE3 explicit ColumnTest(const ColumnShape& learnt)
      : end(learnt.before.length - 1),
        shownAt(learnt.column.shownAt),
        fixed(learnt.column.fixed),
        bytes((1u << learnt.column.bytes) - 1),
        lastBlank(learnt.column.bare ? 1u << (learnt.column.bytes - 1) : 0),
        bare(learnt.column.bare),
        shape(learnt) {}

  // For the line at q, whose blocks' digits have these values. kData: also
  // false where a bare column may be data, hex digits and separators alone.
  template <bool kData>
  TARVEX_TARGET_SSSE3 bool Holds(const char* q, const __m128i* values) const {
    const auto load = [](const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); };
    const auto same = [](__m128i a, __m128i b) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    };
    const char* column = q + end;
    const unsigned kept = same(load(column), load(shape.column.text.data())) |
                          same(load(column + kBlock), load(shape.column.text.data() + kBlock)) << kBlock;
    if ((kept & fixed) != fixed) return false;
    __m128i high = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();
    for (std::size_t b = 0; b < LineShape::kBlocks; ++b) {
      high = _mm_or_si128(high, _mm_shuffle_epi8(values[b], load(shape.highShuffle[b].data())));
      low = _mm_or_si128(low, _mm_shuffle_epi8(values[b], load(shape.lowShuffle[b].data())));
    }
    // 15 << 4 stays within its byte.
    const __m128i b = _mm_or_si128(_mm_slli_epi16(high, 4), low);
    const __m128i itself = In(b, kShownAsThemselves);
    const __m128i shown =
        _mm_or_si128(_mm_and_si128(itself, b), _mm_andnot_si128(itself, _mm_set1_epi8(kShownForOthers)));
    if ((same(load(column + shownAt), shown) & bytes) != bytes || (same(b, _mm_set1_epi8(' ')) & lastBlank) != 0) {
      return false;
    }
    if constexpr (kData) {
      const Classes k = Classify(shown);
      if (bare && ((k.hex | k.sep) & bytes) == bytes) return false;
    }
    return true;
  }

  std::size_t end;  // where the column starts in the line
  std::size_t shownAt;
  unsigned fixed;      // the column's characters as learnt
  unsigned bytes;      // the bytes shown
  unsigned lastBlank;  // a bare column's last byte, which must show as other than a blank
  bool bare;
  const ColumnShape& shape;
};

// Lines of a learnt shape, 16 characters at a time; with kColumn, the
// part before a column, the column tested as well: see the AVX-512 kernel.
template <bool kOneRun, bool kColumn>
TARVEX_TARGET_SSSE3 inline std::size_t ReadLines(const LineShape& shape, const ColumnShape* columns, const char* p,
                                                 std::size_t available, RecordCursor& cursor) {
  ShapedRun run(cursor);
  constexpr std::size_t kBlocks = LineShape::kBlocks;
  const std::size_t length = shape.length;
  const LineShape::Test test = shape.test;
  const auto load = [](const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); };
  std::size_t stride = length;
  // Four whole blocks are read, whatever the line's length, and the
  // column's three.
  std::size_t read = LineShape::kMaxLength;
  if constexpr (kColumn) {
    stride = columns->line;
    read = std::max(read, length - 1 + ColumnLayout::kMaxChars + ColumnLayout::kMaxBytes);
  }
  const auto column = [&] {
    if constexpr (kColumn) {
      return ColumnTest(*columns);
    } else {
      return nullptr;
    }
  }();
  std::size_t taken = 0;
  while (available - taken >= read && run.HasRoom()) {
    const char* q = p + taken;
    __m128i upper[kBlocks];  // std::array would drop the vector type's attributes
    __m128i values[kBlocks];
    std::uint64_t digits = 0;
    std::uint64_t same = 0;
    __m128i sums = _mm_setzero_si128();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const Classes k = Classify(q + kBlock * b);
      const auto equal = _mm_movemask_epi8(_mm_cmpeq_epi8(load(q + kBlock * b), load(&shape.line[kBlock * b])));
      digits |= std::uint64_t{k.hex} << (kBlock * b);
      same |= std::uint64_t{static_cast<unsigned>(equal)} << (kBlock * b);
      upper[b] = k.upper;
      if constexpr (kColumn) values[b] = k.value;
      // Digit values up to 15, weights up to 16: each lane stays below 2000.
      sums = _mm_add_epi16(sums, _mm_maddubs_epi16(k.value, load(shape.weights[b].data())));
    }
    if (test.Misfits(digits, same) != 0) break;
    const std::size_t type = run.TypeOf<kOneRun>(shape, q, available - taken);
    if (type == 0) break;
    if constexpr (kColumn) {
      if (!column.template Holds<kOneRun>(q, values)) break;
    }

    const auto& shuffle = shape.shuffle[type - 1];
    for (std::size_t t = 0; t < shape.textBlocks[type - 1]; ++t) {
      __m128i text = load(shape.zeros[type - 1][t].data());
      for (std::size_t b = 0; b < shape.lineBlocks; ++b) {
        text = _mm_or_si128(text, _mm_shuffle_epi8(upper[b], load(shuffle[t][b].data())));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(run.Record() + kAddressText + kBlock * t), text);
    }
    run.End(shape, type, SumOf(sums));
    taken += stride;
  }
  run.HandBack(cursor);
  return taken;
}

}  // namespace

template <bool kOneRun>
TARVEX_TARGET_SSSE3 std::size_t ReadShapedLinesSsse3(const LineShape& shape, const char* p, std::size_t available,
                                                     RecordCursor& cursor) {
  return ReadLines<kOneRun, false>(shape, nullptr, p, available, cursor);
}

template <bool kOneRun>
TARVEX_TARGET_SSSE3 std::size_t ReadShapedColumnsSsse3(const ColumnShape& shape, const char* p, std::size_t available,
                                                       RecordCursor& cursor) {
  return ReadLines<kOneRun, true>(shape.before, &shape, p, available, cursor);
}

template std::size_t ReadShapedLinesSsse3<false>(const LineShape&, const char*, std::size_t, RecordCursor&);
template std::size_t ReadShapedLinesSsse3<true>(const LineShape&, const char*, std::size_t, RecordCursor&);
template std::size_t ReadShapedColumnsSsse3<false>(const ColumnShape&, const char*, std::size_t, RecordCursor&);
template std::size_t ReadShapedColumnsSsse3<true>(const ColumnShape&, const char*, std::size_t, RecordCursor&);

bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

}  // namespace tarvex::detail
#endif
