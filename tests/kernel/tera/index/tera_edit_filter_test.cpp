#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_reeval.h"
#include "kernel/tera/index/tera_filter.h"
#include "kernel/tera/result/tera_query.h"
#include "testing/capture_reporter.h"
#include "testing/edit_index_fixture.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using edit_test::Line;

std::string random_word(std::mt19937& rng, int alphabet, int len) {
  std::string w(static_cast<size_t>(len), 'a');
  for (char& c : w) c = static_cast<char>('a' + rng() % alphabet);
  return w;
}

// A word list with repeats (one string under several ids) and lengths 1 .. 12.
std::vector<Line> random_lines(std::mt19937& rng, int n, int alphabet) {
  std::vector<Line> lines;
  for (int i = 0; i < n; ++i) {
    std::string w = i > 0 && rng() % 8 == 0 ? lines[rng() % lines.size()].text
                                            : random_word(rng, alphabet, 1 + rng() % 12);
    lines.push_back({w, static_cast<uint32_t>(i + 1)});
  }
  return lines;
}

std::string near_query(std::mt19937& rng, const std::vector<Line>& lines, int alphabet) {
  std::string q = lines[rng() % lines.size()].text;
  if (rng() % 5 == 0) q = random_word(rng, alphabet, 1 + rng() % 10);
  for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
    size_t at = rng() % (q.size() + 1);
    if (rng() % 2 && !q.empty() && at < q.size())
      q[at] = static_cast<char>('a' + rng() % alphabet);
    else
      q.insert(q.begin() + static_cast<long>(at), static_cast<char>('a' + rng() % alphabet));
  }
  return q;
}

std::unique_ptr<TeraEdit> build_with(const std::vector<Line>& lines, const TeraMap* map, int filter,
                                     int fine, int options = 0) {
  auto index = std::make_unique<TeraEdit>();
  edit_test::VectorReader reader(lines);
  EXPECT_GE(index->make(&reader, map, filter, fine, options, 0, nullptr, nullptr), 0);
  return index;
}

// Ids and qualities of one recall, those below `floor` left out.
std::map<int64_t, int> recall(const TeraEdit& index, const std::string& query, int mode, int model,
                              int options, int min_value, int floor, int* rc) {
  TeraResult result(query.c_str(), min_value, 1000000, 255, nullptr);
  *rc = index.recall(&result, static_cast<TeraEval::Mode>(mode),
                     static_cast<TeraEval::Model>(model), 0, 0, options, 100, nullptr);
  std::map<int64_t, int> out;
  for (const auto& [id, q] : edit_test::found(result).quality)
    if (q >= floor) out[id] = q;
  return out;
}

}  // namespace

TEST(TeraEditFilter, FilteredIndexAnswersExactlyAsTheUnfilteredOne) {
  // The filter may only rule out what cannot reach the minimum: at every quality from
  // max(minimum, 128) up a filtered (and clustered) index gives the unfiltered answer.
  auto map = tera_test::letters_map();
  std::mt19937 rng(2024);
  struct Build {
    int filter, fine;
  };
  const Build builds[] = {{1, 20}, {2, 0}, {3, 20}, {3, 200}, {4, 1000}, {5, 20}, {6, 0}};
  const int models[] = {TeraEval::MAXIMUM, TeraEval::MEAN,  TeraEval::QUERY,
                        TeraEval::ENTRY,   TeraEval::SHORT, TeraEval::LONG};
  for (int round = 0; round < 3; ++round) {
    const int alphabet = 3 + round;
    const auto lines = random_lines(rng, 500 + 150 * round, alphabet);
    auto plain = build_with(lines, map.get(), 0, 0);
    for (const Build& b : builds) {
      auto filtered = build_with(lines, map.get(), b.filter, b.fine);
      ASSERT_EQ(filtered->numSections, 0);
      ASSERT_TRUE(filtered->filterEdit);
      for (int mode = 0; mode <= 19; ++mode) {
        for (int trial = 0; trial < 3; ++trial) {
          const std::string q = near_query(rng, lines, alphabet);
          const int model = models[(mode + trial + round) % 6];
          const int options = trial == 1 ? TeraEval::TRANSPOSE : 0;
          const int min_value = trial == 2 ? 100 : 128 + 30 * ((mode + round) % 4);
          const int floor = std::max(min_value, 128);
          int rc_plain = 0, rc_filtered = 0;
          auto want = recall(*plain, q, mode, model, options, min_value, floor, &rc_plain);
          auto got = recall(*filtered, q, mode, model, options, min_value, floor, &rc_filtered);
          ASSERT_EQ(rc_filtered, rc_plain) << q << " mode " << mode;
          ASSERT_EQ(got, want) << "query " << q << " mode " << mode << " model " << model
                               << " options " << options << " min " << min_value << " filter "
                               << b.filter << " fine " << b.fine;
        }
      }
    }
  }
}

