/*
 * Checks TeraCount, a table of values by entries held as arrays of 64-bit words, mainly by giving
 * it and a plain model the same random contents and comparing their answers. fill builds such a
 * pair and check_queries compares them; the saved-block test runs check_queries again on
 * structures read back from a file. The other tests use small structures whose results can be
 * worked out by hand: word edges, folded words, absent codes, broken blocks and scoring. The
 * generators have fixed seeds, so a failure repeats from run to run.
 */
#include "kernel/tera/bits/tera_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/succeeded.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/temp_dir.h"

namespace {

// The plain model: the set of values of every entry.
struct Model {
  int entries;
  int values;
  // One ordered set per entry; check_queries relies on the ascending order when it compares
  // listings. The entry index is not checked and must lie in 0 to entries - 1, while a value past
  // the last one is simply not held.
  std::vector<std::set<int>> held;

  bool holds(int e, int v) const { return held[e].count(v) != 0; }
  // A code v >= 0 asks for value v, and a negative code ~v asks for its absence. The complement,
  // unlike a minus sign, can also negate value 0: ~0 is -1.
  bool meets(int e, int code) const { return code >= 0 ? holds(e, code) : !holds(e, ~code); }
  // Reads width + 1 values from first on as a binary number, lowest bit first. An entry holding
  // first and first + 2 gives 1 + 4 = 5 for width 2.
  long long label(int e, int first, int width) const {
    long long x = 0;
    for (int i = 0; i <= width; ++i)
      if (holds(e, first + i)) x |= 1LL << i;
    return x;
  }
};

// A null array reads as no entry at all, since get_group may answer null when nothing matches.
// Entry e is bit e & 63 of word e >> 6, so entry 65 is bit 1 of word 1.
std::vector<bool> bits_of(const TeraCount& c, const uint64_t* a) {
  std::vector<bool> out(c.NUM_ENTRY);
  for (int e = 0; e < c.NUM_ENTRY; ++e) out[e] = a && (a[e >> 6] >> (e & 63) & 1);
  return out;
}

// Bits beyond the last entry must be clear in every array a query returns.
void expect_trimmed(const TeraCount& c, const uint64_t* a, const std::string& what) {
  // With a multiple of 64 entries the last word has no spare bits; the shift would be 0 and would
  // report real entries as stray ones. With 65 entries it is 1 and leaves the 63 unused bits.
  if (!a || c.NUM_ENTRY % 64 == 0) return;
  EXPECT_EQ(a[c.NUM_WORDS - 1] >> (c.NUM_ENTRY % 64), 0u) << what;
}

// Fills a structure and its model with random values per entry, the entries ordered by their
// number of values (as the flag method numbers them); value 3 is never held.
std::unique_ptr<TeraCount> fill(std::mt19937& rng, int entries, int values, Model* model) {
  model->entries = entries;
  model->values = values;
  std::vector<int> sizes(entries);
  // Sizes run from 0 to 5. As value 3 is skipped, values must be at least 6, or the drawing loop
  // below could never finish an entry of five.
  for (auto& s : sizes) s = static_cast<int>(rng() % 6);
  std::sort(sizes.begin(), sizes.end());
  std::vector<int> histo_counts(6, 0);
  for (int s : sizes) ++histo_counts[s];
  // histo_counts[k] is the number of entries with k values, and 5 is its highest index, not its
  // length.
  TeraCount::Histo histo{5, histo_counts.data(), 0};
  auto count = std::make_unique<TeraCount>(entries, values, &histo);
  model->held.assign(entries, {});
  count->enable_all();
  for (int e = 0; e < entries; ++e) {
    std::vector<int> vs;
    while (static_cast<int>(model->held[e].size()) < sizes[e]) {
      const int v = static_cast<int>(rng() % values);
      // A repeated draw is dropped, so vs ends with exactly sizes[e] distinct values, in the order
      // drawn rather than sorted.
      if (v == 3 || !model->held[e].insert(v).second) continue;
      vs.push_back(v);
    }
    count->set_flags_horizontal(e, static_cast<int>(vs.size()), vs.data());
  }
  return count;
}

// Expects c and m to have the same contents. Whether an entry is enabled plays no part in the
// answers: the saved block has entry 7 disabled and must still agree with the model.
void check_queries(std::mt19937& rng, const TeraCount& c, const Model& m) {
  AceAttach arena;
  for (int round = 0; round < 60; ++round) {
    const int n = 1 + static_cast<int>(rng() % 4);
    std::vector<int> codes(n);
    // Codes beyond the values stand for values no entry holds.
    for (auto& code : codes) {
      const int v = static_cast<int>(rng() % (m.values + 2));
      // About one code in three is negated. A negated code past the last value is met by every
      // entry, a plain one by none.
      code = rng() % 3 == 0 ? ~v : v;
    }
    const uint64_t* exact = c.get_exact(n, codes.data(), &arena);
    const uint64_t* group = c.get_group(n, codes.data(), &arena);
    const auto eb = bits_of(c, exact);
    const auto gb = bits_of(c, group);
    for (int e = 0; e < m.entries; ++e) {
      bool all = true, any = false;
      for (int code : codes) {
        all = all && m.meets(e, code);
        any = any || m.meets(e, code);
      }
      ASSERT_EQ(eb[e], all) << "exact entry " << e;
      ASSERT_EQ(gb[e], any) << "group entry " << e;
    }
    expect_trimmed(c, exact, "exact");
    // For a single code get_group can hand back the stored array itself, so the tail is checked
    // only for combined results.
    if (n > 1) expect_trimmed(c, group, "group");

    // The label may run past the last value: with 12 values, first 11 and width 3 it covers 11 to
    // 14, and the last three bits must read as zero.
    const int first = static_cast<int>(rng() % m.values);
    const int width = static_cast<int>(rng() % 4);
    // Labels have width + 1 bits, but the number is drawn from width + 2. For width 1 labels are 0
    // to 3 and numbers 0 to 7, so about half the draws are larger than any label.
    const long long number = static_cast<long long>(rng() % (1 << (width + 2)));  // may not fit
    const int negate = static_cast<int>(rng() % 2);
    const uint64_t* eq = c.get_numeric_exact(number, first, width, negate, &arena);
    const uint64_t* geq = c.get_numeric_geq(number, first, width, &arena);
    const uint64_t* lt = c.get_numeric_smaller(number, first, width, &arena);
    const auto qb = bits_of(c, eq), gq = bits_of(c, geq), lb = bits_of(c, lt);
    for (int e = 0; e < m.entries; ++e) {
      const long long label = m.label(e, first, width);
      // With negate set the expected result flips: the entries whose label differs from the
      // number.
      ASSERT_EQ(qb[e], (label == number) != (negate != 0)) << e << " n=" << number;
      ASSERT_EQ(gq[e], label >= number) << e << " n=" << number << " w=" << width;
      ASSERT_EQ(lb[e], label < number) << e << " n=" << number << " w=" << width;
      ASSERT_EQ(c.get_numeric_flag(e, first, width), label);
    }
    expect_trimmed(c, eq, "numeric exact");
    expect_trimmed(c, geq, "numeric geq");
    expect_trimmed(c, lt, "numeric smaller");
  }
  for (int e = 0; e < m.entries; ++e) {
    int out[64];
    // The last argument is added to each value written, so value 2 comes out as 102. The values
    // must come in ascending order, because the loop below walks the sorted set.
    const int k = c.get_flags(e, 64, out, 100);
    ASSERT_EQ(k, static_cast<int>(m.held[e].size()));
    // With no room and no buffer the call still returns the full count.
    ASSERT_EQ(c.get_flags(e, 0, nullptr, 0), k);
    int i = 0;
    for (int v : m.held[e]) ASSERT_EQ(out[i++], 100 + v);
  }
  for (int v = 0; v < m.values; ++v) {
    int* entries = nullptr;
    const int k = c.get_all_combis(v, &entries, &arena);
    std::vector<int> want;
    for (int e = 0; e < m.entries; ++e)
      if (m.holds(e, v)) want.push_back(e);
    // The comparison also fixes the order: entries are listed ascending. For value 3, which fill
    // leaves out, the list must be empty and the density 0.
    ASSERT_EQ(std::vector<int>(entries, entries + k), want) << v;
    ASSERT_EQ(c.density(v), static_cast<int>(want.size()));
  }
}

TEST(TeraCount, QueriesAgreeWithAPlainModel) {
  std::mt19937 rng(1215);
  // The sizes sit around the word edges: 63 leaves one spare bit, 64 and 128 leave none, and 65
  // puts a single entry in a second word.
  for (int entries : {1, 63, 64, 65, 100, 128, 300}) {
    SCOPED_TRACE(entries);
    Model m;
    auto c = fill(rng, entries, 12, &m);
    check_queries(rng, *c, m);
  }
}

TEST(TeraCount, SavedBlockAnswersAlikeInEveryMode) {
  std::mt19937 rng(77);
  Model m;
  auto owner = fill(rng, 150, 10, &m);
  TeraCount& c = *owner;
  c.disable(7);
  TempDir dir;
  const std::string path = dir.file("count");
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    EXPECT_EQ(c.save(&f), 150);
    ASSERT_EQ(f.close(), 0);
  }
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped);
    AceFile f;
    ASSERT_EQ(mapped ? f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : f.prep(path.c_str(), nullptr),
              0);
    // Declared after f and so destroyed before it, which matters when the structure is mapped and
    // uses the file's memory.
    TeraCount back;
    ASSERT_EQ(back.read(&f), 0);
    EXPECT_EQ(back.is_mapped(), mapped);
    EXPECT_EQ(back.NUM_ENTRY, 150);
    EXPECT_EQ(back.MAX_GROUPS, c.MAX_GROUPS);
    EXPECT_EQ(back.widest(), c.widest());
    EXPECT_DOUBLE_EQ(back.get_density(), c.get_density());
    EXPECT_EQ(back.enabled(7), 0);
    EXPECT_EQ(back.enabled(8), 1);
    for (int e = 0; e < 150; ++e) ASSERT_EQ(back.num_groups(e), c.num_groups(e));
    // Seeded anew in each pass, so both ways of opening the file face the same queries.
    std::mt19937 same(5);
    check_queries(same, back, m);
    // A mapped structure belongs to the file: filling is refused, not written into it.
    if (mapped) {
      const int v[] = {1};
      EXPECT_EQ(back.set_flags_horizontal(3, 1, v), 0);
      EXPECT_EQ(back.check_array(3), -1);
    }
  }
}

