#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""omfpeek benchmark: every scenario paired against the floor of an OMF reading.

  python3 bench/run.py [--build DIR] [--sizes 10M,100M,1G] [--runs N] [--quick]

Builds omfpeek and the helper programs (or takes them from --build DIR), builds
the floor (../shared/tools/floor.c, with cc -O3, into the cache), makes its
inputs once into a cache folder (libraries of real 16-bit and 32-bit modules,
random bytes, pairs of libraries to compare), and times every scenario, in both
readings, each run paired with a run of the floor just before it, with the page
cache warm and the output thrown away.  It prints the median and the smallest of
the paired ratios, peak resident memory and output volume beside the targets,
the scaling tables and the comparisons.  Exceeding a target is reported; only a
crash (or --strict) makes the exit status non-zero.  See bench/README.md.
"""

import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
SHARED = REPO.parent / "shared"
MKLIB = SHARED / "tools" / "mklib.py"
FLOOR_SOURCE = SHARED / "tools" / "floor.c"
ZYFLOOR_SOURCE = SHARED / "tools" / "zyfloor.c"
CODERUNS = BENCH / "coderuns.py"
CORPUS = SHARED / "corpus"
DIGITALMARS = CORPUS / "digitalmars"
NASM_FIXTURES = REPO / "tests" / "fixtures" / "nasm"

# (label, omfpeek arguments before the file); each runs in every reading of its input.
SCENARIOS = [
    ("+S", ["+S"]),
    ("+SV", ["+SV"]),
    ("+R", ["+R"]),
    ("+AV", ["+AV"]),
    ("+AVH", ["+AVH"]),
    ("+AVHLU", ["+AVHLU"]),
    ("--json +S", ["--json", "+S"]),
    ("--json +R", ["--json", "+R"]),
]

# Median of the paired ratios to the floor, on the 100M libraries of real modules.
RATIO_TARGETS = {"+S": 1.25, "+SV": 1.4, "+R": 1.8, "+AV": 3.0, "+AVH": 4.5,
                 "--json +S": 1.4, "--json +R": 2.0}
# --disassemble has a floor of its own: the bare disassembler over the code
# bytes of the same library (zyfloor, libraries only).  Median paired ratio.
DISASM_SCENARIO = ("--disasm", ["--disassemble"])
DISASM_TARGET = 2.0
RATIO_TARGET_SIZE = "100M"
RSS_TARGET_KIB = 4 * 1024          # every omfpeek scenario, every input
RSS_FLAT_KIB = 512                 # the same at the largest size as at the smallest
PER_BYTE_SPREAD = 0.10             # time per byte across sizes, library inputs
# --compare: over the two +S runs of its files, and its memory beyond theirs per
# module per side, beside the bytes of the module names themselves.
COMPARE_RATIO_TARGET = 1.3
COMPARE_BYTES_TARGET = 64
COMPARE_MODULES = 100_000          # modules per file of the synthetic comparisons

SEED = 1
SECOND_SEED = 2                    # the NEW library of a comparison

# The readings, and the option that selects each.
MODE_OPTIONS = {"classic": [], "modern": ["--modern"]}
# Which readings each kind of input is measured in, and the titles of its scaling tables.
KIND_MODES = {"lib": ("classic", "modern"), "random": ("classic", "modern"), "lib32": ("modern",)}
KIND_TITLES = {"lib": "libraries", "random": "random bytes", "lib32": "32-bit libraries"}
LIB_PAGE = 512


# ---- sizes and names ---------------------------------------------------------------------

def parse_size(text):
    text = text.strip().upper()
    for suffix, mult in (("K", 1 << 10), ("M", 1 << 20), ("G", 1 << 30)):
        if text.endswith(suffix):
            return int(float(text[:-1]) * mult)
    return int(text)


def short_name(prefix, label, ext):
    # omfpeek expands its file arguments the DOS way: 8.3 names, in lower case.
    stem = prefix + label.lower().replace(".", "p")
    if len(stem) > 8:
        sys.exit("size label %r makes the name %r longer than 8 characters" % (label, stem))
    return stem + ext


# ---- library generation without the shared tools ------------------------------------------

def omf_record(rtype, contents):
    body = bytes([rtype]) + struct.pack("<H", len(contents) + 1) + bytes(contents)
    return body + bytes([(-sum(body)) & 0xFF])


def split_modules(data):
    """Yields each THEADR/LHEADR .. MODEND run of records of an object file verbatim."""
    pos, start = 0, None
    while pos + 3 <= len(data):
        rtype = data[pos]
        if rtype == 0:
            pos += 1
            continue
        length = data[pos + 1] | data[pos + 2] << 8
        end = pos + 3 + length
        if end > len(data):
            return
        if rtype in (0x80, 0x82):
            start = pos
        elif rtype in (0x8A, 0x8B) and start is not None:
            yield bytes(data[start:end])
            start = None
        pos = end


def synthetic_modules(count=64, seed=SEED):
    """Small but complete modules: names, segments, a group, symbols, data, fix-ups."""
    rng = random.Random(seed)
    names = lambda *ns: b"".join(bytes([len(n)]) + n for n in ns)
    mods = []
    for i in range(count):
        name = b"SYN%03d" % i
        recs = [
            omf_record(0x80, names(name)),
            omf_record(0x88, b"\x00\x00" + b"benchmark module"),
            omf_record(0x96, names(b"", b"_TEXT", b"CODE", b"_DATA", b"DATA", b"DGROUP")),
        ]
        code_len = rng.randrange(64, 2048)
        data_len = rng.randrange(0, 512)
        recs.append(omf_record(0x98, bytes([0x48]) + struct.pack("<H", code_len) + b"\x02\x03\x01"))
        recs.append(omf_record(0x98, bytes([0x48]) + struct.pack("<H", data_len) + b"\x04\x05\x01"))
        recs.append(omf_record(0x9A, b"\x06\xFF\x02"))
        recs.append(omf_record(0x8C, names(b"_printf") + b"\x00" + names(b"_exit") + b"\x00"))
        pubs = b"".join(names(b"_fn%d_%d" % (i, k)) + struct.pack("<H", k * 16) + b"\x00"
                        for k in range(rng.randrange(1, 6)))
        recs.append(omf_record(0x90, b"\x00\x01" + pubs))
        offset = 0
        while offset < code_len:
            n = min(code_len - offset, rng.randrange(64, 1024))
            recs.append(omf_record(0xA0, b"\x01" + struct.pack("<H", offset) + rng.randbytes(n)))
            # One self-relative 16-bit offset to external 1 at the chunk's start.
            recs.append(omf_record(0x9C, b"\x84\x00\x56\x01"))
            offset += n
        recs.append(omf_record(0x8A, b"\x00"))
        mods.append(b"".join(recs))
    return mods


def write_library(path, modules, target=None, page=LIB_PAGE, seed=SEED):
    """Header page, modules repeated in a seeded order on page boundaries until the
    target size (or, without one, each module once in the order given), trailer up
    to a 512-byte boundary, a one-block zero dictionary."""
    rng = random.Random(seed)
    pad = lambda n: (-n) % page
    tail = 2 * page + 512 + 512      # room for the trailer and the dictionary
    once = list(range(len(modules)))[::-1] if target is None else None
    with open(path, "wb") as out:
        out.write(b"\0" * page)      # header, rewritten at the end
        written = page
        chunk = []
        order = []
        while True:
            if once is not None:
                if not once:
                    break
                mod = modules[once.pop()]
            else:
                if not order:
                    order = list(range(len(modules)))
                    rng.shuffle(order)
                mod = modules[order.pop()]
            size = len(mod) + pad(len(mod))
            if target is not None and written + size + tail > target:
                break
            chunk.append(mod + b"\0" * pad(len(mod)))
            written += size
            if len(chunk) >= 4096:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))
        trailer_len = ((written + 3 + 1 + 511) & ~511) - written - 3
        out.write(bytes([0xF1]) + struct.pack("<H", trailer_len) + b"\0" * trailer_len)
        dictionary = written + 3 + trailer_len
        out.write(b"\0" * 512)
        contents = struct.pack("<IHB", dictionary, 1, 0)
        contents += b"\0" * (page - 3 - 1 - len(contents))
        header = bytes([0xF0]) + struct.pack("<H", page - 3) + contents
        out.seek(0)
        out.write(header + bytes([(-sum(header)) & 0xFF]))


def write_random(path, size, seed=SEED):
    rng = random.Random(seed ^ 0x5EED)
    with open(path, "wb") as out:
        left = size
        while left:
            n = min(left, 16 << 20)
            out.write(rng.randbytes(n))
            left -= n


def tiny_module(name, size):
    """A module of one named segment of `size` bytes: THEADR, LNAMES, SEGDEF, MODEND."""
    return b"".join([
        omf_record(0x80, bytes([len(name)]) + name),
        omf_record(0x96, b"\x00\x05_TEXT\x04CODE"),
        omf_record(0x98, bytes([0x48]) + struct.pack("<H", size) + b"\x02\x03\x01"),
        omf_record(0x8A, b"\x00"),
    ])


def compare_pair_modules(distinct, count=COMPARE_MODULES, seed=SEED):
    """The modules of OLD and NEW for a synthetic comparison: `count` modules a side,
    every one named alike, or each of its own name with NEW in another order, a tenth
    of the sizes changed and a hundredth of the modules left out or added."""
    rng = random.Random(seed ^ (0xD15 if distinct else 0x0E))
    if not distinct:
        old = [rng.randrange(1, 60000) for _ in range(count)]
        new = [s if rng.random() >= 0.1 else rng.randrange(1, 60000) for s in old]
        return ([tiny_module(b"M", s) for s in old], [tiny_module(b"M", s) for s in new])
    sizes = [rng.randrange(1, 60000) for _ in range(count)]
    old = [(b"M%06d" % i, s) for i, s in enumerate(sizes)]
    new = [(n, s if rng.random() >= 0.1 else rng.randrange(1, 60000)) for n, s in old]
    gone = count // 100
    new = new[gone:] + [(b"N%06d" % i, rng.randrange(1, 60000)) for i in range(gone)]
    rng.shuffle(new)
    return ([tiny_module(n, s) for n, s in old], [tiny_module(n, s) for n, s in new])


def library_source():
    """Which real modules the libraries are built from: (prefix, description, modules)."""
    if MKLIB.is_file() and CORPUS.is_dir():
        return "msc", "real Microsoft C modules (mklib.py)", None
    objs = sorted(NASM_FIXTURES.glob("*.obj")) if NASM_FIXTURES.is_dir() else []
    mods = [m for p in objs for m in split_modules(p.read_bytes())]
    if mods:
        return "nasm", "the project's NASM-made modules (%d)" % len(mods), mods
    return "syn", "synthetic modules (no real objects found)", synthetic_modules()


WIDE_TYPES = (0x8B, 0x91, 0x95, 0x99, 0x9D, 0xA1, 0xA3, 0xB3, 0xB5, 0xB7, 0xC3, 0xC5, 0xC9)


def has_wide_records(data):
    """True when an object or library holds a record of a 32-bit form (an odd
    type byte), walking its records up to a library trailer."""
    pos = 0
    while pos + 3 <= len(data):
        rtype = data[pos]
        if rtype == 0:
            pos += 1
            continue
        if rtype in WIDE_TYPES:
            return True
        if rtype == 0xF1:
            return False
        pos += 3 + (data[pos + 1] | data[pos + 2] << 8)
    return False


def sources_32bit():
    """The Digital Mars files of the shared corpus that hold 32-bit records, or []
    when the shared tools or corpus are not there."""
    if not (MKLIB.is_file() and DIGITALMARS.is_dir()):
        return []
    return [p for p in sorted(DIGITALMARS.iterdir())
            if p.is_file() and p.suffix.lower() in (".obj", ".lib") and has_wide_records(p.read_bytes())]


def make_library(path, label, modules, seed, sources=(), garbage=None):
    """One library of about `label` bytes from mklib (modules None) or from the
    modules given, and optionally a file of random bytes of the same size; each is
    written under a temporary name and renamed when complete."""
    print("making %s%s ..." % (path.name, " and " + garbage.name if garbage else ""),
          file=sys.stderr, flush=True)
    tmp = path.with_suffix(".tmp1")
    tmp_rnd = garbage.with_suffix(".tmp2") if garbage else None
    if modules is None:
        argv = [sys.executable, str(MKLIB), "--size", label, "-o", str(tmp), "--seed", str(seed)]
        for src in sources:
            argv += ["--source", str(src)]
        if garbage:
            argv += ["--garbage", str(tmp_rnd)]
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    else:
        write_library(tmp, modules, parse_size(label), seed=seed)
        if garbage:
            write_random(tmp_rnd, tmp.stat().st_size)
    tmp.rename(path)
    if garbage:
        tmp_rnd.rename(garbage)


def make_inputs(cache, labels, kinds):
    """The inputs to measure, as dicts: kind, label, path (or old and new for a
    comparison) and a description; made once into the cache."""
    prefix, what, modules = library_source()
    inputs = []
    for label in labels:
        lib = cache / short_name(prefix, label, ".lib")
        rnd = cache / short_name("rnd", label, ".bin")
        if not lib.exists() or not rnd.exists():
            make_library(lib, label, modules, SEED, garbage=rnd)
        if "lib" in kinds:
            inputs.append({"label": label, "kind": "lib", "path": lib, "what": what})
        if "random" in kinds:
            inputs.append({"label": label, "kind": "random", "path": rnd, "what": "random bytes"})
        if "compare" in kinds:
            second = cache / short_name("cmp", label, ".lib")
            if not second.exists():
                make_library(second, label, modules, SECOND_SEED)
            inputs.append({"label": label, "kind": "compare", "old": lib, "new": second,
                           "what": "%s, two seeds" % what})
    if "compare" in kinds:
        for stem, distinct, what in (("one", False, "%d modules a side, all of one name"),
                                     ("dist", True, "%d modules a side, each of its own name")):
            old, new = cache / (stem + "1.lib"), cache / (stem + "2.lib")
            if not old.exists() or not new.exists():
                print("making %s and %s ..." % (old.name, new.name), file=sys.stderr, flush=True)
                for path, mods in zip((old, new), compare_pair_modules(distinct)):
                    tmp = path.with_suffix(".tmp1")
                    write_library(tmp, mods, page=16)
                    tmp.rename(path)
            inputs.append({"label": "%dk" % (COMPARE_MODULES // 1000), "kind": "compare",
                           "old": old, "new": new, "what": what % COMPARE_MODULES,
                           "synthetic": True})
    if "lib32" not in kinds:
        return inputs
    sources = sources_32bit()
    if not sources:
        print("32-bit library skipped: %s or %s is not there" % (MKLIB, DIGITALMARS),
              file=sys.stderr, flush=True)
        return inputs
    for label in labels:
        lib = cache / short_name("dm", label, ".lib")
        if not lib.exists():
            make_library(lib, label, None, SEED, sources=sources)
        inputs.append({"label": label, "kind": "lib32", "path": lib,
                       "what": "32-bit Digital Mars modules (mklib.py)"})
    return inputs


# ---- building ----------------------------------------------------------------------------

def cmake_build(source, build, target, extra=()):
    log = build.parent / (build.name + ".log")
    build.mkdir(parents=True, exist_ok=True)
    with open(log, "w") as f:
        ok = subprocess.run(["cmake", "-S", str(source), "-B", str(build),
                             "-DCMAKE_BUILD_TYPE=Release", *extra],
                            stdout=f, stderr=subprocess.STDOUT).returncode == 0
        ok = ok and subprocess.run(["cmake", "--build", str(build), "--target", target,
                                    "-j", str(min(8, os.cpu_count() or 2))],
                                   stdout=f, stderr=subprocess.STDOUT).returncode == 0
    if not ok:
        sys.exit("building %s failed; see %s" % (target, log))


def build_floor(cache):
    """The floor program, built from the shared tools into the cache; None when the
    source or a C compiler is not there."""
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not FLOOR_SOURCE.is_file() or not cc:
        return None
    floor = cache / "floor"
    if not floor.is_file() or floor.stat().st_mtime < FLOOR_SOURCE.stat().st_mtime:
        tmp = cache / "floor.tmp"
        if subprocess.run([cc, "-O3", "-o", str(tmp), str(FLOOR_SOURCE)]).returncode != 0:
            sys.exit("building %s failed" % FLOOR_SOURCE)
        tmp.rename(floor)
    return floor


def build_disassembly_floor(cache):
    """The disassembly floor, ../shared/tools/zyfloor.c built against Zydis into
    the cache, or None (said on standard error) when the file or the library is
    missing."""
    floor = cache / "zyfloor"
    if not ZYFLOOR_SOURCE.is_file():
        print("disassembly floor skipped: %s is not there" % ZYFLOOR_SOURCE, file=sys.stderr, flush=True)
        return None
    if floor.is_file() and floor.stat().st_mtime >= ZYFLOOR_SOURCE.stat().st_mtime:
        return floor
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    built = cc and subprocess.run([cc, "-O2", "-o", str(floor), str(ZYFLOOR_SOURCE), "-lZydis"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if not built:
        print("disassembly floor skipped: zyfloor.c does not build (is libzydis-dev installed?)",
              file=sys.stderr, flush=True)
        return None
    return floor


def code_runs_of(path):
    """The code runs of a library for the disassembly floor (coderuns.py), made once."""
    runs = path.with_suffix(".run")
    if not runs.exists() or runs.stat().st_mtime < path.stat().st_mtime:
        tmp = path.with_suffix(".tmp3")
        subprocess.run([sys.executable, str(CODERUNS), str(path), str(tmp)], check=True,
                       stdout=subprocess.DEVNULL)
        tmp.rename(runs)
    return runs


def find_binaries(args, cache):
    """Returns (omfpeek, walker, measuring helper) as absolute paths."""
    tools = ("omfpeek-walk", "omfpeek-measure")
    found = None
    if args.build:
        build = Path(args.build).resolve()
        omfpeek = build / "omfpeek"
        # The bench folder's targets, when the top level includes it.
        for folder in (build / "bench", build):
            if all((folder / t).is_file() for t in tools):
                found = [folder / t for t in tools]
                break
    else:
        build = cache / "build"
        omfpeek = build / "omfpeek"
        if not args.omfpeek:
            cmake_build(REPO, build, "omfpeek", ["-DOMFPEEK_TESTS=OFF"])
    if found is None:
        # Built on their own, so that the benchmark does not depend on whether
        # the top level includes bench/.
        own = cache / "build-walk"
        for t in tools:
            cmake_build(BENCH, own, t)
        found = [own / t for t in tools]
    if args.omfpeek:
        which = shutil.which(args.omfpeek)
        if not which:
            sys.exit("no program %s" % args.omfpeek)
        omfpeek = Path(which).resolve()
    if not omfpeek.is_file():
        sys.exit("no omfpeek binary at %s" % omfpeek)
    return omfpeek, found[0], found[1]


# ---- measuring ---------------------------------------------------------------------------

class Failure(Exception):
    pass


def spawn(measurer, argv, stdout_path, stderr_path, timeout):
    """Runs argv through the measuring helper with stdout to stdout_path; returns
    (wall seconds, CPU seconds, peak RSS in KiB, wait status)."""
    report = stderr_path + ".run"
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    helper = [str(measurer), report, str(max(1, int(timeout))), *argv]
    if os.path.exists(report):
        os.unlink(report)
    pid = os.posix_spawn(helper[0], helper, os.environ, file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0 or not os.path.exists(report):
        raise Failure("%s: the measuring helper failed (%s)" % (argv[0], Path(stderr_path).read_text(errors="replace").strip()))
    child_status, rss, wall_ns, cpu_ns = (int(x) for x in Path(report).read_text().split())
    return wall_ns / 1e9, cpu_ns / 1e9, rss, child_status


def run_through_pipe(argv, timeout, keep=False):
    """Runs argv once through a pipe; gives (bytes written on standard output, its
    first line or all of it with `keep`, exit status)."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    total, head, kept = 0, b"", []
    while True:
        block = proc.stdout.read(1 << 20)
        if not block:
            break
        if not total:
            head = block[:200]
        if keep:
            kept.append(block)
        total += len(block)
    proc.wait()
    timer.cancel()
    return total, b"".join(kept) if keep else head, proc.returncode


