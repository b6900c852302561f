// Building a session result: the suggestion window against a plain reference over random
// evaluation results and orderings, the window rows, statuses, and the alternatives of local,
// global and free-search graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Set where AddressSanitizer is on, through either way a compiler reports it. The last test asks
// for a leak check under this macro; elsewhere that step is compiled out.
#define PL_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define PL_HAS_LSAN 1
#endif
#endif

namespace {

using dare_session_test::make_session;
using dare_session_test::template_text;

// One quality group as the evaluation fills it: record ids in the order they were added, in
// candidates of one to three ids.
struct Group {
  // Random groups each get a different quality, so sorting by quality leaves no ties between
  // groups.
  int quality;
  std::vector<std::vector<uint32_t>> cands;
  // Flattens the candidates in the order added. An id that occurs twice stays twice, and the
  // window arithmetic counts it twice: {1,2},{2} gives 1,2,2.
  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (const auto& c : cands) out.insert(out.end(), c.begin(), c.end());
    return out;
  }
};

// Turns the plain groups into the evaluation result that the session reads. A group without
// candidates adds nothing here, just as it contributes no ids to the reference.
std::unique_ptr<TeraResult> make_eval(const std::vector<Group>& groups) {
  auto r = std::make_unique<TeraResult>("", 0, 1 << 20, 255, nullptr);
  for (const Group& g : groups)
    for (const auto& c : g.cands) {
      // The ids and the text live in the result's own arena, so the candidates do not depend on
      // the group's vectors staying alive.
      auto* ids = r->arena.arena.alloc_array<uint32_t>(c.size());
      std::copy(c.begin(), c.end(), ids);
      r->add(g.quality, new TeraCand(static_cast<int>(c.size()), ids, r->arena.arena.attach("x")));
    }
  return r;
}

// Gives a session cloned from a template that is destroyed on return, so the tests work on a clone
// that has outlived its template. Null when the template could not be made.
std::unique_ptr<DastSession> live(const std::string& text) {
  auto tmpl = make_session(text);
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// Values of the fixture's rows by record id (record 1 is the first row).
std::vector<std::vector<std::string>> rows() {
  // Starts with one empty row so that the index equals the record id. Row 0 has no cells and must
  // not be indexed by column.
  std::vector<std::vector<std::string>> out(1);
  std::istringstream in(dare_field_test::fixture_tsv());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    size_t start = 0;
    // Splits at tabs and keeps empty cells, so column numbers stay aligned: "a<tab><tab>b" gives
    // "a", "" and "b", and a trailing tab gives an empty last cell.
    for (;;) {
      const size_t tab = line.find('\t', start);
      cells.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    out.push_back(cells);
  }
  return out;
}

// The ordering of a reference run: none (kept), or by the fixture's values of some columns.
struct Ordering {
  const char* random;     // the session's random mode
  const char* sort;       // its sort order ("" for none)
  std::vector<int> keys;  // fixture columns compared in turn
};

// The suggestions the window [from, to) of n asked gets, computed plainly: groups best first,
// each capped and ordered, the window's front dropped, groups taken while fewer than n are
// collected, one more kept for an open end.
std::vector<uint32_t> reference(std::vector<Group> groups, const Ordering& ord, int asked, int from,
                                int to, int cap) {
  static const auto table = rows();
  // Narrows the asked number to the window. Asked 20, from 5, to 15: 20 - 5 = 15 are left, and the
  // width 10 cuts that to 10. A negative asked counts as 0, and a negative from takes nothing off.
  int n = std::max(asked, 0);
  if (from > 0) n = std::max(n - from, 0);
  // With to at -1 the end is open just when from is 0 or more. For from -2 and to -1 this test
  // holds, n becomes -1 and the answer is empty.
  if (to >= from) n = std::min(n, to - std::max(from, 0));
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.quality > b.quality; });
  std::vector<uint32_t> out;
  size_t total = 0;
  for (const Group& g : groups) total += g.ids().size();
  if (n <= 0 || total == 0) return out;
  // Counts the records still to be dropped at the front, carried on from group to group.
  int64_t skip = std::max(from, 0);
  for (const Group& g : groups) {
    // Tested before a group is taken, so a group is appended whole and the list may overshoot n
    // until the final cut.
    if (static_cast<int64_t>(out.size()) >= n) break;
    std::vector<uint32_t> ids = g.ids();
    // A group lying wholly before the window is passed over by its full size, before the cap
    // applies. With 10 ids and skip 12, 2 are left for the next group.
    if (skip >= static_cast<int64_t>(ids.size())) {
      skip -= static_cast<int64_t>(ids.size());
      continue;
    }
    // The cap comes before the sort: the first ids in added order survive and just those are
    // ordered. Sorting first would keep different records.
    if (cap > 0 && static_cast<int>(ids.size()) > cap) ids.resize(static_cast<size_t>(cap));
    // Stable, so records with equal keys keep the order they were added in. Without keys the
    // comparison is always false and the whole group stays as it was.
    std::stable_sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
      for (int k : ord.keys) {
        const int c = std::strcmp(table[a][static_cast<size_t>(k)].c_str(),
                                  table[b][static_cast<size_t>(k)].c_str());
        if (c != 0) return c < 0;
      }
      return false;
    });
    // The drop is limited to the capped size. With 10 ids, cap 3 and skip 5, the group is not
    // passed over, all 3 kept ids go, and a skip of 2 moves on to the next group.
    const size_t drop =
        static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(ids.size())));
    skip -= static_cast<int64_t>(drop);
    out.insert(out.end(), ids.begin() + static_cast<std::ptrdiff_t>(drop), ids.end());
  }
  // Cuts the overshoot. For 25 records, asked 10 and from 0, an open end keeps 11 and to 10 keeps
  // 10; a list of n or fewer stays whole and gets no extra.
  const size_t count = static_cast<int64_t>(out.size()) <= n
                           ? out.size()
                           : static_cast<size_t>(n + (to < 0 ? 1 : 0));
  out.resize(count);
  return out;
}

