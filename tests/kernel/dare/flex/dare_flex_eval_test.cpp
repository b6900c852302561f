// Free-form evaluation end to end over a generated base of NAME, STREET and CITY with a words
// detector: whole-record candidates of misspelt free texts, a plain per-record reference scorer
// as the oracle, parallel parts against one part, query lengths, candidate creation, regions,
// and the session's entry points.
#include "kernel/dare/flex/dare_flex_eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/dime_edit_fixture.h"
#include "testing/flex_base_fixture.h"
#include "testing/succeeded.h"
#include "testing/words_edit_detector.h"

namespace {

using flex_test::misspell;
using flex_test::Row;

// Built on the first call and shared by the tests that use it, as generating 20000 records per
// test would be slow. Tests only read it, and each checks `rc` before using the base. A record id
// is used directly as an index into `rows`.
const flex_test::FlexBase& big() {
  static const flex_test::FlexBase b = flex_test::build(20000);
  return b;
}

// Configures a template session and returns a clone of it, as the template itself ends with this
// function. Null means that the configuration text was refused, with the reasons in `rep`. The
// session works on the base through a raw pointer, so `b` has to outlive it.
std::unique_ptr<DastSession> live(const flex_test::FlexBase& b, const std::string& text,
                                  AceReporter* rep = nullptr) {
  DastSession tmpl(b.base.get(), false);
  if (tmpl.config_session(text.c_str(), rep) < 0) return nullptr;
  return std::unique_ptr<DastSession>(tmpl.clone(false, rep));
}

// A candidate copied out of a result, so that lists from different runs can be compared after
// their results are gone. The order swaps the two sides for the quality only: {250, "b"} sorts
// before {200, "a"}, and within 250 "a" comes before "b". Ids take part last, which makes the
// order total.
struct Cand {
  int quality;
  std::string text;
  std::vector<uint32_t> ids;
  bool operator==(const Cand& o) const {
    return quality == o.quality && text == o.text && ids == o.ids;
  }
  bool operator<(const Cand& o) const {
    return std::tie(o.quality, text, ids) < std::tie(quality, o.text, o.ids);
  }
};

// Best quality first; within a quality by string.
std::vector<Cand> cands_of(const TeraResult* r) {
  std::vector<Cand> out;
  if (!r) return out;
  for (const TeraCandGroup& g : r->group_list())
    for (const TeraCand& c : g) {
      // `get` hands out a pointer to the ids and returns their count. The ids are copied into the
      // vector at once, so the returned list does not depend on the result's memory.
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      out.push_back({g.qual, c.string ? c.string : "", std::vector<uint32_t>(ids, ids + n)});
    }
  // Sorting makes `front()` a best candidate and lets two runs be compared with ==, whatever order
  // their groups and candidates were stored in.
  std::sort(out.begin(), out.end());
  return out;
}

// The string a candidate shows when all three fields were hit. A field without a hit stays empty
// between its separators, so tests of partial hits expect name + ";;" + city instead.
std::string joined(const Row& r) {
  return r.name + ";" + r.street + ";" + r.city;
}

// The misspelt words of a row's values, shuffled.
std::string free_text(const Row& r, std::mt19937& rng) {
  // One word per column, each misspelt once. The order comes from the caller's generator, so a
  // fixed seed repeats the same texts and a failing round can be run again.
  std::vector<std::string> words{misspell(r.name), misspell(r.street), misspell(r.city)};
  std::shuffle(words.begin(), words.end(), rng);
  return words[0] + " " + words[1] + " " + words[2];
}

DareSessionField* field(DastSession* s, const char* name) {
  return s->get_config().get_session_field(name);
}

// A copy of the "free" combination's configuration with limits that let every record through.
std::unique_ptr<DareFlexConfig> open_config(DastSession* s, int min_value = 150) {
  // The limits are changed on a copy because the combination's own configuration belongs to the
  // session and is read by other searches. The result is null when the session has no combination
  // called "free". The high candidate budget matters to the oracle test, which expects no record
  // to be cut off.
  const DastCombination* c = nullptr;
  for (int i = 0; i < s->get_config().get_num_combinations(); ++i)
    if (std::string(s->get_config().get_combination(i)->name) == "free")
      c = s->get_config().get_combination(i);
  if (!c) return nullptr;
  auto cfg = std::make_unique<DareFlexConfig>(&c->flexConfig);
  cfg->minValue = min_value;
  cfg->maxDist = 255;
  cfg->numCands = 1000000;
  return cfg;
}

// Synchronises INPUT and evaluates at once. Other inputs have to be synchronised by the caller
// beforehand. The caller owns the result. INPUT's graph stays in the field afterwards, and
// `Reference` reads it from there. With `strings` false the candidates are collected per quality
// instead of per shown value.
TeraResult* search(DastSession* s, const DareFlexConfig* cfg, const std::string& text,
                   AceReporter* rep = nullptr, bool strings = true) {
  s->sync_field(field(s, "INPUT"), text.c_str(), DastOptions::FS_DETECT, true);
  return s->flexform(cfg, nullptr, strings, rep);
}

// Restores the process-wide parallel settings.
struct Parallel {
  // The destructor sets 1, 1 and 0, not the values found on entry, so an object inside another
  // one's scope would end the outer one's settings too. Tests therefore keep one alive at a time,
  // in its own block.
  Parallel(int collect, int eval, int region) {
    DastParallelResource::set_flexform_collect_parts(collect);
    DastParallelResource::set_flexform_eval_parts(eval);
    DastParallelResource::set_flex_region_parallel(region);
  }
  ~Parallel() {
    DastParallelResource::set_flexform_collect_parts(1);
    DastParallelResource::set_flexform_eval_parts(1);
    DastParallelResource::set_flex_region_parallel(0);
  }
};

// Sets a tracer value for the lifetime of the object. Many of these are not switches but numbers
// the kernel reads, such as a region size. The destructor sets 0, not the earlier value, and
// `name` is kept as a pointer, so it should be a string literal.
struct Trace {
  Trace(const char* name, int level) : name(name) { AceTracer::set(name, level); }
  ~Trace() { AceTracer::set(name, 0); }
  const char* name;
};

// --- End to end --------------------------------------------------------------------------------

TEST(DareFlexEval, MisspeltFreeTextGivesWholeRecords) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s) << rep.all();
  // This test runs with the limits of the session's own configuration, not with `open_config`, so
  // the combination has to be active before its flex configuration is fetched.
  ASSERT_EQ(s->switch_active_combination("free"), 1);
  const DareFlexConfig* cfg = &s->get_config().get_active_combination()->flexConfig;
  std::mt19937 rng(11);
  for (int round = 0; round < 5; ++round) {
    // Gives ids 1 to 20000. Record 0 is left out, here and in the other draws.
    const uint32_t record = 1 + rng() % 20000;
    const Row& row = b.rows[record];
    const std::string text = free_text(row, rng);
    std::unique_ptr<TeraResult> r(search(s.get(), cfg, text, &rep));
    ASSERT_TRUE(r) << text << rep.all();
    EXPECT_STREQ(r->query_string, "INPUT");
    const std::vector<Cand> got = cands_of(r.get());
    ASSERT_FALSE(got.empty()) << text;
    bool found = false;
    // A candidate stands for all records with the same shown values, so the generated record may
    // share it with others. Its ids are ascending, which the binary search relies on. Each other
    // id must then show the very same text, otherwise records were merged wrongly.
    for (const Cand& c : got) {
      if (!std::binary_search(c.ids.begin(), c.ids.end(), record)) continue;
      found = true;
      EXPECT_EQ(c.text, joined(row)) << text;
      // Only equality with the best quality is asked for, not first place: another record can fit
      // the misspelt words equally well and sort before it by text.
      EXPECT_EQ(c.quality, got.front().quality) << "the record is among the best: " << text;
      for (uint32_t id : c.ids) EXPECT_EQ(joined(b.rows[id]), c.text) << id;
    }
    EXPECT_TRUE(found) << text;
  }
  // The same through a control field in DETECT mode: its graph holds the candidates.
  const Row& row = b.rows[4242];
  DareSessionField* in = field(s.get(), "INPUT");
  DareSessionField* ctrl = field(s.get(), "CTRL");
  // INPUT has to be synchronised first, because the control field's query is just the name of the
  // input to evaluate. The result then hangs in the control field's graph and stays owned by it,
  // so it is held by a raw pointer here.
  s->sync_field(in, free_text(row, rng).c_str(), DastOptions::FS_DETECT, true);
  s->sync_field(ctrl, "INPUT", DastOptions::DETECT, false);
  ASSERT_GE(s->control_query(ctrl, &rep), 0) << rep.all();
  ASSERT_TRUE(ctrl->global_graph);
  const TeraResult* cr = ctrl->global_graph->get_first_result();
  ASSERT_TRUE(cr);
  bool found = false;
  for (const Cand& c : cands_of(cr))
    if (std::binary_search(c.ids.begin(), c.ids.end(), 4242u)) found = c.text == joined(row);
  EXPECT_TRUE(found);
}

