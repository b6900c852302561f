/*
 * Builds full-text indexes over small corpora and compares what they hold with a plain tokeniser
 * written in the test. Built writes the texts to one document file, hands the references to
 * DimeFulltext::make and keeps the index; Oracle works out from the same corpus which postings and
 * skip words must result. occurrences and answers decode an index through the bits of its
 * subindexes, the first for one word, the second as a text for comparing whole indexes. Further
 * tests cover the partition into subindexes, saving and loading, parallel builds and damaged
 * files. Word limit and thread count are process-wide tracer settings, so they are set back after
 * use.
 */
#include "kernel/dime/fulltext/dime_fulltext_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

using Occurrences = std::set<std::pair<uint32_t, uint32_t>>;  // (document, position)

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // anyone reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A corpus: documents (id -> text) and the records that carry them.
struct Corpus {
  std::map<std::string, std::string> texts;
  // An id may stand here several times; its records then share one reference and so one document.
  std::vector<std::string> records;  // the id of every record, in record order
};

// The choices of one build. A skip from 1 to 99 is a percentage of the documents, while 0 and 100
// count no words; a word_limit or cap of 0 sets no limit.
struct Settings {
  int skip = 30;
  std::vector<std::string> skip_file, no_skip_file;
  // These characters join the parts of a word: the whole word is indexed, and its parts are
  // indexed at the same position.
  const char* add_sep = nullptr;
  int word_limit = 0;
  uint32_t cap = 0;
  const char* seps = "";  // map separators besides the blank
  const char* phonetics = nullptr;
};

std::unique_ptr<TeraMap> separator_map(const char* seps) {
  auto map = std::make_unique<TeraMap>(false);
  // The token type belongs above the low byte of a map entry, hence the shift. The cast keeps
  // bytes above 127 from becoming negative indexes.
  for (const char* p = seps; *p; ++p)
    map->token_map[static_cast<unsigned char>(*p)] = TeraToken::kWordSep << 8;
  return map;
}

// Builds the index of a corpus whose documents stand in one document file.
struct Built {
  // Runs the whole build, so a test finds the finished index or the failure in paths. With `in`
  // the files go to a directory shared with other builds, otherwise to one that lives as long as
  // this object.
  Built(const Corpus& corpus, const Settings& s, int options = 0, const TempDir* in = nullptr)
      : dir(in ? *in : own), settings(s) {
    map = separator_map(s.seps);
    WriteFileCache writer;
    std::map<std::string, std::string> ref;
    std::string docs = dir.file("docs.bin");
    for (const auto& [id, text] : corpus.texts)
      ref[id] = std::string("docs.bin#") + writer.put_string(docs.c_str(), text.c_str(), 0);
    // The texts must be on disk before make reads them through the references.
    writer.close();
    std::vector<edit_test::Line> lines;
    for (size_t r = 0; r < corpus.records.size(); ++r)
      lines.push_back({ref[corpus.records[r]], static_cast<uint32_t>(r + 1)});
    // References are unique because each text has its own offset, so the map can be turned round
    // to find the id of a reference.
    for (const auto& [id, r] : ref) ids[r] = id;
    // An empty list writes no file and gives an empty path, which is passed to init as a null
    // pointer.
    auto list = [&](const char* name, const std::vector<std::string>& words) -> std::string {
      if (words.empty()) return "";
      std::string path = dir.file(name), all;
      for (const auto& w : words) all += w + "\n";
      write(path, all);
      return path;
    };
    std::string skip_path = list("skip.txt", s.skip_file);
    std::string no_skip_path = list("noskip.txt", s.no_skip_file);
    EXPECT_EQ(index.init(map.get(), dir.path().string().c_str(), s.phonetics,
                         skip_path.empty() ? nullptr : skip_path.c_str(),
                         no_skip_path.empty() ? nullptr : no_skip_path.c_str(), nullptr, nullptr,
                         s.skip, 1, nullptr, -1, s.add_sep, 2),
              0);
    index.max_subindex_documents = s.cap;
    // The tracer is process-wide: the limit must be in place before make and is cleared after it,
    // or later builds would inherit it.
    AceTracer::set("FULLTEXT_WORD_LIMIT", s.word_limit);
    edit_test::VectorReader reader(lines);
    paths = index.make(&reader, options, nullptr, &rep);
    AceTracer::set("FULLTEXT_WORD_LIMIT", 0);
  }
  // The document number the index gave to a corpus id, found by way of its reference; 0 for an id
  // the corpus does not have.
  uint32_t doc(const std::string& id) const {
    for (const auto& [r, i] : ids)
      if (i == id) return static_cast<uint32_t>(index.id_index().get_internal_id(r.c_str()));
    return 0;
  }

  // Stands before dir, which may refer to it, because members are initialised in the order of
  // their declaration.
  TempDir own;
  const TempDir& dir;
  Settings settings;
  // Stands before index and is therefore destroyed after it; init was given the bare pointer.
  std::unique_ptr<TeraMap> map;
  std::map<std::string, std::string> ids;  // reference -> id
  DimeFulltext index;
  CaptureReporter rep;
  // What make returned: the number of documents plus one, or -1 when the build failed.
  int paths = 0;
};

