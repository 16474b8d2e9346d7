// SPDX-License-Identifier: MIT
// FIXUPP and FIXUPP32: the subrecord reader on bytes in memory, and the
// listing of the modern reading (threads kept per module, every location,
// frame and target method, names, displacements, fields cut off).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/fixups.h"
#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

// ---- subrecord bytes ----

// THREAD: 0 D 0 method(3) thread(2), then the datum.
bytes thread_sub(bool frame, unsigned method, unsigned number, const bytes& datum = {}) {
  return cat(static_cast<uint8_t>((frame ? 0x40 : 0) | ((method & 7) << 2) | (number & 3)), datum);
}

// FIXUP: 1 M location(4) offset(10), the fix data byte, then the data.
bytes fixup_sub(bool segment, unsigned location, unsigned offset, uint8_t fix_data,
                const bytes& rest = {}) {
  return cat(static_cast<uint8_t>(0x80 | (segment ? 0x40 : 0) | ((location & 15) << 2) |
                                  ((offset >> 8) & 3)),
             static_cast<uint8_t>(offset & 0xFF), fix_data, rest);
}

// The fix data byte: F frame(3) T P target(2).
uint8_t fix_data(bool frame_thread, unsigned frame, bool target_thread, bool p, unsigned target) {
  return static_cast<uint8_t>((frame_thread ? 0x80 : 0) | ((frame & 7) << 4) |
                              (target_thread ? 0x08 : 0) | (p ? 0x04 : 0) | (target & 3));
}

std::vector<fixup_subrecord> read_all(const bytes& contents, bool wide, fixup_threads& threads) {
  std::vector<fixup_subrecord> all;
  fixup_source source{contents.data(), static_cast<uint32_t>(contents.size()), 0};
  while (source.position < source.length) {
    const uint32_t before = source.position;
    all.push_back(read_fixup_subrecord(source, wide, threads));
    EXPECT_GT(source.position, before);
    EXPECT_LE(source.position, source.length);
  }
  return all;
}

fixup_subrecord read_one(const bytes& contents, bool wide = false) {
  fixup_threads threads{};
  std::vector<fixup_subrecord> all = read_all(contents, wide, threads);
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? fixup_subrecord{} : all[0];
}

TEST(FixupReader, ThreadsTakeTheirMethodAndDatum) {
  struct thread_case {
    const char* what;
    bytes sub;
    bool frame;
    unsigned number;
    unsigned method;
    unsigned datum;
  };
  const thread_case cases[] = {
      {"frame 0, segment index", thread_sub(true, 0, 1, {5}), true, 1, 0, 5},
      {"frame 1, two-byte group index", thread_sub(true, 1, 3, {0x81, 0x02}), true, 3, 1, 0x102},
      {"frame 2, external index", thread_sub(true, 2, 0, {7}), true, 0, 2, 7},
      {"frame 3, frame number", thread_sub(true, 3, 2, omf_word(0xB800)), true, 2, 3, 0xB800},
      {"frame 4, no datum", thread_sub(true, 4, 0), true, 0, 4, 0},
      {"frame 5, no datum", thread_sub(true, 5, 1), true, 1, 5, 0},
      {"frame 6, no datum", thread_sub(true, 6, 2), true, 2, 6, 0},
      {"frame 7, no datum", thread_sub(true, 7, 3), true, 3, 7, 0},
      {"target 0", thread_sub(false, 0, 0, {1}), false, 0, 0, 1},
      {"target 3, frame number", thread_sub(false, 3, 1, omf_word(0x1234)), false, 1, 3, 0x1234},
      // Only the low two bits of a target thread's field are its method.
      {"target field 6 is method 2", thread_sub(false, 6, 2, {9}), false, 2, 2, 9},
  };
  for (const thread_case& c : cases) {
    SCOPED_TRACE(c.what);
    fixup_threads threads{};
    std::vector<fixup_subrecord> all = read_all(c.sub, false, threads);
    ASSERT_EQ(all.size(), 1u);
    const fixup_subrecord& s = all[0];
    EXPECT_TRUE(s.is_thread);
    EXPECT_FALSE(s.cut_off);
    EXPECT_EQ(s.frame_thread, c.frame);
    EXPECT_EQ(s.thread, c.number);
    const fixup_reference& given = c.frame ? s.frame : s.target;
    EXPECT_EQ(given.method, c.method);
    EXPECT_EQ(given.datum, c.datum);
    EXPECT_FALSE(given.by_thread);
    const fixup_thread& kept = c.frame ? threads.frame[c.number] : threads.target[c.number];
    EXPECT_TRUE(kept.defined);
    EXPECT_EQ(kept.method, c.method);
    EXPECT_EQ(kept.datum, c.datum);
  }
}

