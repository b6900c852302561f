// The error-tolerant automaton walks against plain edit distances on many small random
// dictionaries, plus the cases whose qualities are fixed by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/auto_walk_oracle.h"
#include "testing/scan_graph_fixture.h"
#include "testing/tera_maps.h"

namespace {

using namespace walk_test;
using Basic = TeraAutoRecallBasic;
using Model = TeraEval::ModelFunc;

Model model_of(int m) {
  return TeraEval::get_model_func(m, 0);
}

// `count` random entries; with `wild` a third of those of two or more tokens hold an entry
// wildcard after their first token.
std::vector<std::string> entries_of(std::mt19937& rng, int count, int alphabet, bool wild) {
  auto entries = random_entries(rng, count, alphabet, 8);
  if (wild)
    for (auto& e : entries)
      if (e.size() >= 2 && rng() % 3 == 0) e[1 + rng() % (e.size() - 1)] = static_cast<char>(255);
  return entries;
}

// One walk over an automaton into a fresh result.
using WalkFn = std::function<void(Basic*, TeraResult*, const unsigned char* const*, int)>;

// Expected best quality of an entry, or -1 when it must not be found.
using Expect = std::function<int(const std::string& query, const std::string& entry)>;

// Seeded sweep: random dictionaries (with and without path compression, walked with and
// without the state cache) and queries; the walk must find exactly the expected entries, each
// at its expected quality, and (with `once`) each entry once.
void sweep(const char* what, int seed, int rounds, const WalkFn& walk, const Expect& expect,
           bool once, int max_query = 8, int alphabet_max = 4, bool wild = false) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int round = 0; round < rounds; ++round) {
    const int alphabet = 3 + static_cast<int>(rng() % static_cast<unsigned>(alphabet_max - 2));
    auto entries = entries_of(rng, 5 + static_cast<int>(rng() % 40), alphabet, wild);
    auto a = build(entries, round % 2 == 1);
    Basic walker(a->data.get());
    if (round % 3 != 0) walker.compile_state_cache();
    for (int qi = 0; qi < 6; ++qi) {
      const std::string q = random_query(rng, alphabet, max_query);
      auto pos = positions(q);
      auto result = open_result();
      walk(&walker, result.get(), pos.data(), static_cast<int>(pos.size()));
      Found got = found(*result);
      // With entry wildcards an entry may be reached at several lengths: only which are found.
      if (wild)
        for (auto& [path, q] : got.best) q = 0;
      std::map<int, int> want;
      for (size_t i = 0; i < a->entries.size(); ++i) {
        const int qual = expect(q, a->entries[i]);
        if (qual >= 0) want[static_cast<int>(i) + 1] = qual;
      }
      ASSERT_EQ(describe(*a, got.best), describe(*a, want))
          << what << " round " << round << " query " << letters(q);
      if (once) {
        for (const auto& [path, times] : got.times)
          ASSERT_EQ(times, 1) << what << " round " << round << " query " << letters(q) << " entry "
                              << letters(a->entries[static_cast<size_t>(path - 1)]);
      }
    }
  }
}

int n_of(const std::string& q) {
  return static_cast<int>(q.size());
}
int h_of(const std::string& e) {
  return static_cast<int>(e.size());
}

// Full-length quality of an entry at distance d: model(n, max(n, h) - d, h).
int longer(Model f, const std::string& q, const std::string& e, int d) {
  return f(n_of(q), std::max(n_of(q), h_of(e)) - d, h_of(e));
}

