// SPDX-License-Identifier: MIT
// The system calls the program makes on its input files and output streams,
// and the allocation of the name store, taken through one table: the tests
// replace entries to make a call fail or to change the world under it.  Every
// entry starts as the real call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct system_calls {
  int (*open_file)(const char* path, int flags);
  int (*file_status)(int handle, struct stat* info);
  ssize_t (*read_at)(int handle, void* buffer, size_t count, off_t offset);
  ssize_t (*write_bytes)(int handle, const void* bytes, size_t count);
  int (*is_terminal)(int handle);
  void* (*allocate)(size_t size);  // released with free()
};

// ---- run state ----
extern system_calls sys_calls;
extern const system_calls REAL_SYSTEM_CALLS;
