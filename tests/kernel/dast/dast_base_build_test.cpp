/*
 * Builds a base from generated tab-separated records and compares everything the loaded base
 * answers with a plain model worked out from the same text. generate() writes the columns in the
 * order of five_fields(), model_of() derives the expected ids, entries and aliases of one column,
 * and check_against_model() goes through the fields one by one. The word list file of each field
 * is compared too, as a whole text put together during the walk. Field 0 is treated specially
 * throughout, since it alone has an alias file. A separate small test covers the names of the sort
 * levels.
 */
#include "kernel/dast/dast_base_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_field.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_string_storage.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"

namespace {

using built_base::FieldSpec;

// Always returns at least one part and keeps empty ones: "" gives one empty part, "x|" gives "x"
// and "", and "a||b" gives three parts. Rows rely on this to keep their column count when the last
// field is empty.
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

// A closing newline adds no empty line, so the number of lines equals the number of records; a
// last line without a newline still counts.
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

// One line of a word list: the id as eight lowercase hex digits, a tab and the string. Id 26 with
// "anna" becomes "0000001a", tab, "anna". A 32-bit id never needs more than eight digits, so the
// buffer is large enough.
std::string word_line(uint32_t id, const std::string& s) {
  char head[16];
  std::snprintf(head, sizeof head, "%08x\t", id);
  return head + s + "\n";
}

// Copies the ids of one key into a vector, so that whole lists can be compared with ==. A missing
// map counts as an empty list.
std::vector<uint32_t> ids_of(const AceIdMap* map, uint32_t key) {
  if (!map) return {};
  AceIdMap::Ids ids = map->get(key);
  return std::vector<uint32_t>(ids.ids, ids.ids + ids.count);
}

// Five fields of every kind the build knows, with an alias file on FIRST.
const char* const kAliasFile = "bob\trobert\nann\n";

// The order must match the columns written by generate(), and FIRST must stay at index 0, where
// the checks expect the alias file.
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
  std::mt19937 rng(seed);
  const char* names[] = {"anna", "bert", "carl", "robert", "ann", "dora", "emil", "", "fritz",
                         "greta", "hans", "ida", "jan", "karl", "lena"};
  const char* cities[] = {"berlin", "bonn", "koeln", "", "essen", "mainz", "ulm", "hof"};
  std::string out;
  int city = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string first = names[rng() % 15];
    // About one record in eight gets a second name, which can equal the first. The model then has
    // to list the id once.
    if (rng() % 8 == 0) first += std::string("|") + names[rng() % 15];
    // The city is drawn again in only about three of ten records, so neighbouring records often
    // share it and form the runs that an interval field stores as one entry.
    if (rng() % 10 < 3) city = static_cast<int>(rng() % 8);
    std::string zip;
    if (rng() % 9) {
      char text[16];
      // One number in four is padded to five digits, such as 42 as "00042", which a numeric field
      // must give back as "42".
      std::snprintf(text, sizeof text, rng() % 4 ? "%u" : "%05u",
                    static_cast<unsigned>(rng() % 99999));
      zip = text;
    }
    std::string note = rng() % 7 ? "n" + std::to_string(rng() % 5000) : "";
    if (rng() % 5 == 0) note += "|alt" + std::to_string(rng() % 100);
    // A bare separator at the end adds an empty further value: "n12|" has the main value "n12" and
    // an empty alias.
    if (rng() % 23 == 0) note += "|";
    // Letters only: the test method keeps letters of the strings it holds.
    auto letters = [&rng] { return std::string{'c', static_cast<char>('a' + rng() % 8),
                                               static_cast<char>('a' + rng() % 8)}; };
    std::string code = rng() % 6 ? letters() : "";
    if (rng() % 11 == 0) code += "|" + letters();
    out += first + "\t" + cities[city] + "\t" + zip + "\t" + note + "\t" + code + "\n";
  }
  return out;
}

