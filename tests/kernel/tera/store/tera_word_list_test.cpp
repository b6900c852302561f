#include "kernel/tera/store/tera_word_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "testing/capture_reporter.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

struct Extracted {
  std::string list;
  std::string echo;
  int result;
};

Extracted extract(const std::string& text, bool bi_word, const char* lead = "",
                  const char* skip_path = nullptr) {
  TempDir dir;
  write_text(dir.file("text"), text);
  FILE* in = fopen(dir.file("text").c_str(), "rb");
  FILE* out = fopen(dir.file("list").c_str(), "wb");
  FILE* echo = fopen(dir.file("echo").c_str(), "wb");
  int result = tera_extract_words(in, out, echo, skip_path, bi_word, lead, nullptr);
  fclose(in);
  fclose(out);
  fclose(echo);
  return {read_text(dir.file("list")), read_text(dir.file("echo")), result};
}

}  // namespace

TEST(TeraWordList, SimplePrintWritesWholeLine) {
  TempDir dir;
  std::string path = dir.file("list");
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_EQ(tera_simple_print(f, 255, "abc"), 13);
  EXPECT_EQ(tera_simple_print(f, 1, ""), 0);
  EXPECT_EQ(tera_simple_print(f, 2, nullptr), 0);
  EXPECT_EQ(tera_simple_print(f, 0x1234abcd, "x y"), 13);
  fclose(f);
  EXPECT_EQ(read_text(path), "000000ff\tabc\n1234abcd\tx y\n");
}

TEST(TeraWordList, SimplePrintThrowsOnShortWrite) {
  FILE* full = fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  setvbuf(full, nullptr, _IONBF, 0);
  try {
    tera_simple_print(full, 255, "abc");
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    AceAttach arena;
    EXPECT_STREQ(e.what(&arena),
                 "Error writing into .tera file!: Only 0 of 13 bytes written (000000ff abc)");
  }
  fclose(full);
  EXPECT_THROW(tera_simple_print(nullptr, 1, "abc"), AceException);
}

TEST(TeraWordList, EntryPrintCutsToBuffer) {
  char buffer[8];
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(tera_entry_print(buffer, sizeof buffer, 1, "abc"), 12);
  EXPECT_STREQ(buffer, "0000000");
  char whole[32];
  EXPECT_EQ(tera_entry_print(whole, sizeof whole, 0xff, "abc"), 12);
  EXPECT_STREQ(whole, "000000ff\tabc");
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(tera_entry_print(buffer, sizeof buffer, 1, ""), 0);
  EXPECT_EQ(tera_entry_print(buffer, sizeof buffer, 1, nullptr), 0);
  EXPECT_EQ(buffer[0], 'z');
}

TEST(TeraWordList, ExtractionRules) {
  struct Case {
    const char* text;
    bool bi_word;
    const char* list;
  };
  const Case cases[] = {
      {"42 kg of flour\n", false, "00000001\t42 kg\n00000001\tflour\n"},
      {"42 kg of flour\n", true,
       "00000001\t42 kg\n00000001\tkg of\n00000001\tof flour\n00000001\tflour\n"},
      // A word of four letters at a line end comes without the line end (LF or CR LF).
      {"milk\n", false, "00000001\tmilk\n"},
      {"milk\r\n", false, "00000001\tmilk\n"},
      {"milk", false, "00000001\tmilk\n"},
      // A number pair needs a nonzero number and a short word after it.
      {"0 kg\n-3 cm\n+7 mm\n12 grams\n", false,
       "00000002\t-3 cm\n00000003\t+7 mm\n00000004\tgrams\n"},
      // One-character words are dropped and break pairs.
      {"5 x kg\n", true, ""},
      // "#" lines are not taken and take no number; an empty line takes one.
      {"# note\n\nbread\n", false, "00000002\tbread\n"},
      {"a  b   words\n", false, "00000001\twords\n"},
  };
  for (const auto& c : cases) {
    Extracted e = extract(c.text, c.bi_word);
    EXPECT_EQ(e.list, c.list) << c.text;
  }
  EXPECT_EQ(extract("one\n# two\nthree\n", false).result, 3);
  EXPECT_EQ(extract("", false).result, 1);
}

