#include "kernel/tera/bits/tera_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"

namespace {

// Sets a tracer switch for the life of a scope.
class Switch {
 public:
  Switch(const char* name, int level) : name_(name) { AceTracer::set(name, level); }
  ~Switch() { AceTracer::set(name_, 0); }

 private:
  const char* name_;
};

// Slots of one or more length classes: entry token strings (null for an empty slot) and a
// distinct info per entry, so every move can be checked against the pairing it started with.
struct Slots {
  std::vector<std::string> words;  // per slot, empty for an empty slot
  std::vector<std::string> labels;
  std::vector<const unsigned char*> entries;
  std::vector<const void*> infos;
  std::map<const unsigned char*, const void*> pair;  // entry -> its info

  void push(const std::string& tokens) { words.push_back(tokens); }
  // Pointers are taken once all strings are stored (the vectors no longer grow).
  void bind() {
    labels.resize(words.size());
    entries.assign(words.size(), nullptr);
    infos.assign(words.size(), nullptr);
    for (size_t k = 0; k < words.size(); ++k) {
      if (words[k].empty()) continue;
      labels[k] = "info" + std::to_string(k);
      entries[k] = reinterpret_cast<const unsigned char*>(words[k].c_str());
      infos[k] = labels[k].c_str();
      pair[entries[k]] = infos[k];
    }
  }
  // The multiset of entries of slots [from, to).
  std::multiset<const unsigned char*> content(int from, int to) const {
    return {entries.begin() + from, entries.begin() + to};
  }
};

// `n` slots of `length` tokens from 1 .. alphabet, `empty` per mille of them empty. With
// `prototypes` > 0 every entry is one of that many random words with one token changed, so
// that a good order exists.
Slots random_class(std::mt19937* rng, int n, int length, int alphabet, int empty, int prototypes) {
  std::vector<std::string> protos;
  for (int k = 0; k < prototypes; ++k) {
    std::string p;
    for (int i = 0; i < length; ++i) p += static_cast<char>(1 + (*rng)() % alphabet);
    protos.push_back(p);
  }
  Slots s;
  for (int i = 0; i < n; ++i) {
    if (static_cast<int>((*rng)() % 1000) < empty) {
      s.push("");
      continue;
    }
    std::string w;
    if (prototypes > 0) {
      w = protos[(*rng)() % prototypes];
      w[(*rng)() % length] = static_cast<char>(1 + (*rng)() % alphabet);
    } else {
      for (int k = 0; k < length; ++k) w += static_cast<char>(1 + (*rng)() % alphabet);
    }
    s.push(w);
  }
  s.bind();
  return s;
}

// The bit total of an arrangement, counted plainly: distinct (position, token) per group.
long long plain_total(const Slots& s, int from, int to, int group, int length) {
  long long total = 0;
  for (int g = from; g < to; g += group) {
    std::set<std::pair<int, int>> bits;
    for (int k = g; k < std::min(g + group, to); ++k)
      if (s.entries[k])
        for (int p = 0; p < length; ++p) bits.insert({p, s.entries[k][p]});
    total += static_cast<long long>(bits.size());
  }
  return total;
}

// Every entry still with its info, the slots of [from, to) a permutation of `before`.
void expect_permutation(const Slots& s, const std::multiset<const unsigned char*>& before, int from,
                        int to, const std::string& label) {
  EXPECT_EQ(s.content(from, to), before) << label;
  for (int k = from; k < to; ++k) {
    if (s.entries[k])
      EXPECT_EQ(s.infos[k], s.pair.at(s.entries[k])) << label << " slot " << k;
    else
      EXPECT_EQ(s.infos[k], nullptr) << label << " slot " << k;
  }
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The group-search paths this processor runs, portable first.
std::vector<ClusterBits::Path> search_paths() {
  std::vector<ClusterBits::Path> paths = {ClusterBits::Path::portable};
  if (ClusterBits::supported_path() >= ClusterBits::Path::avx2)
    paths.push_back(ClusterBits::Path::avx2);
  if (ClusterBits::supported_path() >= ClusterBits::Path::avx512)
    paths.push_back(ClusterBits::Path::avx512);
  return paths;
}

}  // namespace

TEST(TeraCluster, KeepsEveryEntryWithItsInfoAndCheckFindsNoMismatch) {
  Switch check("CHECK_CLUSTER", 1);
  struct Case {
    int filter, fine, length, n, alphabet, empty, prototypes;
  };
  const Case cases[] = {
      {1, 20, 4, 128, 5, 100, 0},   {2, 0, 3, 256, 4, 0, 6},    {2, 20, 5, 192, 6, 300, 8},
      {3, 200, 6, 512, 8, 50, 12},  {3, 1000, 4, 320, 3, 0, 0}, {4, 20, 7, 640, 10, 200, 20},
      {5, 100, 5, 1024, 6, 100, 9}, {3, -5, 2, 64, 3, 500, 0},  {4, 300, 8, 256, 26, 0, 5},
      {5, 20, 3, 128, 4, 900, 0},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    Slots s = random_class(&rng, c.n, c.length, c.alphabet, c.empty, c.prototypes);
    const std::string label = "filter " + std::to_string(c.filter) + " fine " +
                              std::to_string(c.fine) + " length " + std::to_string(c.length);
    auto before = s.content(0, c.n);
    CaptureDefault out;
    TeraClusterRandom r(c.n);
    EXPECT_EQ(tera_cluster(c.fine, 7, s.entries.data(), c.n, c.filter, c.length, 27, s.infos.data(),
                           &out, &r),
              0)
        << label;
    expect_permutation(s, before, 0, c.n, label);
    EXPECT_EQ(count_of(out.all(), "inconsistent"), 0) << label << "\n" << out.all();
    EXPECT_EQ(count_of(out.all(), "Incorrect"), 0) << label << "\n" << out.all();
  }
}

TEST(TeraCluster, RoundsReportTheTotalTheyLeaveAndFineRoundsNeverRaiseIt) {
  // Every round's returned total must be the plainly counted total of the new arrangement and
  // the bit table's own count; a fine round may only lower it. The last trials' entries are
  // too long for byte costs.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 14; ++trial) {
    const int filter = 2 + trial % 4, n = 64 * (2 + trial % 5);
    const int length = trial < 12 ? 3 + trial % 5 : 256 + 41 * (trial - 12);
    const int group = 1 << filter;
    Slots s = random_class(&rng, n, length, 4 + trial % 7, trial % 3 * 150, trial % 2 ? 7 : 0);
    auto before = s.content(0, n);
    TeraClusterRandom r(trial);
    const int ng = n / group;
    ClusterBits cb(length, 12, ng, &r);
    for (int k = 0; k < n; ++k)
      if (s.entries[k]) cb.set_entry(s.entries[k], k / group);
    long long total = plain_total(s, 0, n, group, length);
    ASSERT_EQ(cb.count_bits(), total);
    for (int round = 0; round < 6; ++round) {
      const std::string label =
          "trial " + std::to_string(trial) + " round " + std::to_string(round);
      int now;
      switch (round % 3) {
        case 0:
          now = tera_greedy_cluster(&cb, static_cast<int>(total), s.entries.data(), n, filter,
                                    length, 12, s.infos.data(), nullptr);
          break;
        case 1:
          now = tera_cont_cluster(&cb, static_cast<int>(total), s.entries.data(), n, filter, length,
                                  12, s.infos.data(), nullptr);
          break;
        default:
          now = tera_fine_cluster(&cb, static_cast<int>(total), s.entries.data(), n, filter, length,
                                  12, round < 3 ? 3 : 400, s.infos.data(), nullptr);
          EXPECT_LE(now, total) << label;
      }
      ASSERT_GE(now, 0) << label;
      EXPECT_EQ(now, plain_total(s, 0, n, group, length)) << label;
      EXPECT_EQ(cb.count_bits(), now) << label;
      expect_permutation(s, before, 0, n, label);
      total = now;
    }
  }
}

