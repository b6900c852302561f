#include "kernel/ace/ace_snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNoLimit = kSnapshotNoLimit;

// A growing list whose readers stop at the active limit: one word.
class Counted : public AceSnapshotInterface {
 public:
  uint32_t snapshot_len() const override { return 1; }
  int create_snapshot(SnapshotIter* iter) const override {
    iter->append(static_cast<uint32_t>(values.size()));
    return 1;
  }
  int activate_snapshot(SnapshotIter* iter) override {
    if (!iter) return 0;
    limit = iter->fetch();
    return 1;
  }
  int release_snapshot() override {
    limit = kNoLimit;
    return 0;
  }
  int clean_snapshot(SnapshotIter* iter) override {
    iter->fetch();
    return 1;
  }
  // Limits compare unsigned, so "no limit" lets everything through.
  uint32_t visible() const { return std::min(static_cast<uint32_t>(values.size()), limit); }

  std::vector<uint32_t> values;
  uint32_t limit = kNoLimit;
};

// A structure with a per-process cache that its pointer words name: a count, then the pointer.
class Cached : public AceSnapshotInterface {
 public:
  struct Cache {
    uint32_t limit;
  };
  uint32_t snapshot_len() const override { return 3; }
  int create_snapshot(SnapshotIter* iter) const override {
    iter->append(count);
    iter->append_pointer(nullptr);  // pointers never cross processes
    return 3;
  }
  int activate_snapshot(SnapshotIter* iter) override {
    active = nullptr;  // a cache of other limits is dropped in any case
    if (!iter) return 0;
    uint32_t limit = iter->fetch();
    auto* cache = static_cast<Cache*>(iter->fetch_pointer());
    if (!cache) {
      cache = new Cache{limit};
      ++created;
      iter->replace_pointer(cache);
    }
    active = cache;
    return 3;
  }
  int release_snapshot() override {
    active = nullptr;
    return 0;
  }
  int clean_snapshot(SnapshotIter* iter) override {
    iter->fetch();
    auto* cache = static_cast<Cache*>(iter->fetch_pointer());
    if (cache) {
      if (active == cache) active = nullptr;
      delete cache;
      ++deleted;
    }
    return 3;
  }

  uint32_t count = 0;
  Cache* active = nullptr;
  int created = 0;
  int deleted = 0;
};

class Empty : public AceSnapshotInterface {
 public:
  uint32_t snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  int activate_snapshot(SnapshotIter*) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 0; }
};

// Parts in one fixed order in every operation: first, cached, second.
class Composite : public AceSnapshotInterface {
 public:
  uint32_t snapshot_len() const override {
    return first.snapshot_len() + cached.snapshot_len() + second.snapshot_len();
  }
  int create_snapshot(SnapshotIter* iter) const override {
    return first.create_snapshot(iter) + cached.create_snapshot(iter) +
           second.create_snapshot(iter);
  }
  int activate_snapshot(SnapshotIter* iter) override {
    int n = first.activate_snapshot(iter);
    n += cached.activate_snapshot(iter);
    return n + second.activate_snapshot(iter);
  }
  int release_snapshot() override {
    return first.release_snapshot() + cached.release_snapshot() + second.release_snapshot();
  }
  int clean_snapshot(SnapshotIter* iter) override {
    int n = first.clean_snapshot(iter);
    n += cached.clean_snapshot(iter);
    return n + second.clean_snapshot(iter);
  }

  Counted first;
  Cached cached;
  Counted second;
};

// Writes one word fewer than it declares.
class Short : public Counted {
 public:
  uint32_t snapshot_len() const override { return 3; }
  int create_snapshot(SnapshotIter* iter) const override {
    iter->append(7);
    iter->append(8);
    return 2;
  }
};

class SnapshotTest : public ::testing::Test {
 protected:
  std::string base() const { return dir.file("snap"); }
  TempDir dir;
};

