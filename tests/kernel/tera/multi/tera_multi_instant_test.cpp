#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_ext.h"
#include "kernel/tera/multi/tera_multi_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using Opt = MultiRecallOption;

struct Built {
  TempDir dir;
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  TeraMulti multi;
  CaptureReporter rep;

  int make(const std::vector<std::string>& texts, int options, int skip_percent = 100,
           bool use_auto = false) {
    multi.init(map.get(), ' ', nullptr, use_auto);
    const std::string path = dir.file("records.txt");
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < texts.size(); ++i) out << std::hex << i + 1 << "\t" << texts[i] << "\n";
    out.close();
    return multi.make(path.c_str(), nullptr, ' ', -1, 0,
                      options | TeraMulti::kMakeInfo | TeraMulti::kReverseInfo, nullptr, 0, 50,
                      skip_percent, nullptr, nullptr, nullptr, &rep);
  }
};

// A built index with an instant extension in a fresh file map, publishing through "SNAPB".
struct Extended : Built {
  std::unique_ptr<AceFileMapMem> mem;
  AceSnapshotShare share;
  Snapshot* active = nullptr;

  ~Extended() {
    if (active) {
      share.release();
      share.discard(active);
    }
  }

  int extend(const std::string& name, uint32_t first_id) {
    mem = std::make_unique<AceFileMapMem>(dir.file(name).c_str(), 1u << 14);
    if (multi.instant_extend(mem.get(), first_id) < 0) return -1;
    const bool attach = mem->attached();
    if ((attach ? multi.ext_load() : multi.ext_create()) < 0) return -1;
    if ((attach ? share.load(mem.get(), multi.extension())
                : share.create(mem.get(), multi.extension())) < 0)
      return -1;
    if (mem->commit() < 0) return -1;
    return multi.set_instant_enabled(true);
  }
  // Publishes and activates what was added.
  void snapshot() {
    share.publish();
    if (active) share.discard(active);
    active = share.copy();
    share.activate(active);
  }
};

std::set<std::pair<uint32_t, int>> answers(const TeraResult& r) {
  std::set<std::pair<uint32_t, int>> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      const int n = c.get(&ids);
      for (int i = 0; i < n && ids; ++i) out.insert({ids[i], g.qual});
    }
  return out;
}

// (word, quality, record ids) of a single-word road's result.
std::set<std::tuple<std::string, int, std::set<uint32_t>>> word_lists(const TeraResult& r) {
  std::set<std::tuple<std::string, int, std::set<uint32_t>>> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      const int n = c.get(&ids);
      std::set<uint32_t> s;
      for (int i = 0; i < n && ids; ++i) s.insert(ids[i]);
      out.insert({c.string ? c.string : "", g.qual, s});
    }
  return out;
}

// (from node, to node, record id, quality) of a detection graph.
std::set<std::tuple<int, int, uint32_t, int>> detected(const TeraScanGraph& graph) {
  std::set<std::tuple<int, int, uint32_t, int>> out;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      if (e->result)
        for (const auto& [id, q] : answers(*e->result)) out.insert({i, e->target, id, q});
  return out;
}

std::set<uint32_t> ids_in(const std::set<std::pair<uint32_t, int>>& a) {
  std::set<uint32_t> out;
  for (const auto& [id, q] : a) out.insert(id);
  return out;
}

std::string show(const std::set<std::pair<uint32_t, int>>& a) {
  std::string s;
  for (const auto& [id, q] : a) s += "(" + std::to_string(id) + "," + std::to_string(q) + ")";
  return s;
}

std::string random_word(std::mt19937& rng) {
  std::string w;
  const int len = 4 + rng() % 3;
  for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 6);
  return w;
}

