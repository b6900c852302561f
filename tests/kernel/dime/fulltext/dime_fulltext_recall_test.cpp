// The ranked full-text search on hand-made corpora: the sequence bonus, phrases, length
// normalisation, the spread within a quality, required and excluded parts, long and empty
// queries, completion, and compound words.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/fulltext/dime_fulltext_display.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/fulltext_corpus.h"

namespace {

// Records of a result, by quality.
std::map<uint32_t, int> records_of(const TeraResult& result) {
  std::map<uint32_t, int> out;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      int n = c.get(&ids);
      for (int i = 0; i < n; ++i) out[ids[i]] = g.qual;
    }
  return out;
}

std::set<uint32_t> found(const FulltextCorpus& corpus, const char* query,
                         DastOptions::Call call = DastOptions::APPROX,
                         const DimeFulltextRecallOptions& options = {}) {
  TeraResult result(query, 0, 100000, 255, nullptr);
  EXPECT_EQ(corpus.index.recall(&result, call, &options), 0);
  std::set<uint32_t> out;
  for (const auto& [record, q] : records_of(result)) out.insert(record);
  return out;
}

// The sums of every document the search met, by text.
std::map<size_t, FtSums> sums_of(const FulltextCorpus& corpus, const char* query,
                                 const DimeFulltextRecallOptions& options = {}) {
  TeraResult result(query, 0, 100000, 255, nullptr);
  std::vector<FtSums> sums;
  EXPECT_EQ(corpus.index.recall(&result, DastOptions::APPROX, &options, &sums), 0);
  std::map<size_t, FtSums> out;
  for (const FtSums& s : sums)
    for (size_t t = 0; t < corpus.texts.size(); ++t)
      if (corpus.document_of(t) == s.document) out[t] = s;
  return out;
}

std::string fillers(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "filler" + std::string(1, static_cast<char>('a' + i)) + " ";
  return out;
}

