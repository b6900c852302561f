/*
 * Checks AceBulk, a pool of counted id lists, and the byte pools AceContainer and
 * AceTypeContainer, mostly by reading their public fields after each call. A list's block belongs
 * to a size class. inc appends an id and moves the list to a block of the next class once its own
 * is full, and the outgrown block then waits on a free list for reuse. Small blocks are cut from
 * chunks, while those past the first table extent come straight from the arena. Some tests pin
 * exact numbers for short sequences, and the random ones compare against plain vectors or fill
 * patterns.
 */
#include "kernel/ace/ace_bulk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/succeeded.h"

namespace {

using List = AceBulk::List;

// A list built outside any pool, for the comparisons.
struct Owned {
  // The words are laid out the way a List is read, with the count first and the ids after it: {7,
  // 8} becomes 2, 7, 8, and an empty list is a single 0.
  explicit Owned(std::vector<uint32_t> ids) : words(ids.size() + 1) {
    words[0] = static_cast<uint32_t>(ids.size());
    std::copy(ids.begin(), ids.end(), words.begin() + 1);
  }
  // Points into `words`, so the result holds only as long as this Owned does.
  const List* list() const { return reinterpret_cast<const List*>(words.data()); }
  std::vector<uint32_t> words;
};

// Two pointers in braces cannot be taken as id values, so this picks the iterator-range
// constructor and copies `count` ids.
std::vector<uint32_t> ids_of(const List* list) {
  return {list->ids(), list->ids() + list->count};
}

}  // namespace

TEST(AceBulk, CapacitiesAndClassTable) {
  AceBulk bulk(0);
  // From class 1 on, odd classes hold powers of two and even ones three quarters of the next
  // power: class 21 holds 2^11 = 2048 and class 20 holds 3 * 512 = 1536.
  const int32_t first[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(bulk.capacity[i], first[i]) << i;
  EXPECT_EQ(bulk.capacity[19], 1024);
  EXPECT_EQ(bulk.capacity[20], 1536);
  EXPECT_EQ(bulk.capacity[21], 2048);
  EXPECT_EQ(bulk.capacity[59], 1 << 30);
  // The series passes 2^31 - 1 from class 61 on; those stay at the largest count.
  EXPECT_EQ(bulk.capacity[60], 3 << 29);
  EXPECT_EQ(bulk.capacity[61], INT32_MAX);
  EXPECT_EQ(bulk.capacity[63], INT32_MAX);

  struct Case {
    int32_t count;
    int cls;
  };
  const Case cases[] = {{0, 0},  {1, 0},     {2, 1},     {3, 2},     {4, 3},
                        {5, 4},  {6, 4},     {7, 5},     {8, 5},     {9, 6},
                        {13, 7}, {2047, 21}, {2048, 21}, {1537, 21}, {1536, 20}};
  for (const auto& c : cases) EXPECT_EQ(bulk.class_of(c.count), c.cls) << c.count;
  EXPECT_EQ(bulk.extent, 2048);
  // The table has one more slot after `extent`, and it reads 0.
  EXPECT_EQ(bulk.table[2049], 0);
  // Every count fits its class, and the class below would be too small.
  for (int32_t n = 1; n <= bulk.extent; ++n) {
    const int k = bulk.class_of(n);
    ASSERT_GE(bulk.capacity[k], n);
    if (k > 0) {
      ASSERT_LT(bulk.capacity[k - 1], n);
    }
  }
}

TEST(AceBulk, ChunkSizeHasAFloor) {
  struct Case {
    int64_t asked;
    int64_t kept;
  };
  // Sizes under 10,000 ints, zero and negative ones included, are raised to 10,000; a larger size
  // is kept as asked.
  const Case cases[] = {{100, 10000}, {0, 10000}, {-5, 10000}, {10000, 10000}, {250000, 250000}};
  for (const auto& c : cases) {
    AceBulk bulk(c.asked);
    EXPECT_EQ(bulk.chunk_size, c.kept) << c.asked;
    EXPECT_EQ(bulk.allocated, c.kept) << "the first chunk comes with the pool";
    EXPECT_EQ(bulk.used, 0);
  }
}

TEST(AceBulk, IncMovesThroughTheClasses) {
  AceBulk bulk(100);
  List* list = nullptr;
  // Classes after each inc: 1 id class 0, then 1, 2, 3, and 5 and 6 ids share class 4.
  const int classes[] = {0, 1, 2, 3, 4, 4, 5, 5, 6};
  std::vector<const List*> blocks;
  for (uint32_t i = 0; i < 9; ++i) {
    // inc may move the list, so it updates the slot and returns the same pointer. An address kept
    // from before the call may by then belong to a block on a free list.
    List* const given = bulk.inc(&list, 100 + i);
    ASSERT_EQ(given, list);
    ASSERT_EQ(list->count, static_cast<int32_t>(i + 1));
    EXPECT_EQ(bulk.class_of(list->count), classes[i]) << i;
    blocks.push_back(list);
  }
  EXPECT_NE(blocks[0], blocks[1]);
  EXPECT_NE(blocks[1], blocks[2]);
  EXPECT_NE(blocks[2], blocks[3]);
  EXPECT_NE(blocks[3], blocks[4]);
  EXPECT_EQ(blocks[4], blocks[5]) << "the fifth and sixth id share a class-4 block";
  EXPECT_EQ(blocks[6], blocks[7]);
  // The parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(ids_of(list), (std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107, 108}));
  EXPECT_EQ(bulk.total, 9);
  // Carved so far: one block per class 0..6 of c + 1 ints each.
  EXPECT_EQ(bulk.used, 2 + 3 + 4 + 5 + 7 + 9 + 13);
  // The outgrown blocks wait on their free lists.
  for (int k = 0; k < 6; ++k) EXPECT_NE(bulk.free_list[k], nullptr) << k;
  EXPECT_EQ(bulk.free_list[6], nullptr);

  List* other = nullptr;
  EXPECT_TRUE(succeeded(bulk.inc(other, 7)));  // reference form
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other, blocks[0]) << "a new list of one reuses the freed class-0 block";
  EXPECT_EQ(ids_of(other), std::vector<uint32_t>{7});
}

