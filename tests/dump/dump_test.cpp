// SPDX-License-Identifier: MIT
// The per-file dump loop: the "File:" header and the list of selected types,
// refused files, the file-name box, zero filler, record labels and the show
// decision, the start and end offsets, raw dumps and position lines, and bad
// or truncated records; in the modern reading, what is not OMF, records cut
// off by the end of the data and records of length 0.
#include "base/state.h"
#include "dump/dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/options.h"
#include "records/records.h"
#include "support/capture.h"
#include "support/omf_builder.h"
#include "support/platform.h"

namespace {

using namespace in_process;

namespace fs = std::filesystem;

// BLKDEF and BLKEND with no contents: the loop's simplest shown records,
// printed as their label alone.
const bytes BLKDEF = {0x7A, 0x01, 0x00, 0x85};
const bytes BLKEND = {0x7C, 0x01, 0x00, 0x83};

struct dump_outcome {
  captured_output output;
  int result = -1;
  uint64_t errors = 0;
};

// Each test runs in its own scratch directory, so that paths stay short.
class DumpFile : public testing::Test {
 protected:
  fs::path saved;
  void SetUp() override {
    saved = fs::current_path();
    fs::current_path(test_temp_dir());
    reset_run_state();
  }
  void TearDown() override {
    fs::current_path(saved);
    reset_run_state();
  }

  // Dumps `name` as the driver would, from program start with `flags`.
  static dump_outcome dump(const std::vector<const char*>& flags, const std::string& name) {
    reset_run_state();
    for (const char* flag : flags) apply_flag_argument(flag);
    return dump_again(name);
  }
  // Dumps `name` with the state as it is.
  static dump_outcome dump_again(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    current_file = lower;
    dump_outcome d;
    uint64_t before = error_count;
    d.output = capture_output([&] { d.result = dump_file(name.c_str()); });
    d.errors = error_count - before;
    return d;
  }
};

std::string location(uint32_t offset, const char* file = "t.obj") {
  char line[128];
  std::snprintf(line, sizeof line, "*** At offset: %08XH in file: %s\n", offset, file);
  return line;
}

std::string joined(const std::vector<const char*>& flags) {
  std::string s;
  for (const char* f : flags) s += std::string(f) + " ";
  return s;
}

// ---- the header lines ----

struct listing_case {
  std::vector<const char*> flags;
  std::string listing;  // what follows "Selected record types:"
};

TEST_F(DumpFile, SelectedRecordTypesEightToALine) {
  write_temp_file("t.obj", bytes{});
  const listing_case cases[] = {
      {{"+S"}, "\n MODEND \n"},
      {{"+o"}, "\n MODEND \n"},
      {{"+M"}, "\n THEADR  MODEND \n"},
      {{"+R"}, "\n EXTDEF  PUBDEF  LOCSYM \n"},
      {{"+P"}, "\n PUBDEF  LOCSYM \n"},
      {{"+B"}, "\n BLKDEF  BLKEND \n"},
      // Table order, not the order of the letters.
      {{"+qg"}, "\n GRPDEF  LPUBDF \n"},
      {{"+yxw"}, "\n LINNUM  MSLIBR  MSLEND \n"},
      {{"+gesncmou"}, "\n GRPDEF  EXTDEF  SEGDEF  LNAMES  COMENT  THEADR  MODEND  COMDEF \n"},
      {{"+gesncmouv"},
       "\n GRPDEF  EXTDEF  SEGDEF  LNAMES  COMENT  THEADR  MODEND  COMDEF "
       "\n LEDATA \n"},
      {{"+A", "-iwxq"},
       "\n GRPDEF  EXTDEF  SEGDEF  LNAMES  COMENT  THEADR  MODEND  COMDEF "
       "\n LEDATA  BLKDEF  BLKEND  TYPDEF  PUBDEF  LOCSYM  LINNUM  FIXUPP \n"},
      {{"+A", "-wxq"},
       "\n GRPDEF  EXTDEF  SEGDEF  LNAMES  COMENT  THEADR  MODEND  COMDEF "
       "\n LEDATA  BLKDEF  BLKEND  TYPDEF  PUBDEF  LOCSYM  LINNUM  FIXUPP "
       "\n LIDATA \n"},
      {{"+A"},
       "\n GRPDEF  EXTDEF  SEGDEF  LNAMES  COMENT  THEADR  MODEND  COMDEF "
       "\n LEDATA  BLKDEF  BLKEND  TYPDEF  PUBDEF  LOCSYM  LINNUM  FIXUPP "
       "\n LIDATA  MSLIBR  MSLEND  LPUBDF \n"},
      {{"+A", "-g"},
       "\n EXTDEF  SEGDEF  LNAMES  COMENT  THEADR  MODEND  COMDEF  LEDATA "
       "\n BLKDEF  BLKEND  TYPDEF  PUBDEF  LOCSYM  LINNUM  FIXUPP  LIDATA "
       "\n MSLIBR  MSLEND  LPUBDF \n"},
      // Function bits add no type to the list.
      {{"+AHLUVSPR"},
       "\n GRPDEF  EXTDEF  SEGDEF  LNAMES  COMENT  THEADR  MODEND  COMDEF "
       "\n LEDATA  BLKDEF  BLKEND  TYPDEF  PUBDEF  LOCSYM  LINNUM  FIXUPP "
       "\n LIDATA  MSLIBR  MSLEND  LPUBDF \n"},
  };
  for (const listing_case& c : cases) {
    SCOPED_TRACE("flags " + joined(c.flags));
    dump_outcome d = dump(c.flags, "t.obj");
    EXPECT_EQ(d.output.err, "File: T.OBJ\nSelected record types:" + c.listing);
    EXPECT_EQ(d.output.out, "");
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.errors, 0u);
  }
}

