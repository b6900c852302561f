/*
 * Checks how documents turn into the stream of words and postings that an index is built from.
 * Walk builds an id index over document names, puts a reader on top and collects what get_line()
 * hands out; a posting is the document number shifted left, with the word's position in the low
 * bits. Documents are whole files or texts inside a document file, named by file and offset. The
 * tests cover normalising, damaged references, confinement to the directory, extra separators,
 * skip words and phrases. The last one compares the read paths with a simple tokeniser over random
 * texts.
 */
#include "kernel/dime/fulltext/dime_fulltext_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_data_interface.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

struct Word {
  std::string word;
  uint32_t posting;
  uint32_t document;
  // Lets whole walks be compared as vectors, so order, postings and document numbers are checked
  // at once.
  bool operator==(const Word& o) const {
    return word == o.word && posting == o.posting && document == o.document;
  }
};

// Used by the test library to print a word when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Word& w) {
  return out << w.word << "@" << w.document << ":" << w.posting;
}

// The identity map with `seps` made word separators.
std::unique_ptr<TeraMap> separator_map(const char* seps) {
  auto map = std::make_unique<TeraMap>(false);
  // The token class sits above the low byte of a map entry, hence the shift by 8. The cast keeps
  // bytes from 128 up from becoming negative indexes.
  for (const char* p = seps; *p; ++p)
    map->token_map[static_cast<unsigned char>(*p)] = TeraToken::kWordSep << 8;
  return map;
}

// A document reader over `ids` (one record each) in `dir`.
struct Walk {
  // The map is not owned and must outlive the Walk. The reader gets raw pointers to id_reader,
  // bits and lengths, so these are filled first and must not be replaced or resized while it is in
  // use.
  Walk(const std::vector<std::string>& ids, const std::string& dir, const TeraMap* map,
       const char* add_sep = nullptr, const char* ignore = nullptr, int word_limit = 0,
       AceReporter* rep = nullptr) {
    std::vector<edit_test::Line> lines;
    for (size_t i = 0; i < ids.size(); ++i) lines.push_back({ids[i], static_cast<uint32_t>(i + 1)});
    edit_test::VectorReader source(lines);
    EXPECT_GT(index.make(&source, nullptr, 100, TeraAuto::REVERSE, nullptr, nullptr, nullptr), 0);
    id_reader.reset(index.build_reader());
    bits = FulltextBits::of(1 << 10, 0, nullptr);
    // The array is indexed by document number. A single document has number 1, so one entry per id
    // would be too few.
    lengths.assign(ids.size() + 2, 0);
    reader = std::make_unique<DimeFulltextReader>(
        map, dir.c_str(), ignore, id_reader.get(), &bits, rep, nullptr, add_sep, 2, lengths.data(),
        static_cast<uint32_t>(lengths.size()), word_limit);
    // A walk starts with rewind(). Tests that set skip words or a scanner afterwards have to call
    // it again.
    reader->rewind();
  }
  // Every word of a walk; `rc` the walk's end.
  std::vector<Word> all(bool counting, int* rc = nullptr) {
    // Each word is copied into a string, since the pointer from get_line() belongs to the reader.
    // The loop ends on 0 at the normal end and on a negative value after an error, which `rc`
    // tells apart.
    std::vector<Word> out;
    const char* word;
    uint32_t posting, document;
    int subindex, r;
    while ((r = reader->get_line(&word, &posting, &subindex, &document, counting)) > 0)
      out.push_back({word, posting, document});
    if (rc) *rc = r;
    return out;
  }
  // Document numbers come from the id index and need not follow the order in which the ids were
  // given, so tests ask for them here.
  uint32_t doc(const std::string& id) {
    return static_cast<uint32_t>(index.get_internal_id(id.c_str()));
  }

