// SPDX-License-Identifier: MIT
// The process runner: exact bytes on both streams, no deadlock on large
// outputs, redirection, working directory, input, signals and time limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/run.h"

namespace {

#ifndef _WIN32
run_result sh(const std::string& script, run_options options = {}) {
  return run_process("/bin/sh", {"-c", script}, options);
}

TEST(RunProcess, CapturesBothStreamsByteForByte) {
  run_result r = sh("printf 'a\\000b\\r\\n\\376'; printf 'err\\t' >&2; exit 3");
  ASSERT_TRUE(r.spawn_error.empty()) << r.spawn_error;
  EXPECT_EQ(r.out, std::string("a\0b\r\n\xFE", 6));
  EXPECT_EQ(r.err, "err\t");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.exited());
  EXPECT_EQ(describe(r), "status 3, 6 bytes out, 4 bytes err");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far more than a pipe holds, written to both streams in turn.
  run_result r = sh(
      "i=0; while [ $i -lt 4 ]; do head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; "
      "i=$((i+1)); done");
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out.size(), 1200000u);
  EXPECT_EQ(r.err.size(), 1200000u);
}

TEST(RunProcess, StdoutToAFile) {
  std::string path = test_temp_dir() + "/out.txt";
  run_options to_file;
  to_file.stdout_path = path;
  run_result r = sh("printf 'listed'; printf 'note' >&2", to_file);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "note");
  EXPECT_EQ(read_text_file(path), "listed");

  // A full device makes the child's writes fail.
  run_options full;
  full.stdout_path = "/dev/full";
  run_result f = run_process("/bin/sh", {"-c", "exec head -c 10 /dev/zero"}, full);
  EXPECT_EQ(f.status, 1) << describe(f);
  EXPECT_NE(f.err.find("No space left on device"), std::string::npos) << f.err;
}

TEST(RunProcess, WorkingDirectoryAndInput) {
  std::string dir = test_temp_dir();
  run_options in_dir;
  in_dir.cwd = dir;
  run_result r = sh("pwd -P", in_dir);
  EXPECT_EQ(r.out, std::filesystem::canonical(dir).string() + "\n");

  run_options with_input;
  with_input.stdin_data = std::string(200000, 'x') + "end";
  run_result c = run_process("/bin/cat", {}, with_input);
  EXPECT_EQ(c.status, 0) << describe(c);
  EXPECT_EQ(c.out, with_input.stdin_data);

  // Without input the child reads end of file at once.
  EXPECT_EQ(run_process("/bin/cat", {}, run_options{}).out, "");
}

TEST(RunProcess, SignalsTimeoutsAndFailures) {
  run_result killed = sh("kill -9 $$");
  EXPECT_FALSE(killed.exited());
  EXPECT_EQ(killed.signal, 9);

  run_options short_limit;
  short_limit.timeout_seconds = 1;
  run_result slow = sh("exec sleep 20", short_limit);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.exited());

  run_result missing = run_process("/nonexistent/program", {}, run_options{});
  EXPECT_FALSE(missing.spawn_error.empty());
  EXPECT_FALSE(missing.exited());
}

TEST(RunProcess, StreamsOnPseudoTerminals) {
  const std::string script =
      "if [ -t 1 ]; then printf 'out tty\\n\\001\\377'; else printf 'out pipe'; fi; "
      "if [ -t 2 ]; then printf 'err tty\\n' >&2; else printf 'err pipe' >&2; fi";
  run_result neither = sh(script);
  EXPECT_EQ(neither.out, "out pipe");
  EXPECT_EQ(neither.err, "err pipe");

  // Raw mode: a newline stays a newline, every byte arrives as it was written.
  run_options out_only;
  out_only.out_terminal = true;
  run_result o = sh(script, out_only);
  EXPECT_EQ(o.status, 0) << describe(o);
  EXPECT_EQ(o.out, "out tty\n\001\377");
  EXPECT_EQ(o.err, "err pipe");

  run_options both;
  both.out_terminal = both.err_terminal = true;
  run_result b = sh(script, both);
  EXPECT_EQ(b.out, "out tty\n\001\377");
  EXPECT_EQ(b.err, "err tty\n");
}

TEST(RunProcess, TerminalThatGoesAway) {
  // A writer that never stops: once the terminal's master side is closed its
  // writes fail (EIO), and it ends.
  run_options closed;
  closed.out_terminal = true;
  closed.hang_up_after = 1000;
  closed.timeout_seconds = 20;
  run_result c = sh("exec yes", closed);
  EXPECT_EQ(c.status, 1) << describe(c);
  EXPECT_GE(c.out.size(), 1000u);
  EXPECT_NE(c.err.find("Input/output error"), std::string::npos) << c.err;

  // Sent SIGHUP instead, a shell without a handler ends by the signal.
  run_options signalled = closed;
  signalled.hang_up_by_signal = true;
  run_result s = sh("exec yes", signalled);
  EXPECT_EQ(s.signal, SIGHUP) << describe(s);
}

