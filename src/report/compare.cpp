// SPDX-License-Identifier: MIT
// The comparison of two files by module size: the collector that groups
// the modules by name and pairs them while the files are read, and the table.
//
// A comparison of two large libraries meets every module of both, so what
// it keeps per module is small and kept in storage that never moves: chunks
// of a fixed size (growing never copies).  Each distinct module name is a
// group of 32 bytes in an open-addressed table, found in the entry that its
// lookup reads first as the modules are collected, a batch at a time (the
// table given its room early from the size of OLD), its name stored once (in
// the group itself when it has up to eight bytes).  A group
// keeps its first module of OLD; only the later modules of a name that OLD
// holds more than once take a row.  Each module of NEW is paired as it is
// grouped, and only the rows that can be printed are made; they are sorted
// by radix passes over their integer keys (the names ranked once, only those
// of the rows), each row carrying what its line shows.
#include "report/compare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/state.h"
#include "report/json.h"
#include "report/report.h"
#include "stream/output.h"
#include "stream/reader.h"

namespace {

// ---- storage ----

[[noreturn]] void out_of_memory() {
  err_out("omfpeek: --compare: out of memory\n");
  end_run(1);
}

void* allocate(size_t count, size_t size) {
  void* p = malloc(count == 0 ? 1 : count * size);
  if (p == nullptr) out_of_memory();
  return p;
}

void* allocate_zeros(size_t count, size_t size) {
  void* p = calloc(count == 0 ? 1 : count, size);
  if (p == nullptr) out_of_memory();
  return p;
}

template <typename T>
T* allocate_array(size_t count) {
  return static_cast<T*>(allocate(count, sizeof(T)));
}
template <typename T>
T* allocate_zero_array(size_t count) {
  return static_cast<T*>(allocate_zeros(count, sizeof(T)));
}

// The largest power of two entries of `size` bytes in 64 KiB.
constexpr size_t entries_per_chunk(size_t size) {
  size_t n = 1;
  while (2 * n * size <= 64 * 1024) n *= 2;
  return n;
}

// Places the nonzero entries of an open-addressed table of slots, which
// carry their hash in the upper 32 bits, anew by linear probing in the empty
// table `to` of `n` slots (a power of two).
void place_slots(const uint64_t* from, uint32_t from_count, uint64_t* to, uint32_t n) {
  for (uint32_t i = 0; i < from_count; i++) {
    if (from[i] == 0) continue;
    uint32_t k = static_cast<uint32_t>(from[i] >> 32) & (n - 1);
    while (to[k] != 0) k = (k + 1) & (n - 1);
    to[k] = from[i];
  }
}

// An array that grows a chunk at a time and never moves what it holds.
template <typename T>
struct chunked {
  static constexpr size_t PER_CHUNK = entries_per_chunk(sizeof(T));
  T** chunks = nullptr;
  size_t chunk_room = 0;  // entries of `chunks`
  size_t count = 0;

  T& push() {
    const size_t chunk = count / PER_CHUNK;
    if (count % PER_CHUNK == 0) {
      if (chunk == chunk_room) {
        const size_t room = chunk_room == 0 ? 16 : 2 * chunk_room;
        T** grown = static_cast<T**>(realloc(chunks, room * sizeof(T*)));
        if (grown == nullptr) out_of_memory();
        chunks = grown;
        chunk_room = room;
      }
      chunks[chunk] = allocate_array<T>(PER_CHUNK);
    }
    return chunks[chunk][count++ % PER_CHUNK];
  }
  T& operator[](size_t i) { return chunks[i / PER_CHUNK][i % PER_CHUNK]; }
  const T& operator[](size_t i) const { return chunks[i / PER_CHUNK][i % PER_CHUNK]; }
  void release() {
    for (size_t i = 0; i * PER_CHUNK < count; i++) free(chunks[i]);
    free(chunks);
    chunks = nullptr;
    chunk_room = 0;
    count = 0;
  }
};

// An array of which only the entries written take room: a chunk of 64 KiB
// is allocated when an entry in it is first written.  An entry is read only
// after it is written.
template <typename T>
struct sparse_array {
  static constexpr size_t PER_CHUNK = entries_per_chunk(sizeof(T));
  T** chunks = nullptr;
  size_t chunk_room = 0;  // entries of `chunks`, those past the chunks allocated null

  T& at(size_t i) {
    const size_t chunk = i / PER_CHUNK;
    if (chunk >= chunk_room) {
      size_t room = chunk_room == 0 ? 16 : 2 * chunk_room;
      while (room <= chunk) room *= 2;
      T** grown = static_cast<T**>(realloc(chunks, room * sizeof(T*)));
      if (grown == nullptr) out_of_memory();
      for (size_t c = chunk_room; c < room; c++) grown[c] = nullptr;
      chunks = grown;
      chunk_room = room;
    }
    if (chunks[chunk] == nullptr) chunks[chunk] = allocate_array<T>(PER_CHUNK);
    return chunks[chunk][i % PER_CHUNK];
  }
  const T& operator[](size_t i) const { return chunks[i / PER_CHUNK][i % PER_CHUNK]; }
  void release() {
    for (size_t c = 0; c < chunk_room; c++) free(chunks[c]);
    free(chunks);
    chunks = nullptr;
    chunk_room = 0;
  }
};

// Names back to back in chunks of 64 KiB, each named by its chunk and its
// place in it (a name has at most 255 bytes and never spans two chunks).
// Each chunk has 8 bytes of room behind it, so that names can be read eight
// bytes at a time.
struct name_store {
  static constexpr uint32_t CHUNK = 64 * 1024;
  static constexpr uint32_t SLACK = 8;
  char** chunks = nullptr;
  uint32_t chunk_count = 0;
  uint32_t chunk_room = 0;
  uint32_t used = 0;  // bytes taken in the last chunk

