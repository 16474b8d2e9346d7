#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of omflib.py: the library layout, the dictionary, the checker, and
the committed example library.  Run directly or through ctest."""

import os
import random
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import omflib  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "fixtures", "nasm")
EXAMPLES = os.path.join(ROOT, "examples")
CORPUS = os.path.join(ROOT, "..", "shared", "corpus")
DEMO_ORDER = ["crt0", "conio", "string", "number", "ctype", "fileio", "heap"]
DEMO32_ORDER = ["start32", "string32", "print32", "heap32"]


def record(rtype, contents):
    framed = bytes([rtype]) + (len(contents) + 1).to_bytes(2, "little") + contents
    return framed + bytes([-sum(framed) & 0xFF])


def counted(name):
    return bytes([len(name)]) + name


def module(name, publics):
    """THEADR, LNAMES, one SEGDEF, one PUBDEF with the given names, MODEND."""
    entries = b"".join(counted(p) + b"\x00\x00\x00" for p in publics)
    return (record(0x80, counted(name)) +
            record(0x96, counted(b"") + counted(b"_TEXT")) +
            record(0x98, bytes([0x28, 0x10, 0x00, 0x02, 0x01, 0x01])) +
            (record(0x90, b"\x00\x01" + entries) if publics else b"") +
            record(0x8A, b"\x00"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def quiet(_line):
    pass


class Layout(unittest.TestCase):
    def test_fixture_objects_pack_for_every_page_size(self):
        objects = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".obj"))
        modules = [read(os.path.join(FIXTURES, n)) for n in objects]
        for page in (16, 32, 512, 4096):
            with self.subTest(page=page):
                lib = omflib.build_library(modules, page)
                self.assertEqual(omflib.check_library(lib, report=quiet), [])
                self.assertEqual(lib[0], 0xF0)
                self.assertEqual((lib[1] | lib[2] << 8) + 3, page)
                offset = int.from_bytes(lib[3:7], "little")
                blocks = lib[7] | lib[8] << 8
                self.assertEqual(offset % 512, 0)
                self.assertEqual(len(lib), offset + 512 * blocks)
                # Each module is copied whole onto a page boundary, in order.
                pos = page
                for m in modules:
                    pos += -pos % page
                    self.assertEqual(lib[pos:pos + len(m)], m)
                    pos += len(m)
                trailer = pos + (-pos % page)
                self.assertEqual(lib[trailer], 0xF1)
                self.assertEqual(trailer + 3 + (lib[trailer + 1] | lib[trailer + 2] << 8), offset)

    def test_object_with_two_modules_and_library_input(self):
        two = module(b"a", [b"alpha"]) + b"\x00\x00" + module(b"b", [b"beta"])
        mods = omflib.split_modules(two, "two.obj")
        self.assertEqual([omflib.module_name(m) for m in mods], ["a", "b"])
        lib = omflib.build_library(mods, 16)
        # A library given as input contributes its modules unchanged.
        self.assertEqual(omflib.split_modules(lib, "x.lib"), mods)
        self.assertEqual(omflib.build_library(omflib.split_modules(lib, "x.lib"), 16), lib)

    def test_rejects(self):
        cases = [
            ("duplicate public, case ignored",
             lambda: omflib.build_library([module(b"a", [b"Name"]), module(b"b", [b"NAME"])], 16)),
            ("page size not a power of 2", lambda: omflib.build_library([module(b"a", [])], 24)),
            ("page size too small", lambda: omflib.build_library([module(b"a", [])], 8)),
            ("no MODEND", lambda: omflib.split_modules(module(b"a", [])[:-5], "x.obj")),
            ("not OMF", lambda: omflib.split_modules(b"\x01\x02", "x.obj")),
        ]
        for what, call in cases:
            with self.subTest(what):
                self.assertRaises(omflib.OmfError, call)


class Dictionary(unittest.TestCase):
    def test_hash_ranges(self):
        for blocks in (1, 2, 7, 37, 251):
            for name in (b"a", b"_main", b"X" * 255, b"sym$1@"):
                block, block_delta, bucket, bucket_delta = omflib.dictionary_hash(name, blocks)
                self.assertTrue(0 <= block < blocks)
                self.assertTrue(0 <= bucket < 37)
                self.assertTrue(1 <= bucket_delta < 37)
                self.assertTrue(1 <= block_delta < max(blocks, 2))

    def test_hash_ignores_case(self):
        self.assertEqual(omflib.dictionary_hash(b"_PrintString", 31),
                         omflib.dictionary_hash(b"_printstring", 31))

    def test_many_long_names_fill_blocks_and_all_are_found(self):
        rng = random.Random(7)
        names = [(b"sym_%d_" % i) + b"x" * rng.randint(0, 80) for i in range(1500)]
        mods = [module(b"m%d" % k, names[k * 50:(k + 1) * 50]) for k in range(30)]
        lib = omflib.build_library(mods, 16)
        offset = int.from_bytes(lib[3:7], "little")
        blocks = lib[7] | lib[8] << 8
        dictionary = lib[offset:offset + 512 * blocks]
        self.assertTrue(omflib._is_prime(blocks))
        full = sum(1 for b in range(blocks) if dictionary[b * 512 + 37] == 0xFF)
        self.assertGreater(full, 0, "the test should overflow some blocks")
        pages = {}
        pos = 16
        for k, m in enumerate(mods):
            pos += -pos % 16
            for n in names[k * 50:(k + 1) * 50]:
                pages[n] = pos // 16
            pos += len(m)
        for n, page in pages.items():
            self.assertEqual(omflib.dictionary_lookup(dictionary, blocks, n), page, n)
            self.assertEqual(omflib.dictionary_lookup(dictionary, blocks, n.upper()), page, n)
        self.assertIsNone(omflib.dictionary_lookup(dictionary, blocks, b"not_there"))

    def test_entries_are_counted_names_and_pages(self):
        lib = omflib.build_library([module(b"a", []), module(b"b", [b"Only"])], 16)
        offset = int.from_bytes(lib[3:7], "little")
        blocks = lib[7] | lib[8] << 8
        dictionary = lib[offset:offset + 512 * blocks]
        block, _, bucket, _ = omflib.dictionary_hash(b"Only", blocks)
        slot = dictionary[block * 512 + bucket]
        at = block * 512 + slot * 2
        self.assertEqual(dictionary[at:at + 5], b"\x04Only")
        b_start = 16 + len(module(b"a", []))
        b_start += -b_start % 16
        self.assertEqual(dictionary[at + 5] | dictionary[at + 6] << 8, b_start // 16)
        self.assertEqual(dictionary[block * 512 + 37] * 2, 38 + 8)  # next free byte

    def test_real_librarians_dictionaries(self):
        """The lookup finds every public of libraries made by other
        librarians, which checks the hash against theirs."""
        if not os.path.isdir(CORPUS):
            self.skipTest("no shared corpus beside the repo")
        checked = 0
        for folder, _, files in os.walk(CORPUS):
            for name in sorted(files):
                if not name.upper().endswith(".LIB"):
                    continue
                data = read(os.path.join(folder, name))
                if data[:1] != b"\xf0":
                    continue
                faults = omflib.check_library(data, zero_checksums_ok=True, report=quiet)
                structural = [f for f in faults if "dictionary" not in f and "checksum" not in f]
                if structural:
                    continue  # a library that its own walk cannot follow
                with self.subTest(name):
                    self.assertEqual([f for f in faults if "dictionary" in f], [])
                    checked += 1
        self.assertGreater(checked, 0)


class Check(unittest.TestCase):
    def setUp(self):
        self.lib = bytearray(omflib.build_library([module(b"a", [b"x"]), module(b"b", [])], 16))
        self.offset = int.from_bytes(self.lib[3:7], "little")

    def faults(self, data):
        return omflib.check_library(bytes(data), report=quiet)

    def test_good_library(self):
        self.assertEqual(self.faults(self.lib), [])

    def test_finds_faults(self):
        def bad_checksum(lib):
            lib[16 + 3] ^= 0x01      # inside the first THEADR

        def offset_moved(lib):
            lib[3:7] = (self.offset + 512).to_bytes(4, "little")

        def offset_unaligned(lib):
            lib[3:7] = (self.offset - 16).to_bytes(4, "little")

        def not_prime(lib):
            lib[7:9] = (4).to_bytes(2, "little")
            lib.extend(bytes(3 * 512))

        def no_header(lib):
            lib[0] = 0x80

        def missing_public(lib):
            lib[self.offset:] = bytes(len(lib) - self.offset)

        for change, expected in [(bad_checksum, "checksum"),
                                 (offset_moved, "the trailer ends at"),
                                 (offset_unaligned, "512-byte boundary"),
                                 (not_prime, "prime"),
                                 (no_header, "not a library"),
                                 (missing_public, "not in the dictionary")]:
            with self.subTest(change.__name__):
                lib = bytearray(self.lib)
                change(lib)
                faults = self.faults(lib)
                self.assertTrue(any(expected in f for f in faults), faults)

    def test_zero_checksum_only_with_the_option(self):
        lib = bytearray(self.lib)
        length = lib[17] | lib[18] << 8
        lib[16 + 3 + length - 1] = 0  # the first THEADR's checksum byte
        self.assertTrue(any("checksum" in f for f in self.faults(lib)))
        self.assertEqual(omflib.check_library(bytes(lib), zero_checksums_ok=True,
                                              report=quiet), [])


class SetPage(unittest.TestCase):
    def test_one_entry_changes_and_nothing_else(self):
        lib = read(os.path.join(EXAMPLES, "demo.lib"))
        offset = int.from_bytes(lib[3:7], "little")
        blocks = lib[7] | lib[8] << 8
        copy = omflib.set_page(lib, b"_STRLEN", 97)
        self.assertEqual(len(copy), len(lib))
        self.assertEqual(sum(a != b for a, b in zip(copy, lib)), 1)
        dictionary = copy[offset:offset + blocks * 512]
        self.assertEqual(omflib.dictionary_lookup(dictionary, blocks, b"_strlen"), 97)
        self.assertEqual(omflib.dictionary_lookup(dictionary, blocks, b"_strcpy"), 40)
        self.assertTrue(any("dictionary gives page 97" in f
                            for f in omflib.check_library(copy, report=quiet)))

    def test_refuses_what_it_cannot_change(self):
        lib = read(os.path.join(EXAMPLES, "demo.lib"))
        for data, name in [(lib, b"_nothing"), (lib[:0x200], b"_strlen"),
                           (b"\x80" + lib[1:], b"_strlen")]:
            with self.subTest(name=name, length=len(data)):
                with self.assertRaises(omflib.OmfError):
                    omflib.set_page(data, name, 1)

    def test_committed_wrong_page_copy(self):
        lib = read(os.path.join(EXAMPLES, "demo.lib"))
        self.assertEqual(read(os.path.join(EXAMPLES, "wrongpage.lib")),
                         omflib.set_page(lib, b"_strlen", 97))


class ExampleLibrary(unittest.TestCase):
    # The committed libraries of examples/: valid, and rebuilt byte for byte
    # from the committed objects in the order that examples/build.sh uses.
    LIBRARIES = [("demo.lib", "obj", DEMO_ORDER), ("demo32.lib", "obj32", DEMO32_ORDER)]

    def test_committed_libraries_are_valid_and_rebuild_identically(self):
        for name, folder, order in self.LIBRARIES:
            with self.subTest(name):
                lib = read(os.path.join(EXAMPLES, name))
                self.assertEqual(omflib.check_library(lib, report=quiet), [])
                objects = [os.path.join(EXAMPLES, folder, n + ".obj") for n in order]
                with tempfile.TemporaryDirectory() as tmp:
                    out = os.path.join(tmp, name)
                    with open(os.devnull, "w") as devnull:
                        stdout, sys.stdout = sys.stdout, devnull
                        try:
                            status = omflib.main(["-o", out] + objects)
                        finally:
                            sys.stdout = stdout
                    self.assertEqual(status, 0)
                    self.assertEqual(read(out), lib)


if __name__ == "__main__":
    unittest.main()