def check_status(name, status, ok_codes, stderr_path):
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        reason = "killed by signal %d%s" % (sig, " (timeout)" if sig == 14 else "")
    elif os.waitstatus_to_exitcode(status) not in ok_codes:
        reason = "exit status %d" % os.waitstatus_to_exitcode(status)
    else:
        return
    try:
        tail = Path(stderr_path).read_text(errors="replace")[-400:]
    except OSError:
        tail = ""
    raise Failure("%s: %s%s" % (name, reason, ("\n    " + tail.strip()) if tail.strip() else ""))


def status_text(code):
    if code < 0:
        return "killed by signal %d%s" % (-code, " (timeout)" if code == -9 else "")
    return "exit status %d" % code


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def new_result():
    return {"times": [], "cpu": [], "ratios": [], "cpu_ratios": [], "rss": 0, "out": None,
            "head": "", "failed": None}


def timed_run(measurer, name, argv, ok_codes, timeout, err, r):
    """One timed run of a row into its result; gives (wall, cpu) or None after a failure."""
    if r["failed"]:
        return None
    try:
        seconds, cpu, rss, status = spawn(measurer, argv, os.devnull, err, timeout)
        check_status(name, status, ok_codes, err)
    except Failure as exc:
        r["failed"] = str(exc)
        return None
    r["times"].append(seconds)
    r["cpu"].append(cpu)
    r["rss"] = max(r["rss"], rss)
    return seconds, cpu


