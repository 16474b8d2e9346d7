// SPDX-License-Identifier: MIT
// Iterated data: the walker's expansion against a plain recursive one, and
// the LIDATA and LIDATA32 listing of the modern reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "records/iterated.h"
#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

// ---- a plain recursive expansion, written from the block format ----

struct reference_expansion {
  uint64_t length = 0;
  bytes first;  // at most `keep` bytes
};

uint64_t add_sat(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
uint64_t mul_sat(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// One block at `at` into `out` (`out` gets its whole expansion, up to keep
// bytes); gives its length.
uint64_t reference_block(const bytes& data, size_t& at, unsigned repeat_bytes, size_t keep,
                         bytes& out) {
  if (data.size() - at < repeat_bytes + 2) {
    at = data.size();
    return 0;
  }
  uint64_t repeat = 0;
  for (unsigned i = 0; i < repeat_bytes; i++) repeat |= uint64_t{data[at + i]} << (8 * i);
  at += repeat_bytes;
  const unsigned blocks = data[at] | (data[at + 1] << 8);
  at += 2;
  bytes once;
  uint64_t length = 0;
  if (blocks == 0) {
    if (at >= data.size()) return 0;
    size_t n = data[at++];
    if (n > data.size() - at) n = data.size() - at;
    once.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    length = n;
  } else {
    for (unsigned b = 0; b < blocks && at < data.size(); b++)
      length = add_sat(length, reference_block(data, at, repeat_bytes, keep, once));
  }
  for (uint64_t r = 0; r < repeat && out.size() < keep; r++)
    for (uint8_t byte : once)
      if (out.size() < keep) out.push_back(byte);
  return mul_sat(length, repeat);
}

reference_expansion reference(const bytes& data, unsigned repeat_bytes, size_t keep) {
  reference_expansion r;
  size_t at = 0;
  while (at < data.size()) r.length = add_sat(r.length, reference_block(data, at, repeat_bytes, keep, r.first));
  return r;
}

// A random block: small repeat counts (0 among them), nested up to `depth`.
bytes random_block(std::mt19937& random, int depth, bool wide) {
  const uint32_t repeat = random() % 5 == 0 ? 0 : random() % 7 + 1;
  if (depth == 0 || random() % 3 == 0) {
    bytes data;
    const unsigned n = random() % 6;
    for (unsigned i = 0; i < n; i++) data.push_back(static_cast<uint8_t>('a' + random() % 26));
    return iterated_bytes(repeat, data, wide);
  }
  const unsigned count = random() % 3 + 1;
  bytes nested;
  for (unsigned i = 0; i < count; i++) nested = cat(nested, random_block(random, depth - 1, wide));
  return iterated_blocks(repeat, static_cast<uint16_t>(count), nested, wide);
}

TEST(IteratedData, ExpansionMatchesARecursiveOne) {
  std::mt19937 random(18);
  for (int round = 0; round < 400; round++) {
    const bool wide = round % 2 == 1;
    bytes data;
    const int blocks = static_cast<int>(random() % 3) + 1;
    for (int i = 0; i < blocks; i++) data = cat(data, random_block(random, 4, wide));
    // Every third record cut off somewhere.
    if (round % 3 == 0 && !data.empty()) data.resize(random() % data.size());
    SCOPED_TRACE(round);
    const unsigned repeat_bytes = wide ? 4 : 2;
    for (uint32_t keep : {0u, 5u, 4096u}) {
      SCOPED_TRACE(keep);
      std::vector<uint8_t> expansion(keep + 1, 0xEE);
      const iterated_result got = expand_iterated(data.data(), static_cast<uint32_t>(data.size()),
                                                  repeat_bytes, expansion.data(), keep);
      const reference_expansion want = reference(data, repeat_bytes, keep);
      EXPECT_EQ(got.length, want.length);
      ASSERT_EQ(got.expanded, want.first.size());
      EXPECT_EQ(bytes(expansion.begin(), expansion.begin() + got.expanded), want.first);
      EXPECT_EQ(expansion[keep], 0xEE);  // nothing written past the room
    }
    // Without an expansion, the length alone (the iterated COMDAT's size).
    EXPECT_EQ(expand_iterated(data.data(), static_cast<uint32_t>(data.size()), repeat_bytes).length,
              reference(data, repeat_bytes, 0).length);
  }
}

// Long runs of copies, of one level and nested, whole and cut off by the
// room at every place within a chunk: the same bytes as the recursive one.
TEST(IteratedData, LongRepeatsMatchTheRecursiveOne) {
  const bytes three = {'a', 'b', 'c'};
  const bytes five = {1, 2, 3, 4, 5};
  const bytes wide_run(255, 0x5A);
  struct long_case {
    const char* what;
    bytes data;
    bool wide;
  };
  const long_case cases[] = {
      {"1000 copies of 3 bytes", iterated_bytes(1000, three, false), false},
      {"65,535 copies of 1 byte", iterated_bytes(65535, {0x7F}, false), false},
      {"300 copies of 7 copies of 5 bytes",
       iterated_blocks(300, 1, iterated_bytes(7, five, false), false), false},
      {"2 copies of 3 bytes, then 999 copies of 5",
       cat(iterated_bytes(2, three, false), iterated_bytes(999, five, false)), false},
      {"2^32 - 1 copies of 255 bytes", iterated_bytes(0xFFFFFFFF, wide_run, true), true},
      {"3 copies of 4 blocks of 1001 copies of 3 bytes",
       iterated_blocks(3, 4,
                       cat(cat(iterated_bytes(1001, three, true), iterated_bytes(1001, five, true)),
                           cat(iterated_bytes(1, three, true), iterated_bytes(1001, {9}, true))),
                       true),
       true},
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned repeat_bytes = c.wide ? 4 : 2;
    for (uint32_t keep : {1u, 2u, 3u, 4u, 16u, 4095u, 4096u, 65536u}) {
      SCOPED_TRACE(keep);
      std::vector<uint8_t> expansion(keep + 1, 0xEE);
      const iterated_result got = expand_iterated(c.data.data(), static_cast<uint32_t>(c.data.size()),
                                                  repeat_bytes, expansion.data(), keep);
      const reference_expansion want = reference(c.data, repeat_bytes, keep);
      EXPECT_EQ(got.length, want.length);
      ASSERT_EQ(got.expanded, want.first.size());
      EXPECT_EQ(bytes(expansion.begin(), expansion.begin() + got.expanded), want.first);
      EXPECT_EQ(expansion[keep], 0xEE);  // nothing written past the room
    }
  }
}

// ---- the listing ----

class LidataListing : public fresh_run {};

// Names 1 {}, 2 _DATA; segment 1 _DATA.
bytes context() { return cat(theadr("m"), lnames({"", "_DATA"}), segdef(omf_acbp(2, 2), 0x100, 2, 1, 1)); }

std::string head(const char* label, const char* offset) {
  const std::string tabs = std::string(label).size() >= 8 ? "\t" : "\t\t";
  return label + tabs + "Segment:" + left("_DATA", 20) + "  Offset:" + offset + "H\n";
}

std::string iterated_line(const std::string& length) { return "\t\tIterated: " + length + " bytes\n"; }

TEST_F(LidataListing, SegmentOffsetAndExpansion) {
  const bytes abc = iterated_blocks(2, 2, cat(iterated_bytes(3, cat("a")), iterated_bytes(1, cat("bc"))));
  // 1000 times 5 bytes: the first 4096 listed, 904 more.
  const bytes long_one = iterated_bytes(1000, cat("01234"));
  std::string digits;
  for (int i = 0; i < 1000; i++) digits += "01234";
  struct lidata_case {
    const char* what;
    bytes record;
    std::string plain;
    std::string details;
  };
  const lidata_case cases[] = {
      {"nested blocks", omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0x10), abc)),
       head("LIDATA", "0010"), iterated_line("10") + hex_rows(cat("aaabcaaabc"))},
      {"4-byte offset and repeat counts",
       omf_record(0xA3, cat(omf_index(1), omf_dword(0x12345678), iterated_bytes(0x10001, cat("z"), true))),
       head("LIDATA32", "12345678"), iterated_line("65537") + hex_rows(bytes(4096, 'z')) +
                                         "\t\t(61441 bytes more)\n"},
      {"longer than what is listed", omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), long_one)),
       head("LIDATA", "0000"),
       iterated_line("5000") + hex_rows(bytes(digits.begin(), digits.begin() + 4096)) +
           "\t\t(904 bytes more)\n"},
      {"exactly 4096 bytes", omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), iterated_bytes(4096, cat("q")))),
       head("LIDATA", "0000"), iterated_line("4096") + hex_rows(bytes(4096, 'q'))},
      {"no blocks", omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(2))), head("LIDATA", "0002"),
       iterated_line("0")},
      // A block that claims more data bytes than the record has expands to
      // what it has; nested blocks that claim more blocks likewise.
      {"a block claiming more than the record has",
       omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), omf_word(2), omf_word(0), 200, "xy")),
       head("LIDATA", "0000"), iterated_line("4") + hex_rows(cat("xyxy"))},
      {"more nested blocks claimed than there are",
       omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), iterated_blocks(2, 0xFFFF, iterated_bytes(1, cat("k"))))),
       head("LIDATA", "0000"), iterated_line("2") + hex_rows(cat("kk"))},
      // The fixed fields cut off read 0.
      {"cut off in the offset", omf_record(OMF_LIDATA, cat(omf_index(1), 0x34)), head("LIDATA", "0034"),
       iterated_line("0")},
      {"repeat 0 expands to nothing",
       omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), iterated_bytes(0, cat("gone")), iterated_bytes(1, cat("kept")))),
       head("LIDATA", "0000"), iterated_line("4") + hex_rows(cat("kept"))},
  };
  for (const lidata_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes file = cat(context(), c.record, modend(), theadr("after"));
    dump_result plain = dump_bytes({"--modern", "+i"}, file);
    EXPECT_EQ(plain.out, c.plain);
    dump_result verbose = dump_bytes({"--modern", "+iV"}, file);
    EXPECT_TRUE(verbose.out == c.plain + c.details) << verbose.out.substr(0, 300);
    dump_result hidden = dump_bytes({"--modern", "+gV"}, file);
    EXPECT_EQ(hidden.out, "");
    EXPECT_EQ(error_count, 0u);
    EXPECT_STREQ(module_name, "after");
  }
}

