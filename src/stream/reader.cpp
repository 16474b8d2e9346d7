// SPDX-License-Identifier: MIT
// The record reader: refills, the end of the data, field encodings, checksums.
#include "stream/reader.h"

#include <bit>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/report_seam.h"
#include "base/state.h"
#include "platform/system.h"
#include "stream/output.h"

int input_handle = -1;
uint8_t read_buffer[READ_BLOCK + READ_SLACK];
int64_t buffer_base = 0;
int64_t buffer_fill = 0;
const uint8_t* read_cursor = read_buffer;
const uint8_t* read_end = read_buffer;
int64_t read_limit = 0;
bool end_of_data = false;
bool stop_flag = false;
bool accept_zero_checksum = false;
bool oversized_fatal = true;
bool report_data_end = false;
int64_t file_length = 0;
int64_t data_end = 0;
bool read_failed = false;
bool record_cut = false;
uint32_t checksum_sum = 0;
const uint8_t* sum_start = read_buffer;

namespace {

// The end of what may be delivered from the buffer: its fill, cut at the
// read limit.  Never before the buffer's start.
void clamp_read_end() {
  int64_t available = buffer_fill;
  int64_t to_limit = read_limit - buffer_base;
  if (to_limit < available) available = to_limit;
  if (available < 0) available = 0;
  read_end = read_buffer + available;
}

// Adds the bytes delivered from sum_start to the cursor to the sum.
void fold_checksum() {
  checksum_sum += sum_bytes(sum_start, static_cast<size_t>(read_cursor - sum_start));
  sum_start = read_cursor;
}

void end_the_data() {
  end_of_data = true;
  stop_flag = true;
  // Park the cursor so that the fast path never delivers again; the zeros
  // delivered from now on add nothing to the sum.
  fold_checksum();
  read_end = read_cursor;
}

// One block from the file offset `from` into the buffer; a read that a
// signal broke off is made again.
int64_t read_block(int64_t from) {
  int64_t n;
  do {
    n = sys_calls.read_at(input_handle, read_buffer, READ_BLOCK, static_cast<uint64_t>(from));
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

uint8_t next_byte_slow() {
  if (end_of_data) {
    stop_flag = true;
    return 0;
  }
  int64_t position = read_position();
  if (position >= read_limit) {
    end_the_data();
    return 0;
  }
  // The buffer is used up (the cursor stops short of its end only at the
  // read limit, handled above): refill (pread is the seek and the read in
  // one).  The block starts at the current record when that is not far behind, so
  // that the whole record, up to 65,538 bytes, is in the buffer: a checksum
  // error then moves the cursor within it instead of reading again, however
  // far the record's contents ran.
  fold_checksum();
  int64_t from = position;
  const int64_t start = static_cast<int64_t>(record_start);
  if (start <= position && position - start <= static_cast<int64_t>(READ_BLOCK / 2)) from = start;
  int64_t n = read_block(from);
  if (n >= 0 && n <= position - from && from < position) {
    // A read from behind the position that stops short of it: a failing
    // stretch of the disk may end a read early without an error.  Ask at
    // the position itself, which tells the end of the file from a failure.
    from = position;
    n = read_block(from);
  }
  if (n <= position - from) {
    // Nothing at the position: the end of the file, or a read error, which
    // ends the data just the same but is reported and counted.
    const int read_errno = errno;
    buffer_base = position;
    buffer_fill = 0;
    read_cursor = read_buffer;
    read_end = read_buffer;
    sum_start = read_buffer;
    end_the_data();
    if (n < 0) {
      read_failed = true;
      report_errorf(ERROR_LINE, "read error: %s", strerror(read_errno));
    }
    return 0;
  }
  buffer_base = from;
  buffer_fill = n;
  read_cursor = read_buffer + (position - from);
  sum_start = read_cursor;
  clamp_read_end();
  return *read_cursor++;
}

unsigned read_comdef_length(uint32_t& value) {
  uint8_t b = next_byte();
  if (b < 0x80) {
    value = b;
    return 1;
  }
  unsigned more = b == 0x81 ? 2 : b == 0x84 ? 3 : 4;
  uint32_t v = 0;
  for (unsigned i = 0; i < more; i++) v |= static_cast<uint32_t>(next_byte()) << (8 * i);
  value = v;
  return 1 + more;
}

void read_string(uint16_t count, uint8_t* dest, bool printable_only, uint16_t capacity,
                 bool fatal) {
  if (count > capacity) {
    report_errorf(ERROR_PLAIN, "Record has data too large (%u bytes) for %u-byte buffer",
                  unsigned{count}, unsigned{capacity});
    if (fatal && oversized_fatal) end_run(1);
    skip_bytes(static_cast<uint32_t>(count - capacity));
    count = capacity;
  }
  for (uint16_t i = 0; i < count; i++) {
    uint8_t b = next_byte();
    if (printable_only && (b < 0x20 || b > 0x7E)) b = ' ';
    dest[i] = b;
  }
  dest[count] = 0;
}

uint8_t read_name(uint8_t* dest, uint16_t capacity, bool fatal) {
  uint8_t n = next_byte();
  read_string(n, dest, true, capacity, fatal);
  return n;
}

void skip_bytes_slow(uint32_t count) {
  while (count > 0) {
    const uint8_t* cursor = read_cursor;
    int64_t here = read_end - cursor;
    if (here > 0) {
      uint32_t take = here < count ? static_cast<uint32_t>(here) : count;
      read_cursor = cursor + take;
      count -= take;
    } else {
      next_byte_slow();
      count--;
      // Past the end every byte is a zero that adds nothing.
      if (end_of_data) return;
    }
  }
}

void pass_zero_filler(uint64_t last_offset) {
  const uint8_t* cursor = read_cursor;
  const uint8_t* end = read_end;
  int64_t here = read_position();
  if (static_cast<uint64_t>(here) > last_offset) return;
  uint64_t allowed = last_offset - static_cast<uint64_t>(here) + 1;
  if (static_cast<uint64_t>(end - cursor) > allowed) end = cursor + allowed;
#if defined(__SSE2__)
  // Sixty-four bytes at a time while they are all zero (a library pads its
  // modules to pages of up to 32 KiB), then eight, then one at a time.
  const __m128i zero = _mm_setzero_si128();
  while (end - cursor >= 64) {
    const __m128i* v = reinterpret_cast<const __m128i*>(cursor);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) {
      // The first byte that is not zero lies in these 64: found from the
      // zero bytes' bits of each sixteen.
      uint64_t zeros = 0;
      for (int i = 0; i < 4; i++) {
        const uint32_t bits =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + i), zero)));
        zeros |= static_cast<uint64_t>(bits) << (16 * i);
      }
      read_cursor = cursor + std::countr_one(zeros);
      return;
    }
    cursor += 64;
  }