TEST(TeraAutoEditWalks, FixedEditWalksFindEntriesWithinTheirEdits) {
  const Model f = model_of(TeraEval::MAXIMUM);
  for (bool trans : {false, true}) {
    const int o = trans ? TeraEval::TRANSPOSE : 0;
    sweep(
        "one edit", 11 + trans, 150,
        [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
          w->get_one_edit(r, p, n, o, f);
        },
        [&](const std::string& q, const std::string& e) {
          const int d = distance(q, e, trans);
          return d == 0 ? 255 : d == 1 ? longer(f, q, e, 1) : -1;
        },
        true);
    // Without a 255 in the entries the wild walk is the plain one, qualities included.
    sweep(
        "one edit, wild walk", 13 + trans, 100,
        [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
          w->get_one_edit_wild(r, p, n, o, f);
        },
        [&](const std::string& q, const std::string& e) {
          const int d = distance(q, e, trans);
          return d == 0 ? 255 : d == 1 ? longer(f, q, e, 1) : -1;
        },
        true);
    // An entry's 255 absorbs any run of query positions; which entries are found.
    sweep(
        "one edit, entry wildcards", 15 + trans, 150,
        [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
          w->get_one_edit_wild(r, p, n, o, f);
        },
        [&](const std::string& q, const std::string& e) {
          return wild_distance(q, e, trans) <= 1 ? 0 : -1;
        },
        false, 8, 3, true);
    sweep(
        "two edits", 21 + trans, 150,
        [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
          w->get_two_edit(r, p, n, o, f);
        },
        [&](const std::string& q, const std::string& e) {
          const int d = distance(q, e, trans);
          const int bound = q.size() == 1 ? 0 : 2;
          return d == 0 ? 255 : d <= bound ? longer(f, q, e, d) : -1;
        },
        true);
  }
}

TEST(TeraAutoEditWalks, AnyEditFindsEntriesWithinTheBound) {
  const Model f = model_of(TeraEval::MAXIMUM);
  // -1 means 3, above 4 means 4; never above n - 1.
  for (int e : {1, 2, 3, 4, -1, 7}) {
    const int limit = e < 0 ? 3 : std::min(e, 4);
    for (bool trans : {false, true}) {
      const int o = trans ? TeraEval::TRANSPOSE : 0;
      sweep(
          "any edit", 31 + e * 2 + trans, 60,
          [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
            w->get_any_edit(r, p, n, o, e, f);
          },
          [&](const std::string& q, const std::string& en) {
            const int d = distance(q, en, trans);
            return d <= std::min(limit, n_of(q) - 1) ? longer(f, q, en, d) : -1;
          },
          true);
    }
  }
}

// An automaton seen only through the virtual accessors: the walks take the portable path on it.
class Delegating : public TeraAutoDataInterface {
 public:
  explicit Delegating(const TeraAutoData* d) : TeraAutoDataInterface(d->map), d_(d) {}
  int needs_cache() const override { return d_->needs_cache(); }
  int for_each(const PathFn& fn) const override { return d_->for_each(fn); }
  int get_num_paths() const override { return d_->get_num_paths(); }
  int get_num_nodes() const override { return d_->get_num_nodes(); }
  int get_longest_path() const override { return d_->get_longest_path(); }
  bool is_state(uint32_t i) const override { return d_->is_state(i); }
  char* get_literal_string(int path, AceAttach* arena) const override {
    return d_->get_literal_string(path, arena);
  }
  uint32_t get_internal_id(int path, uint32_t end, const char* entry) const override {
    return d_->get_internal_id(path, end, entry);
  }
  const TeraAutoTrans* get_base(uint32_t i) const override { return d_->get_base(i); }
  int get_index(const TeraAutoTrans* slot) const override { return d_->get_index(slot); }
  bool is_sequence(uint32_t i) const override { return d_->is_sequence(i); }
  int seq_token(uint32_t* i) const override { return d_->seq_token(i); }

 private:
  const TeraAutoData* d_;
};

// (quality, entry, text) of every candidate, in the result's order.
std::vector<std::tuple<int, int, std::string>> listing_in_order(const TeraResult& r) {
  std::vector<std::tuple<int, int, std::string>> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) out.emplace_back(static_cast<int>(g.qual), c.num, c.shown_string());
  return out;
}

// The same sorted.
std::vector<std::tuple<int, int, std::string>> listing(const TeraResult& r) {
  auto out = listing_in_order(r);
  std::sort(out.begin(), out.end());
  return out;
}

