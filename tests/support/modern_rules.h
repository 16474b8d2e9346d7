// SPDX-License-Identifier: MIT
// What the tests need to hold the modern reading to the classic one: a walk
// of a file's records that tells whether any rule of the modern reading can
// apply to it, and the check that both readings print the same.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/run.h"

// Whether the modern reading may differ from the classic one on this file:
// it holds a record of a later type, a record whose stored checksum is 0
// where the sum does not match, a library header that names no dictionary, a
// COMENT 0xA0 of a subtype other than 1, or a THEADR inside an open module.  The walk follows the length
// fields as the dump loop does; what it cannot frame counts as a difference.
inline bool modern_rules_may_apply(const std::string& path) {
  std::string data;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return true;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    std::fclose(f);
  }
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(data[at]); };
  const std::string later = "\x8B\x91\x95\x99\x9D\xA1\xA3\xB2\xB3\xB4\xB5\xB7\xB8\xBC\xC2\xC3\xC4\xC5\xC6\xC8\xC9\xCA\xCC\xCE";
  size_t limit = data.size();
  bool open = false;
  for (size_t at = 0; at < limit;) {
    const uint8_t type = byte(at);
    if (type == 0) {
      at++;
      continue;
    }
    if (at + 3 > limit) return true;
    const size_t length = byte(at + 1) | (byte(at + 2) << 8);
    if (later.find(static_cast<char>(type)) != std::string::npos) return true;
    if (type == 0xF0) {
      if (at + 7 > limit) return true;
      const uint32_t dictionary = byte(at + 3) | (byte(at + 4) << 8) | (byte(at + 5) << 16) |
                                  (static_cast<uint32_t>(byte(at + 6)) << 24);
      if (dictionary < at + length + 3) return true;
      if (dictionary < limit) limit = dictionary;
    } else if (type != 0xF1) {
      if (length == 0 || at + length + 3 > limit) return true;
      if (byte(at + length + 2) == 0) {
        // A stored 0 that the record's bytes add up to is a checksum in
        // both readings.
        uint8_t sum = 0;
        for (size_t i = at; i < at + length + 2; i++) sum = static_cast<uint8_t>(sum + byte(i));
        if (sum != 0) return true;
      }
    }
    if (type == 0x80) {
      if (open) return true;
      open = true;
    }
    if (type == 0x8A) open = false;
    if (type == 0x88 && length >= 4 && byte(at + 4) == 0xA0 && byte(at + 5) != 1) return true;
    if (type == 0xF1) break;
    at += length + 3;
  }
  return false;
}

// Both streams and the exit status of `file` (run from `folder`) are the
// same in both readings, under each of a few flag sets.
inline void expect_modern_reading_is_classic(const std::string& file, const std::string& folder) {
  for (const char* flags : {"+AV", "+SV", "+R", "+AVHLU"}) {
    SCOPED_TRACE(flags);
    run_result classic = run_omfpeek({flags, file}, folder);
    run_result modern = run_omfpeek({"--modern", flags, file}, folder);
    ASSERT_TRUE(classic.exited()) << describe(classic);
    EXPECT_EQ(modern.out, classic.out);
    EXPECT_EQ(modern.err, classic.err);
    EXPECT_EQ(modern.status, classic.status);
  }
}
