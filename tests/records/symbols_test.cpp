// SPDX-License-Identifier: MIT
// Symbol records: EXTDEF, PUBDEF with LOCSYM and LPUBDF, COMDEF, and the
// one-line publics and externals report that replaces their listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

class SymbolRecords : public fresh_run {};

// Names 1 {} (empty), 2 DGROUP, 3 _DATA, 4 DATA; segment 1 is _DATA.
bytes symbol_context() {
  return cat(theadr("mod"), lnames({"", "DGROUP", "_DATA", "DATA"}),
             segdef(omf_acbp(2, 2), 16, 3, 4, 1));
}

constexpr uint8_t OMF_LOCSYM = 0x92;
constexpr uint8_t OMF_LPUBDF = 0xB6;

// "\t\tGroup:%-12s" after the label, then "  Segment:%s\n"
std::string pubdef_head(const std::string& label, const std::string& group,
                        const std::string& segment) {
  return label + "\t\tGroup:" + left(group, 12) + "  Segment:" + segment + "\n";
}

TEST_F(SymbolRecords, ListingLines) {
  struct listing_case {
    const char* what;
    std::vector<std::string> flags;
    bytes record;
    std::string want;
  };
  const listing_case cases[] = {
      {"EXTDEF without entries: the label on a line of its own", {"+e"}, extdef({}), "EXTDEF\n"},
      {"EXTDEF with one entry",
       {"+e"},
       extdef({{"_printf", 0}}),
       "EXTDEF\t\tType:0000H  Name:_printf\n"},
      {"EXTDEF with two entries: the second line without the label",
       {"+e"},
       extdef({{"_printf", 0}, {"_exit", 3}}),
       "EXTDEF\t\tType:0000H  Name:_printf\n\t\tType:0003H  Name:_exit\n"},
      {"EXTDEF with two-byte type indexes",
       {"+e"},
       omf_record(OMF_EXTDEF,
                  cat(omf_name("far_sym"), omf_index(0x0102), omf_name("x"), omf_index_long(5))),
       "EXTDEF\t\tType:0102H  Name:far_sym\n\t\tType:0005H  Name:x\n"},
      {"EXTDEF with an empty name and a tab in a name",
       {"+e"},
       omf_record(OMF_EXTDEF, cat(0, 1, 3, 'a', 0x09, 'b', 0)),
       "EXTDEF\t\tType:0001H  Name:\n\t\tType:0000H  Name:a b\n"},
      {"EXTDEF not shown", {"+g"}, extdef({{"_printf", 0}}), ""},
      {"PUBDEF with group and segment",
       {"+p"},
       pubdef(2, 1, {{"_main", 0x10, 0}, {"_var", 0x1234, 0x0102}}),
       pubdef_head("PUBDEF", "DGROUP", "_DATA") + "\t\tType:0000H Offset:0010H Name:_main\n"
                                                  "\t\tType:0102H Offset:1234H Name:_var\n"},
      {"PUBDEF with group 0 and base segment 0: the frame",
       {"+p"},
       pubdef(0, 0, {{"video", 0, 0}}, 0xB800),
       "PUBDEF\t\tGroup:" + left("{}", 12) +
           "  Segment:0  Frame:B800H\n"
           "\t\tType:0000H Offset:0000H Name:video\n"},
      {"PUBDEF without entries",
       {"+p"},
       pubdef(2, 1, {}),
       pubdef_head("PUBDEF", "DGROUP", "_DATA")},
      {"PUBDEF with two-byte indexes",
       {"+p"},
       omf_record(OMF_PUBDEF, cat(omf_index_long(2), omf_index_long(1), omf_name("x"), omf_word(1),
                                  omf_index(0x0123))),
       pubdef_head("PUBDEF", "DGROUP", "_DATA") + "\t\tType:0123H Offset:0001H Name:x\n"},
      {"PUBDEF with indexes that name nothing",
       {"+p"},
       pubdef(9, 7, {{"y", 2, 0}}),
       pubdef_head("PUBDEF", "???", "{}") + "\t\tType:0000H Offset:0002H Name:y\n"},
      {"LOCSYM has its own label",
       {"+l"},
       pubdef(2, 1, {{"loc", 4, 0}}, 0, OMF_LOCSYM),
       pubdef_head("LOCSYM", "DGROUP", "_DATA") + "\t\tType:0000H Offset:0004H Name:loc\n"},
      {"LPUBDF has its own label",
       {"+q"},
       pubdef(2, 1, {{"lp", 5, 0}}, 0, OMF_LPUBDF),
       pubdef_head("LPUBDF", "DGROUP", "_DATA") + "\t\tType:0000H Offset:0005H Name:lp\n"},
      {"PUBDEF not shown", {"+lq"}, pubdef(2, 1, {{"_main", 0x10, 0}}), ""},
      {"COMDEF near: one size",
       {"+u"},
       omf_record(OMF_COMDEF, cat(omf_name("buf"), 0, 0x62, 0x81, 0x34, 0x12)),
       "COMDEF\n\t\tType:0000H  Segtype:62H  Name:buf\n\t\t\titem size 4660\n"},
      {"COMDEF far: element count and size",
       {"+u"},
       omf_record(OMF_COMDEF, cat(omf_name("tbl"), 0, 0x61, 10, 4)),
       "COMDEF\n\t\tType:0000H  Segtype:61H  Name:tbl\n\t\t\t10 items of length 4\n"},
      {"COMDEF with a two-byte type index and another data type",
       {"+uV"},
       omf_record(OMF_COMDEF, cat(omf_name("odd"), omf_index(0x0123), 0x05, 0x00)),
       "COMDEF\n\t\tType:0123H  Segtype:05H  Name:odd\n\t\t\titem size 0\n"},
      {"COMDEF without entries", {"+u"}, omf_record(OMF_COMDEF, {}), "COMDEF\n"},
      {"COMDEF not shown", {"+e"}, omf_record(OMF_COMDEF, cat(omf_name("buf"), 0, 0x62, 1)), ""},
  };
  for (const listing_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes(c.flags, cat(symbol_context(), c.record));
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(error_count, 0u);
  }
}