// The walks read a built automaton's flat arrays directly; through the virtual accessors
// (every counter mode, with and without literal chains and entry wildcards) they must give
// the same candidates, qualities and texts.
TEST(TeraAutoEditWalks, FlatArraysAndVirtualAccessorsWalkAlike) {
  const Model f = model_of(TeraEval::REDUNDANT);
  const uint32_t limits[] = {0, 0xffff, 3, 1};
  std::mt19937 rng(620);
  for (int round = 0; round < 48; ++round) {
    const int alphabet = 3 + round % 3;
    const bool wild = round % 4 == 3;
    auto entries = entries_of(rng, 5 + static_cast<int>(rng() % 80), alphabet, wild);
    TeraAutoData data;
    data.force_counter_limit = limits[round % 4];
    auto_test::Words words;
    for (const auto& e : entries) words[e];
    ASSERT_GT(auto_test::build(&data, words, false, (round / 4) % 2 == 1), 0);
    Delegating plain(&data);
    Basic flat_walker(&data), plain_walker(&plain);
    if (round % 3 != 0) {
      flat_walker.compile_state_cache();
      plain_walker.compile_state_cache();
    }
    for (int qi = 0; qi < 6; ++qi) {
      const std::string q = random_query(rng, alphabet, 7);
      auto pos = positions(q);
      const int n = static_cast<int>(pos.size());
      for (int trans : {0, static_cast<int>(TeraEval::TRANSPOSE)}) {
        const int o = trans | (wild ? Basic::ENTRY_WILDCARDS : 0);
        const std::vector<std::pair<const char*, std::function<void(Basic*, TeraResult*)>>> walks =
            {
                {"one edit",
                 [&](Basic* w, TeraResult* r) { w->get_one_edit(r, pos.data(), n, o, f); }},
                {"one edit wild",
                 [&](Basic* w, TeraResult* r) { w->get_one_edit_wild(r, pos.data(), n, o, f); }},
                {"two edits",
                 [&](Basic* w, TeraResult* r) { w->get_two_edit(r, pos.data(), n, o, f); }},
                {"any edit",
                 [&](Basic* w, TeraResult* r) { w->get_any_edit(r, pos.data(), n, o, 3, f); }},
                {"substitutions",
                 [&](Basic* w, TeraResult* r) { w->get_any_subs(r, pos.data(), n, o, 3, f); }},
                {"complete",
                 [&](Basic* w, TeraResult* r) { w->get_two_complete(r, pos.data(), n, o, 2, f); }},
            };
        for (const auto& [what, walk] : walks) {
          auto a = open_result(), b = open_result();
          walk(&flat_walker, a.get());
          walk(&plain_walker, b.get());
          ASSERT_EQ(listing(*a), listing(*b))
              << what << " round " << round << " query " << letters(q);
        }
      }
    }
  }
}

// An automaton that counts the walks of entry tokens by path index: the walks an answer's
// text costs when it is not written from the walk's own tokens.
class CountingTokenWalks : public TeraAutoData {
 public:
  bool get_entry_tokens(int path, std::string* out) const override {
    ++walks;
    return TeraAutoData::get_entry_tokens(path, out);
  }
  bool get_entry_tokens(int path, EntryTrail* trail) const override {
    ++walks;
    return TeraAutoData::get_entry_tokens(path, trail);
  }
  mutable int64_t walks = 0;
};

