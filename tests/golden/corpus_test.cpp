// SPDX-License-Identifier: MIT
// Real objects and libraries from the shared corpus beside the repository
// (skipped when it is absent): every file runs to a normal end, and the
// numbers of the size report agree with each other.  Module sizes add up to
// their file's FilSiz line, per-segment lines to their module's ModSiz line,
// FilSiz lines to the AllSiz line, and the error summary counts exactly the
// errors that were reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/modern_rules.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// The corpus files as paths relative to the corpus folder, in byte order.
std::vector<std::string> corpus_files(const std::string& root) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), root);
    // The manifest and the notes at the top are not part of the corpus.
    if (relative.parent_path().empty()) continue;
    files.push_back(relative.generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The number printed right-aligned at `at` (leading spaces, then digits);
// `at` moves past it.  -1 when there is none.
long long number_at(const std::string& line, size_t& at) {
  while (at < line.size() && line[at] == ' ') at++;
  size_t first = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') at++;
  if (at == first) return -1;
  return std::stoll(line.substr(first, at - first));
}

// A run ended by a field too large for its buffer has no totals to check.
bool ended_by_oversized_field(const run_result& r) {
  for (const std::string& line : lines_of(r.out)) {
    if (starts_with(line, "*** Record has data too large (")) return true;
  }
  return false;
}

// Every error reported in a file comes with a location line on standard
// output, every run-level one with a "**** Error:" line on standard error;
// the summary counts them all, and the status says whether there were any.
void expect_errors_accounted(const run_result& r) {
  long long counted = 0;
  for (const std::string& line : lines_of(r.out)) {
    if (starts_with(line, "*** At offset: ")) counted++;
  }
  for (const std::string& line : lines_of(r.err)) {
    if (starts_with(line, "**** Error: ")) counted++;
  }
  if (counted == 0) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("errors encountered"), std::string::npos);
  } else {
    EXPECT_EQ(r.status, 1);
    const std::string summary = "**** " + std::to_string(counted) + " errors encountered ****\n";
    ASSERT_GE(r.err.size(), summary.size());
    EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary);
  }
}

