#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's examples, run: every transcript in it (a fenced block whose
first line begins with "$ ") is run command by command, and what each command
writes on standard output must be what the README shows under it, where a
line "..." stands for any number of lines.  The commands of the "What it
answers" table run too, and must succeed.

    readme_test.py BINARY SOURCE_DIR

The commands run in a scratch folder in which examples/ and tests/fixtures/
are the checkout's, so that files they write stay out of the checkout;
"build/omfpeek" in them is BINARY.  Standard error is not compared: the README leaves the banner and
the File: lines out.  Commands of --disassemble are skipped when BINARY was
built without a disassembler.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
ROOT = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
MARK = "@@readme-test-command-ended@@"


def readme():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read()


def quote_open(command):
    """Whether the shell would read on past the end of `command`: a single or
    double quote is still open."""
    quote = None
    i = 0
    while i < len(command):
        c = command[i]
        if quote is None:
            if c == "\\":
                i += 1
            elif c in "'\"":
                quote = c
        elif quote == '"' and c == "\\":
            i += 1
        elif c == quote:
            quote = None
        i += 1
    return quote is not None


def transcripts(text):
    """(line number, [(command, [shown lines])]) for each transcript."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            i += 1
            continue
        start = i + 1
        end = start
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        block = lines[start:end]
        i = end + 1
        if not block or not block[0].startswith("$ "):
            continue
        steps = []
        j = 0
        while j < len(block):
            command = block[j][2:]
            j += 1
            # A command goes on after a backslash, inside an open quote (a
            # jq program over several lines), or in lines that begin with
            # blanks and a pipe.
            while j < len(block) and (command.endswith("\\") or quote_open(command)
                                      or re.match(r"\s+\|", block[j])):
                command += "\n" + block[j]
                j += 1
            shown = []
            while j < len(block) and not block[j].startswith("$ "):
                shown.append(block[j])
                j += 1
            steps.append((command, shown))
        found.append((start, steps))
    return found


def matches(shown, got):
    """Whether the lines got are the lines shown, "..." standing for any run
    of lines: the pieces between the "..." lines are found in order, the
    first at the start and the last at the end."""
    pieces = [[]]
    for line in shown:
        if line == "...":
            pieces.append([])
        else:
            pieces[-1].append(line)
    if len(pieces) == 1:
        return got == pieces[0]
    first, middle, last = pieces[0], pieces[1:-1], pieces[-1]
    if got[:len(first)] != first or len(got) < len(first) + len(last):
        return False
    if last and got[len(got) - len(last):] != last:
        return False
    at, end = len(first), len(got) - len(last)
    for piece in middle:
        while at + len(piece) <= end and got[at:at + len(piece)] != piece:
            at += 1
        if at + len(piece) > end:
            return False
        at += len(piece)
    return True


def program(command):
    return command.replace("build/omfpeek", "'" + BINARY + "'")


def built_without_disassembler():
    """Whether BINARY answers --disassemble as a build without Zydis does."""
    r = subprocess.run([BINARY, "--disassemble"], capture_output=True, timeout=60)
    return r.returncode == 2 and b"built without a disassembler" in r.stderr


def needs_disassembler(commands):
    return any("--disassemble" in command.split() for command in commands)


class Readme(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="readme-test-")
        os.symlink(os.path.join(ROOT, "examples"), os.path.join(self.scratch, "examples"))
        os.makedirs(os.path.join(self.scratch, "tests"))
        os.symlink(os.path.join(ROOT, "tests", "fixtures"),
                   os.path.join(self.scratch, "tests", "fixtures"))

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def run_shell(self, script):
        return subprocess.run(["sh", "-c", script], cwd=self.scratch, capture_output=True,
                              timeout=60)

    def test_every_transcript_shows_what_its_commands_print(self):
        found = transcripts(readme())
        self.assertGreater(len(found), 5)
        for line, steps in found:
            needs = {word for command, _ in steps for word in ("jq",) if word in command.split()}
            with self.subTest(line=line, commands=[c for c, _ in steps]):
                if any(shutil.which(word) is None for word in needs):
                    self.skipTest("needs " + ", ".join(sorted(needs)))
                if needs_disassembler([c for c, _ in steps]) and built_without_disassembler():
                    self.skipTest("built without a disassembler")
                # One shell for the transcript, so that "echo $?" sees the
                # command before it; a mark after each command's output.
                script = ""
                for command, _ in steps:
                    script += program(command) + "\nstatus=$?\necho " + MARK + "\n(exit $status)\n"
                r = self.run_shell(script)
                outputs = r.stdout.decode("utf-8", "surrogateescape").split(MARK + "\n")
                self.assertEqual(len(outputs), len(steps) + 1, r.stderr)
                for (command, shown), got in zip(steps, outputs):
                    got_lines = got.split("\n")
                    if got_lines and got_lines[-1] == "":
                        got_lines.pop()
                    self.assertTrue(matches(shown, got_lines),
                                    "\n$ %s\nprints:\n%s\nthe README shows:\n%s"
                                    % (command, got, "\n".join(shown)))

    def test_the_commands_of_what_it_answers_succeed(self):
        text = readme()
        section = text[text.index("## What it answers"):]
        section = section[:section.index("\n## ", 1)]
        commands = [c.replace("\\|", "|") for c in re.findall(r"`(omfpeek [^`]+)`", section)]
        self.assertGreater(len(commands), 8)
        for command in commands:
            with self.subTest(command=command):
                if needs_disassembler([command]) and built_without_disassembler():
                    self.skipTest("built without a disassembler")
                r = self.run_shell(program("build/" + command))
                self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", "replace")[-2000:])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
