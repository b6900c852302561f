#include "kernel/tera/index/tera_edit_recall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/tera/bits/tera_lane_form.h"
#include "kernel/tera/bits/tera_tableau_multi.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_common.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_token_glob.h"
#include "testing/capture_reporter.h"
#include "testing/edit_index_fixture.h"
#include "testing/edit_match_reference.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using edit_test::Found;
using edit_test::Line;

std::string random_word(std::mt19937& rng, int alphabet, int len) {
  std::string w(static_cast<size_t>(len), 'a');
  for (char& c : w) c = static_cast<char>('a' + rng() % alphabet);
  return w;
}

// A query near the dictionary: an entry with a few edits, or a fresh word.
std::string random_query(std::mt19937& rng, const std::vector<std::string>& words, int alphabet) {
  std::string q = words[rng() % words.size()];
  if (rng() % 4 == 0) q = random_word(rng, alphabet, 2 + static_cast<int>(rng() % 12));
  for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
    size_t at = q.empty() ? 0 : rng() % q.size();
    switch (rng() % 3) {
      case 0:
        if (!q.empty()) q.erase(at, 1);
        break;
      case 1:
        q.insert(q.begin() + static_cast<long>(at), static_cast<char>('a' + rng() % alphabet));
        break;
      default:
        if (!q.empty()) q[at] = static_cast<char>('a' + rng() % alphabet);
    }
  }
  while (q.size() < 2) q += static_cast<char>('a' + rng() % alphabet);
  return q;
}

// What recall must give: every distinct entry scored by the standard query of the same mode,
// model and options, over the lengths the model can still accept (all of them for an exact
// lookup), kept when the quality reaches the minimum.
// BISEQ and BIGRAMS count differently in the index than in the word measures, by design: the
// index takes one common subsequence of tokens and bigrams plus one, and claims of entry
// positions in a bigram context; the measures add two separate subsequences, and count pairs
// between start and end anchors with the entry's length first. There the reference is the
// index's own count, from its plain definition, scored as the read-out scores it.
bool kernel_counts_differ(int mode) {
  return mode == TeraEval::BISEQ || mode == TeraEval::BIGRAMS;
}

int index_count(const std::string& query, const std::string& entry, int mode, int model) {
  const int q = static_cast<int>(query.size()), e = static_cast<int>(entry.size());
  EditMatches m(static_cast<size_t>(q), std::vector<char>(static_cast<size_t>(e), 0));
  for (int k = 0; k < q; ++k)
    for (int x = 0; x < e; ++x) m[k][x] = query[k] == entry[x];
  const std::vector<bool> marks = mode == TeraEval::BISEQ ? edit_ref_bisequence_words(m, q, e)
                                                          : edit_ref_bigram_claims(m, q, e);
  const int count = static_cast<int>(std::count(marks.begin(), marks.end(), true));
  const int scale = mode == TeraEval::BISEQ ? 2 : 1;
  return std::clamp(TeraEval::get_model_func(model, 0)(scale * q, count, scale * e), 0, 255);
}

std::map<int64_t, int> expected(const TeraEdit& index, const std::string& query, int mode,
                                int model, int options, int min_value) {
  TeraStandardQuery scorer(query.c_str(), mode, model, &index.mapConfig, options & 0x1f);
  // FRONT and BACK: the kernels take the longer string as the one that holds the shorter.
  const bool split = mode == TeraEval::FRONT || mode == TeraEval::BACK;
  TeraStandardQuery longer(query.c_str(),
                           mode == TeraEval::FRONT ? TeraEval::PREFIX : TeraEval::SUFFIX, model,
                           &index.mapConfig, options & 0x1f);
  TeraStandardQuery shorter(query.c_str(),
                            mode == TeraEval::FRONT ? TeraEval::EXTEND : TeraEval::CLOSE, model,
                            &index.mapConfig, options & 0x1f);
  const int q = static_cast<int>(query.size());
  int len_min = 1, len_max = index.maxLength - 1;
  if (mode != TeraEval::EXACT)
    TeraEval::limit_lengths(mode, TeraEval::get_model_func(model, 0), q, min_value, len_min,
                            len_max);
  std::map<int64_t, int> out;
  AceAttach arena;
  for (uint32_t slot = 0; slot < index.numEntry; ++slot) {
    const char* entry = index.get_entry(slot, &arena);
    if (!entry) continue;
    const int len = static_cast<int>(std::strlen(entry));
    if (len < len_min || len > len_max) continue;
    int quality = kernel_counts_differ(mode) ? index_count(query, entry, mode, model)
                  : !split                   ? scorer.compare(entry)
                  : len > q                  ? longer.compare(entry)
                                             : shorter.compare(entry);
    if (quality >= min_value) out[slot] = quality;
  }
  return out;
}

