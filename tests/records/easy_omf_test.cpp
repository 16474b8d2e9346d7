// SPDX-License-Identifier: MIT
// Phar Lap's Easy OMF-386 in the modern reading: the 0xAA "80386" mark as a
// module state, the 4-byte fields of the even record types it widens, the
// SEGDEF access byte, the fix-up locations it numbers otherwise, and where
// the state ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

class EasyOmf : public fresh_run {};

bytes easy_mark() { return coment(0x80, 0xAA, "80386"); }

// An Easy OMF SEGDEF: attributes, 4-byte length, name, class and overlay
// indexes, and the access byte when given.
bytes easy_segdef(uint8_t acbp, uint32_t length, uint16_t name, uint16_t class_index,
                  const bytes& access = {}) {
  return omf_record(OMF_SEGDEF, cat(acbp, omf_dword(length), omf_index(name),
                                    omf_index(class_index), omf_index(1), access));
}

// A PUBDEF with 4-byte offsets.
bytes easy_pubdef(uint16_t segment, const std::vector<std::pair<std::string, uint32_t>>& names) {
  bytes contents = cat(omf_index(0), omf_index(segment));
  for (const auto& [name, offset] : names) contents = cat(contents, omf_name(name), omf_dword(offset), 0);
  return omf_record(OMF_PUBDEF, contents);
}

// One module as High C writes them: the mark, two USE32 segments, publics,
// code with a 32-bit fix-up, data.
bytes easy_module(int number) {
  const std::string n = std::to_string(number);
  return cat(theadr("pawe" + n + ".c"), easy_mark(),
             lnames({"", "CODE32", "CODE", "DATA32", "DATA"}),
             easy_segdef(omf_acbp(5, 2), 0x120 + number, 2, 3, {0x06}),
             easy_segdef(omf_acbp(5, 2), 0x40, 4, 5, {0x07}),
             easy_pubdef(1, {{"pawe_init" + n, 0x10}, {"pawe_play" + n, 0x11234}}),
             easy_pubdef(2, {{"pawe_state" + n, 4}}),
             omf_record(OMF_LEDATA, cat(omf_index(1), omf_dword(0x10), fill_bytes(8, 0x90))),
             omf_record(OMF_FIXUPP, cat(0xD4, 0x01, 0x50, omf_index(2), omf_dword(4))),
             modend());
}

// Seven High C modules in a library, as in audiolib's PAWE32.LIB: the
// classic reading takes the 4-byte fields for 2-byte ones, so that it names
// the segments {} (the name index is read from the length), reads public
// names out of the bytes after them, reports checksum errors on records whose
// checksums are right, and loses a module.  The modern reading reads them.
TEST_F(EasyOmf, ALibraryOfHighCModules) {
  std::vector<bytes> modules;
  for (int i = 1; i <= 7; i++) modules.push_back(easy_module(i));
  const bytes library = omf_library(modules, 32);

  dump_result sizes = dump_bytes({"--modern", "+SV"}, library, "pawe32.lib");
  std::string want;
  uint64_t total = 0;
  for (int i = 1; i <= 7; i++) {
    const std::string where = sizes.path + "(pawe" + std::to_string(i) + ".c)\n";
    const unsigned code = 0x120 + i;
    want += "ModSiz:" + right(std::to_string(code + 0x40), 7) + "\t" + where;
    want += "SegSiz:\t\t" + left("CODE32", 12) + right(std::to_string(code), 9) + "\t\t" + where;
    want += "SegSiz:\t\t" + left("DATA32", 12) + right("64", 9) + "\t\t" + where;
    total += code + 0x40;
  }
  EXPECT_EQ(sizes.out, want);
  EXPECT_EQ(file_modules, 7u);
  EXPECT_EQ(file_bytes, total);
  EXPECT_EQ(error_count, 0u);

  dump_result publics = dump_bytes({"--modern", "+R"}, library, "pawe32.lib");
  EXPECT_EQ(error_count, 0u);
  const std::vector<std::string> lines = split_lines(publics.out);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0].substr(0, 17), "PUBLIC\tpawe_init1");
  EXPECT_EQ(lines[20].substr(0, 18), "PUBLIC\tpawe_state7");

  dump_result classic = dump_bytes({"+SV"}, library, "pawe32.lib");
  size_t classic_modules = 0;
  for (const std::string& line : split_lines(classic.out)) classic_modules += line.rfind("ModSiz:", 0) == 0;
  EXPECT_LT(classic_modules, 7u);
  EXPECT_NE(classic.out.find("SegSiz:\t\t{}"), std::string::npos);
  EXPECT_GT(error_count, 0u);
}

