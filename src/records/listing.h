// SPDX-License-Identifier: MIT
// Listing lines that begin with the current record's label.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/state.h"
#include "stream/output.h"
#include "tables/tables.h"

// The label as a counted text.  It ends in a zero byte within its 16, so the
// first zero of the 16 gives its length.
inline counted_text label_text() {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record_label));
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
  return {record_label, static_cast<size_t>(std::countr_zero(zeros))};
#else
  return {record_label, strlen(record_label)};
#endif
}

namespace label_detail {
// The format `tail` behind `head` (both without their zero bytes but one).
template <size_t H, size_t N>
constexpr format_text<H + N - 1> joined(const char (&head)[H], const format_text<N>& tail) {
  char text[H + N - 1]{};
  for (size_t i = 0; i + 1 < H; i++) text[i] = head[i];
  for (size_t i = 0; i < N; i++) text[H - 1 + i] = tail.text[i];
  return format_text<H + N - 1>(text);
}
}  // namespace label_detail

// out<"%s" + the label's tabs + F>(record_label, arguments...): a listing line
// that begins with the label, then two tabs, or one after a label of 8 or more
// characters, so that the text after it starts in column 16.  Each width of tabs has a format of its own, so
// that the tabs cost nothing at run time.
template <format_text F, typename... Args>
inline void out_labelled(const Args&... arguments) {
  static constexpr auto TWO_TABS = label_detail::joined("%s\t\t", F);
  static constexpr auto ONE_TAB = label_detail::joined("%s\t", F);
  if (record_label[7] != 0) {
    out<ONE_TAB>(label_text(), arguments...);
  } else {
    out<TWO_TABS>(label_text(), arguments...);
  }
}

// The length of the current record's contents: its length field less the
// checksum byte (16-bit, so a length field of 0 wraps).
inline uint16_t content_length() { return static_cast<uint16_t>(record_length - 1); }

// index_at expanded in place: an index of one byte, or of two when the first
// has its top bit set.  A walk that may step past a record of 65,535 bytes
// keeps its position in 32 bits.
template <typename Position>
[[gnu::always_inline]] inline uint16_t index_here(const uint8_t* buffer, Position& position) {
  const uint8_t first = buffer[position];
  if ((first & 0x80) == 0) {
    position = static_cast<Position>(position + 1);
    return first;
  }
  const uint8_t low = buffer[position + 1];
  position = static_cast<Position>(position + 2);
  return static_cast<uint16_t>(((first & 0x7F) << 8) | low);
}

// out<"%s">(label_text()), or out<"%s\n"> with `Newline`: the label alone,
// written in place (the label is read as its 16 bytes).
template <bool Newline>
inline void out_label_alone() {
  if (out_listing_off) return;
  char* p = out_make_room(out_buffer + out_fill, 32);
  const counted_text label = label_text();
  memcpy(p, label.text, 16);
  p += label.length;
  if constexpr (Newline) *p++ = '\n';
  out_fill = static_cast<size_t>(p - out_buffer);
  out_line_done();
}

// The "\t\tLine:%5u  Offset:%04.4XH" lines (offsets of 8 digits when wide) of
// LINNUM and LINSYM: the whole entries (a line number and a 2- or 4-byte
// offset) that lie in the `length` bytes of contents after `consumed`,
// read through the reader; `consumed` moves past them.
void list_line_entries(uint32_t& consumed, uint32_t length, bool wide);

