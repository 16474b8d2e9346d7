// SPDX-License-Identifier: MIT
// The run's state, grouped by lifetime: the flags in force and the counters
// of the run, the file being read, its current record and its current module.
// Every floor reads it; the floor that owns a piece sets it and resets it.
#pragma once

#include <cstdint>
#include <string>

#include "base/vocabulary.h"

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
// holds for the whole run).
extern text_form output_form;
// --json: the reports as JSON Lines instead of the listing, for the whole run.
extern bool json_output;
// --compare: the run compares the module sizes of its two file arguments.
extern bool compare_run;
// Whether the decoders of records that are not shown take the short ways
// that give the same result (names not copied when nothing reads them,
// entries passed over in place): always in the program; tests clear it to
// hold the short ways against the full decoding.
extern bool unshown_short_ways;
// The view in force for the whole run (--disassemble, --dictionary, --link):
// it replaces the listing on standard output.
enum view_kind : uint8_t { VIEW_NONE, VIEW_DISASSEMBLE, VIEW_DICTIONARY, VIEW_LINK };
extern view_kind view_in_force;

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

// ---- file state (set up for each matched path) ----
// The path of the file being dumped as the location lines name it:
// lower-cased in the classic reading, as found in the modern one.
extern std::string current_file;
// The same path as found, as the JSON reports give it.
extern std::string found_path;
// The path of the file being dumped as the listing names it: upper-cased in
// the classic reading, as found in the modern one.
extern std::string file_path;
// The file is read in modern mode: the later record types, a stored checksum
// of 0, libraries without a dictionary, COMENT 0xA0 subtypes and THEADRs of
// source files inside a module.
extern bool file_modern;
// The modules of the file begun so far: at a THEADR that opens one, and at a
// MODEND that ends a module no THEADR opened.
extern uint64_t modules_begun;

// ---- the current record (overwritten for each record) ----
extern uint64_t record_start;   // file offset of the type byte
extern uint16_t record_length;  // the length field: contents and checksum byte
extern uint8_t record_type;     // the type byte
// The label of the record's type in the type table: padded to six
// characters, zero bytes up to its 16.
extern const char* record_label;
// The label of no record: sixteen zero bytes, as every label has.
inline constexpr char NO_LABEL[16] = {};
extern uint32_t type_mask;      // the select_mask bits that select this record

// ---- module state ----
// The name of the last THEADR; empty after MODEND.  A counted name, its zero
// byte and 16 bytes to spare, for the reader's copy in pieces of 16.
extern char module_name[256 + 16];
extern uint8_t module_name_length;  // its length (it may hold zero bytes, as stored)
// Between a THEADR and the MODEND that ends its module (the MODEND itself
// included).  In the modern reading a THEADR read while it is set names a
// source file of the module.
extern bool module_open;
// The offset of the THEADR that opened the module; NO_OFFSET outside one.
extern uint64_t module_start;

inline counted_text module_text() { return {module_name, module_name_length}; }
// The module that the current record belongs to, 1-based within the file:
// the one open, or else the next, which begins with it.
inline uint64_t module_index() { return modules_begun + (module_open ? 0 : 1); }
// The module is Phar Lap's Easy OMF-386 (a COMENT of class 0xAA whose text
// begins "80386" marked it, in the modern reading): from that record to the
// module's end, the even types of the classic shapes listed below carry in 4
// bytes what their 32-bit forms do.
extern bool easy_omf;

// The types that Easy OMF-386 widens: MODEND, PUBDEF, LOCSYM, LINNUM, SEGDEF,
// FIXUPP, LEDATA, LIDATA and LPUBDF, as bits from MODEND's type byte up.
constexpr uint8_t EASY_OMF_FIRST = 0x8A;
constexpr uint64_t EASY_OMF_WIDENED = [] {
  uint64_t bits = 0;
  for (int type : {0x8A, 0x90, 0x92, 0x94, 0x98, 0x9C, 0xA0, 0xA2, 0xB6})
    bits |= uint64_t{1} << (type - EASY_OMF_FIRST);
  return bits;
}();

// Whether the current record holds its offsets, lengths and counts in 4
// bytes: the 32-bit form of a record type (odd type byte), or a type that
// the Easy OMF-386 module widens.  The one question every decoder asks for
// its width.
inline bool record_is_wide() {
  if ((record_type & 1) != 0) return true;
  const unsigned from_first = static_cast<unsigned>(record_type - EASY_OMF_FIRST);
  return easy_omf && from_first < 64 && ((EASY_OMF_WIDENED >> from_first) & 1) != 0;
}
