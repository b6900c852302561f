/*
 * Exercises the tera line readers and alias readers through their shared calling pattern: a
 * positive result carries an entry, 0 ends the input and a negative result fails one entry while
 * later calls may still succeed. Small stub readers, in-memory texts and files in a temporary
 * directory supply the input. Helper loops drain a reader into plain values (text, id and
 * position, or source, target, quality and line), which are compared with hand-written lists or
 * with a result computed by simpler means. Several tests then rewind and read again, since a
 * reader must drop its half-read state as well as move back. Error text is checked through a
 * CaptureDefault that exists before the failing call.
 */
#include "kernel/tera/store/tera_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/store/tera_big_tree.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

// Lines "w0".."w<n-1>" with ids 10, 20, ...; line 2 fails once per pass when `flaky`.
class CountingReader : public TeraReader {
 public:
  CountingReader(int n, bool rewindable, bool flaky)
      : n_(n), rewindable_(rewindable), flaky_(flaky) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= n_) return 0;
    if (flaky_ && next_ == 2 && !failed_) {
      failed_ = true;
      return -1;
    }
    // The text is kept in a member so that the pointer handed out stays valid after the return.
    // The next successful call overwrites it, so callers that keep a string must copy it.
    text_ = "w" + std::to_string(next_);
    *s = text_.c_str();
    *id = static_cast<uint32_t>(10 * (next_ + 1));
    *pos = next_++;
    return 1;
  }
  int rewind() override {
    // Falls back on the base class to act as a reader that cannot start over; for_each is expected
    // to turn that into -1.
    if (!rewindable_) return TeraReader::rewind();
    next_ = 0;
    // Without this reset a second pass would run without the failure, and passes would differ.
    failed_ = false;
    return 0;
  }

 private:
  int n_;
  int next_ = 0;
  bool rewindable_, flaky_, failed_ = false;
  std::string text_;
};

// A reader over fixed (string, id) lines; a null string stands for a null line.
class ListReader : public TeraReader {
 public:
  struct Line {
    // Not owned: the strings behind these pointers must outlive the reader.
    const char* text;
    uint32_t id;
  };
  explicit ListReader(std::vector<Line> lines) : lines_(std::move(lines)) {}
  // Positions start at 100, so the third line has position 102. That keeps them apart from line
  // indexes starting at 0, and a test can tell which number a reader passed on. A null text still
  // returns 1 with its id and position.
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= lines_.size()) return 0;
    *s = lines_[next_].text;
    *id = lines_[next_].id;
    *pos = static_cast<long long>(100 + next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }

 private:
  std::vector<Line> lines_;
  size_t next_ = 0;
};

// Line reader whose line `null_at` comes without text.
class HoledLines : public AceReader {
 public:
  HoledLines(std::vector<std::string> lines, int null_at)
      : lines_(std::move(lines)), null_at_(null_at) {}
  long long read_line(const char** text, long long* line_number) override {
    if (next_ >= lines_.size()) return -1;
    if (line_number) *line_number = static_cast<long long>(next_);
    const std::string& l = lines_[next_];
    *text = static_cast<int>(next_) == null_at_ ? nullptr : l.c_str();
    ++next_;
    // The null line reports the length of its hidden string, 10 for "00000002\tb", and not an
    // error. The reader on top can recognise it only by the null pointer.
    return static_cast<long long>(l.size());
  }

 private:
  std::vector<std::string> lines_;
  int null_at_;
  size_t next_ = 0;
};

// Holds a copy of the text, because a reader may reuse its buffer on the next call. The comparison
// and the stream operator let EXPECT_EQ compare whole vectors and print the entries that differ.
struct Got {
  std::string text;
  uint32_t id;
  long long position;
  bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "(" << g.text << ", " << g.id << ", " << g.position << ")";
}

std::vector<Got> read_all(TeraReader* reader) {
  std::vector<Got> out;
  const char* s;
  uint32_t id;
  long long pos;
  // Only 0 ends the loop. Failed lines are skipped without a trace, so tests that care about them
  // call get_line themselves; a reader that failed forever would never leave this loop.
  for (int rc; (rc = reader->get_line(&s, &id, &pos)) != 0;)
    if (rc > 0) out.push_back({s ? s : "<null>", id, pos});
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the file can be opened as soon
  // as the function returns. Binary mode keeps "\r\n" and "\n" exactly as given.
  std::ofstream(path, std::ios::binary) << text;
}

