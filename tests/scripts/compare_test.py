# SPDX-License-Identifier: MIT
"""--compare OLD NEW: the table and its JSON objects against the differences
computed here from two +SV runs of the same files.

    compare_test.py OMFPEEK REPO_ROOT [CORPUS]
"""

import glob
import json
import os
import sys
import tempfile
import unittest

import omftest as omf

BINARY = ROOT = CORPUS = None


def upper_bytes(raw):
    return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in raw)


def sizes_of(directory, name, modern=()):
    """The modules of a file as +SV reports them: [(name, size, [(segment, size)],
    index)] and the file's total.  The index is the one that the module's
    object of --json +S gives (modules are numbered as they begin, so those
    that no MODEND ends leave gaps)."""
    r = omf.run(BINARY, list(modern) + ["+SV", name], cwd=directory)
    # The text reports name the file in capitals, or as found when read in
    # the modern way.
    path = os.fsencode(name) if modern else upper_bytes(os.fsencode(name))
    modules, files, _, _, _ = omf.parse_text_reports(r.out, [path])
    j = omf.run(BINARY, list(modern) + ["--json", "+S", name], cwd=directory)
    objects = [json.loads(line) for line in j.out.decode("utf-8").split("\n")[:-1]]
    numbered = [o for o in objects if o["kind"] == "module"]
    assert [m["size"] for m in modules] == [o["size"] for o in numbered], name
    return ([(m["module"], m["size"], m["segments"], o["index"])
             for m, o in zip(modules, numbered)], files[0]["size"])


def json_objects(test, out):
    """The objects of a --json run, after the format line that begins it."""
    objects = [json.loads(line) for line in out.decode("utf-8").split("\n")[:-1]]
    test.assertEqual(objects[0]["kind"], "omfpeek")
    test.assertEqual(objects[0]["format"], 2)
    return objects[1:]


def pair(old, new):
    """Rows (name, old size or None, new size or None, old entry, new entry),
    paired by name in order of occurrence, sorted by the size of the change,
    largest first, then by name."""
    rows = []
    used = {}
    old_left = {}
    for i, entry in enumerate(old):
        old_left.setdefault(entry[0], []).append(i)
    paired = set()
    for entry in new:
        k = used.get(entry[0], 0)
        used[entry[0]] = k + 1
        candidates = old_left.get(entry[0], [])
        if k < len(candidates):
            o = old[candidates[k]]
            paired.add(candidates[k])
            rows.append((entry[0], k, o[1], entry[1], o, entry))
        else:
            rows.append((entry[0], k, None, entry[1], None, entry))
    for i, entry in enumerate(old):
        if i in paired:
            continue
        k = used.get(entry[0], 0)
        used[entry[0]] = k + 1
        rows.append((entry[0], k, entry[1], None, entry, None))
    rows.sort(key=lambda r: (-abs((r[3] or 0) - (r[2] or 0)), r[0], r[1]))
    return rows


def number(value):
    return "-" if value is None else str(value)


def delta(old, new):
    d = (new or 0) - (old or 0)
    return "+%d" % d if d > 0 else str(d)


def expected_text(old, new, old_total, new_total, verbose):
    lines = ["     OLD      NEW    DELTA  MODULE"]
    for name, _, a, b, o, n in pair(old, new):
        if a == b and not verbose:
            continue
        lines.append("%8s %8s %8s  %s" % (number(a), number(b), delta(a, b), name.decode("latin-1")))
        if verbose:
            segments = pair(o[2] if o else [], n[2] if n else [])
            for s, _, x, y, _, _ in segments:
                lines.append("%8s %8s %8s    %s" % (number(x), number(y), delta(x, y),
                                                     s.decode("latin-1")))
    lines.append("%8s %8s %8s  TOTAL" % (old_total, new_total, delta(old_total, new_total)))
    return ("\n".join(lines) + "\n").encode("latin-1")


def expected_json(old, new, old_total, new_total, verbose):
    objects = []
    for name, _, a, b, o, n in pair(old, new):
        if a == b and not verbose:
            continue
        segments = [{"name": omf.cp437_json_value(s), "old": x, "new": y,
                     "delta": (y or 0) - (x or 0)}
                    for s, _, x, y, _, _ in pair(o[2] if o else [], n[2] if n else [])]
        objects.append({"kind": "delta", "module": omf.cp437_json_value(name), "old": a,
                        "new": b, "delta": (b or 0) - (a or 0),
                        "index": {"old": o[3] if o else None, "new": n[3] if n else None},
                        "segments": segments})
    objects.append({"kind": "delta_total", "old": old_total, "new": new_total,
                    "delta": new_total - old_total})
    return objects


