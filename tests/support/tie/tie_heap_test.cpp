/*
 * Tests a heap that hands out the element with the smallest priority first, and a function that
 * opens numbered temporary files. The heap is checked with fixed cases for growth and comparison,
 * then with random operations mirrored in a multimap. The file tests cover the name, the
 * permissions and the refusal of existing entries, and read the reason of a failure from the
 * AceException thrown.
 */
#include "support/tie/tie_heap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "kernel/ace/ace_exception.h"
#include "testing/temp_dir.h"

namespace {

TEST(HandleHeap, RoomDoublesAtTheHundredAndFirstPush) {
  HandleHeap heap;
  EXPECT_EQ(heap.room(), 100u);
  for (int i = 0; i < 100; ++i) heap.push(i, 100 - i);
  EXPECT_EQ(heap.room(), 100u);
  // Priorities so far run from 100 for element 0 down to 1 for element 99. Priority 0 puts element
  // 100 on top, and 99 follows, which shows that the order survives the growth.
  heap.push(100, 0);
  EXPECT_EQ(heap.room(), 200u);
  EXPECT_EQ(heap.fetch(), 100);
  EXPECT_EQ(heap.fetch(), 99);
}

TEST(HandleHeap, CompareNeverOverflowsAtTheEndsOfTheRange) {
  struct Case {
    int a, b, sign;
  };
  const Case cases[] = {{INT_MAX, -1, 1},      {-1, INT_MAX, -1}, {INT_MIN, INT_MAX, -1},
                        {INT_MAX, INT_MIN, 1}, {5, 5, 0},         {INT_MIN, INT_MIN, 0}};
  for (const auto& c : cases) {
    HandlePrio a{c.a, 0}, b{c.b, 0};
    int r = hp_cmp(&a, &b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1. A plain subtraction
    // would overflow for INT_MAX and -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// Every operation against a plain multimap of (priority, element): whatever leaves the top
// must hold the smallest priority there is, and nothing is lost or made up.
TEST(HandleHeap, AgreesWithAnOrderedReferenceOnSeededOperations) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> op(0, 9);
  // Only 101 priorities for hundreds of entries, so ties are common.
  std::uniform_int_distribution<int> prio(-50, 50);
  for (int round = 0; round < 20; ++round) {
    HandleHeap heap;
    std::multimap<int, int> reference;  // prio -> elem
    int next = 0;
    // Removes elem from the reference if it is among the entries with the lowest priority; any of
    // several equal ones will do. The void() keeps the lambda's return type void, which the fatal
    // assertions need, and these leave the lambda, not the test.
    auto take = [&](int elem) {
      ASSERT_FALSE(reference.empty());
      int low = reference.begin()->first;
      auto [from, to] = reference.equal_range(low);
      for (auto it = from; it != to; ++it)
        if (it->second == elem) return reference.erase(it), void();
      FAIL() << "element " << elem << " does not hold the smallest priority " << low;
    };
    for (int step = 0; step < 3000; ++step) {
      int o = op(rng);
      // Half of the draws push and two in ten fetch, so a round ends with roughly 900 entries,
      // well past the first room of 100. On an empty heap, draws 5 and 6 try substitute, which
      // must return -1 and still insert.
      if (o < 5 || reference.empty()) {
        int p = prio(rng);
        if (reference.empty() && o >= 5 && o < 7) {
          EXPECT_EQ(heap.substitute(next, p), -1);
        } else {
          heap.push(next, p);
        }
        reference.emplace(p, next++);
      } else if (o < 7) {
        int p = prio(rng);
        int former = heap.substitute(next, p);
        // The former top leaves the reference before the new entry joins. With a top of 3 and a
        // new priority of -7, the other order would make -7 the lowest and fail the check.
        take(former);
        reference.emplace(p, next++);
      } else if (o < 8) {
        int p = prio(rng);
        int elem = heap.demote(p);
        // The element is taken out at its old priority and put back below at the new one.
        take(elem);
        reference.emplace(p, elem);
      } else {
        int top = heap.minimum();
        int fetched = heap.fetch();
        EXPECT_EQ(top, fetched);
        take(fetched);
      }
      ASSERT_EQ(heap.count, reference.size());
    }
    while (!heap.empty()) take(heap.fetch());
    EXPECT_TRUE(reference.empty());
    EXPECT_EQ(heap.fetch(), -1);
    EXPECT_EQ(heap.minimum(), -1);
  }
}

// A file that cannot be opened reads as an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenTmpFile, NamesTheFileWithAPaddedNumber) {
  TempDir dir;
  const std::string d = dir.path().string();
  struct Case {
    long long number;
    const char* file;
  };
  // The sign counts toward the three places, so -5 becomes -05, and longer numbers are not cut.
  const Case cases[] = {
      {7, "run.007.tmp"}, {-5, "run.-05.tmp"}, {1234, "run.1234.tmp"}, {0, "run.000.tmp"}};
  for (const auto& c : cases) {
    FILE* f = open_tmp_file(d.c_str(), "run", c.number, "wb");
    ASSERT_NE(f, nullptr) << c.file;
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(read_all(dir.file(c.file)), "x") << c.file;
  }
  // Without a directory the name is taken from the working directory.
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  FILE* f = open_tmp_file(nullptr, "plain", 7, "wb");
  // Restored before the assertion, which would otherwise return and leave later tests in the
  // temporary directory.
  std::filesystem::current_path(cwd);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(dir.file("plain.007.tmp")));
}

TEST(OpenTmpFile, LongDirectoriesAndNamesAreUsedWhole) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  // Twelve parts of 200 characters make a path of over 2400, while each single name stays within
  // the usual limit of 255.
  for (int i = 0; i < 12; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const std::string name(240, 'n');
  FILE* f = open_tmp_file(deep.c_str(), name.c_str(), 3, "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(deep / (name + ".003.tmp")));
}

TEST(OpenTmpFile, CreatesForTheOwnerOnlyAndReadsBack) {
  TempDir dir;
  FILE* f = open_tmp_file(dir.path().c_str(), "own", 1, "w+b");
  ASSERT_NE(f, nullptr);
  std::fputs("data", f);
  // A stream open for update needs a repositioning call between writing and reading.
  std::rewind(f);
  char back[5] = {};
  EXPECT_EQ(std::fread(back, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_STREQ(back, "data");
  struct stat st;
  ASSERT_EQ(stat(dir.file("own.001.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A reading mode opens the file made before.
  f = open_tmp_file(dir.path().c_str(), "own", 1, "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'd');
  std::fclose(f);
}

std::string message_of(const AceException& e) {
  return e.dyn_cond ? e.dyn_cond : "";
}

// What another user of a shared directory may have put under the name beforehand.
TEST(OpenTmpFile, RefusesWhatIsAlreadyThere) {
  TempDir dir;
  const std::string target = dir.file("victim");
  std::ofstream(target) << "keep";
  std::ofstream(dir.file("old.007.tmp")) << "old";
  ASSERT_EQ(symlink(target.c_str(), dir.file("link.007.tmp").c_str()), 0);
  for (const char* name : {"old", "link"}) {
    // With a plain fopen, wb and w+ would empty the file, through the link too, and ab would open
    // it for appending.
    for (const char* mode : {"wb", "ab", "w+"}) {
      try {
        open_tmp_file(dir.path().c_str(), name, 7, mode);
        ADD_FAILURE() << name << " opened with " << mode;
      } catch (const AceException& e) {
        EXPECT_STREQ(e.cond, "Cannot open temporary file");
        EXPECT_EQ(message_of(e), "'" + dir.file(std::string(name) + ".007.tmp") + "'");
      }
    }
  }
  EXPECT_EQ(read_all(target), "keep");
  EXPECT_EQ(read_all(dir.file("old.007.tmp")), "old");
}

TEST(OpenTmpFile, AMissingDirectoryThrowsWithThePath) {
  try {
    open_tmp_file("/no/such/dir", "run", 7, "wb");
    FAIL() << "opened";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Cannot open temporary file");
    EXPECT_EQ(message_of(e), "'/no/such/dir/run.007.tmp'");
  }
}

}  // namespace
