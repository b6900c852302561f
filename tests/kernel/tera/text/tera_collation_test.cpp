/*
 * Checks how named collations are handed out, ordered and released. TeraCollation::factory turns a
 * name into a shared, counted instance, so each test balances its successful factory calls with
 * destroy, or a later count would be off. The comparison tests feed string pairs to compare_sort,
 * which separates even equal values by spelling, and compare_limit, which decides range
 * membership. The Unicode tests first write a table into a temporary directory and then point the
 * global resource path at it, because the factory looks for the table there.
 */
#include "kernel/tera/text/tera_collation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/text/tera_transform.h"
#include "testing/temp_dir.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables state only a direction and do not
// depend on its magnitude.
int sign(int v) {
  return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Points the resource directory at `dir` for one test.
struct ResourceDir {
  explicit ResourceDir(const std::string& dir) { TeraTransform::set_resource_path(dir.c_str()); }
  // The path is global state, so it is reset for later tests. Declare the guard after its TempDir:
  // locals are destroyed in reverse order, so the path is reset before the TempDir goes.
  ~ResourceDir() { TeraTransform::set_resource_path(nullptr); }
};

// a and A share a primary weight; "ch" is one element after c; the ligature expands to a e;
// x has no element.
const char kTable[] =
    "# small table\n"
    "@version 1\n"
    "  0061 ; [.1C47.0020.0002] # a\n"
    "0041 ; [.1C47.0020.0008] # A\n"
    "0062 ; [.1C60.0020.0002] # b\n"
    "0063 ; [.1C7A.0020.0002] # c\n"
    "0063.0068 ; [.1C80.0020.0002] # ch\n"
    "0064 ; [.1C8F.0020.0002] # d\n"
    "0065 ; [.1CAA.0020.0002] # e\n"
    "00E6 ; [.1C47.0020.0004][.1CAA.0020.0004][.0000.0111.0004] # ae\n"
    "0068 ; [.1D18.0020.0002] # h\n"
    "10400 ; [.2000.0020.0002] # beyond the table\n";

}  // namespace

TEST(TeraCollation, RegistryCountsOneInstancePerName) {
  // Null, the empty name and "ascii" give the same instance, so these three calls raise one count
  // to 3.
  TeraCollation* a = TeraCollation::factory(nullptr);
  TeraCollation* b = TeraCollation::factory("");
  TeraCollation* c = TeraCollation::factory("ascii");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a->get_count(), 3);
  EXPECT_STREQ(a->get_name(), "ascii");
  // Any of the equal pointers may release a reference; two of the three go here and one remains.
  c->destroy();
  b->destroy();
  EXPECT_EQ(a->get_count(), 1);
  a->destroy();
  // After the last destroy the name starts again at a count of 1. The pointers are not compared,
  // since a new object may get the old address.
  TeraCollation* fresh = TeraCollation::factory("ascii");
  EXPECT_EQ(fresh->get_count(), 1);
  fresh->destroy();
}

TEST(TeraCollation, NamesChooseTheKind) {
  struct Case {
    const char* name;
    bool made;
  };
  // A numeric name needs a dot, but the text after it may be empty, as in "numeric_ch.". A slash
  // or backslash after the dot makes the factory return null, as do a name without a dot and a
  // table that does not exist.
  const Case cases[] = {{"numeric_de", false},      {"numeric_de.x", true},
                        {"numeric_en.1", true},     {"numeric_ch.", true},
                        {"multi_price_de.x", true}, {"date: dd.mm.yyyy", true},
                        {"numeric_de.a/b", false},  {"numeric_de.a\\b", false},
                        {"no_dot_at_all", false},   {"missing_table.utf-8", false}};
  for (const auto& c : cases) {
    TeraCollation* col = TeraCollation::factory(c.name);
    EXPECT_EQ(col != nullptr, c.made) << c.name;
    if (col) col->destroy();
  }
  TeraCollation* de = TeraCollation::factory("numeric_de.x");
  ASSERT_TRUE(dynamic_cast<TeraNumeric*>(de));
  // The cast is valid only because the dynamic_cast above has confirmed the type.
  EXPECT_EQ(static_cast<TeraNumeric*>(de)->decimal, ',');
  de->destroy();
}

