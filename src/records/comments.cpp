// SPDX-License-Identifier: MIT
// COMENT records: compiler and linker notes, the Borland debug classes, and
// the dynamic-link import.
#include <cstring>

#include "base/state.h"
#include "records/listing.h"
#include "records/records.h"
#include "stream/hexdump.h"
#include "stream/output.h"
#include "stream/reader.h"
#include "tables/tables.h"

// The text of the current COMENT (or the name just read of a dynamic-link
// import) and its zero byte.  It is not cleared between records.
uint8_t comment_text[4097 + 16];

namespace {

constexpr uint16_t COMMENT_CAPACITY = 4096;

// The text of the current record: fields are read through these, so that a
// byte at or beyond the text's end reads as 0 whatever an earlier record left
// in the buffer.
uint16_t text_length = 0;

uint8_t text_byte(uint32_t position) {
  return position < text_length ? comment_text[position] : 0;
}
uint16_t text_word(uint32_t position) {
  return static_cast<uint16_t>(text_byte(position) | (text_byte(position + 1) << 8));
}
uint16_t text_index(uint32_t& position) {
  uint8_t b = text_byte(position++);
  if ((b & 0x80) == 0) return b;
  uint8_t low = text_byte(position++);
  return static_cast<uint16_t>(((b & 0x7F) << 8) | low);
}
// A name as it stands in the text, zero bytes included, cut at the text's end.
void write_raw(uint32_t position, uint32_t count) {
  if (position >= text_length) return;
  uint32_t available = text_length - position;
  if (count > available) count = available;
  out_bytes(reinterpret_cast<const char*>(comment_text + position), count);
}
void pad_to_28(uint8_t n) {
  static const char spaces[] = "                            ";
  if (n < 28) out_bytes(spaces, 28u - n);
}

// Classes whose text is kept byte for byte, for their numeric fields.
bool raw_class(uint8_t c) {
  return (c >= 0xE0 && c <= 0xE3) || (c >= 0xE5 && c <= 0xE8) || c == 0xEA || c == 0xEE;
}

void print_members() {
  uint32_t position = 0;
  while (position + 3 < text_length) {
    out<"\t\tName:">();
    uint8_t member = text_byte(position);
    uint8_t n = text_byte(position + 1);
    position += 2;
    write_raw(position, n);
    position += n;
    pad_to_28(n);
    out<" Type:%02XH">(unsigned{text_index(position)});
    if (member != 0) out<" Field:%u">(unsigned{member});
    out<"\n">();
  }
}

void print_locals() {
  uint32_t position = 0;
  while (position + 5 < text_length) {
    out<"\t\tName:">();
    uint8_t n = text_byte(position++);
    write_raw(position, n);
    position += n;
    pad_to_28(n);
    out<" Type:%02XH">(unsigned{text_index(position)});
    uint8_t storage = text_byte(position++);
    out<" Class:%2u">(unsigned{storage});
    switch (storage) {
      case 0:
      case 24:
        out<" Index:%04.4XH">(unsigned{text_word(position)});
        out<" Word:%04.4XH">(unsigned{text_word(position + 2)});
        position += 4;
        break;
      case 2:
      case 10:
        out<" BP:%04.4XH">(unsigned{text_word(position)});
        position += 2;
        break;
      case 4:
      case 12:
        out<" REG:%02.2XH">(unsigned{text_byte(position)});
        position += 1;
        break;
      default:
        break;
    }
    out<"\n">();
  }
}

// The description and decoded fields of a class; whether it has a comment line.
bool print_class_details(uint8_t comment_class) {
  switch (comment_class) {
    case 0x00: out<"\t\tCompiler name, /dsalloc\n">(); return true;
    case 0x81: out<"\t\tLibrary specifier (obs.)\n">(); return true;
    case 0x9C: out<"\t\tDOS version\n">(); return true;
    case 0x9D: out<"\t\tMemory model\n">(); return true;
    case 0x9E: out<"\t\tForce /dosseg order\n">(); return true;
    case 0x9F: out<"\t\tLibrary specifier\n">(); return true;
    case 0xA1: out<"\t\tMicroSoft extension marker\n">(); return true;
    case 0xE0: out<"\t\tTurbo External Symbol Type\n">(); return false;
    case 0xE1:
      out<"\t\tTurbo Public Symbol Type: %02.2XH\n">(unsigned{text_byte(0)});
      return false;
    case 0xE2:
      out<"\t\tBorland Struct Member Record\n">();
      print_members();
      return false;
    case 0xE3:
      out<"\t\tTurbo Type Definition: Index=%04.4XH Size=%u TID=%02.2XH\n">(unsigned{text_word(0)}, unsigned{text_word(2)}, unsigned{text_byte(4)});
      return false;
    case 0xE5:
      out<"\t\tTurbo Begin Scope: Segment=%u Offset=%04.4XH\n">(unsigned{text_byte(0)},
          unsigned{text_word(1)});
      return false;
    case 0xE6:
      out<"\t\tTurbo Local Definitions\n">();
      print_locals();
      return false;
    case 0xE7:
      out<"\t\tTurbo End Of Scope: Offset=%04.4XH\n">(unsigned{text_word(0)});
      return false;
    case 0xE8:
      out<"\t\tTurbo Source File: ">();
      write_raw(2, text_byte(1));
      out<"\n">();
      return false;
    case 0xE9:
      if (text_length == 0) {
        out<"\t\tEnd of Turbo dependency list\n">();
      } else {
        // The name follows five bytes of time, date and length; a shorter text
        // names nothing.
        out<"\t\tTurbo Dependency file: %s\n">(text_length > 5 ? reinterpret_cast<const char*>(comment_text + 5) : "");
      }
      return false;
    case 0xEA: out<"\t\tTurbo Compiler parameters\n">(); return false;
    case 0xEE: out<"\t\tTurbo DEBUG info\n">(); return false;
    default: return true;  // 0xE4, 0xEB to 0xED and every other class
  }
}

// ---- the classes that the modern reading describes ----

// Classes whose text the modern reading decodes; their texts are read
// unfiltered and their names filtered where they are printed.
bool later_class(uint8_t c) {
  return c == 0xA2 || c == 0xA3 || c == 0xA4 || c == 0xA8 || c == 0xA9 || c == 0xAA ||
         c == 0xFD || c == 0xFE;
}

// The text's bytes from `position` on, at most `count` of them, through the
// printable filter, into `dest` (room for 4096 bytes and a zero byte).
// The bytes are taken sixteen at a time: the text and `dest` have room for
// the pieces past them, and `dest` may be the text itself at the same place.
counted_text filtered_text(uint32_t position, uint32_t count, uint8_t* dest) {
  uint32_t n = 0;
  if (position < text_length) n = count < text_length - position ? count : text_length - position;
  reader_words::copy_words(comment_text + position, dest, n, true);
  dest[n] = 0;
  return {reinterpret_cast<const char*>(dest), n};
}
uint8_t filtered_copy[4097 + 16];

// The text begins "80386": Phar Lap's Easy OMF-386 mark.
bool easy_omf_mark() {
  return text_length >= 5 && memcmp(comment_text, "80386", 5) == 0;
}

// The pairs of external indexes of the weak (0xA8) and lazy (0xA9)
// externals; a pair cut off reads 0 for what is missing.
void print_extern_pairs(bool weak) {
  out<"\t\t%s externals\n">(weak ? "Weak" : "Lazy");
  uint32_t position = 0;
  while (position < text_length) {
    const uint16_t symbol = text_index(position);
    const uint16_t fallback = text_index(position);
    if (weak) {
      out<"\t\tWeak:%s  Default:%s\n">(extern_name_at(symbol), extern_name_at(fallback));
    } else {
      out<"\t\tLazy:%s  Default:%s\n">(extern_name_at(symbol), extern_name_at(fallback));
    }
  }
}

// The description and fields of a class of later OMF; whether the classic
// comment line is printed instead.
bool print_later_class(uint8_t comment_class) {
  switch (comment_class) {
    case 0xA2: out<"\t\tLink pass separator\n">(); return false;
    case 0xA3:
      out<"\t\tLibrary module: %s\n">(filtered_text(1, text_byte(0), filtered_copy));
      return false;
    case 0xA4:
      out<"\t\tExecutable string: \"%s\"\n">(filtered_text(0, text_length, filtered_copy));
      return false;
    case 0xA8: print_extern_pairs(true); return false;
    case 0xA9: print_extern_pairs(false); return false;
    case 0xAA:
      if (easy_omf_mark()) {
        out<"\t\tEasy OMF-386\n">();
        return false;
      }
      // Any other text is a comment, filtered as the classic reading reads it.
      filtered_text(0, text_length, comment_text);
      return true;
    case 0xFD:
      out<"\t\tDisassembler directive\n">();
      dump_bytes(comment_text, text_length);
      return false;
    case 0xFE: {
      const counted_text letter = filtered_text(0, 1, filtered_copy);
      out<"\t\tLinker directive: %c\n">(letter.length != 0 ? letter.text[0] : ' ');
      if (text_length > 1) dump_bytes(comment_text + 1, text_length - 1u);
      return false;
    }
    default: return true;
  }
}

// A counted name of a dynamic-link import, into comment_text.
void read_import_name() {
  uint8_t n = next_byte();
  read_text(n, comment_text, true, COMMENT_CAPACITY, false);
}

// The import; its first byte, `flag1`, has been read.
void decode_dynalink(bool show, uint8_t flag1) {
  uint8_t flag2 = next_byte();
  if (show) {
    out<"\t\tDynalink import, flag1:%02.2XH flag2:%02.2XH\n">(unsigned{flag1}, unsigned{flag2});
  }
  read_import_name();
  if (show) out<"\t\tName:%s">(reinterpret_cast<const char*>(comment_text));
  read_import_name();
  if (show) out<"  Module:%s">(reinterpret_cast<const char*>(comment_text));
  if (flag2 != 0) {
    uint16_t ordinal = next_word();
    if (show) out<"  Ordinal:%d\n">(int{static_cast<int16_t>(ordinal)});
  } else {
    read_import_name();
    if (show) out<"  Entry:%s\n">(reinterpret_cast<const char*>(comment_text));
  }
}

// A dynamic-link export (subtype 2): flags, the exported and the internal
// name, and the ordinal when the flags say it is exported by ordinal.
void decode_export(bool show) {
  uint8_t flags = next_byte();
  if (show) out<"\t\tDynalink export, flags:%02.2XH\n">(unsigned{flags});
  read_import_name();
  if (show) out<"\t\tName:%s">(reinterpret_cast<const char*>(comment_text));
  read_import_name();
  if (show) out<"  Internal:%s">(reinterpret_cast<const char*>(comment_text));
  if (flags & 0x80) {
    uint16_t ordinal = next_word();
    if (show) out<"  Ordinal:%u\n">(unsigned{ordinal});
  } else if (show) {
    out<"\n">();
  }
}

// The OMF extensions of class 0xA0 read in the modern way: 1 is the import,
// 2 the export; the others are named and dumped.
void decode_extension(bool show) {
  uint8_t subtype = next_byte();
  if (subtype == 1) {
    decode_dynalink(show, subtype);
    return;
  }
  if (subtype == 2) {
    decode_export(show);
    return;
  }
  const char* what = subtype == 3   ? "  (INCDEF)"
                     : subtype == 4 ? "  (protected-memory library)"
                     : subtype == 5 ? "  (LNKDIR)"
                     : subtype == 7 ? "  (PRECOMP)"
                                    : "";
  if (show) out<"\t\tOMF extension, subtype:%02.2XH%s\n">(unsigned{subtype}, what);
  // After the attributes, class and subtype: never fewer than none.
  const uint16_t rest = record_length > 4 ? static_cast<uint16_t>(record_length - 4) : 0;
  dump_rest(rest, show && (select_mask & SEL_VERBOSE) != 0);
}

}  // namespace

