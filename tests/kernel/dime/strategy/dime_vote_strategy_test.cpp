// The VOTE strategy: the combination of its sub-methods' votes against a plain per-record
// reference, the evaluation query against the same rule, the recall's call modes and stop
// rule, the build's word lists and skip mask, the options and the saved block.

#include "kernel/dime/strategy/dime_vote_strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/strategy_fixture.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/vote_fixture.h"

namespace {

using C = DastOptions;
using edit_test::Line;
using strategy_test::Plain;
using strategy_test::ScriptCand;
using strategy_test::ScriptedMethod;
using vote_test::EvalOnlyMethod;
using vote_test::scripted_at;

// --- The plain reference of the combination ------------------------------------------------

struct RefHit {
  // Text shown for the record, taken from the lowest class seen so far. It can come from a
  // different sub-method than the one that set the score.
  std::string string;
  // Lower wins: 0 is a plain sub-method, and map, bad strings and transform add 1, 2 and 4.
  int cls;
  // Under MEAN this is the running sum of weight times vote, divided only at the end; under
  // MAXIMUM it is the best vote so far. It may be negative until the final filter.
  long long score;
};

// What combine_results must produce: one candidate per surviving record, plus the strings the
// result's VoteQuery must hold, each mapped to the bit of the sub-method that last wrote it.
struct Reference {
  std::vector<Plain> cands;
  std::map<std::string, uint64_t> strings;
};

// Adds the bias, then rescales so that 255 stays 255: q 180 with bias 20 gives 200 * 255 / 275 =
// 185. Anything not above zero after the bias votes 0, and the test for -255 keeps the divisor
// from being zero.
int ref_vote(int q, int b) {
  if (q + b <= 0 || b == -255) return 0;
  return (q + b) * 255 / (b + 255);
}

// Codes a string the way a transformed sub-method sees it and keeps the part before the first '|'.
// The result is a std::string because the coded text belongs to the local arena. Without a
// transform the string passes unchanged, and a null code becomes empty.
std::string first_alternative(const TeraTransform* t, const std::string& s) {
  if (!t) return s;
  AceAttach arena;
  const char* out = t->code(s.c_str(), &arena);
  std::string v = out ? out : "";
  return v.substr(0, v.find('|'));
}

// Written from the rule: every sub-method outside the skip mask adds its weight, its records
// vote (new hit, sum, or maximum), the lowest class shows its string (earlier on ties);
// evaluation-only sub-methods re-score every hit; the quality is the score (over the total
// weight for MEAN), negative ones dropped.
Reference reference(const DimeVoteStrategy& vote, TeraResult* const* results,
                    const std::map<int, std::map<std::string, int>>& eval_scores,
                    DastOptions::Call call, bool recall_form) {
  const DimeVoteRecallOptions& o = vote.recall_options();
  const int n = vote.num_sub_methods();
  // One hit per record id. The map also makes the candidates come out in id order, though the
  // tests sort both sides before comparing.
  std::map<uint32_t, RefHit> hits;
  Reference ref;
  long long total = 0;
  for (int i = 0; i < n; ++i) {
    if ((vote.skip_mask() >> i) & 1u) continue;
    const int w = o.weight(i), b = o.bias(i), p = o.penalty(i);
    // Counted before the null check, so a sub-method without a result still pulls the mean down:
    // with three weights of 1 and a single vote of 240 the quality is 80.
    total += w;
    TeraResult* r = results[i];
    if (!r) continue;
    // Among equal classes the first string met stays, so the order of the groups matters for the
    // shown text and has to be settled before the walk.
    r->high_first();
    // The three traits add up, so a transform (4) ranks behind a sub-method with both a map and
    // bad strings (3).
    const int cls = (vote.sub_method(i)->get_map() ? 1 : 0) +
                    (vote.sub_returns_bad_strings(i) ? 2 : 0) + (vote.transform(i) ? 4 : 0);
    for (const TeraCandGroup& g : r->group_list())
      for (const TeraCand& c : g) {
        // The penalty comes off after the rescaling and also off a zero vote, so u can be negative
        // here.
        const int u = ref_vote(g.qual, b) - p;
        const uint32_t* ids = nullptr;
        const int count = c.get(&ids);
        // A negative count is treated as no records.
        std::vector<uint32_t> infos(ids, ids + std::max(count, 0));
        // A transformed sub-method votes once per record and candidate, however often the id is
        // listed. Without a transform the list is taken as it is, so a repeated id would add its
        // vote again under MEAN.
        if (vote.transform(i)) {
          std::sort(infos.begin(), infos.end());
          infos.erase(std::unique(infos.begin(), infos.end()), infos.end());
        }
        const std::string s = c.shown_string();
        for (uint32_t info : infos) {
          auto it = hits.find(info);
          if (it == hits.end()) {
            // A first sighting stores the string and class but makes no entry in ref.strings; only
            // a later vote that changes the hit does.
            hits[info] = {s, cls, o.mean ? static_cast<long long>(w) * u : u};
            continue;
          }
          bool changed = false;
          if (o.mean) {
            // The product is widened before the multiplication, and zero-weight votes still count
            // as a change even though the sum stays the same.
            it->second.score += static_cast<long long>(w) * u;
            // Strictly greater: under MAXIMUM an equal vote leaves the hit unchanged and so
            // records no string either.
            changed = true;
          } else if (u > it->second.score) {
            it->second.score = u;
            changed = true;
          }
          // Assignment, not an OR: a string that several sub-methods bring keeps the bit of the
          // last one, for example 4 for sub-method 2. Sub-method 0 is left out.
          if (changed && recall_form && i > 0) ref.strings[s] = uint64_t{1} << i;
          // Independent of the score: a weaker vote can still replace the shown string if its
          // class is lower. The strict comparison keeps the earlier string on ties.
          if (cls < it->second.cls) {
            it->second.string = s;
            it->second.cls = cls;
          }
        }
      }
  }
  // Second pass, over the skipped sub-methods only. It must follow the first because it scores the
  // string each record finally shows, and it adds no new records.
  for (int i = 0; i < n; ++i) {
    if (!((vote.skip_mask() >> i) & 1u)) continue;
    const int w = o.weight(i), b = o.bias(i), p = o.penalty(i);
    // The weight counts even if the sub-method is not asked below, so its silence lowers the mean.
    total += w;
    int sub = call;
    if (call == C::EMPTY || call == C::ARRAYOP) continue;
    // EXACT, COMPLETE and DETECT reach the sub-method unchanged; other calls are replaced by its
    // configured mode, where a negative value means it stays out.
    if (call != C::EXACT && call != C::COMPLETE && call != C::DETECT) sub = o.sub_mode(i);
    if (sub < 0) continue;
    const auto& table = eval_scores.at(i);
    for (auto& [info, h] : hits) {
      auto it = table.find(first_alternative(vote.transform(i), h.string));
      // A string without a score counts as 0, but the bias still applies: with bias 100 it votes
      // 100 * 255 / 355 = 71.
      const int d = it == table.end() ? 0 : it->second;
      const int v = ref_vote(d, b) - p;
      if (o.mean)
        h.score += static_cast<long long>(v) * w;
      else
        h.score = std::max<long long>(h.score, v);
    }
  }
  for (const auto& [info, h] : hits) {
    long long q = h.score;
    // Integer division truncates toward zero, so a sum of -3 over a total of 4 becomes 0 and the
    // record survives the next test, while -4 becomes -1 and drops it. With a total of 0 each
    // product was 0 too, so the undivided sum is right.
    if (o.mean && total > 0) q /= total;
    if (q < 0) continue;
    ref.cands.emplace_back(static_cast<int>(std::min(q, 255LL)), std::vector<uint32_t>{info},
                           h.string);
  }
  return ref;
}

// Deliberately few strings, so that different sub-methods often bring the same one and the score
// tables are hit.
const char* const kStrings[] = {"mayer", "meier", "", "schmidt", "mayr", "mueller"};

// Up to six candidates with one to three ids from 1 to 12. The small id range makes the
// sub-methods overlap, which is what exercises summing, maximum and the choice of string.
std::unique_ptr<TeraResult> random_result(std::mt19937& rng) {
  auto r = std::make_unique<TeraResult>("q", 0, 100000, 255, nullptr);
  const int cands = static_cast<int>(rng() % 7);
  std::vector<ScriptCand> list;
  for (int c = 0; c < cands; ++c) {
    std::vector<uint32_t> ids;
    const int k = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < k; ++j) ids.push_back(1 + rng() % 12);
    list.push_back({static_cast<int>(rng() % 256), ids, kStrings[rng() % 6]});
  }
  ScriptedMethod::fill(r.get(), list);
  return r;
}

