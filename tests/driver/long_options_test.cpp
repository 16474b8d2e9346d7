// SPDX-License-Identifier: MIT
// Long options as a user meets them: --help, --version, "--", --modern and
// --classic, --utf8 and --cp437, and every argument that begins with "--" but
// is no option, each run with both streams in pipes and compared byte for byte.
//
// OMFPEEK_VERSION (the project version) is a compile definition set by
// tests/CMakeLists.txt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options.h"
#include "support/capture.h"
#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/run.h"

namespace {

const std::string BANNER =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

// The block that --help prints after the help screen, for the options that
// exist.
const std::string LONG_BLOCK =
    "\n"
    "Long options:\n"
    "  --modern    Read the files named after it as today's tool chains write them:\n"
    "              32-bit forms, COMDAT and the other later records, checksums of 0,\n"
    "              fix-ups and iterated data decoded, paths as found.\n"
    "  --classic   Back to the classic reading (the default), for the files after it.\n"
    "  --utf8      Write UTF-8 for a reader even into a pipe or a file.\n"
    "  --cp437     Write raw code page 437 bytes even to a terminal.\n"
    "  --json      Print the size and symbol reports as JSON Lines, not the listing.\n"
    "  --compare   Compare the module sizes of the two files named after it.\n"
    "  --disassemble\n"
    "              Disassemble the code of every module, its fix-ups by name.\n"
    "  --dictionary\n"
    "              Dump and check the dictionary of every library.\n"
    "  --link      Show what a link of the files would include, and what stays\n"
    "              unresolved or is defined twice.\n"
    "  --help      This screen.\n"
    "  --version   The version of omfpeek.\n"
    "  --          Every later argument is a file name.\n";

std::string unknown(const std::string& argument) {
  return "omfpeek: unknown option '" + argument +
         "'\nTry 'omfpeek --help' for more information.\n";
}

// The help screen of a run without arguments (checked line by line against
// the flag table in driver_test.cpp), in code page 437 and in UTF-8.
std::string classic_help() {
  static const std::string text = run_omfpeek({}).out;
  return text;
}
std::string utf8_help() {
  std::string text;
  for (char c : classic_help()) {
    if (c == '\xF1') {
      text += "\xC2\xB1";  // U+00B1, the plus-minus sign
    } else {
      text += c;
    }
  }
  return text;
}

struct long_case {
  const char* what;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

class LongOptions : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = test_temp_dir();
    // Files whose names look like options: found only after "--".
    for (const char* name : {"m1.obj", "--help", "+m", "-"}) {
      write_temp_file(name, cat(theadr("m1"), modend()));
    }
  }
  void check(const long_case* begin, const long_case* end) {
    for (const long_case* c = begin; c != end; c++) {
      SCOPED_TRACE(c->what);
      run_result r = run_omfpeek(c->args, dir);
      ASSERT_TRUE(r.exited()) << describe(r);
      EXPECT_EQ(r.out, c->out);
      EXPECT_EQ(r.err, c->err);
      EXPECT_EQ(r.status, c->status);
    }
  }
};

// What a run of +m on one of the files prints: the THEADR line, and on
// standard error its header.
const std::string THEADR_LINE = "THEADR\t\tModule m1\n";
std::string theadr_header(const std::string& upper_path) {
  return "File: " + upper_path + "\nSelected record types:\n THEADR \n";
}
// A name, written out, that names no file: refused as a file that cannot be
// opened (under +m).
std::string no_such_file(const std::string& upper_path) {
  return theadr_header(upper_path) + "**** Error: can't open file '" + upper_path + "' ****\n";
}
const std::string ONE_ERROR = "**** 1 errors encountered ****\n";