// The text is given to INPUT alone. STREET and CITY get no query of their own, yet asking for
// their alternatives must find the values that INPUT's free search hit in them.
TEST(DareFlexEval, FreeSearchFieldListsTheOtherFieldsValues) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s);
  const Row& row = b.rows[321];
  std::mt19937 rng(3);
  ASSERT_EQ(s->update("INPUT", free_text(row, rng).c_str(), DastOptions::FS_DETECT, false, &rep), 0)
      << rep.all();
  const int street = s->get_config().get_field_index("STREET");
  const int city = s->get_config().get_field_index("CITY");
  DastResult r(s->get_config().get_num_fields(), 0, 0, 10);
  ASSERT_GE(s->add_flex_candidates(&r, street, field(s.get(), "STREET")), 1);
  ASSERT_GE(s->add_flex_candidates(&r, city, field(s.get(), "CITY")), 1);
  // Looks for the exact base value among the alternatives, not the misspelt word, so it shows that
  // the spelling was resolved. Position and quality are left open.
  auto listed = [&](int f, const std::string& v) {
    for (int i = 0; i < r.get_num_alts(f); ++i)
      if (v == r.get_alt(f, i)->get_rep()) return true;
    return false;
  };
  EXPECT_TRUE(listed(street, row.street));
  EXPECT_TRUE(listed(city, row.city));
}

// --- The oracle ----------------------------------------------------------------------------------

// A plain per-record scorer over the input's graph: per query part the heaviest hit of a field
// value the record holds, every field counted once, the parts' lengths, the model.
struct Reference {
  // One way to explain a query part by a field value of the record. `part` is the graph node the
  // edge starts at, and `contribution` is the reshaped quality times the field's weight: quality
  // 240 at weight 90 gives 21600.
  struct Hit {
    int part, field, contribution, weight;
  };
  std::map<uint32_t, int> quality;  // records with at least one hit
  std::set<uint32_t> ambiguous;     // equal hits competing: left out of the comparison

  // Reads the graph that the last search left in INPUT, so it must be built after `search` with
  // the same text and before the field is synchronised again. The work is done in two passes:
  // first all hits are gathered per record, then each record is scored alone.
  Reference(DastSession* s, const DareFlexConfig* cfg, const std::string& text) {
    DareSessionField* in = field(s, "INPUT");
    const TeraScanGraph* g = in->global_graph;
    const DastBaseRecall* base = s->get_base();
    // Holds only the output fields, by base field id. An edge from a field that is missing here is
    // skipped below, as it could add nothing to a record's score.
    std::map<int, int> weight_of;
    for (int o = 0; o < cfg->numOutputs; ++o)
      weight_of[cfg->outputFields[o].bfid] = cfg->outputFields[o].weight;
    std::map<uint32_t, std::vector<Hit>> hits;
    // Nodes are the borders between parts, so there is one more node than parts: three words give
    // nodes 0 to 3. The last node starts no part and is left out.
    for (int i = 0; i + 1 < g->get_num_nodes(); ++i) {
      for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next) {
        const DareField* df = in->get_dare_field_by_base(e->origin_id);
        if (!e->result || !df || !weight_of.count(e->origin_id)) continue;
        const int w = weight_of[e->origin_id];
        for (const TeraCandGroup& grp : e->result->group_list()) {
          // The field turns the raw quality into the value that counts for scoring. A value of
          // zero or below brings nothing, so such a group is no hit at all, not a hit of worth
          // zero.
          const int c = df->reshape(grp.qual);
          if (c <= 0) continue;
          for (const TeraCand& cand : grp) {
            if (cand.num == 0 || !cand.string) continue;
            AceAttach a;
            uint32_t* records = nullptr;
            // The index gives the records that hold this very string, and each of them receives
            // the hit. A negative count simply runs the loop zero times.
            const int n = base->get_field(e->origin_id)
                              ->get_records_by_string(cand.string, &records, &a, nullptr);
            for (int k = 0; k < n; ++k) hits[records[k]].push_back({i, e->origin_id, c * w, w});
          }
        }
      }
    }
    // Part lengths: the visible characters of every word.
    std::vector<int> lengths;
    // Splits at single blanks, where a run of blanks gives words of length 0 that are dropped.
    // With an extraWeight of 2, the word "main" would count 2 * 255 * 4 = 2040. The position in
    // `lengths` must agree with the node index, since unhit parts are looked up by it.
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find(' ', at);
      const size_t len = (end == std::string::npos ? text.size() : end) - at;
      if (len) lengths.push_back(cfg->extraWeight * 255 * static_cast<int>(len));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    const auto model = TeraEval::fine_model_func(TeraEval::get_model_func(cfg->evalModel, 0));
    for (auto& [record, list] : hits) {
      // Taking the heaviest hit first is what makes this a greedy assignment. The sort leaves the
      // order of equal contributions open, which is why equal competitors are marked below.
      std::sort(list.begin(), list.end(),
                [](const Hit& a, const Hit& b) { return a.contribution > b.contribution; });
      std::set<int> parts, fields;
      long q = 0, m = 0, e = 0;
      for (size_t k = 0; k < list.size(); ++k) {
        const Hit& h = list[k];
        if (parts.count(h.part) || fields.count(h.field)) continue;
        // Two equal hits that want the same part or the same field can be taken in either order,
        // and the choice may change which hits remain possible. Example: 200 for part 0 in field 1
        // and 200 for part 0 in field 2. The evaluator may decide differently, so the record is
        // excluded instead of guessed.
        for (size_t j = k + 1; j < list.size() && list[j].contribution == h.contribution; ++j)
          if (list[j].part == h.part || list[j].field == h.field) ambiguous.insert(record);
        parts.insert(h.part);
        fields.insert(h.field);
        m += h.contribution;
        // A taken hit adds its full possible worth to both `q` and `e`, and its real worth to `m`.
        // At weight 90 and value 240 that is 22950 to `q` and `e`, and 21600 to `m`. The gap
        // between them is the loss from misspelling.
        q += 255 * h.weight;
        e += 255 * h.weight;
      }
      // A query part without a taken hit adds to the query side only. So `q` exceeds `e` when
      // words stay unexplained, and the model can lower the quality for them.
      for (int p = 0; p < static_cast<int>(lengths.size()); ++p)
        if (!parts.count(p)) q += lengths[static_cast<size_t>(p)];
      quality[record] =
          std::clamp(model(static_cast<int>(q), static_cast<int>(m), static_cast<int>(e)), 0, 255);
    }
  }
};

