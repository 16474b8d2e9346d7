// SPDX-License-Identifier: MIT
// The per-file dump loop: announces the file, walks it record by record,
// decides what is shown, and hands each record to the decoder of its type.
#include "dump/dump.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/report_seam.h"
#include "base/state.h"
#include "platform/system.h"
#include "records/records.h"
#include "report/report.h"
#include "stream/cp437.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

const record_observer* observer = nullptr;

namespace {

// Decoders that need more than `show` get it from the file state.
void modend_entry(bool show) { decode_modend(show, file_path.c_str()); }
void extdef_entry(bool show) { decode_extdef(show, file_path.c_str()); }
void pubdef_entry(bool show) { decode_pubdef(show, record_label, file_path.c_str()); }
void cextdef_entry(bool show) { decode_cextdef(show, file_path.c_str()); }
void comdat_entry(bool show) { decode_comdat(show, file_path.c_str()); }
void alias_entry(bool show) { decode_alias(show, file_path.c_str()); }

// The decoders of the classic types, with the short ways of their unshown
// records; their labels and masks are the rows of record_type_table.
struct decoder_row {
  uint8_t type;
  decoder_fn decoder;
  pass_fn pass;
};
constexpr decoder_row CLASSIC_DECODERS[] = {
    {0x7A, decode_blkdef, pass_contents}, {0x7C, decode_blkend, pass_contents},
    {0x80, decode_theadr, nullptr},       {0x88, decode_coment, pass_coment},
    {0x8A, modend_entry, nullptr},        {0x8C, extdef_entry, pass_extdef},
    {0x8E, decode_typdef, pass_contents}, {0x90, pubdef_entry, pass_pubdef},
    {0x92, pubdef_entry, pass_pubdef},    {0x94, decode_linnum, nullptr},
    {0x96, decode_lnames, pass_lnames},   {0x98, decode_segdef, pass_segdef},
    {0x9A, decode_grpdef, pass_grpdef},   {0x9C, decode_fixupp, pass_fixupp},
    {0xA0, decode_ledata, pass_ledata},   {0xA2, decode_lidata, pass_contents},
    {0xB0, decode_comdef, nullptr},       {0xB6, pubdef_entry, pass_pubdef},
    {0xF0, decode_libhdr, nullptr},       {0xF1, decode_libend, nullptr},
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
  pass_fn pass;
};
constexpr later_row LATER_TYPES[] = {
    {0x8B, mask_of(0x8A), "MODEND32", modend_entry, nullptr},
    {0x91, mask_of(0x90), "PUBDEF32", pubdef_entry, pass_pubdef},
    {0x95, mask_of(0x94), "LINNUM32", decode_linnum, nullptr},
    {0x99, mask_of(0x98), "SEGDEF32", decode_segdef, pass_segdef},
    {0x9D, mask_of(0x9C), "FIXUPP32", decode_fixupp, pass_fixupp},
    {0xA1, mask_of(0xA0), "LEDATA32", decode_ledata, pass_ledata},
    {0xA3, mask_of(0xA2), "LIDATA32", decode_lidata, pass_contents},
    {0xB2, mask_of(0x9C), "BAKPAT", decode_bakpat, nullptr},
    {0xB3, mask_of(0x9C), "BAKPAT32", decode_bakpat, nullptr},
    {0xB4, mask_of(0x8C), "LEXTDEF", extdef_entry, pass_extdef},
    {0xB5, mask_of(0x8C), "LEXTDEF32", extdef_entry, pass_extdef},
    {0xB7, mask_of(0xB6), "LPUBDF32", pubdef_entry, pass_pubdef},
    {0xB8, mask_of(0xB0), "LCOMDEF", decode_comdef, nullptr},
    {0xBC, mask_of(0x8C), "CEXTDEF", cextdef_entry, pass_cextdef},
    {0xC2, mask_of(0x90) | mask_of(0xA0), "COMDAT", comdat_entry, pass_comdat},
    {0xC3, mask_of(0x90) | mask_of(0xA0), "COMDAT32", comdat_entry, pass_comdat},
    {0xC4, mask_of(0x94), "LINSYM", decode_linsym, pass_linsym},
    {0xC5, mask_of(0x94), "LINSYM32", decode_linsym, pass_linsym},
    {0xC6, mask_of(0x90), "ALIAS", alias_entry, nullptr},
    {0xC8, mask_of(0x9C), "NBKPAT", decode_nbkpat, nullptr},
    {0xC9, mask_of(0x9C), "NBKPAT32", decode_nbkpat, nullptr},
    {0xCA, mask_of(0x96), "LLNAMES", decode_lnames, pass_lnames},
    {0xCC, mask_of(0x88), "VERNUM", decode_vernum, nullptr},
    {0xCE, mask_of(0x88), "VENDEXT", decode_vendext, nullptr},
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
    slot.pass = nullptr;
  }
  for (const decoder_row& row : CLASSIC_DECODERS) {
    table[row.type].decoder = row.decoder;
    table[row.type].pass = row.pass;
  }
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
      slot.pass = row.pass;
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
  std::string top_text, bottom_text;
  for (int i = 0; i < BOX_WIDTH; i++) {
    top_text += cp437_utf8[static_cast<unsigned char>(top[i])];
    bottom_text += cp437_utf8[static_cast<unsigned char>(bottom[i])];
  }
  // The path is converted as any text is, so on the screen each of its
  // characters takes one column, however many bytes it has: the path is
  // placed by its characters, so that the right border stays in line.
  std::vector<size_t> starts;  // where each character of the path begins
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(path.data());
  for (size_t i = 0; i < path.size();) {
    starts.push_back(i);
    const int length = bytes[i] >= 0x80 ? utf8_sequence_length(bytes + i, path.size() - i) : 0;
    i += length > 0 ? static_cast<size_t>(length) : 1;
  }
  size_t columns = starts.size();
  size_t from = 0;
  if (columns > 53) {
    from = starts[columns - 53];
    columns = 53;
  }
  const size_t before = 27 - columns / 2;  // blanks after the left border, as j above
  std::string middle_text = cp437_utf8[0xBA];
  middle_text.append(before, ' ');
  middle_text.append(path, from, std::string::npos);
  middle_text.append(BOX_WIDTH - 2 - before - columns, ' ');
  middle_text += cp437_utf8[0xBA];
  out<"%s\n%s\n%s\n">(top_text.c_str(), middle_text.c_str(), bottom_text.c_str());
}

}  // namespace

