// SPDX-License-Identifier: MIT
// The dictionary's hash and probe walk, against the example library (laid out
// by scripts/omflib.py, a librarian written apart from omfpeek) and against
// blocks built by hand.
#include "views/dictionary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/run.h"

namespace {

library_dictionary demo_dictionary() {
  const std::string path = std::string(OMFPEEK_SOURCE_DIR) + "/examples/demo.lib";
  const bytes lib = read_file(path);
  library_header header;
  header.present = true;
  header.page_size = (lib[1] | (lib[2] << 8)) + 3;
  header.dictionary = lib[3] | (lib[4] << 8) | (lib[5] << 16) | (static_cast<uint32_t>(lib[6]) << 24);
  header.blocks = static_cast<uint16_t>(lib[7] | (lib[8] << 8));
  header.flags = lib[9];
  library_dictionary dictionary;
  const int handle = open(path.c_str(), O_RDONLY);
  EXPECT_GE(handle, 0);
  EXPECT_TRUE(read_dictionary(handle, static_cast<int64_t>(lib.size()), header, dictionary));
  close(handle);
  return dictionary;
}

TEST(Dictionary, FindsWhatTheLibrarianEntered) {
  const library_dictionary dictionary = demo_dictionary();
  ASSERT_EQ(dictionary.blocks, 2u);
  EXPECT_FALSE(dictionary.case_sensitive);
  // The pages of examples/README.md's table.
  const struct {
    const char* name;
    int32_t page;
  } cases[] = {{"_exit", 1},        {"__argc_seg", 1}, {"_putch", 22},    {"_output_count", 22},
               {"_strlen", 40},     {"_stricmp", 40},  {"_utohex", 74},   {"_hex_digits", 74},
               {"_ctype_table", 97}, {"_fclose", 130}, {"_io_buffer", 130}, {"_heap_stats", 163},
               {"_HEAP_STATS", 163}, {"_main", -1},     {"_strlen_", -1},  {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(dictionary_find(dictionary, c.name), c.page) << c.name;
  // Every used bucket's name leads the walk back to it.
  dictionary_entry entry;
  int used = 0;
  for (uint32_t b = 0; b < dictionary.blocks; b++) {
    for (uint32_t k = 0; k < DICTIONARY_BUCKETS; k++) {
      if (!dictionary_entry_at(dictionary_block(dictionary, b), k, entry)) continue;
      used++;
      EXPECT_EQ(dictionary_find(dictionary, entry.name), entry.page) << entry.name;
    }
  }
  EXPECT_EQ(used, 30);
}

// A dictionary of `blocks` empty blocks, an entry placed by hand.
struct hand_dictionary {
  library_dictionary d;
  explicit hand_dictionary(uint32_t blocks) {
    d.blocks = blocks;
    d.bytes.assign(blocks * DICTIONARY_BLOCK, 0);
  }
  uint8_t* block(uint32_t b) { return d.bytes.data() + b * DICTIONARY_BLOCK; }
  void put(uint32_t b, uint32_t bucket, uint32_t at_word, std::string_view name, uint16_t page) {
    uint8_t* p = block(b);
    p[bucket] = static_cast<uint8_t>(at_word);
    p[2 * at_word] = static_cast<uint8_t>(name.size());
    memcpy(p + 2 * at_word + 1, name.data(), name.size());
    p[2 * at_word + 1 + name.size()] = static_cast<uint8_t>(page);
    p[2 * at_word + 2 + name.size()] = static_cast<uint8_t>(page >> 8);
  }
};

TEST(Dictionary, TheWalkGoesOnPastAFullBlockKeepingItsBucket) {
  const std::string name = "_wanderer";
  const dictionary_hash h = hash_name(name, 5);
  const uint32_t next = (h.block + h.block_step) % 5;
  ASSERT_NE(next, h.block);
  // The name's own bucket in its own block holds another name, and so does
  // the bucket after it; the next free one is empty.
  const uint32_t second = (h.bucket + h.bucket_step) % DICTIONARY_BUCKETS;
  const uint32_t third = (second + h.bucket_step) % DICTIONARY_BUCKETS;
  for (bool full : {false, true}) {
    hand_dictionary dict(5);
    dict.put(h.block, h.bucket, 30, "_other", 7);
    dict.put(h.block, second, 40, "_another", 8);
    dict.put(next, third, 50, name, 9);
    dict.block(h.block)[DICTIONARY_BUCKETS] = full ? BLOCK_FULL : 60;
    EXPECT_EQ(dictionary_find(dict.d, name), full ? 9 : -1) << "full: " << full;
  }
  // In the next block the walk starts at the bucket it reached, not at its
  // first one.
  hand_dictionary dict(5);
  dict.put(h.block, h.bucket, 30, "_other", 7);
  dict.block(h.block)[DICTIONARY_BUCKETS] = BLOCK_FULL;
  dict.put(next, h.bucket, 40, name, 9);
  EXPECT_EQ(dictionary_find(dict.d, name), -1);
}

TEST(Dictionary, CaseRulesAndHostileEntries) {
  hand_dictionary dict(1);
  const dictionary_hash h = hash_name("_Mixed", 1);
  dict.put(0, h.bucket, 20, "_MIXED", 3);
  EXPECT_EQ(dictionary_find(dict.d, "_Mixed"), 3);
  dict.d.case_sensitive = true;
  EXPECT_EQ(dictionary_find(dict.d, "_Mixed"), -1);
  EXPECT_EQ(dictionary_find(dict.d, "_MIXED"), 3);
  EXPECT_TRUE(names_match("a@", "A@", false));
  EXPECT_FALSE(names_match("a@", "a`", false)) << "only letters fold, though the hash folds more";
  EXPECT_EQ(hash_name("a@", 7).bucket, hash_name("A`", 7).bucket);

  // An entry at the block's last word: its name and page read 0 past it.
  hand_dictionary edge(1);
  uint8_t* b = edge.block(0);
  b[5] = 255;
  b[510] = 3;
  b[511] = 'Q';
  dictionary_entry entry;
  ASSERT_TRUE(dictionary_entry_at(b, 5, entry));
  EXPECT_EQ(entry.name, std::string("Q\0\0", 3));
  EXPECT_EQ(entry.page, 0);
  EXPECT_FALSE(dictionary_entry_at(b, 6, entry));

  // Blocks the file does not hold read as 0; so does the rest of one cut.
  library_dictionary cut;
  cut.blocks = 3;
  cut.bytes.assign(DICTIONARY_BLOCK + 100, 0x11);
  EXPECT_EQ(dictionary_block(cut, 0)[511], 0x11);
  EXPECT_EQ(dictionary_block(cut, 1)[99], 0x11);
  EXPECT_EQ(dictionary_block(cut, 1)[100], 0);
  EXPECT_EQ(dictionary_block(cut, 2)[0], 0);
}

TEST(Dictionary, WhatAHeaderNames) {
  library_header h;
  h.page_size = 16;
  h.dictionary = 0x200;
  h.blocks = 1;
  EXPECT_TRUE(names_dictionary(h));
  h.blocks = 0;
  EXPECT_FALSE(names_dictionary(h));
  h.blocks = 1;
  h.dictionary = 0;
  EXPECT_FALSE(names_dictionary(h));
  h.dictionary = 15;
  EXPECT_FALSE(names_dictionary(h)) << "inside the header record";
  h.dictionary = 16;
  EXPECT_TRUE(names_dictionary(h));
}

}  // namespace
