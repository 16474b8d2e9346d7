// Buffered standard output, standard error, and the end of the run.
#include "stream/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

char out_buffer[OUT_CAPACITY];
size_t out_fill = 0;
bool out_write_failed = false;
int out_write_errno = 0;
void (*run_exit_hook)(int status) = nullptr;

namespace {


// -1: not yet asked; 0: a file or pipe (fully buffered); 1: a terminal, where
// a finished line is written at once.
int out_is_terminal = -1;

void write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (fd == STDOUT_FILENO && !out_write_failed) {
        out_write_failed = true;
        out_write_errno = errno;
      }
      return;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

void after_write() {
  if (out_is_terminal < 0) out_is_terminal = isatty(STDOUT_FILENO) ? 1 : 0;
  if (out_is_terminal == 1 && out_fill > 0 && out_buffer[out_fill - 1] == '\n') out_flush();
}

}  // namespace

void out_line_done() { after_write(); }

// Callers never ask for more than half the buffer, which an empty one holds.
char* out_make_room_slow(char* p, size_t /*need*/) {
  out_fill = static_cast<size_t>(p - out_buffer);
  out_flush();
  return out_buffer + out_fill;
}

char* out_long_text(char* p, const char* text, size_t length, size_t pad, bool left) {
  out_fill = static_cast<size_t>(p - out_buffer);
  out_flush();
  if (!left)
    for (size_t i = 0; i < pad; i++) out_char(' ');
  out_bytes(text, length);
  if (left)
    for (size_t i = 0; i < pad; i++) out_char(' ');
  return out_make_room(out_buffer + out_fill, 4096);
}

void out_flush() {
  // Once a write has failed the rest of the output is dropped.
  if (out_fill > 0 && !out_write_failed) write_all(STDOUT_FILENO, out_buffer, out_fill);
  out_fill = 0;
}

char* out_reserve(size_t count) {
  if (OUT_CAPACITY - out_fill < count) out_flush();
  return out_buffer + out_fill;
}

void out_commit(char* end) {
  out_fill = static_cast<size_t>(end - out_buffer);
  after_write();
}

void out_bytes(const char* bytes, size_t count) {
  if (OUT_CAPACITY - out_fill < count) {
    out_flush();
    if (count >= OUT_CAPACITY) {
      if (!out_write_failed) write_all(STDOUT_FILENO, bytes, count);
      return;
    }
  }
  memcpy(out_buffer + out_fill, bytes, count);
  out_fill += count;
  after_write();
}

void out_text(const char* text) { out_bytes(text, strlen(text)); }

void out_char(char c) {
  if (out_fill == OUT_CAPACITY) out_flush();
  out_buffer[out_fill++] = c;
  if (c == '\n') after_write();
}

// The pieces of a line are a few bytes each: vector code only costs here.
#if defined(__GNUC__) && !defined(__clang__)
#define OMF_SHORT_LOOPS __attribute__((optimize("no-tree-vectorize")))
#else
#define OMF_SHORT_LOOPS
#endif