  // Room for `length` bytes; gives where they go.
  uint32_t take(uint32_t length) {
    if (chunk_count == 0 || CHUNK - used < length) {
      // A place takes 31 bits (see group_row::name).
      if (chunk_count == 0x8000) out_of_memory();
      if (chunk_count == chunk_room) {
        chunk_room = chunk_room == 0 ? 16 : 2 * chunk_room;
        char** grown = static_cast<char**>(realloc(chunks, chunk_room * sizeof(char*)));
        if (grown == nullptr) out_of_memory();
        chunks = grown;
      }
      chunks[chunk_count++] = allocate_zero_array<char>(CHUNK + SLACK);
      used = 0;
    }
    const uint32_t at = (chunk_count - 1) << 16 | used;
    used += length;
    return at;
  }
  // A name's length byte, then its bytes.
  uint32_t add_counted(const char* text, uint8_t length) {
    const uint32_t at = take(length + 1u);
    char* stored = at_text(at);
    stored[0] = static_cast<char>(length);
    copy_text(stored + 1, text, length);
    return at;
  }
  char* at_text(uint32_t at) { return chunks[at >> 16] + (at & 0xFFFF); }
  const char* text(uint32_t at) const { return chunks[at >> 16] + (at & 0xFFFF); }
  void release() {
    for (uint32_t i = 0; i < chunk_count; i++) free(chunks[i]);
    free(chunks);
    *this = name_store{};
  }
};

name_store names;


// Eight bytes of a name from `p`, those past its `left` bytes 0 (`left` at
// least 1; the bytes up to p + 8 may be read).
inline uint64_t name_word(const char* p, uint32_t left) {
  uint64_t w;
  memcpy(&w, p, 8);
  return left >= 8 ? w : w & ((uint64_t{1} << (8 * left)) - 1);
}

// The hash of a name with room to read behind it, eight bytes a step, its
// first eight as name_head gives them.
uint32_t hash_name(const char* text, uint8_t length, uint64_t head) {
  uint64_t h = length;
  if (length != 0) h = (h + head) * 0x9E3779B97F4A7C15ULL;
  for (uint32_t i = 8; i < length; i += 8) h = (h + name_word(text + i, length - i)) * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return static_cast<uint32_t>((h * 0xBF58476D1CE4E5B9ULL) >> 32);
}
uint32_t hash_name(const char* text, uint8_t length) {
  return hash_name(text, length, length == 0 ? 0 : name_word(text, length));
}

// A test's own hash of the modules' names, nullptr for the program's.
compare_name_hash test_hash = nullptr;

// The hash of a module's name with room to read behind it, its head given.
inline uint32_t module_hash(const char* text, uint8_t length, uint64_t head) {
  return test_hash != nullptr ? test_hash(text, length) : hash_name(text, length, head);
}

// The first eight bytes of a name of `length` bytes at `text` (those past
// its end 0), read within the name: from a name just received, whose bytes
// may end its buffer.
inline uint64_t head_within(const char* text, uint8_t length) {
  uint64_t w = 0;
  if (length >= 8) {
    memcpy(&w, text, 8);
  } else if (length >= 4) {
    uint32_t first;
    uint32_t last;
    memcpy(&first, text, 4);
    memcpy(&last, text + length - 4, 4);
    // The bytes that the two words share are the same in both.
    w = first | static_cast<uint64_t>(last) << (8 * (length - 4));
  } else if (length != 0) {
    w = static_cast<uint64_t>(static_cast<uint8_t>(text[0])) |
        static_cast<uint64_t>(static_cast<uint8_t>(text[length / 2])) << (8 * (length / 2)) |
        static_cast<uint64_t>(static_cast<uint8_t>(text[length - 1])) << (8 * (length - 1));
  }
  return w;
}

// Whether two names with room to read behind them are equal.
inline bool same_bytes(const char* a, const char* b, uint8_t length) {
  for (uint32_t i = 0; i < length; i += 8)
    if (name_word(a + i, length - i) != name_word(b + i, length - i)) return false;
  return true;
}

// Whether name a comes before name b, byte by byte (a shorter name before
// the longer one that it begins), both with room to read behind them.
inline bool name_before(counted_text a, counted_text b) {
  const uint32_t common = static_cast<uint32_t>(a.length < b.length ? a.length : b.length);
  for (uint32_t i = 0; i < common; i += 8) {
    // Big-endian words compare as their bytes do.
    const uint64_t wa = __builtin_bswap64(name_word(a.text + i, common - i));
    const uint64_t wb = __builtin_bswap64(name_word(b.text + i, common - i));
    if (wa != wb) return wa < wb;
  }
  return a.length < b.length;
}

// A group: the names that are equal.  Segment names are grouped as they
// come, numbered from 0 in order of first appearance, through an open hash
// table whose slots hold the name's hash (high half) and the group's number
// + 1 (low half; 0 an empty slot); module names in a table of their own (see
// module_table).  Only a group's first name is stored.
constexpr uint32_t LONG_NAME = 0x80000000;       // in group_row::name
constexpr uint32_t SIZE_ELSEWHERE = UINT32_MAX;  // in module_group::first_size
struct group_row {
  uint64_t head;  // the name's first eight bytes, as name_head gives them
  // A name of up to eight bytes is its head, and this its length; of a
  // longer one, LONG_NAME and where in `names` its length byte and then its
  // bytes are.
  uint32_t name;
};

// The first eight bytes of a name with room to read behind it, those past
// its end 0.
inline uint64_t name_head(const char* text, uint8_t length) {
  return length == 0 ? 0 : name_word(text, length);
}

// Whether a group's name is the name with room to read behind it whose head
// is given: a name of up to eight bytes is told by its head alone.
inline bool group_named(const group_row& row, const char* text, uint8_t length, uint64_t head) {
  if (row.head != head) return false;
  if (length <= 8) return row.name == length;
  if ((row.name & LONG_NAME) == 0) return false;
  const char* stored = names.text(row.name & ~LONG_NAME);
  return static_cast<uint8_t>(stored[0]) == length &&
         same_bytes(stored + 1 + 8, text + 8, static_cast<uint8_t>(length - 8));
}

// The slots of a group table are in parts, by the top byte of the hash,
// each an open-addressed table of its own (placed by the low bits of the
// hash) that grows alone: a part's growth places the entries of a small
// table, which stays in the cache, and the room of the tables that growth
// gives back is taken again by other parts as they grow, so that the slots
// take little more memory than those of the largest size.
struct slot_part {
  uint64_t* slots = nullptr;
  uint32_t count = 0;  // a power of two
  uint32_t used = 0;
};
constexpr uint32_t SLOT_PARTS = 256;
constexpr uint32_t FIRST_PART_SLOTS = 16;

struct group_table {
  chunked<group_row> rows;
  slot_part parts[SLOT_PARTS];
  // Gives part p `n` slots, its entries placed anew.
  static void resize(slot_part& p, uint32_t n) {
    uint64_t* to = allocate_zero_array<uint64_t>(n);
    place_slots(p.slots, p.count, to, n);
    free(p.slots);
    p.slots = to;
    p.count = n;
  }

