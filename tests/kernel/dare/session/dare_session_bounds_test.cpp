// Searches over a base of persons whose values have skewed frequencies (a few first names, last
// names and cities held by many records), answered once by the exhaustive evaluation and once
// with the fields' unhit bounds: for every combination shape, plus weight, MAX_DIST, number of
// suggestions, result type and number of parts, with the number as text or as a key, the same
// suggestions with the same qualities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/syllable_words.h"

namespace {

constexpr int kRecords = 4000;
constexpr int kFields = 5;
const char* const kNames[kFields] = {"FIRST", "LAST", "STREET", "CITY", "NUMBER"};

using Row = std::vector<std::string>;

// Rank r of `n` values drawn with weight 1 / (r + 1).
size_t skewed(std::mt19937& rng, size_t n) {
  const double x = std::uniform_real_distribution<double>(0, 1)(rng);
  return std::min(static_cast<size_t>(std::pow(static_cast<double>(n + 1), x)) - 1, n - 1);
}

const std::vector<Row>& persons() {
  static const std::vector<Row> all = [] {
    std::mt19937 rng(2027);
    const size_t sizes[kFields] = {120, 400, 300, 60, 40};
    std::vector<std::vector<std::string>> words(kFields);
    for (int f = 0; f < kFields; ++f)
      for (size_t i = 0; i < sizes[f]; ++i)
        words[f].push_back(f == 4 ? std::to_string(1 + i * 7)
                                  : syllable_word(rng, 2 + static_cast<int>(rng() % 2)) +
                                        (f == 2 ? "weg" : ""));
    std::vector<Row> out;
    for (int r = 0; r < kRecords; ++r) {
      Row row;
      for (int f = 0; f < kFields; ++f)
        row.push_back(rng() % 40 == 0 ? std::string() : words[f][skewed(rng, words[f].size())]);
      out.push_back(std::move(row));
    }
    return out;
  }();
  return all;
}

// `direct`: NUMBER by its key (the DIRECT method) instead of its text.
built_base::Built make_base(bool direct) {
  std::string tsv;
  for (const Row& p : persons())
    for (int f = 0; f < kFields; ++f) tsv += p[f] + (f + 1 < kFields ? "\t" : "\n");
  std::vector<built_base::FieldSpec> specs(kFields);
  for (int f = 0; f < kFields; ++f) {
    specs[f].name = kNames[f];
    specs[f].method = "Edit";
    specs[f].map = dime_test::letters();
  }
  if (direct) {
    specs[4].method = "DIRECT";
    specs[4].map = nullptr;
  }
  return built_base::build(tsv, specs);
}

const built_base::Built& base(bool direct) {
  static const built_base::Built text = make_base(false), keys = make_base(true);
  return direct ? keys : text;
}

// `min` -1: the combination's default minimum.
std::string session_template(const std::string& logic, int alts, int dist, int min) {
  std::string t = "RUNTIME\t600000\nFIELDS\t{\n";
  for (const char* n : kNames)
    t += std::string("\t") + n + "\t{\n\t\tBUILD_FIELD\t" + n + "\n\t}\n";
  t += "}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tNUM_ALTS\t" + std::to_string(alts) +
       "\n\t\tMAX_DIST\t" + std::to_string(dist) +
       (min >= 0 ? "\n\t\tMIN_CONF\t" + std::to_string(min) : std::string()) +
       "\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t" + logic + "\n\t\t}\n\t}\n}\n";
  return t;
}

// A record's values, each misspelt now and then, a field emptied or two names swapped; every
// fourth query a stranger's values.
Row query_of(std::mt19937& rng) {
  Row q = persons()[rng() % kRecords];
  if (rng() % 4 == 0)
    for (int f = 0; f < kFields; ++f) q[f] = persons()[rng() % kRecords][f];
  for (auto& v : q)
    if (v.size() > 3 && rng() % 2) std::swap(v[1 + rng() % (v.size() - 2)], v[v.size() - 1]);
  if (rng() % 5 == 0) q[rng() % kFields].clear();
  if (rng() % 6 == 0) std::swap(q[0], q[1]);
  return q;
}

// Every suggestion as record/quality/field qualities and its strings, in the result's order.
std::vector<std::string> answers(DastSession* s, const Row& q, int* dropped) {
  const char* values[kFields];
  const char* modes[kFields];
  for (int f = 0; f < kFields; ++f) {
    values[f] = q[f].c_str();
    modes[f] = "APPROX";
  }
  DareMultiQuery query(kFields, values, modes);
  std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
  std::vector<std::string> out;
  if (!r) return {"search failed"};
  *dropped += static_cast<int>(DareEvaluate::last_counters().dropped);
  for (int i = 0; i < r->get_num_suggs(); ++i) {
    const DastSuggestion* g = r->get_sugg(i);
    std::string line = std::to_string(g->get_record_id()) + "/" + std::to_string(g->get_quality());
    for (int f = 0; f < kFields; ++f) {
      const char* text = g->get_field(f);
      line += " " + std::to_string(g->get_field_quality(f)) + ":" + (text ? text : "-");
    }
    out.push_back(line);
  }
  return out;
}

TEST(DastSessionBounds, AnswersEqualTheExhaustiveEvaluation) {
  ASSERT_EQ(base(false).rc, 0);
  ASSERT_EQ(base(true).rc, 0);
  // `unhit`: records per value from which a field takes its unhit bound (0: every field that
  // can; the default leaves this small base without them); `direct`: NUMBER by key.
  constexpr int64_t kDefault = DareSessionField::kUnhitRecordsPerValue;
  struct Config {
    const char* logic;
    int plus_weight, alts, dist, min, result_type, parts;
    int64_t unhit;
    bool direct;
  };
  const Config configs[] = {
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 80, 5, 50, 0, 1, 1, 0, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 80, 5, 50, -1, 3, 1, 0, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 20, 100, 255, -1, 3, 3, 0, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 20, 5, 50, 0, 3, 1, 0, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 80, 100, 255, 0, 4, 1, 0, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 80, 1, 0, 0, 3, 3, 0, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 20, 100, 50, 0, 1, 3, 0, false},
      {"(FIRST&LAST&STREET&CITY&NUMBER)", 80, 5, 50, 0, 3, 1, 0, false},
      {"(FIRST&LAST&STREET&CITY&NUMBER)", 80, 5, 50, -1, 4, 1, 0, false},
      {"(FIRST&LAST&STREET&CITY&NUMBER)", 80, 100, 255, 100, 1, 3, 0, false},
      {"(LAST&(FIRST:STREET:CITY:NUMBER))", 80, 5, 50, 0, 3, 1, 0, false},
      {"(LAST&(FIRST:STREET:CITY:NUMBER))", 20, 1, 0, 0, 4, 1, 0, false},
      {"((FIRST|LAST)&(STREET:CITY:NUMBER))", 80, 5, 255, 0, 3, 1, 0, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 80, 5, 50, 0, 3, 1, kDefault, false},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 80, 5, 50, 0, 1, 1, 0, true},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 20, 100, 255, -1, 3, 3, 0, true},
      {"((FIRST:LAST:STREET:CITY:NUMBER))", 80, 1, 0, 0, 4, 1, kDefault, true},
      {"(FIRST&LAST&STREET&CITY&NUMBER)", 80, 5, 50, 0, 3, 1, 0, true},
      {"((FIRST|LAST)&(STREET:CITY:NUMBER))", 20, 5, 255, 0, 3, 1, 0, true},
  };
  // Base values lowered on purpose (left by another test) would turn the bounds off.
  DareField::init_pessimism();
  std::mt19937 rng(31);
  int dropped = 0, walked = 0, batched = 0;
  for (const Config& c : configs) {
    const int32_t was = DareLogicConfig::get_process_plus_weight();
    DareLogicConfig::set_plus_weight(c.plus_weight);
    DareSessionField::set_unhit_records_per_value(c.unhit);
    DastSession proto(base(c.direct).loaded.get(), false);
    const int configured =
        proto.config_session(session_template(c.logic, c.alts, c.dist, c.min).c_str(), nullptr);
    ASSERT_GE(configured, 0) << c.logic;
    std::unique_ptr<DastSession> off(proto.clone(false, nullptr)), on(proto.clone(false, nullptr));
    DareLogicConfig::set_plus_weight(was);
    ASSERT_TRUE(off && on);
    off->set_result_type(c.result_type);
    on->set_result_type(c.result_type);
    DastParallelResource::set_multifield_eval_parts(c.parts);
    for (int n = 0; n < 12; ++n) {
      const Row q = query_of(rng);
      int ignored = 0;
      DareEvaluate::set_bounds(false);
      std::vector<std::string> want = answers(off.get(), q, &ignored);
      DareEvaluate::set_bounds(true);
      std::vector<std::string> got = answers(on.get(), q, &dropped);
      if (DareEvaluate::last_counters().walk) ++walked;
      if (DareEvaluate::last_counters().batched > 0) ++batched;
      DareEvaluate::set_candidate_walk(false);
      std::vector<std::string> by_heap = answers(on.get(), q, &dropped);
      DareEvaluate::set_candidate_walk(true);
      // The candidate walk scoring its sets one by one.
      DareEvaluate::set_batch_scoring(false);
      std::vector<std::string> by_one = answers(on.get(), q, &dropped);
      DareEvaluate::set_batch_scoring(true);
      // Parts finish records in any order: their ties may come out in another.
      if (c.parts > 1) {
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        std::sort(by_heap.begin(), by_heap.end());
        std::sort(by_one.begin(), by_one.end());
      }
      EXPECT_EQ(by_heap, want) << c.logic << " P " << c.plus_weight << " by the heap";
      EXPECT_EQ(by_one, want) << c.logic << " P " << c.plus_weight << " one set at a time";
      EXPECT_EQ(got, want) << c.logic << " P " << c.plus_weight << " alts " << c.alts << " dist "
                           << c.dist << " type " << c.result_type << " parts " << c.parts
                           << " unhit " << c.unhit << (c.direct ? " direct" : "") << " query "
                           << q[0] << "," << q[1] << "," << q[2] << "," << q[3] << "," << q[4];
    }
  }
  DastParallelResource::set_multifield_eval_parts(1);
  DareSessionField::set_unhit_records_per_value(kDefault);
  // The bounds did drop sets somewhere in the table (else it compared one path with itself),
  // and the candidate walk took some of its searches, scoring their sets by batch.
  EXPECT_GT(dropped, 0);
  EXPECT_GT(walked, 0);
  EXPECT_GT(batched, 0);
}

}  // namespace

