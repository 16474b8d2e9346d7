// SPDX-License-Identifier: MIT
// The modern reading: the later record types (32-bit forms, COMDAT, LINSYM,
// ALIAS, BAKPAT, NBKPAT, CEXTDEF, LLNAMES, VERNUM, VENDEXT, ...), the stored
// checksum of 0, libraries without a dictionary, the COMENT 0xA0 subtypes, a
// THEADR inside a module, and the module sizes with COMDAT bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

class LaterRecords : public fresh_run {};

// Names 1 {} (empty), 2 DGROUP, 3 _TEXT, 4 CODE, 5 func; segment 1 is _TEXT,
// 64 bytes.
bytes context() {
  return cat(theadr("m"), lnames({"", "DGROUP", "_TEXT", "CODE", "func"}),
             segdef(omf_acbp(1, 2), 64, 3, 4, 1));
}

// The label as the listing prints it: padded to six, then two tabs, or one
// after a label of 8 or more characters.
std::string L(const std::string& label) {
  const std::string padded = left(label, 6);
  return padded + (padded.size() >= 8 ? "\t" : "\t\t");
}

// A line of the publics/externals report.
std::string symbol(const char* word, const std::string& name, const std::string& path) {
  std::string line = std::string(word) + "\t" + name;
  size_t w = name.size();
  do {
    line += '\t';
    w = w - w % 8 + 8;
  } while (w < 32);
  return line + path + "(m)\n";
}

struct later_case {
  uint8_t type;
  const char* flag;  // the letter that selects it
  bytes contents;
  std::string plain;    // shown
  std::string details;  // added under verbose output
};

std::vector<later_case> later_cases() {
  const std::string seg = left("_TEXT", 20);
  const std::string grp = left("{}", 12);
  return {
      {0xBC, "e", cat(omf_index(5), omf_index(0x12), omf_index(2), omf_index(0)),
       L("CEXTDEF") + "Type:0012H  Name:func\n\t\tType:0000H  Name:DGROUP\n", ""},
      {0xC6, "p", cat(omf_name("a1"), omf_name("b1"), omf_name("a2"), omf_name("")),
       L("ALIAS") + "Alias:a1  Substitute:b1\n\t\tAlias:a2  Substitute:\n", ""},
      {0xB2, "f", cat(omf_index(1), 1, omf_word(0x10), omf_word(0x20), 0xAA),
       L("BAKPAT") + "Segment:" + seg + "  Location:WORD\n",
       "\t\tOffset:0010H  Value:0020H\n" + hex_rows({0xAA})},
      {0xB3, "f", cat(omf_index(1), 2, omf_dword(0x12345678), omf_dword(0x9ABCDEF0)),
       L("BAKPAT32") + "Segment:" + seg + "  Location:DWORD\n",
       "\t\tOffset:12345678H  Value:9ABCDEF0H\n"},
      {0xC8, "f", cat(9, omf_index(5), omf_word(1), omf_word(2)),
       L("NBKPAT") + "Name:" + left("func", 20) + "  Location:DWORD\n",
       "\t\tOffset:0001H  Value:0002H\n"},
      {0xC9, "f", cat(7, omf_index(5), omf_dword(3), omf_dword(4), 1, 2, 3),
       L("NBKPAT32") + "Name:" + left("func", 20) + "  Location:07H\n",
       "\t\tOffset:00000003H  Value:00000004H\n" + hex_rows({1, 2, 3})},
      {0xC4, "y", cat(1, omf_index(5), omf_word(12), omf_word(0x34)),
       L("LINSYM") + "Name:func  (continued)\n", "\t\tLine:   12  Offset:0034H\n"},
      {0xC5, "y", cat(0, omf_index(5), omf_word(7), omf_dword(0x10000), 0xEE),
       L("LINSYM32") + "Name:func\n", "\t\tLine:    7  Offset:00010000H\n" + hex_rows({0xEE})},
      {0xCC, "c", omf_name("1.0.0"), L("VERNUM") + "Version:1.0.0\n", ""},
      {0xCE, "c", cat(omf_word(0x1234), "ab"), L("VENDEXT") + "Vendor:1234H\n",
       hex_rows(cat("ab"))},
      {0xB4, "e", cat(omf_name("x"), omf_index(0)), L("LEXTDEF") + "Type:0000H  Name:x\n", ""},
      {0xB5, "e", cat(omf_name("x"), omf_index(3), omf_name("y"), omf_index(0)),
       L("LEXTDEF32") + "Type:0003H  Name:x\n\t\tType:0000H  Name:y\n", ""},
      {0xB8, "u", cat(omf_name("c"), omf_index(0), 0x62, 0x10),
       "LCOMDEF\n\t\tType:0000H  Segtype:62H  Name:c\n\t\t\titem size 16\n", ""},
      // Numbered on from the LNAMES names (entry 0 and five of the context).
      {0xCA, "n", cat(omf_name("more"), omf_name("")), "LLNAMES\n\t\t    6  more\n\t\t    7  {}\n",
       ""},
      {0x91, "p", cat(omf_index(0), omf_index(1), omf_name("pub"), omf_dword(0x12345), omf_index(3)),
       L("PUBDEF32") + "Group:" + grp + "  Segment:_TEXT\n\t\tType:0003H Offset:00012345H Name:pub\n",
       ""},
      // No GRPDEF defines group 2.
      {0xB7, "q", cat(omf_index(2), omf_index(0), omf_word(0xF000), omf_name("l"), omf_dword(1), 0),
       L("LPUBDF32") + "Group:" + grp +
           "  Segment:0  Frame:F000H\n\t\tType:0000H Offset:00000001H Name:l\n",
       ""},
      {0x95, "y", cat(omf_index(0), omf_index(1), omf_word(5), omf_dword(0x100), 0xAB, 0xCD),
       L("LINNUM32") + "Group:" + grp + "  Segment:_TEXT\n",
       "\t\tLine:    5  Offset:00000100H\n" + hex_rows({0xAB, 0xCD})},
      {0x99, "s", cat(omf_acbp(5, 2, false, true), omf_dword(0x12345), omf_index(4), omf_index(4),
                      omf_index(1)),
       L("SEGDEF32") + "Name:" + left("CODE", 20) + " \n", ""},
      {0xA1, "v", cat(omf_index(1), omf_dword(0x10), "xyz"),
       L("LEDATA32") + "Segment:" + seg + "  Offset:00000010H\n", hex_rows(cat("xyz"))},
      {0x8B, "o", cat(0x80), L("MODEND32") + "ModType:80H  (main)  Size: 64\n", ""},
      {0x9D, "f", cat(0xC4, 0x00, 0x50, omf_index(1), omf_dword(0x12345678)), "FIXUPP32\n",
       "\t\tFIXUP  SEG  OFFSET    Offset:000H  Frame:TARGET  Target:SI(_TEXT)+12345678H\n"},
      {0xA3, "i", cat(omf_index(1), omf_dword(0x201), iterated_bytes(3, cat("ab"), true)),
       L("LIDATA32") + "Segment:" + seg + "  Offset:00000201H\n",
       "\t\tIterated: 6 bytes\n" + hex_rows(cat("ababab"))},
  };
}

