// SPDX-License-Identifier: MIT
// File-name expansion over the directories of the platform (sys_calls).
//
// A file argument is split where the platform's rules put the end of its
// directory part (the last '/' on POSIX; the last '/' or '\', or a drive's
// "X:", on Windows): the directory part is kept as written (an empty one is
// the current directory, and the results then carry no "./"), and the last
// component is matched against the directory's names by the matcher here,
// '*' and '?' ignoring ASCII case.  Only regular files are yielded (through
// symbolic links), never one with the hidden or system attribute; the
// results come in ascending byte order of their names.
//
// Each directory is listed once per run and kept: a run with many arguments
// in one large directory reads it once, and a name is looked up in it by
// binary search.
#include "driver/match.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/system.h"

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool has_wildcards(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

// Byte order of two names with ASCII letters in lower case.
int compare_folded(const std::string& a, const std::string& b, size_t limit = std::string::npos) {
  const size_t n = std::min({a.size(), b.size(), limit});
  for (size_t i = 0; i < n; i++) {
    const unsigned char x = static_cast<unsigned char>(lower_ascii(a[i]));
    const unsigned char y = static_cast<unsigned char>(lower_ascii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  const size_t a_end = std::min(a.size(), limit);
  const size_t b_end = std::min(b.size(), limit);
  return a_end == b_end ? 0 : (a_end < b_end ? -1 : 1);
}

// One directory as listed for this run.
struct directory_listing {
  bool listed = false;                   // false: it could not be listed
  std::vector<directory_entry> entries;  // in ascending byte order of names
  std::vector<uint32_t> folded;          // entries in order of their names in lower case
};

// ---- run state ----
std::unordered_map<std::string, directory_listing> listings;  // by directory as written

const directory_listing& listing_of(const std::string& directory) {
  auto [slot, added] = listings.try_emplace(directory);
  directory_listing& listing = slot->second;
  if (!added) return listing;
  listing.listed = sys_calls.list_directory(directory, &listing.entries);
  std::vector<directory_entry>& entries = listing.entries;
  std::sort(entries.begin(), entries.end(),
            [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
  listing.folded.resize(entries.size());
  for (uint32_t i = 0; i < entries.size(); i++) listing.folded[i] = i;
  // Among names equal but for case, byte order: a stable sort keeps it.
  std::stable_sort(listing.folded.begin(), listing.folded.end(), [&](uint32_t a, uint32_t b) {
    return compare_folded(entries[a].name, entries[b].name) < 0;
  });
  return listing;
}

// The entries whose names begin with `prefix` but for case (all of them for
// an empty prefix), as a range of listing.folded.
std::pair<const uint32_t*, const uint32_t*> folded_range(const directory_listing& listing,
                                                         const std::string& prefix) {
  const uint32_t* begin = listing.folded.data();
  const uint32_t* end = begin + listing.folded.size();
  const std::vector<directory_entry>& entries = listing.entries;
  const size_t n = prefix.size();
  begin = std::lower_bound(begin, end, prefix, [&](uint32_t i, const std::string& p) {
    return compare_folded(entries[i].name, p, n) < 0;
  });
  end = std::upper_bound(begin, end, prefix, [&](const std::string& p, uint32_t i) {
    return compare_folded(p, entries[i].name, n) < 0;
  });
  return {begin, end};
}

// ---- search state (one search at a time) ----
struct search_state_t {
  std::string directory;           // as written, with its final separator
  std::vector<std::string> names;  // candidate entries, in order
  size_t next = 0;
  std::string path;                // the last result
};

search_state_t search_state;

// Whether the entry at `path` is one to yield: a regular file, reached
// through any symbolic links, without the hidden or system attribute.
// Directories, devices, FIFOs, sockets and dangling links are passed over.
bool is_candidate_file(const std::string& path) {
  const file_facts facts = sys_calls.path_status(path.c_str());
  return facts.kind == KIND_REGULAR && !facts.hidden && !facts.system;
}

// Appends the names of the listed entries picked by `picked` (indexes into
// listing.entries), in byte order.
void take_names(const directory_listing& listing, std::vector<uint32_t>& picked) {
  std::sort(picked.begin(), picked.end());
  for (uint32_t i : picked) search_state.names.push_back(listing.entries[i].name);
}

}  // namespace

bool match_pattern(const char* pattern, const char* name) {
  // Iterative '*' matching with one point to back up to.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != 0) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != 0 && (*pattern == '?' || lower_ascii(*pattern) == lower_ascii(*name))) {
      pattern++;
      name++;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == 0;
}

bool match_is_pattern(const char* argument) {
  return has_wildcards(argument + sys_calls.directory_length(argument));
}

void match_begin(const char* argument) {
  search_state = search_state_t{};
  const size_t split = sys_calls.directory_length(argument);
  search_state.directory.assign(argument, split);
  const std::string last = argument + split;
  if (last.empty()) return;  // "dir/" or "": nothing to match

  std::vector<std::string>& names = search_state.names;
  const bool wild = has_wildcards(last);
  if (!wild && sys_calls.path_exists((search_state.directory + last).c_str())) {
    // A name that exists is that entry alone, whatever it turns out to be.
    // Where names differ in case only for the system, it is found in the
    // listing as the directory holds it: the one of that very spelling, or
    // else every one equal to it but for case.
    if (sys_calls.names_ignore_case) {
      const directory_listing& listing = listing_of(search_state.directory);
      auto [begin, end] = folded_range(listing, last);
      std::vector<uint32_t> picked;
      for (const uint32_t* i = begin; i != end; i++) {
        if (listing.entries[*i].name.size() != last.size()) continue;
        if (listing.entries[*i].name == last) {
          picked.assign(1, *i);
          break;
        }
        picked.push_back(*i);
      }
      if (!picked.empty()) {
        take_names(listing, picked);
        return;
      }
    }
    names.push_back(last);
    return;
  }
  const directory_listing& listing = listing_of(search_state.directory);
  if (!listing.listed) return;
  // Names that the platform hides (on POSIX those that begin with '.') are
  // left out unless the pattern itself begins with '.'.
  const bool dot_pattern = last[0] == '.';
  const bool every_name = last == "*.*";
  // Only names that begin with the pattern's text before its first wildcard
  // can match: the range of the listing that begins so is all there is to try.
  const std::string prefix = last.substr(0, last.find_first_of("*?"));
  auto [begin, end] = folded_range(listing, prefix);
  std::vector<uint32_t> picked;
  for (const uint32_t* i = begin; i != end; i++) {
    const directory_entry& entry = listing.entries[*i];
    if (entry.hidden && !(dot_pattern && entry.name[0] == '.')) continue;
    bool matches;
    if (!wild) {
      matches = entry.name.size() == last.size();  // equal but for case: the prefix is all of it
    } else {
      matches = every_name || match_pattern(last.c_str(), entry.name.c_str());
    }
    if (matches) picked.push_back(*i);
  }
  take_names(listing, picked);
}

const char* match_next() {
  while (search_state.next < search_state.names.size()) {
    const std::string& name = search_state.names[search_state.next++];
    search_state.path = search_state.directory + name;
    if (is_candidate_file(search_state.path)) return search_state.path.c_str();
  }
  search_state.names.clear();
  search_state.next = 0;
  return nullptr;
}

void reset_match() {
  search_state = search_state_t{};
  listings.clear();
}
