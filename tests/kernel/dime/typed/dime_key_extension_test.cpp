// The instant update of the DIRECT, DOUBLE and UUID methods: values added at run time in shared
// memory, the writer lock, snapshots seen from another process, writers sharing one memory, and
// a method that took random additions answering as one built with them. What only one type does
// (its positions for known and repeated values, its value parsing) is tested per type at the end.

#include <gtest/gtest.h>

#include <cstdio>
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
#include "kernel/dime/typed/dime_direct_extension.h"
#include "kernel/dime/typed/dime_double_extension.h"
#include "kernel/dime/typed/dime_uuid_extension.h"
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

std::string uuid_text(uint32_t k) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012x", k * 2654435761u, k % 65536,
                k % 4096, (k * 7) % 4096, k * 40503u);
  return text;
}

// One type per method: how it is built and extended, its k-th value as given and as shown, the
// names of its verbose lines and the shape of its random sweep.
struct DirectKeys {
  static constexpr const char* kMethod = "direct";
  static constexpr const char* kRecallOptions = kRecall;
  static constexpr int kFieldType = IN_INDEX_STORAGE;
  static constexpr int kExtendType = kIndexed;
  static constexpr const char* kClass = "DimeDirectMethodExt";
  static constexpr const char* kLimit = "toItemId";
  static std::string value(uint32_t k) { return std::to_string(k); }
  static std::string shown(uint32_t k) { return std::to_string(k); }

  static constexpr uint32_t kSeed = 111;
  static constexpr uint32_t kMaxStatics = 20, kMaxAdded = 30, kMaxStep = 2;
  static const char* options(int) { return ""; }
  static uint32_t pool(int) { return 60; }  // added values from twice as many
  static std::vector<std::string> queries(uint32_t) {
    std::vector<std::string> out;
    for (int k = 0; k < 130; k += 3) {
      out.push_back(std::to_string(k));
      out.push_back(std::to_string(k) + ";" + std::to_string(k + 10));
    }
    return out;
  }
  static constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT, DastOptions::APPROX};
  static constexpr bool kCountsAsRebuilt = false;
  static constexpr bool kCountsItems = true;
};

struct DoubleKeys {
  static constexpr const char* kMethod = "double";
  static constexpr const char* kRecallOptions = kRecall;
  static constexpr int kFieldType = IN_INDEX_STORAGE;
  static constexpr int kExtendType = kIndexed;
  static constexpr const char* kClass = "DimeDoubleMethodExt";
  static constexpr const char* kLimit = "valueLimitTo";
  static std::string value(uint32_t k) { return std::to_string(k) + ".5"; }
  static std::string shown(uint32_t k) { return std::to_string(k) + ".5000"; }

  static constexpr uint32_t kSeed = 113;
  static constexpr uint32_t kMaxStatics = 20, kMaxAdded = 30, kMaxStep = 2;
  static const char* options(int) { return ""; }
  static uint32_t pool(int) { return 30; }
  static std::vector<std::string> queries(uint32_t) {
    std::vector<std::string> out;
    for (int k = 0; k < 64; k += 3) {
      out.push_back(std::to_string(k) + ".5");
      out.push_back(std::to_string(k) + ".5 ; " + std::to_string(k + 5));
    }
    return out;
  }
  static constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT, DastOptions::APPROX};
  static constexpr bool kCountsAsRebuilt = false;
  static constexpr bool kCountsItems = true;
};

struct UuidKeys {
  static constexpr const char* kMethod = "uuid";
  static constexpr const char* kRecallOptions = nullptr;
  static constexpr int kFieldType = 0;
  static constexpr int kExtendType = 0;
  static constexpr const char* kClass = "DimeUuidMethodExt";
  static constexpr const char* kLimit = "toItemId";
  static std::string value(uint32_t k) { return uuid_text(k); }
  static std::string shown(uint32_t k) { return uuid_text(k); }

  static constexpr uint32_t kSeed = 115;
  static constexpr uint32_t kMaxStatics = 40, kMaxAdded = 60, kMaxStep = 3;
  static const char* options(int round) { return round % 2 ? "-sorted" : ""; }
  static uint32_t pool(int round) { return 3 + static_cast<uint32_t>(round) * 4; }
  static std::vector<std::string> queries(uint32_t added_pool) {
    std::vector<std::string> out;
    for (uint32_t k = 0; k < added_pool + 1; ++k) out.push_back(uuid_text(k));
    return out;
  }
  static constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT};
  static constexpr bool kCountsAsRebuilt = true;
  static constexpr bool kCountsItems = false;  // the method counts no items: -1
};