TEST(TeraCollation, ComparisonsOfEachKind) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    // With 1, the first argument acts as an upper end: "abc" then ranks above "abcd" and even
    // above "abc" itself, so a range up to "abc" takes in what starts with it.
    int limit;
    int sort;   // sign of compare_sort
    int range;  // sign of compare_limit
  };
  // In numeric_de the dot groups digits and the comma starts the decimals, so "1.000,5" and
  // "1000,5" are equal for compare_limit, while compare_sort still returns a negative number to
  // give the two spellings a fixed order. "0012" and "12" behave the same way.
  const Case cases[] = {
      {"numeric_de.x", "1.000,5", "1000,5", 0, -1, 0},
      {"numeric_de.x", "0012", "12", 0, -1, 0},
      {"numeric_de.x", "12", "12,000", 0, -1, 0},
      {"numeric_de.x", "2", "10", 0, -1, -1},
      {"numeric_de.x", "1,5", "1,50", 0, -1, -1},
      {"numeric_de.x", "", "5", 0, -1, -1},
      {"numeric_en.x", "1,000.5", "999.99", 0, 1, 1},
      {"ascii", "abc", "abcd", 1, 1, 1},
      {"ascii", "abc", "abc", 1, 1, 1},
      {"ascii", "abc", "abcd", 0, -1, -1},
      {"ascii", "abc", "abc", 0, 0, 0},
      {"ascii", "abd", "abcd", 1, 1, 1},
      {"date: dd.mm.yyyy", "31.12.1999", "1.1.2000", 0, -1, -1},
      {"date: month dd yyyy", "March 3 2020", "Mar 3 2020", 0, 1, 0},
      {"date: month ddst yyyy", "Mai 3rd 2020", "April 30th 2020", 0, 1, 1},
      {"date: yyyy-mm-dd", "", "2020-1-1", 0, -1, -1},
      {"multi_price_en.x", "eur=1,000", "eur=999", 0, 1, 1},
      {"multi_price_en.x", "eur=5", "eur=5.00", 0, -1, 0},
      {"multi_price_en.x", "eu", "eur=5", 0, -1, 0},
      {"multi_price_en.x", "eur", "eur=5", 0, 1, 1},
      {"multi_price_en.x", "eur=", "eur=5", 1, 1, 1},
      {"multi_price_en.x", "eur=5", "usd=1", 0, -1, -1},
  };
  for (const auto& c : cases) {
    TeraCollation* col = TeraCollation::factory(c.name);
    ASSERT_TRUE(col) << c.name;
    EXPECT_EQ(sign(col->compare_sort(c.a, c.b, c.limit)), c.sort)
        << c.name << " " << c.a << " " << c.b;
    EXPECT_EQ(sign(col->compare_limit(c.a, c.b, c.limit)), c.range)
        << c.name << " " << c.a << " " << c.b;
    col->destroy();
  }
  // German and English names are both known, short forms included; an unknown spelling, such as
  // one in lower case, gives 0.
  EXPECT_EQ(TeraDate::get_month("Juli"), 7);
  EXPECT_EQ(TeraDate::get_month("June"), 6);
  EXPECT_EQ(TeraDate::get_month("Jan"), 1);
  EXPECT_EQ(TeraDate::get_month("august"), 0);
}

TEST(TeraCollation, UnicodeTableInBothModes) {
  TempDir dir;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the factory reads it.
  std::ofstream(dir.file("small.txt")) << kTable;
  ResourceDir resources(dir.path().string());
  // The part before the dot selects small.txt and the part after it the encoding of the compared
  // strings; both encodings must give the same order.
  for (const char* name : {"small.utf-8", "small.cp1252"}) {
    TeraCollation* col = TeraCollation::factory(name);
    ASSERT_TRUE(col) << name;
    bool utf8 = std::string(name).find("utf-8") != std::string::npos;
    // The same character, U+00E6, is two bytes in UTF-8 and one byte in cp1252.
    std::string ae = utf8 ? "\xc3\xa6" : "\xe6";
    // a and A sort next to each other, lower case first; A as upper end includes abc.
    EXPECT_LT(col->compare_sort("a", "A", 0), 0) << name;
    // The range comparison separates the case too: the primary weights are equal, and the third
    // weights 0002 and 0008 decide.
    EXPECT_EQ(col->compare_limit("a", "A", 0) < 0, true) << name;
    EXPECT_LT(col->compare_sort("A", "b", 0), 0) << name;
    // As an upper end, A needs to match only the primary weight 1C47 that starts "abc"; without
    // the flag, the next line, the shorter string is the smaller one.
    EXPECT_GT(col->compare_limit("A", "abc", 1), 0) << name;
    EXPECT_LT(col->compare_limit("A", "abc", 0), 0) << name;
    // ch sorts after every c-word and before d.
    EXPECT_GT(col->compare_sort("ch", "cz", 0), 0) << name;
    // The joined element weighs 1C80, between c at 1C7A and d at 1C8F. Taken as separate letters,
    // "ch" would begin with the weight of c.
    EXPECT_LT(col->compare_sort("ch", "d", 0), 0) << name;
    // The ligature expands to a, e: after ad, before af.
    EXPECT_GT(col->compare_sort(ae.c_str(), "ad", 0), 0) << name;
    // The expansion gives 1C47 1CAA, which is below "ah" with 1C47 1D18. The upper neighbour is h
    // because the table has no row for f.
    EXPECT_LT(col->compare_sort(ae.c_str(), "ah", 0), 0) << name;
    // Characters without an element are ignored at every level.
    EXPECT_EQ(col->compare_limit("axb", "ab", 0), 0) << name;
    col->destroy();
  }
  TeraCollation* col = TeraCollation::factory("small.utf-8");
  // The four bytes encode U+10400. Its row in the table has no effect, so the character is ignored
  // like x. The literal is split because "b" would otherwise be read as another digit of the hex
  // escape.
  EXPECT_EQ(col->compare_limit("a\xf0\x90\x90\x80"
                               "b",
                               "ab", 0),
            0);
  col->destroy();
  EXPECT_EQ(TeraCollation::factory("small.no-such-charset"), nullptr);
}

