// SPDX-License-Identifier: MIT
// The record reader over files built in the test: bytes, words, the OMF
// field encodings, bounded strings, the checksum test and resynchronisation,
// the end of the data, the read limit, and files larger than one block.
#include "stream/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/state.h"
#include "driver/driver.h"
#include "dump/dump.h"
#include "support/capture.h"
#include "support/omf_builder.h"

namespace {

using namespace in_process;

constexpr uint8_t SENTINEL = 0x5A;

TEST(Reader, BytesAndLittleEndianWords) {
  const bytes data = {0x12, 0x34, 0x56, 0xFF, 0x00, 0x80};
  reader_over file(cat(data, omf_checksum_of(data)));
  EXPECT_EQ(read_position(), 0);
  EXPECT_EQ(next_byte(), 0x12);
  EXPECT_EQ(next_word(), 0x5634);
  EXPECT_EQ(next_word(), 0x00FF);
  EXPECT_EQ(read_position(), 5);
  EXPECT_EQ(next_byte(), 0x80);
  EXPECT_FALSE(stop_flag);
  // Every byte delivered is in the sum that end_record tests.
  EXPECT_EQ(end_record_output(), "");
  EXPECT_FALSE(stop_flag);
}

struct index_case {
  bytes encoded;
  uint16_t value;
  unsigned count;
};

TEST(Reader, IndexFields) {
  const index_case cases[] = {
      {{0x00}, 0, 1},           {{0x01}, 1, 1},
      {{0x7F}, 127, 1},         {{0x80, 0x00}, 0, 2},
      {{0x80, 0x05}, 5, 2},     {{0x80, 0x80}, 0x80, 2},
      {{0x81, 0x02}, 0x102, 2}, {{0xFF, 0xFF}, 0x7FFF, 2},
  };
  for (const index_case& c : cases) {
    SCOPED_TRACE("first byte " + std::to_string(c.encoded[0]));
    reader_over file(cat(c.encoded, SENTINEL));
    uint16_t value = 0xEEEE;
    EXPECT_EQ(read_index(value), c.count);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(next_byte(), SENTINEL) << "wrong number of bytes taken";

    // The same encoding over bytes in memory.
    bytes memory = cat(0x33, c.encoded, SENTINEL);
    uint16_t position = 1;
    EXPECT_EQ(index_at(memory.data(), position), c.value);
    EXPECT_EQ(static_cast<unsigned>(position), 1 + c.count);
  }
}

TEST(Reader, WordsOverMemory) {
  const bytes memory = {0x01, 0x34, 0x12, 0xFF};
  EXPECT_EQ(word_at(memory.data(), 1), 0x1234);
  EXPECT_EQ(word_at(memory.data(), 2), 0xFF12);
  EXPECT_EQ(word_at(memory.data(), 0), 0x3401);
}

struct comdef_case {
  bytes encoded;
  uint32_t value;
  unsigned count;
};

TEST(Reader, ComdefLengths) {
  const comdef_case cases[] = {
      {{0x00}, 0, 1},
      {{0x7F}, 0x7F, 1},
      {{0x81, 0x34, 0x12}, 0x1234, 3},
      {{0x81, 0xFF, 0xFF}, 0xFFFF, 3},
      {{0x84, 0x56, 0x34, 0x12}, 0x123456, 4},
      {{0x84, 0xFF, 0xFF, 0xFF}, 0xFFFFFF, 4},
      {{0x88, 0x78, 0x56, 0x34, 0x12}, 0x12345678, 5},
      {{0x88, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, 5},
      // Every other prefix from 0x80 up takes four bytes as well.
      {{0x80, 0x01, 0x02, 0x03, 0x04}, 0x04030201, 5},
      {{0x82, 0x01, 0x02, 0x03, 0x04}, 0x04030201, 5},
      {{0x83, 0x01, 0x00, 0x00, 0x00}, 1, 5},
      {{0x85, 0x00, 0x00, 0x00, 0x80}, 0x80000000u, 5},
      {{0x87, 0x10, 0x00, 0x00, 0x00}, 0x10, 5},
      {{0x89, 0x00, 0x01, 0x00, 0x00}, 0x100, 5},
      {{0xFF, 0xEF, 0xBE, 0xAD, 0xDE}, 0xDEADBEEFu, 5},
  };
  for (const comdef_case& c : cases) {
    SCOPED_TRACE("prefix " + std::to_string(c.encoded[0]));
    reader_over file(cat(c.encoded, SENTINEL));
    uint32_t value = 0xEEEEEEEE;
    EXPECT_EQ(read_comdef_length(value), c.count);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(next_byte(), SENTINEL) << "wrong number of bytes taken";
  }
}

// ---- read_string ----

struct string_case {
  const char* what;
  bytes input;  // the count bytes in the file
  uint16_t capacity;
  bool printable_only;
  bytes stored;         // what ends up in the destination before its zero byte
  std::string message;  // the first of the two report lines, or ""
};

TEST(Reader, ReadStringStoresAtMostTheCapacity) {
  const string_case cases[] = {
      {"count 0", {}, 10, true, {}, ""},
      {"count below capacity", {'A', 'B'}, 10, false, {'A', 'B'}, ""},
      {"count equal to capacity", {'A', 'B', 'C'}, 3, true, {'A', 'B', 'C'}, ""},
      {"filter on",
       {0x09, 0x7F, 0xB0, 0x20, 0x7E, 0x41, 0x00, 0x1F, 0xFF},
       16,
       true,
       {' ', ' ', ' ', ' ', '~', 'A', ' ', ' ', ' '},
       ""},
      {"filter off",
       {0x09, 0x7F, 0xB0, 0x20, 0x7E, 0x41, 0x00, 0x1F, 0xFF},
       16,
       false,
       {0x09, 0x7F, 0xB0, 0x20, 0x7E, 0x41, 0x00, 0x1F, 0xFF},
       ""},
      // Too long and not fatal: reported, and only the last capacity bytes kept.
      {"count above capacity",
       {'A', 'B', 'C', 'D', 'E', 'F'},
       4,
       false,
       {'C', 'D', 'E', 'F'},
       "*** Record has data too large (6 bytes) for 4-byte buffer\n"},
      {"count above capacity, filtered",
       {'a', 0x09, 'b', 0x01},
       2,
       true,
       {'b', ' '},
       "*** Record has data too large (4 bytes) for 2-byte buffer\n"},
      {"capacity 0",
       {'x', 'y', 'z', 'w', 'v'},
       0,
       true,
       {},
       "*** Record has data too large (5 bytes) for 0-byte buffer\n"},
  };
  for (const string_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The string, a checksum byte that completes its sum, the sentinel.
    reader_over file(cat(c.input, omf_checksum_of(c.input), SENTINEL));
    current_file = "dir/file.obj";
    record_start = 0x2468ACE;
    // Room for the stored bytes and the zero byte, then a guard that must
    // stay untouched.
    std::vector<uint8_t> dest(c.stored.size() + 1 + 8, 0xEE);
    captured_output printed = capture_output([&] {
      read_string(static_cast<uint16_t>(c.input.size()), dest.data(), c.printable_only, c.capacity,
                  false);
    });
    EXPECT_EQ(bytes(dest.begin(), dest.begin() + static_cast<long>(c.stored.size())), c.stored);
    EXPECT_EQ(dest[c.stored.size()], 0) << "no terminating zero";
    for (size_t i = c.stored.size() + 1; i < dest.size(); i++) {
      EXPECT_EQ(dest[i], 0xEE) << "written beyond the stored bytes at " << i;
    }
    if (c.message.empty()) {
      EXPECT_EQ(printed.out, "");
      EXPECT_EQ(error_count, 0u);
    } else {
      EXPECT_EQ(printed.out, c.message + "*** At offset: 02468ACEH in file: dir/file.obj\n");
      EXPECT_EQ(error_count, 1u);
    }
    EXPECT_EQ(printed.err, "");
    // Every byte of the string is consumed and summed, kept or not.
    EXPECT_EQ(end_record_output(), "");
    EXPECT_EQ(next_byte(), SENTINEL);
  }
}

// read_text copies a text that lies in the buffer sixteen (or eight) bytes
// at a time, its filter working on all of them at once.  A byte before the
// text is read first, so that the block is in the buffer and the fast copy
// runs: every byte value then passes through every lane of a step, for texts
// whose last step is full or partial, filtered and not.
TEST(Reader, ReadTextInWordsFiltersEveryByteInEveryLane) {
  ASSERT_TRUE(TEXT_BY_WORDS) << "the word copy runs on little-endian machines";
  constexpr size_t LANES = 16;
  bytes text(256 * LANES);
  for (size_t k = 0; k < 256; k++) {
    for (size_t lane = 0; lane < LANES; lane++) text[LANES * k + lane] = static_cast<uint8_t>(k + 31 * lane);
  }
  for (size_t count : {size_t{4096}, text.size() - 3, text.size() - 15, size_t{17}, size_t{9},
                       size_t{1}}) {
    for (bool printable_only : {true, false}) {
      SCOPED_TRACE("count " + std::to_string(count) + (printable_only ? ", filtered" : ""));
      const bytes body(text.begin(), text.begin() + static_cast<long>(count));
      const bytes record = cat(0x41, body);
      reader_over file(cat(record, omf_checksum_of(record), SENTINEL, fill_bytes(16, 0x33)));
      ASSERT_EQ(next_byte(), 0x41);
      std::vector<uint8_t> dest(4096 + 1 + TEXT_SLACK, 0xEE);
      read_text(static_cast<uint16_t>(count), dest.data(), printable_only, 4096, true);
      for (size_t i = 0; i < count; i++) {
        const uint8_t b = body[i];
        const uint8_t want = printable_only && (b < 0x20 || b > 0x7E) ? ' ' : b;
        if (dest[i] != want) {
          ADD_FAILURE() << "byte 0x" << std::hex << unsigned{b} << " in lane " << std::dec
                        << (i % LANES) << " came out as 0x" << std::hex << unsigned{dest[i]};
          break;
        }
      }
      EXPECT_EQ(dest[count], 0) << "no terminating zero";
      EXPECT_EQ(end_record_output(), "") << "every byte of the text is summed once";
      EXPECT_EQ(next_byte(), SENTINEL);
    }
  }
}

TEST(Reader, ReadStringTooLongAndFatalEndsTheRun) {
  reader_over file(cat(fill_bytes(300, 'q'), SENTINEL));
  current_file = "big.obj";
  record_start = 0x40;
  std::vector<uint8_t> dest(257 + 8, 0xEE);
  int status = -1;
  exit_hook_guard hook;
  captured_output printed = capture_output([&] {
    try {
      read_string(300, dest.data(), true, 256, true);
    } catch (const run_ended& ended) {
      status = ended.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(printed.out,
            "*** Record has data too large (300 bytes) for 256-byte buffer\n"
            "*** At offset: 00000040H in file: big.obj\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(error_count, 1u);
}

TEST(Reader, ReadStringFatalButFittingIsQuiet) {
  reader_over file(cat(bytes{'o', 'k'}, SENTINEL));
  uint8_t dest[3] = {0xEE, 0xEE, 0xEE};
  exit_hook_guard hook;
  captured_output printed = capture_output([&] { read_string(2, dest, true, 2, true); });
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest)), "ok");
  EXPECT_EQ(next_byte(), SENTINEL);
}

TEST(Reader, ReadNameTakesItsLengthByte) {
  reader_over file(bytes{0x03, 'a', 0x09, 'c', SENTINEL});
  uint8_t dest[257];
  EXPECT_EQ(read_name(dest, 256, true), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest)), "a c");
  EXPECT_EQ(next_byte(), SENTINEL);
}

// ---- end_record ----

// Two records: A at 0 with the contents 11 22 33 and its checksum 0x1C, B at
// 7 with the contents 44 and its checksum 0x3E.
const bytes RECORD_A = {0x7A, 0x04, 0x00, 0x11, 0x22, 0x33, 0x1C};
const bytes RECORD_B = {0x7C, 0x02, 0x00, 0x44, 0x3E};

struct resync_case {
  unsigned consumed;  // content bytes the "decoder" takes before end_record
  std::string message;
};

// Whatever a decoder consumed, a mismatch moves the reader to record_start +
// record_length + 3, where B begins.
TEST(Reader, EndRecordTestsTheSumAndResynchronises) {
  ASSERT_EQ(omf_byte_sum(RECORD_A), 0);
  ASSERT_EQ(omf_byte_sum(RECORD_B), 0);
  const resync_case cases[] = {
      {3, ""},
      // The byte taken as the checksum, then the two's complement of the sum
      // of the bytes before it.
      {0, "*** Error: Checksum 0x11 unequal to computed checksum 0x82\n"},
      {1, "*** Error: Checksum 0x22 unequal to computed checksum 0x71\n"},
      {2, "*** Error: Checksum 0x33 unequal to computed checksum 0x4F\n"},
      {4, "*** Error: Checksum 0x7C unequal to computed checksum 0x00\n"},
      {6, "*** Error: Checksum 0x00 unequal to computed checksum 0x82\n"},
  };
  for (const resync_case& c : cases) {
    SCOPED_TRACE("consumed " + std::to_string(c.consumed));
    reader_over file(cat(RECORD_A, RECORD_B, SENTINEL));
    current_file = "t.obj";
    captured_output printed = capture_output([&] {
      ASSERT_EQ(begin_record(), 0x7A);
      ASSERT_EQ(record_length, 4);
      for (unsigned i = 0; i < c.consumed; i++) next_byte();
      end_record();
      EXPECT_EQ(read_position(), 7);

      // B is read as if nothing had happened.
      EXPECT_EQ(begin_record(), 0x7C);
      EXPECT_EQ(record_start, 7u);
      EXPECT_EQ(next_byte(), 0x44);
      end_record();
    });
    if (c.message.empty()) {
      EXPECT_EQ(printed.out, "");
      EXPECT_EQ(error_count, 0u);
    } else {
      EXPECT_EQ(printed.out, c.message + "*** At offset: 00000000H in file: t.obj\n");
      EXPECT_EQ(error_count, 1u);
    }
    EXPECT_EQ(next_byte(), SENTINEL);
    EXPECT_FALSE(stop_flag);
  }
}

struct stored_case {
  const char* what;
  bytes record;
  std::string message;
};

TEST(Reader, NoStoredChecksumIsExempt) {
  const stored_case cases[] = {
      {"right checksum", {0x7A, 0x02, 0x00, 0x05, 0x7F}, ""},
      {"stored 0 that does not match",
       {0x7A, 0x02, 0x00, 0x05, 0x00},
       "*** Error: Checksum 0x00 unequal to computed checksum 0x7F\n"},
      {"stored 0 that matches: 88 02 00 76 sum to 0x100", {0x88, 0x02, 0x00, 0x76, 0x00}, ""},
      {"one too high",
       {0x7A, 0x02, 0x00, 0x05, 0x80},
       "*** Error: Checksum 0x80 unequal to computed checksum 0x7F\n"},
      {"stored 0xFF",
       {0x7A, 0x02, 0x00, 0x05, 0xFF},
       "*** Error: Checksum 0xFF unequal to computed checksum 0x7F\n"},
  };
  for (const stored_case& c : cases) {
    SCOPED_TRACE(c.what);
    reader_over file(cat(c.record, SENTINEL));
    current_file = "c.obj";
    captured_output printed = capture_output([&] {
      begin_record();
      next_byte();
      end_record();
    });
    EXPECT_EQ(printed.out,
              c.message.empty() ? "" : c.message + "*** At offset: 00000000H in file: c.obj\n");
    EXPECT_EQ(next_byte(), SENTINEL);
  }
}

// ---- the end of the data ----

TEST(Reader, EmptyFileEndsAtTheFirstByte) {
  reader_over file(bytes{});
  EXPECT_FALSE(stop_flag);
  EXPECT_EQ(next_byte(), 0);
  EXPECT_TRUE(stop_flag);
  EXPECT_TRUE(end_of_data);
  // The zeros add nothing: a stored 0 matches the empty sum.
  EXPECT_EQ(end_record_output(), "");
}

TEST(Reader, PastTheEndEveryByteIsAZeroThatAddsNothing) {
  reader_over file(bytes{0x01, 0x02});
  current_file = "z.obj";
  EXPECT_EQ(next_byte(), 0x01);
  EXPECT_EQ(next_byte(), 0x02);
  EXPECT_FALSE(stop_flag);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(next_byte(), 0) << i;
    EXPECT_TRUE(stop_flag);
    EXPECT_TRUE(end_of_data);
  }
  EXPECT_EQ(next_word(), 0);
  // Clearing the stop flag does not bring the data back.
  stop_flag = false;
  EXPECT_EQ(next_byte(), 0);
  EXPECT_TRUE(stop_flag);
  // The sum is still 01 + 02: the stored 0 read past the end is tested
  // against its complement 0xFD.
  EXPECT_EQ(end_record_output(),
            "*** Error: Checksum 0x00 unequal to computed checksum 0xFD\n"
            "*** At offset: 00000000H in file: z.obj\n");
}