TEST(FixupReader, FixupFields) {
  // Explicit frame and target, displacement present: 2 bytes, or 4 wide.
  fixup_subrecord s =
      read_one(fixup_sub(true, 3, 0x3FF, fix_data(false, 1, false, false, 2), cat(2, 3, omf_word(0xBEEF))));
  EXPECT_FALSE(s.is_thread);
  EXPECT_TRUE(s.segment_relative);
  EXPECT_EQ(s.location, 3);
  EXPECT_EQ(s.offset, 0x3FF);
  EXPECT_EQ(s.frame.method, 1);
  EXPECT_EQ(s.frame.datum, 2);
  EXPECT_FALSE(s.frame.by_thread);
  EXPECT_EQ(s.target.method, 2);
  EXPECT_EQ(s.target.datum, 3);
  EXPECT_TRUE(s.has_displacement);
  EXPECT_EQ(s.displacement, 0xBEEFu);

  s = read_one(fixup_sub(false, 9, 0x123, fix_data(false, 5, false, false, 0),
                         cat(1, omf_dword(0x12345678))),
               true);
  EXPECT_FALSE(s.segment_relative);
  EXPECT_EQ(s.location, 9);
  EXPECT_EQ(s.offset, 0x123);
  EXPECT_EQ(s.frame.method, 5);
  EXPECT_EQ(s.displacement, 0x12345678u);
  EXPECT_FALSE(s.cut_off);

  // P set: targets 4 to 7, no displacement; target 7 takes a frame number.
  s = read_one(fixup_sub(true, 2, 0, fix_data(false, 3, false, true, 3),
                         cat(omf_word(0xA000), omf_word(0xB000))));
  EXPECT_EQ(s.frame.method, 3);
  EXPECT_EQ(s.frame.datum, 0xA000);
  EXPECT_EQ(s.target.method, 7);
  EXPECT_EQ(s.target.datum, 0xB000);
  EXPECT_FALSE(s.has_displacement);
  EXPECT_FALSE(s.cut_off);
}

TEST(FixupReader, ThreadsAreLookedUpWhenUsed) {
  fixup_threads threads{};
  // Frame thread 2 used before it is defined, then defined, then used; a
  // target thread completed by the P bit.
  const bytes contents =
      cat(fixup_sub(true, 1, 4, fix_data(true, 2, true, true, 1)),
          thread_sub(true, 1, 2, {6}), thread_sub(false, 3, 1, omf_word(0x4321)),
          fixup_sub(true, 1, 8, fix_data(true, 6, true, true, 1)),
          fixup_sub(true, 1, 9, fix_data(true, 2, true, false, 1), omf_word(7)));
  std::vector<fixup_subrecord> all = read_all(contents, false, threads);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_TRUE(all[0].frame.by_thread);
  EXPECT_EQ(all[0].frame.thread, 2);
  EXPECT_FALSE(all[0].frame.known);
  EXPECT_FALSE(all[0].target.known);
  EXPECT_EQ(all[0].target.method, 4);  // only the P bit
  // Frame field 6 with F set names thread 6 & 3 = 2.
  EXPECT_TRUE(all[3].frame.known);
  EXPECT_EQ(all[3].frame.thread, 2);
  EXPECT_EQ(all[3].frame.method, 1);
  EXPECT_EQ(all[3].frame.datum, 6);
  EXPECT_EQ(all[3].target.method, 7);
  EXPECT_EQ(all[3].target.datum, 0x4321);
  EXPECT_FALSE(all[3].has_displacement);
  EXPECT_EQ(all[4].target.method, 3);
  EXPECT_TRUE(all[4].has_displacement);
  EXPECT_EQ(all[4].displacement, 7u);
}

// A subrecord cut off after each of its bytes: what is missing reads 0, the
// reader stops at the end and says so.
TEST(FixupReader, CutOffAfterEachByte) {
  const bytes whole = fixup_sub(true, 1, 0x155, fix_data(false, 0, false, false, 0),
                                cat(omf_index_long(3), omf_index_long(4), omf_dword(0x89ABCDEF)));
  ASSERT_EQ(whole.size(), 11u);
  for (size_t n = 1; n < whole.size(); n++) {
    SCOPED_TRACE(n);
    const bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const fixup_subrecord s = read_one(part, true);
    EXPECT_TRUE(s.cut_off);
    EXPECT_EQ(s.offset, n >= 2 ? 0x155 : 0x100);
    // A two-byte index cut after its first byte (0x80) reads 0.
    EXPECT_EQ(s.frame.datum, n >= 5 ? 3 : 0);
    EXPECT_EQ(s.target.datum, n >= 7 ? 4 : 0);
    const uint32_t kept[] = {0, 0xEF, 0xCDEF, 0xABCDEF};
    EXPECT_EQ(s.displacement, n >= 7 ? kept[n - 7] : 0u);
  }
  EXPECT_FALSE(read_one(whole, true).cut_off);
  // A thread cut off inside its frame number.
  const fixup_subrecord t = read_one(thread_sub(true, 3, 0, {0x34}));
  EXPECT_TRUE(t.cut_off);
  EXPECT_EQ(t.frame.datum, 0x34);
}

