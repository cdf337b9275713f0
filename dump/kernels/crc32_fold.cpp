// CRC-32 by folding with carry-less multiplication, for the SSSE3 and
// AVX-512 kernels on processors that have PCLMULQDQ: 64 bytes a step
// instead of a table look-up a byte. The constants are x^k mod P for the
// reflected polynomial 0xEDB88320 (k = 4*128+32 and 4*128-32 to fold four
// blocks, 128+32 and 128-32 to fold one, 64 to reach 32 bits) and the
// Barrett constants of P; zlib's CRC-32, the plain kernel's, is the judge.
#include "dump/kernels/common.h"

#if TARVEX_SSSE3
#include <emmintrin.h>
#include <wmmintrin.h>

namespace tarvex::detail {
namespace {

#define TARVEX_TARGET_PCLMUL __attribute__((target("pclmul,sse2")))

// Folding takes whole blocks of four; less goes to the plain kernel.
constexpr std::size_t kFoldBlock = 16;
constexpr std::size_t kFoldFour = 4 * kFoldBlock;

TARVEX_TARGET_PCLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

TARVEX_TARGET_PCLMUL inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TARVEX_TARGET_PCLMUL std::uint32_t FoldWhole(std::uint32_t crc, const std::uint8_t*& p, std::size_t& n) {
  const __m128i fourBlocks = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i oneBlock = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i toThirtyTwo = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  // zlib's CRC starts from the complement of what it is given.
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += kFoldFour;
  n -= kFoldFour;
  for (; n >= kFoldFour; p += kFoldFour, n -= kFoldFour) {
    x1 = Fold(x1, fourBlocks, Load(p));
    x2 = Fold(x2, fourBlocks, Load(p + 16));
    x3 = Fold(x3, fourBlocks, Load(p + 32));
    x4 = Fold(x4, fourBlocks, Load(p + 48));
  }
  x1 = Fold(x1, oneBlock, x2);
  x1 = Fold(x1, oneBlock, x3);
  x1 = Fold(x1, oneBlock, x4);
  for (; n >= kFoldBlock; p += kFoldBlock, n -= kFoldBlock) x1 = Fold(x1, oneBlock, Load(p));
  // 128 bits to 64, then to 32 and Barrett's reduction to the remainder.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, oneBlock, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), toThirtyTwo, 0x00));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, q);
  return ~static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool HasPclmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul");
}

}  // namespace

std::uint32_t Crc32Fold(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  static const bool pclmul = HasPclmul();
  if (pclmul && n >= kFoldFour) crc = FoldWhole(crc, data, n);
  return Crc32Plain(crc, data, n);
}

}  // namespace tarvex::detail
#endif
