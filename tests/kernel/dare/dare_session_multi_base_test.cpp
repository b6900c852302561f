// Sessions over the combined view of a main base and its increment answer as sessions over one
// base built from the whole file: a generated file of persons is split into a main part (the
// first records) and an increment (the rest), each built as a base, and a third base holds the
// whole file. With the main part's records 1 .. K, combined record K + j is the increment's
// record j and the whole base's record K + j, so suggestions compare id for id.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dare/dare_multi_query.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_options.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/syllable_words.h"

namespace {

constexpr int kRecords = 3000;
constexpr int kMain = 2600;  // records 2601 .. 3000 are the increment's

struct Person {
  std::string name, first, city;
};

std::string word(std::mt19937& rng, int syllables) { return syllable_word(rng, syllables); }

// Distinct records; cities are shared by many, a city is empty now and then, and some first
// names and cities occur only in the increment.
const std::vector<Person>& persons() {
  static const std::vector<Person> all = [] {
    std::mt19937 rng(2024);
    std::vector<std::string> cities, late_cities;
    for (int i = 0; i < 40; ++i) cities.push_back(word(rng, 2 + static_cast<int>(rng() % 2)));
    for (int i = 0; i < 5; ++i) late_cities.push_back(word(rng, 4));
    std::vector<Person> out;
    std::set<std::string> seen;
    while (static_cast<int>(out.size()) < kRecords) {
      const bool late = static_cast<int>(out.size()) >= kMain;
      const std::string city = rng() % 50 == 0           ? ""
                               : late && rng() % 4 == 0 ? late_cities[rng() % late_cities.size()]
                                                        : cities[rng() % cities.size()];
      Person p{word(rng, 3), word(rng, 2), city};
      if (seen.insert(p.name + "|" + p.first + "|" + p.city).second) out.push_back(p);
    }
    return out;
  }();
  return all;
}

std::string tsv_of(int from, int to) {
  std::string tsv;
  for (int i = from; i < to; ++i) {
    const Person& p = persons()[static_cast<size_t>(i)];
    tsv += p.name + "\t" + p.first + "\t" + p.city + "\n";
  }
  return tsv;
}

std::vector<built_base::FieldSpec> specs() {
  std::vector<built_base::FieldSpec> out(3);
  const char* names[] = {"NAME", "FIRSTNAME", "CITY"};
  for (int i = 0; i < 3; ++i) {
    out[static_cast<size_t>(i)].name = names[i];
    out[static_cast<size_t>(i)].method = "Edit";
    out[static_cast<size_t>(i)].map = dime_test::letters();
  }
  return out;
}

struct Bases {
  built_base::Built main, incr, whole;
  DastMultiBase* view = nullptr;  // one reference, never dropped (the bases live as long)
};

const Bases& bases() {
  static const Bases* b = [] {
    auto* out = new Bases;
    out->main = built_base::build(tsv_of(0, kMain), specs());
    out->incr = built_base::build(tsv_of(kMain, kRecords), specs());
    out->whole = built_base::build(tsv_of(0, kRecords), specs());
    if (out->main.rc == 0 && out->incr.rc == 0)
      out->view = new DastMultiBase(out->main.loaded.get(), out->incr.loaded.get());
    return out;
  }();
  return *b;
}

const char* kTemplate =
    "RUNTIME\t5000\nFIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tFIRSTNAME\t{\n\t\tBUILD_"
    "FIELD\tFIRSTNAME\n\t}\n\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{"
    "\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&FIRSTNAME&CITY)\n\t\t\tFIELDS\t{\n\t\t\t\tNAME\t{\n"
    "\t\t\t\t\tWEIGHT\t100\n\t\t\t\t}\n\t\t\t\tFIRSTNAME\t{\n\t\t\t\t\tWEIGHT\t80\n\t\t\t\t}\n\t\t"
    "\t}\n\t\t}\n\t}\n}\n";

std::unique_ptr<DastSession> session_over(DastBaseRecall* base) {
  auto s = std::make_unique<DastSession>(base, false);
  if (s->config_session(kTemplate, nullptr) < 0) return nullptr;
  return s;
}

// One letter of a value swapped with its neighbour.
std::string misspell(std::string s, std::mt19937& rng) {
  if (s.size() < 3) return s;
  const size_t at = 1 + rng() % (s.size() - 2);
  std::swap(s[at], s[at - 1]);
  return s;
}

// A suggestion as compared: record, quality, and every field's string and quality.
using Row = std::tuple<uint32_t, int, std::vector<std::string>, std::vector<int>>;

std::vector<Row> rows_of(const DastResult& r) {
  std::vector<Row> out;
  for (int i = 0; i < r.get_num_suggs(); ++i) {
    const DastSuggestion* sg = r.get_sugg(i);
    std::vector<std::string> fields;
    std::vector<int> qualities;
    for (int f = 0; f < 3; ++f) {
      const char* text = sg->get_field(f);
      fields.emplace_back(text ? text : "<null>");
      qualities.push_back(sg->get_field_quality(f));
    }
    out.emplace_back(sg->get_record_id(), sg->get_quality(), fields, qualities);
  }
  return out;
}

TEST(DastSessionMultiBase, ViewCountsTheWholeFile) {
  const Bases& b = bases();
  ASSERT_EQ(b.main.rc, 0);
  ASSERT_EQ(b.incr.rc, 0);
  ASSERT_EQ(b.whole.rc, 0);
  ASSERT_NE(b.view, nullptr);
  EXPECT_EQ(b.view->get_num_records(), b.whole.loaded->get_num_records());
  EXPECT_EQ(b.view->split(), static_cast<uint32_t>(kMain + 1));
}

// The central check: misspelt three-field searches, some of them of increment records, give
// the same suggestions (records, qualities, strings) through the view as through one base.
TEST(DastSessionMultiBase, MisspeltSearchesAnswerAsOneBase) {
  const Bases& b = bases();
  ASSERT_NE(b.view, nullptr);
  ASSERT_EQ(b.whole.rc, 0);
  auto over_view = session_over(b.view);
  auto over_whole = session_over(b.whole.loaded.get());
  ASSERT_TRUE(over_view);
  ASSERT_TRUE(over_whole);
  std::mt19937 rng(31);
  int from_increment = 0, found = 0;
  for (int round = 0; round < 32; ++round) {
    // Every other round searches an increment record.
    const uint32_t source = round % 2 ? 1 + kMain + rng() % (kRecords - kMain) : 1 + rng() % kMain;
    const Person& p = persons()[source - 1];
    if (p.city.empty()) continue;
    const std::string q[] = {misspell(p.name, rng), misspell(p.first, rng), misspell(p.city, rng)};
    // Some rounds leave the name out, or the name and the city: first names and cities hold
    // many records each, so the result lists many suggestions of several qualities.
    const int kind = round % 4;  // 0, 1: all three fields; 2: no name; 3: the first name only
    const char* queries[] = {kind >= 2 ? nullptr : q[0].c_str(), q[1].c_str(),
                             kind == 3 ? nullptr : q[2].c_str()};
    const char* modes[] = {kind >= 2 ? "EMPTY" : "APPROX", "APPROX",
                           kind == 3 ? "EMPTY" : "APPROX"};
    std::unique_ptr<DastSession> a(over_view->clone(false, nullptr));
    std::unique_ptr<DastSession> w(over_whole->clone(false, nullptr));
    ASSERT_TRUE(a);
    ASSERT_TRUE(w);
    // A long list of weaker suggestions too, so that more than the best record compares.
    for (DastSession* s : {a.get(), w.get()}) {
      s->set_min_conf(0);
      s->set_max_dist(255);
      s->set_num_suggs(40);
    }
    DareMultiQuery qa(3, queries, modes), qw(3, queries, modes);
    std::unique_ptr<DastResult> ra(a->search(&qa, 0, nullptr));
    std::unique_ptr<DastResult> rw(w->search(&qw, 0, nullptr));
    ASSERT_TRUE(ra) << round;
    ASSERT_TRUE(rw) << round;
    const std::vector<Row> got = rows_of(*ra), want = rows_of(*rw);
    EXPECT_EQ(got, want) << round << " " << q[0] << " " << q[1] << " " << q[2];
    for (int f = 0; f < 3; ++f)
      EXPECT_EQ(ra->get_field_status(f)->get_status(), rw->get_field_status(f)->get_status())
          << round << " " << f;
    EXPECT_EQ(ra->get_size_context(), rw->get_size_context()) << round;
    bool hit = false;
    for (const Row& r : got) hit = hit || std::get<0>(r) == source;
    found += hit ? 1 : 0;
    if (hit && source > static_cast<uint32_t>(kMain)) ++from_increment;
  }
  // The searches reach their records, increment records among them.
  EXPECT_GE(found, 16);
  EXPECT_GE(from_increment, 6);
}

// Selecting by a first name restricts both sessions' contexts to the same records, and a
// search inside them answers alike.
TEST(DastSessionMultiBase, SelectionThenSearchAnswersAsOneBase) {
  const Bases& b = bases();
  ASSERT_NE(b.view, nullptr);
  auto over_view = session_over(b.view);
  auto over_whole = session_over(b.whole.loaded.get());
  ASSERT_TRUE(over_view);
  ASSERT_TRUE(over_whole);
  // A first name that both parts hold.
  const Person& late = persons()[kRecords - 3];
  const char* queries[] = {nullptr, late.first.c_str(), nullptr};
  const char* modes[] = {"EMPTY", "EXACT", "EMPTY"};
  DareMultiQuery qa(3, queries, modes), qw(3, queries, modes);
  ASSERT_EQ(over_view->multi_select(&qa, nullptr), 0);
  ASSERT_EQ(over_whole->multi_select(&qw, nullptr), 0);
  ASSERT_GT(over_whole->get_context_size(), 0);
  EXPECT_EQ(over_view->get_context_size(), over_whole->get_context_size());
  std::mt19937 rng(5);
  const std::string name = misspell(late.name, rng);
  const char* search[] = {name.c_str(), nullptr, late.city.c_str()};
  const char* search_modes[] = {"APPROX", "EMPTY", "APPROX"};
  DareMultiQuery sa(3, search, search_modes), sw(3, search, search_modes);
  std::unique_ptr<DastResult> ra(over_view->search(&sa, 0, nullptr));
  std::unique_ptr<DastResult> rw(over_whole->search(&sw, 0, nullptr));
  ASSERT_TRUE(ra);
  ASSERT_TRUE(rw);
  EXPECT_EQ(rows_of(*ra), rows_of(*rw));
  ASSERT_GT(ra->get_num_suggs(), 0);
  EXPECT_EQ(ra->get_sugg(0)->get_record_id(), static_cast<uint32_t>(kRecords - 2));
}

// Sort keys read inside limits (a field in ARRAYOP with a query) page the records as one base
// does: values of both parts fall inside the limits, some increment values only between main
// ones, and records without a value inside them tie and keep their order. A named abstraction
// sorter on the field takes the limits instead; without a level it keys no record, so there the
// ties and the next keys decide.
TEST(DastSessionMultiBase, LimitSortsPageAsOneBase) {
  const Bases& b = bases();
  ASSERT_NE(b.view, nullptr);
  struct Case {
    const char* field;
    const char* limits;
    const char* keys;
    int sorter;  // the mode of a named sorter on `field`, 0 for none
  };
  const Case cases[] = {
      {"CITY", "a-k", "CITY", 0},
      {"CITY", "d-s", "-CITY NAME", 0},
      {"FIRSTNAME", "b-m", "FIRSTNAME -NAME", 0},
      {"CITY", "c-p", "CITY FIRSTNAME", kSortMin},
      {"FIRSTNAME", "a-t", "-FIRSTNAME CITY", kSortMax},
      {"CITY", "a-z", "+CITY -NAME", kSortFirst},
  };
  struct Page {
    const char* list;
    int from, to;
    bool reverse;
  };
  const Page pages[] = {{"1-3000", 0, 60, false},      {"1-3000", 2500, 2700, false},
                        {"1-3000", 0, 80, true},       {"2500-2700|1-40", -1, -1, false},
                        {"2990-3000|2-9", 3, 12, true}};
  for (const Case& c : cases) {
    auto over_view = session_over(b.view);
    auto over_whole = session_over(b.whole.loaded.get());
    ASSERT_TRUE(over_view);
    ASSERT_TRUE(over_whole);
    for (DastSession* s : {over_view.get(), over_whole.get()}) {
      if (c.sorter) ASSERT_GT(s->add_context_sort_key(c.field, c.sorter), 0);
      ASSERT_EQ(s->update(c.field, c.limits, DastOptions::ARRAYOP, false, nullptr), 0) << c.keys;
    }
    for (const Page& p : pages) {
      std::unique_ptr<DastResult> rv(over_view->get_row(p.list, c.keys, p.from, p.to, p.reverse, 0));
      std::unique_ptr<DastResult> rw(
          over_whole->get_row(p.list, c.keys, p.from, p.to, p.reverse, 0));
      ASSERT_TRUE(rv) << c.keys << " " << p.list;
      ASSERT_TRUE(rw) << c.keys << " " << p.list;
      ASSERT_GT(rw->get_num_suggs(), 0) << c.keys << " " << p.list;
      EXPECT_EQ(rows_of(*rv), rows_of(*rw)) << c.keys << " " << c.limits << " " << p.list << " "
                                            << p.from << " " << p.reverse;
    }
  }
}

}  // namespace
