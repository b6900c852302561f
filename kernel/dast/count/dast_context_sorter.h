#pragma once
// Context sorters: a record's sort key taken from one field. Keys are base ids, which a field
// numbers in its sort order, so ordering records by key orders them by the field's values.
// The abstraction sorters key a record of an abstraction level (a group of base records) by the
// first, smallest or largest key of its members; the limit sorter keys a record by its first
// value inside given ranges. A field fills a sorter (`DastBaseField::init_context_sorter`), a
// sort asks it for keys, and the sorter deletes its mapping and limits with itself.
//
//   std::unique_ptr<ContextSorter> s(field->get_context_sorter(kSortMin));
//   field->init_context_sorter(s.get(), new AbstractionsMapping(context_map));
//   uint32_t key = s->get_key(record);   // ContextSorter::kNoKey when it has none

#include <cstdint>
#include <cstring>

#include "kernel/ace/ace_attach.h"

class AceIdMap;
class DastBaseMethod;
class DastContextMap;
class DastInfoMap;
struct DastInfoList;
struct LimitsContainer;

// The abstraction sort modes.
enum AbstractionSortMode : int { kSortFirst = 2, kSortMin = 4, kSortMax = 8 };

// The sort mode a host names: "MIN" and "MAX" (exactly so), anything else and null the first.
inline AbstractionSortMode get_sort_mode(const char* name) {
  if (name && std::strcmp(name, "MIN") == 0) return kSortMin;
  if (name && std::strcmp(name, "MAX") == 0) return kSortMax;
  return kSortFirst;
}

// The members of one record of a level: its one-record set mapped down by the context map.
// Nothing throws but allocation; failures come back by value.
struct AbstractionsMapping {
  explicit AbstractionsMapping(const DastContextMap* map) : context_map(map) {}

  // Fetches the members of `record`; their number, negative (reported) when the map fails.
  [[nodiscard]] int get_entry_ids(uint32_t record, AceAttach* arena);
  // The next member, 0xFFFFFFFF when none is left.
  uint32_t get_next_entry_id();

  const DastContextMap* context_map;
  uint32_t record = 0;
  int32_t cursor = 0;
  int32_t count = 0;
  const uint32_t* ids = nullptr;
};

// Nothing throws but allocation; failures come back by value.
class ContextSorter {
 public:
  static constexpr uint32_t kNoKey = 0xFFFFFFFFu;

  ContextSorter() = default;
  virtual ~ContextSorter();
  ContextSorter(const ContextSorter&) = delete;
  ContextSorter& operator=(const ContextSorter&) = delete;

  // The record's key; kNoKey when it has none.
  [[nodiscard]] virtual uint32_t get_key(uint32_t record) = 0;
  // Deletes the limits: every value counts again.
  void clear_limits();
  // Takes over `mapping` / `limits` (the old ones deleted).
  void set_mapping(AbstractionsMapping* m);
  void set_limits(LimitsContainer* l);

  DastInfoMap* map = nullptr;              // the field's level map, or null
  AbstractionsMapping* mapping = nullptr;  // owned
  const AceIdMap* entry_bases = nullptr;   // the field's entry-to-base map, or null
  DastBaseMethod* method = nullptr;        // base ids of an entry without that map
  const DastInfoList* filter = nullptr;    // records outside it get no key; null: none
  LimitsContainer* limits = nullptr;       // owned; value ranges [from, to)

 protected:
  // The values of key record `k`: from the entry-to-base map, else the method's items.
  int values_of(uint32_t k, const uint32_t** values);
  bool in_filter(uint32_t record) const;
  bool in_limits(uint32_t value) const;
  // The first value of `k` (inside the limits when there are any), kNoKey for none.
  uint32_t first_value(uint32_t k);
  // The key record of a member: the member itself at level 2 or without map, else its entry.
  uint32_t key_record(uint32_t member) const;
  // MIN (`smallest`) or MAX over the members' values.
  [[nodiscard]] uint32_t extreme_key(uint32_t record, bool smallest);

  AceAttach scratch_;  // members and method items of the current call
};

// Nothing throws but allocation; failures come back by value.
class FirstAbstractionSorter : public ContextSorter {
 public:
  [[nodiscard]] uint32_t get_key(uint32_t record) override;
};

// Nothing throws but allocation; failures come back by value.
class MinAbstractionSorter : public ContextSorter {
 public:
  [[nodiscard]] uint32_t get_key(uint32_t record) override;
};

// Nothing throws but allocation; failures come back by value.
class MaxAbstractionSorter : public ContextSorter {
 public:
  [[nodiscard]] uint32_t get_key(uint32_t record) override;
};

// Nothing throws but allocation; failures come back by value.
class LimitSorter : public ContextSorter {
 public:
  [[nodiscard]] uint32_t get_key(uint32_t record) override;
};

// A new abstraction sorter for FIRST, MIN or MAX; null for any other mode.
[[nodiscard]] ContextSorter* make_abstraction_sorter(int mode);
// The sorter of a key over level records that was given none: the key's abstraction mode, FIRST
// when it names none (a level record's key comes from its members, never from the record id).
[[nodiscard]] ContextSorter* make_level_sorter(int mode);
// A new, empty sorter of the same kind as `sorter` (a view over two bases fills one per base).
[[nodiscard]] ContextSorter* make_sorter_like(const ContextSorter& sorter);
