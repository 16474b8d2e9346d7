// SPDX-License-Identifier: MIT
// Hex dump lines: an offset, sixteen cells of two hexadecimal digits, and the
// printable rendering of the bytes.
#pragma once

#include <cstdint>

// ---- run state ----
// Whether full lines take their cells from byte shuffles (SSSE3): set at
// program start when the processor has them.  Both ways write the same bytes;
// tests clear it to check the plain one.
extern bool hex_shuffle_cells;

// One line of 1 to 16 bytes, without its newline, in a static buffer that the
// next call overwrites.
const char* hex_line(const uint8_t* bytes, unsigned count, uint64_t offset);
// Consumes `count` bytes of the current record through the reader and, when
// `show` is set, prints them as "+" lines with offsets from 0.
void dump_rest(uint16_t count, bool show);
// Prints `count` bytes already read as "+" lines with offsets from 0.
void dump_bytes(const uint8_t* bytes, uint32_t count);
// Prints `count` bytes (at most 65,538: one record) of the open file from
// `start` on, straight from the file, with file offsets; stops early at the
// end of the file.
void dump_raw(uint64_t start, uint32_t count);