TEST(TeraCluster, GroupsSimilarEntriesTogether) {
  // 16 words with single-token variants, shuffled: the clustered order must need far fewer
  // filter bits than the shuffled one.
  std::mt19937 rng(3);
  const int n = 2048, length = 8, group = 8;
  Slots s = random_class(&rng, n, length, 20, 0, 16);
  const long long shuffled = plain_total(s, 0, n, group, length);
  TeraClusterRandom r(1);
  ASSERT_EQ(tera_cluster(20, 7, s.entries.data(), n, 3, length, 21, s.infos.data(), nullptr, &r),
            0);
  const long long clustered = plain_total(s, 0, n, group, length);
  EXPECT_LT(clustered * 10, shuffled * 6) << shuffled << " -> " << clustered;
}

TEST(TeraCluster, RefusesBadFiltersAndMalformedEntriesWithoutChange) {
  std::mt19937 rng(1);
  Slots s = random_class(&rng, 128, 4, 5, 0, 0);
  const auto original = s.entries;
  for (int filter : {0, 6, -1, 31}) {
    EXPECT_EQ(tera_cluster(20, 7, s.entries.data(), 128, filter, 4, 8, s.infos.data(), nullptr), -1)
        << filter;
    EXPECT_EQ(s.entries, original) << filter;
  }
  CaptureDefault out;
  // A token beyond the map's tokens, and an entry of the wrong length.
  EXPECT_EQ(tera_cluster(20, 7, s.entries.data(), 128, 3, 4, 3, s.infos.data(), nullptr), -1);
  EXPECT_EQ(tera_cluster(20, 7, s.entries.data(), 128, 3, 5, 8, s.infos.data(), nullptr), -1);
  EXPECT_EQ(s.entries, original);
  // A class of empty slots is left as it is.
  std::vector<const unsigned char*> none(64, nullptr);
  EXPECT_EQ(tera_cluster(20, 7, none.data(), 64, 3, 4, 8, nullptr, nullptr), 0);
}

