#include "kernel/ace/ace_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PL_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define PL_HAS_ASAN 1
#endif
#endif

// The tests of one executable share the allocator's process-wide state. Tests on the calling
// thread's state switch it on with the limit 2000 and give back what they take; tests that
// need a state of their own (exact tables and figures) use a standalone admin.

namespace {

// An admin of the test's own, driven through its members.
struct OwnAdmin {
  AceAdmin* a = new AceAdmin();
  ~OwnAdmin() {
    a->dispose();
    delete a;
  }
  AceAdmin* operator->() const { return a; }
};

// The shared state of unregistered threads, switched on with the limit 2000.
AceAdmin* shared_on() {
  ace_alloc_init(2000);
  AceAdmin* a = AceAdmin::current();
  EXPECT_EQ(a->max_size, 2000);
  return a;
}

int64_t blocks_in_use(const AceAdmin* a) {
  int64_t n = 0;
  for (const AceHead* h = a->head_list; h; h = h->next) n += h->count;
  return n;
}

bool all_consistent(AceAdmin* a) {
  for (AceChunk* c = a->chunks; c; c = c->next_chunk)
    if (!c->is_consistent()) return false;
  return true;
}

// Every class's list of slabs with room holds only live slabs of the admin.
bool lists_hold_live_slabs(const AceAdmin* a) {
  for (const AceHead* h = a->head_list; h; h = h->next)
    for (const AceChunk* c = h->current; c; c = c->next_in_head) {
      bool live = false;
      for (const AceChunk* k = a->chunks; k; k = k->next_chunk) live |= k == c;
      if (!live || c->head != h) return false;
    }
  return true;
}

const AceHead* class_of(void* payload) {
  const AceChunk* c = AceBlock::of(payload)->chunk;
  return c ? c->head : nullptr;
}

bool on_free_list(void* payload) {
  AceBlock* b = AceBlock::of(payload);
  for (AceBlock* f = b->chunk->free_list; f; f = f->link)
    if (f == b) return true;
  return false;
}

// Runs `work` on a new registered thread and waits for it.
template <class Work>
void on_worker(Work work) {
  std::thread t([&] {
    ace_alloc_thread_local();
    work();
    ace_alloc_terminate_thread();
  });
  t.join();
}

// Restores the calling thread's warning limit at scope end.
struct WarningLimitScope {
  int64_t saved = AceAdmin::current()->warning_limit;
  ~WarningLimitScope() { ace_alloc_warning(saved); }
};

}  // namespace

TEST(AceAlloc, ClassTables) {
  struct Case {
    int n;
    int limit;
    std::vector<int> sizes;  // payload sizes, increasing
  };
  const Case cases[] = {
      {2000, 2000, {0, 8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2000}},
      {10, 64, {0, 8, 16, 24, 32, 48, 64}},
      {64, 64, {0, 8, 16, 24, 32, 48, 64}},
      {65, 65, {0, 8, 16, 24, 32, 48, 64, 72}},  // "maximum" rounded to 8-byte payloads
  };
  for (const Case& c : cases) {
    OwnAdmin admin;
    EXPECT_EQ(admin->max_size, -1);
    EXPECT_EQ(admin->init(c.n), 0);
    ASSERT_EQ(admin->max_size, c.limit) << c.n;
    std::vector<const AceHead*> classes;  // head_list is newest first
    for (const AceHead* h = admin->head_list; h; h = h->next) classes.insert(classes.begin(), h);
    std::vector<int> sizes;
    for (const AceHead* h : classes) sizes.push_back(h->payload_size());
    EXPECT_EQ(sizes, c.sizes) << c.n;
    EXPECT_STREQ(classes.front()->name, "marks");
    EXPECT_STREQ(classes.back()->name, "maximum");
    for (size_t i = 1; i + 1 < classes.size(); ++i) EXPECT_STREQ(classes[i]->name, "normal");
    // heads[s] is the smallest class that holds s bytes.
    for (int s = 0; s <= c.limit; ++s) {
      const AceHead* want = nullptr;
      for (const AceHead* h : classes)
        if (h->payload_size() >= s) {
          want = h;
          break;
        }
      ASSERT_EQ(admin->heads[s], want) << "n " << c.n << " size " << s;
    }
  }
}

