// The per-file dump loop: announces the file, walks it record by record,
// decides what is shown, and hands each record to the decoder of its type.
#include "stream/dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "driver/driver.h"
#include "driver/options.h"
#include "records/records.h"
#include "stream/cp437.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "stream/report.h"
#include "stream/system.h"
#include "tables/tables.h"

uint64_t record_start = 0;
uint16_t record_length = 0;
uint8_t record_type = 0;
char record_label[16] = "";
uint32_t type_mask = 0;
std::string file_path;
bool file_modern = false;
bool easy_omf = false;

namespace {

// Decoders that need more than `show` get it from the file state.
void modend_entry(bool show) { decode_modend(show, file_path.c_str()); }
void extdef_entry(bool show) { decode_extdef(show, file_path.c_str()); }
void pubdef_entry(bool show) { decode_pubdef(show, record_label, file_path.c_str()); }
void cextdef_entry(bool show) { decode_cextdef(show, file_path.c_str()); }
void comdat_entry(bool show) { decode_comdat(show, file_path.c_str()); }
void alias_entry(bool show) { decode_alias(show, file_path.c_str()); }

// The decoders of the classic types; their labels and masks are the rows of
// record_type_table.
struct decoder_row {
  uint8_t type;
  decoder_fn decoder;
};
constexpr decoder_row CLASSIC_DECODERS[] = {
    {0x7A, decode_blkdef}, {0x7C, decode_blkend}, {0x80, decode_theadr}, {0x88, decode_coment},
    {0x8A, modend_entry},  {0x8C, extdef_entry},  {0x8E, decode_typdef}, {0x90, pubdef_entry},
    {0x92, pubdef_entry},  {0x94, decode_linnum}, {0x96, decode_lnames}, {0x98, decode_segdef},
    {0x9A, decode_grpdef}, {0x9C, decode_fixupp}, {0xA0, decode_ledata}, {0xA2, decode_lidata},
    {0xB0, decode_comdef}, {0xB6, pubdef_entry},  {0xF0, decode_libhdr}, {0xF1, decode_libend},
};

// The mask of a classic type: a later type is selected by the letter of the
// classic type it extends.
constexpr uint32_t mask_of(uint8_t type) {
  for (const record_type_row& row : record_type_table)
    if (row.name != nullptr && row.type == type) return row.mask;
  return 0;
}

// The later types that modern mode reads.  Decoders of the classic shapes
// take the width from the type byte.
struct later_row {
  uint8_t type;
  uint32_t mask;
  const char* label;
  decoder_fn decoder;
};
constexpr later_row LATER_TYPES[] = {
    {0x8B, mask_of(0x8A), "MODEND32", modend_entry},
    {0x91, mask_of(0x90), "PUBDEF32", pubdef_entry},
    {0x95, mask_of(0x94), "LINNUM32", decode_linnum},
    {0x99, mask_of(0x98), "SEGDEF32", decode_segdef},
    {0x9D, mask_of(0x9C), "FIXUPP32", decode_fixupp},
    {0xA1, mask_of(0xA0), "LEDATA32", decode_ledata},
    {0xA3, mask_of(0xA2), "LIDATA32", decode_lidata},
    {0xB2, mask_of(0x9C), "BAKPAT", decode_bakpat},
    {0xB3, mask_of(0x9C), "BAKPAT32", decode_bakpat},
    {0xB4, mask_of(0x8C), "LEXTDEF", extdef_entry},
    {0xB5, mask_of(0x8C), "LEXTDEF32", extdef_entry},
    {0xB7, mask_of(0xB6), "LPUBDF32", pubdef_entry},
    {0xB8, mask_of(0xB0), "LCOMDEF", decode_comdef},
    {0xBC, mask_of(0x8C), "CEXTDEF", cextdef_entry},
    {0xC2, mask_of(0x90) | mask_of(0xA0), "COMDAT", comdat_entry},
    {0xC3, mask_of(0x90) | mask_of(0xA0), "COMDAT32", comdat_entry},
    {0xC4, mask_of(0x94), "LINSYM", decode_linsym},
    {0xC5, mask_of(0x94), "LINSYM32", decode_linsym},
    {0xC6, mask_of(0x90), "ALIAS", alias_entry},
    {0xC8, mask_of(0x9C), "NBKPAT", decode_nbkpat},
    {0xC9, mask_of(0x9C), "NBKPAT32", decode_nbkpat},
    {0xCA, mask_of(0x96), "LLNAMES", decode_lnames},
    {0xCC, mask_of(0x88), "VERNUM", decode_vernum},
    {0xCE, mask_of(0x88), "VENDEXT", decode_vendext},
};

// The function bits under which a type's decoder prints a report in place of
// the record's own lines: the module size at MODEND, the symbol lines of the
// special report.
constexpr uint32_t reports_of(decoder_fn decoder) {
  if (decoder == modend_entry) return SEL_SIZES;
  if (decoder == extdef_entry || decoder == pubdef_entry || decoder == cextdef_entry ||
      decoder == comdat_entry || decoder == alias_entry) {
    return SEL_SPECIAL;
  }
  return 0;
}

constexpr void set_label(type_slot& slot, const char* name) {
  int i = 0;
  for (; name[i] != 0 && i < 15; i++) slot.label[i] = name[i];
  for (; i < 6; i++) slot.label[i] = ' ';
  for (; i < 16; i++) slot.label[i] = 0;
}

// Every type byte without a row reads as an unrecognised record, labelled
// TYPExx and selected by U.
constexpr type_table build_types(bool modern) {
  type_table table{};
  const char* hex = "0123456789ABCDEF";
  for (int type = 0; type < 256; type++) {
    type_slot& slot = table[type];
    char name[7] = {'T', 'Y', 'P', 'E', hex[type >> 4], hex[type & 0xF], 0};
    set_label(slot, name);
    slot.mask = SEL_OTHER_TYPES;
    slot.decoder = decode_unknown;
  }
  for (const decoder_row& row : CLASSIC_DECODERS) table[row.type].decoder = row.decoder;
  // From the bottom up, so that the first row of a type is the one that stays.
  for (int row = RECORD_TYPE_ROWS - 1; row >= 0; row--) {
    type_slot& slot = table[record_type_table[row].type];
    set_label(slot, record_type_table[row].name);
    slot.mask = record_type_table[row].mask;
  }
  if (modern) {
    for (const later_row& row : LATER_TYPES) {
      type_slot& slot = table[row.type];
      set_label(slot, row.label);
      slot.mask = row.mask;
      slot.decoder = row.decoder;
    }
  }
  for (type_slot& slot : table) slot.report_mask = reports_of(slot.decoder);
  return table;
}

constexpr int BOX_WIDTH = 59;

void print_file_box(const std::string& path) {
  char top[BOX_WIDTH + 1];
  char middle[128];
  char bottom[BOX_WIDTH + 1];
  top[0] = '\xC9';
  bottom[0] = '\xC8';
  middle[0] = '\xBA';
  for (int i = 1; i < BOX_WIDTH - 1; i++) {
    top[i] = '\xCD';
    bottom[i] = '\xCD';
    middle[i] = ' ';
  }
  top[BOX_WIDTH - 1] = '\xBB';
  bottom[BOX_WIDTH - 1] = '\xBC';
  middle[BOX_WIDTH - 1] = '\xBA';
  top[BOX_WIDTH] = bottom[BOX_WIDTH] = middle[BOX_WIDTH] = 0;
  // A path too long for the box shows its last 53 characters, placed as a
  // path of 53 characters would be.
  const char* text = path.c_str();
  size_t n = path.size();
  if (n > 53) {
    text += n - 53;
    n = 53;
  }
  size_t j = 27 - n / 2;
  middle[j] = ' ';
  memcpy(middle + j + 1, text, n);
  middle[j + n + 1] = ' ';
  if (!out_for_reader) {
    out<"%s\n%s\n%s\n">(top, middle, bottom);
    return;
  }
  // For a reader the box's own characters go out in UTF-8 already: taken as
  // bytes, a line and a corner (0xCD 0xBB) would read as one UTF-8 character.
  // The path between the borders is converted as any text is.
  std::string top_text, bottom_text;
  for (int i = 0; i < BOX_WIDTH; i++) {
    top_text += cp437_utf8[static_cast<unsigned char>(top[i])];
    bottom_text += cp437_utf8[static_cast<unsigned char>(bottom[i])];
  }
  std::string middle_text = cp437_utf8[0xBA];
  middle_text.append(middle + 1, BOX_WIDTH - 2);
  middle_text += cp437_utf8[0xBA];
  out<"%s\n%s\n%s\n">(top_text.c_str(), middle_text.c_str(), bottom_text.c_str());
}

}  // namespace