std::string describe(const TeraEdit& index, const std::map<int64_t, int>& want,
                     const std::map<int64_t, int>& got) {
  std::string text;
  AceAttach arena;
  for (const auto& [slot, q] : want) {
    auto it = got.find(slot);
    if (it == got.end() || it->second != q)
      text += " want " + std::string(index.get_entry(static_cast<unsigned>(slot), &arena)) + "=" +
              std::to_string(q) + " got " + (it == got.end() ? "-" : std::to_string(it->second));
  }
  for (const auto& [slot, q] : got)
    if (!want.count(slot)) {
      const char* e = index.get_entry(static_cast<unsigned>(slot), &arena);
      text += " extra " + std::string(e ? e : "<empty>") + "=" + std::to_string(q);
    }
  return text;
}

TEST(TeraEditRecall, KernelsScoreAsTheStandardQueryDoes) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(36);
  const int models[] = {TeraEval::MAXIMUM, TeraEval::QUERY, TeraEval::ENTRY,
                        TeraEval::MEAN,    TeraEval::SHORT, TeraEval::LONG};
  const int minimums[] = {60, 150, 220};
  int compared = 0, nonempty = 0;
  for (int round = 0; round < 8; ++round) {
    const int alphabet = 2 + round % 3;
    const bool compact = round % 2;
    std::vector<std::string> words;
    std::vector<Line> lines;
    // The last rounds fill several sections per length, so blocks go through the kernels together.
    const int n = round >= 6 ? 900 : 20 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      // Short words more often, so that lengths share sections and words repeat.
      int len = 1 + static_cast<int>(rng() % (rng() % 2 ? 6 : 20));
      std::string w =
          i > 0 && rng() % 8 == 0 ? words[rng() % words.size()] : random_word(rng, alphabet, len);
      words.push_back(w);
      lines.push_back({w, static_cast<uint32_t>(i + 1)});
    }
    auto index = edit_test::build(lines, map.get(), compact ? TeraEdit::kCompact : 0);
    for (int k = 0; k < 3; ++k) {
      const std::string query = random_query(rng, words, alphabet);
      for (int mode = 1; mode <= 19; ++mode) {
        if (compact && tera_edit::needs_alignment(mode)) continue;
        for (int trans : {0, static_cast<int>(TeraEval::TRANSPOSE)}) {
          const int model = models[rng() % std::size(models)];
          const int min_value = minimums[rng() % std::size(minimums)];
          const int options = trans | TeraEval::DONT_RESOLVE;
          TeraResult result(query.c_str(), min_value, 1000000, 255, nullptr);
          ASSERT_EQ(index->recall(&result, static_cast<TeraEval::Mode>(mode),
                                  static_cast<TeraEval::Model>(model), 0, 0, options, 100, nullptr),
                    0);
          const int scored_mode = mode == TeraEval::WILDCARD ? TeraEval::EXACT : mode;
          const auto want = expected(*index, query, scored_mode, model, options, min_value);
          const Found got = edit_test::found(result);
          EXPECT_EQ(got.duplicates, 0);
          EXPECT_EQ(got.quality, want)
              << "mode " << TeraEval::get_mode_name(mode) << (trans ? "+T" : "") << " model "
              << TeraEval::get_model_name(model) << " min " << min_value << " query " << query
              << (compact ? " compact" : " aligned") << ":" << describe(*index, want, got.quality);
          ++compared;
          nonempty += !want.empty();
        }
      }
    }
  }
  // Most comparisons must find something, or equality says little.
  EXPECT_GT(nonempty, compared / 2);
}

