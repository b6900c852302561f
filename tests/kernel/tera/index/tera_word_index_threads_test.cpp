// Recalls on one built word index from many threads at once: an edit index (plain and coded
// modules, with a pre-filter, with a phonetic sub-index) and an automaton, each asked the same
// seeded queries by every thread; each answer must be the one a single thread got first. The
// edit index makes its lane-order modules lazily on the first recalls that need them, so the
// threads race those too.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/edit_index_fixture.h"
#include "testing/result_answer.h"

namespace {

constexpr int kThreads = 6;
constexpr int kQueries = 60;

std::vector<std::string> seeded_words(std::mt19937& rng, int n) {
  std::set<std::string> words;
  while (static_cast<int>(words.size()) < n) {
    std::string w;
    for (int l = 3 + static_cast<int>(rng() % 9); l > 0; --l)
      w += static_cast<char>('a' + rng() % 8);
    words.insert(w);
  }
  return {words.begin(), words.end()};
}

// `word` with up to two letters changed, dropped or doubled.
std::string misspelt(std::mt19937& rng, std::string word) {
  for (int edits = static_cast<int>(rng() % 3); edits > 0 && word.size() > 2; --edits) {
    const size_t at = rng() % word.size();
    switch (rng() % 3) {
      case 0:
        word[at] = static_cast<char>('a' + rng() % 8);
        break;
      case 1:
        word.erase(at, 1);
        break;
      default:
        word.insert(at, 1, word[at]);
    }
  }
  return word;
}

using tera_test::answer_of;

// Seeded words and misspellings of some of them, the queries.
struct WordSet {
  std::vector<std::string> words;
  std::vector<std::string> queries;
};

WordSet seeded_set(unsigned seed) {
  std::mt19937 rng(seed);
  WordSet set{seeded_words(rng, 3000), {}};
  for (int i = 0; i < kQueries; ++i)
    set.queries.push_back(misspelt(rng, set.words[rng() % set.words.size()]));
  return set;
}

using Recall = std::function<std::string(const std::string&)>;

// Every thread asks every query (each from its own starting point, so different recalls
// overlap); the answers that differ from the single thread's, as "thread query" lines.
std::vector<std::string> racing_answers(const std::vector<std::string>& queries,
                                        const Recall& recall,
                                        const std::vector<std::string>& expected) {
  std::vector<std::vector<std::string>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < queries.size(); ++k) {
        const size_t q = (k + 7 * static_cast<size_t>(t)) % queries.size();
        if (recall(queries[q]) != expected[q])
          wrong[t].push_back(std::to_string(t) + " " + queries[q]);
      }
    });
  for (std::thread& t : threads) t.join();
  std::vector<std::string> all;
  for (const auto& w : wrong) all.insert(all.end(), w.begin(), w.end());
  return all;
}

struct Build {
  const char* name;
  std::function<std::unique_ptr<TeraEdit>(const std::vector<edit_test::Line>&, const TeraMap*)>
      build;
  int options;  // of the recall
};

TEST(TeraWordIndexThreads, EditIndexRecallsSideBySideGiveOneThreadsAnswers) {
  const WordSet set = seeded_set(29);
  const std::vector<std::string>& words = set.words;
  const std::vector<std::string>& queries = set.queries;
  TeraMap map(TeraMap::get_nospace_map());
  const auto lines = edit_test::numbered(words);
  const Build builds[] = {
      {"coded", [](const auto& l, const TeraMap* m) { return edit_test::build(l, m); }, 0},
      {"plain",
       [](const auto& l, const TeraMap* m) {
         return edit_test::build(l, m, TeraEdit::kPlainModules);
       },
       TeraEval::TRANSPOSE},
      {"filtered",
       [](const auto& l, const TeraMap* m) {
         auto index = std::make_unique<TeraEdit>();
         edit_test::VectorReader reader(l);
         EXPECT_GE(index->make(&reader, m, 3, 0, 0, 0, nullptr, nullptr), 0);
         return index;
       },
       0},
      {"phonetic",
       [](const auto& l, const TeraMap* m) {
         edit_test::VowelFree vowels;
         auto index = std::make_unique<TeraEdit>(m, &vowels);
         edit_test::VectorReader reader(l);
         EXPECT_GE(index->make(&reader, m, 0, 0, 0, 0, nullptr, nullptr), 0);
         return index;
       },
       0},
  };
  for (const Build& s : builds) {
    const std::unique_ptr<TeraEdit> index = s.build(lines, &map);
    ASSERT_GT(index->num_entries(), 0) << s.name;
    const Recall recall = [&](const std::string& q) {
      TeraResult result(q.c_str(), 120, 50, 255, nullptr);
      const int rc = index->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                                   s.options, 60, nullptr);
      return answer_of(rc, result);
    };
    // The single thread's answers from a fresh copy of the index: the lazily made parts of
    // the shared one are then first made while the threads race.
    const std::unique_ptr<TeraEdit> alone = s.build(lines, &map);
    std::vector<std::string> expected;
    int found = 0;
    for (const std::string& q : queries) {
      TeraResult result(q.c_str(), 120, 50, 255, nullptr);
      const int rc = alone->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                                   s.options, 60, nullptr);
      expected.push_back(answer_of(rc, result));
      found += expected.back().find('|') != std::string::npos;
    }
    EXPECT_GT(found, kQueries / 2) << s.name;  // the queries find something
    EXPECT_EQ(racing_answers(queries, recall, expected), std::vector<std::string>{}) << s.name;
  }
}

TEST(TeraWordIndexThreads, AutomatonRecallsSideBySideGiveOneThreadsAnswers) {
  const WordSet set = seeded_set(31);
  const std::vector<std::string>& words = set.words;
  const std::vector<std::string>& queries = set.queries;
  TeraMap map(TeraMap::get_nospace_map());
  edit_test::VectorReader reader(edit_test::numbered(words));
  TeraAuto index;
  ASSERT_GT(index.make(&reader, &map, 70, TeraAuto::BIDIRECT, nullptr, nullptr, nullptr), 0);
  struct Lookup {
    const char* name;
    Recall run;
  };
  const Lookup lookups[] = {
      {"recall 1",
       [&](const std::string& q) {
         TeraResult r(q.c_str(), 0, 100000, 255, nullptr);
         const int rc =
             index.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 1, 0, nullptr, 100);
         return answer_of(rc, r);
       }},
      {"recall 2",
       [&](const std::string& q) {
         TeraResult r(q.c_str(), 0, 100000, 255, nullptr);
         const int rc =
             index.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 2, 0, nullptr, 100);
         return answer_of(rc, r);
       }},
      {"interval",
       [&](const std::string& q) {
         TeraResult r(q.substr(0, 3).c_str(), 0, 100000, 255, nullptr);
         return answer_of(index.interval(&r, 0, true), r);
       }},
  };
  for (const Lookup& l : lookups) {
    std::vector<std::string> expected;
    for (const std::string& q : queries) expected.push_back(l.run(q));
    EXPECT_EQ(racing_answers(queries, l.run, expected), std::vector<std::string>{}) << l.name;
  }
}

}  // namespace
