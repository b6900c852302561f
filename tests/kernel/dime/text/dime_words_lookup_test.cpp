// The lookups of the WORDS method against the multi-word index called directly: every call
// mode's answer must be the index's own answer to the options word and model that mode stands
// for, written out here from the mode's definition rather than taken from the method's plan.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/text/dime_words_method.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;
using method_test::Found;

const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

// Titles over a small vocabulary, so that words recur across records and one query reaches
// several of them; a few fixed ones for the typed cases.
std::vector<edit_test::Line> titles() {
  static const char* const vocabulary[] = {
      "old",    "man",    "sea",   "wolf",  "yeller", "farewell", "arms",  "sun",
      "rises",  "grapes", "wrath", "east",  "eden",   "tender",   "night", "river",
      "garden", "stone",  "light", "house", "winter", "tale",     "storm", "island"};
  std::vector<edit_test::Line> lines = {
      {"the old man and the sea", 1}, {"the sea wolf", 2},       {"old yeller", 3},
      {"a farewell to arms", 4},      {"the sun also rises", 5}, {"jean-paul sartre", 6}};
  std::mt19937 rng(11);
  for (uint32_t id = 7; id <= 60; ++id) {
    std::string text;
    const int words = 1 + static_cast<int>(rng() % 4);
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += vocabulary[rng() % std::size(vocabulary)];
    }
    lines.push_back({text, id});
  }
  return lines;
}

struct Built {
  TempDir dir;
  DimeWordsMethod method;
};

std::unique_ptr<Built> build(const char* build_options) {
  auto b = std::make_unique<Built>();
  EXPECT_EQ(b->method.configure_build_options(build_options, letters()), 0);
  edit_test::VectorReader reader(titles());
  CaptureReporter rep;
  EXPECT_EQ(b->method.make(&reader, DastDetectorInterface::kKeepStrings, &rep,
                           b->dir.file("TITLE").c_str()),
            0)
      << rep.all();
  return b;
}

// Every edge of a graph: (source, target) -> its candidates.
using Edges = std::map<std::pair<int, int>, Found>;

Edges edges_of(const TeraScanGraph* graph) {
  Edges out;
  if (!graph) return out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      Found f = method_test::found_of(e->get_result());
      Found& slot = out[{i, e->target}];
      for (auto& [text, cand] : f) slot[text + "#" + std::to_string(e->origin_id)] = cand;
    }
  return out;
}

std::vector<int> positions_of(const TeraScanGraph* graph) {
  std::vector<int> out;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    out.push_back(graph->get_node(i)->char_pos);
  return out;
}

// What one call mode means, spelled out: the index call, its options word and model.
struct Expected {
  enum Kind { NONE, EXACT, RECALL, SINGLE, DETECT } kind;
  int options;
  int model;
  int mode;
  int limits[3];  // min_value, num_cands, max_dist
};

Expected expected_of(const DimeWordsRecallOptions& o, C::Call call) {
  const int scan = (o.no_transpose ? 0 : 2) | (o.reeval ? 0x40000 : 0) |
                   (o.no_teaser ? 0x200000 : 0) | (o.split_unmapped ? 16 : 0) |
                   (o.decompose ? 0x400000 : 0);
  const int detect = 0x200002 | (o.split_unmapped ? 16 : 0) | (o.decompose ? 0x400000 : 0);
  const DimeRecallOptions& c = o.common;
  const int common[3] = {c.min_value, c.num_cands, c.max_dist};
  auto with = [&](Expected::Kind kind, int options, int model) {
    return Expected{kind, options, model, 0, {common[0], common[1], common[2]}};
  };
  switch (call) {
    case C::EXACT:
      return with(Expected::EXACT, scan, 0);
    case C::COMPLETE:
      return with(Expected::RECALL, scan | 0x20000, TeraEval::SHORT);
    case C::APPROX:
      return with(Expected::RECALL, scan, o.model);
    case C::DETECT:
      return with(Expected::RECALL, scan & ~0x40000, TeraEval::LONG);
    case C::FS_DETECT:
      return with(Expected::DETECT, detect, o.det_model);
    case C::FS_COMPLETE:
      return with(Expected::DETECT, detect | 0x20000, TeraEval::SHORT);
    default:
      break;
  }
  if (call >= C::DETECT0 && call <= C::DETECT9) {
    int row[7];
    EXPECT_EQ(get_edit_detect_row(call - C::DETECT0, row), 0);
    auto pick = [](int set, int fallback) { return set >= 0 ? set : fallback; };
    return Expected{Expected::SINGLE,
                    row[5] ? 2 : 0,
                    row[1],
                    row[0],
                    {pick(row[2], common[0]), pick(row[4], common[1]), pick(row[3], common[2])}};
  }
  return with(Expected::NONE, 0, 0);
}

