/*
 * Exercises a string index kept in file-mapped memory, in which appended strings get consecutive
 * ids from a chosen first id, and a sort key made from their main position and their rank among
 * the strings of the same gap. The helpers open the memory, create or load the index over it and
 * hold the writer lock, without which an append is refused. The tests then append, read back by id
 * or text, and compare keys, also under an active snapshot that freezes what the index shows. The
 * last ones reopen the same files, from a second process or over contents that the index cannot
 * load.
 */
#include "kernel/dast/instant/dast_instant_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/text/tera_collation.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/snapshot_words.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// The index answers with this value for a refused append and for an unknown text, and the in-order
// walk ends on it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kStep = DastFileMapIndex::kSortStep;
constexpr uint64_t kNoKey = DastFileMapIndex::kNoKey;

// An instant index over a fresh memory (or an attached one), the writer lock held.
struct Fixture {
  // Opens the memory first, then builds the index over it. A null collation leaves the index with
  // the one named "ascii".
  Fixture(const std::string& base, uint32_t first, uint64_t step = kStep,
          TeraCollation* collation = nullptr)
      : mem(base.c_str(), 1u << 16), index(&mem, first, step, collation) {
    // The steps are chained: load or create, then commit, then lock, and the first failure stops
    // the chain. So `ok` also means that the writer lock is held and appends may follow.
    ok = (mem.attached() ? index.load() : index.create()) == 0 && mem.commit() == 0 &&
         mem.lock_writer() == 0;
  }
  // Runs before the members are destroyed, so the lock is released while the memory is still
  // mapped.
  ~Fixture() { mem.unlock_writer(); }
  // Has to be declared before `index`: members are constructed in declaration order, and the index
  // is given the address of this one.
  AceFileMapMem mem;
  DastInstantIndex index;
  bool ok = false;
};

struct Owned {
  // `dir` comes before `f` because the fixture's path lies in it; on destruction the order turns
  // round and the directory goes last.
  explicit Owned(uint32_t first = 1000, uint64_t step = kStep, TeraCollation* c = nullptr)
      : f(dir.file("s"), first, step, c) {
    // A fatal assertion cannot be used in a constructor, so a failed set-up is only recorded and
    // the test goes on.
    EXPECT_TRUE(f.ok);
  }
  TempDir dir;
  Fixture f;
};

TEST(DastInstantIndex, AppendsFindsAndReadsStrings) {
  Owned o;
  DastInstantIndex& index = o.f.index;
  EXPECT_EQ(index.append_string("kiwi", 3), 1000u);  // position 0 is firstId
  EXPECT_EQ(index.append_string("fig", 1), 1001u);
  EXPECT_EQ(index.append_string("kiwi", 3), 1002u);  // the same string again
  EXPECT_EQ(index.append_string(nullptr, 0), kNone);
  std::string longer(20000, 'x');  // crosses the first 16,384-byte block
  // One differing byte at the last index of the first 16,384 makes a text read from the wrong
  // place compare unequal.
  longer[16383] = 'y';
  EXPECT_EQ(index.append_string(longer.c_str(), 9), 1003u);
  // Four, not five: the refused null string took neither a position nor an id.
  EXPECT_EQ(index.get_size(), 4u);
  AceAttach arena;
  struct Case {
    uint32_t id;
    const char* text;  // null: absent
  };
  // Covers both edges of the id range: 999 lies one below the first id, 1004 one past the last,
  // and kNone far outside it.
  const Case cases[] = {{999, nullptr},         {1000, "kiwi"},  {1001, "fig"},   {1002, "kiwi"},
                        {1003, longer.c_str()}, {1004, nullptr}, {kNone, nullptr}};
  for (const auto& c : cases) {
    const char* got = index.get_string(c.id, &arena);
    char* copy = index.get_string_copy(c.id, &arena);
    if (!c.text) {
      EXPECT_EQ(got, nullptr) << c.id;
      EXPECT_EQ(copy, nullptr) << c.id;
      continue;
    }
    // Fatal, because building a std::string from a null pointer below would be undefined.
    ASSERT_NE(got, nullptr) << c.id;
    ASSERT_NE(copy, nullptr) << c.id;
    EXPECT_EQ(std::string(got), c.text) << c.id;
    EXPECT_EQ(std::string(copy), c.text) << c.id;
  }
  EXPECT_EQ(index.get_id("kiwi"), 1000u);  // the first of the two
  EXPECT_EQ(index.get_id(longer.c_str()), 1003u);
  EXPECT_EQ(index.get_id("plum"), kNone);
  EXPECT_EQ(index.get_id(nullptr), kNone);
  // Takes a position, not an id: position 1 is id 1001, "fig", which was appended with main
  // position 1. Position 4 lies past the last string and gives -1.
  EXPECT_EQ(index.get_main_index_pos(1), 1);
  EXPECT_EQ(index.get_main_index_pos(4), -1);
  EXPECT_STREQ(index.get_collation()->get_name(), "ascii");
}

