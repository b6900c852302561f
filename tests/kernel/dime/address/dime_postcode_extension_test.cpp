// The POSTCODE method's instant update: codes added at run time with the build's aliases, their
// resolution to records, the writer lock, snapshots across processes, and a base that took
// random additions answering as the base rebuilt with them.

#include "kernel/dime/address/dime_postcode_extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Line;

// Candidate text -> (quality, record ids).
using Cands = std::map<std::string, std::pair<int, std::set<uint32_t>>>;

void add_cands(const TeraResult* result, Cands* out) {
  for (const TeraCandGroup* g = result ? result->groups : nullptr; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      const int n = c->get(&ids);
      auto& hit = (*out)[c->shown_string()];
      hit.first = std::max<int>(hit.first, g->qual);
      for (int k = 0; k < n && ids; ++k) hit.second.insert(ids[k]);
    }
}

Cands lookup(DastBaseMethod& m, const char* query, DastOptions::Call call) {
  TeraScanGraphHandle graph = m.lookup(query, call, nullptr);
  Cands out;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      add_cands(e->result, &out);
  return out;
}

// The `n` ids a lookup left at `*ids`. The pointer goes by its address and is read here: as a
// value beside the lookup that sets it, it may be read before the lookup runs (a call's
// arguments are evaluated in no fixed order).
template <class Id>
std::vector<uint32_t> ids_of(int n, Id* const* ids) {
  return n > 0 && *ids ? std::vector<uint32_t>(*ids, *ids + n) : std::vector<uint32_t>{};
}

// A snapshot record of `s` as it stands now.

// A POSTCODE method built from records 1..6, extended over a fresh shared memory whose first
// instant base id is 7, enabled; the writer lock held when `writer` is set.
struct Extended {
  explicit Extended(bool writer = true, const char* recall = "-min_value 0 -num_cands 100000") {
    built = method_test::build(
        "postcode", "", recall,
        method_test::numbered({"01234", "12345", "12346", "00999", "54321", "7012"}));
    method = dynamic_cast<DimePostCodeMethod*>(built.method.get());
    mem = std::make_unique<AceFileMapMem>(dir.file("pc").c_str(), 1u << 18);
    EXPECT_EQ(method->instant_extend(mem.get(), 7, 0), 0);
    method->instant_ext_create();
    EXPECT_EQ(mem->commit(), 0);
    if (writer) EXPECT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(method->set_instant_enabled(true), 0);
    ext = dynamic_cast<DimePostCodeInstantExt*>(method->instant_extension());
  }
  // Publishes everything appended so far and activates it.
  void publish() {
    records.push_back(record_of(*method));
    EXPECT_GE(activate(method, records.back().get()), 0);
  }

  TempDir dir;
  method_test::Built built;
  DimePostCodeMethod* method = nullptr;
  std::unique_ptr<AceFileMapMem> mem;
  DimePostCodeInstantExt* ext = nullptr;
  std::vector<std::unique_ptr<Snapshot>> records;
};