TEST(AceAlloc, LimitAboveTheLargestSlabClassIsCut) {
  CaptureDefault capture;
  OwnAdmin admin;
  admin->init(100000);
  EXPECT_EQ(admin->max_size, AceAdmin::kMaxLimit);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.lines[0].text.find("ERROR in n <= AceAdmin::kMaxLimit, error code 100000"),
            std::string::npos);
  // The largest class still serves a block from a fresh slab.
  AceBlock* b = admin->get(AceAdmin::kMaxLimit);
  ASSERT_NE(b->chunk, nullptr);
  EXPECT_EQ(b->chunk->offset, AceChunk::kUnits - b->chunk->head->units);
  admin->mput((b->link = nullptr, b));
}

TEST(AceAlloc, RequestsGoToTheirClassOrTheSystem) {
  AceAdmin* a = shared_on();
  struct Case {
    unsigned long size;
    const char* name;  // null: a system block
    int payload;
  };
  const Case cases[] = {
      {0, "marks", 0},         {1, "normal", 8},       {8, "normal", 8},
      {9, "normal", 16},       {1536, "normal", 1536}, {1537, "maximum", 2000},
      {2000, "maximum", 2000}, {2001, nullptr, 2001},  {100000, nullptr, 100000},
  };
  for (const Case& c : cases) {
    const int32_t mallocs = a->mallocs, frees = a->frees;
    const int64_t bytes = a->malloc_bytes;
    void* p = ace_alloc(c.size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << c.size;
    EXPECT_EQ(AceBlock::of(p)->link, nullptr);
    const AceHead* h = class_of(p);
    if (c.name) {
      ASSERT_NE(h, nullptr) << c.size;
      EXPECT_STREQ(h->name, c.name) << c.size;
      EXPECT_EQ(h->payload_size(), c.payload) << c.size;
      EXPECT_EQ(a->mallocs, mallocs) << c.size;
    } else {
      EXPECT_EQ(h, nullptr) << c.size;
      EXPECT_EQ(a->mallocs, mallocs + 1) << c.size;
      EXPECT_EQ(a->malloc_bytes, bytes + c.payload) << c.size;
    }
    std::memset(p, 0x5A, c.size);
    ace_delete(p);
    EXPECT_EQ(a->frees, frees + (c.name ? 0 : 1)) << c.size;
  }
  // The 2000-byte class has 2016-byte blocks.
  EXPECT_EQ(a->heads[2000]->units * 4, 2016);
  auto* filled = static_cast<unsigned char*>(ace_alloc(24, 0x1C3));
  for (int i = 0; i < 24; ++i) ASSERT_EQ(filled[i], 0xC3);
  ace_delete(filled);
  ace_delete(nullptr);
}

TEST(AceAlloc, LargeAllocationWarnsOnce) {
  shared_on();
  WarningLimitScope restore;
  CaptureDefault capture;
  EXPECT_EQ(ace_alloc_warning(1000000), 1000000);
  struct Case {
    int64_t limit;
    unsigned long size;
    bool warns;
  };
  const Case cases[] = {
      {1000000, 1000001, true}, {1000000, 1000000, false}, {1000000, 1000, false},
      {0, 5000000, false},      {1, 2001, true},
  };
  for (const Case& c : cases) {
    capture.clear();
    ace_alloc_warning(c.limit);
    auto* p = static_cast<char*>(ace_alloc(c.size));
    p[c.size - 1] = 1;  // the block is served after the warning
    ace_delete(p);
    if (!c.warns) {
      EXPECT_TRUE(capture.lines.empty()) << c.size;
      continue;
    }
    ASSERT_EQ(capture.lines.size(), 1u) << c.size;
    EXPECT_EQ(capture.lines[0].text, "Allocation of " + std::to_string(c.size) +
                                         " bytes crossing limit of " + std::to_string(c.limit) +
                                         " bytes!\n");
    EXPECT_EQ(capture.lines[0].event, "wPELL_0000");
  }
}

TEST(AceAlloc, SwitchingOffAndOn) {
  AceAdmin* a = shared_on();
  const AceHead* classes = a->head_list;
  void* carved = ace_alloc(100);
  const AceHead* h = class_of(carved);
  ASSERT_NE(h, nullptr);
  const int32_t count = h->count;

  EXPECT_EQ(ace_alloc_init(0), 0);
  EXPECT_EQ(a->max_size, -2000);
  const int32_t mallocs = a->mallocs;
  void* off = ace_alloc(100);
  EXPECT_EQ(class_of(off), nullptr);
  AceMark* mark = ace_alloc();  // a 16-byte system block while off
  EXPECT_EQ(mark->chunk, nullptr);
  EXPECT_EQ(a->mallocs, mallocs + 2);
  EXPECT_EQ(ace_head("off-head", 40), nullptr);
  ace_delete(carved);  // carved earlier, freed while off
  EXPECT_EQ(h->count, count - 1);
  ace_delete(off);
  AceAttach holder;
  holder.chain = mark;

  EXPECT_EQ(ace_alloc_init(500), 0);  // back on with the first limit and classes
  EXPECT_EQ(a->max_size, 2000);
  EXPECT_EQ(a->head_list, classes);
  void* on = ace_alloc(100);
  EXPECT_EQ(class_of(on), h);
  ace_delete(on);
  EXPECT_EQ(ace_alloc_init(10), 0);  // on: nothing changes
  EXPECT_EQ(a->max_size, 2000);
}

TEST(AceAlloc, NamedClasses) {
  shared_on();
  AceHead* x40 = ace_head("test-x", 40);
  ASSERT_NE(x40, nullptr);
  EXPECT_EQ(ace_head("test-x", 40), x40);
  EXPECT_NE(ace_head("test-x", 44), x40);
  EXPECT_NE(ace_head("test-y", 40), x40);
  EXPECT_NE(ace_head("test-x", 1999), nullptr);
  EXPECT_EQ(ace_head("test-x", 2000), nullptr);
  EXPECT_EQ(ace_head("test-x", -1), nullptr);
  EXPECT_EQ(ace_head(nullptr, 40), nullptr);
  // A named class is not in the size table.
  EXPECT_NE(AceAdmin::current()->heads[40], x40);

  const int32_t count = x40->count;
  auto* p = static_cast<unsigned char*>(ace_alloc(x40, 0x7E));
  EXPECT_EQ(class_of(p), x40);
  for (int i = 0; i < x40->payload_size(); ++i) ASSERT_EQ(p[i], 0x7E) << i;
  EXPECT_EQ(x40->count, count + 1);
  ace_delete(p);
  EXPECT_EQ(x40->count, count);
  EXPECT_EQ(ace_alloc(static_cast<AceHead*>(nullptr)), nullptr);
}

TEST(AceAlloc, FreshSlabHoldsFloorOf15999ByUnitsBlocks) {
  OwnAdmin admin;
  admin->init(AceAdmin::kMaxLimit);
  struct Case {
    const char* name;  // kept by pointer
    int64_t size;
  };
  const Case cases[] = {
      {"p0", 0},         {"p8", 8},         {"p40", 40},       {"p2000", 2000},
      {"p20000", 20000}, {"p31980", 31980}, {"p40000", 40000}, {"p63975", AceAdmin::kMaxLimit - 1}};
  for (auto [name, size] : cases) {
    AceHead* h = admin->head(name, size);
    ASSERT_NE(h, nullptr) << size;
    ASSERT_EQ(h->current, nullptr);  // a fresh class: nothing carved yet
    std::vector<AceBlock*> blocks{h->get()};
    AceChunk* first = blocks[0]->chunk;
    // Carved from the top down.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(blocks[0]),
              first->data + 4 * (AceChunk::kUnits - h->units));
    while ((blocks.push_back(h->get()), blocks.back()->chunk == first)) {
    }
    EXPECT_EQ(static_cast<int>(blocks.size()) - 1, 15999 / h->units) << size;
    EXPECT_EQ(first->next_in_head, AceChunk::full());
    for (AceBlock* b : blocks) admin->put(b);
    EXPECT_EQ(h->count, 0);
    EXPECT_TRUE(all_consistent(admin.a));
  }
}

