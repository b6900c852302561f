/*
 * Builds colour trees from text lines and compares what they recall with a brute force over the
 * same colours, with hand-worked qualities, and with the same tree after a save and a read. Lines
 * pass through a DimeColorReader into the tree; a recall fills a TeraResult, which is flattened
 * into sorted tuples so that comparisons don't depend on answer order. The file-block tests save a
 * tree to bytes, sometimes after replacing one of its maps, and check that read restores it or
 * refuses it and leaves an empty tree.
 */
#include "kernel/dime/typed/dime_color_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_file.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

using edit_test::Line;
using edit_test::VectorReader;

// The reader and the tree must get the same space, since stored words are compared with queries
// without conversion. init comes before make, which takes its lines from the reader. The optional
// made receives make's return value, which the tests below expect to equal the number of leaves,
// not of colours.
std::unique_ptr<DimeColorTree> make_tree(const std::vector<Line>& lines, int space,
                                         AceReporter* rep = nullptr, int* made = nullptr) {
  auto tree = std::make_unique<DimeColorTree>();
  VectorReader inner(lines);
  DimeColorReader reader(&inner, nullptr, space, rep);
  tree->init(space);
  AceAttach arena;
  const int n = tree->make(&reader, rep, &arena);
  if (made) *made = n;
  return tree;
}

// (record info, candidate text, quality), sorted: what a recall answered.
using Pairs = std::vector<std::tuple<uint32_t, std::string, int>>;

// A missing id list counts as record 0 and a missing text as "", so results of evaluate, which
// carry no text, can be compared in the same way.
Pairs pairs_of(const TeraResult& result) {
  Pairs out;
  for (auto it = result.begin(); it != result.end(); ++it) {
    const uint32_t* ids = nullptr;
    it->get(&ids);
    out.emplace_back(ids ? ids[0] : 0, it->string ? it->string : "",
                     static_cast<int>(it.group().qual));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// half is the distance beyond radius at which quality drops to 127: half 32 gives the divisor
// 1477. The default limits are wide open, so a test that passes none sees every colour the tree
// answers. A failed recall is reported here, but the pairs are still returned.
Pairs recall(const DimeColorTree& tree, uint32_t query, int half, int radius, int lum,
             int min_value = 0, int num_cands = 100000, int max_dist = 255) {
  TeraResult result("q", min_value, num_cands, max_dist, nullptr);
  EXPECT_EQ(tree.recall(&result, query, DimeColor::divisor(half), radius, lum), 0);
  return pairs_of(result);
}

std::string printed(uint32_t word, int space) {
  char text[DimeColor::kPrintSize];
  DimeColor::print_to(text, word, space);
  return text;
}

// A random colour text: "#rrggbb", or "^h,s,v" now and then.
std::string random_color(std::mt19937& rng) {
  char text[32];
  // About one text in five is HSV, so a tree in either space also has to convert some of its
  // input.
  if (rng() % 5 == 0)
    std::snprintf(text, sizeof text, "^%u,%u,%u", static_cast<unsigned>(rng() % 361),
                  static_cast<unsigned>(rng() % 101), static_cast<unsigned>(rng() % 101));
  else
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rng() & 0xFFFFFF));
  return text;
}

