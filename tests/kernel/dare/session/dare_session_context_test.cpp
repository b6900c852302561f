// The session's context layer: field synchronisation, query processing, which fields restrict
// the context (against a plain reference through the logic), record-id lists and the special
// recall of control fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_context.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_true_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"

namespace {

using dare_session_test::ids_of;
using dare_session_test::kBound;
using dare_session_test::make_session;
using dare_session_test::show;
using dare_session_test::template_text;
using IdSet = std::set<uint32_t>;

// The record set a logic node stands for, from the restricting fields' record lists: a FIELD
// its field's list, an inner node its restricted children combined (AND intersects, OR and
// PLUS_OR unite, NOT complements below `bound`, PLUS_AND passes on); nullopt for unrestricted.
std::optional<IdSet> reference_node(const DareLogicConfig::Node* node,
                                    const std::map<int, IdSet>& fields, uint32_t bound) {
  if (node->type == DareLogicConfig::kField) {
    auto it = fields.find(node->logic_id);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  }
  std::vector<IdSet> parts;
  for (const DareLogicConfig::Node* c = node->first_child.get(); c; c = c->next.get())
    if (auto s = reference_node(c, fields, bound)) parts.push_back(*s);
  if (parts.empty()) return std::nullopt;
  IdSet out = parts[0];
  if (node->type == DareLogicConfig::kNot) {
    IdSet all;
    for (uint32_t id = 1; id < bound; ++id)
      if (!parts[0].count(id)) all.insert(id);
    return all;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    IdSet next;
    if (node->type == DareLogicConfig::kAnd) {
      std::set_intersection(out.begin(), out.end(), parts[i].begin(), parts[i].end(),
                            std::inserter(next, next.end()));
    } else {
      std::set_union(out.begin(), out.end(), parts[i].begin(), parts[i].end(),
                     std::inserter(next, next.end()));
    }
    out = next;
  }
  return out;
}

// The context the fields' select events and current record lists give.
std::optional<IdSet> reference_context(DastSession* s) {
  std::map<int, IdSet> lists;
  DareSessionConfig& config = s->get_config();
  for (int i = 0; i < config.get_num_fields(); ++i) {
    DareSessionField* f = config.get_session_field(i);
    if (f->event > 0) lists[f->fieldConf.logic_id] = ids_of(f->get_unified(nullptr));
  }
  const DareLogicConfig& logic = config.get_default_combination()->fixedConfig.logic;
  return reference_node(logic.root(), lists, s->get_context().get_highest_record_id() + 1);
}

std::string context_text(DastSession* s) {
  const DastInfoList& l = s->get_context().get_list();
  return l.is_unrestricted() ? "all" : show(ids_of(&l));
}

std::string reference_text(DastSession* s) {
  auto r = reference_context(s);
  return r ? show(*r) : "all";
}

// A random strict logic over the bound fields, each at most once: groups of one operator, a
// "!" only in front of a group's first operand.
std::string random_group(std::mt19937& rng, std::vector<std::string>* pool, int depth) {
  const char op = rng() % 4 ? '|' : '&';  // OR groups are what restricts
  const int n = 1 + static_cast<int>(rng() % 3);
  std::string out = "(";
  for (int k = 0; k < n && !pool->empty(); ++k) {
    if (k) out += op;
    if (k == 0 && rng() % 5 == 0) out += "!";
    if (depth < 2 && rng() % 3 == 0) {
      out += random_group(rng, pool, depth + 1);
    } else {
      out += pool->back();
      pool->pop_back();
    }
  }
  return out + ")";
}

std::string random_logic(std::mt19937& rng) {
  std::vector<std::string> pool(std::begin(kBound), std::end(kBound));
  std::shuffle(pool.begin(), pool.end(), rng);
  std::string root = "(";
  for (int k = 0; !pool.empty(); ++k) {
    if (k) root += "&";
    root += random_group(rng, &pool, 1);
  }
  return root + ")";
}

const std::vector<std::vector<const char*>> kWords = {{"mayer", "maier", "anna", "bob", "qqqq"},
                                                      {"berlin", "bonn", "bremen", "xq"},
                                                      {"alpha", "beta", "gamma"},
                                                      {"tree", "street", "tea"},
                                                      {"red", "blue", "green"}};

TEST(DastSessionContext, RandomStepsKeepTheContextOfTheSelectingFields) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  std::mt19937 rng(4711);
  int rounds_run = 0;
  int restricted_steps = 0;
  int restricted_rebuilds = 0;
  for (int round = 0; round < 40; ++round) {
    const std::string logic = random_logic(rng);
    CaptureReporter rep;
    auto s = make_session(template_text(logic), &rep);
    if (!s) continue;  // a logic the strict parse refuses
    ++rounds_run;
    DareSessionConfig& config = s->get_config();
    int last_event = 0;
    for (int step = 0; step < 60; ++step) {
      const int i = static_cast<int>(rng() % dare_session_test::kNumBound);
      DareSessionField* f = config.get_session_field(i);
      const std::string where = logic + " step " + std::to_string(step) + " field " + kBound[i];
      switch (rng() % 7) {
        case 0:
        case 1: {
          const auto& words = kWords[static_cast<size_t>(i)];
          const int modes[] = {DastOptions::APPROX, DastOptions::EXACT, DastOptions::EMPTY};
          const int mode = modes[rng() % 3 == 0 ? rng() % 3 : 0];
          s->sync_field(f, words[rng() % words.size()], mode, false);
          break;
        }
        case 2:
          ASSERT_EQ(s->process_query(f, &rep), 0) << where << rep.all();
          break;
        case 3: {
          const int rc = s->context_set(f, true);
          EXPECT_TRUE(rc == 0 || rc == 1 || rc == 4) << where;
          if (rc == 4) EXPECT_TRUE(s->get_context().get_list().is_empty()) << where;
          break;
        }
        case 4: {
          const bool had = f->event > 0;
          EXPECT_EQ(s->context_release(f, nullptr), had ? 2 : 0) << where;
          EXPECT_EQ(f->event, 0) << where;
          break;
        }
        case 5: {
          // Re-applying the restrictions in event order gives the same context.
          const std::string before = context_text(s.get());
          if (before != "all") ++restricted_rebuilds;
          ASSERT_EQ(s->context_rebuild_forward(&rep), 1) << where << rep.all();
          EXPECT_EQ(context_text(s.get()), before) << where;
          break;
        }
        default: {
          const bool restricted = s->get_context().get_node_mask().any();
          EXPECT_EQ(s->clear_context(), restricted ? 2 : 0) << where;
          for (int k = 0; k < config.get_num_fields(); ++k)
            EXPECT_EQ(config.get_session_field(k)->event, 0);
          break;
        }
      }
      ASSERT_EQ(context_text(s.get()), reference_text(s.get())) << where;
      if (s->get_context().get_node_mask().any()) ++restricted_steps;
      // Event numbers come from a counter that only grows; selecting fields are BLACK.
      EXPECT_GE(s->get_event_counter(), last_event) << where;
      std::set<int> events;
      for (int k = 0; k < config.get_num_fields(); ++k) {
        const DareSessionField* x = config.get_session_field(k);
        if (x->event == 0) continue;
        EXPECT_EQ(x->context_status, DastStatus::BLACK) << where;
        EXPECT_LE(x->event, s->get_event_counter()) << where;
        EXPECT_TRUE(events.insert(x->event).second) << where << " event shared";
      }
      last_event = s->get_event_counter();
    }
    // Re-applying the restrictions in event order gives the same context, also where the
    // selecting fields' graphs are gone (they are searched again).
    const std::string before = context_text(s.get());
    if (before != "all") ++restricted_rebuilds;
    if (round % 2)
      for (int k = 0; k < config.get_num_fields(); ++k)
        if (config.get_session_field(k)->event > 0)
          config.get_session_field(k)->clear_field_graph();
    ASSERT_EQ(s->context_rebuild_forward(&rep), 1) << logic << rep.all();
    EXPECT_EQ(context_text(s.get()), before) << logic;
  }
  EXPECT_GT(rounds_run, 20);
  EXPECT_GT(restricted_steps, 150);
  EXPECT_GT(restricted_rebuilds, 20);
}