  // The group of a name with room to read behind it, a new one if it has
  // none yet.
  uint32_t of(const char* text, uint8_t length) { return of(text, length, hash_name(text, length)); }
  // The same, with the name's hash_name.
  uint32_t of(const char* text, uint8_t length, uint32_t hash) {
    slot_part& p = parts[hash >> 24];
    if (2 * (p.used + 1) > p.count) resize(p, p.count == 0 ? FIRST_PART_SLOTS : 2 * p.count);
    const uint64_t head = name_head(text, length);
    uint32_t k = hash & (p.count - 1);
    for (; p.slots[k] != 0; k = (k + 1) & (p.count - 1)) {
      if (static_cast<uint32_t>(p.slots[k] >> 32) != hash) continue;
      const uint32_t g = static_cast<uint32_t>(p.slots[k]) - 1;
      if (group_named(rows[g], text, length, head)) return g;
    }
    group_row& added = rows.push();
    added.head = head;
    added.name = length > 8 ? names.add_counted(text, length) | LONG_NAME : length;
    p.slots[k] = static_cast<uint64_t>(hash) << 32 | rows.count;
    p.used++;
    return static_cast<uint32_t>(rows.count - 1);
  }
  counted_text name(uint32_t g) const {
    const group_row& row = rows[g];
    if ((row.name & LONG_NAME) == 0) return {reinterpret_cast<const char*>(&row.head), row.name};
    const char* stored = names.text(row.name & ~LONG_NAME);
    return {stored + 1, static_cast<uint8_t>(stored[0])};
  }
  uint64_t head_of(uint32_t g) const { return rows[g].head; }
  // Fetches the row of group g.
  void fetch(uint32_t g) const { __builtin_prefetch(&rows[g]); }
  void release_slots() {
    for (slot_part& p : parts) {
      free(p.slots);
      p = slot_part{};
    }
  }
  void release() {
    rows.release();
    release_slots();
  }
};

// The module names are grouped in one open-addressed table whose entries
// are the groups themselves, so that a lookup meets its group in the entry
// it first reads: the table is probed linearly from the place that the
// name's hash gives (its size any number, the place scaled from the hash),
// and kept at most four fifths full.  A group's number is its place, which
// changes only when the table grows (see grow_module_groups).
//
// A group pairs its modules as they come: those of OLD are chained in their
// order (the first one and its size kept in the group, each module of OLD
// naming the next of its name), and each module of NEW is paired, as it is
// grouped, with the module of OLD of the same occurrence.
struct module_group {
  uint64_t head;  // the name's first eight bytes, as name_head gives them
  uint32_t name;  // as group_row::name
  // While the names are grouped, the name's hash with its low bit set (0 an
  // empty entry); once the rows are made, the rank of the name (NONE before
  // it is ranked).
  uint32_t tag;
  uint32_t count[2];   // the modules of OLD and of NEW so far
  uint32_t first_old;  // its first module of OLD
  // The size of its first module of OLD, or SIZE_ELSEWHERE when that takes
  // more than 32 bits (the module then has a row that holds it).
  uint32_t first_size;
};
static_assert(sizeof(module_group) == 32);

// The table's memory is fresh when given, and its pages are mapped as they
// are first touched: a page first read is mapped twice (for the read, then
// for the first write).  So each block of entries is first written, with
// the zeros it holds, before a lookup reads it; the blocks that no lookup
// meets take no pages.
constexpr uint32_t BLOCK_ENTRIES = 128;  // 4 KiB

struct module_table {
  module_group* entries = nullptr;
  uint32_t size = 0;
  uint32_t used = 0;
  // A bit per block of BLOCK_ENTRIES entries, set once the block is written:
  // a block whose bit is clear holds no group.
  uint64_t* written = nullptr;

  void write_block(uint32_t k) {
    const uint32_t b = k / BLOCK_ENTRIES;
    const uint64_t bit = uint64_t{1} << (b % 64);
    if ((written[b / 64] & bit) != 0) return;
    written[b / 64] |= bit;
    // The block may span two pages: its first and last entries are written.
    const uint32_t first = b * BLOCK_ENTRIES;
    const uint32_t last = size - first > BLOCK_ENTRIES ? first + BLOCK_ENTRIES - 1 : size - 1;
    entries[first].tag = 0;
    entries[last].tag = 0;
  }
  bool block_written(uint32_t b) const { return (written[b / 64] >> (b % 64) & 1) != 0; }

  uint32_t home(uint32_t tag) const { return static_cast<uint32_t>((static_cast<uint64_t>(tag) * size) >> 32); }
  // Whether one more group would fill the table past four fifths.
  bool full() const { return used + 1 > size - size / 5; }
  // Fetches the entry where a lookup of `tag` begins.
  void fetch_home(uint32_t tag) const {
    if (size != 0) __builtin_prefetch(&entries[home(tag)]);
  }
  // The group of a name with room to read behind it, its head and tag
  // given; a new one if it has none yet (the table not full).
  uint32_t of(const char* text, uint8_t length, uint64_t head, uint32_t tag) {
    uint32_t k = home(tag);
    write_block(k);
    for (;;) {
      const module_group& e = entries[k];
      if (e.tag == 0) break;
      if (e.tag == tag && e.head == head && named(e, text, length)) return k;
      if (++k == size) k = 0;
    }
    write_block(k);
    module_group& added = entries[k];
    added.head = head;
    added.name = length > 8 ? names.add_counted(text, length) | LONG_NAME : length;
    added.tag = tag;
    added.first_old = UINT32_MAX;
    used++;
    return k;
  }
  // Whether a group whose head is that of a name with room to read behind
  // it has that name: a name of up to eight bytes is told by its head alone.
  static bool named(const module_group& e, const char* text, uint8_t length) {
    if (length <= 8) return e.name == length;
    if ((e.name & LONG_NAME) == 0) return false;
    const char* stored = names.text(e.name & ~LONG_NAME);
    return static_cast<uint8_t>(stored[0]) == length &&
           same_bytes(stored + 1 + 8, text + 8, static_cast<uint8_t>(length - 8));
  }
  // Moves the groups into a table of `n` entries (more than are used);
  // gives each old place's new one, for the caller to free.
  uint32_t* resize(uint32_t n) {
    module_group* from = entries;
    uint64_t* from_written = written;
    const uint32_t from_size = size;
    entries = allocate_zero_array<module_group>(n);
    written = allocate_zero_array<uint64_t>((n + BLOCK_ENTRIES * 64 - 1) / (BLOCK_ENTRIES * 64));
    size = n;
    uint32_t* moved = allocate_array<uint32_t>(from_size);
    for (uint32_t i = 0; i < from_size; i++) {
      if (from[i].tag == 0) continue;
      uint32_t k = home(from[i].tag);
      write_block(k);
      while (entries[k].tag != 0) {
        k = k + 1 == n ? 0 : k + 1;
        write_block(k);
      }
      entries[k] = from[i];
      moved[i] = k;
    }
    free(from);
    free(from_written);
    return moved;
  }
  counted_text name(uint32_t g) const {
    const module_group& e = entries[g];
    if ((e.name & LONG_NAME) == 0) return {reinterpret_cast<const char*>(&e.head), e.name};
    const char* stored = names.text(e.name & ~LONG_NAME);
    return {stored + 1, static_cast<uint8_t>(stored[0])};
  }
  uint64_t head_of(uint32_t g) const { return entries[g].head; }
  void fetch(uint32_t g) const { __builtin_prefetch(&entries[g]); }
  void release() {
    free(entries);
    free(written);
    *this = module_table{};
  }
};

// ---- the rows ----

constexpr uint32_t NONE = UINT32_MAX;

// One row of the result: an entry of OLD, of NEW, or of both, its sizes
// (0 for a missing side), where it stands among the rows of its name, and
// its name's rank.  The row carries all that its line shows, so that the
// rows are printed in their order without going back to the modules.
struct pair_row {
  uint64_t old_size;
  uint64_t new_size;
  uint32_t rank;       // the group, then the rank of its name among the rows' names
  uint32_t order;
  uint32_t old_entry;  // NONE for a missing one
  uint32_t new_entry;
};

inline uint64_t magnitude(const pair_row& r) {
  return r.old_size > r.new_size ? r.old_size - r.new_size : r.new_size - r.old_size;
}

// A module of OLD: its size and the next module of OLD of the same name
// (NONE for the last), in words so that a row takes 16 bytes.  The first
// module of a name is kept in its group, so that only the modules of names
// that OLD holds more than once have rows (the first of them its `next` and
// `mark`); the modules of NEW are paired as they come and need none.
struct module_row {
  uint32_t size_low;
  uint32_t size_high;
  uint32_t next;
  // Of the first module of a name: while OLD is read, the name's last module
  // of OLD; while NEW is read, the module of OLD that the name's last module
  // of NEW was paired with.
  uint32_t mark;
  uint64_t size() const { return static_cast<uint64_t>(size_high) << 32 | size_low; }
};

// The modules' places in their file (from 1) where they do not follow on
// from the module before: a module numbered as the one before it + 1 has no
// mark, so that a file whose modules all end holds none.
struct index_mark {
  uint32_t entry;  // the module
  uint64_t index;  // its place
};

// A segment of a module, kept when the table will show segments (V) or the
// JSON objects list them.
struct segment_row {
  uint64_t size;
  uint32_t group;  // of segment_groups: its name
};

struct compared_file {
  sparse_array<module_row> modules;  // of OLD only
  uint32_t module_count = 0;
  uint32_t last_group = NONE;  // of the module before, NONE before the first is grouped
  chunked<index_mark> marks;
  uint64_t last_index = 0;  // of the module before
  chunked<uint32_t> first_segment;  // per module, when segments are kept
  chunked<segment_row> segments;
  uint64_t size = 0;  // the file's sum, as its FilSiz line gives it
};

compared_file files[2];
module_table module_groups;
group_table segment_groups;
int side = 0;
uint32_t mask_in_force = 0;
bool keep_segments = false;

// The rows made so far, in one block that grows by doubling: those of the
// modules of NEW as they are paired, then those of OLD left over.  While the
// files are read a row is kept when its sizes differ, or always when the
// segments are kept (the table may then list every module).
struct row_list {
  pair_row* rows = nullptr;
  uint32_t count = 0;
  uint32_t room = 0;

