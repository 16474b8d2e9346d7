// The per-module tables: the names of LNAMES records and the segments of
// SEGDEF records, which later records refer to by index, the store that holds
// the names' texts, and the module size.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- module state ----
constexpr uint16_t NAME_TABLE_SIZE = 1000;
constexpr uint16_t SEGMENT_TABLE_SIZE = 500;
constexpr uint16_t POOL_MAX_CHUNKS = 20;

struct segment_entry {
  uint16_t name_index;    // into name_table
  uint32_t segment_size;  // in bytes
};

extern const char* name_table[NAME_TABLE_SIZE];
extern uint16_t name_count;  // entries in use, entry 0 ("{}") included
extern segment_entry segment_table[SEGMENT_TABLE_SIZE];
extern uint16_t segment_count;  // entries in use, the empty entry 0 included
extern char name_result[128];   // the text given by name_at and segment_name_at

// The name store: chunks of memory handed out front to back.
extern char* pool_chunks[POOL_MAX_CHUNKS];
extern uint16_t pool_chunk_count;
extern uint32_t pool_chunk_size;
extern uint32_t pool_left;
extern char* pool_next;

void reset_module();
void add_name(const char* text);
// The same for a text whose length is known.
void add_counted_name(const char* text, size_t length);
const char* name_at(uint16_t index);
const char* segment_name_at(uint16_t index);
void add_segment(uint16_t name_index, uint32_t size);
// The sum of the segment sizes, segments of the same name merged in the table;
// prints a SegSiz line per name when `print` is set.
uint32_t module_size(bool print, const char* path, const char* module);
void pool_reset(uint16_t kilobytes);
// Empties the store and gives every byte of it back (the end of a run).
void pool_release_all();
char* pool_alloc(uint16_t count);
