// SPDX-License-Identifier: MIT
// The summary pass: the records of a file read as values, one module at a
// time, into module_summary.  Fields cut off by the end of a record read as 0
// (a name as far as it goes), as the listing reads them.
#include "views/summary.h"

#include <cstring>

#include "records/iterated.h"
#include "records/records.h"

// Turns OMF records into one module's definitions, externals, weak pairs and segments, and packs
// such a result to bytes and back. Calls run in the order summary_begin_file, summary_record for
// the records in file order, summary_end_file. A THEADR opens a module in the shared `current`,
// later records add to it, and a MODEND or the end of the file closes it and passes it to
// summary_module_done, if set. The next module reuses the same object, so the callback must take
// what it wants before it returns. All of this is file-wide state, so only one file can be read at
// a time.
void (*summary_module_done)(module_summary& module) = nullptr;
library_header summary_library;
// When false, SEGDEF, EXTDEF, LEXTDEF and CEXTDEF records are passed over; communals still enter
// externs, as they are definitions too.
bool summary_keeps_needs = true;

namespace {

// A cursor over one record's contents.
struct fields {
  const uint8_t* bytes;
  uint32_t length;
  // At most length: the readers below stop there, which is what lets the while (more()) loops end
  // on a truncated record.
  uint32_t at = 0;
  // Where the contents begin in the module's text once kept there whole.
  uint32_t base = 0;

