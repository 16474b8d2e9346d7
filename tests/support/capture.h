// SPDX-License-Identifier: MIT
// In-process helpers for the driver and record-stream tests that call the
// program's functions directly: catching what they print on standard output
// and standard error, ending a run without leaving the test process, and
// pointing the record reader at bytes built in the test.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/state.h"
#include "driver/driver.h"
#include "dump/dump.h"
#include "platform/system.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "support/omf_builder.h"
#include "support/platform.h"

// In a namespace of its own: one test executable links every test file, and
// others have helpers of similar names.
namespace in_process {

// ---- output capture ----

struct captured_output {
  std::string out;  // what went to file descriptor 1, byte for byte
  std::string err;  // what went to file descriptor 2
};

namespace detail {

inline std::string read_all(FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

// Points descriptors 1 and 2 at two scratch files for its lifetime.  The
// program's output buffer is flushed on the way in (so that nothing printed
// earlier lands in the capture) and on the way out (so that everything
// printed inside does).
struct redirect {
  FILE* out_file = scratch_file();
  FILE* err_file = scratch_file();
  int saved_out = -1;
  int saved_err = -1;

  // `merged`: both descriptors go to the first file, as with "2>&1".
  explicit redirect(bool merged = false) {
    if (out_file == nullptr || err_file == nullptr) throw std::runtime_error("no scratch file");
    out_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out = dup(STDOUT_FILENO);
    saved_err = dup(STDERR_FILENO);
    dup2(fileno(out_file), STDOUT_FILENO);
    dup2(fileno(merged ? out_file : err_file), STDERR_FILENO);
  }
  captured_output finish() {
    restore();
    return {read_all(out_file), read_all(err_file)};
  }
  void restore() {
    if (saved_out < 0) return;
    out_flush();
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    saved_out = saved_err = -1;
  }
  ~redirect() {
    restore();
    if (out_file != nullptr) std::fclose(out_file);
    if (err_file != nullptr) std::fclose(err_file);
  }
  redirect(const redirect&) = delete;
  redirect& operator=(const redirect&) = delete;
};

}  // namespace detail

// Runs `body` with standard output and standard error caught.
template <class Body>
captured_output capture_output(Body&& body) {
  detail::redirect r;
  std::forward<Body>(body)();
  return r.finish();
}

// Runs `body` with standard output and standard error sent to one file, so
// that the text shows the order in which the two streams were written.
template <class Body>
std::string capture_merged(Body&& body) {
  detail::redirect r(true);
  std::forward<Body>(body)();
  return r.finish().out;
}

// ---- ending a run inside a test ----

// Thrown by the exit hook in place of exit(): the status the run ended with.
struct run_ended {
  int status;
};

[[noreturn]] inline void throw_run_ended(int status) { throw run_ended{status}; }

// Sets run_exit_hook for its lifetime.
struct exit_hook_guard {
  exit_hook_guard() { run_exit_hook = throw_run_ended; }
  ~exit_hook_guard() { run_exit_hook = nullptr; }
  exit_hook_guard(const exit_hook_guard&) = delete;
  exit_hook_guard& operator=(const exit_hook_guard&) = delete;
};

// The whole program on `args` (argv[0] not included) inside this process,
// from the state of program start; gives the exit status, or -1 when the run
// did not end through end_run.  Call it inside a capture.
inline int run_program_here(const std::vector<std::string>& args) {
  reset_run_state();
  std::vector<std::string> text = {"omfpeek"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  exit_hook_guard hook;
  int status = -1;
  try {
    run_program(static_cast<int>(text.size()), argv.data());
  } catch (const run_ended& ended) {
    status = ended.status;
  }
  // A run that ends on a fatal field leaves its file open, for the
  // process's exit to close.  Here the process goes on: the file is closed
  // as that exit would, or Windows could not remove the test's files.
  if (input_handle >= 0) {
    sys_calls.close_file(input_handle);
    input_handle = -1;
  }
  return status;
}

// ---- the reader over built bytes ----

// Writes `data` to a scratch file and starts the reader on it as the dump
// loop does for a new file: state of program start, stop flag and sum
// cleared, the file's length as the read limit.  Closes the file at the end.
struct reader_over {
  int fd = -1;
  std::string path;

  explicit reader_over(const bytes& data, const std::string& name = "reader.bin") {
    reset_run_state();
    path = write_temp_file(name, data);
    fd = open_for_reading(path);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    stop_flag = false;
    checksum_sum = 0;
    start_reader(fd, static_cast<int64_t>(data.size()));
  }
  ~reader_over() {
    if (fd >= 0) close(fd);
    input_handle = -1;
  }
  reader_over(const reader_over&) = delete;
  reader_over& operator=(const reader_over&) = delete;
};

// end_record as a test of the sum: what it printed.  With a checksum byte
// that completes the bytes delivered since the sum was cleared to 0 modulo
// 256 it prints nothing; a byte that did not pass through the sum shows up
// as a checksum error.
inline std::string end_record_output() {
  return capture_output([] { end_record(); }).out;
}

// What the dump loop does before it calls a decoder: note where the record
// begins, read its type byte and its length field.  Gives the type byte.
inline uint8_t begin_record() {
  record_start = static_cast<uint64_t>(read_position());
  uint8_t type = next_byte();
  record_length = next_word();
  return type;
}

}  // namespace in_process
