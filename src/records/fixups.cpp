// SPDX-License-Identifier: MIT
// FIXUPP subrecords: taken apart into values, and their texts for the listing.
#include "records/fixups.h"

#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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
  static_assert(NAME_READ_SLACK >= 16);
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
    default: {
      // The methods without a datum to name, by frame or target and method:
      // at most eight bytes each.
      static constexpr char TEXTS[2][8][9] = {
          {"", "", "", "T3", "", "", "", "T7"},
          {"", "", "", "FRAME", "LOCATION", "TARGET", "F6", "F7"}};
      static constexpr uint8_t LENGTHS[2][8] = {{0, 0, 0, 2, 0, 0, 0, 2}, {0, 0, 0, 5, 8, 6, 2, 2}};
      memcpy(p, TEXTS[is_frame ? 1 : 0][method], 8);
      p += LENGTHS[is_frame ? 1 : 0][method];
      break;
    }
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

namespace {

// Every FIXUP line's start up to its frame, for each of the 32 values of the
// first byte's M bit and location (bits 6 to 2), in a module of Easy OMF-386
// or not: the head, then the location's part with places for the offset's
// digits; 43 bytes stored as 48.
constexpr size_t LINE_START_LENGTH = FIXUP_HEAD_LENGTH + LOCATION_PART_LENGTH;
struct line_starts {
  char text[2][32][48];
};
constexpr line_starts make_line_starts() {
  line_starts t{};
  for (int easy = 0; easy < 2; easy++) {
    for (int key = 0; key < 32; key++) {
      char* line = t.text[easy][key];
      const char* head = FIXUP_HEADS[key >> 4];
      for (size_t i = 0; i < FIXUP_HEAD_LENGTH; i++) line[i] = head[i];
      const int stored = key & 15;
      const uint8_t location = fixup_location(static_cast<uint8_t>(stored), easy != 0);
      const bool named_location = location < 16 && PADDED_LOCATIONS[location][0] != 0;
      const char* part = LOCATION_PARTS.text[named_location ? location : 6];
      for (size_t i = 0; i < LOCATION_PART_LENGTH; i++) line[FIXUP_HEAD_LENGTH + i] = part[i];
      if (!named_location) {
        line[FIXUP_HEAD_LENGTH] = HEX_DIGITS[stored >> 4];
        line[FIXUP_HEAD_LENGTH + 1] = HEX_DIGITS[stored & 15];
      }
    }
  }
  return t;
}
constexpr line_starts LINE_STARTS = make_line_starts();

// The frame and target texts of FIXUP lines already written in the module,
// from the frame's text up to the displacement: a line with the same fix
// data byte and datum bytes as an earlier one has the same text, as long as
// neither a thread nor the tables changed.  A text that does not fit a slot
// is not kept.
constexpr size_t KEPT_TEXT_ROOM = 112;
struct kept_text {
  // The fix data byte and the datum bytes after it (at most four) in the low
  // 40 bits, the generation the text was made in above them.
  uint64_t tag;
  uint64_t length;
  char text[KEPT_TEXT_ROOM];
};
constexpr unsigned KEPT_TEXT_BITS = 8;
kept_text kept_texts[1u << KEPT_TEXT_BITS];
// A slot holds a text of the current state when its tag carries this
// generation; they count from 1 and wrap before they reach bit 64 of a tag.
constexpr unsigned KEY_BITS = 40;
constexpr uint32_t GENERATION_END = 1u << (64 - KEY_BITS);
uint32_t kept_generation = 0;
uint64_t kept_tag_generation = 0;

// What the kept texts were made with: a new generation begins when any of
// it differs.
struct kept_state {
  uint64_t tables_emptied;
  uint16_t counts[4];
  fixup_threads threads;
};
kept_state kept_for{~uint64_t{0}, {}, {}};

inline void check_kept_texts(const fixup_threads& threads) {
  const kept_state now{tables_emptied, {name_count, segment_count, group_count, extern_count}, threads};
  // Compared as words, without a call: the state has no padding.
  static_assert(sizeof(kept_state) == 48 && sizeof(fixup_threads) == 32);
  uint64_t a[6];
  uint64_t b[6];
  memcpy(a, &now, sizeof a);
  memcpy(b, &kept_for, sizeof b);
  uint64_t differ = 0;
  for (int i = 0; i < 6; i++) differ |= a[i] ^ b[i];
  if (differ == 0) return;
  kept_for = now;
  if (++kept_generation == GENERATION_END) {
    // Past the last generation: every slot is emptied (a tag of 0 is never
    // looked for) before they count again from 1.
    for (kept_text& slot : kept_texts) slot.tag = 0;
    kept_generation = 1;
  }
  kept_tag_generation = uint64_t{kept_generation} << KEY_BITS;
}

// The datum of a frame or target method at `q`, as the subrecord reader
// takes it; moves `q` past it.
inline uint32_t datum_at(const uint8_t*& q, uint8_t method) {
  if (method < 3) {
    const uint32_t b = q[0];
    if ((b & 0x80) == 0) {
      q += 1;
      return b;
    }
    const uint32_t index = ((b & 0x7F) << 8) | q[1];
    q += 2;
    return index;
  }
  if (method == 3) {
    const uint32_t word = q[0] | (uint32_t{q[1]} << 8);
    q += 2;
    return word;
  }
  return 0;
}

// How many datum bytes follow the fix data byte, by the fix data byte and
// bit 7 of the three bytes after it (bit k for the k-th): a frame number
// takes 2, an index 1, or 2 when its first byte has bit 7 set, a thread or a
// method without a datum none.
struct datum_lengths {
  uint8_t length[256][8];
};
constexpr unsigned datum_base(bool by_thread, uint8_t method) {
  if (by_thread || method > 3) return 0;
  return method == 3 ? 2 : 1;
}
constexpr datum_lengths make_datum_lengths() {
  datum_lengths t{};
  for (unsigned fix_data = 0; fix_data < 256; fix_data++) {
    const bool frame_thread = (fix_data & 0x80) != 0;
    const auto frame = static_cast<uint8_t>((fix_data >> 4) & 7);
    const bool target_thread = (fix_data & 0x08) != 0;
    const auto target = static_cast<uint8_t>(fix_data & 3);
    for (unsigned high = 0; high < 8; high++) {
      unsigned frame_length = datum_base(frame_thread, frame);
      if (frame_length == 1 && (high & 1) != 0) frame_length = 2;
      unsigned target_length = datum_base(target_thread, target);
      if (target_length == 1 && ((high >> frame_length) & 1) != 0) target_length = 2;
      t.length[fix_data][high] = static_cast<uint8_t>(frame_length + target_length);
    }
  }
  return t;
}
constexpr datum_lengths DATUM_LENGTHS = make_datum_lengths();

// Bit 7 of bytes 1 to 3 of `bytes` (the bytes after the fix data byte), as
// bits 0 to 2.
inline unsigned high_bits(uint64_t bytes) {
#if defined(__SSE2__) && defined(__x86_64__)
  const auto all = static_cast<unsigned>(_mm_movemask_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes))));
  return (all >> 1) & 7;
