// Iterated data expanded, with the copies of wanted bytes.
#include "views/iterated.h"

#include <algorithm>

namespace {

// A block whose nested blocks are being read: its repeat count, the nested
// blocks still to come, and where its first repetition began in the output
// and among the copies found.
struct open_block {
  uint64_t repeat;
  uint32_t blocks_left;
  size_t out_start;
  size_t found_start;
};

struct expansion {
  std::vector<uint8_t>& out;
  std::vector<iterated_copy>& found;
  uint64_t limit;
  bool cut = false;

  // The repetition just written, from `start` on, made `repeat` copies in
  // all; a repeat count of 0 leaves nothing of it.
  void repeat_tail(size_t start, size_t found_start, uint64_t repeat) {
    if (repeat == 0) {
      out.resize(start);
      found.resize(found_start);
      return;
    }
    const size_t length = out.size() - start;
    if (length == 0) return;
    const size_t found_end = found.size();
    for (uint64_t copy = 1; copy < repeat; copy++) {
      size_t take = length;
      if (out.size() + take > limit) {
        take = static_cast<size_t>(limit - out.size());
        cut = true;
      }
      out.insert(out.end(), out.begin() + static_cast<std::ptrdiff_t>(start),
                 out.begin() + static_cast<std::ptrdiff_t>(start + take));
      if (take < length) return;
      for (size_t f = found_start; f < found_end; f++) {
        found.push_back(iterated_copy{found[f].wanted, found[f].offset + copy * length});
      }
    }
  }
};

}  // namespace

bool expand_iterated(const uint8_t* data, uint32_t count, unsigned repeat_bytes, uint64_t limit,
                     std::vector<uint8_t>& out, const std::vector<uint32_t>& wanted,
                     std::vector<iterated_copy>& found) {
  out.clear();
  found.clear();
  expansion x{out, found, limit};
  std::vector<open_block> stack;
  uint32_t position = 0;
  for (;;) {
    if (!stack.empty() && stack.back().blocks_left == 0) {
      // A block done: its repetitions, then one block less for the one
      // that holds it.
      const open_block done = stack.back();
      stack.pop_back();
      x.repeat_tail(done.out_start, done.found_start, done.repeat);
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
      stack.push_back(open_block{repeat, blocks, out.size(), found.size()});
      continue;
    }
    // A block of data bytes: their count, then the bytes.
    if (position < count) {
      uint32_t bytes = data[position++];
      if (bytes > count - position) bytes = count - position;
      const size_t start = out.size();
      const size_t found_start = found.size();
      uint32_t kept = bytes;
      if (out.size() + kept > limit) {
        kept = static_cast<uint32_t>(limit - out.size());
        x.cut = true;
      }
      out.insert(out.end(), data + position, data + position + kept);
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
