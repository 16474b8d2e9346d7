// SPDX-License-Identifier: MIT
// Iterated data: the expansion, its limits, and where given bytes of the
// blocks land in every copy.
#include "views/iterated_copies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/omf_builder.h"

namespace {

// Runs expand_with_copies over hand-built iterated data and checks the bytes it yields, whether
// the expansion is whole, and where chosen input bytes land in the output. expand gathers these
// results in one expanded_data, which the tests compare with values worked out by hand. Wanted
// bytes are given as positions in the encoded blocks, counts included, and a found copy names its
// wanted byte by its index in that list.
struct expanded_data {
  std::vector<uint8_t> out;
  std::vector<iterated_copy> found;
  // False when the limit stopped the expansion; blocks cut off by the end of the input still count
  // as whole.
  bool whole;
};

expanded_data expand(const bytes& blocks, std::vector<uint32_t> wanted = {}, bool wide = false,
                     uint64_t limit = 1 << 20) {
  expanded_data e;
  e.whole = expand_with_copies(blocks.data(), static_cast<uint32_t>(blocks.size()), wide ? 4 : 2,
                            limit, &e.out, wanted, e.found);
  return e;
}

TEST(IteratedCopies, Expands) {
  struct row {
    const char* what;
    bytes blocks;
    bool wide;
    bytes expected;
  };
  // A block is a repeat count, a 2-byte block count, then nested blocks or, when the block count
  // is 0, a data count byte and its data. So 2,0 0,0 3 A B promises 3 bytes, has 2, and gives A B
  // A B.
  const row rows[] = {
      {"one block", iterated_bytes(3, {1, 2}), false, {1, 2, 1, 2, 1, 2}},
      {"two blocks in a row", cat(iterated_bytes(2, {7}), iterated_bytes(1, {8, 9})), false,
       {7, 7, 8, 9}},
      {"nested",
       iterated_blocks(2, 2, cat(iterated_bytes(2, {1}), iterated_bytes(1, {2}))), false,
       {1, 1, 2, 1, 1, 2}},
      {"a repeat count of 0 gives nothing",
       cat(iterated_bytes(0, {1, 2}), iterated_blocks(0, 1, iterated_bytes(5, {3})),
           iterated_bytes(1, {4})),
       false, {4}},
      {"4-byte repeat counts", iterated_bytes(2, {5}, true), true, {5, 5}},
      {"a block cut off expands to what it has",
       bytes{2, 0, 0, 0, 3, 0xA, 0xB}, false, {0xA, 0xB, 0xA, 0xB}},
      {"a cut-off count gives nothing", cat(iterated_bytes(1, {6}), bytes{5, 0, 0}), false, {6}},
      {"a data count cut off", cat(iterated_bytes(1, {6}), bytes{5, 0, 0, 0}), false, {6}},
      {"nested blocks cut off", cat(bytes{2, 0, 3, 0}, iterated_bytes(1, {1})), false, {1, 1}},
      {"nothing", {}, false, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const expanded_data e = expand(r.blocks, {}, r.wide);
    EXPECT_TRUE(e.whole);
    EXPECT_EQ(e.out, r.expected);
  }
}

TEST(IteratedCopies, EveryCopyOfAWantedByteIsFound) {
  // 2 x (3 x "AB", "C"): the data bytes stand at positions 5, 6 and 12 of
  // the blocks.
  const bytes blocks = iterated_blocks(2, 2, cat(iterated_bytes(3, {'A', 'B'}),
                                                 iterated_bytes(1, {'C'})));
  // The outer counts fill positions 0 to 3 and the first inner header 4 to 8, so B is at 10. One
  // outer round gives 3 x 2 + 1 = 7 bytes: B lands at 1, 3, 5 and, 7 later, at 8, 10, 12.
  ASSERT_EQ(blocks[9], 'A');
  ASSERT_EQ(blocks[16], 'C');
  const expanded_data e = expand(blocks, {10, 16});
  ASSERT_EQ(std::string(e.out.begin(), e.out.end()), "ABABABCABABABC");
  std::vector<std::pair<uint32_t, uint64_t>> found;
  for (const iterated_copy& c : e.found) found.push_back({c.wanted, c.offset});
  std::sort(found.begin(), found.end());
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {
      {0, 1}, {0, 3}, {0, 5}, {0, 8}, {0, 10}, {0, 12}, {1, 6}, {1, 13}};
  EXPECT_EQ(found, expected);
  // The same places without the bytes.
  std::vector<iterated_copy> places;
  expand_with_copies(blocks.data(), static_cast<uint32_t>(blocks.size()), 2, 1 << 20, nullptr,
                  {10, 16}, places);
  EXPECT_EQ(places.size(), e.found.size());
}

TEST(IteratedCopies, WantedBytesOutsideTheDataAreNotFound) {
  // Position 0 is a repeat count, 4 the data count.
  const expanded_data e = expand(iterated_bytes(4, {1}), {0, 4, 99});
  EXPECT_TRUE(e.found.empty());
}

TEST(IteratedCopies, TheLimitCutsTheExpansionAndItsWorkStaysSmall) {
  // 65535 x 65535 x 65535 x 255 bytes: far past 2^64 / 2^40.
  const bytes huge = iterated_blocks(
      0xFFFF, 1, iterated_blocks(0xFFFF, 1, iterated_blocks(0xFFFF, 1,
                                                            iterated_bytes(0xFFFF, fill_bytes(255, 0x90)))));
  const auto start = std::chrono::steady_clock::now();
  // The full size does not fit in 64 bits, so the limit has to stop the work itself, not just trim
  // a finished result.
  const expanded_data e = expand(huge, {}, false, 1000);
  EXPECT_FALSE(e.whole);
  EXPECT_EQ(e.out.size(), 1000u);
  EXPECT_EQ(e.out[999], 0x90);
  // Repeats of nothing end at once however many they are.
  const expanded_data empty = expand(iterated_blocks(0xFFFF, 1, iterated_blocks(0xFFFF, 1,
                                                                                iterated_bytes(0xFFFF, {}))));
  EXPECT_TRUE(empty.whole);
  EXPECT_TRUE(empty.out.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
