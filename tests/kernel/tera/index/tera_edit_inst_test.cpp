/*
 * Checks an edit-distance index that lives in shared memory and can be searched while entries are
 * still being appended. Tests append words, publish snapshot records, activate them in the same or
 * another handle, and compare what lookups and scans return with fixed answers or with an index
 * built in one go from the same words. Two kinds of id run through the code: external ids passed
 * to append_entry(), and instant ids that count distinct texts from a base; lookups return the
 * second kind under DONT_RESOLVE. An activated record must be released before it is discarded, and
 * until then it hides whatever was appended after it. The last part runs a writer process beside a
 * reader, then kills writers at random moments to see that acknowledged entries survive.
 */
#include "kernel/tera/index/tera_edit_inst.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/edit_index_fixture.h"
#include "testing/instant_torture.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

// First instant id handed out: the n-th distinct text, counted from 0, is expected at kBase + n.
// The external ids of the lookup tests lie away from the instant ids in use, so a key shows which
// kind of id it is.
constexpr unsigned kBase = 1000;
constexpr unsigned kNone = TeraInstEdit::kNone;

using edit_test::VowelFree;

// One process's view of a shared memory: the index and its snapshot records.
struct Instant {
  // The first Instant on a base finds the memory unattached and creates the structures; a later
  // one on the same base loads them. The index comes before the snapshot share, because the share
  // is handed the index, and commit() comes last, once both are in place. If a step fails, the &&
  // chain stops and `ok` stays false, which the tests assert before going on.
  Instant(const std::string& base, const TeraMap* map, const TeraTransform* coding,
          unsigned first_id = kBase)
      : mem(base.c_str(), 1u << 16), edit(&mem, map, first_id, coding) {
    if (mem.attached()) {
      ok = edit.ext_load() == 0 && share.load(&mem, &edit) == 0 && mem.commit() == 0;
    } else {
      ok = edit.ext_create() == 0 && share.create(&mem, &edit) == 0 && mem.commit() == 0;
    }
  }
  // Activates the published record; the caller discards it.
  Snapshot* activate() {
    // Works on a private copy of the latest published record, so a later publish() does not change
    // what this handle sees. The matching end is share.release(), then share.discard() with the
    // returned pointer.
    Snapshot* s = share.copy();
    share.activate(s);
    return s;
  }
  // Declaration order matters: the constructor passes &mem to edit, so mem must be built first,
  // and in reverse order it is destroyed last.
  AceFileMapMem mem;
  TeraInstEdit edit;
  AceSnapshotShare share;
  bool ok = false;
};

// GoogleTest builds a new fixture for each test, so each test has its own directory and the first
// Instant on base() creates the memory. The map lives here because the indexes hold a pointer to
// it; as a fixture member it outlives the Instants in the test body.
class InstEdit : public ::testing::Test {
 protected:
  std::string base() const { return dir.file("inst"); }
  TempDir dir;
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
};

// Runs one recall and returns id -> quality, keyed by external ids, or by instant ids if `options`
// has DONT_RESOLVE. A failed recall is recorded with EXPECT, since the ASSERT macros cannot be
// used in a function that returns a value; the caller then gets whatever the result holds.
std::map<int64_t, int> recall_of(TeraInstEdit& edit, const char* query, TeraEval::Mode mode,
                                 int min, int options = 0, int weight = 100) {
  TeraResult r(query, min, 1000, 255, nullptr);
  EXPECT_EQ(edit.recall(&r, mode, TeraEval::MAXIMUM, options, weight, nullptr), 0) << query;
  return edit_test::found(r).quality;
}

TEST_F(InstEdit, SameTextIsOneItemUnderEveryId) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  // The return value is the instant id of the text, not of the entry: a new text gets the next
  // number, a known one its old number, whatever the external id.
  EXPECT_EQ(in.edit.append_entry(5, "word"), kBase);
  EXPECT_EQ(in.edit.append_entry(3, "other"), kBase + 1);
  // Case folds under the map: the same token string.
  EXPECT_EQ(in.edit.append_entry(9, "WORD"), kBase);
  // Three appends made two items, and the longest text is the five letters of "other".
  EXPECT_EQ(in.edit.get_num_items(), 2u);
  EXPECT_EQ(in.edit.get_max_length(), 5u);
  // The item carries the external ids 5 and 9; the getter for a single id answers with the one
  // appended first.
  EXPECT_EQ(in.edit.get_external_id(kBase), 5u);
  AceAttach arena;
  EXPECT_STREQ(in.edit.get_entry(kBase + 1, &arena), "other");
  // One id past the last item and one below the base both give null, so the range is checked at
  // both ends.
  EXPECT_EQ(in.edit.get_entry(kBase + 2, &arena), nullptr);
  EXPECT_EQ(in.edit.get_entry(kBase - 1, &arena), nullptr);

  // `expected` maps id -> quality. A resolved row for "word" lists both 5 and 9, because one item
  // stands for two entries; the same lookup under DONT_RESOLVE gives the single key kBase.
  struct Case {
    const char* query;
    TeraEval::Mode mode;
    int options;
    std::map<int64_t, int> expected;
  };
  const Case cases[] = {
      {"word", TeraEval::EXACT, 0, {{5, 255}, {9, 255}}},
      {"word", TeraEval::EXACT, TeraEval::DONT_RESOLVE, {{kBase, 255}}},
      {"w?rd", TeraEval::WILDCARD, 0, {{5, 255}, {9, 255}}},
      {"wor*", TeraEval::WILDCARD, TeraEval::DONT_RESOLVE, {{kBase, 255}}},
      {"word", TeraEval::LEVENSHTEIN, 0, {{5, 255}, {9, 255}}},
      {"word", TeraEval::LEVENSHTEIN, TeraEval::DONT_RESOLVE, {{kBase, 255}}},
      {"othr", TeraEval::LEVENSHTEIN, TeraEval::DONT_RESOLVE, {{kBase + 1, 204}}},
  };
  for (const Case& c : cases) {
    TeraResult r(c.query, 150, 100, 255, nullptr);
    ASSERT_EQ(in.edit.recall(&r, c.mode, TeraEval::MAXIMUM, c.options, 100, nullptr), 0) << c.query;
    auto got = edit_test::found(r).quality;
    if (c.query == std::string("othr")) {
      // Only the item matters here; its quality is the model's.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got.begin()->first, kBase + 1);
    } else {
      EXPECT_EQ(got, c.expected) << c.query << " mode " << c.mode;
    }
    // The result must also say which kind of id it holds: the RESOLVED flag is set exactly when
    // DONT_RESOLVE was not asked for.
    EXPECT_EQ((r.flags & TERA_RESULT_RESOLVED) != 0, !(c.options & TeraEval::DONT_RESOLVE))
        << c.query;
  }
}

// BISEQ counts in half units: a 40-letter item against itself counts 80, past the width that
// its length alone would ask for.
// Ids are a set whatever order a writer re-submits them in: each pair is held once and `added`
// is true for its first append only.
TEST_F(InstEdit, RepeatedPairsInAnyOrderAreHeldOnce) {
  // For {207, 205, 207} the calls must report added as true, true, false. The lists mix falling,
  // rising and zigzag orders, so a check that compares a new id with just the last or the largest
  // stored one would let a pair in twice.
  const std::vector<std::vector<uint32_t>> orders = {
      {207, 205, 207}, {205, 207, 205}, {3, 2, 1, 3, 2, 1}, {9, 7, 9, 7, 9}, {1, 2, 3, 2, 1, 3}};
  int round = 0;
  for (const auto& order : orders) {
    // Each order gets a memory file of its own, so "word" is the first item again and no ids are
    // left over from the round before.
    Instant in(base() + std::to_string(round++), map.get(), nullptr);
    ASSERT_TRUE(in.ok);
    std::map<int64_t, int> expected;
    for (uint32_t id : order) {
      bool added = false;
      ASSERT_EQ(in.edit.append_entry(id, "word", &added), kBase);
      // Must run before the id is entered in `expected`: the lookup there tells whether this id
      // has come up earlier in the order.
      EXPECT_EQ(added, expected.count(id) == 0) << "id " << id;
      expected[id] = 255;
    }
    for (TeraEval::Mode mode : {TeraEval::EXACT, TeraEval::LEVENSHTEIN}) {
      TeraResult r("word", 200, 1000, 255, nullptr);
      ASSERT_EQ(in.edit.recall(&r, mode, TeraEval::MAXIMUM, 0, 100, nullptr), 0);
      const auto got = edit_test::found(r);
      // Checked apart from the qualities, because a map keyed by id would swallow a pair that was
      // returned twice.
      EXPECT_EQ(got.duplicates, 0) << "order starting " << order[0] << " mode " << mode;
      EXPECT_EQ(got.quality, expected) << "order starting " << order[0] << " mode " << mode;
    }
  }
}

