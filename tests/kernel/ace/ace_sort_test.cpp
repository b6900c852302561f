/*
 * Runs the sorting and searching helpers on small hand-worked arrays and on seeded random data,
 * and judges them by std::sort or by results worked out beforehand. The quicksorts get the same
 * random keys as pointers, plain values and 16-byte records, so one sorted key vector serves as
 * the answer for them all. The comparators at the top rest on cmpI and differ in what they are
 * handed: element pointers, values, or a context passed along by the sort. The radix sort works on
 * ids instead, and reaches the keys through a callback and a table.
 */
#include "kernel/ace/ace_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Items sorted through pointers: the key is what counts, `id` shows where an item went.
struct Item {
  int key;
  int id;
};

int by_key(const void* a, const void* b) {
  return cmpI(static_cast<const Item*>(a)->key, static_cast<const Item*>(b)->key);
}
// The pointer given to qsorta as its last argument arrives here as the third; it is written
// through, so it must point to a live int.
int by_key_ctx(const void* a, const void* b, void* calls) {
  ++*static_cast<int*>(calls);
  return by_key(a, b);
}
int value_cmp(uint32_t a, uint32_t b, const int*) {
  return cmpI(a, b);
}
// A direction of -1 flips the sign of cmpI's result, so the larger value counts as the smaller one
// and the sort runs downwards.
int signed_cmp(int32_t a, int32_t b, const long* direction) {
  return static_cast<int>(*direction) * cmpI(a, b);
}
struct Record {  // 16 bytes, like a session's suggestion record
  uint32_t key;
  uint32_t id;
  uint64_t payload;
};
int record_cmp(Record* a, Record* b, void*) {
  return cmpI(a->key, b->key);
}

// Draws n keys from 0 to distinct - 1. A small `distinct` forces many equal keys, and it must be
// at least 1 or the distribution has an empty range.
std::vector<int> random_keys(std::mt19937& rng, int n, int distinct) {
  std::vector<int> keys(n);
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  for (auto& k : keys) k = pick(rng);
  return keys;
}

}  // namespace

TEST(AceSort, QuicksortsAgreeWithStdSortOnKeys) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    // 0 is a possible size, so empty arrays are covered too, as are sizes on both sides of the 7
    // elements where pivots come in.
    int n = std::uniform_int_distribution<int>(0, 400)(rng);
    int distinct = std::uniform_int_distribution<int>(1, 50)(rng);
    auto keys = random_keys(rng, n, distinct);
    auto expected = keys;
    std::sort(expected.begin(), expected.end());

    std::vector<Item> items(n);
    for (int i = 0; i < n; ++i) items[i] = {keys[i], i};
    std::vector<void*> ptrs(n);
    // The pointers stay good only while `items` keeps its size; growing it after this point could
    // move the elements.
    for (int i = 0; i < n; ++i) ptrs[i] = &items[i];
    // Captures `ptrs` by reference, so a call reads the order left by the latest sort.
    auto keys_of = [&] {
      std::vector<int> out;
      for (void* p : ptrs) out.push_back(static_cast<Item*>(p)->key);
      return out;
    };
    qsortp(ptrs.data(), n, by_key);
    ASSERT_EQ(keys_of(), expected) << "qsortp n=" << n;
    // qsortp has left the pointers in order; without a new shuffle qsorta would be tried on sorted
    // input only.
    std::shuffle(ptrs.begin(), ptrs.end(), rng);
    int calls = 0;
    qsorta(ptrs.data(), n, by_key_ctx, &calls);
    ASSERT_EQ(keys_of(), expected) << "qsorta n=" << n;

    std::vector<uint32_t> values(keys.begin(), keys.end());
    qsortta(values.data(), n, value_cmp, static_cast<const int*>(nullptr));
    ASSERT_TRUE(std::equal(values.begin(), values.end(), expected.begin())) << "qsortta";

    std::vector<int32_t> down(keys.begin(), keys.end());
    long direction = -1;
    qsortta(down.data(), n, signed_cmp, &direction);
    // Rising when read from the back means falling from the front; equal neighbours are allowed.
    ASSERT_TRUE(std::is_sorted(down.rbegin(), down.rend())) << "qsortta descending";

    std::vector<Record> records(n);
    for (int i = 0; i < n; ++i) records[i] = {static_cast<uint32_t>(keys[i]), uint32_t(i), 7};
    qsortsa(records.data(), n, record_cmp, nullptr);
    // Only keys are compared, because the order of ids among equal keys differs from one algorithm
    // to another.
    for (int i = 0; i < n; ++i) ASSERT_EQ(int(records[i].key), expected[i]) << "qsortsa";

    std::vector<uint32_t> searched(keys.begin(), keys.end());
    std::vector<uint32_t> payload(n);
    // The index stays below 1000, so dividing by 1000 gives the key back: key 12 at index 345 is
    // stored as 12345, and 12345 / 1000 is 12.
    for (int i = 0; i < n; ++i) payload[i] = searched[i] * 1000 + i;
    // lswap gets `payload` as its context and repeats there the exchanges made in `searched`. A
    // missed or wrong report leaves a payload beside a foreign key. The last argument alternates
    // between 0 and 1, so both settings are run.
    AceSearch::qsort(searched.data(), n, 0, AceSearch::lswap<uint32_t>, payload.data(), round % 2);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(int(searched[i]), expected[i]) << "AceSearch::qsort";
      ASSERT_EQ(payload[i] / 1000, searched[i]) << "exchanges reported to the payload";
    }
  }
}