// "a" -> "a|b|c", "x" -> "x|y", "bad" -> no result, else the text itself.
class StubTransform : public TeraTransform {
 public:
  // The alternatives come back as one string joined by "|", attached to the caller's arena;
  // splitting them is the work of TeraTransformReader. A null result stands for a text that cannot
  // be transformed.
  char* code(const char* text, AceAttach* arena) const override {
    std::string t = text;
    if (t == "bad") return nullptr;
    if (t == "a") return arena->attach("a|b|c");
    if (t == "x") return arena->attach("x|y");
    return arena->attach(text);
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new StubTransform; }
};

}  // namespace

TEST(TeraReaderStream, ForEachRewindsAndSums) {
  CountingReader reader(4, true, true);
  TeraReaderStream stream(&reader);
  std::vector<std::string> seen;
  long long sum = stream.for_each([&](const char* s, uint32_t id) {
    seen.emplace_back(s);
    return static_cast<int>(id);
  });
  EXPECT_EQ(sum, 10 + 20 + 30 + 40);
  EXPECT_EQ(seen, (std::vector<std::string>{"w0", "w1", "w2", "w3"}));
  // A second walk starts again at the first line.
  EXPECT_EQ(stream.for_each([](const char*, uint32_t) { return 1; }), 4);

  CountingReader empty(0, true, false);
  EXPECT_EQ(TeraReaderStream(&empty).for_each([](const char*, uint32_t) { return 1; }), 0);
  CaptureDefault capture;
  CountingReader fixed(3, false, false);
  // A failed rewind gives -1, which keeps it apart from the 0 of an empty reader just above.
  EXPECT_EQ(TeraReaderStream(&fixed).for_each([](const char*, uint32_t) { return 1; }), -1);
  EXPECT_NE(capture.all().find("delegate->rewind()"), std::string::npos) << capture.all();
  EXPECT_EQ(fixed.get_estimate(), TeraReader::kDefaultEstimate);
}

TEST(TeraStandardReader, WordListLines) {
  struct Case {
    const char* line;
    const char* text;
    uint32_t id;  // kLine: the line number
  };
  // A marker for the expected id, replaced by the line's index in the loop below. It works because
  // no case has this value as its real id.
  constexpr uint32_t kLine = 0xDEAD;
  // An id counts only when a tab follows: "abc" is made of hex digits but stays a text. Digits are
  // read up to the first other character, so "12zz" gives 0x12, and the text begins after the
  // first tab, so later tabs belong to it. A missing id, 0 and ffffffff are all replaced by the
  // line number.
  const Case cases[] = {
      {"0000002a\tabc", "abc", 42},   {"abc", "abc", kLine},          {"00000000\tz", "z", kLine},
      {"ffffffff\tw", "w", kLine},    {"0000002a\ta\tb", "a\tb", 42}, {"", "", kLine},
      {"7fffffff\t", "", 0x7fffffff}, {"12zz\tq", "q", 0x12},         {"\tlead", "lead", kLine},
      {"FF\tupper", "upper", 255},
  };
  std::string text;
  for (const auto& c : cases) text += std::string(c.line) + "\n";
  AceInput input(text.data(), 0);
  TeraStandardReader reader(&input, 16);
  // The estimate is negative until a line has been read; after the ten lines it is the last
  // position.
  EXPECT_EQ(reader.get_estimate(), -1000000);
  std::vector<Got> got = read_all(&reader);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t id = cases[i].id == kLine ? static_cast<uint32_t>(i) : cases[i].id;
    EXPECT_EQ(got[i], (Got{cases[i].text, id, static_cast<long long>(i)})) << cases[i].line;
  }
  // The tenth line is at position 9.
  EXPECT_EQ(reader.get_estimate(), 9);
  // Base 10 reads the same digits differently and stops at the first hex letter.
  uint32_t id = 0;
  // In base 16 the same digits would give 66. In the "4a" case below, the scan stops at "a" with
  // id 4 and still finds the text after the tab.
  EXPECT_STREQ(TeraStandardReader::scan("0042\tx", &id, 10), "x");
  EXPECT_EQ(id, 42u);
  EXPECT_STREQ(TeraStandardReader::scan("4a\tx", &id, 10), "x");
  EXPECT_EQ(id, 4u);
}

