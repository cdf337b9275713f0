// The AVX-512 kernel (BW and VBMI): lines of a learnt shape a whole line
// at a time; other clean lines as the SSSE3 kernel reads them.
#include "dump/kernels/common.h"

#if TARVEX_AVX512
#include <immintrin.h>

// GCC 12's AVX-512 headers start some operations from an undefined vector
// and then warn that it may be used uninitialized (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tarvex::detail {

// Lines of a learnt shape, a whole line at a time. A line has the shape
// when its digits are where the shape's are and every other character is
// the learnt one. Its address and data text is laid out by one permutation
// of the line: the address's last digits, with '0's before a short one,
// then the data digits, with a '0' before a digit alone; the checksum comes
// from the digits' values, weighted 16 for a byte's high half.
template <bool kOneRun>
TARVEX_TARGET_AVX512 std::size_t ReadShapedLinesAvx512(const LineShape& shape, const char* p, std::size_t available,
    RecordCursor& cursor) {
  ShapedRun run(cursor);
  const std::size_t length = shape.length;
  const std::uint64_t inLine = ShapeMask(shape);
  const std::uint64_t fixed = inLine & ~shape.digits;  // must be as learnt
  const __m512i learnt = _mm512_loadu_si512(shape.line.data());
  const __m512i zeros = _mm512_set1_epi8('0');
  std::size_t taken = 0;
  while (available - taken >= length && run.HasRoom()) {
    const char* q = p + taken;
    const __m512i c = available - taken >= 64 ? _mm512_loadu_si512(q) : _mm512_maskz_loadu_epi8(inLine, q);
    // Unsigned range checks: lo <= c < lo + n.
    const std::uint64_t digit =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    const std::uint64_t letter = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(_mm512_or_si512(c, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a')), _mm512_set1_epi8(6));
    const std::uint64_t same = _mm512_cmpeq_epi8_mask(c, learnt);
    if (((digit | letter) & inLine) != shape.digits || (same & fixed) != fixed) break;
    const std::size_t type = run.TypeOf<kOneRun>(shape, q, available - taken);
    if (type == 0) break;

    const __m512i upper = _mm512_andnot_si512(_mm512_maskz_mov_epi8(letter, _mm512_set1_epi8(0x20)), c);
    const __m512i order = _mm512_loadu_si512(shape.order[type - 1].data());
    const __m512i text = _mm512_permutex2var_epi8(upper, order, zeros);
    // Each digit's value, 16 times it for a high half (15 << 4 stays within
    // its byte), summed in eight groups of eight.
    const __m512i low = _mm512_and_si512(c, _mm512_set1_epi8(0x0F));
    const __m512i value = _mm512_mask_add_epi8(low, letter, low, _mm512_set1_epi8(9));
    const __m512i weighted = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(shape.low, value), shape.high,
                                                  _mm512_slli_epi16(value, 4));
    const __m512i sums = _mm512_sad_epu8(weighted, _mm512_setzero_si512());
    __m256i half = _mm256_add_epi64(_mm512_castsi512_si256(sums), _mm512_extracti64x4_epi64(sums, 1));
    __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    quarter = _mm_add_epi64(quarter, _mm_unpackhi_epi64(quarter, quarter));
    const auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(quarter));

    _mm512_storeu_si512(run.Record() + kAddressText, text);
    run.End(shape, type, sum);
    taken += length;
  }
  run.HandBack(cursor);
  return taken;
}

template std::size_t ReadShapedLinesAvx512<false>(const LineShape&, const char*, std::size_t, RecordCursor&);
template std::size_t ReadShapedLinesAvx512<true>(const LineShape&, const char*, std::size_t, RecordCursor&);

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

}  // namespace tarvex::detail
#endif