TEST(AceSort, PointerSortPivotAndInsertionThreshold) {
  // Logs the key of the second argument, the side on which the pivot is passed, before comparing
  // as usual.
  struct Probe {
    static int cmp(const void* a, const void* b, void* ctx) {
      auto* seen = static_cast<std::vector<int>*>(ctx);
      seen->push_back(static_cast<const Item*>(b)->key);
      return by_key(a, b);
    }
  };
  // From 7 elements on the pivot is index 1346245787 mod n: the comparator's first call
  // compares against it. The pivot's key is marked 1000 in otherwise falling keys.
  struct Case {
    int n;
    int pivot;
  };
  // Two that can be checked by eye: 1346245787 mod 10 is 7 and mod 100 is 87. A change to the
  // pivot rule means working out this table again.
  const Case cases[] = {{7, 5}, {8, 3}, {9, 2}, {10, 7}, {16, 11}, {100, 87}};
  for (const auto& c : cases) {
    std::vector<Item> items;
    // For n = 7 the keys are 7, 6, 5, 4, 3, 1000, 1. The others never exceed 100, so 1000 can only
    // be the pivot.
    for (int i = 0; i < c.n; ++i) items.push_back({i == c.pivot ? 1000 : c.n - i, i});
    std::vector<void*> ptrs;
    // The addresses are taken in a second loop, since push_back may move the items while the
    // vector is still growing.
    for (auto& it : items) ptrs.push_back(&it);
    std::vector<int> seen;
    qsorta(ptrs.data(), c.n, Probe::cmp, &seen);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], 1000) << "n=" << c.n;
    for (int i = 1; i < c.n; ++i)
      EXPECT_LE(static_cast<Item*>(ptrs[i - 1])->key, static_cast<Item*>(ptrs[i])->key);
  }
  // Below 7 only the insertion sort runs: sorted input takes one comparison per insertion.
  std::vector<Item> items = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {1000, 5}};
  std::vector<void*> ptrs;
  for (auto& it : items) ptrs.push_back(&it);
  std::vector<int> seen;
  qsorta(ptrs.data(), 6, Probe::cmp, &seen);
  EXPECT_EQ(seen.size(), 5u);
}