// With no type selected the file is refused before it is opened: a file that
// does not exist gets no "can't open", and F prints no box.
TEST_F(DumpFile, NoRecordTypesSelected) {
  const std::vector<const char*> cases[] = {
      {}, {"+H"}, {"+U"}, {"+FHLUV"}, {"+b", "-b"}, {"+S", "-o"},
  };
  for (const std::vector<const char*>& flags : cases) {
    SCOPED_TRACE("flags " + joined(flags));
    dump_outcome d = dump(flags, "absent.obj");
    EXPECT_EQ(d.output.err,
              "File: ABSENT.OBJ\nSelected record types:\n"
              "**** Error: no record types selected ****\n");
    EXPECT_EQ(d.output.out, "");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.errors, 1u);
  }
}

TEST_F(DumpFile, FileThatCannotBeOpened) {
  dump_outcome d = dump({"+b"}, "absent.obj");
  EXPECT_EQ(d.output.err,
            "File: ABSENT.OBJ\nSelected record types:\n BLKDEF \n"
            "**** Error: can't open file 'ABSENT.OBJ' ****\n");
  EXPECT_EQ(d.output.out, "");
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.errors, 1u);

  // The box comes before the attempt to open.
  d = dump({"+bF"}, "absent.obj");
  EXPECT_EQ(d.result, 0);
  EXPECT_NE(d.output.out.find("ABSENT.OBJ"), std::string::npos) << d.output.out;
}

// ---- the file-name box ----

const std::string BOX_TOP = "\xC9" + std::string(57, '\xCD') + "\xBB";
const std::string BOX_BOTTOM = "\xC8" + std::string(57, '\xCD') + "\xBC";

// The middle line with `shown` starting at `column` (counted from 0).
std::string box_middle(const std::string& shown, size_t column) {
  std::string line = "\xBA" + std::string(57, ' ') + "\xBA";
  line.replace(column, shown.size(), shown);
  return line;
}

struct box_case {
  std::string name;   // the file's path as given
  std::string shown;  // what the box shows
  size_t column;      // where it starts
};

TEST_F(DumpFile, FileNameBox) {
  const std::string p49(49, 'p');
  const box_case cases[] = {
      {"foo.obj", "FOO.OBJ", 25},  // 7 characters: columns 25 to 31
      {"x", "X", 28},
      {"abcd.obj", "ABCD.OBJ", 24},
      {"sub/mixed.Obj", "SUB/MIXED.OBJ", 22},
      {std::string(48, 'p') + ".obj", std::string(48, 'P') + ".OBJ", 2},  // 52 characters
      {p49 + ".obj", std::string(49, 'P') + ".OBJ", 2},                   // 53: both borders stay
      // 54 characters and more: the last 53, placed as 53 would be.
      {"q" + p49 + ".obj", std::string(49, 'P') + ".OBJ", 2},
      {std::string(150, 'r') + p49 + ".obj", std::string(49, 'P') + ".OBJ", 2},
  };
  for (const box_case& c : cases) {
    SCOPED_TRACE("path " + c.name);
    write_temp_file(c.name, bytes{});
    dump_outcome d = dump({"+bF"}, c.name);
    std::string middle = box_middle(c.shown, c.column);
    ASSERT_EQ(middle.size(), 59u);
    EXPECT_EQ(d.output.out, BOX_TOP + "\n" + middle + "\n" + BOX_BOTTOM + "\n");
    EXPECT_EQ(d.result, 1);
    // A space on either side of the path.
    EXPECT_EQ(middle[c.column - 1], ' ');
    EXPECT_EQ(middle[c.column + c.shown.size()], ' ');
  }
}

TEST_F(DumpFile, BoxComesBeforeTheListing) {
  write_temp_file("foo.obj", cat(BLKDEF, BLKDEF));
  dump_outcome d = dump({"+bF"}, "foo.obj");
  EXPECT_EQ(d.output.out,
            BOX_TOP + "\n" + box_middle("FOO.OBJ", 25) + "\n" + BOX_BOTTOM + "\nBLKDEF\nBLKDEF\n");
}

// ---- the record loop ----

struct loop_case {
  const char* what;
  bytes data;
  std::vector<const char*> flags;
  std::string out;
  uint64_t errors;
};

