// The combined view of a main base and its increment against one base built from the same
// records: a generated file is split into a main part and an increment, each built as a base,
// and a third base holds the whole file. With the main part's records 1 .. K and the
// increment's 1 .. J, the combined record K + j is the whole base's record K + j, so every
// answer compares id for id.

#include "kernel/dast/count/dast_multi_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_compare.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/count/dast_multi_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

// The rows made by make_split, the column loop of tsv_of and the per-field loops of the tests all
// rely on this count. make_split pushes its three values by hand, so a change here needs a
// matching push there.
constexpr int kFields = 3;

// The view works on raw pointers to the bases held in `main` and `incr`. Members are destroyed in
// reverse order of declaration, so `view` has to stay last: it then goes before the bases it
// points into.
struct Split {
  built_base::Built main, incr, whole;
  // The one empty row at index 0 stands in for record 0, which no base uses, so rows[r] is record
  // r without a shift. rows.size() is thus one past the last record id: 60 + 25 records give 86.
  std::vector<std::vector<std::string>> rows{{}};  // by whole record id
  uint32_t main_rows = 0;
  // The view is released through destroy() rather than delete. A later reset() swaps only the
  // pointer and keeps this deleter, which is why the instant tests can simply reset the view to a
  // new one.
  std::unique_ptr<DastMultiBase, void (*)(DastMultiBase*)> view{
      nullptr, [](DastMultiBase* v) { v->destroy(); }};
};

// Writes rows [from, to) with a tab before each field but the first and a newline after each row.
// Values go out unescaped, so a tab or newline inside one would shift the columns of the built
// base.
std::string tsv_of(const std::vector<std::vector<std::string>>& rows, size_t from, size_t to) {
  std::string out;
  for (size_t r = from; r < to; ++r) {
    for (int f = 0; f < kFields; ++f) out += (f ? "\t" : "") + rows[r][static_cast<size_t>(f)];
    out += "\n";
  }
  return out;
}

// `main_rows` records in the main base, `incr_rows` in the increment. Field 0 takes values
// both parts share, values only one part has and empty values; field 1 few values; field 2
// is nearly unique.
std::unique_ptr<Split> make_split(uint32_t main_rows, uint32_t incr_rows, unsigned seed) {
  auto s = std::make_unique<Split>();
  // A fixed seed gives the same rows on each run. The draws below share one sequence, so adding or
  // moving a draw changes the rows after it for the existing seeds, and with them which values a
  // part happens to hold.
  std::mt19937 rng(seed);
  const char* shared[] = {"anna", "bert", "carla", "dora", "emil"};
  const char* main_only[] = {"frida", "gustav"};
  const char* incr_only[] = {"hanna", "ida", "aaron"};
  // Records up to main_rows belong to the main part and the others to the increment: with 60 and
  // 25 rows, records 61 .. 85 are the increment's 1 .. 25.
  for (uint32_t r = 1; r <= main_rows + incr_rows; ++r) {
    const bool in_main = r <= main_rows;
    std::vector<std::string> row;
    // Of ten draws, 0 .. 5 take a value both parts may hold, 6 .. 8 a value reserved for the part
    // the record is in, and 9 the empty value.
    const unsigned pick = rng() % 10;
    if (pick < 6)
      row.push_back(shared[rng() % 5]);
    else if (pick < 9)
      row.push_back(in_main ? main_only[rng() % 2] : incr_only[rng() % 3]);
    else
      row.push_back("");
    row.push_back("k" + std::to_string(rng() % 4));
    // The number is the record id in the whole file, so tests can name a record by its value: with
    // 30 main rows "u35" is increment record 5. The instant tests also use this field as the key
    // that identifies a record.
    row.push_back("u" + std::to_string(r));
    s->rows.push_back(row);
  }
  s->main_rows = main_rows;
  // All three bases are built from the same specs, so an answer that differs between view and
  // whole base comes from the split and not from the field settings.
  std::vector<built_base::FieldSpec> specs;
  for (int f = 0; f < kFields; ++f) {
    built_base::FieldSpec spec;
    spec.name = "F" + std::to_string(f);
    spec.index_empty = true;
    specs.push_back(spec);
  }
  // The ranges are half open and skip row 0. With 60 main and 25 increment rows they are [1, 61),
  // [61, 86) and, for the whole base, [1, 86).
  s->main = built_base::build(tsv_of(s->rows, 1, main_rows + 1), specs);
  s->incr = built_base::build(tsv_of(s->rows, main_rows + 1, s->rows.size()), specs);
  s->whole = built_base::build(tsv_of(s->rows, 1, s->rows.size()), specs);
  // The view stays null when either part failed to build, so tests must check it, or the two
  // return codes, before they use it.
  if (s->main.rc == 0 && s->incr.rc == 0)
    s->view.reset(new DastMultiBase(s->main.loaded.get(), s->incr.loaded.get()));
  return s;
}

// Built on the first call and then shared by the tests that only read it: 60 main and 25 increment
// records, so the increment starts at combined record 61. Tests that load instant extensions
// change their bases and therefore make a split of their own.
const Split& sample() {
  static const std::unique_ptr<Split> s = make_split(60, 25, 5);
  return *s;
}

// Constructing a std::string from null is undefined, and mapping null to an empty string would
// hide the difference between a missing string and an empty value. The marker keeps the two apart
// in comparisons and as a map key.
std::string value_or(const char* s) {
  return s ? s : "<null>";
}

using Counts = std::map<std::string, int>;

// Adds up `info` per string, so two candidates with one string merge into a single sum. A caller
// that must rule out such doubles has to compare the number of candidates as well, as
// CountingAnswersLikeOneBase does.
Counts counted(const TeraResult& r) {
  Counts out;
  for (const TeraCand& c : r) out[value_or(c.string)] += static_cast<int>(c.info);
  return out;
}

// Every candidate's records by its string with the best quality, through `field`.
template <class Field>
std::map<std::string, std::pair<int, std::set<uint32_t>>> recalled(const Field* field,
                                                                   TeraScanGraph* graph) {
  // The result is keyed by string because base ids differ between the view and the whole base,
  // while strings, qualities and record ids can be compared directly. A null graph gives an empty
  // map.
  std::map<std::string, std::pair<int, std::set<uint32_t>>> out;
  AceAttach arena;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result)
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g) {
            auto& slot = out[value_or(c.string)];
            // One string can turn up on several edges and in several quality groups. The best
            // quality is kept and the records are united, so the way a graph spreads its
            // candidates does not matter.
            slot.first = std::max(slot.first, static_cast<int>(g.qual));
            // A frequent candidate still contributes its string and quality through the slot made
            // above, but no records are asked for it.
            if (c.is_frequent()) continue;
            DastInfoList* list = field->get_info_list(&c, &arena);
            if (!list) {
              // A missing list leaves a marker instead of nothing, so it cannot pass for a
              // candidate that has a list without records.
              slot.second.insert(0xFFFFFFFFu);
              continue;
            }
            const uint32_t* ids = nullptr;
            const int n = list->get_single(&ids, &arena);
            for (int k = 0; k < n; ++k) slot.second.insert(ids[k]);
          }
  return out;
}

// The same for the candidates of one result.
template <class Field>
std::map<std::string, std::pair<int, std::set<uint32_t>>> listed(const Field* field,
                                                                 const TeraResult& result) {
  // Unlike `recalled`, this asks for the records of frequent candidates too, so their lists take
  // part in the comparison.
  std::map<std::string, std::pair<int, std::set<uint32_t>>> out;
  AceAttach arena;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      auto& slot = out[value_or(c.string)];
      slot.first = std::max(slot.first, static_cast<int>(g.qual));
      DastInfoList* list = field->get_info_list(&c, &arena);
      const uint32_t* ids = nullptr;
      const int n = list ? list->get_single(&ids, &arena) : -1;
      // A missing list and a negative count both end up as -1 and leave the marker. The loop below
      // then does not run for them.
      if (n < 0) slot.second.insert(0xFFFFFFFFu);
      for (int k = 0; k < n; ++k) slot.second.insert(ids[k]);
    }
  return out;
}

TEST(DastMultiBase, RecordsAreNumberedAfterTheMainBase) {
  const Split& s = sample();
  // The return codes are asserted first because the view exists only if both parts were built, and
  // it is dereferenced from here on.
  ASSERT_EQ(s.main.rc, 0);
  ASSERT_EQ(s.incr.rc, 0);
  ASSERT_EQ(s.whole.rc, 0);
  const DastMultiBase* view = s.view.get();
  const DastBase* whole = s.whole.loaded.get();
  ASSERT_EQ(view->get_num_records(), whole->get_num_records());
  EXPECT_EQ(view->get_num_orig_records(), whole->get_num_orig_records());
  // The split is the first increment record in combined numbering: 60 main records give 61.
  EXPECT_EQ(view->split(), s.main_rows + 1);
  EXPECT_EQ(view->get_num_fields(), kFields);
  // The record count is one past the last id, so the loop covers 1 .. 85 and skips record 0.
  for (uint32_t r = 1; r < view->get_num_records(); ++r) {
    AceAttach arena;
    const char* got[kFields] = {};
    const char* want[kFields] = {};
    int lengths[kFields] = {};
    ASSERT_EQ(view->get_line(r, lengths, got, &arena), kFields);
    ASSERT_EQ(whole->get_line(r, nullptr, want, &arena), kFields);
    for (int f = 0; f < kFields; ++f) {
      // Compared with the whole base here and with the generated text on the next line. The second
      // check would catch a mistake that both bases make alike.
      EXPECT_EQ(value_or(got[f]), value_or(want[f])) << r << " " << f;
      EXPECT_EQ(value_or(got[f]), s.rows[r][static_cast<size_t>(f)]) << r << " " << f;
    }
  }
  EXPECT_FALSE(view->is_instant_new());
}

