// SPDX-License-Identifier: MIT
// --disassemble on records built in the test: each location kind under the
// operand that holds it, threads, iterated data, COMDATs, Easy OMF, the data
// of other segments under V, JSON, and the bad inputs that must be shown or
// reported in place while the walk goes on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/run.h"
#include "views/x86.h"

namespace {

// ---- fix-up subrecords ----

constexpr uint8_t TARGET_SI = 0, TARGET_GI = 1, TARGET_EI = 2, TARGET_FRAME = 3;
constexpr uint8_t LOBYTE = 0, OFFSET = 1, BASE = 2, POINTER = 3, HIBYTE = 4, LOFFSET = 5,
                  OFFSET32 = 9, POINTER48 = 11, LOFFSET32 = 13;

struct fix {
  bool segment_relative = true;  // M
  uint8_t location = OFFSET;
  uint16_t offset = 0;           // in the data record
  uint8_t target = TARGET_EI;
  uint16_t datum = 1;
  std::optional<uint32_t> displacement = std::nullopt;
  bool wide = false;             // a 4-byte displacement
  int target_thread = -1;        // the target taken from this thread
};

// A FIXUP subrecord whose frame is the target's (method 5, no datum).
bytes fixup(const fix& f) {
  bytes out = cat(static_cast<uint8_t>(0x80 | (f.segment_relative ? 0x40 : 0) | (f.location << 2) |
                                       (f.offset >> 8)),
                  static_cast<uint8_t>(f.offset & 0xFF));
  const uint8_t p = f.displacement ? 0 : 4;
  if (f.target_thread >= 0) {
    out.push_back(static_cast<uint8_t>(0x50 | 0x08 | p | f.target_thread));
  } else {
    out.push_back(static_cast<uint8_t>(0x50 | p | f.target));
    if (f.target == TARGET_FRAME) {
      out = cat(out, omf_word(f.datum));
    } else {
      out = cat(out, omf_index(f.datum));
    }
  }
  if (f.displacement) {
    out = cat(out, f.wide ? omf_dword(*f.displacement)
                          : omf_word(static_cast<uint16_t>(*f.displacement)));
  }
  return out;
}

// A target THREAD subrecord: thread `number` takes `method` and `datum`.
bytes target_thread(unsigned number, uint8_t method, uint16_t datum) {
  return cat(static_cast<uint8_t>((method << 2) | number), omf_index(datum));
}

bytes fixupp(const bytes& subrecords, bool wide = false) {
  return omf_record(wide ? 0x9D : OMF_FIXUPP, subrecords);
}

bytes ledata32(uint16_t segment_index, uint32_t offset, const bytes& data) {
  return omf_record(0xA1, cat(omf_index(segment_index), omf_dword(offset), data));
}

// ---- modules ----

// LNAMES: 1 "", 2 _TEXT, 3 CODE, 4 DGROUP, 5 _DATA, 6 DATA; segment 1 is
// _TEXT (code), 2 is _DATA; group 1 DGROUP; external 1 "ext", 2 "FIDRQQ";
// publics "entry" at 0 and "pub" at 3 of _TEXT, "var" at 2 of _DATA.
bytes module_head(bool use32, uint32_t code_length = 64) {
  const uint8_t code_acbp = omf_acbp(1, 2, false, use32);
  return cat(theadr("t.asm"), lnames({"", "_TEXT", "CODE", "DGROUP", "_DATA", "DATA"}),
             use32 ? segdef32(code_acbp, code_length, 2, 3, 1)
                   : segdef(code_acbp, static_cast<uint16_t>(code_length), 2, 3, 1),
             segdef(omf_acbp(1, 2, false, use32), 16, 5, 6, 1), grpdef(4, {2}),
             extdef({{"ext"}, {"FIDRQQ"}}), pubdef(0, 1, {{"entry", 0}, {"pub", 3}}),
             pubdef(0, 2, {{"var", 2}}));
}

// One module: the code at offset 0 of _TEXT and one FIXUPP after it.
bytes code_module(bool use32, const bytes& code, const bytes& subrecords) {
  return cat(module_head(use32), use32 ? ledata32(1, 0, code) : ledata(1, 0, code),
             subrecords.empty() ? bytes{} : fixupp(subrecords, use32), modend());
}

run_result disassemble(const bytes& file, const std::vector<std::string>& flags = {}) {
  const std::string path = write_temp_file("t.obj", file);
  std::vector<std::string> args = {"--disassemble"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back("t.obj");
  return run_omfpeek(args, test_temp_dir());
}

// The lines of a text that begin with 4 spaces and an offset: the
// instruction lines and, indented further, the fix-up lines.
std::vector<std::string> code_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind("    ", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class Disassemble : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x86_available()) GTEST_SKIP() << "built without a disassembler";
  }
};

