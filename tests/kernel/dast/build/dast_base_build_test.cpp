/*
 * Checks the building of a DastBase by comparing what comes out with what a simple model predicts.
 * The first helpers generate tab-separated records, work out strings, ids, entries and aliases
 * directly from that text, and compare them with the loaded base and its word lists. Later tests
 * cover sorting, splitting, access structures, bad input, progress lines and generated aliases
 * through the base's own calls. Others drive a single field by hand, in the order compile_stats,
 * enter, terminate. Slot 0 is reserved for records and entries, so the expected counts are one
 * above the number of real items.
 */
#include "kernel/dast/build/dast_base_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/alias_test_generator.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using built_base::FieldSpec;

// Starts with one empty part, so n separators give n + 1 parts and empty ones are kept: "" gives
// {""}, "x|" gives {"x", ""}. The model relies on this for empty values and trailing separators.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// An empty line in the middle stays as an empty string, because it is a record with an empty
// value. The final newline adds no extra line, and a last line without a newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// One word list line: the id as eight hex digits, a tab, the string. Id 26 gives "0000001a", and
// with the tab and the terminator that needs 10 of the 16 bytes.
std::string word_line(uint32_t id, const std::string& s) {
  char head[16];
  std::snprintf(head, sizeof head, "%08x\t", id);
  return head + s + "\n";
}

// A missing map gives an empty list, so a comparison with a non-empty expectation fails with a
// readable message instead of crashing.
std::vector<uint32_t> ids_of(const AceIdMap* map, uint32_t key) {
  if (!map) return {};
  AceIdMap::Ids ids = map->get(key);
  return std::vector<uint32_t>(ids.ids, ids.ids + ids.count);
}

// Five fields of every kind the build knows, with an alias file on FIRST.
const char* const kAliasFile = "bob\trobert\nann\n";

// The order matters: check_against_model expects the field with the alias file at index 0. CITY is
// the optimized field, the one that can be stored as runs of records.
std::vector<FieldSpec> five_fields() {
  std::vector<FieldSpec> f(5);
  f[0] = {"FIRST", "advanced|changing|full|original"};
  f[0].global_alias = kAliasFile;
  f[1] = {"CITY", "advanced|optimized|full|original"};
  f[2] = {"ZIP", "basic|changing|full|numeric"};
  f[3] = {"NOTE", "basic|changing|full|original"};
  f[4] = {"CODE", "advanced|changing|full|indexed"};
  return f;
}

// `n` records for five_fields(): multi-values, empty values, runs of cities, numbers with
// leading zeros.
std::string generate(size_t n, uint32_t seed) {
  // The seed makes a run repeatable. Expected results are computed from the generated text and not
  // stored as constants, so other sizes or seeds need no new expectations.
  std::mt19937 rng(seed);
  const char* names[] = {"anna",  "bert",  "carl", "robert", "ann", "dora", "emil", "",
                         "fritz", "greta", "hans", "ida",    "jan", "karl", "lena"};
  const char* cities[] = {"berlin", "bonn", "koeln", "", "essen", "mainz", "ulm", "hof"};
  std::string out;
  int city = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string first = names[rng() % 15];
    // One record in eight gets a second value. It can repeat the first, as in "ann|ann", which
    // makes the model drop duplicates, and either one can be empty.
    if (rng() % 8 == 0) first += std::string("|") + names[rng() % 15];
    // The city changes on about three records in ten and otherwise carries over, which produces
    // the runs an interval field groups into one entry.
    if (rng() % 10 < 3) city = static_cast<int>(rng() % 8);
    std::string zip;
    if (rng() % 9) {
      char text[16];
      // One number in four is padded to five digits, so 42 becomes "00042". The base is expected
      // to show it as "42"; see numeric_text.
      std::snprintf(text, sizeof text, rng() % 4 ? "%u" : "%05u",
                    static_cast<unsigned>(rng() % 99999));
      zip = text;
    }
    std::string note = rng() % 7 ? "n" + std::to_string(rng() % 5000) : "";
    // The alias is added even when the main value is empty. "|alt5" is then a record with an empty
    // main value and one alias.
    if (rng() % 5 == 0) note += "|alt" + std::to_string(rng() % 100);
    // A trailing separator yields an empty alias, which takes up an id but gets no word list line.
    if (rng() % 23 == 0) note += "|";
    // Letters only: the test method keeps letters of the strings it holds.
    auto letters = [&rng] {
      return std::string{'c', static_cast<char>('a' + rng() % 8),
                         static_cast<char>('a' + rng() % 8)};
    };
    std::string code = rng() % 6 ? letters() : "";
    if (rng() % 11 == 0) code += "|" + letters();
    out += first + "\t" + cities[city] + "\t" + zip + "\t" + note + "\t" + code + "\n";
  }
  return out;
}

// The plain model of one field of a data file.
struct FieldModel {
  // Strings are held in sorted order and the index is the base id, with the empty string at 0.
  std::vector<std::string> strings;                       // advanced: by base id
  std::map<std::string, uint32_t> id;                     // advanced: base id of a string
  std::vector<std::vector<uint32_t>> entries;             // advanced: base ids per entry (from 1)
  // Slot 0 is a placeholder for the reserved record. The records A, A, B give {0, 1, 1, 2}.
  std::vector<uint32_t> run_of;                           // interval: entry of every record
  std::vector<std::string> mains;                         // basic: by record
  std::vector<std::pair<std::string, uint32_t>> aliases;  // basic: (string, owner)
};