// The index's own answer to `e`: the graph the method should give, or null.
std::unique_ptr<TeraScanGraph> direct(const TeraMulti& index, const DimeWordsRecallOptions& o,
                                      const Expected& e, const char* query) {
  const int sm = o.single_minqual, se = o.single_maxedit, ow = o.orig_weight;
  const char* cm = o.comp_markers();
  auto wrap = [&](TeraResult* r) {
    return std::unique_ptr<TeraScanGraph>(r ? new TeraScanGraph(r, query, -1) : nullptr);
  };
  switch (e.kind) {
    case Expected::EXACT:
      return wrap(index.exact(query, e.options, nullptr));
    case Expected::RECALL: {
      auto r = std::make_unique<TeraResult>(query, e.limits[0], e.limits[1], e.limits[2], nullptr);
      if (index.recall(r.get(), e.options, e.model, nullptr, sm, se, ow, cm) < 0)
        return wrap(nullptr);
      return wrap(r.release());
    }
    case Expected::SINGLE: {
      auto r = std::make_unique<TeraResult>(query, e.limits[0], e.limits[1], e.limits[2], nullptr);
      if (index.single_recall(r.get(), e.options, e.mode, e.model, se, ow, nullptr) < 0)
        return wrap(nullptr);
      return wrap(r.release());
    }
    case Expected::DETECT: {
      auto g =
          std::make_unique<TeraScanGraph>(14, query, e.limits[0], e.limits[1], e.limits[2], -1);
      if (index.multi_detect(g.get(), e.options, e.model, nullptr, sm, se, ow, cm) < 0)
        return nullptr;
      return g;
    }
    case Expected::NONE:
      break;
  }
  return nullptr;
}

const std::vector<std::string> kQueries = {"old man sea",      "farewel arms", "sun ris", "the",
                                           "jean-paul sartre", "winter tale*", "zzz qqq", "",
                                           "riverr gardn"};

// The recall settings the dispatch is tried under: the defaults, every flag a mode can carry,
// and a few mixtures.
const char* const kSettings[] = {
    "",
    ("-reeval -no_teaser -split_unmapped -decompose -no_transpose -model LONG -det_model QUERY "
     "-min_value 150 -max_dist 60 -num_cands 40"),
    ("-reeval -model MAXIMUM -det_model LONG -min_value 120 -complete_markers * "
     "-single_minqual 120 -single_maxedit 2 -orig_weight 70"),
};

TEST(DimeWordsLookup, EveryCallModeIsTheIndexCallItStandsFor) {
  QuietReporter quiet;
  for (const char* build_options : {"", "-use_auto -single_hits"}) {
    auto b = build(build_options);
    for (const char* settings : kSettings) {
      ASSERT_EQ(b->method.configure_recall_options(settings), 0) << settings;
      const DimeWordsRecallOptions& o = b->method.recall_options();
      for (int call = C::EMPTY; call <= C::FS_COMPLETE; ++call) {
        const auto mode = static_cast<C::Call>(call);
        const Expected e = expected_of(o, mode);
        for (const std::string& q : kQueries) {
          SCOPED_TRACE(std::string(build_options) + " | " + settings + " | mode " +
                       std::to_string(call) + " | '" + q + "'");
          TeraScanGraphHandle got = b->method.lookup(q.c_str(), mode, nullptr);
          std::unique_ptr<TeraScanGraph> want = direct(b->method.index(), o, e, q.c_str());
          ASSERT_EQ(got.get() == nullptr, want.get() == nullptr);
          if (!got) continue;
          EXPECT_EQ(positions_of(got.get()), positions_of(want.get()));
          EXPECT_EQ(edges_of(got.get()), edges_of(want.get()));
          EXPECT_STREQ(got->query, q.c_str());
        }
      }
    }
  }
}

TEST(DimeWordsLookup, TypedQueriesFindTheirTitles) {
  // With direct hit lists the single-word modes give record ids too.
  auto b = build("-single_hits");
  struct Case {
    const char* query;
    C::Call call;
    uint32_t id;
  };
  const Case cases[] = {
      {"farewel arms", C::APPROX, 4},      {"the old man and the see", C::APPROX, 1},
      {"a farewell to arms", C::EXACT, 4}, {"the sun also ri", C::COMPLETE, 5},
      {"the see wolf", C::DETECT, 2},      {"yeller", C::DETECT0, 3},
  };
  for (const auto& c : cases) {
    std::set<uint32_t> ids;
    for (const auto& [text, cand] : method_test::lookup(b->method, c.query, c.call))
      ids.insert(cand.ids.begin(), cand.ids.end());
    EXPECT_TRUE(ids.count(c.id)) << c.query << " in mode " << c.call << ": "
                                 << ::testing::PrintToString(
                                        method_test::lookup(b->method, c.query, c.call));
  }
  // EXACT is the index's exact answer, not a near one.
  EXPECT_TRUE(method_test::lookup(b->method, "farewel arms", C::EXACT).empty());
}

