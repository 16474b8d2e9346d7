// SPDX-License-Identifier: MIT
// Iterated data: the blocks of LIDATA records and of iterated COMDATs.
//
// A block is a repeat count (2 or 4 bytes), a block count (2 bytes), then,
// when the block count is 0, a count byte and that many data bytes, or else
// that many nested blocks.  One walker, without recursion, gives the length
// of their expansion and, when asked, its first bytes.
#pragma once

#include <cstdint>

// The expansion of `count` bytes of blocks with `repeat_bytes`-byte repeat
// counts.  The length is the sum over the blocks of the repeat count times
// the data bytes or the length of the nested blocks, in 64-bit arithmetic
// that stops at 2^64 - 1.  A block cut off by the end of the data counts the
// data bytes it has (and expands to them); one whose repeat or block count
// is cut off counts 0.  When `expansion` is not null, the first up to
// `capacity` bytes of the expansion are written there and `expanded` is set
// to how many.
struct iterated_result {
  uint64_t length;
  uint32_t expanded;
};
iterated_result expand_iterated(const uint8_t* data, uint32_t count, unsigned repeat_bytes,
                                uint8_t* expansion = nullptr, uint32_t capacity = 0);
