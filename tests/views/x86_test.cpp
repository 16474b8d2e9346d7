// SPDX-License-Identifier: MIT
// The disassembler adapter: lengths, the text of the MASM style in lower
// case, and the hook that puts a name in place of each kind of field.
#include "views/x86.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using byte_list = std::vector<uint8_t>;

struct decoded {
  unsigned length;
  std::string text;
};

decoded decode(const byte_list& code, bool wide, uint64_t address = 0,
               x86_name_hook hook = nullptr) {
  decoded d{x86_decode(code.data(), code.size(), wide), ""};
  if (d.length != 0) {
    char text[X86_TEXT_CAPACITY];
    d.text.assign(text, x86_format(address, text, hook));
  }
  return d;
}

// The fields the hook was asked about, and what it answers.
std::vector<x86_field> asked;
size_t name_everything(const x86_field& field, char* text, size_t capacity) {
  asked.push_back(field);
  const std::string name = "N" + std::to_string(asked.size());
  return static_cast<size_t>(snprintf(text, capacity, "%s", name.c_str()));
}
size_t name_nothing(const x86_field& field, char*, size_t) {
  asked.push_back(field);
  return 0;
}

class X86 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x86_available()) GTEST_SKIP() << "built without a disassembler";
    asked.clear();
  }
};