TEST_F(InstEdit, BisequenceCountsOfLongItemsFitTheCounters) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  // The alphabet followed by its first 14 letters: 26 + 14 = 40.
  const std::string word = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
  ASSERT_EQ(in.edit.append_entry(7, word.c_str()), kBase);
  // A short second item that must stay under the minimum of 250, so the expected map holds id 7
  // alone, at full quality. A counter that overflowed would instead lower the score of the long
  // item.
  ASSERT_EQ(in.edit.append_entry(8, "abc"), kBase + 1);
  EXPECT_EQ(recall_of(in.edit, word.c_str(), TeraEval::BISEQ, 250),
            (std::map<int64_t, int>{{7, 255}}));
}

TEST_F(InstEdit, RefusesWhatItCannotDo) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(in.edit.append_entry(1, "word"), kBase);
  // Collects the messages reported from here on, so the test can check that a refusal is also
  // explained. It is cleared before each further step, or an older message could satisfy the next
  // check.
  CaptureDefault capture;
  EXPECT_EQ(in.edit.append_entry(2, nullptr), kNone);
  EXPECT_NE(capture.all().find("text"), std::string::npos) << capture.all();
  // Both modes must fail as a whole: -1, at least one message and no candidates left in the
  // result.
  for (TeraEval::Mode mode : {TeraEval::SUBWORD, TeraEval::SCAN}) {
    capture.clear();
    TeraResult r("words", 100, 10, 255, nullptr);
    EXPECT_EQ(in.edit.recall(&r, mode, TeraEval::MAXIMUM, 0, 100, nullptr), -1) << mode;
    EXPECT_FALSE(capture.lines.empty()) << mode;
    EXPECT_EQ(r.get_num_cands(), 0) << mode;
  }
  capture.clear();
  TeraResult r("words", 100, 10, 255, nullptr);
  // NO_MODEL gives no scoring function to work with, and the message has to name model_func as the
  // reason.
  EXPECT_EQ(in.edit.full_eval(&r, TeraEval::LEVENSHTEIN, TeraEval::NO_MODEL, 0, 100, nullptr), -1);
  EXPECT_NE(capture.all().find("model_func"), std::string::npos) << capture.all();
  // A pattern lookup scores with the query object: without one it fails.
  capture.clear();
  TeraResult bare("w*", 100, 10, 255, nullptr);
  const unsigned char pattern[] = {23, 255, 0};
  EXPECT_EQ(in.edit.wildcard(&bare, pattern, 0), -1);
  EXPECT_NE(capture.all().find("tera_query"), std::string::npos) << capture.all();
}

TEST_F(InstEdit, InstantIdsStayBelowAllOnes) {
  // The third word repeats the first, so its expected id is the first one even in the row where
  // the second word is refused: a full id range stops new texts, not new entries for known ones.
  struct Case {
    unsigned first_id;
    const char* words[3];
    unsigned ids[3];
  };
  // Both bases have the top bit set, so code that treated instant ids as signed 32-bit numbers
  // would turn them negative.
  const Case cases[] = {
      {0x90000000u, {"word", "wort", "word"}, {0x90000000u, 0x90000001u, 0x90000000u}},
      // The id after 0xFFFFFFFE would be the failure value itself: refused, nothing stored.
      {0xFFFFFFFEu, {"word", "wort", "word"}, {0xFFFFFFFEu, kNone, 0xFFFFFFFEu}},
  };
  int round = 0;
  for (const Case& c : cases) {
    Instant in(dir.file("ids" + std::to_string(round++)), map.get(), nullptr, c.first_id);
    ASSERT_TRUE(in.ok);
    CaptureDefault capture;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(in.edit.append_entry(10 + k, c.words[k]), c.ids[k]) << c.words[k];
    // Messages are expected exactly in the case whose second append is refused; the other case
    // must stay silent.
    EXPECT_EQ(capture.lines.empty(), c.ids[1] != kNone) << capture.all();
    // The ids come back as instant ids and resolve to the external ones.
    TeraResult raw("worx", 150, 100, 255, nullptr);
    // "worx" is one letter away from both "word" and "wort", so both come back if both were
    // stored.
    ASSERT_EQ(in.edit.recall(&raw, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, TeraEval::DONT_RESOLVE,
                             100, nullptr),
              0);
    std::set<uint32_t> instant;
    // The cast brings each candidate's number to 32 unsigned bits, the type of the expected ids,
    // so ids with the top bit set compare equal.
    for (const TeraCandGroup& g : raw.group_list())
      for (const TeraCand& cand : g) instant.insert(static_cast<uint32_t>(cand.num));
    std::set<uint32_t> want = {c.ids[0]};
    if (c.ids[1] != kNone) want.insert(c.ids[1]);
    EXPECT_EQ(instant, want);
    auto resolved = recall_of(in.edit, "worx", TeraEval::LEVENSHTEIN, 150);
    std::set<int64_t> ids;
    for (const auto& [id, q] : resolved) ids.insert(id);
    // The external ids are 10 + k: 10 and 12 both belong to "word", 11 to "wort". When "wort" is
    // refused, 11 must be missing while 12 still arrives through the item made by 10.
    const std::set<int64_t> all = {10, 11, 12}, refused = {10, 12};
    EXPECT_EQ(ids, c.ids[1] != kNone ? all : refused);
  }
}

TEST_F(InstEdit, OnePositionQueriesScoreEveryItemInReach) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  const std::vector<const char*> words = {"a", "ab", "abc", "b", "ba"};
  // External ids are the position plus one, which the loop at the end of the test uses to get from
  // a word to its id.
  for (unsigned i = 0; i < words.size(); ++i) EXPECT_SETUP(in.edit.append_entry(i + 1, words[i]));
  struct Case {
    TeraEval::Mode mode;
    int min_after;
  };
  // PREFIX and FRONT raise the minimum to 254 for one position; others keep theirs.
  const Case cases[] = {{TeraEval::PREFIX, 254},
                        {TeraEval::FRONT, 254},
                        {TeraEval::LEVENSHTEIN, 100},
                        {TeraEval::FACTOR, 100}};
  for (const Case& c : cases) {
    // The requested minimum is 100 in each case; recall() may raise it inside the result, so
    // r.min_value is read back after the call.
    TeraResult r("a", 100, 100, 255, nullptr);
    ASSERT_EQ(in.edit.recall(&r, c.mode, TeraEval::MAXIMUM, 0, 100, nullptr), 0);
    EXPECT_EQ(r.min_value, c.min_after) << c.mode;
    // Every candidate carries the query object's own score for its string.
    for (const TeraCandGroup& g : r.group_list())
      for (const TeraCand& cand : g) {
        // Checked with ASSERT, since a null string must not reach compare() on the next line.
        ASSERT_NE(cand.string, nullptr);
        EXPECT_EQ(r.query->compare(cand.string), g.qual) << cand.string;
      }
    // And every item the query object accepts is there.
    auto got = edit_test::found(r).quality;
    for (unsigned i = 0; i < words.size(); ++i) {
      // Tests both directions: a word at or above the effective minimum must be present, one below
      // it must be absent. The query object serves as the reference here, so no scores need to be
      // written out.
      const int q = r.query->compare(words[i]);
      EXPECT_EQ(got.count(i + 1), q >= c.min_after ? 1u : 0u) << words[i] << " mode " << c.mode;
    }
    if (c.mode == TeraEval::PREFIX) {
      // With the minimum at 254, "a" itself is the one word left; "ab" and "abc" merely begin with
      // it and drop out.
      EXPECT_EQ(got, (std::map<int64_t, int>{{1, 255}}));
    }
  }
}