// Draws zero to n numbers between lo and hi, both included. A list shorter than n leaves the
// remaining sub-methods on their defaults, so those are tested as well.
std::string random_list(std::mt19937& rng, int n, int lo, int hi) {
  std::string out;
  const int len = static_cast<int>(rng() % (n + 1));
  for (int i = 0; i < len; ++i)
    out += std::to_string(lo + static_cast<int>(rng() % (hi - lo + 1))) + " ";
  return out;
}

// The central oracle: random sub-method results, weights, biases, penalties, evaluation-only
// sub-methods and both combinations against the reference.
TEST(VoteCombine, MatchesThePlainReference) {
  // A fixed seed repeats the same sequence on each run; the round and the options are printed on a
  // mismatch.
  std::mt19937 rng(120);
  for (int round = 0; round < 150; ++round) {
    const int n = 1 + static_cast<int>(rng() % 4);
    // Transforms come every third round, MEAN every second and EXACT every fifth, so the eight
    // mixes of these switches all occur within 30 rounds.
    const bool with_transforms = round % 3 == 0;
    // Sub-method 0 is never evaluation-only, because a strategy without a primary sub-method
    // cannot be built.
    vote_test::Setup s(
        n, [&](int i) { return i > 0 && rng() % 3 == 0; },
        with_transforms ? [](int i) { return i % 2 == 1; } : std::function<bool(int)>());
    const std::string options =
        std::string(round % 2 ? "-combination MEAN" : "-combination MAXIMUM") + " -weight_list {" +
        random_list(rng, n, 0, 4) + "} -bias_list {" + random_list(rng, n, -100, 100) +
        "} -penalty_list {" + random_list(rng, n, 0, 60) + "}";
    ASSERT_EQ(s.vote->configure_recall_options(options.c_str()), 0) << options;
    // Filled for each sub-method, though the reference reads only the entries of those in the skip
    // mask.
    std::map<int, std::map<std::string, int>> eval_scores;
    for (int i = 0; i < n; ++i) {
      std::map<std::string, int> table;
      // Keys are built in the order the lookup uses: shown form first, then the transform's first
      // alternative. About half of the strings get no entry and test the score of 0.
      for (const char* str : kStrings)
        if (rng() % 2)
          table[first_alternative(s.vote->transform(i), dime_shown_string(str))] =
              static_cast<int>(rng() % 256);
      scripted_at(*s.vote, i)->scores = table;
      eval_scores[i] = table;
    }
    // The unique_ptrs keep ownership and the second vector only lends raw pointers. About a
    // quarter of them are null, meaning that sub-method has no result.
    std::vector<std::unique_ptr<TeraResult>> owned;
    std::vector<TeraResult*> results;
    for (int i = 0; i < n; ++i) {
      owned.push_back(rng() % 4 == 0 ? nullptr : random_result(rng));
      results.push_back(owned.back().get());
    }
    const C::Call call = round % 5 == 0 ? C::EXACT : C::APPROX;
    const Reference expected = reference(*s.vote, results.data(), eval_scores, call, true);
    std::unique_ptr<TeraResult> got(
        s.vote->combine_results("q", 0, 100000, call, false, results.data(), false, nullptr));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(strategy_test::sorted(strategy_test::plain(got.get())),
              strategy_test::sorted(expected.cands))
        << "round " << round << " " << options;
    // The combined result carries its own query. The strings collected while combining are visible
    // only there, so the candidates alone would not cover them.
    auto* vq = dynamic_cast<VoteQuery*>(got->query);
    ASSERT_NE(vq, nullptr);
    EXPECT_EQ(vq->strings(), expected.strings) << "round " << round;
  }
}

