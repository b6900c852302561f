// Free-form inputs and outputs on a small built base: part lengths, the quality matrix against
// a plain maximum, the amortized estimate through a real WORDS field, the links between inputs
// and outputs, the record lookups that update an interval, field texts with aliases, and the
// way candidates found in re-evaluation return to the inputs' graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/flex/dare_flex_input.h"
#include "kernel/dare/flex/dare_flex_output.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/alias_test_generator.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/dime_edit_fixture.h"
#include "testing/scan_graph_fixture.h"
#include "testing/succeeded.h"

namespace {

enum : int { NAME = 0, TEXT = 1, CITY = 2 };

// Records 1-6. NAME holds several values per record and global aliases (bob stands for
// robert and bert); TEXT is searched by words. With `generated` every NAME value also gets an
// artificial alias id (an alias candidate) that stands for its upper-cased form.
built_base::Built build(bool generated) {
  ScopedNative native(DastAliasGenerator::FIRSTNAME);
  std::vector<built_base::FieldSpec> specs(3);
  specs[NAME].name = "NAME";
  specs[NAME].global_alias = "bob\t10\trobert\nbob\t20\tbert\n";
  if (generated) specs[NAME].alias_generator = "FIRSTNAME";
  specs[TEXT].name = "TEXT";
  specs[TEXT].method = "WORDS";
  specs[CITY].name = "CITY";
  for (auto& s : specs) {
    if (s.method == "EDIT") s.method = "Edit";
    s.map = dime_test::letters();
  }
  return built_base::build(
      "kiel|bonn|ulm\tred tree\tberlin\n"
      "bob\tblue sky\tbonn\n"
      "robert\tgreen tree\tbonn\n"
      "bert\tred sky\tulm\n"
      "\ttree\tkiel\n"
      "ulm|kiel\tred green tree\tberlin\n",
      specs);
}

const built_base::Built& base() {
  static const built_base::Built b = build(false);
  return b;
}

const built_base::Built& generated_base() {
  static const built_base::Built b = build(true);
  return b;
}

DastBaseField* field(int f) {
  return base().loaded->get_base_field(f);
}

uint32_t id_of(int f, const char* text) {
  return static_cast<uint32_t>(field(f)->get_base_id(text, nullptr));
}

std::vector<uint32_t> ids_of(int f, uint32_t record) {
  AceAttach a;
  uint32_t buffer[256];
  const uint32_t* ids = nullptr;
  const int n = field(f)->get_base_ids(record, &ids, &a, buffer, 256, nullptr, nullptr, false);
  return n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>{};
}

// A 64-part interval block at `record`.
struct Interval {
  explicit Interval(uint32_t record = 0) : words((DareFlexInterval::size_for(64) + 7) / 8) {
    get()->clear(64);
    get()->first_record = record;
    get()->end_record = record + 1;
  }
  DareFlexInterval* get() { return reinterpret_cast<DareFlexInterval*>(words.data()); }
  DareFlexInterval* operator->() { return get(); }
  std::vector<uint64_t> words;
};

// Session fields over base fields, each with a flex cache.
struct Fields {
  DareField* add(int f, bool flex = true) {
    all.push_back(std::make_unique<DareField>(f, field(f), &conf, 0));
    if (flex) EXPECT_EQ(all.back()->create_flex_cache(), 0);
    return all.back().get();
  }
  DareSessionFieldConfig conf{"F", 0, 0, -1, 1};
  std::vector<std::unique_ptr<DareField>> all;
};

int32_t word(int field, int confidence, int contribution) {
  return static_cast<int32_t>((static_cast<uint32_t>(field) << 24) |
                              (static_cast<uint32_t>(confidence) << 16) |
                              static_cast<uint32_t>(contribution));
}

// ---- inputs ----

TEST(DareFlexInput, PartLengthsCountVisibleCharacters) {
  struct Case {
    const char* query;
    std::vector<int> positions;
    int first_part, extra;
    std::vector<int> want;  // from first_part on
  };
  const Case cases[] = {
      {"a\tb ", {0, 4}, 0, 5, {2550}},
      {" \t\r\n\v\f", {0, 6}, 1, 5, {0}},
      {"new york city", {0, 3, 8, 13}, 2, 3, {3 * 3 * 255, 3 * 4 * 255, 3 * 4 * 255}},
      {"ab", {0, 9}, 0, 1, {2 * 255}},  // a node beyond the text stops at its end
  };
  for (const Case& c : cases) {
    std::unique_ptr<TeraScanGraph> g(tera_test::graph_at(c.positions, c.query));
    DareFlexInputField in;
    in.configure_field(g.get(), 0, nullptr, c.first_part, DastOptions::FS_DETECT, 0);
    std::vector<int> lengths(8, -7);
    EXPECT_EQ(in.set_query_part_lengths(lengths.data(), c.extra), static_cast<int>(c.want.size()))
        << c.query;
    for (size_t k = 0; k < c.want.size(); ++k)
      EXPECT_EQ(lengths[c.first_part + k], c.want[k]) << c.query << " part " << k;
    EXPECT_EQ(lengths[c.first_part + c.want.size()], -7) << c.query;
    if (c.first_part) EXPECT_EQ(lengths[c.first_part - 1], -7) << c.query;
  }
  DareFlexInputField none;
  none.configure_field(nullptr, 0, nullptr, 0, DastOptions::FS_DETECT, 0);
  int untouched = -7;
  EXPECT_EQ(none.set_query_part_lengths(&untouched, 5), 0);
  EXPECT_EQ(untouched, -7);
}

// Random edges of the input's fields against a plain maximum over them.
TEST(DareFlexInput, QualsMatrixIsThePlainMaximumOverEdges) {
  Fields fs;
  DareField* fields[] = {fs.add(NAME, false), fs.add(CITY, false)};
  DareFlexOutputField outs[2];
  const int weights[] = {70, 200};
  for (int o = 0; o < 2; ++o) {
    outs[o].init_input_arrays(1);
    outs[o].configure_field(fields[o]->get_base_field_id(), weights[o]);
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    for (int o = 0; o < 2; ++o) outs[o].configure_field(fields[o]->get_base_field_id(), weights[o]);
    const int nodes = 2 + static_cast<int>(rng() % 5);
    const int first = static_cast<int>(rng() % 3);
    std::vector<int> positions;
    for (int i = 0; i < nodes; ++i) positions.push_back(2 * i);
    std::unique_ptr<TeraScanGraph> g(tera_test::graph_at(positions, "aa bb cc dd ee"));
    struct Seen {
      int from, to, f, q;
    };
    std::vector<Seen> edges;
    for (int e = 0, n = static_cast<int>(rng() % 7); e < n; ++e) {
      const int from = static_cast<int>(rng() % (nodes - 1));
      const int to = from + 1 + static_cast<int>(rng() % (nodes - 1 - from));
      const int f = fields[rng() % 2]->get_base_field_id();
      TeraScanGraph::Edge* edge = g->get_edge(from, to, f, 0, 0);
      if (!edge) edge = g->create_edge(from, to, "q", f, 0, 0);
      const int q = 128 + static_cast<int>(rng() % 128);
      // Candidates without records do not count.
      const bool records = rng() % 4 != 0;
      TeraCand* c = records ? tera_test::text_cand(edge->get_result(), "x", 3)
                            : TeraCand::create_entry_cand(4);
      if (!records) c->num = 0;
      edge->add_cand(q, c);
      if (records) edges.push_back({from, to, f, q});
    }
    DareFlexInputField in;
    in.configure_field(g.get(), 2, fields, first, DastOptions::FS_DETECT, 0);
    ASSERT_EQ(in.finalize(outs, 2), 0);
    const int rows = first + nodes;
    std::vector<std::vector<int>> cells(rows, std::vector<int>(4, 0));
    std::vector<int*> matrix;
    for (auto& r : cells) matrix.push_back(r.data());
    ASSERT_EQ(in.calculate_quals_matrix(matrix.data(), nullptr), 0);
    std::vector<std::vector<int>> want(rows, std::vector<int>(4, 0));
    for (const Seen& s : edges)
      for (int k = s.from; k < s.to; ++k) {
        const int w = s.f == fields[0]->get_base_field_id() ? weights[0] : weights[1];
        want[first + k][s.f] = std::max(want[first + k][s.f], s.q * s.q * w);
      }
    ASSERT_EQ(cells, want) << "round " << round;
  }
}

TEST(DareFlexInput, UnknownBaseFieldIsWarnedAndRefused) {
  Fields fs;
  DareField* fields[] = {fs.add(NAME, false)};
  std::unique_ptr<TeraScanGraph> g(tera_test::graph_at({0, 2}, "ab"));
  TeraScanGraph::Edge* e = g->create_edge(0, 1, "q", TEXT, 0, 0);
  e->add_cand(200, tera_test::text_cand(e->get_result(), "x"));
  DareFlexInputField in;
  in.configure_field(g.get(), 1, fields, 0, DastOptions::FS_DETECT, 0);
  int row[4] = {}, *matrix[] = {row};
  CaptureReporter rep;
  CaptureDefault def;
  EXPECT_EQ(in.calculate_quals_matrix(matrix, &rep), -1);
  EXPECT_NE(rep.all().find("ERROR! Cannot assign output field for base field ID 1"),
            std::string::npos);
  EXPECT_NE(def.all().find("idx = get_field_idx(bfid, rep)"), std::string::npos);
  // The lookups by base field.
  int weight = -1;
  EXPECT_EQ(in.get_dare_field_and_weight(&weight, NAME, &rep), fields[0]);
  EXPECT_EQ(weight, 0);  // NAME is no output here
  rep.clear();
  EXPECT_EQ(in.get_dare_field_and_weight(&weight, CITY, &rep), nullptr);
  EXPECT_EQ(in.get_field_idx(CITY, &rep), -1);
  EXPECT_EQ(in.get_dare_field(CITY), nullptr);
  EXPECT_NE(rep.all().find("base field ID 2"), std::string::npos);
  EXPECT_EQ(in.get_first_base_field_id(), NAME);
  DareFlexInputField empty;
  EXPECT_EQ(empty.get_first_base_field_id(), -1);
}

TEST(DareFlexInput, QueryWordsAndReevaluatedCandidates) {
  std::unique_ptr<TeraScanGraph> g(tera_test::graph_at({0, 5, 10, 14}, "new  york city"));
  DareFlexInputField in;
  in.configure_field(g.get(), 0, nullptr, 3, DastOptions::FS_DETECT, 4);
  AceAttach a;
  EXPECT_STREQ(in.get_query_word(3, 4, &a), "new  ");
  EXPECT_STREQ(in.get_query_word(4, 6, &a), "york city");
  EXPECT_EQ(in.get_query_word(1, 4, &a), nullptr);  // before the input's parts
  EXPECT_EQ(in.get_session_field(), 4);
  // Two lists: the second repeats an edge of the first and adds one.
  TeraScanGraph source(TeraScanGraph::CHAR_POSITIONS, "x", 0, 1000, 255, 0);
  source.init(3);
  auto list = [&](std::vector<std::pair<int, const char*>> edges) {
    TeraScanGraph::Edge* head = nullptr;
    for (auto [target, text] : edges) {
      TeraScanGraph::Edge* e = source.create_edge(0, target, "q", NAME, 0, 0);
      source.get_node(0)->detach_edge_list();
      e->add_cand(150, tera_test::text_cand(e->get_result(), text));
      e->next = head;
      head = e;
    }
    return head;
  };
  EXPECT_EQ(in.add_reevaluated_cands(1, list({{2, "york"}})), 0);
  EXPECT_EQ(in.add_reevaluated_cands(1, list({{2, "yorc"}, {3, "york city"}})), 0);
  EXPECT_EQ(g->get_node(1)->num_edges, 2);
  EXPECT_EQ(tera_test::seen(g.get()),
            (std::vector<tera_test::Seen>{
                {1, 2, "yorc", 150}, {1, 2, "york", 150}, {1, 3, "york city", 150}}));
  CaptureDefault def;
  EXPECT_EQ(in.add_reevaluated_cands(7, list({{1, "lost"}})), -1);  // deleted, not leaked
}

// The amortized estimate through the WORDS field's own query.
TEST(DareFlexInput, AmortizedHitThroughTheWordsQuery) {
  Fields fs;
  DareField* text = fs.add(TEXT, false);
  DareField* fields[] = {text};
  std::unique_ptr<TeraScanGraph> g(tera_test::graph_at({0, 3, 8}, "red tree"));
  DareFlexInputField in;
  in.configure_field(g.get(), 1, fields, 2, DastOptions::FS_DETECT, 0);
  DareFlexOutputField out;
  out.init_input_arrays(1);
  out.configure_field(TEXT, 120);
  ASSERT_EQ(in.finalize(&out, 1), 0);
  EXPECT_EQ(in.get_weight(0), 120);
  EXPECT_EQ(in.create_amortized_query(), 120 * 255);
  const TeraAmortizedQuery* query = in.get_amortized_query();
  ASSERT_NE(query, nullptr);

  std::mt19937 rng(3);
  DareFlexConfig flex(1, 65, 2500, -1);
  DareFlexEvalConfig config(3, 7, &flex);
  int positive = 0;  // estimates above 0: the oracle is not compared on zeros alone
  for (uint32_t record = 1; record <= 6; ++record) {
    for (int round = 0; round < 4; ++round) {
      Interval got(record), want(record);
      // Parts 2 and 3 belong to the input; part 0 and a CITY part lie outside its share.
      int32_t* w = got->parts();
      w[0] = word(TEXT, 200, 77);
      for (int p = 2; p < 4; ++p)
        if (rng() % 3) w[p] = word(rng() % 4 ? TEXT : CITY, 200, 1 + rng() % 250);
      got->parts_mask = 0xD;
      *want.get() = *got.get();
      std::copy(w, w + 64, want->parts());
      DastDynFlexCache cache(field(TEXT)->get_all_base_ids(), 4);
      ASSERT_EQ(in.amortize_hit(got.get(), 4, &cache, &config), 0);
      // The plain computation: values of the input's own parts, the query per entry.
      int table[64] = {};
      uint64_t mask = 0;
      for (int p = 2; p < 4; ++p)
        if (w[p] > 0 && DareFlexInterval::field_of(w[p]) == TEXT) {
          table[p - 2] = DareFlexInterval::contribution(w[p]);
          mask |= uint64_t{1} << p;
        }
      int best = -1;
      for (uint32_t id : ids_of(TEXT, record)) {
        const int q = query->get_quality(table, id, 120);
        best = std::max(best, q);
        ASSERT_NE(cache.lookup(id), nullptr) << record;
        EXPECT_EQ(cache.lookup(id)->quality, q) << record;
      }
      positive += best > 0;
      want->update_amortized(mask, 120, best, TEXT);
      EXPECT_EQ(got->query_length, want->query_length) << record;
      EXPECT_EQ(got->match_length, want->match_length) << record;
      EXPECT_EQ(got->entry_length, want->entry_length) << record;
      EXPECT_EQ(got->parts_mask, want->parts_mask) << record;
      EXPECT_EQ(got->fields_mask, want->fields_mask) << record;
    }
  }
  EXPECT_GT(positive, 0);
  // A one-node graph, or a field without amortized query, gives no estimate.
  std::unique_ptr<TeraScanGraph> one(tera_test::graph_at({0}, "red"));
  DareFlexInputField short_input;
  short_input.configure_field(one.get(), 1, fields, 0, DastOptions::FS_DETECT, 0);
  EXPECT_EQ(short_input.create_amortized_query(), 0);
  EXPECT_EQ(short_input.get_amortized_query(), nullptr);
  // More parts than an interval holds: no query reads past the part values.
  std::vector<int> positions;
  std::string long_query;
  for (int i = 0; i <= 65; ++i) {
    positions.push_back(static_cast<int>(long_query.size()));
    long_query += "red ";
  }
  std::unique_ptr<TeraScanGraph> long_graph(tera_test::graph_at(positions, long_query.c_str()));
  DareFlexInputField long_input;
  long_input.configure_field(long_graph.get(), 1, fields, 0, DastOptions::FS_DETECT, 0);
  EXPECT_EQ(long_input.get_num_parts(), 65);
  EXPECT_EQ(long_input.create_amortized_query(), 0);
  EXPECT_EQ(long_input.get_amortized_query(), nullptr);
  DareField* name_fields[] = {fs.add(NAME, false)};
  DareFlexInputField edit_input;
  edit_input.configure_field(g.get(), 1, name_fields, 0, DastOptions::FS_DETECT, 0);
  EXPECT_EQ(edit_input.create_amortized_query(), 0);
  EXPECT_EQ(edit_input.get_amortized_query(), nullptr);
  Interval untouched(1);
  EXPECT_EQ(edit_input.amortize_hit(untouched.get(), 2, nullptr, &config), 0);
  EXPECT_EQ(untouched->query_length, 0);
}

// ---- outputs ----

TEST(DareFlexOutput, InputsLinkToEveryOutputOfTheirFieldWithinCapacity) {
  Fields fs;
  DareField* name = fs.add(NAME, false);
  DareField* city = fs.add(CITY, false);
  DareFlexOutputField outs[3];
  const int bases[] = {NAME, CITY, NAME}, weights[] = {50, 60, 90};
  for (int o = 0; o < 3; ++o) {
    outs[o].init_input_arrays(2);
    outs[o].configure_field(bases[o], weights[o]);
  }
  DareField* fields[] = {name, city};
  DareFlexInputField a, b, c;
  a.configure_field(nullptr, 2, fields, 0, DastOptions::FS_DETECT, 0);
  b.configure_field(nullptr, 1, fields, 3, DastOptions::FS_DETECT, 1);
  ASSERT_EQ(a.finalize(outs, 3), 0);
  EXPECT_EQ(a.get_weight(0), 90);  // the later of the two NAME outputs
  EXPECT_EQ(a.get_weight(1), 60);
  ASSERT_EQ(b.finalize(outs, 3), 0);
  ASSERT_EQ(a.finalize(outs, 3), 0);  // again: kept once
  for (int o : {0, 2}) {
    ASSERT_EQ(outs[o].get_num_inputs(), 2);
    EXPECT_EQ(outs[o].get_input(0), name);
    EXPECT_EQ(outs[o].get_input_first_part(1), 3);
  }
  EXPECT_EQ(outs[1].get_num_inputs(), 1);
  EXPECT_EQ(outs[0].get_first_base_field(), field(NAME));
  // A third input does not fit an output sized for two: refused with a message.
  c.configure_field(nullptr, 1, fields, 5, DastOptions::FS_DETECT, 2);
  CaptureReporter rep;
  CaptureDefault def;
  EXPECT_EQ(c.finalize(outs, 3, &rep), -1);
  EXPECT_NE(rep.all().find("cannot take more than 2 input fields"), std::string::npos);
  EXPECT_EQ(outs[0].get_num_inputs(), 2);
  DareFlexOutputField unconfigured;
  unconfigured.init_input_arrays(4);
  EXPECT_EQ(unconfigured.set_input(0, name, &rep), -1);
  EXPECT_EQ(unconfigured.get_first_base_field(), nullptr);
}

// One output over NAME reached by two inputs with flex caches.
struct NameOutput {
  NameOutput(int weight = 100) {
    first = fs.add(NAME);
    second = fs.add(NAME);
    out.init_input_arrays(2);
    out.configure_field(NAME, weight);
    EXPECT_SETUP(out.set_input(0, first));
    EXPECT_SETUP(out.set_input(2, second));
  }
  Fields fs;
  DareField* first;
  DareField* second;
  DareFlexOutputField out;
};

TEST(DareFlexOutput, AliasQualityAndDynamicCaches) {
  NameOutput o;
  const uint32_t kiel = id_of(NAME, "kiel"), ulm = id_of(NAME, "ulm");
  EXPECT_EQ(o.out.get_alias_qual(nullptr, kiel, 0), -1);
  EXPECT_EQ(o.out.get_alias_qual(nullptr, kiel, DareFlexEvalConfig::bit(NAME)), 0);
  EXPECT_SETUP(o.first->flex_cache_insert(kiel, 120, 0, 1));
  EXPECT_SETUP(o.second->flex_cache_insert(kiel, 180, 1, 1));
  EXPECT_EQ(o.out.get_alias_qual(nullptr, kiel, DareFlexEvalConfig::bit(CITY)), 180);
  EXPECT_EQ(o.out.create_dyn_cache(DareFlexEvalConfig::bit(CITY), 4), nullptr);
  std::unique_ptr<DareFlexOutputCache> cache(
      o.out.create_dyn_cache(DareFlexEvalConfig::bit(NAME), 4));
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache->count(), 2);
  EXPECT_EQ(cache->get_dyn_cache(2), nullptr);
  EXPECT_EQ(cache->get_dyn_cache(0)->get_num_ids(), field(NAME)->get_all_base_ids());
  EXPECT_EQ(cache->get_dyn_cache(0)->get_graph()->get_num_nodes(), 5);
  cache->get_dyn_cache(1)->insert(ulm, 90, 0, 1);
  cache->get_dyn_cache(1)->insert(ulm, 140, 1, 1);
  EXPECT_EQ(cache->get_quality(ulm, 1), 140);
  EXPECT_EQ(cache->get_quality(ulm, 0), -1);
  EXPECT_EQ(cache->get_quality(ulm, 5), -1);
  EXPECT_EQ(o.out.get_alias_qual(cache.get(), ulm, 0), 140);
  EXPECT_EQ(o.out.get_alias_qual(nullptr, ulm, 0), -1);
  EXPECT_FALSE(o.out.needs_reeval_region());
  EXPECT_SETUP(o.second->cache_query(0, 1, "ulm", 0, DastOptions::APPROX, nullptr));
  EXPECT_TRUE(o.out.needs_reeval_region());
  DareFlexOutputField lone;
  lone.init_input_arrays(1);
  lone.configure_field(NAME, 100);
  EXPECT_EQ(lone.create_dyn_cache(~uint64_t{0}, 4), nullptr);
  EXPECT_EQ(lone.get_alias_qual(nullptr, kiel, 0), -1);
}

