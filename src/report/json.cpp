// SPDX-License-Identifier: MIT
// The reports as JSON Lines.
#include "report/json.h"

#include <charconv>
#include <cstring>

#include "base/state.h"
#include "stream/cp437.h"
#include "stream/output.h"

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
      if (n > 0) {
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

// The file and module strings of the last object, kept because a report of
// publics repeats them on every line.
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
};
cached_string file_string;
cached_string module_string;

const std::string& json_file() { return file_string.of(found_path.data(), found_path.size()); }
const std::string& json_module(const char* module) {
  return module_string.of(module, strlen(module));
}

bool segment_written = false;  // a segment of the open module object

void json_module_start(uint64_t size, const char*, const char* module) {
  line.clear();
  line += "{\"kind\":\"module\",\"file\":";
  line += json_file();
  line += ",\"module\":";
  line += json_module(module);
  line += ",\"offset\":";
  json_append_number(line, record_start);
  line += ",\"size\":";
  json_append_number(line, size);
  line += ",\"segments\":[";
  segment_written = false;
}

void json_segment(const char* name, uint64_t size, const char*, const char*) {
  line += segment_written ? ",{\"name\":" : "{\"name\":";
  json_append_string(line, name, strlen(name));
  line += ",\"size\":";
  json_append_number(line, size);
  line += '}';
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

char* put_text(char* p, const char* text, size_t length) {
  memcpy(p, text, length);
  return p + length;
}
template <size_t N>
char* put_text(char* p, const char (&text)[N]) {
  return put_text(p, text, N - 1);
}
char* put_text(char* p, const std::string& text) { return put_text(p, text.data(), text.size()); }

// The bulk of a report of publics: written straight into the output buffer.
void json_symbol(bool is_public, const char* name, const char*, const char* module) {
  const std::string& file = json_file();
  const std::string& module_text = json_module(module);
  const size_t name_length = strlen(name);
  char* p = out_reserve(96 + json_string_room(name_length) + file.size() + module_text.size());
  p = is_public ? put_text(p, "{\"kind\":\"public\",\"name\":")
                : put_text(p, "{\"kind\":\"extern\",\"name\":");
  p = json_put_string(p, name, name_length);
  p = put_text(p, ",\"file\":");
  p = put_text(p, file);
  p = put_text(p, ",\"module\":");
  p = put_text(p, module_text);
  p = put_text(p, ",\"offset\":");
  p = std::to_chars(p, p + 24, record_start).ptr;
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
  error_line += "}\n";
  json_write_line(error_line);
  error_count++;
}

}  // namespace

const report_sink json_report = {json_module_start, json_segment, json_module_end,
                                 json_file_size,    json_total,   json_symbol,
                                 json_error,        true};
