// SPDX-License-Identifier: MIT
// Hex dump lines: an offset, sixteen cells of two hexadecimal digits, and the
// printable rendering of the bytes.
#pragma once

#include <cstdint>

// The ways lines are put together, all writing the same bytes: cells from a
// table, a line's cells from byte shuffles (SSSE3), two lines' from the same
// shuffles at once (AVX2), or every line's cells from one byte permute
// (AVX-512 VBMI).
enum hex_way : uint8_t { HEX_TABLE, HEX_SHUFFLED, HEX_PAIRED, HEX_PERMUTES };
// Whether the processor runs a way.
bool hex_way_available(hex_way way);

// ---- run state ----
// The way in force: the widest the processor runs, set at program start;
// tests set each way the processor runs.
extern hex_way hex_lines_way;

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
