// Records added to a loaded base with AUTO, EDIT and NUMBER fields answer as a base rebuilt from
// all records: every call mode finds the same records with the same qualities, and the methods
// show, score and number the added strings as the rebuilt methods do. Also the extensions' own
// bookkeeping: entry numbers, the reverse list, loading, snapshots across processes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/text/dime_auto_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/dime/text/dime_edit_method_extension.h"
#include "kernel/dime/text/dime_number_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;
using Row = std::vector<std::string>;

// The two types differ in their last word alone. With kKeeping the method can show its strings,
// and with kPlain show gives null, which the tests below tell apart by comparing against kKeeping.
constexpr const char* kKeeping = "advanced|changing|full|indexed";
constexpr const char* kPlain = "advanced|changing|full|original";

// Bases and extensions receive this map as a plain pointer, so it is kept until the process ends.
const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

// Tabs and line ends are not escaped, so the test strings must not contain them.
std::string tsv_of(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r[0] + "\t" + r[1] + "\n";
  return out;
}

std::vector<built_base::FieldSpec> fields(const char* method, const char* type) {
  std::vector<built_base::FieldSpec> f(2);
  f[0].name = "ID";
  f[1].name = "NAME";
  f[1].type = type;
  f[1].method = method;
  f[1].map = letters();
  return f;
}

struct Loaded {
  built_base::Built built;
  DastBase* base = nullptr;
  std::string map_path;
  Loaded(const std::vector<Row>& rows, const char* method, const char* type) {
    built = built_base::build(tsv_of(rows), fields(method, type));
    base = built.loaded.get();
    if (base) {
      const int primary[] = {0};
      EXPECT_SETUP(base->set_index_fields(primary, 1, nullptr, 0));
    }
    map_path = built.dir + "/shared";
  }
};

// The strings stand in field order, ID and then NAME.
int apply_diff(DastBase* base, const Row& row) {
  const char* strings[] = {row[0].c_str(), row[1].c_str()};
  return base->apply_instant_diff_snapshotted(strings, 1, nullptr);
}

// Holds one snapshot reference for its lifetime and gives it back at the end, so it must be
// declared after the base and go before it. Added records are visible to lookups only once a
// snapshot covering them is active, so rc() has to be checked before any result is trusted.
class Activated {
 public:
  explicit Activated(DastBase* base) : base_(base) {
    snapshot_ = base->get_instant_snapshot();
    rc_ = base->activate_instant_snapshot(true, snapshot_, 0);
  }
  ~Activated() { base_->decr_instant_snapshot_ref_count(snapshot_); }
  int rc() const { return rc_; }

 private:
  DastBase* base_;
  Snapshot* snapshot_;
  int rc_;
};

// For `query` in `call` on the NAME field: every visible record's id value with its best
// quality. Rebuilt record ids differ; the id values do not.
std::map<std::string, int> hits(DastBase* base, C::Call call, const std::string& query,
                                bool instant) {
  AceAttach arena;
  // Records that the active snapshot hides are filtered out below. A rebuilt base has nothing to
  // hide and gets an empty list.
  DastInfoList hidden =
      instant ? base->make_instant_delset(&arena) : DastInfoList(0, nullptr, false);
  const DastBaseField* field = base->get_base_field(1);
  const DastBaseField* ids = base->get_base_field(0);
  std::unique_ptr<TeraScanGraph> graph(
      field->full_scan_resolve(call, query.c_str(), nullptr, 0, 0, nullptr));
  std::map<std::string, int> out;
  // Failures become entries with quality -1, so they cannot pass for an empty result.
  if (!graph) return {{"<no graph>", -1}};
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      for (const TeraCandGroup& g : e->result->group_list())
        for (TeraCand* c = g.cands; c; c = c->next) {
          DastInfoList* list = field->get_info_list(c, &arena);
          const uint32_t* records = nullptr;
          const int n = list ? list->get_single(&records, &arena) : -1;
          if (n < 0) out["<no records>"] = -1;
          for (int k = 0; k < n; ++k) {
            if (hidden.has(records[k])) continue;
            const char* id = ids->get_string_by_recordid(records[k], nullptr, nullptr, &arena, 1);
            // The key holds the edge and the id value: record "n0" on the edge from node 0 to node
            // 1 gives "0-1:n0". Two bases must therefore agree on the positions of a hit as well
            // as on the record.
            const std::string key =
                std::to_string(i) + "-" + std::to_string(e->target) + ":" + (id ? id : "<null>");
            int& q = out[key];
            // A new key starts at 0, so even a hit of quality 0 is listed. The maximum matters
            // because one record can be reached through several candidates.
            q = std::max(q, static_cast<int>(g.qual));
          }
        }
    }
  return out;
}

