// The automaton recall front: directions and their combination against one-way recall, infix
// search against plain substring tests, the mode table's edges, exact, interval, the
// restricted recall and the phonetic pass.

#include "kernel/tera/index/tera_auto_recall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/auto_walk_oracle.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/tera_maps.h"

namespace {

using namespace walk_test;

constexpr int kPlain = TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;

// A front with nothing to resolve; phonetic path indexes map to forward ones by a table.
class TestRecall : public TeraAutoRecall {
 public:
  int resolve(TeraResult*) const override { return 0; }
  int resolve_phonetic(TeraResult* result) const override {
    auto lookup = [this](uint32_t entry, const uint32_t** ids) -> int {
      auto it = phone_to_forward.find(entry);
      if (it == phone_to_forward.end()) {
        *ids = nullptr;
        return 0;
      }
      *ids = it->second.data();
      return static_cast<int>(it->second.size());
    };
    return result->resolve(TeraIdLookup(lookup), nullptr);
  }
  int resolve(TeraScanGraph*) const override { return 0; }
  int resolve_phonetic(TeraScanGraph*) const override { return 0; }
  int add_aliases(TeraResult*, int) const override { return 0; }
  int add_aliases(TeraScanGraph*, int) const override { return 0; }

  std::map<uint32_t, std::vector<uint32_t>> phone_to_forward;
};

// A turner that counts its calls and maps to nothing.
class CountingTurner : public TeraBidirectAuto::IDTurner {
 public:
  explicit CountingTurner(int* calls) : calls_(calls) {}
  uint32_t get_rev_id(uint32_t) const override {
    ++*calls_;
    return 0xffffffffu;
  }

 private:
  int* calls_;
};

// Letters to forward token strings and back.
std::string text_of(const std::string& tokens) {
  return letters(tokens);
}

struct Fixture {
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  std::unique_ptr<Auto> forward;
  std::unique_ptr<Auto> back;
  TestRecall one_way;
  TestRecall two_way;