  TeraAuto index;
  std::unique_ptr<TeraAutoReader> id_reader;
  FulltextBits bits;
  std::vector<uint32_t> lengths;
  // Declared last and therefore destroyed first, while the members it points to still exist.
  std::unique_ptr<DimeFulltextReader> reader;
};

void write(const std::string& path, const std::string& bytes) {
  // Binary mode keeps "\r\n" as two bytes on every platform, and writing a std::string keeps zero
  // bytes inside it.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DimeFulltextReader, NormalisesTextsToOneLine) {
  struct Case {
    std::string in, out;
  };
  // A run of blanks, tabs and line feeds becomes one blank, which is dropped at the end of the
  // text but kept at its start. A carriage return vanishes without separating: "a\r\rb" becomes
  // "ab".
  const Case cases[] = {{"a\r\nb\t\tc ", "a b c"},
                        {"  x", " x"},
                        {"\n\n", ""},
                        {"a\r\rb", "ab"},
                        {"a \t\n b", "a b"}};
  for (const auto& c : cases) {
    // normalize() works in place and returns the new length; without the resize the old tail would
    // still hang on the string.
    std::string t = c.in;
    t.resize(static_cast<size_t>(
        DimeFulltextReader::normalize(t.data(), static_cast<int64_t>(t.size()))));
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST(DimeFulltextReader, WordsAndPositionsOfAFile) {
  TempDir dir;
  write(dir.file("a.txt"), "a\r\nb\t\tc ");
  Walk w({"a.txt"}, dir.path().string(), nullptr);
  uint32_t d = w.doc("a.txt");
  const uint32_t shift = static_cast<uint32_t>(w.bits.shift);
  // Positions count from 1, so a low part of 0 is free for other uses.
  std::vector<Word> expected = {
      {"a", d << shift | 1}, {"b", d << shift | 2}, {"c", d << shift | 3}};
  for (auto& e : expected) e.document = d;
  EXPECT_EQ(w.all(false), expected);
  // The stored length is one more than the last position: three words give 4.
  EXPECT_EQ(w.lengths[d], 4u);
}

TEST(DimeFulltextReader, DocumentFileReferences) {
  TempDir dir;
  // The length has to be given because of the zero inside. 19 counts the literal's own closing
  // zero as well, so the file has 19 bytes and its texts start at 0 and 6.
  std::string docs = std::string("first\0second text\0", 19);
  write(dir.file("d.bin"), docs);
  // Byte 41 is a letter: 42 starts no text.
  write(dir.file("long.bin"), std::string(40, 'x') + std::string("\0yz tail\0", 9));
  write(dir.file("x#1a"), "whole file");
  struct Case {
    std::string id;
    int rc;
    std::vector<std::string> words;
    std::string message;
  };
  // An offset is accepted at the file's start or right behind a zero byte. Offset 19 is the end of
  // the file and gives a document without words, while 42 lies beyond it and is an error. In
  // "x#1a" the part behind the # is not a number, so the whole id is a file name.
  const Case cases[] = {
      {"d.bin#0", 0, {"first"}, ""},
      {"d.bin#6", 0, {"second", "text"}, ""},
      {"d.bin#19", 0, {}, ""},
      {"d.bin#3", -1, {}, "Corruption in file"},
      {"long.bin#42", -1, {}, "Implausible offset 42 is not preceded by zero byte"},
      {"long.bin#41", 0, {"yz", "tail"}, ""},
      {"d.bin#42", -1, {}, "Offset 42 larger than file"},
      {"nofile.bin#0", -1, {}, "Cannot open file"},
      {"x#1a", 0, {"x#1a", "whole", "file"}, ""},
  };
  for (const auto& c : cases) {
    CaptureReporter rep;
    // The reader reports to `rep`, from which the expected message is read after the walk.
    Walk w({c.id}, dir.path().string(), nullptr, nullptr, nullptr, 0, &rep);
    int rc;
    std::vector<Word> got = w.all(true, &rc);
    EXPECT_EQ(rc, c.rc) << c.id;
    std::vector<std::string> words;
    for (const auto& g : got) words.push_back(g.word);
    if (c.id == "x#1a") {
      EXPECT_EQ(words, (std::vector<std::string>{"whole", "file"})) << c.id;
    } else {
      EXPECT_EQ(words, c.words) << c.id;
    }
    if (!c.message.empty()) EXPECT_NE(rep.all().find(c.message), std::string::npos) << rep.all();
  }
}

TEST(DimeFulltextReader, MissingUnreadableAndOutsideFilesAreDocumentsWithoutWords) {
  TempDir dir;
  write(dir.file("ok.txt"), "fine words");
  std::filesystem::create_directory(dir.file("sub"));
  write(dir.file("secret"), "secret text");
  std::filesystem::create_directory(dir.file("docs"));
  // The document directory is one level below the temporary one. The file "secret" really exists
  // outside it, so a reader that followed "../secret" would hand out its words.
  std::string base = dir.file("docs");
  write(base + "/ok.txt", "fine words");
  write(base + "/skip.PDF", "ignored words");
  std::filesystem::create_directory(base + "/sub");
  std::string absolute = dir.file("secret");
  CaptureReporter rep;
  // The ignore list matches "skip.PDF" although it holds " pdf " with blanks and in lower case, so
  // blanks and case don't count.
  Walk w({"ok.txt", "missing.txt", "sub", "../secret", absolute, "skip.PDF", "sub/../../secret"},
         base, nullptr, nullptr, " pdf ,doc", 0, &rep);
  int rc;
  std::vector<Word> got = w.all(true, &rc);
  // None of these documents ends the walk, unlike a broken offset in a document file, which
  // returns -1. An unreadable one stays a document with no words.
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].word, "fine");
  EXPECT_EQ(got[1].word, "words");
  std::string log = rep.all();
  EXPECT_NE(log.find("Could not open file"), std::string::npos) << log;
  EXPECT_NE(log.find("is a directory instead of a text file"), std::string::npos) << log;
  EXPECT_NE(log.find("'../secret' leaves the document directory"), std::string::npos) << log;
  EXPECT_NE(log.find("'" + absolute + "' leaves the document directory"), std::string::npos);
  EXPECT_NE(log.find("'sub/../../secret' leaves the document directory"), std::string::npos);
  EXPECT_EQ(log.find("ignored"), std::string::npos);
  struct Case {
    const char* id;
    bool confined;
  };
  // The check looks at path components and not at files. A component ".." is refused even where
  // the path would stay inside, as in "a/../b", and a backslash separates as well. Names that
  // merely begin or end with dots are allowed.
  const Case cases[] = {{"a/b", true},   {"..", false},       {"a/../b", false}, {"/etc/x", false},
                        {"..a/b", true}, {"a\\..\\b", false}, {"a..", true}};
  for (const auto& c : cases) EXPECT_EQ(DimeFulltextReader::is_confined(c.id), c.confined) << c.id;
}

