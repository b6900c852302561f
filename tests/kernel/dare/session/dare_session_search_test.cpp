// A session dialogue end to end over a generated base of persons: misspelt searches find the
// records they were misspelt from, and the result types, statuses, samples and the cached copy
// are what a client reads.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/syllable_words.h"

namespace {

// persons() collects exactly this many different records, and the tests use it as the upper bound
// when drawing an id.
constexpr int kRecords = 10000;

// One line of the base. The members stand in the order of its columns, which is also the order of
// the field positions 0, 1 and 2 in queries and results.
struct Person {
  std::string name, first, city;
};

std::string word(std::mt19937& rng, int syllables) {
  return syllable_word(rng, syllables);
}

// Every record differs from the others; a city is empty now and then.
const std::vector<Person>& persons() {
  // The table is made on first use and kept. The fixed seed gives the same people on every run, so
  // the base and the expected values always agree.
  static const std::vector<Person> all = [] {
    std::mt19937 rng(1995);
    std::vector<std::string> cities;
    for (int i = 0; i < 60; ++i) cities.push_back(word(rng, 2 + static_cast<int>(rng() % 2)));
    std::vector<Person> out;
    std::set<std::string> seen;
    while (static_cast<int>(out.size()) < kRecords) {
      // The parts of a braced list are evaluated from left to right, so the draws have a fixed
      // order. One person in about 50 gets no city.
      Person p{word(rng, 3), word(rng, 2), rng() % 50 == 0 ? "" : cities[rng() % cities.size()]};
      // A triple seen before is dropped and drawn again. The bars keep the parts apart, so that
      // two triples cannot run together into one key.
      if (seen.insert(p.name + "|" + p.first + "|" + p.city).second) out.push_back(p);
    }
    return out;
  }();
  return all;
}

const built_base::Built& base() {
  static const built_base::Built b = [] {
    std::string tsv;
    // The lines are written in table order, and the tests rely on it: record id n is persons()[n -
    // 1].
    for (const Person& p : persons()) tsv += p.name + "\t" + p.first + "\t" + p.city + "\n";
    std::vector<built_base::FieldSpec> specs(3);
    const char* names[] = {"NAME", "FIRSTNAME", "CITY"};
    for (int i = 0; i < 3; ++i) {
      specs[static_cast<size_t>(i)].name = names[i];
      specs[static_cast<size_t>(i)].method = "Edit";
      specs[static_cast<size_t>(i)].map = dime_test::letters();
    }
    return built_base::build(tsv, specs);
  }();
  return b;
}

// The logic joins all three fields with "&". NAME is given the weight 100 and FIRSTNAME 80, while
// CITY has no entry in that list.
const char* kTemplate =
    "RUNTIME\t5000\nFIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tFIRSTNAME\t{\n\t\tBUILD_"
    "FIELD\tFIRSTNAME\n\t}\n\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{"
    "\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&FIRSTNAME&CITY)\n\t\t\tFIELDS\t{\n\t\t\t\tNAME\t{\n"
    "\t\t\t\t\tWEIGHT\t100\n\t\t\t\t}\n\t\t\t\tFIRSTNAME\t{\n\t\t\t\t\tWEIGHT\t80\n\t\t\t\t}\n\t\t"
    "\t}\n\t\t}\n\t}\n}\n";

// The template is configured once and held by a plain pointer for the rest of the process. A
// negative return from the configuration gives null here and on each later call; otherwise the
// caller owns a new clone.
std::unique_ptr<DastSession> live() {
  static DastSession* tmpl = [] {
    auto* t = new DastSession(base().loaded.get(), false);
    if (t->config_session(kTemplate, nullptr) < 0) {
      delete t;
      return static_cast<DastSession*>(nullptr);
    }
    return t;
  }();
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// One letter of a value swapped with its neighbour.
std::string misspell(std::string s, std::mt19937& rng) {
  // Shorter strings come back unchanged; for two letters the modulus below would be zero.
  if (s.size() < 3) return s;
  // The position runs from 1 to size - 2, so the last letter stays where it is. For "berlin" it is
  // 1 to 4, and 4 gives "beriln". Two equal neighbours leave the word as it was.
  const size_t at = 1 + rng() % (s.size() - 2);
  std::swap(s[at], s[at - 1]);
  return s;
}

TEST(DastSessionSearch, MisspeltSearchesFindTheirRecords) {
  ASSERT_EQ(base().rc, 0);
  std::mt19937 rng(12);
  for (int round = 0; round < 8; ++round) {
    auto s = live();
    ASSERT_TRUE(s);
    const uint32_t source = 1 + rng() % kRecords;
    const Person& p = persons()[source - 1];
    // Without a city there would be nothing to misspell for the third field, so such a round is
    // skipped.
    if (p.city.empty()) continue;
    const std::string q[] = {misspell(p.name, rng), misspell(p.first, rng), misspell(p.city, rng)};
    // These pointers lead into the strings of q, which therefore has to stay in place while the
    // query is in use.
    const char* queries[] = {q[0].c_str(), q[1].c_str(), q[2].c_str()};
    const char* modes[] = {"APPROX", "APPROX", "APPROX"};
    DareMultiQuery query(3, queries, modes);
    std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
    ASSERT_TRUE(r) << round;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(r->get_field_status(i)->get_status(), DastStatus::GREEN) << round << " " << i;
    ASSERT_GT(r->get_num_suggs(), 0) << round;
    bool found = false;
    for (int i = 0; i < r->get_num_suggs(); ++i) {
      const DastSuggestion* sg = r->get_sugg(i);
      if (i > 0) EXPECT_GE(r->get_sugg(i - 1)->get_quality(), sg->get_quality());
      // Each suggestion is checked against the table, not just the one looked for: its id must
      // lead to the very person whose values it shows.
      const Person& got = persons()[sg->get_record_id() - 1];
      EXPECT_EQ(std::string(sg->get_field(0)), got.name);
      EXPECT_EQ(std::string(sg->get_field(1)), got.first);
      EXPECT_EQ(std::string(sg->get_field(2)), got.city);
      found = found || sg->get_record_id() == source;
    }
    EXPECT_TRUE(found) << round << " " << q[0] << " " << q[1] << " " << q[2];
    // A search ranks records but selects none, so the context is still the whole base. The record
    // count is one higher than the number of people.
    EXPECT_EQ(r->get_size_context(), s->get_num_records() - 1);
  }
}

// Which parts each result type fills, and the cached copy equal to the result but for the
// candidate sort modes.
TEST(DastSessionSearch, ResultTypesAndTheCachedCopy) {
  ASSERT_EQ(base().rc, 0);
  const Person& p = persons()[41];
  struct Case {
    int type;
    bool strings, qualities, alternatives;
  };
  // The types add up from 1 for strings, 2 for qualities and 4 for alternatives: 3 is 1 + 2, and 7
  // is all of them.
  const Case cases[] = {{1, true, false, false},
                        {3, true, true, false},
                        {4, false, false, true},
                        {7, true, true, true}};
  for (const Case& c : cases) {
    auto s = live();
    ASSERT_TRUE(s);
    // The type has to be set before the search, which fills the result accordingly.
    s->set_result_type(c.type);
    const char* queries[] = {p.name.c_str(), p.first.c_str(), p.city.c_str()};
    const char* modes[] = {"APPROX", "APPROX", "APPROX"};
    DareMultiQuery query(3, queries, modes);
    std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
    ASSERT_TRUE(r);
    std::unique_ptr<DastResult> cached(s->get_cached_result());
    ASSERT_TRUE(cached);
    ASSERT_GT(r->get_num_suggs(), 0);
    for (int f = 0; f < 3; ++f) {
      const DastSuggestion* sg = r->get_sugg(0);
      const char* text = sg->get_field(f);
      // A null and an empty text both count as not filled.
      EXPECT_EQ(text != nullptr && *text != 0, c.strings) << c.type << " " << f;
      EXPECT_EQ(sg->get_field_quality(f) > 0, c.qualities) << c.type << " " << f;
      EXPECT_EQ(r->get_num_alts(f) > 0, c.alternatives) << c.type << " " << f;
      if (c.alternatives) {
        // The sort mode is checked on the returned result alone, since the cached copy may differ
        // in it.
        EXPECT_EQ(r->get_alt_sort(f), 4);
        EXPECT_EQ(cached->get_num_alts(f), r->get_num_alts(f));
        for (int a = 0; a < r->get_num_alts(f); ++a)
          EXPECT_STREQ(cached->get_alt(f, a)->get_rep(), r->get_alt(f, a)->get_rep());
      }
      EXPECT_EQ(cached->get_field_status(f)->get_status(), r->get_field_status(f)->get_status());
    }
    const int n = std::min(cached->get_num_suggs(), r->get_num_suggs());
    // The cached copy holds no more suggestions than the session's own limit, so it can be shorter
    // than the result. The rows are compared up to the shorter length.
    EXPECT_EQ(cached->get_num_suggs(), std::min(r->get_num_suggs(), s->get_num_suggs()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(cached->get_sugg(i)->get_record_id(), r->get_sugg(i)->get_record_id());
      for (int f = 0; f < 3; ++f) {
        EXPECT_STREQ(cached->get_sugg(i)->get_field(f), r->get_sugg(i)->get_field(f));
        EXPECT_EQ(cached->get_sugg(i)->get_field_quality(f), r->get_sugg(i)->get_field_quality(f));
      }
    }
  }
}

// A sample of the whole base ends with "..." and unknown hits; one of a few records, some of
// them without a value, starts with "-BLANK-".
TEST(DastSessionSearch, SampleFlags) {
  ASSERT_EQ(base().rc, 0);
  auto s = live();
  ASSERT_TRUE(s);
  std::unique_ptr<DastResult> names(s->generate_sample("NAME"));
  ASSERT_TRUE(names);
  // Alternatives are stored by field position, and NAME is at 0.
  const int n = names->get_num_alts(0);
  ASSERT_GT(n, 1);
  int more = 0;
  for (int i = 0; i < n; ++i) {
    const DastCandidate* c = names->get_alt(0, i);
    if (std::string(c->get_rep()) == "...") {
      ++more;
      EXPECT_EQ(c->get_quality(), -1);
      EXPECT_EQ(c->get_num_hits(), DastCandidate::kMoreValues);
    } else {
      // A hit count of -1 stands for unknown; the "..." entry has a marker value of its own
      // instead.
      EXPECT_EQ(c->get_num_hits(), -1) << c->get_rep();
    }
  }
  EXPECT_EQ(more, 1);
  // Within the records of one first name (one of them without a city) the cities are few.
  const Person* without = nullptr;
  // The first person without a city supplies the first name, so the selection below holds at least
  // one record with a blank city.
  for (const Person& p : persons())
    if (p.city.empty()) {
      without = &p;
      break;
    }
  ASSERT_TRUE(without);
  // Fields that take no part get a null query and the mode EMPTY; the arrays still need an entry
  // for each position.
  const char* queries[] = {nullptr, without->first.c_str(), nullptr};
  const char* modes[] = {"EMPTY", "EXACT", "EMPTY"};
  DareMultiQuery by_first(3, queries, modes);
  ASSERT_EQ(s->multi_select(&by_first, nullptr), 0);
  ASSERT_GT(s->get_context_size(), 0);
  // The context must be smaller than the base but not empty, otherwise the sample below would not
  // be one of a narrowed set.
  ASSERT_LT(s->get_context_size(), kRecords);
  std::unique_ptr<DastResult> cities(s->generate_sample("CITY"));
  ASSERT_TRUE(cities);
  int blanks = 0;
  for (int i = 0; i < cities->get_num_alts(2); ++i) {
    const DastCandidate* c = cities->get_alt(2, i);
    if (std::string(c->get_rep()) == "-BLANK-") {
      ++blanks;
      EXPECT_EQ(c->get_quality(), 255);
      EXPECT_EQ(c->get_num_hits(), 1);
    }
    EXPECT_NE(std::string(c->get_rep()), "...");
  }
  EXPECT_EQ(blanks, 1);
  // The result names the field it was sampled for by position, which is 2 for CITY.
  EXPECT_EQ(cities->get_alt_field(), 2);
}

}  // namespace

namespace {

// The dialogue of a host: misspelt searches with the alternatives of a focus field, then the
// city corrected by an exact update and the records of that city selected. A city no record
// holds selects nothing, one that records hold exactly its records, with single-field
// parallelism on and off.
TEST(DastSessionSearch, SelectingACityAfterSearchesTakesItsRecordsOnly) {
  ASSERT_EQ(base().rc, 0);
  // The switch is set through the class and not through a session, so the value found here is put
  // back at the end for the tests that follow.
  const int saved = DastParallelResource::get_single_field_parallel();
  // The generator runs on through both passes, so the second pass searches for other people than
  // the first.
  std::mt19937 rng(2026);
  for (int parallel = 0; parallel < 2; ++parallel) {
    DastParallelResource::set_single_field_parallel(parallel);
    std::string real_city;
    auto s = live();
    ASSERT_TRUE(s);
    for (int round = 0; round < 3; ++round) {
      const Person& p = persons()[rng() % kRecords];
      // The first city drawn that is not empty is kept for the selection, since an empty one could
      // not serve as an exact query.
      if (real_city.empty()) real_city = p.city;
      const std::string q[] = {misspell(p.name, rng), misspell(p.first, rng),
                               misspell(p.city, rng)};
      const char* queries[] = {q[0].c_str(), q[1].c_str(), q[2].c_str()};
      const char* modes[] = {"APPROX", "APPROX", "APPROX"};
      DareMultiQuery query(3, queries, modes);
      std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
      ASSERT_TRUE(r) << round;
      ASSERT_EQ(s->update_focus_result(r.get(), "NAME"), 0) << round;
    }
    ASSERT_FALSE(real_city.empty());
    int64_t holding = 0;
    // Each comparison adds 0 or 1, which counts the holders of the city straight from the table,
    // independently of the session.
    for (const Person& p : persons()) holding += p.city == real_city;
    // The unknown city comes first, so the real one is selected from a session whose context has
    // just become empty. Its records must come back in full.
    for (const auto& [city, expected] :
         {std::pair<std::string, int64_t>{"sxash", 0}, {real_city, holding}}) {
      const std::string what = city + " parallel " + std::to_string(parallel);
      ASSERT_EQ(s->update("CITY", city.c_str(), DastOptions::EXACT, false, nullptr), 0) << what;
      const char* only_city[] = {nullptr, nullptr, city.c_str()};
      const char* select_modes[] = {"EMPTY", "EMPTY", "EXACT"};
      DareMultiQuery by_city(3, only_city, select_modes);
      // Selecting nothing is not an error: the call returns 0 for the unknown city as well, and
      // only the context size tells the two apart.
      ASSERT_EQ(s->multi_select(&by_city, nullptr), 0) << what;
      EXPECT_EQ(s->get_context_size(), expected) << what;
    }
  }
  DastParallelResource::set_single_field_parallel(saved);
}

}  // namespace
