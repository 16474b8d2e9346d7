// SPDX-License-Identifier: MIT
// The short ways of the decoders of records that are not shown (names not
// copied when nothing reads them, entries passed over in place) against the
// full decoding: random records of every type, well formed and not (lengths
// of 0, 1 and 2 and past the end, fields that run past their record, stored
// checksums of 0), under flags that show some types and not others, in both
// readings, as whole runs, the views among them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/state.h"
#include "support/capture.h"
#include "support/omf_builder.h"

namespace {

using namespace in_process;

// The record types the decoders know, weighted by how often they come: the
// names, segments, symbols and data of modules, and the later types.
const uint8_t KNOWN_TYPES[] = {
    0x80, 0x80, 0x96, 0x96, 0x96, 0xCA, 0x98, 0x98, 0x99, 0x9A, 0x9A, 0x8C, 0x8C, 0xB4, 0xB5,
    0x90, 0x90, 0x91, 0xB6, 0xB7, 0xB0, 0xB8, 0xBC, 0xBC, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xA0,
    0xA1, 0xA2, 0xA3, 0x9C, 0x9D, 0x88, 0x88, 0x8A, 0x8B, 0x94, 0x95, 0xB2, 0xB3, 0xC8, 0xC9,
    0xCC, 0xCE, 0x7A, 0x7C, 0x8E, 0xF1};

struct record_maker {
  std::mt19937 rng;
  explicit record_maker(unsigned seed) : rng(seed) {}

