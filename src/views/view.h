// SPDX-License-Identifier: MIT
// The views: --disassemble, --dictionary and --link.  Each replaces the
// listing on standard output for the whole run; the files are read as the
// modern listing reads them, with nothing of the listing shown but its
// errors, while the view in force watches every record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dump/dump.h"
#include "views/summary.h"

// One view: what it does at the start of the run, around each file and at
// the end.  `observe` is the record observer of dump_file.
struct view_entry {
  void (*begin_run)();
  const record_observer* observe;
  // After each file argument's file is read (or refused), before the next.
  void (*file_done)();
  // After the last file argument; gives the run's exit status when no error
  // was counted.
  int (*finish)();
  // Back to the state at program start.
  void (*reset)();
};

// ---- run state ----
// The entry of the view in force; nullptr in a listing.
extern const view_entry* view_running;

// After the banner: picks the entry of view_in_force, sets up the reading
// and writes the first JSON line when --json is given.
void view_begin_run();
// Around dump_file for each matched path, and after the arguments.
void view_file_done();
int view_finish();
void reset_views();

// An error that a view finds: `*** Error: ` and the message, then the
// location line of `offset` in the current file, or its JSON object (with the
// module, 1-based within the file, when `module` is set); counted.
void view_error(uint64_t offset, const std::string* module, uint32_t module_index,
                const char* format, ...)
#if defined(__clang__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
// The same with the message made already.
void view_error_text(uint64_t offset, const std::string* module, uint32_t module_index,
                     std::string_view message);
// The same with the message in parts, written one after the other.
void view_error_parts(uint64_t offset, const std::string* module, uint32_t module_index,
                      std::initializer_list<std::string_view> parts);
// `"file":F,"module":M` of a JSON object, for a module of the file `path`.
void json_append_module(std::string& line, const std::string& path, std::string_view module);

// The entries, one per view (each in the file of its view).
extern const view_entry disassemble_view;
extern const view_entry dictionary_view;
extern const view_entry link_view;
