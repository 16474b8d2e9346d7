// Hex dump lines, formatted by hand: they are the bulk of a verbose listing.
#include "stream/hexdump.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stream/output.h"
#include "stream/reader.h"

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

// The two digits of every byte value.
struct hex_pairs {
  char digits[512];
};
constexpr hex_pairs make_hex_pairs() {
  hex_pairs t{};
  for (int b = 0; b < 256; b++) {
    t.digits[2 * b] = "0123456789ABCDEF"[b >> 4];
    t.digits[2 * b + 1] = "0123456789ABCDEF"[b & 15];
  }
  return t;
}
constexpr hex_pairs HEX_PAIRS = make_hex_pairs();

// The line into `line`; gives its length.  The offset takes at least five
// digits, more when it needs them.
size_t format_hex_line(char* line, const uint8_t* bytes, unsigned count, uint64_t offset) {
  char* p = line;
  char digits[16];
  int n = 0;
  do {
    digits[n++] = HEX_DIGITS[offset & 0xF];
    offset >>= 4;
  } while (offset != 0);
  while (n < 5) digits[n++] = '0';
  while (n > 0) *p++ = digits[--n];
  *p++ = ':';
  *p++ = ' ';
  for (unsigned i = 0; i < 16; i++) {
    if (i < count) {
      memcpy(p, HEX_PAIRS.digits + 2 * bytes[i], 2);
    } else {
      p[0] = ' ';
      p[1] = ' ';
    }
    p[2] = ' ';
    p += 3;
    if (i == 7) *p++ = ' ';
  }
  *p++ = ' ';
  *p++ = ' ';
  for (unsigned i = 0; i < count; i++) {
    uint8_t b = bytes[i];
    *p++ = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
  }
  return static_cast<size_t>(p - line);
}

// The longest line: 16 offset digits, ": ", 49 for the cells, 2 spaces and 16
// characters; with a prefix and a newline.
constexpr size_t LINE_ROOM = 96;

void print_line(bool plus, const uint8_t* bytes, unsigned count, uint64_t offset) {
  char* start = out_reserve(LINE_ROOM);
  char* p = start;
  if (plus) *p++ = '+';
  p += format_hex_line(p, bytes, count, offset);
  *p++ = '\n';
  out_commit(p);
}

}  // namespace

const char* hex_line(const uint8_t* bytes, unsigned count, uint64_t offset) {
  static char line[LINE_ROOM];
  size_t n = format_hex_line(line, bytes, count, offset);
  line[n] = 0;
  return line;
}

void dump_rest(uint16_t count, bool show) {
  if (!show) {
    skip_bytes(count);
    return;
  }
  uint32_t offset = 0;
  uint8_t chunk[16];
  while (count != 0) {
    unsigned n = count <= 16 ? count : 16;
    if (read_end - read_cursor >= n) {
      // The whole line is in the reader's buffer: take it from there.
      const uint8_t* bytes = read_cursor;
      checksum_sum += sum_bytes(bytes, n);
      read_cursor = bytes + n;
      print_line(true, bytes, n, offset);
    } else {
      for (unsigned i = 0; i < n; i++) chunk[i] = next_byte();
      print_line(true, chunk, n, offset);
    }
    offset += n;
    count = static_cast<uint16_t>(count - n);
  }
}

void dump_raw(int handle, uint64_t start, uint32_t count) {
  // A record is at most 65,538 bytes: read it with one positioned read.
  static uint8_t record[65536 + 8];
  if (count > sizeof record) count = sizeof record;
  if (handle == input_handle && static_cast<int64_t>(start) >= buffer_base &&
      static_cast<int64_t>(start + count) <= buffer_base + buffer_fill) {
    // The reader's buffer already holds these bytes of the file.
    const uint8_t* bytes = read_buffer + (static_cast<int64_t>(start) - buffer_base);
    for (uint32_t i = 0; i < count; i += 16) {
      unsigned n = count - i < 16 ? count - i : 16;
      print_line(false, bytes + i, n, start + i);
    }
    return;
  }
  uint32_t have = 0;
  while (have < count) {
    ssize_t got = pread(handle, record + have, count - have, static_cast<off_t>(start + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 1) break;  // the end of the file, or a read error
    have += static_cast<uint32_t>(got);
  }
  for (uint32_t i = 0; i < have; i += 16) {
    unsigned n = have - i < 16 ? have - i : 16;
    print_line(false, record + i, n, start + i);
  }
}
