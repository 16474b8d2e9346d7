// --dictionary: each library's dictionary dumped (with V) and checked both
// ways against its modules: every name a module makes public reachable
// through the hash, every entry's page starting a module that defines it, and
// the extended dictionary listing the modules in order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/options.h"
#include "stream/json.h"
#include "stream/output.h"
#include "stream/system.h"
#include "views/dictionary.h"
#include "views/summary.h"
#include "views/view.h"

namespace {

// ---- file state ----
std::vector<module_summary> modules;

void keep_module(module_summary& module) { modules.push_back(std::move(module)); }

bool verbose() { return (select_mask & SEL_VERBOSE) != 0; }

void begin_run() {}

void file_begin() {
  modules.clear();
  summary_module_done = keep_module;
  summary_begin_file();
}

void record(const uint8_t* contents, uint32_t length) {
  summary_record(record_type, record_start, contents, length == 0 ? 0 : length - 1);
}

// ---- the check ----

struct checker {
  const library_header& header;
  const library_dictionary& dictionary;
  std::vector<int32_t> module_at_page;  // per page number: the module starting there, or -1
  std::vector<std::vector<std::string>> defined;  // per module, filled when first asked
  uint64_t errors = 0;

  checker(const library_header& h, const library_dictionary& d)
      : header(h), dictionary(d), module_at_page(65536, -1), defined(modules.size()) {
    for (size_t i = 0; i < modules.size(); i++) {
      const uint64_t offset = modules[i].offset;
      if (offset % header.page_size != 0) continue;
      const uint64_t page = offset / header.page_size;
      if (page < module_at_page.size() && module_at_page[page] < 0)
        module_at_page[page] = static_cast<int32_t>(i);
    }
  }

  std::string key(const std::string& name) const {
    if (dictionary.case_sensitive) return name;
    std::string folded = name;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return folded;
  }

  // Every global definition of the module, communal names and pick-any
  // COMDATs included.
  bool defines(size_t module, const std::string& name) {
    std::vector<std::string>& names = defined[module];
    if (names.empty()) {
      for (const summary_def& def : modules[module].defs)
        if (!def.local) names.push_back(key(def.name));
      std::sort(names.begin(), names.end());
      if (names.empty()) names.push_back(std::string(1, '\0') + "none");
    }
    return std::binary_search(names.begin(), names.end(), key(name));
  }

