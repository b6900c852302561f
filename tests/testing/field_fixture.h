#pragma once
// Base fields built straight from a plain model of the entered data (one string per record), as
// the base build would leave them: method over the distinct strings, id maps, string storage,
// alias maps and, for interval fields, the info map. The model answers every lookup by brute
// force. Header only, so the format samples can use it too.
//
//   field_test::Shape shape;                 // advanced, original storage
//   field_test::Built built = field_test::build({"", "anna", "bert", "anna"}, shape);
//   built.field->get_records_by_string("anna", ...)  ==  built.records_of("anna")

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/tera/store/tera_index.h"
#include "testing/succeeded.h"
#include "testing/test_edit_method.h"
#include "testing/vector_reader.h"

namespace field_test {

struct Shape {
  bool advanced = true;
  // ORIGINAL, NUMERIC, IN_INDEX_STORAGE or NOT_AT_ALL.
  uint32_t storage = ORIGINAL;
  bool interval = false;  // advanced fields only
  bool aliases = false;   // alias maps (advanced) or alias array and mask (basic)
  // The alias generator configuration: none, a built-in one or a scripted one.
  enum Generator { kNoGenerator, kNative, kScripting } generator = kNoGenerator;
  std::string name = "city";
};

// Lists by key for AceIdMap::build.
class IdLists {
 public:
  void add(uint32_t key, uint32_t id) {
    if (lists_.size() <= key) lists_.resize(key + 1, nullptr);
    EXPECT_SETUP(bulk_.inc(&lists_[key], id));
  }
  void reserve(uint32_t keys) {
    if (lists_.size() < keys) lists_.resize(keys, nullptr);
  }
  std::shared_ptr<AceIdMap> build() {
    auto map = std::make_shared<AceIdMap>();
    EXPECT_SETUP(map->build(static_cast<int64_t>(lists_.size()), lists_.data(), nullptr));
    return map;
  }

 private:
  AceBulk bulk_{100000};
  std::vector<AceBulk::List*> lists_;
};

struct Built {
  std::unique_ptr<DastBaseField> field;
  std::vector<std::string> values;              // by record, 0 unused
  std::map<std::string, uint32_t> ids;          // base id of every string and alias string
  std::map<std::string, std::string> alias_of;  // advanced: alias -> the value it stands for
  std::map<std::string, uint32_t> alias_owner;  // basic: alias -> the one record it names

  // Records whose value is `text`, or that an alias named `text` stands for, ascending.
  std::vector<uint32_t> records_of(const std::string& text) const {
    auto owner = alias_owner.find(text);
    if (owner != alias_owner.end()) return {owner->second};
    auto a = alias_of.find(text);
    const std::string& value = a == alias_of.end() ? text : a->second;
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r < values.size(); ++r)
      if (values[r] == value) out.push_back(r);
    return out;
  }
};

inline std::string alias_text(const std::string& value) {
  return "zz" + value + "q";
}

inline bool numeric_less(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && !b.empty();
  return std::stoull(a) < std::stoull(b);
}

