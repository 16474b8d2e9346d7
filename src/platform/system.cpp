// SPDX-License-Identifier: MIT
// The real system calls behind sys_calls.
#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// No mode is passed on, so the flags must not ask for a file to be created (O_CREAT needs one).
int open_real(const char* path, int flags) { return open(path, flags); }
int fstat_real(int handle, struct stat* info) { return fstat(handle, info); }
// The handle's own file position is neither used nor moved, so reads may come in any order.
ssize_t pread_real(int handle, void* buffer, size_t count, off_t offset) {
  return pread(handle, buffer, count, offset);
}
ssize_t write_real(int handle, const void* bytes, size_t count) {
  return write(handle, bytes, count);
}
int isatty_real(int handle) { return isatty(handle); }
void* malloc_real(size_t size) { return malloc(size); }

}  // namespace

const system_calls REAL_SYSTEM_CALLS = {open_real,  fstat_real,  pread_real,
                                        write_real, isatty_real, malloc_real};
// A copy, so that replacing an entry here leaves the constant table whole to restore from.
system_calls sys_calls = REAL_SYSTEM_CALLS;
