#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of scripts/spdx.py on a small tree made for them (not a git checkout,
so that every file under it is looked at)."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spdx.py")

# name: (contents before, contents after --fix)
TREE = {
    "src/a.cpp": ("// The first comment.\nint a;\n",
                  "// SPDX-License-Identifier: MIT\n// The first comment.\nint a;\n"),
    "src/empty.h": ("", "// SPDX-License-Identifier: MIT\n"),
    "tool.sh": ("#!/bin/sh\necho hi\n", "#!/bin/sh\n# SPDX-License-Identifier: MIT\necho hi\n"),
    "ci/run": ("#!/usr/bin/env bash\nset -e\n",
               "#!/usr/bin/env bash\n# SPDX-License-Identifier: MIT\nset -e\n"),
    "no_newline.py": ("#!/usr/bin/env python3", "#!/usr/bin/env python3\n# SPDX-License-Identifier: MIT\n"),
    "CMakeLists.txt": ("project(x)\n", "# SPDX-License-Identifier: MIT\nproject(x)\n"),
    "notes.cmake.in": ("set(x 1)\n", "# SPDX-License-Identifier: MIT\nset(x 1)\n"),
    "lib/a.asm": ("bits 16\n", "; SPDX-License-Identifier: MIT\nbits 16\n"),
    "tool.1": (".TH X 1\n", '.\\" SPDX-License-Identifier: MIT\n.TH X 1\n'),
    # Already right, or no source: unchanged.
    "src/done.cpp": ("// SPDX-License-Identifier: MIT\nint b;\n", None),
    "README.md": ("# x\n", None),
    "data.txt": ("text\n", None),
    "perl-tool": ("#!/usr/bin/perl\n", None),
    # The inputs of committed objects are left alone.
    "tests/fixtures/nasm/x.asm": ("; nasm-flags: -g\n", None),
    # Another licence, or the identifier in the wrong comment: reported, never changed.
    "other.py": ("# SPDX-License-Identifier: GPL-2.0-only\n", None),
    "wrong.cpp": ("# SPDX-License-Identifier: MIT\n", None),
    # Build folders are no sources.
    "build/gen.cpp": ("int c;\n", None),
    "build-asan/gen.h": ("int d;\n", None),
}


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


class Spdx(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="spdx-test-")
        for name, (before, _) in TREE.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(before)

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.root], check=True)

    def contents(self, name):
        with open(os.path.join(self.root, name)) as f:
            return f.read()

    def test_check_lists_what_lacks_the_header_and_changes_nothing(self):
        r = run("--check", self.root)
        self.assertEqual(r.returncode, 1, r.stderr)
        named = {line.split(":")[1].strip() for line in r.stderr.splitlines()
                 if line.startswith("spdx: ") and ":" in line[6:]}
        wanted = {name for name, (_, after) in TREE.items() if after is not None}
        self.assertEqual(named, wanted | {"other.py", "wrong.cpp"})
        for name, (before, _) in TREE.items():
            self.assertEqual(self.contents(name), before, name)

    def test_fix_adds_the_header_in_the_files_comment_syntax(self):
        r = run("--fix", self.root)
        # The two files with another SPDX line are still reported.
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("other.py", r.stderr)
        self.assertIn("wrong.cpp", r.stderr)
        for name, (before, after) in TREE.items():
            self.assertEqual(self.contents(name), after if after is not None else before, name)
        # A second run changes nothing, and the check finds only those two.
        self.assertEqual(run("--fix", self.root).stdout, "")
        r = run("--check", self.root)
        self.assertNotIn("no 'SPDX", r.stderr)

    def test_a_tree_with_every_header_passes(self):
        for name in ("other.py", "wrong.cpp"):
            os.remove(os.path.join(self.root, name))
        run("--fix", self.root)
        r = run("--check", self.root)
        self.assertEqual((r.returncode, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