// The evaluation query against the same rule applied to its sub-queries' scores of a string.
TEST(VoteCombine, QueryComparesAsTheReference) {
  std::mt19937 rng(121);
  for (int round = 0; round < 60; ++round) {
    const int n = 1 + static_cast<int>(rng() % 4);
    // No sub-method is evaluation-only here; what can remove one from the comparison is the mode
    // list, where "none" in second place excludes sub-method 1.
    vote_test::Setup s(
        n, [](int) { return false; },
        round % 2 ? [](int i) { return i == 0; } : std::function<bool(int)>());
    const std::string options = std::string(round % 3 ? "-combination MEAN" : "") +
                                " -weight_list {" + random_list(rng, n, 0, 3) + "} -bias_list {" +
                                random_list(rng, n, -255, 80) + "} -penalty_list {" +
                                random_list(rng, n, 0, 90) + "} -submode_list {" +
                                (rng() % 2 ? "? none" : "") + "}";
    ASSERT_EQ(s.vote->configure_recall_options(options.c_str()), 0) << options;
    const DimeVoteRecallOptions& o = s.vote->recall_options();
    for (int i = 0; i < n; ++i) {
      std::map<std::string, int> table;
      for (const char* str : kStrings)
        table[first_alternative(s.vote->transform(i), str)] = static_cast<int>(rng() % 256);
      scripted_at(*s.vote, i)->scores = table;
    }
    TeraQueryRef q = s.vote->eval(C::APPROX, "q", nullptr);
    for (const char* str : kStrings) {
      // Only asked sub-methods add their weight here. In the combination above, an excluded
      // evaluation-only sub-method still counts in the total.
      long long sum = 0, weights = 0;
      // Starting at 0 means that under MAXIMUM votes pushed below zero by a penalty give 0.
      int best = 0;
      for (int i = 0; i < n; ++i) {
        if (o.sub_mode(i) < 0) continue;
        const int d = scripted_at(*s.vote, i)->scores[first_alternative(s.vote->transform(i), str)];
        const int u = ref_vote(d, o.bias(i)) - o.penalty(i);
        sum += static_cast<long long>(o.weight(i)) * u;
        weights += o.weight(i);
        best = std::max(best, u);
      }
      // If the weights sum to zero there is nothing to divide by and the result is 0. A negative
      // mean is raised to 0 by the clamp, because compare returns a quality and cannot drop the
      // record.
      long long expected = o.mean ? (weights ? sum / weights : 0) : best;
      expected = std::clamp(expected, 0LL, 255LL);
      EXPECT_EQ(q->compare(str), expected) << str << " " << options;
    }
  }
}

TEST(VoteCombine, QualityOfExtremeBiasesAndPenalties) {
  struct Case {
    int q, b, p, expected;
  };
  // Worked values: 0 with bias 255 gives 255 * 255 / 510 = 127, and 100 with bias -100 votes 0,
  // then loses the penalty of 10. The INT32 rows need arithmetic wider than 32 bits: 255 plus
  // INT32_MAX must not wrap, and 200 minus INT32_MIN is capped at INT32_MAX.
  const Case cases[] = {{200, 0, 0, 200},
                        {180, 20, 0, 185},
                        {0, 255, 0, 127},
                        {255, 100, 0, 255},
                        {100, -255, 0, 0},
                        {100, -100, 10, -10},
                        {10, -50, 0, 0},
                        {255, INT32_MAX, 0, 255},
                        {200, 0, INT32_MIN, INT32_MAX},
                        {200, 0, INT32_MAX, 200 - INT32_MAX}};
  for (const Case& c : cases)
    EXPECT_EQ(dime_vote_quality(c.q, c.b, c.p), c.expected) << c.q << " " << c.b << " " << c.p;
}

