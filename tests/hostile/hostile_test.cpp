// SPDX-License-Identifier: MIT
// Hostile and damaged inputs, run through the whole program as a user meets
// them: empty, zero-filled, random and text files; lengths that run far past
// the end; library headers that lie about the dictionary; the two fields that
// end the run when they overflow their buffers; arguments that are not regular
// files or cannot be read; a standard output that cannot be written; and the
// promise that input files are only ever read.  Then long streams of random
// but well-formed records, the fuzz target's reading of its inputs, and (with
// OMFPEEK_BIG_TESTS=1) the check that memory stays flat on inputs of a
// gigabyte.  An input that the fuzzer finds becomes a test here, its flags and
// file bytes written out in the test.
//
// Every expected text is built here from the program's output formats.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_input.h"
#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/run.h"

namespace {

// ---- expected texts ----

const std::string BANNER =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

const std::vector<std::string> ALL_TYPES = {"GRPDEF", "EXTDEF", "SEGDEF", "LNAMES", "COMENT",
                                            "THEADR", "MODEND", "COMDEF", "LEDATA", "BLKDEF",
                                            "BLKEND", "TYPDEF", "PUBDEF", "LOCSYM", "LINNUM",
                                            "FIXUPP", "LIDATA", "MSLIBR", "MSLEND", "LPUBDF"};
const std::vector<std::string> SIZE_TYPES = {"MODEND"};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string left(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// "Selected record types:", then " NAME   " items eight to a line.
std::string type_listing(const std::vector<std::string>& names) {
  std::string text = "Selected record types:";
  for (size_t i = 0; i < names.size(); i++) {
    if (i % 8 == 0) text += "\n";
    text += " " + left(names[i], 7);
  }
  return text + "\n";
}

// What standard error shows for one file, after the banner.
std::string file_header(const std::string& path, const std::vector<std::string>& types) {
  return "File: " + upper(path) + "\n" + type_listing(types);
}

// The same and the error for a file that cannot be opened, in the classic
// reading (the path in capitals, no reason) or the modern one (the path as
// found and the reason).
std::string refused(const std::string& path, const std::vector<std::string>& types, bool modern,
                    const std::string& reason) {
  if (!modern) {
    return file_header(path, types) + "**** Error: can't open file '" + upper(path) + "' ****\n";
  }
  return "File: " + path + "\n" + type_listing(types) + "**** Error: can't open file '" + path +
         "': " + reason + " ****\n";
}

// The arguments of a run in the classic or the modern reading.
std::vector<std::string> reading(bool modern, std::vector<std::string> args) {
  if (modern) args.insert(args.begin(), "--modern");
  return args;
}

// The C library prints the design's 64-bit "%lu" as "%llu" on every platform.
std::string printed(const char* format, unsigned long long a, unsigned long long b = 0,
                    unsigned long long c = 0) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b, c);
  return line;
}

std::string at_offset(uint32_t offset, const std::string& path) {
  return printed("*** At offset: %08.8llXH in file: ", offset) + lower(path) + "\n";
}

std::string checksum_error(unsigned stored, unsigned computed) {
  return printed("*** Error: Checksum 0x%02llX unequal to computed checksum 0x%02llX\n", stored,
                 computed);
}

std::string too_large(unsigned count, unsigned capacity) {
  return printed("*** Record has data too large (%llu bytes) for %llu-byte buffer\n", count,
                 capacity);
}

std::string all_size(uint64_t bytes, uint64_t modules, uint64_t files) {
  return printed("AllSiz:%7llu bytes in %4llu Modules in %4llu Files\n", bytes, modules, files);
}

std::string errors_encountered(uint64_t count) {
  return printed("**** %llu errors encountered ****\n", count);
}

// The checksum the reader computes for bytes that run to the end of the file:
// the two's complement of their sum; the stored byte reads as 0 there.
unsigned computed_checksum(const bytes& delivered) {
  unsigned sum = 0;
  for (uint8_t b : delivered) sum += b;
  return (256 - (sum & 0xFF)) & 0xFF;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

run_result run(const std::vector<std::string>& args) {
  run_options options;
  options.timeout_seconds = 60;
  return run_omfpeek(args, options);
}

// ---- listings of the small module that most tests use ----

// simple_module(name): THEADR, LNAMES "", "_TEXT", "CODE", one BYTE PUBLIC
// segment _TEXT of 16 bytes, MODEND 00.  Its +A listing without verbose
// output:
std::string simple_module_listing(const std::string& name) {
  return "THEADR\t\tModule " + name + "\n" +
         "LNAMES\n"
         "\t\t    1  {}\n"
         "\t\t    2  _TEXT\n"
         "\t\t    3  CODE\n" +
         "SEGDEF\t\tName:" + left("_TEXT", 20) + " \n" + "MODEND\t\tModType:00H  Size: 16\n";
}

// ---- empty, zero-filled, random and text files ----

TEST(HostileFiles, EmptyAndZeroFilledFilesListNothing) {
  // Zero bytes are no records: however many there are (within one read
  // block and across several), the listing is empty and nothing is counted.
  struct zero_case {
    const char* name;
    size_t size;
  };
  const zero_case cases[] = {
      {"empty.obj", 0}, {"one_zero.obj", 1}, {"page.obj", 4096}, {"blocks.obj", 200000}};
  for (const zero_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_temp_file(c.name, fill_bytes(c.size, 0));
    run_result r = run({"+AV", path});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, all_size(0, 0, 1));
    EXPECT_EQ(r.err, BANNER + file_header(path, ALL_TYPES));
  }
}

TEST(HostileFiles, RandomBytesEndCleanlyWithEveryErrorLocated) {
  // Random bytes make every kind of damage at once.  Whatever the flags, the
  // run must end by itself, and its status must tell the truth: either a
  // fatal oversized field ended it (message, location, no summary), or the
  // summary counts exactly the errors that were located on standard output.
  struct random_case {
    unsigned seed;
    size_t size;
    const char* flags;
  };
  const random_case cases[] = {
      {1, 4096, "+AV"},
      {2, 4096, "+AVHLUF"},
      {3, 65536, "+AV"},
      {4, 65536, "+SV"},
      {5, 65536, "+R"},
      {6, 300000, "+SV"},
      {7, 300000, "+A"},
      {8, 1 << 20, "+S"},
      {9, 1 << 20, "-20x8000"},
      {10, 4096, "+H"},
      // These two happen to meet an oversized COMENT and SEGDEF.
      {14, 1 << 20, "+AV"},
      {30, 1 << 20, "+AV"},
  };
  for (const random_case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " seed " + std::to_string(c.seed) + ", " +
                 std::to_string(c.size) + " bytes");
    std::mt19937 generator(c.seed);
    bytes data(c.size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(generator() & 0xFF);
    std::string path = write_temp_file("random" + std::to_string(c.seed) + ".obj", data);
    std::vector<std::string> args = {c.flags, path};
    if (std::string(c.flags).rfind("-2", 0) == 0) args.insert(args.begin(), "+AV");
    run_result r = run(args);
    ASSERT_TRUE(r.exited()) << describe(r);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << describe(r);
    EXPECT_EQ(r.err.rfind(BANNER, 0), 0u);

    const size_t located = count_of(r.out, "*** At offset: ");
    const size_t fatal = count_of(r.out, "*** Record has data too large (");
    const bool no_types = std::string(c.flags) == "+H";
    if (no_types) {
      // Function bits alone select no record type: the file is refused.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, BANNER + file_header(path, {}) +
                           "**** Error: no record types selected ****\n" + errors_encountered(1));
      EXPECT_EQ(r.status, 1);
    } else if (r.err.find(" errors encountered ****\n") == std::string::npos) {
      // No summary: either nothing went wrong, or a fatal field ended the run,
      // and then its message and location are the last lines written.
      if (located == 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fatal, 0u);
      } else {
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(fatal, 1u);
        size_t message = r.out.rfind("*** Record has data too large (");
        size_t location = r.out.find('\n', message) + 1;
        EXPECT_EQ(r.out.rfind("*** At offset: "), location);
        EXPECT_EQ(r.out.find('\n', location) + 1, r.out.size()) << "output after the fatal end";
      }
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(ends_with(r.err, errors_encountered(located))) << r.err.substr(r.err.size() - 60);
    }
    // The same bytes give the same listing: nothing depends on memory left
    // over from elsewhere.
    run_result again = run(args);
    EXPECT_EQ(again.status, r.status);
    EXPECT_TRUE(again.out == r.out) << "the listing differs between two runs";
    EXPECT_EQ(again.err, r.err);
  }
}