TEST_F(Disassemble, EachLocationKindNamesTheOperandThatHoldsIt) {
  struct row {
    const char* what;
    bool use32;
    bytes code;
    fix f;
    const char* instruction;  // the text column
    const char* fixup_line;   // after the indentation
  };
  const row rows[] = {
      {"LOBYTE immediate", false, {0xB0, 0x00}, {.location = LOBYTE, .offset = 1},
       "mov al, low ext", "0001: LOBYTE SEG EI(ext)"},
      {"HIBYTE immediate", false, {0xB4, 0x00}, {.location = HIBYTE, .offset = 1},
       "mov ah, high ext", "0001: HIBYTE SEG EI(ext)"},
      {"OFFSET immediate", false, {0xB8, 0x00, 0x00}, {.offset = 1}, "mov ax, offset ext",
       "0001: OFFSET SEG EI(ext)"},
      {"OFFSET immediate, bytes add", false, {0xB8, 0x04, 0x00}, {.offset = 1},
       "mov ax, offset ext+4h", "0001: OFFSET SEG EI(ext)"},
      {"OFFSET immediate, displacement", false, {0xB8, 0x00, 0x00},
       {.offset = 1, .displacement = 0x1A}, "mov ax, offset ext+1ah",
       "0001: OFFSET SEG EI(ext)+001AH"},
      {"OFFSET immediate, a sum below 0", false, {0xB8, 0x00, 0x00},
       {.offset = 1, .displacement = 0xFFFE}, "mov ax, offset ext-2h",
       "0001: OFFSET SEG EI(ext)+FFFEH"},
      {"LOFFSET immediate", false, {0xB8, 0x00, 0x00}, {.location = LOFFSET, .offset = 1},
       "mov ax, offset ext", "0001: LOFFSET SEG EI(ext)"},
      {"BASE immediate", false, {0xB8, 0x00, 0x00}, {.location = BASE, .offset = 1},
       "mov ax, seg ext", "0001: BASE SEG EI(ext)"},
      {"OFFSET displacement alone", false, {0xA1, 0x00, 0x00}, {.offset = 1},
       "mov ax, word ptr ds:[ext]", "0001: OFFSET SEG EI(ext)"},
      {"OFFSET displacement with a base", false, {0x8B, 0x87, 0x02, 0x00}, {.offset = 2},
       "mov ax, word ptr [bx+ext+2h]", "0002: OFFSET SEG EI(ext)"},
      {"OFFSET of lea", false, {0x8D, 0x36, 0x00, 0x00}, {.offset = 2},
       "lea si, [ext]", "0002: OFFSET SEG EI(ext)"},
      {"SELF near call", false, {0xE8, 0x00, 0x00}, {.segment_relative = false, .offset = 1},
       "call ext", "0001: OFFSET SELF EI(ext)"},
      {"SELF short jump", false, {0xEB, 0x00},
       {.segment_relative = false, .location = LOBYTE, .offset = 1}, "jmp ext",
       "0001: LOBYTE SELF EI(ext)"},
      {"POINTER far call", false, {0x9A, 0x00, 0x00, 0x00, 0x00},
       {.location = POINTER, .offset = 1}, "call far ext", "0001: POINTER SEG EI(ext)"},
      {"segment target with a public at the offset", false, {0xB8, 0x03, 0x00},
       {.offset = 1, .target = TARGET_SI, .datum = 1}, "mov ax, offset pub",
       "0001: OFFSET SEG SI(_TEXT)"},
      {"segment target without a public there", false, {0xB8, 0x05, 0x00},
       {.offset = 1, .target = TARGET_SI, .datum = 1}, "mov ax, offset _TEXT+5h",
       "0001: OFFSET SEG SI(_TEXT)"},
      {"public of another segment", false, {0xA1, 0x02, 0x00},
       {.offset = 1, .target = TARGET_SI, .datum = 2}, "mov ax, word ptr ds:[var]",
       "0001: OFFSET SEG SI(_DATA)"},
      {"group target", false, {0xB8, 0x00, 0x00}, {.offset = 1, .target = TARGET_GI},
       "mov ax, offset DGROUP", "0001: OFFSET SEG GI(DGROUP)"},
      {"a frame number has no name", false, {0xB8, 0x00, 0x00},
       {.offset = 1, .target = TARGET_FRAME, .datum = 0x40}, "mov ax, 0h",
       "0001: OFFSET SEG T7"},
      {"an index that names nothing", false, {0xB8, 0x00, 0x00}, {.offset = 1, .datum = 9},
       "mov ax, 0h", "0001: OFFSET SEG EI(" "???" ")"},
      {"OFFSET32 immediate", true, {0xB8, 0x00, 0x00, 0x00, 0x00},
       {.location = OFFSET32, .offset = 1}, "mov eax, offset ext",
       "00000001: OFFSET32 SEG EI(ext)"},
      {"LOFFSET32 displacement alone", true, {0xA1, 0x10, 0x00, 0x00, 0x00},
       {.location = LOFFSET32, .offset = 1}, "mov eax, dword ptr ds:[ext+10h]",
       "00000001: LOFFSET32 SEG EI(ext)"},
      {"OFFSET32 with a 4-byte displacement", true, {0x8B, 0x83, 0x00, 0x00, 0x00, 0x00},
       {.location = OFFSET32, .offset = 2, .displacement = 0x100, .wide = true},
       "mov eax, dword ptr [ebx+ext+100h]", "00000002: OFFSET32 SEG EI(ext)+00000100H"},
      {"SELF 32-bit call", true, {0xE8, 0x00, 0x00, 0x00, 0x00},
       {.segment_relative = false, .location = OFFSET32, .offset = 1}, "call ext",
       "00000001: OFFSET32 SELF EI(ext)"},
      {"POINTER48 far jump", true, {0xEA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {.location = POINTER48, .offset = 1}, "jmp far ext", "00000001: POINTER48 SEG EI(ext)"},
      {"a fix-up in the opcode names nothing", false, {0xB8, 0x00, 0x00}, {.offset = 0},
       "mov ax, 0h", "0000: OFFSET SEG EI(ext)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const run_result result = disassemble(code_module(r.use32, r.code, fixup(r.f)));
    ASSERT_EQ(result.status, 0) << describe(result) << result.out;
    const std::vector<std::string> lines = code_lines(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    // The text column: 4 spaces, the offset, ":  ", 26 for the bytes.
    const size_t column = 4 + (r.use32 ? 8 : 4) + 3 + 26;
    EXPECT_EQ(lines[0].substr(column), r.instruction) << result.out;
    EXPECT_EQ(lines[1], std::string(column + 2, ' ') + r.fixup_line) << result.out;
  }
}

TEST_F(Disassemble, TheLinesOfAModule) {
  // Ten bytes of one instruction (its bytes past the eighth on a line of
  // their own), a label inside an instruction and one in a gap, a run after
  // a gap, a byte that does not decode, a near branch to a public, and the
  // emulator's fix-up.
  const bytes code = cat(bytes{0xC7, 0x87, 0x34, 0x12, 0x78, 0x56},  // mov [bx+1234h], 5678h
                         bytes{0x9B, 0xD9, 0xE1},                   // fwait; fabs
                         bytes{0xEB, 0xF5});                        // jmp 0 (entry)
  const bytes later = {0x26, 0x66, 0xC7, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0F};
  const bytes file = cat(
      module_head(false), ledata(1, 0, code),
      fixupp(fixup({.offset = 6, .datum = 2})),  // FIDRQQ at the fwait
      ledata(1, 0x20, later), pubdef(0, 1, {{"gap_label", 0x10}, {"last", 0x2A}}), modend());
  const run_result r = disassemble(file);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string expected =
      "\n"
      "t.obj(t.asm):\n"
      "\n"
      "Segment _TEXT  Class:CODE  Length:64  USE16\n"
      "\n"
      "0000 <entry>:\n"
      "\n"
      "0003 <pub>:\n"
      "    0000:  c7 87 34 12 78 56         mov word ptr [bx+1234h], 5678h\n"
      "    0006:  9b                        fwait  ; FPU emulator\n"
      "                                       0006: OFFSET SEG EI(FIDRQQ)\n"
      "    0007:  d9 e1                     fabs\n"
      "    0009:  eb f5                     jmp entry\n"
      "\n"
      "0010 <gap_label>:\n"
      "    0020:  26 66 c7 06 00 00 01 00   mov dword ptr es:[0h], 1h\n"
      "    0028:  00 00                     \n"
      "\n"
      "002A <last>:\n"
      "    002A:  0f                        db 0x0f\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(Disassemble, ThreadsNameTargetsAcrossFixuppRecords) {
  // Thread 0 defined in one FIXUPP, used in the next; thread 1 never defined.
  const bytes code = {0xB8, 0x00, 0x00, 0xB8, 0x00, 0x00};
  const bytes file =
      cat(module_head(false), ledata(1, 0, code), fixupp(target_thread(0, TARGET_EI, 1)),
          fixupp(cat(fixup({.offset = 1, .target_thread = 0}),
                     fixup({.offset = 4, .target_thread = 1}))),
          modend(),
          // The next module has not defined thread 0.
          module_head(false), ledata(1, 0, code), fixupp(fixup({.offset = 1, .target_thread = 0})),
          modend());
  const run_result r = disassemble(file);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::vector<std::string> lines = code_lines(r.out);
  const std::string indent(39, ' ');
  const std::vector<std::string> expected = {
      "    0000:  b8 00 00                  mov ax, offset ext",
      indent + "0001: OFFSET SEG T0:EI(ext)",
      "    0003:  b8 00 00                  mov ax, 0h",
      indent + "0004: OFFSET SEG T1:?",
      "    0000:  b8 00 00                  mov ax, 0h",
      indent + "0001: OFFSET SEG T0:?",
      "    0003:  b8 00 00                  mov ax, 0h",
  };
  EXPECT_EQ(lines, expected) << r.out;
}

TEST_F(Disassemble, AFixupOfIteratedDataIsOnEveryCopy) {
  // 3 x "mov ax, offset ext": the fix-up at the first byte of the immediate.
  const bytes blocks = iterated_bytes(3, {0xB8, 0x00, 0x00});
  const bytes file = cat(module_head(false),
                         omf_record(OMF_LIDATA, cat(omf_index(1), omf_word(0x10), blocks)),
                         fixupp(fixup({.offset = 6})), modend());
  const run_result r = disassemble(file);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string indent(39, ' ');
  const std::vector<std::string> expected = {
      "    0010:  b8 00 00                  mov ax, offset ext", indent + "0011: OFFSET SEG EI(ext)",
      "    0013:  b8 00 00                  mov ax, offset ext", indent + "0014: OFFSET SEG EI(ext)",
      "    0016:  b8 00 00                  mov ax, offset ext", indent + "0017: OFFSET SEG EI(ext)",
  };
  EXPECT_EQ(code_lines(r.out), expected) << r.out;
}

TEST_F(Disassemble, CodeComdatsAreSegmentsOfTheirOwn) {
  // LNAMES 7 "func", 8 "func32", 9 "table".
  const bytes names = lnames({"func", "func32", "table"});
  const bytes file = cat(
      module_head(false), names,
      // A 16-bit code COMDAT in two records, with a fix-up in the second.
      comdat({.flags = 0x00, .attributes = 0x01, .name_index = 7}, {0x55, 0xE8}),
      comdat({.flags = 0x01, .attributes = 0x01, .offset = 2, .name_index = 7}, {0x00, 0x00, 0xC3}),
      fixupp(fixup({.segment_relative = false, .offset = 0})),
      // A COMDAT32 by the code flag, placed in _TEXT.
      comdat({.flags = 0x08, .segment_index = 1, .name_index = 8}, {0xB8, 1, 0, 0, 0, 0xC3}, true),
      // Data: not shown without V.
      comdat({.attributes = 0x02, .name_index = 9}, {1, 2, 3}), modend());
  const run_result r = disassemble(file);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string expected =
      "\n"
      "t.obj(t.asm):\n"
      "\n"
      "Segment _TEXT  Class:CODE  Length:64  USE16\n"
      // The publics of a segment without data are shown all the same.
      "\n"
      "0000 <entry>:\n"
      "\n"
      "0003 <pub>:\n"
      "\n"
      "Segment func  Class:COMDAT  Length:5  USE16\n"
      "\n"
      "0000 <func>:\n"
      "    0000:  55                        push bp\n"
      "    0001:  e8 00 00                  call ext\n"
      "                                       0002: OFFSET SELF EI(ext)\n"
      "    0004:  c3                        ret\n"
      "\n"
      "Segment func32  Class:COMDAT  Length:6  USE32\n"
      "\n"
      "00000000 <func32>:\n"
      "    00000000:  b8 01 00 00 00            mov eax, 1h\n"
      "    00000005:  c3                        ret\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(Disassemble, WithVTheOtherSegmentsShowTheirData) {
  const bytes data(20, 0x41);
  const bytes file = cat(module_head(false), ledata(2, 0, data),
                         fixupp(cat(fixup({.offset = 2}), fixup({.offset = 17}))), modend());
  const run_result r = disassemble(file, {"+V"});
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string indent(39, ' ');
  const std::string expected =
      "\n"
      "t.obj(t.asm):\n"
      "\n"
      "Segment _TEXT  Class:CODE  Length:64  USE16\n"
      "\n"
      "0000 <entry>:\n"
      "\n"
      "0003 <pub>:\n"
      "\n"
      "Segment _DATA  Class:DATA  Length:16  USE16\n"
      "\n"
      "+00000: 41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41   AAAAAAAAAAAAAAAA\n" +
      indent + "0002: OFFSET SEG EI(ext)\n" +
      "+00010: 41 41 41 41                                        AAAA\n" + indent +
      "0011: OFFSET SEG EI(ext)\n";
  EXPECT_EQ(r.out, expected);
  // Without V, nothing of it.
  EXPECT_EQ(disassemble(file).out.find("_DATA"), std::string::npos);
}

TEST_F(Disassemble, EasyOmfModulesReadTheirWiderFields) {
  // COMENT 0xAA "80386"; a SEGDEF with its access byte (USE16) and one
  // without (USE32); LEDATA with a 4-byte offset; location 5 is OFFSET32.
  const bytes file =
      cat(theadr("e.asm"), coment(0x80, 0xAA, "80386"), lnames({"", "CODE16", "CODE32", "CODE"}),
          omf_record(OMF_SEGDEF, cat(omf_acbp(1, 2), omf_dword(8), omf_index(2), omf_index(4),
                                     omf_index(1), 0x02)),
          omf_record(OMF_SEGDEF, cat(omf_acbp(1, 2), omf_dword(8), omf_index(3), omf_index(4),
                                     omf_index(1))),
          extdef({{"ext"}}),
          omf_record(OMF_LEDATA, cat(omf_index(1), omf_dword(0), bytes{0xB8, 0x34, 0x12})),
          omf_record(OMF_LEDATA, cat(omf_index(2), omf_dword(0), bytes{0xB8, 0, 0, 0, 0})),
          fixupp(fixup({.location = 5, .offset = 1, .displacement = 4, .wide = true})), modend());
  const run_result r = disassemble(file);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::vector<std::string> expected = {
      "    0000:  b8 34 12                  mov ax, 1234h",
      "    00000000:  b8 00 00 00 00            mov eax, offset ext+4h",
      std::string(43, ' ') + "00000001: OFFSET32 SEG EI(ext)+00000004H",
  };
  EXPECT_EQ(code_lines(r.out), expected) << r.out;
  EXPECT_NE(r.out.find("Segment CODE16  Class:CODE  Length:8  USE16\n"), std::string::npos);
  EXPECT_NE(r.out.find("Segment CODE32  Class:CODE  Length:8  USE32\n"), std::string::npos);
}

TEST_F(Disassemble, JsonObjectsForInstructionsAndFixups) {
  const bytes file = code_module(false, {0xB8, 0x00, 0x00, 0x90},
                                 fixup({.offset = 1, .displacement = 2}));
  const run_result r = disassemble(file, {"--json"});
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string head = "\"file\":\"t.obj\",\"module\":\"t.asm\",\"segment\":\"_TEXT\",";
  const std::string expected_tail =
      "{\"kind\":\"instruction\"," + head +
      "\"offset\":0,\"bytes\":\"b80000\",\"text\":\"mov ax, offset ext+2h\"}\n"
      "{\"kind\":\"fixup\"," + head +
      "\"offset\":1,\"location\":\"OFFSET\",\"mode\":\"SEG\",\"target\":\"EI(ext)\","
      "\"displacement\":2}\n"
      "{\"kind\":\"instruction\"," + head +
      "\"offset\":3,\"bytes\":\"90\",\"text\":\"nop\"}\n";
  ASSERT_GE(r.out.size(), expected_tail.size());
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1).find("{\"kind\":\"omfpeek\""), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), expected_tail);
}