TEST(AceAlloc, SlabGivenBackIsNoClassCurrentSlab) {
  // 49152-byte blocks: one per slab. Freeing the only block of a full slab makes it empty;
  // giving it back must leave nothing pointing at it.
  struct Case {
    std::vector<int> frees;  // which of three blocks to free before the clean, in order
  };
  const Case cases[] = {{{0}}, {{2}}, {{0, 1}}, {{1, 0, 2}}, {{2, 1, 0}}};
  for (const Case& c : cases) {
    OwnAdmin admin;
    admin->init(AceAdmin::kMaxLimit);
    AceBlock* blocks[3];
    for (AceBlock*& b : blocks) b = admin->get(49152);
    const AceHead* h = blocks[0]->chunk->head;
    for (int i : c.frees) {
      admin->put(blocks[i]);
      blocks[i] = nullptr;
    }
    admin->clean();
    EXPECT_EQ(admin->free_chunks, nullptr);
    EXPECT_TRUE(lists_hold_live_slabs(admin.a));
    int slabs = 0;
    for (AceChunk* k = admin->chunks; k; k = k->next_chunk) ++slabs;
    EXPECT_EQ(slabs, 3 - static_cast<int>(c.frees.size()));
    // Allocation after the clean never touches a slab given back (the sanitizer would see it).
    AceBlock* again = admin->get(49152);
    EXPECT_EQ(again->chunk->head, h);
    admin->put(again);
    for (AceBlock* b : blocks)
      if (b) admin->put(b);
    admin->clean();
    EXPECT_EQ(admin->chunks, nullptr);
    EXPECT_EQ(h->current, nullptr);
  }
}

