// SPDX-License-Identifier: MIT
// The reports as JSON Lines.
#include "report/json.h"

#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/report_seam.h"
#include "base/state.h"
#include "stream/cp437.h"
#include "stream/output.h"
#include "tables/tables.h"

namespace {

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGHS = 0x8080808080808080ULL;

// A byte of the word that is 0 has its high bit set in the result (and only
// such a byte, from the lowest one up; that is all the test needs).
constexpr uint64_t zero_bytes(uint64_t w) { return (w - ONES) & ~w & HIGHS; }

// Every byte of the eight at `in` from 0x20 to 0x7E, and none a quote or a
// backslash.
inline bool plain_word(const unsigned char* in) {
  uint64_t w;
  memcpy(&w, in, 8);
  const uint64_t low7 = w & ~HIGHS;
  // Per byte without carries: bit 7 set from 0x20 up, and for 0x7F.
  const uint64_t at_least_20 = (low7 + 0x6060606060606060ULL) & HIGHS;
  const uint64_t is_7f = (low7 + ONES) & HIGHS;
  const uint64_t bad = (w & HIGHS) | (~at_least_20 & HIGHS) | is_7f |
                       zero_bytes(w ^ (ONES * '"')) | zero_bytes(w ^ (ONES * '\\'));
  return bad == 0;
}

// The same for a block of sixteen.
#if defined(__SSE2__)
constexpr size_t PLAIN_BLOCK = 16;
inline bool plain_block(const unsigned char* in) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Taken as signed bytes, 0x80 to 0xFF lie below 0x20 as the controls do.
  const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i bad = _mm_or_si128(_mm_or_si128(control, del), _mm_or_si128(quote, backslash));
  return _mm_movemask_epi8(bad) == 0;
}
#else
constexpr size_t PLAIN_BLOCK = 8;
inline bool plain_block(const unsigned char* in) { return plain_word(in); }
#endif

}  // namespace

char* json_put_string(char* p, const char* text, size_t length) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = in + length;
  *p++ = '"';
  // Plain characters (printable ASCII but the quote and the backslash), as
  // names mostly are, sixteen or eight at a time.  While every byte so far has
  // passed as it is, the last block of a text is taken the same way, over
  // what the blocks before it already wrote.
  if (length >= PLAIN_BLOCK) {
    const unsigned char* const last = end - PLAIN_BLOCK;
    while (in <= last && plain_block(in)) {
      memcpy(p, in, PLAIN_BLOCK);
      p += PLAIN_BLOCK;
      in += PLAIN_BLOCK;
    }
    if (in > last && in < end && plain_block(last)) {
      const size_t left = static_cast<size_t>(end - in);
      memcpy(p + left - PLAIN_BLOCK, last, PLAIN_BLOCK);
      p += left;
      in = end;
    }
  } else if (length >= 8) {
    if (plain_word(in) && plain_word(end - 8)) {
      memcpy(p, in, 8);
      memcpy(p + length - 8, end - 8, 8);
      p += length;
      in = end;
    }
  }
  while (in < end) {
    const unsigned char b = *in;
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      *p++ = static_cast<char>(b);
      in++;
    } else if (b == '"' || b == '\\') {
      *p++ = '\\';
      *p++ = static_cast<char>(b);
      in++;
    } else if (b < 0x20) {
      *p++ = '\\';
      switch (b) {
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
          memcpy(p, "u00", 3);
          p[3] = "0123456789abcdef"[b >> 4];
          p[4] = "0123456789abcdef"[b & 15];
          p += 5;
      }
      in++;
    } else {
      const int n = utf8_sequence_length(in, static_cast<size_t>(end - in));
      if (n == 3 && b == 0xE2 && in[1] == 0x80 && (in[2] == 0xA8 || in[2] == 0xA9)) {
        // The line and paragraph separators are valid in a JSON string, but
        // a reader that splits text into lines (or JavaScript before 2019)
        // takes them for line ends: escaped, they decode to the same.
        memcpy(p, in[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        p += 6;
        in += 3;
      } else if (n > 0) {
        memcpy(p, in, static_cast<size_t>(n));
        p += n;
        in += n;
      } else {
        // Every character of the code page is at most three bytes of UTF-8.
        const char* c = cp437_utf8[b];
        const size_t k = strlen(c);
        memcpy(p, c, k);
        p += k;
        in++;
      }
    }
  }
  *p++ = '"';
  return p;
}

