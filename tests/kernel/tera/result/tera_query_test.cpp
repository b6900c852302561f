/*
 * Checks the query classes that score candidates: their reference counts, the handles that hold
 * them, and the scores of merged, mixed, forced-exact, standard, scan and amortized queries.
 * FixedQuery supplies known answers, so the combining queries can be tested apart from real text
 * measures. Standard and scan queries are compared with slow references built from plain edit
 * tables or from direct calls of the word methods, mostly on random text from fixed seeds. Scores
 * run from 0 to 255, while -2 means that a query cannot judge. A count is the number of holders
 * less one, and -1 marks a static query.
 */
#include "kernel/tera/result/tera_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/tera_maps.h"
#include "testing/word_reference.h"

namespace {

using Opt = TeraWordOption;

// A query of fixed answers that counts its destruction and remembers what it was asked.
class FixedQuery : public TeraQuery {
 public:
  // freed may be null; otherwise it must outlive the query, whose destructor adds to it.
  FixedQuery(int on_string, int on_id, int* freed = nullptr)
      : on_string_(on_string), on_id_(on_id), freed_(freed) {}
  ~FixedQuery() override {
    if (freed_) ++*freed_;
  }
  int compare(const char* s) const override {
    // The string overload writes seen without a lock, so a FixedQuery shared between threads may
    // be asked about ids but not about strings.
    seen = s ? s : "(null)";
    return on_string_;
  }
  // Ids other than refused_id get the fixed answer. The default is the highest 32-bit value, which
  // the tests do not ask for.
  int compare(uint32_t id) const override { return id == refused_id ? -2 : on_id_; }
  const char* display(const char* s, AceAttach* arena) const override {
    // The text is copied into the caller's arena; null stands for a member with nothing to show.
    return shown ? arena->attach(shown) : nullptr;
  }

  mutable std::string seen;
  uint32_t refused_id = 0xFFFFFFFFu;
  const char* shown = nullptr;

