// SPDX-License-Identifier: MIT
// COMENT records: the class line, each class's description and fields under
// verbose output, the printable filter, the Borland debug entries, the
// dynamic-link import, and the 4096-byte text buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

// Feeds hand-built COMENT records to the dumper and compares the listing it returns, character for
// character, with text assembled here. A test joins a record to its neighbours with cat, passes
// the bytes and the flags to dump_bytes, and expects class_line followed by the details for that
// comment class. A THEADR placed after the record shows whether its text was consumed exactly,
// since a wrong length would lose the next record. The program's global error_count is read after
// a dump, so it must be looked at before another dump is run. The two tests of oversized texts
// expect the run to end with status 1 instead.
class CommentRecords : public fresh_run {};

// "%s\t\tClass = %02.2XH  Purge = %02.2XH  List = %02.2XH\n"
std::string class_line(unsigned comment_class, unsigned purge, unsigned list) {
  // The longest line for byte-sized values is 45 characters, and three full 32-bit values would
  // make it 63, so 80 leaves room for the terminator.
  char line[80];
  // For these values %02X gives the same two upper-case digits as the %02.2X quoted above: the
  // precision already sets the minimum number of digits.
  std::snprintf(line, sizeof line, "COMENT\t\tClass = %02XH  Purge = %02XH  List = %02XH\n",
                comment_class, purge, list);
  // The return builds a std::string from the array, so nothing refers to the local buffer
  // afterwards.
  return line;
}

// "\t\tComment = \"%s\"\n"
std::string comment_line(const std::string& text) { return "\t\tComment = \"" + text + "\"\n"; }

// One row of the table below: the record to build and the extra lines it must give. The members
// are filled by position, so their order must match the initialisers.
struct class_case {
  // Serves twice: as the text shown on failure and as the source of the test's name, so it has to
  // differ from row to row.
  const char* what;
  uint8_t comment_class;
  // The bytes after the class byte, without the checksum, which the record builder deals with.
  bytes text;
  // A std::string and not a C string, because one row expects a zero byte in the middle of its
  // output.
  std::string details;  // what verbose output adds after the class line
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const class_case& c, std::ostream* os) { *os << c.what; }

// WithParamInterface is used because CommentRecords already brings in the ::testing::Test base;
// TestWithParam would add a second one.
class CommentClasses : public CommentRecords, public ::testing::WithParamInterface<class_case> {};

// Dumps the same two records three times, changing only the flags: c selects COMENT, m selects
// THEADR and V adds the details. The THEADR line is expected each time, so skipping a comment must
// consume as many bytes as printing it.
TEST_P(CommentClasses, ClassLineAloneOrWithItsDetails) {
  const class_case& c = GetParam();
  const bytes record = coment(0x80, c.comment_class, c.text);
  // Attribute 0x80 sets the purge bit alone, hence Purge 1 and List 0 for each class.
  const std::string head = class_line(c.comment_class, 1, 0);
  // The text is consumed in every case: the record after it reads fine.
  const bytes data = cat(record, theadr("after"));

  // Without V the class line stands alone, even for classes that have fields to show.
  dump_result plain = dump_bytes({"+cm"}, data);
  EXPECT_EQ(plain.out, head + "THEADR\t\tModule after\n");
  dump_result verbose = dump_bytes({"+cmV"}, data);
  EXPECT_EQ(verbose.out, head + c.details + "THEADR\t\tModule after\n");
  // V without c must not bring the comment back: the details depend on the record type being
  // selected.
  dump_result hidden = dump_bytes({"+mV"}, data);
  EXPECT_EQ(hidden.out, "THEADR\t\tModule after\n");
  EXPECT_EQ(error_count, 0u);
}

// Names of 27, 28 and 29 characters: one space to reach 28, then none.
const std::string N27 = varied_name(27);
// At exactly 28 the name fills its column, and the one space before "Type:" is the fixed
// separator, not padding.
const std::string N28 = varied_name(28);
// One past the column the padding would come to -1; none is written, the name is not cut, and the
// separator space stays.
const std::string N29 = varied_name(29);

