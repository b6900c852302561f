/*
 * Tests a set of string keys with 64-bit counters that is kept in memory and written to numbered
 * run files, by flush or when its memory reaches a bound. Updates add to a key's counter, and a
 * reader merges the runs with memory in key order, summing equal keys, so a flush must not change
 * what is read. The empty key is part of each set, even one without updates. Destroying a set
 * deletes its runs. Further cases cover failed flushes, links, shared folders, and a multi set
 * that merges several members.
 */
#include "kernel/ace/ace_bset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, unsigned long long>>;

// The reader belongs to the caller and returns null at the end. Each key is copied into a string
// before the next call, so the result does not depend on the reader's storage.
Pairs read_all(AceBSInterface* set) {
  std::unique_ptr<AceSetReader> reader(set->create_reader());
  Pairs out;
  unsigned long long value = 0;
  while (const char* key = reader->get_next(&value)) out.emplace_back(key, value);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

TEST(AceBoundedSet, BoundIsRaisedToOneMebibyte) {
  struct Case {
    long long given, kept;
  };
  const Case cases[] = {{0, 1048576}, {-5, 1048576}, {1048575, 1048576}, {5000000, 5000000}};
  for (const auto& c : cases) EXPECT_EQ(AceBoundedSet("x", c.given).get_bound(), c.kept);
}

TEST(AceBoundedSet, EmptySetWritesNothing) {
  TempDir dir;
  std::string base = dir.file("b");
  AceBoundedSet set(base.c_str(), 0);
  EXPECT_EQ(set.update("", 0), 0);
  // An update with a null key returns 0 and adds nothing: the 5 does not appear in what is read
  // below.
  EXPECT_EQ(set.update(nullptr, 5), 0);
  // With just the empty key at 0 there is nothing to store, so flush succeeds without making a
  // run.
  EXPECT_EQ(set.flush(), 0);
  EXPECT_EQ(set.get_runs(), 0);
  EXPECT_FALSE(exists(base + ".0.bset"));
  EXPECT_EQ(read_all(&set), (Pairs{{"", 0}}));
  EXPECT_EQ(set.exact_size(), 1);
}

TEST(AceBoundedSet, MemoryAloneReadsInOrder) {
  AceBoundedSet set("unused", 0);
  for (const char* k : {"pear", "apple", "fig", "apple"}) EXPECT_TRUE(succeeded(set.update(k, 2)));
  EXPECT_EQ(read_all(&set), (Pairs{{"", 0}, {"apple", 4}, {"fig", 2}, {"pear", 2}}));
  EXPECT_EQ(set.estimated_size(), 4);
  EXPECT_EQ(set.exact_size(), 4);
  // Starting at -1 shows that the set overwrites the figure; adding to it would give 16039.
  long long memory = -1;
  EXPECT_EQ(set.estimate_heap(&memory), 4);
  EXPECT_EQ(memory, 16040);
}

TEST(AceBoundedSet, FlushesSumAcrossRunsAndAreRemoved) {
  TempDir dir;
  std::string base = dir.file("stats");
  CaptureDefault capture;
  {
    AceBoundedSet set(base.c_str(), 0);
    EXPECT_TRUE(succeeded(set.update("same", 3)));
    EXPECT_TRUE(succeeded(set.update("only0", 1)));
    ASSERT_EQ(set.flush(), 0);
    // One line per key, in key order: counter, tab, key. The empty key comes first, with 0 because
    // nothing was added to it.
    EXPECT_EQ(slurp(base + ".0.bset"), "0\t\n1\tonly0\n3\tsame\n");
    EXPECT_EQ(set.get_current_memory(), 16040);
    EXPECT_EQ(set.get_dumped_mem(), 16040);
    EXPECT_TRUE(succeeded(set.update("same", 4)));
    ASSERT_EQ(set.flush(), 0);
    EXPECT_TRUE(succeeded(set.update("", 9)));
    ASSERT_EQ(set.flush(), 0);
    EXPECT_TRUE(succeeded(set.update("same", 10)));
    for (int run = 0; run < 3; ++run)
      EXPECT_TRUE(exists(base + "." + std::to_string(run) + ".bset"));
    // "same" is 3 + 4 + 10 over two runs and memory, and the 9 for the empty key comes from the
    // third run.
    EXPECT_EQ(read_all(&set), (Pairs{{"", 9}, {"only0", 1}, {"same", 17}}));
    // The estimate adds up the entries of the three runs and of memory without merging, so
    // repeated keys count again and the empty key counts four times. exact_size merges and finds
    // 3.
    EXPECT_EQ(set.estimated_size(), 3 + 2 + 1 + 2);
    EXPECT_EQ(set.exact_size(), 3);
    long long memory = 0;
    set.estimate_heap(&memory);
    EXPECT_EQ(memory, 4 * 16040);
    EXPECT_EQ(capture.all().find("Flushing bounded set to file '" + base + ".0.bset'") !=
                  std::string::npos,
              true);
  }
  for (int run = 0; run < 3; ++run)
    EXPECT_FALSE(exists(base + "." + std::to_string(run) + ".bset"));
}

TEST(AceBoundedSet, FlushesAtTheBound) {
  TempDir dir;
  std::string base = dir.file("big");
  std::map<std::string, unsigned long long> model;
  std::mt19937 rng(9);
  {
    CaptureDefault quiet;
    AceBoundedSet set(base.c_str(), 1 << 20);
    for (int i = 0; i < 120000; ++i) {
      std::string key = "key" + std::to_string(rng() % 40000);
      unsigned long long v = rng() % 5;
      ASSERT_EQ(set.update(key.c_str(), v), 0);
      model[key] += v;
      // The bound is not exact: an update may take memory past it, but by less than 2 * 16040.
      ASSERT_LT(set.get_current_memory(), set.get_bound() + 2 * 16040);
    }
    // Puts the empty key into the model, since the set reports it although no update used it.
    model[""] += 0;
    EXPECT_GE(set.get_runs(), 1);
    Pairs expected(model.begin(), model.end());
    EXPECT_EQ(read_all(&set), expected);
    EXPECT_EQ(set.exact_size(), (long long)model.size());
    EXPECT_EQ(set.remove(), 0);
    EXPECT_FALSE(exists(base + ".0.bset"));
    EXPECT_EQ(read_all(&set), (Pairs{{"", 0}}));
  }
}

TEST(AceBoundedSet, RepeatedKeysCountTheSameWhateverIsReadBetween) {
  // More distinct keys than the set remembers in front of its tree, most of them repeated, and
  // the set read, sized and flushed part way: every reading sees every update made before it.
  TempDir dir;
  std::string base = dir.file("front");
  std::map<std::string, unsigned long long> model{{"", 0}};
  std::mt19937 rng(21);
  CaptureDefault quiet;
  AceBoundedSet set(base.c_str(), 64ll << 20);
  for (int i = 1; i <= 300000; ++i) {
    const uint32_t draw = rng() % 90000;
    // draw * draw wraps modulo 2^32 for draws from 65536 up. That does not matter here: the model
    // gets the same key, and the remainder stays in 0..90000.
    std::string key = "k" + std::to_string(draw * draw % 90001);
    const unsigned long long v = 1 + rng() % 3;
    ASSERT_EQ(set.update(key.c_str(), v), 0);
    model[key] += v;
    if (i % 100000 == 0) {
      EXPECT_EQ(read_all(&set), Pairs(model.begin(), model.end())) << i;
      EXPECT_EQ(set.exact_size(), static_cast<long long>(model.size())) << i;
    }
    // Falls between the readings at 100000 and 200000, so the later ones merge a run with memory.
    if (i == 150000) ASSERT_EQ(set.flush(), 0);
  }
  EXPECT_EQ(read_all(&set), Pairs(model.begin(), model.end()));
  unsigned long long* slot = set.get_tree()->search("k0");
  ASSERT_NE(slot, nullptr);
  EXPECT_GT(*slot, 0u);
}

TEST(AceBoundedSet, CountersAboveTheSignedRange) {
  TempDir dir;
  std::string base = dir.file("u");
  CaptureDefault quiet;
  AceBoundedSet set(base.c_str(), 0);
  unsigned long long big = (1ULL << 63) + 12345;
  EXPECT_TRUE(succeeded(set.update("k", big)));
  ASSERT_EQ(set.flush(), 0);
  // Runs hold the counter as a signed number: 2^63 + 12345 is written as -2^63 + 12345, and
  // reading turns it back into the unsigned value.
  EXPECT_NE(slurp(base + ".0.bset").find("\n-9223372036854763463\tk\n"), std::string::npos);
  EXPECT_EQ(read_all(&set), (Pairs{{"", 0}, {"k", big}}));
  // Sums wrap modulo 2^64.
  EXPECT_TRUE(succeeded(set.update("k", ~0ULL)));
  EXPECT_EQ(read_all(&set), (Pairs{{"", 0}, {"k", big - 1}}));
}

TEST(AceBoundedSet, KeysWithLineBreaksSurviveARun) {
  TempDir dir;
  std::string base = dir.file("esc");
  CaptureDefault quiet;
  AceBoundedSet set(base.c_str(), 0);
  // A run has one line per key, so line breaks inside keys need escaping, and so does the
  // backslash: otherwise the real line break in the first key and the backslash followed by n in
  // the third could not be told apart.
  const char* keys[] = {"a\nb", "a\rb", "a\\nb", "\\", "x\r\n", "tab\tin"};
  for (const char* k : keys) EXPECT_TRUE(succeeded(set.update(k, 1)));
  ASSERT_EQ(set.flush(), 0);
  // The same keys again, now in memory. A key changed on its way through the file would be listed
  // apart from its twin with 1 each, not once with 2.
  for (const char* k : keys) EXPECT_TRUE(succeeded(set.update(k, 1)));
  Pairs expected = {{"", 0}};
  for (const char* k : keys) expected.emplace_back(k, 2);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read_all(&set), expected);
  EXPECT_EQ(set.exact_size(), 7);
}

