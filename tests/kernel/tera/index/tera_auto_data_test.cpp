/*
 * Builds string automata from small hand-made, random and very long word sets, then compares what
 * they answer with an ordered map of the same words. An entry's path index is its rank in sorted
 * order, counted from 1; index 0 belongs to the empty string and is also what a failed lookup
 * returns. Most tests go through auto_test::build, once per source kind or compression setting,
 * while the tests of reader order, bounds and remaking call make directly. The random sets also go
 * through saving and all three ways of loading, and the same model check runs before and after.
 * Damaged copies of a saved block must be refused and leave an empty automaton.
 */
#include "kernel/tera/index/tera_auto_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "testing/auto_words.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using auto_test::Words;

// A count of zero or less gives an empty vector, so a path without ids compares like an empty list
// and a negative count never reaches the pointer arithmetic.
std::vector<uint32_t> ids_of(const AceIdMap& map, int path) {
  const uint32_t* ids = nullptr;
  int n = map.get_array(static_cast<uint32_t>(path), &ids);
  return std::vector<uint32_t>(ids, ids + (n > 0 ? n : 0));
}

// The decoded counters of a state's transitions in token order.
std::vector<std::pair<int, int>> counters(const TeraAutoData& data, uint32_t state) {
  // nextToken links a state's slots in token order and 0 ends the chain. Token 0 therefore never
  // appears in the result, even when the state is final.
  std::vector<std::pair<int, int>> out;
  for (int t = data.first_token(state); t; t = data.transition(state, t)->nextToken)
    out.push_back({t, data.get_index(data.transition(state, t))});
  return out;
}

// Path indexes are sums of counters along the walk. A prefix that is no entry ("a"), a wrong last
// token ("abe"), the empty string and a null pointer all give 0.
TEST(TeraAutoData, RanksAndCountersOfASmallSet) {
  const Words words = {{"ab", {1}}, {"abc", {2}}, {"abd", {3}}};
  for (bool reader : {false, true}) {
    TeraAutoData data;
    AceIdMap ids;
    ASSERT_EQ(auto_test::build(&data, words, reader, false, &ids), 4) << reader;
    EXPECT_EQ(data.get_token_path_index(reinterpret_cast<const unsigned char*>("ab")), 1);
    EXPECT_EQ(data.get_path_index("abc"), 2);
    EXPECT_EQ(data.get_path_index("abd"), 3);
    EXPECT_EQ(data.get_path_index("a"), 0);
    EXPECT_EQ(data.get_path_index("abe"), 0);
    EXPECT_EQ(data.get_path_index(""), 0);
    EXPECT_EQ(data.get_path_index(nullptr), 0);
    // The state after "ab" is itself an entry, which takes one path before any transition. So 'c'
    // counts 1 and 'd' counts 2: "ab" is path 1, "abc" is 1 + 1 = 2 and "abd" is 1 + 2 = 3.
    uint32_t s = data.transition(data.transition(0, 'a')->nextState, 'b')->nextState;
    EXPECT_TRUE(data.is_final(s));
    EXPECT_EQ(counters(data, s), (std::vector<std::pair<int, int>>{{'c', 1}, {'d', 2}}));
    EXPECT_EQ(data.get_longest_path(), 3);
    // dictSize sums the entry lengths: 2 + 3 + 3 = 8.
    EXPECT_EQ(data.dictSize, 8);
    EXPECT_EQ(ids_of(ids, 2), std::vector<uint32_t>{2});
  }
}

// An automaton built from nothing differs from one never built: the first has path 0 with the text
// "", the second has no path, so even entry 0 is null. Lookups return 0 in both, so only get_entry
// and the path count tell them apart.
TEST(TeraAutoData, EmptySourceHasTheEmptyPathOnly) {
  for (bool reader : {false, true}) {
    TeraAutoData data;
    ASSERT_EQ(auto_test::build(&data, {}, reader, true), 1);
    EXPECT_EQ(data.get_num_paths(), 1);
    AceAttach arena;
    EXPECT_STREQ(data.get_entry(0, &arena), "");
    EXPECT_EQ(data.get_entry(1, &arena), nullptr);
    // The callback returns 1 per visit, so a result of 0 shows that the empty path isn't visited.
    EXPECT_EQ(data.for_each([](const unsigned char*, int) { return 1; }), 0);
  }
  TeraAutoData empty;
  AceAttach arena;
  EXPECT_EQ(empty.get_path_index("a"), 0);
  EXPECT_EQ(empty.get_entry(0, &arena), nullptr);
}