// The central property: the two-byte pre-filter of the recall loses nothing. Whatever the
// result's limits, the recall's pairs are exactly the stored pairs whose full three-component
// quality reaches the result's final threshold, at those qualities.
TEST(DimeColorTree, RecallEqualsBruteForceOverAllPairs) {
  std::mt19937 rng(117);
  // Odd fields use HSV and even ones RGB. The generator runs on between fields, so both trees of
  // one space hold different data.
  for (int field = 0; field < 4; ++field) {
    const int space = field % 2 ? DimeColor::kHsv : DimeColor::kRgb;
    // A few hundred colours, clustered so that queries find neighbours, records with one,
    // two or no valid colour.
    std::vector<std::string> palette;
    const uint32_t centre = rng() & 0xFFFFFF;
    for (int i = 0; i < 150; ++i) {
      if (i % 3 == 0) {
        palette.push_back(random_color(rng));
        continue;
      }
      char text[16];
      auto near = [&](int shift) {
        // Two of three palette entries lie within 30 of the centre in each channel; the clamp
        // keeps each at two hex digits.
        return std::clamp(
            static_cast<int>(centre >> shift & 0xFF) + static_cast<int>(rng() % 61) - 30, 0, 255);
      };
      std::snprintf(text, sizeof text, "#%02x%02x%02x", near(16), near(8), near(0));
      palette.push_back(text);
    }
    std::vector<Line> lines;
    for (uint32_t record = 1; record <= 250; ++record) {
      // A record gets 0 to 3 lines, and one line in 17 or so is a text the parser refuses, so some
      // records end up with no stored colour.
      const int n = static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k)
        lines.push_back({rng() % 17 == 0 ? "no colour" : palette[rng() % palette.size()], record});
    }
    // The stored pairs in the tree's space, as a brute force sees them.
    std::vector<std::pair<uint32_t, uint32_t>> stored;  // (word, record)
    for (const Line& l : lines) {
      // The brute force drops the texts that throw, just as the tree must leave them out;
      // otherwise the two sides would start from different pairs.
      try {
        stored.emplace_back(DimeColor::res_colorname(l.text.c_str(), nullptr, space).word, l.id);
      } catch (const AceException&) {
      }
    }
    auto tree = make_tree(lines, space);
    for (int lum : {0, 60, 100})
      for (int radius : {0, 10})
        for (int half : {8, 16, 32, 64}) {
          for (int q = 0; q < 3; ++q) {
            // The first query is a stored word, so at least one pair has distance 0; the other two
            // are random and may have no near neighbour.
            const uint32_t query =
                q == 0 ? stored[rng() % stored.size()].first
                       : DimeColor::res_colorname(random_color(rng).c_str(), nullptr, space).word;
            struct Limits {
              int min_value, num_cands, max_dist;
            };
            // The first limits cut nothing, the second combine a high minimum with a smaller
            // max_dist, and the third allow so few candidates that the threshold can rise during
            // the recall.
            for (const Limits& lim :
                 {Limits{0, 1000000, 255}, Limits{190, 250, 65}, Limits{120, 7, 255}}) {
              TeraResult result("q", lim.min_value, lim.num_cands, lim.max_dist, nullptr);
              const double divisor = DimeColor::divisor(half);
              ASSERT_EQ(tree->recall(&result, query, divisor, radius, lum), 0);
              Pairs expected;
              // In RGB the third component counts in full whatever lum is. In HSV lum scales it,
              // and lum 0 drops it, so two colours that differ in value alone are at distance 0.
              const double k = space > 1 ? lum / 100.0 : 1.0;
              for (const auto& [word, record] : stored) {
                // The components sit in the top three bytes; the low byte takes no part in the
                // distance. Each byte is cast to int before subtracting, because an unsigned 0x10
                // - 0x20 would wrap to a huge number.
                const int dx = static_cast<int>(word >> 24) - static_cast<int>(query >> 24);
                const int dy =
                    static_cast<int>(word >> 16 & 0xFF) - static_cast<int>(query >> 16 & 0xFF);
                const double dv =
                    k * (static_cast<int>(word >> 8 & 0xFF) - static_cast<int>(query >> 8 & 0xFF));
                const int quality =
                    DimeCord::dist2cred(dx * dx + dy * dy + dv * dv, divisor, radius);
                // The minimum is read from the result after the recall. Testing against
                // lim.min_value instead would expect pairs that the candidate limit has already
                // cut.
                if (quality >= result.min_value)
                  expected.emplace_back(record, printed(word, space), quality);
              }
              std::sort(expected.begin(), expected.end());
              ASSERT_EQ(pairs_of(result), expected)
                  << "space " << space << " lum " << lum << " radius " << radius << " half " << half
                  << " query " << std::hex << query << std::dec << " limits " << lim.min_value
                  << "/" << lim.num_cands << "/" << lim.max_dist;
            }
          }
        }
  }
}

TEST(DimeColorTree, QualitiesAroundRedInRgb) {
  auto tree =
      make_tree({{"#ff0a00", 1}, {"#ff1400", 2}, {"#ff1e00", 3}, {"#ff2a00", 4}, {"#00ff00", 5}},
                DimeColor::kRgb);
  // The query is pure red, so the green byte is the distance: 10, 20, 30 and 42. Less the radius
  // of 10 this leaves 0, 10, 20 and 32, and 32 is the half distance, hence 127. Green is far
  // enough away to miss even a minimum of 1.
  EXPECT_EQ(
      recall(*tree, 0xFF000001, 32, 10, 60, 1),
      (Pairs{{1, "#ff0a00", 255}, {2, "#ff1400", 238}, {3, "#ff1e00", 194}, {4, "#ff2a00", 127}}));
  // The default minimum of the method keeps the first three.
  EXPECT_EQ(recall(*tree, 0xFF000001, 32, 10, 60, 190).size(), 3u);
}