TEST(AceBulk, PutBlocksAreReusedWithinTheirClass) {
  AceBulk bulk(100);
  List* five = bulk.get(5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->count, 5);
  EXPECT_EQ(ids_of(five), std::vector<uint32_t>(5, 0)) << "new lists come zeroed";
  EXPECT_EQ(bulk.total, 5);
  const List* block = five;
  EXPECT_EQ(bulk.put(&five), 0);
  EXPECT_EQ(five, nullptr);
  EXPECT_EQ(bulk.total, 0);
  EXPECT_EQ(bulk.put(&five), 0) << "a null slot does nothing";

  List* six = bulk.get(6);
  EXPECT_EQ(six, block) << "counts 5 and 6 share class 4";
  EXPECT_EQ(six->count, 6);
  List* again = bulk.get(5);
  EXPECT_NE(again, block) << "the free list held one block only";
  // The block returns to class 4, so the request for 7 ids passes it by and the next one for 5
  // gets it.
  bulk.put(six);
  EXPECT_NE(bulk.get(7), block) << "count 7 is class 5";
  EXPECT_EQ(bulk.get(5), block);
}

TEST(AceBulk, GrowthPastTheTableTakesArenaBlocks) {
  AceBulk bulk(100);
  List* list = nullptr;
  for (uint32_t i = 0; i < 2048; ++i) EXPECT_TRUE(succeeded(bulk.inc(&list, i * 3)));
  EXPECT_EQ(bulk.extent, 2048);
  EXPECT_EQ(bulk.class_of(2048), 21);
  // The list now fills its class-21 block exactly. One more id needs class 22 with room for 3072,
  // and the int for the count makes that the 3073 added to `allocated` below.
  const int64_t before = bulk.allocated;
  const int32_t used = bulk.used;
  EXPECT_TRUE(succeeded(bulk.inc(&list, 99999)));
  EXPECT_EQ(list->count, 2049);
  EXPECT_EQ(bulk.extent, 3072) << "the first step covers the next class";
  EXPECT_EQ(bulk.table[3073], 0);
  EXPECT_EQ(bulk.class_of(2049), 22);
  EXPECT_EQ(bulk.class_of(3072), 22);
  EXPECT_EQ(bulk.allocated, before + 3073) << "a block of its own from the arena";
  EXPECT_EQ(bulk.used, used) << "the chunk is not touched";
  for (uint32_t i = 2049; i < 5000; ++i) EXPECT_TRUE(succeeded(bulk.inc(&list, i * 3)));
  // 5000 ids are too many for class 23 with 4096 and land in class 24, whose capacity is 6144.
  EXPECT_EQ(bulk.extent, 6144);
  ASSERT_EQ(list->count, 5000);
  for (uint32_t i = 0; i < 5000; ++i) {
    // The id at index 2048 was added on its own as 99999. The others are three times their index,
    // so an id lost or shifted in a move would show.
    const uint32_t want = i == 2048 ? 99999 : i * 3;
    ASSERT_EQ(list->ids()[i], want) << i;
  }
  // A put-back large block serves the next list of its class.
  List* big = bulk.get(2500);
  const List* block = big;
  bulk.put(&big);
  const int64_t now = bulk.allocated;
  // 2500 and 3000 both fall in class 22, which covers 2049 to 3072, so the arena is not asked
  // again.
  EXPECT_EQ(bulk.get(3000), block);
  EXPECT_EQ(bulk.allocated, now);
}