// Record 1 holds kiel, bonn and ulm; only bonn is hit.
TEST(DareFlexOutput, FieldTextShowsTheEntriesThatCount) {
  NameOutput o;
  const std::vector<uint32_t> ids = ids_of(NAME, 1);
  ASSERT_EQ(ids.size(), 3u);
  AceAttach a;
  std::vector<std::string> texts;
  for (uint32_t id : ids) texts.push_back(field(NAME)->get_string_by_baseid(id, &a));
  ASSERT_EQ(texts[1], "bonn");
  EXPECT_SETUP(o.first->flex_cache_insert(ids[1], 200, 0, 1));
  EXPECT_STREQ(o.out.get_field_rep(nullptr, 1, &a, 0), "bonn");
  EXPECT_EQ(std::string(o.out.get_field_rep(nullptr, 1, &a, DareFlexEvalConfig::bit(NAME))),
            texts[0] + "|bonn|" + texts[2]);
  EXPECT_STREQ(o.out.get_field_rep(nullptr, 4, &a, 0), "");  // bert: nothing cached
  EXPECT_STREQ(o.out.get_field_rep(nullptr, 0, &a, 0), "");  // no record 0
  DareFlexOutputField lone;
  lone.init_input_arrays(1);
  lone.configure_field(NAME, 100);
  EXPECT_STREQ(lone.get_field_rep(nullptr, 1, &a, 0), "");
}

