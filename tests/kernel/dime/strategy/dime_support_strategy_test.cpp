// The SUPPORT strategy: the combination of primary and transformation results (hand rows and a
// plain per-record reference), its options and their block, exact recall passing the primary
// through, construction, the file block, and records added by instant update.

#include "kernel/dime/strategy/dime_support_strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/dime_edit_fixture.h"
#include "testing/method_driver.h"
#include "testing/strategy_fixture.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using C = DastOptions;
using O = DimeSupportRecallOptions;
using strategy_test::Plain;
using strategy_test::ScriptCand;
using strategy_test::ScriptedMethod;
using strategy_test::TableQuery;

// A result with the given candidates and minimum; its query (may be null) taken over.
std::unique_ptr<TeraResult> result(const std::vector<ScriptCand>& cands, int min_value = 190,
                                   TeraQuery* query = nullptr) {
  // The `min_value` given here becomes the floor that MEAN and PLUS assume for a transformation
  // that did not find a record, so cases relying on those rules depend on it and not only on the
  // candidates.
  auto r = std::make_unique<TeraResult>("q", min_value, 2500, 255, query);
  ScriptedMethod::fill(r.get(), cands);
  return r;
}

// Runs `combine_results` into an empty result of minimum 0 and returns its candidates sorted, so
// the tests compare contents and not output order. `shown` plays the record store: an id missing
// from it yields a null text, and a known text is attached to the caller's arena.
std::vector<Plain> combined(TeraResult* primary, std::vector<TeraResult*> trans, const O& opts,
                            std::map<uint32_t, std::string> shown = {}) {
  TeraResult out("q", 0, 2500, 255, nullptr);
  DimeSupportStrategy::combine_results(
      &out, primary, static_cast<int>(trans.size()), trans.data(), opts,
      [&](uint32_t id, AceAttach* arena) -> const char* {
        auto it = shown.find(id);
        return it == shown.end() ? nullptr : arena->attach(it->second.c_str());
      });
  return strategy_test::sorted(strategy_test::plain(&out));
}

O with_combination(int c) {
  O o;
  o.combination = c;
  return o;
}

// With the default options a primary candidate without support loses 15 here (255 to 240, 200 to
// 185, 230 to 215), while support at or above its quality keeps or raises it. Each block isolates
// one rule of how records are matched up.
TEST(SupportCombine, PrimaryQualitiesMixWithTheirSupport) {
  const O defaults;
  {
    SCOPED_TRACE("no support: 255 -> 240, 200 -> 185; support 240 lifts 200 to 225");
    auto primary = result({{255, {1}, "a"}, {200, {2}, "b"}, {200, {3}, "c"}});
    auto trans = result({{240, {3}, "c"}});
    EXPECT_EQ(combined(primary.get(), {trans.get()}, defaults),
              strategy_test::sorted({{240, {1}, "a"}, {185, {2}, "b"}, {225, {3}, "c"}}));
  }
  {
    SCOPED_TRACE("a record of the transformations only: the primary query's score mixed in");
    // The table query scores "zed" 150, and that score mixed with the support of 255 gives 240.
    // The expected text is "zed" from the callback, not the "z" that the transformation's
    // candidate carries.
    auto primary = result({{255, {1}, "a"}}, 190, new TableQuery({{"zed", 150}}, nullptr));
    auto trans = result({{255, {9}, "z"}});
    EXPECT_EQ(combined(primary.get(), {trans.get()}, defaults, {{9, "zed"}}),
              strategy_test::sorted({{240, {1}, "a"}, {240, {9}, "zed"}}));
  }
  {
    SCOPED_TRACE("a record of two primary candidates is supported with the first only");
    // Support is spent on the first candidate that names record 4: 250 with support 250 stays 250,
    // while the later 200 is treated as unsupported and drops to 185.
    auto primary = result({{250, {4}, "x"}, {200, {4}, "y"}});
    auto trans = result({{250, {4}, "x"}});
    EXPECT_EQ(combined(primary.get(), {trans.get()}, defaults),
              strategy_test::sorted({{250, {4}, "x"}, {185, {4}, "y"}}));
  }
  {
    SCOPED_TRACE("a primary candidate of several records becomes one candidate each");
    auto primary = result({{230, {3, 8}, "s"}});
    // The list of transformations is empty here, so this also covers a combination with zero
    // results to draw support from: both records of the candidate fall from 230 to 215.
    EXPECT_EQ(combined(primary.get(), {}, defaults),
              strategy_test::sorted({{215, {3}, "s"}, {215, {8}, "s"}}));
  }
}

