// SPDX-License-Identifier: MIT
// The summary pass: records handed to it one by one, as the dump loop hands
// them, and the module summaries it yields.
#include "views/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/omf_builder.h"

namespace {

// Builds OMF files in memory, feeds their records to the summary pass and checks the module
// summaries that come out. The pass works through globals: summarize installs keep as the hook for
// finished modules, brackets the records with summary_begin_file and summary_end_file, and returns
// what keep collected here. Library header facts stay in the global summary_library, so they must
// be read before the next summarize call. Names in a summary are references that the module's own
// operator[] turns into text. Further tests cover packing a summary and the helpers for names.
std::vector<module_summary> finished;
void keep(module_summary& module) { finished.push_back(module); }

// Feeds the framed records of `file` to the pass, as the dump loop would.
std::vector<module_summary> summarize(const bytes& file) {
  finished.clear();
  summary_module_done = keep;
  summary_keeps_needs = true;
  summary_begin_file();
  size_t at = 0;
  // A record needs a type byte and a 2-byte length before it can be read; fewer bytes at the end
  // are ignored.
  while (at + 3 <= file.size()) {
    const uint8_t type = file[at];
    // A zero byte where a type should stand is padding, such as a library has between modules, and
    // is stepped over one byte at a time.
    if (type == 0) {
      at++;
      continue;
    }
    // The length is little-endian and counts the checksum byte that ends the record. The pass gets
    // the contents without it, hence length - 1, and the test for 0 keeps that subtraction from
    // wrapping.
    const uint32_t length = file[at + 1] | (file[at + 2] << 8);
    summary_record(type, at, file.data() + at + 3, length == 0 ? 0 : length - 1);
    at += 3 + length;
  }
  // A module without MODEND is still open here, so finished is complete only after this call.
  summary_end_file();
  return finished;
}

std::vector<std::string> def_names(const module_summary& m, def_kind kind) {
  std::vector<std::string> out;
  for (const summary_def& def : m.defs)
    if (def.kind == kind) out.emplace_back(m[def.name]);
  return out;
}

// Gives the first definition of that name, whatever its kind, or null. The pointer goes into
// m.defs, so it is good only as long as m is.
const summary_def* find_def(const module_summary& m, std::string_view name) {
  for (const summary_def& def : m.defs)
    if (m[def.name] == name) return &def;
  return nullptr;
}

// An IMPDEF comment: class A0h, subtype 1, then an ordinal flag of 0, which means that the entry
// is given by name. The definition is expected under the internal name, not under ENTRY.
bytes import_coment(std::string_view internal) {
  return coment(0x00, 0xA0, cat(1, 0, omf_name(internal), omf_name("DLL"), omf_name("ENTRY")));
}

TEST(Summary, DefinitionsOfEveryKind) {
  // 200 is above 127, so the name's length byte comes out right only when read as unsigned.
  const std::string long_name(200, 'x');
  const bytes file = cat(
      theadr("m.asm"), lnames({"", "_TEXT", "CODE", "_c1", "_c2"}), segdef(0x28, 10, 2, 3, 1),
      pubdef(0, 1, {{long_name, 0, 0}, {"_b", 2, 0}}), omf_record(0xB6, cat(0, 1, omf_name("_local"), omf_word(0), 0)),
      import_coment("_imp"),
      omf_record(0xC6, cat(omf_name("_alias"), omf_name("_b"))),
      // COMDAT _c1: 3 bytes, then a continuation of 2; _c2 local, iterated
      // (4 copies of 3 bytes).
      comdat(omf_comdat{.flags = 0x00, .attributes = 0x30 | 0x01, .name_index = 4}, bytes{1, 2, 3}),
      comdat(omf_comdat{.flags = 0x01, .attributes = 0x30 | 0x01, .name_index = 4}, bytes{4, 5}),
      comdat(omf_comdat{.flags = 0x06, .attributes = 0x10 | 0x02, .name_index = 5}, iterated_bytes(4, {7, 8, 9})),
      omf_record(0xB0, cat(omf_name("_near"), 0, 0x62, 0x81, omf_word(300), omf_name("_far"), 0, 0x61, 3,
                           0x84, 1, 0, 1)),
      modend());
  const std::vector<module_summary> modules = summarize(file);
  ASSERT_EQ(modules.size(), 1u);
  const module_summary& m = modules[0];
  EXPECT_EQ(m.name, "m.asm");
  EXPECT_EQ(def_names(m, DEF_PUBLIC), (std::vector<std::string>{long_name, "_b"}));
  EXPECT_EQ(find_def(m, "_local"), nullptr) << "LPUBDF defines nothing outside its module";
  EXPECT_EQ(def_names(m, DEF_IMPORT), (std::vector<std::string>{"_imp"}));
  ASSERT_NE(find_def(m, "_alias"), nullptr);
  EXPECT_EQ(m[find_def(m, "_alias")->substitute], "_b");

  const summary_def* c1 = find_def(m, "_c1");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->length, 5u) << "a continuation adds to its COMDAT";
  // The high four bits of the attributes select the rule for duplicates and the low four the
  // allocation: 0x31 is exact match with allocation 1, and 0x12 for _c2 is pick any.
  EXPECT_EQ(c1->selection, SELECT_EXACT);
  EXPECT_EQ(c1->allocation, 1);
  EXPECT_FALSE(c1->local);
  EXPECT_EQ(def_names(m, DEF_COMDAT).size(), 2u);
  const summary_def* c2 = find_def(m, "_c2");
  ASSERT_NE(c2, nullptr);
  // Iterated data counts at its expanded size, 4 x 3 = 12, not at the size of its encoded blocks.
  EXPECT_EQ(c2->length, 12u);
  EXPECT_TRUE(c2->local);
  EXPECT_EQ(c2->selection, SELECT_ANY);

