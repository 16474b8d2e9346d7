// SPDX-License-Identifier: MIT
// Iterated data expanded, with the copies of wanted bytes.
#include "views/iterated_copies.h"

#include <algorithm>

namespace {

// A block whose nested blocks are being read: its repeat count, the nested
// blocks still to come, and where its first repetition began in the
// expansion and among the copies found.
struct open_block {
  uint64_t repeat;
  uint32_t blocks_left;
  uint64_t start;
  size_t found_start;
};

struct expansion {
  std::vector<uint8_t>* out;  // the bytes, unless only the places are wanted
  size_t out_base;            // where the expansion begins in *out
  std::vector<iterated_copy>& found;
  uint64_t limit;
  uint64_t length = 0;
  bool cut = false;

  // `count` bytes from `bytes` (or, with `bytes` null, from offset `from`
  // of the expansion itself) at its end.
  void put(const uint8_t* bytes, uint64_t from, uint64_t count) {
    if (out != nullptr) {
      if (bytes != nullptr) {
        out->insert(out->end(), bytes, bytes + count);
      } else {
        const auto source = out->begin() + static_cast<std::ptrdiff_t>(out_base + from);
        out->insert(out->end(), source, source + static_cast<std::ptrdiff_t>(count));
      }
    }
    length += count;
  }

  // The repetition just written, from `start` on, made `repeat` copies in
  // all; a repeat count of 0 leaves nothing of it.
  void repeat_tail(uint64_t start, size_t found_start, uint64_t repeat) {
    if (repeat == 0) {
      if (out != nullptr) out->resize(static_cast<size_t>(out_base + start));
      length = start;
      found.resize(found_start);
      return;
    }
    const uint64_t span = length - start;
    if (span == 0) return;
    const size_t found_end = found.size();
    for (uint64_t copy = 1; copy < repeat; copy++) {
      uint64_t take = span;
      if (length + take > limit) {
        take = limit - length;
        cut = true;
      }
      put(nullptr, start, take);
      if (take < span) return;
      for (size_t f = found_start; f < found_end; f++) {
        found.push_back(iterated_copy{found[f].wanted, found[f].offset + copy * span});
      }
    }
  }
};

}  // namespace

bool expand_with_copies(const uint8_t* data, uint32_t count, unsigned repeat_bytes, uint64_t limit,
                     std::vector<uint8_t>* out, const std::vector<uint32_t>& wanted,
                     std::vector<iterated_copy>& found) {
  found.clear();
  expansion x{out, out != nullptr ? out->size() : 0, found, limit};
  std::vector<open_block> stack;
  uint32_t position = 0;
  for (;;) {
    if (!stack.empty() && stack.back().blocks_left == 0) {
      // A block done: its repetitions, then one block less for the one
      // that holds it.
      const open_block done = stack.back();
      stack.pop_back();
      x.repeat_tail(done.start, done.found_start, done.repeat);
      if (!stack.empty()) stack.back().blocks_left--;
      continue;
    }
    if (position >= count || x.cut) {
      if (stack.empty()) break;
      // The data end inside a block: it expands to what it has.
      stack.back().blocks_left = 0;
      continue;
    }
    if (count - position < repeat_bytes + 2) {
      position = count;  // a cut-off repeat or block count gives nothing
      continue;
    }
    uint64_t repeat = 0;
    for (unsigned i = 0; i < repeat_bytes; i++) {
      repeat |= static_cast<uint64_t>(data[position + i]) << (8 * i);
    }
    position += repeat_bytes;
    const uint32_t blocks = data[position] | (data[position + 1] << 8);
    position += 2;
    if (blocks != 0) {
      stack.push_back(open_block{repeat, blocks, x.length, found.size()});
      continue;
    }
    // A block of data bytes: their count, then the bytes.
    if (position < count) {
      uint32_t bytes = data[position++];
      if (bytes > count - position) bytes = count - position;
      const uint64_t start = x.length;
      const size_t found_start = found.size();
      uint32_t kept = bytes;
      if (x.length + kept > limit) {
        kept = static_cast<uint32_t>(limit - x.length);
        x.cut = true;
      }
      x.put(data + position, 0, kept);
      for (auto w = std::lower_bound(wanted.begin(), wanted.end(), position);
           w != wanted.end() && *w < position + kept; ++w) {
        found.push_back(iterated_copy{static_cast<uint32_t>(w - wanted.begin()),
                                      start + (*w - position)});
      }
      position += bytes;
      x.repeat_tail(start, found_start, repeat);
    }
    if (!stack.empty()) stack.back().blocks_left--;
  }
  return !x.cut;
}