// Blocks nested as deep as a record of 65,534 bytes holds, and one past 2^64:
// the fixed stack takes them, the length stops at 2^64 - 1.
TEST_F(LidataListing, DeepNestingAndSaturation) {
  bytes deep = iterated_bytes(1, cat("d"));
  while (deep.size() + 4 <= 65534 - 3) deep = iterated_blocks(1, 1, deep);
  dump_result r = dump_bytes({"--modern", "+iV"}, cat(context(), omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), deep))));
  EXPECT_EQ(r.out, head("LIDATA", "0000") + iterated_line("1") + hex_rows(cat("d")));

  // Levels that claim one block more each than they hold: the record ends
  // inside all of them at once.
  bytes claimed = iterated_bytes(3, cat("e"));
  for (int i = 0; i < 10000; i++) claimed = iterated_blocks(1, 2, claimed);
  r = dump_bytes({"--modern", "+iV"}, cat(context(), omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), claimed))));
  EXPECT_EQ(r.out, head("LIDATA", "0000") + iterated_line("3") + hex_rows(cat("eee")));

  bytes huge = iterated_bytes(0xFFFF, cat("h"));
  for (int i = 0; i < 5; i++) huge = iterated_blocks(0xFFFF, 1, huge);
  r = dump_bytes({"--modern", "+iV"}, cat(context(), omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0), huge))));
  EXPECT_EQ(r.out, head("LIDATA", "0000") + iterated_line("18446744073709551615") +
                       hex_rows(bytes(4096, 'h')) + "\t\t(18446744073709547519 bytes more)\n");
  EXPECT_EQ(error_count, 0u);
}

TEST_F(LidataListing, ClassicReadingDumpsTheBytes) {
  const bytes contents = cat(omf_index(1), omf_word(0x10), iterated_bytes(2, cat("ab")));
  dump_result r = dump_bytes({"+iV"}, cat(context(), omf_record(OMF_LIDATA, contents)));
  EXPECT_EQ(r.out, "LIDATA\n" + hex_rows(contents));
}

}  // namespace
