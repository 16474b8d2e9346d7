# SPDX-License-Identifier: MIT
"""Shared pieces of the script tests: OMF records built in Python, running
omfpeek, and the reading of its classic size and symbol reports."""

import os
import re
import subprocess
import sys
import unittest


# The binary under test is a Windows one (run under wine): set by the build.
WINDOWS_BINARY = os.environ.get("OMFPEEK_TARGET_SYSTEM") == "Windows"


# ---- OMF records ----

def record(type_byte, contents, checksum=None):
    body = bytes([type_byte]) + (len(contents) + 1).to_bytes(2, "little") + bytes(contents)
    if checksum is None:
        checksum = (-sum(body)) & 0xFF
    return body + bytes([checksum])


def counted(name):
    name = name.encode("latin-1") if isinstance(name, str) else bytes(name)
    return bytes([len(name)]) + name


def theadr(name):
    return record(0x80, counted(name))


def lnames(*names):
    return record(0x96, b"".join(counted(n) for n in names))


def segdef(length, name_index, big=False, class_index=1, use32=False):
    # Relocatable, byte aligned, public; the class and overlay name index 1
    # unless told otherwise.
    acbp = 0x28 | (0x02 if big else 0) | (0x01 if use32 else 0)
    return record(0x98, bytes([acbp]) + (0 if big else length).to_bytes(2, "little")
                  + bytes([name_index, class_index, 1]))


def pubdef(segment_index, names, offsets=None):
    contents = bytes([0, segment_index])
    for i, name in enumerate(names):
        offset = offsets[i] if offsets else 0
        contents += counted(name) + offset.to_bytes(2, "little") + bytes([0])
    return record(0x90, contents)


def extdef(names):
    return record(0x8C, b"".join(counted(n) + bytes([0]) for n in names))


def modend():
    return record(0x8A, bytes([0]))


def module(name, segments=(), publics=(), externs=()):
    """A module whose segments are (name, size) pairs, in order."""
    names = ["CODE"] + [s for s, _ in segments]
    parts = [theadr(name), lnames(*names)]
    for i, (_, size) in enumerate(segments):
        parts.append(segdef(size, i + 2))
    if publics:
        parts.append(pubdef(1, publics))
    if externs:
        parts.append(extdef(externs))
    parts.append(modend())
    return b"".join(parts)


def library(modules, page=16):
    """A library: header page, modules on page boundaries, trailer, a
    dictionary of one empty block."""
    out = bytearray(page)
    for m in modules:
        out += m
        out += bytes(-len(out) % page)
    out += record(0xF1, bytes(-(len(out) + 4) % 512))
    dictionary = len(out)
    out += bytes(512)
    header = record(0xF0, dictionary.to_bytes(4, "little") + (1).to_bytes(2, "little")
                    + bytes(page - 10))
    out[0:page] = header
    return bytes(out)


def write(directory, name, data):
    path = os.path.join(directory, name) if isinstance(name, str) else \
        os.path.join(os.fsencode(directory), name)
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- running omfpeek ----

class Run:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def lines(self):
        return self.out.split(b"\n")[:-1]