void json_append_string(std::string& line, const char* text, size_t length) {
  const size_t at = line.size();
  line.resize(at + json_string_room(length));
  char* end = json_put_string(line.data() + at, text, length);
  line.resize(static_cast<size_t>(end - line.data()));
}

void json_append_string(std::string& line, const std::string& text) {
  json_append_string(line, text.data(), text.size());
}

void json_append_number(std::string& line, uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, result.ptr);
}

void json_append_difference(std::string& line, uint64_t old_value, uint64_t new_value) {
  if (new_value >= old_value) {
    json_append_number(line, new_value - old_value);
  } else {
    line += '-';
    json_append_number(line, old_value - new_value);
  }
}

void json_write_line(const std::string& line) { out_report_bytes(line.data(), line.size()); }

void json_write_header() {
  std::string header = "{\"kind\":\"omfpeek\",\"version\":";
  json_append_string(header, OMFPEEK_VERSION, sizeof OMFPEEK_VERSION - 1);
  header += ",\"format\":2}\n";
  json_write_line(header);
}

namespace {

std::string line;  // the object being put together

// A JSON string kept with the text it was made from, because the objects of
// one module or one record repeat the same file, module and segment names.
struct cached_string {
  std::string raw;
  std::string json;
  bool valid = false;
  const std::string& of(const char* text, size_t length) {
    if (!valid || raw.size() != length || memcmp(raw.data(), text, length) != 0) {
      raw.assign(text, length);
      json.clear();
      json_append_string(json, raw);
      valid = true;
    }
    return json;
  }
  const std::string& of(counted_text text) { return of(text.text, text.length); }
};
cached_string file_string;
cached_string module_string;
cached_string segment_string;
cached_string group_string;

const std::string& json_file() { return file_string.of(found_path.data(), found_path.size()); }
const std::string& json_module(counted_text module) { return module_string.of(module); }

char* put_text(char* p, const char* text, size_t length) {
  memcpy(p, text, length);
  return p + length;
}
template <size_t N>
char* put_text(char* p, const char (&text)[N]) {
  return put_text(p, text, N - 1);
}
char* put_text(char* p, const std::string& text) { return put_text(p, text.data(), text.size()); }
// The same for a text of at most 20 bytes, in two overlapping moves (the
// bytes read all lie in the text).
inline char* put_short(char* p, const char* text, size_t length) {
  if (length >= 8) {
    if (length > 16) return put_text(p, text, length);
    memcpy(p, text, 8);
    memcpy(p + length - 8, text + length - 8, 8);
  } else if (length >= 4) {
    memcpy(p, text, 4);
    memcpy(p + length - 4, text + length - 4, 4);
  } else {
    for (size_t i = 0; i < length; i++) p[i] = text[i];
  }
  return p + length;
}
// Most numbers of a symbol's line are small: a type index of 0, a module
// index, a value in a small segment.
char* put_number(char* p, uint64_t value) {
  if (value < 10) {
    *p = static_cast<char>('0' + value);
    return p + 1;
  }
  if (value < 100) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
  }
  return std::to_chars(p, p + 20, value).ptr;
}

// The digits of the last number written in a place: the symbols of one
// record share its offset, those of one module its index.
struct cached_number {
  uint64_t value = UINT64_MAX;
  char text[20];
  size_t length = 0;
  char* put(char* p, uint64_t number) {
    if (number != value) {
      value = number;
      length = static_cast<size_t>(std::to_chars(text, text + sizeof text, number).ptr - text);
    }
    return put_short(p, text, length);
  }
};
cached_number symbol_offset;
cached_number symbol_module;

// The file and module part of a symbol's line, `,"file":F,"module":M`, kept
// with the two texts it was made from.
struct cached_place {
  std::string file;
  std::string module;
  std::string json;
  bool valid = false;
  const std::string& of(const std::string& file_text, counted_text module_text) {
    if (!valid || file != file_text || module.size() != module_text.length ||
        memcmp(module.data(), module_text.text, module_text.length) != 0) {
      file = file_text;
      module.assign(module_text.text, module_text.length);
      json = ",\"file\":";
      json_append_string(json, file);
      json += ",\"module\":";
      json_append_string(json, module);
      valid = true;
    }
    return json;
  }
};
cached_place symbol_place;

