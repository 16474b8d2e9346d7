// SPDX-License-Identifier: MIT
// Names, segments and groups: LNAMES, SEGDEF and GRPDEF.  LNAMES and SEGDEF
// fill the module tables whether or not they are shown.
#include <cstring>

#include "base/report_seam.h"
#include "base/state.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

// The contents of one SEGDEF, a zero byte, and zeros for the fields of a
// record that ends early.
uint8_t segdef_buffer[129 + 16];

namespace {

const char* const alignment_names[8] = {"ABS", "BYTE", "WORD", "PARA", "PAGE", "", "", ""};
const char* const combine_names[8] = {"PRIVATE", "", "PUBLIC", "", "", "STACK", "COMMON", ""};
// The names of the 32-bit form, which knows the alignments and combinations
// of TIS OMF 1.1.
const char* const alignment_names_32[8] = {"ABS", "BYTE", "WORD", "PARA", "PAGE", "DWORD",
                                           "PAGE4K", ""};
const char* const combine_names_32[8] = {"PRIVATE", "", "PUBLIC", "", "PUBLIC", "STACK",
                                         "COMMON", "PUBLIC"};

uint32_t dword_at(const uint8_t* buffer, uint16_t position) {
  return word_at(buffer, position) | (static_cast<uint32_t>(word_at(buffer, position + 2)) << 16);
}

uint16_t content_length() { return static_cast<uint16_t>(record_length - 1); }

// A segment's width: the P bit of its attribute byte.  Easy OMF-386 may add
// an access byte after the overlay index: the access in bits 0 and 1, bit 2
// set for a USE32 segment; without it a segment is USE32, and the P bit is
// not used.
struct segment_width {
  bool use32;
  bool has_access;
  uint8_t access;
};
segment_width width_of(const uint8_t* b, uint16_t after_name, uint16_t length, uint8_t acbp,
                       bool easy) {
  uint16_t after_indexes = after_name;
  index_at(b, after_indexes);
  index_at(b, after_indexes);
  const bool has_access = easy && after_indexes < length;
  const uint8_t access = has_access ? b[after_indexes] : 0x04;
  return {easy ? (access & 0x04) != 0 : (acbp & 0x01) != 0, has_access, access};
}

}  // namespace

namespace {

// The names of an LNAMES record into the table: through the listing's
// printable filter (an empty name as "{}"), or as stored for the reports
// that take names so.  Each reading has its own copy of the loop.
template <bool AS_STORED>
void lnames_entries(bool show) {
  const uint32_t length = content_length();
  uint8_t name[257 + TEXT_SLACK];
  for (uint32_t consumed = 0; consumed < length;) {
    uint8_t n = next_byte();
    consumed += n + 1u;
    read_text(n, name, !AS_STORED, 256, false);
    size_t name_length = n;
    if (!AS_STORED && n == 0) {
      memcpy(name, "{}", 3);
      name_length = 2;
    }
    if (show) out<"\t\t%5u  %s\n">(unsigned{name_count}, reinterpret_cast<const char*>(name));
    add_counted_name(reinterpret_cast<const char*>(name), name_length);
  }
}

}  // namespace

void decode_lnames(bool show) {
  if (show) out<"%s\n">(label_text());
  if (names_as_stored) {
    lnames_entries<true>(show);
  } else {
    lnames_entries<false>(show);
  }
  end_record();
}

void decode_segdef(bool show) {
  const uint16_t length = content_length();
  read_text(length, segdef_buffer, false, 128, true);
  // Fields beyond a short record's contents read as zeros.  (Contents over
  // the buffer end the run in the listing; a view goes on with the last 128
  // bytes that read_text kept.)
  memset(segdef_buffer + (length < 128 ? length : 128), 0, 16);
  const uint8_t* b = segdef_buffer;
  const bool verbose = show && (select_mask & SEL_VERBOSE) != 0;
  const uint8_t acbp = b[0];
  const unsigned alignment = acbp >> 5;
  const unsigned combine = (acbp >> 2) & 7;
  const bool big = (acbp & 0x02) != 0;
  const bool wide = record_is_wide();
  // An absolute segment (alignment 0) has a frame number and an offset
  // before the length.  The length: 2 bytes, or 4 in the 32-bit form; the B
  // bit means one more than the largest length the field can hold.
  uint16_t position = alignment == 0 ? 4 : 1;
  uint64_t size;
  if (wide) {
    size = big ? uint64_t{1} << 32 : dword_at(b, position);
    position = static_cast<uint16_t>(position + 4);
  } else {
    size = big ? 0x10000 : word_at(b, position);
    position = static_cast<uint16_t>(position + 2);
  }
  const uint16_t name_index = index_at(b, position);
  const uint16_t position_after_name = position;
  const bool easy = wide && (record_type & 1) == 0;
  if (show) {
    const segment_width width = width_of(b, position, length, acbp, easy);
    const bool use32 = width.use32;
    const bool has_access = width.has_access;
    const uint8_t access = width.access;
    out_labelled<"">();
    if (verbose) {
      out<"%s ">((wide ? alignment_names_32 : alignment_names)[alignment]);
      out<"%s ">((wide ? combine_names_32 : combine_names)[combine]);
      if (wide) out<"%s">(use32 ? "USE32 " : "USE16 ");
      if (alignment == 0) {
        out<"Frame:%04.4XH ">(unsigned{word_at(b, 1)});
        out<"Offset:%04.4XH ">(unsigned{b[3]});
      }
      out<"Size:%5lu ">(static_cast<unsigned long>(size));
    }
    out<"Name:%-20s ">(name_text(name_index));
    if (alignment != 0 && verbose) {
      uint16_t class_index = index_at(b, position);
      out<"Class:%-12s ">(name_text(class_index));
      uint16_t overlay_index = index_at(b, position);
      out<"Overlay:%s">(name_text(overlay_index));
    }
    if (has_access && verbose) {
      static const char* const access_names[4] = {"RO", "EO", "ER", "RW"};
      out<"  Access:%s">(access_names[access & 3]);
    }
    out<"\n">();
  }
  if (add_segment(name_index, size) && report_places()) {
    // The class follows the name, in every segment (an absolute one too).
    uint16_t class_position = position_after_name;
    set_segment_class(index_at(b, class_position),
                      width_of(b, position_after_name, length, acbp, easy).use32);
  }
  end_record();
}

void decode_grpdef(bool show) {
  uint16_t group_index;
  uint32_t consumed = read_index(group_index);
  // The modern reading numbers the groups, for the records that name them,
  // and so do the reports that place publics in them.
  if (file_modern || report_places()) add_group(group_index);
  if (show) {
    out<"%s">(label_text());
    out<"\t\tGroup   = %s\n">(name_text(group_index));
  }
  const uint32_t length = content_length();
  while (consumed < length) {
    next_byte();  // the component's type, 0xFF for a segment index
    consumed += 1;
    uint16_t segment_index;
    consumed += read_index(segment_index);
    if (show) out<"\t\tSegment = %s\n">(segment_name_text(segment_index));
  }
  end_record();
}