namespace {

// One conversion of a format: flags, width, precision, length and letter.
struct conversion {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  int width = 0;
  int precision = -1;  // -1: none given
  int longs = 0;       // number of 'l'
  char letter = 0;
};

// Parses the conversion after a '%'; gives the character after it, or nullptr
// for a conversion that the fast path does not handle.
const char* parse_conversion(const char* p, conversion& c) {
  for (;; p++) {
    if (*p == '-') {
      c.left = true;
    } else if (*p == '0') {
      c.zero = true;
    } else {
      break;
    }
  }
  while (*p >= '0' && *p <= '9') c.width = c.width * 10 + (*p++ - '0');
  if (*p == '.') {
    p++;
    c.precision = 0;
    while (*p >= '0' && *p <= '9') c.precision = c.precision * 10 + (*p++ - '0');
  }
  while (*p == 'l') {
    c.longs++;
    p++;
  }
  switch (*p) {
    case 's': case 'c': case 'd': case 'i': case 'u': case 'x': case 'X': case '%':
      c.letter = *p;
      // Widths and precisions beyond these go to the library.
      return c.longs <= 2 && c.width < 256 && c.precision < 40 ? p + 1 : nullptr;
    default:
      return nullptr;
  }
}

// A format taken apart once: pieces of plain text, each followed by a
// conversion (the last one by none).  Formats are string literals, so a small
// cache keyed by their address serves every call after the first.
constexpr int MAX_PIECES = 12;
struct format_piece {
  const char* text;
  uint16_t length;
  conversion c;  // letter 0: no conversion after the text
};
// The texts of the pieces are kept in the entry, each with 16 bytes of room
// behind it, so that they can be copied sixteen bytes at a time.
constexpr int TEXT_ROOM = 256;
struct compiled_format {
  const char* key = nullptr;
  bool fast = false;  // false: the library formats it
  int count = 0;
  format_piece pieces[MAX_PIECES];
  char texts[TEXT_ROOM + 16];
};

compiled_format format_cache[256];

bool compile_format(const char* format, compiled_format& f) {
  f.count = 0;
  size_t used = 0;
  const char* p = format;
  while (true) {
    if (f.count == MAX_PIECES) return false;
    format_piece& piece = f.pieces[f.count++];
    const char* run = p;
    while (*p != 0 && *p != '%') p++;
    size_t length = static_cast<size_t>(p - run);
    if (used + length > TEXT_ROOM) return false;
    memcpy(f.texts + used, run, length);
    piece.text = f.texts + used;
    piece.length = static_cast<uint16_t>(length);
    used += length;
    piece.c = conversion{};
    if (*p == 0) return true;
    p = parse_conversion(p + 1, piece.c);
    if (p == nullptr) return false;
  }
}

const compiled_format& lookup_format(const char* format) {
  uintptr_t k = reinterpret_cast<uintptr_t>(format);
  compiled_format& f = format_cache[(k ^ (k >> 8) ^ (k >> 16)) & 255];
  if (f.key != format) {
    f.fast = compile_format(format, f);
    f.key = format;
  }
  return f;
}

// Writes `body` (of `length` bytes) at p, padded to the conversion's width;
// gives the end.  The caller has made room for max(width, length) bytes.
OMF_SHORT_LOOPS inline char* put_padded(char* p, const conversion& c, const char* body, size_t length,
                        bool zero_pad) {
  size_t pad = static_cast<size_t>(c.width) > length ? c.width - length : 0;
  // Fields are short: plain loops beat library calls here.
  if (!c.left) {
    const char fill = zero_pad ? '0' : ' ';
    for (size_t i = 0; i < pad; i++) *p++ = fill;
  }
  for (size_t i = 0; i < length; i++) *p++ = body[i];
  if (c.left) {
    for (size_t i = 0; i < pad; i++) *p++ = ' ';
  }
  return p;
}

// The digits of a number as the conversion asks for them, at p; gives the
// end.  Room: max(width, 64) bytes.
OMF_SHORT_LOOPS inline char* put_number(char* p, const conversion& c, unsigned long long value, bool negative) {
  char digits[64];
  char* end = digits + sizeof digits;
  char* d = end;
  if (c.letter == 'x' || c.letter == 'X') {
    const char* alphabet = c.letter == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    while (value != 0) {
      *--d = alphabet[value & 15];
      value >>= 4;
    }
  } else {
    while (value != 0) {
      *--d = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
  // The precision is the least number of digits; without one it is 1.
  int least = c.precision < 0 ? 1 : c.precision;
  while (end - d < least) *--d = '0';
  // A '0' flag pads with zeros after the sign, unless a precision is given.
  const bool zero_pad = c.zero && !c.left && c.precision < 0;
  if (negative) {
    if (zero_pad) {
      *p++ = '-';
      conversion rest = c;
      rest.width = c.width > 0 ? c.width - 1 : 0;
      return put_padded(p, rest, d, static_cast<size_t>(end - d), true);
    }
    *--d = '-';
  }
  return put_padded(p, c, d, static_cast<size_t>(end - d), zero_pad);
}

}  // namespace

OMF_SHORT_LOOPS void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const compiled_format& f = lookup_format(format);
  if (!f.fast) {
    // Not one of the conversions below: let the library format it.
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    if (n > 0) {
      std::vector<char> text(static_cast<size_t>(n) + 1);
      vsnprintf(text.data(), text.size(), format, again);
      out_bytes(text.data(), static_cast<size_t>(n));
    }
    va_end(again);
    va_end(args);
    return;
  }
  // Writes go through a local pointer; before each piece there is room for
  // it, or the buffer is flushed first.
  char* p = out_buffer + out_fill;
  char* const limit = out_buffer + OUT_CAPACITY;
  auto make_room = [&p, limit](size_t need) {
    if (static_cast<size_t>(limit - p) < need) {
      out_fill = static_cast<size_t>(p - out_buffer);
      out_flush();
      p = out_buffer + out_fill;
    }
  };
  for (int i = 0; i < f.count; i++) {
    const format_piece& piece = f.pieces[i];
    const conversion& c = piece.c;
    // Literal text and a number or character fit in this much.
    make_room(piece.length + static_cast<size_t>(c.width) + 72);
    // Sixteen bytes at a time: the text has room behind it, and so has the
    // buffer; only `length` of them count.
    for (uint16_t k = 0; k < piece.length; k += 16) memcpy(p + k, piece.text + k, 16);
    p += piece.length;
    switch (c.letter) {
      case 0:
        break;
      case '%':
        *p++ = '%';
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        size_t n = 0;
        if (c.precision < 0) {
          n = strlen(text);
        } else {
          while (n < static_cast<size_t>(c.precision) && text[n] != 0) n++;
        }
        size_t need = n > static_cast<size_t>(c.width) ? n : static_cast<size_t>(c.width);
        if (need > OUT_CAPACITY / 2) {
          // Longer than any line of the listing: written as it is.
          out_fill = static_cast<size_t>(p - out_buffer);
          out_flush();
          size_t pad = need - n;
          if (!c.left) for (size_t k = 0; k < pad; k++) out_char(' ');
          out_bytes(text, n);
          if (c.left) for (size_t k = 0; k < pad; k++) out_char(' ');
          p = out_buffer + out_fill;
          break;
        }
        make_room(need);
        p = put_padded(p, c, text, n, false);
        break;
      }
      case 'c': {
        char ch = static_cast<char>(va_arg(args, int));
        p = put_padded(p, c, &ch, 1, false);
        break;
      }
      case 'd':
      case 'i': {
        long long v = c.longs == 0   ? va_arg(args, int)
                      : c.longs == 1 ? va_arg(args, long)
                                     : va_arg(args, long long);
        unsigned long long magnitude =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        p = put_number(p, c, magnitude, v < 0);
        break;
      }
      default: {  // u, x, X
        unsigned long long v = c.longs == 0   ? va_arg(args, unsigned)
                               : c.longs == 1 ? va_arg(args, unsigned long)
                                              : va_arg(args, unsigned long long);
        p = put_number(p, c, v, false);
        break;
      }
    }
  }
  out_fill = static_cast<size_t>(p - out_buffer);
  va_end(args);
  after_write();
}

void err_out(const char* format, ...) {
  out_flush();
  char line[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
    write_all(STDERR_FILENO, line, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    write_all(STDERR_FILENO, big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

void end_run(int status) {
  out_flush();
  if (out_write_failed) {
    err_out("omfpeek: error writing standard output: %s\n", strerror(out_write_errno));
    status = 1;
  }
  if (run_exit_hook != nullptr) run_exit_hook(status);
  exit(status);
}

void reset_output() {
  out_fill = 0;
  out_write_failed = false;
  out_write_errno = 0;
  out_is_terminal = -1;
}
