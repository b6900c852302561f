/*
 * Builds small entry sets through auto_test::build and checks that they can be read back and
 * searched. AutoReader walks the data and the id map together and gives one line per id, which
 * read_all gathers for comparison with a list worked out by hand or from the model. The last test
 * looks at the data alone and follows texts through its letter map, to a path number and back.
 */
#include "kernel/tera/index/tera_auto_data_interface.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "testing/auto_words.h"
#include "testing/tera_maps.h"

namespace {

using auto_test::Words;
using Line = std::tuple<std::string, uint32_t, int, long long>;

// Each tuple holds the entry, the id, the path and the line position. The text is copied into a
// string, so it no longer depends on the reader's pointer after the next call.
std::vector<Line> read_all(TeraAutoReader* reader) {
  std::vector<Line> out;
  const char* s;
  uint32_t info;
  int path;
  long long position;
  while (reader->get_line(&s, &info, &path, &position) == 1)
    out.emplace_back(s, info, path, position);
  return out;
}

TEST(AutoReader, GivesEveryIdOfEveryPathInOrder) {
  const Words words = {{"ab", {7, 9}}, {"b", {4}}};
  // Paths count entries and positions count lines: the two ids of ab share path 1 at positions 1
  // and 2, so b has path 2 but position 3.
  const std::vector<Line> expected = {{"ab", 7, 1, 1}, {"ab", 9, 1, 2}, {"b", 4, 2, 3}};
  for (bool compress : {false, true}) {
    TeraAutoData data;
    AceIdMap ids;
    ASSERT_EQ(auto_test::build(&data, words, false, compress, &ids), 3);
    AutoReader reader(&data, &ids);
    EXPECT_EQ(reader.get_estimate(), 3);
    EXPECT_EQ(read_all(&reader), expected) << compress;
    const char* s;
    uint32_t info;
    long long position;
    // After the last line a further call gives 0, and rewind makes the position start at 1 again.
    EXPECT_EQ(reader.get_line(&s, &info, &position), 0);
    ASSERT_EQ(reader.rewind(), 0);
    ASSERT_EQ(reader.get_line(&s, &info, &position), 1);
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(position, 1);
  }
}

TEST(AutoReader, EntryWithoutIdsGivesItsLineNumber) {
  TeraAutoData data;
  AceIdMap ids;
  // The entry b has no id, so the reader still gives it one line, with 2, its position, in place
  // of an id.
  ASSERT_EQ(auto_test::build(&data, {{"a", {5}}, {"b", {}}, {"c", {6}}}, false, false, &ids), 4);
  AutoReader reader(&data, &ids);
  EXPECT_EQ(read_all(&reader), (std::vector<Line>{{"a", 5, 1, 1}, {"b", 2, 2, 2}, {"c", 6, 3, 3}}));
  AutoReader without_map(&data, nullptr);
  EXPECT_EQ(read_all(&without_map).size(), 3u);
  TeraAutoData empty;
  AutoReader over_nothing(&empty, nullptr);
  EXPECT_TRUE(read_all(&over_nothing).empty());
}

TEST(AutoReader, RandomSetsReadBackAsTheirModel) {
  std::mt19937 rng(11);
  for (int round = 0; round < 24; ++round) {
    Words words = auto_test::random_words(rng, static_cast<int>(rng() % 200), 2 + round % 3, 20);
    TeraAutoData data;
    AceIdMap ids;
    // Rounds 0 to 3 pass (0, 0), (1, 0), (0, 1) and (1, 1) for the two flags, so all four
    // combinations return every four rounds.
    ASSERT_GT(auto_test::build(&data, words, round % 2, (round / 2) % 2, &ids), 0);
    std::vector<Line> expected;
    int path = 1;
    for (const auto& [w, list] : words) {
      for (uint32_t id : list)
        expected.emplace_back(w, id, path, static_cast<long long>(expected.size()) + 1);
      // Paths start at 1 and follow the order of the words, however many ids each has.
      ++path;
    }
    AutoReader reader(&data, &ids);
    EXPECT_EQ(read_all(&reader), expected) << round;
  }
}

TEST(TeraAutoDataInterface, TextsGoThroughTheMap) {
  auto map = tera_test::letters_map();
  TeraAutoData data;
  // The data gets a plain pointer, so map has to outlive it; being declared first, it is destroyed
  // last.
  data.map = map.get();
  // Letters map tokens: a = 1, b = 2, ...
  const Words words = {{"\x01\x02", {1}}, {"\x02", {2}}, {"\x03\x01\x14", {3}}};
  ASSERT_EQ(auto_test::build(&data, words, false, true), 4);
  // Case, hyphens and blanks do not matter, so "c a t" finds path 3. A mere prefix such as "ca", a
  // pattern sign or an empty text gives 0.
  const struct {
    const char* text;
    int path;
  } cases[] = {{"ab", 1}, {"AB", 1}, {"a-b", 1}, {"b", 2}, {"Cat", 3}, {"c a t", 3},
               {"a", 0},  {"ca", 0}, {"a*", 0},  {"", 0},  {"?", 0}};
  for (const auto& c : cases) EXPECT_EQ(data.get_path_index(c.text), c.path) << c.text;
  AceAttach arena;
  // The tokens 3, 1 and 20 come back as the letters c, a and t. Path 0 gives an empty text, while
  // numbers outside 0..3 give null.
  EXPECT_STREQ(data.get_entry(3, &arena), "cat");
  EXPECT_STREQ(data.get_entry(0, &arena), "");
  EXPECT_EQ(data.get_entry(4, &arena), nullptr);
  EXPECT_EQ(data.get_entry(-1, &arena), nullptr);
}

}  // namespace