// What the index holds for a word, decoded through its subindexes' bits.
Occurrences occurrences(const DimeFulltext& index, const std::string& word, bool* skip) {
  Occurrences out;
  *skip = false;
  int path = index.single_index().get_internal_id(word.c_str());
  // An unknown word gives an empty set with skip false, which sets it apart from a skip word.
  if (path <= 0) return out;
  // A word has one key per posting list, and its lists may lie in several subindexes.
  AceIdMap::Ids keys = index.single_index().hit_lists()->get(static_cast<uint32_t>(path));
  for (int k = 0; k < keys.count; ++k) {
    const uint32_t* postings;
    int s;
    int n = index.sub_resolve(keys.ids[k], &postings, &s);
    // Subindexes divide a posting differently between document and position, so it has to be
    // decoded with the bits of its own subindex.
    const FulltextBits& bits = index.get_ft_bits(s);
    for (int p = 0; p < n; ++p) {
      // A posting of 0 is the mark of a skip word and stands for no occurrence.
      if (postings[p] == 0) {
        *skip = true;
        continue;
      }
      out.insert({bits.document(postings[p]), bits.position(postings[p])});
    }
  }
  return out;
}

// The reader's rules written plainly: the words of every document with their positions.
struct Oracle {
  std::map<std::string, Occurrences> words;
  std::set<std::string> skip;

  // Takes only the settings and the document numbers from the build; words, positions and skip
  // words come from the corpus, so that the index is not compared with itself.
  Oracle(const Built& b, const Corpus& corpus) {
    const Settings& s = b.settings;
    bool sep[256] = {};
    sep[' '] = true;
    for (const char* p = s.seps; *p; ++p) sep[static_cast<unsigned char>(*p)] = true;
    char add[256] = {};
    if (s.add_sep)
      for (const char* p = s.add_sep; *p; ++p) {
        // An additional separator no longer ends a word, even if the map makes it a separator:
        // with "-" the text "well-known" stays one word and is split into parts further down.
        sep[static_cast<unsigned char>(*p)] = false;
        add[static_cast<unsigned char>(*p)] = 1;
      }
    auto split = [&](std::string t) {
      // normalize works in place and returns the new length, so the string is cut to it before
      // splitting.
      t.resize(static_cast<size_t>(
          DimeFulltextReader::normalize(t.data(), static_cast<int64_t>(t.size()))));
      std::vector<std::string> out;
      size_t i = 0;
      while (i < t.size()) {
        while (i < t.size() && sep[static_cast<unsigned char>(t[i])]) ++i;
        size_t from = i;
        while (i < t.size() && !sep[static_cast<unsigned char>(t[i])]) ++i;
        // Longer words are cut to 64 bytes: "the" followed by 70 letters L has 73 bytes and is
        // indexed by its first 64.
        if (i > from) out.push_back(t.substr(from, std::min<size_t>(i - from, 64)));
      }
      return out;
    };
    // Keyed by document number, so the walks below go through the documents in the order of the
    // index.
    std::map<uint32_t, std::vector<std::string>> docs;
    for (const auto& [id, text] : corpus.texts) docs[b.doc(id)] = split(text);
    std::set<std::string> no_skip(s.no_skip_file.begin(), s.no_skip_file.end());
    if (s.skip >= 1 && s.skip <= 99) {
      // Documents, not occurrences, are counted: a word standing five times in one text counts
      // once. The word limit applies here to all words of a text, as the skip words are not known
      // yet.
      std::map<std::string, std::set<uint32_t>> in;
      uint32_t last = 0;
      for (const auto& [d, ws] : docs)
        for (size_t k = 0;
             k < ws.size() && (s.word_limit == 0 || k < static_cast<size_t>(s.word_limit)); ++k) {
          in[ws[k]].insert(d);
          last = d;
        }
      // The base is the highest document number that has a word, and the division rounds down: 10
      // documents at 30 percent give 3, so a word in 4 documents is skipped and one in 3 is kept.
      long long threshold = static_cast<long long>(last) * s.skip / 100;
      for (const auto& [w, ds] : in)
        if (static_cast<long long>(ds.size()) > threshold && !no_skip.count(w)) skip.insert(w);
    }
    // Words of the skip file count as skip words even if no text holds them; the no-skip file wins
    // over both sources.
    for (const auto& w : s.skip_file)
      if (!no_skip.count(w)) skip.insert(w);
    for (const auto& [d, ws] : docs) {
      uint32_t position = 0;
      for (const auto& w : ws) {
        // Skip words are passed over before the limit is tested and the position advanced. With
        // "the" skipped, "the cat" has cat at position 1, and a limit of 7 admits seven kept
        // words.
        if (skip.count(w)) continue;
        if (s.word_limit > 0 && position >= static_cast<uint32_t>(s.word_limit)) break;
        ++position;
        words[w].insert({d, position});
        // Parts share the position of their whole word: "well-known" at position 3 puts "well" and
        // "known" at 3 too. The set absorbs a part that repeats within the word.
        if (s.add_sep) {
          AceAttach arena;
          int count = 0;
          char** parts = tera_partition(w.c_str(), &count, add, 2, false, &arena);
          for (int i = 0; i < count; ++i)
            if (!skip.count(parts[i])) words[parts[i]].insert({d, position});
        }
      }
    }
  }
};

