// SPDX-License-Identifier: MIT
// Hex dump lines: the layout of one line, record contents dumped through the
// reader ("+" lines), and raw records dumped straight from the file.
#include "stream/hexdump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "support/capture.h"
#include "support/omf_builder.h"

namespace {

using namespace in_process;

// The ways this processor runs, with their names.
std::vector<std::pair<hex_way, const char*>> available_ways() {
  std::vector<std::pair<hex_way, const char*>> ways;
  const std::pair<hex_way, const char*> all[] = {
      {HEX_TABLE, "table"}, {HEX_SHUFFLED, "shuffles"}, {HEX_PAIRED, "pairs"}, {HEX_PERMUTES, "permutes"}};
  for (const auto& w : all)
    if (hex_way_available(w.first)) ways.push_back(w);
  return ways;
}

// Sets hex_lines_way for a scope, and back to what it was.
struct way_set {
  hex_way saved = hex_lines_way;
  explicit way_set(hex_way way) { hex_lines_way = way; }
  ~way_set() { hex_lines_way = saved; }
};

// The THEADR record that names the module HELLO.ASM.
const bytes HELLO = {0x80, 0x0B, 0x00, 0x09, 'H', 'E', 'L', 'L', 'O', '.', 'A', 'S', 'M', 0xE9};
const std::string HELLO_LINE =
    "00000: 80 0B 00 09 48 45 4C 4C  4F 2E 41 53 4D E9         ....HELLO.ASM.";

struct line_case {
  const char* what;
  bytes data;
  uint64_t offset;
  std::string line;
  size_t rendering_at;  // index of the first rendered character
};

TEST(HexLine, Layout) {
  const line_case cases[] = {
      {"the HELLO.ASM THEADR", HELLO, 0, HELLO_LINE, 58},
      // Cells of missing bytes are blank; the rendering is not filled up.
      {"8 bytes",
       {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07},
       0x10,
       "00010: 00 01 02 03 04 05 06 07" + std::string(28, ' ') + "........",
       58},
      {"1 byte", {0x41}, 0xABCDE, "ABCDE: 41" + std::string(49, ' ') + "A", 58},
      // 0x20 to 0x7E show as themselves, everything else as '.'.
      {"rendering of 0x7F, 0x20 and neighbours",
       {0x7F, 0x20, 0x7E, 0x1F, 0x80, 0xFF, 0x61},
       0,
       "00000: 7F 20 7E 1F 80 FF 61" + std::string(31, ' ') + ". ~...a",
       58},
      {"16 bytes, the largest five-digit offset",
       {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
        0x3F},
       0xFFFFF,
       "FFFFF: 30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F   0123456789:;<=>?",
       58},
      // A longer offset pushes everything after it to the right.
      {"six-digit offset",
       {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
        0x3F},
       0x100000,
       "100000: 30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F   0123456789:;<=>?",
       59},
      {"eight-digit offset, 3 bytes",
       {0xDE, 0xAD, 0x21},
       0x12345678,
       "12345678: DE AD 21" + std::string(43, ' ') + "..!",
       61},
      {"seven-digit offset, 1 byte", {0x41}, 0x6400000, "6400000: 41" + std::string(49, ' ') + "A", 60},
      {"offset past 4 GiB", {0x41}, 0x123456789ULL, "123456789: 41" + std::string(49, ' ') + "A", 62},
  };
  for (const auto& [way, way_name] : available_ways()) {
    way_set set(way);
    for (const line_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + way_name);
      std::string line = hex_line(c.data.data(), static_cast<unsigned>(c.data.size()), c.offset);
      EXPECT_EQ(line, c.line);
      EXPECT_EQ(line.size(), c.rendering_at + c.data.size());
      ASSERT_GE(line.size(), c.rendering_at);
      EXPECT_EQ(line.substr(c.rendering_at - 2, 2), "  ");
    }
  }
}

TEST(HexLine, CellColumnsOfAFullLine) {
  bytes data;
  for (uint8_t b = 0xA0; b < 0xB0; b++) data.push_back(b);
  std::string line = hex_line(data.data(), 16, 0);
  ASSERT_EQ(line.size(), 74u);
  // Cell k (from 1) at columns 3k + 5 and 3k + 6 for k <= 8, one column
  // further on for k >= 9; columns counted from 1.
  for (int k = 1; k <= 16; k++) {
    SCOPED_TRACE("cell " + std::to_string(k));
    size_t column = static_cast<size_t>(k <= 8 ? 3 * k + 5 : 3 * k + 6);
    char high = 'A';
    char low = "0123456789ABCDEF"[k - 1];
    EXPECT_EQ(line[column - 1], high);
    EXPECT_EQ(line[column], low);
    EXPECT_EQ(line[column + 1], ' ');
  }
  EXPECT_EQ(line[31], ' ');  // the extra space after cell 8, column 32
}

