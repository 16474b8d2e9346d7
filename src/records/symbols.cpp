// SPDX-License-Identifier: MIT
// Symbols: EXTDEF, PUBDEF (with LOCSYM and LPUBDF), COMDEF, and the one-line
// publics/externals report.
#include <cstring>

#include "base/report_seam.h"
#include "base/state.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

namespace {

bool special() { return (select_mask & SEL_SPECIAL) != 0; }

// Passes over a counted name that will not be printed (a name of at most 255
// characters always fits its buffer, so nothing else would happen to it);
// gives its length byte.
uint8_t skip_counted_name() {
  uint8_t n = next_byte();
  skip_bytes(n);
  return n;
}
const char* text(const uint8_t* bytes) { return reinterpret_cast<const char*>(bytes); }

}  // namespace

symbol_report external(const uint8_t* name, size_t length) {
  return symbol_report{{text(name), length}, false, 0, 0, 0, 0, 0, 0};
}

namespace {

// The general way, apart from the short way in front of it so that the short
// way sets up none of its frame.
__attribute__((noinline)) void decode_extdef_fully(bool show, const char* path) {
  // The first entry continues the label's line.
  bool line_open = show && !special();
  if (line_open) out_label_alone<false>();
  const uint32_t length = content_length();
  uint8_t name[257 + TEXT_SLACK];
  uint32_t consumed = 0;
  // The lines of the listing, where a whole entry lies in the buffer: the
  // name goes through the printable filter straight into its line, and is
  // kept from there.
  const bool lines_in_place = show && !special() && !names_as_stored && !out_listing_off;
  while (consumed < length) {
    if (lines_in_place) {
      // The entries that lie whole in the buffer, the reader's cursor and
      // the output's end kept at hand.
      const uint8_t* c = read_cursor;
      const uint8_t* const end = read_end;
      char* p = out_buffer + out_fill;
      while (consumed < length && end - c >= 3 && end - c >= 3 + c[0]) {
        const uint8_t n = c[0];
        const uint8_t* at = c + 1 + n;
        uint16_t type_index = at[0];
        unsigned index_bytes = 1;
        if (type_index & 0x80) {
          type_index = static_cast<uint16_t>(((type_index & 0x7F) << 8) | at[1]);
          index_bytes = 2;
        }
        consumed += n + 1u + index_bytes;
        // "\tType:%04.4XH  Name:%s\n" after a label of 8 or more, or with two tabs.
        p = out_make_room(p, 32 + n + 16);
        if (!(line_open && record_label[7] != 0)) *p++ = '\t';
        memcpy(p, "\tType:", 6);
        memcpy(p + 6, format_detail::HEX_PAIRS_UPPER + 2 * (type_index >> 8), 2);
        memcpy(p + 8, format_detail::HEX_PAIRS_UPPER + 2 * (type_index & 0xFF), 2);
        memcpy(p + 10, "H  Name:", 8);
        char* name_at = p + 18;
        reader_words::copy_words(c + 1, reinterpret_cast<uint8_t*>(name_at), n, true);
        name_at[n] = '\n';
        if (keep_externals) add_extern(name_at, n);
        p = line_parts::line_done_in_batch(name_at + n + 1);
        c = at + index_bytes;
        line_open = false;
      }
      read_cursor = c;
      out_fill = static_cast<size_t>(p - out_buffer);
      if (consumed >= length) break;
    }
    uint8_t n = next_byte();
    consumed += n + 1u;
    // A name always fits its buffer; one that is not printed is only passed
    // (or kept as the next external).
    if (show) {
      if (names_as_stored) {
        read_text(n, name, false, 256, true);
      } else {
        read_text(n, name, true, 256, true);
      }
      if (keep_externals) add_extern(text(name), n);
    } else if (keep_externals) {
      read_extern(n);
    } else {
      skip_bytes(n);
    }
    uint16_t type_index;
    consumed += read_index(type_index);
    if (show) {
      if (special()) {
        report_symbol(external(name, n), path);
      } else {
        // The first entry goes on after the label, in column 16.
        if (line_open && record_label[7] != 0) {
          out<"\tType:%04.4XH  Name:%s\n">(unsigned{type_index}, counted_text{text(name), n});
        } else {
          out<"\t\tType:%04.4XH  Name:%s\n">(unsigned{type_index}, counted_text{text(name), n});
        }
        line_open = false;
      }
    }
  }
  if (line_open) out<"\n">();
  end_record();
}

}  // namespace

