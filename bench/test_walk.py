#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the baseline walker: hand-built files with known answers, then the
walker against a byte-at-a-time model of the same framing on many generated
inputs, then the benchmark's own library generator.

  python3 bench/test_walk.py PATH/TO/omfpeek-walk
"""

import random
import re
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True      # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import run  # noqa: E402  (the benchmark's generators)

failures = []


def rec(rtype, contents, checksum=None):
    body = bytes([rtype]) + struct.pack("<H", len(contents) + 1) + bytes(contents)
    return body + bytes([(-sum(body)) & 0xFF if checksum is None else checksum])


def libhdr(dictionary, page=16):
    contents = struct.pack("<IHB", dictionary, 1, 0).ljust(page - 4, b"\0")
    return bytes([0xF0]) + struct.pack("<H", page - 3) + contents + b"\0"


def model(data):
    """omfpeek's reader and dump loop reduced to framing, one byte at a time."""
    limit, pos, ended = len(data), 0, False
    records = walked = mismatches = 0

    def next_byte():
        nonlocal pos, walked, ended
        # The limit is a signed 32-bit file offset.
        signed = limit - (1 << 32) if limit & 0x80000000 else limit
        if ended or pos >= signed or pos >= len(data):
            ended = True
            return 0
        pos += 1
        walked += 1
        return data[pos - 1]

    while True:
        rtype = next_byte()
        if ended:
            break
        if rtype == 0:
            continue
        records += 1
        lo, hi = next_byte(), next_byte()
        length = lo | hi << 8
        if rtype == 0xF0:
            field = [next_byte() for _ in range(8)]
            limit = field[0] | field[1] << 8 | field[2] << 16 | field[3] << 24
            for _ in range((length - 8) & 0xFFFF):
                next_byte()
            continue
        total = rtype + lo + hi + sum(next_byte() for _ in range(length))
        if total & 0xFF and rtype != 0xF1:
            mismatches += 1
    return records, walked, mismatches


def walk(walker, data, tmp):
    path = Path(tmp) / "input.bin"
    path.write_bytes(data)
    out = subprocess.run([walker, str(path)], capture_output=True, text=True)
    m = re.fullmatch(r"(\d+) records, (\d+) bytes walked, (\d+) checksum mismatches\n", out.stdout)
    if out.returncode != 0 or not m:
        return ("status %d" % out.returncode, out.stdout, out.stderr)
    return tuple(int(x) for x in m.groups())


def check(name, have, want):
    if have != want:
        failures.append("%s: have %s, want %s" % (name, have, want))


THEADR = rec(0x80, b"\x04MAIN")                 # 9 bytes
MODEND = rec(0x8A, b"\x00")                     # 5 bytes
LONG = rec(0xA0, bytes(range(256)) * 255 + bytes(254))   # length 65535, the largest


