// Count workers and the candidates made from their tables: single values, the frequency limit,
// the combined listing and the groupings, on tables filled by hand.

#include "kernel/dast/count/dast_count_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/count/dast_count_cands.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/succeeded.h"

namespace {

// A dense increment table whose values have the given texts (index = value id).
class TextWorker : public DenseIncrementCountWorker {
 public:
  // Every test value gets its id from its place in the vector, and the table is sized to match, so
  // ids 0 to size - 1 are countable straight after construction.
  explicit TextWorker(std::vector<std::string> texts)
      : DenseIncrementCountWorker(nullptr), texts(std::move(texts)) {
    // The parameter has the same name as the member and has already been moved from here, so the
    // size must be read through this->texts.
    EXPECT_SETUP(init(static_cast<int>(this->texts.size())));
  }
  // Sets a value's count as if it had been counted that often.
  void set(uint32_t value, int count) {
    // Each pass uses a new record number, 0 to count - 1, with weight 1. The call is qualified so
    // that it goes straight to the base table. A second set() on the same value adds to its count
    // instead of replacing it.
    for (int i = 0; i < count; ++i) DenseIncrementCountWorker::count(i, value, 1);
  }
  // The text is attached to the caller's arena. An id outside the table yields null, which
  // listed() would show as "<null>".
  const char* get_string(int value, AceAttach* arena) override {
    if (value < 0 || value >= static_cast<int>(texts.size())) return nullptr;
    return arena->attach(texts[value].c_str());
  }
  std::vector<std::string> texts;
};

// A plain copy of a candidate for comparisons. What info holds depends on the flags: the count by
// default, the value id under kValueIds.
struct Listed {
  std::string text;
  uint32_t info;
  int num;
};

// The candidates in reading order (list order within the group, lowest group first).
std::vector<Listed> listed(const TeraResult& r) {
  std::vector<Listed> out;
  // A std::string may not be built from a null pointer, so a missing text gets a visible marker.
  for (const TeraCand& c : r) out.push_back({c.string ? c.string : "<null>", c.info, c.num});
  return out;
}

// The default of one million candidates keeps that limit out of the way; the grouping tests pass a
// small number instead.
TeraResult make_result(int cands = 1000000) {
  return TeraResult("", 0, cands, 255, nullptr);
}

// The text is copied into the returned string before the local arena goes out of scope.
std::string message_of(const AceException& e) {
  AceAttach arena;
  const char* w = e.what(&arena);
  return w ? w : "";
}

TEST(CountWorkers, TableOfSingleBehaviours) {
  {
    SparseIncrementCountWorker w(nullptr);
    ASSERT_EQ(w.init(10), 10);
    for (int i = 0; i < 3; ++i) w.count(1 + i, 7, 1);
    EXPECT_EQ(w.get_count(7), 3);
    EXPECT_EQ(w.get_num(), 1);
    // An uncounted value reads -1 in an increment table, whereas the relation tables below report
    // -2.
    EXPECT_EQ(w.get_count(6), -1);
    EXPECT_EQ(w.get_qual(6), 0);
    EXPECT_EQ(w.get_qual(7), 255);
  }
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w;
    if (dense)
      w = std::make_unique<DenseMinRelationCountWorker>(nullptr);
    else
      w = std::make_unique<SparseMinRelationCountWorker>(nullptr);
    ASSERT_EQ(w->init(5), 5);
    // The weights fold to their minimum: 5, then 3, and 9 changes nothing. The total follows the
    // folded value, so it is 3 and not the sum 17.
    for (int weight : {5, 3, 9}) w->count(1, 2, weight);
    EXPECT_EQ(w->get_count(2), 3) << dense;
    EXPECT_EQ(w->get_total(), 3) << dense;
    EXPECT_EQ(w->get_count(1), -2) << dense;  // never reached
    // A record without related value folds nothing in.
    w->count(2, 2, -1);
    EXPECT_EQ(w->get_count(2), 3) << dense;
  }
  {
    DenseIncrementCountWorker w(nullptr);
    ASSERT_EQ(w.init(4), 4);
    // Disabling comes before the count, so the later count() must leave no trace: the value still
    // reads -1 and the number of counted values stays 0.
    w.disable(2);
    w.count(1, 2, 1);
    EXPECT_EQ(w.get_count(2), -1);
    EXPECT_EQ(w.get_qual(2), 0);
    EXPECT_TRUE(w.is_disabled(2));
    EXPECT_FALSE(w.is_disabled(1));
    EXPECT_EQ(w.get_num(), 0);
  }
  {
    // Undersized tables allocate nothing.
    DenseIncrementCountWorker d(nullptr);
    SparseSumRelationCountWorker s(nullptr);
    EXPECT_EQ(d.init(0), -1);
    EXPECT_EQ(s.init(-3), -1);
    // Counting after a refused init() must be harmless and return 0, since there is no table to
    // write to.
    EXPECT_EQ(d.count(1, 0, 1), 0);
  }
  for (bool dense : {true, false}) {
    FullCountWorker* inner = new DenseIncrementCountWorker(nullptr);
    std::unique_ptr<FullCountWorker> w;
    if (dense)
      w = std::make_unique<DenseDedupCountWorker>(inner);
    else
      w = std::make_unique<SparseDedupCountWorker>(inner);
    // Only the wrapper is initialised and asked for counts; the test never calls init() on the
    // inner table itself.
    ASSERT_EQ(w->init(5), 5);
    // Record 4 brings value 2 twice but counts once, and record 5 adds one more, giving 2.
    w->count(4, 2, 1);
    w->count(4, 2, 1);
    w->count(5, 2, 1);
    EXPECT_EQ(w->get_count(2), 2) << dense;
  }
  {
    MarkingCountWorker m(10);
    ASSERT_EQ(m.init(4), 4);
    // Record 3 is kept because it brings value 1 first. Record 5 repeats value 1 and is kept only
    // through value 2 on the next line.
    for (uint32_t r : {3u, 3u, 5u}) m.count(r, 1, 1);
    m.count(5, 2, 1);
    EXPECT_EQ(m.records(), (std::vector<uint32_t>{3, 5}));
    // This worker gathers records instead of counts, so its total stays at 0.
    EXPECT_EQ(m.get_total(), 0);
    // A record whose values were all seen adds nothing, even when a value came with a kept
    // record.
    m.count(6, 3, 1);
    m.count(6, 0, 1);
    m.count(7, 0, 1);
    EXPECT_EQ(m.records(), (std::vector<uint32_t>{3, 5, 6}));
    TeraResult r = make_result();
    // Value 3 is new with record 6, so 6 is kept. Value 0 also came first with record 6, so record
    // 7 brings nothing new. The three kept records become one candidate whose num is 3.
    EXPECT_EQ(m.add_candidate(&r), 3);
    ASSERT_EQ(listed(r).size(), 1u);
    EXPECT_EQ(listed(r)[0].text, "DEDUP");
    EXPECT_EQ(listed(r)[0].num, 3);
  }
}

