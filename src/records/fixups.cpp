// SPDX-License-Identifier: MIT
// FIXUPP subrecords: taken apart into values, and their texts for the listing.
#include "records/fixups.h"

#include <cstring>

#include "stream/output.h"
#include "tables/tables.h"

fixup_threads module_threads;

void reset_fixup_threads(fixup_threads& threads) { threads = fixup_threads{}; }

namespace {

// The bytes of a subrecord.  Checked: 0 past the end of the contents, which
// is noted.  Unchecked: for a subrecord that cannot reach the end (a FIXUP
// takes at most 11 bytes).
template <bool CHECKED>
struct subrecord_bytes {
  // Copies of the source's fields while the subrecord is read, so that they
  // stay in registers; the position goes back into the source at the end.
  const uint8_t* bytes;
  uint32_t position;
  uint32_t length;
  bool cut_off = false;

  explicit subrecord_bytes(const fixup_source& source)
      : bytes(source.bytes), position(source.position), length(source.length) {}

  uint8_t byte() {
    if (!CHECKED) return bytes[position++];
    if (position < length) return bytes[position++];
    cut_off = true;
    return 0;
  }
  uint16_t word() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
  }
  uint32_t dword() {
    const uint32_t low = word();
    return low | (static_cast<uint32_t>(word()) << 16);
  }
  uint16_t index() {
    const uint8_t b = byte();
    if ((b & 0x80) == 0) return b;
    return static_cast<uint16_t>(((b & 0x7F) << 8) | byte());
  }
  // The datum of a frame or target method: an index for 0 to 2, a frame
  // number for 3, nothing for the others.
  uint16_t datum(uint8_t method) {
    if (method < 3) return index();
    if (method == 3) return word();
    return 0;
  }
};
constexpr uint32_t LONGEST_SUBRECORD = 11;

// A frame or target named by thread `number`.
fixup_reference from_thread(const fixup_thread& thread, uint8_t number, uint8_t extra_method) {
  fixup_reference reference{};
  reference.by_thread = true;
  reference.thread = number;
  reference.known = thread.defined;
  reference.method = static_cast<uint8_t>((thread.defined ? thread.method : 0) | extra_method);
  reference.datum = thread.defined ? thread.datum : 0;
  return reference;
}

fixup_reference given(uint8_t method, uint16_t datum) {
  fixup_reference reference{};
  reference.method = method;
  reference.datum = datum;
  reference.known = true;
  return reference;
}

}  // namespace

namespace {

template <bool CHECKED>
[[gnu::always_inline]] inline fixup_subrecord read_subrecord(fixup_source& source, bool wide,
                                                             fixup_threads& threads) {
  subrecord_bytes<CHECKED> in(source);
  fixup_subrecord s{};
  const uint8_t first = in.byte();
  if ((first & 0x80) == 0) {
    // THREAD: 0 D 0 method(3) thread(2).
    s.is_thread = true;
    s.frame_thread = (first & 0x40) != 0;
    s.thread = first & 3;
    if (s.frame_thread) {
      const uint8_t method = (first >> 2) & 7;
      s.frame = given(method, in.datum(method));
      threads.frame[s.thread] = fixup_thread{true, method, s.frame.datum};
    } else {
      // A target thread's method is the low two bits of the field.
      const uint8_t method = (first >> 2) & 3;
      s.target = given(method, in.datum(method));
      threads.target[s.thread] = fixup_thread{true, method, s.target.datum};
    }
    s.cut_off = in.cut_off;
    source.position = in.position;
    return s;
  }
  // FIXUP: 1 M location(4) offset(10), then F frame(3) T P target(2).
  const uint8_t second = in.byte();
  s.segment_relative = (first & 0x40) != 0;
  s.location = (first >> 2) & 0x0F;
  s.offset = static_cast<uint16_t>(((first & 3) << 8) | second);
  const uint8_t fix_data = in.byte();
  const uint8_t frame = (fix_data >> 4) & 7;
  const uint8_t target = fix_data & 3;
  const bool no_displacement = (fix_data & 0x04) != 0;
  if (fix_data & 0x80) {
    s.frame = from_thread(threads.frame[frame & 3], frame & 3, 0);
  } else {
    s.frame = given(frame, in.datum(frame));
  }
  const uint8_t p_bit = no_displacement ? 4 : 0;
  if (fix_data & 0x08) {
    s.target = from_thread(threads.target[target], target, p_bit);
  } else {
    // Targets 4 to 7 (P set) take the datum of 0 to 3.
    s.target = given(static_cast<uint8_t>(target | p_bit), in.datum(target));
  }
  if (!no_displacement) {
    s.has_displacement = true;
    s.displacement = wide ? in.dword() : in.word();
  }
  s.cut_off = in.cut_off;
  source.position = in.position;
  return s;
}

}  // namespace