  // The forward automaton reads and writes texts by `with` (the letters map when null).
  explicit Fixture(const std::vector<std::string>& entries, bool compress, bool prefixes = false,
                   std::unique_ptr<TeraMap> with = nullptr) {
    if (with) map = std::move(with);
    forward = build(entries, compress, map.get());
    one_way.set_bidirect_auto(forward->data.get(), nullptr, nullptr);
    if (prefixes) {
      back = build_reversed_prefixes(forward->entries, compress);
      two_way.set_bidirect_auto(forward->data.get(), back->data.get(), nullptr);
    } else {
      std::unique_ptr<VectorTurner> turner;
      back = build_reversed(*forward, compress, &turner);
      two_way.set_bidirect_auto(forward->data.get(), back->data.get(), std::move(turner));
    }
  }
};

std::map<int, int> recall(const TeraAutoRecall& r, const std::string& query, int mode, int e,
                          int options = kPlain, int* rc = nullptr) {
  auto result = open_result(query.c_str());
  const int got = r.recall(result.get(), mode, TeraEval::MAXIMUM, options, e, -1, nullptr, 100);
  if (rc) *rc = got;
  return found(*result).best;
}

TEST(TeraAutoRecall, TwoWayGivesWhatOneWayGives) {
  std::mt19937 rng(7);
  for (int optimize : {0, 1}) {
    AceTracer::set("OPTIMIZE_MAX_EDIT_2", optimize);
    for (int round = 0; round < 40; ++round) {
      auto entries = random_entries(rng, 10 + static_cast<int>(rng() % 40), 3 + round % 2, 8);
      Fixture fx(entries, round % 2 == 0);
      for (int qi = 0; qi < 5; ++qi) {
        const std::string q = text_of(random_query(rng, 3 + round % 2, 8));
        for (int mode : {TeraEval::LEVENSHTEIN, TeraEval::SEQ, TeraEval::POSITION})
          for (int e : {2, 3, 4})
            for (int trans : {0, static_cast<int>(TeraEval::TRANSPOSE)}) {
              auto want = recall(fx.one_way, q, mode, e, kPlain | trans);
              // A one-token query is looked up exactly in two directions.
              if (q.size() == 1 && e < 4)
                std::erase_if(want, [](const auto& kv) { return kv.second != 255; });
              const auto got = recall(fx.two_way, q, mode, e, kPlain | trans);
              ASSERT_EQ(describe(*fx.forward, got), describe(*fx.forward, want))
                  << "mode " << mode << " edits " << e << " query " << q << " optimize " << optimize
                  << " transpose " << trans;
            }
      }
    }
  }
  AceTracer::set("OPTIMIZE_MAX_EDIT_2", 0);
}

// Short queries against dense dictionaries, where both directions find most answers and the
// second one skips what the first holds (qualities 0 included under REDUNDANT): with room for
// all, exactly the entries within two edits, each once, as one way finds them; with little
// room, only answers of the full result, each at its quality there.
TEST(TeraAutoRecall, ShortQueriesFindEachNearEntryOnce) {
  std::mt19937 rng(62);
  for (int round = 0; round < 24; ++round) {
    auto entries = random_entries(rng, 60 + static_cast<int>(rng() % 200), 3 + round % 2, 7);
    Fixture fx(entries, round % 2 == 0);
    for (int qi = 0; qi < 6; ++qi) {
      const std::string tokens = random_query(rng, 3 + round % 2, 5);
      if (tokens.size() < 2) continue;
      const std::string q = text_of(tokens);
      for (int model : {TeraEval::REDUNDANT, TeraEval::MAXIMUM})
        for (int trans : {0, static_cast<int>(TeraEval::TRANSPOSE)}) {
          auto run = [&](const TeraAutoRecall& r, int room) {
            TeraResult result(q.c_str(), 0, room, 255, nullptr);
            EXPECT_EQ(r.recall(&result, TeraEval::LEVENSHTEIN, model, kPlain | trans, 2, -1,
                               nullptr, 100),
                      0);
            return found(result);
          };
          const std::string what = "round " + std::to_string(round) + " query " + q + " model " +
                                   std::to_string(model) + " transpose " + std::to_string(trans);
          const Found all = run(fx.two_way, 1 << 24);
          ASSERT_EQ(describe(*fx.forward, all.best),
                    describe(*fx.forward, run(fx.one_way, 1 << 24).best))
              << what;
          std::set<int> near;
          for (size_t i = 0; i < fx.forward->entries.size(); ++i)
            if (distance(tokens, fx.forward->entries[i], trans != 0) <= 2)
              near.insert(static_cast<int>(i) + 1);
          std::set<int> paths;
          for (const auto& [path, times] : all.times) {
            paths.insert(path);
            ASSERT_EQ(times, 1) << what << " path " << path;
          }
          ASSERT_EQ(paths, near) << what;
          for (int room : {1, 5, 20}) {
            const Found some = run(fx.two_way, room);
            for (const auto& [path, quality] : some.best) {
              auto it = all.best.find(path);
              ASSERT_TRUE(it != all.best.end()) << what << " room " << room << " path " << path;
              ASSERT_EQ(quality, it->second) << what << " room " << room << " path " << path;
              ASSERT_EQ(some.times.at(path), 1) << what << " room " << room;
            }
            ASSERT_FALSE(some.best.empty() && !all.best.empty()) << what << " room " << room;
          }
        }
    }
  }
}

// A result's answers as its groups hold them: quality, entry number and text, in order.
using Answer = std::tuple<int, int, std::string>;
std::vector<Answer> answers(const TeraResult& r) {
  std::vector<Answer> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) out.emplace_back(g.qual, c.num, c.string ? c.string : "(null)");
  return out;
}