// The comparison goes both ways: each returned record must have the oracle's quality, and each
// record the oracle puts at or above the minimum must be returned. One direction alone would miss
// either invented or lost records.
TEST(DareFlexEval, CandidatesFollowThePlainReferenceScorer) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  // Different weights, so that the fields' hits differ in worth.
  auto s = live(
      b, flex_test::template_text("", {"\t\t\t\t\tWEIGHT\t90\n", "\t\t\t\t\tWEIGHT\t60\n"}), &rep);
  ASSERT_TRUE(s) << rep.all();
  std::mt19937 rng(29);
  size_t compared = 0;
  for (int round = 0; round < 12; ++round) {
    // Words of two records, some misspelt, one maybe repeated, in any order.
    std::vector<std::string> words;
    // Each value is used three times out of four, and half of those are misspelt. This gives texts
    // with missing fields and with words of two records competing for the same field. All six
    // values may drop out, which is why an empty list is skipped.
    for (int k = 0; k < 2; ++k) {
      const Row& row = b.rows[1 + rng() % 20000];
      for (const std::string* v : {&row.name, &row.street, &row.city})
        if (rng() % 4) words.push_back(rng() % 2 ? misspell(*v) : *v);
    }
    if (words.empty()) continue;
    // In one round out of three a word is repeated, so two parts compete for one field. Only one
    // of them can count, and the other has to be charged as unhit.
    if (rng() % 3 == 0) words.push_back(words[rng() % words.size()]);
    std::shuffle(words.begin(), words.end(), rng);
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    // The oracle does not look at this flag, so the qualities must agree with it and without it
    // for the same text.
    for (bool duplicates : {false, true}) {
      auto cfg = open_config(s.get());
      ASSERT_TRUE(cfg);
      if (duplicates) cfg->flags |= DareFlexConfig::USE_DUPLICATES;
      std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), text, &rep));
      ASSERT_TRUE(r) << text << rep.all();
      const Reference ref(s.get(), cfg.get(), text);
      std::map<uint32_t, int> got;
      for (const Cand& c : cands_of(r.get()))
        for (uint32_t id : c.ids) {
          // A record must appear in one candidate only. A second appearance would also overwrite
          // its quality here and hide a wrong first one.
          EXPECT_FALSE(got.count(id)) << "record " << id << " twice: " << text;
          got[id] = c.quality;
          // The placeholder for a blank value must not reach the shown text.
          EXPECT_EQ(c.text.find("-BLANK-"), std::string::npos);
        }
      for (const auto& [record, q] : got) {
        if (ref.ambiguous.count(record)) continue;
        ASSERT_TRUE(ref.quality.count(record)) << record << " " << text;
        EXPECT_EQ(q, ref.quality.at(record)) << record << " " << text;
        ++compared;
      }
      // This direction holds only because the budget of 1000000 candidates is far above the 20000
      // records. With a smaller budget, good records could be missing for a valid reason.
      for (const auto& [record, q] : ref.quality)
        if (q >= cfg->minValue && !ref.ambiguous.count(record))
          EXPECT_TRUE(got.count(record)) << record << " at " << q << ": " << text;
    }
  }
  // Keeps the test from passing on nothing: if most texts were empty or most records ambiguous,
  // the loops above would check very little.
  EXPECT_GT(compared, 100u);
}

// --- Parallel parts ---------------------------------------------------------------------------

struct Outcome {
  std::vector<Cand> cands;
  std::vector<std::string> alternatives;  // what the caches merged back into the graphs
};

// Each run uses a fresh session, so no cache or graph filled by an earlier run can make two
// settings look equal. If the session cannot be made, the outcome is empty, and two empty outcomes
// compare equal. Callers therefore check that the baseline has candidates.
Outcome run(const flex_test::FlexBase& b, const std::string& tmpl, const std::string& text,
            int min_value = 150, int regions = 0) {
  CaptureReporter rep;
  auto s = live(b, tmpl, &rep);
  Outcome out;
  if (!s) return out;
  auto cfg = open_config(s.get(), min_value);
  cfg->numRegions = regions;
  std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), text, &rep));
  out.cands = cands_of(r.get());
  // Read after the search on purpose, since the alternatives come from what the search left in the
  // graphs. Each one becomes a text like "NAME:value/230", and the list is sorted so that only
  // content counts, not the order in which parallel parts were merged.
  DastResult alts(s->get_config().get_num_fields(), 0, 0, 50);
  for (const char* name : {"NAME", "STREET", "CITY"}) {
    const int f = s->get_config().get_field_index(name);
    EXPECT_SETUP(s->add_flex_candidates(&alts, f, field(s.get(), name)));
    for (int i = 0; i < alts.get_num_alts(f); ++i)
      out.alternatives.push_back(std::string(name) + ":" + alts.get_alt(f, i)->get_rep() + "/" +
                                 std::to_string(alts.get_alt(f, i)->get_quality()));
  }
  std::sort(out.alternatives.begin(), out.alternatives.end());
  return out;
}

TEST(DareFlexEval, ParallelPartsGiveWhatOnePartGives) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  std::mt19937 rng(5);
  std::string text;
  // Nine words from three records, so there are several parts to divide and the records compete.
  for (int k = 0; k < 3; ++k) text += (k ? " " : "") + free_text(b.rows[1 + rng() % 20000], rng);
  // STREET secondary: its hits become potentials that re-evaluation resolves record by record.
  const std::string secondary =
      flex_test::template_text("", {"", "\t\t\t\t\tEVALUATION\tSECONDARY\n"});
  std::vector<Cand> direct;
  for (const std::string& tmpl : {flex_test::template_text(), secondary}) {
    Outcome single;
    {
      // The baseline's settings end with this block, before the loops below set their own.
      Parallel p(1, 1, 0);
      single = run(b, tmpl, text);
    }
    ASSERT_FALSE(single.cands.empty()) << text;
    // Streets found again record by record through the caches score as the direct hits do.
    if (direct.empty()) direct = single.cands;
    // For the first template this compares the list with itself. For the second it checks that the
    // detour through potentials and re-evaluation ends at the same candidates and qualities as the
    // direct hits.
    EXPECT_EQ(single.cands, direct);
    for (int collect : {1, 2, 4})
      for (int eval : {1, 4}) {
        // The pair 1 and 1 repeats the baseline, which shows that the result is stable at all
        // before differences are blamed on the number of parts.
        Parallel p(collect, eval, 0);
        const Outcome got = run(b, tmpl, text);
        EXPECT_EQ(got.cands, single.cands) << collect << " " << eval;
        EXPECT_EQ(got.alternatives, single.alternatives) << collect << " " << eval;
      }
  }
  // Regions side by side or one after the other.
  std::string long_text;
  // 25 records give 75 words, more than the 64 parts one evaluation can hold, so the text can only
  // be evaluated in regions.
  for (int k = 0; k < 25; ++k)
    long_text += (k ? " " : "") + free_text(b.rows[1 + rng() % 20000], rng);
  const std::string regions = flex_test::template_text("\t\t\t\tREGION_DETECT\t1\n");
  Trace size("MAX_REGION_SIZE", 6);
  Outcome one;
  {
    Parallel p(1, 1, 0);
    one = run(b, regions, long_text, 100, 4);
  }
  ASSERT_FALSE(one.cands.empty());
  for (int region : {0, 2}) {
    // Only one kind of parallelism is active per round: 0 gives four collect and eval parts with
    // regions one after the other, and 2 gives regions side by side with single parts. A
    // difference then points to its cause.
    Parallel p(region ? 1 : 4, region ? 1 : 4, region);
    const Outcome got = run(b, regions, long_text, 100, 4);
    EXPECT_EQ(got.cands, one.cands) << region;
    EXPECT_EQ(got.alternatives, one.alternatives) << region;
  }
}

// With FLEXFORM_FIELD_SWAP every shown value carries the input and the words that hit it.
TEST(DareFlexEval, FieldTagsNameTheInputAndItsWords) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s);
  const Row& row = b.rows[555];
  const std::string name = misspell(row.name), street = misspell(row.street),
                    city = misspell(row.city);
  auto cfg = open_config(s.get());
  Trace tags("FLEXFORM_FIELD_SWAP", 1);
  // The words go in as city, name, street, while the candidate lists name, street, city. Each tag
  // must therefore follow the word that hit the field, not its position. If the input's index were
  // 0, a city "bern" found by "brn" would show as "bern|0|brn".
  std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), city + " " + name + " " + street, &rep));
  ASSERT_TRUE(r);
  const std::vector<Cand> got = cands_of(r.get());
  ASSERT_FALSE(got.empty());
  const std::string input = std::to_string(s->get_config().get_field_index("INPUT"));
  EXPECT_EQ(got.front().text, row.name + "|" + input + "|" + name + ";" + row.street + "|" + input +
                                  "|" + street + ";" + row.city + "|" + input + "|" + city);
}

