/*
 * Checks how TeraTeaser shortens a document to an excerpt with the matched words in bold tags. A
 * test builds a teaser over the fixture's map, stores match texts under a query word id with a
 * quality, either directly or out of a result or a scan graph, and then generates from a text.
 * Stored matches outlive a generate call, so one teaser can serve several documents in a row. The
 * fixture's arena is handed to every generate call, and the output is compared as a plain string.
 */
#include "kernel/tera/scan/tera_teaser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kernel/tera/result/tera_result.h"
#include "tests/testing/scan_graph_fixture.h"
#include "tests/testing/tera_maps.h"

namespace {

class TeraTeaserTest : public ::testing::Test {
 protected:
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  AceAttach arena;
  // Takes the length before the two flags, while generate takes it last, so mind the order when
  // adding a call. The text goes over by c_str() with a length of -1 by default, so it ends at its
  // first zero byte. The result is copied into a string and can be compared after further calls on
  // the same arena.
  std::string tease(const TeraTeaser& t, const std::string& text, int length = -1,
                    bool no_start = false, bool no_end = false) {
    return t.generate(text.c_str(), &arena, no_start, no_end, length);
  }
};

TEST_F(TeraTeaserTest, LimitsFollowTheMaximalLength) {
  struct Case {
    int max, length, context, gap;
  };
  // The rows fit two formulas: context is a quarter of the maximal length, at most 15, and the gap
  // is twice the context plus 3. For 59 that is 59 / 4 = 14 and 2 * 14 + 3 = 31. Zero, a negative
  // value and 40000 end at 32768.
  const Case cases[] = {{0, 32768, 15, 33}, {40000, 32768, 15, 33}, {40, 40, 10, 23},
                        {59, 59, 14, 31},   {60, 60, 15, 33},       {-3, 32768, 15, 33},
                        {4, 4, 1, 5}};
  for (const auto& c : cases) {
    TeraTeaser t(map.get(), nullptr, nullptr, c.max);
    EXPECT_EQ(t.max_length(), c.length) << c.max;
    EXPECT_EQ(t.context(), c.context) << c.max;
    EXPECT_EQ(t.gap_limit(), c.gap) << c.max;
  }
  TeraTeaser t(map.get(), "[", "]", 50);
  TeraTeaser copy(&t);
  EXPECT_STREQ(copy.start_marker(), "[");
  EXPECT_EQ(copy.max_length(), 50);
  EXPECT_EQ(copy.num_matches(), 0);
}

TEST_F(TeraTeaserTest, StoresMatchTextsOfEnoughQuality) {
  TeraTeaser t(map.get(), nullptr, nullptr, 100);
  const int w = t.get_query_word_id("Quick");
  EXPECT_EQ(w, 0);
  EXPECT_EQ(t.get_query_word_id("quick"), 0);  // normalised
  EXPECT_STREQ(t.get_query_word(0), "quick");
  EXPECT_STREQ(t.get_query_word(5), "");
  // 150 is the lowest quality taken here; 149 adds nothing. The -1 further down is accepted all
  // the same, so it does not count as a low quality.
  EXPECT_EQ(t.add_match("quack", w, 149, false), 0);
  EXPECT_EQ(t.add_match("quack", w, 150, false), 1);
  EXPECT_EQ(t.add_match("QUACK", w, 200, false), 0);  // same token string: updated, not new
  EXPECT_EQ(t.add_match("quick", w, -1, false), 1);
  EXPECT_EQ(t.add_match("", w, -1, false), 0);
  EXPECT_EQ(t.add_match("123", w, -1, false), 0);  // no tokens
  EXPECT_EQ(t.add_match(nullptr, w, -1, false), 0);
  EXPECT_EQ(t.num_matches(), 2);
  const char* texts[] = {"quik", "qick", "quick"};
  // Two of the three are new, since "quick" was stored above; the total goes from 2 to 4.
  EXPECT_EQ(t.add_query_matches(3, texts, "quick", 180), 2);
  EXPECT_EQ(t.add_query_matches(3, texts, "", 180), 0);
  EXPECT_EQ(t.num_matches(), 4);
  EXPECT_GT(t.get_quality("quikc", w), t.get_quality("qxxxk", w));
  EXPECT_EQ(t.get_quality("quick", 7), 0);
}

TEST_F(TeraTeaserTest, MatchesStartAndEndAtSeparators) {
  TeraTeaser t(map.get(), nullptr, nullptr, 100);
  t.add_match("ann", 0, -1, false);
  EXPECT_EQ(tease(t, "xann yy"), "xann yy");
  // no_start lifts the need for a separator before the match, no_end the need for one behind it;
  // the match inside "xanny" needs both.
  EXPECT_EQ(tease(t, "xann yy", -1, true), "x<b>ann</b> yy");
  EXPECT_EQ(tease(t, "xanny yy", -1, true), "xanny yy");  // no separator behind it
  EXPECT_EQ(tease(t, "xanny yy", -1, true, true), "x<b>ann</b>y yy");
  EXPECT_EQ(tease(t, "ann, Ann"), "<b>ann</b>, <b>Ann</b>");
}

TEST_F(TeraTeaserTest, ShortDocumentsComeBackWholeWithRunsMarked) {
  TeraTeaser t(map.get(), nullptr, nullptr, 200);
  // Both the phrase "the quick" and its part "quick" are stored; where the phrase fits, it gets
  // one pair of tags around the whole run.
  const char* texts[] = {"quick", "brown", "the quick", "fox"};
  t.add_query_matches(4, texts, "q", -1);
  EXPECT_EQ(tease(t, "the quick brown fox jumps"),
            "<b>the quick</b> <b>brown</b> <b>fox</b> jumps");
  EXPECT_EQ(tease(t, "a quick-brown dog"), "a <b>quick</b>-<b>brown</b> dog");
  TeraTeaser overlap(map.get(), nullptr, nullptr, 200);
  overlap.add_match("ab", 0, -1, false);
  overlap.add_match("bc", 1, -1, false);
  // "ab" and "bc" share the letter b in this text, so they merge into one marked run instead of
  // nesting their tags.
  EXPECT_EQ(tease(overlap, "xabcx", -1, true, true), "x<b>abc</b>x");
  EXPECT_EQ(tease(t, ""), "");
  // Generating leaves the stored matches as they were.
  EXPECT_EQ(t.num_matches(), 4);
  EXPECT_EQ(tease(t, "the quick brown fox jumps"),
            "<b>the quick</b> <b>brown</b> <b>fox</b> jumps");
}

TEST_F(TeraTeaserTest, LongDocumentsAreCut) {
  TeraTeaser t(map.get(), nullptr, nullptr, 40);
  t.add_match("needle", 0, -1, false);
  const std::string hay(60, 'h');
  const std::string doc = hay + " needle " + hay;
  const std::string out = tease(t, doc);
  EXPECT_NE(out.find("<b>needle</b>"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 3), "...");
  EXPECT_LE(out.size(), 50u);
  // Without matches: clipped.
  EXPECT_EQ(tease(t, std::string(50, 'z')), std::string(40, 'z') + "...");
  // In UTF-8 the cut falls on a character start.
  auto utf = tera_test::utf8_map();
  // Each umlaut takes two bytes, so a cut after 41 bytes would split the 21st; it moves back to 40
  // bytes, which is 20 characters.
  TeraTeaser u(utf.get(), nullptr, nullptr, 41);
  u.add_match("needle", 0, -1, false);
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "\xC3\xBC";
  const std::string cut = u.generate(umlauts.c_str(), &arena, false, false, -1);
  EXPECT_EQ(cut, umlauts.substr(0, 40) + "...");
  TeraTeaser no_markers(map.get(), "", "", 10);
  EXPECT_STREQ(no_markers.generate("short", &arena, false, false, -1), "short");
  EXPECT_STREQ(no_markers.generate("far too long", &arena, false, false, -1), "far too lo...");
}

TEST_F(TeraTeaserTest, RepeatedWordsGiveWayFirst) {
  TeraTeaser t(map.get(), nullptr, nullptr, 60);
  const int apple = t.get_query_word_id("apple");
  const int pear = t.get_query_word_id("pear");
  t.add_match("apple", apple, 200, false);
  t.add_match("pear", pear, 200, false);
  const std::string gap(40, 'x');
  const std::string doc = "apple " + gap + " apple " + gap + " pear " + gap;
  const std::string out = tease(t, doc);
  EXPECT_NE(out.find("<b>pear</b>"), std::string::npos) << out;
  // Equal first and last positions mean that "apple" is marked at most once.
  EXPECT_EQ(out.find("<b>apple</b>"), out.rfind("<b>apple</b>")) << out;
  // At 255 a repeated word keeps its place (and pear, the last, is the one cut).
  TeraTeaser perfect(map.get(), nullptr, nullptr, 60);
  perfect.add_match("apple", perfect.get_query_word_id("apple"), 255, false);
  perfect.add_match("pear", perfect.get_query_word_id("pear"), 255, false);
  const std::string both = tease(perfect, doc);
  EXPECT_NE(both.find("<b>apple</b>"), both.rfind("<b>apple</b>")) << both;
}

TEST_F(TeraTeaserTest, ResultCandidatesAndTheirAliases) {
  for (bool with_alias : {false, true}) {
    TeraTeaser t(map.get(), nullptr, nullptr, 100);
    TeraResult r("bob", 0, 10, 255, nullptr);
    r.add(230, new TeraCand(1u, "robert|bob"));
    r.add(200, new TeraCand(2u, "bobby"));
    r.add(100, new TeraCand(3u, "bo"));  // below the bound
    r.high_first();
    // Of "robert|bob" the part after the bar goes in either way and "robert" just with aliases,
    // hence 2 or 3 matches.
    const int added = t.add_result_matches(&r, with_alias, 190);
    EXPECT_EQ(added, with_alias ? 3 : 2);
    EXPECT_EQ(tease(t, "robert bob bobby bo"), with_alias
                                                   ? "<b>robert</b> <b>bob</b> <b>bobby</b> bo"
                                                   : "robert <b>bob</b> <b>bobby</b> bo");
  }
}

TEST_F(TeraTeaserTest, GraphEdgesGiveTheirCandidates) {
  TeraTeaser t(map.get(), nullptr, nullptr, 100);
  std::unique_ptr<TeraScanGraph> one(tera_test::graph_at({0}, "main street"));
  EXPECT_EQ(t.add_graph_matches(one.get(), false, 0), 0);
  EXPECT_EQ(t.num_matches(), 0);
  // Three positions give two words: 0 to 1 is "main", 1 to 2 is "street", and 0 to 2 spans both.
  std::unique_ptr<TeraScanGraph> g(tera_test::graph_at({0, 5, 12}, "main street"));
  tera_test::put(g.get(), 0, 1, "main", 250);
  tera_test::put(g.get(), 1, 2, "strasse|street", 220);
  tera_test::put(g.get(), 0, 2, "mainstreet", 160);
  // The return value is no count, unlike that of add_result_matches: it is 0 while three matches
  // are stored.
  EXPECT_EQ(t.add_graph_matches(g.get(), true, 200), 0);
  EXPECT_EQ(t.num_matches(), 3);  // main, street and the alias strasse; 160 is below the bound
  EXPECT_EQ(tease(t, "main strasse, mainstreet"), "<b>main</b> <b>strasse</b>, mainstreet");
  EXPECT_EQ(t.add_graph_matches(nullptr, true, 0), 0);
}

TEST_F(TeraTeaserTest, OutputStaysWithinItsBufferOnRandomDocuments) {
  // The fixed seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (int round = 0; round < 400; ++round) {
    const int max = 10 + static_cast<int>(rng() % 120);
    TeraTeaser t(map.get(), nullptr, nullptr, max);
    for (int k = 0; k < 4; ++k) {
      std::string w;
      for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i)
        w += static_cast<char>('a' + rng() % 3);
      t.add_match(w.c_str(), k, -1, false);
    }
    std::string doc;
    for (int i = 0, n = static_cast<int>(rng() % 400); i < n; ++i)
      doc += rng() % 4 == 0 ? ' ' : static_cast<char>('a' + rng() % 3);
    const std::string out = tease(t, doc);
    // Limits run from 10 to 129 and documents up to 399 characters. The margin of 10 bytes leaves
    // room for what is added to the clipped text.
    ASSERT_LE(out.size(), static_cast<size_t>(max) + 10) << doc << " -> " << out;
  }
}

}  // namespace