// Byte order differs between fields. For 0xE3, 02 01 23 01 7F gives Index 0102H, high byte first,
// but Size 0123H = 291, low byte first. A type index with its top bit set takes two bytes: 81 02
// is (01H << 8) + 02H = 102H. A 0xE9 name starts at byte 5 and runs to the end of the text; the
// byte before it is not used as a length, as the row with 0 there shows. In 0xE6, storage classes
// 0 and 24 carry two words, 2 and 10 a BP word, 4 and 12 a register byte, while 7 and 99 carry
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Classes, CommentClasses,
    ::testing::Values(
        class_case{"0x00 compiler name, filter on", 0x00, cat("TC86 Borland", 0x09, "3.1"),
                   "\t\tCompiler name, /dsalloc\n" + comment_line("TC86 Borland 3.1")},
        class_case{"0x81 library specifier", 0x81, cat("SLIBCE"),
                   "\t\tLibrary specifier (obs.)\n" + comment_line("SLIBCE")},
        class_case{"0x9C DOS version", 0x9C, cat("3.30"),
                   "\t\tDOS version\n" + comment_line("3.30")},
        class_case{"0x9D memory model", 0x9D, cat("sM"), "\t\tMemory model\n" + comment_line("sM")},
        class_case{"0x9E dosseg with an empty text", 0x9E, bytes{},
                   "\t\tForce /dosseg order\n" + comment_line("")},
        class_case{"0x9F library, 0x7F and 0xB0 filtered", 0x9F, cat("GRA", 0x7F, "PH", 0xB0, "S"),
                   "\t\tLibrary specifier\n" + comment_line("GRA PH S")},
        class_case{"0xA1 extension marker", 0xA1, cat(0x01, "CV"),
                   "\t\tMicroSoft extension marker\n" + comment_line(" CV")},
        class_case{"0xE0", 0xE0, bytes{0x05, 0x00}, "\t\tTurbo External Symbol Type\n"},
        // The filter is off: the byte reads true.
        class_case{"0xE1 with 0xB0", 0xE1, bytes{0xB0}, "\t\tTurbo Public Symbol Type: B0H\n"},
        class_case{"0xE1 with a tab", 0xE1, bytes{0x09, 0x41},
                   "\t\tTurbo Public Symbol Type: 09H\n"},
        class_case{"0xE3 type definition", 0xE3, bytes{0x02, 0x01, 0x23, 0x01, 0x7F},
                   "\t\tTurbo Type Definition: Index=0102H Size=291 TID=7FH\n"},
        class_case{"0xE3 with the largest fields", 0xE3, bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
                   "\t\tTurbo Type Definition: Index=FFFFH Size=65535 TID=FFH\n"},
        class_case{"0xE4: no description, the comment line filtered", 0xE4, cat("x", 0x7F, "y"),
                   comment_line("x y")},
        class_case{"0xE5 begin scope", 0xE5, bytes{0x03, 0x34, 0x12},
                   "\t\tTurbo Begin Scope: Segment=3 Offset=1234H\n"},
        class_case{"0xE5 with a high segment byte", 0xE5, bytes{0xB0, 0xFF, 0x7F},
                   "\t\tTurbo Begin Scope: Segment=176 Offset=7FFFH\n"},
        class_case{"0xE7 end of scope", 0xE7, bytes{0xB0, 0x7F},
                   "\t\tTurbo End Of Scope: Offset=7FB0H\n"},
        class_case{"0xE8 source file", 0xE8, cat(0x00, 0x07, "foo.asm", 0x12, 0x34),
                   "\t\tTurbo Source File: foo.asm\n"},
        // Written byte for byte: a tab stays a tab.
        class_case{"0xE8 with a tab in the name", 0xE8, cat(0x00, 0x03, "a", 0x09, "b"),
                   "\t\tTurbo Source File: a\tb\n"},
        class_case{"0xE9 end of the list", 0xE9, bytes{}, "\t\tEnd of Turbo dependency list\n"},
        class_case{"0xE9 dependency file", 0xE9, cat(0x12, 0x34, 0x56, 0x78, 0x05, "FOO.H"),
                   "\t\tTurbo Dependency file: FOO.H\n"},
        class_case{"0xE9 filtered", 0xE9, cat(0, 0, 0, 0, 0, "A", 0x09, "B"),
                   "\t\tTurbo Dependency file: A B\n"},
        class_case{"0xE9 of 1 byte names nothing", 0xE9, bytes{0x41},
                   "\t\tTurbo Dependency file: \n"},
        class_case{"0xE9 of 4 bytes names nothing", 0xE9, cat("ABCD"),
                   "\t\tTurbo Dependency file: \n"},
        class_case{"0xE9 of exactly 5 bytes", 0xE9, cat("ABCDE"), "\t\tTurbo Dependency file: \n"},
        class_case{"0xEA", 0xEA, bytes{0x01, 0x09}, "\t\tTurbo Compiler parameters\n"},
        class_case{"0xEB", 0xEB, cat("eb", 0x09), comment_line("eb ")},
        class_case{"0xEC", 0xEC, cat("ec"), comment_line("ec")},
        class_case{"0xED", 0xED, cat("ed"), comment_line("ed")},
        class_case{"0xEE", 0xEE, bytes{0x01, 0x02}, "\t\tTurbo DEBUG info\n"},
        class_case{"0x01, a class outside the table", 0x01, cat("other"), comment_line("other")},
        class_case{"0xFF, a class outside the table", 0xFF, cat(0xB0, "last"),
                   comment_line(" last")},
        // Struct members: member byte, name length, name, type index.
        class_case{"0xE2 members of 27, 28 and 29 characters", 0xE2,
                   cat(0, 27, N27, 0x7F, 3, 28, N28, 0x80, 0x05, 255, 29, N29, 0x81, 0x02),
                   "\t\tBorland Struct Member Record\n"
                   "\t\tName:" +
                       N27 + "  Type:7FH\n" + "\t\tName:" + N28 + " Type:05H Field:3\n" +
                       "\t\tName:" + N29 + " Type:102H Field:255\n"},
        class_case{
            "0xE2 short member", 0xE2, cat(0, 1, "a", 0x01),
            "\t\tBorland Struct Member Record\n\t\tName:a" + std::string(27, ' ') + " Type:01H\n"},
        class_case{"0xE2 text of 3 bytes has no entries", 0xE2, cat(0, 1, "a"),
                   "\t\tBorland Struct Member Record\n"},
        // A zero byte in a name is written as it stands.
        class_case{"0xE2 name with a zero byte", 0xE2, cat(0, 3, "a", 0x00, "b", 0x01),
                   "\t\tBorland Struct Member Record\n\t\tName:a" + std::string(1, '\0') + "b" +
                       std::string(25, ' ') + " Type:01H\n"},
        // Local definitions: name length, name, type index, storage class, fields.
        class_case{"0xE6 every storage class", 0xE6,
                   cat(5, "count", 0x7F, 0, omf_word(0x1234), omf_word(0x5678),  //
                       6, "bp_var", 0x80, 0x05, 2, omf_word(0xFFFE),             //
                       3, "reg", 0x81, 0x02, 4, 0x07,                            //
                       4, "bp10", 0x01, 10, omf_word(0x0004),                    //
                       5, "reg12", 0x01, 12, 0x03,                               //
                       5, "other", 0x01, 7,                                      //
                       8, "static24", 0x01, 24, omf_word(0x0001), omf_word(0x0002)),
                   "\t\tTurbo Local Definitions\n"
                   "\t\tName:count" +
                       std::string(23, ' ') + " Type:7FH Class: 0 Index:1234H Word:5678H\n" +
                       "\t\tName:bp_var" + std::string(22, ' ') + " Type:05H Class: 2 BP:FFFEH\n" +
                       "\t\tName:reg" + std::string(25, ' ') + " Type:102H Class: 4 REG:07H\n" +
                       "\t\tName:bp10" + std::string(24, ' ') + " Type:01H Class:10 BP:0004H\n" +
                       "\t\tName:reg12" + std::string(23, ' ') + " Type:01H Class:12 REG:03H\n" +
                       "\t\tName:other" + std::string(23, ' ') + " Type:01H Class: 7\n" +
                       "\t\tName:static24" + std::string(20, ' ') +
                       " Type:01H Class:24 Index:0001H Word:0002H\n"},
        class_case{"0xE6 names of 27, 28 and 29 characters", 0xE6,
                   cat(27, N27, 0x01, 99, 28, N28, 0x01, 2, omf_word(0x10), 29, N29, 0x02, 4, 0x05),
                   "\t\tTurbo Local Definitions\n"
                   "\t\tName:" +
                       N27 + "  Type:01H Class:99\n" + "\t\tName:" + N28 +
                       " Type:01H Class: 2 BP:0010H\n" + "\t\tName:" + N29 +
                       " Type:02H Class: 4 REG:05H\n"},
        class_case{"0xE6 text of 5 bytes has no entries", 0xE6, cat(1, "a", 0x01, 7, 0x00),
                   "\t\tTurbo Local Definitions\n"}),
    [](const ::testing::TestParamInfo<class_case>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique, so the descriptions, with their spaces and commas, go through case_name. Two
      // descriptions that differ only in punctuation could collide.
      return case_name(param_info.param.what);
    });