// A method of type K built from `lines` and extended over the memory at `path` (created when
// `create`, else attached) from record `first`, enabled; the writer lock is not held.
template <class K>
struct Extended {
  Extended(const std::string& path, const std::vector<Line>& lines, uint32_t first, bool create,
           const char* options = "", int type = K::kExtendType) {
    built = method_test::build(K::kMethod, options, K::kRecallOptions, lines, K::kFieldType);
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
  int add(uint32_t record, const std::string& value) {
    return method->add_instant_item(record, value.c_str(), nullptr);
  }
  Found lookup(const std::string& text, DastOptions::Call call = DastOptions::EXACT) {
    return method_test::lookup(*method, text.c_str(), call);
  }
  std::string show(uint32_t record) {
    AceAttach arena;
    const char* shown = method->show(record, &arena);
    return shown ? shown : "<null>";
  }
  method_test::Built built;
  DastBaseMethod* method = nullptr;
  std::unique_ptr<AceFileMapMem> mem;
};

template <class K>
class DimeKeyExtension : public ::testing::Test {
 protected:
  QuietReporter quiet;
  TempDir dir;
};
using AllKeys = ::testing::Types<DirectKeys, DoubleKeys, UuidKeys>;
TYPED_TEST_SUITE(DimeKeyExtension, AllKeys);

// The count word, then both relations' words, each step reported in its verbose line.
TYPED_TEST(DimeKeyExtension, SnapshotWordsAndVerboseLines) {
  using K = TypeParam;
  Extended<K> x(this->dir.file("d"), {{K::value(1), 1}}, 10, true);
  EXPECT_EQ(x.method->snapshot_len(), 5u);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  ASSERT_EQ(x.add(10, K::value(5)), 10);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  auto r = record_of(*x.method);
  activate_whole(x.method, r.get());
  (void)x.method->release_snapshot();
  SnapshotIter it(r.get());
  (void)x.method->clean_snapshot(&it);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  const std::string all = capture.all();
  for (const char* step : {"Create", "Activate", "Release", "Clean"}) {
    const std::string words =
        std::string(step) == "Create" || std::string(step) == "Activate" ? "1" : "4294967295";
    const std::string line = std::string("[IU_VERBOSE] ") + step + " " + K::kClass +
                             "::" + K::kLimit + " = " + words + "\n";
    EXPECT_NE(all.find(line), std::string::npos) << line << all;
  }
}

// Without the writer lock nothing is appended, neither a new value nor a known one.
TYPED_TEST(DimeKeyExtension, AppendsOnlyUnderTheWriterLock) {
  using K = TypeParam;
  Extended<K> x(this->dir.file("d"), {{K::value(42), 1}}, 10, true);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  ASSERT_EQ(x.add(10, K::value(77)), 10);
  x.mem->unlock_writer();
  const int items = x.method->get_num_items();
  EXPECT_EQ(x.add(11, K::value(91)), -1);
  EXPECT_EQ(x.add(11, K::value(42)), -1);
  EXPECT_EQ(x.add(11, K::value(77)), -1);
  EXPECT_EQ(x.method->get_num_items(), items);
  EXPECT_EQ(x.lookup(K::value(91)), Found{});
  EXPECT_EQ(x.show(11), "<null>");
}

// A value appended after the active snapshot stays hidden, in the count too, until a newer
// snapshot or none is active.
TYPED_TEST(DimeKeyExtension, SnapshotHidesLaterValues) {
  using K = TypeParam;
  Extended<K> x(this->dir.file("d"), {{K::value(1), 1}, {K::value(2), 2}}, 10, true);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  ASSERT_EQ(x.add(10, K::value(25)), 10);
  auto before = record_of(*x.method);
  activate_whole(x.method, before.get());
  const int items = x.method->get_num_items();
  ASSERT_EQ(x.add(13, K::value(75)), 13);
  if (K::kCountsItems) EXPECT_EQ(x.method->get_num_items(), items);
  EXPECT_EQ(x.lookup(K::value(75)), Found{});
  EXPECT_EQ(x.show(13), "<null>");
  EXPECT_EQ(x.show(10), K::shown(25));
  auto after = record_of(*x.method);
  activate_whole(x.method, after.get());
  if (K::kCountsItems) EXPECT_EQ(x.method->get_num_items(), items + 1);
  EXPECT_EQ(x.lookup(K::value(75)), (Found{{K::shown(75), Cand{255, {13}}}}));
  EXPECT_EQ(x.show(13), K::shown(75));
  activate_whole(x.method, before.get());
  (void)x.method->release_snapshot();
  if (K::kCountsItems) EXPECT_EQ(x.method->get_num_items(), items + 1);
  EXPECT_EQ(x.show(13), K::shown(75));
  EXPECT_EQ(x.show(2), K::shown(2));
  EXPECT_EQ(x.show(14), "<null>");
}

// A reader process attaching the memory sees additions made after its snapshot only once it
// activates a newer one, or none.
TYPED_TEST(DimeKeyExtension, ReaderProcessSeesWhatItsSnapshotCovers) {
  using K = TypeParam;
  const std::string path = this->dir.file("d");
  const std::vector<Line> lines = {{K::value(1), 1}};
  Extended<K> parent(path, lines, 4, true);
  ASSERT_EQ(parent.mem->lock_writer(), 0);
  ASSERT_EQ(parent.add(4, K::value(1)), 4);
  auto before = record_of(*parent.method);
  ASSERT_EQ(parent.add(5, K::value(1)), 5);
  ASSERT_EQ(parent.add(6, K::value(777)), 6);
  ASSERT_EQ(parent.mem->commit(), 0);
  auto after = record_of(*parent.method);
  parent.mem->unlock_writer();
  ChildProcess reader([&](ChildProcess&) {
    Extended<K> mine(path, lines, 4, false);
    activate_whole(mine.method, before.get());
    if (!mine.lookup(K::value(777)).empty()) return 1;
    if (mine.lookup(K::value(1)) != Found{{K::shown(1), Cand{255, {1, 4}}}}) return 2;
    activate_whole(mine.method, after.get());
    if (mine.lookup(K::value(777)) != Found{{K::shown(777), Cand{255, {6}}}}) return 3;
    (void)mine.method->release_snapshot();
    if (mine.lookup(K::value(1)) != Found{{K::shown(1), Cand{255, {1, 4, 5}}}}) return 4;
    return ::testing::Test::HasFailure() ? 5 : 0;
  });
  EXPECT_EQ(reader.wait(), 0);
}

// Random additions (values the build knew, new ones, repeats, records without a value) give,
// query by query, the records and shown texts of a method built with them.
TYPED_TEST(DimeKeyExtension, AddedAnswersAsRebuilt) {
  using K = TypeParam;
  std::mt19937 rng(K::kSeed);
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    const char* options = K::options(round);
    const uint32_t pool = K::pool(round);
    std::vector<Line> statics, all;
    uint32_t info = 0;
    for (uint32_t i = 0, n = 1 + rng() % K::kMaxStatics; i < n; ++i) {
      info += 1 + rng() % K::kMaxStep;
      statics.push_back({K::value(rng() % pool), info});
    }
    all = statics;
    Extended<K> x(dir.file("d"), statics, info + 1, true, options);
    ASSERT_EQ(x.mem->lock_writer(), 0);
    for (uint32_t i = 0, n = rng() % K::kMaxAdded; i < n; ++i) {
      info += 1 + rng() % K::kMaxStep;
      if (rng() % 6 == 0) continue;  // a record without a value in the field
      const std::string v = K::value(rng() % (pool * 2));
      ASSERT_EQ(x.add(info, v), static_cast<int>(info));
      all.push_back({v, info});
    }
    auto r = record_of(*x.method);
    activate_whole(x.method, r.get());
    auto rebuilt = method_test::build(K::kMethod, options, K::kRecallOptions, all, K::kFieldType);
    ASSERT_GE(rebuilt.made, 0);
    for (const std::string& q : K::queries(pool * 2))
      for (DastOptions::Call call : K::kCalls)
        ASSERT_EQ(x.lookup(q, call), method_test::lookup(*rebuilt.method, q.c_str(), call))
            << q << " call " << call;
    AceAttach arena;
    for (uint32_t id = 0; id <= info + 1; ++id) {
      const char* want = rebuilt.method->show(id, &arena);
      ASSERT_EQ(x.show(id), want ? std::string(want) : "<null>") << id;
    }
    if (K::kCountsAsRebuilt) EXPECT_EQ(x.method->get_num_items(), rebuilt.method->get_num_items());
  }
}