std::vector<uint32_t> ids_of(const DastResult* r) {
  std::vector<uint32_t> out;
  for (int i = 0; i < r->get_num_suggs(); ++i) out.push_back(r->get_sugg(i)->get_record_id());
  return out;
}

// Comparing text makes a failure print both lists in full. The comma after each id keeps 1,2 apart
// from 12.
std::string show(const std::vector<uint32_t>& v) {
  std::string out;
  for (uint32_t id : v) out += std::to_string(id) + ",";
  return out;
}

// One to four groups of 0 to 11 candidates, so empty groups and wholly empty results occur too.
std::vector<Group> random_groups(std::mt19937& rng) {
  std::vector<int> qualities;
  for (int q = 100; q <= 255; ++q) qualities.push_back(q);
  // Taking the first entries of a shuffled list gives distinct qualities in random order, so the
  // groups do not arrive sorted and the code under test has to rank them.
  std::shuffle(qualities.begin(), qualities.end(), rng);
  std::vector<Group> groups(1 + rng() % 4);
  for (size_t k = 0; k < groups.size(); ++k) {
    groups[k].quality = qualities[k];
    const int cands = static_cast<int>(rng() % 12);
    for (int c = 0; c < cands; ++c) {
      std::vector<uint32_t> ids(1 + rng() % 3);
      // Ids run from 1 to 60 and may repeat within a candidate or across groups. They must stay
      // within the fixture's rows, since the reference and the string check index the table by id.
      for (auto& id : ids) id = 1 + rng() % 60;
      std::sort(ids.begin(), ids.end());
      groups[k].cands.push_back(ids);
    }
  }
  return groups;
}

// Fixture columns: 2 KEY, 4 TAG (both basic fields: compared byte-wise).
const Ordering kOrderings[] = {
    {"KEEP_ORDER", "", {}},
    {"SORT", "KEY", {2}},
    {"SORT", "TAG|KEY", {4, 2}},
};