TEST(AceBoundedSet, FailedFlushLosesNothing) {
  TempDir dir;
  std::string base = dir.file("no/such/dir/base");
  CaptureDefault capture;
  AceBoundedSet set(base.c_str(), 0);
  EXPECT_TRUE(succeeded(set.update("k", 5)));
  // The folder does not exist, so the run cannot be made. The entry has to stay in memory and
  // nothing may be counted as flushed, or the 5 would be lost.
  EXPECT_EQ(set.flush(), -1);
  EXPECT_EQ(set.get_runs(), 0);
  EXPECT_EQ(set.get_dumped_mem(), 0);
  EXPECT_EQ(set.get_flushed_entries(), 0);
  EXPECT_EQ(read_all(&set), (Pairs{{"", 0}, {"k", 5}}));
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
}

TEST(AceBoundedSet, ExistingRunFileAndLinksAreNotFollowed) {
  TempDir dir;
  std::string base = dir.file("old");
  std::string victim = dir.file("victim");
  { std::ofstream(victim) << "precious"; }
  ASSERT_EQ(::symlink(victim.c_str(), (base + ".0.bset").c_str()), 0);
  CaptureDefault capture;
  {
    AceBoundedSet set(base.c_str(), 0);
    EXPECT_TRUE(succeeded(set.update("k", 1)));
    ASSERT_EQ(set.flush(), 0);
    EXPECT_NE(capture.all().find("Target file '" + base +
                                 ".0.bset' does already exist and will be overwritten. Did the "
                                 "previous build exit cleanly?"),
              std::string::npos);
    struct stat st;
    // lstat looks at the name itself; stat would follow a link left in place and report the
    // victim, which is a regular file too.
    ASSERT_EQ(::lstat((base + ".0.bset").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all(&set), (Pairs{{"", 0}, {"k", 1}}));
  }
  EXPECT_EQ(slurp(victim), "precious");
}

TEST(AceBoundedSet, SharedFolderGetsAPrivateRunFolder) {
  TempDir dir;
  std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // The mode given to mkdir is cut by the umask, so chmod sets the world-writable, sticky mode
  // exactly.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::string base = shared + "/stats";
  std::string run_base;
  CaptureDefault quiet;
  {
    AceBoundedSet set(base.c_str(), 0);
    EXPECT_TRUE(succeeded(set.update("k", 1)));
    ASSERT_EQ(set.flush(), 0);
    run_base = set.get_run_base();
    EXPECT_NE(run_base, base);
    EXPECT_EQ(run_base.rfind(shared + "/stats.", 0), 0u);
    EXPECT_FALSE(exists(base + ".0.bset"));
    EXPECT_TRUE(exists(run_base + ".0.bset"));
    struct stat st;
    std::string folder = run_base.substr(0, run_base.rfind('/'));
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_all(&set), (Pairs{{"", 0}, {"k", 1}}));
  }
  EXPECT_FALSE(exists(run_base + ".0.bset"));
  // The private folder has to go along with its run, not just the file.
  EXPECT_TRUE(std::filesystem::is_empty(shared));
}