// Masks hold base field ids 0 to 63: a field beyond is refused where it enters instead of
// sharing a bit with another field.
TEST(DareFlexEval, FieldIdsBeyondTheMasksAreRefused) {
  DareFlexConfig config(150, 255, 100, -1);
  std::vector<DareFlexConfig::OutputConfig> outs(2);
  // The array belongs to this vector and the configuration only points to it. `numOutputs` starts
  // at 1, so the field with id 64 is hidden while the input side is tested, and is shown later for
  // the output side.
  outs[0].bfid = 0;
  outs[1].bfid = 64;
  outs[1].name = "F64";
  config.outputFields = outs.data();
  config.numOutputs = 1;
  {
    DareFlexEval eval(&config, 65, 100, nullptr, nullptr, true);
    EXPECT_EQ(eval.make_output_fields(), 1);
    // Base field 0 is bit 0, so one output field gives the mask 1. A 64-bit mask ends at bit 63,
    // which leaves no bit for id 64.
    EXPECT_EQ(eval.output_mask(), uint64_t{1});
    eval.init_input_fields(1);
    DareSessionFieldConfig conf{"F", 0, 0, -1, 1};
    DastBaseField wide;
    EXPECT_SETUP(wide.set_name("F64"));
    DareField far(64, &wide, &conf, 100);
    DareField* fields[] = {&far};
    CaptureReporter rep;
    // The input side is the first of two ways in. The refusal must be an error with the field's
    // name in the report, so that the configuration can be corrected.
    EXPECT_EQ(eval.configure_input_field(0, nullptr, 1, fields, 0, DastOptions::FS_DETECT, 0, false,
                                         &rep),
              -1);
    EXPECT_NE(rep.all().find("F64"), std::string::npos) << rep.all();
  }
  config.numOutputs = 2;
  // The output side, with both fields visible. A new evaluator is used, as the first one has
  // already made its output fields.
  DareFlexEval eval(&config, 65, 100, nullptr, nullptr, true);
  CaptureReporter rep;
  EXPECT_EQ(eval.make_output_fields(&rep), -1);
  EXPECT_NE(rep.all().find("'F64' has the base field id 64"), std::string::npos) << rep.all();
  // Detaches the vector's array before the configuration is destroyed, so that the configuration
  // cannot treat it as its own.
  config.outputFields = nullptr;
  config.numOutputs = 0;
}

// --- Query length ------------------------------------------------------------------------------

TEST(DareFlexEval, SixtyFourPartsAtMostWithoutRegions) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s);
  std::mt19937 rng(13);
  // Draws names with repetition, which does not matter here, as only the number of words counts.
  auto text_of = [&](int words) {
    std::string t;
    for (int k = 0; k < words; ++k) t += (k ? " " : "") + misspell(b.names[rng() % b.names.size()]);
    return t;
  };
  for (bool regions : {false, true}) {
    auto cfg = open_config(s.get(), 100);
    if (regions) cfg->flags |= DareFlexConfig::REGION_DETECT;
    {
      // Each length has its own reporter. With a shared one, the message for 65 words could not be
      // told apart from a wrong one for 64.
      CaptureReporter r64;
      std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), text_of(64), &r64));
      ASSERT_TRUE(r) << r64.all();
      EXPECT_EQ(r64.all().find("too long"), std::string::npos);
    }
    CaptureReporter r65;
    std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), text_of(65), &r65));
    // 65 words must give 66 nodes. This confirms that each word became one part and that the limit
    // is really passed by one, before the outcome is judged.
    ASSERT_EQ(field(s.get(), "INPUT")->global_graph->get_num_nodes(), 66);
    if (regions) {
      // The same length gives a result or null depending only on the flag. With regions the limit
      // applies to the parts of a region, so the whole text may be longer.
      EXPECT_TRUE(r) << "detected regions are evaluated: " << r65.all();
    } else {
      EXPECT_FALSE(r);
      EXPECT_NE(r65.all().find("ERROR! Query is too long. Can only handle 64 query words."),
                std::string::npos)
          << r65.all();
    }
  }
}

// --- Candidates --------------------------------------------------------------------------------

TEST(DareFlexEval, CandidateCreation) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s);
  // A name and city shared by several records: the records of equal shown values (STREET not
  // hit) are one candidate, ids ascending.
  std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> twins;
  // Records are visited in ascending order, so each id list is sorted without further work and can
  // be compared directly with a candidate's ids. Record 0 is skipped.
  for (uint32_t r = 1; r < b.rows.size(); ++r) twins[{b.rows[r].name, b.rows[r].city}].push_back(r);
  const std::vector<uint32_t>* shared = nullptr;
  for (const auto& [key, records] : twins)
    if (records.size() >= 3) shared = &records;
  ASSERT_TRUE(shared);
  // `shared` points into `twins`, which stays unchanged from here on. The last pair with at least
  // three records is used, as one record alone would not show the grouping.
  const Row& row = b.rows[shared->front()];
  auto cfg = open_config(s.get());
  std::unique_ptr<TeraResult> r(
      search(s.get(), cfg.get(), misspell(row.city) + " " + misspell(row.name)));
  ASSERT_TRUE(r);
  const std::vector<Cand> got = cands_of(r.get());
  ASSERT_FALSE(got.empty());
  // The empty middle shows that STREET was not hit. The records may live in different streets, yet
  // they are one candidate, because only shown values separate candidates.
  EXPECT_EQ(got.front().text, row.name + ";;" + row.city);
  EXPECT_EQ(got.front().ids, *shared);
  // Collection mode: one candidate per quality group, named by its score.
  std::unique_ptr<TeraResult> collected(
      search(s.get(), cfg.get(), misspell(row.city) + " " + misspell(row.name), &rep, false));
  ASSERT_TRUE(collected);
  std::map<int, std::vector<uint32_t>> by_quality;
  // Builds the expected groups from the first search: the ids of all candidates with equal quality
  // are put together, then sorted below, as joining several ascending lists does not give an
  // ascending one.
  for (const Cand& c : got)
    by_quality[c.quality].insert(by_quality[c.quality].end(), c.ids.begin(), c.ids.end());
  const std::vector<Cand> groups = cands_of(collected.get());
  ASSERT_EQ(groups.size(), by_quality.size());
  for (const Cand& c : groups) {
    EXPECT_EQ(c.text, std::to_string(c.quality));
    std::vector<uint32_t> want = by_quality[c.quality];
    std::sort(want.begin(), want.end());
    EXPECT_EQ(c.ids, want) << c.quality;
  }
  // A budget of one candidate: the best group is completed, later groups are not read.
  ASSERT_GT(by_quality.size(), 1u);
  // The budget is checked between quality groups, not inside one. More than one candidate may come
  // back, so the loop below checks their quality and not their number.
  cfg->numCands = 1;
  std::unique_ptr<TeraResult> one(
      search(s.get(), cfg.get(), misspell(row.city) + " " + misspell(row.name)));
  ASSERT_TRUE(one);
  const std::vector<Cand> best = cands_of(one.get());
  ASSERT_FALSE(best.empty());
  for (const Cand& c : best) EXPECT_EQ(c.quality, got.front().quality);
}

// --- Regions -----------------------------------------------------------------------------------

// The evaluator after `make_fields` for the current INPUT text.
struct Prepared {
  // Stops after the fields are made, so that tests can call region detection alone. It does not
  // synchronise INPUT, which the caller has to do first. `inputs` keeps the return value: the
  // number of inputs, or -1 when they are refused. The reporter is declared first because the
  // constructor body already writes to it.
  Prepared(DastSession* s, const DareFlexConfig* cfg)
      : result("", cfg->minValue, cfg->numCands, cfg->maxDist, nullptr),
        eval(cfg, s->get_base()->get_num_fields(), s->get_num_records(), s->get_base(), nullptr,
             true) {
    inputs = s->make_fields(&eval, &result, nullptr, &rep);
  }
  // The list of regions is owned here. `next` is read before the delete, as the region is gone
  // afterwards.
  ~Prepared() {
    while (list) {
      DareFlexRegion* next = list->next;
      delete list;
      list = next;
    }
  }
  // Returns the regions in list order, which the test compares with the order of acceptance in
  // `plain_regions`. `from` is inclusive and `to` exclusive. The returned count must agree with
  // the list's length.
  std::vector<std::pair<int, int>> detect() {
    const int n = eval.detect_region(&list, &rep);
    std::vector<std::pair<int, int>> out;
    for (DareFlexRegion* r = list; r; r = r->next) out.push_back({r->from, r->to});
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
  }
  CaptureReporter rep;
  TeraResult result;
  DareFlexEval eval;
  DareFlexRegion* list = nullptr;
  int inputs = 0;
};

