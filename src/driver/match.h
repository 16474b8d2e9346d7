// SPDX-License-Identifier: MIT
// File-name expansion: one command-line file argument in, the paths of
// the regular files it matches out, one at a time, in ascending byte order.
//
// A file argument is split at its last '/' into a directory, taken as
// written, and a last component in which '*' and '?' are wildcards that ignore
// ASCII case.
#pragma once

#include <cstdint>
#include <string>

// Starts a new search, abandoning the one in progress.
void match_begin(const char* argument);
// The next matching path, or nullptr when the search is over.  The text stays
// valid until the next call.
const char* match_next();
// Whether the argument's last component holds a wildcard: one that
// holds none names a single file.
bool match_is_pattern(const char* argument);
// Whether `name` matches the wildcard pattern (ASCII case ignored).
bool match_pattern(const char* pattern, const char* name);
void reset_match();