class SimpleMethodWorker : public MethodCountWorker {
 public:
  int count_items() override { return 0; }
};

TEST(CountWorkers, MethodWorkerRefusesDirectCounts) {
  SimpleMethodWorker w;
  // With a primary worker in place, the exception can be put down to the direct call itself; the
  // message is checked below for the same reason.
  w.set_primary_worker(new DenseIncrementCountWorker(nullptr));
  try {
    w.count(1, 1, 1);
    FAIL() << "no exception";
  } catch (const AceException& e) {
    EXPECT_NE(
        message_of(e).find("Count function of method count worker may not be directly called"),
        std::string::npos);
  }
}

TEST(CountWorkers, DenseAndSparseRelationsAgreeOnRandomFeeds) {
  // The standard fixes the output of mt19937 for a given seed, so a failing round can be repeated
  // exactly.
  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    const int kind = round % 3;
    std::unique_ptr<FullCountWorker> d, s;
    if (kind == 0) {
      d = std::make_unique<DenseMinRelationCountWorker>(nullptr);
      s = std::make_unique<SparseMinRelationCountWorker>(nullptr);
    } else if (kind == 1) {
      d = std::make_unique<DenseMaxRelationCountWorker>(nullptr);
      s = std::make_unique<SparseMaxRelationCountWorker>(nullptr);
    } else {
      d = std::make_unique<DenseSumRelationCountWorker>(nullptr);
      s = std::make_unique<SparseSumRelationCountWorker>(nullptr);
    }
    EXPECT_SETUP(d->init(20));
    EXPECT_SETUP(s->init(20));
    std::map<uint32_t, int> want;
    for (int i = 0; i < 100; ++i) {
      const uint32_t v = rng() % 20;
      // Weights run from -5 to 44. Both tables and the model must skip the negative ones, while a
      // weight of 0 counts and makes the value present.
      const int weight = static_cast<int>(rng() % 50) - 5;
      d->count(i, v, weight);
      s->count(i, v, weight);
      if (weight < 0) continue;
      // The first weight is stored as it is; only later ones are folded in, so the minimum does
      // not start from an artificial 0.
      auto [it, fresh] = want.try_emplace(v, weight);
      if (!fresh)
        it->second = kind == 0   ? std::min(it->second, weight)
                     : kind == 1 ? std::max(it->second, weight)
                                 : it->second + weight;
    }
    int total = 0;
    for (uint32_t v = 0; v < 20; ++v) {
      // The marker -2 keeps a value that was never reached apart from one whose folded weight is
      // 0. It must not enter the total either.
      const int expected = want.count(v) ? want[v] : -2;
      EXPECT_EQ(d->get_count(v), expected) << round << " " << v;
      EXPECT_EQ(s->get_count(v), expected) << round << " " << v;
      if (expected >= 0) total += expected;
    }
    EXPECT_EQ(d->get_total(), total);
    EXPECT_EQ(s->get_total(), total);
    EXPECT_EQ(d->get_num(), static_cast<int>(want.size()));
    EXPECT_EQ(s->get_num(), static_cast<int>(want.size()));
  }
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(CountCands, FrequencyLimitKeepsTheMostFrequent) {
  std::mt19937 rng(3);
  // The texts run from 0 to 12000, so a candidate's text converts back to its value id. Value 0
  // stays uncounted.
  TextWorker w(numbered(12001));
  std::vector<std::pair<int, int>> by_count;  // (count, value)
  for (int v = 1; v <= 12000; ++v) {
    const int c = 1 + static_cast<int>(rng() % 40);
    w.counts[v] = c;
    by_count.push_back({c, v});
  }
  // The counts were written directly into the table, bypassing count(), so the number of counted
  // values has to be set by hand.
  w.num = 12000;
  DastCount::Config config;
  TeraResult r = make_result();
  // The expected sizes below rest on this limit, so a changed default should fail here first.
  ASSERT_EQ(r.biggest_group, 10000);
  CountCandCreator(&r, nullptr, &w, &config).generate_cands();
  const std::vector<Listed> got = listed(r);
  ASSERT_EQ(got.size(), 10000u);
  // Ascending by value id, and the kept counts are the 10000 largest.
  std::vector<int> counts;
  for (size_t i = 0; i < got.size(); ++i) {
    // The texts are compared as numbers, because as strings "10" would sort before "9".
    if (i) EXPECT_LT(std::stoi(got[i - 1].text), std::stoi(got[i].text));
    EXPECT_EQ(static_cast<int>(got[i].info), w.counts[std::stoi(got[i].text)]);
    counts.push_back(static_cast<int>(got[i].info));
  }
  // Only the counts are compared afterwards, so this part does not settle which of several equally
  // frequent values is kept. The table with ties below does that.
  std::sort(by_count.rbegin(), by_count.rend());
  std::vector<int> want;
  for (int i = 0; i < 10000; ++i) want.push_back(by_count[i].first);
  std::sort(counts.rbegin(), counts.rend());
  EXPECT_EQ(counts, want);
  // A later value only as frequent as the smallest kept one does not displace it; a more
  // frequent one does.
  TextWorker ties(numbered(12001));
  // The first 10000 values fill the limit with count 5. Value 11000 has count 6 and must push one
  // of them out, while the other later values only tie and must stay out. That leaves 9999 early
  // values and one late one.
  for (int v = 1; v <= 12000; ++v) ties.counts[v] = v <= 10000 ? 5 : v == 11000 ? 6 : 5;
  ties.num = 12000;
  TeraResult tr = make_result();
  CountCandCreator(&tr, nullptr, &ties, &config).generate_cands();
  const std::vector<Listed> kept = listed(tr);
  ASSERT_EQ(kept.size(), 10000u);
  int above = 0;
  for (const Listed& l : kept) {
    EXPECT_TRUE(std::stoi(l.text) <= 10000 || std::stoi(l.text) == 11000) << l.text;
    above += std::stoi(l.text) > 10000;
  }
  EXPECT_EQ(above, 1);
}

