// SPDX-License-Identifier: MIT
// Hex dump lines, formatted by hand: they are the bulk of a verbose listing.
#include "stream/hexdump.h"

#include <bit>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/system.h"
#include "stream/output.h"
#include "stream/reader.h"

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

// The longest line: 16 offset digits, ": ", 49 for the cells, 2 spaces and 16
// characters; with a prefix and a newline.
constexpr size_t LINE_ROOM = 128;

// Where the 48 bytes of the cells of a full line come from: for each output
// byte, the digit (0 the high one, 1 the low one) of which byte, or -1 for a
// space.  Bytes 0 to 7 take columns 3i and 3i + 1, bytes 8 to 15 one column
// further on (the extra space after the eighth cell).
struct cell_source {
  int byte;
  int digit;
};
constexpr cell_source cell_at(int column) {
  const int c = column < 24 ? column : column - 1;
  if (column == 24 || c % 3 == 2) return {-1, 0};
  return {c / 3, c % 3};
}

// The five digits of an offset below 0x100000 at p, through the cells table
// (two digits a byte).  Writes seven bytes: the last two are overwritten by
// the ": " that follows.
inline char* put_short_offset(char* p, uint64_t offset) {
  p[0] = HEX_DIGITS[(offset >> 16) & 0xF];
  memcpy(p + 1, HEX.cells[(offset >> 8) & 0xFF], 4);
  memcpy(p + 3, HEX.cells[offset & 0xFF], 4);
  return p + 5;
}

// The digits of a larger offset at p, as many as it needs (file offsets of
// the raw dump).  Kept out of line, so that the lines of record contents,
// whose offsets are short, do not carry it.  Below 2^32 the value is shifted
// up so that its first digit is the first of eight, which are written
// through the cells table (two digits a byte); the bytes past its own digits
// are overwritten by the ": " and the cells that follow.  Writes up to
// sixteen bytes.
[[gnu::noinline]] char* put_long_offset(char* p, uint64_t offset) {
  if (offset <= UINT32_MAX) {
    const int digits = (std::bit_width(offset) + 3) / 4;
    const uint32_t v = static_cast<uint32_t>(offset << (4 * (8 - digits)));
    memcpy(p, HEX.cells[v >> 24], 4);
    memcpy(p + 2, HEX.cells[(v >> 16) & 0xFF], 4);
    memcpy(p + 4, HEX.cells[(v >> 8) & 0xFF], 4);
    memcpy(p + 6, HEX.cells[v & 0xFF], 4);
    return p + digits;
  }
  char digits[16];
  int n = 0;
  do {
    digits[n++] = HEX_DIGITS[offset & 0xF];
    offset >>= 4;
  } while (offset != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HEX_VECTORS 1
#include <immintrin.h>

bool hex_way_available(hex_way way) {
  __builtin_cpu_init();
  switch (way) {
    case HEX_TABLE: return true;
    case HEX_SHUFFLED: return __builtin_cpu_supports("ssse3") != 0;
    case HEX_PAIRED: return __builtin_cpu_supports("avx2") != 0;
    case HEX_PERMUTES: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                              __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                              __builtin_cpu_supports("bmi2");
  }
  return false;
}

namespace {

// The byte shuffles that spread the digits of a full line into its three
// 16-byte stretches of cells: from the digits of bytes 0 to 7 (`low`) and 8
// to 15 (`high`), each held as high digit, low digit pairs; 0x80 gives a 0
// byte, which `spaces` then turns into a space.
struct cell_shuffles {
  uint8_t low[3][16];
  uint8_t high[3][16];
  uint8_t spaces[3][16];
  uint8_t column_byte[3][16];  // the byte whose digit a column shows, 127 for a space
};
constexpr cell_shuffles make_cell_shuffles() {
  cell_shuffles t{};
  for (int column = 0; column < 48; column++) {
    const cell_source s = cell_at(column);
    const int part = column / 16;
    const int k = column % 16;
    t.low[part][k] = 0x80;
    t.high[part][k] = 0x80;
    t.spaces[part][k] = s.byte < 0 ? ' ' : 0;
    t.column_byte[part][k] = static_cast<uint8_t>(s.byte < 0 ? 127 : s.byte);
    if (s.byte >= 0 && s.byte < 8) t.low[part][k] = static_cast<uint8_t>(2 * s.byte + s.digit);
    if (s.byte >= 8) t.high[part][k] = static_cast<uint8_t>(2 * (s.byte - 8) + s.digit);
  }
  return t;
}
constexpr cell_shuffles SHUFFLES = make_cell_shuffles();

// The 48 bytes of cells of a line at p from its bytes in `v`, with byte
// shuffles: each byte's two digits are looked up in a 16-byte table at once,
// and shuffles place them with their spaces (the first stretch takes digits
// of bytes 0 to 5 only, the last of bytes 10 to 15 only).  The cells of bytes
// from `count` on are blank.  Only called when the processor has SSSE3.
__attribute__((target("ssse3"))) inline void put_cells(char* p, __m128i v, unsigned count) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(HEX_DIGITS));
  const __m128i high_digits = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
  const __m128i low_digits = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
  const __m128i first = _mm_unpacklo_epi8(high_digits, low_digits);   // bytes 0 to 7
  const __m128i second = _mm_unpackhi_epi8(high_digits, low_digits);  // bytes 8 to 15
  const auto table = [](const uint8_t* row) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  };
  __m128i parts[3] = {
      _mm_shuffle_epi8(first, table(SHUFFLES.low[0])),
      _mm_or_si128(_mm_shuffle_epi8(first, table(SHUFFLES.low[1])),
                   _mm_shuffle_epi8(second, table(SHUFFLES.high[1]))),
      _mm_shuffle_epi8(second, table(SHUFFLES.high[2])),
  };
  if (count < 16) {
    // The digits of missing bytes cleared, their columns then spaces.
    const __m128i last = _mm_set1_epi8(static_cast<char>(count - 1));
    for (int part = 0; part < 3; part++) {
      const __m128i missing = _mm_cmpgt_epi8(table(SHUFFLES.column_byte[part]), last);
      parts[part] = _mm_or_si128(_mm_andnot_si128(missing, parts[part]),
                                 _mm_and_si128(missing, _mm_set1_epi8(' ')));
    }
  }
  for (int part = 0; part < 3; part++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * part),
                     _mm_or_si128(parts[part], table(SHUFFLES.spaces[part])));
  }
}