  const char* module_name_at(uint16_t page) const {
    const int32_t m = module_at_page[page];
    return m < 0 ? nullptr : modules[static_cast<size_t>(m)].name.c_str();
  }
};

// Whether the dictionary makes the name public: what a librarian enters.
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

void write_first_line(const library_header& header, uint32_t blocks) {
  const bool case_sensitive = (header.flags & 1) != 0;
  if (!json_output) {
    out<"Dictionary: %u blocks at %08.8lXH, page size %u%s\n">(
        blocks, static_cast<unsigned long>(header.dictionary), header.page_size,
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

void write_summary(uint64_t entries, uint64_t names, uint64_t errors) {
  if (!json_output) {
    out<"Dictionary: %lu entries, %lu names checked, %lu errors\n">(
        static_cast<unsigned long>(entries), static_cast<unsigned long>(names),
        static_cast<unsigned long>(errors));
    return;
  }
  std::string line = "{\"kind\":\"dictionary_check\",\"file\":";
  json_append_string(line, found_path);
  line += ",\"entries\":";
  json_append_number(line, entries);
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

void write_entry(uint32_t block, uint32_t bucket, const dictionary_entry& entry,
                 const char* module) {
  if (!json_output) {
    out<"  %2u  %-32s page %5u  %s\n">(bucket, printable(entry.name).c_str(), unsigned{entry.page},
                                      module != nullptr ? printable(module).c_str() : "?");
    return;
  }
  std::string line = "{\"kind\":\"entry\",\"file\":";
  json_append_string(line, found_path);
  line += ",\"block\":";
  json_append_number(line, block);
  line += ",\"bucket\":";
  json_append_number(line, bucket);
  line += ",\"name\":";
  json_append_string(line, entry.name);
  line += ",\"page\":";
  json_append_number(line, entry.page);
  line += ",\"module\":";
  if (module != nullptr) {
    json_append_string(line, module, strlen(module));
  } else {
    line += "null";
  }
  line += "}\n";
  json_write_line(line);
}

bool is_module_entry(const std::string& name) { return !name.empty() && name.back() == '!'; }

void check_library(int handle, int64_t file_length) {
  const library_header& header = summary_library;
  if (!names_dictionary(header)) {
    write_first_line(header, 0);
    write_summary(0, 0, 0);
    return;
  }
  write_first_line(header, header.blocks);
  library_dictionary dictionary;
  if (!read_dictionary(handle, file_length, header, dictionary))
    view_error(header.dictionary, nullptr, "dictionary cut off at the end of the file");
  checker check(header, dictionary);
  const uint64_t page_size = header.page_size;

  // The entries, block by block: dumped with V, and the module entries and
  // their pages noted for the check.
  uint64_t entries = 0;
  bool module_entries = false;
  std::vector<bool> entry_pages(65536, false);  // pages that a "!" entry names
  dictionary_entry entry;
  for (uint32_t b = 0; b < dictionary.blocks; b++) {
    const uint8_t* block = dictionary_block(dictionary, b);
    if (verbose()) write_block(b, block[DICTIONARY_BUCKETS] == BLOCK_FULL);
    for (uint32_t k = 0; k < DICTIONARY_BUCKETS; k++) {
      if (!dictionary_entry_at(block, k, entry)) continue;
      entries++;
      if (is_module_entry(entry.name)) {
        module_entries = true;
        entry_pages[entry.page] = true;
      }
      if (verbose()) write_entry(b, k, entry, check.module_name_at(entry.page));
    }
  }

  // 1. What the modules make public, found through the hash.
  uint64_t names_checked = 0;
  for (const module_summary& module : modules) {
    for (const summary_def& def : module.defs) {
      if (!entered(def)) continue;
      names_checked++;
      if (dictionary_find(dictionary, def.name) >= 0) continue;
      check.errors++;
      view_error(module.offset, &module, "'%s' of module %s is not in the dictionary",
                 printable(def.name).c_str(), printable(module.name).c_str());
    }
    if (!module_entries) continue;
    const std::string own = (module.has_libmod ? module.libmod : module_base_name(module.name)) + "!";
    names_checked++;
    if (dictionary_find(dictionary, own) >= 0) continue;
    if (module.offset % page_size == 0 && module.offset / page_size < entry_pages.size() &&
        entry_pages[module.offset / page_size])
      continue;
    check.errors++;
    view_error(module.offset, &module, "'%s' of module %s is not in the dictionary",
               printable(own).c_str(), printable(module.name).c_str());
  }

  // 2. Each entry's page starts a module that defines its name.
  for (uint32_t b = 0; b < dictionary.blocks; b++) {
    const uint8_t* block = dictionary_block(dictionary, b);
    const uint64_t block_offset = header.dictionary + static_cast<uint64_t>(b) * DICTIONARY_BLOCK;
    for (uint32_t k = 0; k < DICTIONARY_BUCKETS; k++) {
      if (!dictionary_entry_at(block, k, entry)) continue;
      const int32_t m = check.module_at_page[entry.page];
      if (m < 0) {
        check.errors++;
        view_error(block_offset, nullptr, "dictionary entry '%s' names page %u, where no module starts",
                   printable(entry.name).c_str(), unsigned{entry.page});
        continue;
      }
      if (is_module_entry(entry.name) || check.defines(static_cast<size_t>(m), entry.name)) continue;
      check.errors++;
      view_error(block_offset, nullptr, "dictionary entry '%s' names module %s, which does not define it",
                 printable(entry.name).c_str(),
                 printable(modules[static_cast<size_t>(m)].name).c_str());
    }
  }

  // 3. The extended dictionary, when a 0xF2 record follows the dictionary:
  // a module count, then per module its page and the offset of its list of
  // needed modules.
  const uint64_t extended = header.dictionary + static_cast<uint64_t>(dictionary.blocks) * DICTIONARY_BLOCK;
  if (static_cast<int64_t>(extended) < file_length) {
    const int64_t room = file_length - static_cast<int64_t>(extended);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<int64_t>(room, 65539)));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = sys_calls.read_at(handle, bytes.data() + got, bytes.size() - got,
                                          static_cast<off_t>(extended + got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (!bytes.empty() && bytes[0] == 0xF2) {
      const auto byte_at = [&bytes](size_t i) -> uint32_t { return i < bytes.size() ? bytes[i] : 0; };
      const uint32_t record_end = 3 + (byte_at(1) | (byte_at(2) << 8));
      const auto field = [&](size_t i) -> uint32_t { return i < record_end ? byte_at(i) : 0; };
      const uint32_t count = field(3) | (field(4) << 8);
      if (count != modules.size()) {
        check.errors++;
        view_error(extended, nullptr, "extended dictionary lists %u modules, the library holds %lu",
                   count, static_cast<unsigned long>(modules.size()));
      }
      for (size_t i = 0; i < modules.size() && i < count; i++) {
        const uint32_t page = field(5 + 4 * i) | (field(6 + 4 * i) << 8);
        const module_summary& module = modules[i];
        const uint64_t module_page = module.offset / page_size;
        if (module.offset % page_size == 0 && page == module_page) continue;
        check.errors++;
        view_error(module.offset, &module, "extended dictionary does not list module %s at page %u",
                   printable(module.name).c_str(), static_cast<unsigned>(module_page));
      }
    }
  }
  write_summary(entries, names_checked, check.errors);
}

void file_end(int handle, int64_t file_length) {
  summary_end_file();
  if (!summary_library.present) {
    view_error(0, nullptr, "not a library");
  } else {
    check_library(handle, file_length);
  }
  modules.clear();
}

void file_done() { modules.clear(); }

int finish() { return 0; }

const record_observer observe = {file_begin, record, file_end};

}  // namespace

const view_entry dictionary_view = {begin_run, &observe, file_done, finish, file_done};