TEST(DimePostCodeExtension, AddsTheCodeWithTheAliasesOfABuild) {
  Extended x;
  ASSERT_NE(x.ext, nullptr);
  AceAttach arena;
  uint32_t* ids = nullptr;
  TeraAutoInstant& a = x.ext->instant_auto();
  ASSERT_EQ(x.method->add_instant_item(7, "01234", nullptr), 7);
  EXPECT_EQ(x.ext->last_auto_id(), 2u);
  EXPECT_EQ(ids_of(a.get_infos_in_open_snapshot("01234", &ids, &arena), &ids),
            std::vector<uint32_t>{1});
  EXPECT_EQ(ids_of(a.get_infos_in_open_snapshot("1234", &ids, &arena), &ids),
            std::vector<uint32_t>{2});
  EXPECT_EQ(x.ext->kind_of(1), 0);
  EXPECT_EQ(x.ext->kind_of(2), 1);
  // The same code again adds no id: both relations gain the record.
  ASSERT_EQ(x.method->add_instant_item(9, "01234", nullptr), 9);
  EXPECT_EQ(x.ext->last_auto_id(), 2u);
  for (uint32_t id : {1u, 2u})
    EXPECT_EQ(ids_of(x.ext->bases_of(id, &ids, &arena), &ids), (std::vector<uint32_t>{7, 9})) << id;
  EXPECT_EQ(ids_of(x.ext->autos_of(9, &ids, &arena), &ids), (std::vector<uint32_t>{1, 2}));
  // Every leading-zero-stripped form, as the build makes them; none for codes without a zero.
  struct Case {
    uint32_t record;
    const char* code;
    std::vector<std::pair<std::string, int>> made;  // text, kind
  };
  const Case cases[] = {{10, "00123", {{"00123", 0}, {"0123", 1}, {"123", 2}}},
                        {11, "05", {{"05", 0}, {"5", 1}}},
                        {12, "7012", {{"7012", 0}}},
                        {13, "123", {{"123", 0}}}};
  for (const Case& c : cases) {
    const uint32_t before = x.ext->last_auto_id();
    ASSERT_EQ(x.method->add_instant_item(c.record, c.code, nullptr), static_cast<int>(c.record));
    EXPECT_EQ(x.ext->last_auto_id(), before + c.made.size()) << c.code;
    std::vector<uint32_t> autos = ids_of(x.ext->autos_of(c.record, &ids, &arena), &ids);
    ASSERT_EQ(autos.size(), c.made.size()) << c.code;
    std::vector<std::string> aliases{c.code};
    for (const std::string& s : DimePostCodeMethod::aliases_of(c.code)) aliases.push_back(s);
    ASSERT_EQ(aliases.size(), c.made.size()) << c.code;
    for (size_t k = 0; k < autos.size(); ++k) {
      EXPECT_STREQ(a.get_string(autos[k], &arena), c.made[k].first.c_str()) << c.code;
      EXPECT_EQ(x.ext->kind_of(autos[k]), c.made[k].second) << c.code;
    }
  }
  // "123" as a code and as the alias of 00123: one text, two ids of two kinds.
  EXPECT_EQ(a.get_infos_in_open_snapshot("123", &ids, &arena), 2);

  x.publish();
  // A recall that hits the alias 1234 shows the code first.
  const Cands approx = x.method->automaton().forward_data()
                           ? lookup(*x.method, "1234", DastOptions::APPROX)
                           : Cands{};
  ASSERT_TRUE(approx.count("01234|1234")) << approx.size();
  // The built record 1 holds the code as well; its alias candidate reads the same.
  EXPECT_EQ(approx.at("01234|1234").second, (std::set<uint32_t>{1, 7, 9}));
  EXPECT_EQ(approx.at("01234|1234").first,
            PostCodeQuery("1234", nullptr, x.method->recall_options(), false).compare("01234"));
  const Cands exact = lookup(*x.method, "01234", DastOptions::EXACT);
  ASSERT_TRUE(exact.count("01234"));
  EXPECT_EQ(exact.at("01234").second, (std::set<uint32_t>{1, 7, 9}));
  // 00123 restores both zeros of its alias 123.
  const Cands two = lookup(*x.method, "123", DastOptions::APPROX);
  ASSERT_TRUE(two.count("00123|123"));
  EXPECT_EQ(two.at("00123|123").second, std::set<uint32_t>{10});
  EXPECT_EQ(two.at("123").second, std::set<uint32_t>{13});

  // Accessors of instant records and items.
  EXPECT_STREQ(x.method->show(7, &arena), "01234");
  EXPECT_STREQ(x.method->show(10, &arena), "00123");
  const int built_items = x.method->automaton().forward_data()->get_num_paths();
  EXPECT_EQ(x.method->get_num_items(), built_items + static_cast<int>(x.ext->last_auto_id()));
  EXPECT_STREQ(x.method->get_item(static_cast<uint32_t>(built_items), &arena), "01234");
  EXPECT_STREQ(x.method->get_item(static_cast<uint32_t>(built_items + 1), &arena), "1234");
  EXPECT_EQ(x.method->get_item(static_cast<uint32_t>(built_items + 99), &arena), nullptr);
  uint32_t* items = nullptr;
  EXPECT_EQ(x.method->get_items(7, &items, &arena), 1);
  EXPECT_EQ(static_cast<int>(items[0]), x.ext->instant_auto().get_sort_key(1));
  EXPECT_EQ(x.method->can_sort(), 0);
}