  unsigned below(unsigned n) { return static_cast<unsigned>(rng() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

  // An index: mostly small, sometimes in two bytes, sometimes large.
  bytes index() {
    if (chance(70)) return bytes{static_cast<uint8_t>(below(8))};
    return bytes{static_cast<uint8_t>(0x80 | below(0x80)), static_cast<uint8_t>(below(256))};
  }
  // A counted name: mostly one that fits, sometimes one whose length runs on
  // past what follows.
  bytes name() {
    const unsigned n = chance(10) ? below(256) : below(14);
    bytes text(n <= 20 ? n : 20);
    for (uint8_t& b : text) b = static_cast<uint8_t>(chance(90) ? 'A' + below(26) : below(256));
    return cat(static_cast<uint8_t>(n), text);
  }
  bytes noise(unsigned most) {
    bytes b(below(most + 1));
    for (uint8_t& x : b) x = static_cast<uint8_t>(below(256));
    return b;
  }
  // Contents shaped like the type's fields, or noise.
  bytes contents(uint8_t type) {
    if (chance(15)) return noise(40);
    bytes c;
    const unsigned entries = below(6);
    switch (type) {
      case 0x80: return name();
      case 0x96: case 0xCA:
        for (unsigned i = 0; i < entries; i++) c = cat(c, name());
        return c;
      case 0x98: case 0x99:
        return cat(static_cast<uint8_t>(below(256)), noise(4), index(), index(), index(),
                   chance(20) ? noise(3) : bytes{});
      case 0x9A:
        c = index();
        for (unsigned i = 0; i < entries; i++) c = cat(c, static_cast<uint8_t>(0xFF), index());
        return c;
      case 0x8C: case 0xB4: case 0xB5:
        for (unsigned i = 0; i < entries; i++) c = cat(c, name(), index());
        return c;
      case 0x90: case 0x91: case 0xB6: case 0xB7: {
        const bool wide = (type & 1) != 0;
        c = cat(index(), index());
        if (chance(20)) c = cat(c, noise(2));
        for (unsigned i = 0; i < entries; i++) c = cat(c, name(), wide ? noise(4) : noise(2), index());
        return c;
      }
      case 0xBC:
        for (unsigned i = 0; i < entries; i++) c = cat(c, index(), index());
        return c;
      case 0xC2: case 0xC3: {
        // Flags (iterated data sometimes), the allocation mostly explicit
        // with a segment of 0 and a frame now and then, and data plain or
        // iterated; cut short sometimes.
        const bool wide = (type & 1) != 0;
        const uint8_t flags = static_cast<uint8_t>(below(16));
        const uint8_t attributes = static_cast<uint8_t>((below(8) << 4) | (chance(60) ? 0 : below(6)));
        c = cat(flags, attributes, static_cast<uint8_t>(below(8)), wide ? noise(4) : noise(2), index());
        if ((attributes & 0x0F) == 0) {
          const bytes segment = chance(30) ? bytes{0} : index();
          c = cat(c, index(), segment, segment[0] == 0 ? noise(2) : bytes{});
        }
        c = cat(c, index());
        if (flags & 0x02) {
          for (unsigned i = 0; i < entries; i++) {
            const unsigned n = below(6);
            c = cat(c, wide ? noise(4) : noise(2), omf_word(0), static_cast<uint8_t>(n), noise(n));
          }
        } else {
          c = cat(c, noise(40));
        }
        if (chance(15)) c.resize(below(static_cast<unsigned>(c.size()) + 1));
        return c;
      }
      case 0xA0: case 0xA1: case 0xC4: case 0xC5:
        // An index, then an offset or more: as long as the fields need, or
        // a byte or two short of them.
        c = cat(chance(30) ? bytes{static_cast<uint8_t>(0x80 | below(0x80)), 1} : index(), noise(8));
        if (chance(20)) c.resize(below(5));
        return c;
      case 0x88:
        return cat(static_cast<uint8_t>(below(256)),
                   static_cast<uint8_t>(chance(30) ? 0xA0 : chance(20) ? 0xAA : below(256)),
                   noise(30));
      default:
        return cat(index(), noise(60));
    }
  }
  bytes record() {
    const uint8_t type = chance(92) ? KNOWN_TYPES[below(sizeof KNOWN_TYPES)]
                                    : static_cast<uint8_t>(1 + below(255));
    bytes r = omf_record(type, contents(type));
    if (chance(8)) r = omf_with_checksum(r, 0);
    if (chance(4)) r = omf_bad_checksum(r);
    if (chance(3)) {
      // A length field of 0, 1 or 2, or one that runs far past the record.
      const uint16_t lengths[] = {0, 1, 2, 0x4000};
      r[1] = static_cast<uint8_t>(lengths[below(4)]);
      r[2] = static_cast<uint8_t>(lengths[below(4)] >> 8);
    }
    if (chance(5)) r = cat(r, fill_bytes(1 + below(20)));  // zero filler
    return r;
  }
  // A module that starts with more names and segments than its tables hold,
  // then random modules until the stream runs over several of the reader's
  // blocks of 128 KiB, so that records lie across a refill as well.
  bytes long_file() {
    bytes f = theadr("FULL");
    for (unsigned record = 0; record < 11; record++) {
      std::vector<std::string> names;
      for (unsigned n = 0; n < 100; n++) names.push_back(std::string(1 + below(11), 'N'));
      f = cat(f, lnames(names));
    }
    for (unsigned s = 0; s < 520; s++) {
      f = cat(f, segdef(omf_acbp(2, 2), static_cast<uint16_t>(below(5000)),
                        static_cast<uint16_t>(1 + below(1200)), 1, 1));
    }
    f = cat(f, modend());
    while (f.size() < 400000) f = cat(f, file_of_modules());
    return f;
  }
  // Modules of random records, none cut short.
  bytes file_of_modules() {
    bytes f;
    const unsigned modules = 1 + below(5);
    for (unsigned m = 0; m < modules; m++) {
      f = cat(f, theadr("M" + std::to_string(m)));
      const unsigned records = below(25);
      for (unsigned i = 0; i < records; i++) f = cat(f, record());
      f = cat(f, modend());
    }
    return f;
  }
  // Modules of random records, a library header sometimes, cut short sometimes.
  bytes file() {
    bytes f = chance(20) ? cat(static_cast<uint8_t>(OMF_LIBHDR), omf_word(13), omf_dword(0x7FFFFFFF),
                               fill_bytes(9))
                         : bytes{};
    f = cat(f, file_of_modules());
    if (chance(15)) f.resize(f.size() - below(static_cast<unsigned>(f.size()) / 4 + 1));
    return f;
  }
};

struct outcome {
  captured_output output;
  int status;
};

outcome whole_run(const std::vector<std::string>& args, bool short_ways) {
  const bool saved = unshown_short_ways;
  unshown_short_ways = short_ways;
  outcome o;
  o.output = capture_output([&] { o.status = run_program_here(args); });
  unshown_short_ways = saved;
  return o;
}

// Runs `args` with the short ways and without them and expects the same
// status, standard error and standard output of both; gives the full
// decoding's run.  `what` names the input in the failure's trace.
outcome expect_same_both_ways(const std::vector<std::string>& args, const std::string& what) {
  const outcome full = whole_run(args, false);
  const outcome quick = whole_run(args, true);
  std::string trace = what;
  for (const std::string& a : args) trace += " " + a;
  SCOPED_TRACE(trace);
  EXPECT_EQ(quick.status, full.status);
  EXPECT_EQ(quick.output.err, full.output.err);
  EXPECT_EQ(quick.output.out, full.output.out);
  return full;
}

// Flags under which some records are shown and the others are not.
const std::vector<std::vector<std::string>> FLAG_SETS = {
    {"+S"},          {"+SV"},   {"+R"},         {"+n"},          {"+g"}, {"+e"},
    {"+p"},          {"+SR"},   {"--json", "+S"}, {"--json", "+R"}, {"+AV", "-1300"},
    {"+o", "+SV"},   {"--disassemble"}, {"--link"}, {"--dictionary"}};

TEST(ShortWays, RandomRecordsOfEveryTypeAsTheFullDecodingHasThem) {
  record_maker make(23);
  for (int k = 0; k < 60; k++) {
    const std::string old_path = write_temp_file("short" + std::to_string(k % 2) + ".obj", make.file());
    const std::string new_path = write_temp_file("other.obj", make.file());
    std::vector<std::vector<std::string>> argument_sets;
    for (const char* reading : {"--classic", "--modern"}) {
      for (const auto& flags : FLAG_SETS) {
        std::vector<std::string> args = {reading};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(old_path);
        argument_sets.push_back(args);
      }
      argument_sets.push_back({reading, "--compare", old_path, new_path});
      argument_sets.push_back({reading, "--json", "--compare", new_path, old_path});
    }
    for (const auto& args : argument_sets) {
      expect_same_both_ways(args, "file " + std::to_string(k));
      if (HasFailure()) return;
    }
  }
}

// Streams of several blocks, with tables that fill: records across the
// reader's refills go the general way, the others their short ways, and a
// full table is reported as the full decoding reports it.
TEST(ShortWays, LongStreamsWithFullTablesAsTheFullDecodingHasThem) {
  record_maker make(71);
  for (int k = 0; k < 3; k++) {
    const std::string path = write_temp_file("long" + std::to_string(k) + ".obj", make.long_file());
    for (const char* reading : {"--classic", "--modern"}) {
      for (const std::vector<std::string>& flags :
           std::vector<std::vector<std::string>>{{"+S"}, {"+SV"}, {"+R"}, {"--json", "+SV"}}) {
        std::vector<std::string> args = {reading};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(path);
        const outcome full = expect_same_both_ways(args, "file " + std::to_string(k));
        if (HasFailure()) return;
        // The tables did fill.
        EXPECT_NE(full.output.out.find("LNAMES tables is full"), std::string::npos);
        EXPECT_NE(full.output.out.find("No room to store Segment info"), std::string::npos);
      }
    }
  }
}

// SEGDEF records of every form, for the reports that place segments in
// their classes: both widths, absolute and relocatable, big, the P bit,
// Easy OMF-386 with and without its access byte, indexes of one and two
// bytes, names and classes past the tables, records that end early or run
// on past their fields.
struct segdef_maker {
  std::mt19937 rng;
  explicit segdef_maker(unsigned seed) : rng(seed) {}

  unsigned below(unsigned n) { return static_cast<unsigned>(rng() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

  // A name of the module mostly, sometimes 0 or one past its names, in one
  // byte or in two.
  bytes index(unsigned names) {
    const uint16_t value = chance(80) ? static_cast<uint16_t>(1 + below(names))
                           : chance(50) ? static_cast<uint16_t>(below(2) == 0 ? 0 : names + 1 + below(300))
                                        : static_cast<uint16_t>(below(0x8000));
    return chance(15) ? omf_index_long(value) : omf_index(value);
  }
  bytes record(bool wide, bool easy, unsigned names) {
    const unsigned alignment = chance(20) ? 0 : 1 + below(7);
    const uint8_t acbp = omf_acbp(alignment, below(8), chance(10), chance(50));
    bytes c = bytes{acbp};
    if (alignment == 0) c = cat(c, omf_word(static_cast<uint16_t>(below(0x10000))), static_cast<uint8_t>(below(256)));
    const uint32_t size = chance(5) ? 0xFFFFFFFFu : chance(10) ? 0 : below(70000);
    c = cat(c, wide || easy ? omf_dword(size) : omf_word(static_cast<uint16_t>(size)));
    c = cat(c, index(names), index(names), index(names));
    // The access byte: read as such only in Easy OMF-386.
    if (chance(40)) c = cat(c, static_cast<uint8_t>(below(256)));
    if (chance(2)) c = cat(c, bytes(below(140), static_cast<uint8_t>(below(256))));
    if (chance(15)) c.resize(below(static_cast<unsigned>(c.size()) + 1));
    return omf_record(wide ? OMF_SEGDEF32 : OMF_SEGDEF, c);
  }
  // A module of segments with publics in them; now and then more segments
  // than the table holds.
  bytes module(unsigned number) {
    const bool easy = chance(25);
    bytes m = theadr("S" + std::to_string(number));
    if (easy) m = cat(m, coment(0x80, 0xAA, "80386"));
    const std::vector<std::string> names = {"_TEXT", "CODE",   "_DATA",     "DATA",
                                            "DEBSYM", "DEBTYP", "$$SYMBOLS", "C\x01\"\xE9\x7F"};
    m = cat(m, lnames(names));
    const unsigned segments = chance(4) ? 505 : 1 + below(6);
    const bool wide = chance(30);
    for (unsigned i = 0; i < segments; i++) m = cat(m, record(wide, easy, static_cast<unsigned>(names.size())));
    for (uint16_t segment = 0; segment < 4; segment++) {
      m = cat(m, pubdef(0, segment, {{"P" + std::to_string(segment), static_cast<uint16_t>(below(9999)), 0}}));
    }
    return cat(m, modend());
  }
  bytes file(size_t at_least) {
    bytes f;
    unsigned number = 0;
    do {
      f = cat(f, module(number++));
    } while (f.size() < at_least);
    return f;
  }
};

const std::vector<std::vector<std::string>> PLACED_FLAG_SETS = {
    {"--json", "+S"}, {"--json", "+SV"}, {"--json", "+R"}, {"--json", "+SR"}};

TEST(ShortWays, SegmentsPlacedInTheirClassesAsTheFullDecodingHasThem) {
  segdef_maker make(98);
  std::string seen;  // every run's output, to tell what the records gave
  for (int k = 0; k < 40; k++) {
    const std::string path = write_temp_file("segdef" + std::to_string(k % 2) + ".obj", make.file(3000));
    for (const char* reading : {"--classic", "--modern"}) {
      for (const auto& flags : PLACED_FLAG_SETS) {
        std::vector<std::string> args = {reading};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(path);
        seen += expect_same_both_ways(args, "file " + std::to_string(k)).output.out;
        if (HasFailure()) return;
      }
    }
  }
  // The records gave segments of both widths, debuggers' segments, classes
  // that name nothing and a full table.
  for (const char* piece : {"\"use32\":true", "\"use32\":false", "\"debug\":true", "\"class\":null",
                            "No room to store Segment info"}) {
    EXPECT_NE(seen.find(piece), std::string::npos) << piece;
  }
}

// A stream of several of the reader's blocks: the SEGDEF records that lie
// across a refill go the general way, the others the short one.
TEST(ShortWays, SegmentsPlacedAcrossRefillsAsTheFullDecodingHasThem) {
  segdef_maker make(5);
  for (int k = 0; k < 2; k++) {
    const std::string path = write_temp_file("segdefs" + std::to_string(k) + ".obj", make.file(600000));
    for (const char* reading : {"--classic", "--modern"}) {
      for (const auto& flags : PLACED_FLAG_SETS) {
        std::vector<std::string> args = {reading};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(path);
        expect_same_both_ways(args, "file " + std::to_string(k));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