TEST(FixupReader, LocationNames) {
  const char* const names[16] = {"LOBYTE", "OFFSET",   "BASE", "POINTER",  "HIBYTE", "LOFFSET",
                                 "06H",    "07H",      "08H",  "OFFSET32", "0AH",    "POINTER48",
                                 "0CH",    "LOFFSET32", "0EH", "0FH"};
  for (uint8_t location = 0; location < 16; location++) {
    SCOPED_TRACE(unsigned{location});
    char text[FIXUP_TEXT_SIZE];
    EXPECT_EQ(std::string(text, fixup_location_text(text, location, false)), names[location]);
    // Easy OMF-386 numbers two of them otherwise.
    const std::string easy = location == 5 ? "OFFSET32" : location == 6 ? "POINTER48" : names[location];
    EXPECT_EQ(std::string(text, fixup_location_text(text, location, true)), easy);
  }
  EXPECT_EQ(fixup_location(5, true), LOCATION_OFFSET32);
  EXPECT_EQ(fixup_location(6, true), LOCATION_POINTER48);
  EXPECT_EQ(fixup_location(5, false), LOCATION_LOFFSET);
}

// ---- the listing ----

class FixupListing : public fresh_run {};

// A module with names 1 {}, 2 `segment`, 3 `class_name`, 4 `group`; segment 1
// `segment`; group 1 `group`, of segment 1; and the externals in order.
bytes module_tables(const std::string& module, const std::string& segment, const std::string& class_name,
                    const std::string& group, const std::vector<omf_extern>& externals) {
  return cat(theadr(module), lnames({"", segment, class_name, group}), segdef(omf_acbp(1, 2), 64, 2, 3, 1),
             grpdef(4, {1}), extdef(externals));
}

// Names 1 {}, 2 _TEXT, 3 CODE, 4 DGROUP; segment 1 _TEXT; group 1 DGROUP;
// externals 1 far_func, 2 data_item.
bytes context() { return module_tables("m", "_TEXT", "CODE", "DGROUP", {{"far_func"}, {"data_item"}}); }

bytes fixupp(const bytes& contents, bool wide = false) {
  return omf_record(wide ? 0x9D : OMF_FIXUPP, contents);
}

// The lines of the FIXUPP records of a +fV run, in the modern reading.
std::string listed(const bytes& file, const std::vector<std::string>& flags = {"+fV"}) {
  std::vector<std::string> all = {"--modern"};
  all.insert(all.end(), flags.begin(), flags.end());
  dump_result r = dump_bytes(all, file);
  EXPECT_EQ(error_count, 0u) << r.out;
  return r.out;
}

std::string fixup_line(const std::string& mode, const std::string& location, const char* offset,
                       const std::string& frame, const std::string& target,
                       const std::string& displacement = "") {
  return "\t\tFIXUP  " + left(mode, 4) + " " + left(location, 9) + " Offset:" + offset +
         "H  Frame:" + frame + "  Target:" + target + displacement + "\n";
}

TEST_F(FixupListing, MethodsAndNames) {
  struct method_case {
    const char* what;
    bytes sub;
    std::string line;
  };
  const method_case cases[] = {
      {"far call: segment-relative pointer to an external",
       fixup_sub(true, 3, 1, fix_data(false, 5, false, true, 2), {1}),
       fixup_line("SEG", "POINTER", "001", "TARGET", "EI(far_func)")},
      {"a segment base by group", fixup_sub(true, 2, 0x10, fix_data(false, 1, false, true, 1), {1, 1}),
       fixup_line("SEG", "BASE", "010", "GI(DGROUP)", "GI(DGROUP)")},
      {"self-relative with a displacement",
       fixup_sub(false, 1, 0x3FF, fix_data(false, 0, false, false, 0), cat(1, 1, omf_word(0xFFFE))),
       fixup_line("SELF", "OFFSET", "3FF", "SI(_TEXT)", "SI(_TEXT)", "+FFFEH")},
      {"frame by external, frame number, location",
       fixup_sub(true, 1, 2, fix_data(false, 2, false, true, 0), {2, 1}),
       fixup_line("SEG", "OFFSET", "002", "EI(data_item)", "SI(_TEXT)")},
      {"frame 3 and target 3 read their frame numbers",
       fixup_sub(true, 0, 3, fix_data(false, 3, false, false, 3),
                 cat(omf_word(0xB800), omf_word(0xA000), omf_word(5))),
       fixup_line("SEG", "LOBYTE", "003", "FRAME", "T3", "+0005H")},
      {"frame 4, target 7", fixup_sub(true, 4, 4, fix_data(false, 4, false, true, 3), omf_word(1)),
       fixup_line("SEG", "HIBYTE", "004", "LOCATION", "T7")},
      {"methods 6 and 7 take no datum",
       fixup_sub(true, 1, 5, fix_data(false, 6, false, true, 0), {1}),
       fixup_line("SEG", "OFFSET", "005", "F6", "SI(_TEXT)")},
      {"method 7", fixup_sub(true, 1, 6, fix_data(false, 7, false, true, 1), {1}),
       fixup_line("SEG", "OFFSET", "006", "F7", "GI(DGROUP)")},
      // Index 0 names nothing; neither does one past the tables.
      {"index 0", fixup_sub(true, 1, 7, fix_data(false, 1, false, true, 2), {0, 0}),
       fixup_line("SEG", "OFFSET", "007", "GI({})", "EI(\?\?\?)")},
      {"indexes past the tables", fixup_sub(true, 1, 8, fix_data(false, 0, false, true, 1), {9, 2}),
       fixup_line("SEG", "OFFSET", "008", "SI({})", "GI({})")},
      {"two-byte index past the externals",
       fixup_sub(true, 1, 9, fix_data(false, 5, false, true, 2), omf_index_long(0x7FFF)),
       fixup_line("SEG", "OFFSET", "009", "TARGET", "EI(\?\?\?)")},
      {"a location without a name", fixup_sub(true, 15, 0, fix_data(false, 5, false, true, 0), {1}),
       fixup_line("SEG", "0FH", "000", "TARGET", "SI(_TEXT)")},
  };
  for (const method_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(cat(context(), fixupp(c.sub))), "FIXUPP\n" + c.line);
  }
}

