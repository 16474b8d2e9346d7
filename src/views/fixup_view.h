// The fix-ups as the disassembly uses them: each FIXUP subrecord of a FIXUPP
// with its frame and target resolved through the module's threads, and the
// vocabulary of locations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A name as stored in a view's table: its bytes in the table's pool.
struct name_ref {
  uint32_t at = 0;
  uint32_t length = 0;
};

struct view_fixup {
  uint16_t record_offset = 0;   // the 10-bit offset into the data record
  uint8_t location = 0;         // the location type, 0 to 15
  bool segment_relative = false;  // M set: SEG; clear: SELF
  // The target: its method (0 to 7) and datum, as the subrecord or its
  // thread gave them.  target_thread is the thread's number, or -1;
  // target_known is false for a thread this module has not defined.
  uint8_t target_method = 0;
  uint16_t target_datum = 0;
  int8_t target_thread = -1;
  bool target_known = true;
  bool has_displacement = false;
  bool wide_displacement = false;  // 4 bytes (FIXUPP32, Easy OMF)
  uint32_t displacement = 0;
};

// The FIXUP subrecords of `count` bytes of FIXUPP contents (THREAD
// subrecords update the module's threads).  `wide`: FIXUPP32 or Easy OMF.
void read_view_fixups(const uint8_t* contents, uint32_t count, bool wide, bool easy_omf,
                      std::vector<view_fixup>& out);
// The threads forgotten (at the end of a module).
void reset_view_threads();

// What a location patches, for naming the operand that holds it.
enum location_class : uint8_t {
  LOCATION_LOW_BYTE,   // LOBYTE
  LOCATION_HIGH_BYTE,  // HIBYTE
  LOCATION_OFFSET,     // OFFSET, LOFFSET, OFFSET32, LOFFSET32
  LOCATION_BASE,       // BASE
  LOCATION_POINTER,    // POINTER, POINTER48
  LOCATION_OTHER,
};
location_class location_kind(uint8_t location, bool easy_omf);
// The bytes a location covers (0 for a type with no meaning), and those of
// its offset part (a pointer's offset; a BASE's 2 bytes).
unsigned location_size(uint8_t location, bool easy_omf);
unsigned location_offset_bytes(uint8_t location, bool easy_omf);
// Its name as the FIXUPP listing prints it ("OFFSET", "0EH").
const char* location_name(uint8_t location, bool easy_omf);
