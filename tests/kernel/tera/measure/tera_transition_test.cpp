#include "kernel/tera/measure/tera_transition.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

// 'a' is token 1, 'b' token 2; N = 3.
std::unique_ptr<TeraMap> two_token_map() {
  auto map = std::make_unique<TeraMap>();
  map->num_tokens = 3;
  map->token_map['a'] = 1;
  map->token_map['b'] = 2;
  map->token_list[1] = 'a';
  map->token_list[2] = 'b';
  return map;
}

// The level of a count reached one event at a time.
int plain_level(int64_t count) {
  int level = 0;
  while (level < TeraTransition::kLevels && count >= TeraTransition::log_limit[level]) ++level;
  return level;
}

void expect_equal_tables(const TeraTransition& a, const TeraTransition& b) {
  ASSERT_EQ(a.symbols(), b.symbols());
  ASSERT_EQ(a.second_order(), b.second_order());
  EXPECT_EQ(a.total(), b.total());
  EXPECT_EQ(a.total_level(), b.total_level());
  const int n = a.symbols();
  for (int x = 0; x <= n; ++x) {
    ASSERT_EQ(a.uni_count(x), b.uni_count(x)) << x;
    ASSERT_EQ(a.uni_level(x), b.uni_level(x)) << x;
    for (int y = 0; y <= n; ++y) {
      ASSERT_EQ(a.bi_count(x, y), b.bi_count(x, y)) << x << " " << y;
      ASSERT_EQ(a.bi_level(x, y), b.bi_level(x, y)) << x << " " << y;
      for (int z = 0; a.second_order() && z <= n; ++z) {
        ASSERT_EQ(a.tri_count(x, y, z), b.tri_count(x, y, z));
        ASSERT_EQ(a.tri_level(x, y, z), b.tri_level(x, y, z));
      }
    }
  }
}

// The tables of a saved block, to set counts by hand: they close the block, every row its n
// counts and then its n levels, each at a multiple of 8 (n = symbols + 1). Rows: the unigrams,
// then the bigrams after each symbol, then the trigrams after each pair.
class SavedTables {
 public:
  SavedTables(std::vector<char>* bytes, const TeraTransition& t)
      : bytes_(bytes), n_(t.symbols() + 1), row_(aligned8(n_ * 4) + aligned8(n_)) {
    const int64_t rows = 1 + n_ + (t.second_order() ? n_ * n_ : 0);
    start_ = static_cast<int64_t>(bytes->size()) - (rows * row_ - (aligned8(n_) - n_));
  }
  int64_t uni() const { return 0; }
  int64_t bi(int a) const { return 1 + a; }
  int64_t tri(int a, int b) const { return 1 + n_ + a * n_ + b; }
  int32_t count(int64_t row, int c) const { return get<int32_t>(start_ + row * row_ + 4 * c); }
  int8_t level(int64_t row, int c) const { return get<int8_t>(level_at(row, c)); }
  void set(int64_t row, int c, int32_t count, int8_t level) {
    put(start_ + row * row_ + 4 * c, count);
    put(level_at(row, c), level);
  }
  // The total and its level stand just before the tables, the padding between them depending
  // on the map's size: the offset of the one place holding `total` and `level`, or -1.
  int64_t total_at(int32_t total, int8_t level) const {
    int64_t found = -1;
    for (int64_t at : {start_ - 8, start_ - 12})
      if (get<int32_t>(at) == total && get<int8_t>(at + 4) == level) found = found < 0 ? at : -1;
    return found;
  }
  void set_total(int64_t at, int32_t total, int8_t level) {
    put(at, total);
    put(at + 4, level);
  }

 private:
  static int64_t aligned8(int64_t v) { return (v + 7) & ~int64_t{7}; }
  int64_t level_at(int64_t row, int c) const { return start_ + row * row_ + aligned8(n_ * 4) + c; }
  template <class T>
  T get(int64_t at) const {
    T v;
    std::memcpy(&v, bytes_->data() + at, sizeof v);
    return v;
  }
  template <class T>
  void put(int64_t at, T v) {
    std::memcpy(bytes_->data() + at, &v, sizeof v);
  }

  std::vector<char>* bytes_;
  int64_t n_;
  int64_t row_;
  int64_t start_;
};

}  // namespace