#else
  return static_cast<unsigned>(((bytes >> 15) & 1) | ((bytes >> 22) & 2) | ((bytes >> 29) & 4));
#endif
}

// The fix data byte and `n` datum bytes after it, of the first 8 bytes.
constexpr uint64_t KEY_MASKS[8] = {0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0, 0, 0};

// The frame and target texts of the FIXUP at `q` that the kept texts do not
// hold, at `p`, and kept in `slot` under `tag` when they fit; gives their end.
[[gnu::noinline]] char* put_new_text(char* p, const uint8_t* q, kept_text& slot, uint64_t tag,
                                     const fixup_threads& threads) {
  const uint8_t fix_data = q[2];
  const uint8_t frame = (fix_data >> 4) & 7;
  const uint8_t target = fix_data & 3;
  const uint8_t* d = q + 3;
  const uint32_t frame_datum = (fix_data & 0x80) ? 0 : datum_at(d, frame);
  const uint32_t target_datum = (fix_data & 0x08) ? 0 : datum_at(d, target);
  char* const text = p;
  const uint8_t p_bit = (fix_data & 0x04) ? 4 : 0;
  const fixup_reference frame_reference =
      (fix_data & 0x80) ? from_thread(threads.frame[frame & 3], frame & 3, 0)
                        : given(frame, static_cast<uint16_t>(frame_datum));
  p = put_reference(p, frame_reference, true);
  memcpy(p, TARGET_PART, 16);
  p += TARGET_PART_LENGTH;
  const fixup_reference target_reference =
      (fix_data & 0x08) ? from_thread(threads.target[target], target, p_bit)
                        : given(static_cast<uint8_t>(target | p_bit), static_cast<uint16_t>(target_datum));
  p = put_reference(p, target_reference, false);
  const auto length = static_cast<uint32_t>(p - text);
  if (length <= KEPT_TEXT_ROOM) {
    slot.tag = tag;
    slot.length = length;
    // As it is copied back: the line's room holds the bytes past its end.
    memcpy(slot.text, text, 64);
    if (length > 64) memcpy(slot.text + 64, text + 64, KEPT_TEXT_ROOM - 64);
  }
  return p;
}

