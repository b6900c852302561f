/*
 * Checks a sorted list of id boundaries, where neighbouring values delimit half-open ranges,
 * through hand-worked tables and randomized comparison. Small helpers turn plain vectors into
 * lists and back, and the `ref_` functions recompute lookups and coarsening by linear scan, so the
 * expected values do not depend on the class under test. Later tests write blocks to a temporary
 * file and read them back through several access modes, which decide whether a list owns its array
 * or borrows the file's bytes. Refused input is checked for its return code and for the state it
 * leaves behind.
 */
#include "kernel/dast/records/dast_interval.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Bounds = std::vector<uint32_t>;

// Builds through `add`, so values must be ascending. With `force` off a repeat of the last value
// is dropped yet still returns 0; with it on the repeat is stored.
DastInterval list_of(const Bounds& bounds, bool force = false) {
  DastInterval list;
  for (uint32_t b : bounds) EXPECT_EQ(list.add(b, force), 0);
  return list;
}

Bounds bounds_of(const DastInterval& list) {
  return {list.boundaries(), list.boundaries() + list.count()};
}

// Plain references of the lookups, straight from their definitions.
int ref_entry(const Bounds& b, uint32_t id) {
  if (b.empty()) return -1;
  if (id == 0) return 0;
  int found = -1;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] <= id) found = static_cast<int>(i);
  return found;
}

// The end of an id's range is the boundary after its entry. With {0, 5, 9}, id 6 lies in entry 1
// and ends at 9; id 9 lies in the last entry, which has no end, hence -1. The 64-bit result keeps
// -1 apart from every 32-bit boundary.
int64_t ref_range_end(const Bounds& b, uint32_t id) {
  int g = ref_entry(b, id);
  if (g < 0 || static_cast<size_t>(g) + 1 >= b.size()) return -1;
  return b[g + 1];
}

bool ref_can_abstract(const Bounds& coarse, const Bounds& fine) {
  if (coarse.empty() || fine.empty() || coarse.back() != fine.back()) return false;
  for (uint32_t v : coarse)
    if (std::find(fine.begin(), fine.end(), v) == fine.end()) return false;
  return true;
}

// Replaces each coarse boundary by its index in `fine`: {0, 5, 10} over {0, 2, 5, 7, 10} becomes
// {0, 2, 4}. Call it only when `ref_can_abstract` holds, since a value that is absent would
// silently yield `fine.size()`.
Bounds ref_abstract(const Bounds& coarse, const Bounds& fine) {
  Bounds out;
  for (size_t j = 0; j < coarse.size(); ++j)
    out.push_back(j == 0 ? 0
                         : static_cast<uint32_t>(std::find(fine.begin(), fine.end(), coarse[j]) -
                                                 fine.begin()));
  return out;
}

// Ascending distinct boundaries from 0 to `end`, each inner id taken with chance `density`.
Bounds random_bounds(std::mt19937& rng, uint32_t end, double density) {
  std::bernoulli_distribution take(density);
  Bounds b{0};
  for (uint32_t v = 1; v < end; ++v)
    if (take(rng)) b.push_back(v);
  b.push_back(end);
  return b;
}

}  // namespace