// Counts above the length the model divides by: more entry tokens found than the query has,
// query tokens found next to a shorter entry. The model goes above 255 there; recall gives the
// full quality, as the standard query does, and does not lose the entry.
TEST(TeraEditRecall, CountsAboveTheModelsLengthGiveTheFullQuality) {
  auto map = tera_test::letters_map();
  struct Case {
    int mode, model, min_value;
    const char* query;
    const char* entry;
  };
  // High minimums too: a length window that assumed no more matches than the shorter side
  // has would pass over the entry's length ("bab"/"babbab" at 200).
  const Case cases[] = {
      {TeraEval::SUPERSET, TeraEval::QUERY, 200, "ab", "dabab"},
      {TeraEval::SUPERSET, TeraEval::MEAN, 150, "bab", "babbab"},
      {TeraEval::SUPERSET, TeraEval::MEAN, 250, "bab", "babbab"},
      {TeraEval::BIPOS, TeraEval::ENTRY, 250, "bbbc", "b"},
      {TeraEval::BIPOS, TeraEval::ENTRY, 200, "bbbc", "b"},
      {TeraEval::SUBSET, TeraEval::ENTRY, 200, "bccacbc", "bc"},
  };
  for (const Case& c : cases) {
    for (int compact : {0, static_cast<int>(TeraEdit::kCompact)}) {
      auto index = edit_test::build({{c.entry, 1}, {"zzzzzzzzzz", 2}}, map.get(), compact);
      TeraStandardQuery scorer(c.query, c.mode, c.model, &index->mapConfig, 0);
      ASSERT_EQ(scorer.compare(c.entry), 255) << c.query << " " << c.entry;
      TeraResult result(c.query, c.min_value, 1000, 255, nullptr);
      ASSERT_EQ(index->recall(&result, static_cast<TeraEval::Mode>(c.mode),
                              static_cast<TeraEval::Model>(c.model), 0, 0, TeraEval::DONT_RESOLVE,
                              100, nullptr),
                0);
      const auto got = edit_test::found(result).quality;
      ASSERT_EQ(got.size(), 1u) << TeraEval::get_mode_name(c.mode) << " " << c.query;
      EXPECT_EQ(got.begin()->second, 255) << TeraEval::get_mode_name(c.mode) << " " << c.query;
    }
  }
}

}  // namespace

namespace {

// "?" any one letter, "*" any run: the same patterns as a regular expression over the entries.
std::regex as_regex(const std::string& pattern) {
  std::string r;
  for (char c : pattern)
    r += c == '?' ? std::string(".") : c == '*' ? std::string(".*") : std::string(1, c);
  return std::regex(r);
}

TEST(TeraEditRecall, PatternsMatchAsRegularExpressions) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(12);
  int matched = 0;
  for (int round = 0; round < 6; ++round) {
    const bool compact = round % 2;
    std::vector<std::string> words;
    for (int i = 0; i < 150; ++i)
      words.push_back(random_word(rng, 3, 1 + static_cast<int>(rng() % 7)));
    auto index =
        edit_test::build(edit_test::numbered(words), map.get(), compact ? TeraEdit::kCompact : 0);
    for (int k = 0; k < 40; ++k) {
      std::string pattern;
      const int n = 1 + static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) {
        int kind = static_cast<int>(rng() % 6);
        pattern += kind == 0 ? '*' : kind == 1 ? '?' : static_cast<char>('a' + rng() % 3);
      }
      TeraResult result(pattern.c_str(), 0, 100000, 255, nullptr);
      ASSERT_EQ(index->recall(&result, TeraEval::WILDCARD, TeraEval::MAXIMUM, 0, 0,
                              TeraEval::DONT_RESOLVE, 100, nullptr),
                0);
      std::map<int64_t, int> want;
      const std::regex re = as_regex(pattern);
      AceAttach arena;
      // "?" alone goes to the exact lookup, which compares the text as it is.
      const bool exact = pattern.find_first_of("?*") == std::string::npos;
      // A pattern of "*" alone asks for nothing in particular and finds nothing.
      const bool nothing = pattern.find_first_not_of('*') == std::string::npos;
      for (uint32_t slot = 0; slot < index->numEntry; ++slot)
        if (const char* e = index->get_entry(slot, &arena))
          if (!nothing && (exact ? pattern == e : std::regex_match(e, re))) want[slot] = 255;
      EXPECT_EQ(edit_test::found(result).quality, want) << pattern << (compact ? " compact" : "");
      matched += !want.empty();
    }
  }
  EXPECT_GT(matched, 60);
}

// A pattern with many stars costs a whole-index lookup one matcher step per entry position:
// (*a)^k b against long entries of a's, which a backtracking matcher spreads over the stars in
// every possible way. Compact and filtered indexes test every entry against the pattern.
TEST(TeraEditRecall, ManyStarPatternsCostLinearSteps) {
  auto map = tera_test::letters_map();
  std::vector<std::string> words;
  for (int len = 30; len < 40; ++len) {
    words.push_back(std::string(static_cast<size_t>(len), 'a'));
    words.push_back(std::string(static_cast<size_t>(len) - 1, 'a') + "b");
  }
  struct Case {
    const char* name;
    int filter;
    int options;
  };
  const Case cases[] = {{"compact", 0, TeraEdit::kCompact}, {"filtered", 3, 0}};
  for (const Case& c : cases) {
    auto index = std::make_unique<TeraEdit>();
    edit_test::VectorReader reader(edit_test::numbered(words));
    ASSERT_GE(index->make(&reader, map.get(), c.filter, 0, c.options, 0, nullptr, nullptr), 0);
    for (int k : {2, 12, 25}) {
      std::string pattern;
      for (int i = 0; i < k; ++i) pattern += "*a";
      pattern += "b";
      TeraResult result(pattern.c_str(), 0, 100000, 255, nullptr);
      const int64_t before = TeraTokenGlob::steps();
      ASSERT_EQ(index->recall(&result, TeraEval::WILDCARD, TeraEval::MAXIMUM, 0, 0,
                              TeraEval::DONT_RESOLVE, 100, nullptr),
                0);
      const int64_t steps = TeraTokenGlob::steps() - before;
      // Every entry ending in b with at least k a's before it.
      EXPECT_EQ(edit_test::found(result).quality.size(), 10u) << c.name << " k " << k;
      EXPECT_GT(steps, 0) << c.name;
      EXPECT_LE(steps, static_cast<int64_t>(words.size()) * 40) << c.name << " k " << k;
    }
  }
}