def summarise(r):
    ok = r["times"] and not r["failed"]
    r["median"] = statistics.median(r["times"]) if ok else None
    r["ratio"] = statistics.median(r["ratios"]) if ok and r["ratios"] else None
    r["ratio_min"] = min(r["ratios"]) if ok and r["ratios"] else None
    r["cpu_ratio"] = statistics.median(r["cpu_ratios"]) if ok and r["cpu_ratios"] else None


def measure_table(table, tools, runs, timeout, cache):
    """Every row of one input in one reading.  The first row is the reference; in
    each round every other row runs right after a run of its reference (the
    first row, or the row it names), and its ratio is taken to that run, so
    that a change in the machine's load falls on both sides of the ratio
    alike."""
    path = table["path"]
    size = path.stat().st_size
    rows = table_rows(table, tools)
    err = str(cache / "stderr.txt")
    results = {name: new_result() for name, _, _, _ in rows}
    by_name = {name: (argv, ok_codes) for name, argv, ok_codes, _ in rows}
    warm(path)
    # The warm-up run of each row goes through a pipe, to count its output.
    for name, argv, ok_codes, _ in rows:
        out, head, code = run_through_pipe(argv, timeout)
        if code not in ok_codes:
            results[name]["failed"] = "%s: %s on %s" % (name, status_text(code), path.name)
            continue
        results[name]["out"] = out / size if size else 0.0
        results[name]["head"] = head.decode("latin-1").split("\n")[0].strip()
    first = rows[0][0]
    referenced = {reference for _, _, _, reference in rows if reference}
    for _ in range(runs):
        for name, argv, ok_codes, reference in rows[1:]:
            if name in referenced:
                continue  # runs before the rows that name it
            ref_name = reference or first
            ref_argv, ref_codes = by_name[ref_name]
            base = timed_run(tools["measure"], "%s on %s" % (ref_name, path.name), ref_argv,
                             ref_codes, timeout, err, results[ref_name])
            got = timed_run(tools["measure"], "%s on %s" % (name, path.name), argv, ok_codes,
                            timeout, err, results[name])
            if base and got and base[0] > 0 and base[1] > 0:
                results[name]["ratios"].append(got[0] / base[0])
                results[name]["cpu_ratios"].append(got[1] / base[1])
        if len(rows) == 1:
            timed_run(tools["measure"], first, rows[0][1], rows[0][2], timeout, err, results[first])
    for name in [first] + sorted(referenced):
        r = results[name]
        r["ratios"] = [1.0] * len(r["times"])
        r["cpu_ratios"] = [1.0] * len(r["times"])
    for r in results.values():
        summarise(r)
    return size, rows, results


