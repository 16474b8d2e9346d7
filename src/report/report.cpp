// SPDX-License-Identifier: MIT
// The report seam's sink in force and its classic text: the lines of the listing.
#include "report/report.h"

#include <cstring>
#include <cstdarg>
#include <cstdio>

#include "base/state.h"
#include "stream/output.h"
#include "stream/reader.h"

namespace {

// The path of a report is nearly always the file's, whose length is known.
counted_text path_text(const char* path) {
  return {path, path == file_path.c_str() ? file_path.size() : strlen(path)};
}

void text_module(const module_report& module, const char* path) {
  out<"ModSiz:%7lu\t%s(%s)\n">(static_cast<uint64_t>(module.size), path_text(path), module.name);
}

void text_segment(const segment_report& segment, const char* path, counted_text module) {
  out<"SegSiz:\t\t%-16s%5lu\t\t%s(%s)\n">(segment.name,
      static_cast<uint64_t>(segment.size), path_text(path), module);
}

void text_module_end() {}

void text_file(uint64_t size, uint64_t modules, const char* path) {
  out<"FilSiz:%7lu bytes in %4lu Modules\t%s\n">(static_cast<uint64_t>(size),
      static_cast<uint64_t>(modules), path);
}

void text_total(uint64_t size, uint64_t modules, uint64_t files) {
  out<"AllSiz:%7lu bytes in %4lu Modules in %4lu Files\n">(static_cast<uint64_t>(size),
      static_cast<uint64_t>(modules), static_cast<uint64_t>(files));
}

// The line names the module of module_name, the one being read.
void text_symbol(const symbol_report& symbol, const char* path) {
  print_symbol_line(symbol.is_public, symbol.name, path);
}

void text_error(error_style style, const char* message) {
  if (style == ERROR_LINE) {
    out<"*** Error: %s\n">(message);
  } else if (style == ERROR_PLAIN) {
    out<"*** %s\n">(message);
  } else {
    out<"%s\t*** %s ***\n">(record_label, message);
  }
  report_location();
}

// The text of a whole file's error is on standard error already.
void text_file_error(const char*, const char*) {}

void text_record() {}

}  // namespace

// The report's line is "%s\t%s" with the word and the name, tabs, then
// "%s(%s)\n" with the path and the module; it is the bulk of a report, so it
// is put together here in one piece.
void print_symbol_line(bool is_public, counted_text name_text, const char* path) {
  const char* const name = name_text.text;
  const size_t name_length = name_text.length;
  // The path is nearly always the file's, whose length is known.
  const size_t path_length = path == file_path.c_str() ? file_path.size() : strlen(path);
  const size_t module_length = module_name_length;
  char* p = out_reserve(7 + name_length + 4 + path_length + module_length + 3);
  memcpy(p, is_public ? "PUBLIC\t" : "EXTERN\t", 7);
  p += 7;
  copy_text(p, name, name_length);
  p += name_length;
  // Tabs up to the next multiple of 8 past the name, to column 32 at least
  // (the name starts at column 8): at least one, four for a name shorter
  // than 8.  The four are stored at once and the extra ones overwritten (the
  // room holds them: the path, the parentheses and the newline follow).
  const size_t tabs = name_length < 24 ? 4 - name_length / 8 : 1;
  memcpy(p, "\t\t\t\t", 4);
  p += tabs;
  copy_text(p, path, path_length);
  p += path_length;
  *p++ = '(';
  copy_text(p, module_name, module_length);
  p += module_length;
  *p++ = ')';
  *p++ = '\n';
  out_commit(p);
}

const report_sink text_report = {text_module, text_segment, text_module_end, text_file,
                                 text_total,  text_symbol,  text_error,      text_file_error,
                                 text_record, false,        false,        false};
const report_sink* report_to = &text_report;
bool names_as_stored = false;

void report_error(error_style style, const char* message) { report_to->error(style, message); }

void report_errorf(error_style style, const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  report_to->error(style, message);
}

void reset_report() {
  report_to = &text_report;
  names_as_stored = false;
}
