/*
 * Compares the answers of DimeDirectMethod with independent models: reference_scale and
 * reference_quality recompute codes and scores by plain arithmetic, while expected_of scores the
 * keys of a generated field one by one and filters them. random_field supplies keys in three
 * shapes, random_query supplies query texts, and check_oracle sends both through lookup for the
 * calls in kAllCalls. The random tests start from fixed seeds, so an added or reordered rng draw
 * changes the data that follows it in that test. Small fixed inputs cover saturation, grouping,
 * warnings, options, saving and damaged bytes. The group limit and the default reporter outlive a
 * single test, so the tests that change them reset them.
 */
#include "kernel/dime/typed/dime_direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// The random tests run each query under these calls in turn, because the call decides whether keys
// below, above or on neither side of the range count as perfect.
constexpr DastOptions::Call kAllCalls[] = {
    DastOptions::EMPTY,   DastOptions::ARRAYOP,   DastOptions::EXACT,      DastOptions::COMPLETE,
    DastOptions::APPROX,  DastOptions::DETECT,    DastOptions::DETECT0,    DastOptions::DETECT5,
    DastOptions::DETECT9, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE};

// The result is borrowed: b.method keeps ownership, so the pointer must not be used after b is
// gone. It is null if the built method has another type.
DimeDirectMethod* direct(method_test::Built& b) {
  return dynamic_cast<DimeDirectMethod*>(b.method.get());
}

// Plain reference of the scaled code: the compressed code by repeated halving, then the factor
// in 128 bits, saturated at 2^32 - 1.
int64_t reference_scale(int64_t x, int32_t factor, int bits) {
  // Negative input becomes 0 and larger input stops at 2^32 - 1, so the shifts below work on a
  // value of at most 32 bits.
  int64_t m = std::clamp<int64_t>(x, 0, 4294967295);
  int64_t c = m;
  if (bits) {
    const int t = 8 - bits;
    // Values up to 2^(t+1) keep their own value as code. The logarithmic part starts there without
    // a jump: with bits 3, t is 5, 64 stays 64, and 65 also gives 32 * (6 - 5 + 1) + 0 = 64.
    if (m > (int64_t{1} << (t + 1))) {
      int j = 0;
      // j ends as the position of the highest set bit, for example 9 for 1000.
      for (int64_t v = m; v > 1; v /= 2) ++j;
      // Each doubling of the value takes 2^t codes, and the t bits after the highest one choose
      // the code within it. With t = 5, 1000 has j = 9 and gives 32 * 5 + (62 % 32) = 190.
      c = (int64_t{1} << t) * (j - t + 1) + (m >> (j - t)) % (int64_t{1} << t);
      // The cap matters for values past the range the bits can cover: with t = 5, 4096 has j = 12
      // and would give 32 * 8 = 256.
      c = std::min<int64_t>(c, 255);
    }
  }
  // Factor 0 means the code is used as it is, the same result as factor 100. Without this branch
  // every code would become 0 and all keys would look equally near.
  if (factor == 0) return c;
  // The division drops the remainder, and it happens per code before any subtraction. With factor
  // 50, codes 40 and 41 both become 20, so two different keys can end up at distance 0.
  __int128 s = static_cast<__int128>(c) * factor / 100;
  return static_cast<int64_t>(std::min<__int128>(s, 4294967295));
}

// The order of the tests is the rule: a key inside the range is perfect under every type, EXACT
// then rejects all others, and the one-sided types give 255 on their open side. What is left is
// scored by distance.
int reference_quality(int64_t low, int64_t high, int64_t key, int type, int32_t factor, int bits) {
  if (key >= low && key <= high) return 255;
  if (type == DimeDirectMethod::EVAL_EXACT) return 0;
  if (key < low && type == DimeDirectMethod::EVAL_LOWER) return 255;
  if (key > high && type == DimeDirectMethod::EVAL_HIGHER) return 255;
  // The distance is taken between scaled codes, to the nearer end of the range. For the query 42
  // without a logarithm and with factor 100, key 40 gives 255 - 2 = 253 and key 45 gives 255 - 3 =
  // 252.
  const __int128 d = key < low
                         ? reference_scale(low, factor, bits) - reference_scale(key, factor, bits)
                         : reference_scale(key, factor, bits) - reference_scale(high, factor, bits);
  // Distances above 255 end at quality 0 instead of going negative.
  return static_cast<int>(std::clamp<__int128>(255 - d, 0, 255));
}

// The method can be made from its name, in lower case here, and from its magic number, and both
// ways must lead to the same class. Loading saved data depends on the magic value staying stable.
TEST(DimeDirect, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("direct"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "DIRECT");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("DIRCT")));
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(m->magic()));
  EXPECT_NE(dynamic_cast<DimeDirectMethod*>(by_magic.get()), nullptr);
  EXPECT_NE(dast_build_options_parser("DIRECT", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("direct", nullptr), nullptr);
  EXPECT_EQ(DimeDirectMethod_init(), 1);
  auto* d = dynamic_cast<DimeDirectMethod*>(m.get());
  // A method straight from its constructor has no flags. kPrimaryIndex appears only once build
  // options were configured, even with an empty option text.
  EXPECT_EQ(d->flags(), 0);
  EXPECT_EQ(d->recall_options(), DimeDirectRecallOptions());
  EXPECT_EQ(d->recall_options().primaryOptions.min_value, 190);
  EXPECT_EQ(d->recall_options().factor, 100);
}

