// The base's operations across its fields on built bases: record strings against the data
// that was built, multi-key sorting against a plain stable sort over the records' strings,
// cross counting against a brute force over the selections, context operations against the
// counting they delegate to, exact lookup, result mapping and the instant memory figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/quiet_reporter.h"

namespace {

// Also the first index past the fields, which several tests pass to see it refused.
constexpr int kFields = 10;

// Ten fields over small value pools, so that records tie on one key, on several and on all.
// Values have a fixed width ("vNN"): no value begins another.
struct Sample {
  built_base::Built built;
  std::vector<std::vector<std::string>> rows{{}};  // by record id; record 0 is reserved
};

// Built once, on the first call, and shared by the tests that use it; they get it as const and
// must leave it as it is. The fixed seed gives the same 240 records on every run, and rows has 241
// entries because of record 0.
const Sample& sample() {
  static const Sample s = [] {
    Sample out;
    std::mt19937 rng(23);
    std::string tsv;
    for (int r = 1; r <= 240; ++r) {
      std::vector<std::string> row;
      for (int f = 0; f < kFields; ++f) {
        // Fields 0 and 5 have two values, "v00" and "v01", and the pools grow to six values for
        // fields 4 and 9. "v06" and above therefore occur in no field.
        const int pool = 2 + f % 5;
        char value[8];
        snprintf(value, sizeof value, "v%02d", static_cast<int>(rng() % pool));
        row.push_back(value);
        tsv += (f ? "\t" : "") + row.back();
      }
      tsv += "\n";
      out.rows.push_back(row);
    }
    std::vector<built_base::FieldSpec> specs;
    for (int f = 0; f < kFields; ++f) {
      built_base::FieldSpec spec;
      spec.name = "F" + std::to_string(f);
      specs.push_back(spec);
    }
    out.built = built_base::build(tsv, specs);
    return out;
  }();
  return s;
}

// The base as it came from the build and the one loaded afterwards; the tests that loop over both
// expect the same answers from each.
std::vector<const DastBase*> bases(const Sample& s) {
  return {s.built.built.get(), s.built.loaded.get()};
}

TEST(DastBaseRecall, RecordStringsAreTheBuiltData) {
  QuietReporter quiet;
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  for (const DastBase* base : bases(s)) {
    // Counts the reserved record 0 too, so 240 data rows give 241.
    ASSERT_EQ(base->get_num_records(), s.rows.size());
    for (uint32_t r = 1; r < s.rows.size(); ++r) {
      AceAttach arena;
      const char* strings[kFields] = {};
      int lengths[kFields] = {};
      ASSERT_EQ(base->get_line(r, lengths, strings, &arena), kFields);
      for (int f = 0; f < kFields; ++f) {
        ASSERT_NE(strings[f], nullptr) << r << " " << f;
        EXPECT_EQ(strings[f], s.rows[r][f]) << r << " " << f;
        EXPECT_EQ(lengths[f], static_cast<int>(s.rows[r][f].size()));
        const char* one = nullptr;
        // Reading one field must give the same text as reading the whole line.
        ASSERT_EQ(base->get_single_field(f, r, &one, &arena), 0);
        EXPECT_STREQ(one, s.rows[r][f].c_str());
      }
    }
    AceAttach arena;
    const char* one = nullptr;
    // Indices just past the last field and below the first are both refused with -1.
    EXPECT_EQ(base->get_single_field(kFields, 1, &one, &arena), -1);
    EXPECT_EQ(base->get_single_field(-1, 1, &one, &arena), -1);
  }
  // A base without fields answers its field count at once.
  DastBase empty;
  AceAttach arena;
  // The null arrays are acceptable only because there is no field whose string or length would
  // have to be stored.
  EXPECT_EQ(empty.get_line(1, nullptr, nullptr, &arena), 0);
}

// The records ordered by the keys through the fields' collations; ties keep the input order.
std::vector<uint32_t> reference_sort(const DastBase* base, const Sample& s,
                                     std::vector<uint32_t> ids, const std::vector<int>& fields,
                                     const std::vector<int>& modes) {
  // The first key that tells two records apart decides. Records equal in every key give false both
  // ways round, which stable_sort takes as a tie and leaves in input order.
  std::stable_sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
    for (size_t k = 0; k < fields.size(); ++k) {
      // -2 marks a key to be skipped. It has to be tested before the field is fetched, as it is no
      // valid index.
      if (fields[k] == -2) continue;
      const DastBaseField* field = base->get_base_field(fields[k]);
      int c =
          field->compare_collation(s.rows[a][fields[k]].c_str(), s.rows[b][fields[k]].c_str(), 0);
      // Bit 0 of the mode means descending: turning the sign round reverses this key and leaves
      // the others alone.
      if (modes[k] & 1) c = -c;
      if (c) return c < 0;
    }
    return false;
  });
  return ids;
}