TEST(DastMultiBase, CountsAndRangesFollowTheIdArithmetic) {
  QuietReporter quiet;
  // M = 100 and I = 11: 99 main records and 10 increment records.
  auto s = make_split(99, 10, 9);
  ASSERT_NE(s->view, nullptr);
  DastMultiBase* view = s->view.get();
  // Both record counts include the unused record 0, and the combined numbering needs it once: 100
  // + 11 - 1 = 110.
  EXPECT_EQ(view->get_num_records(), 110u);
  EXPECT_EQ(view->split(), 100u);
  AceAttach arena;
  const char* a = nullptr;
  const char* b = nullptr;
  // Increment record 1 is combined 100; combined 105 is increment record 6.
  ASSERT_EQ(view->get_single_field(2, 100, &a, &arena), 0);
  ASSERT_EQ(s->incr.loaded->get_single_field(2, 1, &b, &arena), 0);
  EXPECT_EQ(value_or(a), value_or(b));
  ASSERT_EQ(view->get_single_field(2, 105, &a, &arena), 0);
  ASSERT_EQ(s->incr.loaded->get_single_field(2, 6, &b, &arena), 0);
  EXPECT_EQ(value_or(a), value_or(b));

  // `n` is the number of parts asked for and `want` their n + 1 boundaries. For n = 4 the main
  // base takes three parts, cut at 0, 33, 66 and 99, and the increment the last one, [99, 110). A
  // single part spans both bases, [0, 110).
  struct Case {
    int n;
    std::vector<unsigned int> want;
  };
  // 11 * 4 = 44 < 110: the increment gets one part, starting at M - 1.
  const Case cases[] = {
      {1, {0, 110}},
      {4, {0, 33, 66, 99, 110}},
      {2, {0, 99, 110}},
  };
  for (const Case& c : cases) {
    // The 7777 filling makes a boundary that was left unwritten show up in the comparison.
    std::vector<unsigned int> out(static_cast<size_t>(c.n) + 1, 7777);
    ASSERT_EQ(view->get_record_ranges(c.n, out.data()), c.n) << c.n;
    EXPECT_EQ(out, c.want) << c.n;
  }
  // A request for zero parts is refused with -1.
  unsigned int none[2] = {};
  EXPECT_EQ(view->get_record_ranges(0, none), -1);

  // The field view's offsets: R = M, E0 = the main entries, B = the main base ids.
  const DastMultiBaseField* field = view->get_multi_field(0);
  ASSERT_NE(field, nullptr);
  const DastBaseField* main = s->main.loaded->get_base_field(0);
  const DastBaseField* incr = s->incr.loaded->get_base_field(0);
  EXPECT_EQ(field->record_offset(), 100u);
  EXPECT_EQ(field->base_offset(), main->get_all_base_ids());
  // One is taken off because the increment's entry 1 follows directly on the last main entry, so
  // its entry 0 needs no number. Records are counted the same way.
  EXPECT_EQ(field->get_num_entry_ids(), main->get_num_entry_ids() + incr->get_num_entry_ids() - 1);
  // Here nothing is taken off: an increment base id b becomes b + B, so the increment's ids fill a
  // full block of their own behind the main field's B ids.
  EXPECT_EQ(field->get_all_base_ids(), main->get_all_base_ids() + incr->get_all_base_ids());
  // Record 99 is the last of the main base and 100 the first of the increment, which the increment
  // itself knows as record 1.
  EXPECT_FALSE(field->is_incr_record(99));
  EXPECT_TRUE(field->is_incr_record(100));
  EXPECT_EQ(field->to_incr_record(100), 1u);
  EXPECT_EQ(field->is_parallelizable(), 0);
  // A field number outside the valid range gives null, at the upper end as well as for -1.
  EXPECT_EQ(view->get_multi_field(kFields), nullptr);
  EXPECT_EQ(view->get_field(-1), nullptr);
  EXPECT_EQ(view->make_abstract_copy(0), nullptr);
}

// Checks both directions of the base id mapping: from a record to its ids and from an id back to
// its string. An id below B is resolved by the main field and one from B on by the increment's.
TEST(DastMultiBase, FieldViewMapsBaseIdsToTheFieldThatHoldsThem) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  for (int f = 0; f < kFields; ++f) {
    const DastMultiBaseField* field = s.view->get_multi_field(f);
    const DastBaseField* incr = field->incr_field();
    const uint32_t B = field->base_offset();
    for (uint32_t r = 1; r < s.view->get_num_records(); ++r) {
      AceAttach arena;
      const uint32_t* ids = nullptr;
      uint32_t from = 0, to = 0;
      // Besides the ids the call reports a range [from, to) in combined record ids. It has to
      // contain the record asked for, on either side of the split.
      const int n = field->get_base_ids(r, &ids, &arena, nullptr, 0, &from, &to, true);
      // Even a record with an empty value has an id, namely 0, so the count is never below one
      // here.
      ASSERT_GE(n, 1) << r;
      EXPECT_TRUE(from <= r && r < to) << r << " [" << from << ", " << to << ")";
      const std::string& value = s.rows[r][static_cast<size_t>(f)];
      for (int k = 0; k < n; ++k) {
        // The empty value keeps base id 0 on both sides; other increment ids lie past B.
        if (value.empty()) {
          EXPECT_EQ(ids[k], 0u) << r;
          continue;
        }
        // Ids read through a record belong to the side that holds the record. An increment record
        // with "anna" therefore gives an id of B or more, although the main field may know "anna"
        // under an id of its own.
        EXPECT_EQ(field->is_incr_record(r), ids[k] >= B) << r;
        EXPECT_EQ(value_or(field->get_string_by_baseid(ids[k], &arena)), value) << r;
      }
      EXPECT_EQ(value_or(field->get_string_by_recordid(r, nullptr, nullptr, &arena, 1)), value);
      EXPECT_EQ(field->is_empty_string(r), value.empty()) << r;
      // Increment base id b is combined b + B.
      if (field->is_incr_record(r) && !value.empty()) {
        // The value was read from an increment record and is not empty, so the increment must know
        // it under an id above 0.
        const int64_t own = incr->get_base_id(value.c_str(), nullptr);
        ASSERT_GT(own, 0);
        const int64_t combined = field->get_base_id(value.c_str(), nullptr);
        const int64_t in_main = field->main_field()->get_base_id(value.c_str(), nullptr);
        // A lookup by string prefers the main field. A value known to both gives the main id, even
        // though the increment record itself carries own + B; a value like "hanna", which only
        // increment rows can hold, gives own + B.
        EXPECT_EQ(combined, in_main >= 0 ? in_main : own + B) << value;
      }
    }
  }
}

TEST(DastMultiBase, InitialCandidatesComeFromEitherField) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  const DastMultiBaseField* field = s.view->get_multi_field(0);
  const uint32_t B = field->base_offset();
  struct Case {
    const char* text;
    int count;  // candidates in the chain
    bool incr_first;
  };
  // A value only the increment has.
  std::string incr_only;
  // Which of the three values occur depends on the seed, so the first one found in the increment's
  // rows is taken. Once it is set, the inner condition ends the search for the remaining values
  // too.
  for (const char* v : {"hanna", "ida", "aaron"})
    for (size_t r = s.main_rows + 1; r < s.rows.size() && incr_only.empty(); ++r)
      if (s.rows[r][0] == v) incr_only = v;
  // Without such a value the third case below would test an empty text.
  ASSERT_FALSE(incr_only.empty());
  // "anna" is in both parts and gives two candidates, the main field's first. "frida" is a value
  // of main rows only, and "nobody" is in neither part and gives no chain.
  const Case cases[] = {
      {"anna", 2, false}, {"frida", 1, false}, {incr_only.c_str(), 1, true}, {"nobody", 0, false}};
  for (const Case& c : cases) {
    AceAttach arena;
    TeraCand* chain = field->get_initial_candidate(c.text, "q", &arena);
    int n = 0;
    for (TeraCand* x = chain; x; x = x->next) ++n;
    EXPECT_EQ(n, c.count) << c.text;
    if (chain) {
      // The shift tells which field a candidate came from: 0 for the main field, B for the
      // increment. A chain that starts in the main field carries B on its second candidate.
      EXPECT_EQ(chain->incr_shift, c.incr_first ? B : 0u) << c.text;
      // The candidate's string joins the text and the second argument with a bar, as in "anna|q".
      EXPECT_EQ(std::string(chain->string), std::string(c.text) + "|q");
      if (chain->next) EXPECT_EQ(chain->next->incr_shift, B) << c.text;
    }
    while (chain) {
      // The caller owns the chain and frees it one by one, so the successor has to be read before
      // its predecessor is deleted.
      TeraCand* next = chain->next;
      delete chain;
      chain = next;
    }
  }
}

TEST(DastMultiBase, RecordsOfAValueAreThoseOfOneBase) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  for (int f = 0; f < kFields; ++f) {
    // The set leaves the distinct values of the field, so each one is looked up once however many
    // records hold it.
    std::set<std::string> values;
    for (size_t r = 1; r < s.rows.size(); ++r) values.insert(s.rows[r][static_cast<size_t>(f)]);
    for (const std::string& v : values) {
      // The empty value is left out here; the check after the loop shows that an exact lookup of
      // it answers 0.
      if (v.empty()) continue;
      AceAttach arena;
      uint32_t* got = nullptr;
      uint32_t* want = nullptr;
      const int n =
          s.view->get_multi_field(f)->get_records_by_string(v.c_str(), &got, &arena, nullptr);
      const int m = s.whole.loaded->get_base_field(f)->get_records_by_string(v.c_str(), &want,
                                                                             &arena, nullptr);
      ASSERT_EQ(n, m) << v;
      // Vectors are compared rather than sets, so the order of the records counts too and a record
      // may not be given twice.
      EXPECT_EQ(std::vector<uint32_t>(got, got + n), std::vector<uint32_t>(want, want + m)) << v;
      const uint32_t* exact = nullptr;
      // On these fields an exact lookup gives as many ids as there are records. The next test
      // covers an interval field, where one id stands for several records.
      EXPECT_EQ(s.view->get_exact(f, v.c_str(), &exact, &arena, nullptr), m) << v;
      EXPECT_EQ(s.view->get_multi_field(f)->get_total_count(v.c_str(), nullptr),
                s.whole.loaded->get_base_field(f)->get_total_count(v.c_str(), nullptr));
    }
    AceAttach arena;
    const uint32_t* exact = nullptr;
    EXPECT_EQ(s.view->get_exact(f, "", &exact, &arena, nullptr), 0);
  }
}

