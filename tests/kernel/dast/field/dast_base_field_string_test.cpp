// A base's strings by base id: every record's base ids, read back through the base, give the
// values the record was built from, for every kind of field, in the base as the build left it
// and as read from a mapped file, and for records that instant update added.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "testing/built_base.h"
#include "testing/succeeded.h"

namespace {

using built_base::FieldSpec;
using Row = std::vector<std::string>;

// One field of each kind: feature set, intervals and string storage.
std::vector<FieldSpec> every_kind() {
  return {
      {"ID", "advanced|changing|full|original"},    {"FIRST", "advanced|changing|full|original"},
      {"CITY", "advanced|optimized|full|original"}, {"NOTE", "basic|changing|full|original"},
      {"ZIP", "basic|changing|full|numeric"},       {"AMOUNT", "advanced|changing|full|numeric"},
      {"CODE", "advanced|changing|full|indexed"}};
}

// Several values, empty values, runs of equal cities, numbers; letters only in CODE (the test
// method keeps the letters of the strings it holds).
Row random_row(std::mt19937& rng, const std::string& id, int* city) {
  static const char* names[] = {"anna", "bert", "carl", "dora", "emil", "", "fritz", "greta"};
  static const char* cities[] = {"berlin", "bonn", "koeln", "", "essen", "ulm"};
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string first = names[pick(8)];
  if (!first.empty() && pick(5) == 0) first += first == "anna" ? "|bert" : "|anna";
  if (pick(10) < 3) *city = pick(6);
  std::string zip = pick(8) ? std::to_string(10000 + pick(90000)) : "";
  std::string note = pick(6) ? "n" + std::to_string(pick(500)) : "";
  if (!note.empty() && pick(5) == 0) note += "|alt" + std::to_string(pick(50));
  std::string amount = pick(7) ? std::to_string(pick(1000)) : "";
  std::string code = pick(6) ? std::string{'c', static_cast<char>('a' + pick(8))} : "";
  return {id, first, cities[*city], note, zip, amount, code};
}

std::string tsv_of(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    for (size_t f = 0; f < r.size(); ++f) out += (f ? "\t" : "") + r[f];
    out += "\n";
  }
  return out;
}

// The non-empty values of a record string, sorted.
std::vector<std::string> values_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '|'))
    if (!part.empty()) out.push_back(part);
  std::sort(out.begin(), out.end());
  return out;
}

// The record's values as the base gives them by base id (without generated aliases), sorted,
// the empty value left out.
std::vector<std::string> by_base_id(const DastBase& base, int f, uint32_t record) {
  AceAttach arena;
  uint32_t buffer[256];
  const uint32_t* ids = nullptr;
  const int n = base.get_base_field(f)->get_base_ids(record, &ids, &arena, buffer, 256, nullptr,
                                                     nullptr, true);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const char* s = base.get_field_string(f, ids[i], &arena);
    if (!s) {
      out.push_back("<null for base id " + std::to_string(ids[i]) + ">");
      continue;
    }
    if (*s) out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void expect_rows(const DastBase& base, const std::vector<Row>& rows, uint32_t first_record,
                 const char* what) {
  for (size_t i = 0; i < rows.size(); ++i)
    for (int f = 0; f < static_cast<int>(rows[i].size()); ++f) {
      // A basic field's entry is its base id, and a number storage keeps an empty value as
      // the number 0.
      const int type = base.get_field_type(f);
      const bool zero = (type & BASIC) && (type & NUMERIC) && rows[i][f].empty();
      EXPECT_EQ(by_base_id(base, f, first_record + static_cast<uint32_t>(i)),
                zero ? std::vector<std::string>{"0"} : values_of(rows[i][f]))
          << what << ": record " << first_record + i << " field " << base.get_field_name(f);
    }
}

}  // namespace

TEST(DastBaseFieldString, RecordsReadBackByBaseIdInBuiltAndMappedBases) {
  std::mt19937 rng(103);
  std::vector<Row> rows;
  int city = 0;
  for (int i = 0; i < 300; ++i) rows.push_back(random_row(rng, "id" + std::to_string(i), &city));
  built_base::Built b = built_base::build(tsv_of(rows), every_kind());
  ASSERT_EQ(b.rc, 0);
  ASSERT_TRUE(b.built && b.loaded);
  ASSERT_EQ(b.loaded->get_num_records(), rows.size() + 1);
  expect_rows(*b.built, rows, 1, "built");
  expect_rows(*b.loaded, rows, 1, "mapped");

  AceAttach arena;
  const DastBase& base = *b.loaded;
  // The empty value is base id 0 in every field; bad indexes and ids past the strings give
  // null rather than another field's or a neighbour's string.
  for (int f = 0; f < base.get_num_fields(); ++f) {
    EXPECT_STREQ(base.get_field_string(f, 0, &arena), "") << f;
    const uint32_t past = base.get_base_field(f)->get_num_base_ids();
    if (base.get_field_type(f) & ADVANCED)
      EXPECT_EQ(base.get_field_string(f, past, &arena), nullptr) << f;
  }
  EXPECT_EQ(base.get_field_string(-1, 1, &arena), nullptr);
  EXPECT_EQ(base.get_field_string(base.get_num_fields(), 1, &arena), nullptr);
  EXPECT_EQ(base.get_field_string(1, 1, nullptr), nullptr);
}

TEST(DastBaseFieldString, InstantRecordsReadBackByBaseId) {
  std::mt19937 rng(104);
  std::vector<Row> rows;
  int city = 0;
  for (int i = 0; i < 40; ++i) rows.push_back(random_row(rng, "id" + std::to_string(i), &city));
  // The numeric and indexed storages take no instant strings of their own: the instant rows
  // use the fields whose strings the extension keeps.
  std::vector<FieldSpec> fields = every_kind();
  fields.resize(4);
  for (Row& r : rows) r.resize(fields.size());
  built_base::Built b = built_base::build(tsv_of(rows), fields);
  ASSERT_EQ(b.rc, 0);
  DastBase* base = b.loaded.get();
  const int primary[] = {0};
  ASSERT_EQ(base->set_index_fields(primary, 1, nullptr, 0), 0);
  ASSERT_EQ(base->load_instant_extension((b.dir + "/shared").c_str(), false, nullptr), 0);
  const uint32_t first = base->get_base_field(1)->instant_ext()->first_record_id();
  // New strings, stored ones, several values, an empty value and a run of equal cities.
  const std::vector<Row> added = {{"n0", "zora|anna", "berlin", "m1|m2"},
                                  {"n1", "", "berlin", "n7"},
                                  {"n2", "bert", "neustadt", ""},
                                  {"n3", "yvonne", "neustadt", "x"}};
  for (const Row& r : added) {
    std::vector<const char*> strings;
    for (const std::string& s : r) strings.push_back(s.c_str());
    ASSERT_EQ(base->apply_instant_diff_snapshotted(strings.data(), 1, nullptr), 0);
  }
  Snapshot* snapshot = base->get_instant_snapshot();
  ASSERT_EQ(base->activate_instant_snapshot(true, snapshot, 0), 0);
  expect_rows(*base, added, first, "instant");
  expect_rows(*base, rows, 1, "built under instant update");
  // A new string's base id lies past the built ones.
  AceAttach arena;
  const int64_t zora = base->get_base_field(1)->get_base_id("zora", nullptr);
  ASSERT_GE(zora, base->get_base_field(1)->instant_ext()->first_base_id());
  EXPECT_STREQ(base->get_field_string(1, static_cast<uint32_t>(zora), &arena), "zora");
  base->decr_instant_snapshot_ref_count(snapshot);
}
