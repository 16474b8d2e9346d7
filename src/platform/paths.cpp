// SPDX-License-Identifier: MIT
// Path splitting by each platform's rules, and UTF-8 to UTF-16 and back.
#include "platform/paths.h"

#include <cstring>

size_t posix_directory_length(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

size_t windows_directory_length(const char* path) {
  size_t length = 0;
  for (size_t i = 0; path[i] != 0; i++) {
    if (path[i] == '/' || path[i] == '\\') length = i + 1;
  }
  if (length == 0) {
    const unsigned char letter = static_cast<unsigned char>(path[0] | 0x20);
    if (letter >= 'a' && letter <= 'z' && path[1] == ':') length = 2;
  }
  return length;
}

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The bytes that the character starting with `lead` takes, and the range its
// second byte must lie in; 0 for a byte that starts none.  Three-byte forms
// of U+D800 to U+DFFF (ED A0 to ED BF) are taken: they carry the surrogates
// that Windows names may hold alone.
int sequence_shape(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    return 4;
  }
  return 0;
}

void append_code_point(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Converts [p, end); gives where a character cut off by `end` begins (end
// when none is), which the caller keeps or replaces.
const unsigned char* convert(const unsigned char* p, const unsigned char* end, std::u16string& out) {
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out.push_back(lead);
      p++;
      continue;
    }
    unsigned char low, high;
    const int length = sequence_shape(lead, low, high);
    if (length == 0) {
      out.push_back(REPLACEMENT);
      p++;
      continue;
    }
    // How many of its bytes are here and well formed.
    int good = 1;
    while (good < length && p + good < end &&
           (good == 1 ? (p[1] >= low && p[1] <= high) : continuation(p[good]))) {
      good++;
    }
    if (good < length) {
      if (p + good == end) return p;  // cut off, not wrong
      out.push_back(REPLACEMENT);
      p += good;
      continue;
    }
    char32_t c = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; i++) c = (c << 6) | (p[i] & 0x3F);
    append_code_point(out, c);
    p += length;
  }
  return end;
}

}  // namespace

void utf8_to_utf16(const char* text, size_t count, std::u16string& out, utf8_carry* carry) {
  std::string joined;
  if (carry != nullptr && carry->count > 0) {
    // The start that the last call cut off goes first (a console write is
    // small: the copy costs nothing next to it).
    joined.assign(reinterpret_cast<const char*>(carry->bytes), carry->count);
    joined.append(text, count);
    carry->count = 0;
    text = joined.data();
    count = joined.size();
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + count;
  const unsigned char* stop = convert(p, end, out);
  if (stop == end) return;
  if (carry != nullptr) {
    carry->count = static_cast<size_t>(end - stop);
    memcpy(carry->bytes, stop, carry->count);
  } else {
    out.push_back(REPLACEMENT);
  }
}

std::u16string utf16_of(const char* text) {
  std::u16string out;
  utf8_to_utf16(text, strlen(text), out, nullptr);
  return out;
}

std::string utf8_of(const char16_t* text, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; i++) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