constexpr type_table CLASSIC_TYPES = build_types(false);
constexpr type_table MODERN_TYPES = build_types(true);
const type_table classic_types = CLASSIC_TYPES;
const type_table modern_types = MODERN_TYPES;

namespace {

// The per-file reset and the headers: "File:", the selected record types and
// the box.  Gives false when no record type is selected (reported here), and
// the file is then not to be opened.
bool announce_file(const char* path, bool modern) {
  stop_flag = false;
  file_modern = modern;
  module_name[0] = 0;
  module_name_length = 0;
  module_open = false;
  module_start = NO_OFFSET;
  modules_begun = 0;
  clear_checksum();
  reset_module();
  reset_module_reading();

  file_path = path;
  for (char& c : file_path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  err_out("File: %s\n", file_path.c_str());

  std::string listing = "Selected record types:";
  int listed = 0;
  for (int row = 0; row < RECORD_TYPE_ROWS; row++) {
    if ((record_type_table[row].mask & select_mask) == 0) continue;
    char item[16];
    snprintf(item, sizeof item, "%s %-7s", listed % 8 == 0 ? "\n" : "",
             record_type_table[row].name);
    listing += item;
    listed++;
  }
  listing += "\n";
  err_out("%s", listing.c_str());
  if (listed == 0) {
    err_out("**** Error: no record types selected ****\n");
    error_count++;
    return false;
  }

  if (select_mask & SEL_FILE_BOX) print_file_box(file_path);
  return true;
}

// `path` as found, or as written when nothing was found.
void report_cannot_open(const char* path) {
  err_out("**** Error: can't open file '%s' ****\n", file_path.c_str());
  const std::string message = "can't open file '" + file_path + "'";
  report_file_error(path, message.c_str());
  error_count++;
}

}  // namespace

int refuse_file(const char* path, bool modern) {
  if (announce_file(path, modern)) report_cannot_open(path);
  return 0;
}

namespace {

// The record loop of the open file.  With RECORD_REPORTS a record the
// listing shows is also reported on its own, unless a report takes its place
// and neither H nor L lists anything of it; each case has its own loop.
template <bool RECORD_REPORTS>
void walk_records(const uint32_t mask, const type_table& types) {
  const uint32_t listed_anyway = mask & (SEL_HEX | SEL_POSITIONS);
  while (!stop_flag) {
    record_start = static_cast<uint64_t>(read_position());
    if (record_start > end_offset) break;
    uint8_t type = next_byte();
    if (type == 0) {
      // Zero bytes between records (the page filler of a library) are no
      // records; they are passed over.
      pass_zero_filler(end_offset);
      // Between records the sum is 0 and zeros add nothing to it: start it
      // afresh behind them, so that the next record's test does not add them
      // up again.
      clear_checksum();
      continue;
    }
    const type_slot& entry = types[type];
    record_type = type;
    memcpy(record_label, entry.label, sizeof record_label);
    type_mask = entry.mask;
    bool show = (mask & type_mask) != 0 && record_start >= start_offset;
    record_length = next_word();
    if (RECORD_REPORTS && show && (listed_anyway != 0 || (mask & entry.report_mask) == 0)) {
      report_to->record();
    }
    if (show && (mask & SEL_HEX)) {
      out<"Raw data record:\n">();
      dump_raw(record_start, static_cast<uint32_t>(record_length) + 3);
    }
    if (show && (mask & SEL_POSITIONS)) {
      out<"@%08.8lX\n">(static_cast<unsigned long>(record_start));
    }
    entry.decoder(show);
  }
}

}  // namespace

int dump_file(const char* path, bool modern) {
  if (!announce_file(path, modern)) return 0;

  // Opened read-only, and without waiting: a FIFO put in the file's place
  // after the search would otherwise block the run.  Only a regular file is
  // read; anything else is a file that cannot be opened.
  int handle = sys_calls.open_file(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (handle >= 0 &&
      (sys_calls.file_status(handle, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(handle);
    handle = -1;
  }
  if (handle < 0) {
    report_cannot_open(path);
    return 0;
  }
  start_reader(handle, static_cast<int64_t>(info.st_size));
  accept_zero_checksum = modern;

  const type_table& types = modern ? modern_types : classic_types;
  if (report_to->records) {
    walk_records<true>(select_mask, types);
  } else {
    walk_records<false>(select_mask, types);
  }
  close(handle);
  input_handle = -1;
  return 1;
}

void reset_dump() {
  record_start = 0;
  record_length = 0;
  record_type = 0;
  record_label[0] = 0;
  file_modern = false;
  type_mask = 0;
  file_path.clear();
}