// Fixed cases of the operations, each row naming what it pins.
TEST(DastInterval, KnownCases) {
  EXPECT_EQ(bounds_of(list_of({0, 5, 5, 9})), (Bounds{0, 5, 9}));
  EXPECT_EQ(bounds_of(list_of({0, 5, 5, 9}, true)), (Bounds{0, 5, 5, 9}));

  DastInterval a = list_of({0, 4, 10}), b = list_of({0, 6, 10});
  const DastInterval* pair[] = {&a, &b};
  DastInterval u;
  // The shared 0 and 10 count once, so six inputs give four boundaries.
  EXPECT_EQ(u.make(2, pair), 4);
  EXPECT_EQ(bounds_of(u), (Bounds{0, 4, 6, 10}));

  DastInterval fine = list_of({0, 2, 5, 7, 10});
  struct AbstractCase {
    Bounds coarse;
    bool can;
  };
  // {0, 5} fails although both values occur in `fine`, because the last boundaries, 5 and 10,
  // differ. {0, 4, 10} fails because 4 is missing.
  const AbstractCase cases[] = {
      {{0, 5, 10}, true}, {{0, 4, 10}, false}, {{0, 5}, false}, {{0, 10}, true}, {{}, false}};
  for (const auto& c : cases) EXPECT_EQ(list_of(c.coarse).can_abstract(&fine), c.can);
  auto abstracted = list_of({0, 5, 10}).make_abstract(&fine);
  ASSERT_NE(abstracted, nullptr);
  EXPECT_EQ(bounds_of(*abstracted), (Bounds{0, 2, 4}));

  DastInterval runs = list_of({0, 5, 9});
  struct Lookup {
    uint32_t id;
    int entry;
    int64_t end;
  };
  // Ids 4 and 5 sit on either side of a boundary, showing that a range excludes its end. From 9
  // on, ids fall in the last entry, which is open.
  const Lookup lookups[] = {{0, 0, 5}, {4, 0, 5}, {5, 1, 9}, {6, 1, 9}, {9, 2, -1}, {99, 2, -1}};
  for (const auto& l : lookups) {
    EXPECT_EQ(runs.get_entry(l.id), l.entry) << l.id;
    EXPECT_EQ(runs.get_range_end(l.id), l.end) << l.id;
  }
  EXPECT_EQ(runs.get_record(1), 5);
  EXPECT_EQ(runs.get_record(3), -1);
  ASSERT_NE(runs.get_range(1), nullptr);
  EXPECT_EQ(runs.get_range(1)[0], 5u);
  EXPECT_EQ(runs.get_range(1)[1], 9u);
  // Index 2 holds the last boundary, so there is no start and end pair to point at.
  EXPECT_EQ(runs.get_range(2), nullptr);
  // The record count is the last boundary, not the number of boundaries.
  EXPECT_EQ(runs.get_num_records(), 9u);

  // Below the first boundary, and the empty list.
  DastInterval late = list_of({3, 8});
  EXPECT_EQ(late.get_entry(2), -1);
  EXPECT_EQ(late.get_range_end(2), -1);
  DastInterval empty;
  EXPECT_EQ(empty.get_entry(0), -1);
  EXPECT_EQ(empty.get_range_end(0), -1);
  EXPECT_EQ(empty.get_range(0), nullptr);
  EXPECT_EQ(empty.get_num_records(), 0u);
}

// Lookups, union and coarsening against the plain references on random lists.
TEST(DastInterval, AgreesWithPlainReferenceOnRandomLists) {
  std::mt19937 rng(66);
  for (int round = 0; round < 300; ++round) {
    const uint32_t end = 1 + rng() % 200;
    const int n = 1 + static_cast<int>(rng() % 4);
    std::vector<Bounds> refs;
    // Sized up front because `pointers` keeps addresses of the elements; growing the vector inside
    // the loop would invalidate them.
    std::vector<DastInterval> lists(n);
    std::vector<const DastInterval*> pointers;
    std::set<uint32_t> all;
    for (int i = 0; i < n; ++i) {
      // Densities run from 0.05 to 0.95. The lists share the same `end`, without which the union
      // could stop short and differ from `all`.
      refs.push_back(random_bounds(rng, end, 0.05 + 0.3 * (rng() % 4)));
      for (uint32_t v : refs.back()) ASSERT_EQ(lists[i].add(v), 0);
      pointers.push_back(&lists[i]);
      all.insert(refs.back().begin(), refs.back().end());
    }
    DastInterval u;
    ASSERT_EQ(u.make(n, pointers.data()), static_cast<int>(all.size()));
    ASSERT_EQ(bounds_of(u), Bounds(all.begin(), all.end()));

    const Bounds& coarse = refs[0];
    const Bounds fine(all.begin(), all.end());
    for (int k = 1; k < n; ++k)
      EXPECT_EQ(lists[0].can_abstract(&lists[k]), ref_can_abstract(coarse, refs[k]));
    // The union contains each boundary of the first list and has the same end, so coarsening onto
    // it must succeed.
    ASSERT_TRUE(lists[0].can_abstract(&u));
    auto abstracted = lists[0].make_abstract(&u);
    ASSERT_NE(abstracted, nullptr);
    EXPECT_EQ(bounds_of(*abstracted), ref_abstract(coarse, fine));

    // Runs two ids past the last boundary to cover the open last entry.
    for (uint32_t id = 0; id <= end + 2; ++id) {
      ASSERT_EQ(u.get_entry(id), ref_entry(fine, id)) << id;
      ASSERT_EQ(u.get_range_end(id), ref_range_end(fine, id)) << id;
    }
  }
}