// The primary is null in these cases, so no primary score is mixed in and the output quality is
// the bare support of record 5.
TEST(SupportCombine, TransformationQualitiesCombineByTheChosenRule) {
  struct Case {
    int combination;
    std::vector<ScriptCand> first, second;
    int expected;  // the support of record 5, found by the transformations only
  };
  // MEAN traced: both floors are 190, so the sum starts at 380, the one hit adds 240 - 190 = 50,
  // and 430 / 2 gives 215. PLUS takes the same mean but weighs it 20 against 80 for the best
  // quality, 240, giving 235.
  const Case cases[] = {
      {O::MEAN, {{240, {5}, "t"}}, {}, 215},                    // (240 + 190) / 2
      {O::CASCADE, {{200, {5}, "t"}}, {{100, {5}, "t"}}, 221},  // 100 + 200 * 155 / 255
      {O::CASCADE, {{255, {5}, "t"}}, {{200, {5}, "t"}}, 255},  // 255 stays
      {O::PLUS, {{240, {5}, "t"}}, {}, 235},                    // (240 * 80 + 215 * 20) / 100
      {O::MAXIMUM, {{200, {5}, "t"}}, {{230, {5}, "t"}}, 230},
  };
  for (const Case& c : cases) {
    // The second CASCADE result gets floor 0 because one of its candidates has quality 100, which
    // lies below the usual minimum of 190.
    auto a = result(c.first, 190), b = result(c.second, c.combination == O::CASCADE ? 0 : 190);
    const std::vector<Plain> got =
        combined(nullptr, {a.get(), b.get()}, with_combination(c.combination), {{5, "five"}});
    EXPECT_EQ(got, (std::vector<Plain>{{c.expected, {5}, "five"}})) << c.combination;
  }
}

