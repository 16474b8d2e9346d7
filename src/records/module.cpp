// Module and library boundaries: THEADR, MODEND, the library header and the
// library trailer.
#include <cstring>

#include "driver/driver.h"
#include "driver/options.h"
#include "records/fixups.h"
#include "records/records.h"
#include "stream/dump.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "stream/report.h"
#include "tables/tables.h"

// The whole THEADR name is kept (a counted name has at most 255 characters).
char module_name[256] = "";
uint8_t module_name_length = 0;
bool module_open = false;
uint64_t module_start = NO_OFFSET;
uint64_t modules_begun = 0;

void reset_module_reading() {
  reset_fixup_threads(module_threads);
  easy_omf = false;
}

void decode_theadr(bool show) {
  uint8_t name[257 + TEXT_SLACK];
  const uint8_t n = read_counted_text(name, 256, true, names_as_stored);
  if (show) out<"%s\t\tModule %s\n">(label_text(), reinterpret_cast<const char*>(name));
  // Compilers that write line numbers for the debugger put a THEADR for each
  // source file inside the module: read in the modern way, it names that
  // file and leaves the module as it is.
  if (!(file_modern && module_open)) {
    memcpy(module_name, name, n + 1u);  // the name and its zero byte
    module_name_length = n;
    reset_module();
    reset_module_reading();
    module_open = true;
    module_start = record_start;
    modules_begun++;
  }
  end_record();
}

void decode_modend(bool show, const char* path) {
  uint16_t length = record_length;
  uint8_t module_type = next_byte();
  // A module that no THEADR opened begins and ends here.
  if (!module_open) {
    modules_begun++;
    module_open = true;
  }
  // Every module counts, shown or not.
  const uint64_t size = segments_sum();
  file_bytes += size;
  file_modules++;
  const bool verbose = (select_mask & SEL_VERBOSE) != 0;
  if (show) {
    if (select_mask & SEL_SIZES) {
      const module_report module = {module_text(), size, modules_begun, record_start,
                                    module_start, record_start + length + 3};
      report_module(module, path);
      if (verbose || report_every_segment()) print_segment_sizes(path, module_text());
      report_module_end();
    } else {
      out_labelled<"ModType:%02.2XH%s%s  Size: %lu\n">(unsigned{module_type},
          (module_type & 0x80) ? "  (main)" : "", (module_type & 0x40) ? "  (start)" : "",
          static_cast<unsigned long>(size));
    }
  }
  // The start address fields are not decoded.
  dump_rest(static_cast<uint16_t>(length - 2), show && verbose);
  end_record();
  // The module ends after its record, so that an error in it names the module.
  module_name[0] = 0;
  module_name_length = 0;
  module_open = false;
  module_start = NO_OFFSET;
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
        static_cast<unsigned long>(dictionary), static_cast<long>(uint32_t{blocks} * 512));
  }
  // The rest of the first page is padding; its last byte stands where a
  // checksum would and is not tested.
  skip_bytes(static_cast<uint16_t>(length - 8));
  clear_checksum();
}

void decode_libend(bool show) {
  if (show) out<"%s\t\tLibrary trailer\n">(record_label);
  dump_rest(record_length, show && (select_mask & SEL_VERBOSE) != 0);
  clear_checksum();
}
