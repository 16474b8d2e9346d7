// SPDX-License-Identifier: MIT
// The JSON string writer: every kind of byte in every place of texts short
// and long (the plain runs are taken in blocks), UTF-8 that passes and UTF-8
// that does not, and the room it is given.  The number writer: every length
// of number and the edges of its ways.  The error object, with paths that
// fit the output buffer and one that does not.
#include "report/json.h"

#include <gtest/gtest.h>

#include <random>

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "base/report_seam.h"
#include "base/state.h"
#include "driver/driver.h"
#include "stream/cp437.h"
#include "support/capture.h"
#include "tables/tables.h"

namespace {

// The writer into exactly the room it asks for, with guard bytes behind it.
std::string put(const std::string& text) {
  const size_t room = json_string_room(text.size());
  std::vector<char> memory(room + 32, '#');
  char* end = json_put_string(memory.data(), text.data(), text.size());
  EXPECT_LE(static_cast<size_t>(end - memory.data()), room);
  for (size_t i = room; i < memory.size(); i++) EXPECT_EQ(memory[i], '#') << "past the room";
  return std::string(memory.data(), end);
}

TEST(JsonString, EveryKindOfByteInEveryPlace) {
  struct byte_case {
    char byte;
    const char* json;  // how it stands in the string
  };
  const byte_case cases[] = {
      {'A', "A"},        {'"', "\\\""},          {'\\', "\\\\"},         {'\0', "\\u0000"},
      {'\x01', "\\u0001"}, {'\x1f', "\\u001f"},  {'\n', "\\n"},          {'\t', "\\t"},
      {'\x7f', "\x7f"},  {'\x80', "\xC3\x87"},   {'\xff', "\xC2\xA0"},   {'~', "~"},
      {' ', " "},
  };
  for (const byte_case& c : cases) {
    for (size_t length = 1; length <= 52; length++) {
      for (size_t at = 0; at < length; at++) {
        SCOPED_TRACE("byte " + std::to_string(static_cast<unsigned char>(c.byte)) + " at " +
                     std::to_string(at) + " of " + std::to_string(length));
        std::string text(length, 'a');
        text[at] = c.byte;
        const std::string want = "\"" + std::string(at, 'a') + c.json +
                                 std::string(length - at - 1, 'a') + "\"";
        ASSERT_EQ(put(text), want);
      }
    }
  }
  EXPECT_EQ(put(""), "\"\"");
}

TEST(JsonString, Utf8PassesButC1AndTheLineSeparatorsAndWhatIsNotUtf8) {
  struct sequence_case {
    const char* what;
    std::string bytes;
    std::string json;
  };
  const sequence_case cases[] = {
      {"e acute", "\xC3\xA9", "\xC3\xA9"},
      {"euro sign", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // U+0085 in UTF-8 is a C1 control: its bytes are code page 437's.
      {"C1 control", "\xC2\x85", "\xE2\x94\xAC\xC3\xA0"},
      {"line separator", "\xE2\x80\xA8", "\\u2028"},
      {"paragraph separator", "\xE2\x80\xA9", "\\u2029"},
      // Not UTF-8: a lead byte without its continuation, a surrogate, an
      // overlong form, a continuation byte alone.
      {"cut sequence", "\xC3(", "\xE2\x94\x9C("},
      {"surrogate", "\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},
      {"overlong", "\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},
      {"continuation", "\x80", "\xC3\x87"},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(put(c.bytes), "\"" + c.json + "\"");
    // Across the blocks of plain text on either side.
    for (size_t before : {0u, 7u, 8u, 14u, 15u, 16u, 17u, 31u}) {
      SCOPED_TRACE("after " + std::to_string(before));
      const std::string text = std::string(before, 'x') + c.bytes + std::string(9, 'y');
      EXPECT_EQ(put(text), "\"" + std::string(before, 'x') + c.json + std::string(9, 'y') + "\"");
    }
  }
  // A sequence cut by the end of the text is no sequence either.
  EXPECT_EQ(put(std::string(16, 'z') + "\xE2\x82"),
            "\"" + std::string(16, 'z') + "\xCE\x93\xC3\xA9\"");
}

// The rules one character at a time: what the writer's blocks must agree
// with.
std::string model(const std::string& text) {
  std::string json = "\"";
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = in + text.size();
  while (in < end) {
    const unsigned char b = *in;
    const int n = b >= 0x80 ? utf8_sequence_length(in, static_cast<size_t>(end - in)) : 0;
    if (b == '"' || b == '\\') {
      json += '\\';
      json += static_cast<char>(b);
    } else if (b < 0x20) {
      static const char* const short_forms[32] = {
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          "\\b",   "\\t",   "\\n",   nullptr, "\\f",   "\\r"};
      if (short_forms[b] != nullptr) {
        json += short_forms[b];
      } else {
        char u[8];
        snprintf(u, sizeof u, "\\u%04x", b);
        json += u;
      }
    } else if (b < 0x80) {
      json += static_cast<char>(b);
    } else if (n == 3 && in[0] == 0xE2 && in[1] == 0x80 && (in[2] == 0xA8 || in[2] == 0xA9)) {
      json += in[2] == 0xA8 ? "\\u2028" : "\\u2029";
      in += 2;
    } else if (n > 0) {
      json.append(reinterpret_cast<const char*>(in), static_cast<size_t>(n));
      in += n - 1;
    } else {
      json += cp437_utf8[b];
    }
    in++;
  }
  return json + "\"";
}

// Random texts of every length up to past four blocks, mostly plain with the
// bytes that need more here and there, in runs, and at the ends: the writer
// and the model agree.
TEST(JsonString, RandomTextsAsTheRulesSay) {
  std::mt19937 random(23);
  const std::string special[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\n", "\x7f",
                                 "\x80", "\xff", "\xC3\xA9", "\xC2\x85", "\xE2\x80\xA8",
                                 "\xE2\x80\xA9", "\xF0\x9F\x98\x80", "\xE2\x82", "\xED\xA0\x80"};
  for (int round = 0; round < 20000; round++) {
    const size_t length = random() % 70;
    const unsigned density = 1 + random() % 40;
    std::string text;
    while (text.size() < length) {
      const unsigned pick = random() % density;
      if (pick == 0) {
        text += special[random() % (sizeof special / sizeof special[0])];
      } else if (pick == 1) {
        text += static_cast<char>(random() % 256);
      } else {
        text += static_cast<char>(0x20 + random() % 0x5F);
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(put(text), model(text));
  }
}

// Paths and quoted words: texts whose only bytes that need more are
// backslashes and quotes, from none to every byte of them, in short texts
// (the usual module names) and past a block, within the room.
TEST(JsonString, TextsOfBackslashesAndQuotesOnly) {
  std::mt19937 random(1016);
  const char escaped[] = {'\\', '"'};
  for (size_t length = 1; length <= 40; length++) {
    for (int round = 0; round < 300; round++) {
      std::string text(length, 'a');
      const unsigned density = 1 + round % 6;
      for (char& c : text) {
        if (random() % density == 0) c = escaped[random() % 2];
      }
      if (round == 0) text.assign(length, '\\');
      if (round == 1) text.assign(length, '"');
      SCOPED_TRACE(text);
      ASSERT_EQ(put(text), model(text));
    }
  }
  EXPECT_EQ(put("dos\\crt0dat.asm"), "\"dos\\\\crt0dat.asm\"");
}

// Numbers against the library's conversion: each power of ten and its
// neighbours (the lengths, and the edges of four and eight digits taken at
// once), every value of up to five digits, every digit in every place, and
// the largest.
TEST(JsonNumber, EveryLengthAndEveryDigit) {
  std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX - 1, 12345678901234567890ULL};
  uint64_t power = 1;
  for (int digits = 1; digits <= 19; digits++) {
    for (uint64_t near : {power - 1, power, power + 1, 2 * power - 1, 9 * power + 1}) {
      values.push_back(near);
    }
    power *= 10;
  }
  for (uint64_t digit = 1; digit <= 9; digit++) {
    uint64_t repeated = 0;
    for (int i = 0; i < 20 && repeated <= (UINT64_MAX - digit) / 10; i++) {
      repeated = repeated * 10 + digit;
      values.push_back(repeated);
    }
  }
  // Every value of up to five digits.
  for (uint64_t v = 0; v < 100000; v++) values.push_back(v);
  // A walk over values of every length with mixed digits.
  for (uint64_t v = 7; v < UINT64_MAX / 3; v = v * 3 + 1) values.push_back(v);
  for (uint64_t v : values) {
    char want[24];
    const std::string expected(want, std::to_chars(want, want + sizeof want, v).ptr);
    std::string line = "x";
    json_append_number(line, v);
    EXPECT_EQ(line, "x" + expected);
  }
  std::string line;
  json_append_difference(line, 10, 3);
  line += ' ';
  json_append_difference(line, 0, UINT64_MAX);
  line += ' ';
  json_append_difference(line, UINT64_MAX, 0);
  EXPECT_EQ(line, "-7 18446744073709551615 -18446744073709551615");
}

// An error object names its file, offset, message (after the record's label
// for an error of a record) and the open module; a path whose JSON may not
// fit the output buffer takes the other way, to the same line.
TEST(JsonError, TheObjectWhateverTheLengthOfThePath) {
  static const char label[16] = "PUBDEF";
  struct path_case {
    const char* what;
    std::string path;
  };
  const path_case cases[] = {
      {"short", "lib\\a\"b.lib"},
      {"past the buffer", std::string(30000, '\x01') + "x.lib"},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool in_module : {false, true}) {
      reset_run_state();
      found_path = c.path;
      record_start = 123456789012ULL;
      record_label = label;
      module_open = in_module;
      memcpy(module_name, "m\\n", 4);
      module_name_length = 3;
      modules_begun = 7;
      const in_process::captured_output got = in_process::capture_output([] {
        json_report.error(ERROR_RECORD, "Bad \"thing\"");
        json_report.error(ERROR_LINE, "Plain");
        out_flush();
      });
      std::string file;
      json_append_string(file, c.path);
      const std::string module = in_module ? ",\"module\":\"m\\\\n\",\"module_index\":7" : "";
      const std::string head = "{\"kind\":\"error\",\"file\":" + file + ",\"offset\":123456789012";
      const std::string first = ",\"message\":\"PUBDEF Bad \\\"thing\\\"\"";
      const std::string second = ",\"message\":\"Plain\"";
      EXPECT_EQ(got.out, head + first + module + "}\n" + head + second + module + "}\n");
      EXPECT_EQ(error_count, 2u);
    }
  }
  reset_run_state();
}

// The symbols of one record share the file, module, offset and module index
// of their lines; a line of another record, module or file has its own, even
// at the same offset or in a module of the same name, and so has the first
// line of a new run.
TEST(JsonSymbol, EachLineNamesItsOwnRecordModuleAndFile) {
  struct step {
    const char* path;
    uint64_t file;  // file_count: the file's number in the run
    const char* module;
    uint64_t begun;
    bool open;
    uint64_t offset;
    bool is_public;
    const char* name;
    bool new_run;  // the run state reset before the step
  };
  const step steps[] = {
      {"a.lib", 0, "m1", 1, true, 100, false, "x", false},
      {"a.lib", 0, "m1", 1, true, 100, false, "y", false},
      {"a.lib", 0, "m1", 1, true, 100, true, "p", false},
      {"a.lib", 0, "m1", 1, true, 140, true, "q", false},
      {"a.lib", 0, "m1", 2, true, 140, false, "same offset, next module", false},
      {"a.lib", 0, "..\\rt\\m\"2", 3, true, 200, false, "z", false},
      {"a.lib", 0, "", 3, false, 260, false, "after the module", false},
      {"b \x01.lib", 1, "m1", 1, true, 100, false, "x", false},
      {"a.lib", 2, "m1", 1, true, 100, true, "p", false},
      // Paths of one length for the next files, each differing from the one
      // before it in one byte: in the middle, at the end, past 32 bytes.
      {"dir\\sub\\long_name_1.lib", 3, "m1", 1, true, 100, false, "x", false},
      {"dir\\sub\\long_name_2.lib", 4, "m1", 1, true, 100, false, "x", false},
      {"dir\\sub\\long_name_2.lia", 5, "m1", 1, true, 100, false, "x", false},
      {"dir/sub/long/way/to/the/name/of/a/library/past/32.lib", 6, "m1", 1, true, 100, false, "x", false},
      {"dir/sub/long/way/to/the/name/of/a/library/past/33.lib", 7, "m1", 1, true, 100, false, "x", false},
      {"a.lib", 0, "m1", 1, true, 100, false, "x", true},
      {"c.lib", 0, "m1", 1, true, 100, false, "x", true},
  };
  reset_run_state();
  names_as_stored = true;
  std::string got;
  std::string want;
  for (const step& s : steps) {
    if (s.new_run) {
      reset_run_state();
      names_as_stored = true;
    }
    found_path = s.path;
    file_count = s.file;
    const size_t module_length = strlen(s.module);
    memcpy(module_name, s.module, module_length + 1);
    module_name_length = static_cast<uint8_t>(module_length);
    modules_begun = s.begun;
    module_open = s.open;
    record_start = s.offset;
    // Segment 1 (_TEXT) in group 1 (DGROUP), as this module's tables hold them.
    reset_module();
    add_counted_name("_TEXT", 5);
    add_counted_name("DGROUP", 6);
    add_segment(1, 16);
    add_group(2);
    const symbol_report symbol = {{s.name, strlen(s.name)}, s.is_public, SYMBOL_VALUE | SYMBOL_TYPE,
                                  0, 1, 1, 7, 0x1234};
    got += in_process::capture_output([&] {
      json_report.symbol(symbol, s.path);
      out_flush();
    }).out;
    std::string line = s.is_public ? "{\"kind\":\"public\",\"name\":" : "{\"kind\":\"extern\",\"name\":";
    json_append_string(line, s.name, strlen(s.name));
    line += ",\"file\":";
    json_append_string(line, s.path, strlen(s.path));
    line += ",\"module\":";
    json_append_string(line, s.module, module_length);
    line += ",\"offset\":" + std::to_string(s.offset);
    line += ",\"module_index\":" + std::to_string(s.begun + (s.open ? 0 : 1));
    if (s.is_public) line += ",\"segment\":\"_TEXT\",\"group\":\"DGROUP\",\"value\":4660,\"type\":7";
    want += line + "}\n";
  }
  EXPECT_EQ(got, want);
  reset_run_state();
}

// A module's numbers at the edges of their lengths, alone and beside each
// other (they may be made together), a module without a THEADR (no start),
// and offsets past eight digits, each against the library's conversion.
TEST(JsonModule, EveryNumberOfTheObject) {
  const uint64_t edges[] = {0, 9, 10, 99, 100, 9999, 10000, 12345678, 99999999, 100000000,
                            4294967295ULL, 4294967296ULL, UINT64_MAX - 1};
  const auto text = [](uint64_t v) {
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  };
  reset_run_state();
  names_as_stored = true;
  found_path = "x.lib";
  std::string got;
  std::string want;
  size_t n = 0;
  for (uint64_t a : edges) {
    for (uint64_t b : edges) {
      // Each edge in every field, beside each other edge in the others.
      const uint64_t start = n % 7 == 0 ? NO_OFFSET : b;
      const module_report module = {{"m", 1}, b, n, a, start, a ^ (b >> 1)};
      n++;
      got += in_process::capture_output([&] {
        json_report.module(module, "x.lib");
        json_report.module_end();
        out_flush();
      }).out;
      want += "{\"kind\":\"module\",\"file\":\"x.lib\",\"module\":\"m\",\"offset\":" +
              text(module.offset) + ",\"size\":" + text(module.size) + ",\"index\":" +
              text(module.index) + ",\"start\":" +
              (start == NO_OFFSET ? std::string("null") : text(start)) + ",\"end\":" +
              text(module.end) + ",\"segments\":[]}\n";
    }
  }
  EXPECT_EQ(got, want);
  reset_run_state();
}

}  // namespace