// bob's global aliases are robert and bert: the best by cached quality, the earlier of equal.
TEST(DareFlexOutput, BestGlobalAlias) {
  NameOutput o;
  const uint32_t bob = id_of(NAME, "bob");
  const uint32_t* pairs = nullptr;
  ASSERT_EQ(field(NAME)->get_global_aliases(bob, &pairs), 4);
  const uint32_t robert = id_of(NAME, "robert"), bert = id_of(NAME, "bert");
  ASSERT_EQ(std::set<uint32_t>({pairs[0], pairs[2]}), std::set<uint32_t>({robert, bert}));
  EXPECT_EQ(o.out.get_best_alias(nullptr, pairs, 2, 0, 0), pairs[0]);  // none counts
  EXPECT_EQ(o.out.get_best_alias(nullptr, pairs, 2, 0, DareFlexEvalConfig::bit(NAME)), pairs[0]);
  EXPECT_EQ(o.out.get_best_alias(nullptr, pairs, 0, 0, 0), -1);
  EXPECT_SETUP(o.first->flex_cache_insert(robert, 150, 0, 1));
  EXPECT_EQ(o.out.get_best_alias(nullptr, pairs, 2, 0, 0), robert);
  std::unique_ptr<DareFlexOutputCache> cache(o.out.create_dyn_cache(~uint64_t{0}, 4));
  cache->get_dyn_cache(1)->insert(bert, 220, 0, 1);
  EXPECT_EQ(o.out.get_best_alias(cache.get(), pairs, 2, 0, 0), bert);
  // An offset moves the ids read from the list.
  const uint32_t shifted[] = {robert - 1, 0, bert - 1, 0};
  EXPECT_EQ(o.out.get_best_alias(cache.get(), shifted, 2, 1, 0), bert);
}

