// The fixed-form evaluation over a generated base of ten thousand records against a plain
// reference that scores every record on its own. The scan graphs are made the way a scan makes
// them: per field every entry above a bound quality is a candidate, and the graph reports that
// bound as its best frequent quality, so the field's base value really bounds the records it
// does not hit. The bounds table runs the evaluation with the fields' unhit bounds and without
// them (the exhaustive walk) over a base of skewed value frequencies: the same answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/fixed/dare_logic_eval.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/succeeded.h"

namespace {

using Value = DareLogicEval::Value;

constexpr int kRecords = 10000;
// NAME and TAG with several values per record, CITY in runs (an interval field), KEY a basic
// field whose neighbouring records always differ, and STREET; some values empty.
const char* const kNames[] = {"NAME", "CITY", "KEY", "STREET", "TAG"};
constexpr int kNumBaseFields = 5;

std::string word(std::mt19937& rng, int alphabet) {
  std::string w;
  const int n = 3 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) w += static_cast<char>('a' + rng() % alphabet);
  return w;
}

std::vector<std::string> vocabulary(std::mt19937& rng, int n, int alphabet) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(word(rng, alphabet));
  return v;
}

// The five fields, each with the EDIT method over letters; KEY a basic field.
std::vector<built_base::FieldSpec> edit_specs() {
  std::vector<built_base::FieldSpec> specs(kNumBaseFields);
  for (int f = 0; f < kNumBaseFields; ++f) {
    specs[f].name = kNames[f];
    specs[f].method = "Edit";
    specs[f].map = dime_test::letters();
  }
  specs[2].type = "basic|changing|full|original";
  return specs;
}

const built_base::Built& base() {
  static const built_base::Built b = [] {
    std::mt19937 rng(2024);
    const auto names = vocabulary(rng, 300, 8);
    const auto cities = vocabulary(rng, 60, 8);
    const auto keys = vocabulary(rng, 400, 6);
    const auto streets = vocabulary(rng, 200, 10);
    const auto tags = vocabulary(rng, 40, 5);
    std::string tsv, last_key;
    int city = 0, run = 0;
    for (int r = 0; r < kRecords - 1; ++r) {
      if (run == 0) {
        city = static_cast<int>(rng() % cities.size());
        run = 1 + static_cast<int>(rng() % 8);
      }
      --run;
      auto several = [&](const std::vector<std::string>& words) {
        std::string out;
        const int values = rng() % 10 == 0 ? 0 : 1 + static_cast<int>(rng() % 3);
        for (int v = 0; v < values; ++v) out += (v ? "|" : "") + words[rng() % words.size()];
        return out;
      };
      const std::string name = several(names);
      const std::string tag = several(tags);
      std::string key;
      do key = keys[rng() % keys.size()];
      while (key == last_key);
      last_key = key;
      tsv += name + "\t" + (rng() % 20 == 0 ? std::string() : cities[city]) + "\t" + key + "\t" +
             (rng() % 8 == 0 ? std::string() : streets[rng() % streets.size()]) + "\t" + tag + "\n";
    }
    std::vector<built_base::FieldSpec> specs = edit_specs();
    specs[1].type = "advanced|optimized|full|original";
    return built_base::build(tsv, specs);
  }();
  return b;
}

// The base of the bounds table: the same five fields, values drawn with skewed frequencies (a
// few values held by many records, as names are), CITY and TAG of few values.
const built_base::Built& skewed_base() {
  static const built_base::Built b = [] {
    std::mt19937 rng(77);
    const std::vector<std::vector<std::string>> words = {
        vocabulary(rng, 400, 8), vocabulary(rng, 40, 8), vocabulary(rng, 900, 6),
        vocabulary(rng, 300, 10), vocabulary(rng, 25, 5)};
    // Rank r drawn with weight 1 / (r + 1): the first value about 15 % of the records.
    auto pick = [&](const std::vector<std::string>& v) {
      const double x = std::uniform_real_distribution<double>(0, 1)(rng);
      const size_t r = static_cast<size_t>(std::pow(static_cast<double>(v.size() + 1), x)) - 1;
      return v[std::min(r, v.size() - 1)];
    };
    std::string tsv;
    for (int r = 0; r < 6000; ++r)
      for (int f = 0; f < kNumBaseFields; ++f)
        tsv += (rng() % 30 == 0 ? std::string() : pick(words[f])) +
               (f + 1 < kNumBaseFields ? "\t" : "\n");
    return built_base::build(tsv, edit_specs());
  }();
  return b;
}