 private:
  int on_string_, on_id_;
  int* freed_;
};

TEST(TeraQuery, ReferenceCounts) {
  int freed = 0;
  auto* q = new FixedQuery(0, 0, &freed);
  // unref() returns 1 when it frees the query and 0 when the query lives on.
  EXPECT_EQ(q->unref(), 1);  // a new query belongs to its creator alone
  EXPECT_EQ(freed, 1);

  q = new FixedQuery(0, 0, &freed);
  EXPECT_EQ(q->ref(), q);
  EXPECT_EQ(q->unref(), 0);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(q->unref(), 1);
  EXPECT_EQ(freed, 2);

  q = new FixedQuery(0, 0, &freed);
  q->make_static();
  // One ref() against two unref() calls would free an ordinary query in the first pass; a static
  // one keeps its count of -1.
  for (int i = 0; i < 3; ++i) {
    q->ref();
    EXPECT_EQ(q->unref(), 0);
    EXPECT_EQ(q->unref(), 0);
  }
  EXPECT_EQ(q->count.load(), -1);
  EXPECT_EQ(freed, 2);
  // Setting the count to 0 turns it back into an ordinary query with one holder, so the last
  // unref() can free it.
  q->count.store(0);
  q->unref();
  EXPECT_EQ(freed, 3);
}

// Handles against a model of holders: after every copy, move, assignment (self-assignment
// too), share, release/adopt and reset, each live query's count is its holders less one and a
// query is freed exactly when its last holder lets go (ASan reports a double free or a use
// after free of a miscounted query).
TEST(TeraQueryRef, CountsFollowEveryCopyMoveAndAssignment) {
  constexpr int kQueries = 3, kSlots = 5;
  std::mt19937 rng(60);
  for (int round = 0; round < 200; ++round) {
    int freed[kQueries] = {};
    // These pointers dangle once a query is freed. They are compared for slots that still hold it,
    // and followed only while holders is above 0.
    TeraQuery* raw[kQueries];
    int holders[kQueries];
    std::vector<TeraQueryRef> slots(kSlots);
    std::vector<int> held(kSlots, -1);  // the query each slot holds, -1 for none
    for (int q = 0; q < kQueries; ++q) {
      slots[q] = tera_make_query<FixedQuery>(0, 0, &freed[q]);
      raw[q] = slots[q].get();
      held[q] = q;
      holders[q] = 1;
    }
    // Changes the model alone; the real slot is changed by the operation that follows.
    auto drop = [&](int slot) {
      if (held[slot] >= 0) --holders[held[slot]];
      held[slot] = -1;
    };
    for (int step = 0; step < 40; ++step) {
      const int i = static_cast<int>(rng() % kSlots), j = static_cast<int>(rng() % kSlots);
      // Taken before the switch because drop(i) clears held[j] as well when i == j.
      const int before_j = held[j];
      switch (rng() % 7) {
        case 0:  // copy assignment, i == j included
          if (before_j >= 0) ++holders[before_j];
          drop(i);
          slots[i] = slots[j];
          held[i] = before_j;
          break;
        case 1:  // move assignment, i == j included
          if (i != j) {
            drop(i);
            slots[i] = std::move(slots[j]);
            held[i] = before_j;
            held[j] = -1;
          } else {
            // A self-move must leave the slot holding its query, so the model changes nothing
            // here.
            auto& self = slots[i];
            slots[i] = std::move(self);
          }
          break;
        case 2: {  // copy construction, then the copy replaces slot i
          TeraQueryRef copy(slots[j]);
          // For a moment both the copy and slot j hold the query. The move then passes the copy's
          // share on to slot i, so the net change is one more holder.
          if (before_j >= 0) ++holders[before_j];
          drop(i);
          slots[i] = std::move(copy);
          held[i] = before_j;
          break;
        }
        case 3: {  // move construction out of j
          // The query leaves slot j and comes back, so neither the count nor the model may change.
          TeraQueryRef moved(std::move(slots[j]));
          EXPECT_FALSE(slots[j]);
          slots[j] = std::move(moved);
          break;
        }
        case 4:  // reset
          drop(i);
          slots[i].reset();
          break;
        case 5: {  // share of the raw pointer another slot holds
          // share() adds a holder of its own. The local handle gives that one back at the end of
          // the case, and the copy in slot i remains.
          TeraQueryRef shared = TeraQueryRef::share(slots[j].get());
          if (before_j >= 0) ++holders[before_j];
          drop(i);
          slots[i] = shared;
          held[i] = before_j;
          break;
        }
        case 6: {  // release to a raw holder and adopt back
          // Neither release() nor adopt() touches the count, so the pair is neutral. p is null
          // when the slot was empty.
          TeraQuery* p = slots[i].release();
          EXPECT_FALSE(slots[i]);
          slots[i] = TeraQueryRef::adopt(p);
          break;
        }
      }
      for (int s = 0; s < kSlots; ++s)
        ASSERT_EQ(slots[s].get(), held[s] >= 0 ? raw[held[s]] : nullptr) << round << "/" << step;
      for (int q = 0; q < kQueries; ++q) {
        // A query whose last holder has gone cannot return, since slots are filled just from one
        // another. A count above 1 would mean a double free.
        ASSERT_EQ(freed[q], holders[q] == 0 ? 1 : 0) << round << "/" << step << " query " << q;
        if (holders[q] > 0) {
          ASSERT_EQ(raw[q]->count.load(), holders[q] - 1);
        }
      }
    }
    slots.clear();
    for (int q = 0; q < kQueries; ++q) EXPECT_EQ(freed[q], 1);
  }
}

TEST(TeraQueryRef, TypedHandlesStaticQueriesAndResults) {
  int freed = 0;
  {
    auto typed = tera_make_query<FixedQuery>(7, 0, &freed);
    TeraQueryRef base = typed;  // copy to the base type
    // Two handles, one of the derived type and one of the base type, make a count of 1; the move
    // below changes the owner but not the number.
    EXPECT_EQ(typed->count.load(), 1);
    TeraQueryRef moved = std::move(typed);
    EXPECT_FALSE(typed);
    EXPECT_EQ(moved->count.load(), 1);
    EXPECT_EQ(base->compare("x"), 7);
  }
  EXPECT_EQ(freed, 1);

  // This one lives on the stack, so it has to be static: a handle that freed it would delete an
  // object that was not made with new.
  FixedQuery fixed(0, 0, &freed);
  fixed.make_static();
  {
    TeraQueryRef a = TeraQueryRef::share(&fixed);
    TeraQueryRef b = a;
    a = b;
    EXPECT_EQ(fixed.count.load(), -1);
  }
  EXPECT_EQ(freed, 1);  // a static query is never freed through its handles

  // A result takes a handle's reference; a refused query is dropped at once.
  {
    TeraResult r("q", 0, 1, 1, tera_make_query<FixedQuery>(1, 0, &freed));
    // add_query() takes over the handle even when it answers -1, so the refused query is gone when
    // the call returns.
    EXPECT_EQ(r.add_query(tera_make_query<FixedQuery>(2, 0, &freed), 0), -1);
    EXPECT_EQ(freed, 2);
    TeraQueryRef kept = r.share_query();
    // The result and kept are the two holders. After the replacement kept is the last one, and its
    // reset frees the query.
    EXPECT_EQ(kept->count.load(), 1);
    EXPECT_EQ(r.add_query(tera_make_query<FixedQuery>(3, 0, &freed), 1), 0);
    EXPECT_EQ(freed, 2);  // the replaced query lives on in `kept`
    EXPECT_EQ(kept->count.load(), 0);
    kept.reset();
    EXPECT_EQ(freed, 3);
    // take_query() moves the result's share out and leaves the result without a query, so
    // share_query() then gives an empty handle.
    TeraQueryRef taken = r.take_query();
    EXPECT_EQ(r.query, nullptr);
    EXPECT_EQ(taken->compare("x"), 3);
    EXPECT_FALSE(r.share_query());
  }
  EXPECT_EQ(freed, 4);
}

// Parallel evaluation parts share queries: no reference may get lost, and the merge query's id
// flag, once cleared by one thread, stays cleared for all.
TEST(TeraQuery, SharedAcrossThreads) {
  auto map = tera_test::letters_map();
  int freed = 0;
  auto* a = new FixedQuery(100, 100, &freed);
  auto* b = new FixedQuery(120, 120, &freed);
  // Among the ids 0 to 4 used below, 3 is the one that makes the merge query give up on ids.
  b->refused_id = 3;
  TeraQuery* qs[] = {a, b};
  TeraMergeQuery* merge = new TeraMergeQuery(2, qs);
  // The merge query holds references of its own, so the creator's can go now; the members are
  // freed along with it.
  a->unref();
  b->unref();
  auto* standard =
      new TeraStandardQuery("abcd", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map.get(), 0);
  // The expected score is worked out before the threads start and is only read by them.
  const int want = standard->compare("abed");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        TeraQuery* s = standard->ref();
        // Each thread writes its own element of wrong, and the totals are read after the joins.
        if (s->compare("abed") != want) ++wrong[t];
        s->unref();
        merge->ref();
        int q = merge->compare(static_cast<uint32_t>(i % 5));
        // Until some thread asks for id 3 the answer is the better member's 120; from then on it
        // is -2. Either one is right here, as the threads run in no fixed order.
        if (q != -2 && q != 120) ++wrong[t];
        merge->unref();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(standard->count.load(), 0);
  EXPECT_EQ(merge->count.load(), 0);
  EXPECT_FALSE(merge->compares_ids());
  // Both members could judge id 1, but the flag stays cleared.
  EXPECT_EQ(merge->compare(1u), -2);
  standard->unref();
  merge->unref();
  EXPECT_EQ(freed, 2);
}

TEST(TeraQuery, DefaultsCannotJudge) {
  FixedQuery probe(0, 0);
  TeraQuery& base = probe;
  EXPECT_EQ(base.is_empty(), 0);
  auto plain = tera_make_query<TeraFalseQuery>();
  // TeraFalseQuery does judge, with 0 for strings and ids alike, whereas the base class answers -2
  // below.
  EXPECT_EQ(plain->compare("x"), 0);
  EXPECT_EQ(plain->compare(7u), 0);
  AceAttach arena;
  EXPECT_STREQ(plain->display("x", &arena), "x");
  struct Bare : TeraQuery {};
  auto bare = tera_make_query<Bare>();
  EXPECT_EQ(bare->compare("x"), -2);
  EXPECT_EQ(bare->compare(7u), -2);
}

TEST(TeraQuery, CreateMergeQueryOverNoneOneAndMany) {
  int freed = 0;
  auto* a = new FixedQuery(200, 10, &freed);
  auto* b = new FixedQuery(230, 20, &freed);

  auto none = TeraQueryRef::adopt(
      TeraQuery::create_merge_query(0, static_cast<TeraQuery* const*>(nullptr)));
  EXPECT_EQ(none->compare("x"), 0);
  EXPECT_EQ(none->compare(1u), 0);

  TeraQuery* only[] = {nullptr, a};
  TeraQuery* one = TeraQuery::create_merge_query(2, only);
  // With one usable entry no merge query is made: the entry itself comes back with one more
  // reference, which the caller has to drop.
  EXPECT_EQ(one, a);
  EXPECT_EQ(a->count.load(), 1);
  one->unref();

  {
    TeraQuery* both[] = {a, nullptr, b};
    auto merged = TeraQueryRef::adopt(TeraQuery::create_merge_query(3, both));
    EXPECT_EQ(a->count.load(), 1);
    EXPECT_EQ(b->count.load(), 1);
    // The best member decides: 230 out of 200 and 230 for strings, 20 out of 10 and 20 for ids.
    EXPECT_EQ(merged->compare("x"), 230);
    EXPECT_EQ(merged->compare(3u), 20);
  }
  EXPECT_EQ(a->count.load(), 0);
  EXPECT_EQ(b->count.load(), 0);
  EXPECT_EQ(freed, 0);

  // Over results: the extra query first, then every result's own.
  {
    // The result takes over the added reference and drops it at the end of the block, which leaves
    // the creator's to the unref() calls below.
    TeraResult r1("q", 0, 10, 10, a->ref());
    TeraResult r2("q", 0, 10, 10, nullptr);
    TeraResult* results[] = {&r1, nullptr, &r2};
    auto from_one = TeraQueryRef::adopt(TeraQuery::create_merge_query(3, results, nullptr));
    // The null result and the result without a query are passed over, so a is the one query left
    // and is returned itself.
    EXPECT_EQ(from_one.get(), a);
    auto from_two = TeraQueryRef::adopt(TeraQuery::create_merge_query(3, results, b));
    auto* m = dynamic_cast<TeraMergeQuery*>(from_two.get());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->get_num_queries(), 2);
    EXPECT_EQ(m->get_query(0), b);
    EXPECT_EQ(m->get_query(1), a);
    // The length 0 counts, not the array: its results are not looked at and the outcome is a query
    // that scores 0.
    auto empty = TeraQueryRef::adopt(TeraQuery::create_merge_query(0, results, nullptr));
    EXPECT_NE(dynamic_cast<TeraFalseQuery*>(empty.get()), nullptr);
  }
  a->unref();
  b->unref();
  EXPECT_EQ(freed, 2);
}