// Bounded walks write each answer's text from the entry tokens the walk took to it: from the
// root with no walk of the automaton per answer, from a state below the root (whose tokens
// above it the walk never saw) by the walk from the answer's path. Either way every walk kind
// gives the candidates, qualities and texts, in the same order, that it gives when the texts
// come from the paths (AUTO_TEXTS_BY_PATH) and that full walks give, with entry wildcards,
// literal chains, transpositions, with and without the state cache, rooms small and open; the
// scanning walks, one start at a time and sharing the rows of their common text, too.
TEST(TeraAutoEditWalks, AnswerTextsFromTheWalkAsFromTheirPaths) {
  const Model f = model_of(TeraEval::REDUNDANT);
  const Model shrt = model_of(TeraEval::SHORT);
  auto map = tera_test::letters_map();
  std::mt19937 rng(2195);
  int64_t rooted_answers = 0, below_walks = 0, traced_walks = 0;
  for (int round = 0; round < 40; ++round) {
    const int alphabet = 3 + round % 3;
    const bool wild = round % 4 == 3;
    auto entries = entries_of(rng, 20 + static_cast<int>(rng() % 200), alphabet, wild);
    CountingTokenWalks data;
    data.map = map.get();
    auto_test::Words words;
    for (const auto& e : entries) words[e];
    ASSERT_GT(auto_test::build(&data, words, false, round % 2 == 1), 0);
    Basic walker(&data);
    if (round % 3 != 0) walker.compile_state_cache();
    // A start below the root: the state and path after an entry's first token.
    const TeraAutoTrans* first = data.transition(0, static_cast<unsigned char>(entries[0][0]));
    ASSERT_NE(first, nullptr);
    const uint32_t below_state = first->nextState;
    const int below_path = data.counter_of(first);
    for (int qi = 0; qi < 4; ++qi) {
      const std::string q = random_query(rng, alphabet, 7);
      auto pos = positions(q);
      const int n = static_cast<int>(pos.size());
      const int o = (qi % 2 ? static_cast<int>(TeraEval::TRANSPOSE) : 0) |
                    (wild ? static_cast<int>(Basic::ENTRY_WILDCARDS) : 0);
      using Walk = std::function<void(TeraResult*, uint32_t, int)>;
      const std::vector<std::pair<const char*, Walk>> walks = {
          {"one edit", [&](TeraResult* r, uint32_t s,
                           int p) { walker.get_one_edit(r, pos.data(), n, o, f, s, p); }},
          {"one edit wild", [&](TeraResult* r, uint32_t s,
                                int p) { walker.get_one_edit_wild(r, pos.data(), n, o, f, s, p); }},
          {"two edits", [&](TeraResult* r, uint32_t s,
                            int p) { walker.get_two_edit(r, pos.data(), n, o, f, s, p); }},
          {"any edit", [&](TeraResult* r, uint32_t s,
                           int p) { walker.get_any_edit(r, pos.data(), n, o, 3, f, s, p); }},
          {"any start and end",
           [&](TeraResult* r, uint32_t s, int p) {
             walker.get_any_edit(r, pos.data(), n, o | Basic::ANY_START | Basic::ANY_END, 2, f, s,
                                 p);
           }},
          {"complete end",
           [&](TeraResult* r, uint32_t s, int p) {
             walker.get_any_edit(r, pos.data(), n, o | Basic::COMPLETE_END, 2, shrt, s, p);
           }},
          {"substitutions", [&](TeraResult* r, uint32_t s,
                                int p) { walker.get_any_subs(r, pos.data(), n, o, 3, f, s, p); }},
          {"complete", [&](TeraResult* r, uint32_t s,
                           int p) { walker.get_two_complete(r, pos.data(), n, o, 2, f, s, p); }},
      };
      for (const auto& named : walks)
        for (bool below : {false, true})
          for (int room : {3, 1 << 24}) {
            const char* what = named.first;
            const Walk& walk = named.second;
            const uint32_t s = below ? below_state : 0;
            const int p = below ? below_path : 0;
            // bounded 0: full walks; 1: bounded; 2: bounded, texts from the paths.
            auto run = [&](int how, int64_t* walked) {
              Basic::set_bounded(how != 0);
              AceTracer::set("AUTO_TEXTS_BY_PATH", how == 2);
              TeraResult result("q", 0, room, 255, nullptr);
              const int64_t before = data.walks;
              walk(&result, s, p);
              *walked = data.walks - before;
              AceTracer::set("AUTO_TEXTS_BY_PATH", 0);
              Basic::set_bounded(true);
              return listing_in_order(result);
            };
            int64_t full_walks = 0, walked = 0, path_walks = 0;
            const auto by_path = run(2, &path_walks);
            const auto got = run(1, &walked);
            traced_walks += path_walks;
            ASSERT_EQ(got, by_path) << what << " round " << round << " query " << letters(q)
                                    << " room " << room << (below ? " below the root" : "");
            if (room > 3) {
              std::vector<std::tuple<int, int, std::string>> full = run(0, &full_walks),
                                                             sorted = got;
              std::sort(full.begin(), full.end());
              std::sort(sorted.begin(), sorted.end());
              ASSERT_EQ(sorted, full) << what << " round " << round << " query " << letters(q)
                                      << (below ? " below the root" : "");
            }
            if (!below) {
              EXPECT_EQ(walked, 0) << what << " round " << round << " query " << letters(q);
              rooted_answers += static_cast<int64_t>(got.size());
            } else {
              below_walks += walked;
            }
          }
      // The scanning walks over a text of two words.
      const std::string text = letters(q) + " " + letters(random_query(rng, alphabet, 5));
      TeraSplitter::Result split(text.c_str(), TeraSplitter::kBlankSeparates, map.get(), nullptr,
                                 nullptr);
      std::vector<Basic::ScanStart> starts;
      for (int node = 0; node < split.get_num_nodes(); ++node) starts.push_back({node, 0});
      auto scan = [&](bool by_path, bool shared, int64_t* walked) {
        AceTracer::set("AUTO_TEXTS_BY_PATH", by_path);
        TeraScanGraph graph(0, text.c_str(), 0, 1000, 255, 0);
        EXPECT_GE(graph.init(&split, 0, 0), 0);
        const int64_t before = data.walks;
        if (shared) {
          EXPECT_EQ(walker.scan_any_edit(&graph, &split, starts, o & ~Basic::ENTRY_WILDCARDS, 2, f),
                    0);
        } else {
          for (const Basic::ScanStart& st : starts)
            EXPECT_EQ(walker.get_any_edit(&graph, &split, st.node, o, 2, f), 0);
        }
        *walked = data.walks - before;
        AceTracer::set("AUTO_TEXTS_BY_PATH", 0);
        return tera_test::seen(&graph);
      };
      for (bool shared : {false, true}) {
        int64_t walked = 0, path_walks = 0;
        const auto by_path = scan(true, shared, &path_walks);
        traced_walks += path_walks;
        EXPECT_EQ(scan(false, shared, &walked), by_path)
            << "scan round " << round << " text " << text << (shared ? " shared" : "");
        EXPECT_EQ(walked, 0) << "scan round " << round << " text " << text;
      }
    }
  }
  // The texts must have come from the walks, and the starts below the root and the traced runs
  // must have walked.
  EXPECT_GT(rooted_answers, 10000);
  EXPECT_GT(below_walks, 100);
  EXPECT_GT(traced_walks, 10000);
}