TEST_F(CommentRecords, AttributeBitsPurgeAndList) {
  // Bit 0x80 is printed as Purge and bit 0x40 as List, each as 0 or 1: 0xC0 gives 1 and 1, while
  // 0x3F, with the six lower bits set, gives 0 and 0.
  const std::pair<uint8_t, std::string> cases[] = {
      {0x00, class_line(0x9D, 0, 0)},
      {0x80, class_line(0x9D, 1, 0)},
      {0x40, class_line(0x9D, 0, 1)},
      {0xC0, class_line(0x9D, 1, 1)},
      // The other bits are not shown.
      {0x3F, class_line(0x9D, 0, 0)},
  };
  for (const auto& [attributes, want] : cases) {
    // The uint8_t is promoted to an integer, so the trace reads "attributes 128" and not a raw
    // character.
    SCOPED_TRACE("attributes " + std::to_string(attributes));
    // Without V the text "sM" adds no line, which leaves the class line as the whole output.
    dump_result r = dump_bytes({"+c"}, coment(attributes, 0x9D, "sM"));
    EXPECT_EQ(r.out, want);
  }
}

TEST_F(CommentRecords, DynalinkImportIsPrintedWithOrWithoutVerbose) {
  // One import record and the two lines expected for it; the class line is added in the loop
  // because it is the same for each case.
  struct import_case {
    const char* what;
    // Two flag bytes, then the name and the module, each with a length byte in front, then either
    // an ordinal word or a third such name.
    bytes fields;  // after the class byte
    std::string lines;
  };
  // The second flag byte decides how the last field is read: 01H, 02H and FFH lead to an ordinal,
  // 00H to an entry name. The ordinal is printed as a signed 16-bit number, so 0xFFFF is 65535 -
  // 65536 = -1 and 0x8000 is -32768.
  const import_case cases[] = {
      {"by ordinal 5", cat(0x00, 0x01, omf_name("DosOpen"), omf_name("DOSCALLS"), omf_word(5)),
       "\t\tDynalink import, flag1:00H flag2:01H\n\t\tName:DosOpen  Module:DOSCALLS  Ordinal:5\n"},
      {"by ordinal 0xFFFF, signed", cat(0x12, 0xFF, omf_name("A"), omf_name("M"), omf_word(0xFFFF)),
       "\t\tDynalink import, flag1:12H flag2:FFH\n\t\tName:A  Module:M  Ordinal:-1\n"},
      {"by ordinal 0x8000", cat(0x00, 0x02, omf_name("B"), omf_name("M"), omf_word(0x8000)),
       "\t\tDynalink import, flag1:00H flag2:02H\n\t\tName:B  Module:M  Ordinal:-32768\n"},
      {"by name", cat(0x00, 0x00, omf_name("DosOpen"), omf_name("DOSCALLS"), omf_name("DOSOPEN")),
       "\t\tDynalink import, flag1:00H flag2:00H\n\t\tName:DosOpen  Module:DOSCALLS  "
       "Entry:DOSOPEN\n"},
      {"by name, the entry name empty", cat(0x00, 0x00, omf_name("X"), omf_name("M"), omf_name("")),
       "\t\tDynalink import, flag1:00H flag2:00H\n\t\tName:X  Module:M  Entry:\n"},
      {"names through the filter",
       cat(0x00, 0x00, cat(3, 'a', 0x09, 'b'), cat(2, 0xB0, 'M'), cat(1, 0x7F)),
       "\t\tDynalink import, flag1:00H flag2:00H\n\t\tName:a b  Module: M  Entry: \n"},
  };
  for (const import_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is put together here as attribute 0x00, class 0xA0 and the fields; the zero
    // attribute is why Purge and List are both 0 below.
    const bytes data = cat(omf_record(OMF_COMENT, cat(0x00, 0xA0, c.fields)), theadr("after"));
    // Both runs are held to the same string: unlike the descriptions of the other classes, the
    // import lines do not wait for V.
    for (const char* flags : {"+cm", "+cmV"}) {
      SCOPED_TRACE(flags);
      dump_result r = dump_bytes({flags}, data);
      EXPECT_EQ(r.out, class_line(0xA0, 0, 0) + c.lines + "THEADR\t\tModule after\n");
      EXPECT_EQ(error_count, 0u);
    }
    // With COMENT not selected the import must print nothing, yet its variable-length fields still
    // have to be passed over to reach the THEADR.
    dump_result hidden = dump_bytes({"+m"}, data);
    EXPECT_EQ(hidden.out, "THEADR\t\tModule after\n");
    EXPECT_EQ(error_count, 0u);
  }
}

