/*
 * Checks the filter's builds, searches, printing and storage against plain recomputations from the
 * same strings. Layout turns classes of letter strings into the slot, sum and lane arrays that a
 * build takes; the tests then map slots back to lanes and compare the returned mark words bit by
 * bit. At shift 0 each string has its own lane; in a folded filter the strings of a lane merge, so
 * the references merge them too or ask for no lost marks. Mark words start at the lowest class
 * searched, so an index into them is a lane less that class's first lane.
 */
#include "kernel/tera/index/tera_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_token.h"
#include "testing/capture_reporter.h"
#include "testing/edit_match_reference.h"
#include "testing/edit_reference.h"
#include "testing/levenshtein.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using Word = TeraFilter::Word;

// Letters as tokens 1..26, the way the letters map converts them.
std::string tok(const std::string& letters) {
  // Expects lowercase letters: "abd" becomes the bytes 1, 2, 4. No letter gives 0, so the result
  // can be passed on as a zero-terminated string through c_str().
  std::string t;
  for (char c : letters) t += static_cast<char>(c - 'a' + 1);
  return t;
}

// Slots of an index laid out as its build lays them: class k padded to a multiple of 64
// slots, folded 2^shift to a lane, each class's lanes rounded up to 64.
struct Layout {
  // Slots stand in class order, so the slots of class k run from sums[k - 1] up to, but not
  // including, sums[k].
  std::vector<std::string> slots;  // token strings, empty for an empty slot
  // Points into slots, with null for an empty slot. The pointers hold while slots is left
  // unchanged, and a copy of the Layout would still point at the original's strings.
  std::vector<const unsigned char*> ptrs;
  std::vector<int> sums;   // end slot of each class
  std::vector<int> lanes;  // lanes per class
  int shift = 0;
  int total_lanes = 0;

  // An absent class keeps its entry in sums and lanes but gets no slots and no lanes. A class of
  // 70 strings is padded to 128 slots; shift 1 folds these to 64 lanes, while shift 5 folds them
  // to 4, which the last rounding lifts to 64.
  Layout(const std::map<int, std::vector<std::string>>& classes, int max_class, int s) : shift(s) {
    sums.assign(max_class + 1, 0);
    lanes.assign(max_class + 1, 0);
    for (int k = 0; k <= max_class; ++k) {
      auto it = classes.find(k);
      int n = it == classes.end() ? 0 : static_cast<int>(it->second.size());
      int padded = (n + 63) / 64 * 64;
      for (int i = 0; i < padded; ++i) slots.push_back(i < n ? tok(it->second[i]) : "");
      sums[k] = static_cast<int>(slots.size());
      int folded = (padded + (1 << shift) - 1) >> shift;
      lanes[k] = (folded + 63) / 64 * 64;
      total_lanes += lanes[k];
    }
    // Runs after slots is complete, because push_back can move the strings and leave earlier
    // c_str() pointers behind.
    for (const auto& t : slots)
      ptrs.push_back(t.empty() ? nullptr : reinterpret_cast<const unsigned char*>(t.c_str()));
  }
  // The class count handed over includes class 0, and the default of 27 modules covers tokens 0 to
  // 26. The tests expect total_lanes back from a good build.
  int build(TeraFilter* f, int modules = 27) const {
    return f->build(lanes.data(), ptrs.data(), total_lanes, shift, sums.data(),
                    static_cast<int>(sums.size()), modules);
  }
  // Lane of a slot of class k.
  int lane_of(const TeraFilter& f, int k, int slot) const {
    // offset(k - 1) is the first lane of class k, and 2^shift neighbouring slots share a lane.
    // With shift 2, slots 4 to 7 of a class all fall on its second lane.
    return f.offset(k - 1) + ((slot - (k ? sums[k - 1] : 0)) >> shift);
  }
  // Finds the first class whose end lies above the slot, which passes over classes without slots.
  // The slot must be below sums.back(), since that is what ends the loop.
  int class_of(int slot) const {
    int k = 0;
    while (sums[k] <= slot) ++k;
    return k;
  }
};

std::map<int, std::vector<std::string>> random_classes(std::mt19937* rng, int max_class,
                                                       int alphabet, int max_count) {
  // Class k receives 0 to max_count strings of k letters, with repeats possible. A class that
  // draws 0 gets no map entry, which Layout treats as empty, and class 0 is left out altogether.
  std::map<int, std::vector<std::string>> out;
  for (int k = 1; k <= max_class; ++k) {
    int n = static_cast<int>((*rng)() % (max_count + 1));
    for (int i = 0; i < n; ++i) {
      std::string w;
      for (int p = 0; p < k; ++p) w += static_cast<char>('a' + (*rng)() % alphabet);
      out[k].push_back(w);
    }
  }
  return out;
}

std::string letters(const std::string& tokens) {
  std::string out;
  for (char c : tokens) out += static_cast<char>('a' + c - 1);
  return out;
}

// The index counts from the first bit of marks, not from lane 0 of the filter. Index 70 reads bit
// 6 of word 1.
bool marked(const Word* marks, int index) {
  return (marks[index / 64] >> (index % 64)) & 1;
}

