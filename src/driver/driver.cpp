// SPDX-License-Identifier: MIT
// The run: banner, help, the argument walk, per-file and run totals, the
// error summary and the exit status.
#include "driver/driver.h"

#include "base/report_seam.h"
#include "base/state.h"
#include "driver/compare_arguments.h"
#include "driver/match.h"
#include "driver/options.h"
#include "dump/dump.h"
#include "platform/system.h"
#include "records/records.h"
#include "report/compare.h"
#include "report/json.h"
#include "report/report.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"
#include "views/view.h"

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
    // A view reads every file as the modern listing does.
    const bool viewing = view_running != nullptr;
    const bool modern = modern_mode || viewing;
    // Location lines name the file in small letters in the classic reading,
    // as found in the modern one.
    current_file = modern ? found_path : lower_cased(path);
    dump_file(path, modern);
    total_bytes += file_bytes;
    total_modules += file_modules;
    file_count++;
    if (viewing) {
      view_file_done();
    } else if (select_mask & SEL_SIZES) {
      report_file(file_bytes, file_modules, file_path.c_str());
    }
    if (compare_run) compare_end_file();
  }
  // A pattern that matches nothing is passed over in silence, but a name
  // written out that gives no file to dump (missing, a directory, a device,
  // out of reach) is an error: it is not a file, so it adds nothing to the
  // file count.
  if (!matched && !match_is_pattern(argument)) {
    const bool modern = modern_mode || view_running != nullptr;
    current_file = modern ? std::string(argument) : lower_cased(argument);
    refuse_file(argument, modern);
    view_file_done();
  }
  if (compare_run) compared_files++;
}

}  // namespace

void run_program(int argc, char** argv) {
  scan_long_options(argc, argv);
  check_view_options(argc, argv);
  if (compare_run) check_compare_arguments(argc, argv);
  err_out("Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n");
  err_out("(Invoke with no arguments to obtain online help)\n");
  if (argc < 2) print_help();
  if (view_in_force != VIEW_NONE) {
    view_begin_run();
  } else if (compare_run) {
    report_to = compare_sink();
  } else if (json_output) {
    // Only the reports are written, as JSON Lines.
    report_to = &json_report;
    out_listing_off = true;
  }
  if (json_output) {
    // JSON gives names as the files store them; the listing, which filters
    // them, is not written.  A view has written its first line already.
    names_as_stored = true;
    if (view_running == nullptr) json_write_header();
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
  int status = 0;
  if (view_running != nullptr) {
    status = view_finish();
  } else if (compare_run) {
    compare_finish();
  } else if (select_mask & (SEL_SIZES | SEL_VERBOSE)) {
    report_total(total_bytes, total_modules, file_count);
  }
  if (error_count != 0) {
    err_out<"**** %lu errors encountered ****\n">(error_count);
    // Someone at a terminal who read later OMF in the classic way is told
    // what reads it; scripts reading a pipe or a file see nothing new.
    if (later_records_reported != 0 && sys_calls.is_terminal(STANDARD_ERROR)) {
      err_out<"omfpeek: %lu records of later OMF were reported as errors; --modern reads them\n">(
          static_cast<uint64_t>(later_records_reported));
    }
    end_run(1);
  }
  end_run(status);
}

void reset_run_state() {
  // A run that ended on a fatal field leaves its file open.
  if (input_handle >= 0) sys_calls.close_file(input_handle);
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
  later_records_reported = 0;
  current_file.clear();
  found_path.clear();
  compared_files = 0;
  reset_compare();
  reset_views();
  reset_report();
  reset_json();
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
  keep_externals = false;
  externals_wanted = false;
  reset_sizes();
}
