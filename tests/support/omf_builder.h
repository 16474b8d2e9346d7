// SPDX-License-Identifier: MIT
// Builders for OMF bytes in tests: framed and checksummed records, the field
// encodings, the common record types, whole libraries, and scratch files.
// Everything here is inline so that each test file sees the bytes it builds.
//
// Framing, as written by omf_record: type byte, 16-bit little-endian length
// (contents + 1), contents, and a checksum byte that makes the sum of all the
// record's bytes 0 modulo 256.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

#if __has_include(<gtest/gtest.h>)
#include <gtest/gtest.h>
#define OMF_BUILDER_HAVE_GTEST 1
#endif

using bytes = std::vector<uint8_t>;

// ---- field encodings ----

namespace omf_builder_detail {
inline void append(bytes& out, const bytes& part) { out.insert(out.end(), part.begin(), part.end()); }
inline void append(bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void append(bytes& out, const char* text) { append(out, std::string_view(text)); }
inline void append(bytes& out, const std::string& text) { append(out, std::string_view(text)); }
template <class Int>
  requires std::is_integral_v<Int>
inline void append(bytes& out, Int value) {
  bool negative = false;
  if constexpr (std::is_signed_v<Int>) negative = value < 0;
  if (negative || static_cast<unsigned long long>(value) > 0xFF) {
    throw std::out_of_range("cat: an integer part must be one byte (0..255)");
  }
  out.push_back(static_cast<uint8_t>(value));
}
}  // namespace omf_builder_detail

// Concatenates its parts: byte vectors, texts (their characters, no length
// byte) and integers (one byte each, 0..255), e.g.
// cat(0x28, omf_word(0x100), omf_index(2), bytes{1, 1}).
template <class... Parts>
inline bytes cat(const Parts&... parts) {
  bytes out;
  (omf_builder_detail::append(out, parts), ...);
  return out;
}

// A byte string of `count` copies of `value`.
inline bytes fill_bytes(size_t count, uint8_t value = 0) { return bytes(count, value); }

inline bytes omf_word(uint16_t value) {
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

inline bytes omf_dword(uint32_t value) {
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
          static_cast<uint8_t>((value >> 16) & 0xFF), static_cast<uint8_t>(value >> 24)};
}

// An index field: one byte below 0x80, else two bytes, the high byte with bit 7
// set first.  Values above 0x7FFF have no encoding and throw.
inline bytes omf_index(uint16_t value) {
  if (value > 0x7FFF) throw std::out_of_range("omf_index: value above 0x7FFF");
  if (value < 0x80) return {static_cast<uint8_t>(value)};
  return {static_cast<uint8_t>(0x80 | (value >> 8)), static_cast<uint8_t>(value & 0xFF)};
}

// The two-byte form of an index whatever its value (0x80 0x05 for 5), which
// readers must accept as well.
inline bytes omf_index_long(uint16_t value) {
  if (value > 0x7FFF) throw std::out_of_range("omf_index_long: value above 0x7FFF");
  return {static_cast<uint8_t>(0x80 | (value >> 8)), static_cast<uint8_t>(value & 0xFF)};
}

// A counted name: length byte, then the characters.  Longer than 255
// characters throws; build a lying length byte by hand with cat().
inline bytes omf_name(std::string_view text) {
  if (text.size() > 255) throw std::length_error("omf_name: more than 255 characters");
  bytes out(text.size() + 1);
  out[0] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); i++) out[i + 1] = static_cast<uint8_t>(text[i]);
  return out;
}

// ---- framing ----