TEST(HostileFiles, TextFileNamedObj) {
  // 'T' (0x54) is no record type this tool knows, and the next two
  // characters, "hi", make a length of 0x6968: far more than the file holds.
  // The record is unrecognised (an error, even though not shown), its
  // contents run to the end of the file, and the checksum byte past the end
  // reads as 0 against the sum of the whole text.
  const std::string text =
      "This is a plain text file, not an object module.\r\n"
      "It was saved with the wrong extension.\r\n";
  std::string path = write_temp_file("NOTES.OBJ", text);
  const unsigned computed = computed_checksum(bytes(text.begin(), text.end()));
  ASSERT_NE(computed, 0u) << "choose a text whose sum is not 0 modulo 256";

  run_result r = run({"+AV", path});
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "TYPE54\t*** Unknown record type ***\n" + at_offset(0, path) +
                       checksum_error(0x00, computed) + at_offset(0, path) + all_size(0, 0, 1));
  EXPECT_EQ(r.err, BANNER + file_header(path, ALL_TYPES) + errors_encountered(2));
}

// ---- lengths that run past the end ----

TEST(HostileFiles, RecordLengthRunning64KPastTheEnd) {
  // A module header, then an LEDATA whose length field says 0xFFFF while
  // only seven content bytes follow.  The data count runs into the end of the
  // file, where zeros are delivered; the stored checksum reads as 0 there
  // and is compared with the sum of what the record really had.
  const bytes head = theadr("hostile");
  const bytes tail = {0x01, 0x34, 0x12, 'd', 'a', 't', 'a'};
  const bytes ledata = cat(OMF_LEDATA, omf_word(0xFFFF), tail);
  std::string path = write_temp_file("past_end.obj", cat(head, ledata));
  const uint32_t at = static_cast<uint32_t>(head.size());

  run_result r = run({"+A", path});
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 1);
  // Segment 1 is not defined: it reads as name entry 0, "{}".
  EXPECT_EQ(r.out, "THEADR\t\tModule hostile\n" + std::string("LEDATA\t\tSegment:") +
                       left("{}", 20) + "  Offset:1234H\n" +
                       checksum_error(0x00, computed_checksum(ledata)) + at_offset(at, path));
  EXPECT_EQ(r.err, BANNER + file_header(path, ALL_TYPES) + errors_encountered(1));
}

TEST(HostileFiles, EveryDecoderSurvivesALengthPastTheEnd) {
  // The same 0xFFFF length for the decoders that loop over or dump their
  // contents: each reads on into the zeros past the end, stops, and reports
  // the checksum against the bytes that were there.
  struct type_case {
    uint8_t type;
    size_t errors;  // an unrecognised type is an error of its own
  };
  const type_case cases[] = {{OMF_LEDATA, 1}, {OMF_GRPDEF, 1}, {OMF_LINNUM, 1}, {OMF_FIXUPP, 1},
                             {OMF_MODEND, 1}, {OMF_LIDATA, 1}, {OMF_EXTDEF, 1}, {OMF_PUBDEF, 1},
                             {OMF_COMDEF, 1}, {0x8E, 1},       {0x7A, 1},       {0x06, 2},
                             {0x6E, 2}};
  for (const type_case& c : cases) {
    SCOPED_TRACE(printed("type 0x%02llX", c.type));
    const bytes head = theadr("hostile");
    const bytes record = cat(c.type, omf_word(0xFFFF), bytes{0x01, 0x02, 0x03, 'x', 'y'});
    std::string path = write_temp_file("past_end.obj", cat(head, record));
    for (const char* flags : {"+A", "+AV"}) {
      SCOPED_TRACE(flags);
      run_result r = run({flags, path});
      ASSERT_TRUE(r.exited()) << describe(r);
      EXPECT_EQ(r.status, 1);
      std::string tail = checksum_error(0x00, computed_checksum(record)) +
                         at_offset(static_cast<uint32_t>(head.size()), path);
      if (std::string(flags) == "+AV") tail += all_size(0, c.type == OMF_MODEND ? 1 : 0, 1);
      EXPECT_TRUE(ends_with(r.out, tail))
          << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
      EXPECT_EQ(count_of(r.out, "*** At offset: "), c.errors);
      EXPECT_TRUE(ends_with(r.err, errors_encountered(c.errors)));
    }
  }
}

TEST(HostileFiles, RecordsThatAllClaimLengthZero) {
  // "06 00 00" over and over: every record claims a length of 0, so its
  // contents (65535 bytes) run over the next 21845 records, the byte after
  // them is taken for its checksum, and the reader goes back to start the
  // next record just 3 bytes on.  Every record is thus an unknown type and a
  // checksum error: 65538 bytes of the pattern sum to 21846 * 6, whose low
  // byte 0x04 makes the computed checksum 0xFC, against the stored 0x06 (the
  // next type byte).  The last record is the first whose contents reach the
  // end of the file; its checksum byte reads as 0 there, and the data end.
  const size_t patterns = 25000;
  bytes data;
  for (size_t i = 0; i < patterns; i++) data = cat(data, bytes{0x06, 0x00, 0x00});
  std::string path = write_temp_file("all_zero_lengths.obj", data);
  const size_t records = patterns - 21846 + 1;
  std::string expected;
  for (size_t i = 0; i < records; i++) {
    const uint32_t at = static_cast<uint32_t>(3 * i);
    expected += "TYPE06\t*** Unknown record type ***\n" + at_offset(at, path) +
                checksum_error(i + 1 < records ? 0x06 : 0x00, 0xFC) + at_offset(at, path);
  }
  run_result r = run({"+A", path});
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes of output, " << expected.size()
                                 << " expected";
  EXPECT_EQ(r.err, BANNER + file_header(path, ALL_TYPES) + errors_encountered(2 * records));
}