TEST(TeraCount, PerEntryOperationsAtWordEdges) {
  TeraCount c(100, 4, nullptr);
  for (int e : {31, 32, 63, 64, 99}) {
    EXPECT_EQ(c.enabled(e), 0) << e;
    c.enable(e);
    EXPECT_EQ(c.enabled(e), 1) << e;
    c.disable(e);
    EXPECT_EQ(c.enabled(e), 0) << e;
  }
  c.enable_all();
  for (int e : {0, 31, 32, 63, 64, 99}) EXPECT_EQ(c.enabled(e), 1) << e;
  // Outside the structure nothing is written and nothing is held.
  for (int e : {-1, 100, 1 << 30}) {
    const int v[] = {1, 2};
    EXPECT_EQ(c.set_flags_horizontal(e, 2, v), 0) << e;
    EXPECT_EQ(c.enabled(e), 0) << e;
    EXPECT_EQ(c.get_flags(e, 0, nullptr, 0), 0) << e;
    EXPECT_EQ(c.num_groups(e < 0 ? e : 0), 0);
  }
  const int bad_values[] = {-1, 4, 1000, 2};
  // Valid values are 0 to 3. The call skips -1, 4 and 1000, carries on to store 2, and returns the
  // number stored.
  EXPECT_EQ(c.set_flags_horizontal(5, 4, bad_values), 1);
  EXPECT_EQ(c.get_flags(5, 0, nullptr, 0), 1);
  EXPECT_EQ(c.widest(), 4);
  EXPECT_EQ(c.set_flags_vertical(4, std::vector<uint64_t>(2, ~0ull).data()), -1);
  EXPECT_EQ(c.set_flags_vertical(-1, std::vector<uint64_t>(2, ~0ull).data()), -1);
  EXPECT_EQ(c.check_array(4), -1);
  EXPECT_EQ(c.map(0, 4), -1);
  EXPECT_EQ(c.map(9, 1), -1);
  // A whole array: density counts only the entries inside.
  EXPECT_EQ(c.set_flags_vertical(0, std::vector<uint64_t>(2, ~0ull).data()), 0);
  // Two words of ones have 128 bits; the 28 past entry 99 are left out of the count.
  EXPECT_EQ(c.density(0), 100);
  // The first argument is the source: entry 5 holds 2, so it gains 1.
  EXPECT_EQ(c.map(2, 1), 0);
  EXPECT_EQ(c.get_flags(5, 0, nullptr, 0), 3);  // 0 from the whole array, 1 from map, 2
  EXPECT_EQ(c.density(1), 0);                   // map leaves densities alone
  EXPECT_EQ(c.clear_flags(5), 0);
  EXPECT_EQ(c.get_flags(5, 0, nullptr, 0), 0);
}