  void add(const pair_row& row) {
    if (count == room) {
      room = room == 0 ? 1024 : 2 * room;
      pair_row* grown = static_cast<pair_row*>(realloc(rows, static_cast<size_t>(room) * sizeof(pair_row)));
      if (grown == nullptr) out_of_memory();
      rows = grown;
    }
    rows[count++] = row;
  }
  void release() {
    free(rows);
    *this = row_list{};
  }
};
row_list made;

// Module `entry` of the file of `side`, of size `size`, joins `group`: a
// module of OLD is chained behind the group's others, a module of NEW is
// paired with the module of OLD of its occurrence and its row made.
inline void join_group(uint32_t entry, uint64_t size, uint32_t group) {
  module_group& g = module_groups.entries[group];
  files[side].last_group = group;
  if (side == 0) {
    const uint32_t k = g.count[0]++;
    if (k == 0) {
      g.first_old = entry;
      if (size < SIZE_ELSEWHERE) {
        g.first_size = static_cast<uint32_t>(size);
        return;
      }
      g.first_size = SIZE_ELSEWHERE;
    } else {
      module_row& first = files[0].modules.at(g.first_old);
      if (k == 1) {
        first.next = entry;
      } else {
        files[0].modules.at(first.mark).next = entry;
      }
      first.mark = entry;
    }
    module_row& row = files[0].modules.at(entry);
    row.size_low = static_cast<uint32_t>(size);
    row.size_high = static_cast<uint32_t>(size >> 32);
    row.next = NONE;
    return;
  }
  const uint32_t k = g.count[1]++;
  uint32_t partner = NONE;
  uint64_t old_size = 0;
  if (k < g.count[0]) {
    if (k == 0) {
      partner = g.first_old;
      old_size = g.first_size != SIZE_ELSEWHERE ? g.first_size : files[0].modules[partner].size();
      if (g.count[0] > 1) files[0].modules.at(partner).mark = partner;
    } else {
      module_row& first = files[0].modules.at(g.first_old);
      partner = files[0].modules[first.mark].next;
      first.mark = partner;
      old_size = files[0].modules[partner].size();
    }
  }
  if (keep_segments || partner == NONE || old_size != size)
    made.add(pair_row{old_size, size, group, k, partner, entry});
}

// Gives the module names' table `n` entries, the groups numbered anew in
// the rows made and the files.
void grow_module_groups(uint32_t n) {
  uint32_t* moved = module_groups.resize(n);
  for (uint32_t i = 0; i < made.count; i++) made.rows[i].rank = moved[made.rows[i].rank];
  for (compared_file& file : files) {
    if (file.last_group != NONE) file.last_group = moved[file.last_group];
  }
  free(moved);
}

// ---- the collector ----

// The modules collected and not yet grouped: their names are looked up a
// batch at a time, so that the entries that the lookups begin at, fetched
// as the modules come, are fetched together.
struct pending_module {
  uint64_t size;
  uint64_t head;  // of the name, as name_head gives it
  uint32_t entry;  // in the file of `side`
  uint32_t tag;    // of the name, as module_group::tag
  uint8_t length;
  bool repeated;  // of the name of the module before it, and so of its group
  char text[256 + 8];  // the name, with room to read behind it
};
constexpr uint32_t LOOKUP_BATCH = 128;
pending_module pending[LOOKUP_BATCH];
uint32_t pending_count = 0;

constexpr uint32_t FIRST_TABLE_SIZE = 1024;

void group_pending() {
  compared_file& file = files[side];
  const uint32_t n = pending_count;
  for (uint32_t i = 0; i < n; i++) {
    const pending_module& m = pending[i];
    uint32_t group;
    if (m.repeated) {
      // The module before it was grouped just before.
      group = file.last_group;
    } else {
      if (module_groups.full())
        grow_module_groups(module_groups.size == 0 ? FIRST_TABLE_SIZE : 2 * module_groups.size);
      group = module_groups.of(m.text, m.length, m.head, m.tag);
    }
    join_group(m.entry, m.size, group);
  }
  pending_count = 0;
}

// After this many modules of OLD, the module names' table is given room for
// as many names as the file, at the rate of bytes so far, holds modules (at
// most PRESIZE_MOST entries), so that it grows little or not at all when the
// names are distinct.  When names repeat, most of that room is never
// written, and fresh memory that is never written takes no pages.
constexpr uint32_t ESTIMATE_AFTER = 256;
constexpr uint64_t PRESIZE_MOST = 1u << 21;

void presize_module_groups(uint64_t bytes_so_far) {
  if (bytes_so_far == 0 || file_length <= 0) return;
  const uint64_t modules = static_cast<uint64_t>(file_length) * ESTIMATE_AFTER / bytes_so_far;
  // A third more, so that the table is three quarters full with them.
  uint64_t n = modules + modules / 3 + 16;
  if (n > PRESIZE_MOST) n = PRESIZE_MOST;
  if (n > module_groups.size) grow_module_groups(static_cast<uint32_t>(n));
}

void collect_module(const module_report& module, const char*) {
  compared_file& file = files[side];
  // Names are whole: a counted name has at most 255 bytes.
  const uint8_t length = static_cast<uint8_t>(module.name.length < 255 ? module.name.length : 255);
  const uint32_t entry = file.module_count++;
  if (side == 0 && entry + 1 == ESTIMATE_AFTER) presize_module_groups(module.end);
  if (module.index != file.last_index + 1) file.marks.push() = index_mark{entry, module.index};
  file.last_index = module.index;
  if (keep_segments) file.first_segment.push() = static_cast<uint32_t>(file.segments.count);

  pending_module& m = pending[pending_count];
  m.size = module.size;
  m.entry = entry;
  m.length = length;
  // The head is taken from the name as received and stored whole, the rest
  // (of a name longer than eight bytes) copied behind it, so that the loads
  // of the text below find stores of their own size.
  const uint64_t head = head_within(module.name.text, length);
  m.head = head;
  memcpy(m.text, &head, 8);
  if (length > 8) {
    memset(m.text + (length & ~7u), 0, 8);
    copy_text(m.text + 8, module.name.text + 8, length - 8u);
  }
  // A module of the same name as the one before it is of its group: it is
  // grouped at once when the one before is grouped, and needs no lookup.
  if (pending_count != 0) {
    const pending_module& before = pending[pending_count - 1];
    m.repeated = before.length == length && before.head == head &&
                 (length <= 8 || same_bytes(before.text + 8, m.text + 8, static_cast<uint8_t>(length - 8)));
  } else if (file.last_group != NONE) {
    const uint32_t group = file.last_group;
    const module_group& g = module_groups.entries[group];
    if (g.head == head && module_table::named(g, m.text, length)) {
      join_group(entry, module.size, group);
      return;
    }
    m.repeated = false;
  } else {
    m.repeated = false;
  }
  if (!m.repeated) {
    m.tag = module_hash(m.text, length, head) | 1;
    // The entry is fetched now, while the rest of the batch is read.
    module_groups.fetch_home(m.tag);
  }
  pending_count++;
  if (pending_count == LOOKUP_BATCH) group_pending();
}
// The place of module `entry` in its file.
uint64_t module_index(const compared_file& file, uint32_t entry) {
  // The last mark at or before the entry.
  size_t low = 0, high = file.marks.count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (file.marks[mid].entry <= entry) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 0) return uint64_t{entry} + 1;
  const index_mark& mark = file.marks[low - 1];
  return mark.index + (entry - mark.entry);
}