// Each case's file as t.obj, dumped in the classic reading or the modern one.
void run_loop_cases(const loop_case* begin, const loop_case* end, bool modern = false) {
  for (const loop_case* c = begin; c != end; c++) {
    SCOPED_TRACE(std::string(c->what) + ", flags " + joined(c->flags));
    write_temp_file("t.obj", c->data);
    reset_run_state();
    for (const char* flag : c->flags) apply_flag_argument(flag);
    current_file = "t.obj";
    uint64_t before = error_count;
    int result = -1;
    captured_output printed = capture_output([&] { result = dump_file("t.obj", modern); });
    EXPECT_EQ(printed.out, c->out);
    EXPECT_EQ(error_count - before, c->errors);
    EXPECT_EQ(result, 1);
  }
  reset_run_state();
}
void run_modern_cases(const loop_case* begin, const loop_case* end) {
  run_loop_cases(begin, end, true);
}

TEST_F(DumpFile, EmptyFilesAndZeroFiller) {
  const loop_case cases[] = {
      {"an empty file", {}, {"+AUVL"}, "", 0},
      {"a file of zeros", fill_bytes(1000), {"+AUVHL"}, "", 0},
      // Zero bytes between records are passed over one by one.
      {"zeros before and between",
       cat(fill_bytes(5), BLKEND, fill_bytes(3), BLKEND, fill_bytes(2)),
       {"+kL"},
       "@00000005\nBLKEND\n@0000000C\nBLKEND\n",
       0},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

TEST_F(DumpFile, LabelsAndTheShowDecision) {
  auto one = [](uint8_t type) { return omf_record(type, {0x11}); };
  const std::string dumped = "+00000: 11" + std::string(49, ' ') + ".\n";
  const loop_case cases[] = {
      // Types named by the table without a flag are never shown, U or not.
      {"RHEADR", one(0x6E), {"+AUVL"}, "RHEADR\t*** Unknown record type ***\n" + location(0), 1},
      {"DEBSYM", one(0x7E), {"+AUVL"}, "DEBSYM\t*** Unknown record type ***\n" + location(0), 1},
      {"LIBDIC", one(0xAA), {"+AUVL"}, "LIBDIC\t*** Unknown record type ***\n" + location(0), 1},
      // Types outside the table are shown only with U.
      {"0x06 without U",
       one(0x06),
       {"+AVL"},
       "TYPE06\t*** Unknown record type ***\n" + location(0),
       1},
      {"0x06 with U",
       one(0x06),
       {"+AUVL"},
       "@00000000\nTYPE06\t*** Unknown record type ***\n" + location(0) + dumped,
       1},
      {"odd type 0xA1",
       one(0xA1),
       {"+AUVL"},
       "@00000000\nTYPEA1\t*** Unknown record type ***\n" + location(0) + dumped,
       1},
      {"0xFF",
       one(0xFF),
       {"+bUL"},
       "@00000000\nTYPEFF\t*** Unknown record type ***\n" + location(0),
       1},
      {"0x01",
       one(0x01),
       {"+bUL"},
       "@00000000\nTYPE01\t*** Unknown record type ***\n" + location(0),
       1},
      // A type in the table is shown when its bit is selected.
      {"BLKDEF selected", BLKDEF, {"+bL"}, "@00000000\nBLKDEF\n", 0},
      {"BLKDEF not selected", BLKDEF, {"+kL"}, "", 0},
      {"BLKDEF deselected", BLKDEF, {"+AL", "-b"}, "", 0},
      {"BLKDEF through B", BLKDEF, {"+BL"}, "@00000000\nBLKDEF\n", 0},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

// BLKDEF at 0, BLKEND at 4, BLKDEF at 8.
const bytes THREE = cat(BLKDEF, BLKEND, BLKDEF);

TEST_F(DumpFile, StartOffset) {
  const std::string all = "@00000000\nBLKDEF\n@00000004\nBLKEND\n@00000008\nBLKDEF\n";
  const loop_case cases[] = {
      {"0", THREE, {"+bkL", "+10"}, all, 0},
      {"at the second record", THREE, {"+bkL", "+14"}, "@00000004\nBLKEND\n@00000008\nBLKDEF\n", 0},
      {"inside the second record", THREE, {"+bkL", "-15"}, "@00000008\nBLKDEF\n", 0},
      {"after the last record begins", THREE, {"+bkL", "+19"}, "", 0},
      {"beyond the file", THREE, {"+bkL", "+11K"}, "", 0},
      // Records before it are still decoded: their errors are reported.
      {"errors before it",
       cat(BLKDEF, omf_with_checksum(BLKEND, 0x84), BLKDEF),
       {"+bkL", "+11000"},
       "*** Error: Checksum 0x84 unequal to computed checksum 0x83\n" + location(4),
       1},
      {"unknown types before it",
       cat(BLKDEF, omf_record(0x06, {}), BLKDEF),
       {"+bkUL", "+19"},
       "TYPE06\t*** Unknown record type ***\n" + location(4),
       1},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

TEST_F(DumpFile, EndOffset) {
  bytes twenty;
  for (uint8_t b = 'A'; b <= 'T'; b++) twenty.push_back(b);
  const loop_case cases[] = {
      {"-20: only the record at 0", THREE, {"+bkL", "-20"}, "@00000000\nBLKDEF\n", 0},
      {"inside the first record", THREE, {"+bkL", "-23"}, "@00000000\nBLKDEF\n", 0},
      {"a record that begins at the end offset is processed",
       THREE,
       {"+bkL", "-24"},
       "@00000000\nBLKDEF\n@00000004\nBLKEND\n",
       0},
      {"just before the third",
       THREE,
       {"-27", "+bkL"},
       "@00000000\nBLKDEF\n@00000004\nBLKEND\n",
       0},
      {"at the third",
       THREE,
       {"+bkL", "+20x8"},
       "@00000000\nBLKDEF\n@00000004\nBLKEND\n@00000008\nBLKDEF\n",
       0},
      // A record that runs past the end offset is read in full.
      {"a long first record",
       cat(omf_record(0x7A, twenty), BLKEND),
       {"+bkVL", "-20"},
       "@00000000\nBLKDEF\n"
       "+00000: 41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\n"
       "+00010: 51 52 53 54" +
           std::string(40, ' ') + "QRST\n",
       0},
      // What lies after it is not read at all.
      {"a bad record after it",
       cat(BLKDEF, omf_with_checksum(BLKEND, 0)),
       {"+bk", "-20"},
       "BLKDEF\n",
       0},
      // Zero filler up to the end offset is passed over, the loop stops after it.
      {"zeros then a record after the end offset",
       cat(fill_bytes(4), BLKDEF, fill_bytes(4), BLKEND),
       {"+bkL", "-211"},
       "@00000004\nBLKDEF\n",
       0},
      {"zeros then a record at the end offset",
       cat(fill_bytes(4), BLKDEF, fill_bytes(4), BLKEND),
       {"+bkL", "-212"},
       "@00000004\nBLKDEF\n@0000000C\nBLKEND\n",
       0},
      {"inside the zeros",
       cat(fill_bytes(4), BLKDEF, fill_bytes(4), BLKEND),
       {"+bkL", "-26"},
       "@00000004\nBLKDEF\n",
       0},
      {"a zero byte at the end offset is the last one read",
       cat(BLKDEF, fill_bytes(4), BLKEND),
       {"+bkL", "-24"},
       "@00000000\nBLKDEF\n",
       0},
      {"start and end together", THREE, {"+bkL", "+14", "-24"}, "@00000004\nBLKEND\n", 0},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

TEST_F(DumpFile, RawDumpAndPositionOfShownRecordsOnly) {
  // "%05.5lX: " and four cells, blank cells to 16, two spaces, "z...".
  const std::string raw0 = "00000: 7A 01 00 85" + std::string(40, ' ') + "z...\n";
  const std::string raw4 = "00004: 7C 01 00 83" + std::string(40, ' ') + "|...\n";
  const std::string raw8 = "00008: 7A 01 00 85" + std::string(40, ' ') + "z...\n";
  const loop_case cases[] = {
      // Raw dump first, then the position line, then the decoder's output.
      {"H and L",
       THREE,
       {"+bHL"},
       "Raw data record:\n" + raw0 + "@00000000\nBLKDEF\n" + "Raw data record:\n" + raw8 +
           "@00000008\nBLKDEF\n",
       0},
      {"H alone", THREE, {"+kH"}, "Raw data record:\n" + raw4 + "BLKEND\n", 0},
      {"L alone", THREE, {"+kL"}, "@00000004\nBLKEND\n", 0},
      {"neither", THREE, {"+bk"}, "BLKDEF\nBLKEND\nBLKDEF\n", 0},
      {"records before the start offset",
       THREE,
       {"+bkHL", "+15"},
       "Raw data record:\n" + raw8 + "@00000008\nBLKDEF\n",
       0},
      {"an unknown type that is not shown",
       omf_record(0x06, {}),
       {"+bHL"},
       "TYPE06\t*** Unknown record type ***\n" + location(0),
       1},
      {"a type that is never shown",
       omf_record(0x6E, {}),
       {"+AUHL"},
       "RHEADR\t*** Unknown record type ***\n" + location(0),
       1},
      // The raw dump shows the bytes that are there; the missing ones are
      // zeros to the reader.  7A + 10 + 01 = 0x8B, complement 0x75.
      {"a record cut short by the end of the file",
       {0x7A, 0x10, 0x00, 0x01},
       {"+bHL"},
       "Raw data record:\n00000: 7A 10 00 01" + std::string(40, ' ') + "z...\n" +
           "@00000000\nBLKDEF\n"
           "*** Error: Checksum 0x00 unequal to computed checksum 0x75\n" +
           location(0),
       1},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

// A raw dump at an offset of six hexadecimal digits.
TEST_F(DumpFile, RawDumpBeyondOneMebibyte) {
  const loop_case cases[] = {
      {"at 0x100000",
       cat(fill_bytes(0x100000), BLKDEF),
       {"+bHL"},
       "Raw data record:\n100000: 7A 01 00 85" + std::string(40, ' ') + "z...\n" +
           "@00100000\nBLKDEF\n",
       0},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

TEST_F(DumpFile, BadChecksumsAndTruncatedRecords) {
  const loop_case cases[] = {
      // 7A + 02 + 33 = 0xAF: the checksum must be 0x51; a stored 0 is tested too.
      {"stored 0 that does not match",
       cat(bytes{0x7A, 0x02, 0x00, 0x33, 0x00}, BLKEND),
       {"+bk"},
       "BLKDEF\n*** Error: Checksum 0x00 unequal to computed checksum 0x51\n" + location(0) +
           "BLKEND\n",
       1},
      // 7A + 02 + 84 = 0x100: a stored 0 is right here.
      {"stored 0 that matches",
       cat(bytes{0x7A, 0x02, 0x00, 0x84, 0x00}, BLKEND),
       {"+bk"},
       "BLKDEF\nBLKEND\n",
       0},
      {"wrong checksum, not shown",
       cat(omf_with_checksum(BLKDEF, 0x86), BLKEND),
       {"+k"},
       "*** Error: Checksum 0x86 unequal to computed checksum 0x85\n" + location(0) + "BLKEND\n",
       1},
      {"every record bad",
       cat(omf_with_checksum(BLKDEF, 0), omf_with_checksum(BLKEND, 1)),
       {"+bk"},
       "BLKDEF\n*** Error: Checksum 0x00 unequal to computed checksum 0x85\n" + location(0) +
           "BLKEND\n*** Error: Checksum 0x01 unequal to computed checksum 0x83\n" + location(4),
       2},
      // A length field two bytes too long: the checksum is taken from BLKEND's
      // length field (01); 7A + 03 + 11 + 7C = 0x10A gives 0xF6.  Reading
      // goes on at 0 + 3 + 3 = 6, BLKEND's second length byte (a zero, passed
      // over), then its checksum byte 0x83 is a type byte at the end of the
      // file: its length and contents are zeros.
      {"length too long",
       cat(bytes{0x7A, 0x03, 0x00, 0x11}, BLKEND),
       {"+bk"},
       "BLKDEF\n*** Error: Checksum 0x01 unequal to computed checksum 0xF6\n" + location(0) +
           "TYPE83\t*** Unknown record type ***\n" + location(7) +
           "*** Error: Checksum 0x00 unequal to computed checksum 0x7D\n" + location(7),
       3},
      // Truncated records: the missing bytes read as zeros, the stored
      // checksum as 0, and the loop ends after the record.
      {"type byte alone",
       {0x7A},
       {"+b"},
       "BLKDEF\n*** Error: Checksum 0x00 unequal to computed checksum 0x86\n" + location(0),
       1},
      {"contents cut short",
       cat(BLKEND, bytes{0x7A, 0x05, 0x00, 0x11}),
       {"+bk"},
       "BLKEND\nBLKDEF\n*** Error: Checksum 0x00 unequal to computed checksum 0x70\n" + location(4),
       1},
      // 7A + FF + FF + 01 = 0x279: 0x87.
      {"length field far past the end",
       {0x7A, 0xFF, 0xFF, 0x01},
       {"+b"},
       "BLKDEF\n*** Error: Checksum 0x00 unequal to computed checksum 0x87\n" + location(0),
       1},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

// ---- what the modern reading tells a reader about a file ----

const std::string CUT_OFF = "*** Error: record cut off at the end of the data\n";
const std::string LENGTH_0 = "*** Error: record length 0\n";

std::string not_omf(const char* first_byte) {
  return "*** Error: not an OMF object module or library (first byte " + std::string(first_byte) +
         "H)\n" + location(0);
}

// A file that does not begin as OMF does is reported at offset 0 and read no
// further, whatever is selected; the four first bytes that do begin a module
// or a library are read as records.
TEST_F(DumpFile, ModernReadingSaysWhatIsNotOmf) {
  const std::string text = "This is a plain text file, not an object module.\n";
  const loop_case cases[] = {
      {"an empty file", {}, {"+A"}, "*** Error: empty file\n" + location(0), 1},
      {"one zero byte", {0x00}, {"+A"}, not_omf("00"), 1},
      {"only zeros, over blocks", fill_bytes(200000), {"+AV"}, not_omf("00"), 1},
      {"a text file", bytes(text.begin(), text.end()), {"+AUV"}, not_omf("54"), 1},
      {"an ELF object", cat(bytes{0x7F, 'E', 'L', 'F', 2, 1, 1}, fill_bytes(57)), {"+A"},
       not_omf("7F"), 1},
      {"a zip archive", cat(bytes{'P', 'K', 3, 4}, fill_bytes(26)), {"+A"}, not_omf("50"), 1},
      {"an OMF record that begins no module", cat(BLKDEF, BLKEND), {"+bk"}, not_omf("7A"), 1},
      {"nothing selected of it is shown", cat(BLKDEF, BLKEND), {"+m", "+100"}, not_omf("7A"), 1},
      {"a THEADR", cat(theadr("m"), BLKEND), {"+mk"}, "THEADR\t\tModule m\nBLKEND\n", 0},
      {"an LHEADR", omf_record(0x82, {}), {"+A"}, "LHEADR\t*** Unknown record type ***\n" +
       location(0), 1},
      {"an RHEADR", omf_record(0x6E, {}), {"+A"}, "RHEADR\t*** Unknown record type ***\n" +
       location(0), 1},
      {"a library header", cat(bytes{0xF0, 0x0D, 0x00}, fill_bytes(13), BLKEND), {"+k"},
       "BLKEND\n", 0},
  };
  run_modern_cases(std::begin(cases), std::end(cases));
  // Such a file counts as one of no modules: nothing of it reaches the size
  // report.
  write_temp_file("t.obj", cat(bytes{'P', 'K', 3, 4}, simple_module("hidden")));
  reset_run_state();
  apply_flag_argument("+S");
  current_file = "t.obj";
  capture_output([] { dump_file("t.obj", true); });
  EXPECT_EQ(file_modules, 0u);
  EXPECT_EQ(file_bytes, 0u);
  reset_run_state();
}

// What the modern reading reads of a record needs a file that begins as OMF
// does: a THEADR of 6 bytes first, not shown by the flags of these cases.
const bytes HEAD = theadr("m");
constexpr uint32_t H = 6;

// A record whose length runs past the end of the data is reported once,
// after its raw dump and position line and before its decoder's lines, and
// not also as a checksum error; reading ends with it.  A record whose
// decoder reads past the end is reported so after its lines.
TEST_F(DumpFile, ModernReadingReportsARecordCutOffOnce) {
  ASSERT_EQ(HEAD.size(), H);
  const std::string raw = "00006: 7A 05 00 11" + std::string(40, ' ') + "z...\n";
  const bytes cut_blkdef = {0x7A, 0x05, 0x00, 0x11};
  // THEADR of 3: a count of 5 that reads the name "a", the checksum byte
  // (0x17, filtered to a space) and three bytes past the end.
  const bytes long_name = {0x80, 0x03, 0x00, 0x05, 'a', 0x17};
  // A library header whose dictionary offset has its top bit set: the data
  // end before the header's own padding.
  const bytes negative_dictionary = cat(bytes{0xF0, 0x0D, 0x00}, omf_dword(0x80000000),
                                        omf_word(1), fill_bytes(7), simple_module("after"));
  const loop_case cases[] = {
      {"contents cut short", cat(HEAD, BLKEND, cut_blkdef), {"+bk"},
       "BLKEND\n" + CUT_OFF + location(H + 4) + "BLKDEF\n", 1},
      {"not shown", cat(HEAD, BLKEND, cut_blkdef), {"+k"}, "BLKEND\n" + CUT_OFF + location(H + 4), 1},
      // Decoded from what is there: the reader gives zeros past the end.
      {"its contents dumped", cat(HEAD, cut_blkdef), {"+bV"},
       CUT_OFF + location(H) + "BLKDEF\n+00000: 11 00 00 00" + std::string(40, ' ') + "....\n", 1},
      {"after its raw dump and position", cat(HEAD, cut_blkdef), {"+bHL"},
       "Raw data record:\n" + raw + "@00000006\n" + CUT_OFF + location(H) + "BLKDEF\n", 1},
      // Nothing but the type byte, or a part of the length field: there is
      // nothing to decode.
      {"the type byte alone", cat(HEAD, BLKEND, bytes{0x7A}), {"+bk"},
       "BLKEND\n" + CUT_OFF + location(H + 4), 1},
      {"one byte of the length", cat(HEAD, BLKEND, bytes{0x7A, 0x05}), {"+bk"},
       "BLKEND\n" + CUT_OFF + location(H + 4), 1},
      {"a lone THEADR type byte", {0x80}, {"+A"}, CUT_OFF + location(0), 1},
      {"a length far past the end", {0x80, 0xFF, 0xFF, 0x01, 'x'}, {"+m"},
       CUT_OFF + location(0) + "THEADR\t\tModule x\n", 1},
      {"a name read past the end", long_name, {"+m"},
       "THEADR\t\tModule a    \n" + CUT_OFF + location(0), 1},
      {"a dictionary offset that ends the data in the header", negative_dictionary, {"+wm"},
       "MSLIBR\t\tLibrary Header   Index offset:80000000  Size:512 bytes\n" + CUT_OFF +
           location(0),
       1},
  };
  run_modern_cases(std::begin(cases), std::end(cases));
}

// The end of the data is also a library's dictionary offset: a record that
// runs past it is cut off there, and the dictionary is not read.
TEST_F(DumpFile, ModernReadingCutsARecordAtTheDictionary) {
  omf_library_image image = build_omf_library({simple_module("one"), simple_module("two")}, {});
  // The dictionary moved back into the second module's SEGDEF.
  const uint32_t segdef_at = image.module_offsets[1] + static_cast<uint32_t>(
                                                            theadr("two").size() +
                                                            lnames({"", "_TEXT", "CODE"}).size());
  const uint32_t dictionary = segdef_at + 5;
  for (int i = 0; i < 4; i++) image.data[3 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
  write_temp_file("t.obj", image.data);
  reset_run_state();
  apply_flag_argument("+sm");
  current_file = "t.obj";
  captured_output printed = capture_output([] { dump_file("t.obj", true); });
  // What the dictionary cuts off reads as zeros: the name index among them.
  EXPECT_EQ(printed.out, "THEADR\t\tModule one\nSEGDEF\t\tName:_TEXT                \n"
                         "THEADR\t\tModule two\n" +
                             CUT_OFF + location(segdef_at) + "SEGDEF\t\tName:{}                   \n");
  EXPECT_EQ(error_count, 1u);
  reset_run_state();
}

// A record of length 0 has no room for its checksum: reported, not decoded,
// and the next record is read 3 bytes on.  A MODEND of length 0 still ends
// its module.
TEST_F(DumpFile, ModernReadingPassesOverALengthOf0) {
  const bytes empty_blkdef = {0x7A, 0x00, 0x00};
  const std::string raw = "00006: 7A 00 00" + std::string(43, ' ') + "z..\n";
  const bytes module_m = cat(HEAD, lnames({"", "_TEXT", "CODE"}),
                             segdef(omf_acbp(1, 2), 16, 2, 3, 1));
  const uint32_t after_m = static_cast<uint32_t>(module_m.size());
  const loop_case cases[] = {
      {"shown", cat(HEAD, empty_blkdef, BLKEND), {"+bk"}, LENGTH_0 + location(H) + "BLKEND\n", 1},
      {"not shown", cat(HEAD, empty_blkdef, BLKEND), {"+k"}, LENGTH_0 + location(H) + "BLKEND\n", 1},
      {"with its raw dump", cat(HEAD, empty_blkdef, BLKEND), {"+bHL"},
       "Raw data record:\n" + raw + "@00000006\n" + LENGTH_0 + location(H), 1},
      {"at the very end of the data", cat(HEAD, BLKEND, empty_blkdef), {"+bk"},
       "BLKEND\n" + LENGTH_0 + location(H + 4), 1},
      {"an unknown type, never decoded", cat(HEAD, bytes{0x01, 0x00, 0x00}, BLKEND), {"+Uk"},
       LENGTH_0 + location(H) + "BLKEND\n", 1},
      {"one after another", cat(HEAD, empty_blkdef, empty_blkdef, BLKEND), {"+bk"},
       LENGTH_0 + location(H) + LENGTH_0 + location(H + 3) + "BLKEND\n", 2},
      {"a MODEND: no listing line", cat(module_m, bytes{0x8A, 0x00, 0x00}, theadr("n")), {"+mo"},
       "THEADR\t\tModule m\n" + LENGTH_0 + location(after_m) + "THEADR\t\tModule n\n", 1},
      {"a MODEND in the size report", cat(module_m, bytes{0x8A, 0x00, 0x00}, simple_module("n")),
       {"+S"},
       LENGTH_0 + location(after_m) + "ModSiz:     16\tt.obj(m)\nModSiz:     16\tt.obj(n)\n", 1},
      {"a MODEND32", cat(module_m, bytes{0x8B, 0x00, 0x00}, simple_module("n")), {"+SV"},
       LENGTH_0 + location(after_m) +
           "ModSiz:     16\tt.obj(m)\nSegSiz:\t\t_TEXT              16\t\tt.obj(m)\n"
           "ModSiz:     16\tt.obj(n)\nSegSiz:\t\t_TEXT              16\t\tt.obj(n)\n",
       1},
  };
  run_modern_cases(std::begin(cases), std::end(cases));
  // Not shown, the MODEND still ends and counts its module.
  write_temp_file("t.obj", cat(module_m, bytes{0x8A, 0x00, 0x00}, simple_module("n")));
  reset_run_state();
  apply_flag_argument("+g");
  current_file = "t.obj";
  capture_output([] { dump_file("t.obj", true); });
  EXPECT_EQ(file_modules, 2u);
  EXPECT_EQ(file_bytes, 32u);
  reset_run_state();
}

// Records and filler across the reader's block boundary at 64 KiB.
TEST_F(DumpFile, RecordsAcrossTheBlockBoundary) {
  bytes data = cat(fill_bytes(65534), BLKDEF, BLKEND);  // BLKDEF at 0xFFFE, BLKEND at 0x10002
  data.resize(70000, 0);
  data = cat(data, BLKDEF);  // at 70000 = 0x11170
  const loop_case cases[] = {
      {"whole file",
       data,
       {"+bkL"},
       "@0000FFFE\nBLKDEF\n@00010002\nBLKEND\n@00011170\nBLKDEF\n",
       0},
      {"ending in the filler beyond the boundary",
       data,
       {"+bkL", "-265537"},
       "@0000FFFE\nBLKDEF\n",
       0},
      {"starting beyond the boundary",
       data,
       {"+bkL", "+165536"},
       "@00010002\nBLKEND\n@00011170\nBLKDEF\n",
       0},
  };
  run_loop_cases(std::begin(cases), std::end(cases));
}

// Offsets past 4 GiB: the file is read whole, positions take nine digits, and
// an end offset from the 2 flag (32 bits) cannot reach that far.  The file is
// sparse, so it costs no disk space; where it cannot be, the test is skipped.
TEST_F(DumpFile, FilesBeyondFourGibibytes) {
  const uint64_t at = 0x100000000ull;
  write_temp_file("huge.obj", bytes{});
  const bytes tail = cat(BLKDEF, omf_with_checksum(BLKEND, 0));
  write_at("huge.obj", at, std::string(tail.begin(), tail.end()));
  if (allocated_size("huge.obj") > (1u << 20)) {
    fs::remove("huge.obj");
    GTEST_SKIP() << "no sparse files here";
  }
  dump_outcome whole = dump({"+bkL"}, "huge.obj");
  EXPECT_EQ(whole.output.out,
            "@100000000\nBLKDEF\n@100000004\nBLKEND\n"
            "*** Error: Checksum 0x00 unequal to computed checksum 0x83\n"
            "*** At offset: 100000004H in file: huge.obj\n");
  EXPECT_EQ(whole.errors, 1u);
  dump_outcome limited = dump({"+bkL", "-24294967295"}, "huge.obj");
  EXPECT_EQ(limited.output.out, "");
  EXPECT_EQ(limited.result, 1);
  fs::remove("huge.obj");
}

// Every file starts afresh: the end of the previous one's data, a library's
// read limit and a record cut short are forgotten; the flags and offsets are
// not.
TEST_F(DumpFile, EachFileStartsAfresh) {
  write_temp_file("cut.obj", bytes{0x7A, 0x09, 0x00});
  omf_library_image lib = build_omf_library({simple_module("A")}, omf_library_layout{});
  ASSERT_LT(lib.dictionary_offset, 600u);
  write_temp_file("a.lib", lib.data);
  write_temp_file("b.obj", cat(fill_bytes(600), BLKDEF, BLKDEF));

  reset_run_state();
  apply_flag_argument("+bL");
  dump_outcome cut = dump_again("cut.obj");
  EXPECT_EQ(cut.output.out,
            "@00000000\nBLKDEF\n*** Error: Checksum 0x00 unequal to computed checksum 0x7D\n" +
                location(0, "cut.obj"));
  dump_outcome library = dump_again("a.lib");
  EXPECT_EQ(library.output.out, "");
  EXPECT_EQ(library.errors, 0u);
  dump_outcome object = dump_again("b.obj");
  EXPECT_EQ(object.output.out, "@00000258\nBLKDEF\n@0000025C\nBLKDEF\n");
  EXPECT_EQ(object.result, 1);

  apply_flag_argument("-2600");
  dump_outcome limited = dump_again("b.obj");
  EXPECT_EQ(limited.output.out, "@00000258\nBLKDEF\n");
  dump_outcome limited_again = dump_again("b.obj");
  EXPECT_EQ(limited_again.output.out, "@00000258\nBLKDEF\n");
}

// The record-type table and the type tables describe the same types: in the
// classic reading every row that a flag selects has a decoder of its own (only
// PUBDEF, LOCSYM and LPUBDF, which share one layout, share one), and every
// type with a decoder has a named row that a flag selects.  The modern reading
// keeps all of that and adds the later types, each named and selected by the
// letter of a classic type.
TEST(TypeTables, AgreeWithTheRecordTypeTable) {
  const uint8_t pubdef_family[] = {0x90, 0x92, 0xB6};
  auto in_family = [&](uint8_t type) {
    for (uint8_t t : pubdef_family) {
      if (t == type) return true;
    }
    return false;
  };
  for (const type_table* table : {&classic_types, &modern_types}) {
    const bool modern = table == &modern_types;
    SCOPED_TRACE(modern ? "modern" : "classic");
    for (int row = 0; row < RECORD_TYPE_ROWS; row++) {
      const record_type_row& r = record_type_table[row];
      SCOPED_TRACE(r.name);
      const type_slot& slot = (*table)[r.type];
      EXPECT_STREQ(slot.label, r.name);
      EXPECT_EQ(slot.mask, r.mask);
      if (r.mask == 0) continue;
      EXPECT_NE(slot.decoder, decode_unknown) << "a selectable type without a decoder";
      for (int other = 0; other < RECORD_TYPE_ROWS; other++) {
        const record_type_row& o = record_type_table[other];
        if (other == row || o.mask == 0 || (in_family(r.type) && in_family(o.type))) continue;
        EXPECT_NE((*table)[o.type].decoder, slot.decoder) << "shares its decoder with " << o.name;
      }
    }
    for (int type = 0; type < 256; type++) {
      const type_slot& slot = (*table)[type];
      if (slot.decoder == decode_unknown) continue;
      SCOPED_TRACE("type byte " + std::to_string(type));
      const record_type_row* named = nullptr;
      for (int row = 0; row < RECORD_TYPE_ROWS && named == nullptr; row++) {
        if (record_type_table[row].type == type) named = &record_type_table[row];
      }
      if (named != nullptr) {
        EXPECT_NE(named->mask, 0u) << named->name << " is decoded but no flag selects it";
        continue;
      }
      // A later type: only the modern reading decodes it, under a name of its
      // own and the letters of classic types.
      EXPECT_TRUE(modern) << "a decoder for a type the table does not name";
      EXPECT_NE(std::string(slot.label).rfind("TYPE", 0), 0u) << slot.label;
      EXPECT_NE(slot.mask, 0u);
      EXPECT_EQ(slot.mask & ~SEL_RECORD_TYPES, 0u) << slot.label;
    }
    // The family does share one.
    EXPECT_EQ((*table)[0x90].decoder, (*table)[0x92].decoder);
    EXPECT_EQ((*table)[0x90].decoder, (*table)[0xB6].decoder);
  }
}

}  // namespace