TEST(AceSort, InsertionSortReversesEqualElements) {
  // Each newcomer lands in front of its equals: 0, then 1 0, then 2 1 0. The sort is therefore not
  // stable, and code relying on this order breaks if the insertion step changes.
  std::vector<Item> items = {{1, 0}, {1, 1}, {1, 2}};
  std::vector<void*> ptrs;
  for (auto& it : items) ptrs.push_back(&it);
  qsortp(ptrs.data(), 3, by_key);
  std::vector<int> ids;
  for (void* p : ptrs) ids.push_back(static_cast<Item*>(p)->id);
  EXPECT_EQ(ids, (std::vector<int>{2, 1, 0}));
}

TEST(AceSearch, ExchangesAreReportedWithTheBase) {
  struct Log {
    static void record(int64_t i, int64_t j, void* ctx) {
      static_cast<std::vector<std::pair<int64_t, int64_t>>*>(ctx)->push_back({i, j});
    }
  };
  std::vector<std::pair<int64_t, int64_t>> log;
  uint32_t two[] = {3, 1};
  // The third argument is added to both positions in a report, so exchanging elements 0 and 1 is
  // logged as 10 and 11.
  AceSearch::qsort(two, 2, 10, Log::record, &log);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (std::pair<int64_t, int64_t>{10, 11}));
  EXPECT_EQ(two[0], 1u);

  // 100 equal values: one partition pass moves every value right (all exchanges at position
  // 0), the values are gathered and nothing recurses.
  std::vector<int64_t> equal(100, 42);
  // The entry from the two-element sort must go, or the count below would be 100 instead of 99.
  log.clear();
  AceSearch::qsort(equal.data(), 100, 0, Log::record, &log);
  EXPECT_EQ(log.size(), 99u);
  for (const auto& e : log) EXPECT_EQ(e.first, 0);

  // Few distinct keys over many values: gathering keeps the work near n log n.
  std::mt19937 rng(3);
  std::vector<uint32_t> few(20000);
  for (auto& v : few) v = rng() % 3;
  int64_t exchanges = 0;
  AceSearch::qsort(
      few.data(), int64_t(few.size()), 0,
      [](int64_t, int64_t, void* n) { ++*static_cast<int64_t*>(n); }, &exchanges);
  EXPECT_TRUE(std::is_sorted(few.begin(), few.end()));
  // The limit is 80000 exchanges, four for each value, while n log2 n would be about 286000.
  EXPECT_LT(exchanges, 4 * int64_t(few.size()));
}

TEST(AceSort, BucketSort) {
  struct K {
    static int key(void* p) { return static_cast<Item*>(p)->key; }
  };
  Item a{1, 0}, b{0, 1}, c{1, 2};
  void* arr[] = {&a, &b, &c};
  // The third argument is the highest key allowed, itself included: key 1 passes with a limit of
  // 1, while key 5 fails with a limit of 4 below.
  EXPECT_EQ(ace_bucket_sort(arr, 3, 1, K::key), 0);
  EXPECT_EQ(arr[0], &b);
  EXPECT_EQ(arr[1], &c);  // equal keys end in reverse order
  EXPECT_EQ(arr[2], &a);
  Item bad{5, 3};
  void* with_bad[] = {&a, &bad, &c};
  EXPECT_EQ(ace_bucket_sort(with_bad, 3, 4, K::key), -1);
  EXPECT_EQ(with_bad[0], &a);  // unchanged
  EXPECT_EQ(with_bad[1], &bad);
}