// Runs a table of key lists, good and bad, on both bases and compares each sorted list with the
// reference sort.
TEST(DastBaseRecall, SortKeysTable) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  QuietReporter quiet;
  std::vector<uint32_t> all;
  for (uint32_t r = 1; r < s.rows.size(); ++r) all.push_back(r);
  struct Case {
    const char* name;
    std::vector<int> fields, modes;
    int rc;
  };
  const Case cases[] = {
      {"field 2 descending, then field 0", {2, 0}, {1, 0}, 0},
      {"a skipped key is ignored", {-2, 2, -2, 0}, {1, 1, 0, 0}, 0},
      {"one key", {3}, {0}, 0},
      {"all keys skipped keep the order", {-2}, {0}, 0},
      {"index past the fields", {2, 99}, {0, 0}, -1},
      {"negative index", {-1}, {0}, -1},
  };
  for (const DastBase* base : bases(s))
    for (const Case& c : cases) {
      std::vector<uint32_t> got = all;
      // The input runs from 240 down to 1, so tied records must come out with falling ids. A sort
      // that broke ties by record id would pass on rising input but fails here.
      std::reverse(got.begin(), got.end());
      const std::vector<uint32_t> input = got;
      ASSERT_EQ(
          base->sort_records(static_cast<int>(c.fields.size()), c.fields.data(), c.modes.data(),
                             got.data(), static_cast<int>(got.size()), nullptr, nullptr),
          c.rc)
          << c.name;
      if (c.rc < 0) {
        // In the case {2, 99} the first key is valid, yet the ids must still be in their input
        // order: a bad key later in the list may not leave a half-done sort behind.
        EXPECT_EQ(got, input) << c.name << ": nothing sorted on failure";
        continue;
      }
      EXPECT_EQ(got, reference_sort(base, s, input, c.fields, c.modes)) << c.name;
    }
  // The first case spelt out: field 2 never rises, and within a value field 0 never falls.
  std::vector<uint32_t> got = all;
  // Mode 1 sorts field 2 downwards and mode 0 sorts field 0 upwards within equal values of field
  // 2.
  const int fields[] = {2, 0}, modes[] = {1, 0};
  ASSERT_EQ(s.built.loaded->sort_records(2, fields, modes, got.data(), static_cast<int>(got.size()),
                                         nullptr, nullptr),
            0);
  for (size_t i = 1; i < got.size(); ++i) {
    const auto& a = s.rows[got[i - 1]];
    const auto& b = s.rows[got[i]];
    // Comparing the strings directly is enough here, as all values have the same width and differ
    // in their digits only.
    ASSERT_GE(a[2], b[2]);
    if (a[2] == b[2]) ASSERT_LE(a[0], b[0]);
  }
  // No keys is refused, no records sorted at once.
  EXPECT_EQ(s.built.loaded->sort_records(0, fields, modes, got.data(), 3, nullptr, nullptr), -1);
  // With a count of 0 the null id array is accepted.
  EXPECT_EQ(s.built.loaded->sort_records(2, fields, modes, nullptr, 0, nullptr, nullptr), 0);
}

