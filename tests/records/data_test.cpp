// SPDX-License-Identifier: MIT
// Data, fix-up and debug records (LEDATA, LIDATA, FIXUPP, TYPDEF, BLKDEF,
// BLKEND, LINNUM) and every record type that is not recognised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

class DataRecords : public fresh_run {};

// Names 1 {} (empty), 2 DGROUP, 3 _TEXT; segment 1 is _TEXT.
bytes data_context() {
  return cat(theadr("m"), lnames({"", "DGROUP", "_TEXT"}), segdef(omf_acbp(1, 2), 64, 3, 1, 1));
}

// Eighteen bytes: a full dump line and two bytes more, some of them not
// printable.
const bytes CONTENTS = cat("Hello, world!", 0x09, 0x7F, 0xFF, 0x20, 0x7E);

TEST_F(DataRecords, LabelOnlyRecords) {
  struct label_case {
    uint8_t type;
    const char* letter;
    const char* label;
  };
  const label_case types[] = {
      {0x7A, "b", "BLKDEF"}, {0x7C, "k", "BLKEND"}, {0x8E, "t", "TYPDEF"},
      {0x9C, "f", "FIXUPP"}, {0xA2, "i", "LIDATA"},
  };
  ASSERT_EQ(CONTENTS.size(), 18u);
  const std::string where = location_line(0, lower_ascii(test_temp_dir() + "/t.obj"));
  for (const label_case& t : types) {
    SCOPED_TRACE(t.label);
    const std::string flag = std::string("+") + t.letter;
    const bytes record = omf_record(t.type, CONTENTS);
    const bytes bad = omf_bad_checksum(record);
    const std::string error = checksum_line(bad.back(), record.back()) + where;
    const std::string label = std::string(t.label) + "\n";
    struct shown_case {
      const char* what;
      std::vector<std::string> flags;
      bytes record;
      std::string want;
    };
    const std::vector<shown_case> cases = {
        {"not shown", {"+g"}, record, ""},
        {"shown", {flag}, record, label},
        {"shown with verbose output", {flag + "V"}, record, label + hex_rows(CONTENTS)},
        {"shown with verbose output, no contents", {flag + "V"}, omf_record(t.type, {}), label},
        // The checksum is tested whether or not the record is shown.
        {"not shown, bad checksum", {"+g"}, bad, error},
        {"shown, bad checksum", {flag}, bad, label + error},
    };
    for (const shown_case& c : cases) {
      SCOPED_TRACE(c.what);
      dump_result r = dump_bytes(c.flags, cat(c.record, theadr("after")));
      EXPECT_EQ(r.out, c.want);
      // The next record is found in every case.
      EXPECT_STREQ(module_name, "after");
    }
  }
}

TEST_F(DataRecords, LedataLineAndData) {
  const bytes data20 = cat("0123456789ABCDEFGHIJ");
  // "%s\t\tSegment:%-20s" then "  Offset:%04.4XH\n"
  auto head = [](const std::string& segment, const char* offset) {
    return "LEDATA\t\tSegment:" + left(segment, 20) + "  Offset:" + offset + "H\n";
  };
  struct ledata_case {
    const char* what;
    bytes record;
    std::string plain;
    bytes dumped;  // the data bytes shown under verbose output
  };
  const ledata_case cases[] = {
      // Length field 24: 24 - 4 = 20 data bytes.
      {"one-byte segment index", ledata(1, 0x0010, data20), head("_TEXT", "0010"), data20},
      // Length field 25: 25 - 5 = 20 data bytes.
      {"two-byte segment index",
       omf_record(OMF_LEDATA, cat(omf_index_long(1), omf_word(0xABCD), data20)),
       head("_TEXT", "ABCD"), data20},
      {"a segment index that names nothing", ledata(9, 0, bytes{0x01}), head("{}", "0000"),
       bytes{0x01}},
      {"no data", ledata(1, 0xFFFF, {}), head("_TEXT", "FFFF"), {}},
  };
  for (const ledata_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes file = cat(data_context(), c.record);
    dump_result plain = dump_bytes({"+v"}, file);
    EXPECT_EQ(plain.out, c.plain);
    dump_result verbose = dump_bytes({"+vV"}, file);
    EXPECT_EQ(verbose.out, c.plain + hex_rows(c.dumped));
    dump_result hidden = dump_bytes({"+g"}, file);
    EXPECT_EQ(hidden.out, "");
    EXPECT_EQ(error_count, 0u);
  }
}

