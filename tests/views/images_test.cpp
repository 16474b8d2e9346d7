// SPDX-License-Identifier: MIT
// Segment images: pieces read back as runs, overwrites, offsets near 4 GiB.
#include "views/images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct piece_in {
  uint64_t offset;
  std::vector<uint8_t> bytes;
  bool overwrites;  // what image_add is to say
};
struct run_out {
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

void check(const std::vector<piece_in>& pieces, const std::vector<run_out>& expected) {
  image_release();
  segment_image image;
  for (const piece_in& p : pieces) {
    EXPECT_EQ(image_add(image, p.offset, p.bytes.data(), static_cast<uint32_t>(p.bytes.size())),
              p.overwrites)
        << "piece at " << p.offset;
  }
  std::vector<image_run> runs;
  image_runs(image, runs);
  ASSERT_EQ(runs.size(), expected.size());
  for (size_t i = 0; i < runs.size(); i++) {
    EXPECT_EQ(runs[i].offset, expected[i].offset) << "run " << i;
    EXPECT_EQ(std::vector<uint8_t>(runs[i].bytes, runs[i].bytes + runs[i].length),
              expected[i].bytes)
        << "run " << i;
  }
  image_release();
}

TEST(SegmentImage, PiecesThatTouchMakeOneRunAndGapsSplitThem) {
  SCOPED_TRACE("in order, touching");
  check({{0, {1, 2}, false}, {2, {3}, false}, {3, {4, 5}, false}}, {{0, {1, 2, 3, 4, 5}}});
  SCOPED_TRACE("a gap");
  check({{0, {1, 2}, false}, {10, {3}, false}}, {{0, {1, 2}}, {10, {3}}});
  SCOPED_TRACE("out of order");
  check({{10, {3}, false}, {0, {1, 2}, false}, {2, {9}, false}},
        {{0, {1, 2, 9}}, {10, {3}}});
  SCOPED_TRACE("nothing");
  check({}, {});
}

TEST(SegmentImage, LaterBytesOverwriteEarlierOnes) {
  check({{0, {1, 2, 3, 4}, false}, {1, {8, 9}, true}}, {{0, {1, 8, 9, 4}}});
  // Over two earlier pieces and past their end.
  check({{0, {1, 2}, false}, {2, {3, 4}, false}, {1, {7, 7, 7, 7}, true}},
        {{0, {1, 7, 7, 7, 7}}});
  // Bytes at the same offset twice: the second wins.
  check({{5, {1}, false}, {5, {2}, true}}, {{5, {2}}});
  // Touching is no overwrite, wherever it comes from.
  check({{4, {2}, false}, {0, {1, 1, 1, 1}, false}}, {{0, {1, 1, 1, 1, 2}}});
}

TEST(SegmentImage, OffsetsNear4GiBNeedNoCare) {
  check({{0xFFFFFFF0, std::vector<uint8_t>(16, 0xAA), false}, {0, {1}, false}},
        {{0, {1}}, {0xFFFFFFF0, std::vector<uint8_t>(16, 0xAA)}});
  // Only the bytes filled take room: two pieces 4 GiB apart.
  image_release();
  segment_image image;
  image_add(image, 0, std::vector<uint8_t>{1}.data(), 1);
  image_add(image, 0xFFFFFFFF, std::vector<uint8_t>{2}.data(), 1);
  EXPECT_EQ(image.end, uint64_t{1} << 32);
  EXPECT_EQ(image_bytes.size(), 2u);
  image_release();
}

TEST(SegmentImage, ReleaseGivesTheBytesBack) {
  segment_image image;
  const std::vector<uint8_t> data(100000, 1);
  image_add(image, 0, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_GE(image_bytes.capacity(), data.size());
  image_release();
  EXPECT_EQ(image_bytes.capacity(), 0u);
}

}  // namespace
