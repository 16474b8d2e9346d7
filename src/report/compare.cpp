// SPDX-License-Identifier: MIT
// The comparison of two files by module size: the collector that keeps one
// row per module while the files are read, the pairing, and the table.
#include "report/compare.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/state.h"
#include "report/json.h"
#include "report/report.h"
#include "stream/output.h"

namespace {

struct sized_name {
  std::string name;
  uint64_t size = 0;
};
struct compared_module {
  std::string name;
  uint64_t size = 0;
  uint64_t index = 0;  // 1-based within its file
  std::vector<sized_name> segments;
};
struct compared_file {
  std::vector<compared_module> modules;
  uint64_t size = 0;  // the file's sum, as its FilSiz line gives it
};

compared_file files[2];
int side = 0;
uint32_t mask_in_force = 0;

// ---- the collector ----

void collect_module(const module_report& module, const char*) {
  compared_module row;
  row.name.assign(module.name.text, module.name.length);
  row.size = module.size;
  row.index = module.index;
  files[side].modules.push_back(std::move(row));
}

// A module's segments are reported right after the module itself.
void collect_segment(const segment_report& segment, const char*, counted_text) {
  files[side].modules.back().segments.push_back(
      sized_name{std::string(segment.name.text, segment.name.length), segment.size});
}

void collect_module_end() {}

void collect_file(uint64_t size, uint64_t, const char*) { files[side].size = size; }

// Never called, but a sink has every entry: the driver ends a comparison
// with compare_finish instead of the total, and the files are read with only
// MODEND selected, so that no symbol line is reported.
void collect_total(uint64_t, uint64_t, uint64_t) {}

void collect_symbol(const symbol_report&, const char*) {}

// Errors are reported as in any other run.
void collect_error(error_style style, const char* message) {
  (json_output ? json_report : text_report).error(style, message);
}

void collect_file_error(const char* path, const char* message) {
  (json_output ? json_report : text_report).file_error(path, message);
}

// Never called: the sink asks for no records.
void collect_record() {}

// ---- pairing ----

// One row: an entry of OLD, of NEW, or of both (nullptr for the missing one).
template <typename Entry>
struct pair_row {
  const Entry* old_entry = nullptr;
  const Entry* new_entry = nullptr;
  size_t order = 0;  // where it stands among the rows of its name

