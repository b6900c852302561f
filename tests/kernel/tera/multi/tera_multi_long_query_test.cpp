// Queries of more words than the evaluation takes: the recall looks up only the words it can
// use, and must find the same records with the same qualities as a recall that looks every
// word up.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_eval.h"
#include "kernel/tera/multi/tera_multi_ext.h"
#include "kernel/tera/multi/tera_multi_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/heap_bytes.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using Opt = MultiRecallOption;

constexpr int kRows = TeraMultiEval::kMaxRows;
const char kTooLong[] = "Query is too long for words method";

// Words of the records: a few frequent ones (range-form lists), compounds that a query spells
// as two words ("bluesky" for "blue sky"), and rare ones.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {
      "red",    "green", "blue",   "sky",     "bluesky", "car",    "river", "stone",
      "bridge", "north", "south",  "redcar",  "market",  "church", "mill",  "lane",
      "garden", "hill",  "castle", "station", "park",    "street", "west",  "road"};
  return words;
}

// Records of 2 to 5 words, the first words of the vocabulary far more often than the last.
std::vector<std::string> records(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  const auto& v = vocabulary();
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const int n = 2 + static_cast<int>(rng() % 4);
    std::string text;
    for (int k = 0; k < n; ++k) {
      const size_t a = rng() % v.size(), b = rng() % v.size();
      text += (k ? " " : "") + v[std::min(a, b)];
    }
    out.push_back(text);
  }
  return out;
}

struct Index {
  TempDir dir;
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  TeraMulti multi;
  CaptureReporter rep;
  std::unique_ptr<AceFileMapMem> mem;
  AceSnapshotShare share;
  Snapshot* active = nullptr;

  ~Index() {
    if (active) {
      share.release();
      share.discard(active);
    }
  }

  int make(const std::vector<std::string>& texts, bool use_auto) {
    multi.init(map.get(), ' ', nullptr, use_auto);
    const std::string path = dir.file("records.txt");
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < texts.size(); ++i) out << std::hex << i + 1 << "\t" << texts[i] << "\n";
    out.close();
    return multi.make(path.c_str(), nullptr, ' ', -1, 0,
                      TeraMulti::kMakeInfo | TeraMulti::kReverseInfo, nullptr, 0, 50, 100, nullptr,
                      nullptr, nullptr, &rep);
  }
  // An instant extension holding `added` (ids from `first_id` on), published.
  int extend(const std::vector<std::string>& added, uint32_t first_id) {
    mem = std::make_unique<AceFileMapMem>(dir.file("mem").c_str(), 1u << 14);
    if (multi.instant_extend(mem.get(), first_id) < 0 || multi.ext_create() < 0 ||
        share.create(mem.get(), multi.extension()) < 0 || mem->commit() < 0 ||
        multi.set_instant_enabled(true) < 0)
      return -1;
    for (size_t i = 0; i < added.size(); ++i) {
      const uint32_t id = first_id + static_cast<uint32_t>(i);
      if (multi.add_instant_item(id, added[i].c_str(), &rep) != id) return -1;
    }
    share.publish();
    active = share.copy();
    share.activate(active);
    return 0;
  }
};