// An alias resolves to exactly one candidate with the records: no empty one before it.
TEST(DimePostCodeExtension, ResolutionAndMerge) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(7, "01234", nullptr), 7);
  ASSERT_EQ(x.method->add_instant_item(8, "1234", nullptr), 8);
  x.publish();
  TeraResult inst("1234", 0, 1000, 255, nullptr);
  ASSERT_EQ(x.ext->instant_auto().exact(&inst, 0), 0);
  std::unique_ptr<TeraResult> resolved(x.ext->resolve_auto_to_base(&inst));
  ASSERT_NE(resolved, nullptr);
  EXPECT_TRUE(resolved->flags & TERA_RESULT_RESOLVED);
  Cands got;
  add_cands(resolved.get(), &got);
  EXPECT_EQ(got, (Cands{{"01234|1234", {255, {7}}}, {"1234", {255, {8}}}}));
  EXPECT_EQ(resolved->get_num_cands(), 2);
  EXPECT_EQ(x.ext->resolve_auto_to_base(static_cast<TeraResult*>(nullptr)), nullptr);

  TeraResult into("1234", 0, 1000, 255, nullptr);
  EXPECT_EQ(DimePostCodeInstantExt::merge(&into, nullptr), 0);
  EXPECT_EQ(into.get_num_cands(), 0);
  EXPECT_EQ(DimePostCodeInstantExt::merge(&into, resolved.get()), 0);
  Cands merged;
  add_cands(&into, &merged);
  EXPECT_EQ(merged, got);
  QuietReporter quiet;
  EXPECT_EQ(DimePostCodeInstantExt::merge(nullptr, &into), -1);
}

TEST(DimePostCodeExtension, RefusesAppendsWithoutTheWriterLockAndAmbiguousIds) {
  {
    Extended x(/*writer=*/false);
    QuietReporter quiet;
    EXPECT_EQ(x.method->add_instant_item(7, "01234", nullptr), -1);
    EXPECT_EQ(x.ext->insert_postcode(7, "01234", 0), -1);
    EXPECT_EQ(x.ext->last_auto_id(), 0u);
    ASSERT_EQ(x.mem->lock_writer(), 0);
    EXPECT_EQ(x.method->add_instant_item(7, "01234", nullptr), 7);
    EXPECT_EQ(x.ext->insert_postcode(7, nullptr, 0), -1);
  }
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(7, "01234", nullptr), 7);
  // A second code id of the same text, as a writer without the lock could have left it.
  ASSERT_GE(x.ext->instant_auto().append_entry(3, "01234"), 0);
  ASSERT_EQ(x.ext->kinds().set(3, 0), 0);
  {
    CaptureDefault rep;
    EXPECT_EQ(x.ext->insert_postcode(9, "01234", 0), -1);
    EXPECT_NE(rep.all().find("ambiguous auto ids in postcode extension"), std::string::npos)
        << rep.all();
  }
  // The alias still has one id of its kind and takes the record.
  EXPECT_EQ(x.ext->insert_postcode(9, "1234", 1), 0);
  AceAttach arena;
  uint32_t* ids = nullptr;
  EXPECT_EQ(ids_of(x.ext->bases_of(2, &ids, &arena), &ids), (std::vector<uint32_t>{7, 9}));
}

// The counter of the last id lies in shared memory that any process may have damaged.
TEST(DimePostCodeExtension, DamagedCounterIsBoundedByTheStoredKinds) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(7, "01234", nullptr), 7);
  AutoIdCountShare* counter = nullptr;
  for (uint32_t at = 0;;) {
    auto* item = static_cast<FileMapItem*>(x.mem->address_of(at, sizeof(FileMapItem), 4));
    ASSERT_NE(item, nullptr);
    if (item->signature == static_cast<uint32_t>(magic_number(AutoIdCountShare::kTag))) {
      counter = static_cast<AutoIdCountShare*>(x.mem->address_of(at, sizeof(AutoIdCountShare), 4));
      break;
    }
    ASSERT_NE(item->next, at);
    at = item->next;
  }
  ASSERT_NE(counter, nullptr);
  ASSERT_EQ(counter->lastAutoId, 2u);
  const int built = x.method->automaton().forward_data()->get_num_paths();
  AceAttach arena;
  uint32_t* ids = nullptr;
  // Far ahead: the items end with the stored kinds, and no id is taken from it.
  counter->lastAutoId = 0x40000000u;
  EXPECT_EQ(x.ext->get_num_items(), 2);
  EXPECT_EQ(x.method->get_num_items(), built + 2);
  EXPECT_EQ(x.method->get_item(static_cast<uint32_t>(built + 5000), &arena), nullptr);
  {
    QuietReporter quiet;
    EXPECT_EQ(x.method->add_instant_item(8, "55555", nullptr), -1);
  }
  EXPECT_LT(x.ext->kinds().count(), 4u);
  // Behind: the next id follows the stored ones instead of reusing one.
  counter->lastAutoId = 0;
  ASSERT_EQ(x.method->add_instant_item(9, "55555", nullptr), 9);
  EXPECT_EQ(ids_of(x.ext->instant_auto().get_infos_in_open_snapshot("55555", &ids, &arena), &ids),
            std::vector<uint32_t>{3});
  EXPECT_STREQ(x.ext->instant_auto().get_string(1, &arena), "01234");
  EXPECT_EQ(x.ext->kind_of(2), 1);
  EXPECT_EQ(x.ext->last_auto_id(), 3u);
}