// The fields and entries of a text never read beyond it: bytes past its end
// read as 0, even where an earlier, longer COMENT left bytes in the buffer.
TEST_F(CommentRecords, FieldsPastTheEndOfTheTextReadAsZero) {
  // This text is longer than each one in the table, so the bytes it leaves in the buffer lie just
  // where a field read too far would look. Its record takes 306 bytes: type, two length bytes,
  // attribute, class, 300 of text and the checksum.
  const bytes filler = coment(0, 0xE3, fill_bytes(300, 0x6B));
  struct short_case {
    const char* what;
    uint8_t comment_class;
    bytes text;
    std::string details;
  };
  // A field cut in half keeps the half that is there. In the last row the word 34 12 is complete
  // and gives 1234H, but of the next word only the low byte 78 exists, so it prints 0078H. In the
  // same way a lone 0x80 announces a two-byte type index whose second byte reads 0, giving 00H.
  const short_case cases[] = {
      {"type definition of 2 bytes", 0xE3, bytes{0x02, 0x01},
       "\t\tTurbo Type Definition: Index=0102H Size=0 TID=00H\n"},
      {"type definition of 0 bytes", 0xE3, bytes{},
       "\t\tTurbo Type Definition: Index=0000H Size=0 TID=00H\n"},
      {"public symbol type of 0 bytes", 0xE1, bytes{}, "\t\tTurbo Public Symbol Type: 00H\n"},
      {"begin scope of 1 byte", 0xE5, bytes{0x09},
       "\t\tTurbo Begin Scope: Segment=9 Offset=0000H\n"},
      {"end of scope of 1 byte", 0xE7, bytes{0x34}, "\t\tTurbo End Of Scope: Offset=0034H\n"},
      {"source file name longer than the text", 0xE8, cat(0x00, 0x0A, "ab"),
       "\t\tTurbo Source File: ab\n"},
      {"source file of 1 byte", 0xE8, bytes{0x00}, "\t\tTurbo Source File: \n"},
      {"dependency file of 3 bytes", 0xE9, cat("abc"), "\t\tTurbo Dependency file: \n"},
      // The name runs past the text: written up to its end, no padding for a
      // length of 28 or more, the type index past the end reads 0.
      {"member whose name runs past the text", 0xE2, cat(5, 200, "abcd"),
       "\t\tBorland Struct Member Record\n\t\tName:abcd Type:00H Field:5\n"},
      {"member whose type index is past the text", 0xE2, cat(0, 2, "xy", 0x80),
       "\t\tBorland Struct Member Record\n\t\tName:xy" + std::string(26, ' ') + " Type:00H\n"},
      // Padding still counts from the length byte (10): 18 spaces.
      {"local whose fields run past the text", 0xE6, cat(10, "abcdef"),
       "\t\tTurbo Local Definitions\n\t\tName:abcdef" + std::string(18, ' ') +
           " Type:00H Class: 0 Index:0000H Word:0000H\n"},
      {"local whose words are cut", 0xE6, cat(1, "a", 0x01, 0, 0x34, 0x12, 0x78),
       "\t\tTurbo Local Definitions\n\t\tName:a" + std::string(27, ' ') +
           " Type:01H Class: 0 Index:1234H Word:0078H\n"},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler goes first so that its text is in the buffer before the short one is read.
    const bytes data = cat(filler, coment(0, c.comment_class, c.text));
    // Only the second record is shown: the first lies before the start offset.
    dump_result r = dump_bytes({"+cV", "+1" + std::to_string(filler.size())}, data);
    // The string begins with the second record's class line, so any output for the filler would
    // fail the comparison too.
    EXPECT_EQ(r.out, class_line(c.comment_class, 0, 0) + c.details);
    EXPECT_EQ(error_count, 0u);
  }
}

