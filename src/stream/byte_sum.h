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
// Two 16-byte loads, the lanes past the run masked off, no branch; SSE2 is
// in every x86-64 processor.
SUM_HOT uint32_t sum_short_run(const uint8_t* bytes, size_t count) {
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i left = _mm_set1_epi8(static_cast<char>(count));
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  const __m128i kept_first = _mm_and_si128(first, _mm_cmpgt_epi8(left, lanes));
  const __m128i kept_second =
      _mm_and_si128(second, _mm_cmpgt_epi8(left, _mm_add_epi8(lanes, _mm_set1_epi8(16))));
  __m128i pairs = _mm_sad_epu8(_mm_add_epi8(kept_first, kept_second), _mm_setzero_si128());
  pairs = _mm_add_epi64(pairs, _mm_srli_si128(pairs, 8));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(pairs)) & 0xFF;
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

