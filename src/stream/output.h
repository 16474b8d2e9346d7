// SPDX-License-Identifier: MIT
// Standard output and standard error for the whole program.
// Standard output goes through one large buffer; standard error is written at
// once, after the buffer has been flushed, so that the two streams keep their
// order when they end up in the same place.  A failed write is remembered and
// reported when the run ends.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/vocabulary.h"

#if defined(__clang__)
#define OMF_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
// g++ warns about formats such as "%04.4X" (the '0' flag is ignored next to a
// precision) although they print exactly what they should; clang checks the
// argument types without that noise.
#define OMF_PRINTF(f, a)
#endif

// ---- run state ----
extern bool out_write_failed;  // a write to standard output has failed
extern int out_write_errno;    // the errno of the first failed write
// The streams whose bytes are turned into UTF-8 for a reader as they are
// written (decided once per run by decide_text_conversion): valid UTF-8
// passes, but for C1 control characters; every other byte from 0x80 up, and
// every control byte but tab and newline, becomes its code page 437 character.
extern bool out_for_reader;
extern bool err_for_reader;
// Set when the listing is not written (the reports are written as JSON):
// every call below then does nothing but out_report_bytes.
extern bool out_listing_off;

// Called instead of exit() when set; it must not return (the fuzz target
// unwinds from it).  nullptr in the program.
extern void (*run_exit_hook)(int status);

// printf to standard output, through the buffer.  For formats only known at
// run time; the listing uses the compile-time form below.
void out(const char* format, ...) OMF_PRINTF(1, 2);
// Raw bytes and characters to standard output.
void out_bytes(const char* bytes, size_t count);
void out_char(char c);
// Raw bytes to standard output, written whether or not the listing is.
void out_report_bytes(const char* bytes, size_t count);
void out_report_commit(char* end);  // out_commit, written whether or not the listing is
// Room for at least `count` bytes at the end of the buffer; the caller writes
// into it and then calls out_commit with what it wrote.
char* out_reserve(size_t count);
void out_commit(char* end);
void out_flush();
// out_flush, and then the bytes that a flush for a reader held back (a
// character's start whose end was not written yet) as the characters they are
// alone.  end_run calls it.
void out_flush_final();

// Decides, for the run, which streams are written for a reader: both with
// `utf8`, neither with `raw`, otherwise each one that is a terminal.  When
// standard output is a terminal, a hang-up is taken as a failed write on it
// (EIO), as when the terminal is gone.
void decide_text_conversion(bool utf8, bool raw);

// printf to standard error, after flushing standard output.
void err_out(const char* format, ...) OMF_PRINTF(1, 2);
// Bytes to standard error as err_out writes them.
void err_bytes(const char* bytes, size_t count);

// Ends the run with the status: flushes standard output, reports a failed
// write ("omfpeek: error writing standard output: ...") and turns the status
// into 1 if there was one, then exits.
[[noreturn]] void end_run(int status);

// Back to the state of program start (for tests and the fuzz target).
void reset_output();

// ---- the output buffer, for the formatting below ----
constexpr size_t OUT_CAPACITY = 1 << 17;
extern char out_buffer[OUT_CAPACITY];
extern size_t out_fill;
// Flushes what precedes p when fewer than `need` bytes are left behind it;
// gives where to go on writing.
char* out_make_room_slow(char* p, size_t need);
inline char* out_make_room(char* p, size_t need) {
  if (static_cast<size_t>(out_buffer + OUT_CAPACITY - p) >= need) return p;
  return out_make_room_slow(p, need);
}

// Copies `n` bytes, reading and writing nothing past the text: a short text
// (names and labels, nearly always) by two loads and two stores that may
// overlap; a longer one in pieces of 16, the last of which ends with it.
[[gnu::always_inline]] inline void copy_text(char* dest, const char* text, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      for (size_t at = 0; at + 16 < n; at += 16) memcpy(dest + at, text + at, 16);
      memcpy(dest + n - 16, text + n - 16, 16);
      return;
    }
    uint64_t head;
    uint64_t tail;
    memcpy(&head, text, 8);
    memcpy(&tail, text + n - 8, 8);
    memcpy(dest, &head, 8);
    memcpy(dest + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head;
    uint32_t tail;
    memcpy(&head, text, 4);
    memcpy(&tail, text + n - 4, 4);
    memcpy(dest, &head, 4);
    memcpy(dest + n - 4, &tail, 4);
  } else if (n != 0) {
    // 1 to 3 bytes: the first, the middle and the last (some the same).
    const char first = text[0];
    const char middle = text[n / 2];
    const char last = text[n - 1];
    dest[0] = first;
    dest[n / 2] = middle;
    dest[n - 1] = last;
  }
}

