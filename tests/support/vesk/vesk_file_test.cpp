#include "support/vesk/vesk_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_log.h"
#include "testing/process_log.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A rename onto this path fails with EROFS: the library's calls of rename come here first.
std::string refuse_rename_to;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Every entry below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A directory for the files of a test, with the process log going to a file beside it.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VeskLog::instance()->init(logs.file("process.log").c_str(), 0), 0);
  }
  void TearDown() override { reset_process_log(); }
  std::string log_text() const { return read_text(logs.file("process.log")); }
  std::string at(const std::string& name) const { return dir.file(name); }
  // dir/keep.txt, dir/other.txt, dir/sub/{a,b}, dir/sub/deeper/c
  void make_tree() {
    write_text(at("keep.txt"), "keep");
    write_text(at("other.txt"), "other");
    fs::create_directories(at("sub/deeper"));
    write_text(at("sub/a"), "a");
    write_text(at("sub/b"), "b");
    write_text(at("sub/deeper/c"), "c");
  }
  // An outside directory with one file, which no removal in `dir` may reach.
  std::string make_outside() {
    fs::create_directory(outside.file("victim"));
    write_text(outside.file("victim/precious"), "data");
    return outside.file("victim");
  }

  TempDir logs, dir, outside;
};

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  if (to && !refuse_rename_to.empty() && refuse_rename_to == to) {
    errno = EROFS;
    return -1;
  }
  return real(from, to);
}

