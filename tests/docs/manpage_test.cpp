// SPDX-License-Identifier: MIT
// The manual page against the flag table: every flag letter of the help screen
// has an entry in omfpeek.1, in the same order and in the same words, and the
// page has no entry for a letter that the program does not know.  The same for
// the long options that --help lists.
//
// OMFPEEK_MANPAGE (the path of omfpeek.1) and OMFPEEK_VERSION (the project
// version) are compile definitions set by tests/CMakeLists.txt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "support/run.h"

namespace {

struct flag_entry {
  char letter;       // the character after '+' in the tag line
  std::string text;  // the entry's paragraph as plain text
};

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Splits the arguments of a macro line, honouring double quotes.
std::vector<std::string> macro_arguments(const std::string& rest) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool in_word = false;
  for (char c : rest) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The text that a line of the page puts on the page, near enough for
// comparing words: font changes dropped, the common escapes replaced, the
// font macros reduced to their arguments.
std::string plain_text(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text[0] == '.') {
    size_t space = text.find(' ');
    std::string macro = text.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    // Other requests (.TP, .RS, .ta, comments) put no words on the page.
    static const char* const font_macros[] = {"B", "I", "BR", "RB", "BI", "IB", "IR", "RI"};
    bool font_macro = false;
    for (const char* name : font_macros) font_macro |= macro == name;
    if (!font_macro) return "";
    std::vector<std::string> words = macro_arguments(rest);
    text.clear();
    // .B and .I join their arguments with spaces; .BR and its kin alternate
    // fonts and join them with nothing between.
    const bool alternating = macro.size() == 2;
    for (size_t i = 0; i < words.size(); i++) {
      if (i > 0 && !alternating) text += ' ';
      text += words[i];
    }
  }
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[i + 1];
    if (next == 'f' && i + 2 < text.size()) {
      i += 2;  // \fB, \fI, \fR, \fP
    } else if (next == '-') {
      out += '-';
      i += 1;
    } else if (next == '&' || next == '|') {
      i += 1;
    } else if (next == 'e') {
      out += '\\';
      i += 1;
    } else if (next == '(' && i + 3 < text.size()) {
      out += ' ';  // a named character such as \(em
      i += 3;
    } else {
      out += next;
      i += 1;
    }
  }
  return out;
}

std::string collapse_spaces(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool ends_paragraph(const std::string& line) {
  for (const char* macro : {".TP", ".SS", ".SH", ".PP", ".IP", ".P ", ".LP"}) {
    if (line.rfind(macro, 0) == 0) return true;
  }
  return line == ".P";
}

// Every ".TP" whose tag line begins with a bold "+X": the flag entries, in
// the order of the page.
std::vector<flag_entry> flag_entries(const std::vector<std::string>& lines) {
  std::vector<flag_entry> entries;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i].rfind(".TP", 0) != 0) continue;
    const std::string& tag = lines[i + 1];
    if (tag.rfind("\\fB+", 0) != 0 || tag.size() < 5) continue;
    flag_entry entry{tag[4], ""};
    for (size_t j = i + 1; j < lines.size() && !ends_paragraph(lines[j]); j++) {
      entry.text += plain_text(lines[j]);
      entry.text += ' ';
    }
    entry.text = collapse_spaces(entry.text);
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> page_lines() { return read_lines(OMFPEEK_MANPAGE); }

// The help screen's two columns of a row: the record column ("MODEND",
// "(all)" or blanks) and the description.
std::string record_column(const flag_row& row) {
  std::string column = std::string(row.description).substr(0, 11);
  while (!column.empty() && column.back() == ' ') column.pop_back();
  return column;
}
std::string description_column(const flag_row& row) {
  return collapse_spaces(std::string(row.description).substr(11));
}

TEST(ManPage, IsThereAndHasFlagEntries) {
  std::vector<std::string> lines = page_lines();
  ASSERT_FALSE(lines.empty()) << "cannot read " << OMFPEEK_MANPAGE;
  EXPECT_FALSE(flag_entries(lines).empty());
}

