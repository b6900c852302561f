// The saved bytes of indexes built from fixed seeded word lists. The build keeps its layout
// whatever way it takes to get there: files written by earlier builds stay valid and a rebuild
// from the same input gives the same file, so every case pins a checksum of its bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_filter.h"
#include "kernel/tera/text/tera_phonetic_transform.h"
#include "testing/capture_reporter.h"
#include "testing/edit_index_fixture.h"
#include "testing/small_stack.h"
#include "testing/tera_maps.h"

namespace {

using edit_test::Line;

// FNV-1a over the bytes.
uint64_t checksum(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

std::vector<uint8_t> saved(const TeraEdit& index) {
  std::vector<uint8_t> bytes(static_cast<size_t>(index.size()) + 1);
  int64_t n = index.collect(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_GT(n, 0);
  bytes.resize(static_cast<size_t>(n > 0 ? n : 0));
  return bytes;
}

// Words over a few letters in both cases (so many fold together), long words that share a long
// head (their order needs more than the leading tokens), repeats under other ids, and with
// `alternatives` sets and "?" in some of them.
std::vector<Line> words(uint32_t seed, int count, bool alternatives) {
  std::mt19937 rng(seed);
  const std::string letters = "abcdeAEz";
  const std::string heads[] = {"abcdeabcdeab", "aaaaaaaaaaaaaa", "edcbaedcbae"};
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i) {
    std::string w;
    uint32_t kind = rng() % 8;
    if (kind == 0 && !lines.empty()) {
      w = lines[rng() % lines.size()].text;
    } else {
      if (kind <= 2) w = heads[rng() % 3];
      int len = 1 + static_cast<int>(rng() % (kind <= 2 ? 8 : 20));
      for (int k = 0; k < len; ++k) {
        if (alternatives && rng() % 16 == 0) {
          w += "[";
          w += letters[rng() % letters.size()];
          w += letters[rng() % letters.size()];
          w += "]";
        } else if (alternatives && rng() % 32 == 0) {
          w += "?";
        } else {
          w += letters[rng() % letters.size()];
        }
      }
    }
    lines.push_back({w, static_cast<uint32_t>(1000 + 4 * i + rng() % 4)});
  }
  return lines;
}

TEST(TeraEditBuild, SavedBytesStayTheSame) {
  auto letters = tera_test::letters_map();
  auto utf8 = tera_test::utf8_map();
  // "?" a plain token of the wildcard's code: keys holding it match others in the key order.
  auto wild = tera_test::letters_map();
  wild->token_map[static_cast<unsigned char>('?')] = 250;
  struct Case {
    const char* name;
    const TeraMap* map;
    uint32_t seed;
    int count;
    int options;
    int max;
    size_t size;
    uint64_t sum;
  };
  const Case cases[] = {
      {"aligned", letters.get(), 1, 3000, 0, 0, 105608, 0x57fbd453aa7547b0ULL},
      {"compact", letters.get(), 2, 3000, TeraEdit::kCompact, 0, 92604, 0xe4f2c474a699991fULL},
      {"reverse ids", letters.get(), 3, 2000, TeraEdit::kReverse, 0, 89888, 0x0c95bf12c4e55517ULL},
      {"no strings", letters.get(), 4, 2000, TeraEdit::kNoStrings, 0, 34628, 0x4d5a163dfc97d638ULL},
      {"length limit", letters.get(), 5, 2000, 0, 9, 20648, 0x860688eb283259e5ULL},
      {"alternatives", letters.get(), 6, 2000, TeraEdit::kAllowAlt, 0, 89888,
       0xc3baadd979ef141aULL},
      {"compact alternatives", letters.get(), 7, 2000, TeraEdit::kAllowAlt | TeraEdit::kCompact, 0,
       72836, 0x65b6be0c9df89881ULL},
      {"utf8 map", utf8.get(), 8, 2000, 0, 0, 95832, 0xa3fd1429052b6ccdULL},
      {"few words", letters.get(), 9, 5, 0, 0, 5616, 0x2a6d97e235a90c02ULL},
      {"lines without tokens", letters.get(), 11, 300, 0, 0, 34024, 0x64906140451b8d57ULL},
      {"wildcard token", wild.get(), 10, 2000, 0, 0, 76936, 0xaeef59b0b390e7f8ULL},
  };
  for (const Case& c : cases) {
    std::vector<Line> lines = words(c.seed, c.count, c.options & TeraEdit::kAllowAlt);
    // Lines of characters without token gather under the empty entry.
    if (c.seed == 11)
      for (size_t i = 0; i < lines.size(); i += 40) lines[i].text = i % 80 ? "--" : "1 2";
    if (c.map == wild.get())
      for (size_t i = 0; i < lines.size(); i += 50)
        lines[i].text.insert(lines[i].text.size() / 2, "?");
    if (c.map == utf8.get())
      for (size_t i = 0; i < lines.size(); i += 3) lines[i].text += i % 2 ? "\xC3\xBC" : "\xC3\x9F";
    // The pinned bytes are those of plain modules; a default build is that index coded.
    auto index = edit_test::build(lines, c.map, c.options | TeraEdit::kPlainModules, c.max);
    std::vector<uint8_t> bytes = saved(*index);
    EXPECT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_EQ(checksum(bytes), c.sum) << c.name;
    // The same input built again into the same object gives the same bytes.
    edit_test::VectorReader again(lines);
    ASSERT_GE(index->make(&again, c.map, 0, 0, c.options | TeraEdit::kPlainModules, c.max, nullptr,
                          nullptr),
              0)
        << c.name;
    EXPECT_EQ(saved(*index), bytes) << c.name;
    ASSERT_GE(index->code_modules(), 0) << c.name;
    EXPECT_EQ(saved(*edit_test::build(lines, c.map, c.options, c.max)), saved(*index)) << c.name;
  }
}

// No aliases: a build given this reader goes through the string tree.
class NoAliases : public TeraAliasReader {
 public:
  int read_entry(const char**, const char**, int*, int64_t*) override { return 0; }
  int rewind() override { return 0; }
};

// Words of random characters from `alphabet`, some sharing long heads, some repeated, a few
// longer than the first blocks the build keeps tokens in.
std::vector<Line> random_words(std::mt19937& rng, const std::vector<std::string>& alphabet,
                               int count) {
  std::vector<Line> lines;
  std::string head;
  for (int i = 0; i < count; ++i) {
    std::string w;
    const uint32_t kind = rng() % 8;
    if (kind == 0 && !lines.empty()) {
      w = lines[rng() % lines.size()].text;
    } else {
      if (kind <= 2) {
        if (head.empty() || rng() % 4 == 0) {
          head.clear();
          for (int k = 0; k < 9 + static_cast<int>(rng() % 6); ++k)
            head += alphabet[rng() % alphabet.size()];
        }
        w = head;
      }
      const int len = rng() % 300 == 0 ? 3000 + static_cast<int>(rng() % 3000)
                                       : 1 + static_cast<int>(rng() % (kind <= 2 ? 6 : 24));
      for (int k = 0; k < len; ++k) w += alphabet[rng() % alphabet.size()];
    }
    lines.push_back({w, static_cast<uint32_t>(1 + i)});
  }
  return lines;
}

// The sorted entry array as its rule says, from each slot's normal text: by sort key, equal keys
// by token string unless the key holds the whole text, then by slot.
std::vector<uint32_t> reference_order(const TeraEdit& index) {
  const TeraMap& map = index.mapConfig;
  struct Entry {
    uint64_t key;
    std::string tokens;
    uint32_t slot;
  };
  std::vector<Entry> entries;
  AceAttach arena;
  for (uint32_t s = 0; s < index.numEntry; ++s) {
    const char* text = index.get_entry(s, &arena);
    const unsigned char* tokens = text ? map.convert(text, true, &arena) : nullptr;
    entries.push_back({text && *text ? map.sort_key(text, true) : 0,
                       tokens ? reinterpret_cast<const char*>(tokens) : "", s});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    return (a.key & 0xFFFF) != 0 && a.tokens < b.tokens;
  });
  std::vector<uint32_t> order;
  for (const Entry& e : entries) order.push_back(e.slot);
  return order;
}

// Maps that let a plain build take either way to its entry order, each with an alphabet of
// characters it maps in different ways.
struct BuildMaps {
  struct Case {
    const char* name;
    const TeraMap* map;
    std::vector<std::string> alphabet;
    bool tree;  // the tree build orders as the plain one (it sets apart texts that lose tokens)
  };
  std::unique_ptr<TeraMap> letters = tera_test::letters_map();
  std::unique_ptr<TeraMap> upper = tera_test::letters_map('A');
  std::unique_ptr<TeraMap> utf8 = tera_test::utf8_map();
  std::unique_ptr<TeraMap> lossy = tera_test::letters_map();
  std::unique_ptr<TeraMap> twice = tera_test::letters_map();
  TeraMap bytes{true};
  std::vector<Case> cases;