std::string read_file(const std::string& path) {
  // Binary mode keeps byte positions true, which the tests on saved blocks need. A file that
  // cannot be opened gives an empty string, so the caller's own checks have to notice it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Per lane (every lane of the filter), per position of its class, the tokens its strings hold.
std::vector<std::vector<std::string>> lane_tokens(const Layout& lay, const TeraFilter& f) {
  // Keeps what folding keeps and no more: "ab" and "ac" in one lane give "a" for position 0 and
  // "bc" for position 1. A lane without strings still has one empty entry per position of its
  // class.
  std::vector<std::vector<std::string>> out(static_cast<size_t>(f.lanes()));
  for (int lane = 0; lane < f.lanes(); ++lane) {
    // offset(k) is the end lane of class k, so the first k whose offset exceeds the lane owns it.
    // A class without lanes repeats the offset before it and is stepped over.
    int k = 0;
    while (f.offset(k) <= lane) ++k;
    out[lane].assign(static_cast<size_t>(k), "");
  }
  for (int slot = 0; slot < static_cast<int>(lay.slots.size()); ++slot) {
    const std::string& t = lay.slots[slot];
    if (t.empty()) continue;
    const int k = lay.class_of(slot);
    auto& lane = out[lay.lane_of(f, k, slot)];
    for (int p = 0; p < k; ++p)
      if (lane[p].find(t[p]) == std::string::npos) lane[p] += t[p];
  }
  return out;
}

// The class of a lane and the smallest count >= 1 that the model accepts for it (top + 1 when
// none up to the counter's top does).
int class_of_lane(const TeraFilter& f, int lane) {
  int k = 0;
  while (f.offset(k) <= lane) ++k;
  return k;
}

// Tries counts upward and stops at the first accepted one. Callers compare the result with top
// before using it, because top + 1 is a count that the counter cannot hold.
int least_count(TeraEval::ModelFunc model, int query_len, int k, int min_value, int top) {
  int f = 1;
  while (f <= top && model(query_len, f, k) < min_value) ++f;
  return f;
}

// Test kernels in half units: entry position i against query position i counts 2 when it
// matches and 1 when it is only similar. The add form writes words 2i and 2i + 1 (the matches,
// then matches or similar); the difference form also takes 1 off per position in neither.
int half_positional(int col, int len, int query_len, const Word* const* match,
                    const Word* const* similar, Word* add, Word*, Word*, Word*) {
  // Positions past the shorter of entry and query add nothing. col is the first word of a section
  // in each row, with one word per entry position after it, so a word operation handles 64 lanes
  // at once.
  const int n = std::min(len, query_len);
  for (int i = 0; i < n; ++i) {
    add[2 * i] = match[i][col + i];
    add[2 * i + 1] = match[i][col + i] | similar[i][col + i];
  }
  return 2 * n;
}

// The negative return goes with the filled sub words, 2n in each array. A matching lane has its
// bit in both add words and scores 2, a similar one in the first alone and scores 1, and one in
// neither has it in sub and scores -1.
int half_difference(int col, int len, int query_len, const Word* const* match,
                    const Word* const* similar, Word* add, Word* sub, Word*, Word*) {
  const int n = std::min(len, query_len);
  for (int i = 0; i < n; ++i) {
    const Word m = match[i][col + i], either = m | similar[i][col + i];
    add[2 * i] = either;
    add[2 * i + 1] = m;
    sub[2 * i] = ~either;
    sub[2 * i + 1] = 0;
  }
  return -2 * n;
}

// Similarity records "c s1 s2 ... 0 ... 0" and the plain relation they declare.
struct SimilarTokens {
  // Holds zero bytes as data and is handed over through data(). The last record's 0 and the
  // string's own terminator together make the double 0 that ends the list.
  std::string records;
  std::map<int, std::set<int>> of;  // token -> the tokens declared similar to it

  // Draws 0 to 5 records with 1 to 3 similar tokens each. The same token can head several records;
  // its sets are merged in the map, and the filter is expected to merge them too.
  static SimilarTokens random(std::mt19937* rng, int tokens) {
    SimilarTokens out;
    const int n = static_cast<int>((*rng)() % 6);
    for (int r = 0; r < n; ++r) {
      const int c = 1 + static_cast<int>((*rng)() % tokens);
      out.records += static_cast<char>(c);
      auto& to = out.of[c];
      for (int k = 1 + static_cast<int>((*rng)() % 3); k > 0; --k) {
        const int t = 1 + static_cast<int>((*rng)() % tokens);
        out.records += static_cast<char>(t);
        to.insert(t);
      }
      out.records += '\0';
    }
    // Tokens beyond the filter's modules are left out on either side.
    out.records += std::string("\x28\x02\0\x03\x29\0", 6);
    // Token 3 has a record even if its one similar token has no module, so it needs an entry here,
    // possibly an empty one. Token 40 needs none, because the tests look up tokens below modules()
    // alone.
    out.of[3];
    return out;
  }
};

}  // namespace

// Compares the bits of a build with (lane, position, token) triples taken straight from the
// strings, at several fold widths. It works both ways: a missing bit fails, and so does a bit that
// no string accounts for.
TEST(TeraFilter, BuildFoldsTheStringsOfEveryLaneIntoItsBits) {
  std::mt19937 rng(3);
  for (int shift : {0, 1, 3, 5}) {
    auto classes = random_classes(&rng, 6, 5, 150);
    Layout lay(classes, 6, shift);
    TeraFilter f;
    ASSERT_EQ(lay.build(&f), lay.total_lanes) << shift;
    ASSERT_EQ(f.sections(), lay.total_lanes / 64);
    // A section takes one word per position of its class.
    for (int s = 0; s < f.sections(); ++s) {
      // Each class is rounded up to 64 lanes, so a section belongs to a single class and its first
      // lane is enough to find it.
      int k = 0;
      while (f.offset(k) <= s * 64) ++k;
      EXPECT_EQ(f.section_start(s + 1) - f.section_start(s), k) << "section " << s;
    }
    EXPECT_EQ(f.module_length(), f.section_start(f.sections()));
    // bits[(lane, pos, token)] from a plain fold of the strings.
    std::set<std::tuple<int, int, int>> want;
    for (int slot = 0; slot < static_cast<int>(lay.slots.size()); ++slot) {
      const std::string& t = lay.slots[slot];
      if (t.empty()) continue;
      int k = lay.class_of(slot);
      int lane = lay.lane_of(f, k, slot);
      for (int p = 0; p < k; ++p) want.insert({lane, p, static_cast<unsigned char>(t[p])});
    }
    AceAttach at;
    for (int t = 0; t < f.modules(); ++t) {
      const TeraModule* m = f.module(t);
      bool used = false;
      // Token 0 ends a string and is not in the set, so its module is expected to be dropped, like
      // that of a letter that was not drawn.
      for (const auto& w : want) used |= std::get<2>(w) == t;
      ASSERT_EQ(m->has_words(), used) << "token " << t;  // untouched modules are dropped
      if (!used) continue;
      const Word* row = m->get(f.module_length(), 0, &at);
      for (int lane = 0; lane < f.lanes(); ++lane) {
        int k = 0;
        while (f.offset(k) <= lane) ++k;
        for (int p = 0; p < k; ++p) {
          // Position p of a lane is in word section_start(lane / 64) + p, at bit lane % 64. If
          // section 1 starts at word 2, position 1 of lane 70 is bit 6 of word 3.
          bool bit = (row[f.section_start(lane / 64) + p] >> (lane % 64)) & 1;
          ASSERT_EQ(bit, want.count({lane, p, t}) > 0)
              << "shift " << shift << " lane " << lane << " pos " << p << " token " << t;
        }
      }
    }
  }
}

// A build that fills each class as soon as it is ready, on threads of their own and in any
// order, gives the filter of the build in one call; a class outside the layout is refused.
TEST(TeraFilter, ClassesFilledInAnyOrderOnThreadsGiveTheBuildsFilter) {
  // The order matters between the steps, not between the classes: lay_out fixes the shape, the
  // threads fill one class each, and finish runs after all of them are joined.
  std::mt19937 rng(11);
  for (int shift : {0, 2, 3}) {
    auto classes = random_classes(&rng, 9, 6, 300);
    Layout lay(classes, 9, shift);
    TeraFilter whole;
    ASSERT_EQ(lay.build(&whole), lay.total_lanes) << shift;
    TeraFilter parts;
    const int n = static_cast<int>(lay.sums.size());
    ASSERT_EQ(parts.lay_out(lay.lanes.data(), lay.total_lanes, n, 27), lay.total_lanes);
    std::vector<std::thread> threads;
    // Starts at 1 so that a fill that stored no result is told apart from success. Each thread
    // writes its own element, so no lock is needed.
    std::vector<int> rc(static_cast<size_t>(n), 1);
    // Stops before class 0, which fill_class refuses. The lambda takes k by value, since the loop
    // changes it while the threads run.
    for (int k = n - 1; k >= 1; --k)
      threads.emplace_back(
          [&, k] { rc[k] = parts.fill_class(k, lay.ptrs.data(), shift, lay.sums.data()); });
    for (auto& t : threads) t.join();
    for (int k = 1; k < n; ++k) EXPECT_EQ(rc[k], 0) << k;
    ASSERT_EQ(parts.finish(), lay.total_lanes);
    ASSERT_EQ(parts.module_length(), whole.module_length());
    AceAttach at;
    for (int t = 0; t < 27; ++t) {
      ASSERT_EQ(parts.module(t)->has_words(), whole.module(t)->has_words()) << t;
      if (!whole.module(t)->has_words()) continue;
      const Word* a = parts.module(t)->get(parts.module_length(), 0, &at);
      const Word* b = whole.module(t)->get(whole.module_length(), 0, &at);
      for (int w = 0; w < whole.module_length(); ++w)
        ASSERT_EQ(a[w], b[w]) << "shift " << shift << " token " << t << " word " << w;
    }
    CaptureDefault out;
    EXPECT_EQ(parts.fill_class(0, lay.ptrs.data(), shift, lay.sums.data()), -1);
    EXPECT_EQ(parts.fill_class(n, lay.ptrs.data(), shift, lay.sums.data()), -1);
  }
}