// An LEDATA whose contents are shorter than its fixed fields: the data count
// wraps to 65535, that many bytes are consumed from what follows, and the
// checksum test moves reading back to the next record.
TEST_F(DataRecords, ShortLedataWrapsAndResynchronises) {
  const bytes context = data_context();
  // A0 03 00, index 1, one offset byte 0x10, and a 0 in the checksum position
  // that the offset word takes as its high byte.
  const bytes short_ledata = {0xA0, 0x03, 0x00, 0x01, 0x10, 0x00};
  // The sum of the six bytes is 0xB4; the stored byte found 65541 bytes on
  // is a zero of the filler.
  const std::string error = checksum_line(0x00, checksum_for(0xB4));
  struct short_case {
    const char* what;
    bytes after;
    std::string listed_after;
  };
  const short_case cases[] = {
      {"enough bytes follow", cat(theadr("next"), fill_bytes(70000), theadr("last")),
       "THEADR\t\tModule next\nTHEADR\t\tModule last\n"},
      // The end of the data comes first: zeros, and the listing ends.
      {"the file ends first", theadr("next"), ""},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes({"+mv"}, cat(context, short_ledata, c.after));
    EXPECT_EQ(r.out,
              "THEADR\t\tModule m\n"
              "LEDATA\t\tSegment:" +
                  left("_TEXT", 20) + "  Offset:0010H\n" + error +
                  location_line(context.size(), r.lower()) + c.listed_after);
    EXPECT_EQ(error_count, 1u);
  }
}

TEST_F(DataRecords, LinnumLines) {
  // "%s\t\tGroup:%-12s" then "  Segment:%s\n"; "\t\tLine:%5u  Offset:%04.4XH\n"
  const std::string head = "LINNUM\t\tGroup:" + left("DGROUP", 12) + "  Segment:_TEXT\n";
  struct linnum_case {
    const char* what;
    bytes record;
    std::string plain;
    std::string entries;
  };
  const linnum_case cases[] = {
      {"three entries: 14 content bytes", linnum(2, 1, {{1, 0x0000}, {2, 0x0003}, {65535, 0xFFFF}}),
       head,
       "\t\tLine:    1  Offset:0000H\n\t\tLine:    2  Offset:0003H\n\t\tLine:65535  "
       "Offset:FFFFH\n"},
      // The group index goes to the name table unchanged.
      {"group 0", linnum(0, 1, {{10, 0x20}}),
       "LINNUM\t\tGroup:" + left("{}", 12) + "  Segment:_TEXT\n", "\t\tLine:   10  Offset:0020H\n"},
      {"two-byte indexes",
       omf_record(OMF_LINNUM,
                  cat(omf_index_long(2), omf_index_long(1), omf_word(12345), omf_word(7))),
       head, "\t\tLine:12345  Offset:0007H\n"},
      {"indexes that name nothing", linnum(9, 8, {{3, 4}}),
       "LINNUM\t\tGroup:" + left("???", 12) + "  Segment:{}\n", "\t\tLine:    3  Offset:0004H\n"},
      {"no entries", linnum(2, 1, {}), head, ""},
  };
  for (const linnum_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes file = cat(data_context(), c.record);
    dump_result plain = dump_bytes({"+y"}, file);
    EXPECT_EQ(plain.out, c.plain);
    dump_result verbose = dump_bytes({"+yV"}, file);
    EXPECT_EQ(verbose.out, c.plain + c.entries);
    dump_result hidden = dump_bytes({"+gV"}, file);
    EXPECT_EQ(hidden.out, "");
    EXPECT_EQ(error_count, 0u);
  }
}

// A LINNUM of length field 0 at the end of the file reads entries from the
// zeros past the end until its count of 2 + 4k bytes passes 65535: 16384
// entries.  The stored 0 then meets the computed 0x6C, and the listing stops.
TEST_F(DataRecords, LinnumWithLengthFieldZeroStops) {
  const bytes context = data_context();
  const bytes data = cat(context, bytes{0x94, 0x00, 0x00});
  const std::string head = "LINNUM\t\tGroup:" + left("{}", 12) + "  Segment:{}\n";
  std::string entries;
  for (int i = 0; i < 16384; i++) entries += "\t\tLine:    0  Offset:0000H\n";
  const std::string error = checksum_line(0x00, 0x6C);

  dump_result plain = dump_bytes({"+y"}, data);
  EXPECT_EQ(plain.out, head + error + location_line(context.size(), plain.lower()));
  dump_result verbose = dump_bytes({"+yV"}, data);
  EXPECT_EQ(verbose.out, head + entries + error + location_line(context.size(), verbose.lower()));
  EXPECT_EQ(error_count, 1u);
}

