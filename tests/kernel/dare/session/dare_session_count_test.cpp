// Counting a field's values over the session's context, checked against the base's own count,
// and reshaping the context by one field.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

namespace {

using dare_session_test::kNumBound;
using dare_session_test::make_session;
using dare_session_test::template_text;

// Builds the template session once, on the first call, and hands out a fresh clone each time, so a
// selection made in one test does not reach the next. If the template cannot be built the result
// is null, which is why callers assert the pointer first. In this logic NAME and KEY share an OR
// group, while CITY stands in the AND beside it.
std::unique_ptr<DastSession> live() {
  static std::unique_ptr<DastSession> tmpl = make_session(template_text("((NAME|KEY)&CITY)"));
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// "value:count" of a field's alternatives, in order.
std::string alts(const DastResult* r, int field) {
  std::string out;
  // A null result skips the loop and gives an empty string. Otherwise every alternative ends in a
  // comma, e.g. "berlin:7,bonn:4,", the same form direct() produces, so the two can be compared as
  // plain strings.
  for (int i = 0; r && i < r->get_num_alts(field); ++i)
    out += std::string(r->get_alt(field, i)->get_rep()) + ":" +
           std::to_string(r->get_alt(field, i)->get_num_hits()) + ",";
  return out;
}

// The base's count over the session's context, without the session, best group first.
std::string direct(DastSession* s, const char* name, int action = DastCount::SUM,
                   const char* related = nullptr) {
  // Goes through the session only to find the base field ids and the current context, then asks
  // the base itself. That makes it an independent reference for DastSession::count. It reads the
  // context at the moment of the call, so it must run before any step that changes the context it
  // is meant to describe.
  const DareSessionField* f = s->get_config().get_session_field(name);
  // Without a related field the id passed on is -1. With one, it is the id of the base field
  // behind the related field's first dare field.
  const int rel =
      related ? s->get_config().get_session_field(related)->get_dare_field(0)->get_base_field_id()
              : -1;
  TeraResult r("", 0, 100, 255, nullptr);
  const int rc = s->get_base()->count_context(
      f->get_dare_field(0)->get_base_field_id(), &r, s->get_context().get_info_list_cache(),
      DastOptions::EMPTY, 0, 0, 0, 0, 0, 0, 0, nullptr, action, rel, nullptr);
  // A failed count becomes a word without colon or comma, so it cannot equal a list of
  // "value:count," entries and the comparing test fails visibly.
  if (rc < 0) return "failed";
  std::vector<std::string> groups;
  for (const TeraCandGroup& g : r.group_list()) {
    std::string one;
    for (const TeraCand& c : g) {
      const uint32_t* infos = nullptr;
      // The count of a value is the first entry of the candidate's info array, not the number of
      // entries n. With no entries it is taken as 0.
      const int n = c.get(&infos);
      // A null string and an empty string are different values here and get different markers, so
      // an undefined field and a blank one stay apart in the compared text.
      const char* v = c.string ? (*c.string ? c.string : "-BLANK-") : "%%%UNDEF%%%";
      one += std::string(v) + ":" + std::to_string(n > 0 ? infos[0] : 0) + ",";
    }
    groups.push_back(one);
  }
  std::string out;
  // The groups are joined back to front, while candidates within one group keep their order.
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) out += *g;
  return out;
}

// Adds up the hits of all alternatives of a field. Unlike alts() it needs a non-null result, so
// the tests assert the pointer before calling it.
int hits_sum(const DastResult* r, int field) {
  int sum = 0;
  for (int i = 0; i < r->get_num_alts(field); ++i) sum += r->get_alt(field, i)->get_num_hits();
  return sum;
}

// Position of CITY among the session's fields, used as the index into results, multi-queries and
// the input focus.
constexpr int kCity = 1;

TEST(DastSessionCount, CountsTheContextAsTheBaseDoes) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  auto s = live();
  ASSERT_TRUE(s);
  DastSession::CountRequest plain;
  std::unique_ptr<DastResult> all(s->count("CITY", plain));
  ASSERT_TRUE(all);
  EXPECT_EQ(alts(all.get(), kCity), direct(s.get(), "CITY"));
  // Record ids start at 1 while the record count includes id 0, hence the minus one. The sum can
  // match the records only because each has exactly one city; a field with several values per
  // record would exceed it.
  EXPECT_EQ(hits_sum(all.get(), kCity), static_cast<int>(s->get_num_records()) - 1)
      << "one city per record";
  // A plain request sorts by value in forward order, which is marker 2.
  EXPECT_EQ(all->get_alt_sort(kCity), 2);
  EXPECT_EQ(all->get_alt_field(), kCity);
  EXPECT_EQ(s->get_input_focus(), kCity);
  for (int i = 0; i < all->get_num_alts(kCity); ++i) {
    EXPECT_EQ(all->get_alt(kCity, i)->get_status(), 4);
    EXPECT_EQ(all->get_alt(kCity, i)->get_quality(), 255);
  }
  // Within a context selected by another field.
  ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  // Only the selection makes NAME restrict the context; the update before it just runs the query.
  // From here both count() and direct() see the smaller record set.
  ASSERT_EQ(s->select("NAME"), 0);
  std::unique_ptr<DastResult> within(s->count("CITY", plain));
  ASSERT_TRUE(within);
  EXPECT_EQ(alts(within.get(), kCity), direct(s.get(), "CITY"));
  EXPECT_EQ(hits_sum(within.get(), kCity), static_cast<int>(s->get_context_size()));
}