// An id that does not fit in 32 bits is refused with its line; it never wraps onto the id of
// another line. The largest one that fits is read.
TEST(TeraStandardReader, IdsBeyond32BitsAreRefused) {
  // Read as hex, the first id keeps only 1 in its low 32 bits, which is the id of the last line,
  // so wrapping would show up as a clash. The third has sixteen digits but fits, because leading
  // zeros add nothing: the value decides, not the number of digits.
  std::string text = "1000000001\ta\nFFFFFFFE\tb\n00000000FFFFFFFE\tc\n123456789abcdef0\td\n1\te\n";
  AceInput input(text.data(), 0);
  TeraStandardReader reader(&input, 16);
  CaptureDefault capture;
  const char* s;
  uint32_t id;
  long long pos;
  EXPECT_EQ(reader.get_line(&s, &id, &pos), -1);
  ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
  EXPECT_STREQ(s, "b");
  EXPECT_EQ(id, 0xFFFFFFFEu);
  ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
  EXPECT_EQ(id, 0xFFFFFFFEu);
  EXPECT_EQ(reader.get_line(&s, &id, &pos), -1);
  ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
  EXPECT_STREQ(s, "e");
  EXPECT_EQ(id, 1u);
  // Compared as a whole, so the good lines in between must write nothing. Line numbers in the
  // messages count from 0.
  EXPECT_EQ(capture.all(),
            "Error reading tera file, line 0: id '1000000001' does not fit in 32 bits\n"
            "Error reading tera file, line 3: id '123456789abcdef0' does not fit in 32 bits\n");
  uint32_t scanned = 7;
  EXPECT_EQ(TeraStandardReader::scan("4294967296\tx", &scanned, 10), nullptr);
  // scan itself accepts the largest 32-bit value. Treating ffffffff as "no id" happens in
  // get_line, as the word list cases show.
  EXPECT_STREQ(TeraStandardReader::scan("4294967295\tx", &scanned, 10), "x");
  EXPECT_EQ(scanned, 4294967295u);
}

TEST(TeraStandardReader, NullLineFailsAndReadingGoesOn) {
  HoledLines lines({"00000001\ta", "00000002\tb", "00000003\tc"}, 1);
  TeraStandardReader reader(&lines, 16);
  CaptureDefault capture;
  const char* s;
  uint32_t id;
  long long pos;
  ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
  // The failure uses up the null line, so the next call gives "c" with its own id 3 and not the
  // same line again.
  EXPECT_EQ(reader.get_line(&s, &id, &pos), -1);
  EXPECT_EQ(capture.all(), "Error reading tera file, line 1: \n");
  ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
  EXPECT_STREQ(s, "c");
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(reader.get_line(&s, &id, &pos), 0);
}

TEST(TeraReader, DumpFileRoundTrip) {
  TempDir dir;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> len(0, 9), ch(0, 40);
  std::vector<std::string> texts;
  std::vector<ListReader::Line> lines;
  for (int i = 0; i < 500; ++i) {
    std::string s;
    // Gives characters from '!' to 'I', so no blank, tab or line end can get into a text and be
    // taken for a separator. Lengths run from 0 to 9, which brings in some empty strings.
    for (int k = len(rng); k > 0; --k) s += static_cast<char>(' ' + 1 + ch(rng));
    texts.push_back(s);
  }
  std::vector<Got> expected;
  // The pointers are taken only now that texts no longer grows; a reallocation during filling
  // would leave the earlier ones dangling.
  for (size_t i = 0; i < texts.size(); ++i) {
    // The range is 1 to 0xFFFFFFFE. Both 0 and 0xFFFFFFFF must stay out, because the word-list
    // reader would replace them by the line number and the round trip would differ.
    uint32_t id = static_cast<uint32_t>(rng() % 0xFFFFFFFEu) + 1;
    lines.push_back({texts[i].c_str(), id});
    // Empty strings are not written.
    if (!texts[i].empty())
      expected.push_back({texts[i], id, static_cast<long long>(expected.size())});
  }
  ListReader source(lines);
  const std::string path = dir.file("list.tera");
  ASSERT_EQ(source.dump_file(path.c_str()), 0);
  AceInput input(path.c_str(), 10000, 0);
  TeraStandardReader reader(&input, 16);
  EXPECT_EQ(read_all(&reader), expected);
  // Rewinding the word-list reader reads the same again.
  ASSERT_EQ(reader.rewind(), 0);
  EXPECT_EQ(read_all(&reader), expected);

  CaptureDefault capture;
  EXPECT_EQ(source.dump_file(dir.file("no/such/dir/x").c_str()), -1);
}