TEST(TeraCount, FoldReevalAndFillClasses) {
  int counts[] = {2, 3, 0, 5};  // 2 entries of 0 values, 3 of 1, none of 2, 5 of 3
  TeraCount::Histo h{3, counts, 0};
  TeraCount c(10, 40, &h);
  EXPECT_EQ(h.summed, 1);
  // The offsets are running sums of the counts: 2, 2+3, 5+0, 5+5. An entry belongs to the first
  // class whose offset exceeds its number, so entry 5 skips the empty class 2 and lands in class
  // 3.
  EXPECT_EQ(std::vector<int>(c.fill_offsets(), c.fill_offsets() + 4),
            (std::vector<int>{2, 5, 5, 10}));
  const int classes[] = {0, 0, 1, 1, 1, 3, 3, 3, 3, 3};
  for (int e = 0; e < 10; ++e) EXPECT_EQ(c.num_groups(e), classes[e]) << e;
  const int values[] = {0, 31, 32, 39};
  c.set_flags_horizontal(6, 4, values);
  AceBulk bulk(0);
  for (int n : {0, 31, 32, 40}) {
    std::vector<int> codes(n);
    // Every fifth code is negated, among them ~39 for a value the entry holds.
    for (int i = 0; i < n; ++i) codes[i] = i % 5 == 4 ? ~i : i;
    AceBulk::List* list = c.fold(6, n, codes.data(), nullptr, &bulk);
    // Each word carries 31 codes: 31 codes give 61 / 31 = 1 word, 32 give 62 / 31 = 2. No codes
    // may also yield a null list.
    const int words = n == 0 ? 0 : (n + 30) / 31;
    ASSERT_EQ(list ? list->count : 0, words) << n;
    for (int w = 0; w < words; ++w) {
      const uint32_t word = list->ids()[w];
      // The top bit says that another word follows, so it is clear only in the last one.
      EXPECT_EQ(word >> 31, w + 1 < words ? 1u : 0u) << n << " word " << w;
      for (int b = 0; b < 31 && w * 31 + b < n; ++b) {
        const int i = w * 31 + b;
        // A bit tells whether the value is held, not whether the code is met: ~39 still gives a
        // set bit. Code 31 is bit 0 of word 1.
        const bool held = i == 0 || i == 31 || i == 32 || i == 39;
        EXPECT_EQ((word >> b & 1) != 0, held) << n << " code " << i;
      }
    }
  }
  // Met codes 0 (group 1), ~5 (group 1), 31 (group 2), ~7 (group 1): three runs.
  const int codes[] = {0, ~5, 1, 31, ~7, ~0};
  const int groups[] = {1, 1, 2, 2, 1, 3};
  // Codes 1 and ~0 are not met, so group 3 adds nothing. Group 1 counts twice because group 2 lies
  // between its runs.
  EXPECT_EQ(c.reeval(6, 6, codes, groups), 3);
  EXPECT_EQ(c.reeval(-1, 6, codes, groups), 0);
}