TEST(DastSessionResult, SuggestionWindowMatchesThePlainReference) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  // The seed is fixed, so a failing round can be repeated. Adding or removing a draw from rng
  // shifts every later round.
  std::mt19937 rng(95);
  for (const Ordering& ord : kOrderings) {
    // One session serves all 150 rounds of an ordering, so state left over from one build would
    // show up in the next.
    auto s = live(template_text("(NAME&CITY)"));
    ASSERT_TRUE(s);
    s->set_random_mode(ord.random);
    if (*ord.sort) EXPECT_SETUP(s->set_sort_order(ord.sort));
    for (int round = 0; round < 150; ++round) {
      const std::vector<Group> groups = random_groups(rng);
      std::unique_ptr<TeraResult> eval = make_eval(groups);
      // The ranges reach past the edges on purpose: asked may be 0, from runs from -2 to 9, and to
      // may lie before from. A third of the rounds have to at -1, and a quarter have a cap of 1 to
      // 6.
      const int asked = static_cast<int>(rng() % 30);
      const int from = static_cast<int>(rng() % 12) - 2;
      const int to = rng() % 3 == 0 ? -1 : static_cast<int>(rng() % 30);
      const int cap = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 6) : 0;
      // 1 to 7 covers each non-empty combination of the three result type bits.
      const int type = 1 + static_cast<int>(rng() % 7);
      s->set_result_type(type);
      AceTracer::set("RESULT_BUILD_SUGGS_SORT_LIMIT", cap);
      DastResult result(s->get_config().get_num_fields(), 0, 0, asked);
      EXPECT_SETUP(s->result_build_suggs(&result, eval.get(), asked, 0, from, to));
      // The setting is not tied to the session, so it goes back to 0 before the ASSERT below,
      // which could otherwise leave the test with the cap still in force.
      AceTracer::set("RESULT_BUILD_SUGGS_SORT_LIMIT", 0);
      const std::string where = std::string(ord.sort) + " round " + std::to_string(round) +
                                " asked " + std::to_string(asked) + " from " +
                                std::to_string(from) + " to " + std::to_string(to) + " cap " +
                                std::to_string(cap);
      ASSERT_EQ(show(ids_of(&result)), show(reference(groups, ord, asked, from, to, cap))) << where;
      // Every suggestion carries its group's quality and what the type asks for.
      for (int i = 0; i < result.get_num_suggs(); ++i) {
        const DastSuggestion* sg = result.get_sugg(i);
        // An id can sit in several groups, so q is the best quality of those that hold it and the
        // check is an upper bound. With id 7 in groups of 200 and 150, either quality passes.
        int q = -1;
        for (const Group& g : groups)
          for (uint32_t id : g.ids())
            if (id == sg->get_record_id()) q = std::max(q, g.quality);
        EXPECT_LE(sg->get_quality(), q) << where;
        // Strings are compared only when their bit is set. Column 2 is KEY, so field 2 of the
        // suggestion must equal that cell of the record's row.
        if (type & DastSession::kResultStrings) {
          static const auto table = rows();
          EXPECT_STREQ(sg->get_field(2), table[sg->get_record_id()][2].c_str()) << where;
        }
      }
    }
  }
}