// A text of 4096 bytes fits the buffer; one of 4097 ends the run after the
// message and the location line, with the listing so far kept.
TEST_F(CommentRecords, TextOver4096BytesEndsTheRun) {
  // Exactly the buffer size: the largest text accepted, and it must come back whole in the comment
  // line.
  const std::string fits(4096, 'x');
  // Class 0x00 prints its text under V, which makes a lost or cut character visible.
  const bytes first = coment(0, 0x00, fits);
  // One byte too many. Attribute 0x40 sets List to 1, so this record's class line can be told from
  // the first one's.
  const bytes second = coment(0x40, 0x00, std::string(4097, 'y'));
  // Run as a whole program, since the exit status, the error stream and the fate of a second input
  // file are what matter. b.obj is sound by itself and would be listed if the run went on.
  run_result r = run_in_scratch(
      {{"a.obj", cat(first, second, theadr("never"))}, {"b.obj", simple_module("b")}},
      {"+cmV", "a.obj", "b.obj"});
  EXPECT_EQ(r.status, 1) << describe(r);
  // The second class line comes out before the size is tested, so it precedes the message. The
  // location is the start of the refused record, which is the size of the first one: 3 + 2 + 4096
  // + 1 = 4102 bytes.
  EXPECT_EQ(r.out, class_line(0x00, 0, 0) + "\t\tCompiler name, /dsalloc\n" + comment_line(fits) +
                       class_line(0x00, 0, 1) +
                       "*** Record has data too large (4097 bytes) for 4096-byte buffer\n" +
                       location_line(first.size(), "a.obj"));
  // No further file and no error summary.
  EXPECT_EQ(r.err, program_banner + "File: A.OBJ\nSelected record types:\n COMENT  THEADR \n");
}

