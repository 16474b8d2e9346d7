// SPDX-License-Identifier: MIT
// Names, segments and groups: LNAMES, SEGDEF and GRPDEF.  LNAMES and SEGDEF
// fill the module tables whether or not they are shown.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/report_seam.h"
#include "base/state.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

// The contents of one SEGDEF, a zero byte, and zeros for the fields of a
// record that ends early.
uint8_t segdef_buffer[129 + 16];

namespace {

constexpr counted_text counted(const char* text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  return {text, n};
}

constexpr counted_text alignment_names[8] = {counted("ABS"),  counted("BYTE"), counted("WORD"),
                                             counted("PARA"), counted("PAGE"), counted(""),
                                             counted(""),     counted("")};
constexpr counted_text combine_names[8] = {counted("PRIVATE"), counted(""),       counted("PUBLIC"),
                                           counted(""),        counted(""),       counted("STACK"),
                                           counted("COMMON"),  counted("")};
// The names of the 32-bit form, which knows the alignments and combinations
// of TIS OMF 1.1.
constexpr counted_text alignment_names_32[8] = {counted("ABS"),  counted("BYTE"),  counted("WORD"),
                                                counted("PARA"), counted("PAGE"),  counted("DWORD"),
                                                counted("PAGE4K"), counted("")};
constexpr counted_text combine_names_32[8] = {counted("PRIVATE"), counted(""),      counted("PUBLIC"),
                                              counted(""),        counted("PUBLIC"), counted("STACK"),
                                              counted("COMMON"),  counted("PUBLIC")};
constexpr counted_text USE32 = counted("USE32 ");
constexpr counted_text USE16 = counted("USE16 ");
constexpr counted_text NO_USE = counted("");
// The access byte of Easy OMF-386 after the overlay index.
constexpr counted_text ACCESS_NAMES[4] = {counted("  Access:RO"), counted("  Access:EO"),
                                          counted("  Access:ER"), counted("  Access:RW")};
constexpr counted_text NO_ACCESS = counted("");

// The start of a SEGDEF line of verbose output up to its size, for each
// reading (16-bit, 32-bit), alignment, combination and width (none, USE16,
// USE32): "BYTE PUBLIC USE32 Size:" and its kind, stored as 32 bytes, at
// segdef_head(wide, acbp, use).
struct segdef_heads {
  char text[2 * 8 * 8 * 3][32];
  uint8_t length[2 * 8 * 8 * 3];
};
// The alignment and combination are the top six bits of the ACBP byte.
constexpr unsigned segdef_head(bool wide, uint8_t acbp, unsigned use) {
  return ((wide ? 64u : 0u) + (acbp >> 2)) * 3 + use;
}
constexpr segdef_heads make_segdef_heads() {
  segdef_heads t{};
  const counted_text uses[3] = {NO_USE, USE16, USE32};
  for (int wide = 0; wide < 2; wide++)
    for (int alignment = 0; alignment < 8; alignment++)
      for (int combine = 0; combine < 8; combine++)
        for (int use = 0; use < 3; use++) {
          const unsigned head = segdef_head(wide != 0, static_cast<uint8_t>((alignment << 5) | (combine << 2)),
                                            static_cast<unsigned>(use));
          char* d = t.text[head];
          size_t n = 0;
          const counted_text parts[5] = {
              (wide ? alignment_names_32 : alignment_names)[alignment], counted(" "),
              (wide ? combine_names_32 : combine_names)[combine], counted(" "), uses[use]};
          for (const counted_text& part : parts)
            for (size_t i = 0; i < part.length; i++) d[n++] = part.text[i];
          for (const char c : {'S', 'i', 'z', 'e', ':'}) d[n++] = c;
          t.length[head] = static_cast<uint8_t>(n);
        }
  return t;
}
constexpr segdef_heads SEGDEF_HEADS = make_segdef_heads();

// The verbose line of a SEGDEF that is not absolute, straight into the
// output buffer: as "%s %s %sSize:%5lu Name:%-20s Class:%-12s Overlay:%s%s\n"
// after the label.
void put_segdef_line(unsigned head, uint64_t size, counted_text name, counted_text class_name,
                     counted_text overlay, unsigned access) {
  // The label, the head, 20 digits, the three names with their pieces'
  // slack, the access and the stores past the end.
  constexpr size_t ROOM = 16 + 32 + 20 + 3 * (128 + 32) + 16 + 64;
  if (out_listing_off) return;
  char* p = out_make_room(out_buffer + out_fill, ROOM);
  p = line_parts::put_label(p);
  memcpy(p, SEGDEF_HEADS.text[head], 32);
  p += SEGDEF_HEADS.length[head];
  if (size < 100000) {
    // Five places, the digits at their right.
    memset(p, ' ', 8);
    format_detail::put_decimal_before<true>(p + 5, size);
    p += 5;
  } else {
    char digits[24];
    char* const end = digits + sizeof digits;
    const char* first = format_detail::put_decimal_before<true>(end, size);
    const auto n = static_cast<size_t>(end - first);
    memcpy(p, first, n);
    p += n;
  }
  memcpy(p, " Name:", 6);
  p = line_parts::put_padded_table_name<20>(p + 6, name);
  memcpy(p, " Class:", 7);
  p = line_parts::put_padded_table_name<12>(p + 7, class_name);
  memcpy(p, " Overlay:", 9);
  p = line_parts::put_table_name(p + 9, overlay);
  // The access texts by their number, none as 4, each stored as 16 bytes.
  static constexpr char ACCESS_PARTS[5][16] = {"  Access:RO", "  Access:EO", "  Access:ER",
                                               "  Access:RW", ""};
  memcpy(p, ACCESS_PARTS[access], 16);
  p += access < 4 ? ACCESS_NAMES[access].length : 0;
  *p++ = '\n';
  out_fill = static_cast<size_t>(p - out_buffer);
  out_line_done();
}

uint32_t dword_at(const uint8_t* buffer, uint16_t position) {
  return word_at(buffer, position) | (static_cast<uint32_t>(word_at(buffer, position + 2)) << 16);
}

// A segment's width: the P bit of its attribute byte.  Easy OMF-386 may add
// an access byte after the overlay index: the access in bits 0 and 1, bit 2
// set for a USE32 segment; without it a segment is USE32, and the P bit is
// not used.
struct segment_width {
  bool use32;
  bool has_access;
  uint8_t access;
};
segment_width width_of(const uint8_t* b, uint16_t after_name, uint16_t length, uint8_t acbp,
                       bool easy) {
  uint16_t after_indexes = after_name;
  index_at(b, after_indexes);
  index_at(b, after_indexes);
  const bool has_access = easy && after_indexes < length;
  const uint8_t access = has_access ? b[after_indexes] : 0x04;
  return {easy ? (access & 0x04) != 0 : (acbp & 0x01) != 0, has_access, access};
}

}  // namespace

