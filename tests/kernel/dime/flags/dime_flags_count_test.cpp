// Facet counts of FLAGS fields: every flag counted over a context, counts limited to a query's
// flags, cross counts of faceted search, and the per-record split the record layer uses, each
// against a plain count over the records' flag sets.

#include "kernel/dime/flags/dime_flags_count.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flags_field_fixture.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/built_base.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/temp_dir.h"

namespace {

using flags_fixture::Counts;
using flags_fixture::run;

method_test::Built built(const std::vector<std::string>& texts) {
  return method_test::build("flags", "-optimization NOT_AT_ALL", nullptr,
                            method_test::numbered(texts));
}

DimeFlagsMethod* flags(const method_test::Built& b) {
  return dynamic_cast<DimeFlagsMethod*>(b.method.get());
}

TEST(DimeFlagsCount, CountsEveryFlagOfTheContext) {
  QuietReporter quiet;
  auto b = built({"colour=red&size=L", "colour=red&size=M", "colour=blue&size=S"});
  ASSERT_EQ(b.made, 0);
  // Entries 1 and 2 in the context once each; entry 3 outside (count 0).
  EXPECT_EQ(run(flags(b), "", DastOptions::EMPTY, {0, 1, 1, 0}),
            (Counts{{"colour=red", 2}, {"size=L", 1}, {"size=M", 1}}));
  // Weights and disabled entries.
  EXPECT_EQ(run(flags(b), "", DastOptions::EMPTY, {0, 3, -1, 2}),
            (Counts{{"colour=red", 3}, {"size=L", 3}, {"colour=blue", 2}, {"size=S", 2}}));
  // A query limits the counts to the flags it names; a negated value names none.
  EXPECT_EQ(run(flags(b), "size=L,M&colour=~red", DastOptions::EXACT, {0, 1, 1, 1}),
            (Counts{{"size=L", 1}, {"size=M", 1}}));
  EXPECT_EQ(run(flags(b), "colour=~red", DastOptions::APPROX, {0, 1, 1, 1}), Counts{});
  // Without known values there is no filter.
  EXPECT_EQ(run(flags(b), "colour=purple", DastOptions::APPROX, {0, 1, 0, 0}),
            (Counts{{"colour=red", 1}, {"size=L", 1}}));
}

TEST(DimeFlagsCount, CrossCountsIgnoreEachLabelsOwnSelection) {
  QuietReporter quiet;
  auto b = built({"colour=red&size=L", "colour=blue&size=L", "colour=red&size=M"});
  ASSERT_EQ(b.made, 0);
  const std::vector<int> all = {0, 1, 1, 1};
  struct Case {
    const char* query;
    Counts expected;
    int rc;
  };
  const Case cases[] = {
      // colour's counts ignore the colour selection; size's are over the red entries.
      {"colour=red&size=",
       {{"colour=red", 2}, {"colour=blue", 1}, {"size=L", 1}, {"size=M", 1}},
       2},
      // blue&L fails both selections and counts nowhere; red&L fails only size's.
      {"colour=red&size=M", {{"colour=red", 1}, {"size=L", 1}, {"size=M", 1}}, 2},
      // A label the field does not know is ignored.
      {"colour=red&weight=&size=",
       {{"colour=red", 2}, {"colour=blue", 1}, {"size=L", 1}, {"size=M", 1}},
       2},
      {"weight=5", {}, 0},
      {"colour=", {{"colour=red", 2}, {"colour=blue", 1}}, 1},
  };
  for (const Case& c : cases) {
    int rc = -9;
    EXPECT_EQ(run(flags(b), c.query, DastOptions::DETECT0, all, &rc), c.expected) << c.query;
    EXPECT_EQ(rc, c.rc) << c.query;
  }
  int rc = 0;
  EXPECT_EQ(run(flags(b), "colour=red=x", DastOptions::DETECT0, all, &rc), Counts{});
  EXPECT_EQ(rc, -1);
}

TEST(DimeFlagsCount, WorkersByCallAndTheirContracts) {
  QuietReporter quiet;
  auto b = built({"colour=red&size=L"});
  DimeFlagsMethod* m = flags(b);
  for (DastOptions::Call call :
       {DastOptions::ARRAYOP, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE, DastOptions::NOOP})
    EXPECT_EQ(m->create_method_count_worker("colour=red", call, false), nullptr) << call;
  for (DastOptions::Call call : {DastOptions::EMPTY, DastOptions::EXACT, DastOptions::DETECT0}) {
    std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker("colour=red", call, false));
    ASSERT_NE(w, nullptr);
    try {
      w->count(1, 1, 1);
      ADD_FAILURE() << "count did not throw";
    } catch (const AceException& e) {
      AceAttach arena;
      const std::string what = e.what(&arena);
      EXPECT_NE(what.find("Count function of method count worker may not be directly called"),
                std::string::npos)
          << what;
    }
  }
  // The decomposing worker splits an entry into its flags.
  std::unique_ptr<MethodCountWorker> d(m->create_method_count_worker("", DastOptions::EMPTY, true));
  ASSERT_NE(dynamic_cast<FlagsDecomposeCountWorker*>(d.get()), nullptr);
  d->set_primary_worker(new DenseIncrementCountWorker(nullptr));
  EXPECT_EQ(d->get_size(), m->get_num_items());
  EXPECT_EQ(d->init(d->get_size()), m->get_num_items());
  EXPECT_EQ(d->count(7, 1, 1), 2);
  EXPECT_EQ(d->count(7, 99, 1), 0);
  EXPECT_EQ(d->get_total(), 2);
  EXPECT_EQ(d->count_items(), -1);
}

