/*
 * Checks field lookups against literals and against brute-force answers worked out from the record
 * values: ids and strings, limit ranges, contexts, widening, unrolling, record lists and hit
 * lists. Most tests build a small field, either from one value per record or from explicit lists
 * of base ids per entry, run a lookup and compare plain vectors or sets of ids. A string has a
 * base id, entries hold base ids, and an entry stands for one record or, in an interval field, for
 * a run of neighbouring records with the same value; the helpers translate between these levels.
 * Random tests use fixed seeds, so a failure repeats.
 */
#include "kernel/dast/field/dast_field_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_index.h"
#include "testing/capture_reporter.h"
#include "testing/field_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using field_test::Built;
using field_test::IdLists;
using field_test::Shape;

// A string table holding `strings` under their positions.
std::shared_ptr<DastStringStorage> table_of(const std::vector<std::string>& strings) {
  // The pointers refer to the caller's strings, which stay in place until the index has been made.
  std::vector<const char*> texts;
  for (const auto& s : strings) texts.push_back(s.c_str());
  auto index = std::make_unique<TeraIndex>();
  EXPECT_SETUP(
      index->make(static_cast<int>(texts.size()), texts.data(), 0, 0, AceReporter::null()));
  return std::make_shared<DastStringStorage>(std::move(index));
}

// An advanced field whose entries hold the base ids `lists[e]` (entry 0 unused), with the
// strings "" and "s1" .. "s<n-1>".
std::unique_ptr<DastBaseField> listed_field(const std::vector<std::vector<uint32_t>>& lists,
                                            uint32_t strings) {
  auto f = std::make_unique<DastBaseField>();
  EXPECT_SETUP(f->set_name("listed"));
  f->set_type(ADVANCED | ORIGINAL | HAS_DATA | SCANNABLE);
  // Both directions are filled from the same pairs, so entry-to-base and base-to-entry cannot
  // disagree.
  IdLists to_base, to_entry;
  to_entry.reserve(strings);
  for (uint32_t e = 0; e < lists.size(); ++e)
    for (uint32_t id : lists[e]) {
      to_base.add(e, id);
      to_entry.add(id, e);
    }
  f->set_entry_to_base(to_base.build());
  f->set_base_to_entry(to_entry.build());
  f->set_num_entry_ids(static_cast<unsigned int>(lists.size()));
  // The two counts are equal because this field has no alias ids above its real base ids.
  f->set_num_base_ids(strings, strings);
  // A string's position is its base id: the empty string sits at 0 and id 4 reads "s4", which lets
  // expected texts be written down directly.
  std::vector<std::string> texts{""};
  for (uint32_t i = 1; i < strings; ++i) texts.push_back("s" + std::to_string(i));
  f->set_string_storage(table_of(texts));
  return f;
}

// Keeps a null string apart from an empty one in comparisons and avoids building a std::string
// from null.
std::string text_or_null(const char* s) {
  return s ? std::string(s) : std::string("<null>");
}

// A null candidate and a candidate without an id array both give an empty list.
std::vector<uint32_t> ids_of(const TeraCand* c) {
  const uint32_t* ids = nullptr;
  const int n = c ? c->get(&ids) : 0;
  return ids ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>{};
}

// Every record of a record set (restricted).
std::vector<uint32_t> records_in(const DastInfoList* list) {
  if (!list) return {};
  AceAttach arena;
  uint32_t* ids = nullptr;
  // A count of zero or less gives an empty vector, so callers cannot tell a failed read from an
  // empty set.
  const int n = list->get_single(&ids, &arena);
  return n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>{};
}

// The entry of every record of a fixture field (the record itself, or its run).
std::vector<uint32_t> entry_of_records(const Built& b, bool interval) {
  // Slot 0 stays unused because records count from 1.
  std::vector<uint32_t> entry(b.values.size(), 0);
  uint32_t e = 0;
  for (uint32_t r = 1; r < b.values.size(); ++r) {
    // The values b, b, a give the entries 1, 1, 2 in an interval field and 1, 2, 3 otherwise. The
    // test for r == 1 keeps the first record from being compared with the unused slot 0.
    if (!interval || r == 1 || b.values[r] != b.values[r - 1]) ++e;
    entry[r] = interval ? e : r;
  }
  return entry;
}

// Small alphabets and short lengths are what make duplicates, shared prefixes and equal neighbours
// likely. A word has at least one letter, so tests that need empty values add them themselves.
std::vector<std::string> random_words(std::mt19937& rng, int n, int alphabet, int max_len) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string w;
    const int len = 1 + static_cast<int>(rng() % max_len);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % alphabet);
    out.push_back(w);
  }
  return out;
}

// ---- ids and strings

TEST(DastFieldLookup, StringOfBaseIdZeroWithAndWithoutStorage) {
  // Base id 0 is the empty string even when the field stores no strings; other ids then give null.
  for (uint32_t storage : {ORIGINAL, NOT_AT_ALL}) {
    Shape shape;
    shape.storage = storage;
    Built b = field_test::build({"anna", "bert", "carl"}, shape);
    AceAttach arena;
    EXPECT_STREQ(b.field->get_string_by_baseid(0, &arena), "") << storage;
    const char* anna = b.field->get_string_by_baseid(b.ids["anna"], &arena);
    if (storage == ORIGINAL)
      EXPECT_STREQ(anna, "anna");
    else
      EXPECT_EQ(anna, nullptr);
  }
}