struct Case {
  const char* name;
  const char* method;
  const char* type;
  std::vector<std::string> stored;  // the built records' strings
  std::vector<std::string> fresh;   // strings only diffs bring
  std::vector<std::string> probes;  // queries beside the strings themselves
};

// The probes lie near the strings: typos, prefixes, two words at once, and for NUMBER lower-case
// letters and the letter O in place of zeros, as in "555OOO1" for "5550001". AUTO runs twice,
// since show and the reverse list depend on whether strings are kept.
std::vector<Case> cases() {
  const std::vector<std::string> names = {"meier", "meyer", "huber", "bauer", "wagner", "mair"};
  const std::vector<std::string> new_names = {"maier", "hubert", "wagener", "moser", "bauern"};
  const std::vector<std::string> probes = {"maire", "hubr", "wagner moser", "mei", "ba"};
  const std::vector<std::string> ids = {"123", "4711", "0001234567", "98765", "ABC1"};
  const std::vector<std::string> new_ids = {"124", "4712", "0001234568", "FF", "5550001"};
  const std::vector<std::string> id_probes = {"122", "471", "1234567", "abc1", "555OOO1"};
  return {
      {"auto", "AUTO", kKeeping, names, new_names, probes},
      {"auto, no strings kept", "AUTO", kPlain, names, new_names, probes},
      {"edit", "Edit", kKeeping, names, new_names, probes},
      {"number", "NUMBER", kKeeping, ids, new_ids, id_probes},
  };
}