const std::string null_text = "null";

// The name of a public's segment: the segment of its index, or the kind of
// a COMDAT that the linker places, as the module's size report names them;
// null for an absolute public and for an index that names no segment.
const std::string& json_segment_of(const symbol_report& symbol) {
  static const char* const kind_names[ALLOCATION_KINDS] = {"[CODE16]", "[DATA16]", "[CODE32]",
                                                           "[DATA32]"};
  if (symbol.allocation != 0) return segment_string.of(kind_names[symbol.allocation - 1], 8);
  const uint16_t index = symbol.segment_index;
  if (index == 0 || index >= segment_count) return null_text;
  return segment_string.of(report_name(segment_table[index].name_index));
}

// The name of a public's group, by its GRPDEF; null for index 0 and an
// index that names no group.
const std::string& json_group_of(const symbol_report& symbol) {
  const uint16_t index = symbol.group_index;
  if (index == 0 || index >= group_count) return null_text;
  return group_string.of(report_name(group_table[index]));
}

bool segment_written = false;  // a segment of the open module object

// The module object is written straight into the output buffer, piece by
// piece: its segments follow at once, and nothing else is written before its
// end.
void json_module_start(const module_report& module, const char*) {
  const std::string& file = json_file();
  const std::string& name = json_module(module.name);
  char* p = out_reserve(192 + file.size() + name.size());
  p = put_text(p, "{\"kind\":\"module\",\"file\":");
  p = put_text(p, file);
  p = put_text(p, ",\"module\":");
  p = put_text(p, name);
  p = put_text(p, ",\"offset\":");
  p = put_number(p, module.offset);
  p = put_text(p, ",\"size\":");
  p = put_number(p, module.size);
  p = put_text(p, ",\"index\":");
  p = put_number(p, module.index);
  p = put_text(p, ",\"start\":");
  p = module.start == NO_OFFSET ? put_text(p, "null") : put_number(p, module.start);
  p = put_text(p, ",\"end\":");
  p = put_number(p, module.end);
  p = put_text(p, ",\"segments\":[");
  out_report_commit(p);
  segment_written = false;
}

bool equals(counted_text text, const char* word) {
  const size_t n = strlen(word);
  return text.text != nullptr && text.length == n && memcmp(text.text, word, n) == 0;
}

// CodeView's symbols and types ($$SYMBOLS of class DEBSYM, $$TYPES of class
// DEBTYP) and the other $$ segments of debuggers: no part of the program.
bool is_debug(const segment_report& segment) {
  return equals(segment.class_name, "DEBSYM") || equals(segment.class_name, "DEBTYP") ||
         (segment.name.length >= 2 && segment.name.text[0] == '$' && segment.name.text[1] == '$');
}

void json_segment(const segment_report& segment, const char*, counted_text) {
  const counted_text name = segment.name;
  const counted_text class_name = segment.class_name;
  char* p = out_reserve(96 + json_string_room(name.length) + json_string_room(class_name.length));
  p = segment_written ? put_text(p, ",{\"name\":") : put_text(p, "{\"name\":");
  p = json_put_string(p, name.text, name.length);
  p = put_text(p, ",\"size\":");
  p = put_number(p, segment.size);
  p = put_text(p, ",\"class\":");
  p = class_name.text == nullptr ? put_text(p, "null")
                                 : json_put_string(p, class_name.text, class_name.length);
  p = segment.use32 ? put_text(p, ",\"use32\":true") : put_text(p, ",\"use32\":false");
  p = is_debug(segment) ? put_text(p, ",\"debug\":true}") : put_text(p, ",\"debug\":false}");
  out_report_commit(p);
  segment_written = true;
}

void json_module_end() {
  char* p = out_reserve(4);
  p = put_text(p, "]}\n");
  out_report_commit(p);
}

void json_file_size(uint64_t size, uint64_t modules, const char*) {
  line.clear();
  line += "{\"kind\":\"file\",\"file\":";
  line += json_file();
  line += ",\"size\":";
  json_append_number(line, size);
  line += ",\"modules\":";
  json_append_number(line, modules);
  line += "}\n";
  json_write_line(line);
}

