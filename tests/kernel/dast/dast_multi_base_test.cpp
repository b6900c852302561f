// The combined view of a main base and its increment against one base built from the same
// records: a generated file is split into a main part and an increment, each built as a base,
// and a third base holds the whole file. With the main part's records 1 .. K and the
// increment's 1 .. J, the combined record K + j is the whole base's record K + j, so every
// answer compares id for id.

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
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_multi_field.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/ace/ace_snapshot.h"
#include "testing/built_base.h"
#include "testing/quiet_reporter.h"

namespace {

constexpr int kFields = 3;

// The view is made from raw pointers to the loaded bases of main and incr. Members are destroyed
// in reverse order, so keeping view last makes it go before the bases it refers to. It is released
// through destroy(), which is why it has its own deleter.
struct Split {
  built_base::Built main, incr, whole;
  std::vector<std::vector<std::string>> rows{{}};  // by whole record id
  // Records 1 to main_rows belong to the main base and the later ones to the increment.
  uint32_t main_rows = 0;
  std::unique_ptr<DastMultiBase, void (*)(DastMultiBase*)> view{nullptr,
                                                                [](DastMultiBase* v) {
                                                                  v->destroy();
                                                                }};
};

// Writes the half-open range [from, to) as tab-separated lines. The range must start at 1 or
// later, because row 0 is a filler without columns.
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
  std::mt19937 rng(seed);
  const char* shared[] = {"anna", "bert", "carla", "dora", "emil"};
  const char* main_only[] = {"frida", "gustav"};
  const char* incr_only[] = {"hanna", "ida", "aaron"};
  for (uint32_t r = 1; r <= main_rows + incr_rows; ++r) {
    const bool in_main = r <= main_rows;
    std::vector<std::string> row;
    // Of ten picks, 0 to 5 take a value that both parts use, 6 to 8 a value of just one part, and
    // 9 leaves the field empty.
    const unsigned pick = rng() % 10;
    if (pick < 6)
      row.push_back(shared[rng() % 5]);
    else if (pick < 9)
      row.push_back(in_main ? main_only[rng() % 2] : incr_only[rng() % 3]);
    else
      row.push_back("");
    row.push_back("k" + std::to_string(rng() % 4));
    // The record number in the value makes field 2 unique within the file, so a wrong id shows up
    // as a wrong string.
    row.push_back("u" + std::to_string(r));
    s->rows.push_back(row);
  }
  s->main_rows = main_rows;
  std::vector<built_base::FieldSpec> specs;
  // All three bases get the same field specs; otherwise their answers could differ for reasons
  // that have nothing to do with the split.
  for (int f = 0; f < kFields; ++f) {
    built_base::FieldSpec spec;
    spec.name = "F" + std::to_string(f);
    spec.index_empty = true;
    specs.push_back(spec);
  }
  // With 60 main and 25 increment rows, main gets rows 1 to 60, the increment 61 to 85 and whole
  // all 85. The increment numbers its own records from 1 again.
  s->main = built_base::build(tsv_of(s->rows, 1, main_rows + 1), specs);
  s->incr = built_base::build(tsv_of(s->rows, main_rows + 1, s->rows.size()), specs);
  s->whole = built_base::build(tsv_of(s->rows, 1, s->rows.size()), specs);
  // If either part fails to build, the view stays null, so tests check it before use.
  if (s->main.rc == 0 && s->incr.rc == 0)
    s->view.reset(new DastMultiBase(s->main.loaded.get(), s->incr.loaded.get()));
  return s;
}

const Split& sample() {
  // One split of 60 and 25 records is shared by the tests that only read. A test that changes its
  // bases must call make_split itself.
  static const std::unique_ptr<Split> s = make_split(60, 25, 5);
  return *s;
}

// Turns null into a visible text, so that a missing string and an empty one compare as different
// and no std::string is made from a null pointer.
std::string value_or(const char* s) { return s ? s : "<null>"; }

using Counts = std::map<std::string, int>;

// Adds up the counts of candidates with the same string. A value split over two candidates
// therefore looks the same as one candidate with the sum, and a check for that has to be made
// separately.
Counts counted(const TeraResult& r) {
  Counts out;
  for (const TeraCand& c : r) out[value_or(c.string)] += static_cast<int>(c.info);
  return out;
}