// The answers of an index and of its saved copy read back by stream, from a buffer and by
// mapping, for the same queries; with coded modules (over 20 letters, sparse enough to code)
// the coded index and its copies answer as the plain build, from a smaller file; a default
// build (coded where that is smaller) as well.
TEST(TeraEditRecall, SavedIndexAnswersAsTheBuiltOne) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(5);
  TempDir dir;
  struct Case {
    int alphabet, options;
    bool coded;
  };
  for (const Case c :
       {Case{4, 0, false}, Case{4, TeraEdit::kCompact, false}, Case{4, TeraEdit::kReverse, false},
        Case{20, 0, true}, Case{20, TeraEdit::kCompact, true}}) {
    const int options = c.options;
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i)
      words.push_back(random_word(rng, c.alphabet, 1 + static_cast<int>(rng() % 12)));
    std::unique_ptr<TeraEdit> index =
        edit_test::build(edit_test::numbered(words), map.get(), options | TeraEdit::kPlainModules);
    std::unique_ptr<TeraEdit> coded;
    if (c.coded) {
      coded = edit_test::build(edit_test::numbered(words), map.get(),
                               options | TeraEdit::kPlainModules);
      const int64_t plain_size = coded->size();
      ASSERT_GT(coded->code_modules(), 0);
      EXPECT_LT(coded->size(), plain_size);
    }
    const TeraEdit* saving = c.coded ? coded.get() : index.get();
    const std::string path = dir.file("edit" + std::to_string(options) + (c.coded ? "c" : ""));
    ASSERT_EQ(saving->dump(path.c_str(), nullptr), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(saving->size()) + 1);
    const int64_t n = saving->collect(bytes.data(), static_cast<int64_t>(bytes.size()));
    TeraEdit streamed, buffered, mapped;
    ASSERT_EQ(streamed.load(path.c_str(), AceWrap::kRead, nullptr), index->num_entries());
    ASSERT_EQ(buffered.read_with_magic(bytes.data(), n), index->num_entries());
    ASSERT_EQ(mapped.load(path.c_str(), AceWrap::kMap, nullptr), index->num_entries());
    EXPECT_TRUE(mapped.mapped());
    std::unique_ptr<AceWrap> made(AceWrap::factory(path.c_str(), nullptr));
    auto* factory = dynamic_cast<TeraEdit*>(made.get());
    ASSERT_NE(factory, nullptr);
    std::vector<const TeraEdit*> copies = {&streamed, &buffered, &mapped, factory};
    if (c.coded) copies.push_back(coded.get());
    // A build without kPlainModules ends as the plain build coded afterwards.
    std::unique_ptr<TeraEdit> built =
        edit_test::build(edit_test::numbered(words), map.get(), options);
    if (c.coded)
      EXPECT_EQ(built->size(), saving->size()) << options;
    else
      EXPECT_LE(built->size(), saving->size()) << options;
    copies.push_back(built.get());
    for (int k = 0; k < 30; ++k) {
      const std::string query = random_query(rng, words, c.alphabet);
      const int mode = 1 + static_cast<int>(rng() % 19);
      if ((options & TeraEdit::kCompact) && mode <= 15 && ((0xc060 >> mode) & 1)) continue;
      for (int resolve : {0, static_cast<int>(TeraEval::DONT_RESOLVE)}) {
        TeraResult want(query.c_str(), 120, 1000, 255, nullptr);
        ASSERT_EQ(index->recall(&want, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM, 0, 0,
                                resolve, 100, nullptr),
                  0);
        for (const TeraEdit* copy : copies) {
          TeraResult got(query.c_str(), 120, 1000, 255, nullptr);
          ASSERT_EQ(copy->recall(&got, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM, 0, 0,
                                 resolve, 100, nullptr),
                    0);
          EXPECT_EQ(edit_test::found(got).quality, edit_test::found(want).quality)
              << query << " mode " << mode << " options " << options << " coded " << c.coded;
        }
      }
    }
  }
}

