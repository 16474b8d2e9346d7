// SPDX-License-Identifier: MIT
// The program when the system lets it down, made to happen through sys_calls:
// reads that fail or are interrupted, a file that turns into a FIFO or a
// directory between the search and the open, a status that cannot be had,
// a standard output that is a terminal, writes that are interrupted or fail,
// and a name store that gets no memory.
#include "platform/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/options.h"
#include "support/capture.h"
#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/run.h"

namespace {

using namespace in_process;

const std::string BANNER =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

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

// The C library prints the design's 64-bit "%lu" as "%llu" on every platform.
std::string printed(const char* format, unsigned long long a, unsigned long long b = 0,
                    unsigned long long c = 0) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b, c);
  return line;
}

std::string at_offset(uint64_t offset, const std::string& path) {
  return printed("*** At offset: %08.8llXH in file: ", offset) + lower(path) + "\n";
}

std::string modsiz(uint64_t size, const std::string& path, const std::string& module) {
  return printed("ModSiz:%7llu\t", size) + upper(path) + "(" + module + ")\n";
}

std::string filsiz(uint64_t bytes, uint64_t modules, const std::string& path) {
  return printed("FilSiz:%7llu bytes in %4llu Modules\t", bytes, modules) + upper(path) + "\n";
}

std::string allsiz(uint64_t bytes, uint64_t modules, uint64_t files) {
  return printed("AllSiz:%7llu bytes in %4llu Modules in %4llu Files\n", bytes, modules, files);
}

std::string modend_header(const std::string& path) {
  return "File: " + upper(path) + "\nSelected record types:\n MODEND \n";
}

std::string cannot_open(const std::string& path) {
  return "**** Error: can't open file '" + upper(path) + "' ****\n";
}

// The real calls again when the test ends, however it ends.
struct calls_guard {
  calls_guard() { sys_calls = REAL_SYSTEM_CALLS; }
  ~calls_guard() { sys_calls = REAL_SYSTEM_CALLS; }
  calls_guard(const calls_guard&) = delete;
  calls_guard& operator=(const calls_guard&) = delete;
};

struct whole_run {
  captured_output output;
  int status = -1;
};

whole_run run_here(const std::vector<std::string>& args) {
  whole_run r;
  r.output = capture_output([&] { r.status = run_program_here(args); });
  return r;
}

// ---- reads ----

// A disk with a failing stretch from bad_offset on: a read that reaches into
// it stops short before it, one that starts in it fails with EIO.
int64_t bad_offset = 0;
int64_t failing_disk(int handle, void* buffer, size_t count, uint64_t offset) {
  if (static_cast<int64_t>(offset) >= bad_offset) {
    errno = EIO;
    return -1;
  }
  if (static_cast<int64_t>(offset + count) > bad_offset) {
    count = static_cast<size_t>(bad_offset - static_cast<int64_t>(offset));
  }
  return REAL_SYSTEM_CALLS.read_at(handle, buffer, count, offset);
}

const bytes THREE_MODULES = cat(simple_module("A"), simple_module("B"), simple_module("C"));
const uint32_t MODULE_SIZE = static_cast<uint32_t>(simple_module("A").size());

