// SPDX-License-Identifier: MIT
// The reports as JSON Lines.
#include "report/json.h"

#include <bit>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/report_seam.h"
#include "base/state.h"
#include "stream/cp437.h"
#include "stream/output.h"
#include "tables/tables.h"

namespace {

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGHS = 0x8080808080808080ULL;

// A byte of the word that is 0 has its high bit set in the result (and only
// such a byte, from the lowest one up; that is all the test needs).
constexpr uint64_t zero_bytes(uint64_t w) { return (w - ONES) & ~w & HIGHS; }

// Every byte of the word from 0x20 to 0x7E, and none a quote or a backslash.
constexpr bool plain_value(uint64_t w) {
  const uint64_t low7 = w & ~HIGHS;
  // Per byte without carries: bit 7 set from 0x20 up, and for 0x7F.
  const uint64_t at_least_20 = (low7 + 0x6060606060606060ULL) & HIGHS;
  const uint64_t is_7f = (low7 + ONES) & HIGHS;
  const uint64_t bad = (w & HIGHS) | (~at_least_20 & HIGHS) | is_7f |
                       zero_bytes(w ^ (ONES * '"')) | zero_bytes(w ^ (ONES * '\\'));
  return bad == 0;
}

static_assert(plain_value(0x7E20414141414141ULL) && !plain_value(0x4141414141411F41ULL) &&
              !plain_value(0x417F414141414141ULL) && !plain_value(0x4141804141414141ULL) &&
              !plain_value(0x4141414122414141ULL) && !plain_value(0x5C41414141414141ULL));

#if defined(__SSE2__)
// The bytes of a block of sixteen that are not plain, as set bytes.
inline __m128i not_plain(__m128i v) {
  // One more than each byte, taken as signed: the controls become 0x01 to
  // 0x20, 0x7F and 0x80 to 0xFE become negative and 0xFF becomes 0, all
  // below 0x21, where the plain bytes 0x20 to 0x7E (0x21 to 0x7F) are not.
  const __m128i next = _mm_add_epi8(v, _mm_set1_epi8(1));
  const __m128i outside = _mm_cmplt_epi8(next, _mm_set1_epi8(0x21));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return _mm_or_si128(outside, _mm_or_si128(quote, backslash));
}
inline bool plain_vector(__m128i v) { return _mm_movemask_epi8(not_plain(v)) == 0; }
#endif

// Every byte of the two words plain: the pieces of a short text, which may
// overlap.
#if defined(__SSE2__)
inline bool plain_pair(uint64_t first, uint64_t second) {
  const __m128i v = _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
  return plain_vector(v);
}
#else
inline bool plain_pair(uint64_t first, uint64_t second) {
  return plain_value(first) && plain_value(second);
}
#endif

// Texts of 1 to 16 bytes, the most of names, taken whole: their bytes
// gathered into two words (the first and last eight, four or one of them,
// overlapping), tested at once and stored the same way.  False, with nothing
// written, when a byte needs more than itself.
inline bool put_plain_short(char* p, const unsigned char* in, size_t length) {
  if (length >= 8) {
    uint64_t first;
    uint64_t last;
    memcpy(&first, in, 8);
    memcpy(&last, in + length - 8, 8);
    if (!plain_pair(first, last)) return false;
    memcpy(p, &first, 8);
    memcpy(p + length - 8, &last, 8);
    return true;
  }
  if (length >= 4) {
    uint32_t first;
    uint32_t last;
    memcpy(&first, in, 4);
    memcpy(&last, in + length - 4, 4);
    const uint64_t both = first | static_cast<uint64_t>(last) << 32;
    if (!plain_pair(both, both)) return false;
    memcpy(p, &first, 4);
    memcpy(p + length - 4, &last, 4);
    return true;
  }
  // One to three bytes: the first, the middle and the last are all of them.
  const unsigned char a = in[0];
  const unsigned char b = in[length / 2];
  const unsigned char c = in[length - 1];
  const uint64_t three = a | static_cast<uint64_t>(b) << 8 | static_cast<uint64_t>(c) << 16;
  const uint64_t word = three | three << 24 | three << 48;
  if (!plain_pair(word, word)) return false;
  p[0] = static_cast<char>(a);
  p[length / 2] = static_cast<char>(b);
  p[length - 1] = static_cast<char>(c);
  return true;
}

// The same for texts of 1 to 48 bytes (32 without SSE2): beyond sixteen, the
// first, the next (beyond 32) and the last sixteen, overlapping.
inline bool put_plain(char* p, const unsigned char* in, size_t length) {
  if (length <= 16) return put_plain_short(p, in, length);
#if defined(__SSE2__)
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 16));
  __m128i stops = _mm_or_si128(not_plain(first), not_plain(last));
  if (length > 32) {
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    if (_mm_movemask_epi8(_mm_or_si128(stops, not_plain(second))) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), second);
  } else if (_mm_movemask_epi8(stops) != 0) {
    return false;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + length - 16), last);
  return true;
