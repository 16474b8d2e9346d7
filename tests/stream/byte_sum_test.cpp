// SPDX-License-Identifier: MIT
// The byte sum of the checksum test: every way this processor runs against the
// portable loop, and the reader's checksum test the same under each way.
#include "stream/byte_sum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/dump_capture.h"

namespace {

uint32_t plain_sum(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; i++) sum += bytes[i];
  return sum & 0xFF;
}

// The ways the processor runs, but the portable one.
std::vector<sum_way> vector_ways() {
  std::vector<sum_way> ways;
  for (int i = 1; i < SUM_WAYS; i++)
    if (sum_ways[i].available) ways.push_back(sum_ways[i]);
  return ways;
}

TEST(ByteSum, PortableLoopIsTheSumModulo256) {
  std::mt19937 rng(23);
  std::vector<uint8_t> data(70000 + SUM_SLACK);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 4096u, 65538u, 70000u}) {
    SCOPED_TRACE("count " + std::to_string(count));
    EXPECT_EQ(sum_bytes_portable(data.data() + 3, count), plain_sum(data.data() + 3, count));
  }
  // All bytes 0xFF: the largest sums, well past what 16 or 24 bits hold.
  std::vector<uint8_t> ones(70000 + SUM_SLACK, 0xFF);
  EXPECT_EQ(sum_bytes_portable(ones.data(), 70000), plain_sum(ones.data(), 70000));
}

TEST(ByteSum, EveryWayAgreesWithThePortableLoop) {
  EXPECT_TRUE(sum_ways[0].available);
  std::mt19937 rng(1);
  // Room for the longest run at the widest offset, and the slack behind it,
  // which holds bytes that must stay out of the sum.
  std::vector<uint8_t> data(65538 + 64 + SUM_SLACK);
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 300; n++) counts.push_back(n);
  for (size_t n : {511u, 512u, 513u, 1000u, 4095u, 4096u, 65535u, 65538u}) counts.push_back(n);
  for (const sum_way& way : vector_ways()) {
    SCOPED_TRACE(way.name);
    for (int round = 0; round < 3; round++) {
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
      for (size_t count : counts) {
        for (size_t offset = 0; offset < 64; offset += count > 300 ? 13 : 1) {
          const uint8_t* run = data.data() + offset;
          ASSERT_EQ(way.sum(run, count), sum_bytes_portable(run, count))
              << "count " << count << " at offset " << offset;
        }
      }
    }
    // The bytes behind a run count for nothing, whatever they are.
    std::vector<uint8_t> ones(65538 + SUM_SLACK, 0xFF);
    for (size_t count : {0u, 1u, 31u, 63u, 64u, 65u, 127u, 128u, 129u, 65538u}) {
      EXPECT_EQ(way.sum(ones.data(), count), (255u * count) & 0xFF) << "count " << count;
    }
  }
}

// The in-place sum of short runs, and sum_bytes on both sides of where it
// hands over to the way in force, with the bytes behind the run nonzero.
TEST(ByteSum, ShortRunsAreSummedInPlaceAsThePortableLoopSumsThem) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(256 + SUM_SLACK);
  for (int round = 0; round < 4; round++) {
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng() | (round == 3 ? 0xFF : 0));
    for (size_t count = 0; count <= 2 * SHORT_SUM_MOST + 1; count++) {
      for (size_t offset = 0; offset < 64; offset++) {
        const uint8_t* run = data.data() + offset;
        if (count <= SHORT_SUM_MOST) {
          ASSERT_EQ(sum_short_run(run, count), plain_sum(run, count))
              << "count " << count << " at offset " << offset;
        }
        ASSERT_EQ(sum_bytes(run, count), plain_sum(run, count))
            << "count " << count << " at offset " << offset;
      }
    }
  }
}

// Records of every length from 1 to 300 contents bytes and a few long ones,
// a third of them with a wrong checksum, and a stored 0 among them: the
// listing, its checksum errors and their resynchronisation, is the same under
// every way, in both readings.
TEST(ByteSum, TheChecksumTestIsTheSameUnderEveryWay) {
  using namespace dump_capture;
  std::mt19937 rng(5);
  bytes file = theadr("SUMS");
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 300; n++) lengths.push_back(n);
  for (size_t n : {1000u, 4096u, 65000u}) lengths.push_back(n);
  for (size_t n : lengths) {
    bytes contents(n);
    for (uint8_t& b : contents) b = static_cast<uint8_t>(rng());
    bytes record = omf_record(0x8E, contents);  // TYPDEF: contents only dumped
    if (n % 3 == 0) record = omf_bad_checksum(record);
    if (n % 50 == 0) record = omf_with_checksum(record, 0);
    file = cat(file, record);
  }
  file = cat(file, modend());
  const sum_function in_force = byte_sum;
  for (const char* mode : {"--classic", "--modern"}) {
    byte_sum = sum_bytes_portable;
    const dump_result expected = dump_bytes({mode, "+A"}, file);
    ASSERT_NE(expected.out.find("Checksum"), std::string::npos);
    for (const sum_way& way : vector_ways()) {
      SCOPED_TRACE(std::string(way.name) + " " + mode);
      byte_sum = way.sum;
      const dump_result got = dump_bytes({mode, "+A"}, file);
      // Whole listings: their first difference is all a failure needs to show.
      const auto lines = split_lines(got.out);
      const auto expected_lines = split_lines(expected.out);
      size_t k = 0;
      while (k < lines.size() && k < expected_lines.size() && lines[k] == expected_lines[k]) k++;
      EXPECT_EQ(lines.size(), expected_lines.size());
      if (k < lines.size() && k < expected_lines.size()) {
        ADD_FAILURE() << "line " << k << ": " << lines[k] << "\nexpected: " << expected_lines[k];
      }
      EXPECT_EQ(got.err, expected.err);
    }
  }
  byte_sum = in_force;
}

}  // namespace