TEST(SystemReads, ReadErrorAtARecordStartEndsTheFileAndIsCounted) {
  calls_guard guard;
  std::string path = write_temp_file("eio_start.obj", THREE_MODULES);
  bad_offset = 2 * MODULE_SIZE;  // the THEADR of C
  sys_calls.read_at = failing_disk;
  whole_run r = run_here({"+S", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.out, modsiz(16, path, "A") + modsiz(16, path, "B") +
                              "*** Error: read error: " + strerror(EIO) + "\n" +
                              at_offset(bad_offset, path) + filsiz(32, 2, path) +
                              allsiz(32, 2, 1));
  EXPECT_EQ(r.output.err, BANNER + modend_header(path) + "**** 1 errors encountered ****\n");
}

// A path as a JSON string holds it: backslashes escaped.
std::string json_path_of(const std::string& path) {
  std::string text;
  for (char c : path) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return text;
}

TEST(SystemReads, ReadErrorIsAnErrorObjectInJson) {
  calls_guard guard;
  std::string path = write_temp_file("eio_json.obj", THREE_MODULES);
  bad_offset = 2 * MODULE_SIZE;  // the THEADR of C
  sys_calls.read_at = failing_disk;
  whole_run r = run_here({"--json", "+S", path});
  EXPECT_EQ(r.status, 1);
  const std::string json_path = json_path_of(path);
  const std::string error_line = "{\"kind\":\"error\",\"file\":\"" + json_path + "\",\"offset\":" +
                                 std::to_string(bad_offset) + ",\"message\":\"read error: " +
                                 strerror(EIO) + "\"}\n";
  EXPECT_NE(r.output.out.find(error_line), std::string::npos) << r.output.out;
  // JSON Lines only: no listing line reaches standard output.
  EXPECT_EQ(r.output.out.find("***"), std::string::npos) << r.output.out;
  EXPECT_EQ(r.output.err, BANNER + modend_header(path) + "**** 1 errors encountered ****\n");
}

TEST(SystemReads, ReadErrorInsideARecordIsReportedBeforeItsChecksum) {
  calls_guard guard;
  std::string path = write_temp_file("eio_inside.obj", THREE_MODULES);
  const uint32_t lnames_start = 2 * MODULE_SIZE + static_cast<uint32_t>(theadr("C").size());
  // The type byte, the length and two bytes of the LNAMES contents are read;
  // the failed read is asked for again at its own offset, where it fails.
  bad_offset = lnames_start + 5;
  sys_calls.read_at = failing_disk;
  whole_run r = run_here({"+S", path});
  unsigned sum = 0;
  for (uint32_t i = lnames_start; i < bad_offset; i++) sum += THREE_MODULES[i];
  const unsigned computed = (256 - (sum & 0xFF)) & 0xFF;
  ASSERT_NE(computed, 0u);
  EXPECT_EQ(r.status, 1);
  // The record is finished on zeros, as one cut off by the end of the file.
  EXPECT_EQ(r.output.out,
            modsiz(16, path, "A") + modsiz(16, path, "B") + "*** Error: read error: " +
                strerror(EIO) + "\n" + at_offset(lnames_start, path) +
                printed("*** Error: Checksum 0x00 unequal to computed checksum 0x%02llX\n",
                        computed) +
                at_offset(lnames_start, path) + filsiz(32, 2, path) + allsiz(32, 2, 1));
  EXPECT_EQ(r.output.err, BANNER + modend_header(path) + "**** 2 errors encountered ****\n");
}

// The failure comes between a record's type byte and its length: the raw
// dump, asked for, reads the record from the file itself and shows what the
// disk still gives, the type byte; the record is then finished on zeros.
TEST(SystemReads, ReadErrorInTheLengthFieldWithRawDump) {
  calls_guard guard;
  std::string path = write_temp_file("eio_length.obj", THREE_MODULES);
  const uint32_t start = 2 * MODULE_SIZE;
  bad_offset = start + 1;
  sys_calls.read_at = failing_disk;
  whole_run r = run_here({"+mH", path});
  EXPECT_EQ(r.status, 1);
  const std::string tail = std::string("*** Error: read error: ") + strerror(EIO) + "\n" +
                           at_offset(start, path) + "Raw data record:\n" +
                           printed("%05llX: 80", start) + std::string(47, ' ') + "  .\n" +
                           // The record reads as a THEADR of length 0 after it,
                           // whose checksum byte (a 0) does not match the 0x80.
                           "THEADR\t\tModule \n" +
                           "*** Error: Checksum 0x00 unequal to computed checksum 0x80\n" +
                           at_offset(start, path);
  ASSERT_GE(r.output.out.size(), tail.size());
  EXPECT_EQ(r.output.out.substr(r.output.out.size() - tail.size()), tail);
}

// Every other call is broken off by a signal before it does anything.
int interrupted_calls = 0;
bool interrupt_now() { return interrupted_calls++ % 2 == 0; }
int64_t interrupted_read(int handle, void* buffer, size_t count, uint64_t offset) {
  if (interrupt_now()) {
    errno = EINTR;
    return -1;
  }
  return REAL_SYSTEM_CALLS.read_at(handle, buffer, count, offset);
}
int64_t interrupted_write(int handle, const void* bytes, size_t count) {
  if (interrupt_now()) {
    errno = EINTR;
    return -1;
  }
  return REAL_SYSTEM_CALLS.write_bytes(handle, bytes, count);
}

TEST(SystemReads, InterruptedReadsAndWritesAreMadeAgain) {
  calls_guard guard;
  // The last record runs past the end of the file, so that its raw dump reads
  // the file itself.
  bytes last = omf_record(0x96, cat(omf_name("CODE"), omf_name("DATA")));
  last.resize(last.size() - 4);
  std::string path = write_temp_file("eintr.obj", cat(simple_module("A"), last));
  const std::vector<std::string> args = {"+AHV", path};
  whole_run real = run_here(args);
  ASSERT_NE(real.output.out.find("Raw data record:"), std::string::npos);
  sys_calls.read_at = interrupted_read;
  sys_calls.write_bytes = interrupted_write;
  interrupted_calls = 0;
  whole_run again = run_here(args);
  EXPECT_GT(interrupted_calls, 4);
  EXPECT_EQ(again.status, real.status);
  EXPECT_EQ(again.output.out, real.output.out);
  EXPECT_EQ(again.output.err, real.output.err);
}

// ---- opening ----

std::string swap_path;
bool swap_to_directory = false;
int open_after_swap(const char* path) {
  if (swap_path == path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (swap_to_directory) {
      if (!std::filesystem::create_directory(path, error)) return -1;
    } else {
#ifndef _WIN32
      if (mkfifo(path, 0644) != 0) return -1;
#endif
    }
  }
  return REAL_SYSTEM_CALLS.open_file(path);
}

// The file that the search matched is replaced by a FIFO (POSIX only) or a
// directory just before the open: it is a matched file that cannot be
// opened.  (A FIFO opened to wait for a writer would hang the test.)
TEST(SystemOpen, FifoOrDirectorySwappedInAfterTheSearch) {
  calls_guard guard;
  const std::vector<bool> swaps = ON_WINDOWS ? std::vector<bool>{true} : std::vector<bool>{false, true};
  for (bool directory : swaps) {
    SCOPED_TRACE(directory ? "directory" : "FIFO");
    std::string path = write_temp_file(directory ? "swap_dir.obj" : "swap_fifo.obj",
                                       simple_module("A"));
    swap_path = path;
    swap_to_directory = directory;
    sys_calls.open_file = open_after_swap;
    whole_run r = run_here({"+S", path});
    const std::filesystem::file_status swapped = std::filesystem::status(path);
    EXPECT_TRUE(directory ? std::filesystem::is_directory(swapped)
                          : std::filesystem::is_fifo(swapped));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.out, filsiz(0, 0, path) + allsiz(0, 0, 1));
    EXPECT_EQ(r.output.err, BANNER + modend_header(path) + cannot_open(path) +
                                "**** 1 errors encountered ****\n");
  }
}

