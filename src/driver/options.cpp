// The record-type and flag tables, flag arguments, numbers, and the help screen.
#include "driver/options.h"

#include <cstring>

#include "stream/output.h"

uint32_t select_mask = 0;
uint32_t start_offset = 0;
uint64_t end_offset = UINT64_MAX;
bool modern_mode = false;
text_form output_form = TEXT_AUTO;
bool json_output = false;
bool compare_run = false;
const char program_version[] = OMFPEEK_VERSION;

// Capital letters combine a function with a group of record types; small
// letters select one record type each.  The help screen lists them in order.
const flag_row flag_table[FLAG_ROWS + 1] = {
    {'A', 0x000FFFFF, "           Affects *ALL* lower-case flags (record types)"},
    {'B', 0x00000600, "           Both Block Start (BLKDEF) & Block End (BLKEND)"},
    {'E', 0x00003002, "           Externals (EXTDEF) & Publics (LOCSYM & PUBDEF)"},
    {'F', 0x10000000, "           Display filenames being processed"},
    {'H', 0x04000000, "(all)      Dump raw records in HEX"},
    {'L', 0x08000000, "(all)      Display record positions in file"},
    {'M', 0x00000060, "           Both module start (THEADR) and module end (MODEND)"},
    {'P', 0x20003000, "           Special Publics (LOCSYM & PUBDEF) report"},
    {'R', 0x20003002, "           Special Externals (EXTDEF/LOCSYM/PUBDEF) report"},
    {'S', 0x01000040, "MODEND     Special true in-memory module size report"},
    {'U', 0x00800000, "(unknown)  Handle unknown record types"},
    {'V', 0x02000000, "           Verbose output (where applicable)"},
    {'b', 0x00000200, "BLKDEF     Block start"},
    {'c', 0x00000010, "COMENT     COMENT information"},
    {'e', 0x00000002, "EXTDEF     External information"},
    {'f', 0x00008000, "FIXUPP     Fix up information"},
    {'g', 0x00000001, "GRPDEF     GROUP information"},
    {'i', 0x00010000, "LIDATA     LIDATA"},
    {'k', 0x00000400, "BLKEND     Block end"},
    {'l', 0x00002000, "LOCSYM     Locsym declarations (like PUBDEF)"},
    {'m', 0x00000020, "THEADR     Module start info"},
    {'n', 0x00000008, "LNAMES     Names"},
    {'o', 0x00000040, "MODEND     Module end info"},
    {'p', 0x00001000, "PUBDEF     Public declarations"},
    {'q', 0x00080000, "LPUBDF     Local (debugger) declarations"},
    {'s', 0x00000004, "SEGDEF     Segment information"},
    {'t', 0x00000800, "TYPDEF     Typedef information"},
    {'u', 0x00000080, "COMDEF     Communal variables"},
    {'v', 0x00000100, "LEDATA     Enumerated data"},
    {'w', 0x00020000, "MSLIBR     Library header"},
    {'x', 0x00040000, "MSLEND     Library trailer"},
    {'y', 0x00004000, "LINNUM     Line number information"},
    {'\0', 0, nullptr},
};

uint32_t parse_number(const char* text) {
  uint32_t value = 0;
  uint32_t base = 10;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  for (;; p++) {
    char c = *p;
    if (c == 0) return value;
    if ((c == 'K' || c == 'k') && p[1] == 0) return value << 10;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return value;
    }
    if (digit >= base) return value;
    value = value * base + digit;
  }
}

void apply_flag_argument(const char* argument) {
  char sign = argument[0];
  // '1' and '2' right after the sign set the offsets; the rest of the
  // argument is the number, and whatever it does not take is ignored.
  if (argument[1] == '1') {
    start_offset = parse_number(argument + 2);
    return;
  }
  if (argument[1] == '2') {
    end_offset = parse_number(argument + 2);
    return;
  }
  for (const char* p = argument + 1; *p != 0; p++) {
    char c = *p;
    for (const flag_row* row = flag_table; row->letter != 0; row++) {
      if (row->letter != c) continue;
      if (sign == '+') {
        select_mask |= row->mask;
      } else if (c <= 'Z') {
        // A capital turns its function off and leaves its record types on
        // (every letter of the table is a letter, so this is 'A' to 'Z').
        select_mask &= ~(row->mask & SEL_FUNCTIONS);
      } else {
        select_mask &= ~(row->mask & SEL_RECORD_TYPES);
      }
    }
  }
}