TEST(TeraAutoEditWalks, AnySubsFindsSameLengthEntries) {
  const Model f = model_of(TeraEval::MAXIMUM);
  for (int e : {1, 4}) {
    const int levels = e < 4 ? 3 : 4;
    for (bool trans : {false, true}) {
      const int o = trans ? TeraEval::TRANSPOSE : 0;
      sweep(
          "substitutions", 41 + e + trans, 120,
          [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
            w->get_any_subs(r, p, n, o, e, f);
          },
          [&](const std::string& q, const std::string& en) {
            const int k = subs_distance(q, en, trans);
            if (k == 0) return 255;
            return k <= levels ? f(n_of(q), n_of(q) - k, n_of(q)) : -1;
          },
          false);
    }
  }
}

// Smallest distance of the query to any prefix of the entry (the empty one and the whole
// entry included).
int prefix_distance(const std::string& q, const std::string& e, bool trans) {
  int best = INT_MAX;
  for (size_t k = 0; k <= e.size(); ++k) best = std::min(best, distance(q, e.substr(0, k), trans));
  return best;
}

TEST(TeraAutoEditWalks, TwoCompleteFindsEntriesWithANearPrefix) {
  const Model f = model_of(TeraEval::MAXIMUM);
  for (int e : {0, 1, 2}) {
    for (bool trans : {false, true}) {
      const int o = trans ? TeraEval::TRANSPOSE : 0;
      std::mt19937 rng(51 + e * 2 + trans);
      sweep(
          "completion", 51 + e * 2 + trans, 120,
          [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
            if (n >= 2) w->get_two_complete(r, p, n, o, e, f);
          },
          [&](const std::string& q, const std::string& en) {
            if (q.size() < 2) return -1;
            const int d = prefix_distance(q, en, trans);
            return d <= e ? f(n_of(q), n_of(q) - d, h_of(en)) : -1;
          },
          false);
    }
  }
}