TEST(TeraMappedReader, ConvertsThroughTheMap) {
  auto map = tera_test::letters_map();
  // Upper and lower case map to the same tokens. The null line passes through as null and keeps
  // its place, so three entries come back. With the last constructor argument false '?' becomes
  // 0xFA; with true it leaves nothing behind.
  ListReader source({{"AbC", 5}, {nullptr, 6}, {"x?", 7}});
  TeraMappedReader mapped(&source, map.get(), false);
  std::vector<Got> got = read_all(&mapped);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Got{"\x01\x02\x03", 5, 100}));
  EXPECT_EQ(got[1].text, "<null>");
  EXPECT_EQ(got[2].text, "\x18\xFA");
  // Rewinds the shared source through the wrapper, which the next reader relies on to find all
  // three lines.
  ASSERT_EQ(mapped.rewind(), 0);
  TeraMappedReader plain(&source, map.get(), true);
  std::vector<Got> no_glob = read_all(&plain);
  EXPECT_EQ(no_glob[2].text, "\x18");
  ASSERT_EQ(source.rewind(), 0);
  // With no map the text is passed on as it is.
  TeraMappedReader unmapped(&source, nullptr, false);
  EXPECT_EQ(read_all(&unmapped)[0].text, "AbC");
}

TEST(TeraTransformReader, AlternativesShareTheirLine) {
  StubTransform transform;
  ListReader source({{"x", 7}, {"bad", 8}, {"a", 9}, {"q", 10}});
  for (bool first_only : {false, true}) {
    // Both rounds read the same source, and the first leaves it at its end.
    ASSERT_EQ(source.rewind(), 0);
    TeraTransformReader reader(&source, &transform, first_only);
    std::vector<Got> got;
    std::vector<int> results;
    const char* s;
    uint32_t id;
    long long pos;
    for (int rc; (rc = reader.get_line(&s, &id, &pos)) != 0;) {
      // Every result is kept, the negative ones too, to fix where the failure falls. "x" gives 1,
      // 1, then "bad" gives a single -1, then "a" gives three results and "q" one. With first_only
      // each line gives exactly one result.
      results.push_back(rc);
      if (rc > 0) got.push_back({s, id, pos});
    }
    if (!first_only) {
      EXPECT_EQ(got, (std::vector<Got>{{"x", 7, 100},
                                       {"y", 7, 100},
                                       {"a", 9, 102},
                                       {"b", 9, 102},
                                       {"c", 9, 102},
                                       {"q", 10, 103}}));
      EXPECT_EQ(results, (std::vector<int>{1, 1, -1, 1, 1, 1, 1}));
    } else {
      EXPECT_EQ(got, (std::vector<Got>{{"x", 7, 100}, {"a", 9, 102}, {"q", 10, 103}}));
      EXPECT_EQ(results, (std::vector<int>{1, -1, 1, 1}));
    }
    // A rewind in the middle of a line's alternatives starts over cleanly.
    ASSERT_EQ(reader.rewind(), 0);
    ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
    // In the first round "y" is still waiting at this point. If rewind moved only the source, the
    // next call would give "y" instead of "x".
    ASSERT_EQ(reader.rewind(), 0);
    ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
    EXPECT_STREQ(s, "x");
  }
}

TEST(SingleWordReader, WordsWithRunningIds) {
  std::string words300;
  // Puts 300 words on a single line, so the reader is tested with a long row of words that all
  // share position 2.
  for (int i = 0; i < 300; ++i) words300 += (i ? " w" : "w") + std::to_string(i);
  std::string text = "a  b\nc,d\n" + words300 + "\n";
  AceInput input(text.data(), 0);
  SingleWordReader reader(&input, ",");
  std::vector<Got> got = read_all(&reader);
  ASSERT_EQ(got.size(), 3u + 2u + 300u);
  // Each separator ends a word, so the two blanks in "a  b" enclose an empty word that takes id 2.
  // Ids start at 1 and run on across lines, while the position is the line number.
  EXPECT_EQ(std::vector<Got>(got.begin(), got.begin() + 5),
            (std::vector<Got>{{"a", 1, 0}, {"", 2, 0}, {"b", 3, 0}, {"c", 4, 1}, {"d", 5, 1}}));
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(got[5 + i].text, "w" + std::to_string(i));
    EXPECT_EQ(got[5 + i].position, 2);
  }
  // Ids go on after a rewind.
  ASSERT_EQ(reader.rewind(), 0);
  const char* s;
  uint32_t id;
  long long pos;
  ASSERT_EQ(reader.get_line(&s, &id, &pos), 1);
  EXPECT_STREQ(s, "a");
  // The first pass gave out ids 1 to 305 (3 + 2 + 300 words), so the repeated "a" gets the next
  // one.
  EXPECT_EQ(id, 306u);
  // Without extra separators the comma is part of a word.
  ASSERT_EQ(input.rewind(), 0);
  SingleWordReader blanks(&input, nullptr);
  std::vector<Got> plain = read_all(&blanks);
  EXPECT_EQ(plain[3].text, "c,d");
}