TEST(DastSessionCount, AFieldRestrictingTheContextIsNotCountedAgainstItself) {
  auto s = live();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->update("CITY", "berlin", DastOptions::APPROX, false, nullptr), 0);
  ASSERT_EQ(s->select("CITY"), 0);
  const int64_t selected = s->get_context_size();
  ASSERT_GT(selected, 0);
  // Query and mode repeat what CITY already holds, so the field counts as unchanged and keeps its
  // selection. A differing request would change the field and release it.
  DastSession::CountRequest same;
  same.query = "berlin";
  same.mode = DastOptions::APPROX;
  std::unique_ptr<DastResult> r(s->count("CITY", same));
  ASSERT_TRUE(r);
  EXPECT_EQ(alts(r.get(), kCity), direct(s.get(), "CITY"));
  EXPECT_EQ(hits_sum(r.get(), kCity), selected);
  EXPECT_GT(s->get_config().get_session_field("CITY")->event, 0) << "still selecting";
  // A count without query empties the field's query, which releases the context.
  std::unique_ptr<DastResult> none(s->count("CITY", DastSession::CountRequest()));
  ASSERT_TRUE(none);
  EXPECT_EQ(s->get_config().get_session_field("CITY")->query, nullptr);
  EXPECT_TRUE(s->get_context().get_list().is_unrestricted());
  EXPECT_EQ(hits_sum(none.get(), kCity), static_cast<int>(s->get_num_records()) - 1);
}

TEST(DastSessionCount, AQueryCountsOnlyTheValuesItFinds) {
  auto s = live();
  ASSERT_TRUE(s);
  // Nothing is selected in this session, so the count over the context equals the total over the
  // whole base and can serve as the expected value.
  const std::string want = "berlin:" + std::to_string(s->get_total_count("CITY", "berlin")) + ",";
  for (int mode : {DastOptions::APPROX, DastOptions::DETECT0, DastOptions::DETECT5}) {
    DastSession::CountRequest q;
    // A misspelling of "berlin": each mode must find the one intended city and no other value, and
    // the field must keep the query as typed rather than the value found.
    q.query = "berlni";
    q.mode = mode;
    std::unique_ptr<DastResult> r(s->count("CITY", q));
    ASSERT_TRUE(r) << mode;
    EXPECT_EQ(alts(r.get(), kCity), want) << mode;
    EXPECT_STREQ(s->get_config().get_session_field("CITY")->query, "berlni");
  }
}