// Repeats the comparison with the reference sort for 60 random rounds on each base, varying the
// subset of records, their order, the keys and the directions.
TEST(DastBaseRecall, SortRecordsMatchesAStableSortOverTheStrings) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  std::mt19937 rng(41);
  for (const DastBase* base : bases(s))
    for (int round = 0; round < 60; ++round) {
      std::vector<uint32_t> ids;
      const uint32_t step = 1 + rng() % 5;
      // Steps forward by 1 to step records at a time, so the ids are distinct. With step 1 all
      // records are taken; with step 5 the gaps average 3, which leaves about 80 of the 240.
      for (uint32_t r = 1 + rng() % step; r < s.rows.size(); r += 1 + rng() % step)
        ids.push_back(r);
      // Shuffled so that the order among ties is the input's and cannot be mistaken for id order.
      std::shuffle(ids.begin(), ids.end(), rng);
      // Sorting keys may come in any order; one or two keys leave ties on every key.
      const int n = 1 + static_cast<int>(rng() % 3);
      std::vector<int> fields, modes;
      for (int k = 0; k < n; ++k) {
        // About one key in eight is a skipped one. The same field may also be drawn twice, in
        // which case its second use can no longer decide anything.
        fields.push_back(rng() % 8 == 0 ? -2 : static_cast<int>(rng() % kFields));
        modes.push_back(static_cast<int>(rng() % 2));
      }
      std::vector<uint32_t> got = ids;
      ASSERT_EQ(base->sort_records(n, fields.data(), modes.data(), got.data(),
                                   static_cast<int>(got.size()), nullptr, nullptr),
                0);
      ASSERT_EQ(got, reference_sort(base, s, ids, fields, modes)) << round;
    }
}

// --- cross counting ---------------------------------------------------------------------------

using Counts = std::map<std::string, int>;

// Turns a result into a map from string to count, dropping the order of the candidates. Candidates
// with the same string are added up, and a missing string gets a key of its own instead of being
// read as text.
Counts counted(const TeraResult& r) {
  Counts out;
  for (const TeraCand& c : r) out[c.string ? c.string : "<null>"] += static_cast<int>(c.info);
  return out;
}

// A field's counts are restricted by the selections of the other fields but not by its own, so a
// selected value's alternatives keep their counts.
TEST(DastBaseRecall, CrossCountCountsWhatTheOtherSelectionsLetThrough) {
  QuietReporter quiet;
  // A and B with the selections a and b.
  const std::string tsv =
      "a\tx\n"  // A selected: counts for B's x only
      "a\tb\n"  // both: counts for both
      "c\tb\n"  // B selected: counts for A's c only
      "d\tz\n"  // neither: counts for nobody
      "a\ty\n";
  auto built = built_base::build(tsv, {{"A"}, {"B"}});
  ASSERT_EQ(built.rc, 0);
  const int fields[] = {0, 1};
  const char* queries[] = {"a", "b"};
  const bool ascending[] = {true, true};
  for (const DastBase* base : {built.built.get(), built.loaded.get()}) {
    TeraResult ra("", 0, 1000, 255, nullptr), rb("", 0, 1000, 255, nullptr);
    TeraResult* results[] = {&ra, &rb};
    DastInfoList all;
    DastInfoListCache context(&all);
    ASSERT_EQ(base->cross_count(2, fields, queries, results, &context, ascending, false), 0);
    // Records 2 and 3 have "b" in B, which gives A one "a" and one "c". For B the records with "a"
    // in A are 1, 2 and 5, one each of "x", "b" and "y".
    EXPECT_EQ(counted(ra), (Counts{{"a", 1}, {"c", 1}}));
    EXPECT_EQ(counted(rb), (Counts{{"b", 1}, {"x", 1}, {"y", 1}}));
    // A context of records 1 and 4 leaves B's x alone.
    TeraResult sa("", 0, 1000, 255, nullptr), sb("", 0, 1000, 255, nullptr);
    TeraResult* some[] = {&sa, &sb};
    // Neither record 1 nor record 4 has "b" in B, so A counts nothing. Record 1 has "a" in A and
    // gives B its "x"; record 4 has "d" and gives nothing.
    const uint32_t ids[] = {1, 4};
    DastInfoList part(2, ids, false);
    DastInfoListCache part_context(&part);
    ASSERT_EQ(base->cross_count(2, fields, queries, some, &part_context, ascending, false), 0);
    EXPECT_EQ(counted(sa), Counts{});
    EXPECT_EQ(counted(sb), (Counts{{"x", 1}}));
    // A bad field index is refused.
    const int bad[] = {0, 7};
    // The first index is good and the second is past the two fields; one bad index is enough to
    // refuse the call.
    EXPECT_EQ(base->cross_count(2, bad, queries, results, &context, ascending, false), -1);
  }
}

