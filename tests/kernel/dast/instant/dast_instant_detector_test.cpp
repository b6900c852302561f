/*
 * Checks the part of a detector kept in a file map: two parallel arrays that hold the base id and
 * the item of each new info. Info ids count on from a first id given at construction, so an info's
 * position is its id minus that first id. Most tests add hits under the writer lock and look them
 * up by info id; others cover a missing first id, a hit left half written and a map that lacks an
 * array. The last test uses the extension through a whole detector, in this process and in a
 * child.
 */
#include "kernel/dast/instant/dast_instant_detector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/frame/dast_detector.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Fixture {
  explicit Fixture(uint32_t first)
      : base(dir.file("det")), mem(base.c_str(), 1u << 14), ext(&mem, first) {
    EXPECT_EQ(ext.create(), 0);
    EXPECT_EQ(mem.commit(), 0);
    EXPECT_EQ(mem.lock_writer(), 0);
  }
  ~Fixture() { mem.unlock_writer(); }
  TempDir dir;
  std::string base;
  AceFileMapMem mem;
  DastInstantDetectExt ext;
};

TEST(DastInstantDetectExt, HitsContinueTheInfoSpace) {
  Fixture f(700);
  EXPECT_EQ(f.ext.first_id(), 700u);
  EXPECT_TRUE(f.ext.has_arrays());
  EXPECT_EQ(f.ext.add_hit(12, 0), 700u);
  EXPECT_EQ(f.ext.add_hit(13, 2), 701u);
  EXPECT_EQ(f.ext.add_hit(14, 0), 702u);
  EXPECT_EQ(f.ext.get_num_hits(), 3u);
  // With first id 700, info 701 is position 1 and gives base id 13 and item 2. Both 699, before
  // the first, and 703, not yet added, are unknown: kNone as base id and -1 as item.
  const std::pair<uint32_t, std::pair<uint32_t, int>> infos[] = {
      {699, {kNone, -1}}, {700, {12, 0}},     {701, {13, 2}},
      {702, {14, 0}},     {703, {kNone, -1}}, {kNone, {kNone, -1}}};
  for (const auto& [info, expected] : infos) {
    EXPECT_EQ(f.ext.get_base_id(info), expected.first) << info;
    EXPECT_EQ(f.ext.get_item(info), expected.second) << info;
  }
  CaptureDefault capture;
  EXPECT_EQ(f.ext.add_hit(15, 255), kNone);  // 255 is the fill: no item
  EXPECT_EQ(f.ext.add_hit(15, -1), kNone);
  // The refused items took no position, so the next hit would still be info 703.
  EXPECT_EQ(f.ext.get_num_hits(), 3u);
}