// A length field below 3 leaves no room for the text: its length wraps to
// 65533 or more and is refused as too large, whatever the class (but 0xA0).
TEST_F(CommentRecords, LengthFieldBelowThreeEndsTheRun) {
  // A record length field and the text length that the message must report for it.
  struct short_length_case {
    uint16_t length;
    unsigned text_length;
  };
  // The length field counts the attribute, the class and the checksum as well as the text, so the
  // text is length - 3 in 16 bits: 2 - 3 = -1 becomes 65535, 1 gives 65534 and 0 gives 65533. Each
  // is far above 4096.
  const short_length_case cases[] = {{2, 65535}, {1, 65534}, {0, 65533}};
  for (const short_length_case& c : cases) {
    SCOPED_TRACE("length field " + std::to_string(c.length));
    // A record in front makes the reported offset nonzero, so a location that wrongly named the
    // start of the file would be noticed. It also shows that the earlier listing is kept.
    const bytes head = theadr("m");
    // The attribute and class bytes are read whatever the length says.
    const bytes data = cat(head, omf_record_len(OMF_COMENT, c.length, bytes{0x80, 0xE9}),
                           fill_bytes(10), theadr("never"));
    // The end of the run is caught inside the test process here, and its status is handed back in
    // exit_status.
    dump_result r = dump_bytes({"+cmV"}, data);
    // ASSERT and not EXPECT: the next line dereferences the optional, which must not happen when
    // the run did not end.
    ASSERT_TRUE(r.exit_status.has_value());
    EXPECT_EQ(*r.exit_status, 1);
    // The bytes 80 E9 still give a class line with Purge 1 before the refusal, and the THEADR
    // named "never" must not appear.
    EXPECT_EQ(r.out, "THEADR\t\tModule m\n" + class_line(0xE9, 1, 0) +
                         "*** Record has data too large (" + std::to_string(c.text_length) +
                         " bytes) for 4096-byte buffer\n" + location_line(head.size(), r.lower()));
    EXPECT_EQ(error_count, 1u);
  }
}