TEST(DastInstantIndex, StringsOfOneGapTakeTheRanksInCollationOrder) {
  Owned o(0, 64);
  DastInstantIndex& index = o.f.index;
  // The ids follow the append order, mango 0, apple 1 and grape 2, while the ranks in the gap will
  // follow the collation.
  for (const char* s : {"mango", "apple", "grape"}) EXPECT_SETUP(index.append_string(s, 5));
  EXPECT_SETUP(index.append_string("zebra", 6));
  // The built strings at main positions 5 and 6 have the keys 320 and 384.
  EXPECT_EQ(index.get_lexicographic_sort_key(1), 321u);  // apple
  EXPECT_EQ(index.get_lexicographic_sort_key(2), 322u);  // grape
  EXPECT_EQ(index.get_lexicographic_sort_key(0), 323u);  // mango
  // The rank starts again in the next gap: 6 * 64 + 1 = 385.
  EXPECT_EQ(index.get_lexicographic_sort_key(3), 385u);
  // Four strings have the ids 0 to 3, so id 4 has no key.
  EXPECT_EQ(index.get_lexicographic_sort_key(4), kNoKey);
}

// Under a snapshot the keys stay those of its strings; without one they follow every append.
TEST(DastInstantIndex, OpenKeysFollowNewStrings) {
  Owned o(0, 64);
  DastInstantIndex& index = o.f.index;
  EXPECT_SETUP(index.append_string("m", 2));
  // Main position 2 with step 64 gives 2 * 64 = 128, plus rank 1.
  EXPECT_EQ(index.get_lexicographic_sort_key(0), 129u);
  EXPECT_SETUP(index.append_string("c", 2));  // sorts before "m"
  EXPECT_EQ(index.get_lexicographic_sort_key(1), 129u);
  // "m" moved from rank 1 to rank 2 though it was not touched itself. A key is therefore only
  // comparable with keys read over the same set of strings.
  EXPECT_EQ(index.get_lexicographic_sort_key(0), 130u);
  auto snap = take_snapshot(index);
  activate_snapshot(index, snap.get());
  // Allowed while the snapshot is active: the string is stored, but gets no key and shifts none
  // until the release.
  EXPECT_SETUP(index.append_string("a", 2));
  EXPECT_EQ(index.get_lexicographic_sort_key(0), 130u);
  EXPECT_EQ(index.get_lexicographic_sort_key(2), kNoKey);
  index.release_snapshot();
  // With "a" counted, the ranks are a 1, c 2 and m 3, hence 129, 130 and 131.
  EXPECT_EQ(index.get_lexicographic_sort_key(0), 131u);
  EXPECT_EQ(index.get_lexicographic_sort_key(2), 129u);
}