// A field takes its unhit bound from its wider recall only where the base holds enough records
// per value for it: on some field with no threshold, on none under a threshold no base reaches.
TEST(DastSessionBounds, UnhitBoundsFollowTheRecordsPerValue) {
  DareField::init_pessimism();
  std::mt19937 rng(77);
  std::vector<Row> queries;
  for (int n = 0; n < 20; ++n) queries.push_back(query_of(rng));
  struct Case {
    int64_t per_value;
    bool bounded;  // whether some text field took a bound
  };
  const Case cases[] = {{0, true}, {int64_t{1} << 30, false}};
  for (const Case& c : cases) {
    DareSessionField::set_unhit_records_per_value(c.per_value);
    DastSession s(base(false).loaded.get(), false);
    ASSERT_GE(
        s.config_session(session_template("((FIRST:LAST:STREET:CITY:NUMBER))", 5, 50, -1).c_str(),
                         nullptr),
        0);
    bool bounded = false;
    for (const Row& q : queries) {
      int ignored = 0;
      ASSERT_NE(answers(&s, q, &ignored), std::vector<std::string>{"search failed"});
      for (const char* name : kNames)
        if (s.get_config().get_session_field(name)->get_dare_field(0)->get_unhit_quality() >= 0)
          bounded = true;
    }
    EXPECT_EQ(bounded, c.bounded) << c.per_value;
  }
  DareSessionField::set_unhit_records_per_value(DareSessionField::kUnhitRecordsPerValue);
}
