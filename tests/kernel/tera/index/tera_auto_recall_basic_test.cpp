/*
 * Checks automaton lookups, prefix intervals, completions, state lists and whole-word scans
 * against answers worked out from the sorted word set, on hand-picked cases and on seeded random
 * ones. A fixture builds the automaton from a Words map and sets a walker over it; many tests then
 * repeat their checks on a streamed and a mapped load of the saved bytes. Answers are mostly
 * compared as path indexes: path 0 is the empty path at the root, and the entries follow in sorted
 * order from 1. List operations are instead replayed on a std::map whose key order is the order
 * the lists must keep.
 */
#include "kernel/tera/index/tera_auto_recall_basic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "testing/auto_words.h"
#include "testing/quiet_reporter.h"
#include "testing/scan_graph_fixture.h"
#include "testing/tera_maps.h"

namespace {

using auto_test::Words;
using Str = std::basic_string<unsigned char>;

// Token values with a meaning in patterns: 250 stands for one token, 251 and 252 enclose the
// alternatives of one position, 255 is a sequence. In a query 255 may match nothing; in an entry
// it must take at least one query position.
constexpr unsigned char kOne = 250, kOpen = 251, kClose = 252, kSeq = 255;

// Token strings written with '?' for 250, '*' for 255 and [..] for a set.
std::string tok(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '?'   ? static_cast<char>(kOne)
           : c == '*' ? static_cast<char>(kSeq)
           : c == '[' ? static_cast<char>(kOpen)
           : c == ']' ? static_cast<char>(kClose)
                      : c;
  return out;
}
// The pointer lives as long as the string does. A temporary, as in u(tok("a*")), lasts until the
// end of the full expression, which covers the call it is passed to but not a later statement.
const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.c_str());
}

// One candidate flattened out of its group: the group's quality, the path index as num, and the
// text. The ordering lets tests compare whole results without depending on the order in which
// candidates were added.
struct Found {
  int quality;
  int num;
  std::string text;
  bool operator<(const Found& o) const {
    return std::tie(quality, num, text) < std::tie(o.quality, o.num, o.text);
  }
  bool operator==(const Found& o) const {
    return std::tie(quality, num, text) == std::tie(o.quality, o.num, o.text);
  }
};

// A candidate without a string is recorded with an empty text, so path-only results and listed
// texts go through the same comparison.
std::vector<Found> found(const TeraResult& r) {
  std::vector<Found> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) out.push_back({g.qual, c.num, c.string ? c.string : ""});
  std::sort(out.begin(), out.end());
  return out;
}
// Being a set, this drops quality, text and repeats; a test that must notice a path delivered
// twice has to compare found() instead.
std::set<int> paths_of(const TeraResult& r) {
  std::set<int> out;
  for (const Found& f : found(r)) out.insert(f.num);
  return out;
}

// A result that keeps everything.
std::unique_ptr<TeraResult> make_result(int min_value = 0) {
  // Candidates below min_value are refused, which CandidatesFromLists relies on. The query text
  // "q" also shows up in an answer there, joined to an entry as "a|q".
  return std::make_unique<TeraResult>("q", min_value, 1000000, 255, nullptr);
}

// Path index of an entry: its place in the sorted set, from 1.
int rank_of(const Words& words, const std::string& w) {
  // Returns 0 for a word outside the set, which is also the root's path. In {ab, b} the word b has
  // rank 2.
  auto it = words.find(w);
  return it == words.end() ? 0 : static_cast<int>(std::distance(words.begin(), it)) + 1;
}

// ---- The glob rules as a plain recursive matcher over positions.
std::vector<Str> positions(const std::string& q) {
  // Splits a query into positions, a set from its 251 through its 252 counting as one: a[ac]b
  // gives three positions.
  std::vector<Str> out;
  for (size_t i = 0; i < q.size();) {
    size_t j = i + 1;
    // Each 251 needs a 252 after it, as in the queries generated here; without one, find returns
    // npos and j wraps to 0.
    if (static_cast<unsigned char>(q[i]) == kOpen) j = q.find(static_cast<char>(kClose), i) + 1;
    out.push_back(Str(u(q) + i, u(q) + j));
    i = j;
  }
  return out;
}
bool pos_has(const Str& p, unsigned char t) {
  if (p[0] != kOpen) return p[0] == t;
  // The search leaves out the first and last token, the brackets themselves, so a set holds just
  // what stands between them.
  return std::find(p.begin() + 1, p.end() - 1, t) != p.end() - 1;
}
// Decides whether entry e from token ei matches query q from position qi. It is the reference for
// get_exact and recurses once per token, so it suits the short random words and not very long
// entries.
bool glob(const std::string& e, size_t ei, const std::vector<Str>& q, size_t qi) {
  const int c = qi < q.size() ? q[qi][0] : 0;
  // An entry that has ended matches if the query has ended too or stands at a 255, which may match
  // nothing.
  if (ei == e.size()) return c == 0 || c == kSeq;
  const unsigned char t = static_cast<unsigned char>(e[ei]);
  // The entry's 255 takes positions qi to r - 1, at least one, and leaves at least one for what
  // follows. For entry a*c and query abc* it takes b, then c meets c, and the query's 255 accepts
  // the end. If no split works, the 255 is still tried below as an ordinary token.
  if (t == kSeq)
    for (size_t r = qi + 1; r < q.size(); ++r)
      if (glob(e, ei + 1, q, r)) return true;
  if (c == 0) return false;
  if (c == kOne) return glob(e, ei + 1, q, qi + 1);
  // The query position stays put, so a 255 takes the whole rest of the entry and query tokens
  // written after it are not looked at.
  if (c == kSeq) return glob(e, ei + 1, q, qi);
  if (c == kOpen) return pos_has(q[qi], t) && glob(e, ei + 1, q, qi + 1);
  return c == t && glob(e, ei + 1, q, qi + 1);
}