// A session over "((NAME|CITY|KEY)&(WORD|TAG))" with the fields' queries processed: fields
// restrict the context in the groups of the OR nodes.
std::unique_ptr<DastSession> grouped_session() {
  auto s = make_session(template_text("((NAME|CITY|KEY)&(WORD|TAG))"));
  if (!s) return nullptr;
  const char* queries[] = {"mayer", "berlin", "alpha", "tree", "red"};
  for (int i = 0; i < dare_session_test::kNumBound; ++i) {
    DareSessionField* f = s->get_config().get_session_field(i);
    s->sync_field(f, queries[i], DastOptions::APPROX, false);
    if (s->process_query(f, nullptr) < 0) return nullptr;
  }
  return s;
}

TEST(DastSessionContext, SyncWithoutChangeReleasesNothing) {
  auto s = grouped_session();
  ASSERT_TRUE(s);
  DareSessionField* name = s->get_config().get_session_field("NAME");
  ASSERT_EQ(s->context_set(name, true), 1);
  const int event = name->event;
  ASSERT_GT(event, 0);
  const std::string context = context_text(s.get());
  EXPECT_EQ(s->sync_field(name, "mayer", DastOptions::APPROX, false), 0);
  EXPECT_EQ(name->event, event);
  EXPECT_NE(name->global_graph, nullptr);
  EXPECT_EQ(context_text(s.get()), context);
  // A change releases the group.
  EXPECT_EQ(s->sync_field(name, "maier", DastOptions::APPROX, false), 2);
  EXPECT_EQ(name->event, 0);
  EXPECT_EQ(context_text(s.get()), "all");
}

