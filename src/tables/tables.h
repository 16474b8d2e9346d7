// SPDX-License-Identifier: MIT
// The per-module tables: the names of LNAMES records, the segments of SEGDEF
// records, the groups of GRPDEF records and the external names of the EXTDEF
// family, which later records refer to by index, the store that holds the
// names' texts, and the module size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/output.h"

// ---- module state ----
constexpr uint16_t NAME_TABLE_SIZE = 1000;
constexpr uint16_t SEGMENT_TABLE_SIZE = 500;
constexpr uint16_t POOL_MAX_CHUNKS = 20;

struct segment_entry {
  uint16_t name_index = 0;    // into name_table
  uint16_t class_index = 0;   // into name_table; 0 when the SEGDEF names no class
  bool use32 = false;         // the P bit of the SEGDEF's attribute byte
  uint64_t segment_size = 0;  // in bytes; sums wrap modulo 2^64
};

extern const char* name_table[NAME_TABLE_SIZE];
extern uint16_t name_count;  // entries in use, entry 0 ("{}") included
extern segment_entry segment_table[SEGMENT_TABLE_SIZE];
extern uint16_t segment_count;  // entries in use, the empty entry 0 included
extern char name_result[128];   // where name_at cuts a long name to 127 characters

// The name store: chunks of memory handed out front to back.
extern char* pool_chunks[POOL_MAX_CHUNKS];
extern uint16_t pool_chunk_count;
extern uint32_t pool_chunk_size;
extern uint32_t pool_left;
extern char* pool_next;

// The length of each stored name.
extern uint16_t name_lengths[NAME_TABLE_SIZE];
// The groups and externals of the modern reading.  Each holds up to 32,767
// entries, the largest index a record can carry; later entries are read and
// not kept.  Entry 0 is never stored: index 0 names nothing.
constexpr uint16_t GROUP_TABLE_SIZE = 0x8000;
constexpr uint16_t EXTERN_TABLE_SIZE = 0x8000;
constexpr uint16_t EXTERN_TEXT_KEPT = 127;  // characters kept of an external's name
extern uint16_t group_table[GROUP_TABLE_SIZE];  // the LNAMES index of each group's name
extern uint16_t group_count;   // entries in use, the empty entry 0 included
extern uint16_t extern_count;  // entries in use, the empty entry 0 included
// ---- file state ----
// Whether the externals of this file are kept: in the modern reading, when
// something may print their names (verbose output with fix-ups or comments
// selected, or a reader that asked for them).  Set by the dump loop for each
// file; the EXTDEF family reads its names past the table when it is clear.
extern bool keep_externals;
// ---- run state ----
// Set by a reader other than the listing that names fix-up targets (a view),
// so that every modern file keeps its externals.
extern bool externals_wanted;

// ---- file state ----
// Whether the texts of the LNAMES names are written into the store.  When
// nothing of the file can read them (only MODEND selected, no segment lines,
// no reader that asked for externals), the names are still numbered and take
// their room in the store as they would (so that a full table or a failed
// allocation is reported as ever), but their texts are not copied.  Set by
// the dump loop for each file.
extern bool name_texts_kept;

void reset_module();
// ---- run state ----
// Counts every emptying of the tables (reset_module, pool_reset), so that
// what is kept of their texts elsewhere can tell that an index may since
// have come to name something else: while it and the counts above stay as
// they are, every index names what it named, since the tables only grow.
extern uint64_t tables_emptied;
// Empties the allocation totals and forgets the last merge.
void reset_sizes();
void add_name(const char* text);
// The same for a text whose length is known.
void add_counted_name(const char* text, size_t length);
// Every counted text that the lookups below give may be read in pieces of
// NAME_READ_SLACK bytes (or of any smaller power of two) up to its length
// rounded up to a multiple of them, and at least one piece even when it is
// empty: the store has that many bytes to spare behind every text.
constexpr size_t NAME_READ_SLACK = 32;
// The name of an index, at most 127 characters ("???" for one that names
// nothing): the stored text itself, valid until the module's tables are
// emptied, or for a longer name its start in name_result, which the next
// call may overwrite.
const char* name_at(uint16_t index);
const char* segment_name_at(uint16_t index);
// The same as counted texts: the stored name's first 127 characters at most,
// without a copy, valid until the module's tables are emptied.  Expanded in
// place: the listing's lines ask for them all the time.
extern const char unknown_name[NAME_READ_SLACK + 4];  // "???", with room behind it
inline counted_text name_text(uint16_t index) {
  if (index >= name_count) return {unknown_name, 3};
  const size_t length = name_lengths[index];
  return {name_table[index], length < sizeof name_result ? length : sizeof name_result - 1};
}
inline counted_text segment_name_text(uint16_t index) {
  if (index >= SEGMENT_TABLE_SIZE) index = 0;
  return name_text(segment_table[index].name_index);
}
// The whole stored name of an index, however long ({nullptr, 0} for an
// index at or beyond the names stored), valid until the module's tables are
// emptied.  Entry 0 is "{}".
counted_text stored_name(uint16_t index);
// The text of an index for a report: name_text's, or the whole name as stored
// when the reports take names so (names_as_stored); "???" for an index that
// names nothing, either way.
counted_text report_name(uint16_t index);
// Gives false when the table is full (reported).
bool add_segment(uint16_t name_index, uint64_t size);
// The class and width of the segment added last.
void set_segment_class(uint16_t class_index, bool use32);
// A GRPDEF's group, by the name index of its name.
void add_group(uint16_t name_index);
// The name of a group index: name_at of its name index, at most 127
// characters; "{}" for index 0 and an index that names no group.
counted_text group_name_at(uint16_t index);
// An external name of the EXTDEF family (EXTDEF, LEXTDEF, COMDEF, LCOMDEF and
// CEXTDEF share one numbering), kept to its first 127 characters.  The text
// is read in pieces of 16 bytes: it must have room behind it up to its kept
// length rounded up to a multiple of 16 (as a name of these tables has, and
// a name buffer of 257 + TEXT_SLACK bytes).
void add_extern(const char* text, size_t length);
// Reads a counted name of `length` bytes through the reader, with the
// printable filter, straight into the externals' store (one copy, whatever
// the length); the name is kept as add_extern keeps it.
void read_extern(uint8_t length);
// The name of an external index, at most 127 characters; "???" for index 0
// and an index that names no external.  Valid until the tables are emptied.
counted_text extern_name_at(uint16_t index);
// Adds COMDAT bytes to the stored segment `index`; an index of 0 or at or
// beyond the segments stored so far counts nothing.
void add_segment_bytes(uint16_t index, uint64_t size);

// The bytes of COMDATs that the linker places (allocation 1 to 4), per kind.
enum allocation_kind : uint8_t { ALLOC_CODE16, ALLOC_DATA16, ALLOC_CODE32, ALLOC_DATA32 };
constexpr int ALLOCATION_KINDS = 4;
extern uint64_t allocation_total[ALLOCATION_KINDS];

// The module size in three steps.  The merge folds the sizes of segments of
// the same name index into the first of them that is not empty (so the table
// holds one size per name); it is idempotent, and a table unchanged since the
// last merge is not walked again.  The sum is that of the merged table and
// the allocation totals, modulo 2^64.  The printing gives one SegSiz line per
// merged size that is not 0, then one per allocation total that is not 0.
void merge_segments();
uint64_t segments_sum();
void print_segment_sizes(const char* path, counted_text module);
void pool_reset(uint16_t kilobytes);
// Empties the store and gives every byte of it back (the end of a run).
void pool_release_all();
char* pool_alloc(uint16_t count);