TEST_F(LaterRecords, EachLaterTypeShownAndNot) {
  for (const later_case& c : later_cases()) {
    SCOPED_TRACE(L(std::string(classic_types[c.type].label)) + " " + std::to_string(c.type));
    // A MODEND closes the module, so that the THEADR after it starts one.
    const bytes file = cat(context(), omf_record(c.type, c.contents),
                           c.type == 0x8B ? bytes{} : modend(0), theadr("after"));
    std::string verbose = c.plain + c.details;
    if (c.type == 0x99) {
      verbose = L("SEGDEF32") + "DWORD PUBLIC USE32 Size:74565 Name:" + left("CODE", 20) +
                " Class:" + left("CODE", 12) + " Overlay:{}\n";
    }
    struct shown {
      const char* what;
      std::vector<std::string> flags;
      std::string want;
    };
    const std::vector<shown> cases = {
        {"not shown", {"--modern", "+g"}, ""},
        {"shown", {"--modern", std::string("+") + c.flag}, c.plain},
        {"shown by +A", {"--modern", "+A"}, c.plain},
        {"verbose", {"--modern", std::string("+") + c.flag + "V"}, verbose},
        {"not other types", {"--modern", "+gU"}, ""},
    };
    for (const shown& s : cases) {
      SCOPED_TRACE(s.what);
      dump_result r = dump_bytes(s.flags, file);
      const bool shares_letter = std::string("ns").find(c.flag) != std::string::npos;
      if (std::string(s.what) == "shown by +A") {
        // Only the later record's lines matter here.
        EXPECT_NE(r.out.find(c.plain), std::string::npos) << r.out;
      } else if (shares_letter) {
        // The context's LNAMES or SEGDEF is shown too, before it.
        ASSERT_GE(r.out.size(), s.want.size());
        EXPECT_EQ(r.out.substr(r.out.size() - s.want.size()), s.want);
      } else {
        EXPECT_EQ(r.out, s.want);
      }
      EXPECT_EQ(error_count, 0u);
      EXPECT_STREQ(module_name, "after");
    }
    // In classic mode the same record is a type it does not know.
    dump_result classic = dump_bytes({"+g"}, file);
    EXPECT_EQ(classic.out, classic_types[c.type].label + std::string("\t*** Unknown record type ***\n") +
                               location_line(context().size(), classic.located()));
    EXPECT_EQ(error_count, 1u);
  }
}

TEST_F(LaterRecords, LabelsOfTheModernTable) {
  const std::pair<uint8_t, const char*> labels[] = {
      {0x8B, "MODEND32"}, {0xB5, "LEXTDEF32"}, {0xC6, "ALIAS "}, {0xCE, "VENDEXT"},
      {0xB2, "BAKPAT"},   {0x90, "PUBDEF"},    {0xF2, "TYPEF2"}, {0x6E, "RHEADR"},
  };
  for (const auto& [type, label] : labels) {
    EXPECT_STREQ(modern_types[type].label, label);
    EXPECT_EQ(modern_types[type].mask != SEL_OTHER_TYPES, type != 0xF2);
  }
  // The classic table knows none of the later types.
  EXPECT_STREQ(classic_types[0xC2].label, "TYPEC2");
  EXPECT_EQ(classic_types[0xC2].mask, SEL_OTHER_TYPES);
  // A type with two letters is selected by either.
  EXPECT_EQ(modern_types[0xC2].mask, classic_types[0x90].mask | classic_types[0xA0].mask);
}