TEST(TeraCount, QueriesAtTheirLimits) {
  TeraCount c(65, 8, nullptr);
  const int v[] = {0};
  // Entry 64 is the only one holding a value, and it is bit 0 of the second word, so a query that
  // stops after the first word would miss it.
  c.set_flags_horizontal(64, 1, v);
  AceAttach arena;
  EXPECT_EQ(c.get_exact(0, nullptr, &arena), nullptr);
  EXPECT_EQ(c.get_group(0, nullptr, &arena), nullptr);
  const int absent[] = {5};
  const int not_absent[] = {~5};
  EXPECT_EQ(c.get_first_entry(c.get_exact(1, absent, &arena)), -1);
  EXPECT_EQ(c.get_group(1, absent, &arena), nullptr);
  const uint64_t* all = c.get_group(1, not_absent, &arena);
  EXPECT_EQ(all[0], ~0ull);
  EXPECT_EQ(all[1], 1u);
  const int stored[] = {0};
  // The pointers are equal: one plain code is answered with the stored array, not with a copy in
  // the arena.
  EXPECT_EQ(c.get_group(1, stored, &arena), c.value_array(0));
  // A label of width + 1 = 2 bits: 4 does not fit.
  EXPECT_EQ(c.get_first_entry(c.get_numeric_exact(4, 0, 1, 0, &arena)), -1);
  // No label equals 4, so the negated query returns every entry; the second word has just the bit
  // of entry 64.
  const uint64_t* every = c.get_numeric_exact(4, 0, 1, 1, &arena);
  EXPECT_EQ(every[1], 1u);
  EXPECT_EQ(c.get_first_entry(c.get_numeric_geq(4, 0, 1, &arena)), -1);
  EXPECT_EQ(c.get_numeric_smaller(4, 0, 1, &arena)[1], 1u);
  EXPECT_EQ(c.get_numeric_geq(0, 0, 1, &arena)[1], 1u);
  EXPECT_EQ(c.get_first_entry(c.get_numeric_smaller(0, 0, 1, &arena)), -1);
  // Entry 64 holds value 0, the lowest bit of the label, which makes its label 1; the others have
  // 0.
  EXPECT_EQ(c.get_first_entry(c.get_numeric_exact(1, 0, 1, 0, &arena)), 64);
  // Without values or entries the density is 0 rather than the result of a division by zero.
  EXPECT_DOUBLE_EQ(TeraCount(10, 0, nullptr).get_density(), 0);
  EXPECT_DOUBLE_EQ(TeraCount().get_density(), 0);
  CaptureDefault capture;
  c.print(nullptr);
  EXPECT_EQ(capture.all(), "NUM_VALUES: 8\nMAX_GROUPS: 0\nNUM_ENTRY:  65\nNUM_WORDS:  2\n");
}

