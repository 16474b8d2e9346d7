#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""omflib.py - the project's own OMF librarian (Python 3 standard library only).

Packs 16-bit OMF object modules into a library:

    omflib.py -o OUT.LIB [--page-size N] A.OBJ B.OBJ ...

checks a library:

    omflib.py --check LIB [--zero-checksums-ok]

and writes a copy of a library whose dictionary gives one name another page
(a library that links wrong, for trying dictionary checks):

    omflib.py --set-page NAME=PAGE -o OUT.LIB IN.LIB

Library layout written:

  * header record 0xF0 filling the first page: record length = page size - 3,
    then the dictionary offset (32-bit), the dictionary size in 512-byte
    blocks (16-bit), a flags byte (0: the dictionary ignores case) and zero
    padding up to the end of the page (the checksum position is padding too);
  * every module, from its THEADR (or LHEADR) to its MODEND, starting on a
    page boundary, zero bytes between; an input file may hold several modules,
    and an input library contributes its modules;
  * the trailer record 0xF1 on the next page boundary, padded with zeros so
    that it ends on a 512-byte boundary;
  * the dictionary: a prime number of 512-byte blocks.  Each block has 37
    bucket bytes, a free-space byte and the entries; a bucket holds the entry's
    offset in the block divided by 2 (0: empty), the free-space byte the next
    free offset divided by 2, or 0xFF once the block is full.  An entry is a
    counted name followed by the 16-bit page number of the module that
    defines it; entries start on even offsets.  Every PUBDEF name goes in,
    placed by the library hash (see dictionary_hash).