TEST_F(LongOptions, HelpAndVersion) {
  ASSERT_EQ(classic_help().substr(0, 17), "This program dump");
  ASSERT_NE(classic_help().find('\xF1'), std::string::npos) << "the classic screen keeps its byte";
  // What --help prints is for a reader, into these pipes too; --cp437 gives
  // the raw bytes of the classic screen.
  const std::string help = utf8_help() + LONG_BLOCK;
  const std::string raw_help = classic_help() + LONG_BLOCK;
  const std::string version = std::string("omfpeek ") + OMFPEEK_VERSION + "\n";
  const long_case cases[] = {
      {"--help: the screen, the block, no banner", {"--help"}, help, "", 0},
      {"--version", {"--version"}, version, "", 0},
      {"--help after flags and files: nothing dumped", {"+m", "m1.obj", "--help"}, help, "", 0},
      {"the first of --help and --version decides", {"--help", "--version"}, help, "", 0},
      {"the first of --version and --help decides", {"--version", "--help"}, version, "", 0},
      {"--help before an unknown option", {"--help", "--bogus"}, help, "", 0},
      {"--version before an unknown option", {"--version", "---"}, version, "", 0},
      {"--modern and --classic do not stop the scan", {"--modern", "--classic", "--version"},
       version, "", 0},
      {"--version after -- is a file name (of no file)", {"+m", "--", "--version"}, "",
       BANNER + no_such_file("--VERSION") + ONE_ERROR, 1},
      // --utf8 and --cp437 hold wherever they stand, the last one given.
      {"--utf8 changes nothing for --help", {"--utf8", "--help"}, help, "", 0},
      {"--cp437 gives the raw bytes", {"--help", "--cp437"}, raw_help, "", 0},
      {"--cp437 last", {"--utf8", "--cp437", "--help"}, raw_help, "", 0},
      {"--utf8 last", {"--cp437", "--help", "--utf8"}, help, "", 0},
      {"--cp437 after -- is a file name", {"--help", "--", "--cp437"}, help, "", 0},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(LongOptions, UnknownOptionsAreRefusedBeforeAnythingIsDumped) {
  // A byte that is no UTF-8 cannot reach a Windows program, whose command
  // line is UTF-16: there the odd character is U+00B0 in UTF-8, which a
  // reader's text keeps as it is.
  const std::string odd = ON_WINDOWS ? "\xC2\xB0" : "\xB0";
  const std::string odd_for_reader = ON_WINDOWS ? "\xC2\xB0" : "\xE2\x96\x91";
  const long_case cases[] = {
      {"three dashes", {"---"}, "", unknown("---"), 2},
      {"an empty name with a value", {"--="}, "", unknown("--="), 2},
      {"no option takes a value", {"--help=x"}, "", unknown("--help=x"), 2},
      {"--version with a value", {"--version="}, "", unknown("--version="), 2},
      {"--modern with a value", {"--modern=1"}, "", unknown("--modern=1"), 2},
      {"case matters", {"--HELP"}, "", unknown("--HELP"), 2},
      {"a prefix is no option", {"--hel"}, "", unknown("--hel"), 2},
      {"nor a longer word", {"--helpme"}, "", unknown("--helpme"), 2},
      {"a space inside", {"--help "}, "", unknown("--help "), 2},
      {"after flags and files: no banner, nothing dumped", {"+m", "m1.obj", "--bogus"}, "",
       unknown("--bogus"), 2},
      {"the first unknown one is named", {"--bogus", "--other", "--help"}, "", unknown("--bogus"),
       2},
      {"before --version", {"+S", "--x", "--version"}, "", unknown("--x"), 2},
      {"the argument as written", {"--\x1B[2J\x07" + odd}, "", unknown("--\x1B[2J\x07" + odd), 2},
      {"--utf8 holds for the message too", {"--\x1B[2J\x07" + odd, "--utf8"}, "",
       unknown("--\xE2\x86\x90[2J\xE2\x80\xA2" + odd_for_reader), 2},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(LongOptions, EndOfOptionsAndArgumentsOfClassicMeaning) {
  const std::string all_zero = "AllSiz:      0 bytes in    0 Modules in    0 Files\n";
  const long_case cases[] = {
      {"-- alone: arguments, so the banner; nothing asked for", {"--"}, "", BANNER, 0},
      {"only long options: the banner", {"--modern"}, "", BANNER, 0},
      {"--classic, --utf8, --cp437 alone", {"--classic", "--utf8", "--cp437"}, "", BANNER, 0},
      {"only long options and +S: the empty total", {"+S", "--modern"}, all_zero, BANNER, 0},
      {"after --, a name with dashes is a file", {"+m", "--", "--help"}, THEADR_LINE,
       BANNER + theadr_header("--HELP"), 0},
      {"after --, + and - begin file names", {"--", "+m", "-"}, "", BANNER +
       "File: +M\nSelected record types:\n**** Error: no record types selected ****\n"
       "File: -\nSelected record types:\n**** Error: no record types selected ****\n"
       "**** 2 errors encountered ****\n", 1},
      {"a second -- is a file name", {"+m", "--", "--"}, "", BANNER + no_such_file("--") + ONE_ERROR,
       1},
      {"unknown options after -- are file names", {"+m", "--", "--bogus", "m1.obj"}, THEADR_LINE,
       BANNER + no_such_file("--BOGUS") + theadr_header("M1.OBJ") + ONE_ERROR, 1},
      {"before --, the flags hold for the files after it", {"+m", "m1.obj", "--", "m1.obj"},
       THEADR_LINE + THEADR_LINE, BANNER + theadr_header("M1.OBJ") + theadr_header("M1.OBJ"), 0},
      {"--modern between files", {"+m", "m1.obj", "--modern", "m1.obj", "--classic"},
       THEADR_LINE + THEADR_LINE, BANNER + theadr_header("M1.OBJ") + theadr_header("m1.obj"), 0},
      // '-' and '+' alone are flag arguments without letters, the empty
      // argument a file argument that names no file.
      {"- alone", {"+S", "-"}, all_zero, BANNER, 0},
      {"+ alone", {"+S", "+"}, all_zero, BANNER, 0},
      {"an empty argument: a name of no file", {"+S", ""}, all_zero,
       BANNER + "File: \nSelected record types:\n MODEND \n**** Error: can't open file '' ****\n" +
           ONE_ERROR,
       1},
      {"- alone does not end the options", {"-", "--bogus"}, "", unknown("--bogus"), 2},
  };
  check(std::begin(cases), std::end(cases));
}

// --modern and --classic switch the reading for the file arguments to their
// right, as the walk passes them.
TEST(LongOptionWalk, ModernAndClassicArePositional) {
  struct walk_case {
    std::vector<const char*> arguments;
    bool modern;
  };
  const walk_case cases[] = {
      {{}, false},
      {{"--modern"}, true},
      {{"--modern", "--classic"}, false},
      {{"--classic", "--modern"}, true},
      {{"--modern", "--utf8", "--cp437"}, true},
      {{"--modern", "--classic=x"}, true},
      {{"--modern=x"}, false},
  };
  for (const walk_case& c : cases) {
    std::string joined;
    for (const char* a : c.arguments) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    reset_run_state();
    for (const char* a : c.arguments) apply_long_option(a);
    EXPECT_EQ(modern_mode, c.modern);
  }
  reset_run_state();
}

}  // namespace
