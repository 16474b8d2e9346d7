// SPDX-License-Identifier: MIT
// Numbers of the 1 and 2 flags, flag arguments applied to the selection mask
// and the offsets, and the consistency of the record-type and flag tables.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// ---- parse_number ----

struct number_case {
  const char* text;
  uint32_t value;
};

TEST(ParseNumber, ReadsDecimalHexAndKilobytesUpToTheFirstUnfittingCharacter) {
  const number_case cases[] = {
      {"", 0},
      {"0", 0},
      {"7", 7},
      {"123", 123},
      {"0100", 100},  // a leading zero does not make it octal
      // 0x or 0X switches to base 16, digits in either case.
      {"0x1A", 26},
      {"0X1a", 26},
      {"0xff", 255},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"0x", 0},
      {"0xg", 0},
      {"0x0x10", 0},  // the second 'x' ends the number
      {"00x10", 0},   // only a "0x" at the very start counts
      {"x10", 0},
      // A K as the last character multiplies by 1024.
      {"64K", 65536},
      {"64k", 65536},
      {"1K", 1024},
      {"0x10K", 16384},
      {"0xAk", 10240},
      {"K", 0},
      {"k", 0},
      {"0xK", 0},
      // A K anywhere else ends the number like any other letter.
      {"10K0", 10},
      {"1Kx", 1},
      {"KK", 0},
      {"12KK", 12},
      // Letters A..F are digits only below the base.
      {"12ab", 12},
      {"9f", 9},
      {"0x12ab", 0x12AB},
      {"0x12abg", 0x12AB},
      // No sign, no blanks.
      {"-5", 0},
      {"+5", 0},
      {" 12", 0},
      {"12 34", 12},
      {"3.5", 3},
      // Decimal values wrap modulo 2^32 without notice.
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0},
      {"4294967297", 1},
      {"99999999999", 1215752191u},  // 99999999999 - 23 * 2^32
      {"0x123456789", 0x23456789u},
      // So do kilobyte values of 4 GiB and more: the bits above bit 31 are lost.
      {"4194303K", 0xFFFFFC00u},  // 4 GiB - 1 KiB
      {"4194304K", 0},            // 4 GiB
      {"4194305K", 1024},
      {"0x400001K", 1024},
      {"0xFFFFFFFFK", 0xFFFFFC00u},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(parse_number(c.text), c.value);
  }
}

// ---- flag arguments ----

struct flags_case {
  const char* what;
  std::vector<const char*> arguments;  // applied in order from program start
  uint32_t mask;
  uint32_t start;
  uint64_t end;
};

constexpr uint64_t NO_END = UINT64_MAX;

