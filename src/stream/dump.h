// The per-file dump loop and its type tables: for each reading (classic and
// modern) the label, selection mask and decoder of every type byte.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stream/output.h"

// ---- the current record (overwritten for each record) ----
extern uint64_t record_start;   // file offset of the type byte
extern uint16_t record_length;  // the length field: contents and checksum byte
extern uint8_t record_type;     // the type byte
extern char record_label[16];   // padded to six characters, and a zero byte
extern uint32_t type_mask;      // the select_mask bits that select this record

// The label as a counted text.  It ends in a zero byte within its 16, so the
// first zero of the 16 gives its length.
inline counted_text label_text() {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record_label));
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
  return {record_label, static_cast<size_t>(std::countr_zero(zeros))};
#else
  return {record_label, strlen(record_label)};
#endif
}

namespace label_detail {
// The format `tail` behind `head` (both without their zero bytes but one).
template <size_t H, size_t N>
constexpr format_text<H + N - 1> joined(const char (&head)[H], const format_text<N>& tail) {
  char text[H + N - 1]{};
  for (size_t i = 0; i + 1 < H; i++) text[i] = head[i];
  for (size_t i = 0; i < N; i++) text[H - 1 + i] = tail.text[i];
  return format_text<H + N - 1>(text);
}
}  // namespace label_detail

// out<"%s" + the label's tabs + F>(record_label, arguments...): a listing line
// that begins with the label, then two tabs, or one after a label of 8 or more
// characters, so that the text after it starts in column 16.  Each width of tabs has a format of its own, so
// that the tabs cost nothing at run time.
template <format_text F, typename... Args>
inline void out_labelled(const Args&... arguments) {
  static constexpr auto TWO_TABS = label_detail::joined("%s\t\t", F);
  static constexpr auto ONE_TAB = label_detail::joined("%s\t", F);
  if (record_label[7] != 0) {
    out<ONE_TAB>(label_text(), arguments...);
  } else {
    out<TWO_TABS>(label_text(), arguments...);
  }
}
// ---- module state ----
// The module is Phar Lap's Easy OMF-386 (a COMENT of class 0xAA whose text
// begins "80386" marked it, in the modern reading): from that record to the
// module's end, the even types of the classic shapes listed below carry in 4
// bytes what their 32-bit forms do.
extern bool easy_omf;

// The types that Easy OMF-386 widens: MODEND, PUBDEF, LOCSYM, LINNUM, SEGDEF,
// FIXUPP, LEDATA, LIDATA and LPUBDF, as bits from MODEND's type byte up.
constexpr uint8_t EASY_OMF_FIRST = 0x8A;
constexpr uint64_t EASY_OMF_WIDENED = [] {
  uint64_t bits = 0;
  for (int type : {0x8A, 0x90, 0x92, 0x94, 0x98, 0x9C, 0xA0, 0xA2, 0xB6})
    bits |= uint64_t{1} << (type - EASY_OMF_FIRST);
  return bits;
}();

// Whether the current record holds its offsets, lengths and counts in 4
// bytes: the 32-bit form of a record type (odd type byte), or a type that
// the Easy OMF-386 module widens.  The one question every decoder asks for
// its width.
inline bool record_is_wide() {
  if ((record_type & 1) != 0) return true;
  const unsigned from_first = static_cast<unsigned>(record_type - EASY_OMF_FIRST);
  return easy_omf && from_first < 64 && ((EASY_OMF_WIDENED >> from_first) & 1) != 0;
}

// ---- file state ----
// The path of the file being dumped, upper-cased: the path in the listing.
extern std::string file_path;
// The file is read in modern mode: the later record types, a stored checksum
// of 0, libraries without a dictionary, COMENT 0xA0 subtypes and THEADRs of
// source files inside a module.
extern bool file_modern;

using decoder_fn = void (*)(bool show);
struct type_slot {
  char label[16];  // padded to six characters, zero-terminated
  uint32_t mask;   // select_mask bits that select the type
  decoder_fn decoder;
  // The function bits under which the decoder prints a report instead of the
  // record's lines (SEL_SIZES for MODEND, SEL_SPECIAL for the symbol records).
  uint32_t report_mask;
};
using type_table = std::array<type_slot, 256>;
// Built when the program is compiled.  The modern table differs from the
// classic one only in the slots of the later record types.
extern const type_table classic_types;
extern const type_table modern_types;

// Dumps one file; `path` is the path to open, as found, and `modern` the
// reading in force for its file argument.  Gives 1 when the file was walked,
// 0 when it was rejected.
int dump_file(const char* path, bool modern = false);
// For a file argument that names nothing that can be dumped: the headers as
// dump_file prints them, then the file is reported as one that cannot be
// opened, without trying to.  Gives 0.
int refuse_file(const char* path, bool modern = false);
void reset_dump();
