// SPDX-License-Identifier: MIT
// The per-file dump loop and its type tables: for each reading (classic and
// modern) the label, selection mask and decoder of every type byte.
#pragma once

#include <array>
#include <cstdint>

using decoder_fn = void (*)(bool show);
// The short way of a record that is not shown, whose contents and checksum
// byte lie whole in the buffer: given the contents (the reader's cursor at
// their start) and their length, it reads them as the decoder would, leaves
// the cursor where the checksum byte is to be read and gives true; or it
// reads nothing and gives false, and the decoder reads the record.
using pass_fn = bool (*)(const uint8_t* contents, uint16_t length);
struct type_slot {
  char label[16];  // padded to six characters, zero-terminated
  uint32_t mask;   // select_mask bits that select the type
  decoder_fn decoder;
  // The function bits under which the decoder prints a report instead of the
  // record's lines (SEL_SIZES for MODEND, SEL_SPECIAL for the symbol records).
  uint32_t report_mask;
  pass_fn pass;  // null for a type without a short way
};
using type_table = std::array<type_slot, 256>;
// Built when the program is compiled.  The modern table differs from the
// classic one only in the slots of the later record types.
extern const type_table classic_types;
extern const type_table modern_types;

// ---- run state: the view in force ----
// A view sees every record and the open file.  With an observer set, files are
// read whole with nothing shown (the flags and offsets change nothing), and
// every record's contents (its checksum byte included) are handed to
// `record` after its length is read and before its decoder runs.
// `file_begin` comes before the first record of a file that opened (its
// handle and length), and `file_end` after its last, while the file is still
// open.
struct record_observer {
  void (*file_begin)(int handle, int64_t length);
  void (*record)(const uint8_t* contents, uint32_t length);
  void (*file_end)(int handle, int64_t length);
  // The type bytes whose records `record` gets (256 entries), and the first
  // record of each file whatever its type; the others are only decoded.
  const bool* wanted;
};
extern const record_observer* observer;

// Dumps one file; `path` is the path to open, as found, and `modern` the
// reading in force for its file argument.  Gives 1 when the file was walked,
// 0 when it was rejected.
int dump_file(const char* path, bool modern = false);
// For a file argument that names nothing that can be dumped: the headers as
// dump_file prints them, then the file is reported as one that cannot be
// opened, without trying to.  Gives 0.
int refuse_file(const char* path, bool modern = false);
void reset_dump();