// The plain reference of `combine_results`, one record at a time.
std::vector<Plain> reference(const TeraResult* primary, const std::vector<TeraResult*>& trans,
                             const O& o, const std::map<uint32_t, std::string>& shown) {
  const int n = static_cast<int>(trans.size());
  // Every transformation counts with its floor from the start; a hit later adds only what it has
  // above that floor. A transformation that missed the record therefore contributes its minimum
  // and not zero.
  int floor_sum = 0;
  for (const TeraResult* r : trans) floor_sum += r->min_value;
  // Per record: the qualities of every occurrence per transformation, in result order.
  std::map<uint32_t, std::vector<std::pair<int, int>>> seen;  // (transformation, quality)
  std::vector<uint32_t> order;
  for (int i = 0; i < n; ++i)
    for (const Plain& c : strategy_test::plain(trans[static_cast<size_t>(i)]))
      for (uint32_t id : std::get<1>(c)) {
        // The test for a new id must precede the next line, whose `seen[id]` creates the entry;
        // the other way round `order` would stay empty and records found by transformations only
        // would be lost.
        if (!seen.count(id)) order.push_back(id);
        seen[id].push_back({i, std::get<0>(c)});
      }
  // Computes the support of one record under the chosen rule. Returning 0 for an unseen record
  // also guards the divisions by `n` below: without transformations nothing is ever seen, so `n`
  // is at least 1 past that point.
  auto support = [&](uint32_t id) {
    auto it = seen.find(id);
    if (it == seen.end()) return 0;
    // -1 marks that no quality has been taken yet, which lets CASCADE use its first quality as it
    // is instead of blending it with a zero.
    int v = -1, max = 0, sum = floor_sum;
    for (auto [i, q] : it->second) {
      const int fl = trans[static_cast<size_t>(i)]->min_value;
      max = std::max(max, q);
      // This runs per occurrence, not per transformation, so a record listed twice by one result
      // adds its excess twice. With a single floor of 150 and two hits at 255 the sum is 150 + 105
      // + 105 = 360, which is why the final value is capped at 255.
      sum += q - fl;
      if (o.combination == O::MAXIMUM) v = std::max(v, q);
      if (o.combination == O::CASCADE)
        v = v < 0 ? q : (q > 0 && v <= 254 ? q + v * (255 - q) / 255 : v);
    }
    if (o.combination == O::MEAN) v = sum;
    // PLUS leaves before the `v < 1` check, since it never sets `v`. The mean is cut to an integer
    // before it is weighted: a sum of 431 over two transformations counts as 215.
    if (o.combination == O::PLUS) return std::min(255, (max * 80 + (sum / n) * 20) / 100);
    if (v < 1) return 0;
    return std::min(255, o.combination == O::MEAN ? v / n : v);
  };
  std::vector<Plain> out;
  std::map<uint32_t, bool> used;
  if (primary)
    for (const Plain& c : strategy_test::plain(primary))
      for (uint32_t id : std::get<1>(c)) {
        // The support is read before the record is marked as used, so its first primary occurrence
        // gets the support and later ones get 0.
        const int s = used[id] ? 0 : support(id);
        used[id] = true;
        const int q = TeraEval::phone_eval(std::get<0>(c), s, o.orig_weight);
        // A negative mixed value means the candidate is dropped. Its record stays marked as used,
        // so the second loop cannot bring it back.
        if (q >= 0) out.emplace_back(q, std::vector<uint32_t>{id}, std::get<2>(c));
      }
  // Second pass, for records that no primary candidate named. They get one candidate each, however
  // many transformations found them.
  for (uint32_t id : order) {
    if (used[id]) continue;
    used[id] = true;
    int s = support(id);
    // A record without positive support is left out, except under PLUS, which keeps its value even
    // when that is zero.
    if (s < 1 && o.combination != O::PLUS) continue;
    const std::string& text = shown.at(id);
    // Only a primary that carries a query can score a record it did not find itself. Otherwise the
    // support stands unmixed as the quality.
    if (primary && primary->query)
      s = TeraEval::phone_eval(primary->query->compare(text.c_str()), s, o.orig_weight);
    out.emplace_back(s, std::vector<uint32_t>{id}, text);
  }
  return strategy_test::sorted(out);
}

