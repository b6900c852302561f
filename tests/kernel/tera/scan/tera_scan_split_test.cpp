/*
 * Checks how a query is cut into logical positions, markers and nodes. A character that yields a
 * token takes a position, a bracketed group takes a single one, and separators without a token
 * take none. Nodes lie at the start, at the gaps between words and at the end, so a query has one
 * node more than words, and a query without words has one. Tables over positions have n + 1
 * entries, the last for the end. Fixed cases pin the exact tables, while seeded random queries are
 * compared with a plain word cutter and with the split reversed twice.
 */
#include "kernel/tera/scan/tera_scan_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/tera_maps.h"

namespace {

using Split = TeraSplitter::Result;

std::vector<int> markers_of(const Split& s) {
  return {s.markers, s.markers + s.n + 1};
}
std::vector<int> indexes_of(const Split& s) {
  return {s.node_index, s.node_index + s.n + 1};
}
std::vector<int> node_starts(const Split& s) {
  std::vector<int> out;
  for (int k = 0; k < s.num_nodes; ++k) out.push_back(s.nodes[k].next_start);
  return out;
}
std::vector<int> node_lit_starts(const Split& s) {
  std::vector<int> out;
  for (int k = 0; k < s.num_nodes; ++k) out.push_back(s.nodes[k].lit_start);
  return out;
}
// The words lie in the local arena, so they are copied into strings before it is destroyed.
std::vector<std::string> words_of(const Split& s) {
  AceAttach arena;
  char** words = nullptr;
  int k = s.get_words(&words, &arena);
  std::vector<std::string> out;
  for (int i = 0; i < k; ++i) out.emplace_back(words[i]);
  return out;
}

// Returns the number of positions, or a negative value if the query cannot be split. The literal
// has to be set before convert works on it.
int split(Split* s, const char* query, const TeraMap* map, int flags, const char* seps = nullptr,
          const char* marks = nullptr, const uint8_t* bounds = nullptr) {
  TeraSplitter splitter(seps, marks, map, flags);
  s->set_literal(query);
  return splitter.convert(s, bounds);
}

constexpr int kB = TeraSplitter::kBlankSeparates;

TEST(TeraSplitter, SplitsQueriesIntoPositionsMarkersAndNodes) {
  auto letters = tera_test::letters_map();
  const TeraMap* ident = TeraMap::get_nospace_map();
  struct Case {
    const char* name;
    const char* query;
    // The map decides what takes a position: under the identity map the comma in "ab,cd" yields a
    // token and n is 5, under the letters map it yields none and n is 4.
    const TeraMap* map;
    int flags;
    const char* seps;
    const char* marks;
    int n;
    std::vector<int> markers;
    // The index is -1 where no node lies. In "separator with a token" positions 2 and 3 both carry
    // node 1, because "ab" ends at 2 and "cd" starts at 3; the starts list then holds 3 for that
    // node.
    std::vector<int> indexes;
    std::vector<int> starts;
    std::vector<std::string> words;
  };
  // In the marker tables the first word starts with 2, a plain gap between two words is 3, the
  // inside of a word is 0 and the end is 0x11. For "ab cd" the blank takes no position, so the gap
  // lies at position 2.
  const Case cases[] = {
      {"two words",
       "ab cd",
       ident,
       kB,
       nullptr,
       nullptr,
       4,
       {2, 0, 3, 0, 0x11},
       {0, -1, 1, -1, 2},
       {0, 2, 4},
       {"ab", "cd"}},
      {"trailing separators",
       "ab cd  ",
       ident,
       kB,
       nullptr,
       nullptr,
       4,
       {2, 0, 3, 0, 0x11},
       {0, -1, 1, -1, 2},
       {0, 2, 4},
       {"ab", "cd"}},
      {"leading separators",
       "  ab",
       letters.get(),
       kB,
       nullptr,
       nullptr,
       2,
       {2, 0, 0x11},
       {0, -1, 1},
       {0, 2},
       {"ab"}},
      {"separators only", "   ", ident, kB, nullptr, nullptr, 0, {0}, {0}, {0}, {}},
      {"empty", "", ident, kB, nullptr, nullptr, 0, {0}, {0}, {0}, {}},
      {"glob inside a word",
       "ab*cd",
       letters.get(),
       kB,
       nullptr,
       nullptr,
       4,
       {2, 0, 4, 0, 0x11},
       {0, -1, -1, -1, 1},
       {0, 4},
       {"ab*cd"}},
      {"every position a word",
       "abc",
       letters.get(),
       TeraSplitter::kEveryPosition,
       nullptr,
       nullptr,
       3,
       {2, 0x12, 0x12, 0x11},
       {0, 1, 2, 3},
       {0, 1, 2, 3},
       {"a", "b", "c"}},
      {"marker character joins the word before",
       "ab,cd",
       letters.get(),
       kB,
       nullptr,
       ",",
       4,
       {2, 0, 7, 0, 0x11},
       {0, -1, 1, -1, 2},
       {0, 2, 4},
       {"ab,", "cd"}},
      // A separator that yields a token lies between the two words of one gap.
      {"separator with a token",
       "ab,cd",
       ident,
       kB,
       ",",
       nullptr,
       5,
       {2, 0, 1, 2, 0, 0x11},
       {0, -1, 1, 1, -1, 2},
       {0, 3, 5},
       {"ab", "cd"}},
      {"no-token character continues a word",
       "ab-cd",
       letters.get(),
       kB,
       nullptr,
       nullptr,
       4,
       {2, 0, 0, 0, 0x11},
       {0, -1, -1, -1, 1},
       {0, 4},
       {"ab-cd"}},
      {"no-token character ends a word",
       "ab-cd",
       letters.get(),
       kB | 0x10,
       nullptr,
       nullptr,
       4,
       {2, 0, 3, 0, 0x11},
       {0, -1, 1, -1, 2},
       {0, 2, 4},
       {"ab", "cd"}},
      {"digits without boundary marks",
       "ab12",
       ident,
       kB | TeraSplitter::kDigitClass,
       nullptr,
       nullptr,
       4,
       {2, 0, 0, 0, 0x11},
       {0, -1, -1, -1, 1},
       {0, 4},
       {"ab12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Split s;
    ASSERT_EQ(split(&s, c.query, c.map, c.flags, c.seps, c.marks), c.n);
    EXPECT_EQ(s.n, c.n);
    EXPECT_EQ(markers_of(s), c.markers);
    EXPECT_EQ(indexes_of(s), c.indexes);
    EXPECT_EQ(node_starts(s), c.starts);
    EXPECT_EQ(words_of(s), c.words);
  }
}

TEST(TeraSplitter, TwoWordQueryHasLiteralRangesAndTokenStarts) {
  Split s("ab cd", kB, TeraMap::get_nospace_map(), nullptr, nullptr);
  ASSERT_EQ(s.n, 4);
  EXPECT_EQ(tera_test::tokens_of(s.token_string), (std::vector<int>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(node_lit_starts(s), (std::vector<int>{0, 3, 5}));
  // The gap keeps both its edges in characters: "ab" stops at 2 and "cd" begins at 3, so the blank
  // belongs to neither word.
  EXPECT_EQ(s.nodes[1].lit_end, 2);
  EXPECT_EQ(s.nodes[2].lit_end, 5);
  for (int i = 0; i <= s.n; ++i) EXPECT_EQ(s.token_start[i] - s.token_string, i);
  // The union of the marker table: 2 | 3 | 0x11 = 0x13.
  EXPECT_EQ(s.all_markers, 0x13);
  AceAttach arena;
  EXPECT_STREQ(s.get_lit_string(0, 2, &arena), "ab cd");
  // The argument is a token position. Inside a word the next node is given, so 1 leads to node 1
  // at position 2; 4 is the end node, and 5 lies beyond n.
  EXPECT_EQ(s.get_node_num(1), 1);
  EXPECT_EQ(s.get_node_num(4), 2);
  EXPECT_EQ(s.get_node_num(5), -1);
}

TEST(TeraSplitter, GroupOfAlternativesIsOnePosition) {
  auto letters = tera_test::letters_map();
  Split s;
  // One position can cover several tokens: the group takes five, so the next position starts at
  // token 5. Code must go through token_start and not use a position as a token index.
  ASSERT_EQ(split(&s, "[abc]", letters.get(), kB), 1);
  EXPECT_EQ(s.token_len, 5);
  EXPECT_EQ(tera_test::tokens_of(s.token_string), (std::vector<int>{251, 1, 2, 3, 252}));
  EXPECT_EQ(s.token_start[1] - s.token_string, 5);
  EXPECT_EQ(words_of(s), std::vector<std::string>{"[abc]"});

  // The plain flag takes the brackets for characters without token.
  Split plain;
  ASSERT_EQ(split(&plain, "[abc]", letters.get(), kB | TeraSplitter::kPlain), 3);
  EXPECT_EQ(tera_test::tokens_of(plain.token_string), (std::vector<int>{1, 2, 3}));
}

TEST(TeraSplitter, EmptyOrUnclosedGroupFailsTheSplit) {
  auto letters = tera_test::letters_map();
  for (const char* query : {"ab []", "[ab", "x[]y"}) {
    SCOPED_TRACE(query);
    CaptureDefault capture;
    Split s;
    EXPECT_EQ(split(&s, query, letters.get(), kB), -1);
    // The negative n marks the split as failed, and init_rev below refuses such a source instead
    // of mirroring it.
    EXPECT_LT(s.n, 0);
    EXPECT_NE(capture.all().find("result->init(&scanner)"), std::string::npos) << capture.all();
    Split rev;
    EXPECT_EQ(rev.init_rev(&s), -1);
  }
}

TEST(TeraSplitter, BoundaryMarksSplitInsideAWord) {
  const TeraMap* ident = TeraMap::get_nospace_map();
  struct Case {
    uint8_t mark;
    int marker;
  };
  // A start mark alone also counts as the end of the word before (8), an end mark alone is a
  // node of its own (0x10).
  const Case cases[] = {{3, 3}, {2, 0x0A}, {1, 0x11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark);
    // The mark at index 2 belongs to the boundary before "c". In the expected markers 0x0A is 2
    // with 8 added, and 0x11 is 1 with 0x10 added; the words come out the same in all three cases.
    uint8_t bounds[4] = {0, 0, c.mark, 0};
    Split s;
    ASSERT_EQ(split(&s, "abcd", ident, kB, nullptr, nullptr, bounds), 4);
    EXPECT_EQ(s.markers[2], c.marker);
    EXPECT_EQ(words_of(s), (std::vector<std::string>{"ab", "cd"}));
  }
  // A class change inside a word counts only where boundary marks are given.
  uint8_t none[4] = {};
  // An array of zeros differs from no array: with it the change from letters to digits splits
  // "ab12", while the case "digits without boundary marks" keeps the word whole.
  Split digits;
  ASSERT_EQ(split(&digits, "ab12", ident, kB | TeraSplitter::kDigitClass, nullptr, nullptr, none),
            4);
  EXPECT_EQ(words_of(digits), (std::vector<std::string>{"ab", "12"}));
}

TEST(TeraSplitter, StepsOverUtf8Characters) {
  auto map = tera_test::utf8_map();
  Split s;
  // The literal is broken before b because b is a hex digit and would be read as part of the
  // escape. The first character takes two bytes, so the second word starts at byte 4 although it
  // is position 2.
  ASSERT_EQ(split(&s,
                  "\xC3\xBC"
                  "b \xC3\xA9",
                  map.get(), kB),
            3);
  EXPECT_EQ(node_lit_starts(s), (std::vector<int>{0, 4, 6}));
  EXPECT_EQ(words_of(s), (std::vector<std::string>{"\xC3\xBC"
                                                   "b",
                                                   "\xC3\xA9"}));

  // Of the two tokens of one character only the second spans it.
  Split twice;
  // The two-byte character yields token 19 twice, so n is 4 for three characters other than the
  // blank. The word must still contain both its bytes, and no node may fall between the two
  // tokens.
  ASSERT_EQ(split(&twice, "a\xC3\x9F b", map.get(), kB), 4);
  EXPECT_EQ(tera_test::tokens_of(twice.token_string), (std::vector<int>{1, 19, 19, 2}));
  EXPECT_EQ(indexes_of(twice), (std::vector<int>{0, -1, -1, 1, 2}));
  EXPECT_EQ(words_of(twice), (std::vector<std::string>{"a\xC3\x9F", "b"}));
}

TEST(TeraSplitter, MalformedUtf8EndsTheTokensAndIsReportedOnce) {
  auto map = tera_test::utf8_map();
  CaptureDefault capture;
  Split s;
  // A lead byte without its continuation does not fail the split: the three positions before it
  // stand, and the report has a single line.
  ASSERT_EQ(split(&s, "ab c\xC3", map.get(), kB), 3);
  EXPECT_EQ(words_of(s), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(capture.lines.size(), 1u) << capture.all();
}

TEST(TeraSplitter, ClassTableAndSeparatorPositions) {
  auto map = tera_test::utf8_map();
  TeraSplitter splitter(",\xC3", ";", map.get(), kB);
  EXPECT_EQ(splitter.char_class[static_cast<unsigned char>(',')], TeraSplitter::kSeparatorChar);
  // A marker character is a separator as well, although ';' was not passed among the separators.
  EXPECT_EQ(splitter.char_class[static_cast<unsigned char>(';')],
            TeraSplitter::kSeparatorChar | TeraSplitter::kMarkerChar);
  // A map with Unicode mappings reads UTF-8: lead bytes never become separators.
  EXPECT_EQ(splitter.char_class[0xC3], 0);
  EXPECT_EQ(splitter.char_class['\t'], TeraSplitter::kSeparatorChar);
  EXPECT_EQ(splitter.get_next_sep_pos("abc,d"), 3);
  EXPECT_EQ(splitter.get_next_sep_pos("abc d"), 3);
  // Without a separator the length of the text is returned, so the result can be used as the end
  // of the first word.
  EXPECT_EQ(splitter.get_next_sep_pos("abcd"), 4);

  TeraSplitter no_blank(nullptr, nullptr, map.get(), 0);
  EXPECT_EQ(no_blank.char_class[' '], 0);
  // The low bits 0x11 pass through unchanged, while the two higher options turn into 0x100 and
  // 0x20.
  EXPECT_EQ(TeraSplitter::flags_from_options(0x20000 | 0x11 | 0x400), 0x100 | 0x20 | 0x11);
}

TEST(TeraSplitter, RemovesInnerNodes) {
  const TeraMap* ident = TeraMap::get_nospace_map();
  Split s("ab cd ef gh", kB, ident, nullptr, nullptr);
  ASSERT_EQ(s.num_nodes, 5);
  // The first and the last node bound the query and cannot be removed.
  EXPECT_EQ(s.remove_node_data(0), -1);
  EXPECT_EQ(s.remove_node_data(4), -1);
  // Removing node 2 clears its marker and renumbers the later nodes: position 6 goes from index 3
  // to 2 and position 8 from 4 to 3. Words are cut from the literal, so the joined word keeps its
  // blank, "cd ef".
  ASSERT_EQ(s.remove_node_data(2), 0);
  EXPECT_EQ(node_starts(s), (std::vector<int>{0, 2, 6, 8}));
  EXPECT_EQ(indexes_of(s), (std::vector<int>{0, -1, 1, -1, -1, -1, 2, -1, 3}));
  EXPECT_EQ(s.markers[4], 0);
  EXPECT_EQ(words_of(s), (std::vector<std::string>{"ab", "cd ef", "gh"}));

  ASSERT_EQ(s.remove_inner_nodes(), 0);
  EXPECT_EQ(node_starts(s), (std::vector<int>{0, 8}));
  EXPECT_EQ(indexes_of(s), (std::vector<int>{0, -1, -1, -1, -1, -1, -1, -1, 1}));
  EXPECT_EQ(words_of(s), std::vector<std::string>{"ab cd ef gh"});
}

TEST(TeraSplitter, PrintsTheSplit) {
  CaptureReporter rep;
  Split none;
  none.print(&rep);
  EXPECT_EQ(rep.all(), "Not initialized\n");
  rep.clear();
  Split s("ab cd", kB, TeraMap::get_nospace_map(), nullptr, nullptr);
  // Tokens are printed in hex. The marker line uses three characters for each position, with '>'
  // where a word starts and '<' where one ends, so the gap at position 2 reads ".<>". A node line
  // gives the token position and then the literal range of the gap, such as 2 to 3.
  s.print(&rep);
  EXPECT_EQ(rep.all(),
            "literalString 'ab cd' length 5\n"
            "token string with length 4\n"
            " 61 62 63 64\n"
            "token Position for 5 logical positions  0  1  2  3  4\n"
            "markers for each logical position..>....<>....<.\n"
            "4 node indeces for each logical position\n"
            "  0 -1  1 -1\n"
            "3 node position for each node start (literal position range)\n"
            " 0:  0 ( 0- 0) \n"
            " 1:  2 ( 2- 3) \n"
            " 2:  4 ( 5- 5) \n"
            "\n");
}

// Plain reference: words are the runs of characters other than blank and tab, without the
// characters that yield no token ('-') at their ends; a run of those alone is no word.
std::vector<std::string> reference_words(const std::string& q) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    // The search finds nothing when the run is empty or holds nothing but '-', so neighbouring
    // blanks add no empty word. The run "-a-b-" gives "a-b": the inner '-' stays.
    size_t a = cur.find_first_not_of('-');
    if (a != std::string::npos) out.push_back(cur.substr(a, cur.find_last_not_of('-') - a + 1));
    cur.clear();
  };
  for (char c : q) {
    if (c == ' ' || c == '\t')
      flush();
    else
      cur += c;
  }
  // The last run has no blank after it and would be lost without this call.
  flush();
  return out;
}

TEST(TeraSplitter, WordsMatchPlainReferenceOnRandomQueries) {
  auto letters = tera_test::letters_map();
  // The fixed seed gives the same queries on each run, so a failing one can be reproduced. Lengths
  // run from 0 to 13 and include the empty query.
  std::mt19937 rng(33);
  const char alphabet[] = "abc  \t-?";
  for (int round = 0; round < 3000; ++round) {
    std::string q;
    int len = static_cast<int>(rng() % 14);
    // Subtracting 1 leaves out the terminating zero of the array, which would otherwise end some
    // queries early.
    for (int k = 0; k < len; ++k) q += alphabet[rng() % (sizeof alphabet - 1)];
    Split s(q.c_str(), kB, letters.get(), nullptr, nullptr);
    ASSERT_GE(s.n, 0) << q;
    std::vector<std::string> expected = reference_words(q);
    ASSERT_EQ(words_of(s), expected) << "'" << q << "'";
    ASSERT_EQ(s.num_nodes, static_cast<int>(expected.size()) + 1) << q;
  }
}

TEST(TeraSplitter, ReverseOfReverseIsTheSplit) {
  auto letters = tera_test::letters_map();
  std::mt19937 rng(3306);
  const char alphabet[] = "abcd  ,;*?[]-";
  const int flag_sets[] = {kB, kB | 0x10, kB | TeraSplitter::kEveryPosition, kB | 0x1};
  int checked = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string q;
    int len = static_cast<int>(rng() % 16);
    for (int k = 0; k < len; ++k) q += alphabet[rng() % (sizeof alphabet - 1)];
    int flags = flag_sets[rng() % 4];
    Split s;
    {
      // Random brackets often form an empty or unclosed group. Those queries are skipped, and
      // their reports are caught in this scope alone, so that reports from the reversals below are
      // not swallowed.
      CaptureDefault quiet;
      if (split(&s, q.c_str(), letters.get(), flags, ",", ";") < 0) continue;
    }
    Split r, rr;
    ASSERT_EQ(r.init_rev(&s), 0);
    ASSERT_EQ(rr.init_rev(&r), 0);
    // An empty split must still be reversible without an error, but its tables are not compared.
    if (s.n == 0) continue;
    ++checked;
    ASSERT_EQ(rr.n, s.n) << q;
    ASSERT_EQ(rr.num_nodes, s.num_nodes) << q;
    for (int k = 0; k <= s.n; ++k) {
      // Reversal carries over the bits 1 and 2 and not the others, hence the mask: a 7 in the
      // split is compared as 3 and a 0x11 as 1.
      ASSERT_EQ(rr.markers[k], s.markers[k] & 3) << q << " at " << k;
      ASSERT_EQ(rr.node_index[k], s.node_index[k]) << q << " at " << k;
    }
    for (int k = 0; k < s.num_nodes; ++k) {
      ASSERT_EQ(rr.nodes[k].next_start, s.nodes[k].next_start) << q;
      ASSERT_EQ(rr.nodes[k].prev_end, s.nodes[k].prev_end) << q;
      ASSERT_EQ(rr.nodes[k].lit_start, s.nodes[k].lit_start) << q;
      ASSERT_EQ(rr.nodes[k].lit_end, s.nodes[k].lit_end) << q;
    }
    // The mirror reads the same words from the other end.
    std::vector<std::string> words = words_of(s), back = words_of(r);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, words) << q;
    // Token start i of the mirror is the original's token position n - 1 - i.
    for (int i = 0; i < s.n; ++i)
      ASSERT_EQ(r.token_start[i] - r.token_string, s.token_start[s.n - 1 - i] - s.token_string);
  }
  // Guards against a test that passes because nearly all queries were skipped as failed or empty.
  EXPECT_GT(checked, 1000);
}

TEST(TeraSplitter, QueryLongerThanSixteenBitsKeepsItsOffsets) {
  std::string q;
  // Each round adds five characters but four tokens. The last word therefore starts at character
  // 70000, beyond 65535, while the end lies at token position 14000 * 4 + 2 = 56002. The 14001
  // words make 14002 nodes.
  for (int k = 0; k < 14000; ++k) q += "abcd ";
  q += "zz";
  Split s(q.c_str(), kB, TeraMap::get_nospace_map(), nullptr, nullptr);
  ASSERT_EQ(s.n, 14000 * 4 + 2);
  ASSERT_EQ(s.num_nodes, 14002);
  EXPECT_EQ(s.nodes[14000].lit_start, 70000);
  EXPECT_EQ(s.nodes[14001].next_start, 56002);
  AceAttach arena;
  EXPECT_STREQ(s.get_lit_string(14000, 14001, &arena), "zz");
}

}  // namespace