TEST(AceBulk, SmallBlocksComeFromChunks) {
  AceBulk bulk(100);
  // Class 21 blocks take 2049 ints: four fit a chunk of 10,000, the fifth opens a new chunk.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(succeeded(bulk.get(2048)));
  EXPECT_EQ(bulk.used, 4 * 2049);
  EXPECT_EQ(bulk.allocated, 10000);
  // Four blocks leave 10,000 - 8,196 = 1,804 ints, too few for another 2,049. `used` counts within
  // the current chunk, so it restarts at one block.
  EXPECT_TRUE(succeeded(bulk.get(2000)));
  EXPECT_EQ(bulk.used, 2049);
  EXPECT_EQ(bulk.allocated, 20000);
}

TEST(AceBulk, ErrorsAndClean) {
  CaptureDefault capture;
  AceBulk bulk(100);
  EXPECT_EQ(bulk.get(-1), nullptr);
  EXPECT_NE(capture.all().find("ERROR in n >= 0"), std::string::npos) << capture.all();
  // The cast selects the form that takes a pointer to the slot; a null slot address gives a null
  // result.
  EXPECT_EQ(bulk.inc(static_cast<List**>(nullptr), 1), nullptr);
  List* list = nullptr;
  for (uint32_t i = 0; i < 40; ++i) EXPECT_TRUE(succeeded(bulk.inc(&list, i)));
  bulk.clean();
  EXPECT_EQ(bulk.table, nullptr);
  // The lists outlive the table.
  ASSERT_EQ(list->count, 40);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(list->ids()[i], i);
  // Emptied here so that the three lines counted at the end are those of the inc, get and put
  // refused after clean.
  capture.clear();
  List* kept = list;
  EXPECT_EQ(bulk.inc(&list, 1), nullptr);
  EXPECT_EQ(list, kept);
  EXPECT_EQ(bulk.get(3), nullptr);
  EXPECT_EQ(bulk.put(&list), -1);
  EXPECT_EQ(capture.lines.size(), 3u);
}

