// SPDX-License-Identifier: MIT
// File-name expansion over a real directory tree: which entries a file
// argument yields, in which order, and how the paths are written.
#include "driver/match.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/omf_builder.h"

namespace {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

// Every path that one search yields, in the order yielded.  After the end the
// search must keep yielding nothing.
names expand(const std::string& argument) {
  match_begin(argument.c_str());
  names found;
  while (const char* path = match_next()) {
    found.emplace_back(path);
    if (found.size() > 1000) break;  // a search that never ends
  }
  for (int again = 0; again < 3; again++) EXPECT_EQ(match_next(), nullptr) << "call " << again;
  return found;
}

void touch(const fs::path& path) { write_temp_file(path.string(), bytes{0x80}); }

// Makes the directory the current one for its lifetime.
struct current_directory {
  fs::path saved = fs::current_path();
  explicit current_directory(const fs::path& where) { fs::current_path(where); }
  ~current_directory() { fs::current_path(saved); }
};

// The directory d/ used by most cases, with its real entry names:
//   regular files  FOO.OBJ  Mixed.Obj  bar.obj  foo  a  ab  abc
//                  archive.tar.gz  .hidden.obj  .profile
//                  CASE.TXT  Case.txt  case.txt  DUP  \xC4.obj
//   directories    sub.obj/  dup/
//   others         fifo.obj (FIFO)  sock.obj (socket)  dangling.obj (link
//                  to nothing)  link.obj (link to bar.obj)  dirlink.obj
//                  (link to sub.obj/)
class MatchTree : public testing::Test {
 protected:
  fs::path root;
  fs::path dir;

  void SetUp() override {
    reset_match();
    root = test_temp_dir();
    dir = root / "d";
    for (const char* name :
         {"FOO.OBJ", "Mixed.Obj", "bar.obj", "foo", "a", "ab", "abc", "archive.tar.gz",
          ".hidden.obj", ".profile", "CASE.TXT", "Case.txt", "case.txt", "DUP", "\xC4.obj"}) {
      touch(dir / name);
    }
    fs::create_directories(dir / "sub.obj");
    fs::create_directories(dir / "dup");
    touch(dir / "sub.obj" / "inner.obj");
    ASSERT_EQ(mkfifo((dir / "fifo.obj").c_str(), 0644), 0);
    fs::create_symlink("no-such-file", dir / "dangling.obj");
    fs::create_symlink("bar.obj", dir / "link.obj");
    fs::create_directory_symlink("sub.obj", dir / "dirlink.obj");
    make_socket(dir / "sock.obj");
  }
  void TearDown() override { reset_match(); }