void expect_clean_end(const run_result& r) {
  ASSERT_TRUE(r.spawn_error.empty()) << r.spawn_error;
  ASSERT_FALSE(r.timed_out) << describe(r);
  ASSERT_EQ(r.signal, 0) << describe(r);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << describe(r);
  EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
  EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n');
  // A sanitizer build of the program reports on standard error.
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

struct file_totals {
  long long bytes = -1;
  long long modules = -1;
};

// The size report of one file, checked line by line; `totals` gets its
// FilSiz line.
void check_size_report(const std::vector<std::string>& lines, const std::string& path,
                       file_totals& totals) {
  long long module_sum = 0;
  long long module_count = 0;
  long long segment_sum = 0;
  long long current_module = -1;  // the last ModSiz value, while its SegSiz lines come
  std::string current_suffix;     // "\tPATH(module)" of that ModSiz line
  auto close_module = [&] {
    if (current_module >= 0) {
      EXPECT_EQ(segment_sum, current_module) << "module" << current_suffix;
    }
    current_module = -1;
    segment_sum = 0;
  };
  for (const std::string& line : lines) {
    if (starts_with(line, "ModSiz:")) {
      close_module();
      size_t at = 7;
      long long size = number_at(line, at);
      ASSERT_GE(size, 0) << line;
      // "%7lu": seven columns, more only for a number that needs them.
      EXPECT_EQ(at, 7 + std::max<size_t>(7, std::to_string(size).size())) << line;
      EXPECT_TRUE(starts_with(line.substr(at), "\t" + path + "(")) << line;
      EXPECT_EQ(line.back(), ')') << line;
      current_module = size;
      current_suffix = line.substr(at);
      module_sum += size;
      module_count++;
    } else if (starts_with(line, "SegSiz:\t\t")) {
      // "SegSiz:\t\t%-16s%5lu\t\t%s(%s)": the number ends where "\t\t" + the
      // path and the module name of the ModSiz line begin.
      ASSERT_GE(current_module, 0) << "a segment line outside a module: " << line;
      const std::string tail = "\t\t" + current_suffix.substr(1);
      ASSERT_GT(line.size(), tail.size()) << line;
      ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
      const std::string head = line.substr(0, line.size() - tail.size());
      size_t digits = head.size();
      while (digits > 0 && head[digits - 1] >= '0' && head[digits - 1] <= '9') digits--;
      ASSERT_LT(digits, head.size()) << line;
      segment_sum += std::stoll(head.substr(digits));
    } else if (starts_with(line, "FilSiz:")) {
      close_module();
      size_t at = 7;
      totals.bytes = number_at(line, at);
      EXPECT_EQ(line.substr(at, 10), " bytes in ") << line;
      at += 10;
      totals.modules = number_at(line, at);
      EXPECT_EQ(line.substr(at), " Modules\t" + path) << line;
    } else if (starts_with(line, "AllSiz:")) {
      close_module();
    } else {
      // Start address dumps of MODEND and error lines are all that is left.
      const bool dump = starts_with(line, "+");
      const bool error = line.find("*** ") != std::string::npos;
      EXPECT_TRUE(dump || error) << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(totals.bytes, module_sum);
  EXPECT_EQ(totals.modules, module_count);
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = corpus_dir();
    if (root_.empty()) GTEST_SKIP() << "no shared corpus beside the repository";
    files_ = corpus_files(root_);
    ASSERT_FALSE(files_.empty());
  }
  std::string root_;
  std::vector<std::string> files_;
};

// Each reading, classic and modern, as the first arguments of a run.
const std::vector<std::vector<std::string>> READINGS = {{}, {"--modern"}};

// The path as the reading prints it: in capitals in the classic one, as
// found (here, as written) in the modern one.
std::string printed_path(const std::vector<std::string>& reading, const std::string& file) {
  return reading.empty() ? upper(file) : file;
}

std::vector<std::string> with_reading(const std::vector<std::string>& reading,
                                      std::vector<std::string> args) {
  args.insert(args.begin(), reading.begin(), reading.end());
  return args;
}

TEST_F(Corpus, SizeReportOfEachFileAddsUp) {
  for (const auto& reading : READINGS)
  for (const std::string& file : files_) {
    SCOPED_TRACE(file + (reading.empty() ? "" : " --modern"));
    run_result r = run_omfpeek(with_reading(reading, {"+SV", file}), root_);
    expect_clean_end(r);
    expect_errors_accounted(r);
    if (ended_by_oversized_field(r)) continue;
    const std::vector<std::string> lines = lines_of(r.out);
    file_totals totals;
    check_size_report(lines, printed_path(reading, file), totals);
    ASSERT_FALSE(lines.empty());
    char all[96];
    std::snprintf(all, sizeof all, "AllSiz:%7lld bytes in %4lld Modules in    1 Files",
                  totals.bytes, totals.modules);
    EXPECT_EQ(lines.back(), all);
  }
}

// All files in one run: each file's part of the report is what it prints in
// a run of its own (nothing of one file leaks into the next), and the FilSiz
// lines add up to the AllSiz line.
TEST_F(Corpus, FileTotalsAddUpToTheRunTotal) {
  std::vector<std::string> args = {"+SV"};
  std::string each_alone;
  for (const std::string& file : files_) {
    args.push_back(file);
    run_result alone = run_omfpeek({"+SV", file}, root_);
    ASSERT_TRUE(alone.exited()) << file << ": " << describe(alone);
    if (ended_by_oversized_field(alone)) GTEST_SKIP() << file << " ends the run early";
    // Without its closing AllSiz line.
    const size_t all = alone.out.rfind("AllSiz:");
    ASSERT_NE(all, std::string::npos) << file;
    each_alone += alone.out.substr(0, all);
  }
  run_result r = run_omfpeek(args, root_);
  expect_clean_end(r);
  expect_errors_accounted(r);
  const size_t all = r.out.rfind("AllSiz:");
  ASSERT_NE(all, std::string::npos);
  EXPECT_TRUE(r.out.substr(0, all) == each_alone)
      << "the files' reports differ from their own runs";

  long long bytes = 0;
  long long modules = 0;
  long long files = 0;
  std::string all_line;
  for (const std::string& line : lines_of(r.out)) {
    if (starts_with(line, "FilSiz:")) {
      size_t at = 7;
      bytes += number_at(line, at);
      at += 10;  // " bytes in "
      modules += number_at(line, at);
      files++;
    } else if (starts_with(line, "AllSiz:")) {
      all_line = line;
    }
  }
  EXPECT_EQ(files, static_cast<long long>(files_.size()));
  char want[96];
  std::snprintf(want, sizeof want, "AllSiz:%7lld bytes in %4lld Modules in %4lld Files", bytes,
                modules, files);
  EXPECT_EQ(all_line, want);
}

// Every line of the publics and externals report has its shape: the word, a
// tab, the name, the tabs that bring it to column 32 (one at least), the
// path (upper-cased in the classic reading) and the module name in
// parentheses.  Error lines are the
// only others.
TEST_F(Corpus, SymbolReportLinesHaveTheirShape) {
  for (const auto& reading : READINGS)
  for (const std::string& file : files_) {
    SCOPED_TRACE(file + (reading.empty() ? "" : " --modern"));
    run_result r = run_omfpeek(with_reading(reading, {"+R", file}), root_);
    expect_clean_end(r);
    expect_errors_accounted(r);
    const std::string path = printed_path(reading, file);
    for (const std::string& line : lines_of(r.out)) {
      if (line.find("*** ") != std::string::npos) continue;
      const bool word = starts_with(line, "PUBLIC\t") || starts_with(line, "EXTERN\t");
      ASSERT_TRUE(word) << "not a report line: " << line;
      const size_t name_end = line.find('\t', 7);
      ASSERT_NE(name_end, std::string::npos) << line;
      const size_t width = name_end - 7;
      size_t tabs_end = name_end;
      while (tabs_end < line.size() && line[tabs_end] == '\t') tabs_end++;
      const size_t want_tabs = width < 32 ? 4 - width / 8 : 1;
      EXPECT_EQ(tabs_end - name_end, want_tabs) << line;
      EXPECT_TRUE(starts_with(line.substr(tabs_end), path + "(")) << line;
      EXPECT_EQ(line.back(), ')') << line;
    }
  }
}

// Everything at once: every record type, verbose detail, raw dumps, positions
// and unknown types.  Each file ends normally, whatever its contents.
TEST_F(Corpus, EverythingAtOnceEndsCleanly) {
  for (const auto& reading : READINGS)
  for (const std::string& file : files_) {
    SCOPED_TRACE(file + (reading.empty() ? "" : " --modern"));
    run_result r = run_omfpeek(with_reading(reading, {"+AVHLU", file}), root_);
    expect_clean_end(r);
    expect_errors_accounted(r);
    EXPECT_NE(r.err.find("File: " + printed_path(reading, file) + "\n"), std::string::npos);
  }
}

// The modern reading changes nothing on a corpus file that none of its rules
// touches: both streams and the exit status are the classic ones.  (The
// project's own fixtures are held to the same in golden_test.cpp.)
TEST_F(Corpus, ModernReadingChangesOnlyWhatItsRulesTouch) {
  int untouched = 0;
  for (const std::string& file : files_) {
    if (modern_rules_may_apply(root_ + "/" + file)) continue;
    untouched++;
    SCOPED_TRACE(file);
    expect_modern_reading_is_classic(file, root_);
  }
  EXPECT_GT(untouched, 0);
}

}  // namespace