// Records added to a loaded index answer every road as an index built with them does, both
// before any snapshot (everything published) and under one.
void expect_added_as_rebuilt(bool use_auto) {
  std::mt19937 rng(use_auto ? 9106 : 9105);
  int recalled = 0, detections = 0, added_found = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> vocab, fresh;
    for (int i = 0; i < 10; ++i) vocab.push_back(random_word(rng));
    for (int i = 0; i < 4; ++i) fresh.push_back(random_word(rng));
    auto text = [&](bool with_fresh) {
      std::string t;
      const int k = 1 + rng() % 3;
      for (int i = 0; i < k; ++i) {
        const bool f = with_fresh && rng() % 3 == 0;
        t += (i ? " " : "") + (f ? fresh[rng() % fresh.size()] : vocab[rng() % vocab.size()]);
      }
      return t;
    };
    std::vector<std::string> stored, added;
    for (int r = 0; r < 40; ++r) stored.push_back(text(false));
    for (int r = 0; r < 20; ++r) {
      // Repeats of stored and of added texts, and texts with new words.
      const int kind = rng() % 4;
      if (kind == 0)
        added.push_back(stored[rng() % stored.size()]);
      else if (kind == 1 && !added.empty())
        added.push_back(added[rng() % added.size()]);
      else
        added.push_back(text(true));
    }
    const int build = (round % 2 ? TeraMulti::kUniquify : 0) |
                      (round % 3 == 1 ? TeraMulti::kFastSingle : 0) | TeraMulti::kMultiple;
    Extended live;
    ASSERT_EQ(live.make(stored, build, 100, use_auto), 0) << live.rep.all();
    ASSERT_EQ(live.extend("live", static_cast<uint32_t>(stored.size()) + 1), 0) << live.rep.all();
    for (size_t i = 0; i < added.size(); ++i) {
      const uint32_t id = static_cast<uint32_t>(stored.size() + i + 1);
      ASSERT_EQ(live.multi.add_instant_item(id, added[i].c_str(), &live.rep), id) << live.rep.all();
    }
    std::vector<std::string> all = stored;
    all.insert(all.end(), added.begin(), added.end());
    Built rebuilt;
    ASSERT_EQ(rebuilt.make(all, build, 100, use_auto), 0) << rebuilt.rep.all();

    for (int probe = 0; probe < 8; ++probe) {
      // The first half reads without a snapshot, the second under one.
      if (probe == 4) live.snapshot();
      SCOPED_TRACE(probe < 4 ? "published" : "snapshot");
      std::string query;
      const int k = 1 + rng() % 3;
      for (int i = 0; i < k; ++i) {
        std::string w = rng() % 3 ? vocab[rng() % vocab.size()] : fresh[rng() % fresh.size()];
        if (rng() % 2) w[rng() % w.size()] = static_cast<char>('a' + rng() % 6);
        query += (i ? " " : "") + w;
      }
      SCOPED_TRACE(query);
      const int options = (probe % 2 ? Opt::NO_TEASER : 0) | (probe % 3 == 2 ? Opt::COMPLETE : 0) |
                          (probe % 4 == 1 ? Opt::DECOMPOSE : 0);
      const int min_quality = 110 + rng() % 60;
      TeraResult a(query.c_str(), min_quality, 100000, 255, nullptr);
      TeraResult b(query.c_str(), min_quality, 100000, 255, nullptr);
      ASSERT_EQ(live.multi.recall(&a, options, TeraEval::MAXIMUM, &live.rep, -1, 1, 100, nullptr),
                0)
          << live.rep.all();
      ASSERT_EQ(rebuilt.multi.recall(&b, options, TeraEval::MAXIMUM, nullptr, -1, 1, 100, nullptr),
                0);
      EXPECT_EQ(show(answers(a)), show(answers(b))) << "recall";
      recalled += !answers(b).empty();
      for (const auto& [id, q] : answers(b)) added_found += id > stored.size();

      const std::string text = "zz " + query + " zz";
      TeraScanGraph da(0, text.c_str(), min_quality, 100, 255, 0);
      TeraScanGraph db(0, text.c_str(), min_quality, 100, 255, 0);
      ASSERT_EQ(live.multi.multi_detect(&da, 0, TeraEval::MAXIMUM, &live.rep, -1, 1, 100, nullptr),
                0)
          << live.rep.all();
      ASSERT_EQ(rebuilt.multi.multi_detect(&db, 0, TeraEval::MAXIMUM, nullptr, -1, 1, 100, nullptr),
                0);
      EXPECT_EQ(detected(da), detected(db)) << "multi_detect";
      detections += !detected(db).empty();

      const std::string word = query.substr(0, query.find(' '));
      TeraResult sa(word.c_str(), 150, 1000, 255, nullptr);
      TeraResult sb(word.c_str(), 150, 1000, 255, nullptr);
      ASSERT_EQ(live.multi.single_recall(&sa, 0, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 2, 100,
                                         &live.rep),
                0)
          << live.rep.all();
      ASSERT_EQ(rebuilt.multi.single_recall(&sb, 0, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 2,
                                            100, nullptr),
                0);
      EXPECT_EQ(word_lists(sa), word_lists(sb)) << "single_recall";

      const std::string& exact_text = all[rng() % all.size()];
      std::unique_ptr<TeraResult> ea(live.multi.exact(exact_text.c_str(), 0, &live.rep));
      std::unique_ptr<TeraResult> eb(rebuilt.multi.exact(exact_text.c_str(), 0, nullptr));
      ASSERT_TRUE(ea && eb) << live.rep.all();
      EXPECT_EQ(show(answers(*ea)), show(answers(*eb))) << "exact " << exact_text;
      EXPECT_FALSE(answers(*ea).empty()) << exact_text;
    }
  }
  EXPECT_GT(recalled, 40);
  EXPECT_GT(detections, 20);
  EXPECT_GT(added_found, 40);
}

