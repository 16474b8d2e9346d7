#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz target and fuzzes omfpeek for SECONDS seconds (default 120).
#
#   fuzz/run.sh [SECONDS]
#
# Fails (exit status not 0) on any crash, sanitizer report (ASan, UBSan), leak
# (LeakSanitizer), input that takes more than one second, or run over the memory
# limit; the input that did it is left in $FUZZ_BUILD_DIR/artifacts.
#
# Environment:
#   FUZZ_BUILD_DIR     build folder (default: build-fuzz in the checkout)
#   FUZZ_JOBS          fuzzer processes run side by side (default 1)
#   FUZZ_EXTRA_SEEDS   ':'-separated folders of more .obj/.lib files to seed from
#   FUZZ_MAX_LEN       largest input in bytes (default 65536)
#   CXX                clang++ to build with (default clang++)
set -euo pipefail

SECONDS_TO_RUN="${1:-120}"
if ! [[ "$SECONDS_TO_RUN" =~ ^[0-9]+$ ]] || [ "$SECONDS_TO_RUN" -lt 1 ]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${FUZZ_JOBS:-1}"
MAX_LEN="${FUZZ_MAX_LEN:-65536}"

cmake -S "$HERE" -B "$BUILD" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

# Seeds are made afresh each time; the working corpus keeps what earlier runs
# found.
SEEDS="$BUILD/seeds"
CORPUS="$BUILD/corpus"
ARTIFACTS="$BUILD/artifacts"
rm -rf "$SEEDS"
mkdir -p "$CORPUS" "$ARTIFACTS"
FROM=()
if [ -n "${FUZZ_EXTRA_SEEDS:-}" ]; then
  IFS=':' read -r -a EXTRA <<<"$FUZZ_EXTRA_SEEDS"
  for dir in "${EXTRA[@]}"; do FROM+=(--from "$dir"); done
fi
python3 "$HERE/make_seeds.py" "$SEEDS" "${FROM[@]}"

# Artifacts from an earlier run would make this one fail: start clean.
find "$ARTIFACTS" -mindepth 1 -delete

OPTIONS=(
  -max_total_time="$SECONDS_TO_RUN"
  -timeout=1
  -rss_limit_mb=1024
  -max_len="$MAX_LEN"
  -detect_leaks=1
  -print_final_stats=1
  -artifact_prefix="$ARTIFACTS/"
)

status=0
cd "$BUILD"
if [ "$JOBS" -gt 1 ]; then
  rm -f fuzz-*.log
  ./omfpeek_fuzz "${OPTIONS[@]}" -jobs="$JOBS" -workers="$JOBS" "$CORPUS" "$SEEDS" || status=$?
  for log in fuzz-*.log; do
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |ERROR: libFuzzer' "$log"; then
      echo "---- $BUILD/$log" >&2
      grep -E -A40 '^==[0-9]+==ERROR|ERROR: libFuzzer' "$log" | head -60 >&2
      status=1
    fi
  done
else
  ./omfpeek_fuzz "${OPTIONS[@]}" "$CORPUS" "$SEEDS" || status=$?
fi

found=$(find "$ARTIFACTS" -type f | sort)
if [ -n "$found" ]; then
  echo "fuzzing found failing inputs:" >&2
  echo "$found" >&2
  echo "replay one with: $BUILD/omfpeek_fuzz -close_fd_mask=0 FILE" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz run FAILED (status $status)" >&2
  exit 1
fi
echo "fuzz run passed: $SECONDS_TO_RUN seconds, $JOBS process(es), corpus $CORPUS"