TEST(DimeColorTree, LeavesColourIdsAndRecords) {
  int made = 0;
  // Two colours differing only in blue, a third elsewhere, and one colour on two records.
  auto tree = make_tree({{"#102030", 1}, {"#102040", 2}, {"#ffffff", 3}, {"#102030", 4}},
                        DimeColor::kRgb, nullptr, &made);
  EXPECT_EQ(made, 2);
  // Leaves are split by the first two components alone. #102030 and #102040 differ in the third,
  // so they share leaf 0 while keeping separate colour ids.
  ASSERT_EQ(tree->quadTree.num_leaves, 2);
  ASSERT_EQ(tree->num_colors(), 3);
  const AceIdMap::Ids shared = tree->quadHandle->get(0);
  ASSERT_EQ(shared.count, 2);
  EXPECT_EQ(shared.ids[0], 0u);
  EXPECT_EQ(shared.ids[1], 1u);
  // Colour id 0 (#102030) holds both of its records, in input order.
  const AceIdMap::Ids pairs = tree->infoHandle->get(0);
  // The list is flat, word then record, so two records make four values. The stored word ends in
  // 0xFF, not in the 1 that the query word below carries.
  ASSERT_EQ(pairs.count, 4);
  EXPECT_EQ(pairs.ids[0], 0x102030FFu);
  EXPECT_EQ(pairs.ids[1], 1u);
  EXPECT_EQ(pairs.ids[3], 4u);
  // Record 2 lies in the same leaf but is 16 away in blue, so its quality misses 250: the full
  // distance still decides within a leaf.
  EXPECT_EQ(recall(*tree, 0x10203001, 32, 0, 60, 250),
            (Pairs{{1, "#102030", 255}, {4, "#102030", 255}}));
  // Every record from 0 up to the largest has a key; record 3 has colour id 2 at weight 255.
  const AceIdMap::Ids three = tree->entries_of(3);
  ASSERT_EQ(three.count, 1);
  EXPECT_EQ(three.ids[0], 2u << 8 | 0xFF);
  EXPECT_EQ(tree->entries_of(0).count, 0);
}

TEST(DimeColorTree, RecordsWithoutAValidColourHaveNoEntries) {
  CaptureReporter rep;
  auto tree = make_tree({{"#ff0000", 1}, {"nope", 2}, {"#00ff00", 7}, {"#0000ff", 3}, {"xx", 9}},
                        DimeColor::kHsv, &rep);
  EXPECT_NE(rep.all().find("nope is not a known color name, skipping.\n"), std::string::npos)
      << rep.all();
  EXPECT_NE(rep.all().find("xx is not a known color name, skipping.\n"), std::string::npos);
  EXPECT_NE(rep.all().find("Building Color Tree\n"), std::string::npos);
  // Record 7 came after the first gap in the numbering: it still has its colour.
  for (uint32_t info : {1u, 3u, 7u}) EXPECT_EQ(tree->entries_of(info).count, 1) << info;
  // Records 0 and 4 never occur in the input, 2 and 9 had refused texts, and 100 lies past the
  // largest record; each must give an empty list.
  for (uint32_t info : {0u, 2u, 4u, 9u, 100u}) EXPECT_EQ(tree->entries_of(info).count, 0) << info;
  // In HSV a value difference of 100 counts 60 with lum weight 60.
  auto greys = make_tree({{"#646464", 1}, {"#c8c8c8", 2}}, DimeColor::kHsv);
  TeraResult result("q", 0, 100, 255, nullptr);
  EXPECT_SETUP(greys->recall(&result, 0x80806401, DimeColor::divisor(32), 0, 60));
  // Both chroma bytes of a grey are 128, so value alone counts: (200 - 100) * 0.6 = 60, squared
  // 3600. The texts show percentages of 255, so 100 prints as 39 and 200 as 78.
  EXPECT_EQ(pairs_of(result),
            (Pairs{{1, "(0,0,39)", 255}, {2, "(0,0,78)", DimeCord::dist2cred(3600, 1477, 0)}}));
}

