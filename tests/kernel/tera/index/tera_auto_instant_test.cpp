/*
 * Exercises an automaton index that grows by appends in a mapped file and is read through snapshot
 * records. The usual path is append_entry, record_of to fix what is visible, activate to attach a
 * decoded cache, lookups, release_snapshot, and clean, which frees the cache the record names.
 * Much of the checking is differential: for each record of a random history an index is built from
 * scratch out of the entries it covers, and both must give the same candidates. The last tests
 * share one file between processes and kill writers midway.
 */
#include "kernel/tera/index/tera_auto_instant.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/auto_words.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/instant_torture.h"
#include "testing/scan_graph_fixture.h"
#include "testing/snapshot_record.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using Data = TeraAutoInstantData;

// Starts a fresh iterator at the head of the record, because clean_snapshot reads the record's
// items in order from there. Call it before the index is destroyed: the record may name a cache
// that the index made.
void clean(AceSnapshotInterface* s, Snapshot* r) {
  SnapshotIter it(r);
  s->clean_snapshot(&it);
}

// The tests expect exact hits to come back with quality 255, the same value that is passed here.
// Lookups add to the result they are given, so each comparison needs a new one.
std::unique_ptr<TeraResult> result_for(const char* query) {
  return std::make_unique<TeraResult>(query, 0, 100000, 255, nullptr);
}

// (text, quality, ids) of every candidate, sorted.
using Cands = std::multiset<std::tuple<std::string, int, std::vector<uint32_t>>>;
// With with_ids false the id lists stay empty, so unresolved candidates compare on text and
// quality alone. The multiset keeps duplicates: a walk that reports a candidate twice differs from
// one that reports it once.
Cands cands_of(const TeraResult& r, bool with_ids) {
  Cands out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      std::vector<uint32_t> ids;
      if (with_ids) {
        // A candidate without ids leaves v null. Its count is then ignored and the list stays
        // empty.
        const uint32_t* v = nullptr;
        int n = c.get(&v);
        if (v) ids.assign(v, v + n);
      }
      out.emplace(c.shown_string(), static_cast<int>(g.qual), ids);
    }
  return out;
}
// For walks whose candidates are known by path index only; text and quality are left out of the
// comparison.
std::multiset<int> nums_of(const TeraResult& r) {
  std::multiset<int> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) out.insert(static_cast<int>(c.num));
  return out;
}

// Member order matters: data points to mem, and mem's file lives in dir, so they are built in that
// order and destroyed in reverse. The new items are made by ext_create first and committed after
// it.
struct DataFixture {
  DataFixture() : mem(dir.file("inst").c_str(), 1u << 18), data(nullptr, &mem) {
    EXPECT_EQ(data.ext_create(), 0);
    EXPECT_EQ(mem.commit(), 0);
  }
  TempDir dir;
  AceFileMapMem mem;
  Data data;
};

// Activating one record twice must give the same cache object. The first activation makes it and
// notes its pointer in the record; the second finds the pointer there and makes nothing.
TEST(TeraAutoInstantData, OneRecordSharesOneCache) {
  DataFixture f;
  EXPECT_SETUP(f.data.append_entry(1, "ab"));
  // Seven items make up the record, and activate below returns the same 7 as the number it used.
  // The cache pointer starts after the first five.
  EXPECT_EQ(f.data.snapshot_len(), 7u);
  auto r = record_of(f.data);
  // The "Replace" message appears only with this tracer on, and it is the visible sign that a
  // cache was made. The setting is global, so it goes back to 0 below, before other tests run.
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  std::string first, second;
  {
    CaptureDefault capture;
    EXPECT_EQ(activate(&f.data, r.get()), 7);
    first = capture.all();
  }
  // Kept for the comparison after the second activation. Equal pointers there show that release
  // detached the cache without deleting it.
  Data::InstantTransCache* cache = f.data.cache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(f.data.release_snapshot(), 0);
  EXPECT_EQ(f.data.cache(), nullptr);
  {
    CaptureDefault capture;
    activate(&f.data, r.get());
    second = capture.all();
  }
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  EXPECT_NE(first.find("[IU_VERBOSE] Replace TeraAutoInstantData::transCache"), std::string::npos);
  EXPECT_EQ(second.find("Replace"), std::string::npos) << second;
  EXPECT_EQ(f.data.cache(), cache);
  // The record is still active here, so clean must also drop the index's own pointer to the cache
  // it deletes.
  clean(&f.data, r.get());
  EXPECT_EQ(f.data.cache(), nullptr);
}

// A record's words come from shared memory: a cache pointer there that this index did not make
// is neither followed nor deleted; the index makes its own cache instead.
TEST(TeraAutoInstantData, ForeignCachePointerIsNeverFollowed) {
  DataFixture f;
  EXPECT_SETUP(f.data.append_entry(1, "ab"));
  auto r = record_of(f.data);
  // Static storage gives a valid address that is not a cache and did not come from the heap, so
  // following it or deleting it would be an error.
  static char planted[64];
  SnapshotIter at(r.get());
  // Steps over the five items in front of the cache pointer; append_pointer then overwrites the
  // pointer in place.
  for (int k = 0; k < 5; ++k) at.fetch();
  at.append_pointer(planted);
  {
    CaptureDefault capture;
    activate(&f.data, r.get());
    EXPECT_NE(capture.all().find("cache pointer is one of this index's caches"), std::string::npos);
  }
  Data::InstantTransCache* cache = f.data.cache();
  ASSERT_NE(cache, nullptr);
  EXPECT_NE(static_cast<void*>(cache), static_cast<void*>(planted));
  // The replacement cache has to work, not just exist: the one entry must be reachable through it.
  EXPECT_GE(cache->consume_tokens("ab"), 0);
  f.data.release_snapshot();
  clean(&f.data, r.get());  // deletes its own cache, which the record now names
  // A record still naming the foreign pointer at clean time is cleared, not deleted.
  auto other = record_of(f.data);
  // This record is never activated, so nothing replaces the planted pointer before clean meets it.
  SnapshotIter again(other.get());
  for (int k = 0; k < 5; ++k) again.fetch();
  again.append_pointer(planted);
  CaptureDefault capture;
  clean(&f.data, other.get());
  // A new iterator is needed to read the record again from its head; the earlier ones have moved
  // on.
  SnapshotIter check(other.get());
  for (int k = 0; k < 5; ++k) check.fetch();
  EXPECT_EQ(check.fetch_pointer(), nullptr);
}

// exact_stateless needs no record and sees entries as soon as they are appended. It returns the
// number of candidates: 1 for "word" although three ids share it, 0 for "wor", which is only a
// prefix of an entry, and -1 for a null result.
TEST(TeraAutoInstantData, DirectLookupListsAscendingIds) {
  DataFixture f;
  for (uint32_t id : {4u, 8u, 15u}) EXPECT_SETUP(f.data.append_entry(id, "word"));
  EXPECT_SETUP(f.data.append_entry(16, "other"));
  auto r = result_for("word");
  EXPECT_EQ(f.data.exact_stateless(r.get(), TeraEval::NO_GLOB), 1);
  // The ids come with the lookup itself, so the result is already marked resolved and needs no
  // later resolve call.
  EXPECT_TRUE(r->flags & TERA_RESULT_RESOLVED);
  Cands expected{{"word", 255, {4, 8, 15}}};
  EXPECT_EQ(cands_of(*r, true), expected);
  auto none = result_for("wor");
  EXPECT_EQ(f.data.exact_stateless(none.get(), 0), 0);
  EXPECT_EQ(none->get_num_cands(), 0);
  EXPECT_EQ(f.data.exact_stateless(nullptr, 0), -1);
}