// With a phonetic transform: whether some code joined the documents of several words.
bool expect_matches_oracle(const Built& b, const Oracle& oracle, const std::string& what) {
  // Compares postings word by word. A kept word must not carry the skip mark, and its frequency
  // counts documents, so several positions in one text add only one.
  for (const auto& [w, occ] : oracle.words) {
    bool skip;
    EXPECT_EQ(occurrences(b.index, w, &skip), occ) << what << " word " << w;
    EXPECT_FALSE(skip) << what << " " << w;
    std::set<uint32_t> docs;
    for (auto [d, p] : occ) docs.insert(d);
    int path = b.index.single_index().get_internal_id(w.c_str());
    EXPECT_EQ(b.index.document_frequency(path), docs.size()) << what << " " << w;
  }
  // A skip word stays in the index with a valid number and the skip mark, but without occurrences
  // and with document frequency 0.
  for (const auto& w : oracle.skip) {
    bool skip;
    EXPECT_TRUE(occurrences(b.index, w, &skip).empty()) << what << " " << w;
    EXPECT_TRUE(skip) << what << " skip word " << w;
    int path = b.index.single_index().get_internal_id(w.c_str());
    EXPECT_GT(path, 0) << what << " " << w;
    EXPECT_EQ(b.index.document_frequency(path), 0u);
  }
  // A document's items are the words it contains.
  std::map<uint32_t, std::vector<uint32_t>> items;
  for (const auto& [w, occ] : oracle.words) {
    auto path = static_cast<uint32_t>(b.index.single_index().get_internal_id(w.c_str()));
    // The occurrences are sorted by document, so comparing with the last item is enough to enter a
    // word once however many positions it has there.
    for (auto [d, p] : occ)
      if (items[d].empty() || items[d].back() != path) items[d].push_back(path);
  }
  TeraStringHook strings = b.index.get_string_hook();
  for (int d = 1; d <= b.index.num_documents(); ++d) {
    AceAttach arena;
    uint32_t* got = nullptr;
    int n = b.index.get_items(static_cast<uint32_t>(d), &got, &arena);
    std::vector<uint32_t> want = items[static_cast<uint32_t>(d)];
    // The expected items were gathered in the order of the words' spelling, while get_items
    // returns them by ascending word number.
    std::sort(want.begin(), want.end());
    // A negative count is taken as an empty list, so that a failure shows up as a mismatch instead
    // of an invalid range.
    EXPECT_EQ(std::vector<uint32_t>(got, got + std::max(n, 0)), want) << what << " document " << d;
    for (int i = 0; i < n; ++i)
      EXPECT_STREQ(strings(got[i], &arena), b.index.get_item(static_cast<int>(got[i]), &arena));
  }
  // Nothing else stands in the index.
  std::set<std::string> all;
  for (const auto& [w, o] : oracle.words) all.insert(w);
  all.insert(oracle.skip.begin(), oracle.skip.end());
  // Word numbers start at 1, so num_words is one more than the number of words. Together with the
  // checks above this excludes surplus words.
  EXPECT_EQ(static_cast<size_t>(b.index.num_words()), all.size() + 1) << what;
  // The phonetic frequency counts the documents of every word sharing the code.
  if (!b.settings.phonetics) return false;
  std::unique_ptr<TeraTransform> code(TeraTransform::factory(b.settings.phonetics));
  EXPECT_TRUE(code);
  if (!code) return false;
  // A word for which the transform returns null gets the empty code, whose expected frequency is
  // 0.
  auto code_of = [&](const std::string& w) {
    AceAttach arena;
    char* c = code->code(w.c_str(), &arena);
    return std::string(c ? c : "");
  };
  std::map<std::string, std::set<uint32_t>> by_code;
  // Skip words take part too: they bring no documents of their own but share the frequency of kept
  // words with the same code.
  for (const auto& w : all) {
    auto& docs = by_code[code_of(w)];
    auto it = oracle.words.find(w);
    if (it != oracle.words.end())
      for (auto [d, p] : it->second) docs.insert(d);
  }
  bool merged = false;  // some code joins the documents of several words
  for (const auto& w : all) {
    std::string c = code_of(w);
    size_t expected = c.empty() ? 0 : by_code[c].size();
    int path = b.index.single_index().get_internal_id(w.c_str());
    EXPECT_EQ(b.index.phonetic_frequency(path), expected) << what << " " << w << " code " << c;
    // A frequency above the word's own shows that another word with the same code contributed
    // documents.
    merged |= expected > b.index.document_frequency(path);
  }
  return merged;
}

// Makes texts of 0 to max_words words, so empty documents occur as well. With long_words, about
// one word in fifty grows beyond the 64 bytes at which words are cut.
Corpus random_corpus(std::mt19937& rng, int documents, int max_words, bool long_words) {
  static const char* vocabulary[] = {"the", "a",   "of",  "cat", "dog", "well-known", "x-y-z",
                                     "run", "sun", "tea", "b.c", "zz",  "q",          "on-off"};
  Corpus c;
  for (int d = 0; d < documents; ++d) {
    std::string text;
    int n = static_cast<int>(rng() % static_cast<unsigned>(max_words + 1));
    for (int k = 0; k < n; ++k) {
      // Zipf-like: low indexes far more often.
      size_t v = std::min<size_t>(rng() % 14, rng() % 14);
      // The smaller of two draws from 14 gives index 0 in 27 of 196 cases and index 13 in 1 of
      // 196, so the first words become frequent enough to pass a skip threshold.
      text += vocabulary[v];
      if (long_words && rng() % 50 == 0) text += std::string(70, 'L');
      // Tabs and line ends are no separators of the map; they divide words because the text is
      // normalised first.
      text += (rng() % 7 == 0) ? "\r\n" : (rng() % 5 == 0 ? "\t" : " ");
    }
    c.texts["doc" + std::to_string(d)] = text;
  }
  for (const auto& [id, t] : c.texts) {
    // One to three records per document, shuffled below, so that record order differs from the
    // order of the ids.
    int copies = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < copies; ++k) c.records.push_back(id);
  }
  std::shuffle(c.records.begin(), c.records.end(), rng);
  return c;
}