TEST(TeraCluster, StageThresholdsFollowTheRefinementValue) {
  struct Case {
    int fine, greedy, cont, fine_threshold;
  };
  const Case cases[] = {{0, INT_MAX, 0, 0}, {1, 20, 20, 20},    {-7, 20, 20, 20},
                        {20, 20, 20, 20},   {21, 21, 21, 21},   {150, 150, 150, 150},
                        {151, 151, 151, 0}, {400, 400, 400, 0}, {401, 401, 0, 0},
                        {5000, 5000, 0, 0}};
  for (const Case& c : cases) {
    TeraClusterThresholds t = tera_cluster_thresholds(c.fine);
    EXPECT_EQ(t.greedy, c.greedy) << c.fine;
    EXPECT_EQ(t.cont, c.cont) << c.fine;
    EXPECT_EQ(t.fine, c.fine_threshold) << c.fine;
  }
}

TEST(TeraCluster, StageLinesShowWhichRoundsRan) {
  Switch step("TERA_CLUSTER_STEP", 1);
  std::mt19937 rng(9);
  struct Case {
    int fine, stages;
    bool greedy_once, cont, fine_stage;
  };
  const Case cases[] = {
      {0, 7, true, false, false},      // one greedy round only
      {1000, 7, false, false, false},  // cont and fine off above 400
      {200, 3, false, true, false},    // no fine flag
      {20, 4, false, false, true},     // only the fine flag
  };
  for (const Case& c : cases) {
    Slots s = random_class(&rng, 512, 5, 6, 0, 10);
    CaptureReporter out;
    TeraClusterRandom r(2);
    ASSERT_EQ(
        tera_cluster(c.fine, c.stages, s.entries.data(), 512, 3, 5, 8, s.infos.data(), &out, &r),
        0);
    const std::string text = out.all();
    const std::string label = "fine " + std::to_string(c.fine) + "\n" + text;
    EXPECT_EQ(count_of(text, "LENGTH 5 - 512 words in process\n"), 1) << label;
    if (c.greedy_once) {
      EXPECT_EQ(count_of(text, "(greedy)"), 1) << label;
    }
    if (!(c.stages & 1)) {
      EXPECT_EQ(count_of(text, "(greedy)"), 0) << label;
    }
    EXPECT_EQ(count_of(text, "(cont)") > 0, c.cont) << label;
    EXPECT_EQ(count_of(text, "(fine \n") > 0, c.fine_stage) << label;
    if (c.fine_stage) {
      // The fine stage ends with a round of the wider batch.
      EXPECT_NE(text.rfind("STAGE 800(fine \n"), std::string::npos) << label;
    }
  }
}