TEST(TeraEditFilter, FilteredBlockHasNoSectionsNoModulesAndAlwaysItsStrings) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(5);
  const auto lines = random_lines(rng, 700, 4);
  // Asking for no strings and a compact layout: a filter needs both, and gets them.
  auto index = build_with(lines, map.get(), 3, 20, TeraEdit::kNoStrings | TeraEdit::kCompact);
  EXPECT_EQ(index->numSections, 0);
  EXPECT_TRUE(index->bitModule.empty());
  EXPECT_TRUE(index->flags & TeraEdit::kStrings);
  EXPECT_EQ(index->aligned, 1u);
  EXPECT_EQ(index->filterLog, 3u);
  TempDir dir;
  const std::string path = dir.file("filtered.edit");
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    ASSERT_EQ(index->save(&f), 0);
    ASSERT_EQ(f.close(), 0);
  }
  const char* queries[] = {"abca", "bbdda", "cab", "a", "ab*", "d?c"};
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped);
    AceFile f;
    ASSERT_EQ(mapped ? f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : f.prep(path.c_str(), nullptr),
              0);
    TeraEdit back;
    ASSERT_EQ(back.read(&f), static_cast<int>(index->numEntry));
    EXPECT_EQ(back.numSections, 0);
    ASSERT_TRUE(back.filterEdit);
    EXPECT_EQ(back.filterEdit->is_mapped(), mapped);
    for (const char* q : queries)
      for (int mode : {TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::WILDCARD}) {
        int a = 0, b = 0;
        EXPECT_EQ(recall(back, q, mode, TeraEval::MAXIMUM, 0, 150, 0, &a),
                  recall(*index, q, mode, TeraEval::MAXIMUM, 0, 150, 0, &b))
            << q << " mode " << mode;
        EXPECT_EQ(a, b);
      }
    CaptureReporter out;
    back.print(&out);
    EXPECT_NE(out.all().find("filtered edit structure\n"), std::string::npos);
    EXPECT_NE(out.all().find("FILTER STRUCTURE:\n"), std::string::npos);
  }
}

TEST(TeraEditFilter, PatternLookupsSeeOnlyTheirLengths) {
  auto map = tera_test::letters_map();
  const std::vector<std::string> words = {"abc", "abd", "xbc", "ab", "abcd", "abxc", "c"};
  auto plain = build_with(edit_test::numbered(words), map.get(), 0, 0);
  auto filtered = build_with(edit_test::numbered(words), map.get(), 2, 20);
  struct Case {
    const char* pattern;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {{"ab?", {1, 2}},      {"?bc", {1, 3}}, {"ab*", {1, 2, 4, 5, 6}},
                        {"*c", {1, 3, 6, 7}}, {"a*c", {1, 6}}, {"****", {}},
                        {"abcdefg*", {}}};
  for (const Case& c : cases) {
    for (const TeraEdit* index : {plain.get(), filtered.get()}) {
      int rc = 0;
      auto got = recall(*index, c.pattern, TeraEval::WILDCARD, TeraEval::MAXIMUM, 0, 200, 0, &rc);
      EXPECT_EQ(rc, 0) << c.pattern;
      std::vector<int64_t> ids;
      for (const auto& [id, q] : got) {
        ids.push_back(id);
        EXPECT_EQ(q, 255) << c.pattern;
      }
      EXPECT_EQ(ids, c.ids) << c.pattern << (index == plain.get() ? " plain" : " filtered");
    }
  }
}

TEST(TeraEditFilter, DamagedFilterInTheFileIsRefused) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(9);
  // Words of up to 5 tokens: the bigger index below has other length classes.
  std::vector<Line> small;
  for (int i = 0; i < 300; ++i) small.push_back({random_word(rng, 4, 1 + i % 5), uint32_t(i + 1)});
  auto index = build_with(small, map.get(), 2, 0);
  TempDir dir;
  const std::string path = dir.file("edit");
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    ASSERT_EQ(index->save(&f), 0);
    ASSERT_EQ(f.close(), 0);
  }
  // The filter lanes of one length no longer match its slots.
  index->filterEdit.reset();
  const std::vector<Line> other = random_lines(rng, 2000, 4);
  auto bigger = build_with(other, map.get(), 2, 0);
  const std::string mixed = dir.file("mixed");
  {
    // The header and slots of the small index with the filter of the bigger one.
    AceFile f;
    ASSERT_EQ(f.build(mixed.c_str(), nullptr), 0);
    std::swap(index->filterEdit, bigger->filterEdit);
    ASSERT_EQ(index->save(&f), 0);
    ASSERT_EQ(f.close(), 0);
  }
  for (const std::string& p : {path, mixed}) {
    AceFile f;
    ASSERT_EQ(f.prep(p.c_str(), nullptr), 0);
    TeraEdit back;
    CaptureDefault out;
    const int rc = back.read(&f);
    if (p == path)
      EXPECT_GT(rc, 0);
    else
      EXPECT_EQ(rc, -1);
  }
}