// Runs the same operations before and after a record is activated. Without the cache, for_each and
// resolve_cand return -1 and a walk finds nothing; with it, the same candidate resolves to id 3.
TEST(TeraAutoInstantData, WalksNeedARecord) {
  DataFixture f;
  EXPECT_SETUP(f.data.append_entry(3, "ab"));
  EXPECT_EQ(f.data.for_each([](const unsigned char*, int) { return 0; }), -1);
  // Made without ids. The object is used again after activation, which shows that the failed
  // resolve left it usable.
  TeraCand cand(0, nullptr, "ab");
  AceAttach arena;
  CaptureDefault capture;
  EXPECT_EQ(f.data.resolve_cand(&cand, &arena), -1);
  EXPECT_NE(capture.all().find("transCache"), std::string::npos);
  TeraAutoRecallBasic walker(&f.data);
  auto r = result_for("ab");
  // get_exact is not checked through a return value, so the refusal shows only as a result without
  // candidates.
  walker.get_exact(r.get(), reinterpret_cast<const unsigned char*>("ab"));
  EXPECT_EQ(r->get_num_cands(), 0);

  auto rec = record_of(f.data);
  activate(&f.data, rec.get());
  // An empty or null string is refused, and "a" fails because it is a prefix and not an entry.
  // Only a whole entry gives a node.
  EXPECT_EQ(f.data.cache()->consume_tokens(""), -1);
  EXPECT_EQ(f.data.cache()->consume_tokens(nullptr), -1);
  EXPECT_EQ(f.data.cache()->consume_tokens("a"), -1);
  EXPECT_GE(f.data.cache()->consume_tokens("ab"), 0);
  EXPECT_EQ(f.data.resolve_cand(&cand, &arena), 0);
  const uint32_t* ids = nullptr;
  ASSERT_EQ(cand.get(&ids), 1);
  EXPECT_EQ(ids[0], 3u);
  {
    CaptureReporter lines;
    // The first number is the character code and the second the counter, with one more step of
    // indent per level: 97 is 'a', 98 is 'b', 0 ends the string. The counters on the path of "ab"
    // are 1, 0 and 0; their sum, 1, is its path index, as the empty string holds 0.
    f.data.cache()->print(&lines, 0, 0);
    // The root: the empty string's terminal, then 'a' with one entry before it.
    EXPECT_EQ(lines.all(),
              "[TRANS_CACHE] *** show tree ***\n[TRANS_CACHE]   0 0\n[TRANS_CACHE]  97 1\n"
              "[TRANS_CACHE]    98 0\n[TRANS_CACHE]       0 0\n");
    lines.clear();
    f.data.trie.print(&lines, 0, 0);
    // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
    // line is left open.
    EXPECT_EQ(lines.lines.front().text.rfind(
                  "[TERA_TRIE] activated snapshot (open snapshot): nodeLimitTo 3(3)", 0),
              0u)
        << lines.all();
  }
  clean(&f.data, rec.get());
}

// A counter at or above overflow_start does not fit into its node and is kept in a side table.
// Here that table is exactly as large as needed.
TEST(TeraAutoInstantData, LargeCountersDecodeFromTheOverflowTable) {
  DataFixture f;
  // Set before activate makes the cache, so the cache is laid out with them. The root holds
  // counters 0 to 7; 4, 5, 6 and 7 need the table, which fills all four places.
  f.data.trie.overflow_start = 4;
  f.data.trie.overflow_capacity = 4;
  const char* words[] = {"a", "b", "c", "d", "e", "f", "g"};
  uint32_t id = 1;
  for (const char* w : words) EXPECT_SETUP(f.data.append_entry(id++, w));
  auto rec = record_of(f.data);
  activate(&f.data, rec.get());
  // Ranks 1..7; the root's counters 4 to 7 come from the table.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(f.data.get_path_index(words[k]), k + 1) << words[k];
  EXPECT_EQ(f.data.cache()->overflow_count(), 4);
  EXPECT_EQ(f.data.walk_failures(), 0u);
  clean(&f.data, rec.get());
}

