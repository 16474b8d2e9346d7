// SPDX-License-Identifier: MIT
// The classic text of the reports: the sink that writes them as the lines of
// the listing, and the sink in force reset to it.
#pragma once

#include "base/report_seam.h"

extern const report_sink text_report;

// One line of the publics/externals report, naming the module of module_name.
void print_symbol_line(bool is_public, counted_text name, const char* file_path);

void reset_report();