// Bounded walks (a walk stops where its result refuses every farther candidate, and a refused
// candidate gets no text) against full ones: the same answers in the same order at the same
// qualities, with room for one to all, one way and two, over dense dictionaries where short
// queries find many. Some walks must have stopped early, or the sweep proves nothing.
TEST(TeraAutoRecall, BoundedWalksAnswerAsFullOnes) {
  std::mt19937 rng(219);
  int shorter = 0;
  for (int round = 0; round < 30; ++round) {
    const int alphabet = 3 + round % 3;
    auto entries = random_entries(rng, 100 + static_cast<int>(rng() % 400), alphabet, 7);
    Fixture fx(entries, round % 2 == 0);
    for (int qi = 0; qi < 4; ++qi) {
      const std::string q = text_of(random_query(rng, alphabet, 6));
      const int trans = qi % 2 ? static_cast<int>(TeraEval::TRANSPOSE) : 0;
      for (const TeraAutoRecall* front : {&fx.one_way, &fx.two_way})
        for (int mode : {TeraEval::LEVENSHTEIN, TeraEval::SEQ, TeraEval::CLOSE})
          for (int model : {TeraEval::REDUNDANT, TeraEval::MAXIMUM})
            for (int e : {1, 2, 3})
              for (int room : {1, 3, 10, 1 << 24}) {
                auto run = [&](bool bounded, int64_t* nodes) {
                  TeraAutoRecallBasic::set_bounded(bounded);
                  // The full walks cut their last rows once made whole.
                  AceTracer::set("AUTO_CUT_LAST_ROWS", bounded ? 0 : 1);
                  TeraResult result(q.c_str(), 0, room, 255, nullptr);
                  EXPECT_EQ(
                      front->recall(&result, mode, model, kPlain | trans, e, -1, nullptr, 100), 0);
                  AceTracer::set("AUTO_CUT_LAST_ROWS", 0);
                  *nodes = TeraAutoRecallBasic::last_walk_nodes();
                  return answers(result);
                };
                int64_t full_nodes = 0, bounded_nodes = 0;
                const std::vector<Answer> want = run(false, &full_nodes);
                const std::vector<Answer> got = run(true, &bounded_nodes);
                ASSERT_EQ(got, want)
                    << "round " << round << " query " << q << " mode " << mode << " model " << model
                    << " edits " << e << " room " << room << " transpose " << trans
                    << (front == &fx.two_way ? " two-way" : " one-way");
                shorter += bounded_nodes < full_nodes;
              }
    }
  }
  TeraAutoRecallBasic::set_bounded(true);
  EXPECT_GT(shorter, 100);
}

// The forward pass of a two-way recall passes over an entry the backward one found only where
// the turned candidate's tokens prove it is that entry: with a turner that names the wrong
// forward entries, the bounded walks still answer as the full ones (which compare texts only),
// and with the right one too, for short queries over dense dictionaries at rooms small and full.
// Names the entry `shift` places after the right one (wrapping past the last to the first).
class ShiftedTurner : public TeraBidirectAuto::IDTurner {
 public:
  ShiftedTurner(std::unique_ptr<VectorTurner> right, uint32_t paths, uint32_t shift)
      : right_(std::move(right)), paths_(paths), shift_(shift) {}
  uint32_t get_rev_id(uint32_t back_path) const override {
    const uint32_t p = right_->get_rev_id(back_path);
    return paths_ > 1 ? 1 + (p - 1 + shift_) % (paths_ - 1) : p;
  }

 private:
  std::unique_ptr<VectorTurner> right_;
  uint32_t paths_;
  uint32_t shift_;
};

// A backward automaton of the fixture's entries with its turner, right for shift 0, else
// naming the entry `shift` places on.
std::unique_ptr<TeraBidirectAuto::IDTurner> turner_for(const Fixture& fx, bool compress,
                                                       uint32_t shift,
                                                       std::unique_ptr<Auto>* back) {
  std::unique_ptr<VectorTurner> right;
  *back = build_reversed(*fx.forward, compress, &right);
  if (shift == 0) return right;
  return std::make_unique<ShiftedTurner>(
      std::move(right), static_cast<uint32_t>(fx.forward->data->get_num_paths()), shift);
}

// A two-way front over the fixture's forward automaton with the turner `turner_for` gives.
struct TurnedFront {
  TurnedFront(const Fixture& fx, bool compress, uint32_t shift) {
    auto turner = turner_for(fx, compress, shift, &back);
    front.set_bidirect_auto(fx.forward->data.get(), back->data.get(), std::move(turner));
  }
  std::unique_ptr<Auto> back;
  TestRecall front;
};

// A query of 2 to `longest` tokens (5 unless told).
std::string short_query(std::mt19937& rng, int alphabet, int longest = 5) {
  std::string tokens = random_query(rng, alphabet, longest);
  while (tokens.size() < 2) tokens += random_query(rng, alphabet, 1);
  return tokens;
}

