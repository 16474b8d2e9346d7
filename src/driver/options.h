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

// The project's version, as --version prints it.
extern const char program_version[];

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
// The classic record types.  The listing of selected types walks these rows
// in this order; the type tables of the dump loop take the first row of a
// type.  Rows from RHEADR on name their records but no flag selects them.
inline constexpr record_type_row record_type_table[RECORD_TYPE_ROWS + 1] = {
    {0x9A, 1u << 0, "GRPDEF"},  {0x8C, 1u << 1, "EXTDEF"},  {0x98, 1u << 2, "SEGDEF"},
    {0x96, 1u << 3, "LNAMES"},  {0x88, 1u << 4, "COMENT"},  {0x80, 1u << 5, "THEADR"},
    {0x8A, 1u << 6, "MODEND"},  {0xB0, 1u << 7, "COMDEF"},  {0xA0, 1u << 8, "LEDATA"},
    {0x7A, 1u << 9, "BLKDEF"},  {0x7C, 1u << 10, "BLKEND"}, {0x8E, 1u << 11, "TYPDEF"},
    {0x90, 1u << 12, "PUBDEF"}, {0x92, 1u << 13, "LOCSYM"}, {0x94, 1u << 14, "LINNUM"},
    {0x9C, 1u << 15, "FIXUPP"}, {0xA2, 1u << 16, "LIDATA"}, {0xF0, 1u << 17, "MSLIBR"},
    {0xF1, 1u << 18, "MSLEND"}, {0xB6, 1u << 19, "LPUBDF"}, {0x6E, 0, "RHEADR"},
    {0x70, 0, "REGINT"},        {0x72, 0, "REDATA"},        {0x74, 0, "RIDATA"},
    {0x76, 0, "OVLDEF"},        {0x78, 0, "ENDREC"},        {0x7E, 0, "DEBSYM"},
    {0x82, 0, "LHEADR"},        {0x84, 0, "PEDATA"},        {0x86, 0, "PIDATA"},
    {0xA4, 0, "LIBHED"},        {0xA6, 0, "LIBNAM"},        {0xA8, 0, "LIBLOC"},
    {0xAA, 0, "LIBDIC"},        {0, 0, nullptr},
};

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
inline bool ends_options(const char* argument) {
  return argument[0] == '-' && argument[1] == '-' && argument[2] == 0;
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
