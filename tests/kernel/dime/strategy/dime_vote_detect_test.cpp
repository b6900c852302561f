// VOTE detection (edges of all sub-methods grouped by query span, transformed findings moved
// back onto the query's words) and instant update (additions reach every sub-method and answer
// as a strategy built with them).

#include "kernel/dime/strategy/dime_vote_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/dime_edit_fixture.h"
#include "testing/strategy_fixture.h"
#include "testing/temp_dir.h"
#include "testing/vote_fixture.h"

namespace {

using C = DastOptions;
using edit_test::Line;
using strategy_test::Plain;
using strategy_test::ScriptedMethod;
using vote_test::scripted_at;

// A scripted method whose graph edges carry a flag of its own.
class FlaggedMethod : public ScriptedMethod {
 public:
  explicit FlaggedMethod(int flag) : flag_(flag) {}
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, C::Call call,
                                           AceReporter* rep) override {
    // The flag is written after the scripted lookup has built the graph, over whatever the edges
    // held; the loop condition also covers an empty handle.
    TeraScanGraphHandle g = ScriptedMethod::lookup(query, call, rep);
    for (int i = 0; g && i < g->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next) e->flags = flag_;
    return g;
  }

 private:
  int flag_;
};

// Span -> (edge flags, candidates) of every edge of a graph.
struct Span {
  int flags;
  std::vector<Plain> cands;
  int origin;
};
// The key is the start node and target node. Two edges of one span would overwrite each other
// here, so the size of the map counts distinct spans, not edges. Candidates are sorted to make
// comparisons independent of their order.
std::map<std::pair<int, int>, Span> spans(const TeraScanGraph* g) {
  std::map<std::pair<int, int>, Span> out;
  for (int i = 0; g && i < g->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next)
      out[{i, e->target}] = {e->flags, strategy_test::sorted(strategy_test::plain(e->get_result())),
                             e->origin_id};
  return out;
}

TEST(VoteDetect, EdgesOfOneSpanBecomeOneEdge) {
  TempDir dir;
  // The flags 1 and 4 share no bit, so a merged edge shows which sub-methods contributed: 5 for
  // both, 1 or 4 for one alone.
  DastBaseMethod* subs[] = {new FlaggedMethod(1), new FlaggedMethod(4),
                            new vote_test::EvalOnlyMethod()};
  DimeVoteStrategy vote(3, subs, nullptr);
  ASSERT_GE(vote_test::build(vote, dir, {{"a", 1}}), 0);
  ASSERT_EQ(vote.configure_recall_options("-combination MEAN"), 0);
  // Span 0-1 is found by both scripted methods, 1-2 only by the first and 0-2 only by the second,
  // which covers shared and single findings in one graph.
  scripted_at(vote, 0)->edges = {{0, 1, {{200, {1}, "a"}}}, {1, 2, {{210, {2}, "b"}}}};
  scripted_at(vote, 1)->edges = {{0, 1, {{180, {1}, "a"}, {150, {5}, "aa"}}},
                                 {0, 2, {{150, {3}, "ab"}}}};
  scripted_at(vote, 2)->scores = {{"a", 30}};
  for (C::Call call : {C::FS_DETECT, C::FS_COMPLETE}) {
    // Both calls run against the same strategy, so the record of the previous round has to go
    // before the calls are compared.
    scripted_at(vote, 2)->eval_calls.clear();
    TeraScanGraphHandle g = vote.lookup("a b", call, nullptr);
    ASSERT_NE(g.get(), nullptr);
    const auto got = spans(g.get());
    ASSERT_EQ(got.size(), 3u);
    // The mean over all three weights: (200 + 180 + 30) / 3 for record 1.
    EXPECT_EQ(got.at({0, 1}).cands, (std::vector<Plain>{{50, {5}, "aa"}, {136, {1}, "a"}}));
    // The flags of the joined edges are combined bitwise: 1 | 4 = 5.
    EXPECT_EQ(got.at({0, 1}).flags, 5);
    EXPECT_EQ(got.at({0, 1}).origin, -1);
    // A sub-method that did not find the record adds 0 but still counts in the divisor: 210 / 3 =
    // 70 here, and 150 / 3 = 50 for records 5 and 3.
    EXPECT_EQ(got.at({1, 2}).cands, (std::vector<Plain>{{70, {2}, "b"}}));
    EXPECT_EQ(got.at({1, 2}).flags, 1);
    EXPECT_EQ(got.at({0, 2}).cands, (std::vector<Plain>{{50, {3}, "ab"}}));
    EXPECT_EQ(got.at({0, 2}).flags, 4);
    for (const auto& [span, s] : got) {
      const TeraResult* r = g->get_node(span.first)->find(span.second, -1)->get_result();
      EXPECT_TRUE(r->flags & TERA_RESULT_APPEND_QUERY);
      EXPECT_EQ(r->query, nullptr);
    }
    // The evaluation-only sub-method re-scored each span, COMPLETE only for those that reach
    // the end under FS_COMPLETE.
    std::vector<C::Call> calls = scripted_at(vote, 2)->eval_calls;
    // Sorting drops the order in which spans were re-scored, which is not part of the check. For
    // "a b" the end is node 2, so spans 0-2 and 1-2 are the two COMPLETE calls and 0-1 is the
    // APPROX one.
    std::sort(calls.begin(), calls.end());
    if (call == C::FS_DETECT)
      EXPECT_EQ(calls, (std::vector<C::Call>{C::APPROX, C::APPROX, C::APPROX}));
    else
      EXPECT_EQ(calls, (std::vector<C::Call>{C::COMPLETE, C::COMPLETE, C::APPROX}));
  }
}

