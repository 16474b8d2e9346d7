// SPDX-License-Identifier: MIT
// The walker of iterated data blocks.
#include "records/iterated.h"

#include <cstring>

#include "stream/reader.h"

namespace {

uint64_t saturated_add(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
uint64_t saturated_product(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// One level of nested blocks being walked: the repeat count of the block
// that holds them, the blocks still to come, the length of those read, and,
// for the expansion, where this level's first repetition began in it and
// whether its bytes are written at all (not under a repeat count of 0).
struct block_level {
  uint64_t repeat;
  uint32_t blocks_left;
  uint64_t sum;
  uint32_t expansion_start;
  bool writes;
};
// A block takes at least 4 bytes (a 2-byte repeat count and a block count),
// so a record's data nest at most 65,536 / 4 levels deep.
constexpr uint32_t MAX_LEVELS = 65536 / 4 + 2;
block_level block_stack[MAX_LEVELS];

// Repeats the `chunk` bytes that end at `fill` until `repeat` copies stand
// there in all or the room ends.  The copies double: the bytes written so
// far (a whole number of chunks) are copied behind themselves, so that many
// copies of a short chunk take a few copies of long runs.
uint32_t repeat_chunk(uint8_t* expansion, uint32_t capacity, uint32_t fill, uint32_t chunk,
                      uint64_t repeat) {
  if (chunk == 0 || repeat <= 1) return fill;
  const uint32_t start = fill - chunk;
  const uint64_t wanted = saturated_product(chunk, repeat);
  const uint32_t room = capacity - start;
  const uint32_t total = wanted < room ? static_cast<uint32_t>(wanted) : room;
  uint32_t have = chunk;
  while (have < total) {
    const uint32_t take = total - have < have ? total - have : have;
    memcpy(expansion + start + have, expansion + start, take);
    have += take;
  }
  return start + have;
}

}  // namespace

iterated_result expand_iterated(const uint8_t* data, uint32_t count, unsigned repeat_bytes,
                                uint8_t* expansion, uint32_t capacity) {
  uint32_t position = 0;
  uint32_t depth = 1;
  uint32_t fill = 0;
  // The outer level: the blocks run to the end of the data.
  block_stack[0] = block_level{1, UINT32_MAX, 0, 0, expansion != nullptr};
  for (;;) {
    block_level& level = block_stack[depth - 1];
    if (level.blocks_left == 0 || position >= count) {
      if (depth == 1) return iterated_result{level.sum, fill};
      const uint64_t value = saturated_product(level.sum, level.repeat);
      if (level.writes) {
        fill = repeat_chunk(expansion, capacity, fill, fill - level.expansion_start, level.repeat);
      }
      depth--;
      block_stack[depth - 1].sum = saturated_add(block_stack[depth - 1].sum, value);
      continue;
    }
    if (depth > 1) level.blocks_left--;
    if (count - position < repeat_bytes + 2) {
      position = count;  // a cut-off header counts nothing
      continue;
    }
    uint64_t repeat = 0;
    for (unsigned i = 0; i < repeat_bytes; i++)
      repeat |= static_cast<uint64_t>(data[position + i]) << (8 * i);
    position += repeat_bytes;
    const uint32_t blocks = word_at(data, static_cast<uint16_t>(position));
    position += 2;
    if (blocks == 0) {
      if (position >= count) continue;  // the data count itself is cut off
      uint32_t bytes = data[position++];
      if (bytes > count - position) bytes = count - position;
      if (level.writes && repeat != 0 && fill < capacity) {
        const uint32_t take = capacity - fill < bytes ? capacity - fill : bytes;
        memcpy(expansion + fill, data + position, take);
        fill = repeat_chunk(expansion, capacity, fill + take, take, repeat);
      }
      position += bytes;
      level.sum = saturated_add(level.sum, saturated_product(bytes, repeat));
    } else {
      // Each level opened here took repeat_bytes + 2 >= 4 bytes of the data,
      // so depth stays below MAX_LEVELS.  Its first repetition is written
      // (while there is room) and then copied.
      const bool writes = level.writes && repeat != 0 && fill < capacity;
      block_stack[depth++] = block_level{repeat, blocks, 0, fill, writes};
    }
  }
}