TEST(ManPage, HasAnEntryForEveryFlagOfTheHelpScreen) {
  std::vector<flag_entry> entries = flag_entries(page_lines());
  for (const flag_row* row = flag_table; row->letter != 0; row++) {
    SCOPED_TRACE(std::string("flag letter ") + row->letter);
    int found = 0;
    for (const flag_entry& entry : entries) found += entry.letter == row->letter;
    EXPECT_EQ(found, 1) << "omfpeek.1 needs exactly one entry \".TP\" / \"\\fB+"
                        << row->letter << "\\fR, \\fB\\-" << row->letter << "\\fR\"";
  }
}

TEST(ManPage, HasNoEntryForALetterThatIsNoFlag) {
  std::vector<flag_entry> entries = flag_entries(page_lines());
  for (const flag_entry& entry : entries) {
    if (entry.letter == '1' || entry.letter == '2') continue;
    SCOPED_TRACE(std::string("entry +") + entry.letter);
    bool known = false;
    for (const flag_row* row = flag_table; row->letter != 0; row++) known |= row->letter == entry.letter;
    EXPECT_TRUE(known) << "the page describes a flag that the program does not have";
  }
}

TEST(ManPage, ListsTheFlagsInTheOrderOfTheHelpScreen) {
  std::string page_order;
  for (const flag_entry& entry : flag_entries(page_lines())) {
    if (entry.letter != '1' && entry.letter != '2') page_order += entry.letter;
  }
  std::string help_order;
  for (const flag_row* row = flag_table; row->letter != 0; row++) help_order += row->letter;
  EXPECT_EQ(page_order, help_order);
}

TEST(ManPage, DescribesEachFlagInTheWordsOfTheHelpScreen) {
  std::map<char, std::string> texts;
  for (const flag_entry& entry : flag_entries(page_lines())) texts[entry.letter] = entry.text;
  for (const flag_row* row = flag_table; row->letter != 0; row++) {
    SCOPED_TRACE(std::string("flag letter ") + row->letter);
    auto it = texts.find(row->letter);
    if (it == texts.end()) {
      ADD_FAILURE() << "no entry";
      continue;
    }
    const std::string& text = it->second;
    EXPECT_NE(text.find(description_column(*row)), std::string::npos)
        << "the entry does not say \"" << description_column(*row) << "\":\n" << text;
    // A record column that names a record type ("MODEND") must be named too;
    // "(all)" and "(unknown)" are no names.
    std::string record = record_column(*row);
    if (!record.empty() && std::isupper(static_cast<unsigned char>(record[0]))) {
      EXPECT_NE(text.find(record), std::string::npos)
          << "the entry does not name " << record << ":\n" << text;
    }
  }
}

TEST(ManPage, DescribesTheOffsetFlagsAndTheirNumberForms) {
  std::vector<std::string> lines = page_lines();
  std::vector<flag_entry> entries = flag_entries(lines);
  for (char digit : {'1', '2'}) {
    SCOPED_TRACE(std::string("flag ") + digit);
    int found = 0;
    for (const flag_entry& entry : entries) found += entry.letter == digit;
    EXPECT_EQ(found, 1);
  }
  std::string page;
  for (const std::string& line : lines) page += plain_text(line) + ' ';
  page = collapse_spaces(page);
  // The three forms of the help screen: decimal, 0x hexadecimal, K.
  EXPECT_NE(page.find("0xnnnn a hexadecimal number"), std::string::npos);
  EXPECT_NE(page.find("nnnnK a number of kilobytes"), std::string::npos);
  EXPECT_NE(page.find("nnnn a decimal number"), std::string::npos);
}

