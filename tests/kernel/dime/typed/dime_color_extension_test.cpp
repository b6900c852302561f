// The COLOR method's instant update: colours added at run time in shared memory, the writer
// lock shared by two writers, snapshots, and a method that took random additions answering as
// one built with them.

#include "kernel/dime/typed/dime_color_extension.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/child_process.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// No minimum quality and a very high candidate limit keep results from being cut off, so two
// methods can be compared on their complete answers.
constexpr const char* kRecall = "-min_value 0 -num_cands 100000";

// A built COLOR method joined to a shared memory file. The steps have a fixed order: build the
// static part, attach the memory with the first record id open for additions, create or load the
// shared state, then enable updates. The first object on a path must create; later ones on that
// path load.
struct Extended {
  Extended(const std::string& path, const std::vector<Line>& lines, uint32_t first, bool create,
           const char* options = "") {
    built = method_test::build("color", options, kRecall, lines);
    method = built.method.get();
    mem = std::make_unique<AceFileMapMem>(path.c_str(), 1u << 18);
    EXPECT_EQ(method->instant_extend(mem.get(), first, 0), 0);
    if (create) {
      method->instant_ext_create();
      // Commits the new empty state, which is what the loading branch of another object on the
      // same path will find.
      EXPECT_EQ(mem->commit(), 0);
    } else {
      EXPECT_EQ(method->instant_ext_load(), 0);
    }
    EXPECT_EQ(method->set_instant_enabled(true), 0);
  }
  method_test::Built built;
  DastBaseMethod* method = nullptr;
  std::unique_ptr<AceFileMapMem> mem;
};

// The memory allows additions from record 10 on, and the RGB space is chosen so that colours are
// shown as the hex text that was added.
TEST(DimeColorExtension, SharedIdsSparseRecordsAndSnapshots) {
  QuietReporter quiet;
  TempDir dir;
  Extended x(dir.file("c"), {{"#ff0000", 1}}, 10, true, "-internal_cs 1");
  ASSERT_EQ(x.mem->lock_writer(), 0);
  EXPECT_EQ(x.method->snapshot_len(), 2u);
  // Two records of one colour: one id, one candidate with both.
  ASSERT_EQ(x.method->add_instant_item(15, "#00ff00", nullptr), 15);
  // Record 12 comes after 15 on purpose: ids need not arrive in rising order, yet the candidate
  // lists them sorted.
  ASSERT_EQ(x.method->add_instant_item(12, "#00ff00", nullptr), 12);
  EXPECT_EQ(method_test::lookup(*x.method, "#00ff00", DastOptions::EXACT)["#00ff00"],
            (Cand{255, {12, 15}}));
  AceAttach arena;
  EXPECT_STREQ(x.method->show(15, &arena), "#00ff00");
  // Ids skipped between the additions, and 16 beyond the last one, must show nothing rather than a
  // neighbour's colour.
  for (uint32_t gap : {10u, 11u, 13u, 14u, 16u})
    EXPECT_EQ(x.method->show(gap, &arena), nullptr) << gap;
  // A colour appended after the active snapshot gives no candidate until the next one.
  auto r = record_of(*x.method);
  activate_whole(x.method, r.get());
  ASSERT_EQ(x.method->add_instant_item(16, "#0000ff", nullptr), 16);
  EXPECT_EQ(method_test::lookup(*x.method, "#0000ff", DastOptions::EXACT).count("#0000ff"), 0u);
  (void)x.method->release_snapshot();
  EXPECT_EQ(method_test::lookup(*x.method, "#0000ff", DastOptions::EXACT)["#0000ff"],
            (Cand{255, {16}}));
  x.mem->unlock_writer();
  // The same kind of call that succeeded above fails once the writer lock has been given up.
  EXPECT_EQ(x.method->add_instant_item(17, "#0000ff", nullptr), -1);
}

// Two writers of one memory adding the same new colours in turn give each colour one id.
TEST(DimeColorExtension, TwoWritersShareTheColours) {
  QuietReporter quiet;
  TempDir dir;
  Extended a(dir.file("c"), {{"#ff0000", 1}}, 10, true, "-internal_cs 1");
  Extended b(dir.file("c"), {{"#ff0000", 1}}, 10, false, "-internal_cs 1");
  // The counter is shared by both writers, so no record id is used twice: ten rounds of two
  // colours fill records 10 to 29.
  uint32_t record = 10;
  for (int round = 0; round < 10; ++round) {
    Extended& w = round % 2 ? b : a;
    ASSERT_EQ(w.mem->lock_writer(), 0);
    for (const char* c : {"#102030", "#405060"}) {
      ASSERT_EQ(w.method->add_instant_item(record, c, nullptr), static_cast<int>(record));
      ++record;
    }
    // The commit comes before the unlock, so that the other writer, which takes the lock next,
    // starts from these additions and finds the colours already numbered.
    ASSERT_EQ(w.mem->commit(), 0);
    w.mem->unlock_writer();
  }
  // A third object, loaded after all the writing, sees only what reached the shared memory. Twenty
  // records on two colours leave ten records for each.
  Extended c(dir.file("c"), {{"#ff0000", 1}}, 10, false, "-internal_cs 1");
  auto* ext = dynamic_cast<DimeColorInstantExt*>(
      static_cast<DimeColorMethod*>(c.method)->instant_extension());
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->num_colors(), 2u);
  EXPECT_EQ(ext->known_colors(), 2u);
  EXPECT_EQ(method_test::lookup(*c.method, "#102030", DastOptions::EXACT)["#102030"].ids.size(),
            10u);
}

