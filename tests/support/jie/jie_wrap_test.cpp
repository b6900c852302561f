// The wrapper protocol without a VM: counts, parents, ownership, immediate and deferred
// deletion, and when building a wrapper drains the deferred list.
#include "support/jie/jie_wrap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A kernel object that records its deletion.
struct Probe {
  explicit Probe(int id) : id(id) {}
  // The order of ids in deleted is what the tests compare, so it shows both that an object went
  // and when.
  ~Probe() { deleted.push_back(id); }
  int id;
  static inline std::vector<int> deleted;
};

}  // namespace

JIE_WRAPPED_CLASS(JieTestProbe, Probe, jie_delete);

namespace {

using Wrap = JieTypeWrap<Probe>;

// The constructor takes only ownership and parent; the object is set afterwards. With owned 0 the
// Probe is never deleted by the wrapper and the test has to delete it. Wrappers themselves end
// through unref, so a test that needs the object later must copy the pointer before the last
// unref.
Wrap* wrap(int id, int owned, JieWrap* parent = nullptr, int keep_parent = 0) {
  auto* w = new Wrap(owned, parent, keep_parent);
  w->object = new Probe(id);
  return w;
}

class JieWrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drains before clearing, since deleting leftovers would itself add ids to the list.
    jie_garbage_collector.drain();
    Probe::deleted.clear();
  }
  void TearDown() override { jie_garbage_collector.drain(); }
};

TEST_F(JieWrapTest, ParentReferenceFollowsOwnershipAndKeepFlag) {
  struct Case {
    int owned, keep_parent;
    bool holds_parent;
  };
  // The parent is held when the child does not own its object or when the keep flag is set. Only
  // an owner without the flag, {1, 0}, leaves the parent's count at 1.
  const Case cases[] = {{1, 0, false}, {1, 1, true}, {0, 0, true}, {0, 1, true}};
  for (const Case& c : cases) {
    Wrap* parent = wrap(1, 1);
    Wrap* child = new Wrap(c.owned, parent, c.keep_parent);
    EXPECT_EQ(parent->count(), c.holds_parent ? 2 : 1) << c.owned << c.keep_parent;
    EXPECT_EQ(child->parent, c.holds_parent ? parent : nullptr);
    child->unref(1);
    EXPECT_EQ(parent->count(), 1);
    parent->unref(1);
  }
}

TEST_F(JieWrapTest, ChildKeepsParentObjectAliveUntilItEnds) {
  Wrap* map = wrap(1, 1);
  Wrap* word = wrap(2, 1, map, /*keep_parent=*/1);
  // The count goes from 2 to 1, the rest being the word's reference.
  map->unref(1);  // the map's Java object is destroyed first
  EXPECT_TRUE(Probe::deleted.empty());
  word->unref(1);
  // The word goes before the map it may still need.
  EXPECT_EQ(Probe::deleted, (std::vector<int>{2, 1}));
}

TEST_F(JieWrapTest, DeferredChildIsDeletedBeforeItsParent) {
  Wrap* map = wrap(1, 1);
  Wrap* word = wrap(2, 1, map, /*keep_parent=*/1);
  map->unref(0);
  // This drops the word to 0 and with it the map. Draining runs newest first, so the map's object
  // has to be queued before the word's for the order 2, 1 to come out.
  word->unref(0);
  EXPECT_TRUE(Probe::deleted.empty());
  EXPECT_EQ(jie_garbage_collector.drain(), 2);
  EXPECT_EQ(Probe::deleted, (std::vector<int>{2, 1}));
}

TEST_F(JieWrapTest, NonOwnedWrapperNeverDeletes) {
  // Lives on the stack, so a wrapper that deleted it would corrupt memory and not just fail the
  // check.
  Probe kept(7);
  auto* w = new Wrap(0, nullptr, 0);
  w->object = &kept;
  w->unref(1);
  EXPECT_TRUE(Probe::deleted.empty());
}

TEST_F(JieWrapTest, UnwrappedObjectSurvivesImmediateRelease) {
  Wrap* w = wrap(3, 1);
  Probe* object = w->object;
  w->unwrap();
  EXPECT_EQ(w->object, nullptr);
  w->unref(1);
  EXPECT_TRUE(Probe::deleted.empty());
  delete object;
}

TEST_F(JieWrapTest, DeferredReleaseQueuesAndCounts) {
  // The statistic is shared by the whole process, so the test compares against its value at the
  // start and not against 0.
  int32_t queued = jie_statistics.queued;
  Wrap* w = wrap(4, 1);
  w->unref(0);
  EXPECT_TRUE(Probe::deleted.empty());
  EXPECT_EQ(jie_statistics.queued, queued + 1);
  EXPECT_EQ(jie_garbage_collector.drain(), 1);
  EXPECT_EQ(Probe::deleted, (std::vector<int>{4}));
  EXPECT_EQ(jie_statistics.queued, queued);
}