// Runs 60 rounds for each of the four rules from a fixed seed, so a failure repeats. Only 40 ids
// are shared by up to eight candidates of up to three records per result, which makes overlaps
// between and within results likely.
TEST(SupportCombine, MatchesAPlainPerRecordReference) {
  std::mt19937 rng(102);
  std::uniform_int_distribution<int> qual(190, 255), id(1, 40), many(1, 3), count(0, 8);
  // Qualities are drawn from `floor` upwards, so no hit lies below its result's minimum and the
  // excess over the floor is never negative.
  auto random_cands = [&](int floor) {
    std::vector<ScriptCand> out;
    for (int k = count(rng); k > 0; --k) {
      std::vector<uint32_t> ids;
      for (int m = many(rng); m > 0; --m) ids.push_back(static_cast<uint32_t>(id(rng)));
      // Sorting first makes equal ids neighbours, which `unique` needs to remove them; each
      // candidate then lists a record at most once, in ascending order.
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      out.push_back({std::uniform_int_distribution<int>(floor, 255)(rng), ids, "s"});
    }
    return out;
  };
  std::map<uint32_t, std::string> shown;
  std::map<std::string, int> scores;
  for (uint32_t i = 1; i <= 40; ++i) {
    shown[i] = "w" + std::to_string(i);
    // The scores lie between 130 and 195, so the primary query rates many of these records below
    // the 190 that its own candidates start at.
    scores[shown[i]] = qual(rng) - 60;
  }
  for (int combination : {O::MAXIMUM, O::MEAN, O::CASCADE, O::PLUS})
    for (int round = 0; round < 60; ++round) {
      O o = with_combination(combination);
      o.orig_weight = std::uniform_int_distribution<int>(0, 100)(rng);
      const int n = std::uniform_int_distribution<int>(1, 3)(rng);
      // Every fifth round, beginning with round 0, has no primary at all. Each other round needs a
      // new `TableQuery`, because the result takes its query over.
      auto primary =
          round % 5 ? result(random_cands(190), 190, new TableQuery(scores, nullptr)) : nullptr;
      // `owned` keeps the results alive while `trans` holds the plain pointers that
      // `combine_results` expects.
      std::vector<std::unique_ptr<TeraResult>> owned;
      std::vector<TeraResult*> trans;
      for (int i = 0; i < n; ++i) {
        const int floor = std::uniform_int_distribution<int>(150, 200)(rng);
        owned.push_back(result(random_cands(floor), floor));
        trans.push_back(owned.back().get());
      }
      // The reference first: combine_results reorders its inputs, which plain() does not mind.
      const std::vector<Plain> want = reference(primary.get(), trans, o, shown);
      EXPECT_EQ(combined(primary.get(), trans, o, shown), want)
          << "combination " << combination << " round " << round;
    }
}

// Type names are accepted in upper, lower and mixed case, and a null name gives MAXIMUM. The rest
// follows one set of options through parsing, saving and reading back.
TEST(SupportOptions, NamesValuesAndBlockOrder) {
  EXPECT_EQ(O::get_combination_type("mean"), O::MEAN);
  EXPECT_EQ(O::get_combination_type("Cascade"), O::CASCADE);
  EXPECT_EQ(O::get_combination_type("MAX"), O::MAXIMUM);
  EXPECT_EQ(O::get_combination_type(nullptr), O::MAXIMUM);
  EXPECT_STREQ(O::get_combination_name(O::PLUS), "PLUS");
  O o;
  ASSERT_EQ(o.apply("-combination plus -orig_weight 70 -sub_mode complete -num_cands 9", nullptr),
            0);
  EXPECT_EQ(o.combination, O::PLUS);
  EXPECT_EQ(o.orig_weight, 70);
  EXPECT_EQ(o.sub_mode, C::COMPLETE);
  EXPECT_EQ(o.primaryOptions.num_cands, 9);
  {
    CaptureDefault quiet;
    O kept = o;
    // A value that cannot be parsed must leave the options exactly as they were, which the
    // comparison with `o` checks.
    EXPECT_EQ(kept.apply("-sub_mode sideways", nullptr), -1);
    EXPECT_EQ(kept, o);
  }
  std::vector<int32_t> words(16, 0);
  AceFile out;
  out.init_write(words.data(), static_cast<int64_t>(words.size() * 4));
  ASSERT_EQ(o.save(&out), 0);
  // Tag, the three limits, orig_weight, then sub_mode before combination.
  EXPECT_EQ(words[0], magic_number("SUROP"));
  EXPECT_EQ(words[3], 9);
  EXPECT_EQ(words[4], 70);
  EXPECT_EQ(words[5], C::COMPLETE);
  EXPECT_EQ(words[6], O::PLUS);
  EXPECT_EQ(words[7], TeraEval::LEVENSHTEIN);
  EXPECT_EQ(words[8], TeraEval::REDUNDANT);
  AceFile in;
  // Reading starts at word 0, tag included: the options consume their own tag, unlike the strategy
  // further below, whose magic word the caller takes first.
  EXPECT_SETUP(in.init_read(words.data(), static_cast<int64_t>(words.size() * 4)));
  O back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back, o);
}