// An exact value gives entry ids through the combined view as through one base: on an interval
// field (runs of three records) an entry stands for a run, not for a record, and the
// increment's entries follow the main field's.
TEST(DastMultiBase, ExactValueGivesEntriesAsOneBaseDoes) {
  std::vector<std::string> runs;
  // Gives r0 .. r6 with three neighbouring rows each. The vector counts from 0, so rows 0 .. 2
  // hold r0 and rows 12 .. 14 hold r4.
  for (int r = 1; r <= 21; ++r) runs.push_back("r" + std::to_string((r - 1) / 3));
  const size_t main_rows = 12;  // runs r0..r3 in the main base, r4..r6 in the increment
  auto tsv = [&](size_t from, size_t to) {
    std::string out;
    // The first column cycles through w0 .. w3, so its values are spread over both parts, while a
    // run lies wholly in one. Row 13, for example, has w1 and r4.
    for (size_t r = from; r < to; ++r) out += "w" + std::to_string(r % 4) + "\t" + runs[r] + "\n";
    return out;
  };
  const std::vector<built_base::FieldSpec> specs = {{"WORD"},
                                                    {"RUN", "advanced|optimized|full|original"}};
  built_base::Built main = built_base::build(tsv(0, main_rows), specs);
  built_base::Built incr = built_base::build(tsv(main_rows, runs.size()), specs);
  ASSERT_EQ(main.rc, 0);
  ASSERT_EQ(incr.rc, 0);
  // The test means something only if the second field really has intervals; otherwise entries and
  // records could not be told apart.
  ASSERT_TRUE(main.loaded->get_base_field(1)->has_intervals());
  // Declared after the two built bases, so it is destroyed before them.
  std::unique_ptr<DastMultiBase, void (*)(DastMultiBase*)> view(
      new DastMultiBase(main.loaded.get(), incr.loaded.get()),
      [](DastMultiBase* v) { v->destroy(); });
  for (int f = 0; f < 2; ++f) {
    // The increment's entry 1 takes the number entry_offset(), so an entry e of the increment is e
    // + shift in the combined field.
    const uint32_t shift = view->get_multi_field(f)->entry_offset() - 1;
    // Values of both columns are tried on both fields. A value of the other column must give an
    // empty answer and not an error.
    std::set<std::string> values(runs.begin(), runs.end());
    for (int w = 0; w < 4; ++w) values.insert("w" + std::to_string(w));
    for (const std::string& v : values) {
      // The entries of the records holding the value, found record by record.
      std::set<uint32_t> want;
      for (const auto* part : {&main, &incr}) {
        const DastBaseField* field = part->loaded->get_base_field(f);
        // A slow but independent way to the expected entries: read each record's string and note
        // its entry. The set folds the three records of a run into the one entry they share.
        for (uint32_t r = 1; r < part->loaded->get_num_records(); ++r) {
          AceAttach scratch;
          const char* s = field->get_string_by_recordid(r, nullptr, nullptr, &scratch, 0);
          if (s && v == s)
            want.insert(field->get_entry_id_by_rec_id(r) + (part == &incr ? shift : 0));
        }
      }
      AceAttach arena;
      const uint32_t* ids = nullptr;
      const int n = view->get_exact(f, v.c_str(), &ids, &arena, nullptr);
      ASSERT_GE(n, 0) << v;
      EXPECT_EQ(std::set<uint32_t>(ids, ids + n), want) << f << " " << v;
      // The set comparison above would hide an entry that was given twice; the size check reveals
      // it.
      EXPECT_EQ(static_cast<size_t>(n), want.size()) << f << " " << v;
      // The main base alone gives the main part.
      const uint32_t* own = nullptr;
      const int m = main.loaded->get_exact(f, v.c_str(), &own, &arena, nullptr);
      std::set<uint32_t> main_part;
      // Entries up to `shift` are the main field's, since the increment's first one is shift + 1.
      for (uint32_t id : want)
        if (id <= shift) main_part.insert(id);
      // A negative count is turned into an empty range, so an error shows as a mismatch and not as
      // a read through a bad pointer.
      EXPECT_EQ(std::set<uint32_t>(own, own + std::max(m, 0)), main_part) << f << " " << v;
    }
  }
}

TEST(DastMultiBase, RecallAnswersLikeOneBase) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  const char* queries[] = {"anna", "hanna", "frida", "bert", "u17", "k2", "nobody", "ana"};
  // Guards against a test that passes on main records alone: at least one answer must hold a
  // record beyond the split.
  bool reached_increment = false;
  for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX})
    for (int f = 0; f < kFields; ++f)
      for (const char* q : queries) {
        const DastMultiBaseField* field = s.view->get_multi_field(f);
        const DastBaseField* whole = s.whole.loaded->get_base_field(f);
        std::unique_ptr<TeraScanGraph> a(field->full_scan_resolve(call, q, nullptr, 0, 0, nullptr));
        std::unique_ptr<TeraScanGraph> b(whole->full_scan_resolve(call, q, nullptr, 0, 0, nullptr));
        // Either both resolve or neither does. A pair of null graphs goes on and compares as two
        // empty maps.
        ASSERT_EQ(a == nullptr, b == nullptr) << q;
        const auto got = recalled(field, a.get());
        EXPECT_EQ(got, recalled(whole, b.get())) << f << " " << q << " " << call;
        // The set is sorted, so its last element is the largest id, and one above 60 lies in the
        // increment.
        for (const auto& [text, hits] : got)
          if (!hits.second.empty() && *hits.second.rbegin() > s.main_rows) reached_increment = true;
      }
  EXPECT_TRUE(reached_increment);
}

// The records a hit list stands for, walked alone from its first event to its end.
std::set<uint32_t> walked(HitList* list) {
  // Steps the list with promote() and notes the records passed. A point is one step; a range takes
  // two, one for its start and one for its end. Ranges [2, 4) and [7, 8) give records 2, 3 and 7.
  std::set<uint32_t> out;
  uint64_t mask = 0;
  // The guard limits the walk to a million steps, so a list that stops advancing fails the
  // comparison instead of hanging the test.
  for (int guard = 0; list && list->pos != HitList::kEnd && guard < 1000000; ++guard) {
    // The position has to be read before promote(), which moves the list on to its next event.
    const uint32_t at = list->pos;
    if (list->kind == HitList::kPoint) {
      list->promote(&mask);
      mask = 0;
      out.insert(at);
    } else {
      // The end is also saved first, because after the two promotions the list already describes
      // what follows the range.
      const uint32_t to = list->end;
      if (to == HitList::kEnd) {  // an end without its start: not a list of records
        out.insert(0xFFFFFFFFu);
        break;
      }
      list->promote(&mask);
      list->promote(&mask);
      // The end is exclusive. The upper limit keeps a very long range from filling the set with
      // records the sample does not have.
      for (uint32_t r = at; r < to && r < 1000000; ++r) out.insert(r);
    }
  }
  return out;
}

// Every candidate's hit-list records by its string, through `field`; with a view [from, to)
// the lists are restricted to it first.
template <class Field>
std::map<std::string, std::set<uint32_t>> hit_records(const Field* field, TeraScanGraph* graph,
                                                      uint32_t from = 0, uint32_t to = 0) {
  std::map<std::string, std::set<uint32_t>> out;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result)
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g) {
            // Skipped before the slot is made, so unlike in `recalled` a frequent candidate leaves
            // no key in the map.
            if (c.is_frequent()) continue;
            int count = 0;
            std::unique_ptr<HitList> list(
                field->create_hitlist(&count, &c, g.qual, 100, 0, 0, -1, 0));
            // The slot is made before the two checks below. A candidate without a list, or with
            // nothing in the view, thus stays in the map with an empty set, and both sides must
            // agree on that as well.
            auto& slot = out[value_or(c.string)];
            if (!list) continue;
            // The default 0, 0 means no restriction. A result of 0 from set_view means that the
            // list has nothing in [from, to), so there is nothing to walk.
            if (to > from && list->set_view(from, to) == 0) continue;
            const auto records = walked(list.get());
            slot.insert(records.begin(), records.end());
          }
  return out;
}

