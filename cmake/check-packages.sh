#!/usr/bin/env bash
# Builds the omfpeek packages in a configured build folder and checks what
# they hold: the Debian package and the tar.gz archive must each carry exactly
# the program and its manual page, the program must run from the unpacked
# archive, and the Debian package must name its section and maintainer.
#
#   cmake/check-packages.sh BUILD_DIR
#
# BUILD_DIR is a folder configured with `cmake -S . -B BUILD_DIR`.  The
# packages are written to BUILD_DIR/packages.  A Windows build (one that
# makes omfpeek.exe) is packed as a .zip instead, which must hold exactly the
# program, its manual page as text and the README, and whose program must run
# (under wine, through the build's run-under-wine).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out="$build/packages"

if grep -qs 'CMAKE_SYSTEM_NAME "Windows"' "$build"/CMakeFiles/*/CMakeSystem.cmake; then
  windows=1
else
  windows=0
fi

# The files each package must hold, and nothing else, relative to its prefix.
expected_files=(
  bin/omfpeek
  share/man/man1/omfpeek.1
)

failures=0
fail() {
  echo "check-packages: FAIL: $*" >&2
  failures=$((failures + 1))
}

# Compares a list of regular files (one per line, relative to the prefix)
# with expected_files.
check_list() {
  local what=$1 listing=$2
  local want got
  want=$(printf '%s\n' "${expected_files[@]}" | sort)
  got=$(printf '%s\n' "$listing" | sed '/^$/d' | sort)
  if [ "$want" != "$got" ]; then
    fail "$what holds other files than expected"
    diff <(echo "$want") <(echo "$got") | sed 's/^/    /' >&2 || true
  else
    echo "check-packages: $what holds: $(echo "$got" | tr '\n' ' ')"
  fi
}

if [ "$windows" -eq 1 ]; then
  cmake --build "$build" -j --target omfpeek omfpeek_manual_text
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$build" && cpack -G ZIP -B "$out")
  shopt -s nullglob
  zips=("$out"/*.zip)
  shopt -u nullglob
  if [ ${#zips[@]} -ne 1 ]; then
    echo "check-packages: FAIL: expected one .zip in $out, found ${#zips[@]}" >&2
    exit 1
  fi
  zip=${zips[0]}
  top=$(basename "$zip" .zip)
  expected_files=(omfpeek.exe omfpeek.txt README.md)
  listing=$(unzip -Z1 "$zip")
  if echo "$listing" | grep -qv "^$top/"; then
    fail "$(basename "$zip") has entries outside $top/"
  fi
  check_list "$(basename "$zip")" "$(echo "$listing" | grep -v '/$' | sed "s|^$top/||")"
  unpacked=$(mktemp -d)
  unzip -q "$zip" -d "$unpacked"
  text="$unpacked/$top/omfpeek.txt"
  grep -q 'OMFPEEK(1)' "$text" || fail "omfpeek.txt is not the manual page"
  if grep -q $'\x1b' "$text" || grep -q $'\x08' "$text"; then
    fail "omfpeek.txt holds escape sequences or overstriking"
  fi
  [ "$(head -1 "$text" | tail -c 2 | od -An -c | tr -d ' ')" = '\r\n' ] ||
    fail "omfpeek.txt does not have Windows line ends"
  cmp -s "$unpacked/$top/README.md" "$source_dir/README.md" || fail "README.md is not the README"
  if [ -x "$build/run-under-wine" ]; then
    program="$unpacked/$top/omfpeek.exe"
    status=0
    "$build/run-under-wine" "$program" >"$unpacked/help.out" 2>/dev/null </dev/null || status=$?
    [ "$status" -eq 1 ] || fail "the packaged omfpeek.exe without arguments exits with $status, not 1"
    grep -q '^Use: omfpeek \[flags\] filename' "$unpacked/help.out" ||
      fail "the packaged omfpeek.exe prints no help screen"
    if ! "$build/run-under-wine" "$program" +SV "$source_dir/examples/demo.lib" \
        >"$unpacked/sizes.out" 2>/dev/null </dev/null; then
      fail "the packaged omfpeek.exe +SV examples/demo.lib failed"
    fi
    grep -q '^AllSiz:' "$unpacked/sizes.out" || fail "no AllSiz line for examples/demo.lib"
    if grep -q $'\r' "$unpacked/sizes.out"; then fail "the listing has CRLF line ends"; fi
  else
    echo "check-packages: no wine: the packaged omfpeek.exe is not run"
  fi
  rm -rf "$unpacked"
  if [ "$failures" -ne 0 ]; then
    echo "check-packages: $failures check(s) failed" >&2
    exit 1
  fi
  echo "check-packages: OK (${zip##*/})"
  exit 0
