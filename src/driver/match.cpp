// SPDX-License-Identifier: MIT
// File-name expansion over a POSIX directory.
//
// A file argument is split at its last '/': the directory part is kept as
// written (an empty one is the current directory, and the results then carry
// no "./"), and the last component is matched against the directory's names.
// Only regular files are yielded (symbolic links are followed); the results
// come in ascending byte order of their names.
#include "driver/match.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct search_state_t {
  std::string directory;           // as written, with its final '/'
  std::vector<std::string> names;  // candidate entries, in order
  size_t next = 0;
  std::string path;                // the last result
};

search_state_t search_state;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool has_wildcards(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

bool equal_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); i++) {
    if (b[i] == 0 || lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return b[i] == 0;
}

// Whether the entry at `path` is one to yield: a regular file, reached
// through any symbolic links.  Directories, devices, FIFOs, sockets and
// dangling links are passed over.
bool is_candidate_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string last_component(const std::string& text) {
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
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
  return has_wildcards(last_component(argument));
}

void match_begin(const char* argument) {
  search_state = search_state_t{};
  std::string text = argument;
  size_t slash = text.rfind('/');
  std::string last = last_component(text);
  search_state.directory = slash == std::string::npos ? "" : text.substr(0, slash + 1);
  if (last.empty()) return;  // "dir/" or "": nothing to match

  std::vector<std::string>& names = search_state.names;
  if (!has_wildcards(last)) {
    // A name that exists exactly is that entry alone, whatever it turns out
    // to be; otherwise any entry that equals it but for case.
    struct stat info;
    if (lstat((search_state.directory + last).c_str(), &info) == 0) {
      names.push_back(last);
      return;
    }
  }
  const std::string where = search_state.directory.empty() ? "." : search_state.directory;
  DIR* dir = opendir(where.c_str());
  if (dir == nullptr) return;
  const bool every_name = last == "*.*";
  const bool dot_pattern = last[0] == '.';
  const bool wild = has_wildcards(last);
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    // Names that begin with '.' are hidden unless the pattern asks for them.
    if (name[0] == '.' && !dot_pattern) continue;
    bool matches;
    if (!wild) {
      matches = equal_ignoring_case(last, name);
    } else {
      matches = every_name || match_pattern(last.c_str(), name);
    }
    if (matches) names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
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

void reset_match() { search_state = search_state_t{}; }
