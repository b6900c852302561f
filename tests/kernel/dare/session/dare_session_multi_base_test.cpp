// Sessions over the combined view of a main base and its increment answer as sessions over one
// base built from the whole file: a generated file of persons is split into a main part (the
// first records) and an increment (the rest), each built as a base, and a third base holds the
// whole file. With the main part's records 1 .. K, combined record K + j is the increment's
// record j and the whole base's record K + j, so suggestions compare id for id.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_context_map.h"
#include "kernel/dast/records/dast_info_list.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/succeeded.h"
#include "testing/syllable_words.h"

namespace {

constexpr int kRecords = 3000;
constexpr int kMain = 2600;  // records 2601 .. 3000 are the increment's

struct Person {
  std::string name, first, city;
};

std::string word(std::mt19937& rng, int syllables) {
  return syllable_word(rng, syllables);
}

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
      const std::string city = rng() % 50 == 0          ? ""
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
  const Page pages[] = {{"1-3000", 0, 60, false},
                        {"1-3000", 2500, 2700, false},
                        {"1-3000", 0, 80, true},
                        {"2500-2700|1-40", -1, -1, false},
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
      std::unique_ptr<DastResult> rv(
          over_view->get_row(p.list, c.keys, p.from, p.to, p.reverse, 0));
      std::unique_ptr<DastResult> rw(
          over_whole->get_row(p.list, c.keys, p.from, p.to, p.reverse, 0));
      ASSERT_TRUE(rv) << c.keys << " " << p.list;
      ASSERT_TRUE(rw) << c.keys << " " << p.list;
      ASSERT_GT(rw->get_num_suggs(), 0) << c.keys << " " << p.list;
      EXPECT_EQ(rows_of(*rv), rows_of(*rw))
          << c.keys << " " << c.limits << " " << p.list << " " << p.from << " " << p.reverse;
    }
  }
}

// --- sorting the records of a level ---------------------------------------------------------

// Bases whose CITY is an interval field, each presorted, so that a level over CITY holds one
// record per city of the base. A city of both parts is one level record of the whole base and
// two of the view (the main one, then the increment's), so pages cannot compare one to one.
// Names are unique, so no two level records tie on a key made of names.
struct LevelBases {
  built_base::Built main, incr, whole;
  DastMultiBase* view = nullptr;  // one reference, never dropped (the bases live as long)
};

constexpr uint64_t kCityLevel = 0x4;

const LevelBases& level_bases() {
  static const LevelBases* b = [] {
    std::set<std::string> names;
    std::string main_tsv, incr_tsv;
    auto take = [&](int from, int to, std::string* out) {
      for (int i = from; i < to; ++i) {
        const Person& p = persons()[static_cast<size_t>(i)];
        if (names.insert(p.name).second) *out += p.name + "\t" + p.first + "\t" + p.city + "\n";
      }
    };
    take(0, 500, &main_tsv);
    take(kMain, kMain + 150, &incr_tsv);
    std::vector<built_base::FieldSpec> fields = specs();
    fields[2].type = "advanced|optimized|full|original";
    built_base::Options sorted;
    sorted.sort_level = "FULL";
    auto* out = new LevelBases;
    out->main = built_base::build(main_tsv, fields, sorted);
    out->incr = built_base::build(incr_tsv, fields, sorted);
    out->whole = built_base::build(main_tsv + incr_tsv, fields, sorted);
    if (out->main.rc == 0 && out->incr.rc == 0)
      out->view = new DastMultiBase(out->main.loaded.get(), out->incr.loaded.get());
    return out;
  }();
  return *b;
}

// A level record as the plain reference sees it: its members' strings by record id.
struct LevelRecord {
  uint32_t id = 0;
  bool incr = false;  // a level record of the view's increment
  std::map<uint32_t, std::vector<std::string>> members;
};

