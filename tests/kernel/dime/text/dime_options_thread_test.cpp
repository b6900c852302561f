// The option parsers are shared by every method of a class: threads that configure methods at
// once (two bases loaded together) must each get exactly the values of their own string.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/text/dime_edit_method.h"
#include "testing/tera_maps.h"

TEST(DimeOptionsThreads, ConcurrentConfigurationsKeepTheirOwnValues) {
  const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  // Thread t writes slot t alone and the main thread reads after the joins, so plain ints are
  // enough.
  std::vector<int> mixed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      DimeEditMethod m;
      // Odd and even threads set different options, so a value leaking across shows up as a
      // default that changed. Thread 1 expects weight 11 and 101 candidates but the default
      // minimum 190. Thread 2 expects minimum 152 but the defaults 50 and 2500.
      const std::string recall = t % 2 ? "-no_glob -orig_weight " + std::to_string(10 + t) +
                                             " -num_cands " + std::to_string(100 + t)
                                       : "-eval_type prefix -min_value " + std::to_string(150 + t);
      const std::string build = "-refine " + std::to_string(500 + t) +
                                (t % 2 ? " -compact -filter 0" : " -alias a" + std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
        // The same method object is configured again in each round, so a parse must also give the
        // same values on top of its own earlier ones.
        if (m.configure_recall_options(recall.c_str()) < 0 ||
            m.configure_build_options(build.c_str(), map.get()) < 0) {
          ++mixed[t];
          continue;
        }
        const DimeEditRecallOptions& o = m.recall_options();
        const bool odd = t % 2;
        // Options absent from a thread's strings are checked against their defaults as well, down
        // to the null alias file of the odd threads.
        const bool same =
            o.no_glob == odd && o.orig_weight == (odd ? 10 + t : 50) &&
            o.common.num_cands == (odd ? 100 + t : 2500) &&
            o.common.min_value == (odd ? 190 : 150 + t) &&
            o.eval_type == (odd ? TeraEval::LEVENSHTEIN : TeraEval::PREFIX) &&
            m.refine() == 500 + t && m.filter() == (odd ? 0 : 3) &&
            (odd ? m.alias_file() == nullptr
                 : m.alias_file() && std::string(m.alias_file()) == "a" + std::to_string(t));
        if (!same) ++mixed[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mixed[t], 0) << "thread " << t;
}