TEST(TeraMultiInstant, AddedRecordsAnswerAsARebuiltIndex) {
  for (const bool use_auto : {false, true}) {
    SCOPED_TRACE(use_auto ? "automaton word index" : "edit word index");
    expect_added_as_rebuilt(use_auto);
  }
}

// A one-word query spelling two added words joined finds their record through the compound
// split, as in an index built with the record.
TEST(TeraMultiInstant, CompoundOfAddedWordsIsSplitAsInARebuiltIndex) {
  const std::vector<std::string> stored = {"john smith", "new jersey"};
  for (const bool use_auto : {false, true}) {
    SCOPED_TRACE(use_auto ? "automaton word index" : "edit word index");
    Extended live;
    ASSERT_EQ(live.make(stored, 0, 100, use_auto), 0) << live.rep.all();
    ASSERT_EQ(live.extend("m", 3), 0) << live.rep.all();
    ASSERT_EQ(live.multi.add_instant_item(3, "new york", &live.rep), 3) << live.rep.all();
    ASSERT_EQ(live.multi.add_instant_item(4, "york jersey", &live.rep), 4) << live.rep.all();
    Built rebuilt;
    std::vector<std::string> all = stored;
    all.insert(all.end(), {"new york", "york jersey"});
    ASSERT_EQ(rebuilt.make(all, 0, 100, use_auto), 0) << rebuilt.rep.all();
    for (int phase = 0; phase < 2; ++phase) {
      if (phase == 1) live.snapshot();
      for (const char* query : {"newyork", "newyrk", "yorkjersey"}) {
        SCOPED_TRACE(query);
        TeraResult a(query, 100, 1000, 255, nullptr);
        TeraResult b(query, 100, 1000, 255, nullptr);
        ASSERT_EQ(live.multi.recall(&a, Opt::DECOMPOSE, TeraEval::MAXIMUM, &live.rep, -1, 1, 100,
                                    nullptr),
                  0)
            << live.rep.all();
        ASSERT_EQ(rebuilt.multi.recall(&b, Opt::DECOMPOSE, TeraEval::MAXIMUM, nullptr, -1, 1, 100,
                                       nullptr),
                  0);
        EXPECT_EQ(show(answers(a)), show(answers(b)));
        EXPECT_FALSE(answers(b).empty());
      }
    }
  }
}

