// SPDX-License-Identifier: MIT
// The system calls behind sys_calls on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"
#include "platform/system.h"

// pread_real narrows its 64-bit offset to off_t: with 32 bits, offset 0x100000000 would become 0
// and read the file's start again.
static_assert(sizeof(off_t) == 8, "file offsets past 4 GiB need a 64-bit off_t");

namespace {

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return KIND_REGULAR;
  if (S_ISDIR(mode)) return KIND_DIRECTORY;
  return KIND_OTHER;
}

// A directory opens this way too, so success does not mean a regular file: fstat_real tells them
// apart.
int open_real(const char* path) { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

// On failure `facts` is left as it was.
int fstat_real(int handle, file_facts* facts) {
  struct stat info;
  if (fstat(handle, &info) != 0) return -1;
  *facts = file_facts{};
  facts->kind = kind_of(info.st_mode);
  // st_size is signed: a negative one would turn into a huge unsigned size, -1 into 2^64 - 1.
  facts->size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return 0;
}

int64_t pread_real(int handle, void* buffer, size_t count, uint64_t offset) {
  // The cast below would make such an offset negative, and pread would fail instead of reporting
  // the end.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;  // past any file's end
  return pread(handle, buffer, count, static_cast<off_t>(offset));
}

void close_real(int handle) { close(handle); }

// A failed stat leaves the default KIND_MISSING, with errno as stat set it. A dangling link is
// therefore missing here, though lstat_real finds it.
file_facts stat_real(const char* path) {
  file_facts facts;
  struct stat info;
  if (stat(path, &info) == 0) {
    facts.kind = kind_of(info.st_mode);
    facts.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  }
  return facts;
}

bool lstat_real(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// Names are added after those already in `entries`. "." and ".." are not dropped, but their first
// character marks them hidden.
bool readdir_real(const std::string& directory, std::vector<directory_entry>* entries) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    directory_entry e;
    // Copied at once, since the next readdir may overwrite the entry.
    e.name = entry->d_name;
    e.hidden = entry->d_name[0] == '.';
    entries->push_back(std::move(e));
  }
  closedir(dir);
  return true;
}

int64_t write_real(int stream, const void* bytes, size_t count) { return write(stream, bytes, count); }
// A terminal takes UTF-8 as bytes (through the table, so that a test that
// replaces the writes sees these too).
int64_t write_text_real(int stream, const char* text, size_t count) {
  return sys_calls.write_bytes(stream, text, count);
}

int isatty_real(int stream) { return isatty(stream); }

void sighup_real(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A read or write that the signal interrupts is resumed where the system can, instead of failing
  // with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

void* malloc_real(size_t size) { return malloc(size); }

}  // namespace

const system_calls REAL_SYSTEM_CALLS = {
    .open_file = open_real,
    .file_status = fstat_real,
    .read_at = pread_real,
    .close_file = close_real,
    .path_status = stat_real,
    .path_exists = lstat_real,
    .list_directory = readdir_real,
    .directory_length = posix_directory_length,
    .names_ignore_case = false,
    .write_bytes = write_real,
    .write_text = write_text_real,
    .is_terminal = isatty_real,
    .watch_hangup = sighup_real,
    .allocate = malloc_real,
};
// Must follow the table above, whose entries it copies.
system_calls sys_calls = REAL_SYSTEM_CALLS;

// The command line is the bytes it was given.
void take_utf8_arguments(int&, char**&) {}
