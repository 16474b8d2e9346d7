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

bool out_line_check = true;

void out_line_done_slow() {
  if (out_is_terminal < 0) out_is_terminal = isatty(STDOUT_FILENO) ? 1 : 0;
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

char* out_long_text(char* p, const char* text, size_t length, size_t pad, bool left, size_t need) {
  out_fill = static_cast<size_t>(p - out_buffer);
  out_flush();
  if (!left)
    for (size_t i = 0; i < pad; i++) out_char(' ');
  out_bytes(text, length);
  if (left)
    for (size_t i = 0; i < pad; i++) out_char(' ');
  return out_make_room(out_buffer + out_fill, need);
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


void out_char(char c) {
  if (out_fill == OUT_CAPACITY) out_flush();
  out_buffer[out_fill++] = c;
  if (c == '\n') after_write();
}

void out(const char* format, ...) {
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
  out_line_check = true;
}
