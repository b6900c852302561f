/*
 * Runs the same postcode queries on four threads against one shared method and expects no answer
 * to differ. One test uses a method reloaded through a file mapping, the other a method extended
 * with further codes after its build, whose snapshot is made active before the threads start. In
 * both, all changes to the method are finished before the threads begin.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "testing/method_driver.h"
#include "testing/temp_dir.h"

namespace {

constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT,   DastOptions::COMPLETE,
                                        DastOptions::APPROX,  DastOptions::DETECT,
                                        DastOptions::DETECT2, DastOptions::FS_DETECT};

TEST(DimePostCodeThreads, FourThreadsOnOneMappedMethod) {
  std::mt19937 rng(113);
  std::vector<std::string> codes;
  for (int i = 0; i < 2000; ++i) {
    // About a third of the codes are given a leading zero, so that aliases are in play.
    std::string code = rng() % 3 == 0 ? "0" : "";
    while (code.size() < 5) code += static_cast<char>('0' + rng() % 10);
    codes.push_back(code);
  }
  auto b = method_test::build("postcode", "", "-num_cands 500", method_test::numbered(codes));
  ASSERT_GT(b.made, 0);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_EQ(l.rc, b.made);
  std::vector<std::string> queries;
  for (int i = 0; i < 25; ++i) {
    std::string q = codes[rng() % codes.size()];
    q[rng() % q.size()] = static_cast<char>('0' + rng() % 10);
    queries.push_back(q);
  }
  // The first code without its first character: an alias if that was a zero, otherwise a code with
  // one digit missing.
  queries.push_back(codes[0].substr(1));
  queries.push_back("to " + codes[1] + " now");
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, queries, kCalls, 4), 0);
}

// The same with codes added since the build: the threads share the instant automaton's record.
TEST(DimePostCodeThreads, FourThreadsWithInstantAdditions) {
  std::mt19937 rng(1130);
  // Takes the generator by reference, so each call moves it on; a copy would return the same code
  // every time.
  auto code = [&rng] {
    std::string c = rng() % 3 == 0 ? "0" : "";
    while (c.size() < 5) c += static_cast<char>('0' + rng() % 10);
    return c;
  };
  std::vector<std::string> codes;
  for (int i = 0; i < 500; ++i) codes.push_back(code());
  auto b = method_test::build("postcode", "", "-num_cands 500", method_test::numbered(codes));
  ASSERT_GT(b.made, 0);
  TempDir dir;
  AceFileMapMem mem(dir.file("pc").c_str(), 1u << 18);
  DastBaseMethod& m = *b.method;
  // The build used ids 1 to 500, so the additions start at 501. The extension is attached, created
  // and committed before the writer lock is taken and additions are switched on.
  ASSERT_EQ(m.instant_extend(&mem, 501, 0), 0);
  m.instant_ext_create();
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(mem.lock_writer(), 0);
  ASSERT_EQ(m.set_instant_enabled(true), 0);
  std::vector<std::string> added;
  for (uint32_t id = 501; id < 801; ++id) {
    // About a quarter of the additions repeat a code from the build, which then has records on
    // both sides.
    added.push_back(rng() % 4 ? code() : codes[rng() % codes.size()]);
    ASSERT_EQ(m.add_instant_item(id, added.back().c_str(), nullptr), static_cast<int>(id));
  }
  mem.unlock_writer();
  // Sized and filled after the last addition, so the activated state includes all 300. A second
  // iterator is needed to read the record from its beginning.
  Snapshot record(m.snapshot_len());
  SnapshotIter words(&record);
  m.create_snapshot(&words);
  SnapshotIter reading(&record);
  ASSERT_GE(m.activate_snapshot(&reading), 0);
  std::vector<std::string> queries;
  for (int i = 0; i < 25; ++i) {
    std::string q = added[rng() % added.size()];
    q[rng() % q.size()] = static_cast<char>('0' + rng() % 10);
    queries.push_back(q);
  }
  queries.push_back(added[0].substr(1));
  queries.push_back("to " + added[1] + " now");
  EXPECT_EQ(method_test::mismatches_on_threads(m, queries, kCalls, 4), 0);
}

}  // namespace
