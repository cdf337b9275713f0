// The AVX-512 kernel (BW and VBMI): lines of a learnt shape a whole line
// at a time; other clean lines as the SSSE3 kernel reads them.
#include "dump/kernels/common.h"

#if TARVEX_AVX512
#include <immintrin.h>

// GCC 12's AVX-512 headers start some operations from an undefined vector
// and then warn that it is, or may be, used uninitialized (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace tarvex::detail {
namespace {

// 64 characters, classified: which are hex digits, which of those letters.
struct Classes {
  std::uint64_t digit = 0;
  std::uint64_t letter = 0;
};

// An unsigned range check: first <= c < first + count.
TARVEX_TARGET_AVX512 inline std::uint64_t In(__m512i c, CharRange range) {
  return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8(range.first)),
                                _mm512_set1_epi8(static_cast<char>(range.count)));
}

TARVEX_TARGET_AVX512 inline Classes Classify(__m512i c) {
  Classes k;
  k.letter = In(_mm512_or_si512(c, _mm512_set1_epi8(kCaseBit)), kLetterDigits);
  k.digit = In(c, kDecimalDigits) | k.letter;
  return k;
}
// Each digit's value, and the digits as a record writes them.
TARVEX_TARGET_AVX512 inline __m512i ValueOf(__m512i c, const Classes& k) {
  const __m512i low = _mm512_and_si512(c, _mm512_set1_epi8(0x0F));
  return _mm512_mask_add_epi8(low, k.letter, low, _mm512_set1_epi8(kLetterValue));
}
TARVEX_TARGET_AVX512 inline __m512i UpperOf(__m512i c, const Classes& k) {
  return _mm512_andnot_si512(_mm512_maskz_mov_epi8(k.letter, _mm512_set1_epi8(kCaseBit)), c);
}

}  // namespace

// The shaped reader compares every character that is no digit with the
// learnt line, so it tells no separators apart.
TARVEX_TARGET_AVX512 void ClassifyAvx512(const char* p, std::uint8_t* classes, char* text) {
  const __m512i c = _mm512_maskz_loadu_epi8(0xFFFF, p);
  const Classes k = Classify(c);
  std::array<std::uint8_t, 64> values;
  std::array<char, 64> upper;
  _mm512_storeu_si512(values.data(), ValueOf(c, k));
  _mm512_storeu_si512(upper.data(), UpperOf(c, k));
  for (std::size_t i = 0; i < 16; ++i) {
    const bool digit = k.digit >> i & 1;
    classes[i] = digit ? values[i] : kOther;
    text[i] = digit ? upper[i] : p[i];
  }
}

namespace {

// What a column of the layout must show, for lines of the column shape:
// its characters as learnt, but for the bytes' text, which comes from the
// line's own digits.
struct ColumnTest {
  TARVEX_TARGET_AVX512 explicit ColumnTest(const ColumnShape& shape)
      : end(shape.before.length - 1),
        chars(Lanes(shape.column.chars)),
        shown(Lanes(shape.column.bytes) << shape.column.shownAt),
        lastBlank(shape.column.bare ? std::uint64_t{1} << (shape.column.shownAt + shape.column.bytes - 1) : 0),
        bare(shape.column.bare),
        text(_mm512_maskz_loadu_epi8(chars, shape.column.text.data())),
        highAt(_mm512_loadu_si512(shape.highAt.data())),
        lowAt(_mm512_loadu_si512(shape.lowAt.data())) {}
  static std::uint64_t Lanes(std::size_t n) { return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

  // For the line at q, whose digits have these values. kData: also false
  // where a bare column may be data, hex digits and separators alone.
  template <bool kData>
  TARVEX_TARGET_AVX512 bool Holds(const char* q, __m512i value) const {
    const __m512i none = _mm512_setzero_si512();
    // 15 << 4 stays within its byte.
    const __m512i bytes = _mm512_or_si512(_mm512_slli_epi16(_mm512_permutex2var_epi8(value, highAt, none), 4),
                                          _mm512_permutex2var_epi8(value, lowAt, none));
    const std::uint64_t themselves =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(kShownAsThemselves.first)),
                               _mm512_set1_epi8(static_cast<char>(kShownAsThemselves.count)));
    const __m512i others = _mm512_mask_mov_epi8(text, shown, _mm512_set1_epi8(kShownForOthers));
    const __m512i expected = _mm512_mask_mov_epi8(others, shown & themselves, bytes);
    const __m512i found = _mm512_maskz_loadu_epi8(chars, q + end);
    if (_mm512_mask_cmpneq_epi8_mask(chars, found, expected) != 0 ||
        _mm512_mask_cmpeq_epi8_mask(lastBlank, bytes, _mm512_set1_epi8(' ')) != 0) {
      return false;
    }
    if constexpr (kData) {
      // A separator finds itself by its low nibble (see kSeparatorsByNibble).
      const __m512i seps =
          _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSeparatorsByNibble.data())));
      const std::uint64_t plain =
          Classify(expected).digit | _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(seps, expected), expected);
      if (bare && (plain & shown) == shown) return false;
    }
    return true;
  }

  std::size_t end;          // where the column starts in the line
  std::uint64_t chars;      // of the column, line end included
  std::uint64_t shown;      // the bytes' text among them
  std::uint64_t lastBlank;  // a bare column's last byte, which must show as other than a blank
  bool bare;
  __m512i text;
  __m512i highAt;
  __m512i lowAt;
};