// The numbers of the rule, as rows.
TEST(VoteCombine, NumberRows) {
  struct Row {
    const char* what;
    int n;
    const char* options;
    std::vector<std::vector<ScriptCand>> found;  // per sub-method; empty: no result
    std::vector<Plain> expected;
  };
  // First row: record 1 gets (2 * 240 + 180) / 3 = 220, and record 2, unknown to the second
  // sub-method, 2 * 240 / 3 = 160. In the penalty row 100 - 150 is negative, so record 1 vanishes.
  const Row rows[] = {
      {"mean 2:1",
       2,
       "-combination MEAN -weight_list {2 1}",
       {{{240, {1}, "a"}, {240, {2}, "b"}}, {{180, {1}, "a"}}},
       {{220, {1}, "a"}, {160, {2}, "b"}}},
      {"maximum, bias 20 for the second",
       2,
       "-bias_list {0 20}",
       {{{240, {1}, "a"}}, {{180, {1}, "a"}, {180, {3}, "c"}}},
       {{240, {1}, "a"}, {185, {3}, "c"}}},
      {"one of three equal weights",
       3,
       "-use_weights",
       {{{240, {1}, "a"}}, {}, {}},
       {{80, {1}, "a"}}},
      {"penalty above the biased quality",
       2,
       "-penalty_list {150 0}",
       {{{100, {1}, "a"}}, {{90, {2}, "b"}}},
       {{90, {2}, "b"}}},
      {"the third takes the weight 1: (2 * 240 + 240) / 4",
       3,
       "-combination MEAN -weight_list {2 1}",
       {{{240, {1}, "a"}}, {}, {{240, {1}, "a"}}},
       {{180, {1}, "a"}}},
  };
  for (const Row& row : rows) {
    vote_test::Setup s(row.n, [](int) { return false; });
    ASSERT_EQ(s.vote->configure_recall_options(row.options), 0) << row.what;
    std::vector<std::unique_ptr<TeraResult>> owned;
    std::vector<TeraResult*> results;
    for (const auto& f : row.found) {
      owned.push_back(nullptr);
      // An empty row entry is passed as a null result, not as a result without candidates.
      if (!f.empty()) {
        owned.back() = std::make_unique<TeraResult>("q", 0, 1000, 255, nullptr);
        ScriptedMethod::fill(owned.back().get(), f);
      }
      results.push_back(owned.back().get());
    }
    std::unique_ptr<TeraResult> got(
        s.vote->combine_results("q", 0, 1000, C::APPROX, false, results.data(), false, nullptr));
    EXPECT_EQ(strategy_test::sorted(strategy_test::plain(got.get())),
              strategy_test::sorted(row.expected))
        << row.what;
  }
}

TEST(VoteCombine, DisplayStringByClass) {
  // Sub-methods: one with bad strings, one with a transform, one with a map, one plain; every
  // one finds record 1 under its own string. The plain one shows; without it the mapped one...
  struct Case {
    std::vector<int> kinds;  // vote_test::Kind per sub-method
    const char* shown;
  };
  using K = vote_test::Kind;
  // With the classes 0 plain, 1 mapped, 2 bad strings and 4 transformed, the lowest one wins
  // wherever it stands in the list; two mapped ones tie and the first stays.
  const Case cases[] = {{{K::kBad, K::kTransformed, K::kMapped, K::kPlain}, "s3"},
                        {{K::kBad, K::kTransformed, K::kMapped}, "s2"},
                        {{K::kBad, K::kTransformed}, "s0"},
                        {{K::kTransformed, K::kBad}, "s1"},
                        {{K::kMapped, K::kMapped}, "s0"}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.kinds.size());
    auto vote = vote_test::of_kinds(c.kinds);
    std::vector<std::unique_ptr<TeraResult>> owned;
    std::vector<TeraResult*> results;
    for (int i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<TeraResult>("q", 0, 1000, 255, nullptr));
      const std::string s = "s" + std::to_string(i);
      // The local string ends with this pass of the loop, so the candidate takes the copy held by
      // the result's own arena. All votes are 200, which leaves only the class to decide the text.
      owned.back()->add(200, new TeraCand(1u, owned.back()->arena.arena.attach(s.c_str())));
      results.push_back(owned.back().get());
    }
    std::unique_ptr<TeraResult> got(
        vote->combine_results("q", 0, 1000, C::APPROX, false, results.data(), false, nullptr));
    const auto plain = strategy_test::plain(got.get());
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(std::get<2>(plain[0]), c.shown);
  }
}

// The display string of a record: the first from a plain sub-method, else the last normalised
// by its map, else the last transformed, else the last with bad strings.
TEST(VoteCombine, ShowPrefersPlainThenNormalisedThenTransformed) {
  using K = vote_test::Kind;
  struct Case {
    std::vector<int> kinds;
    const char* shown;
  };
  // The ranking differs from the combination's: here a transformed sub-method beats one with bad
  // strings and "may" is shown, whereas the combination prefers the bad-strings one.
  const Case cases[] = {{{K::kTransformed, K::kMapped}, "mayerhofer"},
                        {{K::kBad, K::kTransformed}, "may"},
                        {{K::kBad}, "mayerhofer"},
                        {{K::kTransformed, K::kPlain}, "mayerhofer"},
                        {{K::kTransformed}, "may"}};
  for (const Case& c : cases) {
    TempDir dir;
    auto vote = vote_test::of_kinds(c.kinds);
    ASSERT_GE(vote_test::build(*vote, dir, {{"mayerhofer", 1}}), 0);
    AceAttach arena;
    EXPECT_STREQ(vote->show(1, &arena), c.shown);
    // A record that was never built has no string, and show reports that with null.
    EXPECT_EQ(vote->show(2, &arena), nullptr);
  }
  // The map is found even though the sub-method that has it is not the first.
  EXPECT_EQ(vote_test::of_kinds({K::kPlain, K::kMapped})->get_map(), strategy_test::letters());
}

// --- Recall ---------------------------------------------------------------------------------