// Accepted regions by a plain greedy: all candidate regions of 3 parts up to the size, the best
// taken first, a region overlapping used parts cut to its free ends and offered again, one split
// by them dropped.
std::vector<std::pair<int, int>> plain_regions(const std::vector<std::vector<int>>& quals,
                                               const std::vector<int>& fields, int size,
                                               int padding, int wanted) {
  const int n = static_cast<int>(quals.size());
  // Adds up, over the fields, the best value any part in the window has for that field. A second
  // hit in the same field brings nothing. Both ends are inclusive.
  auto score = [&](int from, int to) {
    int s = 0;
    for (int f : fields) {
      int best = 0;
      for (int p = from; p <= to; ++p) best = std::max(best, quals[p][f]);
      s += best;
    }
    return s;
  };
  struct R {
    int from, to, score;
  };
  // With a size of 4, the windows from part 0 are 0..2 and 0..3. With a size below 3 there is
  // none. Windows without any hit are left out at once.
  std::vector<R> open;
  for (int k = 0; k < n; ++k)
    for (int m = k + 2; m < n && m - k + 1 <= size; ++m)
      if (score(k, m) > 0) open.push_back({k, m, score(k, m)});
  std::vector<bool> used(n, false);
  std::vector<std::pair<int, int>> out;
  while (!open.empty() && static_cast<int>(out.size()) < wanted) {
    // Highest score first, then the smaller start, then the smaller end. Fixed tie-breaks are
    // needed because overlapping windows around the same hits often have equal scores.
    auto best = std::min_element(open.begin(), open.end(), [](const R& a, const R& b) {
      return std::tie(b.score, a.from, a.to) < std::tie(a.score, b.from, b.to);
    });
    R r = *best;
    open.erase(best);
    // Used parts are cut from both ends. Example: with 2 and 3 used, window 2..6 becomes 4..6.
    // With only part 4 used nothing is cut, but the window is split and dropped. If all parts are
    // used, `from` passes `to`, and it is dropped as well.
    int from = r.from, to = r.to;
    while (from <= to && used[from]) ++from;
    while (to >= from && used[to]) --to;
    bool split = false;
    for (int p = from; p <= to; ++p) split = split || used[p];
    if (from > to || split) continue;
    // A cut window has lost hits, so it must compete again with its new score and is not accepted
    // directly. It may now be shorter than 3 parts. The loop ends because each window offered
    // again is shorter than before.
    if (from != r.from || to != r.to) {
      if (score(from, to) > 0) open.push_back({from, to, score(from, to)});
      continue;
    }
    // Only the parts without padding are marked as used. Padding may therefore reach into a
    // neighbouring region, and it does not change which regions are found.
    for (int p = from; p <= to; ++p) used[p] = true;
    // Padding is clipped to the query and the end made exclusive. With n = 90 and a padding of 2,
    // parts 1..3 become 0..5 and are returned as {0, 6}.
    out.push_back({std::max(0, from - padding), std::min(to + padding, n - 1) + 1});
  }
  return out;
}

TEST(DareFlexEval, DetectedRegionsFollowThePlainGreedy) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text("", {"\t\t\t\t\tWEIGHT\t80\n"}), &rep);
  ASSERT_TRUE(s);
  std::mt19937 rng(17);
  for (int round = 0; round < 4; ++round) {
    // Records' words among unknown ones, so that regions stand apart.
    std::string text;
    // 90 entries of at least one word each, so the query surely exceeds 64 parts. One in five is
    // replaced by the three words of a record, which forms the dense places a region should settle
    // on.
    for (int k = 0; k < 90; ++k) {
      std::string w = rng() % 3 ? std::string("qq") + std::to_string(rng() % 1000) + "zz"
                                : misspell(b.names[rng() % b.names.size()]);
      if (rng() % 5 == 0) w = free_text(b.rows[1 + rng() % 20000], rng);
      text += (k ? " " : "") + w;
    }
    // Sizes 3 to 10, paddings 0 to 2 and counts 1 to 5. Smaller sizes would leave no window at
    // all. The tracer objects below must stay alive until `detect` has run.
    const int size = 3 + static_cast<int>(rng() % 8), padding = static_cast<int>(rng() % 3);
    const int wanted = 1 + static_cast<int>(rng() % 5);
    Trace t1("MAX_REGION_SIZE", size), t2("REGION_PADDING", padding), t3("FED_MAX_REGION", wanted);
    auto cfg = open_config(s.get());
    cfg->flags |= DareFlexConfig::REGION_DETECT;
    s->sync_field(field(s.get(), "INPUT"), text.c_str(), DastOptions::FS_DETECT, true);
    Prepared p(s.get(), cfg.get());
    ASSERT_EQ(p.inputs, 1) << p.rep.all();
    ASSERT_GT(p.eval.num_query_parts(), 64);
    // The matrix from the graph itself: per part and field the best q x q x weight.
    const TeraScanGraph* g = field(s.get(), "INPUT")->global_graph;
    std::vector<std::vector<int>> quals(static_cast<size_t>(p.eval.num_query_parts()),
                                        std::vector<int>(64, 0));
    std::map<int, int> weight_of;
    std::vector<int> fields;
    for (int o = 0; o < cfg->numOutputs; ++o) {
      weight_of[cfg->outputFields[o].bfid] = cfg->outputFields[o].weight;
      fields.push_back(cfg->outputFields[o].bfid);
    }
    for (int i = 0; i + 1 < g->get_num_nodes(); ++i)
      for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next) {
        if (!e->result || !weight_of.count(e->origin_id)) continue;
        // Only values that come with a hit list count, as others lead to no record. An edge over
        // several parts counts for each of them: one from node 2 to node 4 raises parts 2 and 3.
        // Squaring favours good hits: 250 against 125 counts four times as much.
        const int q = e->result->get_max_value_with_hitlist();
        for (int k = i; k < e->target; ++k)
          quals[k][e->origin_id] =
              std::max(quals[k][e->origin_id], q * q * weight_of[e->origin_id]);
      }
    const auto want = plain_regions(quals, fields, size, padding, wanted);
    EXPECT_EQ(p.detect(), want) << "size " << size << " padding " << padding;
  }
}

TEST(DareFlexEval, RegionCountsStayWithTheirConfiguration) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s);
  std::mt19937 rng(31);
  std::string text;
  for (int k = 0; k < 30; ++k) text += (k ? " " : "") + free_text(b.rows[1 + rng() % 20000], rng);
  s->sync_field(field(s.get(), "INPUT"), text.c_str(), DastOptions::FS_DETECT, true);
  Trace size("MAX_REGION_SIZE", 3);
  auto three = open_config(s.get());
  three->numRegions = 3;
  auto one = open_config(s.get());
  // A count of 0 in the configuration still gives one region, as the expectations below show.
  one->numRegions = 0;
  // In turn: neither configuration's count is left behind for the next.
  for (int round = 0; round < 2; ++round) {
    // Both configurations are used twice in alternation. If detection kept its count in shared
    // state, the second evaluator or the second round would see the other one's number.
    Prepared a(s.get(), three.get());
    EXPECT_EQ(a.detect().size(), 3u);
    Prepared c(s.get(), one.get());
    EXPECT_EQ(c.detect().size(), 1u);
  }
  // On two threads at once.
  Prepared a(s.get(), three.get());
  Prepared c(s.get(), one.get());
  std::vector<std::pair<int, int>> ra, rc;
  std::thread ta([&] { ra = a.detect(); });
  std::thread tc([&] { rc = c.detect(); });
  ta.join();
  tc.join();
  EXPECT_EQ(ra.size(), 3u);
  EXPECT_EQ(rc.size(), 1u);
  // A maximum size of 2 leaves no candidate region: an empty result.
  Trace two("MAX_REGION_SIZE", 2);
  auto cfg = open_config(s.get());
  cfg->flags |= DareFlexConfig::REGION_DETECT;
  std::unique_ptr<TeraResult> r(s->flexform(cfg.get(), nullptr, true, &rep));
  ASSERT_TRUE(r) << rep.all();
  EXPECT_TRUE(cands_of(r.get()).empty());
}

// --- Entry points -----------------------------------------------------------------------------