// A record cut off by the end of the file finishes on zeros: the stored
// checksum reads as 0 and is tested against what was read.
TEST(Reader, RecordCutByTheEndOfTheFile) {
  reader_over file(bytes{0x7A, 0x05, 0x00, 0x11});
  current_file = "cut.obj";
  captured_output printed = capture_output([&] {
    begin_record();
    for (int i = 0; i < 4; i++) next_byte();
    end_record();
  });
  // 7A + 05 + 00 + 11 = 0x90; its complement is 0x70.
  EXPECT_EQ(printed.out,
            "*** Error: Checksum 0x00 unequal to computed checksum 0x70\n"
            "*** At offset: 00000000H in file: cut.obj\n");
  EXPECT_TRUE(stop_flag);
  EXPECT_EQ(next_byte(), 0);
}

// Neither a resynchronisation nor a higher limit undoes the end of the data.
TEST(Reader, EndOfDataIsStickyUntilTheNextFile) {
  const bytes data = cat(RECORD_A, RECORD_B);
  reader_over file(data);
  current_file = "s.obj";
  set_read_limit(4);  // inside A, after its first content byte
  captured_output printed = capture_output([&] {
    begin_record();
    EXPECT_EQ(next_byte(), 0x11);
    EXPECT_EQ(next_byte(), 0);
    EXPECT_TRUE(end_of_data);
    EXPECT_EQ(next_byte(), 0);
    set_read_limit(static_cast<int64_t>(data.size()));
    end_record();  // stored 0 against 0x71: resynchronises to 7
    EXPECT_EQ(next_byte(), 0);
    EXPECT_TRUE(stop_flag);
  });
  EXPECT_EQ(printed.out,
            "*** Error: Checksum 0x00 unequal to computed checksum 0x71\n"
            "*** At offset: 00000000H in file: s.obj\n");

  // A new file starts afresh.
  reader_over again(data);
  EXPECT_EQ(next_byte(), 0x7A);
  EXPECT_FALSE(end_of_data);
}