// A module's segments are reported right after the module itself.
void collect_segment(const segment_report& segment, const char*, counted_text) {
  if (!keep_segments) return;
  segment_row& row = files[side].segments.push();
  row.size = segment.size;
  // A copy with room to read behind it.
  char text[256 + 8] = {};
  const uint8_t length = static_cast<uint8_t>(segment.name.length < 255 ? segment.name.length : 255);
  memcpy(text, segment.name.text, length);
  row.group = segment_groups.of(text, length);
}

void collect_module_end() {}

void collect_file(uint64_t size, uint64_t, const char*) { files[side].size = size; }

// Never called, but a sink has every entry: the driver ends a comparison
// with compare_finish instead of the total, and the files are read with only
// MODEND selected, so that no symbol line is reported.
void collect_total(uint64_t, uint64_t, uint64_t) {}

void collect_symbol(const symbol_report&, const char*) {}

// Errors are reported as in any other run.
void collect_error(error_style style, const char* message) {
  (json_output ? json_report : text_report).error(style, message);
}

void collect_file_error(const char* path, const char* message) {
  (json_output ? json_report : text_report).file_error(path, message);
}

// Never called: the sink asks for no records.
void collect_record() {}

// What the pairing counts per group.
struct group_tally {
  uint32_t count[2];  // entries of OLD and of NEW
  uint32_t start;     // where the group's entries of OLD begin in by_group
  uint32_t seen;      // entries of the group met so far in a pass
};

// An entry of OLD as the pairing files it by group.
struct filed_entry {
  uint32_t entry;
  uint32_t size_low;
  uint32_t size_high;
  filed_entry(uint64_t size, uint32_t at)
      : entry(at), size_low(static_cast<uint32_t>(size)), size_high(static_cast<uint32_t>(size >> 32)) {}
  uint64_t size() const { return static_cast<uint64_t>(size_high) << 32 | size_low; }
};

// How far ahead of the entry at hand the pairing fetches what a later entry
// will need (its group's tally, then its partner in OLD), so that those
// fetches overlap.
constexpr uint32_t AHEAD = 16;

// ---- pairing ----

// The entries to pair: `entries[which]` of each side (0 OLD, 1 NEW), each
// entry's group and size through group(which, i) and size(which, i).
// Entries pair by group; a group that occurs k times on one side pairs its
// occurrences in order.  The rows are those of the entries of NEW in their
// order, each with the entry of OLD of the same occurrence if there is one,
// then those of the entries of OLD left over, in their order; a row's order
// is its entry's occurrence within its side.  Only the rows that `wanted`
// accepts are kept, in `rows` (room for both sides' entries); gives how many.
// `tally` holds each group's counts; `by_group` has room for every entry of
// OLD.
template <typename Group, typename Size, typename Wanted>
uint32_t pair_groups(const uint32_t (&entries)[2], uint32_t groups, group_tally* tally,
                     filed_entry* by_group, pair_row* rows, Group group, Size size,
                     Wanted wanted) {
  uint32_t at = 0;
  for (uint32_t g = 0; g < groups; g++) {
    tally[g].start = at;
    at += tally[g].count[0];
    tally[g].seen = 0;
  }
  // The entries of OLD by group, each group's in their order.
  for (uint32_t i = 0; i < entries[0]; i++) {
    if (i + AHEAD < entries[0]) __builtin_prefetch(&tally[group(0, i + AHEAD)]);
    group_tally& t = tally[group(0, i)];
    by_group[t.start + t.seen++] = filed_entry{size(0, i), i};
  }
  for (uint32_t g = 0; g < groups; g++) tally[g].seen = 0;
  uint32_t kept = 0;
  for (uint32_t j = 0; j < entries[1]; j++) {
    if (j + 2 * AHEAD < entries[1]) __builtin_prefetch(&tally[group(1, j + 2 * AHEAD)]);
    if (j + AHEAD < entries[1]) {
      const group_tally& later = tally[group(1, j + AHEAD)];
      if (later.seen < later.count[0]) __builtin_prefetch(&by_group[later.start + later.seen]);
    }
    const uint32_t g = group(1, j);
    group_tally& t = tally[g];
    const uint32_t k = t.seen++;
    const bool paired = k < t.count[0];
    const uint64_t b = size(1, j);
    const uint64_t a = paired ? by_group[t.start + k].size() : 0;
    if (!wanted(paired && a == b)) continue;
    rows[kept++] = pair_row{a, b, g, k, paired ? by_group[t.start + k].entry : NONE, j};
  }
  for (uint32_t g = 0; g < groups; g++) tally[g].seen = 0;
  for (uint32_t i = 0; i < entries[0]; i++) {
    if (i + AHEAD < entries[0]) __builtin_prefetch(&tally[group(0, i + AHEAD)]);
    const uint32_t g = group(0, i);
    group_tally& t = tally[g];
    const uint32_t k = t.seen++;
    if (k < t.count[1]) continue;  // paired above
    if (!wanted(false)) continue;
    rows[kept++] = pair_row{size(0, i), 0, g, k, i, NONE};
  }
  return kept;
}

// Whether row a comes before row b: the larger change first, then the name
// (by rank), then the order.
inline bool row_before(const pair_row& a, const pair_row& b) {
  const uint64_t ma = magnitude(a), mb = magnitude(b);
  if (ma != mb) return ma > mb;
  if (a.rank != b.rank) return a.rank < b.rank;
  return a.order < b.order;
}

// A name to rank: its first eight bytes as a big-endian number (bytes past
// its end 0), which orders most names by itself, and its group.
struct ranked_name {
  uint64_t head;
  uint32_t group;
};

