// SPDX-License-Identifier: MIT
// The command line's flags and long options, and the help screen: what sets
// the flags in force.
#pragma once

#include <cstdint>

#include "base/state.h"
#include "base/vocabulary.h"

// The value of the number at the start of `text`: decimal, 0x hexadecimal, or
// a trailing K for kilobytes; the first character that does not fit ends it.
uint32_t parse_number(const char* text);
// Applies one argument that begins with '+' or '-'.
void apply_flag_argument(const char* argument);
// The help screen on standard output; ends the run with status 1.
[[noreturn]] void print_help();

// An argument that begins with "--" is a long option; "--" alone ends the
// options.
inline bool is_long_option(const char* argument) {
  return argument[0] == '-' && argument[1] == '-';
}
inline bool ends_options(const char* argument) {
  return argument[0] == '-' && argument[1] == '-' && argument[2] == 0;
}
// The scan before the banner: records --utf8/--cp437, --json, --compare and
// the view, then the first of --help, --version or an unknown long option ends the run
// (help and version with status 0, an unknown option with status 2).  Arguments after "--" are
// not looked at.
void scan_long_options(int argc, char** argv);
// Refuses two different views, or a view with --compare, among the
// arguments before "--": a message naming the first two as written on
// standard error, exit status 2.  The same view given twice is no error.
void check_view_options(int argc, char** argv);
// A long option met in the argument walk: --modern and --classic switch the
// reading for the file arguments to their right; the others were taken by the
// scan.
void apply_long_option(const char* argument);
void reset_options();