TEST(DastFieldLookup, RecordDisplayForms) {
  // Entry 1 holds base ids 4 and 9, entry 2 holds 3; 4 has the artificial alias 7 and 9 the
  // global alias 2.
  auto f = listed_field({{}, {4, 9}, {3}}, 10);
  // Id 15 lies past the field's ten strings, and the expected text for EVERYTHING shows only s2,
  // so an alias outside the range is left out.
  IdLists artificial, reverse;
  artificial.add(4, 7);
  reverse.add(9, 2);
  reverse.add(9, 15);
  f->set_artificial_aliases(artificial.build());
  f->set_reverse_alias_map(reverse.build());
  struct Case {
    uint32_t record;
    AliasDisplay display;
    const char* expected;
  };
  // EVERYTHING appends in a fixed order: the entry's own ids, then artificial aliases, then global
  // ones. Record 5 does not exist and gives null instead of an empty text.
  const Case cases[] = {
      {1, AliasDisplay::ALL, "s4|s9"},
      {1, AliasDisplay::FIRST, "s4"},
      {1, AliasDisplay::BEST, "s4|s9"},
      {1, AliasDisplay::NONE, ""},
      {1, AliasDisplay::EVERYTHING, "s4|s9|s7|s2"},
      {2, AliasDisplay::ALL, "s3"},
      {2, AliasDisplay::EVERYTHING, "s3"},
      {5, AliasDisplay::ALL, "<null>"},
  };
  for (const auto& c : cases) {
    AceAttach arena;
    // Start values that no expected range contains, so an output the call failed to write shows
    // up.
    uint32_t from = 77, to = 77;
    const char* s =
        f->get_string_by_recordid(c.record, &from, &to, &arena, static_cast<int>(c.display));
    EXPECT_EQ(text_or_null(s), c.expected) << c.record << " " << static_cast<int>(c.display);
    // With no display the text is the same for every record, and the reported range is
    // correspondingly the widest one. Otherwise it is half-open and covers just the record asked
    // for.
    if (c.display == AliasDisplay::NONE) {
      EXPECT_EQ(from, 0u);
      EXPECT_EQ(to, 0xFFFFFFFFu);
    } else if (c.record < 3) {
      EXPECT_EQ(from, c.record);
      EXPECT_EQ(to, c.record + 1);
    }
  }
  AceAttach arena;
  // By entry id the artificial alias s7 is included but the global alias s2 is not.
  EXPECT_STREQ(f->get_string_by_entry_id(1, &arena), "s4|s9|s7");
  // The second id is printed first. With 0 as the second id its text is empty, but the separator
  // remains.
  EXPECT_STREQ(f->get_alias_string(4, 9, &arena), "s9|s4");
  EXPECT_STREQ(f->get_alias_string(4, 0, &arena), "|s4");
}

TEST(DastFieldLookup, ArtificialAliasesStopAt256Ids) {
  std::vector<uint32_t> many;
  for (uint32_t id = 1; id <= 200; ++id) many.push_back(id);
  // 1000 strings, so that the alias ids 501 to 700 are all real positions in the table.
  auto f = listed_field({{}, many}, 1000);
  IdLists artificial;
  for (uint32_t id = 1; id <= 200; ++id) artificial.add(id, 500 + id);
  f->set_artificial_aliases(artificial.build());
  uint32_t buffer[256];
  const uint32_t* ids = nullptr;
  AceAttach arena;
  // The 200 own ids come first and leave room for 56 artificial ones, so slot 200 holds 501 and
  // slot 255 holds 556. The remaining 144 aliases are dropped.
  EXPECT_EQ(f->get_base_ids_by_entry_id(1, &ids, &arena, buffer, 256, false), 256);
  EXPECT_EQ(ids, buffer);
  EXPECT_EQ(ids[199], 200u);
  EXPECT_EQ(ids[200], 501u);
  EXPECT_EQ(ids[255], 556u);
  // Too small a buffer: the arena takes the list; neither: the list is cut to the buffer.
  uint32_t small[10];
  EXPECT_EQ(f->get_base_ids_by_entry_id(1, &ids, &arena, small, 10, false), 256);
  EXPECT_NE(ids, small);
  EXPECT_EQ(f->get_base_ids_by_entry_id(1, &ids, nullptr, small, 10, false), 10);
  // With the last argument true the artificial aliases stay out. The 200 own ids are reported in
  // full although the buffer has ten slots and there is no arena.
  EXPECT_EQ(f->get_base_ids_by_entry_id(1, &ids, nullptr, small, 10, true), 200);
}

TEST(DastFieldLookup, BasicAliasIdsMatchBruteForce) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    // At least two entries, since the owners below are drawn modulo entries - 1. Entry 0 is not
    // drawn as an owner.
    const uint32_t entries = 2 + rng() % 40;
    std::vector<uint32_t> owners;
    const int aliases = static_cast<int>(rng() % 30);
    for (int k = 0; k < aliases; ++k) owners.push_back(1 + rng() % (entries - 1));
    // Sorted owners give each entry one consecutive block of alias ids. With 5 entries and the
    // owners 1, 1, 3, entry 1 gets the alias ids 5 and 6 and entry 3 gets 7.
    std::sort(owners.begin(), owners.end());
    DastBaseField f;
    EXPECT_SETUP(f.set_name("basic"));
    f.set_type(BASIC | HAS_DATA);
    f.set_num_entry_ids(entries);
    f.set_num_base_ids(entries, entries + static_cast<uint32_t>(owners.size()));
    auto array = std::make_shared<AceBits>(AceBits::num_bits(entries), owners.size());
    auto mask = std::make_shared<AceFlags>();
    EXPECT_TRUE(succeeded(mask->init(entries)));
    for (size_t k = 0; k < owners.size(); ++k) {
      EXPECT_TRUE(succeeded(array->set(static_cast<int64_t>(k), owners[k])));
      // The mask marks entries with at least one alias; setting it again for a repeated owner
      // changes nothing.
      mask->set(owners[k]);
    }
    // Without aliases neither the array nor the mask is set, so these rounds check a field that
    // lacks both.
    if (!owners.empty()) {
      f.set_alias_array(array);
      f.set_alias_mask(mask);
    }
    for (uint32_t e = 0; e < entries; ++e) {
      // An entry's own id leads the list, followed by its alias ids in ascending order.
      std::vector<uint32_t> expected{e};
      for (size_t k = 0; k < owners.size(); ++k)
        if (owners[k] == e) expected.push_back(entries + static_cast<uint32_t>(k));
      const bool has = expected.size() > 1;
      uint32_t buffer[256];
      const uint32_t* ids = nullptr;
      AceAttach arena;
      const int n = f.get_base_ids_by_entry_basic(e, &ids, 256, buffer, &arena);
      if (!has) {
        // The basic lookup reports an entry without aliases as -1; the general entry lookup below
        // turns the same case into a list holding the entry itself.
        EXPECT_EQ(n, -1) << e;
      } else {
        ASSERT_EQ(n, static_cast<int>(expected.size())) << e;
        EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), expected) << e;
      }
      // Through the entry lookup every entry has at least itself.
      const int m = f.get_base_ids_by_entry_id(e, &ids, &arena, buffer, 256, false);
      std::vector<uint32_t> all = has ? expected : std::vector<uint32_t>{e};
      ASSERT_EQ(m, static_cast<int>(all.size())) << e;
      EXPECT_EQ(std::vector<uint32_t>(ids, ids + m), all) << e;
      uint32_t two[2];
      const int k = f.get_base_ids_arr_basic(e, 2, two);
      // The list is cut to the two slots offered, and the entry's own id survives the cut.
      EXPECT_EQ(k, std::min<int>(2, static_cast<int>(all.size())));
      EXPECT_EQ(two[0], e);
      // Alias ids name their entry.
      for (size_t a = 1; a < all.size(); ++a) {
        // Starts at 1 because slot 0 is the entry itself; each alias id must lead back to exactly
        // one entry.
        const uint32_t* back = nullptr;
        ASSERT_EQ(f.get_entry_ids(all[a], &back, &arena), 1);
        EXPECT_EQ(back[0], e);
      }
    }
  }
}

