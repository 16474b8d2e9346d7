// SPDX-License-Identifier: MIT
// The record reader: delivers the bytes of the open file one at a time out of
// a block buffer, keeps the running sum for the checksum test, decodes the OMF
// field encodings and tests every record's checksum at its end.
//
// The per-byte path is inline: a cursor into the buffer and the end of the
// bytes that may be delivered from it (the block's end or the read limit,
// whichever comes first).  Everything else (refills, the end of the data) is
// out of line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/state.h"
#include "stream/byte_sum.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- file state (reset by the dump loop for each file) ----
// Bytes per refill: twice the longest record, so that a record and what its
// contents may run over fit in one block.
constexpr uint32_t READ_BLOCK = 131072;
// Bytes behind the block, which word copies and the byte sum may load.
constexpr uint32_t READ_SLACK = SUM_SLACK;
extern int input_handle;                   // the open file, -1 when none
extern uint8_t read_buffer[READ_BLOCK + READ_SLACK];  // the file from buffer_base on
extern int64_t buffer_base;                // file offset of read_buffer[0]
extern int64_t buffer_fill;                // bytes the last refill read; 0: empty
extern const uint8_t* read_cursor;         // next byte to deliver (buffer_index)
extern const uint8_t* read_end;            // end of the deliverable bytes
extern int64_t read_limit;                 // no byte at or beyond it is delivered
extern bool end_of_data;                   // sticky: every further byte is 0
extern bool stop_flag;                     // the dump loop stops when it is set
// A text too large for its buffer, read with the fatal flag, ends the run
// (the listing's rule); when this is cleared it is reported and the run goes
// on, as for any other field.  Run state.
extern bool oversized_fatal;
// A stored checksum of 0 at a record's checksum position means "none" (the
// modern reading: some compilers write 0 instead of the sum).
extern bool accept_zero_checksum;
// The modern reading tells where the data end: a record read past them is
// reported as cut off, once, and the zeros delivered there are no checksum.
extern bool report_data_end;
extern int64_t file_length;                // the open file's length
// Where the data end: the file's length, or the read limit (a library's
// dictionary offset) when that comes first.  Kept with the read limit.
extern int64_t data_end;
extern bool read_failed;                   // a read error ended the data
// The current record was already reported as cut off (or its data ended by a
// read error): end_record neither tests its checksum nor reports it again.
extern bool record_cut;
// The running sum for the checksum test, of which only the low 8 bits count,
// is kept lazily: checksum_sum holds the sum of the bytes delivered before
// sum_start, and the bytes from sum_start to the cursor are added when the sum
// is asked for (checksum_value), when the buffer is refilled, or when the
// cursor moves other than forward.  Delivering a byte therefore costs no add.
extern uint32_t checksum_sum;
extern const uint8_t* sum_start;

uint8_t next_byte_slow();

// The sum of every byte delivered since the sum was last cleared.
inline uint32_t checksum_value() {
  return checksum_sum + sum_bytes(sum_start, static_cast<size_t>(read_cursor - sum_start));
}
// Starts the sum afresh at the next byte.
inline void clear_checksum() {
  checksum_sum = 0;
  sum_start = read_cursor;
}

// The byte readers sit in every decoder's inner loops and in the record
// loop: they are always expanded in place, however many callers they have.
#if defined(OMFPEEK_COVERAGE_BUILD)
// The coverage build counts each of them once, not once per caller.
#define READER_HOT inline
#else
#define READER_HOT inline __attribute__((always_inline))
#endif

// The next byte of the data, 0 once the data has ended.
READER_HOT uint8_t next_byte() {
  if (read_cursor < read_end) return *read_cursor++;
  return next_byte_slow();
}

// File offset of the next byte to deliver.
inline int64_t read_position() { return buffer_base + (read_cursor - read_buffer); }


// Two bytes, low byte first.
READER_HOT uint16_t next_word() {
  uint16_t low = next_byte();
  return static_cast<uint16_t>(low | (next_byte() << 8));
}

// Four bytes, low byte first.
READER_HOT uint32_t next_dword() {
  uint32_t low = next_word();
  return low | (static_cast<uint32_t>(next_word()) << 16);
}

// An offset, length or count of a record: 4 bytes in the 32-bit form of a
// record type, 2 in the 16-bit form.
READER_HOT uint32_t read_offset(bool wide) { return wide ? next_dword() : next_word(); }