// The result as it reads: every group, best first, with its candidates' ids in order; with
// `sorted` the candidates of a group in id order (the records and their qualities alone).
std::string dump(const TeraResult& r, bool sorted) {
  std::ostringstream out;
  for (const TeraCandGroup& g : r.group_list()) {
    std::vector<std::string> cands;
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      const int n = c.get(&ids);
      std::ostringstream one;
      for (int i = 0; i < n && ids; ++i) one << (i ? "," : "") << std::setw(6) << ids[i];
      cands.push_back(one.str());
    }
    if (sorted) std::sort(cands.begin(), cands.end());
    out << g.qual << ":";
    for (const auto& c : cands) out << " [" << c << "]";
    out << "\n";
  }
  return out.str();
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string misspelt(const std::string& word, std::mt19937& rng) {
  std::string w = word;
  w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
  return w;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct LongQuery {
  std::string text;
  // A dictionary word that only one looked-up word finds is found again past the lookups: a
  // recall of every word gives it a duplicate slot, which steps its records one by one, and
  // records of equal weight may then come in another order within their quality group.
  bool found_again_later = false;
};

// Queries of 65 to 300 words: random and misspelt words, one word repeated (plain and
// misspelt), a compound spelt across the evaluated words' end, and a word found once before
// it and again long after.
std::vector<LongQuery> long_queries() {
  std::mt19937 rng(11);
  const auto& v = vocabulary();
  std::vector<LongQuery> out;
  for (int n : {65, 66, 67, 80, 130, 300}) {
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) {
      const std::string& w = v[rng() % v.size()];
      words.push_back(rng() % 3 == 0 ? misspelt(w, rng) : w);
    }
    out.push_back({joined(words)});
  }
  for (int n : {65, 200}) {
    out.push_back({joined(std::vector<std::string>(n, "red"))});
    out.push_back({joined(std::vector<std::string>(n, "greem"))});
  }
  for (int at : {kRows - 2, kRows - 1, kRows}) {
    std::vector<std::string> words(90, "mill");
    words[at] = "blue";
    words[at + 1] = "sky";
    out.push_back({joined(words)});
  }
  std::vector<std::string> words;
  for (int i = 0; i < 120; ++i) words.push_back(v[8 + i % 16]);
  words[10] = "red";
  words[100] = "red";
  words[101] = "car";
  out.push_back({joined(words), true});
  return out;
}

struct IndexKind {
  const char* name;
  bool use_auto;
  bool extended;
};

// Every long query, with and without COMPLETE and REEVALUATE, and EXACT: the bounded lookups
// find the records of the lookups of every word, with the same qualities, and the evaluation
// still warns once.
TEST(TeraMultiLongQuery, BoundedLookupsAnswerAsLookingUpEveryWord) {
  const IndexKind setups[] = {{"edit index", false, false},
                              {"automaton index", true, false},
                              {"edit index with added records", false, true},
                              {"automaton index with added records", true, true}};
  const int option_sets[] = {0, Opt::COMPLETE, Opt::REEVALUATE, Opt::COMPLETE | Opt::REEVALUATE,
                             Opt::EXACT};
  const std::vector<LongQuery> queries = long_queries();
  for (const IndexKind& s : setups) {
    SCOPED_TRACE(s.name);
    Index ix;
    ASSERT_EQ(ix.make(records(150, 5), s.use_auto), 0) << ix.rep.all();
    if (s.extended)
      ASSERT_EQ(ix.extend({"red bluesky mill", "greem lane", "north redcar"}, 1000), 0)
          << ix.rep.all();
    for (const LongQuery& query : queries)
      for (int options : option_sets)
        for (int model : {TeraEval::MAXIMUM, TeraEval::SHORT}) {
          SCOPED_TRACE(testing::Message()
                       << "options " << options << ", model " << model << ", query " << query.text);
          TeraResult bounded(query.text.c_str(), 1, 1000, 255, nullptr);
          TeraResult every(query.text.c_str(), 1, 1000, 255, nullptr);
          CaptureReporter rep;
          ix.multi.set_lookup_all_words(false);
          ASSERT_EQ(ix.multi.recall(&bounded, options, model, &rep, -1, 2, 100, nullptr), 0)
              << rep.all();
          EXPECT_EQ(count_of(rep.all(), kTooLong), 1) << rep.all();
          ix.multi.set_lookup_all_words(true);
          ASSERT_EQ(ix.multi.recall(&every, options, model, nullptr, -1, 2, 100, nullptr), 0);
          ix.multi.set_lookup_all_words(false);
          EXPECT_EQ(dump(bounded, true), dump(every, true));
          if (!query.found_again_later) EXPECT_EQ(dump(bounded, false), dump(every, false));
        }
  }
}

// The words looked up stop at a bound of the index, not at the query's end.
TEST(TeraMultiLongQuery, LookupsFollowTheIndexNotTheQueryLength) {
  for (const bool use_auto : {false, true}) {
    SCOPED_TRACE(use_auto ? "automaton index" : "edit index");
    Index ix;
    ASSERT_EQ(ix.make(records(150, 5), use_auto), 0) << ix.rep.all();
    auto nodes_of = [&](int words, int options) {
      const std::string query = joined(std::vector<std::string>(words, "red"));
      TeraSplitter::Result split(query.c_str(), TeraSplitter::flags_from_options(options),
                                 ix.multi.map(), nullptr, nullptr);
      return std::make_pair(split.get_num_nodes(), ix.multi.lookup_nodes(split, options, 2));
    };
    for (int options : {0, Opt::EXACT}) {
      // Up to one word past the evaluated ones every word is looked up.
      for (int words : {1, kRows, kRows + 1}) {
        const auto [nodes, looked_up] = nodes_of(words, options);
        EXPECT_EQ(looked_up, nodes) << words;
      }
      const int bound = nodes_of(300, options).second;
      EXPECT_GT(bound, kRows + 1);
      EXPECT_LT(bound, 301);
      EXPECT_EQ(nodes_of(5000, options).second, bound);
      EXPECT_EQ(nodes_of(50000, options).second, bound);
    }
  }
}