def run(binary, args, cwd=None):
    p = subprocess.run([binary] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=300)
    if WINDOWS_BINARY and p.returncode != 0 and p.stdout == b"" and p.stderr == b"":
        # omfpeek never fails without a word (its banner, help or message
        # always comes first): this is wine failing to start it, which it
        # does once in a long while.  The run is made again, and said so.
        print("omftest: %s %s printed nothing with status %d: run again"
              % (binary, " ".join(map(str, args)), p.returncode), file=sys.stderr)
        p = subprocess.run([binary] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
    return Run(p.returncode, p.stdout, p.stderr)


def check_binary(binary):
    """Why `binary` cannot be the omfpeek under test, or None when it runs
    and says it is omfpeek: a run that cannot start, or starts something
    else (a Windows binary without its wrapper), is never taken for a pass."""
    try:
        p = subprocess.run([binary, "--version"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
    except OSError as e:
        return "cannot run %s: %s" % (binary, e)
    except subprocess.TimeoutExpired:
        return "%s --version did not end" % binary
    if p.returncode != 0 or not p.stdout.startswith(b"omfpeek "):
        return "%s --version gave status %d and %r%r" % (binary, p.returncode, p.stdout[:200],
                                                          p.stderr[:200])
    return None


def main(binary):
    """Runs the test cases of the calling script against `binary`: status 0
    only when the binary runs and at least one case ran, and every case that
    ran passed."""
    reason = check_binary(binary)
    if reason is not None:
        print("FAILED before any case: " + reason, file=sys.stderr)
        return 1
    result = unittest.main(module="__main__", argv=[sys.argv[0]], exit=False).result
    ran = result.testsRun - len(result.skipped)
    if ran == 0:
        print("FAILED: no case ran", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


def peak_memory_kib(binary, args, cwd=None):
    """The peak resident size of one run, in KiB."""
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen([binary] + list(args), cwd=cwd, stdout=null, stderr=null)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss


# ---- the classic reports, read back ----

def cp437_json_value(raw):
    """What a JSON string of `raw` bytes must decode to: valid UTF-8
    characters from U+00A0 up stay, every other byte is its code page 437
    character, ASCII is itself."""
    out = []
    i = 0
    while i < len(raw):
        b = raw[i]
        if b < 0x80:
            out.append(chr(b))
            i += 1
            continue
        for n in (2, 3, 4):
            try:
                c = raw[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(c) == 1 and ord(c) >= 0xA0:
                out.append(c)
                i += n
                break
        else:
            out.append(bytes([b]).decode("cp437"))
            i += 1
    return "".join(out)


def parse_text_reports(out, paths):
    """The size and symbol reports and the errors of a classic listing:
    (modules, files, total, symbols, errors).  `paths` are the upper-cased
    paths of the run's files as bytes, needed to split the lines."""
    modules, files, symbols, errors = [], [], [], []
    total = None
    lines = out.split(b"\n")[:-1]
    i = 0
    pending_error = None

    def split_tail(rest):
        for path in paths:
            if rest.startswith(path + b"(") and rest.endswith(b")"):
                return path, rest[len(path) + 1:-1]
        raise AssertionError("no known path in %r" % rest)

    for line in lines:
        m = re.match(rb"ModSiz: *(\d+)\t(.*)$", line, re.S)
        if m:
            path, name = split_tail(m.group(2))
            modules.append({"path": path, "module": name, "size": int(m.group(1)),
                            "segments": []})
            continue
        m = re.match(rb"SegSiz:\t\t(.*?) *(\d+)\t\t(.*)$", line, re.S)
        if m:
            path, name = split_tail(m.group(3))
            modules[-1]["segments"].append((m.group(1), int(m.group(2))))
            continue
        m = re.match(rb"FilSiz: *(\d+) bytes in +(\d+) Modules\t(.*)$", line, re.S)
        if m:
            files.append({"path": m.group(3), "size": int(m.group(1)),
                          "modules": int(m.group(2))})
            continue
        m = re.match(rb"AllSiz: *(\d+) bytes in +(\d+) Modules in +(\d+) Files$", line)
        if m:
            total = tuple(int(g) for g in m.groups())
            continue
        m = re.match(rb"(PUBLIC|EXTERN)\t(.*?)\t+(.*)$", line, re.S)
        if m:
            path, name = split_tail(m.group(3))
            symbols.append((m.group(1).decode().lower(), m.group(2), name))
            continue
        m = re.match(rb"\*\*\* At offset: ([0-9A-F]{8})H in file: (.*)$", line, re.S)
        if m:
            errors.append((int(m.group(1), 16), pending_error))
            pending_error = None
            continue
        m = re.match(rb"\*\*\* Error: (.*)$", line) or re.match(rb"\*\*\* (.*)$", line)
        if m:
            pending_error = m.group(1)
            continue
        m = re.match(rb"(\S+)\t\*\*\* (.*) \*\*\*$", line)
        if m:
            pending_error = m.group(1) + b" " + m.group(2)
            continue
    return modules, files, total, symbols, errors