TEST(SnapshotIter, WordsAndPointersInPlace) {
  Snapshot s(8);
  for (uint32_t i = 0; i < 8; ++i) s.items[i] = 100 + i;
  int marker = 0;
  const void* p = &marker;
  uint64_t bits = reinterpret_cast<uintptr_t>(p);
  {
    SnapshotIter it(&s);
    it.append(5);
    it.append_pointer(p);
    it.append(kNoLimit);
    EXPECT_EQ(it.position(), s.items + 4);
  }
  // The low half first, then the high half.
  EXPECT_EQ(s.items[1], static_cast<uint32_t>(bits));
  EXPECT_EQ(s.items[2], static_cast<uint32_t>(bits >> 32));
  SnapshotIter it(&s);
  EXPECT_EQ(it.peek(), 5u);
  EXPECT_EQ(it.fetch(), 5u);
  EXPECT_EQ(it.peek_pointer(), p);
  EXPECT_EQ(it.fetch_pointer(), p);
  // Right after a fetch the two words just read are rewritten, nothing else, and the cursor
  // stays.
  int other = 0;
  it.replace_pointer(&other);
  EXPECT_EQ(it.position(), s.items + 3);
  EXPECT_EQ(s.items[0], 5u);
  EXPECT_EQ(s.items[3], kNoLimit);
  EXPECT_EQ(s.items[4], 104u);
  EXPECT_EQ(it.fetch(), kNoLimit);
  SnapshotIter again(&s);
  again.fetch();
  EXPECT_EQ(again.fetch_pointer(), static_cast<void*>(&other));
  // A null pointer is two zero words.
  SnapshotIter nul(&s);
  nul.append_pointer(nullptr);
  EXPECT_EQ(s.items[0], 0u);
  EXPECT_EQ(s.items[1], 0u);
}

TEST(SnapshotObject, ConstructionAndReferences) {
  const uint32_t words[] = {3, kNoLimit, 9};
  Snapshot copy(3, 42, words);
  EXPECT_EQ(copy.num, 3u);
  EXPECT_EQ(copy.sign, 42u);
  EXPECT_NE(copy.items, words);
  EXPECT_TRUE(std::equal(words, words + 3, copy.items));
  EXPECT_EQ(copy.ref_count(), 1);
  EXPECT_EQ(copy.incr_ref_count(), 2);
  EXPECT_EQ(copy.incr_ref_count(), 3);
  EXPECT_EQ(copy.decr_ref_count(), 2);
  EXPECT_EQ(copy.decr_ref_count(), 1);
  EXPECT_EQ(copy.decr_ref_count(), 0);  // says so, deletes nothing
  EXPECT_EQ(copy.num, 3u);
  Snapshot local(5);
  EXPECT_EQ(local.sign, 0u);
  EXPECT_EQ(local.num, 5u);
  EXPECT_EQ(local.ref_count(), 1);
}

TEST(SnapshotObject, VerboseLines) {
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  char expected[4][256];
  {
    const uint32_t words[] = {1, 20, 4294967295u};
    Snapshot s(3, 7, words);
    std::snprintf(expected[0], sizeof expected[0],
                  "[IU_VERBOSE] Snapshot %p constructed with item array %p of size 3 and "
                  "signature 7: 1 20 4294967295\n",
                  static_cast<void*>(&s), static_cast<void*>(s.items));
    s.incr_ref_count();
    s.decr_ref_count();
    std::snprintf(expected[1], sizeof expected[1], "[IU_VERBOSE] Snapshot %p (sign 7) incr ref 2\n",
                  static_cast<void*>(&s));
    std::snprintf(expected[2], sizeof expected[2], "[IU_VERBOSE] Snapshot %p (sign 7) decr ref 1\n",
                  static_cast<void*>(&s));
    std::snprintf(expected[3], sizeof expected[3],
                  "[IU_VERBOSE] Snapshot %p (ref 1, num 3, sign 7) destructor deletes item array\n",
                  static_cast<void*>(&s));
  }
  char local_line[256];
  {
    Snapshot s(2);
    std::snprintf(local_line, sizeof local_line,
                  "[IU_VERBOSE] Snapshot %p constructed with item array %p of size 2 and "
                  "signature 0. Item array has not been initialized.\n",
                  static_cast<void*>(&s), static_cast<void*>(s.items));
  }
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  { Snapshot quiet(1); }
  std::vector<std::string> lines;
  for (const auto& l : capture.lines) lines.push_back(l.text);
  ASSERT_EQ(lines.size(), 6u) << capture.all();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines[4], local_line);
}