// Checks the same rule on random fields and selections, recounting each result record by record
// from the rows.
TEST(DastBaseRecall, CrossCountMatchesABruteForceOverTheSelections) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  const DastBase* base = s.built.loaded.get();
  std::mt19937 rng(57);
  for (int round = 0; round < 40; ++round) {
    const int n = 1 + static_cast<int>(rng() % 3);
    std::vector<int> fields;
    std::vector<std::string> selection;
    while (static_cast<int>(fields.size()) < n) {
      const int f = static_cast<int>(rng() % kFields);
      // A field already chosen is drawn again, so the n fields are distinct.
      if (std::find(fields.begin(), fields.end(), f) != fields.end()) continue;
      fields.push_back(f);
      char value[8];
      // Drawn from the field's own pool, so the selection is a value that the field can hold.
      snprintf(value, sizeof value, "v%02d", static_cast<int>(rng() % (2 + f % 5)));
      // Some fields count without selection.
      selection.push_back(rng() % 3 == 0 ? "" : value);
    }
    std::vector<uint32_t> ids;
    // Odd rounds count within a random third or so of the records, even rounds over all of them.
    // The ids are gathered in rising order.
    const bool restricted = round % 2 == 1;
    for (uint32_t r = 1; r < s.rows.size(); ++r)
      if (!restricted || rng() % 3 == 0) ids.push_back(r);
    DastInfoList list =
        restricted ? DastInfoList(static_cast<int>(ids.size()), ids.data(), false) : DastInfoList();
    DastInfoListCache context(&list);
    std::vector<const char*> queries;
    // These pointers lead into the strings of selection, which must not be changed from here until
    // the count is done.
    for (const auto& q : selection) queries.push_back(q.c_str());
    // Owns the results, while the vector of plain pointers beside it is what the call takes.
    std::vector<std::unique_ptr<TeraResult>> own;
    std::vector<TeraResult*> results;
    for (int i = 0; i < n; ++i) {
      own.push_back(std::make_unique<TeraResult>("", 0, 1000, 255, nullptr));
      results.push_back(own.back().get());
    }
    // Three entries are enough because n is at most 3.
    bool ascending[3] = {true, true, true};
    ASSERT_EQ(base->cross_count(n, fields.data(), queries.data(), results.data(), &context,
                                ascending, false),
              0);
    for (int i = 0; i < n; ++i) {
      Counts want;
      // A record counts for field i if it has the selected value in each other field that has a
      // selection. With one field there are no others, so every record of the context counts,
      // whatever its own selection.
      for (uint32_t r : ids) {
        bool others = true;
        for (int j = 0; j < n; ++j)
          if (j != i && !selection[j].empty() && s.rows[r][fields[j]] != selection[j])
            others = false;
        if (others) ++want[s.rows[r][fields[i]]];
      }
      EXPECT_EQ(counted(*results[i]), want) << round << " field " << fields[i];
    }
  }
}