TEST(TeraMergeQuery, IdRefusalSticks) {
  auto a = tera_make_query<FixedQuery>(200, 100);
  auto b = tera_make_query<FixedQuery>(230, 150);
  b->refused_id = 7;
  TeraQuery* qs[] = {a.get(), b.get()};
  auto m = tera_make_query<TeraMergeQuery>(2, qs);
  a.reset();
  b.reset();
  // A merge query starts out willing to compare ids and learns otherwise from the first member
  // that answers -2.
  EXPECT_TRUE(m->compares_ids());
  EXPECT_EQ(m->compare(5u), 150);
  EXPECT_EQ(m->compare(7u), -2);
  EXPECT_FALSE(m->compares_ids());
  EXPECT_EQ(m->compare(5u), -2);  // even an id that every member can judge
  // The refusal concerns ids alone; strings are still scored by the better member.
  EXPECT_EQ(m->compare("x"), 230);
  m.reset();

  // Members that cannot score strings at all leave nothing to report.
  auto c = tera_make_query<FixedQuery>(-2, -2);
  TeraQuery* cs[] = {c.get(), nullptr};
  auto none_can = tera_make_query<TeraMergeQuery>(2, cs);
  // The merge answers -1 here, not the -2 of its member; the null entry is skipped.
  EXPECT_EQ(none_can->compare("x"), -1);
}

TEST(TeraMergeQuery, DisplayJoinsMembers) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  // A missing display counts as an empty one, and the bar stays as long as one side has text, so
  // the reader can tell which member it came from. With nothing on either side the bar goes too.
  const Case cases[] = {
      {"x!m", nullptr, "x!m|"}, {nullptr, "y", "|y"}, {"p", "q", "p|q"},
      {nullptr, nullptr, ""},   {"", "", ""},         {"", "z", "|z"},
  };
  for (const auto& c : cases) {
    auto a = tera_make_query<FixedQuery>(0, 0);
    auto b = tera_make_query<FixedQuery>(0, 0);
    a->shown = c.a;
    b->shown = c.b;
    TeraQuery* qs[] = {a.get(), b.get()};
    auto m = tera_make_query<TeraMergeQuery>(2, qs);
    AceAttach arena;
    EXPECT_STREQ(m->display("cand", &arena), c.want) << c.want;
  }
}

// Reverses a text: a visible stand-in for a phonetic code.
class ReverseTransform : public TeraTransform {
 public:
  // The reversed text is attached to the arena because the local string ends with the call.
  char* code(const char* text, AceAttach* arena) const override {
    if (!text) return nullptr;
    std::string s(text);
    std::reverse(s.begin(), s.end());
    return arena->attach(s.c_str());
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new ReverseTransform(); }
};

TEST(TeraMixQuery, MixesPlainAndPhoneticQualities) {
  struct Case {
    int plain, phonetic, weight, want;
  };
  // Qualities more than 10 apart are first brought together: the lower one is raised to the higher
  // less 10, then the weight blends them. Plain 100 against phonetic 200 becomes 190 and 200,
  // which at weight 50 gives 195. With -2 and 100 the plain side counts as 0 and is raised to 90,
  // and weight 100 takes it alone.
  const Case cases[] = {
      {200, 205, 100, 200}, {200, 205, 0, 205},  // within 10: the weight picks a side
      {200, 195, 100, 200}, {200, 195, 0, 195},
      {100, 200, 50, 195},  // phonetic far above: drawn to 190 / 200
      {200, 100, 50, 195},  // plain far above: phonetic raised to 190
      {0, 0, 50, 0},        {255, 255, 30, 255},
      {-2, 100, 100, 90},    // a side that cannot judge counts as 0
      {150, 150, 150, 150},  // weights above 100 are clamped
  };
  ReverseTransform reverse;
  for (const auto& c : cases) {
    auto plain = tera_make_query<FixedQuery>(c.plain, 0);
    auto phonetic = tera_make_query<FixedQuery>(c.phonetic, 0);
    auto mix = tera_make_query<TeraMixQuery>(plain.get(), phonetic.get(), c.weight, &reverse);
    EXPECT_EQ(mix->compare("abc"), c.want) << c.plain << "/" << c.phonetic << "/" << c.weight;
    // The plain query sees the candidate as it is, and the phonetic one sees its transformed text.
    EXPECT_EQ(plain->seen, "abc");
    EXPECT_EQ(phonetic->seen, "cba");
    // The mix adds references of its own, so the test's handle and the mix make two holders.
    EXPECT_EQ(plain->count.load(), 1);
  }
  auto plain = tera_make_query<FixedQuery>(10, 0);
  // Without a transform both sides get the unchanged text, and one query may serve as both.
  auto untransformed = tera_make_query<TeraMixQuery>(plain.get(), plain.get(), 100, nullptr);
  EXPECT_EQ(untransformed->compare("abc"), 10);
  EXPECT_EQ(plain->seen, "abc");
  EXPECT_EQ(untransformed->compare(4u), -2);
}

// A mixed query blends under the limit in force when it was made (where its recall starts),
// whatever the tuning value says when it compares.
TEST(TeraMixQuery, KeepsTheLimitItWasMadeWith) {
  // The switch is global and is read when a mix is made, so its value at each of the two
  // constructions is what counts.
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  auto plain = tera_make_query<FixedQuery>(100, 0);
  auto phonetic = tera_make_query<FixedQuery>(200, 0);
  auto made = tera_make_query<TeraMixQuery>(plain.get(), phonetic.get(), 50, nullptr);
  AceTracer::set("MAX_PHONETIC_DIFF", 1);
  auto later = tera_make_query<TeraMixQuery>(plain.get(), phonetic.get(), 50, nullptr);
  // Both queries compare while the switch is at 1, so a query that looked it up again at this
  // point would give the same score as the other.
  const int at_made = made->compare("abc");
  const int at_later = later->compare("abc");
  // The switch is put back before the expectations. The last two comparisons then run with it at
  // 0, and the scores must still be those from before.
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  // 190 against 200 at weight 50: the plain side drawn to 170 (limit 30) or to 199 (limit 1).
  EXPECT_EQ(at_made, 195);
  EXPECT_EQ(at_later, 199);
  EXPECT_EQ(made->compare("abc"), 195);
  EXPECT_EQ(later->compare("abc"), 199);
}

