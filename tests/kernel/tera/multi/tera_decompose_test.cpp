/*
 * Checks how a query is split into a left and a right part. A recall callback supplies the
 * candidates for each side, and a merge callback receives the accepted pairs. SplitRun performs a
 * whole run in its constructor: it hands out the texts of a Split, records the merged ids and
 * qualities, and sorts them so that a test can compare lists. The expected lists come from
 * hand-made tables, from the cuts of a query into dictionary words, and from a reference built on
 * a plain edit distance. Other tests cover refused input, the comparison limit and a merge that
 * adds to the result.
 */
#include "kernel/tera/multi/tera_decompose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/levenshtein.h"
#include "testing/tera_maps.h"

namespace {

// A merged pair: the ids of the left and the right candidate and the quality.
using Merged = std::tuple<uint32_t, uint32_t, int>;

// With both minima at 1, the length rule that still removes non-empty candidates is the upper one:
// a part must be shorter than the query.
struct Split {
  std::vector<std::string> left, right;  // candidate texts; candidate i has id i + 1
  int min_left = 1, min_right = 1;
  int model = TeraEval::MAXIMUM;
};

// Runs the splitter over `query` with a result accepting `min_value` and up; the recall gives
// the listed candidates at 255, the merge only records.
struct SplitRun {
  // Both callbacks capture members by reference. That works because decompose runs in the
  // constructor body, after result, recalls and merged have been initialised; a test then just
  // reads the members.
  SplitRun(const char* query, const Split& s, int min_value,
           int64_t limit = TeraDecompose::kMaxComparisons)
      : result(query, min_value, 1000, 255, nullptr) {
    // The field is written directly so that a minimum above 255, such as the 256 in the table
    // below, reaches the splitter whatever the constructor makes of it.
    if (min_value > 255) result.min_value = min_value;  // accepts nothing
    auto map = tera_test::letters_map();
    auto recall = [&](TeraResult* part, TeraDecompose::Direction d, int model) {
      ++recalls;
      // Recall is asked for the ENTRY model whatever model the split is scored with. Each side is
      // recalled with the whole query, not with a piece of it.
      EXPECT_EQ(model, TeraEval::ENTRY);
      EXPECT_STREQ(part->query_string, query);
      const auto& texts = d == TeraDecompose::LEFT ? s.left : s.right;
      for (size_t i = 0; i < texts.size(); ++i)
        part->add(255, new TeraCand(static_cast<uint32_t>(i + 1),
                                    part->arena.arena.attach(texts[i].c_str())));
      return 0;
    };
    auto merge = [&](const TeraCand& l, const TeraCand& r, int q, TeraResult* res) {
      // The merge must be handed the caller's own result, not the partial one a recall filled,
      // since a real merge adds its joined candidate there.
      EXPECT_EQ(res, &result);
      merged.emplace_back(l.info, r.info, q);
      return 0;
    };
    out = TeraDecompose::decompose(&result, s.min_left, s.min_right, s.model, map.get(), recall,
                                   merge, limit);
    // The order of the merges is not part of what is tested, so both sides of a comparison are
    // sorted.
    std::sort(merged.begin(), merged.end());
  }
  TeraResult result;
  TeraResult* out = nullptr;
  int recalls = 0;
  std::vector<Merged> merged;
};

// A part may be used if its length is at least the minimum for its side and below the length of
// the query. The pair must then also reach the quality the result accepts.
TEST(TeraDecompose, LengthRulesAndAcceptance) {
  struct Case {
    const char* what;
    const char* query;
    Split split;
    int min_value;
    std::vector<Merged> expected;
  };
  // In the first case the query has 10 bytes and both minima are 3. "ab" is too short and
  // "abcdefghij" is as long as the query, which leaves "abc" with "cdefghij" (11 bytes, not exact)
  // and "abc" with "defghij", an exact 10. So left 2 and right 3 merge at 255. In the last case
  // "ab" with "cdef" would spell the query, but 2 is below the left minimum of 3.
  const Case cases[] = {
      {"a 2-byte left and a 10-byte right are outside the lengths of a 10-byte query",
       "abcdefghij",
       {{"ab", "abc"}, {"abcdefghij", "cdefghij", "defghij"}, 3, 3},
       255,
       {{2, 3, 255}}},
      {"even when the result takes any quality",
       "abcdefghij",
       {{"ab"}, {"abcdefghij"}, 3, 3},
       0,
       {}},
      {"minimum lengths below 2 count as 1", "ab", {{"a"}, {"b"}, 0, -5}, 255, {{1, 1, 255}}},
      {"a text counts up to its '|'", "abcdefgh", {{"abcd|xyz"}, {"efgh|q"}}, 255, {{1, 1, 255}}},
      {"a result that accepts nothing merges nothing", "abcdefgh", {{"abcd"}, {"efgh"}}, 256, {}},
      {"entry texts are literal, glob characters too",
       "abcd",
       {{"a*", "a?", "ab[", "ab"}, {"cd", "d", "?d"}},
       255,
       {{4, 1, 255}}},
      {"only pairs reaching the minimum",
       "abcdefgh",
       {{"abcd", "abce"}, {"efgh"}},
       255,
       {{1, 1, 255}}},
      {"the left and right minima differ",
       "abcdef",
       {{"ab", "abc", "abcd"}, {"cdef", "def", "ef"}, 3, 2},
       255,
       {{2, 2, 255}, {3, 3, 255}}},
  };
  for (const auto& c : cases) {
    SplitRun run(c.query, c.split, c.min_value);
    EXPECT_EQ(run.out, &run.result) << c.what;
    // Both sides are recalled once in each case, also where no pair can be accepted.
    EXPECT_EQ(run.recalls, 2) << c.what;
    EXPECT_EQ(run.merged, c.expected) << c.what;
  }
  TeraCand bar(1u, "abcd|xyz"), blank(1u, ""), none(1u, nullptr);
  EXPECT_EQ(TeraDecompose::text_length(bar), 4);
  EXPECT_EQ(TeraDecompose::text_length(blank), 7);  // "-BLANK-"
  EXPECT_EQ(TeraDecompose::text_length(none), 11);  // "%%%UNDEF%%%"
}

// Each refusal shows in three ways: a null return, no counted merge and an ERROR in the captured
// report.
TEST(TeraDecompose, RefusesWhatItCannotMeasure) {
  auto map = tera_test::letters_map();
  int merges = 0, recalls = 0;
  // Both sides get the same two texts, so a query longer than three letters has 2 * 2 = 4 pairs of
  // allowed lengths.
  auto recall = [&](TeraResult* part, TeraDecompose::Direction, int) {
    ++recalls;
    part->add(255, new TeraCand(1u, "ab"));
    part->add(255, new TeraCand(2u, "abc"));
    return 0;
  };
  auto failing_recall = [](TeraResult*, TeraDecompose::Direction, int) { return -1; };
  // The comma expression counts the call and returns 0 for success. The failing variant below
  // returns -1 without counting, so the check for zero merges applies to its case as well.
  auto merge = [&](const TeraCand&, const TeraCand&, int, TeraResult*) { return ++merges, 0; };
  auto failing_merge = [](const TeraCand&, const TeraCand&, int, TeraResult*) { return -1; };
  // One letter more than the measures hold, which makes it the shortest word to be refused for its
  // positions.
  const std::string long_word(TeraDecompose::kMaxPositions + 1, 'a');
  struct Case {
    const char* what;
    std::string query;
    bool with_map;
    int model;
    bool recall_fails, merge_fails;
    int64_t limit;
  };
  // The result takes quality 0 and up, so quality does not thin out the pairs. In the last case
  // four pairs stand against a limit of 3, and the refusal has to come before the first merge, not
  // after the third.
  const Case cases[] = {
      {"no map", "abab", false, TeraEval::MAXIMUM, false, false, 100},
      {"an open group of alternatives", "ab[ab", true, TeraEval::MAXIMUM, false, false, 100},
      {"an unknown model", "abab", true, 99, false, false, 100},
      {"a word longer than the measures hold", long_word, true, TeraEval::MAXIMUM, false, false,
       100},
      {"a word of more bytes than the measures hold",
       "ab" + std::string(TeraDecompose::kMaxBytes, '-'), true, TeraEval::MAXIMUM, false, false,
       100},
      {"a failing recall", "abab", true, TeraEval::MAXIMUM, true, false, 100},
      {"a failing merge", "abab", true, TeraEval::MAXIMUM, false, true, 100},
      {"more pairs than the limit", "ababab", true, TeraEval::MAXIMUM, false, false, 3},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps an ERROR of one case from satisfying the check of the
    // next.
    CaptureDefault capture;
    merges = 0;
    TeraResult result(c.query.c_str(), 0, 100, 255, nullptr);
    // Each lambda has a type of its own. The two recalls therefore need two calls, while the two
    // merges are converted to TeraDecompose::Merge to give the inner conditional a single type.
    TeraResult* out =
        c.recall_fails
            ? TeraDecompose::decompose(&result, 1, 1, c.model, map.get(), failing_recall, merge,
                                       c.limit)
            : TeraDecompose::decompose(
                  &result, 1, 1, c.model, c.with_map ? map.get() : nullptr, recall,
                  c.merge_fails ? TeraDecompose::Merge(failing_merge) : TeraDecompose::Merge(merge),
                  c.limit);
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(merges, 0) << c.what;
    EXPECT_NE(capture.all().find("ERROR"), std::string::npos) << c.what;
  }
  {
    CaptureDefault capture;
    TeraResult result(long_word.c_str(), 0, 100, 255, nullptr);
    // Only the warning is judged here.
    (void)TeraDecompose::decompose(&result, 1, 1, TeraEval::MAXIMUM, map.get(), recall, merge);
    EXPECT_NE(capture.all().find("at most 127 positions and 1024 bytes are measured"),
              std::string::npos)
        << capture.all();
  }
  // An empty query or one too short for two parts returns the result untouched, unrecalled.
  recalls = 0;
  for (const char* q : {"", "a"}) {
    TeraResult result(q, 0, 100, 255, nullptr);
    EXPECT_EQ(TeraDecompose::decompose(&result, 1, 1, TeraEval::MAXIMUM, map.get(), recall, merge),
              &result);
  }
  EXPECT_EQ(recalls, 0);
}

// Draws the length from min_len to max_len, both included, and then each letter on its own. The
// alphabet must not be empty and min_len must not exceed max_len, since the distributions require
// ordered bounds.
std::string random_word(std::mt19937& rng, int min_len, int max_len, const char* alphabet) {
  const int len = std::uniform_int_distribution<int>(min_len, max_len)(rng);
  const int letters = static_cast<int>(std::char_traits<char>::length(alphabet));
  std::string w;
  for (int i = 0; i < len; ++i)
    w += alphabet[std::uniform_int_distribution<int>(0, letters - 1)(rng)];
  return w;
}

// Every pair the splitter merges at 255 spells the query exactly, and every way of writing the
// query as two dictionary words of the allowed lengths is found, against enumerating the cuts.
TEST(TeraDecompose, ExactSplitsAreTheCutsIntoDictionaryWords) {
  std::mt19937 rng(81);
  for (int round = 0; round < 300; ++round) {
    std::set<std::string> words;
    // Two letters and lengths 1 to 4 give 2 + 4 + 8 + 16 = 30 different words, so a set of up to
    // 12 can always be filled and the loop below ends.
    const int size = std::uniform_int_distribution<int>(1, 12)(rng);
    while (static_cast<int>(words.size()) < size) words.insert(random_word(rng, 1, 4, "ab"));
    Split s;
    // Both sides share one dictionary in the sorted order of the set, so a word has the same id on
    // the left and on the right.
    s.left.assign(words.begin(), words.end());
    s.right = s.left;
    s.min_left = std::uniform_int_distribution<int>(0, 3)(rng);
    s.min_right = std::uniform_int_distribution<int>(0, 3)(rng);
    // About half of the queries are joined from two dictionary words, so a split exists unless the
    // minimum lengths rule it out. The others are random and often have none.
    std::string query =
        rng() % 2 ? s.left[rng() % size] + s.left[rng() % size] : random_word(rng, 2, 8, "ab");
    std::vector<Merged> expected;
    const int n = static_cast<int>(query.size());
    for (int cut = 1; cut < n; ++cut) {
      const std::string u = query.substr(0, cut), v = query.substr(cut);
      // A minimum of 0 counts as 1. For "abab" with a left minimum of 3, the cuts at 1 and 2 are
      // skipped and the cut at 3 stays if the right minimum is at most 1.
      if (cut < std::max(s.min_left, 1) || n - cut < std::max(s.min_right, 1)) continue;
      if (!words.count(u) || !words.count(v)) continue;
      // The position in the list plus 1 is the id SplitRun gives out. The word is known to be in
      // the list, because the dictionary check above has passed.
      auto id = [&](const std::string& w) {
        return static_cast<uint32_t>(std::find(s.left.begin(), s.left.end(), w) - s.left.begin() +
                                     1);
      };
      expected.emplace_back(id(u), id(v), 255);
    }
    std::sort(expected.begin(), expected.end());
    SplitRun run(query.c_str(), s, 255);
    ASSERT_EQ(run.out, &run.result);
    ASSERT_EQ(run.merged, expected) << "query " << query << " round " << round;
  }
}

// On random candidate sets and acceptance limits, the merges are exactly the pairs of allowed
// lengths whose total lies in the window and whose joined prefix texts score an accepted
// quality, scored here by a plain edit distance.
TEST(TeraDecompose, MergesMatchPlainReference) {
  std::mt19937 rng(4);
  const int models[] = {TeraEval::MAXIMUM, TeraEval::ENTRY, TeraEval::QUERY, TeraEval::LONG};
  for (int round = 0; round < 400; ++round) {
    Split s;
    s.model = models[rng() % 4];
    s.min_left = std::uniform_int_distribution<int>(0, 3)(rng);
    s.min_right = std::uniform_int_distribution<int>(0, 3)(rng);
    const std::string query = random_word(rng, 2, 9, "abc");
    const int n = static_cast<int>(query.size());
    for (auto* side : {&s.left, &s.right}) {
      const int count = std::uniform_int_distribution<int>(0, 10)(rng);
      for (int i = 0; i < count; ++i) {
        // Lengths run up to n + 1, so some texts are as long as the query or longer and must be
        // dropped by the length rule.
        std::string text = random_word(rng, 1, n + 1, "abc");
        // About a quarter of the texts get a '|' and up to three more letters, which must change
        // neither length nor quality.
        if (rng() % 4 == 0) text += "|" + random_word(rng, 0, 3, "abc");
        side->push_back(text);
      }
    }
    const int min_value = std::uniform_int_distribution<int>(120, 255)(rng);
    TeraEval::ModelFunc f = TeraEval::get_model_func(s.model, 0);
    // The window by a plain walk over the totals.
    std::vector<bool> total_ok(2 * n + 1, true);
    // A lower of -1 means no total was accepted, and an upper of -1 means none was refused after
    // the first accepted one. For n = 6 the walk covers the totals 3 to 11; if 5 is the first
    // accepted and 8 the next refused, the window is 5 to 7.
    int lower = -1, upper = -1;
    for (int g = n / 2; g < 2 * n; ++g) {
      // The best quality a total of g can reach is the one with as many matches as the shorter of
      // query and joined text allows.
      const bool ok = f(n, std::min(g, n), g) >= min_value;
      if (lower < 0 && ok) lower = g;
      if (lower >= 0 && !ok) {
        upper = g - 1;
        break;
      }
    }
    // Without a '|' find returns npos, and substr then keeps the whole text.
    auto head = [](const std::string& t) { return t.substr(0, t.find('|')); };
    std::vector<Merged> expected;
    for (size_t i = 0; i < s.left.size(); ++i) {
      for (size_t j = 0; j < s.right.size(); ++j) {
        const std::string a = head(s.left[i]), b = head(s.right[j]);
        const int l = static_cast<int>(a.size()), r = static_cast<int>(b.size());
        if (l < std::max(1, s.min_left) || l >= n || r < std::max(1, s.min_right) || r >= n)
          continue;
        if (lower >= 0 && (l + r < lower || (upper >= 0 && l + r > upper))) continue;
        const int m = l + r;
        // The longer length minus the edit distance is the number of matches. For the query "abc"
        // and the joined text "abcd" the distance is 1, so 4 - 1 = 3 matches are scored against
        // the lengths 3 and 4.
        const int q = f(n, std::max(n, m) - levenshtein(query, a + b), m);
        if (q >= min_value) expected.emplace_back(i + 1, j + 1, q);
      }
    }
    std::sort(expected.begin(), expected.end());
    SplitRun run(query.c_str(), s, min_value);
    ASSERT_EQ(run.out, &run.result);
    ASSERT_EQ(run.merged, expected)
        << "query " << query << " model " << s.model << " min " << min_value << " round " << round;
  }
}

// Many cuts of a long word: only the totals the result can accept are compared, so a word of
// the longest measured length with every prefix and suffix as candidates stays cheap, and a
// merge that adds to the result keeps what it copied.
TEST(TeraDecompose, LongWordWithEveryCutAddsJoinedCandidates) {
  const int n = TeraDecompose::kMaxPositions;
  const std::string query(n, 'a');
  Split s;
  for (int len = 1; len < n; ++len) s.left.push_back(std::string(len, 'a'));
  s.right = s.left;
  // At a minimum of 255 only an exact spelling is accepted, so the window has to shrink to the
  // single total n.
  TeraResult window_probe(query.c_str(), 255, 1000, 255, nullptr);
  const auto w = TeraDecompose::length_window(&window_probe, n,
                                              TeraEval::get_model_func(TeraEval::MAXIMUM, 0));
  EXPECT_TRUE(w.bounded);
  EXPECT_EQ(w.lower, n);
  EXPECT_EQ(w.upper, n);
  // (n - 1) left lengths each meet one right length: far below the limit.
  SplitRun run(query.c_str(), s, 255, n);
  // The n - 1 fitting pairs stay within the limit of n, while all (n - 1) * (n - 1) pairs would
  // exceed it. A null result here would mean that pairs outside the window are counted too.
  ASSERT_EQ(run.out, &run.result);
  EXPECT_EQ(run.merged.size(), static_cast<size_t>(n - 1));

  auto map = tera_test::letters_map();
  TeraResult result("abcd", 200, 1000, 255, nullptr);
  auto recall = [](TeraResult* part, TeraDecompose::Direction d, int) {
    part->add(255,
              new TeraCand(1u, part->arena.arena.attach(d == TeraDecompose::LEFT ? "ab" : "cd")));
    part->add(255,
              new TeraCand(2u, part->arena.arena.attach(d == TeraDecompose::LEFT ? "abc" : "bcd")));
    return 0;
  };
  // The joined text is built in a local string, so it is attached to the arena of the result
  // before the candidate refers to it. The ids 1 and 1 become 11.
  auto merge = [](const TeraCand& l, const TeraCand& r, int q, TeraResult* res) {
    std::string text = std::string(l.string) + "#" + r.string;
    return res->add(q, new TeraCand(l.info * 10 + r.info, res->arena.arena.attach(text.c_str())));
  };
  ASSERT_EQ(TeraDecompose::decompose(&result, 2, 2, TeraEval::MAXIMUM, map.get(), recall, merge),
            &result);
  // Only quality 255 is collected, because near misses such as "abc" with "cd" may reach the
  // minimum of 200 as well.
  std::set<std::string> texts;
  for (TeraCandGroup* g = result.groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next)
      if (g->qual == 255) texts.insert(c->string);
  EXPECT_EQ(texts, (std::set<std::string>{"ab#cd"}));
}

}  // namespace