#else
  uint64_t words[4];
  memcpy(&words[0], in, 8);
  memcpy(&words[1], in + 8, 8);
  memcpy(&words[2], in + length - 16, 8);
  memcpy(&words[3], in + length - 8, 8);
  if (!plain_pair(words[0], words[1]) || !plain_pair(words[2], words[3])) return false;
  memcpy(p, &words[0], 16);
  memcpy(p + length - 16, &words[2], 16);
  return true;
#endif
}
// The longest text put_plain takes.
#if defined(__SSE2__)
constexpr size_t PLAIN_WHOLE = 48;
#else
constexpr size_t PLAIN_WHOLE = 32;
#endif

// The eight digits of a value below 100,000,000, zeros in front, as the bytes
// of a word in memory order (on a little-endian machine): the value split in
// two halves of four digits, each half in two of two, each of those in two
// digits, every step in all lanes of the word at once by multiplying with the
// reciprocal.
[[gnu::always_inline]] inline uint64_t eight_digits(uint32_t value) {
  const uint64_t halves = value / 10000 | static_cast<uint64_t>(value % 10000) << 32;
  const uint64_t high_pairs = (halves * 10486 >> 20) & 0x0000007F0000007FULL;  // each / 100
  const uint64_t pairs = high_pairs | (halves - 100 * high_pairs) << 16;
  const uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000FULL;  // each / 10
  return tens | (pairs - 10 * tens) << 8 | ONES * '0';
}

// The digits of a value of at least 100,000,000: those above the last
// eight, then the eight.  Apart, so that the usual numbers are written
// without a call.
[[gnu::noinline]] char* put_long_number(char* p, uint64_t value);

// The decimal digits of `value`.  It stores up to 20 bytes at `p` (for a
// number of fewer than eight digits, eight), whatever the number's length:
// the caller gives it that room.
[[gnu::always_inline]] inline char* put_number(char* p, uint64_t value) {
  if (value < 10) {
    *p = static_cast<char>('0' + value);
    return p + 1;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (value < 10000) {
      // Four digits in the lanes of a 32-bit word, as eight_digits does.
      const uint32_t v = static_cast<uint32_t>(value);
      const uint32_t high = v * 5243 >> 19;  // v / 100
      const uint32_t pairs = high | (v - 100 * high) << 16;
      const uint32_t tens = (pairs * 103 >> 10) & 0x000F000FU;
      uint32_t digits = tens | (pairs - 10 * tens) << 8 | 0x30303030U;
      const int zeros = __builtin_ctz(digits ^ 0x30303030U) / 8;
      digits >>= 8 * zeros;
      memcpy(p, &digits, 4);
      return p + 4 - zeros;
    }
    if (value < 100000000) {
      // The digits without the zeros in front: the word shifted past them.
      uint64_t digits = eight_digits(static_cast<uint32_t>(value));
      const int zeros = __builtin_ctzll(digits ^ (ONES * '0')) / 8;
      digits >>= 8 * zeros;
      memcpy(p, &digits, 8);
      return p + 8 - zeros;
    }
    return put_long_number(p, value);
  }
  return std::to_chars(p, p + 20, value).ptr;
}

char* put_long_number(char* p, uint64_t value) {
  p = put_number(p, value / 100000000);
  const uint64_t digits = eight_digits(static_cast<uint32_t>(value % 100000000));
  memcpy(p, &digits, 8);
  return p + 8;
}

#if defined(__SSE2__)
constexpr bool NUMBER_PAIRS = std::endian::native == std::endian::little;
#else
constexpr bool NUMBER_PAIRS = false;
#endif
constexpr uint64_t PAIR_LIMIT = 100000000;  // the values number_pair takes are below it

// The digits of two values below PAIR_LIMIT, made at once: each as a word
// of its digit bytes in memory order without the zeros in front (but one
// digit for 0), with its length.
struct number_pair {
  uint64_t first;
  uint64_t second;
  unsigned first_length;
  unsigned second_length;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline number_pair two_numbers(uint32_t a, uint32_t b) {
  // Each value as two halves of four digits in 16-bit lanes, each half split
  // in two pairs of digits and each pair in two digits by multiplying with
  // the reciprocal (exact for these ranges), all lanes at once.
  const uint32_t a_high = a / 10000;
  const uint32_t b_high = b / 10000;
  const uint64_t halves = a_high | static_cast<uint64_t>(a - 10000 * a_high) << 16 |
                          static_cast<uint64_t>(b_high) << 32 |
                          static_cast<uint64_t>(b - 10000 * b_high) << 48;
  const __m128i v = _mm_set_epi64x(0, static_cast<long long>(halves));
  const __m128i high = _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(5243)), 3);  // / 100
  const __m128i low = _mm_sub_epi16(v, _mm_mullo_epi16(high, _mm_set1_epi16(100)));
  const __m128i pairs = _mm_unpacklo_epi16(high, low);
  const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));  // / 10
  const __m128i units = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
  const __m128i digits =
      _mm_or_si128(_mm_or_si128(tens, _mm_slli_epi16(units, 8)), _mm_set1_epi8('0'));
  const unsigned nonzero =
      ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_set1_epi8('0'))));
  const unsigned a_zeros = static_cast<unsigned>(__builtin_ctz((nonzero & 0xFF) | 0x80));
  const unsigned b_zeros = static_cast<unsigned>(__builtin_ctz(((nonzero >> 8) & 0xFF) | 0x80));
  alignas(16) uint64_t words[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), digits);
  return {words[0] >> (8 * a_zeros), words[1] >> (8 * b_zeros), 8 - a_zeros, 8 - b_zeros};
}
#else
inline number_pair two_numbers(uint32_t, uint32_t) { return {}; }
#endif

