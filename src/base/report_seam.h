// SPDX-License-Identifier: MIT
// The report seam: the module-size lines (ModSiz, SegSiz, FilSiz, AllSiz), the
// publics/externals lines and the errors found inside a file.  The reader, the
// tables, the decoders and the driver hand each report here; the sink in force
// writes it: the classic text, JSON Lines, or the collector of a comparison.
// Only the seam's shape lives here, so that every floor can report; the sinks,
// and the definitions of report_to and report_error, are in report/.
#pragma once

#include <cstdint>

// How an error inside a file reads in the listing:
//   ERROR_LINE    "*** Error: <message>"
//   ERROR_PLAIN   "*** <message>"
//   ERROR_RECORD  "<record label>\t*** <message> ***"
// each followed by the location line.
enum error_style : uint8_t { ERROR_LINE, ERROR_PLAIN, ERROR_RECORD };

struct report_sink {
  // At a shown MODEND with the size report on; the segments follow, then
  // module_end.
  void (*module)(uint64_t size, const char* path, const char* module);
  void (*segment)(const char* name, uint64_t size, const char* path, const char* module);
  void (*module_end)();
  // After each file with the size report on, and at the end of the run.
  void (*file)(uint64_t size, uint64_t modules, const char* path);
  void (*total)(uint64_t size, uint64_t modules, uint64_t files);
  // One public or external symbol of the special report.
  void (*symbol)(bool is_public, const char* name, const char* path, const char* module);
  // An error of the current record: prints it and counts it.
  void (*error)(error_style style, const char* message);
  // The segments are wanted at every reported module, verbose or not.
  bool every_segment;
};

// ---- run state ----
extern const report_sink* report_to;  // the sink in force; the classic text at start

inline void report_module(uint64_t size, const char* path, const char* module) {
  report_to->module(size, path, module);
}
inline void report_segment(const char* name, uint64_t size, const char* path,
                           const char* module) {
  report_to->segment(name, size, path, module);
}
inline void report_module_end() { report_to->module_end(); }
inline bool report_every_segment() { return report_to->every_segment; }
inline void report_file(uint64_t size, uint64_t modules, const char* path) {
  report_to->file(size, modules, path);
}
inline void report_total(uint64_t size, uint64_t modules, uint64_t files) {
  report_to->total(size, modules, files);
}
inline void report_symbol(bool is_public, const char* name, const char* path,
                          const char* module) {
  report_to->symbol(is_public, name, path, module);
}
void report_error(error_style style, const char* message);
// The same with a printf format for the message.
void report_errorf(error_style style, const char* format, ...)
#if defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