TEST(DimeFulltextRecall, SequenceBonusWithinTheProximity) {
  struct Row {
    const char* what;
    std::string text;
    int j;  // the offset sum: -5 to start with for two words
  };
  const Row rows[] = {
      {"adjacent", "quick fox", 0},
      {"adjacent, other order", "fox quick", 0},
      {"distance 2", "quick " + fillers(1) + "fox", -1},    // int(5 / 16 * 15) = 4
      {"distance 16", "quick " + fillers(15) + "fox", -5},  // int(5 / 16 * 1) = 0
      {"far apart", "quick " + fillers(20) + "fox", -5},
  };
  std::vector<std::string> texts;
  for (const Row& r : rows) texts.push_back(r.text);
  FulltextCorpus corpus(texts, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  auto sums = sums_of(corpus, "=quick =fox");
  for (size_t t = 0; t < std::size(rows); ++t) {
    ASSERT_TRUE(sums.count(t)) << rows[t].what;
    EXPECT_EQ(sums[t].j, rows[t].j) << rows[t].what;
    // Every slot hit at full quality: the quality is 255 plus the offsets.
    EXPECT_DOUBLE_EQ(sums[t].k / sums[t].h, 255) << rows[t].what;
  }
  // Without a bonus the offset starts at 0 and stays there.
  DimeFulltextRecallOptions none;
  none.sequence_bonus = 0;
  for (const auto& [t, s] : sums_of(corpus, "=quick =fox", none)) EXPECT_EQ(s.j, 0) << t;
}

TEST(DimeFulltextRecall, PhraseCountsWhereItsWordsFollowEachOther) {
  FulltextCorpus corpus({"red blue", "blue red", "red green blue", "green"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  auto sums = sums_of(corpus, "\"=red =blue\"");
  ASSERT_EQ(sums.size(), 3u);
  // The phrase weight counts at 255 in the first text only; in the others it stays a weight
  // without hit.
  EXPECT_DOUBLE_EQ(sums[0].k, 255 * sums[0].h);
  EXPECT_LT(sums[1].k, 255 * sums[1].h);
  EXPECT_LT(sums[2].k, 255 * sums[2].h);
  // A required phrase keeps only the documents that hold it, an excluded one removes them.
  EXPECT_EQ(found(corpus, "+\"red blue\""), (std::set<uint32_t>{corpus.record_of(0)}));
  EXPECT_EQ(found(corpus, "-\"red blue\" red"),
            (std::set<uint32_t>{corpus.record_of(1), corpus.record_of(2)}));
  EXPECT_EQ(found(corpus, "+\"blue red\" green"), (std::set<uint32_t>{corpus.record_of(1)}));
}

// A phrase holds where its words stand one after another; a word standing elsewhere in the
// document bridges no gap, and one word never stands for two of the phrase.
TEST(DimeFulltextRecall, PhraseHoldsOnlyWithoutGaps) {
  FulltextCorpus corpus(
      {"red blue x green", "red blue green", "amber birch cedar x delta", "amber birch cedar delta",
       "red x blue", "blue red", "red red", "green blue x green"},
      0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  struct Case {
    const char* query;
    std::set<size_t> texts;
  };
  const Case cases[] = {
      {"+\"=red =blue =green\"", {1}},
      {"+\"red blue green\"", {1}},
      {"-\"red blue green\" =red", {0, 4, 5, 6}},
      {"+\"amber birch cedar delta\"", {3}},
      {"-\"amber birch cedar delta\" =amber", {2}},
      {"+\"=blue =green\"", {1}},
      {"+\"=red =red\"", {6}},
      {"-\"=red =red\" =red", {0, 1, 4, 5}},
      {"+\"=red =blue\"", {0, 1}},
  };
  for (const Case& c : cases) {
    std::set<uint32_t> want;
    for (size_t t : c.texts) want.insert(corpus.record_of(t));
    EXPECT_EQ(found(corpus, c.query), want) << c.query;
  }
  // A plain phrase counts its weight at 255 only where it holds.
  auto sums = sums_of(corpus, "\"=amber =birch =cedar =delta\"");
  ASSERT_TRUE(sums.count(2) && sums.count(3));
  EXPECT_DOUBLE_EQ(sums[3].k, 255 * sums[3].h);
  EXPECT_LT(sums[2].k, 255 * sums[2].h);
}

// Excluded phrases of one length take the same top slots; each removes the documents that
// hold it, and no more.
TEST(DimeFulltextRecall, ExcludedPhrasesOfOneLengthStayApart) {
  FulltextCorpus corpus({"fude babi x", "fude dape x", "gehubo babi x", "x", "gehubo dape x"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  struct Case {
    const char* query;
    std::set<size_t> texts;
  };
  const Case cases[] = {
      {"=x -\"fude dape\" -\"gehubo babi\"", {0, 3, 4}},
      {"=x -\"gehubo babi\" -\"fude dape\"", {0, 3, 4}},
      {"=x -\"fude babi\" -\"gehubo dape\"", {1, 2, 3}},
      {"=x -\"fude dape\" -\"gehubo babi\" -\"fude babi\"", {3, 4}},
      {"=x -\"babi x\" -\"dape x\"", {3}},
      {"=x -\"=fude =dape\" -\"=gehubo =babi\"", {0, 3, 4}},
  };
  for (const Case& c : cases) {
    std::set<uint32_t> want;
    for (size_t t : c.texts) want.insert(corpus.record_of(t));
    EXPECT_EQ(found(corpus, c.query), want) << c.query;
  }
}

TEST(DimeFulltextRecall, RequiredAndExcludedWords) {
  FulltextCorpus corpus({"red blue", "red", "blue green", "green"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  struct Case {
    const char* query;
    std::set<size_t> texts;
  };
  const Case cases[] = {
      {"red blue", {0, 1, 2}},
      {"+blue red", {0, 2}},
      {"+blue +red", {0}},
      {"red -green", {0, 1}},
      {"red blue -green", {0, 1}},
      {"-red", {}},
      {"+absent red", {}},
      // The same word twice: the required one is met where the other was counted.
      {"blue +blue", {0, 2}},
      {"=green +=green red", {2, 3}},
      {"\"blue green\" +green", {2, 3}},
      // The exact marker reads in excluded words as in included ones.
      {"red -=green", {0, 1}},
      {"=red =blue -=green", {0, 1}},
      {"=blue -=red", {2}},
  };
  for (const Case& c : cases) {
    std::set<uint32_t> want;
    for (size_t t : c.texts) want.insert(corpus.record_of(t));
    EXPECT_EQ(found(corpus, c.query), want) << c.query;
  }
  // A document without the required word falls below any minimum.
  for (const auto& [t, s] : sums_of(corpus, "+blue red"))
    if (t == 1) EXPECT_LT(s.k / s.h + s.j, -60000) << t;
}

TEST(DimeFulltextRecall, NormalisedTermFrequency) {
  // Lengths (words + 1) 8, 2 and 2: the first document is twice the average of 4.
  FulltextCorpus corpus({"target aa bb cc dd ee ff", "xx", "yy"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  ASSERT_EQ(corpus.index.length_of(corpus.document_of(0)), 2u * corpus.index.average_length());
  DimeFulltextRecallOptions plain, norm;
  norm.norm_tf = true;
  auto a = sums_of(corpus, "=target", plain), b = sums_of(corpus, "=target", norm);
  ASSERT_TRUE(a.count(0) && b.count(0));
  // One hit at the first position of the first slot: all of the weight, or 3/5 of it.
  EXPECT_DOUBLE_EQ(a[0].h, 2);  // floor(log2(3 / 1 + 1))
  EXPECT_DOUBLE_EQ(b[0].h, 2 * 3.0 / 5);
}

TEST(DimeFulltextRecall, SpreadWithinAQuality) {
  FulltextCorpus corpus({"aa", "bb", "cc", "dd", "ee", "ff", "gg"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  auto doc = [&](size_t t) { return corpus.document_of(t); };
  std::vector<FtHit> hits = {{doc(0), 200, 10}, {doc(1), 200, 20}, {doc(2), 200, 15},
                             {doc(3), 3, 1},    {doc(4), 3, 5},    {doc(5), 100, 7},
                             {doc(6), 100, 7}};
  double high[256], low[256];
  for (int q = 0; q < 256; ++q) high[q] = low[q] = -1;
  high[200] = 20, low[200] = 10, high[3] = 5, low[3] = 1, high[100] = low[100] = 7;
  TeraResult result("q", 0, 100000, 255, nullptr);
  ASSERT_EQ(corpus.index.finalize(&result, hits, high, low, 5), 0);
  EXPECT_TRUE(result.flags & 0x10);
  std::map<uint32_t, int> want = {
      {corpus.record_of(1), 200},                            // the highest weight keeps its quality
      {corpus.record_of(0), 195},                            // the lowest loses the spread
      {corpus.record_of(2), 198},                            // halfway: floor(2.5)
      {corpus.record_of(4), 3},   {corpus.record_of(3), 0},  // 3 - 5 kept at 0
      {corpus.record_of(5), 100},  // one weight for the whole quality: nothing to spread
      {corpus.record_of(6), 100}};
  EXPECT_EQ(records_of(result), want);
  for (const TeraCand& c : result) EXPECT_STRNE(c.string, "");
}

TEST(DimeFulltextRecall, EmptyAndLongQueries) {
  std::vector<std::string> texts;
  std::string forty;
  for (int i = 0; i < 40; ++i) {
    texts.push_back("word" + std::to_string(i));
    forty += "=word" + std::to_string(i) + " ";
  }
  FulltextCorpus corpus(texts, 0, DimeFulltext::kKeepTexts);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  // Only blanks: nothing found, the query object attached all the same.
  TeraResult blank("   ", 0, 1000, 255, nullptr);
  ASSERT_EQ(corpus.index.recall(&blank, DastOptions::APPROX, nullptr), 0);
  EXPECT_EQ(blank.groups, nullptr);
  ASSERT_NE(blank.query, nullptr);
  EXPECT_EQ(static_cast<FulltextQuery*>(blank.query)->type(), FulltextQuery::MARKED);
  // Forty words: the documents of the first 32 only (no sequence budget to pull them down).
  DimeFulltextRecallOptions no_bonus;
  no_bonus.sequence_bonus = 0;
  std::set<uint32_t> want;
  for (size_t t = 0; t < 32; ++t) want.insert(corpus.record_of(t));
  EXPECT_EQ(found(corpus, forty.c_str(), DastOptions::APPROX, no_bonus), want);
  EXPECT_EQ(found(corpus, ("\"" + forty + "\"").c_str(), DastOptions::APPROX, no_bonus), want);
  // Far in the query the position penalty leaves a hit nothing, never less than nothing.
  for (const auto& [t, s] : sums_of(corpus, forty.c_str(), no_bonus)) {
    EXPECT_GE(s.k, 0) << t;
    EXPECT_GT(s.h, 0) << t;
  }
}

TEST(DimeFulltextRecall, SkipWordAddsNothing) {
  std::vector<std::string> texts = {"the fox", "the hen", "the cat", "the owl", "owl"};
  FulltextCorpus corpus(texts, 30);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  bool skip;
  ASSERT_EQ(corpus.index.slot_weight("the", &skip), 0);
  ASSERT_TRUE(skip);
  auto with = sums_of(corpus, "=the =fox"), without = sums_of(corpus, "=fox");
  ASSERT_TRUE(with.count(0) && without.count(0));
  // The word's place in the query lowers its weight, not the quality it gives.
  EXPECT_DOUBLE_EQ(with[0].k / with[0].h, without[0].k / without[0].h);
  EXPECT_DOUBLE_EQ(with[0].k / with[0].h, 255);
  EXPECT_EQ(with[0].j, 0);  // no share of the sequence budget
  EXPECT_EQ(without[0].j, 0);
}

TEST(DimeFulltextRecall, CompletionOfTheLastWord) {
  FulltextCorpus corpus({"quickly", "quiet", "slow"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  const std::set<uint32_t> both = {corpus.record_of(0), corpus.record_of(1)};
  EXPECT_EQ(found(corpus, "qui", DastOptions::COMPLETE), both);
  EXPECT_EQ(found(corpus, "slow qui", DastOptions::COMPLETE).count(corpus.record_of(1)), 1u);
  EXPECT_EQ(found(corpus, "=qui", DastOptions::COMPLETE), std::set<uint32_t>{});
  EXPECT_EQ(found(corpus, "=qui", DastOptions::APPROX), std::set<uint32_t>{});
  EXPECT_EQ(found(corpus, "qui*", DastOptions::APPROX), both);
  // The recall options' complete_last makes every search complete.
  DimeFulltextRecallOptions completing;
  completing.complete_last = true;
  EXPECT_EQ(found(corpus, "qui", DastOptions::APPROX, completing), both);
}

TEST(DimeFulltextRecall, MisspeltWordsAreFound) {
  FulltextCorpus corpus({"the quick brown fox", "a lazy dog", "brown bears"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  TeraResult result("quikc foxx", 150, 1000, 255, nullptr);
  ASSERT_EQ(corpus.index.recall(&result, DastOptions::APPROX, nullptr), 0);
  auto records = records_of(result);
  EXPECT_TRUE(records.count(corpus.record_of(0)));
  EXPECT_FALSE(records.count(corpus.record_of(1)));
}

// A misspelt word weighs as the index word it matches: a document without it loses what it
// would lose without the correct word, and a misspelt skip word leaves its phrase satisfiable.
TEST(DimeFulltextRecall, MisspeltWordWeighsAsItsMatch) {
  std::vector<std::string> texts = {"the fjord glade", "the fjord",      "the fjord cedar",
                                    "the fjord heron", "the glade",      "the birch",
                                    "the cedar",       "the heron amber"};
  FulltextCorpus corpus(texts, 50);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  bool skip;
  ASSERT_NE(corpus.index.slot_weight("fjord", &skip), corpus.index.slot_weight("fjxrd", &skip));
  DimeFulltextRecallOptions o;
  o.sequence_bonus = 5;
  auto exact = sums_of(corpus, "=fjord =glade", o), misspelt = sums_of(corpus, "fjxrd glxde", o);
  ASSERT_EQ(exact.size(), 5u);
  for (const auto& [t, s] : exact) {
    ASSERT_TRUE(misspelt.count(t)) << texts[t];
    EXPECT_DOUBLE_EQ(misspelt[t].h, s.h) << texts[t];
    EXPECT_EQ(misspelt[t].j, s.j) << texts[t];
    EXPECT_LT(misspelt[t].k, s.k) << texts[t];
  }
  const std::set<uint32_t> glade = {corpus.record_of(0), corpus.record_of(4)};
  EXPECT_EQ(found(corpus, "+\"=the =glade\""), glade);
  EXPECT_EQ(found(corpus, "+\"tje glade\""), glade);
  EXPECT_EQ(found(corpus, "+\"tje glxde\" fjord", DastOptions::APPROX, o),
            found(corpus, "+\"=the =glade\" =fjord", DastOptions::APPROX, o));
}

TEST(DimeFulltextRecall, CompoundWordIsSearchedInItsParts) {
  FulltextCorpus corpus({"sun flower garden", "flower sun", "garden"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  DimeFulltextRecallOptions decompose;
  decompose.do_decompose = true;
  TeraResult result("sunflower", 0, 1000, 255, nullptr);
  ASSERT_EQ(corpus.index.recall(&result, DastOptions::APPROX, &decompose), 0);
  auto records = records_of(result);
  // The parts follow each other in the first text only.
  ASSERT_TRUE(records.count(corpus.record_of(0)));
  if (records.count(corpus.record_of(1)))
    EXPECT_GT(records[corpus.record_of(0)], records[corpus.record_of(1)]);
}

}  // namespace

namespace {

// An iterator whose counted quality differs from its hit value, as a decomposition hit's may.
struct Valued : FtIterator {
  Valued(const FulltextBits* bits, const uint32_t* postings, int32_t value)
      : FtIterator(bits, postings, 1), value(value) {}
  int32_t get_hit_val() const override { return value; }
  int32_t value;
};

TEST(DimeFulltextRecall, HeapOrderFallsBackOnTheCountedQuality) {
  FulltextBits bits = FulltextBits::of(15, 0, nullptr);
  const uint32_t p[] = {1u << bits.shift | 3};
  Valued a(&bits, p, 100), b(&bits, p, 120);
  a.hit_value = b.hit_value = 200;
  EXPECT_GT(FtIterator::key(&a, &b), 0);  // the higher counted quality first
  EXPECT_LT(FtIterator::key(&b, &a), 0);
}

TEST(DimeFulltextRecall, ResolvedCandidatesShowPlaceholders) {
  FulltextCorpus corpus({"aa", "bb"}, 0);
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  TeraResult result("q", 0, 1000, 255, nullptr);
  uint32_t* docs = result.arena.arena.alloc_array<uint32_t>(2);
  docs[0] = corpus.document_of(1);
  docs[1] = corpus.document_of(0);
  result.add(200, TeraCand::create_collection_cand("", 2, docs));
  result.add(100, TeraCand::create_collection_cand(nullptr, 1, docs));
  ASSERT_EQ(corpus.index.resolve(&result), 0);
  std::map<int, std::pair<std::string, std::vector<uint32_t>>> got;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      int n = c.get(&ids);
      got[g.qual] = {c.string, std::vector<uint32_t>(ids, ids + n)};
    }
  EXPECT_EQ(got[200].first, "-BLANK-");
  EXPECT_EQ(got[200].second, (std::vector<uint32_t>{corpus.record_of(0), corpus.record_of(1)}));
  EXPECT_EQ(got[100].first, "%%%UNDEF%%%");
  EXPECT_EQ(got[100].second, (std::vector<uint32_t>{corpus.record_of(1)}));
}

TEST(DimeFulltextRecall, PhoneticMergeWeighsTheLiteralRecall) {
  FulltextCorpus corpus({"robert smith", "lazy dog", "other words"}, 0, 0, 0, "SOUNDEX");
  ASSERT_GT(corpus.paths, 0) << corpus.rep.all();
  auto quality = [&](const char* query, int orig_weight, DastOptions::Call call) {
    DimeFulltextRecallOptions o;
    o.orig_weight = orig_weight;
    TeraResult result(query, 0, 1000, 255, nullptr);
    if (call == DastOptions::APPROX)
      EXPECT_EQ(corpus.index.recall(&result, call, &o), 0);
    else
      EXPECT_EQ(corpus.index.recall_single(&result, call, &o), 0);
    auto records = records_of(result);
    return records.count(corpus.record_of(0)) ? records[corpus.record_of(0)] : -1;
  };
  // "rupert" sounds as "robert" does: the less the literal recall weighs, the better it is.
  for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::DETECT0}) {
    const int literal = quality("rupert", 100, call), sounding = quality("rupert", 0, call);
    EXPECT_GE(sounding, 0) << call;
    EXPECT_GT(sounding, literal) << call;
    EXPECT_EQ(quality("robert", 0, call), quality("robert", 100, call)) << call;
  }
}

}  // namespace