// A word of number_pair: stores eight bytes, keeps `length`.
[[gnu::always_inline]] inline char* put_digits(char* p, uint64_t word, unsigned length) {
  memcpy(p, &word, 8);
  return p + length;
}

// One character whose bytes do not all pass as they are, at `in`: a quote, a
// backslash, a control character, a UTF-8 sequence or a byte that begins
// none.
inline void put_character(char*& p, const unsigned char*& in, const unsigned char* end) {
  const unsigned char b = *in;
  if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
    *p++ = static_cast<char>(b);
    in++;
  } else if (b == '"' || b == '\\') {
    *p++ = '\\';
    *p++ = static_cast<char>(b);
    in++;
  } else if (b < 0x20) {
    *p++ = '\\';
    switch (b) {
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      default:
        memcpy(p, "u00", 3);
        p[3] = "0123456789abcdef"[b >> 4];
        p[4] = "0123456789abcdef"[b & 15];
        p += 5;
    }
    in++;
  } else {
    const int n = utf8_sequence_length(in, static_cast<size_t>(end - in));
    if (n == 3 && b == 0xE2 && in[1] == 0x80 && (in[2] == 0xA8 || in[2] == 0xA9)) {
      // The line and paragraph separators are valid in a JSON string, but
      // a reader that splits text into lines (or JavaScript before 2019)
      // takes them for line ends: escaped, they decode to the same.
      memcpy(p, in[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      p += 6;
      in += 3;
    } else if (n > 0) {
      memcpy(p, in, static_cast<size_t>(n));
      p += n;
      in += n;
    } else {
      // Every character of the code page is at most three bytes of UTF-8.
      const char* c = cp437_utf8[b];
      const size_t k = strlen(c);
      memcpy(p, c, k);
      p += k;
      in++;
    }
  }
}

#if defined(__SSE2__)
// Texts of 4 to 48 bytes whose only bytes that need more are quotes and
// backslashes (paths, mostly), each of those given its backslash: the text
// copied into zeros, its blocks of sixteen tested there at once, and the
// runs between the escaped bytes copied in blocks.  False, with nothing
// written, for any other text.  It writes up to fifteen bytes past the end
// of what it gives, which the room of a text of four bytes or more holds.
constexpr size_t ESCAPED_LEAST = 4;
constexpr size_t ESCAPED_MOST = 48;
inline bool put_escaped_short(char*& out, const unsigned char* in, size_t length) {
  alignas(16) unsigned char copy[ESCAPED_MOST + 16] = {};
  copy_text(reinterpret_cast<char*>(copy), reinterpret_cast<const char*>(in), length);
  if (length <= 16) {
    // One block (a path such as `dos\crt0dat.asm`): stored whole, then at
    // each escaped byte its backslash and the block from that byte on, over
    // the rest of what the stores before it wrote.
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(copy));
    const __m128i quoted = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const unsigned own = (1u << length) - 1;
    unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(quoted)) & own;
    if ((static_cast<unsigned>(_mm_movemask_epi8(not_plain(v))) & own) != escapes) return false;
    char* p = out;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    while (escapes != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(escapes));
      escapes &= escapes - 1;
      p[at] = '\\';
      p++;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy + at)));
    }
    out = p + length;
    return true;
  }
  uint64_t stops = 0;
  uint64_t escapes = 0;
  for (size_t at = 0; at < length; at += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(copy + at));
    const __m128i quoted = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    stops |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(not_plain(v)))) << at;
    escapes |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(quoted))) << at;
  }
  // The zeros behind the text are not plain either: only its own bytes count.
  const uint64_t own = (uint64_t{1} << length) - 1;
  if ((stops & own) != (escapes & own)) return false;
  escapes &= own;
  char* p = out;
  size_t from = 0;
  const auto run = [&](size_t to) {
    for (size_t at = from; at < to; at += 16) memcpy(p + (at - from), copy + at, 16);
    p += to - from;
  };
  while (escapes != 0) {
    const size_t at = static_cast<size_t>(__builtin_ctzll(escapes));
    escapes &= escapes - 1;
    // The bytes up to the escaped one, its backslash; the byte itself begins
    // the next run.
    run(at);
    *p++ = '\\';
    from = at;
  }
  run(length);
  out = p;
  return true;
}
#endif

}  // namespace