TEST(DastMultiBase, HitListsWalkTheRecordsOfOneBase) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  const uint32_t split = s.view->split();
  const char* queries[] = {"anna", "hanna", "frida", "bert", "u17", "u70", "k2", "ana", ""};
  bool reached_increment = false;
  for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX})
    for (int f = 0; f < kFields; ++f)
      for (const char* q : queries) {
        const DastMultiBaseField* field = s.view->get_multi_field(f);
        const DastBaseField* whole = s.whole.loaded->get_base_field(f);
        std::unique_ptr<TeraScanGraph> a(
            field->full_scan_resolve(call, q, nullptr, 0, *q ? 0 : 255, nullptr));
        std::unique_ptr<TeraScanGraph> b(
            whole->full_scan_resolve(call, q, nullptr, 0, *q ? 0 : 255, nullptr));
        ASSERT_EQ(a == nullptr, b == nullptr) << q;
        const auto got = hit_records(field, a.get());
        EXPECT_EQ(got, hit_records(whole, b.get())) << f << " '" << q << "' " << call;
        // The same through a view across the split, and one wholly inside the increment.
        EXPECT_EQ(hit_records(field, a.get(), split - 7, split + 5),
                  hit_records(whole, b.get(), split - 7, split + 5))
            << f << " '" << q << "' " << call;
        // With the sample's split at 61 the view above covers records 54 .. 65 and this one 64 ..
        // 80. The first must join hits from both bases; the second must come from the increment
        // alone, though its bounds are given in combined ids.
        EXPECT_EQ(hit_records(field, a.get(), split + 3, split + 20),
                  hit_records(whole, b.get(), split + 3, split + 20))
            << f << " '" << q << "' " << call;
        // An id equal to the split is already the increment's first record, hence "at least" here.
        for (const auto& [text, records] : got)
          if (!records.empty() && *records.rbegin() >= split) reached_increment = true;
      }
  EXPECT_TRUE(reached_increment);
  // No candidate, or one without ids, gives no list and a count of 0.
  const DastMultiBaseField* field = s.view->get_multi_field(0);
  // Starts at 7 so that the expected 0 must have been written by the call.
  int count = 7;
  EXPECT_EQ(field->create_hitlist(&count, nullptr, 255, 1, 0, 0, -1, 0), nullptr);
  EXPECT_EQ(count, 0);
}

// An increment record range (a marked range list with the increment's offset) walks at the
// combined ids; the range to the last id stays open.
TEST(DastMultiBase, IncrementRangeListsWalkAtCombinedIds) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  const DastMultiBaseField* field = s.view->get_multi_field(1);
  // An increment record r is r + shift in the view. With 60 main records the shift is 60.
  const uint32_t shift = field->record_offset() - 1;
  // The leading 0 marks the list as ranges; the pairs after it are [2, 4) and [7, 8) in the
  // increment's own numbering. Shifted by 60 they give records 62, 63 and 67.
  const uint32_t ranges[] = {0, 2, 4, 7, 8};
  TeraCand cand(5, ranges, "range");
  // The ids of this candidate are entries, so its shift is the entry offset less one. Candidates
  // that carry base ids have the base offset B there instead.
  cand.incr_shift = field->entry_offset() - 1;
  int count = 0;
  std::unique_ptr<HitList> list(field->create_hitlist(&count, &cand, 200, 1, 0, 0, -1, 0));
  ASSERT_NE(list, nullptr);
  // The count is the length of the id list with its marker, not the number of records, which is
  // three.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(walked(list.get()), (std::set<uint32_t>{2 + shift, 3 + shift, 7 + shift}));
  AceAttach arena;
  DastInfoList* records = field->get_info_list(&cand, &arena);
  ASSERT_NE(records, nullptr);
  EXPECT_TRUE(records->has(2 + shift));
  // The end of a range is exclusive and stays so after the shift: 4 + 60 is not a member.
  EXPECT_FALSE(records->has(4 + shift));
  // The end 0xFFFFFFFF means "to the last id" and must not be shifted. Adding 60 to it would wrap
  // around to 59, an end that lies before the start.
  const uint32_t open[] = {0, 3, 0xFFFFFFFFu};
  TeraCand rest(3, open, "rest");
  rest.incr_shift = cand.incr_shift;
  records = field->get_info_list(&rest, &arena);
  ASSERT_NE(records, nullptr);
  const uint32_t* ids = nullptr;
  // Two values come back, not three: the marker is gone and the pair left is the shifted start 63
  // with the untouched open end.
  ASSERT_EQ(records->get(&ids), 2);
  EXPECT_EQ(ids[0], 3 + shift);
  EXPECT_EQ(ids[1], 0xFFFFFFFFu);
}

// The hits a free-form resolution left in a flex cache, by the strings of their base ids.
std::map<std::string, std::set<std::tuple<int, int, int>>> flex_hits(
    const DastBaseFieldRecall* field, const DastFlexCache* flex) {
  // Keyed by string because the two caches number their ids differently. A string known to both
  // parts can have hits under two ids in the view; the set folds equal hits into one, as the
  // single base has them.
  std::map<std::string, std::set<std::tuple<int, int, int>>> out;
  AceAttach arena;
  for (uint32_t id = 0; id < flex->get_num_ids(); ++id) {
    const CacheEntry* hit = flex->get_entries(id);
    if (!hit) continue;
    const char* text = field->get_string_by_baseid(id, &arena);
    for (; hit; hit = hit->next)
      out[value_or(text)].insert({hit->start, hit->length, hit->quality});
  }
  return out;
}

TEST(DastMultiBase, FreeFormResolutionAnswersLikeOneBase) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  const char* queries[] = {"anna", "hanna", "bert emil", "ida carla", "aaron", "nobody"};
  int resolved = 0;
  for (int f = 0; f < kFields; ++f)
    for (const char* q : queries) {
      const DastMultiBaseField* field = s.view->get_multi_field(f);
      const DastBaseField* whole = s.whole.loaded->get_base_field(f);
      std::unique_ptr<TeraScanGraph> a(s.view->field_detect(f, q, DastOptions::APPROX, nullptr));
      std::unique_ptr<TeraScanGraph> b(
          s.whole.loaded->field_detect(f, q, DastOptions::APPROX, nullptr));
      ASSERT_EQ(a == nullptr, b == nullptr) << q;
      // Both graphs are null at this point, so there is nothing to resolve for the query.
      if (!a) continue;
      // A cache is sized by the base ids of the field it serves. For the view that is the main
      // field's and the increment's ids together, so the shifted increment ids fit in.
      DastFlexCache* fa = new DastFlexCache(field->get_all_base_ids());
      DastFlexCache* fb = new DastFlexCache(whole->get_all_base_ids());
      // Calls fs_resolve on each edge that has a result, with the edge's start and target nodes.
      // The result's address is handed over, so the call can replace it in the graph; the first
      // failure ends the walk with -1.
      auto resolve = [](const auto* fd, TeraScanGraph* g, DastFlexCache* flex) {
        for (int i = 0; i < g->get_num_nodes(); ++i)
          for (TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next)
            if (e->result && fd->fs_resolve(&e->result, flex, i, e->target, 0) < 0) return -1;
        return 0;
      };
      ASSERT_EQ(resolve(field, a.get(), fa), 0) << q;
      ASSERT_EQ(resolve(whole, b.get(), fb), 0) << q;
      // Read only after the resolution, so the comparison covers the results as fs_resolve left
      // them in the graph.
      const auto got = recalled(field, a.get());
      EXPECT_EQ(got, recalled(whole, b.get())) << f << " " << q;
      EXPECT_EQ(flex_hits(field, fa), flex_hits(whole, fb)) << f << " " << q;
      // Counts the strings found, so the test cannot pass with all queries skipped or empty.
      resolved += static_cast<int>(got.size());
      fa->destroy();
      fb->destroy();
    }
  EXPECT_GT(resolved, 0);
}

// A query answering its own id and the values it was given, to see where the combined one
// sends an id.
class FixedAmortized : public TeraAmortizedQuery {
 public:
  explicit FixedAmortized(int base) : base_(base) {}
  int get_quality(const int* values, uint32_t id, int weight) const override {
    // The sum shows who answered and with which arguments: a base of 1000, id 7, first value 3 and
    // weight 10 give 1020. A null `values` adds nothing.
    return base_ + static_cast<int>(id) + (values ? values[0] : 0) + weight;
  }

 private:
  int base_;
};

TEST(DastMultiBase, MultiAmortizedQueryRoutesByTheSplit) {
  TeraQueryRef main = TeraQueryRef::adopt(new FixedAmortized(1000));
  TeraQueryRef incr = TeraQueryRef::adopt(new FixedAmortized(2000));
  auto* a = static_cast<TeraAmortizedQuery*>(main.get());
  auto* b = static_cast<TeraAmortizedQuery*>(incr.get());
  // Ids below 5000 go to the first query unchanged, and from 5000 on to the second, lowered by
  // 5000. Id 5007 with weight 1 thus gives 2000 + 7 + 3 + 1 = 2011, and 5000 itself arrives as id
  // 0.
  TeraQueryRef q = TeraQueryRef::adopt(new TeraMultiAmortizedQuery(a, b, 5000));
  const auto* multi = static_cast<const TeraMultiAmortizedQuery*>(q.get());
  const int values[] = {3};
  EXPECT_EQ(multi->get_quality(values, 7, 10), 1000 + 7 + 3 + 10);
  EXPECT_EQ(multi->get_quality(values, 4999, 0), 1000 + 4999 + 3);
  EXPECT_EQ(multi->get_quality(values, 5000, 0), 2000 + 0 + 3);
  EXPECT_EQ(multi->get_quality(values, 5007, 1), 2000 + 7 + 3 + 1);
  EXPECT_EQ(multi->split(), 5000u);
  // Each query is held once more while the combined one lives.
  EXPECT_EQ(main->count.load(), 1);
  q.reset();
  // Releasing the combined query gives back its hold. The count is 0 again while `main` still
  // refers to the query, so it counts the holders beyond the first.
  EXPECT_EQ(main->count.load(), 0);
  // Fields whose method makes no amortized query give none through the view either.
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::unique_ptr<TeraScanGraph> g(s.view->get_multi_field(0)->full_scan_resolve(
      DastOptions::APPROX, "anna", nullptr, 0, 0, nullptr));
  EXPECT_EQ(s.whole.loaded->get_base_field(0)->create_amortized_query(DastOptions::APPROX, g.get()),
            nullptr);
  EXPECT_EQ(s.view->get_multi_field(0)->create_amortized_query(DastOptions::APPROX, g.get()),
            nullptr);
}

