// SPDX-License-Identifier: MIT
// The record shapes of later OMF (TIS OMF 1.1 and the Microsoft and IBM
// additions) that have no classic counterpart: BAKPAT, CEXTDEF, COMDAT,
// LINSYM, ALIAS, NBKPAT, VERNUM and VENDEXT.  The 32-bit form of a type (odd
// type byte) holds its offsets, values and repeat counts in 4 bytes.
#include <cstdio>
#include <cstring>

#include "base/report_seam.h"
#include "base/state.h"
#include "records/iterated.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

namespace {

bool special() { return (select_mask & SEL_SPECIAL) != 0; }
bool details(bool show) { return show && (select_mask & SEL_VERBOSE) != 0; }
const char* text(const uint8_t* bytes) { return reinterpret_cast<const char*>(bytes); }

// What is left of the contents after `consumed` bytes; 0 once the fields
// have run past them.
uint16_t left_over(uint32_t consumed) {
  const uint32_t length = content_length();
  return consumed < length ? static_cast<uint16_t>(length - consumed) : 0;
}

// The name of a fix-up location type of BAKPAT and NBKPAT.
const char* location_name(uint8_t location, char (&scratch)[8]) {
  switch (location) {
    case 0: return "BYTE";
    case 1: return "WORD";
    case 2:
    case 9: return "DWORD";
    default:
      snprintf(scratch, sizeof scratch, "%.2XH", unsigned{location});
      return scratch;
  }
}

// The {offset, value} entries of BAKPAT and NBKPAT, whole entries only; the
// bytes that cannot make one are dumped after them.
void back_patch_entries(uint32_t consumed, bool verbose) {
  if (!verbose) {
    // Nothing printed: the entries and what is left behind them at once.
    skip_bytes(left_over(consumed));
    return;
  }
  const bool wide = record_is_wide();
  const uint32_t entry = wide ? 8 : 4;
  const uint32_t length = content_length();
  while (consumed < length && length - consumed >= entry) {
    const uint32_t offset = read_offset(wide);
    const uint32_t value = read_offset(wide);
    consumed += entry;
    if (wide) {
      out<"\t\tOffset:%08.8lXH  Value:%08.8lXH\n">(static_cast<uint64_t>(offset),
          static_cast<uint64_t>(value));
    } else {
      out<"\t\tOffset:%04.4XH  Value:%04.4XH\n">(unsigned{static_cast<uint16_t>(offset)},
          unsigned{static_cast<uint16_t>(value)});
    }
  }
  dump_rest(left_over(consumed), verbose);
}

// ---- COMDAT ----

// The data of the current COMDAT, read whole to work out an iterated size.
uint8_t comdat_data[65536 + TEXT_SLACK];

constexpr counted_text counted(const char* text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  return {text, n};
}

constexpr counted_text SELECTION_NAMES[4] = {counted("NO MATCH"), counted("ANY"),
                                             counted("SAME SIZE"), counted("EXACT")};
constexpr counted_text ALLOCATION_NAMES[5] = {counted("EXPLICIT"), counted("CODE16"),
                                              counted("DATA16"), counted("CODE32"),
                                              counted("DATA32")};
constexpr counted_text ALIGNMENT_NAMES[6] = {counted("SEGDEF"), counted("BYTE"), counted("WORD"),
                                             counted("PARA"),   counted("PAGE"), counted("DWORD")};
// The notes after a COMDAT's flags, by its low four bits: "  (continued)",
// "  (iterated)", "  (local)" and "  (code)", each present or not, in that
// order.
struct flag_notes {
  char text[16][48];
  size_t length[16];
};
constexpr flag_notes make_flag_notes() {
  constexpr const char* notes[4] = {"  (continued)", "  (iterated)", "  (local)", "  (code)"};
  flag_notes t{};
  for (int flags = 0; flags < 16; flags++) {
    size_t n = 0;
    for (int bit = 0; bit < 4; bit++) {
      if ((flags & (1 << bit)) == 0) continue;
      for (const char* c = notes[bit]; *c != 0; c++) t.text[flags][n++] = *c;
    }
    t.length[flags] = n;
  }
  return t;
}
constexpr flag_notes FLAG_NOTES = make_flag_notes();

// The pieces of a COMDAT's flags line after its notes, for the values that
// have names: "  Select:" and the selection, "  Alloc:" and the allocation,
// "  Align:" and the alignment with "  Size:" after it; each stored as 32
// bytes.
struct comdat_piece {
  char text[32];
  size_t length;
};
struct comdat_pieces {
  comdat_piece select[4];
  comdat_piece allocation[5];
  comdat_piece alignment[6];
};
constexpr comdat_piece make_comdat_piece(const char* head, counted_text name, const char* tail) {
  comdat_piece piece{};
  size_t n = 0;
  for (const char* c = head; *c != 0; c++) piece.text[n++] = *c;
  for (size_t i = 0; i < name.length; i++) piece.text[n++] = name.text[i];
  for (const char* c = tail; *c != 0; c++) piece.text[n++] = *c;
  piece.length = n;
  return piece;
}
constexpr comdat_pieces make_comdat_pieces() {
  comdat_pieces t{};
  for (int i = 0; i < 4; i++) t.select[i] = make_comdat_piece("  Select:", SELECTION_NAMES[i], "");
  for (int i = 0; i < 5; i++) t.allocation[i] = make_comdat_piece("  Alloc:", ALLOCATION_NAMES[i], "");
  for (int i = 0; i < 6; i++) t.alignment[i] = make_comdat_piece("  Align:", ALIGNMENT_NAMES[i], "  Size:");
  return t;
}
constexpr comdat_pieces COMDAT_PIECES = make_comdat_pieces();

// A value's name, or its value as "%.2XH" for one past the names known.
counted_text value_name(unsigned value, const counted_text* names, unsigned known,
                        char (&scratch)[8]) {
  if (value < known) return names[value];
  return {scratch, static_cast<size_t>(snprintf(scratch, sizeof scratch, "%.2XH", value))};
}

}  // namespace

