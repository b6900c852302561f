/*
 * Builds small TeraResult objects, runs one merge, deduplication, scoring or phonetic mixing call
 * on them, and compares the outcome with a written table or a plain model kept in a std::map.
 * Written rows pass through fill() into a result, and rows() turns results and expectations into
 * the same sorted tuples, so the order inside a group cannot fail a comparison. The randomized
 * tests draw from fixed seeds, so a failing round can be run again. Several tests destroy the
 * sources before reading the target, because moved candidates must not depend on the memory of the
 * result they came from. AceTracer values reach beyond the objects under test, so tests that
 * change one put it back to 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/capture_reporter.h"

namespace {

using Ids = std::vector<uint32_t>;

// Scores by a table of strings; a string it does not know cannot be judged (-2).
class TableQuery : public TeraQuery {
 public:
  explicit TableQuery(std::map<std::string, int> table) : table_(std::move(table)) {}
  using TeraQuery::compare;
  int compare(const char* s) const override {
    // Null is mapped to a real string first, because building a std::string key from a null
    // pointer is undefined.
    auto it = table_.find(s ? s : "");
    return it == table_.end() ? -2 : it->second;
  }

 private:
  std::map<std::string, int> table_;
};

// A candidate as the cases write it: `entry` >= 0 makes an unresolved candidate of that entry.
struct CandRow {
  int q;
  // The row only borrows this pointer, so the text must live until fill() has attached it to an
  // arena.
  const char* text;
  Ids ids;
  // The default of -1 marks a row that carries record ids. Entry 0 is a valid entry, so tests for
  // "unresolved" must use >= 0.
  int entry = -1;
};

// Strings and ids go into the result's own arena, so a merge that forgot to take the arena over
// leaves the target reading freed memory.
void fill(TeraResult* r, const std::vector<CandRow>& rows_in) {
  for (const auto& s : rows_in) {
    const char* text = r->arena.arena.attach(s.text);
    if (s.entry >= 0) {
      // The entry factory takes no string, so the text is set separately, before the candidate
      // goes into the result.
      TeraCand* c = TeraCand::create_entry_cand(s.entry);
      c->string = text;
      r->add(s.q, c);
      continue;
    }
    // The extra element keeps the requested size above zero for a row without ids.
    uint32_t* ids = r->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(s.ids.size()) + 1);
    std::copy(s.ids.begin(), s.ids.end(), ids);
    // The result takes the candidate over here; no test deletes one after adding it.
    r->add(s.q, new TeraCand(static_cast<int>(s.ids.size()), ids, text));
  }
}

std::unique_ptr<TeraResult> make(const std::vector<CandRow>& rows_in, uint32_t flags = 0) {
  // The arguments are the minimum quality, the candidate limit and the largest distance below the
  // best. These values are wide enough that no row of the cases is refused, so differences come
  // from the operation under test.
  auto r = std::make_unique<TeraResult>("q", 0, 1000000, -1, nullptr);
  r->flags |= flags;
  fill(r.get(), rows_in);
  return r;
}

Ids ids_of(const TeraCand* c) {
  const uint32_t* p;
  int n = c->get(&p);
  // A null pointer gives an empty list whatever count was returned, so entry candidates compare
  // equal to the Ids{} used in the expected rows.
  return p ? Ids(p, p + n) : Ids{};
}

// (quality, shown string, ids, entry or -1) of every candidate, best first, sorted within a
// quality: the order inside a group is not part of the outcome.
using Row = std::tuple<int, std::string, Ids, int>;
std::vector<Row> rows(const TeraResult& r) {
  std::vector<Row> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g)
      out.emplace_back(-g.qual, c.shown_string(), ids_of(&c), c.is_unresolved() ? c.num : -1);
  // The qualities were stored negated, so an ascending sort puts the best first while strings and
  // ids still ascend: 200 and 230 sort as -230, -200. The sign is restored afterwards so that
  // failure output shows real qualities.
  std::sort(out.begin(), out.end());
  for (auto& row : out) std::get<0>(row) = -std::get<0>(row);
  return out;
}

// Builds the tuples of the overload above from written rows. An entry row drops its ids and keeps
// its entry number, and a row with ids carries -1, so both sides compare field by field.
std::vector<Row> rows(const std::vector<CandRow>& rows_in) {
  std::vector<Row> out;
  for (const auto& s : rows_in)
    out.emplace_back(-s.q, s.text, s.entry >= 0 ? Ids{} : s.ids, s.entry);
  std::sort(out.begin(), out.end());
  for (auto& row : out) std::get<0>(row) = -std::get<0>(row);
  return out;
}

// Selects the call made in the test loop. It also decides what is expected of the sources:
// kMergeUnresolved must leave them unchanged, the others must empty them.
enum class Op {
  kByString,
  kDedupMerge,
  kDedupUnresolved,
  kMergeUnresolved,
  kQualityCands,
  kCandsFrom
};

TEST(TeraResultMerge, OperationsOnTheirCases) {
  struct Case {
    const char* name;
    Op op;
    std::vector<CandRow> target;
    // The operations read fixed positions: merging unresolved results needs two sources, and the
    // other operations with sources, except the merge by string, use just the first.
    std::vector<std::vector<CandRow>> sources;
    std::vector<CandRow> want;
  };
  // In "merge unresolved: by descending quality", entry 2 occurs at 200 and 150 and entry 1 at 200
  // and 100. Only the copies at 200 stay, while entries 4 and 3 occur once and keep 150 and 100.
  // In "quality cands", ids {1, 3} and {3, 5} at 240 become {1, 3, 5}, and the joined candidate
  // shows the source's string "b".
  const Case cases[] = {
      {"by string: once at the best quality",
       Op::kByString,
       {},
       {{{200, "a", {1}}}, {{230, "a", {1}}, {150, "b", {2}}}},
       {{230, "a", {1}}, {150, "b", {2}}}},
      {"by string: strings and ids tell apart",
       Op::kByString,
       {},
       {{{200, "a", {1}}, {200, "a", {1, 2}}}, {{200, "b", {1}}, {210, "a", {2}}}},
       {{200, "a", {1}}, {200, "a", {1, 2}}, {200, "b", {1}}, {210, "a", {2}}}},
      {"by string: null sources skipped",
       Op::kByString,
       {{240, "own", {9}}},
       {{{200, "a", {1}}}},
       {{240, "own", {9}}, {200, "a", {1}}}},
      {"dedup merge: the other's better copy",
       Op::kDedupMerge,
       {{180, "a", {1}}, {170, "b", {2}}},
       {{{220, "a", {1}}}},
       {{220, "a", {1}}, {170, "b", {2}}}},
      {"dedup merge: this result's better copy",
       Op::kDedupMerge,
       {{220, "a", {1}}},
       {{{180, "a", {1}}, {180, "a", {3}}}},
       {{220, "a", {1}}, {180, "a", {3}}}},
      {"dedup unresolved: first at the best",
       Op::kDedupUnresolved,
       {{200, "x", {}, 7}, {250, "y", {}, 7}, {200, "z", {}, 3}, {200, "w", {}, 3}},
       {},
       {{250, "y", {}, 7}, {200, "z", {}, 3}}},
      {"dedup unresolved: candidates with ids name no entry",
       Op::kDedupUnresolved,
       {{200, "a", {1}}, {200, "b", {1}}, {190, "c", {}, 1}},
       {},
       {{200, "a", {1}}, {200, "b", {1}}, {190, "c", {}, 1}}},
      {"merge unresolved: by descending quality",
       Op::kMergeUnresolved,
       {},
       {{{200, "e1", {}, 1}, {200, "e2", {}, 2}, {100, "e1b", {}, 1}, {100, "e3", {}, 3}},
        {{150, "e2b", {}, 2}, {150, "e4", {}, 4}}},
       {{200, "e1", {}, 1}, {200, "e2", {}, 2}, {150, "e4", {}, 4}, {100, "e3", {}, 3}}},
      {"merge unresolved: candidates with ids copied whole",
       Op::kMergeUnresolved,
       {},
       {{{200, "a", {2, 5}}, {200, "x", {}, 2}}, {{150, "b", {7}}}},
       {{200, "a", {2, 5}}, {200, "x", {}, 2}, {150, "b", {7}}}},
      {"quality cands: one per quality",
       Op::kQualityCands,
       {{240, "a", {1, 3}}},
       {{{240, "b", {3, 5}}, {200, "c", {7}}}},
       {{240, "b", {1, 3, 5}}, {200, "c", {7}}}},
      {"cands from: moved under this result's limits",
       Op::kCandsFrom,
       {{200, "a", {1}}},
       {{{210, "b", {2}}, {200, "c", {3}}}},
       {{210, "b", {2}}, {200, "a", {1}}, {200, "c", {3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = make(c.target);
    std::vector<std::unique_ptr<TeraResult>> sources;
    std::vector<TeraResult*> ptrs;
    for (const auto& s : c.sources) {
      sources.push_back(make(s));
      ptrs.push_back(sources.back().get());
    }
    // The snapshot is taken before the call, as it is the only record of what a source that must
    // stay unchanged used to hold.
    std::vector<std::vector<Row>> before;
    for (auto* s : ptrs) before.push_back(rows(*s));
    int rc = 0;
    switch (c.op) {
      case Op::kByString:
        // A null goes in after the first source, so each merge by string has to step over one.
        // Only the pointer list grows; `sources` keeps its size for the checks below.
        ptrs.insert(ptrs.begin() + 1, nullptr);
        rc = target->merge_by_string(static_cast<int>(ptrs.size()), ptrs.data());
        break;
      case Op::kDedupMerge:
        rc = target->dedup_merge(ptrs[0]);
        break;
      case Op::kDedupUnresolved:
        rc = target->dedup_unresolved();
        break;
      case Op::kMergeUnresolved:
        rc = target->merge_unresolved(ptrs[0], ptrs[1]);
        break;
      case Op::kQualityCands:
        rc = target->merge_quality_cands(ptrs[0]);
        break;
      case Op::kCandsFrom:
        rc = target->add_cands_from(ptrs[0]);
        break;
    }
    EXPECT_EQ(rc, 0);
    if (c.op == Op::kMergeUnresolved) {
      for (size_t i = 0; i < sources.size(); i++) EXPECT_EQ(rows(*sources[i]), before[i]);
    } else {
      // An operation without sources passes here with nothing to check. For the others, a null
      // group list shows that the candidates were moved, so freeing the source cannot free them a
      // second time.
      for (auto& s : sources) EXPECT_EQ(s->groups, nullptr);  // consumed
    }
    sources.clear();  // the moved strings must outlive their sources
    target->high_first();
    EXPECT_EQ(rows(*target), rows(c.want));
    // The count the result reports must agree with the lists that rows() walks.
    EXPECT_EQ(target->get_num_cands(), static_cast<int>(c.want.size()));
  }
}

// Many unresolved candidates, entries repeated within and across qualities (ids spread over
// the whole range, so that they collide in any table): each entry stays once, the first added
// at its best quality, and candidates with ids all stay.
TEST(TeraResultMerge, DedupUnresolvedKeepsTheFirstCopyAtTheBestQuality) {
  std::mt19937 rng(62);
  for (int round = 0; round < 60; ++round) {
    const int distinct = 1 + static_cast<int>(rng() % 300);
    std::vector<int> entries;
    // Every third round uses the dense entries 0, 1, 2 and so on; the other rounds draw them from
    // 0 to 0x7ffffffd. Drawn entries may coincide, so `distinct` is an upper bound.
    for (int i = 0; i < distinct; ++i)
      entries.push_back(round % 3 == 0 ? i : static_cast<int>(rng() % 0x7ffffffeu));
    std::vector<std::string> texts;
    std::vector<CandRow> in;
    const int count = static_cast<int>(rng() % 1500);
    // The texts are completed before any row takes a c_str(): growth of the vector moves the
    // strings, and a short string keeps its characters inside the object, so earlier pointers
    // would dangle. Each text is unique, which lets rows() tell which copy of an entry survived.
    for (int i = 0; i < count; ++i) texts.push_back("c" + std::to_string(i));
    for (int i = 0; i < count; ++i) {
      // Only the eight qualities 100 to 170 occur, so an entry is often repeated at the same
      // quality and the rule of the first copy is really used.
      const int q = 100 + static_cast<int>(rng() % 8) * 10;
      if (rng() % 10 == 0)
        in.push_back({q, texts[static_cast<size_t>(i)].c_str(), {static_cast<uint32_t>(i)}});
      else
        in.push_back(
            {q, texts[static_cast<size_t>(i)].c_str(), {}, entries[rng() % entries.size()]});
    }
    std::map<int, size_t> best;  // entry -> index of the copy that stays
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i].entry < 0) continue;
      auto it = best.find(in[i].entry);
      // The strict comparison keeps the earlier copy on a tie. An entry added at 120, 150 and 150
      // ends with the index of the second row, not the third.
      if (it == best.end() || in[it->second].q < in[i].q) best[in[i].entry] = i;
    }
    std::vector<CandRow> want;
    // Each entry >= 0 was put in `best` by the loop above, so the lookup with [] finds a value and
    // does not create one.
    for (size_t i = 0; i < in.size(); ++i)
      if (in[i].entry < 0 || best[in[i].entry] == i) want.push_back(in[i]);
    auto r = make(in);
    ASSERT_EQ(r->dedup_unresolved(), 0);
    r->high_first();
    ASSERT_EQ(rows(*r), rows(want)) << "round " << round;
  }
}

// A result filled under limits that the dedup's adds would apply again, then some limits
// changed after the fill (as `allow`, a tracer's biggest group or a group added whole leave
// them): the pass in place must leave every group, candidate order and limit as the moves
// through `add` (the reference) do. Same seed, same result.
std::unique_ptr<TeraResult> limited_result(uint32_t seed) {
  // Everything random here comes from this one generator in a fixed order. An extra or removed
  // draw changes what every seed builds from that point on, though two calls with the same seed
  // still agree.
  std::mt19937 rng(seed);
  const int min = rng() % 3 == 0 ? static_cast<int>(rng() % 120) : 0;
  const int room = 1 + static_cast<int>(rng() % 60);
  // A distance applies in about one case in four; -1 leaves the others without one. The minimum
  // above is likewise 0 in about two thirds of the cases, so limits are tried alone and together.
  const int dist = rng() % 4 == 0 ? static_cast<int>(rng() % 60) : -1;
  auto r = std::make_unique<TeraResult>("q", min, room, dist, nullptr);
  if (rng() % 3 == 0) r->biggest_group = static_cast<int>(rng() % 12);
  // Static storage keeps this array in existence after the return, when collection candidates made
  // from it are in the result.
  static const uint32_t kIds[] = {3, 5, 8};
  // Seven in ten candidates name one of 40 entries, which makes repeats common. The rest have ids
  // or are frequent, and the dedup has to carry them along in their places.
  auto cand = [&]() -> TeraCand* {
    switch (rng() % 10) {
      case 0:
        return new TeraCand(static_cast<uint32_t>(rng() % 50), "id");
      case 1:
        return TeraCand::create_frequent_cand("frequent");
      case 2:
        return TeraCand::create_collection_cand("collection", 3, kIds);
      default: {
        TeraCand* c = TeraCand::create_entry_cand(static_cast<int>(rng() % 40));
        // Two possible strings make copies of one entry distinguishable, so keeping the wrong copy
        // at equal quality can show in dedup_state().
        c->string = rng() % 2 ? "x" : "y";
        return c;
      }
    }
  };
  const int count = static_cast<int>(rng() % 120);
  for (int i = 0; i < count; ++i) {
    const int q = 150 + static_cast<int>(rng() % 12) * 8;
    if (rng() % 15 == 0) {
      // A group taken whole passes by the count limits.
      TeraCandGroup g(q);
      for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) g.add_cand(cand());
      r->add_cand_group(&g);
    } else {
      r->add(q, cand());
    }
  }
  // The plain assignments do not revisit candidates already stored. A result holding dozens may
  // now have a candidate limit of 1, a state that adds alone would not leave, and the dedup has to
  // handle it.
  switch (rng() % 6) {
    case 0:
      r->num_cands = 1 + static_cast<int>(rng() % 20);
      break;
    case 1:
      r->biggest_group = static_cast<int>(rng() % 6);
      break;
    case 2:
      r->max_dist = static_cast<int>(rng() % 40);
      break;
    case 3:
      r->flags |= TERA_RESULT_COMPRESS_MODE;
      r->biggest_group = static_cast<int>(rng() % 3);
      break;
    case 4:
      (void)r->allow(100, 5);
      break;
    default:
      break;
  }
  // About half of the results have their groups turned best first, so the dedup meets both list
  // directions.
  if (rng() % 2) r->high_first();
  return r;
}

// Everything the dedup may change, in list order.
std::string dedup_state(const TeraResult& r) {
  // Unlike rows(), this text keeps the order of groups and candidates and includes limits, flags
  // and the counts of each group. Two equal states therefore agree in order and bookkeeping too,
  // and a mismatch prints in readable form.
  std::string out = "min " + std::to_string(r.min_value) + " rejected " +
                    std::to_string(r.best_rejected) + " frequent " +
                    std::to_string(r.frequent_max) + " flags " + std::to_string(r.flags) +
                    " count " + std::to_string(r.get_num_cands()) + "\n";
  for (const TeraCandGroup& g : r.group_list()) {
    out += std::to_string(g.qual) + " num " + std::to_string(g.num) + " better " +
           std::to_string(g.num_better) + ":";
    for (const TeraCand& c : g)
      out += " " + std::string(c.shown_string()) + "/" + std::to_string(c.num) + "/" +
             std::to_string(c.flags) + (c.is_unresolved() ? "u" : "");
    out += "\n";
  }
  return out;
}

TEST(TeraResultMerge, DedupUnresolvedInPlaceAgreesWithTheMoves) {
  int kept_limits = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    // Both results come from the same seed and must start equal; otherwise a difference after the
    // dedup would say nothing about the two ways of doing it.
    auto reference = limited_result(seed);
    auto in_place = limited_result(seed);
    ASSERT_EQ(dedup_state(*reference), dedup_state(*in_place)) << "seed " << seed;
    const std::string before = dedup_state(*in_place);
    // The setting makes dedup_unresolved() take the path through moves. It has to be back at 0
    // before the second call, or both results would go the same way and the comparison would hold
    // trivially.
    AceTracer::set("RESULT_DEDUP_BY_MOVES", 1);
    ASSERT_EQ(reference->dedup_unresolved(), 0);
    AceTracer::set("RESULT_DEDUP_BY_MOVES", 0);
    ASSERT_EQ(in_place->dedup_unresolved(), 0);
    const std::string want = dedup_state(*reference);
    ASSERT_EQ(dedup_state(*in_place), want) << "seed " << seed << "\nbefore\n" << before;
    // The reference has already been changed, so a third result from the same seed supplies the
    // minimum as it was before the dedup.
    kept_limits += reference->min_value == limited_result(seed)->min_value;
  }
  // The cases reach both outcomes: limits that the adds leave alone and limits they move.
  EXPECT_GT(kept_limits, 0);
  EXPECT_LT(kept_limits, 3000);
}

TEST(TeraResultMerge, ByStringMergesTheQueries) {
  auto a = make({{200, "a", {1}}});
  auto b = make({{200, "b", {2}}});
  a->add_query(tera_make_query<TableQuery>(std::map<std::string, int>{{"x", 120}}), 0);
  b->add_query(tera_make_query<TableQuery>(std::map<std::string, int>{{"x", 90}, {"y", 30}}), 0);
  TeraResult target("q", 0, 100, -1,
                    tera_make_query<TableQuery>(std::map<std::string, int>{{"y", 60}}));
  TeraResult* both[] = {a.get(), b.get()};
  EXPECT_EQ(target.merge_by_string(2, both), 0);
  ASSERT_NE(target.query, nullptr);
  // The merged query answers with the best of its parts. For "x" that is max(120, 90) = 120; for
  // "y" it is max(60, 30) = 60, where the 60 comes from the target's own query. A part that does
  // not know the string answers -2 and loses.
  EXPECT_EQ(target.query->compare("x"), 120);
  EXPECT_EQ(target.query->compare("y"), 60);
  a.reset();
  b.reset();
  EXPECT_EQ(target.query->compare("x"), 120);  // the merge holds its own references

  // Without results the query stays; a result without one gets a query that scores 0.
  TeraQuery* own = target.query;
  // Comparing the pointer alone would miss a reference taken and not given back, so the reference
  // count is checked as well.
  int count = own->count.load();
  EXPECT_EQ(target.merge_by_string(0, nullptr), 0);
  EXPECT_EQ(target.query, own);
  EXPECT_EQ(own->count.load(), count);
  TeraResult bare("q", 0, 10, -1, nullptr);
  EXPECT_EQ(bare.merge_by_string(0, nullptr), 0);
  ASSERT_NE(bare.query, nullptr);
  EXPECT_EQ(bare.query->compare("anything"), 0);
}

// Record ids and entry ids must never share a result.
TEST(TeraResultMerge, ByStringRefusesUnresolvedAfterResolved) {
  auto resolved = make({{200, "a", {1}}}, TERA_RESULT_RESOLVED);
  auto unresolved = make({{200, "b", {}, 5}});
  auto later = make({{200, "c", {3}}}, TERA_RESULT_RESOLVED);
  TeraResult target("q", 0, 100, -1, nullptr);
  TeraResult* all[] = {resolved.get(), unresolved.get(), later.get()};
  // The sources are taken in order, so the call fails only at the second one. The target keeps
  // what the first gave it, including the resolved flag, and neither the refused source nor the
  // one after it has been touched.
  EXPECT_EQ(target.merge_by_string(3, all), -1);
  EXPECT_TRUE(target.flags & TERA_RESULT_RESOLVED);
  EXPECT_EQ(rows(target), rows({{200, "a", {1}}}));
  EXPECT_EQ(rows(*unresolved), rows({{200, "b", {}, 5}}));
  EXPECT_EQ(rows(*later), rows({{200, "c", {3}}}));
  // An unresolved source without candidates is harmless.
  auto empty = make({});
  auto more = make({{190, "d", {4}}}, TERA_RESULT_RESOLVED | TERA_RESULT_PRODUCER);
  TeraResult* next[] = {empty.get(), more.get()};
  EXPECT_EQ(target.merge_by_string(2, next), 0);
  EXPECT_TRUE(target.flags & TERA_RESULT_PRODUCER);
  // One candidate is "a", kept from the refused merge, and the other is "d": the target stays
  // usable after the failure.
  EXPECT_EQ(target.get_num_cands(), 2);
}

// ---- merging against a plain reference ----

// The identity of a candidate, written out independently of the kernel's comparison.
using Identity = std::tuple<int64_t, bool, uint32_t, Ids, std::string>;
// Two candidates with equal tuples count as duplicates. Quality and flags are left out: quality is
// what the merge chooses by, and flags take no part in cmp_cand either.
Identity identity(const TeraCand* c) {
  int64_t count = c->is_frequent() ? 0 : c->num == -1 ? 1 : c->num;
  // Shift and ids count only where there is an id pointer. random_fill() sets a shift on
  // candidates of any kind, so without this reset two equal frequent candidates could look
  // different.
  bool pointer = c->infos && !c->is_frequent();
  return {count, pointer, pointer ? c->incr_shift : 0, pointer ? ids_of(c) : Ids{},
          c->shown_string()};
}

struct Best {
  // Lies below any quality used here, so the first copy read replaces the default.
  int q = -1;
  int serial = -1;  // in `extra`: which copy represents the candidate
  // Needed by the comparison of whole maps, which thus checks both the quality and which copy
  // survived.
  bool operator==(const Best&) const = default;
};

// Ids, entries and strings come from very small ranges so that duplicates are frequent within and
// between results. A fill may also add nothing, which covers empty sources.
void random_fill(TeraResult* r, std::mt19937& rng, int* serial) {
  const char* texts[] = {"a", "b", "ab", "", nullptr};
  int n = static_cast<int>(rng() % 12);
  for (int i = 0; i < n; i++) {
    const char* t = texts[rng() % 5];
    const char* text = t ? r->arena.arena.attach(t) : nullptr;
    TeraCand* c;
    switch (rng() % 5) {
      case 0:
        c = TeraCand::create_frequent_cand(text);
        break;
      case 1:
        c = new TeraCand(static_cast<uint32_t>(rng() % 3), text);
        break;
      case 2: {
        c = TeraCand::create_entry_cand(static_cast<int>(rng() % 3));
        c->string = text;
        break;
      }
      default: {
        int k = 1 + static_cast<int>(rng() % 3);
        uint32_t* ids = r->arena.arena.alloc_array<uint32_t>(k);
        // The ids may repeat and are not sorted, so lists are compared here as they stand.
        for (int j = 0; j < k; j++) ids[j] = rng() % 3;
        c = new TeraCand(k, ids, text);
      }
    }
    c->incr_shift = rng() % 4 == 0 ? 7 : 0;
    // The caller shares one counter among all results of a round, which makes the number unique
    // there. Four sources of at most 11 candidates need 44 numbers, far within 16 bits.
    c->extra = static_cast<uint16_t>((*serial)++);
    r->add(150 + static_cast<int>(rng() % 8) * 10, c);
  }
}

// Reading order of a source: its groups in list order, each group's list in order.
void reference_add(std::map<Identity, Best>* ref, const TeraResult& r) {
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      Best& b = (*ref)[identity(&c)];
      // With the strict comparison, the first copy read at the best quality represents the
      // candidate. Callers must therefore add the results in the order in which the merge reads
      // them.
      if (g.qual > b.q) b = {g.qual, c.extra};
    }
}

std::map<Identity, Best> collected(const TeraResult& r) {
  std::map<Identity, Best> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      // The insertion fails if the identity is already present, so a duplicate left by the merge
      // is reported here and not silently folded into the map.
      auto [it, fresh] = out.emplace(identity(&c), Best{g.qual, c.extra});
      EXPECT_TRUE(fresh) << "duplicate candidate " << c.shown_string();
    }
  return out;
}

TEST(TeraResultMerge, ByStringMatchesReference) {
  std::mt19937 rng(21);
  for (int round = 0; round < 400; round++) {
    int serial = 0;
    int n = 1 + static_cast<int>(rng() % 4);
    std::vector<std::unique_ptr<TeraResult>> sources;
    std::vector<TeraResult*> ptrs;
    std::map<Identity, Best> ref;
    for (int i = 0; i < n; i++) {
      sources.push_back(std::make_unique<TeraResult>("q", 0, 1000000, -1, nullptr));
      random_fill(sources.back().get(), rng, &serial);
      reference_add(&ref, *sources.back());
      ptrs.push_back(sources.back().get());
    }
    TeraResult target("q", 0, 1000000, -1, nullptr);
    ASSERT_EQ(target.merge_by_string(n, ptrs.data()), 0);
    // The sources go before the target is read, so a candidate still pointing into a source's
    // arena can show up as a wrong value or a memory error.
    sources.clear();
    ASSERT_EQ(collected(target), ref) << "round " << round;
  }
}

TEST(TeraResultMerge, DedupMergeMatchesReference) {
  std::mt19937 rng(22);
  for (int round = 0; round < 400; round++) {
    int serial = 0;
    TeraResult target("q", 0, 1000000, -1, nullptr);
    auto other = std::make_unique<TeraResult>("q", 0, 1000000, -1, nullptr);
    random_fill(&target, rng, &serial);
    random_fill(other.get(), rng, &serial);
    std::map<Identity, Best> ref;
    // The target is read before the other result: at equal quality its own copy has to stay.
    reference_add(&ref, target);
    reference_add(&ref, *other);
    ASSERT_EQ(target.dedup_merge(other.get()), 0);
    EXPECT_EQ(other->groups, nullptr);
    other.reset();
    ASSERT_EQ(collected(target), ref) << "round " << round;
  }
}

TEST(TeraResultMerge, CompareCandOrder) {
  // Declared before the candidates, so it is destroyed after them and their id lists stay valid
  // throughout.
  AceAttach arena;
  uint32_t* two = arena.alloc_array<uint32_t>(2);
  two[0] = 1;
  two[1] = 5;
  uint32_t* two_b = arena.alloc_array<uint32_t>(2);
  two_b[0] = 1;
  two_b[1] = 6;
  TeraCand listed2(2, two, "x");
  TeraCand listed2b(2, two_b, "x");
  // The unsigned literal selects the constructor for a single id: 4 is the id itself, while the
  // first argument of the lists above is their length.
  TeraCand single(4u, "x");
  TeraCand single_shift(4u, "x");
  single_shift.incr_shift = 3;
  std::unique_ptr<TeraCand> entry(TeraCand::create_entry_cand(1));
  std::unique_ptr<TeraCand> frequent(TeraCand::create_frequent_cand("x"));
  std::unique_ptr<TeraCand> frequent_y(TeraCand::create_frequent_cand("y"));
  TeraCand single_y(4u, "y");
  struct Case {
    const TeraCand* first;
    const TeraCand* second;
  };
  // Each first sorts before its second.
  const Case cases[] = {
      {&listed2, &single},                 // more ids
      {&listed2b, &listed2},               // larger id at the first difference
      {&single_shift, &single},            // larger shift
      {entry.get(), &single},              // same count, no id pointer first
      {frequent.get(), frequent_y.get()},  // both without ids: by string
      {&single, &single_y},                // same ids: by string
  };
  // Checking both directions shows that swapping the arguments turns the sign, which a sort relies
  // on.
  for (const auto& c : cases) {
    EXPECT_LT(TeraCand::cmp_cand(c.first, c.second), 0) << c.first->shown_string();
    EXPECT_GT(TeraCand::cmp_cand(c.second, c.first), 0) << c.first->shown_string();
  }
  // This "x" comes from the arena and not from the literal, so strings have to be compared by
  // content for the two to be equal.
  TeraCand same(4u, arena.attach("x"));
  same.flags = 3;  // flags take no part
  EXPECT_EQ(TeraCand::cmp_cand(&single, &same), 0);
}

// ---- deduplication inside groups ----

TEST(TeraResultMerge, GroupDeduplication) {
  TeraResult r("q", 0, 100, -1, nullptr);
  fill(&r, {{200, "a", {1, 4}},
            {200, "b", {2}},
            {200, "a", {4, 6}},
            {200, "b", {}, 9},
            {100, "c", {1}},
            {100, "c", {2}}});
  AceAttach arena;
  // The list starts with the lowest quality, so `groups` is the group at 100 and its next is the
  // one at 200.
  TeraCandGroup* top = r.groups->next;
  EXPECT_EQ(top->deduplicate(&arena), 3);  // a joined; the unresolved b is never joined
  EXPECT_EQ(rows(r), rows({{200, "a", {1, 4, 6}},
                           {200, "b", {2}},
                           {200, "b", {}, 9},
                           {100, "c", {1}},
                           {100, "c", {2}}}));

  // The result's form keeps the counts of the other groups right.
  EXPECT_EQ(r.deduplicate(), 4);
  EXPECT_EQ(r.groups->num, 1u);
  // The two "c" at 100 have become one, and num_better counts the three candidates at 200 above
  // them, which gives the total of 4. A count left over from before the joins would break that
  // sum.
  EXPECT_EQ(r.groups->num_better, 3u);
  EXPECT_EQ(r.get_num_cands(), 4);
  EXPECT_EQ(ids_of(r.get_cand("c", 100)), (Ids{1, 2}));
}

TEST(TeraResultMerge, CandsFromIntoAnEmptyResultTakesItsSettings) {
  auto other = std::make_unique<TeraResult>("o", 120, 7, 40, nullptr);
  other->biggest_group = 5;
  other->info_mode = 2;
  other->flags |= TERA_RESULT_RESOLVED | TERA_RESULT_COMPRESS_MODE;
  fill(other.get(), {{200, "a", {1}}, {180, "b", {2}}});
  other->high_first();
  // Saved now because the source is destroyed before the comparison.
  int rejected = other->best_rejected;
  TeraResult r("r", 0, 100, -1, nullptr);
  EXPECT_EQ(r.add_cands_from(other.get()), 0);
  other.reset();
  // The distance has raised the minimum: best quality 200 less distance 40 gives 160, above the
  // 120 the source was created with.
  EXPECT_EQ(r.min_value, 160);
  EXPECT_EQ(r.best_rejected, rejected);
  EXPECT_EQ(r.max_dist, 40);
  EXPECT_EQ(r.num_cands, 7);
  EXPECT_EQ(r.biggest_group, 5);
  EXPECT_EQ(r.info_mode, 2);
  EXPECT_EQ(r.flags & ~TERA_RESULT_HIGH_FIRST, TERA_RESULT_RESOLVED | TERA_RESULT_COMPRESS_MODE);
  // The list direction is the one setting not taken over. The source was turned best first, yet
  // the target stays lowest first, and its flag has to describe its own list.
  EXPECT_FALSE(r.flags & TERA_RESULT_HIGH_FIRST);
  EXPECT_EQ(r.groups->qual, 180);  // lowest first
  EXPECT_EQ(rows(r), rows({{200, "a", {1}}, {180, "b", {2}}}));

  // A filled result applies its own limits.
  auto more = make({{150, "low", {5}}, {205, "top", {6}}});
  // The minimum of 160 refuses "low" at 150. "top" then raises it to 205 - 40 = 165, which the
  // candidate at 180 still meets.
  EXPECT_EQ(r.add_cands_from(more.get()), 0);
  EXPECT_EQ(more->groups, nullptr);
  more.reset();
  EXPECT_EQ(rows(r), rows({{205, "top", {6}}, {200, "a", {1}}, {180, "b", {2}}}));
}

TEST(TeraResultMerge, QualityCandsStopAtTheFirstRefusal) {
  auto target = std::make_unique<TeraResult>("q", 0, 1, -1, nullptr);
  // Both candidates stay despite the limit of 1, since they share the best quality. The merge then
  // joins them into one, although the other result has nothing at 240.
  fill(target.get(), {{240, "a", {1}}, {240, "b", {2}}});
  auto other = make({{200, "c", {3}}, {100, "d", {4}}, {100, "e", {5}}});
  EXPECT_EQ(target->merge_quality_cands(other.get()), 0);
  other.reset();
  // 240 fills the candidate limit, so 200 is refused and the lower chains are freed.
  EXPECT_EQ(rows(*target), rows({{240, "a", {1, 2}}}));
  EXPECT_EQ(target->best_rejected, 200);
}

// ---- scoring ----

TEST(TeraResultScore, QualitySetJoinsIds) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    TeraResult r("q", 0, 100, -1, new TableQuery({{"meyer", 230}, {"maier", 200}}));
    r.info_mode = mode;
    TeraQualSet set;
    EXPECT_EQ(r.eval("meyer", 10, &set, nullptr), 230);
    EXPECT_EQ(r.eval("maier", 20, &set, nullptr), 200);
    EXPECT_EQ(r.eval("meyer", 30, &set, nullptr), 230);
    // Three calls leave two candidates: the set remembers "meyer", so its second id joins the
    // existing candidate.
    EXPECT_EQ(r.get_num_cands(), 2);
    // In mode 2 each scored id brings its successor along, so 10 and 30 become 10, 11, 30, 31.
    Ids want = mode == 2 ? Ids{10, 11, 30, 31} : Ids{10, 30};
    EXPECT_EQ(ids_of(r.get_cand("meyer", 230)), want);
    EXPECT_EQ(set.get("meyer"), 230);
    EXPECT_EQ(set.get("other"), -1);
    // Growing far past the first arrays keeps every id in order.
    for (uint32_t id = 100; id < 400; id++) r.eval("maier", id, &set, nullptr);
    Ids grown = mode == 2 ? Ids{20, 21} : Ids{20};
    // In mode 2 the pairs of neighbouring ids overlap, and both copies are expected: 100 and 101
    // give 100, 101, 101, 102. Evaluation appends and does not remove repeats.
    for (uint32_t id = 100; id < 400; id++) {
      grown.push_back(id);
      if (mode == 2) grown.push_back(id + 1);
    }
    EXPECT_EQ(ids_of(r.get_cand("maier", 200)), grown);
  }
}

TEST(TeraResultScore, RefusedStrings) {
  TeraResult r("q", 150, 100, -1, new TableQuery({{"low", 100}, {"good", 200}, {"data", 210}}));
  TeraQualSet set;
  EXPECT_EQ(r.eval("low", 1, nullptr), 0);
  EXPECT_EQ(r.best_rejected, 149);              // 100 lies below what was already noted
  EXPECT_EQ(r.eval("unknown", 2, nullptr), 0);  // the query cannot judge it
  EXPECT_EQ(r.get_num_cands(), 0);
  // A string seen before and refused gains nothing; its quality is still told.
  EXPECT_EQ(r.eval("low", 3, &set, nullptr), 0);
  EXPECT_EQ(r.eval("low", 4, &set, nullptr), 0);
  EXPECT_EQ(r.get_num_cands(), 0);
  // Scored on the data, kept under the text.
  EXPECT_EQ(r.eval("shown", 5, "data"), 210);
  EXPECT_NE(r.get_cand("shown", 210), nullptr);
  // Without a query every string is perfect; null is the empty string.
  TeraResult plain("q", 0, 100, -1, nullptr);
  EXPECT_EQ(plain.eval(nullptr, 6, nullptr), 255);
  EXPECT_STREQ(plain.get_best_cand()->string, "");
}

TEST(TeraResultScore, AliasParts) {
  struct Case {
    const char* text;
    char separator;
    int want_parts;
    std::vector<std::string> want;
  };
  // The returned count is of parts, not candidates: "smith;;smith" has three parts, one of them
  // empty, and its repeated part joins the first through the set. A separator of 0 turns splitting
  // off.
  const Case cases[] = {
      {"smith;smyth;schmidt", ';', 3, {"schmidt", "smith", "smyth"}},
      {"smith;smyth;schmidt", 0, 1, {"smith;smyth;schmidt"}},
      {"smith", ';', 1, {"smith"}},
      {"smith;;smith", ';', 3, {"", "smith"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TeraResult r("q", 0, 100, -1, nullptr);
    TeraQualSet set;
    EXPECT_EQ(r.eval_alias(c.text, 7, &set, c.separator), c.want_parts);
    std::vector<std::string> got;
    for (const TeraCandGroup& g : r.group_list())
      for (const TeraCand& cand : g) got.push_back(cand.string);
    // Without a query the parts share one quality, and the order inside a group is not promised,
    // so the strings are sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST(TeraResultScore, TreeKeysAndQualitySetFilling) {
  AceBigTree<long long> tree;
  *tree.insert("beta") = 2;
  *tree.insert("alpha") = 1;
  TeraResult r("q", 0, 100, -1, new TableQuery({{"alpha", 240}, {"beta", 200}}));
  // Each key is scored as a string and the value stored with it becomes the record id.
  EXPECT_EQ(r.eval(&tree), 2);
  EXPECT_EQ(ids_of(r.get_cand("alpha", 240)), (Ids{1}));
  EXPECT_EQ(ids_of(r.get_cand("beta", 200)), (Ids{2}));

  r.add(250, new TeraCand(3u, nullptr));
  // A second, worse "alpha": the set must end with 240, whichever of the two groups is read first.
  r.add(180, new TeraCand(4u, "alpha"));
  TeraQualSet set;
  *set.enter("beta", nullptr) = 220;
  EXPECT_EQ(r.fill_qual_set(&set), 0);
  EXPECT_EQ(set.get("alpha"), 240);
  EXPECT_EQ(set.get("beta"), 220);  // kept: already higher
  // The candidate added without a string is entered under this placeholder, which makes it the
  // third key.
  EXPECT_EQ(set.get(kTeraUndefString), 250);
  EXPECT_EQ(set.size(), 3);
}

// ---- phonetic mixing ----

// Literal quality l and phonetic quality p at weight w, with the default difference 30.
int mixed(int l, int p, int w) {
  // Neither quality may lie more than 30 below the other. For l = 180 and p = 0, p is raised to
  // 150, and weight 50 gives (150 * 50 + 50 * 180) / 100 = 165. The division drops any fraction.
  p = std::max(p, l - 30);
  return (p * (100 - w) + w * std::max(l, p - 30)) / 100;
}

TEST(TeraResultPhonetic, MixesQualitiesAndAddsPhoneticOnlyEntries) {
  // The value 0 leaves the default difference of 30 in force, which mixed() assumes.
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  const char* strings[] = {"zero", "one", "two", "three", "four", "five"};
  // The position in `strings` is the entry number. The ids in the phonetic result are entry
  // numbers too, which is how the two results are matched.
  auto entry_string = [&](uint32_t e, AceAttach* arena) -> const char* {
    return e < 6 ? arena->attach(strings[e]) : nullptr;
  };
  for (bool append : {false, true}) {
    for (int w : {100, 50, 0}) {
      SCOPED_TRACE(testing::Message() << "weight " << w << " append " << append);
      TeraResult r("query", 0, 100, -1, new TableQuery({{"three", 100}, {"five", 0}}));
      if (append) r.flags |= TERA_RESULT_APPEND_QUERY;
      fill(&r, {{200, "one", {}, 1}, {150, "two", {}, 2}, {180, "four", {}, 4}});
      TeraResult phonetic("p", 0, 100, -1, nullptr);
      fill(&phonetic, {{220, "p1", {1, 3}}, {250, "p2", {2}}, {0, "p4", {4}}, {60, "p5", {5}}});
      int rc = r.add_phonetic(&phonetic, w, entry_string);
      EXPECT_EQ(rc, 2);  // entries 3 and 5 were found only phonetically
      // Entries 3 and 5 have no literal candidate, so their strings are fetched and scored by the
      // query. Entry 5 scores 0 against a phonetic 60: the literal side rises to 30, and weight 50
      // gives 45. With the append flag, the result's own query text follows the string after a
      // bar.
      std::vector<CandRow> want = {{mixed(200, 220, w), "one", {}, 1},
                                   {mixed(150, 250, w), "two", {}, 2},
                                   {mixed(180, 0, w), "four", {}, 4},
                                   {mixed(100, 220, w), append ? "three|query" : "three", {}, 3},
                                   {mixed(0, 60, w), append ? "five|query" : "five", {}, 5}};
      r.high_first();
      EXPECT_EQ(rows(r), rows(want));
    }
  }
  // Weight 100 keeps the literal qualities within the phonetic difference.
  EXPECT_EQ(mixed(200, 220, 100), 200);
  // The literal 150 lies 100 below the phonetic 250, so it is raised to 250 - 30 = 220 even at
  // full literal weight.
  EXPECT_EQ(mixed(150, 250, 100), 220);
}

// A tuning value set while one blend runs (here by the string hook, as another thread could)
// reaches none of its candidates: every one is blended under the limit the call started with.
TEST(TeraResultPhonetic, OneBlendKeepsTheLimitItStartedWith) {
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  int calls = 0;
  auto entry_string = [&](uint32_t e, AceAttach* arena) -> const char* {
    // The change comes at the first string request, while the blend is running. Reading the
    // setting again for each candidate would let the new limit into the later ones.
    if (calls++ == 0) AceTracer::set("MAX_PHONETIC_DIFF", 10);
    return arena->attach(e == 3 ? "three" : "five");
  };
  TeraResult r("query", 0, 100, -1, new TableQuery({{"three", 100}, {"five", 120}}));
  fill(&r, {{200, "one", {}, 1}});
  TeraResult phonetic("p", 0, 100, -1, nullptr);
  fill(&phonetic, {{240, "p1", {1}}, {220, "p3", {3}}, {250, "p5", {5}}});
  int rc = r.add_phonetic(&phonetic, 50, entry_string);
  // Reset before the first assertion that can end the test, so a failure does not leave the limit
  // of 10 to the tests that follow.
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  ASSERT_EQ(rc, 2);
  // One call for each of entries 3 and 5; entry 1 already has a string.
  EXPECT_EQ(calls, 2);
  // Under the limit 10 the two phonetic-only entries would come out at 215 and 245.
  ASSERT_EQ(mixed(100, 220, 50), 205);
  ASSERT_EQ(mixed(120, 250, 50), 235);
  r.high_first();
  EXPECT_EQ(rows(r), rows({{mixed(200, 240, 50), "one", {}, 1},
                           {mixed(100, 220, 50), "three", {}, 3},
                           {mixed(120, 250, 50), "five", {}, 5}}));
  // A limit given by the recall holds whatever the tuning value says.
  AceTracer::set("MAX_PHONETIC_DIFF", 30);
  TeraResult s("query", 0, 100, -1, nullptr);
  fill(&s, {{200, "one", {}, 1}});
  TeraResult none("p", 0, 100, -1, nullptr);
  // The tracer value is 30 here, so only the limit passed with the call can bring 10 into effect.
  const TeraPhoneticBlend narrow{10};
  ASSERT_EQ(s.add_phonetic(&none, 50, TeraEntryString(), &narrow), 0);
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  EXPECT_EQ(rows(s), rows({{TeraEval::phone_eval(200, -1, 50, narrow), "one", {}, 1}}));
  // Checks that the case can tell the limits apart: with 30, the missing phonetic quality of -1
  // rises to 170 and the mix is 185.
  EXPECT_NE(TeraEval::phone_eval(200, -1, 50, narrow), mixed(200, -1, 50));
}

TEST(TeraResultPhonetic, LimitsAndMissingStrings) {
  TeraResult r("query", 150, 100, -1, nullptr);
  fill(&r, {{200, "one", {}, 1}});
  TeraResult phonetic("p", 0, 100, -1, nullptr);
  fill(&phonetic, {{100, "p", {7}}, {200, "p", {8}}});
  // No callable: no strings to score, the phonetic quality alone decides.
  int rc = r.add_phonetic(&phonetic, 150, TeraEntryString());
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(r.best_rejected, 149);
  r.high_first();
  // Entry 8 is kept under the placeholder because there was no callable to supply its string.
  EXPECT_EQ(rows(r), rows({{200, "one", {}, 1}, {170, kTeraUndefString, {}, 8}}));
  // An empty phonetic result changes nothing but the mix.
  TeraResult none("p", 0, 100, -1, nullptr);
  EXPECT_EQ(r.add_phonetic(&none, 100, TeraEntryString()), 0);
  EXPECT_EQ(r.get_num_cands(), 2);
  CaptureDefault errors;
  // A null phonetic result is an error, unlike the empty one above, which returns 0.
  EXPECT_EQ(r.add_phonetic(nullptr, 100, TeraEntryString()), -1);
}

}  // namespace
