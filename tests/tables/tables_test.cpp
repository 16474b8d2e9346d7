// SPDX-License-Identifier: MIT
// The per-module name and segment tables: lookups by index, their capacities
// and messages, the module size with its in-table merge, and the name store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/dump_capture.h"  // also the tables and records headers

namespace {

using namespace dump_capture;

class ModuleTables : public fresh_run {};

TEST_F(ModuleTables, LookupsAtProgramStartAndAfterReset) {
  // At program start no name is stored at all, not even entry 0.
  EXPECT_EQ(name_count, 0);
  EXPECT_EQ(segment_count, 1);
  EXPECT_STREQ(name_at(0), "???");

  // Fill the tables, then reset: everything from before must be gone.
  reset_module();
  add_name("OLD");
  add_segment(1, 40);
  reset_module();
  EXPECT_EQ(name_count, 1);
  EXPECT_EQ(segment_count, 1);
  EXPECT_EQ(segment_table[1].name_index, 0);
  EXPECT_EQ(segment_table[1].segment_size, 0u);

  struct lookup_case {
    const char* what;
    const char* (*lookup)(uint16_t);
    uint16_t index;
    const char* want;
  };
  const lookup_case cases[] = {
      {"name 0", name_at, 0, "{}"},
      {"name 1", name_at, 1, "???"},
      {"name 65535", name_at, 65535, "???"},
      {"segment 0", segment_name_at, 0, "{}"},
      {"segment 1 (the one dropped by the reset)", segment_name_at, 1, "{}"},
      {"segment 499", segment_name_at, 499, "{}"},
      {"segment 500", segment_name_at, 500, "{}"},
      {"segment 65535", segment_name_at, 65535, "{}"},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(c.lookup(c.index), c.want);
  }
}

TEST_F(ModuleTables, SegmentLookupGoesThroughTheNameTable) {
  reset_module();
  add_name("_TEXT");     // 1
  add_name("_DATA");     // 2
  add_segment(2, 10);    // segment 1
  add_segment(1, 20);    // segment 2
  add_segment(900, 30);  // segment 3: a name index that is not stored
  const std::pair<uint16_t, const char*> cases[] = {
      {1, "_DATA"}, {2, "_TEXT"}, {3, "???"}, {4, "{}"}, {0, "{}"},
  };
  for (const auto& [index, want] : cases) {
    SCOPED_TRACE("segment " + std::to_string(index));
    EXPECT_STREQ(segment_name_at(index), want);
  }
}

TEST_F(ModuleTables, LookupKeepsAtMost127CharactersOfAStoredName) {
  reset_module();
  const size_t lengths[] = {126, 127, 128, 200, 255};
  for (size_t length : lengths) add_name(varied_name(length).c_str());
  for (size_t i = 0; i < std::size(lengths); i++) {
    SCOPED_TRACE("name of " + std::to_string(lengths[i]) + " characters");
    const std::string whole = varied_name(lengths[i]);
    const uint16_t index = static_cast<uint16_t>(i + 1);
    EXPECT_EQ(std::string(name_at(index)), whole.substr(0, 127));
    const counted_text counted = name_text(index);
    EXPECT_EQ(std::string(counted.text, counted.length), whole.substr(0, 127));
    // The store keeps the text whole; only the lookup cuts it.
    EXPECT_EQ(std::string(name_table[index]), whole);
  }
  add_segment(4, 1);  // named by the 200-character name
  EXPECT_EQ(std::string(segment_name_at(1)), varied_name(127));
  const counted_text segment = segment_name_text(1);
  EXPECT_EQ(std::string(segment.text, segment.length), varied_name(127));
  const counted_text missing = name_text(900);
  EXPECT_EQ(std::string(missing.text, missing.length), "???");
}

TEST_F(ModuleTables, NameTableTakes999NamesThenReportsFull) {
  reset_module();
  current_file = "lib/t.obj";
  record_start = 0x1234;
  captured_output quiet = capture_output([] {
    for (int i = 1; i <= 999; i++) add_name(("N" + std::to_string(i)).c_str());
  });
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(name_count, 1000);
  EXPECT_EQ(error_count, 0u);
  EXPECT_STREQ(name_at(999), "N999");

  captured_output full = capture_output([] { add_name("EXTRA"); });
  EXPECT_EQ(full.out,
            "*** Error: LNAMES tables is full\n"
            "*** At offset: 00001234H in file: lib/t.obj\n");
  EXPECT_EQ(error_count, 1u);
  EXPECT_EQ(name_count, 1000);
  EXPECT_STREQ(name_at(1000), "???");
}

// Through the LNAMES decoder: while the table is full every further name is
// still listed, each with the number 1000 and each followed by the message.
TEST_F(ModuleTables, LnamesListsNumber1000WhileTheTableIsFull) {
  std::vector<std::string> names;
  for (int i = 1; i <= 999; i++) names.push_back("N" + std::to_string(i));
  const bytes head = theadr("m");
  const bytes first = lnames(names);
  const bytes second = lnames({"X", "Y"});

  dump_result r = dump_bytes({"+n"}, cat(head, first, second));

  std::string want = "LNAMES\n";
  for (int i = 1; i <= 999; i++) {
    char line[64];
    std::snprintf(line, sizeof line, "\t\t%5u  N%d\n", static_cast<unsigned>(i), i);
    want += line;
  }
  const std::string where = location_line(head.size() + first.size(), r.lower());
  want += "LNAMES\n";
  want += "\t\t 1000  X\n*** Error: LNAMES tables is full\n" + where;
  want += "\t\t 1000  Y\n*** Error: LNAMES tables is full\n" + where;
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(error_count, 2u);
}

TEST_F(ModuleTables, SegmentTableTakes499SegmentsThenReportsFull) {
  reset_module();
  add_name("A");
  current_file = "seg.obj";
  record_start = 0x10;
  captured_output quiet = capture_output([] {
    for (int i = 1; i <= 499; i++) add_segment(1, 2);
  });
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(segment_count, 500);

  captured_output full = capture_output([] { add_segment(1, 1000); });
  EXPECT_EQ(full.out,
            "*** Error: No room to store Segment info in table\n"
            "*** At offset: 00000010H in file: seg.obj\n");
  EXPECT_EQ(segment_count, 500);
  EXPECT_EQ(error_count, 1u);

  // Index 499 is the last stored segment; 500 and above read entry 0.
  const std::pair<uint16_t, const char*> cases[] = {
      {499, "A"}, {500, "{}"}, {501, "{}"}, {65535, "{}"}, {0, "{}"},
  };
  for (const auto& [index, want] : cases) {
    SCOPED_TRACE("segment " + std::to_string(index));
    EXPECT_STREQ(segment_name_at(index), want);
  }
  // The dropped segment adds nothing to the module size.
  EXPECT_EQ(segments_sum(), 998u);
}

// "SegSiz:\t\t%-16s%5lu\t\t%s(%s)\n"
std::string segsiz(const std::string& name, uint64_t size, const std::string& path,
                   const std::string& module) {
  return "SegSiz:\t\t" + left(name, 16) + right(std::to_string(size), 5) + "\t\t" + path + "(" +
         module + ")\n";
}

TEST_F(ModuleTables, ModuleSizeMergesSegmentsOfTheSameNameIndex) {
  struct segment {
    uint16_t name;
    uint32_t size;
  };
  struct merge_case {
    const char* what;
    std::vector<segment> segments;
    std::string lines;
    uint32_t sum;
    std::vector<uint32_t> sizes_after;  // segment entries 1.. after the call
  };
  // Names: 1 "A", 2 "B", 3 "A" again (same text, another name), 4 a long one.
  const std::string P = "X.OBJ";
  const std::string M = "mod";
  const merge_case cases[] = {
      {"A 10, B 20, A 5",
       {{1, 10}, {2, 20}, {1, 5}},
       "SegSiz:\t\tA                  15\t\tX.OBJ(mod)\n"
       "SegSiz:\t\tB                  20\t\tX.OBJ(mod)\n",
       35,
       {15, 20, 0}},
      {"A 0, A 7: the line comes at the second entry's turn",
       {{1, 0}, {1, 7}},
       segsiz("A", 7, P, M),
       7,
       {0, 7}},
      {"a single segment of size 0", {{1, 0}}, "", 0, {0}},
      {"no segment at all", {}, "", 0, {}},
      {"a big segment fills the five-wide field",
       {{1, 65536}},
       "SegSiz:\t\tA               65536\t\tX.OBJ(mod)\n",
       65536,
       {65536}},
      {"two big segments of one name: a wider number is not cut",
       {{1, 65536}, {2, 1}, {1, 65536}},
       segsiz("A", 131072, P, M) + segsiz("B", 1, P, M),
       131073,
       {131072, 1, 0}},
      {"equal texts under two name indexes stay apart",
       {{1, 3}, {3, 4}, {1, 5}},
       segsiz("A", 8, P, M) + segsiz("A", 4, P, M),
       12,
       {8, 4, 0}},
      {"a name wider than the field is not cut",
       {{4, 9}},
       "SegSiz:\t\tSEGMENT_NAME_OVER_16    9\t\tX.OBJ(mod)\n",
       9,
       {9}},
      {"sizes of 0 between merged entries",
       {{2, 0}, {1, 1}, {2, 6}, {2, 0}, {1, 2}},
       segsiz("A", 3, P, M) + segsiz("B", 6, P, M),
       9,
       {0, 3, 6, 0, 0}},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_module();
    add_name("A");
    add_name("B");
    add_name("A");
    add_name("SEGMENT_NAME_OVER_16");
    for (const segment& s : c.segments) add_segment(s.name, s.size);

    uint32_t sum = 0;
    captured_output first = capture_output([&] {
      print_segment_sizes(P.c_str(), {M.data(), M.size()});
      sum = segments_sum();
    });
    EXPECT_EQ(first.out, c.lines);
    EXPECT_EQ(sum, c.sum);
    ASSERT_EQ(segment_count, c.segments.size() + 1);
    for (size_t i = 0; i < c.sizes_after.size(); i++) {
      EXPECT_EQ(segment_table[i + 1].segment_size, c.sizes_after[i]) << "entry " << i + 1;
    }

    // The merge stays in the table: a second call prints the same lines and
    // gives the same sum; the sum alone prints nothing.
    captured_output second = capture_output([&] {
      print_segment_sizes(P.c_str(), {M.data(), M.size()});
      sum = segments_sum();
    });
    EXPECT_EQ(second.out, c.lines);
    EXPECT_EQ(sum, c.sum);
    captured_output silent =
        capture_output([&] { sum = segments_sum(); });
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(sum, c.sum);
  }
}

// The merge of every module folds the same names the same way, however many
// modules came before and whichever names they had (the merge's memory is
// never cleared).
TEST_F(ModuleTables, EveryModuleMergesAlikeHoweverManyCameBefore) {
  for (uint32_t module = 0; module < 65536 * 2 + 5; module++) {
    reset_module();
    add_name("A");
    add_name("B");
    add_segment(2, 0);
    add_segment(1, 5);
    add_segment(2, 7);
    add_segment(1, module);
    add_segment(2, 1);
    // A name that only some modules have.
    const bool third_name = module % 65535 == 0;
    if (third_name) {
      add_name("C");
      add_segment(3, 9);
    }
    ASSERT_EQ(segments_sum(), 13u + module + (third_name ? 9u : 0u)) << "module " << module;
    if (third_name) {
      ASSERT_EQ(segment_table[6].segment_size, 9u) << "module " << module;
    }
    ASSERT_EQ(segment_table[1].segment_size, 0u) << "module " << module;
    ASSERT_EQ(segment_table[2].segment_size, 5u + module) << "module " << module;
    ASSERT_EQ(segment_table[3].segment_size, 8u) << "module " << module;
    ASSERT_EQ(segment_table[4].segment_size, 0u) << "module " << module;
    ASSERT_EQ(segment_table[5].segment_size, 0u) << "module " << module;
  }
}

TEST_F(ModuleTables, PoolResetEmptiesTheStore) {
  reset_module();
  ASSERT_NE(pool_alloc(30000), nullptr);  // also grows the chunk size
  EXPECT_EQ(pool_chunk_size, 30000u);
  pool_reset(20);
  EXPECT_EQ(pool_chunk_count, 0);
  EXPECT_EQ(pool_left, 0u);
  EXPECT_EQ(pool_chunk_size, 20u * 1024);
}

// Whether the module before took one chunk of the store or more, the next
// module's store holds entry 0 alone at the start of one chunk of the usual
// size, and its names are stored and looked up as ever.
TEST_F(ModuleTables, EachModuleStartsItsStoreWithOneChunkHoldingEntryZero) {
  const std::string long_name(200, 'N');
  for (int names_before : {0, 3, 150}) {  // 150 names of 200 bytes take two chunks
    SCOPED_TRACE("names before: " + std::to_string(names_before));
    reset_module();
    for (int i = 0; i < names_before; i++) add_name(long_name.c_str());
    EXPECT_EQ(pool_chunk_count, names_before == 150 ? 2 : 1);
    reset_module();
    EXPECT_EQ(pool_chunk_count, 1);
    EXPECT_EQ(pool_chunk_size, 20u * 1024);
    EXPECT_EQ(pool_left, 20u * 1024 - 3);
    EXPECT_EQ(name_table[0], pool_chunks[0]);
    EXPECT_EQ(pool_next, pool_chunks[0] + 3);
    ASSERT_EQ(name_count, 1);
    EXPECT_STREQ(name_at(0), "{}");
    add_name("FRESH");
    EXPECT_STREQ(name_at(1), "FRESH");
    EXPECT_EQ(name_table[1], pool_chunks[0] + 3);
  }
}

TEST_F(ModuleTables, PoolAllocOfZeroGivesNothingAndChangesNothing) {
  reset_module();  // one chunk, holding "{}"
  const uint16_t chunks = pool_chunk_count;
  const uint32_t left_before = pool_left;
  char* const next = pool_next;
  EXPECT_EQ(pool_alloc(0), nullptr);
  EXPECT_EQ(pool_chunk_count, chunks);
  EXPECT_EQ(pool_left, left_before);
  EXPECT_EQ(pool_next, next);
}

TEST_F(ModuleTables, PoolStartsANewChunkWhenARequestDoesNotFit) {
  pool_reset(20);
  char* first = pool_alloc(20000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, pool_chunks[0]);
  EXPECT_EQ(pool_left, 480u);

  // Exactly the rest of the chunk still fits in it.
  EXPECT_EQ(pool_alloc(480), first + 20000);
  EXPECT_EQ(pool_chunk_count, 1);
  EXPECT_EQ(pool_left, 0u);

  char* second = pool_alloc(1);
  ASSERT_EQ(pool_chunk_count, 2);
  EXPECT_EQ(second, pool_chunks[1]);
  EXPECT_EQ(pool_left, 20479u);

  // 479 bytes stay in the second chunk; a request of 480 takes a third, and
  // later small requests come from the third, not from the abandoned rest.
  ASSERT_NE(pool_alloc(20000), nullptr);
  EXPECT_EQ(pool_left, 479u);
  char* third = pool_alloc(480);
  ASSERT_EQ(pool_chunk_count, 3);
  EXPECT_EQ(third, pool_chunks[2]);
  EXPECT_EQ(pool_alloc(10), pool_chunks[2] + 480);
  EXPECT_EQ(pool_left, 20480u - 490);
}

TEST_F(ModuleTables, PoolChunkSizeGrowsForABigRequestAndStays) {
  pool_reset(20);
  char* big = pool_alloc(30000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(pool_chunk_size, 30000u);
  EXPECT_EQ(pool_chunk_count, 1);
  EXPECT_EQ(pool_left, 0u);

  // The next chunk has the larger size too, and a smaller request does not
  // shrink it.
  ASSERT_NE(pool_alloc(1), nullptr);
  EXPECT_EQ(pool_chunk_count, 2);
  EXPECT_EQ(pool_left, 29999u);
  EXPECT_EQ(pool_chunk_size, 30000u);
  // Bytes written over a whole big chunk stay inside it (checked under ASan).
  std::memset(big, 0x5A, 30000);
}

TEST_F(ModuleTables, PoolGivesNothingOnceTwentyChunksAreTaken) {
  pool_reset(1);  // chunks of 1024 bytes
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE("chunk " + std::to_string(i + 1));
    char* chunk = pool_alloc(1024);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk, pool_chunks[i]);
  }
  EXPECT_EQ(pool_alloc(1), nullptr);
  EXPECT_EQ(pool_chunk_count, 20);
  EXPECT_EQ(pool_left, 0u);
  EXPECT_EQ(pool_chunk_size, 1024u);
}

