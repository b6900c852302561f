// Aliases of a full-text field: an alias finds the documents of its defining string, a word or a
// phrase of several words, in every call mode, with and without phonetics, and after a save.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;

const std::vector<std::string> kTexts = {
    "the kestrel linden stands by the meadow",  // 0: the phrase
    "a kestrel flew over the linden",           // 1: its words apart
    "linden kestrel in the other order",        // 2
    "a heron waded in the pond",                // 3: a single-word source
    "kestrel linden kestrel linden again",      // 4: the phrase twice, at the start
    "nothing of the kind",                      // 5
};
const char* kAliases = "kestrel linden\tbirdtree2\nheron\tegret3\n";

// Text i at record i + 1, in a document file of its own directory, with the alias file beside.
struct Docs {
  explicit Docs(const std::vector<std::string>& texts = kTexts) {
    WriteFileCache writer;
    std::string path = dir.file("docs.bin");
    for (uint32_t i = 0; i < texts.size(); ++i)
      lines.push_back(
          {std::string("docs.bin#") + writer.put_string(path.c_str(), texts[i].c_str(), 0), i + 1});
    writer.close();
    std::ofstream(dir.file("aliases.txt"), std::ios::binary) << kAliases;
  }
  // A FULLTEXT method over the texts; `aliases` adds the alias file.
  std::unique_ptr<DimeFulltextMethod> method(bool aliases, const char* more = "",
                                             const TeraMap* map = nullptr) {
    auto m = std::make_unique<DimeFulltextMethod>();
    std::string options = std::string("-skip 0 -file_loc ") + dir.path().string() + " " + more;
    if (aliases) options += " -alias_file " + dir.file("aliases.txt");
    EXPECT_EQ(m->configure_build_options(options.c_str(), map), 0);
    edit_test::VectorReader reader(lines);
    made = m->make(&reader, 0, &rep, "TEXT");
    return m;
  }
  TempDir dir;
  CaptureReporter rep;
  std::vector<edit_test::Line> lines;
  int made = 0;
};

// The texts whose records a lookup finds.
std::set<size_t> texts_of(DastBaseMethod& m, const char* query, C::Call call) {
  std::set<size_t> out;
  for (const auto& [text, cand] : method_test::lookup(m, query, call))
    for (uint32_t id : cand.ids) out.insert(id - 1);
  return out;
}

const C::Call kCalls[] = {C::APPROX, C::COMPLETE, C::DETECT0, C::DETECT};

TEST(DimeFulltextAlias, AliasFindsTheDocumentsOfItsWordOrPhrase) {
  Docs docs;
  auto m = docs.method(true);
  ASSERT_EQ(docs.made, static_cast<int>(kTexts.size())) << docs.rep.all();
  const std::set<size_t> phrase = {0, 4}, heron = {3};
  for (C::Call call : kCalls) {
    EXPECT_EQ(texts_of(*m, "birdtree2", call), phrase) << call;
    EXPECT_EQ(texts_of(*m, "egret3", call), heron) << call;
    EXPECT_EQ(texts_of(*m, "heron", call), heron) << call;
  }
  // The ranked search finds the phrase as its source's phrase query does, and the words alone
  // still find every document that holds them.
  EXPECT_EQ(texts_of(*m, "\"kestrel linden\"", C::APPROX), phrase);
  EXPECT_EQ(texts_of(*m, "kestrel linden", C::APPROX), (std::set<size_t>{0, 1, 2, 4}));
  EXPECT_EQ(texts_of(*m, "+birdtree2", C::APPROX), phrase);
  EXPECT_EQ(texts_of(*m, "=kestrel", C::APPROX), (std::set<size_t>{0, 1, 2, 4}));
  EXPECT_EQ(texts_of(*m, "+birdtree2 +meadow", C::APPROX), std::set<size_t>{0});
  EXPECT_EQ(docs.rep.all().find("WARNING"), std::string::npos) << docs.rep.all();

  // Without the alias file the alias words are unknown.
  Docs plain;
  auto none = plain.method(false);
  for (C::Call call : kCalls) {
    EXPECT_TRUE(texts_of(*none, "birdtree2", call).empty()) << call;
    EXPECT_TRUE(texts_of(*none, "egret3", call).empty()) << call;
  }
}