// Each field is counted through the base, through a DastCount set up with the same options, and by
// hand from the rows; the three must agree.
TEST(DastBaseRecall, ContextOperationsAreThoseOfTheCount) {
  QuietReporter quiet;
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  const DastBase* base = s.built.loaded.get();
  std::vector<uint32_t> ids;
  // Every fourth record: 3, 7, 11 and so on up to 239, 60 in all and in rising order.
  for (uint32_t r = 3; r < s.rows.size(); r += 4) ids.push_back(r);
  DastInfoList list(static_cast<int>(ids.size()), ids.data(), false);
  DastInfoListCache context(&list);
  for (int f = 0; f < kFields; ++f) {
    TeraResult via_base("", 0, 1000, 255, nullptr), direct("", 0, 1000, 255, nullptr);
    const int got = base->count_context(f, &via_base, &context, DastOptions::EXACT, 0, 0, 0, 0, 0,
                                        0, 0, nullptr, DastCount::SUM, -1, nullptr);
    DastCount count(base->get_base_field(f), &list, static_cast<int>(base->get_num_records()),
                    false, DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                    DastCount::SUM, -1, nullptr);
    // The return value has to match as well as the candidates.
    EXPECT_EQ(got, count.count_context(&direct, nullptr));
    EXPECT_EQ(counted(via_base), counted(direct)) << f;
    Counts want;
    for (uint32_t r : ids) ++want[s.rows[r][f]];
    EXPECT_EQ(counted(via_base), want) << f;

    // De-duplication keeps the first record of every value.
    TeraResult dedup("", 0, 1000, 255, nullptr);
    ASSERT_GT(base->dedup_context(f, &dedup, &context), 0);
    std::map<std::string, uint32_t> first;
    // emplace leaves an existing entry alone, and ids is rising, so each value keeps the lowest of
    // its records.
    for (uint32_t r : ids) first.emplace(s.rows[r][f], r);
    std::vector<uint32_t> kept;
    for (const TeraCand& c : dedup) {
      const uint32_t* infos = nullptr;
      // One candidate may stand for several records: get returns how many and points infos at
      // them.
      const int k = c.get(&infos);
      kept.insert(kept.end(), infos, infos + k);
    }
    // The ids arrive grouped by candidate, so both sides are sorted before they are compared.
    std::sort(kept.begin(), kept.end());
    std::vector<uint32_t> want_kept;
    for (const auto& [v, r] : first) want_kept.push_back(r);
    std::sort(want_kept.begin(), want_kept.end());
    EXPECT_EQ(kept, want_kept) << f;
  }
  TeraResult r("", 0, 1000, 255, nullptr);
  EXPECT_EQ(base->count_context(kFields, &r, &context, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0,
                                nullptr, DastCount::SUM, -1, nullptr),
            -1);
  // Counting, de-duplicating and widening all refuse an index outside the fields with -1.
  EXPECT_EQ(base->dedup_context(-1, &r, &context), -1);
  EXPECT_EQ(base->widen_context(kFields, &r, &context, 0, nullptr), -1);
}

// Tries "v00" to "v06" on each field. Field 0 knows only the first two and no field knows "v06",
// so lookups that find nothing are covered along with those that do.
TEST(DastBaseRecall, ExactLookupGivesTheRecordsOfTheValue) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  for (const DastBase* base : bases(s))
    for (int f = 0; f < kFields; ++f)
      for (int v = 0; v < 7; ++v) {
        char value[8];
        snprintf(value, sizeof value, "v%02d", v);
        std::vector<uint32_t> want;
        for (uint32_t r = 1; r < s.rows.size(); ++r)
          if (s.rows[r][f] == value) want.push_back(r);
        AceAttach arena;
        const uint32_t* ids = nullptr;
        // The ids must come back in rising order, as they are compared with want without sorting.
        const int n = base->get_exact(f, value, &ids, &arena, nullptr);
        ASSERT_EQ(n, static_cast<int>(want.size())) << f << " " << value;
        if (n > 0) EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), want);
      }
  struct Case {
    int field;
    const char* text;
  };
  // All of these give 0, the answer for a value without records. A bad field index is thus not
  // told apart from an unknown value here, unlike in get_single_field, which returns -1.
  const Case refused[] = {{0, ""}, {0, nullptr}, {kFields, "v00"}, {-1, "v00"}, {0, "v99"}};
  for (const Case& c : refused) {
    AceAttach arena;
    const uint32_t* ids = nullptr;
    EXPECT_EQ(s.built.loaded->get_exact(c.field, c.text, &ids, &arena, nullptr), 0)
        << c.field << " " << (c.text ? c.text : "<null>");
  }
  // The empty string is answered without the field: a base without any field gives 0 too.
  DastBase empty;
  AceAttach arena;
  const uint32_t* ids = nullptr;
  EXPECT_EQ(empty.get_exact(0, "", &ids, &arena, nullptr), 0);
}

TEST(DastBaseRecall, EvaluationOfAFieldAndBadIndices) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  const DastBase* base = s.built.loaded.get();
  TeraQueryRef q = base->eval_field(0, "v01", DastOptions::EXACT, 0, nullptr);
  EXPECT_NE(q.get(), nullptr);
  // With a bad index the reference returned is empty, so a caller can test get() before using the
  // query.
  EXPECT_EQ(base->eval_field(kFields, "v01", DastOptions::EXACT, 0, nullptr).get(), nullptr);
  EXPECT_EQ(base->eval_field(-1, "v01", DastOptions::EXACT, 0, nullptr).get(), nullptr);
}