// ---- compile-time formats ----
// out<"format">(arguments...) prints exactly what printf prints for the
// conversions s, c, d, i, u, x, X and %% with the flags '-' and '0', a width,
// a precision and the length 'l' or 'll', where the values are 32 bits wide
// without a length and 64 bits with one, whatever the size of a C long.  The format is taken apart when the
// program is compiled, and the arguments are checked against it then.
template <size_t N>
struct format_text {
  char text[N]{};
  constexpr format_text(const char (&s)[N]) {
    for (size_t i = 0; i < N; i++) text[i] = s[i];
  }
};

namespace format_detail {

struct field {
  uint16_t text_start = 0;   // the plain text before the conversion
  uint16_t text_length = 0;
  bool left = false;         // '-'
  bool zero = false;         // '0'
  int width = 0;
  int precision = -1;        // -1: none
  int longs = 0;             // number of 'l'
  char letter = 0;           // 0: the text after the last conversion
  int argument = -1;         // which argument the conversion takes
};

// Bytes that a field takes, but for the text of a %s: its plain text and, for
// a number or character, the width and the most a precision and digits add.
constexpr size_t field_room(const field& x) {
  size_t room = x.text_length;
  if (x.letter != 0 && x.letter != 's') room += static_cast<size_t>(x.width) + 48;
  return room;
}

constexpr int MAX_FIELDS = 16;
struct parsed_format {
  field fields[MAX_FIELDS]{};
  // Bytes that the rest of the line after each field can take, but for the
  // texts of later %s (each of which makes its own room).  Kept apart from
  // the fields, so that equal conversions share their code.
  size_t after[MAX_FIELDS]{};
  int count = 0;
  int arguments = 0;
  size_t room = 0;  // bytes that everything but the %s texts can take
  bool valid = true;
};

constexpr parsed_format parse_format(const char* f) {
  parsed_format r;
  size_t i = 0;
  while (true) {
    if (r.count == MAX_FIELDS) {
      r.valid = false;
      return r;
    }
    field& x = r.fields[r.count++];
    x.text_start = static_cast<uint16_t>(i);
    while (f[i] != 0 && f[i] != '%') i++;
    x.text_length = static_cast<uint16_t>(i - x.text_start);
    if (f[i] == 0) break;
    i++;
    for (;; i++) {
      if (f[i] == '-') {
        x.left = true;
      } else if (f[i] == '0') {
        x.zero = true;
      } else {
        break;
      }
    }
    while (f[i] >= '0' && f[i] <= '9') x.width = x.width * 10 + (f[i++] - '0');
    if (f[i] == '.') {
      i++;
      x.precision = 0;
      while (f[i] >= '0' && f[i] <= '9') x.precision = x.precision * 10 + (f[i++] - '0');
    }
    while (f[i] == 'l') {
      x.longs++;
      i++;
    }
    const char c = f[i];
    if (!(c == 's' || c == 'c' || c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' ||
          c == '%') ||
        x.longs > 2 || x.width > 255 || x.precision > 40) {
      r.valid = false;
      return r;
    }
    x.letter = c;
    i++;
    if (c != '%') x.argument = r.arguments++;
  }
  // From the end of the line back: what follows each field.
  size_t after = 0;
  for (int k = r.count - 1; k >= 0; k--) {
    r.after[k] = after;
    after += field_room(r.fields[k]);
  }
  r.room = after;
  return r;
}

template <field F>
inline char* put_field_padded(char* p, const char* body, size_t length, bool zero_pad) {
  const size_t pad = static_cast<size_t>(F.width) > length ? F.width - length : 0;
  if constexpr (!F.left) {
    const char fill = zero_pad ? '0' : ' ';
    for (size_t i = 0; i < pad; i++) *p++ = fill;
  }
  for (size_t i = 0; i < length; i++) *p++ = body[i];
  if constexpr (F.left) {
    for (size_t i = 0; i < pad; i++) *p++ = ' ';
  }
  return p;
}

// "00" to "99", for decimal digits two at a time.
inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "00" to "FF" (and "ff"), for hexadecimal digits two at a time.
struct hex_pairs {
  char text[513];
  constexpr explicit hex_pairs(const char* alphabet) : text{} {
    for (int b = 0; b < 256; b++) {
      text[2 * b] = alphabet[b >> 4];
      text[2 * b + 1] = alphabet[b & 15];
    }
  }
};
inline constexpr hex_pairs HEX_PAIRS_UPPER_TABLE{"0123456789ABCDEF"};
inline constexpr hex_pairs HEX_PAIRS_LOWER_TABLE{"0123456789abcdef"};
inline constexpr const char* HEX_PAIRS_UPPER = HEX_PAIRS_UPPER_TABLE.text;
inline constexpr const char* HEX_PAIRS_LOWER = HEX_PAIRS_LOWER_TABLE.text;

constexpr unsigned long long power_of_ten(int n) {
  unsigned long long r = 1;
  for (int i = 0; i < n; i++) r *= 10;
  return r;
}

// The decimal digits of `value` written backwards from `end`, two at a time;
// for 0 a single '0' with `ZeroDigit`, none without.  Gives where they start.
template <bool ZeroDigit>
[[gnu::always_inline]] inline char* put_decimal_before(char* end, unsigned long long value) {
  char* d = end;
  while (value >= 100) {
    d -= 2;
    memcpy(d, DIGIT_PAIRS + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    d -= 2;
    memcpy(d, DIGIT_PAIRS + 2 * value, 2);
  } else if (ZeroDigit || value != 0) {
    *--d = static_cast<char>('0' + value);
  }
  return d;
}

// 10 to the power of 0 to 19.
struct powers_of_ten {
  unsigned long long value[20];
  constexpr powers_of_ten() : value{} {
    for (int i = 0; i < 20; i++) value[i] = power_of_ten(i);
  }
};
inline constexpr powers_of_ten POWERS_OF_TEN{};

template <field F>
char* put_field_number_general(char* p, unsigned long long value, bool negative);

// The usual fields of the listing are written straight into the line (the
// room made for a field holds its width and more), expanded in place; the
// rest, and the values too wide for them, go the general way, out of line.
template <field F>
[[gnu::always_inline]] inline char* put_field_number(char* p, unsigned long long value,
                                                     bool negative) {
  if constexpr ((F.letter == 'x' || F.letter == 'X') && F.precision > 0 && F.precision < 16 &&
                F.width <= F.precision) {
    // "%04.4X" and its kind: exactly `precision` digits when the value has
    // no more, two digits (one byte) at a time, and a single first digit for
    // an odd precision.
    if (value >> (4 * F.precision) == 0) {
      const char* pairs = F.letter == 'x' ? HEX_PAIRS_LOWER : HEX_PAIRS_UPPER;
      char* d = p;
      if constexpr (F.precision % 2 != 0) *d++ = pairs[2 * ((value >> (4 * (F.precision - 1))) & 15) + 1];
      for (int i = F.precision / 2 - 1; i >= 0; i--) {
        memcpy(d, pairs + 2 * ((value >> (8 * i)) & 0xFF), 2);
        d += 2;
      }
      return p + F.precision;
    }
  } else if constexpr ((F.letter == 'u' || F.letter == 'd' || F.letter == 'i') && F.width == 0 &&
                       F.precision < 0) {
    // "%u", "%lu" and their kind: as many digits as the value has.
    if (!negative) {
      // From the number of bits, t: the value has t or t + 1 digits, t + 1
      // when it is at least 10^t (0 counts as 1, of one digit too).
      const unsigned long long odd = value | 1;
      const unsigned estimate = (static_cast<unsigned>(std::bit_width(odd)) * 1233) >> 12;
      const unsigned digits = estimate + 1 - (odd < POWERS_OF_TEN.value[estimate] ? 1 : 0);
      put_decimal_before<true>(p + digits, value);
      return p + digits;
    }
  } else if constexpr ((F.letter == 'u' || F.letter == 'd' || F.letter == 'i') && !F.left &&
                       F.precision < 0 && F.width > 0 && F.width < 20) {
    // "%5u" and its kind: a value that fits the width, right-aligned.
    if (!negative && value < power_of_ten(F.width)) {
      memset(p, F.zero ? '0' : ' ', F.width);
      put_decimal_before<true>(p + F.width, value);
      return p + F.width;
    }
  }
  return put_field_number_general<F>(p, value, negative);
}

template <field F>
[[gnu::noinline]] char* put_field_number_general(char* p, unsigned long long value, bool negative) {
  char digits[64];
  char* const end = digits + sizeof digits;
  char* d = end;
  if constexpr (F.letter == 'x' || F.letter == 'X') {
    const char* alphabet = F.letter == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    while (value != 0) {
      *--d = alphabet[value & 15];
      value >>= 4;
    }
  } else {
    d = put_decimal_before<false>(d, value);
  }
  // The precision is the least number of digits; without one it is 1.
  constexpr int least = F.precision < 0 ? 1 : F.precision;
  while (end - d < least) *--d = '0';
  // A '0' flag pads with zeros after the sign, unless a precision is given.
  constexpr bool zero_pad = F.zero && !F.left && F.precision < 0;
  if (negative) {
    if constexpr (zero_pad) {
      *p++ = '-';
      constexpr field rest = [] {
        field r = F;
        r.width = F.width > 0 ? F.width - 1 : 0;
        return r;
      }();
      return put_field_padded<rest>(p, d, static_cast<size_t>(end - d), true);
    }
    *--d = '-';
  }
  return put_field_padded<F>(p, d, static_cast<size_t>(end - d), zero_pad);
}

// The integers a conversion takes, by its number of 'l': 32 bits without one,
// 64 bits with one or two, on every platform (a C long is 32 bits on Windows
// and 64 on Linux; these conversions are not the C library's).
template <int Longs>
using signed_of_length = std::conditional_t<Longs == 0, int32_t, int64_t>;
template <int Longs>
using unsigned_of_length = std::conditional_t<Longs == 0, uint32_t, uint64_t>;

// Whether every value of an integer type prints as itself under a
// conversion: %c takes a character (at most an int's bytes, as printf takes
// it); %d and %i a signed type no wider than their 32 or 64 bits, or an
// unsigned type narrower than it; %u, %x and %X an unsigned type no wider
// than theirs.
template <typename T, char Letter, int Longs>
constexpr bool argument_fits() {
  if constexpr (Letter == 'c') {
    return sizeof(T) <= sizeof(int);
  } else {
    constexpr size_t width = sizeof(unsigned_of_length<Longs>);
    if constexpr (Letter == 'd' || Letter == 'i') {
      return std::is_signed_v<T> ? sizeof(T) <= width : sizeof(T) < width;
    } else {
      return std::is_unsigned_v<T> && sizeof(T) <= width;
    }
  }
}

// The text of a %s field and its length (cut to the precision), or an empty
// text for any other field.
template <field F, typename Tuple>
[[gnu::always_inline]] inline counted_text field_text(const Tuple& arguments) {
  if constexpr (F.letter != 's') {
    return {nullptr, 0};
  } else {
    using type = std::remove_cvref_t<std::tuple_element_t<F.argument, Tuple>>;
    if constexpr (std::is_same_v<type, counted_text>) {
      counted_text counted = std::get<F.argument>(arguments);
      if constexpr (F.precision >= 0) {
        if (counted.length > static_cast<size_t>(F.precision)) counted.length = static_cast<size_t>(F.precision);
      }
      return counted;
    } else {
      static_assert(std::is_convertible_v<type, const char*>, "%s takes a text");
      const char* text = std::get<F.argument>(arguments);
      size_t n = 0;
      if constexpr (F.precision < 0) {
        n = strlen(text);
      } else {
        while (n < static_cast<size_t>(F.precision) && text[n] != 0) n++;
      }
      return {text, n};
    }
  }
}

// The bytes that a %s field's text takes with its padding; 0 for the others,
// whose room the format's own counts.
template <field F>
[[gnu::always_inline]] inline size_t text_room(const counted_text& text) {
  if constexpr (F.letter != 's') {
    return 0;
  } else {
    return text.length > static_cast<size_t>(F.width) ? text.length : static_cast<size_t>(F.width);
  }
}

// One field at p, with its text (for %s) taken before; when `Checked`, a %s
// field first makes its own room (for lines whose texts together are too
// long for one reservation), otherwise the room for the whole line is made.
template <field F, size_t After, format_text Format, bool Checked, typename Tuple>
[[gnu::always_inline]] inline void emit_field(char*& p, const Tuple& arguments, const counted_text& field) {
  if constexpr (F.text_length > 0) {
    // A template parameter object: the text has one address for the program.
    memcpy(p, Format.text + F.text_start, F.text_length);
    p += F.text_length;
  }
  if constexpr (F.letter == '%') {
    *p++ = '%';
  } else if constexpr (F.letter == 's') {
    const char* text = field.text;
    const size_t n = field.length;
    if constexpr (Checked) p = out_make_room(p, text_room<F>(field) + After);
    if constexpr (F.width == 0) {
      // Names and labels: one copy.
      copy_text(p, text, n);
      p += n;
    } else {
      // The field's width in spaces at once (the room holds it), then the
      // text over them, at the left or the right.
      memset(p, ' ', static_cast<size_t>(F.width));
      const size_t pad = static_cast<size_t>(F.width) > n ? F.width - n : 0;
      copy_text(F.left ? p : p + pad, text, n);
      p += n + pad;
    }
  } else if constexpr (F.letter != 0) {
    using type = std::remove_cvref_t<std::tuple_element_t<F.argument, Tuple>>;
    static_assert(std::is_integral_v<type>, "a number or character conversion takes an integer");
    static_assert(argument_fits<type, F.letter, F.longs>(),
                  "the argument's type holds values that its conversion does not print");
    const type value = std::get<F.argument>(arguments);
    if constexpr (F.letter == 'c') {
      const char c = static_cast<char>(static_cast<unsigned char>(value));
      p = put_field_padded<F>(p, &c, 1, false);
    } else if constexpr (F.letter == 'd' || F.letter == 'i') {
      // As printf takes the promoted argument: 32 or 64 bits.
      const long long v = static_cast<signed_of_length<F.longs>>(value);
      const unsigned long long magnitude =
          v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      p = put_field_number<F>(p, magnitude, v < 0);
    } else {
      p = put_field_number<F>(p, static_cast<unsigned_of_length<F.longs>>(value), false);
    }
  }
}

// The texts of a line together take at most this much in one reservation;
// a line whose texts take more makes room for each in turn.
constexpr size_t LINE_TEXTS_AT_ONCE = 1 << 15;

}  // namespace format_detail

// After a formatted line: on a terminal a finished line is written at once.
extern bool out_line_check;  // false once standard output is known not to be a terminal
void out_line_done_slow();
inline void out_line_done() {
  if (out_line_check) out_line_done_slow();
}

namespace format_detail {
// A line whose texts are too long for one reservation: each %s field makes
// its own room.  Out of line: it is not the listing's usual way.
template <format_text F, typename... Args>
[[gnu::noinline, gnu::cold]] void out_long_texts(const Args&... arguments) {
  static constexpr parsed_format P = parse_format(F.text);
  const auto values = std::tuple<const Args&...>(arguments...);
  char* p = out_make_room(out_buffer + out_fill, P.room);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (emit_field<P.fields[I], P.after[I], F, true>(p, values, field_text<P.fields[I]>(values)), ...);
  }(std::make_index_sequence<static_cast<size_t>(P.count)>{});
  out_fill = static_cast<size_t>(p - out_buffer);
}
}  // namespace format_detail