TEST(DastFieldLookup, EmptyStringsAndTotalCounts) {
  const std::vector<std::string> values = {"", "anna", "bert", "", "anna", "carl", "anna"};
  // The counts are of records in both shapes. In an interval field an entry may cover several
  // records, so a count of entries would be too small for repeated neighbours.
  for (bool interval : {false, true}) {
    Shape shape;
    shape.interval = interval;
    Built b = field_test::build(values, shape);
    for (uint32_t r = 1; r < b.values.size(); ++r)
      EXPECT_EQ(b.field->is_empty_string(r), b.values[r].empty()) << r << " " << interval;
    for (const char* v : {"anna", "bert", "", "nobody"})
      EXPECT_EQ(b.field->get_total_count(v, AceReporter::null()),
                static_cast<int64_t>(b.records_of(v).size()))
          << v << " " << interval;
  }
  // A basic field can still tell whether a record is empty but cannot count: it answers -1 and
  // reports one line with an event.
  Shape basic;
  basic.advanced = false;
  basic.storage = IN_INDEX_STORAGE;
  Built b = field_test::build(values, basic);
  for (uint32_t r = 1; r < b.values.size(); ++r)
    EXPECT_EQ(b.field->is_empty_string(r), b.values[r].empty()) << r;
  CaptureReporter rep;
  EXPECT_EQ(b.field->get_total_count("anna", &rep), -1);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0].text,
            "Function get_total_count is only supported for advanced feature set with primary "
            "index and string storage");
  EXPECT_FALSE(rep.lines[0].event.empty());
}

TEST(DastFieldLookup, SortAndCountAbility) {
  struct Case {
    bool advanced;
    uint32_t storage;
    bool sort, count;
  };
  // Sorting and counting go together in these cases: both need the advanced maps and a stored
  // string.
  const Case cases[] = {
      {true, ORIGINAL, true, true},
      {true, IN_INDEX_STORAGE, true, true},
      {true, NOT_AT_ALL, false, false},
      {false, IN_INDEX_STORAGE, false, false},  // the method cannot sort, no entry-to-base map
  };
  for (const auto& c : cases) {
    Shape shape;
    shape.advanced = c.advanced;
    shape.storage = c.storage;
    Built b = field_test::build({"anna", "bert"}, shape);
    if (c.storage == NOT_AT_ALL) b.field->set_type(b.field->get_type() | NOT_AT_ALL);
    EXPECT_EQ(b.field->can_sort(), c.sort) << c.advanced << " " << c.storage;
    EXPECT_EQ(b.field->can_count(), c.count) << c.advanced << " " << c.storage;
  }
}

// ---- limits

TEST(DastFieldLookup, LimitItemParsing) {
  struct Case {
    const char* query;
    bool empty_indexed;
    std::vector<std::pair<std::string, std::string>> items;  // from, to
    std::vector<std::pair<uint32_t, uint32_t>> ids;          // for the blank items
  };
  // The first and the last part around unescaped dashes become the bounds, so "a-b-c" drops b,
  // while an escaped dash belongs to the text. A single value is its own lower and upper bound. A
  // blank item selects the half-open id range [0, 1), or the empty range [0, 0) when empty strings
  // are not indexed.
  const Case cases[] = {
      {"a-", true, {{"a", ""}}, {}},
      {"-b", true, {{"", "b"}}, {}},
      {"a\\-b-c", true, {{"a-b", "c"}}, {}},
      {"a-b-c", true, {{"a", "c"}}, {}},
      {"bert", true, {{"bert", "bert"}}, {}},
      {"a-b|c", true, {{"a", "b"}, {"c", "c"}}, {}},
      {"-BLANK-", true, {{"-BLANK-", "-BLANK-"}}, {{0, 1}}},
      {"-BLANK-", false, {{"-BLANK-", "-BLANK-"}}, {{0, 0}}},
      {"<PL_EMPTY>", true, {{"-BLANK-", "-BLANK-"}}, {{0, 1}}},
      {"", true, {{"", ""}}, {{0, 1}}},
      {"", false, {}, {}},
      {nullptr, false, {}, {}},
  };
  for (const auto& c : cases) {
    Built b = field_test::build({"anna", "bert", "carl"}, Shape{});
    if (!c.empty_indexed) b.field->set_type(b.field->get_type() & ~EMPTY_INDEXED);
    AceAttach arena;
    LimitsContainer limits;
    const char* label = c.query ? c.query : "<null>";
    ASSERT_EQ(b.field->get_limits(&limits, c.query, &arena), static_cast<int>(c.items.size()))
        << label;
    ASSERT_EQ(limits.count, static_cast<int>(c.items.size()));
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(text_or_null(limits.items[i].from), c.items[i].first) << label;
      EXPECT_EQ(text_or_null(limits.items[i].to), c.items[i].second) << label;
      // Only the blank cases list ids; for the others the parse is checked by text alone.
      if (i < c.ids.size()) {
        EXPECT_EQ(limits.items[i].from_id, c.ids[i].first) << label;
        EXPECT_EQ(limits.items[i].to_id, c.ids[i].second) << label;
      }
    }
  }
  // Items of later calls are appended.
  Built b = field_test::build({"anna", "bert"}, Shape{});
  AceAttach arena;
  LimitsContainer limits;
  b.field->get_limits(&limits, "a-b|c", &arena);
  // The return value counts the items of this call, 3, while limits.count keeps the total, 2 + 3 =
  // 5.
  EXPECT_EQ(b.field->get_limits(&limits, "d-|e|f", &arena), 3);
  ASSERT_EQ(limits.count, 5);
  EXPECT_STREQ(limits.items[0].item, "a-b");
  EXPECT_STREQ(limits.items[4].item, "f");
}

