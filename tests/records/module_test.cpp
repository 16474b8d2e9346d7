// SPDX-License-Identifier: MIT
// Module and library boundaries: THEADR, MODEND with its size report, and the
// library header and trailer with the read limit that stops at the dictionary.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

class ModuleRecords : public fresh_run {};

// A module of 53 bytes: _TEXT 0x10 and 5 (merged to 21) and _DATA 0x20.
bytes sized_module(uint8_t module_type, const bytes& start_address = {}) {
  return cat(theadr("hello"), lnames({"", "_TEXT", "CODE", "_DATA", "DATA"}),
             segdef(omf_acbp(1, 2), 0x10, 2, 3, 1), segdef(omf_acbp(2, 2), 0x20, 4, 5, 1),
             segdef(omf_acbp(1, 2), 5, 2, 3, 1), modend(module_type, start_address));
}

// "%08.8lX"
std::string hex8(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

TEST_F(ModuleRecords, ModendLineDependsOnTheSizeReportAndVerbose) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  // Start address fields: end data, frame and target datums, displacement.
  const bytes start = {0x10, 0x01, 0x01, 0x34, 0x12};
  const std::string segsiz_lines = "SegSiz:\t\t_TEXT" + std::string(11, ' ') + "   21\t\t" + P +
                                   "(hello)\n" + "SegSiz:\t\t_DATA" + std::string(11, ' ') +
                                   "   32\t\t" + P + "(hello)\n";
  struct modend_case {
    std::vector<std::string> flags;
    uint8_t module_type;
    std::string want;
  };
  const modend_case cases[] = {
      {{"+S"}, 0xC1, "ModSiz:     53\t" + P + "(hello)\n"},
      {{"+SV"}, 0xC1, "ModSiz:     53\t" + P + "(hello)\n" + segsiz_lines + hex_rows(start)},
      {{"+o"}, 0xC1, "MODEND\t\tModType:C1H  (main)  (start)  Size: 53\n"},
      // The start address fields are dumped only under verbose output.
      {{"+oV"},
       0xC1,
       "MODEND\t\tModType:C1H  (main)  (start)  Size: 53\n"
       "+00000: 10 01 01 34 12 " +
           std::string(36, ' ') + "...4.\n"},
      {{"+o"}, 0x00, "MODEND\t\tModType:00H  Size: 53\n"},
      {{"+o"}, 0x80, "MODEND\t\tModType:80H  (main)  Size: 53\n"},
      {{"+o"}, 0x40, "MODEND\t\tModType:40H  (start)  Size: 53\n"},
      {{"+o"}, 0x3F, "MODEND\t\tModType:3FH  Size: 53\n"},
      // -S turns the report off and leaves MODEND selected.
      {{"+S", "-S"}, 0x80, "MODEND\t\tModType:80H  (main)  Size: 53\n"},
      // Not shown: nothing, but still counted.
      {{"+m"}, 0x80, "THEADR\t\tModule hello\n"},
  };
  for (const modend_case& c : cases) {
    SCOPED_TRACE(c.flags.back() + " with module type " + std::to_string(c.module_type));
    dump_result r = dump_bytes(c.flags, sized_module(c.module_type, start));
    EXPECT_EQ(r.upper(), P);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(file_bytes, 53u);
    EXPECT_EQ(file_modules, 1u);
    EXPECT_EQ(error_count, 0u);
    EXPECT_STREQ(module_name, "");
  }
}

TEST_F(ModuleRecords, RawDumpOfATheadr) {
  // The bytes 80 0B 00 09 "HELLO.ASM" E9, dumped before the record is decoded.
  dump_result r = dump_bytes({"+mH"}, theadr("HELLO.ASM"));
  EXPECT_EQ(r.out,
            "Raw data record:\n"
            "00000: 80 0B 00 09 48 45 4C 4C  4F 2E 41 53 4D E9         ....HELLO.ASM.\n"
            "THEADR\t\tModule HELLO.ASM\n");
}

TEST_F(ModuleRecords, TheadrNotShownStillNamesTheModuleAndResetsTheTables) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  // The first module's segment must not count in the second one's size.
  const bytes data = cat(theadr("one"), lnames({"", "_TEXT"}), segdef(omf_acbp(1, 2), 40, 2, 1, 1),
                         theadr("two"), modend());
  dump_result r = dump_bytes({"+S"}, data);
  EXPECT_EQ(r.out, "ModSiz:      0\t" + P + "(two)\n");
  EXPECT_EQ(name_count, 1);
  EXPECT_EQ(segment_count, 1);
}