TEST(DastBaseRecall, ResultMappingWithoutLevelMapLeavesTheIds) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  const DastBase* base = s.built.loaded.get();
  // The graph returned is owned by the caller, hence the unique_ptr.
  std::unique_ptr<TeraScanGraph> graph(base->get_base_field(0)->full_scan_resolve(
      DastOptions::EXACT, "v01", nullptr, 0, -1, nullptr));
  ASSERT_NE(graph, nullptr);
  // Collects the ids from all results on the graph's edges, following each node's edge list
  // through next. Edges without a result are passed over.
  auto ids_of = [&] {
    std::vector<uint32_t> out;
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
        if (e->result)
          for (const TeraCand& c : *e->result) {
            const uint32_t* infos = nullptr;
            const int k = c.get(&infos);
            if (infos) out.insert(out.end(), infos, infos + k);
          }
    return out;
  };
  const std::vector<uint32_t> before = ids_of();
  // Without this check, two empty lists would make the comparison below succeed for nothing.
  EXPECT_FALSE(before.empty());
  // With no level map there is nothing to translate: both directions report success and the ids
  // are the same afterwards.
  EXPECT_EQ(base->abstract_result(graph.get()), 0);
  EXPECT_EQ(base->unabstract_result(graph.get()), 0);
  EXPECT_EQ(ids_of(), before);
  // A null graph is accepted and counts as success.
  EXPECT_EQ(base->abstract_result(nullptr), 0);
}

TEST(DastBaseRecall, InstantMemoryFollowsTheMap) {
  auto built = built_base::build("a\nb\n", {{"A"}});
  ASSERT_EQ(built.rc, 0);
  DastBase* base = built.loaded.get();
  const int primary[] = {0};
  // The field that identifies a record is set before the instant extension is loaded.
  ASSERT_EQ(base->set_index_fields(primary, 1, nullptr, 0), 0);
  // Before the extension is loaded both figures are zero, the free memory included.
  EXPECT_EQ(base->get_instant_memory_usage(), 0u);
  EXPECT_EQ(base->get_instant_free_memory(), 0u);
  ASSERT_EQ(base->load_instant_extension((built.dir + "/shared").c_str(), false, nullptr), 0);
  const uint64_t used = base->get_instant_memory_usage();
  const uint64_t free_bytes = base->get_instant_free_memory();
  EXPECT_GT(used, 0u);
  // Both are whole units of the map, and together what its allocator can reach: blocks end
  // below the 32-bit offset limit less the size of chunk 0.
  EXPECT_EQ(used % 4, 0u);
  const uint64_t first_units = base->instant()->map()->first_units();
  // The map is measured in units of four bytes, hence the shift by 2. The 1 is 64 bits wide
  // because 2^32 units make 16 GiB, which a 32-bit number could not hold.
  EXPECT_EQ(used + free_bytes, ((uint64_t{1} << 32) - first_units - 1) << 2);
  const char* row[] = {"c"};
  ASSERT_EQ(base->apply_instant_diff_snapshotted(row, 1, nullptr), 0);
  // One added row must show in both figures: more in use and less free than before.
  EXPECT_GT(base->get_instant_memory_usage(), used);
  EXPECT_LT(base->get_instant_free_memory(), free_bytes);
}

}  // namespace

namespace {

// Every id of every candidate of the graph, per candidate.
std::vector<std::vector<uint32_t>> cand_ids(const TeraScanGraph* graph) {
  // Candidates are listed in the order of nodes, edges and results, so entry c means the same
  // candidate before and after a mapping that leaves their number alone.
  std::vector<std::vector<uint32_t>> out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result)
        for (const TeraCand& c : *e->result) {
          const uint32_t* infos = nullptr;
          const int k = c.get(&infos);
          // A negative count is taken as 0; it would otherwise make a range that ends before it
          // begins.
          out.emplace_back(infos, infos + std::max(k, 0));
        }
  return out;
}

