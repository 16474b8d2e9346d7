// SPDX-License-Identifier: MIT
// Names, segments and groups: LNAMES, SEGDEF and GRPDEF, their plain and
// verbose lines, and how they fill and read the module tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

class NameRecords : public fresh_run {};

TEST_F(NameRecords, LnamesNumbersTheNamesOfAModuleFromOne) {
  struct lnames_case {
    const char* what;
    bytes data;
    std::string want;
  };
  const lnames_case cases[] = {
      {"an empty name, CODE and _TEXT", cat(theadr("m"), lnames({"", "CODE", "_TEXT"})),
       "LNAMES\n\t\t    1  {}\n\t\t    2  CODE\n\t\t    3  _TEXT\n"},
      {"numbering goes on across LNAMES records",
       cat(theadr("m"), lnames({"A"}), lnames({"B", "C"})),
       "LNAMES\n\t\t    1  A\nLNAMES\n\t\t    2  B\n\t\t    3  C\n"},
      {"a THEADR starts it again", cat(theadr("m"), lnames({"A"}), theadr("n"), lnames({"B"})),
       "LNAMES\n\t\t    1  A\nLNAMES\n\t\t    1  B\n"},
      {"an LNAMES without names", cat(theadr("m"), lnames({})), "LNAMES\n"},
      {"a tab, 0x7F and 0xB0 become spaces; 0x20 and 0x7E stay",
       cat(theadr("m"), omf_record(OMF_LNAMES, cat(7, 'A', 0x09, 'B', 0x7F, 0xB0, ' ', '~'))),
       "LNAMES\n\t\t    1  A B   ~\n"},
  };
  for (const lnames_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes({"+n"}, c.data);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(error_count, 0u);
  }
  // The last case's name was stored with the spaces in it.
  EXPECT_STREQ(name_at(1), "A B   ~");
}

TEST_F(NameRecords, EmptyNameIsStoredAsBraces) {
  dump_bytes({"+n"}, cat(theadr("m"), lnames({"", "CODE", "_TEXT"})));
  EXPECT_STREQ(name_at(0), "{}");
  EXPECT_STREQ(name_at(1), "{}");
  EXPECT_STREQ(name_at(2), "CODE");
  EXPECT_STREQ(name_at(3), "_TEXT");
  EXPECT_STREQ(name_at(4), "???");
}

TEST_F(NameRecords, UnshownNamesAndSegmentsStillFillTheTables) {
  const bytes data = cat(theadr("m"), lnames({"", "DGROUP", "_DATA", "DATA"}),
                         segdef(omf_acbp(2, 2), 0x20, 3, 4, 1), grpdef(2, {1}));
  dump_result r = dump_bytes({"+g"}, data);
  EXPECT_EQ(r.out, "GRPDEF\t\tGroup   = DGROUP\n\t\tSegment = _DATA\n");
  EXPECT_EQ(name_count, 5);
  EXPECT_EQ(segment_count, 2);
  EXPECT_EQ(segment_table[1].segment_size, 0x20u);
}

TEST_F(NameRecords, LongNameIsListedWholeAndLookedUpCut) {
  const std::string name = varied_name(200);
  const std::string cut = name.substr(0, 127);
  const bytes data =
      cat(theadr("m"), lnames({"", name}), segdef(omf_acbp(1, 2), 1, 2, 1, 1), grpdef(2, {1}));
  dump_result r = dump_bytes({"+nsg"}, data);
  EXPECT_EQ(r.out, "LNAMES\n\t\t    1  {}\n\t\t    2  " + name + "\n" + "SEGDEF\t\tName:" + cut +
                       " \n" + "GRPDEF\t\tGroup   = " + cut + "\n\t\tSegment = " + cut + "\n");
}

// Names 1 {} (empty), 2 _TEXT, 3 CODE, 4 OVL, 5 a name wider than the fields.
const std::string WIDE = "SEGMENT_NAME_LONGER_THAN_20";
bytes segdef_context() { return cat(theadr("m"), lnames({"", "_TEXT", "CODE", "OVL", WIDE})); }

// "Name:%-20s " with the plain line's name: the name part of both lines.
std::string name_part(const std::string& name) { return "Name:" + left(name, 20) + " "; }
// "Class:%-12s " then "Overlay:%s"
std::string class_part(const std::string& class_name, const std::string& overlay) {
  return "Class:" + left(class_name, 12) + " Overlay:" + overlay;
}