TEST(DimeWordsLookup, FreeSearchGraphSpansTheQueryWords) {
  auto b = build("");
  TeraScanGraphHandle g = b->method.lookup("the sea wolf", C::FS_DETECT, nullptr);
  ASSERT_NE(g.get(), nullptr);
  EXPECT_EQ(positions_of(g.get()), (std::vector<int>{0, 4, 8, 12}));
  // The whole title is one edge from the first node to the last.
  const Edges edges = edges_of(g.get());
  const auto whole = edges.find({0, 3});
  ASSERT_NE(whole, edges.end());
  bool found = false;
  for (const auto& [text, cand] : whole->second)
    for (uint32_t id : cand.ids) found |= id == 2;
  EXPECT_TRUE(found);
}

TEST(DimeWordsLookup, FailingIndexCallsGiveNullNotEmptyAnswers) {
  // An automaton single-word index has no block matching, which the DETECT1 row asks for.
  auto b = build("-use_auto");
  int row[7];
  ASSERT_EQ(get_edit_detect_row(1, row), 0);
  ASSERT_EQ(row[0], TeraEval::BLOCK);
  CaptureDefault capture;
  EXPECT_EQ(b->method.lookup("old man", C::DETECT1, nullptr).get(), nullptr);
  const std::string lines = capture.all();
  EXPECT_NE(lines.find("multiStruct.single_recall(result, options, eval_mode, eval_model, "
                       "single_max_edit, orig_weight, rep)"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("result = scan(mode, query, rep)"), std::string::npos) << lines;
  // Never built: nothing to find, which is no failure.
  DimeWordsMethod empty;
  ASSERT_EQ(empty.configure_build_options("", letters()), 0);
  for (C::Call call : {C::EXACT, C::APPROX, C::FS_DETECT}) {
    TeraScanGraphHandle g = empty.lookup("old man", call, nullptr);
    ASSERT_NE(g.get(), nullptr) << call;
    for (const auto& [edge, found] : edges_of(g.get())) EXPECT_TRUE(found.empty()) << call;
  }
}

TEST(DimeWordsLookup, SingleDetectionWithHitLists) {
  QuietReporter quiet;
  for (const char* settings : {"", "-decompose -no_transpose -single_maxedit 1"}) {
    auto b = build("-single_hits");
    ASSERT_EQ(b->method.configure_recall_options(settings), 0);
    const DimeWordsRecallOptions& o = b->method.recall_options();
    for (C::Call call : {C::FS_DETECT, C::FS_COMPLETE, C::APPROX}) {
      for (const char* q : {"sea", "wolv", "ris", "old sea", ""}) {
        SCOPED_TRACE(std::string(settings) + " mode " + std::to_string(call) + " '" + q + "'");
        std::unique_ptr<TeraScanGraph> got(b->method.detect_single(q, call, nullptr));
        ASSERT_NE(got.get(), nullptr);
        const DimeRecallOptions& c = o.common;
        TeraScanGraph want(30, q, c.min_value, c.num_cands, c.max_dist, -1);
        const int options =
            0x200002 | (o.decompose ? 0x400000 : 0) | (call == C::FS_COMPLETE ? 0x20000 : 0);
        ASSERT_EQ(b->method.index().single_detect(&want, options, o.single_maxedit, o.orig_weight,
                                                  o.comp_markers(), nullptr),
                  0);
        EXPECT_EQ(positions_of(got.get()), positions_of(&want));
        EXPECT_EQ(edges_of(got.get()), edges_of(&want));
      }
    }
  }
  // The records of a word through its direct hit list.
  auto b = build("-single_hits");
  std::unique_ptr<TeraScanGraph> g(b->method.detect_single("wolf", C::FS_DETECT, nullptr));
  std::set<uint32_t> ids;
  for (const auto& [edge, found] : edges_of(g.get()))
    for (const auto& [text, cand] : found) ids.insert(cand.ids.begin(), cand.ids.end());
  EXPECT_TRUE(ids.count(2));
}

TEST(DimeWordsLookup, EvalIsTheIndexQueryOfTheMode) {
  auto b = build("");
  ASSERT_EQ(b->method.configure_recall_options("-model LONG -no_transpose"), 0);
  const TeraMulti& index = b->method.index();
  struct Case {
    C::Call call;
    bool single;
    int options, model, mode;
  };
  int row[7];
  ASSERT_EQ(get_edit_detect_row(2, row), 0);
  const Case cases[] = {
      // The method's scans honour no_transpose; its queries always transpose.
      {C::EXACT, false, 0x10002, TeraEval::LONG, 0},
      {C::COMPLETE, false, 0x20002, TeraEval::SHORT, 0},
      {C::APPROX, false, 2, TeraEval::LONG, 0},
      {C::DETECT, false, 2, TeraEval::LONG, 0},
      {C::DETECT2, true, row[5] ? 2 : 0, row[1], row[0]},
  };
  const std::vector<edit_test::Line> lines = titles();
  for (const auto& c : cases)
    for (const char* q : {"old man sea", "farewel arms", "the sun ris", "jean-paul"}) {
      TeraQueryRef got = b->method.eval(c.call, q, nullptr);
      ASSERT_NE(got.get(), nullptr) << c.call;
      TeraQueryRef want =
          TeraQueryRef::adopt(c.single ? index.seval(q, c.options, c.mode, c.model)
                                       : index.eval(q, index.map(), ' ', c.options, c.model));
      for (const auto& l : lines)
        ASSERT_EQ(got->compare(l.text.c_str()), want->compare(l.text.c_str()))
            << c.call << " '" << q << "' on '" << l.text << "'";
    }
  for (C::Call call : {C::EMPTY, C::ARRAYOP, C::FS_DETECT, C::FS_COMPLETE})
    EXPECT_EQ(b->method.eval(call, "old man", nullptr).get(), nullptr) << call;
  EXPECT_EQ(b->method.eval(C::APPROX, nullptr, nullptr).get(), nullptr);
}

TEST(DimeWordsLookup, SplitEntryPartsAndJoinedGroups) {
  DimeWordsMethod m;
  ASSERT_EQ(m.configure_build_options("-add -", letters()), 0);
  edit_test::VectorReader reader({{"jean-paul sartre", 1}, {"a b", 2}});
  TempDir dir;
  ASSERT_EQ(m.make(&reader, 0, nullptr, dir.file("F").c_str()), 0);
  struct Case {
    const char* entry;
    std::vector<std::string> strings;
  };
  const Case cases[] = {
      {"jean-paul sartre", {"jean", "paul", "sartre", "jean-paul"}},
      {"albert camus", {"albert", "camus"}},
      {"simone de beau-voir", {"simone", "de", "beau", "voir", "beau-voir"}},
      {"a-b-c d e-f", {"a", "b", "c", "d", "e", "f", "a-b-c", "e-f"}},
      {"x-y   z", {"x", "y", "z", "x-y"}},
      {"  lone  ", {"lone"}},
      {"", {}},
      {"- -", {}},
  };
  for (const auto& c : cases) {
    AceAttach arena;
    char** parts = nullptr;
    const int n = m.split_entry(c.entry, C::DETECT0, &parts, &arena);
    ASSERT_EQ(n, static_cast<int>(c.strings.size())) << c.entry;
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i) got.emplace_back(parts[i]);
    EXPECT_EQ(got, c.strings) << c.entry;
  }
  // The call modes that are not single-word detections have nothing to split.
  AceAttach arena;
  char** parts = nullptr;
  for (int call = C::EMPTY; call <= C::DETECT; ++call)
    EXPECT_EQ(m.split_entry("jean-paul", static_cast<C::Call>(call), &parts, &arena), -1) << call;
  EXPECT_EQ(m.split_entry("jean-paul", C::FS_DETECT, &parts, &arena), 3);
  EXPECT_EQ(m.split_entry(nullptr, C::FS_DETECT, &parts, &arena), -1);
  // An entry of more words than a split takes keeps the first ones, and its groups in them.
  std::string many;
  for (int i = 0; i < 300; ++i) many += (i % 2 ? "-w" : " w") + std::to_string(i);
  const int n = m.split_entry(many.c_str(), C::DETECT0, &parts, &arena);
  EXPECT_EQ(n, TeraMulti::kMaxWords + TeraMulti::kMaxWords / 2);
  EXPECT_STREQ(parts[TeraMulti::kMaxWords], "w0-w1");
}