TEST(DimeTextInstant, AddedRecordsAnswerAsTheRebuiltBase) {
  const C::Call calls[] = {C::EXACT,   C::COMPLETE, C::APPROX,    C::DETECT,
                           C::DETECT0, C::DETECT5,  C::FS_DETECT, C::FS_COMPLETE};
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The seed is fixed and the draws use the raw generator with a remainder, because the standard
    // fixes the generator's sequence but not that of its distributions. A failure therefore
    // repeats with the same records.
    std::mt19937 rng(15);
    std::vector<Row> original, all;
    for (int i = 0; i < 10; ++i)
      original.push_back({"id" + std::to_string(i), c.stored[rng() % c.stored.size()]});
    all = original;
    Loaded live(original, c.method, c.type);
    ASSERT_EQ(live.built.rc, 0);
    ASSERT_EQ(live.base->load_instant_extension(live.map_path.c_str(), false, nullptr), 0);
    // Stored strings (only hits), new strings (new entries) and repeats of new ones.
    std::vector<std::string> added;
    // The ids run on from "id10" to "id29" and never meet an earlier one, so the diffs add records
    // and replace none.
    for (int i = 10; i < 30; ++i) {
      const int kind = static_cast<int>(rng() % 3);
      // A repeat needs something to repeat, so while nothing has been added kind 2 falls back to a
      // fresh string.
      std::string s = kind == 0                    ? c.stored[rng() % c.stored.size()]
                      : kind == 1 || added.empty() ? c.fresh[rng() % c.fresh.size()]
                                                   : added[rng() % added.size()];
      added.push_back(s);
      const Row row = {"id" + std::to_string(i), s};
      ASSERT_EQ(apply_diff(live.base, row), 0) << i;
      all.push_back(row);
    }
    // Activated after the last diff, so that the snapshot covers all twenty added records.
    Activated active(live.base);
    ASSERT_EQ(active.rc(), 0);
    Loaded rebuilt(all, c.method, c.type);
    ASSERT_EQ(rebuilt.built.rc, 0);

    std::vector<std::string> queries = c.probes;
    queries.insert(queries.end(), c.fresh.begin(), c.fresh.end());
    queries.insert(queries.end(), c.stored.begin(), c.stored.end());
    for (const std::string& q : queries)
      for (C::Call call : calls)
        EXPECT_EQ(hits(live.base, call, q, true), hits(rebuilt.base, call, q, false))
            << "'" << q << "' mode " << call;

    // The methods show and score the added strings as the rebuilt ones.
    DastBaseField* lf = live.base->get_base_field(1);
    DastBaseField* rf = rebuilt.base->get_base_field(1);
    const bool keeps = std::string(c.type) == kKeeping;
    AceAttach arena;
    for (const std::string& s : c.fresh) {
      const int64_t lb = lf->get_base_id(s.c_str(), nullptr);
      const int64_t rb = rf->get_base_id(s.c_str(), nullptr);
      // The draws may have missed a fresh string, and then the rebuilt base does not know it
      // either. Asking the rebuilt base, not the extended one, keeps a string that the extension
      // lost from being skipped.
      if (rb < 0) continue;  // never added
      ASSERT_GE(lb, 0) << s;
      EXPECT_FALSE(hits(live.base, C::EXACT, s, true).empty()) << s;
      const char* ls = lf->method()->show(static_cast<uint32_t>(lb), &arena);
      const char* rs = rf->method()->show(static_cast<uint32_t>(rb), &arena);
      if (keeps) {
        ASSERT_NE(ls, nullptr) << s;
        ASSERT_NE(rs, nullptr) << s;
        EXPECT_STREQ(ls, rs) << s;
      } else {
        // The extension must not show more than the method was built to keep.
        EXPECT_EQ(ls, nullptr) << s;
      }
      for (C::Call call : {C::APPROX, C::EXACT, C::COMPLETE}) {
        TeraQueryRef lq = lf->method()->eval(call, c.probes[0].c_str(), nullptr);
        TeraQueryRef rq = rf->method()->eval(call, c.probes[0].c_str(), nullptr);
        ASSERT_NE(lq.get(), nullptr);
        ASSERT_NE(rq.get(), nullptr);
        // Scoring takes the candidate as text, so both methods must agree even though their entry
        // numbers differ.
        EXPECT_EQ(lq->compare(s.c_str()), rq->compare(s.c_str())) << s << " mode " << call;
      }
      if (std::string(c.method) == "AUTO" && keeps) {
        // An added record's item is its string.
        uint32_t* items = nullptr;
        ASSERT_EQ(lf->method()->get_items(static_cast<uint32_t>(lb), &items, &arena), 1) << s;
        const char* item = lf->method()->get_item(items[0], &arena);
        EXPECT_STREQ(item, rs) << s;
      }
    }
  }
}

// --- the AUTO extension's bookkeeping
// -------------------------------------------------------------

struct AutoFixture {
  TempDir dir;
  std::unique_ptr<DimeAutoMethod> method = std::make_unique<DimeAutoMethod>();
  std::unique_ptr<AceFileMapMem> mem;
  AceSnapshotShare share;
  int paths = 0;

