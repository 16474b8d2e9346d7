// SPDX-License-Identifier: MIT
// Output for a reader: on a terminal, or with --utf8, the bytes written are
// turned into UTF-8 (code page 437 for what is not valid UTF-8, glyphs for the
// control bytes), so that nothing from a file or a file name can steer the
// terminal; into files and pipes they stay as they are.
//
// In-process tests drive the writer directly and compare with the tests' own
// conversion (support/reader_text.h); whole runs put the program's standard
// output and standard error on pseudo-terminals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/output.h"
#include "support/capture.h"
#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/reader_text.h"
#include "support/run.h"

namespace {

using reader_text::for_reader;
using reader_text::glyph;
using reader_text::is_inert_utf8;

// ---- the writer, in process ----

// What standard output receives for `pieces` written one after another for a
// reader, with a flush after each when `flush_each` is set.
std::string written_for_reader(const std::vector<std::string>& pieces, bool flush_each) {
  std::string out = in_process::capture_output([&] {
    reset_output();
    decide_text_conversion(true, false);
    for (const std::string& piece : pieces) {
      out_bytes(piece.data(), piece.size());
      if (flush_each) out_flush();
    }
    out_flush_final();
    reset_output();
  }).out;
  return out;
}

std::string written_for_reader(const std::string& text) { return written_for_reader({text}, false); }

// For long texts: equal, or where they first differ (a full diff of
// megabytes would take the test's time).
testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  const size_t from = i < 16 ? 0 : i - 16;
  return testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at " << i
         << ": got " << testing::PrintToString(got.substr(from, 40)) << ", want "
         << testing::PrintToString(want.substr(from, 40));
}

