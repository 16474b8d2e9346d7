// SPDX-License-Identifier: MIT
// The record decoders, in order of type byte.  Each takes `show` first,
// consumes exactly its record through the reader whether or not it prints, and
// ends with end_record (the library header and trailer clear the sum instead).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/report_seam.h"

// ---- module state ----
// Forgets what the reading of a module carries from record to record: the
// fix-up threads and the Easy OMF-386 mark.  At the start of each file, at a
// THEADR that opens a module and at MODEND.
void reset_module_reading();

void decode_blkdef(bool show);    // 0x7A
void decode_blkend(bool show);    // 0x7C
void decode_theadr(bool show);    // 0x80
void decode_coment(bool show);    // 0x88
void decode_modend(bool show, const char* file_path);  // 0x8A
// What a MODEND does for its module, also for one of length 0 that is not
// decoded: the module's size counted into the file's and, when shown with the
// size report on, reported; the module closed.  Gives the size.
uint64_t end_module(bool show, const char* file_path);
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

// The short ways of unshown records whose contents and checksum byte lie
// whole in the buffer, for the dump loop: each reads the contents (`length`
// bytes from `contents`, where the reader's cursor stands) as its decoder
// would when nothing is shown, leaves the cursor at the checksum byte and
// gives true, or reads nothing and gives false (the decoder then reads the
// record).  Only where the result cannot differ from the decoder's: nothing
// printed, nothing needed left unstored, no message left out.
bool pass_contents(const uint8_t* contents, uint16_t length);  // BLKDEF, BLKEND, TYPDEF, LIDATA
bool pass_coment(const uint8_t* contents, uint16_t length);
bool pass_extdef(const uint8_t* contents, uint16_t length);
bool pass_pubdef(const uint8_t* contents, uint16_t length);
bool pass_lnames(const uint8_t* contents, uint16_t length);
bool pass_segdef(const uint8_t* contents, uint16_t length);
// SEGDEF when the report places segments in their classes (pass_segdef
// declines every record then).
bool pass_segdef_placed(const uint8_t* contents, uint16_t length);
bool pass_grpdef(const uint8_t* contents, uint16_t length);
bool pass_fixupp(const uint8_t* contents, uint16_t length);
bool pass_ledata(const uint8_t* contents, uint16_t length);
bool pass_cextdef(const uint8_t* contents, uint16_t length);
bool pass_comdat(const uint8_t* contents, uint16_t length);
bool pass_linsym(const uint8_t* contents, uint16_t length);

// The report of an external symbol: its name and nothing else.
struct symbol_report external(const uint8_t* name, size_t length);

// Where a field ends the run: the SEGDEF and COMENT buffers.
extern uint8_t segdef_buffer[129 + 16];
extern uint8_t comment_text[4097 + 16];