TEST(DastSessionContext, ReleasingAGroupClearsItsGraphsAndTheLocalGraphsUnderIt) {
  auto s = grouped_session();
  ASSERT_TRUE(s);
  DareSessionConfig& c = s->get_config();
  DareSessionField* name = c.get_session_field("NAME");
  DareSessionField* key = c.get_session_field("KEY");
  DareSessionField* word = c.get_session_field("WORD");
  DareSessionField* tag = c.get_session_field("TAG");
  // NAME and CITY restrict the group; KEY does not (a field of mode EMPTY is not selected) but
  // keeps its graph.
  ASSERT_NE(key->global_graph, nullptr);
  key->mode = DastOptions::EMPTY;
  ASSERT_EQ(s->context_set(name, true), 1);
  key->mode = DastOptions::APPROX;
  ASSERT_GT(c.get_session_field("CITY")->event, 0);
  ASSERT_EQ(key->event, 0);
  // WORD's graph was computed within the context NAME restricted; TAG's on the whole base.
  auto* result = new TeraResult("q", 0, 10, 255, nullptr);
  result->add(200, new TeraCand(7u, "x"));
  word->set_local_graph(new TeraScanGraph(result, "q", -1),
                        GrandMask::of(name->fieldConf.logic_id));
  ASSERT_NE(tag->global_graph, nullptr);
  GrandMask released;
  EXPECT_EQ(s->context_release(name, &released), 2);
  for (const char* n : {"NAME", "CITY", "KEY", "WORD"}) {
    EXPECT_EQ(c.get_session_field(n)->global_graph, nullptr) << n;
    EXPECT_EQ(c.get_session_field(n)->event, 0) << n;
    EXPECT_TRUE(released.test(c.get_session_field(n)->fieldConf.logic_id)) << n;
  }
  EXPECT_NE(tag->global_graph, nullptr);
  EXPECT_FALSE(released.test(tag->fieldConf.logic_id));
  EXPECT_EQ(context_text(s.get()), "all");
  // Releasing again finds nothing restricting.
  EXPECT_EQ(s->context_release(name, nullptr), 0);
}