// The types that give every distinct value one position.
template <class K>
class DimeKeyedExtension : public DimeKeyExtension<K> {};
using KeyedKeys = ::testing::Types<DirectKeys, DoubleKeys>;
TYPED_TEST_SUITE(DimeKeyedExtension, KeyedKeys);

// Two writers of one memory adding the same new values in turn never append a value twice:
// each takes what the other published first.
TYPED_TEST(DimeKeyedExtension, TwoWritersShareTheValues) {
  using K = TypeParam;
  const std::vector<Line> lines = {{K::value(1), 1}};
  Extended<K> a(this->dir.file("d"), lines, 10, true);
  Extended<K> b(this->dir.file("d"), lines, 10, false);
  const int statics = a.method->get_num_items();
  uint32_t record = 10;
  for (uint32_t round = 0; round < 20; ++round) {
    Extended<K>& w = round % 2 ? b : a;
    ASSERT_EQ(w.mem->lock_writer(), 0);
    for (uint32_t v : {500u, 600u, 700 + round / 2}) {
      ASSERT_EQ(w.add(record, K::value(v)), static_cast<int>(record));
      ++record;
    }
    ASSERT_EQ(w.mem->commit(), 0);
    w.mem->unlock_writer();
  }
  // 500, 600 and ten others, once each, whichever writer counts.
  EXPECT_EQ(a.method->get_num_items() - statics, 12);
  EXPECT_EQ(b.method->get_num_items() - statics, 12);
  for (Extended<K>* x : {&a, &b}) {
    Found f = x->lookup(K::value(500));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f.begin()->second.ids.size(), 20u);
  }
}

