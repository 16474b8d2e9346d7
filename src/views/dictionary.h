// SPDX-License-Identifier: MIT
// A library's dictionary (TIS OMF 1.1, appendix 2): blocks of 512 bytes,
// each with 37 buckets and a free-space byte at offset 37; a bucket holds the
// word offset of an entry in its block, an entry is a counted name and the
// page of the module that defines it.  Names are found by a four-value hash
// and a probe walk over buckets and blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "views/summary.h"

constexpr uint32_t DICTIONARY_BLOCK = 512;
constexpr uint32_t DICTIONARY_BUCKETS = 37;
constexpr uint8_t BLOCK_FULL = 0xFF;  // the free-space byte of a full block

struct library_dictionary {
  uint32_t blocks = 0;
  bool case_sensitive = false;
  // The bytes of the dictionary that the file holds; the rest read as 0.
  std::vector<uint8_t> bytes;
};

// One used bucket of a block.  Bytes of the name or page past the block read
// as 0.
struct dictionary_entry {
  std::string name;
  uint16_t page = 0;
};

// The dictionary that `header` names (none when it names none), read from the open file `handle` of
// `file_length` bytes.  Gives false when the file holds fewer bytes than the
// dictionary's blocks take (the missing bytes read as 0).
bool read_dictionary(int handle, int64_t file_length, const library_header& header,
                     library_dictionary& dictionary);
// Whether the header names a dictionary at all: an offset at or behind the
// header record's end and a block count above 0.
bool names_dictionary(const library_header& header);

// The 512 bytes of block `block`.
const uint8_t* dictionary_block(const library_dictionary& dictionary, uint32_t block);
// The entry of a used bucket; false for an empty one.
bool dictionary_entry_at(const uint8_t* block, uint32_t bucket, dictionary_entry& entry);

// The start of the walk for `name`: block and bucket, and the steps.
struct dictionary_hash {
  uint32_t block = 0;
  uint32_t block_step = 0;
  uint32_t bucket = 0;
  uint32_t bucket_step = 0;
};
dictionary_hash hash_name(std::string_view name, uint32_t blocks);
// Names compare exactly in a case-sensitive dictionary, else ignoring ASCII
// case.
bool names_match(std::string_view a, std::string_view b, bool case_sensitive);
// The page of the entry that the walk finds for `name`; -1 when it finds none.
int32_t dictionary_find(const library_dictionary& dictionary, std::string_view name);