TEST(FlagArguments, ChangeTheMaskAndTheOffsetsAsTheirSignAndLetterSay) {
  const flags_case cases[] = {
      {"nothing applied", {}, 0, 0, NO_END},
      {"a small letter selects its record type", {"+b"}, 0x00000200, 0, NO_END},
      {"a capital selects its group", {"+B"}, 0x00000600, 0, NO_END},
      {"several letters in one argument", {"+gxy"}, 0x00044001, 0, NO_END},
      {"+ab-c: '-' and 'a' ignored, b and c on", {"+ab-c"}, 0x00000210, 0, NO_END},
      {"a sign alone", {"+", "-"}, 0, 0, NO_END},
      {"'+' inside an argument is no sign", {"++b"}, 0x00000200, 0, NO_END},
      {"'-' inside a '+' argument turns nothing off", {"+b", "+-b"}, 0x00000200, 0, NO_END},
      {"'+' inside a '-' argument turns nothing on", {"+b", "-+b"}, 0, 0, NO_END},
      {"flags accumulate", {"+b", "+k", "+S"}, 0x01000640, 0, NO_END},
      {"-small clears the record type", {"+A", "-g"}, 0x000FFFFE, 0, NO_END},
      {"-small clears only record-type bits", {"+S", "-o"}, 0x01000000, 0, NO_END},
      {"-S clears the size report only", {"+S", "-S"}, 0x00000040, 0, NO_END},
      {"-S leaves a type selected by s", {"+s", "-S"}, 0x00000004, 0, NO_END},
      {"-E leaves EXTDEF on", {"+e", "-E"}, 0x00000002, 0, NO_END},
      {"-e takes EXTDEF out of E", {"+E", "-e"}, 0x00003000, 0, NO_END},
      {"-A -B -E -M change nothing", {"+A", "-A", "-B", "-E", "-M"}, 0x000FFFFF, 0, NO_END},
      {"-ABEM in one argument", {"+ABEM", "-ABEM"}, 0x000FFFFF, 0, NO_END},
      {"-P after +R ends the report only", {"+R", "-P"}, 0x00003002, 0, NO_END},
      {"-p after +P leaves the report and LOCSYM", {"+P", "-p"}, 0x20002000, 0, NO_END},
      {"every single-bit function off again", {"+FHLUV", "-FHLUV"}, 0, 0, NO_END},
      {"-H leaves the other functions", {"+HL", "-H"}, 0x08000000, 0, NO_END},
      {"letters absent from the table", {"+adjrz"}, 0, 0, NO_END},
      {"capitals absent from the table", {"+CDGIJKNOQTWXYZ"}, 0, 0, NO_END},
      {"case matters: +s is SEGDEF, +S the size report", {"+s"}, 0x00000004, 0, NO_END},
      // 1 and 2 directly after the sign set the offsets; the sign does not
      // matter, and the rest of the argument is never taken as flags.
      {"+1100", {"+1100"}, 0, 100, NO_END},
      {"-1100", {"-1100"}, 0, 100, NO_END},
      {"+1100abc: letters after the number ignored", {"+1100abc"}, 0, 100, NO_END},
      {"+1x: no number", {"+1x"}, 0, 0, NO_END},
      {"+10x40", {"+10x40"}, 0, 0x40, NO_END},
      {"+164K", {"+164K"}, 0, 65536, NO_END},
      {"-2 with no digits is 0", {"-2"}, 0, 0, 0},
      {"+2 with no digits is 0", {"+2"}, 0, 0, 0},
      {"-20", {"-20"}, 0, 0, 0},
      {"-2abc: decimal, stops at a", {"-2abc"}, 0, 0, 0},
      {"-20x1000", {"-20x1000"}, 0, 0, 0x1000},
      {"-2 takes 32 bits", {"-24294967295"}, 0, 0, 0xFFFFFFFFu},
      {"-2 wraps at 2^32", {"-24294967296"}, 0, 0, 0},
      {"a later offset replaces an earlier one", {"+1100", "+150", "-2300", "-2200"}, 0, 50, 200},
      {"offsets leave the mask alone", {"+S", "+1100", "-20"}, 0x01000040, 100, 0},
      // A digit that is not directly after the sign is an unknown flag.
      {"+a1", {"+a1"}, 0, 0, NO_END},
      {"+b1 keeps b and ignores 1", {"+b1"}, 0x00000200, 0, NO_END},
      {"+x2 keeps x and ignores 2", {"+x2"}, 0x00040000, 0, NO_END},
      {"+0x10 is the letters 0, x, 1, 0", {"+0x10"}, 0x00040000, 0, NO_END},
  };
  for (const flags_case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_run_state();
    for (const char* argument : c.arguments) apply_flag_argument(argument);
    EXPECT_EQ(select_mask, c.mask);
    EXPECT_EQ(start_offset, c.start);
    EXPECT_EQ(end_offset, c.end);
  }
  reset_run_state();
}