struct conversion_case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(ReaderText, BytesBecomeWhatTheRulesSay) {
  const conversion_case cases[] = {
      {"printable ASCII, tab and newline pass", "Name:\tCODE ~!\n", "Name:\tCODE ~!\n"},
      {"escape sequences lose their ESC", "\x1B]0;title\x07\x1B[2J",
       "\xE2\x86\x90]0;title\xE2\x80\xA2\xE2\x86\x90[2J"},
      {"CR, DEL and NUL", std::string("a\rb\x7F" "c\0d", 7),
       "a\xE2\x99\xAA" "b\xE2\x8C\x82" "c d"},
      {"the plus-minus of the help screen", "  \xF1" "A   x", "  \xC2\xB1" "A   x"},
      {"box characters", "\xC9\xCD\xCD ", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90 "},
      // From a file, a line and a corner are a valid UTF-8 character (U+037B):
      // it passes.  The program's own box is written in UTF-8 for that reason.
      {"a valid pair is UTF-8 whatever it meant", "\xCD\xBB", "\xCD\xBB"},
      {"valid UTF-8 passes", "/home/j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.obj",
       "/home/j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.obj"},
      {"a C1 control is taken byte by byte", "\xC2\x85\xC2\x9B", "\xE2\x94\xAC\xC3\xA0\xE2\x94\xAC\xC2\xA2"},
      {"U+00A0 is the first that passes", "\xC2\xA0", "\xC2\xA0"},
      {"an overlong form", "\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},
      {"a surrogate", "\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xE2\x8C\xA0\xC3\x89\xC3\x87\xC3\x87"},
      {"a start cut off by the end of the output", "x\xE2\x94", "x\xCE\x93\xC3\xB6"},
      {"a start cut off by another character", "\xE2\x94x", "\xCE\x93\xC3\xB6x"},
      {"stray continuation bytes", "\x80\xBF", "\xC3\x87\xE2\x94\x90"},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written_for_reader(c.in), c.out);
    EXPECT_EQ(for_reader(c.in), c.out) << "the tests' own conversion";
  }
}

// Every byte value, alone and after each lead byte, comes out as the tests'
// conversion says, and inert.
TEST(ReaderText, EveryByteAndEveryPair) {
  std::string all;
  for (int b = 0; b < 256; b++) all += static_cast<char>(b);
  EXPECT_EQ(written_for_reader(all), for_reader(all));
  std::string pairs;
  for (int lead = 0x80; lead < 0x100; lead++) {
    for (int next = 0; next < 256; next++) {
      pairs += static_cast<char>(lead);
      pairs += static_cast<char>(next);
      pairs += "\xE2\x94\x80";  // a well-formed character between the pairs
    }
  }
  const std::string got = written_for_reader(pairs);
  EXPECT_TRUE(same_text(got, for_reader(pairs)));
  EXPECT_TRUE(is_inert_utf8(got));
}

// However the bytes are cut into writes, the reader sees the same text: a
// character whose bytes span two flushes is held back, not split.
TEST(ReaderText, CharactersAcrossWritesAreNotSplit) {
  const std::string text =
      "a\xC3\xA9" "b\xE2\x94\x80" "c\xF0\x9F\x98\x80" "d\xC2\x85" "e\xE2\x94" "f\xF0\x9F\x98"
      "\xC3\xF0\x90\x80\x80\xED\xA0\x80\n";
  const std::string want = for_reader(text);
  ASSERT_EQ(written_for_reader(text), want);
  for (size_t i = 0; i <= text.size(); i++) {
    for (size_t j = i; j <= text.size(); j++) {
      SCOPED_TRACE("cut at " + std::to_string(i) + " and " + std::to_string(j));
      EXPECT_EQ(written_for_reader({text.substr(0, i), text.substr(i, j - i), text.substr(j)}, true),
                want);
    }
  }
  std::vector<std::string> bytes_one_by_one;
  for (char c : text) bytes_one_by_one.push_back(std::string(1, c));
  EXPECT_EQ(written_for_reader(bytes_one_by_one, true), want);
  // A start held at the end of the run is shown for what it is, alone.
  EXPECT_EQ(written_for_reader({"x\xF0\x9F", "\x98"}, true), "x" + glyph(0xF0) + glyph(0x9F) + glyph(0x98));
}

// Far more than the writer's own buffers, in writes of every size: the text is
// the same, and the writer needs no more memory for it.
TEST(ReaderText, LongOutputInWritesOfManySizes) {
  std::string text;
  uint32_t state = 12345;
  while (text.size() < 600000) {
    state = state * 1103515245u + 12345u;
    switch ((state >> 16) % 6) {
      case 0: text += "\xE2\x95\x90"; break;
      case 1: text += static_cast<char>((state >> 8) & 0xFF); break;
      case 2: text += "plain text "; break;
      case 3: text += "\xF0\x9F\x98\x80\xC3\xA9"; break;
      case 4: text += "\x1B[1m\n"; break;
      default: text += static_cast<char>(0x80 + ((state >> 4) & 0x7F)); break;
    }
  }
  std::vector<std::string> pieces;
  for (size_t at = 0, size = 1; at < text.size(); at += size, size = size * 7 % 300007 + 1) {
    pieces.push_back(text.substr(at, size));
  }
  const std::string want = for_reader(text);
  EXPECT_TRUE(same_text(written_for_reader(text), want));
  EXPECT_TRUE(same_text(written_for_reader(pieces, false), want));
  EXPECT_TRUE(same_text(written_for_reader(pieces, true), want));
}

TEST(ReaderText, StandardErrorToo) {
  in_process::captured_output got = in_process::capture_output([] {
    reset_output();
    decide_text_conversion(true, false);
    err_out("File: %s\n", "\x1B[31m\xB0\xC3\xA9.OBJ");
    reset_output();
  });
  EXPECT_EQ(got.err, "File: \xE2\x86\x90[31m\xE2\x96\x91\xC3\xA9.OBJ\n");
}

TEST(ReaderText, FilesAndPipesGetTheBytesAsTheyAre) {
  const std::string text = "\x1B[2J\xF1\xC9\xCD\xBB\xC3\xA9\r\n";
  for (bool raw : {false, true}) {
    in_process::captured_output got = in_process::capture_output([&] {
      reset_output();
      decide_text_conversion(false, raw);  // neither stream is a terminal here
      out_bytes(text.data(), text.size());
      err_out("%s", text.c_str());
      out_flush_final();
      reset_output();
    });
    EXPECT_EQ(got.out, text);
    EXPECT_EQ(got.err, text);
  }
  // --cp437 wins over --utf8.
  in_process::captured_output got = in_process::capture_output([&] {
    reset_output();
    decide_text_conversion(true, true);
    out_bytes(text.data(), text.size());
    out_flush_final();
    reset_output();
  });
  EXPECT_EQ(got.out, text);
}

// ---- whole runs on a terminal ----

const std::string BANNER =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

// A name that tries to retitle the window and clear the screen, with the other
// bytes a terminal acts on, the box and block characters of code page 437, a
// path in UTF-8, and sequences that are not UTF-8.
std::string crafted_name() {
  std::string name = "\x1B]0;owned\x07\x1B[2J\r\x7F\x08\x0E";
  for (int b = 0xB0; b <= 0xDF; b++) name += static_cast<char>(b);
  name += "/j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80";  // jürgen/日本/😀
  name += "\xC2\x85|\xE2\x94|\xED\xA0\x80|\xF8|\xC0\xAF";
  return name;
}

// A Borland source-file COMENT (class 0xE8) names the file byte for byte.
bytes module_naming_source(const std::string& source) {
  bytes text = cat(0x00, static_cast<uint8_t>(source.size()), source);
  return cat(theadr("m1"), coment(0x00, 0xE8, text), modend());
}

run_result run_on(const std::vector<std::string>& args, const std::string& cwd, bool out_terminal,
                  bool err_terminal) {
  run_options options;
  options.cwd = cwd;
  options.out_terminal = out_terminal;
  options.err_terminal = err_terminal;
  return run_omfpeek(args, options);
}

std::string repeated(const std::string& s, int n) {
  std::string text;
  for (int i = 0; i < n; i++) text += s;
  return text;
}

TEST(TerminalRuns, NoEscapeSequenceFromAFileReachesTheTerminal) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("pseudo-terminals");
  const std::string dir = test_temp_dir();
  write_temp_file("m1.obj", module_naming_source(crafted_name()));
  const std::vector<std::string> args = {"+cV", "m1.obj"};