TEST_F(DataRecords, UnknownRecordsAreAlwaysReported) {
  const bytes contents = {0x01, 0x41, 0xFF};
  struct unknown_case {
    const char* what;
    std::vector<std::string> flags;
    uint8_t type;
    std::string label;
    bool dumped;
    bool theadr_listed;  // the record after it, under +A
  };
  const unknown_case cases[] = {
      {"a type not in the table, U off", {"+g"}, 0x06, "TYPE06", false, false},
      {"the same under +AV", {"+AV"}, 0x06, "TYPE06", false, true},
      // U alone selects no record type: g selects one that is not there.
      {"shown with U, not verbose", {"+gU"}, 0x06, "TYPE06", false, false},
      {"shown with U and verbose", {"+gUV"}, 0x06, "TYPE06", true, false},
      // Odd type bytes: the 32-bit record forms.
      {"odd type 0xA1", {"+gUV"}, 0xA1, "TYPEA1", true, false},
      {"odd type 0x8B", {"+AUV"}, 0x8B, "TYPE8B", true, true},
      {"type 0xFF", {"+gUV"}, 0xFF, "TYPEFF", true, false},
  };
  for (const unknown_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes(c.flags, cat(omf_record(c.type, contents), theadr("after")));
    std::string want = c.label + "\t*** Unknown record type ***\n" + location_line(0, r.lower());
    if (c.dumped) want += hex_rows(contents);
    if (c.theadr_listed) want += "THEADR\t\tModule after\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(error_count, 1u);
    EXPECT_STREQ(module_name, "after");
  }
}

// Rows 20 to 33 of the record-type table name their records, but no flag
// selects them: never shown, never dumped, always reported.
TEST_F(DataRecords, NamedTypesWithoutAFlagAreNeverShown) {
  struct named_case {
    uint8_t type;
    const char* label;
  };
  const named_case cases[] = {
      {0x6E, "RHEADR"}, {0x70, "REGINT"}, {0x72, "REDATA"}, {0x74, "RIDATA"}, {0x76, "OVLDEF"},
      {0x78, "ENDREC"}, {0x7E, "DEBSYM"}, {0x82, "LHEADR"}, {0x84, "PEDATA"}, {0x86, "PIDATA"},
      {0xA4, "LIBHED"}, {0xA6, "LIBNAM"}, {0xA8, "LIBLOC"}, {0xAA, "LIBDIC"},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.label);
    const bytes record = omf_record(c.type, bytes{0x12, 0x34});
    dump_result r = dump_bytes({"+AUVHL"}, record);
    EXPECT_EQ(r.out, std::string(c.label) + "\t*** Unknown record type ***\n" +
                         location_line(0, r.lower()));
    EXPECT_EQ(error_count, 1u);
  }
}

// A shown unknown record gets its raw dump first, then the message; a bad
// checksum adds its own error.
TEST_F(DataRecords, UnknownRecordWithRawDumpAndBadChecksum) {
  const bytes record = omf_bad_checksum(omf_record(0x06, bytes{0x00, 0x7F}));
  dump_result r = dump_bytes({"+gUH"}, record);
  EXPECT_EQ(r.out, "Raw data record:\n" + hex_rows(record, 0, "") +
                       "TYPE06\t*** Unknown record type ***\n" + location_line(0, r.lower()) +
                       checksum_line(record.back(), static_cast<uint8_t>(record.back() - 1)) +
                       location_line(0, r.lower()));
  EXPECT_EQ(error_count, 2u);
}

// Run as a user would: an unknown record makes the exit status 1.
TEST_F(DataRecords, UnknownRecordEndsTheRunWithStatusOne) {
  run_result r =
      run_in_scratch({{"t.obj", cat(theadr("m"), omf_record(0x06, {}))}}, {"+m", "t.obj"});
  EXPECT_EQ(r.out,
            "THEADR\t\tModule m\n"
            "TYPE06\t*** Unknown record type ***\n"
            "*** At offset: 00000006H in file: t.obj\n");
  EXPECT_EQ(r.err, program_banner +
                       "File: T.OBJ\nSelected record types:\n THEADR \n"
                       "**** 1 errors encountered ****\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