// A single entry in sums means class 0 alone, whose strings have no positions. Tokens 1 and 2 in
// the strings therefore set no bits, yet the build succeeds.
TEST(TeraFilter, OneClassSetsNoBitsAndBadSizesAreRefused) {
  const int lanes[] = {64};
  const int sums[] = {64};
  std::vector<const unsigned char*> strings(64, reinterpret_cast<const unsigned char*>("\1\2"));
  TeraFilter f;
  EXPECT_EQ(f.build(lanes, strings.data(), 64, 0, sums, 1, 27), 64);
  for (int t = 0; t < 27; ++t) EXPECT_FALSE(f.module(t)->has_words()) << t;
  CaptureDefault out;
  const int odd[] = {0, 65};
  const int odd_sums[] = {0, 65};
  EXPECT_EQ(f.build(odd, strings.data(), 65, 0, odd_sums, 2, 27), -1);
  const int two[] = {0, 64};
  EXPECT_EQ(f.build(two, strings.data(), 128, 0, odd_sums, 2, 27), -1);  // lanes do not add up
  EXPECT_EQ(f.build(two, strings.data(), 64, 0, odd_sums, 2, 300), -1);  // too many tokens
}

// Checks an unfolded LEVENSHTEIN filter in both directions against a separately computed distance,
// then demands for modes 1 to 19 that folded filters mark the lane of each slot the unfolded one
// marked. Extra folded marks are accepted: "ab" and "bc" in one lane also let "ac" through, as
// position 0 holds a and b and position 1 holds b and c.
TEST(TeraFilter, RecallNeverLosesAnEntryAndIsExactOnSingleStrings) {
  // LEVENSHTEIN at shift 0 marks exactly the strings whose distance reaches the minimum; every
  // folded filter marks at least their lanes, for every kernel mode.
  std::mt19937 rng(8);
  TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  ASSERT_NE(model, nullptr);
  for (int trial = 0; trial < 10; ++trial) {
    auto classes = random_classes(&rng, 8, 3 + trial % 3, 120);
    std::string q;
    const int qlen = 3 + trial % 5;
    for (int i = 0; i < qlen; ++i) q += static_cast<char>('a' + rng() % (3 + trial % 3));
    const std::string qt = tok(q);
    const auto* query = reinterpret_cast<const unsigned char*>(qt.c_str());
    const int min_value = 128 + 20 * (trial % 4);
    Layout exact_lay(classes, 8, 0);
    TeraFilter exact;
    ASSERT_EQ(exact_lay.build(&exact), exact_lay.total_lanes);
    for (int mode = 1; mode <= 19; ++mode) {
      TeraTableau::Kernel kernel = nullptr;
      // The kernel and the returned number are handed to recall together, so both have to come
      // from the same call.
      int help = TeraTableau::select_edit_tableau(static_cast<TeraEval::Mode>(mode), 0, &kernel);
      ASSERT_GT(help, 0) << mode;
      AceAttach at;
      // These words are read again after later recalls with the same attach, so the test relies on
      // a result surviving further calls.
      const Word* base = exact.recall(query, 6, model, min_value, 1, 8, help, kernel, &at);
      ASSERT_NE(base, nullptr) << mode;
      if (mode == TeraEval::LEVENSHTEIN) {
        for (int slot = 0; slot < static_cast<int>(exact_lay.slots.size()); ++slot) {
          const std::string& t = exact_lay.slots[slot];
          if (t.empty()) continue;
          int k = exact_lay.class_of(slot);
          // The value is the longer length less the distance: a query of 4 tokens and an entry of
          // 3 at distance 1 give 4 - 1 = 3. A value of 0 is not put to the model, as a mark needs
          // a count of at least 1.
          int value = std::max(k, qlen) - levenshtein(qt, t);
          bool reaches = value >= 1 && model(qlen, value, k) >= min_value;
          int lane = exact_lay.lane_of(exact, k, slot) - exact.offset(0);
          EXPECT_EQ(marked(base, lane), reaches) << "trial " << trial << " slot " << slot;
        }
      }
      for (int shift : {1, 2, 4}) {
        Layout lay(classes, 8, shift);
        TeraFilter f;
        ASSERT_EQ(lay.build(&f), lay.total_lanes);
        const Word* marks = f.recall(query, 6, model, min_value, 1, 8, help, kernel, &at);
        ASSERT_NE(marks, nullptr);
        for (int slot = 0; slot < static_cast<int>(lay.slots.size()); ++slot) {
          if (lay.slots[slot].empty()) continue;
          int k = lay.class_of(slot);
          // A slot the unfolded filter leaves out is skipped, since folding may mark its lane
          // because of a neighbour.
          if (!marked(base, exact_lay.lane_of(exact, k, slot) - exact.offset(0))) continue;
          EXPECT_TRUE(marked(marks, lay.lane_of(f, k, slot) - f.offset(0)))
              << "mode " << mode << " shift " << shift << " slot " << slot;
        }
      }
    }
  }
}

// Narrowing the class range may change which words come back but not their contents: the marks for
// class 3 alone must equal the class 3 part of the marks for classes 1 to 5.
TEST(TeraFilter, RecallOfOneClassGivesThatClassesWords) {
  std::mt19937 rng(2);
  auto classes = random_classes(&rng, 5, 4, 200);
  // Brings class 3 to exactly 150 strings by cutting it or filling it with "abc". That pads to 192
  // slots, folds to 96 and rounds up to 128 lanes, the two sections asserted below.
  classes[3].resize(150, "abc");
  Layout lay(classes, 5, 1);
  TeraFilter f;
  ASSERT_EQ(lay.build(&f), lay.total_lanes);
  TeraTableau::Kernel kernel = &TeraTableau::edit_distance;
  TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  const std::string q = tok("abd");
  const auto* query = reinterpret_cast<const unsigned char*>(q.c_str());
  AceAttach at;
  const Word* all = f.recall(query, 6, model, 150, 1, 5, 4, kernel, &at);
  const Word* one = f.recall(query, 6, model, 150, 3, 3, 4, kernel, &at);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(one, nullptr);
  // The wide result begins at class 1, so the words of class 3 come after one word for each
  // section of classes 1 and 2.
  const int from = f.first_section(3) - f.first_section(1);
  ASSERT_EQ(f.num_sections(3), 2);
  for (int w = 0; w < f.num_sections(3); ++w) EXPECT_EQ(one[w], all[from + w]) << w;
  EXPECT_NE(one[0], 0u);  // "abc" is one edit away
  // A malformed query is refused.
  CaptureDefault out;
  const unsigned char open[] = {1, 251, 2, 0};
  EXPECT_EQ(f.recall(open, 6, model, 150, 1, 5, 4, kernel, &at), nullptr);
}

