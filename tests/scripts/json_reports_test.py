# SPDX-License-Identifier: MIT
"""--json: every line of output parsed by Python's json module, and its
values checked against the classic reports of the same run.

    json_reports_test.py OMFPEEK REPO_ROOT [CORPUS]
"""

import glob
import json
import os
import sys
import tempfile
import unittest

import omftest as omf

BINARY = ROOT = CORPUS = None


def parse_json_lines(test, out):
    """Every line one JSON object; the output valid UTF-8."""
    text = out.decode("utf-8")  # strict: fails on any invalid byte
    test.assertTrue(text == "" or text.endswith("\n"))
    objects = []
    for line in text.split("\n")[:-1]:
        value = json.loads(line)
        test.assertIsInstance(value, dict, line)
        objects.append(value)
    return objects


def upper_bytes(raw):
    return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in raw)


class JsonAgainstText(unittest.TestCase):
    def check_file(self, directory, name, modern=()):
        """Runs +SV and +R, as text and as JSON, and checks one against the
        other."""
        raw_name = os.fsencode(name)
        # The text reports name the file in capitals, or as found when read
        # in the modern way.
        paths = [raw_name if modern else upper_bytes(raw_name)]
        for flags in ("+SV", "+R", "+S"):
            text = omf.run(BINARY, list(modern) + [flags, name], cwd=directory)
            js = omf.run(BINARY, list(modern) + ["--json", flags, name], cwd=directory)
            where = "%s %s" % (name, flags)
            self.assertEqual(js.status, text.status, where)
            self.assertEqual(js.err, text.err, where)
            objects = parse_json_lines(self, js.out)
            modules, files, total, symbols, errors = omf.parse_text_reports(text.out, paths)
            value = omf.cp437_json_value
            kinds = [o["kind"] for o in objects]

            got_modules = [o for o in objects if o["kind"] == "module"]
            self.assertEqual(len(got_modules), len(modules), where)
            for got, want in zip(got_modules, modules):
                self.assertEqual(got["file"], value(raw_name))
                self.assertEqual(got["module"], value(want["module"]))
                self.assertEqual(got["size"], want["size"])
                self.assertIsInstance(got["offset"], int)
                segments = [(value(s), n) for s, n in want["segments"]]
                if flags == "+SV":
                    self.assertEqual([(s["name"], s["size"]) for s in got["segments"]],
                                     segments, where)
                self.assertEqual(sum(s["size"] for s in got["segments"]), got["size"])

            got_files = [o for o in objects if o["kind"] == "file"]
            self.assertEqual([(f["size"], f["modules"]) for f in got_files],
                             [(f["size"], f["modules"]) for f in files], where)
            got_totals = [o for o in objects if o["kind"] == "total"]
            if total is None:
                self.assertEqual(got_totals, [], where)
            else:
                self.assertEqual([(t["size"], t["modules"], t["files"]) for t in got_totals],
                                 [total], where)
                self.assertEqual(kinds[-1], "total")

            got_symbols = [(o["kind"], o["name"], o["module"]) for o in objects
                           if o["kind"] in ("public", "extern")]
            self.assertEqual(got_symbols,
                             [(k, value(n), value(m)) for k, n, m in symbols], where)

            got_errors = [(o["offset"], o["message"]) for o in objects if o["kind"] == "error"]
            self.assertEqual(got_errors, [(at, value(msg)) for at, msg in errors], where)
            for o in objects:
                self.assertIn(o["kind"], ("module", "file", "total", "public", "extern", "error"))

    def test_fixtures_and_the_demo_library(self):
        for path in sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/nasm/*.obj"))):
            self.check_file(os.path.dirname(path), os.path.basename(path))
        self.check_file(os.path.join(ROOT, "examples"), "demo.lib")

    def test_corpus(self):
        if not CORPUS or not os.path.isdir(CORPUS):
            self.skipTest("no corpus beside the repository")
        for path in sorted(glob.glob(os.path.join(CORPUS, "*", "*"))):
            self.check_file(os.path.dirname(path), os.path.basename(path))
            self.check_file(os.path.dirname(path), os.path.basename(path), ["--modern"])


class JsonBadInput(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def json_run(self, args):
        r = omf.run(BINARY, ["--json"] + args, cwd=self.dir)
        return r, parse_json_lines(self, r.out)

    def test_names_and_paths_that_need_escaping(self):
        # File names: quote, backslash, control bytes, valid UTF-8, bytes
        # that are no UTF-8, and a newline.
        names = [b'q"uote.obj', b"back\\slash.obj", b"ctl\x01\x1f\x7f.obj",
                 "caf\u00e9.obj".encode(), b"cp\x82\xff\xc3.obj", b"new\nline.obj",
                 b"short\b\f\r\tescapes.obj"]
        # How each control byte of a name stands in the JSON text: the
        # two-character escapes where JSON has them, \u00XX for the others.
        escaped = {b"ctl\x01\x1f\x7f.obj": b'"ctl\\u0001\\u001f\x7f.obj"',
                   b"new\nline.obj": b'"new\\nline.obj"',
                   b"short\b\f\r\tescapes.obj": b'"short\\b\\f\\r\\tescapes.obj"'}
        data = omf.module('m"o\\d\x01\xe9', [("SEG\"\\", 7)], publics=['p"\\\x02'],
                          externs=["ext\xff"])
        for name in names:
            omf.write(self.dir, name, data)
            r, objects = self.json_run(["+SR", os.fsdecode(name)])
            self.assertEqual(r.status, 0, name)
            expect_file = omf.cp437_json_value(name)
            self.assertEqual([o["file"] for o in objects if "file" in o],
                             [expect_file] * 4, name)
            if name in escaped:
                self.assertEqual(r.out.count(b'"file":' + escaped[name]), 4, r.out)
            module = [o for o in objects if o["kind"] == "module"][0]
            # The reader shows bytes outside 0x20..0x7E of a name as spaces.
            self.assertEqual(module["module"], 'm"o\\d  ')
            self.assertEqual(module["segments"], [{"name": 'SEG"\\', "size": 7}])
            self.assertEqual([(o["kind"], o["name"]) for o in objects if "name" in o],
                             [("public", 'p"\\ '), ("extern", "ext ")])

    def test_module_without_theadr_and_modend_without_segments(self):
        omf.write(self.dir, "bare.obj", omf.lnames("X") + omf.segdef(5, 1) + omf.modend()
                  + omf.modend())
        r, objects = self.json_run(["+S", "bare.obj"])
        self.assertEqual(r.status, 0)
        self.assertEqual([(o["kind"], o.get("module"), o["size"], o.get("segments"))
                          for o in objects],
                         [("module", "", 5, [{"name": "X", "size": 5}]),
                          ("module", "", 5, [{"name": "X", "size": 5}]),
                          ("file", None, 10, None), ("total", None, 10, None)])
        omf.write(self.dir, "empty.obj", omf.theadr("E") + omf.modend())
        r, objects = self.json_run(["+S", "empty.obj"])
        self.assertEqual(objects[0], {"kind": "module", "file": "empty.obj", "module": "E",
                                      "offset": 6, "size": 0, "segments": []})

    def test_errors_inside_a_file_are_objects_and_the_status_is_kept(self):
        good = omf.theadr("A")
        bad = omf.record(0x96, omf.counted("X"), checksum=0)
        unknown = omf.record(0xA1, b"\x01\x02")
        omf.write(self.dir, "damaged.obj", good + bad + unknown + omf.modend())
        r, objects = self.json_run(["+S", "damaged.obj"])
        self.assertEqual(r.status, 1)
        self.assertIn(b"**** 2 errors encountered ****", r.err)
        errors = [o for o in objects if o["kind"] == "error"]
        checksum = (-sum(bad[:-1])) & 0xFF
        self.assertEqual(errors, [
            {"kind": "error", "file": "damaged.obj", "offset": len(good),
             "message": "Checksum 0x00 unequal to computed checksum 0x%02X" % checksum},
            {"kind": "error", "file": "damaged.obj", "offset": len(good) + len(bad),
             "message": "TYPEA1 Unknown record type"}])
        # A run error stays on standard error: +V selects no record type.
        r, objects = self.json_run(["+V", "damaged.obj"])
        self.assertEqual(r.status, 1)
        self.assertIn(b"**** Error: no record types selected ****\n", r.err)
        self.assertEqual(objects, [{"kind": "total", "size": 0, "modules": 0, "files": 1}])

    def test_nothing_of_the_listing_is_written(self):
        # A Borland source file COMENT: its name goes out as raw bytes in the
        # listing.
        source = omf.record(0x88, b"\x00\xe8\x00" + omf.counted("src.asm") + b"\x00" * 4)
        omf.write(self.dir, "one.obj", source + omf.module("ONE", [("CODE", 3)], publics=["x"]))
        text = omf.run(BINARY, ["+AVHLFU", "one.obj"], cwd=self.dir)
        self.assertIn(b"\t\tTurbo Source File: src.asm\n", text.out)
        r, objects = self.json_run(["+AVHLFU", "one.obj"])
        self.assertEqual(r.status, 0)
        self.assertEqual([o["kind"] for o in objects], ["total"])
        r, objects = self.json_run(["+AVHLFUSP", "one.obj"])
        self.assertEqual([o["kind"] for o in objects], ["public", "module", "file", "total"])

    def test_hundred_thousand_modules_64_bit_totals_and_flat_memory(self):
        # Each module one segment of 64 KiB (the big bit): the total passes 2^32.
        one = omf.theadr("m") + omf.lnames("S") + omf.segdef(0, 2, big=True) + omf.modend()
        omf.write(self.dir, "small.obj", one * 1000)
        omf.write(self.dir, "large.obj", one * 100000)
        r, objects = self.json_run(["+S", "large.obj"])
        self.assertEqual(r.status, 0)
        self.assertEqual(len(objects), 100002)
        self.assertEqual(objects[-1], {"kind": "total", "size": 100000 * 65536,
                                       "modules": 100000, "files": 1})
        text = omf.run(BINARY, ["+S", "large.obj"], cwd=self.dir)
        self.assertTrue(text.out.endswith(b"AllSiz:6553600000 bytes in 100000 Modules in"
                                          b"    1 Files\n"))
        small = omf.peak_memory_kib(BINARY, ["--json", "+SR", "small.obj"], cwd=self.dir)
        large = omf.peak_memory_kib(BINARY, ["--json", "+SR", "large.obj"], cwd=self.dir)
        self.assertLess(large, small + 2048, "memory grows with the input")


class HelpBlock(unittest.TestCase):
    def test_the_long_options_block_lists_json_and_compare_in_place(self):
        r = omf.run(BINARY, ["--help"])
        self.assertEqual(r.status, 0)
        self.assertTrue(r.out.endswith(
            b"  --cp437     Write raw code page 437 bytes even to a terminal.\n"
            b"  --json      Print the size and symbol reports as JSON Lines, not the listing.\n"
            b"  --compare   Compare the module sizes of the two files named after it.\n"
            b"  --disassemble\n"
            b"              Disassemble the code of every module, its fix-ups by name.\n"
            b"  --dictionary\n"
            b"              Dump and check the dictionary of every library.\n"
            b"  --link      Show what a link of the files would include, and what stays\n"
            b"              unresolved or is defined twice.\n"
            b"  --help      This screen.\n"
            b"  --version   The version of omfpeek.\n"
            b"  --          Every later argument is a file name.\n"), r.out[-400:])


if __name__ == "__main__":
    BINARY, ROOT = sys.argv[1], sys.argv[2]
    CORPUS = sys.argv[3] if len(sys.argv) > 3 else None
    unittest.main(argv=[sys.argv[0]])
