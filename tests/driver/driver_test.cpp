// SPDX-License-Identifier: MIT
// The whole program as a user runs it: banner, help screen, the argument
// walk, the per-file and run totals, the error summary and the exit status.
#include "driver/driver.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/run.h"

namespace {

using namespace in_process;

namespace fs = std::filesystem;

const std::string BANNER =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

// The "File:" header and the listing of a run whose only selected type is
// MODEND (+S, +o).
std::string modend_header(const std::string& upper_path) {
  return "File: " + upper_path + "\nSelected record types:\n MODEND \n";
}

void expect_run(const run_result& r, const std::string& out, const std::string& err, int status) {
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

std::string help_screen() {
  const char* const before[] = {
      "This program dumps .OBJ and .LIB files in a human-readable format.",
      "",
      "CAVEAT: Every compiler writer seems to want to [re]define the format",
      "        of object files. This program handles *MOST* of the known",
      "        Microsoft and Borland DOS object records, but no attempt has",
      "        been made to keep up with the multitudinous off-the-wall",
      "        records which are introduced practically daily by overzealous",
      "        compiler writers.",
      "",
      "Use: omfpeek [flags] filename [[flags] filename]...",
      "",
      "'filename'  the name of an .OBJ or .LIB file to be dumped.",
      "            Wildcards are accepted in filenames.",
      "",
      "'flags'     may be preceded by '+' to turn an option ON, or by '-' to",
      "            turn it back off.",
      "",
      "            Lowercase flags identify single object file record types.",
      "            Uppercase flags generally combine a specific function with",
      "            a select group of record type.",
      "",
      " Flag  Record     Description",
      " ----  ------     -----------",
  };
  struct flag_line {
    char letter;
    const char* description;
  };
  const flag_line flags[] = {
      {'A', "           Affects *ALL* lower-case flags (record types)"},
      {'B', "           Both Block Start (BLKDEF) & Block End (BLKEND)"},
      {'E', "           Externals (EXTDEF) & Publics (LOCSYM & PUBDEF)"},
      {'F', "           Display filenames being processed"},
      {'H', "(all)      Dump raw records in HEX"},
      {'L', "(all)      Display record positions in file"},
      {'M', "           Both module start (THEADR) and module end (MODEND)"},
      {'P', "           Special Publics (LOCSYM & PUBDEF) report"},
      {'R', "           Special Externals (EXTDEF/LOCSYM/PUBDEF) report"},
      {'S', "MODEND     Special true in-memory module size report"},
      {'U', "(unknown)  Handle unknown record types"},
      {'V', "           Verbose output (where applicable)"},
      {'b', "BLKDEF     Block start"},
      {'c', "COMENT     COMENT information"},
      {'e', "EXTDEF     External information"},
      {'f', "FIXUPP     Fix up information"},
      {'g', "GRPDEF     GROUP information"},
      {'i', "LIDATA     LIDATA"},
      {'k', "BLKEND     Block end"},
      {'l', "LOCSYM     Locsym declarations (like PUBDEF)"},
      {'m', "THEADR     Module start info"},
      {'n', "LNAMES     Names"},
      {'o', "MODEND     Module end info"},
      {'p', "PUBDEF     Public declarations"},
      {'q', "LPUBDF     Local (debugger) declarations"},
      {'s', "SEGDEF     Segment information"},
      {'t', "TYPDEF     Typedef information"},
      {'u', "COMDEF     Communal variables"},
      {'v', "LEDATA     Enumerated data"},
      {'w', "MSLIBR     Library header"},
      {'x', "MSLEND     Library trailer"},
      {'y', "LINNUM     Line number information"},
  };
  const char* const after[] = {
      "",
      "The following special flags may be preceded by either '-' or '+'.",
      "Which one is used is irrelevant. The effect is the same regardless:",
      "",
      "  -1nnnn    Start dumping at byte offset nnnn within the file.",
      "  -2nnnn    End dumping with byte offset nnnn within the file.",
      "",
      "            With both of the above flags, nnnn may be expressed as:",
      "",
      "               nnnn       Interpreted as a decimal number.",
      "             0xnnnn       Interpreted as a hexadecimal number.",
      "               nnnnK      Interpreted as a decimal number of K bytes.",
      "",
      "Example: Perhaps the most common use of this program is to display the",
      "         *TRUE* (i.e. - in-memory) sizes of modules, which can be",
      "         accomplished (for a given library FOO.LIB) with:",
      "",
      "             omfpeek +SV FOO.LIB >sizes.out",
  };
  std::string text;
  for (const char* line : before) text += std::string(line) + "\n";
  // "  %c%c   %s\n": two spaces, 0xF1 (plus-minus in code page 437), the
  // letter, three spaces, the description.
  for (const flag_line& f : flags) {
    text += std::string("  \xF1") + f.letter + "   " + f.description + "\n";
  }
  for (const char* line : after) text += std::string(line) + "\n";
  return text;
}

TEST(Driver, NoArgumentsPrintsBannerAndHelpAndFails) {
  run_result r = run_omfpeek({});
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.err, BANNER);
  EXPECT_EQ(r.out, help_screen());
  EXPECT_EQ(r.status, 1);
  // 23 + 32 + 18 lines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 73);
}

struct flags_only_case {
  std::vector<std::string> args;
  std::string out;
};

TEST(Driver, OnlyFlagsGiveTheBannerAndAnEmptyTotal) {
  const std::string all_zero = "AllSiz:      0 bytes in    0 Modules in    0 Files\n";
  const flags_only_case cases[] = {
      {{"+S"}, all_zero},
      {{"+V"}, all_zero},
      {{"+SV"}, all_zero},
      {{"+A", "+S", "-o"}, all_zero},  // the function bit, not MODEND, asks for it
      {{"+V", "+S", "-V"}, all_zero},
      {{"+S", "-S"}, ""},
      {{"+V", "-V"}, ""},
      {{"+AHLFUPR"}, ""},
      {{"-S"}, ""},
      {{"+1100", "-20"}, ""},
      {{"+"}, ""},
  };
  for (const flags_only_case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE("arguments " + joined);
    expect_run(run_omfpeek(c.args), c.out, BANNER, 0);
  }
}

class DriverFiles : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override { dir = test_temp_dir(); }
  // A UTF-8 name is a name of characters on Windows too.
  void file(const std::string& name, const bytes& data) {
    write_file_anywhere(dir + "/" + name, std::string(data.begin(), data.end()));
  }
};