TEST(DimeFulltextReader, AdditionalSeparatorsHandOutTheWordAndItsParts) {
  TempDir dir;
  write(dir.file("a"), "x well-known-fact y");
  // The map makes the hyphen a separator, and listing it as an additional one changes that: the
  // whole word is kept and handed out with its parts.
  auto map = separator_map("-.");
  Walk w({"a"}, dir.path().string(), map.get(), "-");
  uint32_t d = w.doc("a") << w.bits.shift;
  std::vector<Word> got = w.all(false);
  std::vector<std::string> words;
  for (const auto& g : got) words.push_back(g.word);
  // Every run of neighbouring parts is handed out: three parts give six words, the whole one
  // first. They all share position 2, so "y" stands at 3 and word distances remain those of the
  // text.
  EXPECT_EQ(words, (std::vector<std::string>{"x", "well-known-fact", "well", "well-known", "known",
                                             "known-fact", "fact", "y"}));
  for (size_t i = 1; i <= 6; ++i) EXPECT_EQ(got[i].posting, d | 2) << got[i];
  EXPECT_EQ(got.back().posting, d | 3);
  // Without it the hyphen separates.
  Walk plain({"a"}, dir.path().string(), map.get());
  // The five words are x, well, known, fact and y.
  EXPECT_EQ(plain.all(false).size(), 5u);
}