// A pattern gives a lowest class, its number of fixed positions, and a highest class. Without a
// run the two are equal and one class is searched; with a run the search goes on to the last
// class, here 5.
TEST(TeraFilter, WildcardLooksAtTheClassesThePatternAllows) {
  std::map<int, std::vector<std::string>> classes = {
      {2, {"ac", "ab"}}, {3, {"abc", "axc", "bbc"}}, {4, {"abbc", "axxd"}}, {5, {"abxyc"}}};
  Layout lay(classes, 5, 0);
  TeraFilter f;
  ASSERT_EQ(lay.build(&f), lay.total_lanes);
  auto lane = [&](int k, int i) { return lay.lane_of(f, k, (k ? lay.sums[k - 1] : 0) + i); };
  struct Case {
    std::string pattern;
    int fixed, max_class;
    std::vector<std::pair<int, int>> want;  // (class, index) of the marked strings
  };
  // The first byte stands for a run that may be empty, as a + any + c is expected to mark "ac".
  // The second takes exactly one token, so a + one + c looks at class 3 alone.
  const std::string any = "\xff", one = "\xfa";
  const Case cases[] = {
      {tok("a") + one + tok("c"), 3, 3, {{3, 0}, {3, 1}}},
      {tok("a") + any + tok("c"), 2, 5, {{2, 0}, {3, 0}, {3, 1}, {4, 0}, {5, 0}}},
      {any + tok("bc"), 2, 5, {{3, 0}, {3, 2}, {4, 0}}},
      {tok("ab"), 2, 2, {{2, 1}}},
  };
  for (const Case& c : cases) {
    AceAttach at;
    int fixed = -1, max_class = -1;
    const Word* marks = f.wildcard(reinterpret_cast<const unsigned char*>(c.pattern.c_str()), &at,
                                   &fixed, &max_class);
    ASSERT_NE(marks, nullptr) << edit_tokens(c.pattern);
    EXPECT_EQ(fixed, c.fixed);
    EXPECT_EQ(max_class, c.max_class);
    // The returned marks start at the first section of the lowest class, so the expected lanes are
    // moved by the same amount.
    const int base = f.first_section(fixed) * 64;
    std::set<int> want;
    for (auto [k, i] : c.want) want.insert(lane(k, i) - base);
    // Limits the comparison to the words that the call covers: one class for a pattern without a
    // run, otherwise everything from the lowest class to the end of the filter.
    const int range =
        (c.max_class == c.fixed ? f.num_sections(fixed) : f.sections() - f.first_section(fixed)) *
        64;
    for (int l = 0; l < range; ++l)
      EXPECT_EQ(marked(marks, l), want.count(l) > 0) << "lane " << l << " of " << c.fixed;
  }
  AceAttach at;
  int fixed = 0, max_class = 0;
  // Two runs have no fixed position at all, and the pattern after this one has six, more than the
  // longest class of 5. Both are answered with nullptr.
  EXPECT_EQ(f.wildcard(reinterpret_cast<const unsigned char*>("\xff\xff"), &at, &fixed, &max_class),
            nullptr);
  const std::string longer = tok("abcdef") + any;
  EXPECT_EQ(
      f.wildcard(reinterpret_cast<const unsigned char*>(longer.c_str()), &at, &fixed, &max_class),
      nullptr);
}

TEST(TeraFilter, PrintLabelsEachLaneCountWithItsClass) {
  // Offsets 0, 64, 64, 192: class 1 has 64 lanes, class 3 has 128.
  const int lanes[] = {0, 64, 0, 128};
  // Shift 1 folds the 64 slots of class 1 to 32, rounded up to 64 lanes, and the 256 slots of
  // class 3 to 128. A module then has one section of 1 word and two of 3 words, the MODULE_LENGTH
  // of 7 expected below.
  const int sums[] = {0, 64, 64, 320};
  std::vector<const unsigned char*> strings(320, nullptr);
  TeraFilter f;
  ASSERT_EQ(f.build(lanes, strings.data(), 192, 1, sums, 4, 27), 192);
  CaptureReporter out;
  f.print(&out);
  const std::string text = out.all();
  EXPECT_EQ(text.find("FILTER STRUCTURE:\n"), 0u);
  EXPECT_NE(text.find("LENGTH 1\t64\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LENGTH 3\t128\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("LENGTH 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("LENGTH 2"), std::string::npos) << text;
  EXPECT_NE(text.find("NUM_MODULES\t27\nMODULE_LENGTH\t7\n"), std::string::npos) << text;
}

// The dump has a line per lane with the lane number in hex, a tab and one item per position: a
// letter, a bracketed set when the lane's strings differ there, or ? when the position has no
// token.
TEST(TeraFilter, WriteListsEveryLanesTokensPerPosition) {
  std::map<int, std::vector<std::string>> classes = {{2, {"ab", "ac", "bb"}}, {3, {"abc"}}};
  Layout lay(classes, 3, 1);
  TeraFilter f;
  ASSERT_EQ(lay.build(&f), lay.total_lanes);
  auto map = tera_test::letters_map();
  TempDir dir;
  const std::string path = dir.file("dump");
  // Lanes: "ab"+"ac", "bb"+empty, empty lanes of class 2, "abc", empty lanes of class 3.
  EXPECT_EQ(f.write(path.c_str(), map.get()), 128);
  const std::string text = read_file(path);
  // Shift 1 puts "ab" and "ac" in lane 0, which gives a[bc], and leaves "bb" alone in lane 1.
  // Class 3 starts at lane 64, written as 40 in hex.
  EXPECT_EQ(text.find("00000000\ta[bc]\n00000001\tbb\n00000002\t??\n"), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\n00000040\tabc\n00000041\t???\n"), std::string::npos);
  // Tokens whose module has no words are never listed.
  EXPECT_EQ(text.find("z"), std::string::npos);
  CaptureDefault out;
  EXPECT_EQ(f.write((dir.file("missing") + "/x").c_str(), map.get()), -1);
}

// Reads one saved block through a stream and through a mapping and expects the same shape, marks
// and printed text from both; is_mapped tells the two apart.
TEST(TeraFilter, SavedBlockReadsBackAlikeInStreamAndMappedLoads) {
  std::mt19937 rng(12);
  auto classes = random_classes(&rng, 7, 4, 300);
  Layout lay(classes, 7, 2);
  TeraFilter f;
  ASSERT_EQ(lay.build(&f), lay.total_lanes);
  TempDir dir;
  const std::string path = dir.file("filter");
  {
    AceFile file;
    ASSERT_EQ(file.build(path.c_str(), nullptr), 0);
    ASSERT_EQ(f.save(&file), 0);
    ASSERT_EQ(file.close(), 0);
  }
  const std::string q = tok("abca");
  const auto* query = reinterpret_cast<const unsigned char*>(q.c_str());
  TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  AceAttach at;
  const Word* want = f.recall(query, 6, model, 140, 1, 7, 4, &TeraTableau::edit_distance, &at);
  // A recall gives one mark word per section. Classes 1 to 7 are searched and class 0 has no
  // lanes, so this covers the whole filter.
  const int words = f.sections();
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped);
    AceFile file;
    ASSERT_EQ(mapped ? file.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : file.prep(path.c_str(), nullptr),
              0);
    // Declared after the file and so destroyed before it, which lets a mapped filter go while its
    // file is still open.
    TeraFilter back;
    ASSERT_EQ(back.read(&file), 0);
    EXPECT_EQ(back.is_mapped(), mapped);
    EXPECT_EQ(back.lanes(), f.lanes());
    EXPECT_EQ(back.classes(), f.classes());
    EXPECT_EQ(back.module_length(), f.module_length());
    const Word* got = back.recall(query, 6, model, 140, 1, 7, 4, &TeraTableau::edit_distance, &at);
    ASSERT_NE(got, nullptr);
    for (int w = 0; w < words; ++w) EXPECT_EQ(got[w], want[w]) << w;
    CaptureReporter a, b;
    f.print(&a);
    back.print(&b);
    EXPECT_EQ(a.all(), b.all());
  }
}

