// The saved bytes of indexes built from fixed seeded word lists. The build keeps its layout
// whatever way it takes to get there: files written by earlier builds stay valid and a rebuild
// from the same input gives the same file, so every case pins a checksum of its bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_filter.h"
#include "kernel/tera/text/tera_phonetic_transform.h"
#include "testing/edit_index_fixture.h"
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
    auto index = edit_test::build(lines, c.map, c.options, c.max);
    std::vector<uint8_t> bytes = saved(*index);
    EXPECT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_EQ(checksum(bytes), c.sum) << c.name;
    // The same input built again into the same object gives the same bytes.
    edit_test::VectorReader again(lines);
    ASSERT_GE(index->make(&again, c.map, 0, 0, c.options, c.max, nullptr, nullptr), 0) << c.name;
    EXPECT_EQ(saved(*index), bytes) << c.name;
  }
}

// With a phonetic transform the sub-index is built from the codes under the main index's slots
// (many lines fall together there) and saved behind the main index.
TEST(TeraEditBuild, PhoneticIndexBytesStayTheSame) {
  auto map = tera_test::letters_map();
  PhoneTransform coding(PhoneTransform::METAPHONE_8);
  TeraEdit index(map.get(), &coding);
  edit_test::VectorReader reader(words(12, 2000, false));
  ASSERT_GE(index.make(&reader, map.get(), 0, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_NE(index.phoneEdit, nullptr);
  std::vector<uint8_t> bytes = saved(index);
  EXPECT_EQ(bytes.size(), 123080u);
  EXPECT_EQ(checksum(bytes), 0x027758e76d1e2321ULL);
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