TEST(VoteRecall, SubModesAndTheCallMinusOne) {
  vote_test::Setup s(3, [](int) { return false; });
  // "?" stands for APPROX and "none" for -1, the mark for a sub-method that takes no part.
  ASSERT_EQ(s.vote->configure_recall_options("-submode_list {exact ? none}"), 0);
  const DimeVoteRecallOptions& o = s.vote->recall_options();
  EXPECT_EQ(o.subModes, (std::vector<int32_t>{C::EXACT, C::APPROX, -1}));
  for (int i = 0; i < 3; ++i) scripted_at(*s.vote, i)->cands = {{200, {1}, "a"}};
  // The temporary unique_ptr frees the result at once; only the calls recorded by the scripted
  // methods matter here.
  std::unique_ptr<TeraResult>(s.vote->scan(C::APPROX, "q", nullptr));
  EXPECT_EQ(scripted_at(*s.vote, 0)->last_call, C::EXACT);
  EXPECT_EQ(scripted_at(*s.vote, 1)->last_call, C::APPROX);
  // Never handed -1: not asked at all.
  EXPECT_TRUE(scripted_at(*s.vote, 2)->last_query.empty());
  EXPECT_EQ(scripted_at(*s.vote, 2)->last_call, C::NOOP);
  // EXACT, COMPLETE and DETECT pass on as they are; EMPTY asks nobody.
  for (C::Call call : {C::EXACT, C::COMPLETE, C::DETECT}) {
    std::unique_ptr<TeraResult>(s.vote->scan(call, "q", nullptr));
    EXPECT_EQ(scripted_at(*s.vote, 2)->last_call, call);
  }
  // Earlier scans left a query behind; without clearing it the check after EMPTY would prove
  // nothing.
  scripted_at(*s.vote, 0)->last_query.clear();
  std::unique_ptr<TeraResult> empty(s.vote->scan(C::EMPTY, "q", nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(scripted_at(*s.vote, 0)->last_query.empty());
  // The evaluation: the third sub-method gets no query.
  for (int i = 0; i < 3; ++i) scripted_at(*s.vote, i)->eval_calls.clear();
  TeraQueryRef q = s.vote->eval(C::APPROX, "q", nullptr);
  auto* vq = dynamic_cast<VoteQuery*>(q.get());
  ASSERT_NE(vq, nullptr);
  // The query keeps one slot per sub-method, with null for an excluded one, so the indexes still
  // match those of the strategy.
  EXPECT_NE(vq->query(0), nullptr);
  EXPECT_NE(vq->query(1), nullptr);
  EXPECT_EQ(vq->query(2), nullptr);
  EXPECT_EQ(scripted_at(*s.vote, 0)->eval_calls.back(), C::EXACT);
  EXPECT_TRUE(scripted_at(*s.vote, 2)->eval_calls.empty());
}

TEST(VoteRecall, StopThresholdEndsTheRecallUnderMaximumOnly) {
  struct Case {
    const char* options;
    bool second_asked;
  };
  // The first sub-method finds 240: a threshold of 230 is reached, 241 is not, and without the
  // option there is no stop. Under MEAN later votes can still change the score, so the second is
  // asked; -use_weights switches to MEAN even beside an explicit MAXIMUM.
  const Case cases[] = {{"-stop_threshold 230", false},
                        {"-stop_threshold 241", true},
                        {"-stop_threshold 230 -combination MEAN", true},
                        {"-stop_threshold 230 -combination MAXIMUM -use_weights", true},
                        {"", true}};
  for (const Case& c : cases) {
    // Sub-method 2 is evaluation-only.
    vote_test::Setup s(3, [](int i) { return i == 2; });
    // Bit 2 set, for the third sub-method.
    ASSERT_EQ(s.vote->skip_mask(), 4u);
    ASSERT_EQ(s.vote->configure_recall_options(c.options), 0);
    scripted_at(*s.vote, 0)->cands = {{240, {1}, "a"}};
    scripted_at(*s.vote, 1)->cands = {{200, {2}, "b"}};
    scripted_at(*s.vote, 2)->scores = {{"a", 250}};
    std::unique_ptr<TeraResult> r(s.vote->scan(C::APPROX, "q", nullptr));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(!scripted_at(*s.vote, 1)->last_query.empty(), c.second_asked) << c.options;
    EXPECT_TRUE(scripted_at(*s.vote, 2)->last_query.empty()) << "evaluation-only is never asked";
    // The evaluation-only sub-method still re-scores record 1: 250 under MAXIMUM.
    if (!s.vote->recall_options().mean) {
      const auto plain = strategy_test::plain(r.get());
      ASSERT_FALSE(plain.empty()) << c.options;
      // Record 1 rises from 240 to 250 through the score for "a". This also holds after an early
      // stop, so the stop skips only the remaining lookups and not the re-scoring.
      EXPECT_EQ(std::get<0>(plain[0]), 250) << c.options;
      // Record 2 can come only from the second sub-method, so the number of candidates shows
      // whether its lookup was used.
      EXPECT_EQ(plain.size(), c.second_asked ? 2u : 1u) << c.options;
    }
  }
}

TEST(VoteRecall, ScanEqualsCombinedBareLookups) {
  std::mt19937 rng(5);
  vote_test::Setup s(3, [](int i) { return i == 1; });
  // For the third sub-method a quality of 100 becomes 80 * 255 / 235 = 86, less the penalty 81.
  // Qualities up to 20 vote 0 and end at -5, which drops a record nobody else found.
  ASSERT_EQ(s.vote->configure_recall_options("-bias_list {10 0 -20} -penalty_list {0 0 5}"), 0);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 3; ++i) {
      std::vector<ScriptCand> list;
      for (int c = 0; c < 4; ++c)
        list.push_back({static_cast<int>(rng() % 256),
                        {1 + static_cast<uint32_t>(rng() % 6)},
                        kStrings[rng() % 6]});
      // The evaluation-only sub-method gets candidates as well; they must not appear, since its
      // slot in the hand-made results below is null.
      scripted_at(*s.vote, i)->cands = list;
      scripted_at(*s.vote, i)->scores = {{"mayer", static_cast<int>(rng() % 256)}};
    }
    std::vector<std::unique_ptr<TeraResult>> owned;
    std::vector<TeraResult*> results;
    for (int i = 0; i < 3; ++i) {
      owned.push_back(nullptr);
      if (i != 1) {
        owned.back() = std::make_unique<TeraResult>("q", 0, 100000, 255, nullptr);
        ScriptedMethod::fill(owned.back().get(), scripted_at(*s.vote, i)->cands);
      }
      results.push_back(owned.back().get());
    }
    std::unique_ptr<TeraResult> expected(
        s.vote->combine_results("q", 0, 100000, C::APPROX, false, results.data(), false, nullptr));
    // The handle must stay alive during the comparison, because first_result only points into the
    // scan graph.
    TeraScanGraphHandle g = s.vote->lookup("q", C::APPROX, nullptr);
    EXPECT_EQ(strategy_test::sorted(strategy_test::plain(strategy_test::first_result(g.get()))),
              strategy_test::sorted(strategy_test::plain(expected.get())));
  }
}