// With generated aliases every value has an alias candidate among the record's ids, whose text
// is that of its global alias (the upper-cased value).
TEST(DareFlexOutput, FieldTextOfAliasCandidates) {
  DastBaseField* name = generated_base().loaded->get_base_field(NAME);
  AceAttach a;
  uint32_t buffer[256];
  const uint32_t* ids = nullptr;
  const int n = name->get_base_ids(2, &ids, &a, buffer, 256, nullptr, nullptr, false);
  ASSERT_EQ(n, 2);  // bob and its alias candidate
  const uint32_t own = name->is_alias_cand(ids[0]) ? ids[1] : ids[0];
  const uint32_t cand = name->is_alias_cand(ids[0]) ? ids[0] : ids[1];
  ASSERT_TRUE(name->is_alias_cand(cand));
  ASSERT_FALSE(name->is_alias_cand(own));
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  DareField df(NAME, name, &conf, 0);
  ASSERT_EQ(df.create_flex_cache(), 0);
  DareFlexOutputField out;
  out.init_input_arrays(1);
  out.configure_field(NAME, 100);
  EXPECT_SETUP(out.set_input(0, &df));
  EXPECT_SETUP(df.flex_cache_insert(cand, 200, 0, 1));
  EXPECT_STREQ(out.get_field_rep(nullptr, 2, &a, 0), "BOB");
  EXPECT_STREQ(out.get_string_by_base_id(nullptr, own, name, &a, 0), "bob");
  const std::string both = out.get_field_rep(nullptr, 2, &a, DareFlexEvalConfig::bit(NAME));
  EXPECT_TRUE(both == "bob|BOB" || both == "BOB|bob") << both;
}