void decode_bakpat(bool show) {
  uint16_t segment_index;
  uint32_t consumed = read_index(segment_index);
  const uint8_t location = next_byte();
  consumed += 1;
  if (show) {
    char scratch[8];
    out_labelled<"Segment:%-20s  Location:%s\n">(segment_name_text(segment_index),
        location_name(location, scratch));
  }
  back_patch_entries(consumed, details(show));
  end_record();
}

void decode_nbkpat(bool show) {
  const uint8_t location = next_byte();
  uint16_t name_index;
  uint32_t consumed = 1 + read_index(name_index);
  if (show) {
    char scratch[8];
    out_labelled<"Name:%-20s  Location:%s\n">(name_text(name_index),
        location_name(location, scratch));
  }
  back_patch_entries(consumed, details(show));
  end_record();
}

namespace {

// The general way, apart from the short way in front of it so that the short
// way sets up none of its frame.
__attribute__((noinline)) void decode_cextdef_fully(bool show, const char* path) {
  if (show && !special() && !out_listing_off &&
      read_end - read_cursor >= static_cast<ptrdiff_t>(content_length()) + 4) {
    // Listed, its entries and the bytes that an entry cut at their end reads
    // after them in the buffer: taken from there as the reader takes them,
    // the lines written in place.  The first entry continues the label's
    // line (CEXTDEF, under 8 characters: two tabs either way).
    const uint8_t* const c = read_cursor;
    const uint32_t length = content_length();
    char* p = out_make_room(out_buffer + out_fill, 32);
    const counted_text label = label_text();
    memcpy(p, label.text, 16);
    p += label.length;
    if (length == 0) *p++ = '\n';
    out_fill = static_cast<size_t>(p - out_buffer);
    out_line_done();
    uint32_t position = 0;
    while (position < length) {
      const uint16_t name_index = index_here(c, position);
      const uint16_t type_index = index_here(c, position);
      const counted_text name = name_text(name_index);
      if (keep_externals) add_extern(name.text, name.length);
      // "\t\tType:%04.4XH  Name:%s\n"; the name has room behind it for
      // pieces of 32.
      char* q = out_make_room(out_buffer + out_fill, 7 + 4 + 8 + 144);
      memcpy(q, "\t\tType:", 7);
      q = line_parts::put_hex4(q + 7, type_index);
      memcpy(q, "H  Name:", 8);
      q = line_parts::put_symbol_name(q + 8, name);
      *q++ = '\n';
      out_fill = static_cast<size_t>(q - out_buffer);
      out_line_done();
    }
    read_cursor = c + position;
    end_record();
    return;
  }
  // The first entry continues the label's line.
  bool line_open = show && !special();
  if (line_open) out_label_alone<false>();
  const uint32_t length = content_length();
  uint32_t consumed = 0;
  while (consumed < length) {
    uint16_t name_index;
    uint16_t type_index;
    consumed += read_index(name_index);
    consumed += read_index(type_index);
    if (keep_externals) {
      const counted_text name = name_text(name_index);
      add_extern(name.text, name.length);
    }
    if (!show) continue;
    if (special()) {
      // The table's name: the listing's text, or whole as stored for the
      // reports that take names so.
      report_symbol(symbol_report{report_name(name_index), false, 0, 0, 0, 0, 0, 0}, path);
    } else {
      // After the label (CEXTDEF, under 8 characters) or on a line of its
      // own: two tabs either way.
      out<"\t\tType:%04.4XH  Name:%s\n">(unsigned{type_index}, name_text(name_index));
      line_open = false;
    }
  }
  if (line_open) out<"\n">();
  end_record();
}

}  // namespace

