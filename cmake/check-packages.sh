#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the omfpeek packages in a configured build folder and checks what
# they hold: the Debian package and the tar.gz archive must each carry
# exactly the stripped program, its compressed manual page and their
# documents; the program must run from the unpacked archive and from an
# install to a prefix with spaces; the manual page must render in the C and
# the UTF-8 locale; and the Debian package must name its section and
# maintainer and, where lintian is installed, pass it without an error or a
# warning.
#
#   cmake/check-packages.sh BUILD_DIR
#
# BUILD_DIR is a folder configured with `cmake -S . -B BUILD_DIR`.  The
# packages are written to BUILD_DIR/packages.  A Windows build (one that
# makes omfpeek.exe) is packed as a .zip instead, which must hold exactly the
# program, its manual page as text, the README, the licence and the changelog,
# and whose program must run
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
deb_files=(
  bin/omfpeek
  share/doc/omfpeek/changelog.gz
  share/doc/omfpeek/copyright
  share/lintian/overrides/omfpeek
  share/man/man1/omfpeek.1.gz
)
# The archive holds what `cmake --install` installs.
installed_files=(
  bin/omfpeek
  share/doc/omfpeek/CHANGELOG.md
  share/doc/omfpeek/LICENSE
  share/man/man1/omfpeek.1.gz
)

failures=0
fail() {
  echo "check-packages: FAIL: $*" >&2
  failures=$((failures + 1))
}

# Compares a list of regular files (one per line, relative to the prefix)
# with the files named after it.
check_list() {
  local what=$1 listing=$2
  shift 2
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(printf '%s\n' "$listing" | sed '/^$/d' | sort)
  if [ "$want" != "$got" ]; then
    fail "$what holds other files than expected"
    diff <(echo "$want") <(echo "$got") | sed 's/^/    /' >&2 || true
  else
    echo "check-packages: $what holds: $(echo "$got" | tr '\n' ' ')"
  fi
}

# The program of a package is stripped: no symbol table left in it.
check_stripped() {
  local what=$1 program=$2
  if command -v readelf >/dev/null; then
    if readelf -S -W "$program" | grep -q ' \.symtab '; then
      fail "the program in $what is not stripped"
    fi
  fi
}

# The program runs: the help screen ends with status 1, and the shipped
# library is read without errors.
check_runs() {
  local what=$1 program=$2 scratch=$3
  local status=0
  "$program" >"$scratch/help.out" 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "omfpeek without arguments from $what exits with $status, not 1"
  grep -q '^Use: omfpeek \[flags\] filename' "$scratch/help.out" ||
    fail "omfpeek from $what prints no help screen"
  if [ -f "$source_dir/examples/demo.lib" ]; then
    if ! "$program" +SV "$source_dir/examples/demo.lib" >"$scratch/sizes.out" 2>/dev/null; then
      fail "omfpeek +SV examples/demo.lib from $what failed"
    fi
    grep -q '^AllSiz:' "$scratch/sizes.out" || fail "no AllSiz line for examples/demo.lib from $what"
  fi
}

# The manual page renders in the C and the UTF-8 locale, and groff finds
# nothing to warn about on its ASCII, Latin-1 and UTF-8 devices.
check_manual() {
  local what=$1 page=$2
  local locale device warnings
  if command -v man >/dev/null; then
    for locale in C C.UTF-8; do
      if ! LC_ALL=$locale MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME'; then
        fail "the manual page of $what does not render under LC_ALL=$locale"
      fi
    done
  fi
  if command -v groff >/dev/null; then
    for device in ascii latin1 utf8; do
      warnings=$(gzip -dc "$page" | groff -man -ww -z -T"$device" 2>&1) || true
      [ -z "$warnings" ] || fail "groff -T$device warns about the manual page of $what: $warnings"
    done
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
  expected_files=(omfpeek.exe omfpeek.txt README.md LICENSE CHANGELOG.md)
  listing=$(unzip -Z1 "$zip")
  if echo "$listing" | grep -qv "^$top/"; then
    fail "$(basename "$zip") has entries outside $top/"
  fi
  check_list "$(basename "$zip")" "$(echo "$listing" | grep -v '/$' | sed "s|^$top/||")" \
    "${expected_files[@]}"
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

cmake --build "$build" -j --target omfpeek omfpeek_package_files
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G "DEB;TGZ" -B "$out")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

