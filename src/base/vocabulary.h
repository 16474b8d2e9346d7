// SPDX-License-Identifier: MIT
// The program's vocabulary: the selection bits, the record types that can be
// selected, the command-line flag letters and the forms text is written in.
// Every floor of the program reads it; it needs nothing above it.
#pragma once

#include <cstddef>
#include <cstdint>

// A text whose length is known (a stored name, the record label), for %s:
// the formatter copies it without looking for its end, and it need not end
// in a zero byte.
struct counted_text {
  const char* text;
  size_t length;
};

// Where an offset does not exist: the start of a module that no THEADR opened.
constexpr uint64_t NO_OFFSET = UINT64_MAX;

// How text is written for a reader: --utf8 and --cp437 (the last one given
// holds for the whole run); TEXT_AUTO turns a terminal's output into UTF-8.
enum text_form : uint8_t { TEXT_AUTO, TEXT_UTF8, TEXT_CP437 };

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

// The later record types (TIS OMF 1.1 and the vendors' additions), which only
// the modern reading decodes; the classic one reports them as unknown.
inline constexpr uint8_t LATER_TYPE_BYTES[] = {0x8B, 0x91, 0x95, 0x99, 0x9D, 0xA1, 0xA3, 0xB2,
                                              0xB3, 0xB4, 0xB5, 0xB7, 0xB8, 0xBC, 0xC2, 0xC3,
                                              0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xCC, 0xCE};
constexpr bool is_later_type(uint8_t type) {
  for (uint8_t later : LATER_TYPE_BYTES)
    if (later == type) return true;
  return false;
}
