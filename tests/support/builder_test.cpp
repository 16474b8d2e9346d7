// SPDX-License-Identifier: MIT
// The OMF builders checked against the format: field encodings by hand,
// records against NASM's own output, and libraries walked as a reader walks
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/run.h"

namespace {

std::string hex(const bytes& data) {
  std::string text;
  char cell[4];
  for (uint8_t b : data) {
    std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned>(b));
    text += cell;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

TEST(BuilderFields, EncodeAsTheFormatSays) {
  struct row {
    const char* what;
    bytes got;
    bytes want;
  };
  const row rows[] = {
      {"index 0", omf_index(0), {0x00}},
      {"index 0x7F", omf_index(0x7F), {0x7F}},
      {"index 0x80", omf_index(0x80), {0x80, 0x80}},
      {"index 0x1234", omf_index(0x1234), {0x92, 0x34}},
      {"index 0x7FFF", omf_index(0x7FFF), {0xFF, 0xFF}},
      {"long index 5", omf_index_long(5), {0x80, 0x05}},
      {"long index 0", omf_index_long(0), {0x80, 0x00}},
      {"word", omf_word(0x1234), {0x34, 0x12}},
      {"dword", omf_dword(0x12345678), {0x78, 0x56, 0x34, 0x12}},
      {"name", omf_name("AB"), {0x02, 'A', 'B'}},
      {"empty name", omf_name(""), {0x00}},
      {"cat", cat(0x28, omf_word(0x100), "AB", bytes{1, 2}), {0x28, 0x00, 0x01, 'A', 'B', 1, 2}},
      {"acbp", bytes{omf_acbp(3, 2, true, true)}, {0x6B}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(hex(r.got), hex(r.want));
  }
  EXPECT_EQ(omf_name(std::string(255, 'x')).size(), 256u);
  EXPECT_THROW(omf_name(std::string(256, 'x')), std::length_error);
  EXPECT_THROW(omf_index(0x8000), std::out_of_range);
  EXPECT_THROW(cat(256), std::out_of_range);
  EXPECT_THROW(cat(-1), std::out_of_range);
}

TEST(BuilderFraming, LengthAndChecksum) {
  // Worked by hand: 0x88 + 0x01 + 0x00 = 0x89, so the checksum is 0x77.
  EXPECT_EQ(hex(omf_record(0x88, {})), "88 01 00 77");
  // 80 07 00 05 't' '.' 'a' 's' 'm' sums to 0x26F: checksum 0x91.
  EXPECT_EQ(hex(theadr("t.asm")), "80 07 00 05 74 2E 61 73 6D 91");

  for (size_t size : {0u, 1u, 127u, 1024u, 65534u}) {
    SCOPED_TRACE(size);
    bytes contents(size, 0xC3);
    bytes record = omf_record(0xA0, contents);
    ASSERT_EQ(record.size(), size + 4);
    EXPECT_EQ(record[0], 0xA0);
    EXPECT_EQ(record[1] | (record[2] << 8), static_cast<int>(size + 1));
    EXPECT_EQ(omf_byte_sum(record), 0);
  }
  EXPECT_THROW(omf_record(0xA0, bytes(65535, 0)), std::length_error);

  EXPECT_EQ(hex(omf_record_raw(0x80, omf_name("A"), 0x00)), "80 03 00 01 41 00");
  EXPECT_EQ(hex(omf_record_len(0x80, 0x0010, {0x01, 0x02})), "80 10 00 01 02");
  EXPECT_EQ(hex(omf_record_len(0x80, 0x0000, {}, 0x7F)), "80 00 00 7F");
  bytes bad = omf_bad_checksum(theadr("t.asm"));
  EXPECT_NE(omf_byte_sum(bad), 0);
  EXPECT_EQ(hex(omf_with_checksum(theadr("t.asm"), 0)), "80 07 00 05 74 2E 61 73 6D 00");
}

// The records of a real NASM object, split by their length fields.
std::vector<bytes> records_of(const bytes& file) {
  std::vector<bytes> out;
  size_t pos = 0;
  while (pos + 3 <= file.size()) {
    size_t end = pos + 3 + (file[pos + 1] | (file[pos + 2] << 8));
    if (end > file.size()) break;
    out.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(end));
    pos = end;
  }
  return out;
}

TEST(BuilderRecords, MatchWhatNasmWrites) {
  // hello_exe.asm: segments code (25 bytes of code, align=16 public), data
  // (16 bytes, align=2 public), stack (512 bytes, align=16 stack), and
  // DGROUP over data and stack; the entry point is ..start at code:0000.
  std::vector<bytes> records = records_of(read_file(fixture_path("nasm/hello_exe.obj")));
  ASSERT_GE(records.size(), 8u);
  EXPECT_EQ(hex(records[0]), hex(theadr("hello_exe.asm")));
  EXPECT_EQ(hex(records[2]),
            hex(lnames({"", "code", "CODE", "data", "DATA", "stack", "STACK", "DGROUP"})));
  EXPECT_EQ(hex(records[3]), hex(segdef(omf_acbp(3, 2), 25, 2, 3, 1)));
  EXPECT_EQ(hex(records[4]), hex(segdef(omf_acbp(2, 2), 16, 4, 5, 1)));
  EXPECT_EQ(hex(records[5]), hex(segdef(omf_acbp(3, 5), 512, 6, 7, 1)));
  EXPECT_EQ(hex(records[6]), hex(grpdef(8, {2, 3})));
  // Main module with a start address: FIXDAT 0x00 (frame and target by
  // segment index), frame datum 1, target datum 1, offset 0.
  EXPECT_EQ(hex(records.back()), hex(modend(0xC1, {0x00, 0x01, 0x01, 0x00, 0x00})));

  // symbols.asm: three externals, and _DATA's publics in DGROUP (group 1,
  // segment 3) at offsets 0 and 2.
  std::vector<bytes> symbols = records_of(read_file(fixture_path("nasm/symbols.obj")));
  bool saw_extdef = false, saw_data_pubdef = false;
  for (const bytes& r : symbols) {
    if (r[0] == OMF_EXTDEF) {
      saw_extdef = true;
      EXPECT_EQ(hex(r), hex(extdef({{"dos_call", 0}, {"far_helper", 0}, {"screen_width", 0}})));
    }
    if (r[0] == OMF_PUBDEF && r[3] == 1) {
      saw_data_pubdef = true;
      EXPECT_EQ(hex(r), hex(pubdef(1, 3, {{"line_count", 0, 0}, {"last_error", 2, 0}})));
    }
  }
  EXPECT_TRUE(saw_extdef);
  EXPECT_TRUE(saw_data_pubdef);

  // segments.asm: BIOSDATA is absolute at frame 0x0040, 4 bytes, name 17,
  // no class (index 1 is the empty name) and no overlay.
  bool saw_absolute = false;
  for (const bytes& r : records_of(read_file(fixture_path("nasm/segments.obj")))) {
    if (r[0] == OMF_SEGDEF && (r[3] >> 5) == 0) {
      saw_absolute = true;
      EXPECT_EQ(hex(r), hex(segdef_absolute(omf_acbp(0, 2), 0x0040, 0, 4, 17, 1, 1)));
    }
  }
  EXPECT_TRUE(saw_absolute);
}

// A module of exactly 18 + n bytes: THEADR "M" (6), LEDATA of n bytes
// (7 + n), MODEND (5).
bytes module_of_size(size_t total) {
  return cat(theadr("M"), ledata(1, 0, fill_bytes(total - 18, 0x90)), modend(0x00));
}

// Walks a library as a reader does and checks its layout: the header fills
// the first page and points at the dictionary; every module starts on a page
// boundary and is copied unchanged; only zero bytes lie between records;
// every module record sums to 0; the trailer ends exactly at the dictionary,
// which is on a 512-byte boundary and runs to the end of the file.
void expect_well_formed(const omf_library_image& image, const std::vector<bytes>& modules,
                        uint16_t page_size, uint16_t blocks) {
  const bytes& lib = image.data;
  ASSERT_GE(lib.size(), page_size);
  EXPECT_EQ(lib[0], OMF_LIBHDR);
  uint16_t header_length = static_cast<uint16_t>(lib[1] | (lib[2] << 8));
  EXPECT_EQ(header_length + 3, page_size);
  uint32_t dictionary = static_cast<uint32_t>(lib[3] | (lib[4] << 8) | (lib[5] << 16) |
                                              (static_cast<uint32_t>(lib[6]) << 24));
  EXPECT_EQ(lib[7] | (lib[8] << 8), blocks);
  EXPECT_EQ(dictionary % 512, 0u);
  EXPECT_EQ(dictionary, image.dictionary_offset);
  EXPECT_EQ(lib.size(), dictionary + 512u * blocks);

  std::vector<uint32_t> module_starts;
  size_t pos = page_size;
  bool in_module = false;
  bool saw_trailer = false;
  while (pos < dictionary) {
    if (lib[pos] == 0) {
      EXPECT_FALSE(in_module) << "zero byte inside a module at " << pos;
      ++pos;
      continue;
    }
    ASSERT_FALSE(saw_trailer) << "record after the trailer at " << pos;
    ASSERT_LE(pos + 3, dictionary);
    size_t end = pos + 3 + (lib[pos + 1] | (lib[pos + 2] << 8));
    ASSERT_LE(end, dictionary) << "record at " << pos << " runs into the dictionary";
    bytes record(lib.begin() + static_cast<long>(pos), lib.begin() + static_cast<long>(end));
    switch (lib[pos]) {
      case OMF_THEADR:
        EXPECT_EQ(pos % page_size, 0u);
        module_starts.push_back(static_cast<uint32_t>(pos));
        in_module = true;
        break;
      case OMF_MODEND:
        in_module = false;
        break;
      case OMF_LIBEND:
        EXPECT_EQ(pos % page_size, 0u);
        EXPECT_EQ(pos, image.trailer_offset);
        EXPECT_EQ(end, dictionary) << "the trailer must end at the dictionary";
        saw_trailer = true;
        break;
      default:
        break;
    }
    if (lib[pos] != OMF_LIBEND) {
      EXPECT_EQ(omf_byte_sum(record), 0) << "record at " << pos;
    }
    pos = end;
  }
  EXPECT_TRUE(saw_trailer);
  EXPECT_EQ(module_starts, image.module_offsets);
  ASSERT_EQ(module_starts.size(), modules.size());
  for (size_t i = 0; i < modules.size(); ++i) {
    bytes copy(lib.begin() + module_starts[i],
               lib.begin() + module_starts[i] + static_cast<long>(modules[i].size()));
    EXPECT_EQ(copy, modules[i]) << "module " << i;
  }
}

TEST(BuilderLibrary, LayoutForEachPageSize) {
  const std::vector<bytes> modules = {simple_module("first"), module_of_size(700),
                                      simple_module("third", "DATA_SEGMENT", 300),
                                      module_of_size(18)};
  for (uint16_t page : {16, 32, 64, 512, 4096}) {
    SCOPED_TRACE(page);
    omf_library_layout layout;
    layout.page_size = page;
    expect_well_formed(build_omf_library(modules, layout), modules, page, 1);
  }
  // The short form is the same library.
  omf_library_layout defaults;
  EXPECT_EQ(omf_library(modules), build_omf_library(modules, defaults).data);
}

TEST(BuilderLibrary, TrailerReachesTheNext512Boundary) {
  // Page 16: the header is 16 bytes, so a module of m bytes puts the trailer
  // at 16 + m rounded up to 16.  A trailer needs 4 bytes, so one starting at
  // 496 ends at 512, and one starting at 512 ends at 1024.
  struct row {
    size_t module_size;
    uint32_t trailer, dictionary;
  };
  for (const row& r : {row{18, 48, 512}, row{480, 496, 512}, row{481, 512, 1024},
                       row{496, 512, 1024}, row{497, 528, 1024}}) {
    SCOPED_TRACE(r.module_size);
    std::vector<bytes> modules = {module_of_size(r.module_size)};
    omf_library_image image = build_omf_library(modules, omf_library_layout{});
    EXPECT_EQ(image.trailer_offset, r.trailer);
    EXPECT_EQ(image.dictionary_offset, r.dictionary);
    expect_well_formed(image, modules, 16, 1);
  }
  omf_library_image empty = build_omf_library({}, omf_library_layout{});
  EXPECT_EQ(empty.trailer_offset, 16u);
  expect_well_formed(empty, {}, 16, 1);
}

TEST(BuilderLibrary, OverridesForHostileHeaders) {
  omf_library_layout layout;
  layout.page_size = 32;
  layout.dictionary_blocks = 3;
  layout.header_dictionary_offset = 0x20;
  layout.header_dictionary_blocks = 0xFFFF;
  layout.flags = 0x01;
  omf_library_image image = build_omf_library({simple_module("m")}, layout);
  const bytes& lib = image.data;
  EXPECT_EQ(hex(bytes(lib.begin(), lib.begin() + 8)), "F0 1D 00 20 00 00 00 FF");
  EXPECT_EQ(lib[8], 0xFF);
  EXPECT_EQ(lib[9], 0x01);
  EXPECT_EQ(image.dictionary_offset % 512, 0u);
  EXPECT_EQ(lib.size(), image.dictionary_offset + 3 * 512u);
  // The dictionary is filled with non-zero bytes.
  EXPECT_EQ(lib[image.dictionary_offset], 0xA5);
  EXPECT_EQ(lib.back(), 0xA5);

  omf_library_layout no_trailer;
  no_trailer.trailer = false;
  omf_library_image bare = build_omf_library({simple_module("m")}, no_trailer);
  EXPECT_EQ(bare.dictionary_offset, 512u);
  for (size_t i = 16 + simple_module("m").size(); i < 512; ++i) ASSERT_EQ(bare.data[i], 0) << i;
  EXPECT_THROW(omf_library({}, 9), std::invalid_argument);
}

TEST(BuilderFiles, WriteAndReadBack) {
  bytes data = {0x00, 0xFF, '\r', '\n', 0x1A, 0x80};
  std::string path = write_temp_file("sub/dir/x.obj", data);
  EXPECT_EQ(read_file(path), data);
  EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path().parent_path().string(),
            test_temp_dir());
  EXPECT_NE(test_temp_dir().find("BuilderFiles.WriteAndReadBack"), std::string::npos);
  EXPECT_EQ(read_text_file(write_temp_file("t.txt", "a\tb\r\n")), "a\tb\r\n");
  // Writing again replaces the file.
  write_temp_file("sub/dir/x.obj", bytes{1});
  EXPECT_EQ(read_file(path), bytes{1});
  EXPECT_THROW(read_file(test_temp_dir() + "/missing"), std::runtime_error);
}

}  // namespace