// The 48 bytes of cells of a full line at p.
__attribute__((target("ssse3"))) inline void put_full_cells(char* p, const uint8_t* bytes) {
  put_cells(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), 16);
}

// The digits of an offset at p, five or as many more as it needs: from 2^20
// to 2^32 - 1 the eight digits are made at once (the bytes in order, their
// nibbles spread and looked up) and those before the first of them shifted
// out.  Writes eight bytes, or sixteen for a larger offset.
__attribute__((target("ssse3"))) inline char* put_offset_shuffled(char* p, uint64_t offset) {
  // Five digits, through the cells table: every offset within a record.
  if (offset < 0x100000) return put_short_offset(p, offset);
  if (offset > UINT32_MAX) [[unlikely]] return put_long_offset(p, offset);
  const auto value = static_cast<uint32_t>(offset);
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(value)));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(v, 4), nibble),
                                            _mm_and_si128(v, nibble));
  const __m128i text =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HEX_DIGITS)), nibbles);
  const int digits = (std::bit_width(value) + 3) / 4;
  const uint64_t kept = static_cast<uint64_t>(_mm_cvtsi128_si64(text)) >> (8 * (8 - digits));
  memcpy(p, &kept, 8);
  return p + digits;
}

// A stretch of 32 bytes whose sixteen from `16 - n` on, as a shuffle, move
// the last n bytes of a vector to its start and clear the rest.
constexpr uint8_t TAIL_SHIFTS[32] = {0,    1,    2,    3,    4,    5,    6,    7,
                                     8,    9,    10,   11,   12,   13,   14,   15,
                                     0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                     0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// One line of `n` bytes (1 to 16) from `offset` on, at `p`, as
// put_lines_shuffled says of its loads; gives the end of the line.  `start`
// is the first byte of the run, before which nothing may be read.
template <bool Plus, bool Padded>
__attribute__((target("ssse3"), always_inline)) inline char* put_line_shuffled(
    char* p, const uint8_t* bytes, unsigned n, uint64_t offset, const uint8_t* start) {
  if constexpr (Plus) *p++ = '+';
  p = put_offset_shuffled(p, offset);
  memcpy(p, ": ", 2);
  p += 2;
  __m128i v;
  if (Padded || n == 16) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  } else if (bytes + n - start >= 16) {
    v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + n - 16)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(TAIL_SHIFTS + 16 - n)));
  } else {
    alignas(16) uint8_t copy[16] = {};
    for (unsigned i = 0; i < n; i++) copy[i] = bytes[i];
    v = _mm_load_si128(reinterpret_cast<const __m128i*>(copy));
  }
  put_cells(p, v, n);
  // The space after the last cell, and the two before the rendering,
  // where bytes from 0x20 to 0x7E stay and the others become '.'.  (A
  // signed compare after flipping the top bit is an unsigned one.)
  memcpy(p + 48, "   ", 3);
  p += 51;
  const __m128i f = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(f, _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80))),
                                   _mm_cmpgt_epi8(f, _mm_set1_epi8(static_cast<char>(0x7E ^ 0x80))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_or_si128(_mm_andnot_si128(bad, v), _mm_and_si128(bad, _mm_set1_epi8('.'))));
  p += n;
  *p++ = '\n';
  return p;
}

