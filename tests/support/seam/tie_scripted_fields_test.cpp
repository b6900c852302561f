// A record base whose fields use Tcl: the first names get nicknames from a Tcl alias generator,
// the last names are scored by a Tcl procedure through the TIE method.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_field.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "support/seam/tie_method.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "tie_engine_fixture.h"

namespace {

const char* const kFirst[] = {"Robert", "Anna", "William", "Maria", "Roberta"};
const char* const kLast[] = {"Miller", "Smith", "Baker", "Moore", "Walker", "Cooper"};
constexpr int kPeople = 300;

// Seeded people: id, first name, last name.
std::string people(std::vector<std::vector<std::string>>* rows) {
  std::mt19937 rng(11);
  std::string tsv;
  for (int i = 0; i < kPeople; ++i) {
    std::vector<std::string> row = {"p" + std::to_string(i), kFirst[rng() % 5], kLast[rng() % 6]};
    tsv += row[0] + "\t" + row[1] + "\t" + row[2] + "\n";
    rows->push_back(row);
  }
  return tsv;
}

// The records a recall of `query` in field `f` reaches, by their ids.
std::set<std::string> recalled(DastBase& base, int f, const char* query, DastOptions::Call call) {
  const DastBaseField& field = *base.get_base_field(f);
  std::unique_ptr<TeraScanGraph> graph(field.full_scan_resolve(call, query, nullptr, 0, 0, nullptr));
  std::set<std::string> out;
  if (!graph) return out;
  AceAttach arena;
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next)
      for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          int count = 0;
          std::unique_ptr<HitList> list(field.create_hitlist(&count, c, g->qual, 1, 1, 0, 0, 0));
          if (!list) continue;
          uint64_t mask = 0;
          uint32_t start = 0;
          int held = 0;
          while (list->pos != HitList::kEnd) {
            const uint32_t at = list->pos;
            const int change = list->promote(&mask);
            if (change > 0 && held++ == 0) start = at;
            if (change < 0 && --held == 0)
              for (uint32_t r = start; r < at; ++r) {
                const char* id = base.get_base_field(0)->get_string_by_recordid(
                    r, nullptr, nullptr, &arena, 1);
                out.insert(id ? id : "<null>");
              }
          }
        }
  return out;
}

class TieScriptedFieldsTest : public TieEngineFixture {
 protected:
  TieScriptedFieldsTest() {
    eval(
        "proc nick {result name} {\n"
        "  foreach {full short} {Robert Bob William Bill Roberta Bobbie} {\n"
        "    if {$name eq $full} { test_add_alias $result $short 10 } } }\n"
        // Scores like a plain caseless comparison of the first three letters.
        "proc score {mode map q c} {\n"
        "  expr {[string equal -nocase -length 3 $q $c] ? 200 + [string length $c] : 0} }");
  }

  static std::vector<built_base::FieldSpec> fields() {
    std::vector<built_base::FieldSpec> f(3);
    f[0].name = "ID";
    f[1].name = "FIRST";
    f[1].generate_cmd = "nick";
    f[2].name = "LAST";
    f[2].method = "TIE";
    f[2].configure = true;
    f[2].map = TeraMap::get_nospace_map();
    return f;
  }
};

TEST_F(TieScriptedFieldsTest, NicknamesAndScriptedScoresThroughABase) {
  std::vector<std::vector<std::string>> rows;
  const std::string tsv = people(&rows);
  CaptureReporter rep;
  built_base::Options options;
  options.reporter = &rep;
  built_base::Built b = built_base::build(tsv, fields(), options);
  ASSERT_EQ(b.rc, 0) << rep.all();
  DastBase& base = *b.loaded;

  std::set<std::string> roberts;
  for (const auto& r : rows)
    if (r[1] == "Robert") roberts.insert(r[0]);
  ASSERT_FALSE(roberts.empty());
  const std::set<std::string> bob = recalled(base, 1, "Bob", DastOptions::EXACT);
  for (const std::string& id : roberts) EXPECT_TRUE(bob.count(id)) << id;
  for (const std::string& id : bob) EXPECT_EQ(rows[std::stoul(id.substr(1))][1], "Robert") << id;

  // The TIE field's query scores each stored value as the procedure does.
  DastBaseField& last = *base.get_base_field(2);
  auto* tie = dynamic_cast<TieMethod*>(last.method());
  ASSERT_TRUE(tie);
  // Routines read with the base run only where scripts are trusted.
  DastAliasGenerator::set_trusted_scripts(true);
  ASSERT_EQ(tie->configure_recall_options("-cmp score"), 0);
  std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> q(
      last.eval("mil", DastOptions::APPROX, 0, nullptr), [](TeraQuery* p) {
        if (p) p->unref();
      });
  DastAliasGenerator::set_trusted_scripts(false);
  ASSERT_TRUE(q);
  for (const char* value : kLast) {
    const int expected = std::string(value).rfind("Mil", 0) == 0 ? 200 + 6 : 0;
    EXPECT_EQ(q->compare(value), expected) << value;
  }
}

TEST_F(TieScriptedFieldsTest, FourBuildThreadsGiveTheOneThreadBase) {
  std::vector<std::vector<std::string>> rows;
  const std::string tsv = people(&rows);
  built_base::Options one, four;
  one.threads = 1;
  four.threads = 4;
  built_base::Built a = built_base::build(tsv, fields(), one);
  built_base::Built b = built_base::build(tsv, fields(), four);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  for (const char* q : {"Bob", "Bill", "Bobbie", "Anna", "Robert"})
    EXPECT_EQ(recalled(*a.loaded, 1, q, DastOptions::EXACT),
              recalled(*b.loaded, 1, q, DastOptions::EXACT))
        << q;
  EXPECT_EQ(built_base::read_file(a.base_file).size(), built_base::read_file(b.base_file).size());
}

}  // namespace