// Maps the results of a query on WORD up to the groups of RUN and down again, checking the ids of
// each candidate after both steps.
TEST(DastBaseRecall, ResultMappingOfALevelViewMapsEveryCandidate) {
  // RUN groups three records at a time; the view of its level numbers those groups.
  std::string tsv;
  std::vector<std::string> words;
  std::mt19937 rng(3);
  for (int r = 1; r <= 90; ++r) {
    char run[8];
    // Integer division gives records 1 to 3 "r000" and 4 to 6 "r001", up to "r029" for 88 to 90.
    // Equal values are neighbours, so each group is one interval of records.
    snprintf(run, sizeof run, "r%03d", (r - 1) / 3);
    words.push_back("w" + std::to_string(rng() % 6));
    tsv += words.back() + "\t" + run + "\n";
  }
  auto built = built_base::build(tsv, {{"WORD"}, {"RUN", "advanced|optimized|full|original"}});
  ASSERT_EQ(built.rc, 0);
  DastBase* base = built.loaded.get();
  const DastBaseField* run = base->get_base_field(1);
  ASSERT_TRUE(run->has_intervals());
  DastBaseRecall* view = base->make_abstract_copy(0x2);
  ASSERT_NE(view, nullptr);
  for (const char* query : {"w1", "w3"}) {
    std::unique_ptr<TeraScanGraph> graph(base->get_base_field(0)->full_scan_resolve(
        DastOptions::EXACT, query, nullptr, 0, -1, nullptr));
    ASSERT_NE(graph, nullptr);
    const auto records = cand_ids(graph.get());
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(view->abstract_result(graph.get()), 0);
    const auto groups = cand_ids(graph.get());
    // Mapping may shorten the id list of a candidate but must not drop or add candidates; the
    // comparison by index below relies on it.
    ASSERT_EQ(groups.size(), records.size());
    for (size_t c = 0; c < records.size(); ++c) {
      std::vector<uint32_t> want;
      for (uint32_t r : records[c]) want.push_back(run->get_entry_id_by_rec_id(r));
      // Rising record ids give group numbers that do not fall, so equal ones are neighbours, and
      // those are all that std::unique removes. Records 4, 6 and 7 come to two groups: 4 and 6
      // share one, 7 is in the next.
      want.erase(std::unique(want.begin(), want.end()), want.end());
      EXPECT_EQ(groups[c], want) << query;
    }
    // Down again: every record of those groups.
    ASSERT_EQ(view->unabstract_result(graph.get()), 0);
    const auto back = cand_ids(graph.get());
    for (size_t c = 0; c < records.size(); ++c) {
      // The way down does not restore the original list. A candidate that held record 4 alone now
      // has 4, 5 and 6, because its group stands for all three.
      std::vector<uint32_t> want;
      for (uint32_t r = 1; r < base->get_num_records(); ++r)
        if (std::binary_search(groups[c].begin(), groups[c].end(), run->get_entry_id_by_rec_id(r)))
          want.push_back(r);
      EXPECT_EQ(back[c], want) << query;
    }
  }
}

}  // namespace

