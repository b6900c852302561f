/*
 * Checks the measuring of many words against one text, from the bit layout up to whole phrases.
 * Words are packed side by side into 64-bit masks, with a separator bit after each where it fits,
 * and spill into further lists chained through next. Some tests read those masks directly; others
 * compare values with worked numbers, with each word measured alone, or with a plain Levenshtein
 * routine. Per-word values come back through a caller's array with a stride.
 */
#include "kernel/tera/measure/tera_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/levenshtein.h"
#include "testing/small_stack.h"
#include "testing/tera_maps.h"
#include "testing/word_fixture.h"
#include "testing/word_reference.h"

namespace {

using Opt = TeraWordOption;

// Keeps the strings beside the lists built from them. The pointers are taken only after the vector
// has been moved into the member, and they serve just the one build call.
struct Lists {
  TeraTokenWords l;
  std::vector<std::string> words;
  explicit Lists(std::vector<std::string> w) : words(std::move(w)) {
    std::vector<const uchar*> p;
    for (const auto& s : words) p.push_back(u(s));
    l.build(static_cast<int>(p.size()), p.data());
  }
};

TEST(TeraTokenWords, LayoutOfTwoWords) {
  // Word one takes bits 0 and 1 with its separator on bit 2; word two takes bits 3 and 4 with its
  // separator on bit 5. Each length is stored at its word's first bit, hence 2 | (2 << 3).
  Lists p({"\x01\x02", "\x03\x04"});
  EXPECT_EQ(p.l.nwords, 2);
  EXPECT_EQ(p.l.masks[1], 1u);
  EXPECT_EQ(p.l.masks[2], 2u);
  EXPECT_EQ(p.l.masks[3], 8u);
  EXPECT_EQ(p.l.masks[4], 16u);
  EXPECT_EQ(p.l.ends, (1u << 2) | (1u << 5));
  EXPECT_EQ(p.l.lens, 2u | (2u << 3));
  EXPECT_EQ(p.l.masks[250], ~uint64_t{0});
  // The fill value shows which slots are written. With stride 3 the two words land in slots 0 and
  // 3, and slot 1 must keep its -7.
  int values[8];
  std::fill(values, values + 8, -7);
  EXPECT_EQ(p.l.leven(u("\x01\x02"), nullptr, 0, values, 3), 0);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[3], 2);
  EXPECT_EQ(values[1], -7);
}

// A long first word keeps a list of its own; a word that would end on bit 63 starts a new list,
// so every other word has its separator bit.
TEST(TeraTokenWords, ChainedLists) {
  std::string w70(70, 'a'), w40(40, 'b'), w23(23, 'c'), w22(22, 'c');
  {
    // The 70-token word is cut to 64 positions, which leaves no room for a separator, so ends is
    // 0. nwords counts one list, while num_words counts the whole chain.
    Lists p({w70, "ab", "cd"});
    EXPECT_EQ(p.l.nwords, 1);
    EXPECT_EQ(p.l.lens, 64u);
    EXPECT_EQ(p.l.ends, 0u);
    ASSERT_NE(p.l.next, nullptr);
    EXPECT_EQ(p.l.next->nwords, 2);
    EXPECT_EQ(p.l.num_words(), 3);
    EXPECT_EQ(p.l.factor(u("ab"), nullptr, Opt::FACTOR, nullptr, 1), -1);
  }
  {
    // The first word and its separator fill bits 0 to 40. A word of 23 would take bits 41 to 63
    // and leave no separator bit; one of 22 ends on bit 62 and has its separator on bit 63.
    Lists p({w40, w23});
    EXPECT_EQ(p.l.nwords, 1);
    ASSERT_NE(p.l.next, nullptr);
    EXPECT_EQ(p.l.next->nwords, 1);
  }
  {
    Lists p({w40, w22});
    EXPECT_EQ(p.l.nwords, 2);
    EXPECT_EQ(p.l.next, nullptr);
    EXPECT_EQ(p.l.ends, (uint64_t{1} << 40) | (uint64_t{1} << 63));
  }
}