// The modern reading reports a record of length 0 and reads the next one 3
// bytes on: a megabyte of them gives two lines each, at once, instead of
// 65,535 bytes of contents each.
TEST(HostileFiles, RecordsOfLengthZeroInTheModernReading) {
  const bytes head = theadr("zeros");
  bytes data = head;
  const size_t records = (1u << 20) / 3;
  data.reserve(head.size() + 3 * records);
  for (size_t i = 0; i < records; i++) data.insert(data.end(), {0x06, 0x00, 0x00});
  std::string path = write_temp_file("zero_lengths.obj", data);
  std::string expected = "THEADR\t\tModule zeros\n";
  for (size_t i = 0; i < records; i++) {
    expected += "*** Error: record length 0\n";
    expected += printed("*** At offset: %08.8llXH in file: ", head.size() + 3 * i) + path + "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  run_result r = run({"--modern", "+A", path});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes of output, " << expected.size()
                                 << " expected";
  EXPECT_TRUE(ends_with(r.err, errors_encountered(records)));
  // Everything shown (raw dumps, positions, the unknown type): still five
  // lines per record (the THEADR's four and the AllSiz line besides), and
  // quick.
  run_result all = run({"--modern", "+AVHLU", path});
  ASSERT_TRUE(all.exited()) << describe(all);
  EXPECT_EQ(count_of(all.out, "\n"), 5 + 5 * records);
  EXPECT_LT(seconds, 10.0);
}

// Fields of a later record that claim more than its length: the rest of the
// record is none, the checksum test fails where the length says the record
// ends, and the modules after it are read.  (Its rest once wrapped to 65,533
// bytes and swallowed them.)
TEST(HostileFiles, LaterRecordsShorterThanTheirFields) {
  struct short_case {
    const char* what;
    bytes record;
  };
  const short_case cases[] = {
      {"COMENT A0 of length 2", {0x88, 0x02, 0x00, 0x00, 0xA0}},
      {"COMENT A0 of length 3", {0x88, 0x03, 0x00, 0x00, 0xA0, 0x05}},
      {"LEDATA32 of length 2", {0xA1, 0x02, 0x00, 0x01, 0x00}},
  };
  const bytes first = simple_module("one");
  const size_t modend_at = first.size() - modend(0).size();
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes file = cat(bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(modend_at)),
                     c.record, modend(0), simple_module("two"), simple_module("three"),
                     simple_module("four"));
    std::string path = write_temp_file("short.obj", file);
    run_result r = run({"--modern", "+S", path});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_of(r.out, "*** Error: Checksum"), 1u) << r.out;
    EXPECT_NE(r.out.find(printed("*** At offset: %08.8llXH in file: ", modend_at) + path + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("FilSiz:     64 bytes in    4 Modules\t" + path + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ends_with(r.err, errors_encountered(1)));
  }
}

// ---- library headers that lie about the dictionary ----

TEST(HostileFiles, LibraryDictionaryOffsets) {
  // The dictionary offset of the library header becomes the end of the data.
  // At or before the header's own end (16 bytes here), or with its top bit
  // set (negative), the data end right after the header.  Beyond the file,
  // the file's own end comes first and everything is listed.
  omf_library_layout layout;
  layout.page_size = 16;
  layout.dictionary_blocks = 0;  // nothing after the trailer
  const omf_library_image real = build_omf_library({simple_module("alpha")}, layout);
  const uint32_t size = static_cast<uint32_t>(real.data.size());

  struct offset_case {
    const char* name;
    uint32_t offset;
    bool listed;  // the module and the trailer are read
  };
  const offset_case cases[] = {
      {"the real end of the modules", real.dictionary_offset, true},
      {"zero", 0, false},
      {"inside the header", 5, false},
      {"the header's end", 16, false},
      {"beyond the file", size + 0x10000, true},
      {"top bit set", 0x80000000u | real.dictionary_offset, false},
      {"all bits set", 0xFFFFFFFFu, false},
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.name);
    layout.header_dictionary_offset = c.offset;
    std::string path = write_temp_file("lying.lib", omf_library({simple_module("alpha")}, layout));
    run_result r = run({"+A", path});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 0);
    std::string expected =
        printed("MSLIBR\t\tLibrary Header   Index offset:%08.8llX  Size:%lld bytes\n", c.offset, 0);
    if (c.listed) expected += simple_module_listing("alpha") + "MSLEND\t\tLibrary trailer\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, BANNER + file_header(path, ALL_TYPES));
  }
}

// ---- the two fields that end the run ----

TEST(HostileFiles, ComentTextOf4096BytesIsAccepted) {
  const std::string text(4096, 'c');
  std::string path = write_temp_file("long_comment.obj",
                                     cat(theadr("big"), coment(0x00, 0x00, text), modend(0x00)));
  run_result r = run({"+AV", path});
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "THEADR\t\tModule big\n"
            "COMENT\t\tClass = 00H  Purge = 00H  List = 00H\n"
            "\t\tCompiler name, /dsalloc\n"
            "\t\tComment = \"" +
                text + "\"\n" + "MODEND\t\tModType:00H  Size: 0\n" + all_size(0, 1, 1));
  EXPECT_EQ(r.err, BANNER + file_header(path, ALL_TYPES));
}

TEST(HostileFiles, ComentTextOver4096BytesEndsTheRun) {
  // The text is read whole into a 4096-byte buffer: more is fatal.  What was
  // listed before stays, the record's class line included; nothing after it
  // is processed (not the MODEND, not the second file); there is no summary
  // and no AllSiz line.  A length field below 3 wraps the text length.
  struct fatal_case {
    const char* name;
    bytes record;
    unsigned count;
  };
  const fatal_case cases[] = {
      {"4097 text bytes", coment(0x00, 0x00, std::string(4097, 'c')), 4097},
      {"length field 2", omf_record_len(OMF_COMENT, 2, {0x00, 0x00}, 0x00), 65535},
      {"length field 1", omf_record_len(OMF_COMENT, 1, {0x00, 0x00}, 0x00), 65534},
      {"length field 0", omf_record_len(OMF_COMENT, 0, {0x00, 0x00}, 0x00), 65533},
  };
  for (const fatal_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes head = theadr("big");
    std::string first = write_temp_file("first.obj", cat(head, c.record, modend(0x00)));
    std::string second = write_temp_file("second.obj", simple_module("next"));
    run_result r = run({"+AV", first, second});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "THEADR\t\tModule big\n"
              "COMENT\t\tClass = 00H  Purge = 00H  List = 00H\n" +
                  too_large(c.count, 4096) + at_offset(static_cast<uint32_t>(head.size()), first));
    EXPECT_EQ(r.err, BANNER + file_header(first, ALL_TYPES));
  }
}