namespace {

// The string after its opening quote, for a text that is longer than
// put_plain takes or has a byte that needs more than itself; with the
// closing quote.
[[gnu::noinline]] char* put_string_rest(char* p, const unsigned char* in, size_t length) {
  const unsigned char* end = in + length;
#if defined(__SSE2__)
  if (length >= ESCAPED_LEAST && length <= ESCAPED_MOST && put_escaped_short(p, in, length)) {
    *p++ = '"';
    return p;
  }
  // Long plain texts sixteen bytes at a time.  While every byte so far has
  // passed as it is, the last block of a text is taken the same way, over
  // what the blocks before it already wrote.
  if (length > 16) {
    const unsigned char* const last = end - 16;
    while (in <= last && plain_vector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)))) {
      memcpy(p, in, 16);
      p += 16;
      in += 16;
    }
    if (in > last && in < end &&
        plain_vector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)))) {
      const size_t left = static_cast<size_t>(end - in);
      memcpy(p + left - 16, last, 16);
      p += left;
      in = end;
    }
  }
  // Then each run of plain bytes up to the next character that needs more,
  // found in a block of sixteen at a time.  The last fewer than sixteen bytes
  // are read from a copy with room behind it, where a whole block can be
  // loaded.
  unsigned char window[32] = {};
  bool windowed = false;
  while (in < end) {
    const size_t left = static_cast<size_t>(end - in);
    if (left < 16 && !windowed) {
      if (length >= 16) {
        memcpy(window, end - 16, 16);
        in = window + 16 - left;
      } else {
        copy_text(reinterpret_cast<char*>(window), reinterpret_cast<const char*>(in), left);
        in = window;
      }
      end = in + left;
      windowed = true;
    }
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(not_plain(block)));
    size_t run;
    if (left >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
      if (stops == 0) {
        p += 16;
        in += 16;
        continue;
      }
      run = static_cast<size_t>(__builtin_ctz(stops));
    } else {
      stops |= 1u << left;
      run = static_cast<size_t>(__builtin_ctz(stops));
      copy_text(p, reinterpret_cast<const char*>(in), run);
    }
    p += run;
    in += run;
    if (in < end) put_character(p, in, end);
  }
#else
  while (in < end) put_character(p, in, end);
#endif
  *p++ = '"';
  return p;
}

}  // namespace

char* json_put_string(char* p, const char* text, size_t length) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  *p++ = '"';
  if (length == 0 || (length <= PLAIN_WHOLE && put_plain(p, in, length))) {
    p += length;
    *p++ = '"';
    return p;
  }
  return put_string_rest(p, in, length);
}

void json_append_string(std::string& line, const char* text, size_t length) {
  const size_t at = line.size();
  line.resize(at + json_string_room(length));
  char* end = json_put_string(line.data() + at, text, length);
  line.resize(static_cast<size_t>(end - line.data()));
}

void json_append_string(std::string& line, const std::string& text) {
  json_append_string(line, text.data(), text.size());
}

void json_append_number(std::string& line, uint64_t value) {
  char digits[24];
  line.append(digits, put_number(digits, value));
}

void json_append_difference(std::string& line, uint64_t old_value, uint64_t new_value) {
  if (new_value >= old_value) {
    json_append_number(line, new_value - old_value);
  } else {
    line += '-';
    json_append_number(line, old_value - new_value);
  }
}

void json_write_line(const std::string& line) { out_report_bytes(line.data(), line.size()); }

void json_write_header() {
  std::string header = "{\"kind\":\"omfpeek\",\"version\":";
  json_append_string(header, OMFPEEK_VERSION, sizeof OMFPEEK_VERSION - 1);
  header += ",\"format\":2}\n";
  json_write_line(header);
}

namespace {

std::string line;        // the object being put together
std::string error_line;  // an error's object, apart from it
std::string error_text;  // the message of an error, with its record's label

// The same bytes at `a` and `b`: short texts, as names mostly are, in two
// overlapping loads.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
#if defined(__SSE2__)
    if (n > 16 && n <= 32) {
      // Paths, mostly: the first and the last sixteen, overlapping.
      const auto block = [](const char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      };
      const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(block(a), block(b)),
                                         _mm_cmpeq_epi8(block(a + n - 16), block(b + n - 16)));
      return _mm_movemask_epi8(same) == 0xFFFF;
    }
#endif
    if (n > 16) return memcmp(a, b, n) == 0;
    uint64_t a0, a1, b0, b1;
    memcpy(&a0, a, 8);
    memcpy(&a1, a + n - 8, 8);
    memcpy(&b0, b, 8);
    memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    uint32_t a0, a1, b0, b1;
    memcpy(&a0, a, 4);
    memcpy(&a1, a + n - 4, 4);
    memcpy(&b0, b, 4);
    memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
inline bool same_text(const std::string& kept, const char* text, size_t length) {
  return kept.size() == length && same_bytes(kept.data(), text, length);
}