struct limit_case {
  const char* what;
  unsigned read_first;  // bytes read before the limit is changed
  int64_t limit;
  bytes delivered;  // the bytes delivered after the change, until the stop
};

TEST(Reader, ReadLimitEndsTheData) {
  const bytes data = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const limit_case cases[] = {
      {"the file's length", 5, 10, {15, 16, 17, 18, 19}},
      {"inside the rest", 5, 7, {15, 16}},
      {"at the position", 5, 5, {}},
      {"below the position", 5, 3, {}},
      {"zero", 5, 0, {}},
      {"beyond the file", 5, 100, {15, 16, 17, 18, 19}},
      // A 32-bit dictionary offset with its top bit set is negative.
      {"top bit of 32 set, at the start", 0, static_cast<int32_t>(0x80000000u), {}},
      {"top bit of 32 set, later", 5, static_cast<int32_t>(0xFFFFFFF0u), {}},
      {"top bit of 64 set", 2, INT64_MIN, {}},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.what);
    reader_over file(data);
    for (unsigned i = 0; i < c.read_first; i++) ASSERT_EQ(next_byte(), data[i]);
    set_read_limit(c.limit);
    bytes delivered;
    for (int i = 0; i < 20; i++) {
      uint8_t b = next_byte();
      if (stop_flag) break;
      delivered.push_back(b);
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_TRUE(stop_flag);
    EXPECT_TRUE(end_of_data);
  }
}

