#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""--disassemble held against what a file says, on every real file at hand.

  disassemble_test.py OMFPEEK SOURCE_DIR [CORPUS_DIR]

For the NASM fixtures, the example libraries and, when CORPUS_DIR is there,
every file of the shared corpus:

- the run ends with status 0 or 1 (counted errors), never a crash;
- the instruction lines, taken in order, hold exactly the code bytes that
  bench/coderuns.py (written apart from omfpeek) finds in the file's code
  segments and COMDATs, each line's offset where the one before it ended or,
  after a gap, further on;
- every fix-up line stands under the instruction whose bytes hold its
  location;
- with V, every fix-up of the modern listing (its FIXUP lines) is shown once,
  and once more for each further copy of iterated data.
"""

import importlib.util
import os
import re
import subprocess
import sys

INSTRUCTION = re.compile(r"^    ([0-9A-F]{4}|[0-9A-F]{8}):  ((?:[0-9a-f]{2} )*[0-9a-f]{2})(?: *)(.*)$")
FIXUP = re.compile(r"^ {39}([0-9A-F]{4}): | {43}([0-9A-F]{8}): ")
SEGMENT = re.compile(r"^Segment ")


def load_coderuns(source_dir):
    path = os.path.join(source_dir, "bench", "coderuns.py")
    spec = importlib.util.spec_from_file_location("coderuns", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run(binary, args, cwd):
    return subprocess.run([binary, *args], cwd=cwd, capture_output=True, timeout=300)


def check_file(binary, coderuns, path, failures):
    folder, name = os.path.split(path)
    result = run(binary, ["--disassemble", name], folder)
    if result.returncode not in (0, 1):
        failures.append("%s: exit status %d" % (path, result.returncode))
        return
    shown = bytearray()
    instruction = None  # (offset, length) of the last instruction line
    end = None          # where the next instruction may begin, in this segment
    for line in result.stdout.decode("latin-1").split("\n"):
        if SEGMENT.match(line):
            instruction, end = None, None
            continue
        m = INSTRUCTION.match(line)
        if m:
            offset = int(m.group(1), 16)
            data = bytes.fromhex(m.group(2).replace(" ", ""))
            shown += data
            if m.group(3) == "" and instruction is not None and offset == end:
                # A further line of the same instruction's bytes.
                instruction = (instruction[0], instruction[1] + len(data))
            else:
                if end is not None and offset < end:
                    failures.append("%s: instruction at %X before the end of the one before (%X)"
                                    % (path, offset, end))
                instruction = (offset, len(data))
            end = offset + len(data)
            continue
        m = FIXUP.match(line)
        if m:
            location = int(m.group(1) or m.group(2), 16)
            if instruction is None or not (instruction[0] <= location < instruction[0] + instruction[1]):
                failures.append("%s: fix-up at %X under the instruction at %s" %
                                (path, location, "%X" % instruction[0] if instruction else "none"))
    expected = bytearray()
    for _, run_bytes in coderuns.code_runs(open(path, "rb").read()):
        expected += run_bytes
    if bytes(shown) != bytes(expected):
        at = next((i for i, (a, b) in enumerate(zip(shown, expected)) if a != b),
                  min(len(shown), len(expected)))
        failures.append("%s: the instructions hold %d code bytes, the file %d; first difference at %d"
                        % (path, len(shown), len(expected), at))

    # Every fix-up once (V shows the data segments' fix-ups too).
    with_data = run(binary, ["--disassemble", "+V", name], folder).stdout.decode("latin-1")
    fixups_shown = sum(1 for line in with_data.split("\n") if FIXUP.match(line))
    listing = run(binary, ["--modern", "+fiV", name], folder).stdout.decode("latin-1")
    fixups_listed = listing.count("\t\tFIXUP  ")
    iterated = "\nLIDATA" in "\n" + listing
    if fixups_shown < fixups_listed or (not iterated and fixups_shown != fixups_listed):
        failures.append("%s: %d fix-ups shown, %d in the listing" % (path, fixups_shown, fixups_listed))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
    corpus = sys.argv[3] if len(sys.argv) > 3 else None
    probe = subprocess.run([binary, "--disassemble"], capture_output=True)
    if probe.returncode == 2:
        print("skipped: omfpeek was built without a disassembler")
        return 0
    coderuns = load_coderuns(source_dir)
    files = []
    for folder in (os.path.join(source_dir, "tests", "fixtures", "nasm"),
                   os.path.join(source_dir, "examples")):
        files += [os.path.join(folder, f) for f in sorted(os.listdir(folder))
                  if f.lower().endswith((".obj", ".lib"))]
    if corpus and os.path.isdir(corpus):
        for folder, _, names in sorted(os.walk(corpus)):
            files += [os.path.join(folder, f) for f in sorted(names)
                      if f.lower().endswith((".obj", ".lib"))]
    else:
        print("the shared corpus is not there: only the project's own files are checked")
    failures = []
    for path in files:
        check_file(binary, coderuns, path, failures)
    for failure in failures:
        print("FAIL " + failure)
    print("%d files, %d failures" % (len(files), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
