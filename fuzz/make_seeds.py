#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of the fuzz target into a directory.

Each seed is a fuzz input: the 10-byte header of fuzz_input.h (the flags of the
run), then an OMF file.  The files come from the project's own fixtures
(tests/fixtures/**/*.obj and *.lib, examples/*.lib), from any --from folder
(for a local run on other real files; never commit what that produces), and
from a few modules built here that reach every decoder and the edges of the
record framing.  Each file is written under several flag sets.

    fuzz/make_seeds.py OUT_DIR [--from DIR ...]
"""

import argparse
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# select_mask bits, as the flag letters set them.
ALL_TYPES = 0x000FFFFF
OTHER = 0x00800000   # U
SIZES = 0x01000040   # S (with MODEND)
VERBOSE = 0x02000000  # V
HEX = 0x04000000     # H
POSITIONS = 0x08000000  # L
BOX = 0x10000000     # F
SPECIAL_EXT = 0x20003002  # R
COMENT = 0x00000010
SEGDEF = 0x00000004
LIBHDR = 0x00020000
LIBEND = 0x00040000
MODERN = 0x00100000  # not a flag: --modern before everything
SWITCH = 0x00200000  # not a flag: the other reading for the second name
DISASSEMBLE = 0x00400000  # not a flag: --disassemble before everything

# Offset forms of the header's byte 4.
NONE, DECIMAL, HEXADECIMAL, KILO = 0, 1, 2, 3


def header(mask, start=None, end=None, twice=False, free_flag=b"", free_plus=False,
           free_between=False):
    """The fuzz header for a run; start/end are (form, value) or None."""
    control = 0
    start_value = end_value = 0
    if start is not None:
        control |= start[0]
        start_value = start[1]
    if end is not None:
        control |= end[0] << 2
        end_value = end[1]
    if twice:
        control |= 0x40
    if free_between:
        control |= 0x80
    if len(free_flag) > 31:
        raise ValueError("free-form flag longer than 31 bytes")
    free = len(free_flag) | (0x20 if free_plus else 0)
    return (struct.pack("<IBHHB", mask, control, start_value, end_value, free) + free_flag)


FLAG_SETS = [
    ("av", header(ALL_TYPES | VERBOSE)),
    ("sv", header(SIZES | VERBOSE)),
    ("r", header(SPECIAL_EXT)),
    ("avhlu", header(ALL_TYPES | VERBOSE | HEX | POSITIONS | OTHER)),
    ("af-offsets", header(ALL_TYPES | BOX, start=(DECIMAL, 16), end=(HEXADECIMAL, 0x200),
                          twice=True)),
    ("cv-free", header(COMENT | VERBOSE, twice=True, free_flag=b"SV-c", free_plus=True,
                       free_between=True)),
    ("modern-av", header(MODERN | ALL_TYPES | VERBOSE)),
    ("modern-sv-switch", header(MODERN | SWITCH | SIZES | VERBOSE, twice=True)),
    ("modern-r", header(MODERN | SPECIAL_EXT)),
    ("disassemble", header(DISASSEMBLE)),
    ("disassemble-v", header(DISASSEMBLE | VERBOSE)),
]


# ---- OMF records ----

def record(rtype, contents, checksum=None):
    framed = bytes([rtype]) + struct.pack("<H", len(contents) + 1) + contents
    if checksum is None:
        checksum = (-sum(framed)) & 0xFF
    return framed + bytes([checksum])


def name(text):
    data = text.encode("latin-1")
    return bytes([len(data)]) + data


def index(value):
    if value < 0x80:
        return bytes([value])
    return bytes([0x80 | (value >> 8), value & 0xFF])


def word(value):
    return struct.pack("<H", value)


def dword(value):
    return struct.pack("<I", value)


def coment(cls, text, attributes=0x00):
    return record(0x88, bytes([attributes, cls]) + text)


def module(title):
    """A module with one record of every decoded type."""
    r = [
        record(0x80, name(title)),
        coment(0x00, b"fuzz seed compiler"),
        coment(0x9D, b"0sl"),
        coment(0xA0, bytes([0x01, 0x00]) + name("INTERNAL") + name("MODULE") + name("ENTRY")),
        coment(0xA0, bytes([0x01, 0x01]) + name("BYORD") + name("DLL") + word(0xFFFF)),
        coment(0xE1, bytes([0x12])),
        coment(0xE2, bytes([0x01]) + name("member") + index(0x85)
               + bytes([0x00]) + name("other") + index(3)),
        coment(0xE3, word(0x1234) + word(8) + bytes([0x22])),
        coment(0xE5, bytes([1]) + word(0x10)),
        coment(0xE6, name("local") + index(4) + bytes([0]) + word(1) + word(2)
               + name("arg") + index(5) + bytes([2]) + word(6)
               + name("reg") + index(6) + bytes([4, 3])),
        coment(0xE7, word(0x40)),
        coment(0xE8, bytes([0]) + name("seed.c") + bytes([0, 0, 0, 0])),
        coment(0xE9, bytes([0, 0, 0, 0, 0]) + b"seed.h"),
        coment(0xE9, b""),
        record(0x96, name("") + name("_TEXT") + name("CODE") + name("_DATA") + name("DATA")
               + name("DGROUP")),
        record(0x98, bytes([0x48]) + word(0x100) + index(2) + index(3) + index(1)),
        record(0x98, bytes([0x48]) + word(0x20) + index(4) + index(5) + index(1)),
        record(0x98, bytes([0x00]) + word(0x40) + bytes([0]) + word(0x10) + index(2)
               + index(3) + index(1)),
        record(0x98, bytes([0x62]) + word(0) + index(2) + index(3) + index(1)),
        record(0x9A, index(6) + bytes([0xFF]) + index(2) + bytes([0xFF]) + index(1)),
        record(0x90, index(1) + index(1) + name("_main") + word(0) + index(0)
               + name("_other") + word(0x10) + index(0)),
        record(0x90, index(0) + index(0) + word(0x40) + name("ABS") + word(2) + index(0)),
        record(0x92, index(0) + index(1) + name("local") + word(4) + index(0)),
        record(0xB6, index(0) + index(2) + name("lpub") + word(6) + index(0)),
        record(0x8C, name("_printf") + index(0) + name("_exit") + index(0)),
        record(0xB0, name("_far") + index(0) + bytes([0x61, 0x81]) + word(0x100) + bytes([2])
               + name("_near") + index(0) + bytes([0x62, 0x84, 1, 2, 3])
               + name("_big") + index(0) + bytes([0x62, 0x88, 1, 2, 3, 4])),
        record(0xA0, index(1) + word(0) + bytes(range(40))),
        record(0x9C, bytes([0xC4, 0x01, 0x54, 0x01])),
        record(0xA2, index(1) + word(0) + word(2) + word(0) + bytes([2, 0x90, 0x90])),
        record(0x94, index(0) + index(1) + word(1) + word(0) + word(2) + word(4)),
        record(0x8E, bytes([0, 0, 0x80])),
        record(0x7A, bytes([1, 2, 3])),
        record(0x7C, bytes([1])),
        record(0x8A, bytes([0xC1, 0x00, 0x01, 0x00, 0x00])),
    ]
    return b"".join(r)


def iterated(repeat, content, wide=False, nested=()):
    """One iterated block in the LIDATA form: repeat count (2 or 4 bytes), block
    count, then the data bytes (count byte first) or the nested blocks."""
    head = dword(repeat) if wide else word(repeat)
    if nested:
        return head + word(len(nested)) + b"".join(nested)
    return head + word(0) + bytes([len(content)]) + content


def comdat(flags, attributes, alignment, offset, data, wide=False, base=b"", name_index=5):
    body = bytes([flags, attributes, alignment]) + (dword(offset) if wide else word(offset))
    body += index(0)                          # type index
    if attributes & 0x0F == 0:
        body += base                          # group, segment (and frame)
    return record(0xC3 if wide else 0xC2, body + index(name_index) + data)


def later_module(title):
    """A module with a record of every later type, as the modern reading
    decodes them, and stored checksums of 0."""
    nest = iterated(3, b"", nested=(iterated(2, b"ab"), iterated(1, b"", nested=(iterated(4, b"z"),))))
    nest32 = iterated(2, b"", wide=True, nested=(iterated(0x10000, b"xyz", wide=True),))
    r = [
        record(0x80, name(title)),
        record(0xCC, name("1.0.0")),                                   # VERNUM
        record(0xCE, word(0x1234) + b"vendor"),                        # VENDEXT
        coment(0xA0, bytes([0x02, 0x80]) + name("EXP") + name("") + word(7)),
        coment(0xA0, bytes([0x04]) + b"pmlib"),
        record(0x96, name("") + name("_TEXT") + name("CODE") + name("FLAT")),
        record(0xCA, name("func") + name("data") + name("a_very_long_name")),  # LLNAMES
        record(0x99, bytes([0xA9]) + dword(0x12345) + index(2) + index(3) + index(1)),
        record(0x99, bytes([0x62]) + dword(0) + index(4) + index(3) + index(1)),  # B bit
        record(0x99, bytes([0x00]) + word(0x40) + bytes([0]) + dword(0x10) + index(2)
               + index(3) + index(1)),                                # absolute
        record(0x98, bytes([0x48]) + word(0x100) + index(2) + index(3) + index(1)),
        record(0x9A, index(4) + bytes([0xFF]) + index(1)),
        record(0x91, index(1) + index(1) + name("pub32") + dword(0x10000) + index(0)),
        record(0xB7, index(0) + index(2) + name("lpub32") + dword(6) + index(0)),
        record(0xB4, name("lext") + index(0)),
        record(0xB5, name("lext32") + index(0)),
        record(0xB8, name("lcom") + index(0) + bytes([0x62, 0x10])),
        record(0xBC, index(5) + index(0) + index(6) + index(1) + index(99) + index(0)),  # CEXTDEF
        record(0xC6, name("alias") + name("target") + name("a2") + name("")),     # ALIAS
        comdat(0x00, 0x00, 0x01, 0x10, b"explicit", base=index(1) + index(1)),
        comdat(0x01, 0x00, 0x00, 0x18, b"cont", base=index(0) + index(0) + word(0xBEEF)),
        comdat(0x02, 0x13, 0x02, 0, nest),                             # iterated, CODE32
        comdat(0x06, 0x24, 0x05, 0, nest32, wide=True),                # iterated, local, DATA32
        comdat(0x08, 0x45, 0x09, 0x100000, b"odd values", wide=True),  # out of range
        comdat(0x02, 0x01, 0x00, 0, word(0xFFFF) + word(0xFFFF)),      # blocks past the record
        record(0xA1, index(1) + dword(0x10000) + bytes(range(24))),
        record(0xA3, index(1) + dword(0) + dword(2) + word(0) + bytes([1, 0x90])),
        record(0x9D, bytes([0xC4, 0x01, 0x54, 0x01])),
        record(0x95, index(0) + index(1) + word(1) + dword(0) + word(2) + dword(0x10004) + b"x"),
        record(0xC4, bytes([0x01]) + index(5) + word(10) + word(0x20) + b"y"),     # LINSYM
        record(0xC5, bytes([0x00]) + index(6) + word(11) + dword(0x30)),           # LINSYM32
        record(0xB2, index(1) + bytes([1]) + word(2) + word(3) + b"z"),            # BAKPAT
        record(0xB3, index(1) + bytes([9]) + dword(2) + dword(3)),                 # BAKPAT32
        record(0xC8, bytes([0]) + index(5) + word(1) + word(2)),                   # NBKPAT
        record(0xC9, bytes([0x33]) + index(6) + dword(1) + dword(2) + b"12"),      # NBKPAT32
        record(0x80, name("source.c"), checksum=0),                    # a source THEADR
        record(0x8B, bytes([0xC1, 0x00, 0x01]) + dword(0x10000), checksum=0),
    ]
    return b"".join(r)


def thread(frame, method, number, datum=b""):
    """A THREAD subrecord: 0 D 0 method thread, then its datum."""
    return bytes([(0x40 if frame else 0) | (method & 7) << 2 | (number & 3)]) + datum


def fixup(segment, location, offset, fix_data, rest=b""):
    """A FIXUP subrecord: 1 M location offset, the fix data byte, its fields."""
    return bytes([0x80 | (0x40 if segment else 0) | (location & 15) << 2 | (offset >> 8) & 3,
                  offset & 0xFF, fix_data]) + rest


def deep_module(title):
    """A module of what the modern reading decodes in depth: groups and
    externals, fix-ups with threads over two records (every method and
    location), iterated data, and the later COMENT classes."""
    subrecords = [thread(True, m, m & 3, index(1) if m < 3 else word(0xB800) if m == 3 else b"")
                  for m in range(8)]
    subrecords += [thread(False, m, m, index(1) if m < 3 else word(0x1234)) for m in range(4)]
    uses = [fixup(True, location, location * 17, 0x88 | (location & 3) << 4 | (location & 4))
            for location in range(16)]
    uses += [fixup(False, 1, 0x3FF, 0x50, index(1) + word(0x10)),
             fixup(True, 3, 2, 0x56, index(2)),
             fixup(True, 2, 3, 0x34, word(0xA000) + word(0xB000)),
             fixup(True, 1, 4, 0x60, index(0x7FFF)),
             fixup(True, 1, 5, 0x70, index(1) + word(0))]
    nest = iterated(2, b"", nested=(iterated(3, b"ab"), iterated(0, b"gone"),
                                    iterated(1, b"", nested=(iterated(0x200, b"0123456789"),))))
    r = [
        record(0x80, name(title)),
        record(0x96, name("") + name("_TEXT") + name("CODE") + name("DGROUP") + name("cext")),
        record(0x98, bytes([0x48]) + word(0x100) + index(2) + index(3) + index(1)),
        record(0x9A, index(4) + bytes([0xFF]) + index(1)),
        record(0x8C, name("far_func") + index(0) + name("weak") + index(0)),
        record(0xB0, name("common") + index(0) + bytes([0x62, 0x10])),
        record(0xBC, index(5) + index(0)),
        coment(0xA2, bytes([0x01])),
        coment(0xA3, name("library_module")),
        coment(0xA4, b"run me"),
        coment(0xA8, index(2) + index(1) + index(3)),          # a pair cut in half
        coment(0xA9, index(1) + index(0x7FFF)),
        coment(0xAA, b"80286"),
        coment(0xFD, b"\x00\x01directive"),
        coment(0xFE, b"Lrest"),
        coment(0xFE, b""),
        record(0xA0, index(1) + word(0) + bytes(range(64))),
        record(0x9C, b"".join(subrecords)),
        record(0x9C, b"".join(uses)),
        record(0x9C, fixup(True, 1, 0, 0x00, bytes([0x80]))),  # cut off in an index
        record(0xA2, index(1) + word(0x10) + nest),
        record(0xA2, index(1) + word(0) + word(3) + word(0) + bytes([200]) + b"xy"),
        record(0xA3, index(1) + dword(0x20) + dword(0x10001) + word(0) + bytes([1, 0x90])),
        record(0x9D, fixup(True, 9, 1, 0x50, index(1) + dword(0x12345678))),
        record(0x8A, bytes([0x00])),
        # The next module uses threads it never defined.
        record(0x80, name(title + "2")),
        record(0x9C, fixup(True, 1, 0, 0x8C) + thread(True, 1, 0, index(1))),
        record(0x8A, bytes([0x00])),
    ]
    return b"".join(r)


def easy_module(title):
    """A Phar Lap Easy OMF-386 module: the 0xAA "80386" mark, then the even
    types with 4-byte fields and the SEGDEF access byte."""
    r = [
        record(0x80, name(title)),
        coment(0xAA, b"80386", attributes=0x80),
        record(0x96, name("") + name("CODE32") + name("CODE") + name("DATA32")),
        record(0x98, bytes([0xA8]) + dword(0x1234) + index(2) + index(3) + index(1) + bytes([0x06])),
        record(0x98, bytes([0xA8]) + dword(0x40) + index(4) + index(3) + index(1)),
        record(0x98, bytes([0x02]) + word(0xB800) + bytes([0]) + dword(0) + index(4) + index(3)
               + index(1) + bytes([0x03])),
        record(0x90, index(0) + index(1) + name("easy_pub") + dword(0x12345) + index(0)),
        record(0xA0, index(1) + dword(0x100) + bytes(range(16))),
        record(0x9C, fixup(True, 5, 1, 0x50, index(1) + dword(0x1000)) + fixup(True, 6, 2, 0x54, index(1))),
        record(0xA2, index(1) + dword(0x200) + word(3) + word(0) + bytes([2]) + b"ab"),
        record(0x94, index(0) + index(1) + word(7) + dword(0x10000)),
        record(0x8A, bytes([0x00])),
    ]
    return b"".join(r)


def library(modules, page=16):
    """Header page, modules on page boundaries, trailer, one dictionary block."""
    out = bytearray(page)
    for m in modules:
        out += bytes(-len(out) % page)
        out += m
    out += bytes(-len(out) % page)
    trailer_at = len(out)
    end = (trailer_at + 4 + 511) // 512 * 512
    out += bytes([0xF1]) + word(end - trailer_at - 3)
    out += bytes(end - len(out))
    dictionary = len(out)
    out += bytes([0xA5]) * 512
    out[0:10] = bytes([0xF0]) + word(page - 3) + struct.pack("<IHB", dictionary, 1, 0)
    return bytes(out)


# The type bytes that the modern reading decodes beyond the classic ones.
LATER_TYPES = (0x8B, 0x91, 0x95, 0x99, 0x9D, 0xA1, 0xA3, 0xB2, 0xB3, 0xB4, 0xB5, 0xB7, 0xB8,
               0xBC, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xCC, 0xCE)


def hand_made():
    one = module("seed")
    small = b"".join([record(0x80, name("small")), record(0x96, name("") + name("CODE")),
                      record(0x98, bytes([0x28]) + word(4) + index(2) + index(1) + index(1)),
                      record(0x8A, bytes([0]))])
    later = later_module("later")
    seeds = {
        "module": one,
        "library": library([one, small, small]),
        "library-big-page": library([small, one], page=512),
        # Framing edges: length fields of 0, 1 and 2, a stored checksum of 0,
        # a length that runs far past the end, a record cut off.
        "short-lengths": b"".join([
            bytes([0x8A, 0x00, 0x00]), bytes([0x96, 0x01, 0x00, 0x00]),
            bytes([0x9A, 0x02, 0x00, 0x05, 0x00]), record(0x80, name("zero"), checksum=0),
            small]),
        "length-past-end": bytes([0xA0, 0xFF, 0xFF, 0x01, 0x00, 0x00]) + small,
        "cut-off": one[: len(one) // 2],
        # The two fatal sizes, and the largest that are accepted.
        "coment-4096": coment(0x00, b"c" * 4096),
        "coment-4097": small + coment(0x00, b"c" * 4097),
        "segdef-128": record(0x98, bytes([0x28]) + word(1) + index(1) + bytes(124)),
        "segdef-129": record(0x98, bytes([0x28]) + word(1) + index(1) + bytes(125)),
        # Dictionary offsets that end the data early or never.
        "library-top-bit": bytes([0xF0, 0x0D, 0x00]) + struct.pack("<IHB", 0x80000200, 1, 0)
                           + bytes(6) + small,
        "library-offset-zero": bytes([0xF0, 0x0D, 0x00]) + struct.pack("<IHB", 0, 1, 0)
                               + bytes(6) + small,
        # The later records, and each one cut short, empty and as the 16-bit
        # reading sees it.
        "later": later,
        "later-library": library([later, small, later], page=512),
        "later-no-dictionary": bytes([0xF0, 0x0D, 0x00]) + struct.pack("<IHB", 0, 1, 0)
                               + bytes(6) + later,
        # (MODEND32 last: an empty one reads its start address to the end.)
        "later-empty": b"".join(record(t, b"") for t in LATER_TYPES[1:] + LATER_TYPES[:1])
                       + small,
        "later-short": b"".join(record(t, bytes([0x81])) for t in LATER_TYPES[1:] + LATER_TYPES[:1])
                       + small,
        "later-deep": record(0x80, name("deep")) + comdat(
            0x02, 0x01, 0x00, 0, (word(0xFFFF) + word(1)) * 5000 + word(2) + word(0) + b"\x01A"),
        "later-huge": record(0x80, name("huge")) + comdat(
            0x02, 0x04, 0x00, 0, (dword(0xFFFFFFFF) + word(1)) * 6 + dword(0xFFFFFFFF) + word(0)
            + b"\x01A", wide=True),
        # What the modern reading decodes in depth: fix-ups and threads,
        # iterated data, the later COMENT classes, Easy OMF-386 (marked in the
        # middle of a module, too, and in none).
        "deep": deep_module("deep"),
        "easy-omf": easy_module("easy"),
        "easy-omf-library": library([easy_module("e1"), small, easy_module("e2")], page=32),
        "easy-omf-mid-module": record(0x80, name("mid"))
                               + record(0xA0, index(1) + word(0x10) + b"abc") + easy_module("inner")[
            len(record(0x80, name("inner"))):],
        "easy-omf-no-module": easy_module("none")[len(record(0x80, name("none"))):] + small,
        "lidata-deep": record(0x80, name("deep")) + record(
            0xA2, index(1) + word(0) + (word(1) + word(2)) * 8000 + word(2) + word(0) + b"\x01A"),
        "unknown-types": b"".join(record(t, bytes([1, 2, 3])) for t in (0x06, 0x6E, 0xA1, 0xC2)),
        "zeros": bytes(300),
        "text": b"This is not an object file.\r\nJust text.\r\n",
    }
    return seeds


def sources(dirs):
    """(label, bytes) of every .obj and .lib file under the folders."""
    for top in dirs:
        if not os.path.isdir(top):
            continue
        for folder, _, files in sorted(os.walk(top)):
            for f in sorted(files):
                if os.path.splitext(f)[1].lower() in (".obj", ".lib"):
                    path = os.path.join(folder, f)
                    label = os.path.relpath(path, top).replace(os.sep, "_")
                    with open(path, "rb") as handle:
                        yield label, handle.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="folder to write the seeds into (created)")
    parser.add_argument("--from", dest="extra", action="append", default=[],
                        help="another folder of .obj/.lib files to take seeds from")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    files = list(hand_made().items())
    files += list(sources([os.path.join(ROOT, "tests", "fixtures"),
                           os.path.join(ROOT, "examples")] + args.extra))
    written = 0
    for label, data in files:
        for flags_label, prefix in FLAG_SETS:
            with open(os.path.join(args.out, f"{label}.{flags_label}"), "wb") as out:
                out.write(prefix + data)
            written += 1
    print(f"{written} seeds in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
