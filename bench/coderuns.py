#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The code bytes of an OMF object or library, as runs for the disassembly floor.

  coderuns.py INPUT OUTPUT

Writes each run of contiguous code bytes as a 4-byte little-endian header (bit
31 set for 32-bit code, the rest the run's length) and the bytes: the format
that ../shared/tools/zyfloor.c reads.  Code is what --disassemble disassembles:
per module, the segments whose class name ends in CODE or whose name ends in
TEXT, and the COMDATs that hold code, rebuilt from LEDATA, LIDATA (expanded)
and COMDAT records; gaps split a segment into runs, and later data overwrite
earlier.  Written apart from omfpeek, so that the floor does not take its
bytes from the program it measures.
"""

import struct
import sys

DICTIONARY_HEADER = 0xF0


def index(data, pos):
    b = data[pos] if pos < len(data) else 0
    if b & 0x80:
        low = data[pos + 1] if pos + 1 < len(data) else 0
        return ((b & 0x7F) << 8) | low, pos + 2
    return b, pos + 1


def name(data, pos):
    n = data[pos] if pos < len(data) else 0
    return bytes(data[pos + 1:pos + 1 + n]), pos + 1 + n


def number(data, pos, size):
    return int.from_bytes(bytes(data[pos:pos + size]).ljust(size, b"\0"), "little"), pos + size


def expand(data, repeat_bytes, limit=1 << 24):
    """LIDATA blocks expanded; a block cut off expands to what it has."""
    out = bytearray()

    def block(pos):
        if len(data) - pos < repeat_bytes + 2:
            return len(data), b""
        repeat, pos = number(data, pos, repeat_bytes)
        blocks, pos = number(data, pos, 2)
        if blocks == 0:
            if pos >= len(data):
                return pos, b""
            n = data[pos]
            body = bytes(data[pos + 1:pos + 1 + n])
            return pos + 1 + n, body * repeat if len(body) * repeat <= limit else body
        body = bytearray()
        for _ in range(blocks):
            if pos >= len(data):
                break
            pos, part = block(pos)
            body += part
        return pos, bytes(body) * repeat if len(body) * repeat <= limit else bytes(body)

    pos = 0
    while pos < len(data):
        pos, part = block(pos)
        out += part
    return bytes(out)


class Module:
    def __init__(self):
        self.names = [b""]
        self.segments = [None]   # (name, class, use32)
        self.images = {}          # key -> (use32, [(offset, bytes)])
        self.comdats = {}         # name index -> key of its last COMDAT
        self.easy = False

    def add(self, key, use32, offset, data):
        self.images.setdefault(key, (use32, []))[1].append((offset, data))

    def runs(self):
        for key in self.images:
            use32, pieces = self.images[key]
            spans = []
            for offset, data in sorted(pieces, key=lambda p: p[0]):
                end = offset + len(data)
                if spans and offset <= spans[-1][1]:
                    spans[-1][1] = max(spans[-1][1], end)
                else:
                    spans.append([offset, end])
            for start, end in spans:
                run = bytearray(end - start)
                for offset, data in pieces:  # in the order they came: later wins
                    if start <= offset < end:
                        run[offset - start:offset - start + len(data)] = data
                if run:
                    yield use32, bytes(run)


def is_code(seg_name, class_name):
    return class_name.upper().endswith(b"CODE") or seg_name.upper().endswith(b"TEXT")


def code_runs(data):
    module = Module()
    module_open = False  # a THEADR inside a module names a source file
    pos, limit = 0, len(data)
    while pos + 3 <= limit:
        rtype = data[pos]
        if rtype == 0:
            pos += 1
            continue
        length = data[pos + 1] | data[pos + 2] << 8
        body = data[pos + 3:pos + 3 + max(length - 1, 0)]
        wide = rtype & 1
        four = 4 if (wide or module.easy) else 2
        if rtype == DICTIONARY_HEADER:
            dictionary = struct.unpack_from("<I", data, pos + 3)[0]
            if dictionary >= pos + 3 + length:
                limit = min(limit, dictionary)
        elif rtype == 0x80:
            if not module_open:
                yield from module.runs()
                module = Module()
                module_open = True
        elif rtype in (0x8A, 0x8B):
            yield from module.runs()
            module = Module()
            module_open = False
        elif rtype == 0x88 and len(body) >= 7 and body[1] == 0xAA and body[2:7] == b"80386":
            module.easy = True
        elif rtype in (0x96, 0xCA):
            p = 0
            while p < len(body):
                n, p = name(body, p)
                module.names.append(n)
        elif rtype in (0x98, 0x99):
            acbp = body[0] if body else 0
            p = 1 + (3 if acbp >> 5 == 0 else 0) + four
            seg, p = index(body, p)
            cls, p = index(body, p)
            _, p = index(body, p)
            use32 = bool(acbp & 1)
            if module.easy:
                use32 = p >= len(body) or bool(body[p] & 4)
            nm = module.names[seg] if seg < len(module.names) else b""
            cn = module.names[cls] if cls < len(module.names) else b""
            module.segments.append((nm, cn, use32))
            if is_code(nm, cn):
                # Runs in the order the segments and COMDATs were defined.
                module.images[("seg", len(module.segments) - 1)] = (use32, [])
        elif rtype in (0xA0, 0xA1, 0xA2, 0xA3):
            seg, p = index(body, 0)
            offset, p = number(body, p, four)
            if 0 < seg < len(module.segments):
                nm, cn, use32 = module.segments[seg]
                if is_code(nm, cn):
                    chunk = bytes(body[p:])
                    if rtype in (0xA2, 0xA3):
                        chunk = expand(chunk, 4 if wide else 2)
                    top = 1 << (32 if use32 else 16)
                    chunk = chunk[:max(0, top - offset)]
                    module.add(("seg", seg), use32, offset, chunk)
        elif rtype in (0xC2, 0xC3):
            flags, attributes = body[0], body[1]
            offset, p = number(body, 3, 4 if wide else 2)
            _, p = index(body, p)
            allocation = attributes & 0x0F
            segment = None
            if allocation == 0:
                _, p = index(body, p)
                seg, p = index(body, p)
                if seg == 0:
                    p += 2
                if 0 < seg < len(module.segments):
                    segment = module.segments[seg]
            nm, p = index(body, p)
            code = bool(flags & 0x08) or allocation in (1, 3) or (
                segment is not None and is_code(segment[0], segment[1]))
            use32 = bool(wide) or allocation in (3, 4) or (segment is not None and segment[2])
            chunk = bytes(body[p:])
            if flags & 0x02:
                chunk = expand(chunk, 4 if wide else 2)
            if flags & 0x01 and nm in module.comdats:
                key = module.comdats[nm]
            else:
                key = ("comdat", pos)
                module.comdats[nm] = key
            if code:
                module.add(key, use32, offset, chunk)
        pos += 3 + length
    yield from module.runs()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: coderuns.py INPUT OUTPUT")
    data = open(sys.argv[1], "rb").read()
    runs = total = 0
    with open(sys.argv[2], "wb") as out:
        for use32, run in code_runs(data):
            out.write(struct.pack("<I", len(run) | (0x80000000 if use32 else 0)))
            out.write(run)
            runs += 1
            total += len(run)
    print("%d runs, %d bytes of code" % (runs, total))


if __name__ == "__main__":
    main()