// Each COMDEF length form takes its own number of bytes: a wrong count would
// misread the entries after it and fail the checksum.
// The entries of EXTDEF and PUBDEF, listed from the reader's buffer where a
// whole entry lies in it and through the reader where its block ends inside
// one: the same lines wherever the block ends, in both readings, the names
// through the printable filter and each line as printf writes it.
TEST_F(SymbolRecords, EntriesWhereverTheBufferEnds) {
  std::vector<omf_extern> externs;
  std::vector<omf_public> publics;
  std::string extern_lines;
  std::string public_lines;
  bytes wide_entries;
  std::string wide_lines;
  for (unsigned i = 0; i < 40; i++) {
    // Names of 0 to 77 characters, some with bytes that the filter turns
    // into spaces.
    std::string name;
    for (unsigned k = 0; k < i * 2; k++) name += static_cast<char>(k % 13 == 5 ? 0x07 : 'a' + (i + k) % 26);
    std::string shown = name;
    for (char& c : shown) c = c == 0x07 ? ' ' : c;
    const auto type_index = static_cast<uint16_t>(i * 997 % 0x7FFF);
    const auto offset = static_cast<uint16_t>(i * 0x1357);
    externs.push_back({name, type_index});
    publics.push_back({name, offset, type_index});
    char text[400];
    snprintf(text, sizeof text, "\t\tType:%04XH  Name:%s\n", unsigned{type_index}, shown.c_str());
    extern_lines += text;
    snprintf(text, sizeof text, "\t\tType:%04XH Offset:%04XH Name:%s\n", unsigned{type_index},
             unsigned{offset}, shown.c_str());
    public_lines += text;
    const uint32_t wide_offset = i * 0x01234567u;
    wide_entries = cat(wide_entries, omf_name(name), omf_dword(wide_offset), omf_index(type_index));
    snprintf(text, sizeof text, "\t\tType:%04XH Offset:%08XH Name:%s\n", unsigned{type_index},
             wide_offset, shown.c_str());
    wide_lines += text;
  }
  // The first EXTDEF line goes on after the label.  PUBDEF32 is the modern
  // reading's.
  const std::string want_classic = "EXTDEF\t" + extern_lines.substr(1) +
                                   pubdef_head("PUBDEF", "{}", "_DATA") + public_lines;
  // A label of 8 characters takes one tab.
  const std::string want_modern =
      want_classic + "PUBDEF32\tGroup:" + left("{}", 12) + "  Segment:_DATA\n" + wide_lines;
  const bytes classic_records = cat(extdef(externs), pubdef(0, 1, publics));
  const bytes modern_records =
      cat(classic_records, omf_record(0x91, cat(omf_index(0), omf_index(1), wide_entries)));
  const bytes head = symbol_context();
  for (const char* reading : {"", "--modern"}) {
    const bool modern = *reading != 0;
    const bytes records = cat(modern ? modern_records : classic_records, modend());
    const std::string& want = modern ? want_modern : want_classic;
    for (size_t end = 0; end < records.size(); end += end < 300 ? 1 : 53) {
      SCOPED_TRACE(std::string(reading) + ", block end " + std::to_string(end) +
                   " bytes into the records");
      // Zero bytes, which are no records, put the end of the first block
      // `end` bytes into the records.
      const size_t gap = READ_BLOCK - head.size() - end;
      std::vector<std::string> flags = {"+ep"};
      if (modern) flags.insert(flags.begin(), reading);
      dump_result r = dump_bytes(flags, cat(head, fill_bytes(gap), records));
      EXPECT_EQ(r.out, want);
      EXPECT_EQ(error_count, 0u);
    }
  }
}