constexpr type_table CLASSIC_TYPES = build_types(false);
constexpr type_table MODERN_TYPES = build_types(true);
const type_table classic_types = CLASSIC_TYPES;
const type_table modern_types = MODERN_TYPES;

namespace {
// The later types of the vocabulary are exactly those of LATER_TYPES.
constexpr bool later_types_agree() {
  if (std::size(LATER_TYPES) != std::size(LATER_TYPE_BYTES)) return false;
  for (const later_row& row : LATER_TYPES)
    if (!is_later_type(row.type)) return false;
  return true;
}
static_assert(later_types_agree(), "LATER_TYPES and LATER_TYPE_BYTES name different types");
}  // namespace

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

  // The classic listing names the file in capitals; the modern one as found.
  file_path = path;
  if (!modern) {
    for (char& c : file_path)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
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
  if (listed == 0 && observer == nullptr) {
    err_out("**** Error: no record types selected ****\n");
    error_count++;
    return false;
  }

  if ((select_mask & SEL_FILE_BOX) && observer == nullptr) print_file_box(file_path);
  return true;
}

// The modern reading says why: the system's text for the failing call, or
// what the path names when it is no regular file.  The reports get the same
// text, with `path` as found (or as written, when nothing was found).
void report_cannot_open(const char* path, const char* reason) {
  std::string message = "can't open file '" + file_path + "'";
  if (file_modern) {
    message += ": ";
    message += reason;
  }
  err_out("**** Error: %s ****\n", message.c_str());
  report_file_error(path, message.c_str());
  error_count++;
}

const char* not_regular_reason(file_kind kind) {
  return kind == KIND_DIRECTORY ? "Is a directory" : "not a regular file";
}