// Lines of `count` bytes from `offset` on with the processor's byte
// shuffles, in batches as put_lines writes them.  With `Padded` the bytes
// have 16 readable bytes behind them, so that a short line's bytes are
// loaded as a full one's; otherwise a short line after a full one takes the
// 16 bytes that end with it, and a run shorter than a line is copied.
template <bool Plus, bool Padded>
__attribute__((target("ssse3"))) void put_lines_shuffled(const uint8_t* bytes, uint32_t count,
                                                         uint64_t offset) {
  constexpr uint32_t BATCH = 64;  // lines a reservation, as put_lines makes them
  const uint8_t* const start = bytes;
  while (count != 0) {
    uint32_t lines = (count + 15) / 16;
    if (lines > BATCH) lines = BATCH;
    char* p = out_reserve(lines * LINE_ROOM);
    for (uint32_t k = 0; k < lines; k++) {
      const unsigned n = count < 16 ? count : 16;
      p = put_line_shuffled<Plus, Padded>(p, bytes, n, offset, start);
      bytes += n;
      offset += n;
      count -= n;
    }
    out_commit(p);
  }
}

// The paired way: the lines of a batch two at a time, the first in the low
// half of each 256-bit vector and the second in the high one, with the
// shuffles of the line way (which work within each half); a line left over,
// or the last short one, as that way writes it.
#define HEX_PAIRED_TARGET __attribute__((target("avx2")))

// A row of 16 bytes in both halves of a vector.
HEX_PAIRED_TARGET inline __m256i both_halves(const uint8_t* row) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

// The 48 bytes of cells of each of two full lines, at `first` and `second`,
// from their 32 bytes in `v`.
HEX_PAIRED_TARGET inline void put_two_lines_cells(char* first, char* second, __m256i v) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i digits =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HEX_DIGITS)));
  const __m256i high_digits = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  const __m256i low_digits = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nibble));
  const __m256i front = _mm256_unpacklo_epi8(high_digits, low_digits);  // bytes 0 to 7 of each line
  const __m256i back = _mm256_unpackhi_epi8(high_digits, low_digits);   // bytes 8 to 15
  const __m256i parts[3] = {
      _mm256_or_si256(_mm256_shuffle_epi8(front, both_halves(SHUFFLES.low[0])), both_halves(SHUFFLES.spaces[0])),
      _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(front, both_halves(SHUFFLES.low[1])),
                                      _mm256_shuffle_epi8(back, both_halves(SHUFFLES.high[1]))),
                      both_halves(SHUFFLES.spaces[1])),
      _mm256_or_si256(_mm256_shuffle_epi8(back, both_halves(SHUFFLES.high[2])), both_halves(SHUFFLES.spaces[2])),
  };
  for (int part = 0; part < 3; part++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16 * part), _mm256_castsi256_si128(parts[part]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 16 * part), _mm256_extracti128_si256(parts[part], 1));
  }
}