namespace {

FILE* open_list(const TempDir& dir, const std::string& name,
                const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(dir.file(name), text);
  return std::fopen(dir.file(name).c_str(), "rb");
}

}  // namespace

TEST(MultiStreamReader, DescendingWithTiesByStream) {
  TempDir dir;
  FILE* files[] = {open_list(dir, "0", {"00000001\tb", "00000002\ta"}),
                   open_list(dir, "1", {"00000003\tb"}), open_list(dir, "2", {})};
  MultiStreamReader reader(3, files, nullptr, false);
  // "b" comes before "a" because the merge runs in descending order, and of the two equal strings
  // stream 0 goes first. The position counts merged lines and not lines within a file. The third,
  // empty file adds nothing.
  const std::vector<Got> expected = {{"b", 1, 0}, {"b", 3, 1}, {"a", 2, 2}};
  EXPECT_EQ(read_all(&reader), expected);
  EXPECT_EQ(reader.get_estimate(), TeraReader::kDefaultEstimate);
  // Every file, also those read to their end, starts again.
  ASSERT_EQ(reader.rewind(), 0);
  EXPECT_EQ(read_all(&reader), expected);
}

TEST(MultiStreamReader, MergesLikeASortOfAllLines) {
  TempDir dir;
  std::mt19937 rng(5);
  auto map = tera_test::letters_map();
  for (const TeraMap* m :
       {static_cast<const TeraMap*>(nullptr), static_cast<const TeraMap*>(map.get())}) {
    const int kFiles = 5;
    std::vector<FILE*> files;
    // (string as compared, stream, id)
    std::vector<std::tuple<std::string, int, uint32_t>> all;
    uint32_t next_id = 1;
    for (int f = 0; f < kFiles; ++f) {
      std::vector<std::pair<std::string, std::string>> lines;  // (key, raw text)
      int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) {
        // One to four letters out of four make equal strings likely, both within a file and
        // between files, so the order of ties is really tested.
        std::string s;
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
          s += static_cast<char>("aBcD"[rng() % 4]);
        std::string key = s;
        if (m) {
          AceAttach arena;
          // The conversion lives in the arena, which is gone at the end of this block, so the key
          // takes a copy.
          key = reinterpret_cast<const char*>(m->convert(s.c_str(), false, &arena));
        }
        lines.push_back({key, s});
      }
      // Each file must be sorted by the key the merge compares, not by the raw text: with the map,
      // upper and lower case compare equal. Ids are handed out after this sort, so they follow the
      // order in the file.
      std::stable_sort(lines.begin(), lines.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      std::vector<std::string> text;
      for (const auto& [key, raw] : lines) {
        // Eight hex digits, the tab and the closing zero take 10 bytes, so the buffer is large
        // enough for a 32-bit id.
        char head[16];
        std::snprintf(head, sizeof head, "%08x\t", next_id);
        text.push_back(head + raw);
        all.emplace_back(key, f, next_id++);
      }
      files.push_back(open_list(dir, "m" + std::to_string(f), text));
    }
    MultiStreamReader reader(kFiles, files.data(), m, false);
    // Descending by key, then ascending by stream. Equal lines of one stream are not ordered by
    // the comparison at all: they keep their file order only because the sort is stable and all
    // was filled in that order.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
      return std::get<1>(a) < std::get<1>(b);
    });
    // The expected text is the key, since the reader gives out the converted string when it has a
    // map.
    std::vector<Got> expected;
    for (const auto& [key, stream, id] : all)
      expected.push_back({key, id, static_cast<long long>(expected.size())});
    EXPECT_EQ(read_all(&reader), expected);
  }
}

TEST(TeraIndexReader, StringsUnderTheirIndex) {
  const char* strings[] = {"zero", "one", "", "three"};
  TeraIndex index;
  ASSERT_EQ(index.make(4, strings, 0, 0, nullptr), 0);
  TeraIndexReader reader(&index);
  // Id and position are both the index. The empty string at 2 is returned like the others, whereas
  // dump_file leaves empty strings out.
  const std::vector<Got> expected = {{"zero", 0, 0}, {"one", 1, 1}, {"", 2, 2}, {"three", 3, 3}};
  EXPECT_EQ(read_all(&reader), expected);
  ASSERT_EQ(reader.rewind(), 0);
  EXPECT_EQ(read_all(&reader), expected);
}