TEST_F(ModuleRecords, LongTheadrNameIsPrintedWhole) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  std::string name;
  for (int i = 0; i < 255; i++) name += static_cast<char>('A' + i % 26);
  dump_result r = dump_bytes({"+mSV"}, simple_module(name));
  EXPECT_EQ(r.out, "THEADR\t\tModule " + name + "\n" + "ModSiz:     16\t" + P + "(" + name + ")\n" +
                       "SegSiz:\t\t_TEXT" + std::string(11, ' ') + "   16\t\t" + P + "(" + name +
                       ")\n");
}

TEST_F(ModuleRecords, TheadrNameGoesThroughThePrintableFilter) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  const bytes data = cat(omf_record(OMF_THEADR, cat(5, 'a', 0x09, 'b', 0x7F, 0xB0)), modend());
  dump_result r = dump_bytes({"+mS"}, data);
  EXPECT_EQ(r.out, "THEADR\t\tModule a b  \nModSiz:      0\t" + P + "(a b  )\n");
}

TEST_F(ModuleRecords, ModendWithoutTheadrUsesAnEmptyModuleName) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  struct bare_case {
    const char* what;
    bytes data;
    std::vector<std::string> flags;
    std::string want;
    uint64_t bytes_counted;
  };
  const bare_case cases[] = {
      {"no THEADR in the file",
       cat(lnames({"", "_TEXT"}), segdef(omf_acbp(1, 2), 7, 2, 1, 1), modend()),
       {"+SV"},
       "ModSiz:      7\t" + P + "()\n" + "SegSiz:\t\t_TEXT" + std::string(11, ' ') + "    7\t\t" +
           P + "()\n",
       7},
      {"no THEADR in the file, without the report",
       cat(lnames({"", "_TEXT"}), segdef(omf_acbp(1, 2), 7, 2, 1, 1), modend()),
       {"+o"},
       "MODEND\t\tModType:00H  Size: 7\n",
       7},
      // The tables stay after a MODEND, so a second MODEND counts them again.
      {"a second MODEND after a module",
       cat(sized_module(0x00), modend()),
       {"+S"},
       "ModSiz:     53\t" + P + "(hello)\n" + "ModSiz:     53\t" + P + "()\n",
       106},
  };
  for (const bare_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes(c.flags, c.data);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(file_bytes, c.bytes_counted);
  }
}

// A MODEND whose length field is below 2 hands a wrapped count to the dump of
// its start address: 65535 or 65534 bytes are consumed from what follows, and
// the checksum test then moves back to where the next record must begin.
TEST_F(ModuleRecords, ModendWithALengthBelowTwoWrapsAndResynchronises) {
  const bytes head = theadr("m");  // 6 bytes: the MODEND starts at offset 6
  struct short_case {
    const char* what;
    bytes data;
    std::string listed_after_error;
    unsigned computed;  // 256 minus the low byte of the bytes read
    uint64_t modules;
  };
  const short_case cases[] = {
      // 8A 01 00, then the module type 0x80 in the checksum position.  The
      // dump takes THEADR "n" and 65529 zeros; the stored checksum is a zero.
      {"length 1",
       cat(head, bytes{0x8A, 0x01, 0x00, 0x80}, theadr("n"), fill_bytes(70000), modend()),
       "THEADR\t\tModule n\nMODEND\t\tModType:00H  Size: 0\n", checksum_for(0x8A + 0x01 + 0x80), 2},
      // 8A 00 00: the module type is THEADR's type byte 0x80, and reading
      // goes on at offset 6 + 0 + 3, that same THEADR.
      {"length 0", cat(head, bytes{0x8A, 0x00, 0x00}, theadr("n"), fill_bytes(70000), modend()),
       "THEADR\t\tModule n\nMODEND\t\tModType:00H  Size: 0\n", checksum_for(0x8A), 2},
      // The end of the file comes first: zeros, and the listing ends there.
      {"length 1 near the end of the file", cat(head, bytes{0x8A, 0x01, 0x00, 0x80}, theadr("n")),
       "", checksum_for(0x8A + 0x01 + 0x80), 1},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes({"+mo"}, c.data);
    EXPECT_EQ(r.out,
              "THEADR\t\tModule m\n"
              "MODEND\t\tModType:80H  (main)  Size: 0\n" +
                  checksum_line(0x00, c.computed) + location_line(6, r.lower()) +
                  c.listed_after_error);
    EXPECT_EQ(file_modules, c.modules);
    EXPECT_EQ(error_count, 1u);
  }
}

