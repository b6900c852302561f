#include "kernel/tera/measure/tera_word.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/tera_maps.h"
#include "testing/word_fixture.h"

namespace {

using Opt = TeraWordOption;

// The wall-clock record's labels, oldest first; the record is emptied.
std::vector<std::string> labels_recorded() {
  std::vector<std::string> out;
  AceMemPoint* chain = time_analysis_fetch(0);
  for (AceMemPoint* p = chain; p; p = p->link(0)) out.emplace_back(p->label ? p->label : "");
  AceMemPoint::remove(chain);
  return out;
}

class TeraWordTest : public ::testing::Test {
 protected:
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  std::unique_ptr<TeraMap> pmap = tera_test::phrase_map(true);
};

TEST_F(TeraWordTest, RefusedOptionCombinations) {
  TeraWord w("abc", map.get(), false);
  auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  for (int options : {0x9000, 0x6000, 0xF000, 0x9000 | Opt::TRANSPOSE}) {
    EXPECT_EQ(TeraWord::validate_options(options), -1) << options;
    EXPECT_EQ(w.leven("abc", f, options), -1) << options;
    EXPECT_EQ(w.leven("abc", nullptr, options), -1) << options;
    TeraWordResult r;
    EXPECT_EQ(w.localize("abc", options, &r), -1) << options;
    AceAttach at;
    EXPECT_STREQ(w.leven_mark("abc", options, &at), "") << options;
  }
  for (int options : {0, 0x3000, 0xC000, 0x5000, 0xA000}) {
    EXPECT_EQ(TeraWord::validate_options(options), 0) << options;
    EXPECT_GE(w.leven("abc", nullptr, options), 0) << options;
  }
}

// Each measure passes the token word's three values to the model: the word first, except
// bigrams and half_lev, which put the text first.
TEST_F(TeraWordTest, ValuesReachingTheModel) {
  TeraWord w("abcd", map.get(), false);
  const char* text = "ABxCDe";  // case folds; 6 positions
  AceAttach at;
  const unsigned char* t = map->convert(text, false, &at);
  struct Case {
    const char* name;
    std::function<int()> outer, inner;
  };
  const TeraTokenWord& tw = w.word;
  const Case cases[] = {
      {"leven", [&] { return w.leven(text, record, 0); }, [&] { return tw.leven(t, record, 0); }},
      {"count", [&] { return w.count(text, record, 0); }, [&] { return tw.count(t, record, 0); }},
      {"lcs", [&] { return w.lcs(text, record, 0); }, [&] { return tw.lcs(t, record); }},
      {"bigrams", [&] { return w.bigrams(text, record, 0); },
       [&] { return tw.bigrams(t, record, 0); }},
      {"subset", [&] { return w.subset(text, record, 0); },
       [&] { return tw.subset(t, record, 0); }},
      {"superset", [&] { return w.superset(text, record, 0); },
       [&] { return tw.superset(t, record, 0); }},
      {"biseq", [&] { return w.biseq(text, record, 0); }, [&] { return tw.biseq(t, record); }},
      {"blockedit", [&] { return w.blockedit(text, record, 0); },
       [&] { return tw.superset(t, record, 0); }},
  };
  for (const auto& c : cases) {
    g_call = {};
    int a = c.outer();
    ModelCall outer = g_call;
    g_call = {};
    int b = c.inner();
    EXPECT_EQ(a, b) << c.name;
    EXPECT_EQ(outer.q, g_call.q) << c.name;
    EXPECT_EQ(outer.k, g_call.k) << c.name;
    EXPECT_EQ(outer.e, g_call.e) << c.name;
  }
  g_call = {};
  w.leven(text, record, 0);
  EXPECT_EQ(g_call.q, 4);
  EXPECT_EQ(g_call.e, 6);
  g_call = {};
  w.bigrams(text, record, 0);
  EXPECT_EQ(g_call.q, 6 + 1);  // text first: n + 1
  EXPECT_EQ(g_call.e, 4 + 1);
}

// Texts longer than the stack buffer are converted whole, not cut.
TEST_F(TeraWordTest, LongTextsAreReadWhole) {
  std::string text(300, 'a');
  text += "bcd";
  TeraWord w("abcd", map.get(), false);
  AceAttach at;
  const unsigned char* t = map->convert(text.c_str(), false, &at);
  EXPECT_EQ(w.leven(text.c_str(), nullptr, 0), w.word.leven(t, nullptr, 0));
  EXPECT_EQ(w.leven(text.c_str(), nullptr, 0), 299);
  EXPECT_EQ(w.leven(text.c_str(), nullptr, Opt::DELETE_PREFIX), 0);
}

TEST_F(TeraWordTest, Cmp) {
  std::string forty(40, 'a'), thirty_two(32, 'a'), ten = "aaaaaaaaab";
  auto fn = [](int model) { return TeraEval::get_model_func(model, 0); };
  struct Case {
    std::string a, b;
    int (*expected)(const Case&, int model, const TeraMap* map);
  };
  auto as_given = [](const Case& c, int model, const TeraMap* m) {
    return TeraWord(c.a.c_str(), m, false)
        .leven(c.b.c_str(), TeraEval::get_model_func(model, 0), 0);
  };
  auto exchanged = [](const Case& c, int model, const TeraMap* m) {
    auto g = TeraEval::get_model_func(TeraEval::get_swap_model(model), 0);
    return TeraWord(c.b.c_str(), m, false).leven(c.a.c_str(), g, 0);
  };
  const Case cases[] = {
      {"", "abc", [](const Case&, int, const TeraMap*) { return 0; }},
      {"abc", "", [](const Case&, int, const TeraMap*) { return 0; }},
      {"a[bc]", "[ab]c", [](const Case&, int, const TeraMap*) { return -1; }},
      {forty, ten, exchanged},
      {thirty_two, ten, as_given},
      {"abc", "a[bx]c", exchanged},
  };
  bool distinguished = false;
  for (int model = 0; model <= 20; ++model) {
    if (!fn(model)) continue;
    for (const auto& c : cases)
      EXPECT_EQ(TeraWord::cmp(c.a.c_str(), c.b.c_str(), map.get(), model, 0),
                c.expected(c, model, map.get()))
          << c.a << " / " << c.b << " model " << model;
    // Some model tells the two orientations of 40 against 10 apart, so the swap is seen.
    distinguished |= exchanged(cases[3], model, map.get()) != as_given(cases[3], model, map.get());
  }
  EXPECT_TRUE(distinguished);
}

TEST_F(TeraWordTest, SequenceDisplays) {
  TeraWord w("abc", map.get(), false);
  AceAttach at;
  char* display = nullptr;
  EXPECT_EQ(w.sequence("", nullptr, 0, &display, &at), 0);
  EXPECT_STREQ(display, "");

  // TABLEAU slots carry the text's own characters (two-byte UTF-8 here), not the token codes.
  auto umap = tera_test::utf8_map();
  TeraWord uw("abe", umap.get(), false);
  AceAttach at2;
  AceAttach at3;
  const unsigned char* t = umap->convert("ab\xC3\xA9", false, &at3);
  char* raw = nullptr;
  int v = uw.word.sequence(t, nullptr, Opt::TABLEAU, &raw, &at3);
  ASSERT_NE(raw, nullptr);
  ASSERT_NE(std::string(raw).find('_'), std::string::npos) << raw;
  EXPECT_EQ(uw.sequence("ab\xC3\xA9", nullptr, Opt::TABLEAU, &display, &at2), v);
  std::string shown = display;
  EXPECT_EQ(shown.size(), std::string(raw).size());
  // Each slot begins with the canonical character of the next text token (e for the folded
  // letter), in place of the first of its blanks.
  for (const char* slot : {"\na___ X", "\nb___   X", "\ne___     X"})
    EXPECT_NE(shown.find(slot), std::string::npos) << slot << "\n" << shown;
}

TEST_F(TeraWordTest, WordMatchEdges) {
  TeraWord w("abc", map.get(), false);
  AceAttach at;
  int start = 7, end = 7;
  const char* edit = nullptr;
  EXPECT_EQ(w.wordMatch("abc", nullptr, &end, 0, &edit, &at), -1);
  EXPECT_EQ(w.wordMatch("abc", &start, nullptr, 0, &edit, &at), -1);
  EXPECT_EQ(w.wordMatch("", &start, &end, 0, &edit, &at), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  EXPECT_STREQ(edit, "");
}

TEST_F(TeraWordTest, LocalizeDecomposes) {
  TeraWord w("abc", map.get(), false);
  const char* texts[] = {"xx  abc yy", "abc", "  ABC!", "zzabd-"};
  for (const char* text : texts) {
    for (int extra : {0, int{Opt::INCL_UNMAP}}) {
      TeraWordResult r;
      ASSERT_EQ(w.localize(text, Opt::FACTOR | Opt::DECOMPOSE | extra, &r), 0) << text;
      ASSERT_NE(r.input_prefix, nullptr);
      std::string joined = std::string(r.input_prefix) + r.input_match + r.input_suffix;
      EXPECT_EQ(joined, text) << extra;
    }
  }
  TeraWordResult r;
  ASSERT_EQ(w.localize("xx abc yy", Opt::FACTOR | Opt::DECOMPOSE, &r), 0);
  EXPECT_STREQ(r.input_match, "abc");
  EXPECT_EQ(r.raw_value, 3);
}

// A failing token level is reported, not turned into a success.
TEST_F(TeraWordTest, LocalizePassesFailures) {
  TeraWord unbuilt(nullptr, map.get(), false);
  TeraWordResult r;
  EXPECT_EQ(unbuilt.localize("abc", 0, &r), -1);
  TeraWord w("abc", map.get(), false);
  EXPECT_EQ(w.localize("abc", 0, nullptr), -1);
}

TEST_F(TeraWordTest, ScanOverTwoWords) {
  TeraWord w("abc", pmap.get(), false);
  AceAttach at;
  const unsigned char* t = pmap->convert("xab|abc", false, &at);
  const int bounds[] = {3, 6};
  int s = 0, e = 0;
  auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  EXPECT_EQ(w.scan("xab|abc", f, 0), w.word.scan(t, f, 0, 6, bounds, s, e));
  s = e = 0;
  EXPECT_EQ(w.scan("xab|abc", nullptr, 0), w.word.scan(t, nullptr, 0, 6, bounds, s, e));
  EXPECT_EQ(w.scan("xab|abc", nullptr, 0), 0);
  AceAttach marks;
  std::string mark = w.scan_mark("xab|abc", 0, &marks);
  EXPECT_FALSE(mark.empty());
  EXPECT_EQ(mark, w.leven_mark("abc", 0, &marks));
  // Texts whose groups the first pass cannot count are not read.
  for (const char* bad : {"ab[c", "ab[]c"}) {
    EXPECT_EQ(w.scan(bad, nullptr, 0), -1) << bad;
    EXPECT_STREQ(w.scan_mark(bad, 0, &marks), "") << bad;
  }
}

TEST_F(TeraWordTest, Mcmp) {
  const char* text = "xabcx yyy";
  EXPECT_EQ(TeraWord::mcmp("-abc -yyy", text, pmap.get(), TeraEval::QUERY, 0), 0);
  int star = TeraWord::mcmp("*abc", text, pmap.get(), TeraEval::QUERY, 0);
  int blank = TeraWord::mcmp("abc", text, pmap.get(), TeraEval::QUERY, 0);
  EXPECT_GT(star, 0);
  // Inside a word the part matches only without its blank.
  EXPECT_GT(star, blank);
  EXPECT_EQ(TeraWord::mcmp("yyy", text, pmap.get(), TeraEval::QUERY, 0),
            TeraWord::mcmp("+yyy", text, pmap.get(), TeraEval::QUERY, 0));
  // A negative part that matches lowers the positive one.
  EXPECT_LT(TeraWord::mcmp("yyy -abc", "abc yyy", pmap.get(), TeraEval::QUERY, 0),
            TeraWord::mcmp("yyy", "abc yyy", pmap.get(), TeraEval::QUERY, 0));
}

TEST_F(TeraWordTest, TeaserWithoutMark) {
  std::string text = "abcdefghijklmnopqrstuvwxyzabcd";
  AceAttach at;
  EXPECT_STREQ(TeraWord::make_teaser(text.c_str(), 0, nullptr, map.get(), nullptr, ">", 10, 0, &at),
               "abcdefg...");
  EXPECT_STREQ(TeraWord::make_teaser(text.c_str(), 0, nullptr, map.get(), "", ">", 0, 0, &at),
               text.c_str());
}

TEST_F(TeraWordTest, TeaserMarksAndTrims) {
  AceAttach at;
  const char* words[] = {"target", "other"};
  struct Case {
    const char* text;
    int n, max_len, context;
    const char* expected;
  };
  const Case cases[] = {
      {"aaaa target bbbb", 1, 0, 0, "aaaa <target> bbbb"},
      // The blank is a token here. First segment: its last context tokens behind "..."; last:
      // its first ones and "...".
      {"aaaaaaaaaa target bbbbbbbbbb", 1, 0, 4, "...aaa <target> bbb..."},
      // a middle segment keeps context/2 tokens on both sides of "..."
      {"target ccccccccccdddd other", 2, 0, 4, "<target> c...d <other>"},
      // max_len counts marks too: the chain ends at the segment that first passes it
      {"aaaa target bbbb", 1, 6, 0, "aaaa <target>..."},
      {"aaaa target bbbb", 1, 18, 0, "aaaa <target> bbbb"},
      {"aaaa target bbbb", 1, 17, 0, "aaaa <target> bbbb..."},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(
        TeraWord::make_teaser(c.text, c.n, words, pmap.get(), "<", ">", c.max_len, c.context, &at),
        c.expected)
        << c.text;
}

// The teaser marks its stages in the time-analysis record: one "next word" per word it places
// (a later word without a good enough match is passed over), then the two closing stages.
TEST_F(TeraWordTest, TeaserStagesInTheTimeAnalysis) {
  time_analysis_reset(0);
  time_analysis_set_restricted(0);
  time_analysis_switch(1, 0);
  labels_recorded();  // drops the START note
  AceAttach at;
  const char* words[] = {"target", "zzzzzz", "other"};
  EXPECT_STREQ(TeraWord::make_teaser("target and other", 3, words, pmap.get(), "<", ">", 0, 0, &at),
               "<target> and <other>");
  EXPECT_EQ(labels_recorded(),
            (std::vector<std::string>{"next word", "next word", "Trimming and counting",
                                      "Concatenating"}));
  // Without an opening mark there are no stages.
  TeraWord::make_teaser("target and other", 3, words, pmap.get(), nullptr, ">", 0, 0, &at);
  EXPECT_TRUE(labels_recorded().empty());
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
}

// A speed figure cannot be checked against a value on a shared machine; what it must do is
// give a usable positive figure each time and leave no timer registered behind it.
TEST_F(TeraWordTest, MeasureSpeedGivesAFigureAndLeavesNoTimer) {
  auto timers = [] {
    std::vector<std::string> names;
    AceTimer::for_all_timers([&](const char* name, AceTimer*) {
      names.emplace_back(name);
      return 0;
    });
    return names;
  };
  const std::vector<std::string> before = timers();
  for (int i = 0; i < 2; ++i) EXPECT_GT(TeraWord::measure_speed(), 0);
  EXPECT_EQ(timers(), before);
}

TEST_F(TeraWordTest, WordOfValuesAndPositions) {
  const char* values[] = {"ab", "cd"};
  TeraWord w(2, values, map.get(), false);
  EXPECT_EQ(tera_test::tokens_of(w.tokens), (std::vector<int>{1, 2, 253, 3, 4}));
  EXPECT_EQ(w.word.word_count, 2);
  unsigned char s[] = {1, 251, 2, 3, 252, 253, 4, 0};
  EXPECT_EQ(TeraWord::get_pos(s, 0), s);
  EXPECT_EQ(TeraWord::get_pos(s, 2), s + 5);
  EXPECT_EQ(TeraWord::get_pos(s, 9), s + 7);
  unsigned char open[] = {1, 251, 2, 0};
  EXPECT_EQ(TeraWord::get_pos(open, 2), nullptr);
}

}  // namespace
