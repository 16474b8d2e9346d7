// SPDX-License-Identifier: MIT
// Code page 437, the character set of DOS, and UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

// The UTF-8 text of each byte's code page 437 character, NUL-terminated: the
// printable ASCII bytes are themselves; the control bytes 0x01 to 0x1F and
// 0x7F are their glyphs (0x01 a smiling face, 0x1B a left arrow, 0x7F a
// house); 0x00 is a space; 0x80 to 0xFF the accented letters, box lines,
// Greek letters and signs of the code page.
extern const char cp437_utf8[256][4];

// The length (2 to 4) of the valid UTF-8 sequence of a character at or above
// U+00A0 that starts at `p`, 0 when the bytes there start no such sequence
// (an ASCII byte, a stray continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF, or a C1 control character U+0080 to U+009F), and -1
// when the `available` bytes are a valid start that is cut off.
int utf8_sequence_length(const unsigned char* p, size_t available);