// With distinct values the result is the index of the last element not above the key, so a hit and
// a miss can look alike: 20 and 25 both give 1. The caller has to compare the element found, and
// to expect lo - 1 when the key lies before the range.
TEST(AceSort, BinarySearchesReportTheInsertionPoint) {
  const int64_t values[] = {10, 20, 30};
  struct Case {
    int64_t key;
    int64_t expected;
  };
  const Case cases[] = {{20, 1}, {25, 1}, {5, -1}, {35, 2}, {10, 0}, {30, 2}};
  for (const auto& c : cases) EXPECT_EQ(ace_bin_search(c.key, values, 3), c.expected) << c.key;
  EXPECT_EQ(ace_bin_search(int64_t{5}, values, 0), -1);

  const char* words[] = {"apple", "kiwi", "pear", "plum"};
  // The cast only fits the parameter type. The words are string literals, so the search must not
  // write through `w`.
  char** w = const_cast<char**>(words);
  EXPECT_EQ(ace_bin_search("pear", w, 0, 4), 2);
  EXPECT_EQ(ace_bin_search("banana", w, 0, 4), 0);
  EXPECT_EQ(ace_bin_search("aa", w, 1, 4), 0);  // lo - 1
  EXPECT_EQ(ace_bin_search("zz", w, 0, 4), 3);

  // The key comes first and the element second. One comparator serves both forms below, since it
  // receives the int's address whether that is stored in an array of pointers or computed from the
  // element size.
  struct S {
    static int cmp(const void* key, const void* element) {
      return cmpI(*static_cast<const int*>(key), *static_cast<const int*>(element));
    }
  };
  int ints[] = {1, 3, 5, 7};
  void* ptrs[] = {&ints[0], &ints[1], &ints[2], &ints[3]};
  int key = 6;
  EXPECT_EQ(ace_bin_search(&key, ptrs, 0u, 4u, S::cmp), 2);
  EXPECT_EQ(ace_bin_search(&key, ints, 0u, 4u, sizeof(int), S::cmp), 2);
  key = 7;
  EXPECT_EQ(ace_bin_search(&key, ints, 0u, 4u, sizeof(int), S::cmp), 3);
}

TEST(AceSort, DedupAndMerge) {
  uint32_t a[] = {1, 1, 2, 2, 2, 5};
  ASSERT_EQ(dedup(a, 6), 3);
  EXPECT_EQ(a[0], 1u);
  EXPECT_EQ(a[1], 2u);
  EXPECT_EQ(a[2], 5u);
  // Only neighbours are compared, so the two 2s with a 1 between them both stay. Input has to be
  // sorted for the result to be free of duplicates.
  uint32_t b[] = {2, 1, 2};
  EXPECT_EQ(dedup(b, 3), 3);
  EXPECT_EQ(dedup(b, 0), 0);
  EXPECT_EQ(dedup(b, -4), 0);
  EXPECT_EQ(dedup(b, 1), 1);
  const uint32_t x[] = {1, 3, 5}, y[] = {3, 4};
  // Room for 3 + 2 values, the case where the lists share nothing; here the common 3 is written
  // once.
  uint32_t dest[5];
  ASSERT_EQ(dedup_merge(dest, 3, x, 2, y), 4);
  EXPECT_EQ(std::vector<uint32_t>(dest, dest + 4), (std::vector<uint32_t>{1, 3, 4, 5}));
  const uint32_t d1[] = {2, 2}, d2[] = {2};
  EXPECT_EQ(dedup_merge(dest, 2, d1, 1, d2), 2);  // duplicates inside one list stay
}

// A negative entry marks a root and holds minus the count of its set; other entries lead to the
// root. The last argument of us_union_count is added to the count even when both elements already
// share a set, which returns 0. Element 1 thus goes from -1 to -2 on joining 3, to -4 with 2
// extra, and to -5 when 4 joins.
TEST(AceSort, UnionFind) {
  int32_t* w = us_init(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w[i], -1);
  EXPECT_EQ(us_union_count(w, 3, 1, 0), 1);
  EXPECT_EQ(w[1], -2);
  EXPECT_EQ(w[3], 1);
  EXPECT_EQ(us_union_count(w, 3, 1, 2), 0);
  EXPECT_EQ(w[1], -4);
  EXPECT_EQ(us_union_count(w, 4, 3, 0), 1);
  EXPECT_EQ(us_find_count(w, 4), 1);
  EXPECT_EQ(w[1], -5);
  ace_delete(w);

  // The plain variant follows chains and lets element 0 be a root.
  int32_t plain[4] = {};
  EXPECT_EQ(us_union(plain, 1, 2), 1);
  EXPECT_EQ(us_union(plain, 2, 3), 1);
  EXPECT_EQ(us_find(plain, 1), us_find(plain, 3));
  EXPECT_EQ(us_union(plain, 3, 0), 1);
  // 0 is a real root here, so a result of 0 from us_find cannot be read as a failure.
  EXPECT_EQ(us_find(plain, 1), 0);
  EXPECT_EQ(us_union(plain, 1, 0), 0);
}