// The filter's block size is saved twice: as its log in the header and as the string table's
// block size. A header that says another size than the table is refused in every mode, or a
// recall would read whole table blocks into an array sized by the header.
TEST(TeraEditFilter, FilterSizeDisagreeingWithTheStringTableIsRefused) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(11);
  // Few slots per length: the filter lanes of every length agree for any log, so only the
  // block sizes tell the damage.
  std::vector<Line> lines;
  for (int i = 0; i < 300; ++i) lines.push_back({random_word(rng, 4, 1 + i % 5), uint32_t(i + 1)});
  TempDir dir;
  struct Case {
    int built, saved;
  };
  const Case cases[] = {{3, 2}, {3, 1}, {3, 4}, {2, 3}, {4, 6}, {1, 5}};
  for (const Case& c : cases) {
    auto index = build_with(lines, map.get(), c.built, 0);
    ASSERT_EQ(index->stringHandle->blockSize, 1u << c.built);
    index->filterLog = static_cast<uint32_t>(c.saved);
    const std::string path = dir.file("edit" + std::to_string(c.built) + std::to_string(c.saved));
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      ASSERT_EQ(index->save(&f), 0);
      ASSERT_EQ(f.close(), 0);
    }
    for (bool mapped : {false, true}) {
      AceFile f;
      ASSERT_EQ(mapped ? f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                       : f.prep(path.c_str(), nullptr),
                0);
      TeraEdit back;
      CaptureDefault out;
      EXPECT_EQ(back.read(&f), -1)
          << "built " << c.built << " saved " << c.saved << " mapped " << mapped;
      EXPECT_NE(out.all().find("stringHandle->blockSize == filter block size"), std::string::npos);
    }
  }
}

TEST(TeraEditFilter, AddBlockTakesTheBlockFromTheStringTable) {
  auto map = tera_test::letters_map();
  const std::vector<std::string> words = {"abc", "abd", "bcd", "cde", "xyz"};
  auto filtered = build_with(edit_test::numbered(words), map.get(), 3, 0);
  auto plain = build_with(edit_test::numbered(words), map.get(), 0, 0);
  const std::string q = "\x01\x02\x03";  // "abc" in tokens
  for (const TeraEdit* index : {filtered.get(), plain.get()}) {
    EditReeval reeval(&TeraTableau::edit_distance, 3,
                      reinterpret_cast<const unsigned char*>(q.c_str()), 3, 0);
    ASSERT_EQ(reeval.clean(3), 0);
    // Length 3 starts at slot 64 (the 64 slots of length 0 come first).
    ASSERT_EQ(index->lengthSum[2], 64);
    ASSERT_EQ(index->add_block(&reeval, 64), 0);
    EXPECT_EQ(reeval.total, index->filterLog == 0 ? 1 : 8);
  }
}

TEST(TeraEditFilter, BisequenceCountsOfLongWordsFitTheCounters) {
  // BISEQ counts in half units, up to twice the shorter word: a word of 32 letters or more
  // against itself counts 64 or more, past the width that its length alone would ask for.
  auto map = tera_test::letters_map();
  std::mt19937 rng(64);
  std::vector<Line> lines;
  for (int i = 0; i < 100; ++i)
    lines.push_back({random_word(rng, 3, 28 + rng() % 12), static_cast<uint32_t>(i + 1)});
  struct Form {
    int filter, options;
  };
  for (const Form form : {Form{0, 0}, Form{0, TeraEdit::kCompact}, Form{3, 0}}) {
    auto index = build_with(lines, map.get(), form.filter, 0, form.options);
    for (const Line& line : lines) {
      if (line.text.size() < 32) continue;
      int rc = 0;
      const auto got =
          recall(*index, line.text, TeraEval::BISEQ, TeraEval::MAXIMUM, 0, 250, 0, &rc);
      ASSERT_EQ(rc, 0);
      ASSERT_TRUE(got.count(line.id)) << line.text << " filter " << form.filter;
      EXPECT_EQ(got.at(line.id), 255)
          << line.text << " filter " << form.filter << " options " << form.options;
    }
  }
}