TEST(DastInstantDetectExt, FirstInstantPositions) {
  Fixture f(100);
  struct Case {
    std::vector<uint32_t> ids;
    int expected;
  };
  // The result is the index of the first id that isn't below 100, or -1 if all are below; an empty
  // list gives 0. Only the first id matters, not whether the info exists: {5, 99, 200} gives 2
  // without a single hit added.
  const Case cases[] = {{{}, 0},       {{3, 50, 99}, -1}, {{100, 101}, 0},
                        {{5, 100}, 1}, {{5, 99, 200}, 2}, {{kNone}, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(f.ext.get_first_instant_info_pos(c.ids.data(), static_cast<int>(c.ids.size())),
              c.expected)
        << c.ids.size();
}

TEST(DastInstantDetectExt, InstantInfoListsKeepTheirItem) {
  Fixture f(100);
  // Infos 100 to 105 get the base ids 40 to 45, with item 0 on the even infos and item 1 on the
  // odd ones.
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_SETUP(f.ext.add_hit(40 + i, static_cast<int>(i % 2)));  // 100..105
  AceAttach arena;
  struct Case {
    std::vector<uint32_t> ids;
    int item;
    std::vector<uint32_t> expected;
  };
  // In the second case 1 is passed over because it lies below 100 and 101 because its item is 1;
  // 100, 102 and 104 give 40, 42 and 44.
  const Case cases[] = {{{1, 2, 99}, 0, {}},  // built ids only
                        {{1, 100, 101, 102, 104}, 0, {40, 42, 44}},
                        {{1, 100, 101, 102, 104}, 1, {41}},
                        {{103, 105, 106, 900}, 1, {43, 45}},  // 106 and 900 never published
                        {{}, 0, {}}};
  for (const auto& c : cases) {
    // Starts as an address that isn't null, so a null pointer after an empty result shows that the
    // method has set it.
    uint32_t* out = reinterpret_cast<uint32_t*>(&arena);
    int n = f.ext.get_inst_info_list(&out, c.ids.data(), static_cast<int>(c.ids.size()), c.item,
                                     &arena);
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    if (n == 0) EXPECT_EQ(out, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.expected);
  }
}

TEST(DastInstantDetectExt, NoArraysWithoutAFirstId) {
  TempDir dir;
  AceFileMapMem mem(dir.file("m").c_str(), 1u << 14);
  uint32_t items_before = mem.free_offset();
  DastInstantDetectExt ext(&mem, kNone);
  EXPECT_FALSE(ext.has_arrays());
  // Without a first id both create and load succeed and do nothing, so a caller can run the same
  // steps either way.
  EXPECT_EQ(ext.create(), 0);
  EXPECT_EQ(mem.free_offset(), items_before);  // nothing allocated
  EXPECT_EQ(ext.load(), 0);
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(mem.lock_writer(), 0);
  CaptureDefault capture;
  // The lock is held here, so the refusal comes from the missing arrays.
  EXPECT_EQ(ext.add_hit(1, 0), kNone);
  const uint32_t ids[] = {1, 5};
  EXPECT_EQ(ext.get_first_instant_info_pos(ids, 2), -1);
  EXPECT_EQ(ext.snapshot_len(), 0u);
  mem.unlock_writer();
}

TEST(DastInstantDetectExt, AddingNeedsTheLock) {
  Fixture f(10);
  f.mem.unlock_writer();
  CaptureDefault capture;
  EXPECT_EQ(f.ext.add_hit(1, 0), kNone);
  EXPECT_NE(capture.all().find("holds_writer_lock"), std::string::npos) << capture.all();
  EXPECT_EQ(f.ext.get_num_hits(), 0u);
}

// A writer that died after storing a base id and before its item: the hit was never published,
// and the next one takes its place.
TEST(DastInstantDetectExt, NextHitWritesOverADeadWritersHalf) {
  Fixture f(300);
  ASSERT_EQ(f.ext.add_hit(1, 0), 300u);
  {
    AceFileMapMem mem(f.base.c_str(), 1u << 14);
    // The base ids are the first array in the chain and can be attached alone. The append leaves
    // 99 at position 1 with no item to go with it.
    AceFileMapArray<unsigned int> bases(&mem, 1024, kNone);
    ASSERT_EQ(bases.load(), 0);
    ASSERT_EQ(bases.append(99u), 1u);
  }
  // The half-written hit isn't counted and info 301 is unknown. The next hit gets 301 and its base
  // id 2 replaces the 99.
  EXPECT_EQ(f.ext.get_num_hits(), 1u);
  EXPECT_EQ(f.ext.get_base_id(301), kNone);
  EXPECT_EQ(f.ext.add_hit(2, 1), 301u);
  EXPECT_EQ(f.ext.get_base_id(301), 2u);
  EXPECT_EQ(f.ext.get_item(301), 1);
}

TEST(DastInstantDetectExt, FailedLoadLeavesNoArrays) {
  TempDir dir;
  const std::string base = dir.file("m");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceFileMapArray<unsigned int> only(&mem, 1024, kNone);  // the item array is missing
    ASSERT_EQ(only.create(), 0);
    ASSERT_EQ(only.append(7u), 0u);
    ASSERT_EQ(mem.commit(), 0);
  }
  AceFileMapMem mem(base.c_str(), 1u << 14);
  DastInstantDetectExt ext(&mem, 10);
  CaptureDefault capture;
  // The first array is there and holds a 7, but the second can't be attached. The failed load must
  // not leave the first one in use, so info 10 stays unknown.
  EXPECT_EQ(ext.load(), -1);
  EXPECT_NE(capture.all().find("Trying to attach an item behind the last item"), std::string::npos)
      << capture.all();
  EXPECT_EQ(ext.get_num_hits(), 0u);
  EXPECT_EQ(ext.get_base_id(10), kNone);
}

// A detector implementation that keeps the infos and strings it is given.
class KeepingDetector : public DastDetectorInterface {
 public:
  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  int make(TeraReader*, int, AceReporter*, const char*) override { return 0; }
  int clean() override { return 0; }
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number("KEEPD")); }
  const char* get_name() const override { return "KEEPING"; }
  int reconfigure(const DastDetectorInterface*) override { return 0; }
  const TeraMap* get_map() const override { return nullptr; }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  int is_parallelizable() const override { return 1; }
  // Records each call, so the test can tell whether the implementation was asked at all.
  int add_instant_item(unsigned int id, const char* text, AceReporter*) override {
    added.emplace_back(id, text);
    return static_cast<int>(id);
  }
  std::vector<std::pair<uint32_t, std::string>> added;
};