TEST(HostileFiles, SegdefContentsAtAndOverTheBufferSize) {
  // SEGDEF contents are read whole into a 128-byte buffer: 128 bytes are
  // accepted (the fields come from the front, the rest is padding), 129 or a
  // wrapped length of 65535 end the run before anything of the record is
  // printed.
  const bytes head = cat(theadr("segs"), lnames({"", "_TEXT", "CODE"}));
  const bytes fields =
      cat(omf_acbp(1, 2), omf_word(0x0100), omf_index(2), omf_index(3), omf_index(1));
  const std::string listed_head =
      "THEADR\t\tModule segs\n"
      "LNAMES\n"
      "\t\t    1  {}\n"
      "\t\t    2  _TEXT\n"
      "\t\t    3  CODE\n";
  {
    SCOPED_TRACE("128 content bytes");
    bytes contents = cat(fields, fill_bytes(128 - fields.size(), 0));
    std::string path =
        write_temp_file("seg128.obj", cat(head, omf_record(OMF_SEGDEF, contents), modend(0x00)));
    run_result r = run({"+AV", path});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listed_head + "SEGDEF\t\tBYTE PUBLIC Size:  256 Name:" + left("_TEXT", 20) +
                         " Class:" + left("CODE", 12) + " Overlay:{}\n" +
                         "MODEND\t\tModType:00H  Size: 256\n" + all_size(256, 1, 1));
    EXPECT_EQ(r.err, BANNER + file_header(path, ALL_TYPES));
  }
  struct fatal_case {
    const char* name;
    bytes record;
    unsigned count;
  };
  const fatal_case cases[] = {
      {"129 content bytes", omf_record(OMF_SEGDEF, cat(fields, fill_bytes(129 - fields.size(), 0))),
       129},
      {"length field 0", omf_record_len(OMF_SEGDEF, 0, fields, 0x00), 65535},
  };
  for (const fatal_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = write_temp_file("seg.obj", cat(head, c.record, modend(0x00)));
    std::string second = write_temp_file("second.obj", simple_module("next"));
    run_result r = run({"+AV", first, second});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, listed_head + too_large(c.count, 128) +
                         at_offset(static_cast<uint32_t>(head.size()), first));
    EXPECT_EQ(r.err, BANNER + file_header(first, ALL_TYPES));
  }
}

// ---- arguments that are not readable regular files ----

TEST(HostileArguments, DirectoriesFifosAndDevicesNamedOutrightCannotBeOpened) {
  // A directory, a FIFO, a socket or a device (also behind a symbolic link),
  // or a dangling link, named on the command line is a file that cannot be
  // opened: the headers, the error (with its reason in the modern reading),
  // no file counted.  Matched by a wildcard they are passed over without a
  // word.  (A FIFO or /dev/zero that were read would block or never end: the
  // time limit would show it.)
  std::string dir = test_temp_dir() + "/objs";
  std::filesystem::create_directories(dir + "/sub.obj");
  const std::string directory = "Is a directory";
  const std::string not_regular = "not a regular file";
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir + "/pipe.obj").c_str(), 0644), 0) << strerror(errno);
  std::filesystem::create_symlink("/dev/zero", dir + "/zero.obj");
  std::filesystem::create_symlink(dir + "/missing.obj", dir + "/gone.obj");
  // A socket's path must be short: it lives in a folder of its own under
  // /tmp, and a link to it among the others.
  char socket_dir[] = "/tmp/omfpeek-socket-XXXXXX";
  ASSERT_NE(mkdtemp(socket_dir), nullptr) << strerror(errno);
  const std::string socket_path = std::string(socket_dir) + "/sock.obj";
  {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0) << strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << strerror(errno);
    close(listener);
  }
  std::filesystem::create_symlink(socket_path, dir + "/sock.obj");
  const std::vector<std::pair<std::string, std::string>> named = {
      {dir + "/sub.obj", directory},     {dir + "/pipe.obj", not_regular},
      {dir + "/zero.obj", not_regular},  {dir + "/gone.obj", strerror(ENOENT)},
      {dir, directory},                  {dir + "/", directory},
      {"/dev/null", not_regular},        {"/dev/zero", not_regular},
      {socket_path, not_regular},        {dir + "/sock.obj", not_regular},
  };
#else
  // No FIFOs, and symbolic links only with a privilege: the directory, and
  // the devices by their names, which stand for them in any directory.
  const std::vector<std::pair<std::string, std::string>> named = {
      {dir + "/sub.obj", directory}, {dir + "\\sub.obj", directory}, {dir, directory},
      {dir + "/", directory},        {dir + "\\", directory},        {"NUL", not_regular},
      {"CON", not_regular},          {"nul", not_regular},           {dir + "/NUL", not_regular},
      {"COM1", not_regular},
  };
#endif
  for (bool modern : {false, true}) {
    for (const auto& [name, reason] : named) {
      SCOPED_TRACE(name + (modern ? " --modern" : ""));
      run_options options;
      options.timeout_seconds = 20;
      run_result r = run_omfpeek(reading(modern, {"+AS", name}), options);
      ASSERT_TRUE(r.exited()) << describe(r);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, all_size(0, 0, 0));
      EXPECT_EQ(r.err, BANNER + refused(name, ALL_TYPES, modern, reason) + errors_encountered(1));
    }
    run_options options;
    options.timeout_seconds = 20;
    run_result r = run_omfpeek(reading(modern, {"+AS", dir + "/*.obj"}), options);
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, all_size(0, 0, 0));
    EXPECT_EQ(r.err, BANNER);
  }
#ifndef _WIN32
  std::filesystem::remove_all(socket_dir);
#endif
  // Beside them a regular file is dumped, alone.
  std::string real = dir + "/real.obj";
  write_temp_file("objs/real.obj", simple_module("alpha"));
  run_result r = run({"+S", dir + "/*.obj"});
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ModSiz:     16\t" + upper(real) + "(alpha)\n" +
                       "FilSiz:     16 bytes in    1 Modules\t" + upper(real) + "\n" +
                       all_size(16, 1, 1));
  EXPECT_EQ(r.err, BANNER + file_header(real, SIZE_TYPES));
}

// Names written out on the command line that give no file: each is reported
// whole, as written and in capitals (as written and with the system's reason
// in the modern reading), counted as an error and not as a file; a wildcard
// pattern in the same place matches nothing and says nothing.
TEST(HostileArguments, NamesThatGiveNoFileAreErrors) {
  std::string dir = test_temp_dir();
#ifndef _WIN32
  std::filesystem::create_symlink(dir + "/loop_b.obj", dir + "/loop_a.obj");
  std::filesystem::create_symlink(dir + "/loop_a.obj", dir + "/loop_b.obj");
#endif
  const std::string plain = write_temp_file("plain.obj", simple_module("alpha"));
  // Over the system's limit for a whole path, and for one component.
  std::string over_path_max = dir + "/";
  while (over_path_max.size() <= 4200) over_path_max += "deep/";
  over_path_max += "x.obj";
  const std::string long_component = dir + "/" + std::string(300, 'n') + ".obj";
  struct name_case {
    const char* what;
    std::string name;
    int reason;  // the errno whose text the modern reading gives
  };
  std::vector<name_case> cases = {
      {"missing", dir + "/misspelt.lib", ENOENT},
      {"in a missing directory", dir + "/nowhere/misspelt.lib", ENOENT},
      // Windows takes paths of any length, and a component over its limit
      // for a name it cannot find.
      {"a component too long", long_component, ON_WINDOWS ? ENOENT : ENAMETOOLONG},
      {"a path over 4096 bytes", over_path_max, ON_WINDOWS ? ENOENT : ENAMETOOLONG},
  };
  if (!ON_WINDOWS) {
    cases.push_back({"a loop of links", dir + "/loop_a.obj", ELOOP});
    cases.push_back({"a file taken for a directory", plain + "/x.obj", ENOTDIR});
  }
  if (ON_WINDOWS) {
    cases.push_back({"a network share that is not there", "\\\\nohost\\noshare\\x.obj", ENOENT});
    cases.push_back({"a drive that is not there", "Q:\\missing\\x.obj", ENOENT});
  }
  for (bool modern : {false, true}) {
    for (const name_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (modern ? " --modern" : ""));
      run_result r = run(reading(modern, {"+S", c.name}));
      ASSERT_TRUE(r.exited()) << describe(r);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, all_size(0, 0, 0));
      EXPECT_EQ(r.err, BANNER + refused(c.name, SIZE_TYPES, modern, strerror(c.reason)) +
                           errors_encountered(1));
      // The same place as a pattern: nothing.
      std::string pattern = c.name.substr(0, c.name.size() - 4) + ".*";
      run_result quiet = run(reading(modern, {"+S", pattern}));
      ASSERT_TRUE(quiet.exited()) << describe(quiet);
      EXPECT_EQ(quiet.status, 0);
      EXPECT_EQ(quiet.out, all_size(0, 0, 0));
      EXPECT_EQ(quiet.err, BANNER);
    }
  }
  // Names that end where a directory does name no file: a drive alone, or a
  // directory with its separator.  They too are reported, not passed over.
  std::vector<std::string> ends = {dir + "/"};
  if (ON_WINDOWS) ends.insert(ends.end(), {"C:", "z:", dir + "\\"});
  for (const std::string& name : ends) {
    SCOPED_TRACE(name);
    run_result r = run({"+S", name});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, BANNER + file_header(name, SIZE_TYPES) + "**** Error: can't open file '" +
                         upper(name) + "' ****\n" + errors_encountered(1));
  }
}