TEST_F(InstEdit, RecordsHideLaterItems) {
  Instant writer(base(), map.get(), nullptr);
  ASSERT_TRUE(writer.ok);
  EXPECT_SETUP(writer.edit.append_entry(1, "apple"));
  EXPECT_SETUP(writer.edit.append_entry(2, "maple"));
  // The record published here covers two items with a longest length of 5; the appends further
  // down come after it.
  writer.share.publish();
  // A second handle on the same base takes the loading branch, so what it sees comes from the
  // shared memory and not from the writer's objects.
  Instant reader(base(), map.get(), nullptr);
  ASSERT_TRUE(reader.ok);
  Snapshot* s = reader.activate();
  EXPECT_SETUP(writer.edit.append_entry(3, "ample"));
  // Six letters against the five of the earlier words, so the live maximum is now 6 while the
  // record must keep saying 5.
  EXPECT_SETUP(writer.edit.append_entry(4, "applet"));
  // The new text grows the longest length live, not in the record.
  EXPECT_EQ(reader.edit.get_num_items(), 2u);
  EXPECT_EQ(reader.edit.get_max_length(), 5u);
  // Takes four different routes to the items, because each has to respect the record on its own:
  // exact lookup, pattern lookup, approximate lookup and full_eval(). The returned maps can be
  // compared as a whole between two states of the index.
  auto all = [&](TeraInstEdit& e) {
    std::map<std::string, std::map<int64_t, int>> out;
    out["exact"] = recall_of(e, "ample", TeraEval::EXACT, 100);
    out["wildcard"] = recall_of(e, "a*", TeraEval::WILDCARD, 100);
    out["leven"] = recall_of(e, "applet", TeraEval::LEVENSHTEIN, 128);
    // full_eval() is called directly, without recall() around it, and its candidates keep their
    // instant ids. That is why the checks on this entry look for kBase + 2, while the other three
    // look for external ids.
    TeraResult r("ampl", 128, 100, 255, nullptr);
    EXPECT_SETUP(e.full_eval(&r, TeraEval::PREFIX, TeraEval::MAXIMUM, 0, 100, nullptr));
    out["full_eval"] = edit_test::found(r).quality;
    return out;
  };
  auto under = all(reader.edit);
  EXPECT_TRUE(under["exact"].empty());
  // "apple" is the one recorded word starting with "a"; "ample" and "applet" also match "a*" but
  // came later.
  EXPECT_EQ(under["wildcard"], (std::map<int64_t, int>{{1, 255}}));
  // The query is the text of entry 4 itself, so its absence comes from the record and not from a
  // low score; entry 1, "apple", is near enough to show that the lookup found something.
  EXPECT_EQ(under["leven"].count(4), 0u);
  EXPECT_EQ(under["leven"].count(1), 1u);
  EXPECT_EQ(under["full_eval"].count(kBase + 2), 0u);
  // A newer record shows them.
  writer.share.publish();
  // The old record is released and its copy discarded before activate() takes a copy of the newer
  // one into the same pointer.
  reader.share.release();
  reader.share.discard(s);
  s = reader.activate();
  auto newer = all(reader.edit);
  EXPECT_EQ(newer["exact"], (std::map<int64_t, int>{{3, 255}}));
  EXPECT_EQ(newer["wildcard"], (std::map<int64_t, int>{{1, 255}, {3, 255}, {4, 255}}));
  EXPECT_EQ(newer["leven"][4], 255);
  EXPECT_EQ(newer["full_eval"].count(kBase + 2), 1u);
  EXPECT_EQ(reader.edit.get_max_length(), 6u);
  // Released, the reader sees the live state, which is what the newer record holds.
  reader.share.release();
  // Nothing was appended since the second publish(), so the live answers must equal the recorded
  // ones on all four routes.
  EXPECT_EQ(all(reader.edit), newer);
  // release() ends the use of the record but leaves the copy to the caller, so it is still
  // discarded here.
  reader.share.discard(s);
}

TEST_F(InstEdit, SnapshotWordsAndVerboseLines) {
  VowelFree coding;
  Instant in(base(), map.get(), &coding);
  ASSERT_TRUE(in.ok);
  // Two words each, then two per relation, and the phonetic sub-index's six.
  EXPECT_EQ(in.edit.snapshot_len(), 12u);
  EXPECT_EQ(in.edit.phonetic()->snapshot_len(), 6u);
  // Three texts but two phonetic codes: "maple" and "mople" both lose their vowels to "mpl", and
  // "ab" becomes "b". The different counts, 3 and 2, let the checks below tell the main index from
  // the sub-index.
  EXPECT_SETUP(in.edit.append_entry(7, "maple"));
  EXPECT_SETUP(in.edit.append_entry(8, "ab"));
  EXPECT_SETUP(in.edit.append_entry(9, "mople"));  // the same code as maple
  Snapshot words(in.edit.snapshot_len());
  // An iterator moves on as words are written or read, so each later pass starts with a new one on
  // the same snapshot.
  SnapshotIter it(&words);
  {
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    CaptureDefault capture;
    // The calls follow the life of a record: create, activate, release, clean. Create, activate
    // and clean go over all 12 words; release gets no iterator and returns 0.
    EXPECT_EQ(in.edit.create_snapshot(&it), 12);
    SnapshotIter at(&words);
    EXPECT_EQ(in.edit.activate_snapshot(&at), 12);
    EXPECT_EQ(in.edit.release_snapshot(), 0);
    SnapshotIter again(&words);
    EXPECT_EQ(in.edit.clean_snapshot(&again), 12);
    // The trace setting is global to the process, so it is switched off again at once and does not
    // reach other tests.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    // Counts whole lines, trailing newline included, so "numItems = 3" cannot match a longer
    // number that begins with 3.
    auto count = [&](const std::string& line) {
      int n = 0;
      for (const auto& l : capture.lines) n += l.text == line;
      return n;
    };
    for (const char* op : {"Create", "Activate", "Clean"}) {
      EXPECT_EQ(count(std::string("[IU_VERBOSE] ") + op + " TeraInstEdit::numItems = 3\n"), 1)
          << op;
      EXPECT_EQ(count(std::string("[IU_VERBOSE] ") + op + " TeraInstEdit::maxLength = 5\n"), 1)
          << op;
    }
    // The phonetic sub-index ("mpl", "b") prints its own lines, once each too.
    EXPECT_EQ(count("[IU_VERBOSE] Create TeraInstEdit::numItems = 2\n"), 1) << capture.all();
    EXPECT_EQ(count("[IU_VERBOSE] Create TeraInstEdit::maxLength = 3\n"), 1) << capture.all();
    // With no record active the limits go back to 4294967295, the largest 32-bit value, which
    // hides nothing. Main index and sub-index print the same text here, hence two of each line.
    EXPECT_EQ(count("[IU_VERBOSE] Release TeraInstEdit::numItems = 4294967295\n"), 2);
    EXPECT_EQ(count("[IU_VERBOSE] Release TeraInstEdit::maxLength = 4294967295\n"), 2);
  }
  // Word order inside the snapshot: 0 and 1 are the main index's item count and longest length, 2
  // to 5 belong to its relations, and 6 and 7 repeat the first pair for the sub-index.
  EXPECT_EQ(words.items[0], 3u);
  EXPECT_EQ(words.items[1], 5u);
  EXPECT_EQ(words.items[6], 2u);  // the sub-index's item count
  EXPECT_EQ(words.items[7], 3u);
}