TEST(DareFlexOutput, FieldTextOfAnUnreadableRecordIsNull) {
  // A field of no kind: its base ids cannot be read.
  DastBaseField empty;
  DastBaseField* f = &empty;
  AceAttach scratch;
  uint32_t buffer[256];
  const uint32_t* ids = nullptr;
  ASSERT_LT(f->get_base_ids(1, &ids, &scratch, buffer, 256, nullptr, nullptr, false), 0);
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  DareField df(0, f, &conf, 0);
  DareFlexOutputField out;
  out.init_input_arrays(1);
  out.configure_field(0, 100);
  EXPECT_SETUP(out.set_input(0, &df));
  CaptureDefault def;
  AceAttach a;
  EXPECT_EQ(out.get_field_rep(nullptr, 0, &a, 0), nullptr);
  EXPECT_NE(def.all().find("num_base_ids"), std::string::npos);
}

// Record 1 (kiel, bonn, ulm) with hits on disjoint parts: an additive field takes them all,
// an exclusive one the heaviest only.
TEST(DareFlexOutput, CacheLookupAdditiveAndExclusive) {
  const std::vector<uint32_t> ids = ids_of(NAME, 1);
  struct Case {
    int all_hits;
    int want;        // the result
    uint64_t parts;  // parts assigned afterwards
  };
  const Case cases[] = {{1, -1, 0x7 << 2}, {0, 100 * 230, 0x2 << 2}};
  for (const Case& c : cases) {
    NameOutput o;
    EXPECT_SETUP(o.first->flex_cache_insert(ids[0], 120, 0, 1));  // part 0 of the first input
    EXPECT_SETUP(o.first->flex_cache_insert(ids[1], 230, 1, 1));
    EXPECT_SETUP(
        o.second->flex_cache_insert(ids[2], 90, 2, 1));  // part 2 of the second input: part 4
    EXPECT_SETUP(o.first->flex_cache_insert(ids[2], 90, 0, 0));  // an empty span is no hit
    // The first input reads its claims from part 0, the second from part 2; both inputs here
    // start where the claims suit them.
    DareFlexOutputField out;
    out.init_input_arrays(2);
    out.configure_field(NAME, 100);
    EXPECT_SETUP(out.set_input(2, o.first));
    EXPECT_SETUP(out.set_input(2, o.second));
    Interval in(1);
    EXPECT_EQ(out.cache_lookup(in.get(), c.all_hits, nullptr), c.want) << c.all_hits;
    uint64_t assigned = 0;
    for (int p = 0; p < 64; ++p)
      if (in->parts()[p] > 0) {
        assigned |= uint64_t{1} << p;
        EXPECT_EQ(DareFlexInterval::field_of(in->parts()[p]), NAME);
      }
    EXPECT_EQ(assigned, c.parts) << c.all_hits;
    EXPECT_EQ(in->parts_mask, c.parts) << c.all_hits;
    if (!c.all_hits) EXPECT_EQ(in->parts()[3], word(NAME, 230, 100 * 230));
  }
  NameOutput o;
  Interval bert(4);
  EXPECT_EQ(o.out.cache_lookup(bert.get(), 0, nullptr), -1);  // nothing cached
  EXPECT_EQ(bert->parts_mask, 0u);
  DareFlexOutputField lone;
  lone.init_input_arrays(1);
  lone.configure_field(NAME, 100);
  EXPECT_EQ(lone.cache_lookup(bert.get(), 0, nullptr), 0);
}