// Each setting is built over three random corpora and compared in full with the oracle. The fixed
// seed makes the corpora repeatable.
TEST(DimeFulltextIndex, PostingsMatchAPlainTokeniserOnRandomCorpora) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    Settings settings;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", Settings{}});
  {
    Settings s;
    s.skip = 40;
    // "sun" stands in both files and must be kept, and "absent" is in no text but must still be
    // entered as a skip word.
    s.skip_file = {"cat", "sun", "absent"};
    s.no_skip_file = {"the", "sun"};
    cases.push_back({"skip files", s});
  }
  {
    Settings s;
    s.add_sep = "-";
    // The dash is both a map separator and an additional one, and the latter must win; the dot
    // stays a plain separator, so "b.c" gives two words.
    s.seps = "-.";
    s.skip = 0;
    cases.push_back({"additional separators", s});
  }
  {
    Settings s;
    s.word_limit = 7;
    s.cap = 3;
    s.seps = ".";
    cases.push_back({"subindexes and word limit", s});
  }
  {
    // Byte-compared words (no map separators) with parts and a word limit.
    Settings s;
    s.add_sep = "-";
    s.cap = 2;
    // "well" occurs in the texts only as a part of "well-known", so this checks that a skipped
    // part is left out while its whole word is kept.
    s.skip_file = {"well"};
    cases.push_back({"parts of byte-compared words", s});
    Settings t;
    t.word_limit = 5;
    t.skip = 0;
    t.cap = 3;
    cases.push_back({"word limit without skip words", t});
  }
  {
    Settings s;
    s.cap = 3;
    s.skip = 40;
    s.skip_file = {"dog"};
    s.phonetics = "SOUNDEX";
    cases.push_back({"phonetic", s});
  }
  {
    Settings s;
    s.cap = 2;
    s.skip = 100;
    s.add_sep = "-";
    s.seps = "-";
    cases.push_back({"many subindexes", s});
  }
  for (const auto& c : cases) {
    bool merged = false;
    for (int round = 0; round < 3; ++round) {
      // Five to 24 documents: more than the caps of 2 and 3, so several subindexes arise, but at
      // most 12, well under the 32 allowed. The last round adds the long words.
      Corpus corpus = random_corpus(rng, 5 + static_cast<int>(rng() % 20), 30, round == 2);
      Built b(corpus, c.settings);
      ASSERT_EQ(b.paths, static_cast<int>(corpus.texts.size()) + 1) << c.name << b.rep.all();
      if (c.settings.cap) EXPECT_GT(b.index.num_subindexes(), 1) << c.name;
      Oracle oracle(b, corpus);
      merged |= expect_matches_oracle(b, oracle, c.name);
      // Every document's length fits its subindex, and every record finds its document.
      for (const auto& [id, text] : corpus.texts) EXPECT_GT(b.doc(id), 0u);
    }
    // Without a transform nothing can be merged. With one, at least one round must have joined
    // words, or the phonetic comparison would have shown nothing; in Soundex "the" and "tea" share
    // T000.
    EXPECT_EQ(merged, c.settings.phonetics != nullptr) << c.name;
  }
}

// Ten documents: "four" stands in four of them, "three" in three, "rare" in one.
Corpus ten_documents() {
  Corpus c;
  for (int d = 0; d < 10; ++d) {
    std::string text = "rare" + std::to_string(d);
    if (d < 4) text += " four";
    if (d < 3) text += " three";
    c.texts["d" + std::to_string(d)] = text;
    c.records.push_back("d" + std::to_string(d));
  }
  return c;
}