TEST(AceAlloc, ReallocRules) {
  AceAdmin* a = shared_on();
  CaptureDefault capture;
  // Part of an arena chain: null, nothing changes.
  AceAttach arena;
  void* chained = arena.alloc(10);
  EXPECT_TRUE(succeeded(arena.alloc(10)));
  EXPECT_EQ(ace_realloc(arena.chain->payload(), 100), nullptr);
  (void)chained;

  // Within the class (128 serves 100 and 120): the same block.
  void* p = ace_alloc(100);
  EXPECT_EQ(ace_realloc(p, 50), p);
  EXPECT_EQ(ace_realloc(p, 120), p);
  // Into a larger class: the old class's whole payload moves.
  auto* bytes = static_cast<unsigned char*>(p);
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<unsigned char>(i);
  const AceHead* old_class = class_of(p);
  const int32_t old_count = old_class->count;
  auto* grown = static_cast<unsigned char*>(ace_realloc(p, 300));
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(static_cast<void*>(grown), p);
  EXPECT_EQ(class_of(grown)->payload_size(), 384);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(grown[i], i);
  EXPECT_EQ(old_class->count, old_count - 1);
  // Beyond the limit: a system block.
  auto* big = static_cast<unsigned char*>(ace_realloc(grown, 3000));
  EXPECT_EQ(class_of(big), nullptr);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(big[i], i);
  // A system block is resized by the system; the counters stay.
  const int32_t mallocs = a->mallocs, frees = a->frees;
  big[2999] = 7;
  big = static_cast<unsigned char*>(ace_realloc(big, 50000));
  EXPECT_EQ(big[2999], 7);
  EXPECT_EQ(a->mallocs, mallocs);
  EXPECT_EQ(a->frees, frees);
  ace_delete(big);

  // Switched off, a slab block shrunk into a system block keeps what the new block holds.
  void* slab = ace_alloc(100, 0x11);
  ace_alloc_init(0);
  auto* small = static_cast<unsigned char*>(ace_realloc(slab, 10));
  ace_alloc_init(2000);
  EXPECT_EQ(class_of(small), nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(small[i], 0x11);
  ace_delete(small);

  // Null works as an allocation; a negative size is an error.
  void* fresh = ace_realloc(nullptr, 40);
  EXPECT_EQ(class_of(fresh)->payload_size(), 48);
  capture.clear();
  EXPECT_EQ(ace_realloc(fresh, -1), nullptr);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.lines[0].text.find("ERROR in size >= 0"), std::string::npos);
  ace_delete(fresh);
}

TEST(AceAlloc, WorkerBlockFreedElsewhereWaitsForOwnersEnd) {
  shared_on();
  std::binary_semaphore to_main(0), to_worker(0);
  AceAdmin* owner = nullptr;
  void *keep = nullptr, *p = nullptr, *q = nullptr;
  std::thread t([&] {
    ace_alloc_thread_local();
    ace_alloc_init(2000);
    owner = AceAdmin::current();
    keep = ace_alloc(40);
    p = ace_alloc(40);
    to_main.release();
    to_worker.acquire();
    q = ace_alloc(40);  // p waits on the remote stack: not reused
    ace_alloc_terminate_thread();
  });
  to_main.acquire();
  ASSERT_NE(owner, AceAdmin::current());
  ace_delete(p);  // by a thread that does not own the slab
  EXPECT_EQ(std::atomic_ref<void*>(owner->remote_free).load(), AceBlock::of(p));
  EXPECT_FALSE(on_free_list(p));
  to_worker.release();
  t.join();
  EXPECT_NE(q, p);
  // The owner's end returned it to its slab.
  EXPECT_EQ(owner->remote_free, nullptr);
  EXPECT_TRUE(on_free_list(p));
  EXPECT_EQ(owner->active, 0);
  on_worker([&] {
    ASSERT_EQ(AceAdmin::current(), owner);  // the pool hands the last idle admin out first
    void* r = ace_alloc(40);
    EXPECT_EQ(r, p);
    ace_delete(r);
    ace_delete(q);
    ace_delete(keep);
    EXPECT_EQ(blocks_in_use(owner), 0);
  });
}

