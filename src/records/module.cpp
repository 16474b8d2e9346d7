// SPDX-License-Identifier: MIT
// Module and library boundaries: THEADR, MODEND, the library header and the
// library trailer.
#include <cstring>

#include "base/report_seam.h"
#include "base/state.h"
#include "records/fixups.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

// The whole THEADR name is kept (a counted name has at most 255 characters).

void reset_module_reading() {
  reset_fixup_threads(module_threads);
  easy_omf = false;
}

namespace {

// A THEADR that opens a module: its tables emptied, the module begun.
void open_module() {
  reset_module();
  reset_module_reading();
  module_open = true;
  module_start = record_start;
  modules_begun++;
}

}  // namespace

void decode_theadr(bool show) {
  if (!show && unshown_short_ways && !(file_modern && module_open)) {
    // Unshown, opening a module: the name straight into the module's.
    static_assert(sizeof module_name >= 255 + 1 + TEXT_SLACK);
    module_name_length = read_counted_text(reinterpret_cast<uint8_t*>(module_name), 255, true,
                                           names_as_stored);
    open_module();
    end_record();
    return;
  }
  uint8_t name[257 + TEXT_SLACK];
  const uint8_t n = read_counted_text(name, 256, true, names_as_stored);
  if (show) {
    if (names_as_stored) {
      // As stored, the name ends at a zero byte in it.
      out<"%s\t\tModule %s\n">(label_text(), reinterpret_cast<const char*>(name));
    } else {
      out<"%s\t\tModule %s\n">(label_text(), counted_text{reinterpret_cast<const char*>(name), n});
    }
  }
  // Compilers that write line numbers for the debugger put a THEADR for each
  // source file inside the module: read in the modern way, it names that
  // file and leaves the module as it is.
  if (!(file_modern && module_open)) {
    // The name and its zero byte, in pieces of sixteen: both buffers hold a
    // counted name's length and zero byte rounded up to a multiple of them.
    static_assert(sizeof module_name >= 256 && sizeof name >= 256);
    for (unsigned at = 0; at < n + 1u; at += 16) memcpy(module_name + at, name + at, 16);
    module_name_length = n;
    open_module();
  }
  end_record();
}

namespace {

// The module's count and its size report, at its MODEND; the module stays
// open, so that an error in the MODEND still names it.  `length` is the
// record's length field.
uint64_t count_module(bool show, const char* path, uint16_t length) {
  // A module that no THEADR opened begins and ends here.
  if (!module_open) {
    modules_begun++;
    module_open = true;
  }
  // Every module counts, shown or not.
  const uint64_t size = segments_sum();
  file_bytes += size;
  file_modules++;
  if (show && (select_mask & SEL_SIZES)) {
    const module_report module = {module_text(), size, modules_begun, record_start,
                                  module_start, record_start + length + 3};
    report_module(module, path);
    if ((select_mask & SEL_VERBOSE) || report_every_segment()) {
      print_segment_sizes(path, module_text());
    }
    report_module_end();
  }
  return size;
}

void close_module() {
  module_name[0] = 0;
  module_name_length = 0;
  module_open = false;
  module_start = NO_OFFSET;
}

}  // namespace

uint64_t end_module(bool show, const char* path) {
  const uint64_t size = count_module(show, path, record_length);
  close_module();
  return size;
}

void decode_modend(bool show, const char* path) {
  uint16_t length = record_length;
  uint8_t module_type = next_byte();
  const uint64_t size = count_module(show, path, length);
  const bool verbose = (select_mask & SEL_VERBOSE) != 0;
  if (show && !(select_mask & SEL_SIZES)) {
    constexpr counted_text MAIN = {"  (main)", 8};
    constexpr counted_text START = {"  (start)", 9};
    constexpr counted_text NONE = {"", 0};
    out_labelled<"ModType:%02.2XH%s%s  Size: %lu\n">(unsigned{module_type},
        (module_type & 0x80) ? MAIN : NONE, (module_type & 0x40) ? START : NONE,
        static_cast<uint64_t>(size));
  }
  // The start address fields are not decoded.  In MODEND32 they are never
  // fewer than none.
  uint16_t rest = static_cast<uint16_t>(length - 2);
  if (record_is_wide() && length < 2) rest = 0;
  dump_rest(rest, show && verbose);
  end_record();
  // The module ends after its record, so that an error in it names the module.
  close_module();
  reset_module_reading();
}

void decode_libhdr(bool show) {
  uint16_t length = record_length;
  uint16_t offset_low = next_word();
  uint16_t offset_high = next_word();
  uint16_t blocks = next_word();
  next_word();  // the flags byte and the first padding byte
  uint32_t dictionary = static_cast<uint32_t>(offset_low) | (static_cast<uint32_t>(offset_high) << 16);
  // The dictionary is not records: the data end there.  An offset with its top
  // bit set counts as negative and ends the data at once.  Read in the modern
  // way, an offset of 0 or one within the header itself names no dictionary
  // (librarians write 0 for a library without one).
  const bool no_dictionary =
      file_modern && static_cast<uint64_t>(dictionary) < record_start + record_length + 3;
  if (!no_dictionary) set_read_limit(static_cast<int64_t>(static_cast<int32_t>(dictionary)));
  if (show) {
    out<"%s\t\tLibrary Header   Index offset:%08.8lX  Size:%ld bytes\n">(record_label,
        static_cast<uint64_t>(dictionary), static_cast<int64_t>(uint32_t{blocks} * 512));
  }
  // The rest of the first page is padding; its last byte stands where a
  // checksum would and is not tested.
  skip_bytes(static_cast<uint16_t>(length - 8));
  // A dictionary offset that ends the data inside the header leaves it read
  // past their end.
  report_read_past_end();
  clear_checksum();
}

void decode_libend(bool show) {
  if (show) out<"%s\t\tLibrary trailer\n">(record_label);
  dump_rest(record_length, show && (select_mask & SEL_VERBOSE) != 0);
  clear_checksum();
}