// Holds the built automaton, the copy last loaded from its saved bytes, and a walker over one of
// the two. After each_load the walker stays on the mapped copy while data_ is still the built
// automaton.
class RecallBasic : public ::testing::Test {
 protected:
  void build(const Words& words, bool compress = false, bool reader = false) {
    data_ = std::make_unique<TeraAutoData>();
    QuietReporter quiet;
    // The build reports the number of paths, one more than the entries because the root's empty
    // path counts.
    ASSERT_EQ(auto_test::build(data_.get(), words, reader, compress),
              static_cast<int>(words.size()) + 1);
    walker_ = std::make_unique<TeraAutoRecallBasic>(data_.get());
    walker_->compile_state_cache();
  }
  // Runs `check` on the built automaton, then on it saved and read back by stream and mapped.
  template <typename Check>
  void each_load(Check check) {
    {
      SCOPED_TRACE("built");
      check();
    }
    const std::vector<uint8_t> bytes = auto_test::saved(*data_);
    for (auto how : {auto_test::kStream, auto_test::kMapped}) {
      SCOPED_TRACE(how == auto_test::kStream ? "streamed" : "mapped");
      // The walker was made over the automaton inside loaded_, so it goes before the assignment
      // below destroys that one.
      walker_.reset();
      loaded_ = auto_test::load(bytes, how);
      // A load reports the number of paths it read, which must equal that of the automaton saved.
      ASSERT_EQ(loaded_->rc, data_->get_num_paths());
      walker_ = std::make_unique<TeraAutoRecallBasic>(loaded_->data.get());
      walker_->compile_state_cache();
      check();
    }
  }
  // Returns the paths found by get_exact, having checked that it returned 0 and that each
  // candidate has quality 255. It uses EXPECT because a fatal ASSERT cannot be used in a function
  // that returns a value.
  std::set<int> exact(const std::string& query, int skip = 0) {
    auto r = make_result();
    EXPECT_EQ(walker_->get_exact(r.get(), u(query), 0, 0, skip), 0);
    for (const Found& f : found(*r)) EXPECT_EQ(f.quality, 255);
    return paths_of(*r);
  }
  // Members are destroyed in reverse order, so the walker goes before the automata it may point
  // to; keep it declared last.
  std::unique_ptr<TeraAutoData> data_;
  std::unique_ptr<auto_test::Loaded> loaded_;
  std::unique_ptr<TeraAutoRecallBasic> walker_;
};

TEST_F(RecallBasic, WithoutAnAutomatonThereAreNoPaths) {
  TeraAutoRecallBasic none;
  EXPECT_EQ(none.get_num_paths(), 0);
  EXPECT_EQ(none.get_longest_path(), 0);
  EXPECT_EQ(none.compile_state_cache(), 0);
  auto r = make_result();
  EXPECT_EQ(none.get_exact(r.get(), u(std::string("a"))), 0);
  // There is no state to start from, so this gives -1, the same answer as for a state out of
  // range, where the other calls give 0.
  EXPECT_EQ(none.get_strings(r.get(), 0, "", 0, 5, 5, nullptr, 0, 255), -1);
  EXPECT_EQ(none.complete("a", 3, nullptr), 0);
  EXPECT_TRUE(found(*r).empty());
}