// A multi-word alias finds its phrase wherever the phrase's words stand, whatever separators
// stand beside or between them: the documents its source's phrase query finds.
TEST(DimeFulltextAlias, PhraseTouchingPunctuationIsFound) {
  const std::vector<std::string> texts = {
      "a kestrel linden, there", "the kestrel linden.",   "(kestrel linden) it is",
      "kestrel, linden",         "kestrel-linden stands", "kestrel linden",
      "kestrel\nlinden",         "linden kestrel",        "a kestrel and a linden"};
  Docs docs(texts);
  auto m = docs.method(true);
  ASSERT_EQ(docs.made, static_cast<int>(texts.size())) << docs.rep.all();
  const std::set<size_t> phrase = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(texts_of(*m, "\"kestrel linden\"", C::APPROX), phrase);
  for (C::Call call : kCalls) EXPECT_EQ(texts_of(*m, "birdtree2", call), phrase) << call;
}

TEST(DimeFulltextAlias, PhoneticSpellingsOfAnAliasFindItsDocuments) {
  Docs docs;
  auto m = docs.method(true, "-phonetics SOUNDEX");
  ASSERT_EQ(docs.made, static_cast<int>(kTexts.size())) << docs.rep.all();
  // Sound-alike spellings too far from the alias words for the edits: found through the codes.
  for (C::Call call : {C::APPROX, C::DETECT0}) {
    EXPECT_EQ(texts_of(*m, "byrdtry", call), (std::set<size_t>{0, 4})) << call;
    EXPECT_EQ(texts_of(*m, "ekrat", call), std::set<size_t>{3}) << call;
    EXPECT_EQ(texts_of(*m, "birdtree2", call), (std::set<size_t>{0, 4})) << call;
  }
}

// Per document of the index, the positions of every word's postings in list order.
std::map<std::pair<int, uint32_t>, std::vector<uint32_t>> positions_by_word(
    const DimeFulltext& index) {
  std::map<std::pair<int, uint32_t>, std::vector<uint32_t>> out;
  for (int path = 1; path < index.num_words(); ++path) {
    AceIdMap::Ids keys = index.single_index().hit_lists()->get(static_cast<uint32_t>(path));
    for (int k = 0; k < keys.count; ++k) {
      const uint32_t* list;
      int s;
      int n = index.sub_resolve(keys.ids[k], &list, &s);
      for (int p = 0; p < n; ++p)
        if (list[p] != 0)
          out[{path, index.get_ft_bits(s).document(list[p])}].push_back(
              index.get_ft_bits(s).position(list[p]));
    }
  }
  return out;
}

// Under a field map that folds letters and gives the blank no token, the phrase is found in
// any case, the alias in any case finds it, and it is the word of the same tokens: a document
// holding both keeps its postings ascending.
TEST(DimeFulltextAlias, PhraseIsFoundThroughTheFieldsMap) {
  auto map = tera_test::letters_map();
  Docs docs({"The Kestrel Linden stands", "kestrel LINDEN", "a kestrel flew over the linden",
             "a heron", "Linden Kestrel", "kestrellinden a b kestrel linden"});
  auto m = docs.method(true, "", map.get());
  ASSERT_EQ(docs.made, 6) << docs.rep.all();
  for (C::Call call : kCalls) {
    EXPECT_EQ(texts_of(*m, "birdtree2", call), (std::set<size_t>{0, 1, 5})) << call;
    EXPECT_EQ(texts_of(*m, "BirdTree", call), (std::set<size_t>{0, 1, 5})) << call;
    EXPECT_EQ(texts_of(*m, "Egret", call), std::set<size_t>{3}) << call;
  }
  for (const auto& [word_document, positions] : positions_by_word(m->index())) {
    for (size_t i = 1; i < positions.size(); ++i)
      EXPECT_LT(positions[i - 1], positions[i])
          << "word " << word_document.first << " document " << word_document.second;
  }
}

