#include "kernel/tera/tera_edit_recall.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_token.h"
#include "testing/capture_reporter.h"
#include "testing/edit_index_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/tera_maps.h"
#include "testing/temp_dir.h"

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
      case 0: if (!q.empty()) q.erase(at, 1); break;
      case 1: q.insert(q.begin() + static_cast<long>(at), static_cast<char>('a' + rng() % alphabet)); break;
      default: if (!q.empty()) q[at] = static_cast<char>('a' + rng() % alphabet);
    }
  }
  while (q.size() < 2) q += static_cast<char>('a' + rng() % alphabet);
  return q;
}

// What recall must give: every distinct entry scored by the standard query of the same mode,
// model and options, over the lengths the model can still accept (all of them for an exact
// lookup), kept when the quality reaches the minimum.
// Modes whose kernels count differently from their word measures (see the report of the edit
// index): there the reference is the same entry recalled from an index that holds it alone, so
// the layout (sections, lengths, empty slots, counters) must not change any quality.
bool kernel_counts_differ(int mode) {
  return mode == TeraEval::BIPOS || mode == TeraEval::BISEQ || mode == TeraEval::BIGRAMS ||
         mode == TeraEval::SUBSET || mode == TeraEval::SUPERSET;
}

// The quality an index holding `entry` alone gives it; -1 when it is no candidate.
int alone(const TeraEdit& single, const std::string& query, int mode, int model, int options,
          int min_value) {
  TeraResult result(query.c_str(), min_value, 1000, 255, nullptr);
  if (single.recall(&result, static_cast<TeraEval::Mode>(mode), static_cast<TeraEval::Model>(model),
                    0, 0, options, 100, nullptr) != 0)
    return -2;
  const auto got = edit_test::found(result).quality;
  return got.empty() ? -1 : got.begin()->second;
}

std::map<int64_t, int> expected(const TeraEdit& index,
                                const std::vector<std::unique_ptr<TeraEdit>>& singles,
                                const std::string& query, int mode, int model, int options,
                                int min_value) {
  TeraStandardQuery scorer(query.c_str(), mode, model, &index.mapConfig, options & 0x1f);
  // FRONT and BACK: the kernels take the longer string as the one that holds the shorter.
  const bool split = mode == TeraEval::FRONT || mode == TeraEval::BACK;
  TeraStandardQuery longer(query.c_str(), mode == TeraEval::FRONT ? TeraEval::PREFIX : TeraEval::SUFFIX,
                           model, &index.mapConfig, options & 0x1f);
  TeraStandardQuery shorter(query.c_str(), mode == TeraEval::FRONT ? TeraEval::EXTEND : TeraEval::CLOSE,
                            model, &index.mapConfig, options & 0x1f);
  const int q = static_cast<int>(query.size());
  int len_min = 1, len_max = index.maxLength - 1;
  if (mode != TeraEval::EXACT)
    TeraEval::limit_lengths(TeraEval::get_model_func(model, 0), q, min_value, len_min, len_max);
  std::map<int64_t, int> out;
  AceAttach arena;
  for (uint32_t slot = 0; slot < index.numEntry; ++slot) {
    const char* entry = index.get_entry(slot, &arena);
    if (!entry) continue;
    const int len = static_cast<int>(std::strlen(entry));
    if (len < len_min || len > len_max) continue;
    int quality = kernel_counts_differ(mode) ? alone(*singles[slot], query, mode, model, options, min_value)
                  : !split ? scorer.compare(entry)
                  : len > q ? longer.compare(entry) : shorter.compare(entry);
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
  const int models[] = {TeraEval::MAXIMUM, TeraEval::QUERY, TeraEval::ENTRY, TeraEval::MEAN,
                        TeraEval::SHORT, TeraEval::LONG};
  const int minimums[] = {60, 150, 220};
  int compared = 0, nonempty = 0;
  for (int round = 0; round < 8; ++round) {
    const int alphabet = 2 + round % 3;
    const bool compact = round % 2;
    std::vector<std::string> words;
    std::vector<Line> lines;
    const int n = 20 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      // Short words more often, so that lengths share sections and words repeat.
      int len = 1 + static_cast<int>(rng() % (rng() % 2 ? 6 : 20));
      std::string w = i > 0 && rng() % 8 == 0 ? words[rng() % words.size()] : random_word(rng, alphabet, len);
      words.push_back(w);
      lines.push_back({w, static_cast<uint32_t>(i + 1)});
    }
    auto index = edit_test::build(lines, map.get(), compact ? TeraEdit::kCompact : 0);
    std::vector<std::unique_ptr<TeraEdit>> singles(index->numEntry);
    {
      AceAttach arena;
      for (uint32_t slot = 0; slot < index->numEntry; ++slot)
        if (const char* e = index->get_entry(slot, &arena))
          singles[slot] = edit_test::build({{e, 1}}, map.get(), compact ? TeraEdit::kCompact : 0);
    }
    for (int k = 0; k < 3; ++k) {
      const std::string query = random_query(rng, words, alphabet);
      for (int mode = 1; mode <= 19; ++mode) {
        if (compact && mode <= 15 && ((0xc060 >> mode) & 1)) continue;
        for (int trans : {0, static_cast<int>(TeraEval::TRANSPOSE)}) {
          const int model = models[rng() % std::size(models)];
          const int min_value = minimums[rng() % std::size(minimums)];
          const int options = trans | TeraEval::DONT_RESOLVE;
          TeraResult result(query.c_str(), min_value, 1000000, 255, nullptr);
          ASSERT_EQ(index->recall(&result, static_cast<TeraEval::Mode>(mode),
                                  static_cast<TeraEval::Model>(model), 0, 0, options, 100, nullptr),
                    0);
          const int scored_mode = mode == TeraEval::WILDCARD ? TeraEval::EXACT : mode;
          const auto want = expected(*index, singles, query, scored_mode, model, options, min_value);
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

}  // namespace