The output depends only on the inputs: no dates, no paths.
"""

import argparse
import os
import sys

BUCKETS = 37
BLOCK = 512
BLOCK_FULL = 0xFF
FIRST_ENTRY = BUCKETS + 1  # bytes 0..36 buckets, byte 37 free space

THEADR, LHEADR, MODEND, MODEND32 = 0x80, 0x82, 0x8A, 0x8B
PUBDEF, PUBDEF32 = 0x90, 0x91
LIBHDR, LIBEND = 0xF0, 0xF1


class OmfError(Exception):
    pass


# ---- the dictionary hash ----

def _rotl16(value, count):
    return ((value << count) | (value >> (16 - count))) & 0xFFFF


def _rotr16(value, count):
    return ((value >> count) | (value << (16 - count))) & 0xFFFF


def dictionary_hash(name, blocks):
    """(block, block delta, bucket, bucket delta) for a name (bytes).

    The name is read as its counted form: the length byte, then the
    characters.  Every byte is folded to lower case by setting bit 5, so the
    hash ignores case.  Read forwards from the length byte, the bytes build the
    block index (rotated left by 2 each step) and the bucket delta (rotated
    right); read backwards from the last character, they build the bucket
    index (rotated right) and the block delta (rotated left).  Each direction
    takes as many bytes as the name has characters, so the forward pass stops
    before the last character and the backward pass ends at the first.
    """
    length = len(name)
    if not 0 < length < 256:
        raise OmfError("dictionary name of %d characters" % length)
    counted = bytes([length]) + name
    forward = 0                 # the length byte comes first
    backward = length           # the last character
    block_index = counted[forward] | 0x20
    bucket_delta = block_index
    block_delta = 0
    bucket_index = 0
    remaining = length
    while True:
        c = counted[backward] | 0x20
        backward -= 1
        bucket_index = _rotr16(bucket_index, 2) ^ c
        block_delta = _rotl16(block_delta, 2) ^ c
        remaining -= 1
        if remaining == 0:
            break
        forward += 1
        c = counted[forward] | 0x20
        block_index = _rotl16(block_index, 2) ^ c
        bucket_delta = _rotr16(bucket_delta, 2) ^ c
    block_index %= blocks
    block_delta %= blocks
    if block_delta == 0:
        block_delta = 1
    bucket_index %= BUCKETS
    bucket_delta %= BUCKETS
    if bucket_delta == 0:
        bucket_delta = 1
    return block_index, block_delta, bucket_index, bucket_delta


def _is_prime(n):
    if n < 2:
        return False
    d = 2
    while d * d <= n:
        if n % d == 0:
            return False
        d += 1
    return True


def _next_prime(n):
    while not _is_prime(n):
        n += 1
    return n


def _try_dictionary(entries, blocks):
    """The dictionary bytes for (name, page) entries, or None if they do not fit."""
    data = [bytearray(BLOCK) for _ in range(blocks)]
    free = [FIRST_ENTRY] * blocks     # next free byte of each block
    full = [False] * blocks
    for name, page in entries:
        size = len(name) + 3
        block, block_delta, bucket, bucket_delta = dictionary_hash(name, blocks)
        placed = False
        for _ in range(blocks):
            for _ in range(BUCKETS):
                if data[block][bucket] == 0:
                    if not full[block] and free[block] + size <= BLOCK:
                        at = free[block]
                        data[block][bucket] = at // 2
                        data[block][at] = len(name)
                        data[block][at + 1:at + 1 + len(name)] = name
                        data[block][at + 1 + len(name)] = page & 0xFF
                        data[block][at + 2 + len(name)] = page >> 8
                        free[block] = at + size + (size & 1)
                        placed = True
                    else:
                        # A lookup that meets this empty bucket must go on to
                        # the next block: mark the block full.
                        full[block] = True
                    break
                bucket = (bucket + bucket_delta) % BUCKETS
            else:
                full[block] = True  # all 37 buckets taken
            if placed:
                break
            # The next block is searched from the bucket reached here.
            block = (block + block_delta) % blocks
        if not placed:
            return None
    for i in range(blocks):
        data[i][BUCKETS] = BLOCK_FULL if full[i] or free[i] >= BLOCK else free[i] // 2
    return b"".join(data)


def build_dictionary(entries):
    """(blocks, bytes) of the smallest prime-sized dictionary that holds them."""
    need = sum(len(n) + 3 + ((len(n) + 3) & 1) for n, _ in entries)
    blocks = max(2, -(-len(entries) // BUCKETS), -(-need // (BLOCK - FIRST_ENTRY)))
    blocks = _next_prime(blocks)
    while blocks < 65536:
        data = _try_dictionary(entries, blocks)
        if data is not None:
            return blocks, data
        blocks = _next_prime(blocks + 1)
    raise OmfError("the dictionary does not fit in 65535 blocks")


def dictionary_lookup(dictionary, blocks, name):
    """The page number stored for name (case ignored), or None."""
    at = dictionary_page_offset(dictionary, blocks, name)
    return None if at is None else dictionary[at] | dictionary[at + 1] << 8


def dictionary_page_offset(dictionary, blocks, name):
    """Where in the dictionary the page number of name's entry lies (case
    ignored), or None."""
    block, block_delta, bucket, bucket_delta = dictionary_hash(name, blocks)
    wanted = name.lower()
    for _ in range(blocks):
        base = block * BLOCK
        full = dictionary[base + BUCKETS] == BLOCK_FULL
        for _ in range(BUCKETS):
            slot = dictionary[base + bucket]
            if slot == 0:
                if not full:
                    return None
                break
            at = base + slot * 2
            length = dictionary[at]
            entry = dictionary[at + 1:at + 1 + length]
            if entry.lower() == wanted:
                return at + 1 + length
            bucket = (bucket + bucket_delta) % BUCKETS
        # Librarians go on in the next block from the bucket where they
        # stopped, so the search does too.
        block = (block + block_delta) % blocks
    return None


# ---- records ----

def walk_records(data, start=0, limit=None):
    """(offset, type, contents, stored checksum) for each record from start
    to limit; zero bytes between records are skipped."""
    limit = len(data) if limit is None else limit
    pos = start
    while pos < limit:
        rtype = data[pos]
        if rtype == 0:
            pos += 1
            continue
        if pos + 3 > limit:
            raise OmfError("record at %#x: cut off in its length field" % pos)
        length = data[pos + 1] | data[pos + 2] << 8
        end = pos + 3 + length
        if length == 0 or end > limit:
            raise OmfError("record %02X at %#x: length %d runs past %#x" %
                           (rtype, pos, length, limit))
        yield pos, rtype, data[pos + 3:end - 1], data[end - 1]
        pos = end


def record_sum_ok(data, offset):
    length = data[offset + 1] | data[offset + 2] << 8
    return sum(data[offset:offset + 3 + length]) & 0xFF == 0


def _index(contents, pos):
    if contents[pos] & 0x80:
        return ((contents[pos] & 0x7F) << 8) | contents[pos + 1], pos + 2
    return contents[pos], pos + 1


def public_names(module):
    """The names of the module's PUBDEF records (16- and 32-bit forms)."""
    names = []
    for _, rtype, contents, _ in walk_records(module):
        if rtype not in (PUBDEF, PUBDEF32):
            continue
        try:
            _, pos = _index(contents, 0)            # group
            segment, pos = _index(contents, pos)
            if segment == 0:
                pos += 2                             # frame
            offset_size = 4 if rtype == PUBDEF32 else 2
            while pos < len(contents):
                length = contents[pos]
                names.append(bytes(contents[pos + 1:pos + 1 + length]))
                pos += 1 + length + offset_size
                _, pos = _index(contents, pos)       # type
        except IndexError:
            raise OmfError("PUBDEF record cut short")
    return names


def module_name(module):
    for _, rtype, contents, _ in walk_records(module):
        if rtype in (THEADR, LHEADR) and contents:
            return contents[1:1 + contents[0]].decode("latin-1")
        break
    return "?"