  run_result piped = run_on(args, dir, false, false);
  ASSERT_EQ(piped.status, 0) << describe(piped);
  // Into a pipe the name is there byte for byte, as scripts read it.
  ASSERT_NE(piped.out.find(crafted_name()), std::string::npos);

  run_result shown = run_on(args, dir, true, true);
  ASSERT_EQ(shown.status, 0) << describe(shown);
  EXPECT_TRUE(same_text(shown.out, for_reader(piped.out)));
  EXPECT_TRUE(same_text(shown.err, for_reader(piped.err)));
  EXPECT_TRUE(is_inert_utf8(shown.out));
  EXPECT_EQ(shown.out.find('\x1B'), std::string::npos);
  EXPECT_NE(shown.out.find("\xE2\x86\x90]0;owned\xE2\x80\xA2\xE2\x86\x90[2J\xE2\x99\xAA\xE2\x8C\x82"),
            std::string::npos);
  std::string blocks;
  for (int b = 0xB0; b <= 0xDF; b++) blocks += glyph(static_cast<uint8_t>(b));
  EXPECT_NE(shown.out.find(blocks), std::string::npos);
  EXPECT_NE(shown.out.find("/j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80"),
            std::string::npos)
      << "a UTF-8 path passes unchanged";

  // --utf8 gives the same into pipes; --cp437 the raw bytes on a terminal.
  std::vector<std::string> utf8_args = args;
  utf8_args.push_back("--utf8");
  run_result utf8 = run_on(utf8_args, dir, false, false);
  EXPECT_EQ(utf8.out, shown.out);
  EXPECT_EQ(utf8.err, shown.err);
  std::vector<std::string> raw_args = {"--cp437"};
  raw_args.insert(raw_args.end(), args.begin(), args.end());
  run_result raw = run_on(raw_args, dir, true, true);
  EXPECT_EQ(raw.out, piped.out);
  EXPECT_EQ(raw.err, piped.err);
}