// The cases over keys {40, 42, 45}, one record each (ids 1, 2, 3).
TEST(DimeDirect, CasesOverThreeKeys) {
  struct Case {
    const char* query;
    DastOptions::Call call;
    Found expected;
  };
  const Cand k40{0, {1}}, k42{0, {2}}, k45{0, {3}};
  // The candidate is taken by value, so k40, k42 and k45 stay unchanged and can be reused with
  // another quality in each case.
  auto at = [](Cand c, int q) {
    c.quality = q;
    return c;
  };
  // COMPLETE makes the keys above the range perfect and DETECT those below, while the other side
  // is scored by distance. A reversed range shrinks to its first number, so "45;40" finds 45
  // alone. A letter or blank after the number makes the query invalid and the result empty,
  // whereas ',' and '.' end the number: "41,9" is scored as 41, giving 254 for both 40 and 42.
  const Case cases[] = {
      {"42",
       DastOptions::APPROX,
       {{"42", at(k42, 255)}, {"40", at(k40, 253)}, {"45", at(k45, 252)}}},
      {"42",
       DastOptions::COMPLETE,
       {{"42", at(k42, 255)}, {"45", at(k45, 255)}, {"40", at(k40, 253)}}},
      {"42",
       DastOptions::DETECT,
       {{"42", at(k42, 255)}, {"40", at(k40, 255)}, {"45", at(k45, 252)}}},
      {"42", DastOptions::EXACT, {{"42", at(k42, 255)}}},
      {"40;45",
       DastOptions::EXACT,
       {{"40", at(k40, 255)}, {"42", at(k42, 255)}, {"45", at(k45, 255)}}},
      {"45;40", DastOptions::EXACT, {{"45", at(k45, 255)}}},
      {"12a", DastOptions::APPROX, {}},
      {"12 ", DastOptions::APPROX, {}},
      {"abc", DastOptions::APPROX, {}},
      // Below every key: DETECT has no perfect lower candidates and goes on above.
      {"10",
       DastOptions::DETECT,
       {{"40", at(k40, 225)}, {"42", at(k42, 223)}, {"45", at(k45, 220)}}},
      {"39",
       DastOptions::DETECT,
       {{"40", at(k40, 254)}, {"42", at(k42, 252)}, {"45", at(k45, 249)}}},
      {"0",
       DastOptions::DETECT,
       {{"40", at(k40, 215)}, {"42", at(k42, 213)}, {"45", at(k45, 210)}}},
      {"0",
       DastOptions::APPROX,
       {{"40", at(k40, 215)}, {"42", at(k42, 213)}, {"45", at(k45, 210)}}},
      {"20", DastOptions::EXACT, {}},
      {"46",
       DastOptions::DETECT,
       {{"40", at(k40, 255)}, {"42", at(k42, 255)}, {"45", at(k45, 255)}}},
      {"41,9",
       DastOptions::APPROX,
       {{"40", at(k40, 254)}, {"42", at(k42, 254)}, {"45", at(k45, 251)}}},
      {"41.9",
       DastOptions::DETECT3,
       {{"40", at(k40, 254)}, {"42", at(k42, 254)}, {"45", at(k45, 251)}}},
  };
  auto b = method_test::build("direct", "", nullptr, method_test::numbered({"40", "42", "45"}));
  ASSERT_EQ(b.made, 3);
  for (const Case& c : cases) {
    EXPECT_EQ(method_test::lookup(*b.method, c.query, c.call), c.expected)
        << c.query << " " << DastOptions::get_call_string(c.call);
    // The evaluation query of the same call agrees on every key.
    TeraQueryRef q = b.method->eval(c.call, c.query, nullptr);
    // Only the keys the lookup is expected to return are compared here. Keys it leaves out, such
    // as 40 for EXACT on "42", have no expected score in the table.
    for (const char* key : {"40", "42", "45"}) {
      auto it = c.expected.find(key);
      if (it != c.expected.end()) EXPECT_EQ(q->compare(key), it->second.quality) << c.query << key;
    }
  }
  // '-5' is key 0 and '12,5' key 12, so they score like 0 and 12.
  auto z = method_test::build("direct", "", nullptr, method_test::numbered({"0", "12", "13"}));
  // The negative query is raised to 0 before it is matched, so it hits key 0 as an exact match
  // instead of being refused.
  EXPECT_EQ(method_test::lookup(*z.method, "-5", DastOptions::EXACT), (Found{{"0", {255, {1}}}}));
  EXPECT_EQ(method_test::lookup(*z.method, "12,5", DastOptions::EXACT),
            (Found{{"12", {255, {2}}}}));
  EXPECT_EQ(method_test::lookup(*z.method, "12.5", DastOptions::EXACT),
            (Found{{"12", {255, {2}}}}));
}

