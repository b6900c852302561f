// The DOUBLE method's instant update: values added at run time in shared memory, the writer
// lock shared by two writers, snapshots, and a method that took random additions answering as
// one built with them.

#include "kernel/dime/typed/dime_double_extension.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// The count is far above what these tests can produce, so no candidate is dropped by number and
// results can be compared in full.
constexpr const char* kRecall = "-num_cands 100000";
constexpr int kIndexed = SCANNABLE | IN_INDEX_STORAGE;

// Joins a statically built method to a shared memory file. The first object on a path must pass
// create as true, and later ones load what it committed, with the same lines and the same first
// record. The order is fixed: extend, then create or load, then enable. built owns the method, and
// the member method only points to it.
struct Extended {
  Extended(const std::string& path, const std::vector<Line>& lines, uint32_t first, bool create) {
    built = method_test::build("double", "", kRecall, lines, IN_INDEX_STORAGE);
    method = built.method.get();
    mem = std::make_unique<AceFileMapMem>(path.c_str(), 1u << 18);
    // EXPECT is used because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(method->instant_extend(mem.get(), first, kIndexed), 0);
    if (create) {
      method->instant_ext_create();
      // Without the commit, a second Extended or another process on the same path would have
      // nothing to load.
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

TEST(DimeDoubleExtension, SharedAndOwnPositions) {
  QuietReporter quiet;
  TempDir dir;
  Extended x(dir.file("d"), {{"1.0", 1}, {"2.0", 2}}, 10, true);
  // Values can be added only while the writer lock is held; after the unlock at the end of this
  // test the same call returns -1.
  ASSERT_EQ(x.mem->lock_writer(), 0);
  EXPECT_EQ(x.method->snapshot_len(), 5u);
  ASSERT_EQ(x.method->add_instant_item(10, "2.5", nullptr), 10);
  ASSERT_EQ(x.method->add_instant_item(11, "2.5", nullptr), 11);
  ASSERT_EQ(x.method->add_instant_item(12, "2.0", nullptr), 12);
  // 2.5 twice: one position; 2.0 equal to a static key: a position of its own.
  EXPECT_EQ(x.method->get_num_items(), 4);
  AceAttach arena;
  uint32_t* items = nullptr;
  ASSERT_EQ(x.method->get_items(10, &items, &arena), 1);
  const uint32_t p10 = items[0];
  ASSERT_EQ(x.method->get_items(11, &items, &arena), 1);
  EXPECT_EQ(items[0], p10);
  ASSERT_EQ(x.method->get_items(12, &items, &arena), 1);
  // Positions 0 and 1 belong to the static values, 2 to the added 2.5, and 3 to the added 2.0.
  EXPECT_EQ(items[0], 3u);
  EXPECT_EQ(method_test::lookup(*x.method, "2.5", DastOptions::EXACT),
            (Found{{"2.5000", Cand{255, {10, 11}}}}));
  // Although the static and the added 2.0 have separate positions, the lookup merges them into one
  // candidate with the records of both.
  EXPECT_EQ(method_test::lookup(*x.method, "2.0", DastOptions::EXACT),
            (Found{{"2.0000", Cand{255, {2, 12}}}}));
  EXPECT_STREQ(x.method->show(12, &arena), "2.0000");
  // Under a snapshot later values stay hidden and the count holds.
  auto r = record_of(*x.method);
  activate_whole(x.method, r.get());
  ASSERT_EQ(x.method->add_instant_item(13, "7.5", nullptr), 13);
  EXPECT_EQ(x.method->get_num_items(), 4);
  EXPECT_EQ(method_test::lookup(*x.method, "7.5", DastOptions::EXACT), Found{});
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  (void)x.method->release_snapshot();
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  EXPECT_NE(capture.all().find("[IU_VERBOSE] Release DimeDoubleMethodExt::valueLimitTo = 4294967295\n"),
            std::string::npos);
  // Once the snapshot is released, 7.5 becomes visible: two static positions and three added ones.
  EXPECT_EQ(x.method->get_num_items(), 5);
  x.mem->unlock_writer();
  EXPECT_EQ(x.method->add_instant_item(14, "8.5", nullptr), -1);
}

// Two writers of one memory adding the same new values in turn append each value once.
TEST(DimeDoubleExtension, TwoWritersShareTheValues) {
  QuietReporter quiet;
  TempDir dir;
  Extended a(dir.file("d"), {{"1.0", 1}}, 10, true);
  Extended b(dir.file("d"), {{"1.0", 1}}, 10, false);
  uint32_t record = 10;
  for (int round = 0; round < 10; ++round) {
    // The writers alternate, so each must first take in what the other appended, or it would store
    // the same value again.
    Extended& w = round % 2 ? b : a;
    ASSERT_EQ(w.mem->lock_writer(), 0);
    for (const char* v : {"3.25", "4.5"})
      ASSERT_EQ(w.method->add_instant_item(record, v, nullptr), static_cast<int>(record++));
    // The commit comes before the unlock so that the next writer finds the new values complete.
    ASSERT_EQ(w.mem->commit(), 0);
    w.mem->unlock_writer();
  }
  // One static value plus 3.25 and 4.5, however many records were added. Each value gets one
  // record per round, which gives the 10 ids checked below.
  EXPECT_EQ(a.method->get_num_items(), 3);
  EXPECT_EQ(b.method->get_num_items(), 3);
  Found f = method_test::lookup(*b.method, "3.25", DastOptions::EXACT);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f.begin()->second.ids.size(), 10u);
}

// Random additions (static values, new ones, repeats, records without a value) answer every
// query as the method built with them.
TEST(DimeDoubleExtension, AddedAnswersAsRebuilt) {
  QuietReporter quiet;
  std::mt19937 rng(113);
  // The values run from 1.5 to pool + 0.5. Statics draw from 30 and additions from 60, so
  // additions both repeat static values and bring new ones.
  auto value = [&](uint32_t pool) { return std::to_string(1 + rng() % pool) + ".5"; };
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    std::vector<Line> statics, all;
    uint32_t info = 0;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 20); i < n; ++i) {
      info += 1 + rng() % 2;
      statics.push_back({value(30), info});
    }
    all = statics;
    Extended x(dir.file("d"), statics, info + 1, true);
    ASSERT_EQ(x.mem->lock_writer(), 0);
    for (int i = 0, n = static_cast<int>(rng() % 30); i < n; ++i) {
      info += 1 + rng() % 2;
      // The id has already moved on, so skipping leaves a record without a value, which show must
      // report as null later.
      if (rng() % 6 == 0) continue;
      const std::string v = value(60);
      ASSERT_EQ(x.method->add_instant_item(info, v.c_str(), nullptr), static_cast<int>(info));
      all.push_back({v, info});
    }
    // Taken after the last addition, the snapshot covers all of them, as the comparison with a
    // full rebuild requires.
    auto r = record_of(*x.method);
    activate_whole(x.method, r.get());
    auto rebuilt = method_test::build("double", "", kRecall, all, IN_INDEX_STORAGE);
    // The queries start at 0.5, below every value, and end at 63.5, above every value, so both
    // ends of the key range are tested.
    for (int k = 0; k < 64; k += 3) {
      const std::string q = std::to_string(k) + ".5", range = q + " ; " + std::to_string(k + 5);
      for (const std::string& text : {q, range})
        for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX})
          ASSERT_EQ(method_test::lookup(*x.method, text.c_str(), call),
                    method_test::lookup(*rebuilt.method, text.c_str(), call))
              << text << " call " << call;
    }
    AceAttach arena;
    // The ids include 0, the skipped ones and one past the last, where both methods must give
    // null. The marker text lets null results be compared as strings.
    for (uint32_t id = 0; id <= info + 1; ++id) {
      const char* got = x.method->show(id, &arena);
      const char* want = rebuilt.method->show(id, &arena);
      ASSERT_EQ(got ? std::string(got) : "<null>", want ? std::string(want) : "<null>") << id;
    }
  }
}