TEST_F(LaterRecords, SpecialReport) {
  const bytes file = cat(
      context(),
      omf_record(0x91, cat(omf_index(0), omf_index(1), omf_name("pub32"), omf_dword(1), 0)),
      omf_record(0xB4, cat(omf_name("lext"), 0)),
      omf_record(0xBC, cat(omf_index(5), 0, omf_index(3), 0)),
      omf_record(0xC6, cat(omf_name("al"), omf_name("sub"))),
      comdat({.attributes = 0x10, .name_index = 5}, cat("abc")),
      comdat({.flags = 0x01, .attributes = 0x10, .name_index = 4}, cat("d")),  // continued
      comdat({.flags = 0x04, .attributes = 0x10, .name_index = 3}, cat("e")),  // local
      comdat({.attributes = 0x10, .name_index = 2}, cat("f"), true));
  dump_result r = dump_bytes({"--modern", "+R"}, file);
  const std::string P = r.listed();
  EXPECT_EQ(r.out, symbol("PUBLIC", "pub32", P) + symbol("EXTERN", "lext", P) +
                       symbol("EXTERN", "func", P) + symbol("EXTERN", "_TEXT", P) +
                       symbol("PUBLIC", "al", P) + symbol("PUBLIC", "func", P) +
                       symbol("PUBLIC", "DGROUP", P));
  EXPECT_EQ(error_count, 0u);
}

// The entry lines of LINSYM, LINNUM and CEXTDEF and the fields and data of
// COMDATs and LEDATAs, listed from the reader's buffer where they lie in it and through the reader
// where its block ends among them: the same lines wherever the block ends, more
// entries than one batch of lines takes, and each line as printf writes it.
TEST_F(LaterRecords, EntriesAndDataWhereverTheBufferEnds) {
  bytes wide_entries;
  std::string wide_lines;
  for (unsigned i = 0; i < 1500; i++) {
    const unsigned line = i * 43 % 65536;
    const uint32_t offset = i * 0x01020305u;
    wide_entries = cat(wide_entries, omf_word(static_cast<uint16_t>(line)), omf_dword(offset));
    char text[64];
    snprintf(text, sizeof text, "\t\tLine:%5u  Offset:%08XH\n", line, offset);
    wide_lines += text;
  }
  bytes short_entries;
  std::string short_lines;
  for (unsigned i = 0; i < 300; i++) {
    const unsigned line = 65535 - i * 7;
    const unsigned offset = i * 0x0123 % 65536;
    short_entries = cat(short_entries, omf_word(static_cast<uint16_t>(line)),
                        omf_word(static_cast<uint16_t>(offset)));
    char text[64];
    snprintf(text, sizeof text, "\t\tLine:%5u  Offset:%04XH\n", line, offset);
    short_lines += text;
  }
  bytes data;
  for (unsigned i = 0; i < 100; i++) data.push_back(static_cast<uint8_t>(i * 29 + 3));
  const bytes records =
      cat(omf_record(0xC5, cat(0, omf_index(5), wide_entries, 0xEE, 0xEF)),
          omf_record(0xC4, cat(0, omf_index(5), short_entries)),
          omf_record(0x95, cat(omf_index(0), omf_index(1), wide_entries)),
          comdat({.attributes = 0x11, .name_index = 5}, data),
          comdat({.offset = 0x12345678, .group_index = 0, .segment_index = 0, .frame = 0xBEEF,
                  .name_index = 5},
                 cat("abc"), true),
          omf_record(0xBC, cat(omf_index(5), omf_index(0), omf_index_long(4), omf_index_long(0x123))),
          omf_record(0xA1, cat(omf_index(1), omf_dword(0x12345678), cat("data"))),
          omf_record(0xA0, cat(omf_index_long(1), omf_word(0xABCD), cat("xy"))), modend());
  const std::string want = L("LINSYM32") + "Name:func\n" + wide_lines + hex_rows({0xEE, 0xEF}) +
                           L("LINSYM") + "Name:func\n" + short_lines + L("LINNUM32") + "Group:" +
                           left("{}", 12) + "  Segment:_TEXT\n" + wide_lines + L("COMDAT") +
                           "Type:0000H Offset:0000H Name:func\n" +
                           "\t\tFlags:00H  Select:ANY  Alloc:CODE16  Align:SEGDEF  Size:100\n" +
                           hex_rows(data) + L("COMDAT32") + "Type:0000H Offset:12345678H Name:func\n" +
                           "\t\tFlags:00H  Select:NO MATCH  Alloc:EXPLICIT  Align:SEGDEF  Size:3\n" +
                           "\t\tGroup:" + left("{}", 12) + "  Segment:0  Frame:BEEFH\n" +
                           hex_rows(cat("abc")) + L("CEXTDEF") + "Type:0000H  Name:func\n" +
                           "\t\tType:0123H  Name:CODE\n" + L("LEDATA32") + "Segment:" + left("_TEXT", 20) +
                           "  Offset:12345678H\n" + hex_rows(cat("data")) + L("LEDATA") + "Segment:" +
                           left("_TEXT", 20) + "  Offset:ABCDH\n" + hex_rows(cat("xy"));
  const bytes head = context();
  // Every place in the first 64 bytes and in the last records, every 61st
  // between.
  const size_t last_comdats = records.size() - 96;
  for (size_t end = 0; end < records.size(); end += end < 64 || end >= last_comdats ? 1 : 61) {
    SCOPED_TRACE("block end " + std::to_string(end) + " bytes into the records");
    // Zero bytes, which are no records, put the end of the first block
    // `end` bytes into the records.
    const size_t gap = READ_BLOCK - head.size() - end;
    dump_result r = dump_bytes({"--modern", "+yveV"}, cat(head, fill_bytes(gap), records));
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(error_count, 0u);
  }
}