// Unshown and nothing kept: when every entry (two indexes) lies whole in the
// buffer, the record is passed over here.
bool pass_cextdef(const uint8_t* p, uint16_t length) {
  if (keep_externals) return false;
  const auto two_indexes = [](const uint8_t* q) { return past_index(past_index(q)); };
  const uint8_t* const past = entries_end_in_buffer(p, 0, length, 4, two_indexes);
  if (past == nullptr) return false;
  read_cursor = past;
  return true;
}

void decode_cextdef(bool show, const char* path) { decode_cextdef_fully(show, path); }

void decode_alias(bool show, const char* path) {
  bool line_open = show && !special();
  if (line_open) out_label_alone<false>();
  const uint32_t length = content_length();
  uint8_t alias[257 + TEXT_SLACK];
  uint8_t substitute[257 + TEXT_SLACK];
  for (uint32_t consumed = 0; consumed < length;) {
    const uint8_t alias_length = read_counted_text(alias, 256, false, names_as_stored);
    consumed += alias_length + 1u;
    consumed += read_counted_text(substitute, 256, false) + 1u;
    if (!show) continue;
    if (special()) {
      // An alias has no place of its own in the module.
      report_symbol(symbol_report{{text(alias), alias_length}, true, 0, 0, 0, 0, 0, 0}, path);
    } else {
      // After the label (ALIAS, under 8 characters) or on a line of its own:
      // two tabs either way.
      out<"\t\tAlias:%s  Substitute:%s\n">(text(alias), text(substitute));
      line_open = false;
    }
  }
  if (line_open) out<"\n">();
  end_record();
}

