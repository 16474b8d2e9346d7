#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of src/ by the test suite, measured on a clean
# build with gcov and summed up by gcovr (apt-get install gcovr).
#
#   scripts/coverage.sh [BUILD_DIR]
#
# BUILD_DIR (default: build-coverage in the checkout) is made afresh.  Prints
# the figures per file and in total; the annotated sources are in
# BUILD_DIR/coverage/index.html.  Branches that the compiler adds for
# exceptions and for code it proves unreachable are not counted.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="${1:-$ROOT/build-coverage}"

if ! command -v gcovr >/dev/null; then
  echo "coverage.sh: gcovr is not installed (apt-get install gcovr)" >&2
  exit 2
fi

rm -rf "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DOMFPEEK_COVERAGE=ON >/dev/null
cmake --build "$BUILD" -j2 >/dev/null
# Some tests run the program as an ordinary user: let those runs write their
# counts as well.
chmod -R a+rwX "$BUILD"
umask 000
ctest --test-dir "$BUILD" -j2 --output-on-failure >"$BUILD/ctest.log" || {
  tail -40 "$BUILD/ctest.log" >&2
  echo "coverage.sh: tests failed" >&2
  exit 1
}

mkdir -p "$BUILD/coverage"
GCOVR=(gcovr --root "$ROOT" --object-directory "$BUILD" --filter "$ROOT/src/"
       --exclude-unreachable-branches --exclude-throw-branches
       # Only this build's counts: another build folder in the checkout would
       # be searched too and its counts merged in.
       "$BUILD")
echo "---- lines not run, per file"
"${GCOVR[@]}" --txt -
echo "---- branches not taken, per file"
"${GCOVR[@]}" --branches --txt -
echo "---- in total"
"${GCOVR[@]}" --html-details "$BUILD/coverage/index.html" --print-summary