TEST(AceAlloc, BlockFreedIntoIdleAdminWaitsForRelease) {
  shared_on();
  AceAdmin* owner = nullptr;
  void *keep = nullptr, *p = nullptr;
  on_worker([&] {
    ace_alloc_init(2000);
    owner = AceAdmin::current();
    keep = ace_alloc(40);
    p = ace_alloc(40);
  });
  ace_delete(p);
  EXPECT_FALSE(on_free_list(p));
  ace_release_thread_local_mem();
  EXPECT_TRUE(on_free_list(p));
  EXPECT_EQ(owner->remote_free, nullptr);
  on_worker([&] {
    ASSERT_EQ(AceAdmin::current(), owner);
    void* r = ace_alloc(40);
    EXPECT_EQ(r, p);
    ace_delete(r);
    ace_delete(keep);
  });
}

TEST(AceAlloc, SharedBlockFreedByWorkerWaitsForRelease) {
  AceAdmin* shared = shared_on();
  void* keep = ace_alloc(40);
  void* p = ace_alloc(40);
  on_worker([&] { ace_delete(p); });
  EXPECT_EQ(std::atomic_ref<void*>(shared->remote_free).load(), AceBlock::of(p));
  void* q = ace_alloc(40);
  EXPECT_NE(q, p);
  ace_release_thread_local_mem();  // no worker runs: the shared state's frees come back too
  EXPECT_EQ(shared->remote_free, nullptr);
  void* r = ace_alloc(40);
  EXPECT_EQ(r, p);
  for (void* b : {r, q, keep}) ace_delete(b);
}

TEST(AceAlloc, ArenaOfAWorkerReleasedElsewhere) {
  shared_on();
  AceAdmin* owner = nullptr;
  AceAttach arena;
  on_worker([&] {
    ace_alloc_init(2000);
    owner = AceAdmin::current();
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(succeeded(arena.alloc(i % 700)));
      if (i % 50 == 0) arena.mark();
    }
  });
  EXPECT_EQ(blocks_in_use(owner), 306);
  arena.release();  // every block goes onto the owner's stack
  EXPECT_EQ(blocks_in_use(owner), 306);
  int stacked = 0;
  for (auto* b = static_cast<AceBlock*>(owner->remote_free); b; b = b->link) ++stacked;
  EXPECT_EQ(stacked, 306);
  ace_release_thread_local_mem();
  EXPECT_EQ(blocks_in_use(owner), 0);
  EXPECT_EQ(owner->chunks, nullptr);  // emptied slabs of idle admins go back to the system
}

TEST(AceAlloc, ShowLines) {
  OwnAdmin admin;
  admin->init(2000);
  auto take = [&](int64_t size) {
    AceBlock* b = admin->get(size);
    b->link = nullptr;
    return b;
  };
  AceBlock* n1 = take(40);
  AceBlock* n2 = take(40);
  AceBlock* n3 = take(40);
  AceBlock* max = take(2000);
  AceBlock* sys = take(5000);
  AceBlock* mark = take(0);
  admin->put(n2);
  const std::vector<std::string> want = {
      "HEAD\tmaximum\tsize:\t2000\tin use:\t1\tmax:\t1\n",
      "HEAD\tnormal\tsize:\t48\tin use:\t2\tmax:\t3\n",
      "HEAD\tmarks\tsize:\t0\tin use:\t1\tmax:\t1\n",
      "SYSTEM\t5000\tbytes\t1\tmallocs\t0\tfrees\t(1 resident)\n",
      "ACEMEM\t0\tbytes in use\t3\tblocks out of\t3\ttotal\n",
  };
  for (int round = 0; round < 2; ++round) {  // the scratch counts start over each time
    CaptureReporter capture;
    admin->show(&capture);
    std::vector<std::string> got;
    for (const auto& l : capture.lines) got.push_back(l.text);
    EXPECT_EQ(got, want) << round;
  }
  admin->put(sys);
  for (AceBlock* b : {n1, n3, max, mark}) admin->put(b);
  CaptureReporter capture;
  admin->show(&capture);
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].text, "SYSTEM\t5000\tbytes\t1\tmallocs\t1\tfrees\t(0 resident)\n");
  EXPECT_EQ(capture.lines[1].text, "ACEMEM\t0\tbytes in use\t0\tblocks out of\t3\ttotal\n");

  // Exact classes for small sizes list use per size.
  admin->add_debug(12);
  AceBlock* d5 = take(5);
  AceBlock* d9 = take(9);
  capture.clear();
  admin->show(&capture);
  ASSERT_GE(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].text.rfind("HEAD\tdebug0009\t", 0), 0u);
  EXPECT_EQ(capture.lines[1].text.rfind("HEAD\tdebug0005\t", 0), 0u);
  EXPECT_EQ(admin->heads[8]->name, std::string("normal"));  // already exact
  admin->put(d5);
  admin->put(d9);
}

