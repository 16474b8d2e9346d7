// SPDX-License-Identifier: MIT
// --compare's pairing of modules by name: repeated names on either side,
// names alike in their first 8 or 16 bytes, names of every length, and the
// same files with the names' hash made to collide (all names one hash, or a
// hash of the length or of one byte only), with and without the segments
// and as JSON.  The rows are checked against a pairing made here.
#include "report/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/capture.h"
#include "support/omf_builder.h"

namespace {

struct module_case {
  std::string name;
  uint16_t size;
};
using module_list = std::vector<module_case>;

bytes file_of(const module_list& modules) {
  bytes out;
  for (const module_case& m : modules) omf_builder_detail::append(out, simple_module(m.name, "_TEXT", m.size));
  return out;
}

// The table's module lines as the pairing should give them: the n-th module
// of a name in NEW with the n-th of that name in OLD, the rows whose sizes
// differ or that lack a side, by the size of the change (largest first),
// then the name's bytes, then the occurrence.
std::string expected_lines(const module_list& old_modules, const module_list& new_modules) {
  struct row {
    std::string name;
    long old_size;  // -1: none
    long new_size;
    size_t order;
  };
  std::vector<row> rows;
  std::vector<bool> old_paired(old_modules.size(), false);
  for (size_t j = 0; j < new_modules.size(); j++) {
    const std::string& name = new_modules[j].name;
    size_t occurrence = 0;
    for (size_t k = 0; k < j; k++) occurrence += new_modules[k].name == name;
    long old_size = -1;
    size_t seen = 0;
    for (size_t i = 0; i < old_modules.size(); i++) {
      if (old_modules[i].name != name) continue;
      if (seen++ == occurrence) {
        old_size = old_modules[i].size;
        old_paired[i] = true;
        break;
      }
    }
    if (old_size != new_modules[j].size) rows.push_back({name, old_size, new_modules[j].size, occurrence});
  }
  for (size_t i = 0; i < old_modules.size(); i++) {
    if (old_paired[i]) continue;
    size_t occurrence = 0;
    for (size_t k = 0; k < i; k++) occurrence += old_modules[k].name == old_modules[i].name;
    rows.push_back({old_modules[i].name, old_modules[i].size, -1, occurrence});
  }
  const auto change = [](const row& r) {
    const long a = r.old_size < 0 ? 0 : r.old_size;
    const long b = r.new_size < 0 ? 0 : r.new_size;
    return a > b ? a - b : b - a;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const row& a, const row& b) {
    if (change(a) != change(b)) return change(a) > change(b);
    // Bytes compared as unsigned, a shorter name before one it begins.
    const int c = a.name.compare(b.name);
    if (c != 0) return c < 0;
    return a.order < b.order;
  });
  std::string text;
  for (const row& r : rows) {
    const long a = r.old_size < 0 ? 0 : r.old_size;
    const long b = r.new_size < 0 ? 0 : r.new_size;
    const std::string delta = b > a ? "+" + std::to_string(b - a) : b < a ? "-" + std::to_string(a - b) : "0";
    char line[600];
    std::snprintf(line, sizeof line, "%8s %8s %8s  %s\n",
                  r.old_size < 0 ? "-" : std::to_string(r.old_size).c_str(),
                  r.new_size < 0 ? "-" : std::to_string(r.new_size).c_str(), delta.c_str(), r.name.c_str());
    text += line;
  }
  return text;
}

// The module lines of a table: those between its heading and its TOTAL.
std::string module_lines(const std::string& out) {
  const size_t heading = out.find("     OLD      NEW    DELTA  MODULE\n");
  const size_t total = out.rfind("  TOTAL\n");
  if (heading == std::string::npos || total == std::string::npos) return "(no table) " + out;
  const size_t from = heading + 35;
  const size_t to = out.rfind('\n', total) + 1;
  return to > from ? out.substr(from, out.rfind('\n', total - 1) + 1 - from) : std::string();
}

uint32_t one_hash(const char*, uint8_t) { return 0x12345678; }
uint32_t length_hash(const char*, uint8_t length) { return length * 0x01010101u; }
uint32_t first_byte_hash(const char* text, uint8_t length) {
  return length == 0 ? 0 : static_cast<uint8_t>(text[0]) << 24;
}
uint32_t last_byte_hash(const char* text, uint8_t length) {
  return length == 0 ? 1 : static_cast<uint8_t>(text[length - 1]);
}