TEST_F(InstEdit, LoadNamesTheStructureThatFails) {
  VowelFree coding;
  struct Case {
    int made;  // structures the creator made: strIndex, lenIndex, hitList, then the sub-index;
               // 0 makes a relation where the string index belongs
    const char* named;
  };
  // Each failing row stops one structure later than the row before and expects the message to name
  // the first one that is absent. With 3 made, the main index is complete and the sub-index is the
  // one that fails; with 6 made, the load succeeds.
  const Case cases[] = {{0, "strIndex.load()"},
                        {1, "lenIndex.load()"},
                        {2, "hitList.load()"},
                        {3, "phoneEdit->ext_load()"},
                        {6, nullptr}};
  int round = 0;
  for (const Case& c : cases) {
    const std::string b = dir.file("load" + std::to_string(round++));
    {
      // Plays a creator that stopped part way. The inner scope closes this handle before the
      // memory is opened again for loading.
      AceFileMapMem mem(b.c_str(), 1u << 14);
      ASSERT_EQ(mem.attached(), 0u);
      AceFileMapIndex strings(&mem);
      AceInstMultiInfo lengths(&mem, 0), hits(&mem, kBase);
      // The conditions build up: 0 makes just the length relation, 1 the strings, 2 strings and
      // lengths, 3 adds the hits. The creation order has to be the order in which ext_load()
      // expects the structures.
      if (c.made == 0) {
        ASSERT_EQ(lengths.create(), 0);
      }
      if (c.made >= 1) {
        ASSERT_EQ(strings.create(), 0);
      }
      if (c.made >= 2) {
        ASSERT_EQ(lengths.create(), 0);
      }
      if (c.made >= 3) {
        ASSERT_EQ(hits.create(), 0);
      }
      AceFileMapIndex s2(&mem);
      AceInstMultiInfo l2(&mem, 0), h2(&mem, 0);
      if (c.made >= 6) {
        ASSERT_TRUE(s2.create() == 0 && l2.create() == 0 && h2.create() == 0);
      }
      // Without the commit the second opening would not count as attached to finished memory,
      // which is asserted further down.
      ASSERT_EQ(mem.commit(), 0);
    }
    AceFileMapMem mem(b.c_str(), 1u << 14);
    ASSERT_EQ(mem.attached(), 1u);
    // The coding is what makes the index expect a phonetic sub-index; the row with 3 structures
    // relies on it to fail.
    TeraInstEdit edit(&mem, map.get(), kBase, &coding);
    CaptureDefault capture;
    // The complete case has no message to look for, so it ends after the successful load.
    if (!c.named) {
      EXPECT_EQ(edit.ext_load(), 0);
      continue;
    }
    EXPECT_EQ(edit.ext_load(), -1) << c.named;
    EXPECT_NE(capture.all().find(c.named), std::string::npos) << capture.all();
  }
}

TEST_F(InstEdit, ItemsFromSharedMemoryAreChecked) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  EXPECT_SETUP(in.edit.append_entry(1, "abc"));
  EXPECT_SETUP(in.edit.append_entry(2, "abd"));
  // Another handle on the same memory files a length entry for an item that does not exist.
  {
    // Opened with the same name and size as the Instant, which stays open, so the change below
    // reaches the index under test through the shared memory.
    AceFileMapMem mem(base().c_str(), 1u << 16);
    AceFileMapIndex strings(&mem);
    AceInstMultiInfo lengths(&mem, 0);
    // The strings are loaded although just the lengths are changed, following the order in which
    // the structures were created.
    ASSERT_EQ(strings.load(), 0);
    ASSERT_EQ(lengths.load(), 0);
    // Files item 999 under length 3, while the index holds the items 0 and 1. The stored number is
    // relative, so a lookup that believed it would report kBase + 999.
    ASSERT_EQ(lengths.append(3, 999), 0);
  }
  // "a??" under LEVENSHTEIN scores a lane without a string as well as any entry of length 3:
  // only the length list's own check keeps the bogus item out.
  const struct {
    TeraEval::Mode mode;
    const char* query;
  } lookups[] = {
      {TeraEval::LEVENSHTEIN, "abx"}, {TeraEval::LEVENSHTEIN, "a??"}, {TeraEval::WILDCARD, "ab?"}};
  for (const auto& l : lookups) {
    // Unresolved on purpose: resolving to external ids could drop the bogus item on the way and
    // hide a missing check. That kBase ("abc") is found shows that the entries of length 3 were
    // really evaluated.
    auto got = recall_of(in.edit, l.query, l.mode, 128, TeraEval::DONT_RESOLVE);
    EXPECT_EQ(got.count(kBase + 999), 0u) << l.query;
    EXPECT_EQ(got.count(kBase), 1u) << l.query;
  }
  // Asking directly for an item past the end gives the failure value instead of reading beyond the
  // stored items.
  EXPECT_EQ(in.edit.get_external_id(kBase + 999), kNone);
}

// Items appended after the active record are not found, even when nothing resolves them.
TEST_F(InstEdit, ExactWithoutResolutionHidesLaterItems) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  ASSERT_NE(in.edit.append_entry(1, "abc"), kNone);
  // The record taken here ends after "abc"; "abd" follows it and so exists live but not under the
  // record activated next.
  in.share.publish();
  ASSERT_NE(in.edit.append_entry(2, "abd"), kNone);
  Snapshot* s = in.activate();
  EXPECT_EQ(recall_of(in.edit, "abd", TeraEval::EXACT, 255, TeraEval::DONT_RESOLVE).size(), 0u);
  auto seen = recall_of(in.edit, "abc", TeraEval::EXACT, 255, TeraEval::DONT_RESOLVE);
  EXPECT_EQ(seen.count(kBase), 1u);
  EXPECT_EQ(seen.size(), 1u);
  in.share.release();
  in.share.discard(s);
  // Live, the later item is there.
  EXPECT_EQ(
      recall_of(in.edit, "abd", TeraEval::EXACT, 255, TeraEval::DONT_RESOLVE).count(kBase + 1), 1u);
}

// A minimum below 128 reaches the candidates, but the lengths evaluated stay those that can
// score 128.
TEST_F(InstEdit, AMinimumBelow128StillBoundsTheLengths) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  // Lengths run from 1 to 16 around a query of 8 letters, with some words that share just part of
  // it, so there are items outside the length bounds as well as poor matches inside them.
  const std::vector<std::string> words = {
      "a",        "ab",       "abc",       "abcd",       "abcdx",        "abcdefx",
      "abcdefgx", "abcdefgh", "abcdefghi", "abcxyzghij", "abcdefghijkl", "abcdefghijklmnop"};
  for (size_t k = 0; k < words.size(); ++k)
    EXPECT_SETUP(in.edit.append_entry(static_cast<unsigned>(k), words[k].c_str()));
  const std::string query = "abcdefgh";
  const int q = static_cast<int>(query.size());
  TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  ASSERT_NE(model, nullptr);
  // Derives the bounds from the model itself instead of fixing numbers. For a length L the best
  // possible case is min(q, L) matching positions; if even that scores below 128, no item of that
  // length can reach 128.
  int len_max = 0, len_min = 0;
  for (int L = 16; L >= 1 && !len_max; --L)
    if (model(q, std::min(q, L), L) >= 128) len_max = L;
  // Searches upward for the shortest length whose full match still scores 128. If the first loop
  // found nothing, len_max is 0, this loop does not run, and the ASSERT_GT after it fails.
  for (int d = 1; d <= len_max && !len_min; ++d)
    if (model(q, d, d) >= 128) len_min = d;
  // A lower bound above 1 puts the word "a" outside the range, so the bound has something to
  // exclude.
  ASSERT_GT(len_min, 1);
  auto got = recall_of(in.edit, query.c_str(), TeraEval::LEVENSHTEIN, 50, TeraEval::DONT_RESOLVE);
  bool below_128 = false;
  for (const auto& [id, quality] : got) {
    // The words are distinct and were appended in list order, so id - kBase is the position in
    // `words`.
    const int L = static_cast<int>(words[static_cast<size_t>(id - kBase)].size());
    EXPECT_GE(L, len_min) << words[static_cast<size_t>(id - kBase)];
    EXPECT_LE(L, len_max) << words[static_cast<size_t>(id - kBase)];
    EXPECT_GE(quality, 50);
    below_128 = below_128 || quality < 128;
  }
  // At least one hit must lie between 50 and 127; otherwise the test would pass just as well if
  // the minimum were silently raised to 128.
  EXPECT_TRUE(below_128);
  // Item 7 is "abcdefgh", the query itself.
  EXPECT_EQ(got.count(kBase + 7), 1u);
}