// Overwrites one field at a time in a saved block and expects read to return -1 with the filter's
// earlier contents kept, for stream and mapped files alike.
TEST(TeraFilter, DamagedBlocksAreRefusedAndLeaveTheFilterAsItWas) {
  std::map<int, std::vector<std::string>> classes = {{1, {"a", "b"}}, {3, {"abc", "bcd"}}};
  Layout lay(classes, 3, 0);
  TeraFilter f;
  // Two filled classes with one section each give 64 + 64 = 128 lanes, and a module takes 1 + 3 =
  // 4 words.
  ASSERT_EQ(lay.build(&f), 128);
  TempDir dir;
  const std::string path = dir.file("filter");
  {
    AceFile file;
    ASSERT_EQ(file.build(path.c_str(), nullptr), 0);
    ASSERT_EQ(f.save(&file), 0);
    ASSERT_EQ(file.close(), 0);
  }
  const std::string intact = read_file(path);
  // Find the block's start: the four header ints (27 modules, 4 classes, 128 lanes, 4 words).
  const std::string header = std::string("\x1b\0\0\0\x04\0\0\0\x80\0\0\0\x04\0\0\0", 16);
  const size_t at = intact.find(header);
  ASSERT_NE(at, std::string::npos);
  // The intact offsets are 0, 64, 64, 128 and the section starts 0, 1, 4. The damage table picks
  // single fields from these: starts + 4, for example, is the 1 that becomes 2.
  const size_t offsets = at + 16;      // 4 x int32
  const size_t starts = offsets + 16;  // 3 x int32 (two sections)
  // Writes the int in the machine's own byte order, which fits the block on a little-endian
  // machine, as the header bytes searched for above also assume.
  auto put = [](std::string* s, size_t pos, int32_t v) { std::memcpy(&(*s)[pos], &v, 4); };
  struct Damage {
    const char* what;
    size_t pos;
    int32_t value;
  };
  // The first row changes nothing and must load. It shows that the positioning below reaches the
  // block, so the refusals of the other rows come from their damage.
  const Damage damages[] = {
      {"intact", 0, 0},
      {"modules above 256", at, 300},
      {"lanes not whole sections", at + 8, 100},
      {"offsets falling", offsets + 4, 0},
      {"offset not a section step", offsets + 8, 65},
      {"section start wrong", starts + 4, 2},
      {"module length wrong", at + 12, 9},
      {"lanes beyond the offsets", at + 8, 192},
  };
  for (const Damage& d : damages) {
    std::string bytes = intact;
    if (std::string(d.what) != "intact") put(&bytes, d.pos, d.value);
    const std::string damaged = dir.file(std::string("d_") + std::to_string(&d - damages));
    write_file(damaged, bytes);
    for (bool mapped : {false, true}) {
      AceFile file;
      ASSERT_EQ(mapped ? file.map(damaged.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                       : file.prep(damaged.c_str(), nullptr),
                0);
      // Moves forward byte by byte until the next read begins at the header found above.
      file.align(1);
      while (file.get_position() < static_cast<int64_t>(at)) file.get_char();
      // Filled with a good build first, so that a refused read which had already replaced
      // something would show in the lane count or in is_mapped.
      TeraFilter back;
      ASSERT_EQ(lay.build(&back), 128);
      CaptureDefault out;
      const int rc = back.read(&file);
      if (std::string(d.what) == "intact") {
        EXPECT_EQ(rc, 0) << d.what;
        continue;
      }
      EXPECT_EQ(rc, -1) << d.what << (mapped ? " mapped" : " stream");
      EXPECT_EQ(back.lanes(), 128) << d.what;  // the old contents stay
      EXPECT_FALSE(back.is_mapped());
    }
  }
  // A cut block (the last module's words missing) is refused too.
  std::string cut = intact.substr(0, intact.size() - 8);
  write_file(dir.file("cut"), cut);
  AceFile file;
  ASSERT_EQ(file.prep(dir.file("cut").c_str(), nullptr), 0);
  while (file.get_position() < static_cast<int64_t>(at)) file.get_char();
  TeraFilter back;
  CaptureDefault out;
  EXPECT_EQ(back.read(&file), -1);
}

// Summing the steps inside a word gives the distance to its nearer end: 0, 1, 2, 2, 1, 0 for
// "cdefg", back at 0 before the next word. A rise is flagged in the first array, a fall in the
// second and a flat step in neither.
TEST(TeraFilter, ScanStartCostRisesInsideWordsAndFallsBackAtTheirEnds) {
  auto map = tera_test::letters_map();
  TeraSplitter::Result split("ab cdefg h", TeraSplitter::kBlankSeparates, map.get(), nullptr,
                             nullptr);
  // Blanks are not tokens, so the count is 2 + 5 + 1 = 8. Three words have four nodes: the two
  // ends and the two boundaries between words.
  ASSERT_EQ(split.n, 8);
  ASSERT_EQ(split.get_num_nodes(), 4);
  std::vector<Word> fcp(8, 0), fcm(8, 0);
  ASSERT_EQ(TeraFilter::fill_scan_start_cost(&split, fcp.data(), fcm.data()), 0);
  // "ab": +1 then -1; "cdefg": +1 +1 0 -1 -1; "h": no steps.
  const std::vector<int> rise = {1, 0, 1, 1, 0, 0, 0, 0};
  const std::vector<int> fall = {0, 1, 0, 0, 0, 1, 1, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(fcp[i] != 0, rise[i] == 1) << i;
    EXPECT_EQ(fcm[i] != 0, fall[i] == 1) << i;
  }
}

// Tries each run of whole words by brute force and demands a mark for each string that such a run
// reaches. Marks beyond these are not looked at.
TEST(TeraFilter, ScanMarksEveryEntryThatSomeQueryPartReaches) {
  // For every node w, the marks must hold each string that a part j -> w of the query matches
  // with the minimum (LEVENSHTEIN distance, the model over the part's length).
  auto map = tera_test::letters_map();
  std::mt19937 rng(31);
  const int models[] = {TeraEval::MAXIMUM, TeraEval::MEAN, TeraEval::QUERY};
  for (int trial = 0; trial < 6; ++trial) {
    TeraEval::ModelFunc model = TeraEval::get_model_func(models[trial % 3], 0);
    auto classes = random_classes(&rng, 9, 3, 90);
    // Entries made of query parts, so that there is something to find.
    classes[3].push_back("new");
    classes[4].push_back("york");
    classes[7].push_back("newyork");
    classes[8].push_back("yorkcity");
    const char* text = trial % 2 ? "new yrok city" : "nwe york cty";
    TeraSplitter::Result split(text, TeraSplitter::kBlankSeparates, map.get(), nullptr, nullptr);
    ASSERT_EQ(split.get_num_nodes(), 4);
    const int min_value = 128 + 15 * (trial % 3);
    for (int shift : {0, 2}) {
      Layout lay(classes, 9, shift);
      TeraFilter f;
      ASSERT_EQ(lay.build(&f), lay.total_lanes);
      AceAttach at;
      Word** marks = nullptr;
      // One mark array comes back per end node: marks[w - 1] serves all parts that end at node w.
      // Node 0 has none, since no part can end there.
      ASSERT_EQ(f.scan(6, 0, 1, 9, model, min_value, &split, &marks, &at), 0);
      const std::string tokens(reinterpret_cast<const char*>(split.token_string));
      int found = 0;
      for (int slot = 0; slot < static_cast<int>(lay.slots.size()); ++slot) {
        const std::string& t = lay.slots[slot];
        if (t.empty()) continue;
        const int k = lay.class_of(slot);
        for (int w = 1; w < 4; ++w)
          for (int j = 0; j < w; ++j) {
            // Parts are cut from the tokens without blanks. In "new yrok city" nodes 0 to 2 give
            // "newyrok", 2 edits away from "newyork", so the value is 7 - 2 = 5.
            const int from = split.get_node(j).next_start, to = split.get_node(w).prev_end;
            const int span = to - from;
            const int value = std::max(k, span) - levenshtein(tokens.substr(from, span), t);
            if (value < 1 || model(span, value, k) < min_value) continue;
            ++found;
            EXPECT_TRUE(marked(marks[w - 1], lay.lane_of(f, k, slot) - f.offset(0)))
                << text << " shift " << shift << " entry " << letters(t) << " part " << j << "-"
                << w << " value " << value << " min " << min_value;
          }
      }
      // Guards against a run in which no entry reached the minimum and the loop above checked
      // nothing.
      EXPECT_GT(found, 0) << text;
    }
  }
}

// Keeps each query in two forms, token bytes for the filter and accepted tokens per position for
// the reference, and compares the marks in both directions for the adding and the difference
// kernel.
TEST(TeraFilter, HalfRecallMarksExactlyTheLanesWhoseHalfValueReachesTheThreshold) {
  // A lane's match row holds the tokens its strings have, its similarity row also the tokens
  // declared similar to them (none for a query token that never occurs). The marks must be the
  // lanes whose value, computed plainly from their strings, reaches 2f - 1 for their class.
  std::mt19937 rng(41);
  const int models[] = {TeraEval::MAXIMUM, TeraEval::MEAN, TeraEval::QUERY};
  const TeraFilter::HalfKernel kernels[] = {half_positional, half_difference};
  const int top = 63;  // 6 counter levels
  // Counts lanes expected unmarked and marked. Both kinds have to occur, otherwise the comparison
  // would show little.
  int seen[2] = {0, 0};
  for (int trial = 0; trial < 24; ++trial) {
    const int alphabet = 3 + trial % 4;
    auto classes = random_classes(&rng, 8, alphabet, 100);
    Layout lay(classes, 8, trial % 3);
    TeraFilter f;
    ASSERT_EQ(lay.build(&f), lay.total_lanes);
    // Two tokens past the alphabet never occur: their modules are dropped.
    const SimilarTokens sim = SimilarTokens::random(&rng, alphabet + 2);
    // Every fourth trial leaves the similarity modules unbuilt. The reference then finds a token
    // similar to itself alone, so no position scores the single half unit.
    const bool with_sim = trial % 4 != 3;
    if (with_sim) {
      ASSERT_EQ(f.build_half(reinterpret_cast<const unsigned char*>(sim.records.data())), 0);
    }
    const auto lanes = lane_tokens(lay, f);
    std::set<int> present;
    for (const auto& lane : lanes)
      for (const auto& held : lane)
        for (char c : held) present.insert(c);

    const int qlen = 1 + static_cast<int>(rng() % 8);
    // One entry per query position with the tokens it accepts. A set takes four bytes in the query
    // string but one entry here, so the model is given the number of positions and not of bytes.
    std::vector<std::vector<int>> positions;
    std::string qt;
    for (int i = 0; i < qlen; ++i) {
      const int pick = static_cast<int>(rng() % 10);
      const int a = 1 + static_cast<int>(rng() % (alphabet + 2));
      const int b = 1 + static_cast<int>(rng() % (alphabet + 2));
      if (pick == 0) {
        positions.push_back({TeraToken::kAnyOne});
        qt += static_cast<char>(TeraToken::kAnyOne);
      } else if (pick == 1) {
        positions.push_back({a, b});
        qt += static_cast<char>(TeraToken::kAltOpen);
        qt += static_cast<char>(a);
        qt += static_cast<char>(b);
        qt += static_cast<char>(TeraToken::kAltClose);
      } else {
        positions.push_back({a});
        qt += static_cast<char>(a);
      }
    }
    auto holds = [](const std::string& held, int t) {
      return held.find(static_cast<char>(t)) != std::string::npos;
    };
    // An any-token position matches even a lane that holds no strings.
    auto matches = [&](const std::vector<int>& p, const std::string& held) {
      for (int a : p)
        if (a == TeraToken::kAnyOne || holds(held, a)) return true;
      return false;
    };
    auto similar = [&](const std::vector<int>& p, const std::string& held) {
      for (int a : p) {
        if (a == TeraToken::kAnyOne) return true;
        // A query token that occurs in no string has no module, and then its similar tokens do not
        // count either, even if this lane holds one.
        if (!present.count(a)) continue;
        if (holds(held, a)) return true;
        auto it = sim.of.find(a);
        if (with_sim && it != sim.of.end())
          for (int t : it->second)
            if (holds(held, t)) return true;
      }
      return false;
    };
    const auto* query = reinterpret_cast<const unsigned char*>(qt.c_str());
    const int len_min = 1 + static_cast<int>(rng() % 3);
    const int len_max = 4 + static_cast<int>(rng() % 5);
    TeraEval::ModelFunc model = TeraEval::get_model_func(models[trial % 3], 0);
    const int min_value = 120 + 10 * (trial % 8);
    for (TeraFilter::HalfKernel kernel : kernels) {
      const bool difference = kernel == half_difference;
      AceAttach at;
      const Word* marks =
          f.half_recall(query, 6, model, min_value, len_min, len_max, 2 + trial % 3, kernel, &at);
      ASSERT_NE(marks, nullptr);
      const int base = f.offset(len_min - 1);
      for (int lane = base; lane < f.offset(len_max); ++lane) {
        const int k = class_of_lane(f, lane);
        int value = 0;
        for (int i = 0; i < std::min(k, qlen); ++i) {
          const std::string& held = lanes[lane][i];
          value += matches(positions[i], held)   ? 2
                   : similar(positions[i], held) ? 1
                   : difference                  ? -1
                                                 : 0;
        }
        value = std::max(value, 0);
        // Half units double the least count, and the - 1 lets a missing half pass: a least count
        // of 3 gives 5, reached by two matches and one similar position. A least count above 32
        // gives more than 63, so such a lane must stay unmarked.
        const int threshold = 2 * least_count(model, qlen, k, min_value, top) - 1;
        const bool want = threshold <= top && value >= threshold;
        ASSERT_EQ(marked(marks, lane - base), want)
            << "trial " << trial << " lane " << lane << " class " << k << " value " << value
            << " threshold " << threshold << (difference ? " difference" : " add");
        ++seen[want];
      }
    }
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

// Separates refusal from an empty answer: a malformed query returns nullptr, while an empty class
// range or a threshold beyond the counter returns marks that are all zero.
TEST(TeraFilter, HalfRecallRefusesMalformedQueriesAndMarksNothingOutsideItsClasses) {
  std::mt19937 rng(42);
  auto classes = random_classes(&rng, 4, 3, 80);
  Layout lay(classes, 4, 0);
  TeraFilter f;
  ASSERT_EQ(lay.build(&f), lay.total_lanes);
  TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  AceAttach at;
  {
    CaptureDefault out;
    const unsigned char open[] = {1, 251, 2, 0};
    EXPECT_EQ(f.half_recall(open, 6, model, 150, 1, 4, 2, half_positional, &at), nullptr);
    // The error text quotes the failing expression, so this also pins down which check refused the
    // query.
    EXPECT_NE(out.all().find("query_len = TeraToken::alt_len(query)"), std::string::npos)
        << out.all();
  }
  // An empty class range gives a zero mark word, not a failure.
  const std::string q = tok("ab");
  const auto* query = reinterpret_cast<const unsigned char*>(q.c_str());
  // With a lowest class of 3 and a highest of 2 no class is left. The minimum of 0 makes clear
  // that the range, not the score, keeps the word at zero.
  const Word* none = f.half_recall(query, 6, model, 0, 3, 2, 2, half_positional, &at);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], 0u);
  // A three-level counter (up to 7) holds no count that reaches a full match of eight
  // positions (15 half units): every mark stays zero.
  const std::string eight = tok("abcabcab");
  const Word* high = f.half_recall(reinterpret_cast<const unsigned char*>(eight.c_str()), 3, model,
                                   255, 1, 4, 2, half_positional, &at);
  ASSERT_NE(high, nullptr);
  for (int w = 0; w < f.sections() - f.first_section(1); ++w) EXPECT_EQ(high[w], 0u) << w;
}

namespace {

// A random segment pattern over tokens 1 .. alphabet, as the pattern reader admits it: a gap
// ("*") after some position, an alternative ("!" and two positions) right after a position
// outside an alternative; positions may be any-token or a set.
std::string random_segment_pattern(std::mt19937* rng, int alphabet) {
  // Returns one position: an any-token in one of twelve draws, a four-byte set of two tokens in
  // another, and a single token otherwise.
  auto position = [&] {
    const int pick = static_cast<int>((*rng)() % 12);
    const char a = static_cast<char>(1 + (*rng)() % alphabet);
    const char b = static_cast<char>(1 + (*rng)() % alphabet);
    if (pick == 0) return std::string(1, static_cast<char>(TeraToken::kAnyOne));
    if (pick == 1)
      return std::string{static_cast<char>(TeraToken::kAltOpen), a, b,
                         static_cast<char>(TeraToken::kAltClose)};
    return std::string(1, a);
  };
  std::string p = position();
  // Positions since the last alternative, starting at 1 because the first position has none before
  // it. At 0 neither a gap nor another alternative may come, so a plain position or the end of the
  // pattern follows an alternative.
  int since_alternative = 1;
  // False after a gap or an alternative, because a separator has to follow a position directly.
  bool after_position = true;
  // Adds 0 to 7 items. A gap or an alternative drawn where it is not allowed becomes a position
  // instead.
  for (int i = static_cast<int>((*rng)() % 8); i > 0; --i) {
    const int pick = static_cast<int>((*rng)() % 6);
    if (pick == 0 && since_alternative > 0) {
      p += static_cast<char>(TeraToken::kAnySeq);
      after_position = false;
    } else if (pick == 1 && after_position && since_alternative > 0) {
      p += static_cast<char>(TeraToken::kSegmentSep) + position() + position();
      since_alternative = 0;
      after_position = false;
    } else {
      p += position();
      ++since_alternative;
      after_position = true;
    }
  }
  return p;
}

// The value the edit index counts for a pattern's last cost row: the positions less the cost
// at the last column (at the best one for the anchored-end kernels and after a trailing gap),
// without a gap under the whole-entry kernel over the longer of pattern and entry.
int segment_value(const EditSegmentRow& row, bool best, bool longer) {
  // The row has one cost for each prefix of the entry, the empty one included, so the entry's
  // length is the row's size less one.
  const int w = static_cast<int>(row.last.size()) - 1;
  const int low = *std::min_element(row.last.begin(), row.last.end());
  int v = row.positions - (best || row.trailing_gap ? low : row.last.back());
  // Moves the count to the longer length: 3 positions, an entry of 5 and a cost of 2 give 1 + 2 =
  // 3, the same as 5 - 2. The floor at 0 has to come after this: 1 position against an entry of 4
  // at cost 3 is -2 + 3 = 1, not 0 + 3.
  if (longer && w > row.positions) v += w - row.positions;
  return std::max(v, 0);
}

}  // namespace

// Checks marks per lane, exactly, against a reference run on the merged tokens, and then per
// string, where a string that reaches the count by itself must have its lane marked.
TEST(TeraFilter, SegmentMarksExactlyTheLanesWhosePatternValueReachesTheThreshold) {
  // The value of a lane is the pattern's against its folded strings (a position matches when
  // any string of the lane has a fitting token there), never below any of its strings' own;
  // the marks are the lanes whose value reaches the class's least accepted count.
  struct KernelCase {
    const char* name;
    TeraFilter::SegmentKernel kernel;
    // free_top goes to the reference and best to segment_value; the four kernels cover each
    // combination of the two.
    bool free_top, best;
  };
  const KernelCase kernels[] = {
      {"edit_leven_segment", &TeraTableau::edit_leven_segment, false, false},
      {"edit_suffix_segment", &TeraTableau::edit_suffix_segment, true, false},
      {"edit_prefix_segment", &TeraTableau::edit_prefix_segment, false, true},
      {"edit_factor_segment", &TeraTableau::edit_factor_segment, true, true},
  };
  const int models[] = {TeraEval::MAXIMUM, TeraEval::MEAN, TeraEval::QUERY};
  const int top = 63;
  std::mt19937 rng(43);
  int seen[2] = {0, 0}, strings_reaching = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const int alphabet = 2 + trial % 3;
    auto classes = random_classes(&rng, 8, alphabet, 100);
    Layout lay(classes, 8, trial % 3);
    TeraFilter f;
    ASSERT_EQ(lay.build(&f), lay.total_lanes);
    const auto lanes = lane_tokens(lay, f);
    const std::string pattern = random_segment_pattern(&rng, alphabet);
    const auto* query = reinterpret_cast<const unsigned char*>(pattern.c_str());
    // The pattern's bytes include gaps, separators and set brackets, so the model is given this
    // count of positions instead of the byte length.
    const int positions = TeraTableau::count_segments(query);
    ASSERT_GE(positions, 1) << edit_readable(pattern);
    const bool gap = pattern.find(static_cast<char>(TeraToken::kAnySeq)) != std::string::npos;
    TeraEval::ModelFunc model = TeraEval::get_model_func(models[trial % 3], 0);
    const int min_value = 100 + 15 * (trial % 6);
    const int len_min = 1 + static_cast<int>(rng() % 3);
    const int len_max = 4 + static_cast<int>(rng() % 5);
    for (const KernelCase& kc : kernels) {
      // With a gap the entry can be longer at no cost, so its length must not add to the value;
      // the longer length counts for the whole-entry kernel without a gap.
      const bool longer = kc.kernel == &TeraTableau::edit_leven_segment && !gap;
      AceAttach at;
      const Word* marks = f.segment(query, 6, model, min_value, len_min, len_max, kc.kernel, &at);
      ASSERT_NE(marks, nullptr) << kc.name << " " << edit_readable(pattern);
      const int base = f.offset(len_min - 1);
      for (int lane = base; lane < f.offset(len_max); ++lane) {
        const int k = class_of_lane(f, lane);
        const int value =
            segment_value(edit_ref_segment(pattern, lanes[lane], kc.free_top), kc.best, longer);
        const int least = least_count(model, positions, k, min_value, top);
        // The values are whole units here, so the least count itself is the threshold, without the
        // doubling of the half recall.
        const bool want = least <= top && value >= least;
        ASSERT_EQ(marked(marks, lane - base), want)
            << kc.name << " " << edit_readable(pattern) << " lane " << lane << " class " << k
            << " value " << value << " least " << least;
        ++seen[want];
      }
      for (int slot = 0; slot < static_cast<int>(lay.slots.size()); ++slot) {
        const std::string& t = lay.slots[slot];
        // An empty slot gets class 0, which lies below the lowest class searched and is skipped by
        // the next check.
        const int k = t.empty() ? 0 : lay.class_of(slot);
        if (k < len_min || k > len_max) continue;
        const int value = segment_value(edit_ref_segment(pattern, t, kc.free_top), kc.best, longer);
        if (value < least_count(model, positions, k, min_value, top)) continue;
        ++strings_reaching;
        EXPECT_TRUE(marked(marks, lay.lane_of(f, k, slot) - base))
            << kc.name << " " << edit_readable(pattern) << " entry " << letters(t);
      }
    }
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(strings_reaching, 0);
}

// Each case names the expression expected in the error text, which shows that the two patterns
// fail at different steps: the first while its positions are counted, the second after that, when
// its segments are prepared.
TEST(TeraFilter, SegmentRefusesMalformedPatterns) {
  std::map<int, std::vector<std::string>> classes = {{2, {"ab"}}, {3, {"abc"}}};
  Layout lay(classes, 3, 0);
  TeraFilter f;
  ASSERT_EQ(lay.build(&f), lay.total_lanes);
  TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  struct Case {
    std::string pattern;
    const char* line;  // the error line's expression
  };
  const std::string bang(1, static_cast<char>(TeraToken::kSegmentSep));
  const Case cases[] = {
      {bang + tok("ab"), "count_segments(query)"},
      // Positions it counts, but the alternative lacks its second token.
      {tok("a") + bang + tok("b"), "cache.segments("},
  };
  AceAttach at;
  for (const Case& c : cases) {
    CaptureDefault out;
    EXPECT_EQ(f.segment(reinterpret_cast<const unsigned char*>(c.pattern.c_str()), 6, model, 100, 1,
                        3, &TeraTableau::edit_leven_segment, &at),
              nullptr)
        << edit_readable(c.pattern);
    EXPECT_NE(out.all().find(c.line), std::string::npos) << out.all();
  }
  // An empty pattern marks nothing and is no failure.
  const Word* none = f.segment(reinterpret_cast<const unsigned char*>(""), 6, model, 0, 1, 3,
                               &TeraTableau::edit_leven_segment, &at);
  // The minimum was 0, so the zero marks come from the pattern having no positions and not from a
  // strict score.
  ASSERT_NE(none, nullptr);
  for (int w = 0; w < f.sections() - f.first_section(1); ++w) EXPECT_EQ(none[w], 0u);
}

// Reads the bits of the similarity modules directly, where the half recall test sees them through
// their effect on scores.
TEST(TeraFilter, SimilarityModulesOrATokensModuleWithItsSimilarTokensModules) {
  // Bit (lane, position) of token c's similarity module is set when a string of the lane has c
  // or a token declared similar to c there; tokens without a record get none.
  std::mt19937 rng(44);
  for (int trial = 0; trial < 8; ++trial) {
    const int alphabet = 3 + trial % 3;
    auto classes = random_classes(&rng, 6, alphabet, 120);
    Layout lay(classes, 6, trial % 3);
    TeraFilter f;
    ASSERT_EQ(lay.build(&f), lay.total_lanes);
    const auto lanes = lane_tokens(lay, f);
    const SimilarTokens sim = SimilarTokens::random(&rng, alphabet + 2);
    ASSERT_EQ(f.build_half(reinterpret_cast<const unsigned char*>(sim.records.data())), 0);
    AceAttach at;
    for (int c = 0; c < f.modules(); ++c) {
      auto it = sim.of.find(c);
      const TeraModule* m = f.sim_module(c);
      // A module is tied to the record, not to the strings: it must exist, with a readable row,
      // even when neither the token nor its similar ones occur in any lane.
      ASSERT_EQ(m != nullptr, it != sim.of.end()) << "token " << c;
      if (!m) continue;
      std::set<int> like = it->second;
      // Similarity runs one way. A record for c that names t brings t's bits into the module of c
      // and leaves that of t alone.
      like.insert(c);
      const Word* row = m->get(f.module_length(), 0, &at);
      ASSERT_NE(row, nullptr);
      for (int lane = 0; lane < f.lanes(); ++lane)
        for (int p = 0; p < static_cast<int>(lanes[lane].size()); ++p) {
          bool want = false;
          for (int t : like) want |= lanes[lane][p].find(static_cast<char>(t)) != std::string::npos;
          const bool bit = (row[f.section_start(lane / 64) + p] >> (lane % 64)) & 1;
          ASSERT_EQ(bit, want) << "trial " << trial << " token " << c << " lane " << lane
                               << " position " << p;
        }
    }
    // A second call starts afresh; clean_sim drops them all.
    const unsigned char one[] = {1, 2, 0, 0};
    // The list declares token 2 similar to token 1; its first 0 ends the record and its second the
    // list. Modules of the random records must be gone afterwards.
    ASSERT_EQ(f.build_half(one), 0);
    for (int c = 0; c < f.modules(); ++c) EXPECT_EQ(f.sim_module(c) != nullptr, c == 1) << c;
    EXPECT_EQ(f.clean_sim(), 0);
    for (int c = 0; c < f.modules(); ++c) EXPECT_EQ(f.sim_module(c), nullptr) << c;
  }
}

// Tells a missing list, which is accepted and leaves no modules, from one that breaks off inside a
// record, which returns -1 and reports an error.
TEST(TeraFilter, SimilarityRecordsThatRunPastTheEndAreRefused) {
  std::map<int, std::vector<std::string>> classes = {{2, {"ab", "cd"}}};
  Layout lay(classes, 2, 0);
  TeraFilter f;
  ASSERT_EQ(lay.build(&f), lay.total_lanes);
  EXPECT_EQ(f.build_half(nullptr), 0);
  for (int c = 0; c < f.modules(); ++c) EXPECT_EQ(f.sim_module(c), nullptr) << c;
  // Token 3's record has no similar token: its 0 is the end of the records. Exactly sized, so
  // that a read past the end is seen by the sanitizer.
  const std::vector<unsigned char> records = {1, 2, 0, 3, 0};
  CaptureDefault out;
  // After the complete record of token 1 the reader meets 3 and then 0. Taking that 0 for the end
  // of a record would send it one byte further to look for the end of the list, past the vector.
  EXPECT_EQ(f.build_half(records.data()), -1);
  EXPECT_FALSE(out.all().empty());
}