// Full lines come from byte permutes or shuffles when the processor has
// them, otherwise from a table: every way gives printf's cells for every byte
// value.
TEST(HexLine, FullLinesTheSameEveryWay) {
  for (int first = 0; first < 256; first += 16) {
    uint8_t data[16];
    std::string cells;
    for (int i = 0; i < 16; i++) {
      data[i] = static_cast<uint8_t>(first + i);
      char cell[8];
      snprintf(cell, sizeof cell, "%02X ", first + i);
      cells += cell;
      if (i == 7) cells += ' ';
    }
    SCOPED_TRACE("bytes from " + std::to_string(first));
    for (const auto& [way, way_name] : available_ways()) {
      way_set set(way);
      std::string line = hex_line(data, 16, 0x12340);
      EXPECT_EQ(line.substr(0, 56), "12340: " + cells) << way_name;
    }
  }
}

// ---- many lines ----

// What the lines of `count` bytes from `offset` on must be, built with
// snprintf: at least five offset digits, sixteen "%02X " cells with a blank
// one for each missing byte and an extra space after the eighth, two spaces,
// and the characters (0x20 to 0x7E as themselves, others as '.').
std::string printf_lines(bool plus, const uint8_t* data, size_t count, uint64_t offset) {
  std::string text;
  for (size_t at = 0; at < count; at += 16) {
    const size_t n = count - at < 16 ? count - at : 16;
    char piece[32];
    snprintf(piece, sizeof piece, "%s%05llX: ", plus ? "+" : "",
             static_cast<unsigned long long>(offset + at));
    text += piece;
    for (size_t i = 0; i < 16; i++) {
      if (i < n) {
        snprintf(piece, sizeof piece, "%02X ", data[at + i]);
        text += piece;
      } else {
        text += "   ";
      }
      if (i == 7) text += ' ';
    }
    text += "  ";
    for (size_t i = 0; i < n; i++) {
      const uint8_t b = data[at + i];
      text += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    text += '\n';
  }
  return text;
}

// Every byte value, in an order that is not a run.
bytes mixed_bytes(size_t count, uint64_t from = 0) {
  bytes data(count);
  for (size_t i = 0; i < count; i++) data[i] = static_cast<uint8_t>(((from + i) * 37 + 11) & 0xFF);
  return data;
}

// Lines are written in batches of up to 64, and by the permute way four at a
// time: batches that end on a full line and on a short one, blocks of four
// lines whole and cut, exactly 64 lines, and more than one batch.
const size_t BATCH_SIZES[] = {1,   15,  16,  17,   40,   48,   63,   64,   65,
                              127, 128, 129, 1008, 1024, 1025, 1040, 1045, 3000};

TEST(HexLines, PlusLinesInBatchesEveryWay) {
  for (const auto& [way, way_name] : available_ways()) {
    way_set set(way);
    for (size_t count : BATCH_SIZES) {
      SCOPED_TRACE(std::to_string(count) + " bytes, " + way_name);
      const bytes data = mixed_bytes(count);
      captured_output printed =
          capture_output([&] { dump_bytes(data.data(), static_cast<uint32_t>(count)); });
      EXPECT_EQ(printed.out, printf_lines(true, data.data(), count, 0));
    }
  }
}

// Raw lines straight from the file: with five-digit offsets, and across
// 0x100000, where a batch goes on with six digits.
TEST(HexLines, RawLinesInBatchesEveryWay) {
  const bytes file = mixed_bytes(0x100000 + 0x1000);
  struct raw_batch {
    uint64_t start;
    uint32_t count;
  };
  const raw_batch cases[] = {
      {0x12345, 1045}, {0x400, 1024}, {0xFFFC0, 16}, {0xFFFC0, 3000}, {0xFFE07, 1041}, {0x100010, 40},
  };
  reader_over reader(file);
  for (const auto& [way, way_name] : available_ways()) {
    way_set set(way);
    for (const raw_batch& c : cases) {
      char what[64];
      snprintf(what, sizeof what, "%u bytes from 0x%llX, %s", c.count,
               static_cast<unsigned long long>(c.start), way_name);
      SCOPED_TRACE(what);
      captured_output printed = capture_output([&] { dump_raw(c.start, c.count); });
      EXPECT_EQ(printed.out, printf_lines(false, file.data() + c.start, c.count, c.start));
    }
  }
}

// A batch that does not fit behind what the output buffer holds already:
// what was there is written first, and nothing is lost or repeated.
TEST(HexLines, BatchBehindAnAlmostFullBuffer) {
  const bytes data = mixed_bytes(3000);
  for (size_t room : {size_t{1}, size_t{100}, size_t{127}, size_t{128}, size_t{5000}}) {
    for (const auto& [way, way_name] : available_ways()) {
      way_set set(way);
      SCOPED_TRACE(std::to_string(room) + " bytes left, " + way_name);
      const std::string filler(OUT_CAPACITY - room, 'x');
      captured_output printed = capture_output([&] {
        out_bytes(filler.data(), filler.size());
        dump_bytes(data.data(), static_cast<uint32_t>(data.size()));
      });
      EXPECT_EQ(printed.out, filler + printf_lines(true, data.data(), data.size(), 0));
    }
  }
}

// ---- dump_rest ----

struct rest_case {
  const char* what;
  bytes contents;  // in the file, then a checksum byte and a sentinel
  uint16_t count;  // at most the size of the contents
  bool show;
  std::string out;
};

TEST(DumpRest, ConsumesThroughTheReaderAndPrintsPlusLines) {
  bytes seventeen;
  for (uint8_t b = 0x40; b <= 0x50; b++) seventeen.push_back(b);
  bytes thirty_two;
  for (int i = 0; i < 32; i++) thirty_two.push_back(static_cast<uint8_t>(0x61 + i % 26));
  const rest_case cases[] = {
      {"count 0", {}, 0, true, ""},
      {"17 bytes shown", seventeen, 17, true,
       "+00000: 40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F   @ABCDEFGHIJKLMNO\n"
       "+00010: 50" +
           std::string(49, ' ') + "P\n"},
      {"17 bytes not shown", seventeen, 17, false, ""},
      {"32 bytes shown", thirty_two, 32, true,
       "+00000: 61 62 63 64 65 66 67 68  69 6A 6B 6C 6D 6E 6F 70   abcdefghijklmnop\n"
       "+00010: 71 72 73 74 75 76 77 78  79 7A 61 62 63 64 65 66   qrstuvwxyzabcdef\n"},
      {"3 bytes", {0x40, 0x41, 0x42}, 3, true, "+00000: 40 41 42" + std::string(43, ' ') + "@AB\n"},
  };
  for (const rest_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.contents.size(), c.count);
    reader_over file(cat(c.contents, omf_checksum_of(c.contents), 0x5A));
    current_file = "r.obj";
    captured_output printed = capture_output([&] { dump_rest(c.count, c.show); });
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(read_position(), c.count);
    // Shown or not, every byte passed through the sum.
    EXPECT_EQ(end_record_output(), "");
    EXPECT_EQ(next_byte(), 0x5A);
  }
}