// A detector extended over the map: its new infos resolve back to their field and base id, in
// this process and in one that attaches the map.
TEST(DastInstantDetectExt, DetectorResolvesInstantInfos) {
  TempDir dir;
  const std::string base = dir.file("d");
  // Parent and child both build their detector here, so the field numbers agree: 0 for FIRST and 1
  // for CITY. An info could not resolve to the same field in both processes otherwise.
  auto make_detector = [] {
    auto det = std::make_unique<DastDetector>("names", 2, 0, nullptr, false);
    EXPECT_SETUP(det->assign_field(0, 1, "FIRST", nullptr, nullptr, nullptr, false));
    EXPECT_SETUP(det->assign_field(1, 4, "CITY", nullptr, nullptr, nullptr, false));
    det->configure(new KeepingDetector());
    return det;
  };
  AceFileMapMem mem(base.c_str(), 1u << 14);
  auto det = make_detector();
  ASSERT_EQ(det->instant_extend(&mem, 500, 0), 0);
  ASSERT_NE(dynamic_cast<const DastInstantDetectExt*>(det->instant_extension()), nullptr);
  // The creating side extends, creates the items, commits, enables and only then locks and adds.
  // The child goes through the same steps with a load in place of the create.
  det->instant_ext_create();
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(det->set_instant_enabled(true), 0);
  ASSERT_EQ(mem.lock_writer(), 0);
  EXPECT_EQ(det->add_instant_item("CITY", 33, "Bonn", nullptr), 500);
  EXPECT_EQ(det->add_instant_item("FIRST", 34, "Anna", nullptr), 501);
  // An unknown field gives -1 and uses up no info id: the child's first info below is 502.
  EXPECT_EQ(det->add_instant_item("STREET", 35, "none", nullptr), -1);
  mem.unlock_writer();
  {
    // Without the lock no info is made, and the implementation is not asked.
    CaptureDefault capture;
    EXPECT_EQ(det->add_instant_item("CITY", 37, "Kiel", nullptr), -1);
  }
  auto* impl = static_cast<KeepingDetector*>(det->impl());
  // Only the two successful additions reached the implementation, neither the one for the unknown
  // field nor the one without the lock.
  ASSERT_EQ(impl->added.size(), 2u);
  EXPECT_EQ(impl->added[0], std::make_pair(500u, std::string("Bonn")));
  // Hands both infos to each field's list in turn. Field 1 must keep only info 500 with base id
  // 33, and field 0 only info 501 with base id 34.
  auto check = [](DastDetector* d) {
    AceAttach arena;
    const uint32_t infos[] = {500, 501};
    uint32_t* ids = nullptr;
    int n = d->get_info_list(&ids, 1, 2, infos, &arena);
    std::vector<uint32_t> city =
        n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>();
    n = d->get_info_list(&ids, 0, 2, infos, &arena);
    std::vector<uint32_t> first =
        n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>();
    return d->info_to_field(500) == 1 && d->info_to_field(501) == 0 &&
           d->get_base_id(1, 500) == 33 && d->get_base_id(0, 501) == 34 &&
           city == std::vector<uint32_t>{33} && first == std::vector<uint32_t>{34};
  };
  EXPECT_TRUE(check(det.get()));
  ChildProcess child([&](ChildProcess&) {
    AceFileMapMem other(base.c_str(), 1u << 14);
    auto d = make_detector();
    if (other.attached() != 1 || d->instant_extend(&other, 500, 0) != 0) return 1;
    if (d->instant_ext_load() != 0 || other.commit() != 0) return 2;
    if (d->set_instant_enabled(true) != 0) return 3;
    if (!check(d.get())) return 4;
    AceFileMapWriterLock lock(&other);
    return d->add_instant_item("FIRST", 36, "Ben", nullptr) == 502 ? 0 : 5;
  });
  EXPECT_EQ(child.wait(), 0);
  // The parent reads the child's hit from the map without loading again.
  EXPECT_EQ(det->get_base_id(0, 502), 36u);
  EXPECT_EQ(det->info_to_field(502), 0);
}

}  // namespace
