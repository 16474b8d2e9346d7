// SPDX-License-Identifier: MIT
// Code page 437 in UTF-8, and the test of a UTF-8 sequence, against the
// tests' own table and decoder.
#include "stream/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/reader_text.h"

namespace {

using reader_text::CP437;

TEST(Cp437, EveryByteIsItsCharacterInUtf8) {
  for (int b = 0; b < 256; b++) {
    SCOPED_TRACE("byte " + std::to_string(b));
    ASSERT_NE(CP437[b], 0u) << "the tests' table is short";
    const std::string text(cp437_utf8[b]);
    EXPECT_EQ(text, reader_text::glyph(static_cast<uint8_t>(b)));
    // NUL-terminated within its four bytes.
    EXPECT_LT(text.size(), 4u);
  }
  // The characters that the help screen and the file box depend on.
  EXPECT_STREQ(cp437_utf8[0xF1], "\xC2\xB1");      // ±
  EXPECT_STREQ(cp437_utf8[0xC9], "\xE2\x95\x94");  // ╔
  EXPECT_STREQ(cp437_utf8[0xCD], "\xE2\x95\x90");  // ═
  EXPECT_STREQ(cp437_utf8[0xBB], "\xE2\x95\x97");  // ╗
  EXPECT_STREQ(cp437_utf8[0xBA], "\xE2\x95\x91");  // ║
  EXPECT_STREQ(cp437_utf8[0xC8], "\xE2\x95\x9A");  // ╚
  EXPECT_STREQ(cp437_utf8[0xBC], "\xE2\x95\x9D");  // ╝
  EXPECT_STREQ(cp437_utf8[0xB0], "\xE2\x96\x91");  // ░
  EXPECT_STREQ(cp437_utf8[0x1B], "\xE2\x86\x90");  // ←
  EXPECT_STREQ(cp437_utf8[0x07], "\xE2\x80\xA2");  // •
  EXPECT_STREQ(cp437_utf8[0x0D], "\xE2\x99\xAA");  // ♪
  EXPECT_STREQ(cp437_utf8[0x7F], "\xE2\x8C\x82");  // ⌂
  EXPECT_STREQ(cp437_utf8[0x00], " ");
  // Every glyph is itself inert: no control character reaches a terminal.
  for (int b = 0; b < 256; b++) EXPECT_TRUE(reader_text::is_inert_utf8(cp437_utf8[b])) << b;
}

struct sequence_case {
  const char* bytes;
  size_t available;
  int length;
};

TEST(Cp437, Utf8SequenceLength) {
  const sequence_case cases[] = {
      {"A", 1, 0},                        // ASCII is no sequence
      {"\x80", 1, 0},                     // a stray continuation byte
      {"\xBF", 1, 0},
      {"\xC0\x80", 2, 0},                 // overlong forms
      {"\xC1\xBF", 2, 0},
      {"\xC2\x80", 2, 0},                 // C1 controls U+0080..U+009F
      {"\xC2\x9F", 2, 0},
      {"\xC2\xA0", 2, 2},                 // U+00A0, the first one that passes
      {"\xC3\xA9", 2, 2},                 // é
      {"\xDF\xBF", 2, 2},
      {"\xC3\x41", 2, 0},                 // no continuation byte
      {"\xC3\xC3", 2, 0},
      {"\xE0\x9F\xBF", 3, 0},             // overlong below U+0800
      {"\xE0\xA0\x80", 3, 3},
      {"\xE2\x94\x80", 3, 3},             // ─
      {"\xED\x9F\xBF", 3, 3},             // below the surrogates
      {"\xED\xA0\x80", 3, 0},             // surrogates
      {"\xED\xBF\xBF", 3, 0},
      {"\xEF\xBF\xBF", 3, 3},
      {"\xE2\x94\x41", 3, 0},
      {"\xF0\x8F\xBF\xBF", 4, 0},         // overlong below U+10000
      {"\xF0\x90\x80\x80", 4, 4},
      {"\xF4\x8F\xBF\xBF", 4, 4},         // U+10FFFF
      {"\xF4\x90\x80\x80", 4, 0},         // past it
      {"\xF5\x80\x80\x80", 4, 0},
      {"\xFF", 1, 0},
      // Cut off by the end of what is there: -1 while what is there is a
      // valid start, 0 as soon as a byte shows it is none.
      {"\xC3", 1, -1},
      {"\xC2", 1, -1},
      {"\xE2", 1, -1},
      {"\xE2\x94", 2, -1},
      {"\xE0\x80", 2, 0},
      {"\xED\xA0", 2, 0},
      {"\xF0\x90\x80", 3, -1},
      {"\xF4\x90", 2, 0},
      {"\xF0\x41", 2, 0},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes, c.available)));
    EXPECT_EQ(utf8_sequence_length(reinterpret_cast<const unsigned char*>(c.bytes), c.available),
              c.length);
  }
}

// Every pair of first bytes with a choice of later bytes, at every length of
// what is available, against the tests' decoder: a full sequence of U+00A0 or
// more gives its length; a valid start cut off gives -1 (some continuation
// bytes make it whole); anything else 0.
int expected_length(const std::string& text) {
  uint32_t c = 0;
  size_t length = reader_text::decode(text, 0, c);
  if (length > 0) return c >= 0xA0 ? static_cast<int>(length) : 0;
  // Continuation bytes that meet the narrowest second-byte ranges.
  for (char fill : {'\x80', '\x90', '\xA0', '\xBF'}) {
    std::string whole = text;
    whole.resize(4, fill);
    length = reader_text::decode(whole, 0, c);
    if (length > text.size() && c >= 0xA0) return -1;
  }
  return 0;
}

TEST(Cp437, Utf8SequenceLengthOverEveryLeadAndSecondByte) {
  const uint8_t later[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  int failures = 0;
  auto check = [&](const unsigned char* bytes, size_t available) {
    const std::string text(reinterpret_cast<const char*>(bytes), available);
    const int want = expected_length(text);
    const int got = utf8_sequence_length(bytes, available);
    if (got != want && failures++ < 10) {
      ADD_FAILURE() << testing::PrintToString(text) << ": " << got << ", want " << want;
    }
  };
  for (int lead = 0; lead < 256; lead++) {
    unsigned char bytes[4] = {static_cast<unsigned char>(lead), 0, 0, 0};
    check(bytes, 1);
    for (int second = 0; second < 256; second++) {
      bytes[1] = static_cast<unsigned char>(second);
      check(bytes, 2);
      for (uint8_t third : later) {
        bytes[2] = third;
        check(bytes, 3);
        for (uint8_t fourth : later) {
          bytes[3] = fourth;
          check(bytes, 4);
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