// Key texts are read as strtoll reads them, whatever their blanks, signs, lengths and tails.
TEST(DimeDirect, KeyTextsReadAsStrtoll) {
  std::mt19937 rng(3);
  // The order of the characters matters: the index 10 + rng() % 5 below picks a blank, a tab, a
  // sign or ';' as prefix, and an index over the whole text picks the tail.
  const char pieces[] = "0123456789 \t+-;,.x";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Up to 23 digits go past the 64-bit range, where strtoll stops at its largest or smallest
    // value. The clamp that follows then gives the upper limit or 0.
    const int digits = static_cast<int>(rng() % 24);
    if (rng() % 4 == 0) text += pieces[10 + rng() % 5];
    for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + rng() % 10);
    // sizeof counts the closing zero byte, hence the minus one. Without it a zero byte could enter
    // the text and cut it short for the C string functions.
    for (int i = static_cast<int>(rng() % 3); i > 0; --i)
      text += pieces[rng() % (sizeof pieces - 1)];
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    int clamped;
    // parse_key accepts whatever the text holds and clamps to 0..kMaxKey. It has no failure
    // result, unlike convert, which is tested next.
    ASSERT_EQ(DimeDirectMethod::parse_key(text.c_str(), &clamped),
              std::clamp<long long>(v, 0, DimeDirectMethod::kMaxKey))
        << text;
    int64_t low, high;
    const bool valid = DimeDirectMethod::convert(text.c_str(), &low, &high);
    // Validity depends only on the character where strtoll stopped. If it read no number, that is
    // the start of the text, so ";5" is valid with low 0 while "x" is not.
    ASSERT_EQ(valid, *end == '\0' || *end == ',' || *end == '.' || *end == ';') << text;
    // Queries have a higher limit than keys, so a query may lie above every key that can be
    // stored.
    if (valid) ASSERT_EQ(low, std::clamp<long long>(v, 0, DimeDirectMethod::kMaxQuery)) << text;
  }
}

TEST(DimeDirect, ScaleCodes) {
  struct Case {
    int32_t log_max;
    int64_t x;
    int64_t code;
  };
  // With log_max 5000, t is 4: 1000 has j = 9 and gives 16 * 6 + (31 % 16) = 111, and 1100 has j =
  // 10 and gives 16 * 7 + (17 % 16) = 113. The rows at 64 and 65, and at 4095 and 4096, lie on
  // either side of the start of the logarithm and of the cap.
  const Case cases[] = {
      {512, 64, 64},
      {512, 65, 64},
      {512, 100, 82},
      {512, 1000, 190},
      {512, 4095, 255},
      {512, 4096, 255},
      {256, 129, 128},
      {256, 255, 191},
      {256, 256, 192},
      {256, 600, 255},
      {5000, 1000, 111},
      {5000, 1100, 113},
      {5000, 10, 10},
      {5000, 12, 12},
      {5000, 524288, 255},
      {600000, 2147482647, 231},
      {600000, 4294967295, 239},
      {0, 77, 77},
      {255, 300, 300},
  };
  // Factor 0 leaves the code unscaled, so the table shows the effect of the logarithm alone.
  for (const Case& c : cases)
    EXPECT_EQ(DimeDirectMethod::scale(c.x, 0, DimeDirectMethod::get_expo_bits(c.log_max)), c.code)
        << c.log_max << " " << c.x;
  EXPECT_EQ(DimeDirectMethod::get_expo_bits(524288), 5);
  EXPECT_EQ(DimeDirectMethod::get_expo_bits(4096), 4);
  EXPECT_EQ(DimeDirectMethod::get_expo_bits(511), 2);
  EXPECT_EQ(DimeDirectMethod::get_expo_bits(-7), 0);
  // With factor 100 the codes stay; 1000 and 1100 lie 2 steps apart like 10 and 12.
  auto b = method_test::build("direct", "", "-log_max 5000",
                              method_test::numbered({"10", "12", "1000", "1100"}));
  // 1000 and 1100 have the codes 111 and 113, which gives 255 - 2 = 253 although the keys are 100
  // apart.
  Found near = method_test::lookup(*b.method, "1100", DastOptions::APPROX);
  EXPECT_EQ(near["1000"].quality, 253);
  near = method_test::lookup(*b.method, "12", DastOptions::APPROX);
  EXPECT_EQ(near["10"].quality, 253);
}

// Key sets shaped so that the block index takes each of its forms: dense (most keys of 0..n,
// stored directly), runs with gaps of up to 3 keys, and sparse (a key list). Key 0 is in every
// set, the largest key in those that do not store directly.
enum KeyForm { kDense, kRuns, kSparse };

// The keys come back ascending and without duplicates because they pass through a set. Callers
// rely on that: the last element is the largest key, and the size is the number of keys a build
// must report.
std::vector<int64_t> random_keys(std::mt19937& rng, int form) {
  std::set<int64_t> keys{0};
  const int n =
      form == kRuns ? 60 + static_cast<int>(rng() % 340) : 1 + static_cast<int>(rng() % 400);
  if (form == kDense) {
    // A position is skipped with a chance of one in four, but never more than two in a row, so the
    // keys stay close enough together to be stored directly.
    for (int i = 0, missed = 0; i < n; ++i)
      if (rng() % 4 || missed == 2) {
        keys.insert(i);
        missed = 0;
      } else {
        ++missed;
      }
    // This form returns before kMaxKey is added, since one key that far away would leave nearly
    // the whole range empty and the set would no longer be dense.
    return {keys.begin(), keys.end()};
  }
  if (form == kRuns) {
    int64_t k = 5 + rng() % 1000;
    for (int i = 0; i < n; ++i) {
      // Four steps in five go to the next key, and the others advance by 2 to 4, which leaves 1 to
      // 3 keys out.
      k += rng() % 5 ? 1 : 2 + rng() % 3;
      // The rare long jumps separate the runs. Even if all of at most 399 steps jumped, the sum
      // would stay near 40 million, well below kMaxKey, so the key added at the end is still the
      // largest.
      if (rng() % 40 == 0) k += 100 + rng() % 100000;
      keys.insert(k);
    }
  } else {
    // Repeated draws fall together in the set, so there may be fewer than n keys. That is why
    // tests compare with f.keys.size() and not with n.
    for (int i = 0; i < n; ++i) keys.insert(rng() % (DimeDirectMethod::kMaxKey + 1));
  }
  keys.insert(DimeDirectMethod::kMaxKey);
  return {keys.begin(), keys.end()};
}