// Each case breaks one thing, so the message shows which check fired. In the last one "SOUNDEX" is
// accepted and the message names the second entry, so the names are checked beyond the first.
TEST(SupportStrategy, ConstructorRefusesWhatItCannotHold) {
  const char* none[] = {nullptr};
  const char* empty[] = {""};
  const char* unknown[] = {"SOUNDEX", "NO_SUCH"};
  struct Case {
    bool method;
    int n;
    const char* const* names;
    const char* message;
  };
  const Case cases[] = {{false, 1, unknown, "No primary method given!"},
                        {true, 0, unknown, "No transform given!"},
                        {true, 1, none, "Empty transform given!"},
                        {true, 1, empty, "Empty transform given!"},
                        {true, 2, unknown, "Invalid transform 'NO_SUCH' given!"}};
  for (const Case& c : cases) {
    try {
      DimeSupportStrategy s(c.method ? new ScriptedMethod() : nullptr, c.n, c.names);
      ADD_FAILURE() << c.message;
    } catch (const AceException& e) {
      AceAttach arena;
      EXPECT_STREQ(e.what(&arena), c.message);
    }
  }
}

// A SUPPORT strategy over EDIT with one transformation, built from `lines`.
std::unique_ptr<DimeSupportStrategy> built_support(const std::vector<strategy_test::Line>& lines,
                                                   const char* options, const char* transform) {
  const char* t[] = {transform};
  // Recall options are set before `make`. The checks here are EXPECT and not ASSERT because a
  // function that returns a value cannot use the latter.
  auto s = std::make_unique<DimeSupportStrategy>(strategy_test::edit_method(), 1, t);
  EXPECT_EQ(s->configure_recall_options(options), 0);
  strategy_test::VectorReader reader(lines);
  EXPECT_EQ(s->make(&reader, 0, nullptr, "F"), 0);
  return s;
}

// An edit method built separately from the same lines serves as the yardstick. Both the exact
// lookups and the scores of the exact query object must agree, the latter over 8 by 8 pairs of
// texts.
TEST(SupportStrategy, ExactPassesThePrimaryThrough) {
  std::mt19937 rng(7);
  const auto lines = dime_test::random_field(rng, 60, 4);
  auto s = built_support(lines, "", "USE_PREFIX_3");
  std::unique_ptr<DimeEditMethod> primary(strategy_test::edit_method());
  strategy_test::VectorReader reader(lines);
  ASSERT_GE(primary->make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "F"), 0);
  for (int i = 0; i < 8; ++i) {
    const char* q = lines[static_cast<size_t>(i)].text.c_str();
    EXPECT_EQ(method_test::lookup(*s, q, C::EXACT), method_test::lookup(*primary, q, C::EXACT))
        << q;
    TeraQueryRef a = s->eval(C::EXACT, q, nullptr);
    TeraQueryRef b = primary->eval(C::EXACT, q, nullptr);
    for (int k = 0; k < 8; ++k) {
      const char* text = lines[static_cast<size_t>(k)].text.c_str();
      EXPECT_EQ(a->compare(text), b->compare(text)) << q << " " << text;
    }
  }
}

// Each lookup must yield a result with a query attached, but a misspelt text may find nothing by
// itself, so only the total over the ten queries has to be positive.
TEST(SupportStrategy, RecallFindsRecordsAndCarriesItsQuery) {
  std::mt19937 rng(9);
  const auto lines = dime_test::random_field(rng, 80, 4);
  auto s = built_support(lines, "-min_value 150", "USE_PREFIX_3");
  size_t found = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string q = dime_test::misspell(rng, lines[static_cast<size_t>(i)].text, 1, 4);
    TeraScanGraphHandle g = s->lookup(q.c_str(), C::APPROX, nullptr);
    const TeraResult* r = strategy_test::first_result(g.get());
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->query, nullptr);
    found += strategy_test::plain(r).size();
  }
  EXPECT_GT(found, 0u);
}

