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
void reset_options();