// ---- oracle ------------------------------------------------------------------------------------

struct Query {
  std::string text;
  // label -> selected values (empty: a facet); unknown labels are in the text only.
  std::map<std::string, std::set<std::string>> selections;
};

Query random_cross_query(std::mt19937& rng, const flags_fixture::FieldSpec& spec) {
  Query q;
  const int n = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) {
    const int pick = static_cast<int>(rng() % (spec.labels.size() + 1));
    std::string group;
    if (pick == static_cast<int>(spec.labels.size())) {
      group = "zz=v0";
    } else {
      const std::string& l = spec.labels[static_cast<size_t>(pick)];
      if (q.selections.count(l)) continue;
      auto& sel = q.selections[l];
      group = l + "=";
      const int values = static_cast<int>(rng() % 3);
      for (int j = 0; j < values; ++j) {
        const std::string v =
            "v" + std::to_string(rng() % static_cast<unsigned>(spec.value_counts.at(l)));
        if (!sel.insert(v).second) continue;
        group += (sel.size() > 1 ? "," : "") + v;
      }
    }
    q.text += (q.text.empty() ? "" : "&") + group;
  }
  return q;
}

// The plain cross count over the records' values.
Counts reference_cross(const std::vector<flags_fixture::Record>& records,
                       const std::vector<int>& counts, const Query& q) {
  Counts out;
  for (size_t i = 0; i < records.size(); ++i) {
    const int c = counts[i + 1];
    if (c <= 0) continue;
    const auto& r = records[i];
    std::vector<std::string> failing;
    for (const auto& [label, sel] : q.selections) {
      if (sel.empty()) continue;
      auto it = r.values.find(label);
      bool pass = false;
      if (it != r.values.end())
        for (const auto& v : it->second) pass |= sel.count(v) > 0;
      if (!pass) failing.push_back(label);
    }
    if (failing.size() > 1) continue;
    for (const auto& [label, sel] : q.selections) {
      if (failing.size() == 1 && failing[0] != label) continue;
      auto it = r.values.find(label);
      if (it == r.values.end()) continue;
      for (const auto& v : it->second) out[label + "=" + v] += c;
    }
  }
  return out;
}

// Every value of every label, and n up to 20: records built with these know every flag that
// a random record may add.
std::vector<flags_fixture::Record> covering(const flags_fixture::FieldSpec& spec) {
  std::vector<flags_fixture::Record> out;
  for (const auto& l : spec.labels) {
    flags_fixture::Record r;
    r.text = l + "=";
    for (int v = 0; v < spec.value_counts.at(l); ++v) {
      r.values[l].insert("v" + std::to_string(v));
      r.text += (v ? ",v" : "v") + std::to_string(v);
    }
    out.push_back(r);
  }
  flags_fixture::Record n;
  n.number = 20;
  n.text = "n=20";
  out.push_back(n);
  return out;
}