TEST_F(FileTest, ExistenceAndSingleDirectoryCalls) {
  write_text(at("f"), "x");
  fs::create_directory(at("d"));
  fs::create_directory_symlink(at("d"), at("link"));
  struct Case {
    std::string path;
    int file, directory;
  };
  const Case cases[] = {{at("f"), 1, 0}, {at("d"), 1, 1}, {at("link"), 1, 1}, {at("none"), 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(VeskFile::file_exists(c.path.c_str()), c.file) << c.path;
    EXPECT_EQ(VeskFile::directory_exists(c.path.c_str()), c.directory) << c.path;
  }
  EXPECT_EQ(VeskFile::create_directory(at("new").c_str()), 0);
  EXPECT_EQ(fs::status(at("new")).permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_EQ(VeskFile::create_directory(at("new").c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  write_text(at("new/x"), "x");
  EXPECT_EQ(VeskFile::remove_empty_dir(at("new").c_str()), -1);
  fs::remove(at("new/x"));
  EXPECT_EQ(VeskFile::remove_empty_dir(at("new").c_str()), 0);
  EXPECT_FALSE(fs::exists(at("new")));
}

TEST_F(FileTest, ClearDirectoryKeepsNamedEntriesAndTheWorkingDirectory) {
  make_tree();
  std::string before = cwd();
  const char* keep[] = {"keep.txt", nullptr};
  EXPECT_EQ(VeskFile::clear_directory(dir.path().c_str(), keep), 0);
  EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_text(at("keep.txt")), "keep");
  EXPECT_EQ(cwd(), before);
  // No keep list: everything goes, the directory itself stays.
  EXPECT_EQ(VeskFile::clear_directory(dir.path().c_str(), nullptr), 0);
  EXPECT_TRUE(tree(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST_F(FileTest, ClearDirectoryRefusesWhatIsNoDirectory) {
  write_text(at("plain"), "x");
  std::string victim = make_outside();
  fs::create_directory_symlink(victim, at("link"));
  std::string missing = at("missing");
  EXPECT_EQ(VeskFile::clear_directory(missing.c_str(), nullptr), -2);
  EXPECT_EQ(VeskFile::clear_directory(at("plain").c_str(), nullptr), -1);
  EXPECT_EQ(VeskFile::clear_directory(at("link").c_str(), nullptr), -1);
  EXPECT_EQ(read_text(victim + "/precious"), "data") << "cleared through a link";
  std::string log = log_text();
  std::string line = "Cannot read directory '" + missing + "'. Error code = 2\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("Cannot read directory"), log.rfind("Cannot read directory"));
  EXPECT_EQ(log.rfind("ERROR", 0), 0u) << "an error line";
}

TEST_F(FileTest, RemovalNeverFollowsLinks) {
  make_tree();
  std::string victim = make_outside();
  fs::create_directory_symlink(victim, at("sub/deeper/to_victim"));
  fs::create_symlink(victim + "/precious", at("sub/file_link"));
  EXPECT_EQ(VeskFile::remove(at("sub").c_str()), 0);
  EXPECT_FALSE(fs::exists(at("sub")));
  EXPECT_EQ(read_text(victim + "/precious"), "data");
  // A link given directly is removed itself.
  fs::create_directory_symlink(victim, at("top_link"));
  EXPECT_EQ(VeskFile::remove(at("top_link").c_str()), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("top_link"))));
  EXPECT_EQ(read_text(victim + "/precious"), "data");
  // remove_directory does not reach through a link either.
  fs::create_directory_symlink(victim, at("dir_link"));
  EXPECT_EQ(VeskFile::remove_directory(at("dir_link").c_str()), -1);
  EXPECT_EQ(read_text(victim + "/precious"), "data");
}

TEST_F(FileTest, RemoveAndRemoveDirectoryResults) {
  make_tree();
  std::string before = cwd();
  EXPECT_EQ(VeskFile::remove(at("other.txt").c_str()), 0);
  EXPECT_EQ(VeskFile::remove(at("other.txt").c_str()), -1);
  EXPECT_EQ(VeskFile::remove_directory(at("keep.txt").c_str()), 0) << "a file is no directory";
  EXPECT_TRUE(fs::exists(at("keep.txt")));
  EXPECT_EQ(VeskFile::remove_directory(at("missing").c_str()), 0);
  EXPECT_EQ(VeskFile::remove_directory(at("sub").c_str()), 0);
  EXPECT_FALSE(fs::exists(at("sub")));
  EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(cwd(), before);
}

TEST_F(FileTest, ListDirectoryByPattern) {
  for (const char* name : {"b.txt", "a.txt", "c.log"}) write_text(at(name), "x");
  AceAttach arena;
  char** names = nullptr;
  ASSERT_EQ(VeskFile::list_directory(dir.path().c_str(), "*.txt", &names, &arena), 2);
  EXPECT_STREQ(names[0], "a.txt");
  EXPECT_STREQ(names[1], "b.txt");
  char* untouched[1];
  names = untouched;
  EXPECT_EQ(VeskFile::list_directory(dir.path().c_str(), "*.none", &names, &arena), 0);
  EXPECT_EQ(names, untouched);
  EXPECT_EQ(VeskFile::list_directory(at("missing").c_str(), "*", &names, &arena), 0);
}

TEST_F(FileTest, CopyFileResults) {
  std::mt19937 rng(11);
  std::string big(10000, '\0');
  for (auto& ch : big) ch = static_cast<char>(rng());
  struct Case {
    const char* name;
    std::string content;
  };
  // Sizes around the block size; a 1-byte copy must not look like "destination exists".
  const Case cases[] = {{"empty", ""},
                        {"one", "x"},
                        {"block", std::string(4096, 'b')},
                        {"block_plus", std::string(4097, 'c')},
                        {"big", big}};
  for (const auto& c : cases) {
    std::string source = at(std::string(c.name) + ".src");
    std::string destination = at(std::string(c.name) + ".dst");
    write_text(source, c.content);
    EXPECT_EQ(VeskFile::copy_file(source.c_str(), destination.c_str()), 0) << c.name;
    EXPECT_EQ(read_text(destination), c.content) << c.name;
  }
  // An existing destination: 1, and neither file changes.
  write_text(at("s"), "new");
  write_text(at("d"), "old");
  EXPECT_EQ(VeskFile::copy_file(at("s").c_str(), at("d").c_str()), 1);
  EXPECT_EQ(read_text(at("s")), "new");
  EXPECT_EQ(read_text(at("d")), "old");
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find('~'), std::string::npos) << e.path();
}

TEST_F(FileTest, CopyFileFailuresLeaveNothing) {
  write_text(at("s"), "content");
  EXPECT_EQ(VeskFile::copy_file(at("missing").c_str(), at("d1").c_str()), -ENOENT);
  EXPECT_NE(log_text().find("opening source file " + at("missing") + " failed ("),
            std::string::npos);
  EXPECT_EQ(VeskFile::copy_file(at("s").c_str(), at("no/dir/d2").c_str()), -ENOENT);
  EXPECT_NE(log_text().find("opening destination file " + at("no/dir/d2~")), std::string::npos);
  // A directory as source fails while reading.
  fs::create_directory(at("srcdir"));
  EXPECT_EQ(VeskFile::copy_file(at("srcdir").c_str(), at("d3").c_str()), -EISDIR);
  EXPECT_NE(log_text().find("copying file " + at("srcdir") + " to " + at("d3~")),
            std::string::npos);
  EXPECT_NE(log_text().find("failed while reading"), std::string::npos);
  std::vector<std::string> expected = {"s", "srcdir"};
  EXPECT_EQ(tree(dir.path()), expected);
}

TEST_F(FileTest, CopyFileReportsAFailedRename) {
  write_text(at("s"), std::string(5000, 'x'));
  refuse_rename_to = at("d");
  const int rc = VeskFile::copy_file(at("s").c_str(), at("d").c_str());
  refuse_rename_to.clear();
  EXPECT_EQ(rc, -EROFS) << "a copy that never reached its name was reported as done";
  EXPECT_NE(log_text().find("renaming file " + at("d~")), std::string::npos) << log_text();
  EXPECT_NE(log_text().find(" to " + at("d") + " failed ("), std::string::npos) << log_text();
  // The temporary file is gone and no destination was made.
  EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"s"});
  // Once the rename works again, the same copy succeeds.
  EXPECT_EQ(VeskFile::copy_file(at("s").c_str(), at("d").c_str()), 0);
  EXPECT_EQ(read_text(at("d")), std::string(5000, 'x'));
}

TEST_F(FileTest, CopyFileIgnoresALinkPlantedAtTheOldTemporaryName) {
  std::string victim = make_outside();
  fs::create_symlink(victim + "/precious", at("d~"));
  write_text(at("s"), "content");
  EXPECT_EQ(VeskFile::copy_file(at("s").c_str(), at("d").c_str()), 0);
  EXPECT_EQ(read_text(at("d")), "content");
  EXPECT_EQ(read_text(victim + "/precious"), "data");
}

TEST_F(FileTest, ReadFileAppends) {
  std::string long_line(3000, 'y');
  write_text(at("t"), "first\n" + long_line + "\nlast");
  AceString text;
  text.append("pre:");
  EXPECT_EQ(VeskFile::read_file(at("t").c_str(), &text), 0);
  AceAttach arena;
  std::string expected = "pre:first\n" + long_line + "\nlast";
  EXPECT_EQ(text.string(&arena), expected);
  EXPECT_EQ(text.length, static_cast<int>(expected.size()));
  EXPECT_EQ(VeskFile::read_file(at("missing").c_str(), &text), -1);
  EXPECT_EQ(text.length, static_cast<int>(expected.size()));
  EXPECT_NE(log_text().find("Could not open '" + at("missing") + "': "), std::string::npos);
}

TEST(VeskFileFixedTexts, RuntimeAndVersion) {
  AceAttach arena;
  EXPECT_STREQ(VeskFile::get_default_runtime(&arena), "../../run");
  EXPECT_STREQ(VeskFile::get_version("/any/path", &arena), "No version info");
}