struct segdef_case {
  const char* what;
  bytes contents;
  std::string plain;    // the line after "SEGDEF\t\t"
  std::string verbose;  // the same under verbose output
  uint32_t size;        // what the segment table receives
  uint16_t name_index;
};

void PrintTo(const segdef_case& c, std::ostream* os) { *os << c.what; }

class SegdefLines : public NameRecords, public ::testing::WithParamInterface<segdef_case> {};

TEST_P(SegdefLines, PlainAndVerbose) {
  const segdef_case& c = GetParam();
  const bytes data = cat(segdef_context(), omf_record(OMF_SEGDEF, c.contents));
  dump_result plain = dump_bytes({"+s"}, data);
  EXPECT_EQ(plain.out, "SEGDEF\t\t" + c.plain + "\n");
  dump_result verbose = dump_bytes({"+sV"}, data);
  EXPECT_EQ(verbose.out, "SEGDEF\t\t" + c.verbose + "\n");
  EXPECT_EQ(error_count, 0u);
  ASSERT_EQ(segment_count, 2);
  EXPECT_EQ(segment_table[1].segment_size, c.size);
  EXPECT_EQ(segment_table[1].name_index, c.name_index);
  // Not shown: nothing printed, the table filled all the same.
  dump_result hidden = dump_bytes({"+g"}, data);
  EXPECT_EQ(hidden.out, "");
  EXPECT_EQ(segment_table[1].segment_size, c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, SegdefLines,
    ::testing::Values(
        segdef_case{
            "WORD PUBLIC, length 0x100", cat(0x48, omf_word(0x100), 2, 3, 4), name_part("_TEXT"),
            "WORD PUBLIC Size:  256 " + name_part("_TEXT") + class_part("CODE", "OVL"), 256, 2},
        // Absolute: frame 0x40, offset 0, then the length; no class, no overlay.
        segdef_case{"ABS PRIVATE at 0040:0000",
                    cat(0x00, omf_word(0x40), 0x00, omf_word(0x100), 2, 3, 4), name_part("_TEXT"),
                    "ABS PRIVATE Frame:0040H Offset:0000H Size:  256 " + name_part("_TEXT"), 256,
                    2},
        segdef_case{"ABS STACK with an offset",
                    cat(0x14, omf_word(0xB800), 0x0F, omf_word(1), 3, 2, 2), name_part("CODE"),
                    "ABS STACK Frame:B800H Offset:000FH Size:    1 " + name_part("CODE"), 1, 3},
        segdef_case{"big bit with a length of 0", cat(omf_acbp(3, 5, true), omf_word(0), 2, 3, 1),
                    name_part("_TEXT"),
                    "PARA STACK Size:65536 " + name_part("_TEXT") + class_part("CODE", "{}"), 65536,
                    2},
        segdef_case{"big bit whatever the length field says",
                    cat(omf_acbp(4, 6, true), omf_word(0x1234), 2, 3, 1), name_part("_TEXT"),
                    "PAGE COMMON Size:65536 " + name_part("_TEXT") + class_part("CODE", "{}"),
                    65536, 2},
        segdef_case{"alignment 5", cat(omf_acbp(5, 2), omf_word(16), 2, 3, 1), name_part("_TEXT"),
                    " PUBLIC Size:   16 " + name_part("_TEXT") + class_part("CODE", "{}"), 16, 2},
        segdef_case{"alignment 6", cat(omf_acbp(6, 2), omf_word(16), 2, 3, 1), name_part("_TEXT"),
                    " PUBLIC Size:   16 " + name_part("_TEXT") + class_part("CODE", "{}"), 16, 2},
        segdef_case{"alignment 7", cat(omf_acbp(7, 2), omf_word(16), 2, 3, 1), name_part("_TEXT"),
                    " PUBLIC Size:   16 " + name_part("_TEXT") + class_part("CODE", "{}"), 16, 2},
        segdef_case{"combine 1", cat(omf_acbp(1, 1), omf_word(16), 2, 3, 1), name_part("_TEXT"),
                    "BYTE  Size:   16 " + name_part("_TEXT") + class_part("CODE", "{}"), 16, 2},
        segdef_case{"combine 3", cat(omf_acbp(1, 3), omf_word(16), 2, 3, 1), name_part("_TEXT"),
                    "BYTE  Size:   16 " + name_part("_TEXT") + class_part("CODE", "{}"), 16, 2},
        segdef_case{"combine 4", cat(omf_acbp(1, 4), omf_word(16), 2, 3, 1), name_part("_TEXT"),
                    "BYTE  Size:   16 " + name_part("_TEXT") + class_part("CODE", "{}"), 16, 2},
        segdef_case{"combine 7 with alignment 7: two empty texts",
                    cat(omf_acbp(7, 7), omf_word(16), 2, 3, 1), name_part("_TEXT"),
                    "  Size:   16 " + name_part("_TEXT") + class_part("CODE", "{}"), 16, 2},
        segdef_case{"the P bit changes nothing",
                    cat(omf_acbp(3, 0, false, true), omf_word(9), 2, 3, 1), name_part("_TEXT"),
                    "PARA PRIVATE Size:    9 " + name_part("_TEXT") + class_part("CODE", "{}"), 9,
                    2},
        segdef_case{
            "two-byte indexes",
            cat(0x48, omf_word(0x10), omf_index_long(2), omf_index_long(3), omf_index_long(4)),
            name_part("_TEXT"),
            "WORD PUBLIC Size:   16 " + name_part("_TEXT") + class_part("CODE", "OVL"), 16, 2},
        segdef_case{"indexes that name nothing",
                    cat(0x48, omf_word(0x10), 9, omf_index(0x7FFF), omf_index(300)),
                    name_part("???"),
                    "WORD PUBLIC Size:   16 " + name_part("???") + class_part("???", "???"), 16, 9},
        segdef_case{"names wider than their fields are not cut", cat(0x48, omf_word(0x10), 5, 5, 5),
                    "Name:" + WIDE + " ",
                    "WORD PUBLIC Size:   16 Name:" + WIDE + " Class:" + WIDE + " Overlay:" + WIDE,
                    16, 5},
        // Fields beyond the contents read as zeros.
        segdef_case{"relocatable, only the ACBP byte", bytes{0x28}, name_part("{}"),
                    "BYTE PUBLIC Size:    0 " + name_part("{}") + class_part("{}", "{}"), 0, 0},
        segdef_case{"absolute, cut after the frame's low byte", bytes{0x00, 0x40}, name_part("{}"),
                    "ABS PRIVATE Frame:0040H Offset:0000H Size:    0 " + name_part("{}"), 0, 0},
        segdef_case{"no contents at all", bytes{}, name_part("{}"),
                    "ABS PRIVATE Frame:0000H Offset:0000H Size:    0 " + name_part("{}"), 0, 0},
        // 128 content bytes fit the buffer exactly.
        segdef_case{"128 content bytes", cat(0x48, omf_word(0x10), 2, 3, 4, fill_bytes(122, 0x77)),
                    name_part("_TEXT"),
                    "WORD PUBLIC Size:   16 " + name_part("_TEXT") + class_part("CODE", "OVL"), 16,
                    2}),
    [](const ::testing::TestParamInfo<segdef_case>& param_info) {
      return case_name(param_info.param.what);
    });

// The buffer is filled afresh for each record: a short SEGDEF after a long one
// reads zeros, not the earlier record's bytes.
TEST_F(NameRecords, ShortSegdefAfterALongOneReadsZeros) {
  const bytes data =
      cat(segdef_context(),
          omf_record(OMF_SEGDEF, cat(0x48, omf_word(0x3333), 2, 3, 4, fill_bytes(40, 0x66))),
          omf_record(OMF_SEGDEF, bytes{0x00, 0x40}));
  dump_result r = dump_bytes({"+sV"}, data);
  EXPECT_EQ(r.out, "SEGDEF\t\tWORD PUBLIC Size:13107 " + name_part("_TEXT") +
                       class_part("CODE", "OVL") + "\n" +
                       "SEGDEF\t\tABS PRIVATE Frame:0040H Offset:0000H Size:    0 " +
                       name_part("{}") + "\n");
  EXPECT_EQ(segment_table[2].segment_size, 0u);
  EXPECT_EQ(segment_table[2].name_index, 0);
}

// Names and segments are taken in place while their record lies in the
// reader's buffer, and byte by byte across a refill: shifted by zero bytes
// over the buffer's end, the same records give the same listing and tables
// wherever the end falls (in a length byte, a name, a SEGDEF's fields, a
// GRPDEF's components, a checksum), and so do names that meet the end of a chunk of the name store.
TEST_F(NameRecords, NamesAndSegmentsTheSameWhereverTheBufferEnds) {
  std::vector<std::string> names = {"", "_TEXT", "CODE", WIDE};
  for (int i = 0; i < 60; i++) names.push_back(varied_name(static_cast<size_t>(1 + i * 4 % 61)));
  const bytes records = cat(
      lnames(std::vector<std::string>(names.begin(), names.begin() + 30)),
      lnames(std::vector<std::string>(names.begin() + 30, names.end())),
      segdef(omf_acbp(2, 2), 0x1234, 2, 3, 1),
      segdef_absolute(omf_acbp(0, 0), 0x40, 3, 0x20, 4, 1, 1),
      omf_record(OMF_SEGDEF, cat(0x48, omf_word(7), 5, 6, 7, fill_bytes(11, 0x42))),
      omf_record(OMF_SEGDEF, bytes{0x60, 0x10}),
      omf_record(OMF_GRPDEF, cat(omf_index_long(2), 0xFF, 1, 0xFF, omf_index_long(3), 0xFF, 9)),
      modend());
  const bytes head = cat(theadr("m"), omf_record(OMF_COMENT, cat(0, 0, fill_bytes(200, 'c'))));
  std::string want;
  // Listed, and unshown with the names' texts kept (for the segment lines)
  // and not.
  struct flag_case {
    const char* flags;
    bool texts_kept;
  };
  std::string unshown_want[2];
  const flag_case flag_cases[] = {{"+nsgV", true}, {"+SV", true}, {"+S", false}};
  for (const flag_case& f : flag_cases) {
    std::string& expected = std::string(f.flags) == "+nsgV" ? want : unshown_want[f.texts_kept];
    // Every place in the SEGDEFs and the MODEND, every seventh in the names.
    const size_t segdefs_from = records.size() - 110;
    for (size_t end = 0; end < records.size(); end += end < segdefs_from ? 7 : 1) {
      // Zero bytes, which are no records, put the end of the first block
      // `end` bytes into the records.
      const size_t gap = READ_BLOCK - head.size() - end;
      dump_result r = dump_bytes({f.flags}, cat(head, fill_bytes(gap), records));
      SCOPED_TRACE(std::string(f.flags) + ": block end " + std::to_string(end) +
                   " bytes into the records");
      if (expected.empty()) expected = r.out;
      EXPECT_EQ(r.out, expected);
      ASSERT_EQ(name_count, names.size() + 1);
      if (f.texts_kept) {
        for (size_t i = 1; i < names.size(); i++)
          EXPECT_STREQ(name_at(static_cast<uint16_t>(i + 1)), names[i].substr(0, 127).c_str());
      }
      EXPECT_EQ(segment_count, 5);
      EXPECT_EQ(segments_sum(), 0x1234u + 0x20u + 7u + 0x10u);
    }
  }
  // The segment lines name the segments.
  EXPECT_NE(unshown_want[1].find("SegSiz:\t\t_TEXT            4660\t\t"), std::string::npos)
      << unshown_want[1];
  // The listing names every name and segment.
  EXPECT_NE(want.find("\t\t   64  " + names[63] + "\n"), std::string::npos) << want;
  EXPECT_NE(want.find("ABS PRIVATE Frame:0040H Offset:0003H Size:   32 "), std::string::npos) << want;
  EXPECT_NE(want.find("GRPDEF\t\tGroup   = _TEXT\n\t\tSegment = _TEXT\n\t\tSegment = " + names[4] +
                      "\n\t\tSegment = "),
            std::string::npos)
      << want;
}

// More than 128 content bytes end the run: the message, the location line,
// exit status 1, and nothing more, not even the next file or the summary.
TEST_F(NameRecords, SegdefOver128BytesEndsTheRun) {
  const bytes fits = omf_record(OMF_SEGDEF, cat(0x48, omf_word(0x10), 2, 3, 4, fill_bytes(122)));
  struct fatal_case {
    const char* what;
    bytes record;
    unsigned count;
  };
  const fatal_case cases[] = {
      {"129 content bytes",
       omf_record(OMF_SEGDEF, cat(0x48, omf_word(0x10), 2, 3, 4, fill_bytes(123))), 129},
      // A length field of 0 gives a content length of 65535.
      {"length field 0", cat(OMF_SEGDEF, omf_word(0), 0x48, omf_word(0x10), 2, 3, 4), 65535},
  };
  for (const fatal_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes head = cat(segdef_context(), fits);
    run_result r =
        run_in_scratch({{"a.obj", cat(head, c.record, fits)}, {"b.obj", simple_module("b")}},
                       {"+s", "a.obj", "b.obj"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.out, "SEGDEF\t\t" + name_part("_TEXT") + "\n" + "*** Record has data too large (" +
                         std::to_string(c.count) + " bytes) for 128-byte buffer\n" +
                         location_line(head.size(), "a.obj"));
    EXPECT_EQ(r.err, program_banner + "File: A.OBJ\nSelected record types:\n SEGDEF \n");
  }
}

// The 500th SEGDEF of a module finds the table full; its line comes first.
TEST_F(NameRecords, SegdefIntoAFullSegmentTable) {
  bytes data = segdef_context();
  for (int i = 1; i < 500; i++) data = cat(data, segdef(omf_acbp(1, 2), 1, 2, 3, 1));
  const size_t last = data.size();
  data = cat(data, segdef(omf_acbp(1, 2), 100, 3, 3, 1));
  // Only the last record is shown: it starts at the start offset.
  reset_run_state();
  apply_flag_argument("+s");
  start_offset = static_cast<uint32_t>(last);
  dump_result r = dump_bytes_now(data);
  EXPECT_EQ(r.out, "SEGDEF\t\t" + name_part("CODE") + "\n" +
                       "*** Error: No room to store Segment info in table\n" +
                       location_line(last, r.lower()));
  EXPECT_EQ(segment_count, 500);
  EXPECT_EQ(segments_sum(), 499u);
}

TEST_F(NameRecords, GrpdefListsItsSegments) {
  // Segments 1 _TEXT and 2 _DATA; indexes from 3 on name no segment.
  const bytes context = cat(theadr("m"), lnames({"", "DGROUP", "_TEXT", "_DATA"}),
                            segdef(omf_acbp(1, 2), 1, 3, 1, 1), segdef(omf_acbp(2, 2), 2, 4, 1, 1));
  struct grpdef_case {
    const char* what;
    bytes record;
    std::string want;
  };
  const grpdef_case cases[] = {
      {"no components", grpdef(2, {}), "GRPDEF\t\tGroup   = DGROUP\n"},
      {"two segments", grpdef(2, {1, 2}),
       "GRPDEF\t\tGroup   = DGROUP\n\t\tSegment = _TEXT\n\t\tSegment = _DATA\n"},
      {"segment indexes beyond the module's segments", grpdef(2, {3, 0, 499, 500, 600, 0x7FFF}),
       "GRPDEF\t\tGroup   = DGROUP\n" + std::string() + "\t\tSegment = {}\n\t\tSegment = {}\n" +
           "\t\tSegment = {}\n\t\tSegment = {}\n\t\tSegment = {}\n\t\tSegment = {}\n"},
      {"a group name index that names nothing", grpdef(40, {2}),
       "GRPDEF\t\tGroup   = ???\n\t\tSegment = _DATA\n"},
      // Any component type byte is taken, and two-byte indexes too.
      {"other type bytes and two-byte indexes",
       omf_record(OMF_GRPDEF, cat(omf_index_long(2), 0x00, omf_index_long(2), 0x12, 1)),
       "GRPDEF\t\tGroup   = DGROUP\n\t\tSegment = _DATA\n\t\tSegment = _TEXT\n"},
  };
  for (const grpdef_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes({"+g"}, cat(context, c.record));
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(error_count, 0u);
    dump_result hidden = dump_bytes({"+n"}, cat(context, c.record));
    EXPECT_EQ(hidden.out.find("GRPDEF"), std::string::npos);
  }
}

// A component whose index would lie past the contents reads the checksum
// byte as the index and the next record's type byte as the checksum; the
// mismatch moves reading back to the next record.
TEST_F(NameRecords, GrpdefComponentCutAtTheEnd) {
  const bytes cut = omf_record(OMF_GRPDEF, bytes{0x02, 0xFF});  // 9A 03 00 02 FF 62
  ASSERT_EQ(cut.back(), 0x62);
  const bytes context = cat(theadr("m"), lnames({"", "DGROUP"}));
  dump_result r = dump_bytes({"+gm"}, cat(context, cut, theadr("next")));
  // The index read is the checksum byte 0x62 (98), a segment that is not
  // there; the sum of the six record bytes is 0, so 0x80 meets a computed 0.
  EXPECT_EQ(r.out, "THEADR\t\tModule m\nGRPDEF\t\tGroup   = DGROUP\n\t\tSegment = {}\n" +
                       checksum_line(0x80, 0x00) + location_line(context.size(), r.lower()) +
                       "THEADR\t\tModule next\n");
}

}  // namespace