// The brute-force range of a limit over sorted strings: ids whose string is not below `from`
// and not above `to`, a string beginning with `to` counting as not above (open bounds empty).
std::set<uint32_t> brute_limit(const std::vector<std::string>& strings, const std::string& from,
                               const std::string& to, bool numeric) {
  std::set<uint32_t> out;
  // The position in `strings` is the base id, so the set can be compared directly with the id
  // range of a limit.
  for (uint32_t id = 0; id < strings.size(); ++id) {
    const std::string& s = strings[id];
    bool in;
    if (numeric) {
      // The empty string at id 0 counts as the number 0, because std::stoull throws on empty
      // input. A numeric range with an open lower bound therefore includes id 0.
      const unsigned long long v = s.empty() ? 0 : std::stoull(s);
      in = (from.empty() || v >= std::stoull(from)) && (to.empty() || v <= std::stoull(to));
    } else {
      in = (from.empty() || s >= from) &&
           (to.empty() || s <= to || s.compare(0, to.size(), to) == 0);
    }
    if (in) out.insert(id);
  }
  return out;
}

TEST(DastFieldLookup, LimitQueryMatchesBruteForce) {
  std::mt19937 rng(5);
  for (uint32_t storage : {ORIGINAL, IN_INDEX_STORAGE, NUMERIC, NOT_AT_ALL}) {
    for (int round = 0; round < 8; ++round) {
      std::vector<std::string> values;
      if (storage == NUMERIC || storage == NOT_AT_ALL) {
        for (int i = 0; i < 40; ++i) values.push_back(std::to_string(1 + rng() % 500));
      } else {
        values = random_words(rng, 40, 4, 4);
      }
      Shape shape;
      shape.storage = storage;
      // Aliases appear only with strings kept in the index, and there in every second round.
      shape.aliases = storage == IN_INDEX_STORAGE && round % 2;
      Built b = field_test::build(values, shape);
      // The real strings by base id.
      std::vector<std::string> strings(b.field->get_num_base_ids());
      // Alias texts are skipped because their ids are not positions among the real strings; the
      // bound check also keeps their ids from writing past the vector.
      for (const auto& [s, id] : b.ids)
        if (id < strings.size() && !b.alias_of.count(s)) strings[id] = s;
      // The probes use five letters and at most three characters, the values four letters and up
      // to four. So some probes sort above all values and many are true prefixes, which exercises
      // the rule that a string beginning with `to` is still inside.
      std::vector<std::string> probes = random_words(rng, 30, 5, 3);
      if (storage == NUMERIC || storage == NOT_AT_ALL) {
        probes.clear();
        // Numbers run to 519 while values stop at 500, and 0 is possible, so both ends of the
        // table are passed.
        for (int i = 0; i < 30; ++i) probes.push_back(std::to_string(rng() % 520));
      }
      probes.push_back("");
      for (int q = 0; q < 60; ++q) {
        // The bounds are drawn independently, so `from` may sort above `to`. That need not be
        // empty: from "ab" to "a" still takes "abc", which is not below "ab" and begins with "a".
        const std::string from = probes[rng() % probes.size()];
        const std::string to = probes[rng() % probes.size()];
        LimitStruct item;
        item.item = "probe";
        item.from = from.c_str();
        item.to = to.c_str();
        if (from == to && from.empty()) continue;  // the blank item
        b.field->limit_query(&item);
        std::set<uint32_t> got;
        // A range whose start is not below its end yields no ids, so different forms of an empty
        // range compare equal.
        for (uint32_t id = item.from_id; id < item.to_id; ++id) got.insert(id);
        std::set<uint32_t> expected;
        if (storage == NOT_AT_ALL) {
          // Numbers are base ids themselves.
          const uint64_t keys = b.field->base_to_entry()->numKeys;
          const uint64_t lo = from.empty() ? 0 : std::stoull(from);
          // The upper bound is inclusive in the query and exclusive as an id, hence the + 1: "3"
          // to "7" means the ids [3, 8). It is capped at the number of keys, so a bound past the
          // table ends with the table.
          const uint64_t hi = to.empty() ? keys : std::min<uint64_t>(std::stoull(to) + 1, keys);
          for (uint64_t id = lo; id < hi; ++id) expected.insert(static_cast<uint32_t>(id));
        } else {
          expected = brute_limit(strings, from, to, storage == NUMERIC);
        }
        EXPECT_EQ(got, expected) << storage << " [" << from << ", " << to << "]";
      }
    }
  }
}

TEST(DastFieldLookup, LimitItemInThreeDirections) {
  std::mt19937 rng(9);
  for (uint32_t storage : {ORIGINAL, IN_INDEX_STORAGE}) {
    Built b = field_test::build(random_words(rng, 50, 4, 4), [&] {
      Shape s;
      s.storage = storage;
      return s;
    }());
    std::vector<std::string> strings(b.field->get_num_base_ids());
    // Base ids follow the order of the strings, which makes this vector sorted, as the binary
    // search below requires. Without aliases each id fits into it.
    for (const auto& [s, id] : b.ids) strings[id] = s;
    for (const std::string& probe : random_words(rng, 80, 5, 4)) {
      // The search skips id 0, the empty string, but positions are counted from begin(), so they
      // remain base ids.
      const auto above = std::upper_bound(strings.begin() + 1, strings.end(), probe);
      const bool found = above != strings.begin() + 1 && *(above - 1) == probe;
      const int64_t equal = found ? (above - strings.begin()) - 1 : -1;
      const int64_t first_above = above - strings.begin();
      for (int direction : {-1, 0, 1}) {
        int64_t expected = equal;
        // With "b" at id 1 and "d" at id 2, the probe "c" gives 2 upwards, 1 downwards and -1 for
        // an exact match. "a" gives 0 downwards, and a probe above all strings gives one past the
        // last id upwards.
        if (!found) expected = direction > 0 ? first_above : direction < 0 ? first_above - 1 : -1;
        EXPECT_EQ(b.field->get_limit_item(probe.c_str(), direction, 0), expected)
            << storage << " " << probe << " " << direction;
      }
    }
  }
}