// A reader must deliver its strings in descending order, the reverse of the path order. Equal
// neighbours share one path, which collects the ids of both.
TEST(TeraAutoData, ReaderOrderAndRepeatedStrings) {
  QuietReporter quiet;
  {
    auto_test::ListReader lines({{"b", 1}, {"a", 2}, {"a", 3}});
    TeraAutoData data;
    AceIdMap ids;
    // Four lines of reasoning meet in the result 3: the empty path, "a" once although it was read
    // twice, and "b". "b" came first but sorts last, so its id 1 is found at path 2.
    ASSERT_EQ(data.make(nullptr, &lines, auto_test::make_options(70, false, false, false, 10), &ids,
                        nullptr),
              3);
    EXPECT_EQ(data.get_path_index("a"), 1);
    EXPECT_EQ(ids_of(ids, 1), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(ids_of(ids, 2), std::vector<uint32_t>{1});
  }
  {
    auto_test::ListReader lines({{"a", 1}, {"b", 2}});
    TeraAutoData data;
    try {
      // Ascending input must throw. The statement after it fails the test if the call returns
      // normally, and the catch pins the exact condition text.
      EXPECT_SETUP(data.make(nullptr, &lines, auto_test::make_options(70, false, false, false, 10),
                             nullptr, nullptr));
      FAIL() << "no exception";
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, "Reader doesn't provide strings in correct order");
    }
    EXPECT_EQ(data.get_num_paths(), 0);
  }
  {
    // More distinct strings than the bound allows are refused, not written past the lists.
    auto_test::ListReader lines({{"c", 1}, {"b", 2}, {"a", 3}});
    TeraAutoData data;
    // The last option bounds the number of paths, with the empty one counted. Three distinct
    // strings need 4, so a bound of 3 fails with -1 and leaves no paths.
    EXPECT_EQ(data.make(nullptr, &lines, auto_test::make_options(70, false, false, false, 3),
                        nullptr, nullptr),
              -1);
    EXPECT_EQ(data.get_num_paths(), 0);
    // The refused call has consumed lines, so the reader must start over before the same strings
    // can be offered with a bound of 4.
    lines.rewind();
    EXPECT_EQ(data.make(nullptr, &lines, auto_test::make_options(70, false, false, false, 4),
                        nullptr, nullptr),
              4);
  }
}

TEST(TeraAutoData, LoadFactorIsClamped) {
  Words words;
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) words[std::string{a, b, 'x'}] = {1};
  // Pairs of requested capacity and the load factor that results: 0 selects 70, 150 is cut to 99,
  // 10 is raised to 30, and 50 is within the range and stays.
  const struct { int capacity, factor; } cases[] = {{0, 70}, {150, 99}, {10, 30}, {50, 50}};
  for (const auto& c : cases) {
    TeraAutoData data;
    ASSERT_GT(auto_test::build(&data, words, false, false, nullptr, c.capacity), 0);
    // The window is load * 100 / factor + 256 slots; the array 256 more.
    EXPECT_EQ(data.space, static_cast<int>(data.load * 100.0 / c.factor) + 512) << c.capacity;
  }
}

// The 1200 tokens exceed the recommended 1000, which brings a warning but no refusal. "a" sorts
// before the run of q, so the long entry is path 2.
TEST(TeraAutoData, LongEntryWarnsOnceAndIsEntered) {
  CaptureDefault capture;
  const std::string w(1200, 'q');
  TeraAutoData data;
  ASSERT_EQ(auto_test::build(&data, {{w, {1}}, {"a", {2}}}, false, false), 3);
  int warnings = 0;
  for (const auto& line : capture.lines)
    warnings += line.text.find(
                    "Long entry in automaton exceeds maximum recommended entry length "
                    "of 1000 characters") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(data.get_path_index(w.c_str()), 2);
}