// One module listed: the mark, the SEGDEF's 32-bit names with USE32/USE16
// and the access from the access byte, the 32-bit formats of PUBDEF, LEDATA
// and LIDATA, LIDATA's 2-byte repeat counts, LINNUM's 32-bit entries, and the
// fix-up locations and displacements of Easy OMF.
TEST_F(EasyOmf, ListingOfAModule) {
  const bytes file = cat(
      theadr("m.c"), easy_mark(), lnames({"", "CODE32", "CODE", "ABS0"}),
      easy_segdef(omf_acbp(5, 2), 0x1234, 2, 3, {0x06}),
      easy_segdef(omf_acbp(3, 5), 0x10, 3, 3, {0x01}),  // USE16, EO
      easy_segdef(omf_acbp(2, 2), 0x20, 2, 3),          // no access byte
      // Absolute: frame word and offset byte kept, then a 4-byte length.
      omf_record(OMF_SEGDEF, cat(omf_acbp(0, 0, true), omf_word(0xB800), 0x10, omf_dword(0),
                                 omf_index(4), omf_index(1), omf_index(1), 0x03)),  // USE16, RW
      easy_pubdef(1, {{"f", 0x12345}}),
      omf_record(OMF_LEDATA, cat(omf_index(1), omf_dword(0x100), 0xC3)),
      omf_record(OMF_LIDATA, cat(omf_index(1), omf_dword(0x200), iterated_bytes(3, cat("ab")))),
      omf_record(OMF_LINNUM, cat(omf_index(0), omf_index(1), omf_word(7), omf_dword(0x10000))),
      omf_record(OMF_FIXUPP, cat(0xD4, 0x01, 0x50, omf_index(1), omf_dword(0x1000),    // 5
                                 0xD8, 0x02, 0x54, omf_index(1),                       // 6
                                 0xC4, 0x03, 0x54, omf_index(1))),                     // 1
      modend());
  dump_result r = dump_bytes({"--modern", "+AV"}, file);
  const std::string seg = left("CODE32", 20);
  EXPECT_EQ(r.out,
            "THEADR\t\tModule m.c\n"
            "COMENT\t\tClass = AAH  Purge = 01H  List = 00H\n\t\tEasy OMF-386\n"
            "LNAMES\n\t\t    1  {}\n\t\t    2  CODE32\n\t\t    3  CODE\n\t\t    4  ABS0\n"
            "SEGDEF\t\tDWORD PUBLIC USE32 Size: 4660 Name:" + seg + " Class:" + left("CODE", 12) +
                " Overlay:{}  Access:ER\n"
            "SEGDEF\t\tPARA STACK USE16 Size:   16 Name:" + left("CODE", 20) + " Class:" + left("CODE", 12) +
                " Overlay:{}  Access:EO\n"
            "SEGDEF\t\tWORD PUBLIC USE32 Size:   32 Name:" + seg + " Class:" + left("CODE", 12) + " Overlay:{}\n"
            "SEGDEF\t\tABS PRIVATE USE16 Frame:B800H Offset:0010H Size:4294967296 Name:" + left("ABS0", 20) +
                "   Access:RW\n"
            "PUBDEF\t\tGroup:" + left("{}", 12) + "  Segment:CODE32\n\t\tType:0000H Offset:00012345H Name:f\n"
            "LEDATA\t\tSegment:" + seg + "  Offset:00000100H\n" + hex_rows({0xC3}) +
            "LIDATA\t\tSegment:" + seg + "  Offset:00000200H\n\t\tIterated: 6 bytes\n" + hex_rows(cat("ababab")) +
            "LINNUM\t\tGroup:" + left("{}", 12) + "  Segment:CODE32\n\t\tLine:    7  Offset:00010000H\n"
            "FIXUPP\n"
            "\t\tFIXUP  SEG  OFFSET32  Offset:001H  Frame:TARGET  Target:SI(CODE32)+00001000H\n"
            "\t\tFIXUP  SEG  POINTER48 Offset:002H  Frame:TARGET  Target:SI(CODE32)\n"
            "\t\tFIXUP  SEG  OFFSET    Offset:003H  Frame:TARGET  Target:SI(CODE32)\n"
            "MODEND\t\tModType:00H  Size: 4294972004\n");
  EXPECT_EQ(error_count, 0u);
}

