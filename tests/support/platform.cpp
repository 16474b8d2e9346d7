// SPDX-License-Identifier: MIT
// The calls of support/platform.h that each platform spells its own way.
#include "support/platform.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

namespace {

// Creates, patches, measures and locks files for the tests, through Win32 calls or POSIX ones as
// chosen at compile time. On Windows a UTF-8 path becomes UTF-16 before it reaches a system call,
// and write_file_anywhere also makes it absolute and extended. A write or hold found to fail
// throws std::runtime_error, while allocated_size and set_attributes report failure in their
// return value.
std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// "\\?\" and the absolute path with '\' throughout.
std::wstring long_form(const std::string& path) {
  std::wstring text = wide(path);
  wchar_t full[32768];
  DWORD n = GetFullPathNameW(text.c_str(), 32768, full, nullptr);
  // GetFullPathNameW returns 0 on failure and the size it needs when the buffer is too small, so
  // both cases must be refused before `n` is used as a length.
  if (n == 0 || n >= 32768) throw std::runtime_error("no full path for " + path);
  std::wstring absolute(full, n);
  // A network path swaps its two leading backslashes for the UNC prefix: \\server\share\x becomes
  // \\?\UNC\server\share\x, while C:\a\x becomes \\?\C:\a\x.
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

}  // namespace

FILE* scratch_file() {
  // In the system's folder for temporary files, under this process's id;
  // "D": deleted when closed.
  static unsigned made = 0;
  const std::wstring name = std::filesystem::temp_directory_path().wstring() + L"\\omfpeek-scratch-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(made++);
  return _wfopen(name.c_str(), L"w+bD");
}

void write_file_anywhere(const std::string& path, const std::string& bytes) {
  const std::wstring target = long_form(path);
  // Every directory from the root down (those that exist refuse quietly).
  for (size_t at = target.find(L'\\', 7); at != std::wstring::npos; at = target.find(L'\\', at + 1)) {
    // In \\?\C:\a\b.obj the root's backslash is at index 6, so a search from 7 first stops after
    // "a". The result is ignored because a directory may already exist; one that is really missing
    // makes CreateFileW below fail.
    CreateDirectoryW(target.substr(0, at).c_str(), nullptr);
  }
  HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD written = 0;
  // The cast keeps the low 32 bits of the size, so a string of 4 GiB or more is written short;
  // comparing `written` with the full size then throws.
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

void write_at(const std::string& path, uint64_t offset, const std::string& bytes) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  // Marked sparse first where the file system can (NTFS): the gap then
  // takes no clusters.
  DWORD returned = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  OVERLAPPED at{};
  // The offset is split into 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at);
  CloseHandle(h);
  if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

uint64_t allocated_size(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Failure gives the largest value, so a test that expects a small allocation fails instead of
  // passing on a file it could not open.
  if (h == INVALID_HANDLE_VALUE) return UINT64_MAX;
  FILE_STANDARD_INFO info{};
  const BOOL ok = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info);
  CloseHandle(h);
  return ok ? static_cast<uint64_t>(info.AllocationSize.QuadPart) : UINT64_MAX;
}

bool set_attributes(const std::string& path, bool hidden, bool system) {
  const std::wstring name = wide(path);
  const DWORD wanted = (hidden ? FILE_ATTRIBUTE_HIDDEN : 0) | (system ? FILE_ATTRIBUTE_SYSTEM : 0);
  // The call replaces the settable attributes as a whole, and NORMAL is valid only alone, so it
  // stands in when neither flag is wanted.
  if (!SetFileAttributesW(name.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) return false;
  const DWORD now = GetFileAttributesW(name.c_str());
  // Read back, since success alone does not show that the flags were kept. The error value has all
  // bits set and would match when both flags are wanted, hence its own test.
  return now != INVALID_FILE_ATTRIBUTES &&
         (now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == wanted;
}

exclusive_hold::exclusive_hold(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path);
  // Set only after a successful open; a throwing constructor runs no destructor, so there is
  // nothing to close then.
  handle = h;
}

exclusive_hold::~exclusive_hold() {
  if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
}

#else
#include <sys/stat.h>

FILE* scratch_file() { return std::tmpfile(); }

void write_file_anywhere(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void write_at(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  // A short write is not retried but counts as failure. Writing past the end leaves a hole that
  // reads as zeros.
  const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  close(fd);
  if (written != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot write " + path);
}

uint64_t allocated_size(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return UINT64_MAX;
  // st_blocks counts units of 512 bytes here, whatever the file system's block size: 8 blocks are
  // 4096 bytes.
  return static_cast<uint64_t>(info.st_blocks) * 512;
}

bool set_attributes(const std::string&, bool, bool) { return false; }

exclusive_hold::exclusive_hold(const std::string&) {}
exclusive_hold::~exclusive_hold() {}

#endif
