// SPDX-License-Identifier: MIT
// The licence as LICENSE states it, named alike wherever the project names
// it: the manual page's COPYRIGHT section, the copyright file of the Debian
// package (whose licence text must be LICENSE's, word for word) and the
// README.
//
// OMFPEEK_SOURCE_DIR (the top of the checkout) is a compile definition set
// by tests/CMakeLists.txt.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> source_lines(const std::string& relative) {
  std::ifstream in(std::string(OMFPEEK_SOURCE_DIR) + "/" + relative);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct licence {
  std::string year, holder;
  std::string text;  // what follows the copyright line and its blank line
};

licence read_licence() {
  std::vector<std::string> lines = source_lines("LICENSE");
  licence result;
  if (lines.size() < 5) return result;
  std::smatch m;
  if (std::regex_match(lines[2], m, std::regex("Copyright \\(c\\) ([0-9]{4}) (.+)"))) {
    result.year = m[1];
    result.holder = m[2];
  }
  result.text = joined(std::vector<std::string>(lines.begin() + 4, lines.end()));
  return result;
}

TEST(Licence, IsTheMitLicenceOfTheProject) {
  std::vector<std::string> lines = source_lines("LICENSE");
  ASSERT_GE(lines.size(), 5u) << "no LICENSE at the top of the checkout";
  EXPECT_EQ(lines[0], "MIT License");
  licence l = read_licence();
  EXPECT_EQ(l.holder, "The omfpeek developers");
  EXPECT_NE(l.text.find("Permission is hereby granted, free of charge"), std::string::npos);
}

TEST(Licence, TheDebianCopyrightFileCarriesItWordForWord) {
  licence l = read_licence();
  std::vector<std::string> lines = source_lines("cmake/copyright.in");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  const std::string file = joined(lines);
  EXPECT_NE(file.find("\nFiles: *\nCopyright: " + l.year + " " + l.holder + "\nLicense: MIT\n"),
            std::string::npos)
      << file;
  // The stand-alone licence paragraph: "License: MIT" after a blank line,
  // then the text indented by one space, its blank lines written as " .".
  size_t i = 1;
  while (i < lines.size() && !(lines[i] == "License: MIT" && lines[i - 1].empty())) i++;
  ASSERT_LT(i, lines.size()) << "no licence paragraph";
  std::string text;
  for (i++; i < lines.size() && !lines[i].empty() && lines[i][0] == ' '; i++) {
    text += lines[i] == " ." ? "\n" : lines[i].substr(1) + "\n";
  }
  EXPECT_EQ(text, l.text);
}

TEST(Licence, TheManualPageAndTheReadmeNameIt) {
  licence l = read_licence();
  const std::string page = joined(source_lines("omfpeek.1"));
  const size_t section = page.find("\n.SH COPYRIGHT\n");
  ASSERT_NE(section, std::string::npos) << "the manual page has no COPYRIGHT section";
  const std::string copyright = page.substr(section, page.find("\n.SH ", section + 1) - section);
  EXPECT_NE(copyright.find("Copyright " + l.year + " " + l.holder + "."), std::string::npos)
      << copyright;
  EXPECT_NE(copyright.find("MIT licence"), std::string::npos) << copyright;
  const std::string readme = joined(source_lines("README.md"));
  EXPECT_NE(readme.find("[MIT licence](LICENSE)"), std::string::npos)
      << "the README names the licence and links LICENSE";
}

}  // namespace