// Unshown and nothing kept: when every entry lies whole in the buffer (a
// counted name and an index, at most 258 bytes), the record is passed over
// here.
bool pass_extdef(const uint8_t* p, uint16_t length) {
  if (keep_externals) return false;
  const auto name_and_index = [](const uint8_t* q) { return past_index(q + 1 + q[0]); };
  const uint8_t* const past = entries_end_in_buffer(p, 0, length, 258, name_and_index);
  if (past == nullptr) return false;
  read_cursor = past;
  return true;
}

void decode_extdef(bool show, const char* path) { decode_extdef_fully(show, path); }

namespace {

// The general way, apart from the short way in front of it so that the short
// way sets up none of its frame.
__attribute__((noinline)) void decode_pubdef_fully(bool show, const char* label, const char* path) {
  const bool listing = show && !special();
  const bool wide = record_is_wide();
  uint16_t group_index;
  uint16_t segment_index;
  uint32_t consumed;
  if (listing && label == record_label && !out_listing_off && read_end - read_cursor >= 6) {
    // The group and segment indexes and the frame (at most 6 bytes) lie in
    // the buffer: the record's first line is written at once.
    const uint8_t* const c = read_cursor;
    uint16_t position = 0;
    group_index = index_here(c, position);
    segment_index = index_here(c, position);
    uint16_t frame = 0;
    if (segment_index == 0) {
      frame = word_at(c, position);
      position = static_cast<uint16_t>(position + 2);
    }
    read_cursor = c + position;
    consumed = position;
    // The modern reading names the group by the GRPDEF that defined it.
    const counted_text group = file_modern ? group_name_at(group_index) : name_text(group_index);
    // The label and its tabs, "Group:" and the name in 12 places, then
    // "  Segment:" and the segment's name or 0 and the frame; the names are
    // at most 127 characters with room behind them for pieces of 32.
    char* p = out_make_room(out_buffer + out_fill, 16 + 2 + 6 + 144 + 19 + 144 + 16);
    p = line_parts::put_label(p);
    p = line_parts::put_group_segment_line(p, group, segment_index, frame);
    out_fill = static_cast<size_t>(p - out_buffer);
    out_line_done();
  } else {
    consumed = read_index(group_index);
    if (listing) {
      // The label is the record's nearly always: its length is known then.
      if (label == record_label) {
        out_label_alone<false>();
      } else {
        out<"%s">(label);
      }
      // The modern reading names the group by the GRPDEF that defined it.
      const counted_text group = file_modern ? group_name_at(group_index) : name_text(group_index);
      if (record_label[7] != 0) {
        out<"\tGroup:%-12s">(group);
      } else {
        out<"\t\tGroup:%-12s">(group);
      }
    }
    consumed += read_index(segment_index);
    if (segment_index != 0) {
      if (listing) out<"  Segment:%s\n">(segment_name_text(segment_index));
    } else {
      uint16_t frame = next_word();
      consumed += 2;
      if (listing) out<"  Segment:0  Frame:%04.4XH\n">(unsigned{frame});
    }
  }
  const uint32_t length = content_length();
  uint8_t name[257 + TEXT_SLACK];
  // The lines of the listing, where a whole entry lies in the buffer: the
  // name goes through the printable filter straight into its line.
  const bool lines_in_place = listing && !names_as_stored && !out_listing_off;
  const uint32_t offset_bytes = wide ? 4 : 2;
  while (consumed < length) {
    if (lines_in_place) {
      const uint8_t* c = read_cursor;
      const auto in_buffer = read_end - c;
      if (in_buffer >= 3 + offset_bytes && in_buffer >= 3 + offset_bytes + c[0]) {
        const uint8_t n = c[0];
        const uint8_t* at = c + 1 + n;
        const uint32_t offset = wide ? static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16)) |
                                           (static_cast<uint32_t>(at[3]) << 24)
                                     : static_cast<uint32_t>(at[0] | (at[1] << 8));
        at += offset_bytes;
        uint16_t type_index = at[0];
        unsigned index_bytes = 1;
        if (type_index & 0x80) {
          type_index = static_cast<uint16_t>(((type_index & 0x7F) << 8) | at[1]);
          index_bytes = 2;
        }
        consumed += n + 1u + offset_bytes + index_bytes;
        read_cursor = at + index_bytes;
        // "\t\tType:%04.4XH Offset:%04.4XH Name:%s\n", the offset of 8 digits when wide.
        const char* pairs = format_detail::HEX_PAIRS_UPPER;
        char* p = out_make_room(out_buffer + out_fill, 48 + n + 16);
        memcpy(p, "\t\tType:", 7);
        memcpy(p + 7, pairs + 2 * (type_index >> 8), 2);
        memcpy(p + 9, pairs + 2 * (type_index & 0xFF), 2);
        memcpy(p + 11, "H Offset:", 9);
        p += 20;
        if (wide) {
          memcpy(p, pairs + 2 * (offset >> 24), 2);
          memcpy(p + 2, pairs + 2 * ((offset >> 16) & 0xFF), 2);
          p += 4;
        }
        memcpy(p, pairs + 2 * ((offset >> 8) & 0xFF), 2);
        memcpy(p + 2, pairs + 2 * (offset & 0xFF), 2);
        memcpy(p + 4, "H Name:", 7);
        p += 11;
        reader_words::copy_words(c + 1, reinterpret_cast<uint8_t*>(p), n, true);
        p[n] = '\n';
        out_fill = static_cast<size_t>(p + n + 1 - out_buffer);
        out_line_done();
        continue;
      }
    }
    uint8_t n = show ? read_counted_text(name, 256, true, names_as_stored) : skip_counted_name();
    consumed += n + 1u;
    const uint32_t offset = read_offset(wide);
    consumed += wide ? 4 : 2;
    uint16_t type_index;
    consumed += read_index(type_index);
    if (show) {
      if (special()) {
        const symbol_report symbol = {{text(name), n}, true, SYMBOL_VALUE | SYMBOL_TYPE, 0,
                                      segment_index, group_index, type_index, offset};
        report_symbol(symbol, path);
      } else if (wide) {
        out<"\t\tType:%04.4XH Offset:%08.8lXH Name:%s\n">(unsigned{type_index},
            static_cast<uint64_t>(offset), counted_text{text(name), n});
      } else {
        out<"\t\tType:%04.4XH Offset:%04.4XH Name:%s\n">(unsigned{type_index}, unsigned{offset},
            counted_text{text(name), n});
      }
    }
  }
  end_record();
}

}  // namespace