// A block of the given fields, written by hand.
std::string write_block(const TempDir& dir, const char* magic, int values, int entries, int words,
                        int flags, std::vector<int> value_numbers, bool cut = false,
                        int groups = 2) {
  const std::string path = dir.file("crafted");
  AceFile f;
  EXPECT_SETUP(f.build(path.c_str(), nullptr));
  EXPECT_SETUP(f.put_magic(magic));
  // The numbers are written as given and not checked against one another, so a caller can describe
  // a block that contradicts itself.
  f.put_int(values);
  f.put_int(groups);
  f.put_int(entries);
  f.put_int(words);
  f.put_int(1);
  f.put_int(flags);
  if (flags & 1) {
    // The word 5 is binary 101, which marks entries 0 and 2. A negative word count gives an empty
    // array instead of a huge allocation.
    const std::vector<uint64_t> array(words > 0 ? words : 0, 5);
    for (int v : value_numbers) {
      f.put_int(v);
      f.write(static_cast<int64_t>(array.size()) * 8, array.data(), 8);
    }
    // Value numbers and their arrays alternate until a -1. A cut block ends without this mark and
    // without the offsets.
    if (!cut) f.put_int(-1);
  }
  if (!cut && (flags & 8)) {
    // Three offsets match the default of two groups: one for each class from 0 to 2.
    const int offsets[] = {1, 2, 3};
    f.write(sizeof offsets, offsets, 8);
  }
  f.close();
  return path;
}

