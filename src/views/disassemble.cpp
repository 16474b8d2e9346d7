// SPDX-License-Identifier: MIT
// --disassemble: the code of every module with its fix-ups.  The records of a
// module fill tables of its own (names whole, segments, groups, externals,
// publics), the segment images and the fix-ups placed in them; when the
// module has ended, each code segment and code COMDAT is disassembled (and,
// with V, every other one dumped), and everything the module held is given
// back.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/report_seam.h"
#include "base/state.h"
#include "dump/dump.h"
#include "records/fixups.h"
#include "records/records.h"
#include "report/json.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "views/images.h"
#include "views/iterated_copies.h"
#include "views/view.h"
#include "views/x86.h"

namespace {

// ---- a cursor over a record's contents: reads past their end give 0 ----
struct cursor {
  const uint8_t* at;
  uint32_t left;
};

uint8_t take_byte(cursor& c) {
  if (c.left == 0) return 0;
  c.left--;
  return *c.at++;
}
uint16_t take_word(cursor& c) {
  const uint16_t low = take_byte(c);
  return static_cast<uint16_t>(low | (take_byte(c) << 8));
}
uint32_t take_dword(cursor& c) {
  const uint32_t low = take_word(c);
  return low | (static_cast<uint32_t>(take_word(c)) << 16);
}
uint32_t take_offset(cursor& c, bool wide) { return wide ? take_dword(c) : take_word(c); }
uint16_t take_index(cursor& c) {
  const uint8_t b = take_byte(c);
  if ((b & 0x80) == 0) return b;
  return static_cast<uint16_t>(((b & 0x7F) << 8) | take_byte(c));
}
void take_skip(cursor& c, uint32_t count) {
  if (count > c.left) count = c.left;
  c.at += count;
  c.left -= count;
}
// A COMDEF length: 1 byte below 0x80, else a byte that says how many follow.
void skip_comdef_length(cursor& c) {
  const uint8_t b = take_byte(c);
  if (b < 0x80) return;
  take_skip(c, b == 0x81 ? 2 : b == 0x84 ? 3 : 4);
}

// ---- the locations of fix-ups ----

// What a location patches, for naming the operand that holds it.
enum location_class : uint8_t { PATCH_LOW_BYTE, PATCH_HIGH_BYTE, PATCH_OFFSET, PATCH_BASE,
                                PATCH_POINTER, PATCH_OTHER };
struct location_row {
  location_class patch;
  uint8_t size;          // the bytes it covers
  uint8_t offset_bytes;  // those of its offset (a pointer's offset part; a BASE's word)
};
// By the location type of TIS OMF 1.1 (fixup_location of the stored one).
constexpr location_row LOCATIONS[16] = {
    {PATCH_LOW_BYTE, 1, 1}, {PATCH_OFFSET, 2, 2},  {PATCH_BASE, 2, 2},    {PATCH_POINTER, 4, 2},
    {PATCH_HIGH_BYTE, 1, 1}, {PATCH_OFFSET, 2, 2}, {PATCH_OTHER, 0, 0},   {PATCH_OTHER, 0, 0},
    {PATCH_OTHER, 0, 0},    {PATCH_OFFSET, 4, 4},  {PATCH_OTHER, 0, 0},   {PATCH_POINTER, 6, 4},
    {PATCH_OTHER, 0, 0},    {PATCH_OFFSET, 4, 4},  {PATCH_OTHER, 0, 0},   {PATCH_OTHER, 0, 0},
};

// ---- module state: the tables ----
// A name as stored: its bytes in name_pool.
struct name_ref {
  uint32_t at = 0;
  uint32_t length = 0;
};
std::vector<char> name_pool;  // the bytes of every name of the module

// A counted name of the contents (what they hold of it), stored when `kept`.
name_ref take_name(cursor& c, bool kept = true) {
  uint32_t n = take_byte(c);
  if (n > c.left) n = c.left;
  name_ref ref{static_cast<uint32_t>(name_pool.size()), n};
  if (kept) {
    name_pool.insert(name_pool.end(), c.at, c.at + n);
  } else {
    ref = name_ref{};
  }
  take_skip(c, n);
  return ref;
}

// The largest index a record can carry: later entries are read, not kept.
constexpr size_t TABLE_LIMIT = 32767;
// The publics and COMDATs of a module kept as labels, and its COMDATs kept.
constexpr size_t LABEL_LIMIT = 65535;
constexpr size_t COMDAT_LIMIT = 32767;
// The bytes of iterated data that one module expands into its images.
constexpr uint64_t MODULE_EXPANSION_LIMIT = 1 << 20;

std::vector<name_ref> lnames;        // LNAMES and LLNAMES, from index 1
std::vector<name_ref> group_names;   // GRPDEF, from index 1
std::vector<name_ref> extern_names;  // EXTDEF, LEXTDEF, COMDEF, LCOMDEF, CEXTDEF, from index 1

// A segment or a COMDAT: what the view shows as a segment.
struct section {
  name_ref name;
  name_ref class_name;
  uint64_t length = 0;       // the SEGDEF's; for a COMDAT, the end of its data
  bool use32 = false;
  bool code = false;
  bool comdat = false;
  uint16_t comdat_name = 0;  // a COMDAT's name index, for its continuations
  segment_image image;
};
std::vector<section> sections;
std::vector<uint32_t> segment_sections;  // SEGDEF index -> section, from index 1
std::vector<uint32_t> last_comdat;       // name index -> its last COMDAT's section + 1

struct label {
  uint32_t section;
  uint64_t offset;
  name_ref name;
};
std::vector<label> labels;

// A fix-up placed in a section.
struct placed_fixup {
  uint32_t section;
  uint64_t offset;
  fixup_subrecord fixup;
  bool wide;  // its displacement took 4 bytes
};
std::vector<placed_fixup> fixups;

// ---- module state: the reading ----
std::string view_module;        // the THEADR name as stored
bool view_module_open = false;  // from a THEADR that opens a module to the module's end
bool module_ended = false;      // MODEND read: the module is shown at the next record
bool module_easy_omf = false;   // COMENT 0xAA "80386" read in this module
fixup_threads view_threads;     // the module's THREAD subrecords
uint64_t module_expanded = 0;   // bytes of iterated data expanded: see expansion_room
size_t comdat_count = 0;        // COMDATs kept as segments

// The data record that the next FIXUPP refers to.
struct data_record {
  bool valid = false;
  bool stored = false;  // its bytes went into an image
  bool iterated = false;
  unsigned repeat_bytes = 2;
  uint32_t section = 0;
  uint64_t offset = 0;
  uint32_t length = 0;  // its data bytes (iterated data: the blocks)
  uint64_t expanded = 0;  // iterated data: the bytes of the expansion kept
};
data_record last_data;
std::vector<uint8_t> last_blocks;  // the blocks of iterated data, kept for its fix-ups

// ---- file state ----
// The file's bytes up to the end of the last record read (or the end of the
// data, where a length runs past it), and the bytes of iterated data
// expanded into images: see expansion_room.
uint64_t file_read = 0;
uint64_t file_expanded = 0;

// ---- run state: scratch that keeps its room from module to module ----
std::vector<iterated_copy> copies;
std::vector<uint32_t> wanted;

bool verbose() { return (select_mask & SEL_VERBOSE) != 0; }

template <typename T>
bool has_room(const std::vector<T>& table) {
  return table.size() <= TABLE_LIMIT;
}
template <typename T>
void keep(std::vector<T>& table, const T& entry) {
  if (has_room(table)) table.push_back(entry);
}

const name_ref* lname_at(uint16_t index) {
  return index != 0 && index < lnames.size() ? &lnames[index] : nullptr;
}
name_ref lname_or_empty(uint16_t index) {
  const name_ref* ref = lname_at(index);
  return ref != nullptr ? *ref : name_ref{};
}

section* section_of_segment(uint16_t index) {
  if (index == 0 || index >= segment_sections.size()) return nullptr;
  return &sections[segment_sections[index]];
}

bool ends_with(const name_ref& ref, const char* tail) {
  const size_t n = strlen(tail);
  if (ref.length < n) return false;
  const char* text = name_pool.data() + ref.at + ref.length - n;
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != tail[i]) return false;
  }
  return true;
}