// The form the block index took.
int form_of(const BlockIndex& index) {
  // The index counts no keys when they are stored directly, so this has to be asked first.
  // Otherwise a dense index would be taken for a sparse one.
  if (index.key_count == 0) return kDense;
  return index.offset_count > 0 ? kRuns : kSparse;
}

std::string random_query(std::mt19937& rng, const std::vector<int64_t>& keys) {
  // The value lies from 1000 below to 999 above a stored key, so queries land near keys even in
  // sparse sets. The clamp keeps the text free of a minus sign.
  auto near = [&]() -> int64_t {
    const int64_t k = keys[rng() % keys.size()];
    const int64_t d = static_cast<int64_t>(rng() % 2000) - 1000;
    return std::clamp<int64_t>(k + d, 0, DimeDirectMethod::kMaxKey);
  };
  switch (rng() % 6) {
    case 0:
      return std::to_string(keys[rng() % keys.size()]);
    case 1:
    case 2:
      return std::to_string(near());
    case 3:
      // The two ends are drawn independently, so the second may be smaller. Such a range counts as
      // its first number alone.
      return std::to_string(near()) + ";" + std::to_string(near());
    case 4:
      // These texts are invalid on purpose, and both the lookup and the model must find nothing
      // for them.
      return std::to_string(near()) + (rng() % 2 ? "x" : " ");
    default:
      return std::to_string(near()) + ";" + std::to_string(near()) + (rng() % 2 ? ",3" : "");
  }
}

// One generated data set in three views: the distinct keys in ascending order, the input lines in
// random order, and the record ids of each key in ascending order as the lookup returns them.
struct Field {
  std::vector<int64_t> keys;
  std::vector<Line> lines;
  std::map<int64_t, std::vector<uint32_t>> records;
};

Field random_field(std::mt19937& rng, int form) {
  Field f;
  f.keys = random_keys(rng, form);
  uint32_t id = 1;
  // Ids are handed out once each, starting at 1, with 1 to 3 records per key. Key 0 is the
  // smallest key of every set, so record 1 always holds it.
  for (int64_t k : f.keys)
    for (int r = 1 + static_cast<int>(rng() % 3); r > 0; --r) f.records[k].push_back(id++);
  std::vector<std::pair<int64_t, uint32_t>> pairs;
  for (const auto& [k, ids] : f.records)
    for (uint32_t i : ids) pairs.push_back({k, i});
  // Shuffling after the ids are given means that neither keys nor ids arrive in order, so the
  // build has to sort them itself.
  std::shuffle(pairs.begin(), pairs.end(), rng);
  for (const auto& [k, i] : pairs) f.lines.push_back({std::to_string(k), i});
  return f;
}

// What the lookup must give: every key the same call's query scores at min_value or more and
// within max_dist of the best, with its records.
Found expected_of(DastBaseMethod& m, const Field& f, const char* query, DastOptions::Call call,
                  int min_value, int max_dist) {
  // The scores come from the method's own evaluation query, not from the plain reference. This
  // checks that index and scoring agree; CompareItemAgreesWithPlainReference checks the scoring
  // itself.
  TeraQueryRef q = m.eval(call, query, nullptr);
  std::map<int64_t, int> score;
  int best = -1;
  for (int64_t k : f.keys) {
    const int s = q->compare(std::to_string(k).c_str());
    if (s >= min_value) {
      score[k] = s;
      best = std::max(best, s);
    }
  }
  Found out;
  for (const auto& [k, s] : score)
    if (s >= best - max_dist) out[std::to_string(k)] = {s, f.records.at(k)};
  return out;
}

// m must have been built from f, and min_value and max_dist must match its recall options, since
// the model does not read them from m. A failed ASSERT leaves this helper only; the calling test
// goes on.
void check_oracle(DastBaseMethod& m, const Field& f, std::mt19937& rng, int rounds, int min_value,
                  int max_dist, const std::string& label) {
  for (int r = 0; r < rounds; ++r) {
    const std::string query = random_query(rng, f.keys);
    for (DastOptions::Call call : kAllCalls) {
      ASSERT_EQ(method_test::lookup(m, query.c_str(), call),
                expected_of(m, f, query.c_str(), call, min_value, max_dist))
          << label << " query '" << query << "' " << DastOptions::get_call_string(call);
    }
  }
}

TEST(DimeDirect, LookupAgreesWithItsEvaluationQuery) {
  std::mt19937 rng(106);
  const int32_t log_maxes[] = {0, 300, 5000, 600000};
  const int32_t factors[] = {0, 50, 100, 250};
  for (int form = 0; form < 3; ++form)
    for (int32_t log_max : log_maxes)
      for (int32_t factor : factors) {
        Field f = random_field(rng, form);
        const int max_dist = rng() % 2 ? 255 : 30;
        // The large num_cands keeps the lookup from cutting its list by count, which expected_of
        // does not model. min_value is not named, so its default of 190 applies, the value passed
        // to check_oracle.
        const std::string recall = "-num_cands 1000000 -log_max " + std::to_string(log_max) +
                                   " -factor " + std::to_string(factor) + " -max_dist " +
                                   std::to_string(max_dist);
        auto b = method_test::build("direct", "", recall.c_str(), f.lines,
                                    rng() % 2 ? static_cast<int>(IN_INDEX_STORAGE) : 0);
        ASSERT_EQ(b.made, static_cast<int>(f.keys.size()));
        // This guards the generator: if a set no longer led to the intended form, the answers
        // could still agree while that form went untested.
        ASSERT_EQ(form_of(direct(b)->dense_array()), form) << f.keys.size();
        check_oracle(*b.method, f, rng, 4, 190, max_dist,
                     "form " + std::to_string(form) + " " + recall);
        // Every position shows its key, item 0 included.
        DimeDirectMethod* d = direct(b);
        AceAttach arena;
        for (int64_t k : f.keys) {
          // get_key turns a key into its position and get_item turns the position back into text,
          // so the pair must give the key again in all three forms.
          const int p = d->dense_array().get_key(static_cast<uint32_t>(k));
          ASSERT_GE(p, 0);
          EXPECT_EQ(d->get_item(static_cast<uint32_t>(p), &arena), std::to_string(k));
        }
      }
}