TEST(DastSessionContext, NoSelectFieldInTheGroupSelectsNothing) {
  auto s = grouped_session();
  ASSERT_TRUE(s);
  s->get_config().get_session_field("CITY")->fieldConf.flags |= DareSessionFieldConfig::NO_SELECT;
  DareSessionField* name = s->get_config().get_session_field("NAME");
  EXPECT_EQ(s->context_set(name, true), 0);
  EXPECT_EQ(name->event, 0);
  EXPECT_EQ(context_text(s.get()), "all");
  // Another group still selects.
  EXPECT_EQ(s->context_set(s->get_config().get_session_field("WORD"), true), 1);
}

TEST(DastSessionContext, StatusesAfterClearingTheContext) {
  auto s = grouped_session();
  ASSERT_TRUE(s);
  DareSessionConfig& c = s->get_config();
  ASSERT_EQ(s->context_set(c.get_session_field("NAME"), true), 1);
  ASSERT_EQ(s->context_set(c.get_session_field("WORD"), true), 1);
  // NAME left with a graph whose only node holds nothing, CITY in mode EMPTY, KEY without graph.
  DareSessionField* name = c.get_session_field("NAME");
  auto* empty = new TeraResult("q", 0, 10, 255, nullptr);
  name->set_global_graph(new TeraScanGraph(empty, "q", -1), nullptr);
  c.get_session_field("CITY")->mode = DastOptions::EMPTY;
  c.get_session_field("KEY")->clear_field_graph();
  struct Row {
    const char* field;
    int status;
  };
  const Row rows[] = {{"NAME", DastStatus::RED},
                      {"CITY", DastStatus::EMPTY},
                      {"KEY", DastStatus::RED},
                      {"WORD", DastStatus::GREEN},
                      {"TAG", DastStatus::GREEN}};
  EXPECT_EQ(s->clear_context(), 2);
  for (const Row& r : rows) {
    EXPECT_EQ(c.get_session_field(r.field)->context_status, r.status) << r.field;
    EXPECT_EQ(c.get_session_field(r.field)->event, 0) << r.field;
  }
  EXPECT_EQ(context_text(s.get()), "all");
  EXPECT_EQ(s->clear_context(), 0);
  // The events were recorded: kind 4 back to 0.
  int resets = 0;
  for (const DareHistory::Elem* e = s->get_history().undo_list(); e; e = e->next)
    if (e->kind == DareHistory::EVENT && e->new_value.number == 0) ++resets;
  EXPECT_EQ(resets, 5);
}

// --- Record-id lists and the special recall ------------------------------------------------

std::vector<uint32_t> parsed(DastSession* s, const char* text, int64_t limit, int* rc) {
  AceAttach arena;
  uint32_t* ids = nullptr;
  *rc = s->string_to_hit_list(text, &ids, &arena, limit);
  return *rc > 0 ? std::vector<uint32_t>(ids, ids + *rc) : std::vector<uint32_t>();
}

TEST(DastSessionRecall, RecordIdLists) {
  auto s = make_session(template_text("(NAME&CITY)"));
  ASSERT_TRUE(s);
  const uint32_t last = s->get_base()->get_num_records() - 1;  // 60
  ASSERT_EQ(last, 60u);
  struct Case {
    const char* text;
    int64_t limit;
    int rc;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"10-5|3", 0, 7, {3, 5, 6, 7, 8, 9, 10}},
      {"0-2", 0, 2, {1, 2}},
      {"0", 0, 0, {}},
      {"61|2", 0, 1, {2}},  // beyond the record count: dropped
      {"58-999|1", 0, 4, {1, 58, 59, 60}},
      {"4|4|2-3", 0, 4, {2, 3, 4, 4}},  // duplicates stay
      {"1-10", 10, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1-10|3", 10, 0, {}},  // over the limit
      {"", 0, 0, {}},
      {nullptr, 0, -1, {}},
      {"x|-|7-", 0, 7, {1, 2, 3, 4, 5, 6, 7}},
      {"99999999999999999999|5", 0, 1, {5}},
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(parsed(s.get(), c.text, c.limit, &rc), c.ids) << (c.text ? c.text : "<null>");
    EXPECT_EQ(rc, c.rc) << (c.text ? c.text : "<null>");
  }
}