std::vector<uint32_t> added_infos(TeraMulti& multi, const char* word) {
  AceAttach arena;
  uint32_t id = 0;
  for (uint32_t w = 1; w < static_cast<uint32_t>(multi.num_words()); ++w)
    if (std::string(multi.get_line(w, &arena)) == word) id = w;
  if (!id) id = multi.extension()->get_singleword_id(word);
  const uint32_t* ids;
  const int n = multi.extension()->get_infos(id, multi.hit_lists(), &ids, &arena);
  return std::vector<uint32_t>(ids, ids + std::max(n, 0));
}

TEST(TeraMultiInstant, EqualTextWithKnownWordsOnlyAddsTheId) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith", "jane doe"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 3), 0) << ix.rep.all();
  const uint32_t before = ix.multi.record_limit();
  ASSERT_EQ(ix.multi.add_instant_item(10, "  john   smith ", &ix.rep), 10) << ix.rep.all();
  ix.snapshot();
  EXPECT_EQ(ix.multi.record_limit(), before);
  std::unique_ptr<TeraResult> r(ix.multi.exact("john smith", 0, &ix.rep));
  ASSERT_TRUE(r);
  EXPECT_EQ(show(answers(*r)), "(1,255)(10,255)");
  // A text with a word new to the dictionary is a new record.
  ASSERT_EQ(ix.multi.add_instant_item(11, "john smyth", &ix.rep), 11);
  ix.snapshot();
  EXPECT_EQ(ix.multi.record_limit(), before + 1);
}

TEST(TeraMultiInstant, RepeatedWordStoresItsAlternative) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 2), 0);
  ASSERT_EQ(ix.multi.add_instant_item(2, "abba abba", &ix.rep), 2);
  ix.snapshot();
  const std::string alt = std::string("abba") + ix.multi.unmapped_char();
  const uint32_t n = ix.multi.num_records();
  EXPECT_EQ(added_infos(ix.multi, "abba"), std::vector<uint32_t>{n});
  EXPECT_EQ(added_infos(ix.multi, alt.c_str()), std::vector<uint32_t>{n});
  std::unique_ptr<TeraResult> r(ix.multi.exact("abba abba", 0, &ix.rep));
  ASSERT_TRUE(r);
  EXPECT_EQ(show(answers(*r)), "(2,255)");
}

TEST(TeraMultiInstant, SkipWordsGetNoHitAndRangeListsARange) {
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back("common w" + std::string(1, 'a' + i));
  {
    Extended ix;
    ASSERT_EQ(ix.make(texts, 0, 50), 0) << ix.rep.all();
    ASSERT_EQ(ix.extend("m", 13), 0);
    ASSERT_EQ(ix.multi.add_instant_item(13, "common fresh", &ix.rep), 13);
    ix.snapshot();
    EXPECT_EQ(added_infos(ix.multi, "common"), std::vector<uint32_t>{0});
    EXPECT_EQ(added_infos(ix.multi, "fresh"), std::vector<uint32_t>{ix.multi.num_records()});
  }
  Extended ix;
  ASSERT_EQ(ix.make(texts, TeraMulti::kOptimizeHits), 0) << ix.rep.all();
  ASSERT_EQ(ix.extend("m", 13), 0);
  AceAttach arena;
  const std::vector<uint32_t> built = added_infos(ix.multi, "common");
  ASSERT_TRUE(built.size() > 1 && built[0] == 0) << "no range form to extend";
  ASSERT_EQ(ix.multi.add_instant_item(13, "common fresh", &ix.rep), 13);
  ix.snapshot();
  const uint32_t n = ix.multi.num_records();
  std::vector<uint32_t> want = built;
  want.push_back(n);
  want.push_back(n + 1);
  EXPECT_EQ(added_infos(ix.multi, "common"), want);
  std::unique_ptr<TeraResult> r(ix.multi.exact("common fresh", 0, &ix.rep));
  ASSERT_TRUE(r);
  EXPECT_EQ(show(answers(*r)), "(13,255)");
}