namespace {

// The general way of decode_linsym, apart from its short way so that the
// short way sets up none of its frame.
__attribute__((noinline)) void decode_linsym_fully(bool show) {
  const bool wide = record_is_wide();
  uint8_t flags;
  uint16_t name_index;
  uint32_t consumed;
  if (show && !out_listing_off && read_end - read_cursor >= 3) {
    // The flags and the name index (at most 3 bytes) lie in the buffer:
    // taken from there, and "Name:%s%s\n" written at once after the label,
    // the name (with room behind it for pieces of 32) and "  (continued)"
    // or nothing.
    const uint8_t* const c = read_cursor;
    flags = c[0];
    uint16_t position = 1;
    name_index = index_here(c, position);
    read_cursor = c + position;
    consumed = position;
    static constexpr char CONTINUED[16] = "  (continued)";
    char* p = out_make_room(out_buffer + out_fill, 16 + 2 + 5 + 144 + 16 + 1);
    p = line_parts::put_label(p);
    memcpy(p, "Name:", 5);
    p = line_parts::put_symbol_name(p + 5, name_text(name_index));
    memcpy(p, CONTINUED, 16);
    p += (flags & 0x01) != 0 ? 13 : 0;
    *p++ = '\n';
    out_fill = static_cast<size_t>(p - out_buffer);
    out_line_done();
  } else {
    flags = next_byte();
    consumed = 1 + read_index(name_index);
    if (show) {
      constexpr counted_text CONTINUED = {"  (continued)", 13};
      constexpr counted_text NOT_CONTINUED = {"", 0};
      out_labelled<"Name:%s%s\n">(name_text(name_index), (flags & 0x01) ? CONTINUED : NOT_CONTINUED);
    }
  }
  const bool verbose = details(show);
  if (!verbose) {
    // Nothing printed: the entries and what is left behind them at once.
    skip_bytes(left_over(consumed));
    end_record();
    return;
  }
  list_line_entries(consumed, content_length(), wide);
  dump_rest(left_over(consumed), verbose);
  end_record();
}

}  // namespace

// Unshown, with room in its contents for the flags and a name index of 2
// bytes: nothing of it is read but its checksum.
bool pass_linsym(const uint8_t* p, uint16_t length) {
  if (length < 3) return false;
  read_cursor = p + length;
  return true;
}

void decode_linsym(bool show) { decode_linsym_fully(show); }

void decode_vernum(bool show) {
  uint8_t version[257 + TEXT_SLACK];
  read_counted_text(version, 256, false);
  if (show) out_labelled<"Version:%s\n">(text(version));
  end_record();
}

void decode_vendext(bool show) {
  const uint16_t vendor = next_word();
  if (show) out_labelled<"Vendor:%04.4XH\n">(unsigned{vendor});
  dump_rest(left_over(2), details(show));
  end_record();
}

namespace {

// The most bytes a COMDAT's fields before its data take: flags, attributes,
// alignment, a 4-byte offset, a type index, a public base of two indexes and
// a frame, and a name index.
constexpr uint16_t COMDAT_FIELDS_MOST = 3 + 4 + 2 + 2 + 2 + 2 + 2;

}  // namespace

// Unshown, holding every field it can have: its size counted from the buffer
// itself.
bool pass_comdat(const uint8_t* p, uint16_t length) {
  if (length < COMDAT_FIELDS_MOST) return false;
  const bool wide = record_is_wide();
  const uint8_t flags = p[0];
  const unsigned allocation = p[1] & 0x0F;
  uint16_t position = static_cast<uint16_t>(3 + (wide ? 4 : 2));
  index_at(p, position);  // the type
  uint16_t segment_index = 0;
  if (allocation == 0) {
    index_at(p, position);  // the group
    segment_index = index_at(p, position);
    if (segment_index == 0) position = static_cast<uint16_t>(position + 2);  // the frame
  }
  index_at(p, position);  // the name
  const uint16_t data_length = static_cast<uint16_t>(length - position);
  uint64_t size = data_length;
  if ((flags & 0x02) != 0) size = expand_iterated(p + position, data_length, wide ? 4 : 2).length;
  read_cursor = p + length;
  if (allocation == 0) {
    add_segment_bytes(segment_index, size);
  } else if (allocation <= ALLOCATION_KINDS) {
    allocation_total[allocation - 1] += size;
  }
  return true;
}