// The keys of a gap never reach the next built string's key, and a large main position does
// not wrap: 100 strings in one gap at main position 40,000,000.
TEST(DastInstantIndex, WideKeysNeitherTieNorWrap) {
  Owned o(0);
  DastInstantIndex& index = o.f.index;
  constexpr uint32_t kMain = 40000000;
  std::vector<std::string> texts;
  // 37 and 100 have no common factor, so the 100 texts are distinct, and they come out of order:
  // w100, w137, w174, w111. With three digits each, text order equals number order.
  for (int i = 0; i < 100; ++i) texts.push_back("w" + std::to_string(i * 37 % 100 + 100));
  for (const auto& t : texts) EXPECT_SETUP(index.append_string(t.c_str(), kMain));
  EXPECT_SETUP(
      index.append_string("a", kMain + 1));  // after the next built string, whatever its text
  std::vector<uint32_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts positions instead of texts, since the key lookup below needs the position, which is also
  // the id as the first id is 0.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
  uint64_t previous = uint64_t{kMain} * kStep;  // the built string at kMain
  for (uint32_t position : order) {
    uint64_t key = index.get_lexicographic_sort_key(position);
    // Strictly greater, so two strings with one key would fail here as well as a wrong order.
    EXPECT_GT(key, previous) << texts[position];
    previous = key;
  }
  // `previous` now holds the largest key of the gap, which has to stay below that of the next
  // built string.
  EXPECT_LT(previous, uint64_t{kMain + 1} * kStep);
  EXPECT_EQ(index.get_lexicographic_sort_key(100), uint64_t{kMain + 1} * kStep + 1);
}

TEST(DastInstantIndex, SnapshotHidesLaterStrings) {
  Owned o(10);
  DastInstantIndex& index = o.f.index;
  EXPECT_SETUP(index.append_string("b", 1));
  EXPECT_SETUP(index.append_string("a", 1));
  auto snap = take_snapshot(index);
  // The third word of the snapshot is the number of strings it covers.
  EXPECT_EQ(snap->items[2], 2u);
  EXPECT_SETUP(index.append_string("c", 1));
  activate_snapshot(index, snap.get());
  AceAttach arena;
  // The active limit counts positions, not ids: two strings are visible although the first id is
  // 10.
  EXPECT_EQ(index.to_base_id(), 2u);
  EXPECT_EQ(index.get_size(), 2u);
  EXPECT_EQ(index.get_string(12, &arena), nullptr);  // published, not in the snapshot
  EXPECT_EQ(index.get_string_copy(12, &arena), nullptr);
  EXPECT_EQ(index.get_id("c"), kNone);
  EXPECT_EQ(index.get_lexicographic_sort_key(12), kNoKey);
  EXPECT_EQ(index.get_main_index_pos(2), -1);
  // "a" has id 11 but sorts before "b" with id 10, so it takes rank 1 of main position 1.
  EXPECT_EQ(index.get_lexicographic_sort_key(11), kStep + 1);
  EXPECT_EQ(index.get_lexicographic_sort_key(10), kStep + 2);
  EXPECT_EQ(index.release_snapshot(), 0);
  EXPECT_STREQ(index.get_string(12, &arena), "c");
  EXPECT_EQ(index.get_lexicographic_sort_key(12), kStep + 3);
}

// The field's collation orders both the lookup and the sorted view.
TEST(DastInstantIndex, FieldCollationOrdersTheKeys) {
  TeraCollation* numbers = TeraCollation::factory("numeric_en.x");
  ASSERT_NE(numbers, nullptr);
  {
    // This block ends the index before `numbers` is destroyed below, because the index works with
    // the caller's collation object and not with one of its own.
    Owned o(0, 64, numbers);
    DastInstantIndex& index = o.f.index;
    for (const char* s : {"100", "9", "25"}) EXPECT_SETUP(index.append_string(s, 0));
    // By number the order is 9, 25, 100, which gives the keys 0 * 64 + 1, 2 and 3. Comparing
    // characters would have put "100" first.
    EXPECT_EQ(index.get_lexicographic_sort_key(1), 1u);
    EXPECT_EQ(index.get_lexicographic_sort_key(2), 2u);
    EXPECT_EQ(index.get_lexicographic_sort_key(0), 3u);
    EXPECT_EQ(index.get_collation(), numbers);
  }
  numbers->destroy();
}

TEST(DastInstantIndex, AppendsNeedTheLock) {
  Owned o;
  o.f.mem.unlock_writer();
  CaptureDefault capture;
  EXPECT_EQ(o.f.index.append_string("x", 0), kNone);
  // The refusal names the check that failed, which tells it from other reasons for kNone.
  EXPECT_NE(capture.all().find("holds_writer_lock"), std::string::npos) << capture.all();
  EXPECT_EQ(o.f.index.get_size(), 0u);
}