// The instant root is the empty string's terminal: completing "" lists nothing and hands out
// no text, so a caller freeing what it got frees nothing unwritten.
TEST(TeraAutoInstant, CompletingTheEmptyPrefixHandsOutNothing) {
  TempDir dir;
  AceFileMapMem mem(dir.file("inst").c_str(), 1u << 18);
  TeraAutoInstant index(nullptr, &mem, 0);
  ASSERT_EQ(index.ext_create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  uint32_t id = 1;
  for (const char* w : {"a", "ab"}) ASSERT_GE(index.append_entry(id++, w), 0);
  auto rec = record_of(index);
  activate(&index, rec.get());
  // Starts as null pointers, so a slot that complete did not write can be told from one it did.
  char* texts[4] = {};
  EXPECT_EQ(index.complete("", 4, texts), 0);
  for (char* t : texts) EXPECT_EQ(t, nullptr);
  ASSERT_EQ(index.complete("a", 4, texts), 2);
  // The caller owns the texts and frees them. Two of the four slots are still null, and free
  // accepts null.
  for (char*& t : texts) {
    free(t);
    t = nullptr;
  }
  clean(&index, rec.get());
}

// A full overflow table: the state is never walked half-written and the lookup fails loudly.
TEST(TeraAutoInstant, FullOverflowTableFailsTheLookup) {
  TempDir dir;
  AceFileMapMem mem(dir.file("inst").c_str(), 1u << 18);
  TeraAutoInstant index(nullptr, &mem, 0);
  ASSERT_EQ(index.ext_create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  // The root's counters for a, b, c and d are 1, 2, 3 and 4. With the limit at 2, three of them
  // need the table, which has one place, so the root cannot be decoded and every walk that starts
  // there must fail.
  index.forward()->trie.overflow_start = 2;
  index.forward()->trie.overflow_capacity = 1;
  uint32_t id = 1;
  for (const char* w : {"a", "b", "c", "d"}) ASSERT_GE(index.append_entry(id++, w), 0);
  auto rec = record_of(index);
  activate(&index, rec.get());
  // The lambdas capture by reference and run later, in the loop, so each lookup's messages fall
  // into its own capture. The name appears in failure output.
  struct Lookup {
    const char* name;
    std::function<int()> run;
  };
  auto r = result_for("d");
  TeraScanGraph graph(0, "a d", 128, 1000, 255, 0);
  char* texts[8] = {};
  const Lookup lookups[] = {
      {"exact", [&] { return index.exact(r.get(), 0); }},
      {"interval", [&] { return index.interval(r.get(), 0, false); }},
      {"recall",
       [&] {
         return index.recall(r.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 1, 0, nullptr,
                             100);
       }},
      {"complete", [&] { return index.complete("", 8, texts); }},
      {"scan",
       [&] { return index.scan(&graph, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr); }},
      {"recall_s",
       [&] { return index.recall_s(r.get(), TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr); }},
  };
  for (const Lookup& l : lookups) {
    // A new capture for each lookup: the error line of one cannot satisfy the check of the next.
    CaptureDefault capture;
    EXPECT_EQ(l.run(), -1) << l.name;
    EXPECT_NE(capture.all().find("cannot read"), std::string::npos) << l.name << capture.all();
  }
  // A failed complete must leave its slots untouched, as a caller would otherwise free pointers
  // that were never set.
  for (char* t : texts) EXPECT_EQ(t, nullptr);
  clean(&index, rec.get());
}

// ---- instant equals built -----------------------------------------------------------------

struct Walks {
  explicit Walks(const TeraAutoDataInterface* d) : walker(d) {}
  TeraAutoRecallBasic walker;
};

std::vector<const unsigned char*> positions(const std::string& tokens) {
  std::vector<const unsigned char*> out;
  // One pointer per byte, so this suits one-byte characters only. The pointers lead into the
  // caller's string and hold while that string lives unchanged; an empty string gives an empty
  // list.
  for (size_t k = 0; k < tokens.size(); ++k)
    out.push_back(reinterpret_cast<const unsigned char*>(tokens.c_str()) + k);
  return out;
}

// Every walk of the built automaton and of the instant one under a record, on one query.
void compare_walks(const TeraAutoDataInterface& built, Data& instant, const std::string& q,
                   const std::string& label) {
  // The caller must have activated the record on `instant`, and `built` must hold exactly the
  // entries of that record. Path indexes are ranks among all entries, so one extra entry would
  // shift the others.
  TeraAutoRecallBasic a(&built), b(&instant);
  a.compile_state_cache();
  b.compile_state_cache();
  // tokens and pos both point into q, which therefore has to outlive the walks below.
  const auto* tokens = reinterpret_cast<const unsigned char*>(q.c_str());
  auto pos = positions(q);
  const int n = static_cast<int>(pos.size());
  // Both sides score with the same function, so a difference in quality comes from the walk and
  // not from the scoring.
  const auto model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  struct Walk {
    const char* name;
    bool by_num;  // candidates carry path indexes in both
    std::function<void(TeraAutoRecallBasic&, TeraResult*)> run;
  };
  const Walk walks[] = {
      {"exact", false, [&](TeraAutoRecallBasic& w, TeraResult* r) { w.get_exact(r, tokens); }},
      {"interval", true,
       [&](TeraAutoRecallBasic& w, TeraResult* r) {
         w.get_interval(r, tokens, 0, 0, w.get_num_paths(), 100000, nullptr, 255);
       }},
      {"strings", true,
       [&](TeraAutoRecallBasic& w, TeraResult* r) {
         EXPECT_SETUP(w.get_strings(r, 0, "", 0, w.get_longest_path(), 100000, nullptr, 0, 255));
       }},
      {"one edit", false,
       [&](TeraAutoRecallBasic& w, TeraResult* r) { w.get_one_edit(r, pos.data(), n, 0, model); }},
      {"two edit", false,
       [&](TeraAutoRecallBasic& w, TeraResult* r) { w.get_two_edit(r, pos.data(), n, 0, model); }},
      {"any edit 3", false,
       [&](TeraAutoRecallBasic& w, TeraResult* r) {
         w.get_any_edit(r, pos.data(), n, 0, 3, model);
       }},
      {"two complete", false,
       [&](TeraAutoRecallBasic& w, TeraResult* r) {
         w.get_two_complete(r, pos.data(), n, 0, 1, model);
       }},
      {"substrings", false,
       [&](TeraAutoRecallBasic& w, TeraResult* r) { EXPECT_SETUP(w.get_substrings(r, tokens)); }},
  };
  for (const Walk& walk : walks) {
    // Each walk gets two empty results, so candidates from an earlier walk cannot hide a missing
    // one.
    auto ra = result_for(q.c_str()), rb = result_for(q.c_str());
    walk.run(a, ra.get());
    walk.run(b, rb.get());
    if (walk.by_num)
      EXPECT_EQ(nums_of(*ra), nums_of(*rb)) << walk.name << " '" << q << "' " << label;
    else
      EXPECT_EQ(cands_of(*ra, false), cands_of(*rb, false))
          << walk.name << " '" << q << "' " << label;
    // For the by_num walks num is a path index, not a node, so this check would look up the wrong
    // thing there.
    if (!walk.by_num)
      // Instant candidates carry the terminal node of their entry.
      for (const TeraCandGroup& g : rb->group_list())
        for (const TeraCand& c : g) {
          AceAttach arena;
          const char* text = instant.get_string_by_index(c.num, &arena);
          EXPECT_STREQ(text, c.shown_string()) << walk.name;
        }
  }
}

// An index (with the backward automaton) fed random words in batches, a record after each, and
// the entries each record covers.
struct History {
  // With 6 batches of 60, ids run from 1 to 360: record 0 covers ids 1 to 60 and record 5 all 360.
  // covered and records grow together, so covered[r] is what records[r] must show. The fixed seed
  // makes each run see the same words.
  History(uint32_t seed, int batches, int per_batch, int max_len,
          const TeraTransform* transform = nullptr)
      : mem(dir.file("inst").c_str(), 1u << 20),
        index(nullptr, &mem, TeraAutoInstant::kBidirect, transform),
        rng(seed) {
    EXPECT_EQ(index.ext_create(), 0);
    EXPECT_EQ(mem.commit(), 0);
    // Never emptied between batches, as a record covers everything appended before it and not just
    // its own batch. Each push into covered copies the state at that moment.
    auto_test::Words words;
    uint32_t id = 1;
    for (int batch = 0; batch < batches; ++batch) {
      for (int k = 0; k < per_batch; ++k) {
        std::string w = random_word(max_len);
        EXPECT_GE(index.append_entry(id, w.c_str()), 0) << w;
        // Words repeat, and a repeated one gathers ids in rising order, the order in which lookups
        // list them.
        words[w].push_back(id++);
      }
      covered.push_back(words);
      records.push_back(record_of(index));
    }
  }
  // The body runs before the members are destroyed, so the index still exists while its caches are
  // freed. Some tests have cleaned the records already; clean then runs a second time on them.
  ~History() {
    for (auto& rec : records) clean(&index, rec.get());
  }
  // Gives 1 to max_len letters from a to d. The small alphabet makes repeated words and shared
  // prefixes and endings common. Every call moves rng on, so an added or moved call changes all
  // words after it.
  std::string random_word(int max_len) {
    std::string w;
    for (int l = 1 + static_cast<int>(rng() % max_len); l > 0; --l)
      w += static_cast<char>('a' + rng() % 4);
    return w;
  }
  TempDir dir;
  AceFileMapMem mem;
  TeraAutoInstant index;
  std::mt19937 rng;
  std::vector<auto_test::Words> covered;
  std::vector<std::unique_ptr<Snapshot>> records;
};

TEST(TeraAutoInstant, EveryRecordWalksLikeTheAutomatonBuiltFromItsEntries) {
  // Six records over 360 appended ids, with words of up to six letters.
  History h(4301, 6, 60, 6);
  TeraAutoInstant& index = h.index;
  auto& covered = h.covered;
  auto& records = h.records;
  std::vector<std::string> queries{"a", "ab", "abc", "dcba", "bbbb", "cad", "aaaaaa", "dd"};
  // These come from the same generator and length range as the entries, so some may hit entries
  // and others be near misses.
  for (int k = 0; k < 12; ++k) queries.push_back(h.random_word(6));
  // Later records first: a cache must not depend on the order records are used in.
  for (int r = static_cast<int>(records.size()) - 1; r >= 0; --r) {
    TeraAutoData built;
    // Makes the reference from the words of this record alone; entries appended later must not
    // show in the instant walks.
    ASSERT_GT(auto_test::build(&built, covered[r], false, false), 0);
    activate(&index, records[r].get());
    Data& instant = *index.forward();
    ASSERT_EQ(instant.get_num_paths(), built.get_num_paths()) << r;
    for (const auto& [w, ids] : covered[r]) {
      ASSERT_EQ(instant.get_path_index(w.c_str()), built.get_path_index(w.c_str())) << w;
      // Sort keys go by external id. An entry's first id must lead to the same rank as its text.
      EXPECT_EQ(index.get_sort_key(ids[0]), built.get_path_index(w.c_str())) << w;
      // Resolved exact lookups give the entry's ids as of the record.
      auto res = result_for(w.c_str());
      ASSERT_EQ(index.exact(res.get(), 0), 0);
      Cands expected{{w, 255, ids}};
      EXPECT_EQ(cands_of(*res, true), expected) << w << " r" << r;
    }
    for (const std::string& q : queries)
      compare_walks(built, instant, q, "record " + std::to_string(r));
    // Counts walks that met a state they could not read. Checked after the comparisons, since such
    // a failure could otherwise pass for a short answer.
    EXPECT_EQ(instant.walk_failures(), 0u);
    // The backward automaton walks like one built from the reversed entries.
    auto_test::Words reversed;
    // The backward automaton stores texts from last letter to first, "same" as "emas". Two
    // different words never reverse to the same one, so no id lists collide.
    for (const auto& [w, ids] : covered[r]) reversed[std::string(w.rbegin(), w.rend())] = ids;
    TeraAutoData built_back;
    ASSERT_GT(auto_test::build(&built_back, reversed, false, false), 0);
    Data& back = *index.backward();
    ASSERT_EQ(back.get_num_paths(), built_back.get_num_paths());
    for (const auto& [w, ids] : reversed)
      ASSERT_EQ(back.get_path_index(w.c_str()), built_back.get_path_index(w.c_str())) << w;
    // Takes queries 0, 3 and so on up to 18, seven of the twenty.
    for (size_t k = 0; k < queries.size(); k += 3)
      compare_walks(built_back, back, queries[k], "backward record " + std::to_string(r));
    EXPECT_EQ(back.walk_failures(), 0u);
    // Detaches this record before the next round activates an older one.
    index.release_snapshot();
  }
  for (auto& rec : records) clean(&index, rec.get());
}

// Without a record the walks are refused, not run on a missing cache.
TEST(TeraAutoInstant, LookupsWithoutARecordAreRefused) {
  History h(4302, 1, 20, 4);
  // Also after a record was used and released.
  activate(&h.index, h.records[0].get());
  h.index.release_snapshot();
  auto none = result_for("ab");
  // exact is not in this list, because without a record it falls back on the direct lookup and
  // still answers.
  CaptureDefault capture;
  EXPECT_EQ(
      h.index.recall(none.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 1, 0, nullptr, 100),
      -1);
  EXPECT_EQ(h.index.interval(none.get(), 0, false), -1);
  char* texts[4] = {};
  EXPECT_EQ(h.index.complete("a", 4, texts), -1);
  TeraScanGraph graph(0, "ab ba", 128, 1000, 255, 0);
  EXPECT_EQ(h.index.scan(&graph, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), -1);
  // The scan is refused before it sets up the graph, so the graph is left without nodes.
  EXPECT_EQ(graph.get_num_nodes(), 0);
  EXPECT_EQ(h.index.recall_s(none.get(), TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), -1);
  EXPECT_EQ(h.index.recall_r(none.get(), 0, 1, 2, false, 0), -1);
  // One error line for each refused lookup.
  const std::string lines = capture.all();
  // Counts the error text over the whole capture. Six lookups are refused: recall, interval,
  // complete, scan, recall_s and recall_r. A lookup that reported twice or stayed silent would
  // change the number.
  int refused = 0;
  for (size_t at = lines.find("an active snapshot"); at != std::string::npos;
       at = lines.find("an active snapshot", at + 1))
    ++refused;
  EXPECT_EQ(refused, 6) << lines;
}

// With live walks a lookup without a record sees every entry appended: it answers as under a
// record taken after the last append, also after a record was used and released.
TEST(TeraAutoInstant, LiveWalksWithoutARecordSeeEverythingAppended) {
  History h(4303, 2, 30, 5);
  TeraAutoInstant& index = h.index;
  // Off by default, as the test above shows: the same lookups without a record are refused there.
  index.set_live_walks(true);
  const char* queries[] = {"a", "ab", "abc", "dcba", "bbbb", "cad"};
  struct Answers {
    Cands recall, scan;
    std::vector<std::string> completions;
  };
  // Runs one query through recall, scan and complete and collects plain values that outlive the
  // results. It uses EXPECT checks, as the ASSERT macros return without a value and do not fit a
  // lambda that returns one.
  auto answer = [&](const char* q) {
    Answers a;
    auto r = result_for(q);
    EXPECT_EQ(
        index.recall(r.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 1, 0, nullptr, 100), 0);
    a.recall = cands_of(*r, true);
    const std::string text = std::string(q) + " " + q;
    TeraScanGraph graph(0, text.c_str(), 128, 1000, 255, 0);
    EXPECT_EQ(index.scan(&graph, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), 0);
    // Each node heads a linked list of edges, and an edge may have no result.
    for (int i = 0; i < graph.get_num_nodes(); ++i)
      for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
        if (e->result)
          for (const auto& c : cands_of(*e->result, true)) a.scan.insert(c);
    char* texts[8] = {};
    const int n = index.complete(q, 8, texts);
    EXPECT_GE(n, 0);
    // The count is held to the eight slots, should it name more completions than were written.
    for (int k = 0; k < std::min(n, 8); ++k) {
      a.completions.push_back(texts[k]);
      std::free(texts[k]);
    }
    return a;
  };
  // The second pass repeats the live lookups after a record was active and released, so state left
  // behind by it would show.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after a released record" : "before any record");
    // Live answers are gathered before the activation. Nothing is appended in between, so the last
    // record covers the same entries and must give the same answers.
    std::vector<Answers> live;
    for (const char* q : queries) live.push_back(answer(q));
    ASSERT_GT(activate(&index, h.records.back().get()), 0);
    ASSERT_TRUE(index.record_active());
    for (size_t k = 0; k < std::size(queries); ++k) {
      const Answers want = answer(queries[k]);
      EXPECT_EQ(live[k].recall, want.recall) << queries[k];
      EXPECT_EQ(live[k].scan, want.scan) << queries[k];
      EXPECT_EQ(live[k].completions, want.completions) << queries[k];
    }
    EXPECT_EQ(index.release_snapshot(), 0);
    EXPECT_FALSE(index.record_active());
  }
  // Entries appended after the last record are found live, not under it.
  ASSERT_GE(index.append_entry(1000, "dddddd"), 0);
  auto live = result_for("dddddd");
  ASSERT_EQ(
      index.recall(live.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, 0, nullptr, 100), 0);
  EXPECT_EQ(cands_of(*live, true).count({"dddddd", 255, {1000}}), 1u);
  ASSERT_GT(activate(&index, h.records.back().get()), 0);
  auto under = result_for("dddddd");
  ASSERT_EQ(
      index.recall(under.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, 0, nullptr, 100),
      0);
  // The record was taken before the append, so the entry stays hidden although the live lookup
  // above has just found it.
  EXPECT_EQ(cands_of(*under, true).count({"dddddd", 255, {1000}}), 0u);
  EXPECT_EQ(index.release_snapshot(), 0);
}

// A phonetic code that keeps the first letter and drops every later 'a'; its output is still
// text for the index's map.
class DropLaterA : public TeraTransform {
 public:
  // "banana" gives "bnn" and "aab" gives "ab": only a leading 'a' stays. Different words such as
  // "ab" and "aab" share a code, which is what phonetic lookups have to cope with. Null gives
  // null. The local string ends with the call, so the text is handed to the arena.
  char* code(const char* text, AceAttach* arena) const override {
    if (!text) return nullptr;
    std::string out;
    for (const char* p = text; *p; ++p)
      if (p == text || *p != 'a') out += *p;
    return arena->attach(out.c_str(), static_cast<int64_t>(out.size()));
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  // The class has no state, so a new object equals this one. It is made with new and passes to the
  // caller.
  TeraTransform* copy() const override { return new DropLaterA; }
  int needs_map() const override { return 1; }
};

// The index built from the lines a record covers, two-way (and phonetic with `transform`).
std::unique_ptr<TeraAuto> built_index(const auto_test::Words& words,
                                      const TeraTransform* transform) {
  // One line per pair of text and id, so a text with three ids takes three lines.
  std::vector<std::pair<std::string, uint32_t>> lines;
  for (const auto& [w, ids] : words)
    for (uint32_t id : ids) lines.emplace_back(w, id);
  // No map, as in History, and the same transform, so both indexes work on the same texts and
  // codes.
  auto built = std::make_unique<TeraAuto>(nullptr, transform);
  auto_test::ListReader reader(lines);
  EXPECT_GT(built->make(&reader, nullptr, 70, TeraAuto::BIDIRECT | TeraAuto::REVERSE, nullptr,
                        nullptr, nullptr),
            0);
  return built;
}

// The candidates that have ids: the built automaton's empty entry at path 0 has none, and the
// instant index removes a resolved candidate without ids.
Cands with_ids(Cands cands) {
  std::erase_if(cands, [](const auto& c) { return std::get<2>(c).empty(); });
  return cands;
}

// (from, to) -> the candidates of the edge, resolved.
using GraphCands = std::map<std::pair<int, int>, Cands>;
// Edges that join the same two nodes are merged, so how candidates are spread over parallel edges
// does not count. An edge with an empty result still makes a key, so the other graph must have
// that edge too.
GraphCands graph_cands(const TeraScanGraph& graph) {
  GraphCands out;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      if (e->result) {
        Cands c = cands_of(*e->result, true);
        out[{i, e->target}].insert(c.begin(), c.end());
      }
  return out;
}

// Takes ownership of the texts and frees them after copying. n must not exceed the length of out;
// at zero or below the list is empty. Sorting takes the order of completions out of the
// comparison.
std::vector<std::string> completions(int n, char** out) {
  std::vector<std::string> texts;
  // A count without texts (the empty prefix) leaves its slots unwritten.
  for (int k = 0; k < n; ++k)
    if (out[k]) {
      texts.emplace_back(out[k]);
      std::free(out[k]);
    }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Under every record the instant index answers every lookup of the index built from the lines
// the record covers: entries, qualities and resolved ids; plain and with a phonetic transform.
TEST(TeraAutoInstant, EveryRecordAnswersAsTheIndexBuiltFromItsLines) {
  // Declared before the histories and indexes that receive its address, so it outlives them.
  DropLaterA transform;
  struct Case {
    const char* name;
    const TeraTransform* transform;
    uint32_t seed;
  };
  const Case cases[] = {{"plain", nullptr, 4304}, {"phonetic", &transform, 4305}};
  struct Mode {
    const char* name;
    int mode, max_edit;
  };
  const Mode modes[] = {{"levenshtein 0", TeraEval::LEVENSHTEIN, 0},
                        {"levenshtein 1", TeraEval::LEVENSHTEIN, 1},
                        {"levenshtein 2", TeraEval::LEVENSHTEIN, 2},
                        {"levenshtein 3", TeraEval::LEVENSHTEIN, 3},
                        {"prefix", TeraEval::PREFIX, 1},
                        {"suffix", TeraEval::SUFFIX, 1},
                        {"close", TeraEval::CLOSE, 1}};
  // Counts the candidates found by the reference scans. Two empty sides are equal too, so without
  // this count the scan comparisons could pass with nothing compared.
  size_t scanned = 0;
  for (const Case& c : cases) {
    History h(c.seed, 4, 40, 6, c.transform);
    // A phonetic part must exist exactly when a transform was given.
    ASSERT_EQ(h.index.phonetic() != nullptr, c.transform != nullptr);
    // Besides plain words there is the empty string and three patterns with glob characters; exact
    // gets options 0 below, so NO_GLOB is not set for them.
    std::vector<std::string> queries{"a", "ab", "dcba", "", "a*", "a?c", "[ab]c*"};
    for (int k = 0; k < 8; ++k) queries.push_back(h.random_word(6));
    std::vector<std::string> split_queries;
    // Even k gives two words and odd k three, joined by blanks.
    for (int k = 0; k < 6; ++k)
      split_queries.push_back(h.random_word(4) + " " + h.random_word(4) +
                              (k % 2 ? " " + h.random_word(3) : std::string()));
    // Later records first: a cache must not depend on the order records are used in.
    for (int r = static_cast<int>(h.records.size()) - 1; r >= 0; --r) {
      auto built = built_index(h.covered[r], c.transform);
      const std::string at = std::string(c.name) + " r" + std::to_string(r);
      activate(&h.index, h.records[r].get());
      for (const auto& [w, ids] : h.covered[r])
        for (uint32_t id : ids)
          EXPECT_EQ(h.index.get_sort_key(id), static_cast<int>(built->get_sort_key(id)))
              << w << " " << at;
      for (const std::string& q : queries) {
        // Both results are made anew before each kind of lookup. Status checks use ASSERT and stop
        // the test; content checks use EXPECT and let the other queries run on.
        auto a = result_for(q.c_str()), b = result_for(q.c_str());
        ASSERT_EQ(built->exact(a.get(), 0), 0);
        ASSERT_EQ(h.index.exact(b.get(), 0), 0);
        EXPECT_EQ(cands_of(*a, true), cands_of(*b, true)) << "exact '" << q << "' " << at;
        a = result_for(q.c_str());
        b = result_for(q.c_str());
        built->interval(a.get(), 0, false);
        ASSERT_EQ(h.index.interval(b.get(), 0, false), 0);
        // Only the built side is filtered. Its empty entry appears in the interval without ids,
        // while the instant side has no such candidate to remove.
        EXPECT_EQ(with_ids(cands_of(*a, true)), cands_of(*b, true))
            << "interval '" << q << "' " << at;
        // Four batches of 40 make at most 160 different texts, so 400 slots hold every completion
        // and neither side is cut short. The zeros let completions() skip unwritten slots.
        char* out_a[400] = {};
        char* out_b[400] = {};
        const int na = built->complete(q.c_str(), 400, out_a);
        const int nb = h.index.complete(q.c_str(), 400, out_b);
        EXPECT_EQ(completions(na, out_a), completions(nb, out_b))
            << "complete '" << q << "' " << at;
        for (const Mode& m : modes)
          for (int weight : {100, 50}) {
            // Without a transform only weight 100 runs, which makes 7 recalls per query and
            // record; with one, both weights run and make 14.
            if (weight < 100 && !c.transform) continue;
            a = result_for(q.c_str());
            b = result_for(q.c_str());
            ASSERT_EQ(built->recall(a.get(), m.mode, TeraEval::MAXIMUM, 0, m.max_edit, 0, nullptr,
                                    weight),
                      0);
            ASSERT_EQ(h.index.recall(b.get(), m.mode, TeraEval::MAXIMUM, 0, m.max_edit, 0, nullptr,
                                     weight),
                      0)
                << m.name;
            EXPECT_EQ(cands_of(*a, true), cands_of(*b, true))
                << m.name << " w" << weight << " '" << q << "' " << at;
          }
        for (int restrict_len : {0, 2, 3})
          for (bool complete : {false, true}) {
            a = result_for(q.c_str());
            b = result_for(q.c_str());
            ASSERT_EQ(built->recall_r(a.get(), 0, 1, restrict_len, complete, 0), 0);
            ASSERT_EQ(h.index.recall_r(b.get(), 0, 1, restrict_len, complete, 0), 0);
            EXPECT_EQ(cands_of(*a, true), cands_of(*b, true))
                << "recall_r " << restrict_len << (complete ? " complete" : "") << " '" << q << "' "
                << at;
          }
      }
      for (const std::string& q : split_queries)
        for (int max_edit : {0, 1, 2})
          for (int options : {0, static_cast<int>(TeraAutoRecall::TWO_WAY_ONE_EDIT)}) {
            // The two graphs get identical limits, so a difference in edges cannot come from their
            // setup.
            TeraScanGraph ga(0, q.c_str(), 128, 1 << 20, 255, 0);
            TeraScanGraph gb(0, q.c_str(), 128, 1 << 20, 255, 0);
            const int weight = c.transform ? 50 : 100;
            ASSERT_EQ(
                built->scan(&ga, TeraEval::REDUNDANT, options, max_edit, weight, nullptr, nullptr),
                0);
            ASSERT_EQ(
                h.index.scan(&gb, TeraEval::REDUNDANT, options, max_edit, weight, nullptr, nullptr),
                0);
            GraphCands want = graph_cands(ga);
            auto a = result_for(q.c_str()), b = result_for(q.c_str());
            ASSERT_EQ(built->recall_s(a.get(), TeraEval::REDUNDANT, options, max_edit, weight,
                                      nullptr, nullptr),
                      0);
            ASSERT_EQ(h.index.recall_s(b.get(), TeraEval::REDUNDANT, options, max_edit, weight,
                                       nullptr, nullptr),
                      0);
            EXPECT_EQ(cands_of(*a, true), cands_of(*b, true))
                << "recall_s '" << q << "' e" << max_edit << " o" << options << " " << at;
            // Only the reference side is counted; the comparison below holds the instant side to
            // the same candidates.
            for (auto& e : want) scanned += e.second.size();
            EXPECT_EQ(want, graph_cands(gb))
                << "scan '" << q << "' e" << max_edit << " o" << options << " " << at;
          }
      h.index.release_snapshot();
    }
  }
  // The scans had edges to compare.
  EXPECT_GT(scanned, 0u);
}

// ---- the index ------------------------------------------------------------------------------

struct IndexFixture {
  // Sets up a whole index as DataFixture does for one automaton. The options decide whether the
  // backward automaton exists; the members again depend on each other in declaration order.
  explicit IndexFixture(int options)
      : mem(dir.file("inst").c_str(), 1u << 18), index(nullptr, &mem, options) {
    EXPECT_EQ(index.ext_create(), 0);
    EXPECT_EQ(mem.commit(), 0);
  }
  TempDir dir;
  AceFileMapMem mem;
  TeraAutoInstant index;
};

// Two external ids on one text share an entry: append_entry returns the same entry number for
// both, and the entry keeps the list 7, 9.
TEST(TeraAutoInstant, OneTextWithTwoExternalIdsIsOneEntry) {
  IndexFixture f(TeraAutoInstant::kBidirect);
  int a = f.index.append_entry(7, "same");
  int b = f.index.append_entry(9, "same");
  ASSERT_GE(a, 0);
  EXPECT_EQ(a, b);
  // An entry's external id is the first one appended for it.
  EXPECT_EQ(f.index.get_external_id(static_cast<uint32_t>(a)), 7);
  AceAttach arena;
  int count = 0;
  uint32_t* ids = nullptr;
  {
    CaptureDefault capture;
    // get_infos depends on an active record and returns -1 without one. The capture keeps its
    // error out of the test output.
    EXPECT_EQ(f.index.get_infos("same", &count, &ids, &arena), -1);
  }
  EXPECT_GE(f.index.append_entry(10, "other"), 0);
  auto rec = record_of(f.index);
  activate(&f.index, rec.get());
  // mode tells how lookups are answered: 4 while the record is active, 2 after the release below.
  EXPECT_EQ(f.index.mode(), 4);
  // The return value is the number of ids, not of entries. An absent text gives 0, which is not an
  // error, while the refusal above gave -1.
  EXPECT_EQ(f.index.get_infos("same", &count, &ids, &arena), 2);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 2), (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(f.index.get_infos("absent", &count, &ids, &arena), 0);
  EXPECT_EQ(count, 0);
  auto r = result_for("same");
  ASSERT_EQ(f.index.exact(r.get(), 0), 0);
  Cands expected{{"same", 255, {7, 9}}};
  EXPECT_EQ(cands_of(*r, true), expected);
  // After release the direct lookup answers the same.
  EXPECT_EQ(f.index.release_snapshot(), 0);
  EXPECT_EQ(f.index.mode(), 2);
  auto direct = result_for("same");
  ASSERT_EQ(f.index.exact(direct.get(), 0), 0);
  EXPECT_EQ(cands_of(*direct, true), expected);
  // The backward automaton holds the reversed string.
  EXPECT_GE(f.index.backward()->get_node_index("emas"), 0);
  clean(&f.index, rec.get());
}

// A pair the index holds already, appended again by a writer that cannot know whether it
// survived, changes nothing: forward, backward and in the relations.
TEST(TeraAutoInstant, RepeatedPairsAreStoredOnce) {
  IndexFixture f(TeraAutoInstant::kBidirect);
  bool added = false;
  int a = f.index.append_entry(7, "same", &added);
  ASSERT_GE(a, 0);
  EXPECT_TRUE(added);
  // A repeated pair is not a failure: the call returns the entry as before and only `added` tells
  // that nothing was stored.
  EXPECT_EQ(f.index.append_entry(7, "same", &added), a);
  EXPECT_FALSE(added);
  EXPECT_EQ(f.index.append_entry(9, "same", &added), a);
  EXPECT_TRUE(added);
  EXPECT_EQ(f.index.append_entry(9, "same", &added), a);
  EXPECT_FALSE(added);
  auto rec = record_of(f.index);
  activate(&f.index, rec.get());
  // "same" is looked up exactly. "samx" is one replaced letter away and reaches the entry through
  // an approximate walk, where an id stored twice in either automaton would show in the list.
  for (const char* query : {"same", "samx"}) {
    auto r = result_for(query);
    ASSERT_EQ(std::string(query) == "same"
                  ? f.index.exact(r.get(), 0)
                  : f.index.recall(r.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 1, 0,
                                   nullptr, 100),
              0);
    // Quality is left out, since both queries share one expectation and an approximate hit need
    // not score like an exact one.
    std::vector<std::pair<std::string, std::vector<uint32_t>>> got;
    for (const auto& c : cands_of(*r, true)) got.emplace_back(std::get<0>(c), std::get<2>(c));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::vector<uint32_t>>>{{"same", {7, 9}}}))
        << query;
  }
  f.index.release_snapshot();
  clean(&f.index, rec.get());
}

// Whatever order a writer re-submits ids in (one that took over repeats what it cannot know
// survived, newest first or in any order), each pair is stored once and `added` tells the
// first append of it.
TEST(TeraAutoInstant, RepeatedPairsInAnyOrderAreStoredOnce) {
  const std::vector<std::vector<uint32_t>> orders = {
      {207, 205, 207}, {205, 207, 205}, {3, 2, 1, 3, 2, 1}, {9, 7, 9, 7, 9}, {1, 2, 3, 2, 1, 3}};
  for (const auto& order : orders) {
    IndexFixture f(TeraAutoInstant::kBidirect);
    std::vector<uint32_t> first_seen;
    for (uint32_t id : order) {
      // Starts as true, so an append that fails to write false for a repeated pair is noticed.
      bool added = true;
      ASSERT_GE(f.index.append_entry(id, "same", &added), 0);
      // The expected answer is worked out independently. For 3, 2, 1, 3, 2, 1 the first three
      // appends are fresh and the last three are not.
      const bool fresh = std::find(first_seen.begin(), first_seen.end(), id) == first_seen.end();
      EXPECT_EQ(added, fresh) << "id " << id;
      if (fresh) first_seen.push_back(id);
    }
    auto rec = record_of(f.index);
    activate(&f.index, rec.get());
    auto r = result_for("same");
    ASSERT_EQ(f.index.exact(r.get(), 0), 0);
    const auto cands = cands_of(*r, true);
    ASSERT_EQ(cands.size(), 1u);
    // Ids come back in the order of their first append and are not sorted: 207, 205, 207 gives
    // 207, 205.
    EXPECT_EQ(std::get<2>(*cands.begin()), first_seen) << "order starting " << order[0];
    f.index.release_snapshot();
    clean(&f.index, rec.get());
  }
}

// A record fixes what can be seen when it is taken. "late" is in the shared automaton during all
// three lookups, yet the older record must not show it.
TEST(TeraAutoInstant, LaterEntriesStayOutOfOlderRecords) {
  IndexFixture f(0);
  EXPECT_GE(f.index.append_entry(1, "early"), 0);
  auto old_record = record_of(f.index);
  EXPECT_GE(f.index.append_entry(2, "late"), 0);
  auto new_record = record_of(f.index);
  struct Case {
    Snapshot* record;
    const char* text;
    size_t found;
  };
  for (const Case& c : {Case{old_record.get(), "late", 0}, Case{old_record.get(), "early", 1},
                        Case{new_record.get(), "late", 1}}) {
    // One index serves both records in turn, each released before the next is activated, so
    // nothing seen under one may leak into the other.
    activate(&f.index, c.record);
    auto r = result_for(c.text);
    ASSERT_EQ(f.index.exact(r.get(), 0), 0);
    EXPECT_EQ(cands_of(*r, false).size(), c.found) << c.text;
    f.index.release_snapshot();
  }
  clean(&f.index, old_record.get());
  clean(&f.index, new_record.get());
}

// The backward automaton adds its own seven items to the record, as many as one automaton's record
// holds. The two sides must use the same options, or items are read at the wrong place.
TEST(TeraAutoInstant, WithoutTheBackwardBitTheRecordIsShorter) {
  IndexFixture one_way(0), two_way(TeraAutoInstant::kBidirect);
  EXPECT_EQ(one_way.index.backward(), nullptr);
  EXPECT_EQ(two_way.index.snapshot_len(), one_way.index.snapshot_len() + 7);
  EXPECT_GE(one_way.index.append_entry(1, "abc"), 0);
  auto rec = record_of(one_way.index);
  // activate returns the number of items it used, which must be the whole record.
  EXPECT_EQ(activate(&one_way.index, rec.get()), static_cast<int>(one_way.index.snapshot_len()));
  clean(&one_way.index, rec.get());
}

// Alias pairs are stored between texts but listed by external id. The target has ids 3 and 5, so
// one pair with value 20 becomes two list items that both carry 20.
TEST(TeraAutoInstant, AliasListsGiveExternalIds) {
  IndexFixture f(0);
  EXPECT_GE(f.index.append_entry(1, "from"), 0);
  EXPECT_GE(f.index.append_entry(3, "target"), 0);
  EXPECT_GE(f.index.append_entry(5, "target"), 0);
  EXPECT_EQ(f.index.insert_alias_pair("from", "target", 20), 0);
  // A pair with a text that is not an entry is accepted, but adds nothing to the list, so the
  // count below stays 2.
  EXPECT_EQ(f.index.insert_alias_pair("from", "missing", 30), 0);
  AceAttach arena;
  TeraAliasList list = f.index.get_alias_list(1, &arena);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.entry(0), 3u);
  EXPECT_EQ(list.value(0), 20);
  EXPECT_EQ(list.entry(1), 5u);
  EXPECT_EQ(list.value(1), 20);
  // An entry without pairs and an id that was never appended both give an empty list.
  EXPECT_EQ(f.index.get_alias_list(3, &arena).count, 0);
  EXPECT_EQ(f.index.get_alias_list(77, &arena).count, 0);
}