// The answers of an edit recall with room for `room`, its walks bounded or full; full walks
// make their last distance's rows whole and then cut them, as `cut_rows` asks of bounded ones.
// `nodes`: the states the last walk made.
std::vector<Answer> edit_answers(const TeraAutoRecall& front, const std::string& q, int model,
                                 int options, int edits, int room, bool bounded,
                                 bool cut_rows = false, int64_t* nodes = nullptr) {
  TeraAutoRecallBasic::set_bounded(bounded);
  AceTracer::set("AUTO_CUT_LAST_ROWS", bounded && !cut_rows ? 0 : 1);
  // Full walks drop duplicates as the reference does too, moving every answer through `add`.
  AceTracer::set("RESULT_DEDUP_BY_MOVES", bounded ? 0 : 1);
  TeraResult result(q.c_str(), 0, room, 255, nullptr);
  EXPECT_EQ(front.recall(&result, TeraEval::LEVENSHTEIN, model, options, edits, -1, nullptr, 100),
            0);
  AceTracer::set("RESULT_DEDUP_BY_MOVES", 0);
  AceTracer::set("AUTO_CUT_LAST_ROWS", 0);
  if (nodes) *nodes = TeraAutoRecallBasic::last_walk_nodes();
  return answers(result);
}

TEST(TeraAutoRecall, SecondPassSkipsOnlyProvenHeldEntries) {
  std::mt19937 rng(2190);
  int differs = 0;
  for (int round = 0; round < 16; ++round) {
    const int alphabet = 3 + round % 2;
    auto entries = random_entries(rng, 80 + static_cast<int>(rng() % 200), alphabet, 6);
    Fixture fx(entries, round % 2 == 0);
    for (bool wrong : {false, true}) {
      TurnedFront turned(fx, round % 2 == 0, wrong ? 1 : 0);
      const TestRecall& front = turned.front;
      for (int qi = 0; qi < 5; ++qi) {
        const std::string tokens = random_query(rng, alphabet, 5);
        if (tokens.size() < 2) continue;
        const std::string q = text_of(tokens);
        // Kept duplicates show every candidate the passes made; the final dedupe by number
        // would hide a wrong skip behind the turned candidate of that number.
        for (int options : {kPlain, kPlain | TeraAutoRecall::KEEP_DUPLICATES})
          for (int model : {TeraEval::REDUNDANT, TeraEval::MAXIMUM})
            for (int room : {3, 1 << 24}) {
              const std::vector<Answer> want =
                  edit_answers(front, q, model, options, 2, room, false);
              const std::vector<Answer> got = edit_answers(front, q, model, options, 2, room, true);
              ASSERT_EQ(got, want)
                  << "round " << round << " query " << q << " options " << options << " model "
                  << model << " room " << room << (wrong ? " wrong turner" : "");
              // The wrong turner's numbers must differ from the right one's, or it proves nothing.
              if (wrong && room > 3)
                for (const auto& [qual, num, text] : want)
                  differs += text != "(null)" && num >= 1 &&
                             num <= static_cast<int>(fx.forward->entries.size()) &&
                             text != text_of(fx.forward->entries[static_cast<size_t>(num - 1)]);
            }
      }
    }
  }
  TeraAutoRecallBasic::set_bounded(true);
  EXPECT_GT(differs, 100);
}

// Short queries (2 to 5 tokens) at 0, 1 and 2 edits over dictionaries dense enough that most
// of their answers come twice, once from each direction: the bounded walks answer as the full
// ones, in order and at their qualities, with room for 10, 100 and 1000, with the right turner
// and with ones that name the wrong entries, near and far. Some rooms must have filled, and some
// answers must have come at quality 0 (which asks a second pass for a text at any quality).
// Bounded walks that make their last rows whole and cut them answer alike too, and some of them
// must have made more states than those that make only the states going on.
TEST(TeraAutoRecall, ShortQueriesBoundedAsFull) {
  std::mt19937 rng(2191);
  int filled = 0, zeros = 0, fewer = 0;
  for (int round = 0; round < 8; ++round) {
    const int alphabet = 3 + round % 3;
    auto entries = random_entries(rng, 1500 + static_cast<int>(rng() % 1500), alphabet, 7);
    Fixture fx(entries, round % 2 == 0);
    for (uint32_t shift : {0u, 1u, static_cast<uint32_t>(entries.size() / 2)}) {
      TurnedFront turned(fx, round % 2 == 1, shift);
      const TestRecall& front = turned.front;
      for (int qi = 0; qi < 4; ++qi) {
        const std::string q = text_of(short_query(rng, alphabet));
        const int trans = qi % 2 ? static_cast<int>(TeraEval::TRANSPOSE) : 0;
        // Kept duplicates show every candidate the passes made (see above).
        const int options = kPlain | trans | (qi / 2 ? TeraAutoRecall::KEEP_DUPLICATES : 0);
        for (int model : {TeraEval::REDUNDANT, TeraEval::MAXIMUM})
          for (int e : {0, 1, 2})
            for (int room : {10, 100, 1000}) {
              const std::vector<Answer> want =
                  edit_answers(front, q, model, options, e, room, false);
              int64_t kept_nodes = 0, cut_nodes = 0;
              const std::vector<Answer> got =
                  edit_answers(front, q, model, options, e, room, true, false, &kept_nodes);
              const std::vector<Answer> cut =
                  edit_answers(front, q, model, options, e, room, true, true, &cut_nodes);
              ASSERT_EQ(got, want)
                  << "round " << round << " query " << q << " model " << model << " edits " << e
                  << " room " << room << " options " << options << " turner shift " << shift;
              ASSERT_EQ(cut, want) << "cut rows, round " << round << " query " << q << " model "
                                   << model << " edits " << e << " room " << room;
              fewer += kept_nodes < cut_nodes;
              filled += static_cast<int>(want.size()) >= room;
              for (const auto& [qual, num, text] : want) zeros += qual == 0;
            }
      }
    }
  }
  TeraAutoRecallBasic::set_bounded(true);
  EXPECT_GT(filled, 20);
  EXPECT_GT(zeros, 100);
  EXPECT_GT(fewer, 20);
}

