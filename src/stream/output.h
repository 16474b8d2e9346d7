// Standard output and standard error for the whole program.
// Standard output goes through one large buffer; standard error is written at
// once, after the buffer has been flushed, so that the two streams keep their
// order when they end up in the same place.  A failed write is remembered and
// reported when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Called instead of exit() when set; it must not return (the fuzz target
// unwinds from it).  nullptr in the program.
extern void (*run_exit_hook)(int status);

// printf to standard output, through the buffer.
void out(const char* format, ...) OMF_PRINTF(1, 2);
// Raw bytes and texts to standard output.
void out_bytes(const char* bytes, size_t count);
void out_text(const char* text);
void out_char(char c);
// Room for at least `count` bytes at the end of the buffer; the caller writes
// into it and then calls out_commit with what it wrote.
char* out_reserve(size_t count);
void out_commit(char* end);
void out_flush();

// printf to standard error, after flushing standard output.
void err_out(const char* format, ...) OMF_PRINTF(1, 2);

// Ends the run with the status: flushes standard output, reports a failed
// write ("omfpeek: error writing standard output: ...") and turns the status
// into 1 if there was one, then exits.
[[noreturn]] void end_run(int status);

// Back to the state of program start (for tests and the fuzz target).
void reset_output();