void json_total(uint64_t size, uint64_t modules, uint64_t files) {
  line.clear();
  line += "{\"kind\":\"total\",\"size\":";
  json_append_number(line, size);
  line += ",\"modules\":";
  json_append_number(line, modules);
  line += ",\"files\":";
  json_append_number(line, files);
  line += "}\n";
  json_write_line(line);
}

// The bulk of a report of publics: written straight into the output buffer.
void json_symbol(const symbol_report& symbol, const char*) {
  const std::string& place = symbol_place.of(found_path, module_text());
  const bool is_public = symbol.is_public;
  const std::string& segment = is_public ? json_segment_of(symbol) : null_text;
  const std::string& group = is_public ? json_group_of(symbol) : null_text;
  char* p = out_reserve(224 + json_string_room(symbol.name.length) + place.size() +
                        segment.size() + group.size());
  p = is_public ? put_text(p, "{\"kind\":\"public\",\"name\":")
                : put_text(p, "{\"kind\":\"extern\",\"name\":");
  p = json_put_string(p, symbol.name.text, symbol.name.length);
  p = put_text(p, place);
  p = put_text(p, ",\"offset\":");
  p = symbol_offset.put(p, record_start);
  p = put_text(p, ",\"module_index\":");
  p = symbol_module.put(p, module_index());
  if (is_public) {
    p = put_text(p, ",\"segment\":");
    p = put_text(p, segment);
    p = put_text(p, ",\"group\":");
    p = put_text(p, group);
    p = put_text(p, ",\"value\":");
    p = (symbol.known & SYMBOL_VALUE) ? put_number(p, symbol.value) : put_text(p, "null");
    p = put_text(p, ",\"type\":");
    p = (symbol.known & SYMBOL_TYPE) ? put_number(p, symbol.type_index) : put_text(p, "null");
  }
  p = put_text(p, "}\n");
  out_report_commit(p);
}

void json_error(error_style style, const char* message) {
  // An error may come between a module's start and its end (none does today,
  // but a half-written object must never reach the output): it has its own
  // line.
  std::string error_line = "{\"kind\":\"error\",\"file\":";
  error_line += json_file();
  error_line += ",\"offset\":";
  json_append_number(error_line, record_start);
  error_line += ",\"message\":";
  std::string text;
  if (style == ERROR_RECORD) {
    text = record_label;
    text += ' ';
  }
  text += message;
  json_append_string(error_line, text);
  if (module_open) {
    error_line += ",\"module\":";
    error_line += json_module(module_text());
    error_line += ",\"module_index\":";
    json_append_number(error_line, modules_begun);
  }
  error_line += "}\n";
  json_write_line(error_line);
  error_count++;
}

void json_file_error(const char* path, const char* message) {
  std::string error_line = "{\"kind\":\"error\",\"file\":";
  json_append_string(error_line, path, strlen(path));
  error_line += ",\"message\":";
  json_append_string(error_line, message, strlen(message));
  error_line += "}\n";
  json_write_line(error_line);
}

// The module of the record about to be decoded: the one open, or the next,
// which a THEADR opens (unless it names a source file of the open module,
// in the modern reading).  The library header and trailer lie in none.
bool record_opens_module() { return record_type == 0x80 && !(file_modern && module_open); }

void json_record() {
  const std::string& file = json_file();
  size_t label_length = strlen(record_label);
  while (label_length > 0 && record_label[label_length - 1] == ' ') label_length--;
  char* p = out_reserve(160 + file.size() + json_string_room(label_length));
  p = put_text(p, "{\"kind\":\"record\",\"file\":");
  p = put_text(p, file);
  p = put_text(p, ",\"module_index\":");
  if (record_type == 0xF0 || record_type == 0xF1) {
    p = put_text(p, "null");
  } else {
    p = put_number(p, record_opens_module() ? modules_begun + 1 : module_index());
  }
  p = put_text(p, ",\"offset\":");
  p = put_number(p, record_start);
  p = put_text(p, ",\"type\":");
  p = put_number(p, record_type);
  p = put_text(p, ",\"label\":");
  p = json_put_string(p, record_label, label_length);
  p = put_text(p, ",\"length\":");
  p = put_number(p, record_length);
  p = put_text(p, "}\n");
  out_report_commit(p);
}

}  // namespace

const report_sink json_report = {json_module_start, json_segment, json_module_end,
                                 json_file_size,    json_total,   json_symbol,
                                 json_error,        json_file_error, json_record,
                                 true,              true,         true};
