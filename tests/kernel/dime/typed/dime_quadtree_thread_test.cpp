/*
 * Shares one memory-mapped quadtree between four threads and checks that their searches give the
 * answers recorded beforehand by a single thread. The test builds a tree from random points, dumps
 * it to a temporary file and maps that file into a second tree, which serves all searches.
 * search() gives each call its own TeraResult and returns a sorted list of plain tuples, so
 * answers compare by value whatever order the tree reported them in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_wrap.h"
#include "kernel/dime/typed/dime_quadtree.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/temp_dir.h"

namespace {

using Found = std::vector<std::tuple<int, int, std::string>>;

Found search(const DimeQuadTree& tree, const DimeBox& box, double sigma) {
  TeraResult result("q", 150, 1000000, 255, nullptr);
  tree.find(&result, box, sigma, 1, {0, 0}, {1, 1});
  Found out;
  for (TeraCandGroup* g = result.groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) out.emplace_back(g->qual, c->num, c->string);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A loaded tree is only read by a search: four threads on one mapped tree give the answers of
// one thread.
TEST(DimeQuadTreeThreads, SearchesOnOneMappedTreeAgree) {
  std::mt19937 rng(4);
  std::vector<int64_t> indexes;
  for (int i = 0; i < 3000; ++i)
    indexes.push_back(DimeCord(static_cast<int32_t>(rng() % 500), static_cast<int32_t>(rng() % 500))
                          .get_index(9));
  std::sort(indexes.begin(), indexes.end());
  DimeQuadTree built;
  // Points are drawn from 250000 cells and may coincide; a return of 3000 means repeated indexes
  // count too.
  ASSERT_EQ(built.make(indexes.data(), static_cast<int>(indexes.size())), 3000);
  TempDir dir;
  const std::string path = dir.file("tree");
  ASSERT_EQ(built.dump(path.c_str(), nullptr), 0);
  DimeQuadTree tree;
  ASSERT_EQ(tree.load(path.c_str(), AceWrap::kMap, nullptr), 0);

  std::vector<DimeBox> boxes;
  // Corners reach 519 while points stop at 499, so boxes may lie partly or wholly outside the
  // data.
  for (int i = 0; i < 40; ++i) {
    DimeCord a(static_cast<int32_t>(rng() % 520), static_cast<int32_t>(rng() % 520));
    boxes.push_back(DimeBox(a, DimeCord(a.x + static_cast<int32_t>(rng() % 9), a.y)));
  }
  const double sigma = DimeCord::half_dist_sigma(6);
  std::vector<Found> expected;
  for (const DimeBox& b : boxes) expected.push_back(search(tree, b, sigma));

  // Each thread writes its own counter, so no lock is needed, and the counters are read after the
  // joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread t starts at box t, so the threads tend to be on different boxes at once; each runs
      // 5 * 40 = 200 searches.
      for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < boxes.size(); ++i)
          if (search(tree, boxes[(i + t) % boxes.size()], sigma) !=
              expected[(i + t) % boxes.size()])
            ++mismatches[t];
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}