TEST_F(RecallBasic, GlobCasesOfTheLookup) {
  const Words words = {{"ab", {1}},  {"abc", {2}},      {"abcd", {3}}, {"abce", {4}},
                       {"abd", {5}}, {tok("a*c"), {6}}, {"bd", {7}},   {"x", {8}}};
  for (bool compress : {false, true}) {
    build(words, compress);
    // Turns pattern spellings into the expected path set. A misspelt word would get rank 0 and
    // make the comparison fail, since path 0 is not among the answers.
    auto r = [&](std::initializer_list<const char*> ws) {
      std::set<int> out;
      for (const char* w : ws) out.insert(rank_of(words, tok(w)));
      return out;
    };
    each_load([&] {
      // The entry's 255 takes the b, so a*c continues with abc too.
      EXPECT_EQ(exact(tok("abc*")), r({"abc", "abcd", "abce", "a*c"}));
      // The query's 255 ends the comparison, so the c after it changes nothing.
      EXPECT_EQ(exact(tok("a*c")), exact(tok("a*")));
      EXPECT_EQ(exact(tok("axc")), r({"a*c"}));
      EXPECT_EQ(exact(tok("axyc")), r({"a*c"}));
      // The entry's 255 needs a token between a and c, so a*c does not match here, though it does
      // for axc and axyc.
      EXPECT_EQ(exact(tok("ac")), r({}));
      EXPECT_EQ(exact(tok("a[bx]d")), r({"abd"}));
      EXPECT_EQ(exact(tok("[ab][bx]d")), r({"abd"}));
      EXPECT_EQ(exact(tok("[ab]d")), r({"bd"}));
      // For a*c the entry's 255 takes the b and its c then meets the query's 250.
      EXPECT_EQ(exact(tok("ab?")), r({"abc", "abd", "a*c"}));
      EXPECT_EQ(exact(tok("ab")), r({"ab"}));
      // A set that is not closed matches nothing.
      EXPECT_EQ(exact(tok("a[b")), r({}));
      // Skipped tokens are passed over in the query.
      EXPECT_EQ(exact("a-b-d", '-'), r({"abd"}));
    });
  }
}

TEST_F(RecallBasic, ExactMatchesTheGlobRulesOnRandomSets) {
  std::mt19937 rng(5);
  const char alphabet[] = {'a', 'b', 'c'};
  for (int round = 0; round < 30; ++round) {
    Words words;
    // From 0 to 59 words are drawn, so the empty set is tried too, and repeated words collapse
    // into one entry.
    for (int i = static_cast<int>(rng() % 60); i > 0; --i) {
      std::string w;
      for (int l = 1 + static_cast<int>(rng() % 6); l > 0; --l)
        w += rng() % 8 == 0 ? static_cast<char>(kSeq) : alphabet[rng() % 3];
      words[w] = {static_cast<uint32_t>(i)};
    }
    // The two options cycle at different periods, so rounds 0 to 3 already cover all four
    // combinations.
    build(words, round % 2, round % 3 == 0);
    each_load([&] {
      // The generator is shared with the enclosing test, so the built, streamed and mapped passes
      // each get 40 different queries.
      for (int probe = 0; probe < 40; ++probe) {
        std::string q;
        for (int l = 1 + static_cast<int>(rng() % 6); l > 0; --l) {
          int kind = static_cast<int>(rng() % 10);
          if (kind == 0)
            q += static_cast<char>(kOne);
          else if (kind == 1)
            q += static_cast<char>(kSeq);
          else if (kind == 2)
            q += tok("[ac]");
          else
            q += alphabet[rng() % 3];
        }
        std::set<int> expected;
        const auto qp = positions(q);
        for (const auto& [w, ids] : words)
          if (glob(w, 0, qp, 0)) expected.insert(rank_of(words, w));
        ASSERT_EQ(exact(q), expected) << "round " << round << " query " << q;
      }
    });
  }
}

TEST_F(RecallBasic, IntervalOfEveryPrefixIsItsRankRange) {
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    Words words = auto_test::random_words(rng, static_cast<int>(rng() % 150), 3, 8);
    build(words, round % 2);
    // The empty string stands for the root, which makes an index in this vector equal to the path
    // index.
    std::vector<std::string> sorted{""};
    for (const auto& [w, ids] : words) sorted.push_back(w);
    std::set<std::string> prefixes{""};
    for (const auto& w : sorted)
      for (size_t l = 0; l <= w.size(); ++l) prefixes.insert(w.substr(0, l));
    // Two more probes that need not begin an entry; when none does, n is 0 and the interval must
    // be empty.
    prefixes.insert("cccccccc");
    prefixes.insert("abq");
    each_load([&] {
      for (const std::string& p : prefixes) {
        // Strings that share a prefix are neighbours in sorted order, so their interval starts at
        // the number of strings below the prefix and is n long. With "", a, ab, b and the prefix
        // a, lo is 1 and n is 2: paths 1 and 2.
        int lo = 0, n = 0;
        for (const auto& w : sorted) {
          if (w < p) ++lo;
          if (w.compare(0, p.size(), p) == 0) ++n;
        }
        // The first budget exceeds any interval here; the second cuts one to its first three
        // paths, and the count returned is cut as well.
        for (int budget : {1000000, 3}) {
          auto r = make_result();
          int got = walker_->get_interval(r.get(), u(p), 0, 0, data_->get_num_paths(), budget,
                                          nullptr, 100);
          const int want = std::min(n, budget);
          ASSERT_EQ(got, want) << p;
          std::set<int> expected;
          for (int i = lo; i < lo + want; ++i) expected.insert(i);
          ASSERT_EQ(paths_of(*r), expected) << p;
        }
        // With a text the entries themselves are listed (the empty text excepted).
        auto r = make_result();
        std::string text;
        walker_->get_interval(r.get(), u(p), 0, 0, data_->get_num_paths(), 1000000, &text, 100);
        std::vector<Found> expected;
        for (const auto& w : sorted)
          if (!w.empty() && w.compare(0, p.size(), p) == 0)
            expected.push_back({100, rank_of(words, w), w});
        if (p.empty()) expected.clear();  // the root's empty text ends the listing at once
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(found(*r), expected) << p;
      }
    });
  }
}

