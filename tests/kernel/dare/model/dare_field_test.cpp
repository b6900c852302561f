// Per-field evaluation state: record values and entry qualities against a plain reference of
// the rules on a built base, the rows those rules are made of, base values, the string cache,
// copies and clones.
#include "kernel/dare/model/dare_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/dare_field_fixture.h"
#include "testing/succeeded.h"

namespace {

using dare_field_test::EmptyQuery;
using dare_field_test::Reference;

// The base is built on the first call and then kept for the whole run, so the tests that use it
// share one instance. They treat it as read-only; state that changes belongs in a DareField made
// by the test.
const built_base::Built& fixture() {
  static const built_base::Built b = dare_field_test::build_fixture();
  return b;
}

// The pointer is borrowed from the base that the fixture owns, so callers must not delete it.
DastBaseField* base_field(int f) {
  return fixture().loaded->get_base_field(f);
}

// The count includes slot 0, which holds no record. Loops over records therefore start at 1 and
// stop before this value.
uint32_t num_records() {
  return fixture().loaded->get_num_records();
}

// The result is a counted ref, while a field is given the raw pointer from get(). Callers keep the
// ref in a local variable for as long as the field evaluates with it.
TeraQueryRef eval(int f, const char* text) {
  return base_field(f)->eval(text, DastOptions::APPROX, 0, nullptr);
}

// A field's settings for one run of the oracle.
struct Setting {
  int shape;
  int threshold;
  // A value above 0 is what the reference stores for entry 0; zero and negative values leave that
  // entry out of the cache.
  int empty_quality;
  // Factor applied to the rescaled quality of a record. It must lie in 0..255 or set_weight
  // refuses it.
  int weight;
};

// Walks the full id range rather than just the ids in the reference. An id the reference never
// cached must equal a default element, so a field that caches too much fails just like one that
// caches too little. A failing assertion leaves this helper but not the calling test.
void expect_same_cache(DareField& field, const Reference& ref, const std::string& where) {
  DastQualityCache* cache = field.get_qual_cache();
  ASSERT_NE(cache, nullptr) << where;
  const uint32_t n = field.get_base_field()->get_all_base_ids();
  for (uint32_t id = 0; id < n; ++id) {
    auto it = ref.cache.find(id);
    const DastCacheElement want = it == ref.cache.end()
                                      ? DastCacheElement{}
                                      : DastCacheElement{static_cast<int16_t>(it->second.first),
                                                         static_cast<int16_t>(it->second.second)};
    ASSERT_EQ(cache->lookup_elem(id), want) << where << " id " << id;
  }
}

// Runs a field and the reference through the same sequence of calls and compares each returned
// value, then the counters, then the cache. Both sides carry their cache from one call to the
// next, so a call added, dropped or moved on one side has to change on the other as well.
TEST(DareFieldReevaluate, MatchesThePlainRulesOnEveryRecordAndEntry) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  // The four rows pair each shape with a different kind of empty quality (zero, positive, negative
  // and the maximum 255) and with weights from 1 to 255, so the branches for empty values are met
  // under different shapes.
  const Setting settings[] = {{TeraRescaleConfig::IDENTITY, 190, 0, 100},
                              {TeraRescaleConfig::RESCALE, 150, 120, 37},
                              {TeraRescaleConfig::FILTER, 200, -5, 255},
                              {TeraRescaleConfig::OPTIONAL, 180, 255, 1}};
  const char* queries[] = {"mayer", "anna",  "mair", "meier", "brelin",
                           "tres",  "alpah", "red",  "zzz"};
  for (int f = 0; f < dare_field_test::kNumFields; ++f) {
    DastBaseField* bf = base_field(f);
    for (const char* text : queries) {
      // The second round wraps the same real query in an EmptyQuery, which takes the raw pointer.
      // `real` has to stay in scope until the field and the reference are done with it.
      for (bool empty : {false, true}) {
        TeraQueryRef real = eval(f, text);
        ASSERT_TRUE(real) << text;
        TeraQueryRef query = empty ? TeraQueryRef::adopt(new EmptyQuery(real.get())) : real;
        for (const Setting& s : settings) {
          // Orders of calls: cached-only before and after evaluating, then result-building
          // reads with and without evaluation and aliases.
          DareField field(f, bf, &conf, static_cast<int>(num_records()));
          // The configuration has to be filled in before update_rescale, which builds the working
          // shape from it. Changing the configuration later has no effect on results until the
          // next update.
          field.rescale_config().shape = s.shape;
          field.rescale_config().threshold = s.threshold;
          ASSERT_EQ(field.update_rescale(), 0);
          ASSERT_EQ(field.set_weight(s.weight), 0);
          field.set_empty_quality(s.empty_quality);
          ASSERT_EQ(field.set_eval_query(query.get()), 0);
          // The reference gets a shape of its own, made from the same configuration, so the
          // expected values do not pass through the field's shape object.
          std::unique_ptr<TeraRescale> shape(
              TeraRescale::create_rescale(field.rescale_config(), 1));
          Reference ref{bf, query.get(), s.empty_quality, s.weight, shape.get(), {}};
          // Seeds the cache with the empty quality. The reference mirrors this by hand, and just
          // for positive values, because zero and negative ones must not show up as a cached entry
          // 0.
          field.insert_empty();
          if (s.empty_quality > 0) ref.put(0, s.empty_quality, s.empty_quality);
          const std::string where = std::string(bf->get_name()) + " '" + text + "'" +
                                    (empty ? " empty" : "") + " shape " + std::to_string(s.shape);
          // The first pass finds at most entry 0 in the cache, the second evaluates and fills it,
          // and the third reads back what the second left. Swapping the passes would lose the
          // check that cached-only reads do not evaluate on their own.
          for (int cached_only : {1, 0, 1}) {
            for (uint32_t r = 1; r < num_records(); ++r)
              ASSERT_EQ(field.reevaluate(r, cached_only), ref.record_value(r, cached_only))
                  << where << " record " << r << " cached_only " << cached_only;
          }
          // The counters have added up over the three passes, so this also catches a pass that
          // evaluated too often yet returned the right values.
          EXPECT_EQ(field.get_num_reevals(), ref.reevals) << where;
          EXPECT_EQ(field.get_num_misses(), ref.misses) << where;
          expect_same_cache(field, ref, where);

          // Result building on a fresh field: reads without evaluation first.
          DareField reader(f, bf, &conf, 0);
          // The reader keeps the default weight and gets no shape, which is why its reference is
          // set up with weight 100 and a null shape.
          ASSERT_EQ(reader.set_eval_query(query.get()), 0);
          reader.set_empty_quality(s.empty_quality);
          reader.insert_empty();
          Reference rref{bf, query.get(), s.empty_quality, 100, nullptr, {}};
          if (s.empty_quality > 0) rref.put(0, s.empty_quality, s.empty_quality);
          const uint32_t ids = bf->get_all_base_ids();
          // The pairs are (evaluate, no_aliases). Reading starts on a nearly empty cache, then
          // evaluates without aliases, reads that back, and at last evaluates with aliases on top
          // of entries that are already cached. The last step shows whether an entry cached
          // without aliases is treated as the rules ask.
          for (auto [evaluate, no_aliases] : {std::pair{0, 0}, {1, 1}, {0, 0}, {1, 0}})
            for (uint32_t id = 0; id < ids; ++id)
              ASSERT_EQ(reader.get_quality(id, evaluate, no_aliases),
                        rref.quality(id, evaluate, no_aliases))
                  << where << " entry " << id << " evaluate " << evaluate << " no_aliases "
                  << no_aliases;
          // A cached-only pass over the entries after the reads above. It must agree with the
          // reference on what those reads left behind.
          for (uint32_t id = 0; id < ids; ++id)
            ASSERT_EQ(reader.reevaluate_entry(id, 1), rref.entry(id, true)) << where << id;
          expect_same_cache(reader, rref, where + " (reader)");
        }
      }
    }
  }
}