TEST_F(ModuleTables, AddNameReportsANameStoreOutOfMemory) {
  reset_module();
  // Requests of 60000 bytes never fit what is left, so each takes a chunk of
  // its own, until the 20 chunks are used up.
  while (pool_chunk_count < 20) ASSERT_NE(pool_alloc(60000), nullptr);
  const uint16_t names = name_count;
  current_file = "mem.obj";
  record_start = 0x2A;
  captured_output r = capture_output([] { add_name("LATE"); });
  EXPECT_EQ(r.out,
            "*** Error: Out of memory in LNAMES table\n"
            "*** At offset: 0000002AH in file: mem.obj\n");
  EXPECT_EQ(error_count, 1u);
  EXPECT_EQ(name_count, names);
  EXPECT_STREQ(name_at(names), "???");
}

// A name longer than a store request can be is not stored (its length would
// wrap) but reported like a store without room.
TEST_F(ModuleTables, AddNameRefusesANameTooLongForTheStore) {
  reset_module();
  const uint16_t names = name_count;
  current_file = "long.obj";
  record_start = 0x10;
  const std::string text(70000, 'n');
  captured_output r = capture_output([&] { add_name(text.c_str()); });
  EXPECT_EQ(r.out,
            "*** Error: Out of memory in LNAMES table\n"
            "*** At offset: 00000010H in file: long.obj\n");
  EXPECT_EQ(name_count, names);
}

