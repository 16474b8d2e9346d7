// The per-file dump loop and its dispatch table from type byte to decoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// ---- the current record (overwritten for each record) ----
extern uint64_t record_start;   // file offset of the type byte
extern uint16_t record_length;  // the length field: contents and checksum byte
extern char record_label[8];    // six characters and a zero byte
extern uint32_t type_mask;      // the select_mask bits that select this record

// ---- file state ----
// The path of the file being dumped, upper-cased: the path in the listing.
extern std::string file_path;

using decoder_fn = void (*)(bool show);
extern const std::array<decoder_fn, 256> dispatch_table;

// Dumps one file; `path` is the path to open, as found.  Gives 1 when the file
// was walked, 0 when it was rejected.
int dump_file(const char* path);
// For a file argument that names nothing that can be dumped: the headers as
// dump_file prints them, then the file is reported as one that cannot be
// opened, without trying to.  Gives 0.
int refuse_file(const char* path);
void reset_dump();