TEST(CountCands, FlagsShapeTheSingleCandidates) {
  // Value 2 is never counted and must not appear in any listing. The worker and the config are
  // destroyed when the lambda returns, yet the result is read afterwards, so its candidates must
  // not depend on their memory.
  auto run = [](uint32_t flags, TeraResult* r) {
    TextWorker w({"", "b", "c", "d"});
    w.set(0, 2);
    w.set(1, 1);
    w.set(3, 4);
    DastCount::Config config;
    config.flags = flags;
    return CountCandCreator(r, nullptr, &w, &config).generate_cands();
  };
  {
    TeraResult r = make_result();
    EXPECT_EQ(run(0, &r), 3);
    const auto got = listed(r);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "");
    EXPECT_EQ(got[0].info, 2u);
    EXPECT_EQ(got[1].text, "b");
    EXPECT_EQ(got[2].text, "d");
    EXPECT_EQ(got[2].info, 4u);
  }
  {
    TeraResult r = make_result();
    run(DastCount::kDisableBlank, &r);
    const auto got = listed(r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "b");
  }
  {
    TeraResult r = make_result();
    run(DastCount::kValueIds, &r);
    const auto got = listed(r);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].text, "d");
    // Under kValueIds, info carries the id 3 instead of the count 4.
    EXPECT_EQ(got[2].info, 3u);
  }
  {
    TeraResult r = make_result();
    run(DastCount::kValueIds | DastCount::kCombined, &r);
    ASSERT_EQ(r.get_num_cands(), 1);
    const TeraCand& c = *r.begin();
    EXPECT_STREQ(c.string, "COMBINED");
    const uint32_t* ids = nullptr;
    // get() points ids at the candidate's list and returns its length. The copy is sorted because
    // the order of the ids is not part of what is tested.
    const int n = c.get(&ids);
    std::vector<uint32_t> got(ids, ids + n);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_TRUE(r.flags & TERA_RESULT_ARTIFICIAL);
  }
}

