// The record decoders, in order of type byte.  Each takes `show` first,
// consumes exactly its record through the reader whether or not it prints, and
// ends with end_record (the library header and trailer clear the sum instead).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/output.h"

// ---- file state ----
// The modules of the file begun so far: at a THEADR that opens one, and at a
// MODEND that ends a module no THEADR opened.
extern uint64_t modules_begun;

// ---- module state ----
extern char module_name[256];  // the name of the last THEADR; empty after MODEND
extern uint8_t module_name_length;  // its length (it may hold zero bytes, as stored)
// Between a THEADR and the MODEND that ends its module (the MODEND itself
// included).  In the modern reading a THEADR read while it is set names a
// source file of the module.
extern bool module_open;
// The offset of the THEADR that opened the module; NO_OFFSET (report.h)
// outside one.
extern uint64_t module_start;

inline counted_text module_text() { return {module_name, module_name_length}; }
// The module that the current record belongs to, 1-based within the file:
// the one open, or else the next, which begins with it.
inline uint64_t module_index() { return modules_begun + (module_open ? 0 : 1); }

// Forgets what the reading of a module carries from record to record: the
// fix-up threads and the Easy OMF-386 mark.  At the start of each file, at a
// THEADR that opens a module and at MODEND.
void reset_module_reading();

void decode_blkdef(bool show);    // 0x7A
void decode_blkend(bool show);    // 0x7C
void decode_theadr(bool show);    // 0x80
void decode_coment(bool show);    // 0x88
void decode_modend(bool show, const char* file_path);  // 0x8A
void decode_extdef(bool show, const char* file_path);  // 0x8C
void decode_typdef(bool show);    // 0x8E
// 0x90 PUBDEF, 0x92 LOCSYM, 0xB6 LPUBDF
void decode_pubdef(bool show, const char* label, const char* file_path);
void decode_linnum(bool show);    // 0x94
void decode_lnames(bool show);    // 0x96
void decode_segdef(bool show);    // 0x98
void decode_grpdef(bool show);    // 0x9A
void decode_fixupp(bool show);    // 0x9C
void decode_ledata(bool show);    // 0xA0
void decode_lidata(bool show);    // 0xA2
void decode_comdef(bool show);    // 0xB0

// The later record types (modern reading).  The classic decoders above read
// the 32-bit forms of their shapes too (0x8B, 0x91, 0x95, 0x99, 0x9D, 0xA1,
// 0xA3, 0xB5, 0xB7) and the local and continued ones (0xB4, 0xB8, 0xCA).
void decode_bakpat(bool show);    // 0xB2, 0xB3
void decode_cextdef(bool show, const char* file_path);  // 0xBC
void decode_comdat(bool show, const char* file_path);   // 0xC2, 0xC3
void decode_linsym(bool show);    // 0xC4, 0xC5
void decode_alias(bool show, const char* file_path);    // 0xC6
void decode_nbkpat(bool show);    // 0xC8, 0xC9
void decode_vernum(bool show);    // 0xCC
void decode_vendext(bool show);   // 0xCE

void decode_libhdr(bool show);    // 0xF0
void decode_libend(bool show);    // 0xF1
void decode_unknown(bool show);   // every other type byte

// The report of an external symbol: its name and nothing else.
struct symbol_report external(const uint8_t* name, size_t length);
// One line of the publics/externals report.
void print_symbol_line(bool is_public, counted_text name, const char* file_path);

// Where a field ends the run: the SEGDEF and COMENT buffers.
extern uint8_t segdef_buffer[129 + 16];
extern uint8_t comment_text[4097 + 16];
