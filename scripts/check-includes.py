#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The floors of src/: every #include "folder/file.h" of a source names its own
folder or one below it, and only the platform floor includes a header of
the system.

    check-includes.py [SRC]      (SRC defaults to the src/ beside this script)

Fails (status 1) on an include that points up, on a folder of SRC that is no
floor, on a source directly in SRC, on a quoted include whose folder is no
floor, and on an angle include outside platform/ of anything but a header
of the C++ standard library, the compiler's vector intrinsics or the
disassembler library in views/ (a header of POSIX, Windows or another
library: <unistd.h>, <windows.h>, <sys/stat.h>);
each with the file, the line and the order of the floors.
"""

import os
import re
import sys

# From the ground up.  A folder may include its own headers and those of the
# floors before it in this list, never one after it.
FLOORS = [
    "platform",  # the system calls, behind one table of function pointers
    "base",      # the vocabulary, the run's state, the report seam's shape
    "stream",    # bytes in and out: reader, output, hex lines, code page 437
    "tables",    # the module's name and segment tables, the module size
    "report",    # the sinks of the report seam: text, JSON, the comparison
    "records",   # the decoders, one per record type
    "dump",      # the per-file loop and its type tables
    "views",     # the views that replace the listing: disassembly, dictionary, link
    "driver",    # arguments, options, file search, main()
]

# The floor whose sources may include the system's headers.
SYSTEM_FLOOR = "platform"

# The headers of the C++ standard library (C++20), the C library's among
# them in their <cname> form, which every floor may include.
STANDARD_HEADERS = set("""
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat
    charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts
    condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib
    cstring ctime cuchar cwchar cwctype deque exception execution filesystem format
    forward_list fstream functional future initializer_list iomanip ios iosfwd iostream
    istream iterator latch limits list locale map memory memory_resource mutex new
    numbers numeric optional ostream queue random ranges ratio regex scoped_allocator
    semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
    streambuf string string_view syncstream system_error thread tuple type_traits
    typeindex typeinfo unordered_map unordered_set utility valarray variant vector
    version
""".split())
# The compiler's vector intrinsics (<emmintrin.h>, <tmmintrin.h>, ...),
# which are the same on every platform.
INTRINSICS = re.compile(r"^[a-z0-9]*intrin\.h$")

# The libraries the program is built with, which are the same on every
# platform, and the one floor that may include each: the disassembler, for
# --disassemble.
LIBRARY_HEADERS = {"Zydis/Zydis.h": "views"}

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]*)>')


def order_text():
    return " < ".join(FLOORS)


def check(src):
    """The faults found under src, as lines of text."""
    rank = {name: i for i, name in enumerate(FLOORS)}
    faults = []
    for entry in sorted(os.listdir(src)):
        path = os.path.join(src, entry)
        if os.path.isdir(path) and entry not in rank:
            faults.append("%s/: a folder that is no floor (floors: %s)" % (path, order_text()))
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        relative = os.path.relpath(folder, src)
        own = relative.split(os.sep)[0]
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            if relative == ".":
                faults.append("%s: a source outside every floor (floors: %s)" % (path, order_text()))
                continue
            if own not in rank:
                continue  # reported once, as its folder
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    angle = ANGLE_INCLUDE.match(line)
                    if angle:
                        header = angle.group(1)
                        if (own != SYSTEM_FLOOR and header not in STANDARD_HEADERS
                                and not INTRINSICS.match(header)
                                and LIBRARY_HEADERS.get(header) != own):
                            faults.append("%s:%d: #include <%s> is a header of the system, which "
                                          "only %s/ includes (floors: %s)"
                                          % (path, number, header, SYSTEM_FLOOR, order_text()))
                        continue
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    floor = target.split("/")[0] if "/" in target else None
                    if floor not in rank:
                        faults.append('%s:%d: #include "%s" names no floor (floors: %s)'
                                      % (path, number, target, order_text()))
                    elif rank[floor] > rank[own]:
                        faults.append('%s:%d: #include "%s" points up: %s is above %s (floors: %s)'
                                      % (path, number, target, floor, own, order_text()))
    return faults


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(here), "src")
    if not os.path.isdir(src):
        print("check-includes: no folder %s" % src, file=sys.stderr)
        return 2
    faults = check(src)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("check-includes: %d include fault(s) in %s" % (len(faults), src), file=sys.stderr)
        return 1
    print("check-includes: every include in %s points to its own floor or one below (%s), "
          "and only %s/ includes the system's headers" % (src, order_text(), SYSTEM_FLOOR))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