TEST(ManPage, TitleCarriesTheProgramVersion) {
  std::vector<std::string> lines = page_lines();
  std::string title;
  for (const std::string& line : lines) {
    if (line.rfind(".TH ", 0) == 0) {
      title = line;
      break;
    }
  }
  ASSERT_FALSE(title.empty()) << "no .TH line";
  EXPECT_EQ(title.rfind(".TH OMFPEEK 1 ", 0), 0u) << title;
  EXPECT_NE(title.find(std::string("\"omfpeek ") + OMFPEEK_VERSION + "\""), std::string::npos)
      << title;
}

// ---- the long options ----

struct long_entry {
  std::string name;  // "--modern", or "--" itself
  std::string text;  // the entry's paragraph (or the help rows) as plain text
};

// Every ".TP" whose tag line begins with a bold "--": the long-option entries,
// in the order of the page.
std::vector<long_entry> long_entries(const std::vector<std::string>& lines) {
  std::vector<long_entry> entries;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i].rfind(".TP", 0) != 0) continue;
    const std::string& tag = lines[i + 1];
    if (tag.rfind("\\fB\\-\\-", 0) != 0) continue;
    long_entry entry;
    const size_t end = tag.find("\\fR");
    entry.name = plain_text(tag.substr(0, end == std::string::npos ? tag.size() : end));
    for (size_t j = i + 2; j < lines.size() && !ends_paragraph(lines[j]); j++) {
      entry.text += plain_text(lines[j]);
      entry.text += ' ';
    }
    entry.text = collapse_spaces(entry.text);
    entries.push_back(entry);
  }
  return entries;
}

// The rows of the block that --help prints after the help screen: a row
// begins with two spaces and the option, its description may go on in lines
// that begin with blanks.
std::vector<long_entry> help_long_options() {
  run_result r = run_omfpeek({"--help"});
  EXPECT_EQ(r.status, 0) << describe(r);
  std::vector<long_entry> rows;
  const size_t start = r.out.find("\nLong options:\n");
  if (start == std::string::npos) {
    ADD_FAILURE() << "--help prints no long options";
    return rows;
  }
  std::istringstream in(r.out.substr(start + 15));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  --", 0) == 0) {
      // A long name stands alone on its row, its text on the next.
      const size_t space = line.find(' ', 2);
      if (space == std::string::npos) {
        rows.push_back({line.substr(2), ""});
      } else {
        rows.push_back({line.substr(2, space - 2), collapse_spaces(line.substr(space))});
      }
    } else if (!rows.empty() && line.rfind("    ", 0) == 0) {
      rows.back().text = collapse_spaces(rows.back().text + ' ' + line);
      if (!rows.back().text.empty() && rows.back().text[0] == ' ') rows.back().text.erase(0, 1);
    } else {
      ADD_FAILURE() << "a line of the block that is no option: \"" << line << "\"";
    }
  }
  return rows;
}

TEST(ManPage, ListsTheLongOptionsOfHelpInItsOrder) {
  std::vector<long_entry> rows = help_long_options();
  ASSERT_FALSE(rows.empty());
  std::string help_order, page_order;
  for (const long_entry& row : rows) help_order += row.name + " ";
  for (const long_entry& entry : long_entries(page_lines())) page_order += entry.name + " ";
  EXPECT_EQ(page_order, help_order) << "omfpeek.1 needs one entry \".TP\" / \"\\fB\\-\\-name\\fR\" "
                                       "under LONG OPTIONS for each option of --help, no other";
}

TEST(ManPage, DescribesEachLongOptionInTheWordsOfHelp) {
  std::map<std::string, std::string> texts;
  for (const long_entry& entry : long_entries(page_lines())) texts[entry.name] = entry.text;
  for (const long_entry& row : help_long_options()) {
    SCOPED_TRACE(row.name);
    auto it = texts.find(row.name);
    if (it == texts.end()) {
      ADD_FAILURE() << "no entry";
      continue;
    }
    // The page may go on where the screen's sentence ends.
    std::string words = row.text;
    if (!words.empty() && words.back() == '.') words.pop_back();
    EXPECT_NE(it->second.find(words), std::string::npos)
        << "the entry does not say \"" << words << "\":\n" << it->second;
  }
  EXPECT_NE(texts["--version"].find(std::string("omfpeek ") + OMFPEEK_VERSION), std::string::npos)
      << texts["--version"];
}