int failing_open(const char*) {
  errno = EMFILE;
  return -1;
}
int failing_status(int, file_facts*) {
  errno = EIO;
  return -1;
}

TEST(SystemOpen, OpenOrStatusFailingIsAFileThatCannotBeOpened) {
  calls_guard guard;
  std::string path = write_temp_file("no_status.obj", simple_module("A"));
  for (bool at_open : {true, false}) {
    SCOPED_TRACE(at_open ? "open" : "fstat");
    sys_calls = REAL_SYSTEM_CALLS;
    if (at_open) {
      sys_calls.open_file = failing_open;
    } else {
      sys_calls.file_status = failing_status;
    }
    whole_run r = run_here({"+S", path, path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.out, filsiz(0, 0, path) + filsiz(0, 0, path) + allsiz(0, 0, 2));
    EXPECT_EQ(r.output.err, BANNER + modend_header(path) + cannot_open(path) +
                                modend_header(path) + cannot_open(path) +
                                "**** 2 errors encountered ****\n");
  }
}

// Only the file of this path fails to open.
std::string failing_path;
int open_failing_path(const char* path) {
  if (failing_path == path) return failing_open(path);
  return REAL_SYSTEM_CALLS.open_file(path);
}

// With --json such a file gives an error object without an offset, the text
// staying on standard error; in a comparison too, whose status it sets as
// without --json.
TEST(SystemOpen, FileThatCannotBeOpenedIsAnErrorObjectInJson) {
  calls_guard guard;
  const std::string good = write_temp_file("json_good.obj", simple_module("A"));
  failing_path = write_temp_file("json_fails.obj", simple_module("A"));
  sys_calls.open_file = open_failing_path;
  const std::string header = std::string("{\"kind\":\"omfpeek\",\"version\":\"") +
                             OMFPEEK_VERSION "\",\"format\":2}\n";
  const std::string error = "{\"kind\":\"error\",\"file\":\"" + json_path_of(failing_path) +
                            "\",\"message\":\"can't open file '" +
                            json_path_of(upper(failing_path)) + "'\"}\n";
  whole_run r = run_here({"--json", "+S", failing_path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.out, header + error +
                              "{\"kind\":\"file\",\"file\":\"" + json_path_of(failing_path) +
                              "\",\"size\":0,\"modules\":0}\n"
                              "{\"kind\":\"total\",\"size\":0,\"modules\":0,\"files\":1}\n");
  EXPECT_EQ(r.output.err, BANNER + modend_header(failing_path) + cannot_open(failing_path) +
                              "**** 1 errors encountered ****\n");

  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json --compare" : "--compare");
    std::vector<std::string> args = {"--compare", good, failing_path};
    if (json) args.insert(args.begin(), "--json");
    r = run_here(args);
    EXPECT_EQ(r.status, 1);
    if (json) {
      EXPECT_EQ(r.output.out,
                header + error +
                    "{\"kind\":\"delta\",\"module\":\"A\",\"old\":16,\"new\":null,"
                    "\"delta\":-16,\"index\":{\"old\":1,\"new\":null},\"segments\":[{\"name\":"
                    "\"_TEXT\",\"old\":16,\"new\":null,\"delta\":-16}]}\n"
                    "{\"kind\":\"delta_total\",\"old\":16,\"new\":0,\"delta\":-16}\n");
    }
    EXPECT_NE(r.output.err.find(cannot_open(failing_path)), std::string::npos);
  }
}

// ---- standard output and standard error ----

std::vector<std::string> stdout_writes;
int64_t recording_write(int handle, const void* bytes, size_t count) {
  if (handle == STANDARD_OUTPUT) stdout_writes.emplace_back(static_cast<const char*>(bytes), count);
  return REAL_SYSTEM_CALLS.write_bytes(handle, bytes, count);
}
int a_terminal(int) { return 1; }
int not_a_terminal(int) { return 0; }

// On a terminal every line is written as soon as it is finished; elsewhere
// the listing goes out in one write.  The bytes are the same.
TEST(SystemOutput, OnATerminalEachLineIsWrittenAtOnce) {
  calls_guard guard;
  std::string path = write_temp_file("terminal.obj", simple_module("A"));
  const std::vector<std::string> args = {"+AHLV", path};
  std::string listings[2];
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    sys_calls.is_terminal = terminal ? a_terminal : not_a_terminal;
    sys_calls.write_bytes = recording_write;
    stdout_writes.clear();
    whole_run r = run_here(args);
    EXPECT_EQ(r.status, 0);
    std::string joined;
    for (const std::string& w : stdout_writes) joined += w;
    EXPECT_EQ(joined, r.output.out);
    listings[terminal] = joined;
    if (terminal) {
      size_t lines = 0;
      for (char c : joined) lines += c == '\n';
      EXPECT_EQ(stdout_writes.size(), lines);
      for (const std::string& w : stdout_writes) {
        EXPECT_EQ(w.find('\n'), w.size() - 1) << w;
      }
    } else {
      EXPECT_EQ(stdout_writes.size(), 1u);
    }
  }
  EXPECT_GT(std::count(listings[1].begin(), listings[1].end(), '\n'), 10);
  EXPECT_EQ(listings[0], listings[1]);
}