TEST(TeraTransition, LevelThresholds) {
  const auto& limit = TeraTransition::log_limit;
  const std::vector<int32_t> head = {4,  5,  6,  7,  8,  10, 12, 14, 17,
                                     20, 24, 28, 34, 40, 48, 56, 68, 80};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(limit[i], head[i]) << i;
  EXPECT_EQ(limit[TeraTransition::kLevels - 1], 671088640);
  for (int i = 1; i < TeraTransition::kLevels; ++i) EXPECT_LT(limit[i - 1], limit[i]) << i;
  struct Case {
    int count;
    int level;
  };
  for (const Case& c : {Case{3, 0}, Case{4, 1}, Case{8, 5}, Case{17, 9}, Case{34, 13}})
    EXPECT_EQ(plain_level(c.count), c.level) << c.count;
}

TEST(TeraTransition, CountsAndScoresOneString) {
  auto map = two_token_map();
  TeraTransition t(map.get(), 0);
  EXPECT_EQ(t.eval("ab"), 0);  // nothing counted yet
  ASSERT_EQ(t.stat("ab"), 0);
  for (int s : {3, 1, 2}) EXPECT_EQ(t.uni_count(s), 1) << s;
  EXPECT_EQ(t.bi_count(3, 1), 1);
  EXPECT_EQ(t.bi_count(1, 2), 1);
  EXPECT_EQ(t.bi_count(2, 3), 1);
  EXPECT_EQ(t.bi_count(1, 1), 0);
  EXPECT_EQ(t.total(), 1);
  EXPECT_EQ(t.total_level(), 0);
  EXPECT_EQ(t.eval("ab"), 0);  // total_level still 0
  for (int i = 0; i < 3; ++i) EXPECT_SETUP(t.stat("ab"));
  EXPECT_EQ(t.uni_count(1), 4);
  EXPECT_EQ(t.uni_level(1), 1);
  EXPECT_EQ(t.bi_level(1, 2), 1);
  EXPECT_EQ(t.total(), 4);
  EXPECT_EQ(t.total_level(), 1);
  EXPECT_EQ(t.eval("ab"), 0);
  EXPECT_EQ(t.eval("ba"), 3);
  // Characters without token after the last token cost the total level once.
  EXPECT_EQ(t.eval("ab--"), 1);
  EXPECT_EQ(t.eval("a-b"), 0);
  // After clean nothing is scored; total stays and counting starts again from zero.
  t.clean();
  EXPECT_EQ(t.eval("ba"), 0);
  EXPECT_EQ(t.total(), 4);
  EXPECT_SETUP(t.stat("ab"));
  EXPECT_EQ(t.uni_count(1), 1);
}

TEST(TeraTransition, CountsMatchPlainNgramsInBothOrders) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(104);
  for (int order : {0, 1}) {
    TeraTransition t(map.get(), order);
    const int n = t.symbols();
    std::map<std::vector<int>, int> grams;  // context symbols followed by the next one
    int64_t total = 0;
    int total_level = 0;
    for (int round = 0; round < 400; ++round) {
      std::string s(rng() % 7, 'a');
      for (char& c : s) c = static_cast<char>('a' + rng() % 4);
      ASSERT_EQ(t.stat(s.c_str()), 0);
      std::vector<int> sym = {n, n};
      for (char c : s) sym.push_back(c - 'a' + 1);
      sym.push_back(n);
      if (order) sym.push_back(n);
      for (size_t i = 2; i + (order ? 1 : 0) < sym.size(); ++i) {
        ++grams[{sym[i - 1]}];
        ++grams[{sym[i - 1], sym[i]}];
      }
      for (size_t i = 2; order && i < sym.size(); ++i) ++grams[{sym[i - 2], sym[i - 1], sym[i]}];
      total += order ? 2 : 1;
      // At most one step per string.
      if (total >= TeraTransition::log_limit[total_level]) ++total_level;
    }
    SCOPED_TRACE(order);
    EXPECT_EQ(t.total(), total);
    EXPECT_EQ(t.total_level(), total_level);
    auto get = [&](const std::vector<int>& key) {
      auto it = grams.find(key);
      return it == grams.end() ? 0 : it->second;
    };
    for (int a = 0; a <= n; ++a) {
      ASSERT_EQ(t.uni_count(a), get({a})) << a;
      ASSERT_EQ(t.uni_level(a), plain_level(get({a}))) << a;
      for (int b = 0; b <= n; ++b) {
        ASSERT_EQ(t.bi_count(a, b), get({a, b})) << a << " " << b;
        ASSERT_EQ(t.bi_level(a, b), plain_level(get({a, b})));
        for (int c = 0; order && c <= n; ++c) {
          ASSERT_EQ(t.tri_count(a, b, c), get({a, b, c})) << a << " " << b << " " << c;
          ASSERT_EQ(t.tri_level(a, b, c), plain_level(get({a, b, c})));
        }
      }
    }
  }
}