// What a writer that died inside an append left: its string stored whole but not published,
// or published without its length entry. The next append finishes it; repeating the append
// adds nothing.
TEST_F(InstEdit, AppendsFinishWhatADeadWriterLeft) {
  // Two stopping points of the dead writer, each with a directory of its own so the second run
  // does not start from the first one's memory.
  for (bool published : {false, true}) {
    SCOPED_TRACE(published);
    TempDir here;
    const std::string b = here.file("inst");
    Instant in(b, map.get(), nullptr);
    ASSERT_TRUE(in.ok);
    ASSERT_EQ(in.edit.append_entry(1, "abc"), kBase);
    {
      // Imitates the dead writer through a second handle that works on the string index directly,
      // so no length entry and no external id are written.
      AceFileMapMem mem(b.c_str(), 1u << 16);
      AceFileMapIndex strings(&mem);
      ASSERT_EQ(strings.load(), 0);
      AceAttach arena;
      // The index stores token strings, not the typed text, so the word goes through the map
      // first; the arena is kept alive for as long as the key is used.
      const char* key = reinterpret_cast<const char*>(map->convert("xyz", true, &arena));
      if (published) {
        ASSERT_EQ(strings.append(key), 1u);
      } else {
        // Lays the string down piece by piece as item 1: its characters from the end of item 0,
        // then offset 2 as its end, then the tree entry. n includes the terminating zero. The
        // count is left alone, so it still reads 1 and the string is stored but not published.
        const uint32_t start = strings.offsets().get(1);
        const uint32_t n = static_cast<uint32_t>(std::strlen(key)) + 1;
        ASSERT_EQ(strings.characters().set(start, key, n), 0);
        ASSERT_EQ(strings.offsets().set(2, start + n), 0);
        ASSERT_NE(strings.tree().insert(key, 1), kNone);
        EXPECT_EQ(strings.count(), 1u);
      }
    }
    // Another word first: the half-made item is still finished, but without an id it shows
    // nowhere.
    ASSERT_EQ(in.edit.append_entry(2, "abd"), kBase + 2);
    // "xyy" is one letter from "xyz", so the finished item would be in reach if it were not held
    // back for lack of an external id.
    EXPECT_EQ(recall_of(in.edit, "xyy", TeraEval::LEVENSHTEIN, 128, TeraEval::DONT_RESOLVE)
                  .count(kBase + 1),
              0u);
    bool added = false;
    // The text is known, so the call returns the existing item, but the pair with id 7 is new and
    // `added` is true. The repeat finds both in place and must report false.
    EXPECT_EQ(in.edit.append_entry(7, "xyz", &added), kBase + 1);
    EXPECT_TRUE(added);
    EXPECT_EQ(in.edit.append_entry(7, "xyz", &added), kBase + 1);
    EXPECT_FALSE(added);
    // "abc", "xyz" and "abd": finishing the item and appending it again did not make a second
    // copy.
    EXPECT_EQ(in.edit.get_num_items(), 3u);
    for (TeraEval::Mode mode : {TeraEval::EXACT, TeraEval::LEVENSHTEIN}) {
      TeraResult r("xyz", 200, 1000, 255, nullptr);
      ASSERT_EQ(in.edit.recall(&r, mode, TeraEval::MAXIMUM, 0, 100, nullptr), 0);
      auto got = edit_test::found(r);
      EXPECT_EQ(got.duplicates, 0) << mode;
      EXPECT_EQ(got.quality.count(7), 1u) << mode;
      EXPECT_EQ(got.quality.size(), 1u) << mode;
    }
  }
}

std::map<int64_t, int> edge_test_found(const TeraResult& r) {
  return edit_test::found(r).quality;
}

// Draws from the first `alphabet` letters starting at 'a'. A small alphabet makes words lie close
// together, which gives approximate lookups many near matches.
std::string random_word(std::mt19937& rng, int alphabet, int len) {
  std::string w;
  for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % alphabet);
  return w;
}

// The instant index under a record answers as the built index of the same words.
TEST_F(InstEdit, AgreesWithTheBuiltIndex) {
  // A fixed seed gives the generator the same number sequence on each run, so a mismatch can be
  // repeated.
  std::mt19937 rng(44);
  int compared = 0, found_any = 0;
  for (int round = 0; round < 3; ++round) {
    const std::string b = dir.file("oracle" + std::to_string(round));
    Instant in(b, map.get(), nullptr);
    ASSERT_TRUE(in.ok);
    std::vector<edit_test::Line> lines;
    // Between 50 and 199 lines per round.
    const int n = 50 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      // About one line in six repeats an earlier text, so some items carry several external ids.
      // The test for i > 0 comes first because there is no earlier line to pick at the start, and
      // the remainder by an empty size would be undefined.
      std::string w = i > 0 && rng() % 6 == 0
                          ? lines[rng() % lines.size()].text
                          : random_word(rng, 4, 1 + static_cast<int>(rng() % 9));
      lines.push_back({w, static_cast<uint32_t>(i + 1)});
      ASSERT_NE(in.edit.append_entry(i + 1, w.c_str()), kNone);
    }
    in.share.publish();
    Snapshot* s = in.activate();
    // Appended after the record: never seen by these lookups.
    EXPECT_SETUP(in.edit.append_entry(9999, lines[0].text.c_str()));
    EXPECT_SETUP(in.edit.append_entry(9998, "abab"));
    // Built from `lines` alone, without the two late entries, so equal answers also prove that the
    // record hides them.
    auto built = edit_test::build(lines, map.get());
    for (int q = 0; q < 12; ++q) {
      std::string query = rng() % 2 ? lines[rng() % lines.size()].text + random_word(rng, 4, 1)
                                    : random_word(rng, 4, 2 + static_cast<int>(rng() % 7));
      // A position that takes any token also matches the empty lanes behind the last item.
      if (rng() % 4 == 0) query[rng() % query.size()] = '?';
      if (query.size() < 2) continue;
      const int min = 128 + static_cast<int>(rng() % 100);
      for (int mode = 1; mode < TeraEval::kNumModes; ++mode) {
        if (mode == TeraEval::WILDCARD) continue;
        for (int options : {0, static_cast<int>(TeraEval::TRANSPOSE)}) {
          TeraTableau::Kernel k = nullptr;
          // Some pairs of mode and options have no edit kernel; those are skipped, since there is
          // nothing to compare.
          if (TeraTableau::select_edit_tableau(static_cast<TeraEval::Mode>(mode), options, &k) < 0)
            continue;
          TeraResult ri(query.c_str(), min, 1000, 255, nullptr);
          TeraResult rb(query.c_str(), min, 1000, 255, nullptr);
          ASSERT_EQ(in.edit.recall(&ri, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM,
                                   options, 100, nullptr),
                    0);
          ASSERT_EQ(built->recall(&rb, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM, 0, 0,
                                  options, 100, nullptr),
                    0);
          auto fi = edit_test::found(ri), fb = edit_test::found(rb);
          EXPECT_EQ(fi.quality, fb.quality)
              << query << " mode " << mode << " options " << options << " min " << min;
          ++compared;
          // Unresolved, every candidate names an item of the record.
          TeraResult ru(query.c_str(), min, 1000, 255, nullptr);
          ASSERT_EQ(in.edit.recall(&ru, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM,
                                   options | TeraEval::DONT_RESOLVE, 100, nullptr),
                    0);
          for (const auto& [id, q] : edit_test::found(ru).quality) {
            EXPECT_GE(id, kBase) << query << " mode " << mode;
            // The upper limit is read while the record is active, so it is the record's item count
            // and excludes items appended later.
            EXPECT_LT(id, kBase + in.edit.get_num_items()) << query << " mode " << mode;
          }
          if (!fb.quality.empty()) ++found_any;
        }
      }
    }
    in.share.release();
    in.share.discard(s);
  }
  // Most comparisons must have something to compare.
  EXPECT_GT(found_any, compared / 2) << compared;
}