namespace {

// The names of an unshown LNAMES record from `cursor` up to `stop`, while
// each lies whole in the buffer and fits the store: numbered and given their
// room, and their texts copied when KEEP is set, as the general way would.
// With ALL, nothing of the tables' or the reader's state moves unless every
// name goes in (the entries and texts written past the ones in use are not
// looked at), so that for any other record the general way reads it afresh.
// Gives where the walk stopped: before `stop` when a name did not go in.
template <bool AS_STORED, bool KEEP, bool ALL>
const uint8_t* names_in_buffer(const uint8_t* cursor, const uint8_t* const stop) {
  const uint8_t* const end = read_end;
  uint16_t count = name_count;
  char* next = pool_next;
  uint32_t left = pool_left;
  while (cursor < stop) {
    const uint8_t n = cursor[0];
    // At the end of the block this reads a byte of the slack behind it, and
    // stops.
    if (end - cursor <= n) break;
    const uint32_t stored = AS_STORED || n != 0 ? n : 2;
    if (count >= NAME_TABLE_SIZE || left < stored + 1 + TEXT_SLACK) break;
    if constexpr (KEEP) {
      if (AS_STORED || n != 0) {
        reader_words::copy_words(cursor + 1, reinterpret_cast<uint8_t*>(next), n, !AS_STORED);
        next[n] = 0;
      } else {
        memcpy(next, "{}", 3);
      }
    }
    name_lengths[count] = static_cast<uint16_t>(stored);
    name_table[count++] = next;
    next += stored + 1;
    left -= stored + 1;
    cursor += 1 + n;
  }
  if (ALL && cursor < stop) return cursor;
  read_cursor = cursor;
  name_count = count;
  pool_next = next;
  pool_left = left;
  return cursor;
}

// The names of an unshown LNAMES record from the start of its contents
// (`length` bytes), as many as go in; gives the bytes taken.
template <bool AS_STORED, bool KEEP>
uint32_t unshown_names(uint32_t length) {
  const uint8_t* const start = read_cursor;
  return static_cast<uint32_t>(names_in_buffer<AS_STORED, KEEP, false>(start, start + length) - start);
}

// The names of an LNAMES record into the table: through the listing's
// printable filter (an empty name as "{}"), or as stored for the reports
// that take names so.  Each reading has its own copy of the loop.
template <bool AS_STORED>
void lnames_entries(bool show) {
  const uint32_t length = content_length();
  uint8_t name[257 + TEXT_SLACK];
  uint32_t consumed = 0;
  if (!show && unshown_short_ways) {
    // Nothing printed: the names that lie whole in the buffer and fit the
    // store go in a loop of their own; the general loop below goes on from
    // where it stops.
    consumed = name_texts_kept ? unshown_names<AS_STORED, true>(length)
                               : unshown_names<AS_STORED, false>(length);
  }
  while (consumed < length) {
    // The names that lie whole in the buffer and fit the store's chunk go
    // straight into the store, copied as read_text copies them, the reader's
    // and the store's state kept at hand.
    const uint8_t* cursor = read_cursor;
    const uint8_t* const end = read_end;
    uint16_t count = name_count;
    char* next = pool_next;
    uint32_t left = pool_left;
    // Each name's line takes at most 12 bytes for each byte that it takes
    // of the record (10 and the name, "{}" for an empty one), and its
    // stores run up to 32 bytes past its end.
    const uint32_t lines_most = 12 * (length - consumed) + 48;
    if (!AS_STORED && show && name_texts_kept && !out_listing_off && lines_most <= format_detail::LINE_TEXTS_AT_ONCE) {
      // Listed: one reservation for the lines of every name left, each
      // line "\t\t%5u  %s\n" written straight into it.
      char* p = out_make_room(out_buffer + out_fill, lines_most);
      while (consumed < length && cursor < end && end - cursor > cursor[0]) {
        const uint8_t n = cursor[0];
        const uint32_t stored = n != 0 ? n : 2;
        if (count >= NAME_TABLE_SIZE || left < stored + 1 + TEXT_SLACK) break;
        if (n != 0) {
          reader_words::copy_words(cursor + 1, reinterpret_cast<uint8_t*>(next), n, true);
          next[n] = 0;
        } else {
          memcpy(next, "{}", 3);
        }
        static constexpr char HEAD[16] = "\t\t       ";
        memcpy(p, HEAD, 16);
        format_detail::put_decimal_before<true>(p + 7, count);
        // The store has room behind the name for pieces of 32.
        p = line_parts::put_table_name(p + 9, counted_text{next, stored});
        *p++ = '\n';
        p = line_parts::line_done_in_batch(p);
        name_lengths[count] = static_cast<uint16_t>(stored);
        name_table[count++] = next;
        next += stored + 1;
        left -= stored + 1;
        cursor += 1 + n;
        consumed += n + 1u;
      }
      out_fill = static_cast<size_t>(p - out_buffer);
    } else {
      while (consumed < length && cursor < end && end - cursor > cursor[0]) {
        const uint8_t n = cursor[0];
        const uint32_t stored = AS_STORED || n != 0 ? n : 2;
        if (count >= NAME_TABLE_SIZE || left < stored + 1 + TEXT_SLACK) break;
        // The text is copied only when something of the file can read it;
        // its room is taken either way.
        if (name_texts_kept) {
          if (AS_STORED || n != 0) {
            reader_words::copy_words(cursor + 1, reinterpret_cast<uint8_t*>(next), n, !AS_STORED);
            next[n] = 0;
          } else {
            memcpy(next, "{}", 3);
          }
        }
        if (show) {
          // As stored, the name ends at a zero byte in it.
          if constexpr (AS_STORED) {
            out<"\t\t%5u  %s\n">(unsigned{count}, static_cast<const char*>(next));
          } else if (!out_listing_off) {
            // "\t\t%5u  %s\n" straight into the output buffer; the store has
            // room behind the name for pieces of 32.
            char* p = out_make_room(out_buffer + out_fill, 9 + stored + 32);
            static constexpr char HEAD[16] = "\t\t       ";
            memcpy(p, HEAD, 16);
            format_detail::put_decimal_before<true>(p + 7, count);
            p = line_parts::put_table_name(p + 9, counted_text{next, stored});
            *p++ = '\n';
            out_fill = static_cast<size_t>(p - out_buffer);
            out_line_done();
          }
        }
        name_lengths[count] = static_cast<uint16_t>(stored);
        name_table[count++] = next;
        next += stored + 1;
        left -= stored + 1;
        cursor += 1 + n;
        consumed += n + 1u;
      }
    }
    read_cursor = cursor;
    name_count = count;
    pool_next = next;
    pool_left = left;
    if (consumed >= length) break;
    // One name the general way: across a refill, a full table, a new chunk.
    uint8_t n = next_byte();
    consumed += n + 1u;
    read_text(n, name, !AS_STORED, 256, false);
    size_t name_length = n;
    if (!AS_STORED && n == 0) {
      memcpy(name, "{}", 3);
      name_length = 2;
    }
    if (show) out<"\t\t%5u  %s\n">(unsigned{name_count}, reinterpret_cast<const char*>(name));
    add_counted_name(reinterpret_cast<const char*>(name), name_length);
  }
}

}  // namespace

