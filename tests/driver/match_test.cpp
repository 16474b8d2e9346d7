// SPDX-License-Identifier: MIT
// File-name expansion over a real directory tree: which entries a file
// argument yields, in which order, and how the paths are written.
#include "driver/match.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/system.h"
#include "support/omf_builder.h"
#include "support/platform.h"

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
// The same for a path in UTF-8, however long.
void touch(const std::string& path) { write_file_anywhere(path, "\x80"); }

// Makes the directory the current one for its lifetime.
struct current_directory {
  fs::path saved = fs::current_path();
  explicit current_directory(const fs::path& where) { fs::current_path(where); }
  ~current_directory() { fs::current_path(saved); }
};

#ifndef _WIN32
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

#else
#define TREE_REASON POSIX_ONLY_REASON("FIFOs, sockets, symbolic links and names equal but for case")
TEST(MatchTree, LastComponentPatterns) { GTEST_SKIP() << TREE_REASON; }
TEST(MatchTree, NamesWithoutWildcards) { GTEST_SKIP() << TREE_REASON; }
TEST(MatchTree, DirectoryPartKeptAsWritten) { GTEST_SKIP() << TREE_REASON; }
#endif

TEST(Match, AscendingByteOrderWhateverTheCreationOrder) {
  reset_match();
  const std::string dir = test_temp_dir() + "/order";
  // Names that differ only in case are one name on Windows, and its names
  // are UTF-8 (here in the program) where POSIX takes any bytes.
  const std::vector<const char*> made =
      ON_WINDOWS ? std::vector<const char*>{"b", "_", "9", "Z", "10", "~x", "\xC3\xA9", "A.b", "c"}
                 : std::vector<const char*>{"b", "_", "B", "9", "a", "Z", "10", "~x", "\x80", "A.b", "A"};
  const std::vector<const char*> sorted =
      ON_WINDOWS ? std::vector<const char*>{"10", "9", "A.b", "Z", "_", "b", "c", "~x", "\xC3\xA9"}
                 : std::vector<const char*>{"10", "9", "A", "A.b", "B", "Z", "_", "a", "b", "~x", "\x80"};
  for (const char* name : made) touch(dir + "/" + name);
  names expected;
  for (const char* name : sorted) expected.push_back(dir + "/" + name);
  EXPECT_EQ(expand(dir + "/*"), expected);
}