// The checksum byte that makes the sum of `framed` plus that byte 0 mod 256.
inline uint8_t omf_checksum_of(const bytes& framed) {
  unsigned sum = 0;
  for (uint8_t b : framed) sum += b;
  return static_cast<uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

// The sum of all bytes of `record` modulo 256 (0 for a well-formed record).
inline uint8_t omf_byte_sum(const bytes& record) {
  unsigned sum = 0;
  for (uint8_t b : record) sum += b;
  return static_cast<uint8_t>(sum & 0xFF);
}

// A well-formed record: type, length = contents + 1, contents, checksum.
// Contents of more than 65534 bytes cannot be framed and throw.
inline bytes omf_record(uint8_t type, const bytes& contents) {
  if (contents.size() > 0xFFFE) throw std::length_error("omf_record: contents over 65534 bytes");
  bytes out = cat(type, omf_word(static_cast<uint16_t>(contents.size() + 1)), contents);
  out.push_back(omf_checksum_of(out));
  return out;
}

// The same framing with the given checksum byte instead of the right one (0
// for a record written without a checksum, or any wrong value).
inline bytes omf_record_raw(uint8_t type, const bytes& contents, uint8_t checksum) {
  if (contents.size() > 0xFFFE) throw std::length_error("omf_record_raw: contents over 65534 bytes");
  return cat(type, omf_word(static_cast<uint16_t>(contents.size() + 1)), contents, checksum);
}

// Framing with an arbitrary length field, for records that claim more or
// fewer bytes than they have: exactly the type byte, `length_field` low byte
// first, and `contents`, with NO checksum byte appended.  Put a checksum (or
// anything else) at the end of `contents` yourself, or use the overload below.
inline bytes omf_record_len(uint8_t type, uint16_t length_field, const bytes& contents) {
  return cat(type, omf_word(length_field), contents);
}

// As above, then the given checksum byte.
inline bytes omf_record_len(uint8_t type, uint16_t length_field, const bytes& contents,
                            uint8_t checksum) {
  return cat(type, omf_word(length_field), contents, checksum);
}

// A copy of a framed record whose last byte (the checksum) is replaced.
inline bytes omf_with_checksum(bytes record, uint8_t checksum) {
  if (record.empty()) throw std::invalid_argument("omf_with_checksum: empty record");
  record.back() = checksum;
  return record;
}

// A copy of a well-formed record with a checksum that is certainly wrong.
inline bytes omf_bad_checksum(bytes record) {
  if (record.empty()) throw std::invalid_argument("omf_bad_checksum: empty record");
  record.back() = static_cast<uint8_t>(record.back() + 1);
  return record;
}

// ---- record types ----

constexpr uint8_t OMF_THEADR = 0x80;
constexpr uint8_t OMF_COMENT = 0x88;
constexpr uint8_t OMF_MODEND = 0x8A;
constexpr uint8_t OMF_EXTDEF = 0x8C;
constexpr uint8_t OMF_PUBDEF = 0x90;
constexpr uint8_t OMF_LINNUM = 0x94;
constexpr uint8_t OMF_LNAMES = 0x96;
constexpr uint8_t OMF_SEGDEF = 0x98;
constexpr uint8_t OMF_GRPDEF = 0x9A;
constexpr uint8_t OMF_FIXUPP = 0x9C;
constexpr uint8_t OMF_LEDATA = 0xA0;
constexpr uint8_t OMF_LIDATA = 0xA2;
constexpr uint8_t OMF_COMDEF = 0xB0;
constexpr uint8_t OMF_LIBHDR = 0xF0;
constexpr uint8_t OMF_LIBEND = 0xF1;

inline bytes theadr(std::string_view name) {
  return omf_record(OMF_THEADR, omf_name(name));
}

inline bytes lnames(std::initializer_list<std::string_view> names) {
  bytes contents;
  for (std::string_view name : names) omf_builder_detail::append(contents, omf_name(name));
  return omf_record(OMF_LNAMES, contents);
}

inline bytes lnames(const std::vector<std::string>& names) {
  bytes contents;
  for (const std::string& name : names) omf_builder_detail::append(contents, omf_name(name));
  return omf_record(OMF_LNAMES, contents);
}

// ACBP byte: alignment in bits 7..5, combine in 4..2, big in 1, P in 0.
constexpr uint8_t omf_acbp(unsigned alignment, unsigned combine, bool big = false,
                           bool p = false) {
  return static_cast<uint8_t>(((alignment & 7) << 5) | ((combine & 7) << 2) | (big ? 2 : 0) |
                              (p ? 1 : 0));
}

// A relocatable segment (alignment field not 0): ACBP, length, name, class
// and overlay indexes.
inline bytes segdef(uint8_t acbp, uint16_t length, uint16_t name_index, uint16_t class_index,
                    uint16_t overlay_index) {
  return omf_record(OMF_SEGDEF, cat(acbp, omf_word(length), omf_index(name_index),
                                    omf_index(class_index), omf_index(overlay_index)));
}

// An absolute segment (alignment field 0): ACBP, frame word, offset byte,
// length, then the three indexes.
inline bytes segdef_absolute(uint8_t acbp, uint16_t frame, uint8_t offset, uint16_t length,
                             uint16_t name_index, uint16_t class_index, uint16_t overlay_index) {
  return omf_record(OMF_SEGDEF,
                    cat(acbp, omf_word(frame), offset, omf_word(length), omf_index(name_index),
                        omf_index(class_index), omf_index(overlay_index)));
}

inline bytes grpdef(uint16_t name_index, std::initializer_list<uint16_t> segment_indexes) {
  bytes contents = omf_index(name_index);
  for (uint16_t segment : segment_indexes) {
    omf_builder_detail::append(contents, cat(0xFF, omf_index(segment)));
  }
  return omf_record(OMF_GRPDEF, contents);
}

// MODEND with its module type byte (0x80 main, 0x40 start address present)
// and, optionally, the start address fields as raw bytes.
inline bytes modend(uint8_t module_type = 0x00, const bytes& start_address = {}) {
  return omf_record(OMF_MODEND, cat(module_type, start_address));
}

struct omf_extern {
  std::string name;
  uint16_t type_index = 0;
};

inline bytes extdef(const std::vector<omf_extern>& entries) {
  bytes contents;
  for (const omf_extern& e : entries) {
    omf_builder_detail::append(contents, cat(omf_name(e.name), omf_index(e.type_index)));
  }
  return omf_record(OMF_EXTDEF, contents);
}

struct omf_public {
  std::string name;
  uint16_t offset = 0;
  uint16_t type_index = 0;
};

// PUBDEF (or, with `type`, LOCSYM 0x92 / LPUBDF 0xB6, which share the layout).
// The base frame word is written only when the segment index is 0.
inline bytes pubdef(uint16_t group_index, uint16_t segment_index,
                    const std::vector<omf_public>& entries, uint16_t frame = 0,
                    uint8_t type = OMF_PUBDEF) {
  bytes contents = cat(omf_index(group_index), omf_index(segment_index));
  if (segment_index == 0) omf_builder_detail::append(contents, omf_word(frame));
  for (const omf_public& p : entries) {
    omf_builder_detail::append(contents,
                               cat(omf_name(p.name), omf_word(p.offset), omf_index(p.type_index)));
  }
  return omf_record(type, contents);
}

inline bytes ledata(uint16_t segment_index, uint16_t offset, const bytes& data) {
  return omf_record(OMF_LEDATA, cat(omf_index(segment_index), omf_word(offset), data));
}

struct omf_line {
  uint16_t line = 0;
  uint16_t offset = 0;
};

inline bytes linnum(uint16_t group_index, uint16_t segment_index,
                    const std::vector<omf_line>& entries) {
  bytes contents = cat(omf_index(group_index), omf_index(segment_index));
  for (const omf_line& l : entries) {
    omf_builder_detail::append(contents, cat(omf_word(l.line), omf_word(l.offset)));
  }
  return omf_record(OMF_LINNUM, contents);
}

// COMENT: attribute byte (0x80 purge, 0x40 list), class byte, then the text.
inline bytes coment(uint8_t attributes, uint8_t comment_class, const bytes& text) {
  return omf_record(OMF_COMENT, cat(attributes, comment_class, text));
}

inline bytes coment(uint8_t attributes, uint8_t comment_class, std::string_view text) {
  return omf_record(OMF_COMENT, cat(attributes, comment_class, text));
}

inline bytes coment(uint8_t attributes, uint8_t comment_class, const char* text) {
  return coment(attributes, comment_class, std::string_view(text));
}

// A small but complete module: THEADR, LNAMES ("", the segment name, "CODE"),
// one byte-aligned public segment of `size` bytes, MODEND.
inline bytes simple_module(std::string_view name, std::string_view segment_name = "_TEXT",
                           uint16_t size = 16) {
  return cat(theadr(name), lnames({"", segment_name, "CODE"}),
             segdef(omf_acbp(1, 2), size, 2, 3, 1), modend(0x00));
}

// ---- later record types (TIS OMF 1.1 and the vendors' additions) ----

constexpr uint8_t OMF_SEGDEF32 = 0x99;
constexpr uint8_t OMF_COMDAT = 0xC2;
constexpr uint8_t OMF_COMDAT32 = 0xC3;
constexpr uint8_t OMF_LLNAMES = 0xCA;

// A relocatable 32-bit segment: ACBP, a 4-byte length, name, class and
// overlay indexes.
inline bytes segdef32(uint8_t acbp, uint32_t length, uint16_t name_index, uint16_t class_index,
                      uint16_t overlay_index) {
  return omf_record(OMF_SEGDEF32, cat(acbp, omf_dword(length), omf_index(name_index),
                                      omf_index(class_index), omf_index(overlay_index)));
}

// The fields of a COMDAT before its data.  `base` is written only for
// explicit allocation (attributes low nibble 0): group and segment indexes,
// and the frame word when the segment index is 0.
struct omf_comdat {
  uint8_t flags = 0;
  uint8_t attributes = 0;
  uint8_t alignment = 0;
  uint32_t offset = 0;
  uint16_t type_index = 0;
  uint16_t group_index = 0;
  uint16_t segment_index = 0;
  uint16_t frame = 0;
  uint16_t name_index = 0;
};

// COMDAT (0xC2, 2-byte offset) or COMDAT32 (0xC3, 4-byte offset) with `data`
// as its data bytes or iterated blocks.
inline bytes comdat(const omf_comdat& c, const bytes& data, bool wide = false) {
  bytes contents = cat(c.flags, c.attributes, c.alignment,
                       wide ? omf_dword(c.offset) : omf_word(static_cast<uint16_t>(c.offset)),
                       omf_index(c.type_index));
  if ((c.attributes & 0x0F) == 0) {
    omf_builder_detail::append(contents, cat(omf_index(c.group_index), omf_index(c.segment_index)));
    if (c.segment_index == 0) omf_builder_detail::append(contents, omf_word(c.frame));
  }
  omf_builder_detail::append(contents, cat(omf_index(c.name_index), data));
  return omf_record(wide ? OMF_COMDAT32 : OMF_COMDAT, contents);
}

// One iterated block of data in the LIDATA form: a repeat count (2 bytes, or
// 4 with `wide`), a block count of 0, a count byte and the bytes.
inline bytes iterated_bytes(uint32_t repeat, const bytes& data, bool wide = false) {
  return cat(wide ? omf_dword(repeat) : omf_word(static_cast<uint16_t>(repeat)), omf_word(0),
             static_cast<uint8_t>(data.size()), data);
}
// A block of nested blocks: repeat count, block count, then the blocks.
inline bytes iterated_blocks(uint32_t repeat, uint16_t count, const bytes& blocks,
                             bool wide = false) {
  return cat(wide ? omf_dword(repeat) : omf_word(static_cast<uint16_t>(repeat)), omf_word(count),
             blocks);
}

// ---- libraries ----

// How omf_library lays a library out.  The defaults give a well-formed
// library; the overrides make hostile ones.
struct omf_library_layout {
  uint16_t page_size = 16;   // header record length is page_size - 3
  uint16_t dictionary_blocks = 1;  // 512-byte blocks written after the trailer
  // The header's dictionary offset and block count; unset: the real ones.
  std::optional<uint32_t> header_dictionary_offset;
  std::optional<uint16_t> header_dictionary_blocks;
  uint8_t flags = 0;
  // Filler of the dictionary blocks.  Not zero on purpose: zero bytes are
  // skipped silently by a dumper, so a dumper that wrongly reads on into the
  // dictionary shows up in its output.
  uint8_t dictionary_fill = 0xA5;
  bool trailer = true;  // write the 0xF1 record (else the dictionary follows the last module's page)
};

struct omf_library_image {
  bytes data;
  std::vector<uint32_t> module_offsets;  // file offset of each module's first byte
  uint32_t trailer_offset = 0;           // file offset of the 0xF1 record (if written)
  uint32_t dictionary_offset = 0;        // where the dictionary really is (512-aligned)
};

inline uint32_t omf_round_up(uint32_t value, uint32_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Header page, each module at the next page boundary (zero filler between),
// trailer at the next page boundary padded so that it ends on a 512-byte
// boundary, then the dictionary blocks.  The header's checksum position and
// the trailer's contents are zero, as librarians write them.
inline omf_library_image build_omf_library(const std::vector<bytes>& modules,
                                           const omf_library_layout& layout) {
  if (layout.page_size < 10) throw std::invalid_argument("omf_library: page size below 10");
  omf_library_image image;
  bytes& out = image.data;
  out.resize(layout.page_size, 0);  // the header, filled in at the end
  for (const bytes& module : modules) {
    out.resize(omf_round_up(static_cast<uint32_t>(out.size()), layout.page_size), 0);
    image.module_offsets.push_back(static_cast<uint32_t>(out.size()));
    out.insert(out.end(), module.begin(), module.end());
  }
  out.resize(omf_round_up(static_cast<uint32_t>(out.size()), layout.page_size), 0);
  if (layout.trailer) {
    image.trailer_offset = static_cast<uint32_t>(out.size());
    // The smallest trailer is 4 bytes (type, length, the checksum position).
    uint32_t end = omf_round_up(image.trailer_offset + 4, 512);
    uint16_t length = static_cast<uint16_t>(end - image.trailer_offset - 3);
    out.push_back(OMF_LIBEND);
    omf_builder_detail::append(out, omf_word(length));
    out.resize(end, 0);
  } else {
    out.resize(omf_round_up(static_cast<uint32_t>(out.size()), 512), 0);
  }
  image.dictionary_offset = static_cast<uint32_t>(out.size());
  out.resize(out.size() + 512u * layout.dictionary_blocks, layout.dictionary_fill);

  bytes header =
      cat(OMF_LIBHDR, omf_word(static_cast<uint16_t>(layout.page_size - 3)),
          omf_dword(layout.header_dictionary_offset.value_or(image.dictionary_offset)),
          omf_word(layout.header_dictionary_blocks.value_or(layout.dictionary_blocks)),
          layout.flags);
  std::copy(header.begin(), header.end(), out.begin());
  return image;
}

inline bytes omf_library(const std::vector<bytes>& modules, uint16_t page_size = 16) {
  omf_library_layout layout;
  layout.page_size = page_size;
  return build_omf_library(modules, layout).data;
}

inline bytes omf_library(const std::vector<bytes>& modules, const omf_library_layout& layout) {
  return build_omf_library(modules, layout).data;
}

// ---- files ----

namespace omf_builder_detail {
// One directory per test process, removed when the process ends.
struct temp_root {
  std::filesystem::path path;
  temp_root() {
    path = std::filesystem::temp_directory_path() /
           ("omfpeek-tests-" + std::to_string(static_cast<long>(::getpid())));
  }
  ~temp_root() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  temp_root(const temp_root&) = delete;
  temp_root& operator=(const temp_root&) = delete;
};
inline temp_root& root() {
  static temp_root r;
  return r;
}
}  // namespace omf_builder_detail

// The running test's own scratch directory (created on first use): one per
// test, inside one per process, all removed at process exit.
inline std::string test_temp_dir() {
  std::string leaf = "no-test";
#ifdef OMF_BUILDER_HAVE_GTEST
  if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info()) {
    leaf = std::string(info->test_suite_name()) + "." + info->name();
  }
#endif
  for (char& c : leaf) {
    if (c == '/' || c == '\\') c = '_';
  }
  std::filesystem::path dir = omf_builder_detail::root().path / leaf;
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Writes `data` to `name` (which may contain subdirectories) in the test's
// scratch directory and gives the full path, joined with '/' as the tests
// join paths (on Windows too, where the directory itself has '\').
inline std::string write_temp_file(const std::string& name, const bytes& data) {
  const std::string joined = std::filesystem::path(name).is_absolute() ? name : test_temp_dir() + "/" + name;
  std::filesystem::path path = joined;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("write_temp_file: cannot create " + path.string());
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!file) throw std::runtime_error("write_temp_file: cannot write " + path.string());
  return joined;
}

inline std::string write_temp_file(const std::string& name, std::string_view text) {
  return write_temp_file(name, bytes(text.begin(), text.end()));
}

inline std::string write_temp_file(const std::string& name, const char* text) {
  return write_temp_file(name, std::string_view(text));
}

// The whole file; throws when it cannot be read.
inline bytes read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("read_file: cannot open " + path);
  return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The whole file as text, byte for byte (for golden outputs).
inline std::string read_text_file(const std::string& path) {
  bytes data = read_file(path);
  return std::string(data.begin(), data.end());
}