  bool more() const { return at < length; }
  uint32_t left() const { return at < length ? length - at : 0; }
  uint8_t byte() {
    if (at < length) return bytes[at++];
    at = length;
    return 0;
  }
  uint32_t word() {
    // The low byte is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated.
    uint32_t low = byte();
    return low | (static_cast<uint32_t>(byte()) << 8);
  }
  uint32_t dword() {
    uint32_t low = word();
    return low | (word() << 16);
  }
  uint32_t offset(bool wide) { return wide ? dword() : word(); }
  // An OMF index takes one byte below 0x80, else two with the high part first: 0x81 0x05 gives (1
  // << 8) | 5 = 261. The largest is 0x7FFF, so an index fits in two bytes when packed.
  uint32_t index() {
    uint32_t b = byte();
    if ((b & 0x80) == 0) return b;
    return ((b & 0x7F) << 8) | byte();
  }
  // Comparing with left() rather than adding first keeps a large count from wrapping at.
  void skip(uint32_t count) { at = count < left() ? at + count : length; }
  // A counted name: as much of it as the record holds.
  std::string_view name() {
    // The view points into the record's own bytes, so it must be copied (keep, assign) if it is to
    // outlive the record.
    uint32_t n = byte();
    if (n > left()) n = left();
    std::string_view text(reinterpret_cast<const char*>(bytes + at), n);
    at += n;
    return text;
  }
  // A counted name of contents kept whole in the module's text.
  name_ref kept_name() {
    // Needs keep_contents to have run on this record, since base is what turns a place in the
    // record into a place in the module's text.
    uint32_t n = byte();
    if (n > left()) n = left();
    const name_ref ref{base + at, n};
    at += n;
    return ref;
  }
  // A COMDEF length: one byte below 0x80, else 0x81 two bytes, 0x84 three,
  // 0x88 (and any other) four.
  uint32_t communal_length() {
    uint32_t b = byte();
    if (b < 0x80) return b;
    unsigned more_bytes = b == 0x81 ? 2 : b == 0x84 ? 3 : 4;
    uint32_t value = 0;
    // Low byte first: 0x81 0x34 0x12 gives 0x1234.
    for (unsigned i = 0; i < more_bytes; i++) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
};

// ---- file state ----
bool first_record = true;
bool in_module = false;
bool easy_omf = false;  // the open module is Easy OMF-386 (COMENT 0xAA "80386")
uint32_t modules_seen = 0;
module_summary current;
std::vector<name_ref> names;           // LNAMES and LLNAMES, index i + 1
// Zero means no COMDAT seen yet for that name, which is why places are stored plus one.
std::vector<uint32_t> comdat_of_name;  // per name index: 1 + its COMDAT's place in defs

// A name kept in the module's text.
name_ref keep(std::string_view text) {
  // Names are held as offset and length, not pointers, because appending to the text may move it.
  name_ref ref{static_cast<uint32_t>(current.text.size()), static_cast<uint32_t>(text.size())};
  current.text.append(text);
  return ref;
}

// The record's contents kept in the module's text at once, so that each of
// its names is a part of them (kept_name).
void keep_contents(fields& f) {
  // The base must be taken before the append, while the size is still where these contents will
  // start.
  f.base = static_cast<uint32_t>(current.text.size());
  current.text.append(reinterpret_cast<const char*>(f.bytes), f.length);
}

// Name indexes count from 1; index 0, or one past the names kept, gives a default name_ref instead
// of reading outside the table.
name_ref name_of(uint32_t index) {
  return index >= 1 && index <= names.size() ? names[index - 1] : name_ref{};
}

void add_extern(name_ref name, extern_kind kind) {
  if (current.externs.size() < SUMMARY_TABLE_LIMIT) current.externs.push_back(summary_extern{name, kind});
}

void finish_module() {
  if (!in_module) return;
  // Cleared before the callback, so a module is handed over once even when summary_end_file
  // follows its MODEND.
  in_module = false;
  easy_omf = false;
  if (summary_module_done != nullptr) summary_module_done(current);
}

void open_module(uint64_t offset, std::string_view name) {
  // The tables keep their room from module to module.
  current.offset = offset;
  current.index = ++modules_seen;
  current.name.assign(name);
  current.libmod.clear();
  current.has_libmod = false;
  current.dos_order = false;
  current.defs.clear();
  current.externs.clear();
  current.weak.clear();
  current.segments.clear();
  current.text.clear();
  names.clear();
  comdat_of_name.clear();
  in_module = true;
}

uint64_t fnv_bytes(uint64_t hash, const uint8_t* bytes, uint32_t count) {
  // FNV-1a: xor, then multiply. Passing an earlier result as hash carries on from it, so bytes
  // split over two calls hash the same as in one.
  for (uint32_t i = 0; i < count; i++) hash = (hash ^ bytes[i]) * 0x100000001B3ULL;
  return hash;
}
constexpr uint64_t FNV_START = 0xCBF29CE484222325ULL;

void read_segdef(fields& f, bool wide) {
  const uint8_t attributes = f.byte();
  // For attributes 0x68, alignment is 3, combine is (0x68 >> 2) & 7 = 2 and the big bit is clear.
  const uint8_t alignment = attributes >> 5;
  if (alignment == 0) f.skip(3);  // frame number and offset
  summary_segment segment;
  segment.alignment = alignment;
  segment.combine = (attributes >> 2) & 7;
  const bool big = (attributes & 0x02) != 0;
  segment.length = f.offset(wide);
  // The big bit stands for a full 64 KB or 4 GB segment, whose size is one more than the length
  // field can hold.
  if (big) segment.length = wide ? 4294967296ULL : 65536;
  segment.name = name_of(f.index());
  segment.class_name = name_of(f.index());
  if (current.segments.size() < SUMMARY_TABLE_LIMIT) current.segments.push_back(segment);
}

void read_publics(fields& f, bool wide) {
  keep_contents(f);
  f.index();  // group
  // The frame field is there only when the segment index is 0; leaving it unread would shift every
  // name after it.
  if (f.index() == 0) f.word();  // a frame when there is no segment
  while (f.more()) {
    summary_def def;
    def.name = f.kept_name();
    def.kind = DEF_PUBLIC;
    // The offset is not kept but must be stepped over at its right width, or the next name would
    // start in the wrong place.
    f.offset(wide);
    f.index();  // type
    current.defs.push_back(def);
  }
}

void read_communals(fields& f, bool local) {
  keep_contents(f);
  while (f.more()) {
    summary_def def;
    def.name = f.kept_name();
    def.kind = DEF_COMMUNAL;
    def.local = local;
    f.index();  // type
    const uint8_t data_type = f.byte();
    if (data_type == 0x61) {
      // Far: a count of elements and the size of one.
      const uint64_t count = f.communal_length();
      def.length = count * f.communal_length();
    } else {
      def.length = f.communal_length();
    }
    // In OMF, communals take numbers in the same sequence as externals, and the weak pairs refer
    // to externals by those numbers, so they are added here in record order.
    add_extern(def.name, local ? EXT_LOCAL_COMMUNAL : EXT_COMMUNAL);
    current.defs.push_back(def);
  }
}

void read_comdat(fields& f, bool wide) {
  const uint8_t flags = f.byte();
  const uint8_t attributes = f.byte();
  f.byte();  // alignment
  f.offset(wide);
  f.index();  // type
  uint16_t segment = 0;
  // Only explicit allocation carries a group and segment, with a frame after them when the segment
  // is 0; otherwise segment stays 0.
  if ((attributes & 0x0F) == ALLOCATION_EXPLICIT) {
    f.index();  // group
    segment = static_cast<uint16_t>(f.index());
    if (segment == 0) f.word();
  }
  const uint32_t name_index = f.index();
  const uint8_t* data = f.bytes + f.at;
  const uint32_t count = f.left();
  // Iterated data counts by its expanded length, while the hash below covers the bytes as stored
  // in the record.
  const uint64_t length = (flags & 0x02) ? expand_iterated(data, count, wide ? 4 : 2).length : count;
  if (name_index >= comdat_of_name.size() && name_index <= SUMMARY_TABLE_LIMIT)
    comdat_of_name.resize(name_index + 1, 0);
  // A continuation adds its length and data to the COMDAT last begun under this name. With no such
  // COMDAT on record, it falls through and becomes a definition of its own.
  if ((flags & 0x01) && name_index < comdat_of_name.size() && comdat_of_name[name_index] != 0) {
    summary_def& first = current.defs[comdat_of_name[name_index] - 1];
    first.length += length;
    first.data_hash = fnv_bytes(first.data_hash, data, count);
    return;
  }
  summary_def def;
  def.name = name_of(name_index);
  def.kind = DEF_COMDAT;
  def.local = (flags & 0x04) != 0;
  def.selection = attributes & 0xF0;
  def.allocation = attributes & 0x0F;
  def.segment = segment;
  def.length = length;
  def.data_hash = fnv_bytes(FNV_START, data, count);
  current.defs.push_back(def);
  // Taken after the push, so the size is already the place plus one. A later COMDAT of the same
  // name that is not a continuation takes over the entry.
  if (name_index < comdat_of_name.size())
    comdat_of_name[name_index] = static_cast<uint32_t>(current.defs.size());
}

void read_comment(fields& f) {
  f.byte();  // comment type
  const uint8_t comment_class = f.byte();
  switch (comment_class) {
    case 0x9E:
      current.dos_order = true;
      break;
    case 0xA0:
      // Of the A0 subtypes only 1, an import definition, is read, and only as far as its internal
      // name, the first after the ordinal flag.
      if (f.byte() == 1) {
        f.byte();  // by ordinal
        summary_def def;
        def.name = keep(f.name());
        def.kind = DEF_IMPORT;
        current.defs.push_back(def);
      }
      break;
    case 0xA3:
      current.libmod.assign(f.name());
      current.has_libmod = true;
      break;
    case 0xA8:
    case 0xA9:
      while (f.more()) {
        summary_weak pair;
        // Kept as external indexes, not names, so the pairs are not resolved here.
        pair.weak = f.index();
        pair.fallback = f.index();
        pair.lazy = comment_class == 0xA9;
        current.weak.push_back(pair);
      }
      break;
    case 0xAA:
      // The length test comes first so memcmp stays within the record. The flag widens the offsets
      // of the SEGDEF and PUBDEF records that follow, so this comment must come before them.
      if (f.left() >= 5 && memcmp(f.bytes + f.at, "80386", 5) == 0) easy_omf = true;
      break;
    default:
      break;
  }
}

}  // namespace

namespace {
// Marks by record type what a pass reads: those giving definitions always, the external and
// segment records only with needs.
constexpr std::array<bool, 256> types_read(bool needs) {
  std::array<bool, 256> types{};
  for (uint8_t type : {0x80, 0x88, 0x8A, 0x8B, 0x90, 0x91, 0x96, 0xB0, 0xB8, 0xC2, 0xC3, 0xC6, 0xCA, 0xF0})
    types[type] = true;
  for (uint8_t type : {0x8C, 0x98, 0x99, 0xB4, 0xB5, 0xBC}) types[type] = needs;
  return types;
}
}  // namespace

const std::array<bool, 256> summary_types = types_read(true);
const std::array<bool, 256> summary_definition_types = types_read(false);

void summary_begin_file() {
  first_record = true;
  in_module = false;
  easy_omf = false;
  modules_seen = 0;
  summary_library = library_header{};
  names.clear();
  comdat_of_name.clear();
}

void summary_record(uint8_t type, uint64_t offset, const uint8_t* contents, uint32_t length) {
  fields f{contents, length};
  const bool first = first_record;
  // Cleared by a record of any type, so an 0xF0 counts as a library header only at the very start
  // of the file.
  first_record = false;
  if (type == 0xF0) {
    if (first) {
      summary_library.present = true;
      // The page size is the header record's whole size: its contents plus a type byte, two length
      // bytes and a checksum, so 12 bytes of contents mean 16-byte pages.
      summary_library.page_size = length + 4;
      summary_library.dictionary = f.dword();
      summary_library.blocks = static_cast<uint16_t>(f.word());
      summary_library.flags = f.byte();
    }
    return;
  }
  if (type == 0x80) {
    // In a module, a THEADR names one of its source files.
    if (!in_module) open_module(offset, f.name());
    return;
  }
  if (!in_module) return;
  // In OMF the low bit of the type marks the 32-bit form of a record.
  const bool wide = (type & 1) != 0;
  switch (type) {
    case 0x8A:
    case 0x8B:
      finish_module();
      break;
    case 0x88:
      read_comment(f);
      break;
    case 0x96:
    case 0xCA:
    {
      // The contents go into the text at once; each name is its part of them.
      const uint32_t base = static_cast<uint32_t>(current.text.size());
      current.text.append(reinterpret_cast<const char*>(contents), length);
      uint32_t at = 0;
      while (at < length) {
        uint32_t n = contents[at++];
        if (n > length - at) n = length - at;
        // Empty names are pushed too, since each takes an index: contents 00 04 "CODE" give index
        // 1 an empty name and index 2 the four bytes at base + 2.
        if (names.size() < SUMMARY_TABLE_LIMIT) names.push_back(name_ref{base + at, n});
        at += n;
      }
    }
      break;
    case 0x98:
    case 0x99:
      if (summary_keeps_needs) read_segdef(f, wide || easy_omf);
      break;
    case 0x90:
    case 0x91:
      read_publics(f, wide || easy_omf);
      break;
    case 0x8C:
    case 0xB4:
    case 0xB5:
      if (summary_keeps_needs) keep_contents(f);
      while (summary_keeps_needs && f.more()) {
        const name_ref name = f.kept_name();
        f.index();  // type
        add_extern(name, type == 0x8C ? EXT_GLOBAL : EXT_LOCAL);
      }
      break;
    case 0xBC:
      while (summary_keeps_needs && f.more()) {
        const uint32_t name_index = f.index();
        f.index();  // type
        // The name is looked up at once, so the LNAMES record holding it must have come earlier in
        // the module.
        add_extern(name_of(name_index), EXT_GLOBAL);
      }
      break;
    case 0xB0:
    case 0xB8:
      read_communals(f, type == 0xB8);
      break;
    case 0xC2:
    case 0xC3:
      read_comdat(f, wide);
      break;
    case 0xC6:
      keep_contents(f);
      while (f.more()) {
        summary_def def;
        def.name = f.kept_name();
        def.substitute = f.kept_name();
        def.kind = DEF_ALIAS;
        current.defs.push_back(def);
      }
      break;
    default:
      break;
  }
}

// Hands over a module whose file ended without a MODEND; after a MODEND it does nothing.
void summary_end_file() { finish_module(); }

namespace {

// The packed form: numbers little-endian in as few bytes as their fields
// need, each part of a definition only where its kind has it.  Names are at
// most 255 characters, so a name is its offset in the text and a length
// byte.
struct packer {
  // Moves on with each write and checks no limit; pack_summary must have made the room beforehand.
  char* p;
  template <unsigned N>
  void number(uint64_t value) {
    for (unsigned i = 0; i < N; i++) p[i] = static_cast<char>(value >> (8 * i));
    p += N;
  }
  void name(name_ref ref) {
    number<4>(ref.offset);
    number<1>(ref.length);
  }
  template <unsigned N>
  void text(std::string_view text) {
    number<N>(text.size());
    memcpy(p, text.data(), text.size());
    p += text.size();
  }
};

// Reads back what packer wrote, taking each value off the front of in. It does not test for the
// end, so it needs a complete packed form.
struct unpacker {
  std::string_view in;
  uint64_t number(unsigned size) {
    uint64_t value = 0;
    // The cast to uint8_t comes first because char may be signed, and a byte such as 0xFF would
    // otherwise spread ones over the higher bytes.
    for (unsigned i = 0; i < size; i++) value |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
    in.remove_prefix(size);
    return value;
  }
  name_ref name() {
    name_ref ref;
    ref.offset = static_cast<uint32_t>(number(4));
    ref.length = static_cast<uint32_t>(number(1));
    return ref;
  }
  void text(std::string& text, unsigned size) {
    const size_t n = static_cast<size_t>(number(size));
    text.assign(in.data(), n);
    in.remove_prefix(n);
  }
};

}  // namespace

// Appends to store, leaving what is there. The form does not record its total size, so a caller
// packing several must remember where each begins.
void pack_summary(const module_summary& module, std::string& store) {
  // Room for the most each part can take; the store is cut to what was used.
  const size_t room = 13 + 2 + module.name.size() + module.libmod.size() + 4 + module.text.size() +
                      4 + module.defs.size() * 30 + 4 + module.externs.size() * 6 + 4 +
                      module.weak.size() * 5 + 4 + module.segments.size() * 19;
  const size_t at = store.size();
  store.resize(at + room);
  // Taken after the resize, which may move the store's bytes.
  char* const start = store.data() + at;
  packer p{start};
  p.number<8>(module.offset);
  p.number<4>(module.index);
  p.number<1>((module.has_libmod ? 1 : 0) | (module.dos_order ? 2 : 0));
  p.text<1>(module.name);
  p.text<1>(module.libmod);
  p.text<4>(module.text);
  p.number<4>(module.defs.size());
  for (const summary_def& def : module.defs) {
    // The kind shares its byte with the local flag in the top bit, so kinds must stay below 0x80.
    p.number<1>(def.kind | (def.local ? 0x80 : 0));
    p.name(def.name);
    if (def.kind == DEF_COMDAT) {
      p.number<1>(def.selection | def.allocation);
      p.number<2>(def.segment);
      p.number<8>(def.data_hash);
    }
    if (def.kind == DEF_COMDAT || def.kind == DEF_COMMUNAL) p.number<8>(def.length);
    if (def.kind == DEF_ALIAS) p.name(def.substitute);
  }
  p.number<4>(module.externs.size());
  for (const summary_extern& entry : module.externs) {
    p.number<1>(entry.kind);
    p.name(entry.name);
  }
  p.number<4>(module.weak.size());
  for (const summary_weak& pair : module.weak) {
    p.number<2>(pair.weak);
    p.number<2>(pair.fallback);
    p.number<1>(pair.lazy ? 1 : 0);
  }
  p.number<4>(module.segments.size());
  for (const summary_segment& segment : module.segments) {
    p.name(segment.name);
    p.name(segment.class_name);
    p.number<8>(segment.length);
    // Alignment goes in the low four bits and combine above it: 3 and 2 make 0x23.
    p.number<1>(segment.alignment | (segment.combine << 4));
  }
  store.resize(at + static_cast<size_t>(p.p - start));
}

// Must read the fields in exactly the order and widths pack_summary writes them. Bytes after the
// summary are ignored, and the module's tables are overwritten in place, so one object can serve
// for many.
void unpack_summary(std::string_view packed, module_summary& module) {
  unpacker u{packed};
  module.offset = u.number(8);
  module.index = static_cast<uint32_t>(u.number(4));
  const uint64_t flags = u.number(1);
  module.has_libmod = (flags & 1) != 0;
  module.dos_order = (flags & 2) != 0;
  u.text(module.name, 1);
  u.text(module.libmod, 1);
  u.text(module.text, 4);
  module.defs.resize(static_cast<size_t>(u.number(4)));
  for (summary_def& def : module.defs) {
    const uint64_t kind = u.number(1);
    // A reused entry may hold values of another kind, and fields its new kind lacks are not read
    // below, so it is reset first.
    def = summary_def{};
    def.kind = static_cast<def_kind>(kind & 0x7F);
    def.local = (kind & 0x80) != 0;
    def.name = u.name();
    if (def.kind == DEF_COMDAT) {
      const uint64_t attributes = u.number(1);
      def.selection = static_cast<uint8_t>(attributes & 0xF0);
      def.allocation = static_cast<uint8_t>(attributes & 0x0F);
      def.segment = static_cast<uint16_t>(u.number(2));
      def.data_hash = u.number(8);
    }
    if (def.kind == DEF_COMDAT || def.kind == DEF_COMMUNAL) def.length = u.number(8);
    if (def.kind == DEF_ALIAS) def.substitute = u.name();
  }
  module.externs.resize(static_cast<size_t>(u.number(4)));
  for (summary_extern& entry : module.externs) {
    entry.kind = static_cast<extern_kind>(u.number(1));
    entry.name = u.name();
  }
  module.weak.resize(static_cast<size_t>(u.number(4)));
  for (summary_weak& pair : module.weak) {
    pair.weak = static_cast<uint32_t>(u.number(2));
    pair.fallback = static_cast<uint32_t>(u.number(2));
    pair.lazy = u.number(1) != 0;
  }
  module.segments.resize(static_cast<size_t>(u.number(4)));
  for (summary_segment& segment : module.segments) {
    segment.name = u.name();
    segment.class_name = u.name();
    segment.length = u.number(8);
    const uint64_t packed_byte = u.number(1);
    segment.alignment = static_cast<uint8_t>(packed_byte & 0x0F);
    segment.combine = static_cast<uint8_t>(packed_byte >> 4);
  }
}

// Drops the directory or drive and the last extension: "C:\src\main.obj" gives "main". A dot
// before the last separator is not an extension, so "a.b\main" also gives "main", while ".obj"
// gives an empty name. The result is a view into the argument.
std::string_view module_base_name(std::string_view name) {
  size_t start = name.find_last_of("/\\:");
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = name.find_last_of('.');
  if (end == std::string_view::npos || end < start) end = name.size();
  return name.substr(start, end - start);
}

std::string printable(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
  return text;
}

// Copies only when a character has to be replaced. The result views either name or scratch, so
// both must stay unchanged while it is in use.
std::string_view printable(std::string_view name, std::string& scratch) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      scratch = printable(name);
      return scratch;
    }
  }
  return name;
}
