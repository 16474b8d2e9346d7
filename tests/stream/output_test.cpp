// SPDX-License-Identifier: MIT
// The listing's formatter must print exactly what printf prints for every
// conversion the listing uses: it is checked here against snprintf.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/system.h"
#include "stream/output.h"
#include "support/platform.h"

namespace {

// Runs `body` with standard output (or standard error) sent to a temporary
// file; gives what it wrote.
std::string captured(const std::function<void()>& body, int stream = STDOUT_FILENO) {
  FILE* file = scratch_file();
  EXPECT_NE(file, nullptr);
  const int fd = fileno(file);
  fflush(stdout);
  int saved = dup(stream);
  dup2(fd, stream);
  reset_output();
  body();
  out_flush();
  dup2(saved, stream);
  close(saved);
  std::string text;
  char chunk[4096];
  lseek(fd, 0, SEEK_SET);
  for (int n; (n = static_cast<int>(read(fd, chunk, sizeof chunk))) > 0;) {
    text.append(chunk, static_cast<size_t>(n));
  }
  std::fclose(file);
  return text;
}

// The C library's spelling of a format of out<>: there a conversion with
// one 'l' takes 64 bits on every platform, which in C is "ll" (a C long is
// 32 bits on Windows).
std::string c_format(const char* format) {
  std::string text;
  for (const char* p = format; *p != 0; p++) {
    text += *p;
    if (*p != '%') continue;
    while (p[1] != 0 && std::strchr("-0123456789.", p[1]) != nullptr) text += *++p;
    if (p[1] == 'l' && p[2] != 'l') text += 'l';
    while (p[1] == 'l') text += *++p;
  }
  return text;
}

template <typename... Args>
std::string reference(const char* format, Args... args) {
  const std::string c = c_format(format);
  int n = snprintf(nullptr, 0, c.c_str(), args...);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  snprintf(text.data(), text.size(), c.c_str(), args...);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Both forms of the formatter: the format known when the program is
// compiled (the listing's), and the one only known at run time, which takes
// the C library's formats.
#define EXPECT_SAME_AS_PRINTF(format, ...)                                                   \
  do {                                                                                       \
    SCOPED_TRACE(format);                                                                    \
    const std::string want = reference(format, __VA_ARGS__);                                 \
    EXPECT_EQ(captured([&] { out<format>(__VA_ARGS__); }), want) << "compile-time format";   \
    EXPECT_EQ(captured([&] { out(c_format(format).c_str(), __VA_ARGS__); }), want)           \
        << "run-time format";                                                                \
  } while (0)

#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat"
#endif

TEST(Output, NumbersMatchPrintf) {
  const unsigned values[] = {0u, 1u, 9u, 10u, 0x7Fu, 0xFFu, 0x1234u, 65535u, 65536u, 99999u,
                             123456u, 0xDEADBEEFu, UINT_MAX};
  for (unsigned v : values) {
    EXPECT_SAME_AS_PRINTF("%u|%5u|%2u|%-5u|%05u", v, v, v, v, v);
    EXPECT_SAME_AS_PRINTF("%X|%02X|%04.4X|%02.2X|%x|%8X|%-6X|", v, v, v, v, v, v, v);
    EXPECT_SAME_AS_PRINTF("%04.4x|%03.3X|%03.3x|%1.1X|%06.6x", v, v, v, v, v);
    EXPECT_SAME_AS_PRINTF("%lu|%5lu|%7lu|%4lu|%08.8lX|%05.5lX", uint64_t{v}, uint64_t{v},
                          uint64_t{v}, uint64_t{v}, uint64_t{v}, uint64_t{v});
  }
  // 64 bits with one 'l' on every platform, past 32 bits too.
  EXPECT_SAME_AS_PRINTF("%08.8lX %lu", uint64_t{0x123456789ABC}, UINT64_MAX);
  // Each count of digits, at its first value and the last before it.
  for (uint64_t power = 10; power <= 10000000000000000000u; power *= 10) {
    EXPECT_SAME_AS_PRINTF("%lu|%lu|%lu", power - 1, power, power + 1);
    if (power > UINT64_MAX / 10) break;
  }
  EXPECT_SAME_AS_PRINTF("@%08.8lX|%7lu|%lld", uint64_t{0x100000000}, uint64_t{5368709120},
                        INT64_MIN);
  const int signed_values[] = {0, 5, -1, -32768, 32767, INT_MIN, INT_MAX};
  for (int v : signed_values) {
    EXPECT_SAME_AS_PRINTF("%d|%5d|%-5d|%05d|%.3d|%i", v, v, v, v, v, v);
    EXPECT_SAME_AS_PRINTF("%ld|%7ld", int64_t{v} * 512, int64_t{v});
  }
  EXPECT_SAME_AS_PRINTF("%ld|%ld", INT64_MIN, INT64_MAX);
}

// Lines with numbers on standard error are made by the same formatter, with
// standard output flushed first: 64 bits in "%lu" there too.
TEST(Output, NumbersOnStandardErrorAre64BitsToo) {
  EXPECT_EQ(captured([] { err_out<"**** %lu errors encountered ****\n">(uint64_t{5000000000}); },
                     STDERR_FILENO),
            "**** 5000000000 errors encountered ****\n");
  EXPECT_EQ(captured([] { err_out<"%d|%5u|%08.8lX|%c\n">(-7, 42u, UINT64_MAX, 'x'); }, STDERR_FILENO),
            "-7|   42|FFFFFFFFFFFFFFFF|x\n");
  // What standard output holds goes first, and stays out of the line.
  EXPECT_EQ(captured([] {
              out<"%s">("listed ");
              err_out<"%lu\n">(uint64_t{1});
              out<"%s\n">("after");
            }),
            "listed after\n");
}

TEST(Output, TextsAndCharactersMatchPrintf) {
  const char* texts[] = {"", "a", "CODE", "exactly-twelve", "a name longer than twenty chars"};
  for (const char* t : texts) {
    EXPECT_SAME_AS_PRINTF("%s|%-12s|%-20s |%16s|%.3s|%-16s%5lu", t, t, t, t, t, t, uint64_t{42});
  }
  EXPECT_SAME_AS_PRINTF("  %c%c   %s\n", '\xF1', 'b', "BLKDEF     Block start");
  EXPECT_SAME_AS_PRINTF("100%% %c|%3c|%-3c|", 'x', 'y', 'z');
  EXPECT_SAME_AS_PRINTF("\t\tComment = \"%s\"\n", std::string(4096, 'x').c_str());
}

TEST(Output, ConversionsOutsideTheFastPathStillMatch) {
  // At run time these go to the library's formatter (out<> refuses them when
  // the program is compiled).
  for (const auto& [pattern, want] : {std::pair{"%+d %#x", reference("%+d %#x", 5, 255u)},
                                          std::pair{"%.50u", reference("%.50u", 5u)}}) {
    // A plain copy: clang 14 cannot capture a structured binding in a lambda.
    const char* format = pattern;
    SCOPED_TRACE(format);
    EXPECT_EQ(captured([&] { out(format, 5, 255u); }), want);
  }
}

TEST(Output, LongOutputCrossesTheBufferIntact) {
  std::string expected;
  std::string text = captured([&] {
    for (int i = 0; i < 20000; i++) {
      out<"\t\t%5u  %s\n">(static_cast<unsigned>(i), "NAME_OF_A_SEGMENT");
      expected += reference("\t\t%5u  %s\n", static_cast<unsigned>(i), "NAME_OF_A_SEGMENT");
    }
  });
  EXPECT_EQ(text, expected);
}

// A block larger than the whole buffer goes out on its own, after what was
// before it; characters one at a time flush the buffer when it is full.
TEST(Output, BlocksLargerThanTheBufferAndCharactersAtItsEnd) {
  std::string block(OUT_CAPACITY + 12345, ' ');
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>('a' + i % 26);
  std::string chars(OUT_CAPACITY + 7, ' ');
  for (size_t i = 0; i < chars.size(); i++) chars[i] = static_cast<char>('0' + i % 10);
  std::string text = captured([&] {
    out<"%s\n">("before");
    out_bytes(block.data(), block.size());
    for (char c : chars) out_char(c);
    out<"%s\n">("after");
  });
  EXPECT_EQ(text, "before\n" + block + chars + "after\n");
}

// What after a write decides on a terminal, whichever call comes first: a
// finished line goes out at once, an empty write or an unfinished line waits.
TEST(Output, TerminalLinesWhicheverCallWritesThem) {
  sys_calls = REAL_SYSTEM_CALLS;
  sys_calls.is_terminal = [](int) { return 1; };
  std::string text = captured([&] {
    out_bytes("", 0);
    EXPECT_EQ(out_fill, 0u);
    out_bytes("part", 4);
    EXPECT_EQ(out_fill, 4u);
    out_char('\n');
    EXPECT_EQ(out_fill, 0u);
    out_bytes("line\n", 5);
    EXPECT_EQ(out_fill, 0u);
  });
  sys_calls = REAL_SYSTEM_CALLS;
  EXPECT_EQ(text, "part\nline\n");
}

// After a failed write to standard output nothing more is written to it,
// small or large; the first failure's errno is kept.
TEST(Output, NothingMoreAfterAFailedWrite) {
  static int writes;
  writes = 0;
  sys_calls = REAL_SYSTEM_CALLS;
  sys_calls.write_bytes = [](int, const void*, size_t) -> int64_t {
    writes++;
    errno = writes == 1 ? ENOSPC : EIO;
    return -1;
  };
  std::string big(OUT_CAPACITY + 1, 'b');
  std::string text = captured([&] {
    out<"%s\n">("lost");
    out_flush();
    EXPECT_TRUE(out_write_failed);
    out<"%s\n">("lost too");
    out_flush();
    out_bytes(std::string(OUT_CAPACITY / 2, 'm').data(), OUT_CAPACITY / 2);
    out_bytes(std::string(OUT_CAPACITY / 2 + 10, 'n').data(), OUT_CAPACITY / 2 + 10);
    out_bytes(big.data(), big.size());
  });
  sys_calls = REAL_SYSTEM_CALLS;
  EXPECT_EQ(text, "");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(out_write_errno, ENOSPC);
  reset_output();
}

// The same for a reader, where the bytes are converted before they are
// written: neither the rest of a long converted write nor a character start
// held back for the next write is tried after the failure.
TEST(Output, NothingMoreAfterAFailedWriteForAReader) {
  static int writes;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      // 3 bytes of UTF-8 each: many times the converter's staging room.
      {"a long write of glyphs", std::string(40000, '\x01')},
      {"a character start at the end", "abc\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writes = 0;
    sys_calls = REAL_SYSTEM_CALLS;
    sys_calls.write_bytes = [](int, const void*, size_t) -> int64_t {
      writes++;
      errno = writes == 1 ? ENOSPC : EIO;
      return -1;
    };
    std::string text = captured([&] {
      decide_text_conversion(true, false);
      ASSERT_TRUE(out_for_reader);
      out_bytes(c.text.data(), c.text.size());
      out_flush();
      out_flush_final();
    });
    sys_calls = REAL_SYSTEM_CALLS;
    EXPECT_EQ(text, "");
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(out_write_failed);
    EXPECT_EQ(out_write_errno, ENOSPC);
    reset_output();
  }
}

// Every writer of the listing, each writing "line\n".
struct listing_writer {
  const char* what;
  void (*write)();
};
const listing_writer listing_writers[] = {
    {"formatted", [] { out<"%s\n">("line"); }},
    {"run-time format", [] { out("%s\n", "line"); }},
    {"bytes", [] { out_bytes("line\n", 5); }},
    {"characters", [] {
       for (char c : std::string("line\n")) out_char(c);
     }},
    {"reserved room", [] {
       char* p = out_reserve(5);
       memcpy(p, "line\n", 5);
       out_commit(p + 5);
     }},
};

int terminal_questions = 0;

// Before the run has decided how standard output is written, the first line
// asks once whether it is a terminal, whichever writer writes it; on a
// terminal each finished line is written at once.
TEST(Output, TheFirstLineAsksOnceAboutTheTerminal) {
  for (bool terminal : {false, true}) {
    for (const listing_writer& w : listing_writers) {
      SCOPED_TRACE(std::string(w.what) + (terminal ? " on a terminal" : " into a file"));
      sys_calls = REAL_SYSTEM_CALLS;
      if (terminal) {
        sys_calls.is_terminal = [](int) { return terminal_questions++, 1; };
      } else {
        sys_calls.is_terminal = [](int) { return terminal_questions++, 0; };
      }
      terminal_questions = 0;
      std::string text = captured([&] {
        w.write();
        EXPECT_EQ(out_fill, terminal ? 0u : 5u);
        w.write();
        EXPECT_EQ(out_fill, terminal ? 0u : 10u);
      });
      sys_calls = REAL_SYSTEM_CALLS;
      EXPECT_EQ(terminal_questions, 1);
      EXPECT_EQ(text, "line\nline\n");
    }
  }
}

// With the listing off (the JSON reports) every writer of the listing drops
// its bytes; the reports' own writers still write.
TEST(Output, TheListingSwitchStopsEveryListingWriter) {
  for (const listing_writer& w : listing_writers) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(captured([&] {
                out_listing_off = true;
                w.write();
                EXPECT_EQ(out_fill, 0u);
              }),
              "");
  }
  EXPECT_EQ(captured([] {
              out_listing_off = true;
              out_report_bytes("{}\n", 3);
              char* p = out_reserve(3);
              memcpy(p, "[]\n", 3);
              out_report_commit(p + 3);
            }),
            "{}\n[]\n");
  reset_output();
}

// A conversion that the C library cannot carry out (a wide character with no
// form in the C locale) prints nothing, at run time on either stream.
TEST(Output, RunTimeFormatThatFailsPrintsNothing) {
  const wchar_t unrepresentable[] = {0xD800, 0};
  EXPECT_EQ(captured([&] { out("%ls", unrepresentable); }), "");
  EXPECT_EQ(captured([&] { err_out("%ls", unrepresentable); }), "");
}

}  // namespace