TEST(TerminalRuns, FileNamesFoundByAWildcardAreShownInert) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("pseudo-terminals");
  const std::string dir = test_temp_dir();
  const std::string name = "\x1B[2J\x07\r\x7F\xB0\xDB\xC3\xA9\xE2\x94.obj";
  write_temp_file(name, cat(theadr("m1"), modend()));
  const std::vector<std::string> args = {"+SF", "*.obj"};

  run_result piped = run_on(args, dir, false, false);
  ASSERT_EQ(piped.status, 0) << describe(piped);
  ASSERT_NE(piped.err.find("File: " + name.substr(0, name.size() - 4) + ".OBJ\n"), std::string::npos)
      << piped.err;

  // Each stream on its own terminal, and both.
  for (auto [out_terminal, err_terminal] : {std::pair{true, false}, std::pair{false, true},
                                            std::pair{true, true}}) {
    SCOPED_TRACE(std::string(out_terminal ? "stdout" : "") + (err_terminal ? " stderr" : "") +
                 " on a terminal");
    run_result shown = run_on(args, dir, out_terminal, err_terminal);
    ASSERT_EQ(shown.status, 0) << describe(shown);
    EXPECT_EQ(shown.err, err_terminal ? for_reader(piped.err) : piped.err);
    if (out_terminal) {
      EXPECT_TRUE(is_inert_utf8(shown.out));
      // The box is the program's own: its corners are not read together with
      // the lines beside them.
      const std::string top = "\xE2\x95\x94" + repeated("\xE2\x95\x90", 57) + "\xE2\x95\x97\n";
      EXPECT_EQ(shown.out.substr(0, top.size()), top);
    } else {
      EXPECT_EQ(shown.out, piped.out);
    }
    if (err_terminal) {
      EXPECT_TRUE(is_inert_utf8(shown.err));
    }
  }
}

TEST(TerminalRuns, TheFileBoxAndTheHelpScreenInUtf8) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("pseudo-terminals");
  const std::string dir = test_temp_dir();
  write_temp_file("m1.obj", cat(theadr("m1"), modend()));
  run_result boxed = run_on({"+Fm", "m1.obj"}, dir, true, false);
  ASSERT_EQ(boxed.status, 0) << describe(boxed);
  // 59 columns: the corners, 57 lines; the path at columns 25 to 30.
  const std::string box = "\xE2\x95\x94" + repeated("\xE2\x95\x90", 57) + "\xE2\x95\x97\n" +
                          "\xE2\x95\x91" + std::string(24, ' ') + "M1.OBJ" + std::string(27, ' ') +
                          "\xE2\x95\x91\n" + "\xE2\x95\x9A" + repeated("\xE2\x95\x90", 57) +
                          "\xE2\x95\x9D\n";
  EXPECT_EQ(boxed.out, box + "THEADR\t\tModule m1\n");
  EXPECT_EQ(boxed.err, BANNER + "File: M1.OBJ\nSelected record types:\n THEADR \n");

  run_result classic = run_on({}, dir, false, false);
  ASSERT_EQ(classic.status, 1);
  std::string help_utf8;
  for (char c : classic.out) help_utf8 += c == '\xF1' ? std::string("\xC2\xB1") : std::string(1, c);
  run_result help = run_on({}, dir, true, false);
  EXPECT_EQ(help.status, 1) << describe(help);
  EXPECT_EQ(help.out, help_utf8);
  EXPECT_NE(help.out.find("  \xC2\xB1" "A              Affects *ALL*"), std::string::npos);
  EXPECT_EQ(help.err, BANNER);
  run_result long_help = run_on({"--help"}, dir, true, true);
  EXPECT_EQ(long_help.status, 0) << describe(long_help);
  EXPECT_EQ(long_help.out.substr(0, help_utf8.size()), help_utf8);
  EXPECT_EQ(long_help.err, "");
}

// The characters that a reader's terminal shows for `raw`, one column each:
// a well-formed UTF-8 character of U+00A0 and above, or a single byte.
std::vector<std::string> screen_characters(const std::string& raw) {
  std::vector<std::string> characters;
  for (size_t i = 0; i < raw.size();) {
    uint32_t c = 0;
    size_t length = static_cast<uint8_t>(raw[i]) >= 0x80 ? reader_text::decode(raw, i, c) : 0;
    if (length == 0 || c < 0xA0) length = 1;
    characters.push_back(raw.substr(i, length));
    i += length;
  }
  return characters;
}

size_t screen_columns(const std::string& shown) { return screen_characters(shown).size(); }