TEST(TeraEditFilter, CountsAboveTheEntryLengthScoreAsFullMatches) {
  // The block and neighbour kernels may count more matches than an entry has positions; under
  // a model that divides by the entry length the quality is then a full match, never a value
  // the result refuses (which lost the entry with an error line), filtered or not.
  auto map = tera_test::letters_map();
  std::mt19937 rng(255);
  std::vector<Line> lines = {{"ab", 1}, {"abab", 2}, {"ba", 3}, {"abcab", 4}, {"b", 5}};
  for (int i = 0; i < 200; ++i)
    lines.push_back({random_word(rng, 3, 1 + rng() % 4), static_cast<uint32_t>(10 + i)});
  const int modes[] = {TeraEval::SUBSET, TeraEval::SUPERSET, TeraEval::BIPOS, TeraEval::BLOCK};
  const int models[] = {TeraEval::MEAN,     TeraEval::ENTRY,    TeraEval::MINIMUM,
                        TeraEval::UNION,    TeraEval::PRODUCT,  TeraEval::EM_ENTRY,
                        TeraEval::EM_QUERY, TeraEval::ENTRY_RAW};
  std::vector<std::string> queries = {"ababab", "ab", "abcabcab"};
  for (int i = 0; i < 6; ++i) queries.push_back(random_word(rng, 3, 1 + rng() % 9));
  for (int filter : {0, 3}) {
    auto index = build_with(lines, map.get(), filter, 0);
    for (int mode : modes)
      for (int model : models)
        for (const std::string& q : queries) {
          CaptureDefault capture;
          int rc = 0;
          recall(*index, q, mode, model, 0, 100, 0, &rc);
          ASSERT_EQ(rc, 0);
          EXPECT_EQ(capture.all(), "")
              << "query " << q << " mode " << mode << " model " << model << " filter " << filter;
        }
    // The block kernel finds all four tokens of "abab" in "ab", two blocks over its two.
    int rc = 0;
    const auto got = recall(*index, "abab", TeraEval::SUBSET, TeraEval::ENTRY, 0, 200, 0, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(got.count(1)) << "filter " << filter;
    EXPECT_EQ(got.at(1), 255) << "filter " << filter;
  }
}

TEST(TeraEditFilter, ReevalMarksScoresTheStringsOfTheMarkedLanesOnly) {
  // Every entry of a marked lane of the lengths asked for is scored by the result's query
  // object, and no other: the lane of a slot is its length's first lane plus its place in the
  // length folded 2^filterLog to a lane, counted from the first lane of len_min.
  auto map = tera_test::letters_map();
  std::mt19937 rng(77);
  const auto lines = random_lines(rng, 900, 4);
  int scored = 0;
  for (int filter : {1, 3}) {
    auto index = build_with(lines, map.get(), filter, 0);
    ASSERT_TRUE(index->filterEdit);
    const TeraFilter& f = *index->filterEdit;
    const int log = static_cast<int>(index->filterLog);
    for (int trial = 0; trial < 6; ++trial) {
      const int len_min = 1 + static_cast<int>(rng() % 4);
      const int len_max = len_min + static_cast<int>(rng() % 8);
      const int hi = std::min(len_max, index->max_length() - 1);
      const int base = f.offset(len_min - 1);
      std::vector<uint64_t> marks(static_cast<size_t>(std::max((f.offset(hi) - base) / 64, 1)));
      for (auto& w : marks) w = trial % 2 ? rng() & rng() : (uint64_t{rng()} << 32 | rng());
      const std::string q = near_query(rng, lines, 4);
      const int min_value = 100 + 20 * (trial % 3);
      TeraResult result(q.c_str(), min_value, 1000000, 255, nullptr);
      result.add_query(tera_make_query<TeraStandardQuery>(q.c_str(), TeraEval::LEVENSHTEIN,
                                                          TeraEval::MAXIMUM, &index->mapConfig, 0),
                       0);
      ASSERT_EQ(index->reeval_marks(marks.data(), len_min, len_max, &result), 0);
      std::map<int64_t, int> want;
      AceAttach arena;
      for (int L = len_min; L <= hi; ++L)
        for (int slot = index->lengthSum[L - 1]; slot < index->lengthSum[L]; ++slot) {
          const int lane = f.offset(L - 1) + ((slot - index->lengthSum[L - 1]) >> log) - base;
          if (!((marks[lane / 64] >> (lane % 64)) & 1)) continue;
          const char* text = index->get_entry(static_cast<unsigned>(slot), &arena);
          if (!text || !*text) continue;
          const int quality = result.query->compare(text);
          if (quality >= min_value) want[slot] = quality;
        }
      const edit_test::Found got = edit_test::found(result);
      EXPECT_EQ(got.duplicates, 0);
      EXPECT_EQ(got.quality, want)
          << "filter " << filter << " lengths " << len_min << ".." << len_max << " query " << q;
      scored += static_cast<int>(want.size());
    }
  }
  EXPECT_GT(scored, 0);
}