// The field views' comparison functions order records as the combined sort does.
TEST(DastMultiBase, CompareFunctionsOrderLikeTheSort) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::mt19937 rng(8);
  for (int f = 0; f < kFields; ++f) {
    const DastMultiBaseField* field = s.view->get_multi_field(f);
    std::vector<uint32_t> records;
    for (uint32_t r = 1; r < s.rows.size(); ++r)
      if (rng() % 3) records.push_back(r);
    // Both sorts start from the same ascending list. Equal strings then keep ascending record
    // order in each, and the two results can be compared element by element.
    std::vector<uint32_t> sorted = records;
    const int fields[] = {f};
    const int modes[] = {0};
    ASSERT_EQ(s.view->sort_records(1, fields, modes, sorted.data(), static_cast<int>(sorted.size()),
                                   nullptr, nullptr),
              0);
    AceAttach arena;
    AceCompareFunction* cmp = field->get_compare_function(
        records.data(), static_cast<int>(records.size()), &arena, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(cmp, nullptr);
    std::vector<uint32_t> by_cmp = records;
    // A stable sort is needed here: with std::sort, records of equal strings could come out in
    // another order and the comparison below would fail without a real difference.
    std::stable_sort(by_cmp.begin(), by_cmp.end(),
                     [cmp](uint32_t a, uint32_t b) { return cmp->cmp(a, b) < 0; });
    EXPECT_EQ(by_cmp, sorted) << f;
    // The strings' order agrees with the pairwise comparison of the view.
    for (size_t i = 1; i < sorted.size(); ++i) {
      // Checking neighbours is enough to show that the list as a whole is in order.
      const std::string& x = s.rows[sorted[i - 1]][static_cast<size_t>(f)];
      const std::string& y = s.rows[sorted[i]][static_cast<size_t>(f)];
      EXPECT_LE(x, y) << f;
      EXPECT_EQ(field->compare_lexicographic(sorted[i - 1], sorted[i]) <= 0, true)
          << f << " " << x << " " << y;
    }
    // With no records to compare there is no comparison function either.
    EXPECT_EQ(field->get_compare_function(records.data(), 0, &arena, 0, nullptr, nullptr, nullptr),
              nullptr);
  }
}

// Without level maps the result mappings leave every id as it is.
TEST(DastMultiBase, ResultsStayWithoutLevelMaps) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::unique_ptr<TeraScanGraph> g(s.view->get_multi_field(0)->full_scan_resolve(
      DastOptions::APPROX, "anna", nullptr, 0, 0, nullptr));
  ASSERT_NE(g, nullptr);
  // Taken as a copy by value before the two mappings run, so a change of strings, qualities or
  // records in the graph would show.
  const auto before = recalled(s.view->get_multi_field(0), g.get());
  EXPECT_EQ(s.view->abstract_result(g.get()), 0);
  EXPECT_EQ(s.view->unabstract_result(g.get()), 0);
  EXPECT_EQ(recalled(s.view->get_multi_field(0), g.get()), before);
  // A null graph is accepted and counts as nothing to do.
  EXPECT_EQ(s.view->abstract_result(nullptr), 0);
}

// A seeded mix of contexts: every record, none, wholly main, wholly increment, and random
// subsets across the split.
std::vector<std::vector<uint32_t>> contexts(const Split& s, std::mt19937* rng) {
  // One past the last record id, since rows[0] is a placeholder: 86 for the sample.
  const uint32_t n = static_cast<uint32_t>(s.rows.size());
  std::vector<std::vector<uint32_t>> out;
  std::vector<uint32_t> main_part, incr_part;
  for (uint32_t r = 1; r < n; ++r) (r <= s.main_rows ? main_part : incr_part).push_back(r);
  out.push_back(main_part);
  out.push_back(incr_part);
  // A list of size 0 is a context without records. It differs from a default-constructed
  // DastInfoList, which is unrestricted and which the callers add as a last round of their own.
  out.push_back({});
  for (int round = 0; round < 6; ++round) {
    std::vector<uint32_t> ids;
    // Takes about one record in three, so a round usually has records on both sides of the split.
    for (uint32_t r = 1; r < n; ++r)
      if ((*rng)() % 3 == 0) ids.push_back(r);
    out.push_back(ids);
  }
  return out;
}

TEST(DastMultiBase, CountingAnswersLikeOneBase) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::mt19937 rng(11);
  auto lists = contexts(s, &rng);
  for (size_t i = 0; i <= lists.size(); ++i) {
    // The last round is the unrestricted context.
    DastInfoList list =
        i < lists.size() ? DastInfoList(static_cast<int>(lists[i].size()), lists[i].data(), false)
                         : DastInfoList();
    for (int f = 0; f < kFields; ++f) {
      // View and whole base get a cache each over the same list, so nothing that one of them keeps
      // there can reach the other.
      DastInfoListCache a_context(&list), b_context(&list);
      TeraResult a("", 0, 1000, 255, nullptr), b("", 0, 1000, 255, nullptr);
      const int x = s.view->count_context(f, &a, &a_context, DastOptions::EXACT, 0, 0, 0, 0, 0, 0,
                                          0, nullptr, DastCount::SUM, -1, nullptr);
      const int y = s.whole.loaded->count_context(f, &b, &b_context, DastOptions::EXACT, 0, 0, 0, 0,
                                                  0, 0, 0, nullptr, DastCount::SUM, -1, nullptr);
      EXPECT_GE(x, 0);
      EXPECT_EQ(counted(a), counted(b)) << "context " << i << " field " << f;
      // One candidate per value, in ascending order.
      std::vector<std::string> order;
      for (const TeraCand& c : a) order.push_back(value_or(c.string));
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << i << " " << f;
      // `counted` adds up candidates of one string. If the view gave "anna" once from the main
      // base and once from the increment, the sums would still match; only the number of
      // candidates shows the double.
      EXPECT_EQ(order.size(), counted(a).size()) << i << " " << f;
      (void)y;

      // De-duplication keeps the first record of every value.
      DastInfoListCache d_context(&list), e_context(&list);
      TeraResult d("", 0, 1000, 255, nullptr), e("", 0, 1000, 255, nullptr);
      ASSERT_GE(s.view->dedup_context(f, &d, &d_context), 0);
      ASSERT_GE(s.whole.loaded->dedup_context(f, &e, &e_context), 0);
      // Collects the ids stored in the candidates. Both bases number their records alike, so the
      // sets compare directly: for a value in both parts the view must keep only the main base's
      // first record.
      auto kept = [](const TeraResult& r) {
        std::set<uint32_t> out;
        for (const TeraCand& c : r) {
          const uint32_t* ids = nullptr;
          const int k = c.get(&ids);
          for (int j = 0; j < k && ids; ++j) out.insert(ids[j]);
        }
        return out;
      };
      EXPECT_EQ(kept(d), kept(e)) << "context " << i << " field " << f;
    }

    // Cross counts of two fields with selections.
    const int fields[] = {0, 1};
    // The selections run parallel to `fields`: "anna" for field 0 and "k1" for field 1. Each field
    // has a result of its own at the same index.
    const char* selections[] = {"anna", "k1"};
    DastInfoListCache a_context(&list), b_context(&list);
    TeraResult a0("", 0, 1000, 255, nullptr), a1("", 0, 1000, 255, nullptr);
    TeraResult b0("", 0, 1000, 255, nullptr), b1("", 0, 1000, 255, nullptr);
    TeraResult* ra[] = {&a0, &a1};
    TeraResult* rb[] = {&b0, &b1};
    const bool ascending[] = {true, true};
    ASSERT_GE(s.view->cross_count(2, fields, selections, ra, &a_context, ascending, false), 0);
    ASSERT_GE(s.whole.loaded->cross_count(2, fields, selections, rb, &b_context, ascending, false),
              0);
    EXPECT_EQ(counted(a0), counted(b0)) << "cross context " << i;
    EXPECT_EQ(counted(a1), counted(b1)) << "cross context " << i;
  }
}

// Values present in a context, and the candidates of limits over it.
TEST(DastMultiBase, ContextValuesAndLimitsAnswerLikeOneBase) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::mt19937 rng(21);
  auto lists = contexts(s, &rng);
  const char* limits[] = {"bert-dora", "a-c", ">g", "<b", "anna", "k1-k2", "u2-u4"};
  // Counts the limits that matched something, so the test cannot pass on empty answers alone.
  int nonempty_limits = 0;
  for (size_t i = 0; i <= lists.size(); ++i) {
    DastInfoList list =
        i < lists.size() ? DastInfoList(static_cast<int>(lists[i].size()), lists[i].data(), false)
                         : DastInfoList();
    for (int f = 0; f < kFields; ++f) {
      const DastMultiBaseField* field = s.view->get_multi_field(f);
      const DastBaseField* whole = s.whole.loaded->get_base_field(f);
      for (bool keep : {false, true}) {
        DastInfoListCache a_context(&list), b_context(&list);
        TeraResult a("anna", 0, 1000, 255, nullptr), b("anna", 0, 1000, 255, nullptr);
        // The query is evaluated on the field its result belongs to, because the two fields number
        // their base ids differently.
        a.add_query(field->eval("anna", DastOptions::APPROX, 0, nullptr), 1);
        b.add_query(whole->eval("anna", DastOptions::APPROX, 0, nullptr), 1);
        const int x = field->get_cands(&a_context, 1000, &a, keep, '|');
        const int y = whole->get_cands(&b_context, 1000, &b, keep, '|');
        // The answers are compared only for a restricted context; for the unrestricted one the
        // calls are made but their results are not checked.
        if (!list.is_unrestricted()) {
          EXPECT_EQ(x, y) << i << " " << f << " " << keep;
          EXPECT_EQ(listed(field, a), listed(whole, b)) << i << " " << f << " " << keep;
        }
      }
      DastInfoListCache a_context(&list), b_context(&list);
      if (!list.is_unrestricted())
        EXPECT_EQ(field->get_num_entries(&a_context) >= 0, whole->get_num_entries(&b_context) >= 0);
      for (const char* q : limits) {
        AceAttach arena;
        LimitsContainer a_items, b_items;
        a_items.arena = b_items.arena = &arena;
        ASSERT_GE(field->get_limits(&a_items, q, &arena), 0) << q;
        ASSERT_GE(whole->get_limits(&b_items, q, &arena), 0) << q;
        std::set<uint32_t> got, want;
        // The number of items that gave a candidate: a view that answers none must not agree
        // with a base that answers none only because both sets stay empty.
        auto add = [&](const auto* fd, DastInfoListCache* context, const LimitsContainer& items,
                       std::set<uint32_t>* out) {
          int answered = 0;
          for (int k = 0; k < items.count; ++k) {
            // A limit item may give no candidate. One that it does give is owned by the caller.
            std::unique_ptr<TeraCand> cand(fd->limit_cand(context, &items.items[k], &arena));
            if (!cand) continue;
            ++answered;
            DastInfoList* records = fd->get_info_list(cand.get(), &arena);
            const uint32_t* ids = nullptr;
            const int n = records ? records->get_single(&ids, &arena) : 0;
            for (int j = 0; j < n; ++j) out->insert(ids[j]);
          }
          return answered;
        };
        const int answered = add(field, &a_context, a_items, &got);
        const int whole_answered = add(whole, &b_context, b_items, &want);
        // Only whether anything was answered is compared, not how often: the view can have
        // separate items for the main field and the increment where one base needs a single item.
        EXPECT_EQ(answered > 0, whole_answered > 0) << i << " " << f << " " << q;
        EXPECT_EQ(got, want) << i << " " << f << " " << q;
        nonempty_limits += !want.empty();
      }
    }
  }
  EXPECT_GT(nonempty_limits, 0);
}