// The forward pass of a two-edit recall walks on only from the exactly matched first half of
// the query (the backward pass took every match with an edit there): held to the passes that
// both walk every match with one edit in their own half, answer for answer in order and at
// their qualities, over dense dictionaries with short and long queries, at rooms 10 to 1000,
// bounded and full walks, transpositions and kept duplicates on and off. Some forward walks
// must have made fewer states, or the sweep proves nothing.
TEST(TeraAutoRecall, TailPassAnswersAsOverlappingPasses) {
  struct Case {
    int mode;
    int edits;
  };
  const Case cases[] = {{TeraEval::LEVENSHTEIN, 1}, {TeraEval::LEVENSHTEIN, 2}, {TeraEval::SEQ, 2}};
  std::mt19937 rng(2192);
  int fewer = 0;
  for (int round = 0; round < 8; ++round) {
    // The two-edit walk's passes, for every query length or for two tokens only.
    AceTracer::set("OPTIMIZE_MAX_EDIT_2", round % 2);
    const int alphabet = 3 + round % 3;
    const bool long_words = round % 4 >= 2;
    auto entries =
        random_entries(rng, 1000 + static_cast<int>(rng() % 1500), alphabet, long_words ? 11 : 7);
    Fixture fx(entries, round % 2 == 0);
    for (int qi = 0; qi < 6; ++qi) {
      const std::string q = text_of(short_query(rng, alphabet, long_words ? 10 : 5));
      for (int trans : {0, static_cast<int>(TeraEval::TRANSPOSE)})
        for (int keep : {0, static_cast<int>(TeraAutoRecall::KEEP_DUPLICATES)})
          for (const Case& c : cases)
            for (int model : {TeraEval::REDUNDANT, TeraEval::MAXIMUM})
              for (int room : {10, 100, 1000})
                for (bool bounded : {true, false}) {
                  auto run = [&](int overlap, int64_t* nodes) {
                    AceTracer::set("AUTO_TWO_WAY_OVERLAP", overlap);
                    TeraAutoRecallBasic::set_bounded(bounded);
                    TeraResult result(q.c_str(), 0, room, 255, nullptr);
                    EXPECT_EQ(fx.two_way.recall(&result, c.mode, model, kPlain | trans | keep,
                                                c.edits, -1, nullptr, 100),
                              0);
                    *nodes = TeraAutoRecallBasic::last_walk_nodes();
                    return answers(result);
                  };
                  int64_t old_nodes = 0, new_nodes = 0;
                  const std::vector<Answer> want = run(1, &old_nodes);
                  const std::vector<Answer> got = run(0, &new_nodes);
                  ASSERT_EQ(got, want)
                      << "round " << round << " query " << q << " mode " << c.mode << " edits "
                      << c.edits << " model " << model << " room " << room << " transpose " << trans
                      << " keep " << keep << (bounded ? " bounded" : " full");
                  fewer += new_nodes < old_nodes;
                }
    }
  }
  AceTracer::set("AUTO_TWO_WAY_OVERLAP", 0);
  AceTracer::set("OPTIMIZE_MAX_EDIT_2", 0);
  TeraAutoRecallBasic::set_bounded(true);
  EXPECT_GT(fewer, 200);
}