TEST(TeraWordList, ExtractionWithLeadAndEcho) {
  Extracted e = extract("Q:#tag butter\nnone here\nQ:salt\n", false, "Q:");
  EXPECT_EQ(e.list, "00000001\t#tag\n00000001\tbutter\n00000002\tsalt\n");
  EXPECT_EQ(e.echo, " \n*tag butter\nsalt\n");
  EXPECT_EQ(e.result, 3);
  // The last line without its LF is echoed without one.
  EXPECT_EQ(extract("#x\nbutter", false).echo, " \nbutter");
}

TEST(TeraWordList, ExtractionSkipWords) {
  TempDir dir;
  std::string skip = dir.file("skip");
  write_text(skip, "# comment\r\n\nflour\r\nsugar\n");
  Extracted e = extract("flour sugar salt milk\n", true, "", skip.c_str());
  EXPECT_EQ(e.list, "00000001\tsalt\n00000001\tsalt milk\n00000001\tmilk\n");
  // A missing skip file is reported and the extraction goes on without skip words.
  CaptureDefault capture;
  Extracted missing = extract("flour\n", false, "", dir.file("absent").c_str());
  EXPECT_EQ(missing.list, "00000001\tflour\n");
  EXPECT_NE(capture.all().find("AceFile::open(filename"), std::string::npos) << capture.all();
}

// A line longer than any line buffer stays one line: the ids of later lines do not shift.
TEST(TeraWordList, LongLineKeepsOneId) {
  std::string text(6000, ' ');
  for (size_t i = 0; i + 6 < text.size(); i += 7) text.replace(i, 6, "cheese");
  text += "\nbread\n";
  Extracted e = extract(text, false);
  std::vector<std::string> lines = lines_of(e.list);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "00000002\tbread");
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], "00000001\tcheese") << i;
  EXPECT_EQ(e.result, 3);
}

TEST(TeraWordList, RandomFileLengthsAndSeed) {
  TempDir dir;
  struct Case {
    int min_len, max_len;
    std::set<size_t> lengths;
  };
  const Case cases[] = {
      {3, 5, {3, 4}}, {4, 4, {4}},  // no range: the minimum
      {6, 2, {6}},                  // maximum below the minimum: the minimum
      {0, 2, {0, 1}}, {250, 1000, {250, 251, 252, 253, 254, 255}},  // never beyond 255
  };
  for (const auto& c : cases) {
    std::string path = dir.file("random");
    long long total = tera_random_file(path.c_str(), 400, 9, c.min_len, c.max_len, "a-e");
    std::string text = read_text(path);
    std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 400u) << c.min_len;
    std::set<size_t> seen;
    long long sum = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.empty()) {
        seen.insert(0);
        continue;
      }
      char id[24];
      snprintf(id, sizeof id, "%08zx\t", i);
      ASSERT_EQ(line.compare(0, 9, id), 0) << line;
      std::string s = line.substr(9);
      EXPECT_EQ(s.find_first_not_of("abcde"), std::string::npos) << s;
      seen.insert(s.size());
      sum += static_cast<long long>(s.size());
    }
    EXPECT_EQ(seen, c.lengths) << c.min_len << " " << c.max_len;
    EXPECT_EQ(total, sum);
    EXPECT_EQ(tera_random_file(path.c_str(), 400, 9, c.min_len, c.max_len, "a-e"), total);
    EXPECT_EQ(read_text(path), text);
  }
}

TEST(TeraWordList, RandomFileDrawsEarlyCharactersMore) {
  TempDir dir;
  std::string path = dir.file("random");
  ASSERT_GT(tera_random_file(path.c_str(), 2000, 3, 10, 11, "abc"), 0);
  std::map<char, int> counts;
  for (const std::string& line : lines_of(read_text(path)))
    for (char c : line.substr(9)) ++counts[c];
  // Slots 500, 333, 250 of 1083: 20000 draws land near 9234, 6149 and 4617.
  EXPECT_NEAR(counts['a'], 9234, 600);
  EXPECT_NEAR(counts['b'], 6149, 600);
  EXPECT_NEAR(counts['c'], 4617, 600);
}