// ---- contexts

struct Contexts {
  // Backs the id arrays handed to the lists. Declared first, it is destroyed after them.
  AceAttach arena;
  std::vector<std::pair<std::string, DastInfoList>> lists;
};

// An unrestricted context, random sorted ids and random ranges over records [1, records].
void random_contexts(std::mt19937& rng, uint32_t records, Contexts* out) {
  out->lists.push_back({"unrestricted", DastInfoList()});
  // The set sorts the ids and removes duplicates, so the list may be shorter than n, but it has at
  // least one record.
  std::set<uint32_t> picked;
  const int n = static_cast<int>(rng() % records) + 1;
  for (int i = 0; i < n; ++i) picked.insert(1 + rng() % records);
  uint32_t* ids = out->arena.alloc_array<uint32_t>(static_cast<int64_t>(picked.size()));
  std::copy(picked.begin(), picked.end(), ids);
  out->lists.push_back({"ids", DastInfoList(static_cast<int>(picked.size()), ids, false)});
  std::vector<uint32_t> bounds;
  uint32_t at = 1;
  // Each step skips up to three records and then takes one to five as a half-open pair. From at =
  // 1 a skip of 2 and a length of 5 give [3, 8), and the next range starts at 9 or later, so
  // ranges stay sorted and do not touch. The last end is at most records + 1.
  while (at <= records) {
    at += rng() % 4;
    const uint32_t to = std::min(records + 1, at + 1 + static_cast<uint32_t>(rng() % 5));
    if (at >= to) break;
    bounds.push_back(at);
    bounds.push_back(to);
    at = to + 1;
  }
  uint32_t* pairs = out->arena.alloc_array<uint32_t>(static_cast<int64_t>(bounds.size()) + 1);
  std::copy(bounds.begin(), bounds.end(), pairs);
  // The count passed is the number of bounds, twice the number of ranges.
  out->lists.push_back({"ranges", DastInfoList(static_cast<int>(bounds.size()), pairs, true)});
}

// The reference answer for a context: it asks about one record at a time instead of walking the
// list's ranges. Unrestricted is tested first, so such a list is not asked for single records.
std::vector<uint32_t> records_of_context(const DastInfoList& list, uint32_t records) {
  std::vector<uint32_t> out;
  for (uint32_t r = 1; r <= records; ++r)
    if (list.is_unrestricted() || list.has(r)) out.push_back(r);
  return out;
}

TEST(DastFieldLookup, ContextLookupsMatchBruteForce) {
  std::mt19937 rng(21);
  for (bool interval : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      std::vector<std::string> values = random_words(rng, 60, 3, 3);
      // The positions may coincide, so there are one to five empty values.
      for (int k = 0; k < 5; ++k) values[rng() % values.size()] = "";
      Shape shape;
      shape.interval = interval;
      shape.aliases = round % 2;
      Built b = field_test::build(values, shape);
      const uint32_t records = static_cast<uint32_t>(b.values.size() - 1);
      const std::vector<uint32_t> entry = entry_of_records(b, interval);
      Contexts contexts;
      random_contexts(rng, records, &contexts);
      for (auto& [name, list] : contexts.lists) {
        DastInfoListCache cache(&list);
        std::set<uint32_t> present;
        // The set counts an entry once however many of its records are in the context, and a
        // context that touches only part of a run still brings in the whole entry.
        for (uint32_t r : records_of_context(list, records)) present.insert(entry[r]);
        EXPECT_EQ(b.field->get_num_entries(&cache), static_cast<int64_t>(present.size()))
            << name << " " << interval;
        // Every present entry's value is evaluated once; empty ones only when kept.
        for (bool keep : {false, true}) {
          // Empty strings that are indexed would be kept regardless, so the bit is cleared to
          // leave the decision to `keep`.
          b.field->set_type(b.field->get_type() & ~EMPTY_INDEXED);
          TeraResult result("q", 0, 100000, 255, nullptr);
          // The limit of 1000 exceeds the 60 values, so no candidate is left out for lack of room.
          const int flags = b.field->get_cands(&cache, 1000, &result, keep, '|');
          std::vector<uint32_t> evaluated, expected;
          for (TeraCandGroup* g = result.groups; g; g = g->next)
            for (TeraCand* k = g->cands; k; k = k->next)
              for (uint32_t e : ids_of(k)) evaluated.push_back(e);
          // Sorted but not made unique, so an entry evaluated twice shows up as a mismatch.
          std::sort(evaluated.begin(), evaluated.end());
          bool skipped = false;
          if (list.is_unrestricted()) {
            expected = evaluated;  // the values by base id: checked elsewhere
          } else {
            for (uint32_t e : present) {
              const uint32_t* ids = nullptr;
              b.field->entry_to_base()->get_array(e, &ids);
              // Base id 0 in first place means the entry is empty. Leaving such an entry out sets
              // bit 0x1 in the return value.
              if (ids[0] == 0 && !keep)
                skipped = true;
              else
                expected.push_back(e);
            }
            EXPECT_EQ(flags, skipped ? 0x1 : 0) << name << " " << interval << " " << keep;
          }
          EXPECT_EQ(evaluated, expected) << name << " " << interval << " " << keep;
        }
        for (int q = 0; q < 10; ++q) {
          LimitStruct item;
          item.item = "range";
          // The start may be an alias id as well as a real one. The width is 0 to 7, so empty
          // ranges and ranges running past the last id occur too.
          item.from_id = rng() % b.field->get_all_base_ids();
          item.to_id = item.from_id + rng() % 8;
          AceAttach arena;
          // Even a range that matches nothing must return a candidate, one without ids. The
          // pointer is declared after the arena, so the candidate is gone before the arena is.
          std::unique_ptr<TeraCand> cand(b.field->limit_cand(&cache, &item, &arena));
          ASSERT_TRUE(cand) << name;
          std::vector<uint32_t> expected;
          for (uint32_t e : present) {
            const uint32_t* ids = nullptr;
            const int n = b.field->entry_to_base()->get_array(e, &ids);
            // One matching base id is enough, so an entry can be found through its alias alone and
            // is still listed once.
            if (std::any_of(ids, ids + n,
                            [&](uint32_t id) { return id >= item.from_id && id < item.to_id; }))
              expected.push_back(e);
          }
          EXPECT_EQ(ids_of(cand.get()), expected)
              << name << " " << interval << " [" << item.from_id << ", " << item.to_id << ")";
          EXPECT_STREQ(cand->string, "range");
        }
      }
    }
  }
  Built b = field_test::build({"anna"}, Shape{});
  DastInfoList empty(0, nullptr, false);
  DastInfoListCache cache(&empty);
  LimitStruct item;
  AceAttach arena;
  // A context without records gives null, unlike a range without matches in a context that has
  // some.
  EXPECT_EQ(b.field->limit_cand(&cache, &item, &arena), nullptr);
}