fi

cmake --build "$build" -j --target omfpeek
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G "DEB;TGZ" -B "$out")

shopt -s nullglob
debs=("$out"/*.deb)
tgzs=("$out"/*.tar.gz)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $out, found ${#debs[@]}"
[ ${#tgzs[@]} -eq 1 ] || fail "expected one .tar.gz in $out, found ${#tgzs[@]}"

# ---- the Debian package: regular files under /usr ----
if [ ${#debs[@]} -eq 1 ]; then
  deb=${debs[0]}
  if command -v dpkg-deb >/dev/null; then
    contents=$(dpkg-deb -c "$deb")
    control=$(dpkg-deb -f "$deb")
  else
    # dpkg-deb is missing off Debian: read the ar members by hand.
    tmp=$(mktemp -d)
    (cd "$tmp" && ar x "$deb")
    contents=$(tar tvf "$tmp"/data.tar.*)
    control=$(tar xOf "$tmp"/control.tar.* ./control)
    rm -rf "$tmp"
  fi
  # Regular files are the lines whose mode begins with '-'; the path is the
  # last field, "./usr/bin/omfpeek".
  files=$(echo "$contents" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\./usr/||')
  check_list "$(basename "$deb")" "$files"
  grep -q '^Package: omfpeek$' <<<"$control" || fail "the .deb is not named omfpeek"
  grep -q '^Section: devel$' <<<"$control" || fail "the .deb has no Section: devel"
  grep -q '^Maintainer: .\+<.\+>$' <<<"$control" || fail "the .deb has no Maintainer"
  grep -q '^Depends: .*libc6' <<<"$control" || fail "the .deb does not depend on libc6"
fi

# ---- the archive: regular files under omfpeek-VERSION-SYSTEM/ ----
if [ ${#tgzs[@]} -eq 1 ]; then
  tgz=${tgzs[0]}
  top=$(basename "$tgz" .tar.gz)
  listing=$(tar tzf "$tgz")
  files=$(echo "$listing" | grep -v '/$' | sed "s|^$top/||")
  if echo "$listing" | grep -qv "^$top/"; then
    fail "$(basename "$tgz") has entries outside $top/"
  fi
  check_list "$(basename "$tgz")" "$files"

  # The unpacked program runs: the help screen ends with status 1, and the
  # shipped library is read without errors.
  unpacked=$(mktemp -d)
  tar xzf "$tgz" -C "$unpacked"
  program="$unpacked/$top/bin/omfpeek"
  status=0
  "$program" >"$unpacked/help.out" 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "the packaged omfpeek without arguments exits with $status, not 1"
  grep -q '^Use: omfpeek \[flags\] filename' "$unpacked/help.out" ||
    fail "the packaged omfpeek prints no help screen"
  if [ -f "$source_dir/examples/demo.lib" ]; then
    if ! "$program" +SV "$source_dir/examples/demo.lib" >"$unpacked/sizes.out" 2>/dev/null; then
      fail "the packaged omfpeek +SV examples/demo.lib failed"
    fi
    grep -q '^AllSiz:' "$unpacked/sizes.out" || fail "no AllSiz line for examples/demo.lib"
  fi
  if command -v man >/dev/null; then
    man -l "$unpacked/$top/share/man/man1/omfpeek.1" 2>/dev/null | grep -q 'omfpeek' ||
      fail "the packaged manual page does not render"
  fi
  rm -rf "$unpacked"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-packages: $failures check(s) failed" >&2
  exit 1
fi
echo "check-packages: OK (${debs[*]##*/} ${tgzs[*]##*/})"