TEST(TeraEditRecall, TwoThreadsOnOneMappedIndexGetOneThreadAnswers) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(9);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i)
    words.push_back(random_word(rng, 5, 2 + static_cast<int>(rng() % 10)));
  auto index = edit_test::build(edit_test::numbered(words), map.get());
  TempDir dir;
  const std::string path = dir.file("edit");
  ASSERT_EQ(index->dump(path.c_str(), nullptr), 0);
  TeraEdit mapped;
  ASSERT_GT(mapped.load(path.c_str(), AceWrap::kMap, nullptr), 0);
  std::vector<std::string> queries;
  for (int k = 0; k < 40; ++k) queries.push_back(random_query(rng, words, 5));
  auto answer = [&](const std::string& q, int mode) {
    TeraResult r(q.c_str(), 150, 1000, 255, nullptr);
    EXPECT_SETUP(mapped.recall(&r, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM, 0, 0, 0,
                               100, nullptr));
    return edit_test::found(r).quality;
  };
  std::vector<std::map<int64_t, int>> alone;
  for (size_t k = 0; k < queries.size(); ++k) alone.push_back(answer(queries[k], 1 + k % 19));
  std::vector<std::vector<std::map<int64_t, int>>> seen(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 3; ++pass)
        for (size_t k = 0; k < queries.size(); ++k)
          seen[t].push_back(answer(queries[k], 1 + k % 19));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 2; ++t)
    for (size_t i = 0; i < seen[t].size(); ++i) EXPECT_EQ(seen[t][i], alone[i % queries.size()]);
}

// The vector paths answer as the portable one does, with the modules in lane order (made by
// the first recalls) and without them (no room in the bound), on an index of many sections per
// length.
TEST(TeraEditRecall, EveryPathWithAndWithoutLaneOrderGivesThePortableAnswers) {
  using M = TeraTableauMulti;
  auto map = tera_test::letters_map();
  std::mt19937 rng(62);
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i)
    words.push_back(random_word(rng, 4, 3 + static_cast<int>(rng() % 7)));
  auto laned = edit_test::build(edit_test::numbered(words), map.get());
  auto plain = edit_test::build(edit_test::numbered(words), map.get());
  std::vector<std::string> queries;
  for (int k = 0; k < 10; ++k) queries.push_back(random_query(rng, words, 4));
  const M::Path before = M::force_path(M::Path::kPortable);
  auto answer = [&](const TeraEdit& index, const std::string& q, int mode, int options) {
    TeraResult r(q.c_str(), 120, 1000000, 255, nullptr);
    EXPECT_EQ(index.recall(&r, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM, 0, 0,
                           options | TeraEval::DONT_RESOLVE, 100, nullptr),
              0);
    return edit_test::found(r).quality;
  };
  const int64_t limit = TeraLaneForm::limit();
  int compared = 0;
  for (const std::string& q : queries)
    for (int mode = 1; mode <= 19; ++mode)
      for (int options : {0, static_cast<int>(TeraEval::TRANSPOSE)}) {
        M::force_path(M::Path::kPortable);
        const auto want = answer(*laned, q, mode, options);
        for (M::Path p : {M::Path::kAvx2, M::Path::kAvx512}) {
          if (p > M::supported()) continue;
          M::force_path(p);
          TeraLaneForm::set_limit(limit);
          EXPECT_EQ(answer(*laned, q, mode, options), want)
              << q << " mode " << mode << " options " << options << " on " << M::path_name(p);
          TeraLaneForm::set_limit(0);
          EXPECT_EQ(answer(*plain, q, mode, options), want)
              << q << " mode " << mode << " options " << options << " on " << M::path_name(p)
              << " without lane order";
          ++compared;
        }
      }
  TeraLaneForm::set_limit(limit);
  M::force_path(before);
  if (M::supported() != M::Path::kPortable) {
    EXPECT_GT(compared, 0);
    EXPECT_GT(laned->lane_form_bytes(), 0);
  }
  EXPECT_EQ(plain->lane_form_bytes(), 0);
}