// ---- bad input: shown or reported in place, and the walk goes on ----

std::string error_at(const char* message, size_t offset) {
  char location[80];
  snprintf(location, sizeof location, "*** At offset: %08zXH in file: t.obj\n", offset);
  return std::string("*** Error: ") + message + "\n" + location;
}

TEST_F(Disassemble, FixupsThatDoNotFitTheirDataAreReported) {
  // A fix-up whose 2 bytes run past the 3 bytes of its record; two on one
  // operand (both listed, the first names it).
  const bytes head = module_head(false);
  const bytes data = ledata(1, 0, {0xB8, 0x00, 0x00});
  const bytes file = cat(head, data, fixupp(fixup({.offset = 2})),
                         fixupp(cat(fixup({.offset = 1}),
                                    fixup({.offset = 1, .target = TARGET_SI, .datum = 1}))),
                         modend());
  const run_result r = disassemble(file);
  EXPECT_EQ(r.status, 1) << describe(r);
  const size_t fixupp_offset = head.size() + data.size();
  EXPECT_EQ(r.out.find(error_at("fix-up at 002H runs past its data record (3 bytes)",
                                fixupp_offset)),
            0u)
      << r.out;
  const std::string indent(39, ' ');
  const std::vector<std::string> expected = {
      "    0000:  b8 00 00                  mov ax, offset ext",
      indent + "0001: OFFSET SEG EI(ext)",
      indent + "0001: OFFSET SEG SI(_TEXT)",
      indent + "0002: OFFSET SEG EI(ext)",
  };
  EXPECT_EQ(code_lines(r.out), expected) << r.out;
  EXPECT_NE(r.err.find("**** 1 errors encountered ****"), std::string::npos) << r.err;
}