// Lines of a learnt shape, a whole line at a time; with kColumn, the part
// before a column, the column tested as well. A line has the shape when its
// digits are where the shape's are and every other character is the
// learnt one. Its address and data text is laid out by one permutation of
// the line: the address's last digits, with '0's before a short one, then
// the data digits, with a '0' before a digit alone; the checksum comes
// from the digits' values, weighted 16 for a byte's high half.
template <bool kOneRun, bool kColumn>
TARVEX_TARGET_AVX512 inline std::size_t ReadLines(const LineShape& shape, const ColumnShape* columns, const char* p,
                                                  std::size_t available, RecordCursor& cursor) {
  ShapedRun run(cursor);
  const std::size_t length = shape.length;
  const std::size_t stride = kColumn ? columns->line : length;
  const LineShape::Test test = shape.test;
  const __m512i learnt = _mm512_loadu_si512(shape.line.data());
  const __m512i zeros = _mm512_set1_epi8('0');
  std::size_t taken = 0;
  const auto column = [&] {
    if constexpr (kColumn) {
      return ColumnTest(*columns);
    } else {
      return nullptr;
    }
  }();
  while (available - taken >= stride && run.HasRoom()) {
    const char* q = p + taken;
    const __m512i c = available - taken >= 64 ? _mm512_loadu_si512(q) : _mm512_maskz_loadu_epi8(test.inLine, q);
    const Classes k = Classify(c);
    const std::uint64_t same = _mm512_cmpeq_epi8_mask(c, learnt);
    if (!test.Holds(k.digit, same)) break;
    const std::size_t type = run.TypeOf<kOneRun>(shape, q, available - taken);
    if (type == 0) break;
    const __m512i value = ValueOf(c, k);
    if constexpr (kColumn) {
      if (!column.template Holds<kOneRun>(q, value)) break;
    }

    const __m512i order = _mm512_loadu_si512(shape.order[type - 1].data());
    const __m512i text = _mm512_permutex2var_epi8(UpperOf(c, k), order, zeros);
    // Each digit's value, 16 times it for a high half (15 << 4 stays within
    // its byte), summed in eight groups of eight.
    const __m512i weighted = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(shape.low, value), shape.high,
                                                  _mm512_slli_epi16(value, 4));
    const __m512i sums = _mm512_sad_epu8(weighted, _mm512_setzero_si512());
    __m256i half = _mm256_add_epi64(_mm512_castsi512_si256(sums), _mm512_extracti64x4_epi64(sums, 1));
    __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    quarter = _mm_add_epi64(quarter, _mm_unpackhi_epi64(quarter, quarter));
    const auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(quarter));

    _mm512_storeu_si512(run.Record() + kAddressText, text);
    run.End(shape, type, sum);
    taken += stride;
  }
  run.HandBack(cursor);
  return taken;
}

}  // namespace

template <bool kOneRun>
TARVEX_TARGET_AVX512 std::size_t ReadShapedLinesAvx512(const LineShape& shape, const char* p, std::size_t available,
                                                       RecordCursor& cursor) {
  return ReadLines<kOneRun, false>(shape, nullptr, p, available, cursor);
}

template <bool kOneRun>
TARVEX_TARGET_AVX512 std::size_t ReadShapedColumnsAvx512(const ColumnShape& shape, const char* p,
                                                         std::size_t available, RecordCursor& cursor) {
  return ReadLines<kOneRun, true>(shape.before, &shape, p, available, cursor);
}

template std::size_t ReadShapedLinesAvx512<false>(const LineShape&, const char*, std::size_t, RecordCursor&);
template std::size_t ReadShapedLinesAvx512<true>(const LineShape&, const char*, std::size_t, RecordCursor&);
template std::size_t ReadShapedColumnsAvx512<false>(const ColumnShape&, const char*, std::size_t, RecordCursor&);
template std::size_t ReadShapedColumnsAvx512<true>(const ColumnShape&, const char*, std::size_t, RecordCursor&);

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

}  // namespace tarvex::detail
#endif