// A limit item of the increment that starts below the increment's first base id is clipped
// to it: it answers as the item from that id on, with the increment's records.
TEST(DastMultiBase, IncrementLimitItemStartingBelowTheSplitIsClipped) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  int checked = 0;
  for (int f = 0; f < kFields; ++f) {
    const DastMultiBaseField* field = s.view->get_multi_field(f);
    const uint32_t b = field->base_offset();
    // With b of at least 3, the starts tried below, b - 1, b / 2 and 1, all lie under the split
    // and above 0. For b = 3 they are 2, 1 and 1.
    ASSERT_GT(b, 2u) << f;
    for (const char* q : {"a-z", ">a", "<zzz"}) {
      AceAttach arena;
      LimitsContainer items;
      items.arena = &arena;
      ASSERT_GE(field->get_limits(&items, q, &arena), 0) << q;
      for (int k = 0; k < items.count; ++k) {
        const LimitStruct& item = items.items[k];
        // An item whose start is at or past b belongs to the increment. Items of the main field
        // and empty ones are passed over.
        if (item.from_id < b || item.to_id <= item.from_id) continue;
        // Turns an item into a candidate and that into records, in an unrestricted context, so the
        // outcome depends on the item alone. A missing candidate is reported and gives an empty
        // set.
        auto records = [&](const LimitStruct& it) {
          DastInfoList all;
          DastInfoListCache context(&all);
          std::unique_ptr<TeraCand> cand(field->limit_cand(&context, &it, &arena));
          std::set<uint32_t> out;
          EXPECT_NE(cand, nullptr) << f << " " << q << " from " << it.from_id;
          if (!cand) return out;
          DastInfoList* list = field->get_info_list(cand.get(), &arena);
          const uint32_t* ids = nullptr;
          const int n = list ? list->get_single(&ids, &arena) : 0;
          for (int j = 0; j < n; ++j) out.insert(ids[j]);
          return out;
        };
        // The reference starts exactly at b. The item itself may start later, and an item clipped
        // to b must be compared with one that begins there.
        LimitStruct at_split = item;
        at_split.from_id = b;
        const std::set<uint32_t> want = records(at_split);
        for (uint32_t from : {b - 1, b / 2, 1u}) {
          LimitStruct below = item;
          below.from_id = from;
          EXPECT_EQ(records(below), want) << f << " " << q << " from " << from;
        }
        for (uint32_t r : want) EXPECT_GE(r, s.main_rows) << "an increment record";
        // Counts the items that really gave records; two empty sets would agree without showing
        // anything.
        checked += !want.empty();
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(DastMultiBase, SortingOrdersLikeAPlainStableSort) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::mt19937 rng(3);
  struct Keys {
    std::vector<int> fields, modes;
  };
  // Bit 0 of a mode asks for descending order, and a negative field number is ignored. The fourth
  // key set therefore sorts by field 0 ascending and then by field 2 descending.
  const Keys keys[] = {
      {{0}, {0}}, {{0}, {1}}, {{1, 0}, {1, 0}}, {{0, -2, 2}, {0, 0, 1}}, {{1}, {0}}};
  for (const Keys& k : keys)
    for (int round = 0; round < 4; ++round) {
      std::vector<uint32_t> records;
      for (uint32_t r = 1; r < s.rows.size(); ++r)
        if (rng() % 2) records.push_back(r);
      // The input is shuffled so that it differs from the order of the ids. Records with equal
      // keys must keep this shuffled order, which a sort that falls back on the record id would
      // not do.
      std::shuffle(records.begin(), records.end(), rng);
      std::vector<uint32_t> want = records;
      std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
        for (size_t i = 0; i < k.fields.size(); ++i) {
          if (k.fields[i] < 0) continue;
          const std::string& x = s.rows[a][static_cast<size_t>(k.fields[i])];
          const std::string& y = s.rows[b][static_cast<size_t>(k.fields[i])];
          // Descending order swaps the comparison and does not reverse the result, so equal
          // records keep their input order in both directions.
          if (x != y) return (k.modes[i] & 1) ? y < x : x < y;
        }
        return false;
      });
      ASSERT_EQ(
          s.view->sort_records(static_cast<int>(k.fields.size()), k.fields.data(), k.modes.data(),
                               records.data(), static_cast<int>(records.size()), nullptr, nullptr),
          0);
      EXPECT_EQ(records, want) << "round " << round;
    }
  // An increment record whose string the main field knows sorts equal to it.
  const DastMultiBaseField* field = s.view->get_multi_field(0);
  for (uint32_t r = s.main_rows + 1; r < s.rows.size(); ++r) {
    const int64_t id = field->main_field()->get_base_id(s.rows[r][0].c_str(), nullptr);
    // A negative id means that the main field does not know the string, and 0 is the empty value;
    // the check is for neither of them.
    if (id <= 0) continue;
    AceAttach arena;
    // `secondary` starts at 1, so the expected 0 must have been written. With it the key has to be
    // the main field's own sort key of the string, which lets records of both parts tie.
    uint32_t key = 0, secondary = 1;
    field->get_sort_keys(r, &key, &secondary, &arena, nullptr);
    EXPECT_EQ(secondary, 0u) << r;
    EXPECT_EQ(key, field->main_field()->get_lexicographic_sort_key(static_cast<uint32_t>(id)));
  }
  // An unknown field number makes the sort fail with -1.
  const int bad[] = {99};
  const int mode[] = {0};
  uint32_t some[] = {1, 2};
  EXPECT_EQ(s.view->sort_records(1, bad, mode, some, 2, nullptr, nullptr), -1);
}

// A limit sorter's filter holds the sorted records themselves: the view cuts it at the split,
// and records outside it sort after the others (before them descending), as on one base.
TEST(DastMultiBase, LimitSorterFiltersAsOneBase) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::mt19937 rng(17);
  for (int f = 0; f < kFields; ++f)
    for (int mode : {0, 1}) {
      std::vector<uint32_t> records, kept;
      // All records are sorted, while the filter keeps about two in three of them, in combined
      // record ids.
      for (uint32_t r = 1; r < s.rows.size(); ++r) {
        records.push_back(r);
        if (rng() % 3) kept.push_back(r);
      }
      std::shuffle(records.begin(), records.end(), rng);
      const DastInfoList filter(static_cast<int>(kept.size()), kept.data(), false);
      std::vector<uint32_t> got = records, want = records;
      const int fields[] = {f};
      const int modes[] = {mode};
      // The view's sorter is given nothing but the filter. The whole base's sorter is first set up
      // by its own field and then gets the same filter.
      LimitSorter for_view;
      for_view.filter = &filter;
      LimitSorter for_whole;
      s.whole.loaded->get_base_field(f)->init_context_sorter(&for_whole, nullptr);
      for_whole.filter = &filter;
      ContextSorter* a[] = {&for_view};
      ContextSorter* b[] = {&for_whole};
      ASSERT_EQ(s.view->sort_records(1, fields, modes, got.data(), static_cast<int>(got.size()), a,
                                     nullptr),
                0);
      ASSERT_EQ(s.whole.loaded->sort_records(1, fields, modes, want.data(),
                                             static_cast<int>(want.size()), b, nullptr),
                0);
      EXPECT_EQ(got, want) << f << " " << mode;
      // The records outside the filter stand together at one end.
      const size_t outside = records.size() - kept.size();
      const std::set<uint32_t> in(kept.begin(), kept.end());
      // Ascending, the kept records come first and the others fill the end; descending, the others
      // stand in front. With 85 records of which 57 are kept, the others are at positions 57 .. 84
      // or 0 .. 27.
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(in.count(got[i]) == 0, mode ? i < outside : i >= kept.size()) << f << " " << i;
    }
}