def table_rows(table, tools):
    """(name, argv, exit statuses that are no failure, reference) of every row, the
    reference first; a row's reference is the row its paired runs are taken
    against (None: the first row's)."""
    name = table["path"].name
    rows = []
    if tools["floor"]:
        rows.append(("floor", [str(tools["floor"]), name], (0,), None))
    rows.append(("walk", [str(tools["walk"]), name], (0,), None))
    mode = MODE_OPTIONS[table["mode"]]
    # omfpeek exits with 1 when it counted errors, as it does on random bytes and
    # on the real libraries, some of whose records have bad checksums.
    for label, flags in SCENARIOS:
        rows.append((label, [str(tools["omfpeek"]), *mode, *flags, name], (0, 1), None))
    if tools["zyfloor"] and table["kind"] != "random":
        # Over the library's code bytes (random bytes hold none).
        rows.append(("zyfloor", [str(tools["zyfloor"]), code_runs_of(table["path"]).name], (0,), None))
        label, flags = DISASM_SCENARIO
        rows.append((label, [str(tools["omfpeek"]), *mode, *flags, name], (0, 1), "zyfloor"))
    return rows


def module_names(listing):
    """The module names of a +S listing's ModSiz lines ("ModSiz:%7lu\\t%s(%s)")."""
    names = []
    for line in listing.split(b"\n"):
        if line.startswith(b"ModSiz:") and line.endswith(b")"):
            rest = line[line.index(b"\t") + 1:]
            names.append(rest[rest.index(b"(") + 1:-1])
    return names