// Past the old limit of 260 characters of a Windows path too.
TEST(Match, LongNamesAndPaths) {
  reset_match();
  const std::string dir = test_temp_dir() + "/" + std::string(150, 'p');
  const std::string long_name = std::string(200, 'n') + ".object";  // 207 characters
  const std::string eight_three = "averyverylongname.libraryfile";
  touch(dir + "/" + long_name);
  touch(dir + "/" + eight_three);
  const std::string base = dir + "/";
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

// ---- the search through a platform made in the test ----
//
// Each platform's rules, tried on any: sys_calls lists directories and
// answers for paths from tables held here, and counts the listings.

struct made_platform {
  bool ignore_case = false;
  // By directory as written, its separators and (ignoring case) its letters
  // made alike: the entries of the listing.
  std::map<std::string, std::vector<directory_entry>> directories;
  std::map<std::string, file_facts> paths;  // by path, made alike the same way
  int listings = 0;

  std::string key(const std::string& path) const {
    std::string k = path;
    for (char& c : k) {
      if (!ignore_case) continue;
      if (c == '/') c = '\\';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return k;
  }
  // A directory entry and the path it gives.  The listing marks it hidden as
  // the platform's back end does: the hidden or system attribute on Windows,
  // a leading '.' on POSIX.
  void add(const std::string& directory, const std::string& name, file_kind kind,
           bool hidden = false, bool system = false) {
    directory_entry entry;
    entry.name = name;
    entry.hidden = ignore_case ? hidden || system : name[0] == '.';
    directories[key(directory)].push_back(entry);
    file_facts facts;
    facts.kind = kind;
    facts.hidden = hidden;
    facts.system = system;
    paths[key(directory + name)] = facts;
  }
};

made_platform* made = nullptr;

struct rule_case {
  const char* argument;
  names expected;
};

bool made_list(const std::string& directory, std::vector<directory_entry>* entries) {
  made->listings++;
  auto found = made->directories.find(made->key(directory));
  if (found == made->directories.end()) return false;
  *entries = found->second;
  return true;
}
file_facts made_status(const char* path) {
  auto found = made->paths.find(made->key(path));
  return found == made->paths.end() ? file_facts{} : found->second;
}
bool made_exists(const char* path) { return made->paths.count(made->key(path)) != 0; }

// sys_calls answered by `platform` for its lifetime, with the rules of
// Windows or of POSIX.
struct on_made_platform {
  explicit on_made_platform(made_platform& platform, bool windows) {
    made = &platform;
    platform.ignore_case = windows;
    sys_calls = REAL_SYSTEM_CALLS;
    sys_calls.list_directory = made_list;
    sys_calls.path_status = made_status;
    sys_calls.path_exists = made_exists;
    sys_calls.directory_length = windows ? windows_directory_length : posix_directory_length;
    sys_calls.names_ignore_case = windows;
    reset_match();
  }
  ~on_made_platform() {
    sys_calls = REAL_SYSTEM_CALLS;
    made = nullptr;
    reset_match();
  }
  on_made_platform(const on_made_platform&) = delete;
  on_made_platform& operator=(const on_made_platform&) = delete;
};

// Windows's rules: a drive, '\' or '/' (mixed too), the program's own
// matcher, ordinary files only (never hidden or system ones, also named
// outright), found in the case the directory holds them, in byte order.
TEST(MatchRules, WindowsDrivesSeparatorsAndAttributes) {
  made_platform platform;
  on_made_platform windows(platform, true);
  // Z:\objs is also the current directory, and drive Z's current one.
  for (const char* where : {"Z:\\objs\\", "", "Z:"}) {
    platform.add(where, "FOO.OBJ", KIND_REGULAR);
    platform.add(where, "bar.obj", KIND_REGULAR);
    platform.add(where, "Hidden.obj", KIND_REGULAR, true);
    platform.add(where, "Sys.obj", KIND_REGULAR, false, true);
    platform.add(where, ".hid.obj", KIND_REGULAR, true);
    platform.add(where, ".dot.obj", KIND_REGULAR);  // a leading '.' hides nothing here
    platform.add(where, "sub.obj", KIND_DIRECTORY);
    platform.add(where, "\xC3\xA9t\xC3\xA9.obj", KIND_REGULAR);
    platform.add(where, "readme", KIND_REGULAR);
  }
  // Names equal but for case, as a POSIX file system under wine holds them.
  platform.add("dup\\", "Foo.obj", KIND_REGULAR);
  platform.add("dup\\", "FOO.OBJ", KIND_REGULAR);
  platform.add("\\\\server\\share\\", "x.obj", KIND_REGULAR);
  const std::vector<std::string> objects = {".dot.obj", "FOO.OBJ", "bar.obj", "\xC3\xA9t\xC3\xA9.obj"};
  auto under = [](const std::string& where, std::vector<std::string> list) {
    for (std::string& name : list) name = where + name;
    return list;
  };
  const rule_case cases[] = {
      {"Z:\\objs\\*.obj", under("Z:\\objs\\", objects)},
      {"Z:/objs/*.OBJ", under("Z:/objs/", objects)},
      {"z:/objs\\*.oBj", under("z:/objs\\", objects)},
      {"Z:*.obj", under("Z:", objects)},
      {"*.obj", objects},
      {"Z:\\objs\\*", under("Z:\\objs\\", {".dot.obj", "FOO.OBJ", "bar.obj", "readme",
                                           "\xC3\xA9t\xC3\xA9.obj"})},
      {"Z:\\objs\\*.*", under("Z:\\objs\\", {".dot.obj", "FOO.OBJ", "bar.obj", "readme",
                                             "\xC3\xA9t\xC3\xA9.obj"})},
      {"Z:\\objs\\.*", {"Z:\\objs\\.dot.obj"}},
      {"Z:\\objs\\F?O.*", {"Z:\\objs\\FOO.OBJ"}},
      // Named outright: as the directory holds the name.
      {"Z:\\objs\\foo.obj", {"Z:\\objs\\FOO.OBJ"}},
      {"Z:foo.OBJ", {"Z:FOO.OBJ"}},
      {"BAR.OBJ", {"bar.obj"}},
      {"dup\\FOO.OBJ", {"dup\\FOO.OBJ"}},
      {"dup\\foo.obj", {"dup\\FOO.OBJ", "dup\\Foo.obj"}},
      {"dup/*", {"dup/FOO.OBJ", "dup/Foo.obj"}},
      {"\\\\server\\share\\*.obj", {"\\\\server\\share\\x.obj"}},
      {"\\\\SERVER/share/X.OBJ", {"\\\\SERVER/share/x.obj"}},
      // Hidden and system files, directories and what is not there: nothing.
      {"Z:\\objs\\Hidden.obj", {}},
      {"Z:\\objs\\SYS.OBJ", {}},
      {"Z:\\objs\\.hid.obj", {}},
      {"Z:\\objs\\sub.obj", {}},
      {"Z:\\objs\\missing.obj", {}},
      {"Z:\\objs\\", {}},
      {"Z:", {}},
      {"Q:\\*.obj", {}},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(std::string("argument \"") + c.argument + "\"");
    EXPECT_EQ(expand(c.argument), c.expected);
  }
  // Wildcards only in the last component make a pattern; a drive is none.
  EXPECT_TRUE(match_is_pattern("Z:*.obj"));
  EXPECT_TRUE(match_is_pattern("a/b\\c?.obj"));
  EXPECT_FALSE(match_is_pattern("a*\\c.obj"));
  EXPECT_FALSE(match_is_pattern("Z:"));
}

// The same arguments by POSIX's rules: '\' and ':' are characters of a name.
TEST(MatchRules, PosixTakesBackslashesAndColonsAsCharacters) {
  made_platform platform;
  on_made_platform posix(platform, false);
  platform.add("", "Z:\\objs\\FOO.OBJ", KIND_REGULAR);
  platform.add("", "Z:x.obj", KIND_REGULAR);
  platform.add("", ".profile", KIND_REGULAR);
  platform.add("sub/", "a.obj", KIND_REGULAR);
  const rule_case cases[] = {
      {"Z:\\objs\\*.obj", {"Z:\\objs\\FOO.OBJ"}},
      {"Z:x*", {"Z:x.obj"}},
      {"Z:*.obj", {"Z:\\objs\\FOO.OBJ", "Z:x.obj"}},
      {"*", {"Z:\\objs\\FOO.OBJ", "Z:x.obj"}},
      {".*", {".profile"}},
      {"sub\\*.obj", {}},
      {"sub/*.obj", {"sub/a.obj"}},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(std::string("argument \"") + c.argument + "\"");
    EXPECT_EQ(expand(c.argument), c.expected);
  }
  EXPECT_TRUE(match_is_pattern("a*\\c.obj"));  // one component on POSIX
}

// A directory is listed once for the run, however many arguments search it:
// a thousand names in capitals in a directory of 100,000 files is one
// listing and a thousand lookups, by either platform's rules.
TEST(MatchRules, EachDirectoryIsListedOncePerRun) {
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "Windows" : "POSIX");
    made_platform platform;
    on_made_platform rules(platform, windows);
    char name[16];
    for (int i = 0; i < 100000; i++) {
      std::snprintf(name, sizeof name, "f%06d.obj", i);
      platform.add("big/", name, KIND_REGULAR);
    }
    for (int i = 0; i < 100000; i += 100) {
      std::snprintf(name, sizeof name, "F%06d.OBJ", i);
      char lower[16];
      std::snprintf(lower, sizeof lower, "f%06d.obj", i);
      ASSERT_EQ(expand(std::string("big/") + name), names{std::string("big/") + lower});
    }
    // A pattern tries only the names that begin with its text before the
    // first wildcard, ignoring case.
    EXPECT_EQ(expand("big/F00010*"), (names{"big/f000100.obj", "big/f000101.obj", "big/f000102.obj",
                                            "big/f000103.obj", "big/f000104.obj", "big/f000105.obj",
                                            "big/f000106.obj", "big/f000107.obj", "big/f000108.obj",
                                            "big/f000109.obj"}));
    EXPECT_EQ(expand("big/?00010*.OBJ").size(), 10u);
    match_begin("big/*.obj");
    size_t every = 0;
    while (match_next() != nullptr) every++;
    EXPECT_EQ(every, 100000u);
    EXPECT_EQ(expand("big/nothing.obj"), names{});
    EXPECT_EQ(platform.listings, 1);
    // A new run lists again.
    reset_match();
    EXPECT_EQ(expand("big/f000000.OBJ"), names{"big/f000000.obj"});
    EXPECT_EQ(platform.listings, 2);
  }
}