  static void make_socket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
};

struct match_case {
  const char* pattern;  // the last component, searched in d/
  names expected;       // entry names, in the order yielded
};

TEST_F(MatchTree, LastComponentPatterns) {
  const match_case cases[] = {
      // Wildcards ignore ASCII case; only regular files (also through a
      // link) come out, in ascending byte order of their names.
      {"*.obj", {"FOO.OBJ", "Mixed.Obj", "bar.obj", "link.obj", "\xC4.obj"}},
      {"*.OBJ", {"FOO.OBJ", "Mixed.Obj", "bar.obj", "link.obj", "\xC4.obj"}},
      {"*.oBj", {"FOO.OBJ", "Mixed.Obj", "bar.obj", "link.obj", "\xC4.obj"}},
      // "*.*" is every name, with a dot or without; hidden names stay out.
      {"*.*",
       {"CASE.TXT", "Case.txt", "DUP", "FOO.OBJ", "Mixed.Obj", "a", "ab", "abc", "archive.tar.gz",
        "bar.obj", "case.txt", "foo", "link.obj", "\xC4.obj"}},
      {"*",
       {"CASE.TXT", "Case.txt", "DUP", "FOO.OBJ", "Mixed.Obj", "a", "ab", "abc", "archive.tar.gz",
        "bar.obj", "case.txt", "foo", "link.obj", "\xC4.obj"}},
      // "FOO.*" is not special: it wants a dot, so the file foo is not one.
      {"FOO.*", {"FOO.OBJ"}},
      {"foo*", {"FOO.OBJ", "foo"}},
      // '*' runs over dots.
      {"*.gz", {"archive.tar.gz"}},
      {"a*z", {"archive.tar.gz"}},
      {"*.TAR.*", {"archive.tar.gz"}},
      {"*r*", {"archive.tar.gz", "bar.obj"}},
      // '?' is exactly one character.
      {"?", {"a"}},
      {"a?", {"ab"}},
      {"a??", {"abc"}},
      {"??", {"ab"}},
      {"a?c", {"abc"}},
      {"abc?", {}},
      {"?b*", {"ab", "abc"}},
      {"???.obj", {"FOO.OBJ", "bar.obj"}},
      {"*.ob?", {"FOO.OBJ", "Mixed.Obj", "bar.obj", "link.obj", "\xC4.obj"}},
      // Names beginning with '.' only for a pattern beginning with '.'.
      {".*", {".hidden.obj", ".profile"}},
      {".H*", {".hidden.obj"}},
      {"*hidden*", {}},
      {"?profile", {}},
      {"*.obj*", {"FOO.OBJ", "Mixed.Obj", "bar.obj", "link.obj", "\xC4.obj"}},
      // Case is folded for A..Z only: 0xC4 and 0xE4 are different letters.
      {"\xE4.*", {}},
      {"\xC4.*", {"\xC4.obj"}},
      {"*.xyz", {}},
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern);
    names expected;
    for (const std::string& name : c.expected) expected.push_back(dir.string() + "/" + name);
    EXPECT_EQ(expand(dir.string() + "/" + c.pattern), expected);
  }
}

TEST_F(MatchTree, NamesWithoutWildcards) {
  const match_case cases[] = {
      {"bar.obj", {"bar.obj"}},
      {"link.obj", {"link.obj"}},
      {".profile", {".profile"}},
      // No entry of exactly that name: every entry equal to it but for case.
      {"BAR.OBJ", {"bar.obj"}},
      {"foo.obj", {"FOO.OBJ"}},
      {"mixed.obj", {"Mixed.Obj"}},
      {".PROFILE", {".profile"}},
      {"cAsE.TxT", {"CASE.TXT", "Case.txt", "case.txt"}},
      {"\xC4.OBJ", {"\xC4.obj"}},
      // An exact entry wins over its case variants.
      {"CASE.TXT", {"CASE.TXT"}},
      {"case.txt", {"case.txt"}},
      // and ends the search even when it is passed over: dup/ is a
      // directory, yet the file DUP is not tried.
      {"dup", {}},
      {"Dup", {"DUP"}},
      // Directories, FIFOs, sockets and links to nothing or to directories
      // are not files.
      {"sub.obj", {}},
      {"SUB.OBJ", {}},
      {"fifo.obj", {}},
      {"sock.obj", {}},
      {"dangling.obj", {}},
      {"dirlink.obj", {}},
      {"missing.obj", {}},
      {"\xE4.obj", {}},
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(std::string("name ") + c.pattern);
    names expected;
    for (const std::string& name : c.expected) expected.push_back(dir.string() + "/" + name);
    EXPECT_EQ(expand(dir.string() + "/" + c.pattern), expected);
  }
}

struct written_case {
  const char* argument;
  names expected;
};