std::string text_of(counted_text t) { return std::string(t.text, t.length); }

TEST_F(ModuleTables, GroupsAndExternals) {
  reset_module();
  add_name("DGROUP");  // name 1
  add_group(1);
  add_group(7);  // a name index that names nothing
  EXPECT_EQ(text_of(group_name_at(1)), "DGROUP");
  EXPECT_EQ(text_of(group_name_at(2)), "???");
  EXPECT_EQ(text_of(group_name_at(0)), "{}");
  EXPECT_EQ(text_of(group_name_at(3)), "{}");
  EXPECT_EQ(text_of(group_name_at(0x7FFF)), "{}");

  const std::string long_name = varied_name(200);
  // Texts with room behind them for the copy in pieces of 16 bytes.
  const char first[32] = "first";
  const char x[32] = "x";
  add_extern(first, 5);
  add_extern(long_name.c_str(), long_name.size());
  EXPECT_EQ(text_of(extern_name_at(1)), "first");
  EXPECT_EQ(text_of(extern_name_at(2)), long_name.substr(0, 127));
  EXPECT_EQ(text_of(extern_name_at(0)), "???");
  EXPECT_EQ(text_of(extern_name_at(3)), "???");

  // 32,767 entries each; later ones are not kept, and nothing is reported.
  for (int i = 3; i < 40000; i++) {
    add_group(1);
    add_extern(x, 1);
  }
  EXPECT_EQ(group_count, 0x8000);
  EXPECT_EQ(extern_count, 0x8000);
  EXPECT_EQ(text_of(group_name_at(0x7FFF)), "DGROUP");
  EXPECT_EQ(text_of(extern_name_at(0x7FFF)), "x");
  EXPECT_EQ(text_of(extern_name_at(2)), long_name.substr(0, 127));
  EXPECT_EQ(error_count, 0u);

  // Emptied with the other tables.
  reset_module();
  EXPECT_EQ(text_of(group_name_at(1)), "{}");
  EXPECT_EQ(text_of(extern_name_at(1)), "???");
}