TEST(TeraWords, ValuesOfChainedLists) {
  auto map = tera_test::letters_map();
  std::string w70(70, 'a');
  const char* strings[] = {w70.c_str(), "ab", "cd"};
  TeraWords p(3, strings, map.get(), false);
  int values[3] = {-7, -7, -7};
  // Values run on across the chain in the order of the strings. The return is the best of them:
  // the lowest for leven (0 of 63, 0, 2) and the highest for lcs below (2 of 1, 2, 1).
  EXPECT_EQ(p.leven("ab", nullptr, 0, values, 1), 0);
  EXPECT_EQ(values[0], 63);  // its first 64 positions against two
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(values[2], 2);
  int lcs[3];
  EXPECT_EQ(p.lcs("abd", nullptr, 0, lcs, 1), 2);
  EXPECT_EQ(lcs[0], 1);
  EXPECT_EQ(lcs[1], 2);
  EXPECT_EQ(lcs[2], 1);
}

TEST(TeraWords, RefusalsAndSplitting) {
  auto map = tera_test::phrase_map(false);
  const char* strings[] = {"ab", "cd"};
  TeraWords p(2, strings, map.get(), false);
  // Each pair frees one end of the word and the opposite end of the text.
  for (int options : {0x9000, 0x6000})
    EXPECT_EQ(p.leven("ab", nullptr, options, nullptr, 1), -1) << options;
  EXPECT_EQ(p.leven(nullptr, nullptr, 0, nullptr, 1), -1);
  EXPECT_EQ(p.lcs(nullptr, nullptr, 0, nullptr, 1), -1);
  EXPECT_EQ(p.count(nullptr, nullptr, 0, nullptr, 1), -1);
  TeraWords none(0, nullptr, map.get(), false);
  EXPECT_EQ(none.leven("ab", nullptr, 0, nullptr, 1), -1);

  struct Case {
    char sep;
    int words;
  };
  // With this map separator 0 splits at '|', giving three words. '#' does not occur, so the string
  // stays whole, and the single 'b' cuts it in two.
  for (const Case c : {Case{0, 3}, Case{'#', 1}, Case{'b', 2}}) {
    TeraWords s("ab|cd|ef", c.sep, map.get(), false);
    EXPECT_EQ(s.num_words(), c.words) << c.sep;
  }
  TeraWords s("ab|cd", 0, map.get(), false);
  int values[2];
  EXPECT_EQ(s.leven("cd", nullptr, 0, values, 1), 0);
  EXPECT_EQ(values[0], 2);
  EXPECT_EQ(values[1], 0);
}

TEST(TeraWords, PhraseAssignment) {
  auto map = tera_test::letters_map();
  const char* strings[] = {"alpha", "beta"};
  TeraWords p(2, strings, map.get(), false);
  {
    const char* query[] = {"beta", "zzzz", "alpha"};
    // Both arrays are indexed by query word: mates holds the index of the phrase word paired with
    // it, or -1. With three query words for two phrase words, one must stay without a mate.
    int mates[3], values[3];
    EXPECT_GE(p.phrase(3, query, TeraEval::QUERY, 0, 0, mates, values), 0);
    EXPECT_EQ(mates[0], 1);
    EXPECT_EQ(mates[1], -1);
    EXPECT_EQ(mates[2], 0);
    EXPECT_EQ(values[0], 255);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 255);
  }
  {
    const char* query[] = {"alpha", "beta"};
    int mates[2], values[2];
    for (int flag : {0, 1}) {
      EXPECT_EQ(p.phrase(2, query, TeraEval::QUERY, flag, 0, mates, values), 255) << flag;
      EXPECT_EQ(mates[0], 0);
      EXPECT_EQ(mates[1], 1);
    }
  }
  {
    // Fewer query words than phrase words: mates must be given.
    const char* query[] = {"beta"};
    int mates[1] = {-7}, values[1] = {-7};
    EXPECT_EQ(p.phrase(1, query, TeraEval::QUERY, 0, 0, nullptr, values), -1);
    EXPECT_GE(p.phrase(1, query, TeraEval::QUERY, 0, 0, mates, values), 0);
    EXPECT_EQ(mates[0], 1);
    EXPECT_EQ(values[0], 255);
    // A query word with nothing in common is the worst pair, not a free one.
    const char* none[] = {"zzz"};
    EXPECT_GE(p.phrase(1, none, TeraEval::QUERY, 1, 0, mates, values), 0);
    EXPECT_EQ(values[0], 0);
  }
  EXPECT_EQ(p.phrase(0, nullptr, TeraEval::QUERY, 0, 0, nullptr, nullptr), 0);
}