// The method of `b` extended over a fresh shared memory and enabled, with the writer lock.
struct Instant {
  Instant(DimeFlagsMethod* method, const TempDir& dir, const std::string& name, uint32_t first,
          bool basic)
      : m(method), mem(dir.file(name).c_str(), 1u << 18) {
    EXPECT_EQ(m->instant_extend(&mem, first, basic ? 0x80 : 0), 0);
    m->instant_ext_create();
    EXPECT_EQ(mem.commit(), 0);
    EXPECT_EQ(mem.lock_writer(), 0);
    EXPECT_EQ(m->set_instant_enabled(true), 0);
  }
  void publish() {
    snapshots.push_back(record_of(*m));
    activate_whole(m, snapshots.back().get());
  }
  DimeFlagsMethod* m;
  AceFileMapMem mem;
  std::vector<std::unique_ptr<Snapshot>> snapshots;
};

// Rounds 6 on build part of the records and add the rest through instant update: built and
// added entries count alike, in every kind of count.
TEST(DimeFlagsCount, AgreesWithPlainCountsOverRecords) {
  QuietReporter quiet;
  TempDir dir;
  std::mt19937 rng(1407);
  for (int round = 0; round < 10; ++round) {
    const bool configured = round % 2 == 1;
    const char* level =
        round % 3 == 0 ? "NOT_AT_ALL" : (round % 3 == 1 ? "BALANCED" : "FAVOR_SPEED");
    const bool instant = round >= 6;
    const flags_fixture::FieldSpec spec = flags_fixture::random_spec(rng, configured);
    std::vector<flags_fixture::Record> records;
    if (instant) records = covering(spec);
    const int n = 40 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) records.push_back(flags_fixture::random_record(rng, spec));
    // Repeats of records before, so that added entries share built and added combinations.
    if (instant)
      for (int i = 0; i < 20; ++i) records.push_back(records[rng() % records.size()]);
    const size_t built_count = instant ? records.size() / 2 : records.size();
    auto b = flags_fixture::build(
        dir, std::vector<flags_fixture::Record>(records.begin(), records.begin() + built_count),
        configured, level);
    ASSERT_EQ(b.made, 0);
    DimeFlagsMethod* m = flags_fixture::flags(b);
    std::unique_ptr<Instant> added;
    if (instant) {
      added = std::make_unique<Instant>(m, dir, "iu" + std::to_string(round),
                                        static_cast<uint32_t>(built_count + 1), round % 2 == 0);
      for (size_t i = built_count; i < records.size(); ++i) {
        const uint32_t entry = static_cast<uint32_t>(i + 1);
        ASSERT_EQ(m->add_instant_item(entry, records[i].text.c_str(), nullptr),
                  static_cast<int>(entry))
            << records[i].text;
        if (i % 16 == 0) added->publish();
      }
      added->publish();
    }
    AceAttach arena;
    std::vector<std::set<int32_t>> ids;
    for (const auto& r : records) ids.push_back(flags_fixture::flag_ids(*m, r));
    auto name = [&](int32_t id) {
      return std::string(m->get_item(static_cast<uint32_t>(id), &arena));
    };
    for (int context = 0; context < 8; ++context) {
      // Primary counts 1 to 3, entries outside the context (0) and disabled ones (-1); every
      // other context small (a few entries), which the counts sum by combination.
      std::vector<int> counts(records.size() + 1, 0);
      for (size_t e = 1; e < counts.size(); ++e) {
        const unsigned k = rng() % (context % 2 ? 120 : 6);
        counts[e] = k < 3 ? static_cast<int>(k) + 1 : (k == 3 ? -1 : 0);
      }
      Counts all;
      for (size_t i = 0; i < records.size(); ++i)
        if (counts[i + 1] > 0)
          for (int32_t id : ids[i]) all[name(id)] += counts[i + 1];
      ASSERT_EQ(run(m, "", DastOptions::EMPTY, counts), all) << round;
      // Filtered by a query's flags.
      const Query fq = random_cross_query(rng, spec);
      Counts named;
      bool any = false;
      for (const auto& [label, sel] : fq.selections)
        for (const auto& v : sel) {
          any = true;
          const auto it = all.find(label + "=" + v);
          if (it != all.end()) named[it->first] = it->second;
        }
      ASSERT_EQ(run(m, fq.text.c_str(), DastOptions::APPROX, counts), any ? named : all) << fq.text;
      // Cross counts.
      const Query q = random_cross_query(rng, spec);
      ASSERT_EQ(run(m, q.text.c_str(), DastOptions::DETECT0, counts),
                reference_cross(records, counts, q))
          << round << " " << q.text;
    }
  }
}