// add_aliases works on unresolved candidates, so the order is walk, add_aliases, resolve. A
// candidate added after resolve would be left without ids.
TEST(TeraAutoInstant, AliasesJoinCandidatesBeforeTheyAreResolved) {
  IndexFixture f(0);
  EXPECT_GE(f.index.append_entry(1, "from"), 0);
  EXPECT_GE(f.index.append_entry(3, "target"), 0);
  // Goes to the walker directly, because index.exact would resolve the candidates on its own.
  auto walk = [&](const char* text) {
    auto r = result_for(text);
    f.index.forward_walker()->get_exact(r.get(), reinterpret_cast<const unsigned char*>(text));
    return r;
  };
  // Without any pair nothing changes.
  auto before = record_of(f.index);
  activate(&f.index, before.get());
  auto plain = walk("from");
  Cands unchanged = cands_of(*plain, true);
  EXPECT_EQ(f.index.add_aliases(plain.get(), 0), 0);
  EXPECT_EQ(cands_of(*plain, true), unchanged);
  f.index.release_snapshot();

  f.index.insert_alias_pair("from", "target", 20);
  // The first record was taken before the pair was stored, so a new one is taken that covers it.
  auto after = record_of(f.index);
  activate(&f.index, after.get());
  auto r = walk("from");
  EXPECT_EQ(f.index.add_aliases(r.get(), 0), 0);
  EXPECT_GE(f.index.resolve(r.get()), 0);
  // "from" keeps its own id 1, and the alias adds "target" with id 3 as a candidate of its own,
  // not as a second id on the first.
  std::set<std::vector<uint32_t>> ids;
  for (const auto& c : cands_of(*r, true)) ids.insert(std::get<2>(c));
  EXPECT_EQ(ids, (std::set<std::vector<uint32_t>>{{1}, {3}})) << r->get_num_cands();
  clean(&f.index, before.get());
  clean(&f.index, after.get());
}