// The copies of new words and added records are the stored texts in the caller's arena, seen
// through the active snapshot; a word's added records are those without its built list.
TEST(TeraMultiInstant, CopiesAndAddedRecordsFollowTheSnapshot) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith", "jane doe"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 3), 0) << ix.rep.all();
  TeraMultiExt* ext = ix.multi.extension();
  ASSERT_EQ(ix.multi.add_instant_item(3, "john smyth", &ix.rep), 3) << ix.rep.all();
  ix.snapshot();
  ASSERT_EQ(ix.multi.add_instant_item(4, "smyth jones", &ix.rep), 4) << ix.rep.all();
  const uint32_t smyth = ext->get_singleword_id("smyth");
  const uint32_t jones = ext->get_published_singleword_id("jones");
  ASSERT_NE(smyth, TeraMultiExt::kNone);
  ASSERT_NE(jones, TeraMultiExt::kNone);
  const uint32_t first = ext->stored_records();
  uint32_t john = 0;
  AceAttach arena;
  for (uint32_t w = 1; w < static_cast<uint32_t>(ix.multi.num_words()); ++w)
    if (std::string(ix.multi.get_line(w, &arena)) == "john") john = w;
  ASSERT_GT(john, 0u);
  auto infos = [&](uint32_t word) {
    uint32_t* records = nullptr;
    const int n = ext->get_singleword_infos(word, &records, &arena);
    return std::vector<uint32_t>(records, records + std::max(n, 0));
  };

  char* copy = ext->get_singleword_copy(smyth, &arena);
  ASSERT_TRUE(copy);
  EXPECT_STREQ(copy, "smyth");
  copy[0] = 'X';  // a copy: the stored word stays
  EXPECT_STREQ(ext->get_singleword(smyth, &arena), "smyth");
  EXPECT_STREQ(ext->get_singleword_copy(smyth, &arena), "smyth");
  char* record = ext->get_multiword_copy(first, &arena);
  ASSERT_TRUE(record);
  EXPECT_STREQ(record, ext->get_multiword(first, &arena));
  EXPECT_STREQ(record, " john smyth");
  record[1] = 'X';
  EXPECT_STREQ(ext->get_multiword_copy(first, &arena), " john smyth");
  // Published after the active snapshot, built, or unknown: nothing.
  EXPECT_EQ(ext->get_singleword_copy(jones, &arena), nullptr);
  EXPECT_EQ(ext->get_multiword_copy(first + 1, &arena), nullptr);
  EXPECT_EQ(ext->get_singleword_copy(john, &arena), nullptr);
  EXPECT_EQ(ext->get_multiword_copy(1, &arena), nullptr);
  EXPECT_EQ(infos(smyth), std::vector<uint32_t>{first});
  EXPECT_EQ(infos(john), std::vector<uint32_t>{first});
  EXPECT_TRUE(infos(jones).empty());
  EXPECT_EQ(added_infos(ix.multi, "john").size(), 2u);  // the built record, then the added one

  ix.snapshot();
  EXPECT_STREQ(ext->get_singleword_copy(jones, &arena), "jones");
  EXPECT_STREQ(ext->get_multiword_copy(first + 1, &arena), " smyth jones");
  EXPECT_EQ(infos(smyth), (std::vector<uint32_t>{first, first + 1}));
  EXPECT_EQ(infos(jones), std::vector<uint32_t>{first + 1});
  EXPECT_EQ(infos(john), std::vector<uint32_t>{first});
  // The record length is the token length the extension stored for each added text.
  for (uint32_t n : {first, first + 1})
    EXPECT_EQ(ext->get_record_length(ext->get_multiword(n, &arena), ix.map.get(), ' '),
              ext->get_token_length(n))
        << n;
}