TEST_F(LaterRecords, ComdatFieldNames) {
  struct field_case {
    uint8_t flags;
    uint8_t attributes;
    uint8_t alignment;
    std::string line;
  };
  const field_case cases[] = {
      {0x00, 0x00, 0, "Flags:00H  Select:NO MATCH  Alloc:EXPLICIT  Align:SEGDEF  Size:3"},
      {0x0D, 0x11, 1,
       "Flags:0DH  (continued)  (local)  (code)  Select:ANY  Alloc:CODE16  Align:BYTE  Size:3"},
      {0x01, 0x22, 2, "Flags:01H  (continued)  Select:SAME SIZE  Alloc:DATA16  Align:WORD  Size:3"},
      {0x04, 0x33, 3, "Flags:04H  (local)  Select:EXACT  Alloc:CODE32  Align:PARA  Size:3"},
      {0x08, 0x04, 4, "Flags:08H  (code)  Select:NO MATCH  Alloc:DATA32  Align:PAGE  Size:3"},
      {0xF0, 0x45, 5, "Flags:F0H  Select:40H  Alloc:05H  Align:DWORD  Size:3"},
      {0x00, 0xFF, 6, "Flags:00H  Select:F0H  Alloc:0FH  Align:06H  Size:3"},
      {0x00, 0x01, 0xFF, "Flags:00H  Select:NO MATCH  Alloc:CODE16  Align:FFH  Size:3"},
  };
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.line);
    omf_comdat fields{.flags = c.flags, .attributes = c.attributes, .alignment = c.alignment,
                      .offset = 0x1234, .type_index = 9, .group_index = 1, .segment_index = 1,
                      .name_index = 5};
    std::string base = (c.attributes & 0x0F) == 0 ? "\t\tGroup:" + left("DGROUP", 12) + "  Segment:_TEXT\n" : "";
    // Group 1 is the GRPDEF's, named DGROUP.
    dump_result r = dump_bytes({"--modern", "+v"},
                               cat(context(), grpdef(2, {1}), comdat(fields, cat("abc"))));
    EXPECT_EQ(r.out, L("COMDAT") + "Type:0009H Offset:1234H Name:func\n\t\t" + c.line + "\n" + base);
    EXPECT_EQ(error_count, 0u);
  }
  // COMDAT32: the 4-byte offset; an explicit base with segment 0 has a frame;
  // verbose output dumps the data.
  omf_comdat fields{.offset = 0x12345678, .group_index = 0, .segment_index = 0, .frame = 0xBEEF,
                    .name_index = 4};
  dump_result r = dump_bytes({"--modern", "+pV"}, cat(context(), comdat(fields, cat("xy"), true)));
  EXPECT_EQ(r.out, L("COMDAT32") + "Type:0000H Offset:12345678H Name:CODE\n" +
                       "\t\tFlags:00H  Select:NO MATCH  Alloc:EXPLICIT  Align:SEGDEF  Size:2\n" +
                       "\t\tGroup:" + left("{}", 12) + "  Segment:0  Frame:BEEFH\n" +
                       hex_rows(cat("xy")));
}

// The names of the COMDAT, CEXTDEF and LINSYM lines and the COMDAT's segment
// are copied in pieces: every length around the pieces' ends comes out
// whole, cut to 127 characters, with nothing of the bytes behind it.
TEST_F(LaterRecords, NamesOfEveryLengthAroundThePieces) {
  for (size_t length : {1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 96, 97, 127, 128, 200, 255}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    const std::string name = varied_name(length);
    const std::string shown = name.substr(0, 127);
    omf_comdat fields{.offset = 0x1234, .type_index = 9, .group_index = 1, .segment_index = 1,
                      .name_index = 5};
    dump_result r = dump_bytes(
        {"--modern", "+vey"},
        cat(theadr("m"), lnames({"", "DGROUP", "_TEXT", "CODE", name}),
            segdef(omf_acbp(1, 2), 64, 5, 4, 1), grpdef(2, {1}), comdat(fields, cat("abc")),
            omf_record(0xBC, cat(omf_index(5), omf_index(0x12))),
            omf_record(0xC4, cat(0, omf_index(5)))));
    EXPECT_EQ(r.out, L("COMDAT") + "Type:0009H Offset:1234H Name:" + shown + "\n" +
                         "\t\tFlags:00H  Select:NO MATCH  Alloc:EXPLICIT  Align:SEGDEF  Size:3\n" +
                         "\t\tGroup:" + left("DGROUP", 12) + "  Segment:" + shown + "\n" +
                         "CEXTDEF\t\tType:0012H  Name:" + shown + "\n" + L("LINSYM") +
                         "Name:" + shown + "\n");
  }
}

// The Size field of a COMDAT with the given data.
std::string comdat_size(const bytes& data, bool wide = false, uint8_t flags = 0x02) {
  omf_comdat fields{.flags = flags, .attributes = 0x01, .name_index = 5};
  dump_result r = dump_bytes({"--modern", "+v"}, cat(context(), comdat(fields, data, wide)));
  EXPECT_EQ(error_count, 0u);
  const size_t at = r.out.find("Size:");
  if (at == std::string::npos) return "none";
  return r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
}