TEST_F(FixupListing, ThreadsKeptAcrossRecordsOfAModule) {
  const bytes threads = fixupp(cat(thread_sub(true, 1, 1, {1}), thread_sub(false, 0, 3, {1}),
                                   thread_sub(false, 2, 0, {1}), thread_sub(true, 5, 0)));
  const bytes uses = fixupp(cat(fixup_sub(true, 1, 0x20, fix_data(true, 1, true, true, 3)),
                                fixup_sub(true, 3, 0x21, fix_data(true, 0, true, true, 0)),
                                fixup_sub(false, 1, 0x22, fix_data(true, 2, true, false, 1),
                                          omf_word(0x10))));
  const std::string defined =
      "FIXUPP\n\t\tTHREAD F1  GI(DGROUP)\n\t\tTHREAD T3  SI(_TEXT)\n\t\tTHREAD T0  EI(far_func)\n"
      "\t\tTHREAD F0  TARGET\n";
  const std::string used =
      "FIXUPP\n" + fixup_line("SEG", "OFFSET", "020", "F1:GI(DGROUP)", "T3:SI(_TEXT)") +
      fixup_line("SEG", "POINTER", "021", "F0:TARGET", "T0:EI(far_func)") +
      fixup_line("SELF", "OFFSET", "022", "F2:?", "T1:?", "+0010H");
  EXPECT_EQ(listed(cat(context(), threads, uses)), defined + used);

  // Kept when the record that defines them is not shown (+1 starts the
  // listing behind it).
  const bytes file = cat(context(), threads, uses);
  const size_t behind = context().size() + threads.size();
  EXPECT_EQ(listed(file, {"+fV", "+1" + std::to_string(behind)}), used);

  // A thread's names are looked up when it is used: an external read after
  // the thread is defined.
  const bytes early = cat(theadr("m"), lnames({""}),
                          fixupp(thread_sub(false, 2, 0, {1})),
                          extdef({{"later"}}),
                          fixupp(fixup_sub(true, 1, 0, fix_data(false, 5, true, true, 0))));
  EXPECT_EQ(listed(early), "FIXUPP\n\t\tTHREAD T0  EI(\?\?\?)\nFIXUPP\n" +
                               fixup_line("SEG", "OFFSET", "000", "TARGET", "T0:EI(later)"));
}

TEST_F(FixupListing, ThreadsEndWithTheirModule) {
  const bytes define = fixupp(thread_sub(true, 1, 1, {1}));
  const bytes use = fixupp(fixup_sub(true, 1, 0, fix_data(true, 1, false, true, 0), {1}));
  const std::string undefined = "FIXUPP\n" + fixup_line("SEG", "OFFSET", "000", "F1:?", "SI(_TEXT)");
  const std::string defined = "FIXUPP\n\t\tTHREAD F1  GI(DGROUP)\n";
  struct module_case {
    const char* what;
    bytes before;
    std::string listed_before;
  };
  const module_case cases[] = {
      {"after MODEND", cat(context(), define, modend()), defined},
      // Threads defined where no module is open (after a MODEND) end at the
      // THEADR that opens one.
      {"at a THEADR that opens a module", cat(theadr("a"), modend(), define),
       "FIXUPP\n\t\tTHREAD F1  GI({})\n"},
  };
  for (const module_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(cat(c.before, context(), use)), c.listed_before + undefined);
  }
  // A THEADR inside a module names a source file and keeps them.
  EXPECT_EQ(listed(cat(context(), define, theadr("source.c"), use)),
            defined + "FIXUPP\n" + fixup_line("SEG", "OFFSET", "000", "F1:GI(DGROUP)", "SI(_TEXT)"));
  // So does the next file: every file starts without threads.
  dump_bytes({"--modern", "+fV"}, cat(context(), define));
  EXPECT_EQ(listed(cat(context(), use)), undefined);
}

