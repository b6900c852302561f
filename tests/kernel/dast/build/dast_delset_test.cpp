/*
 * Compiles text lists of field values into binary sets of record ids and checks the sets against a
 * plain scan of the rows. People generates the rows, builds a base from them and keeps both, so
 * that a lookup in the base has a model to be compared with. A set travels as a tab-separated text
 * file through compile_delset to the same path with ".bin" added, then through load_delset to a
 * DastInfoList. Other tests skip the files and call the id lookup, the line splitter or the binary
 * parser directly.
 */
#include "kernel/dast/build/dast_delset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/records/dast_info_list.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"

namespace {

struct Row {
  std::string first, last, city;
};

// A base of first name, last name and city over small vocabularies (so values repeat), some
// last names empty; the rows are the model the lookups are checked against.
struct People {
  std::vector<Row> rows{Row{}};  // by record id, 0 unused
  built_base::Built built;

  // The same seed gives the same rows with every compiler: the sequence of std::mt19937 is fixed
  // by the standard, and the braces around the three draws force them to run from left to right.
  explicit People(unsigned seed, int n = 60, unsigned partial = 0) {
    const char* firsts[] = {"anna", "bert", "carl", "dora", "emil"};
    const char* lasts[] = {"meyer", "schulz", "huber", ""};
    const char* cities[] = {"berlin", "hamburg", "munich"};
    std::mt19937 rng(seed);
    std::string tsv;
    for (int r = 0; r < n; ++r) {
      Row row{firsts[rng() % 5], lasts[rng() % 4], cities[rng() % 3]};
      // An empty last name still gets both its tabs, as in "anna\t\tberlin", so the city stays in
      // the third column.
      tsv += row.first + "\t" + row.last + "\t" + row.city + "\n";
      rows.push_back(row);
    }
    built_base::FieldSpec first{"FIRST"};
    // At the default of 0 the spec keeps its own type. With 60 rows over 5 first names, a
    // threshold of 4 is well below the average of 12 records per name.
    if (partial) {
      first.type = "advanced|changing|partial|original";
      first.partial_freq = partial;
    }
    built = built_base::build(tsv, {first, {"LAST"}, {"CITY"}});
  }
  DastBase& base() const { return *built.loaded; }