// The rows in the order of row_before by least significant digit first radix
// sort: a byte of the order, then of the rank, then of the change counted
// down from the largest, each pass stable, the passes in which every row has
// the same byte left out.  `spare` has room for `count` rows; gives where the
// sorted rows are, `rows` or `spare`.
pair_row* radix_sort_rows(pair_row* rows, pair_row* spare, uint32_t count) {
  uint64_t largest = 0;
  uint32_t orders = 0, ranks = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t m = magnitude(rows[i]);
    if (m > largest) largest = m;
    orders |= rows[i].order;
    ranks |= rows[i].rank;
  }
  // The digits: 0-3 the order's bytes, 4-7 the rank's, 8-15 those of
  // (largest - change), which puts the larger changes first.
  auto bytes_of = [](uint64_t v) {
    uint32_t n = 0;
    while (v != 0) {
      n++;
      v >>= 8;
    }
    return n;
  };
  uint32_t digits[16];
  uint32_t digit_count = 0;
  for (uint32_t d = 0, n = bytes_of(orders); d < n; d++) digits[digit_count++] = d;
  for (uint32_t d = 0, n = bytes_of(ranks); d < n; d++) digits[digit_count++] = 4 + d;
  for (uint32_t d = 0, n = bytes_of(largest); d < n; d++) digits[digit_count++] = 8 + d;
  auto digit = [largest](const pair_row& r, uint32_t d) -> uint32_t {
    if (d < 4) return (r.order >> (8 * d)) & 0xFF;
    if (d < 8) return (r.rank >> (8 * (d - 4))) & 0xFF;
    return static_cast<uint32_t>(((largest - magnitude(r)) >> (8 * (d - 8))) & 0xFF);
  };
  // Every digit's counts in one pass.
  uint32_t counts[16][256];
  memset(counts, 0, digit_count * sizeof counts[0]);
  const uint32_t order_digits = bytes_of(orders);
  const uint32_t rank_digits = bytes_of(ranks);
  for (uint32_t i = 0; i < count; i++) {
    const pair_row& r = rows[i];
    uint32_t k = 0;
    for (uint32_t d = 0; d < order_digits; d++) counts[k++][(r.order >> (8 * d)) & 0xFF]++;
    for (uint32_t d = 0; d < rank_digits; d++) counts[k++][(r.rank >> (8 * d)) & 0xFF]++;
    const uint64_t down = largest - magnitude(r);
    for (; k < digit_count; k++) counts[k][(down >> (8 * (digits[k] - 8))) & 0xFF]++;
  }
  pair_row* from = rows;
  pair_row* to = spare;
  for (uint32_t k = 0; k < digit_count; k++) {
    uint32_t* c = counts[k];
    if (c[digit(from[0], digits[k])] == count) continue;  // one byte throughout
    uint32_t at = 0;
    for (uint32_t b = 0; b < 256; b++) {
      const uint32_t n = c[b];
      c[b] = at;
      at += n;
    }
    const uint32_t d = digits[k];
    for (uint32_t i = 0; i < count; i++) to[c[digit(from[i], d)]++] = from[i];
    pair_row* t = from;
    from = to;
    to = t;
  }
  return from;
}

// Below this many rows the rows are sorted by comparison.
constexpr uint32_t RADIX_ROWS = 256;

// The names by their heads, least significant byte first, each pass stable,
// the passes in which every name has the same byte left out.  `spare` has
// room for `count` names; gives where the sorted names are, `heads` or
// `spare`.
ranked_name* radix_sort_heads(ranked_name* heads, ranked_name* spare, uint32_t count) {
  uint32_t counts[8][256];
  memset(counts, 0, sizeof counts);
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t h = heads[i].head;
    for (uint32_t d = 0; d < 8; d++) counts[d][(h >> (8 * d)) & 0xFF]++;
  }
  ranked_name* from = heads;
  ranked_name* to = spare;
  for (uint32_t d = 0; d < 8; d++) {
    uint32_t* c = counts[d];
    if (c[(from[0].head >> (8 * d)) & 0xFF] == count) continue;  // one byte throughout
    uint32_t at = 0;
    for (uint32_t b = 0; b < 256; b++) {
      const uint32_t n = c[b];
      c[b] = at;
      at += n;
    }
    for (uint32_t i = 0; i < count; i++) to[c[(from[i].head >> (8 * d)) & 0xFF]++] = from[i];
    ranked_name* t = from;
    from = to;
    to = t;
  }
  return from;
}

// The rows sorted by the size of the change, largest first, then by name
// (bytes), then by order; no two rows of one name have the same order, so
// that any way of sorting gives the one order.  On the way in a row's rank is
// its group; `rank` has room for a number per group, all NONE, and is left
// so; `named` has room for a name per row, `spare` for the rows; `by_rank`,
// when given, room for a name per row, is left with the names by rank.
// Gives where the sorted rows are, `rows` or `spare`.
// How far ahead the loops over rows in no order of the groups fetch the
// group (or the name) that a later row will need.
constexpr uint32_t FETCH_AHEAD = 12;

template <typename Groups, typename Rank>
pair_row* sort_rows(pair_row* rows, uint32_t count, const Groups& groups, Rank rank,
                    ranked_name* named, pair_row* spare, counted_text* by_rank) {
  // The names of the rows, each once, ranked by their bytes.
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (i + FETCH_AHEAD < count) groups.fetch(rows[i + FETCH_AHEAD].rank);
    const uint32_t g = rows[i].rank;
    uint32_t& r = rank(g);
    if (r == NONE) {
      r = 0;
      named[distinct++] = ranked_name{__builtin_bswap64(groups.head_of(g)), g};
    }
  }
  const auto name_order = [&groups](const ranked_name& a, const ranked_name& b) {
    if (a.head != b.head) return a.head < b.head;
    return name_before(groups.name(a.group), groups.name(b.group));
  };
  if (distinct < RADIX_ROWS) {
    std::sort(named, named + distinct, name_order);
  } else {
    // By the heads in radix passes (in the room of the spare rows, which
    // takes the names twice over), then each run of one head by the bytes
    // after it.
    static_assert(sizeof(pair_row) >= sizeof(ranked_name));
    ranked_name* sorted = radix_sort_heads(named, reinterpret_cast<ranked_name*>(spare), distinct);
    if (sorted != named) memcpy(named, sorted, distinct * sizeof(ranked_name));
    for (uint32_t i = 0; i < distinct;) {
      uint32_t end = i + 1;
      while (end < distinct && named[end].head == named[i].head) end++;
      if (end - i > 1) std::sort(named + i, named + end, name_order);
      i = end;
    }
  }
  for (uint32_t r = 0; r < distinct; r++) {
    if (r + FETCH_AHEAD < distinct) groups.fetch(named[r + FETCH_AHEAD].group);
    rank(named[r].group) = r;
    if (by_rank != nullptr) by_rank[r] = groups.name(named[r].group);
  }
  for (uint32_t i = 0; i < count; i++) {
    if (i + FETCH_AHEAD < count) groups.fetch(rows[i + FETCH_AHEAD].rank);
    rows[i].rank = rank(rows[i].rank);
  }
  for (uint32_t r = 0; r < distinct; r++) rank(named[r].group) = NONE;
  if (count < RADIX_ROWS) {
    std::sort(rows, rows + count, row_before);
    return rows;
  }
  return radix_sort_rows(rows, spare, count);
}