TEST(DastSessionCount, OrderMarkersAndRelations) {
  auto s = live();
  ASSERT_TRUE(s);
  struct Case {
    bool freq_sort, reverse;
    int marker;
  };
  // The size of the marker tells the sort key, 1 for frequency and 2 for value; a negative sign
  // means reversed. Frequency sort with reverse therefore gives -1.
  const Case cases[] = {{true, false, 1}, {true, true, -1}, {false, false, 2}, {false, true, -2}};
  for (const auto& c : cases) {
    DastSession::CountRequest q;
    q.freq_sort = c.freq_sort;
    q.reverse = c.reverse;
    std::unique_ptr<DastResult> r(s->count("CITY", q));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_alt_sort(kCity), c.marker);
    if (c.freq_sort) {
      for (int i = 1; i < r->get_num_alts(kCity); ++i) {
        // Compares neighbours only, and with non-strict relations because two cities may have
        // equally many records.
        const int a = r->get_alt(kCity, i - 1)->get_num_hits(),
                  b = r->get_alt(kCity, i)->get_num_hits();
        if (c.reverse) {
          EXPECT_LE(a, b) << "least frequent first";
        } else {
          EXPECT_GE(a, b);
        }
      }
    }
  }
  struct Relation {
    const char* word;
    const char* field;
    int action;  // -1: counted without relation
  };
  // A null or an empty related field switches the relation off even though the word "SUM" is
  // given, so the first two rows expect the plain count.
  const Relation relations[] = {{"SUM", nullptr, -1},
                                {"SUM", "", -1},
                                {"MIN", "WORD", DastCount::MIN},
                                {"MAX", "WORD", DastCount::MAX},
                                {"DEDUP", "WORD", DastCount::DEDUP},
                                {"SUM", "WORD", DastCount::SUM}};
  for (const auto& rel : relations) {
    DastSession::CountRequest q;
    q.relation = rel.word;
    q.rel_field = rel.field;
    std::unique_ptr<DastResult> r(s->count("CITY", q));
    ASSERT_TRUE(r) << rel.word;
    const std::string want =
        rel.action < 0 ? direct(s.get(), "CITY") : direct(s.get(), "CITY", rel.action, rel.field);
    EXPECT_EQ(alts(r.get(), kCity), want) << rel.word;
  }
  // These calls pass no reporter, so the messages go to the default one, which is captured here.
  CaptureDefault warned;
  DastSession::CountRequest bad;
  bad.relation = "AVERAGE";
  bad.rel_field = "WORD";
  EXPECT_EQ(s->count("CITY", bad), nullptr);
  EXPECT_NE(warned.all().find("AVERAGE"), std::string::npos) << "the word is named";
  // The relation word is made valid again, so this failure can come only from the unknown related
  // field.
  bad.relation = "SUM";
  bad.rel_field = "NOPE";
  EXPECT_EQ(s->count("CITY", bad), nullptr);
  EXPECT_EQ(s->count("NOPE", DastSession::CountRequest()), nullptr);
  EXPECT_NE(warned.all().find("Unrecognized session field: NOPE"), std::string::npos);
}

TEST(DastSessionCount, FieldsThatCannotCount) {
  auto s = live();
  ASSERT_TRUE(s);
  CaptureReporter rep;
  // A known field that cannot count still yields a result, without alternatives but with field
  // statuses, plus a warning. An unknown name yields null instead. Reshaping has no such middle
  // way: both commands return -1 for either kind of field.
  std::unique_ptr<DastResult> r(s->count("CTRL", DastSession::CountRequest(), &rep));
  ASSERT_TRUE(r) << "an empty result with the statuses";
  EXPECT_NE(rep.all().find("Trying to count on non-countable field 'CTRL'. Counting requires "
                           "advanced featureset or countable index method."),
            std::string::npos)
      << rep.all();
  EXPECT_EQ(r->get_num_alts(dare_session_test::kControl), 0);
  EXPECT_TRUE(r->get_field_status(0));
  EXPECT_EQ(s->dedup_context("CTRL", false, nullptr), -1);
  EXPECT_EQ(s->widen_context("CTRL", nullptr), -1);
  EXPECT_EQ(s->dedup_context("NOPE", false, nullptr), -1);
}

TEST(DastSessionCount, CrossCountSkipsEmptyModesAndControlFields) {
  auto s = live();
  ASSERT_TRUE(s);
  // One slot per bound field plus one for the control field. Slots that are not set below must
  // come back without alternatives.
  DareMultiQuery q(kNumBound + 1);
  EXPECT_SETUP(q.set_mode(kCity, DastOptions::EXACT));
  EXPECT_SETUP(q.set_query(kCity, ""));
  // The control field gets a real mode and query on purpose: it has to be skipped for its kind,
  // not for lack of a query.
  EXPECT_SETUP(q.set_mode(dare_session_test::kControl, DastOptions::EXACT));
  EXPECT_SETUP(q.set_query(dare_session_test::kControl, "1-5"));
  // Only CITY, index 1, asks for frequency order; the remaining entries are initialised to false.
  // This gives the descending counts and the sort marker 1 checked below.
  bool freq[kNumBound + 1] = {false, true};
  std::unique_ptr<DastResult> r(s->cross_count(&q, freq, nullptr, 100, false));
  ASSERT_TRUE(r);
  EXPECT_GT(r->get_num_alts(kCity), 0);
  EXPECT_EQ(hits_sum(r.get(), kCity), static_cast<int>(s->get_num_records()) - 1);
  for (int i = 1; i < r->get_num_alts(kCity); ++i)
    EXPECT_GE(r->get_alt(kCity, i - 1)->get_num_hits(), r->get_alt(kCity, i)->get_num_hits());
  for (int f : {0, 2, 3, 4, dare_session_test::kControl}) EXPECT_EQ(r->get_num_alts(f), 0) << f;
  EXPECT_EQ(r->get_alt_sort(kCity), 1);
}