  BuildMaps() {
    // Token 5 reads back from its normal text as token 1, token 7 has no normal text: the entry
    // order cannot come from the tokens.
    lossy->token_list[5] = 'a';
    lossy->token_list[7] = 0;
    // "x" reads as the two tokens of "ss".
    twice->token_map[static_cast<unsigned char>('x')] = tera_test::pack({19, 19});
    std::vector<std::string> high = {" "};
    for (int c = 0x21; c < 0xFA; c += 3) high.push_back(std::string(1, static_cast<char>(c)));
    cases = {
        {"letters", letters.get(), {"a", "b", "c", "d", "e", "A", "E", "z", "-"}, true},
        {"upper canon", upper.get(), {"a", "b", "c", "B", "C", "z"}, true},
        {"utf8",
         utf8.get(),
         {"a", "b", "s", "u", "\xC3\xBC", "\xC3\x9F", "\xF0\xA0\x80\x80"},
         true},
        {"lossy canon", lossy.get(), {"a", "b", "e", "g", "A", "E", "G"}, false},
        {"two-token byte", twice.get(), {"a", "s", "x", "b", "X", "-"}, true},
        {"bytes", &bytes, high, true},
    };
  }
};

// The plain build (keys sorted by their tokens, the entry order taken from them where the map
// allows) keeps the entry order of its rule, and saves the bytes of the build through the
// string tree, on random words under maps that take either way.
TEST(TeraEditBuild, PlainBuildKeepsTheOrderAndBytesOfTheTreeBuild) {
  const BuildMaps maps;
  const int options[] = {0, TeraEdit::kCompact, TeraEdit::kNoStrings, TeraEdit::kReverse};
  std::mt19937 rng(62);
  for (const BuildMaps::Case& c : maps.cases) {
    for (int round = 0; round < 6; ++round) {
      const int opt = options[round % 4];
      const int max = round == 5 ? 8 : 0;
      const std::vector<Line> lines =
          random_words(rng, c.alphabet, 50 + static_cast<int>(rng() % 900));
      auto plain = edit_test::build(lines, c.map, opt, max);
      if (plain->flags & TeraEdit::kStrings) {
        const std::vector<uint32_t> order = reference_order(*plain);
        ASSERT_EQ(order.size(), plain->numEntry) << c.name;
        for (uint32_t i = 0; i < plain->numEntry; ++i)
          ASSERT_EQ(plain->sortedEntries[i], order[i])
              << c.name << ", round " << round << ", " << i;
      }
      if (!c.tree) continue;
      TeraEdit tree;
      edit_test::VectorReader reader(lines);
      NoAliases none;
      ASSERT_GE(tree.make(&reader, c.map, 0, 0, opt, max, nullptr, &none), 0) << c.name;
      ASSERT_TRUE(tree.flags & TeraEdit::kAliases) << c.name;
      tree.aliasMap.reset();
      tree.flags &= ~TeraEdit::kAliases;
      EXPECT_EQ(saved(*plain), saved(tree)) << c.name << ", round " << round;
    }
  }
}

// A reader that counts its rewinds: a build that reads its lines twice went through the tree.
class CountingReader : public edit_test::VectorReader {
 public:
  using VectorReader::VectorReader;
  int rewind() override {
    ++rewinds;
    return VectorReader::rewind();
  }
  int rewinds = 0;
};

// A filtered build without aliases reads its lines as the plain build does and clusters the
// slots it lays out. Every map gives the bytes of the filtered build through the string tree:
// those whose normal texts the tree makes from the tokens take the plain way (the sorted entry
// array keeping its rule after the clustering moved the entries), the one whose texts lose a
// token reads its lines again into the tree.
TEST(TeraEditBuild, FilteredPlainBuildSavesTheBytesOfTheTreeBuild) {
  const BuildMaps maps;
  struct Shape {
    int filter, fine, options, max;
  };
  const Shape shapes[] = {{1, 0, 0, 0},
                          {3, 20, TeraEdit::kReverse, 0},
                          {2, 20, 0, 9},
                          {3, 0, TeraEdit::kCompact | TeraEdit::kNoStrings, 0}};
  std::mt19937 rng(63);
  for (const BuildMaps::Case& c : maps.cases) {
    for (const Shape& shape : shapes) {
      const std::vector<Line> lines =
          random_words(rng, c.alphabet, 50 + static_cast<int>(rng() % 700));
      TeraEdit plain;
      CountingReader plain_reader(lines);
      ASSERT_GE(plain.make(&plain_reader, c.map, shape.filter, shape.fine, shape.options, shape.max,
                           nullptr, nullptr),
                0)
          << c.name;
      ASSERT_TRUE(plain.filterEdit) << c.name;
      EXPECT_EQ(plain_reader.rewinds, c.tree ? 0 : 1) << c.name;
      if (c.tree) {
        const std::vector<uint32_t> order = reference_order(plain);
        ASSERT_EQ(order.size(), plain.numEntry) << c.name;
        for (uint32_t i = 0; i < plain.numEntry; ++i)
          ASSERT_EQ(plain.sortedEntries[i], order[i]) << c.name << ", filter " << shape.filter;
      }
      TeraEdit tree;
      edit_test::VectorReader tree_reader(lines);
      NoAliases none;
      ASSERT_GE(tree.make(&tree_reader, c.map, shape.filter, shape.fine, shape.options, shape.max,
                          nullptr, &none),
                0)
          << c.name;
      tree.aliasMap.reset();
      tree.flags &= ~TeraEdit::kAliases;
      EXPECT_EQ(saved(plain), saved(tree)) << c.name << ", filter " << shape.filter;
    }
  }
}

// With a phonetic transform the sub-index is built from the codes under the main index's slots
// (many lines fall together there) and saved behind the main index.
TEST(TeraEditBuild, PhoneticIndexBytesStayTheSame) {
  auto map = tera_test::letters_map();
  PhoneTransform coding(PhoneTransform::METAPHONE_8);
  TeraEdit index(map.get(), &coding);
  edit_test::VectorReader reader(words(12, 2000, false));
  ASSERT_GE(index.make(&reader, map.get(), 0, 0, TeraEdit::kPlainModules, 0, nullptr, nullptr), 0);
  ASSERT_NE(index.phoneEdit, nullptr);
  std::vector<uint8_t> bytes = saved(index);
  EXPECT_EQ(bytes.size(), 123080u);
  EXPECT_EQ(checksum(bytes), 0x027758e76d1e2321ULL);
  // A default build codes the sub-index's modules too.
  ASSERT_GT(index.code_modules(), 0);
  TeraEdit coded(map.get(), &coding);
  ASSERT_EQ(reader.rewind(), 0);
  ASSERT_GE(coded.make(&reader, map.get(), 0, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(saved(coded), saved(index));
  EXPECT_LT(saved(coded).size(), bytes.size());
}

// A filtered build saves its strings and a filter block in place of the bit modules. The
// clustering that orders every length draws from generators seeded by the length and chunk,
// so the bytes are fixed as well, on one worker thread as on two.
TEST(TeraEditBuild, FilteredIndexBytesStayTheSame) {
  auto map = tera_test::letters_map();
  struct Case {
    const char* name;
    int filter, fine;
    size_t size;
    uint64_t sum;
  };
  const Case cases[] = {
      {"pairs", 1, 0, 54368, 0xbec40dee409b1590ULL},
      {"groups of eight", 3, 20, 51488, 0x84ba664e6ee9a639ULL},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      AceTracer::set("NUM_THREADS_EDIT_MAKE", threads);
      TeraEdit index;
      edit_test::VectorReader reader(words(13, 1500, false));
      const int rc = index.make(&reader, map.get(), c.filter, c.fine, 0, 0, nullptr, nullptr);
      AceTracer::set("NUM_THREADS_EDIT_MAKE", 0);
      ASSERT_GE(rc, 0) << c.name;
      ASSERT_TRUE(index.filterEdit) << c.name;
      EXPECT_EQ(index.numSections, 0) << c.name;
      std::vector<uint8_t> bytes = saved(index);
      EXPECT_EQ(bytes.size(), c.size) << c.name << ", " << threads << " threads";
      EXPECT_EQ(checksum(bytes), c.sum) << c.name << ", " << threads << " threads";
    }
  }
}

}  // namespace

// A length limit beyond what the tables take is refused before anything is sized, with the
// reason kept for the host; at the largest limit taken the build sizes its tables by it.
TEST(TeraEditBuild, LengthLimitsBeyondTheTablesAreRefused) {
  auto map = tera_test::letters_map();
  const std::vector<Line> lines = edit_test::numbered({"alpha", "beta"});
  for (int max : {TeraEdit::kMaxLimit + 1, 2147483647}) {
    TeraEdit index;
    edit_test::VectorReader reader(lines);
    ace_clear_failure();
    EXPECT_EQ(index.make(&reader, map.get(), 0, 0, 0, max, nullptr, nullptr), -1) << max;
    EXPECT_NE(std::string(ace_failure_message()).find("length limit"), std::string::npos);
    EXPECT_EQ(index.num_entries(), 0);
  }
  ace_clear_failure();
  for (int max : {-1, 0, 4, TeraEdit::kMaxLimit}) {
    TeraEdit index;
    edit_test::VectorReader reader(lines);
    EXPECT_GE(index.make(&reader, map.get(), 0, 0, 0, max, nullptr, nullptr), 0) << max;
  }
}

// Without a length limit an entry longer than an index takes is refused with its reason before
// the tables are sized by it (one of 2^20 tokens asked for 1.7 GB through the pre-filter), with
// and without the pre-filter; the longest entry taken builds, and a limit drops the long entry as
// it drops any longer line.
TEST(TeraEditBuild, EntriesLongerThanAnIndexTakesAreRefused) {
  auto map = tera_test::letters_map();
  const std::string longest(TeraEdit::kMaxLimit, 'a');
  CaptureDefault capture;
  for (int filter : {0, 3}) {
    SCOPED_TRACE("filter " + std::to_string(filter));
    TeraEdit index;
    edit_test::VectorReader reader({{longest + "b", 1}, {"beta", 2}});
    ace_clear_failure();
    EXPECT_EQ(index.make(&reader, map.get(), filter, 1000, 0, 0, nullptr, nullptr), -1);
    EXPECT_NE(std::string(ace_failure_message()).find("an entry of 65537 tokens beyond the 65536"),
              std::string::npos)
        << ace_failure_message();
    EXPECT_EQ(index.num_entries(), 0);
    TeraEdit limited;
    edit_test::VectorReader again({{longest + "b", 1}, {"beta", 2}});
    EXPECT_GT(limited.make(&again, map.get(), filter, 1000, 0, 16, nullptr, nullptr), 0);
  }
  TeraEdit index;
  edit_test::VectorReader reader({{longest, 1}, {"beta", 2}});
  EXPECT_GT(index.make(&reader, map.get(), 0, 0, 0, 0, nullptr, nullptr), 0);
  ace_clear_failure();
}

// Builds from many strings in one call take no stack per string: on a thread with a small
// stack (a host's native threads may have little), the edit index as the Java face builds it
// (pre-filter 3, refine 1000) and the two-way automaton build from 50,000 strings.
TEST(TeraEditBuild, ManyStringsBuildOnASmallStack) {
  std::vector<edit_test::Line> lines;
  std::mt19937 rng(1000000);
  for (uint32_t i = 0; i < 50000; ++i) {
    std::string w;
    for (int k = 4 + static_cast<int>(rng() % 8); k > 0; --k)
      w += static_cast<char>('a' + rng() % 26);
    lines.push_back({w, i + 1});
  }
  auto map = tera_test::letters_map();
  int edit = -1, automaton = -1;
  // Small, yet room for the sanitizers' larger frames of one build's fixed depth.
  ASSERT_TRUE(run_on_small_stack(1 << 20, [&] {
    {
      TeraEdit index;
      edit_test::VectorReader reader(lines);
      edit = index.make(&reader, map.get(), 3, 1000, 0, 0, nullptr, nullptr);
    }
    TeraAuto index;
    edit_test::VectorReader reader(lines);
    automaton = index.make(&reader, map.get(), 100, TeraAuto::BIDIRECT, nullptr, nullptr, nullptr);
  }));
  EXPECT_GT(edit, 0);
  EXPECT_GT(automaton, 0);
}