def hand_built_cases():
    lib_body = THEADR + MODEND + b"\0" * 16
    trailer_at = 16 + len(lib_body)
    trailer = rec(0xF1, b"\0" * 8, checksum=0x55)   # a trailer's checksum is not tested
    dict_at = trailer_at + len(trailer)
    dictionary = THEADR * 3 + b"\x77" * 40          # would be records, and bad ones
    short_hdr = bytes([0xF0, 5, 0]) + struct.pack("<I", 0x7FFFFFFF) + b"\0" * 4
    return [
        # name, bytes, (records, bytes walked, mismatches)
        ("empty file", b"", (0, 0, 0)),
        ("zeros only", b"\0" * 100_000, (0, 100_000, 0)),
        ("one good record", THEADR, (1, 9, 0)),
        ("bad checksum", rec(0x80, b"\x04MAIN", checksum=0x12), (1, 9, 1)),
        ("stored checksum 0 is tested too", rec(0x80, b"\x04MAIN", checksum=0), (1, 9, 1)),
        ("zeros between records", b"\0" * 7 + THEADR + b"\0" * 70_000 + MODEND + b"\0" * 3,
         (2, 7 + 9 + 70_000 + 5 + 3, 0)),
        ("record cut off by the end, summed over zeros", THEADR[:6], (1, 6, 1)),
        ("cut-off record whose bytes sum to 0", bytes([0x80, 0x10, 0x00, 0x70]), (1, 4, 0)),
        ("length field cut off", bytes([0x88, 0x05]), (1, 2, 1)),
        ("largest record across 64 KiB blocks", b"\0" * 65_530 + LONG + THEADR,
         (2, 65_530 + 65_538 + 9, 0)),
        ("library stops at its dictionary",
         libhdr(dict_at) + lib_body + trailer + dictionary, (4, dict_at, 0)),
        ("dictionary offset past the file's end", libhdr(1 << 30) + THEADR, (2, 16 + 9, 0)),
        ("dictionary offset with the top bit set ends at once",
         libhdr(0x80000000) + THEADR, (1, 11, 0)),
        ("dictionary offset inside the header ends its fields", libhdr(4) + THEADR, (1, 11, 0)),
        ("header shorter than its fields skips (length - 8) mod 65536",
         short_hdr + b"\x99" * 65_533 + THEADR, (2, 11 + 65_533 + 9, 0)),
        ("header cut off by the end", bytes([0xF0, 0x0D, 0x00, 0x20]), (1, 4, 0)),
        ("header cut off by an earlier limit leaves the data ended",
         libhdr(30) + THEADR + libhdr(1000) + THEADR * 3, (3, 30, 0)),
        ("second header lowers the limit behind the walk",
         libhdr(1 << 20) + THEADR + libhdr(10) + THEADR, (3, 16 + 9 + 11, 0)),
    ]


def generated_stream(rng):
    """A file of short, mostly well-formed records, with the awkward ones mixed in."""
    out = bytearray()
    for _ in range(rng.randrange(1, 60)):
        pick = rng.random()
        if pick < 0.15:
            out += b"\0" * rng.randrange(1, 300)
        elif pick < 0.22:
            # A library header whose limit lands before, inside or after the data.
            limit = rng.choice([0, len(out) + rng.randrange(0, 2000), rng.randrange(0, 1 << 32)])
            length = rng.choice([5, 8, 13, rng.randrange(0, 600)])
            out += bytes([0xF0]) + struct.pack("<HI", length, limit) + rng.randbytes(rng.randrange(0, 40))
        elif pick < 0.25:
            out += rng.randbytes(rng.randrange(1, 40))
        else:
            rtype = rng.choice([0x80, 0x88, 0x8A, 0x96, 0xA0, 0xF1, rng.randrange(1, 256)])
            r = bytearray(rec(rtype, rng.randbytes(rng.randrange(0, 200))))
            if rng.random() < 0.2:
                r[rng.randrange(len(r))] ^= 1 << rng.randrange(8)
            out += r
    if rng.random() < 0.3:
        del out[rng.randrange(len(out) + 1):]
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    walker = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for name, data, want in hand_built_cases():
            check("model: " + name, model(data), want)
            check(name, walk(walker, data, tmp), want)

        rng = random.Random(8)
        inputs = [("random bytes %d" % i, rng.randbytes(rng.choice([1, 3, 64 << 10, 200_000])))
                  for i in range(8)]
        inputs += [("generated stream %d" % i, generated_stream(rng)) for i in range(300)]
        for name, data in inputs:
            check(name, walk(walker, data, tmp), model(data))

        # The benchmark's own libraries: every record checks out, the walk ends
        # exactly at the dictionary.
        lib = Path(tmp) / "gen.lib"
        run.write_library(lib, run.synthetic_modules(8), 300_000)
        data = lib.read_bytes()
        dict_at = struct.unpack_from("<I", data, 3)[0]
        have = walk(walker, data, tmp)
        check("generated library", have[1:], (dict_at, 0))
        check("generated library against the model", have, model(data))
        if not 0 < len(data) - dict_at <= 512 or data[0] != 0xF0:
            failures.append("generated library: dictionary at %d of %d bytes" % (dict_at, len(data)))

    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
