// SPDX-License-Identifier: MIT
// Golden outputs: the committed NASM-made objects and the shipped example
// library run through the program with a few command lines, standard output,
// standard error and the exit status compared byte for byte with the files in
// tests/golden/expected (NAME.FLAGS.out, .err and .status).
//
// Each run happens in the input's own folder with its bare file name, so the
// paths in the output do not depend on where the checkout lives.
//
// OMFPEEK_REGENERATE=1 rewrites the expected files from the program's output
// instead of comparing.  A rewritten file is not a result: read its diff
// against the output formats (tabs, widths, hexadecimal digits) before it is
// committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/modern_rules.h"
#include "support/omf_builder.h"
#include "support/run.h"
#include "views/x86.h"

namespace {

namespace fs = std::filesystem;

struct golden_case {
  std::string input;  // relative to the repository's root
  std::string flags;  // one flag argument ("" for none, with a view)
  bool modern = false;  // read with --modern
  std::string view = "";  // "--disassemble": the view instead of the listing
};

std::string repo_root() {
  return (fs::path(fixtures_dir()) / ".." / "..").lexically_normal().string();
}

std::string expected_dir() {
  return (fs::path(repo_root()) / "tests" / "golden" / "expected").string();
}

// NAME.FLAGS: the input's stem and the flag letters without the sign;
// NAME.modern.FLAGS for the modern reading; NAME.VIEW or NAME.VIEW.FLAGS for
// a view.
std::string golden_name(const golden_case& c) {
  const std::string stem = fs::path(c.input).stem().string();
  if (!c.view.empty()) {
    return stem + "." + c.view.substr(2) + (c.flags.empty() ? "" : "." + c.flags.substr(1));
  }
  return stem + (c.modern ? ".modern." : ".") + c.flags.substr(1);
}

std::vector<golden_case> all_cases() {
  const std::vector<std::string> inputs = {
      "tests/fixtures/nasm/hello_exe.obj", "tests/fixtures/nasm/hello_com.obj",
      "tests/fixtures/nasm/symbols.obj",   "tests/fixtures/nasm/segments.obj",
      "tests/fixtures/nasm/tables.obj",    "tests/fixtures/nasm/debug.obj",
      "tests/fixtures/nasm/longnames.obj", "tests/fixtures/nasm/many_segments.obj",
      "tests/fixtures/nasm/flat32.obj",    "tests/fixtures/nasm/big32.obj",
      "tests/fixtures/nasm/fixups.obj",    "examples/demo.lib",
  };
  // The whole listing, the size report, the symbol report, the comments in
  // detail, and raw dumps with positions of every record.
  const std::vector<std::string> flag_sets = {"+AV", "+SV", "+R", "+cV", "+AHL"};
  std::vector<golden_case> cases;
  for (const std::string& input : inputs) {
    for (const std::string& flags : flag_sets) cases.push_back({input, flags});
  }
  // H and L alone select no record type: the file is refused.
  cases.push_back({"tests/fixtures/nasm/hello_exe.obj", "+HL"});
  // The modern reading of the objects with 32-bit records, of 16-bit objects
  // and of the library, whose report lines it leaves as they are and whose
  // fix-ups, groups and comments it decodes.
  for (const char* input : {"tests/fixtures/nasm/flat32.obj", "tests/fixtures/nasm/big32.obj",
                            "tests/fixtures/nasm/debug.obj", "tests/fixtures/nasm/fixups.obj",
                            "examples/demo.lib"}) {
    for (const std::string& flags : flag_sets) cases.push_back({input, flags, true});
  }
  // The disassembly of the NASM objects with code (their sources name the
  // symbols it shows), with and without the other segments' data, and of
  // the example library.
  for (const char* input : {"tests/fixtures/nasm/code16.obj", "tests/fixtures/nasm/code32.obj"}) {
    cases.push_back({input, "", false, "--disassemble"});
    cases.push_back({input, "+V", false, "--disassemble"});
  }
  for (const char* input : {"tests/fixtures/nasm/symbols.obj", "tests/fixtures/nasm/fixups.obj",
                            "tests/fixtures/nasm/big32.obj", "examples/demo.lib"}) {
    cases.push_back({input, "", false, "--disassemble"});
  }
  return cases;
}

bool regenerating() {
  const char* value = std::getenv("OMFPEEK_REGENERATE");
  return value != nullptr && std::string(value) == "1";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void PrintTo(const golden_case& c, std::ostream* os) {
  *os << (c.modern ? "--modern " : "") << (c.view.empty() ? "" : c.view + " ") << c.flags << " "
      << c.input;
}

class Golden : public ::testing::TestWithParam<golden_case> {};

TEST_P(Golden, OutputErrorsAndStatus) {
  const golden_case& c = GetParam();
  const fs::path input = fs::path(repo_root()) / c.input;
  ASSERT_TRUE(fs::is_regular_file(input)) << input << " is missing";

  if (c.view == "--disassemble" && !x86_available()) {
    GTEST_SKIP() << "built without a disassembler";
  }
  std::vector<std::string> args = {c.flags, input.filename().string()};
  if (c.flags.empty()) args.erase(args.begin());
  if (!c.view.empty()) args.insert(args.begin(), c.view);
  if (c.modern) args.insert(args.begin(), "--modern");
  run_result r = run_omfpeek(args, input.parent_path().string());
  ASSERT_TRUE(r.exited()) << describe(r);
  const std::string status = std::to_string(r.status) + "\n";

  const std::string base = (fs::path(expected_dir()) / golden_name(c)).string();
  if (regenerating()) {
    fs::create_directories(expected_dir());
    write_file(base + ".out", r.out);
    write_file(base + ".err", r.err);
    write_file(base + ".status", status);
    GTEST_SKIP() << "rewrote " << base << ".{out,err,status}: read them before committing";
  }
  for (const char* suffix : {".out", ".err", ".status"}) {
    ASSERT_TRUE(fs::is_regular_file(base + suffix))
        << base << suffix << " is missing; OMFPEEK_REGENERATE=1 writes it";
  }
  // Compared as strings, so that a difference is shown as a diff of lines.
  EXPECT_EQ(r.out, read_text_file(base + ".out"));
  EXPECT_EQ(r.err, read_text_file(base + ".err"));
  EXPECT_EQ(status, read_text_file(base + ".status"));
}

INSTANTIATE_TEST_SUITE_P(Files, Golden, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<golden_case>& param_info) {
                           std::string name;
                           for (char ch : golden_name(param_info.param)) {
                             bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                         (ch >= '0' && ch <= '9');
                             name += keep ? ch : '_';
                           }
                           return name;
                         });

// The modern reading changes nothing on a fixture that none of its rules
// touches, and the walk that decides it finds the later records where the
// fixtures hold them: needs nothing beside the repository.
TEST(Fixtures, ModernReadingIsClassicWhereNoRuleApplies) {
  std::vector<fs::path> inputs = {fs::path(repo_root()) / "examples" / "demo.lib"};
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(fixtures_dir()) / "nasm")) {
    if (entry.path().extension() == ".obj") inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::string> touched;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    ASSERT_TRUE(fs::is_regular_file(input));
    if (modern_rules_may_apply(input.string())) {
      touched.push_back(input.filename().string());
      continue;
    }
    expect_modern_reading_is_classic(input.filename().string(), input.parent_path().string());
  }
  // The objects made from use32 sources hold 32-bit records; the rest are
  // 16-bit objects that the walk must leave to the comparison above.
  const std::vector<std::string> use32 = {"big32.obj", "code32.obj", "flat32.obj"};
  for (const std::string& name : use32) {
    EXPECT_NE(std::find(touched.begin(), touched.end(), name), touched.end()) << name;
  }
  EXPECT_EQ(touched.size(), use32.size());
  EXPECT_GT(inputs.size(), touched.size() + 5);
}

}  // namespace