// Texts go through the index's map: folded on the way in, canonical on the way out; a scan
// over the instant automaton resolves per edge.
TEST(TeraAutoInstant, ScanGraphsResolveThroughTheMap) {
  auto map = tera_test::letters_map();
  TempDir dir;
  AceFileMapMem mem(dir.file("inst").c_str(), 1u << 18);
  TeraAutoInstant index(map.get(), &mem, 0);
  ASSERT_EQ(index.ext_create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  EXPECT_GE(index.append_entry(1, "New"), 0);
  EXPECT_GE(index.append_entry(2, "ne"), 0);
  // "YORK" and "york" fold to one text, so both ids land on one entry. "New" is stored folded, and
  // get_string returns "new".
  EXPECT_GE(index.append_entry(3, "YORK"), 0);
  EXPECT_GE(index.append_entry(4, "york"), 0);
  AceAttach arena;
  EXPECT_STREQ(index.get_string(1, &arena), "new");
  auto rec = record_of(index);
  activate(&index, rec.get());
  // The blank splits the query into two words, which gives the nodes 0, 1 and 2. "ne" is an entry
  // but ends inside a word, so no edge is expected for it.
  TeraSplitter::Result split("new york", TeraSplitter::kBlankSeparates, map.get(), nullptr,
                             nullptr);
  TeraScanGraph graph(0, "new york", 128, 1000, 255, 0);
  // The graph takes its nodes from the split, so it must be set up before the scan adds edges. The
  // ids are filled in last, by resolve.
  ASSERT_GE(graph.init(&split, 0, 0), 0);
  ASSERT_EQ(index.forward_walker()->exact_scan(&graph, &split), 0);
  EXPECT_GE(index.resolve(&graph), 0);
  std::vector<tera_test::Seen> expected = {{0, 1, "new", 255}, {1, 2, "york", 255}};
  EXPECT_EQ(tera_test::seen(&graph), expected);
  std::map<std::string, std::vector<uint32_t>> ids;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      for (const auto& c : cands_of(*e->result, true)) ids[std::get<0>(c)] = std::get<2>(c);
  EXPECT_EQ(ids["new"], std::vector<uint32_t>{1});
  EXPECT_EQ(ids["york"], (std::vector<uint32_t>{3, 4}));
  clean(&index, rec.get());
}

// Ids under the limit of 100 are hidden one by one, not per entry: "both" has 60 and 150 and keeps
// only 150, while "low" has just 50 and loses all its ids.
TEST(TeraAutoInstant, LowerBoundHidesIdsAndStrings) {
  IndexFixture f(TeraAutoInstant::kBidirect);
  EXPECT_GE(f.index.append_entry(50, "low"), 0);
  EXPECT_GE(f.index.append_entry(60, "both"), 0);
  EXPECT_GE(f.index.append_entry(150, "both"), 0);
  EXPECT_GE(f.index.append_entry(160, "high"), 0);
  EXPECT_EQ(f.index.set_from_limit(100), 0);
  AceAttach arena;
  uint32_t* ids = nullptr;
  EXPECT_EQ(f.index.get_infos_in_open_snapshot("both", &ids, &arena), 1);
  EXPECT_EQ(ids[0], 150u);
  EXPECT_EQ(f.index.get_infos_in_open_snapshot("low", &ids, &arena), 0);
  EXPECT_EQ(f.index.get_string(50, &arena), nullptr);
  // The text is still visible through id 150, but asking by a hidden id gives nothing.
  EXPECT_EQ(f.index.get_string(60, &arena), nullptr);
  EXPECT_STREQ(f.index.get_string(160, &arena), "high");
  // Id 0 has sort key 0 even with the limit set, while a negative id and a hidden one give -1.
  EXPECT_EQ(f.index.get_sort_key(0), 0);
  EXPECT_EQ(f.index.get_sort_key(-4), -1);
  EXPECT_EQ(f.index.get_sort_key(50), -1);
}

// ext_load finds its parts by their position, so it has to attach them in the order in which
// ext_create made them and with the same options. The first two blocks show the matching case, the
// rest a mismatch.
TEST(TeraAutoInstant, LoadAttachesInCreationOrderAndNamesTheFailingStep) {
  TempDir dir;
  std::string base = dir.file("inst");
  {
    AceFileMapMem mem(base.c_str(), 1u << 18);
    TeraAutoInstant index(nullptr, &mem, TeraAutoInstant::kBidirect);
    ASSERT_EQ(index.ext_create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    EXPECT_GE(index.append_entry(4, "kept"), 0);
  }
  {
    AceFileMapMem mem(base.c_str(), 1u << 18);
    // The files exist from the first block, so this handle attaches to them and must load instead
    // of create.
    ASSERT_EQ(mem.attached(), 1u);
    TeraAutoInstant index(nullptr, &mem, TeraAutoInstant::kBidirect);
    ASSERT_EQ(index.ext_load(), 0);
    // Answers without any record, through the direct lookup, from what the closed handle left
    // behind.
    auto r = result_for("kept");
    ASSERT_EQ(index.exact(r.get(), 0), 0);
    EXPECT_EQ(cands_of(*r, true), (Cands{{"kept", 255, {4}}}));
  }
  // Made without the backward automaton, read with it: the alias items stand where the
  // backward trie is expected.
  std::string other = dir.file("one_way");
  {
    AceFileMapMem mem(other.c_str(), 1u << 18);
    TeraAutoInstant index(nullptr, &mem, 0);
    ASSERT_EQ(index.ext_create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  AceFileMapMem mem(other.c_str(), 1u << 18);
  TeraAutoInstant index(nullptr, &mem, TeraAutoInstant::kBidirect);
  CaptureDefault capture;
  EXPECT_EQ(index.ext_load(), -1);
  // The error names the step that failed, which leads straight to the part that differs between
  // the options.
  EXPECT_NE(capture.all().find("backAutoData->ext_load()"), std::string::npos) << capture.all();
}

// The constructor warns and leaves the index without automata. The capture therefore has to exist
// before the index, and later calls must return their failure values and not use missing memory.
TEST(TeraAutoInstant, NoMemoryGivesAWarningAndNoAutomata) {
  CaptureDefault capture;
  TeraAutoInstant index(nullptr, nullptr, 0);
  EXPECT_NE(capture.all().find("No valid AceFileMapMem object provided"), std::string::npos);
  EXPECT_EQ(index.forward(), nullptr);
  EXPECT_EQ(index.ext_create(), -1);
  EXPECT_EQ(index.append_entry(1, "x"), -1);
  EXPECT_EQ(index.snapshot_len(), 0u);
}

// ---- processes ------------------------------------------------------------------------------

// Entry k's text: the same text comes back every 97 ids, so entries gather several ids.
std::string word_of(uint32_t k) {
  std::string w;
  // Writes k % 97 + 1 in base 5, lowest digit first, with a for 0 to e for 4. k = 1 gives 2, so
  // "c", and k = 98 gives "c" again; k = 96 gives 97, so "ced". The highest digit is never 0, so
  // the 97 texts all differ.
  for (uint32_t v = k % 97 + 1; v; v /= 5) w += static_cast<char>('a' + v % 5);
  return w;
}

// Checks the published record: every entry with an id up to the record's last id is found with
// exactly those ids, none later. The number of ids covered, or -1 on a mismatch.
int check_published(TeraAutoInstant* index, AceSnapshotShare* share) {
  // The copy is this reader's own handle on the published record. The order is copy, activate,
  // look up, release, discard.
  Snapshot* s = share->copy();
  if (!s) return -1;
  share->activate(s);
  // Read after the activation, so it is the last id of this record and not of what the writer has
  // appended since.
  uint32_t last = index->forward()->trie.idLimitTo;
  int rc = static_cast<int>(last);
  for (uint32_t probe = 0; probe < 97 && last != 0xFFFFFFFFu; ++probe) {
    std::vector<uint32_t> expected;
    // Relies on ids being appended as 1, 2, 3 and so on. With last = 200 and probe = 0 the ids are
    // 1, 98 and 195. With last = 50 and probe = 60 there are none, and the lookup must then find
    // nothing.
    for (uint32_t k = probe + 1; k <= last; k += 97) expected.push_back(k);
    std::string w = word_of(probe + 1);
    auto r = result_for(w.c_str());
    if (index->exact(r.get(), 0) != 0) rc = -1;
    Cands got = cands_of(*r, true);
    Cands want;
    if (!expected.empty()) want.emplace(w, 255, expected);
    // A mismatch is only noted and the loop goes on, so release and discard below are reached on
    // every path from here.
    if (got != want) rc = -1;
  }
  share->release();
  share->discard(s);
  return rc;
}

// One writer appends and publishes while two readers, each in its own process, check whatever
// record is current. No reader may see part of an append.
TEST(TeraAutoInstant, ReaderProcessesSeeEveryPublishedRecordWhole) {
  TempDir dir;
  std::string base = dir.file("shared");
  constexpr uint32_t kIds = 3000;
  {
    // Creates the files and closes this handle before any child starts. The share is made after
    // the index, and attach below loads them in the same order.
    AceFileMapMem mem(base.c_str(), 1u << 20);
    TeraAutoInstant index(nullptr, &mem, TeraAutoInstant::kBidirect);
    AceSnapshotShare share;
    ASSERT_EQ(index.ext_create(), 0);
    ASSERT_EQ(share.create(&mem, &index), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  // Gives each process its own mapping and index. The body must return int; the numbers 2, 3 and 4
  // become exit codes that tell whether loading, appending or checking failed.
  auto attach = [&](auto&& body) {
    AceFileMapMem mem(base.c_str(), 1u << 20);
    TeraAutoInstant index(nullptr, &mem, TeraAutoInstant::kBidirect);
    AceSnapshotShare share;
    if (index.ext_load() != 0 || share.load(&mem, &index) != 0) return 2;
    return body(mem, index, share);
  };
  ChildProcess writer([&](ChildProcess&) {
    return attach([&](AceFileMapMem&, TeraAutoInstant& index, AceSnapshotShare& share) {
      for (uint32_t k = 1; k <= kIds; ++k) {
        if (index.append_entry(k, word_of(k).c_str()) < 0) return 3;
        // Publishes 60 times, the last time at id 3000. kIds must stay a multiple of 50: otherwise
        // the last ids are never published and the readers' loops do not end.
        if (k % 50 == 0) index.publish(&share);
      }
      return 0;
    });
  });
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int r = 0; r < 2; ++r)
    readers.push_back(std::make_unique<ChildProcess>([&](ChildProcess&) {
      return attach([&](AceFileMapMem&, TeraAutoInstant& index, AceSnapshotShare& share) {
        // Runs until a record covers all 3000 ids. The reader may see the same record several
        // times or skip some, and either is fine.
        for (int covered = 0; covered < static_cast<int>(kIds);) {
          covered = check_published(&index, &share);
          if (covered < 0) return 4;
        }
        return 0;
      });
    }));
  EXPECT_EQ(writer.wait(), 0);
  for (auto& r : readers) EXPECT_EQ(r->wait(), 0);
}

// The writer can die at any point inside an append or a publish. The record published last must
// still be complete for a process that opens the files afterwards.
TEST(TeraAutoInstant, AWriterKilledMidAppendLeavesPublishedRecordsWhole) {
  TempDir dir;
  std::string base = dir.file("shared");
  {
    AceFileMapMem mem(base.c_str(), 1u << 20);
    TeraAutoInstant index(nullptr, &mem, 0);
    AceSnapshotShare share;
    ASSERT_EQ(index.ext_create(), 0);
    ASSERT_EQ(share.create(&mem, &index), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  ChildProcess writer([&](ChildProcess& self) {
    AceFileMapMem mem(base.c_str(), 1u << 20);
    TeraAutoInstant index(nullptr, &mem, 0);
    AceSnapshotShare share;
    if (index.ext_load() != 0 || share.load(&mem, &index) != 0) return 2;
    for (uint32_t k = 1;; ++k) {
      (void)index.append_entry(k, word_of(k).c_str());  // killed at any point
      if (k % 7 == 0) index.publish(&share);
      // 700 is a multiple of 7, so the record that covers it was published just before the signal.
      // That is why the check at the end may demand at least 700, though the writer may have gone
      // further.
      if (k == 700) self.signal_parent();
    }
  });
  ASSERT_TRUE(writer.wait_for_child());
  writer.kill();
  // Opened only after the kill, so nothing of the writer's own memory can help; what is checked
  // comes from the files alone.
  AceFileMapMem mem(base.c_str(), 1u << 20);
  TeraAutoInstant index(nullptr, &mem, 0);
  AceSnapshotShare share;
  ASSERT_EQ(index.ext_load(), 0);
  ASSERT_EQ(share.load(&mem, &index), 0);
  EXPECT_GE(check_published(&index, &share), 700);
}

// One process's handle on an automaton index for the torture run.
class AutoSubject : public torture::Subject {
 public:
  // A creator insists that no files exist yet, a later opener that they do. The index comes before
  // the share in both cases, and commit runs last, once both parts have been made.
  bool open(const std::string& base, bool create) override {
    mem = std::make_unique<AceFileMapMem>(base.c_str(), 1u << 18);
    index = std::make_unique<TeraAutoInstant>(nullptr, mem.get(), TeraAutoInstant::kBidirect);
    share = std::make_unique<AceSnapshotShare>();
    if (create)
      return !mem->attached() && index->ext_create() == 0 &&
             share->create(mem.get(), index.get()) == 0 && mem->commit() == 0;
    return mem->attached() && index->ext_load() == 0 && share->load(mem.get(), index.get()) == 0;
  }
  bool lock_writer() override { return mem->lock_writer() == 0; }
  bool append(uint32_t id, const std::string& word) override {
    return index->append_entry(id, word.c_str()) >= 0;
  }
  // kNone is the value of a publish that made no record, so it counts as failure.
  bool publish() override { return index->publish(share.get()) != AceFileMapMem::kNone; }
  bool activate() override {
    // A failed activation still leaves the copy in `active`, where release() can discard it.
    active = share->copy();
    return active && share->activate(active) >= 0;
  }
  void release() override {
    // The record is in use until it is released, so it is discarded only afterwards.
    share->release();
    share->discard(active);
    active = nullptr;
  }
  bool exact(const std::string& word, std::vector<torture::Found>* out) override {
    auto r = result_for(word.c_str());
    // False means that the lookup itself failed. A word that is not found is a success with an
    // empty list.
    if (index->exact(r.get(), 0) != 0) return false;
    *out = torture::found_of(*r);
    return true;
  }
  bool approximate(const std::string& word, std::vector<torture::Found>* out) override {
    auto r = result_for(word.c_str());
    // Allows one edit and runs over the record's cache, so it covers the walks that exact does not
    // need.
    if (index->recall(r.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 1, 0, nullptr, 100) !=
        0)
      return false;
    *out = torture::found_of(*r);
    return true;
  }
  ~AutoSubject() override {
    // Both hold pointers to the mapping, so they go before it.
    share.reset();
    index.reset();
  }

 private:
  std::unique_ptr<AceFileMapMem> mem;
  std::unique_ptr<TeraAutoInstant> index;
  std::unique_ptr<AceSnapshotShare> share;
  // Set between activate() and release(), otherwise null.
  Snapshot* active = nullptr;
};

// A writer appending without pauses, killed at seeded random moments and followed by a new one
// each time, while two reader processes check every record they activate.
TEST(TeraAutoInstant, KilledWritersLoseNoAcknowledgedEntry) {
  TempDir dir;
  // The factory makes a new handle on each call, so every process can open the files for itself.
  torture::expect_survives(dir.file("shared"), 130, [] { return std::make_unique<AutoSubject>(); });
}

// Each new writer first sends the records around the last acknowledged one again, the newest
// first (some never stored), then goes on in order: every id stays stored once.
TEST(TeraAutoInstant, WritersResendingInFallingOrderStoreEachIdOnce) {
  TempDir dir;
  torture::expect_survives(
      dir.file("shared"), 131, [] { return std::make_unique<AutoSubject>(); }, /*resubmit=*/16);
}

}  // namespace
