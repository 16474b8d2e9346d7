// SPDX-License-Identifier: MIT
// The whole program against the platform's files and streams: names outside
// ASCII, a file that another program is writing, a reader that closes the
// pipe; and, on Windows, drives and both separators, hidden and system
// files, and the null device as standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "support/omf_builder.h"
#include "support/platform.h"
#include "support/run.h"

namespace {

const std::string BANNER =
    "Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
    "(Invoke with no arguments to obtain online help)\n";

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// What +S prints for files that each hold the one 16-byte module "alpha",
// on standard output and on standard error.
std::string sizes_of(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& p : paths) {
    text += "ModSiz:     16\t" + upper(p) + "(alpha)\n" + "FilSiz:     16 bytes in    1 Modules\t" +
            upper(p) + "\n";
  }
  char total[96];
  std::snprintf(total, sizeof total, "AllSiz:%7zu bytes in %4zu Modules in %4zu Files\n",
                16 * paths.size(), paths.size(), paths.size());
  return text + total;
}
std::string headers_of(const std::vector<std::string>& paths) {
  std::string text = BANNER;
  for (const std::string& p : paths) text += "File: " + upper(p) + "\nSelected record types:\n MODEND \n";
  return text;
}

void expect_sizes(const run_result& r, const std::vector<std::string>& paths) {
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.out, sizes_of(paths));
  EXPECT_EQ(r.err, headers_of(paths));
  EXPECT_EQ(r.status, 0);
}

const bytes ALPHA = simple_module("alpha");

// Names in UTF-8 beyond any one code page: found by a wildcard and named
// outright, and printed as they are (only ASCII letters change case).
TEST(PlatformFiles, NamesOutsideAsciiByWildcardAndOutright) {
  const std::string dir = test_temp_dir() + "/names";
  const std::vector<std::string> names = {"\xC3\xA9t\xC3\xA9.obj", "\xE6\x97\xA5\xE6\x9C\xAC.obj",
                                          "\xD0\x96.obj"};
  std::vector<std::string> paths;
  for (const std::string& n : names) {
    write_file_anywhere(dir + "/" + n, std::string(ALPHA.begin(), ALPHA.end()));
  }
  // In byte order of the names: U+00E9 (C3), U+0416 (D0), U+65E5 (E6).
  for (const char* n : {"\xC3\xA9t\xC3\xA9.obj", "\xD0\x96.obj", "\xE6\x97\xA5\xE6\x9C\xAC.obj"}) {
    paths.push_back("names/" + std::string(n));
  }
  expect_sizes(run_omfpeek({"+S", "names/*.obj"}, test_temp_dir()), paths);
  expect_sizes(run_omfpeek({"+S", "names/\xE6\x97\xA5\xE6\x9C\xAC.obj"}, test_temp_dir()),
               {"names/\xE6\x97\xA5\xE6\x9C\xAC.obj"});
  expect_sizes(run_omfpeek({"+S", "names/\xE6\x97\xA5*"}, test_temp_dir()),
               {"names/\xE6\x97\xA5\xE6\x9C\xAC.obj"});
  // A '?' is one byte, as in the single-byte names of DOS: U+0416 takes two.
  expect_sizes(run_omfpeek({"+S", "names/??.obj"}, test_temp_dir()), {"names/\xD0\x96.obj"});
}

// A file that another program holds open and goes on writing is read as far
// as it was written when it was opened: a module, then two.
TEST(PlatformFiles, FileBeingWrittenByAnotherProgram) {
  const std::string dir = test_temp_dir();
  const std::string path = dir + "/growing.obj";
  std::ofstream writer(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(writer);
  writer.write(reinterpret_cast<const char*>(ALPHA.data()), static_cast<std::streamsize>(ALPHA.size()));
  writer.flush();
  expect_sizes(run_omfpeek({"+S", "growing.obj"}, dir), {"growing.obj"});
  writer.write(reinterpret_cast<const char*>(ALPHA.data()), static_cast<std::streamsize>(ALPHA.size()));
  writer.flush();
  run_result twice = run_omfpeek({"+S", "growing.obj"}, dir);
  ASSERT_TRUE(twice.exited()) << describe(twice);
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out, "ModSiz:     16\tGROWING.OBJ(alpha)\nModSiz:     16\tGROWING.OBJ(alpha)\n"
                       "FilSiz:     32 bytes in    2 Modules\tGROWING.OBJ\n"
                       "AllSiz:     32 bytes in    2 Modules in    1 Files\n");
}