TEST(AceAlloc, ShowOfTheCallingThread) {
  shared_on();
  CaptureReporter capture;
  void* p = ace_alloc(40);
  ace_alloc_show(&capture);
  ace_delete(p);
  ASSERT_GE(capture.lines.size(), 4u);
  EXPECT_EQ(capture.lines.front().text, "No debug info for malloc ready\n");
  bool normal48 = false;
  for (size_t i = 1; i + 2 < capture.lines.size(); ++i) {
    EXPECT_EQ(capture.lines[i].text.rfind("HEAD\t", 0), 0u);
    normal48 |= capture.lines[i].text.rfind("HEAD\tnormal\tsize:\t48\tin use:\t", 0) == 0;
  }
  EXPECT_TRUE(normal48);
  EXPECT_EQ(capture.lines[capture.lines.size() - 2].text.rfind("SYSTEM\t", 0), 0u);
  EXPECT_EQ(capture.lines.back().text.rfind("ACEMEM\t0\tbytes in use\t", 0), 0u);
  ace_alloc_show(nullptr);  // the null reporter: silence
}

namespace {
// A host reporter that allocates from the allocator it reports on.
class AllocatingReporter : public AceReporter {
 public:
  int report_func(const char* text) override {
    void* p = ace_alloc(std::strlen(text) + 1);
    std::memcpy(p, text, std::strlen(text) + 1);
    ace_delete(p);
    ++lines;
    return 0;
  }
  int lines = 0;
};
}  // namespace

TEST(AceAlloc, ReporterMayAllocateWhileReporting) {
  shared_on();
  WarningLimitScope restore;
  AllocatingReporter reporter;
  AceReporter* previous = AceReporter::use_default();
  reporter.set_as_default();
  ace_alloc_warning(3000);
  void* big = ace_alloc(4000);  // the warning goes to the reporter, which allocates
  ace_alloc_show(&reporter);
  previous->set_as_default();
  ace_delete(big);
  EXPECT_GE(reporter.lines, 4);
  EXPECT_TRUE(all_consistent(AceAdmin::current()));
}

TEST(AceAlloc, RegistrationNestsAndEndsOnTheSharedState) {
  AceAdmin* shared = AceAdmin::current();
  ace_alloc_terminate_thread();  // not registered: nothing happens
  EXPECT_EQ(AceAdmin::current(), shared);
  on_worker([&] {
    AceAdmin* own = AceAdmin::current();
    EXPECT_NE(own, shared);
    EXPECT_EQ(own->active, 1);
    ace_alloc_thread_local();  // a second registration keeps the admin
    EXPECT_EQ(AceAdmin::current(), own);
    ace_alloc_terminate_thread();
    EXPECT_EQ(AceAdmin::current(), own);
    void* p = ace_alloc(16);
    ace_delete(p);
    ace_alloc_terminate_thread();
    // After the end the thread is unregistered again and may still allocate.
    EXPECT_EQ(AceAdmin::current(), shared);
    EXPECT_EQ(own->active, 0);
    ace_delete(ace_alloc(16));
    ace_alloc_thread_local();  // balanced by on_worker's end
  });
}

TEST(AceAlloc, NewWorkerStateFollowsTheSharedLimit) {
  ThreadAdminStack& pool = ThreadAdminStack::instance();
  struct Case {
    int shared_init;  // ace_alloc_init on the shared state before the worker starts
    int want;         // the fresh worker state's limit
  };
  const Case cases[] = {{2000, 2000}, {0, -1}};
  for (const Case& c : cases) {
    ace_alloc_init(2000);
    ace_alloc_init(c.shared_init);
    pool.teardown();  // no worker runs: the pool empties, so the next worker gets a new state
    ASSERT_EQ(pool.stack, nullptr) << "a pooled state still holds blocks";
    const int32_t created = pool.created;
    on_worker([&] {
      EXPECT_EQ(AceAdmin::current()->max_size, c.want);
      ace_delete(ace_alloc(100));
    });
    EXPECT_EQ(pool.created, created + 1);
    EXPECT_EQ(pool.idle, pool.created);
  }
  ace_alloc_init(2000);
}