def measure_compare(table, tools, runs, timeout, cache):
    """--compare OLD NEW against +S OLD and +S NEW run one after the other, in rounds:
    the ratio of each round is the comparison's time over the two readings'."""
    old, new = table["old"], table["new"]
    omfpeek = str(tools["omfpeek"])
    rows = [("+S OLD", [omfpeek, "+S", old.name]), ("+S NEW", [omfpeek, "+S", new.name]),
            ("--compare", [omfpeek, "--compare", old.name, new.name])]
    err = str(cache / "stderr.txt")
    results = {name: new_result() for name, _ in rows}
    for path in (old, new):
        warm(path)
    sides = []
    for name, argv in rows:
        out, listing, code = run_through_pipe(argv, timeout, keep=name != "--compare")
        if code not in (0, 1):
            results[name]["failed"] = "%s: %s" % (name, status_text(code))
            continue
        results[name]["out"] = out
        if name != "--compare":
            names = module_names(listing)
            sides.append((len(names), sum(len(n) for n in names)))
    for _ in range(runs):
        got = [timed_run(tools["measure"], "%s (%s, %s)" % (name, old.name, new.name), argv,
                         (0, 1), timeout, err, results[name]) for name, argv in rows]
        if all(got):
            both = got[0][0] + got[1][0]
            both_cpu = got[0][1] + got[1][1]
            if both > 0 and both_cpu > 0:
                results["--compare"]["ratios"].append(got[2][0] / both)
                results["--compare"]["cpu_ratios"].append(got[2][1] / both_cpu)
    for r in results.values():
        summarise(r)
    return sides, rows, results