TEST(TeraWordList, RandomFileFailures) {
  TempDir dir;
  CaptureDefault capture;
  EXPECT_EQ(tera_random_file(dir.file("no/such/dir").c_str(), 3, 1, 1, 3, "ab"), -1);
  EXPECT_EQ(tera_random_file(dir.file("x").c_str(), 3, 1, 1, 3, ""), -1);
  EXPECT_EQ(tera_random_file(dir.file("x").c_str(), 3, 1, 1, 3, "z-a"), -1);
  // A count beyond what the file is to hold is refused before it is opened.
  for (int count : {kMaxRandomLines + 1, 2147483647}) {
    EXPECT_EQ(tera_random_file(dir.file("big").c_str(), count, 1, 1, 3, "ab"), -1);
    EXPECT_EQ(tera_mix_files(dir.file("a").c_str(), dir.file("b").c_str(), dir.file("big").c_str(),
                             count, 1),
              -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("big"))) << count;
  }
  for (int count : {0, -1, -2147483647 - 1})
    EXPECT_EQ(tera_random_file(dir.file("none").c_str(), count, 1, 1, 3, "ab"), 0) << count;
}

TEST(TeraWordList, MixFiles) {
  TempDir dir;
  write_text(dir.file("a"), "red\n");
  write_text(dir.file("b"), "\nwine\n");
  std::string out = dir.file("out");
  EXPECT_EQ(tera_mix_files(dir.file("a").c_str(), dir.file("b").c_str(), out.c_str(), 5, 7), 0);
  EXPECT_EQ(read_text(out), "red wine\nred wine\nred wine\nred wine\nred wine\n");

  // Weights: the first line of a file outweighs a later one, repeats add up.
  write_text(dir.file("c"), "x\ny\ny\n");  // x 90909, y 83333 + 76923
  EXPECT_EQ(tera_mix_files(dir.file("c").c_str(), dir.file("a").c_str(), out.c_str(), 3000, 5), 0);
  std::map<std::string, int> counts;
  for (const std::string& line : lines_of(read_text(out))) ++counts[line];
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_NEAR(counts["x red"], 3000 * 90909 / 251165, 150);
  EXPECT_NEAR(counts["y red"], 3000 * 160256 / 251165, 150);

  CaptureDefault capture;
  write_text(dir.file("empty"), "\n\n");
  EXPECT_EQ(tera_mix_files(dir.file("a").c_str(), dir.file("empty").c_str(), out.c_str(), 2, 1),
            -1);
  EXPECT_EQ(tera_mix_files(dir.file("absent").c_str(), dir.file("a").c_str(), out.c_str(), 2, 1),
            -1);
  EXPECT_EQ(
      tera_mix_files(dir.file("a").c_str(), dir.file("a").c_str(), dir.file("no/x").c_str(), 2, 1),
      -1);
}

TEST(TeraWordList, TemplateFileIsRepeatableBySeed) {
  TempDir dir;
  write_text(dir.file("template"), "00000000\tapple\n00000001\tapricot\tpear\r\n00000002\tpeach\n");
  std::string out = dir.file("out");
  long long total = tera_template_file(dir.file("template").c_str(), out.c_str(), 50, 4);
  ASSERT_GT(total, 0);
  std::string first = read_text(out);
  std::vector<std::string> lines = lines_of(first);
  ASSERT_EQ(lines.size(), 50u);
  long long sum = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    char id[24];
    snprintf(id, sizeof id, "%08zx\t", i);
    ASSERT_EQ(lines[i].compare(0, 9, id), 0) << lines[i];
    std::string s = lines[i].substr(9);
    EXPECT_FALSE(s.empty());
    // Only bytes the template holds.
    EXPECT_EQ(s.find_first_not_of("0123456789aplerictoh"), std::string::npos) << s;
    sum += static_cast<long long>(s.size());
  }
  EXPECT_EQ(total, sum);
  EXPECT_EQ(tera_template_file(dir.file("template").c_str(), out.c_str(), 50, 4), total);
  EXPECT_EQ(read_text(out), first);

  CaptureDefault capture;
  EXPECT_EQ(tera_template_file(dir.file("absent").c_str(), out.c_str(), 5, 1), -1);
  EXPECT_EQ(tera_template_file(dir.file("template").c_str(), dir.file("no/x").c_str(), 5, 1), -1);
}