TEST_F(InstEdit, PhoneticRecallAgreesWithTheBuiltIndex) {
  VowelFree coding;
  Instant in(base(), map.get(), &coding);
  ASSERT_TRUE(in.ok);
  const std::vector<edit_test::Line> lines = {{"mueller", 10}, {"miller", 11}, {"moll", 12},
                                              {"schmidt", 13}, {"mallar", 14}, {"smith", 15}};
  for (const auto& l : lines) ASSERT_NE(in.edit.append_entry(l.id, l.text.c_str()), kNone);
  in.share.publish();
  Snapshot* s = in.activate();
  // The code "mllr" already exists through "mueller", "miller" and "mallar", so the sub-index
  // gains no item; what the record has to hide is the new word behind a known code.
  EXPECT_SETUP(in.edit.append_entry(16, "mellor"));  // same code "mllr", after the record
  TeraEdit built(map.get(), &coding);
  edit_test::VectorReader reader(lines);
  ASSERT_GT(built.make(&reader, map.get(), 0, 0, 0, 0, nullptr, nullptr), 0);
  for (const char* query : {"muellar", "mollar", "schmit"}) {
    // 99 and 50 bring phonetic matches in at a reduced weight, 100 leaves them out. The check on
    // the query type below confirms it: a TeraMixQuery is in use just for weights up to 99.
    for (int weight : {99, 50, 100}) {
      TeraResult ri(query, 150, 100, 255, nullptr), rb(query, 150, 100, 255, nullptr);
      ASSERT_EQ(in.edit.recall(&ri, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, weight, nullptr),
                0);
      ASSERT_EQ(
          built.recall(&rb, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, 0, weight, nullptr), 0);
      EXPECT_EQ(edit_test::found(ri).quality, edit_test::found(rb).quality)
          << query << " " << weight;
      EXPECT_EQ(edit_test::found(ri).quality.count(16), 0u) << query;
      EXPECT_EQ(dynamic_cast<TeraMixQuery*>(ri.query) != nullptr, weight <= 99) << query;
    }
  }
  in.share.release();
  in.share.discard(s);
}

// Edge (j, w) -> candidate ids -> quality.
std::map<std::pair<int, int>, std::map<int64_t, int>> edges_of(const TeraScanGraph& g) {
  std::map<std::pair<int, int>, std::map<int64_t, int>> out;
  // Edges without a result are left out, so two graphs compare equal when the edges that carry
  // candidates agree, in whatever order the lists hold them.
  for (int j = 0; j < g.get_num_nodes(); ++j)
    for (const TeraScanGraph::Edge* e = g.get_node(j)->edges; e; e = e->next)
      if (e->get_result()) out[{j, e->target}] = edge_test_found(*e->get_result());
  return out;
}

// The shown texts of a result's candidates, and the keys they carry (instant ids unresolved).
std::pair<std::set<std::string>, std::set<int64_t>> texts_and_keys(const TeraResult& r) {
  std::pair<std::set<std::string>, std::set<int64_t>> out;
  // A candidate without a shown string counts as the empty text, because a std::string must not be
  // built from a null pointer.
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) out.first.insert(c.shown_string() ? c.shown_string() : "");
  for (const auto& [key, quality] : edit_test::found(r).quality) out.second.insert(key);
  return out;
}

// A writer killed between a new string and its id leaves the string published without one; the
// writer that takes over gives it its length entry and codes, but cannot know the id. No lookup
// finds the string, under that writer's records or live, resolved or not, until an append gives
// it its id.
TEST_F(InstEdit, AStringWithoutItsIdShowsNowhereUntilItComes) {
  VowelFree coding;
  Instant in(base(), map.get(), &coding);
  ASSERT_TRUE(in.ok);
  // The words here have no vowels, so each is its own phonetic code and item numbers run alike in
  // both indexes.
  ASSERT_EQ(in.edit.append_entry(1, "bcdfx"), kBase);
  {
    // The killed writer got as far as publishing the string.
    AceFileMapMem mem(base().c_str(), 1u << 16);
    AceFileMapIndex strings(&mem);
    ASSERT_EQ(strings.load(), 0);
    AceAttach arena;
    ASSERT_EQ(strings.append(reinterpret_cast<const char*>(map->convert("bcdfg", true, &arena))),
              1u);
  }
  // This append plays the writer that takes over: item 1 is completed on the way, which is why
  // "bcdfh" lands on kBase + 2.
  ASSERT_EQ(in.edit.append_entry(2, "bcdfh"), kBase + 2);
  in.share.publish();
  const struct {
    TeraEval::Mode mode;
    const char* query;
    int min;
    int weight;
  } lookups[] = {{TeraEval::EXACT, "bcdfg", 255, 100},
                 {TeraEval::LEVENSHTEIN, "bcdfg", 150, 100},
                 {TeraEval::WILDCARD, "bcdf?", 128, 100},
                 {TeraEval::PREFIX, "bcd", 128, 100},
                 {TeraEval::WILDCARD, "*g", 128, 100},
                 // Phonetically only: the code "bcdfg" of the string the sub-index holds.
                 {TeraEval::LEVENSHTEIN, "bacadafag", 100, 99}};
  // The same lookups run twice: first the string must be nowhere, then, with id 7 appended, it
  // must be everywhere. The second pass proves that each lookup would have found it.
  for (bool with_id : {false, true}) {
    if (with_id) {
      ASSERT_EQ(in.edit.append_entry(7, "bcdfg"), kBase + 1);
      in.share.publish();
    }
    for (bool under_record : {true, false}) {
      // A null pointer stands for the live state; the release at the end of the loop depends on
      // it.
      Snapshot* s = under_record ? in.activate() : nullptr;
      for (const auto& l : lookups)
        for (int options : {0, int{TeraEval::DONT_RESOLVE}}) {
          SCOPED_TRACE(std::string(l.query) + " with id " + std::to_string(with_id) + " record " +
                       std::to_string(under_record) + " options " + std::to_string(options));
          TeraResult r(l.query, l.min, 1000, 255, nullptr);
          ASSERT_EQ(in.edit.recall(&r, l.mode, TeraEval::MAXIMUM, options, l.weight, nullptr), 0);
          // Neighbours such as "bcdfh" may match too, so just the text and key of the one string
          // are checked, not the whole result.
          const auto [texts, keys] = texts_and_keys(r);
          EXPECT_EQ(texts.count("bcdfg"), with_id ? 1u : 0u);
          // The key to look for depends on the options: the instant id kBase + 1 when unresolved,
          // otherwise the external id 7.
          EXPECT_EQ(keys.count(options ? kBase + 1 : 7), with_id ? 1u : 0u);
        }
      for (int options : {0, int{TeraEval::DONT_RESOLVE}}) {
        // Scans take another path to the candidates, so the same rule is checked once more on the
        // edge of the first part, "bcdfg".
        TeraScanGraph g(0, "bcdfg bcdfh", 150, 100, 255, 0);
        TeraSplitter::Result split("bcdfg bcdfh", TeraSplitter::kBlankSeparates, &in.edit.mapConfig,
                                   nullptr, nullptr);
        ASSERT_EQ(
            in.edit.scan(&g, TeraEval::MAXIMUM, TeraEval::NO_ALIAS | options, &split, 99, nullptr),
            0);
        const TeraScanGraph::Edge* first = nullptr;
        for (const TeraScanGraph::Edge* e = g.get_node(0)->edges; e; e = e->next)
          if (e->target == 1 && e->get_result()) first = e;
        // The edge must exist even before the id arrives, since "bcdfx" and "bcdfh" each differ
        // from the part in one letter. Without this check a missing edge could pass for a hidden
        // string.
        ASSERT_NE(first, nullptr);
        const auto [texts, keys] = texts_and_keys(*first->get_result());
        EXPECT_EQ(texts.count("bcdfg"), with_id ? 1u : 0u) << under_record << " " << options;
        EXPECT_EQ(keys.count(options ? kBase + 1 : 7), with_id ? 1u : 0u) << under_record;
      }
      if (s) {
        in.share.release();
        in.share.discard(s);
      }
    }
  }
}