// Derives the expected content of field `f` from the split records alone, without calling the code
// under test. Only the members for the chosen kind are filled: strings, id, entries and run_of for
// advanced, mains and aliases for basic.
FieldModel model_of(const std::vector<std::vector<std::string>>& rows, int f, bool advanced,
                    bool interval, const std::vector<std::string>& extra_strings) {
  FieldModel m;
  // The empty string is put in up front, so it gets base id 0 even if no record has an empty
  // value.
  std::set<std::string> all{""};
  // Strings from the alias file get base ids too, even when no record contains them. Leaving them
  // out would shift the ids of the strings sorted after them.
  for (const auto& s : extra_strings) all.insert(s);
  for (const auto& row : rows)
    for (const auto& p : split(row[static_cast<size_t>(f)], '|')) all.insert(p);
  if (advanced) {
    m.strings.assign(all.begin(), all.end());
    for (uint32_t i = 0; i < m.strings.size(); ++i) m.id[m.strings[i]] = i;
    // Entry 0 is a placeholder, so real entries start at 1 and size() already includes the
    // reserved one.
    m.entries.emplace_back();
    m.run_of.push_back(0);
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::string& text = rows[r][static_cast<size_t>(f)];
      // Without intervals each record opens an entry. With intervals a record opens one only if
      // its whole text differs from the record before, so A, B, A makes three entries: runs are
      // merged, equal values further apart are not.
      if (!interval || r == 0 || text != rows[r - 1][static_cast<size_t>(f)]) {
        std::vector<uint32_t> ids;
        // Ids keep the order in which the values stand in the record, and a repeated value counts
        // once. "robert|ann|robert" gives robert's id, then ann's. The later comparison is
        // order-sensitive.
        for (const auto& p : split(text, '|'))
          if (std::find(ids.begin(), ids.end(), m.id[p]) == ids.end()) ids.push_back(m.id[p]);
        m.entries.push_back(ids);
      }
      m.run_of.push_back(static_cast<uint32_t>(m.entries.size() - 1));
    }
  } else {
    m.mains.push_back("");
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::string> parts = split(rows[r][static_cast<size_t>(f)], '|');
      m.mains.push_back(parts[0]);
      // Aliases from the whole file go into one list in record order. The position in that list
      // later decides the alias's base id.
      for (size_t i = 1; i < parts.size(); ++i)
        m.aliases.emplace_back(parts[i], static_cast<uint32_t>(r + 1));
    }
  }
  return m;
}

// The form a numeric field is expected to return: "00042" becomes "42", and an empty value becomes
// "0".
std::string numeric_text(const std::string& s) {
  return s.empty() ? "0" : std::to_string(std::stoull(s));
}

// Checks every field of `b` (built from `data`) against the plain model.
void check_against_model(const built_base::Built& b, const std::string& data) {
  // The ASSERT macros leave only this helper, not the test that called it. `data` has to list the
  // records in the order they were entered, because record ids are taken from the line position.
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : lines_of(data)) rows.push_back(split(line, '\t'));
  const uint32_t n = static_cast<uint32_t>(rows.size());
  const DastBase& base = *b.loaded;
  ASSERT_EQ(base.get_num_records(), n + 1);
  AceAttach arena;
  for (int f = 0; f < base.get_num_fields(); ++f) {
    SCOPED_TRACE(base.get_field_name(f));
    const DastBaseField* field = base.get_base_field(f);
    const bool advanced = (field->get_type() & ADVANCED) != 0;
    const bool interval = (field->get_type() & INTERVAL) != 0;
    std::vector<std::string> extra;
    // The three names in kAliasFile. They have to match that text, as the model doesn't parse the
    // alias file itself.
    if (f == 0) extra = {"bob", "robert", "ann"};
    const FieldModel m = model_of(rows, f, advanced, interval, extra);
    const std::string list = built_base::read_file(b.word_list(field->get_name()));
    std::string expected_list;
    if (advanced) {
      ASSERT_EQ(field->get_num_base_ids(), m.strings.size());
      for (uint32_t id = 1; id < m.strings.size(); ++id) {
        const char* s = field->get_string_by_baseid(id, &arena);
        ASSERT_NE(s, nullptr) << id;
        ASSERT_EQ(std::string(s), m.strings[id]) << id;
        if (!m.strings[id].empty()) expected_list += word_line(id, m.strings[id]);
      }
      const uint32_t entries = static_cast<uint32_t>(m.entries.size());
      ASSERT_EQ(field->get_num_entry_ids(), entries);
      // Inverts the entry lists into base id to entries. Walking the entries upwards leaves each
      // list in ascending order, as the base is expected to store it.
      std::map<uint32_t, std::vector<uint32_t>> by_base;
      for (uint32_t e = 1; e < entries; ++e) {
        ASSERT_EQ(ids_of(field->entry_to_base(), e), m.entries[e]) << "entry " << e;
        for (uint32_t id : m.entries[e]) by_base[id].push_back(e);
      }
      // Frequent: the empty value (not indexed) and the alias file's lone target.
      std::set<uint32_t> frequent;
      if (by_base.count(0)) frequent.insert(0);
      if (f == 0) frequent.insert(m.id.at("ann"));
      for (uint32_t id = 0; id < m.strings.size(); ++id) {
        // A frequent id has the single value 0 in place of its entries; real entries start at 1,
        // so the two can't be confused. A string found in no record, such as an alias file name
        // that was not drawn, gets an empty list.
        std::vector<uint32_t> expected =
            frequent.count(id) ? std::vector<uint32_t>{0} : by_base[id];
        ASSERT_EQ(ids_of(field->base_to_entry(), id), expected) << "base id " << id;
      }
      if (interval)
        for (uint32_t r = 1; r <= n; ++r)
          ASSERT_EQ(field->get_entry_id_by_rec_id(r), m.run_of[r]) << "record " << r;
      if (f == 0) {
        // The alias pair robert <- bob.
        const uint32_t robert = m.id.at("robert"), bob = m.id.at("bob");
        // The map lists pairs of id and penalty, here bob with penalty 0. The reverse map holds
        // the same pair under the other key.
        EXPECT_EQ(ids_of(field->alias_map(), robert), (std::vector<uint32_t>{bob, 0}));
        EXPECT_EQ(ids_of(field->reverse_alias_map(), bob), (std::vector<uint32_t>{robert, 0}));
      }
    } else {
      const bool numeric = (field->get_type() & NUMERIC) != 0;
      ASSERT_EQ(field->get_num_entry_ids(), n + 1);
      ASSERT_EQ(field->get_num_base_ids(), n + 1);
      // A basic field has one base id per record, and the extra values follow. Two records with
      // two aliases give 3 base ids and 5 in all.
      ASSERT_EQ(field->get_all_base_ids(), n + 1 + m.aliases.size());
      for (uint32_t r = 1; r <= n; ++r) {
        const char* s = field->get_string_by_baseid(r, &arena);
        ASSERT_NE(s, nullptr) << r;
        // An empty numeric value reads back as "0", yet it must not appear in the word list. That
        // is why the test below looks at the raw value and not at `shown`.
        const std::string shown = numeric ? numeric_text(m.mains[r]) : m.mains[r];
        ASSERT_EQ(std::string(s), shown) << r;
        if (!m.mains[r].empty()) expected_list += word_line(r, shown);
      }
      for (size_t i = 0; i < m.aliases.size(); ++i) {
        // Alias ids continue after the last record id. With 2500 records the first alias is 2501,
        // whichever record owns it.
        const uint32_t id = n + 1 + static_cast<uint32_t>(i);
        ASSERT_EQ(std::string(field->get_string_by_baseid(id, &arena)), m.aliases[i].first);
        ASSERT_EQ(field->alias_array()->get(static_cast<int64_t>(i)), m.aliases[i].second);
        // The mask is indexed by the owning record, not by the alias id.
        ASSERT_TRUE(field->alias_mask()->test(m.aliases[i].second));
        if (!m.aliases[i].first.empty()) expected_list += word_line(id, m.aliases[i].first);
      }
    }
    // Comparing the whole file also catches surplus lines and a wrong order, since the expected
    // text was assembled by ascending id.
    EXPECT_EQ(list, expected_list);
  }
}

}  // namespace