  const std::string& name() const { return old_entry ? old_entry->name : new_entry->name; }
  uint64_t old_size() const { return old_entry ? old_entry->size : 0; }
  uint64_t new_size() const { return new_entry ? new_entry->size : 0; }
  // The size of the change.
  uint64_t magnitude() const {
    const uint64_t a = old_size();
    const uint64_t b = new_size();
    return a > b ? a - b : b - a;
  }
  bool unchanged() const { return old_entry && new_entry && old_entry->size == new_entry->size; }
};

// Entries pair by name; a name that occurs k times on one side pairs its
// occurrences in order.  The rows come sorted by the size of the change,
// largest first, then by name (bytes), then in order of occurrence.
template <typename Entry>
std::vector<pair_row<Entry>> pair_by_name(const std::vector<Entry>& old_entries,
                                          const std::vector<Entry>& new_entries) {
  std::unordered_map<std::string, std::vector<size_t>> old_by_name;
  for (size_t i = 0; i < old_entries.size(); i++) old_by_name[old_entries[i].name].push_back(i);
  std::unordered_map<std::string, size_t> taken;  // occurrences of OLD used up, per name
  std::vector<bool> old_paired(old_entries.size(), false);
  std::vector<pair_row<Entry>> rows;
  rows.reserve(old_entries.size() + new_entries.size());
  for (const Entry& entry : new_entries) {
    pair_row<Entry> row;
    row.new_entry = &entry;
    size_t& used = taken[entry.name];
    row.order = used;
    auto found = old_by_name.find(entry.name);
    if (found != old_by_name.end() && used < found->second.size()) {
      row.old_entry = &old_entries[found->second[used]];
      old_paired[found->second[used]] = true;
    }
    used++;
    rows.push_back(row);
  }
  for (size_t i = 0; i < old_entries.size(); i++) {
    if (old_paired[i]) continue;
    pair_row<Entry> row;
    row.old_entry = &old_entries[i];
    row.order = taken[old_entries[i].name]++;
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(), [](const pair_row<Entry>& a, const pair_row<Entry>& b) {
    const uint64_t ma = a.magnitude();
    const uint64_t mb = b.magnitude();
    if (ma != mb) return ma > mb;
    const int by_name = a.name().compare(b.name());
    if (by_name != 0) return by_name < 0;
    return a.order < b.order;
  });
  return rows;
}

// ---- output ----

// The segments of a module that one side does not have.
const std::vector<sized_name> no_segments;

std::string size_text(const void* present, uint64_t size) {
  return present ? std::to_string(size) : std::string("-");
}

std::string delta_text(uint64_t old_size, uint64_t new_size) {
  if (new_size > old_size) return "+" + std::to_string(new_size - old_size);
  if (new_size < old_size) return "-" + std::to_string(old_size - new_size);
  return "0";
}

template <typename Entry>
void append_json_pair(std::string& line, const pair_row<Entry>& row) {
  line += ",\"old\":";
  if (row.old_entry) {
    json_append_number(line, row.old_size());
  } else {
    line += "null";
  }
  line += ",\"new\":";
  if (row.new_entry) {
    json_append_number(line, row.new_size());
  } else {
    line += "null";
  }
  line += ",\"delta\":";
  json_append_difference(line, row.old_size(), row.new_size());
}

void print_json(const std::vector<pair_row<compared_module>>& rows, bool verbose) {
  std::string line;
  for (const pair_row<compared_module>& row : rows) {
    if (row.unchanged() && !verbose) continue;
    line.clear();
    line += "{\"kind\":\"delta\",\"module\":";
    json_append_string(line, row.name());
    append_json_pair(line, row);
    line += ",\"index\":{\"old\":";
    if (row.old_entry) {
      json_append_number(line, row.old_entry->index);
    } else {
      line += "null";
    }
    line += ",\"new\":";
    if (row.new_entry) {
      json_append_number(line, row.new_entry->index);
    } else {
      line += "null";
    }
    line += "},\"segments\":[";
    const auto segments = pair_by_name(row.old_entry ? row.old_entry->segments : no_segments,
                                       row.new_entry ? row.new_entry->segments : no_segments);
    bool first = true;
    for (const pair_row<sized_name>& segment : segments) {
      line += first ? "{\"name\":" : ",{\"name\":";
      first = false;
      json_append_string(line, segment.name());
      append_json_pair(line, segment);
      line += '}';
    }
    line += "]}\n";
    json_write_line(line);
  }
  line.clear();
  line += "{\"kind\":\"delta_total\",\"old\":";
  json_append_number(line, files[0].size);
  line += ",\"new\":";
  json_append_number(line, files[1].size);
  line += ",\"delta\":";
  json_append_difference(line, files[0].size, files[1].size);
  line += "}\n";
  json_write_line(line);
}

template <typename Entry>
void print_text_row(const pair_row<Entry>& row, bool segment) {
  const std::string old_text = size_text(row.old_entry, row.old_size());
  const std::string new_text = size_text(row.new_entry, row.new_size());
  const std::string delta = delta_text(row.old_size(), row.new_size());
  if (segment) {
    out<"%8s %8s %8s    %s\n">(old_text.c_str(), new_text.c_str(), delta.c_str(),
                               row.name().c_str());
  } else {
    out<"%8s %8s %8s  %s\n">(old_text.c_str(), new_text.c_str(), delta.c_str(),
                             row.name().c_str());
  }
}

void print_text(const std::vector<pair_row<compared_module>>& rows, bool verbose) {
  out<"     OLD      NEW    DELTA  MODULE\n">();
  for (const pair_row<compared_module>& row : rows) {
    if (row.unchanged() && !verbose) continue;
    print_text_row(row, false);
    if (!verbose) continue;
    const auto segments = pair_by_name(row.old_entry ? row.old_entry->segments : no_segments,
                                       row.new_entry ? row.new_entry->segments : no_segments);
    for (const pair_row<sized_name>& segment : segments) print_text_row(segment, true);
  }
  const std::string old_total = std::to_string(files[0].size);
  const std::string new_total = std::to_string(files[1].size);
  const std::string delta = delta_text(files[0].size, files[1].size);
  out<"%8s %8s %8s  TOTAL\n">(old_total.c_str(), new_total.c_str(), delta.c_str());
}

}  // namespace

const report_sink compare_report = {collect_module,     collect_segment, collect_module_end,
                                    collect_file,       collect_total,   collect_symbol,
                                    collect_error,      collect_file_error, collect_record,
                                    true,               false,           false};

void compare_begin_file(int which) {
  side = which;
  mask_in_force = select_mask;
  // MODEND with the size report, as +S sets them.
  select_mask = 0x01000040;
}

void compare_end_file() { select_mask = mask_in_force; }

void compare_finish() {
  const auto rows = pair_by_name(files[0].modules, files[1].modules);
  const bool verbose = (select_mask & SEL_VERBOSE) != 0;
  if (json_output) {
    print_json(rows, verbose);
  } else {
    print_text(rows, verbose);
  }
}

void reset_compare() {
  for (compared_file& file : files) {
    file.modules.clear();
    file.modules.shrink_to_fit();
    file.size = 0;
  }
  side = 0;
  mask_in_force = 0;
}