// A reader that closes the pipe ends the run at once and without a word, as
// SIGPIPE ends it on POSIX (on Windows with the status a shell gives for
// that, 141): the second file is never reached, and there is no message
// about a failed write.
TEST(PlatformFiles, ClosedPipeEndsTheRunQuietly) {
  bytes many;
  for (int i = 0; i < 3000; i++) many = cat(many, simple_module("m" + std::to_string(i)));
  const std::string dir = test_temp_dir();
  write_temp_file("first.obj", many);
  write_temp_file("second.obj", ALPHA);
  run_options options;
  options.cwd = dir;
  options.hang_up_after = 1000;
  options.timeout_seconds = 60;
  run_result r = run_omfpeek({"+AV", "first.obj", "second.obj"}, options);
  EXPECT_GE(r.out.size(), 1000u);
#ifdef _WIN32
  EXPECT_EQ(r.status, 141) << describe(r);
#else
  EXPECT_EQ(r.signal, SIGPIPE) << describe(r);
#endif
  EXPECT_NE(r.err.find("File: FIRST.OBJ"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SECOND.OBJ"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("error writing"), std::string::npos) << r.err;
}

#define WINDOWS_ONLY_REASON(what) "needs " what ", which only Windows has"

// A drive, '\' and '/' in any mix, a drive's current directory ("C:name"),
// the "\\?\" form, and a name in another case: the listing's paths are the
// argument's directory part as written and each name as the directory holds
// it.
TEST(PlatformFiles, DrivesAndBothSeparators) {
  if (!ON_WINDOWS) GTEST_SKIP() << WINDOWS_ONLY_REASON("drive letters");
  std::string root = test_temp_dir();  // C:\users\...\PlatformFiles.DrivesAndBothSeparators
  for (char& c : root)
    if (c == '/') c = '\\';
  ASSERT_EQ(root[1], ':') << root;
  const std::string drive = root.substr(0, 2);
  write_temp_file("d/foo.obj", ALPHA);
  write_temp_file("d/Bar.obj", ALPHA);
  const std::string d = root + "\\d\\";
  const std::string mixed = root + "/d/";
  const std::string after_drive = root.substr(2);  // \users\...: the root of the current drive
  const struct {
    std::string cwd;
    std::string argument;
    std::vector<std::string> found;
  } cases[] = {
      {"", d + "*.obj", {d + "Bar.obj", d + "foo.obj"}},
      {"", mixed + "*.OBJ", {mixed + "Bar.obj", mixed + "foo.obj"}},
      {"", d + "FOO.OBJ", {d + "foo.obj"}},
      {"", mixed + "bar.obj", {mixed + "Bar.obj"}},
      {root, "d\\*.obj", {"d\\Bar.obj", "d\\foo.obj"}},
      {root, "d/f*", {"d/foo.obj"}},
      {root + "\\d", drive + "*.obj", {drive + "Bar.obj", drive + "foo.obj"}},
      {root + "\\d", drive + "FOO.obj", {drive + "foo.obj"}},
      {root + "\\d", "..\\d\\b*", {"..\\d\\Bar.obj"}},
      {root, after_drive + "\\d\\*.obj", {after_drive + "\\d\\Bar.obj", after_drive + "\\d\\foo.obj"}},
      {"", "\\\\?\\" + d + "f*.obj", {"\\\\?\\" + d + "foo.obj"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument + " in " + c.cwd);
    expect_sizes(run_omfpeek({"+S", c.argument}, c.cwd), c.found);
  }
}

// Files with the hidden or the system attribute are left out of every
// search, also when named outright, where they are files that cannot be
// opened; so are directories and devices.
TEST(PlatformFiles, HiddenAndSystemFilesAreLeftOut) {
  if (!ON_WINDOWS) GTEST_SKIP() << WINDOWS_ONLY_REASON("hidden and system attributes");
  const std::string dir = test_temp_dir();
  const std::string shown = write_temp_file("shown.obj", ALPHA);
  const std::string hidden = write_temp_file("hidden.obj", ALPHA);
  const std::string system = write_temp_file("system.obj", ALPHA);
  write_temp_file("plain.obj/inner.obj", ALPHA);  // a directory named like a file
  if (!set_attributes(hidden, true, false) || !set_attributes(system, false, true)) {
    GTEST_SKIP() << "this file system does not keep the hidden and system attributes";
  }
  expect_sizes(run_omfpeek({"+S", "*.obj"}, dir), {"shown.obj"});
  expect_sizes(run_omfpeek({"+S", "*"}, dir), {"shown.obj"});
  for (const char* name : {"hidden.obj", "SYSTEM.OBJ", "plain.obj"}) {
    SCOPED_TRACE(name);
    run_result r = run_omfpeek({"+S", name}, dir);
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "AllSiz:      0 bytes in    0 Modules in    0 Files\n");
    EXPECT_EQ(r.err, headers_of({name}) + "**** Error: can't open file '" + upper(name) +
                         "' ****\n**** 1 errors encountered ****\n");
  }
}

// The null device as standard output takes the listing like a file: no
// terminal, so the bytes are not converted, and the run succeeds.
TEST(PlatformFiles, NullDeviceAsStandardOutput) {
  if (!ON_WINDOWS) GTEST_SKIP() << WINDOWS_ONLY_REASON("the NUL device");
  const std::string dir = test_temp_dir();
  write_temp_file("a.obj", ALPHA);
  run_options options;
  options.cwd = dir;
  options.stdout_path = "NUL";
  run_result r = run_omfpeek({"+S", "a.obj"}, options);
  ASSERT_TRUE(r.exited()) << describe(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, headers_of({"a.obj"}));
}

}  // namespace