TEST(TeraCluster, PairStagePutsEveryOddSlotNextToItsBestRemainingPartner) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 6; ++trial) {
    const int n = 64 * (1 + trial % 3), length = 3 + trial;
    Slots s = random_class(&rng, n, length, 3 + trial % 3, trial % 2 ? 200 : 0, trial % 2 ? 0 : 6);
    auto before = s.content(0, n);
    TeraClusterRandom r(trial);
    ASSERT_EQ(tera_cluster(20, 7, s.entries.data(), n, 1, length, 8, s.infos.data(), nullptr, &r),
              0);
    expect_permutation(s, before, 0, n, "trial " + std::to_string(trial));
    auto shared = [&](int a, int b) {
      int m = 0;
      for (int p = 0; p < length; ++p) m += s.entries[a][p] == s.entries[b][p];
      return m;
    };
    // When slot i was paired, slots 0 .. i-1 held what they hold now.
    for (int i = n - 1; i >= 1; i -= 2) {
      if (!s.entries[i]) continue;
      int best = 0;
      for (int k = 0; k < i; ++k)
        if (s.entries[k]) best = std::max(best, shared(i, k));
      if (best == 0) continue;
      ASSERT_NE(s.entries[i - 1], nullptr) << "slot " << i;
      EXPECT_EQ(shared(i, i - 1), best) << "trial " << trial << " slot " << i;
    }
  }
}

TEST(TeraCluster, ShuffleGivesAPermutationAndSlotOrderWhenSwitchedOff) {
  TeraClusterRandom r(4);
  for (int count : {2, 3, 17, 200}) {
    std::vector<int> succ(count, -1);
    std::vector<int> seen;
    for (int g = shuffle_entries(count, succ.data(), &r); g >= 0 && seen.size() <= 1000;
         g = succ[g])
      seen.push_back(g);
    std::vector<int> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(count);
    for (int i = 0; i < count; ++i) all[i] = i;
    EXPECT_EQ(sorted, all) << count;
  }
  Switch off("CLUSTER_DONT_SHUFFLE", 1);
  std::vector<int> succ(5, -1);
  std::vector<int> seen;
  for (int g = shuffle_entries(5, succ.data(), &r); g >= 0; g = succ[g]) seen.push_back(g);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  std::vector<int> one(1, -1);
  EXPECT_EQ(shuffle_entries(1, one.data(), &r), 0);
  EXPECT_EQ(shuffle_entries(0, nullptr, &r), 0);
}

TEST(TeraCluster, BestGroupRespectsTheFreeMaskAndBreaksTies) {
  // Groups 0 and 2 hold "ab", group 1 "ax", group 3 nothing.
  TeraClusterRandom r(8);
  ClusterBits cb(2, 8, 4, &r);
  const unsigned char ab[] = {1, 2, 0}, ax[] = {1, 5, 0}, zz[] = {7, 7, 0};
  cb.set_entry(ab, 0);
  cb.set_entry(ax, 1);
  cb.set_entry(ab, 2);
  int match = -1;
  EXPECT_EQ(cb.best_group(ab, &match, 0), 0);
  EXPECT_EQ(match, 2);
  std::set<int> drawn;
  for (int k = 0; k < 64; ++k) drawn.insert(cb.best_group(ab, &match, 1));
  EXPECT_EQ(drawn, (std::set<int>{0, 2}));
  cb.take(0);
  cb.take(2);
  EXPECT_EQ(cb.best_group(ab, &match, 0), 1);
  EXPECT_EQ(match, 1);
  // No free group matches: the lowest free one with match 0.
  EXPECT_EQ(cb.best_group(zz, &match, 0), 1);
  EXPECT_EQ(match, 0);
  cb.take(1);
  cb.take(3);
  EXPECT_EQ(cb.best_group(ab, &match, 1), -1);
  const int groups[] = {0, 1, 3};
  int cost[3];
  cb.values(ab, 3, groups, cost);
  EXPECT_EQ(cost[0], 0);
  EXPECT_EQ(cost[1], 1);
  EXPECT_EQ(cost[2], 2);
  EXPECT_EQ(cb.count_bits(), 6);
}

