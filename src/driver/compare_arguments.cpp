// SPDX-License-Identifier: MIT
// The check of a --compare run's file arguments: two, both after the option,
// each naming one file.
#include "driver/compare_arguments.h"

#include <cstring>
#include <vector>

#include "driver/match.h"
#include "driver/options.h"
#include "stream/output.h"

namespace {

[[noreturn]] void refuse(const char* message, const char* argument, int count) {
  err_out(message, argument, count);
  err_out("Try 'omfpeek --help' for more information.\n");
  end_run(2);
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
}