  // In a COMDEF length, 0x81 says that a 2-byte number follows, here 300.
  EXPECT_EQ(find_def(m, "_near")->length, 300u);
  // A far communal has two numbers, the count of elements and the size of one. The count 3 is a
  // plain byte; 0x84 announces the 3-byte size 0x10001.
  EXPECT_EQ(find_def(m, "_far")->length, 3u * 0x10001u);
  ASSERT_EQ(m.externs.size(), 2u) << "COMDEF names are in the externals numbering";
  EXPECT_EQ(m.externs[1].kind, EXT_COMMUNAL);
}

TEST(Summary, ComdatsWithTheSameBytesHashAlike) {
  // Gives the hash of a module's only COMDAT, built from first and, unless more is empty, a
  // continuation record holding more.
  auto one = [](const bytes& first, const bytes& more) {
    const bytes file = cat(theadr("m"), lnames({"", "_c"}),
                           comdat(omf_comdat{.flags = 0x00, .attributes = 0x30 | 0x02, .name_index = 2}, first),
                           more.empty() ? bytes{} : comdat(omf_comdat{.flags = 0x01, .attributes = 0x32, .name_index = 2}, more),
                           modend());
    return summarize(file)[0].defs[0].data_hash;
  };
  EXPECT_EQ(one({1, 2, 3}, {}), one({1, 2, 3}, {}));
  EXPECT_NE(one({1, 2, 3}, {}), one({1, 2, 4}, {}));
  // The hash must depend on the joined bytes alone, not on how they were split between records.
  EXPECT_EQ(one({1, 2}, {3}), one({1, 2, 3}, {}));
}

