// Hex dump lines, formatted by hand: they are the bulk of a verbose listing.
#include "stream/hexdump.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stream/output.h"
#include "stream/reader.h"
#include "stream/system.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// For every byte value: its cell (two digits and a space, and one byte more
// so that a cell is stored as four), and its character in the rendering.
struct hex_tables {
  char cells[256][4];
  char shown[256];
};
constexpr hex_tables make_hex_tables() {
  hex_tables t{};
  for (int b = 0; b < 256; b++) {
    t.cells[b][0] = HEX_DIGITS[b >> 4];
    t.cells[b][1] = HEX_DIGITS[b & 15];
    t.cells[b][2] = ' ';
    t.cells[b][3] = ' ';
    t.shown[b] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
  }
  return t;
}
constexpr hex_tables HEX = make_hex_tables();

// The line into `line`; gives its length.  The offset takes at least five
// digits, more when it needs them.
size_t format_hex_line(char* line, const uint8_t* bytes, unsigned count, uint64_t offset) {
  char* p = line;
  if (offset < 0x100000) {
    // Five digits: every offset within a record and most file offsets.
    for (int i = 0; i < 5; i++) p[i] = HEX_DIGITS[(offset >> (4 * (4 - i))) & 0xF];
    p += 5;
  } else {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = HEX_DIGITS[offset & 0xF];
      offset >>= 4;
    } while (offset != 0);
    while (n > 0) *p++ = digits[--n];
  }
  *p++ = ':';
  *p++ = ' ';
  if (count == 16) {
    // A full line: each cell stored as four bytes, the fourth overwritten by
    // the next cell.
    for (unsigned i = 0; i < 8; i++) memcpy(p + 3 * i, HEX.cells[bytes[i]], 4);
    p += 24;
    *p++ = ' ';
    for (unsigned i = 8; i < 16; i++) memcpy(p + 3 * (i - 8), HEX.cells[bytes[i]], 4);
    p += 24;
  } else {
    // A short line: the cells of its bytes, then blank cells (the room
    // behind the line takes the fourth byte of each store).
    static const char blanks[] = "                                                    ";
    memcpy(p, blanks, 49);
    for (unsigned i = 0; i < count; i++) memcpy(p + 3 * i + (i >= 8), HEX.cells[bytes[i]], 4);
    // The fourth byte of the last cell stored is a space, as is what it
    // overwrote.
    p += 49;
  }
  *p++ = ' ';
  *p++ = ' ';
#if defined(__SSE2__)
  if (count == 16) {
    // The rendering of a full line in one go: bytes from 0x20 to 0x7E stay,
    // the others become '.'.  (A signed compare after flipping the top bit
    // is an unsigned one.)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    __m128i f = _mm_xor_si128(v, flip);
    __m128i low = _mm_cmplt_epi8(f, _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
    __m128i high = _mm_cmpgt_epi8(f, _mm_set1_epi8(static_cast<char>(0x7E ^ 0x80)));
    __m128i bad = _mm_or_si128(low, high);
    __m128i shown = _mm_or_si128(_mm_andnot_si128(bad, v), _mm_and_si128(bad, _mm_set1_epi8('.')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), shown);
    return static_cast<size_t>(p + 16 - line);
  }
#endif
  for (unsigned i = 0; i < count; i++) p[i] = HEX.shown[bytes[i]];
  p += count;
  return static_cast<size_t>(p - line);
}

// The longest line: 16 offset digits, ": ", 49 for the cells, 2 spaces and 16
// characters; with a prefix and a newline.
constexpr size_t LINE_ROOM = 128;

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

void dump_bytes(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    unsigned n = count - i < 16 ? count - i : 16;
    print_line(true, bytes + i, n, i);
  }
}

void dump_raw(uint64_t start, uint32_t count) {
  // A record is at most 65,538 bytes (a length field of 0xFFFF and the three
  // bytes before its contents): read it with one positioned read.
  static uint8_t record[65536 + 8];
  if (static_cast<int64_t>(start) >= buffer_base &&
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
    ssize_t got = sys_calls.read_at(input_handle, record + have, count - have,
                                    static_cast<off_t>(start + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 1) break;  // the end of the file, or a read error
    have += static_cast<uint32_t>(got);
  }
  for (uint32_t i = 0; i < have; i += 16) {
    unsigned n = have - i < 16 ? have - i : 16;
    print_line(false, record + i, n, start + i);
  }
}
