// SPDX-License-Identifier: MIT
// Data, fix-ups, line numbers and the records that are only dumped, and every
// record type that is not recognised.
#include <cstring>

#include "base/report_seam.h"
#include "base/state.h"
#include "records/fixups.h"
#include "records/iterated.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

namespace {

bool details(bool show) { return show && (select_mask & SEL_VERBOSE) != 0; }

// The label, then the contents as "+" lines under verbose output.
void decode_label_only(bool show) {
  if (show) out_label_alone<true>();
  dump_rest(content_length(), details(show));
  end_record();
}

// Where the contents of a record taken apart in memory are copied when they
// do not lie whole in the reader's buffer; with room behind them that the
// FIXUP listing may read, as the reader's buffer has.
uint8_t contents_copy[65536 + FIXUP_READ_SLACK];
static_assert(READ_SLACK >= FIXUP_READ_SLACK);

// The FIXUPP of the modern reading: its subrecords listed under verbose
// output.  The threads are kept even when the record is not shown (it lies
// before the start offset), for the records after it; when no FIXUPP can be
// listed (no verbose output, FIXUPP not selected, no listing as with --json)
// nothing needs them.
__attribute__((noinline)) void decode_fixups(bool show) {
  if (show) out_label_alone<true>();
  const uint16_t length = content_length();
  if ((select_mask & SEL_VERBOSE) == 0 || (select_mask & type_mask) == 0 || out_listing_off) {
    skip_bytes(length);
    end_record();
    return;
  }
  const bool wide = record_is_wide();
  const uint8_t* contents = take_bytes(length, contents_copy);
  if (show) {
    list_fixups(contents, length, wide, easy_omf, module_threads);
  } else {
    fixup_source source{contents, length, 0};
    while (source.position < source.length) read_fixup_subrecord(source, wide, module_threads);
  }
  end_record();
}

// The first bytes of an expansion that are listed.
constexpr uint32_t EXPANSION_SHOWN = 4096;
uint8_t expansion[EXPANSION_SHOWN];

// The LIDATA of the modern reading: its segment and offset, and under
// verbose output the length of its expansion and the expansion's first
// bytes.  The offset is 4 bytes in the wide forms; the repeat counts are 4
// bytes only in LIDATA32.
void decode_iterated(bool show) {
  const uint16_t length = content_length();
  if (!show) {
    skip_bytes(length);
    end_record();
    return;
  }
  const bool wide = record_is_wide();
  const uint8_t* contents = take_bytes(length, contents_copy);
  // Fields cut off by the end of the contents read as 0.
  uint32_t position = 0;
  const auto byte = [&] { return position < length ? contents[position++] : uint8_t{0}; };
  uint16_t segment_index = byte();
  if (segment_index & 0x80) segment_index = static_cast<uint16_t>(((segment_index & 0x7F) << 8) | byte());
  uint32_t offset = 0;
  for (unsigned i = 0; i < (wide ? 4u : 2u); i++) offset |= static_cast<uint32_t>(byte()) << (8 * i);
  if (wide) {
    out_labelled<"Segment:%-20s  Offset:%08.8lXH\n">(segment_name_text(segment_index),
        static_cast<uint64_t>(offset));
  } else {
    out_labelled<"Segment:%-20s  Offset:%04.4XH\n">(segment_name_text(segment_index),
        unsigned{offset});
  }
  if (details(show)) {
    const uint32_t blocks = length - position;
    const iterated_result r = expand_iterated(contents + position, blocks,
        (record_type & 1) != 0 ? 4 : 2, expansion, EXPANSION_SHOWN);
    out<"\t\tIterated: %lu bytes\n">(static_cast<uint64_t>(r.length));
    dump_bytes(expansion, r.expanded);
    if (r.length > r.expanded) {
      out<"\t\t(%lu bytes more)\n">(static_cast<uint64_t>(r.length - r.expanded));
    }
  }
  end_record();
}

// What a line of a LINNUM or LINSYM entry starts with: its label and the
// line number's five places, then its offset's label; stored as 32 bytes.
constexpr char LINE_ENTRY_PARTS[32] = "\t\tLine:       Offset:";
constexpr size_t LINE_NUMBER_END = 12;  // the line number's places end here
constexpr size_t LINE_OFFSET_AT = 21;
// The most a line takes with the stores past its end.
constexpr size_t LINE_ENTRY_ROOM = 48;
constexpr uint32_t LINE_ENTRIES_AT_ONCE = 1024;

// One line at p for the entry at `entry`; gives its end.
inline char* put_line_entry(char* p, const uint8_t* entry, bool wide) {
  const char* pairs = format_detail::HEX_PAIRS_UPPER;
  memcpy(p, LINE_ENTRY_PARTS, 32);
  const unsigned line = word_at(entry, 0);
  // A 16-bit line number takes the five places: right-aligned digits.
  format_detail::put_decimal_before<true>(p + LINE_NUMBER_END, line);
  char* q = p + LINE_OFFSET_AT;
  if (wide) {
    memcpy(q, pairs + 2 * entry[5], 2);
    memcpy(q + 2, pairs + 2 * entry[4], 2);
    q += 4;
  }
  memcpy(q, pairs + 2 * entry[3], 2);
  memcpy(q + 2, pairs + 2 * entry[2], 2);
  memcpy(q + 4, "H\n", 2);
  return q + 6;
}

}  // namespace