// Room for pairing the segments of one module row and its partner, grown as
// needed.  The pairing numbers the segment names of the two modules from 0
// (`local`, per segment name, NONE between uses), so that its work is that of
// the two modules' segments, however many names the files hold.
struct segment_scratch {
  uint32_t groups = 0;
  uint32_t* local = nullptr;  // per segment name: NONE between uses
  uint32_t* rank = nullptr;   // per segment name: NONE between uses
  uint32_t room = 0;
  uint32_t* global = nullptr;       // per local number: the segment name
  uint32_t* entry_group = nullptr;  // the local numbers of OLD's, then NEW's segments
  group_tally* tally = nullptr;     // per local number
  filed_entry* by_group = nullptr;
  ranked_name* named = nullptr;
  pair_row* rows = nullptr;
  pair_row* spare = nullptr;
  const pair_row* sorted = nullptr;  // the rows of the last pairing, sorted

  void fit(uint32_t group_count, uint32_t entry_count) {
    if (group_count > groups) {
      free(local);
      free(rank);
      local = allocate_array<uint32_t>(group_count);
      rank = allocate_array<uint32_t>(group_count);
      for (uint32_t g = 0; g < group_count; g++) local[g] = rank[g] = NONE;
      groups = group_count;
    }
    if (entry_count > room) {
      uint32_t** arrays[] = {&global, &entry_group};
      for (uint32_t** a : arrays) {
        free(*a);
        *a = allocate_array<uint32_t>(entry_count);
      }
      free(tally);
      tally = allocate_array<group_tally>(entry_count);
      free(by_group);
      by_group = allocate_array<filed_entry>(entry_count);
      free(named);
      named = allocate_array<ranked_name>(entry_count);
      free(rows);
      rows = allocate_array<pair_row>(entry_count);
      free(spare);
      spare = allocate_array<pair_row>(entry_count);
      room = entry_count;
    }
  }
  void release() {
    uint32_t* arrays[] = {local, rank, global, entry_group};
    for (uint32_t* a : arrays) free(a);
    free(tally);
    free(by_group);
    free(named);
    free(rows);
    free(spare);
    *this = segment_scratch{};
  }
};
segment_scratch scratch;

// The segments of a module row on each side (none for a side without it).
struct module_segments {
  uint32_t first[2] = {0, 0};
  uint32_t count[2] = {0, 0};
};

// The segment rows of one module row, sorted, at scratch.sorted; gives how
// many.
uint32_t pair_segments(const pair_row& module, module_segments& s) {
  for (int which = 0; which < 2; which++) {
    const uint32_t entry = which == 0 ? module.old_entry : module.new_entry;
    const compared_file& file = files[which];
    s.first[which] = s.count[which] = 0;
    if (entry == NONE) continue;
    s.first[which] = file.first_segment[entry];
    const uint32_t end = entry + 1 < file.module_count ? file.first_segment[entry + 1]
                                                         : static_cast<uint32_t>(file.segments.count);
    s.count[which] = end - s.first[which];
  }
  const uint32_t total = s.count[0] + s.count[1];
  scratch.fit(static_cast<uint32_t>(segment_groups.rows.count), total);
  uint32_t groups = 0;
  for (int which = 0; which < 2; which++) {
    for (uint32_t i = 0; i < s.count[which]; i++) {
      const uint32_t g = files[which].segments[s.first[which] + i].group;
      if (scratch.local[g] == NONE) {
        scratch.local[g] = groups;
        scratch.global[groups] = g;
        scratch.tally[groups] = group_tally{{0, 0}, 0, 0};
        groups++;
      }
      const uint32_t l = scratch.local[g];
      scratch.entry_group[which * s.count[0] + i] = l;
      scratch.tally[l].count[which]++;
    }
  }
  for (uint32_t l = 0; l < groups; l++) scratch.local[scratch.global[l]] = NONE;
  const uint32_t kept = pair_groups(
      s.count, groups, scratch.tally, scratch.by_group, scratch.rows,
      [&s](int which, uint32_t i) { return scratch.entry_group[which * s.count[0] + i]; },
      [&s](int which, uint32_t i) { return files[which].segments[s.first[which] + i].size; },
      [](bool) { return true; });
  for (uint32_t k = 0; k < kept; k++) scratch.rows[k].rank = scratch.global[scratch.rows[k].rank];
  scratch.sorted = sort_rows(
      scratch.rows, kept, segment_groups, [](uint32_t g) -> uint32_t& { return scratch.rank[g]; },
      scratch.named, scratch.spare, nullptr);
  return kept;
}

// ---- output ----