TEST(TeraForceExactQuery, PerfectOnlyForTheExactText) {
  auto map = tera_test::letters_map();
  int calls = 0;
  // Turns an id into its text and counts how often it is asked. Ids 0 and 3 and those from 4 up
  // have no text.
  auto string_of = [&calls](uint32_t id, AceAttach* arena) -> const char* {
    ++calls;
    const char* s[] = {nullptr, "abc", "ABC", nullptr};
    return id < 4 && s[id] ? arena->attach(s[id]) : nullptr;
  };
  auto q = tera_make_query<TeraForceExactQuery>(
      new TeraStandardQuery("abc", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map.get(), 0), "abc",
      string_of);
  EXPECT_EQ(q->compare("ABC"), 254);  // the letters map folds case: 255 inside
  EXPECT_EQ(q->compare("abc"), 255);
  // A candidate below 255 inside keeps its own score; 254 is reserved for a perfect score on a
  // text that is not identical.
  EXPECT_LT(q->compare("abd"), 254);
  EXPECT_EQ(q->compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(q->compare(1u), -2);  // the standard query cannot judge ids
  EXPECT_EQ(calls, 0);

  struct Case {
    int inner;
    uint32_t id;
    int want;
    int calls;
  };
  // The text is fetched only when the inner score is 255, because nothing else can change: 200 and
  // -2 pass through with no call. Id 2 gives ABC and id 3 gives no text, so both drop to 254.
  const Case cases[] = {
      {255, 1, 255, 1}, {255, 2, 254, 1}, {255, 3, 254, 1}, {200, 1, 200, 0}, {-2, 1, -2, 0}};
  for (const auto& c : cases) {
    calls = 0;
    auto f = tera_make_query<TeraForceExactQuery>(tera_make_query<FixedQuery>(c.inner, c.inner),
                                                  "abc", string_of);
    EXPECT_EQ(f->compare(c.id), c.want) << c.id;
    EXPECT_EQ(calls, c.calls);
  }
  auto no_strings =
      tera_make_query<TeraForceExactQuery>(tera_make_query<FixedQuery>(255, 255), "abc", nullptr);
  // With no way to fetch the text, identity cannot be shown, and a perfect id is held at 254.
  EXPECT_EQ(no_strings->compare(1u), 254);
  auto inner = tera_make_query<FixedQuery>(0, 0);
  inner->shown = "shown";
  // Display is left to the inner query. The exact text may be null as well, and the 0 for an empty
  // candidate is the inner score.
  auto shows = tera_make_query<TeraForceExactQuery>(std::move(inner), nullptr, nullptr);
  AceAttach arena;
  EXPECT_STREQ(shows->display("x", &arena), "shown");
  EXPECT_EQ(shows->compare(""), 0);
}

TEST(TeraStandardQuery, ExactMode) {
  auto map = tera_test::letters_map();
  struct Case {
    const char* query;
    int options;
    const char* candidate;
    int want;
  };
  // Characters without a token, such as the dash in a-b, are passed over, and case is folded. A
  // star in the query accepts whatever follows, even if the query goes on: a*z takes ab. A
  // question mark stands for one token and works on the candidate's side too, but it does not
  // match an empty text. Option 1 switches both off.
  const Case cases[] = {
      {"ab", 0, "ab", 255},
      {"ab", 0, "abc", 0},
      {"ab", 0, "a", 0},
      {"ab", 0, "AB", 255},
      {"ab", 0, "a-b", 255},
      {"ab", 0, "ac", 0},
      {"ab", 0, "", 0},
      {"", 0, "", 255},
      {"", 0, "a", 0},
      {"a*", 0, "abc", 255},
      {"a*", 0, "a", 255},
      {"a*", 0, "b", 0},
      {"*", 0, "", 255},
      {"a*z", 0, "ab", 255},
      {"a?c", 0, "abc", 255},
      {"a?c", 0, "ac", 0},
      {"ab", 0, "a?", 255},
      {"?", 0, "", 0},
      // Without globs "*" and "?" are no tokens at all.
      {"a*", 1, "abc", 0},
      {"a*", 1, "a", 255},
      {"ab", 1, "a?", 0},
      {"a?c", 1, "ac", 255},
  };
  for (const auto& c : cases) {
    TeraStandardQuery q(c.query, TeraEval::EXACT, TeraEval::MAXIMUM, map.get(), c.options);
    EXPECT_EQ(q.compare(c.candidate), c.want)
        << c.query << " / " << c.candidate << " / " << c.options;
  }
  TeraStandardQuery q("ab", TeraEval::EXACT, TeraEval::MAXIMUM, map.get(), 0);
  EXPECT_EQ(q.compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(q.compare(3u), -2);
  // Exact mode compares token strings directly, so no TeraWord is built; ab becomes the tokens 1
  // and 2.
  EXPECT_EQ(q.get_word(), nullptr);
  EXPECT_EQ(tera_test::tokens_of(q.get_tokens()), (std::vector<int>{1, 2}));
}

TEST(TeraStandardQuery, KeepsOnlyTheCallerOptionBits) {
  auto map = tera_test::letters_map();
  TeraStandardQuery q("ab", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map.get(), 0xFFFF);
  // The lowest five of the sixteen bits given survive.
  EXPECT_EQ(q.get_options(), 0x1F);
  EXPECT_STREQ(q.get_query_string(), "ab");
  EXPECT_EQ(q.get_mode(), TeraEval::LEVENSHTEIN);
  EXPECT_EQ(q.get_model(), TeraEval::MAXIMUM);
  EXPECT_EQ(q.get_map(), map.get());
}

TEST(TeraStandardQuery, SuffixAndPrefixOrder) {
  auto map = tera_test::letters_map();
  TeraStandardQuery suffix("berg", TeraEval::SUFFIX, TeraEval::QUERY, map.get(), 0);
  TeraStandardQuery prefix("berg", TeraEval::PREFIX, TeraEval::QUERY, map.get(), 0);
  EXPECT_GT(suffix.compare("heidelberg"), suffix.compare("bergheim"));
  EXPECT_GT(prefix.compare("bergheim"), prefix.compare("heidelberg"));
  // A perfect score although heidelberg has ten letters and the query four: the text before the
  // matched end costs nothing here.
  EXPECT_EQ(suffix.compare("heidelberg"), 255);
  EXPECT_EQ(prefix.compare("bergheim"), 255);
}

// Unit-cost edit distances between token strings, with the word's swap rule under `trans`, read
// off the plain tables of the word reference: the whole word against the whole text, with a
// free text prefix (top row 0) or word prefix (left column 0), and the best text end (a free
// text suffix) or word end (a free word suffix).
struct RefScore {
  // Lengths in tokens: m of the word, n of the text.
  int m, n;
  int full, text_suffix_free, text_prefix_free, factor, word_prefix_free, word_suffix_free, cover;
};
RefScore ref_score(const std::string& word, const std::string& text, bool trans) {
  WordRefMatches mt = word_ref_matches(word, text);
  // Cell d[i][j] is the distance between the first i word tokens and the first j text tokens. The
  // two flags make the top row or the left column cost nothing.
  auto full = word_ref_table(mt, trans, false, false);
  auto free_top = word_ref_table(mt, trans, true, false);
  auto free_left = word_ref_table(mt, trans, false, true);
  auto best_text_end = [&](const std::vector<std::vector<int>>& d) {
    // The last row holds the whole word against every text prefix, so its minimum leaves the rest
    // of the text unpaid.
    return *std::min_element(d[mt.m].begin(), d[mt.m].end());
  };
  auto best_word_end = [&](const std::vector<std::vector<int>>& d) {
    // The last column holds every word prefix against the whole text, so its minimum leaves the
    // rest of the word unpaid.
    int best = d[0][mt.n];
    for (int i = 0; i <= mt.m; ++i) best = std::min(best, d[i][mt.n]);
    return best;
  };
  // The fields are filled by position and are all int, so a changed order in RefScore would still
  // compile but mix up the modes.
  return {mt.m,
          mt.n,
          full[mt.m][mt.n],
          best_text_end(full),
          free_top[mt.m][mt.n],
          best_text_end(free_top),
          free_left[mt.m][mt.n],
          best_word_end(full),
          best_word_end(free_left)};
}

std::string tokens(const TeraMap& map, const std::string& text) {
  AceAttach arena;
  // The return value is built before the local arena is destroyed, so the token string must be
  // copied, not handed out as a pointer. A null conversion becomes an empty string.
  const unsigned char* t = map.convert(text.c_str(), true, &arena);
  return t ? reinterpret_cast<const char*>(t) : "";
}

std::string random_text(std::mt19937_64& rng, int max_len, int alphabet) {
  // The length may be 0, so callers that need text have to replace an empty result.
  std::string s(rng() % (max_len + 1), 'a');
  for (char& c : s) c = static_cast<char>('a' + rng() % alphabet);
  return s;
}

// The standard query's Levenshtein family against a plain dynamic program. Free text ends
// count the word's matched positions, free word ends the text's.
TEST(TeraStandardQuery, MatchesPlainEditReference) {
  auto map = tera_test::letters_map();
  std::mt19937_64 rng(31);
  using F = TeraEval::ModelFunc;
  struct Mode {
    int mode;
    int (*want)(F f, const RefScore& r);
  };
  // Each entry gives the model function the word length, the matched positions and the text
  // length. For berg against burg the distance is 1, so LEVENSHTEIN passes 4, max(4, 4) - 1 = 3
  // and 4. With a free text end the matches are counted out of the word, with a free word end out
  // of the text.
  const Mode modes[] = {
      {TeraEval::LEVENSHTEIN,
       [](F f, const RefScore& r) { return f(r.m, std::max(r.m, r.n) - r.full, r.n); }},
      {TeraEval::PREFIX,
       [](F f, const RefScore& r) { return f(r.m, r.m - r.text_suffix_free, r.n); }},
      {TeraEval::SUFFIX,
       [](F f, const RefScore& r) { return f(r.m, r.m - r.text_prefix_free, r.n); }},
      {TeraEval::FACTOR, [](F f, const RefScore& r) { return f(r.m, r.m - r.factor, r.n); }},
      {TeraEval::CLOSE,
       [](F f, const RefScore& r) { return f(r.m, r.n - r.word_prefix_free, r.n); }},
      {TeraEval::EXTEND,
       [](F f, const RefScore& r) { return f(r.m, r.n - r.word_suffix_free, r.n); }},
      {TeraEval::COVER, [](F f, const RefScore& r) { return f(r.m, r.n - r.cover, r.n); }},
  };
  const int models[] = {TeraEval::MAXIMUM, TeraEval::QUERY, TeraEval::LONG, TeraEval::MEAN};
  for (int round = 0; round < 300; ++round) {
    std::string query = random_text(rng, 10, 4);
    if (query.empty()) query = "a";
    int model = models[rng() % 4];
    int options = rng() % 2 ? TeraEval::TRANSPOSE : 0;
    // The query and the reference use the same model function, so a difference can come from the
    // measure alone.
    F f = TeraEval::get_model_func(model, 0);
    for (const Mode& mode : modes) {
      TeraStandardQuery q(query.c_str(), mode.mode, model, map.get(), options);
      for (int k = 0; k < 8; ++k) {
        std::string cand = random_text(rng, 14, 4);
        RefScore r = ref_score(tokens(*map, query), tokens(*map, cand), options != 0);
        // The reference value is clamped because the model function may leave the range of scores,
        // while compare() stays inside it.
        ASSERT_EQ(q.compare(cand.c_str()), std::clamp(mode.want(f, r), 0, 255))
            << TeraEval::get_mode_name(mode.mode) << " " << query << " / " << cand << " model "
            << model << " options " << options;
      }
    }
  }
}

// Each mode's measure calls its word method with the value of the mode (seen on random pairs).
TEST(TeraStandardQuery, WordMeasuresByMode) {
  auto map = tera_test::letters_map();
  using F = TeraEval::ModelFunc;
  using Call = int (*)(const TeraWord&, const char*, F, int);
  const Call leven = [](const TeraWord& w, const char* t, F f, int v) { return w.leven(t, f, v); };
  const Call count = [](const TeraWord& w, const char* t, F f, int v) { return w.count(t, f, v); };
  const Call app = [](const TeraWord& w, const char* t, F f, int v) {
    return w.app_count(t, f, v);
  };
  const Call lcs = [](const TeraWord& w, const char* t, F f, int v) { return w.lcs(t, f, v); };
  const Call biseq = [](const TeraWord& w, const char* t, F f, int v) { return w.biseq(t, f, v); };
  // Wildcard matching knows no model function: a positive result becomes 255 and the rest 0.
  const Call wild = [](const TeraWord& w, const char* t, F, int v) {
    return w.wildcard(t, v) > 0 ? 255 : 0;
  };
  const Call bigrams = [](const TeraWord& w, const char* t, F f, int v) {
    return w.bigrams(t, f, v);
  };
  const Call superset = [](const TeraWord& w, const char* t, F f, int v) {
    return w.superset(t, f, v);
  };
  const Call subset = [](const TeraWord& w, const char* t, F f, int v) {
    return w.subset(t, f, v);
  };
  const Call block = [](const TeraWord& w, const char* t, F f, int v) {
    return w.blockedit(t, f, v);
  };
  const Call subword = [](const TeraWord& w, const char* t, F f, int v) {
    return w.subword(t, f, v);
  };
  const Call scan = [](const TeraWord& w, const char* t, F f, int v) { return w.scan(t, f, v); };
  struct Row {
    int mode;
    Call call;
    int plain, trans;
  };
  // Combined modes carry the bits of their parts: FRONT 0xA001 joins PREFIX 0x8001 and EXTEND
  // 0x2001, and BACK 0x5001 joins SUFFIX 0x4001 and CLOSE 0x1001. Where swaps matter, trans adds
  // 2. SUBSET goes with the superset method and SUPERSET with subset, so the two must not be lined
  // up by name.
  const Row rows[] = {
      {TeraEval::LEVENSHTEIN, leven, 0x1, 0x3},
      {TeraEval::PREFIX, leven, 0x8001, 0x8003},
      {TeraEval::SUFFIX, leven, 0x4001, 0x4003},
      {TeraEval::FACTOR, leven, 0xC001, 0xC003},
      {TeraEval::COVER, leven, 0x3001, 0x3003},
      {TeraEval::CLOSE, leven, 0x1001, 0x1003},
      {TeraEval::EXTEND, leven, 0x2001, 0x2003},
      {TeraEval::POSITION, count, 1, 3},
      {TeraEval::BIPOS, app, 1, 1},
      {TeraEval::SEQ, lcs, 0, 0},
      {TeraEval::BISEQ, biseq, 0, 0},
      {TeraEval::WILDCARD, wild, 1, 1},
      {TeraEval::FRONT, leven, 0xA001, 0xA003},
      {TeraEval::BACK, leven, 0x5001, 0x5003},
      {TeraEval::BIGRAMS, bigrams, 0x1001, 0x1003},
      {TeraEval::SUBSET, superset, 1, 3},
      {TeraEval::SUPERSET, subset, 1, 3},
      {TeraEval::BLOCK, block, 1, 3},
      {TeraEval::SUBWORD, subword, 1, 3},
      {TeraEval::SCAN, scan, 1, 3},
  };
  std::mt19937_64 rng(3131);
  F f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  for (const Row& row : rows) {
    for (int trans = 0; trans < 2; ++trans) {
      auto measure = TeraStandardQuery::select_word_edit(row.mode, trans ? TeraEval::TRANSPOSE : 0);
      ASSERT_NE(measure, nullptr) << row.mode;
      for (int k = 0; k < 40; ++k) {
        std::string w = random_text(rng, 8, 3), t = random_text(rng, 10, 3);
        // Half of the scan texts get a second word, so that runs of more than one word occur.
        if (row.mode == TeraEval::SCAN && k % 2) t += " " + random_text(rng, 5, 3);
        TeraWord word(w.c_str(), map.get(), false);
        // Both sides are raw results without clamping, so differences outside 0 to 255 show up as
        // well.
        ASSERT_EQ(measure(word, t.c_str(), f),
                  row.call(word, t.c_str(), f, trans ? row.trans : row.plain))
            << TeraEval::get_mode_name(row.mode) << " trans " << trans << " " << w << " / " << t;
      }
    }
  }
  // Numbers outside the known modes give null, with or without the swap option, and a query made
  // with such a mode scores 0.
  for (int mode : {-1, 0, 22, 100})
    for (int o : {0, 2}) EXPECT_EQ(TeraStandardQuery::select_word_edit(mode, o), nullptr) << mode;
}

TEST(TeraStandardQuery, PhraseMeasuresByMode) {
  auto map = tera_test::phrase_map(false);
  struct Row {
    int mode, plain, trans;
  };
  const Row rows[] = {
      {TeraEval::LEVENSHTEIN, 0x1, 0x3},  {TeraEval::PREFIX, 0x8001, 0x8003},
      {TeraEval::SUFFIX, 0x4001, 0x4003}, {TeraEval::FACTOR, 0xC001, 0xC003},
      {TeraEval::COVER, 0x3001, 0x3003},  {TeraEval::CLOSE, 0x1001, 0x1003},
      {TeraEval::EXTEND, 0x2001, 0x2003}, {TeraEval::FRONT, 0xA001, 0xA003},
      {TeraEval::BACK, 0x5001, 0x5003},
  };
  std::mt19937_64 rng(313);
  TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  for (const Row& row : rows) {
    for (int trans = 0; trans < 2; ++trans) {
      int options = trans ? TeraEval::TRANSPOSE : 0;
      auto measure = TeraStandardQuery::select_words_edit(row.mode, options);
      ASSERT_NE(measure, nullptr) << row.mode;
      for (int k = 0; k < 30; ++k) {
        // The bar separates the two parts of a phrase, and either part may come out empty.
        std::string phrase = random_text(rng, 5, 3) + "|" + random_text(rng, 5, 3);
        std::string t = random_text(rng, 12, 3);
        TeraWords words(phrase.c_str(), '|', map.get(), false);
        // The expected score is one direct call with the mode's value. It is compared raw with the
        // selected measure and clamped with the complete query.
        int want = words.leven(t.c_str(), f, trans ? row.trans : row.plain, nullptr, 1);
        ASSERT_EQ(measure(words, t.c_str(), f), want) << row.mode << " " << phrase << " / " << t;
        TeraStandardQuery q(phrase.c_str(), row.mode, TeraEval::MAXIMUM, map.get(), options);
        ASSERT_NE(q.get_words(), nullptr);
        ASSERT_EQ(q.compare(t.c_str()), std::clamp(want, 0, 255));
      }
    }
  }
  // These modes offer no phrase measure, so a caller has to be ready for null.
  for (int mode : {-1, 0, 8, 9, 10, 11, 12, 16, 19, 21, 22})
    EXPECT_EQ(TeraStandardQuery::select_words_edit(mode, 0), nullptr) << mode;
}

// The four free ends of MID are more than one edit table takes: the longer candidate holds the
// word, the shorter one lies inside it. Both must score, never fall to 0.
TEST(TeraStandardQuery, MidScoresBothPlacements) {
  auto map = tera_test::phrase_map(false);
  struct Case {
    const char* query;
    const char* candidate;
    int want;
  };
  const Case cases[] = {{"ber", "heidelberger", 255},
                        {"heidelberger", "ber", 255},
                        {"berg", "berg", 255},
                        {"ber", "xyz", 0}};
  // Both settings of the swap option must give the same scores, since no case depends on a swap.
  for (int options : {0, 2}) {
    for (const auto& c : cases) {
      TeraStandardQuery q(c.query, TeraEval::MID, TeraEval::QUERY, map.get(), options);
      TeraStandardQuery cover(c.query, TeraEval::MID, TeraEval::ENTRY, map.get(), options);
      // The placement decides the model: a longer candidate is judged by how much of the query it
      // holds, any other by how much of the candidate is covered. That is why heidelberger against
      // ber and ber against heidelberger can both reach 255.
      int got = std::strlen(c.candidate) > std::strlen(c.query) ? q.compare(c.candidate)
                                                                : cover.compare(c.candidate);
      EXPECT_EQ(got, c.want) << c.query << " / " << c.candidate;
    }
    TeraStandardQuery phrase("ber|xyz", TeraEval::MID, TeraEval::QUERY, map.get(), options);
    EXPECT_GT(phrase.compare("heidelberger"), 0);
  }
}

TEST(TeraStandardQuery, UnscorableSetupsGiveZero) {
  auto map = tera_test::letters_map();
  struct Case {
    const char* query;
    int mode, model;
    const char* candidate;
    int want;
  };
  // An unknown mode, a missing model function or a query without tokens gives 0 instead of a
  // failure. The exception is exact mode, where a null query behaves as an empty one and equals an
  // empty candidate.
  const Case cases[] = {
      {"abc", -1, TeraEval::MAXIMUM, "abc", 0},
      {"abc", 22, TeraEval::MAXIMUM, "abc", 0},
      {"abc", TeraEval::LEVENSHTEIN, 99, "abc", 0},  // no model function
      {"abc", TeraEval::WILDCARD, 99, "abc", 255},   // needs none
      {"", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, "abc", 0},
      {"--", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, "abc", 0},
      {nullptr, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, "abc", 0},
      {nullptr, TeraEval::EXACT, TeraEval::MAXIMUM, "", 255},
  };
  for (const auto& c : cases) {
    TeraStandardQuery q(c.query, c.mode, c.model, map.get(), 0);
    EXPECT_EQ(q.compare(c.candidate), c.want) << (c.query ? c.query : "(null)") << " " << c.mode;
    // A null candidate scores 0 in every row, even where the empty string reaches 255.
    EXPECT_EQ(q.compare(static_cast<const char*>(nullptr)), 0);
  }
}

// A phrase in a mode without a phrase measure is scored as its words in one text.
TEST(TeraStandardQuery, PhraseWithoutPhraseMeasure) {
  auto map = tera_test::phrase_map(true);
  std::mt19937_64 rng(77);
  TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  for (int mode : {8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21}) {
    for (int k = 0; k < 20; ++k) {
      std::string a = random_text(rng, 5, 3), b = random_text(rng, 5, 3);
      std::string t = random_text(rng, 5, 3) + " " + random_text(rng, 5, 3);
      TeraStandardQuery q((a + "|" + b).c_str(), mode, TeraEval::MAXIMUM, map.get(), 0);
      // No TeraWords object exists in these modes; a single TeraWord holds the phrase instead.
      EXPECT_EQ(q.get_words(), nullptr);
      ASSERT_NE(q.get_word(), nullptr);
      // The bar becomes a blank: new|york is scored like the text new york.
      TeraWord joined((a + " " + b).c_str(), map.get(), false);
      // A word without tokens is not given to the measure; the expected score is then 0.
      int want =
          joined.length() <= 0
              ? 0
              : std::clamp(TeraStandardQuery::select_word_edit(mode, 0)(joined, t.c_str(), f), 0,
                           255);
      ASSERT_EQ(q.compare(t.c_str()), want) << mode << " " << a << "|" << b << " / " << t;
    }
  }
}

TEST(TeraStandardQuery, DisplayByMode) {
  auto map = tera_test::phrase_map(true);
  const char* query = "berg";
  struct Case {
    int mode;
    const char* candidate;
    // The marking the display must carry after "!"; null: the candidate comes back unchanged.
    std::function<const char*(const TeraWord&, const char*, AceAttach*)> mark;
  };
  TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  // Builds the marking through sequence(), which hands its text back through the pointer argument,
  // so s starts as null in case nothing is written.
  auto seq = [f](int o) {
    return [f, o](const TeraWord& w, const char* t, AceAttach* a) -> const char* {
      char* s = nullptr;
      w.sequence(t, f, o, &s, a);
      return s;
    };
  };
  // Builds the marking through leven_mark(), for modes that place the query inside a longer
  // candidate.
  auto loc = [](int o) {
    return [o](const TeraWord& w, const char* t, AceAttach* a) { return w.leven_mark(t, o, a); };
  };
  // The roles are swapped: the candidate becomes the word, and the query is the text that gets
  // marked.
  auto marks_query = [&map, query](const TeraWord&, const char* t, AceAttach* a) {
    TeraWord cw(t, map.get(), false);
    return cw.subset_mark(query, 0, a);
  };
  auto marks_cand = [](const TeraWord& w, const char* t, AceAttach* a) {
    return w.subset_mark(t, 0, a);
  };
  // Modes with two placements have two rows, one for a candidate longer than the four letters of
  // berg and one for a shorter one. FRONT marks bergen as a prefix match but be as an extension;
  // BACK, MID and BLOCK switch in the same way.
  const Case cases[] = {
      {TeraEval::EXACT, "berg", nullptr},
      {TeraEval::LEVENSHTEIN, "burg", seq(0)},
      {TeraEval::PREFIX, "bergen", loc(Opt::PREFIX)},
      {TeraEval::SUFFIX, "heidelberg", loc(Opt::SUFFIX)},
      {TeraEval::FACTOR, "ebergo", loc(Opt::FACTOR)},
      {TeraEval::COVER, "er", seq(Opt::COVER)},
      {TeraEval::CLOSE, "erg", seq(Opt::CLOSE)},
      {TeraEval::EXTEND, "ber", seq(Opt::EXTEND)},
      {TeraEval::POSITION, "berg", nullptr},
      {TeraEval::SEQ, "bxrg",
       [](const TeraWord& w, const char* t, AceAttach* a) { return w.lcs_mark(t, 0, a); }},
      {TeraEval::WILDCARD, "berg", nullptr},
      {TeraEval::FRONT, "bergen", loc(Opt::PREFIX)},
      {TeraEval::FRONT, "be", seq(Opt::EXTEND)},
      {TeraEval::BACK, "eisberg", loc(Opt::SUFFIX)},
      {TeraEval::BACK, "rg", seq(Opt::CLOSE)},
      {TeraEval::MID, "eisbergen", loc(Opt::FACTOR)},
      {TeraEval::MID, "er", seq(Opt::COVER)},
      {TeraEval::BIGRAMS, "berg", nullptr},
      {TeraEval::SUBSET, "gerb", marks_query},
      {TeraEval::SUPERSET, "gerb", marks_cand},
      {TeraEval::BLOCK, "ge", marks_cand},
      {TeraEval::BLOCK, "gerbxx", marks_query},
      {TeraEval::SUBWORD, "ber gx",
       [](const TeraWord& w, const char* t, AceAttach* a) { return w.subword_mark(t, 0, a); }},
      {TeraEval::SCAN, "ab berg",
       [](const TeraWord& w, const char* t, AceAttach* a) { return w.scan_mark(t, 0, a); }},
  };
  for (const auto& c : cases) {
    TeraStandardQuery q(query, c.mode, TeraEval::MAXIMUM, map.get(), 0);
    AceAttach arena;
    const char* shown = q.display(c.candidate, &arena);
    SCOPED_TRACE(TeraEval::get_mode_name(c.mode));
    if (!c.mark) {
      // This compares pointers: the display must return the candidate itself and not a copy.
      EXPECT_EQ(shown, c.candidate);
      continue;
    }
    TeraWord w(query, map.get(), false);
    const char* mark = c.mark(w, c.candidate, &arena);
    ASSERT_NE(mark, nullptr);
    // An empty marking would make the comparison below weak, so the examples must yield a visible
    // one.
    EXPECT_NE(*mark, 0) << c.candidate;
    EXPECT_EQ(std::string(shown), std::string(c.candidate) + "!" + mark);
  }
  TeraStandardQuery phrase("berg|heim", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map.get(), 0);
  AceAttach arena;
  // A phrase gets no marking, even in a mode that marks single words.
  EXPECT_STREQ(phrase.display("bergheim", &arena), "bergheim");
  TeraStandardQuery q(query, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map.get(), 0);
  EXPECT_EQ(q.display(nullptr, &arena), nullptr);
}

// The runs of words a scan query scores: every run whose token length lies within 4 of the
// candidate's, scored with the candidate as the query under the swapped model.
int scan_reference(const TeraMap* map, int model, const std::vector<std::string>& words,
                   const char* cand) {
  // Lengths are in tokens, and the blank is measured separately because its length depends on the
  // map.
  const int len = map->tok_len(cand, false);
  const int blank = map->tok_len(" ", false);
  // The candidate takes the place of the query and the runs take that of the candidate, so the
  // model is swapped to keep its point of view.
  TeraStandardQuery probe(cand, TeraEval::LEVENSHTEIN, TeraEval::get_swap_model(model), map, 0);
  int best = 0;
  for (size_t j = 0; j < words.size(); ++j) {
    std::string run;
    int sum = 0;
    for (size_t k = j; k < words.size(); ++k) {
      if (k > j) {
        run += " ";
        sum += blank;
      }
      run += words[k];
      sum += map->tok_len(words[k].c_str(), false);
      // For new york with 8 tokens the window is 4 to 12: york, city, new york (8) and york city
      // (9) are scored, while new (3) and new york city (13) are not. With no run in the window
      // best stays 0.
      if (sum >= len - 4 && sum <= len + 4) best = std::max(best, probe.compare(run.c_str()));
    }
  }
  return best;
}

TEST(TeraScanQuery, ScoresRunsNearTheCandidateLength) {
  auto map = tera_test::phrase_map(true);
  const std::vector<std::string> words = {"new", "york", "city"};
  auto q = tera_make_query<TeraScanQuery>(map.get(), TeraEval::QUERY, "new york city", 0);
  auto* scan = q.get();
  ASSERT_EQ(scan->get_num_words(), 3);
  EXPECT_STREQ(scan->get_word(1), "york");
  // The query stores the swapped model, so get_model() does not return the one passed in.
  EXPECT_EQ(scan->get_model(), TeraEval::get_swap_model(TeraEval::QUERY));

  // new york (8 tokens) and york city (9) lie within 4 of new york; new york city (13) does not.
  TeraStandardQuery probe("new york", TeraEval::LEVENSHTEIN, scan->get_model(), map.get(), 0);
  int want = std::max({probe.compare("new york"), probe.compare("york city"), probe.compare("york"),
                       probe.compare("city")});
  EXPECT_EQ(want, 255);
  EXPECT_EQ(q->compare("new york"), 255);
  // A candidate 5 tokens away from every run is never scored.
  EXPECT_EQ(q->compare("a"), scan_reference(map.get(), TeraEval::QUERY, words, "a"));
  // 18 tokens need a run of at least 14, and the longest has 13. The next candidate has 15 tokens,
  // so the full run of 13 lies inside its window and is scored.
  EXPECT_EQ(q->compare("newyorkcityxxxxxxx"), 0);
  EXPECT_GT(q->compare("newyorkcityxxxx"), 0);
  EXPECT_EQ(q->compare(static_cast<const char*>(nullptr)), 0);

  const char* list[] = {"new", "york", "city"};
  // Words given as a list and words split from one string must lead to the same scores.
  auto same = tera_make_query<TeraScanQuery>(map.get(), TeraEval::QUERY, 3, list, 0);
  for (const char* cand : {"nyork", "york cty", "nw yrk cty", "cityx"})
    EXPECT_EQ(same->compare(cand), q->compare(cand)) << cand;

  auto blanks = tera_make_query<TeraScanQuery>(map.get(), TeraEval::QUERY, " a  b ", 0);
  auto* split = blanks.get();
  // Every blank separates, so leading, double and trailing ones produce empty words: the five are
  // empty, a, empty, b and empty. An index past the end gives null.
  ASSERT_EQ(split->get_num_words(), 5);
  EXPECT_STREQ(split->get_word(0), "");
  EXPECT_STREQ(split->get_word(3), "b");
  EXPECT_EQ(split->get_word(5), nullptr);
}

TEST(TeraScanQuery, MatchesRunReference) {
  auto map = tera_test::phrase_map(true);
  std::mt19937_64 rng(3103);
  const int models[] = {TeraEval::QUERY, TeraEval::MAXIMUM, TeraEval::ENTRY};
  for (int round = 0; round < 200; ++round) {
    // Every tenth round has more words than the joined run's stack buffer holds.
    std::vector<std::string> words(round % 10 == 0 ? 40 + rng() % 20 : 1 + rng() % 6);
    // The pointers refer into the strings of words, which is sized beforehand and must not grow or
    // change while they are in use.
    std::vector<const char*> ptrs;
    for (auto& w : words) {
      w = random_text(rng, 6, 3);
      ptrs.push_back(w.c_str());
    }
    int model = models[rng() % 3];
    auto q = tera_make_query<TeraScanQuery>(map.get(), model, static_cast<int>(ptrs.size()),
                                            ptrs.data(), 0);
    for (int k = 0; k < 5; ++k) {
      std::string cand = random_text(rng, 8, 3);
      // Half of the candidates, on average, contain a blank, so that they can resemble runs of
      // several words.
      if (rng() % 2) cand += " " + random_text(rng, 6, 3);
      int want = scan_reference(map.get(), model, words, cand.c_str());
      ASSERT_EQ(q->compare(cand.c_str()), want) << cand << " model " << model;
    }
  }
}

TEST(TeraAmortizedQuery, IsAQueryWithPartQualities) {
  struct Sum : TeraAmortizedQuery {
    int get_quality(const int* values, uint32_t id, int weight) const override {
      // The ids stand in the sum to show that all three arguments arrive: (100 + 50) * 100 / 100 +
      // 5 = 155.
      return std::min(255, (values[0] + values[1]) * weight / 100 + static_cast<int>(id));
    }
  };
  TeraAmortizedQuery* q = new Sum();
  const int values[] = {100, 50};
  EXPECT_EQ(q->get_quality(values, 5, 100), 155);
  // An amortized query does not override the string comparison, so the base class answer of -2
  // remains.
  EXPECT_EQ(q->compare("x"), -2);
  TeraQuery* base = q;
  // Released through the base pointer, the query must report that its last holder is gone.
  EXPECT_EQ(base->unref(), 1);
}

}  // namespace