TEST(DastBaseBuild, EndToEndMatchesPlainModel) {
  const std::string data = generate(2500, 71);
  built_base::Built b = built_base::build(data, five_fields());
  ASSERT_EQ(b.rc, 0);
  check_against_model(b, data);
}

TEST(DastBaseBuild, SortLevelNames) {
  struct Case {
    const char* name;
    int level;
  };
  // Names match regardless of case. An unknown name, an empty one and a null pointer all mean
  // level 0, which is no sorting.
  const Case cases[] = {{"FULL", 100}, {"full", 100}, {"Partial", 60}, {"NONE", 0},
                        {"half", 0},   {"", 0},       {nullptr, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(get_sort_level(c.name), c.level) << (c.name ? c.name : "null");
}

namespace {

std::vector<FieldSpec> two_fields(const char* first_type = "advanced|changing|full|original",
                                  const char* second_type = "advanced|optimized|full|original") {
  std::vector<FieldSpec> f(2);
  f[0].name = "FIRST";
  f[0].type = first_type;
  f[1].name = "CITY";
  f[1].type = second_type;
  return f;
}

// Looks for a substring in a captured line, so a test can name just the stable part of a message.
bool has_line(const CaptureReporter& rep, const std::string& text) {
  for (const auto& l : rep.lines)
    if (l.text.find(text) != std::string::npos) return true;
  return false;
}

// The base file and every word list of a build in `dir`.
std::string outputs(const built_base::Built& b, const std::vector<FieldSpec>& fields) {
  // Joins the files in field order with a separator, so one string comparison covers everything
  // the build wrote.
  std::string all = built_base::read_file(b.base_file);
  for (const auto& f : fields) all += "|" + built_base::read_file(b.word_list(f.name));
  return all;
}

// Silences the build's own lines while leaving capture reporters passed in alone.
class DastBaseBuildTest : public ::testing::Test {
 protected:
  QuietReporter quiet;
};

}  // namespace

// Shows that a presorted build numbers its records in the sorter's order, and that sort() on its
// own produces that same order.
TEST_F(DastBaseBuildTest, PresortedBuildEntersInSorterOrder) {
  const std::string data = generate(1500, 5);
  TempDir dir;
  built_base::Options options;
  options.sort_level = "full";
  options.copy_file = dir.file("copy.txt");
  built_base::Built b = built_base::build(data, five_fields(), options);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.loaded->get_sort_level(), 100);
  // The copy file holds the records as they were entered. The model is built from it further down,
  // because ids taken from the original text would no longer match.
  const std::string copy = built_base::read_file(options.copy_file);
  ASSERT_NE(copy, data);  // the sorter moved records
  // Sorting both line lists before comparing ignores the order but still counts duplicates, so a
  // lost or doubled record would show.
  std::vector<std::string> a = lines_of(copy), c = lines_of(data);
  std::sort(a.begin(), a.end());
  std::sort(c.begin(), c.end());
  ASSERT_EQ(a, c);  // the same records
  check_against_model(b, copy);
  // `sort` writes exactly that order.
  base_test::BasePtr other = built_base::configure(dir.path().string(), five_fields());
  const std::string sorted = dir.file("sorted.txt");
  ASSERT_EQ(other->sort(b.data_file.c_str(), "FULL", sorted.c_str(), nullptr), 0);
  EXPECT_EQ(built_base::read_file(sorted), copy);
}

TEST_F(DastBaseBuildTest, PlainMakeEqualsMakeSorted) {
  const std::string data = generate(800, 9);
  std::vector<FieldSpec> no_sort_field = five_fields();
  no_sort_field[1].type = "advanced|changing|full|original";
  struct Case {
    std::vector<FieldSpec> fields;
    const char* level;
  };
  // Three ways to end up without presorting: no optimized field to sort by, a level that asks for
  // none, and an unknown level name. The result must then be the same as from the build with the
  // `sorted` option.
  const Case cases[] = {{no_sort_field, "FULL"}, {five_fields(), "NONE"}, {five_fields(), "odd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir dir;
    built_base::Options sorted;
    sorted.sorted = true;
    built_base::Built reference = built_base::build_in(dir.path().string(), data, c.fields, sorted);
    ASSERT_EQ(reference.rc, 0);
    // Read into memory now, because the second build writes to the same directory. Sharing it
    // keeps the paths equal, which a comparison of whole base files needs.
    const std::string expected = outputs(reference, c.fields);
    // Gives up the loaded base before the next build rewrites the files it was loaded from.
    reference.loaded.reset();
    built_base::Options plain;
    plain.sort_level = c.level;
    built_base::Built b = built_base::build_in(dir.path().string(), data, c.fields, plain);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.built->get_sort_level(), 0);
    // Compares to a plain bool, so a failure does not print two complete base files.
    EXPECT_TRUE(outputs(b, c.fields) == expected);
  }
}

// Builds the same data twice, once with the source held in memory and once mapped, and expects
// equal field blocks.
TEST_F(DastBaseBuildTest, MappedSourceWhenTheFileCannotBeHeld) {
  const std::string data = generate(600, 13);
  TempDir held_dir, mapped_dir;
  built_base::Options options;
  options.sort_level = "FULL";
  built_base::Built held =
      built_base::build_in(held_dir.path().string(), data, five_fields(), options);
  ASSERT_EQ(held.rc, 0);
  CaptureDefault capture;
  AceTracer::set("PRINT_TIME_ANALYSIS", 1);
  // A limit of 0 keeps the source from being held, so the build falls back to mapping it.
  set_orig_file_limit(0);
  built_base::Built mapped =
      built_base::build_in(mapped_dir.path().string(), data, five_fields(), options);
  // The limit and the tracer flag outlive this test, so both are put back before the next
  // assertion can return early.
  set_orig_file_limit(-1);
  AceTracer::set("PRINT_TIME_ANALYSIS", 0);
  ASSERT_EQ(mapped.rc, 0);
  EXPECT_TRUE(has_line(capture, "Could not lock source file in memory, mapping file instead"));
  // Only the paths differ: every field block is the same.
  for (int f = 0; f < 5; ++f)
    EXPECT_EQ(base_test::block_of(*mapped.built->get_base_field(f)),
              base_test::block_of(*held.built->get_base_field(f)));
}

// Splitting has two modes: lines without a presort key are dealt out in turn, while lines that
// share a key must stay in the same part.
TEST_F(DastBaseBuildTest, SplitKeepsKeysTogether) {
  TempDir dir;
  std::vector<FieldSpec> fields = two_fields();
  base_test::BasePtr base = built_base::configure(dir.path().string(), fields);
  // Unique cities have no presort key: round robin.
  std::string data;
  for (int i = 0; i < 9; ++i) data += "n" + std::to_string(i) + "\tcity" + std::to_string(i) + "\n";
  const std::string path = dir.file("data.txt");
  built_base::write_file(path, data);
  CaptureReporter rep;
  // The part names replace the extension, so "x.txt" gives x.000.split, x.001.split and
  // x.002.split.
  const std::string stem = dir.file("x.txt");
  ASSERT_EQ(base->split(path.c_str(), stem.c_str(), 3, &rep), 0);
  EXPECT_TRUE(has_line(rep, "0 different presort keys used\n"));
  for (int k = 0; k < 3; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "x.%03d.split", k);
    std::string expected;
    for (int i = k; i < 9; i += 3)
      expected += "n" + std::to_string(i) + "\tcity" + std::to_string(i) + "\n";
    EXPECT_EQ(built_base::read_file(dir.file(name)), expected) << name;
  }
  // A frequent city keeps its lines in one part.
  data.clear();
  // Every fifth line is "ulm", six of the 30, and the other 24 cities are unique. Only "ulm"
  // repeats, hence the single presort key reported.
  for (int i = 0; i < 30; ++i)
    data += "n" + std::to_string(i) + "\t" + (i % 5 == 0 ? "ulm" : "c" + std::to_string(i)) + "\n";
  built_base::write_file(path, data);
  rep.clear();
  ASSERT_EQ(base->split(path.c_str(), stem.c_str(), 3, &rep), 0);
  EXPECT_TRUE(has_line(rep, "1 different presort keys used\n"));
  int parts_with_ulm = 0;
  size_t total = 0;
  for (int k = 0; k < 3; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "x.%03d.split", k);
    const std::string part = built_base::read_file(dir.file(name));
    total += lines_of(part).size();
    // Adds 1 if this part contains the key. A final sum of 1 means the six lines were not spread
    // over several parts.
    parts_with_ulm += part.find("\tulm\n") != std::string::npos;
  }
  EXPECT_EQ(total, 30u);
  EXPECT_EQ(parts_with_ulm, 1);
}