TEST_F(Disassemble, DataOverEarlierDataAndPastTheSegmentEnd) {
  const bytes head = module_head(false, 0);  // big would say 64 KiB; the limit is the same
  const bytes first = ledata(1, 0, {0x90, 0x90, 0x90});
  const bytes second = ledata(1, 1, {0xC3});
  const bytes high = ledata(1, 0xFFFE, {0xB8, 0x01, 0x02, 0x03});
  const run_result r = disassemble(cat(head, first, second, high, modend()));
  EXPECT_EQ(r.status, 1) << describe(r);
  const std::string errors =
      error_at("data at offset 1H write over earlier data of the segment",
               head.size() + first.size()) +
      error_at("data run past the end of the 64 KiB segment at offset 10000H",
               head.size() + first.size() + second.size());
  EXPECT_EQ(r.out.substr(0, errors.size()), errors) << r.out;
  // The later byte wins; the instruction cut at the end shows as bytes.
  const std::vector<std::string> expected = {
      "    0000:  90                        nop",
      "    0001:  c3                        ret",
      "    0002:  90                        nop",
      "    FFFE:  b8                        db 0xb8",
      "    FFFF:  01                        db 0x01",
  };
  EXPECT_EQ(code_lines(r.out), expected) << r.out;
}

TEST_F(Disassemble, DataNear4GiBInA32BitSegment) {
  const bytes head = cat(theadr("t.asm"), lnames({"", "_TEXT", "CODE"}),
                         segdef32(omf_acbp(1, 2, true, true), 0, 2, 3, 1));
  const bytes top = ledata32(1, 0xFFFFFFF8, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3});
  const bytes over = ledata32(1, 0xFFFFFFFE, {0xC3, 0xC3, 0xC3, 0xC3});
  const run_result fits = disassemble(cat(head, top, modend()));
  EXPECT_EQ(fits.status, 0) << describe(fits) << fits.out;
  EXPECT_NE(fits.out.find("Length:4294967296  USE32\n"), std::string::npos) << fits.out;
  const std::vector<std::string> lines = code_lines(fits.out);
  ASSERT_EQ(lines.size(), 8u) << fits.out;
  EXPECT_EQ(lines[0], "    FFFFFFF8:  90                        nop");
  EXPECT_EQ(lines[7], "    FFFFFFFF:  c3                        ret");
  const run_result past = disassemble(cat(head, over, modend()));
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out.find(error_at("data run past the end of the 4 GiB segment at offset 100000000H",
                                   head.size())),
            0u)
      << past.out;
  EXPECT_EQ(code_lines(past.out).size(), 2u) << past.out;
}

