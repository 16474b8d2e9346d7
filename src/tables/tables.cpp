// SPDX-License-Identifier: MIT
// The name and segment tables of the current module, and the name store.
#include "tables/tables.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/report_seam.h"
#include "platform/system.h"
#include "stream/output.h"
#include "stream/reader.h"

const char* name_table[NAME_TABLE_SIZE];
// At most this many characters of a name are given by name_at.
constexpr size_t NAME_KEPT = sizeof name_result - 1;
uint16_t name_lengths[NAME_TABLE_SIZE];
uint16_t name_count = 0;
segment_entry segment_table[SEGMENT_TABLE_SIZE];
uint16_t segment_count = 1;
char name_result[128];
const char unknown_name[NAME_READ_SLACK + 4] = "???";
uint64_t allocation_total[ALLOCATION_KINDS];
uint16_t group_table[GROUP_TABLE_SIZE];
uint16_t group_count = 1;
uint16_t extern_count = 1;
bool keep_externals = false;
bool name_texts_kept = true;
bool externals_wanted = false;
uint64_t tables_emptied = 0;

char* pool_chunks[POOL_MAX_CHUNKS];
uint16_t pool_chunk_count = 0;
uint32_t pool_chunk_size = 0;
uint32_t pool_left = 0;
char* pool_next = nullptr;

namespace {

// Where chunks come from.  A module gives its chunks back at every THEADR
// and the next module asks for one of the same size at once, so one chunk of
// the usual size is kept back for it instead of going through the heap.
constexpr uint32_t USUAL_CHUNK = 20 * 1024;
char* kept_chunk = nullptr;

// The texts given for names that are not stored, with room to be read in
// pieces as the stored ones are.
constexpr const char* NO_NAME = unknown_name;
constexpr char EMPTY_NAME[NAME_READ_SLACK + 4] = "{}";

// Each chunk has NAME_READ_SLACK bytes behind the `size` that it hands out.
char* chunk_alloc(uint32_t size) {
  if (size == USUAL_CHUNK && kept_chunk != nullptr) {
    char* chunk = kept_chunk;
    kept_chunk = nullptr;
    return chunk;
  }
  return static_cast<char*>(sys_calls.allocate(size + NAME_READ_SLACK));
}

void chunk_release(char* chunk, uint32_t size) {
  if (size == USUAL_CHUNK && kept_chunk == nullptr) {
    kept_chunk = chunk;
    return;
  }
  free(chunk);
}

// The externals' texts, each in a slot of its own (its first 127 characters
// and a zero byte), so that the store never runs out before the table does.
// A name is read into its slot whole: the last slot has room behind it for
// the longest name and the slack of the word-wise copy.
constexpr uint32_t EXTERN_SLOT = EXTERN_TEXT_KEPT + 1;
char extern_store[uint32_t{EXTERN_TABLE_SIZE} * EXTERN_SLOT + 256 + TEXT_SLACK];
uint8_t extern_length[EXTERN_TABLE_SIZE];

char* extern_slot(uint16_t index) { return extern_store + uint32_t{index} * EXTERN_SLOT; }

// The size of each chunk handed out, for its release.
uint32_t pool_chunk_sizes[POOL_MAX_CHUNKS];

// The merge's memory: whether the table changed since the last merge, the
// sum it found, and per name index the entry that takes that name's sizes
// and the number of the merge that set it, so that no merge has to clear
// them (only the entries of the indexes in use are ever touched).
bool segments_merged = true;
uint64_t merged_sum = 0;
uint16_t merge_target[0x8000];
uint32_t merge_stamp[0x8000];
uint32_t merge_number = 0;

}  // namespace

void pool_release_all() {
  pool_reset(20);
  free(kept_chunk);
  kept_chunk = nullptr;
}

void pool_reset(uint16_t kilobytes) {
  tables_emptied++;
  for (uint16_t i = 0; i < pool_chunk_count; i++) {
    chunk_release(pool_chunks[i], pool_chunk_sizes[i]);
    pool_chunks[i] = nullptr;
  }
  pool_chunk_count = 0;
  pool_left = 0;
  pool_chunk_size = static_cast<uint32_t>(kilobytes) * 1024;
}