// Every level record of `level` with its members read from `records`, the base below it.
std::vector<LevelRecord> level_records(const DastBaseRecall& level, const DastBaseRecall& records,
                                       uint32_t incr_from) {
  std::vector<LevelRecord> out;
  AceAttach arena;
  for (uint32_t l = 1; l < level.get_num_records(); ++l) {
    uint32_t one = l;
    const DastInfoList set(1, &one, false);
    DastInfoList* members = level.get_context_map()->reverse(set, &arena);
    uint32_t* ids = nullptr;
    const int n = members ? members->get_single(&ids, &arena) : -1;
    LevelRecord r;
    r.id = l;
    r.incr = l >= incr_from;
    for (int i = 0; i < n; ++i) {
      auto& strings = r.members[ids[i]];
      for (int f = 0; f < 3; ++f) {
        const char* text = nullptr;
        EXPECT_SETUP(records.get_single_field(f, ids[i], &text, &arena));
        strings.emplace_back(text ? text : "");
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// One sort key as the reference applies it: field, descending, FIRST / MIN / MAX.
struct RefKey {
  int field;
  bool descending;
  int mode;
};

std::string key_of(const LevelRecord& r, const RefKey& k) {
  if (r.members.empty()) return "";
  std::string best = r.members.begin()->second[static_cast<size_t>(k.field)];
  if (k.mode == kSortFirst) return best;
  for (const auto& [id, strings] : r.members) {
    const std::string& s = strings[static_cast<size_t>(k.field)];
    if (k.mode == kSortMin ? s < best : s > best) best = s;
  }
  return best;
}

// The level records in input order (ascending), stably sorted by the keys.
std::vector<uint32_t> reference_order(const std::vector<LevelRecord>& level,
                                      const std::vector<RefKey>& keys) {
  std::vector<const LevelRecord*> order;
  for (const LevelRecord& r : level) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [&](const LevelRecord* a, const LevelRecord* b) {
    for (const RefKey& k : keys) {
      const std::string x = key_of(*a, k), y = key_of(*b, k);
      if (x != y) return k.descending ? y < x : x < y;
    }
    return false;
  });
  std::vector<uint32_t> ids;
  for (const LevelRecord* r : order) ids.push_back(r->id);
  return ids;
}

// get_row over the CITY level of the view and of the whole base: each orders its level records
// as the plain reference does (the key of a level record is the first, smallest or largest of
// its members' strings), and with one key the view's order is the whole base's once each
// city keeps only the level record whose key the whole base's record has.
TEST(DastSessionMultiBase, LevelSortsFollowTheMembersAsOneBase) {
  const LevelBases& b = level_bases();
  ASSERT_EQ(b.main.rc, 0);
  ASSERT_EQ(b.incr.rc, 0);
  ASSERT_EQ(b.whole.rc, 0);
  ASSERT_NE(b.view, nullptr);
  struct Case {
    const char* keys;
    int mode;           // the mode given to get_row
    const char* named;  // a named sorter's field, or null
    int named_mode;
    std::vector<RefKey> ref;  // the keys as the reference applies them
  };
  const Case cases[] = {
      {"NAME", kSortMin, nullptr, 0, {{0, false, kSortMin}}},
      {"-NAME", kSortMin, nullptr, 0, {{0, true, kSortMin}}},
      {">NAME", kSortFirst, nullptr, 0, {{0, false, kSortMax}}},
      {"-<NAME", kSortMax, nullptr, 0, {{0, true, kSortMin}}},
      {"NAME", kSortFirst, nullptr, 0, {{0, false, kSortFirst}}},
      {"-NAME", 0, nullptr, 0, {{0, true, kSortFirst}}},  // no mode: the first member's
      {"NAME", 0, "NAME", kSortMax, {{0, false, kSortMax}}},
      {"-NAME", kSortMax, "NAME", kSortMin, {{0, true, kSortMin}}},
      {"CITY", kSortMin, nullptr, 0, {{2, false, kSortMin}}},
      {"FIRSTNAME NAME", kSortMin, nullptr, 0, {{1, false, kSortMin}, {0, false, kSortMin}}},
      {"-FIRSTNAME >NAME",
       kSortFirst,
       "FIRSTNAME",
       kSortMax,
       {{1, true, kSortMax}, {0, false, kSortMax}}},
  };
  auto level_session = [](DastBaseRecall* base, const Case& c) {
    auto s = session_over(base);
    if (s && c.named) s->add_context_sort_key(c.named, c.named_mode);
    if (s && s->set_abstraction(kCityLevel) < 0) return std::unique_ptr<DastSession>();
    return s;
  };
  for (const Case& c : cases) {
    auto over_view = level_session(b.view, c);
    auto over_whole = level_session(b.whole.loaded.get(), c);
    ASSERT_TRUE(over_view) << c.keys;
    ASSERT_TRUE(over_whole) << c.keys;
    const auto* view_level = dynamic_cast<const DastMultiBase*>(over_view->get_base());
    ASSERT_NE(view_level, nullptr);
    const std::vector<LevelRecord> in_view =
        level_records(*view_level, *b.view, view_level->split());
    const std::vector<LevelRecord> in_whole =
        level_records(*over_whole->get_base(), *b.whole.loaded, 0xFFFFFFFFu);
    // The reference is sound: every record in one level record of one city and one part.
    for (const auto* level : {&in_view, &in_whole}) {
      std::set<uint32_t> seen;
      for (const LevelRecord& r : *level) {
        ASSERT_FALSE(r.members.empty()) << r.id;
        for (const auto& [id, strings] : r.members) {
          EXPECT_TRUE(seen.insert(id).second) << id;
          EXPECT_EQ(strings[2], r.members.begin()->second[2]) << r.id;
          if (level == &in_view) EXPECT_EQ(id >= b.main.loaded->get_num_records(), r.incr) << r.id;
        }
      }
      EXPECT_EQ(seen.size() + 1, b.whole.loaded->get_num_records());
    }
    std::map<std::string, std::string> whole_key;  // by city
    for (const LevelRecord& r : in_whole)
      whole_key[r.members.begin()->second[2]] = key_of(r, c.ref[0]);
    std::vector<std::vector<uint32_t>> got;
    for (DastSession* s : {over_view.get(), over_whole.get()}) {
      std::unique_ptr<DastResult> rows(s->get_row(nullptr, c.keys, -1, -1, false, c.mode));
      ASSERT_TRUE(rows) << c.keys;
      got.emplace_back();
      for (int i = 0; i < rows->get_num_suggs(); ++i)
        got.back().push_back(rows->get_sugg(i)->get_record_id());
    }
    EXPECT_EQ(got[0], reference_order(in_view, c.ref)) << c.keys << " " << c.mode;
    EXPECT_EQ(got[1], reference_order(in_whole, c.ref)) << c.keys << " " << c.mode;
    if (c.ref.size() != 1 || c.ref[0].field == 2) continue;
    // One key: each city's level record of the whole base has the key of one of the view's.
    std::vector<std::string> view_cities, whole_cities;
    for (uint32_t id : got[0]) {
      const LevelRecord& r = in_view[id - 1];
      const std::string& city = r.members.begin()->second[2];
      if (key_of(r, c.ref[0]) == whole_key[city]) view_cities.push_back(city);
    }
    for (uint32_t id : got[1]) whole_cities.push_back(in_whole[id - 1].members.begin()->second[2]);
    EXPECT_EQ(view_cities, whole_cities) << c.keys << " " << c.mode;
  }
}

// A sorter's filter leaves out the members outside it: sorting the level records by the
// smallest or largest name among the members it keeps, on the view's level (the filter cut
// for each base) and on the whole base's, against the reference over the kept members. The
// filter keeps the same persons on both, about two in three; level records that keep none
// have no key.
TEST(DastSessionMultiBase, LevelSortersKeepToTheirFilter) {
  const LevelBases& b = level_bases();
  ASSERT_NE(b.view, nullptr);
  DastBaseRecall* levels[] = {b.view->make_abstract_copy(kCityLevel),
                              b.whole.loaded->make_abstract_copy(kCityLevel)};
  const DastBaseRecall* records[] = {b.view, b.whole.loaded.get()};
  ASSERT_NE(levels[0], nullptr);
  ASSERT_NE(levels[1], nullptr);
  for (int mode : {kSortMin, kSortMax, kSortFirst})
    for (int descending : {0, 1})
      for (int side = 0; side < 2; ++side) {
        const uint32_t incr_from =
            side == 0 ? static_cast<const DastMultiBase*>(levels[0])->split() : 0xFFFFFFFFu;
        std::vector<LevelRecord> level = level_records(*levels[side], *records[side], incr_from);
        std::vector<uint32_t> kept;
        for (LevelRecord& r : level) {
          for (auto it = r.members.begin(); it != r.members.end();) {
            const bool keep = std::hash<std::string>()(it->second[0]) % 3 != 0;
            if (keep) kept.push_back(it->first);
            it = keep ? std::next(it) : r.members.erase(it);
          }
        }
        std::sort(kept.begin(), kept.end());
        // No kept member: no key, after every key (first when descending).
        std::vector<uint32_t> want;
        std::vector<LevelRecord> keyed, unkeyed;
        for (LevelRecord& r : level) (r.members.empty() ? unkeyed : keyed).push_back(r);
        want = reference_order(keyed, {{0, descending != 0, mode}});
        for (const LevelRecord& r : unkeyed)
          want.insert(
              descending ? want.begin() + static_cast<long>(&r - unkeyed.data()) : want.end(),
              r.id);
        const DastInfoList filter(static_cast<int>(kept.size()), kept.data(), false);
        std::unique_ptr<ContextSorter> sorter(make_abstraction_sorter(mode));
        sorter->filter = &filter;
        if (side == 1)
          static_cast<const DastBaseField*>(levels[1]->get_field(0))
              ->init_context_sorter(sorter.get(),
                                    new AbstractionsMapping(levels[1]->get_context_map()));
        std::vector<uint32_t> ids;
        for (const LevelRecord& r : level) ids.push_back(r.id);
        const int fields[] = {0};
        const int modes[] = {descending | mode};
        ContextSorter* sorters[] = {sorter.get()};
        ASSERT_EQ(levels[side]->sort_records(1, fields, modes, ids.data(),
                                             static_cast<int>(ids.size()), sorters, nullptr),
                  0);
        EXPECT_EQ(ids, want) << side << " " << mode << " " << descending;
      }
}

// A level record shows its group's values: the level's field (CITY) the group's value, a field
// without map of its own the value of the group's first record. The reference walks the
// records of the base below the level, a group starting where CITY changes and where the
// increment begins, on one base and on the view; `get_line`, `get_single_field` and the rows
// of a session over the level each answer the same.
TEST(DastSessionMultiBase, LevelRecordsShowTheirGroupsValues) {
  const LevelBases& b = level_bases();
  ASSERT_EQ(b.whole.rc, 0);
  ASSERT_NE(b.view, nullptr);
  DastBaseRecall* bases[] = {b.whole.loaded.get(), b.view};
  for (DastBaseRecall* records : bases) {
    const uint32_t split = records == b.view ? b.view->split() : records->get_num_records();
    AceAttach arena;
    std::vector<std::vector<std::string>> want;  // by level record - 1, by field
    for (uint32_t r = 1; r < records->get_num_records(); ++r) {
      std::vector<std::string> line(3);
      for (int f = 0; f < 3; ++f) {
        const char* text = nullptr;
        ASSERT_EQ(records->get_single_field(f, r, &text, &arena), 0);
        line[static_cast<size_t>(f)] = text ? text : "";
      }
      if (want.empty() || r == split || line[2] != want.back()[2]) want.push_back(line);
    }
    DastBaseRecall* level = records->make_abstract_copy(kCityLevel);
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->get_num_records(), want.size() + 1);
    for (uint32_t l = 1; l < level->get_num_records(); ++l) {
      const std::vector<std::string>& row = want[l - 1];
      const char* line[3] = {};
      int lengths[3] = {};
      ASSERT_EQ(level->get_line(l, lengths, line, &arena), 3);
      for (int f = 0; f < 3; ++f) {
        const char* single = nullptr;
        ASSERT_EQ(level->get_single_field(f, l, &single, &arena), 0);
        EXPECT_EQ(std::string(line[f] ? line[f] : ""), row[static_cast<size_t>(f)])
            << (records == b.view) << " " << l << " " << f;
        EXPECT_EQ(std::string(single ? single : ""), row[static_cast<size_t>(f)]);
      }
    }
    auto s = session_over(records);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->set_abstraction(kCityLevel), 0);
    std::unique_ptr<DastResult> rows(s->get_row(nullptr, nullptr, -1, -1, false, 0));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->get_num_suggs(), static_cast<int>(want.size()));
    for (int i = 0; i < rows->get_num_suggs(); ++i) {
      const DastSuggestion* row = rows->get_sugg(i);
      ASSERT_GE(row->get_record_id(), 1u);
      ASSERT_LE(row->get_record_id(), want.size());
      for (int f = 0; f < 3; ++f)
        EXPECT_EQ(std::string(row->get_field(f) ? row->get_field(f) : ""),
                  want[row->get_record_id() - 1][static_cast<size_t>(f)])
            << (records == b.view) << " " << row->get_record_id() << " " << f;
    }
  }
}

}  // namespace
