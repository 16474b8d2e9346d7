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

// Whether the modern reading may differ from the classic one on this file
// beyond the paths it prints: the file is empty or does not begin as OMF
// does; it holds a record of a later type, a record whose stored checksum is
// 0 where the sum does not match, a library header that names no dictionary,
// a COMENT 0xA0 of a subtype other than 1, an Easy OMF-386 marker (COMENT
// 0xAA whose text begins "80386"), a THEADR inside an open module, a record
// of length 0 or one cut off by the end of the data.  The walk follows the
// length fields as the dump loop does; what it cannot frame counts as a
// difference.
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
  if (data.empty()) return true;
  const uint8_t first = byte(0);
  if (first != 0x80 && first != 0x82 && first != 0x6E && first != 0xF0) return true;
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
    if (type == 0x88 && length >= 8 && byte(at + 4) == 0xAA &&
        data.compare(at + 5, 5, "80386") == 0)
      return true;
    at += length + 3;
  }
  return false;
}

// The lines of the size and symbol reports in `text`, each path in them
// written as `path`: the classic reading prints it in capitals, the modern
// one as found.
inline std::string report_lines(const std::string& text, const std::string& classic_path,
                                const std::string& path) {
  std::string lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    static const char* const WORDS[] = {"ModSiz:", "SegSiz:", "FilSiz:", "AllSiz:", "PUBLIC\t",
                                        "EXTERN\t"};
    bool report = false;
    for (const char* word : WORDS) report = report || line.rfind(word, 0) == 0;
    if (!report) continue;
    for (size_t at = line.find(classic_path); at != std::string::npos;
         at = line.find(classic_path, at + path.size())) {
      line.replace(at, classic_path.size(), path);
    }
    lines += line + "\n";
  }
  return lines;
}

// `text` with every `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What the modern reading keeps of the classic one on a file that none of its
// rules touches, under each of a few flag sets: the report lines (ModSiz,
// SegSiz, FilSiz, AllSiz, PUBLIC, EXTERN) with the path as found instead of
// in capitals, the exit status, and standard error (the File: line names
// the file as found).  `file` is run from `folder`, as written.
inline void expect_modern_reading_is_classic(const std::string& file, const std::string& folder) {
  std::string capitals = file;
  for (char& c : capitals)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const char* flags : {"+AV", "+SV", "+R", "+AVHLU"}) {
    SCOPED_TRACE(flags);
    run_result classic = run_omfpeek({flags, file}, folder);
    run_result modern = run_omfpeek({"--modern", flags, file}, folder);
    ASSERT_TRUE(classic.exited()) << describe(classic);
    EXPECT_EQ(report_lines(modern.out, file, file), report_lines(classic.out, capitals, file));
    EXPECT_EQ(modern.err, replaced(classic.err, "File: " + capitals + "\n", "File: " + file + "\n"));
    EXPECT_EQ(modern.status, classic.status);
  }
}