TEST(DastMultiBase, DetectionAnswersLikeOneBase) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  // The strings found with their best qualities; the ids are each base's own.
  auto strings = [](TeraScanGraph* g) {
    std::map<std::string, int> out;
    for (int i = 0; g && i < g->get_num_nodes(); ++i)
      for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next)
        if (e->result)
          for (const TeraCandGroup& grp : e->result->group_list())
            for (const TeraCand& c : grp) {
              std::string text = value_or(c.string);
              // Cuts off anything from the first bar on, since a candidate's string may carry more
              // than the value, as "anna|q" does.
              text = text.substr(0, text.find('|'));
              int& q = out[text];
              q = std::max(q, static_cast<int>(grp.qual));
            }
    return out;
  };
  for (const char* q : {"anna", "hanna", "bert emil", "nobody"}) {
    std::unique_ptr<TeraScanGraph> a(s.view->field_detect(0, q, DastOptions::APPROX, nullptr));
    std::unique_ptr<TeraScanGraph> b(
        s.whole.loaded->field_detect(0, q, DastOptions::APPROX, nullptr));
    EXPECT_EQ(a == nullptr, b == nullptr) << q;
    EXPECT_EQ(strings(a.get()), strings(b.get())) << q;
    // "hanna" is put into increment rows only, so finding it shows that the increment took part in
    // the detection.
    if (std::string(q) == "hanna") EXPECT_EQ(strings(a.get()).count("hanna"), 1u);
  }
  // Without detectors there is nothing to detect.
  EXPECT_EQ(s.view->detector_detect("anna", ~uint64_t{0}, DastOptions::APPROX, nullptr, nullptr),
            nullptr);
}

TEST(DastMultiBase, InstantRecordsGoToTheMainBaseAndDeletionsReachBoth) {
  QuietReporter quiet;
  auto s = make_split(30, 10, 17);
  ASSERT_NE(s->view, nullptr);
  DastBase* main = s->main.loaded.get();
  DastBase* incr = s->incr.loaded.get();
  // Field 2 identifies a record: a line applied later hides the built record with the same value
  // there.
  const int id_field[] = {2};
  ASSERT_EQ(main->set_index_fields(id_field, 1, nullptr, 0), 0);
  ASSERT_EQ(incr->set_index_fields(id_field, 1, nullptr, 0), 0);
  // The flag differs on purpose: false gives the main base a full extension that takes new
  // records, true gives the increment one that holds deletions only.
  ASSERT_EQ(main->load_instant_extension((s->main.dir + "/shared").c_str(), false, nullptr), 0);
  ASSERT_EQ(incr->load_instant_extension((s->incr.dir + "/shared").c_str(), true, nullptr), 0);
  // make_split built its view before the extensions were loaded, so a new one is made over the two
  // bases as they are now.
  s->view.reset(new DastMultiBase(main, incr));
  DastMultiBase* view = s->view.get();
  EXPECT_TRUE(view->is_instant_active());
  EXPECT_EQ(view->split(), 31u);

  // A new record, and a new copy of increment record 5 (combined 35), which hides the old one.
  const char* added[] = {"zelda", "k9", "u900"};
  const char* replaced[] = {"yvonne", "k8", "u35"};
  ASSERT_GE(view->apply_instant_diff_snapshotted(added, 1, nullptr), 0);
  ASSERT_GE(view->apply_instant_diff_snapshotted(replaced, 1, nullptr), 0);
  // Taken after both lines were applied, so it covers them. The deleter uses the view to give the
  // snapshots back; the pair is declared after the split that owns the view and is therefore
  // released first.
  std::unique_ptr<DastMultiSnapshot, std::function<void(DastMultiSnapshot*)>> pair(
      view->get_instant_snapshot(),
      [view](DastMultiSnapshot* p) { view->decr_instant_snapshot_ref_count(p); });
  ASSERT_NE(pair, nullptr);
  // The new records become visible with this call, and the numbering moves with them: the
  // increment's start goes from 31 to 33, so combined ids taken before it may no longer fit.
  ASSERT_GE(view->activate_instant_snapshot(true, pair.get(), 0), 0);
  EXPECT_FALSE(view->is_instant_new());

  // The main base's two instant records are 31 and 32; the increment now starts at 33.
  EXPECT_EQ(view->split(), 33u);
  // The main base now has 32 records and the increment 10, ids 1 .. 42, and the count is one past
  // the last.
  EXPECT_EQ(view->get_num_records(), 43u);
  // The field views have to follow the new split as well, or they would send the ids 31 and 32 to
  // the increment.
  EXPECT_EQ(view->get_multi_field(0)->record_offset(), 33u);
  AceAttach arena;
  const char* text = nullptr;
  ASSERT_EQ(view->get_single_field(0, 31, &text, &arena), 0);
  EXPECT_EQ(value_or(text), "zelda");
  // Combined record 33 is the increment's first record, which was 31 before the activation.
  ASSERT_EQ(view->get_single_field(2, 33, &text, &arena), 0);
  EXPECT_EQ(value_or(text), "u31");
  uint32_t* records = nullptr;
  ASSERT_EQ(view->get_multi_field(2)->get_records_by_string("u35", &records, &arena, nullptr), 2);
  // Record 32 is the new copy in the main base. The built one is increment record 5, now at 32 + 5
  // = 37; the lookup still lists it, and only the deletion set below hides it.
  EXPECT_EQ(records[0], 32u);
  EXPECT_EQ(records[1], 37u);
  DastInfoList hidden = view->make_instant_delset(&arena);
  EXPECT_TRUE(hidden.has(37));
  EXPECT_FALSE(hidden.has(32));
  // Record 36 is the neighbour, increment record 4. It must stay visible, which shows that the
  // deletion was shifted by the right amount.
  EXPECT_FALSE(hidden.has(36));

  // The new strings are found through the field view.
  const DastMultiBaseField* field = view->get_multi_field(0);
  std::unique_ptr<TeraScanGraph> graph(
      field->full_scan_resolve(DastOptions::EXACT, "zelda", nullptr, 0, 0, nullptr));
  ASSERT_NE(graph, nullptr);
  const auto hits = recalled(field, graph.get());
  ASSERT_EQ(hits.count("zelda"), 1u);
  EXPECT_EQ(hits.at("zelda").second, std::set<uint32_t>{31});
}