// Why a file argument that gave no file cannot be opened, asked of the path
// as written.
const char* refusal_reason(const char* path) {
  const file_facts info = sys_calls.path_status(path);
  if (info.kind != KIND_MISSING && info.kind != KIND_REGULAR) return not_regular_reason(info.kind);
  // Nothing there, or a regular file that the search did not find: what
  // opening it says, or, when it opens now, that it was not there when it
  // was looked for.
  const int handle = sys_calls.open_file(path);
  if (handle < 0) return strerror(errno);
  sys_calls.close_file(handle);
  return strerror(ENOENT);
}

// A file that is not OMF, or is empty: the listing's error at offset 0, and
// the reports' error of the whole file.  Under --json, where the listing is
// not written, its text goes to standard error.
void report_not_omf(const char* message) {
  if (json_output) {
    err_out("*** Error: %s\n*** At offset: %08lXH in file: %s\n", message, 0UL,
            current_file.c_str());
    error_count++;
  } else {
    report_error(ERROR_LINE, message);
  }
  report_file_error(found_path.c_str(), message);
}

// The modern reading reads only what begins as OMF does: a THEADR, LHEADR,
// RHEADR or library header.  Anything else, and an empty file, is reported
// at offset 0 and read no further.  Gives whether the file is to be read.
bool starts_as_omf() {
  record_start = 0;
  const uint8_t first = next_byte();
  if (end_of_data) {
    // A read error has said what happened.
    if (!read_failed) report_not_omf("empty file");
    return false;
  }
  if (first != 0x80 && first != 0x82 && first != 0x6E && first != 0xF0) {
    char message[64];
    snprintf(message, sizeof message, "not an OMF object module or library (first byte %02XH)",
             unsigned{first});
    report_not_omf(message);
    return false;
  }
  seek_reader(0);
  clear_checksum();
  return true;
}

// The modern reading's tests of a record's length: one that runs past the
// end of the data is reported, then decoded from what is there (the reader
// delivers zeros past the end, as ever) without a checksum test, unless the
// end cuts its length field itself: then nothing of it but its type is there
// and it is not decoded.  One of 0 is reported and passed over (a MODEND
// still ends its module).  Gives whether the record is to be decoded.
bool modern_record_length(uint8_t type, bool show) {
  const bool length_cut = end_of_data;
  record_cut = length_cut || static_cast<int64_t>(record_start) + 3 + record_length > data_end;
  if (record_cut) {
    if (!read_failed) report_error(ERROR_LINE, "record cut off at the end of the data");
    // Reading ends with it.
    stop_flag = true;
    return !length_cut;
  }
  if (record_length != 0) return true;
  // No room even for a checksum.  The next record begins 3 bytes on, where
  // the cursor stands.
  report_error(ERROR_LINE, "record length 0");
  if (type == 0x8A || type == 0x8B) end_module(show, file_path.c_str());
  clear_checksum();
  return false;
}

