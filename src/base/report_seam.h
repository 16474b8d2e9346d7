// SPDX-License-Identifier: MIT
// The report seam: the module-size lines (ModSiz, SegSiz, FilSiz, AllSiz), the
// publics/externals lines and the errors found inside a file.  The reader, the
// tables, the decoders and the driver hand each report here; the sink in force
// writes it: the classic text, JSON Lines, or the collector of a comparison.
// Only the seam's shape lives here, so that every floor can report; the sinks,
// and the definitions of report_to and report_error, are in report/.
#pragma once

#include <cstdint>

#include "base/vocabulary.h"

// How an error inside a file reads in the listing:
//   ERROR_LINE    "*** Error: <message>"
//   ERROR_PLAIN   "*** <message>"
//   ERROR_RECORD  "<record label>\t*** <message> ***"
// each followed by the location line.
enum error_style : uint8_t { ERROR_LINE, ERROR_PLAIN, ERROR_RECORD };

// A module at its MODEND.
struct module_report {
  counted_text name;  // the THEADR's name; empty for a module without one
  uint64_t size;
  uint64_t index;   // 1-based within its file, in the order the modules begin
  uint64_t offset;  // the MODEND record
  uint64_t start;   // the THEADR that opened the module, or NO_OFFSET
  uint64_t end;     // just after the MODEND record
};

// One size of the module's size report: a segment (its sizes merged by name)
// or the bytes of the COMDATs that the linker places, per kind.
struct segment_report {
  counted_text name;
  uint64_t size;
  counted_text class_name;  // text nullptr: the segment has none
  bool use32;
};

// One public or external symbol of the special report.  For a public,
// where it is as far as the module says.
constexpr uint8_t SYMBOL_VALUE = 0x01;  // `value` is the offset in its segment
constexpr uint8_t SYMBOL_TYPE = 0x02;   // `type_index` is the record's
struct symbol_report {
  counted_text name;
  bool is_public;
  uint8_t known;           // SYMBOL_VALUE, SYMBOL_TYPE
  uint8_t allocation;      // a COMDAT placed by the linker: 1 to 4 (CODE16 to DATA32)
  uint16_t segment_index;  // 0: absolute, or no segment of the module
  uint16_t group_index;    // 0: none
  uint16_t type_index;
  uint32_t value;
};

struct report_sink {
  // At a shown MODEND with the size report on; the segments follow, then
  // module_end.
  void (*module)(const module_report& module, const char* path);
  void (*segment)(const segment_report& segment, const char* path, counted_text module);
  void (*module_end)();
  // After each file with the size report on, and at the end of the run.
  void (*file)(uint64_t size, uint64_t modules, const char* path);
  void (*total)(uint64_t size, uint64_t modules, uint64_t files);
  // One line of the special report, in the module of module_name.
  void (*symbol)(const symbol_report& symbol, const char* path);
  // An error of the current record: prints it and counts it.
  void (*error)(error_style style, const char* message);
  // An error of a whole file (it cannot be opened; it is not OMF, or empty)
  // that the caller has already written as text where such text goes:
  // `path` as found (or as written, when nothing was found) and the message
  // as that text has it, without asterisks.  Not counted here.
  void (*file_error)(const char* path, const char* message);
  // One record that the listing shows (the record of dump.h).  Called only
  // when `records` is set.
  void (*record)();
  // The segments are wanted at every reported module, verbose or not.
  bool every_segment;
  // The shown records are wanted one by one.
  bool records;
  // Where segments and publics lie is wanted: the segments' classes and
  // widths and the groups' names are kept then.
  bool places;
};

// ---- run state ----
extern const report_sink* report_to;  // the sink in force; the classic text at start
// The reports take names and texts as the file stores them, not through the
// listing's printable filter, nor cut to the listing's 127 characters (set
// with the JSON sink; the listing is not written then).
extern bool names_as_stored;

inline void report_module(const module_report& module, const char* path) {
  report_to->module(module, path);
}
inline void report_segment(const segment_report& segment, const char* path,
                           counted_text module) {
  report_to->segment(segment, path, module);
}
inline void report_module_end() { report_to->module_end(); }
inline bool report_every_segment() { return report_to->every_segment; }
inline bool report_places() { return report_to->places; }
inline void report_file(uint64_t size, uint64_t modules, const char* path) {
  report_to->file(size, modules, path);
}
inline void report_total(uint64_t size, uint64_t modules, uint64_t files) {
  report_to->total(size, modules, files);
}
inline void report_symbol(const symbol_report& symbol, const char* path) {
  report_to->symbol(symbol, path);
}
inline void report_file_error(const char* path, const char* message) {
  report_to->file_error(path, message);
}
void report_error(error_style style, const char* message);
// The same with a printf format for the message.
void report_errorf(error_style style, const char* format, ...)
#if defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