// The one candidate of a special recall: its name and ids.
std::pair<std::string, std::vector<uint32_t>> cand_of(TeraResult* r) {
  std::pair<std::string, std::vector<uint32_t>> out;
  for (const TeraCandGroup& g : r->group_list())
    for (const TeraCand& c : g) {
      out.first = c.shown_string();
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      out.second.assign(ids, ids + std::max(n, 0));
    }
  return out;
}

TEST(DastSessionRecall, RecordListAndContextCandidates) {
  auto s = make_session(template_text("((NAME|CITY)&KEY)"));
  ASSERT_TRUE(s);
  std::vector<uint32_t> all;
  for (uint32_t id = 1; id <= 60; ++id) all.push_back(id);
  // The context restricted by NAME.
  DareSessionField* name = s->get_config().get_session_field("NAME");
  s->sync_field(name, "mayer", DastOptions::APPROX, false);
  ASSERT_EQ(s->process_query(name, nullptr), 0);
  struct Case {
    bool restricted;
    int mode;
    const char* query;
    std::string name;
    int expect;  // 0 the listed ids, 1 the context, 2 the context cut to the list, 3 none
  };
  const Case cases[] = {
      {false, DastOptions::ARRAYOP, "10-5|3", "RECORD_LIST", 0},
      {false, DastOptions::EXACT, "", "CONTEXT_LIST", 1},
      {true, DastOptions::EXACT, "", "CONTEXT_LIST", 1},
      {true, DastOptions::EXACT, "1-30", "1-30", 2},
      {true, DastOptions::EXACT, "999", "999", 3},
      {false, DastOptions::ARRAYOP, "", "RECORD_LIST", 3},
  };
  for (const Case& c : cases) {
    if (c.restricted && !name->event) ASSERT_EQ(s->context_set(name, true), 1);
    const std::set<uint32_t> context = c.restricted ? ids_of(&s->get_context().get_list())
                                                    : std::set<uint32_t>(all.begin(), all.end());
    int n = 0;
    std::vector<uint32_t> listed = parsed(s.get(), c.query, 0, &n);
    std::vector<uint32_t> want;
    if (c.expect == 0) want = listed;
    if (c.expect == 1) want.assign(context.begin(), context.end());
    if (c.expect == 2)
      for (uint32_t id : listed)
        if (context.count(id)) want.push_back(id);
    std::unique_ptr<TeraResult> r(s->special_recall(c.mode, c.query));
    ASSERT_TRUE(r);
    const auto got = cand_of(r.get());
    EXPECT_EQ(got.first, c.name) << c.query;
    EXPECT_EQ(got.second, want) << c.query;
    // The result's query accepts exactly the listed records.
    ASSERT_TRUE(r->query);
    for (uint32_t id : {1u, 3u, 7u, 11u, 60u}) {
      const bool in = std::find(want.begin(), want.end(), id) != want.end();
      EXPECT_EQ(r->query->compare(std::to_string(id).c_str()), in ? 255 : 0)
          << c.query << " " << id;
    }
  }
}