TEST_F(FixupListing, WidthsAndLabel) {
  const bytes sub = fixup_sub(true, 9, 0x100, fix_data(false, 5, false, false, 0), cat(1, omf_dword(0x00012345)));
  EXPECT_EQ(listed(cat(context(), fixupp(sub, true))),
            "FIXUPP32\n" + fixup_line("SEG", "OFFSET32", "100", "TARGET", "SI(_TEXT)", "+00012345H"));
  // Without verbose output the label alone; in the classic reading the bytes.
  EXPECT_EQ(listed(cat(context(), fixupp(sub, true)), {"+f"}), "FIXUPP32\n");
  const bytes narrow = fixup_sub(true, 1, 0, fix_data(false, 5, false, false, 0), cat(1, omf_word(9)));
  dump_result classic = dump_bytes({"+fV"}, cat(context(), fixupp(narrow)));
  EXPECT_EQ(classic.out, "FIXUPP\n" + hex_rows(narrow));
}

// Every subrecord cut off after each of its bytes, at the end of the
// record: the fields missing read 0, nothing is read past the contents, and
// the record after it is found.
TEST_F(FixupListing, CutOffByTheEndOfTheContents) {
  const bytes whole = fixup_sub(true, 1, 0x155, fix_data(false, 1, false, false, 2),
                                cat(omf_index_long(1), omf_index_long(2), omf_word(0x1234)));
  const std::string lines[] = {
      fixup_line("SEG", "OFFSET", "100", "SI({})", "SI({})", "+0000H"),
      fixup_line("SEG", "OFFSET", "155", "SI({})", "SI({})", "+0000H"),
      fixup_line("SEG", "OFFSET", "155", "GI({})", "EI(\?\?\?)", "+0000H"),
      fixup_line("SEG", "OFFSET", "155", "GI({})", "EI(\?\?\?)", "+0000H"),
      fixup_line("SEG", "OFFSET", "155", "GI(DGROUP)", "EI(\?\?\?)", "+0000H"),
      fixup_line("SEG", "OFFSET", "155", "GI(DGROUP)", "EI(\?\?\?)", "+0000H"),
      fixup_line("SEG", "OFFSET", "155", "GI(DGROUP)", "EI(data_item)", "+0000H"),
      fixup_line("SEG", "OFFSET", "155", "GI(DGROUP)", "EI(data_item)", "+0034H"),
      fixup_line("SEG", "OFFSET", "155", "GI(DGROUP)", "EI(data_item)", "+1234H"),
  };
  for (size_t n = 1; n <= whole.size(); n++) {
    SCOPED_TRACE(n);
    const bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    dump_result r = dump_bytes({"--modern", "+fmV"}, cat(context(), fixupp(part), theadr("after")));
    EXPECT_EQ(r.out, "THEADR\t\tModule m\nFIXUPP\n" + lines[n - 1] + "THEADR\t\tModule after\n");
    EXPECT_EQ(error_count, 0u);
  }
}

// Fix-ups with no data record before them, and a FIXUPP outside any module:
// listed as they are.
TEST_F(FixupListing, NoDataRecordBeforeIt) {
  const bytes sub = fixup_sub(true, 1, 0x10, fix_data(false, 5, false, true, 0), {1});
  EXPECT_EQ(listed(cat(context(), fixupp(sub))),
            "FIXUPP\n" + fixup_line("SEG", "OFFSET", "010", "TARGET", "SI(_TEXT)"));
  EXPECT_EQ(listed(cat(theadr("a"), modend(), fixupp(cat(thread_sub(true, 1, 0, {1}), sub)))),
            "FIXUPP\n\t\tTHREAD F0  GI({})\n" + fixup_line("SEG", "OFFSET", "010", "TARGET", "SI({})"));
}