TEST(DimeFulltextAlias, SavedIndexAnswersTheAliasesAlike) {
  Docs docs;
  for (const char* more : {"", "-phonetics SOUNDEX", "-store_text -enable_suffix"}) {
    auto m = docs.method(true, more);
    ASSERT_GT(docs.made, 0) << docs.rep.all();
    for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
      method_test::Loaded l = method_test::round_trip(*m, mode);
      ASSERT_EQ(l.rc, static_cast<int>(kTexts.size()) + 1) << more << " " << mode;
      for (const char* q : {"birdtree2", "egret3", "byrdtry", "kestrel", "+birdtree2 meadow"})
        for (C::Call call : kCalls)
          EXPECT_EQ(method_test::lookup(*l.method, q, call), method_test::lookup(*m, q, call))
              << q << " " << call << " " << more << " " << mode;
      EXPECT_EQ(texts_of(*l.method, "birdtree2", C::APPROX), (std::set<size_t>{0, 4})) << more;
    }
  }
}

// The phrase stands in the single-word index as a word of its own, posted at the word gap
// before it; documents holding its words apart do not have it.
TEST(DimeFulltextAlias, PhraseIsPostedWhereItStands) {
  Docs docs;
  auto m = docs.method(true);
  const DimeFulltext& index = m->index();
  int path = index.single_index().get_internal_id("kestrel linden");
  ASSERT_GT(path, 0);
  EXPECT_EQ(index.document_frequency(path), 2u);
  std::set<std::pair<size_t, uint32_t>> postings;
  AceIdMap::Ids keys = index.single_index().hit_lists()->get(static_cast<uint32_t>(path));
  for (int k = 0; k < keys.count; ++k) {
    const uint32_t* list;
    int s;
    int n = index.sub_resolve(keys.ids[k], &list, &s);
    for (int p = 0; p < n; ++p)
      for (size_t t = 0; t < kTexts.size(); ++t)
        if (index.get_ft_bits(s).document(list[p]) ==
            static_cast<uint32_t>(index.id_index().get_internal_id(docs.lines[t].text.c_str())))
          postings.insert({t, index.get_ft_bits(s).position(list[p])});
  }
  EXPECT_EQ(postings, (std::set<std::pair<size_t, uint32_t>>{{0, 1}, {4, 0}, {4, 2}}));
  // The words themselves keep their own positions.
  EXPECT_EQ(index.document_frequency(index.single_index().get_internal_id("kestrel")), 4u);
}

// The records an index's ranked search finds.
std::set<uint32_t> records_of(const DimeFulltext& index, const char* query, C::Call call) {
  TeraResult result(query, 0, 100000, 255, nullptr);
  EXPECT_EQ(call == C::APPROX ? index.recall(&result, call, nullptr)
                              : index.recall_single(&result, call, nullptr),
            0);
  std::set<uint32_t> out;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      const int n = c.get(&ids);
      for (int i = 0; i < n; ++i) out.insert(ids[i]);
    }
  return out;
}