// The bound that spares the distance table the blocks out of reach changes no answer: the
// candidates in order, their qualities and what the result notes of refused ones, with the
// bound and without it, over models that do and do not read the entry's length, minimums
// near and far from a full match, top-n and unlimited results, with and without swaps, on
// every path, with and without lane order and on a compact index.
TEST(TeraEditRecall, ReachBoundKeepsTheAnswers) {
  using M = TeraTableauMulti;
  auto map = tera_test::letters_map();
  std::mt19937 rng(6262);
  std::vector<std::string> words;
  for (int i = 0; i < 4000; ++i)
    words.push_back(random_word(rng, 8, 4 + static_cast<int>(rng() % 9)));
  auto laned = edit_test::build(edit_test::numbered(words), map.get());
  auto plain = edit_test::build(edit_test::numbered(words), map.get());
  auto compact = edit_test::build(edit_test::numbered(words), map.get(), TeraEdit::kCompact);
  std::vector<std::string> queries;
  for (int k = 0; k < 12; ++k) queries.push_back(random_query(rng, words, 8));
  // Wildcards, with which swaps need the bound's wider window.
  for (int k = 0; k < 3; ++k) {
    std::string q = random_query(rng, words, 8);
    q[rng() % q.size()] = '?';
    queries.push_back(q);
  }
  struct Answer {
    std::vector<std::pair<int, int64_t>> cands;  // quality, entry
    int min_value, best_rejected;
    bool operator==(const Answer&) const = default;
  };
  auto answer = [&](const TeraEdit& index, const std::string& q, TeraEval::Model model, int min,
                    int cands, int options) {
    TeraResult r(q.c_str(), min, cands, 255, nullptr);
    EXPECT_EQ(index.recall(&r, TeraEval::LEVENSHTEIN, model, 0, 0, options | TeraEval::DONT_RESOLVE,
                           100, nullptr),
              0);
    Answer a{{}, r.min_value, r.best_rejected};
    for (const TeraCandGroup& g : r.group_list())
      for (const TeraCand& c : g) a.cands.emplace_back(g.qual, c.num);
    return a;
  };
  const M::Path before = M::setting();
  const int64_t limit = TeraLaneForm::limit();
  int64_t found = 0;
  for (const std::string& q : queries)
    for (TeraEval::Model model :
         {TeraEval::RAW, TeraEval::MAXIMUM, TeraEval::QUERY, TeraEval::ERROR, TeraEval::UNION})
      for (int min : {254, 253, 220, 180})
        for (int cands : {5, 1000000})
          for (int options : {0, static_cast<int>(TeraEval::TRANSPOSE)})
            for (M::Path p : {M::Path::kPortable, M::Path::kAvx2, M::Path::kAvx512}) {
              if (p > M::supported()) continue;
              M::force_path(p);
              for (const TeraEdit* index : {laned.get(), plain.get(), compact.get()}) {
                TeraLaneForm::set_limit(index == plain.get() ? 0 : limit);
                TeraEdit::set_reach_bound(false);
                const Answer want = answer(*index, q, model, min, cands, options);
                TeraEdit::set_reach_bound(true);
                EXPECT_EQ(answer(*index, q, model, min, cands, options), want)
                    << q << " model " << model << " minimum " << min << " top " << cands
                    << " options " << options << " on " << M::path_name(p)
                    << (index == plain.get() ? " without lane order" : "")
                    << (index == compact.get() ? " compact" : "");
                found += static_cast<int64_t>(want.cands.size());
              }
            }
  TeraLaneForm::set_limit(limit);
  M::force_path(before);
  EXPECT_GT(found, 0);
}