TEST(CountCands, DenseAndSparseTablesGiveTheSameCandidates) {
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    DenseIncrementCountWorker d(nullptr);
    SparseIncrementCountWorker s(nullptr);
    EXPECT_SETUP(d.init(300));
    EXPECT_SETUP(s.init(300));
    for (int i = 0; i < 200; ++i) {
      // With 200 draws from 300 values, some values repeat and at least 100 stay untouched, so
      // both tables have to skip gaps.
      const uint32_t v = rng() % 300;
      d.count(i, v, 1);
      s.count(i, v, 1);
    }
    DastCount::Config config;
    // With ids in info, the two listings can be compared by value rather than by count.
    config.flags = DastCount::kValueIds;
    TeraResult rd = make_result(), rs = make_result();
    CountCandCreator(&rd, nullptr, &d, &config).generate_cands();
    CountCandCreator(&rs, nullptr, &s, &config).generate_cands();
    std::vector<uint32_t> a, b;
    for (const TeraCand& c : rd) a.push_back(c.info);
    for (const TeraCand& c : rs) b.push_back(c.info);
    // Dense tables read ascending, sparse ones descending.
    std::reverse(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  }
}

// Parses "<x", ">x" and "x-y" labels of numeric groups.
struct Label {
  char kind;  // '<', '>' or '-'
  // For '<' and '>' the single bound is in from, and to is 0.
  int from, to;
};
// "<50" gives {'<', 50, 0} and "10-19" gives {'-', 10, 19}. The first dash is taken as the
// separator, so the numbers must not be negative.
Label parse(const std::string& s) {
  if (s[0] == '<' || s[0] == '>') return {s[0], std::stoi(s.substr(1)), 0};
  const size_t dash = s.find('-');
  return {'-', std::stoi(s.substr(0, dash)), std::stoi(s.substr(dash + 1))};
}