TEST(TeraMultiInstant, RecordLengthCountsTheTokensOfTheWords) {
  struct Case {
    bool blank_token;  // the index's map makes its separator, the blank, a token
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {false, "john smyth", 9}, {false, "john  smyth", 9},
      {false, "ab 12", 2},                                // digits have no token
      {false, "", 0},           {true, "john smyth", 9},  // the blank's token is not counted
      {true, "john  smyth", 9},                           // nor that of a second one
      {true, "ab", 2},
  };
  for (bool blank_token : {false, true}) {
    Extended ix;
    ix.map = blank_token ? tera_test::phrase_map(true) : tera_test::letters_map();
    ASSERT_EQ(ix.make({"john smith"}, 0), 0);
    ASSERT_EQ(ix.extend("m", 2), 0);
    TeraMultiExt* ext = ix.multi.extension();
    for (const Case& c : cases)
      if (c.blank_token == blank_token)
        EXPECT_EQ(ext->get_record_length(c.text, ix.map.get(), ' '), c.expected)
            << c.text << " " << blank_token;
    // Without a map the bytes of the words count.
    EXPECT_EQ(ext->get_record_length("ab cde", nullptr, ' '), 5);
    EXPECT_EQ(ext->get_record_length(nullptr, ix.map.get(), ' '), 0);
    // And an added text's length is the one the extension stored for it.
    ASSERT_EQ(ix.multi.add_instant_item(2, "jane  smyth", &ix.rep), 2) << ix.rep.all();
    ix.snapshot();
    AceAttach arena;
    const uint32_t n = ext->stored_records();
    EXPECT_EQ(ext->get_record_length(ext->get_multiword(n, &arena), ix.map.get(), ' '),
              ext->get_token_length(n));
    EXPECT_EQ(ext->get_token_length(n), 9);
  }
}

TEST(TeraMultiInstant, MaxWordsIsSharedWithoutSnapshotAndFrozenUnderOne) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 2), 0);
  EXPECT_EQ(ix.multi.get_max_words(), 2);
  ASSERT_EQ(ix.multi.add_instant_item(2, "a b c d e", &ix.rep), 2);
  EXPECT_EQ(ix.multi.get_max_words(), 5);
  ix.snapshot();
  ASSERT_EQ(ix.multi.add_instant_item(3, "a b c d e f g", &ix.rep), 3);
  EXPECT_EQ(ix.multi.get_max_words(), 5);
  EXPECT_EQ(ix.multi.get_max_line(), 11);  // "john smith" and its end
  ix.share.release();
  EXPECT_EQ(ix.multi.get_max_words(), 7);
  EXPECT_EQ(ix.multi.get_max_line(), 14);
}

TEST(TeraMultiInstant, WithoutExtensionNothingIsAdded) {
  Built b;
  ASSERT_EQ(b.make({"john smith"}, 0), 0);
  EXPECT_EQ(b.multi.add_instant_item(2, "jane doe", &b.rep), -1);
  EXPECT_EQ(b.multi.set_instant_enabled(true), 0);
  EXPECT_FALSE(b.multi.instant_enabled());
  EXPECT_EQ(b.multi.snapshot_len(), 0u);
  Extended ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 2), 0);
  EXPECT_EQ(ix.multi.add_instant_item(2, "   ", &ix.rep), -1);
  EXPECT_EQ(ix.multi.extension()->num_records(), ix.multi.num_records());
}

// A writer reading under an older snapshot still finds the words it added since: a new word
// gets one id however often it comes.
TEST(TeraMultiInstant, WordsAddedAfterTheActiveSnapshotAreNotAddedAgain) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 2), 0);
  ix.snapshot();
  ASSERT_EQ(ix.multi.add_instant_item(2, "jane smyth", &ix.rep), 2);
  ASSERT_EQ(ix.multi.add_instant_item(3, "smyth jones", &ix.rep), 3);
  ix.snapshot();
  const uint32_t words = ix.multi.extension()->num_words();
  EXPECT_EQ(words, static_cast<uint32_t>(ix.multi.num_words()) + 3);  // jane, smyth, jones
  TeraResult r("smyth", 50, 100, 255, nullptr);
  ASSERT_EQ(ix.multi.recall(&r, 0, TeraEval::MAXIMUM, &ix.rep, -1, 1, 100, nullptr), 0);
  Built rebuilt;
  ASSERT_EQ(rebuilt.make({"john smith", "jane smyth", "smyth jones"}, 0), 0);
  TeraResult want("smyth", 50, 100, 255, nullptr);
  ASSERT_EQ(rebuilt.multi.recall(&want, 0, TeraEval::MAXIMUM, nullptr, -1, 1, 100, nullptr), 0);
  EXPECT_EQ(show(answers(r)), show(answers(want)));
  EXPECT_TRUE(ids_in(answers(r)).count(3));
}