struct run_case {
  std::vector<std::string> args;
  std::string out;
  std::string err;  // after the banner
  int status;
};

void run_cases(const run_case* begin, const run_case* end, const std::string& cwd) {
  for (const run_case* c = begin; c != end; c++) {
    std::string joined;
    for (const std::string& a : c->args) joined += a + " ";
    SCOPED_TRACE("arguments " + joined);
    expect_run(run_omfpeek(c->args, cwd), c->out, BANNER + c->err, c->status);
  }
}

// Flags act on the files to their right; the last flags only decide whether
// the AllSiz line is printed.
TEST_F(DriverFiles, SizeLinesFollowTheFlagsInForce) {
  file("foo.obj", simple_module("FOO", "_TEXT", 16));
  const std::string header = modend_header("FOO.OBJ");
  const std::string modsiz = "ModSiz:     16\tFOO.OBJ(FOO)\n";
  const std::string filsiz = "FilSiz:     16 bytes in    1 Modules\tFOO.OBJ\n";
  const std::string allsiz = "AllSiz:     16 bytes in    1 Modules in    1 Files\n";
  const run_case cases[] = {
      {{"+S", "foo.obj", "-S"}, modsiz + filsiz, header, 0},
      {{"+S", "foo.obj"}, modsiz + filsiz + allsiz, header, 0},
      // Without S the module is still counted; V at the end asks for the total.
      {{"+o", "foo.obj", "+V"}, "MODEND\t\tModType:00H  Size: 16\n" + allsiz, header, 0},
      {{"+o", "foo.obj"}, "MODEND\t\tModType:00H  Size: 16\n", header, 0},
      {{"+S", "-S", "foo.obj", "+S"}, "MODEND\t\tModType:00H  Size: 16\n" + allsiz, header, 0},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

// The file is opened in its real case; the listing names it in capitals and
// the error-location lines in small letters.
TEST_F(DriverFiles, PathsInCapitalsAndInSmallLetters) {
  file("Sub/Mixed.Obj", cat(omf_record(0x06, {0x11}), simple_module("M", "_TEXT", 16)));
  const std::string out =
      "TYPE06\t*** Unknown record type ***\n"
      "*** At offset: 00000000H in file: sub/mixed.obj\n"
      "ModSiz:     16\tSUB/MIXED.OBJ(M)\n"
      "FilSiz:     16 bytes in    1 Modules\tSUB/MIXED.OBJ\n"
      "AllSiz:     16 bytes in    1 Modules in    1 Files\n";
  const std::string err = modend_header("SUB/MIXED.OBJ") + "**** 1 errors encountered ****\n";
  const run_case cases[] = {
      {{"+S", "Sub/Mixed.Obj"}, out, err, 1},
      {{"+S", "Sub/MIXED.OBJ"}, out, err, 1},
      {{"+S", "Sub/*.OBJ"}, out, err, 1},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

// The modern reading prints every path as found: the directory part as the
// argument wrote it, the name as the directory search found it, never re-cased.
// The classic reading of the same files keeps its capitals and small letters.
TEST_F(DriverFiles, ModernReadingPrintsPathsAsFound) {
  // The letter e with an acute: the byte 0xE9, no UTF-8, where a name is
  // bytes; its UTF-8 on Windows, whose names are characters.
  const std::string e = ON_WINDOWS ? "\xC3\xA9" : "\xE9";
  const std::string name = "Sub Dir/Caf" + e + " Mixed.Obj";
  file(name, cat(theadr("M"), omf_record(0x06, {0x11}), lnames({"", "_TEXT", "CODE"}),
                 segdef(omf_acbp(1, 2), 16, 2, 3, 1), pubdef(0, 1, {{"pub", 0, 0}}),
                 extdef({{"ext", 0}}), modend()));
  file("Sub Dir/Other.obj", simple_module("O", "_TEXT", 16));
  struct path_case {
    const char* what;
    std::string argument;
    std::string found;  // the path as found
  };
  const path_case cases[] = {
      {"named exactly", name, name},
      {"named in other letters", "Sub Dir/caf" + e + " MIXED.obj", name},
      {"found by a wildcard", "Sub Dir/caf*", name},
      {"with ./ and ../", "./Sub Dir/../Sub Dir/Caf" + e + "*.OBJ",
       "./Sub Dir/../Sub Dir/Caf" + e + " Mixed.Obj"},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& p = c.found;
    const std::string located = "*** At offset: 00000006H in file: " + p + "\n";
    expect_run(run_omfpeek({"--modern", "+SV", c.argument}, dir),
               "TYPE06\t*** Unknown record type ***\n" + located + "ModSiz:     16\t" + p +
                   "(M)\nSegSiz:\t\t_TEXT              16\t\t" + p +
                   "(M)\nFilSiz:     16 bytes in    1 Modules\t" + p +
                   "\nAllSiz:     16 bytes in    1 Modules in    1 Files\n",
               BANNER + "File: " + p + "\nSelected record types:\n MODEND \n" +
                   "**** 1 errors encountered ****\n",
               1);
    run_result report = run_omfpeek({"--modern", "+R", c.argument}, dir);
    EXPECT_EQ(report.out, "TYPE06\t*** Unknown record type ***\n" + located + "PUBLIC\tpub\t\t\t\t" +
                              p + "(M)\nEXTERN\text\t\t\t\t" + p + "(M)\n");
    // The box holds it too, and --json gives the same path (its byte 0xE9,
    // no UTF-8, as the code page 437 character, U+0398; UTF-8 as it is).
    run_result boxed = run_omfpeek({"--modern", "+mF", c.argument}, dir);
    EXPECT_NE(boxed.out.find(" " + p + " "), std::string::npos) << boxed.out;
    run_result json = run_omfpeek({"--modern", "--json", "+S", c.argument}, dir);
    std::string json_path = p;
    if (!ON_WINDOWS) json_path.replace(json_path.find('\xE9'), 1, "\xCE\x98");
    EXPECT_NE(json.out.find("{\"kind\":\"file\",\"file\":\"" + json_path + "\","), std::string::npos)
        << json.out;
  }
  // Classic: capitals in the listing, small letters in the location line.
  run_result classic = run_omfpeek({"+S", name}, dir);
  EXPECT_NE(classic.out.find("in file: sub dir/caf" + e + " mixed.obj\n"), std::string::npos);
  EXPECT_NE(classic.out.find("FilSiz:     16 bytes in    1 Modules\tSUB DIR/CAF" + e + " MIXED.OBJ\n"),
            std::string::npos);
  // A name that gives no file is named as written, with the reason.
  expect_run(run_omfpeek({"--modern", "+S", "Sub Dir/Missing.Obj"}, dir),
             "AllSiz:      0 bytes in    0 Modules in    0 Files\n",
             BANNER + "File: Sub Dir/Missing.Obj\nSelected record types:\n MODEND \n" +
                 "**** Error: can't open file 'Sub Dir/Missing.Obj': No such file or directory ****\n" +
                 "**** 1 errors encountered ****\n",
             1);
}

// Paths are not cut anywhere: a path of more than 1,200 characters appears
// whole in the header, the location line and the FilSiz line.
TEST_F(DriverFiles, LongPathsAreNotCut) {
  std::string relative;
  for (int i = 0; i < 6; i++) relative += std::string(200, static_cast<char>('A' + i)) + "/";
  relative += "Long.Obj";
  file(relative, omf_record(0x06, {}));
  std::string upper = relative;
  std::string lower = relative;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  ASSERT_GT(relative.size(), 1200u);
  const run_case cases[] = {
      {{"+S", relative},
       "TYPE06\t*** Unknown record type ***\n*** At offset: 00000000H in file: " + lower + "\n" +
           "FilSiz:      0 bytes in    0 Modules\t" + upper + "\n" +
           "AllSiz:      0 bytes in    0 Modules in    1 Files\n",
       modend_header(upper) + "**** 1 errors encountered ****\n",
       1},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

// A matched file that is not dumped still counts as a file, with 0 bytes
// and 0 modules.
TEST_F(DriverFiles, FileWithNoTypesSelectedStillCounts) {
  file("foo.obj", simple_module("FOO", "_TEXT", 16));
  const std::string refused =
      "File: FOO.OBJ\nSelected record types:\n**** Error: no record types selected ****\n";
  const run_case cases[] = {
      {{"+S", "-o", "foo.obj"},
       "FilSiz:      0 bytes in    0 Modules\tFOO.OBJ\n"
       "AllSiz:      0 bytes in    0 Modules in    1 Files\n",
       refused + "**** 1 errors encountered ****\n",
       1},
      {{"+V", "foo.obj", "foo.obj"},
       "AllSiz:      0 bytes in    0 Modules in    2 Files\n",
       refused + refused + "**** 2 errors encountered ****\n",
       1},
      {{"+HU", "foo.obj"}, "", refused + "**** 1 errors encountered ****\n", 1},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

#ifndef _WIN32
// Keeps every free file descriptor taken for its lifetime, so that open()
// fails with EMFILE while stat() still works: the one way to make a file
// that the search found unopenable even for root.  (On Windows a file held
// by another program that shares it with no one is such a file.)
struct no_free_descriptors {
  rlimit saved{};
  std::vector<int> taken;
  no_free_descriptors() {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    if (low.rlim_cur > 64) low.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken.push_back(fd);
    }
  }
  ~no_free_descriptors() {
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  explicit no_free_descriptors(const std::string&) : no_free_descriptors() {}
};
#else
using no_free_descriptors = exclusive_hold;
#endif

// Makes `dir` the current directory for its lifetime.
struct inside_directory {
  fs::path saved = fs::current_path();
  explicit inside_directory(const std::string& dir) { fs::current_path(dir); }
  ~inside_directory() { fs::current_path(saved); }
};

TEST_F(DriverFiles, FileThatCannotBeOpenedStillCounts) {
  file("foo.obj", simple_module("FOO", "_TEXT", 16));
  inside_directory here(dir);
  int status = -1;
  bool open_failed = false;
  captured_output output = capture_output([&] {
    no_free_descriptors exhausted("foo.obj");
    int probe = open_for_reading("foo.obj");
    open_failed = probe < 0;
    if (probe >= 0) close(probe);
    // Names without wildcards are found by lstat alone, which needs no
    // descriptor.
    status = run_program_here({"+S", "foo.obj", "+F", "foo.obj"});
  });
  ASSERT_TRUE(open_failed) << "could not use up the file descriptors";

  // The box of FOO.OBJ (7 characters) has the name at columns 25 to 31.
  const std::string top = "\xC9" + std::string(57, '\xCD') + "\xBB";
  const std::string middle =
      "\xBA" + std::string(24, ' ') + "FOO.OBJ" + std::string(26, ' ') + "\xBA";
  const std::string bottom = "\xC8" + std::string(57, '\xCD') + "\xBC";
  EXPECT_EQ(output.out, "FilSiz:      0 bytes in    0 Modules\tFOO.OBJ\n" + top + "\n" + middle +
                            "\n" + bottom +
                            "\nFilSiz:      0 bytes in    0 Modules\tFOO.OBJ\n"
                            "AllSiz:      0 bytes in    0 Modules in    2 Files\n");
  const std::string cant_open = "**** Error: can't open file 'FOO.OBJ' ****\n";
  EXPECT_EQ(output.err, BANNER + modend_header("FOO.OBJ") + cant_open + modend_header("FOO.OBJ") +
                            cant_open + "**** 2 errors encountered ****\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(file_count, 2u);
  EXPECT_EQ(error_count, 2u);
  reset_run_state();
}

// With both streams in one place, every line comes in the order in which it
// was printed: standard output is flushed before standard error is written.
TEST_F(DriverFiles, BothStreamsKeepTheirOrder) {
  file("a.obj", simple_module("A", "_TEXT", 16));
  file("b.obj", omf_record(0xA1, {}));
  inside_directory here(dir);
  int status = -1;
  std::string merged = capture_merged([&] { status = run_program_here({"+S", "a.obj", "b.obj"}); });
  EXPECT_EQ(merged, BANNER + modend_header("A.OBJ") +
                        "ModSiz:     16\tA.OBJ(A)\n"
                        "FilSiz:     16 bytes in    1 Modules\tA.OBJ\n" +
                        modend_header("B.OBJ") +
                        "TYPEA1\t*** Unknown record type ***\n"
                        "*** At offset: 00000000H in file: b.obj\n"
                        "FilSiz:      0 bytes in    0 Modules\tB.OBJ\n"
                        "AllSiz:     16 bytes in    1 Modules in    2 Files\n"
                        "**** 1 errors encountered ****\n");
  EXPECT_EQ(status, 1);
  reset_run_state();
}

TEST_F(DriverFiles, ErrorSummaryCountsEveryErrorOfTheRun) {
  // a.obj: a BLKDEF with a wrong checksum (0x86 for 0x85), then an unknown
  // type; b.obj: an unknown type.
  file("a.obj", cat(omf_bad_checksum(omf_record(0x7A, {})), omf_record(0x06, {})));
  file("b.obj", omf_record(0xA1, {0x01, 0x02}));
  const run_case cases[] = {
      {{"+S", "a.obj", "b.obj"},
       "*** Error: Checksum 0x86 unequal to computed checksum 0x85\n"
       "*** At offset: 00000000H in file: a.obj\n"
       "TYPE06\t*** Unknown record type ***\n"
       "*** At offset: 00000004H in file: a.obj\n"
       "FilSiz:      0 bytes in    0 Modules\tA.OBJ\n"
       "TYPEA1\t*** Unknown record type ***\n"
       "*** At offset: 00000000H in file: b.obj\n"
       "FilSiz:      0 bytes in    0 Modules\tB.OBJ\n"
       "AllSiz:      0 bytes in    0 Modules in    2 Files\n",
       modend_header("A.OBJ") + modend_header("B.OBJ") + "**** 3 errors encountered ****\n",
       1},
      {{"+k", "b.obj", "b.obj", "b.obj", "b.obj", "b.obj", "b.obj", "b.obj", "b.obj", "b.obj",
        "b.obj", "b.obj", "b.obj"},
       [] {
         std::string s;
         for (int i = 0; i < 12; i++) {
           s += "TYPEA1\t*** Unknown record type ***\n*** At offset: 00000000H in file: b.obj\n";
         }
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 12; i++) s += "File: B.OBJ\nSelected record types:\n BLKEND \n";
         return s + "**** 12 errors encountered ****\n";
       }(),
       1},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

// A field too large for its buffer where that is fatal (SEGDEF contents over
// 128 bytes, a COMENT text over 4096) ends the run at once: no later file, no
// totals, no summary.  It does so whether or not the record is shown.
TEST_F(DriverFiles, FatalOversizedFieldEndsTheRunAtOnce) {
  file("seg.obj", omf_record(0x98, cat(0x60, fill_bytes(199))));
  file("a.obj", simple_module("A", "_TEXT", 16));
  // THEADR "c" takes the first 6 bytes; the COMENT is never selected by +S.
  file("com.obj", cat(theadr("c"), coment(0x00, 0x00, std::string(4097, 'z')), modend()));
  file("raw.obj", cat(theadr("c"), coment(0x80, 0xE8, std::string(5000, 'z')), modend()));
  const run_case cases[] = {
      {{"+S", "com.obj", "a.obj"},
       "*** Record has data too large (4097 bytes) for 4096-byte buffer\n"
       "*** At offset: 00000006H in file: com.obj\n",
       modend_header("COM.OBJ"),
       1},
      {{"+S", "raw.obj"},
       "*** Record has data too large (5000 bytes) for 4096-byte buffer\n"
       "*** At offset: 00000006H in file: raw.obj\n",
       modend_header("RAW.OBJ"),
       1},
      {{"+S", "seg.obj", "a.obj"},
       "*** Record has data too large (200 bytes) for 128-byte buffer\n"
       "*** At offset: 00000000H in file: seg.obj\n",
       modend_header("SEG.OBJ"),
       1},
      {{"+S", "a.obj", "seg.obj", "a.obj"},
       "ModSiz:     16\tA.OBJ(A)\n"
       "FilSiz:     16 bytes in    1 Modules\tA.OBJ\n"
       "*** Record has data too large (200 bytes) for 128-byte buffer\n"
       "*** At offset: 00000000H in file: seg.obj\n",
       modend_header("A.OBJ") + modend_header("SEG.OBJ"),
       1},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

TEST_F(DriverFiles, PatternMatchingNothingIsSilent) {
  file("foo.obj", simple_module("FOO"));
  fs::create_directories(fs::path(dir) / "sub");
  const run_case cases[] = {
      {{"+A", "*.xyz", "missing/*.obj", "sub/*", "foo.obj/?", "f?o.lib"}, "", "", 0},
      {{"+S", "*.xyz"}, "AllSiz:      0 bytes in    0 Modules in    0 Files\n", "", 0},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

// A name written out that gives no file to dump gets the same headers and
// error as a file that cannot be opened, with the argument as written, in
// capitals; it is not counted as a file.  With no record type selected the
// file is not tried, and that is the error.
TEST_F(DriverFiles, NameMatchingNothingCannotBeOpened) {
  file("foo.obj", simple_module("FOO"));
  fs::create_directories(fs::path(dir) / "sub");
  const std::string cannot_open_sub = modend_header("SUB") + "**** Error: can't open file 'SUB' ****\n";
  const run_case cases[] = {
      {{"nothing.obj"},
       "",
       "File: NOTHING.OBJ\nSelected record types:\n**** Error: no record types selected ****\n"
       "**** 1 errors encountered ****\n",
       1},
      {{"+S", "missing/foo.obj", "sub", "sub/", "foo.obj/", "Foo.obj", "sub", "~{x}_Y.obj"},
       "ModSiz:     16\tFOO.OBJ(FOO)\nFilSiz:     16 bytes in    1 Modules\tFOO.OBJ\n"
       "AllSiz:     16 bytes in    1 Modules in    1 Files\n",
       modend_header("MISSING/FOO.OBJ") +
           "**** Error: can't open file 'MISSING/FOO.OBJ' ****\n" + cannot_open_sub +
           modend_header("SUB/") + "**** Error: can't open file 'SUB/' ****\n" +
           modend_header("FOO.OBJ/") + "**** Error: can't open file 'FOO.OBJ/' ****\n" +
           modend_header("FOO.OBJ") + cannot_open_sub + modend_header("~{X}_Y.OBJ") +
           "**** Error: can't open file '~{X}_Y.OBJ' ****\n" + "**** 6 errors encountered ****\n",
       1},
      // The box, asked for, comes before the error as for any file.
      {{"+SF", "gone"},
       "\xC9" + std::string(57, '\xCD') + "\xBB\n\xBA" + std::string(24, ' ') + " GONE " +
           std::string(27, ' ') + "\xBA\n\xC8" + std::string(57, '\xCD') + "\xBC\n" +
           "AllSiz:      0 bytes in    0 Modules in    0 Files\n",
       modend_header("GONE") + "**** Error: can't open file 'GONE' ****\n"
           "**** 1 errors encountered ****\n",
       1},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

TEST_F(DriverFiles, TotalsSumEveryMatchedFile) {
  file("a.obj", simple_module("A", "_TEXT", 16));
  file("b.obj", cat(simple_module("B1", "_TEXT", 32), simple_module("B2", "_DATA", 48)));
  const std::string mods_a = "ModSiz:     16\tA.OBJ(A)\n";
  const std::string mods_b = "ModSiz:     32\tB.OBJ(B1)\nModSiz:     48\tB.OBJ(B2)\n";
  const std::string fil_a = "FilSiz:     16 bytes in    1 Modules\tA.OBJ\n";
  const std::string fil_b = "FilSiz:     80 bytes in    2 Modules\tB.OBJ\n";
  const run_case cases[] = {
      {{"+S", "*.obj", "A.OBJ"},
       mods_a + fil_a + mods_b + fil_b + mods_a + fil_a +
           "AllSiz:    112 bytes in    4 Modules in    3 Files\n",
       modend_header("A.OBJ") + modend_header("B.OBJ") + modend_header("A.OBJ"),
       0},
      {{"+S", "a.obj", "-S", "b.obj", "+S"},
       mods_a + fil_a +
           "MODEND\t\tModType:00H  Size: 32\nMODEND\t\tModType:00H  Size: 48\n"
           "AllSiz:     96 bytes in    3 Modules in    2 Files\n",
       modend_header("A.OBJ") + modend_header("B.OBJ"),
       0},
  };
  run_cases(std::begin(cases), std::end(cases), dir);
}

// Standard output that cannot be written: the run goes on, then says so on
// standard error after everything else and fails.
TEST_F(DriverFiles, FailedWritesToStandardOutputAreReported) {
  if (ON_WINDOWS || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  file("a.obj", simple_module("A", "_TEXT", 16));
  file("b.obj", omf_record(0xA1, {}));
  file("seg.obj", omf_record(0x98, cat(0x60, fill_bytes(199))));
  const std::string failed =
      std::string("omfpeek: error writing standard output: ") + std::strerror(ENOSPC) + "\n";
  const run_case cases[] = {
      {{}, "", failed, 1},
      {{"+S", "a.obj"}, "", modend_header("A.OBJ") + failed, 1},
      {{"+S", "b.obj"},
       "",
       modend_header("B.OBJ") + "**** 1 errors encountered ****\n" + failed,
       1},
      // A fatal end of run says so too.
      {{"+S", "seg.obj", "a.obj"}, "", modend_header("SEG.OBJ") + failed, 1},
  };
  for (const run_case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE("arguments " + joined);
    run_options options;
    options.cwd = dir;
    options.stdout_path = "/dev/full";
    expect_run(run_omfpeek(c.args, options), "", BANNER + c.err, c.status);
  }
}

}  // namespace