// The union stops where the first list ends; lists of other ends give a prefix only.
TEST(DastInterval, UnionStopsAtTheFirstEnd) {
  DastInterval a = list_of({0, 5}), b = list_of({0, 3, 5, 10});
  const DastInterval* pair[] = {&a, &b};
  DastInterval u;
  EXPECT_EQ(u.make(2, pair), 3);
  EXPECT_EQ(bounds_of(u), (Bounds{0, 3, 5}));

  CaptureDefault capture;
  DastInterval none;
  EXPECT_EQ(none.make(0, nullptr), -1);
  const DastInterval* missing[] = {&a, nullptr};
  EXPECT_EQ(none.make(2, missing), -1);
  EXPECT_EQ(none.count(), 0u);
}

// Shared arrays (a shared copy, `duplicate`, the union of one list) are copied before they
// grow: adding to one list never changes another.
TEST(DastInterval, SharedArraysAreCopiedBeforeTheyGrow) {
  DastInterval base = list_of({0, 3, 7});
  DastInterval shared(&base, true), copied(&base, false), dup, single;
  EXPECT_EQ(shared.boundaries(), base.boundaries());
  EXPECT_NE(copied.boundaries(), base.boundaries());
  EXPECT_EQ(shared.capacity(), 3u);
  dup.duplicate(&base);
  const DastInterval* one[] = {&base};
  EXPECT_EQ(single.make(1, one), 3);
  EXPECT_EQ(single.boundaries(), base.boundaries());

  // The four lists add 9 before `base` adds 8. Had any of them written into the common array, the
  // differing fourth values would overwrite one another and show up below.
  for (DastInterval* list : {&shared, &copied, &dup, &single}) EXPECT_EQ(list->add(9), 0);
  EXPECT_EQ(base.add(8), 0);
  EXPECT_EQ(bounds_of(base), (Bounds{0, 3, 7, 8}));
  for (DastInterval* list : {&shared, &copied, &dup, &single})
    EXPECT_EQ(bounds_of(*list), (Bounds{0, 3, 7, 9}));
}

// Growth past the first room keeps every boundary.
TEST(DastInterval, GrowsPastItsFirstRoom) {
  DastInterval list;
  for (uint32_t v = 0; v < 5000; ++v) ASSERT_EQ(list.add(v * 2), 0);
  EXPECT_EQ(list.count(), 5000u);
  EXPECT_GE(list.capacity(), 5000u);
  for (uint32_t v = 0; v < 5000; ++v) ASSERT_EQ(list.boundaries()[v], v * 2);
}