// The plain model of one field of a data file.
struct FieldModel {
  std::vector<std::string> strings;            // advanced: by base id
  std::map<std::string, uint32_t> id;          // advanced: base id of a string
  std::vector<std::vector<uint32_t>> entries;  // advanced: base ids per entry (from 1)
  std::vector<uint32_t> run_of;                // interval: entry of every record
  std::vector<std::string> mains;              // basic: by record
  std::vector<std::pair<std::string, uint32_t>> aliases;  // basic: (string, owner)
};

// Computes what column f should look like in a base. An advanced field numbers its distinct
// strings in sorted order and has one entry per record, or per run of equal records when it is an
// interval field. A basic field keeps the first value by record and collects the further values as
// aliases with their owner.
FieldModel model_of(const std::vector<std::vector<std::string>>& rows, int f, bool advanced,
                    bool interval, const std::vector<std::string>& extra_strings) {
  FieldModel m;
  // The empty string is always in the set and sorts first, so it gets base id 0 even if no record
  // has it.
  std::set<std::string> all{""};
  // Strings of the alias file take base ids too, whether or not a record uses them, and so shift
  // the ids of the strings behind them.
  for (const auto& s : extra_strings) all.insert(s);
  for (const auto& row : rows)
    for (const auto& p : split(row[static_cast<size_t>(f)], '|')) all.insert(p);
  if (advanced) {
    m.strings.assign(all.begin(), all.end());
    for (uint32_t i = 0; i < m.strings.size(); ++i) m.id[m.strings[i]] = i;
    // Entry 0 and record 0 are fillers, since both are numbered from 1.
    m.entries.emplace_back();
    m.run_of.push_back(0);
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::string& text = rows[r][static_cast<size_t>(f)];
      // An interval field opens a new entry only when the text differs from the record before. The
      // cities bonn, bonn, ulm give two entries and run_of = {0, 1, 1, 2}. The whole text is
      // compared, so the same values in another order start a new entry.
      if (!interval || r == 0 || text != rows[r - 1][static_cast<size_t>(f)]) {
        std::vector<uint32_t> ids;
        // Repeated values are dropped and the order of first appearance is kept: "ann|dora|ann"
        // lists the id of ann, then that of dora.
        for (const auto& p : split(text, '|'))
          if (std::find(ids.begin(), ids.end(), m.id[p]) == ids.end()) ids.push_back(m.id[p]);
        m.entries.push_back(ids);
      }
      m.run_of.push_back(static_cast<uint32_t>(m.entries.size() - 1));
    }
  } else {
    m.mains.push_back("");
    for (size_t r = 0; r < rows.size(); ++r) {
      // The first part is the main value and the others become aliases. The owner is r + 1,
      // because rows count from 0 and records from 1.
      std::vector<std::string> parts = split(rows[r][static_cast<size_t>(f)], '|');
      m.mains.push_back(parts[0]);
      for (size_t i = 1; i < parts.size(); ++i)
        m.aliases.emplace_back(parts[i], static_cast<uint32_t>(r + 1));
    }
  }
  return m;
}

// The text a numeric field shows: leading zeros go, and an empty value reads "0". Other text must
// consist of digits, because std::stoull throws if it finds no number.
std::string numeric_text(const std::string& s) {
  return s.empty() ? "0" : std::to_string(std::stoull(s));
}