// The Part's window rows over one group of 25 records (ids 1..25 in that order).
TEST(DastSessionResult, WindowRows) {
  auto s = live(template_text("(NAME&CITY)"));
  ASSERT_TRUE(s);
  Group g{200, {}};
  // One id per candidate, so a record's position in the list equals its id and the expected
  // windows can be read straight off the table.
  for (uint32_t id = 1; id <= 25; ++id) g.cands.push_back({id});
  std::unique_ptr<TeraResult> eval = make_eval({g});
  struct Case {
    int asked, from, to;
    uint32_t first, last;  // ids expected, 0 0 for none
  };
  // In {10, 5, 15} the asked number is the tighter limit: 10 - 5 = 5 records, ids 6 to 10. With 20
  // asked, the width 10 decides, giving ids 6 to 15.
  const Case cases[] = {
      {10, 0, -1, 1, 11},  // open end: one beyond
      {10, 5, 15, 6, 10}, {20, 5, 15, 6, 15},
      {10, 0, 10, 1, 10}, {30, 0, -1, 1, 25},  // fewer than asked: all, no extra
      {0, 0, -1, 0, 0},   {10, 30, -1, 0, 0},
  };
  for (const Case& c : cases) {
    DastResult result(s->get_config().get_num_fields(), 0, 0, c.asked);
    EXPECT_SETUP(s->result_build_suggs(&result, eval.get(), c.asked, 0, c.from, c.to));
    std::vector<uint32_t> want;
    // A first of 0 ends the loop at once and leaves the expected list empty.
    for (uint32_t id = c.first; c.first && id <= c.last; ++id) want.push_back(id);
    EXPECT_EQ(show(ids_of(&result)), show(want)) << c.asked << " " << c.from << " " << c.to;
  }
  // Through the builder: 11 handed out, the cached copy holds the 10 asked.
  s->set_num_suggs(10);
  std::unique_ptr<DastResult> built(s->build_result(eval.get(), 0, 0, -1));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->get_num_suggs(), 11);
  std::unique_ptr<DastResult> cached(s->get_cached_result());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->get_num_suggs(), 10);
  // The cached copy is compared with a closed window, to 10, because the open end would add the
  // eleventh record.
  EXPECT_EQ(show(ids_of(cached.get())), show(reference({g}, kOrderings[0], 10, 0, 10, 0)));
  // Without records: statuses only.
  TeraResult none("", 0, 100, 255, nullptr);
  std::unique_ptr<DastResult> empty(s->build_result(&none, 0, 0, -1));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get_num_suggs(), 0);
  ASSERT_EQ(empty->get_num_fields(), s->get_config().get_num_fields());
  EXPECT_STREQ(empty->get_field_status(0)->get_field_name(), "NAME");
  EXPECT_EQ(empty->get_size_context(), s->get_num_records() - 1) << "unrestricted context";
}

// What the result type fills: strings, per-field qualities, alternatives.
TEST(DastSessionResult, ResultTypeDecidesWhatIsFilled) {
  struct Case {
    int type;
    bool strings, qualities, alternatives;
  };
  const Case cases[] = {{1, true, false, false},
                        {2, false, true, false},
                        {3, true, true, false},
                        {4, false, false, true},
                        {7, true, true, true}};
  for (const Case& c : cases) {
    auto s = live(template_text("(NAME&CITY)"));
    ASSERT_TRUE(s);
    s->set_result_type(c.type);
    DareSessionField* name = s->get_config().get_session_field("NAME");
    // The order matters: the field gets its query, process_query evaluates that field,
    // top_level_evaluation combines the fields, and build_result turns the outcome into
    // suggestions.
    s->sync_field(name, "mayre", DastOptions::APPROX, false);
    ASSERT_EQ(s->process_query(name, nullptr), 0);
    std::unique_ptr<TeraResult> eval(s->top_level_evaluation(nullptr, nullptr));
    ASSERT_TRUE(eval);
    std::unique_ptr<DastResult> r(s->build_result(eval.get(), 0, 0, -1));
    ASSERT_TRUE(r);
    // Stops here on an empty result, since the checks below read suggestion 0.
    ASSERT_GT(r->get_num_suggs(), 0) << c.type;
    const DastSuggestion* first = r->get_sugg(0);
    const char* text = first->get_field(0);
    // A null pointer and an empty string both count as not filled.
    EXPECT_EQ(text && *text, c.strings) << c.type;
    EXPECT_EQ(first->get_field_quality(0) > 0, c.qualities) << c.type;
    EXPECT_EQ(r->get_num_alts(0) > 0, c.alternatives) << c.type;
    if (c.alternatives) EXPECT_EQ(r->get_alt_sort(0), 4) << c.type;
    std::unique_ptr<DastResult> cached(s->get_cached_result());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->get_num_alts(0), r->get_num_alts(0));
    // The end is open here, so both lists agree as long as the query finds no more records than
    // the session asks for. With more, the one handed out would be a record longer, as in the
    // window test.
    EXPECT_EQ(show(ids_of(cached.get())), show(ids_of(r.get())));
  }
}