TEST(AceAlloc, ConsistencyCheckFindsBrokenFreeLists) {
  enum Break { kNone, kCycle, kOutside, kOffBoundary, kForeign };
  for (Break what : {kNone, kCycle, kOutside, kOffBoundary, kForeign}) {
    OwnAdmin admin;
    admin->init(2000);
    std::vector<AceBlock*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(admin->get(40));
    for (int i = 1; i < 6; i += 2) admin->put(blocks[i]);  // free list: 5, 3, 1
    AceChunk* c = blocks[0]->chunk;
    ASSERT_TRUE(c->is_consistent());
    AceBlock* last = blocks[1];
    AceBlock outside{nullptr, c};
    switch (what) {
      case kNone:
        break;
      case kCycle:
        last->link = blocks[5];
        break;
      case kOutside:
        last->link = &outside;
        break;
      case kOffBoundary:
        last->link = reinterpret_cast<AceBlock*>(reinterpret_cast<unsigned char*>(blocks[0]) + 8);
        break;
      case kForeign:
        blocks[3]->chunk = nullptr;
        break;
    }
    EXPECT_EQ(c->is_consistent(), what == kNone) << what;
    // Mended, the slab checks again (the generation moves on between checks).
    last->link = nullptr;
    blocks[3]->chunk = c;
    EXPECT_TRUE(c->is_consistent());
  }
}

TEST(AceAlloc, ArenasUseSlabs) {
  AceAdmin* a = shared_on();
  const int64_t before = blocks_in_use(a);
  {
    AceAttach arena;
    EXPECT_TRUE(succeeded(arena.alloc(10)));
    AceMark* m = arena.mark();
    // A mark is a "marks" block handed out by its header.
    ASSERT_NE(m->chunk, nullptr);
    EXPECT_STREQ(m->chunk->head->name, "marks");
    EXPECT_EQ(m->chunk->head->payload_size(), 0);
    EXPECT_TRUE(succeeded(arena.alloc(3000)));  // a system block in the same chain
    EXPECT_STREQ(arena.attach("abcdef", 3), "abc");
    AceHead* h = ace_head("test-arena", 72);
    auto* cleared = static_cast<unsigned char*>(arena.calloc(h));
    for (int i = 0; i < h->payload_size(); ++i) ASSERT_EQ(cleared[i], 0);
    EXPECT_EQ(blocks_in_use(a), before + 4);
    arena.release_between(nullptr, m);  // frees everything after the mark, and the mark
    EXPECT_EQ(blocks_in_use(a), before + 1);
    AceMerge x, y;
    EXPECT_TRUE(succeeded(y.arena.alloc(8)));
    x.merge(&y);
    EXPECT_EQ(blocks_in_use(a),
              before + 5);  // the first block; x's mark; y's first mark, block and fresh mark
  }
  EXPECT_EQ(blocks_in_use(a), before);
  EXPECT_TRUE(all_consistent(a));
}

TEST(AceAlloc, UnregisteredThreadsAllocateAtOnce) {
  AceAdmin* shared = shared_on();
  const int64_t before = blocks_in_use(shared);
  AceHead* named = ace_head("test-shared", 200);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, named, shared] {
      EXPECT_EQ(AceAdmin::current(), shared);
      std::mt19937 rng(100 + t);
      std::vector<std::pair<unsigned char*, size_t>> held;
      for (int i = 0; i < 10000; ++i) {
        if (held.size() < 64 && rng() % 3 != 0) {
          size_t size = rng() % 16 == 0 ? 2500 : rng() % 600;
          auto* p =
              static_cast<unsigned char*>(rng() % 8 == 0 ? ace_alloc(named) : ace_alloc(size));
          if (class_of(p) == named) size = 200;
          std::memset(p, t + 1, size);
          held.emplace_back(p, size);
        } else if (!held.empty()) {
          size_t k = rng() % held.size();
          auto [p, size] = held[k];
          for (size_t j = 0; j < size; ++j) ASSERT_EQ(p[j], t + 1);
          ace_delete(p);
          held[k] = held.back();
          held.pop_back();
        }
      }
      for (auto& [p, size] : held) ace_delete(p);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(blocks_in_use(shared), before);
  EXPECT_TRUE(all_consistent(shared));
  EXPECT_TRUE(lists_hold_live_slabs(shared));
}

namespace {
// A block or an arena in flight between threads, with the pattern that checks it.
struct Parcel {
  unsigned char* p = nullptr;
  size_t size = 0;
  unsigned char fill = 0;
  AceAttach* arena = nullptr;
};

void check(const Parcel& x) {
  for (size_t j = 0; j < x.size; ++j) ASSERT_EQ(x.p[j], x.fill) << "corrupted block";
}
}  // namespace

