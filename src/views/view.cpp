// SPDX-License-Identifier: MIT
// The view in force: its entry, the reading it needs, the JSON first line.
#include "views/view.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/state.h"

#include "base/state.h"
#include "report/json.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "base/report_seam.h"

// Connects the run to one of three views through a table of function pointers. view_begin_run
// picks the table and sets the reader's globals, and the per-file and final calls then go through
// view_running, which stays null in a plain listing. Errors found by a view end up either as
// listing text with a location line or as one JSON object per line, depending on json_output.
const view_entry* view_running = nullptr;

void view_begin_run() {
  switch (view_in_force) {
    case VIEW_DISASSEMBLE: view_running = &disassemble_view; break;
    case VIEW_DICTIONARY: view_running = &dictionary_view; break;
    case VIEW_LINK: view_running = &link_view; break;
    case VIEW_NONE: return;
  }
  // A record too large for the listing's buffer is an error like any other
  // in a view: the run goes on.
  oversized_fatal = false;
  observer = view_running->observe;
  if (json_output) {
    // Errors as JSON objects; nothing else of the listing is written.
    report_to = &json_report;
    out_listing_off = true;
    json_write_header();
  }
  // Comes last, so the view starts with its observer in place and any JSON header already written.
  view_running->begin_run();
}

void view_file_done() {
  if (view_running != nullptr) view_running->file_done();
}

// With no view running the status is 0.
int view_finish() { return view_running != nullptr ? view_running->finish() : 0; }

// Resets all three views, not just the one that ran.
void reset_views() {
  view_running = nullptr;
  for (const view_entry* entry : {&disassemble_view, &dictionary_view, &link_view}) entry->reset();
}

void view_error(uint64_t offset, const std::string* module, uint32_t module_index,
                const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so 1500 is cut to 1023, the characters that fit
  // before the terminator; a negative result gives an empty message.
  const size_t kept = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), sizeof message - 1);
  view_error_text(offset, module, module_index, std::string_view(message, kept));
}

void view_error_text(uint64_t offset, const std::string* module, uint32_t module_index,
                     std::string_view message) {
  if (!json_output) {
    out<"*** Error: %s\n">(counted_text{message.data(), message.size()});
    // report_location takes no argument, so the offset reaches it through this global.
    record_start = offset;
    report_location();
    return;
  }
  std::string line = "{\"kind\":\"error\",\"file\":";
  json_append_string(line, found_path);
  line += ",\"offset\":";
  json_append_number(line, offset);
  line += ",\"message\":";
  json_append_string(line, message.data(), message.size());
  // Without a module both keys are left out and module_index is ignored.
  if (module != nullptr) {
    line += ",\"module\":";
    json_append_string(line, *module);
    line += ",\"module_index\":";
    json_append_number(line, module_index);
  }
  line += "}\n";
  json_write_line(line);
  error_count++;
}

void view_error_parts(uint64_t offset, const std::string* module, uint32_t module_index,
                      std::initializer_list<std::string_view> parts) {
  // Text output needs no joined copy; JSON does, because the message is a single string value.
  if (!json_output) {
    out<"*** Error: ">();
    for (std::string_view part : parts) out<"%s">(counted_text{part.data(), part.size()});
    out<"\n">();
    record_start = offset;
    report_location();
    return;
  }
  std::string message;
  for (std::string_view part : parts) message.append(part);
  view_error_text(offset, module, module_index, message);
}

// Adds no braces or leading comma; the caller supplies them.
void json_append_module(std::string& line, const std::string& path, std::string_view module) {
  line += "\"file\":";
  json_append_string(line, path);
  line += ",\"module\":";
  json_append_string(line, module.data(), module.size());
}
