// SPDX-License-Identifier: MIT
// The flag letters and what each one selects.
#include "base/vocabulary.h"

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
