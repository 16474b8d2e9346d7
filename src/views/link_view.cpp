// SPDX-License-Identifier: MIT
// --link: what a linker would make of the files of one link.  Every module
// of an object file is included; the libraries are searched, pass after pass,
// for the names still needed, through their dictionaries (or their modules'
// publics when they have none); weak and lazy externals take their defaults
// when a pass adds nothing.  Then the modules pulled in and why, the names
// left unresolved or defined twice, the defaults taken and the program's
// size by class.
//
// Names are interned once; what the link knows of a name (who defines it,
// whether it is needed) is kept in tables indexed by the name's number, so
// the link's memory grows with the names, not with the files' bytes.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/state.h"
#include "base/state.h"
#include "report/json.h"
#include "stream/output.h"
#include "views/dictionary.h"
#include "views/summary.h"
#include "views/view.h"

namespace {

constexpr uint32_t NONE = UINT32_MAX;

// ---- the names ----

// The texts of the names, in chunks that never move, and an open-addressing
// table of their numbers by hash.
constexpr size_t TEXT_CHUNK = 1 << 20;
std::vector<std::string> text_chunks;
std::vector<std::string_view> name_texts;  // per name
std::vector<uint32_t> name_hashes;         // per name
std::vector<uint32_t> name_slots;          // name + 1, or 0; a power of 2 long
std::vector<uint32_t> folded_of;           // per name: the name of its case-folded form

// What the link knows of each name (indexed by its number).
struct name_state {
  uint32_t definer = NONE;     // the inclusion that first defines it strongly
  uint32_t first_def = NONE;   // that definition: its place in the module's defs
  uint32_t alias_owner = NONE; // the first inclusion with an ALIAS of it
  uint32_t substitute = NONE;
  uint32_t first_needer = NONE;  // the first inclusion whose need of it is searched
  uint64_t communal_size = 0;
  bool duplicate_found : 1 = false;
  bool alias_taken : 1 = false;
  bool communal : 1 = false;
  bool link_defined : 1 = false;
  bool needed : 1 = false;          // in need_order
  bool searched : 1 = false;        // in search_order
  bool comdat_counted : 1 = false;
  // Of a case-folded form: some case of it is defined, strongly defined.
  bool folded_defined : 1 = false;
  bool folded_strong : 1 = false;
};
std::vector<name_state> names;

uint32_t hash_text(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ULL;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

void grow_slots() {
  std::vector<uint32_t> slots(name_slots.empty() ? 1024 : 2 * name_slots.size(), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t id = 0; id < name_hashes.size(); id++) {
    size_t i = name_hashes[id] & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = id + 1;
  }
  name_slots.swap(slots);
}

// The name's number, or a new one.  Each new name also gets the number of
// its case-folded form (itself when it has no capitals).
uint32_t intern(std::string_view text) {
  if (2 * (name_texts.size() + 2) > name_slots.size()) grow_slots();
  const uint32_t hash = hash_text(text);
  const size_t mask = name_slots.size() - 1;
  size_t i = hash & mask;
  for (; name_slots[i] != 0; i = (i + 1) & mask) {
    const uint32_t id = name_slots[i] - 1;
    if (name_hashes[id] == hash && name_texts[id] == text) return id;
  }
  if (text_chunks.empty() || text_chunks.back().size() + text.size() > text_chunks.back().capacity()) {
    text_chunks.emplace_back();
    text_chunks.back().reserve(TEXT_CHUNK);
  }
  std::string& chunk = text_chunks.back();
  const size_t at = chunk.size();
  chunk.append(text);
  const uint32_t id = static_cast<uint32_t>(name_texts.size());
  name_texts.emplace_back(chunk.data() + at, text.size());
  name_hashes.push_back(hash);
  names.emplace_back();
  folded_of.push_back(id);
  name_slots[i] = id + 1;
  char folded[256];
  bool capitals = false;
  for (size_t k = 0; k < text.size() && k < sizeof folded; k++) {
    char c = text[k];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
      capitals = true;
    }
    folded[k] = c;
  }
  if (capitals) {
    const uint32_t folded_id = intern(std::string_view(folded, std::min(text.size(), sizeof folded)));
    folded_of[id] = folded_id;
  }
  return id;
}

bool is_defined(uint32_t name) {
  const name_state& s = names[name];
  return s.definer != NONE || s.alias_taken || s.communal || s.link_defined ||
         names[folded_of[name]].folded_defined;
}

// ---- the modules and files ----

enum need_kind : uint8_t { NEED_STRONG, NEED_WEAK, NEED_LAZY };
struct link_need {
  uint32_t name;
  uint32_t fallback;  // the default's name, or NONE
  need_kind kind;
  bool taken = false;  // the default was taken
};
struct link_def {
  uint32_t name;
  def_kind kind;
  uint8_t selection;
  uint64_t length;
  uint64_t hash;
};
struct link_alias {
  uint32_t name;
  uint32_t substitute;
};
enum size_kind : uint8_t { SIZE_CODE, SIZE_DATA, SIZE_BSS, SIZE_STACK };
struct link_segment {
  uint32_t name;     // case-folded, for COMMON segments
  uint32_t class_name;
  uint64_t length;
  size_kind kind;
  bool common;
};
struct link_comdat {
  uint32_t name;
  uint64_t length;
  size_kind kind;
  bool local;
};
// A module of a library as read, kept packed until it is included.
struct stored_module {
  uint32_t file;
  uint32_t inclusion = NONE;
  uint32_t chunk;  // where its packed summary lies in the store
  uint32_t packed_at;
  uint32_t packed_length;
};
std::vector<stored_module> stored;
// The packed summaries, in chunks that are filled and never moved, so that
// the store never holds a copy of itself while it grows.
constexpr size_t CHUNK = 1 << 20;
std::vector<std::string> chunks;
std::string packing;  // one module's, before it goes into a chunk

// An included module: what the link needs of it, drawn from its summary.
struct link_module {
  uint32_t file;
  std::string name;
  uint32_t for_name = NONE;   // a library module: the name that pulled it in
  uint32_t needed_by = NONE;  // and the inclusion that needed that name first
  std::vector<link_def> defs;   // the strong definitions
  std::vector<link_alias> aliases;
  std::vector<std::pair<uint32_t, uint64_t>> communals;  // name, size
  uint64_t local_bss = 0;       // LCOMDEF
  std::vector<link_need> needs;
  std::vector<link_segment> segments;
  std::vector<link_comdat> comdats;
  bool dos_order = false;
};
std::vector<link_module> included;  // in order of inclusion

struct link_file {
  std::string path;
  bool library = false;
  bool has_dictionary = false;
  uint32_t page_size = 0;
  library_dictionary dictionary;
  std::vector<uint32_t> by_page;                     // page: stored module, or NONE
  // Without a dictionary: (name, stored module) of each public, sorted by
  // name, the first module of a name first; the same by case-folded name.
  std::vector<std::pair<uint32_t, uint32_t>> by_name;
  std::vector<std::pair<uint32_t, uint32_t>> by_folded;
  size_t searched_to = 0;  // search_order before this was looked up here
};
std::vector<link_file> files;

std::vector<uint32_t> need_order;    // names in the order they became needed
std::vector<uint32_t> search_order;  // names that are searched for, the same way
struct pending_weak {
  uint32_t inclusion;
  uint32_t need;
};
std::vector<pending_weak> weak_pending;
std::vector<uint32_t> alias_pending;  // needed names that an included ALIAS defines
struct duplicate {
  uint32_t name;
  uint32_t first;
  uint32_t second;
};
std::vector<duplicate> duplicates;
std::vector<std::pair<uint32_t, uint32_t>> weak_taken;  // name, default

bool ends_with_folded(std::string_view text, const char* suffix) {
  const size_t n = strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    char c = text[text.size() - n + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

bool equal_folded(std::string_view text, const char* word) {
  return text.size() == strlen(word) && ends_with_folded(text, word);
}

size_kind kind_of_class(std::string_view class_name) {
  if (ends_with_folded(class_name, "CODE")) return SIZE_CODE;
  if (ends_with_folded(class_name, "BSS")) return SIZE_BSS;
  if (ends_with_folded(class_name, "STACK")) return SIZE_STACK;
  return SIZE_DATA;
}

// Absolute segments, the debugger's classes and "$$" segments are no part
// of the program.
bool counted_segment(const module_summary& module, const summary_segment& segment) {
  if (segment.alignment == 0) return false;
  const std::string_view class_name = module[segment.class_name];
  if (equal_folded(class_name, "DEBSYM") || equal_folded(class_name, "DEBTYP")) return false;
  return module[segment.name].substr(0, 2) != "$$";
}

uint32_t intern_folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return intern(folded);
}

// ---- each module's summary into the link's form ----

void convert(const module_summary& summary, link_module& module) {
  module.name = summary.name;
  module.dos_order = summary.dos_order;
  for (const summary_segment& segment : summary.segments) {
    if (!counted_segment(summary, segment)) continue;
    module.segments.push_back(link_segment{intern_folded(summary[segment.name]),
                                           intern_folded(summary[segment.class_name]),
                                           segment.length, kind_of_class(summary[segment.class_name]),
                                           segment.combine == 6});
  }
  for (const summary_def& def : summary.defs) {
    switch (def.kind) {
      case DEF_PUBLIC:
      case DEF_IMPORT:
        module.defs.push_back(link_def{intern(summary[def.name]), def.kind, 0, 0, 0});
        break;
      case DEF_COMDAT: {
        const uint32_t name = intern(summary[def.name]);
        if (!def.local)
          module.defs.push_back(link_def{name, def.kind, def.selection, def.length, def.data_hash});
        size_kind kind;
        if (def.allocation == 1 || def.allocation == 3) {
          kind = SIZE_CODE;
        } else if (def.allocation == 2 || def.allocation == 4) {
          kind = SIZE_DATA;
        } else if (def.allocation == ALLOCATION_EXPLICIT && def.segment >= 1 &&
                   def.segment <= summary.segments.size() &&
                   counted_segment(summary, summary.segments[def.segment - 1])) {
          kind = kind_of_class(summary[summary.segments[def.segment - 1].class_name]);
        } else {
          break;
        }
        module.comdats.push_back(link_comdat{name, def.length, kind, def.local});
        break;
      }
      case DEF_ALIAS:
        module.aliases.push_back(link_alias{intern(summary[def.name]), intern(summary[def.substitute])});
        break;
      case DEF_COMMUNAL:
        if (def.local) {
          module.local_bss += def.length;
        } else {
          module.communals.emplace_back(intern(summary[def.name]), def.length);
        }
        break;
    }
  }
  // The externals: weak and lazy ones with their defaults; one that serves
  // only as a default is no need of its own.
  const size_t count = summary.externs.size();
  std::vector<uint32_t> pair_of(count + 1, NONE);
  std::vector<bool> is_default(count + 1, false);
  for (uint32_t i = 0; i < summary.weak.size(); i++) {
    const summary_weak& pair = summary.weak[i];
    if (pair.weak >= 1 && pair.weak <= count && pair_of[pair.weak] == NONE) pair_of[pair.weak] = i;
    if (pair.fallback >= 1 && pair.fallback <= count) is_default[pair.fallback] = true;
  }
  for (size_t index = 1; index <= count; index++) {
    const summary_extern& entry = summary.externs[index - 1];
    if (entry.kind != EXT_GLOBAL) continue;
    link_need need{intern(summary[entry.name]), NONE, NEED_STRONG};
    if (pair_of[index] != NONE) {
      const summary_weak& pair = summary.weak[pair_of[index]];
      need.kind = pair.lazy ? NEED_LAZY : NEED_WEAK;
      if (pair.fallback >= 1 && pair.fallback <= count)
        need.fallback = intern(summary[summary.externs[pair.fallback - 1].name]);
    } else if (is_default[index]) {
      continue;
    }
    module.needs.push_back(need);
  }
}

void include(const module_summary& summary, uint32_t file, uint32_t for_name, uint32_t needed_by);

// An object's modules are included as they are read (before any of a
// library); a library's are kept for the search.
void keep_module(module_summary& summary) {
  const uint32_t file_number = static_cast<uint32_t>(files.size() - 1);
  if (!summary_library.present) {
    include(summary, file_number, NONE, NONE);
    return;
  }
  link_file& file = files.back();
  const uint32_t m = static_cast<uint32_t>(stored.size());
  packing.clear();
  pack_summary(summary, packing);
  if (chunks.empty() || chunks.back().size() + packing.size() > chunks.back().capacity()) {
    chunks.emplace_back();
    chunks.back().reserve(std::max(CHUNK, packing.size()));
  }
  std::string& chunk = chunks.back();
  stored.push_back(stored_module{file_number, NONE, static_cast<uint32_t>(chunks.size() - 1),
                                 static_cast<uint32_t>(chunk.size()),
                                 static_cast<uint32_t>(packing.size())});
  chunk.append(packing);
  const uint32_t page_size = summary_library.page_size;
  if (names_dictionary(summary_library)) {
    // Pages are 16-bit: a module further on cannot be found.
    const uint64_t page = summary.offset / page_size;
    if (summary.offset % page_size != 0 || page > 0xFFFF) return;
    if (file.by_page.size() <= page) file.by_page.resize(std::min<uint64_t>(65536, 2 * page + 64), NONE);
    if (file.by_page[page] == NONE) file.by_page[page] = m;
    return;
  }
  // Without a dictionary the modules' publics are searched.
  for (const summary_def& def : summary.defs) {
    if (def.kind == DEF_COMMUNAL || (def.kind == DEF_COMDAT && def.local)) continue;
    const uint32_t name = intern(summary[def.name]);
    file.by_name.emplace_back(name, m);
    file.by_folded.emplace_back(folded_of[name], m);
  }
}

void begin_run() {}

void file_begin(int, int64_t) {
  link_file file;
  file.path = found_path;
  files.push_back(std::move(file));
  summary_module_done = keep_module;
  summary_keeps_needs = true;
  summary_begin_file();
}

void record(const uint8_t* contents, uint32_t length) {
  summary_record(record_type, record_start, contents, length == 0 ? 0 : length - 1);
}

void file_end(int handle, int64_t file_length) {
  summary_end_file();
  link_file& file = files.back();
  file.library = summary_library.present;
  if (!file.library) return;
  file.page_size = summary_library.page_size;
  if (names_dictionary(summary_library)) {
    file.has_dictionary = true;
    read_dictionary(handle, file_length, summary_library, file.dictionary);
  }
  // Modules were added in file order: a stable sort keeps the first first.
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(file.by_name.begin(), file.by_name.end(), by_key);
  std::stable_sort(file.by_folded.begin(), file.by_folded.end(), by_key);
}

void file_done() {}

// ---- the link ----

void need_name(uint32_t name, uint32_t by, bool searched) {
  name_state& s = names[name];
  if (!s.needed) {
    s.needed = true;
    need_order.push_back(name);
    if (s.alias_owner != NONE) alias_pending.push_back(name);
  }
  if (searched && !s.searched) {
    s.searched = true;
    s.first_needer = by;
    search_order.push_back(name);
  }
}

// Whether a second strong definition clashes with the first: COMDATs do not
// when the first one's selection allows the second.
bool clashes(const link_def& first, const link_def& second) {
  if (first.kind != DEF_COMDAT || second.kind != DEF_COMDAT) return true;
  switch (first.selection) {
    case SELECT_ANY: return false;
    case SELECT_SAME_SIZE: return first.length != second.length;
    case SELECT_EXACT: return first.length != second.length || first.hash != second.hash;
    default: return true;
  }
}

void include(const module_summary& summary, uint32_t file, uint32_t for_name, uint32_t needed_by) {
  const uint32_t position = static_cast<uint32_t>(included.size());
  included.emplace_back();
  link_module& module = included.back();
  module.file = file;
  module.for_name = for_name;
  module.needed_by = needed_by;
  convert(summary, module);
  for (uint32_t d = 0; d < module.defs.size(); d++) {
    const link_def& def = module.defs[d];
    name_state& s = names[def.name];
    names[folded_of[def.name]].folded_defined = true;
    names[folded_of[def.name]].folded_strong = true;
    if (s.definer == NONE) {
      s.definer = position;
      s.first_def = d;
      continue;
    }
    if (s.definer == position || s.duplicate_found) continue;
    const link_def& first = included[s.definer].defs[s.first_def];
    if (!clashes(first, def)) continue;
    s.duplicate_found = true;
    duplicates.push_back(duplicate{def.name, s.definer, position});
  }
  for (const link_alias& alias : module.aliases) {
    name_state& s = names[alias.name];
    if (s.alias_owner != NONE) continue;
    s.alias_owner = position;
    s.substitute = alias.substitute;
    if (s.needed) alias_pending.push_back(alias.name);
  }
  for (const auto& [name, size] : module.communals) {
    name_state& s = names[name];
    s.communal = true;
    names[folded_of[name]].folded_defined = true;
    if (size > s.communal_size) s.communal_size = size;
  }
  if (module.dos_order) {
    for (const char* text : {"_edata", "_end"}) {
      const uint32_t name = intern(text);
      names[name].link_defined = true;
      names[folded_of[name]].folded_defined = true;
    }
  }
  for (uint32_t n = 0; n < module.needs.size(); n++) {
    const link_need& need = module.needs[n];
    need_name(need.name, position, need.kind != NEED_LAZY);
    if (need.kind != NEED_STRONG && need.fallback != NONE)
      weak_pending.push_back(pending_weak{position, n});
  }
}

// The module of a library that defines `name`, or NONE.
uint32_t find_in_library(const link_file& file, uint32_t name) {
  if (file.has_dictionary) {
    const int32_t page = dictionary_find(file.dictionary, name_texts[name]);
    if (page < 0) return NONE;
    return static_cast<uint32_t>(page) < file.by_page.size() ? file.by_page[static_cast<uint32_t>(page)]
                                                              : NONE;
  }
  const auto first_of = [](const std::vector<std::pair<uint32_t, uint32_t>>& table, uint32_t key) {
    auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(key, uint32_t{0}));
    return it != table.end() && it->first == key ? it->second : NONE;
  };
  const uint32_t exact = first_of(file.by_name, name);
  return exact != NONE ? exact : first_of(file.by_folded, folded_of[name]);
}

// One pass over the libraries.  A name looked up in a library gives the same
// answer in every later pass, so each library goes on from where the last
// pass left it.
bool search_pass() {
  static module_summary scratch;
  bool added = false;
  for (link_file& file : files) {
    if (!file.library) continue;
    for (; file.searched_to < search_order.size(); file.searched_to++) {
      const uint32_t name = search_order[file.searched_to];
      if (is_defined(name)) continue;
      const uint32_t m = find_in_library(file, name);
      if (m == NONE || stored[m].inclusion != NONE) continue;
      stored[m].inclusion = static_cast<uint32_t>(included.size());
      unpack_summary(std::string_view(chunks[stored[m].chunk])
                         .substr(stored[m].packed_at, stored[m].packed_length),
                     scratch);
      include(scratch, stored[m].file, name, names[name].first_needer);
      added = true;
    }
  }
  return added;
}

// When a pass adds nothing: aliases resolve the needed names that nothing
// else defines, and weak and lazy externals still undefined take their
// defaults.  Gives whether anything was taken.
bool take_defaults() {
  bool taken = false;
  std::vector<uint32_t> aliases;
  aliases.swap(alias_pending);
  for (uint32_t name : aliases) {
    name_state& s = names[name];
    if (s.alias_taken || is_defined(name)) continue;
    s.alias_taken = true;
    names[folded_of[name]].folded_defined = true;
    included[s.alias_owner].needs.push_back(link_need{s.substitute, NONE, NEED_STRONG});
    need_name(s.substitute, s.alias_owner, true);
    taken = true;
  }
  std::vector<pending_weak> weak;
  weak.swap(weak_pending);
  for (const pending_weak& pending : weak) {
    link_module& module = included[pending.inclusion];
    link_need& need = module.needs[pending.need];
    if (is_defined(need.name)) continue;
    need.taken = true;
    const uint32_t fallback = need.fallback;
    const uint32_t name = need.name;
    if (std::find(weak_taken.begin(), weak_taken.end(), std::make_pair(name, fallback)) ==
        weak_taken.end())
      weak_taken.emplace_back(name, fallback);
    module.needs.push_back(link_need{fallback, NONE, NEED_STRONG});
    need_name(fallback, pending.inclusion, true);
    taken = true;
  }
  return taken;
}

// ---- the lines ----

void json_append_text(std::string& line, std::string_view text) {
  json_append_string(line, text.data(), text.size());
}

std::string module_text(uint32_t position) {
  const link_module& module = included[position];
  return files[module.file].path + "(" + printable(module.name) + ")";
}

void append_module_object(std::string& line, uint32_t position) {
  const link_module& module = included[position];
  line += '{';
  json_append_module(line, files[module.file].path, module.name);
  line += '}';
}

void write_why(uint32_t position) {
  if (!json_output) {
    std::string text = "WHY  " + module_text(position) + " ";
    for (uint32_t at = position; included[at].for_name != NONE; at = included[at].needed_by)
      text += " <- " + printable(name_texts[included[at].for_name]) + " <- " +
              module_text(included[at].needed_by);
    text += '\n';
    out<"%s">(text.c_str());
    return;
  }
  std::string line = "{\"kind\":\"why\",";
  const link_module& module = included[position];
  json_append_module(line, files[module.file].path, module.name);
  line += ",\"chain\":[";
  bool first = true;
  for (uint32_t at = position; included[at].for_name != NONE; at = included[at].needed_by) {
    const link_module& needer = included[included[at].needed_by];
    line += first ? "{\"name\":" : ",{\"name\":";
    first = false;
    json_append_text(line, name_texts[included[at].for_name]);
    line += ',';
    json_append_module(line, files[needer.file].path, needer.name);
    line += '}';
  }
  line += "]}\n";
  json_write_line(line);
}

void write_include(uint32_t position) {
  const link_module& entry = included[position];
  if (!json_output) {
    const std::string text = "INCLUDE  " + module_text(position) + "  for " +
                             printable(name_texts[entry.for_name]) + "  needed by " +
                             module_text(entry.needed_by) + "\n";
    out<"%s">(text.c_str());
    return;
  }
  std::string line = "{\"kind\":\"include\",";
  json_append_module(line, files[entry.file].path, entry.name);
  line += ",\"for\":";
  json_append_text(line, name_texts[entry.for_name]);
  line += ",\"needed_by\":";
  append_module_object(line, entry.needed_by);
  line += "}\n";
  json_write_line(line);
}

void write_unresolved(uint32_t name, const std::vector<uint32_t>& needers) {
  if (!json_output) {
    std::string text = "UNRESOLVED  " + printable(name_texts[name]) + "  needed by ";
    for (size_t i = 0; i < needers.size(); i++) {
      if (i != 0) text += ", ";
      text += module_text(needers[i]);
    }
    text += '\n';
    out<"%s">(text.c_str());
    return;
  }
  std::string line = "{\"kind\":\"unresolved\",\"name\":";
  json_append_text(line, name_texts[name]);
  line += ",\"needed_by\":[";
  for (size_t i = 0; i < needers.size(); i++) {
    if (i != 0) line += ',';
    append_module_object(line, needers[i]);
  }
  line += "]}\n";
  json_write_line(line);
}

void write_duplicate(const duplicate& entry) {
  if (!json_output) {
    const std::string text = "DUPLICATE  " + printable(name_texts[entry.name]) + "  in " +
                             module_text(entry.first) + " and " + module_text(entry.second) + "\n";
    out<"%s">(text.c_str());
    return;
  }
  std::string line = "{\"kind\":\"duplicate\",\"name\":";
  json_append_text(line, name_texts[entry.name]);
  line += ",\"modules\":[";
  append_module_object(line, entry.first);
  line += ',';
  append_module_object(line, entry.second);
  line += "]}\n";
  json_write_line(line);
}

void write_weak(uint32_t name, uint32_t fallback) {
  if (!json_output) {
    out<"WEAK  %s  -> %s\n">(printable(name_texts[name]).c_str(),
                             printable(name_texts[fallback]).c_str());
    return;
  }
  std::string line = "{\"kind\":\"weak\",\"name\":";
  json_append_text(line, name_texts[name]);
  line += ",\"default\":";
  json_append_text(line, name_texts[fallback]);
  line += "}\n";
  json_write_line(line);
}

struct program_size {
  uint64_t by_kind[4] = {};
  uint64_t modules = 0;
};

// The included modules' segments combined by name and class: COMMON ones
// take the largest per name and class, the others add up.  COMDATs count
// once per name (local ones once per module), communal variables that no
// public defines once per name with their largest size.
program_size measure_program() {
  program_size size;
  size.modules = included.size();
  struct common_key_hash {
    size_t operator()(const std::pair<uint32_t, uint32_t>& key) const {
      return std::hash<uint64_t>()((static_cast<uint64_t>(key.first) << 32) | key.second);
    }
  };
  std::unordered_map<std::pair<uint32_t, uint32_t>, std::pair<uint64_t, size_kind>, common_key_hash>
      common;
  for (const link_module& module : included) {
    for (const link_segment& segment : module.segments) {
      if (!segment.common) {
        size.by_kind[segment.kind] += segment.length;
        continue;
      }
      auto [slot, added] = common.emplace(std::make_pair(segment.name, segment.class_name),
                                          std::make_pair(segment.length, segment.kind));
      if (!added && segment.length > slot->second.first) slot->second.first = segment.length;
    }
    for (const link_comdat& comdat : module.comdats) {
      if (!comdat.local) {
        if (names[comdat.name].comdat_counted) continue;
        names[comdat.name].comdat_counted = true;
      }
      size.by_kind[comdat.kind] += comdat.length;
    }
    size.by_kind[SIZE_BSS] += module.local_bss;
  }
  for (const auto& [key, value] : common) size.by_kind[value.second] += value.first;
  for (uint32_t name = 0; name < names.size(); name++) {
    const name_state& s = names[name];
    if (s.communal && !names[folded_of[name]].folded_strong) size.by_kind[SIZE_BSS] += s.communal_size;
  }
  return size;
}

void write_program(const program_size& size) {
  const uint64_t total = size.by_kind[SIZE_CODE] + size.by_kind[SIZE_DATA] +
                         size.by_kind[SIZE_BSS] + size.by_kind[SIZE_STACK];
  if (!json_output) {
    out<"Program: %lu bytes in %lu modules: code %lu, data %lu, bss %lu, stack %lu\n">(
        static_cast<uint64_t>(total), static_cast<uint64_t>(size.modules),
        static_cast<uint64_t>(size.by_kind[SIZE_CODE]),
        static_cast<uint64_t>(size.by_kind[SIZE_DATA]),
        static_cast<uint64_t>(size.by_kind[SIZE_BSS]),
        static_cast<uint64_t>(size.by_kind[SIZE_STACK]));
    return;
  }
  std::string line = "{\"kind\":\"program\",\"size\":";
  json_append_number(line, total);
  line += ",\"modules\":";
  json_append_number(line, size.modules);
  line += ",\"code\":";
  json_append_number(line, size.by_kind[SIZE_CODE]);
  line += ",\"data\":";
  json_append_number(line, size.by_kind[SIZE_DATA]);
  line += ",\"bss\":";
  json_append_number(line, size.by_kind[SIZE_BSS]);
  line += ",\"stack\":";
  json_append_number(line, size.by_kind[SIZE_STACK]);
  line += "}\n";
  json_write_line(line);
}

int finish() {
  // The object modules were included as they were read.
  const uint32_t objects = static_cast<uint32_t>(included.size());
  // 2. The libraries, until neither a pass nor the defaults add anything.
  for (;;) {
    if (search_pass()) continue;
    if (!take_defaults()) break;
  }

  if (select_mask & SEL_VERBOSE)
    for (uint32_t position = objects; position < included.size(); position++) write_why(position);
  for (uint32_t position = objects; position < included.size(); position++) write_include(position);

  // The names nothing defines, with every module whose need of them stands.
  std::unordered_map<uint32_t, std::vector<uint32_t>> needers;
  for (uint32_t position = 0; position < included.size(); position++) {
    for (const link_need& need : included[position].needs) {
      if (need.taken || is_defined(need.name)) continue;
      std::vector<uint32_t>& list = needers[need.name];
      if (list.empty() || list.back() != position) list.push_back(position);
    }
  }
  bool failed = !duplicates.empty();
  for (uint32_t name : need_order) {
    auto found = needers.find(name);
    if (found == needers.end()) continue;
    write_unresolved(name, found->second);
    failed = true;
  }
  for (const duplicate& entry : duplicates) write_duplicate(entry);
  for (const auto& [name, fallback] : weak_taken) write_weak(name, fallback);
  write_program(measure_program());
  return failed ? 1 : 0;
}

void reset() {
  text_chunks.clear();
  name_texts.clear();
  name_hashes.clear();
  name_slots.clear();
  folded_of.clear();
  names.clear();
  stored.clear();
  chunks.clear();
  files.clear();
  included.clear();
  need_order.clear();
  search_order.clear();
  weak_pending.clear();
  alias_pending.clear();
  duplicates.clear();
  weak_taken.clear();
}

const record_observer observe = {file_begin, record, file_end, summary_types.data()};

}  // namespace

const view_entry link_view = {begin_run, &observe, file_done, finish, reset};
