// SPDX-License-Identifier: MIT
// --dictionary: each library's dictionary dumped (with V) and checked both
// ways against its modules: every name a module makes public reachable
// through the hash, every entry's page starting a module that defines it, and
// the extended dictionary listing the modules in order.
//
// The dictionary is read when the library header names it, so that each
// module is checked as soon as its summary is complete and only its name and
// place are kept; the findings are written after the file's last record.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/state.h"
#include "base/state.h"
#include "report/json.h"
#include "stream/output.h"
#include "platform/system.h"
#include "views/dictionary.h"
#include "views/summary.h"
#include "views/view.h"

namespace {

constexpr uint32_t PAGES = 65536;  // dictionary pages are 16-bit
constexpr int32_t NO_MODULE = -1;

struct module_brief {
  std::string name;
  uint64_t offset;
  uint32_t index;
};

struct entry_info {
  uint32_t block;
  uint32_t bucket;
  dictionary_entry entry;
  int32_t undefined_in = NO_MODULE;  // the module at its page that does not define it
};

struct missing_name {
  uint32_t module;  // in modules
  std::string name;
};

// ---- file state ----
int file_handle = -1;
int64_t file_length = 0;
bool have_dictionary = false;  // read at the library header
bool dictionary_whole = false;
library_dictionary dictionary;
std::vector<module_brief> modules;
std::vector<entry_info> entries;          // block by block, bucket by bucket
std::vector<uint32_t> entries_by_page;    // entry numbers, sorted by page
std::vector<uint32_t> page_start;         // per page: its first place in entries_by_page
std::vector<int32_t> module_at_page;      // per page: the module that starts there
std::vector<bool> named_by_module_entry;  // per page: a "!" entry names it
bool module_entries = false;
std::vector<missing_name> missing;
uint64_t names_checked = 0;

// Whether the walk finds each entry's name.  The walk for a name depends only
// on the name under the case rule (the hash folds case), so a name that
// matches no entry is not found, and one that matches an entry is found when
// that entry's name is: one walk per entry answers every look-up.  The
// entries' names are kept in an open-addressing table by a hash under the
// case rule.
struct walk_answer {
  uint32_t hash;
  bool found;
  std::string_view name;  // an entry's, kept in entries
};
std::vector<walk_answer> answers;
std::vector<uint32_t> answer_slots;  // answer + 1, or 0; a power of 2 long

// Eight bytes at a time; without case, capitals are folded in the word.
uint32_t rule_hash(std::string_view name, bool exact) {
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  constexpr uint64_t HIGH = 0x8080808080808080ULL;
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ name.size();
  for (size_t at = 0; at < name.size(); at += 8) {
    uint64_t w = 0;
    memcpy(&w, name.data() + at, std::min<size_t>(8, name.size() - at));
    if (!exact) {
      const uint64_t low7 = w & ~HIGH;
      const uint64_t from_a = (low7 + (0x80 - 'A') * ONES) & HIGH;
      const uint64_t past_z = (low7 + (0x80 - 'Z' - 1) * ONES) & HIGH;
      w |= ((from_a & ~past_z & ~w) >> 2);
    }
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// The answer for a name, or nullptr when no entry matches it.
const walk_answer* answer_for(std::string_view name, uint32_t hash);

bool found_by_walk(std::string_view name) {
  const walk_answer* answer = answer_for(name, rule_hash(name, dictionary.case_sensitive));
  return answer != nullptr && answer->found;
}

bool verbose() { return (select_mask & SEL_VERBOSE) != 0; }

bool is_module_entry(std::string_view name) { return !name.empty() && name.back() == '!'; }

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

bool folded_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    const uint8_t x = fold(static_cast<uint8_t>(a[i]));
    const uint8_t y = fold(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Whether the dictionary makes the name public: what a librarian enters
// (communal names and COMDATs that any module may supply are left out).
bool entered(const summary_def& def) {
  switch (def.kind) {
    case DEF_PUBLIC:
    case DEF_ALIAS:
    case DEF_IMPORT:
      return true;
    case DEF_COMDAT:
      return !def.local && def.selection == SELECT_NO_MATCH;
    case DEF_COMMUNAL:
      return false;
  }
  return false;
}

// Reads the dictionary and lays out its entries by page.
void load_dictionary() {
  have_dictionary = true;
  dictionary_whole = read_dictionary(file_handle, file_length, summary_library, dictionary);
  std::vector<uint32_t> per_page(PAGES + 1, 0);
  dictionary_entry entry;
  for (uint32_t b = 0; b < dictionary.blocks; b++) {
    const uint8_t* block = dictionary_block(dictionary, b);
    for (uint32_t k = 0; k < DICTIONARY_BUCKETS; k++) {
      if (!dictionary_entry_at(block, k, entry)) continue;
      if (is_module_entry(entry.name)) {
        module_entries = true;
        named_by_module_entry[entry.page] = true;
      }
      per_page[entry.page + 1]++;
      entries.push_back(entry_info{b, k, entry});
    }
  }
  const bool exact = dictionary.case_sensitive;
  size_t slots = 16;
  while (slots < 2 * entries.size()) slots *= 2;
  answer_slots.assign(slots, 0);
  answers.clear();
  for (uint32_t i = 0; i < entries.size(); i++) {
    const std::string& name = entries[i].entry.name;
    const uint32_t hash = rule_hash(name, exact);
    if (answer_for(name, hash) != nullptr) continue;
    size_t slot = hash & (slots - 1);
    while (answer_slots[slot] != 0) slot = (slot + 1) & (slots - 1);
    answers.push_back(walk_answer{hash, dictionary_find(dictionary, name) >= 0, name});
    answer_slots[slot] = static_cast<uint32_t>(answers.size());
  }
  for (uint32_t p = 0; p < PAGES; p++) per_page[p + 1] += per_page[p];
  page_start = per_page;
  entries_by_page.resize(entries.size());
  for (uint32_t i = 0; i < entries.size(); i++)
    entries_by_page[per_page[entries[i].entry.page]++] = i;
}

const walk_answer* answer_for(std::string_view name, uint32_t hash) {
  if (answer_slots.empty()) return nullptr;
  const size_t mask = answer_slots.size() - 1;
  for (size_t slot = hash & mask; answer_slots[slot] != 0; slot = (slot + 1) & mask) {
    const walk_answer& answer = answers[answer_slots[slot] - 1];
    if (answer.hash == hash && names_match(answer.name, name, dictionary.case_sensitive))
      return &answer;
  }
  return nullptr;
}

// Step 2 for the entries of the module's page: the module must define each
// (every global definition counts); its own "!" entry is its whatever its
// name.
void check_entries_of(const module_summary& module, uint32_t number, uint32_t page) {
  const uint32_t first = page_start[page];
  const uint32_t end = page_start[page + 1];
  if (first == end) return;
  static std::vector<std::string_view> defined;  // room kept from module to module
  defined.clear();
  for (const summary_def& def : module.defs)
    if (!def.local) defined.push_back(module[def.name]);
  const bool exact = dictionary.case_sensitive;
  const bool sorted = (end - first) * defined.size() > 64;
  if (sorted) {
    if (exact) {
      std::sort(defined.begin(), defined.end());
    } else {
      std::sort(defined.begin(), defined.end(), folded_less);
    }
  }
  for (uint32_t i = first; i < end; i++) {
    entry_info& info = entries[entries_by_page[i]];
    const std::string_view name = info.entry.name;
    if (is_module_entry(name)) continue;
    bool found;
    if (sorted) {
      found = exact ? std::binary_search(defined.begin(), defined.end(), name)
                    : std::binary_search(defined.begin(), defined.end(), name, folded_less);
    } else {
      found = std::any_of(defined.begin(), defined.end(),
                          [&](std::string_view d) { return names_match(d, name, exact); });
    }
    if (!found) info.undefined_in = static_cast<int32_t>(number);
  }
}

// Each module as its summary completes: step 1 for its names, step 2 for
// the entries of its page.
void check_module(module_summary& module) {
  const uint32_t number = static_cast<uint32_t>(modules.size());
  modules.push_back(module_brief{module.name, module.offset, module.index});
  if (!have_dictionary) return;
  for (const summary_def& def : module.defs) {
    if (!entered(def)) continue;
    names_checked++;
    if (!found_by_walk(module[def.name]))
      missing.push_back(missing_name{number, std::string(module[def.name])});
  }
  const uint64_t page_size = summary_library.page_size;
  const bool on_page = module.offset % page_size == 0 && module.offset / page_size < PAGES;
  const uint32_t page = on_page ? static_cast<uint32_t>(module.offset / page_size) : 0;
  if (module_entries) {
    static std::string own;
    own = module.has_libmod ? module.libmod : module_base_name(module.name);
    own += '!';
    names_checked++;
    if (!found_by_walk(own) && !(on_page && named_by_module_entry[page]))
      missing.push_back(missing_name{number, own});
  }
  if (on_page && module_at_page[page] == NO_MODULE) {
    module_at_page[page] = static_cast<int32_t>(number);
    check_entries_of(module, number, page);
  }
}

void begin_run() {}

void file_begin(int handle, int64_t length) {
  file_handle = handle;
  file_length = length;
  have_dictionary = false;
  dictionary_whole = false;
  dictionary = library_dictionary{};
  modules.clear();
  entries.clear();
  entries_by_page.clear();
  page_start.assign(PAGES + 1, 0);
  module_at_page.assign(PAGES, NO_MODULE);
  named_by_module_entry.assign(PAGES, false);
  module_entries = false;
  missing.clear();
  names_checked = 0;
  summary_module_done = check_module;
  summary_keeps_needs = false;
  summary_begin_file();
}

void record(const uint8_t* contents, uint32_t length) {
  summary_record(record_type, record_start, contents, length == 0 ? 0 : length - 1);
  if (record_type == 0xF0 && summary_library.present && !have_dictionary &&
      names_dictionary(summary_library))
    load_dictionary();
}

// ---- the lines ----

void write_first_line(uint32_t blocks) {
  const library_header& header = summary_library;
  const bool case_sensitive = (header.flags & 1) != 0;
  if (!json_output) {
    out<"Dictionary: %u blocks at %08.8lXH, page size %u%s\n">(
        blocks, static_cast<uint64_t>(header.dictionary), header.page_size,
        case_sensitive ? ", case-sensitive" : "");
    return;
  }
  std::string line = "{\"kind\":\"dictionary\",\"file\":";
  json_append_string(line, found_path);
  line += ",\"blocks\":";
  json_append_number(line, blocks);
  line += ",\"offset\":";
  json_append_number(line, header.dictionary);
  line += ",\"page_size\":";
  json_append_number(line, header.page_size);
  line += case_sensitive ? ",\"case_sensitive\":true}\n" : ",\"case_sensitive\":false}\n";
  json_write_line(line);
}

void write_summary(uint64_t entry_count, uint64_t names, uint64_t errors) {
  if (!json_output) {
    out<"Dictionary: %lu entries, %lu names checked, %lu errors\n">(
        static_cast<uint64_t>(entry_count), static_cast<uint64_t>(names),
        static_cast<uint64_t>(errors));
    return;
  }
  std::string line = "{\"kind\":\"dictionary_check\",\"file\":";
  json_append_string(line, found_path);
  line += ",\"entries\":";
  json_append_number(line, entry_count);
  line += ",\"names\":";
  json_append_number(line, names);
  line += ",\"errors\":";
  json_append_number(line, errors);
  line += "}\n";
  json_write_line(line);
}

void write_block(uint32_t block, bool full) {
  if (!json_output) {
    out<"Block %u%s\n">(block, full ? " (full)" : "");
    return;
  }
  std::string line = "{\"kind\":\"block\",\"file\":";
  json_append_string(line, found_path);
  line += ",\"block\":";
  json_append_number(line, block);
  line += full ? ",\"full\":true}\n" : ",\"full\":false}\n";
  json_write_line(line);
}

void write_entry(const entry_info& info) {
  const int32_t m = module_at_page[info.entry.page];
  const std::string* module = m == NO_MODULE ? nullptr : &modules[static_cast<size_t>(m)].name;
  if (!json_output) {
    out<"  %2u  %-32s page %5u  %s\n">(info.bucket, printable(info.entry.name).c_str(),
                                      unsigned{info.entry.page},
                                      module != nullptr ? printable(*module).c_str() : "?");
    return;
  }
  std::string line = "{\"kind\":\"entry\",\"file\":";
  json_append_string(line, found_path);
  line += ",\"block\":";
  json_append_number(line, info.block);
  line += ",\"bucket\":";
  json_append_number(line, info.bucket);
  line += ",\"name\":";
  json_append_string(line, info.entry.name);
  line += ",\"page\":";
  json_append_number(line, info.entry.page);
  line += ",\"module\":";
  if (module != nullptr) {
    json_append_string(line, *module);
  } else {
    line += "null";
  }
  line += "}\n";
  json_write_line(line);
}

// Step 3: an extended dictionary (a 0xF2 record right after the dictionary)
// holds a module count, then per module its page and the offset of its list
// of needed modules.  Gives the errors found.
uint64_t check_extended_dictionary() {
  const uint64_t page_size = summary_library.page_size;
  const uint64_t at = summary_library.dictionary + static_cast<uint64_t>(dictionary.blocks) * DICTIONARY_BLOCK;
  if (static_cast<int64_t>(at) >= file_length) return 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<int64_t>(file_length - static_cast<int64_t>(at), 65538)));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = sys_calls.read_at(file_handle, bytes.data() + got, bytes.size() - got,
                                        static_cast<off_t>(at + got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0 || bytes[0] != 0xF2) return 0;
  // Fields past the record or the file read as 0.
  const auto byte_at = [&](size_t i) -> uint32_t { return i < got ? bytes[i] : 0; };
  const size_t record_end = 3 + (byte_at(1) | (byte_at(2) << 8));
  const auto field = [&](size_t i) -> uint32_t { return i < record_end ? byte_at(i) : 0; };
  uint64_t errors = 0;
  const uint32_t count = field(3) | (field(4) << 8);
  if (count != modules.size()) {
    errors++;
    view_error(at, nullptr, 0, "extended dictionary lists %u modules, the library holds %llu", count,
               static_cast<unsigned long long>(modules.size()));
  }
  for (size_t i = 0; i < modules.size() && i < count; i++) {
    const uint32_t page = field(5 + 4 * i) | (field(6 + 4 * i) << 8);
    const module_brief& module = modules[i];
    const uint64_t module_page = module.offset / page_size;
    if (module.offset % page_size == 0 && page == module_page) continue;
    errors++;
    view_error(module.offset, &module.name, module.index,
               "extended dictionary does not list module %s at page %llu",
               printable(module.name).c_str(), static_cast<unsigned long long>(module_page));
  }
  return errors;
}

void report_library() {
  if (!have_dictionary) {
    write_first_line(0);
    write_summary(0, 0, 0);
    return;
  }
  write_first_line(dictionary.blocks);
  if (!dictionary_whole)
    view_error(summary_library.dictionary, nullptr, 0, "dictionary cut off at the end of the file");
  if (verbose()) {
    size_t next = 0;
    for (uint32_t b = 0; b < dictionary.blocks; b++) {
      write_block(b, dictionary_block(dictionary, b)[DICTIONARY_BUCKETS] == BLOCK_FULL);
      for (; next < entries.size() && entries[next].block == b; next++) write_entry(entries[next]);
    }
  }
  uint64_t errors = 0;
  // 1. What the modules make public, found through the hash.
  for (const missing_name& name : missing) {
    errors++;
    const module_brief& module = modules[name.module];
    std::string a, b;
    view_error_parts(module.offset, &module.name, module.index,
                     {"'", printable(name.name, a), "' of module ", printable(module.name, b),
                      " is not in the dictionary"});
  }
  // 2. Each entry's page starts a module that defines its name.
  for (const entry_info& info : entries) {
    const uint64_t block_offset =
        summary_library.dictionary + static_cast<uint64_t>(info.block) * DICTIONARY_BLOCK;
    if (module_at_page[info.entry.page] == NO_MODULE) {
      errors++;
      view_error(block_offset, nullptr, 0, "dictionary entry '%s' names page %u, where no module starts",
                 printable(info.entry.name).c_str(), unsigned{info.entry.page});
    } else if (info.undefined_in != NO_MODULE) {
      errors++;
      std::string a, b;
      view_error_parts(block_offset, nullptr, 0,
                       {"dictionary entry '", printable(info.entry.name, a), "' names module ",
                        printable(modules[static_cast<size_t>(info.undefined_in)].name, b),
                        ", which does not define it"});
    }
  }
  // 3. The extended dictionary.
  errors += check_extended_dictionary();
  write_summary(entries.size(), names_checked, errors);
}

void file_end(int, int64_t) {
  summary_end_file();
  if (summary_library.present) {
    report_library();
  } else {
    view_error(0, nullptr, 0, "not a library");
  }
  answers.clear();
  answer_slots.clear();
  modules.clear();
  entries.clear();
  missing.clear();
  dictionary = library_dictionary{};
}

void file_done() {}

int finish() { return 0; }

void reset() {
  file_handle = -1;
  have_dictionary = false;
  dictionary = library_dictionary{};
  modules.clear();
  entries.clear();
  missing.clear();
}

const record_observer observe = {file_begin, record, file_end, summary_definition_types.data()};

}  // namespace

const view_entry dictionary_view = {begin_run, &observe, file_done, finish, reset};