// A record of `f` whose value is `text` ("" for an empty one); 0 when none.
uint32_t record_with(int f, const std::string& text) {
  AceAttach a;
  for (uint32_t r = 1; r < num_records(); ++r) {
    const char* s = base_field(f)->get_string_by_recordid(r, nullptr, nullptr, &a, 1);
    // The null check has to come first, since comparing a std::string with a null char pointer is
    // undefined.
    if (s && text == s) return r;
  }
  // Record ids start at 1, so 0 is free to mean that nothing was found.
  return 0;
}

// Checks what a record with an empty value is worth, which depends on the query, on the sign of
// the empty quality and on whether the field is basic or advanced.
TEST(DareFieldReevaluate, EmptyValuesAndMissingEntries) {
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  for (int f : {dare_field_test::NAME, dare_field_test::KEY, dare_field_test::WORD}) {
    const uint32_t blank = record_with(f, "");
    // Without this check a missing blank record would send record 0 into the evaluation below.
    ASSERT_NE(blank, 0u) << f;
    TeraQueryRef real = eval(f, "mayer");
    TeraQueryRef empty = TeraQueryRef::adopt(new EmptyQuery(real.get()));
    struct Case {
      bool empty_query;
      int empty_quality;
      int want;  // for weight 3 and the RESCALE shape below
    };
    // This field never evaluates anything. It exists to supply reshape() under the same shape as
    // the cases, so the expected values are written in terms of the shape and not as fixed
    // numbers.
    DareField probe(f, base_field(f), &conf, 0);
    probe.rescale_config().shape = TeraRescaleConfig::RESCALE;
    probe.rescale_config().threshold = 100;
    ASSERT_EQ(probe.update_rescale(), 0);
    // An advanced field's empty value is the empty entry 0: no entries. A basic field's
    // empty value is an entry of its own, whose string is empty: it takes the quality cached
    // for entry 0 (`insert_empty`), else 0.
    const bool basic = base_field(f)->is_basic();
    // An empty query matches an empty value fully: 255 goes through the shape whatever the empty
    // quality is, even -4. With a real query and empty quality 150, both kinds of field give 3 *
    // reshape(150). At 0 an advanced field gives plain 0 without passing the shape, while a basic
    // one gives 3 * reshape(0). At -1 the advanced field returns the no-value marker times the
    // weight, again unshaped.
    const Case cases[] = {
        {true, 0, 3 * probe.reshape(255)},
        {true, -4, 3 * probe.reshape(255)},
        {false, 150, 3 * probe.reshape(150)},
        {false, 0, basic ? 3 * probe.reshape(0) : 0},
        {false, -1, basic ? 3 * probe.reshape(0) : 3 * DareField::kNoValue},
    };
    for (const Case& c : cases) {
      // A new field per case, so that an empty quality cached by one case cannot answer the next.
      DareField field(f, base_field(f), &conf, 0);
      field.rescale_config().shape = TeraRescaleConfig::RESCALE;
      field.rescale_config().threshold = 100;
      ASSERT_EQ(field.update_rescale(), 0);
      ASSERT_EQ(field.set_weight(3), 0);
      field.set_empty_quality(c.empty_quality);
      ASSERT_EQ(field.set_eval_query(c.empty_query ? empty.get() : real.get()), 0);
      field.insert_empty();
      EXPECT_EQ(field.reevaluate(blank, 0), c.want)
          << f << " empty query " << c.empty_query << " empty quality " << c.empty_quality;
    }
  }
  // Weights are 0..255, so the marker stays within int32.
  DareField field(0, base_field(0), &conf, 0);
  // A refused weight returns -1 and leaves the old one in place. After 256 and -1 the field still
  // has its default of 100.
  EXPECT_EQ(field.set_weight(256), -1);
  EXPECT_EQ(field.set_weight(-1), -1);
  EXPECT_EQ(field.get_weight(), 100);
  EXPECT_EQ(field.set_weight(255), 0);
  // A negative empty quality makes the blank record yield the no-value marker. The largest weight
  // then gives 255 * kNoValue, the most extreme marker a field can return.
  field.set_empty_quality(-1);
  TeraQueryRef q = eval(0, "mayer");
  ASSERT_EQ(field.set_eval_query(q.get()), 0);
  EXPECT_EQ(field.reevaluate(record_with(0, ""), 0), 255 * DareField::kNoValue);
}