TEST(SupportStrategy, RoundTripsAndRefusesDamagedBlocks) {
  std::mt19937 rng(11);
  const auto lines = dime_test::random_field(rng, 70, 4);
  auto s = built_support(lines, "-combination cascade -min_value 140", "USE_PREFIX_3");
  std::vector<std::string> queries;
  for (int i = 0; i < 6; ++i)
    queries.push_back(dime_test::misspell(rng, lines[static_cast<size_t>(i)].text, 1, 4));
  std::map<std::string, method_test::Found> before;
  // The answers are recorded before any saving, so all three ways of loading are held against the
  // same unsaved strategy.
  for (const auto& q : queries) before[q] = method_test::lookup(*s, q.c_str(), C::APPROX);
  for (method_test::Mode mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded again = method_test::round_trip(*s, mode);
    ASSERT_EQ(again.rc, 0) << mode;
    for (const auto& q : queries)
      EXPECT_EQ(method_test::lookup(*again.method, q.c_str(), C::APPROX), before[q]) << mode;
  }
  const std::vector<uint8_t> bytes = strategy_test::saved_with_magic(*s);
  CaptureDefault quiet;
  // Cuts the block at many lengths, always short of the full one. Starting at 4 keeps the magic
  // word whole; the step is one byte below 64 and then grows (2 at 64, 11 at 640), which keeps
  // long blocks affordable.
  for (size_t n = 4; n < bytes.size(); n += 1 + n / 64) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    AceFile f;
    EXPECT_SETUP(f.init_read(cut.data(), static_cast<int64_t>(cut.size())));
    // Takes the magic word off the stream, since `read` of the strategy starts behind it.
    f.get_large();
    DimeSupportStrategy back;
    ASSERT_EQ(back.read(&f), -1) << n;
    // A failed `read` must leave the strategy empty, with neither transformations nor a primary
    // from the part that was still readable.
    EXPECT_EQ(back.num_transforms(), 0) << n;
    EXPECT_EQ(back.primary_method(), nullptr) << n;
  }
}

// Shows the required order: build, extend, create the parts, commit, enable, then add under the
// writer lock. The raw `primary` pointer stays in use after the strategy has received it, to see
// what is forwarded and to script a failure.
TEST(SupportStrategy, InstantPartsForwardAndCheckTheirPrimary) {
  TempDir dir;
  auto* primary = new ScriptedMethod();
  const char* t[] = {"USE_PREFIX_3"};
  DimeSupportStrategy s(primary, 1, t);
  strategy_test::VectorReader reader({{"abcd", 1}});
  ASSERT_EQ(s.make(&reader, 0, nullptr, "F"), 0);
  {
    CaptureDefault quiet;
    EXPECT_EQ(s.set_instant_enabled(true), -1);  // before instant_extend
  }
  AceFileMapMem mem(dir.file("shared").c_str(), 1u << 20);
  ASSERT_EQ(s.instant_extend(&mem, 10, 0), 0);
  ASSERT_EQ(s.create_instant_parts(), 0);
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(s.set_instant_enabled(true), 0);
  EXPECT_EQ(s.set_from_limit(17), 0);
  EXPECT_EQ(primary->from_limit, 17);
  ASSERT_EQ(mem.lock_writer(), 0);
  EXPECT_EQ(s.add_instant_item(12, "abcx", nullptr), 12);
  // From here on the scripted primary refuses additions, and the strategy must report that as -1
  // instead of returning the record's id.
  primary->add_result = -1;
  {
    CaptureDefault quiet;
    EXPECT_EQ(s.add_instant_item(13, "abcy", nullptr), -1);
  }
  mem.unlock_writer();
}