// Two scripted sub-methods, the second asked with every word cut to its first three letters.
struct Transformed {
  TempDir dir;
  std::unique_ptr<DimeVoteStrategy> vote;
  // The one-line word list only serves to get the strategy built; the answers come from the edges
  // each test scripts afterwards.
  Transformed() {
    DastBaseMethod* subs[] = {new ScriptedMethod(), new ScriptedMethod()};
    TeraTransform* transforms[] = {nullptr, TeraTransform::factory("USE_PREFIX_3")};
    vote = std::make_unique<DimeVoteStrategy>(2, subs, transforms);
    EXPECT_GE(vote_test::build(*vote, dir, {{"a", 1}}), 0);
  }
  // The pointer refers to a method inside the strategy, so edges set through it take effect at the
  // next lookup.
  ScriptedMethod* sub(int i) const { return scripted_at(*vote, i); }
};

TEST(VoteDetect, TransformedFindingsMapBackToTheQueryWords) {
  Transformed t;
  // "mayerhofer schmidt ab" is asked of the second as "may sch ab".
  t.sub(0)->edges = {{0, 1, {{200, {1}, "mayerhofer"}}}};
  // These node numbers count the words of the transformed query. As each word yields one shortened
  // word, they must come back as the same spans of the original query.
  t.sub(1)->edges = {{0, 1, {{230, {1}, "may"}}},
                     {1, 3, {{220, {2}, "sch ab"}}},
                     {0, 3, {{210, {3}, "may sch ab"}}}};
  TeraScanGraphHandle g = t.vote->lookup("mayerhofer schmidt ab", C::FS_DETECT, nullptr);
  ASSERT_NE(g.get(), nullptr);
  EXPECT_EQ(t.sub(1)->last_query, "may sch ab");
  EXPECT_EQ(t.sub(0)->last_query, "mayerhofer schmidt ab");
  // Three words give three start nodes plus the end node.
  ASSERT_EQ(g->get_num_nodes(), 4);
  const auto got = spans(g.get());
  ASSERT_EQ(got.size(), 3u);
  // Both sub-methods found record 1: the higher quality, 230 from the second, is kept, while the
  // string is the one of the first sub-method, 200 "mayerhofer".
  EXPECT_EQ(got.at({0, 1}).cands, (std::vector<Plain>{{230, {1}, "mayerhofer"}}));
  // Only the second sub-method found this record, so its own string stays, in transformed form.
  EXPECT_EQ(got.at({1, 3}).cands, (std::vector<Plain>{{220, {2}, "sch ab"}}));
  EXPECT_EQ(got.at({0, 3}).cands, (std::vector<Plain>{{210, {3}, "may sch ab"}}));
  AceAttach arena;
  // The graph itself carries the untransformed query, so the text of a span reads as the user
  // typed it.
  EXPECT_STREQ(g->get_orig_query_part(1, 3, &arena), "schmidt ab");
  // One word: the second sub-method sees the transformed word, its edge spans the query.
  t.sub(0)->edges.clear();
  t.sub(1)->edges = {{0, 1, {{240, {7}, "may"}}}};
  TeraScanGraphHandle one = t.vote->lookup("mayerhofer", C::FS_COMPLETE, nullptr);
  ASSERT_NE(one.get(), nullptr);
  EXPECT_EQ(t.sub(1)->last_query, "may");
  const auto single = spans(one.get());
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single.at({0, 1}).cands, (std::vector<Plain>{{240, {7}, "may"}}));
}