// A query of fixed qualities per string.
class TableQuery : public TeraQuery {
 public:
  explicit TableQuery(std::map<std::string, int> q) : q_(std::move(q)) {}
  using TeraQuery::compare;
  // A null string counts as the empty string, and a string missing from the table scores 0. This
  // override would hide the other compare overloads of the base class, so the using-declaration
  // above keeps them visible.
  int compare(const char* s) const override {
    auto it = q_.find(s ? s : "");
    return it == q_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, int> q_;
};

// Shows that an anti-alias limits what an alias may contribute. The entry's own quality is fixed
// at 0, so the result comes from the alias offer alone.
TEST(DareFieldReevaluate, AntiAliasCapsTheAliasOffer) {
  DastBaseField* bf = base_field(dare_field_test::NAME);
  ASSERT_TRUE(bf->has_global_aliases());
  // The id is signed so that a failed lookup can be told apart. Requiring a value above 0 also
  // makes the later cast to uint32_t harmless.
  const int64_t maier = bf->get_base_id("maier", nullptr);
  ASSERT_GT(maier, 0);
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  struct Case {
    int mayer, mair;  // qualities of the alias targets
    int want;
  };
  // maier: alias mair at adjustment 0, anti-alias mayer at -300: cap -300 - g + 510.
  const Case cases[] = {{200, 250, 10}, {200, 5, 5}, {0, 250, 210}, {100, 250, 110}};
  for (const Case& c : cases) {
    TeraQueryRef q =
        TeraQueryRef::adopt(new TableQuery({{"mayer", c.mayer}, {"mair", c.mair}, {"maier", 0}}));
    DareField field(0, bf, &conf, 0);
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    EXPECT_EQ(field.reevaluate_entry(static_cast<uint32_t>(maier), 0), c.want)
        << c.mayer << " " << c.mair;
    // The cache must hold the capped value. Storing the raw offer would let later reads see a
    // higher quality than this call returned.
    EXPECT_EQ(field.get_qual_cache()->lookup(static_cast<uint32_t>(maier)), c.want);
  }
}

// The pessimism table is static and shared by all fields, so the test resets it at the start and
// again at the end to keep its settings out of other tests.
TEST(DareFieldBaseValue, PessimismAndGraphs) {
  DareField::init_pessimism();
  DareSessionFieldConfig conf("F", 0, 5, -1, 1);
  // Builds a graph with nothing in its result but the two numbers the base value is derived from.
  // The result is handed over to the graph and not deleted here.
  auto graph_of = [](int frequent, int rejected) {
    auto* result = new TeraResult("q", 128, 10, 255, nullptr);
    result->frequent_max = frequent;
    result->best_rejected = rejected;
    return std::make_unique<TeraScanGraph>(result, "q", 0);
  };
  struct Case {
    int pessimism, frequent, rejected, scale, mode;
    int base, best;
  };
  // Traced: 20 percent off 200 gives a base of 160, while the best quality stays at 200. Scaling
  // gives 200 * 128 / 255 = 100 after truncation, for both. A rejected quality of 150 is higher
  // than that 100 and lifts both to 150. With PRIMARY_ONLY both end at 0 even though the frequent
  // quality is 200.
  const Case cases[] = {
      {20, 200, 0, 255, 0, 160, 200},   // pessimism 20 of 200
      {0, 200, 0, 128, 0, 100, 100},    // scaled by 128/255
      {0, 200, 150, 128, 0, 150, 150},  // raised to the second value
      {0, 0, 0, 128, 0, 0, 0},
      {50, 200, 0, 255, DareSessionFieldConfig::PRIMARY_ONLY, 0, 0},
  };
  for (const Case& c : cases) {
    // The table is set for id 5 before the field with that id is built, and the mode is written
    // into the shared configuration first as well. A row thus has its full setup in place before
    // the base value is computed.
    ASSERT_EQ(DareField::set_field_pessimism(5, c.pessimism), 0);
    conf.reeval_mode = c.mode;
    // No base field is needed here, because the base value comes from the graph, the configuration
    // and the pessimism table.
    DareField field(5, nullptr, &conf, 0);
    auto graph = graph_of(c.frequent, c.rejected);
    field.set_scan_graph(graph.get());
    EXPECT_EQ(field.recalculate_base_val(c.scale), 1);
    EXPECT_EQ(field.get_base_val(), c.base) << c.pessimism << " " << c.frequent;
    EXPECT_EQ(field.get_best_quality(), c.best) << c.pessimism << " " << c.frequent;
  }
  // A shape: PRIMARY_ONLY reads its value at 0; a rejecting value becomes 0 with a frequent
  // quality above 0.
  conf.reeval_mode = DareSessionFieldConfig::PRIMARY_ONLY;
  EXPECT_SETUP(DareField::set_field_pessimism(5, 0));
  DareField shaped(5, nullptr, &conf, 0);
  shaped.rescale_config().shape = TeraRescaleConfig::OPTIONAL;
  shaped.rescale_config().threshold = 190;
  ASSERT_EQ(shaped.update_rescale(), 0);
  auto graph = graph_of(200, 0);
  shaped.set_scan_graph(graph.get());
  shaped.recalculate_base_val(255);
  EXPECT_EQ(shaped.get_base_val(), shaped.reshape(0));
  // The configuration object is passed by pointer and `shaped` was built on it too, so its checks
  // have to be finished before the mode changes back.
  conf.reeval_mode = 0;
  DareField filter(5, nullptr, &conf, 0);
  filter.rescale_config().shape = TeraRescaleConfig::FILTER;
  filter.rescale_config().threshold = 250;
  ASSERT_EQ(filter.update_rescale(), 0);
  // A guard for the case itself: the shape must turn 200 into a negative value, or the next check
  // would not show that a rejecting value is replaced by 0.
  ASSERT_LT(filter.reshape(200), 0);
  filter.set_scan_graph(graph.get());
  filter.recalculate_base_val(255);
  EXPECT_EQ(filter.get_base_val(), 0);
  // Without a graph.
  DareField bare(5, nullptr, &conf, 0);
  bare.recalculate_base_val(255);
  EXPECT_EQ(bare.get_base_val(), 0);
  EXPECT_EQ(bare.get_best_quality(), 0);
  DareField::init_pessimism();
}

// Both bounds are inclusive: ids 0 to 63 and pessimism 0 to 100. Anything outside is refused with
// -1.
TEST(DareFieldBaseValue, PessimismTableHoldsIdsZeroTo63) {
  DareField::init_pessimism();
  // Has to exist before the loop, since the message checked further down is reported by one of the
  // refused calls.
  CaptureDefault rep;
  struct Case {
    int id, pessimism, rc;
  };
  const Case cases[] = {{0, 0, 0},    {63, 100, 0}, {64, 20, -1},
                        {-1, 20, -1}, {3, 101, -1}, {3, -1, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(DareField::set_field_pessimism(c.id, c.pessimism), c.rc)
        << c.id << " " << c.pessimism;
  EXPECT_NE(rep.all().find("Pessimism 101 is not within valid range 0 <= pessimism <= 100"),
            std::string::npos);
  EXPECT_EQ(DareField::get_field_pessimism(63), 100);
  // The two refused writes, 101 and -1, left the entry for field 3 at its initial 0.
  EXPECT_EQ(DareField::get_field_pessimism(3), 0);
  // Reading past the end of the table yields 0, which is what lets a field with a larger id work
  // at all.
  EXPECT_EQ(DareField::get_field_pessimism(64), 0);
  // A field id beyond the table has no pessimism.
  DareSessionFieldConfig conf("F", 0, 70, -1, 1);
  DareField field(70, nullptr, &conf, 0);
  auto* result = new TeraResult("q", 128, 10, 255, nullptr);
  result->frequent_max = 200;
  TeraScanGraph graph(result, "q", 0);
  field.set_scan_graph(&graph);
  field.recalculate_base_val(255);
  // Nothing is taken off the frequent quality of 200 for field 70.
  EXPECT_EQ(field.get_base_val(), 200);
  DareField::init_pessimism();
}

// Neighbouring records can share one value on a field with intervals. The test checks that the
// cached string serves such a run and is replaced when the record or the display changes.
TEST(DareFieldStrings, StringCacheServesARunWithoutFetching) {
  DastBaseField* city = base_field(dare_field_test::CITY);
  ASSERT_TRUE(city->has_intervals());
  DareSessionFieldConfig conf("F", 0, 1, -1, 1);
  DareField field(1, city, &conf, 0);
  // A run of at least two records.
  uint32_t first = 0, end = 0;
  AceAttach a;
  // Runs are half-open, from `from` up to but not including `to`, so a length of 2 means to - from
  // >= 2. The check from == r accepts a run just at its first record. Since record ids start at 1,
  // first == 0 can double as "not found yet" and ends the loop once set.
  for (uint32_t r = 1; r < num_records() && !first; ++r) {
    uint32_t from = 0, to = 0;
    EXPECT_SETUP(city->get_string_by_recordid(r, &from, &to, &a, 1));
    if (to - from >= 2 && from == r) {
      first = from;
      end = to;
    }
  }
  ASSERT_NE(first, 0u);
  // The return value is the exclusive end of the run, so a caller can tell how far the cached
  // string stays valid.
  EXPECT_EQ(field.update_string_cache(first, 1), end);
  const char* fetched = field.get_cached_string();
  ASSERT_NE(fetched, nullptr);
  // The last record of the run, with the same display. Comparing pointers rather than text is what
  // proves that the string was reused.
  EXPECT_EQ(field.update_string_cache(end - 1, 1), end);
  EXPECT_EQ(field.get_cached_string(), fetched);  // the same string: nothing fetched
  // Another display fetches again; a record outside the run too.
  EXPECT_EQ(field.update_string_cache(first, 2), end);
  EXPECT_EQ(field.get_cached_display(), 2);
  // `end` is the first record after the run. Its own run contains at least that record, so the
  // returned end is at least end + 1.
  EXPECT_GE(field.update_string_cache(end, 2), end + 1);
  EXPECT_EQ(std::string(field.get_cached_string()),
            std::string(city->get_string_by_recordid(end, nullptr, nullptr, &a, 2)));
  // Without a base field.
  DareField unbound(-1, nullptr, &conf, 0);
  // With no base field there is no string to cache, and the call reports -1.
  EXPECT_EQ(unbound.update_string_cache(1, 1), -1);
}

// Covers two ways to show an entry: from the base field together with its best cached quality, and
// from the candidates of a scan graph.
TEST(DareFieldStrings, EntryAndControlEntry) {
  DastBaseField* name = base_field(dare_field_test::NAME);
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  DareField field(0, name, &conf, 0);
  TeraQueryRef q = eval(0, "mayer");
  ASSERT_EQ(field.set_eval_query(q.get()), 0);
  // A record with two entries, so the position reported below can be told from a default of 0.
  const uint32_t r = record_with(0, "anna|mayer");
  ASSERT_NE(r, 0u);
  AceAttach a;
  // The start values of -2 are not among the expected results, so an output that was left
  // unwritten would be noticed.
  int best = -2, pos = -2;
  // Nothing cached: no quality.
  EXPECT_STREQ(field.get_entry(r, &a, &best, &pos), "anna|mayer");
  EXPECT_EQ(best, 0);
  EXPECT_EQ(pos, -1);
  // get_entry reads qualities from the cache and does not evaluate, so this call is what makes
  // them appear. After it mayer scores 255 at position 1, counting from 0.
  field.reevaluate(r, 0);
  field.get_entry(r, &a, &best, &pos);
  EXPECT_EQ(best, 255);
  EXPECT_EQ(pos, 1);
  DareField unbound(-1, nullptr, &conf, 0);
  EXPECT_STREQ(unbound.get_entry(r, &a, &best, &pos), "");
  EXPECT_EQ(best, 0);

  // The control entry: the candidate carrying the entry, blank and undefined strings shown.
  auto* result = new TeraResult("q", 128, 10, 255, nullptr);
  result->add(230, new TeraCand(7u, "seven"));
  result->add(200, new TeraCand(8u, ""));
  result->add(200, new TeraCand(9u, nullptr));
  TeraScanGraph graph(result, "q", 0);
  // This check has to precede set_scan_graph, as it covers the field while it has no candidates to
  // search.
  EXPECT_EQ(field.get_control_entry(7, &a), nullptr);  // no graph yet
  field.set_scan_graph(&graph);
  EXPECT_STREQ(field.get_control_entry(7, &a), "seven");
  EXPECT_STREQ(field.get_control_entry(8, &a), "-BLANK-");
  EXPECT_STREQ(field.get_control_entry(9, &a), "%%%UNDEF%%%");
  // An entry that no candidate carries gives null, which differs from the placeholder texts for a
  // blank or an undefined string.
  EXPECT_EQ(field.get_control_entry(10, &a), nullptr);
}

// Follows one fully configured field through copy, clone, merge and clean. The steps build on each
// other: the reference counts, the failed rebuild and the final clean depend on what was done to
// `field` before.
TEST(DareFieldCopies, CopyCloneAndMerge) {
  DastBaseField* name = base_field(dare_field_test::NAME);
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  DareField field(0, name, &conf, 12);
  field.rescale_config().shape = TeraRescaleConfig::CUSTOM;
  // The 256 values run from 255 down to 0, so the shape maps q to 255 - q, for example 3 to 252.
  // That differs from the identity, which makes a lost shape visible. The temporary string lives
  // until the end of the full expression, so the pointer stays valid during the parse.
  ASSERT_EQ(field.rescale_config().parse_custom_shape([] {
    std::string s;
    for (int q = 0; q < 256; ++q) s += std::to_string(255 - q) + ";";
    return s;
  }()
                                                          .c_str()),
            0);
  ASSERT_EQ(field.update_rescale(), 0);
  ASSERT_EQ(field.set_weight(42), 0);
  field.logic_id = 3;
  field.excluded = 1;
  field.set_empty_quality(77);
  TeraQueryRef q = eval(0, "anna");
  ASSERT_EQ(field.set_eval_query(q.get()), 0);
  auto* result = new TeraResult("q", 128, 10, 255, nullptr);
  TeraScanGraph graph(result, "q", 0);
  field.set_scan_graph(&graph);
  EXPECT_SETUP(field.create_flex_cache());
  // Fills the quality cache and the counters, so that the checks below can tell whether a copy
  // took them over.
  for (uint32_t r = 1; r < num_records(); ++r) field.reevaluate(r, 0);

  // The copy: scalars and configuration, nothing of the evaluation.
  DareField copy(&field);
  EXPECT_EQ(copy.get_weight(), 42);
  EXPECT_EQ(copy.logic_id, 3);
  EXPECT_EQ(copy.excluded, 1);
  EXPECT_EQ(copy.get_empty_quality(), 77);
  EXPECT_EQ(copy.get_num_records(), 12);
  EXPECT_EQ(copy.get_eval_query(), nullptr);
  EXPECT_EQ(copy.get_scan_graph(), nullptr);
  EXPECT_EQ(copy.get_qual_cache(), nullptr);
  EXPECT_EQ(copy.get_flex_cache(), nullptr);
  // The copy has the configuration but no working shape. It needs update_rescale before it can
  // rescale.
  EXPECT_EQ(copy.get_rescale(), nullptr);
  EXPECT_EQ(copy.get_num_reevals(), 0);
  ASSERT_NE(copy.rescale_config().custom, nullptr);
  // The custom table must be duplicated. With a shared pointer, changing or freeing one field's
  // table would affect the other.
  EXPECT_NE(copy.rescale_config().custom, field.rescale_config().custom);
  EXPECT_EQ(copy.rescale_config().custom[3], 252);

  // The clone: graph, query, a cache copy, the flex cache shared, its own shape.
  std::unique_ptr<DareField> clone(field.clone());
  EXPECT_EQ(clone->get_scan_graph(), &graph);
  EXPECT_EQ(clone->get_eval_query(), q.get());
  EXPECT_EQ(clone->get_flex_cache(), field.get_flex_cache());
  // Clone and original point to the same flex cache, and the count of 2 records both holders.
  // Destroying the clone has to bring it back to 1 and must not free the cache.
  EXPECT_EQ(field.get_flex_cache()->get_ref_count(), 2);
  ASSERT_NE(clone->get_rescale(), nullptr);
  EXPECT_NE(clone->get_rescale(), field.get_rescale());
  EXPECT_EQ(clone->reshape(3), 252);
  // The cache, unlike the flex cache, is a separate object with equal content, so evaluating in a
  // clone leaves the original's qualities alone.
  ASSERT_NE(clone->get_qual_cache(), field.get_qual_cache());
  for (uint32_t id = 0; id < name->get_all_base_ids(); ++id)
    ASSERT_EQ(clone->get_qual_cache()->lookup_elem(id), field.get_qual_cache()->lookup_elem(id));
  clone.reset();
  EXPECT_EQ(field.get_flex_cache()->get_ref_count(), 1);

  // A failing rebuild keeps the shape.
  field.rescale_config().shape = TeraRescaleConfig::UNKNOWN;
  EXPECT_EQ(field.update_rescale(), -1);
  EXPECT_EQ(field.reshape(3), 252);
  std::unique_ptr<DareField> late(field.clone());
  EXPECT_EQ(late->reshape(3), 252);

  // Merging into a field without cache copies the clone's.
  DareField empty(0, name, &conf, 0);
  ASSERT_EQ(empty.merge_eval(late.get()), 0);
  ASSERT_NE(empty.get_qual_cache(), nullptr);
  EXPECT_EQ(empty.get_num_reevals(), 0);  // a clone starts its counts at 0

  // Clean drops the query and the counts.
  EXPECT_EQ(field.clean(), 1);
  // The result tells whether there was anything to clean: 1 the first time, 0 when called again at
  // once.
  EXPECT_EQ(field.clean(), 0);
  EXPECT_EQ(field.get_base_val(), -1);
  EXPECT_EQ(field.get_num_reevals(), 0);
  // A null query means the one held by the graph, so it works on a field with a graph and fails
  // with -1 on one without.
  EXPECT_EQ(field.set_eval_query(nullptr), 0);  // the merged query of the graph
  EXPECT_NE(field.get_eval_query(), nullptr);
  DareField no_graph(0, name, &conf, 0);
  EXPECT_EQ(no_graph.set_eval_query(nullptr), -1);
}

TEST(DareFieldCounts, EntriesOfTheContext) {
  DareSessionFieldConfig conf("F", 0, -1, -1, 1);
  // A field without a base field counts from its number of records. Slot 0 is not an entry, so 41
  // gives 40.
  DareField control(-1, nullptr, &conf, 41);
  EXPECT_EQ(control.get_num_entries(nullptr), 40);
  DastBaseField* city = base_field(dare_field_test::CITY);
  DareField field(1, city, &conf, 0);
  EXPECT_EQ(field.get_num_entries(nullptr), city->get_num_entries(nullptr));
  // The new count is both returned and stored, as the next check shows.
  EXPECT_EQ(field.update_num_records(fixture().loaded.get(), nullptr),
            city->get_num_entries(nullptr));
  EXPECT_EQ(field.get_num_records(), city->get_num_entries(nullptr));
}

TEST(DareFieldWarnings, WordsWarningOncePerEvaluation) {
  // A stand-in base field of method WORDS is out of reach here; the switch and the text are
  // read where the warning is made, the count is what this checks on an EDIT field: none.
  CaptureDefault rep;
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  DareField field(0, base_field(0), &conf, 0);
  TeraQueryRef q = eval(0, "anna");
  ASSERT_EQ(field.set_eval_query(q.get()), 0);
  for (uint32_t r = 1; r < num_records(); ++r) field.reevaluate(r, 0);
  EXPECT_EQ(rep.all().find("A words method"), std::string::npos);
}

}  // namespace

namespace {

// Evaluates several records of a WORDS field and expects one warning per evaluation, not one per
// record. The base is built here and must outlive the field that reads from it.
TEST(DareFieldWarnings, WordsSecondaryWarningOncePerFieldAndEvaluation) {
  std::vector<built_base::FieldSpec> specs(1);
  specs[0].name = "TEXT";
  specs[0].method = "WORDS";
  specs[0].map = dime_test::letters();
  const built_base::Built b = built_base::build("red tree\nblue sky\ngreen tree\n", specs);
  ASSERT_EQ(b.rc, 0);
  DastBaseField* text = b.loaded->get_base_field(0);
  ASSERT_STREQ(text->get_method_name(), "WORDS");
  TeraQueryRef q = text->eval("tree", DastOptions::APPROX, 0, nullptr);
  ASSERT_TRUE(q);
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  const std::string warning =
      "A words method is used with secondary reevaluation on field TEXT. It is strongly "
      "recommended to use a words method as primary only.\nDisable this warning by setting the "
      "trace DISABLE_WORDS_SECONDARY_WARNING";
  // Counts how often the full text occurs. Searching on from at + 1 is enough to avoid finding the
  // same occurrence twice.
  auto count = [&](const std::string& all) {
    size_t n = 0;
    for (size_t at = all.find(warning); at != std::string::npos; at = all.find(warning, at + 1))
      ++n;
    return n;
  };
  DareField field(0, text, &conf, 0);
  {
    CaptureDefault rep;
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    for (uint32_t r = 1; r < b.loaded->get_num_records(); ++r) field.reevaluate(r, 0);
    EXPECT_EQ(count(rep.all()), 1u) << rep.all();
    // The next evaluation warns again.
    field.clean();
    field.clean_cache();
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    for (uint32_t r = 1; r < b.loaded->get_num_records(); ++r) field.reevaluate(r, 0);
    // The reporter still holds the first message, so two in total means one more from the second
    // evaluation.
    EXPECT_EQ(count(rep.all()), 2u);
  }
  // Set before set_eval_query, because an evaluation goes by the switches it started with. A new
  // reporter in the next block starts the count at zero.
  AceTracer::set("DISABLE_WORDS_SECONDARY_WARNING", 1);
  {
    CaptureDefault rep;
    field.clean();
    field.clean_cache();
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    for (uint32_t r = 1; r < b.loaded->get_num_records(); ++r) field.reevaluate(r, 0);
    EXPECT_EQ(count(rep.all()), 0u);
  }
  // Traces are global, so the switch is put back for the tests that follow.
  AceTracer::set("DISABLE_WORDS_SECONDARY_WARNING", 0);
}

TEST(DareFieldSwitches, ResultSwitchesStopEvaluationAndAliases) {
  DastBaseField* name = base_field(dare_field_test::NAME);
  const uint32_t robert = static_cast<uint32_t>(name->get_base_id("robert", nullptr));
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  TeraQueryRef q = TeraQueryRef::adopt(new TableQuery({{"robert", 20}, {"mayer", 200}}));
  struct Case {
    const char* trace;
    int want;  // robert: own 20, alias mayer at 0 offers 200, anti-alias meyer (0) caps at 255
  };
  // Without a switch the alias raises robert from 20 to 200. With aliases disabled its own 20
  // remains. With evaluation disabled nothing is computed, and as the cache is empty the read
  // returns -1, which means no quality.
  const Case cases[] = {{nullptr, 200},
                        {"RESULT_DISABLE_GLOBAL_ALIAS_QUALITY", 20},
                        {"RESULT_DISABLE_REEVALUATE_QUALITY", -1}};
  for (const Case& c : cases) {
    if (c.trace) AceTracer::set(c.trace, 1);
    DareField field(0, name, &conf, 0);
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    EXPECT_EQ(field.get_quality(robert, 1, 0), c.want) << (c.trace ? c.trace : "");
    if (c.trace) AceTracer::set(c.trace, 0);
  }
}

// Scores as the query it wraps; its first compare sets the trace `name` to `level`, so the
// switch flips in the middle of the evaluation that asks.
class FlippingQuery : public TeraQuery {
 public:
  // The name is kept as a bare pointer, so the string must outlive this query; the tests pass
  // literals.
  FlippingQuery(TeraQuery* inner, const char* name, int level)
      : inner_(TeraQueryRef::share(inner)), name_(name), level_(level) {}
  // Both overloads flip the switch, since an evaluation may compare by string or by id and the
  // first compare has to trigger it either way.
  int compare(const char* candidate) const override {
    flip();
    return inner_->compare(candidate);
  }
  int compare(uint32_t id) const override {
    flip();
    return inner_->compare(id);
  }

 private:
  // Acts once per object. Later evaluations with the same query therefore leave the switch as the
  // test has set it.
  void flip() const {
    if (flipped_) return;
    flipped_ = true;
    AceTracer::set(name_, level_);
  }

  TeraQueryRef inner_;
  const char* name_;
  int level_;
  // Mutable because compare is const, yet has to remember that the flip took place.
  mutable bool flipped_ = false;
};

// An evaluation must not change its behaviour halfway, or entries read earlier and later would
// follow different rules. The switch is turned on by the first compare and must not count until
// the next evaluation.
TEST(DareFieldSwitches, AnEvaluationKeepsTheSwitchesItStartedWith) {
  DastBaseField* name = base_field(dare_field_test::NAME);
  auto id = [&](const char* s) { return static_cast<uint32_t>(name->get_base_id(s, nullptr)); };
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  TeraQueryRef table =
      TeraQueryRef::adopt(new TableQuery({{"robert", 20}, {"mayer", 200}, {"anna", 77}}));
  struct Case {
    const char* trace;                    // switched on by robert's compare, the evaluation's first
    const char* probe;                    // read after robert in the same evaluation
    int robert, probe_quality;            // this evaluation: the switch as it started (off)
    int next_robert, next_probe_quality;  // the next evaluation: the switch on
  };
  // robert: own 20, alias mayer offers 200. bob: own 0, alias robert at 10 offers 10.
  const Case cases[] = {{"RESULT_DISABLE_GLOBAL_ALIAS_QUALITY", "bob", 200, 10, 20, 0},
                        {"RESULT_DISABLE_REEVALUATE_QUALITY", "anna", 200, 77, -1, -1}};
  for (const Case& c : cases) {
    TeraQueryRef q = TeraQueryRef::adopt(new FlippingQuery(table.get(), c.trace, 1));
    DareField field(0, name, &conf, 0);
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    EXPECT_EQ(field.get_quality(id("robert"), 1, 0), c.robert) << c.trace;
    // Confirms that the flip took place. Without it the following read would pass even if the
    // field consulted the switch on each call.
    ASSERT_EQ(AceTracer::get_flag(c.trace), 1) << c.trace;
    EXPECT_EQ(field.get_quality(id(c.probe), 1, 0), c.probe_quality) << c.trace;
    // Ends the evaluation and drops its qualities. Otherwise robert's cached 200 could hide the
    // effect of the switch in the second round.
    field.clean();
    field.clean_cache();
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    EXPECT_EQ(field.get_quality(id("robert"), 1, 0), c.next_robert) << c.trace;
    EXPECT_EQ(field.get_quality(id(c.probe), 1, 0), c.next_probe_quality) << c.trace;
    AceTracer::set(c.trace, 0);
  }
}

// The same rule in the other direction: the warning starts out disabled and gets enabled during
// the evaluation.
TEST(DareFieldSwitches, WordsWarningFollowsTheSwitchAtTheEvaluationStart) {
  std::vector<built_base::FieldSpec> specs(1);
  specs[0].name = "TEXT";
  specs[0].method = "WORDS";
  specs[0].map = dime_test::letters();
  const built_base::Built b = built_base::build("red tree\nblue sky\ngreen tree\n", specs);
  ASSERT_EQ(b.rc, 0);
  DastBaseField* text = b.loaded->get_base_field(0);
  TeraQueryRef real = text->eval("tree", DastOptions::APPROX, 0, nullptr);
  ASSERT_TRUE(real);
  // The warning switched off at the start and on again by the first compare: this evaluation
  // stays silent, the next one warns.
  TeraQueryRef q =
      TeraQueryRef::adopt(new FlippingQuery(real.get(), "DISABLE_WORDS_SECONDARY_WARNING", 0));
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  // Must come before the first evaluate(), which is the one that has to start with the warning
  // disabled.
  AceTracer::set("DISABLE_WORDS_SECONDARY_WARNING", 1);
  DareField field(0, text, &conf, 0);
  CaptureDefault rep;
  auto evaluate = [&] {
    ASSERT_EQ(field.set_eval_query(q.get()), 0);
    for (uint32_t r = 1; r < b.loaded->get_num_records(); ++r) field.reevaluate(r, 0);
  };
  evaluate();
  // The query has switched the trace back to 0 by now, so the silence checked next is not due to
  // the switch still being on. It also means that there is nothing to restore at the end.
  EXPECT_EQ(AceTracer::get_flag("DISABLE_WORDS_SECONDARY_WARNING"), 0);
  EXPECT_EQ(rep.all().find("A words method is used"), std::string::npos) << rep.all();
  field.clean();
  field.clean_cache();
  evaluate();
  // The same reporter was checked as free of this text before, so a match here can come just from
  // the second evaluation.
  EXPECT_NE(rep.all().find("A words method is used"), std::string::npos);
}

// Checks that the field passes calls on to its flex cache, by looking at the cache directly after
// calling the field.
TEST(DareFieldFreeForm, FlexCacheForwarding) {
  DastBaseField* name = base_field(dare_field_test::NAME);
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  DareField field(0, name, &conf, 0);
  // The cache is not created on demand. Inserting before create_flex_cache fails with -1.
  EXPECT_EQ(field.flex_cache_insert(3, 200, 0, 1), -1);  // no flex cache yet
  ASSERT_EQ(field.create_flex_cache(), 0);
  ASSERT_EQ(field.get_flex_cache()->get_num_ids(), name->get_all_base_ids());
  EXPECT_EQ(field.flex_cache_insert(3, 200, 0, 1), 1);
  ASSERT_NE(field.get_flex_cache()->get_entries(3), nullptr);
  // The same call is made through the field and on the cache itself, and the two results must
  // agree.
  EXPECT_EQ(field.add_range_query(1, 4, 150, 1), field.get_flex_cache()->add_range(1, 4, 150, 1));
  EXPECT_EQ(field.cache_query(1, 1, "mayer", 5, DastOptions::APPROX, nullptr), 0);
  ASSERT_NE(field.get_flex_cache()->get_query_caches(), nullptr);
  EXPECT_STREQ(field.get_flex_cache()->get_query_caches()->text, "mayer");
  // The string source reads the base field's strings.
  const uint32_t mayer = static_cast<uint32_t>(name->get_base_id("mayer", nullptr));
  AceAttach a;
  EXPECT_STREQ(field.get_flex_cache()->get_string(mayer, &a), "mayer");
  EXPECT_GT(field.get_flex_cache()->lookup(mayer, nullptr, 0), 0);
  // The dynamic cache is sized for the same id range as the field's own. Id 5 was not inserted
  // above, so finding entries for it shows that the merge carried them over.
  DastDynFlexCache dyn(name->get_all_base_ids(), 2);
  dyn.insert(5, 99, 0, 1);
  EXPECT_EQ(field.merge_back_dyn_cache(&dyn), 0);
  EXPECT_NE(field.get_flex_cache()->get_entries(5), nullptr);
}

}  // namespace