// An OMF index (1 or 2 bytes); gives the number of bytes taken.
READER_HOT unsigned read_index(uint16_t& value) {
  uint8_t b = next_byte();
  if ((b & 0x80) == 0) {
    value = b;
    return 1;
  }
  uint8_t low = next_byte();
  value = static_cast<uint16_t>(((b & 0x7F) << 8) | low);
  return 2;
}
// A COMDEF length (1, 3, 4 or 5 bytes); gives the number of bytes taken.
unsigned read_comdef_length(uint32_t& value);
// `count` bytes into `dest` (which holds min(count, capacity) + 1 bytes) and a
// zero byte; bytes outside 0x20..0x7E become spaces when printable_only is set.
// A count above the capacity is reported; fatal ends the run, otherwise only
// the last `capacity` bytes are kept.
void read_string(uint16_t count, uint8_t* dest, bool printable_only, uint16_t capacity,
                 bool fatal);
// A counted name; gives its length byte.
uint8_t read_name(uint8_t* dest, uint16_t capacity, bool fatal);

// The same two, faster, for a destination with TEXT_SLACK bytes to spare
// beyond capacity + 1 (it may be written past the zero byte).  Texts that lie
// in the buffer are copied sixteen bytes at a time, inline; the rest (a text
// across a refill, or too long for its buffer) goes through read_string.
constexpr uint16_t TEXT_SLACK = 16;
constexpr bool TEXT_BY_WORDS = std::endian::native == std::endian::little;

namespace reader_words {
constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Every byte outside 0x20..0x7E of the word replaced by a space.
inline uint64_t printable_word(uint64_t w) {
  uint64_t low7 = w & 0x7F7F7F7F7F7F7F7FULL;
  // No carry crosses a byte in these sums: each byte of low7 is at most 0x7F.
  uint64_t at_least_20 = (low7 + 0x6060606060606060ULL) & HIGH_BITS;
  uint64_t is_7f = (low7 + 0x0101010101010101ULL) & HIGH_BITS;
  uint64_t bad = (w & HIGH_BITS) | (~at_least_20 & HIGH_BITS) | is_7f;
  uint64_t mask = (bad >> 7) * 0xFF;
  return (w & ~mask) | (0x2020202020202020ULL & mask);
}

// Copies `count` bytes sixteen (or eight) at a time, writing up to 15 bytes
// past them.  The source may be read up to 15 bytes past them too (the buffer
// has READ_SLACK bytes behind the block).
READER_HOT void copy_words(const uint8_t* source, uint8_t* dest, uint32_t count,
                       bool printable_only) {
#if defined(__SSE2__)
  // A signed compare after flipping the top bit is an unsigned one.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i below = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  const __m128i above = _mm_set1_epi8(static_cast<char>(0x7E ^ 0x80));
  const __m128i space = _mm_set1_epi8(0x20);
  for (uint32_t i = 0; i < count; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    if (printable_only) {
      const __m128i f = _mm_xor_si128(v, flip);
      const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(f, below), _mm_cmpgt_epi8(f, above));
      v = _mm_or_si128(_mm_andnot_si128(bad, v), _mm_and_si128(bad, space));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), v);
  }
#else
  for (uint32_t i = 0; i < count; i += 8) {
    uint64_t w;
    memcpy(&w, source + i, 8);
    if (printable_only) w = printable_word(w);
    memcpy(dest + i, &w, 8);
  }
#endif
}
}  // namespace reader_words

READER_HOT void read_text(uint16_t count, uint8_t* dest, bool printable_only, uint16_t capacity,
                      bool fatal) {
  const uint8_t* cursor = read_cursor;
  if (TEXT_BY_WORDS && count <= capacity && read_end - cursor >= count) {
    reader_words::copy_words(cursor, dest, count, printable_only);
    read_cursor = cursor + count;
    dest[count] = 0;
    return;
  }
  read_string(count, dest, printable_only, capacity, fatal);
}