// The disassembly example of the VIEWS section is what the program prints
// for that module, line for line.
TEST(ManPage, TheDisassemblyExampleIsWhatTheProgramPrints) {
  const std::vector<std::string> page = read_lines(OMFPEEK_MANPAGE);
  const std::string command = "omfpeek \\-\\-disassemble examples/obj/conio.obj";
  size_t at = 0;
  while (at < page.size() && page[at].find(command) == std::string::npos) at++;
  while (at < page.size() && page[at] != ".EX") at++;
  ASSERT_LT(at, page.size()) << "no example of " << command;
  std::vector<std::string> example;
  for (at++; at < page.size() && page[at] != ".EE"; at++) {
    std::string line;
    for (size_t i = 0; i < page[at].size(); i++) {
      if (page[at][i] == '\\' && i + 1 < page[at].size()) {
        i++;
        line += page[at][i] == 'e' ? '\\' : page[at][i];
      } else {
        line += page[at][i];
      }
    }
    example.push_back(line);
  }
  run_result r = run_omfpeek({"--disassemble", "examples/obj/conio.obj"},
                             fixtures_dir() + "/../..");
  if (r.status == 2) GTEST_SKIP() << "built without a disassembler";
  ASSERT_EQ(r.status, 0) << describe(r);
  std::vector<std::string> printed;
  std::istringstream out(r.out);
  std::string line;
  std::getline(out, line);  // the blank line before the module's
  while (printed.size() < example.size() && std::getline(out, line)) printed.push_back(line);
  EXPECT_EQ(printed, example);
}

// ---- the page as groff renders it ----

// The path of a program found in PATH, or "".
std::string program_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

run_result groff(const std::vector<std::string>& args) {
  const std::string program = program_in_path("groff");
  std::vector<std::string> all = {"-man"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(OMFPEEK_MANPAGE);
  return run_process(program, all, run_options{});
}

// Every device shows every character of the page, if only as a stand-in
// ("+" on an ASCII terminal, beside its code point): groff has nothing to
// warn about.
TEST(ManPage, RendersOnEveryDeviceWithoutAWarning) {
  if (program_in_path("groff").empty()) GTEST_SKIP() << "groff is not installed";
  for (const char* device : {"ascii", "latin1", "utf8"}) {
    SCOPED_TRACE(device);
    run_result r = groff({"-ww", "-z", std::string("-T") + device});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
  }
  run_result ascii = groff({"-Tascii"});
  EXPECT_NE(ascii.out.find("0xC9 as + U+2554"), std::string::npos);
  run_result utf8 = groff({"-Tutf8"});
  EXPECT_NE(utf8.out.find("0xC9 as \xE2\x95\x94 U+2554"), std::string::npos);
}

// Option names and JSON keys are copied from the page into scripts: at no
// width does groff break a word with a hyphen of its own (U+2010 on a UTF-8
// terminal, where the page's own hyphens are ASCII).
TEST(ManPage, NoWordIsHyphenatedAtAnyWidth) {
  if (program_in_path("groff").empty()) GTEST_SKIP() << "groff is not installed";
  for (int width : {50, 64, 78, 100}) {
    SCOPED_TRACE("width " + std::to_string(width));
    run_result r = groff({"-Tutf8", "-rLL=" + std::to_string(width) + "n"});
    ASSERT_EQ(r.status, 0) << describe(r);
    ASSERT_NE(r.out.find("{\"kind\":\"total\",\"size\":N,\"modules\":K,\"files\":C}"),
              std::string::npos);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_EQ(line.find("\xE2\x80\x90"), std::string::npos) << line;
    }
  }
}

}  // namespace