TEST(TeraAutoData, ChainBecomesOneLiteralRecord) {
  // c x y z: the state after c and the two after it have one transition and one way in.
  const Words words = {{"b", {1}}, {"cxyz", {2}}};
  TeraAutoData data;
  ASSERT_EQ(auto_test::build(&data, words, false, true), 3);
  EXPECT_EQ(data.segments, 1);
  // The record takes the three tokens x, y, z and five further bytes.
  EXPECT_EQ(data.literal_len, 3 + 5);
  // This state lies in the literal record. seq_token returns the current token and moves s
  // forward, so the loop below ends once s is an ordinary state again.
  uint32_t s = data.transition(0, 'c')->nextState;
  std::string walked;
  while (data.is_sequence(s)) walked += static_cast<char>(data.seq_token(&s));
  EXPECT_EQ(walked, "xyz");
  EXPECT_TRUE(data.is_final(s));
  // Both words end in a final state with nothing after it, and the build shares that state between
  // them.
  EXPECT_EQ(s, data.transition(0, 'b')->nextState);
  EXPECT_EQ(data.get_path_index("cxyz"), 2);
  // Stopping inside the record or running past its end must not count as a match.
  EXPECT_EQ(data.get_path_index("cxy"), 0);
  EXPECT_EQ(data.get_path_index("cxyzz"), 0);
  AceAttach arena;
  EXPECT_STREQ(data.get_entry(2, &arena), "cxyz");
}

// Too many large counters for the extra array fall back to one counter per slot, with a line
// that counts only the values the array could have held.
TEST(TeraAutoData, ExtraArrayLimits) {
  // create_extra_array gets its values in ascending order. They are taken by value here, so
  // sorting leaves the case table unchanged.
  auto run = [](std::vector<uint32_t> values, uint32_t* limit, std::vector<uint32_t>* extra,
                AceReporter* rep) {
    std::sort(values.begin(), values.end());
    return TeraAutoData::create_extra_array(values, limit, extra, rep);
  };
  auto range = [](uint32_t from, uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = from + i;
    return v;
  };
  // A value at or above the limit is stored as limit plus its position in the extra array, and the
  // limit drops only as far as 16 bits demand. Three large values fit from 0xfffd, as 0xfffd,
  // 0xfffe and 0xffff; five need 0xfffb. The lowest limit, 0x7fff, has room for 32769 values,
  // since 0x7fff + 32768 = 0xffff. One more gives limit 0xffff, an empty extra array and one
  // counter per slot.
  const struct {
    std::vector<uint32_t> values;
    uint32_t limit;
    size_t extra;
    unsigned refused;  // the number in the per-slot line; 0 without one
  } cases[] = {
      {{}, 0xfffe, 0, 0},
      {{1, 2, 0xfffd}, 0xfffe, 0, 0},
      {{0xfffe}, 0xfffe, 1, 0},
      {{0xfffe, 0x10000}, 0xfffe, 2, 0},
      {{0xfffd, 0xfffe, 0x10000}, 0xfffe, 2, 0},
      {{5, 0x20000, 0x20001, 0x20002}, 0xfffd, 3, 0},
      {{0xfffc, 0x20000, 0x20001, 0x20002}, 0xfffd, 3, 0},
      {range(0x10000, 5), 0xfffb, 5, 0},
      {range(0x8000, 32769), 0x7fff, 32769, 0},
      {range(0x7fff, 32770), 0xffff, 0, 32770},
      // Values below the lowest limit are not counted in the line.
      {range(0x7000, 32770 + 0xfff), 0xffff, 0, 32770},
  };
  for (const auto& c : cases) {
    uint32_t limit = 0;
    std::vector<uint32_t> extra;
    CaptureReporter capture;
    int per_slot = run(c.values, &limit, &extra, &capture);
    EXPECT_EQ(limit, c.limit) << c.values.size();
    EXPECT_EQ(extra.size(), c.extra) << c.values.size();
    EXPECT_EQ(per_slot, c.limit == 0xffff ? 1 : 0);
    // Every large value encodes within 16 bits.
    if (!per_slot && !extra.empty()) {
      // The last extra value has the highest code, so checking it covers the others.
      EXPECT_LE(limit + extra.size() - 1, 0xffffu);
    }
    EXPECT_TRUE(std::is_sorted(extra.begin(), extra.end()));
    const std::string refused =
        "Cannot put " + std::to_string(c.refused) + " different hash indexes in extra Array\n";
    int refusals = 0;
    for (const auto& line : capture.lines) {
      if (line.text.find("Cannot put") == std::string::npos) continue;
      ++refusals;
      EXPECT_EQ(line.text, refused) << c.values.size();
    }
    EXPECT_EQ(refusals, c.refused ? 1 : 0) << c.values.size();
  }
}