// The lookup reads the claims from each input's own first part and fills the parts it
// improves, and takes on-demand hits from the thread's cache.
TEST(DareFlexOutput, CacheLookupUsesClaimsAndDynamicCaches) {
  NameOutput o(50);
  const uint32_t kiel = ids_of(NAME, 1)[0];
  EXPECT_SETUP(o.second->flex_cache_insert(kiel, 200, 1, 1));  // part 3 of the query
  Interval in(1);
  in->parts()[3] = word(CITY, 255, 50 * 250);               // a better claim already there
  EXPECT_EQ(o.out.cache_lookup(in.get(), 0, nullptr), -1);  // no gain over the claim
  EXPECT_EQ(in->parts()[3], word(CITY, 255, 50 * 250));
  Interval free_part(1);
  EXPECT_EQ(o.out.cache_lookup(free_part.get(), 1, nullptr), -1);
  EXPECT_EQ(free_part->parts()[3], word(NAME, 200, 50 * 200));
  // Nothing in the flex caches for ulm, a hit in the second input's dynamic cache.
  std::unique_ptr<DareFlexOutputCache> cache(o.out.create_dyn_cache(~uint64_t{0}, 6));
  const uint32_t ulm = ids_of(NAME, 1)[2];
  cache->get_dyn_cache(1)->insert(ulm, 210, 0, 1);
  Interval dyn(1);
  EXPECT_EQ(o.out.cache_lookup(dyn.get(), 0, cache.get()), 50 * 210);
  EXPECT_EQ(dyn->parts()[2], word(NAME, 210, 50 * 210));
}