TEST(DastFieldLookup, ContextCandidates) {
  std::vector<std::string> values;
  for (int i = 0; i < 10; ++i) values.push_back("value" + std::to_string(i));
  // The two inserted empties make twelve records: ten distinct values and two blanks.
  values.insert(values.begin() + 3, "");
  values.insert(values.begin() + 7, "");
  struct Case {
    const char* name;
    int n;
    bool keep_empty, empty_indexed;
    int flags, cands;
  };
  // Bit 0x2 says that not everything was evaluated, also when nothing was asked for; bit 0x1 says
  // that empties were skipped. With empties kept there are 11 candidates, not 12, because both
  // blank records share one candidate.
  const Case cases[] = {
      {"three of ten", 3, false, true, 0x2, 3},
      {"all, empties skipped", 50, false, false, 0x1, 10},
      {"all, empties kept", 50, true, false, 0, 11},
      {"all, empty indexed", 50, false, true, 0, 11},
      {"none", 0, false, false, 0x2, 0},
  };
  for (const auto& c : cases) {
    Built b = field_test::build(values, Shape{});
    if (!c.empty_indexed) b.field->set_type(b.field->get_type() & ~EMPTY_INDEXED);
    uint32_t ids[12];
    for (uint32_t r = 1; r <= 12; ++r) ids[r - 1] = r;
    DastInfoList list(12, ids, false);
    DastInfoListCache cache(&list);
    TeraResult result("q", 0, 1000, 255, nullptr);
    EXPECT_EQ(b.field->get_cands(&cache, c.n, &result, c.keep_empty, '|'), c.flags) << c.name;
    EXPECT_EQ(result.get_num_cands(), c.cands) << c.name;
  }
  // A value holding the separator is evaluated part by part, under the same entry.
  Built b = field_test::build({"ab|cd"}, Shape{});
  // Both parts must be found with full quality 255, although the context has a single record.
  uint32_t one = 1;
  DastInfoList list(1, &one, false);
  DastInfoListCache cache(&list);
  TeraResult result("q", 0, 1000, 255, nullptr);
  EXPECT_SETUP(b.field->get_cands(&cache, 5, &result, false, '|'));
  EXPECT_NE(result.get_cand("ab", 255), nullptr);
  EXPECT_NE(result.get_cand("cd", 255), nullptr);
}

TEST(DastFieldLookup, BaseCandidatesStepThroughTheValues) {
  std::vector<std::string> values;
  for (int i = 0; i < 10; ++i) values.push_back("v" + std::to_string(i));
  Built b = field_test::build(values, Shape{});  // base ids 1 .. 10, 11 real ones
  struct Case {
    int n;
    std::vector<std::string> texts;
  };
  // The step is the integer quotient: 11 / 5 = 2 gives the ids 1, 3, 5, 7 and 9. For 20 the
  // quotient is 0, yet each value comes out exactly once. The empty string at id 0 is not offered.
  const Case cases[] = {
      {3, {"v0", "v3", "v6"}},  // step 11 / 3 = 3: ids 1, 4, 7
      {5, {"v0", "v2", "v4", "v6", "v8"}},
      {20, {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}},
  };
  for (const auto& c : cases) {
    TeraResult result("q", 0, 1000, 255, nullptr);
    // Only bit 0x2 is checked; it is set even when all ten values were given.
    EXPECT_EQ(b.field->add_base_cands(c.n, &result, false, 0) & 0x2, 0x2);
    std::vector<std::string> got;
    for (TeraCandGroup* g = result.groups; g; g = g->next)
      for (TeraCand* k = g->cands; k; k = k->next) {
        got.push_back(k->string);
        // These candidates carry the placeholder id 0 instead of entries, so they can be used for
        // their texts but not for finding records.
        EXPECT_EQ(ids_of(k), std::vector<uint32_t>{0});
      }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.texts) << c.n;
  }
  // The unrestricted context asks for them.
  DastInfoList every;
  DastInfoListCache cache(&every);
  TeraResult result("q", 0, 1000, 255, nullptr);
  EXPECT_EQ(b.field->get_cands(&cache, 3, &result, false, '|'), 0x2);
  EXPECT_EQ(result.get_num_cands(), 3);
}

// ---- widening

// A method result of one candidate over `base_ids`.
std::unique_ptr<TeraResult> hit_of(std::vector<uint32_t>* base_ids) {
  auto hit = std::make_unique<TeraResult>("q", 0, 1000, 255, nullptr);
  // The candidate is built on the vector's own storage, so the caller keeps the vector alive and
  // unchanged next to the hit.
  hit->add(255, new TeraCand(static_cast<int>(base_ids->size()), base_ids->data(), "values"));
  return hit;
}

