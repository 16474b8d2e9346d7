// SPDX-License-Identifier: MIT
// A module's symbol summary: what it defines and needs, its weak pairs and
// its segments, with every name whole and as stored.  One pass over a file's
// records yields one summary per module; the dictionary check and the link
// read the same values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most entries a module table keeps (the largest index a record can
// carry); later ones are read and not kept.
constexpr uint32_t SUMMARY_TABLE_LIMIT = 32767;

enum def_kind : uint8_t {
  DEF_PUBLIC,    // PUBDEF, PUBDEF32
  DEF_IMPORT,    // the internal name of an import (COMENT 0xA0 subtype 1)
  DEF_ALIAS,     // ALIAS: the alias name, resolved by its substitute
  DEF_COMDAT,    // COMDAT, COMDAT32 (continuations add to the first)
  DEF_COMMUNAL,  // COMDEF, LCOMDEF
};

// COMDAT selection (the attribute byte's high nibble) and allocation (its
// low nibble).
constexpr uint8_t SELECT_NO_MATCH = 0x00;
constexpr uint8_t SELECT_ANY = 0x10;
constexpr uint8_t SELECT_SAME_SIZE = 0x20;
constexpr uint8_t SELECT_EXACT = 0x30;
// Allocation 0 is explicit (into a segment of the module); 1 and 3 place
// code, 2 and 4 data (16- and 32-bit).
constexpr uint8_t ALLOCATION_EXPLICIT = 0;

// A name of the module: where it lies in the module's text.
struct name_ref {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct summary_def {
  name_ref name;
  def_kind kind = DEF_PUBLIC;
  bool local = false;       // a local COMDAT or an LCOMDEF: seen by its module only
  uint8_t selection = 0;    // COMDAT
  uint8_t allocation = 0;   // COMDAT
  uint16_t segment = 0;     // COMDAT with explicit allocation: its segment index
  uint64_t length = 0;      // COMDAT: its data bytes (expanded); communal: its size
  uint64_t data_hash = 0;   // COMDAT: of its data bytes as stored
  name_ref substitute;      // ALIAS
};

enum extern_kind : uint8_t {
  EXT_GLOBAL,          // EXTDEF, CEXTDEF
  EXT_LOCAL,           // LEXTDEF, LEXTDEF32
  EXT_COMMUNAL,        // COMDEF
  EXT_LOCAL_COMMUNAL,  // LCOMDEF
};

// One entry of the externals numbering (EXTDEF, LEXTDEF, CEXTDEF, COMDEF and
// LCOMDEF share it, in the order read; index i + 1 is entry i).
struct summary_extern {
  name_ref name;
  extern_kind kind = EXT_GLOBAL;
};

// A pair of COMENT 0xA8 (weak) or 0xA9 (lazy): external indexes.
struct summary_weak {
  uint32_t weak = 0;
  uint32_t fallback = 0;  // the default; 0 for none
  bool lazy = false;
};

struct summary_segment {
  name_ref name;
  name_ref class_name;
  uint64_t length = 0;
  uint8_t alignment = 0;  // 0: absolute
  uint8_t combine = 0;
};

struct module_summary {
  uint64_t offset = 0;  // of the record that opened it
  uint32_t index = 0;   // 1-based within its file
  std::string name;     // THEADR
  std::string libmod;   // COMENT 0xA3
  bool has_libmod = false;
  bool dos_order = false;  // COMENT 0x9E
  std::vector<summary_def> defs;
  std::vector<summary_extern> externs;
  std::vector<summary_weak> weak;
  std::vector<summary_segment> segments;
  // Every name above, back to back, as stored.
  std::string text;

  std::string_view operator[](name_ref ref) const {
    return std::string_view(text.data() + ref.offset, ref.length);
  }
};

// What the library header (0xF0) of a file says.
struct library_header {
  bool present = false;      // the file's first record is a library header
  uint32_t page_size = 0;    // its record length + 3
  uint32_t dictionary = 0;   // the dictionary's offset
  uint16_t blocks = 0;
  uint8_t flags = 0;         // bit 0: names compare with case
};

// ---- file state: the summary pass ----
// Each finished module goes to the function set here (at its MODEND, or at
// the end of the file for a module without one); the summary may be moved
// from.
extern void (*summary_module_done)(module_summary& module);
extern library_header summary_library;
// Whether the pass keeps the externals and the segments (the dictionary
// check needs only what a module defines).  Run state; set by the view.
extern bool summary_keeps_needs;

// The type bytes of the records that the pass reads; records of other types
// need not be handed to it, but for a file's first record, which tells
// whether the file is a library.
extern const std::array<bool, 256> summary_types;
// The same when the pass keeps no externals and segments.
extern const std::array<bool, 256> summary_definition_types;
// Starts the pass over a new file.
void summary_begin_file();
// One record: the type byte, its file offset and its contents without the
// length field and the checksum byte.
void summary_record(uint8_t type, uint64_t offset, const uint8_t* contents, uint32_t length);
// The end of the file: a module still open is finished.
void summary_end_file();

// A summary kept as bytes at the end of `store` (a few allocations for many
// modules), and read back.
void pack_summary(const module_summary& module, std::string& store);
void unpack_summary(std::string_view packed, module_summary& module);

// The name of a THEADR without its directory and extension, as a librarian
// makes a module's dictionary entry of it.
std::string_view module_base_name(std::string_view name);
// Bytes outside 0x20..0x7E as spaces: the printable filter of the listing.
std::string printable(std::string_view name);
// The same without a copy for a name that has none: the name itself, or its
// filtered text in `scratch`.
std::string_view printable(std::string_view name, std::string& scratch);