// A piece of JSON made once and written often, kept with room behind it so
// that it is copied in whole blocks: the output is given COPY_SLACK bytes of
// room beyond its length.
constexpr size_t COPY_SLACK = 64;
struct kept_json {
  std::string bytes;  // the piece, then at least COPY_SLACK bytes
  size_t length = 0;
  // Where to write a piece of at most `room` bytes.
  char* start(size_t room) {
    if (bytes.size() < room + COPY_SLACK) bytes.resize(room + COPY_SLACK);
    return bytes.data();
  }
  void finish(const char* end) { length = static_cast<size_t>(end - bytes.data()); }
  char* put(char* p) const {
    const char* const from = bytes.data();
    memcpy(p, from, COPY_SLACK);
    if (length > COPY_SLACK) {
      // The usual pieces (a file's name and a module's) take two blocks.
      memcpy(p + COPY_SLACK, from + COPY_SLACK, COPY_SLACK);
      for (size_t i = 2 * COPY_SLACK; i < length; i += COPY_SLACK) {
        memcpy(p + i, from + i, COPY_SLACK);
      }
    }
    return p + length;
  }
};

template <size_t N>
char* put_text(char* p, const char (&text)[N]) {
  memcpy(p, text, N - 1);
  return p + N - 1;
}

// A constant piece of an object (a key and its punctuation, null, the end
// of a line) stored whole: copied in blocks of sixteen from a copy padded
// with zeros, each block one load and one store.  The padding lands in the
// room behind the piece, where the next piece writes over it.
template <size_t N>
struct json_piece {
  static constexpr size_t LENGTH = N - 1;
  char bytes[(N + 14) / 16 * 16] = {};
  constexpr json_piece(const char (&text)[N]) {
    for (size_t i = 0; i < LENGTH; i++) bytes[i] = text[i];
  }
};
template <json_piece P>
[[gnu::always_inline]] inline char* put_piece(char* p) {
  memcpy(p, P.bytes, sizeof P.bytes);
  return p + P.LENGTH;
}
// json_put_string with its usual case, a short plain name, in the caller.
[[gnu::always_inline]] inline char* put_string_here(char* p, counted_text text) {
  const size_t length = text.length;
  const unsigned char* const in = reinterpret_cast<const unsigned char*>(text.text);
  if (length == 0 || length > PLAIN_WHOLE) return json_put_string(p, text.text, length);
  if (!put_plain(p + 1, in, length)) {
    // Not plain: the rest without trying that again.
    p[0] = '"';
    return put_string_rest(p + 1, in, length);
  }
  p[0] = '"';
  p[length + 1] = '"';
  return p + length + 2;
}
// The same where the compiler finds it best.
inline char* put_string(char* p, counted_text text) { return put_string_here(p, text); }

// The file's name as a JSON string: the same for every object of the file.
struct file_json {
  std::string path;
  kept_json json;
  bool valid = false;
  const kept_json& of(const std::string& found) {
    if (!valid || !same_text(path, found.data(), found.size())) {
      path = found;
      json.finish(json_put_string(json.start(json_string_room(path.size())), path.data(),
                                  path.size()));
      valid = true;
    }
    return json;
  }
};
file_json file_string;

const kept_json& json_file() { return file_string.of(found_path); }

// The file and module part of a symbol's line and the name of the next,
// `,"file":F,"module":M,"offset":`, kept with what it was made from: the
// file's number in the run (the driver sets found_path once per file) and
// the open module's name (module_name).
struct place_json {
  uint64_t file = 0;  // file_count: the file of the run it was made in
  // The module's name, and what module_name held behind it.
  char module[sizeof module_name] = {};
  size_t module_length = 0;
  kept_json json;
  bool valid = false;
  bool same_module() const {
    if (module_name_length != module_length) return false;
#if defined(__SSE2__)
    // In blocks of sixteen, the last one cut to the name: both arrays hold
    // every block that a name of their size reaches.
    static_assert(sizeof module_name % 16 == 0);
    const auto differ = [this](size_t at) {
      const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(module + at));
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(module_name + at));
      return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kept, now))) & 0xFFFF;
    };
    const size_t length = module_length;
    if (length <= 32) {
      // One or two blocks, bits past the name masked off.
      const uint64_t both = differ(0) | static_cast<uint64_t>(differ(16)) << 16;
      return (both & ((uint64_t{1} << length) - 1)) == 0;
    }
    for (size_t at = 0; at < length; at += 16) {
      unsigned bits = differ(at);
      if (length - at < 16) bits &= (1u << (length - at)) - 1;
      if (bits != 0) return false;
    }
    return true;
#else
    return memcmp(module, module_name, module_length) == 0;
#endif
  }
  const kept_json& of() {
    if (!valid || file != file_count || !same_module()) {
      const kept_json& path = json_file();
      file = file_count;
      // The name and the blocks of sixteen that same_module reads of it.
      module_length = module_name_length;
      const size_t blocks = module_length < 32 ? 32 : (module_length + 16) & ~size_t{15};
      memcpy(module, module_name, blocks);
      char* p = json.start(32 + path.length + COPY_SLACK + json_string_room(module_length));
      p = put_piece<",\"file\":">(p);
      p = path.put(p);
      p = put_piece<",\"module\":">(p);
      p = put_string_here(p, counted_text{module, module_length});
      p = put_piece<",\"offset\":">(p);
      json.finish(p);
      valid = true;
    }
    return json;
  }
};
place_json symbol_place;