namespace {

enum class Open { kStream, kMap, kMapTouch, kBuffer };

// Only the buffer mode uses `bytes`, and lists read from it stay in place, so the vector must
// outlive both file and lists.
int open_for_reading(AceFile* file, const std::string& path, Open how,
                     const std::vector<char>& bytes) {
  unsigned int crc = 0;
  switch (how) {
    case Open::kStream:
      return file->prep(path.c_str(), nullptr);
    case Open::kMap:
      return file->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr);
    case Open::kMapTouch:
      return file->map(path.c_str(), nullptr, nullptr, static_cast<int>(sysconf(_SC_PAGESIZE)),
                       &crc, nullptr);
    default:
      return file->init_read(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

std::vector<char> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Saved lists read back equal through a stream, a mapping (plain and touched) and a buffer;
// a list read in place refuses to grow, a copy grows.
TEST(DastInterval, SaveReadRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("inter.bin");
  std::mt19937 rng(5);
  // The empty list, the single boundary and the repeated 4 are the edge cases; the repeat survives
  // only because the lists are built with `force`.
  const std::vector<Bounds> saved = {random_bounds(rng, 3000, 0.2), {}, {0}, {0, 4, 4, 9}};
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    f.put_char('x');  // blocks need not start aligned
    for (const Bounds& b : saved) ASSERT_EQ(list_of(b, true).save(&f), static_cast<int>(b.size()));
    ASSERT_EQ(f.close(), 0);
  }
  const std::vector<char> bytes = slurp(path);
  for (Open how : {Open::kStream, Open::kMap, Open::kMapTouch, Open::kBuffer}) {
    AceFile f;
    ASSERT_EQ(open_for_reading(&f, path, how, bytes), 0);
    // Skips the leading 'x' so that the first block starts where it was saved.
    f.get_char();
    for (const Bounds& b : saved) {
      // Starts non-empty to show that `read` replaces the old contents rather than appending.
      DastInterval list = list_of({1, 2});
      ASSERT_EQ(list.read(&f), static_cast<int>(b.size()));
      EXPECT_EQ(bounds_of(list), b);
      EXPECT_EQ(list.capacity(), b.size());
      const bool in_place = how != Open::kStream;
      EXPECT_EQ(list.read_only(), in_place);
      CaptureDefault capture;
      // 100000 exceeds every saved boundary, so a refusal comes from the borrowed array and not
      // from the ordering rule.
      EXPECT_EQ(list.add(100000), in_place ? -1 : 0);
      EXPECT_EQ(list.count(), b.size() + (in_place ? 0 : 1));
    }
    EXPECT_TRUE(f.is_fully_read());
  }
}

// Damaged blocks are refused with an error line in every mode, and the list is then as after
// construction (empty, writable).
TEST(DastInterval, DamagedBlocksAreRefused) {
  TempDir dir;
  const std::string path = dir.file("bad.bin");
  struct Case {
    const char* what;
    const char* tag;
    uint32_t count;
    Bounds data;
  };
  // The intact row proves that the hand-written layout is readable, so the other rows fail for
  // their damage alone. The huge count would need nearly 16 GiB of four-byte entries, a size
  // beyond 32 bits; the decreasing row has the right length and can be refused only by checking
  // order.
  const Case cases[] = {{"intact", "INTER", 3, {0, 4, 9}},
                        {"other tag", "IDMAP", 3, {0, 4, 9}},
                        {"count past the file", "INTER", 4, {0, 4, 9}},
                        {"huge count", "INTER", 0xFFFFFFF0u, {0, 4, 9}},
                        {"decreasing", "INTER", 3, {0, 9, 4}},
                        {"no count", "INTER", 0, {}}};
  for (const Case& c : cases) {
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      EXPECT_TRUE(succeeded(f.put_magic(c.tag)));
      // Leaving the count out ends the file right after the tag.
      if (std::string(c.what) != "no count") f.put_int(c.count);
      if (!c.data.empty()) f.write(static_cast<int64_t>(c.data.size()) * 4, c.data.data(), 8);
      ASSERT_EQ(f.close(), 0);
    }
    const std::vector<char> bytes = slurp(path);
    const bool intact = std::string(c.what) == "intact";
    for (Open how : {Open::kStream, Open::kMap, Open::kBuffer}) {
      CaptureDefault capture;
      AceFile f;
      ASSERT_EQ(open_for_reading(&f, path, how, bytes), 0);
      DastInterval list = list_of({1, 2, 3});
      EXPECT_EQ(list.read(&f), intact ? 3 : -1) << c.what;
      if (intact) continue;
      EXPECT_FALSE(capture.lines.empty()) << c.what;
      EXPECT_EQ(list.count(), 0u) << c.what;
      EXPECT_EQ(list.boundaries(), nullptr) << c.what;
      EXPECT_FALSE(list.read_only()) << c.what;
    }
  }
}

TEST(DastInterval, ReadsANumberFile) {
  TempDir dir;
  const std::string path = dir.file("bounds.txt");
  // Blank lines and a carriage return are accepted, the repeated 3 is kept, and 4000000000 lies
  // above the signed 32-bit range.
  std::ofstream(path) << "0\n3\n\n3\n17\r\n4000000000\n";
  DastInterval list;
  EXPECT_EQ(list.make(path.c_str()), 5);
  EXPECT_EQ(bounds_of(list), (Bounds{0, 3, 3, 17, 4000000000u}));

  // A bad file leaves the list as it was.
  const char* bad[] = {"0\n5\nx\n", "0\n-1\n", "0\n5 6\n", "0\n5\n4\n", "0\n4294967296\n"};
  // In turn: not a number, negative, two numbers on one line, decreasing, and 2^32, one more than
  // a boundary can hold.
  for (const char* text : bad) {
    // The temporary stream closes at the end of the statement, so the text is on file before
    // `make` opens it.
    std::ofstream(path) << text;
    CaptureDefault capture;
    EXPECT_EQ(list.make(path.c_str()), -1) << text;
    EXPECT_FALSE(capture.lines.empty());
    // The five boundaries from the good file remain after each refusal.
    EXPECT_EQ(list.count(), 5u);
  }
  CaptureDefault capture;
  EXPECT_EQ(list.make(dir.file("missing.txt").c_str()), -1);
}

TEST(DastInterval, PrintShowsCountAndCapacity) {
  CaptureReporter out;
  DastInterval list = list_of({0, 1, 2});
  list.print(&out);
  // Three boundaries in use, with room for 1024 after the first adds; changing the initial
  // allocation changes this text.
  EXPECT_EQ(out.all(), "INTERVALS 3(1024)\n");
}