TEST(DimeWordsLookup, ReadAndMappedMethodsAnswerAlike) {
  auto b = build("-single_hits -merge_entries");
  ASSERT_EQ(b->method.configure_recall_options("-reeval -det_model LONG -num_cands 30"), 0);
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(b->method, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    auto* read = dynamic_cast<DimeWordsMethod*>(l.method.get());
    ASSERT_NE(read, nullptr);
    for (C::Call call : {C::EXACT, C::COMPLETE, C::APPROX, C::DETECT, C::DETECT1, C::DETECT8,
                         C::FS_DETECT, C::FS_COMPLETE})
      for (const std::string& q : kQueries) {
        TeraScanGraphHandle got = read->lookup(q.c_str(), call, nullptr);
        TeraScanGraphHandle want = b->method.lookup(q.c_str(), call, nullptr);
        ASSERT_EQ(got.get() == nullptr, want.get() == nullptr) << mode << " " << call << " " << q;
        EXPECT_EQ(edges_of(got.get()), edges_of(want.get())) << mode << " " << call << " " << q;
      }
    std::unique_ptr<TeraScanGraph> got(read->detect_single("wolf", C::FS_DETECT, nullptr));
    std::unique_ptr<TeraScanGraph> want(b->method.detect_single("wolf", C::FS_DETECT, nullptr));
    EXPECT_EQ(edges_of(got.get()), edges_of(want.get())) << mode;
    AceAttach arena;
    EXPECT_STREQ(read->show(4, &arena), "a farewell to arms");
  }
}

}  // namespace

