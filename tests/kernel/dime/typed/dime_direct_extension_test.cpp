// The DIRECT method's instant update: keys added at run time in shared memory, the writer lock
// shared by two writers, snapshots, and a method that took random additions answering as one
// built with them.

#include "kernel/dime/typed/dime_direct_extension.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/ace/ace_tracer.h"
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

constexpr const char* kRecall = "-num_cands 100000";
constexpr int kIndexed = SCANNABLE | IN_INDEX_STORAGE;

// A DIRECT method built from `lines` and extended over the memory at `path` (created when
// `create`, else attached) from record `first`, enabled.
struct Extended {
  Extended(const std::string& path, const std::vector<Line>& lines, uint32_t first, int type,
           bool create) {
    built = method_test::build("direct", "", kRecall, lines, IN_INDEX_STORAGE);
    method = built.method.get();
    mem = std::make_unique<AceFileMapMem>(path.c_str(), 1u << 18);
    EXPECT_EQ(method->instant_extend(mem.get(), first, static_cast<unsigned>(type)), 0);
    if (create) {
      method->instant_ext_create();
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

TEST(DimeDirectExtension, KnownAndNewKeys) {
  QuietReporter quiet;
  TempDir dir;
  Extended x(dir.file("d"), {{"40", 1}, {"42", 2}, {"45", 3}}, 10, kIndexed, true);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  EXPECT_EQ(x.method->snapshot_len(), 5u);
  // A known key: a second candidate at its static position, same text.
  ASSERT_EQ(x.method->add_instant_item(10, "42", nullptr), 10);
  // A new key twice: one position.
  ASSERT_EQ(x.method->add_instant_item(11, "77", nullptr), 11);
  ASSERT_EQ(x.method->add_instant_item(12, "77", nullptr), 12);
  const int statics = x.method->get_num_items() - 1;
  EXPECT_EQ(method_test::lookup(*x.method, "42", DastOptions::EXACT),
            (Found{{"42", Cand{255, {2, 10}}}}));
  EXPECT_EQ(method_test::lookup(*x.method, "77", DastOptions::EXACT),
            (Found{{"77", Cand{255, {11, 12}}}}));
  AceAttach arena;
  // An added record on a known key shows that key.
  EXPECT_STREQ(x.method->show(10, &arena), "42");
  EXPECT_STREQ(x.method->show(12, &arena), "77");
  EXPECT_EQ(x.method->show(13, &arena), nullptr);
  uint32_t* items = nullptr;
  ASSERT_EQ(x.method->get_items(12, &items, &arena), 1);
  EXPECT_STREQ(x.method->get_item(items[0], &arena), "77");
  EXPECT_EQ(static_cast<int>(items[0]), statics);
  // The snapshot's count holds after further appends.
  auto r = record_of(*x.method);
  activate_whole(x.method, r.get());
  ASSERT_EQ(x.method->add_instant_item(13, "90", nullptr), 13);
  EXPECT_EQ(x.method->get_num_items(), statics + 1);
  EXPECT_EQ(method_test::lookup(*x.method, "90", DastOptions::EXACT), Found{});
  (void)x.method->release_snapshot();
  EXPECT_EQ(x.method->get_num_items(), statics + 2);
  // Without the writer lock nothing is appended.
  x.mem->unlock_writer();
  EXPECT_EQ(x.method->add_instant_item(14, "91", nullptr), -1);
  EXPECT_EQ(x.method->add_instant_item(14, "42", nullptr), -1);
}

TEST(DimeDirectExtension, UnindexedFieldGivesPositions) {
  QuietReporter quiet;
  TempDir dir;
  Extended x(dir.file("d"), {{"40", 1}}, 10, 0, true);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  EXPECT_EQ(x.method->snapshot_len(), 1u);
  ASSERT_EQ(x.method->add_instant_item(10, "77", nullptr), 10);
  ASSERT_EQ(x.method->add_instant_item(11, "78", nullptr), 11);
  EXPECT_EQ(method_test::lookup(*x.method, "77;78", DastOptions::EXACT),
            (Found{{"77", Cand{255, {0}}}, {"78", Cand{255, {1}}}}));
}

// Two writers of one memory adding the same new keys in turn never append a key twice: each
// takes what the other published first.
TEST(DimeDirectExtension, TwoWritersShareTheKeys) {
  QuietReporter quiet;
  TempDir dir;
  const std::vector<Line> lines = {{"1", 1}};
  Extended a(dir.file("d"), lines, 10, kIndexed, true);
  CaptureDefault capture;
  Extended b(dir.file("d"), lines, 10, kIndexed, false);
  EXPECT_NE(capture.all().find("Filled direct method speedup structure with 0 entries"),
            std::string::npos)
      << capture.all();
  uint32_t record = 10;
  for (int round = 0; round < 20; ++round) {
    Extended& w = round % 2 ? b : a;
    ASSERT_EQ(w.mem->lock_writer(), 0);
    const std::string own = std::to_string(700 + round / 2);
    for (const char* key : {"500", "600", own.c_str()})
      ASSERT_EQ(w.method->add_instant_item(record, key, nullptr), static_cast<int>(record++));
    ASSERT_EQ(w.mem->commit(), 0);
    w.mem->unlock_writer();
  }
  // 500, 600 and ten others, once each.
  EXPECT_EQ(a.method->get_num_items() - 2, 12);
  Found f = method_test::lookup(*a.method, "500", DastOptions::EXACT);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f["500"].ids.size(), 20u);
  capture.clear();
  Extended c(dir.file("d"), lines, 10, kIndexed, false);
  EXPECT_NE(capture.all().find("Filled direct method speedup structure with 12 entries"),
            std::string::npos)
      << capture.all();
}

// Two processes adding the same new keys at once, each batch under the writer lock, append
// every key once; a child attaching later sees what a snapshot covers.
TEST(DimeDirectExtension, TwoProcessesAddTheSameKeys) {
  QuietReporter quiet;
  TempDir dir;
  const std::string path = dir.file("d");
  const std::vector<Line> lines = {{"1", 1}};
  Extended parent(path, lines, 10, kIndexed, true);
  auto add_batches = [&](Extended& w, uint32_t record) {
    for (int round = 0; round < 30; ++round, record += 2) {
      if (w.mem->lock_writer() != 0) return 1;
      if (w.method->add_instant_item(record, std::to_string(500 + round % 7).c_str(), nullptr) < 0 ||
          w.method->add_instant_item(record + 1, "900", nullptr) < 0 || w.mem->commit() != 0)
        return 2;
      w.mem->unlock_writer();
    }
    return 0;
  };
  // Both start from an empty key map and then race.
  ChildProcess child([&](ChildProcess& self) {
    Extended mine(path, lines, 10, kIndexed, false);
    self.signal_parent();
    if (!self.wait_for_parent()) return 3;
    return add_batches(mine, 1000);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_child());
  child.signal_child();
  EXPECT_EQ(add_batches(parent, 10), 0);
  EXPECT_EQ(child.wait(), 0);
  // The static key 1 and the eight new keys, whoever appended them first.
  EXPECT_EQ(parent.method->get_num_items(), 2 + 8);
  Found f = method_test::lookup(*parent.method, "900", DastOptions::EXACT);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f["900"].ids.size(), 60u);
  // A reader process sees additions made after its snapshot only once it activates a newer one.
  ASSERT_EQ(parent.mem->lock_writer(), 0);
  auto before = record_of(*parent.method);
  ASSERT_EQ(parent.method->add_instant_item(5000, "777", nullptr), 5000);
  ASSERT_EQ(parent.mem->commit(), 0);
  auto after = record_of(*parent.method);
  parent.mem->unlock_writer();
  ChildProcess reader([&](ChildProcess&) {
    Extended mine(path, lines, 10, kIndexed, false);
    activate_whole(mine.method, before.get());
    if (!method_test::lookup(*mine.method, "777", DastOptions::EXACT).empty()) return 1;
    activate_whole(mine.method, after.get());
    if (method_test::lookup(*mine.method, "777", DastOptions::EXACT) !=
        Found{{"777", Cand{255, {5000}}}})
      return 2;
    return 0;
  });
  EXPECT_EQ(reader.wait(), 0);
}

TEST(DimeDirectExtension, VerboseLines) {
  QuietReporter quiet;
  TempDir dir;
  Extended x(dir.file("d"), {{"1", 1}}, 10, kIndexed, true);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  ASSERT_EQ(x.method->add_instant_item(10, "5", nullptr), 10);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  auto r = record_of(*x.method);
  activate_whole(x.method, r.get());
  (void)x.method->release_snapshot();
  SnapshotIter it(r.get());
  (void)x.method->clean_snapshot(&it);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  const std::string all = capture.all();
  for (const char* line : {"[IU_VERBOSE] Create DimeDirectMethodExt::toItemId = 1\n",
                           "[IU_VERBOSE] Activate DimeDirectMethodExt::toItemId = 1\n",
                           "[IU_VERBOSE] Release DimeDirectMethodExt::toItemId = 4294967295\n",
                           "[IU_VERBOSE] Clean DimeDirectMethodExt::toItemId = 4294967295\n"})
    EXPECT_NE(all.find(line), std::string::npos) << line << all;
}

// Random additions (known keys, new ones, repeats, records without a value) answer every
// query as the method built with them.
TEST(DimeDirectExtension, AddedAnswersAsRebuilt) {
  QuietReporter quiet;
  std::mt19937 rng(111);
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    std::vector<Line> statics, all;
    uint32_t info = 0;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 20); i < n; ++i) {
      info += 1 + rng() % 2;
      statics.push_back({std::to_string(rng() % 60), info});
    }
    all = statics;
    const uint32_t first = info + 1;
    Extended x(dir.file("d"), statics, first, kIndexed, true);
    ASSERT_EQ(x.mem->lock_writer(), 0);
    for (int i = 0, n = static_cast<int>(rng() % 30); i < n; ++i) {
      info += 1 + rng() % 2;
      if (rng() % 6 == 0) continue;
      const std::string v = std::to_string(rng() % 120);
      ASSERT_EQ(x.method->add_instant_item(info, v.c_str(), nullptr), static_cast<int>(info));
      all.push_back({v, info});
    }
    auto r = record_of(*x.method);
    activate_whole(x.method, r.get());
    auto rebuilt = method_test::build("direct", "", kRecall, all, IN_INDEX_STORAGE);
    for (int k = 0; k < 130; k += 3) {
      const std::string q = std::to_string(k), range = q + ";" + std::to_string(k + 10);
      for (const std::string& text : {q, range})
        for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX})
          ASSERT_EQ(method_test::lookup(*x.method, text.c_str(), call),
                    method_test::lookup(*rebuilt.method, text.c_str(), call))
              << text << " call " << call;
    }
    AceAttach arena;
    for (uint32_t id = 0; id <= info + 1; ++id) {
      const char* got = x.method->show(id, &arena);
      const char* want = rebuilt.method->show(id, &arena);
      ASSERT_EQ(got ? std::string(got) : "<null>", want ? std::string(want) : "<null>") << id;
    }
  }
}

}  // namespace