TEST(DastSessionCount, DedupAndWidenReshapeTheContext) {
  auto s = live();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  ASSERT_EQ(s->select("NAME"), 0);
  {
    // The base refuses an interval field by throwing: the command fails instead.
    CaptureDefault quiet;
    EXPECT_EQ(s->dedup_context("CITY", true, nullptr), -1);
    EXPECT_NE(quiet.all().find("interval"), std::string::npos) << quiet.all();
  }
  // WORD is missing from the logic of live(), so a template with WORD in its own AND branch is
  // needed for it to restrict the context.
  auto tmpl = make_session(template_text("((NAME|KEY)&CITY&WORD)"));
  ASSERT_TRUE(tmpl);
  s = tmpl->clone(false, nullptr);
  ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  ASSERT_EQ(s->select("NAME"), 0);
  // Taken before the deduplication, which shrinks the context and with it the counts.
  const std::string words = direct(s.get(), "WORD");
  ASSERT_EQ(s->dedup_context("WORD", false, nullptr), 0);
  DareSessionField* word = s->get_config().get_session_field("WORD");
  // The field's query is replaced by a marker word, and its event shows that it now takes part in
  // restricting the context.
  EXPECT_STREQ(word->query, "COUNT_DEDUP");
  EXPECT_GT(word->event, 0);
  const int64_t kept = s->get_context_size();
  // direct() writes one comma per value, so counting commas counts distinct words: "tea:3,tree:5,"
  // means two records are kept.
  EXPECT_EQ(kept, static_cast<int64_t>(std::count(words.begin(), words.end(), ',')))
      << "one record per word of the context";
  EXPECT_EQ(s->dedup_context("WORD", false, nullptr), 0) << "unchanged: nothing to do";
  EXPECT_EQ(s->get_context_size(), kept);
  EXPECT_TRUE(s->get_history().undo_list()->is_stamp()) << "no change recorded";
  // Widening by CITY into KEY: every record sharing a city of the context.
  std::unique_ptr<DastSession> w(tmpl->clone(false, nullptr));
  ASSERT_EQ(w->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  ASSERT_EQ(w->select("NAME"), 0);
  const int64_t before = w->get_context_size();
  const std::string cities_before = direct(w.get(), "CITY");
  // CITY supplies the values and KEY receives the resulting records. KEY shares an OR group with
  // NAME, so its records are not cut down to NAME's selection as they would be in a separate AND
  // branch.
  ASSERT_EQ(w->widen_context("CITY", "KEY"), 0);
  DareSessionField* key = w->get_config().get_session_field("KEY");
  EXPECT_STREQ(key->query, "COUNT_WIDEN");
  EXPECT_GT(key->event, 0);
  EXPECT_EQ(w->get_config().get_session_field("CITY")->query, nullptr);
  EXPECT_GE(w->get_context_size(), before);
  // The same cities, each with all its records.
  const std::string names = cities_before, widened = direct(w.get(), "CITY");
  // Strips the counts and sorts, since widening raises counts and may thereby reorder the values:
  // "bonn:2,berlin:3," becomes berlin, bonn. It relies on the comma after each value and on values
  // holding no colon or comma themselves.
  auto values = [](const std::string& counted) {
    std::vector<std::string> out;
    for (size_t p = 0; p < counted.size();) {
      const size_t colon = counted.find(':', p), comma = counted.find(',', p);
      out.push_back(counted.substr(p, colon - p));
      p = comma + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(values(widened), values(names));
  EXPECT_EQ(w->widen_context("CITY", "NOPE"), -1);
}

// The field being reshaped gives up its own restriction first. When it was the only one (or
// there was none), deduplication works over the whole base and widening leaves the whole base,
// instead of refusing or emptying the context.
TEST(DastSessionCount, ReshapingByTheOnlyRestrictingField) {
  auto tmpl = make_session(template_text("((NAME|KEY)&CITY&WORD)"));
  ASSERT_TRUE(tmpl);
  const int64_t whole = tmpl->get_num_records() - 1;
  std::string every_word;
  {
    std::unique_ptr<DastSession> fresh(tmpl->clone(false, nullptr));
    every_word = direct(fresh.get(), "WORD");
  }
  const int64_t words = static_cast<int64_t>(std::count(every_word.begin(), every_word.end(), ','));
  // Keeps the expected sizes distinguishable: with one word, or as many words as records, a
  // deduplicated context could not be told from a trivial or an untouched one.
  ASSERT_GT(words, 1);
  ASSERT_LT(words, whole);
  uint32_t first[30];
  // Ids 1 to 30, because 0 is not a record id.
  for (uint32_t i = 0; i < 30; ++i) first[i] = i + 1;
  const DastInfoList some(30, first, false);
  struct Case {
    const char* what;
    std::function<void(DastSession*)> setup;
    int64_t deduped;  // the context after dedup_context("WORD"); -1: fewer than before
    int64_t widened;  // the context after widen_context("WORD"); -1: at least as before
  };
  // The assertions return from this lambda only, not from the calling test, which goes on after a
  // failure here.
  auto select_word = [](DastSession* s) {
    ASSERT_EQ(s->update("WORD", "tree", DastOptions::EXACT, false, nullptr), 0);
    ASSERT_EQ(s->select("WORD"), 0);
    ASSERT_GT(s->get_context_size(), 0);
  };
  const Case cases[] = {
      {"fresh session", [](DastSession*) {}, words, whole},
      {"only the field's own selection", select_word, words, whole},
      {"a default context", [&](DastSession* s) { s->set_default_context(&some); }, -1, -1},
  };
  for (const Case& c : cases) {
    for (const bool widen : {false, true}) {
      // Each case and direction starts from its own clone, because both commands leave the context
      // changed.
      std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
      ASSERT_TRUE(s) << c.what;
      c.setup(s.get());
      // Measured after the setup, as the relative checks compare with the context the command
      // actually met.
      const int64_t size = s->get_context_size();
      CaptureDefault quiet;
      const int rc =
          widen ? s->widen_context("WORD", nullptr) : s->dedup_context("WORD", false, nullptr);
      ASSERT_EQ(rc, 0) << c.what << (widen ? " widen" : " dedup") << quiet.all();
      const int64_t after = s->get_context_size();
      const int64_t want = widen ? c.widened : c.deduped;
      if (want >= 0) {
        EXPECT_EQ(after, want) << c.what << (widen ? " widen" : " dedup");
      } else if (widen) {
        EXPECT_GE(after, size) << c.what;
      } else {
        EXPECT_LT(after, size) << c.what << ": one record per word";
        EXPECT_GT(after, 0) << c.what;
      }
      if (widen && want >= 0) {
        EXPECT_EQ(s->get_config().get_session_field("WORD")->query, nullptr) << c.what;
        // Whole again: the next selection restricts from the whole base.
        select_word(s.get());
      }
    }
  }
  // Widening into another field: the receiver holds no restriction either.
  std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
  select_word(s.get());
  ASSERT_EQ(s->widen_context("WORD", "KEY"), 0);
  EXPECT_EQ(s->get_context_size(), whole);
  const DareSessionField* key = s->get_config().get_session_field("KEY");
  // The message is streamed only on failure, and then the query is known to be non-null, so
  // printing it is well defined.
  EXPECT_TRUE(!key->query || !*key->query) << key->query;
}

TEST(DastSessionCount, TotalCountsAndReshapedQualities) {
  auto s = live();
  ASSERT_TRUE(s);
  CaptureDefault warned;
  // Unknown names and indexes both give -1, which cannot be mistaken for a value that occurs zero
  // times. The two lookups report with different texts.
  EXPECT_EQ(s->get_total_count("NOPE", "x"), -1);
  EXPECT_NE(warned.all().find("Session field 'NOPE' could not be found."), std::string::npos);
  EXPECT_EQ(s->get_total_count(99, "x"), -1);
  EXPECT_NE(warned.all().find("Session field with index 99 could not be found."),
            std::string::npos);
  const DareSessionField* city = s->get_config().get_session_field("CITY");
  EXPECT_EQ(s->get_total_count("CITY", "berlin"), city->get_total_count("berlin", nullptr));
  EXPECT_EQ(s->get_total_count(kCity, "berlin"), city->get_total_count("berlin", nullptr));
  const DareField* d = city->get_dare_field(0);
  // Covers both ends of the quality range and two points between; without the empty-value flag the
  // session must pass on the curve of the field's first dare field.
  for (int q : {0, 100, 200, 255})
    EXPECT_EQ(s->reshape_quality("CITY", q, false), d->reshape(q)) << q;
  // The flag alone changes nothing while no default value is set. After 77 is set below, the
  // flagged call returns 77 whatever the curve gives for 100, and the unflagged call still follows
  // the curve.
  EXPECT_EQ(s->reshape_quality("CITY", 100, true), d->reshape(100)) << "no empty-value confidence";
  ASSERT_EQ(s->set_field_def_value("CITY", 77), 1);
  EXPECT_EQ(s->reshape_quality("CITY", 100, true), 77);
  EXPECT_EQ(s->reshape_quality("CITY", 100, false), d->reshape(100));
}

}  // namespace