// Runs omfpeek with `args` as an ordinary user when the test runs as root
// (who may read and search anything); `skipped` is set when that cannot be
// done.
#ifndef _WIN32
run_result run_unprivileged(const std::vector<std::string>& args, bool& skipped) {
  skipped = false;
  if (geteuid() != 0) return run(args);
  const char* setpriv = "/usr/bin/setpriv";
  if (access(setpriv, X_OK) != 0) {
    skipped = true;
    return run_result{};
  }
  std::vector<std::string> as_user = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                      omfpeek_binary()};
  as_user.insert(as_user.end(), args.begin(), args.end());
  run_result r = run_process(setpriv, as_user, run_options{});
  skipped = r.err.rfind(BANNER, 0) != 0;
  return r;
}
#endif

// A directory that may not be searched hides the file in it: as root, who
// may search any, the run is made as an ordinary user.
TEST(HostileArguments, FileInAnUnsearchableDirectoryIsAnError) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("a directory that chmod makes unsearchable");
#ifndef _WIN32
  std::string dir = test_temp_dir() + "/locked";
  std::filesystem::create_directories(dir);
  std::string path = write_temp_file("locked/inside.obj", simple_module("alpha"));
  ASSERT_EQ(chmod(dir.c_str(), 0), 0);
  for (bool modern : {false, true}) {
    SCOPED_TRACE(modern ? "modern" : "classic");
    bool skipped;
    run_result r = run_unprivileged(reading(modern, {"+S", path}), skipped);
    if (skipped) {
      chmod(dir.c_str(), 0755);
      GTEST_SKIP() << "running as root, and cannot run as another user: " << r.err;
    }
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, all_size(0, 0, 0));
    EXPECT_EQ(r.err, BANNER + refused(path, SIZE_TYPES, modern, strerror(EACCES)) +
                         errors_encountered(1));
  }
  chmod(dir.c_str(), 0755);
#endif
}

// A path of 3,900 characters, well within the system's limit, is dumped and
// printed whole wherever the listing names the file.
TEST(HostileArguments, PathOf3900CharactersIsPrintedWhole) {
  std::string dir = test_temp_dir() + "/";
  std::string relative;
  while (dir.size() + relative.size() + 200 < 3900 - 6) relative += std::string(199, 'p') + "/";
  relative += std::string(3900 - 6 - dir.size() - relative.size(), 'q') + "/t.obj";
  std::string path = dir + relative;
  ASSERT_EQ(path.size(), 3900u);
  const bytes module = simple_module("alpha");
  const bytes damaged = omf_bad_checksum(module);
  write_file_anywhere(path, std::string(damaged.begin(), damaged.end()));
  const uint32_t modend_start = static_cast<uint32_t>(module.size() - modend(0x00).size());
  std::string missing = path.substr(0, path.size() - 5) + "u.obj";
  run_result r = run({"+S", path, missing});
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ModSiz:     16\t" + upper(path) + "(alpha)\n" +
                       checksum_error((module.back() + 1) & 0xFF, module.back()) +
                       at_offset(modend_start, path) + "FilSiz:     16 bytes in    1 Modules\t" +
                       upper(path) + "\n" + all_size(16, 1, 1));
  EXPECT_EQ(r.err, BANNER + file_header(path, SIZE_TYPES) + file_header(missing, SIZE_TYPES) +
                       "**** Error: can't open file '" + upper(missing) + "' ****\n" +
                       errors_encountered(2));
}

// A file that cannot be read: one without read permission on POSIX, one that
// another program holds open and shares with no one on Windows.
TEST(HostileArguments, UnreadableFileCannotBeOpened) {
  std::string path = write_temp_file("unreadable/locked.obj", simple_module("alpha"));
#ifdef _WIN32
  exclusive_hold writer(path);
#else
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
#endif
  const std::string pattern = path.substr(0, path.size() - 10) + "*.obj";
  for (bool modern : {false, true}) {
    // Named outright and found by a wildcard alike: a regular file that the
    // open refuses.
    for (const std::string& argument : {path, pattern}) {
      SCOPED_TRACE(argument + (modern ? " --modern" : ""));
#ifdef _WIN32
      run_result r = run(reading(modern, {"+S", argument}));
#else
      bool skipped;
      run_result r = run_unprivileged(reading(modern, {"+S", argument}), skipped);
      if (skipped) GTEST_SKIP() << "running as root, and cannot run as another user: " << r.err;
#endif
      ASSERT_TRUE(r.exited()) << describe(r);
      EXPECT_EQ(r.status, 1);
      // The file still counts: its FilSiz line shows nothing in it.
      EXPECT_EQ(r.out, "FilSiz:      0 bytes in    0 Modules\t" + (modern ? path : upper(path)) +
                           "\n" + all_size(0, 0, 1));
      EXPECT_EQ(r.err, BANNER + refused(path, SIZE_TYPES, modern, strerror(EACCES)) +
                           errors_encountered(1));
    }
  }
}

// ---- a standard output that cannot be written ----