// The letters as tokens of their own bytes ('a' is token 97), except `silent`, a token that
// writes as nothing: texts then are the token strings, or miss that letter.
std::unique_ptr<TeraMap> own_letters_map(char silent) {
  auto map = std::make_unique<TeraMap>();
  map->num_tokens = 256;
  for (int c = 'a'; c <= 'z'; ++c) {
    map->token_map[c] = static_cast<uint32_t>(c);
    map->token_list[c] = c == silent ? 0 : static_cast<uint32_t>(c);
  }
  return map;
}

// The turned texts of the backward pass by every kind of forward map: tokens that write as
// other characters, as their own bytes (a reversed backward text is then the forward text
// itself), and as their own bytes but one that writes as nothing (texts that lose a letter, so
// that entries share texts and only some texts are their token strings). Bounded walks answer
// as full ones, texts included, with the right turner and a wrong one.
TEST(TeraAutoRecall, TurnedTextsOfEveryMapAsFullWalks) {
  struct Case {
    const char* name;
    char first_token;  // the token of 'a'; the letters follow
    char silent;       // a letter that writes as nothing (0: none)
  };
  const Case cases[] = {
      {"letters map", 1, 0}, {"own bytes", 'a', 0}, {"own bytes, c silent", 'a', 'c'}};
  std::mt19937 rng(2192);
  for (const Case& c : cases) {
    int lost_letters = 0;
    for (int round = 0; round < 3; ++round) {
      const int alphabet = 3 + round % 2;
      std::vector<std::string> entries;
      for (std::string e : random_entries(rng, 800 + static_cast<int>(rng() % 800), alphabet, 6)) {
        for (char& t : e) t = static_cast<char>(t - 1 + c.first_token);
        entries.push_back(e);
      }
      Fixture fx(entries, round % 2 == 0, false,
                 c.first_token == 1 ? nullptr : own_letters_map(c.silent));
      for (uint32_t shift : {0u, 1u}) {
        TurnedFront turned(fx, round % 2 == 1, shift);
        const TestRecall& front = turned.front;
        for (int qi = 0; qi < 4; ++qi) {
          const std::string q = text_of(short_query(rng, alphabet));
          const int options = kPlain | (qi % 2 ? TeraAutoRecall::KEEP_DUPLICATES : 0);
          for (int room : {10, 1000}) {
            const std::vector<Answer> want =
                edit_answers(front, q, TeraEval::REDUNDANT, options, 2, room, false);
            const std::vector<Answer> got =
                edit_answers(front, q, TeraEval::REDUNDANT, options, 2, room, true);
            ASSERT_EQ(got, want) << c.name << " round " << round << " query " << q << " room "
                                 << room << " options " << options << " turner shift " << shift;
            if (c.silent && shift == 0)
              for (const auto& [qual, num, text] : want)
                lost_letters += num >= 1 && num <= static_cast<int>(entries.size()) &&
                                text.size() < entries[static_cast<size_t>(num - 1)].size();
          }
        }
      }
    }
    TeraAutoRecallBasic::set_bounded(true);
    if (c.silent) EXPECT_GT(lost_letters, 100) << c.name;
  }
}

TEST(TeraAutoRecall, InfixListsEveryEntryContainingTheQueryOnce) {
  std::mt19937 rng(9);
  for (int round = 0; round < 60; ++round) {
    auto entries = random_entries(rng, 10 + static_cast<int>(rng() % 40), 3, 8);
    Fixture fx(entries, round % 2 == 1, true);
    for (int qi = 0; qi < 6; ++qi) {
      std::string q = random_query(rng, 3, 4);
      if (q.size() < 2) q += q;
      auto result = open_result(text_of(q).c_str());
      ASSERT_EQ(fx.two_way.recall(result.get(), TeraEval::FACTOR, TeraEval::MAXIMUM, kPlain, 0, -1,
                                  nullptr, 100),
                0);
      Found got = found(*result);
      std::map<int, int> want;
      for (size_t i = 0; i < fx.forward->entries.size(); ++i)
        if (fx.forward->entries[i].find(q) != std::string::npos) want[static_cast<int>(i) + 1] = 0;
      for (auto& [path, qual] : got.best) qual = 0;
      ASSERT_EQ(describe(*fx.forward, got.best), describe(*fx.forward, want)) << text_of(q);
      for (const auto& [path, times] : got.times) ASSERT_EQ(times, 1) << text_of(q);
    }
  }
}