TEST(DareFlexOutput, RegionLookupTakesTheBestOfTheIds) {
  NameOutput o(80);
  const uint32_t kiel = id_of(NAME, "kiel"), ulm = id_of(NAME, "ulm"), bonn = id_of(NAME, "bonn");
  EXPECT_SETUP(o.first->flex_cache_insert(kiel, 100, 0, 1));
  EXPECT_SETUP(o.second->flex_cache_insert(ulm, 170, 0, 1));
  const uint32_t ids[] = {kiel, ulm, bonn};
  Interval in(1);
  EXPECT_EQ(o.out.cache_lookup_region(ids, 3, in.get(), nullptr), 80 * 170);
  EXPECT_EQ(in->query_length, 80 * 255);
  EXPECT_EQ(in->match_length, 80 * 170);
  EXPECT_EQ(in->entry_length, 80 * 255);
  EXPECT_TRUE(in->field_is_hit(NAME));
  Interval none(1);
  EXPECT_EQ(o.out.cache_lookup_region(ids + 2, 1, none.get(), nullptr), -1);
  EXPECT_EQ(o.out.cache_lookup_region(ids, 0, none.get(), nullptr), -1);
  EXPECT_EQ(none->query_length, 0);
  // The dynamic cache of the thread counts too.
  std::unique_ptr<DareFlexOutputCache> cache(o.out.create_dyn_cache(~uint64_t{0}, 4));
  cache->get_dyn_cache(0)->insert(bonn, 60, 0, 1);
  EXPECT_EQ(o.out.cache_lookup_region(ids + 2, 1, none.get(), cache.get()), 80 * 60);
}