// Builds the field of `values` (record r holds values[r - 1]).
inline Built build(std::vector<std::string> values, const Shape& shape) {
  Built b;
  b.field = std::make_unique<DastBaseField>();
  DastBaseField& f = *b.field;
  EXPECT_SETUP(f.set_name(shape.name.c_str()));
  const bool interval = shape.advanced && shape.interval;
  // An interval field's records come presorted, so equal strings form runs.
  if (interval) std::sort(values.begin(), values.end());
  b.values.push_back("");
  b.values.insert(b.values.end(), values.begin(), values.end());
  const uint32_t records = static_cast<uint32_t>(values.size());

  uint32_t type = shape.storage | SCANNABLE | HAS_INDEX | HAS_DATA | EMPTY_INDEXED;
  type |= shape.advanced ? ADVANCED : BASIC;
  if (interval) type |= OPTIMIZED | INTERVAL;
  if (shape.aliases) type |= MULTI_BASE_IDS;
  f.set_type(type);
  f.set_collation(shape.storage == NUMERIC ? "numeric" : "ascii");
  if (shape.generator == Shape::kNative)
    f.set_alias_gen("native", "FIRSTNAME", "-min 3", nullptr, nullptr);
  if (shape.generator == Shape::kScripting)
    f.set_alias_gen("scripting", nullptr, "-base 2", "cfg", "test:split");

  std::vector<edit_test::Line> words;
  auto* method = new TestEditMethod();
  if (shape.advanced) {
    std::vector<std::string> strings(values.begin(), values.end());
    strings.push_back("");
    std::sort(
        strings.begin(), strings.end(),
        shape.storage == NUMERIC ? numeric_less : [](const std::string& x, const std::string& y) {
          return x < y;
        });
    strings.erase(std::unique(strings.begin(), strings.end()), strings.end());
    for (uint32_t id = 0; id < strings.size(); ++id) {
      b.ids[strings[id]] = id;
      if (id) words.push_back({strings[id], id});
    }
    const uint32_t real = static_cast<uint32_t>(strings.size());
    // Entries: the record itself, or one per run of equal strings.
    std::vector<uint32_t> entry_of(records + 1, 0);
    DastInterval bounds;
    EXPECT_SETUP(bounds.add(0));
    uint32_t entries = 0;
    for (uint32_t r = 1; r <= records; ++r) {
      if (!interval || r == 1 || b.values[r] != b.values[r - 1]) {
        ++entries;
        if (interval) EXPECT_SETUP(bounds.add(r));
      }
      entry_of[r] = interval ? entries : r;
    }
    if (interval) EXPECT_SETUP(bounds.add(records + 1));
    // Entry lists by base id; an alias id lists the entries of the value it stands for.
    std::vector<std::vector<uint32_t>> entries_of(real);
    std::vector<std::vector<uint32_t>> bases_of(entries + 1);
    std::set<uint32_t> listed;
    for (uint32_t r = 1; r <= records; ++r) {
      uint32_t e = entry_of[r], id = b.ids[b.values[r]];
      if (!listed.insert(e).second) continue;
      entries_of[id].push_back(e);
      bases_of[e].push_back(id);
    }
    uint32_t all = real;
    if (shape.aliases) {
      IdLists forward, reverse, artificial;
      for (uint32_t id = 1; id < real; id += 2) {
        std::string alias = alias_text(strings[id]);
        // A string table or number array answers for the real strings only.
        if (shape.storage != ORIGINAL && shape.storage != NUMERIC) {
          b.ids[alias] = all;
          b.alias_of[alias] = strings[id];
        }
        words.push_back({alias, all});
        entries_of.push_back(entries_of[id]);
        for (uint32_t e : entries_of[id]) bases_of[e].push_back(all);
        forward.add(id, all);
        forward.add(id, 10 + id % 7);
        reverse.add(all, id);
        reverse.add(all, 10 + id % 7);
        artificial.add(id, all);
        ++all;
      }
      f.set_alias_map(forward.build());
      f.set_reverse_alias_map(reverse.build());
      f.set_artificial_aliases(artificial.build());
    }
    IdLists to_entry, to_base;
    to_entry.reserve(all);
    to_base.reserve(entries + 1);
    for (uint32_t id = 0; id < entries_of.size(); ++id)
      for (uint32_t e : entries_of[id]) to_entry.add(id, e);
    for (uint32_t e = 0; e < bases_of.size(); ++e)
      for (uint32_t id : bases_of[e]) to_base.add(e, id);
    f.set_num_entry_ids(entries + 1);
    f.set_num_base_ids(real, all);
    f.set_base_to_entry(to_entry.build());
    f.set_entry_to_base(to_base.build());
    if (interval) {
      auto* map = new DastSingleInfoMap(std::move(bounds), 1, DastInfoMap::kLevelField);
      EXPECT_SETUP(f.add_foreign_interval(map));
      map->release();
    }
    if (shape.storage == ORIGINAL) {
      std::vector<const char*> texts;
      for (const auto& s : strings) texts.push_back(s.c_str());
      auto index = std::make_unique<TeraIndex>();
      EXPECT_SETUP(
          index->make(static_cast<int>(texts.size()), texts.data(), 0, 0, AceReporter::null()));
      EXPECT_SETUP(index->resort("ascii"));
      f.set_string_storage(std::make_shared<DastStringStorage>(std::move(index)));
    } else if (shape.storage == NUMERIC) {
      uint64_t largest = strings.size() > 1 ? std::stoull(strings.back()) : 0;
      std::shared_ptr<DastStringStorage> storage = DastStringStorage::create_numeric_storage(
          largest, static_cast<int64_t>(strings.size()) - 1);
      for (uint32_t id = 0; id < strings.size(); ++id)
        EXPECT_SETUP(storage->add_entry(id, id ? strings[id].c_str() : "0"));
      f.set_string_storage(storage);
    } else if (shape.storage == IN_INDEX_STORAGE) {
      f.set_string_storage(std::make_shared<DastStringStorage>(method, static_cast<int>(real)));
    }
  } else {
    // Entries are the records and their base ids; aliases follow the entries.
    for (uint32_t r = 1; r <= records; ++r) {
      b.ids.emplace(b.values[r], r);
      if (!b.values[r].empty()) words.push_back({b.values[r], r});
    }
    uint32_t all = records + 1;
    if (shape.aliases) {
      std::vector<uint32_t> owners;
      for (uint32_t r = 1; r <= records; r += 3)
        if (!b.values[r].empty() && !b.alias_owner.count(alias_text(b.values[r]))) {
          owners.push_back(r);
          b.alias_owner[alias_text(b.values[r])] = r;
        }
      auto array = std::make_shared<AceBits>(AceBits::num_bits(records), owners.size());
      auto mask = std::make_shared<AceFlags>();
      EXPECT_SETUP(mask->init(records + 1));
      for (size_t j = 0; j < owners.size(); ++j) {
        std::string alias = alias_text(b.values[owners[j]]);
        words.push_back({alias, all});
        b.ids[alias] = all++;
        EXPECT_SETUP(array->set(static_cast<int64_t>(j), owners[j]));
        mask->set(owners[j]);
      }
      f.set_alias_array(array);
      f.set_alias_mask(mask);
    }
    f.set_num_entry_ids(records + 1);
    f.set_num_base_ids(records + 1, all);
    if (shape.storage == IN_INDEX_STORAGE)
      f.set_string_storage(std::make_shared<DastStringStorage>(method, static_cast<int>(all)));
  }
  edit_test::VectorReader reader(words);
  method->make(&reader, DastDetectorInterface::kKeepStrings, AceReporter::null(), "words");
  EXPECT_SETUP(f.reconfigure(method));
  return b;
}

}  // namespace field_test