fixup_subrecord read_fixup_subrecord(fixup_source& source, bool wide, fixup_threads& threads) {
  if (source.length - source.position >= LONGEST_SUBRECORD) {
    return read_subrecord<false>(source, wide, threads);
  }
  return read_subrecord<true>(source, wide, threads);
}

uint8_t fixup_location(uint8_t stored, bool easy_omf) {
  if (easy_omf && stored == 5) return LOCATION_OFFSET32;
  if (easy_omf && stored == 6) return LOCATION_POINTER48;
  return stored;
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

char* put(char* dest, const char* text, size_t length) {
  memcpy(dest, text, length);
  return dest + length;
}
template <size_t N>
char* put(char* dest, const char (&text)[N]) {
  return put(dest, text, N - 1);
}
// A name from the tables, copied in pieces of 16 bytes (the tables have room
// for that behind every name; `dest` has room for it too).
char* put_name(char* dest, counted_text text) {
  static_assert(NAME_READ_SLACK == 16);
  for (size_t at = 0; at < text.length; at += 16) memcpy(dest + at, text.text + at, 16);
  return dest + text.length;
}

// "SI(name)" and the like: the method's letters and the name in parentheses.
char* named(char* dest, const char (&letters)[3], counted_text name) {
  dest = put(dest, letters);
  *dest++ = '(';
  dest = put_name(dest, name);
  *dest++ = ')';
  return dest;
}

}  // namespace

size_t fixup_location_text(char* dest, uint8_t stored, bool easy_omf) {
  static const counted_text names[16] = {
      {"LOBYTE", 6}, {"OFFSET", 6}, {"BASE", 4},      {"POINTER", 7}, {"HIBYTE", 6},
      {"LOFFSET", 7}, {nullptr, 0}, {nullptr, 0},      {nullptr, 0},   {"OFFSET32", 8},
      {nullptr, 0},   {"POINTER48", 9}, {nullptr, 0}, {"LOFFSET32", 9}, {nullptr, 0},
      {nullptr, 0}};
  const uint8_t location = fixup_location(stored, easy_omf);
  char* end = dest;
  if (location < 16 && names[location].text != nullptr) {
    end = put(dest, names[location].text, names[location].length);
  } else {
    *end++ = HEX_DIGITS[(stored >> 4) & 0xF];
    *end++ = HEX_DIGITS[stored & 0xF];
    *end++ = 'H';
  }
  *end = 0;
  return static_cast<size_t>(end - dest);
}

namespace {

// The text of a frame or a target at `dest`; gives its end.
inline __attribute__((always_inline)) char* put_reference(char* dest,
                                                           const fixup_reference& reference,
                                                           bool is_frame) {
  char* p = dest;
  if (reference.by_thread) {
    *p++ = is_frame ? 'F' : 'T';
    *p++ = static_cast<char>('0' + (reference.thread & 3));
    *p++ = ':';
    if (!reference.known) {
      *p++ = '?';
      return p;
    }
  }
  const uint8_t method = reference.method & 7;
  const uint16_t datum = reference.datum;
  // Frames 0 to 2 and targets 0 to 2 and 4 to 6 name their datum.
  const unsigned naming = is_frame ? (method < 3 ? method : 3u) : ((method & 3) < 3 ? method & 3u : 3u);
  switch (naming) {
    case 0: p = named(p, "SI", segment_name_text(datum)); break;
    case 1: p = named(p, "GI", group_name_at(datum)); break;
    case 2: p = named(p, "EI", extern_name_at(datum)); break;
    default:
      if (!is_frame) {
        *p++ = 'T';
        *p++ = static_cast<char>('0' + method);
      } else if (method == 3) {
        p = put(p, "FRAME");
      } else if (method == 4) {
        p = put(p, "LOCATION");
      } else if (method == 5) {
        p = put(p, "TARGET");
      } else {
        *p++ = 'F';
        *p++ = static_cast<char>('0' + method);
      }
      break;
  }
  return p;
}

}  // namespace

size_t fixup_reference_text(char* dest, const fixup_reference& reference, bool is_frame) {
  char* end = put_reference(dest, reference, is_frame);
  *end = 0;
  return static_cast<size_t>(end - dest);
}

namespace {
// The location names as the listing prints them, padded to ten columns;
// empty for the locations without a name.
constexpr char PADDED_LOCATIONS[16][11] = {
    "LOBYTE    ", "OFFSET    ", "BASE      ", "POINTER   ", "HIBYTE    ", "LOFFSET   ", "", "",
    "",           "OFFSET32  ", "",           "POINTER48 ", "",           "LOFFSET32 ", "", ""};
}  // namespace