TEST(TeraTransition, SavedStatisticsReadBackInEveryMode) {
  auto map = tera_test::letters_map();
  TempDir dir;
  for (int order : {0, 1}) {
    TeraTransition t(map.get(), order);
    for (const char* s : {"abc", "abd", "bca", "abc", "cab", "abcd", "dd", "abc", "a"})
      EXPECT_SETUP(t.stat(s));
    const std::string path = dir.file("trans" + std::to_string(order));
    ASSERT_EQ(t.dump(path.c_str(), nullptr), 0);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      SCOPED_TRACE(std::to_string(order) + " mode " + std::to_string(mode));
      TeraTransition back(nullptr, 0);
      ASSERT_EQ(back.load(path.c_str(), mode, nullptr), 0);
      EXPECT_EQ(back.mapped(), mode == AceWrap::kMap);
      expect_equal_tables(t, back);
      for (const char* s : {"abc", "dcba", "zz", ""}) EXPECT_EQ(back.eval(s), t.eval(s)) << s;
      // Mapped statistics are read-only, yet can be saved again.
      EXPECT_EQ(back.stat("abc"), mode == AceWrap::kMap ? -1 : 0);
      if (mode == AceWrap::kMap) {
        const std::string again = path + ".again";
        ASSERT_EQ(back.dump(again.c_str(), nullptr), 0);
        TeraTransition third(nullptr, 0);
        ASSERT_EQ(third.load(again.c_str(), AceWrap::kRead, nullptr), 0);
        expect_equal_tables(t, third);
        back.clean();
        EXPECT_EQ(back.stat("abc"), 0);
      }
    }
  }
}