// --- Build ----------------------------------------------------------------------------------

TEST(VoteBuild, TransformedListsAndSkipMask) {
  TempDir dir;
  // The strategy takes over the sub-methods and the transforms, so the test does not delete them.
  DastBaseMethod* subs[] = {new ScriptedMethod(), new ScriptedMethod(), new EvalOnlyMethod()};
  TeraTransform* transforms[] = {nullptr, TeraTransform::factory("USE_PREFIX_3"), nullptr};
  ASSERT_NE(transforms[1], nullptr);
  DimeVoteStrategy vote(3, subs, transforms);
  EXPECT_EQ(vote.flags(), DimeVoteStrategy::kTransformBit);
  // "ab" is shorter than the prefix and stays whole. The empty string leaves no line in the
  // transformed list, so that list has three entries and the build still returns 4, the largest
  // count.
  const std::vector<Line> lines = {{"mayerhofer", 1}, {"ab", 2}, {"", 3}, {"schmidt", 4}};
  EXPECT_EQ(vote_test::build(vote, dir, lines), 4);
  EXPECT_EQ(strategy_test::read_file(dir.file("NAME.sub1.tera")),
            "00000001\tmay\n00000002\tab\n00000004\tsch\n");
  // Only a sub-method with a transform gets a list file of its own.
  EXPECT_FALSE(std::filesystem::exists(dir.file("NAME.sub0.tera")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("NAME.sub2.tera")));
  EXPECT_EQ(vote.skip_mask(), 4u);
  EXPECT_EQ(scripted_at(vote, 1)->built.size(), 3u);
  EXPECT_EQ(scripted_at(vote, 0)->built.size(), 4u);  // the field's own list
}

TEST(VoteBuild, OnlyEvaluationOnlyMethodsThrow) {
  TempDir dir;
  for (bool with_transforms : {false, true}) {
    DastBaseMethod* subs[] = {new EvalOnlyMethod(), new EvalOnlyMethod()};
    TeraTransform* transforms[] = {TeraTransform::factory("USE_PREFIX_3"), nullptr};
    DimeVoteStrategy vote(2, subs, with_transforms ? transforms : nullptr);
    // In the round without transforms the array was not handed over, so the transform created
    // above is still owned by the test.
    if (!with_transforms) delete transforms[0];
    try {
      vote_test::build(vote, dir, {{"a", 1}});
      ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
      AceAttach arena;
      EXPECT_STREQ(e.what(&arena), "Vote strategy must have at least one primary method.");
    }
  }
  // Zero sub-methods count as having no primary one and throw in the same way.
  DimeVoteStrategy none(0, nullptr, nullptr);
  EXPECT_THROW(vote_test::build(none, dir, {{"a", 1}}), AceException);
  // A failing sub-method fails the build; a mixed one returns its largest count.
  DastBaseMethod* failing[] = {new ScriptedMethod(), new vote_test::FailingMethod()};
  DimeVoteStrategy fails(2, failing, nullptr);
  // A sub-method that fails is reported through the return value, unlike a missing primary method,
  // which throws.
  EXPECT_EQ(vote_test::build(fails, dir, {{"a", 1}}), -1);
  DastBaseMethod* mixed[] = {new ScriptedMethod(), new EvalOnlyMethod()};
  DimeVoteStrategy last_eval_only(2, mixed, nullptr);
  // The evaluation-only method stands last and must not overwrite the count of the first.
  EXPECT_EQ(vote_test::build(last_eval_only, dir, {{"a", 1}, {"b", 2}}), 2);
  EXPECT_EQ(last_eval_only.skip_mask(), 2u);
}

TEST(VoteBuild, TooManySubMethodsAreRefused) {
  auto many = [](int n) {
    std::vector<DastBaseMethod*> out;
    for (int i = 0; i < n; ++i) out.push_back(new ScriptedMethod());
    return out;
  };
  EXPECT_NO_THROW(DimeVoteStrategy(64, many(64).data(), nullptr));
  EXPECT_THROW(DimeVoteStrategy(65, many(65).data(), nullptr), AceException);
  // Merely passing a transform array lowers the limit from 64 to 32, even when its entries are all
  // null.
  std::vector<TeraTransform*> none(33, nullptr);
  EXPECT_NO_THROW(DimeVoteStrategy(32, many(32).data(), none.data()));
  EXPECT_THROW(DimeVoteStrategy(33, many(33).data(), none.data()), AceException);
  DastBaseMethod* with_null[] = {new ScriptedMethod(), nullptr};
  EXPECT_THROW(DimeVoteStrategy(2, with_null, nullptr), AceException);
  // The option strings given to the constructor are parsed on the spot, and as a constructor has
  // no return code a malformed one throws.
  EXPECT_THROW(DimeVoteStrategy(1, many(1).data(), nullptr, nullptr, "1 x", nullptr, nullptr),
               AceException);
  EXPECT_THROW(DimeVoteStrategy(1, many(1).data(), nullptr, "xyz", nullptr, nullptr, nullptr),
               AceException);
}