TEST(TeraCollation, StemsStayInsideTheResourceDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "res" / "sub");
  // The table really exists outside the resource directory, so a null result for the climbing
  // names comes from the check of the stem and not from an absent file.
  std::ofstream(dir.file("outside.txt")) << kTable;
  std::ofstream((dir.path() / "res" / "sub" / "inside.txt").string()) << kTable;
  ResourceDir resources((dir.path() / "res").string());
  const std::string absolute = dir.file("outside") + ".utf-8";
  const std::string long_stem = std::string(90, 'x') + ".utf-8";
  for (const std::string& name : {std::string("../outside.utf-8"),
                                  std::string("sub/../../outside.utf-8"), absolute, long_stem})
    EXPECT_EQ(TeraCollation::factory(name.c_str()), nullptr) << name;
  // A subdirectory is allowed as long as the path stays below the resource directory.
  TeraCollation* inside = TeraCollation::factory("sub/inside.utf-8");
  ASSERT_TRUE(inside);
  inside->destroy();
}

TEST(TeraCollation, ThreadsShareTheRegistry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      // Each round may drop a count to zero and create the instance again, so creation and removal
      // race between the threads, not just the counting.
      for (int i = 0; i < 2000; ++i) {
        TeraCollation* a = TeraCollation::factory("numeric_en.threads");
        TeraCollation* b = TeraCollation::factory("ascii");
        ASSERT_TRUE(a && b);
        a->destroy();
        b->destroy();
      }
    });
  for (auto& t : threads) t.join();
  TeraCollation* a = TeraCollation::factory("numeric_en.threads");
  // A count of 1 shows that all 8000 references the threads took under this name were given back.
  EXPECT_EQ(a->get_count(), 1);
  a->destroy();
}

// The system's default collation table, its contractions joined with '.', as a realistic table.
TEST(TeraCollation, DefaultUnicodeTableOrdersWords) {
  std::ifstream in("/usr/share/unicode/allkeys.txt");
  if (!in) GTEST_SKIP() << "no allkeys.txt";
  TempDir dir;
  {
    // The inner block closes the stream, so the whole table is on disk before the factory opens
    // it.
    std::ofstream out(dir.file("allkeys.txt"));
    for (std::string line; std::getline(in, line);) {
      size_t semi = line.find(';');
      // Finding a semicolon first also guarantees that the line is not empty when line[0] is read.
      if (semi != std::string::npos && line[0] != '#' && line[0] != '@') {
        std::string chars = line.substr(0, semi);
        while (!chars.empty() && chars.back() == ' ') chars.pop_back();
        // Trailing blanks must be gone by now, or they would become dots as well. "0063 0068 "
        // turns into "0063.0068", the form used in kTable.
        for (char& c : chars)
          if (c == ' ') c = '.';
        line = chars + " " + line.substr(semi);
      }
      out << line << "\n";
    }
  }
  ResourceDir resources(dir.path().string());
  TeraCollation* col = TeraCollation::factory("allkeys.utf-8");
  ASSERT_TRUE(col);
  // Neighbours are compared pairwise, so the order of this list is the expectation. "Resume"
  // precedes the accented word: an accent outweighs a difference in case.
  const char* sorted[] = {
      "a",     "A",       "\xc3\xa1", "ab", "Ab", "b", "resume", "Resume", "r\xc3\xa9sum\xc3\xa9",
      "zebra", "\xce\xb1"};
  const int n = sizeof sorted / sizeof *sorted;
  for (int i = 0; i + 1 < n; ++i)
    EXPECT_LT(col->compare_sort(sorted[i], sorted[i + 1], 0), 0)
        << sorted[i] << " " << sorted[i + 1];
  EXPECT_EQ(col->compare_limit("re-sume", "resume", 0) != 0, true);
  // As an upper end, "res" covers the accented, capitalised word, since only the primary weights
  // of the prefix count.
  EXPECT_GT(col->compare_limit("res", "R\xc3\xa9sum\xc3\xa9", 1), 0);
  col->destroy();
}