// One evaluation's fields as the case describes them.
struct Case {
  const char* logic;
  int fields;                  // the first n base fields take part
  int shapes[kNumBaseFields];  // rescale shape per field
  bool primary_only[kNumBaseFields];
  int reeval_only = -1;  // a field without scan graph, re-evaluated only
  int pessimism = 0;     // percent, for every field
  bool context = false;
  int limit = 100000;
  bool one_weight = false;  // every field weighs what the first does
  int max_dist = 255;
  int min = 1;
  int plus_weight = 80;
  int unhit_slack = -1;  // fields bound their unhit records at the best of them plus this; -1 none
};

struct Scene {
  DareLogicConfig tree;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> confs;
  std::vector<TeraQueryRef> queries;
  std::vector<std::unique_ptr<TeraScanGraph>> graphs;
  std::vector<int> weights, bounds;
  std::vector<int> unhit;             // per field, the best quality of a record without hit
  std::vector<std::vector<int>> hit;  // per field, per record: best hit quality, -1 for none
  GrandMask filter;
  std::set<uint32_t> context_ids;
  std::vector<uint32_t> context_vec;
  std::unique_ptr<DastInfoList> context;

  DastBase* b;

  Scene(const Case& c, uint32_t seed, const built_base::Built& built = base())
      : b(built.loaded.get()) {
    const uint32_t records = b->get_num_records();
    const int32_t was = DareLogicConfig::get_process_plus_weight();
    DareLogicConfig::set_plus_weight(c.plus_weight);
    EXPECT_EQ(tree.parse(c.logic, false, nullptr), 0) << c.logic;
    DareLogicConfig::set_plus_weight(was);
    std::mt19937 rng(seed);
    AceAttach arena;
    hit.assign(static_cast<size_t>(c.fields), std::vector<int>(records, -1));
    for (int f = 0; f < c.fields; ++f) {
      DastBaseField* bf = b->get_base_field(f);
      confs.push_back(std::make_unique<DareSessionFieldConfig>(kNames[f], f, f, -1, c.fields));
      if (c.primary_only[f]) confs.back()->reeval_mode = DareSessionFieldConfig::PRIMARY_ONLY;
      // A query for a record's value, one letter changed now and then.
      const char* s = nullptr;
      AceAttach strings;
      for (int tries = 0; tries < 50 && !(s && *s); ++tries)
        s = bf->get_string_by_recordid(1 + rng() % (records - 1), nullptr, nullptr, &strings, 1);
      std::string text = s && *s ? s : "abc";
      text = text.substr(0, text.find('|'));
      if (rng() % 2) text[rng() % text.size()] = static_cast<char>('a' + rng() % 8);
      queries.push_back(bf->eval(text.c_str(), DastOptions::APPROX, 0, nullptr));
      weights.push_back(20 + static_cast<int>(rng() % 200));
      if (c.shapes[f] == TeraRescaleConfig::FILTER) filter.set(f);
      // The records' qualities (the base keeps no entry map: candidates name records); every
      // record above the bound is a candidate.
      DareField probe(f, bf, confs.back().get(), static_cast<int>(records));
      EXPECT_SETUP(probe.set_weight(1));
      EXPECT_EQ(probe.set_eval_query(queries.back().get()), 0);
      std::vector<int> q(records, 0);
      for (uint32_t r = 1; r < records; ++r) q[r] = probe.reevaluate(r, 0);
      std::vector<int> sorted(q.begin() + 1, q.end());
      std::sort(sorted.rbegin(), sorted.rend());
      const int bound = std::clamp(sorted[sorted.size() / 8], 1, 250);
      bounds.push_back(bound);
      auto* result = new TeraResult("q", 1, 100000, 255, nullptr);
      // With an entry map a candidate names entries (all records of one share their value).
      const uint32_t ids_end = bf->info_map() ? bf->get_num_entry_ids() : records;
      for (uint32_t id = 1; id < ids_end; ++id) {
        TeraCand cand(id, nullptr);
        DastInfoList* l = bf->get_info_list(&cand, &arena);
        uint32_t* ids = nullptr;
        const int n = l ? l->get_single(&ids, &arena) : 0;
        if (n <= 0 || q[ids[0]] <= bound) continue;
        for (int i = 0; i < n; ++i) hit[f][ids[i]] = std::max(hit[f][ids[i]], q[ids[0]]);
        result->add(q[ids[0]], new TeraCand(id, nullptr));
      }
      result->frequent_max = bound;
      result->best_rejected = bound;
      int best_unhit = 0;
      for (uint32_t r = 1; r < records; ++r)
        if (hit[f][r] < 0) best_unhit = std::max(best_unhit, q[r]);
      unhit.push_back(best_unhit);
      graphs.push_back(std::make_unique<TeraScanGraph>(result, "q", 0));
    }
    if (c.one_weight) weights.assign(weights.size(), weights[0]);
    if (c.context) {
      for (uint32_t r = 1; r < records; ++r)
        if (rng() % 2) context_ids.insert(r);
      context_vec.assign(context_ids.begin(), context_ids.end());
      context = std::make_unique<DastInfoList>(static_cast<int>(context_vec.size()),
                                               context_vec.data(), false);
    }
  }