// On random phrases of ordinary tokens every word's raw value equals that of the word alone.
TEST(TeraTokenWords, OracleAgainstTheWordAlone) {
  std::mt19937_64 rng(28);
  const int options[] = {0,
                         Opt::TRANSPOSE,
                         Opt::INSERT_PREFIX,
                         Opt::INSERT_SUFFIX,
                         Opt::INSERT_PREFIX | Opt::INSERT_SUFFIX,
                         Opt::DELETE_PREFIX,
                         Opt::INSERT_PREFIX | Opt::DELETE_PREFIX,
                         Opt::DELETE_SUFFIX,
                         Opt::DELETE_PREFIX | Opt::DELETE_SUFFIX,
                         Opt::INSERT_SUFFIX | Opt::DELETE_SUFFIX,
                         Opt::DELETE_PREFIX | Opt::DELETE_SUFFIX | Opt::TRANSPOSE};
  for (int round = 0; round < 300; ++round) {
    int nwords = 1 + static_cast<int>(rng() % 5);
    std::vector<std::string> words;
    for (int k = 0; k < nwords; ++k)
      words.push_back(word_ref_random(rng, 1 + static_cast<int>(rng() % 14), 5, false));
    Lists p(words);
    ASSERT_EQ(p.l.num_words(), nwords);
    std::string text = word_ref_random(rng, static_cast<int>(rng() % 20), 5, false);
    std::vector<int> values(static_cast<size_t>(nwords) * 2);
    // Index of the current list's first word in words. The values of each list start again at slot
    // 0, so k alone finds a value but offset + k finds its word.
    int offset = 0;
    for (const TeraTokenWords* l = &p.l; l; l = l->next.get()) {
      for (int o : options) {
        ASSERT_GE(l->leven(u(text), nullptr, o, values.data(), 2), 0);
        for (int k = 0; k < l->nwords; ++k) {
          TeraTokenWord alone;
          alone.build(u(words[static_cast<size_t>(offset + k)]));
          EXPECT_EQ(values[static_cast<size_t>(k) * 2], alone.leven(u(text), nullptr, o))
              << words[static_cast<size_t>(offset + k)] << " / " << text << " options " << o;
        }
      }
      ASSERT_GE(l->lcs(u(text), nullptr, 0, values.data(), 1), 0);
      for (int k = 0; k < l->nwords; ++k) {
        TeraTokenWord alone;
        alone.build(u(words[static_cast<size_t>(offset + k)]));
        EXPECT_EQ(values[static_cast<size_t>(k)], alone.lcs(u(text), nullptr)) << text;
      }
      ASSERT_GE(l->factor(u(text), nullptr, Opt::FACTOR, values.data(), 1), 0);
      for (int k = 0; k < l->nwords; ++k) {
        TeraTokenWord alone;
        alone.build(u(words[static_cast<size_t>(offset + k)]));
        EXPECT_EQ(values[static_cast<size_t>(k)], alone.factor(u(text), nullptr, Opt::FACTOR))
            << words[static_cast<size_t>(offset + k)] << " / " << text;
      }
      offset += l->nwords;
    }
  }
}