// Every candidate's records by its string with the best quality, through `field`.
template <class Field>
std::map<std::string, std::pair<int, std::set<uint32_t>>> recalled(const Field* field,
                                                                   TeraScanGraph* graph) {
  // Walks each edge of the graph and joins candidates of the same string: the highest group
  // quality wins and the record ids are united. A null graph gives an empty map, so two missing
  // graphs compare equal.
  std::map<std::string, std::pair<int, std::set<uint32_t>>> out;
  AceAttach arena;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result)
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g) {
            auto& slot = out[value_or(c.string)];
            slot.first = std::max(slot.first, static_cast<int>(g.qual));
            // A frequent candidate adds its string and quality but no records.
            if (c.is_frequent()) continue;
            DastInfoList* list = field->get_info_list(&c, &arena);
            if (!list) {
              // A candidate whose list can't be obtained leaves this marker id, so the failure
              // shows in the comparison and does not pass for an empty list.
              slot.second.insert(0xFFFFFFFFu);
              continue;
            }
            const uint32_t* ids = nullptr;
            const int n = list->get_single(&ids, &arena);
            for (int k = 0; k < n; ++k) slot.second.insert(ids[k]);
          }
  return out;
}

TEST(DastMultiBase, RecordsAreNumberedAfterTheMainBase) {
  const Split& s = sample();
  ASSERT_EQ(s.main.rc, 0);
  ASSERT_EQ(s.incr.rc, 0);
  ASSERT_EQ(s.whole.rc, 0);
  const DastMultiBase* view = s.view.get();
  const DastBase* whole = s.whole.loaded.get();
  // Both counts include the unused record 0, so 60 and 25 records give 86.
  ASSERT_EQ(view->get_num_records(), whole->get_num_records());
  EXPECT_EQ(view->get_num_orig_records(), whole->get_num_orig_records());
  // split() is the first combined id that belongs to the increment, here 61.
  EXPECT_EQ(view->split(), s.main_rows + 1);
  EXPECT_EQ(view->get_num_fields(), kFields);
  for (uint32_t r = 1; r < view->get_num_records(); ++r) {
    AceAttach arena;
    const char* got[kFields] = {};
    const char* want[kFields] = {};
    int lengths[kFields] = {};
    ASSERT_EQ(view->get_line(r, lengths, got, &arena), kFields);
    // The whole base is called without a place for the lengths, which get_line has to accept.
    ASSERT_EQ(whole->get_line(r, nullptr, want, &arena), kFields);
    for (int f = 0; f < kFields; ++f) {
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
  // The unused record 0 is counted in both parts but only once in the view: 100 + 11 - 1 = 110.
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

  // The wanted list has n + 1 borders, and part i runs from border i up to border i + 1. For four
  // parts the main base is cut into three of 33 records, and the increment takes the last part
  // from 99 to 110.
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
    // The filler value makes a border that was never written stand out in the comparison.
    std::vector<unsigned int> out(static_cast<size_t>(c.n) + 1, 7777);
    ASSERT_EQ(view->get_record_ranges(c.n, out.data()), c.n) << c.n;
    EXPECT_EQ(out, c.want) << c.n;
  }
  unsigned int none[2] = {};
  // Zero parts can't be served and give -1.
  EXPECT_EQ(view->get_record_ranges(0, none), -1);

  // The field view's offsets: R = M, E0 = the main entries, B = the main base ids.
  const DastMultiBaseField* field = view->get_multi_field(0);
  ASSERT_NE(field, nullptr);
  const DastBaseField* main = s->main.loaded->get_base_field(0);
  const DastBaseField* incr = s->incr.loaded->get_base_field(0);
  EXPECT_EQ(field->record_offset(), 100u);
  EXPECT_EQ(field->base_offset(), main->get_all_base_ids());
  // Entry ids lose one in the sum while base ids do not, so an increment base id is shifted by the
  // full number of main base ids.
  EXPECT_EQ(field->get_num_entry_ids(), main->get_num_entry_ids() + incr->get_num_entry_ids() - 1);
  EXPECT_EQ(field->get_all_base_ids(), main->get_all_base_ids() + incr->get_all_base_ids());
  EXPECT_FALSE(field->is_incr_record(99));
  // Record 100 is the first of the increment and maps back to its record 1, while 99 still belongs
  // to the main base.
  EXPECT_TRUE(field->is_incr_record(100));
  EXPECT_EQ(field->to_incr_record(100), 1u);
  EXPECT_EQ(field->is_parallelizable(), 0);
  // Field indexes just past the end and below zero give null, not another field.
  EXPECT_EQ(view->get_multi_field(kFields), nullptr);
  EXPECT_EQ(view->get_field(-1), nullptr);
  EXPECT_EQ(view->make_abstract_copy(0), nullptr);
}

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
      const int n = field->get_base_ids(r, &ids, &arena, nullptr, 0, &from, &to, true);
      ASSERT_GE(n, 1) << r;
      // The call also reports the range of records for which the answer holds. It is half-open and
      // must contain the record asked for.
      EXPECT_TRUE(from <= r && r < to) << r << " [" << from << ", " << to << ")";
      const std::string& value = s.rows[r][static_cast<size_t>(f)];
      for (int k = 0; k < n; ++k) {
        // The empty value keeps base id 0 on both sides; other increment ids lie past B.
        if (value.empty()) {
          EXPECT_EQ(ids[k], 0u) << r;
          continue;
        }
        // A record of the increment always gets an id of the increment's range here, even if the
        // main base knows the same string. Only a lookup by string prefers the main id.
        EXPECT_EQ(field->is_incr_record(r), ids[k] >= B) << r;
        EXPECT_EQ(value_or(field->get_string_by_baseid(ids[k], &arena)), value) << r;
      }
      EXPECT_EQ(value_or(field->get_string_by_recordid(r, nullptr, nullptr, &arena, 1)), value);
      EXPECT_EQ(field->is_empty_string(r), value.empty()) << r;
      // Increment base id b is combined b + B.
      if (field->is_incr_record(r) && !value.empty()) {
        const int64_t own = incr->get_base_id(value.c_str(), nullptr);
        ASSERT_GT(own, 0);
        const int64_t combined = field->get_base_id(value.c_str(), nullptr);
        const int64_t in_main = field->main_field()->get_base_id(value.c_str(), nullptr);
        // If the main field has the string, its id is used; a negative answer means it doesn't,
        // and the increment's id is shifted. With B = 8, a string that has id 6 in the increment
        // and is missing from main is combined id 14.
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
  // The values are drawn at random, so the test looks for one that really occurs in the increment
  // before using it.
  for (const char* v : {"hanna", "ida", "aaron"})
    for (size_t r = s.main_rows + 1; r < s.rows.size() && incr_only.empty(); ++r)
      if (s.rows[r][0] == v) incr_only = v;
  ASSERT_FALSE(incr_only.empty());
  // The table keeps a pointer into incr_only, so that string must not change while the cases are
  // used. "anna" is in both parts and gives two candidates, the main one first.
  const Case cases[] = {{"anna", 2, false}, {"frida", 1, false}, {incr_only.c_str(), 1, true},
                        {"nobody", 0, false}};
  for (const Case& c : cases) {
    AceAttach arena;
    TeraCand* chain = field->get_initial_candidate(c.text, "q", &arena);
    int n = 0;
    for (TeraCand* x = chain; x; x = x->next) ++n;
    EXPECT_EQ(n, c.count) << c.text;
    if (chain) {
      // The shift tells which part a candidate came from: 0 for the main field, B for the
      // increment.
      EXPECT_EQ(chain->incr_shift, c.incr_first ? B : 0u) << c.text;
      // The second argument is attached to the text behind a bar, so "anna" becomes "anna|q".
      EXPECT_EQ(std::string(chain->string), std::string(c.text) + "|q");
      if (chain->next) EXPECT_EQ(chain->next->incr_shift, B) << c.text;
    }
    while (chain) {
      // The candidates are deleted here by the caller, and the link has to be read before its
      // candidate is gone.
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
    std::set<std::string> values;
    for (size_t r = 1; r < s.rows.size(); ++r) values.insert(s.rows[r][static_cast<size_t>(f)]);
    for (const std::string& v : values) {
      // The empty value is left out of the comparison and checked on its own after the loop.
      if (v.empty()) continue;
      AceAttach arena;
      uint32_t* got = nullptr;
      uint32_t* want = nullptr;
      const int n = s.view->get_multi_field(f)->get_records_by_string(v.c_str(), &got, &arena,
                                                                      nullptr);
      const int m = s.whole.loaded->get_base_field(f)->get_records_by_string(v.c_str(), &want,
                                                                             &arena, nullptr);
      ASSERT_EQ(n, m) << v;
      // The vectors are compared element by element, so the order of the records counts as well as
      // the set. Combined ids equal whole ids, so no translation is needed.
      EXPECT_EQ(std::vector<uint32_t>(got, got + n), std::vector<uint32_t>(want, want + m)) << v;
      const uint32_t* exact = nullptr;
      EXPECT_EQ(s.view->get_exact(f, v.c_str(), &exact, &arena, nullptr), m) << v;
      EXPECT_EQ(s.view->get_multi_field(f)->get_total_count(v.c_str(), nullptr),
                s.whole.loaded->get_base_field(f)->get_total_count(v.c_str(), nullptr));
    }
    AceAttach arena;
    const uint32_t* exact = nullptr;
    // An exact lookup of the empty string answers 0 records in each field, even in field 0, which
    // takes empty values.
    EXPECT_EQ(s.view->get_exact(f, "", &exact, &arena, nullptr), 0);
  }
}

TEST(DastMultiBase, RecallAnswersLikeOneBase) {
  QuietReporter quiet;
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  // The queries cover values of both parts, values of only one part, a nearly unique value, a
  // value that nobody has, and "ana", which is close to "anna" but equal to no value.
  const char* queries[] = {"anna", "hanna", "frida", "bert", "u17", "k2", "nobody", "ana"};
  // Guards against a test that passes without showing anything: at least one query has to find a
  // record beyond the main part.
  bool reached_increment = false;
  for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX})
  for (int f = 0; f < kFields; ++f)
    for (const char* q : queries) {
      const DastMultiBaseField* field = s.view->get_multi_field(f);
      const DastBaseField* whole = s.whole.loaded->get_base_field(f);
      std::unique_ptr<TeraScanGraph> a(
          field->full_scan_resolve(call, q, nullptr, 0, 0, nullptr));
      std::unique_ptr<TeraScanGraph> b(
          whole->full_scan_resolve(call, q, nullptr, 0, 0, nullptr));
      // Either both calls return a graph or neither does; a lone null is a difference even when
      // the other graph holds no hits.
      ASSERT_EQ(a == nullptr, b == nullptr) << q;
      const auto got = recalled(field, a.get());
      EXPECT_EQ(got, recalled(whole, b.get())) << f << " " << q << " " << call;
      for (const auto& [text, hits] : got)
        if (!hits.second.empty() && *hits.second.rbegin() > s.main_rows) reached_increment = true;
    }
  EXPECT_TRUE(reached_increment);
}