  // The fields of one evaluation (or of the reference).
  // With `cache` the fields keep the qualities they re-evaluate.
  std::vector<std::unique_ptr<DareField>> make(const Case& c, bool cache = false) const {
    std::vector<std::unique_ptr<DareField>> out;
    for (int f = 0; f < c.fields; ++f) {
      DastBaseField* bf = b->get_base_field(f);
      out.push_back(std::make_unique<DareField>(f, bf, confs[f].get(),
                                                static_cast<int>(b->get_num_records())));
      DareField* field = out.back().get();
      EXPECT_SETUP(field->set_weight(weights[f]));
      field->logic_id = tree.get_logic_id(kNames[f]);
      field->rescale_config().shape = c.shapes[f];
      field->rescale_config().threshold = 120;
      EXPECT_EQ(field->update_rescale(), 0);
      EXPECT_EQ(field->set_eval_query(queries[f].get()), 0);
      if (f != c.reeval_only) field->set_scan_graph(graphs[f].get());
      EXPECT_EQ(DareField::set_field_pessimism(f, c.pessimism), 0);
      field->recalculate_base_val(255);
      if (c.unhit_slack >= 0) field->set_unhit_quality(std::min(unhit[f] + c.unhit_slack, 255));
      if (cache) field->create_qual_cache();
    }
    return out;
  }
};

using Groups = std::map<int, std::set<uint32_t>>;

// The records in one side only, with their qualities, for a readable failure.
std::string difference(const Groups& got, const Groups& want) {
  std::map<uint32_t, int> a, b;
  for (const auto& [q, rs] : got)
    for (uint32_t r : rs) a[r] = q;
  for (const auto& [q, rs] : want)
    for (uint32_t r : rs) b[r] = q;
  std::string out;
  int shown = 0;
  for (const auto& [r, q] : a)
    if ((!b.count(r) || b[r] != q) && shown++ < 12)
      out += " got " + std::to_string(r) + "@" + std::to_string(q) +
             (b.count(r) ? " want @" + std::to_string(b[r]) : "");
  for (const auto& [r, q] : b)
    if (!a.count(r) && shown++ < 24)
      out += " missing " + std::to_string(r) + "@" + std::to_string(q);
  return out;
}

Groups groups_of(const TeraResult& r) {
  Groups out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      for (int i = 0; i < n; ++i) EXPECT_TRUE(out[g.qual].insert(ids[i]).second) << ids[i];
    }
  return out;
}