// The unhit quality is the best score under `kept` of any key, by every call and scale: the
// walk out from the range stops at the first key under `kept` on each side, which a plain pass
// over all keys must confirm.
TEST(DimeDirect, UnhitQualityIsTheBestKeyUnderKept) {
  std::mt19937 rng(211);
  const int32_t factors[] = {0, 50, 100, 250};
  const int kepts[] = {1, 2, 190, 254, 255};
  for (int form = 0; form < 3; ++form)
    for (int32_t factor : factors) {
      Field f = random_field(rng, form);
      const std::string recall = "-factor " + std::to_string(factor);
      auto b = method_test::build("direct", "", recall.c_str(), f.lines, 0);
      ASSERT_EQ(b.made, static_cast<int>(f.keys.size()));
      for (int r = 0; r < 6; ++r) {
        const std::string query = random_query(rng, f.keys);
        for (DastOptions::Call call : kAllCalls) {
          TeraQueryRef q = b.method->eval(call, query.c_str(), nullptr);
          const auto* direct_query = dynamic_cast<const DimeDirectQuery*>(q.get());
          const bool valid = direct_query && direct_query->valid();
          for (int kept : kepts) {
            // Starting at 0 fixes the result for a valid query with no key below kept. -1 is
            // reserved for queries that cannot be scored.
            int want = 0;
            for (int64_t k : f.keys) {
              const int s = q->compare(std::to_string(k).c_str());
              // The comparison is strict. With keys 40, 42, 45 and an APPROX query for 42, the
              // scores are 253, 255 and 252: kept 255 gives 253, and kept 253 gives 252.
              if (s < kept) want = std::max(want, s);
            }
            EXPECT_EQ(b.method->unhit_quality(query.c_str(), call, kept, 1, nullptr),
                      valid ? want : -1)
                << "form " << form << " factor " << factor << " query '" << query << "' "
                << DastOptions::get_call_string(call) << " kept " << kept;
          }
        }
      }
    }
  // Limits: no query, and a kept outside 1..255.
  Field f = random_field(rng, 0);
  auto b = method_test::build("direct", "", "", f.lines, 0);
  // This is a valid query that names a stored key, so in the last two checks only the value of
  // kept can cause the -1.
  const std::string some = std::to_string(f.keys.front());
  EXPECT_EQ(b.method->unhit_quality(nullptr, DastOptions::APPROX, 190, 1, nullptr), -1);
  EXPECT_EQ(b.method->unhit_quality("x", DastOptions::APPROX, 190, 1, nullptr), -1);
  EXPECT_EQ(b.method->unhit_quality(some.c_str(), DastOptions::APPROX, 0, 1, nullptr), -1);
  EXPECT_EQ(b.method->unhit_quality(some.c_str(), DastOptions::APPROX, 256, 1, nullptr), -1);
  EXPECT_EQ(b.method->unhit_cost(), 0);
}

TEST(DimeDirect, CompareItemAgreesWithPlainReference) {
  std::mt19937 rng(7);
  const int32_t log_maxes[] = {0, 300, 600, 5000, 600000};
  const int32_t factors[] = {0, 1, 50, 100, 250, 1000, 2147483647};
  for (int round = 0; round < 3000; ++round) {
    DimeDirectRecallOptions opts;
    opts.log_max = log_maxes[rng() % 5];
    opts.factor = factors[rng() % 7];
    const int bits = DimeDirectMethod::get_expo_bits(opts.log_max);
    // The four ranges mix small values, where codes equal the values, with medium ones, the whole
    // key range and its last 1000 keys, where large factors reach saturation.
    auto value = [&]() -> int64_t {
      switch (rng() % 4) {
        case 0:
          return rng() % 300;
        case 1:
          return rng() % 100000;
        case 2:
          return static_cast<int64_t>(rng()) % (DimeDirectMethod::kMaxKey + 1);
        default:
          return DimeDirectMethod::kMaxKey - rng() % 1000;
      }
    };
    const int64_t a = value(), b = value();
    const int type = static_cast<int>(rng() % 4);
    const std::string text = std::to_string(a) + ";" + std::to_string(b);
    DimeDirectQuery q(text.c_str(), static_cast<DimeDirectMethod::EvalType>(type), opts);
    // For a reversed range the upper end rises to the first number: "9;4" means 9 to 9, not 4 to
    // 9.
    const int64_t lo = a, hi = std::max(a, b);
    for (int k = 0; k < 8; ++k) {
      const int64_t key = value();
      // The query is made directly from text, type and options, with no index involved, so a
      // mismatch here points to the scoring and not to the search.
      ASSERT_EQ(q.compare_item(key), reference_quality(lo, hi, key, type, opts.factor, bits))
          << text << " key " << key << " factor " << opts.factor << " bits " << bits;
      ASSERT_EQ(DimeDirectMethod::scale(key, opts.factor, bits),
                reference_scale(key, opts.factor, bits));
    }
  }
}