namespace {

// The names of an unshown LNAMES record whose contents lie whole in the
// buffer, all of them or none.
template <bool AS_STORED, bool KEEP>
bool names_in_place(const uint8_t* cursor, uint16_t length) {
  return names_in_buffer<AS_STORED, KEEP, true>(cursor, cursor + length) >= cursor + length;
}

}  // namespace

bool pass_lnames(const uint8_t* contents, uint16_t length) {
  if (names_as_stored) {
    return name_texts_kept ? names_in_place<true, true>(contents, length)
                           : names_in_place<true, false>(contents, length);
  }
  return name_texts_kept ? names_in_place<false, true>(contents, length)
                         : names_in_place<false, false>(contents, length);
}

void decode_lnames(bool show) {
  if (show) out_label_alone<true>();
  if (names_as_stored) {
    lnames_entries<true>(show);
  } else {
    lnames_entries<false>(show);
  }
  end_record();
}

namespace {

// The general way of decode_segdef, apart from its short way so that the
// short way sets up none of its frame.
__attribute__((noinline)) void decode_segdef_fully(bool show) {
  const uint16_t length = content_length();
  // The contents and zeros behind them, for the fields of a record that ends
  // early.  Short contents that lie in the buffer are taken in one load, its
  // lanes past them cleared; the others go through segdef_buffer.
  const uint8_t* b = segdef_buffer;
#if defined(__SSE2__)
  alignas(16) uint8_t fields[32];
  if (length <= 16 && read_end - read_cursor >= length) {
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i kept = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length)), lanes);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read_cursor));
    _mm_store_si128(reinterpret_cast<__m128i*>(fields), _mm_and_si128(v, kept));
    _mm_store_si128(reinterpret_cast<__m128i*>(fields + 16), _mm_setzero_si128());
    read_cursor += length;
    b = fields;
  } else
