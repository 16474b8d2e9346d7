// SPDX-License-Identifier: MIT
// Buffered standard output, standard error, and the end of the run.
#include "stream/output.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system.h"
#include "stream/cp437.h"

char out_buffer[OUT_CAPACITY];
size_t out_fill = 0;
bool out_write_failed = false;
int out_write_errno = 0;
bool out_for_reader = false;
bool err_for_reader = false;
bool out_listing_off = false;
void (*run_exit_hook)(int status) = nullptr;

namespace {


// -1: not yet asked; 0: a file or pipe (fully buffered); 1: a terminal, where
// a finished line is written at once.
int out_is_terminal = -1;

// Set by the hang-up handler, which is installed when standard output is a
// terminal: every later write to standard output fails with EIO.
volatile std::sig_atomic_t hangup_seen = 0;

void note_hangup(int) { hangup_seen = 1; }

// Standard output is written only while no write to it has failed, so this
// keeps the first failure.
void note_write_failure(int fd, int error) {
  if (fd == STANDARD_OUTPUT) {
    out_write_failed = true;
    out_write_errno = error;
  }
}

// `text`: UTF-8 for a reader, which a console takes as characters.
void write_all(int fd, const char* bytes, size_t count, bool text = false) {
  while (count > 0) {
    if (hangup_seen && fd == STANDARD_OUTPUT) {
      note_write_failure(fd, EIO);
      return;
    }
    int64_t n = text ? sys_calls.write_text(fd, bytes, count) : sys_calls.write_bytes(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      note_write_failure(fd, errno);
      return;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

// ---- text for a reader ----

// The start of a UTF-8 character that a write ended in, kept for the next
// write to the stream so that the character is not split.  At most three
// bytes: the longest start that still lacks a byte.
struct held_start {
  unsigned char bytes[3];
  size_t count;
};
held_start out_held{};
held_start err_held{};

// The converted text of one write, written out whenever it is nearly full: a
// write of any size takes this much memory and no more.
constexpr size_t STAGE_SIZE = 16384;
char stage[STAGE_SIZE];
size_t stage_fill = 0;

void flush_stage(int fd) {
  if (stage_fill > 0 && !(fd == STANDARD_OUTPUT && out_write_failed)) {
    write_all(fd, stage, stage_fill, true);
  }
  stage_fill = 0;
}

inline void stage_bytes(int fd, const char* bytes, size_t count) {
  if (STAGE_SIZE - stage_fill < count) flush_stage(fd);
  memcpy(stage + stage_fill, bytes, count);
  stage_fill += count;
}

// A byte that is written as it is: printable ASCII, tab and newline.
inline bool passes_as_is(unsigned char b) { return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n'; }

inline void stage_glyph(int fd, unsigned char b) {
  const char* glyph = cp437_utf8[b];
  stage_bytes(fd, glyph, strlen(glyph));
}

// Converts the characters that start in [p, starts_end) of the bytes [p, end)
// (a character may run on past starts_end, up to end) and gives where it
// stopped: at starts_end, past it when the last character ran on, or, when
// `whole` is not set, at the start of a valid character cut off by `end`,
// which the caller holds back.  With `whole` set such a start is taken byte
// by byte, as every invalid byte is.
const unsigned char* convert_text(int fd, const unsigned char* p, const unsigned char* starts_end,
                                  const unsigned char* end, bool whole) {
  while (p < starts_end) {
    const unsigned char* run = p;
    while (p < starts_end && passes_as_is(*p)) p++;
    while (run < p) {
      size_t n = static_cast<size_t>(p - run);
      if (n > STAGE_SIZE - stage_fill) n = STAGE_SIZE - stage_fill;
      memcpy(stage + stage_fill, run, n);
      stage_fill += n;
      run += n;
      if (stage_fill == STAGE_SIZE) flush_stage(fd);
    }
    if (p == starts_end) break;
    const unsigned char b = *p;
    if (b >= 0x80) {
      int length = utf8_sequence_length(p, static_cast<size_t>(end - p));
      if (length < 0 && !whole) return p;
      if (length > 0) {
        stage_bytes(fd, reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        p += length;
        continue;
      }
    }
    stage_glyph(fd, b);
    p++;
  }
  return p;
}

// Writes `count` bytes for a reader, after the start that the last write to
// the stream held back.  `whole`: nothing follows that could end a character
// cut off at the end (the end of the run, or a message on standard error).
void write_for_reader(int fd, held_start& held, const char* text, size_t count, bool whole) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + count;
  if (held.count > 0) {
    // The held start and the first new bytes, which settle what it is.
    unsigned char joined[6];
    const size_t k = held.count;
    const size_t take = count < 3 ? count : 3;
    memcpy(joined, held.bytes, k);
    if (take > 0) memcpy(joined + k, p, take);
    held.count = 0;
    // Only standard output holds a start back, and its one whole write (at
    // the end of the run) brings no new bytes: a whole write is settled.
    const bool settled = whole;
    const unsigned char* stop = convert_text(fd, joined, joined + k, joined + k + take, settled);
    const size_t used = static_cast<size_t>(stop - joined);
    if (used < k) {
      // Still cut off: every new byte belongs to the held start.
      held.count = k + take - used;
      memcpy(held.bytes, stop, held.count);
      flush_stage(fd);
      return;
    }
    p += used - k;
  }
  const unsigned char* stop = convert_text(fd, p, end, end, whole);
  held.count = static_cast<size_t>(end - stop);
  memcpy(held.bytes, stop, held.count);
  flush_stage(fd);
}

// Standard output's bytes, as they are or for a reader.
void write_out(const char* bytes, size_t count) {
  if (out_for_reader) {
    write_for_reader(STANDARD_OUTPUT, out_held, bytes, count, false);
  } else {
    write_all(STANDARD_OUTPUT, bytes, count);
  }
}

void write_err(const char* bytes, size_t count) {
  if (err_for_reader) {
    write_for_reader(STANDARD_ERROR, err_held, bytes, count, true);
  } else {
    write_all(STANDARD_ERROR, bytes, count);
  }
}

void after_write() {
  if (out_is_terminal < 0) out_is_terminal = sys_calls.is_terminal(STANDARD_OUTPUT) ? 1 : 0;
  if (out_is_terminal == 1 && out_fill > 0 && out_buffer[out_fill - 1] == '\n') out_flush();
}

}  // namespace

bool out_line_check = true;

void out_line_done_slow() {
  if (out_is_terminal < 0) out_is_terminal = sys_calls.is_terminal(STANDARD_OUTPUT) ? 1 : 0;
  // Not a terminal: nothing to do for a line until the run is reset.
  if (out_is_terminal == 0) {
    out_line_check = false;
    return;
  }
  after_write();
}

// Callers never ask for more than half the buffer, which an empty one holds.
char* out_make_room_slow(char* p, size_t /*need*/) {
  out_fill = static_cast<size_t>(p - out_buffer);
  out_flush();
  return out_buffer + out_fill;
}

void out_flush() {
  // Once a write has failed the rest of the output is dropped.
  if (out_fill > 0 && !out_write_failed) write_out(out_buffer, out_fill);
  out_fill = 0;
}

void out_flush_final() {
  out_flush();
  // After a failed write the held start is converted and dropped with the
  // rest.
  if (out_held.count > 0) write_for_reader(STANDARD_OUTPUT, out_held, "", 0, true);
}

void decide_text_conversion(bool utf8, bool raw) {
  out_is_terminal = sys_calls.is_terminal(STANDARD_OUTPUT) ? 1 : 0;
  if (out_is_terminal == 0) out_line_check = false;
  const bool err_is_terminal = sys_calls.is_terminal(STANDARD_ERROR) != 0;
  out_for_reader = !raw && (utf8 || out_is_terminal == 1);
  err_for_reader = !raw && (utf8 || err_is_terminal);
  if (out_is_terminal == 1) sys_calls.watch_hangup(note_hangup);
}

char* out_reserve(size_t count) {
  if (OUT_CAPACITY - out_fill < count) out_flush();
  return out_buffer + out_fill;
}

void out_commit(char* end) {
  if (out_listing_off) return;
  out_report_commit(end);
}

void out_report_commit(char* end) {
  out_fill = static_cast<size_t>(end - out_buffer);
  after_write();
}

void out_bytes(const char* bytes, size_t count) {
  if (out_listing_off) return;
  out_report_bytes(bytes, count);
}

void out_report_bytes(const char* bytes, size_t count) {
  if (OUT_CAPACITY - out_fill < count) {
    out_flush();
    if (count >= OUT_CAPACITY) {
      if (!out_write_failed) write_out(bytes, count);
      return;
    }
  }
  memcpy(out_buffer + out_fill, bytes, count);
  out_fill += count;
  after_write();
}


void out_char(char c) {
  if (out_listing_off) return;
  if (out_fill == OUT_CAPACITY) out_flush();
  out_buffer[out_fill++] = c;
  if (c == '\n') after_write();
}

void out(const char* format, ...) {
  if (out_listing_off) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char line[1024];
  int n = vsnprintf(line, sizeof line, format, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
    out_bytes(line, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    out_bytes(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
  va_end(args);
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
    write_err(line, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    write_err(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

void err_bytes(const char* bytes, size_t count) { write_err(bytes, count); }

void end_run(int status) {
  out_flush_final();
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
  out_listing_off = false;
  out_is_terminal = -1;
  out_line_check = true;
  out_for_reader = false;
  err_for_reader = false;
  out_held.count = 0;
  err_held.count = 0;
  stage_fill = 0;
  hangup_seen = 0;
}
