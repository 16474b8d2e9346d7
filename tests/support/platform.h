// SPDX-License-Identifier: MIT
// What the tests need to know of the platform they run on, and the few calls
// that are spelt differently on each.
#pragma once

#include <fcntl.h>
#include <unistd.h>  // MinGW has one too: dup, dup2, close, read, STDOUT_FILENO

#include <cstdint>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

// A descriptor of `path` for reading bytes (binary, not inherited).
inline int open_for_reading(const std::string& path) {
#ifdef _WIN32
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// A scratch file open for reading and writing, deleted when it is closed:
// std::tmpfile(), but one that many test processes at once may each make
// (the Windows runtime gives them all the same names).
FILE* scratch_file();

// The reason a test that needs what only POSIX has is skipped elsewhere.
#define POSIX_ONLY_REASON(what) "needs " what ", which only POSIX has"

// Writes `bytes` to `path`, making its directories first, however long the
// path is (on Windows through the "\\?\" form, which the C runtime does not
// use by itself).
void write_file_anywhere(const std::string& path, const std::string& bytes);

// Writes `bytes` into the existing file `path` at the 64-bit `offset`, past
// its end too (the gap reads as zeros, and costs no disk where the file
// system makes it sparse).
void write_at(const std::string& path, uint64_t offset, const std::string& bytes);
// The disk space the file takes, which a sparse file keeps far below its
// size.
uint64_t allocated_size(const std::string& path);

// Gives the file the hidden and system attributes asked for (Windows);
// false when the file system does not keep them, and always on POSIX, which
// has none.
bool set_attributes(const std::string& path, bool hidden, bool system);

// Keeps `path` open, shared with no one, for its lifetime: on Windows no
// other program can open it meanwhile (as when another program writes it
// and lets no reader in).  Does nothing on POSIX, which has no such lock.
struct exclusive_hold {
  void* handle = nullptr;
  explicit exclusive_hold(const std::string& path);
  ~exclusive_hold();
  exclusive_hold(const exclusive_hold&) = delete;
  exclusive_hold& operator=(const exclusive_hold&) = delete;
};