// ---- room in the buffer ----

// Lines whose text after a %s is long, written when the buffer is nearly full:
// every fill level from well before the end of the buffer to the end itself.
// Whatever the level, the bytes before the line and the line itself come out
// whole and in order (and nothing is written past the buffer, which the
// sanitizer build would report).
TEST(Output, LongTailsAfterATextFitAtEveryFillLevel) {
  const std::string tail(150, '=');
  const std::string name(100, 'n');
  const std::string want_line = reference(
      "%s=========================================================================="
      "============================================================================%5u|%s|\n",
      name.c_str(), 42u, "end");
  ASSERT_EQ(want_line.size(), name.size() + tail.size() + 11);
  for (size_t fill = OUT_CAPACITY - 700; fill <= OUT_CAPACITY; fill++) {
    SCOPED_TRACE("fill " + std::to_string(fill));
    std::string before(fill, '.');
    std::string text = captured([&] {
      out_bytes(before.data(), before.size());
      out<"%s=========================================================================="
          "============================================================================%5u|%s|\n">(
          name.c_str(), 42u, "end");
    });
    ASSERT_EQ(text.size(), fill + want_line.size());
    EXPECT_EQ(text.compare(0, fill, before), 0);
    EXPECT_EQ(text.substr(fill), want_line);
  }
}

