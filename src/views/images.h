// SPDX-License-Identifier: MIT
// Segment images: the bytes that a module's data records give one segment (or
// COMDAT), kept as the pieces the records gave, and read back as runs of
// contiguous bytes.  Offsets are 64-bit, so that a 32-bit segment's data just
// below 4 GiB and its end at 2^32 need no care; only offsets that some record
// filled take memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct image_piece {
  uint64_t offset;  // in the segment
  uint32_t length;
  uint32_t order;   // the pieces of a module in the order they came
  size_t at;        // the first byte in image_bytes
};

struct segment_image {
  std::vector<image_piece> pieces;
  uint64_t end = 0;      // one past the highest offset filled
  bool ordered = true;   // each piece began at or after the end of those before it
};

// ---- module state (emptied by image_release at the module's end) ----
// The bytes of every piece of the module, one after the other.
extern std::vector<uint8_t> image_bytes;

// Adds `length` bytes at `offset`; gives true when some of them fall on bytes
// that an earlier piece gave (the later bytes win, as a linker writes them).
bool image_add(segment_image& image, uint64_t offset, const uint8_t* bytes, uint32_t length);
// The same for the bytes that the caller has put at the end of image_bytes,
// from `at` on (iterated data are expanded there).
bool image_add_tail(segment_image& image, uint64_t offset, size_t at);

// A run of contiguous bytes, valid until the next call of image_runs or
// image_release.
struct image_run {
  uint64_t offset;
  const uint8_t* bytes;
  size_t length;
};
// The runs of the image in order of offset: the pieces that touch or overlap
// make one run, later pieces over earlier ones.
void image_runs(const segment_image& image, std::vector<image_run>& runs);

// Gives back every byte the module's images held.
void image_release();
