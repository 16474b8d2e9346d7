// The run: the argument walk, the run counters and totals, the exit status.
#pragma once

#include <cstdint>
#include <string>

// ---- run state: counters (64-bit, so that they cannot wrap) ----
extern uint64_t error_count;
extern uint64_t file_bytes;     // module sizes of the current file
extern uint64_t file_modules;   // modules of the current file
extern uint64_t total_bytes;
extern uint64_t total_modules;
extern uint64_t file_count;     // matched files handed to dump_file
// Records that the classic reading reported as errors and the modern one
// reads: records of the later types, and stored checksums of 0 at their
// records' checksum positions.  Each record counts once.
extern uint64_t later_records_reported;
// The path of the file being dumped, lower-cased: the name in location lines.
extern std::string current_file;
// The same path as found, as the JSON reports give it.
extern std::string found_path;

// One whole run over the arguments (argv[0] is not examined).  Ends the run
// through end_run; never returns.
[[noreturn]] void run_program(int argc, char** argv);
// Every global of the program back to its value at program start.
void reset_run_state();