// The same with two processes racing, each from an empty view of the added values.
TEST(DimeDoubleExtension, TwoProcessesAddTheSameValues) {
  QuietReporter quiet;
  TempDir dir;
  const std::string path = dir.file("d");
  Extended parent(path, {{"1.0", 1}}, 10, true);
  // The different return values show which step failed, because the child passes its own on as its
  // exit code.
  auto add_batches = [&](Extended& w, uint32_t record) {
    for (int round = 0; round < 30; ++round, record += 2) {
      if (w.mem->lock_writer() != 0) return 1;
      if (w.method->add_instant_item(record, std::to_string(5 + round % 7).c_str(), nullptr) < 0 ||
          w.method->add_instant_item(record + 1, "9.75", nullptr) < 0 || w.mem->commit() != 0)
        return 2;
      w.mem->unlock_writer();
    }
    return 0;
  };
  ChildProcess child([&](ChildProcess& self) {
    Extended mine(path, {{"1.0", 1}}, 10, false);
    // The child reports only after loading and then waits, so both processes hold their view
    // before either adds anything.
    self.signal_parent();
    if (!self.wait_for_parent()) return 3;
    // Records from 1000 on stay clear of the parent's 10 to 69, so no record is added twice.
    return add_batches(mine, 1000);
  });
  ASSERT_TRUE(child.wait_for_child());
  child.signal_child();
  EXPECT_EQ(add_batches(parent, 10), 0);
  EXPECT_EQ(child.wait(), 0);
  // One static value, the seven values 5 to 11 and 9.75. Each process adds 9.75 in 30 rounds,
  // which makes the 60 ids below.
  EXPECT_EQ(parent.method->get_num_items(), 1 + 8);
  Found f = method_test::lookup(*parent.method, "9.75", DastOptions::EXACT);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f.begin()->second.ids.size(), 60u);
}

}  // namespace