// Query values past 2^32 - 1 and huge factors saturate instead of wrapping.
TEST(DimeDirect, HugeQueriesAndFactorsSaturate) {
  auto b = method_test::build("direct", "", "-factor 1000",
                              method_test::numbered({"2147482647", "2147480000", "5"}));
  // Each query with the range it saturates to; each entry with the key it is clamped to.
  struct Query {
    const char* text;
    int64_t low, high;
  };
  const Query queries[] = {{"99999999999", 4294967295, 4294967295},
                           {"99999999999;5", 4294967295, 4294967295},
                           {"4294967296", 4294967295, 4294967295},
                           {"2147482647", 2147482647, 2147482647}};
  // Entry texts are clamped to the key limits before scoring, so the huge entry behaves as kMaxKey
  // and "-3" as 0, just as they would when built.
  const std::pair<const char*, int64_t> entries[] = {
      {"2147482647", 2147482647}, {"0", 0}, {"99999999999", DimeDirectMethod::kMaxKey}, {"-3", 0}};
  const auto* direct = dynamic_cast<const DimeDirectMethod*>(b.method.get());
  ASSERT_NE(direct, nullptr);
  const DimeDirectRecallOptions& opts = direct->recall_options();
  ASSERT_EQ(opts.factor, 1000);
  const int bits = DimeDirectMethod::get_expo_bits(opts.log_max);
  for (const Query& query : queries) {
    for (DastOptions::Call call : kAllCalls) {
      for (const auto& [text, cand] : method_test::lookup(*b.method, query.text, call)) {
        EXPECT_GE(cand.quality, 0);
        EXPECT_LE(cand.quality, 255);
      }
      const int type = DimeDirectMethod::get_eval_type(call);
      TeraQueryRef q = b.method->eval(call, query.text, nullptr);
      // With factor 1000 each code counts tenfold, so a key one code away from the range loses 10
      // points.
      for (const auto& [entry, key] : entries)
        EXPECT_EQ(q->compare(entry),
                  reference_quality(query.low, query.high, key, type, opts.factor, bits))
            << query.text << " " << entry << " call " << call;
    }
  }
  // Saturated on both sides, the largest key scales to the query's code: a perfect match.
  TeraQueryRef huge = b.method->eval(DastOptions::APPROX, "99999999999", nullptr);
  // 2147482647 * 10 exceeds 2^32 - 1 and stops there, and so does the query, which leaves distance
  // 0. Key 5 becomes 50 and is far beyond 255 codes away.
  EXPECT_EQ(huge->compare("2147482647"), 255);
  EXPECT_EQ(huge->compare("5"), 0);
  // The saturated query stands above every key: DETECT finds them all as lower candidates.
  EXPECT_EQ(method_test::lookup(*b.method, "99999999999", DastOptions::DETECT).size(), 3u);
}

// More than G perfect candidates on a side give one placeholder "..." without records.
class DimeDirectPlaceholder : public ::testing::Test {
 protected:
  static constexpr int kG = 4;
  void SetUp() override { AceTracer::set("BIGGEST_GROUP", kG); }
  // The limit is not part of the method but of the tracer, so it would also apply to tests that
  // run later unless it is reset.
  void TearDown() override { AceTracer::set("BIGGEST_GROUP", 0); }
};

TEST_F(DimeDirectPlaceholder, AtGMinusOneGAndGPlusOne) {
  for (int n = kG - 1; n <= kG + 1; ++n) {
    // n keys above 100 and n keys below it, every third position a gap.
    std::vector<std::string> values;
    for (int i = 1; i <= n; ++i) {
      values.push_back(std::to_string(100 + 3 * i));
      values.push_back(std::to_string(100 - 3 * i));
    }
    // The key equal to the query does not count towards either side: with n = 4 there are five
    // perfect candidates for COMPLETE, yet no placeholder appears.
    values.push_back("100");
    auto b = method_test::build("direct", "", nullptr, method_test::numbered(values));
    const bool placeholder = n > kG;
    for (DastOptions::Call call : {DastOptions::COMPLETE, DastOptions::DETECT}) {
      TeraScanGraphHandle graph = b.method->lookup("100", call, nullptr);
      Found f = method_test::found_of(method_test::result_of(graph.get()));
      if (placeholder) {
        ASSERT_EQ(f.size(), 1u) << n;
        EXPECT_EQ(f.begin()->first, "...");
        EXPECT_EQ(f.begin()->second, (Cand{255, {}}));
      } else {
        EXPECT_EQ(f.count("..."), 0u) << n;
        EXPECT_EQ(f.count("100"), 1u) << n;
      }
    }
    // The same rule inside a range.
    std::string range = std::to_string(100 - 3 * n) + ";100";
    Found inside = method_test::lookup(*b.method, range.c_str(), DastOptions::EXACT);
    // A range counts its own keys, here the n lower ones and 100 itself. With n = 3 that makes 4,
    // which still fits; with n = 4 it makes 5 and gives the placeholder.
    EXPECT_EQ(inside.count("..."), n + 1 > kG ? 1u : 0u) << n;
  }
}