TEST(DastFieldLookup, WideningResolvesFewValuesAndScansMany) {
  // 100 records over 20 values: each value holds 5 records, 5 % of the entries.
  std::vector<std::string> values;
  // Record r gets the text "w" plus 10 + r % 20, so equal values lie 20 records apart and each
  // entry has one value.
  for (int r = 0; r < 100; ++r) values.push_back("w" + std::to_string(10 + r % 20));
  Built b = field_test::build(values, Shape{});
  const int64_t entries = b.field->get_num_entry_ids();
  struct Case {
    std::vector<std::string> strings;
    bool scan;
  };
  // One value reaches 5 entries and is resolved by itself; two values reach 10 and three reach 15,
  // and both of those are scanned. Resolving keeps one candidate per value, scanning merges all
  // entries into one candidate named "WIDEN".
  const Case cases[] = {{{"w10"}, false}, {{"w10", "w11"}, true}, {{"w12", "w13", "w14"}, true}};
  for (const auto& c : cases) {
    std::vector<uint32_t> base_ids;
    std::set<uint32_t> expected;
    for (const auto& s : c.strings) {
      base_ids.push_back(b.ids[s]);
      for (uint32_t r : b.records_of(s)) expected.insert(r);
    }
    auto hit = hit_of(&base_ids);
    TeraResult out("q", 0, 1000, 255, nullptr);
    ASSERT_EQ(b.field->widen(&out, hit.get(), entries, false), 0);
    std::set<uint32_t> got;
    int widened = 0;
    for (TeraCandGroup* g = out.groups; g; g = g->next)
      for (TeraCand* k = g->cands; k; k = k->next) {
        // The comparison adds 1 for each merged candidate; a null text counts as another name.
        widened += std::strcmp(k->string ? k->string : "", "WIDEN") == 0;
        for (uint32_t e : ids_of(k)) got.insert(e);
      }
    EXPECT_EQ(got, expected) << c.strings.size();
    EXPECT_EQ(widened, c.scan ? 1 : 0) << c.strings.size();
    EXPECT_EQ(out.get_num_cands(), c.scan ? 1 : static_cast<int>(c.strings.size()));
    ASSERT_NE(out.query, nullptr);
    // Widening leaves a query in the output that matches any text or number with full quality, so
    // the widened entries are not judged by the original query again.
    EXPECT_EQ(out.query->compare("anything"), 255);
    EXPECT_EQ(out.query->compare(12345u), 255);
  }
}

TEST(DastFieldLookup, WideningAnIntervalFieldResolvesAndUnrolls) {
  std::vector<std::string> values;
  // Neighbours differ because r % 6 changes at each step, so the 60 records form 60 runs and each
  // value is spread over ten of them.
  for (int r = 0; r < 60; ++r) values.push_back("w" + std::to_string(10 + r % 6));
  Shape shape;
  shape.interval = true;
  Built b = field_test::build(values, shape);
  std::vector<uint32_t> base_ids{b.ids["w11"], b.ids["w12"], b.ids["w13"]};
  auto hit = hit_of(&base_ids);
  TeraResult out("q", 0, 1000, 255, nullptr);
  // With these arguments the three values stay three candidates under their own texts, and the ids
  // are compared as records.
  ASSERT_EQ(b.field->widen(&out, hit.get(), 0, true), 0);
  std::map<std::string, std::vector<uint32_t>> got;
  for (TeraCandGroup* g = out.groups; g; g = g->next)
    for (TeraCand* k = g->cands; k; k = k->next) got[k->string] = ids_of(k);
  ASSERT_EQ(got.size(), 3u);
  for (const char* s : {"w11", "w12", "w13"}) EXPECT_EQ(got[s], b.records_of(s)) << s;
}

TEST(DastFieldLookup, WideningNeedsTheAdvancedMaps) {
  Shape basic;
  basic.advanced = false;
  Built b = field_test::build({"anna", "bert"}, basic);
  std::vector<uint32_t> ids{1};
  auto hit = hit_of(&ids);
  TeraResult out("q", 0, 1000, 255, nullptr);
  try {
    // Reaching the next line means nothing was thrown. The basic field must be refused with an
    // exception carrying a message, not with an error code.
    EXPECT_SETUP(b.field->widen(&out, hit.get(), 3, false));
    FAIL() << "no exception";
  } catch (const AceException& e) {
    ASSERT_NE(e.dyn_cond, nullptr);
    EXPECT_STREQ(e.dyn_cond,
                 "Widening of context doesn't work without advanced feature set and primary "
                 "index!\n");
  }
}

TEST(DastFieldLookup, UnrollTurnsEntriesIntoRecords) {
  const std::vector<std::string> values = {"b", "a", "c", "a", "b", "a", "", "c"};
  Shape shape;
  shape.interval = true;
  Built b = field_test::build(values, shape);
  TeraResult result("q", 0, 1000, 255, nullptr);
  const std::vector<std::string> wanted = {"a", "c"};
  std::vector<std::vector<uint32_t>> entries;
  entries.reserve(wanted.size() + 1);
  for (const auto& s : wanted) {
    // base_to_entry gives entry ids, which is the form unroll_result expects; it replaces them by
    // records within the same result.
    const uint32_t* e = nullptr;
    const int n = b.field->base_to_entry()->get_array(b.ids[s], &e);
    entries.emplace_back(e, e + n);
    result.add(200, new TeraCand(static_cast<int>(entries.back().size()), entries.back().data(),
                                 s.c_str()));
  }
  const std::vector<uint32_t> empty_entry = entries[0];
  // The same entries once more under an empty text: after unrolling they carry the name "-BLANK-"
  // but still the records of "a", so the renaming depends on the text and not on the ids.
  result.add(100, new TeraCand(static_cast<int>(empty_entry.size()), empty_entry.data(), ""));
  ASSERT_EQ(unroll_result(b.field.get(), &result), 0);
  std::map<std::string, std::vector<uint32_t>> got;
  for (TeraCandGroup* g = result.groups; g; g = g->next)
    for (TeraCand* k = g->cands; k; k = k->next) got[k->string] = ids_of(k);
  EXPECT_EQ(got["a"], b.records_of("a"));
  EXPECT_EQ(got["c"], b.records_of("c"));
  EXPECT_EQ(got["-BLANK-"], b.records_of("a"));
}