// The whole read interface against a sorted model of the words.
void expect_matches_model(const TeraAutoData& data, const Words& words, const AceIdMap* ids,
                          std::mt19937& rng, const std::string& what) {
  ASSERT_EQ(data.get_num_paths(), static_cast<int>(words.size()) + 1) << what;
  int rank = 1;
  std::string tokens;
  AceAttach arena;
  for (const auto& [w, list] : words) {
    ASSERT_EQ(data.get_token_path_index(reinterpret_cast<const unsigned char*>(w.c_str())), rank)
        << what << " " << w;
    ASSERT_TRUE(data.get_entry_tokens(rank, &tokens)) << what;
    ASSERT_EQ(tokens, w) << what;
    // The walk through the virtual accessors, which other automata use, gives the same.
    std::string generic;
    ASSERT_TRUE(data.TeraAutoDataInterface::get_entry_tokens(rank, &generic)) << what;
    ASSERT_EQ(generic, w) << what;
    ASSERT_STREQ(data.get_entry(rank, &arena), w.c_str()) << what;
    if (ids && !list.empty()) {
      // The id map returns a path's ids in ascending order, while the word's own list may have any
      // order.
      std::vector<uint32_t> sorted = list;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(ids_of(*ids, rank), sorted) << what << " " << w;
    }
    ++rank;
  }
  // After the loop, rank is one past the last path, the nearest index outside. tokens still holds
  // the last word, so the emptiness check shows that a refused call clears it.
  for (int outside : {rank, -1, rank + 1000}) {
    EXPECT_FALSE(data.get_entry_tokens(outside, &tokens)) << what;
    EXPECT_TRUE(tokens.empty()) << what;
    EXPECT_FALSE(data.TeraAutoDataInterface::get_entry_tokens(outside, &tokens)) << what;
  }
  // Walks resumed from one trail: runs of nearby ranks, repeats, jumps anywhere and ranks
  // outside (after which the trail must not lead the next walk astray).
  std::vector<std::string> by_rank(1, "");
  for (const auto& [w, list] : words) by_rank.push_back(w);
  const int paths = static_cast<int>(by_rank.size());
  TeraAutoDataInterface::EntryTrail trail;
  int last = 0;
  for (int step = 0; step < 600; ++step) {
    // Of six kinds, one jumps to any rank, one goes outside, and the other four move 0 to 3 ranks
    // forward from the last good one, stopping at the last path. From rank 7 that gives 7 to 10,
    // which lets the walk reuse most of its trail.
    const int kind = static_cast<int>(rng() % 6);
    const int outside[] = {paths, paths + 7, -1};
    int r = 0;
    if (kind == 0)
      r = static_cast<int>(rng() % static_cast<uint32_t>(paths));
    else if (kind == 1)
      r = outside[rng() % 3];
    else
      r = std::min(paths - 1, last + static_cast<int>(rng() % 4));
    const bool ok = data.get_entry_tokens(r, &trail);
    if (r < 0 || r >= paths) {
      EXPECT_FALSE(ok) << what << " rank " << r;
      // last keeps its value here, so the next nearby rank resumes from a trail that has just seen
      // a refused request.
      continue;
    }
    ASSERT_TRUE(ok) << what << " rank " << r << " step " << step;
    ASSERT_EQ(trail.tokens, by_rank[static_cast<size_t>(r)]) << what << " rank " << r;
    last = r;
  }
  // The empty string, path 0, in both walks.
  EXPECT_TRUE(data.get_entry_tokens(0, &tokens)) << what;
  EXPECT_EQ(tokens, "") << what;
  EXPECT_TRUE(data.TeraAutoDataInterface::get_entry_tokens(0, &tokens)) << what;
  // Non-entries: prefixes, extensions and random strings not in the set.
  for (int i = 0; i < 200; ++i) {
    std::string probe;
    for (int l = static_cast<int>(rng() % 8); l > 0; --l)
      probe += static_cast<char>('a' + rng() % 4);
    // The check for an empty set must come first, as the modulo below would otherwise divide by
    // zero. The prefix may have any length from nothing to the whole word.
    if (!words.empty() && rng() % 2) {
      auto it = words.begin();
      std::advance(it, rng() % words.size());
      probe = it->first.substr(0, rng() % (it->first.size() + 1)) + (rng() % 2 ? "b" : "");
    }
    // A probe can happen to be an entry, so the model decides what to expect. The empty probe
    // isn't among the words and stays 0, which is also its path.
    int expected = 0;
    if (auto it = words.find(probe); it != words.end())
      expected = static_cast<int>(std::distance(words.begin(), it)) + 1;
    ASSERT_EQ(data.get_path_index(probe.c_str()), expected) << what << " " << probe;
  }
  std::vector<std::pair<std::string, int>> seen;
  EXPECT_EQ(data.for_each([&](const unsigned char* t, int path) {
    seen.push_back({reinterpret_cast<const char*>(t), path});
    return 1;
  }),
            static_cast<int>(words.size()));
  ASSERT_EQ(seen.size(), words.size()) << what;
  rank = 1;
  for (const auto& [w, list] : words) {
    // Visits must come in path order with matching indexes, not merely cover the set.
    EXPECT_EQ(seen[static_cast<size_t>(rank - 1)], std::make_pair(w, rank)) << what;
    ++rank;
  }
}