// Every record hit by some field, scored plainly; `quality` takes every such record's quality,
// `want` those that beat the walk's threshold, within the case's limit.
void reference(const Case& c, const Scene& s, std::map<uint32_t, int>* quality, TeraResult* want) {
  auto fields = s.make(c);
  GrandMask ids;
  for (auto& f : fields) ids.set(f->logic_id);
  DareLogicEval eval;
  ASSERT_EQ(eval.build(s.tree, ids), 0);
  // The base value of a field the walk has no hit of.
  auto base_of = [&](int f) -> Value {
    DareField* field = fields[f].get();
    if (f == c.reeval_only) return Value{field->get_weight()} * want->min_value;
    return Value{field->get_weight()} * std::max(field->get_base_val(), 0);
  };
  // The same base values as the evaluation's: a known value equal to its base counts one more.
  for (int f = 0; f < c.fields; ++f)
    EXPECT_SETUP(eval.init_slot(fields[f]->logic_id, base_of(f), fields[f]->get_weight(), false,
                                true, false, false, false, true, true, false));
  int32_t total_weight = 0;
  ASSERT_EQ(eval.calc_node_weights(&total_weight), 0);
  std::vector<Value> values(static_cast<size_t>(eval.num_values()));
  // The walk's bound for a field it does not see a hit of.
  auto bound_of = [&](int f) -> Value {
    DareField* field = fields[f].get();
    if (f != c.reeval_only && s.filter.test(f) && field->get_best_quality() > 0)
      return Value{field->get_weight()} * field->reshape(field->get_best_quality());
    return base_of(f);
  };
  // Unhit leaves stay at their base, as in the walk; only the filters' bounds are set.
  auto set_bounds = [&] {
    const Value fresh = eval.init_slots(values.data());
    for (int f = 0; f < c.fields; ++f)
      if (bound_of(f) != base_of(f))
        EXPECT_SETUP(eval.update_leaf(values.data(), fields[f]->logic_id, bound_of(f)));
    return fresh;
  };
  const Value fresh = set_bounds();
  const Value threshold = std::max<Value>(
      {Value{total_weight} * want->min_value, fresh + 1, eval.get_total_value(values.data()) + 1});
  const uint32_t records = s.b->get_num_records();
  for (uint32_t r = 1; r < records; ++r) {
    bool any = false;
    for (int f = 0; f < c.fields; ++f) any = any || (f != c.reeval_only && s.hit[f][r] >= 0);
    if (!any || (c.context && !s.context_ids.count(r))) continue;
    std::vector<Value> real(static_cast<size_t>(c.fields)), upper(real.size());
    for (int f = 0; f < c.fields; ++f) {
      DareField* field = fields[f].get();
      const int h = f == c.reeval_only ? -1 : s.hit[f][r];
      Value v;
      if (h >= 0) {
        v = Value{field->get_weight()} * field->reshape(h);
        upper[f] = v;
      } else {
        upper[f] = bound_of(f);
        if (c.primary_only[f]) {
          const int at0 = field->reshape(0);
          v = at0 < 0 ? Value{field->get_weight()} * DareField::kNoValue
                      : Value{field->get_weight()} * at0;
        } else {
          v = field->reevaluate(r, 0);
        }
      }
      if (v < 1 && s.filter.test(f)) v = DareField::kNoValue;
      real[f] = v;
    }
    set_bounds();
    for (int f = 0; f < c.fields; ++f)
      if (f != c.reeval_only && s.hit[f][r] >= 0)
        EXPECT_SETUP(eval.update_leaf(values.data(), fields[f]->logic_id, upper[f]));
    const bool stored = eval.get_total_value(values.data()) >= threshold;
    eval.init_slots(values.data());
    for (int f = 0; f < c.fields; ++f)
      EXPECT_SETUP(eval.update_leaf(values.data(), fields[f]->logic_id, real[f]));
    const Value total = eval.get_total_value(values.data());
    const int q =
        total_weight > 0 ? static_cast<int>(std::clamp<Value>(total / total_weight, 0, 255)) : 0;
    (*quality)[r] = q;
    if (stored && want->accept(q)) want->add(q, new TeraCand(r, ";"));
  }
}