// Three inputs holding parts 0-1, 2 and 3-5: candidates found in re-evaluation go to the
// input that holds their first part, at its own numbering; the hits go to the flex caches.
TEST(DareFlexOutput, MergeBackPlacesCandidatesInTheirInputs) {
  Fields fs;
  DareField* name[] = {fs.add(NAME), fs.add(NAME), fs.add(NAME)};
  std::unique_ptr<TeraScanGraph> graphs[] = {
      std::unique_ptr<TeraScanGraph>(tera_test::graph_at({0, 3, 6}, "aa bb")),
      std::unique_ptr<TeraScanGraph>(tera_test::graph_at({0, 2}, "cc")),
      std::unique_ptr<TeraScanGraph>(tera_test::graph_at({0, 3, 6, 9}, "dd ee ff"))};
  const int firsts[] = {0, 2, 3};
  DareFlexInputField inputs[3];
  DareFlexOutputField out;
  out.init_input_arrays(3);
  out.configure_field(NAME, 100);
  for (int i = 0; i < 3; ++i) {
    DareField* f[] = {name[i]};
    inputs[i].configure_field(graphs[i].get(), 1, f, firsts[i], DastOptions::FS_DETECT, i);
    ASSERT_EQ(inputs[i].finalize(&out, 1), 0);
  }
  ASSERT_EQ(out.get_num_inputs(), 3);
  std::unique_ptr<DareFlexOutputCache> cache(out.create_dyn_cache(~uint64_t{0}, 6));
  // Candidates on the whole query's parts 1, 2, 3-4 and 5, found through the third input.
  DastDynFlexCache* dyn = cache->get_dyn_cache(2);
  const uint32_t kiel = id_of(NAME, "kiel");
  ASSERT_EQ(dyn->insert(kiel, 150, 1, 1, "kiel", "bb", NAME), 0);
  ASSERT_EQ(dyn->insert(kiel, 160, 2, 1, "kiel", "cc", NAME), 0);
  ASSERT_EQ(dyn->insert(kiel, 170, 3, 2, "kiel", "dd ee", NAME), 0);
  ASSERT_EQ(dyn->insert(kiel, 180, 5, 1, "kiel", "ff", NAME), 0);
  ASSERT_EQ(dyn->insert(kiel, 175, 3, 2, "kiel", "dd ee", NAME), 0);  // the same edge again
  ASSERT_EQ(out.merge_back_cache(cache.get(), inputs, 3), 0);
  auto spans = [](const TeraScanGraph* g) {
    std::vector<std::pair<int, int>> out;
    for (const tera_test::Seen& s : tera_test::seen(g)) out.push_back({s.from, s.to});
    return out;
  };
  EXPECT_EQ(spans(graphs[0].get()), (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_EQ(spans(graphs[1].get()), (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_EQ(graphs[2]->get_node(0)->num_edges, 1);  // one edge for 3-4, deduplicated
  EXPECT_EQ(graphs[2]->get_node(0)->edges->target, 2);
  EXPECT_EQ(graphs[2]->get_node(2)->num_edges, 1);
  EXPECT_EQ(graphs[2]->get_node(2)->edges->target, 3);
  // The hits went into the third input's flex cache and left the dynamic cache.
  EXPECT_EQ(name[2]->get_flex_cache()->lookup(kiel, nullptr, -1), 180);
  EXPECT_EQ(name[0]->get_flex_cache()->lookup(kiel, nullptr, -1), -1);
  EXPECT_EQ(dyn->lookup(kiel), nullptr);
  for (int k = 0; k < dyn->get_graph()->get_num_nodes(); ++k)
    EXPECT_EQ(dyn->get_graph()->get_node(k)->edges, nullptr);
}

}  // namespace