TEST_F(SymbolRecords, ComdefLengthForms) {
  struct length_case {
    bytes encoded;
    std::string value;
  };
  const length_case cases[] = {
      {{0x00}, "0"},
      {{0x7F}, "127"},
      {{0x81, 0x34, 0x12}, "4660"},
      {{0x81, 0xFF, 0xFF}, "65535"},
      {{0x84, 0x56, 0x34, 0x12}, "1193046"},
      {{0x88, 0x78, 0x56, 0x34, 0x12}, "305419896"},
      // Every other prefix from 0x80 up takes four bytes, like 0x88.
      {{0x80, 0x01, 0x00, 0x00, 0x00}, "1"},
      {{0x82, 0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {{0x83, 0x00, 0x00, 0x01, 0x00}, "65536"},
      {{0x85, 0x10, 0x00, 0x00, 0x00}, "16"},
      {{0x89, 0x00, 0x00, 0x00, 0x80}, "2147483648"},
      {{0xFF, 0x02, 0x01, 0x00, 0x00}, "258"},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE("length bytes starting " + std::to_string(c.encoded[0]));
    const bytes record = omf_record(
        OMF_COMDEF, cat(omf_name("near"), 0, 0x62, c.encoded,     // the length as the one size
                        omf_name("far"), 1, 0x61, c.encoded, 2,   // as the element count
                        omf_name("far2"), 2, 0x61, 3, c.encoded,  // as the element size
                        omf_name("last"), 0, 0x62, 1));
    dump_result r = dump_bytes({"+u"}, cat(symbol_context(), record));
    EXPECT_EQ(r.out,
              "COMDEF\n"
              "\t\tType:0000H  Segtype:62H  Name:near\n\t\t\titem size " +
                  c.value +
                  "\n"
                  "\t\tType:0001H  Segtype:61H  Name:far\n\t\t\t" +
                  c.value +
                  " items of length 2\n"
                  "\t\tType:0002H  Segtype:61H  Name:far2\n\t\t\t3 items of length " +
                  c.value +
                  "\n"
                  "\t\tType:0000H  Segtype:62H  Name:last\n\t\t\titem size 1\n");
    EXPECT_EQ(error_count, 0u);
  }
}

// The report line: "%s\t%s" with the word and the name, tabs up to the next
// multiple of 8 past the name until column 32 is reached (at least one), then
// "%s(%s)\n" with the path and the module name.
TEST_F(SymbolRecords, ReportLinePadsTheNameWithTabs) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  struct tab_case {
    size_t length;
    size_t tabs;
  };
  const tab_case cases[] = {{0, 4},  {1, 4},  {7, 4},  {8, 3},  {15, 3}, {16, 2},
                            {23, 2}, {24, 1}, {31, 1}, {32, 1}, {40, 1}, {255, 1}};
  for (const tab_case& c : cases) {
    SCOPED_TRACE("a name of " + std::to_string(c.length) + " characters");
    std::string name;
    for (size_t i = 0; i < c.length; i++) name += static_cast<char>('A' + i % 26);
    const bytes data = cat(symbol_context(), extdef({{name, 0}}), pubdef(2, 1, {{name, 0x10, 0}}));
    dump_result r = dump_bytes({"+R"}, data);
    const std::string tabs(c.tabs, '\t');
    EXPECT_EQ(r.out,
              "EXTERN\t" + name + tabs + P + "(mod)\n" + "PUBLIC\t" + name + tabs + P + "(mod)\n");
  }
}

TEST_F(SymbolRecords, SpecialReportReplacesTheListing) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  const bytes ext = extdef({{"_printf", 0}, {"_exit", 0}});
  const bytes pub = pubdef(2, 1, {{"_main", 0x10, 0}});
  const bytes loc = pubdef(2, 1, {{"_local", 0x12, 0}}, 0, OMF_LOCSYM);
  const bytes lpub = pubdef(2, 1, {{"_debug", 0x14, 0}}, 0, OMF_LPUBDF);
  const bytes com = omf_record(OMF_COMDEF, cat(omf_name("_buf"), 0, 0x62, 0x20));
  const bytes data = cat(symbol_context(), ext, pub, loc, lpub, com);
  const std::string extern_lines =
      "EXTERN\t_printf\t\t\t\t" + P + "(mod)\nEXTERN\t_exit\t\t\t\t" + P + "(mod)\n";
  const std::string public_lines =
      "PUBLIC\t_main\t\t\t\t" + P + "(mod)\nPUBLIC\t_local\t\t\t\t" + P + "(mod)\n";
  const std::string lpubdf_line = "PUBLIC\t_debug\t\t\t\t" + P + "(mod)\n";
  const std::string comdef_lines =
      "COMDEF\n\t\tType:0000H  Segtype:62H  Name:_buf\n\t\t\titem size 32\n";
  struct report_case {
    std::vector<std::string> flags;
    std::string want;
  };
  const report_case cases[] = {
      {{"+R"}, extern_lines + public_lines},
      // +P does not select EXTDEF: its records print nothing.
      {{"+P"}, public_lines},
      // Verbose output changes nothing in the report.
      {{"+RV"}, extern_lines + public_lines},
      // LPUBDF takes part only when its own type is selected.
      {{"+Pq"}, public_lines + lpubdf_line},
      // COMDEF keeps its listing.
      {{"+Ru"}, extern_lines + public_lines + comdef_lines},
      // -P ends the report and leaves the types selected.
      {{"+R", "-P"},
       "EXTDEF\t\tType:0000H  Name:_printf\n\t\tType:0000H  Name:_exit\n" +
           pubdef_head("PUBDEF", "DGROUP", "_DATA") + "\t\tType:0000H Offset:0010H Name:_main\n" +
           pubdef_head("LOCSYM", "DGROUP", "_DATA") + "\t\tType:0000H Offset:0012H Name:_local\n"},
  };
  for (const report_case& c : cases) {
    SCOPED_TRACE(c.flags.front() + (c.flags.size() > 1 ? " " + c.flags.back() : ""));
    dump_result r = dump_bytes(c.flags, data);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(error_count, 0u);
  }
}