TEST(TeraReader, FillTreeMatchesAPlainCollection) {
  std::mt19937 rng(3);
  auto map = tera_test::letters_map();
  std::vector<std::string> texts;
  std::vector<ListReader::Line> lines;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // The brackets in the alphabet produce closed groups such as "[b]", empty ones and unclosed
    // ones, which the length count treats differently.
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) s += "ab[c]xy"[rng() % 7];
    texts.push_back(s);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    // Every 97th line is null; ids repeat so that lists get several entries.
    const char* t = i % 97 == 5 ? nullptr : texts[i].c_str();
    lines.push_back({t, static_cast<uint32_t>(rng() % 50)});
  }
  for (bool by_position : {false, true}) {
    for (bool bytes : {false, true}) {
      ListReader reader(lines);
      AceBigTree<AceBulk::List*> tree;
      AceBulk pool(100);
      int longest = 0;
      CaptureReporter out;
      ASSERT_EQ(reader.fill_tree(&tree, &pool, &longest, by_position, bytes, &out), 0);
      std::map<std::string, std::vector<uint32_t>> want;
      int want_longest = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].text || !*lines[i].text) continue;
        std::string t = lines[i].text;
        // Positions of ListReader start at 100, so line i is listed as 100 + i. Repeated ids are
        // pushed again, so the lists keep duplicates and the order of reading.
        want[t].push_back(by_position ? static_cast<uint32_t>(100 + i) : lines[i].id);
        // Lengths by position count a complete "[...]" once; an unclosed one by its bytes.
        int len = static_cast<int>(t.size());
        if (!bytes) {
          int positions = 0;
          bool ok = true;
          for (size_t p = 0; p < t.size(); ++positions) {
            if (t[p] != '[') {
              ++p;
              continue;
            }
            size_t close = t.find(']', p + 1);
            // An empty "[]" counts as malformed too. "a[b]" has length 2, while "a[b" and "a[]"
            // fall back to their 3 bytes. A "]" outside a group is an ordinary position.
            if (close == std::string::npos || close == p + 1) {
              ok = false;
              break;
            }
            p = close + 1;
          }
          if (ok) len = positions;
        }
        want_longest = std::max(want_longest, len);
      }
      std::map<std::string, std::vector<uint32_t>> got;
      tree.action([&](const char* key, AceBulk::List** slot) {
        // Entries without a list are passed over, so only strings that received an id are
        // compared.
        if (*slot)
          got[key] = std::vector<uint32_t>((*slot)->ids(), (*slot)->ids() + (*slot)->count);
        return 0LL;
      });
      EXPECT_EQ(got, want);
      EXPECT_EQ(longest, want_longest);
      // Null and empty lines are missing from this sum, so the count that is reported covers only
      // strings that went into the tree.
      long long scanned = 0;
      for (const auto& [k, v] : want) scanned += static_cast<long long>(v.size());
      // Small lists give the count lines once, at the end.
      EXPECT_EQ(out.all(), "Reading strings\nREAD " + std::to_string(want.size()) +
                               " different strings\nAfter " + std::to_string(scanned) +
                               " scanned strings\n");
    }
  }
}

TEST(TeraReader, FillTreeCountLinesAreThrottled) {
  // Many lines, few strings: the count lines come every 100,000 strings and at the end.
  class Many : public TeraReader {
   public:
    int get_line(const char** s, uint32_t* id, long long* pos) override {
      // 250,000 is no multiple of 100,000, so the closing count lines differ from the two regular
      // ones.
      if (n_ >= 250000) return 0;
      *s = n_ % 2 ? "odd" : "even";
      *id = static_cast<uint32_t>(n_);
      *pos = n_++;
      return 1;
    }
    long long n_ = 0;
  } many;
  TeraBigTree<AceBulk::List*> tree(nullptr, 0);
  AceBulk pool(1000);
  CaptureReporter out;
  ASSERT_EQ(many.fill_tree(&tree, &pool, nullptr, false, false, &out), 0);
  EXPECT_EQ(out.all(),
            "Reading strings\n"
            "READ 2 different strings\nAfter 100000 scanned strings\n"
            "READ 2 different strings\nAfter 200000 scanned strings\n"
            "READ 2 different strings\nAfter 250000 scanned strings\n");
  // The odd numbers below 250,000 make up half of the lines, and all of them end in one list.
  EXPECT_EQ((*tree.search("odd"))->count, 125000);

  // A reporter that cannot write ends the fill with -1.
  class Broken : public AceReporter {
   public:
    // Stands for an output that fails at the first write. The error about it is looked for in the
    // default reporter, which errors captures, because this one cannot carry it.
    int report_func(const char*) override { return -1; }
  } broken;
  CaptureDefault errors;
  ListReader one({{"x", 1}});
  EXPECT_EQ(one.fill_tree(&tree, &pool, nullptr, false, false, &broken), -1);
  EXPECT_NE(errors.all().find("ERROR"), std::string::npos);
}