// --- Options --------------------------------------------------------------------------------

TEST(VoteOptions, ApplyListsAndBlock) {
  DimeVoteRecallOptions o;
  EXPECT_FALSE(o.mean);
  EXPECT_EQ(o.sub_mode(3), C::APPROX);
  EXPECT_EQ(o.weight(3), 1);
  // -use_weights wins over the MAXIMUM named before it. Extra spaces in a list are skipped, {}
  // gives an empty list, "0" is a DETECT level and both "none" and "noop" become -1.
  ASSERT_EQ(o.apply("-combination MAXIMUM -use_weights -stop_threshold 7 -weight_list {  2   1 } "
                    "-bias_list {-5} -penalty_list {} -submode_list {exact ? none 0 noop}",
                    nullptr),
            0);
  EXPECT_TRUE(o.mean);
  EXPECT_EQ(o.stop_threshold, 7);
  EXPECT_EQ(o.weights, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(o.biases, (std::vector<int32_t>{-5}));
  EXPECT_TRUE(o.penalties.empty());
  EXPECT_EQ(o.subModes, (std::vector<int32_t>{C::EXACT, C::APPROX, -1, C::DETECT0, -1}));
  // Reading past the end of a list gives the default: 1 for a weight, 0 for a bias.
  EXPECT_EQ(o.weight(2), 1);
  EXPECT_EQ(o.bias(1), 0);
  // Lists not named keep their entries; the rest take their defaults.
  ASSERT_EQ(o.apply("-combination MEAN", nullptr), 0);
  EXPECT_TRUE(o.mean);
  // The threshold of 7 is gone: single options restart from their defaults on each call, unlike
  // the lists.
  EXPECT_EQ(o.stop_threshold, 0);
  EXPECT_EQ(o.weights, (std::vector<int32_t>{2, 1}));
  ASSERT_EQ(o.apply("", nullptr), 0);
  EXPECT_FALSE(o.mean);
  // A failing apply must change nothing, even if the error stands behind valid entries as in
  // "{exact xyz}".
  const DimeVoteRecallOptions before = o;
  for (const char* bad :
       {"-weight_list {1 x}", "-bias_list {1.5}", "-unknown 1", "-penalty_list {99999999999}",
        "-submode_list {exact xyz}", "-submode_list {#}"})
    EXPECT_LT(o.apply(bad, nullptr), 0) << bad;
  EXPECT_EQ(o, before);
  // Drops the reasons left by the loop above, so that the text checked next comes from this call
  // alone.
  ace_clear_failure();
  EXPECT_LT(o.apply("-submode_list {exact xyz}", nullptr), 0);
  // rfind with position 0 tests for a prefix only, leaving the rest of the message free.
  EXPECT_EQ(std::string(ace_failure_reason()).rfind("Unknown search mode 'xyz'", 0), 0u)
      << ace_failure_reason();
  std::vector<uint8_t> buf(256);
  AceFile w;
  w.init_write(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_EQ(o.save(&w), 0);
  AceFile r;
  // The reader gets exactly the bytes written, so is_fully_read below shows that read consumes
  // what save produced, no more and no less.
  EXPECT_SETUP(r.init_read(buf.data(), w.get_position()));
  DimeVoteRecallOptions in;
  ASSERT_EQ(in.read(&r), 0);
  EXPECT_EQ(in, o);
  EXPECT_TRUE(r.is_fully_read());
  // DETECT levels take their own options.
  ASSERT_EQ(
      DetectModeResource<DimeVoteRecallOptions>::set_custom_opts(C::DETECT4, "-combination MEAN"),
      4);
  DimeVoteStrategy vote;
  EXPECT_TRUE(vote.options_of(C::DETECT4).mean);
  EXPECT_FALSE(vote.options_of(C::APPROX).mean);
  // The custom options are kept outside the strategy object; left in place they would reach the
  // DETECT4 calls of later tests.
  DetectModeResource<DimeVoteRecallOptions>::reset();
}

TEST(VoteOptions, ReconfigureAndBadStrings) {
  vote_test::Setup a(2, [](int) { return false; });
  vote_test::Setup b(2, [](int) { return false; });
  ASSERT_EQ(b.vote->configure_recall_options("-combination MEAN -weight_list {3 4}"), 0);
  EXPECT_EQ(a.vote->reconfigure(b.vote.get()), 0);
  EXPECT_EQ(a.vote->recall_options(), b.vote->recall_options());
  ScriptedMethod other;
  // Options can be taken only from another vote strategy; a different method type is refused with
  // -1.
  EXPECT_EQ(a.vote->reconfigure(&other), -1);
  EXPECT_EQ(a.vote->configure_build_options("", nullptr), -1);
  auto kinds = vote_test::of_kinds({vote_test::kBad, vote_test::kPlain});
  EXPECT_EQ(kinds->sub_returns_bad_strings(0), 1);
  EXPECT_EQ(kinds->sub_returns_bad_strings(1), 0);
  // -1 means the index is out of range. It would count as true in a condition, so callers must
  // check the range first or compare with 1.
  EXPECT_EQ(kinds->sub_returns_bad_strings(2), -1);
  EXPECT_EQ(kinds->sub_returns_bad_strings(-1), -1);
}

// --- Saved block ----------------------------------------------------------------------------

std::unique_ptr<DimeVoteStrategy> read_back(const std::vector<uint8_t>& bytes) {
  AceFile file;
  EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  if (file.get_large() != static_cast<uint32_t>(magic_number("VOTE"))) return nullptr;
  auto vote = std::make_unique<DimeVoteStrategy>();
  if (vote->read(&file) < 0) return nullptr;
  return vote;
}

TEST(VoteFile, RoundTripWithTransformsAndOptions) {
  TempDir dir;
  DastBaseMethod* subs[] = {strategy_test::edit_method(), strategy_test::edit_method(),
                            new EvalOnlyMethod()};
  TeraTransform* transforms[] = {nullptr, TeraTransform::factory("SOUNDEX"), nullptr};
  ASSERT_NE(transforms[1], nullptr);
  DimeVoteStrategy vote(3, subs, transforms);
  std::mt19937 rng(9);
  std::vector<Line> lines;
  for (uint32_t id = 1; id <= 60; ++id) lines.push_back({vote_test::random_word(rng), id});
  ASSERT_GT(vote_test::build(vote, dir, lines), 0);
  // The bias list is shorter than the number of sub-methods, so the comparison also covers a list
  // saved with missing entries.
  ASSERT_EQ(vote.configure_recall_options("-weight_list {2 1 1} -bias_list {0 10} "
                                          "-penalty_list {0 0 3} -submode_list {? ! ?}"),
            0);
  const std::vector<uint8_t> bytes = strategy_test::saved_with_magic(vote);
  auto back = read_back(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->flags(), vote.flags());
  EXPECT_EQ(back->skip_mask(), 4u);
  EXPECT_EQ(back->recall_options(), vote.recall_options());
  EXPECT_NE(back->transform(1), nullptr);
  EXPECT_EQ(back->transform(0), nullptr);
  // Saving the loaded strategy must give identical bytes, which also catches fields that the
  // getters above do not reach.
  EXPECT_EQ(strategy_test::saved_with_magic(*back), bytes);
  for (method_test::Mode mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded again = method_test::round_trip(vote, mode);
    ASSERT_EQ(again.rc, 0) << mode;
    auto* loaded = dynamic_cast<DimeVoteStrategy*>(again.method.get());
    ASSERT_NE(loaded, nullptr);
    // Odd rounds ask a random word and even rounds a stored one, so that EXACT also has something
    // to find.
    for (int round = 0; round < 15; ++round) {
      const std::string query =
          round % 2 ? vote_test::random_word(rng) : lines[rng() % lines.size()].text;
      for (C::Call call : {C::APPROX, C::EXACT}) {
        std::unique_ptr<TeraResult> a(vote.scan(call, query.c_str(), nullptr));
        std::unique_ptr<TeraResult> b(loaded->scan(call, query.c_str(), nullptr));
        EXPECT_EQ(strategy_test::plain(a.get()), strategy_test::plain(b.get())) << query << mode;
      }
      AceAttach arena;
      const char* sa = vote.show(lines[round].id, &arena);
      const char* sb = loaded->show(lines[round].id, &arena);
      EXPECT_STREQ(sa, sb);
    }
  }
}

TEST(VoteFile, DamagedBlocksLeaveAnEmptyStrategy) {
  vote_test::Setup s(
      2, [](int i) { return i == 1; }, [](int i) { return i == 0; });
  const std::vector<uint8_t> bytes = strategy_test::saved_with_magic(*s.vote);
  // The untouched block must load; otherwise the failures below would say nothing about the
  // damage.
  ASSERT_NE(read_back(bytes), nullptr);
  // Offsets after the magic (4): flags 4, n 8, "VSROP" 12, mean 16, stop 20, counts 24..39,
  // skip mask 40 (no list entries), transform mask 48.
  struct Damage {
    const char* what;
    size_t at;
    int32_t value;
  };
  // Each entry overwrites four bytes at one offset. The block has two sub-methods, so valid masks
  // use bits 0 and 1 only: 8 and 4 name sub-methods that do not exist. A list count of 16384 would
  // need more bytes than the block has.
  const Damage damages[] = {{"unknown flag", 4, 0x9},
                            {"65 sub-methods", 8, 65},
                            {"33 with transforms", 8, 33},
                            {"negative count", 8, -1},
                            {"options tag", 12, 0},
                            {"mean byte", 16, 7},
                            {"list count past the block", 24, 1 << 14},
                            {"negative list count", 28, -3},
                            {"skip mask past n", 40, 8},
                            {"transform mask past n", 48, 4}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> broken = bytes;
    std::memcpy(broken.data() + d.at, &d.value, 4);
    EXPECT_EQ(read_back(broken), nullptr) << d.what;
  }
  // The cuts end right after the flags, inside the list counts, in the middle and one byte before
  // the end.
  for (size_t cut : {size_t{8}, size_t{30}, bytes.size() / 2, bytes.size() - 1}) {
    std::vector<uint8_t> shortened(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    AceFile file;
    EXPECT_SETUP(file.init_read(shortened.data(), static_cast<int64_t>(shortened.size())));
    file.get_large();
    DimeVoteStrategy vote;
    // A value other than the default is set first, so the last check shows that a failed read
    // really resets the options.
    ASSERT_EQ(vote.configure_recall_options("-combination MEAN"), 0);
    EXPECT_LT(vote.read(&file), 0) << cut;
    EXPECT_EQ(vote.num_sub_methods(), 0);
    EXPECT_EQ(vote.flags(), 0);
    EXPECT_EQ(vote.skip_mask(), 0u);
    EXPECT_EQ(vote.recall_options(), DimeVoteRecallOptions());
  }
}

TEST(VoteFile, RegisteredAsMethodOnly) {
  const uint32_t magic = static_cast<uint32_t>(magic_number("VOTE"));
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "VOTE");
  // The same magic asked for as a detector must yield nothing: VOTE is registered under the method
  // interface only.
  std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::produce(magic));
  EXPECT_EQ(d, nullptr);
  EXPECT_NE(dast_recall_options_parser("VOTE", nullptr), nullptr);
  EXPECT_EQ(DimeVoteStrategy_init(), 1);
}

}  // namespace