// Code: a class name that ends in CODE, or a segment name that ends in TEXT.
bool is_code_segment(const name_ref& name, const name_ref& class_name) {
  return ends_with(class_name, "CODE") || ends_with(name, "TEXT");
}

void release_module() {
  std::vector<char>().swap(name_pool);
  lnames.assign(1, name_ref{});
  group_names.assign(1, name_ref{});
  extern_names.assign(1, name_ref{});
  std::vector<section>().swap(sections);
  segment_sections.assign(1, 0);
  std::vector<uint32_t>().swap(last_comdat);
  std::vector<label>().swap(labels);
  std::vector<placed_fixup>().swap(fixups);
  std::vector<uint8_t>().swap(last_blocks);
  image_release();
  last_data = data_record{};
  reset_fixup_threads(view_threads);
  view_module.clear();
  view_module_open = false;
  module_ended = false;
  module_easy_omf = false;
  module_expanded = 0;
  comdat_count = 0;
}

// Whether the bytes of a section are kept: code always, the rest with V.
bool kept(const section& s) { return s.code || verbose(); }

// The end a section's data may not pass: 64 KiB, or 4 GiB in 32-bit code.
uint64_t section_limit(const section& s) {
  return s.use32 ? uint64_t{1} << 32 : uint64_t{1} << 16;
}

// Iterated data expand to at most 1 MiB in a module, and to 64 KiB plus 4
// times the bytes read so far in a file, so that the view's memory stays
// bounded and its work in proportion to its input whatever the repeat counts
// say.  (The real files we hold expand theirs to at most 8 KiB a record, and
// to at most 20 KiB, 3 times the size, in a file.)
uint64_t expansion_room() {
  const uint64_t budget = 65536 + 4 * file_read;
  const uint64_t in_file = file_expanded < budget ? budget - file_expanded : 0;
  const uint64_t in_module =
      module_expanded < MODULE_EXPANSION_LIMIT ? MODULE_EXPANSION_LIMIT - module_expanded : 0;
  return in_file < in_module ? in_file : in_module;
}

