// FIXUPP subrecords: taken apart into values, and their texts for the listing.
#include "records/fixups.h"

#include <cstdio>
#include <cstring>

#include "tables/tables.h"

fixup_threads module_threads;

void reset_fixup_threads(fixup_threads& threads) { threads = fixup_threads{}; }

namespace {

// The bytes of a subrecord, 0 past the end of the contents.
struct subrecord_bytes {
  fixup_source& source;
  bool cut_off = false;

  uint8_t byte() {
    if (source.position < source.length) return source.bytes[source.position++];
    cut_off = true;
    return 0;
  }
  uint16_t word() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
  }
  uint32_t dword() {
    const uint32_t low = word();
    return low | (static_cast<uint32_t>(word()) << 16);
  }
  uint16_t index() {
    const uint8_t b = byte();
    if ((b & 0x80) == 0) return b;
    return static_cast<uint16_t>(((b & 0x7F) << 8) | byte());
  }
  // The datum of a frame or target method: an index for 0 to 2, a frame
  // number for 3, nothing for the others.
  uint16_t datum(uint8_t method) {
    if (method < 3) return index();
    if (method == 3) return word();
    return 0;
  }
};

// A frame or target named by thread `number`.
fixup_reference from_thread(const fixup_thread& thread, uint8_t number, uint8_t extra_method) {
  fixup_reference reference{};
  reference.by_thread = true;
  reference.thread = number;
  reference.known = thread.defined;
  reference.method = static_cast<uint8_t>((thread.defined ? thread.method : 0) | extra_method);
  reference.datum = thread.defined ? thread.datum : 0;
  return reference;
}

fixup_reference given(uint8_t method, uint16_t datum) {
  fixup_reference reference{};
  reference.method = method;
  reference.datum = datum;
  reference.known = true;
  return reference;
}

}  // namespace

fixup_subrecord read_fixup_subrecord(fixup_source& source, bool wide, fixup_threads& threads) {
  subrecord_bytes in{source};
  fixup_subrecord s{};
  const uint8_t first = in.byte();
  if ((first & 0x80) == 0) {
    // THREAD: 0 D 0 method(3) thread(2).
    s.is_thread = true;
    s.frame_thread = (first & 0x40) != 0;
    s.thread = first & 3;
    if (s.frame_thread) {
      const uint8_t method = (first >> 2) & 7;
      s.frame = given(method, in.datum(method));
      threads.frame[s.thread] = fixup_thread{true, method, s.frame.datum};
    } else {
      // A target thread's method is the low two bits of the field.
      const uint8_t method = (first >> 2) & 3;
      s.target = given(method, in.datum(method));
      threads.target[s.thread] = fixup_thread{true, method, s.target.datum};
    }
    s.cut_off = in.cut_off;
    return s;
  }
  // FIXUP: 1 M location(4) offset(10), then F frame(3) T P target(2).
  const uint8_t second = in.byte();
  s.segment_relative = (first & 0x40) != 0;
  s.location = (first >> 2) & 0x0F;
  s.offset = static_cast<uint16_t>(((first & 3) << 8) | second);
  const uint8_t fix_data = in.byte();
  const uint8_t frame = (fix_data >> 4) & 7;
  const uint8_t target = fix_data & 3;
  const bool no_displacement = (fix_data & 0x04) != 0;
  if (fix_data & 0x80) {
    s.frame = from_thread(threads.frame[frame & 3], frame & 3, 0);
  } else {
    s.frame = given(frame, in.datum(frame));
  }
  const uint8_t p_bit = no_displacement ? 4 : 0;
  if (fix_data & 0x08) {
    s.target = from_thread(threads.target[target], target, p_bit);
  } else {
    // Targets 4 to 7 (P set) take the datum of 0 to 3.
    s.target = given(static_cast<uint8_t>(target | p_bit), in.datum(target));
  }
  if (!no_displacement) {
    s.has_displacement = true;
    s.displacement = wide ? in.dword() : in.word();
  }
  s.cut_off = in.cut_off;
  return s;
}

uint8_t fixup_location(uint8_t stored, bool easy_omf) {
  if (easy_omf && stored == 5) return LOCATION_OFFSET32;
  if (easy_omf && stored == 6) return LOCATION_POINTER48;
  return stored;
}

size_t fixup_location_text(char* dest, uint8_t stored, bool easy_omf) {
  const char* name = nullptr;
  switch (fixup_location(stored, easy_omf)) {
    case LOCATION_LOBYTE: name = "LOBYTE"; break;
    case LOCATION_OFFSET: name = "OFFSET"; break;
    case LOCATION_BASE: name = "BASE"; break;
    case LOCATION_POINTER: name = "POINTER"; break;
    case LOCATION_HIBYTE: name = "HIBYTE"; break;
    case LOCATION_LOFFSET: name = "LOFFSET"; break;
    case LOCATION_OFFSET32: name = "OFFSET32"; break;
    case LOCATION_POINTER48: name = "POINTER48"; break;
    case LOCATION_LOFFSET32: name = "LOFFSET32"; break;
    default: break;
  }
  if (name == nullptr) return static_cast<size_t>(snprintf(dest, FIXUP_TEXT_SIZE, "%.2XH", unsigned{stored}));
  const size_t length = strlen(name);
  memcpy(dest, name, length + 1);
  return length;
}

namespace {

// "SI(name)" and the like: the method's letters and the name in parentheses.
size_t named(char* dest, const char* letters, counted_text name) {
  return static_cast<size_t>(snprintf(dest, FIXUP_TEXT_SIZE, "%s(%.*s)", letters,
                                      static_cast<int>(name.length), name.text));
}

}  // namespace

size_t fixup_reference_text(char* dest, const fixup_reference& reference, bool is_frame) {
  size_t length = 0;
  if (reference.by_thread) {
    length = static_cast<size_t>(snprintf(dest, FIXUP_TEXT_SIZE, "%c%u:", is_frame ? 'F' : 'T',
                                          unsigned{reference.thread}));
    if (!reference.known) {
      dest[length++] = '?';
      dest[length] = 0;
      return length;
    }
  }
  char* text = dest + length;
  const uint8_t method = reference.method;
  const uint16_t datum = reference.datum;
  if (is_frame) {
    switch (method) {
      case 0: return length + named(text, "SI", segment_name_text(datum));
      case 1: return length + named(text, "GI", group_name_at(datum));
      case 2: return length + named(text, "EI", extern_name_at(datum));
      case 3: return length + static_cast<size_t>(snprintf(text, 16, "FRAME"));
      case 4: return length + static_cast<size_t>(snprintf(text, 16, "LOCATION"));
      case 5: return length + static_cast<size_t>(snprintf(text, 16, "TARGET"));
      default: return length + static_cast<size_t>(snprintf(text, 16, "F%u", unsigned{method}));
    }
  }
  switch (method & 3) {
    case 0: return length + named(text, "SI", segment_name_text(datum));
    case 1: return length + named(text, "GI", group_name_at(datum));
    case 2: return length + named(text, "EI", extern_name_at(datum));
    default: return length + static_cast<size_t>(snprintf(text, 16, "T%u", unsigned{method}));
  }
}