namespace {

// The general way of decode_coment, apart from its short way so that the
// short way sets up none of its frame.
__attribute__((noinline)) void decode_coment_fully(bool show) {
  uint8_t attributes = next_byte();
  uint8_t comment_class = next_byte();
  if (show && !out_listing_off) {
    // "%s\t\tClass = %02.2XH  Purge = %02.2XH  List = %02.2XH\n": the label,
    // then the line's stored text with the class and the two bits put in.
    static constexpr char TAIL[48] = "\t\tClass = 00H  Purge = 00H  List = 00H\n";
    constexpr size_t CLASS_AT = 10;
    constexpr size_t PURGE_AT = 24;
    constexpr size_t LIST_AT = 36;
    constexpr size_t TAIL_LENGTH = 39;
    char* p = out_make_room(out_buffer + out_fill, 16 + 48);
    const counted_text label = label_text();
    memcpy(p, label.text, 16);
    p += label.length;
    memcpy(p, TAIL, 48);
    memcpy(p + CLASS_AT, format_detail::HEX_PAIRS_UPPER + 2 * comment_class, 2);
    p[PURGE_AT] = static_cast<char>('0' + ((attributes >> 7) & 1));
    p[LIST_AT] = static_cast<char>('0' + ((attributes >> 6) & 1));
    out_fill = static_cast<size_t>(p + TAIL_LENGTH - out_buffer);
    out_line_done();
  }
  if (comment_class == 0xA0) {
    if (file_modern) {
      decode_extension(show);
    } else {
      decode_dynalink(show, next_byte());
    }
  } else {
    text_length = static_cast<uint16_t>(record_length - 3);
    const bool details = show && (select_mask & SEL_VERBOSE) != 0;
    const bool later = file_modern && later_class(comment_class);
    // The Easy OMF-386 mark is looked for whether shown or not.
    if (details || text_length > COMMENT_CAPACITY || (later && comment_class == 0xAA)) {
      read_text(text_length, comment_text, !later && !raw_class(comment_class), COMMENT_CAPACITY,
                true);
      // A view goes on past a text over the buffer with what it kept.
      if (text_length > COMMENT_CAPACITY) text_length = COMMENT_CAPACITY;
    } else {
      // The text is only looked at to print it.
      skip_bytes(text_length);
    }
    if (later && comment_class == 0xAA && easy_omf_mark()) easy_omf = true;
    if (details) {
      const bool comment_line =
          later ? print_later_class(comment_class) : print_class_details(comment_class);
      // The text of a comment line has gone through the printable filter,
      // which leaves no zero byte in it: it is text_length bytes long.
      if (comment_line)
        out<"\t\tComment = \"%s\"\n">(counted_text{reinterpret_cast<const char*>(comment_text), text_length});
    }
  }
  end_record();
}

}  // namespace

// Unshown, of a class whose text is only looked at to print it (not an OMF
// extension or dynamic-link record, not the Easy OMF-386 mark) and that fits
// the text buffer: nothing of it is read but its checksum.
bool pass_coment(const uint8_t* contents, uint16_t length) {
  if (length < 2 || length - 2 > COMMENT_CAPACITY) return false;
  const uint8_t comment_class = contents[1];
  if (comment_class == 0xA0 || (file_modern && comment_class == 0xAA)) return false;
  text_length = static_cast<uint16_t>(length - 2);
  read_cursor = contents + length;
  return true;
}

void decode_coment(bool show) { decode_coment_fully(show); }
