// SPDX-License-Identifier: MIT
// Running omfpeek from the tests, and where the test data lives: the parts
// that are the same on every platform (run_posix.cpp and run_windows.cpp
// start the processes).
#include "run.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#ifndef OMFPEEK_BINARY
#error "OMFPEEK_BINARY must name the omfpeek binary under test"
#endif
#ifndef OMFPEEK_FIXTURES
#error "OMFPEEK_FIXTURES must name tests/fixtures"
#endif
#ifndef OMFPEEK_CORPUS
#error "OMFPEEK_CORPUS must name the shared corpus folder"
#endif

// Starts the omfpeek binary for the tests, sums up how a run ended, and finds the test data. Both
// run_omfpeek overloads pass through run_process, this one filling in only the working directory
// and leaving the other options at their defaults. The paths come from compile definitions, and of
// them only the corpus folder is checked for existence.
run_result run_omfpeek(const std::vector<std::string>& args, const std::string& cwd) {
  run_options options;
  options.cwd = cwd;
  return run_process(omfpeek_binary(), args, options);
}

run_result run_omfpeek(const std::vector<std::string>& args, const run_options& options) {
  return run_process(omfpeek_binary(), args, options);
}

std::string describe(const run_result& result) {
  char line[200];
  if (!result.spawn_error.empty()) return "not started: " + result.spawn_error;
  // Tested before the signal, because a child killed at the time limit on POSIX also carries
  // signal 9 and would otherwise be reported as ended by a signal.
  if (result.timed_out) {
    std::snprintf(line, sizeof line, "killed after the time limit, %zu bytes out, %zu bytes err",
                  result.out.size(), result.err.size());
  } else if (result.signal != 0) {
#ifdef _WIN32
    const char* name = "";  // no signals end a process on Windows
#else
    const char* name = strsignal(result.signal);
#endif
    std::snprintf(line, sizeof line, "ended by signal %d (%s), %zu bytes out, %zu bytes err",
                  result.signal, name, result.out.size(), result.err.size());
  } else {
    std::snprintf(line, sizeof line, "status %d, %zu bytes out, %zu bytes err", result.status,
                  result.out.size(), result.err.size());
  }
  return line;
}

std::string omfpeek_binary() { return OMFPEEK_BINARY; }

std::string fixtures_dir() { return OMFPEEK_FIXTURES; }

std::string fixture_path(const std::string& relative) {
  return fixtures_dir() + "/" + relative;
}

std::string corpus_dir() {
  std::error_code error;
  std::filesystem::path path(OMFPEEK_CORPUS);
  // The error_code overloads keep a missing or unreadable folder from throwing; it yields "" as
  // the caller expects. If resolving the path below fails, that gives an empty string too.
  if (!std::filesystem::is_directory(path, error)) return "";
  return std::filesystem::weakly_canonical(path, error).string();
}