// What a recall keeps for a query of thousands of words grows by far less than a prepared word
// (2 KB of masks) per query word, whether the query repeats one word or names distinct ones.
TEST(TeraMultiLongQuery, KeptMemoryStaysSmallPerQueryWord) {
  Index ix;
  ASSERT_EQ(ix.make(records(150, 5), false), 0) << ix.rep.all();
  std::mt19937 rng(3);
  auto distinct = [&](int n) {
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) {
      std::string w;
      for (int k = 0, len = 4 + static_cast<int>(rng() % 5); k < len; ++k)
        w += static_cast<char>('a' + rng() % 26);
      words.push_back(w);
    }
    return joined(words);
  };
  for (const int n : {5000, 50000})
    for (const bool repeated : {true, false})
      for (const int options : {0, Opt::REEVALUATE}) {
        SCOPED_TRACE(testing::Message() << n << (repeated ? " repeated" : " distinct")
                                        << " words, options " << options);
        const std::string query =
            repeated ? joined(std::vector<std::string>(n, "red")) : distinct(n);
        const size_t before = heap_bytes_in_use();
        TeraResult result(query.c_str(), 1, 1000, 255, nullptr);
        ASSERT_EQ(
            ix.multi.recall(&result, options, TeraEval::MAXIMUM, nullptr, -1, 2, 100, nullptr), 0);
        const size_t kept = heap_bytes_in_use() - before;
        EXPECT_LT(kept / static_cast<size_t>(n), 600u);
      }
}

// A cut split keeps the nodes, positions and literal texts of the whole query's split.
TEST(TeraMultiLongQuery, CutSplitKeepsTheFirstNodes) {
  auto map = tera_test::letters_map();
  std::vector<std::string> words;
  for (int i = 0; i < 100; ++i)
    words.push_back(std::string(1 + i % 4, static_cast<char>('a' + i % 26)));
  const std::string query = joined(words);
  TeraSplitter::Result whole(query.c_str(), 0, map.get(), nullptr, nullptr);
  TeraSplitter::Result cut(query.c_str(), 0, map.get(), nullptr, nullptr);
  ASSERT_EQ(whole.get_num_nodes(), 101);
  EXPECT_EQ(cut.keep_first_nodes(1), -1);
  EXPECT_EQ(cut.keep_first_nodes(102), -1);
  ASSERT_EQ(cut.keep_first_nodes(kRows + 1), 0);
  ASSERT_EQ(cut.get_num_nodes(), kRows + 1);
  EXPECT_EQ(cut.n, whole.n);
  AceAttach arena;
  for (int k = 0; k <= kRows; ++k) {
    EXPECT_EQ(cut.get_node(k).next_start, whole.get_node(k).next_start) << k;
    EXPECT_EQ(cut.get_node(k).prev_end, whole.get_node(k).prev_end) << k;
    EXPECT_EQ(cut.get_node(k).lit_start, whole.get_node(k).lit_start) << k;
    EXPECT_EQ(cut.get_node(k).lit_end, whole.get_node(k).lit_end) << k;
    if (k > 0)
      EXPECT_STREQ(cut.get_lit_string(k - 1, k, &arena), whole.get_lit_string(k - 1, k, &arena));
  }
  // Positions past the last kept node belong to none.
  EXPECT_EQ(cut.get_node_num(cut.get_node(kRows).next_start + 1), -1);
  EXPECT_EQ(cut.get_node_num(cut.get_node(kRows).prev_end), kRows);
  EXPECT_EQ(whole.get_node_num(whole.get_node(kRows).next_start + 1), kRows + 1);
}

}  // namespace