TEST(TeraCount, RefusesBrokenBlocksAndEmptiesItself) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"magic", write_block(dir, "OTHER", 4, 10, 1, 0x21, {1})},
      {"words", write_block(dir, "COUNT", 4, 10, 2, 0x21, {1})},
      {"negative", write_block(dir, "COUNT", -4, 10, 1, 0x21, {})},
      {"value number", write_block(dir, "COUNT", 4, 10, 1, 0x21, {4})},
      {"repeated value", write_block(dir, "COUNT", 4, 10, 1, 0x21, {1, 1})},
      {"offsets unsized", write_block(dir, "COUNT", 4, 10, 1, 0x09, {1})},
      {"cut", write_block(dir, "COUNT", 4, 10, 1, 0x29, {1, 2}, true)},
      {"huge", write_block(dir, "COUNT", 4, 1 << 30, (1 << 30) / 64, 0x24, {}, true)},
      // Every array word holds 5: entry 2 of a block of two would be matched and listed.
      {"entries past the last", write_block(dir, "COUNT", 4, 2, 1, 0x21, {1})},
      {"groups at the top", write_block(dir, "COUNT", 4, 10, 1, 0x29, {1}, false, INT_MAX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with contents of its own, so the zero sizes and the null array checked below must
    // come from the failed read.
    TeraCount kept(3, 2, nullptr);
    const int v[] = {1};
    kept.set_flags_horizontal(2, 1, v);
    AceFile f;
    ASSERT_EQ(f.prep(c.path.c_str(), nullptr), 0);
    CaptureDefault capture;
    EXPECT_EQ(kept.read(&f), -1);
    EXPECT_NE(capture.all(), "");
    // As after construction: nothing of the old structure or the refused block stays.
    EXPECT_EQ(kept.NUM_ENTRY, 0);
    EXPECT_EQ(kept.NUM_VALUES, 0);
    EXPECT_EQ(kept.value_array(1), nullptr);
  }
  TeraCount ok;
  AceFile f;
  ASSERT_EQ(f.prep(write_block(dir, "COUNT", 4, 10, 1, 0x29, {0, 3}).c_str(), nullptr), 0);
  ASSERT_EQ(ok.read(&f), 0);
  EXPECT_EQ(ok.get_flags(0, 0, nullptr, 0), 2);  // 5 = entries 0 and 2 in values 0 and 3
  EXPECT_EQ(ok.get_flags(2, 0, nullptr, 0), 2);
  // With offsets 1, 2, 3 entry 1 is not below 1 but is below 2, hence class 1.
  EXPECT_EQ(ok.num_groups(1), 1);
}

}  // namespace