TEST_F(SnapshotTest, EmptyStructureHasNoWords) {
  Empty empty;
  Snapshot s(0);
  SnapshotIter it(&s);
  EXPECT_EQ(empty.create_snapshot(&it), 0);
  EXPECT_EQ(empty.activate_snapshot(&it), 0);
  EXPECT_EQ(empty.clean_snapshot(&it), 0);
  EXPECT_EQ(it.position(), s.items);

  AceFileMapMem mem(base().c_str(), 1024);
  AceSnapshotShare share;
  uint32_t before = mem.free_offset();
  ASSERT_EQ(share.create(&mem, &empty), 0);
  EXPECT_EQ(mem.free_offset() - before, 3u);  // 12 bytes: link, signature, sequence
  EXPECT_EQ(share.sequence(), 1u);
  Snapshot* copy = share.copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->num, 0u);
  EXPECT_EQ(copy->sign, 1u);
  EXPECT_EQ(share.activate(copy), 0);
  share.discard(copy);
}

// The item's layout: link, "SNAPB", sequence, then buffer 0 and buffer 1 of n words each. The
// creator publishes at once (sequence 1, buffer 1); each publication fills the other buffer.
TEST_F(SnapshotTest, PublicationsAlternateBuffers) {
  AceFileMapMem mem(base().c_str(), 1024);
  Composite c;
  c.first.values = {1, 2, 3};
  c.cached.count = 10;
  AceSnapshotShare share;
  uint32_t before = mem.free_offset();
  ASSERT_EQ(share.create(&mem, &c), 0);
  ASSERT_EQ(mem.commit(), 0);
  EXPECT_EQ(mem.free_offset() - before, 3u + 2 * 5);
  SnapshotSharedItem* item = share.item();
  EXPECT_EQ(item->signature, static_cast<uint32_t>(magic_number("SNAPB")));
  EXPECT_EQ(item->sequence, 1u);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(item) + 3;
  const uint32_t first[] = {3, 10, 0, 0, 0};
  EXPECT_TRUE(std::equal(first, first + 5, words + 5));

  Snapshot* between = share.copy();
  c.first.values.push_back(4);
  c.second.values = {9};
  EXPECT_EQ(share.publish(), 2u);
  const uint32_t second[] = {4, 10, 0, 0, 1};
  EXPECT_TRUE(std::equal(second, second + 5, words));
  EXPECT_TRUE(std::equal(first, first + 5, words + 5));  // the older one is left alone
  c.cached.count = 11;
  EXPECT_EQ(share.publish(), 3u);
  EXPECT_EQ(share.sequence(), 3u);  // two publications: two higher
  const uint32_t third[] = {4, 11, 0, 0, 1};
  EXPECT_TRUE(std::equal(third, third + 5, words + 5));
  EXPECT_TRUE(std::equal(second, second + 5, words));

  // The copy taken in between keeps the first publication's words and signature.
  ASSERT_NE(between, nullptr);
  EXPECT_EQ(between->sign, 1u);
  EXPECT_TRUE(std::equal(first, first + 5, between->items));
  Snapshot* now = share.copy();
  EXPECT_EQ(now->sign, 3u);
  EXPECT_TRUE(std::equal(third, third + 5, now->items));
  share.discard(between);
  share.discard(now);
}

TEST_F(SnapshotTest, CopiesAreSharedUntilTheSequenceMoves) {
  AceFileMapMem mem(base().c_str(), 1024);
  Composite c;
  AceSnapshotShare share;
  ASSERT_EQ(share.create(&mem, &c), 0);
  Snapshot* a = share.copy();
  Snapshot* b = share.copy();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->ref_count(), 3);  // two callers and the cache
  share.publish();
  Snapshot* d = share.copy();
  EXPECT_NE(d, a);
  EXPECT_EQ(d->ref_count(), 2);
  EXPECT_EQ(a->ref_count(), 2);  // the cache let go of it
  share.discard(a);
  share.discard(b);
  share.discard(d);
  EXPECT_EQ(d->ref_count(), 1);  // the cache's reference, dropped with the share
}