// NASM writes no threads.  The fixture's fix-ups as a writer that uses them
// would put them (the listing the README shows): the record rewritten in
// place, the rest of the file as NASM wrote it.
TEST_F(FixupListing, TheFixtureWithThreads) {
  const bytes nasm = read_file(fixtures_dir() + "/nasm/fixups.obj");
  // Walk the records to the FIXUPP.
  size_t at = 0;
  while (at + 3 <= nasm.size() && nasm[at] != OMF_FIXUPP) at += 3 + (nasm[at + 1] | (nasm[at + 2] << 8));
  ASSERT_LT(at + 3, nasm.size());
  const size_t end = at + 3 + (nasm[at + 1] | (nasm[at + 2] << 8));
  const bytes threaded = fixupp(cat(
      thread_sub(false, 2, 0, {1}),  // T0: external 1, far_func
      thread_sub(true, 1, 1, {1}),   // F1: group 1, DGROUP
      fixup_sub(true, 1, 0x001, fix_data(false, 5, true, true, 0)),
      fixup_sub(true, 2, 0x003, fix_data(false, 5, true, true, 0)),
      fixup_sub(true, 2, 0x006, fix_data(false, 5, false, true, 2), {2}),
      fixup_sub(true, 1, 0x00C, fix_data(false, 5, false, true, 2), {2}),
      fixup_sub(true, 1, 0x00F, fix_data(true, 1, false, true, 0), {2})));
  const bytes file = cat(bytes(nasm.begin(), nasm.begin() + static_cast<std::ptrdiff_t>(at)), threaded,
                         bytes(nasm.begin() + static_cast<std::ptrdiff_t>(end), nasm.end()));
  EXPECT_EQ(listed(file),
            "FIXUPP\n"
            "\t\tTHREAD T0  EI(far_func)\n"
            "\t\tTHREAD F1  GI(DGROUP)\n"
            "\t\tFIXUP  SEG  OFFSET    Offset:001H  Frame:TARGET  Target:T0:EI(far_func)\n"
            "\t\tFIXUP  SEG  BASE      Offset:003H  Frame:TARGET  Target:T0:EI(far_func)\n"
            "\t\tFIXUP  SEG  BASE      Offset:006H  Frame:TARGET  Target:EI(data_item)\n"
            "\t\tFIXUP  SEG  OFFSET    Offset:00CH  Frame:TARGET  Target:EI(data_item)\n"
            "\t\tFIXUP  SEG  OFFSET    Offset:00FH  Frame:F1:GI(DGROUP)  Target:SI(data)\n");
}

// ---- lines that repeat an earlier one ----

// Three FIXUPs behind the subrecords of interest, so that none of those is
// near the end of its record.
bytes tail() {
  const bytes one = fixup_sub(true, 1, 0x3FF, fix_data(false, 5, false, true, 0), {1});
  return cat(one, one, one);
}
std::string tail_lines_of(const std::string& segment) {
  const std::string one = fixup_line("SEG", "OFFSET", "3FF", "TARGET", "SI(" + segment + ")");
  return one + one + one;
}
std::string tail_lines() { return tail_lines_of("_TEXT"); }

