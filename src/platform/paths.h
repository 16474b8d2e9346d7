// SPDX-License-Identifier: MIT
// The text of paths and names on both platforms, apart from the calls that use
// them, so that each platform's rules can be tried on any: where a path's
// directory part ends, and UTF-8 to UTF-16 and back (Windows's file names and
// console are UTF-16).
#pragma once

#include <cstddef>
#include <string>

// The length of the directory part of `path`, with its final separator.
// POSIX: up to the last '/'.  Windows: up to the last '/' or '\', or, when
// there is none, a drive's "X:" ("Z:*.obj" is "*.obj" in the current
// directory of drive Z).
size_t posix_directory_length(const char* path);
size_t windows_directory_length(const char* path);

// UTF-8 to UTF-16.  A UTF-16 name that pairs no surrogate (Windows allows
// them) is carried in UTF-8 as the three bytes such a code point would take,
// and comes back as itself; any other byte that is not UTF-8 is U+FFFD.
struct utf8_carry {
  unsigned char bytes[4];  // the start of a character that the last call cut off
  size_t count = 0;
};
// Appends the characters of `count` bytes to `out`.  With `carry`, a
// character cut off at the end is kept there for the next call (which may
// have none of it, and then it becomes U+FFFD); without, it is U+FFFD at once.
void utf8_to_utf16(const char* text, size_t count, std::u16string& out, utf8_carry* carry);
std::u16string utf16_of(const char* text);
std::string utf8_of(const char16_t* text, size_t count);
