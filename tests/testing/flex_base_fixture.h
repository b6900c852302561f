#pragma once
// A generated base of NAME, STREET and CITY (EDIT on each) with a words detector over the three
// fields, for free-form searches: seeded vocabularies of distinct pseudo-words per field, so a
// word with one letter changed still finds its own value first. Header only.
//
//   flex_test::FlexBase b = flex_test::build(20000);
//   ASSERT_EQ(b.rc, 0);
//   b.rows[r].name ...   (record r, 1-based)

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/field/dast_base.h"
#include "testing/built_base.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/words_edit_detector.h"

namespace flex_test {

struct Row {
  std::string name, street, city;
};

struct FlexBase {
  std::unique_ptr<TempDir> dir;
  std::vector<Row> rows{Row{}};  // by record; 0 unused
  std::vector<std::string> names, streets, cities;
  base_test::BasePtr base;
  int rc = -1;
};

// `count` distinct words of 7 to 10 letters, none in `taken` (which grows).
inline std::vector<std::string> vocabulary(std::mt19937& rng, int count,
                                           std::set<std::string>* taken) {
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < count) {
    const int len = 7 + static_cast<int>(rng() % 4);
    std::string w;
    for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 26);
    if (taken->insert(w).second) out.push_back(w);
  }
  return out;
}

// One letter in the middle changed.
inline std::string misspell(std::string s) {
  char& c = s[s.size() / 2];
  c = c == 'x' ? 'y' : 'x';
  return s;
}

// `extra` rows follow the generated ones.
inline FlexBase build(int records, uint32_t seed = 5, int vocabulary_size = 300,
                      const std::vector<Row>& extra = {}) {
  FlexBase b;
  b.dir = std::make_unique<TempDir>();
  std::mt19937 rng(seed);
  std::set<std::string> taken;
  b.names = vocabulary(rng, vocabulary_size, &taken);
  b.streets = vocabulary(rng, vocabulary_size, &taken);
  b.cities = vocabulary(rng, vocabulary_size / 3 + 1, &taken);
  std::string tsv;
  for (int r = 0; r < records; ++r) {
    Row row{b.names[rng() % b.names.size()], b.streets[rng() % b.streets.size()],
            b.cities[rng() % b.cities.size()]};
    tsv += row.name + "\t" + row.street + "\t" + row.city + "\n";
    b.rows.push_back(row);
  }
  for (const Row& row : extra) {
    tsv += row.name + "\t" + row.street + "\t" + row.city + "\n";
    b.rows.push_back(row);
  }
  const std::string d = b.dir->path().string();
  built_base::write_file(d + "/data.txt", tsv);
  std::vector<built_base::FieldSpec> specs(3);
  specs[0].name = "NAME";
  specs[1].name = "STREET";
  specs[2].name = "CITY";
  b.base = built_base::configure(d, specs);
  if (!b.base) return b;
  const char* fields[] = {"NAME", "STREET", "CITY"};
  if ((b.rc = b.base->assign_detector("words", DastBase::kIndexDetector, nullptr, 3, fields, 0,
                                      nullptr, nullptr, false, nullptr)) < 0)
    return b;
  EXPECT_SETUP(b.base->configure_detector(0, new WordsEditDetector()));
  const std::string stem = d + "/base";
  if ((b.rc = b.base->make((d + "/data.txt").c_str(), "NONE", nullptr, stem.c_str(), nullptr,
                           nullptr)) < 0)
    return b;
  if ((b.rc = b.base->make_all_access(nullptr)) < 0) return b;
  b.rc = b.base->make_detector(0, nullptr);
  if (b.rc >= 0) b.rc = 0;
  return b;
}

// The template: INPUT searches NAME with STREET and CITY as free-search fields; NAME, STREET
// and CITY are bound fields; CTRL a control field with its own free-form configuration over
// INPUT. The default combination is fixed form, "free" free form over INPUT. `flex_lines` go
// into both FLEX_CONFIG blocks, `output_lines[i]` into the i-th output's block, `input_lines`
// into INPUT's; `logic` is the default combination's.
inline std::string template_text(const std::string& flex_lines = "",
                                 const std::vector<std::string>& output_lines = {},
                                 const std::string& input_lines = "",
                                 const std::string& logic = "(NAME&STREET&CITY)") {
  std::string outputs;
  const char* names[] = {"NAME", "STREET", "CITY"};
  for (int i = 0; i < 3; ++i)
    outputs += std::string("\t\t\t\t") + names[i] + "\t{\n" +
               (i < static_cast<int>(output_lines.size()) ? output_lines[i] : "") + "\t\t\t\t}\n";
  const std::string flex = "\t\t\tFLEX_CONFIG\t{\n" + flex_lines +
                           "\t\t\t\tFIELDS\t{\n\t\t\t\t\tINPUT\t{\n" + input_lines +
                           "\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t\tFF_FIELDS\t{\n" + outputs +
                           "\t\t\t\t}\n\t\t\t}\n";
  std::string t = "RUNTIME\t5000\nFIELDS\t{\n";
  t += "\tINPUT\t{\n\t\tBUILD_FIELD\tNAME\n\t\tFS_FIELDS\t{\n\t\t\tSTREET\t{\n\t\t\t}"
       "\n\t\t\tCITY\t{\n"
       "\t\t\t}\n\t\t}\n\t}\n";
  for (const char* n : names) t += std::string("\t") + n + "\t{\n\t\tBUILD_FIELD\t" + n + "\n\t}\n";
  t += "\tCTRL\t{\n" + flex + "\t}\n}\n";
  t += "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t" + logic +
       "\n\t\t}\n"
       "\t}\n\tfree\t{\n" +
       flex + "\t}\n}\n";
  return t;
}

}  // namespace flex_test
