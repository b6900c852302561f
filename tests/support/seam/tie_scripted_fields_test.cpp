// A record base whose fields use Tcl: the first names get nicknames from a Tcl alias generator,
// the last names are scored by a Tcl procedure through the TIE method.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_grand_mask.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "scripted_base.h"
#include "support/seam/tie_method.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "tie_engine_fixture.h"

namespace {

using scripted_base::kLast;
using scripted_base::people;
using scripted_base::recalled;

// Three Tcl procedures are defined for every test here, and fields() names two of them in the
// specs the bases are built from. The third, slow_score, is only chosen at recall time through
// "-cmp".
class TieScriptedFieldsTest : public TieEngineFixture {
 protected:
  TieScriptedFieldsTest() {
    // nick compares names exactly, case included, so Robert gets Bob while Roberta gets only
    // Bobbie. score adds the length of the stored value to 200: "mil" against "Miller" gives 200 +
    // 6 = 206, and a value that differs in its first three letters gives 0. slow_score counts its
    // calls in the global ::slow and waits 30 ms in each of the first three.
    eval(
        "proc nick {result name} {\n"
        "  foreach {full short} {Robert Bob William Bill Roberta Bobbie} {\n"
        "    if {$name eq $full} { test_add_alias $result $short 10 } } }\n"
        // Scores like a plain caseless comparison of the first three letters.
        "proc score {mode map q c} {\n"
        "  expr {[string equal -nocase -length 3 $q $c] ? 200 + [string length $c] : 0} }\n"
        // The same, slow on its first calls: the part that takes them keeps the others busy.
        "proc slow_score {mode map q c} {\n"
        "  if {[incr ::slow] <= 3} { after 30 }\n"
        "  score $mode $map $q $c }");
  }

  // The order here fixes the field numbers: 0 is ID, 1 is FIRST, 2 is LAST. The tests pass these
  // numbers to recalled() and get_base_field(), so a field put in between would shift them.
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
  // The loaded base is dereferenced next, so a failed build has to end the test here, with the
  // reporter's text as the reason.
  ASSERT_EQ(b.rc, 0) << rep.all();
  DastBase& base = *b.loaded;

  std::set<std::string> roberts;
  for (const auto& r : rows)
    if (r[1] == "Robert") roberts.insert(r[0]);
  // With no Robert among the rows, the first loop below would check nothing and still pass.
  ASSERT_FALSE(roberts.empty());
  const std::set<std::string> bob = recalled(base, 1, "Bob", DastOptions::EXACT);
  for (const std::string& id : roberts) EXPECT_TRUE(bob.count(id)) << id;
  // The other direction: nobody but a Robert may answer to Bob. The digits after the first
  // character of an ID are the index of its row.
  for (const std::string& id : bob) EXPECT_EQ(rows[std::stoul(id.substr(1))][1], "Robert") << id;