TEST(HostileOutput, StandardOutputToAFullDevice) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("a full device (/dev/full)");
  // The listing is lost; the run says so on standard error, after the error
  // summary when there is one, and fails.  A run that writes nothing to
  // standard output meets no failing write.
  const std::string write_error =
      "omfpeek: error writing standard output: No space left on device\n";
  std::string good = write_temp_file("good.obj", simple_module("alpha"));
  std::string bad = write_temp_file("bad.obj", omf_bad_checksum(theadr("broken")));
  std::string fatal =
      write_temp_file("fatal.obj", cat(theadr("big"), coment(0x00, 0x00, std::string(5000, 'c'))));
  std::string empty = write_temp_file("empty.obj", bytes{});
  struct full_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<full_case> cases = {
      {"a listing", {"+A", good}, 1, BANNER + file_header(good, ALL_TYPES) + write_error},
      {"errors counted",
       {"+A", bad},
       1,
       BANNER + file_header(bad, ALL_TYPES) + errors_encountered(1) + write_error},
      {"the help screen", {}, 1, BANNER + write_error},
      {"a fatal field", {"+A", fatal}, 1, BANNER + file_header(fatal, ALL_TYPES) + write_error},
      {"nothing written", {"+A", empty}, 0, BANNER + file_header(empty, ALL_TYPES)},
  };
  for (const full_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_options options;
    options.stdout_path = "/dev/full";
    run_result r = run_omfpeek(c.args, options);
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// ---- input files are only read ----

struct file_state {
  bytes data;
  std::filesystem::file_time_type modified{};
  std::filesystem::perms mode{};
#ifndef _WIN32
  timespec changed{};  // the status-change time, which only POSIX keeps
#endif
};

file_state state_of(const std::string& path) {
  file_state state;
  state.data = read_file(path);
  state.modified = std::filesystem::last_write_time(path);
  state.mode = std::filesystem::status(path).permissions();
#ifndef _WIN32
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  state.changed = info.st_ctim;
#endif
  return state;
}

TEST(HostileFiles, InputFilesAreLeftUnchanged) {
  // Every flag letter, both signs, the offsets and the combinations that
  // print the most, on an object, a library, a damaged file and one that
  // ends the run: afterwards each file has the same bytes, the same
  // modification and status-change times and the same mode.
  std::vector<std::string> paths = {
      write_temp_file("module.obj", simple_module("alpha")),
      write_temp_file("library.lib", omf_library({simple_module("alpha"), simple_module("beta")})),
      write_temp_file("damaged.obj", cat(omf_bad_checksum(theadr("x")), bytes{0xA0, 0xFF, 0xFF})),
      write_temp_file("fatal.obj", coment(0x00, 0x00, std::string(4097, 'c'))),
  };
  // Old times, so that a write within the same clock tick could not hide.
  for (const std::string& p : paths) {
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(24 * 365));
  }
  std::vector<file_state> before;
  for (const std::string& p : paths) before.push_back(state_of(p));

  std::vector<std::string> flag_sets;
  for (char letter : std::string("ABEFHLMPRSUVbcefgiklmnopqstuvwxy")) {
    flag_sets.push_back(std::string("+") + letter);
    flag_sets.push_back(std::string("-") + letter);
  }
  flag_sets.insert(flag_sets.end(), {"+AVHLUF", "+SV", "+R", "-116", "+20x20"});
  for (const std::string& flags : flag_sets) {
    std::vector<std::string> args = {"+A", flags};
    args.insert(args.end(), paths.begin(), paths.end());
    run_result r = run(args);
    ASSERT_TRUE(r.exited()) << flags << ": " << describe(r);
  }
  for (size_t i = 0; i < paths.size(); i++) {
    SCOPED_TRACE(paths[i]);
    file_state after = state_of(paths[i]);
    EXPECT_TRUE(after.data == before[i].data);
    EXPECT_TRUE(after.modified == before[i].modified);
#ifndef _WIN32
    EXPECT_TRUE(after.changed.tv_sec == before[i].changed.tv_sec &&
                after.changed.tv_nsec == before[i].changed.tv_nsec);
#endif
    EXPECT_TRUE(after.mode == before[i].mode);
  }
}

// ---- random but well-formed records ----

// A stream of records with random fields, each laid out exactly as its
// decoder reads it and correctly checksummed, of every type but the library
// header (whose dictionary offset would end the data); zero filler between
// some.  It keeps the counts that the listing of such a stream must show:
// how many records are unrecognised, how many names and segments find their
// table full (1000 names and 500 segments per module, entry 0 included), how
// many modules end, and the sum of their sizes.
struct record_stream {
  std::mt19937_64 generator;
  uint64_t unknown = 0;
  uint64_t table_full = 0;
  uint64_t modules = 0;
  uint64_t module_bytes = 0;
  uint64_t checksum_errors = 0;  // always 0: nothing here is damaged
  unsigned names = 1;            // entries in use in the module's tables
  std::vector<uint32_t> segment_sizes;

  explicit record_stream(uint64_t seed) : generator(seed) {}
  unsigned below(unsigned n) { return static_cast<unsigned>(generator() % n); }
  uint8_t byte() { return static_cast<uint8_t>(generator()); }
  bytes random_bytes(size_t n) {
    bytes b(n);
    for (uint8_t& x : b) x = byte();
    return b;
  }
  std::string text(size_t n) {
    std::string t(n, ' ');
    for (char& c : t) c = static_cast<char>(byte());
    return t;
  }
  bytes index() { return below(2) ? omf_index(below(0x80)) : omf_index(below(0x8000)); }
  // A COMDEF length in one of its four encodings.
  bytes comdef_length() {
    switch (below(4)) {
      case 0:
        return {static_cast<uint8_t>(below(0x80))};
      case 1:
        return cat(0x81, omf_word(static_cast<uint16_t>(generator())));
      case 2:
        return cat(0x84, random_bytes(3));
      default:
        return cat(0x88, random_bytes(4));
    }
  }
  void new_module() {
    names = 1;
    segment_sizes.clear();
  }
  void add_name() {
    if (names >= 1000) {
      table_full++;
    } else {
      names++;
    }
  }

  // A module that starts with more names than its table holds, in LNAMES
  // records of a hundred names each: the streams fill a table whatever
  // order a compiler evaluates the random draws of a record's fields in.
  bytes overfull_module() {
    new_module();
    bytes r = theadr(text(below(60)));
    for (unsigned record = 0; record < 11; record++) {
      std::vector<std::string> list;
      for (unsigned n = 0; n < 100; n++) {
        list.push_back(text(1 + below(11)));
        add_name();
      }
      r = cat(r, lnames(list));
    }
    return r;
  }