// The walk options of the general walk, each against its plain definition.
TEST(TeraAutoEditWalks, AnyEditOptionsMatchTheirDefinitions) {
  const Model f = model_of(TeraEval::MAXIMUM);
  const Model shrt = model_of(TeraEval::SHORT);
  struct Case {
    const char* name;
    int options;
  };
  for (int e : {1, 2, 3}) {
    for (bool trans : {false, true}) {
      const int t = trans ? TeraEval::TRANSPOSE : 0;
      auto run = [&](int o, Model m) {
        return [=](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
          w->get_any_edit(r, p, n, o | t, e, m);
        };
      };
      auto bound = [&](const std::string& q) { return std::min(e, n_of(q) - 1); };
      // The entry matches a part of the query that starts anywhere, scored by its own length.
      sweep(
          "any start", 61 + e, 50, run(Basic::ANY_START, f),
          [&](const std::string& q, const std::string& en) {
            int d = INT_MAX;
            for (size_t k = 0; k <= q.size(); ++k)
              d = std::min(d, distance(q.substr(k), en, trans));
            return d <= bound(q) ? f(n_of(q), h_of(en) - d, h_of(en)) : -1;
          },
          false);
      // ... a leading part of the query.
      sweep(
          "any end", 71 + e, 50, run(Basic::ANY_END, f),
          [&](const std::string& q, const std::string& en) {
            int d = INT_MAX;
            for (size_t k = 1; k <= q.size(); ++k)
              d = std::min(d, distance(q.substr(0, k), en, trans));
            return d <= bound(q) ? f(n_of(q), h_of(en) - d, h_of(en)) : -1;
          },
          false);
      // ... any part.
      sweep(
          "cover", 81 + e, 50, run(Basic::ANY_START | Basic::ANY_END, f),
          [&](const std::string& q, const std::string& en) {
            int d = INT_MAX;
            for (size_t i = 0; i < q.size(); ++i)
              for (size_t k = 1; i + k <= q.size(); ++k)
                d = std::min(d, distance(q.substr(i, k), en, trans));
            return d <= bound(q) ? f(n_of(q), h_of(en) - d, h_of(en)) : -1;
          },
          false);
      // A prefix of the entry is near the whole query; completions scored by SHORT.
      sweep(
          "complete end", 91 + e, 50, run(Basic::COMPLETE_END, shrt),
          [&](const std::string& q, const std::string& en) {
            const int d = prefix_distance(q, en, trans);
            return d <= bound(q) ? shrt(n_of(q), n_of(q) - d, h_of(en)) : -1;
          },
          false);
    }
  }
  // An entry's 255 matches any run of query positions; which entries are found.
  for (int e : {0, 1, 2}) {
    sweep(
        "entry wildcards", 101 + e, 80,
        [&](Basic* w, TeraResult* r, const unsigned char* const* p, int n) {
          w->get_any_edit(r, p, n, Basic::ENTRY_WILDCARDS, e, f);
        },
        [&](const std::string& q, const std::string& en) {
          return wild_distance(q, en, false) <= std::min(e, n_of(q) - 1) ? 0 : -1;
        },
        false, 8, 3, true);
  }
}

// Candidates of a walk as "entry=quality" in the result's order of qualities.
std::string listing(const Auto& a, const TeraResult& r) {
  return describe(a, found(r).best);
}