TEST(DimeFulltextReader, WordLimitAndWordCut) {
  TempDir dir;
  std::string longword(70, 'w');
  write(dir.file("a"), "one two three four five");
  write(dir.file("b"), longword);
  // The limit of 3 holds for each document by itself: "a" gives three of its five words, and "b"
  // still gives its one.
  Walk w({"a", "b"}, dir.path().string(), nullptr, nullptr, nullptr, 3);
  std::vector<Word> got = w.all(false);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].word, "three");
  // A word of 70 bytes is cut to 64.
  EXPECT_EQ(got[3].word, std::string(64, 'w'));
  // A UTF-8 character across the 64-byte cut is left out whole.
  auto utf = tera_test::utf8_map();
  // The two-byte character fills bytes 64 and 65, so cutting at 64 would split it. The word ends
  // after 63 bytes, and the "b" behind it is lost too.
  std::string mixed = std::string(63, 'a') + "\xc3\xbc" + "b";
  write(dir.file("c"), mixed);
  Walk u({"c"}, dir.path().string(), utf.get());
  got = u.all(true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].word, std::string(63, 'a'));
}

TEST(DimeFulltextReader, NonAsciiAdditionalSeparatorUnderUtf8Throws) {
  auto utf = tera_test::utf8_map();
  uint32_t length = 0;
  try {
    DimeFulltextReader r(utf.get(), ".", nullptr, nullptr, nullptr, nullptr, nullptr, "-\xc3\xbc",
                         2, &length, 1, 0);
    // Reached only if the constructor doesn't throw.
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Can only use 7-bit ascii as additional separators in utf-8 projects\n");
    // Code 195 is 0xc3, the first byte of the two-byte character; the hyphen before it is plain
    // ASCII and passes.
    EXPECT_EQ(std::string(e.dyn_cond), "code 195 is not allowed: '...\xc3\xbc'\n");
  }
  // Single-byte maps take any byte.
  auto plain = separator_map("");
  EXPECT_NO_THROW(DimeFulltextReader(plain.get(), ".", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     "\xfc", 2, &length, 1, 0));
}

TEST(DimeFulltextReader, SkipWordsComeFirstWithPostingZeroAndTakeNoPositions) {
  TempDir dir;
  write(dir.file("a"), "the cat the hat");
  Walk w({"a"}, dir.path().string(), nullptr);
  TeraBigTree<long long> skip(nullptr, 0);
  *skip.insert("the") = 1;
  // The skip words are handed out at the start of a walk, so the reader has to be rewound after
  // they are set.
  w.reader->set_skip_words(&skip);
  w.reader->rewind();
  uint32_t d = w.doc("a") << w.bits.shift;
  std::vector<Word> got = w.all(false);
  // "the" stands twice in the text but comes once, with document 0, as it belongs to no single
  // document. The other words are numbered as if it were not there: "cat" is 1 and "hat" is 2.
  std::vector<Word> expected = {{"the", 0, 0}, {"cat", d | 1, 1}, {"hat", d | 2, 1}};
  EXPECT_EQ(got, expected);
}