#endif
  // Eight bytes at a time while they are all zero, then one at a time.
  while (end - cursor >= 8) {
    uint64_t word;
    memcpy(&word, cursor, 8);
    if (word != 0) break;
    cursor += 8;
  }
  while (cursor < end && *cursor == 0) cursor++;
  read_cursor = cursor;
}

void report_location() {
  out<"*** At offset: %08.8lXH in file: %s\n">(static_cast<uint64_t>(record_start),
      current_file.c_str());
  error_count++;
}

const uint8_t* peek_data(uint32_t count, uint8_t* scratch) {
  if (read_end - read_cursor >= static_cast<int64_t>(count)) return read_cursor;
  const int64_t from = read_position();
  int64_t wanted = read_limit - from;
  if (wanted > static_cast<int64_t>(count)) wanted = count;
  if (wanted < 0 || end_of_data) wanted = 0;
  size_t got = 0;
  while (got < static_cast<size_t>(wanted)) {
    ssize_t n = sys_calls.read_at(input_handle, scratch + got, static_cast<size_t>(wanted) - got,
                                  from + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  memset(scratch + got, 0, count - got);
  return scratch;
}

void seek_reader(int64_t offset) {
  fold_checksum();
  if (offset >= buffer_base && offset <= buffer_base + buffer_fill && !end_of_data) {
    read_cursor = read_buffer + (offset - buffer_base);
    sum_start = read_cursor;
    clamp_read_end();
    return;
  }
  // Outside the buffer: empty it, and the next byte refills from the offset.
  buffer_base = offset;
  buffer_fill = 0;
  read_cursor = read_buffer;
  read_end = read_buffer;
  sum_start = read_cursor;
}

bool report_read_past_end() {
  // Bytes at or past the end of the data were delivered: the end came within
  // the record, or was moved before bytes already read (a library header's
  // dictionary offset).
  if (!end_of_data && read_position() <= data_end) return false;
  if (report_data_end && !record_cut && !read_failed) {
    report_error(ERROR_LINE, "record cut off at the end of the data");
    record_cut = true;
  }
  return true;
}

namespace {

// A checksum that does not match: reported, and reading goes on where the
// length field says the next record begins.
void checksum_mismatch(uint8_t stored, uint8_t computed) {
  // The modern reading: the bytes delivered past the end of the data are no
  // checksum, and a record cut off there has none.  The dump loop reports the
  // record as cut off, once.
  if (report_data_end && (end_of_data || record_cut)) return;
  // The classic reading reports a 0 at the checksum position within the
  // data: one more record that the modern reading would read (a record of a
  // later type is counted by its decoder already).
  if (stored == 0 && !end_of_data &&
      static_cast<uint64_t>(read_position() - 1) == record_start + record_length + 2 &&
      !is_later_type(record_type)) {
    later_records_reported++;
  }
  report_errorf(ERROR_LINE, "Checksum 0x%02X unequal to computed checksum 0x%02X",
                unsigned{stored}, unsigned{computed});
  seek_reader(static_cast<int64_t>(record_start + record_length + 3));
}

// The checksum byte `stored` does not complete the record's sum (`sum`, of
// the bytes before it).  Out of line: most records end well.
__attribute__((noinline)) void checksum_not_met(uint8_t stored, uint32_t sum) {
  // No checksum stored: a 0 read at the record's checksum position.  A 0
  // delivered past the end of the data is no byte of the record and is
  // reported like any other mismatch.
  if (stored == 0 && accept_zero_checksum && !end_of_data &&
      static_cast<uint64_t>(read_position() - 1) == record_start + record_length + 2) {
    clear_checksum();
    return;
  }
  checksum_mismatch(stored, static_cast<uint8_t>(256 - (sum & 0xFF)));
  clear_checksum();
}

}  // namespace

void end_record_slow() {
  const uint8_t* cursor = read_cursor;
  if (cursor < read_end) {
    // The checksum byte in the buffer, and the test not met (end_record
    // took the rest).
    const uint8_t stored = *cursor;
    read_cursor = cursor + 1;
    const uint32_t total = checksum_sum + sum_bytes(sum_start, static_cast<size_t>(cursor + 1 - sum_start));
    checksum_not_met(stored, total - stored);
    return;
  }
  const uint8_t stored = next_byte();
  const uint32_t sum = checksum_value() - stored;
  if (static_cast<uint8_t>(sum + stored) != 0) {
    checksum_not_met(stored, sum);
    return;
  }
  clear_checksum();
}

void set_read_limit(int64_t limit) {
  read_limit = limit;
  data_end = limit < file_length ? limit : file_length;
  if (!end_of_data) clamp_read_end();
}

void start_reader(int handle, int64_t length) {
  input_handle = handle;
  accept_zero_checksum = false;
  report_data_end = false;
  file_length = length;
  data_end = length;
  read_failed = false;
  record_cut = false;
  read_limit = length;
  end_of_data = false;
  buffer_base = 0;
  buffer_fill = 0;
  read_cursor = read_buffer;
  read_end = read_buffer;
  sum_start = read_buffer;
}

void reset_reader() {
  start_reader(-1, 0);
  oversized_fatal = true;
  stop_flag = false;
  clear_checksum();
}

uint16_t index_at(const uint8_t* buffer, uint16_t& position) {
  uint8_t b = buffer[position++];
  if ((b & 0x80) == 0) return b;
  uint8_t low = buffer[position++];
  return static_cast<uint16_t>(((b & 0x7F) << 8) | low);
}