// Where the state begins and ends, and what it does not touch.
TEST_F(EasyOmf, TheMarkHoldsToTheEndOfItsModule) {
  const bytes names = lnames({"", "S"});
  const bytes narrow = omf_record(OMF_LEDATA, cat(omf_index(1), omf_word(0x1234)));
  const bytes wide = omf_record(OMF_LEDATA, cat(omf_index(1), omf_dword(0x12345678)));
  const std::string seg = left("S", 20);
  const std::string narrow_line = "LEDATA\t\tSegment:" + seg + "  Offset:1234H\n";
  const std::string wide_line = "LEDATA\t\tSegment:" + seg + "  Offset:12345678H\n";
  const bytes segment16 = segdef(omf_acbp(1, 2), 4, 2, 1, 1);
  const bytes segment32 = easy_segdef(omf_acbp(1, 2), 4, 2, 1);
  struct mark_case {
    const char* what;
    std::vector<std::string> flags;
    bytes file;
    std::string want;
  };
  const mark_case cases[] = {
      {"in the middle of a module: from there on",
       {"--modern", "+v"}, cat(theadr("m"), names, segment16, narrow, easy_mark(), wide),
       narrow_line + wide_line},
      {"not shown, it still holds", {"--modern", "+v"}, cat(theadr("m"), easy_mark(), names, segment32, wide),
       wide_line},
      {"a module after its MODEND reads 2-byte fields", {"--modern", "+v"},
       cat(theadr("a"), easy_mark(), names, segment32, wide, modend(), theadr("b"), names, segment16, narrow),
       wide_line + narrow_line},
      {"a THEADR inside the module keeps it", {"--modern", "+v"},
       cat(theadr("a"), easy_mark(), names, segment32, theadr("source.h"), wide), wide_line},
      // Outside a module (after a MODEND), the mark holds until a THEADR
      // opens one.
      {"a mark in no module", {"--modern", "+v"},
       cat(theadr("a"), modend(), easy_mark(), names, segment32, wide, theadr("b"), names, segment16,
           narrow),
       wide_line + narrow_line},
      {"class 0xAA of another text is no mark", {"--modern", "+v"},
       cat(theadr("m"), coment(0x80, 0xAA, "80286"), names, segment16, narrow), narrow_line},
      {"the classic reading knows no mark", {"+v"},
       cat(theadr("m"), easy_mark(), names, segment16, narrow), narrow_line},
      // The later types keep their own widths: COMDAT's offset stays 2 bytes.
      {"later types keep their widths", {"--modern", "+v"},
       cat(theadr("m"), easy_mark(), names, segment32,
           comdat({.attributes = 0x00, .offset = 0x4321, .group_index = 0, .segment_index = 1, .name_index = 2}, cat("x"))),
       "COMDAT\t\tType:0000H Offset:4321H Name:S\n\t\tFlags:00H  Select:NO MATCH  Alloc:EXPLICIT  Align:SEGDEF  Size:1\n"
       "\t\tGroup:" + left("{}", 12) + "  Segment:S\n"},
  };
  for (const mark_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes(c.flags, c.file);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(error_count, 0u);
  }
  // Every file starts without it.
  dump_bytes({"--modern", "+v"}, cat(theadr("m"), easy_mark()));
  EXPECT_EQ(dump_bytes({"--modern", "+v"}, cat(theadr("m"), names, segment16, narrow)).out, narrow_line);
}

}  // namespace