// ---- lines written straight into the output buffer ----
// For the listing's busiest lines: the caller makes the room for the whole
// line (out_make_room), writes its parts with these, then sets out_fill and
// calls out_line_done().  The stores may run up to 32 bytes past what they
// write, which the room must hold.
namespace line_parts {

// The label and its one or two tabs, as out_labelled writes them.
inline char* put_label(char* p) {
  const counted_text label = label_text();
  memcpy(p, label.text, 16);
  p += label.length;
  memcpy(p, "\t\t", 2);
  return p + (record_label[7] != 0 ? 1 : 2);
}

// A name of the module tables, which have NAME_READ_SLACK bytes behind every
// name: its first 32 bytes whatever its length, then the rest in pieces of
// 32 (most names of segments, classes and LNAMES take none).
[[gnu::always_inline]] inline char* put_table_name(char* p, counted_text name) {
  static_assert(NAME_READ_SLACK >= 32);
  memcpy(p, name.text, 32);
  for (size_t at = 32; at < name.length; at += 32) memcpy(p + at, name.text + at, 32);
  return p + name.length;
}

// The same for the names of symbols, whose lengths vary across 32 (decorated
// names of 16 to 63 bytes are common): the first 32 bytes, then, for a name
// of up to 64, the 32 that end where it ends (or the first 32 again), so that
// no branch depends on the length; a longer name in pieces of 32.
[[gnu::always_inline]] inline char* put_symbol_name(char* p, counted_text name) {
  static_assert(NAME_READ_SLACK >= 32);
  memcpy(p, name.text, 32);
  if (name.length > 64) [[unlikely]] {
    for (size_t at = 32; at < name.length; at += 32) memcpy(p + at, name.text + at, 32);
  } else {
    const size_t tail = (name.length > 32 ? name.length : 32) - 32;
    memcpy(p + tail, name.text + tail, 32);
  }
  return p + name.length;
}

// The same, left-aligned in `Width` columns (at most 32): spaces over
// whatever the pieces put behind the name.
template <size_t Width>
[[gnu::always_inline]] inline char* put_padded_table_name(char* p, counted_text name) {
  static_assert(Width <= 32);
  char* end = put_table_name(p, name);
  memset(end, ' ', Width);
  return p + (name.length > Width ? name.length : Width);
}

// After each line of a batch written into one reservation: on a terminal the
// line goes out at once, as out_line_done has it; gives where to go on
// writing (the room left is the reservation's, or more).
inline char* line_done_in_batch(char* p) {
  if (out_line_check) [[unlikely]] {
    out_fill = static_cast<size_t>(p - out_buffer);
    out_line_done_slow();
    p = out_buffer + out_fill;
  }
  return p;
}

// A number in as many digits as it has, as "%lu" writes it.
inline char* put_decimal(char* p, uint64_t value) {
  // From the number of bits, t: the value has t or t + 1 digits, t + 1 when
  // it is at least 10^t (0 counts as 1, of one digit too).
  const uint64_t odd = value | 1;
  const unsigned estimate = (static_cast<unsigned>(std::bit_width(odd)) * 1233) >> 12;
  const unsigned digits = estimate + 1 - (odd < format_detail::POWERS_OF_TEN.value[estimate] ? 1 : 0);
  format_detail::put_decimal_before<true>(p + digits, value);
  return p + digits;
}

// Four hexadecimal digits of a 16-bit value, as "%04.4X" writes them.
inline char* put_hex4(char* p, unsigned value) {
  memcpy(p, format_detail::HEX_PAIRS_UPPER + 2 * ((value >> 8) & 0xFF), 2);
  memcpy(p + 2, format_detail::HEX_PAIRS_UPPER + 2 * (value & 0xFF), 2);
  return p + 4;
}

// "Group:%-12s  Segment:%s\n" with the segment's name, or, for a segment
// index of 0, "Group:%-12s  Segment:0  Frame:%04.4XH\n"; needs room for
// 6 + 144 + 19 + 144 + 16 bytes.
[[gnu::always_inline]] inline char* put_group_segment_line(char* p, counted_text group, uint16_t segment_index,
                                    unsigned frame) {
  memcpy(p, "Group:", 6);
  p = put_padded_table_name<12>(p + 6, group);
  if (segment_index != 0) {
    memcpy(p, "  Segment:", 10);
    p = put_table_name(p + 10, segment_name_text(segment_index));
  } else {
    memcpy(p, "  Segment:0  Frame:", 19);
    p = put_hex4(p + 19, frame);
    *p++ = 'H';
  }
  *p++ = '\n';
  return p;
}

}  // namespace line_parts
