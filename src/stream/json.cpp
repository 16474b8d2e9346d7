// The reports as JSON Lines.
#include "stream/json.h"

#include <charconv>
#include <cstring>

#include "driver/driver.h"
#include "driver/options.h"
#include "records/records.h"
#include "stream/cp437.h"
#include "stream/dump.h"
#include "stream/output.h"
#include "tables/tables.h"

char* json_put_string(char* p, const char* text, size_t length) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = in + length;
  *p++ = '"';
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
  json_append_string(header, program_version, strlen(program_version));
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
char* put_number(char* p, uint64_t value) { return std::to_chars(p, p + 24, value).ptr; }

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

// The name of a public's group; null for none.
const std::string& json_group_of(const symbol_report& symbol) {
  (void)symbol;
  return null_text;
}

bool segment_written = false;  // a segment of the open module object

void json_module_start(const module_report& module, const char*) {
  line.clear();
  line += "{\"kind\":\"module\",\"file\":";
  line += json_file();
  line += ",\"module\":";
  line += json_module(module.name);
  line += ",\"offset\":";
  json_append_number(line, module.offset);
  line += ",\"size\":";
  json_append_number(line, module.size);
  line += ",\"index\":";
  json_append_number(line, module.index);
  line += ",\"start\":";
  if (module.start == NO_OFFSET) {
    line += "null";
  } else {
    json_append_number(line, module.start);
  }
  line += ",\"end\":";
  json_append_number(line, module.end);
  line += ",\"segments\":[";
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
  line += segment_written ? ",{\"name\":" : "{\"name\":";
  json_append_string(line, segment.name.text, segment.name.length);
  line += ",\"size\":";
  json_append_number(line, segment.size);
  line += ",\"class\":";
  if (segment.class_name.text == nullptr) {
    line += "null";
  } else {
    json_append_string(line, segment.class_name.text, segment.class_name.length);
  }
  line += segment.use32 ? ",\"use32\":true" : ",\"use32\":false";
  line += is_debug(segment) ? ",\"debug\":true}" : ",\"debug\":false}";
  segment_written = true;
}

void json_module_end() {
  line += "]}\n";
  json_write_line(line);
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
  const std::string& file = json_file();
  const std::string& module = json_module(module_text());
  const bool is_public = symbol.is_public;
  const std::string& segment = is_public ? json_segment_of(symbol) : null_text;
  const std::string& group = is_public ? json_group_of(symbol) : null_text;
  char* p = out_reserve(224 + json_string_room(symbol.name.length) + file.size() +
                        module.size() + segment.size() + group.size());
  p = is_public ? put_text(p, "{\"kind\":\"public\",\"name\":")
                : put_text(p, "{\"kind\":\"extern\",\"name\":");
  p = json_put_string(p, symbol.name.text, symbol.name.length);
  p = put_text(p, ",\"file\":");
  p = put_text(p, file);
  p = put_text(p, ",\"module\":");
  p = put_text(p, module);
  p = put_text(p, ",\"offset\":");
  p = put_number(p, record_start);
  p = put_text(p, ",\"module_index\":");
  p = put_number(p, module_index());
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
  const counted_text label = label_text();
  size_t label_length = label.length;
  while (label_length > 0 && label.text[label_length - 1] == ' ') label_length--;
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
  p = json_put_string(p, label.text, label_length);
  p = put_text(p, ",\"length\":");
  p = put_number(p, record_length);
  p = put_text(p, "}\n");
  out_report_commit(p);
}

}  // namespace

const report_sink json_report = {json_module_start, json_segment, json_module_end,
                                 json_file_size,    json_total,   json_symbol,
                                 json_error,        json_file_error, json_record,
                                 true,              true};