// A scan under a record gives the edges and candidates of the built, filtered index's scan.
TEST_F(InstEdit, ScanAgreesWithTheBuiltIndex) {
  std::mt19937 rng(45);
  std::vector<std::string> words = {"new",  "york", "city", "newyork",     "yorkcity",
                                    "nwe",  "yrok", "cty",  "newyorkcity", "newt",
                                    "yolk", "pity", "ne"};
  // Fills the index with 300 random words of 1 to 9 letters, drawn from letters that include those
  // of the place names, so edges get stray candidates as well as the intended ones.
  for (int i = 0; i < 300; ++i) {
    std::string w;
    for (int k = 1 + static_cast<int>(rng() % 9); k > 0; --k)
      w += static_cast<char>("cekinorstwy"[rng() % 11]);
    words.push_back(w);
  }
  const auto lines = edit_test::numbered(words);
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  for (const auto& l : lines) ASSERT_NE(in.edit.append_entry(l.id, l.text.c_str()), kNone);
  in.share.publish();
  Snapshot* s = in.activate();
  // After the record: a better match for every part, never on an edge.
  for (const char* late : {"yrk", "newyrok", "citty"})
    EXPECT_SETUP(in.edit.append_entry(9999, late));
  auto built = std::make_unique<TeraEdit>();
  edit_test::VectorReader reader(lines);
  ASSERT_GT(built->make(&reader, map.get(), 3, 20, 0, 0, nullptr, nullptr), 0);
  int found = 0;
  for (const char* text :
       {"new yrok city", "nwe york cty", "new york", "newyork city", "yrok cty ne"})
    for (int model : {TeraEval::MAXIMUM, TeraEval::MEAN})
      for (int options : {0, int{TeraEval::TRANSPOSE}})
        for (int resolve : {0, int{TeraEval::DONT_RESOLVE}}) {
          // From 128 to 207, drawn anew for each combination.
          const int min = 128 + static_cast<int>(rng() % 80);
          // Each index gets its own graph, because a scan writes its edges into it, and below its
          // own split, because the split uses that index's map settings.
          TeraScanGraph gi(0, text, min, 1000, 255, 0), gb(0, text, min, 1000, 255, 0);
          TeraSplitter::Result si(text, TeraSplitter::kBlankSeparates, &in.edit.mapConfig, nullptr,
                                  nullptr);
          TeraSplitter::Result sb(text, TeraSplitter::kBlankSeparates, &built->mapConfig, nullptr,
                                  nullptr);
          const int opts = options | TeraEval::NO_ALIAS;
          ASSERT_EQ(in.edit.scan(&gi, static_cast<TeraEval::Model>(model), opts, &si, 100, nullptr),
                    0);
          ASSERT_EQ(built->scan(&gb, static_cast<TeraEval::Model>(model), opts, &sb, 100, nullptr),
                    0);
          auto ei = edges_of(gi);
          // Instant ids cannot be compared with the built index's ids, so the unresolved rounds
          // check just that each id belongs to the record and that the graph is not marked as
          // resolved.
          if (resolve) {
            // Unresolved: instant ids of the record's items.
            TeraScanGraph gu(0, text, min, 1000, 255, 0);
            TeraSplitter::Result su(text, TeraSplitter::kBlankSeparates, &in.edit.mapConfig,
                                    nullptr, nullptr);
            ASSERT_EQ(in.edit.scan(&gu, static_cast<TeraEval::Model>(model), opts | resolve, &su,
                                   100, nullptr),
                      0);
            EXPECT_FALSE(gu.state & TeraScanGraph::kResolved);
            for (const auto& [part, cands] : edges_of(gu))
              for (const auto& [id, q] : cands) {
                EXPECT_GE(id, kBase);
                // Equal texts share an item, so there are at most as many items as lines and this
                // limit holds even if the random words repeat.
                EXPECT_LT(id, kBase + lines.size());
              }
            continue;
          }
          EXPECT_TRUE(gi.state & TeraScanGraph::kResolved);
          EXPECT_EQ(ei, edges_of(gb))
              << text << " model " << model << " options " << options << " min " << min;
          for (const auto& [part, cands] : ei) {
            found += static_cast<int>(cands.size());
            EXPECT_EQ(cands.count(9999), 0u) << text;
          }
        }
  // Guards against a run in which both indexes agree merely because neither found anything.
  EXPECT_GT(found, 0);
  in.share.release();
  in.share.discard(s);
}

TEST_F(InstEdit, PhoneticScanAgreesWithTheBuiltIndex) {
  VowelFree coding;
  const std::vector<edit_test::Line> lines = {{"mueller", 10}, {"miller", 11}, {"moll", 12},
                                              {"schmidt", 13}, {"mallar", 14}, {"smith", 15},
                                              {"hans", 16},    {"hens", 17},   {"hanna", 18}};
  Instant in(base(), map.get(), &coding);
  ASSERT_TRUE(in.ok);
  for (const auto& l : lines) ASSERT_NE(in.edit.append_entry(l.id, l.text.c_str()), kNone);
  in.share.publish();
  Snapshot* s = in.activate();
  TeraEdit built(map.get(), &coding);
  edit_test::VectorReader reader(lines);
  ASSERT_GT(built.make(&reader, map.get(), 3, 20, 0, 0, nullptr, nullptr), 0);
  for (const char* text : {"hans muellar", "hnas schmit", "mollar smith hens"})
    for (int weight : {99, 60, 100}) {
      TeraScanGraph gi(0, text, 150, 100, 255, 0), gb(0, text, 150, 100, 255, 0);
      TeraSplitter::Result si(text, TeraSplitter::kBlankSeparates, &in.edit.mapConfig, nullptr,
                              nullptr);
      TeraSplitter::Result sb(text, TeraSplitter::kBlankSeparates, &built.mapConfig, nullptr,
                              nullptr);
      ASSERT_EQ(in.edit.scan(&gi, TeraEval::MAXIMUM, TeraEval::NO_ALIAS, &si, weight, nullptr), 0);
      ASSERT_EQ(built.scan(&gb, TeraEval::MAXIMUM, TeraEval::NO_ALIAS, &sb, weight, nullptr), 0);
      EXPECT_EQ(edges_of(gi), edges_of(gb)) << text << " weight " << weight;
      // "miller" shares the code of "muellar" and comes in only phonetically.
      if (text == std::string("hans muellar")) {
        // A non-const copy, since operator[] adds an empty map for an edge that is missing;
        // count() then gives 0 instead of failing.
        auto edges = edges_of(gi);
        // Edge 1 -> 2 is the second part, "muellar", and 11 is the id of "miller". It is expected
        // for weights 99 and 60 and must be gone at 100.
        EXPECT_EQ(edges[std::make_pair(1, 2)].count(11), weight <= 99 ? 1u : 0u) << weight;
      }
    }
  in.share.release();
  in.share.discard(s);
}

TEST_F(InstEdit, ScanBySeparators) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  // All three words get the external id 1, so a resolved scan could not tell them apart; the scan
  // below asks for instant ids, which follow the order of this list.
  for (const char* w : {"new", "york", "newyork"}) EXPECT_SETUP(in.edit.append_entry(1, w));
  // One node: the graph is left as it was.
  TeraScanGraph single(0, "", 150, 100, 255, 0);
  EXPECT_EQ(in.edit.scan_sep(&single, TeraEval::MAXIMUM, 0, ",", 100, nullptr), 0);
  EXPECT_EQ(single.get_num_nodes(), 0);
  TeraScanGraph g(0, "new,york", 150, 100, 255, 0);
  ASSERT_EQ(in.edit.scan_sep(&g, TeraEval::MAXIMUM, TeraEval::DONT_RESOLVE, ",", 100, nullptr), 0);
  auto edges = edges_of(g);
  // Two parts give three nodes: "new" spans 0 -> 1, "york" 1 -> 2, and "newyork" matches both
  // parts joined on 0 -> 2.
  EXPECT_EQ(edges[std::make_pair(0, 1)].count(kBase), 1u);
  EXPECT_EQ(edges[std::make_pair(1, 2)].count(kBase + 1), 1u);
  EXPECT_EQ(edges[std::make_pair(0, 2)].count(kBase + 2), 1u);
}