TEST_F(SnapshotTest, ActivateLimitsReleaseShowsEverything) {
  AceFileMapMem mem(base().c_str(), 1024);
  Composite c;
  c.first.values = {5, 6};
  c.second.values = {1, 2, 3};
  AceSnapshotShare share;
  ASSERT_EQ(share.create(&mem, &c), 0);
  Snapshot* s = share.copy();
  c.first.values.push_back(7);
  c.second.values.push_back(4);
  EXPECT_EQ(c.first.visible(), 3u);  // no snapshot active: all that is there
  EXPECT_EQ(share.activate(s), 5);
  EXPECT_EQ(c.first.visible(), 2u);
  EXPECT_EQ(c.second.visible(), 3u);
  // A null cursor leaves the limits as they are.
  EXPECT_EQ(c.first.activate_snapshot(nullptr), 0);
  EXPECT_EQ(c.first.visible(), 2u);
  EXPECT_EQ(share.release(), 0);
  EXPECT_EQ(c.first.visible(), 3u);
  EXPECT_EQ(c.second.visible(), 4u);
  // A newer snapshot replaces the limits at once.
  c.first.values.push_back(8);
  share.publish();
  Snapshot* t = share.copy();
  share.activate(s);
  EXPECT_EQ(c.first.visible(), 2u);
  share.activate(t);
  EXPECT_EQ(c.first.visible(), 4u);
  EXPECT_EQ(c.second.visible(), 4u);
  share.discard(s);
  share.discard(t);
}

// The pointer word of a copy is null as published; the first activation stores this process's
// cache in it, later activations of the same copy find it, and the last holder's discard deletes
// it once.
TEST_F(SnapshotTest, PerProcessCacheLivesWithItsCopy) {
  AceFileMapMem mem(base().c_str(), 1024);
  Composite c;
  c.cached.count = 4;
  AceSnapshotShare share;
  ASSERT_EQ(share.create(&mem, &c), 0);
  Snapshot* s = share.copy();
  Snapshot* s2 = share.copy();  // a second user of the same copy
  ASSERT_EQ(s, s2);
  share.activate(s);
  Cached::Cache* cache = c.cached.active;
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->limit, 4u);
  share.release();
  EXPECT_EQ(c.cached.active, nullptr);
  share.activate(s2);
  EXPECT_EQ(c.cached.active, cache);
  EXPECT_EQ(c.cached.created, 1);
  // The published words still hold null: pointers stay in the process's copy.
  EXPECT_EQ(share.item()->buffer(1, 5)[2], 0u);
  EXPECT_EQ(share.item()->buffer(1, 5)[3], 0u);

  c.cached.count = 5;
  share.publish();
  Snapshot* t = share.copy();  // the cache moves to t; s has its two users left
  share.activate(t);
  EXPECT_EQ(c.cached.created, 2);
  EXPECT_EQ(c.cached.active->limit, 5u);
  share.discard(s);
  EXPECT_EQ(c.cached.deleted, 0);
  share.discard(s2);
  EXPECT_EQ(c.cached.deleted, 1);
  share.discard(t);
  EXPECT_EQ(c.cached.deleted, 1);  // the share still holds t
}

TEST_F(SnapshotTest, CacheOfTheShareIsCleanedWithIt) {
  AceFileMapMem mem(base().c_str(), 1024);
  Composite c;
  {
    AceSnapshotShare share;
    ASSERT_EQ(share.create(&mem, &c), 0);
    Snapshot* s = share.copy();
    share.activate(s);
    share.discard(s);
    EXPECT_EQ(c.cached.deleted, 0);
  }
  EXPECT_EQ(c.cached.created, 1);
  EXPECT_EQ(c.cached.deleted, 1);
}

TEST_F(SnapshotTest, ShortCreateIsReportedAndPublishedWithNoLimitRest) {
  AceFileMapMem mem(base().c_str(), 1024);
  Short s;
  AceSnapshotShare share;
  CaptureDefault capture;
  ASSERT_EQ(share.create(&mem, &s), 0);
  EXPECT_NE(capture.all().find("ERROR in base->create_snapshot(&iter) == n, error code 2"),
            std::string::npos)
      << capture.all();
  Snapshot* copy = share.copy();
  EXPECT_EQ(copy->items[0], 7u);
  EXPECT_EQ(copy->items[1], 8u);
  EXPECT_EQ(copy->items[2], kNoLimit);
  share.discard(copy);
}