TEST(DimeColorTree, AFieldOfNoColoursIsEmpty) {
  CaptureReporter rep;
  int made = -1;
  // All three texts are refused: a name without a dictionary, an empty text, and a hue above 360.
  auto tree = make_tree({{"red", 1}, {"", 2}, {"^400,1,1", 3}}, DimeColor::kHsv, &rep, &made);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(tree->num_colors(), 0);
  EXPECT_EQ(tree->quadTree.num_leaves, 0);
  // Making a tree from nothing still creates the leaf map, with no keys. The unbuilt tree below
  // has had neither init nor make, and its recall must also return 0 with no pairs.
  ASSERT_TRUE(tree->quadHandle);
  EXPECT_EQ(tree->quadHandle->numKeys, 0u);
  EXPECT_TRUE(recall(*tree, 0x80808001, 64, 10, 60).empty());
  DimeColorTree unbuilt;
  EXPECT_TRUE(recall(unbuilt, 0x80808001, 64, 10, 60).empty());
}

TEST(DimeColorTree, HistogramMeanAndSum) {
  using E = DimeColorTree::HistEntry;
  // Record 4: qualities 200 (weight 255) and 100 (weight 51); record 6: 255 twice at full
  // weight; record 8: quality 0; then the end mark, after which nothing counts.
  const E entries[] = {{4, 200, 255}, {4, 100, 51},        {6, 255, 255}, {6, 255, 255},
                       {8, 0, 255},   {0xFFFFFFFFu, 0, 0}, {9, 255, 255}};
  struct Case {
    int model;
    Pairs expected;
  };
  const Case cases[] = {
      // Mean: (200 + 20) / 1.2 = 183; 255.
      {0, {{4, "", 183}, {6, "", 255}}},
      // Sum: 220; 510 held at 255.
      {1, {{4, "", 220}, {6, "", 255}}},
  };
  for (const Case& c : cases) {
    TeraResult result("q", 0, 100, 255, nullptr);
    // The count of 7 includes the entry for record 9, so its absence shows that the end mark stops
    // the walk. Record 8 gives no pair although the minimum is 0.
    ASSERT_EQ(DimeColorTree::evaluate(entries, 7, &result, c.model), 0);
    EXPECT_EQ(pairs_of(result), c.expected) << c.model;
  }
  // In the mean model record 4 scores 183 and falls below 200; its sum of 220 would have passed.
  TeraResult high("q", 200, 100, 255, nullptr);
  EXPECT_SETUP(DimeColorTree::evaluate(entries, 7, &high, 0));
  EXPECT_EQ(pairs_of(high), (Pairs{{6, "", 255}}));
}

// --- File block ---------------------------------------------------------------------------------