TEST(AceBulk, ListComparisons) {
  // cmp goes id by id, while cmp_len puts the shorter list first and turns to the ids only when
  // the counts are equal: {9, 9} against {1, 1, 1} gives 1 and -1.
  struct Case {
    std::vector<uint32_t> a, b;
    int cmp, cmp_len;
  };
  const Case cases[] = {
      {{1, 2, 5}, {1, 2, 7}, -1, -1},
      {{1, 2, 7}, {1, 2, 5}, 1, 1},
      {{9, 9}, {1, 1, 1}, 1, -1},
      {{1, 1, 1}, {9, 9, 9}, -1, -1},
      {{4, 5}, {4, 5, 6}, 0, -1},  // cmp looks at a's count of ids only
      {{}, {3}, 0, -1},
      {{0xFFFFFFFFu}, {1}, 1, 1},  // ids compare unsigned
      {{3, 3}, {3, 3}, 0, 0},
  };
  for (const auto& c : cases) {
    Owned a(c.a), b(c.b);
    EXPECT_EQ(List::cmp(a.list(), b.list()), c.cmp) << c.a.size() << " " << c.b.size();
    EXPECT_EQ(List::cmp_len(a.list(), b.list()), c.cmp_len) << c.a.size() << " " << c.b.size();
  }
}

// Many lists grown by interleaved incs, with lists given back and new ones fetched, against
// plain vectors: catches overlapping blocks, lost ids on moves and stale free lists.
TEST(AceBulk, MatchesVectorsUnderRandomGrowth) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3; ++round) {
    // 100 is raised to the floor of 10,000, so the first round opens new chunks more often than
    // the two with 40,000.
    AceBulk bulk(round == 0 ? 100 : 40000);
    const int lists = 600;
    std::vector<List*> slots(lists, nullptr);
    std::vector<std::vector<uint32_t>> want(lists);
    // One step in eight goes to list 0 or 1, which gives each about 60,000 / 16 = 3,750 steps,
    // enough to pass 2048 ids. The other lists get fewer than 100 on average.
    for (int step = 0; step < 60000; ++step) {
      // Skewed choice: a few lists grow long, past the table extent.
      const int i = static_cast<int>(rng() % 8 == 0 ? rng() % 2 : rng() % lists);
      const unsigned what = rng() % 100;
      // The few long lists are never given back, so they pass the table extent.
      if (what < 2 && slots[i] && i >= 2) {
        // put also sets the slot to null, so a later step can start a new list there.
        bulk.put(&slots[i]);
        want[i].clear();
      } else if (what < 3 && !slots[i]) {
        // n can be 0, and get then still returns a list, one without ids.
        const int32_t n = static_cast<int32_t>(rng() % 40);
        slots[i] = bulk.get(n);
        for (int32_t j = 0; j < n; ++j) slots[i]->ids()[j] = static_cast<uint32_t>(rng());
        want[i] = ids_of(slots[i]);
      } else {
        const uint32_t id = static_cast<uint32_t>(rng());
        // ASSERT_EQ binds its arguments by reference, so slots[i] is read for the comparison after
        // inc has stored the new address in it.
        ASSERT_EQ(bulk.inc(&slots[i], id), slots[i]);
        want[i].push_back(id);
      }
    }
    int64_t total = 0;
    for (int i = 0; i < lists; ++i) {
      // A slot is null if its list was never started or was given back; the vector is empty in
      // both cases.
      if (!slots[i]) {
        ASSERT_TRUE(want[i].empty()) << i;
        continue;
      }
      ASSERT_EQ(ids_of(slots[i]), want[i]) << "round " << round << " list " << i;
      total += slots[i]->count;
    }
    EXPECT_EQ(bulk.total, total);
    EXPECT_GT(bulk.extent, 2048) << "the long lists moved past the table";
  }
}

