// Extra keys of the multi-word build (phrases of aliases, merged words, phrases around skip
// words), the text splitter of records and queries, and the index's listings.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

struct Build {
  TempDir dir;
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  TeraMulti multi;
  CaptureReporter rep;

  int make(const std::vector<std::string>& records, int options, const char* alias_text = nullptr,
           int skip_percent = 0, bool use_auto = false) {
    multi.init(map.get(), ' ', nullptr, use_auto);
    std::string path = dir.file("records.txt");
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < records.size(); ++i)
      out << std::hex << i + 1 << "\t" << records[i] << "\n";
    out.close();
    std::string alias_path;
    if (alias_text) {
      alias_path = dir.file("aliases.txt");
      std::ofstream(alias_path, std::ios::binary) << alias_text;
    }
    return multi.make(path.c_str(), nullptr, ' ', 0, 0, options | TeraMulti::kMakeInfo, nullptr, 0,
                      50, skip_percent, alias_text ? alias_path.c_str() : nullptr, nullptr, nullptr,
                      &rep);
  }
  // Word id of a dictionary text; -1 when absent.
  int word(const std::string& text) const {
    AceAttach arena;
    for (int32_t w = 0; w < multi.num_words(); ++w) {
      const char* t = multi.get_line(static_cast<uint32_t>(w), &arena);
      if (t && text == t) return w;
    }
    return -1;
  }
  // Record ids whose records the word's hit list holds.
  std::set<uint32_t> records_of(const std::string& text) const {
    std::set<uint32_t> out;
    const int w = word(text);
    if (w < 0) return out;
    AceIdMap::Ids ids = multi.hit_lists()->get(static_cast<uint32_t>(w));
    std::vector<uint32_t> numbers;
    if (ids.count > 0 && ids.ids[0] == 0) {
      for (int i = 1; i + 1 < ids.count; i += 2)
        for (uint32_t n = ids.ids[i]; n < ids.ids[i + 1] && n < multi.num_records(); ++n)
          numbers.push_back(n);
    } else {
      numbers.assign(ids.ids, ids.ids + ids.count);
    }
    for (uint32_t n : numbers) {
      AceIdMap::Ids rid = multi.info_handle()->get(n);
      out.insert(rid.ids, rid.ids + rid.count);
    }
    return out;
  }
};

TEST(TeraMultiKeys, AliasPhrasesAreFoundInsideRecords) {
  Build b;
  ASSERT_EQ(b.make({"i love new york", "york minster", "new shoes", "big apple pie"},
                   TeraMulti::kMultiple, "new york\tbig apple\n"),
            0)
      << b.rep.all();
  EXPECT_TRUE(b.multi.flags & TeraMulti::kHasMultiScan);
  ASSERT_NE(b.multi.scanner(), nullptr);
  EXPECT_EQ(b.records_of("new york"), (std::set<uint32_t>{1}));
  EXPECT_EQ(b.records_of("big apple"), (std::set<uint32_t>{4}));
  EXPECT_EQ(b.records_of("york"), (std::set<uint32_t>{1, 2}));
  EXPECT_GE(b.multi.get_max_words(), 5);
}

TEST(TeraMultiKeys, AliasLineWithoutBothSidesIsSkippedWithAWarning) {
  Build b;
  ASSERT_EQ(b.make({"new york"}, 0, "\tnew york\n"), 0) << b.rep.all();
  EXPECT_NE(b.rep.all().find("Skipping line"), std::string::npos) << b.rep.all();
  EXPECT_FALSE(b.multi.flags & TeraMulti::kHasMultiScan);
}

TEST(TeraMultiKeys, MissingAliasFileFailsTheBuild) {
  Build b;
  b.multi.init(b.map.get(), ' ', nullptr, false);
  std::string path = b.dir.file("records.txt");
  std::ofstream(path) << "1\ta b\n";
  EXPECT_EQ(b.multi.make(path.c_str(), nullptr, ' ', 0, 0, TeraMulti::kMakeInfo, nullptr, 0, 50, 0,
                         b.dir.file("absent").c_str(), nullptr, nullptr, &b.rep),
            -1);
  EXPECT_EQ(b.multi.num_records(), 0u);
}

TEST(TeraMultiKeys, MergeEntriesKeysRunsOfWordsUnderTheWordTheySpell) {
  for (bool use_auto : {false, true}) {
    Build b;
    ASSERT_EQ(b.make({"newyork pizza", "new york bagels", "york new"}, TeraMulti::kMergeEntries,
                     nullptr, 0, use_auto),
              0)
        << b.rep.all();
    EXPECT_EQ(b.records_of("newyork"), (std::set<uint32_t>{1, 2})) << use_auto;
    EXPECT_EQ(b.records_of("new"), (std::set<uint32_t>{2, 3})) << use_auto;
    if (!use_auto)
      EXPECT_NE(b.rep.all().find("Deleting speedup automaton for 'Merge Entries' option"),
                std::string::npos);
  }
}