// Two processes adding the same new values at once, each batch under the writer lock, each
// from an empty view of the added values, append every value once.
TYPED_TEST(DimeKeyedExtension, TwoProcessesAddTheSameValues) {
  using K = TypeParam;
  const std::string path = this->dir.file("d");
  const std::vector<Line> lines = {{K::value(1), 1}};
  Extended<K> parent(path, lines, 10, true);
  const int statics = parent.method->get_num_items();
  auto add_batches = [&](Extended<K>& w, uint32_t record) {
    for (uint32_t round = 0; round < 30; ++round, record += 2) {
      if (w.mem->lock_writer() != 0) return 1;
      if (w.add(record, K::value(500 + round % 7)) < 0 || w.add(record + 1, K::value(900)) < 0 ||
          w.mem->commit() != 0)
        return 2;
      w.mem->unlock_writer();
    }
    return 0;
  };
  ChildProcess child([&](ChildProcess& self) {
    Extended<K> mine(path, lines, 10, false);
    self.signal_parent();
    if (!self.wait_for_parent()) return 3;
    return add_batches(mine, 1000);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_child());
  child.signal_child();
  EXPECT_EQ(add_batches(parent, 10), 0);
  EXPECT_EQ(child.wait(), 0);
  // The eight new values, whoever appended them first.
  EXPECT_EQ(parent.method->get_num_items() - statics, 8);
  Found f = parent.lookup(K::value(900));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f.begin()->second.ids.size(), 60u);
}

// DIRECT: a key the build knew keeps its static position; a new key gets one position however
// many records carry it.
TEST(DimeDirectExtension, KnownAndNewKeys) {
  QuietReporter quiet;
  TempDir dir;
  Extended<DirectKeys> x(dir.file("d"), {{"40", 1}, {"42", 2}, {"45", 3}}, 10, true);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  // A known key: a second candidate at its static position, same text.
  ASSERT_EQ(x.add(10, "42"), 10);
  // A new key twice: one position.
  ASSERT_EQ(x.add(11, "77"), 11);
  ASSERT_EQ(x.add(12, "77"), 12);
  const int statics = x.method->get_num_items() - 1;
  EXPECT_EQ(x.lookup("42"), (Found{{"42", Cand{255, {2, 10}}}}));
  EXPECT_EQ(x.lookup("77"), (Found{{"77", Cand{255, {11, 12}}}}));
  // An added record on a known key shows that key.
  EXPECT_EQ(x.show(10), "42");
  EXPECT_EQ(x.show(12), "77");
  EXPECT_EQ(x.show(13), "<null>");
  AceAttach arena;
  uint32_t* items = nullptr;
  ASSERT_EQ(x.method->get_items(12, &items, &arena), 1);
  EXPECT_STREQ(x.method->get_item(items[0], &arena), "77");
  EXPECT_EQ(static_cast<int>(items[0]), statics);
}

TEST(DimeDirectExtension, UnindexedFieldGivesPositions) {
  QuietReporter quiet;
  TempDir dir;
  Extended<DirectKeys> x(dir.file("d"), {{"40", 1}}, 10, true, "", 0);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  EXPECT_EQ(x.method->snapshot_len(), 1u);
  ASSERT_EQ(x.add(10, "77"), 10);
  ASSERT_EQ(x.add(11, "78"), 11);
  EXPECT_EQ(x.lookup("77;78"), (Found{{"77", Cand{255, {0}}}, {"78", Cand{255, {1}}}}));
}