def split_modules(data, path):
    """The modules of an object file (or of a library), as byte strings."""
    modules = []
    start = None
    pos = 0
    limit = len(data)
    if data[:1] == bytes([LIBHDR]):
        page = (data[1] | data[2] << 8) + 3
        limit = int.from_bytes(data[3:7], "little")
        pos = page
    for offset, rtype, contents, _ in walk_records(data, pos, limit):
        if rtype in (THEADR, LHEADR):
            if start is not None:
                raise OmfError("%s: module at %#x has no MODEND" % (path, start))
            start = offset
        elif rtype in (MODEND, MODEND32):
            if start is None:
                raise OmfError("%s: MODEND at %#x outside a module" % (path, offset))
            end = offset + 3 + len(contents) + 1
            modules.append(bytes(data[start:end]))
            start = None
        elif rtype == LIBEND:
            break
        elif start is None:
            raise OmfError("%s: record %02X at %#x outside a module" % (path, rtype, offset))
    if start is not None:
        raise OmfError("%s: module at %#x has no MODEND" % (path, start))
    if not modules:
        raise OmfError("%s: no module" % path)
    return modules


# ---- building ----

def build_library(modules, page_size):
    if page_size < 16 or page_size > 32768 or page_size & (page_size - 1):
        raise OmfError("page size %d: must be a power of 2 from 16 to 32768" % page_size)
    out = bytearray(page_size)
    entries = []
    seen = {}
    for module in modules:
        out.extend(bytes(-len(out) % page_size))
        page = len(out) // page_size
        if page > 0xFFFF:
            raise OmfError("library too large for page size %d" % page_size)
        for name in public_names(module):
            key = name.lower()
            if key in seen:
                raise OmfError("public %s defined in both %s and %s" %
                               (name.decode("latin-1"), seen[key], module_name(module)))
            seen[key] = module_name(module)
            entries.append((name, page))
        out.extend(module)
    out.extend(bytes(-len(out) % page_size))
    trailer = len(out)
    end = -(-(trailer + 4) // BLOCK) * BLOCK
    out.append(LIBEND)
    out.extend((end - trailer - 3).to_bytes(2, "little"))
    out.extend(bytes(end - len(out)))
    blocks, dictionary = build_dictionary(entries)
    dictionary_offset = len(out)
    out.extend(dictionary)
    header = bytes([LIBHDR]) + (page_size - 3).to_bytes(2, "little")
    header += dictionary_offset.to_bytes(4, "little") + blocks.to_bytes(2, "little")
    header += bytes([0])  # flags: case-insensitive dictionary
    out[0:len(header)] = header
    return bytes(out)


def set_page(data, name, page):
    """A copy of the library data whose dictionary entry for name holds page."""
    if data[:1] != bytes([LIBHDR]) or len(data) < 10:
        raise OmfError("not a library")
    offset = int.from_bytes(data[3:7], "little")
    blocks = data[7] | data[8] << 8
    dictionary = data[offset:offset + blocks * BLOCK]
    if not blocks or len(dictionary) != blocks * BLOCK:
        raise OmfError("the library has no whole dictionary")
    at = dictionary_page_offset(dictionary, blocks, name)
    if at is None:
        raise OmfError("%s is not in the dictionary" % name.decode("latin-1"))
    out = bytearray(data)
    out[offset + at:offset + at + 2] = page.to_bytes(2, "little")
    return bytes(out)


# ---- checking ----

def check_library(data, zero_checksums_ok=False, report=print):
    """A list of the faults found; prints a summary through report."""
    faults = []
    if len(data) < 10 or data[0] != LIBHDR:
        return ["not a library: no 0xF0 header record at offset 0"]
    page_size = (data[1] | data[2] << 8) + 3
    dictionary_offset = int.from_bytes(data[3:7], "little")
    blocks = data[7] | data[8] << 8
    if page_size < 16 or page_size & (page_size - 1):
        faults.append("page size %d is not a power of 2 of 16 or more" % page_size)
    if dictionary_offset % BLOCK:
        faults.append("dictionary offset %#x is not on a 512-byte boundary" % dictionary_offset)
    if dictionary_offset < page_size or dictionary_offset > len(data):
        return faults + ["dictionary offset %#x outside the file (%d bytes)" %
                         (dictionary_offset, len(data))]
    if dictionary_offset + blocks * BLOCK > len(data):
        faults.append("dictionary of %d blocks runs past the end of the file" % blocks)
    elif blocks != 1 and not _is_prime(blocks):
        # One block is not prime but is what librarians write for small
        # libraries, and the hash works with it.
        faults.append("dictionary size %d blocks is not a prime number" % blocks)

    modules = []          # (page, name, publics)
    current = None
    trailer_end = None
    try:
        for offset, rtype, contents, stored in walk_records(data, page_size, dictionary_offset):
            if trailer_end is not None:
                faults.append("record %02X at %#x after the trailer" % (rtype, offset))
                break
            if rtype == LIBEND:
                trailer_end = offset + 3 + len(contents) + 1
                if current is not None:
                    faults.append("module %s has no MODEND" % current[1])
                continue
            if not record_sum_ok(data, offset):
                if stored == 0 and zero_checksums_ok:
                    pass
                else:
                    faults.append("record %02X at %#x: checksum %02X is wrong" %
                                  (rtype, offset, stored))
            if rtype in (THEADR, LHEADR):
                if current is not None:
                    faults.append("module %s has no MODEND" % current[1])
                if offset % page_size:
                    faults.append("module at %#x is not on a page boundary" % offset)
                name = contents[1:1 + contents[0]].decode("latin-1") if contents else "?"
                current = [offset // page_size, name, [], offset]
            elif current is None:
                faults.append("record %02X at %#x outside a module" % (rtype, offset))
            elif rtype in (MODEND, MODEND32):
                end = offset + 3 + len(contents) + 1
                current[2] = public_names(data[current[3]:end])
                modules.append(current)
                current = None
    except OmfError as error:
        faults.append(str(error))
    if trailer_end is None:
        faults.append("no 0xF1 trailer before the dictionary")
    elif trailer_end != dictionary_offset:
        faults.append("the trailer ends at %#x, the dictionary starts at %#x" %
                      (trailer_end, dictionary_offset))

    dictionary = data[dictionary_offset:dictionary_offset + blocks * BLOCK]
    publics = 0
    if blocks and len(dictionary) == blocks * BLOCK:
        for page, name, names, _ in modules:
            for public in names:
                publics += 1
                found = dictionary_lookup(dictionary, blocks, public)
                if found is None:
                    faults.append("public %s of module %s is not in the dictionary" %
                                  (public.decode("latin-1"), name))
                elif found != page:
                    faults.append("public %s: dictionary gives page %d, module %s is at %d" %
                                  (public.decode("latin-1"), found, name, page))
    extra = len(data) - dictionary_offset - blocks * BLOCK
    report("%d modules, %d publics, page size %d, dictionary at %#x: %d blocks%s" %
           (len(modules), publics, page_size, dictionary_offset, blocks,
            ", %d bytes after it" % extra if extra > 0 else ""))
    return faults


def main(argv):
    parser = argparse.ArgumentParser(
        description="Pack OMF object modules into a library, or check a library.")
    parser.add_argument("-o", "--output", help="library to write")
    parser.add_argument("--page-size", type=int, default=16,
                        help="module alignment, a power of 2 from 16 to 32768 (default 16)")
    parser.add_argument("--check", metavar="LIB", help="check a library and exit")
    parser.add_argument("--set-page", metavar="NAME=PAGE",
                        help="copy the one library given to -o with NAME's dictionary entry "
                             "naming PAGE")
    parser.add_argument("--zero-checksums-ok", action="store_true",
                        help="with --check: accept records whose checksum byte is 0")
    parser.add_argument("objects", nargs="*", help="object files (or libraries) to pack")
    args = parser.parse_args(argv)

    try:
        if args.check:
            with open(args.check, "rb") as f:
                data = f.read()
            faults = check_library(data, args.zero_checksums_ok,
                                   lambda line: print("%s: %s" % (args.check, line)))
            for fault in faults:
                print("%s: error: %s" % (args.check, fault), file=sys.stderr)
            return 1 if faults else 0
        if args.set_page:
            name, _, page = args.set_page.rpartition("=")
            if not name or not page.isdigit() or int(page) > 0xFFFF:
                parser.error("--set-page takes NAME=PAGE with a page from 0 to 65535")
            if not args.output or len(args.objects) != 1:
                parser.error("--set-page copies one library: give -o OUT.LIB and IN.LIB")
            with open(args.objects[0], "rb") as f:
                library = set_page(f.read(), name.encode("latin-1"), int(page))
            with open(args.output, "wb") as f:
                f.write(library)
            print("%s: %s now names page %s" % (args.output, name, page))
            return 0
        if not args.output or not args.objects:
            parser.error("give -o OUT.LIB and at least one object file (or --check LIB)")
        modules = []
        for path in args.objects:
            with open(path, "rb") as f:
                modules.extend(split_modules(f.read(), path))
        library = build_library(modules, args.page_size)
        faults = check_library(library, report=lambda line: None)
        if faults:
            raise OmfError("the library built fails its own check: " + "; ".join(faults))
        temporary = args.output + ".tmp"
        with open(temporary, "wb") as f:
            f.write(library)
        os.replace(temporary, args.output)
        print("%s: %d modules, %d bytes" % (args.output, len(modules), len(library)))
        return 0
    except (OmfError, OSError) as error:
        print("omflib.py: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
