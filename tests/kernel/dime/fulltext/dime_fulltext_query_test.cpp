/*
 * Checks how a query string becomes a search plan, from the single text steps up to the finished
 * slots. The first tests run parse(), split() and choose_mode() on strings alone, without an
 * index. The later ones build small indexes with known word counts, because weights and skip words
 * depend on how many documents hold a word. plan_query() then joins both sides: parts become slots
 * with mode, sign, phrase mask and weight, and excluded parts get slot bits of their own.
 */
#include "kernel/dime/fulltext/dime_fulltext_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

using Parts = std::vector<FulltextQueryPart>;

// A part is written as text, sign and phrase flag, where a missing sign means 0 and a missing flag
// means no phrase.
TEST(DimeFulltextQuery, PartsOfAQuery) {
  struct Case {
    const char* query;
    Parts parts;
  };
  // A quote opens a new part even without a blank before it, and an unclosed one runs to the end
  // of the query. Empty quotes still give an empty phrase, while a sign with nothing behind it
  // gives no part. A null query counts as an empty one.
  const Case cases[] = {
      {"red green", {{"red"}, {"green"}}},
      {"  red   green  ", {{"red"}, {"green"}}},
      {"+red -green", {{"red", 1}, {"green", -1}}},
      {"\"blue sky\" red", {{"blue sky", 0, true}, {"red"}}},
      {"+\"blue sky\" -\"grey cloud", {{"blue sky", 1, true}, {"grey cloud", -1, true}}},
      {"red\"blue sky\"", {{"red"}, {"blue sky", 0, true}}},
      {"\"\" red", {{"", 0, true}, {"red"}}},
      {"red +", {{"red"}}},
      {"", {}},
      {nullptr, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DimeFulltextQuery::parse(c.query), c.parts) << (c.query ? c.query : "null");
  // Thirty-two parts at most.
  std::string many;
  // The parts past the limit are dropped from the end: of w0 to w39 the words w0 to w31 remain.
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + " ";
  Parts parts = DimeFulltextQuery::parse(many.c_str());
  ASSERT_EQ(parts.size(), 32u);
  EXPECT_EQ(parts.back().text, "w31");
}

TEST(DimeFulltextQuery, SeparatorsOfAPart) {
  // The table is indexed by byte value, so the characters are cast to unsigned char; a plain char
  // may be negative. Bytes marked 1 split wherever they stand, unlike those in add_sep.
  unsigned char table[256] = {};
  table[static_cast<unsigned char>('.')] = 1;
  table[static_cast<unsigned char>(',')] = 1;
  struct Case {
    const char* in;
    const char* add_sep;
    int add_len;
    const char* out;
  };
  // In "abc-d-fgh" three bytes stand before the first hyphen, so it splits; after it comes only
  // "d", one byte, so the second hyphen stays. A split by the table also restarts the count: in
  // "x.a-cd" just "a" counts before the hyphen.
  const Case cases[] = {
      {"a.b,c", nullptr, 2, "a b c"},
      // The hyphen splits once at least add_len bytes stand since the last split.
      {"well-known", "-", 2, "well known"},
      {"e-mail", "-", 2, "e-mail"},
      {"x.ab-cd", "-", 2, "x ab cd"},
      {"x.a-cd", "-", 2, "x a-cd"},
      {"abc-de-fgh", "-", 2, "abc de fgh"},
      {"abc-d-fgh", "-", 2, "abc d-fgh"},
  };
  for (const auto& c : cases) {
    std::string part = c.in;
    DimeFulltextQuery::split(&part, table, c.add_sep, c.add_len);
    EXPECT_EQ(part, c.out) << c.in;
  }
}

TEST(DimeFulltextQuery, ModeOfAWord) {
  struct Case {
    const char* word;
    bool backward;
    int mode;
    const char* rest;
  };
  // choose_mode() takes the operator off the word and returns the mode. A leading "=" wins, and a
  // star behind it stays part of the word. A leading star means SUFFIX just when backward is set;
  // otherwise it is an ordinary character, so "*or*" becomes a prefix search for "*or". A word
  // with nothing left is EXACT.
  const Case cases[] = {
      {"word", false, TeraEval::LEVENSHTEIN, "word"},
      {"=word", false, TeraEval::EXACT, "word"},
      {"=wo*", false, TeraEval::EXACT, "wo*"},
      {"wo*", false, TeraEval::PREFIX, "wo"},
      {"*", false, TeraEval::EXACT, ""},
      {"*ord", true, TeraEval::SUFFIX, "ord"},
      {"*ord", false, TeraEval::LEVENSHTEIN, "*ord"},
      {"*or*", false, TeraEval::PREFIX, "*or"},
      {"", false, TeraEval::EXACT, ""},
  };
  for (const auto& c : cases) {
    std::string word = c.word;
    EXPECT_EQ(DimeFulltextQuery::choose_mode(&word, c.backward), c.mode) << c.word;
    EXPECT_EQ(word, c.rest) << c.word;
  }
}

// An index of `documents` texts: "four" in four of them, "three" in three, "one" in one.
struct Small {
  // Document 0 has all the words and each later one has fewer, so the counts nest. With fewer than
  // four documents the counts are limited by their number: in an index of two, "four" and "three"
  // are both in two.
  explicit Small(uint32_t documents) {
    WriteFileCache writer;
    std::string docs = dir.file("docs.bin");
    std::vector<edit_test::Line> lines;
    for (uint32_t d = 0; d < documents; ++d) {
      std::string text = "filler";
      if (d < 4) text += " four";
      if (d < 3) text += " three";
      if (d < 1) text += " one";
      lines.push_back(
          {std::string("docs.bin#") + writer.put_string(docs.c_str(), text.c_str(), 0), d + 1});
    }
    writer.close();
    // "filler" stands in every document: a skip word at 30 percent.
    EXPECT_SETUP(index.init(nullptr, dir.path().string().c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr, 30, 1, nullptr, -1, nullptr, 2));
    edit_test::VectorReader reader(lines);
    paths = index.make(&reader, 0, nullptr, &rep);
  }
  TempDir dir;
  CaptureReporter rep;
  DimeFulltext index;
  int paths = 0;
};

TEST(DimeFulltextQuery, SlotAndPhraseWeights) {
  Small ten(10);
  ASSERT_EQ(ten.paths, 11) << ten.rep.all();
  struct Case {
    const char* word;
    int weight;
    bool skip;
  };
  // Weights are cut to whole numbers: log2(11) is about 3.46 and gives 3. "three" is in exactly
  // three of ten documents, which meets the 30 percent threshold without exceeding it, so it is no
  // skip word. "absent" gets the same weight as a word in one document.
  const Case cases[] = {
      {"one", 3, false},     // log2(10 / 1 + 1)
      {"three", 2, false},   // log2(10 / 3 + 1)
      {"four", 0, true},     // four documents of ten exceed the threshold of three
      {"filler", 0, true},   // in every document
      {"absent", 3, false},  // log2(10 + 1)
  };
  for (const auto& c : cases) {
    bool skip;
    int weight = ten.index.slot_weight(c.word, &skip);
    EXPECT_EQ(weight, c.weight) << c.word;
    EXPECT_EQ(skip, c.skip) << c.word;
  }
  EXPECT_EQ(ten.index.phrase_weight(), 1);  // v = 3: (3 * 86) >> 8
  Small hundred(100);
  EXPECT_EQ(hundred.index.phrase_weight(), 2);  // v = 6: (6 * 86) >> 8
  Small two(2);
  // Here v is 1 and (1 * 86) >> 8 would be 0, so the result shows a lower bound of 1. An index
  // without documents gets the same 1.
  EXPECT_EQ(two.index.phrase_weight(), 1);  // v = 1
  DimeFulltext empty;
  bool skip;
  EXPECT_EQ(empty.slot_weight("word", &skip), 0);
  EXPECT_EQ(empty.phrase_weight(), 1);
}

}  // namespace