  // Records with first name `f`, last name `l` ("" matches an empty one) and city `c`.
  std::vector<uint32_t> model(const std::string& f, const std::string& l,
                              const std::string& c) const {
    std::vector<uint32_t> out;
    // Scanning upward yields ascending ids, the order in which a loaded set lists them, so results
    // can be compared as vectors without sorting.
    for (uint32_t r = 1; r < rows.size(); ++r)
      if (rows[r].first == f && rows[r].last == l && rows[r].city == c) out.push_back(r);
    return out;
  }
  std::string set_file(const std::string& name, const std::string& text) const {
    const std::string path = built.dir + "/" + name;
    built_base::write_file(path, text);
    return path;
  }
};

// A null set gives the same empty vector as an empty one. A test that relies on the difference
// must check the pointer first, or expect at least one id.
std::vector<uint32_t> ids_of(const DastInfoList* set) {
  std::vector<uint32_t> out;
  if (!set) return out;
  const uint32_t* ids = nullptr;
  const int n = set->get(&ids);
  for (int i = 0; i < n; ++i) out.push_back(ids[i]);
  return out;
}

// The order matters: the values on a line are matched to the primary fields first and then to the
// secondary ones, here first name, last name, city.
const char* const kPrimary[] = {"FIRST", "LAST"};
const char* const kSecondary[] = {"CITY"};

// With a partial threshold the first names are frequent values, whose records the field does
// not list: they are found by their strings.
TEST(DastDelset, CompiledSetsMatchTheModelOfTheBase) {
  for (unsigned partial : {0u, 4u}) {
    const People people(7, 60, partial);
    ASSERT_EQ(people.built.rc, 0);
    std::mt19937 rng(3);
    for (int round = 0; round < 8; ++round) {
      // Lines drawn from the rows, so most resolve; some name a record twice.
      std::string text;
      // The std::set drops records named by several lines and sorts the rest, which is the form a
      // compiled set must have.
      std::set<uint32_t> expected;
      for (int k = 0; k < 6; ++k) {
        // Adding 1 steps over the unused row 0: with 61 entries the index runs from 1 to 60.
        const Row& row = people.rows[1 + rng() % (people.rows.size() - 1)];
        const std::string city = rng() % 5 == 0 ? "Berlin" : row.city;  // case differs: no match
        text += row.first + "\t" + row.last + "\t" + city + "\n";
        for (uint32_t r : people.model(row.first, row.last, city)) expected.insert(r);
      }
      const std::string path = people.set_file("del" + std::to_string(round) + ".txt", text);
      CaptureReporter rep;
      ASSERT_EQ(people.base().compile_delset(path.c_str(), 2, kPrimary, 1, kSecondary, &rep), 0);
      AceAttach arena;
      const DastInfoList* set = people.base().load_delset((path + ".bin").c_str(), &arena);
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(ids_of(set), std::vector<uint32_t>(expected.begin(), expected.end())) << text;
      // The count in the closing message is that of distinct records, not of the lines read.
      char done[200];
      std::snprintf(done, sizeof done, kDelsetDone, path.c_str(),
                    static_cast<int>(expected.size()));
      EXPECT_NE(rep.all().find(done), std::string::npos);
    }
  }
}

// A line with too few or too many values is reported and passed over without failing the compile,
// which still returns 0. Of the three lines holding 1, 2 and 3 values, just the second contributes
// records.
TEST(DastDelset, LinesOfTheWrongLengthAreSkipped) {
  const People people(8);
  ASSERT_EQ(people.built.rc, 0);
  const Row& row = people.rows[1];
  // One primary and one secondary field: two values per line.
  const std::string text = row.first + "\n" + row.first + "\t" + row.city + "\n" + row.first +
                           "\t" + row.city + "\textra\n";
  const std::string path = people.set_file("short.txt", text);
  CaptureReporter rep;
  const char* primary[] = {"FIRST"};
  ASSERT_EQ(people.base().compile_delset(path.c_str(), 1, primary, 1, kSecondary, &rep), 0);
  EXPECT_NE(rep.all().find("Skipping line 1 in deletion set. Expected 2 fields but found 1"),
            std::string::npos);
  EXPECT_NE(rep.all().find("Skipping line 3 in deletion set. Expected 2 fields but found 3"),
            std::string::npos);
  // People::model can't serve here because it also compares the last name, which is not among the
  // id fields of this set. Row 1 matches itself, so the expected set is never empty and a failed
  // load would show.
  std::set<uint32_t> expected;
  for (uint32_t r = 1; r < people.rows.size(); ++r)
    if (people.rows[r].first == row.first && people.rows[r].city == row.city) expected.insert(r);
  AceAttach arena;
  EXPECT_EQ(ids_of(people.base().load_delset((path + ".bin").c_str(), &arena)),
            std::vector<uint32_t>(expected.begin(), expected.end()));
}

// An empty last name selects the records whose last name is empty; it is no wildcard. "BERLIN" and
// "Munich" differ from the stored cities in case, and "zora" is no first name of the base, so
// these three cases expect a count of 0 and not an error.
TEST(DastDelset, EmptyPrimaryValuesMatchEmptyFieldsAndSecondaryValuesExactly) {
  const People people(9);
  ASSERT_EQ(people.built.rc, 0);
  // This call takes field numbers in the order of the build, FIRST 0, LAST 1, CITY 2, where
  // compile_delset takes names.
  const int primary[] = {0, 1};
  const int secondary[] = {2};
  struct Case {
    const char* first;
    const char* last;
    const char* city;
  };
  const Case cases[] = {{"anna", "", "berlin"},       {"bert", "", "munich"},
                        {"carl", "meyer", "hamburg"}, {"dora", "huber", "BERLIN"},
                        {"emil", "schulz", "Munich"}, {"zora", "", "berlin"}};
  for (const Case& c : cases) {
    AceAttach arena;
    const char* values[] = {c.first, c.last, c.city};
    uint32_t* ids = nullptr;
    const int n =
        people.base().get_record_ids(values, 2, primary, 1, secondary, &ids, &arena, nullptr);
    // A negative count must stop the test here, since the next line uses it as the length of a
    // range.
    ASSERT_GE(n, 0) << c.first;
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), people.model(c.first, c.last, c.city))
        << c.first << " " << c.last << " " << c.city;
  }
}