TEST(DareFlexEval, EntryPoints) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  const Row& row = b.rows[999];
  std::mt19937 rng(41);
  const std::string text = free_text(row, rng);
  {
    // A session context restricted to nothing: no result, the input still synchronised.
    CaptureReporter rep;
    auto s = live(b, flex_test::template_text(), &rep);
    ASSERT_TRUE(s) << rep.all();
    // A default context of no record.
    const uint32_t none[1] = {0};
    const DastInfoList empty(0, none, false);
    ASSERT_EQ(s->set_default_context(&empty), 0);
    ASSERT_TRUE(s->get_context().get_list().is_empty());
    auto cfg = open_config(s.get());
    std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), text, &rep));
    EXPECT_EQ(r, nullptr);
    // The early return for an empty context must come after the inputs were synchronised, so that
    // the field shows the new query even without a result.
    EXPECT_STREQ(field(s.get(), "INPUT")->query, text.c_str());
  }
  {
    // An input without mode is searched with the configured default string and mode.
    CaptureReporter rep;
    auto s = live(b, flex_test::template_text(), &rep);
    auto cfg = open_config(s.get());
    const int input = s->get_config().get_field_index("INPUT");
    ASSERT_EQ(cfg->set_default_string(input, text.c_str()), 0);
    ASSERT_EQ(cfg->set_default_mode(input, DastOptions::FS_DETECT), 0);
    // Nothing is synchronised beforehand here. `flexform` itself has to fill the field from the
    // defaults, and the checks below see both the string and the mode in it.
    std::unique_ptr<TeraResult> r(s->flexform(cfg.get(), nullptr, true, &rep));
    ASSERT_TRUE(r) << rep.all();
    EXPECT_STREQ(field(s.get(), "INPUT")->query, text.c_str());
    EXPECT_EQ(field(s.get(), "INPUT")->mode, DastOptions::FS_DETECT);
    const std::vector<Cand> got = cands_of(r.get());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().text, joined(row));
  }
  {
    // Two inputs: the query string names both; an amortized input whose base field is a
    // free-search field of the other is refused with two warnings.
    const std::string two =
        "FIELDS\t{\n\tINPUT\t{\n\t\tBUILD_FIELD\tNAME\n\t\tFS_FIELDS\t{\n\t\t\tSTREET\t{\n\t\t\t}\n"
        "\t\t}\n\t}\n\tOTHER\t{\n\t\tBUILD_FIELD\tCITY\n\t\tFS_FIELDS\t{\n\t\t\tNAME\t{\n\t\t\t}\n"
        "\t\t}\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(INPUT&"
        "OTHER)\n"
        "\t\t}\n\t}\n\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tFIELDS\t{\n\t\t\t\t"
        "INPUT\t{\n\t\t\t\t}\n\t\t\t\tOTHER\t{\n\t\t\t\t}\n\t\t\t}\n\t\t\tFF_FIELDS\t{"
        "\n\t\t\t\tNAME\t{"
        "\n\t\t\t\t}\n\t\t\t\tSTREET\t{\n\t\t\t\t}\n\t\t\t\tCITY\t{\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}"
        "\n}\n";
    CaptureReporter rep;
    auto s = live(b, two, &rep);
    ASSERT_TRUE(s) << rep.all();
    auto cfg = open_config(s.get());
    // OTHER must have its query before `search` runs, because `search` only synchronises INPUT and
    // then evaluates both inputs together.
    s->sync_field(field(s.get(), "OTHER"), misspell(row.city).c_str(), DastOptions::FS_DETECT,
                  true);
    std::unique_ptr<TeraResult> r(
        search(s.get(), cfg.get(), misspell(row.name) + " " + misspell(row.street), &rep));
    ASSERT_TRUE(r) << rep.all();
    EXPECT_STREQ(r->query_string, "INPUT|OTHER");
    ASSERT_FALSE(cands_of(r.get()).empty());
    EXPECT_EQ(cands_of(r.get()).front().text, joined(row));
    // Switches the live field, after the same session has evaluated the same queries successfully.
    // This flag is then the only difference. It makes NAME an amortized field on INPUT, while
    // OTHER still lists NAME among its free-search fields.
    field(s.get(), "INPUT")->fieldConf.flags |= DareSessionFieldConfig::DETECT_SINGLE;
    CaptureReporter conflict;
    EXPECT_EQ(s->flexform(cfg.get(), nullptr, true, &conflict), nullptr);
    EXPECT_NE(conflict.all().find("Amortized Hits Fields must not be a free search field on "
                                  "another input field in the same FlexForm!"),
              std::string::npos)
        << conflict.all();
    EXPECT_NE(conflict.all().find("Index field 'NAME' is configured as amortized hits field on "
                                  "input field 'INPUT' and as free search field on input field "
                                  "'OTHER'"),
              std::string::npos)
        << conflict.all();
    // The refusal is already made when the fields are set up, where it shows as -1. `flexform`
    // turns it into a null result.
    Prepared p(s.get(), cfg.get());
    EXPECT_EQ(p.inputs, -1);
  }
  {
    // A session over a single record (record 0 of an empty base) gives no result.
    const flex_test::FlexBase tiny = flex_test::build(0);
    ASSERT_EQ(tiny.rc, 0);
    CaptureReporter rep;
    auto s = live(tiny, flex_test::template_text(), &rep);
    ASSERT_TRUE(s) << rep.all();
    auto cfg = open_config(s.get());
    std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), "anything", &rep));
    EXPECT_EQ(r, nullptr);
  }
}

TEST(DareFlexEval, FreeSearchScanOfEmptyAndBlankLedQueries) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  DareSessionField* in = field(s.get(), "INPUT");
  // Searching normally goes through the session. This test calls the field's own steps, so it
  // prepares the caches itself.
  in->prepare_fs_cache(&rep);
  {
    std::unique_ptr<TeraScanGraph> g(in->fs_scan(s->get_base(), "", DastOptions::FS_DETECT, &rep));
    ASSERT_TRUE(g);
    // An empty query gives an existing graph without nodes, not a null pointer. The evaluation
    // step after it must accept this and create no queries, so it cannot count on a first node.
    EXPECT_EQ(g->get_num_nodes(), 0);
    EXPECT_EQ(in->make_eval_queries(DastOptions::FS_DETECT, g.get(), &rep), 0);
  }
}

TEST(DareFlexEval, EntrySideInitialsOfABlankLedPart) {
  // Values that are initials: "k" and "k." as names.
  const flex_test::FlexBase b = flex_test::build(
      200, 5, 50, {{"k", "somestreet", "somecity"}, {"k.", "otherstreet", "somecity"}});
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s) << rep.all();
  DareSessionField* in = field(s.get(), "INPUT");
  in->prepare_fs_cache(&rep);
  const std::string query = "   kxqvzt  mm";
  // The part is given to the edge with its leading blanks. If they were not trimmed, its first
  // character would be a blank and could not agree with the initial "k".
  TeraScanGraph g(0, query.c_str(), 128, 50, 255, -1);
  g.init(3);
  g.create_edge(0, 1, "   kxqvzt", 0, 0, 0);
  // The mask 0x1 selects base field 0, which is NAME. The position 0 is the node whose edges are
  // extended, and it becomes the start in the cache.
  ASSERT_EQ(in->write_entry_side_initial(s->get_base(), &g, 0, 0x1, &rep), 0);
  std::map<std::string, int> found;
  // New results hang on edges beside the one created above, so the whole edge list is walked, and
  // edges with another field, another target or no result are skipped.
  for (const TeraScanGraph::Edge* e = g.get_node(0)->edges; e; e = e->next) {
    if (e->origin_id != 0 || e->target != 1 || !e->result) continue;
    for (const TeraCandGroup& grp : e->result->group_list())
      for (const TeraCand& c : grp) found[c.string ? c.string : ""] = grp.qual;
  }
  // Both initials, each with the trimmed part, at the default initials quality.
  EXPECT_EQ(found, (std::map<std::string, int>{{"k.|kxqvzt", 250}, {"k|kxqvzt", 250}}));
  // Their records went into the flex cache at position 0.
  DastFlexCache* cache = in->get_dare_field_by_base(0)->get_flex_cache();
  ASSERT_TRUE(cache);
  int cached = 0;
  for (uint32_t id = 0; id < cache->get_num_ids(); ++id)
    for (const auto* e = cache->get_entries(id); e; e = e->next)
      cached += e->start == 0 && e->length == 1 && e->quality == 250 ? 1 : 0;
  EXPECT_EQ(cached, 2);
}

// An evaluation field of the mask without flex cache cannot take the entry-side initials: the
// failed insert comes back from the entry-side initials and from all initials of the graph,
// with a line per step.
TEST(DareFlexEval, EntrySideInitialsWithoutFlexCacheFail) {
  const flex_test::FlexBase b = flex_test::build(
      200, 5, 50, {{"k", "somestreet", "somecity"}, {"k.", "otherstreet", "somecity"}});
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s) << rep.all();
  DareSessionField* in = field(s.get(), "INPUT");
  in->prepare_fs_cache(&rep);
  // Removes only the cache and leaves the field and the base values in place. The initials are
  // still found, and the step that fails is the insert.
  in->get_dare_field_by_base(0)->clean_cache();
  ASSERT_EQ(in->get_dare_field_by_base(0)->get_flex_cache(), nullptr);
  const std::string query = "   kxqvzt  mm";
  TeraScanGraph g(0, query.c_str(), 128, 50, 255, -1);
  g.init(3);
  g.create_edge(0, 1, "   kxqvzt", 0, 0, 0);
  {
    // The failure lines go to the default reporter and not to `rep`, so they are caught here. Each
    // block has its own capture, which keeps the lines of the first call out of the second check.
    CaptureDefault errors;
    EXPECT_EQ(in->write_entry_side_initial(s->get_base(), &g, 0, 0x1, &rep), -1);
    EXPECT_NE(errors.all().find("dare->flex_cache_insert(id, quality, position, 1)"),
              std::string::npos)
        << errors.all();
  }
  {
    CaptureDefault errors;
    // One level higher: `add_initials` calls the step above for the positions of the graph. Its -1
    // and the two lines show that the error is passed up and not lost on the way.
    EXPECT_EQ(in->add_initials(s->get_base(), &g, 0x1, &rep), -1);
    EXPECT_NE(errors.all().find("dare->flex_cache_insert"), std::string::npos) << errors.all();
    EXPECT_NE(errors.all().find("write_entry_side_initial(base, graph, position, mask, rep)"),
              std::string::npos)
        << errors.all();
  }
  // With the cache back the same initials are taken.
  in->prepare_fs_cache(&rep);
  EXPECT_EQ(in->write_entry_side_initial(s->get_base(), &g, 0, 0x1, &rep), 0);
}