// "SALT": the text, '|' and "zz", two alternatives of which the index keeps the first.
class AlternativesTransform : public TeraTransform {
 public:
  // "abc" becomes "abc|zz", while a null text stays null.
  char* code(const char* text, AceAttach* arena) const override {
    return text ? arena->attach((std::string(text) + "|zz").c_str()) : nullptr;
  }
  int magic() const override { return magic_number("SALT"); }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  // Returning null for a foreign name tells the factory that this transformation is not the one
  // asked for.
  TeraTransform* make(const char* name, const char*) override {
    return !name || std::strcmp(name, "SALT") == 0 ? new AlternativesTransform() : nullptr;
  }
  TeraTransform* copy() const override { return new AlternativesTransform(); }
  int needs_map() const override { return 1; }
  int is_parallelizable() const override { return 1; }
};
// An object at namespace scope, so "SALT" is registered before any test runs and can be named in a
// strategy's constructor.
TeraTransform::Factory alternatives_record(new AlternativesTransform(), 0);

TEST(SupportStrategy, InstantAdditionsIndexTheFirstAlternativeAsTheBuildDoes) {
  // Checks the registration on its own first; otherwise a missing "SALT" would surface as an
  // exception from the strategy's constructor.
  std::unique_ptr<TeraTransform> probe(TeraTransform::factory("SALT"));
  ASSERT_NE(probe, nullptr);
  TempDir dir;
  auto* primary = new ScriptedMethod();
  const char* t[] = {"SALT"};
  DimeSupportStrategy s(primary, 1, t);
  strategy_test::VectorReader reader({{"xyz", 1}});
  ASSERT_EQ(s.make(&reader, 0, nullptr, "F"), 0);
  AceFileMapMem mem(dir.file("shared").c_str(), 1u << 20);
  ASSERT_EQ(s.instant_extend(&mem, 10, 0), 0);
  ASSERT_EQ(s.create_instant_parts(), 0);
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(s.set_instant_enabled(true), 0);
  ASSERT_EQ(mem.lock_writer(), 0);
  ASSERT_EQ(s.add_instant_item(12, "abc", nullptr), 12);
  mem.unlock_writer();
  std::unique_ptr<TeraResult> r(s.scan("abc", C::APPROX, nullptr));
  // Found by the transformation only, at its full support: the index holds "abc", as the build
  // would, not "abc|zz" (the scripted primary attaches no query to mix in).
  EXPECT_EQ(strategy_test::plain(r.get()), (std::vector<Plain>{{255, {12}, "<null>"}}));
}

// The live strategy is built from the first 60 records and given the other 30 one by one; the
// second is built from all 90 at once. Their approximate lookups must be identical, so an added
// record may not rank or score differently from a built one.
TEST(SupportStrategy, InstantAdditionsAnswerAsARebuiltStrategy) {
  std::mt19937 rng(21);
  TempDir dir;
  auto all = dime_test::random_field(rng, 90, 5);
  const std::vector<strategy_test::Line> base(all.begin(), all.begin() + 60);
  auto live = built_support(base, "-min_value 140", "USE_PREFIX_3");
  auto rebuilt = built_support(all, "-min_value 140", "USE_PREFIX_3");
  AceFileMapMem mem(dir.file("shared").c_str(), 1u << 20);
  ASSERT_EQ(live->instant_extend(&mem, 61, DastDetectorInterface::kKeepStrings), 0);
  ASSERT_EQ(live->create_instant_parts(), 0);
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(live->set_instant_enabled(true), 0);
  ASSERT_EQ(mem.lock_writer(), 0);
  for (size_t i = 60; i < all.size(); ++i)
    ASSERT_EQ(live->add_instant_item(all[i].id, all[i].text.c_str(), nullptr),
              static_cast<int>(all[i].id));
  mem.unlock_writer();
  for (int k = 0; k < 16; ++k) {
    // Even rounds query built records (0 to 14) and odd rounds added ones (61 to 75), so both
    // halves of the live index are exercised.
    const size_t pick = k % 2 ? 60 + static_cast<size_t>(k) : static_cast<size_t>(k);
    const std::string q = dime_test::misspell(rng, all[pick].text, 1, 5);
    EXPECT_EQ(method_test::lookup(*live, q.c_str(), C::APPROX),
              method_test::lookup(*rebuilt, q.c_str(), C::APPROX))
        << q;
  }
}

}  // namespace
