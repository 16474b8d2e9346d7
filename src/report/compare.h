// SPDX-License-Identifier: MIT
// --compare OLD NEW: the module sizes of two files side by side, module by
// module, with what changed.
#pragma once

#include <cstdint>

#include "base/report_seam.h"

// Whether the segments of the modules will be shown (the V flag in force at
// the end of the run, or --json): the collector keeps them only then.  Set
// before the files are read.
void compare_keep_segments(bool keep);
// The collector that the reports go to while the two files are read: it is
// asked for each module's segments only when it keeps them.
const report_sink* compare_sink();

// Around the reading of file argument `side` (0 OLD, 1 NEW): the file is
// read as +S reads it, whatever the flags in force.
void compare_begin_file(int side);
void compare_end_file();
// The table (or its JSON objects) on standard output.
void compare_finish();
void reset_compare();

// The hash by which the modules' names are paired: the program's own, or,
// in tests, one given here (nullptr gives the program's back), so that names
// can be made to collide.  A run's reset leaves it as it is.
using compare_name_hash = uint32_t (*)(const char* text, uint8_t length);
void compare_set_name_hash(compare_name_hash hash);
