// The evaluation-only methods on several threads: queries made and scored at once on one method
// give exactly the qualities and displays of one thread alone.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/result/tera_query.h"

namespace {

// One method to test: the name it is created by, its recall options, and the inputs. The threads
// share one instance of it and only read it, so it needs no lock.
struct Work {
  const char* method;
  const char* recall;
  std::vector<std::string> queries;
  std::vector<std::string> values;
};

// Every query in every call against every value: qualities, then displays.
std::vector<std::string> answers(DastBaseMethod& m, const Work& w) {
  const DastOptions::Call calls[] = {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                     DastOptions::DETECT, DastOptions::DETECT2};
  std::vector<std::string> out;
  AceAttach arena;
  for (const std::string& q : w.queries)
    for (DastOptions::Call call : calls) {
      // The method is shared by the threads, but the query made from it and the arena stay local
      // to this call. What runs concurrently on shared state is therefore eval and whatever the
      // queries read from the method.
      TeraQueryRef query = m.eval(call, q.c_str(), nullptr);
      for (const std::string& v : w.values) {
        out.push_back(std::to_string(query->compare(v.c_str())));
        const char* shown = query->display(v.c_str(), &arena);
        // A null display is recorded as text, because a std::string must not be built from a null
        // pointer and a null answer still has to be compared.
        out.push_back(shown ? shown : "<null>");
      }
      // The displays were copied into out above, so their arena memory can go before the next
      // query.
      arena.release();
    }
  return out;
}

TEST(DimeEvalMethodThreads, FourThreadsGiveTheSingleThreadAnswers) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> coord(-3000, 3000), number(1, 40), letter(0, 4);
  Work geo{"geometric", "-xunit 10 -yunit 20 -half_complete 7", {}, {}};
  Work premise{"premise", "-use_lcs -extension_penalty", {}, {}};
  for (int i = 0; i < 12; ++i) {
    geo.queries.push_back(std::to_string(coord(rng)) + "," + std::to_string(coord(rng)) + ";" +
                          std::to_string(coord(rng)) + "," + std::to_string(coord(rng)));
    premise.queries.push_back(std::to_string(number(rng)) +
                              std::string(1, char('a' + letter(rng))));
  }
  for (int i = 0; i < 60; ++i) {
    geo.values.push_back(std::to_string(coord(rng)) + "," + std::to_string(coord(rng)));
    const int n = number(rng);
    // Every third value is a range whose upper end is at least one above its lower, as number
    // starts at 1. The others end in an upper-case letter, while the queries use lower-case ones.
    premise.values.push_back(i % 3 == 0
                                 ? std::to_string(n) + "-" + std::to_string(n + number(rng))
                                 : std::to_string(n) + std::string(1, char('A' + letter(rng))));
  }
  for (const Work* w : {&geo, &premise}) {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create(w->method));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->configure_build_options("", nullptr), 0);
    ASSERT_EQ(m->configure_recall_options(w->recall), 0);
    ASSERT_EQ(m->is_parallelizable(), 1);
    // Computed before any thread starts and only read afterwards, so the threads can compare
    // against it without a lock.
    const std::vector<std::string> single = answers(*m, *w);
    // One slot per thread: each thread writes its own element, and the counts are read after the
    // joins.
    std::vector<int> differ(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round)
          if (answers(*m, *w) != single) ++differ[static_cast<size_t>(t)];
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
      EXPECT_EQ(differ[static_cast<size_t>(t)], 0) << w->method << " thread " << t;
  }
}

}  // namespace