#else
// Without /bin/sh, the runner is tried on the program itself below.
#define SH_REASON POSIX_ONLY_REASON("/bin/sh, signals and pseudo-terminals")
TEST(RunProcess, CapturesBothStreamsByteForByte) { GTEST_SKIP() << SH_REASON; }
TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) { GTEST_SKIP() << SH_REASON; }
TEST(RunProcess, StdoutToAFile) { GTEST_SKIP() << SH_REASON; }
TEST(RunProcess, WorkingDirectoryAndInput) { GTEST_SKIP() << SH_REASON; }
TEST(RunProcess, SignalsTimeoutsAndFailures) { GTEST_SKIP() << SH_REASON; }
TEST(RunProcess, StreamsOnPseudoTerminals) { GTEST_SKIP() << SH_REASON; }
TEST(RunProcess, TerminalThatGoesAway) { GTEST_SKIP() << SH_REASON; }
#endif

const std::string BANNER =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

// Every argument reaches the program as it was given, whatever it holds
// that a command line must quote (Windows puts them in one line of text
// and the program takes them apart again): the names come back in the
// can't-open errors, upper-cased, in order.
TEST(RunProgram, ArgumentsArriveAsGiven) {
  const std::vector<std::string> names = {
      "plain.obj",          "with space.obj",    "tab\there.obj",      "quote\"in.obj",
      "\"quoted\".obj",     "back\\slash.obj",   "trailing\\",        "two\\\\\"q.obj",
      "end\\\\",           "\\\\server\\x.obj",  "\xC3\xA9t\xC3\xA9.obj",  "\xE6\x97\xA5\xE6\x9C\xAC.obj",
      "%PATH%.obj",         "a&b|c<d>e^f.obj",   "semi;colon.obj"};
  std::vector<std::string> args = {"+S"};
  args.insert(args.end(), names.begin(), names.end());
  run_result r = run_omfpeek(args, test_temp_dir());
  ASSERT_TRUE(r.exited()) << describe(r);
  std::string expected = BANNER;
  for (const std::string& name : names) {
    std::string upper = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    expected += "File: " + upper + "\nSelected record types:\n MODEND \n" +
                "**** Error: can't open file '" + upper + "' ****\n";
  }
  expected += "**** " + std::to_string(names.size()) + " errors encountered ****\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(r.status, 1);
}

// Both streams byte for byte and in full however much is written (the
// runner drains them together), the working directory, a file as standard
// output, and a program that cannot be started.
TEST(RunProgram, StreamsDirectoryFileAndFailures) {
  const std::string dir = test_temp_dir();
  bytes library;
  for (int i = 0; i < 4000; i++) library = cat(library, simple_module("m" + std::to_string(i)));
  write_temp_file("many.obj", library);
  run_result big = run_omfpeek({"+AV", "many.obj"}, dir);
  ASSERT_EQ(big.status, 0) << describe(big);
  EXPECT_GT(big.out.size(), 500000u);
  EXPECT_EQ(big.out.find('\r'), std::string::npos) << "line ends changed";
  EXPECT_EQ(big.err.rfind(BANNER + "File: MANY.OBJ\nSelected record types:\n", 0), 0u) << big.err;

  run_options to_file;
  to_file.cwd = dir;
  to_file.stdout_path = dir + "/listing.txt";
  run_result filed = run_omfpeek({"+AV", "many.obj"}, to_file);
  EXPECT_EQ(filed.status, 0) << describe(filed);
  EXPECT_EQ(filed.out, "");
  EXPECT_EQ(read_text_file(dir + "/listing.txt"), big.out);

  run_result missing = run_process(dir + "/no-such-program", {}, run_options{});
  EXPECT_FALSE(missing.spawn_error.empty());
  EXPECT_FALSE(missing.exited());
}

TEST(RunPaths, BinaryFixturesAndCorpus) {
  EXPECT_TRUE(std::filesystem::is_regular_file(omfpeek_binary())) << omfpeek_binary();
#ifndef _WIN32
  EXPECT_EQ(access(omfpeek_binary().c_str(), X_OK), 0) << omfpeek_binary();
#endif
  EXPECT_TRUE(std::filesystem::is_regular_file(fixture_path("nasm/hello_exe.obj")));
  EXPECT_EQ(fixture_path("nasm/x.obj"), fixtures_dir() + "/nasm/x.obj");
  std::string corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no shared corpus beside the repo";
  EXPECT_TRUE(std::filesystem::is_regular_file(corpus + "/MANIFEST.tsv")) << corpus;
}

}  // namespace
