#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks, or adds, the one-line licence header of every source file.

    scripts/spdx.py --check [ROOT]    list the files without it; status 1 if any
    scripts/spdx.py --fix [ROOT]      add it where it is missing

ROOT is the top of the checkout (by default the folder above this script).
The files are those that git tracks there (every file under ROOT outside
the build folders when ROOT is no git checkout).  A source file is one of
C++ (.cpp, .h), Python, shell (.sh, or a shebang of sh or bash), CMake
(CMakeLists.txt, .cmake, .cmake.in), NASM (.asm) or roff (.1); its header is
the comment line "SPDX-License-Identifier: MIT" in the file's own comment
syntax, first in the file or right after its shebang.  The NASM sources of
tests/fixtures are left alone: they are the inputs of committed objects,
whose line numbers a new first line would move.

A file whose SPDX line differs (another licence, another comment syntax) is
reported and never changed.
"""
import argparse
import os
import subprocess
import sys

IDENTIFIER = "SPDX-License-Identifier: MIT"

# How a comment line begins, by the file's name.
BY_SUFFIX = {
    ".cpp": "//",
    ".h": "//",
    ".py": "#",
    ".sh": "#",
    ".cmake": "#",
    ".cmake.in": "#",
    ".asm": ";",
    ".1": '.\\"',
}
BY_NAME = {"CMakeLists.txt": "#"}
SHEBANG_SHELLS = ("sh", "bash", "python3", "python")

# Inputs of committed files, not sources that anyone edits as such.
LEFT_ALONE = ("tests/fixtures/",)
BUILD_FOLDERS = ("build", ".git")


def comment_prefix(path, first_line):
    name = os.path.basename(path)
    if name in BY_NAME:
        return BY_NAME[name]
    for suffix, prefix in BY_SUFFIX.items():
        if name.endswith(suffix):
            return prefix
    if "." not in name and first_line.startswith("#!"):
        words = first_line[2:].split()
        # "#!/bin/sh" or "#!/usr/bin/env bash"
        if words and os.path.basename(words[0]) == "env":
            words = words[1:]
        if words and os.path.basename(words[0]) in SHEBANG_SHELLS:
            return "#"
    return None


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], check=True, capture_output=True).stdout


def tracked_files(root):
    try:
        top = git(root, "rev-parse", "--show-toplevel").decode().strip()
        in_checkout = os.path.realpath(top) == os.path.realpath(root)
    except (OSError, subprocess.CalledProcessError):
        in_checkout = False
    if in_checkout:
        listing = git(root, "ls-files", "-z").decode("utf-8", "surrogateescape")
        return [name for name in listing.split("\0") if name]
    else:
        found = []
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [d for d in subfolders
                             if not any(d == b or d.startswith(b + "-") for b in BUILD_FOLDERS)]
            for name in files:
                found.append(os.path.relpath(os.path.join(folder, name), root))
        return sorted(found)


def header_state(lines, prefix):
    """Where the header stands: ("ok", i), ("other", i) for another licence,
    or ("missing", i) with the line it is to go before."""
    first = 1 if lines and lines[0].startswith(b"#!") else 0
    for i in range(first, min(first + 3, len(lines))):
        text = lines[i].decode("utf-8", "replace")
        if "SPDX-License-Identifier:" in text:
            return ("ok" if text.rstrip("\r\n") == prefix + " " + IDENTIFIER else "other", i)
    return ("missing", first)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true", help="list the files without the header")
    mode.add_argument("--fix", action="store_true", help="add the header where it is missing")
    parser.add_argument("root", nargs="?",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    missing, other, fixed = [], [], []
    for name in tracked_files(root):
        if name.startswith(LEFT_ALONE):
            continue
        path = os.path.join(root, name)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        lines = data.splitlines(keepends=True)
        first_line = lines[0].decode("utf-8", "replace") if lines else ""
        prefix = comment_prefix(name, first_line)
        if prefix is None:
            continue
        state, at = header_state(lines, prefix)
        if state == "other":
            other.append(name)
        elif state == "missing":
            if args.fix:
                ending = b"\r\n" if lines and lines[0].endswith(b"\r\n") else b"\n"
                if at > 0 and not lines[at - 1].endswith((b"\n", b"\r")):
                    lines[at - 1] += ending
                lines.insert(at, (prefix + " " + IDENTIFIER).encode() + ending)
                with open(path, "wb") as f:
                    f.write(b"".join(lines))
                fixed.append(name)
            else:
                missing.append(name)

    for name in other:
        print(f"spdx: {name}: its SPDX line is not the comment '{IDENTIFIER}'; left as it is",
              file=sys.stderr)
    for name in missing:
        print(f"spdx: {name}: no '{IDENTIFIER}' line at its top", file=sys.stderr)
    for name in fixed:
        print(f"spdx: {name}: header added")
    if missing:
        print(f"spdx: {len(missing)} file(s) without the header; scripts/spdx.py --fix adds it",
              file=sys.stderr)
    return 1 if missing or other else 0


if __name__ == "__main__":
    sys.exit(main())
