// SPDX-License-Identifier: MIT
// Paths and names by each platform's rules, on every platform: where the
// directory part of a file argument ends, and UTF-8 to UTF-16 and back (the
// names and the console of Windows).
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct split_case {
  const char* path;
  size_t posix;    // the directory part's length by POSIX's rules
  size_t windows;  // and by Windows's
};

TEST(Paths, DirectoryPartByEachPlatformsRules) {
  const split_case cases[] = {
      {"", 0, 0},
      {"foo.obj", 0, 0},
      {"sub/foo.obj", 4, 4},
      {"sub\\foo.obj", 0, 4},
      {"a/b\\c.obj", 2, 4},   // mixed: the last of either
      {"a\\b/c.obj", 4, 4},
      {"Z:\\dir\\*.obj", 0, 7},
      {"Z:/dir/*.obj", 7, 7},
      {"Z:*.obj", 0, 2},      // a drive's current directory
      {"z:x.obj", 0, 2},
      {"Z:", 0, 2},           // a drive alone: nothing after it
      {"1:x.obj", 0, 0},      // no drive letter
      {":x.obj", 0, 0},
      {"ab:x.obj", 0, 0},     // a colon further on is a character of the name
      {"\\\\server\\share\\x.obj", 0, 15},
      {"dir/", 4, 4},
      {"dir\\", 0, 4},
      {"/", 1, 1},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(posix_directory_length(c.path), c.posix);
    EXPECT_EQ(windows_directory_length(c.path), c.windows);
  }
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  utf8_to_utf16(text.data(), text.size(), out, nullptr);
  return out;
}

TEST(Paths, Utf8ToUtf16AndBack) {
  struct text_case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const text_case cases[] = {
      {"ASCII", "sub\\FOO.OBJ", u"sub\\FOO.OBJ"},
      {"two bytes", "\xC2\xB1 \xC3\xA9", u"\u00B1 \u00E9"},
      {"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC.obj", u"\u65E5\u672C.obj"},
      {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a surrogate alone, as a Windows name may hold it", "a\xED\xA0\x80z",
       std::u16string{u'a', char16_t(0xD800), u'z'}},
      {"a low surrogate alone", "\xED\xBF\xBF", std::u16string{char16_t(0xDFFF)}},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16(c.utf8), c.utf16);
    EXPECT_EQ(utf8_of(c.utf16.data(), c.utf16.size()), c.utf8);
  }
}

TEST(Paths, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  struct bad_case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const bad_case cases[] = {
      {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"a code page 437 byte", "\xB0", u"\uFFFD"},
      {"an overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"an overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a start broken off by another", "\xE6\x97" "A", u"\uFFFDA"},
      {"a start cut off at the end", "x\xE6\x97", u"x\uFFFD"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16(c.utf8), c.utf16);
  }
}

// A console write may cut a character off: the carry keeps its start for the
// next write, at every cut of a text with characters of every length.
TEST(Paths, CharactersCutBetweenWritesAreCarriedOver) {
  const std::string text = "a\xC2\xB1" "b\xE6\x97\xA5" "c\xF0\x9F\x98\x80" "d";
  const std::u16string whole = utf16(text);
  for (size_t cut = 0; cut <= text.size(); cut++) {
    for (size_t second = cut; second <= text.size(); second++) {
      SCOPED_TRACE("cuts at " + std::to_string(cut) + " and " + std::to_string(second));
      utf8_carry carry;
      std::u16string out;
      utf8_to_utf16(text.data(), cut, out, &carry);
      utf8_to_utf16(text.data() + cut, second - cut, out, &carry);
      utf8_to_utf16(text.data() + second, text.size() - second, out, &carry);
      EXPECT_EQ(out, whole);
      EXPECT_EQ(carry.count, 0u);
    }
  }
  // A start that the next write does not finish is a replacement character,
  // and the next write's bytes are read as they are.
  utf8_carry carry;
  std::u16string out;
  utf8_to_utf16("x\xE6", 2, out, &carry);
  EXPECT_EQ(out, u"x");
  EXPECT_EQ(carry.count, 1u);
  utf8_to_utf16("yz", 2, out, &carry);
  EXPECT_EQ(out, u"x\uFFFDyz");
  EXPECT_EQ(carry.count, 0u);
}

}  // namespace