TEST(TeraAutoRecall, ModeTableEdges) {
  const std::vector<std::string> entries = {tok("abc"), tok("abd"), tok("bcd"), tok("cabc")};
  Fixture fx(entries, false);
  auto path = [&](const char* e) {
    return fx.forward->data->get_token_path_index(
        reinterpret_cast<const unsigned char*>(tok(e).c_str()));
  };
  // No edits in LEVENSHTEIN is an exact lookup, with an exact query.
  {
    auto result = open_result("abd");
    EXPECT_SETUP(fx.two_way.recall(result.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, kPlain,
                                   0, -1, nullptr, 100));
    EXPECT_EQ(found(*result).best, (std::map<int, int>{{path("abd"), 255}}));
    auto* query = dynamic_cast<TeraStandardQuery*>(result->query);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->get_mode(), TeraEval::EXACT);
  }
  // One edit never walks backward: the turner is never asked.
  {
    int calls = 0;
    TestRecall r;
    r.set_bidirect_auto(fx.forward->data.get(), fx.back->data.get(),
                        std::make_unique<CountingTurner>(&calls));
    EXPECT_EQ(recall(r, "abx", TeraEval::LEVENSHTEIN, 1),
              recall(fx.one_way, "abx", TeraEval::LEVENSHTEIN, 1));
    EXPECT_EQ(calls, 0);
    recall(r, "abx", TeraEval::LEVENSHTEIN, 2);
    EXPECT_GT(calls, 0);
  }
  // Modes the automaton does not serve.
  for (int mode : {TeraEval::BIPOS, TeraEval::SUBSET}) {
    CaptureDefault capture;
    int rc = 0;
    recall(fx.two_way, "abc", mode, 1, kPlain, &rc);
    EXPECT_EQ(rc, -1) << mode;
    EXPECT_NE(capture.all().find("Using unsupported mode for automaton.\n"), std::string::npos)
        << mode;
  }
  // Without a backward automaton of reversed entries, SUFFIX and BACK find nothing, also over
  // reversed prefixes (which have no reverse map); CLOSE goes forward from any start.
  Fixture prefixes(entries, false, true);
  for (const TeraAutoRecall* r : {static_cast<const TeraAutoRecall*>(&fx.one_way),
                                  static_cast<const TeraAutoRecall*>(&prefixes.two_way)}) {
    for (int mode : {TeraEval::SUFFIX, TeraEval::BACK}) {
      int rc = -1;
      EXPECT_TRUE(recall(*r, "bc", mode, 1, kPlain, &rc).empty()) << mode;
      EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(recall(*r, "bcd", TeraEval::CLOSE, 1).count(path("bcd")), 1u);
  }
  // With them, SUFFIX turns backward candidates into forward ones.
  EXPECT_EQ(recall(fx.two_way, "bc", TeraEval::SUFFIX, 0).count(path("abc")), 1u);
  EXPECT_EQ(recall(fx.two_way, "bc", TeraEval::SUFFIX, 0).count(path("cabc")), 1u);
}

TEST(TeraAutoRecall, MalformedGlobIsSearchedLiterally) {
  Fixture fx({tok("abc")}, false);
  const int abc = fx.forward->data->get_token_path_index(
      reinterpret_cast<const unsigned char*>(tok("abc").c_str()));
  {
    CaptureDefault capture;
    EXPECT_EQ(recall(fx.one_way, "ab[c", TeraEval::LEVENSHTEIN, 1).count(abc), 1u);
    EXPECT_EQ(capture.all(), "Incorrect globstyle tokens : 'ab[c', ignoring globstyle\n");
  }
  {
    CaptureDefault capture;
    EXPECT_EQ(
        recall(fx.one_way, "ab[c", TeraEval::LEVENSHTEIN, 1, kPlain | TeraEval::NO_GLOB).count(abc),
        1u);
    EXPECT_EQ(capture.all(), "");
  }
}

TEST(TeraAutoRecall, ExactSkipsBlanksOnRequest) {
  auto map = tera_test::phrase_map(true);
  auto a = build({tok("ab")}, false, map.get());
  TestRecall r;
  r.set_bidirect_auto(a->data.get(), nullptr, nullptr);
  for (int skip : {0, TeraAutoRecall::SKIP_BLANKS}) {
    auto result = open_result("a b");
    EXPECT_EQ(r.exact(result.get(), kPlain | skip), 0);
    EXPECT_EQ(result->get_num_cands(), skip ? 1 : 0) << skip;
  }
}