// Lengths of many whole sections each go through the kernels a batch at a time: a run longer
// than a batch, its last batch cut short, and runs cut where the query's length band starts or
// ends. Every candidate and quality is the plain reference's, with and without the bounds that
// spare blocks ahead of the table. Over a small alphabet the token counts keep most sections;
// over a wide one they keep few, far apart: the walk steps over the others, starting batches
// inside a group of the lane order, and prefetches groups several sections on.
TEST(TeraEditRecall, LongRunsOfOneLengthMatchTheReference) {
  struct Case {
    int alphabet;
    unsigned seed;
  };
  const Case cases[] = {{6, 2190}, {20, 2191}};
  for (const Case& c : cases) {
    auto map = tera_test::letters_map();
    std::mt19937 rng(c.seed);
    std::vector<std::string> words;
    std::vector<Line> lines;
    // 22 to 31 sections of 64 distinct words per length. Lengths 5 to 7 fill their last
    // section, so that whole sections of two lengths meet; length 8 leaves its last one part
    // empty.
    for (int len = 5; len <= 8; ++len) {
      const size_t n = 64 * (22 + 3 * static_cast<size_t>(len - 5)) + (len == 8 ? 17 : 0);
      std::set<std::string> distinct;
      while (distinct.size() < n) distinct.insert(random_word(rng, c.alphabet, len));
      for (const std::string& w : distinct) {
        words.push_back(w);
        lines.push_back({w, static_cast<uint32_t>(words.size())});
      }
    }
    auto index = edit_test::build(lines, map.get());
    int compared = 0, nonempty = 0;
    // Up to 3 edits (RAW: 255 less the distance), fewer than a query has positions: an entry
    // sharing no position with the query is not looked for.
    const TeraEval::Model model = TeraEval::RAW;
    for (int k = 0; k < 16; ++k) {
      std::string query = random_query(rng, words, c.alphabet);
      while (query.size() < 4) query += 'a';
      for (int options : {0, static_cast<int>(TeraEval::TRANSPOSE)})
        for (int min_value : {254, 253, 252}) {
          const auto want = expected(*index, query, TeraEval::LEVENSHTEIN, model,
                                     options | TeraEval::DONT_RESOLVE, min_value);
          for (bool bound : {false, true}) {
            TeraEdit::set_reach_bound(bound);
            TeraResult result(query.c_str(), min_value, 1000000, 255, nullptr);
            ASSERT_EQ(index->recall(&result, TeraEval::LEVENSHTEIN, model, 0, 0,
                                    options | TeraEval::DONT_RESOLVE, 100, nullptr),
                      0);
            const Found got = edit_test::found(result);
            EXPECT_EQ(got.quality, want)
                << query << " alphabet " << c.alphabet << " min " << min_value << " options "
                << options << (bound ? " with" : " without")
                << " the bounds:" << describe(*index, want, got.quality);
            ++compared;
            nonempty += !want.empty();
          }
        }
    }
    TeraEdit::set_reach_bound(true);
    EXPECT_GT(nonempty, compared / 2) << "alphabet " << c.alphabet;
  }
}

TEST(TeraEditRecall, DispatchAndRefusals) {
  auto map = tera_test::letters_map();
  auto aligned =
      edit_test::build({{"ab", 1}, {"axb", 2}, {"a", 3}, {"abc", 4}, {"AB", 5}}, map.get());
  auto compact = edit_test::build({{"ab", 1}, {"axb", 2}, {"a", 3}}, map.get(), TeraEdit::kCompact);
  EXPECT_EQ(aligned->recall(nullptr, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, nullptr), -2);
  {
    TeraResult empty("", 0, 10, 255, nullptr);
    EXPECT_EQ(aligned->recall(&empty, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, nullptr), 0);
    EXPECT_EQ(empty.query, nullptr);
  }
  {
    CaptureReporter rep;
    TeraResult close("ab", 0, 10, 255, nullptr);
    EXPECT_EQ(compact->recall(&close, TeraEval::CLOSE, TeraEval::MAXIMUM, &rep), -4);
    EXPECT_EQ(rep.all(), "Unaligned edit structure doesn't work properly with some modes\n");
    EXPECT_EQ(close.groups, nullptr);
    TeraResult leven("ab", 0, 10, 255, nullptr);
    EXPECT_EQ(compact->recall(&leven, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, &rep), 0);
    EXPECT_FALSE(edit_test::found(leven).quality.empty());
  }
  struct Case {
    const char* query;
    TeraEval::Mode mode;
    int min_value;
    std::map<int64_t, int> ids;  // resolved
    int query_mode;              // the mode of the attached query
    int min_after;
  };
  const Case cases[] = {
      // A glob in EXACT makes a pattern lookup; no glob in WILDCARD an exact one, which finds
      // the entry under both spellings.
      {"a*b", TeraEval::EXACT, 0, {{1, 255}, {2, 255}, {5, 255}}, TeraEval::WILDCARD, 0},
      {"ab", TeraEval::WILDCARD, 0, {{1, 255}, {5, 255}}, TeraEval::EXACT, 0},
      {"AB", TeraEval::EXACT, 0, {{1, 255}, {5, 255}}, TeraEval::EXACT, 0},
      // One position: only the equal one-token entry, and PREFIX raises the minimum.
      {"a", TeraEval::PREFIX, 0, {{3, 255}}, TeraEval::PREFIX, 250},
      {"a", TeraEval::LEVENSHTEIN, 0, {{3, 255}}, TeraEval::LEVENSHTEIN, 0},
      {"b", TeraEval::FACTOR, 0, {{1, 255}, {2, 255}, {4, 255}, {5, 255}}, TeraEval::FACTOR, 0},
      {"abd",
       TeraEval::LEVENSHTEIN,
       160,
       {{1, 170}, {4, 170}, {5, 170}},
       TeraEval::LEVENSHTEIN,
       160},
  };
  for (const Case& c : cases) {
    TeraResult result(c.query, c.min_value, 100, 255, nullptr);
    ASSERT_EQ(aligned->recall(&result, c.mode, TeraEval::MAXIMUM, nullptr), 0) << c.query;
    EXPECT_EQ(edit_test::found(result).quality, c.ids) << c.query << " " << c.mode;
    auto* q = dynamic_cast<TeraStandardQuery*>(result.query);
    ASSERT_NE(q, nullptr) << c.query;
    EXPECT_EQ(q->get_mode(), c.query_mode) << c.query;
    EXPECT_EQ(result.min_value, c.min_after) << c.query;
  }
  // DONT_RESOLVE: slots with their display strings.
  TeraResult slots("abd", 160, 100, 255, nullptr);
  ASSERT_EQ(aligned->recall(&slots, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                            TeraEval::DONT_RESOLVE, 50, nullptr),
            0);
  std::set<std::string> shown;
  for (const TeraCandGroup& g : slots.group_list())
    for (const TeraCand& c : g) {
      EXPECT_TRUE(c.is_unresolved());
      shown.insert(c.string ? c.string : "<null>");
    }
  EXPECT_EQ(shown, (std::set<std::string>{"ab", "abc"}));
}

