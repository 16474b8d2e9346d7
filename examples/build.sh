#!/bin/sh
# SPDX-License-Identifier: MIT
# Rebuilds the example libraries: assembles examples/src/*.asm with NASM into
# examples/obj/ and packs the objects, in a fixed order, into
# examples/demo.lib with scripts/omflib.py (16-byte pages).  Then the second
# build, examples/demo2.lib: the same modules but string.asm, taken from
# examples/v2/ (one routine more), for trying omfpeek --compare.  Last the
# 32-bit library, examples/demo32.lib, from examples/src32/*.asm (use32
# segments) through examples/obj32/, for trying omfpeek --modern; the
# example program's two objects (examples/prog/, for omfpeek --link); and
# examples/wrongpage.lib, demo.lib with one wrong dictionary page.
#
#   examples/build.sh          (from anywhere; needs nasm and python3)
#
# The objects and the library are committed, so trying omfpeek on them needs
# neither tool.  NASM writes its version into every object (a COMENT record)
# and the source file name as given into THEADR, so this runs NASM from
# examples/src with bare file names; the committed files come from NASM 2.16.01.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
modules="crt0 conio string number ctype fileio heap"

command -v nasm >/dev/null 2>&1 || { echo "build.sh: nasm not found (apt-get install nasm)" >&2; exit 1; }

mkdir -p "$here/obj"
cd "$here/src"
objects=""
for m in $modules; do
    nasm -f obj -o "../obj/$m.obj" "$m.asm"
    objects="$objects $here/obj/$m.obj"
done
# shellcheck disable=SC2086  # one word per object
python3 "$here/../scripts/omflib.py" -o "$here/demo.lib" --page-size 16 $objects
python3 "$here/../scripts/omflib.py" --check "$here/demo.lib"

mkdir -p "$here/obj/v2"
cd "$here/v2"
nasm -f obj -o "../obj/v2/string.obj" "string.asm"
objects2=""
for m in $modules; do
    if [ "$m" = string ]; then
        objects2="$objects2 $here/obj/v2/string.obj"
    else
        objects2="$objects2 $here/obj/$m.obj"
    fi
done
# shellcheck disable=SC2086  # one word per object
python3 "$here/../scripts/omflib.py" -o "$here/demo2.lib" --page-size 16 $objects2
python3 "$here/../scripts/omflib.py" --check "$here/demo2.lib"

modules32="start32 string32 print32 heap32"
mkdir -p "$here/obj32"
cd "$here/src32"
objects32=""
for m in $modules32; do
    nasm -f obj -o "../obj32/$m.obj" "$m.asm"
    objects32="$objects32 $here/obj32/$m.obj"
done
# shellcheck disable=SC2086  # one word per object
python3 "$here/../scripts/omflib.py" -o "$here/demo32.lib" --page-size 16 $objects32
python3 "$here/../scripts/omflib.py" --check "$here/demo32.lib"

# The example program: two objects that link against demo.lib (omfpeek --link).
cd "$here/prog"
for m in hello report; do
    nasm -f obj -o "../obj/$m.obj" "$m.asm"
done

# A copy of demo.lib whose dictionary sends _strlen to ctype.asm's page (97):
# a library that links wrong without a word (omfpeek --dictionary finds it).
python3 "$here/../scripts/omflib.py" --set-page _strlen=97 -o "$here/wrongpage.lib" "$here/demo.lib"