// Instant records on the main base (a full extension) and deletions on both (the increment's
// extension holds deletions only) against one base built from the whole file with the same
// lines applied. The new records take other ids in the two (after the main part's records in
// the view, after all records in the whole base), so records compare by their unique value of
// field 2; hidden records are left out on both sides.
TEST(DastMultiBase, InstantRecordsAndDeletionsAnswerLikeOneBase) {
  QuietReporter quiet;
  auto s = make_split(40, 20, 23);
  ASSERT_NE(s->view, nullptr);
  ASSERT_EQ(s->whole.rc, 0);
  DastBase* main = s->main.loaded.get();
  DastBase* incr = s->incr.loaded.get();
  DastBase* whole = s->whole.loaded.get();
  const int id_field[] = {2};
  // All three bases must identify records by the same field, or a line would hide different
  // records in the view and in the whole base.
  for (DastBase* b : {main, incr, whole})
    ASSERT_EQ(b->set_index_fields(id_field, 1, nullptr, 0), 0);
  ASSERT_EQ(main->load_instant_extension((s->main.dir + "/shared").c_str(), false, nullptr), 0);
  ASSERT_EQ(incr->load_instant_extension((s->incr.dir + "/shared").c_str(), true, nullptr), 0);
  ASSERT_EQ(whole->load_instant_extension((s->whole.dir + "/shared").c_str(), false, nullptr), 0);
  s->view.reset(new DastMultiBase(main, incr));
  DastMultiBase* view = s->view.get();

  // New records (a new value, values of both parts, one of the increment only), new copies of
  // a main and an increment record (hiding the old ones), and pure deletions on both sides.
  const std::vector<std::vector<std::string>> lines = {
      {"zelda", "k1", "u900"}, {"anna", "k2", "u901"}, {"hanna", "k3", "u902"},
      {"ida", "k0", "u903"},   {"yvonne", "k0", "u7"}, {"emil", "k3", "u50"},
      {"", "", "u12"},         {"", "", "u45"},        {"carla", "k9", "u904"}};
  // The same lines go to both sides in the same order, so the two differ only in the ids the new
  // records get.
  for (const auto& line : lines) {
    const char* strings[] = {line[0].c_str(), line[1].c_str(), line[2].c_str()};
    ASSERT_GE(view->apply_instant_diff_snapshotted(strings, 1, nullptr), 0) << line[2];
    ASSERT_GE(whole->apply_instant_diff_snapshotted(strings, 1, nullptr), 0) << line[2];
  }
  std::unique_ptr<DastMultiSnapshot, std::function<void(DastMultiSnapshot*)>> pair(
      view->get_instant_snapshot(),
      [view](DastMultiSnapshot* p) { view->decr_instant_snapshot_ref_count(p); });
  std::unique_ptr<Snapshot, std::function<void(Snapshot*)>> single(
      whole->get_instant_snapshot(),
      [whole](Snapshot* p) { whole->decr_instant_snapshot_ref_count(p); });
  ASSERT_GE(view->activate_instant_snapshot(true, pair.get(), 0), 0);
  ASSERT_GE(whole->activate_instant_snapshot(true, single.get(), 0), 0);
  // Every line takes a main base instant id from 41 on; the increment follows them.
  EXPECT_EQ(view->split(), 41u + lines.size());
  // 40 main, 9 instant and 20 increment records make 69 on both sides, so both counts are 70. The
  // new records are 41 .. 49 in the view and 61 .. 69 in the whole base.
  EXPECT_EQ(view->get_num_records(), whole->get_num_records());

  // Each side's visible records by their value of field 2.
  auto key_of = [&](const DastBaseRecall* b, uint32_t r) {
    // The arena lives for one call only, which is why the text is returned as a copy.
    AceAttach arena;
    const char* text = nullptr;
    EXPECT_SETUP(b->get_single_field(2, r, &text, &arena));
    return value_or(text);
  };
  // Declared before the deletion sets that are made with it, so it outlives them.
  AceAttach keep;
  const DastInfoList hidden_view = view->make_instant_delset(&keep);
  const DastInfoList hidden_whole = whole->make_instant_delset(&keep);
  EXPECT_EQ(hidden_view.get_size(), hidden_whole.get_size());
  for (const char* gone : {"u7", "u50", "u12", "u45"}) {
    bool seen = false;
    for (uint32_t r = 1; r < view->get_num_records(); ++r)
      if (key_of(view, r) == gone && !hidden_view.has(r)) seen = seen || r <= 40 || r >= 50;
    EXPECT_FALSE(seen) << gone;  // the built copy is hidden
  }
  // Translates record ids into values of field 2, which mean the same record on both sides, and
  // drops hidden records. The marker for a missing list becomes a text of its own, as there is no
  // such record to read.
  auto keys = [&](const DastBaseRecall* b, const DastInfoList& hidden,
                  const std::set<uint32_t>& records) {
    std::set<std::string> out;
    for (uint32_t r : records)
      if (!hidden.has(r)) out.insert(r == 0xFFFFFFFFu ? "<unmapped>" : key_of(b, r));
    return out;
  };
  // Applies `keys` to the output of `recalled`. A string with no visible record is left out
  // altogether, and so is a frequent candidate that came without records.
  auto mapped = [&](const DastBaseRecall* b, const DastInfoList& hidden, const auto& by_string) {
    std::map<std::string, std::pair<int, std::set<std::string>>> out;
    for (const auto& [text, hit] : by_string) {
      std::set<std::string> k = keys(b, hidden, hit.second);
      if (k.empty()) continue;  // a value of hidden records only
      out[text] = {hit.first, k};
    }
    return out;
  };
  // The same for the output of `hit_records`, which has no qualities.
  auto mapped_hits = [&](const DastBaseRecall* b, const DastInfoList& hidden, const auto& hits) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [text, records] : hits) {
      std::set<std::string> k = keys(b, hidden, records);
      if (!k.empty()) out[text] = k;
    }
    return out;
  };
  const char* queries[] = {"anna", "hanna", "zelda", "yvonne", "emil", "carla", "ida",
                           "u7",   "u50",   "u12",   "u903",   "k3",   "k9",    "ana"};
  for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX})
    for (int f = 0; f < kFields; ++f)
      for (const char* q : queries) {
        const DastMultiBaseField* field = view->get_multi_field(f);
        const DastBaseField* one = whole->get_base_field(f);
        std::unique_ptr<TeraScanGraph> a(field->full_scan_resolve(call, q, nullptr, 0, 0, nullptr));
        std::unique_ptr<TeraScanGraph> b(one->full_scan_resolve(call, q, nullptr, 0, 0, nullptr));
        ASSERT_EQ(a == nullptr, b == nullptr) << q;
        EXPECT_EQ(mapped(view, hidden_view, recalled(field, a.get())),
                  mapped(whole, hidden_whole, recalled(one, b.get())))
            << f << " " << q << " " << call;
        EXPECT_EQ(mapped_hits(view, hidden_view, hit_records(field, a.get())),
                  mapped_hits(whole, hidden_whole, hit_records(one, b.get())))
            << f << " " << q << " " << call;
      }
  // Counting over the visible records.
  DastInfoList visible_view, visible_whole;
  // The visible records are the complement of the hidden ones. Each side inverts its own set,
  // because the ids differ.
  ASSERT_EQ(visible_view.invert(hidden_view, view->get_num_records(), &keep), 0);
  ASSERT_EQ(visible_whole.invert(hidden_whole, whole->get_num_records(), &keep), 0);
  for (int f = 0; f < kFields; ++f) {
    DastInfoListCache a_context(&visible_view), b_context(&visible_whole);
    TeraResult a("", 0, 1000, 255, nullptr), b("", 0, 1000, 255, nullptr);
    ASSERT_GE(view->count_context(f, &a, &a_context, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0,
                                  nullptr, DastCount::SUM, -1, nullptr),
              0);
    ASSERT_GE(whole->count_context(f, &b, &b_context, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0,
                                   nullptr, DastCount::SUM, -1, nullptr),
              0);
    EXPECT_EQ(counted(a), counted(b)) << f;
    // The records of every value.
    for (const auto& [text, n] : counted(b)) {
      if (text == kTeraBlankString) continue;
      AceAttach arena;
      uint32_t* got = nullptr;
      uint32_t* want = nullptr;
      const int x =
          view->get_multi_field(f)->get_records_by_string(text.c_str(), &got, &arena, nullptr);
      std::vector<uint32_t> ext;
      ASSERT_GE(whole->get_base_field(f)->get_records_by_string_ext(text.c_str(), &ext, nullptr),
                0);
      (void)want;
      // Asserted before `got + x` is formed below, since a negative count would give an invalid
      // range.
      ASSERT_GE(x, 0) << text;
      EXPECT_EQ(keys(view, hidden_view, std::set<uint32_t>(got, got + x)),
                keys(whole, hidden_whole, std::set<uint32_t>(ext.begin(), ext.end())))
          << f << " " << text;
    }
  }
  // Sorting the visible records, given in the order of their keys, by field 0 then field 1.
  auto sorted_keys = [&](const DastBaseRecall* b, const DastInfoList& visible) {
    AceAttach arena;
    uint32_t* ids = nullptr;
    const int n = visible.get_single(&ids, &arena);
    std::vector<uint32_t> records(ids, ids + std::max(n, 0));
    // Puts the input into an order both sides share. Records that tie on both sort fields keep
    // their input order, and record ids would not do for that: "u900" is record 41 in the view but
    // 61 in the whole base.
    std::sort(records.begin(), records.end(),
              [&](uint32_t x, uint32_t y) { return key_of(b, x) < key_of(b, y); });
    const int fields[] = {0, 1};
    // Field 0 sorts ascending and field 1 descending, so both directions run over instant, main
    // and increment records together.
    const int modes[] = {0, 1};
    EXPECT_EQ(b->sort_records(2, fields, modes, records.data(), static_cast<int>(records.size()),
                              nullptr, nullptr),
              0);
    std::vector<std::string> out;
    for (uint32_t r : records) out.push_back(key_of(b, r));
    return out;
  };
  EXPECT_EQ(sorted_keys(view, visible_view), sorted_keys(whole, visible_whole));
}

// A query that answers with a fixed quality, to see where a combined query sends an id.
class FixedQuery : public TeraQuery {
 public:
  explicit FixedQuery(int q) : q_(q) {}
  int compare(const char*) const override { return q_; }
  // Adding the id shows whether it was lowered on the way: a quality of 200 with id 12 under an
  // offset of 10 must give 202 and not 212.
  int compare(uint32_t id) const override { return q_ + static_cast<int>(id); }

 private:
  int q_;
};

TEST(DastMultiBase, IncrementalQueryRoutesByTheOffset) {
  TeraQueryRef main = TeraQueryRef::adopt(new FixedQuery(100));
  TeraQueryRef incr = TeraQueryRef::adopt(new FixedQuery(200));
  struct Case {
    TeraQuery* main;
    TeraQuery* incr;
    uint32_t offset, id;
    int want;
  };
  // The offset alone decides where an id goes. If the query on that side is null the answer is -1,
  // and the other side is not asked in its place. An offset of 0xFFFFFFFF lies above id 12, which
  // therefore stays with the main query: 100 + 12.
  const Case cases[] = {
      {main.get(), incr.get(), 10, 3, 103},            // below the offset: main
      {main.get(), incr.get(), 10, 12, 202},           // from it on: increment, lowered
      {main.get(), incr.get(), 0xFFFFFFFFu, 12, 112},  // the base-level offset
      {main.get(), nullptr, 10, 12, -1},
      {nullptr, incr.get(), 10, 3, -1},
  };
  for (const Case& c : cases) {
    TeraQueryRef q = TeraQueryRef::adopt(new IncrementalTeraQuery(c.main, c.incr, c.offset));
    EXPECT_EQ(q->compare(c.id), c.want) << c.offset << " " << c.id;
  }
  // A string has no id to route by; without a main query the increment's query answers it.
  TeraQueryRef q = TeraQueryRef::adopt(new IncrementalTeraQuery(nullptr, incr.get(), 10));
  EXPECT_EQ(q->compare("x"), 200);
}

TEST(DastMultiBase, MergedResultsDropTheIncrementsDuplicateWholeStrings) {
  TeraResult result("", 0, 1000, 255, nullptr), other("", 0, 1000, 255, nullptr);
  result.add(200, TeraCand::create_frequent_cand("anna"));
  result.add(200, new TeraCand(5u, "bert"));
  result.add(150, new TeraCand(6u, "carla"));
  other.add(220, new TeraCand(1u, "zoe"));
  other.add(200, TeraCand::create_frequent_cand("anna"));  // dropped: main has it whole
  other.add(200, new TeraCand(2u, "bert"));                // kept: main's is no range
  other.add(200, TeraCand::create_frequent_cand("dora"));  // kept
  other.add(100, new TeraCand(3u, "emil"));
  ASSERT_EQ(DastMultiBase::merge_results(&result, &other, 7), 0);
  // A multiset, because "bert" must be there twice with the same quality. Three candidates and
  // five more, less the dropped "anna", make seven.
  std::multiset<std::pair<int, std::string>> got;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) got.insert({g.qual, c.string});
  const std::multiset<std::pair<int, std::string>> want = {
      {220, "zoe"},  {200, "anna"},  {200, "bert"}, {200, "bert"},
      {200, "dora"}, {150, "carla"}, {100, "emil"}};
  EXPECT_EQ(got, want);
  // The merge takes over the other result's groups and leaves it without any, so no candidate
  // belongs to two results.
  EXPECT_EQ(other.groups, nullptr);
  // A missing second result is refused with -1.
  EXPECT_EQ(DastMultiBase::merge_results(&result, nullptr, 0), -1);
}

}  // namespace
