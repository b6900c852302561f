// FLAGS fields of a loaded base that records are added to through the record layer's instant
// update: recall and facet counts equal those of the base built with every record.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flags_field_fixture.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Row = std::pair<std::string, std::string>;  // id, flag string

// Writes one line per row, the id, a tab, then the flag string, in the order of the fields the
// test declares (ID, STATUS). Nothing is escaped, so neither part may hold a tab or a newline.
std::string tsv_of(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r.first + "\t" + r.second + "\n";
  return out;
}

// Facet counts of the whole base (text -> count), or the cross counts of `query`.
flags_fixture::Counts counts(DastBase* base, const char* query, DastOptions::Call call) {
  const DastInfoList all;
  DastCount count(base->get_base_field(1), &all, static_cast<int>(base->get_num_records()), false,
                  call, false, false, false, false, false, 0, false, nullptr, DastCount::SUM, -1,
                  nullptr);
  TeraResult r(query, 0, 100000, 255, nullptr);
  count.count_context(&r, nullptr);
  flags_fixture::Counts out;
  // Candidates that share a text are summed and the map sorts by text, so two bases compare equal
  // whatever order their candidates come in. The null check is needed because a std::string key
  // cannot be made from a null pointer.
  for (const TeraCand& c : r) out[c.string ? c.string : "<null>"] += c.info;
  return out;
}

TEST(DimeFlagsInstantBase, AdditionsAnswerAsTheRebuiltBase) {
  QuietReporter quiet;
  TempDir dir;
  // Round 0 uses the default field options and round 1 the configured ones. Each round seeds its
  // own generator (1080, 1081), so a failing round replays with the same data.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const bool configured = round == 1;
    std::mt19937 rng(1080 + round);
    const flags_fixture::FieldSpec spec = flags_fixture::random_spec(rng, configured);
    std::vector<built_base::FieldSpec> fields(2);
    fields[0].name = "ID";
    fields[1].name = "STATUS";
    fields[1].method = "FLAGS";
    fields[1].build_options = flags_fixture::build_options(dir, configured, "NOT_AT_ALL");
    std::vector<Row> rows;
    // Every flag known at build.
    for (const auto& l : spec.labels) {
      std::string t = l + "=";
      for (int v = 0; v < spec.value_counts.at(l); ++v) t += (v ? ",v" : "v") + std::to_string(v);
      rows.push_back({"id" + std::to_string(rows.size()), t});
    }
    // Fixes the width of the number label: 20 is held as 21, which takes five bits, so added
    // numbers up to 20 fit.
    rows.push_back({"id" + std::to_string(rows.size()), "n=20"});
    for (int i = 0; i < 25; ++i)
      rows.push_back(
          {"id" + std::to_string(rows.size()), flags_fixture::random_record(rng, spec).text});
    built_base::Built built = built_base::build(tsv_of(rows), fields);
    ASSERT_EQ(built.rc, 0);
    DastBase* base = built.loaded.get();
    const int primary[] = {0};
    EXPECT_SETUP(base->set_index_fields(primary, 1, nullptr, 0));
    ASSERT_EQ(base->load_instant_extension((built.dir + "/shared").c_str(), false, nullptr), 0);
    for (int i = 0; i < 40; ++i) {
      // New strings, and strings the base holds already.
      const std::string text = rng() % 4 == 0 ? rows[rng() % rows.size()].second
                                              : flags_fixture::random_record(rng, spec).text;
      // Built records are named "id...", added ones "new...", and the hit check below tells them
      // apart by that prefix.
      Row row{"new" + std::to_string(i), text};
      const char* strings[] = {row.first.c_str(), row.second.c_str()};
      ASSERT_EQ(base->apply_instant_diff_snapshotted(strings, 1, nullptr), 0) << row.second;
      // Appended only after the update succeeded, so rows lists what the base holds. Later draws
      // of a repeated string can therefore also pick a record added earlier in this loop.
      rows.push_back(row);
    }
    built_base::Built rebuilt = built_base::build(tsv_of(rows), fields);
    ASSERT_EQ(rebuilt.rc, 0);
    DastBase* ref = rebuilt.loaded.get();
    // Taken after the last addition, so that it covers all 40 new records; a record added later
    // would stay invisible under it.
    Snapshot* snapshot = base->get_instant_snapshot();
    ASSERT_GE(base->activate_instant_snapshot(true, snapshot, 0), 0);
    for (DastBase* b : {base, ref})
      ASSERT_EQ(b->get_base_field(1)->method()->configure_recall_options(
                    "-num_cands 100000 -min_value 100"),
                0);
    // Guards against an empty pass: if no query hit an added record, the comparisons would prove
    // nothing about instant updates.
    int added_found = 0;
    for (int q = 0; q < 25; ++q) {
      const std::string query = flags_fixture::random_query(rng, spec);
      for (DastOptions::Call call :
           {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT}) {
        const std::map<std::string, int> found = built_base::hits_by_id(base, query, call, true);
        EXPECT_EQ(found, built_base::hits_by_id(ref, query, call, false))
            << DastOptions::get_call_string(call) << " " << query;
        for (const auto& [id, quality] : found) added_found += id.rfind("new", 0) == 0;
      }
      EXPECT_EQ(counts(base, query.c_str(), DastOptions::DETECT0),
                counts(ref, query.c_str(), DastOptions::DETECT0))
          << query;
      EXPECT_EQ(counts(base, query.c_str(), DastOptions::APPROX),
                counts(ref, query.c_str(), DastOptions::APPROX))
          << query;
    }
    EXPECT_EQ(counts(base, "", DastOptions::EMPTY), counts(ref, "", DastOptions::EMPTY));
    EXPECT_GT(added_found, 0);
    // The reference is given back only after the last count, as the queries above read the base
    // under this snapshot.
    base->decr_instant_snapshot_ref_count(snapshot);
  }
}

}  // namespace
