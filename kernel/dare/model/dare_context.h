#pragma once
// The record context of a session: which records the session's fields still allow. Selecting
// a suggestion or a filter restricts one field (one FIELD of the combination's logic) to a
// record set; the fields combine through the logic into the current set, which is further
// intersected with an optional default context (the base without its deleted records, say).
//
//   DastContext context(base_records - 1);
//   context.add_logic(combination_logic);
//   context.narrow(logic_id, DastInfoList(cand));   // the restriction count
//   const DastInfoList* now = context.get_current(nullptr);
//
// One record list per logic node; the mask holds the nodes whose list is a restriction. The
// restriction count is the number of such nodes, plus 1 with a default context; 0 means
// every record. The context belongs to one session and is changed by one thread at a time;
// `get_current` alone may run on several threads at once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/frame/dast_grand_mask.h"
#include "kernel/dast/records/dast_info_list.h"

class DastContextMap;
class DastInfoMap;

// Nothing throws but allocation; failures come back by value.
class DastContext {
 public:
  // Without logic: one unrestricted root list.
  explicit DastContext(uint32_t highest_record_id = 0);
  // The logic, the highest record id and the default context of `other`; no restriction.
  DastContext(const DastContext& other);
  DastContext& operator=(const DastContext&) = delete;
  ~DastContext();

  // Binds the context to a copy of `logic`, unrestricted apart from the default. 0.
  int add_logic(const DareLogicConfig& logic);

  // Restricts (or, with an unrestricted list, releases) one FIELD; the restriction count.
  // `list` is copied.
  uint32_t narrow(int logic_id, const DastInfoList& list);
  uint32_t release(int logic_id);
  // Stores a node's list for a later `select`, without combining; -1 for an id outside the
  // logic or when the context holds a restriction besides the default.
  [[nodiscard]] int preselect(int logic_id, const DastInfoList& list);
  // Combines the preselected lists; the restriction count, or -1 when the context holds a
  // restriction besides the default or nothing was preselected.
  [[nodiscard]] int select();
  // Every restriction dropped; the default stays. 0.
  int clear();
  // Drops the transformed list, the mapped lists and the size.
  void clear_cache();

  // The default context (copied): replaced, intersected with `list`, or forgotten.
  void set_default_context(const DastInfoList& list);
  void refine_default_context(const DastInfoList& list);
  void clear_default_context();

  // Records in the context; -1 when unrestricted.
  [[nodiscard]] int64_t get_size();
  // Always true when unrestricted.
  bool has(uint32_t id) const;
  bool has_intersection(const DastInfoList& list) const;
  // Restricted: the ids ascending in `arena` through `out`, but 0 when a positive `limit` is
  // below the size. Unrestricted: the ids 1 .. `num_records`. Their number, -1 on failure.
  [[nodiscard]] int get_full_list(uint32_t** out, uint32_t num_records, AceAttach* arena,
                                  int64_t limit);
  // The current list, or (with a map, when restricted) the current list mapped back through
  // the map, computed once per map until the context changes; null after an error line.
  [[nodiscard]] const DastInfoList* get_current(const DastInfoMap* map);

  // Moves the context to another level: the current list goes down by `down` (or is kept;
  // a list mapped down earlier is reused) and up by `up`. The default follows from the
  // untransformed default. 0, or -1 after an error line with nothing changed.
  [[nodiscard]] int transform(const DastContextMap* down, const DastContextMap* up);
  int transform_to(const DastContextMap* up) { return transform(nullptr, up); }

  uint32_t get_restriction_count() const { return restriction_count_; }
  const GrandMask& get_node_mask() const { return mask_; }
  int32_t get_num_nodes() const { return num_nodes_; }
  // The combination of a node's restricted children (the root's without the default).
  const DastInfoList& get_node_list(int logic_id) const { return lists_[logic_id]; }
  // The current set: the root's combination within the default context.
  const DastInfoList& get_list() const { return current_; }
  const DastInfoList* get_default_context() const { return default_; }
  const DastInfoList* get_untransformed_default() const { return untransformed_; }
  const DastInfoList* get_transformed_list() const { return transformed_; }
  DastInfoListCache* get_info_list_cache() { return info_list_cache_.get(); }
  const DareLogicConfig& get_logic() const { return logic_; }
  uint32_t get_highest_record_id() const { return highest_record_id_; }
  void set_highest_record_id(uint32_t id) { highest_record_id_ = id; }

 private:
  void reset_lists(int32_t num_nodes);
  // The current set from the root's list and the default; the restriction count.
  void apply_default();
  // The bound below which NOT takes its complement.
  uint32_t num_records() const { return highest_record_id_ + 1; }
  void drop_caches(bool keep_transformed);

  AceAttach arena_;          // node lists, the current set, the transformed list
  AceAttach default_arena_;  // the default and untransformed default
  uint32_t restriction_count_ = 0;
  GrandMask mask_;
  int32_t num_nodes_ = 1;
  std::unique_ptr<DastInfoList[]> lists_;
  DastInfoList current_;
  DastInfoList* default_ = nullptr;
  DastInfoList* transformed_ = nullptr;
  DastInfoList* untransformed_ = nullptr;
  std::unique_ptr<DastInfoListCache> info_list_cache_;
  DareLogicConfig logic_;
  uint32_t highest_record_id_;
  std::mutex map_mutex_;  // guards map_cache_ and map_arena_
  std::map<const DastInfoMap*, DastInfoList*> map_cache_;
  AceAttach map_arena_;
  int64_t size_cache_ = -1;
};