// ---- more than one block ----

// Records of seven bytes laid end to end over three blocks; some of them
// straddle each block boundary.
TEST(Reader, RecordsStraddlingBlockBoundaries) {
  bytes data;
  const unsigned records = (2 * READ_BLOCK + 5000) / 7;
  for (unsigned i = 0; i < records; i++) {
    bytes record = omf_record(0x7A, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                     static_cast<uint8_t>(i >> 16)});
    data.insert(data.end(), record.begin(), record.end());
  }
  ASSERT_GT(data.size(), 2u * READ_BLOCK);
  reader_over file(data);
  current_file = "many.obj";
  unsigned seen = 0;
  captured_output printed = capture_output([&] {
    while (true) {
      uint8_t type = begin_record();
      if (stop_flag) break;
      ASSERT_EQ(type, 0x7A) << "record " << seen;
      ASSERT_EQ(record_start, 7u * seen);
      ASSERT_EQ(record_length, 4);
      EXPECT_EQ(next_byte(), static_cast<uint8_t>(seen));
      EXPECT_EQ(next_byte(), static_cast<uint8_t>(seen >> 8));
      EXPECT_EQ(next_byte(), static_cast<uint8_t>(seen >> 16));
      end_record();
      seen++;
    }
  });
  EXPECT_EQ(seen, records);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(error_count, 0u);
}