// The directory part is kept exactly as written, and an argument without
// one yields bare names.
TEST_F(MatchTree, DirectoryPartKeptAsWritten) {
  fs::create_directories(root / "d" / "sub.obj" / "deeper");
  fs::create_directories(root / "Up" / "x*y");
  fs::create_directories(root / "Up" / "xay");
  touch(root / "Up" / "x*y" / "f.obj");
  touch(root / "Up" / "xay" / "f.obj");
  current_directory here(root);
  const written_case cases[] = {
      {"d/bar.obj", {"d/bar.obj"}},
      {"./d/bar.obj", {"./d/bar.obj"}},
      {"./d/*.OBJ",
       {"./d/FOO.OBJ", "./d/Mixed.Obj", "./d/bar.obj", "./d/link.obj", "./d/\xC4.obj"}},
      {"d//BAR.OBJ", {"d//bar.obj"}},
      {"d/sub.obj/../bar.obj", {"d/sub.obj/../bar.obj"}},
      {"d/./F*", {"d/./FOO.OBJ", "d/./foo"}},
      // The case of the directory part is the file system's business.
      {"Up/xay/F.OBJ", {"Up/xay/f.obj"}},
      {"up/xay/f.obj", {}},
      // Wildcards in the directory part are plain characters.
      {"Up/x*y/*.obj", {"Up/x*y/f.obj"}},
      {"Up/x?y/*.obj", {}},
      {"*/bar.obj", {}},
      // An argument that ends in '/' names no entry.
      {"d/", {}},
      {"d/sub.obj/", {}},
      {"./", {}},
      {"/", {}},
      {"", {}},
      {"no-such-dir/*.*", {}},
  };
  for (const written_case& c : cases) {
    SCOPED_TRACE(std::string("argument \"") + c.argument + "\"");
    EXPECT_EQ(expand(c.argument), c.expected);
  }
  {
    current_directory inside(root / "d" / "sub.obj" / "deeper");
    EXPECT_EQ(expand("../../b*"), (names{"../../bar.obj"}));
    EXPECT_EQ(expand("../*.obj"), (names{"../inner.obj"}));
  }
  {
    current_directory inside(root / "d");
    EXPECT_EQ(expand("???.obj"), (names{"FOO.OBJ", "bar.obj"}));
    EXPECT_EQ(expand("MIXED.OBJ"), (names{"Mixed.Obj"}));
    EXPECT_EQ(expand(".*"), (names{".hidden.obj", ".profile"}));
  }
}

TEST(Match, AscendingByteOrderWhateverTheCreationOrder) {
  reset_match();
  fs::path dir = fs::path(test_temp_dir()) / "order";
  for (const char* name : {"b", "_", "B", "9", "a", "Z", "10", "~x", "\x80", "A.b", "A"}) {
    touch(dir / name);
  }
  names expected;
  for (const char* name : {"10", "9", "A", "A.b", "B", "Z", "_", "a", "b", "~x", "\x80"}) {
    expected.push_back(dir.string() + "/" + name);
  }
  EXPECT_EQ(expand(dir.string() + "/*"), expected);
}

TEST(Match, LongNamesAndPaths) {
  reset_match();
  fs::path dir = fs::path(test_temp_dir()) / std::string(150, 'p');
  const std::string long_name = std::string(200, 'n') + ".object";  // 207 characters
  const std::string eight_three = "averyverylongname.libraryfile";
  touch(dir / long_name);
  touch(dir / eight_three);
  const std::string base = dir.string() + "/";
  ASSERT_GT(base.size() + long_name.size(), 350u);

  EXPECT_EQ(expand(base + "*.OBJECT"), (names{base + long_name}));
  EXPECT_EQ(expand(base + long_name), (names{base + long_name}));
  EXPECT_EQ(expand(base + std::string(200, 'N') + ".OBJECT"), (names{base + long_name}));
  EXPECT_EQ(expand(base + "*.libraryfil?"), (names{base + eight_three}));
  EXPECT_EQ(expand(base + "averyvery*"), (names{base + eight_three}));
  EXPECT_EQ(expand(base + "*"), (names{base + eight_three, base + long_name}));
}

TEST(Match, NewSearchAbandonsTheOldOne) {
  reset_match();
  fs::path dir = fs::path(test_temp_dir());
  for (const char* name : {"one.obj", "two.obj", "three.obj", "x.lib"}) touch(dir / name);
  const std::string base = dir.string() + "/";

  match_begin((base + "*.obj").c_str());
  const char* first = match_next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first), base + "one.obj");

  match_begin((base + "*.lib").c_str());
  const char* next = match_next();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::string(next), base + "x.lib");
  EXPECT_EQ(match_next(), nullptr);
  EXPECT_EQ(match_next(), nullptr);
}

// Before any search, and after a search that found nothing, there is nothing.
TEST(Match, NothingBeforeAnySearch) {
  reset_match();
  EXPECT_EQ(match_next(), nullptr);
  EXPECT_EQ(expand(test_temp_dir() + "/*.none"), names{});
  EXPECT_EQ(match_next(), nullptr);
}

}  // namespace