// The same with two texts, each followed by more than its own length of
// fixed text and numbers, and texts of every length around the buffer's edge.
TEST(Output, TwoTextsWithLongTailsFitAtEveryFillLevel) {
  for (size_t length : {0u, 1u, 63u, 64u, 65u, 200u}) {
    const std::string name(length, 'a');
    const std::string want_line = reference(
        "[%-10s] after the first text there is a good deal more fixed text: %08.8lX "
        "%s and again after the second one, more fixed text than sixty-four bytes %d\n",
        name.c_str(), uint64_t{0xABCDEF}, name.c_str(), -12345);
    for (size_t fill = OUT_CAPACITY - 2 * length - 400; fill <= OUT_CAPACITY; fill += 3) {
      SCOPED_TRACE("length " + std::to_string(length) + ", fill " + std::to_string(fill));
      std::string before(fill, '.');
      std::string text = captured([&] {
        out_bytes(before.data(), before.size());
        out<"[%-10s] after the first text there is a good deal more fixed text: %08.8lX "
            "%s and again after the second one, more fixed text than sixty-four bytes %d\n">(
            name.c_str(), uint64_t{0xABCDEF}, name.c_str(), -12345);
      });
      ASSERT_EQ(text.size(), fill + want_line.size());
      EXPECT_EQ(text.substr(fill), want_line);
    }
  }
}