TEST(DimeFulltextIndex, SkipWordsByThresholdAndByFile) {
  struct Case {
    const char* name;
    int skip;
    std::vector<std::string> skip_file, no_skip_file;
    std::set<std::string> expected;
    // Whether the build has to count words before distributing them, recognised below by the line
    // with the total number of index words.
    bool counting_walk;
  };
  // Ten documents at 30 percent give a threshold of 3: "four" stands in 4 documents and is
  // skipped, "three" in 3 and is kept. In the last case "three" is in both files and stays.
  const Case cases[] = {
      {"threshold 3 of 10", 30, {}, {}, {"four"}, true},
      {"no-skip keeps a frequent word", 30, {}, {"four"}, {}, true},
      {"skip 0 counts nothing", 0, {}, {}, {}, false},
      {"skip 100 counts nothing", 100, {"three"}, {}, {"three"}, false},
      {"file and no-skip file", 0, {"three", "rare1"}, {"three"}, {"rare1"}, false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.skip = c.skip;
    s.skip_file = c.skip_file;
    s.no_skip_file = c.no_skip_file;
    Corpus corpus = ten_documents();
    Built b(corpus, s);
    ASSERT_EQ(b.paths, 11) << c.name;
    Oracle oracle(b, corpus);
    // The oracle's skip words are held against sets written by hand, since an error common to
    // oracle and index would otherwise pass unnoticed.
    EXPECT_EQ(oracle.skip, c.expected) << c.name;
    expect_matches_oracle(b, oracle, c.name);
    EXPECT_EQ(b.rep.all().find("Total Number of Index Words") != std::string::npos, c.counting_walk)
        << c.name;
    EXPECT_NE(b.rep.all().find("Number of Skip Words " + std::to_string(c.expected.size())),
              std::string::npos)
        << c.name << b.rep.all();
  }
}

TEST(DimeFulltextIndex, OneIdForAllRecordsIsOneDocument) {
  Corpus c;
  c.texts["same"] = "one text";
  for (int r = 0; r < 5; ++r) c.records.push_back("same");
  Built b(c, Settings{});
  EXPECT_EQ(b.paths, 2);
  EXPECT_EQ(b.index.num_documents(), 1);
  uint32_t d = b.doc("same");
  // The five records hang on the one document as its hit list.
  AceIdMap::Ids records = b.index.id_index().hit_lists()->get(d);
  EXPECT_EQ(records.count, 5);
  // A document's length is its number of words plus one, here 2 + 1.
  EXPECT_EQ(b.index.average_length(), 3);
}

// A corpus without records still builds: make returns 0 + 1, and the average length is 0 although
// there are no documents to divide by.
TEST(DimeFulltextIndex, EmptyFieldHasAverageLengthZero) {
  Corpus c;
  Built b(c, Settings{});
  EXPECT_EQ(b.paths, 1) << b.rep.all();
  EXPECT_EQ(b.index.num_documents(), 0);
  EXPECT_EQ(b.index.average_length(), 0);
}

TEST(DimeFulltextIndex, FailuresOfTheBuild) {
  DimeFulltext index;
  // init accepts a missing file location; it is make that throws, once it needs the document
  // files.
  EXPECT_SETUP(index.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 30, 1,
                          nullptr, -1, nullptr, 2));
  edit_test::VectorReader ids({{"a", 1}});
  try {
    EXPECT_SETUP(index.make(&ids, 0, nullptr, nullptr));
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "(E) Error: No file location for fulltext resources defined.");
  }
  // A reference into a document file at an offset that starts no text.
  TempDir dir;
  write(dir.file("d.bin"), std::string("abc\0def\0", 8));
  // The file holds texts at offsets 0 and 4, so offset 2 points into the middle of "abc".
  edit_test::VectorReader bad({{"d.bin#2", 1}});
  CaptureReporter rep;
  EXPECT_SETUP(index.init(nullptr, dir.path().string().c_str(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, 30, 1, nullptr, -1, nullptr, 2));
  EXPECT_THROW((void)index.make(&bad, 0, nullptr, &rep), AceException);
  // With skip 30 the bad reference is met while words are counted; with skip 0 nothing is counted
  // and it must be refused when they are distributed.
  EXPECT_SETUP(index.init(nullptr, dir.path().string().c_str(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0, 1, nullptr, -1, nullptr, 2));
  EXPECT_THROW((void)index.make(&bad, 0, nullptr, &rep), AceException);
  EXPECT_EQ(index.init(nullptr, ".", "NO_SUCH_CODE", nullptr, nullptr, nullptr, nullptr, 30, 1,
                       nullptr, -1, nullptr, 2),
            -1);
}

TEST(DimeFulltextIndex, KeptTextsAndSourceTransform) {
  Corpus c;
  c.texts["a"] = "First\ttext\r\n of a";
  c.texts["b"] = "another one";
  c.records = {"a", "b"};
  Built b(c, Settings{}, DimeFulltext::kKeepTexts);
  ASSERT_EQ(b.paths, 3);
  AceAttach arena;
  std::string ref_a;
  for (const auto& [r, id] : b.ids)
    if (id == "a") ref_a = r;
  const char* text = b.index.get_plain_text(ref_a.c_str(), &arena);
  ASSERT_NE(text, nullptr);
  // The kept text is the normalised one: the tab becomes a blank, and the line end with the blank
  // after it becomes a single blank.
  EXPECT_STREQ(text, "First text of a");
  EXPECT_EQ(b.index.get_plain_text("unknown", &arena), nullptr);
  EXPECT_EQ(b.index.get_num_items(), b.index.num_words());

  // Ids through a source transform are texts, not paths: "../x" is no file to refuse.
  DimeFulltext stem;
  // No file location is given, as a source transform makes the ids themselves the texts to index.
  ASSERT_EQ(stem.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1,
                      "STEM_EN", -1, nullptr, 2),
            0);
  edit_test::VectorReader ids({{"running dogs", 1}, {"../x", 2}});
  CaptureReporter quiet;
  ASSERT_EQ(stem.make(&ids, 0, nullptr, &quiet), 3);
  // Finding "dog" for "running dogs" shows that the transform was applied.
  EXPECT_GT(stem.single_index().get_internal_id("dog"), 0);
  EXPECT_GT(stem.single_index().get_internal_id("../x"), 0);
}

// Every line of a build goes to the caller's reporter, the kept texts' table too: a silent
// caller is never overruled by the process default.
TEST(DimeFulltextIndex, KeptTextsBuildReportsToTheCaller) {
  Corpus c;
  c.texts["a"] = "first text";
  c.texts["b"] = "another one";
  c.records = {"a", "b"};
  // Has to be in place before the build to catch whatever goes to the default reporter.
  CaptureDefault def;
  Built b(c, Settings{}, DimeFulltext::kKeepTexts);
  ASSERT_EQ(b.paths, 3);
  EXPECT_EQ(def.all(), "");
  EXPECT_NE(b.rep.all().find("Making array"), std::string::npos) << b.rep.all();
}