TEST(TeraMultiKeys, SkipWordPhrasesJoinTheNeighbour) {
  AceTracer::set("ADD_SKIPWORD_PHRASES", 1);
  Build b;
  const int rc = b.make({"the cat", "the dog", "a bird the", "the", "cat dog"}, 0, nullptr, 40);
  AceTracer::set("ADD_SKIPWORD_PHRASES", 0);
  ASSERT_EQ(rc, 0) << b.rep.all();
  EXPECT_EQ(b.records_of("the cat"), (std::set<uint32_t>{1}));
  EXPECT_EQ(b.records_of("the dog"), (std::set<uint32_t>{2}));
  EXPECT_EQ(b.records_of("bird the"), (std::set<uint32_t>{3}));
  EXPECT_EQ(b.word("the"), b.word("the"));
  EXPECT_TRUE(b.records_of("the").empty());  // a frequent skip word leads to no record
  EXPECT_NE(b.rep.all().find("additional phrases containing skipwords"), std::string::npos);
}

TEST(TeraMultiKeys, StringSplitTable) {
  struct Case {
    const char* text;
    const char* add_sep;
    std::vector<std::string> words;
    std::vector<int> offsets;
    std::vector<int> group_ends;
  };
  const Case cases[] = {
      {"john smith", nullptr, {"john", "smith"}, {0, 5}, {1, 2}},
      {"  john   smith ", nullptr, {"john", "smith"}, {2, 9}, {1, 1, 1, 2}},
      {"a-b c", "-", {"a", "b", "c"}, {0, 2, 4}, {2, 3}},
      {"a - b", "", {"a", "b"}, {0, 4}, {1, 1, 2}},  // a run without mapped bytes is no word
      {"x1y 42 z", nullptr, {"x1y", "z"}, {0, 7}, {1, 1, 2}},
      {"", nullptr, {}, {}, {}},
  };
  auto map = tera_test::letters_map();
  for (const Case& c : cases) {
    TeraMulti multi(map.get(), ' ', nullptr, false);
    if (c.add_sep) multi.compile_add_sep(c.add_sep, 1);
    std::string text = c.text;
    char* words[16];
    int ends[32], offsets[16], groups = -1;
    const int n = multi.string_split(text.data(), words, 16, ends, &groups, offsets);
    ASSERT_EQ(n, static_cast<int>(c.words.size())) << c.text;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(words[i], c.words[i]) << c.text;
      EXPECT_EQ(offsets[i], c.offsets[i]) << c.text;
    }
    EXPECT_EQ(std::vector<int>(ends, ends + groups), c.group_ends) << c.text;
  }
  TeraMulti multi(map.get(), ' ', nullptr, false);
  std::string text = "a b c d";
  char* words[2];
  EXPECT_EQ(multi.string_split(text.data(), words, 2), 2);
  EXPECT_STREQ(words[1], "b");
}

TEST(TeraMultiKeys, ExtraSeparatorPartsFollowTheWords) {
  auto map = tera_test::letters_map();
  TeraMulti multi(map.get(), ' ', nullptr, false);
  multi.compile_add_sep("-", 2);
  std::string a = "main-street", b = "x";
  char* in[] = {a.data(), b.data()};
  AceAttach arena;
  int total = 0;
  char** all = multi.append_add_sep_words(in, 2, &total, &arena);
  std::vector<std::string> got(all, all + total);
  EXPECT_EQ(got, (std::vector<std::string>{"main-street", "x", "main", "street"}));
  TeraMulti plain(map.get(), ' ', nullptr, false);
  plain.append_add_sep_words(in, 2, &total, &arena);
  EXPECT_EQ(total, 2);
}

TEST(TeraMultiKeys, WordIdsListingsAndWordList) {
  Build b;
  ASSERT_EQ(b.make({"anna berg", "berg", "carl anna anna"}, TeraMulti::kReverseInfo), 0)
      << b.rep.all();
  AceAttach arena;
  uint32_t* ids = nullptr;
  ASSERT_EQ(b.multi.get_word_ids(3, &ids, &arena), 3);
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) texts.push_back(b.multi.get_line(ids[i], &arena));
  EXPECT_EQ(texts, (std::vector<std::string>{"carl", "anna", "anna"}));
  EXPECT_EQ(b.multi.get_word_ids(-1, &ids, &arena), b.multi.num_words());
  EXPECT_EQ(b.multi.get_word_ids(99, &ids, &arena), -1);
  EXPECT_TRUE(b.multi.is_parallelizable());

  CaptureReporter print;
  ASSERT_EQ(b.multi.print_multiword(&print), 0);
  EXPECT_NE(print.all().find("MULTI_WORD STRUCTURE"), std::string::npos);
  EXPECT_NE(print.all().find("singleword: anna"), std::string::npos);
  EXPECT_NE(print.all().find("multiword:  carl anna anna 3"), std::string::npos) << print.all();
  EXPECT_NE(print.all().find("0 singleword:  0 1 -1"), std::string::npos) << print.all();

  const std::string list = b.dir.file("words.txt");
  EXPECT_GT(b.multi.words(list.c_str(), 2), 0);
  std::ifstream in(list);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("\tcarl"), std::string::npos);

  TeraMulti no_info;
  EXPECT_EQ(no_info.get_word_ids(1, &ids, &arena), -1);
}

}  // namespace