template <bool Plus, bool Padded>
HEX_PAIRED_TARGET void put_lines_paired(const uint8_t* bytes, uint32_t count, uint64_t offset) {
  constexpr uint32_t BATCH = 64;  // lines a reservation, as put_lines makes them
  const uint8_t* const start = bytes;
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i below = _mm256_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  const __m256i above = _mm256_set1_epi8(static_cast<char>(0x7E ^ 0x80));
  const __m256i dots = _mm256_set1_epi8('.');
  while (count != 0) {
    uint32_t lines = (count + 15) / 16;
    if (lines > BATCH) lines = BATCH;
    char* p = out_reserve(lines * LINE_ROOM);
    uint32_t k = 0;
    // Two full lines at a time.
    for (; k + 2 <= lines && count >= 32; k += 2) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
      const __m256i f = _mm256_xor_si256(v, flip);
      const __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi8(below, f), _mm256_cmpgt_epi8(f, above));
      const __m256i shown = _mm256_blendv_epi8(v, dots, bad);
      if constexpr (Plus) *p++ = '+';
      char* first = put_offset_shuffled(p, offset);
      memcpy(first, ": ", 2);
      first += 2;
      // The second line's start: behind the first line's cells, three
      // spaces, sixteen characters and its newline.
      char* q = first + 48 + 3 + 16 + 1;
      if constexpr (Plus) *q++ = '+';
      char* second = put_offset_shuffled(q, offset + 16);
      memcpy(second, ": ", 2);
      second += 2;
      put_two_lines_cells(first, second, v);
      memcpy(first + 48, "   ", 3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 51), _mm256_castsi256_si128(shown));
      first[67] = '\n';
      memcpy(second + 48, "   ", 3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 51), _mm256_extracti128_si256(shown, 1));
      second[67] = '\n';
      p = second + 68;
      bytes += 32;
      offset += 32;
      count -= 32;
    }
    // A line left in the batch, full or short: as the line way writes it.
    for (; k < lines; k++) {
      const unsigned n = count < 16 ? count : 16;
      p = put_line_shuffled<Plus, Padded>(p, bytes, n, offset, start);
      bytes += n;
      offset += n;
      count -= n;
    }
    out_commit(p);
  }
}

}  // namespace
#else
#define HEX_VECTORS 0
bool hex_way_available(hex_way way) { return way == HEX_TABLE; }
namespace {
void put_full_cells(char*, const uint8_t*) {}
}  // namespace
#endif

hex_way hex_lines_way = [] {
  hex_way widest = HEX_TABLE;
  for (hex_way way : {HEX_SHUFFLED, HEX_PAIRED, HEX_PERMUTES})
    if (hex_way_available(way)) widest = way;
  return widest;
}();

