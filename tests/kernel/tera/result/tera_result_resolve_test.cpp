/*
 * Checks how a result's candidates turn from entry ids into record ids, and what can then be done
 * with them: compression into a collection, a summary with qualities, a union of id lists, and
 * printed output. Small helpers build candidates in listed or entry form and read them back as
 * plain vectors, so expectations are written as literal ids. Most tests add candidates to a
 * result, run one operation, then check both its return code and the list it leaves. Group order
 * matters in many expectations: the lowest quality comes first, and the newest candidate comes
 * first within a group.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_index.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Ids = std::vector<uint32_t>;

// Entry -> record ids, as an index's id map would hold them; an absent entry fails.
struct Records {
  // Lookups hand out pointers into these vectors, so the lists must stay unchanged while a
  // resolved candidate may still point at them.
  std::map<uint32_t, Ids> lists;
  // Counts failed lookups too, so 0 proves that the resolver did not ask at all.
  int calls = 0;
  int operator()(uint32_t entry, const uint32_t** ids) {
    calls++;
    auto it = lists.find(entry);
    // An absent entry leaves the output pointer unwritten, whereas a present but empty list
    // returns 0, which is a success.
    if (it == lists.end()) return -1;
    *ids = it->second.data();
    return static_cast<int>(it->second.size());
  }
};

// The count is used only when get gives a pointer, so a candidate without an id array reads as an
// empty list.
Ids ids_of(const TeraCand* c) {
  const uint32_t* p;
  int n = c->get(&p);
  return p ? Ids(p, p + n) : Ids{};
}

// (quality, ids) of every candidate in list order.
std::vector<std::pair<int, Ids>> contents(const TeraResult& r) {
  std::vector<std::pair<int, Ids>> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) out.emplace_back(g.qual, ids_of(&c));
  return out;
}

// An id map over sorted lists by key, with the pool its lists grew in.
struct IdMapOf {
  explicit IdMapOf(const std::map<uint32_t, Ids>& by_key) {
    // The slots run from 0 to the largest key plus one: keys 5, 7 and 2 give 9 slots. Keys without
    // ids keep a null list, and an empty map gives no slots because there is no last key to read.
    std::vector<AceBulk::List*> lists(by_key.empty() ? 0 : by_key.rbegin()->first + 2, nullptr);
    for (const auto& [key, ids] : by_key)
      for (uint32_t id : ids) EXPECT_SETUP(bulk.inc(&lists[key], id));
    EXPECT_EQ(map.build(static_cast<int64_t>(lists.size()), lists.data(), nullptr), 0);
  }
  // Declared before the map so that it is destroyed after it.
  AceBulk bulk{1000};
  AceIdMap map;
};

// Puts the ids into the arena, so a temporary such as {5, 7} may be passed. The caller owns the
// candidate until it is added to a result.
TeraCand* listed(AceAttach* arena, const Ids& ids, const char* text) {
  // The extra element keeps the request above zero when the id list is empty.
  uint32_t* p = arena->alloc_array<uint32_t>(static_cast<int64_t>(ids.size()) + 1);
  std::copy(ids.begin(), ids.end(), p);
  return new TeraCand(static_cast<int>(ids.size()), p, text);
}

// Builds the unresolved form, which holds one entry id and no list. With the default null text the
// candidate has no name, so a string table can supply one.
TeraCand* entry(int e, const char* text = nullptr) {
  TeraCand* c = TeraCand::create_entry_cand(e);
  c->string = text;
  return c;
}

TEST(TeraResultResolve, CandidateResolution) {
  Records rec;
  // Entry 10 is present with no records and entry 99 is absent: the first resolves to nothing, the
  // second is an error. Entries 8 and 9 separate a lone record 0, which is valid, from record 0
  // beside another id, which fails.
  rec.lists = {{5, {3, 9}}, {7, {9, 12}}, {8, {0}}, {9, {0, 4}}, {10, {}}, {11, {6}}};
  struct Case {
    const char* name;
    Ids entries;  // one entry: unresolved form; several: listed form
    // The number of record ids after resolution, or -1. For {5, 7} the lists {3, 9} and {9, 12}
    // share 9, so the result is 3 rather than 4.
    int want_rc;
    Ids want_ids;
    bool want_inline;
  };
  const Case cases[] = {
      {"two entries united", {5, 7}, 3, {3, 9, 12}, false},
      {"single entry points at its list", {5}, 2, {3, 9}, false},
      {"lone record 0 becomes inline", {8}, 1, {0}, true},
      {"record 0 among entries wins", {5, 8}, 1, {0}, true},
      {"record 0 with more ids fails", {9}, -1, {}, false},
      {"record 0 with more ids fails among entries", {5, 9}, -1, {}, false},
      {"a failing entry fails all", {5, 99}, -1, {}, false},
      {"an entry without records", {10}, 0, {}, false},
      {"entries without records left out", {10, 11}, 1, {6}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AceAttach arena;
    // The number of entries selects the form, so the same table covers both the single-entry path
    // and the union path.
    TeraCand* cand = c.entries.size() == 1 ? entry(static_cast<int>(c.entries[0]))
                                           : listed(&arena, c.entries, "x");
    // Taken before resolving, since a failed call must leave the candidate as it was.
    Ids before = ids_of(cand);
    int before_num = cand->num;
    EXPECT_EQ(cand->resolve(rec, &arena, nullptr), c.want_rc);
    if (c.want_rc < 0) {
      // The entry ids stay.
      EXPECT_EQ(cand->num, before_num);
      EXPECT_EQ(ids_of(cand), before);
    } else {
      EXPECT_EQ(ids_of(cand), c.want_ids);
      EXPECT_EQ(cand->is_inline(), c.want_inline);
      EXPECT_FALSE(cand->is_unresolved());  // never entry 0 for "no records"
    }
    delete cand;
  }
}

// A string that starts with a bar makes entry 0 stand for record 0 directly. The record table is
// empty, so a lookup of entry 0 would return -1 and the resolution would fail.
TEST(TeraResultResolve, EntryZeroWithBarStringNeedsNoLookup) {
  Records rec;
  AceAttach arena;
  TeraCand* c = entry(0, "|all");
  EXPECT_EQ(c->resolve(rec, &arena, nullptr), 1);
  EXPECT_EQ(rec.calls, 0);
  EXPECT_TRUE(c->is_inline());
  EXPECT_EQ(c->info, 0u);
  delete c;
}

// Many entries with long lists overflow the first buffer several times.
TEST(TeraResultResolve, ManyEntriesMatchSetUnion) {
  // The fixed seed makes each run draw the same lists.
  std::mt19937 rng(11);
  Records rec;
  for (uint32_t e = 1; e <= 200; e++) {
    Ids ids;
    std::set<uint32_t> s;
    // The count may be 0, so entries without records occur among the others. Ids start at 1
    // because record 0 has a meaning of its own and would not follow the plain set union.
    int n = static_cast<int>(rng() % 60);
    while (static_cast<int>(s.size()) < n) s.insert(1 + rng() % 3000);
    // Copying from a set yields ascending ids without duplicates.
    rec.lists[e] = Ids(s.begin(), s.end());
  }
  for (int round = 0; round < 200; round++) {
    AceAttach arena;
    Ids entries;
    // Between 2 and 13 entries, so the candidate is in the listed form in every round.
    int k = 2 + static_cast<int>(rng() % 12);
    std::set<uint32_t> want;
    for (int i = 0; i < k; i++) {
      // The same entry may be drawn twice; its records must still appear once, as they do in the
      // expected set.
      uint32_t e = 1 + rng() % 200;
      entries.push_back(e);
      want.insert(rec.lists[e].begin(), rec.lists[e].end());
    }
    TeraCand* c = listed(&arena, entries, "x");
    ASSERT_EQ(c->resolve(rec, &arena, nullptr), static_cast<int>(want.size()));
    EXPECT_EQ(ids_of(c), Ids(want.begin(), want.end()));
    delete c;
  }
}

TEST(TeraResultResolve, StringsComeFromTheTable) {
  // The position in this array is the entry id, so entry 1 has an empty text and entry 2 is named
  // "two".
  const char* lines[] = {"zero", "", "two", "three"};
  TeraIndex table;
  ASSERT_GE(table.make(4, lines, 0, 0, AceReporter::null()), 0);
  Records rec;
  rec.lists = {{1, {10}}, {2, {20}}, {3, {30}}};
  AceAttach arena;
  struct Case {
    Ids entries;
    // Null lets the table name the candidate; a string given here takes precedence over the table.
    const char* own;
    const char* want;
  };
  const Case cases[] = {
      {{2}, nullptr, "two"},
      {{1, 3}, nullptr, "three"},  // the first entry with a text names the candidate
      {{1}, nullptr, ""},          // only an empty one: it stays
      {{2}, "mine", "mine"},       // a candidate's own string is kept
  };
  for (const auto& c : cases) {
    TeraCand* cand = c.entries.size() == 1 ? entry(static_cast<int>(c.entries[0]), c.own)
                                           : listed(&arena, c.entries, c.own);
    ASSERT_GE(cand->resolve(rec, &arena, &table), 0);
    // Checked before the comparison because an empty name and a missing name are different
    // outcomes: entry 1 must end with "" and not with null.
    ASSERT_NE(cand->string, nullptr);
    EXPECT_STREQ(cand->string, c.want);
    delete cand;
  }

  // Strings can also be filled in without resolving any records. Entry 0 has the text "zero" in
  // the table, yet the candidate keeps its own "kept".
  TeraResult r("q", 0, 10, -1, nullptr);
  r.add(200, entry(3));
  r.add(200, entry(0, "kept"));
  EXPECT_EQ(r.add_strings(&table), 0);
  EXPECT_STREQ(r.get_cand("three", 200)->string, "three");
  EXPECT_NE(r.get_cand("kept", 200), nullptr);
}

TEST(TeraResultResolve, ResultThroughIdMapOnceOnly) {
  IdMapOf ids({{5, {3, 9}}, {7, {9, 12}}, {2, {4}}});
  const AceIdMap& map = ids.map;
  TeraResult r("q", 0, 10, -1, nullptr);
  // The ids go into the result's own arena, so they last as long as the candidate that the result
  // holds.
  r.add(200, listed(&r.arena.arena, {5, 7}, "a"));
  r.add(180, entry(2, "b"));
  EXPECT_EQ(r.resolve(&map, nullptr), 0);
  EXPECT_TRUE(r.flags & TERA_RESULT_RESOLVED);
  // Quality 180 comes first although it was added last, and the lists of entries 5 and 7 are
  // united with 9 appearing once.
  auto want = std::vector<std::pair<int, Ids>>{{180, {4}}, {200, {3, 9, 12}}};
  EXPECT_EQ(contents(r), want);
  // A second resolution would read record ids as entries.
  EXPECT_EQ(r.resolve(&map, nullptr), -1);
  EXPECT_EQ(contents(r), want);
}

// Static lists of a base joined by the live additions of its instant extension.
TEST(TeraResultResolve, ThroughAnInstantExtension) {
  IdMapOf ids({{1, {3, 9}}, {2, {4}}});
  const AceIdMap& map = ids.map;
  TempDir dir;
  // Declared after the directory, so the mapping is destroyed before the directory that holds its
  // file.
  AceFileMapMem mem(dir.file("ext").c_str(), 1u << 14);
  AceInstMultiInfo ext(&mem, 0);
  ASSERT_EQ(ext.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  // Entry 2 also has the static list {4}, so its live records 20 and 21 must be joined to it.
  // Entry 5 has no static list and relies on the live part alone.
  ASSERT_EQ(ext.append(2, 20), 0);
  ASSERT_EQ(ext.append(2, 21), 0);
  ASSERT_EQ(ext.append(5, 50), 0);
  ASSERT_EQ(mem.commit(), 0);

  TeraResult r("q", 0, 10, -1, nullptr);
  r.add(200, entry(1));  // static only: points into the map
  r.add(200, entry(2));  // both: copied
  r.add(200, entry(5));  // live only
  r.add(200, entry(3));  // neither: no records
  r.add(150, listed(&r.arena.arena, {1, 5}, "two"));
  EXPECT_EQ(r.resolve_ext(&map, &ext), 0);
  // Within quality 200 the order is the reverse of the additions: entries 3, 5, 2, 1. Entry 3 is
  // unknown to both sources and stays with an empty list instead of failing. The listed candidate
  // unites {3, 9} with the live 50.
  auto want = std::vector<std::pair<int, Ids>>{
      {150, {3, 9, 50}}, {200, {}}, {200, {50}}, {200, {4, 20, 21}}, {200, {3, 9}}};
  EXPECT_EQ(contents(r), want);
  const uint32_t* fixed = nullptr;
  map.get_array(1, &fixed);
  // The first group has quality 150, so the next one is 200, and three steps along its candidates
  // reach entry 1, the oldest. Comparing addresses, not contents, shows that its list is the map's
  // own array and was not copied.
  EXPECT_EQ(r.groups->next->cands->next->next->next->infos, fixed);
  EXPECT_EQ(r.resolve_ext(&map, &ext), -1);
}

// A failing candidate must not stay behind with entry ids in a result marked resolved.
TEST(TeraResultResolve, FailingCandidatesAreDroppedAndReported) {
  Records rec;
  // Entries 3 and 5 are left out, so their lookups return -1.
  rec.lists = {{1, {11}}, {2, {21, 22}}, {4, {41}}};
  TeraResult r("q", 0, 10, -1, nullptr);
  r.add(150, entry(4));
  r.add(200, entry(1));
  r.add(200, entry(3));  // no records: fails
  r.add(200, entry(2));
  r.add(220, entry(5));  // fails, its group empties
  // Must exist before resolving, so that it catches the messages about the two dropped candidates.
  CaptureDefault errors;
  // The return value reports the failures, but the remaining candidates are still resolved and the
  // result is still marked as resolved.
  EXPECT_EQ(r.resolve(rec, nullptr), -1);
  EXPECT_TRUE(r.flags & TERA_RESULT_RESOLVED);
  EXPECT_EQ(errors.lines.size(), 2u);
  auto want = std::vector<std::pair<int, Ids>>{{150, {41}}, {200, {21, 22}}, {200, {11}}};
  EXPECT_EQ(contents(r), want);
  EXPECT_EQ(r.get_num_cands(), 3);
  // Counts must follow the removals: two candidates of quality 200 remain above the group of 150,
  // and the emptied group of 220 no longer adds to the number or sets the maximum.
  EXPECT_EQ(r.groups->num_better, 2u);
  EXPECT_EQ(r.get_max_value(), 200);
}

TEST(TeraResultResolve, FrequentCandidatesStayAndRaiseFrequentMax) {
  Records rec;
  rec.lists = {{1, {11}}};
  TeraResult r("q", 0, 10, -1, nullptr);
  r.add(230, TeraCand::create_frequent_cand("many"));
  r.add(200, entry(1));
  // Reset after the additions, so that the 230 read below must come from the resolution itself.
  r.frequent_max = 0;
  EXPECT_EQ(r.resolve(rec, nullptr), 0);
  EXPECT_EQ(r.frequent_max, 230);
  EXPECT_TRUE(r.get_cand("many", 230)->is_frequent());
}

// The record of the wall clock as (kind, label) pairs; the record is emptied.
std::vector<std::pair<int, std::string>> time_record() {
  std::vector<std::pair<int, std::string>> out;
  // The fetched chain belongs to the caller. Labels are copied into strings during the walk,
  // before the chain is removed.
  AceMemPoint* chain = time_analysis_fetch(0);
  for (AceMemPoint* p = chain; p; p = p->link(0))
    out.emplace_back(p->kind, p->label ? p->label : "");
  AceMemPoint::remove(chain);
  return out;
}

// Opening counts +1, closing counts -1 and other kinds count nothing. Two openings and one closing
// give 1, a section left open; a balanced record gives 0.
int open_sections(const std::vector<std::pair<int, std::string>>& rec) {
  int depth = 0;
  for (const auto& [kind, label] : rec)
    depth += kind == kTimeOpen ? 1 : kind == kTimeClose ? -1 : 0;
  return depth;
}

TEST(TeraResultResolve, TimingSectionsCloseOnEveryWayOut) {
  time_analysis_reset(0);
  time_analysis_set_restricted(0);
  time_analysis_switch(1, 0);
  // Throws away whatever was recorded while switching on, so the first label checked below belongs
  // to the resolution.
  time_record();
  // The exception leaves through the resolver, so its section has to be closed during unwinding.
  auto throwing = [](uint32_t, const uint32_t**) -> int { throw AceException("lookup", "broken"); };
  Records rec;
  rec.lists = {{1, {1}}, {2, {2}}, {3, {3}}};
  {
    TeraResult r("q", 0, 10, -1, nullptr);
    r.add(200, entry(1));
    EXPECT_THROW((void)r.resolve(throwing, nullptr), AceException);
  }
  auto rec1 = time_record();
  EXPECT_EQ(open_sections(rec1), 0);
  // Stops the test here if nothing was recorded, because front() on an empty vector is undefined.
  ASSERT_FALSE(rec1.empty());
  EXPECT_EQ(rec1.front().second, "TERA_RESULT_RESOLVE");
  {
    TeraResult r("q", 0, 10, -1, nullptr);
    r.flags |= TERA_RESULT_COMPRESS_MODE;
    // Three candidates in one group exceed 2, so resolving also runs the compression and its inner
    // sections are recorded.
    r.biggest_group = 2;
    for (int e = 1; e <= 3; e++) r.add(200, entry(e));
    EXPECT_EQ(r.resolve(rec, nullptr), 0);
    EXPECT_EQ(r.resolve(rec, nullptr), -1);  // the early way out
  }
  auto rec2 = time_record();
  EXPECT_EQ(open_sections(rec2), 0);
  // Gathers opening points only, since the names of the sections are wanted and not their ends.
  std::set<std::string> labels;
  for (const auto& [kind, label] : rec2)
    if (kind == kTimeOpen) labels.insert(label);
  for (const char* want : {"TERA_RESULT_RESOLVE", "COMPRESS_RESOLVED_RESULT", "COMPRESSING_GROUP",
                           "CALCULATE_LENGTH", "COMBINE", "FINALIZE_COMPRESSION"})
    EXPECT_TRUE(labels.count(want)) << want;
  // Timing state is global, so it is switched off and cleared for the tests that run after this
  // one.
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
}

TEST(TeraResultResolve, CompressionIntoOneCollection) {
  Records rec;
  rec.lists = {{1, {4}}, {2, {2, 4}}, {3, {9}}, {4, {7}}};
  TeraResult r("q", 0, 10, -1, nullptr);
  r.flags |= TERA_RESULT_COMPRESS_MODE;
  // The group of quality 200 below holds four candidates, more than this limit, so its candidates
  // with ids are merged.
  r.biggest_group = 2;
  r.add(240, entry(4));  // one candidate and none better: left alone
  for (int e = 1; e <= 3; e++) r.add(200, entry(e));
  r.add(200, TeraCand::create_frequent_cand("many"));
  ASSERT_EQ(r.resolve(rec, nullptr), 0);
  EXPECT_TRUE(r.flags & TERA_RESULT_HAS_COLLECTIONS);
  EXPECT_TRUE(r.flags & TERA_RESULT_COMPRESSED);
  // The group of 200 precedes that of 240, since the list starts with the lowest quality.
  ASSERT_EQ(r.groups->qual, 200);
  TeraCandGroup* g = r.groups;
  // Three entry candidates became one collection. The frequent candidate has no ids to merge and
  // stays beside it, which makes two.
  ASSERT_EQ(g->num, 2u);
  TeraCand* coll = g->cands;
  EXPECT_STREQ(coll->string, "<COLLECTION num=3 />");
  // The union of {4}, {2, 4} and {9}, with the shared 4 written once.
  EXPECT_EQ(ids_of(coll), (Ids{2, 4, 9}));
  EXPECT_EQ(coll->flags, TERA_CAND_ARTIFICIAL | TERA_CAND_COLLECTION);
  EXPECT_TRUE(coll->next->is_frequent());
  // One candidate, that of quality 240, lies above this group. Together with the two here it makes
  // the total of 3.
  EXPECT_EQ(g->num_better, 1u);
  EXPECT_EQ(r.get_num_cands(), 3);
  ASSERT_NE(g->next, nullptr);
  EXPECT_EQ(ids_of(g->next->cands), (Ids{7}));
  // Still null, since the entry had no string and no table was passed. The string comparison
  // accepts two null pointers as equal.
  EXPECT_STREQ(g->next->cands->string, nullptr);
}

// The collection has no shift of its own, so the shifted record ids go into it.
TEST(TeraResultResolve, CompressionKeepsShiftedRecords) {
  TeraResult r("q", 0, 10, -1, nullptr);
  // Marked as resolved by hand, so compress can be called directly and treats the ids as records.
  r.flags |= TERA_RESULT_COMPRESS_MODE | TERA_RESULT_RESOLVED;
  r.biggest_group = 1;
  TeraCand* a = new TeraCand(3u, "a");
  // Record 3 then means 103, which is why it sorts after 5 in the collection.
  a->incr_shift = 100;
  r.add(200, a);
  r.add(200, new TeraCand(5u, "b"));
  EXPECT_EQ(r.compress(), 0);
  EXPECT_EQ(ids_of(r.groups->cands), (Ids{5, 103}));
  // A shift kept here would be applied a second time to ids that already contain it.
  EXPECT_EQ(r.groups->cands->incr_shift, 0u);
}

TEST(TeraResultResolve, UnresolvedCompressionCollectsEntries) {
  TeraResult r("q", 0, 10, -1, nullptr);
  r.flags |= TERA_RESULT_COMPRESS_MODE;
  r.biggest_group = 2;
  // Entry 8 comes twice, so the four candidates hold three different entries. The text "num=3"
  // therefore counts distinct ids, not merged candidates.
  for (int e : {8, 3, 8, 5}) r.add(200, entry(e));
  EXPECT_EQ(r.compress(), 0);
  ASSERT_EQ(r.groups->num, 1u);
  EXPECT_STREQ(r.groups->cands->string, "<COLLECTION num=3 />");
  EXPECT_EQ(ids_of(r.groups->cands), (Ids{3, 5, 8}));
  // Resolving it resolves every entry of the collection.
  Records rec;
  rec.lists = {{3, {30}}, {5, {50, 51}}, {8, {80}}};
  // With the mode still set, resolving could compress again; without it the call only exchanges
  // entries for records.
  r.flags &= ~static_cast<uint32_t>(TERA_RESULT_COMPRESS_MODE);
  EXPECT_EQ(r.resolve(rec, nullptr), 0);
  EXPECT_EQ(ids_of(r.groups->cands), (Ids{30, 50, 51, 80}));
}

// Two candidates exceed the limit of 1, but the limit has no effect until the mode flag is set.
// That counts as success and leaves the list alone.
TEST(TeraResultResolve, NothingToCompressWithoutTheMode) {
  TeraResult r("q", 0, 10, -1, nullptr);
  r.biggest_group = 1;
  r.add(200, entry(1));
  r.add(190, entry(2));
  EXPECT_EQ(r.compress(), 0);
  EXPECT_FALSE(r.flags & TERA_RESULT_COMPRESSED);
  EXPECT_EQ(r.get_num_cands(), 2);
}

// ---- summaries ----

TeraResult* resolved_result(const std::vector<std::pair<int, Ids>>& cands, int info_mode = 1) {
  // The caller owns the result. It is marked as resolved before the additions, so the ids given
  // are record ids and no lookup takes place.
  auto* r = new TeraResult("q", 0, 1000, -1, nullptr);
  r->info_mode = info_mode;
  r->flags |= TERA_RESULT_RESOLVED;
  for (const auto& [q, ids] : cands) r->add(q, listed(&r->arena.arena, ids, "c"));
  return r;
}

// Copies the summary out of the result. When no qualities are delivered, the quality vector comes
// back empty, which is what the interval cases expect.
Ids summary_ids(TeraResult* r, std::vector<int>* quals = nullptr) {
  const uint32_t* ids = nullptr;
  const uint8_t* qs = nullptr;
  int n = r->get_summary(&ids, &qs);
  if (quals) {
    quals->clear();
    for (int i = 0; i < n && qs; i++) quals->push_back(qs[i]);
  }
  // With no ids the pointer may still be null, so it is not read.
  return n > 0 ? Ids(ids, ids + n) : Ids{};
}

TEST(TeraResultSummary, ModesOnTheirCases) {
  struct Case {
    const char* name;
    // Mode 1 merges ids and keeps the best quality: 5 occurs at 200 and 180 and gets 200. Mode 2
    // reads ids in pairs as intervals: 10-20 and 20-30 become 10-30, while 40-50 stays apart. Mode
    // 0 joins the lists in list order without sorting.
    int info_mode;
    std::vector<std::pair<int, Ids>> cands;  // added in this order
    Ids want_ids;
    std::vector<int> want_quals;
  };
  const Case cases[] = {
      {"best quality of each id", 1, {{200, {1, 5}}, {180, {5, 8}}}, {1, 5, 8}, {200, 200, 180}},
      {"equal ids across groups", 1, {{180, {5}}, {200, {5}}, {190, {4, 5}}}, {4, 5}, {190, 200}},
      {"touching intervals join",
       2,
       {{200, {10, 20}}, {190, {20, 30, 40, 50}}},
       {10, 30, 40, 50},
       {}},
      {"nested intervals",
       2,
       {{200, {10, 50}}, {190, {20, 30}}, {180, {60, 70}}},
       {10, 50, 60, 70},
       {}},
      // Lowest group first in the list, its newest candidate first.
      {"list order",
       0,
       {{200, {9, 1}}, {150, {4}}, {150, {3}}},
       {3, 4, 9, 1},
       {150, 150, 200, 200}},
      {"one candidate copied", 1, {{210, {7, 2}}}, {7, 2}, {210, 210}},
      {"skips always-hits lists", 1, {{200, {0, 1, 0xFFFFFFFFu}}, {190, {6}}}, {6}, {190}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TeraResult> r(resolved_result(c.cands, c.info_mode));
    std::vector<int> quals;
    EXPECT_EQ(summary_ids(r.get(), &quals), c.want_ids);
    EXPECT_EQ(quals, c.want_quals);
  }
}

TEST(TeraResultSummary, MatchesBestQualityMap) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; round++) {
    std::vector<std::pair<int, Ids>> cands;
    std::map<uint32_t, int> want;
    // At least two candidates, so the plain copy made for a single one is not what gets compared
    // here.
    int k = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < k; i++) {
      int q = 100 + static_cast<int>(rng() % 150);
      std::set<uint32_t> s;
      int n = 1 + static_cast<int>(rng() % 30);
      while (static_cast<int>(s.size()) < n) s.insert(1 + rng() % 200);
      cands.emplace_back(q, Ids(s.begin(), s.end()));
      // A new id starts at quality 0 in the map, so the first candidate holding it sets the value
      // and later ones can only raise it.
      for (uint32_t id : s) want[id] = std::max(want[id], q);
    }
    std::unique_ptr<TeraResult> r(resolved_result(cands));
    std::vector<int> quals;
    Ids ids = summary_ids(r.get(), &quals);
    // Sizes are compared first, since the loop below indexes both vectors by position.
    ASSERT_EQ(ids.size(), want.size());
    size_t i = 0;
    for (const auto& [id, q] : want) {
      ASSERT_EQ(ids[i], id);
      ASSERT_EQ(quals[i], q);
      i++;
    }
    // Ids lie between 1 and 200, so the probes also cover ids outside that range, for which the
    // quality must be 0.
    for (uint32_t probe = 0; probe < 210; probe++) {
      auto it = want.find(probe);
      ASSERT_EQ(r->get_hit_quality(probe), it == want.end() ? 0 : it->second) << probe;
    }
  }
}

TEST(TeraResultSummary, ShiftAndFlagsAndCaching) {
  TeraResult r("q", 0, 10, -1, nullptr);
  TeraCand* a = listed(&r.arena.arena, {1, 2}, "a");
  // Records 1 and 2 become 11 and 12 in the summary. Hit quality goes by the shifted id, so 11 is
  // found and 1 is not.
  a->incr_shift = 10;
  a->flags = TERA_CAND_PRODUCER_4;
  r.add(200, a);
  TeraCand* b = listed(&r.arena.arena, {3}, "b");
  b->flags = TERA_CAND_PRODUCER_8;
  r.add(150, b);
  EXPECT_EQ(summary_ids(&r), (Ids{3, 11, 12}));
  // The summary carries the flags of both candidates combined.
  EXPECT_EQ(r.summary_flags, TERA_CAND_PRODUCER_4 | TERA_CAND_PRODUCER_8);
  EXPECT_EQ(r.get_hit_quality(11), 200);
  EXPECT_EQ(r.get_hit_quality(1), 0);
  TeraCand* s = r.get_summary_cand();
  EXPECT_EQ(ids_of(s), (Ids{3, 11, 12}));
  EXPECT_STREQ(s->string, "q");
  // A second call returns the same object, which shows that the summary is cached and not rebuilt.
  EXPECT_EQ(r.get_summary_cand(), s);
  // Kept until cleared, even when the candidates change.
  r.add(250, new TeraCand(99u, "c"));
  EXPECT_EQ(r.get_hit_quality(99), 0);
  EXPECT_EQ(r.clear_summary_cand(), 0);
  EXPECT_EQ(r.summary_len, 0);
  EXPECT_EQ(r.read_hit_quality(99), 0);  // no summary, nothing built
  // Unlike read_hit_quality, this call builds a missing summary, and the new one includes the
  // candidate added later.
  EXPECT_EQ(r.get_hit_quality(99), 250);
}

TEST(TeraResultSummary, EmptyResultsLeaveTheOutputs) {
  const uint32_t sentinel = 77;
  // Points at a known address, so any write to the output would show, even a write of null.
  const uint32_t* ids = &sentinel;
  TeraResult empty("q", 0, 10, -1, nullptr);
  EXPECT_EQ(empty.get_summary(&ids, nullptr), 0);
  EXPECT_EQ(ids, &sentinel);
  std::unique_ptr<TeraResult> frequent(resolved_result({}));
  // Frequent and null candidates bring no ids, so a result with candidates in it can still have an
  // empty summary.
  frequent->add(200, TeraCand::create_frequent_cand("f"));
  frequent->add(190, TeraCand::create_null_cand("n"));
  EXPECT_EQ(frequent->get_summary(&ids, nullptr), 0);
  EXPECT_EQ(ids, &sentinel);
  EXPECT_EQ(frequent->get_hit_quality(3), 0);
}

// The lone record 0 stands for every record, in a summary of one candidate and of several.
TEST(TeraResultSummary, EveryRecordKeepsItsMeaning) {
  for (int others : {0, 1, 2}) {
    SCOPED_TRACE(others);
    // Record 0 alone gives every record at least quality 150. Record 9, listed at 120, therefore
    // still gets 150, while 5, listed at 200, keeps its better value.
    std::vector<std::pair<int, Ids>> cands = {{150, {0}}};
    if (others >= 1) cands.push_back({200, {5, 8}});
    if (others >= 2) cands.push_back({120, {9}});
    std::unique_ptr<TeraResult> r(resolved_result(cands));
    EXPECT_EQ(r->get_hit_quality(77), 150);
    EXPECT_EQ(r->get_hit_quality(9), 150);
    if (others) {
      EXPECT_EQ(r->get_hit_quality(5), 200);
    }
    TeraCand* s = r->get_summary_cand();
    // However many candidates took part, the summary candidate shrinks to the inline record 0,
    // since listing single ids beside it would narrow its meaning.
    EXPECT_TRUE(s->is_inline());
    EXPECT_EQ(s->info, 0u);
  }
}

// ---- id-list union ----

TEST(TeraInfoListHeap, UnionOnItsCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<Ids, uint32_t>> lists;  // ids, offset
    bool unrestricted;
    // 0 means no limit. With three distinct ids, a limit of 3 keeps the list and a limit of 2
    // replaces it by the lone record 0, which stands for every record.
    int max_filter;
    int want_rc;
    Ids want;
  };
  const Case cases[] = {
      {"two lists", {{{1, 4}, 0}, {{2, 4}, 0}}, false, 0, 3, {1, 2, 4}},
      {"offsets", {{{1, 4}, 10}, {{2, 14}, 0}}, false, 0, 3, {2, 11, 14}},
      {"unrestricted", {{{1, 4}, 0}}, true, 0, 1, {0}},
      {"lone record 0 is every record", {{{0}, 0}, {{3}, 0}}, false, 0, 1, {0}},
      {"above the filter limit", {{{1, 2}, 0}, {{3}, 0}}, false, 2, 1, {0}},
      {"at the filter limit", {{{1, 2}, 0}, {{3}, 0}}, false, 3, 3, {1, 2, 3}},
      {"record 0 inside a list is not written", {{{0, 5}, 0}}, false, 0, 1, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to precede the construction of the heap, which reads the switch at that moment.
    AceTracer::set("MAX_FILTER_LIST", c.max_filter);
    TeraInfoListHeap heap;
    for (const auto& [ids, offset] : c.lists)
      heap.push(ids.data(), static_cast<int>(ids.size()), offset);
    // Combined with or, so a flag already raised by the pushed lists is not cleared.
    heap.unrestricted = heap.unrestricted || c.unrestricted;
    AceAttach arena;
    const uint32_t* out = nullptr;
    int n = heap.merge(&out, &arena);
    EXPECT_EQ(n, c.want_rc);
    EXPECT_EQ(Ids(out, out + n), c.want);
  }
  // The limit is the one the heap started with: an operation merging several heaps gives each
  // the one it read, and a switch set before the merge changes none of them.
  {
    AceTracer::set("MAX_FILTER_LIST", 2);
    // Reads the limit 2 now and must keep it after the switch is set to 0 in the next line.
    TeraInfoListHeap current;
    AceTracer::set("MAX_FILTER_LIST", 0);
    TeraInfoListHeap given(2);
    for (TeraInfoListHeap* heap : {&given, &current}) {
      heap->push(Ids{1, 2}.data(), 2, 0);
      heap->push(Ids{3}.data(), 1, 0);
      AceAttach arena;
      const uint32_t* out = nullptr;
      // Three ids exceed 2 in both heaps, so each returns one id, the record 0.
      EXPECT_EQ(heap->merge(&out, &arena), 1);
      EXPECT_EQ(out[0], 0u);
    }
    EXPECT_EQ(TeraInfoListHeap::max_filter_list(), 0);
  }
  TeraInfoListHeap empty;
  AceAttach arena;
  const uint32_t sentinel = 1;
  const uint32_t* out = &sentinel;
  // Without lists there is nothing to merge, and the output pointer is left as it was.
  EXPECT_EQ(empty.merge(&out, &arena), 0);
  EXPECT_EQ(out, &sentinel);
}

TEST(TeraInfoListHeap, MatchesSetUnion) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; round++) {
    // The vector keeps its size, and its lists are not changed after being pushed, so the pointers
    // given to the heap stay valid until the merge.
    std::vector<Ids> lists(1 + rng() % 1500);  // beyond the heap's first capacity
    std::set<uint32_t> want;
    TeraInfoListHeap heap;
    for (auto& l : lists) {
      std::set<uint32_t> s;
      int n = 1 + static_cast<int>(rng() % 20);
      while (static_cast<int>(s.size()) < n) s.insert(1 + rng() % 100000);
      l.assign(s.begin(), s.end());
      // About a third of the lists are shifted, so a shifted id may equal a plain one from another
      // list: 5 + 1000 meets 1005 and must be written once.
      uint32_t offset = rng() % 3 == 0 ? 1000 : 0;
      for (uint32_t id : l) want.insert(id + offset);
      heap.push(l.data(), static_cast<int>(l.size()), offset);
    }
    AceAttach arena;
    const uint32_t* out = nullptr;
    int n = heap.merge(&out, &arena);
    ASSERT_EQ(Ids(out, out + n), Ids(want.begin(), want.end()));
  }
}

// ---- output ----

std::vector<std::string> texts(const CaptureReporter& rep) {
  std::vector<std::string> out;
  for (const auto& l : rep.lines) out.push_back(l.text);
  return out;
}

TEST(TeraResultPrint, ReportOfOneCandidate) {
  // The -1 given as distance is printed as max_dist=255 with min_value=0. The printed num_cands=10
  // is the limit passed here, not the number of candidates present.
  TeraResult r("abc", 0, 10, -1, nullptr);
  r.add(255, listed(&r.arena.arena, {1, 2}, "abc"));
  CaptureReporter rep;
  EXPECT_EQ(r.print(&rep, nullptr), 0);
  EXPECT_EQ(texts(rep), (std::vector<std::string>{
                            "<result query=\"abc\" min_value=0 max_dist=255 num_cands=10 "
                            "is_artificial=false is_unreliable=false>\n",
                            "\t<group qual=255 num=1>\n",
                            "\t\t<cand string=\"abc\" infos_ok=true num=2 infos={1,2} />\n",
                            "\t</group>\n",
                            "</result>\n",
                        }));
}

TEST(TeraResultPrint, ReportLines) {
  // The best quality added is 200 and the distance is 50, so the printed min_value is 150, above
  // the 100 given here. Candidates at exactly 150 are kept.
  TeraResult r(nullptr, 100, 10, 50, nullptr);
  r.flags |= TERA_RESULT_ARTIFICIAL | TERA_RESULT_UNRELIABLE;
  Ids twelve;
  for (uint32_t i = 1; i <= 12; i++) twelve.push_back(i);
  // The error is at position 8, so the report shows ten ids around it, positions 3 to 12, with
  // dots on both sides. The correct list of twelve shows its first ten instead.
  Ids broken = {1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15};  // 8 again at 8
  r.add(200, listed(&r.arena.arena, twelve, "long"));
  // Descending ids are reported at the position of the smaller one, here 1.
  r.add(200, listed(&r.arena.arena, {3, 2}, "bad"));
  r.add(200, listed(&r.arena.arena, broken, ""));
  // Record 0 is valid only alone: {0, 4} is an error at position 0, while {0} below passes.
  r.add(200, listed(&r.arena.arena, {0, 4}, nullptr));
  r.add(200, TeraCand::create_entry_cand(42));
  r.add(150, new TeraCand(7u, "one"));
  r.add(150, listed(&r.arena.arena, {0}, "every"));
  r.add(150, TeraCand::create_null_cand(nullptr));
  // Turns the order of the groups round, so quality 200 is printed before 150.
  r.high_first();
  CaptureReporter rep;
  EXPECT_EQ(r.print(&rep, "src"), 0);
  EXPECT_EQ(
      texts(rep),
      (std::vector<std::string>{
          "<result source=\"src\" query=NULL min_value=150 max_dist=50 num_cands=10 "
          "is_artificial=true is_unreliable=true>\n",
          "\t<group qual=200 num=5>\n",
          "\t\t<cand string=\"%%%UNDEF%%%\" num=42 infos=NULL />\n",
          "\t\t<cand string=\"%%%UNDEF%%%\" infos_ok=false error_pos=0 num=2 infos={0,4} />\n",
          "\t\t<cand string=\"-BLANK-\" infos_ok=false error_pos=8 num=16 "
          "infos={...,4,5,6,7,8,8,9,10,11,12,...} />\n",
          "\t\t<cand string=\"bad\" infos_ok=false error_pos=1 num=2 infos={3,2} />\n",
          "\t\t<cand string=\"long\" infos_ok=true num=12 infos={1,2,3,4,5,6,7,8,9,10,...} />\n",
          "\t\t<warnings num_no_string=2 num_no_infos=1 />\n",
          "\t\t<errors num_invalid_infos=3 />\n",
          "\t</group>\n",
          "\t<group qual=150 num=3>\n",
          "\t\t<cand string=\"%%%UNDEF%%%\" num=0 infos=NULL />\n",
          "\t\t<cand string=\"every\" infos_ok=true num=1 infos={0} />\n",
          "\t\t<cand string=\"one\" infos_ok=true num=1 infos={7} />\n",
          "\t\t<warnings num_no_string=1 num_no_infos=1 />\n",
          "\t</group>\n",
          "</result>\n",
      }));
}

TEST(TeraResultPrint, ReportFailureOfTheReporter) {
  struct Failing : AceReporter {
    int report_func(const char*) override { return -1; }
  } failing;
  TeraResult r("q", 0, 10, -1, nullptr);
  r.add(200, new TeraCand(1u, "a"));
  // Catches the single message that print sends to the default reporter after the given one has
  // failed.
  CaptureDefault errors;
  EXPECT_EQ(r.print(&failing, nullptr), -1);
  EXPECT_EQ(errors.lines.size(), 1u);
}

// The plain listing read back gives the candidates best first, one line per id.
TEST(TeraResultPrint, ListingReadsBack) {
  const char* lines[] = {"zero", "one", "", "three"};
  TeraIndex table;
  ASSERT_GE(table.make(4, lines, 0, 0, AceReporter::null()), 0);
  TeraResult r("query", 0, 10, -1, nullptr);
  r.add(180, listed(&r.arena.arena, {1, 3}, "b"));
  r.add(200, new TeraCand(2u, ""));
  r.add(180, TeraCand::create_entry_cand(9));
  r.add(120, new TeraCand(0u, nullptr));
  struct Line {
    int number, qual;
    uint32_t id;
    std::string string, info;
    // Lets whole vectors of lines be compared in one expectation.
    bool operator==(const Line&) const = default;
  };
  for (bool with_table : {false, true}) {
    SCOPED_TRACE(with_table);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The return value counts candidates, not lines: "b" has two ids and takes two lines under the
    // same number, so five lines follow for four candidates.
    EXPECT_EQ(r.print_listing(f, with_table ? &table : nullptr), 4);
    // Switching from writing to reading on the same stream requires repositioning in between.
    std::rewind(f);
    char buf[512];
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "Query: `query'\n");
    std::vector<Line> got;
    while (std::fgets(buf, sizeof buf, f)) {
      // Cleared for each line because the form with a table prints no id, which then stays 0 as
      // expected below.
      Line l{};
      char s[128] = "", info[128] = "";
      if (with_table) {
        // The bracket conversions need at least one character, so an empty text matches only
        // because it is printed as -BLANK-. The width 127 leaves room for the terminating zero in
        // the buffers.
        ASSERT_EQ(std::sscanf(buf, "%d: Qual:%d String:`%127[^']' Info:`%127[^']'", &l.number,
                              &l.qual, s, info),
                  4)
            << buf;
        l.info = info;
      } else {
        ASSERT_EQ(
            std::sscanf(buf, "%d: Info:%x Qual:%d String:`%127[^']'", &l.number, &l.id, &l.qual, s),
            4)
            << buf;
      }
      l.string = s;
      got.push_back(l);
    }
    std::fclose(f);
    std::vector<Line> want;
    if (with_table) {
      // Ids are replaced by their texts: 2 has an empty one and gives -BLANK-, while the
      // unresolved candidate has no record to name and gives the undefined mark.
      want = {{1, 200, 0, "-BLANK-", "-BLANK-"},
              {2, 180, 0, "%%%UNDEF%%%", "%%%UNDEF%%%"},
              {3, 180, 0, "b", "one"},
              {3, 180, 0, "b", "three"},
              {4, 120, 0, "%%%UNDEF%%%", "zero"}};
    } else {
      // Without a table the ids are printed in hexadecimal, and the unresolved candidate shows
      // 0xFFFFFFFF in place of a record id.
      want = {{1, 200, 2, "-BLANK-", ""},
              {2, 180, 0xFFFFFFFFu, "%%%UNDEF%%%", ""},
              {3, 180, 1, "b", ""},
              {3, 180, 3, "b", ""},
              {4, 120, 0, "%%%UNDEF%%%", ""}};
    }
    EXPECT_EQ(got, want);
  }
  // The list order is restored.
  EXPECT_EQ(r.groups->qual, 120);
}

TEST(TeraResultPrint, IdentifyAndAction) {
  AceAttach arena;
  TeraCand a(3u, "abc");
  // The parts are string, number and first id. An inline candidate shows -1 as its number, while
  // the entry candidate below shows its entry id there and has no record id.
  EXPECT_STREQ(a.identify(&arena), "abc#-1#3");
  TeraCand* u = TeraCand::create_entry_cand(12);
  EXPECT_STREQ(u->identify(&arena), "<NULL>#12#<NULL>");
  // The function is applied to whichever id a candidate holds: the entry id in num, the inline
  // record in info, or each element of a list. The return value is the number of ids changed.
  auto twice = [](uint32_t id) { return id * 2; };
  EXPECT_EQ(u->action(twice, &arena), 1);
  EXPECT_EQ(u->num, 24);
  EXPECT_EQ(a.action(twice, &arena), 1);
  EXPECT_EQ(a.info, 6u);
  const uint32_t ids[3] = {1, 2, 3};
  TeraCand l(3, ids, "l");
  // The changed ids go into a new array, which is why an arena is passed.
  EXPECT_EQ(l.action(twice, &arena), 3);
  EXPECT_EQ(ids_of(&l), (Ids{2, 4, 6}));
  EXPECT_EQ(ids[0], 1u);  // the caller's array is not written
  delete u;
}

}  // namespace