// A counted name into `dest`, through the printable filter unless
// `as_stored`; gives its length byte.
READER_HOT uint8_t read_counted_text(uint8_t* dest, uint16_t capacity, bool fatal,
                                     bool as_stored = false) {
  uint8_t n = next_byte();
  // Each branch has the filter fixed, so that its copy loop is the plain one.
  if (as_stored) {
    read_text(n, dest, false, capacity, fatal);
  } else {
    read_text(n, dest, true, capacity, fatal);
  }
  return n;
}
// Consumes the next `count` bytes and gives where they can be read: in the
// buffer itself when they lie there (valid until the next read), or else
// copied into `scratch` (room for count + 1 bytes), 0 past the end of the
// data.  For decoders that take a record's contents apart in memory.
READER_HOT const uint8_t* take_bytes(uint16_t count, uint8_t* scratch) {
  const uint8_t* cursor = read_cursor;
  if (read_end - cursor >= count) {
    read_cursor = cursor + count;
    return cursor;
  }
  read_string(count, scratch, false, 0xFFFF, false);
  return scratch;
}
// Consumes `count` bytes without keeping them (they still count in the sum).
void skip_bytes_slow(uint32_t count);
READER_HOT void skip_bytes(uint32_t count) {
  if (read_end - read_cursor >= static_cast<int64_t>(count)) {
    read_cursor += count;
    return;
  }
  skip_bytes_slow(count);
}
// The current record's contents (its length field less the checksum byte),
// from the start of the contents: when they lie whole in the buffer, passes
// over them and gives true; otherwise moves nothing and gives false.
READER_HOT bool skip_whole_contents() {
  const uint16_t length = static_cast<uint16_t>(record_length - 1);
  if (read_end - read_cursor < length) return false;
  read_cursor += length;
  return true;
}
// Passes over zero bytes in the buffer whose offsets are at most last_offset.
// Zero bytes add nothing to the sum, so this is the same as reading them one
// at a time.
void pass_zero_filler(uint64_t last_offset);
// Reads the checksum byte and tests the record's sum; on a mismatch reports it
// and moves to where the next record must begin.  Clears the sum.  With
// report_data_end set, a record cut off or read past the end of the data has
// no checksum to test: the dump loop reports it (see report_read_past_end).
// The usual case, the checksum byte in the buffer and the test met, is
// expanded in place; the others go out of line.
void end_record_slow();
READER_HOT void end_record() {
  const uint8_t* cursor = read_cursor;
  if (cursor < read_end) {
    const uint8_t stored = *cursor;
    // No checksum stored (a 0 at the record's checksum position, in the
    // modern reading), which needs no sum; or else the sum up to the checksum
    // byte and with it, taken at once, is 0.
    if ((stored == 0 && accept_zero_checksum &&
         static_cast<uint64_t>(buffer_base + (cursor - read_buffer)) ==
             record_start + record_length + 2) ||
        ((checksum_sum + sum_bytes(sum_start, static_cast<size_t>(cursor + 1 - sum_start))) &
         0xFF) == 0) {
      read_cursor = cursor + 1;
      checksum_sum = 0;
      sum_start = cursor + 1;
      return;
    }
  }
  end_record_slow();
}
// With report_data_end set: once the current record has been read past the
// end of the data, reports it as cut off, unless that was said already (by the
// dump loop, or by a read error).  Gives whether it was read past the end.
bool report_read_past_end();
// "*** At offset: ... in file: ..." for the current record; counts an error.
void report_location();
// The `count` bytes of the data from the next byte to deliver on, without
// delivering them: a pointer into the buffer when they all lie there, else
// `scratch` (room for `count` bytes) filled from the file, bytes past the
// read limit or the file's end as 0.  Nothing of the reader's state moves.
const uint8_t* peek_data(uint32_t count, uint8_t* scratch);
// Moves the next byte to deliver to `offset`.
void seek_reader(int64_t offset);
// Replaces the read limit; takes effect at the next byte.
void set_read_limit(int64_t limit);
// Starts reading the open file `handle` of `length` bytes from offset 0.
void start_reader(int handle, int64_t length);
void reset_reader();

// Where an OMF index in memory ends.  Nearly every index takes one byte:
// taken as a branch, which the processor predicts, a walk over entries goes
// on without waiting for the index byte to arrive.
READER_HOT const uint8_t* past_index(const uint8_t* p) {
  if (__builtin_expect((p[0] & 0x80) != 0, 0)) {
    // Kept a branch: without this the compiler computes the step from the
    // byte, which makes the walk wait for it.
    __asm__ volatile("");
    return p + 2;
  }
  return p + 1;
}

// Where the entries of `length` bytes of contents end, walked in memory from
// `p` (`consumed` bytes of the contents lie before it) while a whole entry, of at
// most `widest` bytes, lies in the buffer; `step` gives the end of the entry
// at its argument.  Null when the walk stops short of the contents' end; then
// nothing has been read.
template <typename Step>
READER_HOT const uint8_t* entries_end_in_buffer(const uint8_t* p, uint32_t consumed, uint32_t length,
                                                ptrdiff_t widest, Step step) {
  const uint8_t* const end = read_end;
  while (consumed < length && end - p >= widest) {
    const uint8_t* const q = step(p);
    consumed += static_cast<uint32_t>(q - p);
    p = q;
  }
  return consumed >= length ? p : nullptr;
}

// Over bytes already in memory: a little-endian word, and an index whose
// position is advanced past it.
inline uint16_t word_at(const uint8_t* buffer, uint16_t position) {
  return static_cast<uint16_t>(buffer[position] | (buffer[position + 1] << 8));
}
uint16_t index_at(const uint8_t* buffer, uint16_t& position);
