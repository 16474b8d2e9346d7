// --compare OLD NEW: the module sizes of two files side by side, module by
// module, with what changed.
#pragma once

#include <cstdint>

#include "stream/report.h"

// Refuses a run whose file arguments are not exactly two, both after
// --compare, each matching exactly one file: a message on standard error and
// exit status 2.  Then notes whether the segments of the modules will be
// shown (the V flag in force at the end, or --json).
void check_compare_arguments(int argc, char** argv);
// The collector that the reports go to while the two files are read, after
// check_compare_arguments: it keeps each module's segments only when they
// will be shown, and is asked for them only then.
const report_sink* compare_sink();
// Around the reading of file argument `side` (0 OLD, 1 NEW): the file is
// read as +S reads it, whatever the flags in force.
void compare_begin_file(int side);
void compare_end_file();
// The table (or its JSON objects) on standard output.
void compare_finish();
void reset_compare();
