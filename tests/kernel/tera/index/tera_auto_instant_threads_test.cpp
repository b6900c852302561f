// Lookups of one instant automaton index from many threads over one active record, while
// another process appends and publishes: every answer is the record's, whether the walks share
// the record's cache (written lazily by whichever thread first needs a state), fill it past its
// budget on the way or walk the trie directly once it is full.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/child_process.h"
#include "testing/result_answer.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kThreads = 8;
constexpr uint32_t kMemory = 1u << 22;

std::string random_word(std::mt19937& rng) {
  std::string w;
  for (int l = 2 + static_cast<int>(rng() % 7); l > 0; --l) w += static_cast<char>('a' + rng() % 6);
  return w;
}

using tera_test::answer_of;

std::unique_ptr<TeraResult> result_for(const std::string& query) {
  return std::make_unique<TeraResult>(query.c_str(), 0, 100000, 255, nullptr);
}

struct Lookup {
  const char* name;
  std::function<std::string(TeraAutoInstant&, const std::string&)> run;
};

const std::vector<Lookup>& lookups() {
  static const std::vector<Lookup> all = {
      {"exact",
       [](TeraAutoInstant& index, const std::string& q) {
         auto r = result_for(q);
         return answer_of(index.exact(r.get(), 0), *r);
       }},
      {"recall 1",
       [](TeraAutoInstant& index, const std::string& q) {
         auto r = result_for(q);
         int rc =
             index.recall(r.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 1, 0, nullptr, 100);
         return answer_of(rc, *r);
       }},
      {"recall 2",
       [](TeraAutoInstant& index, const std::string& q) {
         auto r = result_for(q);
         int rc =
             index.recall(r.get(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 2, 0, nullptr, 100);
         return answer_of(rc, *r);
       }},
      {"interval",
       [](TeraAutoInstant& index, const std::string& q) {
         auto r = result_for(q.substr(0, 2));
         return answer_of(index.interval(r.get(), 0, false), *r);
       }},
      {"complete",
       [](TeraAutoInstant& index, const std::string& q) {
         char* texts[6] = {};
         int n = index.complete(q.substr(0, 1).c_str(), 6, texts);
         std::string out = "rc " + std::to_string(n);
         for (char*& t : texts) {
           if (t) out += std::string("|") + t;
           std::free(t);
         }
         return out;
       }},
      {"recall_s",
       [](TeraAutoInstant& index, const std::string& q) {
         auto r = result_for(q + " " + q.substr(1));
         return answer_of(index.recall_s(r.get(), TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr),
                          *r);
       }},
  };
  return all;
}

// Runs every lookup on every query from kThreads threads at once, each starting at another
// query; the mismatches against `expected` (at most a few per thread).
std::vector<std::string> run_threads(TeraAutoInstant& index,
                                     const std::vector<std::string>& queries,
                                     const std::vector<std::string>& expected) {
  std::vector<std::string> faults[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const size_t n = queries.size();
      for (size_t step = 0; step < n && faults[t].size() < 3; ++step) {
        const size_t q = (step + t * n / kThreads) % n;
        for (size_t l = 0; l < lookups().size(); ++l) {
          std::string got = lookups()[l].run(index, queries[q]);
          if (got != expected[q * lookups().size() + l])
            faults[t].push_back(std::string(lookups()[l].name) + " '" + queries[q] + "': " + got);
        }
      }
    });
  for (std::thread& th : threads) th.join();
  std::vector<std::string> all;
  for (auto& f : faults) all.insert(all.end(), f.begin(), f.end());
  return all;
}

TEST(TeraAutoInstantThreads, EightThreadsAnswerAsOneWhileRecordsArePublished) {
  TempDir dir;
  const std::string base = dir.file("shared");
  std::mt19937 rng(6007);
  AceFileMapMem mem(base.c_str(), kMemory);
  TeraAutoInstant index(nullptr, &mem, TeraAutoInstant::kBidirect);
  AceSnapshotShare share;
  ASSERT_EQ(index.ext_create(), 0);
  ASSERT_EQ(share.create(&mem, &index), 0);
  ASSERT_EQ(mem.commit(), 0);
  std::vector<std::string> words;
  for (uint32_t id = 1; id <= 1000; ++id) {
    words.push_back(random_word(rng));
    ASSERT_GE(index.append_entry(id, words.back().c_str()), 0);
  }
  ASSERT_NE(index.publish(&share), AceFileMapMem::kNone);

  // Entries and words that may be none.
  std::vector<std::string> queries;
  for (int k = 0; k < 5; ++k) queries.push_back(words[k * 197]);
  for (int k = 0; k < 5; ++k) queries.push_back(random_word(rng));

  // A cache over budget from the start: every lookup walks the trie directly, on one thread.
  index.set_cache_budget(0);
  Snapshot* record = share.copy();
  ASSERT_NE(record, nullptr);
  ASSERT_GE(share.activate(record), 0);
  std::vector<std::string> expected;
  for (const std::string& q : queries)
    for (const Lookup& l : lookups()) expected.push_back(l.run(index, q));
  int found = 0;
  for (size_t q = 0; q < queries.size(); ++q) found += expected[q * lookups().size()] != "rc 0";
  ASSERT_GT(found, 0);

  // Another process appends and publishes all along; the record active here stays as it was.
  ChildProcess writer([&](ChildProcess&) {
    AceFileMapMem w_mem(base.c_str(), kMemory);
    TeraAutoInstant w_index(nullptr, &w_mem, TeraAutoInstant::kBidirect);
    AceSnapshotShare w_share;
    if (w_index.ext_load() != 0 || w_share.load(&w_mem, &w_index) != 0) return 2;
    std::mt19937 w_rng(17);
    for (uint32_t k = 0; k < 3000; ++k) {
      if (w_index.append_entry(100000 + k, random_word(w_rng).c_str()) < 0) return 3;
      if (k % 25 == 0 && w_index.publish(&w_share) == AceFileMapMem::kNone) return 4;
    }
    return 0;
  });

  struct Phase {
    const char* name;
    size_t budget;
  };
  // A fresh shared cache per phase: one that holds everything, and one that fills while the
  // threads walk it, after which they walk the trie directly.
  using Cache = TeraAutoInstantData::InstantTransCache;
  const size_t one_block =
      Cache::kBlockBytes + index.forward()->trie.overflow_capacity * sizeof(uint32_t);
  const Phase phases[] = {{"shared cache", Cache::kDefaultBudget},
                          {"cache filling up", one_block + 1}};
  for (const Phase& phase : phases) {
    share.release();
    SnapshotIter cleaner(record);
    index.clean_snapshot(&cleaner);
    index.set_cache_budget(phase.budget);
    ASSERT_GE(share.activate(record), 0);
    Cache* cache = index.forward()->cache();
    ASSERT_NE(cache, nullptr);
    EXPECT_FALSE(cache->full()) << phase.name;
    std::vector<std::string> faults = run_threads(index, queries, expected);
    EXPECT_TRUE(faults.empty()) << phase.name << ": " << faults.size() << " faults, first "
                                << (faults.empty() ? "" : faults.front());
    EXPECT_EQ(cache->full(), phase.budget == one_block + 1) << phase.name << " " << cache->bytes();
  }
  EXPECT_EQ(writer.wait(), 0);
  share.release();
  share.discard(record);
}

}  // namespace