  bytes next() {
    const unsigned pick = below(100);
    if (pick < 1) {
      new_module();
      return theadr(text(below(60)));
    }
    if (pick < 13) {
      std::vector<std::string> list;
      for (unsigned n = below(30); n > 0; n--) {
        list.push_back(text(below(4) == 0 ? below(256) : below(12)));
        add_name();
      }
      return lnames(list);
    }
    if (pick < 25) {
      const uint8_t acbp = byte();
      bytes contents = {acbp};
      if ((acbp >> 5) == 0) contents = cat(contents, random_bytes(3));  // frame and offset
      const uint16_t length = static_cast<uint16_t>(generator());
      contents = cat(contents, omf_word(length), index(), index(), index());
      if (segment_sizes.size() + 1 >= 500) {
        table_full++;
      } else {
        segment_sizes.push_back((acbp & 0x02) ? 0x10000 : length);
      }
      return omf_record(0x98, contents);
    }
    if (pick < 30) {
      uint32_t size = 0;
      for (uint32_t s : segment_sizes) size += s;
      modules++;
      module_bytes += size;
      return omf_record(OMF_MODEND, cat(byte(), random_bytes(below(8))));
    }
    if (pick < 35) {
      bytes contents = index();
      for (unsigned n = below(10); n > 0; n--) contents = cat(contents, byte(), index());
      return omf_record(OMF_GRPDEF, contents);
    }
    if (pick < 40) {
      bytes contents;
      for (unsigned n = below(10); n > 0; n--)
        contents = cat(contents, omf_name(text(below(40))), index());
      return omf_record(OMF_EXTDEF, contents);
    }
    if (pick < 47) {
      const uint8_t types[] = {OMF_PUBDEF, 0x92, 0xB6};
      bytes contents = index();
      bytes segment = index();
      contents = cat(contents, segment);
      if (segment == bytes{0} || segment == bytes{0x80, 0x00})
        contents = cat(contents, random_bytes(2));
      for (unsigned n = below(10); n > 0; n--)
        contents = cat(contents, omf_name(text(below(40))), random_bytes(2), index());
      return omf_record(types[below(3)], contents);
    }
    if (pick < 52) {
      bytes contents;
      for (unsigned n = below(6); n > 0; n--) {
        const bool far_communal = below(2) == 0;
        contents = cat(contents, omf_name(text(below(40))), index(), far_communal ? 0x61 : 0x62);
        if (far_communal) contents = cat(contents, comdef_length());
        contents = cat(contents, comdef_length());
      }
      return omf_record(OMF_COMDEF, contents);
    }
    if (pick < 62) {
      uint8_t comment_class = byte();
      if (comment_class == 0xA0) {
        bytes contents = cat(byte(), 0xA0, byte());
        const uint8_t by_ordinal = byte() & 1;
        contents = cat(contents, by_ordinal, omf_name(text(below(30))), omf_name(text(below(30))));
        contents = cat(contents, by_ordinal ? random_bytes(2) : omf_name(text(below(30))));
        return omf_record(OMF_COMENT, contents);
      }
      return omf_record(OMF_COMENT, cat(byte(), comment_class,
                                        random_bytes(below(8) == 0 ? below(4097) : below(64))));
    }
    if (pick < 70) {
      return omf_record(OMF_LEDATA, cat(index(), random_bytes(2), random_bytes(below(1025))));
    }
    if (pick < 74) {
      bytes contents = cat(index(), index());
      for (unsigned n = below(20); n > 0; n--) contents = cat(contents, random_bytes(4));
      return omf_record(OMF_LINNUM, contents);
    }
    if (pick < 82) {
      const uint8_t types[] = {OMF_FIXUPP, OMF_LIDATA, 0x8E, 0x7A, 0x7C, OMF_LIBEND};
      const uint8_t type = types[below(6)];
      bytes contents = random_bytes(below(300));
      // The library trailer consumes its length's worth of bytes, checksum
      // position included, and tests nothing.
      if (type == OMF_LIBEND)
        return cat(type, omf_word(static_cast<uint16_t>(contents.size() + 1)), contents, byte());
      return omf_record(type, contents);
    }
    if (pick < 85) return fill_bytes(below(16), 0);
    // Anything that no decoder of its own takes.
    static const std::vector<uint8_t> decoded = {0x7A, 0x7C, 0x80, 0x88, 0x8A, 0x8C, 0x8E,
                                                 0x90, 0x92, 0x94, 0x96, 0x98, 0x9A, 0x9C,
                                                 0xA0, 0xA2, 0xB0, 0xB6, 0xF0, 0xF1};
    uint8_t type;
    do {
      type = byte();
    } while (type == 0 || std::find(decoded.begin(), decoded.end(), type) != decoded.end());
    unknown++;
    return omf_record(type, random_bytes(below(200)));
  }
};

void write_random_records(const std::string& path, uint64_t size, unsigned seed) {
  record_stream stream(seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  bytes buffer;
  for (uint64_t done = 0; done < size;) {
    buffer.clear();
    while (buffer.size() < (1u << 20)) {
      bytes r = stream.next();
      buffer.insert(buffer.end(), r.begin(), r.end());
    }
    out.write(reinterpret_cast<const char*>(buffer.data()),
              static_cast<std::streamsize>(buffer.size()));
    done += buffer.size();
  }
}

TEST(HostileFiles, RandomWellFormedRecordsAreReadInStep) {
  // Every decoder must consume exactly its record, whatever the values of
  // its fields: over a long stream of random but well-formed records not a
  // single checksum error may appear, and the counts of the listing are the
  // ones the stream was built with.
  uint64_t full_tables = 0;
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    record_stream stream(seed);
    bytes data = stream.overfull_module();
    while (data.size() < (2u << 20)) {
      bytes r = stream.next();
      data.insert(data.end(), r.begin(), r.end());
    }
    std::string path = write_temp_file("stream.obj", data);
    run_result r = run({"+AV", path});
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(count_of(r.out, "*** Error: Checksum"), 0u);
    EXPECT_EQ(count_of(r.out, "\t*** Unknown record type ***\n"), stream.unknown);
    const uint64_t errors = stream.unknown + stream.table_full;
    EXPECT_EQ(count_of(r.out, "*** At offset: "), errors);
    EXPECT_TRUE(ends_with(r.out, all_size(stream.module_bytes, stream.modules, 1)))
        << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(r.status, errors != 0 ? 1 : 0);
    if (errors != 0) {
      EXPECT_TRUE(ends_with(r.err, errors_encountered(errors)));
    }
    full_tables += stream.table_full;
  }
  // The streams fill the module tables.
  EXPECT_GT(full_tables, 0u);
}

// ---- the fuzz target's reading of its inputs ----