#endif
  {
    read_text(length, segdef_buffer, false, 128, true);
    // Fields beyond a short record's contents read as zeros.  (Contents over
    // the buffer end the run in the listing; a view goes on with the last 128
    // bytes that read_text kept.)
    memset(segdef_buffer + (length < 128 ? length : 128), 0, 16);
  }
  const uint8_t acbp = b[0];
  const unsigned alignment = acbp >> 5;
  const unsigned combine = (acbp >> 2) & 7;
  const bool big = (acbp & 0x02) != 0;
  const bool wide = record_is_wide();
  // An absolute segment (alignment 0) has a frame number and an offset
  // before the length.  The length: 2 bytes, or 4 in the 32-bit form; the B
  // bit means one more than the largest length the field can hold.
  const uint8_t* const length_field = b + (alignment == 0 ? 4 : 1);
  uint64_t size;
  if (wide) {
    size = big ? uint64_t{1} << 32 : dword_at(length_field, 0);
  } else {
    size = big ? 0x10000 : word_at(length_field, 0);
  }
  uint16_t position = static_cast<uint16_t>(length_field - b + (wide ? 4 : 2));
  const uint16_t name_index = index_here(b, position);
  const uint16_t position_after_name = position;
  const bool easy = wide && (record_type & 1) == 0;
  if (show) {
    const counted_text name = name_text(name_index);
    if ((select_mask & SEL_VERBOSE) == 0) {
      out_labelled<"Name:%-20s \n">(name);
    } else if (alignment != 0) {
      // The class and overlay indexes follow the name's, then Easy OMF-386's
      // access byte when the record holds one (see width_of).
      uint16_t after_indexes = position;
      const uint16_t class_index = index_here(b, after_indexes);
      const uint16_t overlay_index = index_here(b, after_indexes);
      const bool has_access = easy && after_indexes < length;
      const uint8_t access = has_access ? b[after_indexes] : 0x04;
      const bool use32 = easy ? (access & 0x04) != 0 : (acbp & 0x01) != 0;
      put_segdef_line(segdef_head(wide, acbp, !wide ? 0 : use32 ? 2 : 1), size, name,
                      name_text(class_index), name_text(overlay_index), has_access ? access & 3u : 4u);
    } else {
      const segment_width width = width_of(b, position, length, acbp, easy);
      const counted_text aligned = (wide ? alignment_names_32 : alignment_names)[alignment];
      const counted_text combined = (wide ? combine_names_32 : combine_names)[combine];
      const counted_text use = !wide ? NO_USE : width.use32 ? USE32 : USE16;
      const counted_text access = width.has_access ? ACCESS_NAMES[width.access & 3] : NO_ACCESS;
      const uint64_t bytes = size;
      out_labelled<"%s %s %sFrame:%04.4XH Offset:%04.4XH Size:%5lu Name:%-20s %s\n">(aligned,
          combined, use, unsigned{word_at(b, 1)}, unsigned{b[3]}, bytes, name, access);
    }
  }
  if (add_segment(name_index, size) && report_places()) {
    // The class follows the name, in every segment (an absolute one too).
    uint16_t class_position = position_after_name;
    set_segment_class(index_at(b, class_position),
                      width_of(b, position_after_name, length, acbp, easy).use32);
  }
  end_record();
}

}  // namespace

