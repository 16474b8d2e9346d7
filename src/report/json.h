// SPDX-License-Identifier: MIT
// The reports as JSON Lines: one object per line on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/report_seam.h"

extern const report_sink json_report;
// Forgets what the sink keeps from one line to the next (the file's and the
// module's texts, the part of a symbol's line that its record shares), as at
// program start.
void reset_json();

// Appends `text` as a JSON string, quotes included.  Bytes that form valid
// UTF-8 pass as they are, every other byte is its code page 437 character,
// and control characters are escaped.
void json_append_string(std::string& line, const char* text, size_t length);
// The same into memory with room for json_string_room(length) bytes; gives
// the end of what it wrote.
char* json_put_string(char* p, const char* text, size_t length);
constexpr size_t json_string_room(size_t length) { return 6 * length + 2; }
void json_append_string(std::string& line, const std::string& text);
void json_append_number(std::string& line, uint64_t value);
// A difference new - old, exact for any two 64-bit values.
void json_append_difference(std::string& line, uint64_t old_value, uint64_t new_value);
// The first line of every JSON run: {"kind":"omfpeek","version":V,"format":2}
// with the program's version and the number of the format that its lines
// follow.
void json_write_header();
// A finished line to standard output.
void json_write_line(const std::string& line);