// With `strings` 0 the records are only collected by quality, as a search without strings does.
// The result's candidates in their order, each as quality/record.
std::string listing_of(const TeraResult& r) {
  std::string out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      for (int i = 0; i < n; ++i)
        out += " " + std::to_string(g.qual) + "/" + std::to_string(ids[i]);
    }
  return out;
}

// With `listing` the candidates in their order too; with `counters` what phase 2 did.
Groups evaluate(const Case& c, const Scene& s, int parts,
                std::vector<std::unique_ptr<DareField>>* keep, bool cache = false, int strings = 1,
                std::string* listing = nullptr, DareEvaluate::Counters* counters = nullptr) {
  *keep = s.make(c, cache);
  std::vector<DareField*> ptrs;
  for (auto& f : *keep) ptrs.push_back(f.get());
  TeraResult result("q", c.min, c.limit, c.max_dist, nullptr);
  DareEvaluate e(&result, c.fields, ptrs.data(), &s.tree, 0, s.context.get(), s.filter, strings);
  const uint32_t records = s.b->get_num_records();
  std::vector<uint32_t> b;
  for (int p = 0; p <= parts; ++p) b.push_back(static_cast<uint32_t>(records * int64_t{p} / parts));
  EXPECT_EQ(e.set_parts(parts, b.data()), 0);
  EXPECT_EQ(e.do_evaluation(-1), 0);
  if (listing) *listing = listing_of(result);
  if (counters) *counters = e.counters();
  return groups_of(result);
}

constexpr int I = TeraRescaleConfig::IDENTITY, M = TeraRescaleConfig::MANDATORY,
              F = TeraRescaleConfig::FILTER, R = TeraRescaleConfig::RESCALE,
              N = TeraRescaleConfig::NOT;

struct Row {
  Case c;
  bool exact;
  uint32_t seed;
};

void check(const Row& row) {
  const Case& c = row.c;
  const Scene s(c, row.seed);
  std::map<uint32_t, int> quality;
  TeraResult want("q", 1, c.limit, 255, nullptr);
  reference(c, s, &quality, &want);
  const Groups expected = groups_of(want);
  // Collecting, a set goes on with its next field instead of back through the heap: the same
  // records at the same qualities. The collector keeps one candidate per quality, so a limit
  // counts qualities there, and only an unlimited case is compared whole.
  for (int strings : {1, 0}) {
    std::vector<std::unique_ptr<DareField>> fields;
    const Groups got = evaluate(c, s, 1, &fields, false, strings);
    EXPECT_FALSE(got.empty()) << c.logic;
    if (row.exact && (strings || c.limit == Case().limit)) {
      EXPECT_TRUE(got == expected)
          << c.logic << " seed " << row.seed << " strings " << strings << difference(got, expected);
    } else {
      for (const auto& [q, rs] : got)
        for (uint32_t r : rs) {
          ASSERT_TRUE(quality.count(r)) << c.logic << " record " << r;
          EXPECT_EQ(quality[r], q) << c.logic << " record " << r << " strings " << strings;
        }
    }
  }
}