// Source, compression and counter limit come from different parts of the round number and repeat
// every 16 rounds; the alphabet repeats every 3. The 48 rounds thus meet each combination once.
// Round 13, for example, uses the reader, no compression, limit 1 and an alphabet of 3.
TEST(TeraAutoData, RandomSetsRoundTripAgainstSortedModel) {
  std::mt19937 rng(40);
  const uint32_t limits[] = {0, 0xffff, 3, 1};
  for (int round = 0; round < 48; ++round) {
    const int alphabet = 2 + round % 3;
    Words words = auto_test::random_words(rng, static_cast<int>(rng() % 300), alphabet, 30);
    const bool reader = round % 2;
    const bool compress = (round / 2) % 2;
    TeraAutoData data;
    // Has to be set before the build, which chooses the counter encoding.
    data.force_counter_limit = limits[(round / 4) % 4];
    AceIdMap ids;
    QuietReporter quiet;
    ASSERT_EQ(auto_test::build(&data, words, reader, compress, &ids),
              static_cast<int>(words.size()) + 1);
    std::string what = "round " + std::to_string(round);
    expect_matches_model(data, words, &ids, rng, what);
    if (data.force_counter_limit == 0xffff) {
      // In per-slot mode the extra array has one counter for each slot, so the two sizes must
      // agree.
      EXPECT_EQ(data.extra_count, data.space);
    }
    const std::vector<uint8_t> bytes = auto_test::saved(data);
    for (auto how : {auto_test::kStream, auto_test::kBuffer, auto_test::kMapped}) {
      auto loaded = auto_test::load(bytes, how);
      ASSERT_EQ(loaded->rc, data.get_num_paths()) << what << " mode " << how;
      // Only the stream load reports itself as not mapped.
      EXPECT_EQ(loaded->data->mapped, how != auto_test::kStream);
      expect_matches_model(*loaded->data, words, nullptr, rng, what + " loaded");
      // Saving what was loaded must reproduce the block byte for byte, whichever way it was
      // loaded.
      EXPECT_EQ(auto_test::saved(*loaded->data), bytes);
    }
  }
}

