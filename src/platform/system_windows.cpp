// SPDX-License-Identifier: MIT
// The system calls behind sys_calls on Windows.
//
// Paths arrive in UTF-8 and go to the wide (UTF-16) calls; one too long for
// the old limit of 260 characters is made absolute and given the "\\?\"
// prefix.  Handles are C runtime descriptors over the system's handles, so
// that descriptors 1 and 2 stay standard output and standard error as the
// runtime (and a test that redirects them) has them.  Every write is binary:
// no line end is ever changed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/system.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows's wide characters are UTF-16");

// A reader that has closed its pipe ends the program at once and without a
// word, as SIGPIPE ends it on POSIX; the status is the one a POSIX shell
// gives for that (128 + 13).
constexpr UINT CLOSED_PIPE_STATUS = 141;

// Paths this long or longer need the "\\?\" form (260 with the final zero,
// and 12 fewer for a directory, which must leave room for a short name).
constexpr size_t OLD_PATH_LIMIT = MAX_PATH - 12;

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    default:
      return EIO;
  }
}

void set_errno_from_last_error() { errno = errno_of(GetLastError()); }

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool starts_with(const std::u16string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; i++) {
    if (i >= text.size() || text[i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// The absolute form of a path, as the system resolves it ("" when it
// cannot): '\' throughout, "." and ".." gone, a device name as "\\.\NUL".
std::u16string full_path(const std::u16string& text) {
  DWORD need = GetFullPathNameW(wide(text), 0, nullptr, nullptr);
  if (need == 0) return u"";
  std::u16string full(need, u'\0');
  DWORD got = GetFullPathNameW(wide(text), need, reinterpret_cast<wchar_t*>(full.data()), nullptr);
  if (got == 0 || got >= need) return u"";
  full.resize(got);
  return full;
}

// The wide form of a path for the system's calls: as written while it is
// short; past the old limit absolute, with '\' throughout (which the
// long form needs), as "\\?\C:\..." or "\\?\UNC\server\share\...".
std::u16string system_path(const char* path) {
  std::u16string text = utf16_of(path);
  if (text.size() < OLD_PATH_LIMIT || starts_with(text, "\\\\?\\") || starts_with(text, "\\\\.\\")) {
    return text;
  }
  std::u16string full = full_path(text);
  if (full.empty()) return text;
  if (starts_with(full, "\\\\?\\") || starts_with(full, "\\\\.\\")) return full;
  if (starts_with(full, "\\\\")) return u"\\\\?\\UNC\\" + full.substr(2);
  return u"\\\\?\\" + full;
}

HANDLE handle_of(int descriptor) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// ---- input files ----

int open_real(const char* path) {
  // Shared with writers and deleters; never inherited (the default).  A
  // directory is refused by CreateFileW without backup semantics.
  HANDLE h = CreateFileW(wide(system_path(path)), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return -1;
  }
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return descriptor;
}

int file_status_real(int descriptor, file_facts* facts) {
  HANDLE h = handle_of(descriptor);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  *facts = file_facts{};
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    // A console, a pipe, the NUL device, a printer.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      set_errno_from_last_error();
      return -1;
    }
    facts->kind = KIND_OTHER;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    set_errno_from_last_error();
    return -1;
  }
  facts->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? KIND_DIRECTORY : KIND_REGULAR;
  facts->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts->hidden = (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  facts->system = (info.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  return 0;
}

int64_t read_at_real(int descriptor, void* buffer, size_t count, uint64_t offset) {
  HANDLE h = handle_of(descriptor);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (count > 0x40000000) count = 0x40000000;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(h, buffer, static_cast<DWORD>(count), &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    set_errno_from_last_error();
    return -1;
  }
  return got;
}

void close_real(int descriptor) { _close(descriptor); }

// ---- the file search ----

file_facts facts_of_attributes(DWORD attributes) {
  file_facts facts;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = KIND_DIRECTORY;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    facts.kind = KIND_OTHER;
  } else {
    facts.kind = KIND_REGULAR;
  }
  facts.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  facts.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  return facts;
}

file_facts path_status_real(const char* path) {
  // A device's name (NUL, CON, COM1, ...) stands for the device wherever it
  // is written: the system's own resolution of the path shows it.
  if (starts_with(full_path(utf16_of(path)), "\\\\.\\")) {
    file_facts device;
    device.kind = KIND_OTHER;
    return device;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(system_path(path)), GetFileExInfoStandard, &data)) {
    set_errno_from_last_error();
    return file_facts{};
  }
  file_facts facts = facts_of_attributes(data.dwFileAttributes);
  if (facts.kind == KIND_REGULAR) {
    facts.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return facts;
}

bool path_exists_real(const char* path) {
  return GetFileAttributesW(wide(system_path(path))) != INVALID_FILE_ATTRIBUTES;
}

bool list_directory_real(const std::string& directory, std::vector<directory_entry>* entries) {
  // "" is the current directory and "Z:" the current one of drive Z: the
  // pattern goes straight after what was written.
  const std::string pattern = directory + "*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(wide(system_path(pattern.c_str())), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // A directory with nothing in it (a drive's root has no "." entry).
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    set_errno_from_last_error();
    return false;
  }
  do {
    directory_entry entry;
    const char16_t* name = reinterpret_cast<const char16_t*>(found.cFileName);
    size_t length = 0;
    while (name[length] != 0) length++;
    entry.name = utf8_of(name, length);
    entry.hidden = (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    entries->push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

// ---- standard output and standard error ----

bool is_console(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

int64_t write_bytes_real(int stream, const void* bytes, size_t count) {
  HANDLE h = handle_of(stream);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (count > 0x40000000) count = 0x40000000;
  DWORD written = 0;
  if (!WriteFile(h, bytes, static_cast<DWORD>(count), &written, nullptr)) {
    const DWORD error = GetLastError();
    // The reader of the pipe is gone (wine reports it as not connected).
    errno = errno_of(error);
    if (errno == EPIPE) ExitProcess(CLOSED_PIPE_STATUS);
    return -1;
  }
  return written;
}

// The start of a character that a write to the console cut off, one for
// each standard stream.
utf8_carry console_carry[3];

int64_t write_text_real(int stream, const char* text, size_t count) {
  HANDLE h = handle_of(stream);
  if (!is_console(h) || stream < 0 || stream > 2) return sys_calls.write_bytes(stream, text, count);
  std::u16string characters;
  utf8_to_utf16(text, count, characters, &console_carry[stream]);
  // In pieces the console takes in one call.
  constexpr size_t PIECE = 8192;
  for (size_t done = 0; done < characters.size();) {
    size_t n = characters.size() - done;
    if (n > PIECE) n = PIECE;
    // A surrogate pair is not split between two calls.
    if (done + n < characters.size() && characters[done + n - 1] >= 0xD800 &&
        characters[done + n - 1] <= 0xDBFF) {
      n--;
    }
    DWORD written = 0;
    if (!WriteConsoleW(h, characters.data() + done, static_cast<DWORD>(n), &written, nullptr)) {
      set_errno_from_last_error();
      return -1;
    }
    if (written == 0) {
      errno = EIO;
      return -1;
    }
    done += written;
  }
  return static_cast<int64_t>(count);
}

int is_terminal_real(int stream) { return is_console(handle_of(stream)) ? 1 : 0; }

void (*hangup_handler)(int) = nullptr;

BOOL WINAPI console_event(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;  // Ctrl+C and Ctrl+Break end the run as they do elsewhere
  }
  if (hangup_handler != nullptr) hangup_handler(1);
  // The process ends when this returns: wait, so that the run can finish
  // without its terminal (the system ends it after a few seconds anyway).
  Sleep(INFINITE);
  return TRUE;
}

void watch_hangup_real(void (*handler)(int)) {
  hangup_handler = handler;
  SetConsoleCtrlHandler(console_event, TRUE);
}

void* malloc_real(size_t size) { return malloc(size); }

}  // namespace

const system_calls REAL_SYSTEM_CALLS = {
    .open_file = open_real,
    .file_status = file_status_real,
    .read_at = read_at_real,
    .close_file = close_real,
    .path_status = path_status_real,
    .path_exists = path_exists_real,
    .list_directory = list_directory_real,
    .directory_length = windows_directory_length,
    .names_ignore_case = true,
    .write_bytes = write_bytes_real,
    .write_text = write_text_real,
    .is_terminal = is_terminal_real,
    .watch_hangup = watch_hangup_real,
    .allocate = malloc_real,
};
system_calls sys_calls = REAL_SYSTEM_CALLS;

void take_utf8_arguments(int& argc, char**& argv) {
  // No dialog box for a drive without a disk: the call fails instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  for (int stream = 0; stream <= 2; stream++) _setmode(stream, _O_BINARY);
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments == nullptr) return;
  // Kept for the run, as argv is.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; i++) {
    const char16_t* a = reinterpret_cast<const char16_t*>(wide_arguments[i]);
    size_t length = 0;
    while (a[length] != 0) length++;
    texts.push_back(utf8_of(a, length));
  }
  LocalFree(wide_arguments);
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}