TEST(TeraCluster, BestGroupOnEveryPathAndBoundMatchesAPlainCount) {
  // Random tables over few tokens (many ties, absent rows) and random free masks, word counts
  // around the vector widths: every search path, with and without a lower bound on the match,
  // finds what counting each free group's bits plainly gives, and draws the same group from a
  // generator in the same state. Only a bound that no free group reaches may give -2, and then
  // nothing is drawn.
  struct Shape {
    int length, groups;
  };
  const Shape shapes[] = {{1, 70},   {2, 5},    {3, 64},   {5, 257}, {8, 130}, {12, 700},
                          {15, 200}, {17, 513}, {31, 100}, {70, 90}, {300, 65}};
  const std::vector<ClusterBits::Path> paths = search_paths();
  const ClusterBits::Path before = ClusterBits::force_path(ClusterBits::Path::portable);
  std::mt19937 rng(62);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 6; ++round) {
      const int length = shape.length, ng = shape.groups;
      const int alphabet = 2 + static_cast<int>(rng() % 3);
      TeraClusterRandom r(1);
      ClusterBits cb(length, 8, ng, &r);
      std::vector<std::string> held(static_cast<size_t>(ng) * 3);
      // A few prototypes, so that some groups hold an entry completely.
      std::string proto(static_cast<size_t>(length), '\1');
      for (char& c : proto) c = static_cast<char>(1 + rng() % alphabet);
      for (std::string& e : held) {
        e = proto;
        for (char& c : e)
          if (rng() % 4 == 0) c = static_cast<char>(1 + rng() % alphabet);
      }
      for (size_t k = 0; k < held.size(); ++k)
        if (rng() % 3)
          (void)cb.set_entry(reinterpret_cast<const unsigned char*>(held[k].c_str()),
                             static_cast<int>(rng() % ng));
      for (int g = 0; g < ng; ++g)
        if (rng() % 5 == 0) (void)cb.clear_bit(static_cast<int>(rng() % length), 1, g);
      const int taken = round == 5 ? ng : static_cast<int>(rng() % ng);
      for (int k = 0; k < taken; ++k) cb.take(round == 5 ? k : static_cast<int>(rng() % ng));
      for (int q = 0; q < 8; ++q) {
        std::string query = q == 0 ? proto : held[rng() % held.size()];
        // Tokens 6 and 7 are never set: rows that are absent.
        if (q % 3 == 2) query[rng() % length] = static_cast<char>(6 + rng() % 2);
        const auto* e = reinterpret_cast<const unsigned char*>(query.c_str());
        int most = -1;
        std::vector<int> tops;
        for (int g = 0; g < ng; ++g) {
          if (!cb.is_free(g)) continue;
          int count = 0;
          for (int p = 0; p < length; ++p) count += cb.test_bit(p, e[p], g);
          if (count > most) tops.clear();
          if (count >= most) {
            most = count;
            tops.push_back(g);
          }
        }
        for (int least : {0, 1, most - 3, most - 1, most, most + 1, length}) {
          for (int random : {0, 1}) {
            for (ClusterBits::Path path : paths) {
              ClusterBits::force_path(path);
              r.reseed(77);
              int match = -5;
              const int g = cb.best_group(e, &match, random, least);
              // Below the bound the search may give up (-2, nothing drawn) or answer in full.
              TeraClusterRandom reference(77);
              int expected = -1;
              if (most >= 0 && least > 0 && most < least && g == -2)
                expected = -2;
              else if (most >= 0)
                expected =
                    random ? tops[reference.next(static_cast<uint32_t>(tops.size()))] : tops[0];
              const std::string label = "length " + std::to_string(length) + " groups " +
                                        std::to_string(ng) + " path " +
                                        std::to_string(static_cast<int>(path)) + " least " +
                                        std::to_string(least) + " random " + std::to_string(random);
              ASSERT_EQ(g, expected) << label;
              if (g >= 0) EXPECT_EQ(match, most) << label;
              // The generator moved exactly as the reference did.
              EXPECT_EQ(r.next(0), reference.next(0)) << label;
            }
          }
        }
      }
    }
  }
  ClusterBits::force_path(before);
}