// A FIXUP line at `p` for the subrecord at `at`, where LONGEST_SUBRECORD
// bytes may be read; moves `at` past it and gives the line's end.
[[gnu::always_inline]] inline char* put_fixup_line(char* p, const uint8_t*& at, bool wide, const char (*starts)[48],
                                  const fixup_threads& threads) {
  const char* pairs = format_detail::HEX_PAIRS_UPPER;
  const uint8_t* const q = at;
  const uint8_t first = q[0];
  const uint8_t second = q[1];
  const uint8_t fix_data = q[2];
  memcpy(p, starts[(first >> 2) & 0x1F], 48);
  p[FIXUP_HEAD_LENGTH + OFFSET_DIGITS_AT] = HEX_DIGITS[first & 3];
  memcpy(p + FIXUP_HEAD_LENGTH + OFFSET_DIGITS_AT + 1, pairs + 2 * second, 2);
  p += LINE_START_LENGTH;

  // The datums' length without a branch, from the fix data byte and the
  // top bits of the bytes after it.
  uint64_t bytes;
  memcpy(&bytes, q + 2, 8);
  const unsigned datum_length = DATUM_LENGTHS.length[fix_data][high_bits(bytes)];
  // The fix data byte and the datum bytes: they give the frame and the target.
  const uint64_t key = bytes & KEY_MASKS[datum_length];
  const uint64_t tag = key | kept_tag_generation;
  kept_text& slot = kept_texts[(key * 0x9E3779B97F4A7C15u) >> (64 - KEPT_TEXT_BITS)];
  if (slot.tag == tag) {
    memcpy(p, slot.text, 64);
    if (slot.length > 64) memcpy(p + 64, slot.text + 64, KEPT_TEXT_ROOM - 64);
    p += slot.length;
  } else {
    p = put_new_text(p, q, slot, tag, threads);
  }

  const uint8_t* const displacement = q + 3 + datum_length;
  if ((fix_data & 0x04) == 0) {
    *p++ = '+';
    if (wide) {
      memcpy(p, pairs + 2 * displacement[3], 2);
      memcpy(p + 2, pairs + 2 * displacement[2], 2);
      p += 4;
    }
    memcpy(p, pairs + 2 * displacement[1], 2);
    memcpy(p + 2, pairs + 2 * displacement[0], 2);
    p[4] = 'H';
    p += 5;
    at = displacement + (wide ? 4 : 2);
  } else {
    at = displacement;
  }
  *p++ = '\n';
  return p;
}

// "\t\tTHREAD ", stored as 16 bytes.
constexpr char THREAD_HEAD[16] = "\t\tTHREAD ";
constexpr size_t THREAD_HEAD_LENGTH = 9;

// A THREAD line at `p` for the subrecord at `at`, where LONGEST_SUBRECORD
// bytes may be read, when it ends by `end`: the thread is stored into
// `threads`, `at` moved past it, `moved` set when the thread changed, and
// the line's end given.  Gives nullptr, with nothing stored or written, when
// the subrecord runs past `end`.
[[gnu::always_inline]] inline char* put_whole_thread_line(char* p, const uint8_t*& at, const uint8_t* end,
                                                          fixup_threads& threads, bool& moved) {
  // THREAD: 0 D 0 method(3) thread(2); a target thread's method is the low
  // two bits of the field.
  const uint8_t first = at[0];
  const bool frame_thread = (first & 0x40) != 0;
  const uint8_t number = first & 3;
  const auto method = static_cast<uint8_t>((first >> 2) & (frame_thread ? 7 : 3));
  const uint8_t* q = at + 1;
  const auto datum = static_cast<uint16_t>(datum_at(q, method));
  if (q > end) [[unlikely]] return nullptr;
  at = q;
  fixup_thread& stored = frame_thread ? threads.frame[number] : threads.target[number];
  const fixup_thread now{true, method, datum};
  // The kept texts hold while the threads are as they were made with.
  if (memcmp(&stored, &now, sizeof now) != 0) moved = true;
  stored = now;
  memcpy(p, THREAD_HEAD, 16);
  p[THREAD_HEAD_LENGTH] = frame_thread ? 'F' : 'T';
  p[THREAD_HEAD_LENGTH + 1] = static_cast<char>('0' + number);
  p[THREAD_HEAD_LENGTH + 2] = ' ';
  p[THREAD_HEAD_LENGTH + 3] = ' ';
  p = put_reference(p + THREAD_HEAD_LENGTH + 4, given(method, datum), frame_thread);
  *p++ = '\n';
  return p;
}