TEST(DastSessionResult, EmptyFieldShowsTheBestQualityFoundForItsBaseField) {
  // NAME and ALSO are built on the same base field. Only NAME gets a query, so any quality shown
  // for ALSO must come from the shared base field.
  const std::string text =
      "RUNTIME\t5000\nFIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tALSO\t{\n\t\tBUILD_"
      "FIELD\t"
      "NAME\n\t}\n\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\t"
      "FIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY)\n\t\t}\n\t}\n}\n";
  auto s = live(text);
  ASSERT_TRUE(s);
  DareSessionField* name = s->get_config().get_session_field("NAME");
  s->sync_field(name, "mayre", DastOptions::APPROX, false);
  ASSERT_EQ(s->process_query(name, nullptr), 0);
  DastResult r(s->get_config().get_num_fields(), 0, 0, 10);
  ASSERT_EQ(s->result_build_status(&r), 0);
  const int best = name->get_best_cand(name->fieldConf.baseId);
  ASSERT_GT(best, 0);
  // Status entries follow the order of the configuration: 0 is NAME, 1 is ALSO, 2 is CITY.
  EXPECT_EQ(r.get_field_status(1)->get_best_qual(), best) << "ALSO has no query";
  EXPECT_EQ(r.get_field_status(2)->get_best_qual(), 0) << "no field found a CITY";
}

// A hand-made graph of two edges: one of the field's own base field, one of another.
struct Graph {
  // Both edges span the same stretch, 0 to 1, so they differ in base field and candidates alone.
  // The caller passes the returned graph on to a session field.
  static TeraScanGraph* make(int own, int other) {
    auto* g = new TeraScanGraph(0, "q", 0, 100, 255, -1);
    g->init(2);
    TeraScanGraph::Edge* e = g->create_edge(0, 1, "q", own, 0, 0);
    // Static, so the id arrays are still there after this function returns and the graph is in
    // use.
    static const uint32_t a[] = {1, 2};
    static const uint32_t b[] = {3};
    e->add_cand(255, new TeraCand(2, a, "mayer"));
    // Together with the two ids above, this must merge into one "mayer" with 2 + 1 = 3 hits.
    e->add_cand(255, new TeraCand(1, b, "mayer"));  // the same value twice at 255
    e->add_cand(200, new TeraCand(1, b, "meyer"));
    // Made without an id list, so its expected hits cannot come from counting records.
    e->add_cand(180, TeraCand::create_frequent_cand("mair"));
    TeraScanGraph::Edge* f = g->create_edge(0, 1, "q", other, 0, 1);
    f->add_cand(230, new TeraCand(1, a, "berlin"));
    return g;
  }
};

struct Alt {
  std::string rep;
  int quality, status, hits;
};

// Sorted by representation, so the comparison does not depend on the order in which the result
// lists its alternatives.
std::vector<Alt> alts_of(const DastResult& r, int field) {
  std::vector<Alt> out;
  for (int i = 0; i < r.get_num_alts(field); ++i) {
    const DastCandidate* c = r.get_alt(field, i);
    out.push_back({c->get_rep(), c->get_quality(), c->get_status(), c->get_num_hits()});
  }
  std::sort(out.begin(), out.end(), [](const Alt& a, const Alt& b) { return a.rep < b.rep; });
  return out;
}

// Writes each entry as representation/quality/status/hits, the form of the expected strings in the
// tests below.
std::string show(const std::vector<Alt>& v) {
  std::string out;
  for (const Alt& a : v)
    out += a.rep + "/" + std::to_string(a.quality) + "/" + std::to_string(a.status) + "/" +
           std::to_string(a.hits) + " ";
  return out;
}