// Each letter with '+' turns on exactly its mask; with '-' afterwards a
// capital turns off its function bits and a small letter its record-type
// bit.  The masks are the program's documented flag masks.
TEST(FlagArguments, EveryLetterWithPlusAndMinus) {
  struct letter_case {
    char letter;
    uint32_t mask;
  };
  const letter_case cases[] = {
      {'A', 0x000FFFFF}, {'B', 0x00000600}, {'E', 0x00003002}, {'F', 0x10000000}, {'H', 0x04000000},
      {'L', 0x08000000}, {'M', 0x00000060}, {'P', 0x20003000}, {'R', 0x20003002}, {'S', 0x01000040},
      {'U', 0x00800000}, {'V', 0x02000000}, {'b', 0x00000200}, {'c', 0x00000010}, {'e', 0x00000002},
      {'f', 0x00008000}, {'g', 0x00000001}, {'i', 0x00010000}, {'k', 0x00000400}, {'l', 0x00002000},
      {'m', 0x00000020}, {'n', 0x00000008}, {'o', 0x00000040}, {'p', 0x00001000}, {'q', 0x00080000},
      {'s', 0x00000004}, {'t', 0x00000800}, {'u', 0x00000080}, {'v', 0x00000100}, {'w', 0x00020000},
      {'x', 0x00040000}, {'y', 0x00004000},
  };
  for (const letter_case& c : cases) {
    SCOPED_TRACE(std::string("letter ") + c.letter);
    const bool capital = c.letter >= 'A' && c.letter <= 'Z';
    const char on[] = {'+', c.letter, 0};
    const char off[] = {'-', c.letter, 0};

    reset_run_state();
    apply_flag_argument(on);
    EXPECT_EQ(select_mask, c.mask);
    apply_flag_argument(off);
    EXPECT_EQ(select_mask, capital ? (c.mask & 0x000FFFFFu) : (c.mask & 0xFFF00000u));

    // '-' on a mask with every bit set clears exactly the bits it may.
    reset_run_state();
    select_mask = 0xFFFFFFFFu;
    apply_flag_argument(off);
    EXPECT_EQ(select_mask, ~(c.mask & (capital ? 0xFFF00000u : 0x000FFFFFu)));
  }
  reset_run_state();
}

// ---- the tables ----

TEST(OptionTables, EachRecordTypeOnceAndRowsZeroToNineteenOwnTheirBit) {
  std::set<uint8_t> types;
  std::set<std::string> names;
  for (int row = 0; row < RECORD_TYPE_ROWS; row++) {
    const record_type_row& r = record_type_table[row];
    SCOPED_TRACE("row " + std::to_string(row));
    ASSERT_NE(r.name, nullptr);
    EXPECT_TRUE(types.insert(r.type).second) << "type byte listed twice";
    EXPECT_TRUE(names.insert(r.name).second) << "name listed twice";
    ASSERT_EQ(std::strlen(r.name), 6u);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(r.name[i] >= 'A' && r.name[i] <= 'Z') << r.name;
    EXPECT_NE(r.type, 0) << "type 0 is the filler between records";
    if (row < 20) {
      EXPECT_EQ(r.mask, 1u << row);
    } else {
      EXPECT_EQ(r.mask, 0u);
    }
  }
  const record_type_row& end = record_type_table[RECORD_TYPE_ROWS];
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.type, 0);
  EXPECT_EQ(end.mask, 0u);
}

TEST(OptionTables, EachFlagLetterOnce) {
  std::set<char> letters;
  for (int row = 0; row < FLAG_ROWS; row++) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_NE(flag_table[row].letter, 0);
    EXPECT_TRUE(letters.insert(flag_table[row].letter).second)
        << "letter " << flag_table[row].letter << " listed twice";
  }
  EXPECT_EQ(flag_table[FLAG_ROWS].letter, 0);
}

// A small letter selects one record type, and its help text names that type
// in its first column.
TEST(OptionTables, SmallLettersNameTheRecordTypeTheySelect) {
  for (int row = 0; row < FLAG_ROWS; row++) {
    const flag_row& f = flag_table[row];
    if (f.letter < 'a' || f.letter > 'z') continue;
    SCOPED_TRACE(std::string("letter ") + f.letter);
    ASSERT_NE(f.mask, 0u);
    EXPECT_EQ(f.mask & (f.mask - 1), 0u) << "more than one bit";
    EXPECT_EQ(f.mask & 0xFFF00000u, 0u) << "a function bit";
    const record_type_row* selected = nullptr;
    for (int t = 0; t < RECORD_TYPE_ROWS; t++) {
      if (record_type_table[t].mask == f.mask) selected = &record_type_table[t];
    }
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(std::string(f.description, 6), selected->name);
  }
}

}  // namespace