std::vector<uint8_t> saved(const DimeColorTree& tree) {
  // The tree is saved twice: once to measure the size, then into a buffer with eight spare bytes.
  // The last resize cuts it to what was written, so the block ends at its last real byte, which
  // the truncation test relies on.
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(tree.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 8);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  EXPECT_EQ(tree.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

// The key of each list is its index, and an empty inner list makes a key without ids. The caller
// owns the returned map; the tests hand it straight to a reset.
AceIdMap* map_of(const std::vector<std::vector<uint32_t>>& lists) {
  AceBulk bulk(1000);
  std::vector<AceBulk::List*> slots;
  for (const auto& l : lists) {
    AceBulk::List* list = nullptr;
    // inc takes the address of list, which starts as null, so the pointer is stored in slots only
    // after the last value has gone in.
    for (uint32_t v : l) EXPECT_SETUP(bulk.inc(&list, v));
    slots.push_back(list);
  }
  auto* map = new AceIdMap();
  EXPECT_SETUP(map->build(static_cast<int64_t>(slots.size()), slots.data(), nullptr));
  return map;
}

TEST(DimeColorTree, SavedAndReadInEveryMode) {
  std::mt19937 rng(5);
  std::vector<Line> lines;
  for (uint32_t r = 1; r < 300; ++r) lines.push_back({random_color(rng), r});
  for (int space : {DimeColor::kRgb, DimeColor::kHsv}) {
    auto tree = make_tree(lines, space);
    const std::vector<uint8_t> bytes = saved(*tree);
    TempDir dir;
    const std::string path = dir.file("tree");
    {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      // Closing flushes the buffered bytes, so the mapping below sees the whole block.
      std::fclose(out);
    }
    for (int mode = 0; mode < 2; ++mode) {
      // file is declared before back and so is destroyed after it; a tree that points into the
      // block never outlives it.
      AceFile file;
      if (mode == 0)
        EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
      else
        EXPECT_SETUP(file.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr));
      DimeColorTree back;
      ASSERT_EQ(back.read(&file), 0) << mode;
      EXPECT_EQ(back.space, space);
      // Saving the loaded tree must give the same bytes, which also covers parts of the tree that
      // the sample queries don't reach.
      EXPECT_EQ(saved(back), bytes);
      for (int q = 0; q < 20; ++q) {
        const uint32_t query =
            DimeColor::res_colorname(random_color(rng).c_str(), nullptr, space).word;
        EXPECT_EQ(recall(back, query, 32, 10, 60, 100), recall(*tree, query, 32, 10, 60, 100));
      }
      // Record 300 is one past the largest, so the bounds of the loaded index are compared too.
      for (uint32_t r : {1u, 150u, 299u, 300u})
        EXPECT_EQ(back.entries_of(r).count, tree->entries_of(r).count);
    }
  }
}

TEST(DimeColorTree, ReadRefusesInconsistentTrees) {
  QuietReporter quiet;
  // Colour ids follow the input: 0 and 1 share the first leaf and 2 has the second. The damaged
  // maps below are variations of this layout.
  auto base = [] {
    return make_tree({{"#102030", 1}, {"#102040", 2}, {"#ffffff", 3}}, DimeColor::kRgb);
  };
  {
    // The intact tree loads.
    auto t = base();
    // This control shows that the refusals below come from the damage, not from saving and reading
    // as such.
    const auto bytes = saved(*t);
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    DimeColorTree back;
    ASSERT_EQ(back.read(&file), 0);
  }
  struct Damage {
    const char* what;
    void (*apply)(DimeColorTree&);
  };
  const Damage damages[] = {
      {"leaf names colour 7",
       [](DimeColorTree& t) {
         t.quadHandle.reset(map_of({{0, 1}, {7}}));
       }},
      {"leaves swapped",
       [](DimeColorTree& t) {
         // Each id here is valid, but the colours don't belong to the leaves that list them, so a
         // range check alone would not notice.
         t.quadHandle.reset(map_of({{2}, {0, 1}}));
       }},
      {"one leaf list short",
       [](DimeColorTree& t) {
         // The quad tree still has two leaves, but the map now has a key for just one.
         t.quadHandle.reset(map_of({{0, 1}}));
       }},
      {"record names colour 3",
       [](DimeColorTree& t) {
         // An entry is the colour id shifted left by 8, with the weight in the low byte. Record 2
         // names colour 3, while the ids end at 2.
         t.histIndex.reset(map_of({{}, {0xFF}, {3u << 8 | 0xFF}}));
       }},
      {"odd pair list",
       [](DimeColorTree& t) {
         // The second colour has a word but no record after it, so its list can't be split into
         // pairs.
         t.infoHandle.reset(map_of({{0x102030FF, 1}, {0x102040FF}, {0xFFFFFFFF, 3}}));
       }},
      {"no colours for the leaves", [](DimeColorTree& t) { t.infoHandle.reset(); }},
  };
  for (const Damage& d : damages) {
    auto t = base();
    d.apply(*t);
    // The map is replaced in memory and then saved the normal way, so the block is complete and
    // only its contents disagree.
    const auto bytes = saved(*t);
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    DimeColorTree back;
    EXPECT_EQ(back.read(&file), -1) << d.what;
    // After a refusal the tree must be empty, not partly filled with the parts read before the
    // fault was found.
    EXPECT_EQ(back.num_colors(), 0) << d.what;
    EXPECT_EQ(back.quadTree.num_leaves, 0) << d.what;
    EXPECT_FALSE(back.histIndex) << d.what;
  }
  // A short block and another tag.
  auto t = base();
  auto bytes = saved(*t);
  // The cuts run from the first few bytes to just one byte short of the end. init_read accepts
  // each length, so read itself has to notice the missing data.
  for (size_t cut : {size_t{3}, size_t{12}, bytes.size() / 2, bytes.size() - 1}) {
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(cut)));
    DimeColorTree back;
    EXPECT_EQ(back.read(&file), -1) << cut;
  }
  // The block has its full length again, and one flipped bit in its first byte must be enough for
  // a refusal.
  bytes[0] ^= 0x20;
  AceFile file;
  EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  DimeColorTree back;
  EXPECT_EQ(back.read(&file), -1);
}

}  // namespace