// ---- alias files ---------------------------------------------------------------------------

namespace {

struct Pair {
  std::string source;  // "<null>" for none
  std::string target;
  int quality;
  long long line;
  bool operator==(const Pair&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << "(" << p.source << ", " << p.target << ", " << p.quality << ", line " << p.line
            << ")";
}

// Every entry; a failed one as ("!error", "", 0, line).
std::vector<Pair> read_pairs(TeraAliasReader* reader, bool with_quality = true) {
  std::vector<Pair> out;
  const char* s;
  const char* t;
  // Starts at a value other than 0, so a reader that leaves the quality unset on the first entry
  // is noticed where 0 is expected. Rows read without a quality show -7 as well.
  int q = -7;
  int64_t pos = -1;
  for (int rc; (rc = reader->read_entry(&s, &t, with_quality ? &q : nullptr, &pos)) != 0;) {
    if (rc < 0) {
      // Uses the position set by the failing call, so read_entry has to fill it in before it
      // returns an error.
      out.push_back({"!error", "", 0, pos});
      continue;
    }
    out.push_back({s ? s : "<null>", t ? t : "<null>", with_quality ? q : -7, pos});
  }
  return out;
}

}  // namespace

TEST(TeraAliasFileReader, LinesGivePairs) {
  std::string text =
      "x|y\t7\tu|v\n"
      "\n"
      "x\tu\n"
      "u|v\n"
      "a|\t-100\tb\tignored\tcolumns\n"
      "\t0\t\n";
  AceInput input(text.data(), 0);
  TeraAliasFileReader reader(&input);
  const std::vector<Pair> expected = {
      {"x", "u", 7, 0},   {"y", "u", 7, 0},      {"x", "v", 7, 0},      {"y", "v", 7, 0},
      {"x", "u", 0, 2},   {"<null>", "u", 0, 3}, {"<null>", "v", 0, 3}, {"a", "b", -100, 4},
      {"", "b", -100, 4}, {"", "", 0, 5},
  };
  EXPECT_EQ(read_pairs(&reader), expected);
  ASSERT_EQ(reader.rewind(), 0);
  EXPECT_EQ(read_pairs(&reader), expected);
}

TEST(TeraAliasFileReader, BadLinesFailAloneWithAClearError) {
  struct Case {
    const char* line;
    const char* message;  // part of the error line
  };
  // The whole column has to be a number that fits: trailing letters, an empty column, a leading
  // blank, a value too large for an int and plain words are each refused, and the message quotes
  // the column.
  const Case cases[] = {
      {"x\t7x\tu", "quality \"7x\""},       {"x\t\tu", "quality \"\""},
      {"x\t 7\tu", "quality \" 7\""},       {"x\t99999999999\tu", "quality \"99999999999\""},
      {"x\tseven\tu", "quality \"seven\""},
  };
  for (const auto& c : cases) {
    std::string text = std::string("a\tb\n") + c.line + "\nc\t3\td\n";
    AceInput input(text.data(), 0);
    TeraAliasFileReader reader(&input);
    CaptureDefault capture;
    std::vector<Pair> got = read_pairs(&reader);
    EXPECT_EQ(got, (std::vector<Pair>{{"a", "b", 0, 0}, {"!error", "", 0, 1}, {"c", "d", 3, 2}}))
        << c.line;
    EXPECT_NE(capture.all().find("line 1"), std::string::npos) << capture.all();
    EXPECT_NE(capture.all().find(c.message), std::string::npos) << capture.all();
    // Without a quality asked for the line is no error: its strings are still read.
    ASSERT_EQ(reader.rewind(), 0);
    EXPECT_EQ(read_pairs(&reader, false).size(), 3u) << c.line;
  }
}

TEST(TeraAliasFileReader, ColumnsUseTheFirst64Alternatives) {
  std::string sources;
  for (int i = 0; i < 70; ++i) sources += (i ? "|s" : "s") + std::to_string(i);
  std::string text = sources + "\tt\n";
  AceInput input(text.data(), 0);
  TeraAliasFileReader reader(&input);
  CaptureDefault capture;
  std::vector<Pair> got = read_pairs(&reader);
  // 64 of the 70 sources are used, s0 to s63, in their order; the message counts the other 6.
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got[63].source, "s63");
  // The cut is not silent.
  EXPECT_NE(capture.all().find("6 left out"), std::string::npos) << capture.all();
}