// The classes of later OMF, described in the modern reading; the classic
// reading keeps its comment line for them.
TEST_F(CommentRecords, LaterClassesInTheModernReading) {
  // Externals 1 weak_sym and 2 default_sym.
  const bytes context = cat(theadr("m"), extdef({{"weak_sym"}, {"default_sym"}}));
  // The details hold for the modern reading under V only; the classic expectation is worked out
  // from the text in the loop.
  struct later_class_case {
    const char* what;
    uint8_t comment_class;
    bytes text;
    std::string details;
  };
  // Weak and lazy externals are pairs of indexes into the EXTDEF names: 1 2 2 1 is the pair (1, 2)
  // and then (2, 1). An index that is 0, too large, cut off or absent prints three question marks,
  // written \? so that no two can begin a trigraph. Class 0xAA is recognised by its text, and
  // "8038" followed by 01H falls back to the comment line. For 0xFE the first byte is the
  // directive letter and the rest is dumped in hex; with no text the letter prints as a space.
  const later_class_case cases[] = {
      {"link pass separator", 0xA2, bytes{0x01}, "\t\tLink pass separator\n"},
      {"library module", 0xA3, omf_name("xtoa"), "\t\tLibrary module: xtoa\n"},
      // Names go through the printable filter; one longer than the text
      // prints what the text holds.
      {"library module name past the text", 0xA3, cat(10, "ab", 0x01), "\t\tLibrary module: ab \n"},
      {"executable string", 0xA4, cat("run me", 0x07), "\t\tExecutable string: \"run me \"\n"},
      {"executable string past sixteen bytes", 0xA4, cat("0123456789abcdef", 0x7F, "gh", 0xC8, 0x1F),
       "\t\tExecutable string: \"0123456789abcdef gh  \"\n"},
      {"weak externals", 0xA8, bytes{1, 2, 2, 1},
       "\t\tWeak externals\n\t\tWeak:weak_sym  Default:default_sym\n"
       "\t\tWeak:default_sym  Default:weak_sym\n"},
      {"weak pair cut in half", 0xA8, bytes{1, 2, 2},
       "\t\tWeak externals\n\t\tWeak:weak_sym  Default:default_sym\n\t\tWeak:default_sym  Default:\?\?\?\n"},
      {"two-byte index cut off", 0xA8, bytes{0x80}, "\t\tWeak externals\n\t\tWeak:\?\?\?  Default:\?\?\?\n"},
      {"index 0 and past the externals", 0xA9, cat(0, omf_index(300)),
       "\t\tLazy externals\n\t\tLazy:\?\?\?  Default:\?\?\?\n"},
      {"lazy externals", 0xA9, bytes{2, 1}, "\t\tLazy externals\n\t\tLazy:default_sym  Default:weak_sym\n"},
      {"no pairs", 0xA9, bytes{}, "\t\tLazy externals\n"},
      {"Easy OMF-386", 0xAA, cat("80386"), "\t\tEasy OMF-386\n"},
      {"class 0xAA of another text", 0xAA, cat("8038", 0x01), comment_line("8038 ")},
      {"disassembler directive", 0xFD, bytes{'a', 0x00, 0xFF}, "\t\tDisassembler directive\n" + hex_rows({'a', 0x00, 0xFF})},
      {"linker directive", 0xFE, cat("Lxy", 0x00), "\t\tLinker directive: L\n" + hex_rows(cat("xy", 0x00))},
      {"linker directive letter filtered", 0xFE, bytes{0x01}, "\t\tLinker directive:  \n"},
      {"linker directive without a text", 0xFE, bytes{}, "\t\tLinker directive:  \n"},
  };
  for (const later_class_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The externals must be read before the comment for its indexes to find names. Only c is
    // selected in the runs below, so neither the context nor the last THEADR adds a line.
    const bytes data = cat(context, coment(0x00, c.comment_class, c.text), theadr("after"));
    const std::string head = class_line(c.comment_class, 0, 0);
    dump_result verbose = dump_bytes({"--modern", "+cV"}, data);
    EXPECT_EQ(verbose.out, head + c.details);
    // The modern reading alone adds nothing: the descriptions still need V.
    dump_result plain = dump_bytes({"--modern", "+c"}, data);
    EXPECT_EQ(plain.out, head);
    // The classic reading prints the filtered text.
    dump_result classic = dump_bytes({"+cV"}, data);
    // The expected classic text is derived by the same rule for each row: bytes 20H to 7EH stay
    // and others become one space, so 07H, 7FH and C8H each turn into a space and the length does
    // not change.
    std::string filtered;
    // Comparing as uint8_t matters: as a signed char, C8H would be negative and the upper test
    // would not see it as large.
    for (uint8_t b : c.text) filtered += (b < 0x20 || b > 0x7E) ? ' ' : static_cast<char>(b);
    // No description line is expected here, only the comment line, which is printed with empty
    // quotes when the text is empty.
    EXPECT_EQ(classic.out, head + comment_line(filtered));
    EXPECT_EQ(error_count, 0u);
  }
}

}  // namespace