TEST_F(SymbolRecords, ReportNamesTheModuleOrNone) {
  const std::string P = upper_ascii(test_temp_dir() + "/t.obj");
  // Before any THEADR and after a MODEND the parentheses are empty.
  const bytes data = cat(extdef({{"first", 0}}), theadr("Mixed_Case"), extdef({{"second", 0}}),
                         modend(), extdef({{"third", 0}}));
  dump_result r = dump_bytes({"+R"}, data);
  EXPECT_EQ(r.out, "EXTERN\tfirst\t\t\t\t" + P + "()\n" + "EXTERN\tsecond\t\t\t\t" + P +
                       "(Mixed_Case)\n" + "EXTERN\tthird\t\t\t\t" + P + "()\n");
}

// Run as a user would: the path in the report is the one given, upper-cased,
// while the file is opened in its real case.
TEST_F(SymbolRecords, ReportPathIsTheGivenPathUpperCased) {
  const bytes data =
      cat(theadr("Hello_Mod"), lnames({"", "_TEXT"}), segdef(omf_acbp(1, 2), 4, 2, 1, 1),
          extdef({{"_printf", 0}}), pubdef(0, 1, {{"_main", 0, 0}}), modend());
  run_result r = run_in_scratch({{"sub/Mixed.obj", data}}, {"+R", "sub/Mixed.obj"});
  EXPECT_EQ(r.out,
            "EXTERN\t_printf\t\t\t\tSUB/MIXED.OBJ(Hello_Mod)\n"
            "PUBLIC\t_main\t\t\t\tSUB/MIXED.OBJ(Hello_Mod)\n")
      << describe(r);
  EXPECT_EQ(r.err, program_banner +
                       "File: SUB/MIXED.OBJ\nSelected record types:\n EXTDEF  PUBDEF  LOCSYM \n");
  EXPECT_EQ(r.status, 0);
}