// Counts one event short of the top, with the level one step short of the last, come from a
// saved block set by hand; counting on stops both at the top.
TEST(TeraTransition, CountsStopAtTheTopOfTheirRange) {
  constexpr int32_t kTop = std::numeric_limits<int32_t>::max();
  const int8_t kLast = TeraTransition::kLevels - 1;
  auto map = two_token_map();
  TeraTransition t(map.get(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_SETUP(t.stat("ab"));
  std::vector<char> bytes(static_cast<size_t>(t.size()) + 64);
  const int64_t size = t.collect(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_GT(size, 0);
  bytes.resize(static_cast<size_t>(size));
  SavedTables tables(&bytes, t);
  // The layout finds every count and level where the block holds them.
  const int n = t.symbols();
  for (int a = 0; a <= n; ++a)
    for (int b = 0; b <= n; ++b) {
      ASSERT_EQ(tables.count(tables.uni(), a), t.uni_count(a)) << a;
      ASSERT_EQ(tables.level(tables.uni(), a), t.uni_level(a)) << a;
      ASSERT_EQ(tables.count(tables.bi(a), b), t.bi_count(a, b)) << a << " " << b;
      ASSERT_EQ(tables.level(tables.bi(a), b), t.bi_level(a, b)) << a << " " << b;
      for (int c = 0; c <= n; ++c) {
        ASSERT_EQ(tables.count(tables.tri(a, b), c), t.tri_count(a, b, c));
        ASSERT_EQ(tables.level(tables.tri(a, b), c), t.tri_level(a, b, c));
      }
    }
  const int64_t total_at = tables.total_at(t.total(), static_cast<int8_t>(t.total_level()));
  ASSERT_GE(total_at, 0);
  // The transitions that start "ab": from the start symbol n to 'a' (1).
  tables.set(tables.uni(), n, kTop - 1, kLast);
  tables.set(tables.bi(n), 1, kTop - 1, kLast);
  tables.set(tables.tri(n, n), 1, kTop - 1, kLast);
  tables.set_total(total_at, kTop - 1, kLast);

  TempDir dir;
  const std::string path = dir.file("top");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TeraTransition back(nullptr, 0);
  ASSERT_EQ(back.load(path.c_str(), AceWrap::kRead, nullptr), 0);
  ASSERT_EQ(back.uni_count(n), kTop - 1);
  ASSERT_EQ(back.total(), kTop - 1);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(back.stat("ab"), 0);
  const int top_level = plain_level(kTop);
  EXPECT_EQ(back.uni_count(n), kTop);
  EXPECT_EQ(back.uni_level(n), top_level);
  EXPECT_EQ(back.bi_count(n, 1), kTop);
  EXPECT_EQ(back.bi_level(n, 1), top_level);
  EXPECT_EQ(back.tri_count(n, n, 1), kTop);
  EXPECT_EQ(back.tri_level(n, n, 1), top_level);
  // Four events for two strings, the first reaching the top.
  EXPECT_EQ(back.total(), kTop);
  EXPECT_EQ(back.total_level(), top_level);
  // The counts away from the top go on as before.
  EXPECT_EQ(back.bi_count(1, 2), 7);
  EXPECT_EQ(back.tri_count(n, 1, 2), 7);
  // Counts at the top save and read back as they are.
  const std::string again = dir.file("again");
  ASSERT_EQ(back.dump(again.c_str(), nullptr), 0);
  TeraTransition third(nullptr, 0);
  ASSERT_EQ(third.load(again.c_str(), AceWrap::kRead, nullptr), 0);
  expect_equal_tables(back, third);
}

TEST(TeraTransition, RefusesForeignAndCutBlocks) {
  auto map = tera_test::letters_map();
  TeraTransition t(map.get(), 1);
  EXPECT_SETUP(t.stat("abc"));
  std::vector<char> buffer(static_cast<size_t>(t.size()) + 64);
  const int64_t size = t.collect(buffer.data(), static_cast<int64_t>(buffer.size()));
  ASSERT_GT(size, 0);
  // A failed read leaves what TeraTransition(nullptr, 0) makes, whatever the object held.
  const TeraTransition fresh(nullptr, 0);
  auto expect_fresh = [&](TeraTransition& back) {
    expect_equal_tables(back, fresh);
    EXPECT_EQ(back.total(), 0);
    EXPECT_FALSE(back.mapped());
    EXPECT_EQ(back.stat("abc"), 0);
  };
  {
    // Another tag where "TRANS" belongs (just after the 4-byte stamp).
    std::vector<char> other(buffer.begin(), buffer.begin() + size);
    other[4] ^= 0x55;
    CaptureDefault capture;
    TeraTransition back(map.get(), 1);
    EXPECT_SETUP(back.stat("abd"));
    EXPECT_EQ(back.read_with_magic(other.data(), size), -1);
    EXPECT_NE(capture.all().find("file->get_magic(\"TRANS\")"), std::string::npos) << capture.all();
    expect_fresh(back);
  }
  // Cut in the tables, in the map, before the map and inside the tag.
  for (int64_t cut : {size - 1, size / 2, int64_t{200}, int64_t{12}, int64_t{6}}) {
    SCOPED_TRACE(cut);
    CaptureDefault capture;
    TeraTransition back(map.get(), 1);
    EXPECT_SETUP(back.stat("abd"));
    EXPECT_LT(back.read_with_magic(buffer.data(), cut), 0);
    EXPECT_EQ(back.eval("abc"), 0);
    expect_fresh(back);
  }
}

TEST(TeraTransition, MakeCountsTheStringsOfAWordList) {
  auto map = tera_test::letters_map();
  TempDir dir;
  const std::string path = dir.file("words.txt");
  std::ofstream(path) << "00000001\tabc\n00000002\tbca\n\ncab\n0000000a\tabc\n";
  TeraTransition made(map.get(), 1);
  ASSERT_EQ(made.make(path.c_str()), 0);
  TeraTransition counted(map.get(), 1);
  for (const char* s : {"abc", "bca", "cab", "abc"}) EXPECT_SETUP(counted.stat(s));
  expect_equal_tables(made, counted);
  CaptureDefault capture;
  EXPECT_EQ(made.make(dir.file("absent").c_str()), -1);
}