// Puts the bytes at the end of image_bytes from `at` on at `offset` of
// section `index`, reporting what falls past the section's end or on earlier
// data.
void store_tail(uint32_t index, uint64_t offset, size_t at) {
  section& s = sections[index];
  const uint64_t limit = section_limit(s);
  const uint64_t length = image_bytes.size() - at;
  if (offset + length > limit) {
    report_errorf(ERROR_LINE, "data run past the end of the %s segment at offset %llXH",
                  s.use32 ? "4 GiB" : "64 KiB", static_cast<unsigned long long>(limit));
    image_bytes.resize(at + static_cast<size_t>(offset < limit ? limit - offset : 0));
  }
  if (image_bytes.size() == at) return;
  if (image_add_tail(s.image, offset, at)) {
    report_errorf(ERROR_LINE, "data at offset %llXH write over earlier data of the segment",
                  static_cast<unsigned long long>(offset));
  }
  const uint64_t end = offset + (image_bytes.size() - at);
  if (s.comdat && end > s.length) s.length = end;
}

// The data of a LEDATA, LIDATA or COMDAT: `data` from its data bytes on.
void take_data(uint32_t index, uint64_t offset, cursor data, bool iterated,
               unsigned repeat_bytes) {
  last_data = data_record{true, false, iterated, repeat_bytes, index, offset, data.left};
  section& s = sections[index];
  if (!kept(s)) return;
  last_data.stored = true;
  const size_t at = image_bytes.size();
  if (!iterated) {
    image_bytes.insert(image_bytes.end(), data.at, data.at + data.left);
    store_tail(index, offset, at);
    return;
  }
  last_blocks.assign(data.at, data.at + data.left);
  wanted.clear();
  const uint64_t room = expansion_room();
  const bool whole =
      expand_with_copies(data.at, data.left, repeat_bytes, room, &image_bytes, wanted, copies);
  const uint64_t length = image_bytes.size() - at;
  file_expanded += length;
  module_expanded += length;
  last_data.expanded = length;
  if (!whole) {
    report_errorf(ERROR_LINE, "iterated data expand past %llu bytes: the rest is not shown",
                  static_cast<unsigned long long>(room));
  }
  store_tail(index, offset, at);
}

// ---- the records ----

void on_names(cursor c) {
  while (c.left > 0) keep(lnames, take_name(c, has_room(lnames)));
}

void on_segdef(cursor c, bool wide) {
  const uint8_t acbp = take_byte(c);
  const unsigned alignment = acbp >> 5;
  const bool big = (acbp & 0x02) != 0;
  if (alignment == 0) take_skip(c, 3);  // frame number and offset
  const bool four = wide || module_easy_omf;
  uint64_t length = take_offset(c, four);
  if (big) length = four ? uint64_t{1} << 32 : 0x10000;
  section s;
  s.name = lname_or_empty(take_index(c));
  s.class_name = lname_or_empty(take_index(c));
  take_index(c);  // the overlay
  if (module_easy_omf) {
    // The access byte: bit 2 for a USE32 segment; without it, USE32.
    s.use32 = c.left == 0 || (take_byte(c) & 0x04) != 0;
  } else {
    s.use32 = (acbp & 0x01) != 0;
  }
  s.length = length;
  s.code = is_code_segment(s.name, s.class_name);
  if (segment_sections.size() <= TABLE_LIMIT) {
    segment_sections.push_back(static_cast<uint32_t>(sections.size()));
    sections.push_back(std::move(s));
  }
}

void on_grpdef(cursor c) { keep(group_names, lname_or_empty(take_index(c))); }

void on_extdef(cursor c) {
  while (c.left > 0) {
    keep(extern_names, take_name(c, has_room(extern_names)));
    take_index(c);  // the type
  }
}

void on_comdef(cursor c) {
  while (c.left > 0) {
    keep(extern_names, take_name(c, has_room(extern_names)));
    take_index(c);  // the type
    const uint8_t data_type = take_byte(c);
    skip_comdef_length(c);
    if (data_type == 0x61) skip_comdef_length(c);  // FAR: count and element size
  }
}

void on_cextdef(cursor c) {
  while (c.left > 0) {
    keep(extern_names, lname_or_empty(take_index(c)));
    take_index(c);  // the type
  }
}

void on_pubdef(cursor c, bool wide) {
  take_index(c);  // the group
  const uint16_t segment = take_index(c);
  if (segment == 0) take_word(c);  // the frame of an absolute public
  const bool four = wide || module_easy_omf;
  const section* s = section_of_segment(segment);
  while (c.left > 0) {
    const bool kept = s != nullptr && labels.size() < LABEL_LIMIT;
    const name_ref name = take_name(c, kept);
    const uint32_t offset = take_offset(c, four);
    take_index(c);  // the type
    if (kept) {
      labels.push_back(label{static_cast<uint32_t>(s - sections.data()), offset, name});
    }
  }
}

void on_coment(cursor c) {
  take_byte(c);  // the attributes
  const uint8_t comment_class = take_byte(c);
  if (comment_class == 0xAA && c.left >= 5 && memcmp(c.at, "80386", 5) == 0) module_easy_omf = true;
}

void on_ledata(cursor c, bool wide, bool iterated) {
  const uint16_t segment = take_index(c);
  const uint32_t offset = take_offset(c, wide || module_easy_omf);
  section* s = section_of_segment(segment);
  if (s == nullptr) {
    last_data = data_record{};
    return;
  }
  // Repeat counts of 4 bytes in LIDATA32 only (Easy OMF keeps 2).
  take_data(static_cast<uint32_t>(s - sections.data()), offset, c, iterated, wide ? 4 : 2);
}