// On a terminal the box is as wide as the path takes on the screen: the path
// sits where a path of as many ASCII characters would, and a long one shows
// its last 53 characters, never part of one.
TEST(TerminalRuns, TheFileBoxFitsThePathOnTheScreen) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("pseudo-terminals");
  const std::string dir = test_temp_dir();
  struct box_path {
    const char* what;
    std::string name;
  };
  const box_path cases[] = {
      {"ASCII", "plain.obj"},
      {"letters of two, three and four bytes", "j\xC3\xBCrgen-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.obj"},
      {"bytes that are no UTF-8 show as one glyph each", "\xB0\xDB\xE2\x94\xFF.obj"},
      {"a C1 control shows as two glyphs", "x\xC2\x85y.obj"},
      {"53 characters of two bytes", repeated("\xC3\xA9", 49) + ".obj"},
      {"more than 53 characters: the last 53", "\xE6\x97\xA5" + repeated("a\xC3\xA9", 35) + ".obj"},
  };
  const std::string top = "\xE2\x95\x94" + repeated("\xE2\x95\x90", 57) + "\xE2\x95\x97";
  const std::string bottom = "\xE2\x95\x9A" + repeated("\xE2\x95\x90", 57) + "\xE2\x95\x9D";
  for (const box_path& c : cases) {
    SCOPED_TRACE(c.what);
    write_temp_file(c.name, cat(theadr("m1"), modend()));
    run_result boxed = run_on({"+Fm", c.name}, dir, true, false);
    ASSERT_EQ(boxed.status, 0) << describe(boxed);
    // The path as the listing gives it (ASCII letters in capitals), cut to
    // its last 53 characters on the screen.
    std::string upper = c.name;
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    std::vector<std::string> characters = screen_characters(upper);
    if (characters.size() > 53) characters.erase(characters.begin(), characters.end() - 53);
    std::string tail;
    for (const std::string& ch : characters) tail += ch;
    const size_t before = 27 - characters.size() / 2;
    const std::string middle = "\xE2\x95\x91" + std::string(before, ' ') + for_reader(tail) +
                               std::string(57 - before - characters.size(), ' ') + "\xE2\x95\x91";
    EXPECT_EQ(boxed.out, top + "\n" + middle + "\n" + bottom + "\nTHEADR\t\tModule m1\n");
    // Each of the three lines takes 59 columns.
    for (const std::string& line : {top, middle, bottom}) EXPECT_EQ(screen_columns(line), 59u) << line;
    EXPECT_TRUE(is_inert_utf8(boxed.out));
  }
}

// What --help prints is for a reader even into a pipe, so that grep reads it
// as text; --cp437 keeps the raw bytes there, and the screen of a run
// without arguments stays as it always was.
TEST(TerminalRuns, TheLongHelpIsForAReaderInPipesToo) {
  const std::string dir = test_temp_dir();
  run_result piped = run_on({"--help"}, dir, false, false);
  ASSERT_EQ(piped.status, 0) << describe(piped);
  EXPECT_TRUE(is_inert_utf8(piped.out));
  EXPECT_NE(piped.out.find("  \xC2\xB1" "S   MODEND     Special true in-memory module size report"),
            std::string::npos);
  if (!ON_WINDOWS) {  // a pseudo-terminal
    run_result on_terminal = run_on({"--help"}, dir, true, false);
    EXPECT_EQ(on_terminal.out, piped.out);
  }

  run_result raw = run_on({"--help", "--cp437"}, dir, false, false);
  ASSERT_EQ(raw.status, 0) << describe(raw);
  EXPECT_EQ(raw.out.find("\xC2\xB1"), std::string::npos);
  EXPECT_NE(raw.out.find("  \xF1" "S   MODEND     Special"), std::string::npos);
  EXPECT_EQ(for_reader(raw.out), piped.out);

  run_result classic = run_on({}, dir, false, false);
  EXPECT_EQ(classic.status, 1);
  EXPECT_EQ(classic.out, raw.out.substr(0, classic.out.size()));
}

// A module whose listing is far larger than a terminal holds at once.
bytes large_module() {
  bytes module = cat(theadr("big"), lnames({"", "_TEXT", "CODE"}), segdef(0x28, 0xFFFF, 2, 3, 1));
  bytes data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 300; i++) module = cat(module, ledata(1, 0, data));
  return cat(module, modend());
}