namespace {

// The line into `line`; gives its length.  The offset takes at least five
// digits, more when it needs them.  The caller leaves room for LINE_ROOM
// bytes: stores run up to 16 bytes past the end of the line.
template <bool Shuffle>
[[gnu::always_inline]] inline size_t format_hex_line(char* line, const uint8_t* bytes, unsigned count,
                                                     uint64_t offset) {
  char* p = line;
  if (offset < 0x100000) {
    // Five digits: every offset within a record, and file offsets below 1 MiB.
    p = put_short_offset(p, offset);
  } else {
    p = put_long_offset(p, offset);
  }
  *p++ = ':';
  *p++ = ' ';
  if (count == 16) {
    if constexpr (Shuffle) {
      put_full_cells(p, bytes);
      p[48] = ' ';  // the space after the last cell
      p += 49;
    } else {
      // A full line: each cell stored as four bytes, the fourth overwritten
      // by the next cell.
      for (unsigned i = 0; i < 8; i++) memcpy(p + 3 * i, HEX.cells[bytes[i]], 4);
      p += 24;
      *p++ = ' ';
      for (unsigned i = 8; i < 16; i++) memcpy(p + 3 * (i - 8), HEX.cells[bytes[i]], 4);
      p += 24;
    }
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

// Lines of `count` bytes from `offset` on, sixteen bytes a line: room for a
// batch of lines is reserved at once and the lines written straight into it.
template <bool Shuffle>
[[gnu::always_inline]] inline void put_lines(bool plus, const uint8_t* bytes, uint32_t count,
                                             uint64_t offset) {
  constexpr uint32_t BATCH = 64;  // lines a reservation, far below the buffer's size
  while (count != 0) {
    uint32_t lines = (count + 15) / 16;
    if (lines > BATCH) lines = BATCH;
    char* p = out_reserve(lines * LINE_ROOM);
    for (uint32_t k = 0; k < lines; k++) {
      const unsigned n = count < 16 ? count : 16;
      if (plus) *p++ = '+';
      p += format_hex_line<Shuffle>(p, bytes, n, offset);
      *p++ = '\n';
      bytes += n;
      offset += n;
      count -= n;
    }
    out_commit(p);
  }
}

#if HEX_VECTORS
// One line with the processor's byte shuffles, which can then be expanded
// in place.
__attribute__((target("ssse3"))) size_t format_hex_line_shuffled(char* line, const uint8_t* bytes,
                                                                 unsigned count, uint64_t offset) {
  return format_hex_line<true>(line, bytes, count, offset);
}

#define HEX_PERMUTE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))

// The permute way: the cells and the spaces between them of a line, full or
// short, come from one byte permute of a 64-byte vector that holds the 32
// digits of the line's bytes and spaces.
struct permute_tables {
  uint8_t index[64];   // per column: the digit's lane, or a space's (32)
  uint8_t column_byte[64];  // per column: the byte it shows, 255 for a space
};
constexpr permute_tables make_permute_tables() {
  permute_tables t{};
  for (int column = 0; column < 64; column++) {
    t.index[column] = 32;
    t.column_byte[column] = 255;
    if (column >= 48) continue;
    const cell_source c = cell_at(column);
    if (c.byte < 0) continue;
    t.index[column] = static_cast<uint8_t>(2 * c.byte + c.digit);
    t.column_byte[column] = static_cast<uint8_t>(c.byte);
  }
  return t;
}
constexpr permute_tables PERMUTES = make_permute_tables();

// The digits of an offset from 0x100000 to 2^32 - 1 at p, as many as it
// needs (six to eight): each nibble spread into a byte, turned into its digit
// in all eight bytes at once, the bytes put in order and those before the
// first digit shifted out.  Writes eight bytes.
HEX_PERMUTE_TARGET inline char* put_file_offset(char* p, uint32_t offset) {
  const uint64_t nibbles = __builtin_bswap64(_pdep_u64(offset, 0x0F0F0F0F0F0F0F0FULL));
  // '0' + n, and 7 more for n of 10 and up ('A' - '9' - 1): a byte of n + 6
  // reaches 0x10 exactly then.
  const uint64_t letters = ((nibbles + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
  const uint64_t text = nibbles + 0x3030303030303030ULL + letters * 7;
  const int digits = (std::bit_width(offset) + 3) / 4;
  const uint64_t first = text >> (8 * (8 - digits));
  memcpy(p, &first, 8);
  return p + digits;
}

// One line, as format_hex_line writes it; writes up to 64 bytes past the
// start of its cells (within LINE_ROOM).
HEX_PERMUTE_TARGET inline size_t format_hex_line_permuted(char* line, const uint8_t* bytes,
                                                         unsigned count, uint64_t offset) {
  char* p = line;
  if (offset < 0x100000) {
    p = put_short_offset(p, offset);
  } else if (offset <= UINT32_MAX) {
    p = put_file_offset(p, static_cast<uint32_t>(offset));
  } else {
    p = put_long_offset(p, offset);
  }
  *p++ = ':';
  *p++ = ' ';
  // The line's bytes, none read past them.
  const __m128i v = _mm_maskz_loadu_epi8(static_cast<__mmask16>(_bzhi_u32(0xFFFF, count)), bytes);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(HEX_DIGITS));
  const __m128i high_digits = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
  const __m128i low_digits = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
  const __m256i pairs = _mm256_set_m128i(_mm_unpackhi_epi8(high_digits, low_digits),
                                         _mm_unpacklo_epi8(high_digits, low_digits));
  const __m512i source = _mm512_inserti64x4(_mm512_castsi256_si512(pairs), _mm256_set1_epi8(' '), 1);
  __m512i index = _mm512_loadu_si512(PERMUTES.index);
  if (count < 16) {
    // The columns of missing bytes are spaces.
    const __m512i shown = _mm512_loadu_si512(PERMUTES.column_byte);
    const __mmask64 missing = _mm512_cmpge_epu8_mask(shown, _mm512_set1_epi8(static_cast<char>(count)));
    index = _mm512_mask_mov_epi8(index, missing, _mm512_set1_epi8(32));
  }
  // Columns 48 to 50 are the spaces before the rendering, which starts at
  // column 51 and overwrites the rest of the store.
  _mm512_storeu_si512(p, _mm512_permutexvar_epi8(index, source));
  p += 51;
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i f = _mm_xor_si128(v, flip);
  const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(f, _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80))),
                                   _mm_cmpgt_epi8(f, _mm_set1_epi8(static_cast<char>(0x7E ^ 0x80))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_or_si128(_mm_andnot_si128(bad, v), _mm_and_si128(bad, _mm_set1_epi8('.'))));
  return static_cast<size_t>(p + count - line);
}

// Up to four lines at once, from up to 64 bytes: the digits and the
// renderings of all their bytes are made together, and each line's cells
// come from one permute of the two vectors of digits.  Per line and column:
// the lane of the digit in the high digits (0 to 63) or the low ones (64 to
// 127), or a space (taken as it is); and the columns of the digits of a
// line's first bytes.
struct block_tables {
  uint8_t index[4][64];
  uint64_t digit_columns[17];  // [n]: the columns of the first n bytes' digits
};
constexpr block_tables make_block_tables() {
  block_tables t{};
  for (int line = 0; line < 4; line++)
    for (int column = 0; column < 64; column++) t.index[line][column] = ' ';
  for (int column = 0; column < 48; column++) {
    const cell_source c = cell_at(column);
    if (c.byte < 0) continue;
    for (int n = c.byte + 1; n <= 16; n++) t.digit_columns[n] |= uint64_t{1} << column;
    for (int line = 0; line < 4; line++) {
      t.index[line][column] = static_cast<uint8_t>(16 * line + c.byte + 64 * c.digit);
    }
  }
  return t;
}
constexpr block_tables BLOCKS = make_block_tables();

// The offset of a line and its ": " at p, as format_hex_line_permuted writes
// them; gives where the cells start.
HEX_PERMUTE_TARGET inline char* put_line_offset(char* p, uint64_t offset) {
  if (offset < 0x100000) {
    p = put_short_offset(p, offset);
  } else if (offset <= UINT32_MAX) {
    p = put_file_offset(p, static_cast<uint32_t>(offset));
  } else {
    p = put_long_offset(p, offset);
  }
  *p++ = ':';
  *p++ = ' ';
  return p;
}

// How the offsets of a call's lines are written: all below 0x100000 (five
// digits), all below 2^32 (five or more), or any.
enum offset_span { OFFSETS_SHORT, OFFSETS_WORD, OFFSETS_ANY };

// The offset texts of the four lines of a block from `offset` on, each in a
// 64-bit lane as its eight last digits, the first at the lane's lowest byte:
// the nibbles of each lane picked by one multishift, first to last, and
// looked up.  The offsets are below 2^32.
HEX_PERMUTE_TARGET inline __m256i block_offset_texts(uint64_t offset) {
  const __m256i offsets = _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(offset)),
                                           _mm256_setr_epi64x(0, 16, 32, 48));
  // Byte j of a lane takes the bits from 28 - 4j on.
  const __m256i picked = _mm256_multishift_epi64_epi8(_mm256_set1_epi64x(0x0004080C1014181CLL), offsets);
  const __m256i digits =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HEX_DIGITS)));
  return _mm256_shuffle_epi8(digits, _mm256_and_si256(picked, _mm256_set1_epi8(0x0F)));
}