namespace {

// The amortized quality of a record from part qualities, written out plainly: letters are the
// map's only tokens, so a part weighs as many tokens as it holds letters.
int plain_amortized(const std::vector<int>& values, const std::vector<int>& letters_per_part,
                    int record_letters, int divisor, int model) {
  long long total = 0, matched = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] <= 0) continue;
    total += letters_per_part[i] * 255LL;
    if (divisor) matched += values[i] * static_cast<long long>(letters_per_part[i]) / divisor;
  }
  auto f = TeraEval::fine_model_func(TeraEval::get_model_func(model, 0));
  const int q = f(static_cast<int>(total), static_cast<int>(matched), record_letters * 255);
  return q > 255 ? 254 : q;
}

int letters_in(const std::string& s) {
  int n = 0;
  for (char c : s) n += std::isalpha(static_cast<unsigned char>(c)) != 0;
  return n;
}

TEST(DimeWordsLookup, AmortizedQualityOnRandomGraphsAndRecords) {
  auto b = build("");
  const std::vector<edit_test::Line> lines = titles();
  std::mt19937 rng(23);
  const char alphabet[] = "abcdefghij   -.0123";
  for (const char* settings : {"", "-det_model LONG", "-det_model QUERY", "-det_model MAXIMUM"}) {
    ASSERT_EQ(b->method.configure_recall_options(settings), 0);
    const int model = b->method.recall_options().det_model;
    for (int round = 0; round < 200; ++round) {
      std::string query;
      const int length = 1 + static_cast<int>(rng() % 30);
      for (int i = 0; i < length; ++i) query += alphabet[rng() % (sizeof alphabet - 1)];
      // Node positions: 0, the end, and a few cuts anywhere between, words cut or not.
      std::set<int> cuts{0, length};
      for (int k = static_cast<int>(rng() % 5); k > 0; --k)
        cuts.insert(static_cast<int>(rng() % length));
      const std::vector<int> positions(cuts.begin(), cuts.end());
      TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, query.c_str(), 128, 10, 255, -1);
      graph.init(static_cast<int>(positions.size()));
      for (size_t i = 0; i < positions.size(); ++i)
        EXPECT_SETUP(graph.set_char_pos(static_cast<int>(i), positions[i]));
      TeraQueryRef q = TeraQueryRef::adopt(b->method.create_amortized_query(C::FS_DETECT, &graph));
      auto* aq = dynamic_cast<TeraAmortizedQuery*>(q.get());
      ASSERT_NE(aq, nullptr);
      std::vector<int> per_part;
      for (size_t i = 0; i + 1 < positions.size(); ++i)
        per_part.push_back(letters_in(query.substr(positions[i], positions[i + 1] - positions[i])));
      std::vector<int> values(per_part.size());
      for (int& v : values) v = static_cast<int>(rng() % 300) - 30;
      const edit_test::Line& record = lines[rng() % lines.size()];
      const int divisor = static_cast<int>(rng() % 4);
      ASSERT_EQ(aq->get_quality(values.data(), record.id, divisor),
                plain_amortized(values, per_part, letters_in(record.text), divisor, model))
          << "'" << query << "' on '" << record.text << "' model " << model;
    }
  }
}

}  // namespace