TEST_F(Disassemble, ASegmentWithoutDataAndAContinuationWithoutItsStart) {
  const bytes head = module_head(false);
  const bytes names = lnames({"orphan"});
  const run_result r = disassemble(cat(
      head, names, comdat({.flags = 0x01, .attributes = 0x01, .name_index = 7}, {0xC3}), modend()));
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out.find(error_at("COMDAT continuation of orphan without its first record",
                                head.size() + names.size())),
            0u)
      << r.out;
  // _TEXT has no data: its line and its labels; the continuation stands as
  // a COMDAT.
  EXPECT_NE(r.out.find("Segment _TEXT  Class:CODE  Length:64  USE16\n\n0000 <entry>:\n\n"
                       "0003 <pub>:\n\nSegment orphan  Class:COMDAT  Length:1  USE16\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(code_lines(r.out), std::vector<std::string>{
                                   "    0000:  c3                        ret"});
}

TEST_F(Disassemble, EveryByteValueAtEveryOffsetIsShownOnce) {
  // All 256 byte values in a row, then the same from each of the first 16
  // places on: every byte turns up once, in order, in 16- and 32-bit code,
  // whether it decodes (15 prefixes, undefined opcodes and cut-off
  // instructions among them) or not.
  bytes all(256);
  for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
  bytes prefixes(15, 0x66);
  prefixes.push_back(0x90);
  for (bool use32 : {false, true}) {
    for (size_t start = 0; start < 16; start++) {
      SCOPED_TRACE(std::to_string(start) + (use32 ? " in 32-bit code" : " in 16-bit code"));
      const bytes code = cat(bytes(all.begin() + static_cast<std::ptrdiff_t>(start), all.end()),
                             prefixes, bytes{0x0F, 0x04});
      const run_result r =
          disassemble(cat(module_head(use32, 1024), use32 ? ledata32(1, 0, code) : ledata(1, 0, code),
                          modend()));
      ASSERT_EQ(r.status, 0) << describe(r);
      bytes shown;
      uint64_t next = 0;
      for (const std::string& line : code_lines(r.out)) {
        const size_t colon = line.find(':');
        const uint64_t offset = std::stoull(line.substr(4, colon - 4), nullptr, 16);
        ASSERT_EQ(offset, next) << line;
        const size_t column = colon + 3;
        for (size_t at = column; at + 1 < line.size() && at < column + 24 && line[at] != ' ';
             at += 3) {
          shown.push_back(static_cast<uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
          next++;
        }
      }
      EXPECT_EQ(shown, code);
    }
  }
}

TEST_F(Disassemble, RecordsTooLargeForTheListingsBuffersAreReportedAndTheWalkGoesOn) {
  // A SEGDEF of 258 content bytes and a COMENT of 5000: the listing ends the
  // run there; a view reports them and reads on.
  const bytes segdef_258 = omf_record(OMF_SEGDEF, cat(omf_acbp(1, 2), omf_word(4), omf_index(2),
                                                      omf_index(3), omf_index(1),
                                                      fill_bytes(252, 0x41)));
  const bytes coment_5000 = coment(0x00, 0xAA, bytes(5000, 0x42));
  const bytes file = cat(theadr("big.asm"), lnames({"", "_TEXT", "CODE"}), segdef_258,
                         coment_5000, modend(), code_module(false, {0x90}, {}));
  const run_result r = disassemble(file);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.out.find("*** Record has data too large (258 bytes) for 128-byte buffer\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("*** Record has data too large (5000 bytes) for 4096-byte buffer\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    0000:  90                        nop\n"), std::string::npos) << r.out;
}

// Whichever way the program was built, --disassemble says what it can do:
// the view, or a message and exit status 2 without a disassembler.
TEST(DisassembleBuild, WithoutADisassemblerTheViewSaysSo) {
  const run_result r = disassemble(code_module(false, {0x90}, {}));
  if (x86_available()) {
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("nop"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("omfpeek: --disassemble is not available: this omfpeek was built "
                         "without a disassembler (Zydis)\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(Disassemble, IteratedDataExpandInProportionToTheFile) {
  // 65535 x 65535 nops in a 32-bit segment: kept up to 64 KiB and 4 times
  // the bytes of the file up to the record's end.
  const bytes head = cat(theadr("t.asm"), lnames({"", "_TEXT", "CODE"}),
                         segdef32(omf_acbp(1, 2, true, true), 0, 2, 3, 1));
  const bytes blocks = iterated_blocks(0xFFFF, 1, iterated_bytes(0xFFFF, {0x90}, true), true);
  const bytes lidata32 = omf_record(0xA3, cat(omf_index(1), omf_dword(0), blocks));
  const uint64_t room = 65536 + 4 * (head.size() + lidata32.size());
  const run_result r = disassemble(cat(head, lidata32, modend()));
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out.find("*** Error: iterated data expand past " + std::to_string(room) +
                       " bytes: the rest is not shown\n"),
            0u)
      << r.out.substr(0, 200);
  EXPECT_EQ(code_lines(r.out).size(), room);
  // A length field that claims more than the file holds does not count.
  bytes claimed = lidata32;
  claimed[1] = 0xF0;
  claimed[2] = 0xFF;
  const run_result cut = disassemble(cat(head, claimed));
  const uint64_t file_room = 65536 + 4 * (head.size() + claimed.size());
  EXPECT_NE(cut.out.find("*** Error: iterated data expand past " + std::to_string(file_room) +
                         " bytes: the rest is not shown\n"),
            std::string::npos)
      << cut.out.substr(0, 300);
}

}  // namespace
