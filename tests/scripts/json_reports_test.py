# SPDX-License-Identifier: MIT
"""--json: every line of output parsed by a strict parser after a strict
UTF-8 decode, and its values checked against the listing of the same files
and against the bytes of the files themselves.

    json_reports_test.py OMFPEEK REPO_ROOT [CORPUS]
"""

import glob
import json
import os
import re
import sys
import tempfile
import unittest

import omftest as omf

BINARY = ROOT = CORPUS = None


def strict_object(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in %r" % keys)
    return dict(pairs)


def no_constant(name):
    raise ValueError("not JSON: %s" % name)


def parse_json_lines(test, out):
    """Every line one JSON object; the output valid UTF-8; the first line the
    format line."""
    text = out.decode("utf-8")  # strict: fails on any invalid byte
    test.assertTrue(text == "" or text.endswith("\n"))
    objects = []
    for line in text.split("\n")[:-1]:
        # Nothing that a line splitter could take for the end of a line.
        for c in ("\r", "\x85", "\u2028", "\u2029"):
            test.assertNotIn(c, line)
        value = json.loads(line, object_pairs_hook=strict_object, parse_constant=no_constant)
        test.assertIsInstance(value, dict, line)
        objects.append(value)
    if objects:
        test.assertEqual(objects[0], HEADER)
    return objects


def upper_bytes(raw):
    return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in raw)


# The modern listing's lines of a file that is not OMF, or is empty.  They
# are an error of the whole file: its JSON object has no offset, and under
# --json (no listing) the lines go to standard error instead.
FILE_ERROR_MESSAGE = re.compile(
    r"not an OMF object module or library \(first byte [0-9A-F]{2}H\)|empty file")
FILE_ERROR_LINES = re.compile(
    rb"\*\*\* Error: (?:not an OMF object module or library \(first byte [0-9A-F]{2}H\)"
    rb"|empty file)\n\*\*\* At offset: 00000000H in file: ([^\n]*)\n")


def json_err(plain):
    """What a --json run writes on standard error, from the same run without
    --json: the same, with the listing's not-OMF and empty-file lines of each
    file put after that file's "Selected record types:" lines."""
    err = plain.err
    for m in FILE_ERROR_LINES.finditer(plain.out):
        at = err.index(b"File: " + m.group(1) + b"\n")
        at = err.index(b"Selected record types:\n", at) + len(b"Selected record types:\n")
        while err.startswith(b" ", at):
            at = err.index(b"\n", at) + 1
        err = err[:at] + m.group(0) + err[at:]
    return err


def listing_pattern(value):
    """The listing shows a name through its printable filter: every byte
    outside 0x20..0x7E as a space.  A JSON character from 0x80 up stood for
    one byte (code page 437) or for the bytes of its UTF-8, so it matches one
    space or that many.  Trailing spaces are the padding's as well."""
    parts = []
    for c in value:
        if " " <= c <= "~":
            parts.append(re.escape(c.encode()))
        elif ord(c) < 0x80:
            parts.append(b" ")
        else:
            parts.append(b"(?: | {%d})" % len(c.encode()))
    return re.compile(b"".join(parts) + b" *", re.S)


def same_name(value, listed):
    """The JSON value of a name against the listing's text of it, which is
    cut at 127 characters where the listing cuts names of the tables."""
    listed = listed.rstrip(b" ")
    if len(listed) >= 127:
        value = value[:len(listed)]
    return listing_pattern(value).fullmatch(listed) is not None


def record_header(data, offset):
    return data[offset], int.from_bytes(data[offset + 1:offset + 3], "little")


# ---- the listing, read back ----

def parse_segdefs(out):
    """Per module (ended by its ModSiz line), the SEGDEF lines of a +sSV
    listing: [(name, class or None for an absolute segment, USE32 or None)]."""
    modules, current = [], []
    for line in out.split(b"\n"):
        m = re.match(rb"SEGDEF(32)?\t+(.*)$", line, re.S)
        if m:
            fields = m.group(2)
            use = re.search(rb"\bUSE(16|32) ", fields)
            named = re.search(rb"Name:(.*?) +Class:(.*?) +Overlay:", fields, re.S)
            if named:
                current.append((named.group(1), named.group(2),
                                use.group(1) == b"32" if use else None))
            else:
                name = re.search(rb"Name:(.*?) *$", fields, re.S).group(1)
                current.append((name, None, use.group(1) == b"32" if use else None))
        elif line.startswith(b"ModSiz:"):
            modules.append(current)
            current = []
    return modules


def parse_public_entries(out):
    """The entries of the PUBDEF, LOCSYM and PUBDEF32 records of a listing
    without the special report: [(name, segment text or None for an
    absolute one, group text, offset, type)]."""
    entries, segment, group = [], None, None
    in_block = False
    for line in out.split(b"\n"):
        m = re.match(rb"(PUBDEF|LOCSYM|PUBDEF32)\t+Group:(.*?) *  Segment:(.*)$", line, re.S)
        if m:
            in_block = True
            group = m.group(2)
            segment = None if re.match(rb"0  Frame:[0-9A-F]{4}H$", m.group(3)) else m.group(3)
            continue
        m = re.match(rb"\t\tType:([0-9A-F]{4})H Offset:([0-9A-F]+)H Name:(.*)$", line, re.S)
        if in_block and m:
            entries.append((m.group(3), segment, group, int(m.group(2), 16),
                            int(m.group(1), 16)))
            continue
        if not line.startswith(b"*** "):
            in_block = False
    return entries


