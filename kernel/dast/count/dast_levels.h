#pragma once
// Level views of a base. An abstraction level groups a base's records by the values of some of
// its fields; a view (`DastAbstractBase`) is a base whose records are those groups and whose
// fields (`DastAbstractBaseField`) lead from each group to the base ids of all its records. A
// base makes its views on demand and keeps one per pattern:
//
//   DastBaseRecall* view = base->make_abstract_copy(base->get_abstraction(0));
//   view->get_num_records();                       // the number of groups
//   view->abstract_context(records, &arena);       // a record set as groups
//
// A view borrows everything of the base's fields but its own level maps; it must not outlive
// its base, which releases it on `clean`. Views are made by the thread that owns the base's
// sessions: the base's cache of views takes no lock.

#include <cstdint>
#include <memory>

#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_context_map.h"

class AceAttach;
class DastInfoMap;
class DastInterval;

// Maps record sets through a base's own level mapping: forward is its `abstract_context`,
// reverse its `unabstract_context`.
class DastBaseRecallContextMap : public DastContextMap {
 public:
  explicit DastBaseRecallContextMap(const DastBaseRecall* base) : base_(base) {}
  DastInfoList* forward(const DastInfoList& set, AceAttach* arena) const override;
  DastInfoList* reverse(const DastInfoList& set, AceAttach* arena) const override;

 private:
  const DastBaseRecall* base_;
};

// A base field seen from a level: an entry (a group) may have several base ids.
class DastAbstractBaseField : public DastBaseField {
 public:
  // Over a level's interval list and map. A field whose info map is hierarchical to the level
  // gets that map in the level's group numbers and stays an interval field; one whose map is not
  // gets the relation between the level's groups and its own; one without map takes the level
  // map.
  DastAbstractBaseField(const DastBaseField* field, const DastInterval* level,
                        DastInfoMap* level_map);
  // Over a given level map: the chain of the field's map and the level map, or the level map.
  DastAbstractBaseField(const DastBaseField* field, DastInfoMap* level_map);
  ~DastAbstractBaseField() override;

  using DastBaseField::get_base_ids;

  // The group's base ids, ascending without repeats unless NO_ABSTRACTION_ALIAS_DEDUPE is on
  // (then in entry order, repeats kept), in `arena`; their number.
  int get_base_ids(uint32_t group, uint32_t** ids, AceAttach* arena) const;
  // The same into `out`, at most `room` of them; their number.
  int get_base_ids_arr_int(uint32_t group, int room, uint32_t* out) const;
  // The view's own map from groups to the field's entries (or records).
  DastInfoMap* level_info_map() const { return map_; }
  // A group as the view lists it, through the level's map: a map of one entry per group (the
  // field's own in the level's numbers, or the level map, whose group leads to its first
  // record) gives that entry's base ids; a relation gives `get_base_ids` of the group.
  int get_view_base_ids(uint32_t group, const uint32_t** ids, AceAttach* arena, uint32_t* buffer,
                        int capacity, bool skip_artificial) const override;
  const char* get_view_string(uint32_t group, AceAttach* arena, int display) const override;

 private:
  // The base ids of one entry of the underlying field, appended to `out`.
  void append_entry_base_ids(uint32_t entry, std::vector<uint32_t>* out) const;

  DastInfoMap* map_ = nullptr;  // one reference held
};

class DastAbstractBase : public DastBase {
 public:
  // The view of the level the fields of `pattern` define. Without a cover for the pattern the
  // view has no level (`has_level` false) and must not be used.
  DastAbstractBase(DastBase* base, uint64_t pattern);
  // A view over a given level map (one reference taken), with no pattern and no interval list.
  DastAbstractBase(DastBase* base, DastInfoMap* level_map);
  ~DastAbstractBase() override;

  bool has_level() const { return level_map_ != nullptr; }
  const DastInterval* level_intervals() const { return intervals_.get(); }
  DastAbstractBaseField* get_level_field(int field) const;

  uint64_t get_abstraction() const override { return pattern_; }
  unsigned int get_num_records() const override { return num_level_records_; }
  const DastContextMap* get_context_map() const override { return context_map_.get(); }
  // The level field's own map for a field index, the level map for any other index.
  DastInfoMap* get_info_map(int field) const override;

 private:
  std::unique_ptr<DastInterval> intervals_;
  uint64_t pattern_ = 0;
  DastInfoMap* level_map_ = nullptr;  // one reference held
  unsigned int num_level_records_ = 0;
  std::unique_ptr<DastBaseRecallContextMap> context_map_;
};