// Why a partition is not valid (empty when it is): every document's positions must fit its
// subindex's position bits, the documents of each subindex its document bits, and the ranks
// must cover every document once. Plain loops: a million documents are checked.
std::string partition_fault(const std::vector<uint32_t>& lengths, int word_limit,
                            const std::vector<uint32_t>& sizes,
                            const std::vector<uint32_t>& order) {
  // Slot 0 belongs to no document, so n is one more than the number of documents.
  uint32_t n = static_cast<uint32_t>(lengths.size());
  // The length that counts for the position bits: a word limit caps what a long document can need.
  auto limited = [&](uint32_t d) {
    uint32_t len = lengths[d];
    return word_limit > 0 ? std::min<uint32_t>(len, static_cast<uint32_t>(word_limit)) : len;
  };
  if (sizes.size() > 32) return "more than 32 subindexes";
  // An empty order means one subindex whose postings hold the document number directly; its size
  // is n, slot 0 included.
  if (order.empty()) {
    if (sizes != std::vector<uint32_t>{n}) return "single subindex without all documents";
    FulltextBits b = FulltextBits::of(n, 0, nullptr);
    for (uint32_t d = 1; d < n; ++d) {
      if (limited(d) > static_cast<uint32_t>(b.mask_lo)) return "length beyond the position bits";
      if (b.document((d << b.shift) | 1) != d) return "document bits";
    }
    return "";
  }
  // The order must name each slot exactly once, or a document would be lost or stand in two
  // subindexes.
  std::vector<bool> seen(n, false);
  for (uint32_t d : order) {
    if (d >= n || seen[d]) return "length order is no permutation";
    seen[d] = true;
  }
  uint64_t offset = 0;
  for (uint32_t size : sizes) {
    // A subindex numbers its documents from 1, and the order, read from the subindex's offset,
    // leads back to the real number: with offset 5, local document 2 is order[7].
    FulltextBits b = FulltextBits::of(size, static_cast<int32_t>(offset), order.data());
    for (uint32_t local = 1; local <= size; ++local) {
      uint32_t d = order[static_cast<uint32_t>(offset) + local];
      // Positions after the first lie below the length, so the largest to be stored is length - 1;
      // it must fit the mask and come back unchanged next to the document.
      uint32_t last = limited(d) > 0 ? limited(d) - 1 : 0;  // the largest position
      if (last > static_cast<uint32_t>(b.mask_lo)) return "length beyond the position bits";
      if (b.document((local << b.shift) | last) != d ||
          b.position((local << b.shift) | last) != last)
        return "posting does not decode";
    }
    offset += size;
  }
  // The sizes count real documents only, hence n - 1 without slot 0.
  return offset == n - 1u ? "" : "sizes do not cover the documents";
}

TEST(DimeFulltextIndex, PartitionOfSyntheticLengthMaps) {
  struct Case {
    const char* name;
    uint32_t documents, length, extra_length;
    int word_limit;
    bool single;
  };
  // A posting has 32 bits. A million documents need 20 of them, which leaves 12 for positions up
  // to 4095: length 4001 fits in one subindex, 5001 does not, and the word limit of 4000 makes it
  // fit again.
  const Case cases[] = {
      {"1M documents of 4000 words", 1000000, 4001, 0, 0, true},
      {"one document of 5000 words more", 1000000, 4001, 5001, 0, false},
      {"the same with word limit 4000", 1000000, 4001, 5001, 4000, true},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> lengths(c.documents + 1 + (c.extra_length ? 1 : 0), 0);
    std::mt19937 rng(3);
    for (uint32_t d = 1; d <= c.documents; ++d) lengths[d] = 1 + rng() % c.length;
    // Random lengths might stay below the maximum, so one document is given it for certain.
    lengths[c.documents] = c.length;
    if (c.extra_length) lengths.back() = c.extra_length;
    std::vector<uint32_t> sizes, order;
    int S = DimeFulltext::plan_partition(lengths.data(), static_cast<uint32_t>(lengths.size()),
                                         c.word_limit, &sizes, &order);
    ASSERT_GT(S, 0) << c.name;
    EXPECT_EQ(S == 1 && order.empty(), c.single) << c.name << " " << S;
    EXPECT_EQ(partition_fault(lengths, c.word_limit, sizes, order), "") << c.name;
  }
  // Random length maps, some with huge documents, partition validly or refuse.
  std::mt19937 rng(9);
  for (int round = 0; round < 300; ++round) {
    uint32_t n = 2 + rng() % 3000;
    std::vector<uint32_t> lengths(n, 0);
    int kind = round % 3;
    // Three kinds of length take turns: up to 100, one more than a power of two up to 2^27, and up
    // to 20 million. The cap is set in odd rounds, so each kind is tried with and without it.
    for (uint32_t d = 1; d < n; ++d)
      lengths[d] = kind == 0 ? 1 + rng() % 100
                             : (kind == 1 ? 1 + (1u << (rng() % 28)) : 1 + rng() % 20000000);
    std::vector<uint32_t> sizes, order;
    uint32_t cap = round % 2 ? 1 + rng() % 50 : 0;
    int S = DimeFulltext::calculate_buckets(lengths.data(), n, 0, &sizes, &order, cap);
    // A negative result is a refusal, which is allowed here; what is accepted must be valid.
    if (S < 0) continue;
    EXPECT_EQ(partition_fault(lengths, 0, sizes, order), "") << "round " << round;
  }
}