TEST_F(LaterRecords, IteratedComdatSizes) {
  const bytes ab = iterated_bytes(3, cat("ab"));
  const bytes nested = iterated_blocks(2, 2, cat(iterated_bytes(1, cat("x")), iterated_bytes(4, cat("yz"))));
  // Thousands deep: 5000 levels of one block each around one byte.
  bytes deep = iterated_bytes(1, cat("q"));
  for (int i = 0; i < 5000; i++) deep = iterated_blocks(1, 1, deep);
  // 70 levels that double: 2^70 bytes, held at 2^64 - 1.
  bytes huge = iterated_bytes(2, cat("z"));
  for (int i = 0; i < 69; i++) huge = iterated_blocks(2, 1, huge);
  struct size_case {
    const char* what;
    bytes data;
    bool wide;
    std::string size;
  };
  const size_case cases[] = {
      {"one block of data", ab, false, "6"},
      {"nested blocks", nested, false, "18"},
      {"two blocks", cat(ab, nested), false, "24"},
      {"4-byte repeat counts", iterated_bytes(0x10000, cat("abc"), true), true, "196608"},
      {"data cut off: the bytes it has", cat(omf_word(5), omf_word(0), 4, "ab"), false, "10"},
      {"repeat count cut off", cat(ab, 1), false, "6"},
      {"block count cut off", cat(ab, omf_word(9), 0), false, "6"},
      {"data count cut off", cat(ab, omf_word(9), omf_word(0)), false, "6"},
      {"nested blocks claim more than there is",
       iterated_blocks(3, 0xFFFF, cat(iterated_bytes(2, cat("ab")))), false, "12"},
      {"thousands deep", deep, false, "1"},
      {"past 2^64", huge, false, "18446744073709551615"},
      {"past 2^64 with 4-byte counts",
       iterated_blocks(0xFFFFFFFF, 1, iterated_blocks(0xFFFFFFFF, 1,
                                                      iterated_bytes(0xFFFFFFFF, cat("abcd"), true), true),
                       true),
       true, "18446744073709551615"},
      {"no data", {}, false, "0"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.data.size(), 65000u);
    EXPECT_EQ(comdat_size(c.data, c.wide), c.size);
  }
  // Without the iterated flag the size is the count of data bytes.
  EXPECT_EQ(comdat_size(nested, false, 0x00), std::to_string(nested.size()));
}

TEST_F(LaterRecords, ModuleSizesWithComdatsAndSegdef32) {
  const bytes file = cat(
      context(), lnames({"DATA32"}),  // name 6
      segdef32(omf_acbp(5, 2, false, true), 0x12345, 6, 4, 1),    // segment 2
      segdef32(omf_acbp(5, 2, true, true), 0x77, 4, 4, 1),        // segment 3, B bit
      comdat({.segment_index = 1, .name_index = 5}, cat("abc")),  // into _TEXT
      comdat({.flags = 0x01, .segment_index = 1, .name_index = 5}, cat("de")),  // continued
      comdat({.segment_index = 0, .name_index = 5}, cat("not")),    // no segment: not counted
      comdat({.segment_index = 9, .name_index = 5}, cat("none")),   // beyond the segments
      comdat({.attributes = 0x01, .name_index = 5}, cat("12345")),  // CODE16
      comdat({.flags = 0x02, .attributes = 0x24, .name_index = 5}, iterated_bytes(7, cat("x"), true),
             true),                                                 // DATA32
      comdat({.attributes = 0x05, .name_index = 5}, cat("other")),  // not counted
      modend(0));
  dump_result r = dump_bytes({"--modern", "+SV"}, file);
  const std::string where = "\t\t" + r.listed() + "(m)\n";
  // 64 + 5 into _TEXT, 74565, 2^32, 5 and 7 module-wide.
  EXPECT_EQ(r.out, "ModSiz:4295041942\t" + r.listed() + "(m)\n" +
                       "SegSiz:\t\t" + left("_TEXT", 16) + "   69" + where +
                       "SegSiz:\t\t" + left("DATA32", 16) + "74565" + where +
                       "SegSiz:\t\t" + left("CODE", 16) + "4294967296" + where +
                       "SegSiz:\t\t" + left("[CODE16]", 16) + "    5" + where +
                       "SegSiz:\t\t" + left("[DATA32]", 16) + "    7" + where);
  EXPECT_EQ(file_bytes, 4295041942u);
  EXPECT_EQ(error_count, 0u);
  // The classic reading counts the 16-bit segment only.
  dump_result classic = dump_bytes({"+S"}, file);
  EXPECT_NE(classic.out.find("ModSiz:     64\t" + classic.listed() + "(m)\n"), std::string::npos);
}

TEST_F(LaterRecords, ZeroChecksum) {
  const bytes good = theadr("zero");
  const bytes zero = omf_with_checksum(good, 0);
  // A THEADR that holds a byte more than its name: the 0 stands one byte
  // after where the decoder takes the checksum.
  const bytes long_zero = omf_record_len(0x80, 5, cat(omf_name("ab"), 0), 0);
  struct zero_case {
    const char* what;
    std::vector<std::string> flags;
    bytes file;
    uint64_t errors;
    const char* next;  // the module after it, or "" for none
  };
  const zero_case cases[] = {
      {"modern: no checksum", {"--modern", "+m"}, cat(zero, theadr("after")), 0, "after"},
      {"classic: a bad checksum", {"+m"}, cat(zero, theadr("after")), 1, "after"},
      {"modern: a 0 read elsewhere is tested", {"--modern", "+m"}, cat(long_zero, theadr("after")),
       1, "after"},
      // The file ends where the checksum would be: the 0 past the end is no
      // byte of the record.
      {"modern: cut off before the checksum", {"--modern", "+m"},
       bytes(zero.begin(), zero.end() - 1), 1, "zero"},
      // A record whose right checksum is 0.
      {"modern: a right checksum of 0", {"--modern", "+m"},
       cat(omf_record(0x80, omf_name(std::string_view("x\x02", 2))), theadr("after")), 0, "after"},
  };
  for (const zero_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes(c.flags, c.file);
    EXPECT_EQ(error_count, c.errors) << r.out;
    EXPECT_NE(r.out.find(std::string("Module ") + c.next), std::string::npos) << r.out;
  }
}

