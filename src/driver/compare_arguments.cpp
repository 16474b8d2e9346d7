// SPDX-License-Identifier: MIT
// The check of a --compare run's file arguments: two, both after the option,
// each naming one file.
#include "driver/compare_arguments.h"

#include <cstring>
#include <vector>

#include "base/state.h"
#include "driver/match.h"
#include "driver/options.h"
#include "report/compare.h"
#include "stream/output.h"

namespace {

[[noreturn]] void refuse(const char* message, const char* argument, int count) {
  err_out(message, argument, count);
  err_out("Try 'omfpeek --help' for more information.\n");
  end_run(2);
}

// Whether the V flag is on once every flag argument is applied, as it is
// when the table is printed: the flags change nothing but the selection and
// the offsets, so they are applied to these and then put back.
bool verbose_at_the_end(int argc, char** argv) {
  const uint32_t mask = select_mask;
  const uint32_t start = start_offset;
  const uint64_t end = end_offset;
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (ends_options(argument)) break;
    if (!is_long_option(argument) && (argument[0] == '-' || argument[0] == '+'))
      apply_flag_argument(argument);
  }
  const bool verbose = (select_mask & SEL_VERBOSE) != 0;
  select_mask = mask;
  start_offset = start;
  end_offset = end;
  return verbose;
}

}  // namespace

void check_compare_arguments(int argc, char** argv) {
  int before = 0;
  std::vector<const char*> after;
  bool seen = false;
  bool options_ended = false;
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (!options_ended) {
      if (ends_options(argument)) {
        options_ended = true;
        continue;
      }
      if (strcmp(argument, "--compare") == 0) {
        seen = true;
        continue;
      }
      if (is_long_option(argument) || argument[0] == '-' || argument[0] == '+') continue;
    }
    if (seen) {
      after.push_back(argument);
    } else {
      before++;
    }
  }
  if (before != 0 || after.size() != 2) {
    err_out("omfpeek: --compare takes exactly two file arguments, OLD and NEW, both after it"
            " (this run has %d before it and %d after it)\n",
            before, static_cast<int>(after.size()));
    err_out("Try 'omfpeek --help' for more information.\n");
    end_run(2);
  }
  for (const char* argument : after) {
    match_begin(argument);
    int matches = 0;
    while (match_next() != nullptr) matches++;
    if (matches == 0) refuse("omfpeek: --compare: '%s' matches no file\n", argument, 0);
    if (matches > 1) {
      refuse("omfpeek: --compare: '%s' matches %d files; each file argument must name one\n",
             argument, matches);
    }
  }
  reset_match();
  compare_keep_segments(json_output || verbose_at_the_end(argc, argv));
}