// Multi-word strings found in a text come before its words, each posted at the word gap
// before it but never past the document's last position; a counting walk has none of them.
TEST(DimeFulltextReader, PhrasesOfTheScannerFollowTheirDocumentsWords) {
  TempDir dir;
  write(dir.file("a"), "the kestrel linden stands");
  write(dir.file("b"), "kestrel linden kestrel linden");
  write(dir.file("c"), "x y z kestrel linden");
  Walk w({"a", "b", "c"}, dir.path().string(), nullptr);
  TeraAuto scanner;
  // The second phrase is in none of the texts because "by" never follows "stands"; a part of a
  // phrase must not be reported.
  std::vector<edit_test::Line> phrases = {{"kestrel linden", 0}, {"linden stands by", 0}};
  edit_test::VectorReader phrase_reader(phrases);
  ASSERT_GT(
      scanner.make(&phrase_reader, nullptr, 100, TeraAuto::NO_INFO, nullptr, nullptr, nullptr), 0);
  TeraBigTree<long long> skip(nullptr, 0);
  // Making x, y and z skip words takes away the positions before the phrase in "c", which sets up
  // the case where the word gap exceeds the last position.
  for (const char* word : {"x", "y", "z"}) *skip.insert(word) = 1;
  w.reader->set_skip_words(&skip);
  w.reader->set_multi_scanner(&scanner);
  w.reader->rewind();
  std::vector<Word> counted = w.all(true);
  // A counting walk leaves out the skip words as well as the phrases: four words of "a", four of
  // "b" and two of "c".
  EXPECT_EQ(counted.size(), 10u);
  for (const Word& word : counted) EXPECT_NE(word.word, "kestrel linden");
  EXPECT_EQ(w.lengths[w.doc("c")], 3u);  // two words that are no skip words

  w.reader->rewind();
  const uint32_t a = w.doc("a"), b = w.doc("b"), c = w.doc("c");
  auto at = [&](const char* word, uint32_t d, uint32_t position) {
    return Word{word, d << w.bits.shift | position, d};
  };
  // A phrase is posted at the number of words before it: 1 in "a", 0 and 2 in "b". In "c" the
  // three skip words still count as gaps, giving 3, but the document ends at position 2, so the
  // posting is held at 2.
  const std::vector<Word> expected = {
      {"x", 0, 0},
      {"y", 0, 0},
      {"z", 0, 0},
      at("kestrel linden", a, 1),
      at("the", a, 1),
      at("kestrel", a, 2),
      at("linden", a, 3),
      at("stands", a, 4),
      at("kestrel linden", b, 0),
      at("kestrel linden", b, 2),
      at("kestrel", b, 1),
      at("linden", b, 2),
      at("kestrel", b, 3),
      at("linden", b, 4),
      at("kestrel linden", c, 2),  // at node 3, past the last position
      at("kestrel", c, 1),
      at("linden", c, 2),
  };
  EXPECT_EQ(w.all(false), expected);
  // Without the scanner the same walk has no phrases.
  w.reader->set_multi_scanner(nullptr);
  // Changing the scanner takes a new rewind(), as setting it did.
  w.reader->rewind();
  std::vector<Word> plain;
  for (const Word& word : expected)
    if (word.word != "kestrel linden") plain.push_back(word);
  EXPECT_EQ(w.all(false), plain);
}