// MODEND counts its module even when it is not shown.
TEST_F(ModuleRecords, ModendNotShownIsStillCounted) {
  const bytes first = sized_module(0x00);  // 53 bytes of segments
  const bytes second = simple_module("two", "_TEXT", 16);
  struct unshown_case {
    const char* what;
    bytes data;
    std::vector<std::string> args;
    std::string want;
  };
  const unshown_case cases[] = {
      {"MODEND deselected",
       first,
       {"+Sg", "-o", "t.obj"},
       "FilSiz:     53 bytes in    1 Modules\tT.OBJ\n"
       "AllSiz:     53 bytes in    1 Modules in    1 Files\n"},
      {"the first MODEND before the start offset",
       cat(first, second),
       {"+S", "+1" + std::to_string(first.size()), "t.obj"},
       "ModSiz:     16\tT.OBJ(two)\n"
       "FilSiz:     69 bytes in    2 Modules\tT.OBJ\n"
       "AllSiz:     69 bytes in    2 Modules in    1 Files\n"},
      {"both MODENDs before the start offset",
       cat(first, second),
       {"+S", "+1" + std::to_string(first.size() + second.size()), "t.obj"},
       "FilSiz:     69 bytes in    2 Modules\tT.OBJ\n"
       "AllSiz:     69 bytes in    2 Modules in    1 Files\n"},
  };
  for (const unshown_case& c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = run_in_scratch({{"t.obj", c.data}}, c.args);
    EXPECT_EQ(r.out, c.want) << describe(r);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// MODEND empties the module name, shown or not: a later report line without a
// THEADR of its own shows empty parentheses.
TEST_F(ModuleRecords, ModendNotShownStillEmptiesTheModuleName) {
  const bytes data =
      cat(theadr("first"), lnames({"", "_TEXT"}), segdef(omf_acbp(1, 2), 2, 2, 1, 1),
          pubdef(0, 1, {{"_before", 0, 0}}), modend(), pubdef(0, 1, {{"_after", 1, 0}}));
  run_result r = run_in_scratch({{"t.obj", data}}, {"+P", "t.obj"});
  EXPECT_EQ(r.out,
            "PUBLIC\t_before\t\t\t\tT.OBJ(first)\n"
            "PUBLIC\t_after\t\t\t\tT.OBJ()\n")
      << describe(r);
}

// ---- libraries ----

// "%s\t\tLibrary Header   Index offset:%08.8lX  Size:%ld bytes\n"
std::string header_line(uint64_t offset, int64_t size) {
  return "MSLIBR\t\tLibrary Header   Index offset:" + hex8(offset) +
         "  Size:" + std::to_string(size) + " bytes\n";
}

TEST_F(ModuleRecords, LibraryIsReadUpToItsDictionary) {
  const omf_library_image lib = build_omf_library(
      {simple_module("alpha"), simple_module("beta", "_DATA", 32)}, omf_library_layout{});
  const std::string P = upper_ascii(test_temp_dir() + "/t.lib");
  // The trailer's length field covers the bytes up to the dictionary.
  const size_t trailer_length = lib.dictionary_offset - lib.trailer_offset - 3;
  const std::string header = header_line(lib.dictionary_offset, 512);
  struct library_case {
    std::vector<std::string> flags;
    std::string want;
  };
  const library_case cases[] = {
      {{"+wx"}, header + "MSLEND\t\tLibrary trailer\n"},
      {{"+wxV"}, header + "MSLEND\t\tLibrary trailer\n" + hex_rows(fill_bytes(trailer_length))},
      {{"+mS"},
       "THEADR\t\tModule alpha\nModSiz:     16\t" + P + "(alpha)\n" +
           "THEADR\t\tModule beta\nModSiz:     32\t" + P + "(beta)\n"},
      // The header is not shown and still moves the read limit.
      {{"+m"}, "THEADR\t\tModule alpha\nTHEADR\t\tModule beta\n"},
      // Zero filler between the modules is passed over: each module's first
      // record starts at its page.
      {{"+mL"},
       "@" + hex8(lib.module_offsets[0]) + "\nTHEADR\t\tModule alpha\n@" +
           hex8(lib.module_offsets[1]) + "\nTHEADR\t\tModule beta\n"},
  };
  for (const library_case& c : cases) {
    SCOPED_TRACE(c.flags.front());
    dump_result r = dump_bytes(c.flags, lib.data, "t.lib");
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(error_count, 0u);
    EXPECT_EQ(file_modules, 2u);
    EXPECT_EQ(file_bytes, 48u);
  }
  // Everything selected, unknown types included: the dictionary's 0xA5 bytes
  // would show up as unknown records if they were read.
  dump_result all = dump_bytes({"+AUV"}, lib.data, "t.lib");
  EXPECT_EQ(all.out.find("Unknown"), std::string::npos) << all.out;
  EXPECT_EQ(error_count, 0u);
}

TEST_F(ModuleRecords, LibraryWithoutModules) {
  const omf_library_image lib = build_omf_library({}, omf_library_layout{});
  const size_t trailer_length = lib.dictionary_offset - lib.trailer_offset - 3;
  const std::string header = header_line(lib.dictionary_offset, 512);
  dump_result plain = dump_bytes({"+wx"}, lib.data, "t.lib");
  EXPECT_EQ(plain.out, header + "MSLEND\t\tLibrary trailer\n");
  dump_result verbose = dump_bytes({"+AV"}, lib.data, "t.lib");
  EXPECT_EQ(verbose.out,
            header + "MSLEND\t\tLibrary trailer\n" + hex_rows(fill_bytes(trailer_length)));
  EXPECT_EQ(file_modules, 0u);
  EXPECT_EQ(error_count, 0u);
}

TEST_F(ModuleRecords, LibraryHeaderDictionaryOffsets) {
  struct offset_case {
    const char* what;
    uint32_t offset;
    std::optional<uint16_t> blocks;
    bool modules_listed;
    bool dictionary_read;  // the 0xA5 bytes then come as an unknown record
  };
  const offset_case cases[] = {
      {"offset 0", 0, std::nullopt, false, false},
      {"offset inside the header", 5, std::nullopt, false, false},
      {"offset at the header's end", 16, std::nullopt, false, false},
      {"offset beyond the file", 0x00100000, std::nullopt, true, true},
      // Negative as a signed offset: the data end at once.
      {"offset with the top bit set", 0x80000200, std::nullopt, false, false},
      {"no dictionary blocks", 0, uint16_t{0}, false, false},
      {"the largest block count", 0, uint16_t{0xFFFF}, false, false},
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.what);
    omf_library_layout layout;
    layout.header_dictionary_offset = c.offset;
    layout.header_dictionary_blocks = c.blocks;
    const omf_library_image lib = build_omf_library({simple_module("alpha")}, layout);
    dump_result r = dump_bytes({"+wm"}, lib.data, "t.lib");
    std::string want = header_line(c.offset, 512L * c.blocks.value_or(1));
    if (c.modules_listed) want += "THEADR\t\tModule alpha\n";
    if (c.dictionary_read) {
      // Type A5, length A5A5 running past the end: 512 bytes of 0xA5 sum to 0
      // modulo 256, and so does the stored zero past the end.
      want +=
          "TYPEA5\t*** Unknown record type ***\n" + location_line(lib.dictionary_offset, r.lower());
    }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(file_modules, c.modules_listed ? 1u : 0u);
  }
}

// The header consumes its eight field bytes and then (length - 8) modulo
// 65536 more, with no checksum test.
TEST_F(ModuleRecords, LibraryHeaderWithAShortLengthField) {
  struct short_header_case {
    const char* what;
    uint16_t length;
    size_t next_record;  // where reading goes on
  };
  const short_header_case cases[] = {
      {"length 8: nothing after the fields", 8, 3 + 8},
      {"length 7: 65535 bytes skipped", 7, 3 + 8 + 65535},
      {"length 0: 65528 bytes skipped", 0, 3 + 8 + 65528},
  };
  for (const short_header_case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t dictionary = 0x20000;
    bytes data = cat(OMF_LIBHDR, omf_word(c.length), omf_dword(dictionary), omf_word(1), 0x00,
                     0x55);  // the byte after the flags is read with them
    data.resize(c.next_record, 0);
    // A module inside the skipped stretch would show if the skip were short.
    if (c.next_record > 100) {
      const bytes hidden = theadr("hidden");
      std::copy(hidden.begin(), hidden.end(), data.begin() + 32);
    }
    data = cat(data, theadr("after"), modend());
    data.resize(dictionary, 0);
    data = cat(data, fill_bytes(512, 0xA5));
    dump_result r = dump_bytes({"+wm"}, data, "t.lib");
    EXPECT_EQ(r.out, header_line(dictionary, 512) + "THEADR\t\tModule after\n");
    EXPECT_EQ(error_count, 0u);
  }
}

}  // namespace
