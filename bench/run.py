#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""omfpeek benchmark: the whole listing against a bare walk of the records.

  python3 bench/run.py [--build DIR] [--sizes 10M,100M,1G] [--runs N] [--quick]

Builds omfpeek and the baseline walker (or takes them from --build DIR), makes
its inputs once into a cache folder (libraries of real modules and random bytes
of each size), times the baseline and each omfpeek scenario with the page cache
warm and the output thrown away, and prints medians, ratios to the baseline,
peak resident memory and output volume beside the targets, then a scaling
table. Exceeding a target is reported; only a crash (or --strict) makes the
exit status non-zero. See bench/README.md.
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
CORPUS = SHARED / "corpus"
DIGITALMARS = CORPUS / "digitalmars"
NASM_FIXTURES = REPO / "tests" / "fixtures" / "nasm"

# (label, omfpeek flags); the baseline is the walker.
SCENARIOS = [
    ("baseline", None),
    ("+S", "+S"),
    ("+SV", "+SV"),
    ("+R", "+R"),
    ("+AV", "+AV"),
    ("+AVH", "+AVH"),
    ("+AVHLU", "+AVHLU"),
]

# Median wall time over the baseline's, on the 100M library of real modules.
RATIO_TARGETS = {"+S": 1.5, "+SV": 2.0, "+R": 2.5, "+AV": 5.0, "+AVH": 8.0}
RATIO_TARGET_SIZE = "100M"
RSS_TARGET_KIB = 8 * 1024          # every omfpeek scenario, every input
RSS_FLAT_KIB = 512                 # the same at the largest size as at the smallest
PER_BYTE_SPREAD = 0.10             # time per byte across sizes, library inputs

SEED = 1

# The scaling tables, in the order they are printed.
KIND_TITLES = {"lib": "libraries", "random": "random bytes",
               "lib32": "32-bit libraries, --modern"}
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


def write_library(path, modules, target, page=LIB_PAGE, seed=SEED):
    """Header page, modules repeated in a seeded order on page boundaries until the
    target size, trailer up to a 512-byte boundary, a one-block zero dictionary."""
    rng = random.Random(seed)
    pad = lambda n: (-n) % page
    tail = 2 * page + 512 + 512      # room for the trailer and the dictionary
    with open(path, "wb") as out:
        out.write(b"\0" * page)      # header, rewritten at the end
        written = page
        chunk = []
        order = []
        while True:
            if not order:
                order = list(range(len(modules)))
                rng.shuffle(order)
            mod = modules[order.pop()]
            size = len(mod) + pad(len(mod))
            if written + size + tail > target:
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


# ---- inputs ------------------------------------------------------------------------------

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


def make_inputs(cache, labels):
    prefix, what, modules = library_source()
    inputs = []
    for label in labels:
        size = parse_size(label)
        lib = cache / short_name(prefix, label, ".lib")
        rnd = cache / short_name("rnd", label, ".bin")
        if not lib.exists() or not rnd.exists():
            print("making %s and %s ..." % (lib.name, rnd.name), file=sys.stderr, flush=True)
            tmp_lib, tmp_rnd = lib.with_suffix(".tmp1"), rnd.with_suffix(".tmp2")
            if modules is None:
                subprocess.run([sys.executable, str(MKLIB), "--size", label, "-o", str(tmp_lib),
                                "--seed", str(SEED), "--garbage", str(tmp_rnd)],
                               check=True, stdout=subprocess.DEVNULL)
            else:
                write_library(tmp_lib, modules, size)
                write_random(tmp_rnd, tmp_lib.stat().st_size)
            tmp_lib.rename(lib)
            tmp_rnd.rename(rnd)
        inputs.append({"label": label, "kind": "lib", "path": lib, "what": what})
        inputs.append({"label": label, "kind": "random", "path": rnd, "what": "random bytes"})
    sources = sources_32bit()
    if not sources:
        print("32-bit library skipped: %s or %s is not there" % (MKLIB, DIGITALMARS),
              file=sys.stderr, flush=True)
        return inputs
    for label in labels:
        lib = cache / short_name("dm", label, ".lib")
        if not lib.exists():
            print("making %s ..." % lib.name, file=sys.stderr, flush=True)
            tmp_lib = lib.with_suffix(".tmp1")
            argv = [sys.executable, str(MKLIB), "--size", label, "-o", str(tmp_lib), "--seed", str(SEED)]
            for src in sources:
                argv += ["--source", str(src)]
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
            tmp_lib.rename(lib)
        inputs.append({"label": label, "kind": "lib32", "path": lib, "modern": True,
                       "what": "32-bit Digital Mars modules (mklib.py), read with --modern"})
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
                                    "-j", str(os.cpu_count() or 2)],
                                   stdout=f, stderr=subprocess.STDOUT).returncode == 0
    if not ok:
        sys.exit("building %s failed; see %s" % (target, log))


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