// A second handle finds the item through the chain; a base of another size finds no item that
// fits, and an item of another type is refused.
TEST_F(SnapshotTest, LoadChecksTheItem) {
  AceFileMapMem mem(base().c_str(), 64);
  Composite c;
  c.first.values = {1, 2};
  AceSnapshotShare share;
  ASSERT_EQ(share.create(&mem, &c), 0);
  AceFileMapArray<unsigned int> array(&mem, 16, 0);
  ASSERT_EQ(array.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  share.publish();
  {
    AceFileMapMem other(base().c_str(), 64);
    ASSERT_EQ(other.attached(), 1u);
    Composite d;
    AceSnapshotShare reader;
    ASSERT_EQ(reader.load(&other, &d), 0);
    EXPECT_EQ(reader.sequence(), 2u);
    Snapshot* s = reader.copy();
    reader.activate(s);
    d.first.values = {1, 2, 3};
    EXPECT_EQ(d.first.visible(), 2u);
    reader.discard(s);
    // The array's root is no snapshot item.
    AceSnapshotShare wrong;
    CaptureDefault capture;
    EXPECT_EQ(wrong.load(&other, &d), -1);
    EXPECT_EQ(wrong.copy(), nullptr);
    EXPECT_NE(capture.all().find("attach_item<SnapshotSharedItem>"), std::string::npos);
  }
  {
    // Words past the end of the memory are never reached.
    AceFileMapMem other(base().c_str(), 64);
    class Huge : public Empty {
     public:
      uint32_t snapshot_len() const override { return 1000; }
    } huge;
    AceSnapshotShare reader;
    CaptureDefault capture;
    EXPECT_EQ(reader.load(&other, &huge), -1);
    class Absurd : public Empty {
     public:
      uint32_t snapshot_len() const override { return 0x40000000u; }
    } absurd;
    EXPECT_EQ(reader.load(&other, &absurd), -1);
  }
}

// Every word of publication i is derived from i, so a copy mixing two publications shows.
class Pattern : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kWords = 24;
  static uint32_t word(uint32_t i, uint32_t k) { return (i * 2654435761u) ^ (k * 40503u); }
  uint32_t snapshot_len() const override { return kWords; }
  int create_snapshot(SnapshotIter* iter) const override {
    iter->append(round);
    for (uint32_t k = 1; k < kWords; ++k) iter->append(word(round, k));
    return kWords;
  }
  int activate_snapshot(SnapshotIter* iter) override { return iter ? kWords : 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return kWords; }
  uint32_t round = 0;
};

// A reader in another process copies while the writer publishes without pause: every copy is
// one whole publication, the one its signature names, and signatures never go back.
TEST_F(SnapshotTest, ReaderInAnotherProcessNeverSeesATornCopy) {
  constexpr uint32_t kRounds = 100000;
  AceFileMapMem mem(base().c_str(), 1024);
  Pattern writer;
  AceSnapshotShare share;
  ASSERT_EQ(share.create(&mem, &writer), 0);
  ASSERT_EQ(mem.commit(), 0);
  const std::string b = base();
  ChildProcess process([&](ChildProcess& self) {
    int rc = 0;
    {
      AceFileMapMem child_mem(b.c_str(), 1024);
      Pattern reader;
      AceSnapshotShare child;
      if (child_mem.attached() != 1 || child.load(&child_mem, &reader) != 0) return 2;
      self.signal_parent();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // hang guard
      uint32_t last = 0;
      uint32_t copies = 0;
      while (last < kRounds + 1 && rc == 0) {
        if (std::chrono::steady_clock::now() > deadline) return 4;
        Snapshot* s = child.copy();
        if (!s || s->num != Pattern::kWords) return 5;
        // Publication i carries round i - 1 (the creator published round 0 as number 1).
        uint32_t round = s->items[0];
        if (s->sign < last || round + 1 != s->sign) rc = 6;
        for (uint32_t k = 1; k < Pattern::kWords && rc == 0; ++k)
          if (s->items[k] != Pattern::word(round, k)) rc = 7;
        last = s->sign;
        child.discard(s);
        ++copies;
      }
      if (rc == 0 && copies < 2) rc = 8;
    }
    return rc;
  });
  ASSERT_TRUE(process.wait_for_child());
  for (uint32_t i = 1; i <= kRounds; ++i) {
    writer.round = i;
    ASSERT_EQ(share.publish(), i + 1);
  }
  EXPECT_EQ(process.wait(), 0);
}

}  // namespace
