// Aliases of records added to a loaded base whose field a SWITCH strategy holds: each alias goes
// to the sub-method it is given for, in that sub-method's transformed form, and the field's
// recall then finds the added record through it.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/alias_test_generator.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/dime_edit_fixture.h"
#include "testing/switch_fixture.h"
#include "testing/temp_dir.h"

namespace {

DimeEditMethod* edit_over(const TeraMap* map) {
  auto* m = new DimeEditMethod();
  EXPECT_EQ(m->configure_build_options("", map), 0);
  return m;
}

// ID and NAME; NAME held by a SWITCH over the first letter: a-words to sub-method 0 (no
// transform), b-words to 1 (SOUNDEX), c-words and later to 2 (the first three letters).
struct SwitchBase {
  TempDir dir;
  built_base::Built b;
  DastBase* base = nullptr;
  DimeSwitchStrategy* sw = nullptr;
  std::vector<Snapshot*> snapshots;

  // `split_aliases`: the NAME field generates for every added string its words as aliases.
  explicit SwitchBase(bool split_aliases = false) {
    std::vector<built_base::FieldSpec> specs(2);
    specs[0].name = "ID";
    specs[1].name = "NAME";
    specs[1].method = "";
    b.dir = dir.path().string();
    b.data_file = b.dir + "/data.txt";
    const std::string tsv =
        "i0\talpha\ni1\tanton\ni2\tbravo\ni3\tberta\ni4\tcharlie\ni5\tcesar\ni6\tdora\n";
    EXPECT_TRUE(built_base::write_file(b.data_file, tsv));
    b.built = built_base::configure(b.dir, specs);
    if (!b.built) return;
    DastBaseMethod* subs[] = {edit_over(dime_test::letters()),
                              edit_over(TeraMap::get_nospace_map()),
                              edit_over(dime_test::letters())};
    TeraTransform* transforms[] = {nullptr, TeraTransform::factory("SOUNDEX"),
                                   TeraTransform::factory("USE_PREFIX_3")};
    const int thresholds[] = {0, 100, 200};
    auto* strategy =
        new DimeSwitchStrategy(3, subs, thresholds, transforms, nullptr,
                               new switch_test::CategoryTransform(1), 0, nullptr, nullptr);
    EXPECT_EQ(b.built->configure_field("NAME", strategy), 1);
    const std::string stem = b.dir + "/base";
    EXPECT_GE(b.built->make(b.data_file.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr),
              0);
    if (built_base::complete(&b) != 0) return;
    base = b.loaded.get();
    const int primary[] = {0};
    EXPECT_EQ(base->set_index_fields(primary, 1, nullptr, 0), 0);
    if (split_aliases)
      base->get_base_field(1)->set_alias_gen("scripting", nullptr, nullptr, "", "test:split");
    EXPECT_EQ(base->load_instant_extension((b.dir + "/shared").c_str(), false, nullptr), 0);
    sw = dynamic_cast<DimeSwitchStrategy*>(base->get_base_field(1)->method());
  }
  bool ok() const { return base && sw && sw->instant_extension(); }

  void add(const char* id, const char* name) {
    const char* row[] = {id, name};
    ASSERT_EQ(base->apply_instant_diff_snapshotted(row, 1, nullptr), 0);
  }
  ~SwitchBase() {
    for (Snapshot* s : snapshots)
      if (base) base->decr_instant_snapshot_ref_count(s);
  }
  // The published state activated (every instant record), referenced while the base lives.
  void activate() {
    snapshots.push_back(base->get_instant_snapshot());
    ASSERT_EQ(base->activate_instant_snapshot(true, snapshots.back(), 0), 0);
  }
  // The ID values of the records the field's recall finds for `query`.
  std::set<std::string> found(const char* query, DastOptions::Call call) {
    AceAttach arena;
    const DastBaseField* name = base->get_base_field(1);
    std::unique_ptr<TeraScanGraph> graph(
        name->full_scan_resolve(call, query, nullptr, 0, 0, nullptr));
    std::set<std::string> out;
    if (!graph) return {"<no graph>"};
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        if (!e->result) continue;
        for (const TeraCand& c : *e->result) {
          DastInfoList* list = name->get_info_list(&c, &arena);
          uint32_t* ids = nullptr;
          const int n = list ? list->get_single(&ids, &arena) : -1;
          for (int k = 0; k < n; ++k) {
            const char* id = base->get_base_field(0)->get_string_by_recordid(ids[k], nullptr,
                                                                             nullptr, &arena, 1);
            out.insert(id ? id : "<null>");
          }
        }
      }
    return out;
  }
  uint32_t base_id(const char* value) {
    const int64_t id = base->get_base_field(1)->get_base_id(value, nullptr);
    EXPECT_GT(id, 0) << value;
    return static_cast<uint32_t>(id);
  }
};

}  // namespace