TEST(DimeDirect, WarningRunsEndWithOneIgnoringLine) {
  std::vector<std::string> values;
  for (int i = 0; i < 7; ++i) {
    values.push_back("-" + std::to_string(i + 1));
    // Appending the digit gives numbers of eleven digits, such as 30000000000, far above the key
    // limit. The two kinds alternate, so the test also shows that each kind has its own warning
    // count.
    values.push_back("3000000000" + std::to_string(i));
  }
  CaptureReporter rep;
  auto b = method_test::build("direct", "", nullptr, method_test::numbered(values), 0, &rep);
  // All seven negative keys become 0 and all seven large ones become 2147482647, which leaves two
  // distinct keys.
  EXPECT_EQ(b.made, 2);
  int negative = 0, large = 0, ignoring_negative = 0, ignoring_large = 0;
  for (const auto& line : rep.lines) {
    if (line.text.find("negative, using '0'") != std::string::npos) ++negative;
    if (line.text.find("too large, using '2147482647'") != std::string::npos) ++large;
    if (line.text == "Ignoring further warnings about negative keys\n") ++ignoring_negative;
    if (line.text == "Ignoring further warnings about too large keys\n") ++ignoring_large;
  }
  EXPECT_EQ(negative, 5);
  EXPECT_EQ(large, 5);
  EXPECT_EQ(ignoring_negative, 1);
  EXPECT_EQ(ignoring_large, 1);
  // Progress lines may come before the warnings, so the search skips them to reach the first real
  // message.
  auto first = std::find_if(rep.lines.begin(), rep.lines.end(),
                            [](const auto& l) { return l.text.rfind("PROGRESS", 0) != 0; });
  ASSERT_NE(first, rep.lines.end());
  EXPECT_EQ(first->text, "'-1' negative, using '0'\n");
  EXPECT_EQ(first->event, "wPELL_0000");
  // Warnings stop after five, but clamping does not: all seven records are stored under the
  // largest key.
  EXPECT_EQ(
      method_test::lookup(*b.method, "2147482647", DastOptions::EXACT)["2147482647"].ids.size(),
      7u);
}

TEST(DimeDirect, SecondaryBuildsNothingButScores) {
  auto b = method_test::build("direct", "-secondary", nullptr, method_test::numbered({"4", "5"}));
  EXPECT_EQ(b.made, -2);
  EXPECT_TRUE(method_test::lookup(*b.method, "4", DastOptions::APPROX).empty());
  TeraQueryRef q = b.method->eval(DastOptions::APPROX, "4", nullptr);
  // Scoring needs only the query and the options, so it works without an index: 5 is one away from
  // 4.
  EXPECT_EQ(q->compare("5"), 254);
  EXPECT_EQ(b.method->get_num_items(), 0);
  // The record layer refuses to keep strings in a secondary method.
  TempDir dir;
  std::FILE* list = std::fopen(dir.file("amount.tera").c_str(), "w");
  std::fprintf(list, "%08x\t4\n", 1);
  // The line has to be on disk before make_method reads the directory, and closing the file
  // flushes it.
  std::fclose(list);
  DastBaseField field;
  EXPECT_SETUP(field.set_name("amount"));
  auto* m = new DimeDirectMethod();
  EXPECT_SETUP(m->configure_build_options("-secondary", nullptr));
  EXPECT_SETUP(field.reconfigure(m));
  EXPECT_EQ(field.make_method(dir.path().c_str(), 0, nullptr), -2);
  CaptureReporter rep;
  try {
    EXPECT_SETUP(field.make_method(dir.path().c_str(), IN_INDEX_STORAGE, &rep));
    // Reached only if make_method returned normally, which would mean the combination was
    // accepted.
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    AceAttach text;
    EXPECT_NE(std::string(e.what(&text)).find("Secondary method can not store strings"),
              std::string::npos);
  }
}

TEST(DimeDirect, EmptyBuildAndNoExtension) {
  auto b = method_test::build("direct", "", nullptr, {});
  EXPECT_EQ(b.made, 0);
  for (DastOptions::Call call : kAllCalls)
    EXPECT_TRUE(method_test::lookup(*b.method, "0", call).empty());
  CaptureReporter rep;
  // The earlier reporter is kept so that it can be restored below. rep is local and must not
  // remain the default after the test ends.
  AceReporter* previous = AceReporter::use_default();
  rep.set_as_default();
  EXPECT_EQ(b.method->set_instant_enabled(true), -1);
  EXPECT_EQ(b.method->set_instant_enabled(false), 0);
  previous->set_as_default();
  // The text must match in full, so it also shows that switching the extension off, which
  // succeeds, reports nothing.
  EXPECT_EQ(rep.all(), "Direct method has no instant extension.\n");
  AceAttach arena;
  EXPECT_STREQ(b.method->get_item(static_cast<uint32_t>(-1), &arena), "");
  // An empty index has no position 0, so the result is null, while the largest uint32 value above
  // still yields a text.
  EXPECT_EQ(b.method->get_item(0, &arena), nullptr);
}

TEST(DimeDirect, AccessorsShowKeysOfRecords) {
  auto b = method_test::build("direct", "", nullptr, method_test::numbered({"40", "42", "40", "0"}),
                              IN_INDEX_STORAGE);
  AceAttach arena;
  // Records are numbered by their place in the list, so 1 and 3 share key 40, and record 9 does
  // not exist and gives null.
  EXPECT_STREQ(b.method->show(1, &arena), "40");
  EXPECT_STREQ(b.method->show(3, &arena), "40");
  EXPECT_STREQ(b.method->show(4, &arena), "0");
  EXPECT_EQ(b.method->show(9, &arena), nullptr);
  uint32_t* items = nullptr;
  ASSERT_EQ(b.method->get_items(2, &items, &arena), 1);
  // The position is taken from get_items because positions follow the key order, not the input
  // order. Key 0 came last in the list but is item 0.
  EXPECT_STREQ(b.method->get_item(items[0], &arena), "42");
  EXPECT_STREQ(b.method->get_item(0, &arena), "0");
  EXPECT_EQ(b.method->can_sort(), 1);
}