// Past the end of the data the reader gives zeros, and they are dumped.
TEST(DumpRest, ZerosPastTheEndOfTheData) {
  reader_over file(bytes{0x01, 0x02, 0x03});
  captured_output printed = capture_output([&] { dump_rest(5, true); });
  EXPECT_EQ(printed.out, "+00000: 01 02 03 00 00" + std::string(37, ' ') + ".....\n");
  EXPECT_TRUE(stop_flag);
}

// ---- dump_raw ----

struct raw_case {
  const char* what;
  uint64_t start;
  uint32_t count;
  std::string out;
};

TEST(DumpRaw, PrintsStraightFromTheFileWithFileOffsets) {
  // 28 bytes 0x00..0x1B, the HELLO record at 0x1C, then 0xC0..0xCF.
  bytes data;
  for (uint8_t b = 0; b < 0x1C; b++) data.push_back(b);
  data = cat(data, HELLO);
  for (uint8_t b = 0xC0; b <= 0xCF; b++) data.push_back(b);
  ASSERT_EQ(data.size(), 58u);
  const raw_case cases[] = {
      {"a whole record", 0x1C, 14, "0001C" + HELLO_LINE.substr(5) + "\n"},
      {"several lines", 5, 33,
       "00005: 05 06 07 08 09 0A 0B 0C  0D 0E 0F 10 11 12 13 14   ................\n"
       "00015: 15 16 17 18 19 1A 1B 80  0B 00 09 48 45 4C 4C 4F   ...........HELLO\n"
       "00025: 2E" +
           std::string(49, ' ') + ".\n"},
      {"cut short by the end of the file", 52, 20,
       "00034: CA CB CC CD CE CF" + std::string(34, ' ') + "......\n"},
      {"starting at the end of the file", 58, 10, ""},
      {"starting beyond it", 1000, 10, ""},
      {"count 0", 0, 0, ""},
  };
  for (const raw_case& c : cases) {
    SCOPED_TRACE(c.what);
    reader_over file(data);
    captured_output printed = capture_output([&] { dump_raw(c.start, c.count); });
    EXPECT_EQ(printed.out, c.out);
  }
}