// A line whose texts together are longer than one reservation takes (the
// formatter then makes room for each text in turn; together they are more
// than the buffer holds): whole and in order at
// every fill level, from an empty buffer to a nearly full one, with counted
// texts and zero-ended ones.
TEST(Output, TextsLongerTogetherThanOneReservation) {
  const std::string first(50000, 'a');
  const std::string second(60000, 'b');
  const std::string third(45000, 'c');
  const std::string want_line =
      reference("<%s|%-20s|%s> %5u\n", first.c_str(), second.c_str(), third.c_str(), 77u);
  for (size_t fill : {size_t{0}, size_t{100}, OUT_CAPACITY / 2, OUT_CAPACITY - 20000,
                      OUT_CAPACITY - 100, OUT_CAPACITY}) {
    SCOPED_TRACE("fill " + std::to_string(fill));
    const std::string before(fill, '.');
    const std::string text = captured([&] {
      out_bytes(before.data(), before.size());
      out<"<%s|%-20s|%s> %5u\n">(counted_text{first.data(), first.size()}, second.c_str(),
                                  counted_text{third.data(), third.size()}, 77u);
    });
    ASSERT_EQ(text.size(), fill + want_line.size());
    EXPECT_EQ(text.compare(0, fill, before), 0);
    EXPECT_TRUE(text.substr(fill) == want_line);
  }
}