void on_comdat(cursor c, bool wide) {
  const uint8_t flags = take_byte(c);
  const uint8_t attributes = take_byte(c);
  take_byte(c);  // the alignment
  const uint32_t offset = take_offset(c, wide);
  take_index(c);  // the type
  const unsigned allocation = attributes & 0x0F;
  const section* segment = nullptr;
  if (allocation == 0) {
    take_index(c);  // the group
    const uint16_t segment_index = take_index(c);
    if (segment_index == 0) take_word(c);
    segment = section_of_segment(segment_index);
  }
  const uint16_t name_index = take_index(c);
  const bool iterated = (flags & 0x02) != 0;
  const unsigned repeat_bytes = wide ? 4 : 2;
  // A continuation adds to the last COMDAT of its name.
  if (flags & 0x01) {
    if (name_index < last_comdat.size() && last_comdat[name_index] != 0) {
      take_data(last_comdat[name_index] - 1, offset, c, iterated, repeat_bytes);
      return;
    }
    const name_ref name = lname_or_empty(name_index);
    std::string shown_name(name_pool.data() + name.at, name.length);
    for (char& ch : shown_name) {
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = ' ';
    }
    report_errorf(ERROR_LINE, "COMDAT continuation of %s without its first record",
                  shown_name.c_str());
  }
  if (comdat_count >= COMDAT_LIMIT) {
    last_data = data_record{};
    return;
  }
  comdat_count++;
  section s;
  s.name = lname_or_empty(name_index);
  s.comdat = true;
  s.comdat_name = name_index;
  // Code by its flag, its allocation, or the segment it is placed in; 32-bit
  // in a COMDAT32, by a 32-bit allocation, or in a USE32 segment.
  s.code = (flags & 0x08) != 0 || allocation == 1 || allocation == 3 ||
           (segment != nullptr && segment->code);
  s.use32 = wide || allocation == 3 || allocation == 4 || (segment != nullptr && segment->use32);
  const uint32_t index = static_cast<uint32_t>(sections.size());
  sections.push_back(std::move(s));
  if (name_index >= last_comdat.size()) last_comdat.resize(name_index + 1u, 0);
  last_comdat[name_index] = index + 1;
  if (labels.size() < LABEL_LIMIT) labels.push_back(label{index, 0, lname_or_empty(name_index)});
  take_data(index, offset, c, iterated, repeat_bytes);
}

// Fix-ups kept in a module: one per byte of its images, and 4096 more, so
// that FIXUPP records that repeat themselves cannot grow the module without
// end (real modules hold a fix-up for every few bytes).
bool fixup_room() { return fixups.size() < image_bytes.size() + 4096; }

const location_row& location_of(const fixup_subrecord& f) {
  return LOCATIONS[fixup_location(f.location, module_easy_omf) & 15];
}

// The fix-ups of a FIXUPP: each placed at its offset in the last data
// record's section (at every copy, in iterated data).
void on_fixupp(cursor c, bool wide) {
  const bool wide_displacement = wide || module_easy_omf;
  std::vector<fixup_subrecord> read;
  fixup_source source{c.at, c.left, 0};
  while (source.position < source.length) {
    const fixup_subrecord s = read_fixup_subrecord(source, wide_displacement, view_threads);
    if (!s.is_thread) read.push_back(s);
  }
  if (read.empty() || !last_data.valid) return;
  const data_record& data = last_data;
  if (!data.iterated) {
    for (const fixup_subrecord& f : read) {
      const uint32_t size = location_of(f).size;
      if (f.offset + size > data.length) {
        report_errorf(ERROR_LINE, "fix-up at %03XH runs past its data record (%u bytes)",
                      unsigned{f.offset}, unsigned{data.length});
      }
      if (data.stored && f.offset < data.length && fixup_room()) {
        fixups.push_back(placed_fixup{data.section, data.offset + f.offset, f, wide_displacement});
      }
    }
    return;
  }
  // Iterated data: where each fix-up's first byte lands in the expansion.
  std::vector<uint32_t> order(read.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return read[a].offset < read[b].offset; });
  wanted.clear();
  for (uint32_t i : order) wanted.push_back(read[i].offset);
  expand_with_copies(last_blocks.data(), static_cast<uint32_t>(last_blocks.size()),
                  data.repeat_bytes, data.expanded, nullptr, wanted, copies);
  std::vector<bool> landed(read.size(), false);
  for (const iterated_copy& copy : copies) {
    const uint32_t which = order[copy.wanted];
    landed[which] = true;
    if (data.stored && fixup_room()) {
      fixups.push_back(placed_fixup{data.section, data.offset + copy.offset, read[which],
                                    wide_displacement});
    }
  }
  for (size_t i = 0; i < read.size(); i++) {
    if (!landed[i]) {
      report_errorf(ERROR_LINE, "fix-up at %03XH lies in no data byte of its iterated data",
                    unsigned{read[i].offset});
    }
  }
}

// ---- the printing ----

// The section being shown, its labels and fix-ups in order of offset, and
// the instruction being formatted.
struct showing {
  uint32_t index = 0;
  const section* s = nullptr;
  bool json = false;
  // Slices of the module's labels and fix-ups, which show_module has put
  // in order of section and offset.
  const label* labels = nullptr;
  size_t label_count = 0;
  const placed_fixup* fixups = nullptr;
  size_t fixup_count = 0;
  size_t next_label = 0;
  size_t next_fixup = 0;
  // The instruction: its offset, its bytes, and its fix-ups.
  uint64_t address = 0;
  const uint8_t* bytes = nullptr;
  unsigned length = 0;
  size_t fixup_first = 0;
  size_t fixup_end = 0;
  // The JSON objects' common beginning: kind, file, module, segment.
  std::string instruction_head;
  std::string fixup_head;
};
showing shown;