// Unshown, holding the fields up to the name index and fitting
// segdef_buffer, when no report places segments in their classes: its
// segment added from the buffer itself.
bool pass_segdef(const uint8_t* p, uint16_t length) {
  if (length < 5 || length > 128 || report_places()) return false;
  const uint8_t acbp = p[0];
  const bool wide = record_is_wide();
  // An absolute segment's frame and offset, the length, a name index of 2.
  const uint8_t* const size_field = p + ((acbp >> 5) == 0 ? 4 : 1);
  const uint8_t* const name_field = size_field + (wide ? 4 : 2);
  if (name_field + 2 > p + length) return false;
  uint64_t size;
  if (wide) {
    size = (acbp & 0x02) != 0 ? uint64_t{1} << 32
                              : word_at(size_field, 0) | (uint64_t{word_at(size_field, 2)} << 16);
  } else {
    size = (acbp & 0x02) != 0 ? 0x10000 : word_at(size_field, 0);
  }
  const uint16_t name_index =
      (name_field[0] & 0x80) != 0 ? static_cast<uint16_t>(((name_field[0] & 0x7F) << 8) | name_field[1])
                                  : name_field[0];
  read_cursor = p + length;
  add_segment(name_index, size);
  return true;
}

namespace {

// The fields of an unshown SEGDEF that the table keeps when segments are
// placed in their classes (size, name, class, width), in any form: the
// bytes past a record that ends early taken as zeros.  Its fields all lie in
// the first sixteen bytes, which are loaded at once (the buffer has slack
// behind it).
__attribute__((noinline)) bool segdef_placed_any_form(const uint8_t* p, uint16_t length) {
  if (length > 128) return false;
  alignas(16) uint8_t b[32];
#if defined(__SSE2__)
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i kept = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length < 16 ? length : 16)), lanes);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_store_si128(reinterpret_cast<__m128i*>(b), _mm_and_si128(v, kept));
  _mm_store_si128(reinterpret_cast<__m128i*>(b + 16), _mm_setzero_si128());
#else
  memset(b, 0, sizeof b);
  memcpy(b, p, length < 16 ? length : 16);
#endif
  const uint8_t acbp = b[0];
  const bool wide = record_is_wide();
  // An absolute segment's frame and offset come before the length.
  unsigned position = (acbp >> 5) == 0 ? 4 : 1;
  uint64_t size;
  if (wide) {
    size = (acbp & 0x02) != 0 ? uint64_t{1} << 32 : dword_at(b, static_cast<uint16_t>(position));
    position += 4;
  } else {
    size = (acbp & 0x02) != 0 ? 0x10000 : word_at(b, static_cast<uint16_t>(position));
    position += 2;
  }
  const uint16_t name_index = index_here(b, position);
  const uint16_t class_index = index_here(b, position);
  index_here(b, position);  // the overlay
  // Easy OMF-386's access byte, when the record holds one, gives the width
  // (USE32 without it); otherwise the P bit does.
  bool use32 = (acbp & 0x01) != 0;
  if (wide && (record_type & 1) == 0) use32 = position >= length || (b[position] & 0x04) != 0;
  read_cursor = p + length;
  if (add_segment(name_index, size)) set_segment_class(class_index, use32);
  return true;
}

}  // namespace