// The name of no segment or group: null in the line.
const char no_name[1] = {0};
constexpr counted_text NULL_NAME = {no_name, 0};

char* put_name_or_null(char* p, counted_text name) {
  return name.text == no_name ? put_piece<"null">(p) : put_string(p, name);
}

// report_name in the caller: the whole stored name (names_as_stored is set
// with this sink), or the listing's text.
[[gnu::always_inline]] inline counted_text name_here(uint16_t index) {
  if (names_as_stored && index < name_count) return {name_table[index], name_lengths[index]};
  return name_text(index);
}

// The name of a public's segment: the segment of its index, or the kind of
// a COMDAT that the linker places, as the module's size report names them;
// null for an absolute public and for an index that names no segment.
counted_text segment_of(const symbol_report& symbol) {
  static const char* const kind_names[ALLOCATION_KINDS] = {"[CODE16]", "[DATA16]", "[CODE32]",
                                                           "[DATA32]"};
  if (symbol.allocation != 0) return {kind_names[symbol.allocation - 1], 8};
  const uint16_t index = symbol.segment_index;
  if (index == 0 || index >= segment_count) return NULL_NAME;
  return name_here(segment_table[index].name_index);
}

// The name of a public's group, by its GRPDEF; null for index 0 and an
// index that names no group.
counted_text group_of(const symbol_report& symbol) {
  const uint16_t index = symbol.group_index;
  if (index == 0 || index >= group_count) return NULL_NAME;
  return name_here(group_table[index]);
}

bool segment_written = false;  // a segment of the open module object

// The module object is written straight into the output buffer, piece by
// piece: its segments follow at once, and nothing else is written before its
// end.
// `{"kind":"module","file":F,"module":`, the same for every module of a
// file: kept with the file's number in the run.
struct module_head_json {
  kept_json json;
  uint64_t file = 0;  // file_count
  bool valid = false;
  const kept_json& of() {
    if (!valid || file != file_count) {
      const kept_json& path = json_file();
      char* p = json.start(64 + path.length + COPY_SLACK);
      p = put_piece<"{\"kind\":\"module\",\"file\":">(p);
      p = path.put(p);
      p = put_piece<",\"module\":">(p);
      json.finish(p);
      file = file_count;
      valid = true;
    }
    return json;
  }
};
module_head_json module_head;

void json_module_start(const module_report& module, const char*) {
  const kept_json& head = module_head.of();
  char* p = out_make_room(out_buffer + out_fill,
                          256 + head.length + COPY_SLACK + json_string_room(module.name.length));
  p = head.put(p);
  p = put_string_here(p, module.name);
  const bool has_start = module.start != NO_OFFSET;
  const uint64_t start = has_start ? module.start : 0;
  if (NUMBER_PAIRS && module.offset < PAIR_LIMIT && module.size < PAIR_LIMIT &&
      start < PAIR_LIMIT && module.end < PAIR_LIMIT) {
    // The four of them two at a time.
    const number_pair offset_size = two_numbers(static_cast<uint32_t>(module.offset),
                                                static_cast<uint32_t>(module.size));
    const number_pair start_end =
        two_numbers(static_cast<uint32_t>(start), static_cast<uint32_t>(module.end));
    p = put_piece<",\"offset\":">(p);
    p = put_digits(p, offset_size.first, offset_size.first_length);
    p = put_piece<",\"size\":">(p);
    p = put_digits(p, offset_size.second, offset_size.second_length);
    p = put_piece<",\"index\":">(p);
    p = put_number(p, module.index);
    p = put_piece<",\"start\":">(p);
    p = has_start ? put_digits(p, start_end.first, start_end.first_length)
                  : put_piece<"null">(p);
    p = put_piece<",\"end\":">(p);
    p = put_digits(p, start_end.second, start_end.second_length);
  } else {
    p = put_piece<",\"offset\":">(p);
    p = put_number(p, module.offset);
    p = put_piece<",\"size\":">(p);
    p = put_number(p, module.size);
    p = put_piece<",\"index\":">(p);
    p = put_number(p, module.index);
    p = put_piece<",\"start\":">(p);
    p = has_start ? put_number(p, module.start) : put_piece<"null">(p);
    p = put_piece<",\"end\":">(p);
    p = put_number(p, module.end);
  }
  p = put_piece<",\"segments\":[">(p);
  // The object is committed at its end, which a terminal's flush waits for.
  out_fill = static_cast<size_t>(p - out_buffer);
  segment_written = false;
}

template <size_t N>
bool equals(counted_text text, const char (&word)[N]) {
  return text.text != nullptr && text.length == N - 1 && memcmp(text.text, word, N - 1) == 0;
}

// CodeView's symbols and types ($$SYMBOLS of class DEBSYM, $$TYPES of class
// DEBTYP) and the other $$ segments of debuggers: no part of the program.
bool is_debug(const segment_report& segment) {
  return equals(segment.class_name, "DEBSYM") || equals(segment.class_name, "DEBTYP") ||
         (segment.name.length >= 2 && segment.name.text[0] == '$' && segment.name.text[1] == '$');
}

