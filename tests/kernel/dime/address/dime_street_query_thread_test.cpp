// The STREET method's query under the record layer's parallel evaluation: the parts share the
// field's one query, so threads compare through a query whose prefix and suffix words are not
// built yet. Every thread must see the answers of a query compared on one thread.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/address/dime_street_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_map_config.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

constexpr int kThreads = 4;

std::unique_ptr<DimeStreetMethod> built_street(const TempDir& dir, TeraMap* map,
                                               CaptureReporter* rep) {
  std::ofstream(dir.file("affixes.txt"), std::ios::binary)
      << "strasse\nstr.\nweg\nallee\nstraße\nplatz\ngasse\nring\n";
  std::ofstream(dir.file("suffix.txt"), std::ios::binary) << "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\n";
  TeraMapConfig config("utf-8");
  config.set_tokens("0-9A-Z");
  config.map_upper();
  config.expand_umlauts();
  EXPECT_EQ(config.compile_map(map), 0);
  auto m = std::make_unique<DimeStreetMethod>();
  const std::string options =
      "-affix_file " + dir.file("affixes.txt") + " -grammar_file " + dir.file("suffix.txt");
  EXPECT_EQ(m->configure_build_options(options.c_str(), map), 0);
  const std::vector<edit_test::Line> streets = {
      {"Lindenweg", 1},      {"Hauptstrasse", 2}, {"Schillerallee", 3}, {"Birkenweg", 4},
      {"Rosental", 5},       {"Hauptstraße", 6},  {"Lindenstrasse", 7}, {"Müllerstraße", 8},
      {"Am Lindenplatz", 9}, {"Ringgasse", 10}};
  edit_test::VectorReader reader(streets);
  EXPECT_EQ(m->make(&reader, 0, rep, "STREET"), 0);
  return m;
}

TEST(DimeStreetQueryThreads, ThreadsCompareThroughOneFreshQuery) {
  TempDir dir;
  TeraMap map;
  CaptureReporter rep;
  std::unique_ptr<DimeStreetMethod> m = built_street(dir, &map, &rep);
  const char* queries[] = {"Lindenwg", "Hauptstr.", "Schilerallee", "Müllerstrase", "Lindenplatz"};
  const DastOptions::Call calls[] = {DastOptions::APPROX, DastOptions::COMPLETE};
  constexpr uint32_t kIds = 10;
  for (const char* text : queries)
    for (DastOptions::Call call : calls) {
      TeraQueryRef alone = m->eval(call, text, &rep);
      ASSERT_TRUE(alone) << text;
      std::vector<int> expected;
      for (uint32_t id = 1; id <= kIds; ++id) expected.push_back(alone->compare(id));
      // Rounds of fresh queries, so the threads meet on words not built yet.
      for (int round = 0; round < 20; ++round) {
        TeraQueryRef shared = m->eval(call, text, &rep);
        ASSERT_TRUE(shared) << text;
        std::vector<int> wrong(kThreads, 0);
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> running;
        for (int t = 0; t < kThreads; ++t)
          running.emplace_back([&, t] {
            // All start together, each walking the ids from another start.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (uint32_t k = 0; k < kIds; ++k) {
              const uint32_t i = (k + static_cast<uint32_t>(t) * 3) % kIds;
              if (shared->compare(i + 1) != expected[i]) ++wrong[static_cast<size_t>(t)];
            }
          });
        for (auto& th : running) th.join();
        ASSERT_EQ(wrong, std::vector<int>(kThreads, 0)) << text << " round " << round;
      }
    }
}

}  // namespace