TEST(SwitchBaseAliases, AliasesOfAddedRecordsAreFoundThroughTheirSubMethods) {
  SwitchBase x;
  ASSERT_TRUE(x.ok());
  x.add("n0", "bruno");
  x.add("n1", "conrad");
  x.activate();
  ASSERT_EQ(x.found("bruno", DastOptions::EXACT), std::set<std::string>{"n0"});
  // An alias per transformed sub-method, each of another letter than its sub-method takes:
  // the strategy's routing would send "kowalski" to sub-method 2 and "zebulon" there too.
  struct Alias {
    int sub;
    const char* record_value;
    const char* alias;
    const char* query;  // finds the record only through the alias
    const char* record;
  };
  const Alias aliases[] = {{1, "bruno", "kowalski", "kowalsky", "n0"},
                           {2, "conrad", "zebulon", "zebra", "n1"}};
  for (const Alias& a : aliases)
    EXPECT_EQ(x.found(a.query, DastOptions::APPROX).count(a.record), 0u) << a.query;
  AceFileMapMem* mem = x.base->instant()->map();
  ASSERT_EQ(mem->lock_writer(), 0);
  for (const Alias& a : aliases) {
    const uint32_t id = x.base_id(a.record_value);
    EXPECT_EQ(x.sw->add_instant_aliases(a.sub, id, a.alias, nullptr), static_cast<int>(id))
        << a.alias;
  }
  ASSERT_EQ(x.base->create_and_publish_snapshot(), 0);
  mem->unlock_writer();
  x.activate();
  // SOUNDEX makes "kowalsky" the same code as "kowalski"; the prefix makes "zebra" "zeb".
  for (const Alias& a : aliases) {
    EXPECT_EQ(x.found(a.query, DastOptions::APPROX).count(a.record), 1u) << a.query;
    EXPECT_EQ(x.found(a.query, DastOptions::EXACT).count(a.record), 1u) << a.query;
  }
  // The record's own value is unchanged.
  AceAttach arena;
  const uint32_t first = x.base->get_base_field(1)->instant_ext()->first_record_id();
  EXPECT_STREQ(
      x.base->get_base_field(1)->get_string_by_recordid(first, nullptr, nullptr, &arena, 1),
      "bruno");
}

TEST(SwitchBaseAliases, RefusedWithoutTransformIndexExtensionOrWriterLock) {
  SwitchBase x;
  ASSERT_TRUE(x.ok());
  x.add("n0", "bruno");
  x.activate();
  const uint32_t id = x.base_id("bruno");
  AceFileMapMem* mem = x.base->instant()->map();
  struct Case {
    const char* what;
    int sub;
    bool lock;
    const char* line;
  };
  const Case cases[] = {{"a sub-method without transform", 0, true, "strTransforms[d] != nullptr"},
                        {"past the sub-methods", 3, true, "0 <= d < num_methods"},
                        {"below them", -1, true, "0 <= d < num_methods"},
                        {"without the writer lock", 1, false, "mapMem->holds_writer_lock()"}};
  for (const Case& c : cases) {
    CaptureDefault rep;
    if (c.lock) ASSERT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(x.sw->add_instant_aliases(c.sub, id, "kowalski", nullptr), -1) << c.what;
    if (c.lock) mem->unlock_writer();
    EXPECT_NE(rep.all().find(c.line), std::string::npos) << c.what << ": " << rep.all();
  }
  x.activate();
  EXPECT_EQ(x.found("kowalski", DastOptions::APPROX).count("n0"), 0u);
  // The strategy of the base as the build left it was never extended: nowhere to put them.
  auto* unextended = dynamic_cast<DimeSwitchStrategy*>(x.b.built->get_base_field(1)->method());
  ASSERT_NE(unextended, nullptr);
  CaptureDefault rep;
  EXPECT_EQ(unextended->add_instant_aliases(1, id, "kowalski", nullptr), -1);
  EXPECT_NE(rep.all().find("instExt != nullptr"), std::string::npos) << rep.all();
}

// The record layer's own feed: an added record's generated aliases reach, besides the sub-method
// their own category picks, every other transformed sub-method, each query below matching the
// alias through one sub-method only.
TEST(SwitchBaseAliases, GeneratedAliasesOfAnAddedRecordReachEveryTransformedSubMethod) {
  ScopedScriptFactory engine(1);
  SwitchBase x(/*split_aliases=*/true);
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.base->get_base_field(1)->instant_ext()->generates_aliases());
  // Its aliases "dora" (category 300: sub-method 2 by itself) and "kowalski" (1000: 2 as well);
  // the value itself goes to sub-method 2 by its first letter too.
  x.add("n0", "dora kowalski");
  // "bruno" (100: sub-method 1 by itself).
  x.add("n1", "zed bruno");
  x.activate();
  struct Case {
    const char* query;
    const char* record;
    const char* through;
  };
  const Case cases[] = {
      {"kuwalskee", "n0", "SOUNDEX of kowalski in sub-method 1"},
      {"kowxyz", "n0", "the prefix of kowalski in sub-method 2"},
      {"deer", "n0", "SOUNDEX of dora in sub-method 1"},
      {"bruxx", "n1", "the prefix of bruno in sub-method 2"},
      {"brenna", "n1", "SOUNDEX of bruno in sub-method 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(x.found(c.query, DastOptions::EXACT), std::set<std::string>{c.record})
        << c.query << ": " << c.through;
}
