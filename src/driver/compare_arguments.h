// SPDX-License-Identifier: MIT
// The check of a --compare run's file arguments, made before the banner.
#pragma once

// Refuses a run whose file arguments are not exactly two, both after
// --compare, each matching exactly one file: a message on standard error and
// exit status 2.  Then tells the comparison whether the segments will be
// shown.
void check_compare_arguments(int argc, char** argv);