TEST(Summary, ExternalsShareOneNumberingAndWeakPairsName) {
  const bytes file = cat(theadr("m"), lnames({"", "_cext"}),
                         extdef({{"_a", 0}, {"_b", 0}}), omf_record(0xB4, cat(omf_name("_loc"), 0)),
                         omf_record(0xB0, cat(omf_name("_com"), 0, 0x62, 4)),
                         omf_record(0xBC, cat(omf_index(2), 0, omf_index(9), 0)),
                         coment(0x00, 0xA8, cat(omf_index(1), omf_index(2))),
                         coment(0x00, 0xA9, cat(omf_index(5), omf_index(0), omf_index(3))), modend());
  // Numbers run from 1 in file order across the record types: EXTDEF gives 1 and 2, LEXTDEF 3,
  // COMDEF 4, CEXTDEF 5 and 6. The weak and lazy pairs refer to these numbers, so a record type
  // left out of the count would shift the later ones.
  const module_summary m = summarize(file)[0];
  std::vector<std::string> names;
  std::vector<extern_kind> kinds;
  for (const summary_extern& e : m.externs) {
    names.emplace_back(m[e.name]);
    kinds.push_back(e.kind);
  }
  // CEXTDEF's index 9 names no LNAMES entry: an empty name.
  EXPECT_EQ(names, (std::vector<std::string>{"_a", "_b", "_loc", "_com", "_cext", ""}));
  EXPECT_EQ(kinds, (std::vector<extern_kind>{EXT_GLOBAL, EXT_GLOBAL, EXT_LOCAL, EXT_COMMUNAL, EXT_GLOBAL,
                                             EXT_GLOBAL}));
  ASSERT_EQ(m.weak.size(), 3u);
  // The second pair has fallback 0, which names no external because the numbering starts at 1.
  EXPECT_EQ((std::vector<uint32_t>{m.weak[0].weak, m.weak[0].fallback, m.weak[1].weak, m.weak[1].fallback}),
            (std::vector<uint32_t>{1, 2, 5, 0}));
  EXPECT_FALSE(m.weak[0].lazy);
  EXPECT_TRUE(m.weak[1].lazy);
  // The pair cut off by the end of the contents reads its default as 0.
  EXPECT_EQ(m.weak[2].weak, 3u);
  EXPECT_EQ(m.weak[2].fallback, 0u);
}

TEST(Summary, SegmentsAndTheirLengths) {
  const bytes file =
      cat(theadr("m"), lnames({"", "_TEXT", "CODE", "BIG", "FAR_DATA", "ABS"}), segdef(0x48, 100, 2, 3, 1),
          segdef(0x6A, 0, 4, 5, 1), segdef_absolute(0x00, 0x1234, 0, 16, 6, 3, 1),
          segdef32(0x29, 70000, 2, 3, 1), omf_record(0x99, cat(0x2A, omf_dword(0), 2, 3, 1)),
          // Easy OMF: from the COMENT on, SEGDEF holds a 4-byte length.
          coment(0x80, 0xAA, "80386"), omf_record(0x98, cat(0x28, omf_dword(0x12345), 2, 3, 1)), modend());
  const module_summary m = summarize(file)[0];
  ASSERT_EQ(m.segments.size(), 6u);
  EXPECT_EQ(m[m.segments[0].name], "_TEXT");
  EXPECT_EQ(m[m.segments[0].class_name], "CODE");
  EXPECT_EQ(m.segments[0].length, 100u);
  // The attribute byte 0x48 is 010 010 0 0 in binary: alignment 2, combine 2, then the B and P
  // bits clear.
  EXPECT_EQ(m.segments[0].combine, 2);
  EXPECT_EQ(m.segments[0].alignment, 2);
  // With the B bit set the length field is 0 and stands for 2^16, the one size a 2-byte field
  // cannot hold.
  EXPECT_EQ(m.segments[1].length, 65536u) << "the B bit";
  EXPECT_EQ(m.segments[1].combine, 2);
  EXPECT_EQ(m.segments[2].alignment, 0);
  // Alignment 0 puts a frame number and an offset before the length. Reading 16 here shows that
  // both were skipped.
  EXPECT_EQ(m.segments[2].length, 16u);
  EXPECT_EQ(m[m.segments[2].name], "ABS");
  EXPECT_EQ(m.segments[3].length, 70000u);
  // The B bit in a 32-bit SEGDEF stands for 2^32, so the length has to be kept in more than 32
  // bits.
  EXPECT_EQ(m.segments[4].length, 4294967296u);
  EXPECT_EQ(m.segments[5].length, 0x12345u);
}