// A writer still under an older snapshot adding a text twice makes one record with both ids.
TEST(TeraMultiInstant, TextAddedTwiceUnderAnOlderSnapshotIsOneRecord) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith", "jane doe"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 3), 0);
  ix.snapshot();
  const uint32_t before = ix.multi.record_limit();
  for (uint32_t id : {3u, 4u}) ASSERT_EQ(ix.multi.add_instant_item(id, "jane smith", &ix.rep), id);
  ASSERT_EQ(ix.multi.add_instant_item(5, "jane smyth", &ix.rep), 5);
  ASSERT_EQ(ix.multi.add_instant_item(6, "jane smyth", &ix.rep), 6);
  ix.snapshot();
  EXPECT_EQ(ix.multi.record_limit(), before + 2);
  for (const auto& [text, want] :
       {std::pair{"jane smith", "(3,255)(4,255)"}, std::pair{"jane smyth", "(5,255)(6,255)"}}) {
    std::unique_ptr<TeraResult> r(ix.multi.exact(text, 0, &ix.rep));
    ASSERT_TRUE(r);
    EXPECT_EQ(show(answers(*r)), want) << text;
  }
}

// The extension resolves results of its own word index to the new words' ids, and merges
// results best group first, keeping each candidate's quality.
TEST(TeraMultiInstant, ExtensionResolvesAndMerges) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 2), 0);
  ASSERT_EQ(ix.multi.add_instant_item(2, "jane smyth", &ix.rep), 2);
  ix.snapshot();
  TeraMultiExt* ext = ix.multi.extension();
  TeraResult found("smyth", 255, 10, 0, nullptr);
  ASSERT_EQ(ext->edit()->exact(&found, 0), 0);
  ASSERT_EQ(ext->resolve(&found), 0);
  std::set<uint32_t> ids;
  for (const TeraCand& c : found) {
    const uint32_t* r;
    for (int i = 0, n = c.get(&r); i < n && r; ++i) ids.insert(r[i]);
  }
  EXPECT_EQ(ids, std::set<uint32_t>{ext->get_singleword_id("smyth")});
  EXPECT_EQ(ext->resolve(nullptr), -1);

  TeraResult into("q", 0, 100, 255, nullptr);
  into.add(200, new TeraCand(5u, "x"));
  TeraResult other("q", 0, 100, 255, nullptr);
  other.add(200, new TeraCand(8u, "z"));
  other.add(250, new TeraCand(7u, "y"));
  EXPECT_EQ(ext->merge(&into, nullptr), 0);
  EXPECT_EQ(ext->merge(nullptr, &other), -1);
  ASSERT_EQ(ext->merge(&into, &other), 0);
  EXPECT_EQ(show(answers(into)), "(5,200)(7,250)(8,200)");
  EXPECT_TRUE(answers(other).empty());
}

// Beside an automaton word index the new words go into an instant automaton, whose
// candidates the extension resolves to the new words' ids, with or without a snapshot.
TEST(TeraMultiInstant, AutomatonExtensionResolvesToNewWordIds) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith"}, 0, 100, true), 0);
  ASSERT_EQ(ix.extend("m", 2), 0) << ix.rep.all();
  TeraMultiExt* ext = ix.multi.extension();
  ASSERT_TRUE(ext->automaton());
  EXPECT_FALSE(ext->edit());
  ASSERT_EQ(ix.multi.add_instant_item(2, "jane smyth", &ix.rep), 2);
  for (int phase = 0; phase < 2; ++phase) {
    SCOPED_TRACE(phase ? "snapshot" : "published");
    if (phase) ix.snapshot();
    TeraResult found("smyt", 100, 10, 255, nullptr);
    ASSERT_EQ(ext->automaton()->recall(&found, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                                       TeraEval::DONT_RESOLVE, 1, 0, nullptr, 100),
              0)
        << ix.rep.all();
    ASSERT_EQ(ext->resolve(&found), 0);
    std::set<uint32_t> ids;
    for (const TeraCand& c : found) {
      const uint32_t* r;
      for (int i = 0, n = c.get(&r); i < n && r; ++i) ids.insert(r[i]);
    }
    EXPECT_EQ(ids, std::set<uint32_t>{ext->get_singleword_id("smyth")});
  }
}