// A length field of 0xFFFF puts the next record 65,538 bytes on, in the next
// block; a decoder that stopped early is brought there.
TEST(Reader, ResynchronisationIntoTheNextBlock) {
  const bytes big = omf_record(0x7A, fill_bytes(65534, 0x01));
  ASSERT_EQ(big.size(), 65538u);
  reader_over file(cat(big, RECORD_B, SENTINEL));
  current_file = "big.obj";
  captured_output printed = capture_output([&] {
    begin_record();
    EXPECT_EQ(record_length, 0xFFFF);
    for (int i = 0; i < 10; i++) next_byte();
    end_record();
    EXPECT_EQ(read_position(), 65538);
    EXPECT_EQ(begin_record(), 0x7C);
    EXPECT_EQ(next_byte(), 0x44);
    end_record();
  });
  // 7A + FF + FF + ten 01 bytes = 0x282: the complement of 0x82 is 0x7E.
  EXPECT_EQ(printed.out,
            "*** Error: Checksum 0x01 unequal to computed checksum 0x7E\n"
            "*** At offset: 00000000H in file: big.obj\n");
  EXPECT_EQ(next_byte(), SENTINEL);
}

// Bytes far beyond the current record's start (more than half a block) are
// refilled from their own offset; a move back before the block refills
// there, from the record's start.  The bytes delivered are the file's either way.
TEST(Reader, RefillsFarFromTheRecordAndBackBeforeTheBlock) {
  bytes data(3 * READ_BLOCK);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + i / 251);
  reader_over file(data);
  record_start = 0;
  for (uint32_t i = 0; i < READ_BLOCK + 10; i++) ASSERT_EQ(next_byte(), data[i]) << i;
  EXPECT_EQ(buffer_base, static_cast<int64_t>(READ_BLOCK));
  seek_reader(100);
  EXPECT_EQ(read_position(), 100);
  for (uint32_t i = 100; i < 120; i++) ASSERT_EQ(next_byte(), data[i]) << i;
  // The record starts at 0, near enough: the block starts there again.
  EXPECT_EQ(buffer_base, 0);
  EXPECT_FALSE(stop_flag);
}