// Texts read through the chunked document-file path, the C stream path and the POSIX path all
// give the words a plain tokeniser finds, also while the read chunk adapts.
TEST(DimeFulltextReader, RandomTextsRoundTripThroughEveryReadPath) {
  TempDir dir;
  // The fixed seed makes the texts the same on every run.
  std::mt19937 rng(11);
  // The alphabet mixes separators, control bytes and bytes above 127. The draw below leaves out
  // the literal's closing zero, since a zero byte would end a text early inside the document file.
  const char alphabet[] = "abc xyz\t\r\n\x01\x7f\xc3\xa4-";
  std::vector<std::string> texts;
  for (int i = 0; i < 12000; ++i) {
    // Every 97th text may reach 8999 bytes, the others 39, so the reader meets both short and long
    // texts.
    int len = static_cast<int>(rng() % (i % 97 == 0 ? 9000 : 40));
    std::string t;
    for (int k = 0; k < len; ++k) t += alphabet[rng() % (sizeof alphabet - 1)];
    texts.push_back(t);
  }
  // A second, simpler way to find the words. It shares normalize() with the reader and then splits
  // at blanks and cuts at 64 bytes; with no map, bytes above 127 are ordinary letters.
  auto words_of = [](std::string t) {
    t.resize(static_cast<size_t>(
        DimeFulltextReader::normalize(t.data(), static_cast<int64_t>(t.size()))));
    std::vector<std::string> out;
    size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && t[i] == ' ') ++i;
      size_t from = i;
      while (i < t.size() && t[i] != ' ') ++i;
      if (i > from) out.push_back(t.substr(from, std::min<size_t>(i - from, 64)));
    }
    return out;
  };
  WriteFileCache writer;
  std::vector<std::string> refs;
  std::string docs = dir.file("docs.bin");
  for (const auto& t : texts)
    refs.push_back(std::string("docs.bin#") + writer.put_string(docs.c_str(), t.c_str(), 0));
  // Closed before the reader opens the file, so that all the texts are in it.
  writer.close();
  std::vector<std::string> expected;
  for (const auto& t : texts)
    for (const auto& word : words_of(t)) expected.push_back(word);
  auto normalised = [](std::string t) {
    t.resize(static_cast<size_t>(
        DimeFulltextReader::normalize(t.data(), static_cast<int64_t>(t.size()))));
    return t;
  };
  Walk chunked(refs, dir.path().string(), nullptr);
  std::vector<std::string> kept;
  // Has to be set before the walk, which fills the vector by document number along the way.
  chunked.reader->keep_texts(&kept, -1);
  std::vector<std::string> got;
  for (const auto& g : chunked.all(true)) got.push_back(g.word);
  // The order is compared too, so references written one after the other must also be numbered in
  // that order.
  EXPECT_EQ(got, expected);
  // Shows that the walk really changed the chunk size; otherwise the adapting part would pass
  // untested.
  EXPECT_NE(chunked.reader->read_chunk(), DimeFulltextReader::kInitialChunk);
  // Every text comes back at its reference as the normalised text.
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(kept[chunked.doc(refs[i])], normalised(texts[i])) << i;

  // Whole files, by C streams and by POSIX calls.
  std::vector<std::string> names;
  // The indexes are multiples of 97, up to 4753, and so pick the texts drawn from the long range.
  for (int i = 0; i < 50; ++i) {
    names.push_back("f" + std::to_string(i));
    write(dir.file(names.back()), texts[static_cast<size_t>(i) * 97]);
  }
  for (int low_io : {0, 1}) {
    // The switch selects between the two ways of reading whole files and holds for the whole
    // process.
    AceTracer::set("LOW_IO", low_io);
    Walk files(names, dir.path().string(), nullptr);
    std::vector<std::string> whole;
    files.reader->keep_texts(&whole, -1);
    // Documents come in the id index's order.
    std::vector<std::pair<uint32_t, int>> order;
    // The number comes first in each pair, so sorting brings the files into the order in which the
    // reader visits them.
    for (int i = 0; i < 50; ++i) order.push_back({files.doc(names[static_cast<size_t>(i)]), i});
    std::sort(order.begin(), order.end());
    std::vector<std::string> few_expected;
    for (auto [d, i] : order)
      for (const auto& word : words_of(texts[static_cast<size_t>(i) * 97]))
        few_expected.push_back(word);
    std::vector<std::string> few;
    for (const auto& g : files.all(true)) few.push_back(g.word);
    EXPECT_EQ(few, few_expected) << low_io;
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(whole[files.doc(names[static_cast<size_t>(i)])],
                normalised(texts[static_cast<size_t>(i) * 97]))
          << low_io << " " << i;
  }
  // Puts the switch back for later tests. The loop above has no ASSERT that could leave the test
  // before this line.
  AceTracer::set("LOW_IO", 0);
}

}  // namespace
