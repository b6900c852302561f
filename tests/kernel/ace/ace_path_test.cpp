/*
 * Checks AceFile's static helpers for cutting, joining and cleaning paths, formatting sizes and
 * reading file times against literal expected results. Helpers that build a string are handed an
 * AceAttach arena, and each result is compared while its arena is alive. tidy_path and normalize
 * edit the caller's buffer in place instead. The tests share no state, and only the last one
 * creates a file, inside a temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <string>

#include "kernel/ace/ace_file.h"
#include "testing/temp_dir.h"

namespace {
// Makes EXPECT_EQ compare text instead of addresses, and keeps a null result distinct from "", so
// the empty columns demand a non-null empty string.
std::string str(const char* s) {
  return s ? s : "(null)";
}
}  // namespace

TEST(AcePath, CuttingPaths) {
  struct Case {
    const char* path;
    const char* basename;
    const char* corename;
    const char* stem;
    const char* dirname;
    const char* filename;
    const char* extension;
  };
  // The basename and corename are cut at the last dot of the whole path, so "a/b.d/c" gives "b";
  // the stem isolates the filename first and gives "c".
  const Case cases[] = {
      {"a/b/c.txt", "c", "c", "c", "a/b", "c.txt", "txt"},
      {"a/b.d/c", "b", "b", "c", "a/b.d", "c", ""},
      {"x.y.z", "x.y", ".y", "x.y", "", "x.y.z", "z"},
      {"a/x.y.z", "x.y", ".y", "x.y", "a", "x.y.z", "z"},
      {"plain", "plain", "plain", "plain", "", "plain", ""},
      {"/root.d/", "root", "root", "", "/root.d", "", ""},
      {"", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AceAttach arena;
    EXPECT_EQ(str(AceFile::get_basename(c.path, &arena)), c.basename);
    EXPECT_EQ(str(AceFile::get_corename(c.path, &arena)), c.corename);
    EXPECT_EQ(str(AceFile::get_stem(c.path, &arena)), c.stem);
    EXPECT_EQ(str(AceFile::get_dirname(c.path, &arena)), c.dirname);
    EXPECT_EQ(str(AceFile::get_filename(c.path, &arena)), c.filename);
    EXPECT_EQ(str(AceFile::get_extension(c.path)), c.extension);
  }
  AceAttach arena;
  EXPECT_EQ(AceFile::get_filename(nullptr, &arena), nullptr);
  EXPECT_EQ(AceFile::get_basename(nullptr, &arena), nullptr);
}

TEST(AcePath, FileParts) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;  // "unchanged" when the name has no '.'
  };
  // Here a dot in the directory does not count: "a.d/c" keeps the name "c" and has no extension.
  const Case cases[] = {{"a/b/c.txt", "a/b", "c", "txt"},
                        {"c.tar.gz", "", "c.tar", "gz"},
                        {"a.d/c", "a.d", "c", "unchanged"},
                        {"/c", "", "c", "unchanged"}};
  for (const auto& c : cases) {
    AceAttach arena;
    char* dir = nullptr;
    char* name = nullptr;
    // Shows that ext is left alone when there is no dot. The callee may replace this pointer but
    // must not write through it, since it points at a literal.
    char* ext = const_cast<char*>("unchanged");
    EXPECT_EQ(AceFile::get_file_parts(c.path, &dir, &name, &ext, &arena), 0);
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  AceAttach arena;
  // Each output pointer may be null when the caller does not want that part.
  EXPECT_EQ(AceFile::get_file_parts("a/b.c", nullptr, nullptr, nullptr, &arena), 0);
}

TEST(AcePath, Joining) {
  AceAttach arena;
  EXPECT_STREQ(AceFile::join_path("a", "b", &arena), "a/b");
  // An empty directory still gets its slash, so a relative name becomes absolute.
  EXPECT_STREQ(AceFile::join_path("", "b", &arena), "/b");
  EXPECT_STREQ(AceFile::join_ext("name", "txt", &arena), "name.txt");
}

TEST(AcePath, TidyAndNormalize) {
  struct Tidy {
    const char* in;
    const char* out;
    int result;
  };
  // The result is the length before the cut: "a//" returns 3 although "a/" has two characters.
  // Just one trailing slash goes, and a lone "/" stays.
  const Tidy tidies[] = {
      {"", "", 0}, {"a\\b/", "a/b", 4}, {"a//", "a/", 3}, {"/", "/", 1}, {"c:\\x\\y", "c:/x/y", 6}};
  for (const auto& t : tidies) {
    std::string path = t.in;
    EXPECT_EQ(AceFile::tidy_path(path.data()), t.result) << t.in;
    // The in-place cut does not change path.size(), so the text is compared through c_str().
    EXPECT_STREQ(path.c_str(), t.out) << t.in;
  }
  struct Norm {
    const char* in;
    const char* out;
    int removed;
  };
  // The result counts removed characters: "a/b/../c" shrinks from 8 to 3, giving 5. A ".." with no
  // slash before its parent, as in "a/../b", stays.
  const Norm norms[] = {
      {"a/b/../c", "a/c", 5},
      {"/a/../b", "/b", 5},
      {"a/../b", "a/../b", 0},
      {"/x/y/../../z", "/z", 10},
      {"a/b..c/d", "a/b..c/d", 0},
      {"a/b/", "a/b", 1},
      {"/", "/", 0},
      {"/../a", "/../a", 0},
      {"a/b/c/..", "a/b", 5},
  };
  for (const auto& n : norms) {
    std::string path = n.in;
    EXPECT_EQ(AceFile::normalize(path.data()), n.removed) << n.in;
    EXPECT_STREQ(path.c_str(), n.out) << n.in;
  }
  // A root inside the path stops the climb there.
  std::string path = "/top/a/../../b";
  // Offset 4 is the slash after "/top". The first ".." removes "/a/..", 5 characters; the second
  // would climb above the root and stays.
  EXPECT_EQ(AceFile::normalize(path.data(), path.data() + 4), 5);
  EXPECT_STREQ(path.c_str(), "/top/../b");
}

TEST(AcePath, FormatFileSize) {
  struct Case {
    int64_t size;
    const char* text;
  };
  // Sizes are truncated, not rounded: 1536 / 1024 is 1.5 and prints "1 KB". INT64_MAX is one byte
  // short of 8 EB, hence "7 EB".
  const Case cases[] = {{0, "0 B"},
                        {1023, "1023 B"},
                        {1024, "1 KB"},
                        {1536, "1 KB"},
                        {(int64_t{1} << 20) - 1, "1023 KB"},
                        {3 * (int64_t{1} << 30), "3 GB"},
                        {int64_t{5} << 40, "5 TB"},
                        {int64_t{2} << 50, "2 PB"},
                        {INT64_MAX, "7 EB"},
                        {-1, ""}};
  for (const auto& c : cases) {
    AceAttach arena;
    EXPECT_STREQ(AceFile::format_file_size(c.size, &arena), c.text) << c.size;
  }
}

TEST(AcePath, ExistsAndTimes) {
  TempDir dir;
  std::string path = dir.file("f.txt");
  EXPECT_EQ(AceFile::exists(path.c_str()), 0);
  EXPECT_EQ(AceFile::get_modification_time(path.c_str()), -1);
  // The temporary stream closes at the end of this statement, so no late flush can disturb the
  // times set below.
  std::ofstream(path) << "x";
  EXPECT_EQ(AceFile::exists(path.c_str()), 1);
  struct utimbuf times = {1000000, 2000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  EXPECT_EQ(AceFile::get_access_time(path.c_str()), 1000000);
  EXPECT_EQ(AceFile::get_modification_time(path.c_str()), 2000000);
  // Expects the modification time, not st_ctime, which utime itself moves to the present.
  EXPECT_EQ(AceFile::get_creation_time(path.c_str()), 2000000);
  EXPECT_EQ(AceFile::get_creation_time(""), -1);
  EXPECT_EQ(AceFile::get_access_time(nullptr), -1);
  EXPECT_GE(AceFile::get_current_time(), 1700000000);
  EXPECT_EQ(AceFile::get_time_resolution(), 1);
  EXPECT_EQ(AceFile::exists(nullptr), 0);
}
