# SPDX-License-Identifier: MIT
"""The views: --dictionary and --link, and what every view shares (the usage
error, the reading, the errors inside a file, the JSON first line), run as
whole programs on libraries and link sets built here.  Dictionaries are laid
out by scripts/omflib.py, a librarian written apart from omfpeek.

    views_test.py OMFPEEK REPO_ROOT [CORPUS]
"""

import glob
import json
import os
import sys
import tempfile
import unittest

import omftest as omf

BINARY = ROOT = CORPUS = None
BANNER = (b"Veltrim's OBJ/LIB file dumper, version 1.9 (Aug 19 1992)\n"
          b"(Invoke with no arguments to obtain online help)\n")


def version():
    return omf.run(BINARY, ["--version"]).out.decode().split()[1]


def omflib():
    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    sys.dont_write_bytecode = True
    import omflib as lib  # noqa: E402
    return lib


# ---- records ----

def index(value):
    return bytes([value]) if value < 0x80 else bytes([0x80 | (value >> 8), value & 0xFF])


def word(value):
    return value.to_bytes(2, "little")


def coment(comment_class, text):
    return omf.record(0x88, bytes([0x00, comment_class]) + text)


class Module:
    """A module built record by record: names, segments, publics, externals,
    communal names, COMDATs, aliases, weak and lazy pairs, imports."""

    def __init__(self, name):
        self.name = name
        self.lnames = [""]
        self.records = []
        self.segments = 0
        self.externals = 0  # the externals numbering (EXTDEF and COMDEF share it)

    def lname(self, text):
        if text not in self.lnames:
            self.lnames.append(text)
            self.records.append(omf.record(0x96, omf.counted(text)))
        return self.lnames.index(text)

    def segment(self, name, class_name, length, combine=2, alignment=1, big=False):
        acbp = (alignment << 5) | (combine << 2) | (0x02 if big else 0)
        fields = bytes([acbp]) + (b"\x00\x00\x00" if alignment == 0 else b"")
        fields += word(length) + index(self.lname(name)) + index(self.lname(class_name)) + b"\x01"
        self.records.append(omf.record(0x98, fields))
        self.segments += 1
        return self.segments

    def public(self, *names, record_type=0x90):
        if not self.segments:
            self.segment("_TEXT", "CODE", 0)
        contents = b"\x00\x01" + b"".join(omf.counted(n) + word(0) + b"\x00" for n in names)
        self.records.append(omf.record(record_type, contents))
        return self

    def extern(self, *names, record_type=0x8C):
        self.records.append(omf.record(record_type, b"".join(omf.counted(n) + b"\x00" for n in names)))
        first = self.externals + 1
        self.externals += len(names)
        return first

    def communal(self, name, size, record_type=0xB0):
        self.records.append(omf.record(record_type, omf.counted(name) + b"\x00\x62" + bytes([size])))
        self.externals += 1
        return self

    def comdat(self, name, data, selection=0x00, allocation=0x02, flags=0x00, segment=1):
        base = (b"\x00" + index(segment)) if allocation == 0 else b""
        fields = bytes([flags, selection | allocation, 0]) + word(0) + b"\x00" + base
        self.records.append(omf.record(0xC2, fields + index(self.lname(name)) + data))
        return self

    def alias(self, name, substitute):
        self.records.append(omf.record(0xC6, omf.counted(name) + omf.counted(substitute)))
        return self

    def weak(self, weak_index, default_index, lazy=False):
        self.records.append(coment(0xA9 if lazy else 0xA8, index(weak_index) + index(default_index)))
        return self

    def coment(self, comment_class, text=b""):
        self.records.append(coment(comment_class, text))
        return self

    def import_name(self, internal, module="DLL", entry="ENTRY"):
        self.records.append(coment(0xA0, b"\x01\x00" + omf.counted(internal) + omf.counted(module)
                                   + omf.counted(entry)))
        return self

    def bytes(self):
        return omf.theadr(self.name) + b"".join(self.records) + omf.modend()


def obj(*modules):
    return b"".join(m.bytes() if isinstance(m, Module) else m for m in modules)


# ---- libraries ----