TEST(DareEvaluateOracle, GeneratedBaseAgreesWithPlainScoring) {
  ASSERT_EQ(base().rc, 0);
  // Exact rows: the evaluation finds just the reference's records. Subset rows (pessimism, a
  // field known only by re-evaluation, a shape whose best values lie low): fewer records, each
  // with its exact quality.
  const Row rows[] = {
      {{"(NAME&CITY&KEY)", 3, {I, I, I}, {}}, true, 100},
      {{"(NAME&CITY&KEY)", 3, {I, I, I}, {}, -1, 0, false, 50}, true, 101},
      {{"(NAME&(CITY|KEY))", 3, {F, M, R}, {}}, true, 102},
      {{"(NAME&(CITY|KEY))", 3, {F, M, R}, {}, -1, 0, true, 60}, true, 103},
      {{"((NAME:CITY:KEY))", 3, {I, R, M}, {false, true, false}}, true, 104},
      {{"((NAME|CITY|KEY))", 3, {M, I, I}, {false, false, true}, -1, 0, true}, true, 105},
      {{"(NAME&CITY&KEY&STREET)", 4, {F, I, I, R}, {false, false, false, true}, -1, 0, false, 80},
       true,
       106},
      {{"(NAME&CITY&KEY&STREET&TAG)", 5, {I, I, I, I, I}, {}, -1, 0, true}, true, 107},
      {{"(NAME&!CITY&KEY)", 3, {I, I, I}, {}}, true, 110},
      {{"(NAME&(CITY|STREET)&KEY&TAG)", 5, {I, I, M, I, R}, {}, -1, 0, true}, true, 112},
      // One PLUS group over every field, TAG of few values among them: the group's best
      // operand alone lifts most records above the cut. With one weight each operand counts
      // as itself in the group, else normalised to the group's weight.
      {{"((NAME:CITY:KEY:STREET:TAG))", 5, {I, I, I, I, I}, {}, -1, 0, false, 60, true}, true, 113},
      {{"((NAME:CITY:KEY:STREET:TAG))", 5, {I, I, I, I, I}, {}, -1, 0, true, 100000, true},
       true,
       114},
      {{"((NAME:CITY:KEY:STREET:TAG))", 5, {I, I, I, I, I}, {}, -1, 0, false, 60}, true, 115},
      {{"(KEY&(NAME:CITY:STREET:TAG))", 5, {I, I, I, I, I}, {}, -1, 0, false, 40, true}, true, 116},
      {{"(NAME&CITY&KEY)", 3, {I, I, I}, {}, -1, 40}, false, 111},
      {{"(NAME&(CITY|KEY)&STREET)", 4, {F, I, I, I}, {}, 3, 0, false, 50}, false, 108},
      {{"(NAME&CITY&KEY&STREET&TAG)", 5, {I, N, I, I, I}, {}, 1, 25, true}, false, 109},
  };
  for (const Row& row : rows) check(row);
}

// Parts split the walk and share the finishing; the records, their qualities and what the
// fields learnt while re-evaluating (merged back from the parts' clones) come out the same.
TEST(DareEvaluateOracle, PartsAgreeWithOneIncludingTheQualityCaches) {
  ASSERT_EQ(base().rc, 0);
  const Case cases[] = {
      {"(NAME&(CITY|KEY))", 3, {I, I, I}, {}},
      {"(NAME&CITY&KEY&STREET)", 4, {F, I, R, I}, {false, false, false, true}, -1, 0, true},
  };
  uint32_t seed = 300;
  for (const Case& c : cases) {
    const Scene s(c, seed++);
    std::vector<std::unique_ptr<DareField>> one;
    time_analysis_reset(0);
    time_analysis_set_restricted(0);
    time_analysis_switch(1, 0);
    const Groups first = evaluate(c, s, 1, &one, true);
    std::string labels;
    AceMemPoint* chain = time_analysis_fetch(0);
    for (AceMemPoint* p = chain; p; p = p->link(0))
      labels += std::string(p->label ? p->label : "") + "\n";
    AceMemPoint::remove(chain);
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
    ASSERT_FALSE(first.empty());
    // Every field re-evaluated at all says how often, and how often its cache missed.
    for (int f = 0; f < c.fields; ++f) {
      const std::string line = "Reevaluated " + std::to_string(one[f]->get_num_reevals()) +
                               " times on field '" + kNames[f] + "'. " +
                               std::to_string(one[f]->get_num_misses()) + " cache misses.";
      EXPECT_EQ(labels.find(line) != std::string::npos, one[f]->get_num_reevals() > 0) << line;
    }
    for (int parts : {2, 4, 7}) {
      std::vector<std::unique_ptr<DareField>> many;
      EXPECT_EQ(evaluate(c, s, parts, &many, true), first) << c.logic << " parts " << parts;
      for (int f = 0; f < c.fields; ++f) {
        DastQualityCache* a = one[f]->get_qual_cache();
        DastQualityCache* b = many[f]->get_qual_cache();
        ASSERT_EQ(a == nullptr, b == nullptr) << f;
        if (!a) continue;
        const uint32_t ids = s.b->get_base_field(f)->get_all_base_ids();
        int differ = 0;
        std::string shown;
        for (uint32_t id = 0; id < ids; ++id) {
          // The parts may look at a few entries the single run passes over, and the other way
          // round; what both learnt must agree.
          const DastCacheElement x = a->lookup_elem(id), y = b->lookup_elem(id);
          if (x == y || x.quality < 0 || y.quality < 0) continue;
          if (differ++ < 6)
            shown += " " + std::to_string(id) + ":" + std::to_string(x.quality) + "/" +
                     std::to_string(x.orig) + " vs " + std::to_string(y.quality) + "/" +
                     std::to_string(y.orig);
        }
        EXPECT_EQ(differ, 0) << c.logic << " field " << f << " parts " << parts << shown;
      }
    }
  }
}