def count_output(argv, timeout):
    """Runs argv once through a pipe and counts what it writes on standard output."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    total, head = 0, b""
    while True:
        block = proc.stdout.read(1 << 20)
        if not block:
            break
        if not total:
            head = block[:200]
        total += len(block)
    proc.wait()
    timer.cancel()
    return total, head, proc.returncode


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


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def measure(inp, omfpeek, walker, measurer, runs, timeout, cache):
    path = inp["path"]
    size = path.stat().st_size
    argvs = {}
    for name, flags in SCENARIOS:
        mode = ["--modern"] if inp.get("modern") else []
        argvs[name] = [str(walker), path.name] if flags is None else [str(omfpeek), *mode, flags, path.name]
    err = str(cache / "stderr.txt")
    results = {name: {"times": [], "cpu": [], "rss": 0, "out": None, "failed": None} for name, _ in SCENARIOS}
    warm(path)
    # The warm-up run of each scenario goes through a pipe, to count its output.
    for name, _ in SCENARIOS:
        ok_codes = (0,) if name == "baseline" else (0, 1)
        try:
            out, head, code = count_output(argvs[name], timeout)
            if code not in ok_codes:
                how = "killed by signal %d%s" % (-code, " (timeout)" if code == -9 else "") \
                    if code < 0 else "exit status %d" % code
                raise Failure("%s: %s on %s" % (name, how, path.name))
            results[name]["out"] = out / size if size else 0.0
            results[name]["head"] = head.decode("latin-1").strip()
        except Failure as exc:
            results[name]["failed"] = str(exc)
    # Then the timed runs, round-robin, so that drift hits every scenario alike.
    for _ in range(runs):
        for name, _ in SCENARIOS:
            r = results[name]
            if r["failed"]:
                continue
            try:
                seconds, cpu, rss, status = spawn(measurer, argvs[name], os.devnull, err, timeout)
                check_status("%s on %s" % (name, path.name), status,
                             (0,) if name == "baseline" else (0, 1), err)
            except Failure as exc:
                r["failed"] = str(exc)
                continue
            r["times"].append(seconds)
            r["cpu"].append(cpu)
            r["rss"] = max(r["rss"], rss)
    for r in results.values():
        r["median"] = statistics.median(r["times"]) if r["times"] and not r["failed"] else None
        r["cpu_median"] = statistics.median(r["cpu"]) if r["cpu"] and not r["failed"] else None
    return size, results


# ---- reporting ---------------------------------------------------------------------------

def mark(ok):
    return "OK" if ok else "OVER"


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def report_input(inp, size, results, verdicts):
    base = results["baseline"]["median"]
    judged = inp["kind"] in ("lib", "lib32") and inp["label"].upper() == RATIO_TARGET_SIZE
    print()
    print("%s  %s bytes, %s%s" % (inp["path"].name, format(size, ","), inp["what"],
                                 "  (ratio targets apply here)" if judged else ""))
    if results["baseline"].get("head"):
        print("  walk: %s" % results["baseline"]["head"])
    print("  %-9s %10s %6s %8s %9s %-5s %7s %10s %9s %-5s %8s" %
          ("scenario", "median s", "range", "x base", "target", "", "cpu x", "peak RSS", "target", "", "out/in"))
    for name, _ in SCENARIOS:
        r = results[name]
        if r["failed"]:
            print("  %-9s FAILED: %s" % (name, r["failed"]))
            verdicts.append(("crash", name, inp["path"].name))
            continue
        ratio = r["median"] / base if base else float("nan")
        rt = RATIO_TARGETS.get(name)
        ratio_target = ratio_mark = ""
        if rt is not None and judged:
            ratio_target, ratio_mark = "<= %.1f" % rt, mark(ratio <= rt)
            verdicts.append((ratio_mark, "%s ratio" % name, inp["path"].name))
        rss_target = rss_mark = ""
        if name != "baseline":
            rss_target, rss_mark = "<= %d" % (RSS_TARGET_KIB // 1024), mark(r["rss"] <= RSS_TARGET_KIB)
            verdicts.append((rss_mark, "%s peak RSS" % name, inp["path"].name))
        spread = (max(r["times"]) - min(r["times"])) / r["median"] if r["median"] else 0.0
        base_cpu = results["baseline"]["cpu_median"]
        cpu_ratio = r["cpu_median"] / base_cpu if base_cpu else float("nan")
        print("  %-9s %10.4f %5.0f%% %8.2f %9s %-5s %7.2f %10s %9s %-5s %8.3f" %
              (name, r["median"], 100 * spread, ratio, ratio_target, ratio_mark, cpu_ratio,
               mib(r["rss"]), rss_target, rss_mark, r["out"]))


def report_scaling(kind, measured, verdicts):
    rows = [(inp, size, res) for inp, size, res in measured if inp["kind"] == kind]
    if not rows:
        return
    judged = kind in ("lib", "lib32") and len(rows) > 1
    print()
    print("scaling, %s: ns per input byte / peak RSS" % KIND_TITLES[kind])
    head = "  %-9s" % "scenario"
    for inp, _, _ in rows:
        head += " %18s" % inp["label"]
    head += "   %-20s %s" % ("ns/byte spread", "RSS growth")
    print(head)
    for name, _ in SCENARIOS:
        line = "  %-9s" % name
        per_byte, rss = [], []
        for _, size, res in rows:
            r = res[name]
            if r["median"] is None or not size:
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
            if judged and name != "baseline":
                spread_mark, growth_mark = mark(spread <= PER_BYTE_SPREAD), mark(growth <= RSS_FLAT_KIB)
                spread_text += " (<= 10 %%) %s" % spread_mark
                growth_text += " (<= %.1f) %s" % (RSS_FLAT_KIB / 1024, growth_mark)
                verdicts.append((spread_mark, "%s ns/byte across sizes" % name, kind))
                verdicts.append((growth_mark, "%s RSS across sizes" % name, kind))
            line += "   %-20s %s" % (spread_text, growth_text)
        print(line)


def cpu_model():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown cpu"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", metavar="DIR", help="take omfpeek (and bench/omfpeek-walk, if built) from this build folder")
    ap.add_argument("--omfpeek", metavar="PROG", help="measure this program instead of the built omfpeek")
    ap.add_argument("--sizes", default="10M,100M,1G", help="input sizes (default 10M,100M,1G)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per scenario, after one warm-up (default 5)")
    ap.add_argument("--quick", action="store_true", help="smoke run: 10M only, 3 runs")
    ap.add_argument("--strict", action="store_true", help="exit 1 when a target is exceeded")
    ap.add_argument("--cache", metavar="DIR", default=str(BENCH / ".cache"),
                    help="where inputs and builds are kept (default bench/.cache)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds allowed for one run (default 600)")
    args = ap.parse_args()
    if args.quick:
        args.sizes, args.runs = "10M", 3
    labels = [s.strip() for s in args.sizes.split(",") if s.strip()]
    if args.runs < 1 or not labels:
        ap.error("need at least one size and one run")

    cache = Path(args.cache).resolve()
    cache.mkdir(parents=True, exist_ok=True)
    omfpeek, walker, measurer = find_binaries(args, cache)
    inputs = make_inputs(cache, labels)

    print("omfpeek benchmark  %s  %s, %d cpus" % (time.strftime("%Y-%m-%d %H:%M"), cpu_model(), os.cpu_count() or 0))
    print("omfpeek  %s" % omfpeek)
    print("baseline %s" % walker)
    print("medians of %d runs after one warm-up, page cache warm, output to /dev/null" % args.runs)

    os.chdir(cache)                  # short relative names for omfpeek's 8.3 expansion
    measured, verdicts = [], []
    for inp in inputs:
        print("measuring %s ..." % inp["path"].name, file=sys.stderr, flush=True)
        size, results = measure(inp, omfpeek, walker, measurer, args.runs, args.timeout, cache)
        measured.append((inp, size, results))
        report_input(inp, size, results, verdicts)
        sys.stdout.flush()
    for kind in KIND_TITLES:
        report_scaling(kind, measured, verdicts)

    over = [v for v in verdicts if v[0] == "OVER"]
    crashes = [v for v in verdicts if v[0] == "crash"]
    judged = sum(1 for v in verdicts if v[0] in ("OK", "OVER"))
    print()
    if not any(inp["kind"] != "random" and inp["label"].upper() == RATIO_TARGET_SIZE for inp in inputs):
        print("ratio targets not judged: they apply to the %s library" % RATIO_TARGET_SIZE)
    print("targets: %d judged, %d OK, %d OVER%s" % (judged, judged - len(over), len(over),
          "".join("\n  OVER  %s (%s)" % (what, where) for _, what, where in over)))
    if crashes:
        print("FAILED runs: %d" % len(crashes))
        return 1
    return 1 if (args.strict and over) else 0


if __name__ == "__main__":
    sys.exit(main())