std::string at(const Auto& a, const char* entry, int q) {
  std::map<int, int> m;
  m[a.data->get_token_path_index(reinterpret_cast<const unsigned char*>(tok(entry).c_str()))] = q;
  return describe(a, m);
}

// Queries of thousands of tokens need rows longer than the walk's row store takes in one
// piece: the walks still find the long entry, exactly and with an edit.
TEST(TeraAutoEditWalks, LongQueriesWalkOnRowsOfTheirOwn) {
  const Model f = model_of(TeraEval::MAXIMUM);
  std::string entry;
  for (int i = 0; i < 3000; ++i) entry += static_cast<char>('a' + i % 3);
  for (bool compress : {false, true}) {
    auto a = build({entry, "ab", entry.substr(0, 2999) + "c"}, compress);
    Basic walker(a->data.get());
    walker.compile_state_cache();
    const int path =
        a->data->get_token_path_index(reinterpret_cast<const unsigned char*>(entry.c_str()));
    ASSERT_GT(path, 0);
    std::string changed = entry;
    changed[1500] = 'c';
    for (const std::string& q : {entry, changed}) {
      auto pos = positions(q);
      const int n = static_cast<int>(pos.size());
      const std::vector<std::pair<const char*, std::function<void(TeraResult*)>>> walks = {
          {"one edit", [&](TeraResult* r) { walker.get_one_edit(r, pos.data(), n, 0, f); }},
          {"two edits", [&](TeraResult* r) { walker.get_two_edit(r, pos.data(), n, 0, f); }},
          {"substitutions", [&](TeraResult* r) { walker.get_any_subs(r, pos.data(), n, 0, 2, f); }},
          {"any edit", [&](TeraResult* r) { walker.get_any_edit(r, pos.data(), n, 0, 2, f); }},
      };
      for (const auto& [what, walk] : walks) {
        auto result = open_result();
        walk(result.get());
        const Found got = found(*result);
        const auto it = got.best.find(path);
        ASSERT_TRUE(it != got.best.end())
            << what << " compress " << compress << " changed " << (q != entry);
        EXPECT_EQ(it->second == 255, q == entry) << what;
      }
    }
  }
}