namespace {

// The start of a FIXUP line by its M bit, stored as 16 bytes.
constexpr char FIXUP_HEADS[2][16] = {"\t\tFIXUP  SELF ", "\t\tFIXUP  SEG  "};
constexpr size_t FIXUP_HEAD_LENGTH = 14;

// For every stored location type (as TIS OMF 1.1 numbers them), what follows
// the head up to the frame: the location's name padded to ten columns (for a
// location without one, places for its two digits and the H), "Offset:", three
// places for the offset's digits and "H  Frame:"; 29 bytes stored as 32.
struct location_parts {
  char text[16][32];
};
constexpr size_t LOCATION_PART_LENGTH = 29;
constexpr size_t OFFSET_DIGITS_AT = 17;
constexpr location_parts make_location_parts() {
  location_parts t{};
  constexpr char tail[] = "Offset:000H  Frame:";
  for (int location = 0; location < 16; location++) {
    const char* name = PADDED_LOCATIONS[location][0] != 0 ? PADDED_LOCATIONS[location] : "00H       ";
    for (int i = 0; i < 10; i++) t.text[location][i] = name[i];
    for (int i = 0; i < 19; i++) t.text[location][10 + i] = tail[i];
  }
  return t;
}
constexpr location_parts LOCATION_PARTS = make_location_parts();
// "  Target:", stored as 16 bytes.
constexpr char TARGET_PART[16] = "  Target:";
constexpr size_t TARGET_PART_LENGTH = 9;

// A FIXUP line at `p`; gives its end.  The constant parts are stored whole,
// past their ends; the line's room holds that.
char* put_fixup_line(char* p, const fixup_subrecord& s, bool wide, bool easy_omf) {
  const char* pairs = format_detail::HEX_PAIRS_UPPER;
  memcpy(p, FIXUP_HEADS[s.segment_relative ? 1 : 0], 16);
  p += FIXUP_HEAD_LENGTH;
  const uint8_t location = fixup_location(s.location, easy_omf);
  const bool named_location = location < 16 && PADDED_LOCATIONS[location][0] != 0;
  memcpy(p, LOCATION_PARTS.text[named_location ? location : 6], 32);
  if (!named_location) memcpy(p, pairs + 2 * (s.location & 0xFF), 2);
  p[OFFSET_DIGITS_AT] = HEX_DIGITS[(s.offset >> 8) & 3];
  memcpy(p + OFFSET_DIGITS_AT + 1, pairs + 2 * (s.offset & 0xFF), 2);
  p += LOCATION_PART_LENGTH;
  p = put_reference(p, s.frame, true);
  memcpy(p, TARGET_PART, 16);
  p += TARGET_PART_LENGTH;
  p = put_reference(p, s.target, false);
  if (s.has_displacement) {
    *p++ = '+';
    if (wide) {
      memcpy(p, pairs + 2 * (s.displacement >> 24), 2);
      memcpy(p + 2, pairs + 2 * ((s.displacement >> 16) & 0xFF), 2);
      p += 4;
    }
    memcpy(p, pairs + 2 * ((s.displacement >> 8) & 0xFF), 2);
    memcpy(p + 2, pairs + 2 * (s.displacement & 0xFF), 2);
    p[4] = 'H';
    p += 5;
  }
  *p++ = '\n';
  return p;
}

// A THREAD line at `p`; gives its end.
char* put_thread_line(char* p, const fixup_subrecord& s) {
  p = put(p, "\t\tTHREAD ");
  *p++ = s.frame_thread ? 'F' : 'T';
  *p++ = static_cast<char>('0' + s.thread);
  *p++ = ' ';
  *p++ = ' ';
  // A target thread's method text is that of its low two bits.
  p = put_reference(p, s.frame_thread ? s.frame : s.target, s.frame_thread);
  *p++ = '\n';
  return p;
}

}  // namespace

void list_fixups(const uint8_t* contents, uint32_t length, bool wide, bool easy_omf,
                 fixup_threads& threads) {
  if (out_listing_off) return;
  fixup_source source{contents, length, 0};
  // The lines straight into the output buffer, room for a batch of them
  // made at once.
  constexpr unsigned BATCH = 32;
  while (source.position < source.length) {
    char* p = out_reserve(BATCH * FIXUP_LINE_SIZE);
    for (unsigned k = 0; k < BATCH && source.position < source.length; k++) {
      // Read in place here, so that the fields stay in registers on the way
      // to the line.
      const fixup_subrecord s = source.length - source.position >= LONGEST_SUBRECORD
                                    ? read_subrecord<false>(source, wide, threads)
                                    : read_subrecord<true>(source, wide, threads);
      p = s.is_thread ? put_thread_line(p, s) : put_fixup_line(p, s, wide, easy_omf);
    }
    out_commit(p);
  }
}