  // The main index is made first, because the extension continues its numbering. The share is
  // created on the finished extension and committed before lookups through it are enabled. The
  // main records are 1 to 3 and the extension starts at record 10, so the ids between are a gap.
  explicit AutoFixture(int type = DastDetectorInterface::kKeepStrings) {
    EXPECT_EQ(method->configure_build_options("", letters()), 0);
    edit_test::VectorReader reader({{"anna", 1}, {"bert", 2}, {"carla", 3}});
    paths = method->make(&reader, type, nullptr, nullptr);
    mem = std::make_unique<AceFileMapMem>(dir.file("shared").c_str(), 1u << 14);
    EXPECT_EQ(method->instant_extend(mem.get(), 10, type), 0);
    method->instant_ext_create();
    EXPECT_EQ(share.create(mem.get(), method.get()), 0);
    EXPECT_EQ(mem->commit(), 0);
    EXPECT_EQ(method->set_instant_enabled(true), 0);
  }
  int add(uint32_t id, const char* text) {
    // The mapping may be shared with readers, so an item is added under the writer lock.
    AceFileMapWriterLock lock(mem.get());
    return method->add_instant_item(id, text, nullptr);
  }
};

TEST(DimeAutoInstant, EntryNumbersContinueTheMainPaths) {
  AutoFixture fx;
  DimeAutoMethodExt* ext = fx.method->instant_extension();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->first_entry(), static_cast<uint32_t>(fx.paths));
  // A known string needs no new entry, so the record is only tied to the entry of "bert". The
  // first new string then gets the number just past the main entries, and the repeat of "dora"
  // gets one of its own, not that of record 11.
  ASSERT_EQ(fx.add(10, "bert"), 10);  // a main entry: a hit only
  ASSERT_EQ(fx.add(11, "dora"), 11);  // the first new string
  ASSERT_EQ(fx.add(12, "emil"), 12);
  ASSERT_EQ(fx.add(13, "dora"), 13);  // a repeat of an added string: a further entry
  EXPECT_EQ(ext->get_item(10), fx.method->index().get_internal_id("bert"));
  EXPECT_EQ(ext->get_item(11), fx.paths);
  EXPECT_EQ(ext->get_item(12), fx.paths + 1);
  EXPECT_EQ(ext->get_item(13), fx.paths + 2);
  EXPECT_EQ(ext->get_item(99), -1);
  // The reverse list is indexed by record id, so its length is one past the highest added record,
  // 13.
  EXPECT_EQ(ext->reverse_count(), 14u);
  // Adding is not enough for a reader: the state is published, copied as a snapshot and activated
  // before show and lookup reach it.
  fx.share.publish();
  Snapshot* s = fx.share.copy();
  fx.share.activate(s);
  AceAttach arena;
  EXPECT_STREQ(fx.method->show(11, &arena), "dora");
  EXPECT_STREQ(fx.method->show(10, &arena), "bert");
  EXPECT_EQ(fx.method->show(99, &arena), nullptr);
  EXPECT_EQ(fx.method->get_num_items(), fx.paths + 2);
  EXPECT_STREQ(fx.method->get_item(static_cast<uint32_t>(fx.paths + 1), &arena), "emil");
  const method_test::Found dora = method_test::lookup(*fx.method, "dora", C::EXACT);
  ASSERT_EQ(dora.size(), 1u);
  // The two entries of "dora" come out as one candidate that carries both records.
  EXPECT_EQ(dora.begin()->second.ids, (std::vector<uint32_t>{11, 13}));
  // The active snapshot is let go before the snapshot itself is discarded, the reverse of taking
  // it.
  fx.share.release();
  fx.share.discard(s);
}

TEST(DimeAutoInstant, WithoutKeptStringsShowIsNull) {
  AutoFixture fx(0);
  ASSERT_EQ(fx.add(10, "dora"), 10);
  fx.share.publish();
  Snapshot* s = fx.share.copy();
  fx.share.activate(s);
  AceAttach arena;
  EXPECT_EQ(fx.method->show(10, &arena), nullptr);
  // Without kept strings there is no way back from record to entry, yet the lookup below still
  // finds the added string.
  EXPECT_EQ(fx.method->instant_extension()->get_item(10), -1);
  EXPECT_EQ(method_test::lookup(*fx.method, "dora", C::EXACT).size(), 1u);
  fx.share.release();
  fx.share.discard(s);
}