template <format_text F, typename... Args>
inline void out(const Args&... arguments) {
  static constexpr format_detail::parsed_format P = format_detail::parse_format(F.text);
  static_assert(P.valid, "a conversion that out<> does not know");
  static_assert(P.arguments == sizeof...(Args), "the number of arguments does not match the format");
  // So that one line never needs more than an empty buffer holds.
  static_assert(P.room <= OUT_CAPACITY / 4, "a format too long for the output buffer");
  if (out_listing_off) return;
  const auto values = std::tuple<const Args&...>(arguments...);
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    // The texts first, so that one reservation holds the whole line.
    const counted_text texts[] = {format_detail::field_text<P.fields[I]>(values)...};
    const size_t room = (size_t{0} + ... + format_detail::text_room<P.fields[I]>(texts[I]));
    if (room > format_detail::LINE_TEXTS_AT_ONCE) [[unlikely]] {
      format_detail::out_long_texts<F>(arguments...);
      return;
    }
    char* p = out_make_room(out_buffer + out_fill, P.room + room);
    (format_detail::emit_field<P.fields[I], P.after[I], F, false>(p, values, texts[I]), ...);
    out_fill = static_cast<size_t>(p - out_buffer);
  }(std::make_index_sequence<static_cast<size_t>(P.count)>{});
  out_line_done();
}

// err_out<"format">(arguments...): a line with numbers to standard error,
// taken apart when the program is compiled as out<> is.  Standard output is
// flushed first, as err_out does; the line is made in its empty buffer.
template <format_text F, typename... Args>
inline void err_out(const Args&... arguments) {
  static constexpr format_detail::parsed_format P = format_detail::parse_format(F.text);
  static_assert(P.valid, "a conversion that err_out<> does not know");
  static_assert(P.arguments == sizeof...(Args), "the number of arguments does not match the format");
  static_assert(P.room <= OUT_CAPACITY / 4, "a format too long for the output buffer");
  static_assert([] {
    for (int i = 0; i < P.count; i++)
      if (P.fields[i].letter == 's') return false;
    return true;
  }(), "err_out<> takes numbers and characters; texts go through err_out()");
  out_flush();
  const auto values = std::tuple<const Args&...>(arguments...);
  char* p = out_buffer;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (format_detail::emit_field<P.fields[I], P.after[I], F, false>(p, values, counted_text{nullptr, 0}),
     ...);
  }(std::make_index_sequence<static_cast<size_t>(P.count)>{});
  err_bytes(out_buffer, static_cast<size_t>(p - out_buffer));
}