TEST_F(RecallBasic, IntervalCases) {
  Words words;
  // The letters wrap round after 26 words, and the number keeps ka0 and ka26 apart.
  for (int i = 0; i < 30; ++i)
    words[std::string("k") + static_cast<char>('a' + i % 26) + std::to_string(i)] = {1};
  build(words);
  each_load([&] {
    auto r = make_result();
    // The empty prefix covers everything from the root on, so a budget of 10 is spent on path 0
    // and the first nine entries.
    EXPECT_EQ(walker_->get_interval(r.get(), u(std::string("")), 0, 0, data_->get_num_paths(), 10,
                                    nullptr, 200),
              10);
    EXPECT_EQ(paths_of(*r), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  });
  // A set position: each alternative's interval, in the order written.
  build({{"ab", {1}}, {"ac", {2}}, {"ad", {3}}, {"b", {4}}});
  each_load([&] {
    auto r = make_result();
    // The 5 is the number of paths, four entries and the root. The result is d's path 3 and b's
    // path 1; the set comparison hides their order.
    EXPECT_EQ(walker_->get_interval(r.get(), u(tok("a[db]")), 0, 0, 5, 100, nullptr, 200), 2);
    EXPECT_EQ(paths_of(*r), (std::set<int>{1, 3}));
    r = make_result();
    // A budget of 1 makes the order visible: d is written first, so path 3 is kept and path 1
    // dropped.
    EXPECT_EQ(walker_->get_interval(r.get(), u(tok("a[db]")), 0, 0, 5, 1, nullptr, 200), 1);
    EXPECT_EQ(paths_of(*r), std::set<int>{3});
  });
}

TEST_F(RecallBasic, SubstringsAreTheEntriesInsideTheQuery) {
  std::mt19937 rng(21);
  for (int round = 0; round < 20; ++round) {
    Words words = auto_test::random_words(rng, static_cast<int>(rng() % 80), 3, 4);
    build(words, round % 2);
    each_load([&] {
      for (int probe = 0; probe < 20; ++probe) {
        std::string q;
        for (int l = static_cast<int>(rng() % 10); l > 0; --l)
          q += rng() % 6 == 0 ? tok("[ab]") : std::string(1, static_cast<char>('a' + rng() % 3));
        const auto qp = positions(q);
        std::set<int> expected;
        // Each entry is laid over the query at each start where it fits whole. Adding w.size() to
        // i, rather than subtracting it from the query size, keeps the unsigned arithmetic from
        // wrapping when the entry is longer.
        for (const auto& [w, ids] : words)
          for (size_t i = 0; i + w.size() <= qp.size(); ++i) {
            bool all = true;
            for (size_t j = 0; j < w.size() && all; ++j)
              all = pos_has(qp[i + j], static_cast<unsigned char>(w[j]));
            if (all) expected.insert(rank_of(words, w));
          }
        auto r = make_result();
        ASSERT_EQ(walker_->get_substrings(r.get(), u(q)), 0);
        ASSERT_EQ(paths_of(*r), expected) << q;
      }
    });
  }
  EXPECT_EQ(walker_->get_substrings(nullptr, u(std::string("a")), 0xFFFFFF00u, 0), -1);
}

TEST_F(RecallBasic, CompleteListsBelowAnEntryPrefix) {
  build({{"ab", {1}}, {"abc", {2}}, {"abd", {3}}, {"abde", {4}}, {"abf", {5}}, {"b", {6}}});
  char* out[8] = {};
  // Five entries begin with ab. With a limit of 2 the count stops at 3, one past the limit, which
  // tells that more exist, while two texts are written.
  EXPECT_EQ(walker_->complete("ab", 2, out), 3);
  EXPECT_STREQ(out[0], "ab");
  EXPECT_STREQ(out[1], "abc");
  EXPECT_EQ(out[2], nullptr);
  // The texts belong to the caller and are freed with free, which accepts the null slots. Clearing
  // them stops a later check from reading an old pointer.
  for (char*& s : out) std::free(s), s = nullptr;
  EXPECT_EQ(walker_->complete("ab", 10, out), 5);
  EXPECT_STREQ(out[4], "abf");
  for (char*& s : out) std::free(s), s = nullptr;
  // Both abd and abde qualify, so the count is 2, but the limit of 1 leaves one text to free.
  EXPECT_EQ(walker_->complete("abd", 1, out), 2);
  std::free(out[0]);
  // A prefix that is not itself an entry completes nothing.
  EXPECT_EQ(walker_->complete("a", 5, out), 0);
  EXPECT_EQ(walker_->complete("abx", 5, out), 0);
  EXPECT_EQ(walker_->complete(nullptr, 5, out), 0);
}

TEST_F(RecallBasic, CompletionTextsAreSizedInBytes) {
  // Token 27 is U+20000: four bytes of text per token, longer than the longest path counts.
  auto map = tera_test::utf8_map();
  // The second entry is 41 tokens long, but its text takes 1 + 40 * 4 = 161 bytes.
  Words words = {{std::string(1, 1), {1}}, {std::string(1, 1) + std::string(40, 27), {2}}};
  // The fixture's build makes an automaton without a map, so this test sets its own up and
  // attaches the map before building.
  data_ = std::make_unique<TeraAutoData>();
  data_->map = map.get();
  ASSERT_EQ(auto_test::build(data_.get(), words, false, true), 3);
  TeraAutoRecallBasic walker(data_.get());
  char* out[3] = {};
  ASSERT_EQ(walker.complete("a", 3, out), 2);
  std::string expected = "a";
  for (int i = 0; i < 40; ++i) expected += "\xF0\xA0\x80\x80";
  EXPECT_EQ(std::string(out[1]), expected);
  for (char* s : out) std::free(s);
}

TEST_F(RecallBasic, InfoModes) {
  build({{"ab", {1}}, {"abc", {2}}});
  // In these rows mode 1 accepts a text the walk can follow to its end, and mode 2 also wants an
  // entry to end there: a gives 1 in mode 1 and 0 in mode 2, since the entries are ab and abc.
  const struct {
    const char* text;
    int mode;
    uint32_t value;
    int length;
  } cases[] = {
      {"abcx", 0, 1, 0},  // the root ends the empty path
      // A walk that fails returns 0 in every mode; the length tells how far the last entry
      // on the way reached.
      {"abcx", 1, 0, 3},
      {"abcx", 2, 0, 3},
      {"abc", 2, 1, 3},
      {"abc", 1, 1, 3},
      {"ab", 1, 1, 2},
      {"a", 2, 0, 0},
      {"a", 1, 1, 0},
      {"xy", 1, 0, 0},
      {"", 2, 1, 0},
  };
  for (const auto& c : cases) {
    uint32_t state = 0;
    // No row expects -1, so a length that was left unwritten fails the check.
    int path = 0, length = -1;
    EXPECT_EQ(walker_->get_info(c.text, c.mode, &state, &path, &length), c.value)
        << c.text << " " << c.mode;
    EXPECT_EQ(length, c.length) << c.text << " " << c.mode;
  }
  uint32_t state = 0;
  int path = 0, length = 0;
  EXPECT_EQ(walker_->get_info(nullptr, 1, &state, &path, &length), 0u);
  ASSERT_EQ(walker_->get_info("abc", 2, &state, &path, &length), 1u);
  EXPECT_EQ(path, 2);
}

TEST_F(RecallBasic, StringsBelowAStateRespectBudgetAndDepth) {
  build({{"a", {1}}, {"ab", {2}}, {"abc", {3}}, {"abcd", {4}}});
  auto r = make_result();
  const uint32_t a = data_->transition(0, 'a')->nextState;
  // A depth of 2 reaches two tokens below a: a, ab and abc, but not abcd, which lies three below.
  EXPECT_EQ(walker_->get_strings(r.get(), a, "a", 1, 2, 10, nullptr, 1, 77), 3);
  EXPECT_EQ(found(*r), (std::vector<Found>{{77, 1, "a"}, {77, 2, "ab"}, {77, 3, "abc"}}));
  r = make_result();
  // Here the budget of 2 is what stops the listing: two strings are kept and the count is one
  // more, 3.
  EXPECT_EQ(walker_->get_strings(r.get(), a, "a", 1, 10, 2, nullptr, 1, 77), 3);
  EXPECT_EQ(found(*r).size(), 2u);
  EXPECT_EQ(walker_->get_strings(r.get(), 0xFFFFFFF0u, "", 0, 10, 2, nullptr, 0, 77), -1);
}

// ---- State lists against a sorted-set model.

using Model = std::map<std::pair<int, int>, uint32_t>;  // (−length, path) -> state first given

// Negating the length makes the map's order that of the lists, longest first and then by path:
// length 2, path 5 comes before length 1, path 3. Plain lists use 0 in place of the length, so the
// path alone is their key.
Model model_of(const EditState* list, bool with_length) {
  Model m;
  for (; list; list = list->next)
    m.emplace(std::make_pair(with_length ? -list->length : 0, list->path), list->state);
  return m;
}
// The strict comparison catches repeated keys as well as wrong order; model_of would silently
// merge the repeats.
void expect_ordered(const EditState* list, bool with_length) {
  for (; list && list->next; list = list->next) {
    auto a = std::make_pair(with_length ? -list->length : 0, list->path);
    auto b = std::make_pair(with_length ? -list->next->length : 0, list->next->path);
    ASSERT_LT(a, b);
  }
}
// The transitions of a node as the brute-force view of the automaton gives them.
std::vector<std::pair<int, uint32_t>> uses(const TeraAutoData& d, const EditState* n) {
  std::vector<std::pair<int, uint32_t>> out;
  if (d.is_sequence(n->state)) {
    uint32_t s = n->state;
    // A sequence state has a single way on, so the path index does not change, and seq_token moves
    // s to the next state.
    d.seq_token(&s);
    out.push_back({n->path, s});
    return out;
  }
  // Elsewhere each token from 1 to 255 is tried, and the path index grows by the index of the
  // transition taken.
  for (int t = 1; t < 256; ++t)
    if (const TeraAutoTrans* tr = d.transition(n->state, t))
      out.push_back({n->path + d.get_index(tr), tr->nextState});
  return out;
}

TEST_F(RecallBasic, ListOperationsMatchASortedSetModel) {
  std::mt19937 rng(3);
  for (int round = 0; round < 12; ++round) {
    build(auto_test::random_words(rng, 120, 3, 6), round % 2);
    TeraAutoOp op(data_.get(), nullptr);
    // A length list of random states: fed twice, each key is held once.
    EditState* states = nullptr;
    walker_->compile_state_cache();
    // Nodes are copied out of both cached rows; from these copies the test reads just the path and
    // state and draws a length of its own.
    std::vector<EditState> pool;
    for (const EditState* n = walker_->first_row(); n; n = n->next) pool.push_back(*n);
    for (const EditState* n = walker_->second_row(); n; n = n->next) pool.push_back(*n);
    ASSERT_FALSE(pool.empty());
    Model expect_states;
    for (int i = 0; i < 60; ++i) {
      const EditState& n = pool[rng() % pool.size()];
      const int length = static_cast<int>(rng() % 3);
      op.length_jump(n.path, n.state, length, &states);
      op.length_jump(n.path, n.state, length, &states);
      // A sequence state and its successor share a path, so one key can come with different
      // states. emplace keeps the first, as the list must.
      expect_states.emplace(std::make_pair(-length, n.path), n.state);
    }
    expect_ordered(states, true);
    ASSERT_EQ(model_of(states, true), expect_states);

    // length_use against the brute-force transitions, merged into an existing list.
    EditState* used = nullptr;
    // The root at length 9 is the element already there. The steps below give lengths up to 3, so
    // it must remain, at the head of the list.
    op.length_jump(0, 0, 9, &used);
    Model expect_used = model_of(used, true);
    // The states are taken in list order, because where two transitions lead to one key the first
    // one decides the state.
    for (const EditState* n = states; n; n = n->next)
      for (auto [p, s] : uses(*data_, n))
        expect_used.emplace(std::make_pair(-(n->length + 1), p), s);
    op.length_use(states, &used);
    expect_ordered(used, true);
    ASSERT_EQ(model_of(used, true), expect_used);

    // Plain lists: update_use, update_delete and update_clean.
    EditState* plain = nullptr;
    // Dropping the lengths merges nodes that differ in length alone. The longest comes first in
    // states, so its state is the one kept for the path.
    op.update_delete(states, &plain);
    expect_ordered(plain, false);
    Model expect_plain;
    for (const EditState* n = states; n; n = n->next)
      expect_plain.emplace(std::make_pair(0, n->path), n->state);
    ASSERT_EQ(model_of(plain, false), expect_plain);
    EditState* next = nullptr;
    op.update_use(plain, &next);
    Model expect_next;
    for (const EditState* n = plain; n; n = n->next)
      for (auto [p, s] : uses(*data_, n)) expect_next.emplace(std::make_pair(0, p), s);
    expect_ordered(next, false);
    ASSERT_EQ(model_of(next, false), expect_next);
    // Removal goes by path alone, whatever state the two lists hold for it.
    op.update_clean(plain, &next);
    for (const auto& [key, s] : expect_plain) expect_next.erase(key);
    ASSERT_EQ(model_of(next, false), expect_next);

    // length_clean_con: con takes the union, list keeps what con lacked.
    EditState* con = nullptr;
    for (int i = 0; i < 30; ++i) {
      const EditState& n = pool[rng() % pool.size()];
      op.length_jump(n.path, n.state, static_cast<int>(rng() % 3), &con);
    }
    // The call changes both lists, so both models are taken before it.
    Model con_before = model_of(con, true), list_before = model_of(states, true);
    int added = op.length_clean_con(&con, &states);
    Model con_after = con_before, list_after;
    int expected_added = 0;
    // With paths 1 and 2 in con and 2 and 3 in the list, all at one length, con becomes 1, 2, 3,
    // the list keeps 3 and the call returns 1.
    for (const auto& [key, s] : list_before) {
      if (con_before.count(key)) continue;
      con_after.emplace(key, s);
      list_after.emplace(key, s);
      ++expected_added;
    }
    EXPECT_EQ(added, expected_added);
    expect_ordered(con, true);
    ASSERT_EQ(model_of(con, true), con_after);
    ASSERT_EQ(model_of(states, true), list_after);
    // Against an equal list, or itself: the list empties and nothing is added.
    EditState* copy = nullptr;
    for (const EditState* n = con; n; n = n->next)
      op.length_jump(n->path, n->state, n->length, &copy);
    EXPECT_EQ(op.length_clean_con(&con, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(op.length_clean_con(&con, &con), 0);
    EXPECT_EQ(con, nullptr);
    EXPECT_EQ(op.length_clean_con(nullptr, &con), -1);
  }
}

TEST_F(RecallBasic, MatchRulesOfTheEntryWildcards) {
  // An entry's 250 matches any token under update_match, and is all that the wild-card
  // variant follows.
  build({{tok("a?c"), {1}}, {"abc", {2}}, {"axc", {3}}, {tok("a*b"), {4}}});
  TeraAutoOp op(data_.get(), nullptr);
  EditState* root = op.make(0, 0, 0);
  EditState* after_a = nullptr;
  op.length_match(root, &after_a, u(std::string("a")));
  ASSERT_NE(after_a, nullptr);
  EditState* plain = nullptr;
  op.update_match(after_a, &plain, u(std::string("b")));
  std::set<int> ends;
  EditState* c = nullptr;
  // The b step went along both b and the entry's 250, so c must lead to abc and a?c, paths 1 and
  // 3, and not to axc.
  op.update_match(plain, &c, u(std::string("c")));
  for (EditState* n = c; n; n = n->next) ends.insert(n->path);
  EXPECT_EQ(ends,
            (std::set<int>{
                rank_of({{tok("a?c"), {}}, {"abc", {}}, {"axc", {}}, {tok("a*b"), {}}}, tok("a?c")),
                rank_of({{tok("a?c"), {}}, {"abc", {}}, {"axc", {}}, {tok("a*b"), {}}}, "abc")}));
  EditState* wild = nullptr;
  // One state comes back, through the 250 of a?c; the b of abc is not followed although the token
  // given is b.
  EXPECT_EQ(op.length_match_wild_card(after_a, &wild, u(std::string("b"))), 1);
  EditState* strict = nullptr;
  // Unlike update_match, length_match does not let the entry's 250 stand for q, so nothing
  // matches.
  EXPECT_EQ(op.length_match(after_a, &strict, u(std::string("q"))), 0);
  EditState* star = nullptr;
  EXPECT_EQ(op.length_wild(after_a, &star), 1);
  EXPECT_EQ(star->length, 1);
}

TEST_F(RecallBasic, CandidatesFromLists) {
  build({{"a", {1}}, {"ab", {2}}, {"abc", {3}}});
  TeraAutoOp op(data_.get(), nullptr);
  EditState* list = nullptr;
  op.length_jump(0, 0, 0, &list);  // the root is never a candidate
  EditState* row = nullptr;
  // Each length_use goes one token down from the root: row holds a at length 1, row2 holds ab at
  // length 2.
  op.length_use(list, &row);
  EditState* row2 = nullptr;
  op.length_use(row, &row2);
  EditState* both = nullptr;
  for (EditState* n = row; n; n = n->next) op.length_jump(n->path, n->state, n->length, &both);
  for (EditState* n = row2; n; n = n->next) op.length_jump(n->path, n->state, n->length, &both);
  op.length_jump(0, 0, 0, &both);

  auto r = make_result(100);
  TeraAutoOp with(data_.get(), r.get());
  // With a linear model the total shows what each argument was, so a wrong overlap or length
  // changes the quality expected below.
  auto model = [](int q, int m, int h) { return 150 + 10 * q + m - h; };
  with.length_candidate(both, model, 3, 1, false, TeraAutoOp::OVERLAP_ENTRY, 0);
  // "ab": 150 + 30 + (2 - 1) - 2; "a": 150 + 30 + 0 - 1.
  EXPECT_EQ(found(*r), (std::vector<Found>{{179, 1, "a"}, {179, 2, "ab"}}));
  auto longer = make_result(100);
  TeraAutoOp with_longer(data_.get(), longer.get());
  with_longer.length_candidate(both, model, 3, 1, true, TeraAutoOp::OVERLAP_LONGER, 0);
  // The same list is added twice on purpose; the result must still hold one candidate for each
  // entry.
  with_longer.length_candidate(both, model, 3, 1, true, TeraAutoOp::OVERLAP_LONGER, 0);
  EXPECT_EQ(found(*longer), (std::vector<Found>{{180, 2, "ab"}, {181, 1, "a"}}));

  // Plain lists at one quality: below the minimum nothing is added and 1 comes back.
  EditState* plain = nullptr;
  // The root is carried into the plain list as well, yet add_candidate must leave path 0 out.
  op.update_delete(both, &plain);
  auto low = make_result(200);
  TeraAutoOp refusing(data_.get(), low.get());
  EXPECT_EQ(refusing.add_candidate(plain, 150, 0), 1);
  EXPECT_TRUE(found(*low).empty());
  EXPECT_EQ(refusing.add_candidate(plain, 220, 0), 0);
  EXPECT_EQ(paths_of(*low), (std::set<int>{1, 2}));
  // With APPEND_QUERY the query is joined to the text.
  auto joined = make_result();
  joined->flags |= TERA_RESULT_APPEND_QUERY;
  TeraAutoOp appending(data_.get(), joined.get());
  appending.add_candidate(plain, 255, 0);
  EXPECT_EQ(found(*joined)[0].text, "a|q");
}

TEST_F(RecallBasic, StateCacheHoldsTheFirstTwoRows) {
  // The first row has a, b and c. The second has ab and cd, because nothing continues b.
  build({{"ab", {1}}, {"b", {2}}, {"cd", {3}}});
  int n1 = 0, n2 = 0;
  for (const EditState* n = walker_->first_row(); n; n = n->next) {
    EXPECT_EQ(n->length, 1);
    ++n1;
  }
  for (const EditState* n = walker_->second_row(); n; n = n->next) {
    EXPECT_EQ(n->length, 2);
    ++n2;
  }
  EXPECT_EQ(n1, 3);
  EXPECT_EQ(n2, 2);
}

TEST_F(RecallBasic, ExactScanMakesEdgesForWholeWords) {
  auto map = tera_test::letters_map();
  data_ = std::make_unique<TeraAutoData>();
  data_->map = map.get();
  // "new" is a word of the query, "ne" ends inside one, "york" is the second word.
  const Words words = {{"\x0e\x05\x17", {1}}, {"\x0e\x05", {2}}, {"\x19\x0f\x12\x0b", {3}}};
  ASSERT_EQ(auto_test::build(data_.get(), words, false, false), 4);
  TeraAutoRecallBasic walker(data_.get());
  TeraSplitter::Result split("new york", TeraSplitter::kBlankSeparates, map.get(), nullptr,
                             nullptr);
  // Two words give three nodes, 0 to 2, so new runs from 0 to 1 and york from 1 to 2; ne would
  // have to end where there is no node.
  ASSERT_EQ(split.get_num_nodes(), 3);
  for (int flags : {0, static_cast<int>(TeraScanGraph::ADD_LITERAL)}) {
    TeraScanGraph graph(flags, "new york", 128, 1000, 255, 0);
    ASSERT_GE(graph.init(&split, 0, 0), 0);
    ASSERT_EQ(walker.exact_scan(&graph, &split), 0);
    std::vector<tera_test::Seen> expected = {{0, 1, "new", 255}, {1, 2, "york", 255}};
    // With the literal flag the matched word is joined to the entry's text, which here makes each
    // text appear twice.
    if (flags) expected = {{0, 1, "new|new", 255}, {1, 2, "york|york", 255}};
    EXPECT_EQ(tera_test::seen(&graph), expected);
  }
}

TEST_F(RecallBasic, HugeEntryWalksWithoutRecursion) {
  // A walk that called itself for each token would need 200000 nested frames. The expected answers
  // are written out by hand because glob recurses that way.
  const std::string w(200000, 'a');
  build({{w, {1}}, {"b", {2}}}, true);
  each_load([&] {
    EXPECT_EQ(exact(w), std::set<int>{1});
    EXPECT_EQ(exact(tok("a*")), std::set<int>{1});
    char* out[2] = {};
    EXPECT_EQ(walker_->complete("b", 2, out), 1);
    std::free(out[0]);
    auto r = make_result();
    std::string text;
    // The path count is 3, two entries and the root. One entry begins with a, so the budget of 5
    // is not reached, and its text must come back at full length.
    EXPECT_EQ(walker_->get_interval(r.get(), u(std::string("a")), 0, 0, 3, 5, &text, 100), 1);
    ASSERT_EQ(found(*r).size(), 1u);
    EXPECT_EQ(found(*r)[0].text.size(), w.size());
  });
}

}  // namespace