TEST(TeraAutoEditWalks, HandCases) {
  const Model f = model_of(TeraEval::MAXIMUM);
  const Model shrt = model_of(TeraEval::SHORT);
  auto words = build({tok("abc"), tok("abd"), tok("ab"), tok("abcd"), tok("bac")}, false);
  Basic w(words->data.get());
  w.compile_state_cache();
  const std::string q = tok("abc");
  auto p = positions(q);
  {
    auto r = open_result();
    w.get_one_edit(r.get(), p.data(), 3, 0, f);
    const std::string want = at(*words, "ab", f(3, 2, 2)) + at(*words, "abc", 255) +
                             at(*words, "abcd", f(3, 3, 4)) + at(*words, "abd", f(3, 2, 3));
    EXPECT_EQ(listing(*words, *r), want);
    auto t = open_result();
    w.get_one_edit(t.get(), p.data(), 3, TeraEval::TRANSPOSE, f);
    EXPECT_EQ(listing(*words, *t), want + at(*words, "bac", f(3, 2, 3)));
  }
  // A one-token query: two edits give the exact match only, one edit no deletion.
  {
    const std::string a1 = tok("a");
    auto pa = positions(a1);
    auto one = build({tok("a"), tok("b"), tok("ab")}, false);
    Basic wo(one->data.get());
    auto r = open_result();
    wo.get_two_edit(r.get(), pa.data(), 1, 0, f);
    EXPECT_EQ(listing(*one, *r), at(*one, "a", 255));
    // The completion of one token under no minimum lists nothing.
    auto c = open_result();
    wo.get_two_complete(c.get(), pa.data(), 1, 0, 2, f);
    EXPECT_EQ(c->get_num_cands(), 0);
  }
  // The match may begin anywhere: c d inside a b c d; or end anywhere: a b.
  {
    auto ab = build({tok("cd"), tok("ab")}, false);
    Basic wa(ab->data.get());
    const std::string q4 = tok("abcd");
    auto p4 = positions(q4);
    auto s = open_result();
    wa.get_any_edit(s.get(), p4.data(), 4, Basic::ANY_START, 1, f);
    EXPECT_EQ(listing(*ab, *s), at(*ab, "cd", f(4, 2, 2)));
    auto e = open_result();
    wa.get_any_edit(e.get(), p4.data(), 4, Basic::ANY_END, 1, f);
    EXPECT_EQ(listing(*ab, *e), at(*ab, "ab", f(4, 2, 2)));
  }
  // Completion after the query; a b c d is no entry and adds nothing.
  {
    auto c = build({tok("abc"), tok("abcde")}, true);
    Basic wc(c->data.get());
    const std::string q2 = tok("ab");
    auto p2 = positions(q2);
    auto r = open_result();
    wc.get_any_edit(r.get(), p2.data(), 2, Basic::COMPLETE_END, 1, shrt);
    EXPECT_EQ(listing(*c, *r), at(*c, "abc", shrt(2, 2, 3)) + at(*c, "abcde", shrt(2, 2, 5)));
  }
  // The entry's 255 stands for x y without length, also when no edit is allowed.
  {
    auto g = build({tok("a*c")}, false);
    Basic wg(g->data.get());
    const std::string q4 = tok("axyc");
    auto p4 = positions(q4);
    for (int e : {0, 1}) {
      auto r = open_result();
      wg.get_any_edit(r.get(), p4.data(), 4, Basic::ENTRY_WILDCARDS, e, f);
      EXPECT_EQ(listing(*g, *r), at(*g, "a*c", f(4, 4, 2))) << e << " edits";
    }
  }
  // A restriction holds its positions to one edit: x y c d is two edits from a b c d, both in
  // the first two positions; a x c y has one in each part.
  {
    auto rs = build({tok("xycd"), tok("axcy")}, false);
    Basic wr(rs->data.get());
    const std::string q4 = tok("abcd");
    auto p4 = positions(q4);
    for (int restrict : {2, 9}) {
      auto r = open_result();
      wr.get_any_edit(r.get(), p4.data(), 4, 0, 2, f, 0, 0, restrict);
      auto t = open_result();
      wr.get_two_edit(t.get(), p4.data(), 4, 0, f, 0, 0, restrict);
      // A restriction past the query is the query's length: every position within one edit.
      const std::string want = restrict == 2 ? at(*rs, "axcy", f(4, 2, 4)) : std::string();
      EXPECT_EQ(listing(*rs, *r), want) << restrict;
      EXPECT_EQ(listing(*rs, *t), want) << restrict;
    }
  }
}

// A scanning walk adds candidates only where a word of the split query ends, each to the edge
// from its start node.
TEST(TeraAutoEditWalks, ScanPutsCandidatesOnWordEdges) {
  const Model f = model_of(TeraEval::MAXIMUM);
  auto map = tera_test::letters_map();
  // "nex" is one edit from the first word, "yorc" from the second; "ewy" spans a word end.
  auto a = build({tok("nex"), tok("yorc"), tok("ewy")}, false, map.get());
  Basic w(a->data.get());
  w.compile_state_cache();
  TeraSplitter::Result split("new york", TeraSplitter::kBlankSeparates, map.get(), nullptr,
                             nullptr);
  ASSERT_EQ(split.get_num_nodes(), 3);
  TeraScanGraph graph(0, "new york", 0, 1000, 255, 0);
  ASSERT_GE(graph.init(&split, 0, 0), 0);
  for (int node = 0; node < split.get_num_nodes(); ++node)
    EXPECT_EQ(w.get_any_edit(&graph, &split, node, 0, 1, f), 0);
  const std::vector<tera_test::Seen> expected = {{0, 1, "nex", f(3, 2, 3)},
                                                 {1, 2, "yorc", f(4, 3, 4)}};
  EXPECT_EQ(tera_test::seen(&graph), expected);
}

}  // namespace