namespace {

// The general way of decode_comdat, apart from its short way so that the
// short way sets up none of its frame.
__attribute__((noinline)) void decode_comdat_fully(bool show, const char* path) {
  const bool wide = record_is_wide();
  uint8_t flags;
  uint8_t attributes;
  uint8_t alignment;
  uint32_t offset;
  uint32_t consumed;
  uint16_t type_index;
  uint16_t group_index = 0;
  uint16_t segment_index = 0;
  uint16_t frame = 0;
  uint16_t name_index;
  if (read_end - read_cursor >= COMDAT_FIELDS_MOST) {
    // Every field the record can have lies in the buffer: taken from there,
    // as the reader would take them.
    const uint8_t* const c = read_cursor;
    flags = c[0];
    attributes = c[1];
    alignment = c[2];
    offset = wide ? static_cast<uint32_t>(word_at(c, 3)) | (static_cast<uint32_t>(word_at(c, 5)) << 16)
                  : word_at(c, 3);
    uint16_t position = static_cast<uint16_t>(3 + (wide ? 4 : 2));
    type_index = index_here(c, position);
    if ((attributes & 0x0F) == 0) {
      group_index = index_here(c, position);
      segment_index = index_here(c, position);
      if (segment_index == 0) {
        frame = word_at(c, position);
        position = static_cast<uint16_t>(position + 2);
      }
    }
    name_index = index_here(c, position);
    read_cursor = c + position;
    consumed = position;
  } else {
    flags = next_byte();
    attributes = next_byte();
    alignment = next_byte();
    offset = read_offset(wide);
    consumed = 3 + (wide ? 4 : 2);
    consumed += read_index(type_index);
    if ((attributes & 0x0F) == 0) {
      // Explicit allocation: a public base as in PUBDEF.
      consumed += read_index(group_index);
      consumed += read_index(segment_index);
      if (segment_index == 0) {
        frame = next_word();
        consumed += 2;
      }
    }
    consumed += read_index(name_index);
  }
  const unsigned allocation = attributes & 0x0F;

  // The data run to the end of the contents.
  const uint16_t data_length = left_over(consumed);
  const bool verbose = details(show);
  const bool iterated = (flags & 0x02) != 0;
  uint64_t size = data_length;
  // The data to dump: where they lie whole in the reader's buffer they are
  // dumped from there (nothing reads the buffer anew before the dump), else
  // from a copy.
  const uint8_t* data = comdat_data;
  if (!iterated && verbose && read_end - read_cursor >= data_length) {
    data = read_cursor;
    read_cursor += data_length;
  } else if (iterated || verbose) {
    read_text(data_length, comdat_data, false, 65535, false);
    if (iterated) size = expand_iterated(comdat_data, data_length, wide ? 4 : 2).length;
  } else {
    skip_bytes(data_length);
  }

  // Continuations count like first records.
  if (allocation == 0) {
    add_segment_bytes(segment_index, size);
  } else if (allocation <= ALLOCATION_KINDS) {
    allocation_total[allocation - 1] += size;
  }

  if (show && special()) {
    if ((flags & 0x05) == 0) {
      // Its place in the segment is the linker's to choose: no value.  A
      // COMDAT that the linker places has the kind for its segment.
      const symbol_report symbol = {report_name(name_index), true, SYMBOL_TYPE,
                                    static_cast<uint8_t>(allocation <= ALLOCATION_KINDS
                                                             ? allocation : 0),
                                    segment_index, group_index, type_index, 0};
      report_symbol(symbol, path);
    }
  } else if (show) {
    if (!out_listing_off) {
      // "Type:%04.4XH Offset:%04.4XH Name:%s\n" after the label, the offset
      // of 8 digits when wide; the name has room behind it for pieces of 32.
      char* p = out_make_room(out_buffer + out_fill, 16 + 2 + 5 + 5 + 9 + 8 + 7 + 144);
      p = line_parts::put_label(p);
      memcpy(p, "Type:", 5);
      p = line_parts::put_hex4(p + 5, type_index);
      memcpy(p, "H Offset:", 9);
      p += 9;
      if (wide) p = line_parts::put_hex4(p, offset >> 16);
      p = line_parts::put_hex4(p, offset & 0xFFFF);
      memcpy(p, "H Name:", 7);
      p = line_parts::put_symbol_name(p + 7, name_text(name_index));
      *p++ = '\n';
      out_fill = static_cast<size_t>(p - out_buffer);
      out_line_done();
    }
    // Out-of-range values print as hexadecimal: the selection as the high
    // nibble of its byte (0x40 prints 40H).
    char selection[8];
    char placing[8];
    char aligned[8];
    counted_text select_text = SELECTION_NAMES[0];
    if ((attributes >> 4) < 4) {
      select_text = SELECTION_NAMES[attributes >> 4];
    } else {
      select_text = {selection, static_cast<size_t>(snprintf(selection, sizeof selection, "%.2XH",
                                                             unsigned{attributes & 0xF0u}))};
    }
    const counted_text notes = {FLAG_NOTES.text[flags & 0x0F], FLAG_NOTES.length[flags & 0x0F]};
    if ((attributes >> 4) < 4 && allocation < 5 && alignment < 6 && !out_listing_off) {
      // Every value has its name: the line from stored pieces, in place.
      char* p = out_make_room(out_buffer + out_fill, 8 + 2 + 48 + 3 * 32 + 7 + 20 + 16);
      memcpy(p, "\t\tFlags:", 8);
      memcpy(p + 8, format_detail::HEX_PAIRS_UPPER + 2 * flags, 2);
      p[10] = 'H';
      memcpy(p + 11, notes.text, 48);
      p += 11 + notes.length;
      const comdat_piece& select_piece = COMDAT_PIECES.select[attributes >> 4];
      memcpy(p, select_piece.text, 32);
      p += select_piece.length;
      const comdat_piece& alloc_piece = COMDAT_PIECES.allocation[allocation];
      memcpy(p, alloc_piece.text, 32);
      p += alloc_piece.length;
      const comdat_piece& align_piece = COMDAT_PIECES.alignment[alignment];
      memcpy(p, align_piece.text, 32);
      p += align_piece.length;
      p = line_parts::put_decimal(p, size);
      *p++ = '\n';
      out_fill = static_cast<size_t>(p - out_buffer);
      out_line_done();
    } else {
      out<"\t\tFlags:%02.2XH%s  Select:%s  Alloc:%s  Align:%s  Size:%lu\n">(unsigned{flags}, notes,
          select_text,
          value_name(allocation, ALLOCATION_NAMES, 5, placing),
          value_name(alignment, ALIGNMENT_NAMES, 6, aligned), static_cast<uint64_t>(size));
    }
    if (allocation == 0) {
      // Counted texts point into the name store, so the two names can be
      // taken at once.
      const counted_text group = group_name_at(group_index);
      if (!out_listing_off) {
        // "\t\tGroup:%-12s  Segment:%s\n", or the segment as 0 and the
        // frame; the names have room behind them for pieces of 32.
        char* p = out_make_room(out_buffer + out_fill, 8 + 144 + 19 + 144 + 16);
        memcpy(p, "\t\t", 2);
        p = line_parts::put_group_segment_line(p + 2, group, segment_index, frame);
        out_fill = static_cast<size_t>(p - out_buffer);
        out_line_done();
      }
    }
    if (verbose) dump_bytes(data, data_length);
  }
  end_record();
}

}  // namespace

void decode_comdat(bool show, const char* path) { decode_comdat_fully(show, path); }
