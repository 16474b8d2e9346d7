// The run: banner, help, the argument walk, per-file and run totals, the
// error summary and the exit status.
#include "driver/driver.h"

#include <unistd.h>

#include "driver/compare.h"
#include "driver/match.h"
#include "driver/options.h"
#include "records/records.h"
#include "stream/dump.h"
#include "stream/json.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "stream/report.h"
#include "tables/tables.h"

uint64_t error_count = 0;
uint64_t file_bytes = 0;
uint64_t file_modules = 0;
uint64_t total_bytes = 0;
uint64_t total_modules = 0;
uint64_t file_count = 0;
std::string current_file;
std::string found_path;

namespace {

std::string lower_cased(const char* text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

int compared_files = 0;  // file arguments of --compare read so far

void dump_file_argument(const char* argument) {
  match_begin(argument);
  bool matched = false;
  while (const char* path = match_next()) {
    matched = true;
    if (compare_run) compare_begin_file(compared_files);
    file_bytes = 0;
    file_modules = 0;
    found_path = path;
    current_file = lower_cased(path);
    dump_file(path, modern_mode);
    total_bytes += file_bytes;
    total_modules += file_modules;
    file_count++;
    if (select_mask & SEL_SIZES) {
      report_file(file_bytes, file_modules, file_path.c_str());
    }
    if (compare_run) compare_end_file();
  }
  // A pattern that matches nothing is passed over in silence, but a name
  // written out that gives no file to dump (missing, a directory, a device,
  // out of reach) is an error: it is not a file, so it adds nothing to the
  // file count.
  if (!matched && !match_is_pattern(argument)) {
    current_file = lower_cased(argument);
    refuse_file(argument, modern_mode);
  }
  if (compare_run) compared_files++;
}

}  // namespace

void run_program(int argc, char** argv) {
  scan_long_options(argc, argv);
  if (compare_run) check_compare_arguments(argc, argv);
  err_out("Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n");
  err_out("(Invoke with no arguments to obtain online help)\n");
  if (argc < 2) print_help();
  if (compare_run) {
    report_to = &compare_report;
  } else if (json_output) {
    // Only the reports are written, as JSON Lines.
    report_to = &json_report;
    out_listing_off = true;
  }
  if (json_output) {
    // JSON gives names as the files store them; the listing, which filters
    // them, is not written.
    names_as_stored = true;
    json_write_header();
  }
  // There is no break checking to turn on here: an interrupt ends the run in
  // the usual way.
  bool options_ended = false;
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (options_ended) {
      dump_file_argument(argument);
    } else if (ends_options(argument)) {
      options_ended = true;
    } else if (is_long_option(argument)) {
      apply_long_option(argument);
    } else if (argument[0] == '-' || argument[0] == '+') {
      apply_flag_argument(argument);
    } else {
      dump_file_argument(argument);
    }
  }
  if (compare_run) {
    compare_finish();
  } else if (select_mask & (SEL_SIZES | SEL_VERBOSE)) {
    report_total(total_bytes, total_modules, file_count);
  }
  if (error_count != 0) {
    err_out("**** %lu errors encountered ****\n", static_cast<unsigned long>(error_count));
    end_run(1);
  }
  end_run(0);
}

void reset_run_state() {
  // A run that ended on a fatal field leaves its file open.
  if (input_handle >= 0) close(input_handle);
  reset_options();
  reset_match();
  reset_output();
  reset_reader();
  reset_dump();
  error_count = 0;
  file_bytes = 0;
  file_modules = 0;
  total_bytes = 0;
  total_modules = 0;
  file_count = 0;
  current_file.clear();
  found_path.clear();
  compared_files = 0;
  reset_compare();
  reset_report();
  module_name[0] = 0;
  module_name_length = 0;
  module_open = false;
  module_start = NO_OFFSET;
  modules_begun = 0;
  reset_module_reading();
  // The tables as at program start: empty, no name, no chunk.
  pool_release_all();
  name_count = 0;
  for (segment_entry& entry : segment_table) entry = segment_entry{};
  segment_count = 1;
  group_count = 1;
  extern_count = 1;
  reset_sizes();
}