// A read that fails in the middle of the file ends the data like its end,
// and is reported in the listing and counted.
TEST(Reader, ReadErrorMidFileEndsTheData) {
  bytes data(READ_BLOCK + 100);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 1);
  reader_over file(data);
  for (uint32_t i = 0; i < READ_BLOCK; i++) {
    ASSERT_EQ(next_byte(), data[i]) << "offset " << i;
  }
#ifndef _WIN32
  // Reading a directory fails (EISDIR): put one where the file was.
  int directory = open(test_temp_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(dup2(directory, input_handle), input_handle);
  close(directory);
  const int read_errno = EISDIR;
#else
  // Reading a file opened only for writing fails (access denied): put one
  // where the file was.
  const std::string other = write_temp_file("write_only.bin", bytes{1, 2, 3});
  int write_only = _open(other.c_str(), _O_WRONLY | _O_BINARY);
  ASSERT_GE(write_only, 0);
  ASSERT_EQ(dup2(write_only, input_handle), 0);
  close(write_only);
  const int read_errno = EACCES;
#endif
  current_file = "mid.obj";
  record_start = READ_BLOCK - 3;  // a record that the failed read cuts off
  captured_output printed = capture_output([&] {
    EXPECT_EQ(next_byte(), 0);
    EXPECT_EQ(next_byte(), 0);
  });
  EXPECT_TRUE(stop_flag);
  EXPECT_TRUE(end_of_data);
  // Once: the second byte comes from the ended data without a read.
  EXPECT_EQ(printed.out, std::string("*** Error: read error: ") + strerror(read_errno) + "\n" +
                             "*** At offset: 0001FFFDH in file: mid.obj\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(error_count, 1u);
}

}  // namespace