TEST(Summary, ModulesOfAFile) {
  // A library: its header, two modules, the second without MODEND; a THEADR
  // inside a module names a source file; records outside a module count for
  // none.
  const bytes file = cat(
      omf_record(0xF0, cat(omf_dword(0x400), omf_word(7), 1, fill_bytes(5))), pubdef(0, 1, {{"_lost", 0, 0}}),
      theadr("first"), coment(0x00, 0xA3, omf_name("LIBNAME")), coment(0x00, 0x9E, ""), theadr("source.h"),
      pubdef(0, 1, {{"_one", 0, 0}}), modend(), theadr("second"), pubdef(0, 1, {{"_two", 0, 0}}));
  const std::vector<module_summary> modules = summarize(file);
  EXPECT_TRUE(summary_library.present);
  EXPECT_EQ(summary_library.dictionary, 0x400u);
  EXPECT_EQ(summary_library.blocks, 7u);
  EXPECT_EQ(summary_library.flags, 1u);
  // The page size is the size of the whole header record: 3 bytes of type and length, 4 + 2 + 1 +
  // 5 = 12 of contents and 1 of checksum make 16.
  EXPECT_EQ(summary_library.page_size, 16u);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].name, "first");
  EXPECT_EQ(modules[0].index, 1u);
  EXPECT_TRUE(modules[0].has_libmod);
  EXPECT_EQ(modules[0].libmod, "LIBNAME");
  EXPECT_TRUE(modules[0].dos_order);
  EXPECT_EQ(def_names(modules[0], DEF_PUBLIC), (std::vector<std::string>{"_one"}));
  EXPECT_EQ(modules[1].name, "second");
  EXPECT_EQ(modules[1].index, 2u);
  // What the first module set must not carry over into the next one.
  EXPECT_FALSE(modules[1].has_libmod);
  EXPECT_EQ(def_names(modules[1], DEF_PUBLIC), (std::vector<std::string>{"_two"}));
  // Not first, a library header is no library header.
  summarize(cat(theadr("x"), modend(), omf_record(0xF0, cat(omf_dword(0x400), omf_word(7), 0))));
  EXPECT_FALSE(summary_library.present);
}

// An OMF index has at most 15 bits, so 32767 is the highest entry that a record can name. With
// names counted from n0, that entry is n32766.
TEST(Summary, TablesKeepTheirFirst32767Entries) {
  std::vector<std::string> many;
  for (int i = 0; i < 33000; i++) many.push_back("n" + std::to_string(i));
  bytes file = theadr("m");
  // A record's length field has 16 bits, so the names are spread over records of 1000 each.
  for (size_t at = 0; at < many.size(); at += 1000) {
    std::vector<std::string> part(many.begin() + static_cast<long>(at),
                                  many.begin() + static_cast<long>(std::min(at + 1000, many.size())));
    file = cat(file, lnames(part));
    std::vector<omf_extern> externs;
    for (const std::string& name : part) externs.push_back({name, 0});
    file = cat(file, extdef(externs));
  }
  file = cat(file, omf_record(0xBC, cat(omf_index(32767), 0)), modend());
  const module_summary m = summarize(file)[0];
  ASSERT_EQ(m.externs.size(), 32767u) << "the CEXTDEF comes after the table is full";
  EXPECT_EQ(m[m.externs.back().name], "n32766");
  // The CEXTDEF's name index 32767 is the last name kept.
  const bytes small = cat(theadr("m"), lnames(std::vector<std::string>(many.begin(), many.begin() + 1000)));
  file = small;
  for (size_t at = 1000; at < many.size(); at += 1000)
    file = cat(file, lnames(std::vector<std::string>(many.begin() + static_cast<long>(at),
                                                     many.begin() + static_cast<long>(std::min(at + 1000, many.size())))));
  file = cat(file, omf_record(0xBC, cat(omf_index(32767), 0)), modend());
  const module_summary n = summarize(file)[0];
  ASSERT_EQ(n.externs.size(), 1u);
  EXPECT_EQ(n[n.externs[0].name], "n32766");
}

