// SPDX-License-Identifier: MIT
// FIXUPP and FIXUPP32 subrecords as values.
//
// A FIXUPP record holds THREAD and FIXUP subrecords.  read_fixup_subrecord
// takes one of them apart into a plain fixup_subrecord; it prints nothing and
// touches no reader or table, so it serves anything that holds a FIXUPP
// record's contents as bytes, such as a disassembly that places the fix-ups
// under the instructions of the data record before them (the listing,
// list_fixups, writes its lines from the bytes straight and takes the same
// fields in the same way):
//
//   fixup_threads threads{};            // one per module, cleared at its end
//   fixup_source source{contents, length, 0};
//   while (source.position < source.length) {
//     fixup_subrecord s = read_fixup_subrecord(source, wide, threads);
//     if (s.is_thread) continue;        // `threads` has taken it
//     ... s.location, s.offset, s.frame, s.target, s.displacement ...
//   }
//
// `wide` is whether displacements take 4 bytes: FIXUPP32, and FIXUPP in an
// Easy OMF-386 module (record_is_wide() answers it for the current record).
// Every other field has the same width in both forms.
//
// A decoder that meets a FIXUPP in the record stream gets its contents as
// bytes with take_bytes(length, scratch) of the reader (stream/reader.h),
// which consumes them; the texts below name frames and targets from the
// tables of the current module.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned FIXUP_THREAD_COUNT = 4;

// What a thread holds.  A frame thread's method is 0 to 7; a target thread's
// is 0 to 3 (the low two bits of its field): a fix-up that uses it completes
// it with its P bit as bit 2.  The datum is an index for methods 0 to 2 and
// a frame number for 3 (the absolute frame of Intel's format), 0 otherwise.
struct fixup_thread {
  bool defined;
  uint8_t method;
  uint16_t datum;
};

// The threads of one module: a FIXUPP record may use the threads that
// earlier ones defined.  They hold until the module ends.
struct fixup_threads {
  fixup_thread frame[FIXUP_THREAD_COUNT];
  fixup_thread target[FIXUP_THREAD_COUNT];
};

// ---- module state ----
// The threads of the module being listed (emptied at MODEND and where the
// module tables are emptied).  The listing keeps them under verbose output
// only, where its FIXUP lines need them; another reader of the fix-ups keeps
// a fixup_threads of its own.
extern fixup_threads module_threads;
void reset_fixup_threads(fixup_threads& threads);

// A frame or a target.  When it is named by a thread, `thread` says which,
// and `method` and `datum` are the thread's as it stood when the subrecord
// was read (a target's method completed by the P bit); `known` is false for
// a thread that had not been defined, whose method and datum then read 0
// (a target's method keeps the P bit).
struct fixup_reference {
  uint8_t method;
  uint16_t datum;
  bool by_thread;
  uint8_t thread;
  bool known;
};

struct fixup_subrecord {
  // A THREAD (bit 7 of the first byte clear) or a FIXUP.
  bool is_thread;
  // The contents ended inside the subrecord; its missing bytes read as 0.
  bool cut_off;

  // THREAD: thread number `thread` of the frame threads (frame_thread) or
  // of the target threads takes `frame` or `target` respectively.
  bool frame_thread;
  uint8_t thread;

  // FIXUP: the M bit (segment-relative; self-relative when clear), the
  // location type as stored (0 to 15: see fixup_location), and the offset
  // of the location in the data record before the FIXUPP (10 bits).
  bool segment_relative;
  uint8_t location;
  uint16_t offset;
  fixup_reference frame;
  fixup_reference target;
  // Present when the P bit is clear: 2 bytes, or 4 when wide.
  bool has_displacement;
  uint32_t displacement;
};

// The bytes of a FIXUPP record's contents (checksum excluded) and the
// position of the next subrecord in them.
struct fixup_source {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t position;
};

// Reads the subrecord at source.position and moves the position past it,
// never beyond source.length; bytes past the end read as 0 and set cut_off.
// A THREAD is stored into `threads` as well; a FIXUP that names threads
// takes their method and datum from `threads`.  Call it only while
// position < length.
fixup_subrecord read_fixup_subrecord(fixup_source& source, bool wide, fixup_threads& threads);

// The location types of TIS OMF 1.1, which an Easy OMF-386 module numbers
// otherwise: there 5 is a 32-bit offset and 6 a 48-bit pointer.
enum fixup_location_type : uint8_t {
  LOCATION_LOBYTE = 0,
  LOCATION_OFFSET = 1,
  LOCATION_BASE = 2,
  LOCATION_POINTER = 3,
  LOCATION_HIBYTE = 4,
  LOCATION_LOFFSET = 5,
  LOCATION_OFFSET32 = 9,
  LOCATION_POINTER48 = 11,
  LOCATION_LOFFSET32 = 13,
};
// The location type of TIS OMF 1.1 that a stored location means; other
// values are given as they are.
constexpr uint8_t fixup_location(uint8_t stored, bool easy) {
  if (easy && stored == 5) return LOCATION_OFFSET32;
  if (easy && stored == 6) return LOCATION_POINTER48;
  return stored;
}

// The texts of the listing, for the tables of the current module: the
// location's name ("%02.2XH" of it when it has none) and a frame's or a
// target's text ("SI(name)", "T2:GI(name)", "F1:?", ...), written into
// `dest` (at least FIXUP_TEXT_SIZE bytes) with a zero byte; each gives the
// length written.
constexpr size_t FIXUP_TEXT_SIZE = 160;
size_t fixup_location_text(char* dest, uint8_t stored, bool easy_omf);
size_t fixup_reference_text(char* dest, const fixup_reference& reference, bool is_frame);

// The listing: one line on standard output per subrecord of `length` bytes
// of contents, read with `threads`:
// "\t\tFIXUP  %-4s %-9s Offset:%03.3XH  Frame:%s  Target:%s%s\n" with the
// displacement as "+%04.4XH" (wide: "+%08.8lXH") when present, and
// "\t\tTHREAD %c%u  %s\n".  The contents must have FIXUP_READ_SLACK bytes
// behind them that may be read (what they hold does not matter): a FIXUP is
// read whole before its length is compared with what is left.
constexpr size_t FIXUP_LINE_SIZE = 64 + 2 * FIXUP_TEXT_SIZE;
constexpr uint32_t FIXUP_READ_SLACK = 16;
void list_fixups(const uint8_t* contents, uint32_t length, bool wide, bool easy_omf,
                 fixup_threads& threads);