// Line `Line` of a block of `count` bytes (more than 16 * Line).
template <int Line, bool Plus, offset_span Span>
HEX_PERMUTE_TARGET inline char* put_block_line(char* p, uint64_t offset, uint32_t count, __m256i texts,
                                               __m512i high, __m512i low, __m512i shown) {
  if constexpr (Plus) *p++ = '+';
  const uint64_t line_offset = offset + 16 * Line;
  if constexpr (Span == OFFSETS_ANY) {
    p = put_line_offset(p, line_offset);
  } else {
    // Five digits, or as many as the offset needs (0x10000 has seventeen
    // bits); the lane's digits before them shifted out.
    const int digits =
        Span == OFFSETS_SHORT ? 5
                              : (std::bit_width(static_cast<uint32_t>(line_offset) | 0x10000u) + 3) / 4;
    const uint64_t text = static_cast<uint64_t>(_mm256_extract_epi64(texts, Line)) >> (8 * (8 - digits));
    memcpy(p, &text, 8);
    memcpy(p + digits, ": ", 2);
    p += digits + 2;
  }
  const uint32_t left = count - 16 * Line;
  const __m512i index = _mm512_loadu_si512(BLOCKS.index[Line]);
  __m512i cells = _mm512_mask2_permutex2var_epi8(high, index, BLOCKS.digit_columns[16], low);
  uint32_t n = 16;
  if (left < 16) {
    // The columns of missing bytes are spaces.
    n = left;
    cells = _mm512_mask_mov_epi8(cells, BLOCKS.digit_columns[16] & ~BLOCKS.digit_columns[n],
                                 _mm512_set1_epi8(' '));
  }
  // Columns 48 to 50 are the spaces before the rendering, which starts at
  // column 51 and overwrites the rest of the store.
  _mm512_storeu_si512(p, cells);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 51), _mm512_extracti32x4_epi32(shown, Line));
  p[51 + n] = '\n';
  return p + 52 + n;
}