TEST_F(JieWrapTest, DeferredReleaseOfChildDefersParentToo) {
  Wrap* parent = wrap(1, 1);
  Wrap* child = wrap(2, 0, parent);
  Probe* child_object = child->object;
  parent->unref(0);
  // The parent is at 1 after its own release; the child's deferred release takes it to 0 and
  // passes the deferral on, so Probe 1 is queued and not deleted on the spot.
  child->unref(0);
  EXPECT_TRUE(Probe::deleted.empty());
  EXPECT_EQ(jie_garbage_collector.drain(), 1);  // the child owns nothing
  EXPECT_EQ(Probe::deleted, (std::vector<int>{1}));
  delete child_object;
}

TEST_F(JieWrapTest, OwnedWrapperDrainsAtOneHundredQueued) {
  struct Case {
    int queued, owned;
    bool drains;
  };
  // 99 queued stays below the limit and 100 reaches it. The 500 case shows that a wrapper without
  // ownership does not drain however long the list is.
  const Case cases[] = {{99, 1, false}, {100, 1, true}, {500, 0, false}, {0, 1, false}};
  for (const Case& c : cases) {
    jie_garbage_collector.drain();
    Probe::deleted.clear();
    int32_t queued_before = jie_statistics.queued;
    for (int i = 0; i < c.queued; ++i) {
      // Objects are queued directly here, so the counter is raised by hand; the drain lowers it
      // again, as the check against queued_before shows.
      JieStatistics::add(&jie_statistics.queued, 1);
      jie_garbage_collector.queue(&Wrap::clean_hook, new Probe(i));
    }
    Wrap* w = wrap(-1, c.owned);
    if (c.drains) {
      // The drain happens while the wrapper is built, before its own Probe -1 can be deleted. With
      // 100 queued, deleted[0] is 99 and deleted[99] is 0.
      ASSERT_EQ(Probe::deleted.size(), static_cast<size_t>(c.queued));
      // Newest first.
      for (int i = 0; i < c.queued; ++i) EXPECT_EQ(Probe::deleted[i], c.queued - 1 - i);
      EXPECT_EQ(jie_garbage_collector.waiting(), 0);
      EXPECT_EQ(jie_statistics.queued, queued_before);
    } else {
      EXPECT_TRUE(Probe::deleted.empty()) << c.queued << " queued, owned " << c.owned;
      EXPECT_EQ(jie_garbage_collector.waiting(), c.queued);
    }
    // An owner deletes Probe -1 in the unref below; otherwise the test does it.
    if (!c.owned) delete w->object;
    w->unref(1);
  }
}

TEST_F(JieWrapTest, DeadWrappersRefuseReferences) {
  Wrap* w = wrap(5, 0);
  Probe* object = w->object;
  w->count() = 0;  // as after a release elsewhere
  EXPECT_THROW(w->ref(), AceException);
  EXPECT_THROW(new Wrap(0, w, 0), AceException);
  EXPECT_THROW(w->unref(1), AceException);
  try {
    w->unref(1);
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Cannot unreference a deleted Jie object!");
  }
  Wrap* other = wrap(6, 1);
  try {
    other->set_parent(w);
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Cannot reference a deleted Jie object!");
  }
  EXPECT_EQ(other->parent, nullptr);  // a refused parent leaves the old one
  other->unref(1);
  // The count is put back to 1 so that a normal release can end the wrapper.
  w->count() = 1;
  w->unref(1);
  delete object;
}

TEST_F(JieWrapTest, SetParentMovesTheReference) {
  Wrap* a = wrap(1, 1);
  Wrap* b = wrap(2, 1);
  Wrap* child = wrap(3, 0, a);
  EXPECT_EQ(a->count(), 2);
  child->set_parent(b);
  EXPECT_EQ(a->count(), 1);
  EXPECT_EQ(b->count(), 2);
  child->set_parent(b);  // the same parent again keeps one reference
  EXPECT_EQ(b->count(), 2);
  // a falls from 1 to 0 and deletes Probe 1, while b only goes from 2 to 1 because the child still
  // holds it.
  a->unref(1);
  b->unref(1);
  EXPECT_EQ(Probe::deleted, (std::vector<int>{1}));
  delete child->object;
  // Ending the child drops the last reference on b, so 2 is recorded after the 3 deleted by hand.
  child->unref(1);
  EXPECT_EQ(Probe::deleted, (std::vector<int>{1, 3, 2}));
}

// Children built and released on several threads at once: the parent's count ends where it
// started and its object is deleted exactly once, after the last child.
TEST_F(JieWrapTest, ConcurrentChildrenKeepTheParentCountExact) {
  Wrap* parent = wrap(1, 1);
  Probe shared(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([parent, &shared, t] {
      for (int i = 0; i < 5000; ++i) {
        // Not owned, so each child holds the parent and leaves the shared Probe alone.
        auto* child = new Wrap(0, parent, 0);
        child->object = &shared;
        // Alternates deferred and immediate release, with odd and even threads out of step, so
        // both paths touch the parent's count at the same time.
        child->unref((i + t) % 2);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(parent->count(), 1);
  EXPECT_TRUE(Probe::deleted.empty());
  parent->unref(1);
  EXPECT_EQ(Probe::deleted, (std::vector<int>{1}));
}

TEST_F(JieWrapTest, CleanHookDeletesAndIgnoresNull) {
  Wrap::clean_hook(nullptr);
  Wrap::clean_hook(new Probe(9));
  EXPECT_EQ(Probe::deleted, (std::vector<int>{9}));
}

}  // namespace