// The fast path against the exhaustive one: per logic shape, plus weight, MAX_DIST, number of
// suggestions, with and without strings, in one part and in several, the same records at the
// same qualities (in one part in the same order too), and over the table sets dropped by their
// bounds and fewer re-evaluations (a case may take a few more: the bounds reorder the fields).
// Bounds exact (the best unhit record) or looser. Bounds and the collected minimum act while
// records are only collected (no strings); with strings the walk stays exhaustive, which the
// table holds too. Each fast row twice: by the candidate walk where it applies, and over the
// heap's intervals.
TEST(DareEvaluateOracle, BoundsKeepTheExhaustiveAnswers) {
  ASSERT_EQ(skewed_base().rc, 0);
  struct Shape {
    const char* logic;
    int fields;
    int shapes[kNumBaseFields];
  };
  const Shape shapes[] = {
      {"((NAME:CITY:KEY:STREET:TAG))", 5, {I, I, I, I, I}},
      {"(NAME&CITY&KEY&STREET)", 4, {I, I, I, I}},
      {"(KEY&(NAME:CITY:STREET:TAG))", 5, {I, I, I, I, I}},
      {"(NAME&(CITY|KEY)&STREET)", 4, {I, M, R, I}},
      {"((NAME:CITY:KEY))", 3, {F, I, I}},
  };
  struct Limits {
    int plus_weight, max_dist, limit, min, slack;
  };
  const Limits limits[] = {{80, 50, 5, 1, 0},    {20, 50, 5, 1, 0},    {80, 0, 1, 1, 0},
                           {80, 255, 100, 1, 3}, {20, 255, 1, 150, 0}, {80, 50, 100, 190, 10},
                           {20, 0, 5, 120, 0}};
  DareEvaluate::Counters total;
  int walked = 0, fell_back = 0, batched = 0;
  int64_t most_batched = 0;
  uint32_t seed = 500;
  for (const Shape& shape : shapes)
    for (const Limits& l : limits) {
      Case c{shape.logic, shape.fields, {}, {}};
      std::copy(std::begin(shape.shapes), std::end(shape.shapes), c.shapes);
      c.plus_weight = l.plus_weight;
      c.max_dist = l.max_dist;
      c.limit = l.limit;
      c.min = l.min;
      c.unhit_slack = l.slack;
      c.one_weight = seed % 2 == 0;
      const Scene s(c, seed++, skewed_base());
      for (int parts : {1, 3})
        for (int strings : {1, 0}) {
          const std::string what = std::string(c.logic) + " plus " + std::to_string(l.plus_weight) +
                                   " dist " + std::to_string(l.max_dist) + " limit " +
                                   std::to_string(l.limit) + " min " + std::to_string(l.min) +
                                   " parts " + std::to_string(parts) + " strings " +
                                   std::to_string(strings);
          std::vector<std::unique_ptr<DareField>> a, b, d, e;
          std::string want_order, got_order, heap_order, single_order;
          DareEvaluate::Counters off, on, heap, single;
          DareEvaluate::set_bounds(false);
          const Groups want = evaluate(c, s, parts, &a, false, strings, &want_order, &off);
          DareEvaluate::set_bounds(true);
          const Groups got = evaluate(c, s, parts, &b, false, strings, &got_order, &on);
          // The bounds over the heap's intervals, where the candidate walk would take over.
          DareEvaluate::set_candidate_walk(false);
          const Groups by_heap = evaluate(c, s, parts, &d, false, strings, &heap_order, &heap);
          DareEvaluate::set_candidate_walk(true);
          // The candidate walk scoring its sets one by one, not by batch.
          DareEvaluate::set_batch_scoring(false);
          const Groups by_one = evaluate(c, s, parts, &e, false, strings, &single_order, &single);
          DareEvaluate::set_batch_scoring(true);
          EXPECT_EQ(off.dropped, 0) << what;
          EXPECT_FALSE(off.walk || heap.walk) << what;
          EXPECT_EQ(single.batched, 0) << what;
          EXPECT_TRUE(got == want) << what << difference(got, want);
          EXPECT_TRUE(by_heap == want) << what << difference(by_heap, want);
          EXPECT_TRUE(by_one == want) << what << difference(by_one, want);
          if (parts == 1) EXPECT_EQ(got_order, want_order) << what;
          if (parts == 1) EXPECT_EQ(heap_order, want_order) << what;
          if (parts == 1) EXPECT_EQ(single_order, want_order) << what;
          // Only one part without strings, context or FILTER field may walk the candidates;
          // where it walks, its sets are scored by batch.
          EXPECT_TRUE(on.batched == 0 || on.walk) << what;
          if (on.batched > 0) ++batched;
          most_batched = std::max(most_batched, on.batched);
          if (on.walk) {
            EXPECT_TRUE(parts == 1 && strings == 0 && !s.context) << what;
            EXPECT_TRUE(single.walk) << what;
            ++walked;
          } else if (parts == 1 && strings == 0 && !s.context && shape.shapes[0] != F) {
            ++fell_back;
          }
          total.dropped += on.dropped + heap.dropped;
          if (parts == 1) total.reevaluations += off.reevaluations - heap.reevaluations;
        }
    }
  EXPECT_GT(total.dropped, 0);
  EXPECT_GT(total.reevaluations, 0);
  // The walk ran on most rows it could take (a shape without bounds, such as a NOT, keeps the
  // heap) and on none of the others.
  EXPECT_GT(walked, 0);
  EXPECT_GE(walked, fell_back);
  // Batches scored the walk's sets on some rows, on one at least more than a batch holds, so
  // that the minimum rose between batches.
  EXPECT_GT(batched, 0);
  EXPECT_GT(most_batched, 128);
}