char* pool_alloc(uint16_t count) {
  if (count == 0) return nullptr;
  if (count > pool_left) {
    // A request that does not fit starts a new chunk; the rest of the old one
    // is not used again.
    if (count > pool_chunk_size) pool_chunk_size = count;
    if (pool_chunk_count < POOL_MAX_CHUNKS) {
      char* chunk = chunk_alloc(pool_chunk_size);
      if (chunk != nullptr) {
        pool_chunk_sizes[pool_chunk_count] = pool_chunk_size;
        pool_chunks[pool_chunk_count++] = chunk;
        pool_next = chunk;
        pool_left = pool_chunk_size;
      }
    }
  }
  if (count > pool_left) return nullptr;
  char* given = pool_next;
  pool_next += count;
  pool_left -= count;
  return given;
}

void add_name(const char* text) { add_counted_name(text, strlen(text)); }

void add_counted_name(const char* text, size_t length) {
  if (name_count >= NAME_TABLE_SIZE) {
    report_error(ERROR_LINE, "LNAMES tables is full");
    return;
  }
  // Names come from counted fields of at most 255 bytes.
  char* stored = length < 0xFFFF ? pool_alloc(static_cast<uint16_t>(length + 1)) : nullptr;
  if (stored == nullptr) {
    report_error(ERROR_LINE, "Out of memory in LNAMES table");
    return;
  }
  name_lengths[name_count] = static_cast<uint16_t>(length);
  name_table[name_count++] = stored;
  memcpy(stored, text, length + 1);
}

const char* name_at(uint16_t index) {
  if (index >= name_count) return "???";
  // A name within the characters kept is given as it is stored.
  if (name_lengths[index] <= NAME_KEPT) return name_table[index];
  memcpy(name_result, name_table[index], NAME_KEPT);
  name_result[NAME_KEPT] = 0;
  return name_result;
}

const char* segment_name_at(uint16_t index) {
  if (index >= SEGMENT_TABLE_SIZE) index = 0;
  return name_at(segment_table[index].name_index);
}


void add_group(uint16_t name_index) {
  if (group_count >= GROUP_TABLE_SIZE) return;
  group_table[group_count++] = name_index;
}

counted_text group_name_at(uint16_t index) {
  if (index == 0 || index >= group_count) return {EMPTY_NAME, 2};
  return name_text(group_table[index]);
}

void add_extern(const char* text, size_t length) {
  if (extern_count >= EXTERN_TABLE_SIZE) return;
  if (length > EXTERN_TEXT_KEPT) length = EXTERN_TEXT_KEPT;
  char* slot = extern_slot(extern_count);
  // In pieces of 16 bytes: the slot holds 128.
  for (size_t at = 0; at < length; at += 16) memcpy(slot + at, text + at, 16);
  slot[length] = 0;
  extern_length[extern_count++] = static_cast<uint8_t>(length);
}

void read_extern(uint8_t length) {
  if (extern_count >= EXTERN_TABLE_SIZE) {
    skip_bytes(length);
    return;
  }
  // The slot and the ones behind it take the whole name; only the first 127
  // characters are kept, the next slot is written over by the next name.
  char* slot = extern_slot(extern_count);
  read_text(length, reinterpret_cast<uint8_t*>(slot), true, 256, false);
  const uint8_t kept = length > EXTERN_TEXT_KEPT ? EXTERN_TEXT_KEPT : length;
  slot[kept] = 0;
  extern_length[extern_count++] = kept;
}

counted_text extern_name_at(uint16_t index) {
  if (index == 0 || index >= extern_count) return {NO_NAME, 3};
  return {extern_slot(index), extern_length[index]};
}

counted_text stored_name(uint16_t index) {
  if (index >= name_count) return {nullptr, 0};
  return {name_table[index], name_lengths[index]};
}

counted_text report_name(uint16_t index) {
  if (names_as_stored && index < name_count) return stored_name(index);
  return name_text(index);
}

bool add_segment(uint16_t name_index, uint64_t size) {
  if (segment_count >= SEGMENT_TABLE_SIZE) {
    report_error(ERROR_LINE, "No room to store Segment info in table");
    return false;
  }
  segment_table[segment_count].name_index = name_index;
  segment_table[segment_count].segment_size = size;
  segment_count++;
  segments_merged = false;
  return true;
}