// Each kind of field error has its own code: -1 for no id fields, -2 for an unknown primary field,
// -3 for an unknown secondary one. The last case passes valid primary fields so that the secondary
// check is reached.
TEST(DastDelset, FieldErrorsAndTheEmptySet) {
  const People people(10, 10);
  ASSERT_EQ(people.built.rc, 0);
  const std::string path = people.set_file("empty.txt", "");
  {
    CaptureReporter rep;
    EXPECT_EQ(people.base().compile_delset(path.c_str(), 0, nullptr, 0, nullptr, &rep), -1);
    ASSERT_FALSE(rep.lines.empty());
    EXPECT_NE(rep.all().find(kDelsetNoIdFields), std::string::npos);
    EXPECT_FALSE(rep.lines[0].event.empty());
  }
  {
    CaptureReporter rep;
    const char* primary[] = {"NOPE"};
    EXPECT_EQ(people.base().compile_delset(path.c_str(), 1, primary, 0, nullptr, &rep), -2);
    EXPECT_NE(rep.all().find("Primary ID field 'NOPE' does not exist"), std::string::npos);
  }
  {
    CaptureReporter rep;
    const char* secondary[] = {"GONE"};
    EXPECT_EQ(people.base().compile_delset(path.c_str(), 2, kPrimary, 1, secondary, &rep), -3);
    EXPECT_NE(rep.all().find("Secondary ID field 'GONE' does not exist"), std::string::npos);
  }
  CaptureReporter rep;
  ASSERT_EQ(people.base().compile_delset(path.c_str(), 2, kPrimary, 1, kSecondary, &rep), 0);
  // An empty set is the zero count alone, 4 bytes, without the second header word that precedes
  // the ids of other sets.
  EXPECT_EQ(built_base::read_file(path + ".bin"), std::string(4, '\0'));
  AceAttach arena;
  const DastInfoList* set = people.base().load_delset((path + ".bin").c_str(), &arena);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->is_empty());
  // A missing file gives null, while the empty set above gives a list that is valid and empty.
  EXPECT_EQ(people.base().load_delset((path + ".missing").c_str(), &arena), nullptr);
}

// Spells each word low byte first whatever the host's byte order, so 3 becomes 03 00 00 00.
std::vector<uint8_t> words(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> out;
  for (uint32_t v : w)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

// The layout is a count, a zero word and then the ids, strictly ascending: three ids take 8 + 3 *
// 4 = 20 bytes. The size must match the count exactly, so counts of 4 (24 bytes) and 2 (16 bytes)
// are both refused for that file.
TEST(DastDelset, BinarySetsAreCheckedBeforeUse) {
  const std::vector<uint32_t> ids = {2, 5, 9};
  ASSERT_EQ(dast_delset_bytes(ids), words({3, 0, 2, 5, 9}));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
  };
  std::vector<uint8_t> odd = words({3, 0, 2, 5, 9});
  odd.push_back(0);
  // The huge count guards the size arithmetic: 8 + 4 * 0x7FFFFFFF does not fit in 32 bits and
  // would wrap around to 4.
  const Case cases[] = {
      {"intact", words({3, 0, 2, 5, 9}), true},
      {"empty", words({0}), true},
      {"no bytes", {}, false},
      {"short count", {1, 0}, false},
      {"empty with pad", words({0, 0}), false},
      {"negative count", words({0xFFFFFFFF, 0, 1}), false},
      {"count past the file", words({4, 0, 2, 5, 9}), false},
      {"count short of the file", words({2, 0, 2, 5, 9}), false},
      {"huge count", words({0x7FFFFFFF, 0, 1}), false},
      {"trailing byte", odd, false},
      {"pad not zero", words({3, 1, 2, 5, 9}), false},
      {"descending", words({3, 0, 2, 9, 5}), false},
      {"duplicate", words({3, 0, 2, 5, 5}), false},
      {"id 0", words({3, 0, 0, 5, 9}), false},
      {"id past the records", words({3, 0, 2, 5, 10}), false},
  };
  for (const Case& c : cases) {
    AceAttach arena;
    // The output starts with known contents so that a refused parse can be shown to leave it
    // untouched. The limit of 10 passed below is exclusive: id 9 loads, id 10 does not.
    DastInfoList set(1, ids.data(), false);
    const DastInfoList before = set;
    std::string why;
    const int rc = dast_parse_delset(c.bytes.data(), c.bytes.size(), 10, &arena, &set, &why);
    EXPECT_EQ(rc == 0, c.loads) << c.what << ": " << why;
    if (!c.loads) {
      EXPECT_FALSE(why.empty()) << c.what;
      EXPECT_EQ(set.type, before.type) << c.what;
      EXPECT_EQ(set.ids, before.ids) << c.what;
    }
  }
}

