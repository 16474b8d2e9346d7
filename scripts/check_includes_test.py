#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of check-includes.py on small source trees made here: what it lets
pass, and what it refuses with the file, the line and the order of the floors."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check-includes.py")
ORDER = "platform < base < stream < tables < report < records < dump < views < driver"


def run(src):
    r = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


class Tree(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, "src")
        os.mkdir(self.src)
        # A sound tree: its own folder, the floors below, a system header, and
        # an include in a comment's text that is no directive.
        self.write("base/state.h", "#pragma once\n#include <cstdint>\n")
        self.write("stream/reader.h", '#pragma once\n#include "base/state.h"\n')
        self.write("stream/reader.cpp",
                   '#include "stream/reader.h"\n\n#include <cstring>\n\n'
                   '#include "base/state.h"\n// see #include "driver/driver.h" there\n')
        self.write("driver/main.cpp", '#include "stream/reader.h"\n#include "base/state.h"\n')
        # The platform floor includes the system's headers; every floor the
        # standard library's and the vector intrinsics.
        self.write("platform/system_posix.cpp",
                   '#include <unistd.h>\n#include <sys/stat.h>\n#include <cstdio>\n')
        self.write("platform/system_windows.cpp", '#include <windows.h>\n#include <io.h>\n')
        self.write("stream/cp437.cpp",
                   '#include <emmintrin.h>\n#include <tmmintrin.h>\n#include <unordered_map>\n')
        # The disassembler library, in the views floor.
        self.write("views/x86.cpp", '#include <Zydis/Zydis.h>\n#include <cstdint>\n')

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.src, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_sound_tree_passes(self):
        status, out, err = run(self.src)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(ORDER, out)

    def test_faults_are_refused_with_file_line_and_order(self):
        # (file written, its text, the report's line up to the order of floors)
        cases = [
            ("stream/hexdump.cpp", '#include "stream/reader.h"\n#include "driver/driver.h"\n',
             'stream/hexdump.cpp:2: #include "driver/driver.h" points up: driver is above stream'),
            ("base/state.cpp", '#  include  "platform/system.h"\n#include "report/json.h"\n',
             'base/state.cpp:2: #include "report/json.h" points up: report is above base'),
            ("records/data.cpp", '#include "tables.h"\n',
             'records/data.cpp:1: #include "tables.h" names no floor'),
            ("tables/tables.cpp", '\n\n#include "gadgets/map.h"\n',
             'tables/tables.cpp:3: #include "gadgets/map.h" names no floor'),
            ("gadgets/map.cpp", '#include "base/state.h"\n', "gadgets/: a folder that is no floor"),
            ("loose.cpp", "int x;\n", "loose.cpp: a source outside every floor"),
            ("stream/output.cpp", '#include <cstdio>\n#include <unistd.h>\n',
             "stream/output.cpp:2: #include <unistd.h> is a header of the system, which only "
             "platform/ includes"),
            ("driver/options.cpp", '#  include   <windows.h>\n',
             "driver/options.cpp:1: #include <windows.h> is a header of the system, which only "
             "platform/ includes"),
            ("records/data.cpp", '#include <Zydis/Zydis.h>\n',
             "records/data.cpp:1: #include <Zydis/Zydis.h> is a header of the system, which only "
             "platform/ includes"),
            ("dump/dump.h", '#include <sys/stat.h>\n',
             "dump/dump.h:1: #include <sys/stat.h> is a header of the system, which only "
             "platform/ includes"),
        ]
        for name, text, fault in cases:
            with self.subTest(name=name):
                path = self.write(name, text)
                status, out, err = run(self.src)
                os.remove(path)
                if name.startswith("gadgets/"):
                    os.rmdir(os.path.dirname(path))
                self.assertEqual((status, out), (1, ""))
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, err)
                self.assertEqual(lines[0], "%s (floors: %s)" % (os.path.join(self.src, fault), ORDER))
                self.assertEqual(lines[1], "check-includes: 1 include fault(s) in %s" % self.src)
        # Each fault was taken away again: the tree is sound once more.
        self.assertEqual(run(self.src)[0], 0)

    def test_every_fault_is_listed(self):
        self.write("stream/output.cpp", '#include "dump/dump.h"\n#include "records/records.h"\n')
        self.write("platform/system.cpp", '#include "base/state.h"\n')
        status, _, err = run(self.src)
        self.assertEqual(status, 1)
        self.assertIn("output.cpp:1:", err)
        self.assertIn("output.cpp:2:", err)
        self.assertIn("system.cpp:1:", err)
        self.assertIn("3 include fault(s)", err)

    def test_a_missing_folder_is_an_error_of_use(self):
        status, _, err = run(os.path.join(self.tmp.name, "nothing"))
        self.assertEqual(status, 2)
        self.assertIn("no folder", err)


if __name__ == "__main__":
    unittest.main()