// The classic reading counts the records it reports that the modern one
// would read: records of the later types, and stored checksums of 0 at the
// checksum position within the data; each record once.
TEST_F(LaterRecords, ClassicReadingCountsWhatTheModernOneReads) {
  const bytes vernum = omf_record(0xCC, omf_name("1.0"));
  const bytes zero = omf_with_checksum(theadr("zero"), 0);
  const bytes long_zero = omf_record_len(0x80, 5, cat(omf_name("ab"), 0), 0);
  struct count_case {
    const char* what;
    bytes file;
    uint64_t later;
  };
  const count_case cases[] = {
      {"a later record", cat(theadr("m"), vernum), 1},
      {"a later record without a checksum, once", cat(theadr("m"), omf_with_checksum(vernum, 0)), 1},
      {"two later records", cat(theadr("m"), vernum, omf_record(0xB4, cat(omf_name("x"), 0))), 2},
      {"a classic record without a checksum", cat(zero, theadr("after")), 1},
      {"a 0 read elsewhere than the checksum position", cat(long_zero, theadr("after")), 0},
      {"a wrong checksum", cat(omf_bad_checksum(theadr("bad")), theadr("after")), 0},
      {"a 0 past the end of the data", bytes(zero.begin(), zero.end() - 1), 0},
      {"a right checksum of 0", omf_record(0x80, omf_name(std::string_view("x\x02", 2))), 0},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_bytes({"+A"}, c.file);
    EXPECT_EQ(later_records_reported, c.later);
    dump_bytes({"--modern", "+A"}, c.file);
    EXPECT_EQ(later_records_reported, 0u);
  }
}

TEST_F(LaterRecords, TheadrInsideAModule) {
  const bytes file = cat(context(), theadr("src.c"), modend(0), theadr("next"),
                         lnames({"", "D"}), segdef(omf_acbp(1, 2), 5, 2, 2, 1), modend(0));
  dump_result modern = dump_bytes({"--modern", "+S"}, file);
  EXPECT_EQ(modern.out, "ModSiz:     64\t" + modern.listed() + "(m)\n" + "ModSiz:      5\t" +
                            modern.listed() + "(next)\n");
  dump_result classic = dump_bytes({"+S"}, file);
  EXPECT_EQ(classic.out, "ModSiz:      0\t" + classic.listed() + "(src.c)\n" + "ModSiz:      5\t" +
                             classic.listed() + "(next)\n");
  // Listed as usual.
  dump_result listed = dump_bytes({"--modern", "+m"}, file);
  EXPECT_EQ(listed.out, "THEADR\t\tModule m\nTHEADR\t\tModule src.c\nTHEADR\t\tModule next\n");
}

TEST_F(LaterRecords, LibraryWithoutADictionary) {
  struct dictionary_case {
    uint32_t offset;
    bool modern_reads_on;
  };
  const dictionary_case cases[] = {{0, true}, {15, true}, {16, false}, {0x80000000, false}};
  for (const dictionary_case& c : cases) {
    SCOPED_TRACE(c.offset);
    bytes header = cat(0xF0, omf_word(13), omf_dword(c.offset), omf_word(0), fill_bytes(7));
    const bytes file = cat(header, simple_module("one"));
    dump_result modern = dump_bytes({"--modern", "+S"}, file);
    EXPECT_EQ(modern.out.find("(one)") != std::string::npos, c.modern_reads_on) << modern.out;
    dump_result classic = dump_bytes({"+S"}, file);
    EXPECT_EQ(classic.out, "");
  }
}

TEST_F(LaterRecords, ComentExtensions) {
  const std::string head = "COMENT\t\tClass = A0H  Purge = 00H  List = 00H\n";
  struct extension_case {
    const char* what;
    bytes text;
    std::string shown;
    std::string verbose;
  };
  const extension_case cases[] = {
      {"export by ordinal", cat(2, 0x85, omf_name("Exp"), omf_name(""), omf_word(7)),
       "\t\tDynalink export, flags:85H\n\t\tName:Exp  Internal:  Ordinal:7\n", ""},
      {"export by name", cat(2, 0x40, omf_name("Exp"), omf_name("int")),
       "\t\tDynalink export, flags:40H\n\t\tName:Exp  Internal:int\n", ""},
      {"import", cat(1, 0, omf_name("in"), omf_name("MOD"), omf_name("entry")),
       "\t\tDynalink import, flag1:01H flag2:00H\n\t\tName:in  Module:MOD  Entry:entry\n", ""},
      {"INCDEF", cat(3, 1, 2), "\t\tOMF extension, subtype:03H  (INCDEF)\n", hex_rows({1, 2})},
      {"protected-memory library", cat(4), "\t\tOMF extension, subtype:04H  (protected-memory library)\n", ""},
      {"LNKDIR", cat(5, 9), "\t\tOMF extension, subtype:05H  (LNKDIR)\n", hex_rows({9})},
      {"6", cat(6), "\t\tOMF extension, subtype:06H\n", ""},
      {"PRECOMP", cat(7), "\t\tOMF extension, subtype:07H  (PRECOMP)\n", ""},
      {"0xFF", cat(0xFF, 'z'), "\t\tOMF extension, subtype:FFH\n", hex_rows(cat("z"))},
  };
  for (const extension_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes file = cat(theadr("m"), coment(0, 0xA0, c.text), modend(0), theadr("after"));
    EXPECT_EQ(dump_bytes({"--modern", "+c"}, file).out, head + c.shown);
    EXPECT_EQ(dump_bytes({"--modern", "+cV"}, file).out, head + c.shown + c.verbose);
    EXPECT_EQ(error_count, 0u);
    EXPECT_EQ(dump_bytes({"--modern", "+g"}, file).out, "");
    EXPECT_STREQ(module_name, "after");
  }
}