// Another process sees the additions that the snapshot it activates covers, and no more.
TEST(DimePostCodeExtension, ForkedReaderSeesWhatItsSnapshotCovers) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(7, "04711", nullptr), 7);
  const std::unique_ptr<Snapshot> first = record_of(*x.method);
  ASSERT_EQ(x.method->add_instant_item(8, "08150", nullptr), 8);
  const std::unique_ptr<Snapshot> second = record_of(*x.method);
  const std::string path = x.dir.file("pc");
  ChildProcess child([&](ChildProcess&) {
    QuietReporter quiet;
    auto built = method_test::build(
        "postcode", "", "-min_value 0 -num_cands 1000",
        method_test::numbered({"01234", "12345", "12346", "00999", "54321", "7012"}));
    AceFileMapMem mem(path.c_str(), 1u << 18);
    if (!mem.attached()) return 1;
    DastBaseMethod* m = built.method.get();
    if (m->instant_extend(&mem, 7, 0) != 0 || m->instant_ext_load() != 0 || mem.commit() != 0 ||
        m->set_instant_enabled(true) != 0)
      return 2;
    auto found = [&](const char* query, uint32_t record) {
      const Cands c = lookup(*m, query, DastOptions::APPROX);
      for (const auto& [text, hit] : c)
        if (hit.second.count(record)) return true;
      return false;
    };
    if (found("04711", 7) || found("4711", 7)) return 3;
    if (activate(m, first.get()) < 0) return 4;
    if (!found("04711", 7) || !found("4711", 7) || found("08150", 8)) return 5;
    if (m->release_snapshot() != 0 || activate(m, second.get()) < 0) return 6;
    if (!found("8150", 8) || !found("04711", 7)) return 7;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

// Writers in two processes adding the same new code, one after the other under the writer
// lock, share one id per text.
TEST(DimePostCodeExtension, TwoProcessesAddingOneCodeGiveOneId) {
  Extended x(/*writer=*/false);
  const std::string path = x.dir.file("pc");
  auto writer = [&path](uint32_t record) {
    return [&path, record](ChildProcess& self) {
      QuietReporter quiet;
      auto built = method_test::build("postcode", "", nullptr, method_test::numbered({"1"}));
      AceFileMapMem mem(path.c_str(), 1u << 18);
      DastBaseMethod* m = built.method.get();
      // Static entry counts differ between the processes' builds; ids come from the memory.
      if (m->instant_extend(&mem, 7, 0) != 0 || m->instant_ext_load() != 0 || mem.commit() != 0)
        return 1;
      self.signal_parent();
      if (!self.wait_for_parent()) return 2;
      if (mem.lock_writer() != 0) return 3;
      const int rc = m->add_instant_item(record, "03300", nullptr);
      mem.unlock_writer();
      return rc == static_cast<int>(record) ? 0 : 4;
    };
  };
  ChildProcess a(writer(7)), b(writer(8));
  ASSERT_TRUE(a.wait_for_child());
  ASSERT_TRUE(b.wait_for_child());
  a.signal_child();
  b.signal_child();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  AceAttach arena;
  uint32_t* ids = nullptr;
  TeraAutoInstant& inst = x.ext->instant_auto();
  ASSERT_EQ(inst.get_infos_in_open_snapshot("03300", &ids, &arena), 1);
  const uint32_t code = ids[0];
  ASSERT_EQ(inst.get_infos_in_open_snapshot("3300", &ids, &arena), 1);
  const uint32_t alias = ids[0];
  EXPECT_EQ(x.ext->last_auto_id(), 2u);
  // In the order the writers took the lock.
  for (uint32_t id : {code, alias}) {
    std::vector<uint32_t> bases = ids_of(x.ext->bases_of(id, &ids, &arena), &ids);
    std::sort(bases.begin(), bases.end());
    EXPECT_EQ(bases, (std::vector<uint32_t>{7, 8})) << id;
  }
}

// --- a base that took additions answers as the base rebuilt with them --------------------------

using Row = std::vector<std::string>;

std::string tsv_of(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r[0] + "\t" + r[1] + "\n";
  return out;
}

std::string random_code(std::mt19937& rng) {
  std::string code;
  const int zeros = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
  // A small alphabet, so that additions meet stored codes and each other.
  for (int k = 0; k < 5; ++k) code += k < zeros ? '0' : static_cast<char>('0' + rng() % 4);
  return code;
}

std::string misspell(std::mt19937& rng, std::string s) {
  const size_t p = rng() % s.size();
  switch (rng() % 5) {
    case 0:
      s[p] = static_cast<char>('0' + rng() % 4);
      break;
    case 1:
      s.erase(p, 1);
      break;
    case 2:
      if (p + 1 < s.size()) std::swap(s[p], s[p + 1]);
      break;
    case 3:
      while (s.size() > 1 && s[0] == '0') s.erase(0, 1);
      break;
    default:
      break;
  }
  return s;
}

TEST(DimePostCodeExtension, InstantAdditionsAnswerAsTheRebuiltBase) {
  QuietReporter quiet;
  std::vector<built_base::FieldSpec> fields(2);
  fields[0].name = "ID";
  fields[1].name = "CODE";
  fields[1].method = "POSTCODE";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::mt19937 rng(113 + round);
    std::vector<Row> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({"id" + std::to_string(i), random_code(rng)});
    built_base::Built built = built_base::build(tsv_of(rows), fields);
    ASSERT_EQ(built.rc, 0);
    DastBase* base = built.loaded.get();
    const int primary[] = {0};
    EXPECT_SETUP(base->set_index_fields(primary, 1, nullptr, 0));
    ASSERT_EQ(base->load_instant_extension((built.dir + "/shared").c_str(), false, nullptr), 0);
    for (int i = 0; i < 40; ++i) {
      Row row{"new" + std::to_string(i), random_code(rng)};
      const char* strings[] = {row[0].c_str(), row[1].c_str()};
      ASSERT_EQ(base->apply_instant_diff_snapshotted(strings, 1, nullptr), 0) << row[1];
      rows.push_back(row);
    }
    built_base::Built rebuilt = built_base::build(tsv_of(rows), fields);
    ASSERT_EQ(rebuilt.rc, 0);
    DastBase* ref = rebuilt.loaded.get();
    Snapshot* snapshot = base->get_instant_snapshot();
    ASSERT_EQ(base->activate_instant_snapshot(true, snapshot, 0) < 0, false);
    int added_found = 0;
    for (const char* restricted : {"0", "2"}) {
      const std::string recall =
          std::string("-num_cands 100000 -min_value 150 -restricted_length ") + restricted;
      ASSERT_EQ(base->get_base_field(1)->method()->configure_recall_options(recall.c_str()), 0);
      ASSERT_EQ(ref->get_base_field(1)->method()->configure_recall_options(recall.c_str()), 0);
      for (int q = 0; q < 30; ++q) {
        const std::string query = misspell(rng, rows[rng() % rows.size()][1]);
        for (DastOptions::Call call :
             {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT})
          EXPECT_EQ(built_base::hits_by_id(base, query, call, true),
                    built_base::hits_by_id(ref, query, call, false))
              << recall << " " << DastOptions::get_call_string(call) << " " << query;
        // Free text: the code among other words.
        if (q % 3) continue;
        const std::string text = "ship to " + query + " north";
        for (DastOptions::Call call : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
          const std::map<std::string, int> found = built_base::hits_by_id(base, text, call, true);
          EXPECT_EQ(found, built_base::hits_by_id(ref, text, call, false))
              << recall << " " << DastOptions::get_call_string(call) << " " << text;
          for (const auto& [id, quality] : found) added_found += id.rfind("new", 0) == 0;
        }
      }
    }
    // The scans met added records.
    EXPECT_GT(added_found, 0);
    base->decr_instant_snapshot_ref_count(snapshot);
  }
}

}  // namespace