// A classic run on a terminal that reported records of later OMF as errors
// ends with a hint to the modern reading, after the error summary; into a
// pipe or a file nothing changes.
TEST(TerminalRuns, ClassicRunsOnATerminalPointToTheModernReading) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("pseudo-terminals");
  const std::string dir = test_temp_dir();
  // Three records that the modern reading reads: a VERNUM, a VERNUM without
  // a checksum (one record, counted once) and an LNAMES without one.
  const bytes vernum = omf_record(0xCC, cat(0x03, "1.0"));
  write_temp_file("later.obj", cat(theadr("m"), vernum, omf_with_checksum(vernum, 0),
                                   omf_with_checksum(lnames({"", "CODE"}), 0), modend()));
  write_temp_file("bad.obj", cat(omf_bad_checksum(theadr("m")), modend()));
  // A later record, then a COMENT text too long for its buffer.
  write_temp_file("fatal.obj", cat(theadr("m"), vernum,
                                   omf_record(0x88, cat(bytes{0x00, 0x00}, fill_bytes(5000, 'x')))));
  auto hint = [](int n) {
    return "omfpeek: " + std::to_string(n) +
           " records of later OMF were reported as errors; --modern reads them\n";
  };
  struct hint_case {
    const char* what;
    std::vector<std::string> args;
    std::string tail;  // the end of standard error on a terminal
  };
  const hint_case cases[] = {
      // Two unknown types, a checksum error of the VERNUM and one of the
      // LNAMES.
      {"records of later OMF", {"+A", "later.obj"}, "**** 4 errors encountered ****\n" + hint(3)},
      {"two files add up", {"+S", "later.obj", "later.obj"},
       "**** 8 errors encountered ****\n" + hint(6)},
      {"only the files read in the classic way", {"+A", "--modern", "later.obj", "--classic",
                                                  "later.obj"},
       "**** 4 errors encountered ****\n" + hint(3)},
      {"read in the modern way: no errors", {"--modern", "+A", "later.obj"}, " LIDATA  MSLIBR  MSLEND  LPUBDF \n"},
      {"errors of classic records alone", {"+A", "bad.obj"}, "**** 1 errors encountered ****\n"},
      {"a run ended by an oversized field", {"+A", "fatal.obj"}, " LIDATA  MSLIBR  MSLEND  LPUBDF \n"},
  };
  for (const hint_case& c : cases) {
    SCOPED_TRACE(c.what);
    run_result piped = run_on(c.args, dir, false, false);
    run_result shown = run_on(c.args, dir, false, true);
    ASSERT_TRUE(shown.exited()) << describe(shown);
    ASSERT_GE(shown.err.size(), c.tail.size());
    EXPECT_EQ(shown.err.substr(shown.err.size() - c.tail.size()), c.tail);
    EXPECT_EQ(shown.status, piped.status);
    // The pipe gets no hint: the same text without it.
    const size_t hint_at = shown.err.find("omfpeek: ");
    EXPECT_EQ(piped.err, shown.err.substr(0, hint_at));
    // A terminal on standard output alone changes nothing either.
    run_result out_shown = run_on(c.args, dir, true, false);
    EXPECT_EQ(out_shown.err, piped.err);
  }
}

TEST(TerminalRuns, ATerminalThatGoesAwayEndsTheRunAsAWriteError) {
  if (ON_WINDOWS) GTEST_SKIP() << POSIX_ONLY_REASON("pseudo-terminals");
  const std::string dir = test_temp_dir();
  write_temp_file("big.obj", large_module());
  const std::string message = "omfpeek: error writing standard output: Input/output error\n";
  run_result whole = run_on({"+AVH", "big.obj"}, dir, false, false);
  ASSERT_EQ(whole.status, 0) << describe(whole);
  ASSERT_GT(whole.out.size(), 1000000u);

  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGHUP" : "master side closed");
    run_options options;
    options.cwd = dir;
    options.out_terminal = true;
    options.hang_up_after = 4096;
    options.hang_up_by_signal = by_signal;
    options.timeout_seconds = 30;
    run_result r = run_omfpeek({"+AVH", "big.obj"}, options);
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, BANNER.size()), BANNER);
    ASSERT_GE(r.err.size(), message.size());
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << r.err;
    EXPECT_LT(r.out.size(), whole.out.size());
  }
}

}  // namespace