TEST(AceBoundedSet, RemoveFilesCountsWhatWasThere) {
  TempDir dir;
  std::string base = dir.file("rf");
  CaptureDefault quiet;
  AceBoundedSet set(base.c_str(), 0);
  EXPECT_EQ(set.remove_files(0, 5), 0);
  EXPECT_TRUE(succeeded(set.update("a", 1)));
  EXPECT_TRUE(succeeded(set.flush()));
  EXPECT_TRUE(succeeded(set.update("b", 1)));
  EXPECT_TRUE(succeeded(set.flush()));
  // Returns the number of files deleted: run 1 was there, the later ones in the range were not.
  // Run 0 lies before the range and stays.
  EXPECT_EQ(set.remove_files(1, 4), 1);
  EXPECT_TRUE(exists(base + ".0.bset"));
  EXPECT_FALSE(exists(base + ".1.bset"));
  // A missing run file makes a reader throw.
  EXPECT_THROW(std::unique_ptr<AceSetReader>(set.create_reader()), AceException);
}

TEST(MultiBoundedSet, MergesItsMembers) {
  TempDir dir;
  CaptureDefault quiet;
  std::map<std::string, unsigned long long> model = {{"", 0}};
  MultiBoundedSet multi;
  multi.n = 3;
  multi.members = new AceBSInterface*[3];
  std::mt19937 rng(4);
  for (int m = 0; m < 3; ++m) {
    auto* set = new AceBoundedSet(dir.file("w" + std::to_string(m)).c_str(), 0);
    multi.members[m] = set;
    for (int i = 0; i < 300; ++i) {
      std::string key = "v" + std::to_string(rng() % 100);
      // The members draw from the same 100 keys and add 1, 2 or 3 each, so the totals match only
      // if equal keys are summed across members.
      EXPECT_TRUE(succeeded(set->update(key.c_str(), 1 + m)));
      model[key] += 1 + m;
      // Flushes at 0, 97, 194 and 291, which leaves the last eight updates of each member in
      // memory.
      if (i % 97 == 0) EXPECT_TRUE(succeeded(set->flush()));
    }
  }
  EXPECT_EQ(multi.update("late", 7), 0);
  model["late"] += 7;
  Pairs expected(model.begin(), model.end());
  EXPECT_EQ(read_all(&multi), expected);
  EXPECT_EQ(multi.exact_size(), (long long)model.size());
  long long estimated = 0;
  for (int m = 0; m < 3; ++m) estimated += multi.members[m]->estimated_size();
  EXPECT_EQ(multi.estimated_size(), estimated);
  // Unlike the single set, which overwrites the figure, a multi set adds to it, so the 100 stays
  // in the sum.
  long long memory = 100;
  EXPECT_EQ(multi.estimate_heap(&memory), estimated);
  EXPECT_EQ(memory, 100 + multi.get_dumped_mem());
  EXPECT_EQ(multi.flush(), 0);
  EXPECT_EQ(read_all(&multi), expected);
  std::unique_ptr<AceSetReader> reader(multi.create_reader());
  const char* key = nullptr;
  long long value = -1;
  EXPECT_EQ(reader->read_line(&key, &value), 1);
  EXPECT_STREQ(key, "");
  // The merged reader goes forward only, so rewind fails.
  EXPECT_EQ(reader->rewind(), -1);
}

}  // namespace