  // The TIE field's query scores each stored value as the procedure does.
  DastBaseField& last = *base.get_base_field(2);
  // The cast gives null if the field was built with some other method, so this also checks that
  // "TIE" in the spec took effect.
  auto* tie = dynamic_cast<TieMethod*>(last.method());
  ASSERT_TRUE(tie);
  // Routines read with the base run only where scripts are trusted.
  DastAliasGenerator::set_trusted_scripts(true);
  ASSERT_EQ(tie->configure_recall_options("-cmp score"), 0);
  TeraQueryRef q = last.eval("mil", DastOptions::APPROX, 0, nullptr);
  // The query was made while scripts were trusted; the comparisons below run with the switch off
  // again and must still reach the procedure.
  DastAliasGenerator::set_trusted_scripts(false);
  ASSERT_TRUE(q);
  for (const char* value : kLast) {
    // rfind with position 0 tests for a prefix. The fixed 6 holds only while each name in kLast
    // that starts with "Mil" has six letters; a longer one needs its own length here.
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
  // Bob, Bill and Bobbie are found through nick, while Anna has no entry there.
  for (const char* q : {"Bob", "Bill", "Bobbie", "Anna", "Robert"})
    EXPECT_EQ(recalled(*a.loaded, 1, q, DastOptions::EXACT),
              recalled(*b.loaded, 1, q, DastOptions::EXACT))
        << q;
  // Only the sizes of the two base files are compared, not their bytes.
  EXPECT_EQ(built_base::read_file(a.base_file).size(), built_base::read_file(b.base_file).size());
}

// The fixed-form evaluation re-evaluates the TIE field on every record the first names hit:
// with four parts it must still ask Tcl on the interpreter's thread only, and find what one part
// finds.
TEST_F(TieScriptedFieldsTest, EvaluationPartsKeepScriptedFieldsOnTheirThread) {
  std::vector<std::vector<std::string>> rows;
  built_base::Built b = built_base::build(people(&rows, 4000, 1000), fields());
  ASSERT_EQ(b.rc, 0);
  DastBase& base = *b.loaded;
  DastBaseField* first_names = base.get_base_field(1);
  DastBaseField* last = base.get_base_field(2);
  DastAliasGenerator::set_trusted_scripts(true);
  ASSERT_EQ(last->method()->configure_recall_options("-cmp slow_score"), 0);
  // Both queries are made once, while scripts are trusted, and serve the one-part and the
  // four-part round alike.
  TeraQueryRef queries[] = {first_names->eval("Robert", DastOptions::APPROX, 0, nullptr),
                            last->eval("mil", DastOptions::APPROX, 0, nullptr)};
  DastAliasGenerator::set_trusted_scripts(false);
  ASSERT_TRUE(queries[0]);
  ASSERT_TRUE(queries[1]);
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(FIRST&LAST)", false, nullptr), 0);
  DareSessionFieldConfig confs[] = {{first_names->get_name(), 0, 1, -1, 2},
                                    {last->get_name(), 1, 2, -1, 2}};
  const uint32_t records = base.get_num_records();
  std::map<int, std::vector<uint32_t>> first;
  // One part has to come first: its result is kept as the reference for four.
  for (int parts : {1, 4}) {
    // Every first name a candidate; the last names only re-evaluated.
    auto* hits = new TeraResult("q", 1, 100000, 255, nullptr);
    // Record numbers start at 1 and the bound is excluded. Each candidate gets a score of its own,
    // 130 for record 1 and 160 for record 2.
    for (uint32_t id = 1; id < first_names->get_all_base_ids(); ++id)
      hits->add(static_cast<int>(100 + 30 * id), new TeraCand(id, nullptr));
    TeraScanGraph graphs[] = {{hits, "q", 0},
                              {new TeraResult("q", 1, 100000, 255, nullptr), "q", 0}};
    // The vector owns the fields and ptrs only points at them. It is declared before the
    // evaluation, so the fields are destroyed after it.
    std::vector<std::unique_ptr<DareField>> own;
    DareField* ptrs[2];
    for (int i = 0; i < 2; ++i) {
      DastBaseField* bf = i == 0 ? first_names : last;
      own.push_back(std::make_unique<DareField>(i + 1, bf, &confs[i], static_cast<int>(records)));
      EXPECT_SETUP(own[i]->set_weight(100));
      // The number is looked up by field name, so the names in the parsed expression must be those
      // of the specs.
      own[i]->logic_id = tree.get_logic_id(bf->get_name());
      own[i]->set_scan_graph(&graphs[i]);
      ASSERT_EQ(own[i]->set_eval_query(queries[i].get()), 0);
      ptrs[i] = own[i].get();
    }
    TeraResult out("q", 1, 100000, 255, nullptr);
    DareEvaluate e(&out, 2, ptrs, &tree, 0, nullptr, GrandMask(), 1);
    // There is one bound more than there are parts, from 0 up to the record count. Ten records in
    // four parts would give 0, 2, 5, 7, 10. The product is taken in 64 bits so that it cannot
    // overflow.
    std::vector<uint32_t> bounds;
    for (int p = 0; p <= parts; ++p)
      bounds.push_back(static_cast<uint32_t>(records * int64_t{p} / parts));
    ASSERT_EQ(e.set_parts(parts, bounds.data()), 0);
    // Each round gets its own three slow calls; otherwise the count would go on from the round
    // before.
    eval("set ::slow 0");
    ASSERT_EQ(e.do_evaluation(-1), 0) << parts;
    std::map<int, std::vector<uint32_t>> got;
    for (const TeraCandGroup& g : out.group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids = nullptr;
        const int n = c.get(&ids);
        got[g.qual].insert(got[g.qual].end(), ids, ids + n);
      }
    // Sorting makes the comparison independent of the order in which records of equal score were
    // delivered.
    for (auto& [q, ids] : got) std::sort(ids.begin(), ids.end());
    // The Millers and Milners score above the rest.
    EXPECT_GE(got.size(), 2u) << parts;
    if (parts == 1)
      first = got;
    else
      EXPECT_EQ(got, first);
  }
}

}  // namespace