TEST(CountGroups, EquidistantStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  std::mt19937 rng(21);
  for (int round = 0; round < 10; ++round) {
    TextWorker w(numbered(1000));
    // Every value gets a count from 1 to round + 2, so there are no gaps and the counts grow more
    // uneven from round to round.
    for (int v = 0; v < 1000; ++v) w.set(v, 1 + static_cast<int>(rng() % (round + 2)));
    DastCount::Config config;
    TeraResult r = make_result(10);
    CountCandCreator creator(&r, nullptr, &w, &config);
    const int groups = creator.group_equidistant(w.get_total() / 10, 10);
    // Two groups could be just the open ends; a third is needed for at least one closed range
    // whose width can be checked.
    ASSERT_GT(groups, 2);
    std::vector<Listed> got = listed(r);
    std::reverse(got.begin(), got.end());  // made ascending, read from the head
    ASSERT_EQ(static_cast<int>(got.size()), groups);
    EXPECT_EQ(got.front().text[0], '<') << got.front().text;
    EXPECT_EQ(got.back().text[0], '>') << got.back().text;
    int64_t sum = 0;
    std::set<int> steps;
    for (size_t i = 0; i < got.size(); ++i) {
      sum += got[i].info;
      const Label l = parse(got[i].text);
      // The width is the plain difference of the bounds: "100-200" gives 100, while "100-199"
      // would give 99 and fail the check below.
      if (l.kind == '-') steps.insert(l.to - l.from);
    }
    EXPECT_EQ(sum, w.get_total());
    ASSERT_EQ(steps.size(), 1u) << round;
    // Trailing zeros are stripped so that only the leading factor remains, for example 200, 20, 2.
    int step = *steps.begin();
    while (step % 10 == 0) step /= 10;
    EXPECT_TRUE(step == 1 || step == 2 || step == 5) << *steps.begin();
  }
}

TEST(CountGroups, TheNumberOfGroupsAndWhenSinglesAreMade) {
  struct Case {
    int wanted;
    int values;  // counted values, each counted `each` times
    int each;
    bool grouped;
    int most;  // at most this many groups
  };
  // The first two cases have a total of 90 over 30 values. The last has a total of 30, well above
  // 9, so there it is the small number of values that prevents grouping.
  const Case cases[] = {
      {2, 30, 3, true, 3},  // W = 2 is raised to 3 groups
      {10, 30, 3, true, 10},
      {10, 4, 2, false, 0},  // a total of 8: below 9
      {3, 3, 10, false, 0},  // three counted values
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts{""};
    // Starting at 100 gives all names the same length, so their byte order equals their id order.
    for (int i = 0; i < c.values; ++i) texts.push_back("w" + std::to_string(100 + i));
    TextWorker w(texts);
    for (int i = 1; i <= c.values; ++i) w.set(i, c.each);
    DastCount::Config config;
    config.flags = DastCount::kGroup;
    TeraResult r = make_result(c.wanted);
    CountCandCreator(&r, nullptr, &w, &config).generate_cands();
    const auto got = listed(r);
    bool any_range = false;
    // None of the single texts contains a dash, so a dash shows that a range was made.
    for (const Listed& l : got) any_range |= l.text.find('-') != std::string::npos;
    EXPECT_EQ(any_range, c.grouped) << c.wanted << " " << c.values;
    if (c.grouped) {
      EXPECT_LE(static_cast<int>(got.size()), c.most);
      EXPECT_GE(got.size(), 2u);
    } else {
      EXPECT_EQ(static_cast<int>(got.size()), c.values);
    }
  }
}

TEST(CountGroups, NumericGroupsAddUpToTheTotal) {
  std::mt19937 rng(8);
  for (int round = 0; round < 20; ++round) {
    TextWorker w(numbered(200));
    // About a third of the values stay uncounted, so the ranges have to cope with gaps in the
    // table.
    for (int v = 0; v < 200; ++v)
      if (rng() % 3) w.set(v, 1 + static_cast<int>(rng() % 7));
    DastCount::Config config;
    TeraResult r = make_result(10);
    CountCandCreator creator(&r, nullptr, &w, &config);
    const int groups = creator.group_numeric(w.get_total() / 8, 8);
    int64_t sum = 0;
    // Starting at -1 allows the first range to begin at 0.
    int last_to = -1;
    std::vector<Listed> got = listed(r);
    std::reverse(got.begin(), got.end());
    EXPECT_EQ(static_cast<int>(got.size()), groups);
    for (const Listed& l : got) {
      sum += l.info;
      const Label lab = parse(l.text);
      // Each range must start beyond the end of the one before, so no value falls under two
      // labels. A range of one value, with both bounds equal, is allowed by the next check.
      EXPECT_GT(lab.from, last_to);
      EXPECT_GE(lab.to, lab.from);
      last_to = lab.to;
    }
    EXPECT_EQ(sum, w.get_total()) << round;
  }
}