// Added entries take the entry test as built ones do: one without a combination in a label's
// domain passes that label when it has no selection and fails it when it has one.
TEST(DimeFlagsCount, CrossCountsOfAddedEntriesAsOfBuiltOnes) {
  QuietReporter quiet;
  TempDir dir;
  const std::string domains = flags_fixture::write_file(dir, "domains.txt", "colour\tA\nsize\tB\n");
  auto b = method_test::build(
      "flags", ("-optimization NOT_AT_ALL -domain_file " + domains).c_str(), nullptr,
      method_test::numbered({"colour=red&size=L", "colour=blue&size=M", "colour=red"}));
  ASSERT_EQ(b.made, 0);
  DimeFlagsMethod* m = flags(b);
  Instant added(m, dir, "iu", 4, false);
  ASSERT_EQ(m->add_instant_item(4, "colour=red", nullptr), 4);
  ASSERT_EQ(m->add_instant_item(5, "colour=blue&size=L", nullptr), 5);
  added.publish();
  const std::vector<int> all = {0, 1, 1, 1, 1, 1};
  struct Case {
    const char* query;
    Counts expected;
  };
  const Case cases[] = {
      // Entries 3 and 4 have no size: they pass the size facet and count colour=red.
      {"colour=red&size=", {{"colour=red", 3}, {"colour=blue", 2}, {"size=L", 1}}},
      // They fail the size selection and have no size to count; 5 fails only colour's.
      {"colour=red&size=L", {{"colour=red", 1}, {"colour=blue", 1}, {"size=L", 1}}},
      // Entries 3 and 4 fail both selections and count nowhere.
      {"size=M,L&colour=blue",
       {{"colour=blue", 2}, {"colour=red", 1}, {"size=L", 1}, {"size=M", 1}}},
  };
  for (const Case& c : cases) {
    int rc = -9;
    EXPECT_EQ(run(m, c.query, DastOptions::DETECT0, all, &rc), c.expected) << c.query;
    EXPECT_EQ(rc, 2) << c.query;
  }
}

// Through the record layer: a base with a FLAGS field counts each flag once per record, as a
// facet (EMPTY) and as distinct related values (DEDUP), whose walk feeds the decomposing worker.
TEST(DimeFlagsCount, CountContextOfABaseField) {
  QuietReporter quiet;
  std::mt19937 rng(108);
  flags_fixture::FieldSpec spec = flags_fixture::random_spec(rng, false);
  std::vector<flags_fixture::Record> records;
  std::string tsv;
  for (int i = 0; i < 80; ++i) {
    // Repeated strings share one entry of the method.
    records.push_back(i >= 10 && rng() % 3 == 0 ? records[rng() % records.size()]
                                                : flags_fixture::random_record(rng, spec));
    tsv += "name" + std::to_string(i) + "\t" + records.back().text + "\n";
  }
  TempDir dir;
  std::vector<built_base::FieldSpec> fields(2);
  fields[0].name = "NAME";
  fields[1].name = "STATUS";
  fields[1].method = "FLAGS";
  fields[1].build_options = flags_fixture::build_options(dir, false, "BALANCED");
  built_base::Built b = built_base::build(tsv, fields);
  ASSERT_EQ(b.rc, 0);
  const DastBaseField* field = b.loaded->get_base_field(1);
  const DastBaseField* names = b.loaded->get_base_field(0);
  auto* m = dynamic_cast<DimeFlagsMethod*>(field->method());
  ASSERT_NE(m, nullptr);
  AceAttach arena;
  Counts expected;
  for (const auto& r : records)
    for (int32_t id : flags_fixture::flag_ids(*m, r))
      ++expected[m->get_item(static_cast<uint32_t>(id), &arena)];
  const DastInfoList all;
  for (auto action : {DastCount::SUM, DastCount::DEDUP}) {
    const bool dedup = action == DastCount::DEDUP;
    DastCount count(field, &all, static_cast<int>(b.loaded->get_num_records()), false,
                    DastOptions::EMPTY, false, false, false, false, false, 0, false, nullptr,
                    action, dedup ? 0 : -1, dedup ? names : nullptr);
    TeraResult r("", 0, 100000, 255, nullptr);
    EXPECT_GT(count.count_context(&r, nullptr), 0);
    Counts got;
    for (const TeraCand& c : r) got[c.string ? c.string : "<null>"] += c.info;
    EXPECT_EQ(got, expected) << dedup;
  }
}

}  // namespace
