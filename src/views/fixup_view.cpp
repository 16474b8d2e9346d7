// The fix-ups for the disassembly, and the locations' vocabulary.
#include "views/fixup_view.h"

namespace {

struct location_row {
  const char* name;
  location_class kind;
  uint8_t size;
  uint8_t offset_bytes;
};
// Location types 0 to 15 (TIS OMF 1.1); Easy OMF reads 5 as OFFSET32 and 6
// as POINTER48.
constexpr location_row LOCATIONS[16] = {
    {"LOBYTE", LOCATION_LOW_BYTE, 1, 1},   {"OFFSET", LOCATION_OFFSET, 2, 2},
    {"BASE", LOCATION_BASE, 2, 2},         {"POINTER", LOCATION_POINTER, 4, 2},
    {"HIBYTE", LOCATION_HIGH_BYTE, 1, 1},  {"LOFFSET", LOCATION_OFFSET, 2, 2},
    {"06H", LOCATION_OTHER, 0, 0},         {"07H", LOCATION_OTHER, 0, 0},
    {"08H", LOCATION_OTHER, 0, 0},         {"OFFSET32", LOCATION_OFFSET, 4, 4},
    {"0AH", LOCATION_OTHER, 0, 0},         {"POINTER48", LOCATION_POINTER, 6, 4},
    {"0CH", LOCATION_OTHER, 0, 0},         {"LOFFSET32", LOCATION_OFFSET, 4, 4},
    {"0EH", LOCATION_OTHER, 0, 0},         {"0FH", LOCATION_OTHER, 0, 0},
};

const location_row& row(uint8_t location, bool easy_omf) {
  if (easy_omf && location == 5) return LOCATIONS[9];
  if (easy_omf && location == 6) return LOCATIONS[11];
  return LOCATIONS[location & 15];
}

}  // namespace

location_class location_kind(uint8_t location, bool easy_omf) {
  return row(location, easy_omf).kind;
}
unsigned location_size(uint8_t location, bool easy_omf) { return row(location, easy_omf).size; }
unsigned location_offset_bytes(uint8_t location, bool easy_omf) {
  return row(location, easy_omf).offset_bytes;
}
const char* location_name(uint8_t location, bool easy_omf) {
  return row(location, easy_omf).name;
}

// The subrecords come from the FIXUPP reader of the listing (to be joined).
void read_view_fixups(const uint8_t*, uint32_t, bool, bool, std::vector<view_fixup>& out) {
  out.clear();
}
void reset_view_threads() {}
