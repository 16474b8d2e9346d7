// SPDX-License-Identifier: MIT
// Iterated data (LIDATA, LIDATA32 and iterated COMDATs) expanded into the
// bytes a linker writes, with the places where given bytes of the blocks land
// in every copy: a fix-up of iterated data applies to each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One landing of a wanted byte: which of the wanted positions, and where in
// the expansion.
struct iterated_copy {
  uint32_t wanted;
  uint64_t offset;
};

// Expands `count` bytes of blocks with `repeat_bytes`-byte repeat counts,
// appending at most `limit` bytes of the expansion to `out` (when `out` is
// null, only the places are worked out); gives false when the expansion was
// cut at the limit.  `wanted` holds positions in the blocks, in increasing order;
// `found` gets each place where the data byte at one of them lands.  A block
// cut off by the end of the data expands to what it has; one whose repeat or
// block count is cut off gives nothing (as the listing counts them).  The
// work is in proportion to the blocks and the bytes written: each repetition
// after the first is a copy of the first.
bool expand_with_copies(const uint8_t* data, uint32_t count, unsigned repeat_bytes, uint64_t limit,
                     std::vector<uint8_t>* out, const std::vector<uint32_t>& wanted,
                     std::vector<iterated_copy>& found);