TEST(VoteDetect, OneSpanFoundTwiceGivesOneMergedResult) {
  Transformed t;
  // Record 1 occurs in both edges with 230 and 190. After merging it appears once with the higher
  // value, next to record 2 with 200.
  t.sub(1)->edges = {{0, 1, {{230, {1}, "may"}}}, {0, 1, {{200, {2}, "mai"}, {190, {1}, "may"}}}};
  TeraScanGraphHandle g = t.vote->lookup("mayer", C::FS_DETECT, nullptr);
  ASSERT_NE(g.get(), nullptr);
  const auto got = spans(g.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at({0, 1}).cands, (std::vector<Plain>{{200, {2}, "mai"}, {230, {1}, "may"}}));
}

// A scripted method whose edge results that hold `text` carry record ids, the others entry ids.
class PartlyResolvedMethod : public ScriptedMethod {
 public:
  explicit PartlyResolvedMethod(std::string text) : text_(std::move(text)) {}
  TeraScanGraphHandle lookup(const char* query, C::Call call, AceReporter* rep) override {
    TeraScanGraphHandle g = ScriptedMethod::lookup(query, call, rep);
    // The mark is set per edge result, not per candidate: one candidate with the wanted text turns
    // the whole result into a resolved one.
    for (int i = 0; g && i < g->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next)
        for (const Plain& c : strategy_test::plain(e->get_result()))
          if (std::get<2>(c) == text_) e->get_result()->flags |= TERA_RESULT_RESOLVED;
    return g;
  }

 private:
  std::string text_;
};

// Entry ids cannot join record ids: when one sub-method's findings of one span cannot merge,
// the detection fails with a line per step instead of answering without the findings it lost.
TEST(VoteDetect, FindingsOfOneSpanThatCannotMergeFailTheDetection) {
  TempDir dir;
  // A transform makes the strategy cluster its sub-methods' findings by span.
  DastBaseMethod* subs[] = {new ScriptedMethod(), new PartlyResolvedMethod("may")};
  // The query "mayer" reaches the second sub-method as "may"; the first has no edges scripted, so
  // the conflict arises within the findings of the second alone.
  TeraTransform* transforms[] = {nullptr, TeraTransform::factory("USE_PREFIX_3")};
  DimeVoteStrategy vote(2, subs, transforms);
  ASSERT_GE(vote_test::build(vote, dir, {{"a", 1}}), 0);
  // Either order of the two edges: the resolved one meets the other as the slot or as its
  // addition.
  const std::vector<strategy_test::ScriptedMethod::GraphEdge> orders[] = {
      {{0, 1, {{230, {1}, "may"}}}, {0, 1, {{200, {2}, "mai"}}}},
      {{0, 1, {{200, {2}, "mai"}}}, {0, 1, {{230, {1}, "may"}}}}};
  int failed = 0;
  for (const auto& edges : orders) {
    scripted_at(vote, 1)->edges = edges;
    // A new capture for each order keeps the messages apart. The lookup gets no reporter of its
    // own, so its errors are read from the default one.
    CaptureDefault errors;
    TeraScanGraphHandle g = vote.lookup("mayer", C::FS_DETECT, nullptr);
    // An order that merges is accepted without a look at its answer; the count after the loop
    // makes sure that this happens for just one of the two.
    if (g) continue;  // the order the merge allows
    ++failed;
    EXPECT_NE(errors.all().find("results[index]->merge_by_string(1, &result)"), std::string::npos)
        << errors.all();
    EXPECT_NE(errors.all().find("dime_vote_collect_results"), std::string::npos) << errors.all();
  }
  // Exactly one order must fail: 0 would mean that the mixed ids were merged both ways, 2 that
  // neither order is allowed.
  EXPECT_EQ(failed, 1);
}

