// SPDX-License-Identifier: MIT
// The run: the argument walk, the run totals, the exit status.
#pragma once

#include "base/state.h"

// One whole run over the arguments (argv[0] is not examined).  Ends the run
// through end_run; never returns.
[[noreturn]] void run_program(int argc, char** argv);
// Every global of the program back to its value at program start.
void reset_run_state();