// The lines of `count` bytes, 1 to 64, with their newlines; gives their end.
template <bool Plus, offset_span Span>
HEX_PERMUTE_TARGET inline char* put_block(char* p, const uint8_t* bytes, uint32_t count, uint64_t offset) {
  // The block's bytes, none read past them.
  const __m512i v = _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t{0}, count), bytes);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i digits =
      _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HEX_DIGITS)));
  const __m512i high = _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
  const __m512i low = _mm512_shuffle_epi8(digits, _mm512_and_si512(v, nibble));
  // Bytes from 0x20 to 0x7E stay, the others become '.'.
  const __mmask64 printable = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(0x20)) &
                              _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(0x7E));
  const __m512i shown = _mm512_mask_blend_epi8(printable, _mm512_set1_epi8('.'), v);
  const __m256i texts = Span == OFFSETS_ANY ? _mm256_setzero_si256() : block_offset_texts(offset);
  p = put_block_line<0, Plus, Span>(p, offset, count, texts, high, low, shown);
  if (count > 16) p = put_block_line<1, Plus, Span>(p, offset, count, texts, high, low, shown);
  if (count > 32) p = put_block_line<2, Plus, Span>(p, offset, count, texts, high, low, shown);
  if (count > 48) p = put_block_line<3, Plus, Span>(p, offset, count, texts, high, low, shown);
  return p;
}

template <bool Plus, offset_span Span>
HEX_PERMUTE_TARGET void put_permuted_batches(const uint8_t* bytes, uint32_t count, uint64_t offset) {
  constexpr uint32_t BATCH = 64;  // lines a reservation, as put_lines makes them
  while (count != 0) {
    uint32_t lines = (count + 15) / 16;
    if (lines > BATCH) lines = BATCH;
    char* p = out_reserve(lines * LINE_ROOM);
    uint32_t take = count < lines * 16 ? count : lines * 16;
    count -= take;
    while (take != 0) {
      const uint32_t n = take < 64 ? take : 64;
      p = put_block<Plus, Span>(p, bytes, n, offset);
      bytes += n;
      offset += n;
      take -= n;
    }
    out_commit(p);
  }
}

// The lines of a call with the way of writing offsets that all of them take.
template <bool Plus>
HEX_PERMUTE_TARGET void put_lines_permuted(const uint8_t* bytes, uint32_t count, uint64_t offset) {
  const uint64_t last = offset + count;  // past the last line's offset
  if (last <= 0x100000) {
    put_permuted_batches<Plus, OFFSETS_SHORT>(bytes, count, offset);
  } else if (last <= UINT32_MAX) {
    put_permuted_batches<Plus, OFFSETS_WORD>(bytes, count, offset);
  } else {
    put_permuted_batches<Plus, OFFSETS_ANY>(bytes, count, offset);
  }
}
HEX_PERMUTE_TARGET size_t format_hex_line_permutes(char* line, const uint8_t* bytes, unsigned count,
                                                   uint64_t offset) {
  return format_hex_line_permuted(line, bytes, count, offset);
}
#else
template <bool Plus, bool Padded>
void put_lines_shuffled(const uint8_t* bytes, uint32_t count, uint64_t offset) {
  put_lines<false>(Plus, bytes, count, offset);
}
template <bool Plus, bool Padded>
void put_lines_paired(const uint8_t* bytes, uint32_t count, uint64_t offset) {
  put_lines<false>(Plus, bytes, count, offset);
}
size_t format_hex_line_shuffled(char* line, const uint8_t* bytes, unsigned count, uint64_t offset) {
  return format_hex_line<false>(line, bytes, count, offset);
}
template <bool Plus>
void put_lines_permuted(const uint8_t* bytes, uint32_t count, uint64_t offset) {
  put_lines<false>(Plus, bytes, count, offset);
}
size_t format_hex_line_permutes(char* line, const uint8_t* bytes, unsigned count, uint64_t offset) {
  return format_hex_line<false>(line, bytes, count, offset);
}
#endif