// The line of a FIXUP that the end of the contents cuts, `left` bytes of it
// at `from`: read from a copy of them whose missing bytes read 0, as the
// subrecord reader has them.
[[gnu::noinline]] char* put_last_fixup_line(char* p, const uint8_t* from, uint32_t left, bool wide,
                                            const char (*starts)[48], const fixup_threads& threads) {
  uint8_t rest[LONGEST_SUBRECORD] = {};
  memcpy(rest, from, left);
  const uint8_t* at = rest;
  return put_fixup_line(p, at, wide, starts, threads);
}

// A THREAD that the end of the contents cuts, at `position`: through the
// subrecord reader, and the kept texts checked against the threads.
[[gnu::noinline]] char* put_last_thread_line(char* p, const uint8_t* contents, uint32_t length,
                                             uint32_t position, bool wide, fixup_threads& threads) {
  fixup_source source{contents, length, position};
  const fixup_subrecord s = read_subrecord<true>(source, wide, threads);
  p = put_thread_line(p, s);
  check_kept_texts(threads);
  return p;
}

}  // namespace

void list_fixups(const uint8_t* contents, uint32_t length, bool wide, bool easy_omf,
                 fixup_threads& threads) {
  if (out_listing_off) return;
  static_assert(FIXUP_READ_SLACK >= LONGEST_SUBRECORD);
  check_kept_texts(threads);
  const char(*const starts)[48] = LINE_STARTS.text[easy_omf ? 1 : 0];
  const uint8_t* at = contents;
  const uint8_t* const end = contents + length;
  // The lines straight into the output buffer, made a run of subrecords at
  // a time: those that begin in the next CHUNK bytes.  A line takes less
  // than ROOM_PER_BYTE for each byte of its subrecord (a THREAD at most 146
  // bytes from 2, a FIXUP at most 340 from 3), but the one that the end of
  // the run or of the contents cuts, which takes at most FIXUP_LINE_SIZE.
  constexpr uint32_t CHUNK = 64;
  constexpr size_t ROOM_PER_BYTE = 160;
  constexpr size_t CHUNK_ROOM = CHUNK * ROOM_PER_BYTE + FIXUP_LINE_SIZE;
  while (at < end) {
    char* p = out_reserve(CHUNK_ROOM);
    const uint8_t* const stop = end - at > CHUNK ? at + CHUNK : end;
    do {
      if (*at & 0x80) {
        // A FIXUP, read whole: when it turns out to be longer than what is
        // left (some of the bytes read lie behind the contents), its line is
        // made again from a copy of what is left, and the contents end.
        const uint8_t* const from = at;
        char* const line = p;
        p = put_fixup_line(p, at, wide, starts, threads);
        if (at > end) [[unlikely]] {
          p = put_last_fixup_line(line, from, static_cast<uint32_t>(end - from), wide, starts, threads);
          at = end;
        }
        continue;
      }
      // A run of THREADs; the kept texts are checked against the threads
      // once it ends, before the next FIXUP.
      bool moved = false;
      do {
        char* const line_end = put_whole_thread_line(p, at, end, threads, moved);
        if (line_end == nullptr) [[unlikely]] {
          // The end of the contents cuts it; the kept texts are checked there.
          p = put_last_thread_line(p, contents, length, static_cast<uint32_t>(at - contents), wide, threads);
          at = end;
          moved = false;
          break;
        }
        p = line_end;
      } while (at < stop && (*at & 0x80) == 0);
      if (moved) check_kept_texts(threads);
    } while (at < stop);
    out_commit(p);
  }
}