void json_segment(const segment_report& segment, const char*, counted_text) {
  const counted_text name = segment.name;
  const counted_text class_name = segment.class_name;
  char* p = out_make_room(out_buffer + out_fill,
                          128 + json_string_room(name.length) + json_string_room(class_name.length));
  p = segment_written ? put_piece<",{\"name\":">(p) : put_piece<"{\"name\":">(p);
  p = put_string_here(p, name);
  p = put_piece<",\"size\":">(p);
  p = put_number(p, segment.size);
  p = put_piece<",\"class\":">(p);
  p = class_name.text == nullptr ? put_piece<"null">(p) : put_string_here(p, class_name);
  // The two flags and the object's end, one of four texts stored whole.
  static constexpr char flags[4][32] = {",\"use32\":false,\"debug\":false}",
                                        ",\"use32\":false,\"debug\":true}",
                                        ",\"use32\":true,\"debug\":false}",
                                        ",\"use32\":true,\"debug\":true}"};
  static constexpr uint8_t flags_length[4] = {29, 28, 28, 27};
  const unsigned which = (segment.use32 ? 2u : 0u) | (is_debug(segment) ? 1u : 0u);
  memcpy(p, flags[which], 32);
  p += flags_length[which];
  out_fill = static_cast<size_t>(p - out_buffer);
  segment_written = true;
}

void json_module_end() {
  char* p = out_make_room(out_buffer + out_fill, 16);
  p = put_piece<"]}\n">(p);
  out_report_commit(p);
}

void json_file_size(uint64_t size, uint64_t modules, const char*) {
  const kept_json& file = json_file();
  line.clear();
  line += "{\"kind\":\"file\",\"file\":";
  line.append(file.bytes.data(), file.length);
  line += ",\"size\":";
  json_append_number(line, size);
  line += ",\"modules\":";
  json_append_number(line, modules);
  line += "}\n";
  json_write_line(line);
}

void json_total(uint64_t size, uint64_t modules, uint64_t files) {
  line.clear();
  line += "{\"kind\":\"total\",\"size\":";
  json_append_number(line, size);
  line += ",\"modules\":";
  json_append_number(line, modules);
  line += ",\"files\":";
  json_append_number(line, files);
  line += "}\n";
  json_write_line(line);
}

// What the symbols of one record share in their lines, made at the record's
// first symbol: the file and module part (`symbol_place`) and the record's
// offset and module index as `O,"module_index":I`.  The file's number in the
// run and the record's offset name the record.
struct record_json {
  uint64_t file = 0;    // file_count
  uint64_t offset = 0;  // record_start
  uint64_t module = 0;  // module_index()
  bool valid = false;
  const kept_json* place = nullptr;
  // The offset and module index, with room to be copied as one block.
  char numbers[96] = {};
  size_t numbers_length = 0;
  // `,"module_index":I` of the last module index, kept apart.
  uint64_t index = 0;
  bool index_valid = false;
  char index_text[48] = {};
  size_t index_length = 0;
};
record_json symbol_record;

[[gnu::always_inline]] inline void start_record_json(uint64_t module) {
  record_json& r = symbol_record;
  r.place = &symbol_place.of();
  if (!r.index_valid || r.index != module) {
    r.index = module;
    r.index_valid = true;
    char* q = put_text(r.index_text, ",\"module_index\":");
    r.index_length = static_cast<size_t>(put_number(q, module) - r.index_text);
  }
  char* p = put_number(r.numbers, record_start);
  memcpy(p, r.index_text, sizeof r.index_text);
  p += r.index_length;
  r.numbers_length = static_cast<size_t>(p - r.numbers);
  r.file = file_count;
  r.offset = record_start;
  r.module = module;
  r.valid = true;
}

// The bulk of a report of publics: written straight into the output buffer,
// a public's line and an external's each by a copy of its own.
template <bool PUBLIC>
[[gnu::noinline]] void symbol_line(const symbol_report& symbol) {
  record_json& r = symbol_record;
  const uint64_t module = module_index();
  if (!r.valid || r.offset != record_start || r.module != module || r.file != file_count) {
    start_record_json(module);
  }
  const counted_text segment = PUBLIC ? segment_of(symbol) : NULL_NAME;
  const counted_text group = PUBLIC ? group_of(symbol) : NULL_NAME;
  char* p = out_make_room(out_buffer + out_fill,
                          192 + json_string_room(symbol.name.length) + r.place->length +
                              COPY_SLACK + json_string_room(segment.length) +
                              json_string_room(group.length));
  p = PUBLIC ? put_piece<"{\"kind\":\"public\",\"name\":">(p)
             : put_piece<"{\"kind\":\"extern\",\"name\":">(p);
  p = put_string_here(p, symbol.name);
  p = r.place->put(p);
  memcpy(p, r.numbers, 64);
  p += r.numbers_length;
  if constexpr (PUBLIC) {
    p = put_piece<",\"segment\":">(p);
    p = put_name_or_null(p, segment);
    p = put_piece<",\"group\":">(p);
    p = put_name_or_null(p, group);
    p = put_piece<",\"value\":">(p);
    p = (symbol.known & SYMBOL_VALUE) ? put_number(p, symbol.value) : put_piece<"null">(p);
    p = put_piece<",\"type\":">(p);
    p = (symbol.known & SYMBOL_TYPE) ? put_number(p, symbol.type_index) : put_piece<"null">(p);
  }
  p = put_piece<"}\n">(p);
  out_report_commit(p);
}

