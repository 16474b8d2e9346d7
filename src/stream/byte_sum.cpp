// SPDX-License-Identifier: MIT
// The byte sum of the checksum test, portable and in SSE2, AVX2 and AVX-512.
#include "stream/byte_sum.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SUM_VECTORS 1
#include <immintrin.h>
#else
#define SUM_VECTORS 0
#endif

uint32_t sum_bytes_portable(const uint8_t* bytes, size_t count) {
  // Eight bytes a step: the bytes of a word added in pairs, fours and eights
  // without carries crossing them, then the few left one at a time.
  uint64_t total = 0;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w = 0;
    for (int k = 0; k < 8; k++) w |= static_cast<uint64_t>(bytes[i + k]) << (8 * k);
    w = (w & 0x00FF00FF00FF00FFULL) + ((w >> 8) & 0x00FF00FF00FF00FFULL);
    w = (w & 0x0000FFFF0000FFFFULL) + ((w >> 16) & 0x0000FFFF0000FFFFULL);
    total += (w & 0xFFFFFFFFULL) + (w >> 32);
  }
  for (; i < count; i++) total += bytes[i];
  return static_cast<uint32_t>(total & 0xFF);
}

#if SUM_VECTORS
namespace {

// The vector ways add the bytes lane by lane modulo 256 (the low 8 bits of a
// sum are all that count, and they are the same whatever carries are lost),
// and sum the lanes once at the end.  A run of up to two vectors' worth, the
// length of most records, takes no branch: both vectors are loaded and the
// lanes past the run masked off.

// The lanes of a 16-byte vector, and of its 32-byte double.
constexpr uint8_t LANES[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// The sum of the sixteen byte lanes, modulo 256.
inline uint32_t lanes_sum(__m128i lanes) {
  __m128i pairs = _mm_sad_epu8(lanes, _mm_setzero_si128());
  pairs = _mm_add_epi64(pairs, _mm_srli_si128(pairs, 8));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(pairs)) & 0xFF;
}

uint32_t sum_bytes_sse2(const uint8_t* bytes, size_t count) {
  __m128i total = _mm_setzero_si128();
  for (; count > 32; bytes += 16, count -= 16)
    total = _mm_add_epi8(total, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
  const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LANES));
  const __m128i left = _mm_set1_epi8(static_cast<char>(count));
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  total = _mm_add_epi8(total, _mm_and_si128(first, _mm_cmpgt_epi8(left, lanes)));
  total = _mm_add_epi8(total, _mm_and_si128(second, _mm_cmpgt_epi8(left, _mm_add_epi8(lanes, _mm_set1_epi8(16)))));
  return lanes_sum(total);
}

__attribute__((target("avx2"))) uint32_t sum_bytes_avx2(const uint8_t* bytes, size_t count) {
  __m256i total = _mm256_setzero_si256();
  for (; count > 64; bytes += 32, count -= 32)
    total = _mm256_add_epi8(total, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
  const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(LANES));
  const __m256i left = _mm256_set1_epi8(static_cast<char>(count));
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  total = _mm256_add_epi8(total, _mm256_and_si256(first, _mm256_cmpgt_epi8(left, lanes)));
  total = _mm256_add_epi8(total, _mm256_and_si256(second, _mm256_cmpgt_epi8(left, _mm256_add_epi8(lanes, _mm256_set1_epi8(32)))));
  return lanes_sum(_mm_add_epi8(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1)));
}

// The last two vectors are masked loads, which read nothing past the run.
__attribute__((target("avx512f,avx512bw,bmi2"))) uint32_t sum_bytes_avx512(const uint8_t* bytes,
                                                                           size_t count) {
  __m512i total = _mm512_setzero_si512();
  for (; count > 128; bytes += 64, count -= 64)
    total = _mm512_add_epi8(total, _mm512_loadu_si512(bytes));
  const unsigned n = static_cast<unsigned>(count);
  // bzhi keeps the low n bits, all 64 for n of 64 or more.
  const __mmask64 first = _bzhi_u64(~0ULL, n);
  const __mmask64 second = _bzhi_u64(~0ULL, n > 64 ? n - 64 : 0);
  total = _mm512_add_epi8(total, _mm512_maskz_loadu_epi8(first, bytes));
  total = _mm512_add_epi8(total, _mm512_maskz_loadu_epi8(second, bytes + 64));
  const __m256i half = _mm256_add_epi8(_mm512_castsi512_si256(total), _mm512_extracti64x4_epi64(total, 1));
  return lanes_sum(_mm_add_epi8(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1)));
}

}  // namespace
#endif

#if SUM_VECTORS
// __builtin_cpu_supports takes only literal names.
const sum_way sum_ways[] = {
    {"portable", sum_bytes_portable, true},
    {"sse2", sum_bytes_sse2, true},
    {"avx2", sum_bytes_avx2, [] {
       __builtin_cpu_init();
       return __builtin_cpu_supports("avx2") != 0;
     }()},
    {"avx512", sum_bytes_avx512, [] {
       __builtin_cpu_init();
       return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
              __builtin_cpu_supports("bmi2") != 0;
     }()},
};
#else
const sum_way sum_ways[] = {{"portable", sum_bytes_portable, true}};
#endif
const int SUM_WAYS = static_cast<int>(sizeof sum_ways / sizeof sum_ways[0]);

namespace {
sum_function widest_way() {
  sum_function chosen = sum_bytes_portable;
  for (const sum_way& way : sum_ways)
    if (way.available) chosen = way.sum;
  return chosen;
}
}  // namespace

sum_function byte_sum = widest_way();