TEST(FuzzInput, FlagArgumentsSelectExactlyTheMask) {
  // The fuzz target spells the select_mask of an input's header as flag
  // letters.  Run through the program, those flags must select exactly the
  // record types of the mask's low 20 bits (S and P bring MODEND, PUBDEF and
  // LOCSYM along, which must be turned off again when the mask lacks them),
  // and switch on the size report, the AllSiz line and the box exactly when
  // the mask has their bits.
  std::string path = write_temp_file("empty.obj", bytes{});
  std::vector<uint32_t> masks = {0,          0x000FFFFF, 0x01000000, 0x20000000, 0x21000040,
                                 0x03003000, 0x10800000, 0x3F8FFFFF, 0xFFFFFFFF};
  std::mt19937 generator(77);
  for (int i = 0; i < 12; i++) masks.push_back(generator());
  for (uint32_t mask : masks) {
    SCOPED_TRACE(printed("mask %08llX", mask));
    // Bit 22 runs the disassembly view instead of the listing.
    const bool view = (mask & (1u << 22)) != 0;
    const uint8_t header[FUZZ_HEADER_SIZE] = {
        static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
        static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
    const fuzz_run decoded = decode_fuzz_input(header, sizeof header);
    EXPECT_EQ(decoded.file_size, 0u);
    const std::vector<std::string> arguments = fuzz_arguments(decoded, path);
    EXPECT_EQ(arguments[0] == "--disassemble", view);
    if (view) continue;
    run_result r = run(arguments);
    ASSERT_TRUE(r.exited()) << describe(r);

    std::vector<std::string> selected;
    for (int bit = 0; bit < 20; bit++)
      if (mask & (1u << bit)) selected.push_back(ALL_TYPES[static_cast<size_t>(bit)]);
    // Bit 20 reads the file in the modern way: its path as found, and the
    // empty file is an error.
    const bool modern = (mask & 0x00100000) != 0;
    std::string expected_err = BANNER + (modern ? "File: " + path + "\n" + type_listing(selected)
                                                : file_header(path, selected));
    if (selected.empty()) {
      expected_err += "**** Error: no record types selected ****\n" + errors_encountered(1);
    } else if (modern) {
      expected_err += errors_encountered(1);
      EXPECT_NE(r.out.find("*** Error: empty file\n" + printed("*** At offset: %08.8llXH in file: ", 0) +
                           path + "\n"),
                std::string::npos) << r.out;
    }
    EXPECT_EQ(r.err, expected_err);

    const bool sizes = (mask & 0x01000000) != 0;
    const bool verbose = (mask & 0x02000000) != 0;
    const bool box = (mask & 0x10000000) != 0 && !selected.empty();
    EXPECT_EQ(r.out.find("\xC9\xCD\xCD") != std::string::npos, box);
    EXPECT_EQ(r.out.find("FilSiz:") != std::string::npos, sizes);
    EXPECT_EQ(ends_with(r.out, all_size(0, 0, 1)), sizes || verbose);
  }
}

// ---- big inputs: memory stays flat, time grows linearly ----

struct measured_run {
  int status = -1;
  int64_t peak_kib = 0;  // the child's peak resident set
  double seconds = 0;
};

const char* const GNU_TIME = "/usr/bin/time";

// Runs omfpeek with standard output sent to /dev/null, under GNU time, which
// reports the child's peak resident set.  (A child spawned straight from the
// test would inherit the test process's own peak at its exec, and report that
// instead whenever it is the larger.)
measured_run measure(const std::vector<std::string>& args) {
  const std::string report = test_temp_dir() + "/time.txt";
  std::vector<std::string> timed = {"-f", "%M", "-o", report, omfpeek_binary()};
  timed.insert(timed.end(), args.begin(), args.end());
  run_options options;
  options.stdout_path = "/dev/null";
  options.timeout_seconds = 600;
  auto start = std::chrono::steady_clock::now();
  run_result r = run_process(GNU_TIME, timed, options);
  measured_run m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = r.status;
  // The figure is the last line: a child that fails gets a line about its
  // status before it.
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) m.peak_kib = std::atoll(line.c_str());
  }
  return m;
}

// A library of `size` bytes or a little more: the real NASM-made modules of
// the fixtures, over and over, each on a 512-byte page, then the trailer and
// one dictionary block; written as it is made.
void write_big_library(const std::string& path, uint64_t size) {
  std::vector<bytes> modules;
  for (const char* name : {"nasm/hello_exe.obj", "nasm/symbols.obj", "nasm/segments.obj",
                           "nasm/tables.obj", "nasm/debug.obj", "nasm/many_segments.obj"}) {
    modules.push_back(read_file(fixture_path(name)));
  }
  const uint32_t page = 512;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  bytes page_buffer;
  uint64_t written = page;  // the header page, written last
  out.seekp(page);
  for (size_t i = 0; written < size; i++) {
    const bytes& m = modules[i % modules.size()];
    page_buffer = m;
    page_buffer.resize(omf_round_up(static_cast<uint32_t>(m.size()), page), 0);
    out.write(reinterpret_cast<const char*>(page_buffer.data()),
              static_cast<std::streamsize>(page_buffer.size()));
    written += page_buffer.size();
  }
  // The trailer fills one page, so that the dictionary starts on a 512-byte
  // boundary.
  bytes trailer = cat(OMF_LIBEND, omf_word(page - 3));
  trailer.resize(page, 0);
  out.write(reinterpret_cast<const char*>(trailer.data()), page);
  const uint64_t dictionary = written + page;
  bytes block(512, 0);
  out.write(reinterpret_cast<const char*>(block.data()), 512);
  bytes header = cat(OMF_LIBHDR, omf_word(page - 3), omf_dword(static_cast<uint32_t>(dictionary)),
                     omf_word(1), 0x00);
  header.resize(page, 0);
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(header.data()), page);
}

void write_random_file(const std::string& path, uint64_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk(1 << 17);
  for (uint64_t done = 0; done < size;) {
    for (uint64_t& v : chunk) v = generator();
    uint64_t n = std::min<uint64_t>(size - done, chunk.size() * 8);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

TEST(BigInputs, MemoryStaysFlatAndTimeGrowsLinearly) {
  // Peak memory must not grow with the input (the reader, the output and the
  // module tables are all of fixed size), and the time must grow with it
  // linearly.  Files of 10 MB, 100 MB and 1 GB of each kind.
  if (std::getenv("OMFPEEK_BIG_TESTS") == nullptr) {
    GTEST_SKIP() << "set OMFPEEK_BIG_TESTS=1 to run (writes files of 1 GB)";
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory means nothing under AddressSanitizer";
#endif
  if (access(GNU_TIME, X_OK) != 0) GTEST_SKIP() << "needs GNU time (" << GNU_TIME << ")";

  struct kind {
    const char* name;
    void (*write)(const std::string& path, uint64_t size);
    const char* flags;
    bool read_to_the_end;  // random bytes end at their first fatal field
  };
  const kind kinds[] = {
      {"library +SV", [](const std::string& p, uint64_t n) { write_big_library(p, n); }, "+SV",
       true},
      {"library +AV", [](const std::string& p, uint64_t n) { write_big_library(p, n); }, "+AV",
       true},
      {"random records +AV",
       [](const std::string& p, uint64_t n) { write_random_records(p, n, 7); }, "+AV", true},
      {"random records +AVU",
       [](const std::string& p, uint64_t n) { write_random_records(p, n, 8); }, "+AVU", true},
      {"random bytes +AV", [](const std::string& p, uint64_t n) { write_random_file(p, n, 1234); },
       "+AV", false},
  };
  const uint64_t sizes[] = {10ull << 20, 100ull << 20, 1ull << 30};
  for (const kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::vector<measured_run> runs;
    for (uint64_t size : sizes) {
      const std::string path = test_temp_dir() + "/big.bin";
      k.write(path, size);
      measured_run m = measure({k.flags, path});
      std::remove(path.c_str());
      std::printf("%-20s %5.0f MiB  peak %6lld KiB  %7.2f s  %6.1f MiB/s\n", k.name,
                  static_cast<double>(size) / (1 << 20), static_cast<long long>(m.peak_kib), m.seconds,
                  static_cast<double>(size) / (1 << 20) / m.seconds);
      EXPECT_TRUE(m.status == 0 || m.status == 1) << "status " << m.status;
      EXPECT_GT(m.peak_kib, 0) << "no figure from " << GNU_TIME;
      EXPECT_LT(m.peak_kib, 16 * 1024) << "at " << size << " bytes";
      runs.push_back(m);
    }
    int64_t low = runs[0].peak_kib, high = runs[0].peak_kib;
    for (const measured_run& m : runs) {
      low = std::min(low, m.peak_kib);
      high = std::max(high, m.peak_kib);
    }
    EXPECT_LT(high - low, 512) << "the peak grows with the input";
    if (k.read_to_the_end) {
      // Ten times the bytes in at most twice ten times the time.
      EXPECT_LT(runs[2].seconds, runs[1].seconds * 10.24 * 2) << "time grows faster than the input";
    }
  }
}

}  // namespace