shopt -s nullglob
debs=("$out"/*.deb)
tgzs=("$out"/*.tar.gz)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $out, found ${#debs[@]}"
[ ${#tgzs[@]} -eq 1 ] || fail "expected one .tar.gz in $out, found ${#tgzs[@]}"

# ---- the Debian package: regular files under /usr ----
if [ ${#debs[@]} -eq 1 ]; then
  deb=${debs[0]}
  name=$(basename "$deb")
  mkdir "$scratch/deb"
  if command -v dpkg-deb >/dev/null; then
    contents=$(dpkg-deb -c "$deb")
    control=$(dpkg-deb -f "$deb")
    dpkg-deb -x "$deb" "$scratch/deb"
  else
    # dpkg-deb is missing off Debian: read the ar members by hand.
    (cd "$scratch/deb" && ar x "$deb")
    contents=$(tar tvf "$scratch"/deb/data.tar.*)
    control=$(tar xOf "$scratch"/deb/control.tar.* ./control)
    tar xf "$scratch"/deb/data.tar.* -C "$scratch/deb"
  fi
  # Regular files are the lines whose mode begins with '-'; the path is the
  # last field, "./usr/bin/omfpeek".
  files=$(echo "$contents" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\./usr/||')
  check_list "$name" "$files" "${deb_files[@]}"
  grep -q '^Package: omfpeek$' <<<"$control" || fail "the .deb is not named omfpeek"
  grep -q '^Section: devel$' <<<"$control" || fail "the .deb has no Section: devel"
  grep -q '^Maintainer: .\+<.\+>$' <<<"$control" || fail "the .deb has no Maintainer"
  grep -q '^Depends: .*libc6' <<<"$control" || fail "the .deb does not depend on libc6"
  check_stripped "$name" "$scratch/deb/usr/bin/omfpeek"
  check_runs "$name" "$scratch/deb/usr/bin/omfpeek" "$scratch"
  if [ -f "$scratch/deb/usr/share/man/man1/omfpeek.1.gz" ]; then
    check_manual "$name" "$scratch/deb/usr/share/man/man1/omfpeek.1.gz"
  fi
  if command -v lintian >/dev/null; then
    echo "check-packages: lintian $name"
    lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $name"
  else
    echo "check-packages: lintian is not installed; $name is not checked by it"
  fi
fi

# ---- the archive: regular files under omfpeek-VERSION-SYSTEM/ ----
if [ ${#tgzs[@]} -eq 1 ]; then
  tgz=${tgzs[0]}
  name=$(basename "$tgz")
  top=$(basename "$tgz" .tar.gz)
  listing=$(tar tzf "$tgz")
  files=$(echo "$listing" | grep -v '/$' | sed "s|^$top/||")
  if echo "$listing" | grep -qv "^$top/"; then
    fail "$name has entries outside $top/"
  fi
  check_list "$name" "$files" "${installed_files[@]}"
  mkdir "$scratch/tgz"
  tar xzf "$tgz" -C "$scratch/tgz"
  check_stripped "$name" "$scratch/tgz/$top/bin/omfpeek"
  check_runs "$name" "$scratch/tgz/$top/bin/omfpeek" "$scratch"
  if [ -f "$scratch/tgz/$top/share/man/man1/omfpeek.1.gz" ]; then
    check_manual "$name" "$scratch/tgz/$top/share/man/man1/omfpeek.1.gz"
  fi
fi

# ---- cmake --install to a prefix whose path has spaces ----
prefix="$scratch/a prefix/with spaces"
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||')
check_list "the install to '$prefix'" "$installed" "${installed_files[@]}"
[ -x "$prefix/bin/omfpeek" ] && check_runs "the install to a prefix with spaces" "$prefix/bin/omfpeek" "$scratch"

if [ "$failures" -ne 0 ]; then
  echo "check-packages: $failures check(s) failed" >&2
  exit 1
fi
echo "check-packages: OK (${debs[*]##*/} ${tgzs[*]##*/})"