def big_module(name, lengths):
    """A module of 32-bit segments of the given lengths (up to 4 GiB each)."""
    names = ["CODE"] + ["S%d" % i for i in range(len(lengths))]
    parts = [omf.theadr(name), omf.lnames(*names)]
    for i, length in enumerate(lengths):
        parts.append(omf.record(0x99, bytes([0x29]) + length.to_bytes(4, "little")
                                + bytes([i + 2, 1, 1])))
    return b"".join(parts) + omf.modend()


class CompareAgainstSizeReports(unittest.TestCase):
    def check_pair(self, directory, old_name, new_name, modern=()):
        old, old_total = sizes_of(directory, old_name, modern)
        new, new_total = sizes_of(directory, new_name, modern)
        for verbose in (False, True):
            flags = ["+V"] if verbose else []
            where = "%s %s %s" % (old_name, new_name, flags)
            r = omf.run(BINARY, list(modern) + ["--compare"] + flags + [old_name, new_name],
                        cwd=directory)
            self.assertIn(r.status, (0, 1), where)
            # The reports end the output; errors of either file come before.
            want = expected_text(old, new, old_total, new_total, verbose)
            self.assertTrue(r.out.endswith(want), "%s\n%s\n%s" % (where, r.out.decode("latin-1"),
                                                                want.decode("latin-1")))
            j = omf.run(BINARY, list(modern) + ["--json", "--compare"] + flags
                        + [old_name, new_name], cwd=directory)
            self.assertEqual(j.status, r.status, where)
            objects = json_objects(self, j.out)
            self.assertEqual([o for o in objects if o["kind"] != "error"],
                             expected_json(old, new, old_total, new_total, verbose), where)
        return r

    def test_the_demo_library_and_its_second_build(self):
        r = self.check_pair(os.path.join(ROOT, "examples"), "demo.lib", "demo2.lib")
        self.assertEqual(r.status, 0)

    def test_pairs_of_corpus_libraries(self):
        if not CORPUS or not os.path.isdir(CORPUS):
            self.skipTest("no corpus beside the repository")
        libraries = sorted(glob.glob(os.path.join(CORPUS, "*", "*.LIB"))
                           + glob.glob(os.path.join(CORPUS, "*", "*.lib")))
        for a, b in zip(libraries, libraries[1:]):
            for modern in ((), ("--modern",)):
                # Both files through one folder: the bare names then stand
                # in the lines as they do in the +SV runs.
                with tempfile.TemporaryDirectory() as d:
                    os.symlink(a, os.path.join(d, "old.lib"))
                    os.symlink(b, os.path.join(d, "new.lib"))
                    self.check_pair(d, "old.lib", "new.lib", modern)