// A seeded mix of contexts: every record, none, wholly main, wholly increment, and random
// subsets across the split.
std::vector<std::vector<uint32_t>> contexts(const Split& s, std::mt19937* rng) {
  const uint32_t n = static_cast<uint32_t>(s.rows.size());
  std::vector<std::vector<uint32_t>> out;
  std::vector<uint32_t> main_part, incr_part;
  // Records are handed to one of two lists by the split, so the first two contexts lie wholly on
  // one side of it.
  for (uint32_t r = 1; r < n; ++r) (r <= s.main_rows ? main_part : incr_part).push_back(r);
  out.push_back(main_part);
  out.push_back(incr_part);
  out.push_back({});
  // Each of the six random contexts takes about one record in three, and so normally has records
  // on both sides of the split. The function returns nine lists; the context without a restriction
  // is added by the caller.
  for (int round = 0; round < 6; ++round) {
    std::vector<uint32_t> ids;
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
  // The lists stay alive for the whole loop, because each DastInfoList is given a pointer into one
  // of them.
  auto lists = contexts(s, &rng);
  // The bound is inclusive on purpose: nine lists give ten rounds, and in the last one i is past
  // the end, so no list may be read.
  for (size_t i = 0; i <= lists.size(); ++i) {
    // The last round is the unrestricted context.
    DastInfoList list = i < lists.size() ? DastInfoList(static_cast<int>(lists[i].size()),
                                                        lists[i].data(), false)
                                         : DastInfoList();
    for (int f = 0; f < kFields; ++f) {
      // Each base gets a context object of its own over the same list, which keeps the two counts
      // independent.
      DastInfoListCache a_context(&list), b_context(&list);
      TeraResult a("", 0, 1000, 255, nullptr), b("", 0, 1000, 255, nullptr);
      const int x = s.view->count_context(f, &a, &a_context, DastOptions::EXACT, 0, 0, 0, 0, 0,
                                          0, 0, nullptr, DastCount::SUM, -1, nullptr);
      const int y = s.whole.loaded->count_context(f, &b, &b_context, DastOptions::EXACT, 0, 0, 0,
                                                  0, 0, 0, 0, nullptr, DastCount::SUM, -1,
                                                  nullptr);
      EXPECT_GE(x, 0);
      EXPECT_EQ(counted(a), counted(b)) << "context " << i << " field " << f;
      // One candidate per value, in ascending order.
      std::vector<std::string> order;
      for (const TeraCand& c : a) order.push_back(value_or(c.string));
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << i << " " << f;
      // counted() folds equal strings together, so equal sizes prove that no value is split into a
      // main and an increment candidate. The sums above would not reveal that.
      EXPECT_EQ(order.size(), counted(a).size()) << i << " " << f;
      (void)y;

      // De-duplication keeps the first record of every value.
      DastInfoListCache d_context(&list), e_context(&list);
      TeraResult d("", 0, 1000, 255, nullptr), e("", 0, 1000, 255, nullptr);
      ASSERT_GE(s.view->dedup_context(f, &d, &d_context), 0);
      ASSERT_GE(s.whole.loaded->dedup_context(f, &e, &e_context), 0);
      // Collects the record ids of all candidates. A candidate without an id array adds nothing.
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

TEST(DastMultiBase, SortingOrdersLikeAPlainStableSort) {
  const Split& s = sample();
  ASSERT_NE(s.view, nullptr);
  std::mt19937 rng(3);
  // Fields are listed with the most important first, and each has a mode at the same index.
  struct Keys {
    std::vector<int> fields, modes;
  };
  // The third set sorts by field 1 descending and then by field 0 ascending. The fourth has the
  // negative field -2 in the middle, which must have no effect on the order.
  const Keys keys[] = {{{0}, {0}}, {{0}, {1}}, {{1, 0}, {1, 0}}, {{0, -2, 2}, {0, 0, 1}},
                       {{1}, {0}}};
  for (const Keys& k : keys)
    for (int round = 0; round < 4; ++round) {
      std::vector<uint32_t> records;
      for (uint32_t r = 1; r < s.rows.size(); ++r)
        if (rng() % 2) records.push_back(r);
      // The records are shuffled so that stability can be seen: ties must keep the shuffled order,
      // and an implementation that fell back on ascending ids would fail.
      std::shuffle(records.begin(), records.end(), rng);
      std::vector<uint32_t> want = records;
      std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
        for (size_t i = 0; i < k.fields.size(); ++i) {
          if (k.fields[i] < 0) continue;
          const std::string& x = s.rows[a][static_cast<size_t>(k.fields[i])];
          const std::string& y = s.rows[b][static_cast<size_t>(k.fields[i])];
          // Bit 0 of the mode reverses the order of that key only. Equal strings move on to the
          // next field, and records equal in all of them compare as ties.
          if (x != y) return (k.modes[i] & 1) ? y < x : x < y;
        }
        return false;
      });
      // The array is sorted in place, so the expected order was computed from a copy before this
      // call.
      ASSERT_EQ(s.view->sort_records(static_cast<int>(k.fields.size()), k.fields.data(),
                                     k.modes.data(), records.data(),
                                     static_cast<int>(records.size()), nullptr, nullptr),
                0);
      EXPECT_EQ(records, want) << "round " << round;
    }
  // An increment record whose string the main field knows sorts equal to it.
  const DastMultiBaseField* field = s.view->get_multi_field(0);
  for (uint32_t r = s.main_rows + 1; r < s.rows.size(); ++r) {
    const int64_t id = field->main_field()->get_base_id(s.rows[r][0].c_str(), nullptr);
    // A negative id means the main field lacks the string and 0 is the empty value; neither
    // belongs to this check.
    if (id <= 0) continue;
    AceAttach arena;
    // The secondary key starts at 1 so that the expected 0 can only come from the call. With the
    // main field's own key and a secondary of 0, the increment record ties with main records of
    // that string.
    uint32_t key = 0, secondary = 1;
    field->get_sort_keys(r, &key, &secondary, &arena, nullptr);
    EXPECT_EQ(secondary, 0u) << r;
    EXPECT_EQ(key, field->main_field()->get_lexicographic_sort_key(static_cast<uint32_t>(id)));
  }
  // Field 99 does not exist, and the sort reports -1.
  const int bad[] = {99};
  const int mode[] = {0};
  uint32_t some[] = {1, 2};
  EXPECT_EQ(s.view->sort_records(1, bad, mode, some, 2, nullptr, nullptr), -1);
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
              // Keeps the part before the first bar, so "anna|q" counts as "anna". A string
              // without a bar stays whole, because substr takes everything up to npos.
              text = text.substr(0, text.find('|'));
              int& q = out[text];
              q = std::max(q, static_cast<int>(grp.qual));
            }
    return out;
  };
  // One word both parts know, one only the increment has, a query of two words, and one without a
  // match.
  for (const char* q : {"anna", "hanna", "bert emil", "nobody"}) {
    std::unique_ptr<TeraScanGraph> a(s.view->field_detect(0, q, DastOptions::APPROX, nullptr));
    std::unique_ptr<TeraScanGraph> b(
        s.whole.loaded->field_detect(0, q, DastOptions::APPROX, nullptr));
    EXPECT_EQ(a == nullptr, b == nullptr) << q;
    EXPECT_EQ(strings(a.get()), strings(b.get())) << q;
    // Makes sure that the increment's value is really found, since two empty answers would also be
    // equal.
    if (std::string(q) == "hanna") EXPECT_EQ(strings(a.get()).count("hanna"), 1u);
  }
  // Without detectors there is nothing to detect.
  EXPECT_EQ(s.view->detector_detect("anna", ~uint64_t{0}, DastOptions::APPROX, nullptr, nullptr),
            nullptr);
}