// The two middle flags swap between the first two calls: the first leaves the tree as it was, the
// second empties it. Tree sizes include the empty string, so three words give 4 and an emptied
// tree gives 1.
TEST(TeraAutoData, RemakeReplacesAndTreeIsKeptOrEmptied) {
  AceBulk bulk(10000);
  TeraAutoData::Tree tree;
  for (const char* w : {"one", "two", "three"}) EXPECT_SETUP(bulk.inc(tree.insert(w), 1));
  TeraAutoData data;
  ASSERT_EQ(data.make(&tree, nullptr, auto_test::make_options(70, false, true, false, 0), nullptr,
                      nullptr),
            4);
  EXPECT_EQ(tree.size(), 4);
  ASSERT_EQ(data.make(&tree, nullptr, auto_test::make_options(70, false, false, true, 0), nullptr,
                      nullptr),
            4);
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(data.get_path_index("two"), 3);
  // Building again from the emptied tree must succeed with the empty path alone, and nothing of
  // the earlier contents may still be found.
  ASSERT_EQ(data.make(&tree, nullptr, auto_test::make_options(70, false, false, true, 0), nullptr,
                      nullptr),
            1);
  EXPECT_EQ(data.get_path_index("two"), 0);
}

// The entry is long enough that one stack frame per token would mean 200000 nested calls.
// Building, lookup, listing, saving and loading all have to cope with it.
TEST(TeraAutoData, HugeEntryBuildsAndWalksWithoutRecursion) {
  std::string w(200000, 'a');
  for (size_t i = 0; i < w.size(); i += 7) w[i] = 'b';
  const Words words = {{w, {1}}, {w.substr(0, 100000), {2}}, {"b", {3}}};
  for (bool compress : {false, true}) {
    TeraAutoData data;
    QuietReporter quiet;
    // One flag sets both source and compression, so the two passes are tree without compression
    // and reader with it.
    ASSERT_EQ(auto_test::build(&data, words, compress, compress), 4);
    EXPECT_EQ(data.get_longest_path(), 200000);
    // "b" sorts first, then the half, then the whole entry.
    EXPECT_EQ(data.get_path_index(w.c_str()), 3);
    EXPECT_EQ(data.get_path_index(w.substr(0, 100000).c_str()), 2);
    EXPECT_EQ(data.get_path_index(w.substr(0, 100001).c_str()), 0);
    std::string back;
    ASSERT_TRUE(data.get_entry_tokens(3, &back));
    // Comparing outside the macro keeps a failure from printing two strings of 200000 characters.
    EXPECT_TRUE(back == w);
    EXPECT_EQ(data.for_each([](const unsigned char*, int) { return 1; }), 3);
    auto loaded = auto_test::load(auto_test::saved(data), auto_test::kBuffer);
    EXPECT_EQ(loaded->rc, 4);
  }
}