int64_t stderr_fails(int handle, const void* bytes, size_t count) {
  if (handle == STANDARD_ERROR) {
    errno = EIO;
    return -1;
  }
  return REAL_SYSTEM_CALLS.write_bytes(handle, bytes, count);
}

// Standard error that cannot be written loses its lines and nothing else: the
// listing, the counting and the exit status are as they would be.
TEST(SystemOutput, FailingStandardErrorLosesOnlyItsOwnLines) {
  calls_guard guard;
  std::string path = write_temp_file("quiet.obj", simple_module("A"));
  std::string missing = test_temp_dir() + "/not_there.obj";
  sys_calls.write_bytes = stderr_fails;
  whole_run r = run_here({"+S", path, missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.out, modsiz(16, path, "A") + filsiz(16, 1, path) + allsiz(16, 1, 1));
  EXPECT_EQ(r.output.err, "");
  EXPECT_EQ(error_count, 1u);
}

// ---- the name store ----

// Memory for the first chunk of the store, none after it.
int allocations = 0;
void* one_chunk_only(size_t size) { return allocations++ == 0 ? malloc(size) : nullptr; }

// A run starts with no chunk; the one it gets holds "{}" and 79 names of 255
// characters (256 bytes each with the zero byte), and the 80th name needs a
// chunk that cannot be had: it is reported and left out, and the run goes on.
TEST(SystemMemory, NameStoreWithoutMemoryReportsTheName) {
  calls_guard guard;
  std::vector<std::string> names;
  for (int i = 0; i < 80; i++) {
    names.push_back(std::string(254, 'a') + static_cast<char>('0' + i % 10));
  }
  bytes module = cat(theadr("BIG"), lnames(names), modend(0x00));
  std::string path = write_temp_file("names.obj", module);
  sys_calls.allocate = one_chunk_only;
  allocations = 0;
  whole_run r = run_here({"+S", path});
  EXPECT_EQ(allocations, 2);
  const uint32_t lnames_start = static_cast<uint32_t>(theadr("BIG").size());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.out, "*** Error: Out of memory in LNAMES table\n" +
                              at_offset(lnames_start, path) + modsiz(0, path, "BIG") +
                              filsiz(0, 1, path) + allsiz(0, 1, 1));
}

}  // namespace