using edit_test::VowelFree;

TEST(TeraEditRecall, PhoneticSubIndexMixesIn) {
  auto map = tera_test::letters_map();
  VowelFree coding;
  TeraEdit index(map.get(), &coding);
  edit_test::VectorReader reader({{"mueller", 10}, {"miller", 11}, {"moll", 12}, {"schmidt", 13}});
  ASSERT_EQ(index.make(&reader, map.get(), 0, 0, 0, 0, nullptr, nullptr), 256);
  ASSERT_NE(index.phoneEdit, nullptr);
  auto ids = [&](int weight) {
    TeraResult r("muellar", 200, 100, 255, nullptr);
    EXPECT_EQ(index.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, 0, weight, nullptr),
              0);
    bool mixed = dynamic_cast<TeraMixQuery*>(r.query) != nullptr;
    auto f = edit_test::found(r).quality;
    std::set<int64_t> out;
    for (auto& [id, q] : f) out.insert(id);
    return std::make_pair(out, mixed);
  };
  // "mllr" is the code of mueller and miller: miller comes in only phonetically.
  auto [plain, plain_mixed] = ids(100);
  EXPECT_EQ(plain, (std::set<int64_t>{10}));
  EXPECT_FALSE(plain_mixed);
  auto [phonetic, mixed] = ids(50);
  EXPECT_EQ(phonetic, (std::set<int64_t>{10, 11}));
  EXPECT_TRUE(mixed);
}

TEST(TeraEditRecall, FailedPhoneticBuildFailsTheBuild) {
  QuietReporter quiet;
  auto map = tera_test::letters_map();
  VowelFree coding;
  TeraEdit index(map.get(), &coding);
  // One id under two strings: no slot can be named by that id for the phonetic entries.
  edit_test::VectorReader reader({{"mueller", 10}, {"miller", 10}});
  EXPECT_EQ(index.make(&reader, map.get(), 0, 0, 0, 0, nullptr, nullptr), -1);
}

TEST(TeraEditRecall, SegmentRecallFindsThePieces) {
  auto map = tera_test::letters_map();
  auto index =
      edit_test::build(edit_test::numbered({"abcdef", "abxdef", "zzzz", "abc"}), map.get());
  TeraResult result("ab*ef", 150, 100, 255, nullptr);
  ASSERT_EQ(index->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                          TeraEval::USE_SEGMENT, 100, nullptr),
            0);
  auto f = edit_test::found(result).quality;
  EXPECT_TRUE(f.count(1) && f.count(2)) << f.size();
  EXPECT_FALSE(f.count(3));
}

}  // namespace

// Minimums and counts at the limits of an int: a recall answers (UBSan sees any overflow in the
// floors it derives), a minimum below every quality taking every entry within reach.
TEST(TeraEditRecall, MinimumsAndCountsAtTheLimits) {
  constexpr int kMax = 2147483647, kMin = -kMax - 1;
  auto map = tera_test::letters_map();
  auto index = edit_test::build(edit_test::numbered({"ab", "axb", "abc", "b"}), map.get());
  for (int min : {kMin, kMin + 1, -1, 0, 255, 256, kMax})
    for (int cands : {kMin, -1, 0, 1, kMax})
      for (int dist : {kMin, -1, 0, kMax}) {
        TeraResult r("ab", min, cands, dist, nullptr);
        r.min_value = min;  // as a face may set it
        EXPECT_EQ(index->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                                TeraEval::DONT_RESOLVE, 100, nullptr),
                  0)
            << min << " " << cands << " " << dist;
      }
}
