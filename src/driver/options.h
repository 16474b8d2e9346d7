// The program's vocabulary: the selection mask and its bits, the record types
// that can be selected, the command-line flag letters, the two offsets, and the
// help screen.
#pragma once

#include <cstdint>

// ---- run state: the flags in force ----
extern uint32_t select_mask;   // record-type bits 0..19 and the function bits
extern uint32_t start_offset;  // records that begin before it are not shown
// The dump loop stops at a record that begins after it.  64-bit, so that with
// no -2 flag a file of more than 4 GiB is read whole; the flag sets 32 bits.
extern uint64_t end_offset;

// ---- run state: the long options ----
// The reading of the file arguments now being walked: set by --modern and
// --classic as the walk passes them, so each file argument has its own.
extern bool modern_mode;
// How text is written for a reader: --utf8 and --cp437 (the last one given
// holds for the whole run); TEXT_AUTO turns a terminal's output into UTF-8.
enum text_form : uint8_t { TEXT_AUTO, TEXT_UTF8, TEXT_CP437 };
extern text_form output_form;
// --json: the reports as JSON Lines instead of the listing, for the whole run.
extern bool json_output;
// --compare: the run compares the module sizes of its two file arguments.
extern bool compare_run;

constexpr uint32_t SEL_RECORD_TYPES = 0x000FFFFF;
constexpr uint32_t SEL_FUNCTIONS = 0xFFF00000;
constexpr uint32_t SEL_OTHER_TYPES = 0x00800000;  // U: types not in the table
constexpr uint32_t SEL_SIZES = 0x01000000;        // S: module-size report
constexpr uint32_t SEL_VERBOSE = 0x02000000;      // V: detail lines
constexpr uint32_t SEL_HEX = 0x04000000;          // H: raw dump of shown records
constexpr uint32_t SEL_POSITIONS = 0x08000000;    // L: position lines
constexpr uint32_t SEL_FILE_BOX = 0x10000000;     // F: boxed file names
constexpr uint32_t SEL_SPECIAL = 0x20000000;      // P, R: publics/externals report

struct record_type_row {
  uint8_t type;
  uint32_t mask;     // the select_mask bit of the type; 0 when no flag selects it
  const char* name;  // six capital letters; nullptr in the end row
};
struct flag_row {
  char letter;  // '\0' in the end row
  uint32_t mask;
  const char* description;
};

constexpr int RECORD_TYPE_ROWS = 34;
constexpr int FLAG_ROWS = 32;
extern const record_type_row record_type_table[RECORD_TYPE_ROWS + 1];
extern const flag_row flag_table[FLAG_ROWS + 1];

// The value of the number at the start of `text`: decimal, 0x hexadecimal, or
// a trailing K for kilobytes; the first character that does not fit ends it.
uint32_t parse_number(const char* text);
// Applies one argument that begins with '+' or '-'.
void apply_flag_argument(const char* argument);
// The help screen on standard output; ends the run with status 1.
[[noreturn]] void print_help();

// An argument that begins with "--" is a long option; "--" alone ends the
// options.
inline bool is_long_option(const char* argument) {
  return argument[0] == '-' && argument[1] == '-';
}
// The scan before the banner: records --utf8/--cp437, --json and --compare,
// then the first of --help, --version or an unknown long option ends the run
// (help and version with status 0, an unknown option with status 2).  Arguments after "--" are
// not looked at.
void scan_long_options(int argc, char** argv);
// A long option met in the argument walk: --modern and --classic switch the
// reading for the file arguments to their right; the others were taken by the
// scan.
void apply_long_option(const char* argument);
void reset_options();