// Edges whose results hold a candidate marked for re-evaluation get a cache query each; with
// FS_COMPLETE only the edge ending at the last position asks in complete mode.
TEST(DareFlexEval, ReevaluationQueriesPerEdge) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  DareSessionField* in = field(s.get(), "INPUT");
  const std::string name = b.rows[9].name;
  const std::string prefix = name.substr(0, 5);
  const std::string query = prefix + " " + prefix;
  for (int call : {DastOptions::FS_COMPLETE, DastOptions::FS_DETECT}) {
    // Run for each call mode, so the queries counted below are those made in this round.
    in->prepare_fs_cache(&rep);
    TeraScanGraph g(0, query.c_str(), 128, 50, 255, -1);
    g.init(3);
    for (int i = 0; i < 2; ++i) {
      TeraScanGraph::Edge* e = g.create_edge(i, i + 1, prefix.c_str(), 0, 0, 0);
      e->get_result()->allow(1, 10);
      // The string is placed in the arena of the result that takes the candidate, so both live
      // equally long. The candidate holds no record. Only its flag 0x4 matters, which marks it for
      // re-evaluation.
      auto* marked = new TeraCand(0u, e->get_result()->arena.arena.attach(prefix.c_str()));
      marked->flags = 0x4;
      e->add_cand(200, marked);
    }
    // An edge of a field the input does not search gets none.
    g.create_edge(0, 2, query.c_str(), 5, 0, 0)
        ->add_cand(200, new TeraCand(0u, g.arena.arena.attach("x")));
    EXPECT_EQ(in->make_eval_queries(call, &g, &rep), 2) << call;
    std::set<uint32_t> starts;
    for (const DastFlexCache::QueryCache* q =
             in->get_dare_field_by_base(0)->get_flex_cache()->get_query_caches();
         q; q = q->next) {
      EXPECT_EQ(q->length, 1);
      // Penalties count down from 255, so a group of quality 200 gives 255 - 200 = 55.
      EXPECT_EQ(q->penalty, 55) << "the complement of the marked group's quality";
      starts.insert(q->start);
    }
    EXPECT_EQ(starts, (std::set<uint32_t>{0, 1}));
  }
  struct Case {
    int call;
    bool last;
    int mode;
  };
  // Completion only makes sense for the word still being typed, which is the last one. Earlier
  // words in that mode are searched approximately, as in detection. An exact call stays exact.
  const Case cases[] = {{DastOptions::FS_COMPLETE, true, DastOptions::COMPLETE},
                        {DastOptions::FS_COMPLETE, false, DastOptions::APPROX},
                        {DastOptions::FS_DETECT, true, DastOptions::APPROX},
                        {DastOptions::FS_DETECT, false, DastOptions::APPROX},
                        {DastOptions::EXACT, true, DastOptions::EXACT}};
  for (const Case& c : cases)
    EXPECT_EQ(DareSessionField::eval_query_mode(c.call, c.last), c.mode) << c.call << c.last;
}

TEST(DareFlexEval, AlternativesOfAControlField) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s);
  std::mt19937 rng(7);
  const uint32_t records[] = {11, 222, 3333};
  std::string whole;
  // The bar separates whole alternatives, while blanks separate the words inside one. Each
  // record's text is therefore evaluated as a query of its own, which gives the return value 3.
  for (uint32_t r : records) whole += (whole.empty() ? "" : "|") + free_text(b.rows[r], rng);
  DareSessionField* in = field(s.get(), "INPUT");
  s->sync_field(in, whole.c_str(), DastOptions::FS_DETECT, true);
  EXPECT_EQ(s->evaluate_flexform_alternatives("CTRL", "INPUT", "DETECT", &rep), 3) << rep.all();
  // The alternatives are evaluated one by one through the same input field, so its original query
  // has to be back in place at the end.
  EXPECT_STREQ(in->query, whole.c_str());
  DareSessionField* ctrl = field(s.get(), "CTRL");
  ASSERT_TRUE(ctrl->global_graph);
  const TeraResult* merged = ctrl->global_graph->get_first_result();
  ASSERT_TRUE(merged);
  std::set<std::string> strings;
  for (const Cand& c : cands_of(merged)) strings.insert(c.text);
  for (uint32_t r : records) EXPECT_TRUE(strings.count(joined(b.rows[r]))) << r;
  ASSERT_TRUE(in->global_graph);
  // A single text of three words already needs 4 nodes, so this is a lower bound for the merged
  // graph.
  EXPECT_GE(in->global_graph->get_num_nodes(), 4) << "the three graphs merged";
}

// The explanation lines: the verbose record's overview, field swaps, and the regions found.
TEST(DareFlexEval, ExplanationLines) {
  const auto& b = big();
  ASSERT_EQ(b.rc, 0);
  CaptureReporter rep;
  auto s = live(b, flex_test::template_text(), &rep);
  ASSERT_TRUE(s);
  std::mt19937 rng(47);
  const uint32_t record = 2024;
  {
    // Explanation lines go to the default reporter, so they are caught here and not in `rep`. The
    // value of the verbose trace is the id of the record to explain, which is why the record's own
    // text is searched.
    CaptureDefault def;
    Trace verbose("FLEXFORM_VERBOSE", static_cast<int>(record));
    Trace swaps("FLEXFORM_FIELD_SWAP_VERBOSE", 1);
    auto cfg = open_config(s.get());
    std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), free_text(b.rows[record], rng), &rep));
    ASSERT_TRUE(r);
    EXPECT_NE(def.all().find("Suggestion Calculation Overview (control field result)"),
              std::string::npos);
  }
  {
    CaptureDefault def;
    Trace print("PRINT_FLEX_REGIONS", 1);
    Trace size("MAX_REGION_SIZE", 4);
    std::string text;
    // 75 words, so detection has enough parts to print its table of qualities and to choose
    // regions.
    for (int k = 0; k < 25; ++k) text += (k ? " " : "") + free_text(b.rows[1 + rng() % 20000], rng);
    auto cfg = open_config(s.get());
    cfg->flags |= DareFlexConfig::REGION_DETECT;
    std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), text, &rep));
    ASSERT_TRUE(r);
    EXPECT_NE(def.all().find("[REGION] quals(  0) |"), std::string::npos);
    EXPECT_NE(def.all().find("Found a region from "), std::string::npos);
    EXPECT_NE(def.all().find("Query string over the region: "), std::string::npos);
  }
}

// --- Amortized single-word hits ---------------------------------------------------------------