TEST_F(InstEdit, OneTokenScanIsAnExactEdge) {
  Instant in(base(), map.get(), nullptr);
  ASSERT_TRUE(in.ok);
  EXPECT_SETUP(in.edit.append_entry(4, "q"));
  // A close neighbour that must not appear: the minimum is just 100, but a scan of a single token
  // takes exact matches alone.
  EXPECT_SETUP(in.edit.append_entry(5, "qq"));
  for (int flags : {0, int{TeraScanGraph::ADD_LITERAL}}) {
    TeraScanGraph g(flags, "q", 100, 100, 255, 0);
    TeraSplitter::Result split("q", TeraSplitter::kBlankSeparates, &in.edit.mapConfig, nullptr,
                               nullptr);
    ASSERT_EQ(in.edit.scan(&g, TeraEval::MAXIMUM, 0, &split, 100, nullptr), 0);
    ASSERT_EQ(g.get_num_nodes(), 2);
    auto edges = edges_of(g);
    EXPECT_EQ(edges, (std::map<std::pair<int, int>, std::map<int64_t, int>>{{{0, 1}, {{4, 255}}}}));
    EXPECT_TRUE(g.state & TeraScanGraph::kResolved);
    const TeraResult* r = g.get_node(0)->edges->get_result();
    // ADD_LITERAL puts the literal part in front of the match, separated by a bar; the candidate
    // ids and qualities stay the same.
    EXPECT_STREQ(r->groups->cands->string, flags ? "q|q" : "q");
  }
}

// A writer process appends while this process reads under each record it publishes.
TEST_F(InstEdit, ReaderSeesEachRecordOfAWriterProcess) {
  const std::string b = base();
  // Opened before the writer starts, so this process creates the memory and the child finds it
  // attached and loads it.
  Instant reader(b, map.get(), nullptr);
  ASSERT_TRUE(reader.ok);
  constexpr int kBatches = 6, kPerBatch = 40;
  // Writes the running number in base 26, lowest digit first, and adds "q". For batch 1, i 0 the
  // number is 41: 41 % 26 = 15 gives 'p', 41 / 26 = 1 gives 'b', so the word is "pbq". Starting at
  // 1 avoids an empty digit string, and different numbers give different words.
  auto word = [](int batch, int i) {
    std::string w;
    for (int v = batch * kPerBatch + i + 1; v > 0; v /= 26) w += static_cast<char>('a' + v % 26);
    return w + "q";
  };
  ChildProcess writer([&](ChildProcess& self) {
    const TeraMap* m = map.get();
    Instant w(b, m, nullptr);
    // The child reports failures through its exit code, a different one for each step, and the
    // parent checks for 0 at the end. The writer lock is taken before the first append.
    if (!w.ok || w.mem.lock_writer() != 0) return 2;
    for (int batch = 0; batch < kBatches; ++batch) {
      for (int i = 0; i < kPerBatch; ++i)
        if (w.edit.append_entry(batch * kPerBatch + i, word(batch, i).c_str()) == kNone) return 3;
      // The batch before is published; this one is live only.
      if (batch > 0) {
        self.signal_parent();
        if (!self.wait_for_parent()) return 4;
      }
      w.share.publish();
    }
    // The last record has no batch after it, so it needs a signal of its own. That makes 5 + 1 = 6
    // signals, one for each turn of the parent's loop.
    self.signal_parent();
    return 0;
  });
  ASSERT_TRUE(writer.started());
  for (int batch = 1; batch <= kBatches; ++batch) {
    ASSERT_TRUE(writer.wait_for_child());
    Snapshot* s = reader.activate();
    // The record covers the batches before `batch`; the items of `batch` exist live.
    EXPECT_EQ(reader.edit.get_num_items(), static_cast<uint32_t>(batch * kPerBatch));
    // Looks one batch past the record to see that live items stay hidden; in the last turn there
    // is none left. Each seventh word of a batch is enough as a sample.
    for (int k = 0; k < batch + (batch < kBatches ? 1 : 0); ++k)
      for (int i = 0; i < kPerBatch; i += 7) {
        const std::string w = word(k, i);
        auto exact = recall_of(reader.edit, w.c_str(), TeraEval::EXACT, 255);
        auto leven = recall_of(reader.edit, w.c_str(), TeraEval::LEVENSHTEIN, 250);
        const bool visible = k < batch;
        EXPECT_EQ(exact.count(k * kPerBatch + i), visible ? 1u : 0u) << w << " batch " << batch;
        EXPECT_EQ(leven.count(k * kPerBatch + i), visible ? 1u : 0u) << w << " batch " << batch;
      }
    reader.share.release();
    reader.share.discard(s);
    // Sent after the record is released, so the writer stands still during the checks. It is left
    // out in the last turn, when the child no longer waits.
    if (batch < kBatches) writer.signal_child();
  }
  EXPECT_EQ(writer.wait(), 0);
}

// One process's handle on an instant edit index for the torture run.
class EditSubject : public torture::Subject {
 public:
  // Creating demands memory that was not there yet, loading demands memory that was, so a process
  // that starts in the wrong role fails here. The checks run in order and stop at the first
  // failure.
  bool open(const std::string& base, bool create) override {
    mem = std::make_unique<AceFileMapMem>(base.c_str(), 1u << 18);
    edit = std::make_unique<TeraInstEdit>(mem.get(), map.get(), kBase, nullptr);
    share = std::make_unique<AceSnapshotShare>();
    if (create)
      return !mem->attached() && edit->ext_create() == 0 &&
             share->create(mem.get(), edit.get()) == 0 && mem->commit() == 0;
    return mem->attached() && edit->ext_load() == 0 && share->load(mem.get(), edit.get()) == 0;
  }
  bool lock_writer() override { return mem->lock_writer() == 0; }
  bool append(uint32_t id, const std::string& word) override {
    return edit->append_entry(id, word.c_str()) != kNone;
  }
  bool publish() override { return share->publish() != AceFileMapMem::kNone; }
  bool activate() override {
    // Kept in a member because activation and release are separate calls here; release() discards
    // this copy and clears the pointer.
    active = share->copy();
    return active && share->activate(active) >= 0;
  }
  void release() override {
    share->release();
    share->discard(active);
    active = nullptr;
  }
  bool exact(const std::string& word, std::vector<torture::Found>* out) override {
    return lookup(word, TeraEval::EXACT, 255, out);
  }
  bool approximate(const std::string& word, std::vector<torture::Found>* out) override {
    return lookup(word, TeraEval::LEVENSHTEIN, 200, out);
  }
  // Taken down in reverse order of building, as the share works on the index and the index on the
  // memory. The memory and the map go afterwards, when the members are destroyed.
  ~EditSubject() override {
    share.reset();
    edit.reset();
  }

 private:
  bool lookup(const std::string& word, TeraEval::Mode mode, int min,
              std::vector<torture::Found>* out) {
    TeraResult r(word.c_str(), min, 1000, 255, nullptr);
    // A lookup that fails returns false and leaves *out untouched, which keeps it apart from one
    // that succeeds and finds nothing.
    if (edit->recall(&r, mode, TeraEval::MAXIMUM, 0, 100, nullptr) != 0) return false;
    *out = torture::found_of(r);
    return true;
  }
  // Declared before the index, which holds a pointer to it, so it is destroyed later.
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  std::unique_ptr<AceFileMapMem> mem;
  std::unique_ptr<TeraInstEdit> edit;
  std::unique_ptr<AceSnapshotShare> share;
  Snapshot* active = nullptr;
};

// A writer appending without pauses, killed at seeded random moments and followed by a new one
// each time, while two reader processes check every record they activate.
TEST(InstEditTorture, KilledWritersLoseNoAcknowledgedEntry) {
  TempDir dir;
  // The factory returns a new, unopened EditSubject on each call; it holds no shared memory until
  // open() is called on it.
  torture::expect_survives(dir.file("shared"), 61, [] { return std::make_unique<EditSubject>(); });
}

// Each new writer first sends the records around the last acknowledged one again, the newest
// first (some never stored), then goes on in order: every id stays stored once, and the string
// a killed writer left without its id shows nowhere while the resend publishes other records.
TEST(InstEditTorture, WritersResendingInFallingOrderStoreEachIdOnce) {
  TempDir dir;
  torture::expect_survives(
      dir.file("shared"), 62, [] { return std::make_unique<EditSubject>(); }, /*resubmit=*/16);
}

}  // namespace