TEST(Summary, PackedSummariesReadBackTheSame) {
  const bytes file = cat(theadr("m.asm"), lnames({"", "_TEXT", "CODE", "_c"}), segdef(0x48, 100, 2, 3, 1),
                         pubdef(0, 1, {{"_p", 0, 0}}), extdef({{"_e", 0}}), coment(0x00, 0xA8, cat(1, 1)),
                         comdat(omf_comdat{.flags = 0x04, .attributes = 0x20, .segment_index = 1, .name_index = 4}, bytes{1, 2}),
                         omf_record(0xC6, cat(omf_name("_a"), omf_name("_p"))), coment(0x00, 0xA3, omf_name("LM")),
                         modend());
  const module_summary m = summarize(file)[0];
  // The text already in the store shows that pack_summary appends. Unpacking starts after its 6
  // characters, so the packed form must not depend on where it begins.
  std::string store = "before";
  pack_summary(m, store);
  module_summary back;
  unpack_summary(std::string_view(store).substr(6), back);
  EXPECT_EQ(back.name, m.name);
  EXPECT_EQ(back.libmod, m.libmod);
  EXPECT_EQ(back.has_libmod, m.has_libmod);
  EXPECT_EQ(back.offset, m.offset);
  EXPECT_EQ(back.index, m.index);
  EXPECT_EQ(back.text, m.text);
  ASSERT_EQ(back.defs.size(), m.defs.size());
  // The definitions are a public name, a local COMDAT tied to segment 1 and an alias. Names are
  // compared as text through each module's own operator[].
  for (size_t i = 0; i < m.defs.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[back.defs[i].name], m[m.defs[i].name]);
    EXPECT_EQ(back.defs[i].kind, m.defs[i].kind);
    EXPECT_EQ(back.defs[i].local, m.defs[i].local);
    EXPECT_EQ(back.defs[i].selection, m.defs[i].selection);
    EXPECT_EQ(back.defs[i].allocation, m.defs[i].allocation);
    EXPECT_EQ(back.defs[i].segment, m.defs[i].segment);
    EXPECT_EQ(back.defs[i].length, m.defs[i].length);
    EXPECT_EQ(back.defs[i].data_hash, m.defs[i].data_hash);
    EXPECT_EQ(back[back.defs[i].substitute], m[m.defs[i].substitute]);
  }
  ASSERT_EQ(back.externs.size(), 1u);
  EXPECT_EQ(back[back.externs[0].name], "_e");
  ASSERT_EQ(back.weak.size(), 1u);
  EXPECT_EQ(back.weak[0].weak, 1u);
  ASSERT_EQ(back.segments.size(), 1u);
  EXPECT_EQ(back[back.segments[0].class_name], "CODE");
  EXPECT_EQ(back.segments[0].length, 100u);
  EXPECT_EQ(back.segments[0].combine, m.segments[0].combine);
  EXPECT_EQ(back.segments[0].alignment, m.segments[0].alignment);
}

// The base name starts after the last backslash, slash or colon and loses only its last extension,
// so a.b.c gives a.b. The dot in dir.d belongs to the directory and cuts nothing.
TEST(Summary, NamesOfModulesAndThePrintableFilter) {
  EXPECT_EQ(module_base_name("dos\\gettime.asm"), "gettime");
  EXPECT_EQ(module_base_name("c:/src/a.b.c"), "a.b");
  EXPECT_EQ(module_base_name("x:name"), "name");
  EXPECT_EQ(module_base_name("dir.d/name"), "name");
  EXPECT_EQ(module_base_name("plain"), "plain");
  std::string scratch;
  // Tab, 7Fh and E9h each become one space, so the text keeps its length of 5.
  EXPECT_EQ(printable(std::string_view("a\tb\x7F\xE9", 5)), "a b  ");
  // Text with nothing to replace leaves scratch untouched.
  EXPECT_EQ(printable("fine", scratch), "fine");
  EXPECT_TRUE(scratch.empty());
  EXPECT_EQ(printable(std::string_view("\x01z", 2), scratch), " z");
}

}  // namespace