TEST(TeraFilterRefine, ClustersEveryLengthAloneAndAlikeOnOneAndTwoThreads) {
  // Three length classes of one build; each must stay a permutation of itself, and the order
  // must not depend on the number of threads (every chunk draws from its own generator; on
  // four, a thread without a class solves batches of the others).
  std::mt19937 rng(17);
  Slots s;
  for (int i = 0; i < 64; ++i) s.push("");
  // Lengths 2, 5 and 7 hold 128, 512 and 256 slots; 1, 3, 4 and 6 none.
  const int max_length = 8;
  const std::vector<int> length_sum = {64, 64, 192, 192, 192, 704, 704, 960};
  for (int k = 1; k < max_length; ++k)
    for (int i = length_sum[k - 1]; i < length_sum[k]; ++i) {
      std::string w;
      for (int p = 0; p < k; ++p) w += static_cast<char>(1 + rng() % 6);
      s.push(rng() % 10 ? w : "");
    }
  s.bind();

  const Slots original = s;
  std::vector<std::vector<const unsigned char*>> orders;
  for (int threads : {1, 2, 4}) {
    Slots t = original;
    // The copies' pointers still point into `original`, whose pairing they keep.
    Switch th("NUM_THREADS_EDIT_MAKE", threads);
    Switch check("CHECK_CLUSTER", 1);
    CaptureDefault out;
    EXPECT_EQ(tera_filter_refine(length_sum.data(), max_length, t.infos.data(), t.entries.data(), 2,
                                 20, 8, 7, &out),
              0);
    for (int k = 1; k < max_length; ++k) {
      const std::string label = std::to_string(threads) + " threads, length " + std::to_string(k);
      EXPECT_EQ(t.content(length_sum[k - 1], length_sum[k]),
                original.content(length_sum[k - 1], length_sum[k]))
          << label;
      for (int slot = length_sum[k - 1]; slot < length_sum[k]; ++slot)
        if (t.entries[slot]) {
          EXPECT_EQ(t.infos[slot], original.pair.at(t.entries[slot])) << label;
        }
    }
    EXPECT_EQ(count_of(out.all(), "inconsistent"), 0) << out.all();
    orders.push_back(t.entries);
  }
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_EQ(orders[0], orders[2]);
  EXPECT_NE(orders[0], original.entries);
}

TEST(TeraFilterRefine, OneBuildFollowsTheSettingsItStartedWith) {
  // The switches are read once where the clustering starts; whatever the tracer says while it
  // runs, a settings value passed in decides every stage of every length.
  std::mt19937 rng(23);
  Slots s;
  const int max_length = 6;
  const std::vector<int> length_sum = {0, 0, 256, 256, 768, 1024};
  for (int k = 1; k < max_length; ++k)
    for (int i = length_sum[k - 1]; i < length_sum[k]; ++i) {
      std::string w;
      for (int p = 0; p < k; ++p) w += static_cast<char>(1 + rng() % 6);
      s.push(w);
    }
  s.bind();
  auto refine = [&](const TeraClusterSettings* settings) {
    Slots t = s;
    CaptureDefault out;
    EXPECT_EQ(tera_filter_refine(length_sum.data(), max_length, t.infos.data(), t.entries.data(), 2,
                                 20, 8, 7, &out, settings),
              0);
    return t.entries;
  };
  TeraClusterSettings slot_order;
  slot_order.dont_shuffle = 1;
  slot_order.no_fine = 1;
  std::vector<const unsigned char*> switched_on, plain;
  {
    Switch a("CLUSTER_DONT_SHUFFLE", 1), b("NO_FINE_CLUSTER", 1);
    switched_on = refine(nullptr);
    EXPECT_EQ(TeraClusterSettings::read().dont_shuffle, 1);
    EXPECT_EQ(refine(&slot_order), switched_on);
    const TeraClusterSettings none;
    plain = refine(&none);
  }
  EXPECT_NE(switched_on, plain);
  EXPECT_EQ(refine(nullptr), plain);
  EXPECT_EQ(refine(&slot_order), switched_on);
}

