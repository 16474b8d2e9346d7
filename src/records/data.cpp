// SPDX-License-Identifier: MIT
// Data, fix-ups, line numbers and the records that are only dumped, and every
// record type that is not recognised.
#include "base/report_seam.h"
#include "base/state.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

namespace {

uint16_t content_length() { return static_cast<uint16_t>(record_length - 1); }
bool details(bool show) { return show && (select_mask & SEL_VERBOSE) != 0; }

// The label, then the contents as "+" lines under verbose output.
void decode_label_only(bool show) {
  if (show) out<"%s\n">(label_text());
  dump_rest(content_length(), details(show));
  end_record();
}

}  // namespace

void decode_blkdef(bool show) { decode_label_only(show); }
void decode_blkend(bool show) { decode_label_only(show); }
void decode_typdef(bool show) { decode_label_only(show); }
void decode_fixupp(bool show) { decode_label_only(show); }
void decode_lidata(bool show) { decode_label_only(show); }

void decode_ledata(bool show) {
  uint16_t segment_index;
  unsigned index_bytes = read_index(segment_index);
  const bool wide = record_is_wide();
  const uint32_t offset = read_offset(wide);
  if (show) {
    out_labelled<"Segment:%-20s">(segment_name_text(segment_index));
    if (wide) {
      out<"  Offset:%08.8lXH\n">(static_cast<unsigned long>(offset));
    } else {
      out<"  Offset:%04.4XH\n">(unsigned{offset});
    }
  }
  // The dump's offsets count from the first data byte.
  dump_rest(static_cast<uint16_t>(content_length() - (index_bytes + (wide ? 4 : 2))),
            details(show));
  end_record();
}

void decode_linnum(bool show) {
  uint16_t group_index;
  uint16_t segment_index;
  uint32_t consumed = read_index(group_index);
  consumed += read_index(segment_index);
  if (show) {
    // Both lookups give their text in the same buffer: print the first before
    // asking for the second.
    out_labelled<"Group:%-12s">(name_text(group_index));
    out<"  Segment:%s\n">(segment_name_text(segment_index));
  }
  const uint32_t length = content_length();
  const bool verbose = details(show);
  if (!verbose) {
    // Nothing printed: the entries are passed over at once.  The 16-bit
    // form reads whole entries even past the contents, as its loop does.
    if (consumed < length) {
      uint32_t left = length - consumed;
      if (!record_is_wide()) left = (left + 3) & ~3u;
      skip_bytes(left);
    }
    end_record();
    return;
  }
  if (!record_is_wide()) {
    while (consumed < length) {
      uint16_t line = next_word();
      uint16_t offset = next_word();
      consumed += 4;
      out<"\t\tLine:%5u  Offset:%04.4XH\n">(unsigned{line}, unsigned{offset});
    }
  } else {
    // Whole entries only; what is left over is dumped after them.
    while (consumed < length && length - consumed >= 6) {
      uint16_t line = next_word();
      uint32_t offset = next_dword();
      consumed += 6;
      out<"\t\tLine:%5u  Offset:%08.8lXH\n">(unsigned{line}, static_cast<unsigned long>(offset));
    }
    if (consumed < length) dump_rest(static_cast<uint16_t>(length - consumed), true);
  }
  end_record();
}

void decode_unknown(bool show) {
  // Reported whether shown or not.
  report_error(ERROR_RECORD, "Unknown record type");
  dump_rest(content_length(), details(show));
  end_record();
}