namespace {

TEST(TeraCount, MatchScoresEntriesByTheArraysHoldingThem) {
  std::mt19937 rng(9);
  int counts[] = {0, 20, 30, 30};
  TeraCount::Histo h{3, counts, 0};
  TeraCount c(80, 6, &h);
  c.enable_all();
  std::vector<std::set<int>> held(80);
  for (int e = 0; e < 80; ++e) {
    // Each entry gets as many distinct values as its class says, so the class used for scoring is
    // also its true number of values.
    const int k = c.num_groups(e);
    std::vector<int> vs;
    while (static_cast<int>(held[e].size()) < k) {
      const int v = static_cast<int>(rng() % 6);
      if (held[e].insert(v).second) vs.push_back(v);
    }
    c.set_flags_horizontal(e, k, vs.data());
  }
  // The entry-length models score an entry by its fill class (entries 0-19 hold one value,
  // 20-49 two, 50-79 three); with fewer arrays than the widest class the class decides.
  struct Case {
    int model;
    std::vector<int> values;
    int min_value;
  };
  const Case cases[] = {
      {TeraEval::QUERY, {0, 1, 2, 5}, 0},
      {TeraEval::MAXIMUM, {0, 1, 2, 5}, 0},
      {TeraEval::MAXIMUM, {1, 4}, 0},
      // Count 1 reaches 100 in classes 1 and 2 only: the widest class is cut off.
      {TeraEval::MAXIMUM, {1, 4}, 100},
      {TeraEval::ENTRY, {3}, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << "model " << t.model << ", " << t.values.size()
                                      << " arrays, min " << t.min_value);
    std::vector<const uint64_t*> arrays;
    for (int v : t.values) arrays.push_back(c.value_array(v));
    const int n = static_cast<int>(arrays.size());
    TeraResult result("q", t.min_value, 1000, 255, nullptr);
    ASSERT_EQ(c.match(&result, n, arrays.data(), t.model), 80);
    const TeraEval::ModelFunc f = TeraEval::get_model_func(t.model, 0);
    // Expected: per count the entries holding that many of the values whose class still reaches
    // the minimum; the group scores as its last (widest) entry.
    std::map<int, std::set<uint32_t>> want;
    for (int e = 0; e < 80; ++e) {
      int k = 0;
      for (int v : t.values) k += held[e].count(v) ? 1 : 0;
      // Entries holding none of the values form no candidate, and those whose class scores below
      // the minimum are left out one by one.
      if (k > 0 && f(n, k, c.num_groups(e)) >= t.min_value)
        want[k].insert(static_cast<uint32_t>(e));
    }
    std::map<int, std::set<uint32_t>> got;
    for (const TeraCandGroup& g : result.group_list())
      for (const TeraCand& cand : g) {
        const uint32_t* ids = nullptr;
        const int m = cand.get(&ids);
        std::set<uint32_t> s(ids, ids + m);
        int count = -1;
        // A candidate gives only its entry list, so its count is found by looking the list up. The
        // match is unique: an entry has one count, so the expected lists never overlap, and none
        // is empty.
        for (const auto& [k, entries] : want)
          if (entries == s) count = k;
        ASSERT_NE(count, -1) << "a candidate with an unexpected entry list";
        // Entry numbers rise with the class, so the largest number in the set belongs to the
        // widest class present.
        EXPECT_EQ(g.qual, f(n, count, c.num_groups(static_cast<int>(*s.rbegin())))) << count;
        EXPECT_EQ(got.count(count), 0u) << "two candidates of count " << count;
        got[count] = s;
      }
    // Catches counts for which no candidate was delivered, which the loop above cannot notice.
    EXPECT_EQ(got, want);
  }
  const uint64_t* arrays[] = {c.value_array(0)};
  TeraResult result("q", 0, 1000, 255, nullptr);
  EXPECT_EQ(c.match(nullptr, 1, arrays, TeraEval::QUERY), -1);
  EXPECT_EQ(c.match(&result, 1, arrays, 99), -1);
}

}  // namespace