// The records that fill them: GRPDEF, and EXTDEF, LEXTDEF, COMDEF, LCOMDEF
// and CEXTDEF in one numbering, read whether shown or not; only in the modern
// reading.  A public's group is named by its GRPDEF.
TEST_F(ModuleTables, FilledByTheirRecordsInTheModernReading) {
  const std::string long_name = varied_name(255);
  const bytes file = cat(
      theadr("m"), lnames({"", "CODE", "DGROUP", "cext"}), segdef(omf_acbp(1, 2), 4, 2, 2, 1),
      grpdef(3, {1}), extdef({{"e1"}, {long_name}}),
      omf_record(0xB0, cat(omf_name("c3"), 0, 0x62, 2)),           // COMDEF
      omf_record(0xB4, cat(omf_name("l4"), 0)),                    // LEXTDEF
      omf_record(0xB8, cat(omf_name("lc5"), 0, 0x62, 2)),          // LCOMDEF
      omf_record(0xBC, cat(omf_index(4), 0)),                      // CEXTDEF: name 4
      pubdef(1, 1, {{"p", 0, 0}}));
  for (const char* flags : {"+pfV", "+AV"}) {
    SCOPED_TRACE(flags);
    dump_result r = dump_bytes({"--modern", flags}, file);
    EXPECT_NE(r.out.find("PUBDEF\t\tGroup:DGROUP        Segment:CODE\n"), std::string::npos) << r.out;
    const char* const names[] = {"???", "e1", nullptr, "c3", "l4", "lc5", "cext", "???"};
    for (uint16_t i = 0; i < 8; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(text_of(extern_name_at(i)), names[i] != nullptr ? names[i] : long_name.substr(0, 127));
    }
    EXPECT_EQ(text_of(group_name_at(1)), "DGROUP");
  }
  // Externals are kept only where something prints them: verbose output with
  // FIXUPP or COMENT records selected, or a reader that asked for them.
  for (const char* flags : {"+pV", "+SV", "+f", "+R"}) {
    SCOPED_TRACE(flags);
    dump_bytes({"--modern", flags}, file);
    EXPECT_EQ(text_of(extern_name_at(1)), "\?\?\?");
    EXPECT_EQ(text_of(group_name_at(1)), "DGROUP");
  }
  reset_run_state();
  apply_long_option("--modern");
  apply_flag_argument("+S");
  externals_wanted = true;
  dump_bytes_now(file);
  EXPECT_EQ(text_of(extern_name_at(6)), "cext");
  // The classic reading looks the group index up as a name index (1, the
  // empty name) and keeps no such tables.
  dump_result classic = dump_bytes({"+pV"}, file);
  EXPECT_NE(classic.out.find("PUBDEF\t\tGroup:{}            Segment:CODE\n"), std::string::npos) << classic.out;
  EXPECT_EQ(text_of(extern_name_at(1)), "???");
  EXPECT_EQ(text_of(group_name_at(1)), "{}");
}

}  // namespace