TEST(DastSessionResult, AlternativesOfLocalAndGlobalGraphs) {
  struct Case {
    bool local;
    int flags;
    int no_context;
    // In these rows bit 1 of the flags adds the "-BLANK-" entry and bit 2 the "..." entry with
    // quality -1 and -2 hits. Flags 6 also sets bit 4, and the statuses that are 4 in the local
    // row for flags 2 become 2.
    const char* want;  // sorted by representation
  };
  // The frequent word's record set is not listed: hits and status come from its flags.
  const Case cases[] = {
      {false, 0, 0, "berlin/230/2/0 mair/180/2/0 mayer/255/4/3 meyer/200/4/1 "},
      {false, 0, 1, "berlin/230/2/0 mair/180/4/1 mayer/255/4/3 meyer/200/4/1 "},
      {false, 1, 0, "-BLANK-/255/4/1 berlin/230/2/0 mair/180/2/0 mayer/255/4/3 meyer/200/4/1 "},
      {false, 6, 0, ".../-1/2/-2 berlin/230/2/0 mair/180/2/1 mayer/255/2/3 meyer/200/2/1 "},
      // Local graphs list their best values too, merged by representation.
      {true, 0, 0, "berlin/230/4/1 mair/180/4/1 mayer/255/4/3 meyer/200/4/1 "},
      {true, 0, 1, "berlin/230/4/1 mair/180/4/1 mayer/255/4/3 meyer/200/4/1 "},
      {true, 1, 0, "-BLANK-/255/4/1 berlin/230/4/1 mair/180/4/1 mayer/255/4/3 meyer/200/4/1 "},
      {true, 2, 0, ".../-1/2/-2 berlin/230/4/-1 mair/180/4/-1 mayer/255/4/-1 meyer/200/4/-1 "},
      {true, 6, 0, ".../-1/2/-2 berlin/230/2/-1 mair/180/2/-1 mayer/255/2/-1 meyer/200/2/-1 "},
  };
  for (const Case& c : cases) {
    auto s = live(template_text("(NAME&CITY)"));
    ASSERT_TRUE(s);
    DareSessionField* name = s->get_config().get_session_field("NAME");
    const int own = name->fieldConf.baseId;
    const int other = s->get_config().get_session_field("CITY")->fieldConf.baseId;
    // The second edge names CITY's base field in a global graph, where "berlin" is expected with
    // no hits. In a local graph it carries -1, and "berlin" counts with its own hit.
    TeraScanGraph* g = Graph::make(own, c.local ? -1 : other);
    if (c.local) {
      name->set_local_graph(g, GrandMask::of(0));
    } else {
      name->set_global_graph(g, nullptr);
    }
    AceTracer::set("NO_CONTEXT_STATUS", c.no_context);
    DastResult r(s->get_config().get_num_fields(), 0, 0, 10);
    const int n = s->result_build_alts(&r, name, c.flags);
    // Put back before the checks, so the setting does not carry over into the next case or test.
    AceTracer::set("NO_CONTEXT_STATUS", 0);
    // The return value must equal the number of alternatives now stored for field 0.
    EXPECT_EQ(n, r.get_num_alts(0));
    EXPECT_EQ(show(alts_of(r, 0)), c.want)
        << c.local << " flags " << c.flags << " nc " << c.no_context;
    EXPECT_EQ(s->get_input_focus(), 0);
  }
}