// An attaching writer reports how many keys it took into its key map.
TEST(DimeDirectExtension, AttachReportsTheKeysItKnows) {
  QuietReporter quiet;
  TempDir dir;
  const std::vector<Line> lines = {{"1", 1}};
  Extended<DirectKeys> a(dir.file("d"), lines, 10, true);
  CaptureDefault capture;
  Extended<DirectKeys> b(dir.file("d"), lines, 10, false);
  EXPECT_NE(capture.all().find("Filled direct method speedup structure with 0 entries"),
            std::string::npos)
      << capture.all();
  uint32_t record = 10;
  for (int round = 0; round < 20; ++round) {
    Extended<DirectKeys>& w = round % 2 ? b : a;
    ASSERT_EQ(w.mem->lock_writer(), 0);
    // 500, 600 and ten others, once each.
    for (const std::string& key :
         {std::string("500"), std::string("600"), std::to_string(700 + round / 2)}) {
      ASSERT_EQ(w.add(record, key), static_cast<int>(record));
      ++record;
    }
    ASSERT_EQ(w.mem->commit(), 0);
    w.mem->unlock_writer();
  }
  capture.clear();
  Extended<DirectKeys> c(dir.file("d"), lines, 10, false);
  EXPECT_NE(capture.all().find("Filled direct method speedup structure with 12 entries"),
            std::string::npos)
      << capture.all();
}

// DOUBLE: a repeated value shares its position; a value equal to a static key gets one of its
// own, after the static keys.
TEST(DimeDoubleExtension, SharedAndOwnPositions) {
  QuietReporter quiet;
  TempDir dir;
  Extended<DoubleKeys> x(dir.file("d"), {{"1.0", 1}, {"2.0", 2}}, 10, true);
  ASSERT_EQ(x.mem->lock_writer(), 0);
  ASSERT_EQ(x.add(10, "2.5"), 10);
  ASSERT_EQ(x.add(11, "2.5"), 11);
  ASSERT_EQ(x.add(12, "2.0"), 12);
  EXPECT_EQ(x.method->get_num_items(), 4);
  AceAttach arena;
  uint32_t* items = nullptr;
  ASSERT_EQ(x.method->get_items(10, &items, &arena), 1);
  const uint32_t p10 = items[0];
  ASSERT_EQ(x.method->get_items(11, &items, &arena), 1);
  EXPECT_EQ(items[0], p10);
  ASSERT_EQ(x.method->get_items(12, &items, &arena), 1);
  EXPECT_EQ(items[0], 3u);
  EXPECT_EQ(x.lookup("2.5"), (Found{{"2.5000", Cand{255, {10, 11}}}}));
  EXPECT_EQ(x.lookup("2.0"), (Found{{"2.0000", Cand{255, {2, 12}}}}));
  EXPECT_EQ(x.show(12), "2.0000");
}

// UUID: every added value is an item of its own, repeats too; a text that is no UUID and a
// record below the first id are refused; from limit -1 hides every added record.
TEST(DimeUuidExtension, RepeatsRefusalsAndFromLimit) {
  QuietReporter quiet;
  TempDir dir;
  const std::string a = uuid_text(1), b = uuid_text(2);
  Extended<UuidKeys> x(dir.file("uu"), {{a, 1}, {b, 2}}, 10, true, "-sorted");
  ASSERT_EQ(x.mem->lock_writer(), 0);
  ASSERT_EQ(x.add(10, a), 10);
  ASSERT_EQ(x.add(11, a), 11);
  ASSERT_EQ(x.add(11, a), 11);  // a repeat: its own item
  EXPECT_EQ(x.add(12, "short"), -1);
  EXPECT_EQ(x.method->add_instant_item(12, nullptr, nullptr), -1);
  EXPECT_EQ(x.add(5, a), -1);  // below the first id
  // Before a snapshot is active every published item shows.
  EXPECT_EQ(x.lookup(a), (Found{{a, Cand{255, {1, 10, 11, 11}}}}));
  ASSERT_EQ(x.add(13, b), 13);
  EXPECT_EQ(x.lookup(b), (Found{{b, Cand{255, {2, 13}}}}));
  EXPECT_EQ(x.show(13), b);
  EXPECT_EQ(x.method->set_from_limit(0xFFFFFFFFu), 0);
  EXPECT_EQ(x.lookup(b), (Found{{b, Cand{255, {2}}}}));
  EXPECT_EQ(x.show(13), "<null>");
  EXPECT_EQ(x.show(2), b);
}

}  // namespace
