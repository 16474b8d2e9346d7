// SPDX-License-Identifier: MIT
// In-process runs for the table and decoder tests: what the program writes to
// file descriptors 1 and 2 while a call runs, a fatal end of run turned into a
// C++ exception so that the test can look at it, and dump_file run on bytes
// built in the test.  Also the expected texts that many tests share, built
// from the output formats themselves: the location line and hex dump rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/state.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "dump/dump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/run.h"
// After the builder: its theadr(module_name) would shadow the global of this
// header if it came later.
#include "records/records.h"
#include "tables/tables.h"

// Everything here lives in its own namespace: other test files have helpers
// of similar names, and one test executable links them all.
namespace dump_capture {

// A test that starts and ends at the state of program start.
class fresh_run : public ::testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

// A name of `length` characters that changes along its length, so that a cut
// at the wrong place cannot go unnoticed.
inline std::string varied_name(size_t length) {
  std::string name;
  for (size_t i = 0; i < length; i++) name += static_cast<char>('a' + i % 26);
  return name;
}

// Thrown by the exit hook that capture_output installs: end_run was called.
struct run_ended {
  int status;
};

struct captured_output {
  std::string out;                 // file descriptor 1, byte for byte
  std::string err;                 // file descriptor 2
  std::optional<int> exit_status;  // set when the call ended the run
};

namespace capture_detail {

inline std::string read_whole(FILE* file) {
  std::string text;
  int fd = fileno(file);
  if (lseek(fd, 0, SEEK_SET) < 0) return text;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

[[noreturn]] inline void throw_run_ended(int status) { throw run_ended{status}; }

}  // namespace capture_detail

// Runs `call` with file descriptors 1 and 2 sent to scratch files, flushes the
// program's output buffer, puts both descriptors back and gives what was
// written.  An end of run inside `call` is caught and gives exit_status.
template <class Call>
captured_output capture_output(Call&& call) {
  out_flush();
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out_file = scratch_file();
  FILE* err_file = scratch_file();
  if (out_file == nullptr || err_file == nullptr) throw std::runtime_error("no scratch file");
  int saved_out = dup(STDOUT_FILENO);
  int saved_err = dup(STDERR_FILENO);
  dup2(fileno(out_file), STDOUT_FILENO);
  dup2(fileno(err_file), STDERR_FILENO);
  void (*saved_hook)(int) = run_exit_hook;
  run_exit_hook = capture_detail::throw_run_ended;

  captured_output result;
  std::exception_ptr failure;
  try {
    call();
  } catch (const run_ended& ended) {
    result.exit_status = ended.status;
  } catch (...) {
    failure = std::current_exception();
  }
  out_flush();
  run_exit_hook = saved_hook;
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  result.out = capture_detail::read_whole(out_file);
  result.err = capture_detail::read_whole(err_file);
  std::fclose(out_file);
  std::fclose(err_file);
  if (failure) std::rethrow_exception(failure);
  return result;
}

inline std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

inline std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

struct dump_result : captured_output {
  int returned = -1;  // what dump_file gave; -1 when the run ended inside it
  std::string path;   // the file as written, in its real case
  bool modern = false;  // read in the modern way
  std::string upper() const { return upper_ascii(path); }  // the classic listing's path
  std::string lower() const { return lower_ascii(path); }  // the classic location lines' path
  // The path as the listing and the location lines print it in the reading
  // used: the classic one's capitals and small letters, or as found.
  std::string listed() const { return modern ? path : upper(); }
  std::string located() const { return modern ? path : lower(); }
};

// Writes `data` to `name` in the test's scratch folder and runs dump_file on
// it with the program state as the caller left it (flags and offsets set after
// reset_run_state()); current_file is set as the driver sets it.
inline dump_result dump_bytes_now(const bytes& data, const std::string& name = "t.obj") {
  dump_result result;
  result.path = write_temp_file(name, data);
  result.modern = modern_mode;
  current_file = modern_mode ? result.path : lower_ascii(result.path);
  int returned = -1;
  static_cast<captured_output&>(result) =
      capture_output([&] { returned = dump_file(result.path.c_str(), modern_mode); });
  result.returned = returned;
  if (result.exit_status && input_handle >= 0) {
    // The run ended inside the loop, which never got to close the file.
    close(input_handle);
    input_handle = -1;
  }
  return result;
}

// The program back at its start, the flag arguments (and --modern or
// --classic) applied as the command line would apply them, then dump_file on
// `data`.
inline dump_result dump_bytes(const std::vector<std::string>& flags, const bytes& data,
                              const std::string& name = "t.obj") {
  reset_run_state();
  for (const std::string& flag : flags) {
    if (is_long_option(flag.c_str())) {
      apply_long_option(flag.c_str());
    } else {
      apply_flag_argument(flag.c_str());
    }
  }
  return dump_bytes_now(data, name);
}

// "*** At offset: %08.8lXH in file: %s\n"
inline std::string location_line(uint64_t offset, const std::string& file) {
  char head[64];
  std::snprintf(head, sizeof head,
                "*** At offset: %08llXH in file: ", static_cast<unsigned long long>(offset));
  return head + file + "\n";
}

// "*** Error: Checksum 0x%02X unequal to computed checksum 0x%02X\n"
inline std::string checksum_line(unsigned stored, unsigned computed) {
  char line[96];
  std::snprintf(line, sizeof line,
                "*** Error: Checksum 0x%02X unequal to computed checksum 0x%02X\n", stored,
                computed);
  return line;
}

// The checksum that makes `sum` plus it 0 modulo 256.
inline unsigned checksum_for(unsigned sum) { return (256 - (sum & 0xFF)) & 0xFF; }

// One hex dump line without its newline, from the column layout: the offset in
// at least five upper-case hexadecimal digits, ": ", sixteen cells of two
// digits and a space (blank for missing bytes), one more space after the
// eighth cell, two spaces, then each byte as itself when it is 0x20..0x7E and
// as '.' otherwise.
inline std::string hex_row(uint64_t offset, const bytes& row) {
  static const char digits[] = "0123456789ABCDEF";
  char head[32];
  std::snprintf(head, sizeof head, "%05llX: ", static_cast<unsigned long long>(offset));
  std::string line = head;
  for (size_t i = 0; i < 16; i++) {
    if (i < row.size()) {
      line += digits[row[i] >> 4];
      line += digits[row[i] & 0xF];
    } else {
      line += "  ";
    }
    line += ' ';
    if (i == 7) line += ' ';
  }
  line += "  ";
  for (uint8_t b : row) line += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
  return line;
}

// The lines of a stretch of bytes cut into rows of 16, each as
// `prefix` + hex_row + "\n", offsets counting from `first_offset`.
inline std::string hex_rows(const bytes& data, uint64_t first_offset = 0,
                            const std::string& prefix = "+") {
  std::string text;
  for (size_t at = 0; at < data.size(); at += 16) {
    size_t n = data.size() - at < 16 ? data.size() - at : 16;
    bytes row(data.begin() + static_cast<std::ptrdiff_t>(at),
              data.begin() + static_cast<std::ptrdiff_t>(at + n));
    text += prefix + hex_row(first_offset + at, row) + "\n";
  }
  return text;
}

// A fixed-width text: `text` padded on the right with spaces to `width`
// characters (never cut), as "%-Ns" prints it.
inline std::string left(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// `text` padded on the left to `width` characters, as "%Nu" prints a number.
inline std::string right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Splits text into lines, each without its newline.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The two banner lines that every run prints on standard error first.
inline const std::string program_banner =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

// Writes each (name, bytes) pair into the test's scratch folder and runs the
// program there with `args`, so that the paths in its output are the relative
// names given here.
inline run_result run_in_scratch(const std::vector<std::pair<std::string, bytes>>& files,
                                 const std::vector<std::string>& args) {
  for (const auto& [name, data] : files) write_temp_file(name, data);
  return run_omfpeek(args, test_temp_dir());
}

// A GoogleTest case name made of a case description: letters and digits kept,
// every run of other characters turned into one '_'.
inline std::string case_name(const std::string& what) {
  std::string name;
  for (char c : what) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "case" : name;
}

}  // namespace dump_capture