TEST(DimeTextInstant, LoadOnAMapWithoutTheItemsNamesThePart) {
  TempDir dir;
  AceFileMapMem mem(dir.file("empty").c_str(), 1u << 14);
  // Committed without the extension's parts, so the file is a valid mapping that merely lacks
  // them. Loading has to fail, and the report has to say which part was looked for.
  ASSERT_EQ(mem.commit(), 0);
  {
    DimeAutoMethodExt ext(&mem, 5, 10, true, letters(), false, nullptr);
    CaptureDefault rep;
    EXPECT_EQ(ext.load(), -1);
    EXPECT_NE(rep.all().find("instAuto.ext_load()"), std::string::npos) << rep.all();
  }
  {
    DimeEditMethodExt ext({&mem, 5, 10, true, letters(), nullptr});
    CaptureDefault rep;
    EXPECT_EQ(ext.load(), -1);
    EXPECT_NE(rep.all().find("instEdit.ext_load()"), std::string::npos) << rep.all();
  }
}

TEST(DimeTextInstant, EditExtensionWithoutKeptStrings) {
  // Without the IN_FIELD bit there is no reverse list; releasing with nothing active succeeds.
  TempDir dir;
  AceFileMapMem mem(dir.file("shared").c_str(), 1u << 14);
  DimeEditMethodExt ext({&mem, 5, 10, false, letters(), nullptr});
  ASSERT_EQ(ext.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  EXPECT_EQ(ext.release_snapshot(), 0);  // nothing active: nothing fails
  EXPECT_FALSE(ext.has_reverse_list());
  EXPECT_EQ(ext.entry_of_record(10), -1);
}

// A reader in another process finds an added string only under a snapshot that covers it.
TEST(DimeTextInstantProcesses, ForkedReaderSeesAddedStringsAfterActivating) {
  for (const char* method : {"AUTO", "Edit", "NUMBER"}) {
    SCOPED_TRACE(method);
    const bool number = std::string(method) == "NUMBER";
    const std::string fresh = number ? "4242" : "zora";
    std::vector<Row> rows = {{"id0", number ? "123" : "anna"}, {"id1", number ? "77" : "bert"}};
    Loaded fx(rows, method, kKeeping);
    ASSERT_EQ(fx.built.rc, 0);
    ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
    // The child builds its own base from the same rows and shares nothing but the mapped file.
    // Each failing step returns its own number, so the exit status tells where it stopped.
    ChildProcess child([&](ChildProcess& self) {
      built_base::Built copy = built_base::build(tsv_of(rows), fields(method, kKeeping));
      DastBase* mine = copy.loaded.get();
      if (!mine || mine->load_instant_extension(fx.map_path.c_str(), false, nullptr) < 0) return 1;
      // The old snapshot is taken and activated before the signal, and the parent adds its record
      // after receiving it. Without this order the child could start with the new string already
      // in view.
      Snapshot* before = mine->get_instant_snapshot();
      if (mine->activate_instant_snapshot(true, before, 0) < 0) return 2;
      self.signal_parent();
      if (!self.wait_for_parent()) return 3;
      if (!hits(mine, C::EXACT, fresh, true).empty()) return 4;  // the old snapshot hides it
      Snapshot* after = mine->get_instant_snapshot();
      // The same snapshot again would mean that the parent's change was not picked up.
      if (after == before || mine->activate_instant_snapshot(true, after, 0) < 0) return 5;
      const std::map<std::string, int> found = hits(mine, C::EXACT, fresh, true);
      if (found.size() != 1 || found.begin()->first != "0-1:n0") return 6;
      mine->decr_instant_snapshot_ref_count(before);
      mine->decr_instant_snapshot_ref_count(after);
      return 0;
    });
    // Waits until the child holds the old snapshot. The diff comes next and the signal after it,
    // so the child's second snapshot is sure to cover the new record.
    ASSERT_TRUE(child.wait_for_child());
    ASSERT_EQ(apply_diff(fx.base, {"n0", fresh}), 0);
    child.signal_child();
    EXPECT_EQ(child.wait(), 0);
  }
}

}  // namespace