// Splitting stops at one value beyond the expected number, and that last value keeps its remaining
// tabs: four values with 2 expected give "a", "b" and "c\td". A result of expected + 1 therefore
// means too many, not the true number. An empty line counts as one empty value.
TEST(DastDelset, LinesSplitIntoAtMostOneValueMoreThanExpected) {
  struct Case {
    const char* line;
    int expected;
    std::vector<std::string> values;
  };
  const Case cases[] = {{"a\tb", 2, {"a", "b"}},
                        {"a", 2, {"a"}},
                        {"a\tb\tc\td", 2, {"a", "b", "c\td"}},
                        {"\t", 2, {"", ""}},
                        {"", 1, {""}}};
  for (const Case& c : cases) {
    // The splitter takes a mutable char*, so it gets a copy of the literal, which stays alive
    // until the values have been read.
    std::string line = c.line;
    std::vector<const char*> values;
    const int n = dast_split_delset_line(line.data(), c.expected, &values);
    std::vector<std::string> got(values.begin(), values.end());
    EXPECT_EQ(n, static_cast<int>(c.values.size())) << c.line;
    EXPECT_EQ(got, c.values) << c.line;
  }
}

}  // namespace

namespace {

TEST(DastDelset, ARecordNamedTwiceIsListedOnce) {
  const People people(11, 20);
  ASSERT_EQ(people.built.rc, 0);
  const Row& row = people.rows[2];
  const std::string line = row.first + "\t" + row.last + "\t" + row.city + "\n";
  const std::string path = people.set_file("twice.txt", line + line + line);
  ASSERT_EQ(people.base().compile_delset(path.c_str(), 2, kPrimary, 1, kSecondary, nullptr), 0);
  const std::vector<uint32_t> expected = people.model(row.first, row.last, row.city);
  // The size formula below holds only for a set with ids, as an empty one has no 8-byte header.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(built_base::read_file(path + ".bin").size(), 8 + 4 * expected.size());
  AceAttach arena;
  EXPECT_EQ(ids_of(people.base().load_delset((path + ".bin").c_str(), &arena)), expected);
}

// The file is well formed and its ids ascend, so the parser can object to nothing but the range:
// an id equal to get_num_records() is already outside.
TEST(DastDelset, ASetOfAnotherBaseIsRefused) {
  const People people(12, 10);
  ASSERT_EQ(people.built.rc, 0);
  const std::string path = people.built.dir + "/other.bin";
  const auto bytes = dast_delset_bytes({3, people.base().get_num_records()});
  built_base::write_file(path, std::string(bytes.begin(), bytes.end()));
  CaptureReporter rep;
  AceAttach arena;
  EXPECT_EQ(people.base().load_delset(path.c_str(), &arena, &rep), nullptr);
  EXPECT_NE(rep.all().find("id outside the records"), std::string::npos);
}

}  // namespace