TEST(TeraAutoRecall, IntervalStopsAtTheBiggestGroup) {
  std::vector<std::string> entries;
  for (const char* e : {"a", "ab", "abc", "abd", "ac", "b"}) entries.push_back(tok(e));
  Fixture fx(entries, true);
  for (bool strings : {false, true})
    for (int biggest : {2, 100}) {
      auto result = open_result("a");
      result->biggest_group = biggest;
      fx.one_way.interval(result.get(), kPlain, strings);
      EXPECT_EQ(result->get_num_cands(), std::min(biggest, 5)) << strings << " " << biggest;
      if (strings && result->groups) {
        for (TeraCand* c = result->groups->cands; c; c = c->next) EXPECT_EQ(c->string[0], 'a');
      }
    }
}

TEST(TeraAutoRecall, RestrictionBeyondTheQueryIsTheQuery) {
  Fixture fx({tok("abcd"), tok("xbcy"), tok("abxy")}, false);
  for (bool complete : {false, true}) {
    auto within = open_result("abcd");
    auto beyond = open_result("abcd");
    EXPECT_EQ(fx.one_way.recall_r(within.get(), kPlain, 2, 4, complete, -1), 0);
    EXPECT_EQ(fx.one_way.recall_r(beyond.get(), kPlain, 2, 1000, complete, -1), 0);
    EXPECT_EQ(found(*beyond).best, found(*within).best) << complete;
  }
}

TEST(TeraAutoRecall, BackwardCandidateTurnsWithItsAppendedQuery) {
  Fixture fx({tok("abc"), tok("bcd")}, false);
  auto result = open_result("abc");
  AceAttach& arena = result->arena.arena;
  const std::string rev = tok("cba");
  const int back_path =
      fx.back->data->get_token_path_index(reinterpret_cast<const unsigned char*>(rev.c_str()));
  TeraCand* cand = TeraCand::create_entry_cand(back_path);
  cand->string = arena.attach((rev + "|abc").c_str(), -1);
  EXPECT_EQ(fx.two_way.mainAuto.turn_back_cand(cand, true, &arena), 0);
  EXPECT_STREQ(cand->string, "abc|abc");
  EXPECT_EQ(cand->num, fx.forward->data->get_token_path_index(
                           reinterpret_cast<const unsigned char*>(tok("abc").c_str())));
  result->add(255, cand);
}

// Codes every "d" as "b".
class DToB : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override {
    if (!text) return nullptr;
    std::string s(text);
    for (char& c : s)
      if (c == 'd') c = 'b';
    return arena->attach(s.c_str(), -1);
  }
  int magic() const override { return 0x7e57; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new DToB; }
};

TEST(TeraAutoRecall, PhoneticPassJoinsAtWeightsUpTo99) {
  auto map = tera_test::letters_map();
  auto fwd = build({tok("abb"), tok("cab")}, false, map.get());
  DToB transform;
  // The phonetic automaton holds the codes; each code's path lists the forward paths.
  auto phone = build({tok("abb"), tok("cab")}, false, map.get());
  TestRecall r;
  r.set_bidirect_auto(fwd->data.get(), nullptr, nullptr);
  r.set_bidirect_phone(phone->data.get(), nullptr, nullptr, &transform);
  for (const auto& e : fwd->entries) {
    const uint32_t fp = static_cast<uint32_t>(
        fwd->data->get_token_path_index(reinterpret_cast<const unsigned char*>(e.c_str())));
    const uint32_t pp = static_cast<uint32_t>(
        phone->data->get_token_path_index(reinterpret_cast<const unsigned char*>(e.c_str())));
    r.phone_to_forward[pp].push_back(fp);
  }
  const int abb =
      fwd->data->get_token_path_index(reinterpret_cast<const unsigned char*>(tok("abb").c_str()));
  for (int weight : {99, 100}) {
    auto result = open_result("abd");
    ASSERT_EQ(r.recall(result.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, kPlain, 0, -1,
                       nullptr, weight),
              0);
    const bool phonetic = weight <= 99;
    EXPECT_EQ(found(*result).best.count(abb), phonetic ? 1u : 0u) << weight;
    EXPECT_EQ(dynamic_cast<TeraMixQuery*>(result->query) != nullptr, phonetic) << weight;
  }
}

}  // namespace