namespace {

// Adds 12 records to a built base of 60 through the instant extension and checks that reading,
// sorting and cross counting treat both kinds alike, by their strings.
TEST(DastBaseRecall, InstantRecordsReadAndSortByTheirStrings) {
  std::mt19937 rng(8);
  std::vector<std::vector<std::string>> rows{{}};
  auto random_row = [&](int id) {
    char a[8], b[8];
    snprintf(a, sizeof a, "a%02d", static_cast<int>(rng() % 6));
    snprintf(b, sizeof b, "b%02d", static_cast<int>(rng() % 4));
    // Instant rows also bring values the built fields do not know, sorting between theirs.
    const std::string extra = id >= 1000 && rng() % 2 ? "x" : "";
    // The id makes the first column unique, so each instant row is a new record and does not
    // replace an older one.
    return std::vector<std::string>{"id" + std::to_string(id), a + extra, b};
  };
  std::string tsv;
  for (int r = 1; r <= 60; ++r) {
    rows.push_back(random_row(r));
    tsv += rows.back()[0] + "\t" + rows.back()[1] + "\t" + rows.back()[2] + "\n";
  }
  auto built = built_base::build(tsv, {{"ID"}, {"A"}, {"B"}});
  ASSERT_EQ(built.rc, 0);
  DastBase* base = built.loaded.get();
  const int primary[] = {0};
  ASSERT_EQ(base->set_index_fields(primary, 1, nullptr, 0), 0);
  ASSERT_EQ(base->load_instant_extension((built.dir + "/shared").c_str(), false, nullptr), 0);
  for (int i = 0; i < 12; ++i) {
    // Rows are appended in the order in which they are applied, so that the index in rows is also
    // the record id: the first instant row, "id1000", becomes record 61.
    rows.push_back(random_row(1000 + i));
    std::vector<const char*> strings;
    for (const std::string& v : rows.back()) strings.push_back(v.c_str());
    ASSERT_EQ(base->apply_instant_diff_snapshotted(strings.data(), 1, nullptr), 0);
  }
  Snapshot* snapshot = base->get_instant_snapshot();
  // The added records are read through this snapshot, which stays active for the rest of the test.
  ASSERT_EQ(base->activate_instant_snapshot(true, snapshot, 0), 0);
  // 60 built records, 12 instant ones and the reserved record 0 make 73.
  ASSERT_EQ(base->get_num_records(), rows.size());
  for (uint32_t r = 1; r < rows.size(); ++r) {
    AceAttach arena;
    const char* strings[3] = {};
    // The lengths are optional: null is passed where only the strings are wanted.
    ASSERT_EQ(base->get_line(r, nullptr, strings, &arena), 3);
    for (int f = 0; f < 3; ++f) {
      ASSERT_NE(strings[f], nullptr) << r;
      EXPECT_EQ(strings[f], rows[r][f]) << r << " " << f;
    }
  }
  std::vector<uint32_t> ids;
  for (uint32_t r = 1; r < rows.size(); ++r) ids.push_back(r);
  std::shuffle(ids.begin(), ids.end(), rng);
  // Copied before the base sorts ids in place, so both sorts start from the same shuffled order
  // and have to leave ties alike.
  std::vector<uint32_t> want = ids;
  std::stable_sort(want.begin(), want.end(), [&](uint32_t x, uint32_t y) {
    // Field 1 is descending and field 2 ascending, matching the modes {1, 0} given to the base.
    if (rows[x][1] != rows[y][1]) return rows[x][1] > rows[y][1];
    return rows[x][2] < rows[y][2];
  });
  const int fields[] = {1, 2}, modes[] = {1, 0};
  ASSERT_EQ(base->sort_records(2, fields, modes, ids.data(), static_cast<int>(ids.size()), nullptr,
                               nullptr),
            0);
  EXPECT_EQ(ids, want);

  // Cross counts see the instant values among the built ones, in the order of their strings:
  // candidates are added in value order, and a result lists the last added first.
  for (bool ascending : {true, false}) {
    TeraResult ra("", 0, 1000, 255, nullptr), rb("", 0, 1000, 255, nullptr);
    TeraResult* results[] = {&ra, &rb};
    const int count_fields[] = {1, 2};
    // Only B has a selection, so the counts of A cover the records with "b01" in B and nothing
    // else.
    const char* queries[] = {"", "b01"};
    const bool order[] = {ascending, ascending};
    DastInfoList all;
    DastInfoListCache context(&all);
    ASSERT_EQ(base->cross_count(2, count_fields, queries, results, &context, order, true), 0);
    // Counts built and instant rows together, since rows holds both.
    std::map<std::string, int> want_a;
    for (uint32_t r = 1; r < rows.size(); ++r)
      if (rows[r][2] == "b01") ++want_a[rows[r][1]];
    std::vector<std::string> listed;
    std::map<std::string, int> got_a;
    for (const TeraCand& c : ra) {
      listed.push_back(c.string);
      got_a[c.string] = static_cast<int>(c.info);
    }
    EXPECT_EQ(got_a, want_a);
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    // Ascending order adds the smallest string first, and the result lists it last. So "a01",
    // "a01x", "a02" are listed as "a02", "a01x", "a01", and the sorted list is reversed to match.
    if (ascending) std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted) << ascending;
  }
  // Gives back the reference that came with get_instant_snapshot, after the last use of the
  // snapshot.
  base->decr_instant_snapshot_ref_count(snapshot);
}

}  // namespace