// A length field of 0 claims 65535 content bytes: the entries are read from
// the zeros past the end of the file until the count reaches it, then the
// stored 0 meets the checksum of the type byte alone.
TEST_F(SymbolRecords, LengthFieldZeroReadsZerosToTheEnd) {
  struct zero_case {
    const char* what;
    std::vector<std::string> flags;
    uint8_t type;
    std::string first;  // the header line, or the first entry's line
    std::string entry;  // every further entry
    size_t entries;
  };
  const zero_case cases[] = {
      // Two bytes an entry: 32768 of them reach 65536.
      {"EXTDEF",
       {"+e"},
       OMF_EXTDEF,
       "EXTDEF\t\tType:0000H  Name:\n",
       "\t\tType:0000H  Name:\n",
       32767},
      // Four bytes of fixed fields, then four an entry: 16383 entries.
      {"PUBDEF",
       {"+p"},
       OMF_PUBDEF,
       "PUBDEF\t\tGroup:" + left("{}", 12) + "  Segment:0  Frame:0000H\n",
       "\t\tType:0000H Offset:0000H Name:\n",
       16383},
      // Four bytes an entry: 16384 entries.
      {"COMDEF",
       {"+u"},
       OMF_COMDEF,
       "COMDEF\n",
       "\t\tType:0000H  Segtype:00H  Name:\n\t\t\titem size 0\n",
       16384},
      {"EXTDEF not shown", {"+g"}, OMF_EXTDEF, "", "", 0},
      {"PUBDEF not shown", {"+g"}, OMF_PUBDEF, "", "", 0},
      {"COMDEF not shown", {"+g"}, OMF_COMDEF, "", "", 0},
  };
  for (const zero_case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_result r = dump_bytes(c.flags, bytes{c.type, 0x00, 0x00});
    std::string want = c.first;
    for (size_t i = 0; i < c.entries; i++) want += c.entry;
    want += checksum_line(0x00, checksum_for(c.type)) + location_line(0, r.lower());
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(error_count, 1u);
  }
}

}  // namespace