TEST(DastSessionRecall, HitAndTrueQueriesCompare) {
  const uint32_t ids[] = {9, 3, 5};
  TeraQueryRef hit = TeraQueryRef::adopt(new DareHitQuery(3, ids));
  TeraQueryRef all = TeraQueryRef::adopt(new TrueQuery());
  struct Case {
    const char* text;
    int hit;
  };
  const Case cases[] = {{"3", 255}, {"5", 255}, {"9", 255},         {"4", 0},   {"0", 0},
                        {"", 0},    {"abc", 0}, {"99999999999", 0}, {"5x", 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(hit->compare(c.text), c.hit) << c.text;
    EXPECT_EQ(all->compare(c.text), 255) << c.text;
  }
  for (uint32_t id : {0u, 5u, 77u}) EXPECT_EQ(all->compare(id), 255);
}

// A base that says it holds more records than fit a record list, for the recall's limit.
class HugeBase : public DastBase {
 public:
  unsigned int get_num_records() const override { return 3000001; }
};

TEST(DastSessionRecall, ListBeyondTheLimitGivesAnEmptyRecordList) {
  auto* huge = new HugeBase();
  {
    DastSession s(huge, false);
    struct Case {
      const char* query;
      size_t count;
    };
    // The limit is the larger of a million and a third of the records.
    const Case cases[] = {{"1-1000001", 0}, {"1-1000000", 1000000}, {"5-1|2000000-2000001", 7}};
    for (const Case& c : cases) {
      std::unique_ptr<TeraResult> r(s.special_recall(DastOptions::ARRAYOP, c.query));
      ASSERT_TRUE(r);
      const auto got = cand_of(r.get());
      EXPECT_EQ(got.first, "RECORD_LIST");
      EXPECT_EQ(got.second.size(), c.count) << c.query;
    }
  }
  huge->destroy();
}

// --- Control fields ------------------------------------------------------------------------

TEST(DastSessionControl, RecursionWarnsAndModesEndAsThePartsSay) {
  auto s = make_session(template_text("((NAME|CITY)&(CTRL|KEY))"));
  ASSERT_TRUE(s);
  DareSessionField* ctrl = s->get_config().get_session_field("CTRL");
  ASSERT_TRUE(ctrl->is_control_field());
  {
    CaptureReporter rep;
    s->sync_field(ctrl, "1-4", DastOptions::ARRAYOP, false);
    s->set_in_progress(ctrl, true);
    EXPECT_EQ(s->control_query(ctrl, &rep), 0);
    EXPECT_NE(
        rep.all().find(
            "Field 'CTRL' is already being processed. Check your logic for an endless recursion"),
        std::string::npos)
        << rep.all();
    EXPECT_EQ(ctrl->global_graph, nullptr);
    s->set_in_progress(ctrl, false);
  }
  // A record list becomes the control field's global graph with its records.
  EXPECT_EQ(s->control_query(ctrl, nullptr), 0);
  ASSERT_NE(ctrl->global_graph, nullptr);
  EXPECT_EQ(ids_of(ctrl->get_unified(nullptr)), (IdSet{1, 2, 3, 4}));
  EXPECT_FALSE(s->in_progress(ctrl));
  EXPECT_EQ(s->context_set(ctrl, true), 1);
  EXPECT_EQ(ids_of(&s->get_context().get_list()), (IdSet{1, 2, 3, 4}));
  EXPECT_EQ(s->control_query(ctrl, nullptr), 1) << "selecting now";
  // Modes without an evaluation of their own end at once.
  for (int mode :
       {DastOptions::NOOP, DastOptions::EMPTY, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
    s->sync_field(ctrl, "x", mode, false);
    EXPECT_EQ(s->control_query(ctrl, nullptr), 0) << mode;
    EXPECT_FALSE(ctrl->run_flags & DareSessionField::kReprocess) << mode;
  }
  // Free-form modes evaluate the fields the control string names: "anna" names none, so there
  // is nothing to evaluate and the query fails without staying in progress.
  for (int mode : {DastOptions::COMPLETE, DastOptions::DETECT, DastOptions::DETECT3}) {
    CaptureReporter rep;
    CaptureDefault def;
    s->sync_field(ctrl, "anna", mode, false);
    EXPECT_EQ(s->control_query(ctrl, &rep), -1) << mode;
    EXPECT_NE((rep.all() + def.all()).find("Invalid input field name 'anna'"), std::string::npos)
        << mode;
    EXPECT_FALSE(s->in_progress(ctrl));
  }
}

}  // namespace