TEST(TeraCluster, SeededOrdersStayExactlyAsRecorded) {
  // The order a seeded input ends in is part of what a build produces: a faster search must
  // leave it unchanged. Each case's final slot order (as original slot numbers) is hashed
  // against the value recorded from the plain implementation; the cases cover the pairing
  // stage, several bit-array words, empty slots, wide counters and every stage's thresholds.
  struct Case {
    int filter, fine, length, n, alphabet, empty, prototypes;
    uint64_t hash;
  };
  const Case cases[] = {
      {1, 20, 5, 700, 6, 50, 0, 0xe3d04acfe6e25085ull},
      {2, 20, 6, 2000, 8, 100, 30, 0xdf7afa22495fc493ull},
      {3, 20, 9, 4000, 12, 30, 60, 0x452e9e34815665b3ull},
      {3, 0, 4, 1500, 5, 0, 0, 0x4e9550a39ed598adull},
      {4, 150, 17, 3000, 20, 200, 40, 0xf1a1a250a7386bf1ull},
      {5, 300, 7, 2500, 9, 0, 25, 0x2bf1f632923370b7ull},
      {3, 1000, 31, 1200, 26, 80, 15, 0x21b61911f0b1ecdcull},
      {2, 20, 3, 900, 4, 500, 0, 0x05c44d34d0ce32c1ull},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    Slots s = random_class(&rng, c.n, c.length, c.alphabet, c.empty, c.prototypes);
    std::map<const unsigned char*, int> slot_of;
    for (int k = 0; k < c.n; ++k)
      if (s.entries[k]) slot_of[s.entries[k]] = k;
    TeraClusterRandom r(static_cast<uint64_t>(c.n) * 31 + c.length);
    ASSERT_EQ(tera_cluster(c.fine, 7, s.entries.data(), c.n, c.filter, c.length, 32, s.infos.data(),
                           nullptr, &r),
              0);
    uint64_t h = 1469598103934665603ull;
    for (int k = 0; k < c.n; ++k) {
      h ^= static_cast<uint64_t>(s.entries[k] ? slot_of.at(s.entries[k]) + 1 : 0);
      h *= 1099511628211ull;
    }
    EXPECT_EQ(h, c.hash) << "filter " << c.filter << " fine " << c.fine << " length " << c.length;
  }
}