// NAME holds one or two words per record and is searched by words with direct hit lists for
// single words; STREET and CITY as in the generated base, with the words detector over those two.
flex_test::FlexBase words_base(int records, bool two_words, uint32_t seed = 17) {
  flex_test::FlexBase b;
  std::mt19937 rng(seed);
  std::set<std::string> taken;
  const std::vector<std::string> first = flex_test::vocabulary(rng, 60, &taken);
  const std::vector<std::string> last = flex_test::vocabulary(rng, 200, &taken);
  b.streets = flex_test::vocabulary(rng, 200, &taken);
  b.cities = flex_test::vocabulary(rng, 50, &taken);
  std::string tsv;
  for (int r = 0; r < records; ++r) {
    std::string name = last[rng() % last.size()];
    // The second vocabulary is used in both variants, so the last word is the one part the names
    // have in common. First words come from only 60 values and are thus shared by many records.
    if (two_words) name = first[rng() % first.size()] + " " + name;
    Row row{name, b.streets[rng() % b.streets.size()], b.cities[rng() % b.cities.size()]};
    tsv += row.name + "\t" + row.street + "\t" + row.city + "\n";
    b.rows.push_back(row);
  }
  std::vector<built_base::FieldSpec> specs(3);
  specs[0].name = "NAME";
  specs[0].method = "WORDS";
  specs[0].type = "basic|changing|full|indexed";  // what single-word detection needs
  specs[0].build_options = "-single_hits";
  specs[0].map = dime_test::letters();
  specs[1].name = "STREET";
  specs[2].name = "CITY";
  b.dir = std::make_unique<TempDir>();
  const std::string d = b.dir->path().string();
  built_base::write_file(d + "/data.txt", tsv);
  b.base = built_base::configure(d, specs);
  if (!b.base) return b;
  // The order of the steps matters: the detector is assigned to its fields and configured before
  // the data is read, then the access structures are made, and the detector itself is built last
  // from the finished base.
  const char* detected[] = {"STREET", "CITY"};
  if ((b.rc = b.base->assign_detector("words", DastBase::kIndexDetector, nullptr, 2, detected, 0,
                                      nullptr, nullptr, false, nullptr)) < 0)
    return b;
  EXPECT_SETUP(b.base->configure_detector(0, new WordsEditDetector()));
  const std::string stem = d + "/base";
  if ((b.rc = b.base->make((d + "/data.txt").c_str(), "NONE", nullptr, stem.c_str(), nullptr,
                           nullptr)) < 0)
    return b;
  if ((b.rc = b.base->make_all_access(nullptr)) < 0) return b;
  b.rc = b.base->make_detector(0, nullptr);
  // A positive return value is no error, but the tests compare with 0, so it is evened out here.
  if (b.rc >= 0) b.rc = 0;
  return b;
}

// The free-form template with INPUT's own field (NAME) searched for single words, or not.
std::string single_words_template(bool amortized) {
  std::string t = flex_test::template_text();
  const std::string head = "\tINPUT\t{\n\t\tBUILD_FIELD\tNAME\n";
  const size_t at = t.find(head);
  if (amortized && at != std::string::npos) t.insert(at + head.size(), "\t\tDETECT_SINGLE\t1\n");
  return t;
}

// Every word misspelt.
std::string misspelt_words(const std::string& text) {
  std::string out;
  for (const auto& [from, to] : words_detector::words_of(text.c_str()))
    out += (out.empty() ? "" : " ") + misspell(text.substr(from, to - from));
  return out;
}

// Amortized NAME hits are collected on an estimate and scored exactly per record afterwards;
// the exact score of a value the words match one by one is what the plain search gives it.
TEST(DareFlexEval, AmortizedSingleWordHitsScoreAsThePlainSearch) {
  for (bool two_words : {false, true}) {
    const flex_test::FlexBase b = words_base(3000, two_words);
    ASSERT_EQ(b.rc, 0);
    std::mt19937 rng(23);
    for (int round = 0; round < 6; ++round) {
      // Three forms over six rounds: rounds 0 to 5 use forms 0, 1, 2, 0, 1, 2, and the odd rounds
      // are misspelt. Each form is thus tested once with exact and once with misspelt names.
      const uint32_t record = 1 + rng() % 3000;
      const Row& row = b.rows[record];
      const std::string name = round % 2 ? misspelt_words(row.name) : row.name;
      std::vector<std::string> texts{
          name + " " + misspell(row.street) + " " + misspell(row.city),
          misspell(row.city) + " " + name,
          name,
      };
      const std::string& text = texts[static_cast<size_t>(round) % texts.size()];
      SCOPED_TRACE(text);
      std::map<bool, std::vector<Cand>> got;
      for (bool amortized : {false, true}) {
        for (int parts : {1, 3}) {
          // Collection and evaluation are divided equally, and the settings end with each turn of
          // the loop. The turn with one part comes first and is stored, and the one with three
          // parts is compared with it.
          Parallel p(parts, parts, 0);
          CaptureReporter rep;
          auto s = live(b, single_words_template(amortized), &rep);
          ASSERT_TRUE(s) << rep.all();
          auto cfg = open_config(s.get());
          std::unique_ptr<TeraResult> r(search(s.get(), cfg.get(), text, &rep));
          ASSERT_TRUE(r) << amortized << rep.all();
          const std::vector<Cand> cands = cands_of(r.get());
          if (parts == 1) got[amortized] = cands;
          EXPECT_EQ(cands, got[amortized]) << amortized << " in " << parts << " parts";
        }
        const std::vector<Cand>& cands = got[amortized];
        ASSERT_FALSE(cands.empty()) << amortized;
        // The generator's record comes back whole, among the best.
        const std::string whole = text.find(' ') == std::string::npos || text == name
                                      ? row.name + ";;"
                                  : text == texts[0] ? joined(row)
                                                     : row.name + ";;" + row.city;
        bool found = false;
        for (const Cand& c : cands)
          if (std::binary_search(c.ids.begin(), c.ids.end(), record)) {
            found = true;
            EXPECT_EQ(c.text, whole) << amortized;
            EXPECT_EQ(c.quality, cands.front().quality) << amortized;
          }
        EXPECT_TRUE(found) << amortized;
      }
      // The lists must agree fully, in quality, text and ids. This is stronger than finding the
      // record, as an estimate left in place of an exact score would show up on any other record.
      EXPECT_EQ(got[true], got[false]);
    }
  }
}

// The amortized input second, its parts after the first input's: the same agreement.
TEST(DareFlexEval, AmortizedSecondInputScoresAsThePlainSearch) {
  const flex_test::FlexBase b = words_base(3000, true);
  ASSERT_EQ(b.rc, 0);
  // NAME is searched by OTHER alone and is not a free-search field of INPUT. Otherwise the
  // amortized variant would be refused as a conflict between the inputs.
  auto two = [](bool amortized) {
    return "FIELDS\t{\n\tINPUT\t{\n\t\tBUILD_FIELD\tSTREET\n\t\tFS_FIELDS\t{\n\t\t\tCITY\t{\n"
           "\t\t\t}\n\t\t}\n\t}\n\tOTHER\t{\n\t\tBUILD_FIELD\tNAME\n" +
           std::string(amortized ? "\t\tDETECT_SINGLE\t1\n" : "") +
           "\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t"
           "(INPUT&OTHER)\n\t\t}\n\t}\n\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tFIELDS\t{\n\t\t\t\t"
           "INPUT\t{\n\t\t\t\t}\n\t\t\t\tOTHER\t{\n\t\t\t\t}\n\t\t\t}\n\t\t\tFF_FIELDS\t{\n"
           "\t\t\t\tNAME\t{\n\t\t\t\t}\n\t\t\t\tSTREET\t{\n\t\t\t\t}\n\t\t\t\tCITY\t{\n\t\t\t\t}\n"
           "\t\t\t}\n\t\t}\n\t}\n}\n";
  };
  std::mt19937 rng(31);
  for (int round = 0; round < 3; ++round) {
    const uint32_t record = 1 + rng() % 3000;
    const Row& row = b.rows[record];
    const std::string name = round % 2 ? misspelt_words(row.name) : row.name;
    SCOPED_TRACE(name);
    std::map<bool, std::vector<Cand>> got;
    for (bool amortized : {false, true}) {
      CaptureReporter rep;
      auto s = live(b, two(amortized), &rep);
      ASSERT_TRUE(s) << rep.all();
      auto cfg = open_config(s.get());
      // OTHER is filled first, since `search` only fills INPUT. Its parts then follow INPUT's two
      // words, so the amortized hits do not start at part 0, and a missing offset would credit
      // them to the street or city word.
      s->sync_field(field(s.get(), "OTHER"), name.c_str(), DastOptions::FS_DETECT, true);
      std::unique_ptr<TeraResult> r(
          search(s.get(), cfg.get(), misspell(row.street) + " " + misspell(row.city), &rep));
      ASSERT_TRUE(r) << rep.all();
      EXPECT_STREQ(r->query_string, "INPUT|OTHER");
      got[amortized] = cands_of(r.get());
      ASSERT_FALSE(got[amortized].empty()) << amortized;
      EXPECT_EQ(got[amortized].front().text, joined(row)) << amortized;
      EXPECT_TRUE(std::binary_search(got[amortized].front().ids.begin(),
                                     got[amortized].front().ids.end(), record));
    }
    // The two variants ran in separate sessions on the same base and texts, so complete equality
    // is expected, not just the same best candidate.
    EXPECT_EQ(got[true], got[false]);
  }
}

}  // namespace