// The same subrecord bytes, met again after something that changes what
// they name: every line names what holds when it is read.
TEST_F(FixupListing, ARepeatedFixupNamesWhatHoldsWhenItIsRead) {
  // Target by thread 0; frame by thread 1; external 3.
  const bytes by_thread = fixup_sub(true, 1, 0x10, fix_data(true, 1, true, true, 0));
  const bytes third = fixup_sub(false, 1, 0x20, fix_data(false, 5, false, false, 2), cat(3, omf_word(4)));
  const bytes first_extern = fixup_sub(true, 3, 0x30, fix_data(false, 5, false, true, 2), {1});
  // The same tables as context(), other names in them.
  const bytes other = module_tables("n", "_DATA", "DATA", "BGROUP", {{"near_fn"}, {"item"}});
  const bytes define = cat(thread_sub(false, 2, 0, {1}), thread_sub(true, 1, 1, {1}));
  const std::string defined = "\t\tTHREAD T0  EI(far_func)\n\t\tTHREAD F1  GI(DGROUP)\n";
  const std::string far_func = fixup_line("SEG", "OFFSET", "010", "F1:GI(DGROUP)", "T0:EI(far_func)");
  const std::string data_item = fixup_line("SEG", "OFFSET", "010", "F1:GI(DGROUP)", "T0:EI(data_item)");
  struct repeat_case {
    const char* what;
    bytes file;
    std::string lines;
  };
  const repeat_case cases[] = {
      {"a THREAD between them in the record",
       cat(context(), fixupp(cat(define, by_thread, by_thread, thread_sub(false, 2, 0, {2}), by_thread,
                                 tail()))),
       "FIXUPP\n" + defined + far_func + far_func + "\t\tTHREAD T0  EI(data_item)\n" + data_item +
           tail_lines()},
      {"a THREAD in a record between them",
       cat(context(), fixupp(cat(define, by_thread, tail())), fixupp(thread_sub(false, 2, 0, {2})),
           fixupp(cat(by_thread, tail()))),
       "FIXUPP\n" + defined + far_func + tail_lines() + "FIXUPP\n\t\tTHREAD T0  EI(data_item)\n" +
           "FIXUPP\n" + data_item + tail_lines()},
      {"the same THREAD again", cat(context(), fixupp(cat(define, by_thread, define, by_thread, tail()))),
       "FIXUPP\n" + defined + far_func + defined + far_func + tail_lines()},
      // A THREAD cut off after the first byte of a two-byte index: index 0.
      {"a THREAD cut off at the end of a record between them",
       cat(context(), fixupp(cat(define, by_thread, tail())), fixupp(cat(by_thread, thread_sub(false, 2, 0, {0x80}))),
           fixupp(cat(by_thread, tail()))),
       "FIXUPP\n" + defined + far_func + tail_lines() + "FIXUPP\n" + far_func + "\t\tTHREAD T0  EI(\?\?\?)\n" +
           "FIXUPP\n" + fixup_line("SEG", "OFFSET", "010", "F1:GI(DGROUP)", "T0:EI(\?\?\?)") + tail_lines()},
      {"an external defined between them",
       cat(context(), fixupp(cat(third, third, tail())), extdef({{"third"}}), fixupp(cat(third, tail()))),
       "FIXUPP\n" + fixup_line("SELF", "OFFSET", "020", "TARGET", "EI(\?\?\?)", "+0004H") +
           fixup_line("SELF", "OFFSET", "020", "TARGET", "EI(\?\?\?)", "+0004H") + tail_lines() +
           "FIXUPP\n" + fixup_line("SELF", "OFFSET", "020", "TARGET", "EI(third)", "+0004H") + tail_lines()},
      {"a module of as many names between them",
       cat(context(), fixupp(cat(first_extern, tail())), modend(), other, fixupp(cat(first_extern, tail()))),
       "FIXUPP\n" + fixup_line("SEG", "POINTER", "030", "TARGET", "EI(far_func)") + tail_lines() +
           "FIXUPP\n" + fixup_line("SEG", "POINTER", "030", "TARGET", "EI(near_fn)") +
           tail_lines_of("_DATA")},
  };
  for (const repeat_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(c.file), c.lines);
  }
  // The next file, whose tables are as large.
  EXPECT_EQ(listed(cat(context(), fixupp(cat(first_extern, tail())))),
            "FIXUPP\n" + fixup_line("SEG", "POINTER", "030", "TARGET", "EI(far_func)") + tail_lines());
  EXPECT_EQ(listed(cat(other, fixupp(cat(first_extern, first_extern, tail())))),
            "FIXUPP\n" + fixup_line("SEG", "POINTER", "030", "TARGET", "EI(near_fn)") +
                fixup_line("SEG", "POINTER", "030", "TARGET", "EI(near_fn)") + tail_lines_of("_DATA"));
}

// Repeated lines whose frame and target texts take from a few bytes to
// longer than a line is ever kept for (an external's 127 characters, a
// group's and a segment's), each line whole.
TEST_F(FixupListing, RepeatedFixupsOfEveryLength) {
  const size_t lengths[] = {1, 44, 45, 46, 47, 60, 92, 93, 94, 95, 127, 200};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::string kept = name.substr(0, 127);
    const bytes file = module_tables("m", name, "CODE", name, {{name}});
    const bytes external = fixup_sub(true, 1, 0x40, fix_data(false, 5, false, false, 2), cat(1, omf_word(7)));
    const bytes both = fixup_sub(true, 3, 0x41, fix_data(false, 1, false, true, 0), {1, 1});
    const std::string external_line = fixup_line("SEG", "OFFSET", "040", "TARGET", "EI(" + kept + ")", "+0007H");
    const std::string both_line = fixup_line("SEG", "POINTER", "041", "GI(" + kept + ")", "SI(" + kept + ")");
    EXPECT_EQ(listed(cat(file, fixupp(cat(external, both, external, both, external, both, tail())))),
              "FIXUPP\n" + external_line + both_line + external_line + both_line + external_line +
                  both_line + tail_lines_of(kept));
  }
}