def lay_out(modules, page=16):
    """Header page, the modules on page boundaries, the trailer up to a
    512-byte boundary: (bytes, the page of each module)."""
    out = bytearray(page)
    pages = []
    for m in modules:
        out += bytes(-len(out) % page)
        pages.append(len(out) // page)
        out += m.bytes() if isinstance(m, Module) else m
    out += bytes(-len(out) % page)
    end = -(-(len(out) + 4) // 512) * 512
    out += bytes([0xF1]) + (end - len(out) - 3).to_bytes(2, "little")
    out += bytes(end - len(out))
    return out, pages


def finish(out, page, dictionary, blocks, flags=0, offset=None, after=b""):
    out = bytearray(out)
    at = len(out) if offset is None else offset
    out += dictionary + after
    out[0:10] = bytes([0xF0]) + (page - 3).to_bytes(2, "little") + at.to_bytes(4, "little") + \
        blocks.to_bytes(2, "little") + bytes([flags])
    return bytes(out)


def library(modules, page=16, entries=None, blocks=None, flags=0, after=b"", extra=()):
    """A library of `modules` whose dictionary omflib lays out: every PUBDEF
    name at its module's page, or `entries` ((name, module number or page)
    pairs, a module number given as ("m", i)), plus `extra` entries."""
    lib = omflib()
    out, pages = lay_out(modules, page)
    if entries is None:
        entries = []
        for i, m in enumerate(modules):
            data = m.bytes() if isinstance(m, Module) else m
            entries += [(n, pages[i]) for n in lib.public_names(data)]
    entries = [(n.encode() if isinstance(n, str) else n,
                pages[p[1]] if isinstance(p, tuple) else p) for n, p in list(entries) + list(extra)]
    if blocks is None:
        blocks, dictionary = lib.build_dictionary(entries)
    else:
        dictionary = lib._try_dictionary(entries, blocks)
    return finish(out, page, dictionary, blocks, flags, after=after)


def extended_dictionary(pages):
    """A 0xF2 record: the module count, then per module its page and the
    offset of its (here empty) list of needed modules."""
    body = word(len(pages)) + b"".join(word(p) + word(0) for p in pages)
    return bytes([0xF2]) + word(len(body) + 1) + body + b"\x00"


class ViewTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="omfpeek-views-")

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def file(self, name, data):
        omf.write(self.dir, name, data)
        return name

    def run_in(self, *args):
        return omf.run(BINARY, list(args), cwd=self.dir)

    def assertRun(self, r, out, status, err=None):
        self.assertEqual(r.out.decode("latin-1"), out)
        self.assertEqual(r.status, status, r.err)
        if err is not None:
            self.assertEqual(r.err.decode("latin-1"), err)


def block_of(lib, name):
    """The file offset of the dictionary block that holds name's entry."""
    offset = int.from_bytes(lib[3:7], "little")
    blocks = lib[7] | lib[8] << 8
    for b in range(blocks):
        block = lib[offset + 512 * b:offset + 512 * (b + 1)]
        for k in range(37):
            e = block[k] * 2
            if e and block[e + 1:e + 1 + block[e]] == name.encode():
                return offset + 512 * b
    raise AssertionError("no entry " + name)


def at(offset, path):
    return "*** At offset: %08XH in file: %s\n" % (offset, path)


# ---- the usage error and what every view shares ----

class Views(ViewTest):
    def test_two_views_or_a_view_with_compare_are_refused(self):
        self.file("a.lib", library([Module("a").public("_a")]))
        refused = "omfpeek: %s and %s cannot be given together\n" \
                  "Try 'omfpeek --help' for more information.\n"
        for args, pair in [(["--link", "--dictionary", "a.lib"], ("--link", "--dictionary")),
                           (["--dictionary", "+S", "--disassemble"], ("--dictionary", "--disassemble")),
                           (["--link", "--link", "--compare", "a.lib", "a.lib"], ("--link", "--compare")),
                           (["--compare", "a.lib", "--link", "a.lib"], ("--compare", "--link")),
                           (["--link", "a.lib", "--dictionary", "--disassemble"], ("--link", "--dictionary"))]:
            with self.subTest(args=args):
                self.assertRun(self.run_in(*args), "", 2, refused % pair)
        # An unknown option is found first; the same view twice, or a view
        # named after "--", is no error.
        r = self.run_in("--link", "--dictionary", "--bogus")
        self.assertEqual((r.status, r.err), (2, b"omfpeek: unknown option '--bogus'\n"
                                                b"Try 'omfpeek --help' for more information.\n"))
        self.assertEqual(self.run_in("--dictionary", "--dictionary", "a.lib").status, 0)
        r = self.run_in("--dictionary", "a.lib", "--", "--link")
        self.assertIn(b"can't open file '--link': No such file or directory", r.err)

    def test_a_view_replaces_the_listing_whatever_the_flags(self):
        self.file("a.lib", library([Module("a").public("_a")]))
        expected = "Dictionary: 2 blocks at 00000200H, page size 16\n" \
                   "Dictionary: 1 entries, 1 names checked, 0 errors\n"
        for flags in [[], ["+AHLUSFR"], ["+S", "-10x40", "-20x10"], ["-A"], ["--classic"]]:
            with self.subTest(flags=flags):
                r = self.run_in(*flags, "--dictionary", "a.lib")
                self.assertRun(r, expected, 0)
                self.assertTrue(r.err.startswith(BANNER + b"File: a.lib\nSelected record types:"), r.err)
                self.assertNotIn(b"no record types selected", r.err)

    def test_no_file_arguments(self):
        self.assertRun(self.run_in("--dictionary"), "", 0, BANNER.decode())
        self.assertRun(self.run_in("--link"),
                       "Program: 0 bytes in 0 modules: code 0, data 0, bss 0, stack 0\n", 0,
                       BANNER.decode())

    def test_errors_inside_a_file_come_first_and_count(self):
        good = library([Module("a").public("_a")])
        # A bad checksum in the module, and a SEGDEF too large for the
        # listing's buffer: both reported as the listing reports them, and
        # the run goes on to the view's lines.
        broken = bytearray(good)
        broken[16 + 3] ^= 0x01
        self.file("b.lib", bytes(broken))
        r = self.run_in("--dictionary", "b.lib")
        self.assertEqual(r.status, 1)
        lines = r.out.decode("latin-1").splitlines(True)
        self.assertTrue(lines[0].startswith("*** Error: Checksum 0x"), lines)
        self.assertEqual(lines[1], at(16, "b.lib"))
        self.assertEqual(lines[2:], ["Dictionary: 2 blocks at 00000200H, page size 16\n",
                                     "Dictionary: 1 entries, 1 names checked, 0 errors\n"])
        self.assertTrue(r.err.endswith(b"**** 1 errors encountered ****\n"), r.err)

        big = omf.theadr("big") + omf.record(0x98, bytes(200)) + coment(0x00, bytes(5000)) + \
            omf.theadr("src.h") + Module("x").public("_x").bytes()[len(omf.theadr("x")):]
        self.file("big.obj", big)
        r = self.run_in("--link", "big.obj")
        self.assertRun(r, "*** Record has data too large (200 bytes) for 128-byte buffer\n" +
                       at(len(omf.theadr("big")), "big.obj") +
                       "*** Record has data too large (5000 bytes) for 4096-byte buffer\n" +
                       at(len(omf.theadr("big")) + 204, "big.obj") +
                       "Program: 0 bytes in 1 modules: code 0, data 0, bss 0, stack 0\n", 1)
        self.assertTrue(r.err.endswith(b"**** 2 errors encountered ****\n"), r.err)

    def test_json_first_line_and_error_objects(self):
        lib = library([Module("a").public("_a")], entries=[])
        self.file("a.lib", lib)
        r = self.run_in("--json", "--dictionary", "a.lib", "missing.lib")
        lines = [json.loads(line) for line in r.out.decode("utf-8").splitlines()]
        self.assertEqual(lines[0], {"kind": "omfpeek", "version": version(), "format": 2})
        self.assertEqual(list(lines[0]), ["kind", "version", "format"])
        self.assertEqual(lines[1], {"kind": "dictionary", "file": "a.lib", "blocks": 2, "offset": 512,
                                    "page_size": 16, "case_sensitive": False})
        self.assertEqual(lines[2], {"kind": "error", "file": "a.lib", "offset": 16,
                                    "message": "'_a' of module a is not in the dictionary",
                                    "module": "a", "module_index": 1})
        self.assertEqual(list(lines[2]), ["kind", "file", "offset", "message", "module", "module_index"])
        self.assertEqual(lines[3], {"kind": "dictionary_check", "file": "a.lib", "entries": 0,
                                    "names": 1, "errors": 1})
        self.assertEqual(r.status, 1)


# ---- --dictionary ----

class Dictionary(ViewTest):
    def modules(self):
        return [Module("alpha.asm").public("_one", "_two"),
                Module("dir\\beta.c").public("_three"),
                Module("gamma").public("_four", "_five", "_six")]

    def check(self, lib, out, status, *flags):
        self.file("t.lib", lib)
        self.assertRun(self.run_in(*flags, "--dictionary", "t.lib"), out, status)

    def test_a_right_dictionary_checks_clean_and_dumps_with_v(self):
        lib = library(self.modules())
        self.check(lib, "Dictionary: 2 blocks at 00000200H, page size 16\n"
                        "Dictionary: 6 entries, 6 names checked, 0 errors\n", 0)
        self.file("t.lib", lib)
        out = self.run_in("+V", "--dictionary", "t.lib").out.decode()
        rows = [line for line in out.splitlines() if line.startswith("  ")]
        self.assertEqual(sorted(rows), sorted([
            "  %2u  %-32s page %5u  %s" % (b, n, p, m) for b, n, p, m in self.buckets(lib)]))
        self.assertEqual([line for line in out.splitlines() if line.startswith("Block")],
                         ["Block 0", "Block 1"])

    def buckets(self, lib):
        """(bucket, name, page, module) of every used bucket, read here."""
        offset = int.from_bytes(lib[3:7], "little")
        blocks = lib[7] | lib[8] << 8
        modules = {1: "alpha.asm", 6: "dir\\beta.c", 11: "gamma"}
        rows = []
        for b in range(blocks):
            block = lib[offset + 512 * b:offset + 512 * (b + 1)]
            for k in range(37):
                if block[k]:
                    e = block[k] * 2
                    n = block[e]
                    page = block[e + 1 + n] | block[e + 2 + n] << 8
                    rows.append((k, block[e + 1:e + 1 + n].decode(), page, modules.get(page, "?")))
        return rows

    def test_faults_of_the_dictionary(self):
        ms = self.modules()
        lib = omflib()
        good = library(ms)
        wrong_page = lib.set_page(good, b"_three", 11)
        cases = [
            ("a missing entry",
             library(ms, entries=[(n, ("m", i)) for i, names in
                                  enumerate([["_one", "_two"], ["_three"], ["_four", "_six"]])
                                  for n in names]),
             "*** Error: '_five' of module gamma is not in the dictionary\n" + at(0xB0, "t.lib"), 5),
            ("a wrong page", wrong_page,
             "*** Error: dictionary entry '_three' names module gamma, which does not define it\n"
             + at(block_of(wrong_page, "_three"), "t.lib"), 6),
        ]
        no_module = library(ms, extra=[("_seven", 2)])
        cases.append(("a page where no module starts", no_module,
                      "*** Error: dictionary entry '_seven' names page 2, where no module starts\n"
                      + at(block_of(no_module, "_seven"), "t.lib"), 7))
        not_defined = library(ms, extra=[("_eight", ("m", 0))])
        cases.append(("an entry its module does not define", not_defined,
                      "*** Error: dictionary entry '_eight' names module alpha.asm, which does not "
                      "define it\n" + at(block_of(not_defined, "_eight"), "t.lib"), 7))
        for what, data, errors, entry_count in cases:
            with self.subTest(what):
                self.check(data, "Dictionary: 2 blocks at 00000200H, page size 16\n" + errors +
                           "Dictionary: %d entries, 6 names checked, 1 errors\n" % entry_count, 1)

    def test_one_block_and_full_blocks(self):
        # Sixty names overflow one block's 37 buckets and 474 bytes: the
        # librarian marks blocks full and goes on in the next ones.
        names = ["_a_rather_long_public_name_%02d" % i for i in range(60)]
        ms = [Module("m%d" % i).public(*names[i * 10:(i + 1) * 10]) for i in range(6)]
        lib = library(ms, blocks=5)
        offset = int.from_bytes(lib[3:7], "little")
        full = [lib[offset + 512 * b + 37] == 0xFF for b in range(5)]
        self.assertIn(True, full)
        self.file("t.lib", lib)
        r = self.run_in("+V", "--dictionary", "t.lib")
        out = r.out.decode()
        self.assertEqual(r.status, 0, out)
        self.assertEqual([line for line in out.splitlines() if line.startswith("Block")],
                         ["Block %d%s" % (b, " (full)" if full[b] else "") for b in range(5)])
        self.assertTrue(out.endswith("Dictionary: 60 entries, 60 names checked, 0 errors\n"), out)
        single = library([Module("one").public("_x", "_y")], blocks=1)
        self.check(single, "Dictionary: 1 blocks at 00000200H, page size 16\n"
                           "Dictionary: 2 entries, 2 names checked, 0 errors\n", 0)

    def test_case_rules(self):
        # The hash folds case; the names compare with case only when the
        # header's flag says so.
        ms = [Module("m").public("_Mixed")]
        entries = [("_MIXED", ("m", 0))]
        self.check(library(ms, entries=entries),
                   "Dictionary: 2 blocks at 00000200H, page size 16\n"
                   "Dictionary: 1 entries, 1 names checked, 0 errors\n", 0)
        sensitive = library(ms, entries=entries, flags=1)
        self.check(sensitive,
                   "Dictionary: 2 blocks at 00000200H, page size 16, case-sensitive\n"
                   "*** Error: '_Mixed' of module m is not in the dictionary\n" + at(0x10, "t.lib") +
                   "*** Error: dictionary entry '_MIXED' names module m, which does not define it\n"
                   + at(block_of(sensitive, "_MIXED"), "t.lib") +
                   "Dictionary: 1 entries, 1 names checked, 2 errors\n", 1)

    def test_only_letters_fold(self):
        # '@' and '`' differ in bit 5 as 'A' and 'a' do, and hash alike, but
        # are different characters.
        ms = [Module("m").public("_a@", "_B[")]
        lib = library(ms, entries=[("_a`", ("m", 0)), ("_b[", ("m", 0))])
        self.check(lib, "Dictionary: 2 blocks at 00000200H, page size 16\n"
                        "*** Error: '_a@' of module m is not in the dictionary\n" + at(0x10, "t.lib") +
                        "*** Error: dictionary entry '_a`' names module m, which does not define it\n"
                        + at(block_of(lib, "_a`"), "t.lib") +
                        "Dictionary: 2 entries, 2 names checked, 2 errors\n", 1)

    def test_what_librarians_enter(self):
        # Communal names, local COMDATs and pick-any COMDATs are not looked
        # up, but an entry for them is no error; aliases, imports and
        # COMDATs that must be unique are.
        m = Module("m").public("_pub").communal("_common", 4).alias("_alias", "_pub") \
            .import_name("_imp").comdat("_unique", b"ab").comdat("_any", b"cd", selection=0x10) \
            .comdat("_local", b"ef", flags=0x04)
        entries = [(n, ("m", 0)) for n in ["_pub", "_alias", "_imp", "_unique", "_common", "_any"]]
        self.check(library([m], entries=entries),
                   "Dictionary: 2 blocks at 00000200H, page size 16\n"
                   "Dictionary: 6 entries, 4 names checked, 0 errors\n", 0, "--classic")
        local = library([m], entries=entries[:3] + [("_local", ("m", 0))])
        self.check(local,
                   "Dictionary: 2 blocks at 00000200H, page size 16\n"
                   "*** Error: '_unique' of module m is not in the dictionary\n" + at(0x10, "t.lib") +
                   "*** Error: dictionary entry '_local' names module m, which does not define it\n"
                   + at(block_of(local, "_local"), "t.lib") +
                   "Dictionary: 4 entries, 4 names checked, 2 errors\n", 1)

    def test_module_entries(self):
        # Once the dictionary holds "NAME!" entries, each module needs its
        # own: its LIBMOD name, else its THEADR name without directory and
        # extension, or another "!" entry at its page.
        ms = [Module("src\\alpha.asm").public("_a"),
              Module("beta.c").public("_b").coment(0xA3, omf.counted("BETAMOD")),
              Module("gamma.c").public("_c"),
              Module("delta.c").public("_d")]
        entries = [("_a", ("m", 0)), ("_b", ("m", 1)), ("_c", ("m", 2)), ("_d", ("m", 3)),
                   ("alpha!", ("m", 0)), ("BETAMOD!", ("m", 1)), ("other!", ("m", 2))]
        _, pages = lay_out(ms)
        self.check(library(ms, entries=entries),
                   "Dictionary: 2 blocks at 00000200H, page size 16\n"
                   "*** Error: 'delta!' of module delta.c is not in the dictionary\n"
                   + at(16 * pages[3], "t.lib") +
                   "Dictionary: 7 entries, 8 names checked, 1 errors\n", 1)

    def test_extended_dictionary(self):
        ms = self.modules()
        _, pages = lay_out(ms)
        self.assertEqual(pages, [1, 6, 11])
        self.check(library(ms, after=extended_dictionary(pages)),
                   "Dictionary: 2 blocks at 00000200H, page size 16\n"
                   "Dictionary: 6 entries, 6 names checked, 0 errors\n", 0)
        self.check(library(ms, after=extended_dictionary([1, 4])),
                   "Dictionary: 2 blocks at 00000200H, page size 16\n"
                   "*** Error: extended dictionary lists 2 modules, the library holds 3\n" + at(0x600, "t.lib") +
                   "*** Error: extended dictionary does not list module dir\\beta.c at page 6\n" + at(0x60, "t.lib") +
                   "Dictionary: 6 entries, 6 names checked, 2 errors\n", 1)

    def test_no_dictionary_and_not_a_library(self):
        ms = self.modules()
        out, _ = lay_out(ms)
        for what, data in [("offset 0", finish(out, 16, b"", 0, offset=0)),
                           ("offset inside the header", finish(out, 16, bytes(512), 1, offset=8)),
                           ("0 blocks", finish(out, 16, bytes(512), 0))]:
            with self.subTest(what):
                offset = int.from_bytes(data[3:7], "little")
                self.check(data, "Dictionary: 0 blocks at %08XH, page size 16\n"
                                 "Dictionary: 0 entries, 0 names checked, 0 errors\n" % offset, 0)
        self.file("t.obj", obj(*ms))
        self.assertRun(self.run_in("--dictionary", "t.obj"),
                       "*** Error: not a library\n" + at(0, "t.obj"), 1)

    def test_dictionaries_cut_off_or_hostile(self):
        ms = [Module("m").public("_a", "_b")]
        good = library(ms)
        offset = int.from_bytes(good[3:7], "little")
        missing = "*** Error: '_a' of module m is not in the dictionary\n" + at(0x10, "t.lib") + \
                  "*** Error: '_b' of module m is not in the dictionary\n" + at(0x10, "t.lib")
        cut = "*** Error: dictionary cut off at the end of the file\n"

        # The dictionary's bytes are gone and the header points past the end.
        past_end = bytearray(good[:offset])
        past_end[3:7] = (len(good) + 0x1000).to_bytes(4, "little")
        self.check(bytes(past_end), "Dictionary: 2 blocks at %08XH, page size 16\n" % (len(good) + 0x1000)
                   + cut + at(len(good) + 0x1000, "t.lib") + missing +
                   "Dictionary: 0 entries, 2 names checked, 2 errors\n", 1)

        # 65535 blocks, of which the file holds 2: the hash now sends the
        # names to blocks that read as 0.
        most = bytearray(good)
        most[7:9] = (65535).to_bytes(2, "little")
        self.check(bytes(most), "Dictionary: 65535 blocks at %08XH, page size 16\n" % offset
                   + cut + at(offset, "t.lib") + missing +
                   "Dictionary: 2 entries, 2 names checked, 2 errors\n", 1)

        # Block 0 by hand: bucket 0 points into the bucket table (offset 2),
        # bucket 1 to a name that runs past the block, the free-space byte
        # anything; block 1 holds an entry of a page past the file and two
        # entries of one name.
        block0 = bytearray(512)
        block0[0] = 1
        block0[1] = 255
        block0[37] = 0x5A
        block0[510] = 9
        block0[511] = ord("Z")
        block1 = bytearray(512)
        for bucket, at_word, name, page in [(3, 20, b"_a", 1), (4, 24, b"_far", 4000), (5, 30, b"_a", 1)]:
            block1[bucket] = at_word
            block1[2 * at_word:2 * at_word + len(name) + 3] = omf.counted(name) + word(page)
        out, _ = lay_out(ms)
        hostile = finish(out, 16, bytes(block0 + block1), 2)
        offset_of_block0 = len(out)
        self.file("t.lib", hostile)
        r = self.run_in("+V", "--dictionary", "t.lib")
        self.assertEqual(r.status, 1)
        text = r.out.decode("latin-1")
        name_in_table = bytes(block0[3:3 + block0[2]])
        self.assertIn("Block 0\n   0  %-32s page %5u  ?\n" % (
            "".join(chr(c) if 0x20 <= c < 0x7F else " " for c in name_in_table),
            block0[3 + len(name_in_table)] | block0[4 + len(name_in_table)] << 8), text)
        self.assertIn("   1  %-32s page     0  ?\n" % "Z", text)
        self.assertIn("Block 1\n   3  _a                               page     1  m\n"
                      "   4  _far                             page  4000  ?\n"
                      "   5  _a                               page     1  m\n", text)
        self.assertIn("*** Error: dictionary entry '_far' names page 4000, where no module starts\n", text)
        # Both names hash to empty buckets of block 1 (22 and 15), which is
        # not full: the two entries of _a sit where the walk does not look.
        self.assertIn("*** Error: '_a' of module m is not in the dictionary\n", text)
        self.assertIn("*** Error: '_b' of module m is not in the dictionary\n", text)
        self.assertIn("*** Error: dictionary entry 'Z        ' names page 0, where no module starts\n"
                      + at(offset_of_block0, "t.lib"), text)
        self.assertTrue(text.endswith("Dictionary: 5 entries, 2 names checked, 5 errors\n"), text)

    def test_json_objects(self):
        ms = [Module("m").public("_a")]
        self.file("t.lib", library(ms, blocks=1))
        r = self.run_in("--json", "+V", "--dictionary", "t.lib")
        lines = [json.loads(line) for line in r.out.decode().splitlines()]
        self.assertEqual(lines[1:], [
            {"kind": "dictionary", "file": "t.lib", "blocks": 1, "offset": 512, "page_size": 16,
             "case_sensitive": False},
            {"kind": "block", "file": "t.lib", "block": 0, "full": False},
            {"kind": "entry", "file": "t.lib", "block": 0, "bucket": lines[3]["bucket"], "name": "_a",
             "page": 1, "module": "m"},
            {"kind": "dictionary_check", "file": "t.lib", "entries": 1, "names": 1, "errors": 0}])
        self.assertEqual([list(line) for line in lines[1:4]],
                         [["kind", "file", "blocks", "offset", "page_size", "case_sensitive"],
                          ["kind", "file", "block", "full"],
                          ["kind", "file", "block", "bucket", "name", "page", "module"]])

    def test_real_libraries(self):
        if not CORPUS or not os.path.isdir(CORPUS):
            self.skipTest("no corpus")
        # Every real library checks clean but three.  SYSMAC.LIB is a macro
        # text file, no library.  The TLIB libraries of WATER enter each
        # module's own name as "!NAME" (not "NAME!") and leave the public
        # T1$const (T2$const) out of the dictionary.
        explained = {"v4.0_src_CMD_APPEND_SYSMAC.LIB": 1, "WATER_T1.LIB": 3, "WATER_T2.LIB": 3}
        for path in sorted(glob.glob(os.path.join(CORPUS, "*", "*.LIB"))):
            name = os.path.basename(path)
            with self.subTest(name):
                r = omf.run(BINARY, ["--dictionary", path])
                summary = [line for line in r.out.decode("latin-1").splitlines()
                           if line.startswith("Dictionary: ") and "entries" in line]
                if name == "v4.0_src_CMD_APPEND_SYSMAC.LIB":
                    self.assertIn(b"*** Error: not a library\n", r.out)
                    continue
                self.assertEqual(len(summary), 1, r.out)
                self.assertTrue(summary[0].endswith(" %d errors" % explained.get(name, 0)), summary)


# ---- --link ----

PROGRAM = "Program: %d bytes in %d modules: code %d, data %d, bss %d, stack %d\n"


def program(modules, code=0, data=0, bss=0, stack=0):
    return PROGRAM % (code + data + bss + stack, modules, code, data, bss, stack)


class Link(ViewTest):
    def link(self, files, out, status, *flags):
        names = []
        for name, data in files:
            self.file(name, data)
            names.append(name)
        self.assertRun(self.run_in(*flags, "--link", *names), out, status)

    def test_a_chain_of_three_libraries_takes_three_passes(self):
        main = Module("main").public("_main")
        main.extern("_a")
        ma = Module("ma").public("_a")
        ma.extern("_b")
        mb = Module("mb").public("_b")
        mb.extern("_c")
        mc = Module("mc").public("_c")
        files = [("main.obj", obj(main)), ("one.lib", library([mc])), ("two.lib", library([mb])),
                 ("three.lib", library([ma]))]
        includes = ("INCLUDE  three.lib(ma)  for _a  needed by main.obj(main)\n"
                    "INCLUDE  two.lib(mb)  for _b  needed by three.lib(ma)\n"
                    "INCLUDE  one.lib(mc)  for _c  needed by two.lib(mb)\n")
        self.link(files, includes + program(4), 0)
        self.link(files, "WHY  three.lib(ma)  <- _a <- main.obj(main)\n"
                         "WHY  two.lib(mb)  <- _b <- three.lib(ma) <- _a <- main.obj(main)\n"
                         "WHY  one.lib(mc)  <- _c <- two.lib(mb) <- _b <- three.lib(ma) <- _a "
                         "<- main.obj(main)\n" + includes + program(4), 0, "+V")

    def test_a_cycle_of_modules_and_names_in_the_order_needed(self):
        main = Module("main")
        main.extern("_x", "_gone", "_z")
        m1 = Module("m1").public("_x")
        m1.extern("_y", "_gone")
        m2 = Module("m2").public("_y")
        m2.extern("_x", "_z")
        m3 = Module("m3").public("_z")
        self.link([("main.obj", obj(main)), ("lib.lib", library([m1, m2, m3]))],
                  "INCLUDE  lib.lib(m1)  for _x  needed by main.obj(main)\n"
                  "INCLUDE  lib.lib(m3)  for _z  needed by main.obj(main)\n"
                  "INCLUDE  lib.lib(m2)  for _y  needed by lib.lib(m1)\n"
                  "UNRESOLVED  _gone  needed by main.obj(main), lib.lib(m1)\n" + program(4), 1)

    def test_weak_and_lazy_externals(self):
        def weak(name, lazy=False, default=True):
            m = Module(name)
            first = m.extern("_w", "_d")
            m.weak(first, first + 1 if default else 0, lazy)
            return m
        deflib = ("d.lib", library([Module("md").public("_d")]))
        wlib = ("w.lib", library([Module("mw").public("_w")]))
        cases = [
            ("the default taken", [("a.obj", obj(weak("a"))), deflib],
             "INCLUDE  d.lib(md)  for _d  needed by a.obj(a)\nWEAK  _w  -> _d\n" + program(2), 0),
            # _d is then no default but a need of its own.
            ("no default", [("a.obj", obj(weak("a", default=False))), deflib],
             "INCLUDE  d.lib(md)  for _d  needed by a.obj(a)\n"
             "UNRESOLVED  _w  needed by a.obj(a)\n" + program(2), 1),
            ("a weak external searched", [("a.obj", obj(weak("a"))), wlib, deflib],
             "INCLUDE  w.lib(mw)  for _w  needed by a.obj(a)\n" + program(2), 0),
            ("a lazy one not searched", [("a.obj", obj(weak("a", lazy=True))), wlib, deflib],
             "INCLUDE  d.lib(md)  for _d  needed by a.obj(a)\nWEAK  _w  -> _d\n" + program(2), 0),
        ]
        strong = Module("c")
        strong.extern("_w")
        cases.append(("needed strongly by another", [("a.obj", obj(weak("a"))), ("c.obj", obj(strong)),
                                                     deflib],
                      "INCLUDE  d.lib(md)  for _d  needed by a.obj(a)\n"
                      "UNRESOLVED  _w  needed by c.obj(c)\nWEAK  _w  -> _d\n" + program(3), 1))
        for what, files, out, status in cases:
            with self.subTest(what):
                self.link(files, out, status)

    def test_names_defined_twice(self):
        def comdat(name, selection, data):
            return obj(Module(name).comdat("_inline", data, selection=selection))
        cases = [("PUBDEF twice", "_dup", obj(Module("a").public("_dup")),
                  obj(Module("b").public("_dup")), True),
                 ("ANY", "_inline", comdat("a", 0x10, b"xy"), comdat("b", 0x30, b"zzz"), False),
                 ("SAME SIZE, equal", "_inline", comdat("a", 0x20, b"xy"), comdat("b", 0x00, b"zz"), False),
                 ("SAME SIZE, not", "_inline", comdat("a", 0x20, b"xy"), comdat("b", 0x20, b"zzz"), True),
                 ("EXACT, equal", "_inline", comdat("a", 0x30, b"xy"), comdat("b", 0x30, b"xy"), False),
                 ("EXACT, not", "_inline", comdat("a", 0x30, b"xy"), comdat("b", 0x30, b"xz"), True),
                 ("NO MATCH", "_inline", comdat("a", 0x00, b"xy"), comdat("b", 0x10, b"xy"), True),
                 ("a COMDAT and a PUBDEF", "_inline", comdat("a", 0x10, b"xy"),
                  obj(Module("b").public("_inline")), True),
                 ("COMDEF", "_dup", obj(Module("a").public("_dup")), obj(Module("b").communal("_dup", 2)),
                  False),
                 ("ALIAS", "_dup", obj(Module("a").public("_dup")), obj(Module("b").alias("_dup", "_x")),
                  False)]
        for what, name, a, b, clash in cases:
            with self.subTest(what):
                self.file("a.obj", a)
                self.file("b.obj", b)
                r = self.run_in("--link", "a.obj", "b.obj")
                lines = r.out.decode().splitlines()
                duplicates = [line for line in lines if line.startswith("DUPLICATE")]
                self.assertEqual(duplicates, ["DUPLICATE  %s  in a.obj(a) and b.obj(b)" % name] if clash
                                 else [], lines)
                self.assertEqual(r.status, 1 if clash else 0)
        # A file given twice is included twice: each of its publics clashes,
        # in the order of inclusion of the second.
        self.file("x.obj", obj(Module("x").public("_p", "_q"), Module("y").public("_r")))
        self.assertRun(self.run_in("--link", "x.obj", "x.obj"),
                       "DUPLICATE  _p  in x.obj(x) and x.obj(x)\nDUPLICATE  _q  in x.obj(x) and x.obj(x)\n"
                       "DUPLICATE  _r  in x.obj(y) and x.obj(y)\n" + program(4), 1)

    def test_how_names_resolve(self):
        needs = Module("main")
        needs.extern("_Foo")
        upper = Module("up").public("_FOO")
        lower = Module("low").public("_foo")
        same = Module("same").public("_Foo")
        out, _ = lay_out([lower, same])
        no_dictionary = finish(out, 16, b"", 0, offset=0)
        cases = [
            ("a case-insensitive dictionary", [("main.obj", obj(needs)), ("u.lib", library([upper]))],
             "INCLUDE  u.lib(up)  for _Foo  needed by main.obj(main)\n" + program(2), 0),
            ("a case-sensitive one", [("main.obj", obj(needs)), ("u.lib", library([upper], flags=1))],
             "UNRESOLVED  _Foo  needed by main.obj(main)\n" + program(1), 1),
            ("no dictionary: same case first", [("main.obj", obj(needs)), ("n.lib", no_dictionary)],
             "INCLUDE  n.lib(same)  for _Foo  needed by main.obj(main)\n" + program(2), 0),
            ("a definition of another case in an object",
             [("main.obj", obj(needs)), ("up.obj", obj(upper)), ("s.lib", library([same]))],
             program(2), 0),
        ]
        for what, files, out, status in cases:
            with self.subTest(what):
                self.link(files, out, status)

    def test_aliases_communals_and_the_names_of_dos_order(self):
        main = Module("main")
        main.extern("_old", "_edata", "_end", "_shared")
        main.communal("_shared", 10)
        aliases = Module("aliases").alias("_old", "_new")
        lib = ("lib.lib", library([Module("new").public("_new")]))
        self.link([("main.obj", obj(main)), ("alias.obj", obj(aliases)), lib],
                  "INCLUDE  lib.lib(new)  for _new  needed by alias.obj(aliases)\n"
                  "UNRESOLVED  _edata  needed by main.obj(main)\n"
                  "UNRESOLVED  _end  needed by main.obj(main)\n" + program(3, bss=10), 1)
        main.coment(0x9E)
        public = Module("pub").public("_shared")
        bigger = Module("big").communal("_shared", 30)
        self.link([("main.obj", obj(main)), ("alias.obj", obj(aliases)), ("big.obj", obj(bigger)), lib],
                  "INCLUDE  lib.lib(new)  for _new  needed by alias.obj(aliases)\n" + program(4, bss=30), 0)
        self.link([("main.obj", obj(main)), ("alias.obj", obj(aliases)), ("pub.obj", obj(public)), lib],
                  "INCLUDE  lib.lib(new)  for _new  needed by alias.obj(aliases)\n" + program(4), 0)

    def test_the_program_size(self):
        a = Module("a")
        a.segment("_TEXT", "CODE", 100)
        a.segment("FAR_DATA", "FAR_DATA", 50, combine=0)
        a.segment("COMSEG", "DATA", 30, combine=6)
        a.segment("_BSS", "BSS", 8)
        a.segment("STACK", "STACK", 512, combine=5)
        a.segment("ABS", "CODE", 1000, alignment=0)
        a.segment("$$TYPES", "DEBTYP", 77)
        a.segment("SYMBOLS", "DEBSYM", 66)
        a.segment("$$SYMBOLS", "DATA", 55)
        a.segment("MYCODE", "far_code", 0, big=True)
        a.comdat("_inl", b"123456", selection=0x10, allocation=1)
        a.comdat("_local", b"12", allocation=2, flags=0x04)
        a.comdat("_explicit", b"1234", allocation=0, segment=4)
        b = Module("b")
        b.segment("_TEXT", "CODE", 20)
        b.segment("FAR_DATA", "FAR_DATA", 50, combine=0)
        b.segment("COMSEG", "DATA", 45, combine=6)
        b.segment("STACK", "STACK", 512, combine=5)
        b.comdat("_inl", b"123456", selection=0x10, allocation=1)
        b.comdat("_local", b"12", allocation=2, flags=0x04)
        b.communal("_cvar", 12)
        b.communal("_cvar2", 3, record_type=0xB8)
        # code: 100 + 20 + 65536 (MYCODE, big) + 6 (_inl once); data: 50 + 50
        # + 45 (COMMON, the largest) + 2 + 2 (local COMDATs); bss: 8 + 4
        # (_explicit in _BSS) + 12 + 3; stack: 1024.
        self.link([("a.obj", obj(a)), ("b.obj", obj(b))],
                  program(2, code=65662, data=149, bss=27, stack=1024), 0)

    def test_files_that_give_nothing(self):
        lib = library([Module("m").public("_m")])
        self.link([("a.lib", lib), ("b.lib", lib)], program(0), 0)
        self.file("m.obj", obj(Module("m")))
        r = self.run_in("--link", "m.obj", "nothing.obj")
        self.assertRun(r, program(1), 1)
        self.assertIn(b"**** Error: can't open file 'nothing.obj': No such file or directory ****\n", r.err)

    def test_files_read_as_the_modern_listing_reads_them(self):
        # What is not OMF or is empty is reported and read no further; a
        # MODEND of length 0 still ends its module; a record cut off by the
        # end of the file is reported once, and its module's names count.
        one = Module("z").public("_z").bytes()
        zero_modend = one[:-len(omf.modend())] + bytes([0x8A, 0, 0])
        cut = Module("c").public("_c")
        cut.extern("_w")
        cut_bytes = omf.theadr("c") + b"".join(cut.records)
        cases = [
            ("not OMF", [("junk.obj", b"hello")],
             "*** Error: not an OMF object module or library (first byte 68H)\n" + at(0, "junk.obj")
             + program(0), 1),
            ("empty", [("empty.obj", b"")],
             "*** Error: empty file\n" + at(0, "empty.obj") + program(0), 1),
            ("a MODEND of length 0", [("zero.obj", zero_modend + obj(Module("w").public("_w")))],
             "*** Error: record length 0\n" + at(len(one) - len(omf.modend()), "zero.obj")
             + program(2), 1),
            ("a record cut off", [("cut.obj", cut_bytes + omf.record(0xA0, b"\x01\x00\x00" + b"x" * 10)[:8])],
             "*** Error: record cut off at the end of the data\n" + at(len(cut_bytes), "cut.obj")
             + "UNRESOLVED  _w  needed by cut.obj(c)\n" + program(1), 1),
        ]
        for what, files, out, status in cases:
            with self.subTest(what):
                self.link(files, out, status)

    def test_json_objects(self):
        main = Module("main")
        w = main.extern("_w", "_d", "_lib", "_none")
        main.weak(w, w + 1)
        main.public("_x")
        self.file("main.obj", obj(main))
        self.file("again.obj", obj(Module("again").public("_x")))
        self.file("l.lib", library([Module("ml").public("_lib"), Module("md").public("_d")]))
        r = self.run_in("--json", "+V", "--link", "main.obj", "again.obj", "l.lib")
        lines = [json.loads(line) for line in r.out.decode().splitlines()]
        main_ref = {"file": "main.obj", "module": "main"}
        self.assertEqual(lines, [
            {"kind": "omfpeek", "version": version(), "format": 2},
            {"kind": "why", "file": "l.lib", "module": "ml", "chain": [dict(name="_lib", **main_ref)]},
            {"kind": "why", "file": "l.lib", "module": "md", "chain": [dict(name="_d", **main_ref)]},
            {"kind": "include", "file": "l.lib", "module": "ml", "for": "_lib", "needed_by": main_ref},
            {"kind": "include", "file": "l.lib", "module": "md", "for": "_d", "needed_by": main_ref},
            {"kind": "unresolved", "name": "_none", "needed_by": [main_ref]},
            {"kind": "duplicate", "name": "_x", "modules": [main_ref, {"file": "again.obj", "module": "again"}]},
            {"kind": "weak", "name": "_w", "default": "_d"},
            {"kind": "program", "size": 0, "modules": 4, "code": 0, "data": 0, "bss": 0, "stack": 0}])
        self.assertEqual([list(line) for line in lines[1:]],
                         [["kind", "file", "module", "chain"]] * 2 + [["kind", "file", "module", "for", "needed_by"]] * 2
                         + [["kind", "name", "needed_by"], ["kind", "name", "modules"],
                            ["kind", "name", "default"],
                            ["kind", "size", "modules", "code", "data", "bss", "stack"]])
        self.assertEqual(r.status, 1)

    def test_the_example_program(self):
        examples = os.path.join(ROOT, "examples")
        args = ["obj/hello.obj", "obj/report.obj"]
        r = omf.run(BINARY, ["+V", "--link"] + args + ["demo.lib"], cwd=examples)
        # Worked by hand from the sources: hello.asm needs _cputs, _newline,
        # __psp and _report_length; report.asm _utoa, _cputs, _newline and
        # _strlen; crt0.asm _main.  The sizes are those of +SV and of the
        # table in examples/README.md: code hello 25, report 27, conio 46,
        # crt0 36, number 103, string 87; data hello 20, report 22, conio 5,
        # crt0 22, CONST 16 and 256; bss report 2, crt0 16, number 8.
        self.assertRun(r, "WHY  demo.lib(conio.asm)  <- _cputs <- obj/hello.obj(hello.asm)\n"
                          "WHY  demo.lib(crt0.asm)  <- __psp <- obj/hello.obj(hello.asm)\n"
                          "WHY  demo.lib(number.asm)  <- _utoa <- obj/report.obj(report.asm)\n"
                          "WHY  demo.lib(string.asm)  <- _strlen <- obj/report.obj(report.asm)\n"
                          "INCLUDE  demo.lib(conio.asm)  for _cputs  needed by obj/hello.obj(hello.asm)\n"
                          "INCLUDE  demo.lib(crt0.asm)  for __psp  needed by obj/hello.obj(hello.asm)\n"
                          "INCLUDE  demo.lib(number.asm)  for _utoa  needed by obj/report.obj(report.asm)\n"
                          "INCLUDE  demo.lib(string.asm)  for _strlen  needed by obj/report.obj(report.asm)\n"
                          + program(6, code=25 + 27 + 46 + 36 + 103 + 87, data=20 + 22 + 5 + 22 + 16 + 256,
                                    bss=2 + 16 + 8, stack=2048), 0)
        # The dictionary of wrongpage.lib sends _strlen to ctype.asm.
        r = omf.run(BINARY, ["--link"] + args + ["wrongpage.lib"], cwd=examples)
        self.assertIn(b"INCLUDE  wrongpage.lib(ctype.asm)  for _strlen  needed by obj/report.obj(report.asm)\n"
                      b"UNRESOLVED  _strlen  needed by obj/report.obj(report.asm)\n", r.out)
        self.assertEqual(r.status, 1)

    def test_a_real_link_against_an_independent_reading(self):
        # Two objects of the MS-DOS 4.0 sources linked with the small-model C
        # run-time: the link worked again here from the modules' PUBLIC and
        # EXTERN lines (+R), their DOSSEG comments (+c) and the library's
        # dictionary walked by omflib.py.
        if not CORPUS or not os.path.isdir(CORPUS):
            self.skipTest("no corpus")
        msdos = os.path.join(CORPUS, "msdos")
        objects = ["v4.0_src_TOOLS_BLD_LIB_BINMODE.OBJ", "v4.0_src_TOOLS_BLD_LIB_CVARSTCK.OBJ"]
        library_name = "v4.0_src_TOOLS_BLD_LIB_SLIBCE.LIB"

        def modules_of(name):
            out = omf.run(BINARY, ["--modern", "+mcR", name], cwd=msdos).out.decode("latin-1")
            found = []
            for line in out.splitlines():
                if line.startswith("THEADR\t\tModule "):
                    found.append({"name": line[len("THEADR\t\tModule "):], "publics": [], "externs": [],
                                  "dos": False})
                elif "Class = 9EH" in line:
                    found[-1]["dos"] = True
                elif line.startswith(("PUBLIC\t", "EXTERN\t")):
                    found[-1]["publics" if line.startswith("PUBLIC") else "externs"].append(
                        line.split("\t")[1])
            return found

        lib = omflib()
        with open(os.path.join(msdos, library_name), "rb") as f:
            data = f.read()
        page = (data[1] | data[2] << 8) + 3
        offset = int.from_bytes(data[3:7], "little")
        blocks = data[7] | data[8] << 8
        dictionary = data[offset:offset + 512 * blocks]
        library_modules = modules_of(library_name)
        # The module at each page: the THEADRs' offsets, from +mL.
        listing = omf.run(BINARY, ["--modern", "+mL", library_name], cwd=msdos).out.decode("latin-1")
        offsets = [int(line[1:], 16) for line in listing.splitlines() if line.startswith("@")]
        at_page = {o // page: i for i, o in enumerate(offsets) if o % page == 0}

        included, defined, needed, needers = [], set(), [], {}

        def include(module, path):
            included.append((path, module["name"]))
            defined.update(module["publics"])
            if module["dos"]:
                defined.update(["_edata", "_end"])
            for name in module["externs"]:
                if name not in needers:
                    needers[name] = []
                    needed.append(name)
                if (path, module["name"]) not in needers[name]:
                    needers[name].append((path, module["name"]))
        for name in objects:
            for module in modules_of(name):
                include(module, name)
        objects_included = len(included)
        lines, taken = [], set()
        at = 0
        while at < len(needed):
            name = needed[at]
            at += 1
            if name in defined:
                continue
            found = lib.dictionary_lookup(dictionary, blocks, name.encode("latin-1"))
            if found is None or at_page.get(found) is None or at_page[found] in taken:
                continue
            taken.add(at_page[found])
            module = library_modules[at_page[found]]
            lines.append("INCLUDE  %s(%s)  for %s  needed by %s(%s)" % ((library_name, module["name"], name)
                                                                      + needers[name][0]))
            include(module, library_name)
        for name in needed:
            if name not in defined:
                lines.append("UNRESOLVED  %s  needed by %s" % (name, ", ".join(
                    "%s(%s)" % m for m in needers[name])))
        r = omf.run(BINARY, ["--link"] + objects + [library_name], cwd=msdos)
        got = [line for line in r.out.decode("latin-1").splitlines()
               if line.startswith(("INCLUDE", "UNRESOLVED"))]
        self.assertEqual(got, lines)
        self.assertGreater(len(included) - objects_included, 10)
        self.assertIn("UNRESOLVED  _main  needed by %s(dos\\crt0.asm)" % library_name, got)
        self.assertEqual(r.status, 1)


# ---- size ----

class Scale(ViewTest):
    def test_many_modules_and_names_in_memory_of_the_names(self):
        # 100,000 modules and one million names in a library without a
        # dictionary, an object that needs a name of the last module; then the
        # same library with 40 MB of data records more.
        def library_of(data_bytes):
            out = bytearray(16)
            ledata = omf.record(0xA0, b"\x01\x00\x00" + bytes(data_bytes)) if data_bytes else b""
            for i in range(100000):
                names = b"".join(omf.counted("n%07d" % (10 * i + k)) + b"\x00\x00\x00" for k in range(10))
                out += (omf.theadr("m%d" % i) + omf.lnames("", "_TEXT", "CODE") +
                        omf.record(0x98, b"\x28\x00\x00\x02\x03\x01") + omf.record(0x90, b"\x00\x01" + names)
                        + ledata + omf.modend())
            out += omf.record(0xF1, b"")
            out[0:10] = bytes([0xF0, 13, 0]) + bytes(7)
            return bytes(out)
        need = Module("main")
        need.extern("n0999999")
        self.file("main.obj", obj(need))
        self.file("small.lib", library_of(0))
        self.file("large.lib", library_of(400))
        for name in ("small.lib", "large.lib"):
            r = self.run_in("--link", "main.obj", name)
            self.assertRun(r, "INCLUDE  %s(m99999)  for n0999999  needed by main.obj(main)\n" % name +
                           program(2), 0)
        small = omf.peak_memory_kib(BINARY, ["--link", "main.obj", "small.lib"], cwd=self.dir)
        large = omf.peak_memory_kib(BINARY, ["--link", "main.obj", "large.lib"], cwd=self.dir)
        self.assertLess(large, small + 4096, "memory grows with the bytes")
        self.assertLess(small, 400 * 1024, "memory of a million names")


if __name__ == "__main__":
    BINARY, ROOT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    CORPUS = sys.argv[3] if len(sys.argv) > 3 else None
    sys.exit(omf.main(BINARY))