# ---- reporting ---------------------------------------------------------------------------

def mark(ok):
    return "OK" if ok else "OVER"


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def table_title(table):
    return "%s  %s" % (table["path"].name, "--modern" if table["mode"] == "modern" else "classic")


def ratio_judged(table):
    return table["kind"] in ("lib", "lib32") and table["label"].upper() == RATIO_TARGET_SIZE


def report_table(table, size, rows, results, verdicts):
    judged = ratio_judged(table)
    ref_name = rows[0][0]
    reference_of = {name: reference for name, _, _, reference in rows}
    print()
    print("%s  %s bytes, %s%s" % (table_title(table), format(size, ","), table["what"],
                                 "  (ratio targets apply here)" if judged else ""))
    for name in ("floor", "walk", "zyfloor"):
        if name in results and results[name].get("head"):
            print("  %s: %s" % (name, results[name]["head"]))
    print("  %-10s %9s %6s %8s %6s %9s %-5s %6s %10s %7s %-5s %7s" %
          ("scenario", "median s", "range", "x " + ref_name, "min x", "target", "", "cpu x",
           "peak RSS", "target", "", "out/in"))
    for name, _, _, _ in rows:
        r = results[name]
        if r["failed"]:
            print("  %-10s FAILED: %s" % (name, r["failed"]))
            verdicts.append(("crash", name, table_title(table)))
            continue
        rt = RATIO_TARGETS.get(name)
        ratio_target = ratio_mark = ""
        if rt is not None and judged:
            ratio_target, ratio_mark = "<= %.2f" % rt, mark(r["ratio"] <= rt)
            verdicts.append((ratio_mark, "%s ratio" % name, table_title(table)))
        if reference_of[name] == "zyfloor" and judged:
            # Its ratio is to the disassembly floor.
            ratio_target, ratio_mark = "<=%.1f zy" % DISASM_TARGET, mark(r["ratio"] <= DISASM_TARGET)
            verdicts.append((ratio_mark, "%s ratio to the disassembly floor" % name, table_title(table)))
        rss_target = rss_mark = ""
        if name not in ("floor", "walk", "zyfloor"):
            rss_target, rss_mark = "<= %d" % (RSS_TARGET_KIB // 1024), mark(r["rss"] <= RSS_TARGET_KIB)
            verdicts.append((rss_mark, "%s peak RSS" % name, table_title(table)))
        spread = (max(r["times"]) - min(r["times"])) / r["median"] if r["median"] else 0.0
        print("  %-10s %9.4f %5.0f%% %8.2f %6.2f %9s %-5s %6.2f %10s %7s %-5s %7.3f" %
              (name, r["median"], 100 * spread, r["ratio"], r["ratio_min"], ratio_target,
               ratio_mark, r["cpu_ratio"], mib(r["rss"]), rss_target, rss_mark, r["out"]))


def report_scaling(kind, mode, measured, verdicts):
    rows = [(t, size, res) for t, size, _, res in measured
            if t["kind"] == kind and t["mode"] == mode]
    if not rows:
        return
    judged = kind in ("lib", "lib32") and len(rows) > 1
    print()
    print("scaling, %s, %s: ns per input byte / peak RSS" %
          (KIND_TITLES[kind], "--modern" if mode == "modern" else "classic"))
    head = "  %-10s" % "scenario"
    for t, _, _ in rows:
        head += " %18s" % t["label"]
    head += "   %-20s %s" % ("ns/byte spread", "RSS growth")
    print(head)
    names = [name for name in rows[0][2]]
    for name in names:
        line = "  %-10s" % name
        per_byte, rss = [], []
        for _, size, res in rows:
            r = res.get(name)
            if r is None or r["median"] is None or not size:
                line += " %18s" % "-"
                continue
            per_byte.append(r["median"] * 1e9 / size)
            rss.append(r["rss"])
            line += " %8.3f %9s" % (per_byte[-1], mib(r["rss"]))
        if len(per_byte) > 1:
            spread = max(per_byte) / min(per_byte) - 1
            growth = rss[-1] - rss[0]
            # Random bytes end the walk wherever a stray header or an oversized
            # field happens to stand, so time per byte of file means little there.
            spread_text = "%5.1f %%" % (100 * spread) if kind != "random" else "-"
            growth_text = "%+.2f MiB" % (growth / 1024)
            if judged and name not in ("floor", "walk", "zyfloor"):
                spread_mark, growth_mark = mark(spread <= PER_BYTE_SPREAD), mark(growth <= RSS_FLAT_KIB)
                spread_text += " (<= 10 %%) %s" % spread_mark
                growth_text += " (<= %.1f) %s" % (RSS_FLAT_KIB / 1024, growth_mark)
                verdicts.append((spread_mark, "%s ns/byte across sizes" % name, "%s, %s" % (kind, mode)))
                verdicts.append((growth_mark, "%s RSS across sizes" % name, "%s, %s" % (kind, mode)))
            line += "   %-20s %s" % (spread_text, growth_text)
        print(line)


def compare_judged(table):
    return table.get("synthetic") or parse_size(table["label"]) >= parse_size(RATIO_TARGET_SIZE)


def report_compare(table, sides, rows, results, verdicts):
    judged = compare_judged(table)
    title = "--compare %s %s" % (table["old"].name, table["new"].name)
    print()
    print("%s  %s%s" % (title, table["what"], "  (targets apply here)" if judged else ""))
    failed = [name for name, _ in rows if results[name]["failed"]]
    for name in failed:
        print("  %-10s FAILED: %s" % (name, results[name]["failed"]))
        verdicts.append(("crash", name, title))
    if failed or len(sides) != 2:
        return
    modules = sides[0][0] + sides[1][0]
    names = (sides[0][1] + sides[1][1]) / modules if modules else 0.0
    print("  modules: %d OLD, %d NEW; module names %.1f bytes on average" %
          (sides[0][0], sides[1][0], names))
    print("  %-10s %9s %6s %10s %6s %9s %-5s %6s %10s %14s %9s %-5s" %
          ("run", "median s", "range", "x two +S", "min x", "target", "", "cpu x", "peak RSS",
           "B/module/side", "target", ""))
    base_rss = max(results["+S OLD"]["rss"], results["+S NEW"]["rss"])
    for name, _ in rows:
        r = results[name]
        spread = (max(r["times"]) - min(r["times"])) / r["median"] if r["median"] else 0.0
        if name != "--compare":
            print("  %-10s %9.4f %5.0f%% %10s %6s %9s %-5s %6s %10s" %
                  (name, r["median"], 100 * spread, "", "", "", "", "", mib(r["rss"])))
            continue
        ratio_target = ratio_mark = bytes_target = bytes_mark = ""
        # Beyond what reading the files takes, per module of either side, less
        # the bytes of the names themselves.
        per_module = (r["rss"] - base_rss) * 1024 / modules - names if modules else 0.0
        if judged:
            ratio_target, ratio_mark = "<= %.1f" % COMPARE_RATIO_TARGET, mark(r["ratio"] <= COMPARE_RATIO_TARGET)
            bytes_target, bytes_mark = "<= %d" % COMPARE_BYTES_TARGET, mark(per_module <= COMPARE_BYTES_TARGET)
            verdicts.append((ratio_mark, "--compare ratio", title))
            verdicts.append((bytes_mark, "--compare memory per module", title))
        print("  %-10s %9.4f %5.0f%% %10.2f %6.2f %9s %-5s %6.2f %10s %14.1f %9s %-5s" %
              (name, r["median"], 100 * spread, r["ratio"], r["ratio_min"], ratio_target,
               ratio_mark, r["cpu_ratio"], mib(r["rss"]), per_module, bytes_target, bytes_mark))


def report_summary(measured, compared):
    """The ratios of the targets in one table, median (smallest) of the paired
    runs, as the project's notes quote them."""
    columns = []
    for kind, mode, title in (("lib", "classic", "classic"), ("lib", "modern", "`--modern`"),
                              ("lib32", "modern", "`--modern`")):
        for t, _, _, res in measured:
            if t["kind"] == kind and t["mode"] == mode and ratio_judged(t):
                columns.append(("%s %s" % (t["path"].name, title), res))
    if not columns:
        return
    print()
    print("summary: median (smallest) of the paired ratios to the %s" %
          ("floor" if "floor" in columns[0][1] else "walk"))
    print()
    print("| | %s | goal, each column |" % " | ".join(title for title, _ in columns))
    print("|---|%s---|" % ("---|" * len(columns)))
    for name, _ in SCENARIOS:
        if name not in RATIO_TARGETS:
            continue
        cells = []
        for _, res in columns:
            r = res.get(name)
            cells.append("%.2f× (%.2f×)" % (r["ratio"], r["ratio_min"]) if r and r["ratio"] else "-")
        label = "`%s`" % name if name.startswith("--") else name
        print("| %s | %s | ≤ %.2f× |" % (label, " | ".join(cells), RATIO_TARGETS[name]))
    for t, sides, _, res in compared:
        r = res["--compare"]
        if r["ratio"] is None or not compare_judged(t) or len(sides) != 2:
            continue
        modules = sides[0][0] + sides[1][0]
        base_rss = max(res["+S OLD"]["rss"], res["+S NEW"]["rss"])
        per_module = (r["rss"] - base_rss) * 1024 / modules - (sides[0][1] + sides[1][1]) / modules
        print("\n`--compare %s %s`: %.2f× (%.2f×) the two `+S` runs (goal ≤ %.1f×); peak %s, "
              "%.1f bytes per module per side beside the names (goal ≤ %d)" %
              (t["old"].name, t["new"].name, r["ratio"], r["ratio_min"], COMPARE_RATIO_TARGET,
               mib(r["rss"]), per_module, COMPARE_BYTES_TARGET))


def cpu_model():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown cpu"


def load_average():
    try:
        return "load %s" % " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        return "load unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", metavar="DIR", help="take omfpeek (and bench/omfpeek-walk, if built) from this build folder")
    ap.add_argument("--omfpeek", metavar="PROG", help="measure this program instead of the built omfpeek")
    ap.add_argument("--sizes", default="10M,100M,1G", help="input sizes (default 10M,100M,1G)")
    ap.add_argument("--kinds", default="lib,lib32,random,compare",
                    help="inputs to measure (default lib,lib32,random,compare)")
    ap.add_argument("--runs", type=int, default=5, help="paired runs per scenario, after one warm-up (default 5)")
    ap.add_argument("--quick", action="store_true", help="smoke run: 10M only, 3 runs")
    ap.add_argument("--strict", action="store_true", help="exit 1 when a target is exceeded")
    ap.add_argument("--cache", metavar="DIR", default=str(BENCH / ".cache"),
                    help="where inputs and builds are kept (default bench/.cache)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds allowed for one run (default 600)")
    args = ap.parse_args()
    if args.quick:
        args.sizes, args.runs = "10M", 3
    labels = [s.strip() for s in args.sizes.split(",") if s.strip()]
    kinds = {k.strip() for k in args.kinds.split(",") if k.strip()}
    unknown = kinds - {"lib", "lib32", "random", "compare"}
    if unknown:
        ap.error("unknown kind %s" % ", ".join(sorted(unknown)))
    if args.runs < 1 or not labels:
        ap.error("need at least one size and one run")

    cache = Path(args.cache).resolve()
    cache.mkdir(parents=True, exist_ok=True)
    omfpeek, walker, measurer = find_binaries(args, cache)
    floor = build_floor(cache)
    if floor is None:
        print("floor skipped: %s or a C compiler is not there; the walk is the reference" %
              FLOOR_SOURCE, file=sys.stderr, flush=True)
    zyfloor = build_disassembly_floor(cache) if "lib" in kinds or "lib32" in kinds else None
    tools = {"omfpeek": omfpeek, "walk": walker, "measure": measurer, "floor": floor,
             "zyfloor": zyfloor}
    inputs = make_inputs(cache, labels, kinds)
    order = {"lib": 0, "lib32": 1, "random": 2, "compare": 3}
    inputs.sort(key=lambda t: order[t["kind"]])

    print("omfpeek benchmark  %s  %s, %d cpus, %s at the start" %
          (time.strftime("%Y-%m-%d %H:%M"), cpu_model(), os.cpu_count() or 0, load_average()))
    print("omfpeek  %s" % omfpeek)
    print("floor    %s" % (floor or "(not built: the walk is the reference)"))
    print("walk     %s" % walker)
    print("zyfloor  %s" % (zyfloor or "(not built: the disassembly floor is skipped)"))
    print("%d paired runs after one warm-up, page cache warm, output to /dev/null" % args.runs)

    os.chdir(cache)                  # short relative names for omfpeek's 8.3 expansion
    measured, compared, verdicts = [], [], []
    for inp in inputs:
        if inp["kind"] == "compare":
            print("measuring --compare %s %s ..." % (inp["old"].name, inp["new"].name),
                  file=sys.stderr, flush=True)
            sides, rows, results = measure_compare(inp, tools, args.runs, args.timeout, cache)
            compared.append((inp, sides, rows, results))
            report_compare(inp, sides, rows, results, verdicts)
            sys.stdout.flush()
            continue
        for mode in KIND_MODES[inp["kind"]]:
            table = dict(inp, mode=mode)
            print("measuring %s ..." % table_title(table), file=sys.stderr, flush=True)
            size, rows, results = measure_table(table, tools, args.runs, args.timeout, cache)
            measured.append((table, size, rows, results))
            report_table(table, size, rows, results, verdicts)
            sys.stdout.flush()
    for kind, modes in KIND_MODES.items():
        for mode in modes:
            report_scaling(kind, mode, [(t, s, r, res) for t, s, r, res in measured], verdicts)
    report_summary(measured, compared)

    over = [v for v in verdicts if v[0] == "OVER"]
    crashes = [v for v in verdicts if v[0] == "crash"]
    judged = sum(1 for v in verdicts if v[0] in ("OK", "OVER"))
    print()
    print("%s at the end" % load_average())
    if not any(ratio_judged(t) for t, _, _, _ in measured):
        print("ratio targets not judged: they apply to the %s libraries" % RATIO_TARGET_SIZE)
    print("targets: %d judged, %d OK, %d OVER%s" % (judged, judged - len(over), len(over),
          "".join("\n  OVER  %s (%s)" % (what, where) for _, what, where in over)))
    if crashes:
        print("FAILED runs: %d" % len(crashes))
        return 1
    return 1 if (args.strict and over) else 0


if __name__ == "__main__":
    sys.exit(main())