TEST(TeraAliasFileReader, FileRoundTripAndMissingFile) {
  TempDir dir;
  std::mt19937 rng(17);
  std::vector<Pair> expected;
  std::string text;
  auto word = [&]() {
    std::string w;
    for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k)
      w += static_cast<char>('a' + rng() % 26);
    return w;
  };
  for (int line = 0; line < 200; ++line) {
    int form = static_cast<int>(rng() % 3);  // 0 targets, 1 + sources, 2 + quality
    std::vector<std::string> sources, targets;
    for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i) targets.push_back(word());
    if (form > 0)
      for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i) sources.push_back(word());
    // Gives -255 to 255 for lines with a quality column and 0 for the others, the value the reader
    // reports when the column is missing.
    int quality = form == 2 ? static_cast<int>(rng() % 511) - 255 : 0;
    auto join = [](const std::vector<std::string>& v) {
      std::string s;
      for (size_t i = 0; i < v.size(); ++i) s += (i ? "|" : "") + v[i];
      return s;
    };
    if (form > 0) text += join(sources) + "\t";
    if (form == 2) text += std::to_string(quality) + "\t";
    // With "\r\n" line ends the last target would carry a "\r" if the reader removed only the
    // "\n".
    text += join(targets) + "\r\n";
    for (const auto& t : targets) {
      if (sources.empty()) expected.push_back({"<null>", t, 0, line});
      for (const auto& s : sources) expected.push_back({s, t, quality, line});
    }
  }
  const std::string path = dir.file("aliases.txt");
  write_file(path, text);
  TeraAliasFileReader reader(path.c_str());
  EXPECT_EQ(read_pairs(&reader), expected);

  try {
    TeraAliasFileReader missing(dir.file("none.txt").c_str());
    // The constructor is what must throw; a reader that was created without error would reach
    // ADD_FAILURE.
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "File not found");
  }
}

TEST(TeraAliasFileReader, MappedStrings) {
  auto map = tera_test::letters_map('A');
  std::string text = "Ab?\tcD\n";
  AceInput input(text.data(), 0);
  TeraAliasFileReader reader(&input);
  reader.set_map(map.get(), 0);
  std::vector<Pair> got = read_pairs(&reader);
  ASSERT_EQ(got.size(), 1u);
  // Specials are plain characters here: '?' has no token then.
  EXPECT_EQ(got[0].source, "\x01\x02");
  EXPECT_EQ(got[0].target, "\x03\x04");
  ASSERT_EQ(reader.rewind(), 0);
  // The same lines, read with 1 instead of 0, give upper case letters in place of tokens, and '?'
  // is dropped again. The setting applies to strings read after the call, so the rewind is needed
  // to see it.
  reader.set_map(map.get(), 1);
  got = read_pairs(&reader);
  EXPECT_EQ(got[0].source, "AB");
  EXPECT_EQ(got[0].target, "CD");
}

TEST(TeraAliasReader, AddToTreeInsertsBothSidesAndThrowsOnErrors) {
  std::string text = "x|y\t7\tu\nv\n";
  AceInput input(text.data(), 0);
  TeraAliasFileReader reader(&input);
  TeraBigTree<AceBulk::List*> tree(nullptr, 0);
  EXPECT_EQ(reader.add_to_tree(&tree, nullptr), 0);
  std::set<std::string> keys;
  // The slot is not looked at, so a key counts whether or not it has a list.
  tree.action([&](const char* key, AceBulk::List**) {
    keys.insert(key);
    return 0LL;
  });
  EXPECT_EQ(keys, (std::set<std::string>{"", "u", "v", "x", "y"}));

  class Failing : public TeraAliasReader {
   public:
    int read_entry(const char** s, const char** t, int*, int64_t* pos) override {
      // The first call gives "w" at position 0 and the second fails at 41. Later calls would
      // succeed without end, so add_to_tree has to stop at the error to finish at all.
      if (n_ == 1) {
        *pos = 41;
        ++n_;
        return -1;
      }
      *s = nullptr;
      *t = "w";
      *pos = n_++;
      return 1;
    }
    int rewind() override { return 0; }
    int n_ = 0;
  } failing;
  try {
    (void)failing.add_to_tree(&tree, nullptr);
    ADD_FAILURE();
  } catch (const AceException& e) {
    AceAttach arena;
    // The number comes from the failing call and not from the last good entry, whose position was
    // 0.
    EXPECT_STREQ(e.what(&arena), "Error in alias reader: Line 41");
  }
  // What came before the error is in the tree.
  EXPECT_NE(tree.search("w"), nullptr);
}