// ---- record lists and hit lists

TEST(DastFieldLookup, InfoListForms) {
  const std::vector<std::string> values = {"b", "a", "c", "a", "b", "a", "c"};
  Shape plain;
  Built flat = field_test::build(values, plain);
  Shape interval;
  interval.interval = true;
  Built runs = field_test::build(values, interval);
  AceAttach arena;

  // No candidate gives an empty list, not null; null is the answer for a refused candidate further
  // down.
  DastInfoList* none = flat.field->get_info_list(nullptr, &arena);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->is_empty());
  std::unique_ptr<TeraCand> always(TeraCand::create_always_hits_cand("all"));
  DastInfoList* all = runs.field->get_info_list(always.get(), &arena);
  ASSERT_NE(all, nullptr);
  // The list is an open range instead of an enumeration, so it also contains record numbers far
  // beyond the seven built here.
  EXPECT_EQ(all->type, DastInfoList::kFromTo);
  EXPECT_TRUE(all->has(1) && all->has(1000000));

  // No map: the infos as records, sorted.
  const uint32_t unsorted[] = {5, 2, 7};
  TeraCand three(3, unsorted, "x");
  EXPECT_EQ(records_in(flat.field->get_info_list(&three, &arena)),
            (std::vector<uint32_t>{2, 5, 7}));
  // A map: the entries' records.
  const uint32_t* e = nullptr;
  // The candidate holds entry ids of the interval field, which get_info_list has to translate into
  // records.
  const int n = runs.field->base_to_entry()->get_array(runs.ids["a"], &e);
  TeraCand a(n, e, "a");
  EXPECT_EQ(records_in(runs.field->get_info_list(&a, &arena)), runs.records_of("a"));
  std::unique_ptr<DastInfoIterator> it(runs.field->create_info_iterator(&a, &arena));
  EXPECT_NE(it, nullptr);

  // An entry past the built ones is refused, not dropped, on an interval map and on a level
  // map that would pass over it.
  DastInterval groups;
  // The values are range starts: entry 1 begins at record 1 and ends before 3, so it covers the
  // records 1 and 2. Entry 4 is a valid entry of the field but adds no record below.
  for (uint32_t v : {0u, 1u, 3u, 6u, 9u}) EXPECT_SETUP(groups.add(v));
  auto* level = new DastSingleInfoMap(std::move(groups), 1, DastInfoMap::kLevelAbstraction);
  Built grouped = field_test::build({"a", "b", "c", "d", "e"}, plain);
  EXPECT_SETUP(grouped.field->add_foreign_interval(level));
  // Gives up the test's own hold on the map; the field goes on using it in the checks that follow.
  level->release();
  const uint32_t inside[] = {1, 4};
  TeraCand within(2, inside, "within");
  EXPECT_EQ(records_in(grouped.field->get_info_list(&within, &arena)),
            (std::vector<uint32_t>{1, 2}));
  for (DastBaseField* field : {runs.field.get(), grouped.field.get()}) {
    // Entry 1 is valid, the second one is past the end. The single bad entry makes the whole list
    // null, so no partial record set is returned.
    const uint32_t beyond[] = {1, field->get_num_entry_ids() + 2};
    TeraCand past(2, beyond, "past");
    CaptureDefault errors;
    EXPECT_EQ(field->get_info_list(&past, &arena), nullptr);
    EXPECT_FALSE(errors.lines.empty());
  }
}

// The records a hit list reports, from its start events.
std::vector<uint32_t> walk(HitList* list) {
  std::vector<uint32_t> out;
  uint64_t mask = 0;
  // The guard ends the loop for a list that stops advancing, so that a broken one fails the
  // comparison instead of hanging the test.
  for (int guard = 0; list->pos != HitList::kEnd && guard < 100000; ++guard) {
    // Position and end are read before promote, which moves the list on to its next event.
    const uint32_t at = list->pos, to = list->end;
    list->promote(&mask);
    if (list->kind == HitList::kPoint) {
      out.push_back(at);
      mask = 0;
    } else if (to != HitList::kEnd) {
      // The end is exclusive: a position of 3 with an end of 6 reports 3, 4 and 5. An event whose
      // end is kEnd adds nothing here.
      for (uint32_t r = at; r < to; ++r) out.push_back(r);
    }
  }
  return out;
}

TEST(DastFieldLookup, HitListsWalkTheCandidatesRecords) {
  std::mt19937 rng(3);
  for (bool interval : {false, true}) {
    Shape shape;
    shape.interval = interval;
    // 80 words from only twelve possible ones, so values repeat and equal neighbours form runs in
    // the interval case.
    Built b = field_test::build(random_words(rng, 80, 3, 2), shape);
    for (const auto& [s, id] : b.ids) {
      const uint32_t* e = nullptr;
      const int n = b.field->base_to_entry()->get_array(id, &e);
      // Strings without entries have nothing to walk; the empty candidate is checked separately
      // below.
      if (n <= 0) continue;
      TeraCand cand(n, e, s.c_str());
      int count = -1;
      std::unique_ptr<HitList> list(b.field->create_hitlist(&count, &cand, 200, 3, 1, 0, 0, 0));
      // The count is the number of entries given. In an interval field this can be less than the
      // number of records the walk reports.
      EXPECT_EQ(count, n);
      ASSERT_NE(list, nullptr) << s;
      EXPECT_EQ(walk(list.get()), b.records_of(s)) << s << " " << interval;
    }
    TeraCand empty(0, nullptr, "none");
    // Starts at -1 to show that the count is written as 0 even though no list is created.
    int count = -1;
    EXPECT_EQ(b.field->create_hitlist(&count, &empty, 200, 3, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(count, 0);
  }
  const uint32_t ids[] = {4, 6};
  TeraCand cand(2, ids, "x");
  int count = 0;
  // The static form works without a field, so the ids 4 and 6 are taken as records directly.
  std::unique_ptr<HitList> list(
      DastBaseField::create_hitlist_static(&count, &cand, 200, 3, 1, 0, 0, 0, 1));
  EXPECT_EQ(count, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(walk(list.get()), (std::vector<uint32_t>{4, 6}));
}

}  // namespace
