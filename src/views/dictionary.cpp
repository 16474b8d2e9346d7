// SPDX-License-Identifier: MIT
// Reading a library's dictionary and walking it as a linker does.
#include "views/dictionary.h"

#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace {

const uint8_t ZERO_BLOCK[DICTIONARY_BLOCK] = {};

uint16_t rotate_left(uint16_t value) { return static_cast<uint16_t>((value << 2) | (value >> 14)); }
uint16_t rotate_right(uint16_t value) { return static_cast<uint16_t>((value >> 2) | (value << 14)); }

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

}  // namespace

bool names_dictionary(const library_header& header) {
  return header.blocks != 0 && header.dictionary != 0 && header.dictionary >= header.page_size;
}

bool read_dictionary(int handle, int64_t file_length, const library_header& header,
                     library_dictionary& dictionary) {
  dictionary.blocks = header.blocks;
  dictionary.case_sensitive = (header.flags & 1) != 0;
  dictionary.bytes.clear();
  const int64_t wanted = static_cast<int64_t>(header.blocks) * DICTIONARY_BLOCK;
  int64_t present = file_length - static_cast<int64_t>(header.dictionary);
  if (present < 0) present = 0;
  if (present > wanted) present = wanted;
  dictionary.bytes.resize(static_cast<size_t>(present));
  size_t got = 0;
  while (got < dictionary.bytes.size()) {
    const ssize_t n =
        sys_calls.read_at(handle, dictionary.bytes.data() + got, dictionary.bytes.size() - got,
                          static_cast<off_t>(header.dictionary + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  dictionary.bytes.resize(got);
  return static_cast<int64_t>(got) == wanted;
}

const uint8_t* dictionary_block(const library_dictionary& dictionary, uint32_t block) {
  static uint8_t partial[DICTIONARY_BLOCK];
  const size_t start = static_cast<size_t>(block) * DICTIONARY_BLOCK;
  const size_t held = dictionary.bytes.size();
  if (start + DICTIONARY_BLOCK <= held) return dictionary.bytes.data() + start;
  if (start >= held) return ZERO_BLOCK;
  memset(partial, 0, sizeof partial);
  memcpy(partial, dictionary.bytes.data() + start, held - start);
  return partial;
}

bool dictionary_entry_at(const uint8_t* block, uint32_t bucket, dictionary_entry& entry) {
  const uint32_t at = block[bucket] * 2u;
  if (at == 0) return false;
  auto byte_at = [block](uint32_t i) -> uint8_t { return i < DICTIONARY_BLOCK ? block[i] : 0; };
  const uint32_t length = byte_at(at);
  entry.name.resize(length);
  for (uint32_t i = 0; i < length; i++) entry.name[i] = static_cast<char>(byte_at(at + 1 + i));
  entry.page = static_cast<uint16_t>(byte_at(at + 1 + length) | (byte_at(at + 2 + length) << 8));
  return true;
}

dictionary_hash hash_name(std::string_view name, uint32_t blocks) {
  // The name is hashed as a counted string: its length byte, then its
  // characters, all with bit 5 set.  Characters are taken from both ends at
  // once: the back ones make the bucket and the block step, the front ones
  // (the length first) the block and the bucket step.
  const size_t n = name.size() > 255 ? 255 : name.size();
  const auto at = [&name](size_t i) -> uint8_t {
    return i == 0 ? static_cast<uint8_t>(name.size()) : static_cast<uint8_t>(name[i - 1]);
  };
  uint16_t block = static_cast<uint16_t>(at(0) | 0x20);
  uint16_t bucket_step = block;
  uint16_t block_step = 0;
  uint16_t bucket = 0;
  size_t front = 0;
  size_t back = n;
  for (size_t left = n; left > 0; left--) {
    const uint8_t c_back = at(back--) | 0x20;
    bucket = rotate_right(bucket) ^ c_back;
    block_step = rotate_left(block_step) ^ c_back;
    if (left == 1) break;
    const uint8_t c_front = at(++front) | 0x20;
    block = rotate_left(block) ^ c_front;
    bucket_step = rotate_right(bucket_step) ^ c_front;
  }
  dictionary_hash hash;
  if (blocks != 0) {
    hash.block = block % blocks;
    hash.block_step = block_step % blocks;
  }
  if (hash.block_step == 0) hash.block_step = 1;
  hash.bucket = bucket % DICTIONARY_BUCKETS;
  hash.bucket_step = bucket_step % DICTIONARY_BUCKETS;
  if (hash.bucket_step == 0) hash.bucket_step = 1;
  return hash;
}

bool names_match(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  if (case_sensitive) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (fold(static_cast<uint8_t>(a[i])) != fold(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

int32_t dictionary_find(const library_dictionary& dictionary, std::string_view name) {
  if (dictionary.blocks == 0) return -1;
  const dictionary_hash hash = hash_name(name, dictionary.blocks);
  uint32_t block = hash.block;
  uint32_t bucket = hash.bucket;
  // Each block once at most: the walk's steps may cycle through fewer.
  for (uint32_t visited = 0; visited < dictionary.blocks; visited++) {
    const uint8_t* bytes = dictionary_block(dictionary, block);
    for (uint32_t tried = 0; tried < DICTIONARY_BUCKETS; tried++) {
      const uint32_t at = bytes[bucket] * 2u;
      if (at == 0) {
        // An empty bucket ends the walk, unless the block is full: then the
        // name went on to the next block.
        if (bytes[DICTIONARY_BUCKETS] != BLOCK_FULL) return -1;
        break;
      }
      // The entry in place: a name that would run past the block reads 0
      // there, which no name of a record holds where the entry's is cut.
      const uint32_t length = bytes[at];
      if (length == name.size() && at + 3 + length <= DICTIONARY_BLOCK &&
          names_match(std::string_view(reinterpret_cast<const char*>(bytes + at + 1), length), name,
                      dictionary.case_sensitive))
        return bytes[at + 1 + length] | (bytes[at + 2 + length] << 8);
      if (length == name.size() && at + 3 + length > DICTIONARY_BLOCK) {
        dictionary_entry entry;
        dictionary_entry_at(bytes, bucket, entry);
        if (names_match(entry.name, name, dictionary.case_sensitive)) return entry.page;
      }
      bucket = (bucket + hash.bucket_step) % DICTIONARY_BUCKETS;
    }
    // The bucket index is kept into the next block.
    block = (block + hash.block_step) % dictionary.blocks;
    if (block == hash.block) break;
  }
  return -1;
}