// The decimal text of a value into `p` (room for 20 bytes); gives its end.
char* put_decimal(char* p, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// The three columns of a row: its sizes ("-" for a missing side) and the
// change, signed, "0" for none.
struct row_texts {
  char old_text[24];
  char new_text[24];
  char delta_text[24];
  counted_text old_size, new_size, delta;

  row_texts(bool has_old, uint64_t a, bool has_new, uint64_t b) {
    old_size = {old_text, has_old ? static_cast<size_t>(put_decimal(old_text, a) - old_text) : 1};
    if (!has_old) old_text[0] = '-';
    new_size = {new_text, has_new ? static_cast<size_t>(put_decimal(new_text, b) - new_text) : 1};
    if (!has_new) new_text[0] = '-';
    char* p = delta_text;
    if (b > a) {
      *p++ = '+';
      p = put_decimal(p, b - a);
    } else if (b < a) {
      *p++ = '-';
      p = put_decimal(p, a - b);
    } else {
      *p++ = '0';
    }
    delta = {delta_text, static_cast<size_t>(p - delta_text)};
  }
};

row_texts texts_of(const pair_row& r) {
  return row_texts(r.old_entry != NONE, r.old_size, r.new_entry != NONE, r.new_size);
}
counted_text segment_name(const module_segments& s, const pair_row& r) {
  const segment_row& row = r.old_entry != NONE ? files[0].segments[s.first[0] + r.old_entry]
                                               : files[1].segments[s.first[1] + r.new_entry];
  return segment_groups.name(row.group);
}

void append_json_pair(std::string& line, const pair_row& r, uint64_t a, uint64_t b) {
  line += ",\"old\":";
  if (r.old_entry != NONE) {
    json_append_number(line, a);
  } else {
    line += "null";
  }
  line += ",\"new\":";
  if (r.new_entry != NONE) {
    json_append_number(line, b);
  } else {
    line += "null";
  }
  line += ",\"delta\":";
  json_append_difference(line, a, b);
}

// The rows, sorted, with the names of the modules by rank.
void print_json(const pair_row* rows, uint32_t count, const counted_text* names_by_rank) {
  module_segments segments;
  std::string line;
  for (uint32_t i = 0; i < count; i++) {
    if (i + FETCH_AHEAD < count) __builtin_prefetch(names_by_rank[rows[i + FETCH_AHEAD].rank].text);
    const pair_row& row = rows[i];
    const counted_text name = names_by_rank[row.rank];
    line.clear();
    line += "{\"kind\":\"delta\",\"module\":";
    json_append_string(line, name.text, name.length);
    append_json_pair(line, row, row.old_size, row.new_size);
    line += ",\"index\":{\"old\":";
    if (row.old_entry != NONE) {
      json_append_number(line, module_index(files[0], row.old_entry));
    } else {
      line += "null";
    }
    line += ",\"new\":";
    if (row.new_entry != NONE) {
      json_append_number(line, module_index(files[1], row.new_entry));
    } else {
      line += "null";
    }
    line += "},\"segments\":[";
    const uint32_t kept = pair_segments(row, segments);
    for (uint32_t k = 0; k < kept; k++) {
      const pair_row& s = scratch.sorted[k];
      const counted_text segment = segment_name(segments, s);
      line += k == 0 ? "{\"name\":" : ",{\"name\":";
      json_append_string(line, segment.text, segment.length);
      append_json_pair(line, s, s.old_size, s.new_size);
      line += '}';
    }
    line += "]}\n";
    json_write_line(line);
  }
  line.clear();
  line += "{\"kind\":\"delta_total\",\"old\":";
  json_append_number(line, files[0].size);
  line += ",\"new\":";
  json_append_number(line, files[1].size);
  line += ",\"delta\":";
  json_append_difference(line, files[0].size, files[1].size);
  line += "}\n";
  json_write_line(line);
}

// A column of the table at p: `value` in decimal, after `sign` unless that
// is 0, right-aligned in eight places (or as wide as it is); gives its end.
inline char* put_column(char* p, uint64_t value, char sign) {
  char text[32];
  memset(text, ' ', sizeof text);
  char* const end = text + sizeof text;
  char* d = end;
  do {
    *--d = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (sign != 0) *--d = sign;
  const size_t n = static_cast<size_t>(end - d);
  if (n <= 8) {
    memcpy(p, end - 8, 8);
    return p + 8;
  }
  memcpy(p, d, n);
  return p + n;
}

// A module's line, "%8s %8s %8s  %s\n" of its sizes, change and name, at p
// (room for 3 * 22 + 4 bytes and the name); gives its end.
inline char* put_module_line(char* p, const pair_row& r, counted_text name) {
  if (r.old_entry != NONE) {
    p = put_column(p, r.old_size, 0);
  } else {
    memcpy(p, "       -", 8);
    p += 8;
  }
  *p++ = ' ';
  if (r.new_entry != NONE) {
    p = put_column(p, r.new_size, 0);
  } else {
    memcpy(p, "       -", 8);
    p += 8;
  }
  *p++ = ' ';
  if (r.new_size > r.old_size) {
    p = put_column(p, r.new_size - r.old_size, '+');
  } else if (r.new_size < r.old_size) {
    p = put_column(p, r.old_size - r.new_size, '-');
  } else {
    memcpy(p, "       0", 8);
    p += 8;
  }
  p[0] = ' ';
  p[1] = ' ';
  p += 2;
  copy_text(p, name.text, name.length);
  p += name.length;
  *p++ = '\n';
  return p;
}
constexpr size_t MODULE_LINE_ROOM = 3 * 22 + 4 + 255;

void print_text(const pair_row* rows, uint32_t count, const counted_text* names_by_rank,
                bool verbose) {
  module_segments segments;
  out<"     OLD      NEW    DELTA  MODULE\n">();
  for (uint32_t i = 0; i < count; i++) {
    if (i + FETCH_AHEAD < count) __builtin_prefetch(names_by_rank[rows[i + FETCH_AHEAD].rank].text);
    const pair_row& row = rows[i];
    // The line is written in place, as out<> would write it.
    if (!out_listing_off) {
      char* p = out_make_room(out_buffer + out_fill, MODULE_LINE_ROOM);
      p = put_module_line(p, row, names_by_rank[row.rank]);
      out_fill = static_cast<size_t>(p - out_buffer);
      out_line_done();
    }
    if (!verbose) continue;
    const uint32_t kept = pair_segments(row, segments);
    for (uint32_t k = 0; k < kept; k++) {
      const pair_row& s = scratch.sorted[k];
      const row_texts st = texts_of(s);
      out<"%8s %8s %8s    %s\n">(st.old_size, st.new_size, st.delta, segment_name(segments, s));
    }
  }
  const row_texts t(true, files[0].size, true, files[1].size);
  out<"%8s %8s %8s  TOTAL\n">(t.old_size, t.new_size, t.delta);
}

}  // namespace

namespace {
// With the segments of every module, and without them.
const report_sink collect_with_segments = {
    collect_module, collect_segment, collect_module_end, collect_file,   collect_total, collect_symbol,
    collect_error,  collect_file_error, collect_record,  true,           false,         false};
const report_sink collect_sizes = {
    collect_module, collect_segment, collect_module_end, collect_file,   collect_total, collect_symbol,
    collect_error,  collect_file_error, collect_record,  false,          false,         false};
}  // namespace

const report_sink* compare_sink() { return keep_segments ? &collect_with_segments : &collect_sizes; }

void compare_keep_segments(bool keep) { keep_segments = keep; }

void compare_set_name_hash(compare_name_hash hash) { test_hash = hash; }

void compare_begin_file(int which) {
  side = which;
  mask_in_force = select_mask;
  // MODEND with the size report, as +S sets them.
  select_mask = 0x01000040;
}

void compare_end_file() {
  group_pending();
  select_mask = mask_in_force;
}

void compare_finish() {
  group_pending();
  const bool verbose = (select_mask & SEL_VERBOSE) != 0;
  // The modules of OLD left over, after those of their name that NEW pairs;
  // each group's tag becomes its rank, none yet.
  const uint32_t places = module_groups.size;
  for (uint32_t g = 0; g < places; g++) {
    if (g % BLOCK_ENTRIES == 0 && !module_groups.block_written(g / BLOCK_ENTRIES)) {
      g += BLOCK_ENTRIES - 1;
      continue;
    }
    module_group& row = module_groups.entries[g];
    if (row.tag == 0) continue;
    if (row.count[0] > row.count[1]) {
      uint32_t entry = row.count[1] == 0 ? row.first_old
                                         : files[0].modules[files[0].modules[row.first_old].mark].next;
      for (uint32_t k = row.count[1];; k++) {
        const uint64_t size = k == 0 && row.first_size != SIZE_ELSEWHERE ? row.first_size
                                                                           : files[0].modules[entry].size();
        made.add(pair_row{size, 0, g, k, entry, NONE});
        if (k + 1 == row.count[0]) break;
        entry = files[0].modules[entry].next;
      }
    }
    row.tag = NONE;
  }
  // Rows kept for the segments that the table does not list after all.
  uint32_t kept = made.count;
  if (keep_segments && !verbose) {
    kept = 0;
    for (uint32_t i = 0; i < made.count; i++) {
      const pair_row& r = made.rows[i];
      if (r.old_entry != NONE && r.new_entry != NONE && r.old_size == r.new_size) continue;
      made.rows[kept++] = r;
    }
  }
  ranked_name* named = allocate_array<ranked_name>(kept);
  counted_text* names_by_rank = allocate_array<counted_text>(kept);
  pair_row* spare = allocate_array<pair_row>(kept);
  const pair_row* sorted =
      sort_rows(made.rows, kept, module_groups, [](uint32_t g) -> uint32_t& { return module_groups.entries[g].tag; },
                named, spare, names_by_rank);
  free(named);
  if (json_output) {
    print_json(sorted, kept, names_by_rank);
  } else {
    print_text(sorted, kept, names_by_rank, verbose);
  }
  free(spare);
  free(names_by_rank);
}

void reset_compare() {
  for (compared_file& file : files) {
    file.modules.release();
    file.module_count = 0;
    file.last_group = NONE;
    file.marks.release();
    file.last_index = 0;
    file.first_segment.release();
    file.segments.release();
    file.size = 0;
  }
  module_groups.release();
  segment_groups.release();
  names.release();
  scratch.release();
  made.release();
  pending_count = 0;
  side = 0;
  mask_in_force = 0;
  keep_segments = false;
}
