// SPDX-License-Identifier: MIT
// The per-file dump loop and its type tables: for each reading (classic and
// modern) the label, selection mask and decoder of every type byte.
#pragma once

#include <array>
#include <cstdint>

using decoder_fn = void (*)(bool show);
struct type_slot {
  char label[16];  // padded to six characters, zero-terminated
  uint32_t mask;   // select_mask bits that select the type
  decoder_fn decoder;
};
using type_table = std::array<type_slot, 256>;
// Built when the program is compiled.  The modern table differs from the
// classic one only in the slots of the later record types.
extern const type_table classic_types;
extern const type_table modern_types;

// Dumps one file; `path` is the path to open, as found, and `modern` the
// reading in force for its file argument.  Gives 1 when the file was walked,
// 0 when it was rejected.
int dump_file(const char* path, bool modern = false);
// For a file argument that names nothing that can be dumped: the headers as
// dump_file prints them, then the file is reported as one that cannot be
// opened, without trying to.  Gives 0.
int refuse_file(const char* path, bool modern = false);
void reset_dump();