TEST(DimeDirect, RecallOptionsRefuseBadTextsAndCopy) {
  QuietReporter quiet;
  DimeDirectRecallOptions opts;
  ASSERT_EQ(opts.apply("-log_max 5000 -factor 50 -num_cands 9", nullptr), 0);
  EXPECT_EQ(opts.log_max, 5000);
  EXPECT_EQ(opts.factor, 50);
  EXPECT_EQ(opts.primaryOptions.num_cands, 9);
  const DimeDirectRecallOptions before = opts;
  EXPECT_EQ(opts.apply("-nope 1", nullptr), -1);
  EXPECT_EQ(opts.apply("-factor -5", nullptr), -1);
  // A refused text must leave no trace, neither from an unknown name nor from a value out of
  // range.
  EXPECT_EQ(opts, before);
  ASSERT_EQ(opts.apply("-min_value 200", nullptr), 0);
  EXPECT_EQ(opts.factor, 100);  // not named: back to its default
  DimeDirectMethod a, b;
  EXPECT_SETUP(a.configure_recall_options("-factor 7"));
  EXPECT_SETUP(a.configure_build_options("", nullptr));
  // The copy carries both recall options and build flags, and it is taken from a method that was
  // configured but never built.
  ASSERT_EQ(b.reconfigure(&a), 0);
  EXPECT_EQ(b.recall_options().factor, 7);
  EXPECT_EQ(b.flags(), DimeDirectMethod::kPrimaryIndex);
}

// Read back from a buffer, a file and a mapping, the method answers as built.
TEST(DimeDirect, RoundTripKeepsAnswers) {
  std::mt19937 rng(11);
  for (int form = 0; form < 3; ++form) {
    Field f = random_field(rng, form);
    auto b = method_test::build("direct", "", "-num_cands 1000000 -log_max 300 -factor 250",
                                f.lines, IN_INDEX_STORAGE);
    for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
      method_test::Loaded l = method_test::round_trip(*b.method, mode);
      ASSERT_EQ(l.rc, 0);
      auto* d = dynamic_cast<DimeDirectMethod*>(l.method.get());
      EXPECT_EQ(d->recall_options(), direct(b)->recall_options());
      EXPECT_EQ(d->max_key(), f.keys.back());
      // From a buffer or a mapping the key blocks are used in place, while reading from a file
      // copies them. The dense form has a key count of 0 and so nothing to map.
      EXPECT_EQ(d->dense_array().mapped(),
                mode != method_test::kFile && d->dense_array().key_count > 0);
      // Saving the loaded method must give the same bytes, which covers state that the queries do
      // not reach.
      EXPECT_EQ(method_test::saved(*l.method), method_test::saved(*b.method));
      check_oracle(*l.method, f, rng, 4, 190, 255, "form " + std::to_string(form));
      AceAttach arena;
      EXPECT_STREQ(l.method->show(f.records.begin()->second[0], &arena),
                   std::to_string(f.keys[0]).c_str());
    }
  }
  // A secondary method saves no index and reads back secondary.
  auto s = method_test::build("direct", "-secondary", "-factor 3", method_test::numbered({"1"}));
  method_test::Loaded l = method_test::round_trip(*s.method, method_test::kBuffer);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(dynamic_cast<DimeDirectMethod*>(l.method.get())->flags(), 0);
  EXPECT_EQ(dynamic_cast<DimeDirectMethod*>(l.method.get())->recall_options().factor, 3);
}

// A damaged block is refused and leaves the method as after construction.
TEST(DimeDirect, DamagedBlocksAreRefused) {
  QuietReporter quiet;
  auto b =
      method_test::build("direct", "", "-factor 9", method_test::numbered({"3", "90", "7000"}));
  const std::vector<uint8_t> good = method_test::saved(*b.method);
  const std::vector<uint8_t> fresh = method_test::saved(DimeDirectMethod());
  auto read_back = [](std::vector<uint8_t> bytes) {
    // The receiving method starts with factor 5 rather than the default of 100. Comparing it with
    // fresh afterwards therefore shows that a refusal also resets options set before.
    return method_test::read_into_fresh<DimeDirectMethod>(std::move(bytes), "-factor 5");
  };
  ASSERT_EQ(read_back(good).first, 0);
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Offsets after the 4-byte magic: flags 4, max key 8, DIROP 16, common 20..31, own 32..39,
  // then the block index (key count at 40, positions at 48).
  const Damage damages[] = {{"flags", 4, 6},
                            {"max key", 8, 0xFF},
                            {"tag", 16, 'X'},
                            {"factor", 39, 0x80},
                            {"positions", 48, 9}};
  for (const Damage& d : damages) {
    // A new copy for each entry keeps the damages apart, so every refusal is due to a single byte.
    std::vector<uint8_t> bytes = good;
    bytes[d.at] = d.value;
    auto [rc, kept] = read_back(bytes);
    EXPECT_EQ(rc, -1) << d.what;
    EXPECT_EQ(kept, fresh) << d.what;
  }
  // The cuts end within the maximum key, within the common options and within the block index, so
  // reading fails at an early, a middle and a late stage.
  for (size_t cut : {size_t{10}, size_t{30}, good.size() - 4}) {
    auto [rc, kept] = read_back(std::vector<uint8_t>(good.begin(), good.begin() + cut));
    EXPECT_EQ(rc, -1) << cut;
    EXPECT_EQ(kept, fresh) << cut;
  }
}

}  // namespace