TEST(VoteDetect, IntervalMatrixColumns) {
  // The query's graph over "mayr  smith ab": nodes at 0, 6, 12 and the end 14.
  TeraSplitter splitter(nullptr, nullptr, dime_test::letters(), TeraSplitter::kBlankSeparates);
  TeraSplitter::Result split;
  split.set_literal("mayr  smith ab");
  ASSERT_GE(splitter.convert(&split, nullptr), 0);
  TeraScanGraph graph(14, "mayr  smith ab", 0, 100, 255, -1);
  // Three words and the end make four nodes. The double blank after "mayr" puts the second node at
  // 6, not 5.
  ASSERT_EQ(graph.init(&split, -1, 0), 4);
  CharacterIntervalMatrix m(3, &graph);
  // There is one column for each word, that is one less than the graph has nodes.
  EXPECT_EQ(m.num_columns(), 3);
  for (int j = 0; j < 3; ++j) {
    // The last row is filled from the graph at construction. Each interval ends just before the
    // next node and so takes in the blanks after its word: 0-5, 6-11 and 12-13.
    EXPECT_EQ(m.get(2, j).start, graph.get_node(j)->char_pos) << j;
    EXPECT_EQ(m.get(2, j).end, graph.get_node(j + 1)->char_pos - 1) << j;
  }
  // Row 0 gets no intervals of its own and answers with those of row 2, as the cases for row 0
  // below show.
  m.share_row(2, 0);
  // Row 1 has the same columns over other positions, as a shortened text would: 0-3, 4-9 and
  // 10-11, both ends included.
  m.add_interval(1, 0, 0, 3);
  m.add_interval(1, 1, 4, 9);
  m.add_interval(1, 2, 10, 11);
  struct Case {
    int row, position, column;
  };
  // Position 5 is a blank and still belongs to column 0. A position behind the last interval gives
  // the number of columns, 3, as for 14 in row 0 and 12 in row 1; a negative position gives -1.
  const Case cases[] = {{0, 0, 0},  {0, 5, 0}, {0, 6, 1}, {0, 11, 1}, {0, 12, 2}, {0, 13, 2},
                        {0, 14, 3}, {1, 3, 0}, {1, 4, 1}, {1, 11, 2}, {1, 12, 3}, {1, -1, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(m.get_interval_column(c.row, c.position), c.column) << c.row << " " << c.position;
}

// --- Instant update -------------------------------------------------------------------------

// Records what instant update hands it.
class RecordingMethod : public ScriptedMethod {
 public:
  std::vector<std::pair<unsigned, std::string>> added;
  int snapshot_answer = 1;
  // The call is noted before the scripted answer is fetched, so an addition that is refused shows
  // up in the list too.
  int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override {
    added.emplace_back(id, text);
    return ScriptedMethod::add_instant_item(id, text, rep);
  }
  uint32_t snapshot_len() const override { return 2; }
  int create_snapshot(SnapshotIter*) const override { return snapshot_answer; }
  int activate_snapshot(SnapshotIter*) override { return snapshot_answer; }
  int release_snapshot() override { return snapshot_answer; }
  int clean_snapshot(SnapshotIter*) override { return snapshot_answer; }
};

// "a|b" for every text: the alternatives of a transform.
class AlternativesTransform : public TeraTransform {
 public:
  // "mayer" becomes "mayer|alt", while null or empty text becomes an empty string without an
  // alternative. The result lives in the caller's arena.
  char* code(const char* text, AceAttach* arena) const override {
    if (!text || !*text) return arena->attach("");
    return arena->attach((std::string(text) + "|alt").c_str());
  }
  int magic() const override { return 0; }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new AlternativesTransform(); }
  int needs_map() const override { return 0; }
  int is_parallelizable() const override { return 1; }
};

TEST(VoteInstant, AdditionsReachEverySubMethod) {
  TempDir dir;
  auto* a = new RecordingMethod();
  auto* b = new RecordingMethod();
  auto* c = new RecordingMethod();
  DastBaseMethod* subs[] = {a, b, c};
  TeraTransform* transforms[] = {nullptr, new AlternativesTransform(),
                                 TeraTransform::factory("DEL_PREFIX_3")};
  ASSERT_NE(transforms[2], nullptr);
  DimeVoteStrategy vote(3, subs, transforms);
  ASSERT_GE(vote_test::build(vote, dir, {{"mayer", 1}}), 0);
  // Before the extension exists: refused with a warning.
  CaptureReporter rep;
  // Until the extension has been set up an addition must fail visibly, with -1 and a warning.
  // Enabling fails as well, while disabling is accepted because it changes nothing.
  EXPECT_EQ(vote.add_instant_item(5, "mayer", &rep), -1);
  EXPECT_NE(rep.all().find("Vote strategy has no instant extension.\n"), std::string::npos);
  EXPECT_EQ(vote.set_instant_enabled(true), -1);
  EXPECT_EQ(vote.set_instant_enabled(false), 0);
  AceFileMapMem mem(dir.file("shared").c_str(), 1u << 16);
  // The order matters: extend over the shared memory, create the extension, then enable; enabling
  // was refused above without the first two steps.
  ASSERT_EQ(vote.instant_extend(&mem, 10, 0), 0);
  vote.instant_ext_create();
  ASSERT_EQ(vote.set_instant_enabled(true), 0);
  EXPECT_TRUE(vote.instant_enabled());
  // A successful addition returns the id it was given.
  EXPECT_EQ(vote.add_instant_item(11, "mayer", nullptr), 11);
  // A sub-method whose transformed text is empty is passed over, and the addition as a whole still
  // succeeds with 12.
  EXPECT_EQ(vote.add_instant_item(12, "ab", nullptr), 12);  // nothing left after DEL_PREFIX_3
  EXPECT_EQ(a->added, (std::vector<std::pair<unsigned, std::string>>{{11, "mayer"}, {12, "ab"}}));
  // Of the alternatives "mayer|alt" only the first one is added.
  EXPECT_EQ(b->added, (std::vector<std::pair<unsigned, std::string>>{{11, "mayer"}, {12, "ab"}}));
  EXPECT_EQ(c->added, (std::vector<std::pair<unsigned, std::string>>{{11, "er"}}));
  // The limit is passed on to the sub-methods.
  EXPECT_EQ(vote.set_from_limit(20), 0);
  EXPECT_EQ(a->from_limit, 20);
  // A refusing sub-method stops the addition.
  b->add_result = -1;
  // Sub-methods are served in order, so the refusal by the second ends the addition before the
  // third is asked; its list keeps the single entry "er".
  EXPECT_EQ(vote.add_instant_item(13, "mayer", nullptr), -1);
  EXPECT_EQ(c->added.size(), 1u);
  // Snapshots: the sums, and the first failure returned.
  EXPECT_EQ(vote.snapshot_len(), 6u);
  Snapshot snap(6);
  SnapshotIter iter(&snap);
  EXPECT_EQ(vote.create_snapshot(&iter), 3);
  EXPECT_EQ(vote.release_snapshot(), 3);
  b->snapshot_answer = -1;
  // The failure of the middle sub-method must come back as -1; adding up the answers would give 1
  // - 1 + 1 = 1 and hide it.
  EXPECT_EQ(vote.create_snapshot(&iter), -1);
  EXPECT_EQ(vote.activate_snapshot(&iter), -1);
  EXPECT_EQ(vote.release_snapshot(), -1);
  EXPECT_EQ(vote.clean_snapshot(&iter), -1);
}

TEST(VoteInstant, AdditionsAnswerAsARebuiltStrategy) {
  std::mt19937 rng(34);
  auto all = dime_test::random_field(rng, 90, 5);
  std::vector<Line> base(all.begin(), all.begin() + 60), added;
  for (size_t i = 60; i < all.size(); ++i) {
    // The ids are changed in the full list before either strategy is built, so both know an added
    // line by the same id. 37 and 97 have no common factor, so the ids are distinct and unordered
    // within 200 to 296: 286 for i = 60, then 226 for 61.
    all[i].id = static_cast<uint32_t>(200 + (i * 37) % 97);
    added.push_back(all[i]);
  }
  // Declared before the strategies, the directories are destroyed after them, so the files they
  // were built in outlast their use.
  std::vector<std::unique_ptr<TempDir>> dirs;
  // Both strategies come from the same recipe and differ only in their lines, so a difference in
  // the answers can only stem from the way the lines got in.
  auto make = [&](const std::vector<Line>& lines) {
    DastBaseMethod* subs[] = {strategy_test::edit_method(), strategy_test::edit_method(),
                              new vote_test::EvalOnlyMethod()};
    TeraTransform* transforms[] = {nullptr, TeraTransform::factory("USE_PREFIX_3"), nullptr};
    auto v = std::make_unique<DimeVoteStrategy>(3, subs, transforms);
    dirs.push_back(std::make_unique<TempDir>());
    EXPECT_GT(vote_test::build(*v, *dirs.back(), lines), 0);
    EXPECT_EQ(v->configure_recall_options("-bias_list {0 15}"), 0);
    return v;
  };
  auto live = make(base);
  auto rebuilt = make(all);
  TempDir shared;
  AceFileMapMem mem(shared.file("shared").c_str(), 1u << 20);
  ASSERT_EQ(live->instant_extend(&mem, 61, DastDetectorInterface::kKeepStrings), 0);
  live->instant_ext_create();
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(live->set_instant_enabled(true), 0);
  // The writer lock is held across all additions and released before the first scan.
  ASSERT_EQ(mem.lock_writer(), 0);
  for (const auto& l : added)
    EXPECT_EQ(live->add_instant_item(l.id, l.text.c_str(), nullptr), static_cast<int>(l.id));
  mem.unlock_writer();
  size_t found_added = 0;
  for (int k = 0; k < 24; ++k) {
    // Odd rounds start from an added line, even ones from one of the first 60, so old and new
    // entries are both asked for.
    const size_t pick = k % 2 ? 60 + static_cast<size_t>(k) % added.size()
                              : std::uniform_int_distribution<size_t>(0, 59)(rng);
    const std::string q = dime_test::misspell(rng, all[pick].text, 1, 5);
    for (C::Call call : {C::APPROX, C::EXACT}) {
      std::unique_ptr<TeraResult> got(live->scan(call, q.c_str(), nullptr));
      std::unique_ptr<TeraResult> want(rebuilt->scan(call, q.c_str(), nullptr));
      // Counts hits on added lines in the live strategy, recognised by their ids from 200 up.
      for (const Plain& p : strategy_test::plain(got.get()))
        for (uint32_t id : std::get<1>(p)) found_added += id >= 200;
      // Both sides are sorted because an added entry may come back at another place than a built
      // one; quality, ids and text still have to agree.
      EXPECT_EQ(strategy_test::sorted(strategy_test::plain(got.get())),
                strategy_test::sorted(strategy_test::plain(want.get())))
          << q << " " << call;
    }
  }
  // Without this check the test would also pass if neither strategy found an added line.
  EXPECT_GT(found_added, 0u);
}

}  // namespace