TEST(TeraAutoData, DamagedBlocksAreRefused) {
  const Words words = {{"ab", {1}}, {"abc", {2}}, {"b", {3}}, {"cxyz", {4}}};
  TeraAutoData data;
  ASSERT_EQ(auto_test::build(&data, words, false, true), 5);
  const std::vector<uint8_t> good = auto_test::saved(data);
  // The untouched block must load first; otherwise the refusals below would prove nothing about
  // the damage.
  ASSERT_EQ(auto_test::load(good, auto_test::kBuffer)->rc, 5);
  // Header offsets: 0 load, 4 paths, 8 nodes, 12 segments, 16 longest, 24 dictSize, 32 space,
  // 36 extra_count, 40 limit, 44 literal_len, 48 the slots.
  const size_t slots = 48;
  // A slot is 8 bytes: its token at 0, the next token of the chain at 1, the counter at 2 and the
  // target state at 4. The cases below change these fields one at a time.
  auto slot_of = [&](uint32_t index) { return slots + 8 * static_cast<size_t>(index); };
  const uint32_t a = data.transition(0, 'a')->nextState;
  // The slot of a transition is the state's origin plus the token, so this is the step from "a" to
  // "ab".
  const uint32_t at_b = data.origin_of(a) + 'b';
  const uint32_t literal_at = slots + 8 * static_cast<size_t>(data.space);
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
      {"space past the data", [&](std::vector<uint8_t>& b) { put32(b, 32, 0x10000000); }},
      {"paths off by one", [&](std::vector<uint8_t>& b) { put32(b, 4, 6); }},
      {"longest too short", [&](std::vector<uint8_t>& b) { put32(b, 16, 2); }},
      {"limit above 16 bits", [&](std::vector<uint8_t>& b) { put32(b, 40, 0x10000); }},
      {"per-slot without its array", [&](std::vector<uint8_t>& b) { put32(b, 40, 0xffff); }},
      {"root not final", [&](std::vector<uint8_t>& b) { b[slot_of(0)] = 'a'; }},
      {"target past the states",
       [&](std::vector<uint8_t>& b) { put32(b, slot_of(at_b) + 4, 0xFFFFFFF0u); }},
      {"target into a record's index",
       [&](std::vector<uint8_t>& b) {
         // Targets from space upwards address bytes of the literal area. Byte 4 lies beyond the
         // record's tokens x, y, z at 0 to 2, so it isn't a state.
         put32(b, slot_of(at_b) + 4, static_cast<uint32_t>(data.space) + 4);
       }},
      {"cycle back to the root", [&](std::vector<uint8_t>& b) { put32(b, slot_of(at_b) + 4, 0); }},
      {"counter off", [&](std::vector<uint8_t>& b) { b[slot_of(at_b) + 2] ^= 1; }},
      {"chain not ascending",
       [&](std::vector<uint8_t>& b) { b[slot_of(data.origin_of(0) + 'a') + 1] = 'a'; }},
      {"counter past the extra array", [&](std::vector<uint8_t>& b) { put32(b, 40, 1); }},
      {"slot holding its token outside the chain",
       [&](std::vector<uint8_t>& b) {
         // The slot looks valid to a direct lookup of 'z', but the root's chain runs a, b, c and
         // never reaches it. Lookup and ordered walk would then disagree about the entries.
         b[slot_of('z')] = 'z';
         put32(b, slot_of('z') + 4, data.transition(0, 'b')->nextState);
       }},
      {"record without its index", [&](std::vector<uint8_t>& b) { b[literal_at + 3] = 'q'; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one kind of damage from hiding behind another.
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    for (auto how : {auto_test::kStream, auto_test::kBuffer, auto_test::kMapped}) {
      QuietReporter quiet;
      auto loaded = auto_test::load(bad, how);
      EXPECT_EQ(loaded->rc, -1) << c.what << " mode " << how;
      // A refused load has to leave the object usable as an empty automaton, with lookups
      // returning 0 instead of reading the rejected block.
      EXPECT_EQ(loaded->data->get_num_paths(), 0) << c.what;
      EXPECT_EQ(loaded->data->get_path_index("ab"), 0) << c.what;
    }
  }
}

TEST(TeraAutoData, PrintsItsStatistics) {
  TeraAutoData data;
  ASSERT_EQ(auto_test::build(&data, {{"ab", {1}}, {"b", {2}}}, false, false), 3);
  CaptureReporter out;
  ASSERT_EQ(data.print(&out), 0);
  const std::string all = out.all();
  // The newline at the end of each label pins the whole number, so a 3 can't match the start of
  // 30. PATHS is 3 for two words because the empty path counts.
  for (const char* label :
       {"LONGEST\t2\n", "SIZE\t3\n", "PATHS\t3\n", "LARGE\t0\n", "COMPRESS\t0\n"})
    EXPECT_NE(all.find(label), std::string::npos) << label;
}

}  // namespace