// A name for a text line: bytes outside 0x20..0x7E as spaces, as the
// listing prints names; an empty name as "{}".  For JSON, as stored.
void put_name(std::string& text, const name_ref& ref, bool json) {
  const char* p = name_pool.data() + ref.at;
  if (json) {
    text.append(p, ref.length);
    return;
  }
  if (ref.length == 0) {
    text += "{}";
    return;
  }
  const size_t at = text.size();
  text.append(p, ref.length);
  for (size_t i = at; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) text[i] = ' ';
  }
}

const name_ref* target_name(const fixup_subrecord& f) {
  if (!f.target.known) return nullptr;
  const std::vector<name_ref>* table = nullptr;
  switch (f.target.method & 3) {
    case 0: {
      const section* s = section_of_segment(f.target.datum);
      return s != nullptr ? &s->name : nullptr;
    }
    case 1: table = &group_names; break;
    case 2: table = &extern_names; break;
    default: return nullptr;  // a frame number has no name
  }
  return f.target.datum != 0 && f.target.datum < table->size() ? &(*table)[f.target.datum]
                                                                : nullptr;
}

// The target text of the FIXUPP listing: "SI(name)", "GI(name)", "EI(name)",
// "T3", behind "T%u:" when a thread gave it ("T%u:?" for one not defined).
void put_target_text(std::string& text, const fixup_subrecord& f, bool json) {
  if (f.target.by_thread) {
    text += 'T';
    text += static_cast<char>('0' + f.target.thread);
    text += ':';
    if (!f.target.known) {
      text += '?';
      return;
    }
  }
  static const char* const methods[4] = {"SI(", "GI(", "EI(", "T"};
  const unsigned method = f.target.method & 3;
  if (method == 3) {
    text += (f.target.method & 4) ? "T7" : "T3";
    return;
  }
  text += methods[method];
  const name_ref* name = target_name(f);
  if (name != nullptr) {
    put_name(text, *name, json);
  } else {
    text += "???";
  }
  text += ')';
}

// The displacement text of the FIXUPP listing, or an empty one.
void put_displacement_text(std::string& text, const placed_fixup& p) {
  const fixup_subrecord& f = p.fixup;
  if (!f.has_displacement) return;
  char digits[16];
  if (p.wide) {
    snprintf(digits, sizeof digits, "+%08llXH", static_cast<unsigned long long>(f.displacement));
  } else {
    snprintf(digits, sizeof digits, "+%04XH", unsigned{static_cast<uint16_t>(f.displacement)});
  }
  text += digits;
}

bool emulator_target(const fixup_subrecord& f) {
  static const char* const names[] = {"FIARQQ", "FICRQQ", "FIDRQQ", "FIERQQ", "FIGRQQ",
                                      "FISRQQ", "FIWRQQ", "FJARQQ", "FJCRQQ", "FJSRQQ"};
  const name_ref* name = target_name(f);
  if (name == nullptr || name->length != 6) return false;
  for (const char* n : names) {
    if (memcmp(name_pool.data() + name->at, n, 6) == 0) return true;
  }
  return false;
}

bool label_before(const label& l, uint32_t section, uint64_t offset) {
  return l.section < section || (l.section == section && l.offset < offset);
}

// The first public of section `index` at `offset` (a near branch's target,
// a fix-up's target), or none.
const label* public_at(uint32_t index, uint64_t offset) {
  const label* first = labels.data();
  const label* last = first + labels.size();
  if (index == shown.index) {
    first = shown.labels;
    last = first + shown.label_count;
  }
  const label* at = std::lower_bound(first, last, offset, [&](const label& l, uint64_t o) {
    return label_before(l, index, o);
  });
  return at != last && at->section == index && at->offset == offset ? at : nullptr;
}
const label* label_at(uint64_t offset) { return public_at(shown.index, offset); }

// The number that a location's bytes and a fix-up's displacement add up to
// (or the bytes alone), signed at the width of the location's offset.
int64_t location_sum(const fixup_subrecord& f, const uint8_t* at, size_t available,
                     bool with_displacement = true) {
  const unsigned width = location_of(f).offset_bytes;
  uint64_t value = 0;
  for (unsigned i = 0; i < width && i < available; i++) value |= uint64_t{at[i]} << (8 * i);
  if (f.has_displacement && with_displacement) value += f.displacement;
  if (width == 0) return 0;
  const unsigned bits = 8 * width;
  value &= bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  if (value >> (bits - 1)) return static_cast<int64_t>(value) - (int64_t{1} << bits);
  return static_cast<int64_t>(value);
}

size_t copy_text(const std::string& text, char* out, size_t capacity) {
  const size_t n = text.size() < capacity ? text.size() : capacity;
  memcpy(out, text.data(), n);
  return n;
}