TEST(AceContainer, ChunksDoubleFromTheRoundedSize) {
  AceContainer pool(100);
  // 100 bytes plus 8 for the link to the previous chunk make 108, rounded up to 112. The first get
  // doubles this before it allocates, hence the 224 below.
  EXPECT_EQ(pool.chunk_size, 112);
  EXPECT_EQ(pool.used_mem(), 0);
  char* a = static_cast<char*>(pool.get(10));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.chunk_size, 224);
  EXPECT_EQ(a, pool.chunk + 224 - 16) << "the last 16 bytes of the new chunk";
  EXPECT_EQ(pool.free, 208);
  // 300 rounds up to 304, more than the chunk_size of 224, so the request is refused without
  // opening a chunk.
  EXPECT_EQ(pool.get(300), nullptr);
  EXPECT_EQ(pool.free, 208) << "a refused get changes nothing";
  EXPECT_EQ(pool.used_mem(), 16);

  char* b = static_cast<char*>(pool.get(8));
  EXPECT_EQ(b, a - 8);
  EXPECT_EQ(pool.unget(8), 0);
  // 3 bytes round up to 8, exactly what unget returned, so the address is the same.
  EXPECT_EQ(pool.get(3), b) << "unget gives the bytes to the next get";

  // 200 free bytes, of which the first 8 hold the link: a get of 200 needs a new chunk.
  char* first = pool.chunk;
  char* c = static_cast<char*>(pool.get(200));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pool.chunk_size, 448);
  EXPECT_NE(pool.chunk, first);
  char* link;
  std::memcpy(&link, pool.chunk, sizeof link);
  EXPECT_EQ(link, first);
  EXPECT_EQ(pool.free, 248);
  EXPECT_EQ(pool.used_mem(), 448 - 248 + 224) << "the older chunk counts half the newer";
  EXPECT_EQ(pool.unget(1000), -1);

  // Released: the count has one more halved term, and the chunk size is back where it began.
  EXPECT_EQ(pool.release(), 448 - 248 + 224 + 112);
  EXPECT_EQ(pool.chunk, nullptr);
  EXPECT_EQ(pool.chunk_size, 112);
  EXPECT_EQ(pool.release(), 0);
  EXPECT_EQ(pool.unget(8), -1) << "no chunk to give bytes back to";
  EXPECT_NE(pool.get(10), nullptr);
}

TEST(AceContainer, WritesStayInsideTheirBlocks) {
  std::mt19937 rng(5);
  AceContainer pool(64);
  std::vector<std::pair<unsigned char*, int64_t>> blocks;
  for (int i = 0; i < 3000; ++i) {
    const int64_t n = 1 + rng() % 700;
    auto* p = static_cast<unsigned char*>(pool.get(n));
    if (!p) {
      // Only a request that exceeds chunk_size after rounding to 8 bytes may be refused. That
      // happens early on, while the chunks are still small.
      ASSERT_GT((n + 7) & ~7, pool.chunk_size);
      continue;
    }
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, i & 0xFF, static_cast<size_t>(n));
    blocks.push_back({p, n});
  }
  // The bytes are read only after every block is written, so a later write that reaches into part
  // of an earlier block shows up as mixed values.
  for (size_t i = 0; i < blocks.size(); ++i)
    for (int64_t j = 0; j < blocks[i].second; ++j)
      ASSERT_EQ(blocks[i].first[j], blocks[i].first[0]);
  EXPECT_GT(pool.used_mem(), 0);
}

TEST(AceContainer, LargeChunksStopDoubling) {
  AceContainer pool(12000000);
  EXPECT_EQ(pool.chunk_size, 12000008);
  ASSERT_NE(pool.get(100), nullptr);
  EXPECT_EQ(pool.chunk_size, 12000008) << "past about 10 MB chunks keep their size";
  // A block as large as the whole chunk would cover the link to the previous chunk.
  EXPECT_EQ(pool.get(12000008), nullptr);
  // This leaves exactly the 8 bytes of the link in a chunk of 12,000,008, the tightest fit there
  // is.
  EXPECT_NE(pool.get(12000000), nullptr);
  pool.release();
  EXPECT_EQ(pool.chunk_size, 12000008) << "not below the first size";
}

TEST(AceTypeContainer, GivenBackObjectsComeFirst) {
  AceTypeContainer pool(1000);
  void* a = pool.get(24);
  void* b = pool.get(24);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.in_use, 2);
  pool.put(a);
  pool.put(b);
  pool.put(nullptr);
  EXPECT_EQ(pool.in_use, 0);
  // Objects come back in reverse order of put: b went in last and comes out first. The null put in
  // between added nothing to the list.
  EXPECT_EQ(pool.get(24), b);
  EXPECT_EQ(pool.get(24), a);
  void* c = pool.get(24);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(pool.in_use, 3);
}