// Subrecords whose bytes differ in one byte of their datums only, each met
// again after the other: the second byte of a two-byte index, a target
// index behind a frame number or a two-byte frame index, a target frame
// number before the displacement; and an index written in one byte and in
// two, which name the same.
TEST_F(FixupListing, RepeatedFixupsTellTheirDatumsApart) {
  struct datum_case {
    const char* what;
    bool wide;
    bytes first;
    bytes second;
    std::string first_line;
    std::string second_line;
  };
  const uint8_t external_target = fix_data(false, 5, false, true, 2);
  const datum_case cases[] = {
      {"a two-byte target index", false, fixup_sub(true, 1, 1, external_target, omf_index_long(1)),
       fixup_sub(true, 1, 1, external_target, omf_index_long(2)),
       fixup_line("SEG", "OFFSET", "001", "TARGET", "EI(far_func)"),
       fixup_line("SEG", "OFFSET", "001", "TARGET", "EI(data_item)")},
      {"a two-byte frame index", false,
       fixup_sub(true, 1, 2, fix_data(false, 2, false, true, 2), cat(omf_index_long(1), 1)),
       fixup_sub(true, 1, 2, fix_data(false, 2, false, true, 2), cat(omf_index_long(2), 1)),
       fixup_line("SEG", "OFFSET", "002", "EI(far_func)", "EI(far_func)"),
       fixup_line("SEG", "OFFSET", "002", "EI(data_item)", "EI(far_func)")},
      {"a target behind a two-byte frame index", false,
       fixup_sub(true, 1, 3, fix_data(false, 2, false, true, 2), cat(omf_index_long(1), 1)),
       fixup_sub(true, 1, 3, fix_data(false, 2, false, true, 2), cat(omf_index_long(1), 2)),
       fixup_line("SEG", "OFFSET", "003", "EI(far_func)", "EI(far_func)"),
       fixup_line("SEG", "OFFSET", "003", "EI(far_func)", "EI(data_item)")},
      // A frame number is two bytes, whatever its first byte's top bit.
      {"a target behind a frame number", false,
       fixup_sub(true, 1, 4, fix_data(false, 3, false, true, 2), cat(omf_word(0x0005), 1)),
       fixup_sub(true, 1, 4, fix_data(false, 3, false, true, 2), cat(omf_word(0x0005), 2)),
       fixup_line("SEG", "OFFSET", "004", "FRAME", "EI(far_func)"),
       fixup_line("SEG", "OFFSET", "004", "FRAME", "EI(data_item)")},
      {"a target behind a frame number of bit 7", false,
       fixup_sub(true, 1, 5, fix_data(false, 3, false, true, 2), cat(omf_word(0x0080), 1)),
       fixup_sub(true, 1, 5, fix_data(false, 3, false, true, 2), cat(omf_word(0x0080), 2)),
       fixup_line("SEG", "OFFSET", "005", "FRAME", "EI(far_func)"),
       fixup_line("SEG", "OFFSET", "005", "FRAME", "EI(data_item)")},
      {"a target frame number, then the displacement", false,
       fixup_sub(false, 1, 6, fix_data(false, 5, false, false, 3), cat(omf_word(0x8001), omf_word(0x1111))),
       fixup_sub(false, 1, 6, fix_data(false, 5, false, false, 3), cat(omf_word(0x8002), omf_word(0x2222))),
       fixup_line("SELF", "OFFSET", "006", "TARGET", "T3", "+1111H"),
       fixup_line("SELF", "OFFSET", "006", "TARGET", "T3", "+2222H")},
      {"one byte and two for the same index, wide", true,
       fixup_sub(true, 9, 7, fix_data(false, 1, false, false, 2), cat(1, 2, omf_dword(0x10))),
       fixup_sub(true, 9, 7, fix_data(false, 1, false, false, 2),
                 cat(omf_index_long(1), omf_index_long(2), omf_dword(0x20))),
       fixup_line("SEG", "OFFSET32", "007", "GI(DGROUP)", "EI(data_item)", "+00000010H"),
       fixup_line("SEG", "OFFSET32", "007", "GI(DGROUP)", "EI(data_item)", "+00000020H")},
  };
  for (const datum_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes record = fixupp(cat(c.first, c.second, c.first, c.second, tail()), c.wide);
    EXPECT_EQ(listed(cat(context(), record)), std::string(c.wide ? "FIXUPP32\n" : "FIXUPP\n") +
                                                  c.first_line + c.second_line + c.first_line +
                                                  c.second_line + tail_lines());
  }
}

// A record of many subrecords, whose lines are made a run of them at a
// time: a thread that changes between two uses of it, at every place in a
// run, names what it holds when it is used.
TEST_F(FixupListing, AThreadChangedAnywhereInALongRecord) {
  const bytes use = fixup_sub(true, 1, 0x10, fix_data(false, 5, true, true, 0));
  bytes contents;
  std::string lines = "FIXUPP\n";
  for (int i = 0; i < 700; i++) {
    // Runs of one, two or three THREADs between the uses, the last one the
    // thread's new value.
    const unsigned external = 1 + i % 2;
    for (int k = 0; k <= i % 3; k++) {
      const unsigned given = k == i % 3 ? external : 3 - external;
      contents = cat(contents, thread_sub(false, 2, 0, {static_cast<uint8_t>(given)}));
      lines += std::string("\t\tTHREAD T0  EI(") + (given == 1 ? "far_func" : "data_item") + ")\n";
    }
    contents = cat(contents, use);
    lines += fixup_line("SEG", "OFFSET", "010", "TARGET", std::string("T0:EI(") +
                                                         (external == 1 ? "far_func" : "data_item") + ")");
  }
  EXPECT_EQ(listed(cat(context(), fixupp(cat(contents, tail())))), lines + tail_lines());
}

}  // namespace