// The hook: the target's name in place of a number that a fix-up covers, and
// the public at a near branch's target.
size_t name_field(const x86_field& field, char* out, size_t capacity) {
  const placed_fixup* found = nullptr;
  for (size_t i = shown.fixup_first; i < shown.fixup_end; i++) {
    const placed_fixup* p = &shown.fixups[i];
    const uint64_t at = p->offset - shown.address;
    if (at == field.offset) {
      found = p;
      break;
    }
    if (found == nullptr && field.kind == X86_FAR_POINTER && at > field.offset &&
        at < uint64_t{field.offset} + field.size) {
      found = p;
    }
  }
  std::string text;
  if (found == nullptr) {
    if (field.kind != X86_BRANCH) return 0;
    const label* l = label_at(field.value);
    if (l == nullptr) return 0;
    put_name(text, l->name, shown.json);
    return copy_text(text, out, capacity);
  }
  const fixup_subrecord& f = found->fixup;
  const name_ref* name = target_name(f);
  if (name == nullptr) return 0;
  const uint64_t at = found->offset - shown.address;
  const bool base = location_of(f).patch == PATCH_BASE;
  int64_t sum = location_sum(f, shown.bytes + at, shown.length - at);
  // A place in a segment where a public begins is named by the public: the
  // offset that the bytes and the displacement give, or for a BASE (whose
  // bytes add paragraphs) the displacement alone, when there is one.
  int64_t place = sum;
  if (base) {
    place = f.has_displacement ? static_cast<int64_t>(f.displacement) : -1;
    sum = location_sum(f, shown.bytes + at, shown.length - at, false);
  }
  if ((f.target.method & 3) == 0 && place >= 0) {
    const section* target = section_of_segment(f.target.datum);
    const label* l = target != nullptr
                         ? public_at(static_cast<uint32_t>(target - sections.data()),
                                     static_cast<uint64_t>(place))
                         : nullptr;
    if (l != nullptr) {
      name = &l->name;
      if (!base) sum = 0;
    }
  }
  if (field.kind == X86_IMMEDIATE) {
    switch (location_of(f).patch) {
      case PATCH_BASE: text += "seg "; break;
      case PATCH_OFFSET: text += "offset "; break;
      case PATCH_LOW_BYTE: text += "low "; break;
      case PATCH_HIGH_BYTE: text += "high "; break;
      default: break;
    }
  }
  put_name(text, *name, shown.json);
  if (sum != 0) {
    char number[24];
    const uint64_t magnitude = sum < 0 ? 0 - static_cast<uint64_t>(sum) : static_cast<uint64_t>(sum);
    text += sum < 0 ? '-' : '+';
    text.append(number, x86_number(magnitude, number));
  }
  return copy_text(text, out, capacity);
}

}  // namespace

