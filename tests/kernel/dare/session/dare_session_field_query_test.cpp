// Session fields at query time: query synchronisation and its history, the byte cut, the query
// transform, searching a field on a built base, the context status, the query objects and the
// values a field gives a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_context.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_field_query.h"
#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/dare_field_fixture.h"
#include "testing/succeeded.h"
#include "testing/transform_text.h"

namespace {

using dare_field_test::CITY;
using dare_field_test::NAME;

// Built on first use and then shared by the tests of this program, so a test that changes a base
// field has to put it back before it ends.
const built_base::Built& fixture() {
  static const built_base::Built b = dare_field_test::build_fixture();
  return b;
}

// The pointer belongs to the shared base; callers neither delete it nor keep changes in it.
DastBaseField* base_field(int f) {
  return fixture().loaded->get_base_field(f);
}

// A session field tied to one column of the base. The rescaling is prepared here because the tests
// search the field directly, without a session. The name FIELD is what the status and trace checks
// look for.
std::unique_ptr<DareSessionField> bound(int f) {
  auto field = std::make_unique<DareSessionField>("FIELD", 3, f, base_field(f), -1);
  EXPECT_SETUP(field->get_dare_field(0)->update_rescale());
  return field;
}

// A field without a base field: id -1 and a null pointer. Operations that need a column answer
// with an error value or an empty string for it.
std::unique_ptr<DareSessionField> control() {
  return std::make_unique<DareSessionField>("CTRL", 4, -1, nullptr, -1);
}

// The history's undo list, newest first, as "kind:old>new".
std::vector<std::string> elements(const DareHistory& h) {
  std::vector<std::string> out;
  // New entries are put at the head, so the expected lists read backwards in time. Stamps only
  // separate groups of changes and are left out.
  for (const DareHistory::Elem* e = h.undo_list(); e; e = e->next) {
    if (e->is_stamp()) continue;
    // QUERY entries carry text, the other kinds numbers, so the member read has to follow the
    // kind. A missing query is written as <null>, which keeps it apart from an empty one. "2:0>4"
    // is the mode going from 0 to 4.
    if (e->kind == DareHistory::QUERY) {
      out.push_back("1:" + std::string(e->old_value.text ? e->old_value.text : "<null>") + ">" +
                    (e->new_value.text ? e->new_value.text : "<null>"));
    } else {
      out.push_back(std::to_string(e->kind) + ":" + std::to_string(e->old_value.number) + ">" +
                    std::to_string(e->new_value.number));
    }
  }
  return out;
}

// Every edge of the graph with its candidates: "source>target@origin q:text:ids ...".
std::string describe(const TeraScanGraph* g) {
  // No graph and a graph without edges must not look alike, so null gets a text of its own.
  if (!g) return "<none>";
  std::string out;
  for (int n = 0; n < g->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = g->get_node(n)->edges; e; e = e->next) {
      out +=
          std::to_string(n) + ">" + std::to_string(e->target) + "@" + std::to_string(e->origin_id);
      // An edge may have no result; it still gets a line, so graphs that differ in such an edge
      // differ in the text. The order is that of the nodes and their edge lists, and two graphs
      // compare equal only if they are built alike.
      if (e->result)
        for (const TeraCandGroup& grp : e->result->group_list())
          for (const TeraCand& c : grp) {
            out += " " + std::to_string(grp.qual) + ":" + c.shown_string() + ":";
            const uint32_t* ids = nullptr;
            const int k = c.get(&ids);
            for (int i = 0; ids && i < k; ++i) out += std::to_string(ids[i]) + ",";
          }
      out += "\n";
    }
  return out;
}

// The smallest useful graph: one edge with one candidate, entry 7 shown as "x" at quality 200. The
// caller gets a raw pointer and has to hand it to a field or release it.
TeraScanGraph* shared_graph() {
  auto* result = new TeraResult("q", 0, 10, 255, nullptr);
  result->add(200, new TeraCand(7u, "x"));
  return new TeraScanGraph(result, "q", -1);
}

// --- sync_query --------------------------------------------------------------------------------

TEST(DareSessionFieldSync, ChangeBitsHistoryAndGraph) {
  // The session fields in this group are bound to columns of the base, so a failed build ends the
  // test at once.
  ASSERT_EQ(fixture().rc, 0);
  struct Step {
    const char* query;
    int mode;
    bool free_search;
    // A sum of bits: 1 for the mode, 2 for the query, 4 for free search. A new word with a new
    // mode gives 3; removing the query and leaving free search gives 6.
    int changed;
    const char* now;  // the query afterwards; null for none
    std::vector<std::string> history;
    bool keeps_graph;
    int excluded;
  };
  // The steps run on one field, each from the state the last one left. "..." keeps the old query
  // and changes only the mode. "-BLANK-" removes the query. With mode EMPTY the word bob is
  // dropped, so only the mode bit appears. Repeating the same query changes nothing and keeps the
  // graph, which is what saves a second search.
  const Step steps[] = {
      {"maier",
       DastOptions::APPROX,
       false,
       3,
       "maier",
       {"5:1>0", "2:0>4", "1:<null>>maier"},
       false,
       0},
      {"maier", DastOptions::APPROX, false, 0, "maier", {}, true, 0},
      {"...", DastOptions::EXACT, false, 1, "maier", {"5:1>0", "2:4>2"}, false, 0},
      {"maier", DastOptions::EXACT, true, 4, "maier", {"5:1>0", "3:0>1"}, false, 1},
      {"maier", DastOptions::EXACT, true, 0, "maier", {}, true, 1},
      {"-BLANK-",
       DastOptions::EXACT,
       false,
       6,
       nullptr,
       {"5:1>0", "3:2048>0", "1:maier><null>"},
       false,
       0},
      {"bob", DastOptions::EMPTY, false, 1, nullptr, {"5:1>0", "2:2>0"}, false, 1},
      {nullptr, DastOptions::APPROX, false, 1, nullptr, {"5:1>0", "2:0>4"}, false, 0},
  };
  auto field = bound(NAME);
  // On a column with EMPTY_INDEXED "-BLANK-" would be an ordinary word, and the sixth step would
  // not remove the query.
  ASSERT_FALSE(field->get_type(0) & EMPTY_INDEXED);
  for (const Step& s : steps) {
    const std::string where =
        std::string(s.query ? s.query : "<null>") + " mode " + std::to_string(s.mode);
    // Each step starts from a field holding a graph, so that clearing it shows.
    field->set_global_graph(shared_graph(), nullptr);
    // Cleared by hand, so that the flag seen after the call was set by this call.
    field->run_flags &= ~DareSessionField::kReprocess;
    // A new history for each step holds the changes of one call only. The graph was handed over
    // without a history, so it does not appear among them.
    DareHistory history;
    EXPECT_EQ(field->sync_query(s.query, s.mode, s.free_search, &history), s.changed) << where;
    if (s.now) {
      EXPECT_STREQ(field->query, s.now) << where;
    } else {
      EXPECT_EQ(field->query, nullptr) << where;
    }
    // A dropped graph is recorded last and therefore comes first in the list. For free search the
    // old value is the flag bit itself, 2048, while the new one is 0 or 1.
    EXPECT_EQ(elements(history), s.history) << where;
    EXPECT_EQ(field->global_graph != nullptr, s.keeps_graph) << where;
    // The session field and its inner field must point at the same graph, also when there is none;
    // otherwise one of them would go on reading a graph the other has given up.
    EXPECT_EQ(field->get_dare_field(0)->get_scan_graph() == field->global_graph, true) << where;
    // The field is marked for a new search exactly when something changed.
    EXPECT_EQ((field->run_flags & DareSessionField::kReprocess) != 0, s.changed != 0) << where;
    EXPECT_EQ(field->get_dare_field(0)->excluded, s.excluded) << where;
  }
}

TEST(DareSessionFieldSync, NullHistoryRecordsNothing) {
  auto field = bound(NAME);
  // set_query returns the text now stored in the field.
  EXPECT_STREQ(field->set_query("anna", nullptr), "anna");
  field->set_event(1, nullptr);
  EXPECT_EQ(field->event, 1);
  // Query and mode both change, from anna to bob and from 0 to APPROX, hence 2 + 1.
  EXPECT_EQ(field->sync_query("bob", DastOptions::APPROX, false, nullptr), 3);
  // Clearing works without a history too and takes the mode back to 0 along with the query.
  EXPECT_EQ(field->clear(nullptr), 0);
  EXPECT_EQ(field->query, nullptr);
  EXPECT_EQ(field->mode, 0);
}

TEST(DareSessionFieldSync, EventAndClearHistory) {
  auto field = bound(NAME);
  DareHistory history;
  // This change of the event from 0 to 2 is the oldest entry and so the last one in the expected
  // list.
  field->set_event(2, &history);
  field->sync_query("anna", DastOptions::APPROX, false, &history);
  field->set_global_graph(shared_graph(), &history);
  // Clearing removes query, mode and graph in that order, one entry each, so that undoing can
  // restore them one by one. The event is not part of it.
  field->clear(&history);
  // The empty graph change of the first sync records nothing.
  EXPECT_EQ(elements(history), (std::vector<std::string>{"5:1>0", "2:4>0", "1:anna><null>", "5:0>1",
                                                         "2:0>4", "1:<null>>anna", "4:0>2"}));
}

// --- The byte cut --------------------------------------------------------------------------------

TEST(DareSessionFieldCut, KeepsWholeCharacters) {
  struct Case {
    int start;  // where the wide character starts
    const char* ch;
    size_t kept;
  };
  // The bound is 8192 bytes. A four-byte character starting at 8189 would end at 8193, so the cut
  // falls back to 8189; starting at 8188 it ends exactly at 8192 and is kept.
  const Case cases[] = {{8189, "\xF0\x9F\x98\x80", 8189}, {8190, "\xE2\x82\xAC", 8190},
                        {8191, "\xC3\xA4", 8191},         {8188, "\xF0\x9F\x98\x80", 8192},
                        {8190, "\xF0\x9F\x98\x80", 8190}, {8191, "\xE2\x82\xAC", 8191}};
  // One-byte characters can be cut anywhere, so a long text is used up to the bound, and a text of
  // exactly that length loses nothing.
  EXPECT_EQ(DareSessionField::cut_length(std::string(9000, 'a').c_str(), 8192), 8192u);
  EXPECT_EQ(DareSessionField::cut_length(std::string(8192, 'a').c_str(), 8192), 8192u);
  for (const Case& c : cases) {
    std::string s(static_cast<size_t>(c.start), 'a');
    s += c.ch;
    // The tail makes the text longer than the bound in each case, so there is something to cut.
    s += std::string(100, 'b');
    EXPECT_EQ(DareSessionField::cut_length(s.c_str(), 8192), c.kept)
        << c.start << " " << std::strlen(c.ch);
  }
  // sync_query applies the same cut to what it stores, so longer input is shortened silently and
  // not refused.
  auto field = bound(NAME);
  field->sync_query(std::string(9000, 'a').c_str(), DastOptions::APPROX, false, nullptr);
  EXPECT_EQ(std::strlen(field->query), 8192u);
}

// Tells whether a text ends on a character boundary. It checks lead and continuation bytes, which
// is enough here because the texts are made of whole characters and can only be broken at the cut.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xE2 & 0xF0 is 0xE0, so three bytes. A
    // continuation byte in this place matches no line and gives 0, which is refused.
    const int n = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 0;
    // A character whose length runs past the end has been cut in two.
    if (n == 0 || i + static_cast<size_t>(n) > s.size()) return false;
    for (int k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

TEST(DareSessionFieldCut, LongestValidPrefixOfRandomText) {
  const char* chars[] = {"a", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // The fixed seed gives the same texts on each run, so the round number in a failure message is
  // enough to find the text again.
  std::mt19937 rng(91);
  for (int round = 0; round < 200; ++round) {
    std::string s;
    // The text reaches at least the bound, so a cut that is much too short cannot be excused by a
    // short text. Mixing widths of one to four bytes moves the boundary around 8192.
    const size_t target = 8192 + rng() % 40;
    while (s.size() < target) s += chars[rng() % 4];
    // Two things are required together: the prefix is valid, and no longer one within the bound
    // is. The first alone would be met by cutting at 0.
    const size_t cut = DareSessionField::cut_length(s.c_str(), 8192);
    ASSERT_LE(cut, 8192u);
    ASSERT_TRUE(valid_utf8(s.substr(0, cut))) << round;
    // No longer prefix within the bound ends on a character boundary.
    for (size_t longer = cut + 1; longer <= 8192; ++longer)
      ASSERT_FALSE(valid_utf8(s.substr(0, longer))) << round << " " << longer;
  }
}

// --- The query transform -------------------------------------------------------------------------

TEST(DareSessionFieldTransform, PartsTransformedOneByOne) {
  // Starts without a transform, so that the first call shows the query passing through unchanged.
  auto field = bound(NAME);
  AceAttach arena;
  EXPECT_STREQ(field->query_transform("maier|bob", &arena), "maier|bob");  // none: a copy
  // The transform is handed to the field and read back from its configuration, so the expected
  // texts come from the very object the field uses.
  field->set_query_transform(TeraTransform::factory("SOUNDEX"));
  const TeraTransform* t = field->get_config().query_transform;
  ASSERT_NE(t, nullptr);
  // The trailing bar makes a third, empty part, which is transformed like the others instead of
  // being dropped.
  const std::string want =
      transform_text(t, "maier") + "|" + transform_text(t, "robert") + "|" + transform_text(t, "");
  EXPECT_EQ(field->query_transform("maier|robert|", &arena), want);
  EXPECT_EQ(field->query_transform("maier", &arena), transform_text(t, "maier"));
  // One "a" and 254 more give 255 parts, the largest number that is still transformed.
  std::string parts = "a";
  for (int i = 1; i < 255; ++i) parts += "|a";
  EXPECT_NE(std::string(field->query_transform(parts.c_str(), &arena)), "");  // 255 parts
  // One part more and the answer is an empty string rather than a transform of the first 255.
  parts += "|a";
  EXPECT_STREQ(field->query_transform(parts.c_str(), &arena), "");  // 256 parts
  // The transformed query is cached until the query changes.
  field->sync_query("maier|robert|", DastOptions::APPROX, false, nullptr);
  EXPECT_EQ(field->build_query(), want);
  // The free-search form separates the same transformed parts by blanks instead of bars.
  EXPECT_EQ(field->build_fs_query(), transform_text(t, "maier") + " " +
                                         transform_text(t, "robert") + " " + transform_text(t, ""));
  // A new query has to discard the cached transform; otherwise build_query would still return the
  // three parts of the old one.
  field->sync_query("bob", DastOptions::APPROX, false, nullptr);
  EXPECT_EQ(field->build_query(), transform_text(t, "bob"));
}

// --- Processing ----------------------------------------------------------------------------------

TEST(DareSessionFieldProcess, EditFieldGraphIsTheFullScan) {
  // Runs once without and once with FORCE_EXACT; the same value goes to the bare scan as its force
  // argument.
  for (int force : {0, 1}) {
    auto field = bound(NAME);
    if (force) field->get_config().flags |= DareSessionFieldConfig::FORCE_EXACT;
    // The empty quality ends up in the scan, so the bare scan below is given the same 40.
    field->get_dare_field(0)->set_empty_quality(40);
    ASSERT_EQ(field->sync_query("maier", DastOptions::APPROX, false, nullptr), 3);
    DastContext context(fixture().loaded->get_num_records());
    CaptureReporter rep;
    // 0 stands for a search that leaves the context alone. It also fills the quality cache and
    // takes the mark for reprocessing away.
    EXPECT_EQ(field->process_fixed_query(&context, nullptr, &rep), 0) << rep.all();
    ASSERT_NE(field->global_graph, nullptr);
    EXPECT_EQ(field->get_dare_field(0)->get_scan_graph(), field->global_graph);
    EXPECT_NE(field->get_dare_field(0)->get_qual_cache(), nullptr);
    EXPECT_EQ(field->run_flags & DareSessionField::kReprocess, 0);
    // The reference: the base field's own scan with the same mode, word, force and empty quality,
    // but without a session field around it.
    TeraScanGraph* bare =
        base_field(NAME)->full_scan_resolve(DastOptions::APPROX, "maier", nullptr, force, 40, &rep);
    ASSERT_NE(bare, nullptr);
    // The session field marks the edges with its base field. The bare scan does not, so the origin
    // is set by hand before the texts are compared.
    bare->set_edge_origin(NAME);
    EXPECT_EQ(describe(field->global_graph), describe(bare)) << force;
    EXPECT_NE(describe(bare).find("@" + std::to_string(NAME)), std::string::npos);
    // The bare graph belongs to no field and has to be released here.
    TeraScanGraph::release(bare);
    // The event makes the field define the context.
    field->event = 1;
    // The first run took this mark away, so it is put back to have the field processed again. With
    // an event set the answer is 1 instead of 0.
    field->run_flags |= DareSessionField::kReprocess;
    EXPECT_EQ(field->process_fixed_query(&context, nullptr, &rep), 1);
  }
}

TEST(DareSessionFieldProcess, ControlFieldNoModeAndEmptyQuery) {
  // The calls below pass no reporter, so the message goes to the default one and is caught here.
  CaptureDefault def;
  auto ctrl = control();
  ctrl->sync_query("x", DastOptions::APPROX, false, nullptr);
  // A control field has no column to search, which is reported as an error and not as an empty
  // result.
  EXPECT_EQ(ctrl->process_fixed_query(nullptr, nullptr, nullptr), -1);
  EXPECT_NE(def.all().find("fieldConf.baseId"), std::string::npos);

  auto field = bound(NAME);
  field->sync_query("maier", DastOptions::APPROX, false, nullptr);
  // Set directly, as a field without a usable mode. It is not an error: there is no graph, and the
  // mark is still removed so that the field does not count as waiting for a search.
  field->mode = -1;
  EXPECT_EQ(field->process_fixed_query(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(field->global_graph, nullptr);
  EXPECT_EQ(field->run_flags & DareSessionField::kReprocess, 0);

  // An empty query (the field lacks EMPTY_INDEXED) only caches the empty quality.
  auto empty = bound(NAME);
  empty->get_dare_field(0)->set_empty_quality(77);
  empty->sync_query("", DastOptions::APPROX, false, nullptr);
  EXPECT_EQ(empty->process_fixed_query(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(empty->global_graph, nullptr);
  ASSERT_NE(empty->get_dare_field(0)->get_qual_cache(), nullptr);
  // Entry 0 is the empty value. With nothing to search for, its quality, 77 here, is the one thing
  // worth caching, and records without a value can still be scored.
  EXPECT_EQ(empty->get_dare_field(0)->get_qual_cache()->lookup(0), 77);
}

TEST(DareSessionFieldProcess, LimitsGiveALimitGraph) {
  DastContext context(fixture().loaded->get_num_records());
  // One limit and three limits take different query classes, so both forms are run.
  for (const char* text : {"anna", "anna|bob|mayer"}) {
    auto field = bound(NAME);
    field->sync_query(text, DastOptions::ARRAYOP, false, nullptr);
    EXPECT_EQ(field->process_fixed_query(&context, nullptr, nullptr), 0);
    ASSERT_NE(field->global_graph, nullptr) << text;
    // These marks tell a graph made from limits from one made by a scan; get_unified reports the
    // difference through its argument below.
    EXPECT_TRUE(field->global_graph->flags & DareSessionField::kGraphFromLimit);
    EXPECT_TRUE(field->global_graph->flags & DareSessionField::kGraphLimitBuilt);
    TeraResult* r = field->global_graph->get_first_result();
    ASSERT_NE(r, nullptr);
    // The bar decides: without one the result holds a single limit query, with one a multiple
    // limit query, and never both.
    const bool one = std::strchr(text, '|') == nullptr;
    EXPECT_EQ(dynamic_cast<DareLimitQuery*>(r->query) != nullptr, one) << text;
    EXPECT_EQ(dynamic_cast<DareMultiLimitQuery*>(r->query) != nullptr, !one) << text;
    // The candidates are those the field finds for each limit.
    AceAttach lat;
    LimitsContainer limits;
    limits.arena = &lat;
    // The text is split into limits by the base field itself, and each limit is then looked up on
    // its own. This leads to the same candidates by another path than the session field takes.
    const int n = base_field(NAME)->get_limits(&limits, text, &lat);
    std::string want;
    for (int k = 0; k < n; ++k) {
      TeraCand* c =
          base_field(NAME)->limit_cand(context.get_info_list_cache(), &limits.items[k], &lat);
      ASSERT_NE(c, nullptr);
      const uint32_t* ids = nullptr;
      const int count = c->get(&ids);
      for (int i = 0; i < count; ++i) want += std::to_string(ids[i]) + ",";
      want += ";";
      // limit_cand leaves the candidate with the caller.
      delete c;
    }
    std::string got;
    for (const TeraCand& c : *r) {
      const uint32_t* ids = nullptr;
      const int count = c.get(&ids);
      for (int i = 0; i < count; ++i) got += std::to_string(ids[i]) + ",";
      got += ";";
    }
    // Only the lengths are compared. They do not depend on the order of the candidates, but a
    // missing record or candidate would shorten one of the texts.
    EXPECT_EQ(got.size(), want.size()) << text;  // candidate order follows the result's groups
    int from_limit = 0;
    // Set to 1 for a graph built from limits; a graph from a scan gives 0.
    DastInfoList* unified = field->get_unified(&from_limit);
    EXPECT_EQ(from_limit, 1);
    ASSERT_NE(unified, nullptr);
    EXPECT_GT(unified->get_size(), 0);
  }
}

TEST(DareSessionFieldProcess, FreeSearchWithoutBaseGivesAnEmptyGraph) {
  auto field = bound(NAME);
  CaptureReporter rep;
  CaptureDefault def;
  // Resolving works on an existing graph, so before the first search it is an error.
  EXPECT_EQ(field->fs_resolve(&rep), -1) << "no graph yet";
  field->sync_query("maier", DastOptions::FS_DETECT, true, nullptr);
  // Without a base the free search still succeeds and leaves a graph without nodes, so later steps
  // meet an empty graph and not a missing one.
  EXPECT_GE(field->process_fs_query(nullptr, nullptr, &rep), 0) << rep.all();
  ASSERT_NE(field->global_graph, nullptr);
  EXPECT_EQ(field->global_graph->get_num_nodes(), 0);
  EXPECT_NE(field->get_dare_field(0)->get_flex_cache(), nullptr);
  EXPECT_FALSE(field->run_flags & DareSessionField::kReprocess);
  // A scan hands its graph to the caller instead of storing it in the field, hence the owning
  // pointer.
  std::unique_ptr<TeraScanGraph> empty(field->fs_scan(nullptr, "x", 16, &rep));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->get_num_nodes(), 0);
  // The same call that failed before the search now succeeds, although the graph is empty.
  EXPECT_EQ(field->fs_resolve(&rep), 0);
}

// The query line shows the query masked unless query strings are allowed in traces.
TEST(DareSessionFieldProcess, QueryLineAnonymised) {
  // Collects the labels of the measured points, one per line, and uses them up: the fetched chain
  // belongs to the caller and is removed. A second call shows only what came after the first.
  auto labels = []() {
    std::string out;
    AceMemPoint* chain = time_analysis_fetch(0);
    for (AceMemPoint* p = chain; p; p = p->link(0))
      out += std::string(p->label ? p->label : "") + "\n";
    AceMemPoint::remove(chain);
    return out;
  };
  // The same two searches with query strings hidden and shown.
  for (int shown : {0, 1}) {
    AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", shown);
    time_analysis_reset(0);
    time_analysis_set_restricted(0);
    time_analysis_switch(1, 0);
    // Called for its side effect: points left over from earlier work are thrown away, so they
    // cannot satisfy or spoil the searches below.
    labels();
    auto field = bound(NAME);
    field->sync_query("maier", DastOptions::APPROX, false, nullptr);
    EXPECT_SETUP(field->process_fixed_query(nullptr, nullptr, nullptr));
    auto limits = bound(NAME);
    limits->sync_query("anna|bob", DastOptions::ARRAYOP, false, nullptr);
    EXPECT_SETUP(limits->process_fixed_query(nullptr, nullptr, nullptr));
    // Read before the analysis is switched off and reset.
    const std::string text = labels();
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
    // The trace switch is global, so it goes back to 0 for the tests that follow.
    AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", 0);
    if (shown) {
      EXPECT_NE(text.find("Querying field FIELD with query: 'maier' (Mode: approx)"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("Limit: 'bob'"), std::string::npos) << text;
    } else {
      // Masking keeps the first letter and the length: maier becomes one letter and four stars,
      // bob in the limit line one letter and two.
      EXPECT_NE(text.find("Querying field FIELD with query: 'm****' (Mode: approx)"),
                std::string::npos)
          << text;
      // The field's own lines; the recall below has trace lines of its own.
      EXPECT_EQ(text.find("query: 'maier'"), std::string::npos) << text;
      EXPECT_NE(text.find("Limit: 'b**'"), std::string::npos) << text;
      // Stricter than the check for maier: the limit word must not appear anywhere in the lines.
      EXPECT_EQ(text.find("bob"), std::string::npos) << text;
    }
  }
}

// --- Status --------------------------------------------------------------------------------------

TEST(DareSessionFieldStatus, Table) {
  const uint32_t records = fixture().loaded->get_num_records();
  // A context of records 1 and 2, and a graph whose candidates hold them or not.
  static const uint32_t kIn[] = {1, 2};
  // Records 40 and 41 lie outside the restricted context of 1, 2 and 3 used below, while those of
  // kIn lie inside.
  static const uint32_t kOut[] = {40, 41};
  // Makes a graph from pairs of record count and record list; a count of 0 gives a candidate
  // without records. With nodes false the graph is released again and one without nodes is
  // returned.
  auto graph_of = [](std::vector<std::pair<int, const uint32_t*>> cands, bool nodes) {
    auto* r = new TeraResult("q", 0, 10, 255, nullptr);
    for (auto& c : cands) r->add(200, new TeraCand(c.first, c.second, "x"));
    auto* g = new TeraScanGraph(r, "q", -1);
    if (!nodes) {
      TeraScanGraph::release(g);
      return new TeraScanGraph(0, "q", 0, 10, 255, -1);
    }
    return g;
  };
  // The first members describe the field, cands and nodes its graph. The flags, status_before and
  // how matter for recomputing a status that is already there.
  struct Case {
    const char* name;
    int event, mode;
    bool query, restricted;
    std::vector<std::pair<int, const uint32_t*>> cands;
    bool nodes;
    int flags, mask, status_before, how, want;
  };
  // The order of the rules shows in the rows: an event without a query is BLACK before the missing
  // query is looked at, and an unrestricted context is GREEN even for records 40 and 41. One
  // candidate inside the context is enough for GREEN. When recomputing, how 2 only lifts ORANGE to
  // GREEN, how 1 only lowers GREEN to ORANGE, and how 0 changes nothing.
  const Case cases[] = {
      {"event", 1, 4, false, true, {}, true, 0, 0, 0, 1, DastStatus::BLACK},
      {"fs grey", 1, 16, true, true, {{2, kIn}}, true, 0, 0, 0, 1, DastStatus::GREY},
      {"no query", 0, 4, false, true, {{2, kIn}}, true, 0, 0, 0, 1, DastStatus::EMPTY},
      {"no cands", 0, 4, true, true, {}, true, 0, 0, 0, 1, DastStatus::RED},
      {"unrestricted", 0, 4, true, false, {{2, kOut}}, true, 0, 0, 0, 1, DastStatus::GREEN},
      {"local graph keeps",
       0,
       4,
       true,
       true,
       {{2, kOut}},
       true,
       0,
       1,
       DastStatus::GREEN,
       1,
       DastStatus::GREEN},
      {"intersects", 0, 4, true, true, {{2, kOut}, {2, kIn}}, true, 0, 0, 0, 1, DastStatus::GREEN},
      {"apart", 0, 4, true, true, {{2, kOut}}, true, 0, 0, 0, 1, DastStatus::ORANGE},
      {"without records",
       0,
       4,
       true,
       true,
       {{0, kOut}, {2, kOut}},
       true,
       0,
       0,
       0,
       1,
       DastStatus::GREY},
      {"recompute how 0 keeps",
       0,
       4,
       true,
       true,
       {{2, kIn}},
       true,
       0x400,
       0,
       DastStatus::ORANGE,
       0,
       DastStatus::ORANGE},
      {"recompute how 2 from orange",
       0,
       4,
       true,
       true,
       {{2, kIn}},
       true,
       0x400,
       0,
       DastStatus::ORANGE,
       2,
       DastStatus::GREEN},
      {"recompute how 2 not orange",
       0,
       4,
       true,
       true,
       {{2, kIn}},
       true,
       0x400,
       0,
       DastStatus::GREY,
       2,
       DastStatus::GREY},
      {"recompute how 1 from green",
       0,
       4,
       true,
       true,
       {{2, kOut}},
       true,
       0x400,
       0,
       DastStatus::GREEN,
       1,
       DastStatus::ORANGE},
      {"recompute how 1 not green",
       0,
       4,
       true,
       true,
       {{2, kOut}},
       true,
       0x400,
       0,
       DastStatus::GREY,
       1,
       DastStatus::GREY},
  };
  for (const Case& c : cases) {
    auto field = bound(NAME);
    field->get_dare_field(0)->set_base_field(-1, nullptr);  // candidates list their records
    field->event = c.event;
    field->mode = c.mode;
    // Set directly: sync_query would drop graphs and mark the field for a new search, and the
    // status would then be computed from another state.
    if (c.query) field->query = strdup("q");
    field->set_local_graph(graph_of(c.cands, c.nodes), c.mask ? GrandMask::of(1) : GrandMask());
    // Assigned after the graph has been set, so that the flags are exactly those of the case
    // whatever setting the graph did to them.
    field->run_flags = c.flags;
    field->context_status = c.status_before;
    DastContext context(records);
    // A fresh context does not restrict; giving it a default list makes it restricted.
    if (c.restricted) {
      static const uint32_t kContext[] = {1, 2, 3};
      context.set_default_context(DastInfoList(3, kContext, false));
    }
    field->update_status(fixture().loaded.get(), &context, c.how);
    EXPECT_EQ(field->context_status, c.want) << c.name;
    // Where recomputing has changed the status, the flag has to be gone, or the next update would
    // recompute once more.
    if (c.flags && c.how != 0 && c.want != c.status_before)
      EXPECT_EQ(field->run_flags & 0x400, 0) << c.name;
  }
}

TEST(DareSessionFieldStatus, FillBestCandsAndSmallQueries) {
  auto field = bound(NAME);
  field->sync_query("maier", DastOptions::APPROX, false, nullptr);
  ASSERT_EQ(field->process_fixed_query(nullptr, nullptr, nullptr), 0);
  DastStatus status;
  AceAttach arena;
  // Set by hand, so the value that arrives in the status can only have been copied and not
  // computed.
  field->context_status = DastStatus::ORANGE;
  field->fill_status(&status, &arena);
  EXPECT_STREQ(status.get_field_name(), "FIELD");
  EXPECT_STREQ(status.get_string(), "maier");
  EXPECT_EQ(status.get_status(), DastStatus::ORANGE);
  EXPECT_EQ(status.get_mode(), DastOptions::APPROX);
  // Asked for its own column the field answers from its quality cache, asked for another one from
  // the maximum in its graph.
  const int best = field->get_dare_field(0)->get_qual_cache()->get_best_quality();
  EXPECT_EQ(status.get_best_qual(), best);
  EXPECT_EQ(field->get_best_cand(NAME), best);
  EXPECT_EQ(field->get_best_cand(CITY), field->global_graph->get_max_value(CITY));
  // The word maier occurs in the NAME column, so the best quality is that of an exact hit.
  EXPECT_EQ(best, 255);

  // The union of the summary candidates against a plain union of their records.
  int from_limit = 1;
  DastInfoList* unified = field->get_unified(&from_limit);
  EXPECT_EQ(from_limit, 0);
  ASSERT_NE(unified, nullptr);
  std::vector<uint32_t> want;
  for (int n = 0; n < field->global_graph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = field->global_graph->get_node(n)->edges; e; e = e->next) {
      if (!e->result) continue;
      AceAttach a;
      // The summary candidate of an edge stands for the records of its whole result. It may have
      // no list, which then counts as no records.
      DastInfoList* l = base_field(NAME)->get_info_list(e->result->get_summary_cand(), &a);
      uint32_t* ids = nullptr;
      const int k = l ? l->get_single(&ids, &a) : 0;
      for (int i = 0; i < k; ++i) want.push_back(ids[i]);
    }
  // Different edges can reach the same record. The unified list holds each record once and
  // ascending, so the reference is sorted and freed of duplicates.
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  uint32_t* got = nullptr;
  const int k = unified->get_single(&got, &arena);
  ASSERT_EQ(k, static_cast<int>(want.size()));
  EXPECT_EQ(std::vector<uint32_t>(got, got + k), want);

  struct ModeCase {
    int mode;
    char code;
  };
  // One character for each mode, and a blank for -1. The "?" of mode 4 is also how the approximate
  // mode is written in a configuration.
  const ModeCase modes[] = {{0, '-'}, {1, '#'},  {2, '!'},  {3, '>'},
                            {4, '?'}, {16, '+'}, {17, '*'}, {-1, ' '}};
  for (const ModeCase& m : modes) {
    field->mode = m.mode;
    EXPECT_EQ(field->get_mode_code(), m.code) << m.mode;
  }
  auto other = bound(NAME);
  EXPECT_EQ(other->can_copy_result(bound(NAME).get()), 1);  // both without query
  EXPECT_EQ(other->can_copy_result(field.get()), 0);
  other->sync_query("maier", DastOptions::EXACT, false, nullptr);
  // The mode plays no part: the loop above left the field at -1 and the other one is EXACT, yet
  // the result may be copied because column and query agree.
  EXPECT_EQ(other->can_copy_result(field.get()), 1);
  // Neither field has a query, so it is the different column alone that forbids copying.
  EXPECT_EQ(bound(CITY)->can_copy_result(bound(NAME).get()), 0);
  // Without a column there is nothing to count; -2 keeps this apart from a count of 0.
  EXPECT_EQ(control()->get_total_count("x", nullptr), -2);
}

TEST(DareSessionFieldStatus, FieldCandsFlags) {
  const uint32_t records = fixture().loaded->get_num_records();
  auto field = bound(NAME);
  DastContext context(records);
  // A new result for each call, because the candidates are added to the one passed in.
  auto result = [] { return std::make_unique<TeraResult>("", 0, 1000, 255, nullptr); };
  // A missing result or a missing column is an error. A missing context is not: it gives 0 and no
  // candidates.
  EXPECT_EQ(field->get_field_cands(&context, 100, nullptr, true, 0), -1);
  EXPECT_EQ(control()->get_field_cands(&context, 100, result().get(), true, 0), -1);
  EXPECT_EQ(field->get_field_cands(nullptr, 100, result().get(), true, 0), 0);
  // Every record, as a restricted context: the NAME column has empty values and more than two
  // values.
  static uint32_t every[2];
  every[0] = 1;
  every[1] = records;
  DastContext all_records(records);
  // With true as the last argument the two numbers are the ends of a range, here from 1 to the
  // last record. The list covers the whole base and still counts as a restriction.
  all_records.set_default_context(DastInfoList(2, every, true));
  auto few = result();
  // At most 2 values are asked for while the column has more, so the call has to say that it
  // stopped at the maximum. The answer is a set of flags, hence the mask.
  const int flags = field->get_field_cands(&all_records, 2, few.get(), true, 0);
  EXPECT_EQ(flags & DastBaseField::kMaximumReached, DastBaseField::kMaximumReached) << flags;
  auto many = result();
  const int wide = field->get_field_cands(&all_records, 1000, many.get(), true, 0);
  EXPECT_EQ(wide & DastBaseField::kMaximumReached, 0) << wide;
  EXPECT_EQ(wide & DastBaseField::kEmptySkipped, 0) << wide;  // empty values kept
  EXPECT_GT(many->get_num_cands(), 2);
  auto skipping = result();
  // The fourth argument decides whether empty values are kept. With false they are left out, and
  // the flag says that some were.
  EXPECT_EQ(field->get_field_cands(&all_records, 1000, skipping.get(), false, 0) &
                DastBaseField::kEmptySkipped,
            DastBaseField::kEmptySkipped);
  // A restricted context without records asks nothing.
  DastContext none(records);
  // No records is different from no restriction: the list is empty but in force, so no values are
  // found.
  none.set_default_context(DastInfoList(0, nullptr, false));
  EXPECT_EQ(field->get_field_cands(&none, 100, result().get(), true, 0), 0);
}

// --- Query objects -------------------------------------------------------------------------------

TEST(DareSessionFieldQuery, ObjectsByModeAndQuery) {
  struct Case {
    const char* query;
    int mode;
    const char* kind;
  };
  // An empty query means something else in each mode: a completion, the blank value, or nothing
  // for limits. A bar makes alternatives, or several limits in ARRAYOP; written as "\\|" it
  // belongs to the word, and one plain query comes out.
  const Case cases[] = {
      {"", DastOptions::COMPLETE, "complete"},    {"", DastOptions::EXACT, "blank"},
      {"", DastOptions::APPROX, "blank"},         {"", DastOptions::ARRAYOP, "none"},
      {"x|y", DastOptions::APPROX, "or"},         {"x\\|y", DastOptions::APPROX, "field"},
      {"maier", DastOptions::APPROX, "field"},    {"anna", DastOptions::ARRAYOP, "limit"},
      {"anna|bob", DastOptions::ARRAYOP, "multi"}};
  for (const Case& c : cases) {
    auto field = bound(NAME);
    // sync_query would drop an empty query with mode EMPTY only; set it directly.
    field->set_query(c.query, nullptr);
    field->mode = c.mode;
    // single_eval returns a query that the caller owns; adopting it lets the reference release it
    // at the end of the round.
    TeraQueryRef q = TeraQueryRef::adopt(field->single_eval(nullptr));
    // The classes are tried one after the other. What matches none of them counts as the base
    // field's own query.
    std::string kind = !q                                            ? "none"
                       : dynamic_cast<CompleteQuery*>(q.get())       ? "complete"
                       : dynamic_cast<BlankQuery*>(q.get())          ? "blank"
                       : dynamic_cast<DareOrQuery*>(q.get())         ? "or"
                       : dynamic_cast<DareLimitQuery*>(q.get())      ? "limit"
                       : dynamic_cast<DareMultiLimitQuery*>(q.get()) ? "multi"
                                                                     : "field";
    EXPECT_EQ(kind, c.kind) << c.query << " " << c.mode;
    if (kind == "or") EXPECT_EQ(static_cast<DareOrQuery*>(q.get())->get_num_alternatives(), 2);
    if (kind == "multi") EXPECT_EQ(static_cast<DareMultiLimitQuery*>(q.get())->get_num_limits(), 2);
  }
  EXPECT_EQ(control()->single_eval(nullptr), nullptr);

  TeraQueryRef complete = tera_make_query<CompleteQuery>();
  // A completion loses one point for each character of the candidate: 255 - 2 = 253 for ab, and 0
  // at 255 characters. Shorter completions therefore rank first.
  EXPECT_EQ(complete->compare(""), 255);
  EXPECT_EQ(complete->compare("ab"), 253);
  EXPECT_EQ(complete->compare(std::string(255, 'a').c_str()), 0);
  TeraQueryRef blank = tera_make_query<BlankQuery>();
  // All or nothing: an empty or null candidate gets 255, and one with text gets 0.
  EXPECT_EQ(blank->compare(""), 255);
  EXPECT_EQ(blank->compare(static_cast<const char*>(nullptr)), 255);
  EXPECT_EQ(blank->compare("a"), 0);

  // The limit covers entries from 3 up to but not including 7, so 6 matches and 7 does not.
  TeraQueryRef limit = tera_make_query<DareLimitQuery>(base_field(NAME), 3, 7);
  EXPECT_EQ(limit->compare(3u), 255);
  EXPECT_EQ(limit->compare(6u), 255);
  EXPECT_EQ(limit->compare(7u), 0);
  EXPECT_EQ(limit->compare(2u), 0);
  EXPECT_EQ(limit->is_empty(), 0);
  // The range from 0 to 1 holds just entry 0, the empty value, and is reported as empty.
  EXPECT_EQ(tera_make_query<DareLimitQuery>(base_field(NAME), 0, 1)->is_empty(), 1);
}

// A transform that fails the way malformed input does deep inside the kernel.
class ThrowingTransform : public TeraTransform {
 public:
  // Throws for whatever text it is given, so building a query through this transform must end in
  // the handler.
  char* code(const char*, AceAttach*) const override {
    throw AceException("bad text", "in %s", "test");
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  // A copy throws as well, so it makes no difference whether the original or a copy of it is used.
  TeraTransform* copy() const override { return new ThrowingTransform(); }
};

TEST(DareSessionFieldQuery, ExceptionGivesNoQuery) {
  // The report of the exception goes to the default reporter, as single_eval gets none.
  CaptureDefault def;
  auto field = bound(NAME);
  field->set_query_transform(new ThrowingTransform());
  field->sync_query("maier", DastOptions::APPROX, false, nullptr);
  // The exception stops inside single_eval: callers see a null query and have to check for it, and
  // the text of the exception reaches the report.
  EXPECT_EQ(field->single_eval(nullptr), nullptr);
  EXPECT_NE(def.all().find("bad text"), std::string::npos) << def.all();
}

TEST(DareSessionFieldQuery, ForceExact) {
  auto field = bound(NAME);
  field->sync_query("maier", DastOptions::APPROX, false, nullptr);
  const int64_t id = base_field(NAME)->get_base_id("maier", nullptr);
  const int64_t other = base_field(NAME)->get_base_id("mayer", nullptr);
  // Both words must be in the column as real entries; 0 would be the empty value.
  ASSERT_GT(id, 0);
  ASSERT_GT(other, 0);
  EXPECT_EQ(field->force_exact(static_cast<uint32_t>(id)), 255);
  // With exactness forced, 255 is kept for the entry that equals the query. The similar mayer gets
  // 254, the highest value below it.
  EXPECT_EQ(field->force_exact(static_cast<uint32_t>(other)), 254);
}

// The alternatives come from the base field's own queries; the oracle compares them in order.
TEST(DareSessionFieldQuery, OrQueryMatchesInOrderEvaluation) {
  std::mt19937 rng(135);
  const char* words[] = {"",      "maier", "mayer", "anna", "bob", "robert",
                         "meyer", "ann",   "mair",  "x",    "anne"};
  const char* cands[] = {"maier", "mayr", "anna", "bobby", "robert", "zz", "meier", "an"};
  for (int round = 0; round < 60; ++round) {
    // Between 1 and 40 alternatives, among them empty and repeated ones. The treatment of empty
    // ones depends on whether the number exceeds kSortAbove.
    const int n = 1 + static_cast<int>(rng() % 40);
    std::string text;
    std::vector<std::string> alts;
    for (int i = 0; i < n; ++i) {
      alts.emplace_back(words[rng() % 11]);
      text += (i ? "|" : "") + alts.back();
    }
    TeraQueryRef q =
        tera_make_query<DareOrQuery>(text.c_str(), DastOptions::APPROX, base_field(NAME), nullptr);
    ASSERT_EQ(static_cast<DareOrQuery*>(q.get())->get_num_alternatives(), n);
    for (const char* cand : cands) {
      int best = -1;
      bool any = false;
      for (const std::string& a : alts) {
        if (a.empty()) {
          // In a short list an empty alternative still counts as 0, so the answer does not fall to
          // -1. In a longer one it is passed over.
          if (n <= DareOrQuery::kSortAbove) best = std::max(best, 0);
          continue;
        }
        any = true;
        TeraQueryRef one = base_field(NAME)->eval(a.c_str(), DastOptions::APPROX, 0, nullptr);
        best = std::max(best, one->compare(cand));
        // 255 is the highest quality, so looking at further alternatives cannot change the answer.
        if (best > 254) break;
      }
      // A long list of nothing but empty alternatives has compared nothing and answers -1, where a
      // short one gives 0.
      if (!any && n > DareOrQuery::kSortAbove) best = -1;
      ASSERT_EQ(q->compare(cand), best) << text << " / " << cand;
    }
    // An empty candidate gets 0 even if one of the alternatives is empty too.
    EXPECT_EQ(q->compare(""), 0);
    // The base field's queries compare strings only: entry ids are the caller's to resolve.
    EXPECT_EQ(q->compare(5u), -2);
  }
}

// Scores by a fixed table: a string by its length, an id by a fixed answer; shows a string
// marked by its own tag.
class TableQuery : public TeraQuery {
 public:
  // The list of qualities must not be empty, as its size divides the length of the candidate in
  // compare.
  TableQuery(std::vector<int> by_length, int by_id, std::string tag)
      : by_length_(std::move(by_length)), by_id_(by_id), tag_(std::move(tag)) {}
  using TeraQuery::compare;
  int compare(const char* s) const override {
    // The quality depends on the length alone. With eight entries, a candidate of three characters
    // gets the entry at index 3, and one of eight wraps round to index 0.
    return by_length_[std::strlen(s) % by_length_.size()];
  }
  int compare(uint32_t) const override { return by_id_; }
  const char* display(const char* s, AceAttach* arena) const override {
    // "=" returns the string itself, meaning nothing to mark, and an empty tag shows nothing.
    // Otherwise the marked text is copied into the arena, because the temporary string is gone
    // when the call returns.
    return tag_ == "=" ? s : tag_.empty() ? "" : arena->attach((tag_ + s).c_str());
  }

 private:
  std::vector<int> by_length_;
  int by_id_;
  std::string tag_;
};

TEST(DareSessionFieldQuery, OrQueryOracleOverTableAlternatives) {
  // Fixed queries take the place of the base field's, so that the combining of the alternatives is
  // examined apart from any text comparison.
  std::mt19937 rng(1350);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 40);
    // Alternative i: text of a random length (0 = empty), a quality per candidate length.
    std::string text;
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) {
      // From none to five times the same letter. The letters repeat after 26 alternatives, so
      // numbers 0 and 26 may have the same text.
      texts.push_back(std::string(rng() % 6, static_cast<char>('a' + i % 26)));
      text += (i ? "|" : "") + texts.back();
    }
    std::map<std::string, std::vector<int>> table;
    std::map<std::string, int> ids;
    std::map<std::string, std::string> tags;
    const int id_mode = static_cast<int>(rng() % 3);  // 0 all answer, 1 one refuses, 2 some -2
    for (int i = 0; i < n; ++i) {
      std::vector<int> q(8);
      // About one value in ten is 255, so that stopping early at an exact hit happens often enough
      // to be covered.
      for (int& v : q) v = rng() % 10 == 0 ? 255 : static_cast<int>(rng() % 255);
      table[texts[i]] = q;
      ids[texts[i]] = id_mode == 2 && rng() % 4 == 0 ? -2 : static_cast<int>(rng() % 256);
      const int t = static_cast<int>(rng() % 3);
      // One of the three ways a display can turn out: unchanged, empty, or marked by the
      // alternative's own text.
      tags[texts[i]] = t == 0 ? "=" : t == 1 ? "" : "<" + texts[i] + ">";
    }
    // Equal texts share one entry of the tables: each alternative is made from its text.
    TeraQueryRef q = tera_make_query<DareOrQuery>(text.c_str(), [&](const char* t) -> TeraQuery* {
      // The alternatives are made through this function, one call for each text, which is how the
      // tables replace the base field.
      return new TableQuery(table[t], ids[t], tags[t]);
    });
    // Lengths 0 to 7 match the eight entries of a table, so the modulo in TableQuery does not come
    // into play.
    for (int len = 0; len < 8; ++len) {
      const std::string cand(static_cast<size_t>(len), 'z');
      int want = -1;
      bool any = false;
      for (const std::string& a : texts) {
        if (a.empty()) {
          if (n <= DareOrQuery::kSortAbove) want = std::max(want, 0);
          continue;
        }
        any = true;
        want = std::max(want, table[a][static_cast<size_t>(len)]);
        if (want > 254) break;
      }
      if (!any && n > DareOrQuery::kSortAbove) want = -1;
      // An empty candidate gets 0 whatever the tables say, so this comes after the other rules and
      // overrides them.
      if (len == 0) want = 0;
      ASSERT_EQ(q->compare(cand.c_str()), want) << text << " len " << len;
    }
    // Ids: -2 when any alternative is empty or refuses, else the best answer.
    int want_id = -1;
    bool refused = false;
    for (const std::string& a : texts) {
      // One refusal is enough: answers of 40, 200 and -2 give -2, not 200. The caller then has to
      // fetch the string and compare that, as a partial answer could miss the best alternative.
      if (a.empty() || ids[a] < 0) {
        refused = true;
        continue;
      }
      want_id = std::max(want_id, ids[a]);
    }
    ASSERT_EQ(q->compare(9u), refused ? -2 : want_id) << text;
    // Display: the differing non-empty displays joined, in the compared order.
    AceAttach arena;
    auto* oq = static_cast<DareOrQuery*>(q.get());
    std::vector<std::string> kept;
    // The object is asked for its alternatives because it may keep them in another order than the
    // text, and the joined display follows its order.
    for (int i = 0; i < oq->get_num_alternatives(); ++i) {
      const std::string a = oq->get_alternative(i);
      // An empty alternative, an unchanged display and an empty display add nothing.
      if (a.empty() || tags[a] == "=" || tags[a].empty()) continue;
      kept.push_back(tags[a] + "s");
    }
    std::string joined;
    for (const std::string& k : kept) joined += (joined.empty() ? "" : "|") + k;
    // If no alternative has marked anything, the candidate is shown as it is and not as an empty
    // string.
    ASSERT_STREQ(q->display("s", &arena), kept.empty() ? "s" : joined.c_str()) << text;
  }
}

TEST(DareSessionFieldQuery, OrQueryEntryIdsAndDisplay) {
  // Empty alternatives show nothing of their own.
  TeraQueryRef q =
      tera_make_query<DareOrQuery>("maier||anna", DastOptions::APPROX, base_field(NAME), nullptr);
  AceAttach arena;
  const char* shown = q->display("maier", &arena);
  ASSERT_NE(shown, nullptr);
  // The empty alternative in the middle must not leave two bars next to each other.
  EXPECT_EQ(std::string(shown).find("||"), std::string::npos);
  TeraQueryRef none =
      tera_make_query<DareOrQuery>("", DastOptions::APPROX, base_field(NAME), nullptr);
  EXPECT_EQ(none->compare("maier"), 0);  // one empty alternative
  // Orders by length, with 1 for a longer first text and -1 for a shorter one. Null counts as
  // length 0 and equals the empty string.
  EXPECT_EQ(DareOrQuery::cmp_length("ab", "c"), 1);
  EXPECT_EQ(DareOrQuery::cmp_length(nullptr, ""), 0);
  EXPECT_EQ(DareOrQuery::cmp_length("a", "bc"), -1);
}

// --- Record values -------------------------------------------------------------------------------

TEST(DareSessionFieldValues, QualityOfRecords) {
  auto field = bound(NAME);
  field->sync_query("maier", DastOptions::APPROX, false, nullptr);
  ASSERT_EQ(field->process_fixed_query(nullptr, nullptr, nullptr), 0);
  AceAttach arena;
  const uint32_t records = fixture().loaded->get_num_records();
  int exact_records = 0;
  // Record numbers start at 1.
  for (uint32_t r = 1; r < records; ++r) {
    int best = -1;
    // best receives the index, among the record's values, of the one that gave the quality.
    const int q = field->get_quality(r, nullptr, &best, &arena);
    ASSERT_GE(q, 0);
    // The best of the record's values, each from the field's cache.
    const uint32_t* ids = nullptr;
    // Room for the ids. The values are read through ids, which the call sets, and not from the
    // buffer directly.
    uint32_t buffer[256];
    const int n =
        base_field(NAME)->get_base_ids(r, &ids, &arena, buffer, 256, nullptr, nullptr, false);
    int want = -1;
    for (int k = 0; k < n; ++k)
      want = std::max(want, field->get_dare_field(0)->get_quality(ids[k], 0, 0));
    // Where the cache knows none of the values there is nothing to compare with. That the quality
    // is not negative has been checked for all records already.
    if (want >= 0) {
      EXPECT_EQ(q, want) << r;
      // Follows the index back to the value: it has to have the best quality itself.
      EXPECT_EQ(field->get_dare_field(0)->get_quality(ids[best], 0, 0), want) << r;
    }
    if (q == 255) ++exact_records;
  }
  // Without a single exact record the loop could have passed on zeros alone.
  EXPECT_GT(exact_records, 0);

  // FORCE_EXACT: only the query itself stays 255.
  auto forced = bound(NAME);
  // Set before the query is processed, so that the search already runs under it.
  forced->get_config().flags |= DareSessionFieldConfig::FORCE_EXACT;
  forced->sync_query("mair", DastOptions::APPROX, false, nullptr);
  ASSERT_EQ(forced->process_fixed_query(nullptr, nullptr, nullptr), 0);
  for (uint32_t r = 1; r < records; ++r) {
    const int q = forced->get_quality(r, nullptr, nullptr, &arena);
    if (q == 255) {
      const char* s = base_field(NAME)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
      // Bars around both texts make this a search for a whole value: "|mair|" is found in
      // "|anna|mair|" but not in "|mairs|".
      EXPECT_NE((std::string("|") + s + "|").find("|mair|"), std::string::npos) << r << " " << s;
    }
  }

  // Alias display NONE gives no quality.
  field->get_config().alias_display = static_cast<int>(AliasDisplay::NONE);
  // The field still has its query and its cache; the display setting alone turns the quality off,
  // and -1 tells that from a quality of 0.
  EXPECT_EQ(field->get_quality(1, nullptr, nullptr, &arena), -1);
}

TEST(DareSessionFieldValues, FlexCachesRaiseTheQuality) {
  auto field = bound(NAME);
  field->sync_query("maier", DastOptions::APPROX, false, nullptr);
  ASSERT_EQ(field->process_fixed_query(nullptr, nullptr, nullptr), 0);
  // A record whose values score low, and a free-form cache that knows one of them better.
  AceAttach arena;
  const uint32_t records = fixture().loaded->get_num_records();
  uint32_t record = 0, value = 0;
  int low = 0;
  // Ends at the first fitting record. A record number is never 0 here, so 0 can stand for not
  // found.
  for (uint32_t r = 1; r < records && !record; ++r) {
    const uint32_t* ids = nullptr;
    uint32_t buffer[256];
    const int n =
        base_field(NAME)->get_base_ids(r, &ids, &arena, buffer, 256, nullptr, nullptr, false);
    const int q = field->get_quality(r, nullptr, nullptr, &arena);
    // A single value makes the quality of the record that of the value. The empty entry is
    // excluded, and below 200 there is room for the 230 inserted later to show.
    if (n == 1 && ids[0] != 0 && q < 200) {
      record = r;
      value = ids[0];
      low = q;
    }
  }
  ASSERT_GT(record, 0u);
  // A separate inner field on the same column, so that its cache is distinct from the one the
  // session field has filled.
  DareField flex(NAME, base_field(NAME), &field->get_config(), 0);
  // The cache has to exist before a value can be inserted.
  ASSERT_EQ(flex.create_flex_cache(), 0);
  ASSERT_GE(flex.flex_cache_insert(value, 230, 0, 1), 0);
  // The list of caches ends with a null pointer. It hangs in an array indexed by base field, in
  // which columns without free-form caches stay null.
  DastFlexCache* list[] = {flex.get_flex_cache(), nullptr};
  DastFlexCache* const* per_field[dare_field_test::kNumFields] = {};
  per_field[NAME] = list;
  EXPECT_EQ(field->get_quality(record, per_field, nullptr, &arena), 230) << low;
  AceTracer::set("RESULT_DISABLE_FLEX_CACHE_QUALITY", 1);
  // With the trace switch on, the caches are ignored and the quality found in the loop comes back.
  EXPECT_EQ(field->get_quality(record, per_field, nullptr, &arena), low);
  AceTracer::set("RESULT_DISABLE_FLEX_CACHE_QUALITY", 0);
}

TEST(DareSessionFieldValues, GraphFallbackWithoutValues) {
  // A graph alone gives the record its hit quality.
  auto field = bound(NAME);
  auto* r = new TeraResult("q", 0, 10, 255, nullptr);
  static const uint32_t kIds[] = {5};
  // The candidate lists record 5 itself. The field has no query and no cached qualities, so the
  // graph is the only source left.
  r->add(180, new TeraCand(1, kIds, "x"));
  field->set_global_graph(new TeraScanGraph(r, "q", NAME), nullptr);
  AceAttach arena;
  EXPECT_EQ(field->get_quality(5, nullptr, nullptr, &arena), 180);
  AceTracer::set("RESULT_DISABLE_FLEX_GRAPH_FIELD_QUALITY", 1);
  // With the fallback switched off the answer is 0 and not an error.
  EXPECT_EQ(field->get_quality(5, nullptr, nullptr, &arena), 0);
  // Reset at once, since the switch holds for the whole program.
  AceTracer::set("RESULT_DISABLE_FLEX_GRAPH_FIELD_QUALITY", 0);
}

TEST(DareSessionFieldValues, ResultTransformSplitsByDisplay) {
  auto field = bound(NAME);
  AceAttach arena;
  struct Case {
    AliasDisplay display;
    int best;
    const char* want;
  };
  // best is the index of the best value and is used for BEST alone: there index 1 picks b out of
  // a|b. FIRST takes a whatever the index, and the other two keep both.
  const Case cases[] = {{AliasDisplay::ALL, 1, "a|b"},
                        {AliasDisplay::FIRST, 0, "a"},
                        {AliasDisplay::BEST, 1, "b"},
                        {AliasDisplay::EVERYTHING, 0, "a|b"}};
  for (const Case& c : cases) {
    field->get_config().alias_display = static_cast<int>(c.display);
    EXPECT_STREQ(field->result_transform("a|b", &arena, 1, c.best), c.want)
        << static_cast<int>(c.display);
  }
  field->get_config().alias_display = static_cast<int>(AliasDisplay::FIRST);
  // Without splitting, the bar is ordinary text and the setting FIRST has no effect.
  EXPECT_STREQ(field->result_transform("a|b", &arena, 0, 0), "a|b");  // no split
  // Null comes back as null, so a missing value stays distinguishable from an empty one.
  EXPECT_EQ(field->result_transform(nullptr, &arena, 1, 0), nullptr);
  field->set_result_transform(TeraTransform::factory("SOUNDEX"));
  field->get_config().alias_display = static_cast<int>(AliasDisplay::ALL);
  const TeraTransform* t = field->get_config().result_transform;
  // The parts are transformed one by one and joined again. Transforming the whole text at once
  // would run the two names together.
  EXPECT_EQ(std::string(field->result_transform("maier|bob", &arena, 1, -1)),
            transform_text(t, "maier") + "|" + transform_text(t, "bob"));
  // get_string reads the record's value and shows it the same way.
  auto values = bound(NAME);
  const char* s = values->get_string(1, 0, 0, &arena);
  const char* raw = base_field(NAME)->get_string_by_recordid(1, nullptr, nullptr, &arena, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, raw);
  // A control field has no column to read from and gives an empty string, not null.
  EXPECT_STREQ(control()->get_string(1, 0, 0, &arena), "");
}

TEST(DareSessionFieldValues, RecordStringsByDisplay) {
  AceAttach arena;
  const uint32_t records = fixture().loaded->get_num_records();
  // Tells whether the column keeps several entries for a record. If not, the bar belongs to a
  // single value and must not be split at.
  const bool split = base_field(NAME)->get_type() & MULTI_BASE_IDS;
  int seen = 0;
  for (uint32_t r = 1; r < records; ++r) {
    const char* all = base_field(NAME)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
    // Only records with several values say anything here, and those whose first value is empty are
    // passed over.
    if (!all || !std::strchr(all, '|') || all[0] == '|') continue;
    ++seen;
    auto field = bound(NAME);
    field->get_config().alias_display = static_cast<int>(AliasDisplay::FIRST);
    const char* first_raw =
        base_field(NAME)->get_string_by_recordid(r, nullptr, nullptr, &arena, 2);
    const char* shown = field->get_string(r, 1, 0, &arena);
    ASSERT_NE(shown, nullptr);
    // For a split column the expected text ends before the first bar: "maier|bob" gives maier.
    // Otherwise the text is taken whole.
    const std::string first =
        split ? std::string(first_raw, std::strcspn(first_raw, "|")) : first_raw;
    EXPECT_EQ(shown, first) << r << " " << all;
    field->get_config().alias_display = static_cast<int>(AliasDisplay::ALL);
    EXPECT_STREQ(field->get_string(r, 1, 0, &arena), all) << r;  // delayed: as read
  }
  // Shows that the base had records with several values, as the loop passes over the others
  // without a check.
  EXPECT_GT(seen, 0);
  // A control field shows the entry of its graph only under the trace.
  auto ctrl = control();
  ctrl->set_global_graph(shared_graph(), nullptr);
  EXPECT_STREQ(ctrl->get_string(7, 0, 0, &arena), "");
  AceTracer::set("CONTROL_FIELD_SUGG", 1);
  // Read into a variable first, so that the switch is off again before the check. The graph holds
  // entry 7 with the text "x".
  const char* entry = ctrl->get_string(7, 0, 0, &arena);
  AceTracer::set("CONTROL_FIELD_SUGG", 0);
  EXPECT_STREQ(entry, "x");
}

TEST(DareSessionFieldSync, BlankIsLiteralWhenTheEmptyValueIsIndexed) {
  DastBaseField* f = base_field(NAME);
  // The base field is shared with the other tests, so its type is kept here and restored in the
  // last line. The checks in between do not end the test when they fail.
  const uint32_t type = f->get_type();
  f->set_type(type | EMPTY_INDEXED);
  auto field = bound(NAME);
  // 3 means query and mode changed: the word was stored, where a column without the flag would
  // have removed the query.
  EXPECT_EQ(field->sync_query("-BLANK-", DastOptions::EXACT, false, nullptr), 3);
  EXPECT_STREQ(field->query, "-BLANK-");
  f->set_type(type);
}

// --- Shared graphs -------------------------------------------------------------------------------

TEST(DareSessionFieldGraph, SharedGraphLivesWithItsLastHolder) {
  TeraScanGraph* g = shared_graph();
  auto a = bound(NAME);
  {
    auto b = bound(NAME);
    a->set_global_graph(g, nullptr);
    // further_holders counts the holders beyond the first. It has to be raised before the second
    // field takes the graph; otherwise the first field to let go would destroy it under the other.
    ++g->further_holders;
    b->set_global_graph(g, nullptr);
    // Gives up one of two holds. The graph stays with the second field and is destroyed with it at
    // the end of the block.
    a->clear(nullptr);
    EXPECT_EQ(a->global_graph, nullptr);
    EXPECT_EQ(b->global_graph, g);
    EXPECT_EQ(g->get_num_candidates(), 1);  // still alive (ASan)
  }
  // Detached, the graph is the caller's.
  auto c = bound(NAME);
  c->set_global_graph(shared_graph(), nullptr);
  // Takes the graph out without releasing it. The field and its inner field both forget it, so
  // neither can destroy it a second time.
  TeraScanGraph* mine = c->detach_graph();
  EXPECT_EQ(c->global_graph, nullptr);
  EXPECT_EQ(c->get_dare_field(0)->get_scan_graph(), nullptr);
  TeraScanGraph::release(mine);
}

// Handing a field the graph it holds already, with one more hold, leaves the field one hold:
// the graph goes with the field (a leak under ASan before).
TEST(DareSessionFieldGraph, TheHeldGraphHandedInAgainKeepsOneHold) {
  TeraScanGraph* g = shared_graph();
  auto a = bound(NAME);
  a->set_global_graph(g, nullptr);
  // share adds a hold for the call. As the field has this graph already, the extra hold is dropped
  // and the count returns to 0.
  a->set_global_graph(TeraScanGraphHandle::share(g), nullptr);
  EXPECT_EQ(g->further_holders, 0);
  // The local graph follows the same rule when it is the graph held already, and the global
  // pointer stays as it was.
  a->set_local_graph(TeraScanGraphHandle::share(g), GrandMask::of(1));
  EXPECT_EQ(g->further_holders, 0);
  EXPECT_EQ(a->global_graph, g);
  EXPECT_EQ(a->get_dare_field(0)->get_scan_graph(), g);
  auto b = bound(NAME);
  b->set_global_graph(TeraScanGraphHandle::share(g), nullptr);
  EXPECT_EQ(g->further_holders, 1) << "another field is one more holder";
  // Brings the count from 1 back to 0: the first field is again the sole holder and takes the
  // graph with it.
  b->clear(nullptr);
  EXPECT_EQ(g->further_holders, 0);
}

}  // namespace