// The lines of `count` bytes in the way in force, "+" lines with `plus`.
// `padded`: the bytes have 16 readable bytes behind them.
void print_lines(bool plus, bool padded, const uint8_t* bytes, uint32_t count, uint64_t offset) {
  switch (hex_lines_way) {
    case HEX_PERMUTES:
      if (plus) {
        put_lines_permuted<true>(bytes, count, offset);
      } else {
        put_lines_permuted<false>(bytes, count, offset);
      }
      return;
    case HEX_SHUFFLED:
      if (!plus) {
        put_lines_shuffled<false, true>(bytes, count, offset);
      } else if (padded) {
        put_lines_shuffled<true, true>(bytes, count, offset);
      } else {
        put_lines_shuffled<true, false>(bytes, count, offset);
      }
      return;
    case HEX_PAIRED:
      if (!plus) {
        put_lines_paired<false, true>(bytes, count, offset);
      } else if (padded) {
        put_lines_paired<true, true>(bytes, count, offset);
      } else {
        put_lines_paired<true, false>(bytes, count, offset);
      }
      return;
    case HEX_TABLE: put_lines<false>(plus, bytes, count, offset); return;
  }
}

}  // namespace

const char* hex_line(const uint8_t* bytes, unsigned count, uint64_t offset) {
  static char line[LINE_ROOM];
  size_t n = hex_lines_way == HEX_PERMUTES       ? format_hex_line_permutes(line, bytes, count, offset)
             : hex_lines_way != HEX_TABLE     ? format_hex_line_shuffled(line, bytes, count, offset)
                                                 : format_hex_line<false>(line, bytes, count, offset);
  line[n] = 0;
  return line;
}

void dump_rest(uint16_t count, bool show) {
  if (!show) {
    skip_bytes(count);
    return;
  }
  uint32_t offset = 0;
  while (count != 0) {
    const size_t in_buffer = static_cast<size_t>(read_end - read_cursor);
    // The bytes in the reader's buffer are taken from there: all of them, or
    // the whole lines among them.
    uint32_t n = in_buffer >= count ? count : static_cast<uint32_t>(in_buffer & ~size_t{15});
    if (n != 0) {
      const uint8_t* bytes = read_cursor;
      read_cursor = bytes + n;
      print_lines(true, true, bytes, n, offset);
    } else {
      // A line that the end of the buffer cuts: byte by byte, through refills.
      uint8_t chunk[16];
      n = count <= 16 ? count : 16;
      for (unsigned i = 0; i < n; i++) chunk[i] = next_byte();
      print_lines(true, true, chunk, n, offset);
    }
    offset += n;
    count = static_cast<uint16_t>(count - n);
  }
}

void dump_bytes(const uint8_t* bytes, uint32_t count) { print_lines(true, false, bytes, count, 0); }

void dump_raw(uint64_t start, uint32_t count) {
  // A record is at most 65,538 bytes (a length field of 0xFFFF and the three
  // bytes before its contents): read it with one positioned read, into room
  // that a line's 16-byte load past its end stays within.
  static uint8_t record[65536 + 32];
  if (static_cast<int64_t>(start) >= buffer_base &&
      static_cast<int64_t>(start + count) <= buffer_base + buffer_fill) {
    // The reader's buffer already holds these bytes of the file.
    print_lines(false, true, read_buffer + (static_cast<int64_t>(start) - buffer_base), count, start);
    return;
  }
  uint32_t have = 0;
  while (have < count) {
    int64_t got = sys_calls.read_at(input_handle, record + have, count - have, start + have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 1) break;  // the end of the file, or a read error
    have += static_cast<uint32_t>(got);
  }
  print_lines(false, true, record, have, start);
}