def parse_positions(out):
    """The shown records of a listing with L: [(offset, label)], the label
    being the next line up to its first tab (past the error and location
    lines that the modern reading writes before a record's own, for one cut
    off at the end of the data or of length 0); None for a record of length
    0, which has no line of its own."""
    lines = out.split(b"\n")
    shown = []
    for i, line in enumerate(lines):
        m = re.match(rb"@([0-9A-F]{8})$", line)
        if m:
            j = i + 1
            while j < len(lines) and lines[j].startswith(b"*** "):
                j += 1
            own = j < len(lines) and lines[j] and not re.match(rb"@[0-9A-F]{8}$", lines[j])
            shown.append((int(m.group(1), 16),
                          lines[j].split(b"\t")[0].rstrip(b" ") if own else None))
    return shown


class JsonAgainstText(unittest.TestCase):
    def check_file(self, directory, name, modern=()):
        """Runs +SV, +R and +S as text and as JSON and checks one against the
        other; then the places, classes and records against the listing and
        the file."""
        raw_name = os.fsencode(name)
        with open(os.path.join(os.fsencode(directory), raw_name), "rb") as f:
            data = f.read()
        # The text reports name the file in capitals, or as found when read
        # in the modern way.
        paths = [raw_name if modern else upper_bytes(raw_name)]
        value = omf.cp437_json_value
        modules_of_run = {}
        for flags in ("+SV", "+R", "+S"):
            text = omf.run(BINARY, list(modern) + [flags, name], cwd=directory)
            js = omf.run(BINARY, list(modern) + ["--json", flags, name], cwd=directory)
            where = "%s %s %s" % (modern, name, flags)
            self.assertEqual(js.status, text.status, where)
            self.assertEqual(js.err, json_err(text), where)
            objects = parse_json_lines(self, js.out)
            modules, files, total, symbols, errors = omf.parse_text_reports(text.out, paths)
            kinds = [o["kind"] for o in objects]

            got_modules = [o for o in objects if o["kind"] == "module"]
            self.assertEqual(len(got_modules), len(modules), where)
            last_index = 0
            for got, want in zip(got_modules, modules):
                self.assertEqual(got["file"], value(raw_name))
                self.assertTrue(same_name(got["module"], want["module"]), (got, want))
                self.assertEqual(got["size"], want["size"])
                # The module's place: its MODEND at offset, up to end; its
                # THEADR at start.  Modules are numbered in file order.
                self.assertGreater(got["index"], last_index, where)
                last_index = got["index"]
                self.assertIn(record_header(data, got["offset"])[0], (0x8A, 0x8B), where)
                self.assertEqual(got["end"],
                                 got["offset"] + 3 + record_header(data, got["offset"])[1])
                if got["start"] is not None:
                    self.assertEqual(data[got["start"]], 0x80, where)
                    self.assertLess(got["start"], got["offset"])
                if flags == "+SV":
                    self.assertEqual(len(got["segments"]), len(want["segments"]), where)
                    for s, (listed, size) in zip(got["segments"], want["segments"]):
                        self.assertTrue(same_name(s["name"], listed), (s, listed))
                        self.assertEqual(s["size"], size)
                self.assertEqual(sum(s["size"] for s in got["segments"]), got["size"])
                modules_of_run[got["index"]] = got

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

            got_symbols = [o for o in objects if o["kind"] in ("public", "extern")]
            self.assertEqual(len(got_symbols), len(symbols), where)
            for got, (kind, listed, module) in zip(got_symbols, symbols):
                self.assertEqual(got["kind"], kind)
                self.assertTrue(same_name(got["name"], listed), (got, listed))
                self.assertTrue(same_name(got["module"], module), (got, module))

            got_errors = [o for o in objects if o["kind"] == "error"]
            # A file that is not OMF, or is empty, has an error without an
            # offset.
            self.assertEqual([(o.get("offset"), o["message"]) for o in got_errors],
                             [(None if FILE_ERROR_MESSAGE.fullmatch(value(msg)) else at,
                               value(msg)) for at, msg in errors], where)
            for o in objects:
                self.assertIn(o["kind"], ("omfpeek", "module", "file", "total", "public",
                                          "extern", "error"), where)
            self.check_joins(objects, modules_of_run, where)

        self.check_segment_classes(directory, name, modern)
        self.check_public_places(directory, name, modern)
        self.check_records(directory, name, modern, data, modules_of_run)

    def check_joins(self, objects, modules, where):
        """Symbols and errors name the module whose records they lie in."""
        for o in objects:
            if o.get("module_index") is not None:
                module = modules.get(o["module_index"])
                if module is None:
                    continue  # a module that no MODEND ends
                self.assertLess(o["offset"], module["end"], (where, o))
                if module["start"] is not None:
                    self.assertGreaterEqual(o["offset"], module["start"], (where, o))
                if o["kind"] != "record":
                    self.assertEqual(o["module"], module["module"], (where, o))

    def check_segment_classes(self, directory, name, modern):
        """Each segment's class and width as the SEGDEF lines list them."""
        text = omf.run(BINARY, list(modern) + ["+sSV", name], cwd=directory)
        js = omf.run(BINARY, list(modern) + ["--json", "+S", name], cwd=directory)
        got = [o for o in parse_json_lines(self, js.out) if o["kind"] == "module"]
        listed = parse_segdefs(text.out)
        self.assertEqual(len(got), len(listed), name)
        for module, segdefs in zip(got, listed):
            for s in module["segments"]:
                where = (name, modern, module["module"], s)
                self.assertEqual(s["debug"], s["class"] in ("DEBSYM", "DEBTYP")
                                 or s["name"].startswith("$$"), where)
                if re.fullmatch(r"\[(CODE|DATA)(16|32)\]", s["name"]):
                    self.assertEqual((s["class"], s["use32"]), (None, s["name"][5:7] == "32"))
                    continue
                matching = [d for d in segdefs if same_name(s["name"], d[0])]
                self.assertTrue(matching, where)
                # The listing shows no class for an absolute segment, "{}"
                # for an empty name and for index 0, "???" for an index
                # that names nothing.
                if s["class"] is None:
                    listed = (None, b"{}", b"???")
                    self.assertTrue(any(d[1] in listed for d in matching), where)
                else:
                    self.assertTrue(any(d[1] is None or same_name(s["class"], d[1])
                                        or (s["class"] == "" and d[1] == b"{}")
                                        for d in matching), where)
                widths = {d[2] for d in matching if d[2] is not None}
                if len(widths) == 1:
                    self.assertEqual(s["use32"], widths.pop(), where)

    def check_public_places(self, directory, name, modern):
        """Each public of a PUBDEF: its segment, group, value and type as the
        record's listing gives them."""
        text = omf.run(BINARY, list(modern) + ["+pl", name], cwd=directory)
        js = omf.run(BINARY, list(modern) + ["--json", "+R", name], cwd=directory)
        got = [o for o in parse_json_lines(self, js.out)
               if o["kind"] == "public" and o["value"] is not None]
        listed = parse_public_entries(text.out)
        self.assertEqual(len(got), len(listed), name)
        for o, (listed_name, segment, group, offset, type_index) in zip(got, listed):
            where = (name, modern, o)
            # The modern listing names a group by its GRPDEF, "{}" for none.
            if modern:
                if group == b"{}":
                    self.assertIsNone(o["group"], where)
                else:
                    self.assertTrue(same_name(o["group"], group), where)
            self.assertTrue(same_name(o["name"], listed_name), where)
            self.assertEqual((o["value"], o["type"]), (offset, type_index), where)
            if segment is None:
                self.assertIsNone(o["segment"], where)
            elif segment in (b"???", b"{}"):
                # An index that names no segment, or a segment without a name.
                self.assertIn(o["segment"], (None, segment.decode()), where)
            else:
                self.assertTrue(same_name(o["segment"], segment), where)

    def check_records(self, directory, name, modern, data, modules):
        """A record object for every record that the listing shows, with the
        type and length of the file's bytes."""
        text = omf.run(BINARY, list(modern) + ["+AUL", name], cwd=directory)
        js = omf.run(BINARY, list(modern) + ["--json", "+AU", name], cwd=directory)
        self.assertEqual(js.status, text.status, name)
        objects = parse_json_lines(self, js.out)
        records = [o for o in objects if o["kind"] == "record"]
        shown = parse_positions(text.out)
        self.assertEqual(len(records), len(shown), name)
        self.assertEqual([(o["offset"], o["label"].encode() if label is not None else None)
                          for o, (_, label) in zip(records, shown)], shown, name)
        # Records come in file order, their modules in order too; a record
        # lies within the module of its index.
        last = 0
        for o in records:
            self.assertEqual((o["type"], o["length"]), record_header(data, o["offset"]), o)
            self.assertEqual(o["file"], omf.cp437_json_value(os.fsencode(name)))
            if o["type"] in (0xF0, 0xF1):
                self.assertIsNone(o["module_index"], o)
                continue
            self.assertGreaterEqual(o["module_index"], last, o)
            last = o["module_index"]
        self.check_joins(records, modules, (name, modern))

    def test_fixtures_and_the_demo_library(self):
        for path in sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/nasm/*.obj"))):
            self.check_file(os.path.dirname(path), os.path.basename(path))
            self.check_file(os.path.dirname(path), os.path.basename(path), ["--modern"])
        self.check_file(os.path.join(ROOT, "examples"), "demo.lib")

    def test_corpus(self):
        if not CORPUS or not os.path.isdir(CORPUS):
            self.skipTest("no corpus beside the repository")
        for path in sorted(glob.glob(os.path.join(CORPUS, "*", "*"))):
            self.check_file(os.path.dirname(path), os.path.basename(path))
            self.check_file(os.path.dirname(path), os.path.basename(path), ["--modern"])


# Names with every kind of byte that a JSON string must take care of: quote,
# backslash, NUL and the other C0 controls, DEL, a C1 control in UTF-8 and
# alone, U+2028, valid UTF-8, invalid UTF-8 and 0xFF.
HOSTILE = b'q"b\\n\x00c\x01\x1f\x7f\xc2\x85\x85\xe2\x80\xa8caf\xc3\xa9\xc3(\xff'
# What each must decode to: the bytes as stored, the invalid ones and C1 as
# code page 437 characters, U+2028 itself.
HOSTILE_VALUE = 'q"b\\n\x00c\x01\x1f\x7f\u252c\u00e0\u00e0\u2028caf\u00e9\u251c(\u00a0'


class JsonBadInput(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def json_run(self, args, same_status=True):
        """A --json run; its status must be that of the same run without
        --json."""
        r = omf.run(BINARY, ["--json"] + args, cwd=self.dir)
        if same_status:
            plain = omf.run(BINARY, args, cwd=self.dir)
            self.assertEqual(r.status, plain.status, args)
            self.assertEqual(r.err, json_err(plain), args)
        return r, parse_json_lines(self, r.out)

    def kinds(self, objects, *kinds):
        return [o for o in objects if o["kind"] in kinds]

    def test_the_first_line_names_the_version_and_the_format(self):
        # Only the format line, when nothing is reported.
        r = omf.run(BINARY, ["--json"], cwd=self.dir)
        self.assertEqual((r.status, r.out),
                         (0, b'{"kind":"omfpeek","version":"%s","format":2}\n'
                          % HEADER["version"].encode()))

    def test_names_and_paths_that_need_escaping(self):
        # File names: quote, backslash, control bytes, valid UTF-8, bytes
        # that are no UTF-8, and a newline.
        names = [b'q"uote.obj', b"back\\slash.obj", b"ctl\x01\x1f\x7f.obj",
                 "caf\u00e9.obj".encode(), b"cp\x82\xff\xc3.obj", b"new\nline.obj",
                 b"short\b\f\r\tescapes.obj", b"sep\xe2\x80\xa8.obj"]
        if omf.WINDOWS_BINARY:
            # Windows names hold neither quotes, backslashes nor control
            # characters, and are UTF-16: only the UTF-8 ones are names there.
            names = [n for n in names
                     if n in ("caf\u00e9.obj".encode(), "sep\u2028.obj".encode())]
        # How each control byte of a name stands in the JSON text: the
        # two-character escapes where JSON has them, \u00XX for the others.
        escaped = {b"ctl\x01\x1f\x7f.obj": b'"ctl\\u0001\\u001f\x7f.obj"',
                   b"new\nline.obj": b'"new\\nline.obj"',
                   b"short\b\f\r\tescapes.obj": b'"short\\b\\f\\r\\tescapes.obj"',
                   b"sep\xe2\x80\xa8.obj": b'"sep\\u2028.obj"'}
        data = omf.module("M", [("S", 7)], publics=["p"], externs=["e"])
        for name in names:
            omf.write(self.dir, name, data)
            r, objects = self.json_run(["+SR", os.fsdecode(name)])
            self.assertEqual(r.status, 0, name)
            expect_file = omf.cp437_json_value(name)
            self.assertEqual([o["file"] for o in objects if "file" in o],
                             [expect_file] * 4, name)
            if name in escaped:
                self.assertEqual(r.out.count(b'"file":' + escaped[name]), 4, r.out)

    def test_names_as_the_file_stores_them(self):
        # The module, a segment, its class, a public and an external, each
        # named by the hostile bytes (with a mark to tell them apart).
        names = lambda mark: HOSTILE + mark
        data = (omf.theadr(names(b"M"))
                + omf.lnames(names(b"S"), names(b"C"), b"")
                + omf.segdef(5, 1, class_index=2) + omf.segdef(3, 3, class_index=0)
                + omf.pubdef(1, [names(b"P")]) + omf.extdef([names(b"E")]) + omf.modend())
        omf.write(self.dir, "hostile.obj", data)
        r, objects = self.json_run(["+SR", "hostile.obj"])
        self.assertEqual(r.status, 0)
        for escape in (b"\\u0000", b"\\u2028", b'q\\"b\\\\n'):
            self.assertIn(escape, r.out)
        module = self.kinds(objects, "module")[0]
        self.assertEqual(module["module"], HOSTILE_VALUE + "M")
        # An empty name is empty, not the listing's "{}".
        self.assertEqual([(s["name"], s["class"]) for s in module["segments"]],
                         [(HOSTILE_VALUE + "S", HOSTILE_VALUE + "C"), ("", None)])
        self.assertEqual([(o["kind"], o["name"], o["module"])
                          for o in self.kinds(objects, "public", "extern")],
                         [("public", HOSTILE_VALUE + "P", HOSTILE_VALUE + "M"),
                          ("extern", HOSTILE_VALUE + "E", HOSTILE_VALUE + "M")])
        self.assertEqual(self.kinds(objects, "public")[0]["segment"], HOSTILE_VALUE + "S")
        # The listing keeps its printable filter.
        text = omf.run(BINARY, ["+R", "hostile.obj"], cwd=self.dir)
        filtered = bytes(c if 0x20 <= c <= 0x7E else 0x20 for c in HOSTILE + b"P")
        self.assertIn(b"PUBLIC\t" + filtered + b"\tHOSTILE.OBJ(", text.out)

    def test_names_of_255_bytes_whole(self):
        # The longest counted names, of the hostile bytes: whole in JSON,
        # where the listing cuts the names of its tables at 127.
        names = {m: (HOSTILE * 12)[:254] + m for m in (b"M", b"S", b"C", b"P", b"E")}
        data = (omf.theadr(names[b"M"]) + omf.lnames(names[b"S"], names[b"C"])
                + omf.segdef(9, 1, class_index=2) + omf.pubdef(1, [names[b"P"]])
                + omf.extdef([names[b"E"]]) + omf.modend())
        omf.write(self.dir, "long.obj", data)
        r, objects = self.json_run(["+SR", "long.obj"])
        module = self.kinds(objects, "module")[0]
        # Each name is 255 bytes as stored, whatever the characters they make.
        for m, got in ((b"M", module["module"]), (b"S", module["segments"][0]["name"]),
                       (b"C", module["segments"][0]["class"]),
                       (b"P", self.kinds(objects, "public")[0]["name"]),
                       (b"E", self.kinds(objects, "extern")[0]["name"])):
            self.assertEqual(len(names[m]), 255)
            self.assertEqual(got, omf.cp437_json_value(names[m]), m)
        self.assertEqual(self.kinds(objects, "public")[0]["segment"], module["segments"][0]["name"])
        text = omf.run(BINARY, ["+SV", "long.obj"], cwd=self.dir)
        self.assertIn(b"SegSiz:\t\t" + bytes(c if 0x20 <= c <= 0x7E else 0x20
                                             for c in names[b"S"][:127]) + b"    9\t\t",
                      text.out)

    def test_segments_classes_widths_and_debug(self):
        data = (omf.theadr("m")
                + omf.lnames("_TEXT", "CODE", "$$SYMBOLS", "DEBSYM", "$$TYPES", "DEBTYP",
                             "$$OTHER", "DATA", "FLAT", "debsym", "ODD")
                + omf.segdef(10, 1, class_index=2)            # _TEXT CODE
                + omf.segdef(20, 3, class_index=4)            # $$SYMBOLS DEBSYM
                + omf.segdef(30, 5, class_index=6)            # $$TYPES DEBTYP
                + omf.segdef(40, 7, class_index=8)            # $$OTHER DATA
                + omf.segdef(50, 9, class_index=10)           # FLAT debsym
                + omf.segdef(60, 2, class_index=2, use32=True)  # CODE CODE, P bit
                + omf.segdef(70, 11, class_index=99)          # a class that names nothing
                + omf.segdef(5, 1, class_index=2)             # _TEXT again: merged
                + omf.modend())
        omf.write(self.dir, "classes.obj", data)
        r, objects = self.json_run(["+S", "classes.obj"])
        self.assertEqual(r.status, 0)
        segments = self.kinds(objects, "module")[0]["segments"]
        self.assertEqual([(s["name"], s["size"], s["class"], s["use32"], s["debug"])
                          for s in segments],
                         [("_TEXT", 15, "CODE", False, False),
                          ("$$SYMBOLS", 20, "DEBSYM", False, True),
                          ("$$TYPES", 30, "DEBTYP", False, True),
                          ("$$OTHER", 40, "DATA", False, True),
                          ("FLAT", 50, "debsym", False, False),
                          ("CODE", 60, "CODE", True, False),
                          ("ODD", 70, None, False, False)])
        # In an Easy OMF-386 module (a COMENT of class 0xAA, "80386") the
        # width is bit 2 of the access byte after the overlay index, USE32
        # without one, whatever the P bit says.
        def easy_segdef(length, name_index, access=None):
            contents = bytes([0x28]) + length.to_bytes(4, "little") + bytes([name_index, 2, 1])
            return omf.record(0x98, contents + (bytes([access]) if access is not None else b""))
        easy = (omf.theadr("e") + omf.record(0x88, b"\x80\xaa80386")
                + omf.lnames("A", "CODE", "B", "C")
                + easy_segdef(1, 1) + easy_segdef(2, 3, access=0x03)
                + easy_segdef(3, 4, access=0x07) + omf.modend())
        omf.write(self.dir, "easy.obj", easy)
        r, objects = self.json_run(["--modern", "+S", "easy.obj"])
        segments = self.kinds(objects, "module")[0]["segments"]
        self.assertEqual([(s["name"], s["size"], s["use32"]) for s in segments],
                         [("A", 1, True), ("B", 2, False), ("C", 3, True)])

    def test_publics_placed_in_their_segments(self):
        # Segment 1; an absolute public (segment 0, a frame); a segment index
        # that names nothing; a group index.
        absolute = omf.record(0x90, bytes([0, 0]) + (0x1234).to_bytes(2, "little")
                              + omf.counted("abs") + (0x56).to_bytes(2, "little") + bytes([3]))
        nowhere = omf.record(0x90, bytes([0, 9]) + omf.counted("lost") + bytes([8, 0, 0]))
        grouped = omf.record(0x90, bytes([1, 1]) + omf.counted("g") + bytes([2, 0, 0x81, 0x05]))
        ungrouped = omf.record(0x90, bytes([2, 1]) + omf.counted("u") + bytes([4, 0, 0]))
        grpdef = omf.record(0x9A, bytes([3, 0xFF, 1]))  # DGROUP: segment 1
        wide = omf.record(0x91, bytes([0, 1]) + omf.counted("w")
                          + (0x12345678).to_bytes(4, "little") + bytes([7]))
        data = (omf.theadr("m") + omf.lnames("_TEXT", "CODE", "DGROUP")
                + omf.segdef(16, 1, class_index=2)
                + grpdef + omf.pubdef(1, ["x", "y"], offsets=[0x10, 0x20]) + absolute
                + nowhere + grouped + ungrouped + wide + omf.modend())
        omf.write(self.dir, "places.obj", data)
        for modern in ([], ["--modern"]):
            r, objects = self.json_run(modern + ["+R", "places.obj"])
            places = [(o["name"], o["segment"], o["group"], o["value"], o["type"],
                       o["module_index"]) for o in self.kinds(objects, "public")]
            # Group 1 is DGROUP, by its GRPDEF (the classic listing names it by
            # the LNAMES entry of index 1); group 2 is none.
            want = [("x", "_TEXT", None, 0x10, 0, 1), ("y", "_TEXT", None, 0x20, 0, 1),
                    ("abs", None, None, 0x56, 3, 1), ("lost", None, None, 8, 0, 1),
                    ("g", "_TEXT", "DGROUP", 2, 0x105, 1), ("u", "_TEXT", None, 4, 0, 1)]
            if modern:
                want.append(("w", "_TEXT", None, 0x12345678, 7, 1))
            self.assertEqual(places, want, modern)

    def test_comdat_and_alias_publics(self):
        # A COMDAT in an explicit segment, one the linker places as CODE32,
        # and an alias: none has a value of its own.
        explicit = omf.record(0xC2, bytes([0, 0x00, 0]) + (0).to_bytes(2, "little")
                              + bytes([4, 1, 1, 3]) + b"\x90\x90")
        grpdef = omf.record(0x9A, bytes([4, 0xFF, 1]))  # CGROUP: segment 1
        placed = omf.record(0xC2, bytes([0, 0x03, 0]) + (0).to_bytes(2, "little")
                            + bytes([0, 3]) + b"\xc3")
        alias = omf.record(0xC6, omf.counted("new") + omf.counted("old"))
        data = (omf.theadr("m") + omf.lnames("_TEXT", "CODE", "f", "CGROUP")
                + omf.segdef(0, 1, class_index=2) + grpdef
                + explicit + placed + alias + omf.modend())
        omf.write(self.dir, "comdat.obj", data)
        r, objects = self.json_run(["--modern", "+R", "comdat.obj"])
        self.assertEqual(r.status, 0)
        self.assertEqual([(o["name"], o["segment"], o["group"], o["value"], o["type"])
                          for o in self.kinds(objects, "public")],
                         [("f", "_TEXT", "CGROUP", None, 4), ("f", "[CODE32]", None, None, 0),
                          ("new", None, None, None, None)])

    def test_modules_numbered_and_placed_in_their_file(self):
        first = omf.module("A", [("S", 1)], publics=["a"])
        # A module without THEADR.
        bare = omf.lnames("X") + omf.segdef(5, 1) + omf.pubdef(1, ["b"]) + omf.modend()
        # A THEADR without MODEND, then one that has it: in the classic
        # reading the first is a module that never ends.
        unended = omf.theadr("C") + omf.extdef(["c"])
        last = omf.module("D", [("S", 2)], publics=["d"])
        # A THEADR without MODEND at the end of the file.
        tail = omf.theadr("E") + omf.pubdef(1, ["e"])
        omf.write(self.dir, "modules.obj", first + bare + unended + last + tail)
        b = len(first)         # where the module without THEADR begins
        c = b + len(bare)      # the THEADR of C
        d = c + len(unended)   # the THEADR of D
        e = d + len(last)      # the THEADR of E
        modend = len(omf.modend())
        r, objects = self.json_run(["+SR", "modules.obj"])
        self.assertEqual(r.status, 0)
        self.assertEqual([(o["module"], o["index"], o["start"], o["offset"], o["end"])
                          for o in self.kinds(objects, "module")],
                         [("A", 1, 0, b - modend, b), ("", 2, None, c - modend, c),
                          ("D", 4, d, e - modend, e)])
        self.assertEqual([(o["name"], o["module"], o["module_index"])
                          for o in self.kinds(objects, "public", "extern")],
                         [("a", "A", 1), ("b", "", 2), ("c", "C", 3), ("d", "D", 4),
                          ("e", "E", 5)])
        self.assertEqual(self.kinds(objects, "file")[0]["modules"], 3)
        # In the modern reading a THEADR inside a module names one of its
        # source files: C and D are one module, opened by C.
        r, objects = self.json_run(["--modern", "+SR", "modules.obj"])
        self.assertEqual([(o["module"], o["index"], o["start"], o["end"])
                          for o in self.kinds(objects, "module")],
                         [("A", 1, 0, b), ("", 2, None, c), ("C", 3, c, e)])
        self.assertEqual([o["module_index"] for o in self.kinds(objects, "public", "extern")],
                         [1, 2, 3, 3, 4])

    def test_module_without_theadr_and_modend_without_segments(self):
        omf.write(self.dir, "bare.obj", omf.lnames("X") + omf.segdef(5, 1, class_index=0)
                  + omf.modend() + omf.modend())
        r, objects = self.json_run(["+S", "bare.obj"])
        self.assertEqual(r.status, 0)
        self.assertEqual([(o["kind"], o.get("module"), o.get("index"), o.get("size"),
                           o.get("segments")) for o in objects[1:]],
                         [("module", "", 1, 5, [{"name": "X", "size": 5, "class": None,
                                                 "use32": False, "debug": False}]),
                          ("module", "", 2, 5, [{"name": "X", "size": 5, "class": None,
                                                 "use32": False, "debug": False}]),
                          ("file", None, None, 10, None), ("total", None, None, 10, None)])
        omf.write(self.dir, "empty.obj", omf.theadr("E") + omf.modend())
        r, objects = self.json_run(["+S", "empty.obj"])
        self.assertEqual(objects[1], {"kind": "module", "file": "empty.obj", "module": "E",
                                      "offset": 6, "size": 0, "index": 1, "start": 0,
                                      "end": 11, "segments": []})

    def test_errors_inside_a_file_are_objects_and_the_status_is_kept(self):
        good = omf.theadr("A")
        bad = omf.record(0x96, omf.counted("X"), checksum=0)
        unknown = omf.record(0xA1, b"\x01\x02")
        between = omf.record(0x96, omf.counted("Y"), checksum=1)
        omf.write(self.dir, "damaged.obj", good + bad + unknown + omf.modend() + between)
        r, objects = self.json_run(["+S", "damaged.obj"])
        self.assertEqual(r.status, 1)
        self.assertIn(b"**** 3 errors encountered ****", r.err)
        checksum = (-sum(bad[:-1])) & 0xFF
        inside = {"module": "A", "module_index": 1}
        end = len(good) + len(bad) + len(unknown) + len(omf.modend())
        self.assertEqual(self.kinds(objects, "error"), [
            dict({"kind": "error", "file": "damaged.obj", "offset": len(good),
                  "message": "Checksum 0x00 unequal to computed checksum 0x%02X" % checksum},
                 **inside),
            dict({"kind": "error", "file": "damaged.obj", "offset": len(good) + len(bad),
                  "message": "TYPEA1 Unknown record type"}, **inside),
            # After the MODEND: in no module.
            {"kind": "error", "file": "damaged.obj", "offset": end,
             "message": "Checksum 0x01 unequal to computed checksum 0x%02X"
                        % ((-sum(between[:-1])) & 0xFF)}])
        # An error in the MODEND itself lies in its module.
        omf.write(self.dir, "modend.obj", good + omf.record(0x8A, b"\x00", checksum=7))
        r, objects = self.json_run(["+S", "modend.obj"])
        self.assertEqual([(o["offset"], o["module"], o["module_index"])
                          for o in self.kinds(objects, "error")], [(len(good), "A", 1)])
        # A run error stays on standard error: +V selects no record type.
        r, objects = self.json_run(["+V", "damaged.obj"])
        self.assertEqual(r.status, 1)
        self.assertIn(b"**** Error: no record types selected ****\n", r.err)
        self.assertEqual(objects[1:], [{"kind": "total", "size": 0, "modules": 0, "files": 1}])

    def test_a_file_that_cannot_be_opened_is_an_error_object(self):
        omf.write(self.dir, "good.obj", omf.module("G", [("S", 3)]))
        r, objects = self.json_run(["+S", "nosuch.lib", "good.obj"])
        self.assertEqual(r.status, 1)
        self.assertIn(b"**** Error: can't open file 'NOSUCH.LIB' ****\n", r.err)
        self.assertEqual([o["kind"] for o in objects],
                         ["omfpeek", "error", "module", "file", "total"])
        self.assertEqual(objects[1], {"kind": "error", "file": "nosuch.lib",
                                      "message": "can't open file 'NOSUCH.LIB'"})
        # A directory named outright is one too; a pattern that matches
        # nothing is silent.
        os.mkdir(os.path.join(self.dir, "sub.obj"))
        r, objects = self.json_run(["+S", "sub.obj", "none*.obj"])
        self.assertEqual([(o["kind"], o.get("file")) for o in objects],
                         [("omfpeek", None), ("error", "sub.obj"), ("total", None)])

    def test_files_that_are_not_omf_or_empty_are_error_objects(self):
        # The modern reading: each an error of the whole file, without an
        # offset; the text, which the listing would show, on standard error.
        omf.write(self.dir, "good.obj", omf.module("G", [("S", 3)]))
        cases = [
            ("text.obj", b"MZ\x90\x00", "not an OMF object module or library (first byte 4DH)"),
            ("coment.obj", omf.record(0x88, b"\x00\x00"),
             "not an OMF object module or library (first byte 88H)"),
            ("empty.obj", b"", "empty file"),
        ]
        for name, data, message in cases:
            omf.write(self.dir, name, data)
            for flags in ("+S", "+R", "+AV"):
                args = ["--modern", flags, name, "good.obj"]
                r, objects = self.json_run(args)
                where = (name, flags)
                self.assertEqual(r.status, 1, where)
                self.assertIn(b"*** Error: " + message.encode() + b"\n*** At offset: 00000000H"
                              b" in file: " + name.encode() + b"\n", r.err, where)
                self.assertEqual(self.kinds(objects, "error"),
                                 [{"kind": "error", "file": name, "message": message}], where)
                # Nothing of the file is read; the next file is.
                self.assertNotIn(name, [o.get("file") for o in objects
                                        if o["kind"] not in ("error", "file")], where)
            # The classic reading reads on as before: no error of the whole file.
            r, objects = self.json_run(["+S", name])
            self.assertTrue(all("offset" in o for o in self.kinds(objects, "error")), name)
        # Modern mode gives the reason a file cannot be opened, in the object too.
        r, objects = self.json_run(["--modern", "+S", "nosuch.lib"])
        self.assertEqual(self.kinds(objects, "error"), [
            {"kind": "error", "file": "nosuch.lib",
             "message": "can't open file 'nosuch.lib': No such file or directory"}])
        self.assertIn(b"**** Error: can't open file 'nosuch.lib': No such file or directory ****\n",
                      r.err)

    def test_records_that_the_listing_shows(self):
        one = omf.module("A", [("CODE", 3)], publics=["x"], externs=["y"])
        unknown = omf.record(0xA1, b"\x01\x02")
        omf.write(self.dir, "one.lib", omf.library([one, unknown + omf.module("B")]))
        with open(os.path.join(self.dir, "one.lib"), "rb") as f:
            data = f.read()
        r, objects = self.json_run(["+AU", "one.lib"])
        self.assertEqual(r.status, 1)  # the unknown type is an error
        records = self.kinds(objects, "record")
        text = omf.run(BINARY, ["+AUL", "one.lib"], cwd=self.dir)
        self.assertEqual([(o["offset"], o["label"].encode()) for o in records],
                         parse_positions(text.out))
        self.assertEqual([(o["label"], o["type"], o["module_index"]) for o in records],
                         [("MSLIBR", 0xF0, None), ("THEADR", 0x80, 1), ("LNAMES", 0x96, 1),
                          ("SEGDEF", 0x98, 1), ("PUBDEF", 0x90, 1), ("EXTDEF", 0x8C, 1),
                          ("MODEND", 0x8A, 1), ("TYPEA1", 0xA1, 2), ("THEADR", 0x80, 2),
                          ("LNAMES", 0x96, 2), ("MODEND", 0x8A, 2), ("MSLEND", 0xF1, None)])
        for o in records:
            self.assertEqual((o["type"], o["length"]), record_header(data, o["offset"]))
            self.assertEqual(o["file"], "one.lib")
        # In the modern reading 0xA1 is LEDATA32.
        r, objects = self.json_run(["--modern", "+v", "one.lib"])
        self.assertEqual([(o["label"], o["length"]) for o in self.kinds(objects, "record")],
                         [("LEDATA32", 3)])
        # Where a report takes a record's place, the record is not shown,
        # unless H or L lists it.
        cases = [("+S", []), ("+R", []), ("+Rn", ["LNAMES", "LNAMES"]),
                 ("+SL", ["MODEND", "MODEND"]), ("+RH", ["PUBDEF", "EXTDEF"]),
                 ("+So", []), ("+mS", ["THEADR", "THEADR"])]
        for flags, labels in cases:
            r, objects = self.json_run([flags, "one.lib"])
            self.assertEqual([o["label"] for o in self.kinds(objects, "record")], labels, flags)
        # The start offset holds for records as for the listing.
        start = records[6]["offset"]
        r, objects = self.json_run(["+M", "+1%d" % start, "one.lib"])
        self.assertEqual([(o["label"], o["offset"]) for o in self.kinds(objects, "record")],
                         [(o["label"], o["offset"]) for o in records
                          if o["label"] in ("THEADR", "MODEND") and o["offset"] >= start])

    def test_every_flag_letter(self):
        source = omf.record(0x88, b"\x00\xe8\x00" + omf.counted("src.asm") + b"\x00" * 4)
        damaged = omf.record(0x96, omf.counted("X"), checksum=5)
        # Inside the module, so that the modern reading, too, reads the file
        # as OMF: it begins with the THEADR.
        rest = omf.module("ONE", [("CODE", 3)], publics=["x"], externs=["y"])
        omf.write(self.dir, "one.obj", omf.theadr("ONE") + source + damaged
                  + rest[len(omf.theadr("ONE")):])
        letters = "".join(chr(c) for c in range(ord("A"), ord("Z") + 1)) + \
            "".join(chr(c) for c in range(ord("a"), ord("z") + 1))
        for modern in ([], ["--modern"]):
            r, objects = self.json_run(modern + ["+" + letters, "one.obj"])
            self.assertEqual(r.status, 1)
            kinds = [o["kind"] for o in objects]
            self.assertEqual(kinds.count("record"), 8, modern)
            self.assertEqual(kinds.count("error"), 1, modern)
            self.assertEqual([k for k in kinds if k not in ("record", "error")],
                             ["omfpeek", "public", "extern", "module", "file", "total"])

    def test_hundred_thousand_modules_64_bit_totals_and_flat_memory(self):
        # Each module one segment of 64 KiB (the big bit): the total passes 2^32.
        one = omf.theadr("m") + omf.lnames("S") + omf.segdef(0, 1, big=True) + omf.modend()
        omf.write(self.dir, "small.obj", one * 1000)
        omf.write(self.dir, "large.obj", one * 100000)
        r, objects = self.json_run(["+S", "large.obj"], same_status=False)
        self.assertEqual(r.status, 0)
        self.assertEqual(len(objects), 100003)
        self.assertEqual([o["index"] for o in objects[1:-2]], list(range(1, 100001)))
        self.assertEqual(objects[-2]["kind"], "file")
        self.assertEqual(objects[-3]["offset"], len(one) * 100000 - len(omf.modend()))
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


HEADER = None

if __name__ == "__main__":
    BINARY, ROOT = sys.argv[1], sys.argv[2]
    CORPUS = sys.argv[3] if len(sys.argv) > 3 else None
    if omf.check_binary(BINARY) is None:
        HEADER = {"kind": "omfpeek",
                  "version": omf.run(BINARY, ["--version"]).out.decode().split()[1],
                  "format": 2}
    sys.exit(omf.main(BINARY))