// A bound under the best unhit record's quality is a fault the table must see: some answer
// changes (the test's teeth, not a behaviour to keep).
TEST(DareEvaluateOracle, AnUnsoundBoundChangesAnswers) {
  ASSERT_EQ(skewed_base().rc, 0);
  Case c{"((NAME:CITY:KEY:STREET:TAG))", 5, {I, I, I, I, I}, {}};
  c.limit = 100;
  const Scene s(c, 900, skewed_base());
  std::vector<std::unique_ptr<DareField>> a, b;
  DareEvaluate::set_bounds(false);
  const Groups want = evaluate(c, s, 1, &a, false, 0);
  DareEvaluate::set_bounds(true);
  auto fields = s.make(c);
  std::vector<DareField*> ptrs;
  for (auto& f : fields) {
    f->set_unhit_quality(0);
    ptrs.push_back(f.get());
  }
  TeraResult result("q", c.min, c.limit, c.max_dist, nullptr);
  DareEvaluate e(&result, c.fields, ptrs.data(), &s.tree, 0, nullptr, s.filter, 0);
  const uint32_t bounds[] = {0, s.b->get_num_records()};
  ASSERT_EQ(e.set_parts(1, bounds), 0);
  ASSERT_EQ(e.do_evaluation(-1), 0);
  EXPECT_GT(e.counters().dropped, 0);
  EXPECT_NE(groups_of(result), want);
}

}  // namespace