// Random additions (colours the build knew, new ones, repeats, records without a colour)
// answer every query as the method built with them, in RGB and HSV.
TEST(DimeColorExtension, AddedAnswersAsRebuilt) {
  QuietReporter quiet;
  std::mt19937 rng(104);
  // Draws from the first pool colours of a fixed sequence; k = 10 gives 370, 910 and 130 modulo
  // 256, which is #728e82. Since 37 is odd, the red part differs for each k below 256, so
  // different k never give the same colour.
  auto colour = [&](uint32_t pool) {
    const uint32_t k = rng() % pool;
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (k * 37) % 256, (k * 91) % 256,
                  (k * 13) % 256);
    return std::string(text);
  };
  for (int round = 0; round < 4; ++round) {
    const char* options = round % 2 ? "-internal_cs 1" : "";
    TempDir dir;
    std::vector<Line> statics, all;
    uint32_t info = 0;
    // At least one static record is made, because its last id is needed further down. Steps of 1
    // or 2 leave gaps between the ids.
    for (int i = 0, n = 1 + static_cast<int>(rng() % 15); i < n; ++i) {
      info += 1 + rng() % 2;
      statics.push_back({colour(10), info});
    }
    all = statics;
    Extended x(dir.file("c"), statics, info + 1, true, options);
    ASSERT_EQ(x.mem->lock_writer(), 0);
    for (int i = 0, n = static_cast<int>(rng() % 20); i < n; ++i) {
      info += 1 + rng() % 2;
      // The id is used up without adding anything, which makes a record without a colour; the
      // rebuilt method has the same gap because the line is left out of its input too.
      if (rng() % 6 == 0) continue;
      // Static colours come from a pool of 10, additions from 20 and queries from 25. Additions
      // therefore mix known and new colours, and some queries name a colour that neither method
      // holds.
      const std::string v = colour(20);
      ASSERT_EQ(x.method->add_instant_item(info, v.c_str(), nullptr), static_cast<int>(info));
      all.push_back({v, info});
    }
    auto r = record_of(*x.method);
    activate_whole(x.method, r.get());
    auto rebuilt = method_test::build("color", options, kRecall, all);
    for (int k = 0; k < 20; ++k) {
      const std::string q = colour(25);
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX})
        ASSERT_EQ(method_test::lookup(*x.method, q.c_str(), call),
                  method_test::lookup(*rebuilt.method, q.c_str(), call))
            << q << " call " << call << " " << options;
    }
    AceAttach arena;
    // The range covers the added records, their gaps and one id past the end. Null is turned into
    // a text first, so that a missing colour compares as equal only to another missing one.
    for (uint32_t id = statics.back().id + 1; id <= info + 1; ++id) {
      const char* got = x.method->show(id, &arena);
      const char* want = rebuilt.method->show(id, &arena);
      ASSERT_EQ(got ? std::string(got) : "<null>", want ? std::string(want) : "<null>") << id;
    }
  }
}

// The same with two processes racing, each from an empty colour map.
TEST(DimeColorExtension, TwoProcessesAddTheSameColours) {
  QuietReporter quiet;
  TempDir dir;
  const std::string path = dir.file("c");
  Extended parent(path, {{"#ff0000", 1}}, 10, true, "-internal_cs 1");
  // Failures are returned as numbers because one of the callers runs in the child process, where
  // the exit status is what the parent gets to check: 1 for the lock, 2 for an addition or the
  // commit.
  auto add_batches = [&](Extended& w, uint32_t record) {
    for (int round = 0; round < 30; ++round, record += 2) {
      if (w.mem->lock_writer() != 0) return 1;
      char own[8];
      // The first byte takes the seven values 00, 10 and so on up to 60, in both processes alike,
      // so nearly every colour is contested.
      std::snprintf(own, sizeof own, "#%02x2030", 16 * (round % 7));
      if (w.method->add_instant_item(record, own, nullptr) < 0 ||
          w.method->add_instant_item(record + 1, "#405060", nullptr) < 0 || w.mem->commit() != 0)
        return 2;
      w.mem->unlock_writer();
    }
    return 0;
  };
  ChildProcess child([&](ChildProcess& self) {
    Extended mine(path, {{"#ff0000", 1}}, 10, false, "-internal_cs 1");
    // The child opens the memory first and then waits, so that both processes start adding at
    // about the same moment instead of one after the other.
    self.signal_parent();
    if (!self.wait_for_parent()) return 3;
    return add_batches(mine, 1000);
  });
  ASSERT_TRUE(child.wait_for_child());
  child.signal_child();
  EXPECT_EQ(add_batches(parent, 10), 0);
  EXPECT_EQ(child.wait(), 0);
  auto* ext = dynamic_cast<DimeColorInstantExt*>(
      static_cast<DimeColorMethod*>(parent.method)->instant_extension());
  ASSERT_NE(ext, nullptr);
  // Seven changing colours and the fixed one make eight, however the two processes interleave; a
  // colour numbered twice would raise the count. The fixed colour is added 30 times by each
  // process, in separate id ranges, which gives 60 records.
  EXPECT_EQ(ext->num_colors(), 8u);
  EXPECT_EQ(
      method_test::lookup(*parent.method, "#405060", DastOptions::EXACT)["#405060"].ids.size(),
      60u);
}

}  // namespace