TEST(DimeFulltextIndex, MoreThan32SubindexesFailTheBuild) {
  std::vector<uint32_t> lengths(200, 10);
  lengths[0] = 0;
  std::vector<uint32_t> sizes, order;
  // 199 documents in subindexes of at most 5 would need 40 of them, beyond the 32 allowed.
  EXPECT_EQ(DimeFulltext::calculate_buckets(lengths.data(), 200, 0, &sizes, &order, 5), -1);
  EXPECT_LE(sizes.size(), 32u);
  // The build reports it and fails.
  Corpus c;
  for (int d = 0; d < 40; ++d) {
    c.texts["d" + std::to_string(d)] = "w";
    c.records.push_back("d" + std::to_string(d));
  }
  Settings s;
  // One document per subindex asks for 40 subindexes, so make itself has to give up.
  s.cap = 1;
  Built b(c, s);
  EXPECT_EQ(b.paths, -1);
  EXPECT_NE(b.rep.all().find("more than 32 subindexes"), std::string::npos) << b.rep.all();
  EXPECT_EQ(b.index.num_subindexes(), 0);
}

// Every lookup the index answers, for comparing two indexes.
std::string answers(const DimeFulltext& index) {
  std::ostringstream out;
  out << index.num_subindexes() << " " << index.key_bits() << " " << index.average_length() << " "
      << index.num_documents() << " " << index.num_words() << "\n";
  // The permutation is written only as present or absent, because its address differs between
  // equal indexes.
  for (int s = 0; s < index.num_subindexes(); ++s) {
    const FulltextBits& b = index.get_ft_bits(s);
    out << "bits " << b.bits << " " << b.shift << " " << b.mask_hi << " " << b.mask_lo << " "
        << b.offset << " " << (b.perm != nullptr) << " size " << index.subindex_size(s) << "\n";
  }
  AceAttach arena;
  // Words are listed by number, so two indexes give the same text only if they also numbered their
  // words alike.
  for (int path = 1; path < index.num_words(); ++path) {
    char* word = index.get_item(path, &arena);
    out << (word ? word : "?") << " df " << index.document_frequency(path) << " pdf "
        << index.phonetic_frequency(path) << ":";
    AceIdMap::Ids keys = index.single_index().hit_lists()->get(static_cast<uint32_t>(path));
    for (int k = 0; k < keys.count; ++k) {
      const uint32_t* postings;
      int s;
      int n = index.sub_resolve(keys.ids[k], &postings, &s);
      for (int p = 0; p < n; ++p)
        out << " " << index.get_ft_bits(s).document(postings[p]) << "/"
            << index.get_ft_bits(s).position(postings[p]);
    }
    out << "\n";
  }
  for (int d = 1; d <= index.num_documents(); ++d) {
    char* id = index.get_id_string(static_cast<uint32_t>(d), &arena);
    out << "doc " << (id ? id : "?") << " " << index.length_of(static_cast<uint32_t>(d)) << "\n";
  }
  return out.str();
}

// Words that compare as bytes are distributed from the first walk's words; a map that makes an
// unused byte a separator compares through the map and walks the documents again. Both give
// the same index.
TEST(DimeFulltextIndex, KeptFirstWalkAndSecondWalkGiveTheSameIndex) {
  std::mt19937 rng(31);
  struct Case {
    const char* name;
    Settings settings;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", Settings{}});
  {
    Settings s;
    s.add_sep = "-";
    s.cap = 3;
    s.skip = 40;
    s.skip_file = {"tea", "absent"};
    s.no_skip_file = {"a"};
    cases.push_back({"parts, skip files, subindexes", s});
    Settings t;
    t.word_limit = 6;
    t.cap = 2;
    cases.push_back({"word limit with skip words", t});
  }
  for (const auto& c : cases) {
    Corpus corpus = random_corpus(rng, 25, 30, true);
    TempDir shared;
    Built bytes(corpus, c.settings, 0, &shared);
    Settings mapped = c.settings;
    // The byte 2 occurs in no text, so the extra separator changes how words are compared but not
    // which words there are.
    mapped.seps = "\x02";
    Built through_map(corpus, mapped, 0, &shared);
    ASSERT_GT(bytes.paths, 0) << c.name;
    EXPECT_EQ(answers(bytes.index), answers(through_map.index)) << c.name;
  }
}

TEST(DimeFulltextIndex, SaveAndLoadGiveTheSameAnswers) {
  std::mt19937 rng(21);
  // The first pass saves one subindex without phonetics, the second about ten subindexes with
  // them, so both layouts of the file are covered.
  for (uint32_t cap : {0u, 3u}) {
    Corpus corpus = random_corpus(rng, 30, 25, false);
    Settings s;
    s.cap = cap;
    s.phonetics = cap ? "SOUNDEX" : nullptr;
    s.add_sep = "-";
    s.seps = "-";
    Built b(corpus, s, DimeFulltext::kKeepTexts);
    ASSERT_GT(b.paths, 0);
    std::string path = b.dir.file("index.bin");
    ASSERT_GE(b.index.dump(path.c_str(), nullptr), 0);
    // Taken from the built index and used for both load modes, reading and mapping.
    std::string expected = answers(b.index);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      DimeFulltext loaded;
      // load returns the same count as make did, the documents plus one.
      ASSERT_EQ(loaded.load(path.c_str(), mode, nullptr), b.paths) << mode;
      EXPECT_EQ(answers(loaded), expected) << mode;
      for (int sidx = 0; sidx < loaded.num_subindexes(); ++sidx) {
        const FulltextBits& x = loaded.get_ft_bits(sidx);
        const FulltextBits& y = b.index.get_ft_bits(sidx);
        EXPECT_EQ(x.bits, y.bits);
        EXPECT_EQ(x.shift, y.shift);
        EXPECT_EQ(x.mask_hi, y.mask_hi);
        EXPECT_EQ(x.mask_lo, y.mask_lo);
        EXPECT_EQ(x.offset, y.offset);
        EXPECT_EQ(x.perm == nullptr, y.perm == nullptr);
      }
      for (const auto& [r, id] : b.ids) {
        AceAttach arena;
        const char* a = loaded.get_plain_text(r.c_str(), &arena);
        const char* e = b.index.get_plain_text(r.c_str(), &arena);
        // Checked first, because a null text on both sides would otherwise count as equal.
        ASSERT_TRUE(a && e);
        EXPECT_STREQ(a, e);
      }
      EXPECT_EQ(std::memcmp(loaded.split_table(), b.index.split_table(), 256), 0);
    }
  }
}