void set_segment_class(uint16_t class_index, bool use32) {
  segment_entry& entry = segment_table[segment_count - 1];
  entry.class_index = class_index;
  entry.use32 = use32;
}

void add_segment_bytes(uint16_t index, uint64_t size) {
  if (index == 0 || index >= segment_count) return;
  segment_table[index].segment_size += size;
  segments_merged = false;
}

void merge_segments() {
  if (segments_merged) return;
  // Each merge has a number of its own, never 0; should the numbers run out
  // the stamps start afresh.
  if (++merge_number == 0) {
    memset(merge_stamp, 0, sizeof merge_stamp);
    merge_number = 1;
  }
  const uint32_t stamp = merge_number;
  // One pass: the first entry of a name whose size is not 0 takes the sizes
  // of the later entries of that name.  Moving sizes keeps their sum (modulo
  // 2^64), so it is taken as they come.
  uint64_t sum = 0;
  for (uint16_t i = 1; i < segment_count; i++) {
    segment_entry& e = segment_table[i];
    sum += e.segment_size;
    const uint16_t key = e.name_index & 0x7FFF;
    if (merge_stamp[key] == stamp) {
      segment_table[merge_target[key]].segment_size += e.segment_size;
      e.segment_size = 0;
    } else if (e.segment_size != 0) {
      merge_stamp[key] = stamp;
      merge_target[key] = i;
    }
  }
  merged_sum = sum;
  segments_merged = true;
}

uint64_t segments_sum() {
  merge_segments();
  uint64_t sum = merged_sum;
  for (uint64_t total : allocation_total) sum += total;
  return sum;
}

void print_segment_sizes(const char* path, counted_text module) {
  merge_segments();
  for (uint16_t i = 0; i < segment_count; i++) {
    const segment_entry& entry = segment_table[i];
    if (entry.segment_size == 0) continue;
    // The listing's texts, or the names as stored for the reports that take
    // them so; an index that names nothing has no class.
    const uint16_t class_index = entry.class_index;
    const counted_text class_name = class_index != 0 && class_index < name_count
                                        ? report_name(class_index)
                                        : counted_text{nullptr, 0};
    const segment_report segment = {report_name(entry.name_index), entry.segment_size,
                                    class_name, entry.use32};
    report_segment(segment, path, module);
  }
  static const char* const kind_names[ALLOCATION_KINDS] = {"[CODE16]", "[DATA16]", "[CODE32]",
                                                           "[DATA32]"};
  for (int k = 0; k < ALLOCATION_KINDS; k++) {
    if (allocation_total[k] == 0) continue;
    const segment_report segment = {{kind_names[k], 8}, allocation_total[k], {nullptr, 0},
                                    k == ALLOC_CODE32 || k == ALLOC_DATA32};
    report_segment(segment, path, module);
  }
}

void reset_module() {
  tables_emptied++;
  if (pool_chunk_count == 1 && pool_chunk_sizes[0] == USUAL_CHUNK && kept_chunk == nullptr) {
    // The usual module, whose names took one chunk of the usual size: that
    // chunk is handed out afresh from its start, as giving it back and asking
    // for one would hand it out, and entry 0 is written straight into it.
    pool_chunk_size = USUAL_CHUNK;
    char* const chunk = pool_chunks[0];
    memcpy(chunk, "{}", 3);
    name_lengths[0] = 2;
    name_table[0] = chunk;
    name_count = 1;
    pool_next = chunk + 3;
    pool_left = USUAL_CHUNK - 3;
  } else {
    pool_reset(20);
    name_count = 0;
    add_counted_name("{}", 2);
  }
  // The entries in use back to their empty state (all fields 0), at once.
  static_assert(std::is_trivially_copyable_v<segment_entry>);
  memset(static_cast<void*>(segment_table), 0, sizeof(segment_entry) * segment_count);
  segment_count = 1;
  group_count = 1;
  extern_count = 1;
  reset_sizes();
}

void reset_sizes() {
  for (uint64_t& total : allocation_total) total = 0;
  segments_merged = false;
  merged_sum = 0;
}