TEST(TeraMultiInstant, PrintShowsMaximaWordsAndRecords) {
  Extended ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  ASSERT_EQ(ix.extend("m", 2), 0);
  ASSERT_EQ(ix.multi.add_instant_item(2, "jane smith", &ix.rep), 2);
  ix.snapshot();
  CaptureReporter out;
  out.set_as_default();
  ix.multi.extension()->print();
  AceReporter::clear_default();
  const std::string n = std::to_string(ix.multi.num_words());
  EXPECT_EQ(out.all(),
            "number of main single words: " + n +
                "\nmaxWords: shared 2, snapshotted 2\nmaxLine:  shared 11, snapshotted 11\n"
                "firstInstantId: 2\nSinglewords\nAceInstantIndex\nnumber of strings 1\n"
                "string 0 +offset " +
                n +
                " jane\nMultiwords\nAceInstantIndex\nnumber of "
                "strings 1\nstring 0 +offset 2  jane smith\n");  // stored as decoded: " jane smith"
}

// A process attaching the memory sees an added record once it activates a snapshot holding it,
// and not under the snapshot it held before.
void expect_child_sees_added(bool use_auto) {
  Extended parent;
  ASSERT_EQ(parent.make({"john smith", "jane doe"}, 0, 100, use_auto), 0);
  ASSERT_EQ(parent.extend("shared", 3), 0) << parent.rep.all();
  ChildProcess child([&](ChildProcess& self) {
    Extended ix;
    if (ix.make({"john smith", "jane doe"}, 0, 100, use_auto) < 0) return 1;
    ix.mem = std::make_unique<AceFileMapMem>(parent.dir.file("shared").c_str(), 1u << 14);
    if (!ix.mem->attached() || ix.multi.instant_extend(ix.mem.get(), 3) < 0 ||
        ix.multi.ext_load() < 0 || ix.share.load(ix.mem.get(), ix.multi.extension()) < 0 ||
        ix.mem->commit() < 0 || ix.multi.set_instant_enabled(true) < 0)
      return 2;
    ix.active = ix.share.copy();
    ix.share.activate(ix.active);
    self.signal_parent();
    if (!self.wait_for_parent()) return 3;
    auto found = [&] {
      std::unique_ptr<TeraResult> r(ix.multi.exact("jane smyth", 0, nullptr));
      TeraResult q("jane smyth", 200, 100, 255, nullptr);
      if (!r || ix.multi.recall(&q, 0, TeraEval::MAXIMUM, nullptr, -1, 1, 100, nullptr) < 0)
        return std::string("error");
      return show(answers(*r)) + "/" + show(answers(q));
    };
    if (found() != "/") return 4;
    ix.share.discard(ix.active);
    ix.active = ix.share.copy();
    ix.share.activate(ix.active);
    if (found() != "(7,255)/(7,255)") return 5;
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_child());
  ASSERT_EQ(parent.multi.add_instant_item(7, "jane smyth", &parent.rep), 7) << parent.rep.all();
  parent.share.publish();
  child.signal_child();
  EXPECT_EQ(child.wait(), 0);
}

TEST(TeraMultiInstant, ForkedChildSeesAddedRecordsAfterActivating) {
  for (const bool use_auto : {false, true}) {
    SCOPED_TRACE(use_auto ? "automaton word index" : "edit word index");
    expect_child_sees_added(use_auto);
  }
}

}  // namespace