namespace {

// The slots of a plan in short: word/mode/sign/phrase mask/weight.
std::vector<std::string> slots_of(const FulltextPlan& plan) {
  // Slots are compared as strings in plan order, which keeps a failure readable. The lambda `slot`
  // in the next test must build the same format.
  std::vector<std::string> out;
  for (const auto& s : plan.slots)
    out.push_back(s.word + "/" + std::to_string(s.mode) + "/" + std::to_string(s.sign) + "/" +
                  std::to_string(s.phrase_mask) + "/" + std::to_string(s.weight));
  return out;
}

TEST(DimeFulltextQuery, PlanOfARankedQuery) {
  Small ten(10);
  ASSERT_EQ(ten.paths, 11);
  const int L = TeraEval::LEVENSHTEIN, E = TeraEval::EXACT, P = TeraEval::PREFIX;
  auto slot = [](const char* w, int mode, int sign, uint32_t phrase, int weight) {
    return std::string(w) + "/" + std::to_string(mode) + "/" + std::to_string(sign) + "/" +
           std::to_string(phrase) + "/" + std::to_string(weight);
  };
  struct Case {
    const char* query;
    bool complete;
    std::vector<std::string> slots;
    uint32_t skip_mask;
    int initial_weight, offset;
  };
  // The offset takes off one sequence bonus of 5 for each counted word after the first, and
  // 0x10000 for each required word: "+three one" gives -5 - 65536. Bit i of a mask stands for slot
  // i, so a phrase over the first two slots has mask 3 and a skip word in slot 0 has skip mask 1.
  // The initial weight 1 of the phrase equals phrase_weight() for ten documents. "on" is in no
  // document and gets the weight 3 of an absent word.
  const Case cases[] = {
      {"three one", false, {slot("three", L, 0, 0, 2), slot("one", L, 0, 0, 3)}, 0, 0, -5},
      {"\"three one\"", false, {slot("three", L, 0, 3, 2), slot("one", L, 0, 3, 3)}, 0, 1, -5},
      // A skip word takes a slot but no share of the sequence budget.
      {"filler three", false, {slot("filler", L, 0, 0, 0), slot("three", L, 0, 0, 2)}, 1, 0, 0},
      {"+three one",
       false,
       {slot("three", L, 1, 0, 2), slot("one", L, 0, 0, 3)},
       0,
       0,
       -5 - 0x10000},
      {"=three one*", false, {slot("three", E, 0, 0, 2), slot("one", P, 0, 0, 3)}, 0, 0, -5},
      {"three on", true, {slot("three", L, 0, 0, 2), slot("on", P, 0, 0, 3)}, 0, 0, -5},
      {"three =on", true, {slot("three", L, 0, 0, 2), slot("on", E, 0, 0, 3)}, 0, 0, -5},
      // The last part is excluded: no word becomes a prefix.
      {"three -one", true, {slot("three", L, 0, 0, 2)}, 0, 0, 0},
      {"", false, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    FulltextPlan plan = ten.index.plan_query(c.query, c.complete, 5, nullptr);
    EXPECT_EQ(slots_of(plan), c.slots) << c.query;
    EXPECT_EQ(plan.skip_mask, c.skip_mask) << c.query;
    EXPECT_EQ(plan.initial_weight, c.initial_weight) << c.query;
    EXPECT_EQ(plan.offset, c.offset) << c.query;
  }
  // Without a sequence bonus only required words move the offset.
  EXPECT_EQ(ten.index.plan_query("+three +one", false, 0, nullptr).offset, -2 * 0x10000);
}

TEST(DimeFulltextQuery, ExcludedPartsNeverShareSlotsWithQueryWords) {
  Small ten(10);
  std::string query = "\"";
  // Thirty words in one phrase take slots 0 to 29 and leave two bits. "x" gets bit 31 and "a b"
  // gets bits 30 and 31. Excluded parts may share bits with each other, told apart by `kind`, but
  // never with the query's words. "a b c" would need three bits, so it is dropped, counted and
  // reported.
  for (int i = 0; i < 30; ++i) query += "w" + std::to_string(i) + " ";
  query += "\" -x -\"a b\" -\"a b c\"";
  CaptureReporter rep;
  FulltextPlan plan = ten.index.plan_query(query.c_str(), false, 0, &rep);
  ASSERT_EQ(plan.slots.size(), 30u);
  EXPECT_EQ(plan.slots[0].phrase_mask, (1u << 30) - 1);
  ASSERT_EQ(plan.excluded.size(), 2u);
  EXPECT_EQ(plan.excluded[0].slot_mask, 1u << 31);
  EXPECT_EQ(plan.excluded[0].kind, 0u);
  EXPECT_EQ(plan.excluded[1].slot_mask, 3u << 30);
  EXPECT_EQ(plan.excluded[1].kind, 3u << 30);
  EXPECT_EQ(plan.dropped_excluded, 1);
  EXPECT_NE(rep.all().find("Excluded part 'a b c' dropped"), std::string::npos) << rep.all();
  // Forty words fill the 32 slots.
  std::string forty;
  // The quotes make all forty words one part, so the limit met here is that of the slots and not
  // the one on parts.
  for (int i = 0; i < 40; ++i) forty += "w" + std::to_string(i) + " ";
  EXPECT_EQ(ten.index.plan_query(("\"" + forty + "\"").c_str(), false, 0, nullptr).slots.size(),
            32u);
}

}  // namespace