TEST_F(X86, TextOfTheMasmStyleInLowerCase) {
  struct row {
    byte_list code;
    bool wide;
    uint64_t address;
    unsigned length;
    const char* text;
  };
  const row rows[] = {
      {{0xB8, 0x34, 0x12}, false, 0, 3, "mov ax, 1234h"},
      // Branch targets are offsets in the segment, wrapped at 64 KiB in
      // 16-bit code, with a 0 before a first digit that is a letter.
      {{0xE8, 0xFD, 0x00}, false, 0x0003, 3, "call 103h"},
      {{0xEB, 0xFE}, false, 0x0010, 2, "jmp 10h"},
      {{0xE9, 0x00, 0x10}, false, 0xF000, 3, "jmp 3h"},
      {{0x74, 0x10}, false, 0x00E0, 2, "jz 0f2h"},
      {{0xE8, 0x00, 0x00, 0x00, 0x00}, true, 0x100, 5, "call 105h"},
      {{0x9A, 0x78, 0x56, 0x34, 0x12}, false, 0, 5, "call far 1234h:5678h"},
      // A displacement alone is written with its segment.
      {{0xA1, 0x34, 0x12}, false, 0, 3, "mov ax, word ptr ds:[1234h]"},
      {{0x26, 0xA1, 0x34, 0x12}, false, 0, 4, "mov ax, word ptr es:[1234h]"},
      {{0x8B, 0x40, 0x12}, false, 0, 3, "mov ax, word ptr [bx+si+12h]"},
      {{0x8B, 0x44, 0xB3, 0x12}, true, 0, 4, "mov eax, dword ptr [ebx+esi*4+12h]"},
      // 16-bit code is protected-mode code: LAR, LSL, ARPL and SLDT decode.
      {{0x0F, 0x02, 0xC3}, false, 0, 3, "lar ax, bx"},
      {{0x0F, 0x03, 0xC3}, false, 0, 3, "lsl ax, bx"},
      {{0x63, 0xD8}, false, 0, 2, "arpl ax, bx"},
      {{0x0F, 0x00, 0xC0}, false, 0, 3, "sldt ax"},
      {{0x9B}, false, 0, 1, "fwait"},
      {{0xCB}, false, 0, 1, "ret far"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const decoded d = decode(r.code, r.wide, r.address);
    EXPECT_EQ(d.length, r.length);
    EXPECT_EQ(d.text, r.text);
  }
}

TEST_F(X86, BytesThatMakeNoInstructionGiveNoLength) {
  // An instruction cut off by the end of the bytes, an undefined opcode, and
  // fifteen prefixes before an opcode (past the longest instruction).
  byte_list prefixes(15, 0x66);
  prefixes.push_back(0x90);
  const byte_list cases[] = {{0xB8, 0x34}, {0x9A, 0x00, 0x00, 0x00}, {0x0F, 0x04}, prefixes};
  for (const byte_list& code : cases) {
    EXPECT_EQ(x86_decode(code.data(), code.size(), false), 0u) << code.size() << " bytes";
  }
  EXPECT_EQ(x86_decode(nullptr, 0, true), 0u);
}

TEST_F(X86, TheHookIsAskedAboutEachFieldThatHoldsANumber) {
  struct row {
    byte_list code;
    bool wide;
    const char* text;
    std::vector<x86_field> fields;
  };
  const row rows[] = {
      {{0xB8, 0x34, 0x12}, false, "mov ax, N1", {{X86_IMMEDIATE, 1, 2, 0x1234}}},
      {{0xE8, 0xFD, 0x00}, false, "call N1", {{X86_BRANCH, 1, 2, 0x100}}},
      {{0xA1, 0x34, 0x12}, false, "mov ax, word ptr ds:[N1]", {{X86_ADDRESS, 1, 2, 0x1234}}},
      {{0x88, 0x87, 0x00, 0x01}, false, "mov byte ptr [bx+N1], al",
       {{X86_DISPLACEMENT, 2, 2, 0x100}}},
      {{0x8D, 0xB3, 0x10, 0x00, 0x00, 0x00}, true, "lea esi, [ebx+N1]",
       {{X86_DISPLACEMENT, 2, 4, 0x10}}},
      {{0x9A, 0x78, 0x56, 0x34, 0x12}, false, "call far N1",
       {{X86_FAR_POINTER, 1, 4, 0x123400005678}}},
      {{0xEA, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}, true, "jmp far N1",
       {{X86_FAR_POINTER, 1, 6, 0xABCD12345678}}},
      // Two immediates: each has its own bytes.
      {{0xC8, 0x10, 0x00, 0x02}, false, "enter N1, N2",
       {{X86_IMMEDIATE, 1, 2, 0x10}, {X86_IMMEDIATE, 3, 1, 2}}},
      // An immediate and a displacement in one instruction.
      {{0xC6, 0x87, 0x34, 0x12, 0x56}, false, "mov byte ptr [bx+N1], N2",
       {{X86_DISPLACEMENT, 2, 2, 0x1234}, {X86_IMMEDIATE, 4, 1, 0x56}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    asked.clear();
    EXPECT_EQ(decode(r.code, r.wide, 0, name_everything).text, r.text);
    ASSERT_EQ(asked.size(), r.fields.size());
    for (size_t i = 0; i < asked.size(); i++) {
      EXPECT_EQ(asked[i].kind, r.fields[i].kind) << "field " << i;
      EXPECT_EQ(asked[i].offset, r.fields[i].offset) << "field " << i;
      EXPECT_EQ(asked[i].size, r.fields[i].size) << "field " << i;
      EXPECT_EQ(asked[i].value, r.fields[i].value) << "field " << i;
    }
  }
}

TEST_F(X86, AHookThatGivesNoNameLeavesTheNumbers) {
  EXPECT_EQ(decode({0xC6, 0x87, 0x34, 0x12, 0x56}, false, 0, name_nothing).text,
            decode({0xC6, 0x87, 0x34, 0x12, 0x56}, false).text);
  EXPECT_EQ(asked.size(), 2u);
  // A shift by 1 has no immediate bytes: nothing to ask about.
  asked.clear();
  EXPECT_EQ(decode({0xD1, 0xE0}, false, 0, name_nothing).text, "shl ax, 1h");
  EXPECT_TRUE(asked.empty());
}

TEST_F(X86, BranchTargets) {
  uint64_t target = 0;
  ASSERT_NE(x86_decode(byte_list{0xE8, 0x00, 0x01}.data(), 3, false), 0u);
  ASSERT_TRUE(x86_branch_target(0x10, target));
  EXPECT_EQ(target, 0x113u);
  ASSERT_NE(x86_decode(byte_list{0xB8, 0x00, 0x01}.data(), 3, false), 0u);
  EXPECT_FALSE(x86_branch_target(0x10, target));
}

TEST(X86Number, AsTheTextWritesIt) {
  const std::pair<uint64_t, const char*> rows[] = {
      {0, "0h"}, {9, "9h"}, {0x0A, "0ah"}, {0xFF, "0ffh"}, {0x1234, "1234h"},
      {0xFFFFFFFF, "0ffffffffh"}, {UINT64_MAX, "0ffffffffffffffffh"}};
  for (const auto& [value, text] : rows) {
    char out[24];
    EXPECT_EQ(std::string(out, x86_number(value, out)), text);
  }
}

}  // namespace