TEST(TeraTokenWords, CountReadsTheCursorsLife) {
  struct Case {
    std::vector<std::string> words;
    int text_len;
    int e;
  };
  const Case cases[] = {
      {{"aa"}, 70, 61},
      {{std::string(40, 'a')}, 50, 40},
      {{std::string(30, 'a'), std::string(5, 'a')}, 60, 30},
  };
  for (const auto& c : cases) {
    Lists p(c.words);
    std::string text(static_cast<size_t>(c.text_len), 'a');
    // Cleared for each case, so that a value left by the case before cannot satisfy the check.
    g_call = {};
    p.l.count(u(text), record, 0, nullptr, 1);
    EXPECT_EQ(g_call.e, c.e) << c.words[0].size();
  }
}

}  // namespace

namespace {

// The step alone, on random words packed side by side with a separator bit after each: the
// last row of each word, read from the vertical deltas, is the word's distance to the text.
TEST(EditOpWords, EveryWordGetsItsDistanceToTheText) {
  std::mt19937 rng(5143);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> words;
    uint64_t w = 0, first = 0;
    std::vector<int> base;
    int at = 0;
    while (true) {
      const int len = 1 + static_cast<int>(rng() % 9);
      // The separator must fit as well as the word. The first word needs at most 10 bits, so there
      // is at least one word.
      if (at + len + 1 > 64) break;
      std::string word;
      for (int k = 0; k < len; ++k) word += static_cast<char>('a' + rng() % 3);
      words.push_back(word);
      base.push_back(at);
      first |= uint64_t{1} << at;
      for (int k = 0; k < len; ++k) w |= uint64_t{1} << (at + k);
      at += len + 1;
      if (rng() % 3 == 0) break;
    }
    std::string text;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k)
      text += static_cast<char>('a' + rng() % 3);
    // Before any text is read, each row is one more than the row above, so every word bit starts
    // as a +1 delta. With an empty text the sum below is then the word's length.
    uint64_t vp = w, vn = 0, ph = 0, mh = 0;
    for (char t : text) {
      uint64_t m = 0;
      for (size_t k = 0; k < words.size(); ++k)
        for (size_t i = 0; i < words[k].size(); ++i)
          if (words[k][i] == t) m |= uint64_t{1} << (base[k] + static_cast<int>(i));
      edit_op_words(&vp, &vn, m, w, first, &ph, &mh);
    }
    const int n = static_cast<int>(text.size());
    for (size_t k = 0; k < words.size(); ++k) {
      // Adding the deltas downwards from the top row gives the bottom row. For the word "ab" and
      // the text "b", the top is 1 and both deltas are 0, so the distance is 1.
      int last = n;  // the top row, one per text position
      for (size_t i = 0; i < words[k].size(); ++i) {
        const int b = base[k] + static_cast<int>(i);
        last += static_cast<int>((vp >> b) & 1) - static_cast<int>((vn >> b) & 1);
      }
      ASSERT_EQ(last, levenshtein(words[k], text)) << words[k] << " / " << text;
    }
  }
}

}  // namespace

// Many words in one call take no stack per word: laid out, counted and freed on a thread with
// a small stack (a host's native threads may have little), 200,000 words make some 12,500
// chained lists, which a list per stack frame could not hold.
TEST(TeraTokenWords, ManyWordsOnASmallStack) {
  std::vector<std::string> words;
  // Three tokens and a separator take 4 bits, so a list holds 16 words and 200,000 words need
  // 12,500 lists.
  for (int i = 0; i < 200000; ++i) words.push_back(std::string(1, '\x01' + i % 7) + "\x02\x03");
  std::vector<const uchar*> p;
  for (const auto& s : words) p.push_back(u(s));
  int built = -1, counted = -1;
  // Small, yet room for the sanitizers' larger frames of the fixed depth a build takes.
  ASSERT_TRUE(run_on_small_stack(256 << 10, [&] {
    // Declared inside the lambda so that the chain is also freed on the small stack. Its 256 KiB
    // come to about 21 bytes per list, too little for one frame each.
    TeraTokenWords l;
    built = l.build(static_cast<int>(p.size()), p.data());
    counted = l.num_words();
  }));
  EXPECT_EQ(built, 200000);
  EXPECT_EQ(counted, 200000);
}