class CompareCases(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def compare(self, *args):
        return omf.run(BINARY, ["--compare"] + list(args), cwd=self.dir)

    def compare_json(self, *args):
        """The objects of --json --compare ARGS, after the format line."""
        return json_objects(self, omf.run(BINARY, ["--json", "--compare"] + list(args),
                                          cwd=self.dir).out)

    def write_libraries(self, old, new):
        """old.lib and new.lib of the given modules."""
        omf.write(self.dir, "old.lib", omf.library(old))
        omf.write(self.dir, "new.lib", omf.library(new))

    def test_added_removed_grown_shrunk_renamed_and_duplicated_modules(self):
        old = [omf.module("grown", [("CODE", 10)]), omf.module("shrunk", [("CODE", 20), ("D", 4)]),
               omf.module("gone", [("CODE", 51)]), omf.module("oldname", [("CODE", 5)]),
               omf.module("dup", [("CODE", 7)]), omf.module("dup", [("CODE", 9)]),
               omf.module("same", [("CODE", 3)])]
        new = [omf.module("same", [("CODE", 3)]), omf.module("dup", [("CODE", 7)]),
               omf.module("newname", [("CODE", 5)]), omf.module("shrunk", [("CODE", 15), ("D", 4)]),
               omf.module("dup", [("CODE", 9)]), omf.module("dup", [("CODE", 11)]),
               omf.module("grown", [("CODE", 38)]), omf.module("added", [("CODE", 120)])]
        self.write_libraries(old, new)
        r = self.compare("old.lib", "new.lib")
        self.assertEqual(r.status, 0)
        # Worked out by hand: OLD 109, NEW 212.
        self.assertEqual(r.out.decode(), "\n".join([
            "     OLD      NEW    DELTA  MODULE",
            "       -      120     +120  added",
            "      51        -      -51  gone",
            "      10       38      +28  grown",
            "       -       11      +11  dup",
            "       -        5       +5  newname",
            "       5        -       -5  oldname",
            "      24       19       -5  shrunk",
            "     109      212     +103  TOTAL", ""]))
        r = self.compare("+V", "old.lib", "new.lib")
        lines = r.out.decode().split("\n")
        self.assertIn("\n".join(["      24       19       -5  shrunk",
                                 "      20       15       -5    CODE",
                                 "       4        4        0    D"]), r.out.decode())
        self.assertIn("       3        3        0  same", lines)
        self.assertEqual(lines.count("       7        7        0  dup"), 1)
        self.assertEqual(lines.count("       9        9        0  dup"), 1)
        # Each row's module by its place in OLD and in NEW: duplicates pair
        # in order, the third dup of NEW with none.
        self.assertEqual([(o.get("module"), o.get("index")) for o in self.compare_json("old.lib", "new.lib")],
                         [("added", {"old": None, "new": 8}), ("gone", {"old": 3, "new": None}),
                          ("grown", {"old": 1, "new": 7}), ("dup", {"old": None, "new": 6}),
                          ("newname", {"old": None, "new": 3}),
                          ("oldname", {"old": 4, "new": None}),
                          ("shrunk", {"old": 2, "new": 4}), (None, None)])
        CompareAgainstSizeReports.check_pair(self, self.dir, "old.lib", "new.lib")

    def test_segments_of_one_name_with_equal_changes_keep_their_order(self):
        # Two segments named X (two LNAMES entries, so they are not merged),
        # both 2 bytes larger: they stand in the order of the module.
        omf.write(self.dir, "old.obj", omf.module("m", [("X", 3), ("X", 8)]))
        omf.write(self.dir, "new.obj", omf.module("m", [("X", 5), ("X", 10)]))
        r = self.compare("+V", "old.obj", "new.obj")
        self.assertEqual((r.status, r.out.decode()), (0, "\n".join([
            "     OLD      NEW    DELTA  MODULE",
            "      11       15       +4  m",
            "       3        5       +2    X",
            "       8       10       +2    X",
            "      11       15       +4  TOTAL", ""])))
        objects = self.compare_json("+V", "old.obj", "new.obj")
        self.assertEqual(objects[0]["segments"],
                         [{"name": "X", "old": 3, "new": 5, "delta": 2},
                          {"name": "X", "old": 8, "new": 10, "delta": 2}])

    def test_same_file_twice_and_library_against_its_object(self):
        mods = [omf.module("a", [("CODE", 10), ("DATA", 2)]), omf.module("b", [("CODE", 4)])]
        omf.write(self.dir, "one.lib", omf.library(mods))
        omf.write(self.dir, "one.obj", mods[0])
        omf.write(self.dir, "a.lib", omf.library(mods[:1]))
        r = self.compare("one.lib", "one.lib")
        self.assertEqual((r.status, r.out), (0, b"     OLD      NEW    DELTA  MODULE\n"
                                                 b"      16       16        0  TOTAL\n"))
        objects = self.compare_json("+V", "one.lib", "one.lib")
        self.assertEqual([(o["kind"], o["delta"], o.get("index")) for o in objects],
                         [("delta", 0, {"old": 1, "new": 1}), ("delta", 0, {"old": 2, "new": 2}),
                          ("delta_total", 0, None)])
        r = self.compare("a.lib", "one.obj")
        self.assertEqual((r.status, r.out), (0, b"     OLD      NEW    DELTA  MODULE\n"
                                                 b"      12       12        0  TOTAL\n"))
        CompareAgainstSizeReports.check_pair(self, self.dir, "one.lib", "one.obj")

    def test_damaged_files_are_reported_and_give_status_1(self):
        good = omf.module("a", [("CODE", 10)])
        damaged = omf.theadr("a") + omf.record(0x96, omf.counted("CODE"), checksum=0) + \
            omf.modend()
        omf.write(self.dir, "good.obj", good)
        omf.write(self.dir, "bad.obj", damaged)
        r = self.compare("good.obj", "bad.obj")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.out.startswith(b"*** Error: Checksum 0x00 unequal"))
        self.assertIn(b"*** At offset: 00000006H in file: bad.obj\n", r.out)
        self.assertTrue(r.out.endswith(b"      10        0      -10  a\n"
                                       b"      10        0      -10  TOTAL\n"))
        self.assertIn(b"**** 1 errors encountered ****", r.err)
        j = omf.run(BINARY, ["--json", "--compare", "good.obj", "bad.obj"], cwd=self.dir)
        self.assertEqual(j.status, 1)
        objects = json_objects(self, j.out)
        self.assertEqual([o["kind"] for o in objects], ["error", "delta", "delta_total"])
        self.assertEqual(objects[0]["file"], "bad.obj")
        # Garbage and an empty file: no modules, nothing to crash on.
        omf.write(self.dir, "noise.bin", bytes(range(256)) * 8)
        omf.write(self.dir, "empty.obj", b"")
        r = self.compare("noise.bin", "empty.obj")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.out.endswith(b"TOTAL\n"))

    def test_wrong_arguments_exit_2_before_anything_is_read(self):
        omf.write(self.dir, "x1.obj", omf.module("a", [("CODE", 1)]))
        omf.write(self.dir, "x2.obj", omf.module("a", [("CODE", 2)]))
        cases = [["--compare"], ["--compare", "x1.obj"],
                 ["--compare", "x1.obj", "x2.obj", "x1.obj"],
                 ["x1.obj", "--compare", "x2.obj", "x1.obj"],
                 ["--compare", "x*.obj", "x1.obj"], ["--compare", "nothing*.obj", "x1.obj"],
                 ["--compare", "x1.obj", "missing.obj"]]
        for args in cases:
            for json_lines in ([], ["--json"]):
                r = omf.run(BINARY, json_lines + args, cwd=self.dir)
                self.assertEqual(r.status, 2, args)
                self.assertEqual(r.out, b"", args)
                self.assertTrue(r.err.startswith(b"omfpeek: --compare"), (args, r.err))
                self.assertNotIn(b"File:", r.err, args)
        # Flags and "--" around the two files are fine.
        r = omf.run(BINARY, ["+V", "--compare", "-V", "--", "x1.obj", "x2.obj"], cwd=self.dir)
        self.assertEqual(r.status, 0)
        self.assertTrue(r.out.endswith(b"       1        2       +1  a\n"
                                       b"       1        2       +1  TOTAL\n"))

    def test_hundred_thousand_modules(self):
        one = [omf.module("m%d" % i, [("CODE", i % 1000)]) for i in range(1000)]
        omf.write(self.dir, "old.obj", b"".join(one) * 100)
        changed = list(one)
        changed[500] = omf.module("m500", [("CODE", 900)])
        omf.write(self.dir, "new.obj", b"".join(one) * 99 + b"".join(changed))
        r = self.compare("old.obj", "new.obj")
        self.assertEqual(r.status, 0)
        self.assertEqual(r.out.split(b"\n")[1], b"     500      900     +400  m500")
        self.assertEqual(len(r.out.split(b"\n")), 4)
        objects = self.compare_json("+V", "old.obj", "new.obj")
        self.assertEqual(len(objects), 100001)
        self.assertEqual(objects[0]["index"], {"old": 99501, "new": 99501})
        self.assertEqual(objects[0]["delta"], 400)

    def test_hundred_thousand_modules_of_one_name_and_of_their_own_names(self):
        # Every module of one name: they pair in order.  Each module of its own
        # name: NEW shuffled, a tenth of the sizes changed, a hundredth of the
        # modules gone and as many added.
        import random
        rng = random.Random(23)
        sizes = [rng.randrange(1, 3000) for _ in range(100000)]
        changed = [s if rng.random() >= 0.1 else rng.randrange(1, 3000) for s in sizes]
        one_old = [(b"M", s) for s in sizes]
        one_new = [(b"M", s) for s in changed]
        own_old = [(b"M%06d" % i, s) for i, s in enumerate(sizes)]
        own_new = [(b"M%06d" % i, s) for i, s in enumerate(changed)][1000:]
        own_new += [(b"N%06d" % i, rng.randrange(1, 3000)) for i in range(1000)]
        rng.shuffle(own_new)
        for old, new in ((one_old, one_new), (own_old, own_new)):
            # One small module each: a name and one segment.
            self.write_libraries(*([omf.module(n, [("CODE", s)]) for n, s in mods]
                                   for mods in (old, new)))
            # Every module ends: the index is its place.
            as_reported = lambda mods: [(n, s, [(b"CODE", s)], i + 1)
                                        for i, (n, s) in enumerate(mods)]
            totals = (sum(s for _, s in old), sum(s for _, s in new))
            for verbose in (False, True):
                flags = ["+V"] if verbose else []
                r = self.compare(*flags, "old.lib", "new.lib")
                self.assertEqual(r.status, 0)
                self.assertEqual(r.out, expected_text(as_reported(old), as_reported(new),
                                                      *totals, verbose))
            self.assertEqual(self.compare_json("old.lib", "new.lib"),
                             expected_json(as_reported(old), as_reported(new), *totals, False))

    def test_names_alike_in_their_first_eight_bytes(self):
        # Names told apart only past their eighth byte, or by their length,
        # or by a zero byte: each of its own group, ranked by its bytes.
        names = [b"", b"!", b"A", b"A!", b"ABCDEFGH", b"ABCDEFGH!", b"ABCDEFGHI",
                 b"ABCDEFGHJ", b"ABCDEFGHIJKLMNOPQ", b"ABCDEFGHIJKLMNOPR", b"ABCDEFG",
                 b"ABCDEFGHIJKLMNOP", b"~" * 8 + b"A", b"~" * 8]
        old = [omf.module(n, [("CODE", 10 + i)]) for i, n in enumerate(names)]
        new = [omf.module(n, [("CODE", 10 + (i * 7) % 5)]) for i, n in enumerate(reversed(names))]
        # Each name again in NEW, so that the second of each is unpaired.
        new += [omf.module(n, [("CODE", 3)]) for n in names]
        self.write_libraries(old, new)
        for modern in ((), ("--modern",)):
            CompareAgainstSizeReports.check_pair(self, self.dir, "old.lib", "new.lib", modern)
        # Zero bytes, which the first eight bytes of a shorter name are padded
        # with, and bytes past 0x7F, among names of one change: they stand in
        # the order of their bytes as the table shows them (the model above
        # reads names as text, so they are checked here as bytes).
        high = [b"z\x80" * 5, b"z\x80", b"zA", b"z\0", b"z", b"z\x7f", b"z\0" * 8, b"z" + b"\0" * 7,
                b"y\xe9t\xe9", b"y\xe9t", b"y\xe9t\xe9\xe9"]
        omf.write(self.dir, "high.lib", omf.library([omf.module(n, [("CODE", 4)]) for n in high]))
        omf.write(self.dir, "none.lib", omf.library([]))
        for modern in ([], ["--modern"]):
            r = omf.run(BINARY, modern + ["--compare", "high.lib", "none.lib"], cwd=self.dir)
            shown = [line[28:] for line in r.out.split(b"\n")[1:-2]]
            self.assertEqual(len(shown), len(high), modern)
            self.assertEqual(shown, sorted(shown), modern)

    def test_changes_past_32_bits_and_modules_that_never_end(self):
        # 32-bit segments of up to 4 GiB each: changes of up to five bytes,
        # over enough rows that they are sorted in passes over their bytes;
        # a module that never ends between the others leaves a gap in the
        # places of the modules after it.
        import random
        rng = random.Random(5)

        unended = omf.theadr("lost") + omf.lnames("CODE") + omf.segdef(5, 1)
        names = ["m%d" % rng.randrange(400) for _ in range(700)]
        sizes = lambda: [rng.randrange(1 << 32) for _ in range(rng.randrange(0, 24))]
        old = [big_module(n, sizes()) for n in names]
        new = [big_module(n, sizes()) for n in names[50:]] + [unended] + \
            [big_module("n%d" % i, sizes()) for i in range(60)]
        rng.shuffle(new)
        old.insert(300, unended)
        self.write_libraries(old, new)
        r = CompareAgainstSizeReports.check_pair(self, self.dir, "old.lib", "new.lib", ("--modern",))
        self.assertIn(r.status, (0, 1))
        lines = r.out.split(b"\n")
        self.assertGreater(max(len(line.split()[2]) for line in lines[1:-2] if line), 11)

    def test_sizes_about_the_32_bit_boundary(self):
        # The first module of each name, whose size is kept apart from the
        # later ones: sizes just below, at and above 2**32 - 1, first, later
        # and unpaired, each against the model of the size reports.
        top = (1 << 32) - 1
        cases = [("below", [top - 1]), ("at", [top]), ("above", [top, 1]), ("two", [top, top]),
                 ("zero", [])]
        old = [big_module(n, lengths) for n, lengths in cases]
        # Each name twice more in OLD (later modules of a name) and in NEW,
        # in another order and with the sizes moved among them.
        old += [big_module(n, lengths) for n, lengths in reversed(cases)]
        new = [big_module(n, cases[(i + 1) % len(cases)][1]) for i, (n, _) in enumerate(cases)]
        new += [big_module(n, lengths) for n, lengths in cases]
        new += [big_module(n, [top]) for n, _ in cases]
        self.write_libraries(old, new)
        for modern in ((), ("--modern",)):
            CompareAgainstSizeReports.check_pair(self, self.dir, "old.lib", "new.lib", modern)
            CompareAgainstSizeReports.check_pair(self, self.dir, "new.lib", "old.lib", modern)

    def test_names_table_that_grows_while_either_file_is_read(self):
        # The names' table is given its room from the first modules of OLD:
        # here they are long in the file (a comment each) and the later ones
        # short, so that the table grows while OLD is read; NEW brings as
        # many names again, so that it grows once rows are made as well.  A
        # module name repeats in both, and the sizes of half the names change.
        padding = omf.record(0x88, b"\x00\x00" + b"p" * 3000)
        old = [omf.theadr("big%d" % i) + padding + omf.lnames("CODE") + omf.segdef(i, 1)
               + omf.modend() for i in range(300)]
        old += [omf.module("m%d" % i, [("CODE", i)]) for i in range(4000)]
        old += [omf.module("m7", [("CODE", 1)]), omf.module("m7", [("CODE", 2)])]
        new = [omf.module("m%d" % i, [("CODE", i + i % 2)]) for i in reversed(range(4000))]
        new += [omf.module("n%d" % i, [("CODE", i)]) for i in range(5000)]
        new += [omf.module("big%d" % i, [("CODE", i)]) for i in range(0, 300, 7)]
        new += [omf.module("m7", [("CODE", 2)])]
        self.write_libraries(old, new)
        CompareAgainstSizeReports.check_pair(self, self.dir, "old.lib", "new.lib")

    def test_long_names_that_fill_a_part_of_their_store(self):
        # Names of more than eight bytes are kept in a store of 64 KiB parts,
        # each with a byte of its length: 6552 names of nine bytes and one of
        # fifteen fill the first part to its last byte; the names after them
        # (an empty one among them) and a name of 255 bytes begin the next.
        names = [b"%09d" % i for i in range(6552)] + [b"F" * 15, b"", b"L" * 255]
        names += [b"%09d" % i for i in range(6552, 6600)]
        old = [omf.module(n, [("CODE", 1 + i % 3)]) for i, n in enumerate(names)]
        new = [omf.module(n, [("CODE", 1 + i % 4)]) for i, n in enumerate(reversed(names))]
        self.write_libraries(old, new)
        CompareAgainstSizeReports.check_pair(self, self.dir, "old.lib", "new.lib")

    def test_segments_shown_as_the_flags_stand_at_the_end(self):
        # V after the files, or taken back after it was given: the table shows
        # the segments exactly when V is in force once every flag is applied.
        omf.write(self.dir, "old.obj", omf.module("m", [("A", 3), ("B", 8)]))
        omf.write(self.dir, "new.obj", omf.module("m", [("A", 5), ("B", 8)]))
        segment_lines = b"       3        5       +2    A\n       8        8        0    B\n"
        for args, shown in ((["--compare", "old.obj", "new.obj", "+V"], True),
                            (["--compare", "old.obj", "+V", "new.obj"], True),
                            (["+V", "--compare", "old.obj", "new.obj", "-V"], False),
                            (["--compare", "-V", "old.obj", "new.obj", "+AV"], True),
                            (["--compare", "+V", "old.obj", "new.obj", "--", "-V"], None)):
            r = omf.run(BINARY, args, cwd=self.dir)
            if shown is None:
                # "-V" after "--" is a file argument: a third one, refused.
                self.assertEqual(r.status, 2, args)
                continue
            self.assertEqual(r.status, 0, args)
            self.assertEqual(segment_lines in r.out, shown, (args, r.out))


if __name__ == "__main__":
    BINARY, ROOT = sys.argv[1], sys.argv[2]
    CORPUS = sys.argv[3] if len(sys.argv) > 3 else None
    sys.exit(omf.main(BINARY))