TEST(TeraCluster, GreedyAndFineRoundsVisitGroupsInSlotOrderWhenShufflingIsOff) {
  // Three groups of four whose outliers (one per group) compete for places: which group is
  // visited last decides which outlier chooses first, and every choice along the slot order
  // is free of ties, so with shuffling off the outcome is one whatever the generator's seed.
  // Group 0 keeps "11", 1 keeps "22", 2 keeps "53"; the outliers are 57, 58 and 19.
  auto fixture = [] {
    Slots s;
    for (const char* w : {"\1\1", "\1\1", "\1\1", "\5\7", "\2\2", "\2\2", "\2\2", "\5\x08", "\5\3",
                          "\5\3", "\5\3", "\1\x09"})
      s.push(w);
    s.bind();
    return s;
  };
  // Slot order: group 2 is walked first (the lists are last in, first out).
  //   greedy: 19 takes group 0, then 58 group 2, then 57 the last free group, 1;
  //   fine: group 2 batches with 19's best partner 0 and the two swap; 58 stays alone.
  struct Stage {
    const char* name;
    bool fine;
    std::vector<std::string> outliers;  // the entries in slots 3, 7 and 11 afterwards
  };
  const Stage stages[] = {
      {"greedy", false, {"\1\x09", "\5\7", "\5\x08"}},
      {"fine", true, {"\1\x09", "\5\x08", "\5\7"}},
  };
  for (const Stage& st : stages) {
    int other = 0;
    for (int shuffled = 0; shuffled < 2; ++shuffled)
      for (uint64_t seed = 0; seed < 24; ++seed) {
        Slots s = fixture();
        const auto before = s.content(0, 12);
        TeraClusterRandom r(seed);
        ClusterBits cb(2, 10, 3, &r);
        for (int k = 0; k < 12; ++k) cb.set_entry(s.entries[k], k / 4);
        const int total = static_cast<int>(plain_total(s, 0, 12, 4, 2));
        const std::string label = std::string(st.name) + " seed " + std::to_string(seed);
        int now;
        {
          Switch off("CLUSTER_DONT_SHUFFLE", shuffled ? 0 : 1);
          now = st.fine ? tera_fine_cluster(&cb, total, s.entries.data(), 12, 2, 2, 10, 2,
                                            s.infos.data(), nullptr)
                        : tera_greedy_cluster(&cb, total, s.entries.data(), 12, 2, 2, 10,
                                              s.infos.data(), nullptr);
        }
        ASSERT_GE(now, 0) << label;
        expect_permutation(s, before, 0, 12, label);
        std::vector<std::string> at;
        for (int k : {3, 7, 11}) at.push_back(reinterpret_cast<const char*>(s.entries[k]));
        if (!shuffled) {
          EXPECT_EQ(at, st.outliers) << label;
        } else {
          other += at != st.outliers;
        }
      }
    // Shuffled, some visiting order ends otherwise: the fixture sees the order.
    EXPECT_GT(other, 0) << st.name;
  }
}

TEST(TeraCluster, EveryPathLeavesTheSameOrder) {
  // The rounds find a group's own positions with a vector kernel where the processor has one;
  // lengths across the kernel's block and word sizes, groups of 8 and 32 slots and empty slots
  // must leave the same order and infos as the portable comparison does.
  struct Case {
    int filter, fine, length, n, alphabet, empty, prototypes;
  };
  const Case cases[] = {
      {3, 20, 9, 1500, 6, 40, 30},   {3, 20, 31, 900, 5, 0, 20},  {3, 20, 33, 900, 4, 100, 25},
      {5, 150, 12, 2000, 8, 60, 40}, {4, 20, 70, 600, 3, 30, 10}, {3, 20, 300, 200, 3, 0, 8},
  };
  const std::vector<ClusterBits::Path> paths = search_paths();
  const ClusterBits::Path before = ClusterBits::force_path(ClusterBits::Path::portable);
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const Slots input = random_class(&rng, c.n, c.length, c.alphabet, c.empty, c.prototypes);
    std::vector<const unsigned char*> first_entries;
    std::vector<const void*> first_infos;
    for (ClusterBits::Path path : paths) {
      ClusterBits::force_path(path);
      std::vector<const unsigned char*> entries = input.entries;
      std::vector<const void*> infos = input.infos;
      TeraClusterRandom r(static_cast<uint64_t>(c.n) + c.length);
      const std::string label = "length " + std::to_string(c.length) + " filter " +
                                std::to_string(c.filter) + " path " +
                                std::to_string(static_cast<int>(path));
      ASSERT_EQ(tera_cluster(c.fine, 7, entries.data(), c.n, c.filter, c.length, 32, infos.data(),
                             nullptr, &r),
                0)
          << label;
      if (first_entries.empty()) {
        first_entries = entries;
        first_infos = infos;
        continue;
      }
      EXPECT_EQ(entries, first_entries) << label;
      EXPECT_EQ(infos, first_infos) << label;
    }
  }
  ClusterBits::force_path(before);
}