// Unshown: the group and segment indexes and the frame (at most 6 bytes) and
// the entries that lie whole in the buffer (a counted name, an offset and an
// index, at most 262 bytes) passed over here when they take the whole record.
bool pass_pubdef(const uint8_t* start, uint16_t length) {
  if (read_end - start < 262 + 6) return false;
  uint16_t position = 0;
  index_at(start, position);  // the group
  if (index_at(start, position) == 0) position = static_cast<uint16_t>(position + 2);  // the frame
  const uint32_t offset_bytes = record_is_wide() ? 4 : 2;
  const auto name_offset_and_index = [offset_bytes](const uint8_t* p) {
    return past_index(p + 1 + p[0] + offset_bytes);
  };
  const uint8_t* const past =
      entries_end_in_buffer(start + position, position, length, 262, name_offset_and_index);
  if (past == nullptr) return false;
  read_cursor = past;
  return true;
}

void decode_pubdef(bool show, const char* label, const char* path) {
  decode_pubdef_fully(show, label, path);
}

void decode_comdef(bool show) {
  if (show) out_label_alone<true>();
  const uint32_t length = content_length();
  uint8_t name[257 + TEXT_SLACK];
  for (uint32_t consumed = 0; consumed < length;) {
    uint8_t n;
    if (show) {
      n = read_counted_text(name, 256, true);
      if (keep_externals) add_extern(text(name), n);
    } else if (keep_externals) {
      n = next_byte();
      read_extern(n);
    } else {
      n = skip_counted_name();
    }
    consumed += n + 1u;
    uint16_t type_index;
    consumed += read_index(type_index);
    uint8_t data_type = next_byte();
    consumed += 1;
    // A far communal (0x61) gives a number of elements and their size; any
    // other data type one size.
    const bool far_communal = data_type == 0x61;
    uint32_t elements = 0;
    if (far_communal) consumed += read_comdef_length(elements);
    uint32_t size;
    consumed += read_comdef_length(size);
    if (show) {
      out<"\t\tType:%04.4XH  Segtype:%02.2XH  Name:%s\n">(unsigned{type_index},
          unsigned{data_type}, counted_text{text(name), n});
      if (far_communal) {
        out<"\t\t\t%lu items of length %lu\n">(static_cast<uint64_t>(elements),
            static_cast<uint64_t>(size));
      } else {
        out<"\t\t\titem size %lu\n">(static_cast<uint64_t>(size));
      }
    }
  }
  end_record();
}
