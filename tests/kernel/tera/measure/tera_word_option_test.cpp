/*
 * Pins down the option and mode tables of TeraWordOption, then tries the modes on real distances.
 * The two table tests hand literal rows to one shared helper, which compares names, values and
 * help texts by index, so the order of entries counts as well as their content. The last test
 * leaves the tables and runs leven on the same pair with a mode and with options 0.
 */
#include "kernel/tera/measure/tera_word_option.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/tera/measure/tera_token_word.h"
#include "testing/word_fixture.h"

namespace {

using Opt = TeraWordOption;

struct Row {
  const char* name;
  int value;
  const char* help;
};

void expect_table(const Opt::Entry* table, int count, const Row* rows, int row_count) {
  // A count mismatch ends the helper at once, so the loop cannot run past the shorter array. This
  // returns from the helper only, not from the calling test. The EXPECTs in the loop let one run
  // report several wrong entries.
  ASSERT_EQ(count, row_count);
  for (int i = 0; i < count; ++i) {
    EXPECT_STREQ(table[i].name, rows[i].name) << i;
    EXPECT_EQ(table[i].value, rows[i].value) << rows[i].name;
    EXPECT_STREQ(table[i].help, rows[i].help) << rows[i].name;
  }
}

TEST(TeraWordOption, PublishedTable) {
  const Row rows[] = {
      {"NO_GLOB", 0x1, "don't consider local alternatives and question marks"},
      {"TRANSPOSE", 0x2, "allow transposition for cost 1"},
      {"MATCH_LAST", 0x20, "take the last possible best match for localization"},
      {"LONGEST", 0x40, "show longest path instead of shortest in localize()"},
      {"SHORTTAB", 0x80, "display a longer match string in sequence()"},
      {"TABLEAU", 0x100, "display an even longer match string in sequence()"},
      {"INCL_UNMAP", 0x200, "unmapped characters go into match, else they go to prefix and suffix"},
      {"EDIT_SEQ", 0x400, "control the return of localize to create the edit sequence"},
      {"DECOMPOSE", 0x800, "control the return of decomposition parts, pre-, in-, suffix"},
      {"INSERT_PREFIX", 0x1000, "allow prefixes in TeraWord (leven)"},
      {"INSERT_SUFFIX", 0x2000, "allow suffixes in TeraWord (leven)"},
      {"DELETE_PREFIX", 0x4000, "allow prefixes in input string (localize, factor)"},
      {"DELETE_SUFFIX", 0x8000, "allow suffixes in input string (localize, factor)"},
      {"APPEND_MATCH", 0x10000, "marking functions for subword and subset add matched positions"},
  };
  expect_table(Opt::kTable, Opt::kNumOptions, rows, static_cast<int>(std::size(rows)));
}

// COVER and FACTOR are unions: 0x3000 is 0x1000 | 0x2000 and 0xC000 is 0x4000 | 0x8000, so each
// frees both ends that the single-end modes free one at a time.
TEST(TeraWordOption, ModeNames) {
  const Row rows[] = {
      {"CLOSE", 0x1000, "the text ends the word: the word's prefix is free (leven, sequence)"},
      {"EXTEND", 0x2000, "the text starts the word: the word's suffix is free (leven, sequence)"},
      {"COVER", 0x3000, "the text is a factor of the word: both ends of the word are free"},
      {"SUFFIX", 0x4000, "the word ends the text: the text's prefix is free (leven, localize)"},
      {"PREFIX", 0x8000, "the word starts the text: the text's suffix is free (factor, localize)"},
      {"FACTOR", 0xC000, "the word is a factor of the text: both ends of the text are free"},
  };
  expect_table(Opt::kModes, Opt::kNumModes, rows, static_cast<int>(std::size(rows)));
}

// Each mode frees the ends its name says: the text (or the word) placed there costs nothing,
// and the same pair costs its surplus without the mode.
TEST(TeraWordOption, ModesFreeTheirEnds) {
  struct Case {
    int mode;
    const char *word, *text;
    int without;
  };
  // With no model function leven gives the raw edit count. For COVER, "xabcx" against "abc" costs
  // 2 with options 0, one for each x, and 0 once both ends of the word are free.
  const Case cases[] = {
      {Opt::CLOSE, "xyzabc", "abc", 3},  {Opt::EXTEND, "abcxyz", "abc", 3},
      {Opt::COVER, "xabcx", "abc", 2},   {Opt::SUFFIX, "abc", "xyzabc", 3},
      {Opt::PREFIX, "abc", "abcxyz", 3}, {Opt::FACTOR, "abc", "xabcx", 2},
  };
  for (const auto& c : cases) {
    Word w(c.word);
    EXPECT_EQ(w.w.leven(u(c.text), nullptr, c.mode), 0) << c.word << " / " << c.text;
    EXPECT_EQ(w.w.leven(u(c.text), nullptr, 0), c.without) << c.word << " / " << c.text;
  }
}

}  // namespace