namespace {

const char* const HELP_BEFORE_FLAGS[] = {
    "This program dumps .OBJ and .LIB files in a human-readable format.",
    "",
    "CAVEAT: Every compiler writer seems to want to [re]define the format",
    "        of object files. This program handles *MOST* of the known",
    "        Microsoft and Borland DOS object records, but no attempt has",
    "        been made to keep up with the multitudinous off-the-wall",
    "        records which are introduced practically daily by overzealous",
    "        compiler writers.",
    "",
    "Use: omfpeek [flags] filename [[flags] filename]...",
    "",
    "'filename'  the name of an .OBJ or .LIB file to be dumped.",
    "            Wildcards are accepted in filenames.",
    "",
    "'flags'     may be preceded by '+' to turn an option ON, or by '-' to",
    "            turn it back off.",
    "",
    "            Lowercase flags identify single object file record types.",
    "            Uppercase flags generally combine a specific function with",
    "            a select group of record type.",
    "",
    " Flag  Record     Description",
    " ----  ------     -----------",
};

const char* const HELP_AFTER_FLAGS[] = {
    "",
    "The following special flags may be preceded by either '-' or '+'.",
    "Which one is used is irrelevant. The effect is the same regardless:",
    "",
    "  -1nnnn    Start dumping at byte offset nnnn within the file.",
    "  -2nnnn    End dumping with byte offset nnnn within the file.",
    "",
    "            With both of the above flags, nnnn may be expressed as:",
    "",
    "               nnnn       Interpreted as a decimal number.",
    "             0xnnnn       Interpreted as a hexadecimal number.",
    "               nnnnK      Interpreted as a decimal number of K bytes.",
    "",
    "Example: Perhaps the most common use of this program is to display the",
    "         *TRUE* (i.e. - in-memory) sizes of modules, which can be",
    "         accomplished (for a given library FOO.LIB) with:",
    "",
    "             omfpeek +SV FOO.LIB >sizes.out",
};

}  // namespace

static void print_help_text() {
  for (const char* line : HELP_BEFORE_FLAGS) out<"%s\n">(line);
  // 0xF1 is the plus-minus sign of code page 437.
  for (const flag_row* row = flag_table; row->letter != 0; row++)
    out<"  %c%c   %s\n">('\xF1', row->letter, row->description);
  for (const char* line : HELP_AFTER_FLAGS) out<"%s\n">(line);
}

void print_help() {
  print_help_text();
  end_run(1);
}

namespace {

enum long_option_id {
  LONG_MODERN,
  LONG_CLASSIC,
  LONG_UTF8,
  LONG_CP437,
  LONG_JSON,
  LONG_COMPARE,
  LONG_HELP,
  LONG_VERSION
};

struct long_option_row {
  const char* name;  // without the leading "--"
  long_option_id id;
  const char* help;  // its rows in the --help block, each ending in a newline
};

// The --help block lists the options in this order; "--" closes it.
const long_option_row LONG_OPTIONS[] = {
    {"modern", LONG_MODERN,
     "  --modern    Also decode the records of later OMF (32-bit forms, COMDAT, LLNAMES,\n"
     "              LEXTDEF, CEXTDEF, LINSYM, ALIAS, BAKPAT, ...) and accept a stored\n"
     "              checksum of 0 as none, for the files named after it.\n"},
    {"classic", LONG_CLASSIC,
     "  --classic   Back to the classic reading (the default), for the files after it.\n"},
    {"utf8", LONG_UTF8, "  --utf8      Write UTF-8 for a reader even into a pipe or a file.\n"},
    {"cp437", LONG_CP437, "  --cp437     Write raw code page 437 bytes even to a terminal.\n"},
    {"json", LONG_JSON,
     "  --json      Print the size and symbol reports as JSON Lines, not the listing.\n"},
    {"compare", LONG_COMPARE,
     "  --compare   Compare the module sizes of the two files named after it.\n"},
    {"help", LONG_HELP, "  --help      This screen.\n"},
    {"version", LONG_VERSION, "  --version   The version of omfpeek.\n"},
};

// The row of a long option, or nullptr.  No option takes a "=value".
const long_option_row* find_long_option(const char* argument) {
  for (const long_option_row& row : LONG_OPTIONS)
    if (strcmp(argument + 2, row.name) == 0) return &row;
  return nullptr;
}

[[noreturn]] void print_long_help() {
  print_help_text();
  out<"\nLong options:\n">();
  for (const long_option_row& row : LONG_OPTIONS) out<"%s">(row.help);
  out<"  --          Every later argument is a file name.\n">();
  end_run(0);
}

}  // namespace

void scan_long_options(int argc, char** argv) {
  // --utf8 and --cp437 hold wherever they stand, for --help's screen too.
  for (int i = 1; i < argc && !ends_options(argv[i]); i++) {
    if (!is_long_option(argv[i])) continue;
    const long_option_row* row = find_long_option(argv[i]);
    if (row == nullptr) continue;
    if (row->id == LONG_UTF8) output_form = TEXT_UTF8;
    if (row->id == LONG_CP437) output_form = TEXT_CP437;
    if (row->id == LONG_JSON) json_output = true;
    if (row->id == LONG_COMPARE) compare_run = true;
  }
  // Before anything is written, the help screen included.
  decide_text_conversion(output_form == TEXT_UTF8, output_form == TEXT_CP437);
  for (int i = 1; i < argc && !ends_options(argv[i]); i++) {
    if (!is_long_option(argv[i])) continue;
    const long_option_row* row = find_long_option(argv[i]);
    if (row == nullptr) {
      err_out("omfpeek: unknown option '%s'\nTry 'omfpeek --help' for more information.\n",
              argv[i]);
      end_run(2);
    }
    if (row->id == LONG_HELP) print_long_help();
    if (row->id == LONG_VERSION) {
      out<"omfpeek %s\n">(program_version);
      end_run(0);
    }
  }
}

void apply_long_option(const char* argument) {
  const long_option_row* row = find_long_option(argument);
  if (row == nullptr) return;
  if (row->id == LONG_MODERN) modern_mode = true;
  if (row->id == LONG_CLASSIC) modern_mode = false;
}

void reset_options() {
  modern_mode = false;
  output_form = TEXT_AUTO;
  json_output = false;
  compare_run = false;
  select_mask = 0;
  start_offset = 0;
  end_offset = UINT64_MAX;
}
