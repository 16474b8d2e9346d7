// SPDX-License-Identifier: MIT
// Child processes for tests on Windows: CreateProcessW without a shell, the
// arguments quoted as the C runtime and CommandLineToArgvW take them apart,
// pipes for standard output and standard error (and standard input when
// given) drained by threads of their own, under a time limit.
#include "run.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument as the command line carries it: in quotes when it holds a
// space, a tab or a quote (or is empty); a quote inside is escaped with a
// backslash, and backslashes are doubled only where a quote follows them.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring text = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(2 * backslashes, L'\\');
  text.push_back(L'"');
  return text;
}

std::string error_text(const char* what) {
  return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

struct handle_guard {
  HANDLE h = nullptr;
  void close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
  ~handle_guard() { close(); }
};

// A pipe whose `child` end is inherited and whose `own` end is not.
bool open_pipe(handle_guard& own, handle_guard& child, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  own.h = child_reads ? write_end : read_end;
  child.h = child_reads ? read_end : write_end;
  SetHandleInformation(own.h, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

run_result run_process(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  run_result result;
  if (options.out_terminal || options.err_terminal || options.hang_up_by_signal) {
    result.spawn_error = "pseudo-terminals and signals are POSIX only";
    return result;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle_guard out_own, out_child, err_own, err_child, in_own, in_child;
  const bool capture_out = options.stdout_path.empty();
  const bool feed_in = !options.stdin_data.empty();
  if ((capture_out && !open_pipe(out_own, out_child, false)) ||
      !open_pipe(err_own, err_child, false) || (feed_in && !open_pipe(in_own, in_child, true))) {
    result.spawn_error = error_text("CreatePipe");
    return result;
  }
  if (!capture_out) {
    out_child.h = CreateFileW(wide(options.stdout_path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_child.h == INVALID_HANDLE_VALUE) {
      result.spawn_error = error_text(("CreateFileW " + options.stdout_path).c_str());
      return result;
    }
  }
  if (!feed_in) {
    in_child.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  }

  std::wstring command_line = quoted(wide(program));
  for (const std::string& a : args) command_line += L" " + quoted(wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_child.h;
  startup.hStdOutput = out_child.h;
  startup.hStdError = err_child.h;
  PROCESS_INFORMATION process{};
  const std::wstring cwd = wide(options.cwd);
  // Wine, when many processes start at once, now and then fails a start
  // with ERROR_INTERNAL_ERROR; a second try then works.  Any other failure
  // is the test's to see.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 5; ++attempt) {
    started = CreateProcessW(wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             0, nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    if (started || GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) break;
    Sleep(50u << attempt);
  }
  // The child holds its own copies of these now.
  out_child.close();
  err_child.close();
  in_child.close();
  if (!started) {
    result.spawn_error = error_text(("CreateProcessW " + program).c_str());
    return result;
  }
  CloseHandle(process.hThread);

  // Standard output is read until its end, or until hang_up_after bytes,
  // when its reading end is closed under the child.
  std::thread out_reader([&] {
    if (out_own.h == nullptr) return;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(out_own.h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      result.out.append(buffer, n);
      if (options.hang_up_after > 0 && result.out.size() >= options.hang_up_after) break;
    }
    out_own.close();
  });
  std::thread err_reader([&] {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(err_own.h, buffer, sizeof buffer, &n, nullptr) && n > 0) result.err.append(buffer, n);
  });
  std::thread in_writer([&] {
    if (in_own.h == nullptr) return;
    size_t done = 0;
    DWORD n = 0;
    while (done < options.stdin_data.size() &&
           WriteFile(in_own.h, options.stdin_data.data() + done,
                     static_cast<DWORD>(options.stdin_data.size() - done), &n, nullptr)) {
      done += n;
    }
    in_own.close();
  });

  const DWORD limit = static_cast<DWORD>(options.timeout_seconds) * 1000;
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.timed_out = true;
  }
  out_reader.join();
  err_reader.join();
  in_writer.join();
  DWORD code = 0;
  if (!result.timed_out && GetExitCodeProcess(process.hProcess, &code)) {
    result.status = static_cast<int>(code);
  }
  CloseHandle(process.hProcess);
  return result;
}