void list_line_entries(uint32_t& consumed, uint32_t length, bool wide) {
  const uint32_t entry = wide ? 6 : 4;
  while (consumed < length && length - consumed >= entry) {
    uint32_t whole = (length - consumed) / entry;
    const auto in_buffer = static_cast<uint32_t>(static_cast<size_t>(read_end - read_cursor) / entry);
    if (whole > in_buffer) whole = in_buffer;
    if (whole > LINE_ENTRIES_AT_ONCE) whole = LINE_ENTRIES_AT_ONCE;
    if (whole == 0) {
      // An entry that the end of the buffer cuts: through the reader.
      uint8_t bytes[6];
      for (uint32_t i = 0; i < entry; i++) bytes[i] = next_byte();
      consumed += entry;
      char* p = out_reserve(LINE_ENTRY_ROOM);
      out_commit(put_line_entry(p, bytes, wide));
      continue;
    }
    const uint8_t* from = read_cursor;
    char* p = out_reserve(whole * LINE_ENTRY_ROOM);
    for (uint32_t i = 0; i < whole; i++) {
      p = put_line_entry(p, from, wide);
      from += entry;
    }
    read_cursor = from;
    consumed += whole * entry;
    out_commit(p);
  }
}

namespace {

// Whether the modern FIXUPP reads nothing of its subrecords: no FIXUPP can
// be listed (as decode_fixups has it).
bool fixups_unread() {
  return (select_mask & SEL_VERBOSE) == 0 || (select_mask & type_mask) == 0 || out_listing_off;
}

__attribute__((noinline)) void decode_fixupp_fully(bool show) {
  if (file_modern) {
    decode_fixups(show);
  } else {
    decode_label_only(show);
  }
}

__attribute__((noinline)) void decode_lidata_fully(bool show) {
  if (file_modern) {
    decode_iterated(show);
  } else {
    decode_label_only(show);
  }
}

__attribute__((noinline)) void decode_label_only_fully(bool show) { decode_label_only(show); }

}  // namespace

// An unshown record of which nothing is read but its checksum (a record that
// is only dumped, the classic FIXUPP and LIDATA, the modern FIXUPP when no
// FIXUPP is listed and the modern LIDATA): passed over at once.
bool pass_contents(const uint8_t* contents, uint16_t length) {
  read_cursor = contents + length;
  return true;
}
bool pass_fixupp(const uint8_t* contents, uint16_t length) {
  if (file_modern && !fixups_unread()) return false;
  read_cursor = contents + length;
  return true;
}

void decode_blkdef(bool show) { decode_label_only_fully(show); }
void decode_blkend(bool show) { decode_label_only_fully(show); }
void decode_typdef(bool show) { decode_label_only_fully(show); }
void decode_fixupp(bool show) { decode_fixupp_fully(show); }
void decode_lidata(bool show) { decode_lidata_fully(show); }