namespace {
int32_t key_of(int32_t id, void* table) {
  return static_cast<int32_t*>(table)[id];
}
}  // namespace

TEST(RadixSort, DescendingKeyOverTwoBytes) {
  int32_t keys[] = {1, 300, 2};
  RadixSort sorter;
  // The 300 in braces is the largest key to expect. It is 1 * 256 + 44, so one byte cannot hold
  // it; the 1 at the end asks for falling order.
  sorter.add_key({key_of, keys, 300}, 1);
  int32_t ids[] = {0, 1, 2};
  sorter.lim_sort(ids, 3, 0, 3);
  EXPECT_EQ(keys[ids[0]], 300);
  EXPECT_EQ(keys[ids[1]], 2);
  EXPECT_EQ(keys[ids[2]], 1);
  // The result is the bit position of the highest byte in use, so it moves by 8 when the largest
  // key passes a byte boundary.
  EXPECT_EQ(RadixSortPhase::calculate_init_shift(255), 0);
  EXPECT_EQ(RadixSortPhase::calculate_init_shift(256), 8);
  EXPECT_EQ(RadixSortPhase::calculate_init_shift(0x10000), 16);
  EXPECT_EQ(RadixSortPhase::calculate_init_shift(0x1000000), 24);
}

TEST(RadixSort, LimitedSortMatchesFullSortInsideTheWindow) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    int n = std::uniform_int_distribution<int>(1, 600)(rng);
    int32_t big = std::uniform_int_distribution<int32_t>(1, 1 << 20)(rng);
    std::vector<int32_t> k1(n), k2(n);
    for (int i = 0; i < n; ++i) {
      // Two rounds in three draw the first key from 0 to 20, so ties are common and the second key
      // decides. The third uses a wide range that may need up to three bytes.
      k1[i] = std::uniform_int_distribution<int32_t>(0, round % 3 ? 20 : big)(rng);
      k2[i] = std::uniform_int_distribution<int32_t>(0, 999)(rng);
    }
    int desc2 = round % 2;
    auto full = [&](int32_t a, int32_t b) {
      if (k1[a] != k1[b]) return k1[a] < k1[b];
      return desc2 ? k2[a] > k2[b] : k2[a] < k2[b];
    };
    std::vector<int32_t> expected(n);
    for (int i = 0; i < n; ++i) expected[i] = i;
    std::sort(expected.begin(), expected.end(), full);

    RadixSort second;
    second.add_key({key_of, k2.data(), 999}, 0);
    RadixSort sorter;
    // The limit must be picked by the same condition as the keys above, or a key could exceed it.
    sorter.add_key({key_of, k1.data(), round % 3 ? 20 : big}, 0);
    sorter.add_key_chain(second, desc2);
    std::vector<int32_t> ids(n);
    for (int i = 0; i < n; ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    // The window is half-open and may be empty, even at the very end when lo equals n.
    int lo = std::uniform_int_distribution<int>(0, n)(rng);
    int hi = std::uniform_int_distribution<int>(lo, n)(rng);
    ASSERT_EQ(sorter.lim_sort(ids.data(), n, lo, hi), n);
    // Ids that tie on both keys may come in either order, so keys are compared and not ids.
    auto same_keys = [&](int32_t a, int32_t b) { return k1[a] == k1[b] && k2[a] == k2[b]; };
    for (int p = lo; p < hi; ++p)
      ASSERT_TRUE(same_keys(ids[p], expected[p])) << "n=" << n << " lo=" << lo << " p=" << p;
    // Outside the window the order is left open, but no id may be lost or doubled there.
    std::vector<int32_t> all = ids;
    std::sort(all.begin(), all.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(all[i], i);  // a permutation
  }
}