void json_symbol(const symbol_report& symbol, const char*) {
  if (symbol.is_public) {
    symbol_line<true>(symbol);
  } else {
    symbol_line<false>(symbol);
  }
}

void json_error(error_style style, const char* message) {
  // An error may come between a module's start and its end (none does today,
  // but a half-written object must never reach the output): it has its own
  // line, put together apart.
  const kept_json& file = json_file();
  // The message, after its record's label for an error of the record: put
  // together in place when it is as short as messages are.
  const size_t message_length = strlen(message);
  const size_t label_length = style == ERROR_RECORD ? strlen(record_label) : 0;
  const size_t text_length = label_length + (style == ERROR_RECORD ? 1 : 0) + message_length;
  char short_text[512];
  const char* text = short_text;
  if (text_length <= sizeof short_text) {
    if (style == ERROR_RECORD) {
      memcpy(short_text, record_label, label_length);
      short_text[label_length] = ' ';
      memcpy(short_text + label_length + 1, message, message_length);
    } else {
      memcpy(short_text, message, message_length);
    }
  } else {
    error_text.clear();
    if (style == ERROR_RECORD) {
      error_text = record_label;
      error_text += ' ';
    }
    error_text += message;
    text = error_text.data();
  }
  const size_t room = 192 + file.length + COPY_SLACK + json_string_room(text_length) +
                      json_string_room(module_name_length);
  if (room <= OUT_CAPACITY) {
    char* p = out_reserve(room);
    p = put_piece<"{\"kind\":\"error\",\"file\":">(p);
    p = file.put(p);
    p = put_piece<",\"offset\":">(p);
    p = put_number(p, record_start);
    p = put_piece<",\"message\":">(p);
    p = json_put_string(p, text, text_length);
    if (module_open) {
      p = put_piece<",\"module\":">(p);
      p = put_string(p, module_text());
      p = put_piece<",\"module_index\":">(p);
      p = put_number(p, modules_begun);
    }
    p = put_piece<"}\n">(p);
    out_report_commit(p);
  } else {
    // A path too long for the buffer: the line through a string.
    error_line.assign("{\"kind\":\"error\",\"file\":");
    error_line.append(file.bytes.data(), file.length);
    error_line += ",\"offset\":";
    json_append_number(error_line, record_start);
    error_line += ",\"message\":";
    json_append_string(error_line, text, text_length);
    if (module_open) {
      error_line += ",\"module\":";
      json_append_string(error_line, module_name, module_name_length);
      error_line += ",\"module_index\":";
      json_append_number(error_line, modules_begun);
    }
    error_line += "}\n";
    json_write_line(error_line);
  }
  error_count++;
}

void json_file_error(const char* path, const char* message) {
  error_line.assign("{\"kind\":\"error\",\"file\":");
  json_append_string(error_line, path, strlen(path));
  error_line += ",\"message\":";
  json_append_string(error_line, message, strlen(message));
  error_line += "}\n";
  json_write_line(error_line);
}

// The module of the record about to be decoded: the one open, or the next,
// which a THEADR opens (unless it names a source file of the open module,
// in the modern reading).  The library header and trailer lie in none.
bool record_opens_module() { return record_type == 0x80 && !(file_modern && module_open); }

void json_record() {
  const kept_json& file = json_file();
  size_t label_length = strlen(record_label);
  while (label_length > 0 && record_label[label_length - 1] == ' ') label_length--;
  char* p = out_reserve(256 + file.length + COPY_SLACK + json_string_room(label_length));
  p = put_piece<"{\"kind\":\"record\",\"file\":">(p);
  p = file.put(p);
  p = put_piece<",\"module_index\":">(p);
  if (record_type == 0xF0 || record_type == 0xF1) {
    p = put_piece<"null">(p);
  } else {
    p = put_number(p, record_opens_module() ? modules_begun + 1 : module_index());
  }
  p = put_piece<",\"offset\":">(p);
  p = put_number(p, record_start);
  p = put_piece<",\"type\":">(p);
  p = put_number(p, record_type);
  p = put_piece<",\"label\":">(p);
  p = json_put_string(p, record_label, label_length);
  p = put_piece<",\"length\":">(p);
  p = put_number(p, record_length);
  p = put_piece<"}\n">(p);
  out_report_commit(p);
}

}  // namespace

void reset_json() {
  file_string.valid = false;
  symbol_place.valid = false;
  symbol_record.valid = false;
  module_head.valid = false;
  symbol_record.index_valid = false;
  segment_written = false;
}

const report_sink json_report = {json_module_start, json_segment, json_module_end,
                                 json_file_size,    json_total,   json_symbol,
                                 json_error,        json_file_error, json_record,
                                 true,              true,         true};