// Phrases whose words are skip words are still found, also in a text of nothing else, and
// their postings follow the documents into any subindex.
TEST(DimeFulltextAlias, PhrasesOfSkipWordsInEverySubindex) {
  Docs docs;
  std::vector<edit_test::Line> lines = docs.lines;
  WriteFileCache writer;
  const std::string file = docs.dir.file("more.bin");
  std::vector<std::string> more;
  for (int i = 0; i < 12; ++i)
    more.push_back(std::string(static_cast<size_t>(i + 1), 'x') +
                   (i % 3 ? " kestrel filler linden" : " filler kestrel linden"));
  more.push_back("kestrel linden");  // the last text: its phrase comes after all words
  for (const std::string& text : more)
    lines.push_back({std::string("more.bin#") + writer.put_string(file.c_str(), text.c_str(), 0),
                     static_cast<uint32_t>(lines.size() + 1)});
  writer.close();
  std::ofstream(docs.dir.file("skip.txt"), std::ios::binary) << "kestrel\nlinden\n";
  std::set<uint32_t> want = {1, 5, static_cast<uint32_t>(lines.size())};  // texts 0 and 4
  for (size_t i = 0; i < 12; ++i)
    if (i % 3 == 0) want.insert(static_cast<uint32_t>(kTexts.size() + 1 + i));
  for (uint32_t cap : {0u, 3u}) {
    DimeFulltext index;
    ASSERT_EQ(index.init(nullptr, docs.dir.path().string().c_str(), nullptr,
                         docs.dir.file("skip.txt").c_str(), nullptr, nullptr, nullptr, 0, 1,
                         nullptr, -1, nullptr, 2),
              0);
    index.max_subindex_documents = cap;
    edit_test::VectorReader reader(lines);
    TeraAliasFileReader aliases(docs.dir.file("aliases.txt").c_str());
    CaptureReporter rep;
    ASSERT_EQ(index.make(&reader, 0, &aliases, &rep), static_cast<int>(lines.size()) + 1)
        << rep.all();
    EXPECT_EQ(index.num_subindexes() > 1, cap > 0) << cap;
    EXPECT_EQ(records_of(index, "birdtree2", C::APPROX), want) << cap;
    EXPECT_EQ(records_of(index, "birdtree2", C::DETECT0), want) << cap;
    // The skip words themselves find nothing.
    EXPECT_TRUE(records_of(index, "kestrel", C::DETECT0).empty()) << cap;
  }
}

// An alias reader from a list of (first, second) entries.
class ListAliasReader : public TeraAliasReader {
 public:
  explicit ListAliasReader(std::vector<std::pair<const char*, const char*>> entries)
      : entries_(std::move(entries)) {}
  int read_entry(const char** source, const char** target, int* quality,
                 int64_t* position) override {
    if (next_ >= entries_.size()) return 0;
    *source = entries_[next_].first;
    *target = entries_[next_].second;
    if (quality) *quality = 0;
    *position = static_cast<int64_t>(++next_);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    ++rewinds;
    return 0;
  }
  int rewinds = 0;

 private:
  std::vector<std::pair<const char*, const char*>> entries_;
  size_t next_ = 0;
};

std::set<std::string> keys_of(TeraBigTree<long long>& tree) {
  std::set<std::string> out;
  tree.root->action([&out](const char* key, long long*) {
    if (*key) out.insert(key);
    return 0LL;
  });
  return out;
}

TEST(DimeFulltextAlias, MultiwordAliasesAreTheFirstStringsOrLoneSecondOnes) {
  ListAliasReader reader({{"kestrel linden", "birdtree2"},
                          {"heron", "grey heron"},  // a first string decides alone
                          {nullptr, "reed warbler"},
                          {"kestrel linden", "other"},  // collected once
                          {"a|b", "c"}});
  TeraBigTree<long long> tree(nullptr, 1);
  EXPECT_EQ(DimeFulltext::get_multiword_aliases(&reader, &tree, ' '), 2);
  EXPECT_EQ(keys_of(tree), (std::set<std::string>{"kestrel linden", "reed warbler"}));
  EXPECT_EQ(reader.rewinds, 1);
  const char *first, *second;
  int64_t position;
  EXPECT_EQ(reader.read_entry(&first, &second, nullptr, &position), 1);
  EXPECT_STREQ(first, "kestrel linden");
  // Another separator, and no reader.
  TeraBigTree<long long> bars(nullptr, 1);
  EXPECT_EQ(DimeFulltext::get_multiword_aliases(&reader, &bars, '|'), 1);
  EXPECT_EQ(keys_of(bars), std::set<std::string>{"a|b"});
  EXPECT_EQ(DimeFulltext::get_multiword_aliases(nullptr, &bars, ' '), 0);
  // An entry without second string fails.
  ListAliasReader broken({{"kestrel linden", "birdtree2"}, {"heron", nullptr}});
  TeraBigTree<long long> none(nullptr, 1);
  CaptureDefault capture;
  EXPECT_EQ(DimeFulltext::get_multiword_aliases(&broken, &none, ' '), -1);
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
}

}  // namespace
