// SPDX-License-Identifier: MIT
// What the program asks of its operating system, taken through one table of
// function pointers: its input files, the directories the file search lists,
// standard output and standard error, and the memory of the name store.  The
// tests replace entries to make a call fail or to change the world under it;
// every entry starts as the real call of the platform the program is built
// for (system_posix.cpp or system_windows.cpp, chosen by the build).
//
// Paths and names are UTF-8 on every platform.  Handles are small integers,
// -1 for none; a call that fails gives -1 (or false) and leaves its reason in
// errno.  Nothing outside this folder includes a header of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a path or an open handle is.
enum file_kind : uint8_t {
  KIND_MISSING,    // nothing there (or out of reach)
  KIND_REGULAR,    // an ordinary file
  KIND_DIRECTORY,
  KIND_OTHER,      // a device, a FIFO, a socket, a console ...
};

struct file_facts {
  file_kind kind = KIND_MISSING;
  uint64_t size = 0;    // of a regular file, in bytes
  bool hidden = false;  // the file system's hidden attribute (none on POSIX)
  bool system = false;  // the file system's system attribute (none on POSIX)
};

// One name of a directory listing.
struct directory_entry {
  std::string name;  // UTF-8, as the directory holds it
  // Left out of a search unless asked for: a name that begins with '.' on
  // POSIX, a file with the hidden or the system attribute on Windows.
  bool hidden = false;
};

// The standard streams, by their POSIX numbers on every platform.
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

struct system_calls {
  // ---- input files ----
  // Opens a file for reading: without waiting (a FIFO gives a handle at
  // once), not handed to child processes, and shared with programs that
  // write or delete it meanwhile.
  int (*open_file)(const char* path);
  // The kind and size of an open file; 0, or -1 when they cannot be had.
  int (*file_status)(int handle, file_facts* facts);
  // Up to `count` bytes from the 64-bit file offset `offset`: the bytes
  // read, 0 at the end of the file, -1 on an error.
  int64_t (*read_at)(int handle, void* buffer, size_t count, uint64_t offset);
  void (*close_file)(int handle);

  // ---- the file search ----
  // What is at `path`, through symbolic links; kind KIND_MISSING when there
  // is nothing or it cannot be reached (its reason in errno).
  file_facts (*path_status)(const char* path);
  // Whether a directory entry of that very name exists (a dangling symbolic
  // link exists; its target is not looked at).
  bool (*path_exists)(const char* path);
  // Every name in the directory `directory` (written as in a file argument,
  // with its final separator; "" for the current one), in no particular
  // order.  False when it cannot be listed.
  bool (*list_directory)(const std::string& directory, std::vector<directory_entry>* entries);
  // The length of the directory part of `path`: up to and with its last
  // separator ('/' on POSIX; '/', '\' or the ':' of a drive on Windows).
  size_t (*directory_length)(const char* path);
  // The file system takes names that differ only in case for one file.
  bool names_ignore_case;

  // ---- standard output and standard error ----
  // Bytes to a stream as they are (binary: no line ends changed): the
  // count written, or -1.  A pipe whose reader has gone ends the program
  // quietly, as SIGPIPE does.
  int64_t (*write_bytes)(int stream, const void* bytes, size_t count);
  // UTF-8 text to a stream: characters on a console (a character that one
  // call cuts off is finished by the next), bytes anywhere else.
  int64_t (*write_text)(int stream, const char* text, size_t count);
  // Whether the stream is a terminal (a console on Windows; the NUL device
  // is none).
  int (*is_terminal)(int stream);
  // Calls `handler` (from a signal handler, or another thread) when the
  // terminal goes away: SIGHUP, or the console window closed.
  void (*watch_hangup)(void (*handler)(int));

  // ---- memory ----
  void* (*allocate)(size_t size);  // released with free()
};

// ---- run state ----
extern system_calls sys_calls;
extern const system_calls REAL_SYSTEM_CALLS;

// The command line as UTF-8, whatever the code page of the system: called
// once by main() before anything else, it may replace argc and argv.
void take_utf8_arguments(int& argc, char**& argv);
