// SPDX-License-Identifier: MIT
// libFuzzer target: one whole omfpeek run per input, exactly as the program
// would run on a command line (see fuzz_input.h for how an input becomes the
// flags and the file).
//
// - The file is written to one scratch file in memory (memfd_create), made
//   once per process and rewritten for every input; the program opens it by
//   its name under /proc/self/fd.  It has no name in any folder, so a run that
//   ends in a timeout or a crash leaves nothing behind.
// - Every global is put back to its program-start value before each run and
//   after it, so that no input depends on the one before.
// - The run ends through end_run, which here calls an exit hook instead of
//   exit(): the hook throws, the exception unwinds out of run_program (local
//   objects on the way are destroyed, so nothing leaks), and the target checks
//   the exit status the run asked for.  That also covers the fatal end of run
//   (an oversized SEGDEF or COMENT text) from deep inside a decoder.
// - The program's standard output and standard error go to /dev/null: unless
//   the command line says otherwise, the target asks libFuzzer for
//   -close_fd_mask=3, which sends fds 1 and 2 there once at start-up and keeps
//   libFuzzer's own messages and the sanitizer reports on a copy of fd 2.
//   Pass -close_fd_mask=0 to see the program's output when replaying an input.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_input.h"
#include "stream/output.h"
#include "stream/reader.h"

namespace {

struct run_ended {
  int status;
  bool inside_file;  // the run ended while a file was open: a fatal oversized field
};

[[noreturn]] void throw_run_end(int status) { throw run_ended{status, input_handle >= 0}; }

std::string scratch_path;
int scratch_fd = -1;

void make_scratch_file() {
  scratch_fd = memfd_create("omfpeek-fuzz-input", MFD_CLOEXEC);
  if (scratch_fd < 0) {
    fprintf(stderr, "omfpeek_fuzz: cannot create a scratch file in memory: %s\n",
            strerror(errno));
    abort();
  }
  scratch_path = "/proc/self/fd/" + std::to_string(scratch_fd);
  struct stat info;
  if (stat(scratch_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    fprintf(stderr, "omfpeek_fuzz: %s is not a regular file (is /proc mounted?)\n",
            scratch_path.c_str());
    abort();
  }
}

void write_scratch_file(const uint8_t* data, size_t size) {
  if (ftruncate(scratch_fd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(scratch_fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
}

// A wrong exit status is a fault like a crash: abort, so that libFuzzer keeps
// the input.  `long_option`: the free-form flag argument begins with "--", so
// that the run may be refused before anything is read (status 2: an unknown
// long option, or --compare without its two files).
void check_status(const run_ended& end, bool long_option) {
  if (end.status == 2) {
    if (!long_option || error_count != 0 || file_count != 0) abort();
    return;
  }
  if (end.inside_file) {
    // Only an oversized field ends a run inside a file, and always with 1.
    if (end.status != 1) abort();
    return;
  }
  // An unknown long option is refused with 2 before anything is read.
  if (end.status == 2 && file_count == 0 && error_count == 0) return;
  const int expected = (error_count != 0 || out_write_failed) ? 1 : 0;
  if (end.status != expected) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  make_scratch_file();
  // Keep the program's output off the terminal unless the caller chose.
  bool chosen = false;
  for (int i = 1; i < *argc; i++) {
    if (strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) chosen = true;
  }
  if (!chosen) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    static char mask[] = "-close_fd_mask=3";
    args.push_back(mask);
    args.push_back(nullptr);
    *argv = args.data();
    *argc = static_cast<int>(args.size() - 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_run run = decode_fuzz_input(data, size);
  write_scratch_file(run.file, run.file_size);

  std::vector<std::string> args = fuzz_arguments(run, scratch_path);
  args.insert(args.begin(), "omfpeek");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  reset_run_state();
  run_exit_hook = throw_run_end;
  try {
    run_program(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const run_ended& end) {
    bool long_option = false;
    for (const std::string& a : run.before) long_option |= a.rfind("--", 0) == 0;
    for (const std::string& a : run.between) long_option |= a.rfind("--", 0) == 0;
    check_status(end, long_option);
  }
  // A fatal end leaves the file open: the program itself exits there.
  if (input_handle >= 0) {
    close(input_handle);
    input_handle = -1;
  }
  reset_run_state();
  return 0;
}