namespace {

// The general way of decode_ledata, apart from its short way so that the
// short way sets up none of its frame.
__attribute__((noinline)) void decode_ledata_fully(bool show) {
  uint16_t segment_index;
  unsigned index_bytes;
  const bool wide = record_is_wide();
  uint32_t offset;
  if (show && !out_listing_off && read_end - read_cursor >= 6) {
    // The segment index and the offset (at most 6 bytes) lie in the buffer:
    // taken from there, and the line written at once, as
    // "Segment:%-20s  Offset:%04.4XH\n" (8 digits when wide) after the label.
    const uint8_t* const c = read_cursor;
    uint16_t position = 0;
    segment_index = index_here(c, position);
    index_bytes = position;
    offset = wide ? static_cast<uint32_t>(word_at(c, position)) |
                        (static_cast<uint32_t>(word_at(c, static_cast<uint16_t>(position + 2))) << 16)
                  : word_at(c, position);
    read_cursor = c + position + (wide ? 4 : 2);
    // The name has room behind it for pieces of 32.
    char* p = out_make_room(out_buffer + out_fill, 16 + 2 + 8 + 160 + 9 + 8 + 2 + 16);
    p = line_parts::put_label(p);
    memcpy(p, "Segment:", 8);
    p = line_parts::put_padded_table_name<20>(p + 8, segment_name_text(segment_index));
    memcpy(p, "  Offset:", 9);
    p += 9;
    if (wide) p = line_parts::put_hex4(p, offset >> 16);
    p = line_parts::put_hex4(p, offset & 0xFFFF);
    memcpy(p, "H\n", 2);
    out_fill = static_cast<size_t>(p + 2 - out_buffer);
    out_line_done();
  } else {
    index_bytes = read_index(segment_index);
    offset = read_offset(wide);
    if (show) {
      out_labelled<"Segment:%-20s">(segment_name_text(segment_index));
      if (wide) {
        out<"  Offset:%08.8lXH\n">(static_cast<uint64_t>(offset));
      } else {
        out<"  Offset:%04.4XH\n">(unsigned{offset});
      }
    }
  }
  // The dump's offsets count from the first data byte.  The data of LEDATA32
  // are never fewer than none; LEDATA's count wraps as the classic reading
  // has it.
  const uint16_t fields = static_cast<uint16_t>(index_bytes + (wide ? 4 : 2));
  uint16_t data_bytes = static_cast<uint16_t>(content_length() - fields);
  if (wide && content_length() < fields) data_bytes = 0;
  dump_rest(data_bytes, details(show));
  end_record();
}

}  // namespace

// Unshown and long enough for the segment index and the offset: nothing of
// it is read but its checksum.
bool pass_ledata(const uint8_t* p, uint16_t length) {
  if (length < 1) return false;
  const uint16_t fields = static_cast<uint16_t>(((p[0] & 0x80) ? 2 : 1) + (record_is_wide() ? 4 : 2));
  if (length < fields) return false;
  read_cursor = p + length;
  return true;
}

void decode_ledata(bool show) { decode_ledata_fully(show); }

void decode_linnum(bool show) {
  uint16_t group_index;
  uint16_t segment_index;
  uint32_t consumed = read_index(group_index);
  consumed += read_index(segment_index);
  if (show) {
    // Both lookups give their text in the same buffer: print the first before
    // asking for the second.
    out_labelled<"Group:%-12s">(file_modern ? group_name_at(group_index) : name_text(group_index));
    out<"  Segment:%s\n">(segment_name_text(segment_index));
  }
  const uint32_t length = content_length();
  const bool verbose = details(show);
  if (!verbose) {
    // Nothing printed: the entries are passed over at once.  The 16-bit
    // form reads whole entries even past the contents, as its loop does.
    if (consumed < length) {
      uint32_t left = length - consumed;
      if (!record_is_wide()) left = (left + 3) & ~3u;
      skip_bytes(left);
    }
    end_record();
    return;
  }
  if (!record_is_wide()) {
    list_line_entries(consumed, length, false);
    // A last entry that the contents cut is read whole, past them.
    while (consumed < length) {
      uint16_t line = next_word();
      uint16_t offset = next_word();
      consumed += 4;
      out<"\t\tLine:%5u  Offset:%04.4XH\n">(unsigned{line}, unsigned{offset});
    }
  } else {
    // Whole entries only; what is left over is dumped after them.
    list_line_entries(consumed, length, true);
    if (consumed < length) dump_rest(static_cast<uint16_t>(length - consumed), true);
  }
  end_record();
}

void decode_unknown(bool show) {
  // Reported whether shown or not.  A record of a later type that the
  // classic reading meets here is one that the modern reading would read.
  if (is_later_type(record_type)) later_records_reported++;
  report_error(ERROR_RECORD, "Unknown record type");
  dump_rest(content_length(), details(show));
  end_record();
}