// The record loop, until the reader raises its stop flag or a record begins
// after `last`.  The classic and the modern reading each have their own
// copy, so that the classic one does not test for the modern one's rules; a
// view's loop (always the modern reading) hands each record to the observer
// as well, and the listing's loop has no test for it.  With RECORD_REPORTS
// a record the listing shows is also reported on its own, unless a report
// takes its place and neither H nor L lists anything of it; each case has its
// own copy too.
template <bool MODERN, bool VIEWING, bool RECORD_REPORTS>
void read_records(const type_table& types, uint32_t mask, uint64_t first, uint64_t last) {
  static_assert(MODERN || !VIEWING, "a view reads as the modern listing does");
  static_assert(!(VIEWING && RECORD_REPORTS), "a view shows no record");
  const uint32_t listed_anyway = mask & (SEL_HEX | SEL_POSITIONS);
  const bool short_ways = unshown_short_ways;
  // The short way of each type byte whose records are never shown under this
  // mask (null for the others), so that the loop asks once for both; none
  // where the file's settings make it decline every record (externals kept),
  // and SEGDEF's other short way where segments are placed in their classes.
  pass_fn unshown_pass[256];
  for (int type = 0; type < 256; type++) {
    pass_fn pass = short_ways && (mask & types[type].mask) == 0 ? types[type].pass : nullptr;
    if (pass == pass_segdef && report_places()) {
      pass = pass_segdef_placed;
    } else if ((pass == pass_extdef || pass == pass_cextdef) && keep_externals) {
      pass = nullptr;
    }
    unshown_pass[type] = pass;
  }
  [[maybe_unused]] bool first_record = true;
  while (!stop_flag) {
    const uint8_t* cursor = read_cursor;
    record_start = static_cast<uint64_t>(buffer_base + (cursor - read_buffer));
    if (record_start > last) break;
    uint8_t type;
    const type_slot* entry;
    if (read_end - cursor >= 3) {
      // The type byte and the length field in the buffer: taken at once.
      type = cursor[0];
      if (type == 0) {
        read_cursor = cursor + 1;
        pass_zero_filler(last);
        clear_checksum();
        continue;
      }
      entry = &types[type];
      record_type = type;
      record_label = entry->label;
      type_mask = entry->mask;
      const uint16_t length = static_cast<uint16_t>(cursor[1] | (cursor[2] << 8));
      record_length = length;
      read_cursor = cursor + 3;
      // An unshown record whose contents and checksum byte lie whole in the
      // buffer goes its type's short way, where there is one.  (A view's loop
      // takes it after the observer, below.)
      const pass_fn pass = unshown_pass[type];
      // Not empty, and the checksum byte within the buffer: one comparison.
      if (!VIEWING && pass != nullptr &&
          uint64_t{length} - 1 < static_cast<uint64_t>(read_end - cursor - 3) &&
          pass(cursor + 3, static_cast<uint16_t>(length - 1))) {
        end_record();
        if constexpr (MODERN) {
          if (end_of_data) report_read_past_end();
        }
        continue;
      }
    } else {
      type = next_byte();
      if (type == 0) {
        // Zero bytes between records (the page filler of a library) are no
        // records; they are passed over.
        pass_zero_filler(last);
        // Between records the sum is 0 and zeros add nothing to it: start it
        // afresh behind them, so that the next record's test does not add them
        // up again.
        clear_checksum();
        continue;
      }
      entry = &types[type];
      record_type = type;
      record_label = entry->label;
      type_mask = entry->mask;
      record_length = next_word();
    }
    const bool show = (mask & type_mask) != 0 && record_start >= first;
    if constexpr (VIEWING) {
      // The observer gets the records the listing reads as records: not one
      // whose length field the end of the data cuts, nor one of length 0
      // other than a MODEND, which still ends its module.
      static uint8_t scratch[65536];
      if ((observer->wanted[type] || first_record) && !end_of_data &&
          (record_length != 0 || type == 0x8A || type == 0x8B)) {
        observer->record(peek_data(record_length, scratch), record_length);
      }
      first_record = false;
    }
    if (RECORD_REPORTS && show && (listed_anyway != 0 || (mask & entry->report_mask) == 0)) {
      report_to->record();
    }
    if (show && listed_anyway != 0) {
      if (mask & SEL_HEX) {
        out<"Raw data record:\n">();
        dump_raw(record_start, static_cast<uint32_t>(record_length) + 3);
      }
      if (mask & SEL_POSITIONS) out<"@%08.8lX\n">(static_cast<uint64_t>(record_start));
    }
    if constexpr (MODERN) {
      // A record that lies within the data and is not empty (nearly all)
      // goes straight to its decoder; the others are told of first.  (A
      // length field cut by the end of the data makes the record run past
      // it.)
      if ((record_length == 0 ||
           static_cast<int64_t>(record_start) + 3 + record_length > data_end) &&
          !modern_record_length(type, show)) {
        continue;
      }
    }
    // The short way of an unshown record, for a record whose type byte and
    // length field did not both lie in the buffer, and in a view's loop.
    if (!show && short_ways && entry->pass != nullptr && record_length != 0 &&
        read_end - read_cursor >= record_length &&
        entry->pass(read_cursor, static_cast<uint16_t>(record_length - 1))) {
      end_record();
    } else {
      entry->decoder(show);
    }
    if constexpr (MODERN) {
      // A record read past the end of the data is reported after its lines,
      // unless its cut was reported before them.
      if (end_of_data) report_read_past_end();
    }
  }
}

}  // namespace

