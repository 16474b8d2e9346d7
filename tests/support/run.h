// SPDX-License-Identifier: MIT
// Running the built omfpeek binary from tests, and where the test data lives.
//
// OMFPEEK_BINARY, OMFPEEK_FIXTURES and OMFPEEK_CORPUS are compile definitions
// set by tests/CMakeLists.txt.
#pragma once

#include <string>
#include <vector>

struct run_result {
  std::string out;  // standard output, byte for byte ("" when sent to a file)
  std::string err;  // standard error, byte for byte
  int status = -1;  // exit status; -1 when the child did not exit normally
  int signal = 0;   // the signal that ended the child, 0 when it exited
  bool timed_out = false;  // killed after run_options::timeout_seconds
  std::string spawn_error;  // why the child could not be started ("" when it ran)

  bool exited() const { return status >= 0; }
};

struct run_options {
  std::string cwd;  // working directory of the child; "" keeps the test's own
  // Standard output goes to this file (opened for writing, created and
  // truncated; "/dev/full" gives a failing write on Linux, "NUL" is the null
  // device on Windows) instead of being captured.
  std::string stdout_path;
  // Bytes fed to standard input; standard input is the null device when empty.
  std::string stdin_data;
  int timeout_seconds = 60;  // then the child is killed (SIGKILL, TerminateProcess)
  // Standard output (standard error) on a pseudo-terminal in raw mode, so
  // that the child sees a terminal and its bytes arrive unchanged, instead of
  // a pipe.  What it writes there is captured in run_result::out (err).
  // POSIX only: on Windows the run is not started (spawn_error says why).
  bool out_terminal = false;
  bool err_terminal = false;
  // Once this many bytes of standard output have been read, its reader goes
  // away: the pipe's reading end is closed (the child's next write ends it
  // by SIGPIPE on POSIX, finds the pipe broken on Windows), or the
  // terminal's master side (its later writes fail with EIO), or, with
  // hang_up_by_signal (POSIX only), the child is sent SIGHUP and the terminal
  // is read on.  0: never.
  size_t hang_up_after = 0;
  bool hang_up_by_signal = false;
};

// Runs `program` with `args` (argv[0] is the program path itself) as a child
// process with the test's environment; both output pipes are drained together,
// so large outputs cannot deadlock.
run_result run_process(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options);

// Runs the omfpeek binary under test.
run_result run_omfpeek(const std::vector<std::string>& args, const std::string& cwd = "");
run_result run_omfpeek(const std::vector<std::string>& args, const run_options& options);

// A one-line summary of a result ("status 1, 3 bytes out, 0 bytes err") for
// assertion messages.
std::string describe(const run_result& result);

// Path of the omfpeek binary under test.
std::string omfpeek_binary();
// tests/fixtures, and a file in it ("nasm/hello_exe.obj").
std::string fixtures_dir();
std::string fixture_path(const std::string& relative);
// ../shared/corpus beside the repo, or "" when it does not exist (tests that
// use it must GTEST_SKIP then).
std::string corpus_dir();
