// SPDX-License-Identifier: MIT
// The x86 disassembler, behind one small interface: decode one instruction,
// then format it in the MASM style of Intel syntax, lower case, with a hook
// that may print a name in place of any number the instruction's bytes hold.
// x86.cpp is the only file that knows the library underneath (Zydis 4); a
// build without it gets x86_available() == false and decodes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether this build has a disassembler.
bool x86_available();

// A number of the decoded instruction that its bytes hold.
enum x86_field_kind : uint8_t {
  X86_IMMEDIATE,     // an immediate operand
  X86_BRANCH,        // the relative target of a near jump, call or loop
  X86_DISPLACEMENT,  // a memory operand's displacement beside a base or index register
  X86_ADDRESS,       // a memory operand that is a displacement alone ("ds:[...]")
  X86_FAR_POINTER,   // the offset and segment of a direct far jump or call
};

struct x86_field {
  x86_field_kind kind;
  uint8_t offset;  // the field's first byte, from the instruction's start
  uint8_t size;    // its bytes (a far pointer: the offset and the segment)
  uint64_t value;  // the number as printed: for a branch its target offset
};

// Writes at most `capacity` characters in place of the field's number and
// gives how many; 0 leaves the number as it is.
using x86_name_hook = size_t (*)(const x86_field& field, char* text, size_t capacity);

// A number as the formatted text writes it (MASM: "0ffh"); gives its length
// (at most 20 characters).
size_t x86_number(uint64_t value, char* text);

// Room the formatted text may take.
constexpr size_t X86_TEXT_CAPACITY = 1024;
// Room a hook may write into for one field.
constexpr size_t X86_NAME_CAPACITY = 320;

// Decodes the instruction that begins at `bytes` (`count` bytes there), as
// 32-bit code when `wide`, else as 16-bit protected-mode code.  Gives its
// length, or 0 when the bytes do not make an instruction (undefined, or
// running past `count`).
unsigned x86_decode(const uint8_t* bytes, size_t count, bool wide);

// Whether the instruction decoded last branches to a relative near target,
// and that target (the offset in the segment, with the instruction at
// `address`).
bool x86_branch_target(uint64_t address, uint64_t& target);

// Formats the instruction decoded last, as it stands at `address` in its
// segment, into `text` (X86_TEXT_CAPACITY bytes); the hook, when given, is
// asked about each field.  Gives the text's length.
size_t x86_format(uint64_t address, char* text, x86_name_hook hook);