// Random strings with UTF-8 characters, sorted by bytes, distinct.
std::vector<std::string> random_strings(std::mt19937& rng, int n) {
  // The pieces are one, two or three bytes long. Two of them share the first byte C3, so a common
  // prefix taken byte by byte could end in the middle of a character.
  const char* pieces[] = {"a", "b", "c", "\xC3\xA4", "\xC3\xB6", "\xE2\x82\xAC", "z"};
  std::set<std::string> set;
  // Duplicates do not grow the set, so the loop runs until n distinct strings exist. Up to five
  // pieces give 19607 combinations, far more than the 119 strings asked for at most.
  while (static_cast<int>(set.size()) < n) {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < len; ++i) s += pieces[rng() % 7];
    set.insert(s);
  }
  return {set.begin(), set.end()};
}

// Finds characters that were cut off: the lead byte gives the length, and the bytes after it must
// be continuation bytes. E2 82 without its third byte fails, since 3 bytes are needed and 2 are
// left.
bool whole_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

TEST(CountGroups, StringGroupsAreOrderedPrefixRanges) {
  std::mt19937 rng(13);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> texts = random_strings(rng, 20 + static_cast<int>(rng() % 100));
    // Id 0 is taken by an extra entry that is never counted. The sorted strings follow from id 1,
    // so ascending ids mean ascending bytes.
    texts.insert(texts.begin(), "");
    TextWorker w(texts);
    for (size_t v = 1; v < texts.size(); ++v) w.set(static_cast<uint32_t>(v), 1 + rng() % 9);
    const int g = 3 + static_cast<int>(rng() % 8);
    DastCount::Config config;
    TeraResult r = make_result(g);
    CountCandCreator creator(&r, nullptr, &w, &config);
    const int made = creator.group_strings(std::max(w.get_total() / g, 1), g, true);
    std::vector<Listed> got = listed(r);
    std::reverse(got.begin(), got.end());
    ASSERT_EQ(static_cast<int>(got.size()), made);
    ASSERT_GT(made, 0);
    EXPECT_LE(made, g);
    int64_t sum = 0;
    size_t v = 1;
    std::string previous_end;
    for (const Listed& l : got) {
      // None of the pieces contains a dash, so the first one found separates the two labels.
      const size_t dash = l.text.find('-');
      ASSERT_NE(dash, std::string::npos) << l.text;
      const std::string from = l.text.substr(0, dash), to = l.text.substr(dash + 1);
      EXPECT_TRUE(whole_utf8(from) && whole_utf8(to)) << l.text;
      EXPECT_LE(from, to) << l.text;
      EXPECT_LT(previous_end, from) << l.text;
      previous_end = to;
      // The group's values lie between its labels (a value beginning with the end label
      // belongs to it).
      int64_t counted = 0;
      // Takes values in id order until the group's count is reached; v carries on into the next
      // group. With info 10, counts of 4, 3 and 3 fit exactly, while 4, 3 and 5 reach 12 and fail
      // the equality check after the loop.
      while (v < texts.size() && counted < static_cast<int64_t>(l.info)) {
        EXPECT_GE(texts[v], from) << l.text;
        EXPECT_TRUE(texts[v] <= to || texts[v].compare(0, to.size(), to) == 0)
            << texts[v] << " in " << l.text;
        counted += w.get_count(static_cast<uint32_t>(v));
        ++v;
      }
      EXPECT_EQ(counted, static_cast<int64_t>(l.info)) << l.text;
      sum += l.info;
    }
    EXPECT_EQ(sum, w.get_total()) << round;
  }
}

TEST(CountGroups, InstantPositionsGiveValueIdsToIdCandidates) {
  // A table read through a permutation: index p stands for value 3 - p.
  class Reversed : public WrapCountWorker {
   public:
    using WrapCountWorker::WrapCountWorker;
    uint32_t value_id(uint32_t p) override { return 3 - p; }
  };
  // The inner worker sets up its own table in its constructor, so the wrapper is used without a
  // call to init().
  TextWorker* inner = new TextWorker({"a", "b", "c", "d"});
  inner->set(0, 1);
  inner->set(2, 1);
  Reversed w(inner);
  DastCount::Config config;
  config.flags = DastCount::kValueIds | DastCount::kCombined;
  TeraResult r = make_result();
  CountCandCreator(&r, nullptr, &w, &config).generate_cands();
  ASSERT_EQ(r.get_num_cands(), 1);
  const uint32_t* ids = nullptr;
  const int n = r.begin()->get(&ids);
  std::vector<uint32_t> got(ids, ids + n);
  std::sort(got.begin(), got.end());
  // The counted positions 0 and 2 stand for values 3 and 1. Had the positions been listed
  // untranslated, the result would be 0 and 2.
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 3}));
}

}  // namespace