TEST_F(DastBaseBuildTest, FieldCases) {
  // One small build per row. A null `message` or `check` skips that test; it does not claim the
  // build prints nothing.
  struct Case {
    const char* what;
    std::vector<FieldSpec> fields;
    const char* data;
    const char* message;  // a line the build prints, or null
    std::function<void(const DastBase&)> check;
  };
  FieldSpec interval{"CITY", "advanced|optimized|full|original"};
  FieldSpec basic{"NOTE", "basic|changing|full|original"};
  FieldSpec advanced{"FIRST", "advanced|changing|full|original"};
  // A copy of the advanced field that differs in one switch, so the two "empty value" rows show
  // what the switch alone changes.
  FieldSpec indexed_empty = advanced;
  indexed_empty.index_empty = true;
  const Case cases[] = {
      {"interval A A B",
       {interval},
       "A\nA\nB\n",
       nullptr,
       [](const DastBase& base) {
         const DastBaseField* f = base.get_base_field(0);
         // Two runs plus the reserved entry 0, against three records plus the reserved record 0.
         EXPECT_EQ(f->get_num_entry_ids(), 3u);
         EXPECT_EQ(base.get_num_records(), 4u);
         EXPECT_EQ(f->get_entry_id_by_rec_id(1), 1u);
         EXPECT_EQ(f->get_entry_id_by_rec_id(2), 1u);
         EXPECT_EQ(f->get_entry_id_by_rec_id(3), 2u);
       }},
      {"basic x|y|z",
       {basic},
       "w\nx|y|z\n",
       nullptr,
       [](const DastBase& base) {
         const DastBaseField* f = base.get_base_field(0);
         AceAttach arena;
         // Two records give base ids 1 and 2. The extra values y and z of the second record become
         // 3 and 4, and both name record 2 as their owner.
         EXPECT_EQ(f->get_num_base_ids(), 3u);
         EXPECT_EQ(f->get_all_base_ids(), 5u);
         EXPECT_STREQ(f->get_string_by_baseid(2, &arena), "x");
         EXPECT_STREQ(f->get_string_by_baseid(3, &arena), "y");
         EXPECT_STREQ(f->get_string_by_baseid(4, &arena), "z");
         EXPECT_EQ(f->alias_array()->get(0), 2u);
         EXPECT_EQ(f->alias_array()->get(1), 2u);
       }},
      {"empty value frequent",
       {advanced},
       "anna\n\nbert\n\n",
       nullptr,
       [](const DastBase& base) {
         // Records 2 and 4 are empty. By default the empty value is treated as frequent, so the
         // list is just 0.
         EXPECT_EQ(ids_of(base.get_base_field(0)->base_to_entry(), 0), std::vector<uint32_t>{0});
       }},
      {"empty value indexed",
       {indexed_empty},
       "anna\n\nbert\n\n",
       nullptr,
       [](const DastBase& base) {
         // With index_empty the same data lists the actual entries, 2 and 4.
         EXPECT_EQ(ids_of(base.get_base_field(0)->base_to_entry(), 0),
                   (std::vector<uint32_t>{2, 4}));
       }},
      {"advisory",
       {advanced},
       "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n",
       "Field FIRST: Due to the number of unique strings it could be more efficient to use the "
       "BASIC feature set if dedup, sorting, counting or global aliases are not used.",
       nullptr},
      {"no data",
       {basic, advanced},
       "\tanna\n\tbert\n",
       "No data in field 0: NOTE. Recommended: set Index Generation to NONE as long as the field "
       "will not be filled by INCREMENTAL or INSTANT updates.\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureReporter rep;
    built_base::Options options;
    options.reporter = &rep;
    built_base::Built b = built_base::build(c.data, c.fields, options);
    ASSERT_EQ(b.rc, 0);
    if (c.message) EXPECT_TRUE(has_line(rep, c.message)) << rep.all();
    if (c.check) c.check(*b.loaded);
  }
}

// Drives one field without a base to show that an artificial alias receives the entries of its
// real string. The order is fixed: statistics first, then room for the alias ids, then the
// entries, then terminate.
TEST_F(DastBaseBuildTest, ArtificialAliasesAndFrequentEntries) {
  DastBaseField other;
  EXPECT_SETUP(other.set_name("G"));
  other.set_type(ADVANCED | HAS_INDEX | SCANNABLE | ORIGINAL);
  DastBaseStats::Field stats;
  {
    // The counts agree with the texts entered below, where "a" occurs in three records and "b" in
    // one.
    auto set = std::make_unique<AceBoundedSet>("", 1 << 20);
    EXPECT_TRUE(succeeded(set->update("a", 3)));
    EXPECT_TRUE(succeeded(set->update("b", 1)));
    stats.aliases = std::move(set);
  }
  DastBaseEntryStats other_entry(1);
  DastBaseEntryStats::Field* s = other_entry.field(0);
  ASSERT_EQ(other.compile_stats(s, &stats, 4, "", nullptr, nullptr), 0);
  EXPECT_EQ(other.get_num_base_ids(), 3u);  // "", "a", "b"
  // A string that isn't among the base strings cannot be made frequent and gives -1.
  EXPECT_EQ(other.make_frequent_entry(s, "zzz", false, AceReporter::null()), -1);
  // An artificial alias (id 3) of "a", counted after the real ids.
  other.set_partial_freq(0);
  // Three real ids, four including the alias, so the alias gets id 3, the first after the real
  // ones.
  other.set_num_base_ids(3, 4);
  // The per-id lists were set up for the real ids, so they are extended by a slot for id 3. The
  // artificial lists are indexed by real id and need only three.
  s->base_lists.resize(4, nullptr);
  s->artificial_lists.assign(3, nullptr);
  EXPECT_TRUE(succeeded(s->pool.inc(&s->artificial_lists[1], 3)));
  FieldWriter writer;
  char texts[3][4] = {"a", "a", "a|b"};
  for (uint32_t r = 1; r <= 3; ++r) ASSERT_EQ(other.enter(s, texts[r - 1], r, &writer, false), 1);
  ASSERT_EQ(other.terminate(s, 4, &writer, AceReporter::null()), 0);
  EXPECT_EQ(ids_of(other.base_to_entry(), 1), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ids_of(other.base_to_entry(), 3), (std::vector<uint32_t>{1, 2, 3}));
  // Entry 3 lists only the real ids of "a" and "b". The alias appears in the base-to-entry
  // direction but not here.
  EXPECT_EQ(ids_of(other.entry_to_base(), 3), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(ids_of(other.artificial_aliases(), 1), std::vector<uint32_t>{3});
}

// The partial frequency is applied to an alias's combined list, which can be longer than the lists
// of the strings it stands for.
TEST_F(DastBaseBuildTest, PartialFrequencyMakesLongAliasListsFrequent) {
  DastBaseField f;
  EXPECT_SETUP(f.set_name("F"));
  f.set_type(ADVANCED | PARTIAL | HAS_INDEX | SCANNABLE | ORIGINAL);
  f.set_partial_freq(2);
  DastBaseStats::Field stats;
  auto set = std::make_unique<AceBoundedSet>("", 1 << 20);
  EXPECT_TRUE(succeeded(set->update("a", 2)));
  EXPECT_TRUE(succeeded(set->update("b", 2)));
  stats.aliases = std::move(set);
  DastBaseEntryStats entry(1);
  DastBaseEntryStats::Field* s = entry.field(0);
  ASSERT_EQ(f.compile_stats(s, &stats, 5, "", nullptr, nullptr), 0);
  // Alias id 3 of "a" and of "b": listed for all four entries.
  f.set_num_base_ids(3, 4);
  // "a" and "b" have two entries each, which does not exceed the limit of 2. Their shared alias
  // collects all four and does.
  s->base_lists.resize(4, nullptr);
  s->artificial_lists.assign(3, nullptr);
  EXPECT_TRUE(succeeded(s->pool.inc(&s->artificial_lists[1], 3)));
  EXPECT_TRUE(succeeded(s->pool.inc(&s->artificial_lists[2], 3)));
  FieldWriter writer;
  char texts[4][2] = {"a", "b", "a", "b"};
  for (uint32_t r = 1; r <= 4; ++r) ASSERT_EQ(f.enter(s, texts[r - 1], r, &writer, false), 1);
  ASSERT_EQ(f.terminate(s, 5, &writer, AceReporter::null()), 0);
  EXPECT_EQ(ids_of(f.base_to_entry(), 1), (std::vector<uint32_t>{1, 3}));  // real ids stay
  EXPECT_EQ(ids_of(f.base_to_entry(), 3), std::vector<uint32_t>{0});       // 4 > 2: frequent
}

TEST_F(DastBaseBuildTest, TerminateOrderAndIntervalBoundaries) {
  // Sets up a field whose strings occur once each and returns the result of compile_stats. The
  // record count is fixed at 3, meaning two records and the reserved one.
  auto make = [](uint32_t type, std::vector<const char*> strings, DastBaseEntryStats::Field* s,
                 DastBaseField* f) {
    f->set_type(type);
    DastBaseStats::Field stats;
    auto set = std::make_unique<AceBoundedSet>("", 1 << 20);
    for (const char* t : strings) EXPECT_TRUE(succeeded(set->update(t, 1)));
    stats.aliases = std::move(set);
    return f->compile_stats(s, &stats, 3, "", nullptr, nullptr);
  };
  DastBaseEntryStats entry(3);
  DastBaseField few, many, basic;
  EXPECT_SETUP(few.set_name("few"));
  EXPECT_SETUP(many.set_name("many"));
  EXPECT_SETUP(basic.set_name("basic"));
  const uint32_t adv = ADVANCED | HAS_INDEX | SCANNABLE | IN_INDEX_STORAGE;
  ASSERT_EQ(make(adv, {"a"}, entry.field(0), &few), 0);
  ASSERT_EQ(make(adv, {"a", "b", "c"}, entry.field(1), &many), 0);
  ASSERT_EQ(make(BASIC | ORIGINAL, {}, entry.field(2), &basic), 0);
  // Holds for the field with more strings against the smaller one, and for a basic field against
  // an advanced one. Asking in both directions checks that two fields are never each placed before
  // the other.
  EXPECT_TRUE(many.terminate_order(entry.field(1), &few, entry.field(0)));
  EXPECT_FALSE(few.terminate_order(entry.field(0), &many, entry.field(1)));
  EXPECT_TRUE(basic.terminate_order(entry.field(2), &many, entry.field(1)));
  EXPECT_FALSE(many.terminate_order(entry.field(1), &basic, entry.field(2)));

  // Interval A, A, B: boundaries 0, 1, 3, then the record count.
  DastBaseField city;
  EXPECT_SETUP(city.set_name("city"));
  DastBaseEntryStats e(1);
  ASSERT_EQ(make(ADVANCED | INTERVAL | OPTIMIZED | ORIGINAL, {"A", "B"}, e.field(0), &city), 0);
  FieldWriter writer;
  char texts[3][2] = {"A", "A", "B"};
  // enter returns 1 when the record opens a new entry and 0 when it extends the current run, as
  // the second A does.
  const int results[] = {1, 0, 1};
  for (uint32_t r = 1; r <= 3; ++r)
    EXPECT_EQ(city.enter(e.field(0), texts[r - 1], r, &writer, false), results[r - 1]);
  const DastInterval* list = e.field(0)->interval.get();
  ASSERT_EQ(list->count(), 3u);
  // Each boundary is the first record of an entry: entry 1 starts at record 1 and entry 2 at
  // record 3. Record 3 therefore resolves to entry 2.
  EXPECT_EQ(std::vector<uint32_t>(list->boundaries(), list->boundaries() + 3),
            (std::vector<uint32_t>{0, 1, 3}));
  ASSERT_EQ(city.terminate(e.field(0), 4, &writer, AceReporter::null()), 0);
  EXPECT_EQ(city.get_num_entry_ids(), 3u);
  EXPECT_EQ(city.get_entry_id_by_rec_id(3), 2u);
}

// A method that refuses to build primary access. The using declaration is needed because
// overriding one `make` would hide the inherited overloads of that name.
class PrimaryRefusingMethod : public TestEditMethod {
 public:
  using TestEditMethod::make;
  int make(const char*, int, AceReporter*) override { return kCannotKeepStrings; }
};

// Follows access structures through building, refusal, dumping, loading into a second base and
// deletion.
TEST_F(DastBaseBuildTest, AccessStructures) {
  TempDir dir;
  std::vector<FieldSpec> fields = two_fields();
  fields[1].method = "";
  base_test::BasePtr base = built_base::configure(dir.path().string(), fields);
  EXPECT_SETUP(base->configure_field("CITY", new PrimaryRefusingMethod()));
  const char* names[] = {"FIRST"};
  ASSERT_EQ(base->assign_detector("names", DastBase::kIndexDetector, nullptr, 1, names, 0x1,
                                  nullptr, nullptr, false, nullptr),
            0);
  EXPECT_SETUP(base->configure_detector(0, new TestEditMethod()));
  const std::string data = dir.file("data.txt");
  built_base::write_file(data, "anna\tulm\nbert\tulm\ncarl\tbonn\n");
  const std::string stem = dir.file("base");
  ASSERT_EQ(base->make(data.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr), 0);
  CaptureReporter rep;
  // A refusing method doesn't make the whole call fail. The field is reported and loses its
  // SCANNABLE flag, and the result is still 0.
  EXPECT_EQ(base->make_all_access(&rep), 0);
  EXPECT_TRUE(has_line(rep, "No Primary access for method."));
  EXPECT_EQ(base->get_field_type(1) & SCANNABLE, 0);  // cleared by make_all_access too
  // Scannable again, to see make_access meet the same method on its own.
  DastBaseField* city = base->get_base_field(1);
  city->set_type(city->get_type() | SCANNABLE);
  rep.clear();
  // Asked for this one field, the refusal comes back as -2 and the flag is cleared again. The
  // later call for the same field then has nothing to build and returns 0, while field number 5
  // does not exist and gives -1.
  EXPECT_EQ(base->make_access(1, &rep), -2);
  EXPECT_TRUE(has_line(rep, "Method doesn't support primary access!\n"));
  EXPECT_EQ(base->get_field_type(1) & SCANNABLE, 0);
  EXPECT_EQ(base->make_access(5, &rep), -1);
  EXPECT_EQ(base->make_access(1, &rep), 0);  // no index any more
  // Field and detector access files round trip.
  const std::string access = dir.file("first.acc"), det = dir.file("names.det");
  ASSERT_GE(base->dump_access(0, access.c_str(), nullptr), 0);
  ASSERT_GE(base->dump_detector(0, det.c_str(), nullptr), 0);
  ASSERT_EQ(base->dump(dir.file("base.bin").c_str(), nullptr), 0);
  // The base goes into a fresh object, and the access structures are then loaded from their own
  // files. An unknown field or detector name gives -1.
  base_test::BasePtr loaded(new DastBase());
  ASSERT_EQ(loaded->load(dir.file("base.bin").c_str(), AceWrap::kMap, nullptr), 0);
  rep.clear();
  EXPECT_EQ(loaded->load_field_access("NOPE", access.c_str(), AceWrap::kMap, &rep), -1);
  EXPECT_TRUE(has_line(
      rep, "Cannot load access file '" + access + "': 'NOPE' is not recognized as an index field"));
  EXPECT_EQ(loaded->load_field_access("FIRST", access.c_str(), AceWrap::kMap, nullptr), 0);
  EXPECT_EQ(loaded->load_detector_access("nope", det.c_str(), AceWrap::kMap, &rep), -1);
  EXPECT_EQ(loaded->load_detector_access("names", det.c_str(), AceWrap::kMap, nullptr), 0);
  // A lookup through the loaded method shows that the access data is usable. release() hands the
  // graph to the test, which deletes it before the access structure is removed.
  TeraScanGraph* graph =
      loaded->get_method(0)->lookup("anna", DastOptions::EXACT, nullptr).release();
  ASSERT_NE(graph, nullptr);
  delete graph;
  // Returns 1 when access was removed and 0 for a field number that doesn't exist.
  EXPECT_EQ(loaded->del_access(0), 1);
  EXPECT_EQ(loaded->del_access(7), 0);
}

// Too many fields end in a negative result, while too few throw an exception from the earlier
// statistics pass.
TEST_F(DastBaseBuildTest, BadInput) {
  struct Case {
    const char* data;
    const char* warning;
  };
  // In the second row the "<del>" at the start counts as a field of its own, so that line also has
  // three instead of two.
  const Case cases[] = {
      {"anna\tulm\nbert\tbonn\textra\n",
       "Number of fields for record 2 is incorrect. Expected 2 fields but found 3"},
      {"anna\tulm\n<del>\tbert\tbonn\n",
       "Number of fields for record 2 is incorrect. Expected 2 fields but found 3"},
  };
  for (const Case& c : cases) {
    CaptureReporter rep;
    built_base::Options options;
    options.reporter = &rep;
    built_base::Built b = built_base::build(c.data, two_fields(), options);
    EXPECT_LT(b.rc, 0) << c.data;
    EXPECT_TRUE(has_line(rep, c.warning)) << rep.all();
    // Nothing that looks finished is left.
    EXPECT_FALSE(std::filesystem::exists(b.word_list("FIRST")));
    EXPECT_FALSE(std::filesystem::exists(b.base_file));
    // The base keeps its configuration but no data that could pass for a build.
    EXPECT_EQ(b.built->get_num_records(), 1u);
    // A failed build has to drop the maps and the string storage it had begun, while names and
    // other settings survive.
    EXPECT_EQ(b.built->get_base_field(0)->entry_to_base(), nullptr);
    EXPECT_EQ(b.built->get_base_field(1)->string_storage(), nullptr);
    EXPECT_STREQ(b.built->get_field_name(1), "CITY");
  }
  // A line with too few fields stops the statistics pass.
  try {
    built_base::Built b = built_base::build("anna\tulm\nbert\n", two_fields());
    FAIL() << "no exception";
  } catch (const AceException& e) {
    AceAttach arena;
    EXPECT_NE(std::string(e.what(&arena)).find("Wrong number of fields in line"),
              std::string::npos);
  }
  // One field too few at the entry itself.
  TempDir dir;
  base_test::BasePtr base = built_base::configure(dir.path().string(), two_fields());
  // Calls the entry step directly, since in a full build the statistics pass stops at a short line
  // first. The record number 7 is passed in and only has to turn up in the message.
  DastBaseEntryStats entry(2);
  CaptureReporter rep;
  char line[] = "anna";
  EXPECT_EQ(base->enter_record(&entry, 7, line, nullptr, 0, &rep), -1);
  EXPECT_TRUE(
      has_line(rep, "Number of fields for record 7 is incorrect. Expected 2 fields but found 1"));
}

TEST_F(DastBaseBuildTest, MissingEntries) {
  TempDir dir;
  base_test::BasePtr base = built_base::configure(dir.path().string(), two_fields());
  const std::string path = dir.file("data.txt");
  built_base::write_file(path, "anna\tulm\nbert\tbonn\n");
  MultiFileRecordIterator iter;
  const char* files[] = {path.c_str()};
  ASSERT_EQ(iter.open(files, 1, nullptr), 0);
  DastBaseStats stats(base.get(), 0x42, dir.file("base").c_str(), nullptr, nullptr);
  DastBaseEntryStats entry(2);
  // An explicit count above the records read.
  EXPECT_EQ(base->build_stats(&iter, &stats, &entry, nullptr, nullptr, 6, 0), 6);
  std::vector<FieldWriter> writers(2);
  CaptureReporter rep;
  // The statistics pass was told to expect 6 records, but the file has two plus the reserved one.
  // Entering therefore stops 6 - 3 = 3 short and must fail rather than leave gaps.
  EXPECT_EQ(base->enter_records(&entry, writers.data(), &iter, 0, &rep), -1);
  EXPECT_TRUE(has_line(rep, "Missing 3 entries: Only 3 sorted entries processed\n")) << rep.all();
}

TEST_F(DastBaseBuildTest, ProgressSections) {
  CaptureReporter rep;
  AceReporter::set_progress(1);
  built_base::Options options;
  options.reporter = &rep;
  // Only the result code and the captured lines are looked at, so no loaded base is needed.
  options.load = false;
  built_base::Built b = built_base::build("anna\tulm\nbert\tbonn\n", two_fields(), options);
  // Progress output is a global switch, so it is turned off before the first assertion can leave
  // the test.
  AceReporter::set_progress(0);
  ASSERT_EQ(b.rc, 0);
  // Each line is searched for separately, so this proves that the sections are reported but not
  // their order.
  for (const char* line :
       {"PROGRESS\t~\t100\tBuilding DastBase", "PROGRESS\t-\t35\tBuilding Statistics",
        "PROGRESS\t-\t95\tEntering Records", "PROGRESS\t-\t100\tFinish Base",
        "PROGRESS\t-\t100\tBuilding Arrays"})
    EXPECT_TRUE(has_line(rep, line)) << line;
}

TEST_F(DastBaseBuildTest, GeneratedAliasesFollowTheRealBaseIds) {
  ScopedNative native(DastAliasGenerator::FIRSTNAME);
  TempDir dir;
  std::vector<FieldSpec> fields = two_fields();
  base_test::BasePtr base = built_base::configure(dir.path().string(), fields);
  // Has to be set before make_sorted, because the generated strings are part of the ids that the
  // build assigns.
  base->get_base_field(0)->set_alias_gen("native", "FIRSTNAME", nullptr, nullptr, nullptr);
  const std::string path = dir.file("data.txt");
  built_base::write_file(path, "anna\tulm\nbert\tulm\nanna\tbonn\n\tbonn\n");
  const char* files[] = {path.c_str()};
  ASSERT_EQ(base->make_sorted(files, 1, dir.file("base").c_str(), nullptr, nullptr), 0);
  const DastBaseField* f = base->get_base_field(0);
  // Strings "", "ANNA", "BERT", "anna", "bert"; aliases 5 (ANNA) and 6 (BERT) after them.
  ASSERT_EQ(f->get_num_base_ids(), 5u);
  // Five real strings plus two aliases. Upper case sorts before lower case, which is why "ANNA" is
  // 1 and "anna" is 3.
  ASSERT_EQ(f->get_all_base_ids(), 7u);
  AceAttach arena;
  EXPECT_STREQ(f->get_string_by_baseid(1, &arena), "ANNA");
  EXPECT_STREQ(f->get_string_by_baseid(3, &arena), "anna");
  EXPECT_EQ(ids_of(f->artificial_aliases(), 3), std::vector<uint32_t>{5});
  EXPECT_EQ(ids_of(f->artificial_aliases(), 4), std::vector<uint32_t>{6});
  // "anna" is in records 1 and 3, and its alias 5 is expected to list the same entries. "bert" and
  // alias 6 share record 2 in the same way.
  EXPECT_EQ(ids_of(f->base_to_entry(), 3), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(ids_of(f->base_to_entry(), 5), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(ids_of(f->base_to_entry(), 6), std::vector<uint32_t>{2});
  // Record 4 has an empty name, and the empty value is frequent by default, so 0 stands in place
  // of entry 4.
  EXPECT_EQ(ids_of(f->base_to_entry(), 0), std::vector<uint32_t>{0});
  // The alias string leads to its alias number with the generator's penalty.
  EXPECT_EQ(ids_of(f->alias_map(), 1), (std::vector<uint32_t>{5, 3}));
  // The reverse direction holds the same pair: alias 5 leads back to "ANNA", id 1, again with
  // penalty 3.
  EXPECT_EQ(ids_of(f->reverse_alias_map(), 5), (std::vector<uint32_t>{1, 3}));
}