// Whether the listing reports a checksum error for the record at `offset`.
bool checksum_failed_at(const dump_result& r, uint64_t offset) {
  const std::vector<std::string> lines = split_lines(r.out);
  const std::string where = location_line(offset, r.located());
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i].rfind("*** Error: Checksum", 0) == 0 && lines[i + 1] + "\n" == where) return true;
  }
  return false;
}

// Every later type, short, empty, with a length of 0, and cut off by the end
// of the file, under every kind of output: read within the reader, the
// checksum tested, and the next record found where the length says; a cut
// and a length of 0 each reported once.
TEST_F(LaterRecords, ShortAndCutOffRecords) {
  const uint8_t types[] = {0x8B, 0x91, 0x95, 0x99, 0x9D, 0xA1, 0xA3, 0xB2, 0xB3, 0xB4, 0xB5, 0xB7,
                           0xB8, 0xBC, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xCC, 0xCE};
  const std::vector<std::vector<std::string>> flag_sets = {
      {"--modern", "+AVHL"}, {"--modern", "+SV"}, {"--modern", "+R"}, {"--modern", "+g"}};
  const bytes ones = cat(omf_record(0x01, fill_bytes(40000, 1)), omf_record(0x01, fill_bytes(40000, 1)));
  for (uint8_t type : types) {
    SCOPED_TRACE(modern_types[type].label);
    for (size_t n = 0; n <= 12; n++) {
      // Contents of n bytes of 0xFF: counts and lengths as large as they go.
      const bytes shortened = omf_record(type, fill_bytes(n, 0xFF));
      for (const auto& flags : flag_sets) {
        // Long records of ones behind, so that what is read past the short
        // record (up to 65,535 bytes where a count wraps) is neither past the
        // end of the file nor a run of records whose bytes add up to 0.
        dump_result r = dump_bytes(flags, cat(context(), shortened, modend(0), theadr("after"),
                                              ones));
        ASSERT_FALSE(r.exit_status.has_value()) << n;
        // A decoder that ran past the record into the next ones finds a sum
        // of 0 where they end, as in the classic decoders; otherwise the
        // checksum test fails and the next record is read where the length
        // field says.
        if (checksum_failed_at(r, context().size())) {
          EXPECT_STREQ(module_name, "after") << n;
        }
      }
    }
    // Cut off by the end of the file: reported once, before the decoder's
    // lines, and not also as a checksum error.
    const std::string cut_line = "*** Error: record cut off at the end of the data\n";
    const bytes cut = omf_record_len(type, 40, fill_bytes(6, 0x81));
    dump_result r = dump_bytes({"--modern", "+AV"}, cat(context(), cut));
    EXPECT_FALSE(r.exit_status.has_value());
    EXPECT_EQ(error_count, 1u) << r.out;
    const size_t at = r.out.find(cut_line + location_line(context().size(), r.located()));
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Checksum"), std::string::npos) << r.out;
    // A length of 0: reported and passed over; the next record is read 3
    // bytes on (a MODEND32 still ends its module there).
    const bytes zero_record = omf_record_len(type, 0, {});
    dump_result zero = dump_bytes({"--modern", "+AV"}, cat(context(), zero_record, modend(0),
                                                            theadr("after"), ones));
    EXPECT_FALSE(zero.exit_status.has_value());
    EXPECT_EQ(zero.out.find(L(modern_types[type].label)), std::string::npos) << zero.out;
    EXPECT_NE(zero.out.find("*** Error: record length 0\n" +
                            location_line(context().size(), zero.located())),
              std::string::npos);
    EXPECT_STREQ(module_name, "after");
    EXPECT_EQ(file_modules, type == 0x8B ? 2u : 1u);
  }
}

TEST_F(LaterRecords, SegdefBigBitWithALength) {
  // The B bit means 2^32 whatever the length field holds.
  const bytes file = cat(theadr("m"), lnames({"S"}), segdef32(omf_acbp(1, 2, true), 0x1234, 1, 1, 1), modend(0));
  dump_result r = dump_bytes({"--modern", "+sV"}, file);
  EXPECT_EQ(r.out, L("SEGDEF32") + "BYTE PUBLIC USE16 Size:4294967296 Name:" + left("S", 20) +
                       " Class:" + left("S", 12) + " Overlay:S\n");
  EXPECT_EQ(file_bytes, 4294967296u);
  // The alignment and combine names of the 32-bit form.
  const std::pair<uint8_t, std::string> names[] = {
      {omf_acbp(6, 4), "PAGE4K PUBLIC USE16 "}, {omf_acbp(7, 7), " PUBLIC USE16 "},
      {omf_acbp(2, 1, false, true), "WORD  USE32 "},
  };
  for (const auto& [acbp, text] : names) {
    dump_result n = dump_bytes({"--modern", "+sV"}, cat(theadr("m"), lnames({"S"}), segdef32(acbp, 1, 1, 1, 1)));
    EXPECT_EQ(n.out, L("SEGDEF32") + text + "Size:    1 Name:" + left("S", 20) + " Class:" +
                         left("S", 12) + " Overlay:S\n");
  }
}