namespace {

// Whether a record shown in this file's reading may print a name of the
// LNAMES table: a record of any selected type but MODEND (whose lines and
// size report name none), unless the type's report takes the place of its
// lines and is the classic text's symbol line, which names the symbol of the
// record itself (EXTDEF, the PUBDEF family, ALIAS).
bool shown_records_name_lnames(const type_table& types) {
  const uint32_t selected = select_mask & (SEL_RECORD_TYPES | SEL_OTHER_TYPES);
  const bool symbol_lines = report_to == &text_report && (select_mask & SEL_SPECIAL) != 0;
  for (const type_slot& slot : types) {
    if ((slot.mask & selected) == 0 || slot.decoder == modend_entry) continue;
    if (symbol_lines && (slot.report_mask & SEL_SPECIAL) != 0 &&
        (slot.decoder == extdef_entry || slot.decoder == pubdef_entry ||
         slot.decoder == alias_entry)) {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

int refuse_file(const char* path, bool modern) {
  if (announce_file(path, modern)) report_cannot_open(path, modern ? refusal_reason(path) : "");
  return 0;
}

int dump_file(const char* path, bool modern) {
  if (!announce_file(path, modern)) return 0;

  // Opened read-only, and without waiting: a FIFO put in the file's place
  // after the search would otherwise block the run.  Only a regular file is
  // read; anything else is a file that cannot be opened.
  int handle = sys_calls.open_file(path);
  if (handle < 0) {
    report_cannot_open(path, strerror(errno));
    return 0;
  }
  file_facts info;
  const char* reason = nullptr;
  if (sys_calls.file_status(handle, &info) != 0) {
    reason = strerror(errno);
  } else if (info.kind != KIND_REGULAR) {
    reason = not_regular_reason(info.kind);
  }
  if (reason != nullptr) {
    sys_calls.close_file(handle);
    report_cannot_open(path, reason);
    return 0;
  }
  start_reader(handle, static_cast<int64_t>(info.size));
  accept_zero_checksum = modern;
  report_data_end = modern;
  // External names are printed by the FIXUP lines and the weak and lazy
  // externals, under verbose output.
  // A view shows nothing of the listing: only a reader that asked for them.
  keep_externals = modern && (externals_wanted ||
                              (observer == nullptr && (select_mask & SEL_VERBOSE) != 0 &&
                               (select_mask & (modern_types[0x9C].mask | modern_types[0x88].mask)) != 0));
  // The names of LNAMES are read by the lines of shown records (see
  // shown_records_name_lnames), by the segment lines of the
  // size report (V, or a sink that takes every segment), by a view and by a
  // reader that asked for externals; without any of them their texts are not
  // kept.
  name_texts_kept = !unshown_short_ways || observer != nullptr || externals_wanted ||
                    report_every_segment() ||
                    (select_mask & SEL_VERBOSE) != 0 ||
                    shown_records_name_lnames(modern ? modern_types : classic_types);

  if (observer != nullptr) {
    // A view: the file read whole, with nothing of the listing shown.
    observer->file_begin(handle, static_cast<int64_t>(info.size));
    if (starts_as_omf()) read_records<true, true, false>(modern_types, 0, 0, UINT64_MAX);
    observer->file_end(handle, static_cast<int64_t>(info.size));
  } else if (modern) {
    if (starts_as_omf()) {
      if (report_to->records) {
        read_records<true, false, true>(modern_types, select_mask, start_offset, end_offset);
      } else {
        read_records<true, false, false>(modern_types, select_mask, start_offset, end_offset);
      }
    }
  } else if (report_to->records) {
    read_records<false, false, true>(classic_types, select_mask, start_offset, end_offset);
  } else {
    read_records<false, false, false>(classic_types, select_mask, start_offset, end_offset);
  }
  sys_calls.close_file(handle);
  input_handle = -1;
  return 1;
}

void reset_dump() {
  record_start = 0;
  record_length = 0;
  record_type = 0;
  record_label = NO_LABEL;
  file_modern = false;
  type_mask = 0;
  file_path.clear();
  observer = nullptr;
}