// Checks every field of `b` (built from `data`) against the plain model.
void check_against_model(const built_base::Built& b, const std::string& data) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : lines_of(data)) rows.push_back(split(line, '\t'));
  const uint32_t n = static_cast<uint32_t>(rows.size());
  const DastBase& base = *b.loaded;
  // The count includes the unused record 0.
  ASSERT_EQ(base.get_num_records(), n + 1);
  AceAttach arena;
  for (int f = 0; f < base.get_num_fields(); ++f) {
    SCOPED_TRACE(base.get_field_name(f));
    const DastBaseField* field = base.get_base_field(f);
    const bool advanced = (field->get_type() & ADVANCED) != 0;
    const bool interval = (field->get_type() & INTERVAL) != 0;
    std::vector<std::string> extra;
    if (f == 0) extra = {"bob", "robert", "ann"};
    const FieldModel m = model_of(rows, f, advanced, interval, extra);
    const std::string list = built_base::read_file(b.word_list(field->get_name()));
    // Filled in ascending id order while the strings are checked, because the final comparison
    // covers the order of the lines too. Empty strings get no line.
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
      // Turns the entry lists round. Entries are visited in ascending order, so each list of
      // entries comes out sorted without further work.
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
        // A frequent id is expected to answer with the single value 0 in place of its entries. For
        // a string that no record has, such as "bob", by_base[id] yields an empty list.
        std::vector<uint32_t> expected = frequent.count(id) ? std::vector<uint32_t>{0} : by_base[id];
        ASSERT_EQ(ids_of(field->base_to_entry(), id), expected) << "base id " << id;
      }
      if (interval)
        for (uint32_t r = 1; r <= n; ++r)
          ASSERT_EQ(field->get_entry_id_by_rec_id(r), m.run_of[r]) << "record " << r;
      if (f == 0) {
        // The alias pair robert <- bob.
        const uint32_t robert = m.id.at("robert"), bob = m.id.at("bob");
        EXPECT_EQ(ids_of(field->alias_map(), robert), (std::vector<uint32_t>{bob, 0}));
        EXPECT_EQ(ids_of(field->reverse_alias_map(), bob), (std::vector<uint32_t>{robert, 0}));
      }
    } else {
      const bool numeric = (field->get_type() & NUMERIC) != 0;
      ASSERT_EQ(field->get_num_entry_ids(), n + 1);
      // In a basic field each record has the base id of its own number, and aliases are numbered
      // after them. With 2500 records the main strings end at id 2500 and the first alias is 2501.
      ASSERT_EQ(field->get_num_base_ids(), n + 1);
      ASSERT_EQ(field->get_all_base_ids(), n + 1 + m.aliases.size());
      for (uint32_t r = 1; r <= n; ++r) {
        const char* s = field->get_string_by_baseid(r, &arena);
        ASSERT_NE(s, nullptr) << r;
        // An empty number is shown as "0" but still gets no line in the word list, because the
        // test below looks at the raw value.
        const std::string shown = numeric ? numeric_text(m.mains[r]) : m.mains[r];
        ASSERT_EQ(std::string(s), shown) << r;
        if (!m.mains[r].empty()) expected_list += word_line(r, shown);
      }
      for (size_t i = 0; i < m.aliases.size(); ++i) {
        const uint32_t id = n + 1 + static_cast<uint32_t>(i);
        ASSERT_EQ(std::string(field->get_string_by_baseid(id, &arena)), m.aliases[i].first);
        // The alias array counts from 0 in order of appearance and gives the record that owns the
        // alias. The mask must have the bit of that record set.
        ASSERT_EQ(field->alias_array()->get(static_cast<int64_t>(i)), m.aliases[i].second);
        ASSERT_TRUE(field->alias_mask()->test(m.aliases[i].second));
        if (!m.aliases[i].first.empty()) expected_list += word_line(id, m.aliases[i].first);
      }
    }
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
  // Names match in either case. An unknown name, an empty one and a null pointer all give level 0.
  struct Case {
    const char* name;
    int level;
  };
  const Case cases[] = {{"FULL", 100}, {"full", 100}, {"Partial", 60}, {"NONE", 0},
                        {"half", 0},   {"", 0},       {nullptr, 0}};
  // The message replaces a null name, because a null char pointer must not be streamed.
  for (const Case& c : cases) EXPECT_EQ(get_sort_level(c.name), c.level) << (c.name ? c.name : "null");
}