TEST(AceAlloc, StressRegisteredThreadsFreeAcrossThreads) {
  shared_on();
  std::mutex exchange_mutex;
  std::vector<Parcel> exchange;  // blocks and arenas any thread may take and free
  constexpr int kThreads = 4;
  std::vector<AceAdmin*> admins(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ace_alloc_thread_local();
      ace_alloc_init(2000);
      admins[t] = AceAdmin::current();
      std::mt19937 rng(7 + t);
      std::vector<Parcel> own;
      auto make = [&] {
        Parcel x;
        x.size = rng() % 32 == 0 ? 3000 + rng() % 3000 : rng() % 2100;
        x.fill = static_cast<unsigned char>(rng());
        x.p = static_cast<unsigned char*>(ace_alloc(x.size, x.fill));
        return x;
      };
      for (int i = 0; i < 15000; ++i) {
        const unsigned action = rng() % 16;
        if (action < 6 && own.size() < 200) {
          own.push_back(make());
        } else if (action < 9 && !own.empty()) {
          size_t k = rng() % own.size();
          check(own[k]);
          ace_delete(own[k].p);
          own[k] = own.back();
          own.pop_back();
        } else if (action < 10 && !own.empty()) {
          // Resize keeps the pattern of the bytes both sizes hold.
          Parcel& x = own[rng() % own.size()];
          size_t size = rng() % 2500;
          x.p = static_cast<unsigned char*>(ace_realloc(x.p, size));
          if (size > x.size) std::memset(x.p + x.size, x.fill, size - x.size);
          x.size = size;
          check(x);
        } else if (action < 13) {
          Parcel x = make();
          if (rng() % 4 == 0) {  // an arena of several blocks and marks instead
            x.arena = new AceAttach;
            for (int j = 0; j < 8; ++j) {
              if (j % 3 == 0) x.arena->mark();
              std::memset(x.arena->alloc(x.size / 8 + j), x.fill, x.size / 8 + j);
            }
          }
          std::lock_guard<std::mutex> held(exchange_mutex);
          exchange.push_back(x);
        } else {
          Parcel x;
          {
            std::lock_guard<std::mutex> held(exchange_mutex);
            if (exchange.empty()) continue;
            size_t k = rng() % exchange.size();
            x = exchange[k];
            exchange[k] = exchange.back();
            exchange.pop_back();
          }
          check(x);
          ace_delete(x.p);
          if (x.arena) {
            x.arena->release();
            delete x.arena;
          }
        }
        if (i % 5000 == 4999) ace_alloc_clean();
      }
      for (Parcel& x : own) {
        check(x);
        ace_delete(x.p);
      }
      ace_alloc_terminate_thread();
    });
  for (auto& t : threads) t.join();
  for (Parcel& x : exchange) {  // the rest, freed by the unregistered main thread
    check(x);
    ace_delete(x.p);
    if (x.arena) {
      x.arena->release();
      delete x.arena;
    }
  }
  ace_release_thread_local_mem();
  for (AceAdmin* a : admins) {
    EXPECT_EQ(a->remote_free, nullptr);
    EXPECT_EQ(blocks_in_use(a), 0);
    EXPECT_TRUE(all_consistent(a));
    EXPECT_EQ(a->chunks, nullptr);
  }
  EXPECT_TRUE(all_consistent(AceAdmin::current()));
}

TEST(AceAlloc, FreedSlabPayloadsArePoisonedForTheSanitizer) {
#ifndef PL_HAS_ASAN
  GTEST_SKIP() << "built without AddressSanitizer";
#else
  shared_on();
  auto* p = static_cast<unsigned char*>(ace_alloc(100));
  const int payload = class_of(p)->payload_size();
  EXPECT_EQ(__asan_region_is_poisoned(p, payload), nullptr);
  ace_delete(p);
  EXPECT_NE(__asan_address_is_poisoned(p), 0);  // a use after free is seen
  EXPECT_NE(__asan_address_is_poisoned(p + payload - 1), 0);
  EXPECT_EQ(__asan_address_is_poisoned(AceBlock::of(p)), 0);  // the header stays usable
  // Freed by another thread: poisoned before it goes onto the owner's stack.
  auto* q = static_cast<unsigned char*>(ace_alloc(100));
  on_worker([&] { ace_delete(q); });
  EXPECT_NE(__asan_address_is_poisoned(q), 0);
  ace_release_thread_local_mem();
  // Uncarved room of a slab is poisoned too.
  OwnAdmin admin;
  admin->init(2000);
  AceBlock* b = admin->get(40);
  EXPECT_NE(__asan_address_is_poisoned(b->chunk->data + 4 * (b->chunk->offset - 1)), 0);
  admin->put(b);
#endif
}