TEST(DastSessionResult, FreeSearchGraphsFillTheFieldsTheyName) {
  auto s = live(template_text("(NAME&CITY)"));
  ASSERT_TRUE(s);
  DareSessionConfig& c = s->get_config();
  DareSessionField* name = c.get_session_field("NAME");
  DareSessionField* city = c.get_session_field("CITY");
  DareSessionField* key = c.get_session_field("KEY");
  DastResult r(c.get_num_fields(), 0, 0, 10);
  EXPECT_EQ(s->add_flex_candidates(&r, 0, name), 0) << "no free-search field yet";
  // Without a result to fill, the call reports -1, as distinct from 0 for nothing found.
  EXPECT_EQ(s->add_flex_candidates(nullptr, 0, name), -1);
  // KEY acts as a free-search field whose graph names NAME's and CITY's base fields.
  key->sync_query("mayer berlin", DastOptions::FS_DETECT, true, nullptr);
  key->set_global_graph(Graph::make(name->fieldConf.baseId, city->fieldConf.baseId), nullptr);
  // Three, not four: the two "mayer" candidates merge, and "berlin" is left out because its edge
  // names CITY's base field.
  EXPECT_EQ(s->add_flex_candidates(&r, 0, name), 3);
  EXPECT_EQ(show(alts_of(r, 0)), "mair/180/2/1 mayer/255/2/3 meyer/200/2/1 ");
  EXPECT_EQ(r.get_alt_sort(0), 0);
  EXPECT_EQ(s->add_flex_candidates(&r, 1, city), 1);
  EXPECT_EQ(show(alts_of(r, 1)), "berlin/230/2/1 ");
  // A field in another mode contributes nothing.
  key->sync_query("mayer berlin", DastOptions::APPROX, false, nullptr);
  // A fresh result, so the alternatives added above cannot be mistaken for new ones.
  DastResult again(c.get_num_fields(), 0, 0, 10);
  EXPECT_EQ(s->add_flex_candidates(&again, 0, name), 0);
}

}  // namespace

namespace {

// Stands for a scripted transform that fails on its `fail_at`-th text (0: never).
class FailingTransform : public TeraTransform {
 public:
  explicit FailingTransform(int fail_at) : fail_at_(fail_at) {}
  // Throws on exactly one call; earlier and later texts are passed through as copies in the arena.
  // The method is const, hence the mutable counter.
  char* code(const char* s, AceAttach* arena) const override {
    if (++calls_ == fail_at_) throw AceException("script error", "in %s", "transform");
    return arena->attach(s);
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  // A copy starts counting from 0 again, so it fails on its own fail_at-th text.
  TeraTransform* copy() const override { return new FailingTransform(fail_at_); }

 private:
  int fail_at_;
  mutable int calls_ = 0;
};

// A transform that throws while the suggestions are filled in fails the search, frees every
// record built so far and leaves the session able to search again.
TEST(DastSessionResult, ThrowingTransformFreesTheSuggestions) {
  auto tmpl = make_session(template_text("((NAME|KEY)&CITY)"));
  ASSERT_TRUE(tmpl);
  DareMultiQuery q(dare_session_test::kNumBound + 1);
  EXPECT_SETUP(q.set_mode(0, DastOptions::APPROX));
  EXPECT_SETUP(q.set_query(0, "mayer"));
  // 1 fails on the very first text; 2 and 5 fail after texts have already been handled, when there
  // is more to free.
  for (int fail_at : {1, 2, 5}) {
    std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
    ASSERT_TRUE(s);
    (void)s->set_result_type(DastSession::kResultStrings | DastSession::kResultQualities);
    // A search without the transform sets the number that the session must reach again after the
    // failure.
    std::unique_ptr<DastResult> plain(s->search(&q, 0, nullptr));
    ASSERT_TRUE(plain) << fail_at;
    ASSERT_GT(plain->get_num_suggs(), fail_at) << "enough records to fail among them";
    DareSessionField* name = s->get_config().get_session_field("NAME");
    ASSERT_TRUE(name);
    name->set_result_transform(new FailingTransform(fail_at));
    {
      CaptureDefault quiet;
      EXPECT_THROW((void)s->search(&q, 0, nullptr), AceException) << fail_at;
    }
#ifdef PL_HAS_LSAN
    // Run right after the throw, so a leak is reported for the fail_at that caused it rather than
    // at the end of the program.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << fail_at << ": records leaked (above)";
#endif
    // The failing transform is taken off first, so the next search shows whether the session
    // itself is still usable.
    name->set_result_transform(nullptr);
    std::unique_ptr<DastResult> again(s->search(&q, 0, nullptr));
    ASSERT_TRUE(again) << fail_at;
    EXPECT_EQ(again->get_num_suggs(), plain->get_num_suggs()) << fail_at;
  }
}

}  // namespace