// Unshown, when the report places segments in their classes.  The usual
// record (not absolute, not Easy OMF-386, the name and class indexes of one
// byte each, both in the record) is read here; the others by
// segdef_placed_any_form.  Contents beyond segdef_buffer's 128 bytes are an
// error of the decoder.
bool pass_segdef_placed(const uint8_t* p, uint16_t length) {
  const bool wide = record_is_wide();
  const unsigned name_at = wide ? 5 : 3;
  const uint8_t acbp = p[0];
  if (length < name_at + 2 || length > 128 || (acbp >> 5) == 0 ||
      ((p[name_at] | p[name_at + 1]) & 0x80) != 0 ||
      (wide && (record_type & 1) == 0)) {
    return segdef_placed_any_form(p, length);
  }
  uint64_t size;
  if (wide) {
    size = (acbp & 0x02) != 0 ? uint64_t{1} << 32 : word_at(p, 1) | (uint64_t{word_at(p, 3)} << 16);
  } else {
    size = (acbp & 0x02) != 0 ? 0x10000 : word_at(p, 1);
  }
  read_cursor = p + length;
  if (add_segment(p[name_at], size)) set_segment_class(p[name_at + 1], (acbp & 0x01) != 0);
  return true;
}

void decode_segdef(bool show) { decode_segdef_fully(show); }

namespace {

// The general way, apart from the short way in front of it so that the short
// way sets up none of its frame.
__attribute__((noinline)) void decode_grpdef_fully(bool show) {
  if (show && !out_listing_off &&
      read_end - read_cursor >= static_cast<ptrdiff_t>(content_length()) + 3) {
    // Shown, its contents and the bytes that a component cut at their end
    // reads after them in the buffer: taken from there as the reader takes
    // them, each line written in place.
    const uint8_t* const c = read_cursor;
    const uint32_t length = content_length();
    uint32_t position = 0;
    const uint16_t group_index = index_here(c, position);
    if (file_modern || report_places()) add_group(group_index);
    // The label, then "\t\tGroup   = " and the name: names are at most 127
    // characters with room behind them for pieces of 32.
    char* p = out_make_room(out_buffer + out_fill, 16 + 12 + 144);
    const counted_text label = label_text();
    memcpy(p, label.text, 16);
    p += label.length;
    memcpy(p, "\t\tGroup   = ", 12);
    p = line_parts::put_table_name(p + 12, name_text(group_index));
    *p++ = '\n';
    out_fill = static_cast<size_t>(p - out_buffer);
    out_line_done();
    while (position < length) {
      position += 1;  // the component's type, 0xFF for a segment index
      const uint16_t segment_index = index_here(c, position);
      char* q = out_make_room(out_buffer + out_fill, 12 + 144);
      memcpy(q, "\t\tSegment = ", 12);
      q = line_parts::put_table_name(q + 12, segment_name_text(segment_index));
      *q++ = '\n';
      out_fill = static_cast<size_t>(q - out_buffer);
      out_line_done();
    }
    read_cursor = c + position;
    end_record();
    return;
  }
  uint16_t group_index;
  uint32_t consumed = read_index(group_index);
  // The modern reading numbers the groups, for the records that name them,
  // and so do the reports that place publics in them.
  if (file_modern || report_places()) add_group(group_index);
  if (show) {
    out_label_alone<false>();
    out<"\t\tGroup   = %s\n">(name_text(group_index));
  }
  const uint32_t length = content_length();
  while (consumed < length) {
    next_byte();  // the component's type, 0xFF for a segment index
    consumed += 1;
    uint16_t segment_index;
    consumed += read_index(segment_index);
    if (show) out<"\t\tSegment = %s\n">(segment_name_text(segment_index));
  }
  end_record();
}

}  // namespace

// Unshown: the group index and the components that lie whole in the buffer
// (a type byte and an index of at most 2) passed over here when they take
// the whole record.
bool pass_grpdef(const uint8_t* p, uint16_t length) {
  if (read_end - p < 2) return false;
  uint16_t position = 0;
  const uint16_t group_index = index_at(p, position);
  const uint8_t* const past = entries_end_in_buffer(p + position, position, length, 3,
                                                    [](const uint8_t* q) { return past_index(q + 1); });
  if (past == nullptr) return false;
  if (file_modern || report_places()) add_group(group_index);
  read_cursor = past;
  return true;
}

void decode_grpdef(bool show) { decode_grpdef_fully(show); }