TEST(DumpRaw, LeavesTheReaderWhereItWas) {
  reader_over file(HELLO);
  EXPECT_EQ(next_byte(), 0x80);
  EXPECT_EQ(next_word(), 0x000B);
  captured_output printed = capture_output([&] { dump_raw(0, 14); });
  EXPECT_EQ(printed.out, HELLO_LINE + "\n");
  EXPECT_EQ(read_position(), 3);
  EXPECT_EQ(next_byte(), 0x09);
  EXPECT_EQ(next_byte(), 'H');
  // The rest of the record and its checksum, with the sum as it was.
  for (int i = 0; i < 8; i++) next_byte();
  current_file = "hello.obj";
  EXPECT_EQ(end_record_output(), "");
}

// Across the offset 0x100000 the offset grows to six digits and the rest of
// the line moves one column to the right.
TEST(DumpRaw, OffsetGrowingToSixDigits) {
  bytes data(0x100000 + 16);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
  reader_over file(data);
  captured_output printed = capture_output([&] { dump_raw(0xFFFF8, 20); });
  EXPECT_EQ(printed.out,
            "FFFF8: F8 F9 FA FB FC FD FE FF  00 01 02 03 04 05 06 07   ................\n"
            "100008: 08 09 0A 0B" +
                std::string(40, ' ') + "....\n");
}

// The byte at `offset` of the file that the far reads below stand for.
uint8_t far_byte(uint64_t offset) { return static_cast<uint8_t>((offset * 37 + 11) ^ (offset >> 32)); }

// Raw lines far into a file, where the offset takes six to eleven digits: at
// each change of width and in batches that cross one.  The bytes come from a
// read that stands for a file of any length (each byte follows from its
// offset), so that no such file is written.
TEST(DumpRaw, LongOffsetsEveryWay) {
  struct calls_kept {
    system_calls saved = sys_calls;
    ~calls_kept() { sys_calls = saved; }
  } kept;
  sys_calls.read_at = [](int, void* buffer, size_t count, uint64_t offset) -> int64_t {
    auto* to = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; i++) to[i] = far_byte(offset + i);
    return static_cast<int64_t>(count);
  };
  struct far_case {
    uint64_t start;
    uint32_t count;
  };
  const far_case cases[] = {
      {0x123456, 40},        {0xFFFFF0, 48},          {0x1000000, 17},     {0xFFFFFFF3, 29},
      {0xFFFFFF00, 1100},    {0x100000000, 16},       {0x123456789A, 35},  {0xFFFFFFFFF8, 20},
      {0x7FFFFFFFF, 65538},  {0xABCDEF01, 7},
  };
  reader_over reader(HELLO);
  for (const auto& [way, way_name] : available_ways()) {
    way_set set(way);
    for (const far_case& c : cases) {
      char what[64];
      snprintf(what, sizeof what, "%u bytes from 0x%llX, %s", c.count,
               static_cast<unsigned long long>(c.start), way_name);
      SCOPED_TRACE(what);
      bytes expected(c.count);
      for (uint32_t i = 0; i < c.count; i++) expected[i] = far_byte(c.start + i);
      captured_output printed = capture_output([&] { dump_raw(c.start, c.count); });
      EXPECT_EQ(printed.out, printf_lines(false, expected.data(), c.count, c.start));
    }
  }
}

}  // namespace
