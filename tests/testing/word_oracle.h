#pragma once
// The edit-distance oracle the token word tests share: the reference tables of one word and
// text, and the check of leven and factor under every supported option set against them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_word_option.h"
#include "testing/edit_reference.h"
#include "testing/word_fixture.h"
#include "testing/word_reference.h"

inline int table_min_last_row(const std::vector<std::vector<int>>& t) {
  return *std::min_element(t.back().begin(), t.back().end());
}
inline int table_min_last_column(const std::vector<std::vector<int>>& t) {
  int best = t[0].back();
  for (const auto& row : t) best = std::min(best, row.back());
  return best;
}

// Edit tables of one sample by (trans, free top, free left), built once.
class Tables {
 public:
  explicit Tables(const WordRefMatches& mt) : mt_(mt) {}
  const std::vector<std::vector<int>>& get(bool trans, bool free_top, bool free_left) {
    auto& t = cache_[(trans ? 4 : 0) | (free_top ? 2 : 0) | (free_left ? 1 : 0)];
    if (t.empty()) t = word_ref_table(mt_, trans, free_top, free_left);
    return t;
  }

 private:
  const WordRefMatches& mt_;
  std::vector<std::vector<int>> cache_[8];
};

// A word and a text of m and n positions.
struct Sample {
  std::string word, text;
  int m, n;
};

// leven (and factor, which is leven with the same options) of one sample against its tables.
template <class W>
void expect_leven_and_factor(const W& w, const Sample& s) {
  using Opt = TeraWordOption;
  constexpr int IP = Opt::INSERT_PREFIX, IS = Opt::INSERT_SUFFIX, DP = Opt::DELETE_PREFIX,
                DS = Opt::DELETE_SUFFIX, TR = Opt::TRANSPOSE;
  const int option_sets[] = {0, IP, IS, DP, DS, DP | DS, IP | IS, IP | DP, IS | DS};
  const WordRefMatches mt = word_ref_matches(s.word, s.text);
  Tables tables(mt);
  const int m = s.m, n = s.n;
  for (int base : option_sets) {
    for (bool trans : {false, true}) {
      const int options = base | (trans ? TR : 0);
      const auto& t = tables.get(trans, base & DP, base & IP);
      int d, k;
      if ((base & DS) && (base & IS)) {
        const auto& f = tables.get(trans, base & DP, false);
        const int best = m - table_min_last_row(f);
        const int c = f[0][n] - table_min_last_column(f);
        const int a = best - std::max(0, m - n), b = c - std::max(0, n - m);
        k = a < b ? b : a;
        d = a < b ? n - b : m - a;
      } else if (base & DS) {
        const auto& f = tables.get(trans, base & DP, false);
        d = table_min_last_row(f);
        k = m - d;
      } else if (base & IS) {
        d = table_min_last_column(t);
        k = n - d;
      } else {
        d = t[m][n];
        k = (base & IP) && (base & DP) ? std::min(m, n) - d
            : (base & IP)              ? n - d
            : (base & DP)              ? m - d
                                       : std::max(m, n) - d;
      }
      const std::string what = edit_readable(s.word) + " / " + edit_readable(s.text) + " options " +
                               std::to_string(options);
      ASSERT_EQ(w.leven(u(s.text), nullptr, options), d) << what;
      ASSERT_EQ(w.factor(u(s.text), nullptr, options), d) << what;
      ASSERT_EQ(w.leven(u(s.text), record, options), 1000 + k) << what;
      ASSERT_EQ(g_call.q, m);
      ASSERT_EQ(g_call.e, n);
    }
  }
}