// What out<> accepts for each conversion when the program is compiled: an
// argument is refused when its type holds values the conversion would not
// print as themselves.
TEST(Output, EachArgumentMustFitItsConversion) {
  using format_detail::argument_fits;
  // %c: a character, or an int as printf takes it.
  static_assert(argument_fits<char, 'c', 0>());
  static_assert(argument_fits<int, 'c', 0>());
  static_assert(!argument_fits<long long, 'c', 0>());
  // %d: signed types up to int, unsigned ones narrower than int.
  static_assert(argument_fits<int, 'd', 0>());
  static_assert(argument_fits<int16_t, 'd', 0>());
  static_assert(argument_fits<uint16_t, 'd', 0>());
  static_assert(argument_fits<uint8_t, 'i', 0>());
  static_assert(!argument_fits<unsigned, 'd', 0>());  // 0x80000000 would print negative
  static_assert(!argument_fits<int64_t, 'd', 0>());   // cut to an int
  // One 'l' is 64 bits whatever the size of a C long (32 bits on Windows).
  static_assert(argument_fits<int64_t, 'd', 1>());
  static_assert(argument_fits<long, 'd', 1>());
  static_assert(argument_fits<unsigned, 'd', 1>());
  static_assert(!argument_fits<uint64_t, 'd', 1>());
  static_assert(argument_fits<long long, 'd', 2>());
  // %u, %x, %X: unsigned types no wider than the conversion's.
  static_assert(argument_fits<unsigned, 'u', 0>());
  static_assert(argument_fits<uint8_t, 'X', 0>());
  static_assert(!argument_fits<int, 'u', 0>());  // -1 would print as 4294967295
  static_assert(!argument_fits<int, 'X', 0>());
  static_assert(!argument_fits<uint64_t, 'X', 0>());  // cut to 32 bits
  static_assert(argument_fits<uint64_t, 'X', 1>());
  static_assert(argument_fits<unsigned long, 'x', 1>());
  static_assert(argument_fits<unsigned long long, 'x', 1>());
  static_assert(!argument_fits<int64_t, 'x', 1>());
  static_assert(argument_fits<unsigned long long, 'u', 2>());
  SUCCEED();
}