std::string run_compare(const std::vector<std::string>& flags, const std::string& old_path,
                        const std::string& new_path, compare_name_hash hash) {
  compare_set_name_hash(hash);
  std::vector<std::string> args = flags;
  args.insert(args.end(), {"--compare", old_path, new_path});
  const in_process::captured_output got = in_process::capture_output([&] { in_process::run_program_here(args); });
  compare_set_name_hash(nullptr);
  return got.out;
}

struct pairing_case {
  const char* what;
  module_list old_modules;
  module_list new_modules;
};

std::vector<pairing_case> pairing_cases() {
  std::vector<pairing_case> cases = {
      {"repeated names on both sides, in other orders",
       {{"A", 10}, {"B", 20}, {"A", 30}, {"A", 40}, {"C", 5}, {"B", 21}},
       {{"A", 11}, {"B", 20}, {"A", 30}, {"B", 22}, {"B", 23}, {"D", 7}, {"A", 40}, {"A", 41}}},
      {"names alike in their first 8 and 16 bytes, and of lengths 0 to 9 and 15 to 17",
       {{"ABCDEFGH", 1}, {"ABCDEFGHX", 2}, {"ABCDEFGHY", 3}, {"ABCDEFGHIJKLMNOP", 4},
        {"ABCDEFGHIJKLMNOPQ", 5}, {"ABCDEFGHIJKLMNOPR", 6}, {"ABCDEFGHIJKLMNO", 7}, {"", 8},
        {"ABCDEFG", 9}, {"A", 10}, {"AB", 11}},
       {{"ABCDEFGHY", 30}, {"ABCDEFGHIJKLMNOPR", 60}, {"ABCDEFGHX", 2}, {"ABCDEFGHIJKLMNOPQ", 50},
        {"ABCDEFGHIJKLMNO", 7}, {"ABCDEFGH", 100}, {"", 80}, {"ABCDEFGHIJKLMNOPS", 6}, {"AB", 11},
        {"ABCDEFGHIJKLMNOP", 4}, {"A", 1}}},
      {"the same files", {{"SAME", 3}, {"SAME", 4}, {"OTHER", 5}}, {{"SAME", 3}, {"SAME", 4}, {"OTHER", 5}}},
      {"nothing in common", {{"OLDONE", 3}, {"OLDTWO", 4}}, {{"NEWONE", 3}, {"NEWTWO", 9}}},
  };
  // Many names, some repeated, some only on one side, long and short.
  pairing_case many{"six hundred modules", {}, {}};
  for (int i = 0; i < 300; i++) {
    const std::string name = (i % 3 == 0 ? "LONG_MODULE_NAME_" : "M") + std::to_string(i % 170);
    many.old_modules.push_back({name, static_cast<uint16_t>(100 + i % 37)});
    const int j = (i * 7) % 300;
    const std::string other = (j % 3 == 0 ? "LONG_MODULE_NAME_" : "M") + std::to_string(j % 190);
    many.new_modules.push_back({other, static_cast<uint16_t>(100 + j % 41)});
  }
  cases.push_back(many);
  return cases;
}

TEST(ComparePairing, RowsPairEachOccurrenceOfANameWhateverTheHash) {
  const compare_name_hash hashes[] = {one_hash, length_hash, first_byte_hash, last_byte_hash};
  for (const pairing_case& c : pairing_cases()) {
    SCOPED_TRACE(c.what);
    const std::string old_path = write_temp_file("cmp_old.obj", file_of(c.old_modules));
    const std::string new_path = write_temp_file("cmp_new.obj", file_of(c.new_modules));
    const std::string plain = run_compare({}, old_path, new_path, nullptr);
    ASSERT_EQ(module_lines(plain), expected_lines(c.old_modules, c.new_modules));
    // With the segments and as JSON the rows are those of the same pairing;
    // a hash that makes names collide changes no byte of any of them.
    const std::vector<std::vector<std::string>> flag_sets = {{}, {"+SV"}, {"--json"}, {"--modern", "+SV"}};
    for (const std::vector<std::string>& flags : flag_sets) {
      const std::string want = run_compare(flags, old_path, new_path, nullptr);
      for (size_t h = 0; h < std::size(hashes); h++) {
        SCOPED_TRACE("hash " + std::to_string(h) + (flags.empty() ? "" : " " + flags.back()));
        EXPECT_EQ(run_compare(flags, old_path, new_path, hashes[h]), want);
      }
    }
  }
}

}  // namespace