namespace {

// ---- text and JSON lines ----

// The bytes as the instruction line shows them: lower-case pairs, spaced.
size_t byte_text(const uint8_t* bytes, unsigned count, char* out) {
  static const char digits[] = "0123456789abcdef";
  size_t n = 0;
  for (unsigned i = 0; i < count; i++) {
    if (i != 0) out[n++] = ' ';
    out[n++] = digits[bytes[i] >> 4];
    out[n++] = digits[bytes[i] & 15];
  }
  out[n] = 0;
  return n;
}

void json_fixup(const placed_fixup& p) {
  const fixup_subrecord& f = p.fixup;
  std::string line = shown.fixup_head;
  json_append_number(line, p.offset);
  line += ",\"location\":";
  char location[FIXUP_TEXT_SIZE];
  json_append_string(line, location, fixup_location_text(location, f.location, module_easy_omf));
  line += f.segment_relative ? ",\"mode\":\"SEG\",\"target\":" : ",\"mode\":\"SELF\",\"target\":";
  std::string target;
  put_target_text(target, f, true);
  json_append_string(line, target);
  line += ",\"displacement\":";
  if (f.has_displacement) {
    json_append_number(line, f.displacement);
  } else {
    line += "null";
  }
  line += "}\n";
  json_write_line(line);
}

// One fix-up line, indented to the instruction text's column plus 2.
void print_fixup(const placed_fixup& p) {
  if (shown.json) {
    json_fixup(p);
    return;
  }
  const fixup_subrecord& f = p.fixup;
  std::string target;
  put_target_text(target, f, false);
  std::string displacement;
  put_displacement_text(displacement, p);
  char location_text[FIXUP_TEXT_SIZE];
  const counted_text location{location_text,
                              fixup_location_text(location_text, f.location, module_easy_omf)};
  const char* mode = f.segment_relative ? "SEG" : "SELF";
  const counted_text target_text{target.data(), target.size()};
  const counted_text displacement_text{displacement.data(), displacement.size()};
  if (shown.s->use32) {
    out<"%43s%08lX: %s %s %s%s\n">("", static_cast<uint64_t>(p.offset), location, mode,
                                  target_text, displacement_text);
  } else {
    out<"%39s%04lX: %s %s %s%s\n">("", static_cast<uint64_t>(p.offset), location, mode,
                                  target_text, displacement_text);
  }
}

void print_label(const label& l) {
  if (shown.json) return;
  std::string name;
  put_name(name, l.name, false);
  const counted_text text{name.data(), name.size()};
  if (shown.s->use32) {
    out<"\n%08lX <%s>:\n">(static_cast<uint64_t>(l.offset), text);
  } else {
    out<"\n%04lX <%s>:\n">(static_cast<uint64_t>(l.offset), text);
  }
}

// The labels and fix-ups before `offset` that no instruction has taken
// (those in gaps, or before the data): printed where the walk meets them.
void print_pending(uint64_t labels_before, uint64_t fixups_before) {
  while (shown.next_label < shown.label_count &&
         shown.labels[shown.next_label].offset < labels_before) {
    print_label(shown.labels[shown.next_label++]);
  }
  while (shown.next_fixup < shown.fixup_count &&
         shown.fixups[shown.next_fixup].offset < fixups_before) {
    print_fixup(shown.fixups[shown.next_fixup++]);
  }
}

void print_instruction_line(uint64_t address, const uint8_t* bytes, unsigned count,
                            counted_text text, bool emulator) {
  char hex[8 * 3];
  const unsigned first = count < 8 ? count : 8;
  const counted_text first_bytes{hex, byte_text(bytes, first, hex)};
  const char* tail = emulator ? "  ; FPU emulator" : "";
  if (shown.s->use32) {
    out<"    %08.8lX:  %-26s%s%s\n">(static_cast<uint64_t>(address), first_bytes, text, tail);
  } else {
    out<"    %04.4lX:  %-26s%s%s\n">(static_cast<uint64_t>(address), first_bytes, text, tail);
  }
  // The bytes past the eighth, eight a line, with no text.
  for (unsigned at = 8; at < count; at += 8) {
    const unsigned n = count - at < 8 ? count - at : 8;
    const counted_text more{hex, byte_text(bytes + at, n, hex)};
    if (shown.s->use32) {
      out<"    %08.8lX:  %-26s%s\n">(static_cast<uint64_t>(address + at), more, "");
    } else {
      out<"    %04.4lX:  %-26s%s\n">(static_cast<uint64_t>(address + at), more, "");
    }
  }
}

void json_instruction(uint64_t address, const uint8_t* bytes, unsigned count, counted_text text) {
  std::string line = shown.instruction_head;
  json_append_number(line, address);
  line += ",\"bytes\":\"";
  char hex[3];
  static const char digits[] = "0123456789abcdef";
  for (unsigned i = 0; i < count; i++) {
    hex[0] = digits[bytes[i] >> 4];
    hex[1] = digits[bytes[i] & 15];
    line.append(hex, 2);
  }
  line += "\",\"text\":";
  json_append_string(line, text.text, text.length);
  line += "}\n";
  json_write_line(line);
}

// The instructions of one run of bytes.
void disassemble_run(const image_run& run) {
  const bool wide = shown.s->use32;
  char text[X86_TEXT_CAPACITY];
  // A run after a gap begins with a blank line, which a label line at its
  // start gives.
  if (!shown.json) {
    const bool label_first = shown.next_label < shown.label_count &&
                             shown.labels[shown.next_label].offset <= run.offset;
    if (!label_first) out<"\n">();
  }
  for (size_t at = 0; at < run.length;) {
    const uint64_t address = run.offset + at;
    const unsigned decoded = x86_decode(run.bytes + at, run.length - at, wide);
    const unsigned length = decoded != 0 ? decoded : 1;
    // Labels of this instruction's bytes, and what lay before it.
    print_pending(address + length, address);
    shown.address = address;
    shown.bytes = run.bytes + at;
    shown.length = length;
    shown.fixup_first = shown.next_fixup;
    size_t end = shown.next_fixup;
    while (end < shown.fixup_count && shown.fixups[end].offset < address + length) end++;
    shown.fixup_end = end;
    bool emulator = false;
    for (size_t i = shown.fixup_first; i < end; i++) {
      emulator = emulator || emulator_target(shown.fixups[i].fixup);
    }
    size_t text_length;
    if (decoded != 0) {
      text_length = x86_format(address, text, name_field);
    } else {
      text_length = static_cast<size_t>(snprintf(text, sizeof text, "db 0x%02x", run.bytes[at]));
    }
    const counted_text instruction{text, text_length};
    if (shown.json) {
      json_instruction(address, run.bytes + at, length, instruction);
    } else {
      print_instruction_line(address, run.bytes + at, length, instruction, emulator);
    }
    for (size_t i = shown.fixup_first; i < end; i++) print_fixup(shown.fixups[i]);
    shown.next_fixup = end;
    at += length;
  }
}

// The bytes of one run of a data segment as "+" lines, each followed by the
// fix-ups in its bytes.
void dump_run(const image_run& run) {
  if (!shown.json) out<"\n">();
  for (size_t at = 0; at < run.length; at += 16) {
    const uint64_t address = run.offset + at;
    const unsigned count = run.length - at < 16 ? static_cast<unsigned>(run.length - at) : 16;
    print_pending(0, address);
    if (!shown.json) out<"+%s\n">(hex_line(run.bytes + at, count, address));
    print_pending(0, address + count);
  }
}

std::string json_head(const char* kind, const section& s) {
  std::string head = "{\"kind\":\"";
  head += kind;
  head += "\",\"file\":";
  json_append_string(head, found_path);
  head += ",\"module\":";
  json_append_string(head, view_module);
  head += ",\"segment\":";
  json_append_string(head, name_pool.data() + s.name.at, s.name.length);
  head += ",\"offset\":";
  return head;
}

void show_section(uint32_t index) {
  const section& s = sections[index];
  shown.index = index;
  shown.s = &s;
  shown.next_label = 0;
  shown.next_fixup = 0;
  const label* first_label = std::lower_bound(
      labels.data(), labels.data() + labels.size(), index,
      [](const label& l, uint32_t section) { return l.section < section; });
  shown.labels = first_label;
  shown.label_count = 0;
  while (first_label + shown.label_count < labels.data() + labels.size() &&
         first_label[shown.label_count].section == index) {
    shown.label_count++;
  }
  const placed_fixup* first_fixup = std::lower_bound(
      fixups.data(), fixups.data() + fixups.size(), index,
      [](const placed_fixup& p, uint32_t section) { return p.section < section; });
  shown.fixups = first_fixup;
  shown.fixup_count = 0;
  while (first_fixup + shown.fixup_count < fixups.data() + fixups.size() &&
         first_fixup[shown.fixup_count].section == index) {
    shown.fixup_count++;
  }
  if (shown.json) {
    shown.instruction_head = json_head("instruction", s);
    shown.fixup_head = json_head("fixup", s);
  } else {
    std::string name;
    std::string class_name;
    put_name(name, s.name, false);
    if (s.comdat) {
      class_name = "COMDAT";
    } else {
      put_name(class_name, s.class_name, false);
    }
    out<"\nSegment %s  Class:%s  Length:%lu  %s\n">(counted_text{name.data(), name.size()},
        counted_text{class_name.data(), class_name.size()}, static_cast<uint64_t>(s.length),
        s.use32 ? "USE32" : "USE16");
  }
  static std::vector<image_run> runs;
  image_runs(s.image, runs);
  for (const image_run& run : runs) {
    if (s.code) {
      disassemble_run(run);
    } else {
      dump_run(run);
    }
  }
  // What lies past the last byte (data segments show no labels).
  print_pending(s.code ? UINT64_MAX : 0, UINT64_MAX);
}

void show_module() {
  shown.json = json_output;
  if (view_module_open || !sections.empty()) {
    if (!shown.json) {
      out<"\n%s(%s):\n">(found_path.c_str(), counted_text{view_module.data(), view_module.size()});
    }
    // Labels and fix-ups in order of section and offset, each section's in
    // the order they came at one offset.
    std::stable_sort(labels.begin(), labels.end(), [](const label& a, const label& b) {
      return label_before(a, b.section, b.offset);
    });
    std::stable_sort(fixups.begin(), fixups.end(), [](const placed_fixup& a, const placed_fixup& b) {
      return a.section < b.section || (a.section == b.section && a.offset < b.offset);
    });
    for (uint32_t i = 0; i < sections.size(); i++) {
      if (sections[i].code || verbose()) show_section(i);
    }
  }
  release_module();
}

// ---- the observer ----

void on_record(const uint8_t* contents, uint32_t length) {
  // The bytes of the file up to this record's end, as far as the file (or
  // the library's dictionary) goes: a length field may claim more.
  const uint64_t record_end = record_start + 3 + length;
  const uint64_t limit = read_limit > 0 ? static_cast<uint64_t>(read_limit) : 0;
  file_read = record_end < limit ? record_end : limit;
  // A module is shown once its MODEND has been read whole (its errors
  // printed) and the next record begins.
  if (module_ended) show_module();
  cursor c{contents, length > 0 ? length - 1 : 0};
  const bool wide = (record_type & 1) != 0;
  switch (record_type) {
    case 0x80:
      // A THEADR inside a module names a source file (the modern reading).
      if (module_open) break;
      if (view_module_open || !sections.empty()) show_module();
      release_module();
      {
        cursor n = c;
        uint32_t count = take_byte(n);
        if (count > n.left) count = n.left;
        view_module.assign(reinterpret_cast<const char*>(n.at), count);
      }
      view_module_open = true;
      break;
    case 0x88: on_coment(c); break;
    case 0x8A:
    case 0x8B: module_ended = true; break;
    case 0x8C:
    case 0xB4:
    case 0xB5: on_extdef(c); break;
    case 0x90:
    case 0x91:
    case 0xB6:
    case 0xB7: on_pubdef(c, wide); break;
    case 0x96:
    case 0xCA: on_names(c); break;
    case 0x98:
    case 0x99: on_segdef(c, wide); break;
    case 0x9A: on_grpdef(c); break;
    case 0x9C:
    case 0x9D: on_fixupp(c, wide); break;
    case 0xA0:
    case 0xA1: on_ledata(c, wide, false); break;
    case 0xA2:
    case 0xA3: on_ledata(c, wide, true); break;
    case 0xB0:
    case 0xB8: on_comdef(c); break;
    case 0xBC: on_cextdef(c); break;
    case 0xC2:
    case 0xC3: on_comdat(c, wide); break;
    default: break;
  }
}

void on_file_end(int, int64_t) {
  if (view_module_open || !sections.empty()) show_module();
  release_module();
  file_read = 0;
  file_expanded = 0;
}

void on_file_begin(int, int64_t) {}

// Every record: a module is shown when the record after its MODEND begins,
// whatever that record's type, so that its lines come before anything that
// record's decoder reports.
constexpr std::array<bool, 256> every_type() {
  std::array<bool, 256> types{};
  types.fill(true);
  return types;
}
constexpr std::array<bool, 256> EVERY_TYPE = every_type();

const record_observer observe = {on_file_begin, on_record, on_file_end, EVERY_TYPE.data()};

// Back to the state at program start: nothing of a module or a file kept.
void reset() {
  release_module();
  file_read = 0;
  file_expanded = 0;
}

void begin_run() {
  if (!x86_available()) {
    err_out("omfpeek: --disassemble is not available: this omfpeek was built without a "
            "disassembler (Zydis)\n");
    end_run(2);
  }
  reset();
}
void file_done() {}
int finish() { return 0; }

}  // namespace

const view_entry disassemble_view = {begin_run, &observe, file_done, finish, reset};