TEST(DimeFulltextIndex, ParallelBuildSavesTheSameBytes) {
  std::mt19937 rng(17);
  Corpus corpus = random_corpus(rng, 60, 30, false);
  Settings s;
  s.cap = 4;
  std::string saved[2];
  int k = 0;
  TempDir shared;  // the same document directory, saved in both
  for (int threads : {1, 4}) {
    AceTracer::set("NUM_THREADS_FULLTEXT_MAKE", threads);
    Built b(corpus, s, 0, &shared);
    // Sixty documents at four per subindex give more subindexes than threads, so the threads have
    // to share out the work.
    ASSERT_GT(b.index.num_subindexes(), 4);
    std::string path = b.dir.file("index.bin");
    ASSERT_GE(b.index.dump(path.c_str(), nullptr), 0);
    // Read at once, as the second build saves to the same path.
    saved[k++] = slurp(path);
  }
  // Puts the process-wide thread setting back for the tests that follow.
  AceTracer::set("NUM_THREADS_FULLTEXT_MAKE", 0);
  // Rules out that two empty files pass as equal.
  EXPECT_GT(saved[0].size(), 100u);
  EXPECT_TRUE(saved[0] == saved[1]);
}

// Offset of the subindex count in a saved index: stamp, flags, five strings, skip, max_stored.
size_t subindex_count_offset(const std::string& bytes) {
  // Skips stamp and flags, 4 bytes each. A string is a length on a 4-byte boundary and, unless
  // empty, its bytes from the next 8-byte boundary: with length 5 at offset 8, the bytes start at
  // 16, end at 21, and the next length stands at 24.
  size_t at = 8;
  for (int i = 0; i < 5; ++i) {
    at = (at + 3) / 4 * 4;
    uint32_t len;
    std::memcpy(&len, bytes.data() + at, 4);
    at += 4;
    if (len) at = (at + 7) / 8 * 8 + len;
  }
  at = (at + 3) / 4 * 4;
  // Passes the two 4-byte numbers that stand before the count.
  return at + 8;
}

TEST(DimeFulltextIndex, DamagedFilesAreRefusedAndLeaveTheIndexEmpty) {
  std::mt19937 rng(23);
  Corpus corpus = random_corpus(rng, 12, 10, false);
  Settings s;
  s.cap = 3;
  Built b(corpus, s);
  std::string path = b.dir.file("index.bin");
  ASSERT_GE(b.index.dump(path.c_str(), nullptr), 0);
  const std::string good = slurp(path);
  // What an index without content answers; a refused load must leave exactly this.
  const std::string empty = answers(DimeFulltext());
  size_t at = subindex_count_offset(good);
  uint32_t count, key_bits;
  std::memcpy(&count, good.data() + at, 4);
  std::memcpy(&key_bits, good.data() + at + 4, 4);
  // Confirms that the computed offset really hits the count and the key bits before they are
  // patched.
  ASSERT_EQ(count, static_cast<uint32_t>(b.index.num_subindexes()));
  ASSERT_EQ(key_bits, static_cast<uint32_t>(b.index.key_bits()));
  auto patched = [&](size_t offset, uint32_t value) {
    std::string bytes = good;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  std::vector<std::pair<std::string, std::string>> damaged = {
      {"33 subindexes", patched(at, 33)},
      {"key bits not of the count", patched(at + 4, key_bits + 1)},
      {"count without key bits", patched(at, 1)},
  };
  // The cuts fall in the header, right before the subindex count, in the middle of the data and 9
  // bytes before the end.
  for (size_t cut : {size_t{5}, at, good.size() / 3, good.size() / 2, good.size() - 9})
    damaged.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  CaptureDefault quiet;
  for (const auto& [what, bytes] : damaged) {
    write(path, bytes);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      DimeFulltext loaded;
      // The index is initialised first, so load meets an object already in use and not a fresh
      // one.
      EXPECT_SETUP(loaded.init(nullptr, "elsewhere", nullptr, nullptr, nullptr, nullptr, nullptr, 5,
                               0, nullptr, -1, nullptr, 2));
      EXPECT_LT(loaded.load(path.c_str(), mode, nullptr), 0) << what;
      EXPECT_EQ(answers(loaded), empty) << what;
    }
  }
  // Flipped bytes anywhere: a load either fails and keeps nothing, or answers consistently.
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    // The first four bytes stay as they are, so that the change lands behind the stamp. The
    // exclusive or with 1 to 255 is sure to alter the byte.
    size_t where = 4 + rng() % (bytes.size() - 4);
    bytes[where] = static_cast<char>(bytes[where] ^ (1 + rng() % 255));
    write(path, bytes);
    DimeFulltext loaded;
    // A changed byte may lie where load accepts any value, so success is allowed; then all lookups
    // must still run to their end.
    if (loaded.load(path.c_str(), AceWrap::kMap, nullptr) < 0)
      EXPECT_EQ(answers(loaded), empty) << where;
    else
      answers(loaded);
  }
}
}  // namespace
