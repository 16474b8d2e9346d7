// The report seam and its classic text: the lines of the listing.
#include "stream/report.h"

#include <cstdarg>
#include <cstdio>

#include "records/records.h"
#include "stream/dump.h"
#include "stream/output.h"
#include "stream/reader.h"

namespace {

// Prints the classic listing through out and holds the switch that decides where reports go. The
// text functions are gathered in text_report, and report_to points at the sink in use. Both error
// entry points call through that pointer, so aiming it elsewhere redirects errors without changing
// their callers.
void text_module(const module_report& module, const char* path) {
  out<"ModSiz:%7lu\t%s(%s)\n">(static_cast<unsigned long>(module.size), path, module.name);
}

void text_segment(const segment_report& segment, const char* path, counted_text module) {
  out<"SegSiz:\t\t%-16s%5lu\t\t%s(%s)\n">(segment.name,
      static_cast<unsigned long>(segment.size), path, module);
}

void text_module_end() {}

void text_file(uint64_t size, uint64_t modules, const char* path) {
  // Where unsigned long has 32 bits the casts wrap: 4294967297 bytes would print as 1.
  out<"FilSiz:%7lu bytes in %4lu Modules\t%s\n">(static_cast<unsigned long>(size),
      static_cast<unsigned long>(modules), path);
}

void text_total(uint64_t size, uint64_t modules, uint64_t files) {
  out<"AllSiz:%7lu bytes in %4lu Modules in %4lu Files\n">(static_cast<unsigned long>(size),
      static_cast<unsigned long>(modules), static_cast<unsigned long>(files));
}

// The line names the module of module_name, the one being read.
void text_symbol(const symbol_report& symbol, const char* path) {
  print_symbol_line(symbol.is_public, symbol.name, path);
}

// Any style other than the two tested gets the record_label form; the location follows in every
// case.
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

// Initialisers are positional: text_module_end and text_record share a type, so swapping them
// would still compile.
const report_sink text_report = {text_module, text_segment, text_module_end, text_file,
                                 text_total,  text_symbol,  text_error,      text_file_error,
                                 text_record, false,        false,        false};
const report_sink* report_to = &text_report;
// While false, report_name cuts a 200-character name to 127; while true it gives all 200.
bool names_as_stored = false;

void report_error(error_style style, const char* message) { report_to->error(style, message); }

void report_errorf(error_style style, const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 255 characters and a zero byte.
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The message lives on this stack frame, so a sink that keeps it must copy it.
  report_to->error(style, message);
}

void reset_report() {
  report_to = &text_report;
  names_as_stored = false;
}
