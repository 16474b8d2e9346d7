// SPDX-License-Identifier: MIT
// Flag arguments, numbers, long options and the help screen.
#include "driver/options.h"

#include <cstring>

#include "stream/output.h"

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
  LONG_DISASSEMBLE,
  LONG_DICTIONARY,
  LONG_LINK,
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
     "  --modern    Read the files named after it as today's tool chains write them:\n"
     "              32-bit forms, COMDAT and the other later records, checksums of 0,\n"
     "              fix-ups and iterated data decoded, paths as found.\n"},
    {"classic", LONG_CLASSIC,
     "  --classic   Back to the classic reading (the default), for the files after it.\n"},
    {"utf8", LONG_UTF8, "  --utf8      Write UTF-8 for a reader even into a pipe or a file.\n"},
    {"cp437", LONG_CP437, "  --cp437     Write raw code page 437 bytes even to a terminal.\n"},
    {"json", LONG_JSON,
     "  --json      Print the size and symbol reports as JSON Lines, not the listing.\n"},
    {"compare", LONG_COMPARE,
     "  --compare   Compare the module sizes of the two files named after it.\n"},
    {"disassemble", LONG_DISASSEMBLE,
     "  --disassemble\n"
     "              Disassemble the code of every module, its fix-ups by name.\n"},
    {"dictionary", LONG_DICTIONARY,
     "  --dictionary\n"
     "              Dump and check the dictionary of every library.\n"},
    {"link", LONG_LINK,
     "  --link      Show what a link of the files would include, and what stays\n"
     "              unresolved or is defined twice.\n"},
    {"help", LONG_HELP, "  --help      This screen.\n"},
    {"version", LONG_VERSION, "  --version   The version of omfpeek.\n"},
};

// The row of a long option, or nullptr.  No option takes a "=value".
const long_option_row* find_long_option(const char* argument) {
  for (const long_option_row& row : LONG_OPTIONS)
    if (strcmp(argument + 2, row.name) == 0) return &row;
  return nullptr;
}

// The view an option selects, or VIEW_NONE.
view_kind view_of(long_option_id id) {
  if (id == LONG_DISASSEMBLE) return VIEW_DISASSEMBLE;
  if (id == LONG_DICTIONARY) return VIEW_DICTIONARY;
  if (id == LONG_LINK) return VIEW_LINK;
  return VIEW_NONE;
}

[[noreturn]] void print_long_help() {
  // People read what --help prints, in pipes and files too (through grep or
  // a pager), and its flag marks are no data: it is written for a reader
  // unless --cp437 asks for the raw bytes.
  if (output_form != TEXT_CP437) out_for_reader = true;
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
    if (view_in_force == VIEW_NONE) view_in_force = view_of(row->id);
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
      out<"omfpeek %s\n">(OMFPEEK_VERSION);
      end_run(0);
    }
  }
}

void check_view_options(int argc, char** argv) {
  // The first view or --compare met, then the first one that differs from
  // it.  --compare counts as a view of its own here.
  const char* first = nullptr;
  int first_kind = -1;
  for (int i = 1; i < argc && !ends_options(argv[i]); i++) {
    if (!is_long_option(argv[i])) continue;
    const long_option_row* row = find_long_option(argv[i]);
    if (row == nullptr) continue;
    const int kind = row->id == LONG_COMPARE ? 0 : static_cast<int>(view_of(row->id));
    if (row->id != LONG_COMPARE && kind == VIEW_NONE) continue;
    if (first == nullptr) {
      first = argv[i];
      first_kind = kind;
    } else if (kind != first_kind) {
      err_out("omfpeek: %s and %s cannot be given together\n"
              "Try 'omfpeek --help' for more information.\n",
              first, argv[i]);
      end_run(2);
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
  view_in_force = VIEW_NONE;
  select_mask = 0;
  start_offset = 0;
  end_offset = UINT64_MAX;
}