// MODEND leaves the tables as they are, and the merge of a table that has not
// changed since the last MODEND is not done again.  What changes it after a
// MODEND (a new SEGDEF, COMDAT bytes into a segment or into a module-wide
// total) is merged at the next MODEND and counted in its sum; a MODEND after
// nothing new reports what the one before it did.
TEST_F(LaterRecords, ModuleSizeFollowsChangesAfterAModend) {
  const bytes file = cat(
      context(), modend(0),                                        // 64
      modend(0),                                                   // unchanged: 64
      segdef(omf_acbp(1, 2), 7, 4, 4, 1), modend(0),               // CODE 7 more: 71
      comdat({.segment_index = 1, .name_index = 5}, cat("abc")), modend(0),  // _TEXT +3: 74
      modend(0),                                                   // 74
      segdef(omf_acbp(1, 2), 10, 3, 4, 1), modend(0),              // _TEXT again, +10: 84
      comdat({.segment_index = 3, .name_index = 5}, cat("de")), modend(0),   // third entry +2: 86
      comdat({.attributes = 0x03, .name_index = 5}, cat("f")), modend(0));   // [CODE32] 1: 87
  dump_result r = dump_bytes({"--modern", "+SV"}, file);
  // MODEND empties the module name: the lines after the first name none.
  std::string name = "m";
  auto mod = [&](const char* size) {
    const std::string line = "ModSiz:" + std::string(size) + "\t" + r.listed() + "(" + name + ")\n";
    return line;
  };
  auto seg = [&](const char* segment, const char* size) {
    return "SegSiz:\t\t" + left(segment, 16) + size + "\t\t" + r.listed() + "(" + name + ")\n";
  };
  std::string expected = mod("     64") + seg("_TEXT", "   64");
  name = "";
  // The second SEGDEF of _TEXT merges into the first, and so do the bytes of
  // a COMDAT placed in either of them.
  expected += mod("     64") + seg("_TEXT", "   64") +
              mod("     71") + seg("_TEXT", "   64") + seg("CODE", "    7") +
              mod("     74") + seg("_TEXT", "   67") + seg("CODE", "    7") +
              mod("     74") + seg("_TEXT", "   67") + seg("CODE", "    7") +
              mod("     84") + seg("_TEXT", "   77") + seg("CODE", "    7") +
              mod("     86") + seg("_TEXT", "   79") + seg("CODE", "    7") +
              mod("     87") + seg("_TEXT", "   79") + seg("CODE", "    7") +
              seg("[CODE32]", "    1");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(file_modules, 8u);
  EXPECT_EQ(file_bytes, 64u + 64 + 71 + 74 + 74 + 84 + 86 + 87);
  EXPECT_EQ(error_count, 0u);
}

// A MODEND storm: 499 segments, then a MODEND every five bytes.  The module
// size of each MODEND must not cost more than an ordinary module's.
TEST_F(LaterRecords, ModendStormTakesNoLongerThanOrdinaryObjects) {
  std::vector<std::string> names;
  for (int i = 0; i < 499; i++) names.push_back("S" + std::to_string(i));
  bytes storm = cat(theadr("m"), lnames(names));
  for (uint16_t i = 0; i < 499; i++) omf_builder_detail::append(storm, segdef(omf_acbp(1, 2), 1, static_cast<uint16_t>(i + 1), 1, 1));
  const bytes end = modend(0);
  while (storm.size() < (1u << 20)) omf_builder_detail::append(storm, end);
  bytes ordinary;
  const bytes module = simple_module("o");
  while (ordinary.size() < storm.size()) omf_builder_detail::append(ordinary, module);

  auto seconds = [](const bytes& file) {
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
      auto start = std::chrono::steady_clock::now();
      dump_bytes({"+g"}, file);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  const double storm_time = seconds(storm);
  const uint64_t storm_modules = file_modules;
  const double ordinary_time = seconds(ordinary);
  EXPECT_GT(storm_modules, 100000u);
  EXPECT_LE(storm_time, 3 * ordinary_time + 0.05) << storm_time << " s against " << ordinary_time;
}

// Blocks that each stay below 2^64 but together pass it: the sum is held
// at 2^64 - 1 as well, not wrapped.
TEST_F(LaterRecords, IteratedComdatSumOfBlocksPast2To64) {
  bytes half = iterated_bytes(2, cat("z"));  // 2^63 after 62 doublings
  for (int i = 0; i < 62; i++) half = iterated_blocks(2, 1, half);
  bytes quarter = iterated_bytes(2, cat("z"));  // 2^62
  for (int i = 0; i < 61; i++) quarter = iterated_blocks(2, 1, quarter);
  const struct {
    const char* what;
    bytes data;
    std::string size;
  } cases[] = {
      {"2^63 once", half, "9223372036854775808"},
      {"2^63 + 2^62", cat(half, quarter), "13835058055282163712"},
      {"2^63 twice", cat(half, half), "18446744073709551615"},
      {"2^63 twice, nested", iterated_blocks(1, 2, cat(half, half)), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(comdat_size(c.data), c.size);
  }
}

}  // namespace
