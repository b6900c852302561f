// Several processes appending to the instant structures of one map, each append under the
// map's writer lock: nothing is lost and nothing lands twice.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/dast/instant/dast_instant_base.h"
#include "kernel/dast/instant/dast_instant_detector.h"
#include "kernel/dast/instant/dast_instant_strings.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// The value that an append, an id lookup or a step of the sorted walk gives back in place of an
// id.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kPerWriter = 400;
constexpr int kWriters = 3;

// The structures of one base, created or attached in one order.
struct Shared {
  explicit Shared(const std::string& base)
      : mem(base.c_str(), 1u << 16),
        ext(&mem, 10),
        strings(&mem, 5000, 64, nullptr),
        hits(&mem, 9000) {
    // Every call here returns 0 on success, and the || chain stops at the first one that fails, so
    // ok needs all three structures and the commit. Whoever finds the map already attached loads;
    // otherwise the structures are created.
    ok = (mem.attached() ? ext.load() || strings.load() || hits.load()
                         : ext.create() || strings.create() || hits.create()) == 0 &&
         mem.commit() == 0;
  }
  // Stays first among the members: the three structures below are constructed with its address.
  AceFileMapMem mem;
  DastInstantBaseExt ext;
  DastInstantIndex strings;
  DastInstantDetectExt hits;
  bool ok = false;
};

std::string text(int writer, uint32_t i) {
  return "w" + std::to_string(writer) + "-" + std::to_string(i);
}
// Ids of different writers do not overlap: with 400 per writer, writer 0 has 1..400, writer 1 has
// 401..800 and writer 2 has 801..1200.
uint32_t record(int writer, uint32_t i) {
  return 1 + writer * kPerWriter + i;
}

// Runs in a child process, where gtest expectations would not reach the parent, so each failing
// step has an exit code of its own.
int write(const std::string& base, int writer, ChildProcess& self) {
  Shared s(base);
  if (!s.ok) return 1;
  // Signals once attached and then waits, so that no writer appends before all of them hold the
  // structures.
  self.signal_parent();
  if (!self.wait_for_parent()) return 2;
  for (uint32_t i = 0; i < kPerWriter; ++i) {
    AceFileMapWriterLock lock(&s.mem);
    if (lock.status() != 0) return 3;
    if (s.ext.append_deletion(record(writer, i)) == kNone) return 4;
    if (s.hits.add_hit(record(writer, i), writer) == kNone) return 5;
    if (s.strings.append_string(text(writer, i).c_str(), i % 7) == kNone) return 6;
    // Give the other writers a chance at the lock between appends.
    if (i % 8 == 0) sched_yield();
  }
  return 0;
}

TEST(DastInstantWriters, LockedAppendsOfSeveralProcessesAllLandOnce) {
  TempDir dir;
  const std::string base = dir.file("w");
  // Constructed before any child starts, so that the children find a map to attach to.
  Shared s(base);
  ASSERT_TRUE(s.ok);
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<ChildProcess>(
        [&, w](ChildProcess& self) { return write(base, w, self); }));
    ASSERT_TRUE(writers.back()->wait_for_child());
  }
  for (auto& w : writers) w->signal_child();
  for (auto& w : writers) EXPECT_EQ(w->wait(), 0);

  const uint32_t total = kWriters * kPerWriter;
  // Read through the parent's own mapping: 3 writers with 400 appends each give 1200.
  ASSERT_EQ(s.ext.get_next_delete_id(), total);
  ASSERT_EQ(s.hits.get_num_hits(), total);
  ASSERT_EQ(s.strings.get_size(), total);
  std::set<uint32_t> deleted;
  std::set<std::pair<uint32_t, int>> hits;
  std::set<std::string> strings;
  AceAttach arena;
  for (uint32_t k = 0; k < total; ++k) {
    // The hits were constructed with 9000 and the strings with 5000 as first id, so k counts
    // entries from there.
    hits.emplace(s.hits.get_base_id(9000 + k), s.hits.get_item(9000 + k));
    const char* t = s.strings.get_string(5000 + k, &arena);
    ASSERT_NE(t, nullptr);
    strings.insert(t);
  }
  for (int w = 0; w < kWriters; ++w)
    for (uint32_t i = 0; i < kPerWriter; ++i) {
      EXPECT_TRUE(s.ext.has_deletion(record(w, i)));
      EXPECT_EQ(hits.count({record(w, i), w}), 1u);
      EXPECT_EQ(strings.count(text(w, i)), 1u);
      EXPECT_NE(s.strings.get_id(text(w, i).c_str()), kNone);
    }
  // With each expected entry found above, a set size of exactly 1200 leaves no room for a foreign
  // or repeated one.
  EXPECT_EQ(hits.size(), total);
  EXPECT_EQ(strings.size(), total);
  // The hidden set under the published state holds every deletion once.
  AceAttach sets;
  uint32_t* ids = nullptr;
  EXPECT_EQ(s.ext.make_delset(&sets).get_single(&ids, &sets), static_cast<int>(total));
  // The sorted view took every string: the walk covers them all.
  uint32_t walked = 0;
  auto& sorted = s.strings.strings().sorted();
  for (uint32_t id = sorted.first_in_order(); id != kNone; id = sorted.next_in_order()) ++walked;
  EXPECT_EQ(walked, total);
}

}  // namespace
