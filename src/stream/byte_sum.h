// SPDX-License-Identifier: MIT
// The sum of a run of bytes modulo 256: all that a record's checksum test
// needs.  It is taken over every byte of every record, so it comes in the
// widest vectors the processor has, chosen when the program starts, beside a
// portable loop that every build has.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Bytes behind a run that a sum may load (and leaves out of the sum): the
// buffers it is taken over have this much room behind their bytes.
constexpr size_t SUM_SLACK = 64;

using sum_function = uint32_t (*)(const uint8_t* bytes, size_t count);

struct sum_way {
  const char* name;
  sum_function sum;
  bool available;  // the processor runs it
};

// Every way, the portable loop first, then wider and wider vectors.
extern const sum_way sum_ways[];
extern const int SUM_WAYS;

// ---- run state ----
// The way in force for runs longer than SHORT_SUM_MOST: the widest one
// available, set at program start.  Tests replace it to run the reader over
// each way.
extern sum_function byte_sum;

uint32_t sum_bytes_portable(const uint8_t* bytes, size_t count);

// The in-place sum is expanded wherever a record ends, as the reader's byte
// functions are (the coverage build counts it once).
#if defined(OMFPEEK_COVERAGE_BUILD)
#define SUM_HOT inline
#else
#define SUM_HOT inline __attribute__((always_inline))
#endif

// Runs of up to this many bytes (most records, header and checksum byte
// included) are summed in place, without the call through byte_sum.
constexpr size_t SHORT_SUM_MOST = 32;

#if defined(__SSE2__)
// 32 bytes of 0xFF and 32 of 0: the 16 bytes from SHORT_SUM_MASKS + 32 - k
// keep the first k lanes of a vector (k from 0 to 32).
alignas(64) inline constexpr uint8_t SHORT_SUM_MASKS[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Two 16-byte loads, the lanes past the run masked off by two loads of a
// table, no branch; SSE2 is in every x86-64 processor.
SUM_HOT uint32_t sum_short_run(const uint8_t* bytes, size_t count) {
  const uint8_t* const masks = SHORT_SUM_MASKS + 32 - count;
  const __m128i first = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks)));
  const __m128i second =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16)));
  // Byte lanes added modulo 256 (only the sum's low 8 bits count), then each
  // half's eight bytes summed.
  const __m128i halves = _mm_sad_epu8(_mm_add_epi8(first, second), _mm_setzero_si128());
  return (static_cast<uint32_t>(_mm_cvtsi128_si32(halves)) +
          static_cast<uint32_t>(_mm_extract_epi16(halves, 4))) & 0xFF;
}
#else
SUM_HOT uint32_t sum_short_run(const uint8_t* bytes, size_t count) {
  return sum_bytes_portable(bytes, count);
}
#endif

// The sum of `count` bytes modulo 256 (the low 8 bits of the result; the rest
// are 0).  Up to SUM_SLACK bytes past them may be read.
SUM_HOT uint32_t sum_bytes(const uint8_t* bytes, size_t count) {
  if (count <= SHORT_SUM_MOST) return sum_short_run(bytes, count);
  return byte_sum(bytes, count);
}