TEST(DastMultiBase, InstantRecordsGoToTheMainBaseAndDeletionsReachBoth) {
  QuietReporter quiet;
  // This test changes the bases, so it uses a split of its own: records 1 to 30 in main and 31 to
  // 40 in the increment.
  auto s = make_split(30, 10, 17);
  ASSERT_NE(s->view, nullptr);
  DastBase* main = s->main.loaded.get();
  DastBase* incr = s->incr.loaded.get();
  // Field 2 is the index field in both bases. Its values are unique, so an added row with a known
  // value stands for a new copy of that record.
  const int id_field[] = {2};
  ASSERT_EQ(main->set_index_fields(id_field, 1, nullptr, 0), 0);
  ASSERT_EQ(incr->set_index_fields(id_field, 1, nullptr, 0), 0);
  ASSERT_EQ(main->load_instant_extension((s->main.dir + "/shared").c_str(), false, nullptr), 0);
  ASSERT_EQ(incr->load_instant_extension((s->incr.dir + "/shared").c_str(), true, nullptr), 0);
  // The view is made again once both bases have loaded their extensions. The split is still 31, as
  // nothing has been added yet.
  s->view.reset(new DastMultiBase(main, incr));
  DastMultiBase* view = s->view.get();
  EXPECT_TRUE(view->is_instant_active());
  EXPECT_EQ(view->split(), 31u);

  // A new record, and a new copy of increment record 5 (combined 35), which hides the old one.
  const char* added[] = {"zelda", "k9", "u900"};
  const char* replaced[] = {"yvonne", "k8", "u35"};
  ASSERT_GE(view->apply_instant_diff_snapshotted(added, 1, nullptr), 0);
  ASSERT_GE(view->apply_instant_diff_snapshotted(replaced, 1, nullptr), 0);
  // The snapshot is given back through the view, so the deleter holds the view. The pointer is
  // declared after the split and therefore released before the view is destroyed.
  std::unique_ptr<DastMultiSnapshot, std::function<void(DastMultiSnapshot*)>> pair(
      view->get_instant_snapshot(),
      [view](DastMultiSnapshot* p) { view->decr_instant_snapshot_ref_count(p); });
  ASSERT_NE(pair, nullptr);
  ASSERT_GE(view->activate_instant_snapshot(true, pair.get(), 0), 0);
  EXPECT_FALSE(view->is_instant_new());

  // The main base's two instant records are 31 and 32; the increment now starts at 33.
  EXPECT_EQ(view->split(), 33u);
  // The count was 30 + 10 + 1 = 41, and the two instant records make it 43.
  EXPECT_EQ(view->get_num_records(), 43u);
  EXPECT_EQ(view->get_multi_field(0)->record_offset(), 33u);
  AceAttach arena;
  const char* text = nullptr;
  ASSERT_EQ(view->get_single_field(0, 31, &text, &arena), 0);
  EXPECT_EQ(value_or(text), "zelda");
  // Combined 33 is now record 1 of the increment, whose value is "u31", the 31st row of the file.
  ASSERT_EQ(view->get_single_field(2, 33, &text, &arena), 0);
  EXPECT_EQ(value_or(text), "u31");
  uint32_t* records = nullptr;
  // Both copies are still found by value: the new one is main record 32, and the old one is
  // increment record 5, now at 33 + 5 - 1 = 37.
  ASSERT_EQ(view->get_multi_field(2)->get_records_by_string("u35", &records, &arena, nullptr), 2);
  EXPECT_EQ(records[0], 32u);
  EXPECT_EQ(records[1], 37u);
  DastInfoList hidden = view->make_instant_delset(&arena);
  // Only the replaced copy is hidden. The new copy 32 and the neighbour 36, which is increment
  // record 4, stay visible.
  EXPECT_TRUE(hidden.has(37));
  EXPECT_FALSE(hidden.has(32));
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

// A query that answers with a fixed quality, to see where a combined query sends an id.
class FixedQuery : public TeraQuery {
 public:
  explicit FixedQuery(int q) : q_(q) {}
  int compare(const char*) const override { return q_; }
  // Adding the id lets the result show both which query was asked and which id reached it: 202
  // means the increment's query was asked with id 2.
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
  // With offset 10, id 3 stays in main and gives 100 + 3, while id 12 becomes 12 - 10 = 2 in the
  // increment. With the largest offset id 12 goes to main unchanged. If the query responsible for
  // the id is null, the answer is -1, and the other query is not tried.
  const Case cases[] = {
      {main.get(), incr.get(), 10, 3, 103},      // below the offset: main
      {main.get(), incr.get(), 10, 12, 202},     // from it on: increment, lowered
      {main.get(), incr.get(), 0xFFFFFFFFu, 12, 112},  // the base-level offset
      {main.get(), nullptr, 10, 12, -1},
      {nullptr, incr.get(), 10, 3, -1},
  };
  for (const Case& c : cases) {
    TeraQueryRef q = TeraQueryRef::adopt(new IncrementalTeraQuery(c.main, c.incr, c.offset));
    EXPECT_EQ(q->compare(c.id), c.want) << c.offset << " " << c.id;
  }
  // A string has no id to route by, so with no main query the increment's query answers.
  TeraQueryRef q = TeraQueryRef::adopt(new IncrementalTeraQuery(nullptr, incr.get(), 10));
  EXPECT_EQ(q->compare("x"), 200);
}

TEST(DastMultiBase, MergedResultsDropTheIncrementsDuplicateWholeStrings) {
  TeraResult result("", 0, 1000, 255, nullptr), other("", 0, 1000, 255, nullptr);
  result.add(200, TeraCand::create_frequent_cand("anna"));
  result.add(200, new TeraCand(5u, "bert"));
  result.add(150, new TeraCand(6u, "carla"));
  // The qualities lie above, within and below those already in the result, so the merge has to
  // place groups at both ends and join the existing group of 200.
  other.add(220, new TeraCand(1u, "zoe"));
  other.add(200, TeraCand::create_frequent_cand("anna"));   // dropped: main has it whole
  other.add(200, new TeraCand(2u, "bert"));                 // kept: main's is no range
  other.add(200, TeraCand::create_frequent_cand("dora"));   // kept
  other.add(100, new TeraCand(3u, "emil"));
  ASSERT_EQ(DastMultiBase::merge_results(&result, &other, 7), 0);
  // A multiset is needed because "bert" must appear twice with quality 200, and a plain set would
  // hide a lost copy. Three and five candidates less the dropped one leave seven.
  std::multiset<std::pair<int, std::string>> got;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) got.insert({g.qual, c.string});
  const std::multiset<std::pair<int, std::string>> want = {
      {220, "zoe"}, {200, "anna"}, {200, "bert"}, {200, "bert"},
      {200, "dora"}, {150, "carla"}, {100, "emil"}};
  EXPECT_EQ(got, want);
  // The merge takes the groups out of the second result, which is left without any.
  EXPECT_EQ(other.groups, nullptr);
  // A missing second result is refused with -1.
  EXPECT_EQ(DastMultiBase::merge_results(&result, nullptr, 0), -1);
}

}  // namespace
