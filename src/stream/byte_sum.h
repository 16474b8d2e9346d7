// SPDX-License-Identifier: MIT
// The sum of a run of bytes modulo 256: all that a record's checksum test
// needs.  It is taken over every byte of every record, so it comes in the
// widest vectors the processor has, chosen when the program starts, beside a
// portable loop that every build has.
#pragma once

#include <cstddef>
#include <cstdint>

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
// The way in force: the widest one available, set at program start.  Tests
// replace it to run the reader over each way.
extern sum_function byte_sum;

// The sum of `count` bytes modulo 256 (the low 8 bits of the result; the rest
// are 0).  Up to SUM_SLACK bytes past them may be read.
inline uint32_t sum_bytes(const uint8_t* bytes, size_t count) { return byte_sum(bytes, count); }

uint32_t sum_bytes_portable(const uint8_t* bytes, size_t count);