enum class Order { kSorted, kReversed, kRandom };

// Random appends with random main positions, in sorted, reversed and random order (the sorted
// view's ascending run, descending run and descent from the root): the in-order walk is the
// stable sort by (main position, collation), keys rise strictly along it and lie between the
// keys of the built neighbours; every string is found again as its first copy.
TEST(DastInstantIndex, RandomAppendsMatchASortedModel) {
  for (Order order : {Order::kSorted, Order::kReversed, Order::kRandom}) {
    for (uint64_t step : {uint64_t{64}, kStep}) {
      // The seed depends only on order and step, so each of the six combinations repeats the same
      // data on every run.
      std::mt19937 rng(static_cast<uint32_t>(order) * 7 + static_cast<uint32_t>(step % 1000));
      struct Entry {
        uint32_t main;
        std::string text;
      };
      std::vector<Entry> entries;
      // 600 texts over 20 main positions make about 30 per gap, and with one to four letters out
      // of six, repeated texts are likely.
      for (int i = 0; i < 600; ++i) {
        std::string text(1 + rng() % 4, 'a');
        for (char& c : text) c = static_cast<char>('a' + rng() % 6);
        entries.push_back({static_cast<uint32_t>(rng() % 20), text});
      }
      // Compares plain characters, which for these lower-case letters is also the order of the
      // index's default collation.
      auto less = [](const Entry& a, const Entry& b) {
        return a.main != b.main ? a.main < b.main : a.text < b.text;
      };
      if (order == Order::kSorted) std::stable_sort(entries.begin(), entries.end(), less);
      if (order == Order::kReversed) {
        std::stable_sort(entries.begin(), entries.end(), less);
        std::reverse(entries.begin(), entries.end());
      }
      Owned o(50, step);
      DastInstantIndex& index = o.f.index;
      // Fatal, since everything below computes an id as 50 plus the position.
      for (size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(index.append_string(entries[i].text.c_str(), entries[i].main), 50 + i);
      std::vector<uint32_t> expected(entries.size());
      std::iota(expected.begin(), expected.end(), 0);
      // The stable sort leaves equal pairs of main position and text in append order, so the model
      // expects the lower position first among duplicates.
      std::stable_sort(expected.begin(), expected.end(),
                       [&](uint32_t a, uint32_t b) { return less(entries[a], entries[b]); });
      auto& sorted = index.strings().sorted();
      std::vector<uint32_t> walked;
      // The walk yields positions from 0, not ids. The view itself remembers where it is, so
      // first_in_order restarts the walk for everyone using the view.
      for (uint32_t id = sorted.first_in_order(); id != kNone; id = sorted.next_in_order())
        walked.push_back(id);
      ASSERT_EQ(walked, expected);
      // Sorted input stays on the ascending run to its end.
      if (order == Order::kSorted) EXPECT_EQ(sorted.mode(), 1u);
      uint64_t previous = 0;
      // With step 64 a gap of more than 63 strings stays on its last key: only rising then.
      for (uint32_t position : walked) {
        const Entry& e = entries[position];
        uint64_t key = index.get_lexicographic_sort_key(50 + position);
        // With step 64 and main position 3 the key has to lie strictly between 192 and 256.
        EXPECT_GT(key, uint64_t{e.main} * step);
        EXPECT_LT(key, uint64_t{e.main + 1} * step);
        if (step == kStep)
          EXPECT_GT(key, previous);
        else
          EXPECT_GE(key, previous);
        previous = key;
        EXPECT_EQ(index.get_main_index_pos(position), e.main);
        // Searches over all main positions, since get_id goes by the text alone. The loop ends at
        // the entry itself at the latest.
        uint32_t first = 0;
        while (entries[first].text != e.text) ++first;
        EXPECT_EQ(index.get_id(e.text.c_str()), 50 + first);
      }
    }
  }
}

TEST(DastInstantIndex, VerboseLines) {
  Owned o(0);
  EXPECT_SETUP(o.f.index.append_string("a", 0));
  Snapshot words(3);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  // Each call gets an iterator of its own over the same three words, so that it starts at the
  // first word again.
  SnapshotIter c(&words);
  EXPECT_EQ(o.f.index.create_snapshot(&c), 3);
  SnapshotIter a(&words);
  EXPECT_EQ(o.f.index.activate_snapshot(&a), 3);
  o.f.index.release_snapshot();
  SnapshotIter d(&words);
  EXPECT_EQ(o.f.index.clean_snapshot(&d), 3);
  // The switch is global to the process and would otherwise let later tests print trace lines too.
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  // One string is covered on create and activate; after release and clean the limit is 4294967295,
  // which is kNone printed as a number.
  for (const char* line : {"[IU_VERBOSE] Create DastInstantIndex::toBaseId = 1\n",
                           "[IU_VERBOSE] Activate DastInstantIndex::toBaseId = 1\n",
                           "[IU_VERBOSE] Release DastInstantIndex::toBaseId = 4294967295\n",
                           "[IU_VERBOSE] Clean DastInstantIndex::toBaseId = 4294967295\n"})
    EXPECT_NE(capture.all().find(line), std::string::npos) << line << capture.all();
}

// Created in the parent and attached in a child: the same strings, ids and keys, and the
// child's appends go on where the parent stopped.
TEST(DastInstantIndex, SecondProcessAnswersAlike) {
  TempDir dir;
  const std::string base = dir.file("s");
  std::vector<std::string> texts;
  // 1009 is prime and does not divide 7919, so the 300 texts are all distinct.
  for (int i = 0; i < 300; ++i) texts.push_back("t" + std::to_string(i * 7919 % 1009));
  std::vector<uint64_t> keys;
  {
    // Lives only in this block: the writer lock must be free again before the child opens its own
    // fixture and asks for it.
    Fixture f(base, 20);
    ASSERT_TRUE(f.ok);
    for (size_t i = 0; i < texts.size(); ++i)
      EXPECT_SETUP(f.index.append_string(texts[i].c_str(), i % 9));
    for (size_t i = 0; i < texts.size(); ++i)
      keys.push_back(f.index.get_lexicographic_sort_key(20 + static_cast<uint32_t>(i)));
  }
  // The child reports by exit code, a different one for each check, and the parent's comparison
  // with 0 shows which one failed.
  ChildProcess child([&](ChildProcess&) {
    Fixture f(base, 20);
    if (!f.ok || f.mem.attached() != 1) return 1;
    AceAttach arena;
    for (size_t i = 0; i < texts.size(); ++i) {
      uint32_t id = 20 + static_cast<uint32_t>(i);
      const char* s = f.index.get_string(id, &arena);
      if (!s || texts[i] != s) return 2;
      if (f.index.get_lexicographic_sort_key(id) != keys[i]) return 3;
      if (f.index.get_id(texts[i].c_str()) > id) return 4;
    }
    // The 300 strings hold the ids 20 to 319, so the next one is 320.
    return f.index.append_string("zz", 9) == 320 ? 0 : 5;
  });
  EXPECT_EQ(child.wait(), 0);
  Fixture f(base, 20);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.index.get_id("zz"), 320u);
}

TEST(DastInstantIndex, FailedLoadLeavesTheIndexEmpty) {
  TempDir dir;
  const std::string base = dir.file("s");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceFileMapIndex plain(&mem);  // the string index without the sorted view
    // Writes valid, committed strings to the files but no sorted view, so that the load below gets
    // past part of its work before it fails.
    ASSERT_EQ(plain.create(), 0);
    ASSERT_EQ(plain.append("kept"), 0u);
    ASSERT_EQ(mem.commit(), 0);
  }
  AceFileMapMem mem(base.c_str(), 1u << 14);
  DastInstantIndex index(&mem, 0, kStep, nullptr);
  CaptureDefault capture;
  EXPECT_EQ(index.load(), -1);
  EXPECT_NE(capture.all().find("Trying to attach an item behind the last item"), std::string::npos)
      << capture.all();
  AceAttach arena;
  // The stored "kept" must not show through after the failed load, neither by size nor by text or
  // id.
  EXPECT_EQ(index.get_size(), 0u);
  EXPECT_EQ(index.get_id("kept"), kNone);
  EXPECT_EQ(index.get_string(0, &arena), nullptr);
}

}  // namespace
