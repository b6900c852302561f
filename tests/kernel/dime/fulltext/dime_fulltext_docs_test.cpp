/*
 * Checks the writer that appends texts to document files and the cache of streams that reads them
 * back. A text is stored with a closing zero byte, and put_string answers with its start offset as
 * thirteen decimal digits. The writer keeps a current file between calls, so a null path continues
 * the file of the last successful call. The tests close the writer before they compare the raw
 * bytes on disk. The read cache counts its requests and closes streams by how long ago they were
 * last asked for.
 */
#include "kernel/dime/fulltext/dime_fulltext_docs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string message(const AceException& e) {
  return e.dyn_cond ? e.dyn_cond : "";
}

// The offsets are running sums of text lengths plus one zero byte: "hello" takes 6 bytes, so "abc"
// starts at 6, and the empty text starts at 6 + 4 = 10. With with_path set, the path and a '#'
// stand before the digits.
TEST(DimeFulltextDocs, WriterReferences) {
  TempDir dir;
  std::string a = dir.file("a.bin");
  std::string long_name = dir.file(std::string(200, 'x'));
  struct Case {
    std::string path;
    std::string text;
    int with_path;
    std::string expected;
  };
  const Case cases[] = {
      {a, "hello", 0, "0000000000000"},
      {a, "abc", 0, "0000000000006"},
      {a, "", 1, a + "#0000000000010"},
      {long_name, "x", 1, long_name + "#0000000000000"},
      {long_name, "y", 1, long_name + "#0000000000002"},
  };
  WriteFileCache writer;
  for (const auto& c : cases)
    EXPECT_EQ(writer.put_string(c.path.c_str(), c.text.c_str(), c.with_path), c.expected)
        << c.path.size() << " " << c.text;
  EXPECT_EQ(writer.close(), 2);
  // The length is given because the bytes contain zeros: 6 + 4 + 1 = 11, the last one being the
  // empty text.
  EXPECT_EQ(slurp(a), std::string("hello\0abc\0\0", 11));
}

TEST(DimeFulltextDocs, TwoFilesAlternatelyGrowAtTheirOwnEnd) {
  TempDir dir;
  std::string a = dir.file("a"), b = dir.file("b");
  WriteFileCache writer;
  EXPECT_STREQ(writer.put_string(a.c_str(), "one", 0), "0000000000000");
  EXPECT_STREQ(writer.put_string(b.c_str(), "two!", 0), "0000000000000");
  EXPECT_STREQ(writer.put_string(a.c_str(), "three", 0), "0000000000004");
  // The null path goes on in "a", the file of the call before, at 4 + 6 = 10.
  EXPECT_STREQ(writer.put_string(nullptr, "four", 0), "0000000000010");
  EXPECT_STREQ(writer.put_string(b.c_str(), "x", 0), "0000000000005");
  EXPECT_EQ(writer.open_files(), 2);
  writer.close();
  EXPECT_EQ(slurp(a), std::string("one\0three\0four\0", 15));
  EXPECT_EQ(slurp(b), std::string("two!\0x\0", 7));
}

TEST(DimeFulltextDocs, CloseStartsAFileAgainAndForgetsTheCurrentOne) {
  TempDir dir;
  std::string a = dir.file("a");
  WriteFileCache writer;
  EXPECT_SETUP(writer.put_string(a.c_str(), "first", 0));
  writer.close();
  EXPECT_EQ(writer.current_name(), nullptr);
  // Without a name there is nothing to write to.
  EXPECT_THROW((void)writer.put_string(nullptr, "lost", 0), AceException);
  // A path used again after close is written from offset 0, so "first" is gone from the file.
  EXPECT_STREQ(writer.put_string(a.c_str(), "again", 0), "0000000000000");
  writer.close();
  EXPECT_EQ(slurp(a), std::string("again\0", 6));
}

TEST(DimeFulltextDocs, UnopenablePathsThrowAndNeverWriteElsewhere) {
  TempDir dir;
  std::string a = dir.file("a");
  // Neither a directory nor a file below a missing directory can be opened for writing.
  const std::string bad[] = {dir.path().string(), dir.file("missing/sub/file")};
  for (const auto& path : bad) {
    WriteFileCache writer;
    EXPECT_SETUP(writer.put_string(a.c_str(), "kept", 0));
    try {
      EXPECT_SETUP(writer.put_string(path.c_str(), "text", 0));
      ADD_FAILURE() << path;
    } catch (const AceException& e) {
      EXPECT_EQ(message(e), "Unable to open file for writing '" + path + "'");
    }
    // The failed name leaves no current file: the text does not land in "a".
    EXPECT_THROW((void)writer.put_string(nullptr, "stray", 0), AceException);
    writer.close();
    EXPECT_EQ(slurp(a), std::string("kept\0", 5));
  }
  WriteFileCache fresh;
  EXPECT_THROW((void)fresh.put_string(nullptr, "text", 0), AceException);
}

TEST(DimeFulltextDocs, ReadCacheClosesFilesUnusedInTheLastRequests) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) {
    paths.push_back(dir.file("d" + std::to_string(i)));
    std::ofstream(paths.back()) << "text " << i;
  }
  ReadFileCache cache;
  // Fills the cache to exactly 500 streams, the most it holds before it starts closing.
  for (int i = 0; i < 500; ++i) ASSERT_NE(cache.get_stream(paths[i].c_str()), nullptr);
  EXPECT_EQ(cache.open_files(), 500);
  // A file still open comes back as the same stream.
  FILE* again = cache.get_stream(paths[499].c_str());
  EXPECT_EQ(again, cache.get_stream(paths[499].c_str()));
  EXPECT_EQ(cache.open_files(), 500);
  // The 501st open file closes every file not used in the last 100 requests.
  ASSERT_NE(cache.get_stream(paths[500].c_str()), nullptr);
  EXPECT_LE(cache.open_files(), 100);
  // The entry of a closed file stays in the cache with a null stream; paths[0] was last used by
  // the first request, paths[499] by the latest ones.
  EXPECT_EQ(cache.find(paths[0].c_str())->file, nullptr);
  EXPECT_NE(cache.find(paths[499].c_str())->file, nullptr);
  for (int i = 501; i < 600; ++i) ASSERT_NE(cache.get_stream(paths[i].c_str()), nullptr);
  // A closed file reopens, and its size stays known.
  FILE* reopened = cache.get_stream(paths[0].c_str());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(cache.current()->size, 6);
  char buffer[16] = {};
  std::fseek(reopened, 0, SEEK_SET);
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, reopened), 6u);
  EXPECT_STREQ(buffer, "text 0");
  cache.reset();
  EXPECT_EQ(cache.open_files(), 0);
  EXPECT_EQ(cache.use_counter(), 0);
  EXPECT_EQ(cache.current(), nullptr);
  // reset closes the streams and zeroes the request counter but keeps the entries with their
  // sizes.
  EXPECT_EQ(cache.find(paths[0].c_str())->size, 6);
  EXPECT_EQ(cache.get_stream(dir.file("none").c_str()), nullptr);
}

}  // namespace
