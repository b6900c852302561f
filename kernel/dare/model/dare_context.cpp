/*
 * Keeps the set of records a search is restricted to, with one list and one mask bit per logic
 * node and an optional default on top. A change drops the caches, updates the lists, the mask or
 * the default, and ends in apply_default(), which derives current_ and restriction_count_ from
 * them; the queries start from these two. A restriction_count_ of 0 means that nothing is
 * restricted. Lists live in arenas, so releasing an arena invalidates the pointers into it.
 */
#include "kernel/dare/model/dare_context.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/records/dast_context_map.h"
#include "kernel/dast/records/dast_info_map.h"

namespace {

// The list is built inside the arena and is not deleted on its own; its memory goes when the arena
// is released.
DastInfoList* copy_list(const DastInfoList& list, AceAttach* arena) {
  auto* out = static_cast<DastInfoList*>(arena->alloc(sizeof(DastInfoList)));
  return new (out) DastInfoList(list, arena);
}

}  // namespace

DastContext::DastContext(uint32_t highest_record_id) : highest_record_id_(highest_record_id) {
  reset_lists(1);
  info_list_cache_ = std::make_unique<DastInfoListCache>(&current_);
}

DastContext::DastContext(const DastContext& other)
    : logic_(other.logic_), highest_record_id_(other.highest_record_id_) {
  TimerScope section("CONTEXT_CLONE");
  if (other.default_) {
    default_ = copy_list(*other.default_, &default_arena_);
    // Pointers that are equal in the source stay equal in the clone, because
    // refine_default_context() compares them to see whether a transform has moved the default.
    untransformed_ = other.untransformed_ == other.default_ ? default_
                     : other.untransformed_ ? copy_list(*other.untransformed_, &default_arena_)
                                            : nullptr;
  }
  // Restrictions are not taken over: the clone starts with fresh lists and an empty mask, limited
  // by the default alone.
  reset_lists(other.num_nodes_);
  apply_default();
  info_list_cache_ = std::make_unique<DastInfoListCache>(&current_);
}

DastContext::~DastContext() {
  clear();
}

void DastContext::reset_lists(int32_t num_nodes) {
  // At least one list must exist, as apply_default() reads lists_[0] even without any logic.
  num_nodes_ = num_nodes < 1 ? 1 : num_nodes;
  lists_ = std::make_unique<DastInfoList[]>(num_nodes_);
  mask_ = GrandMask();
}

int DastContext::add_logic(const DareLogicConfig& logic) {
  drop_caches(false);
  logic_.copy(logic);
  arena_.release();
  reset_lists(logic_.num_nodes());
  apply_default();
  info_list_cache_ = std::make_unique<DastInfoListCache>(&current_);
  return 0;
}

void DastContext::drop_caches(bool keep_transformed) {
  if (!keep_transformed) transformed_ = nullptr;
  {
    // The cached lists live in map_arena_, so the cache and the arena are emptied together, under
    // the lock that get_current() also takes.
    std::lock_guard<std::mutex> lock(map_mutex_);
    map_cache_.clear();
    map_arena_.release();
  }
  size_cache_ = -1;
  if (info_list_cache_) info_list_cache_->invalidate();
}

void DastContext::clear_cache() {
  drop_caches(false);
}

void DastContext::apply_default() {
  // One for each set mask bit, plus one for a default below: two narrowed nodes and a default give
  // 3.
  restriction_count_ = static_cast<uint32_t>(mask_.count());
  current_ = lists_[0];
  if (default_) {
    if (current_.is_unrestricted()) {
      current_ = *default_;
    } else if (current_.intersect_with(*default_, &arena_) < 0) {
      ACE_ERROR("current_.intersect_with(*default_)", -1, 0);
      current_ = *default_;
    }
    restriction_count_++;
  }
  // The current set holds ids of its own, so has() and the counting caches can read it.
  if (current_.ensure_no_reference(&arena_) < 0) ACE_ERROR("ensure_no_reference", -1, 0);
}

uint32_t DastContext::narrow(int logic_id, const DastInfoList& list) {
  drop_caches(false);
  DastInfoList own(list, &arena_);
  mask_ = logic_.narrow(lists_.get(), mask_, logic_id, own, num_records(), &arena_);
  apply_default();
  return restriction_count_;
}

uint32_t DastContext::release(int logic_id) {
  drop_caches(false);
  mask_ = logic_.release(lists_.get(), mask_, logic_id, num_records(), &arena_);
  apply_default();
  return restriction_count_;
}

int DastContext::preselect(int logic_id, const DastInfoList& list) {
  if (logic_id < 0 || logic_id >= num_nodes_) return -1;
  // Nothing but the default may be in force. The count is not updated here, so several nodes can
  // be preselected in turn before select() evaluates them together. A call that runs
  // apply_default() in between raises the count, and select() then refuses.
  if (restriction_count_ > (default_ ? 1u : 0u)) return -1;
  lists_[logic_id] = DastInfoList(list, &arena_);
  mask_.set(logic_id);
  return 0;
}

int DastContext::select() {
  if (restriction_count_ > (default_ ? 1u : 0u) || !mask_.any()) return -1;
  drop_caches(false);
  mask_ = logic_.select(lists_.get(), mask_, num_records(), &arena_);
  apply_default();
  return static_cast<int>(restriction_count_);
}

int DastContext::clear() {
  // Also forgets transformed_, which points into arena_ and must not outlive the release below.
  drop_caches(false);
  for (int i = 0; i < num_nodes_; ++i) lists_[i].reset();
  current_.reset();
  arena_.release();
  mask_ = GrandMask();
  apply_default();
  return 0;
}

void DastContext::set_default_context(const DastInfoList& list) {
  drop_caches(false);
  default_arena_.release();
  default_ = copy_list(list, &default_arena_);
  untransformed_ = default_;
  apply_default();
}

void DastContext::refine_default_context(const DastInfoList& list) {
  if (!default_) return set_default_context(list);
  drop_caches(false);
  // Works on a copy, so a failed intersection leaves the default in force as it was.
  DastInfoList* refined = copy_list(*default_, &default_arena_);
  if (refined->intersect_with(list, &default_arena_) < 0) {
    ACE_ERROR("refined->intersect_with(list)", -1, 0);
    return;
  }
  // Before any transform the untransformed default is the default itself.
  if (untransformed_ == default_) untransformed_ = refined;
  default_ = refined;
  apply_default();
}

void DastContext::clear_default_context() {
  // Both pointers are reset first because clear() runs apply_default(), which would bring the
  // default back. The arena goes last, once current_ has been rebuilt without it.
  default_ = nullptr;
  untransformed_ = nullptr;
  clear();
  default_arena_.release();
}

int64_t DastContext::get_size() {
  // Here -1 means unrestricted, while in size_cache_ it means not counted yet; an empty set is
  // cached as 0.
  if (restriction_count_ == 0) return -1;
  if (size_cache_ < 0) size_cache_ = current_.get_size();
  return size_cache_;
}

bool DastContext::has(uint32_t id) const {
  return restriction_count_ == 0 || current_.has(id);
}

bool DastContext::has_intersection(const DastInfoList& list) const {
  if (restriction_count_ == 0) return true;
  if (list.is_unrestricted()) return !current_.is_empty();
  return current_.has_intersection(list);
}

int DastContext::get_full_list(uint32_t** out, uint32_t num_records, AceAttach* arena,
                               int64_t limit) {
  if (restriction_count_ == 0) {
    uint32_t* ids = arena->alloc_array<uint32_t>(num_records);
    for (uint32_t i = 0; i < num_records; ++i) ids[i] = i + 1;
    *out = ids;
    return static_cast<int>(num_records);
  }
  // A limit of 0 or less means no limit. With limit 100, a set of 250 returns 0 and leaves *out
  // unwritten, while a set of exactly 100 passes.
  if (limit > 0 && limit < get_size()) return 0;
  int n = current_.get_single(out, arena);
  return n < 0 ? ACE_ERROR("current_.get_single", n, -1) : n;
}

const DastInfoList* DastContext::get_current(const DastInfoMap* map) {
  if (!map || restriction_count_ == 0) return &current_;
  // Held during the mapping too, so threads asking for the same map neither compute it twice nor
  // use map_arena_ at once. The result is valid until the caches are dropped; a failed mapping is
  // not cached and is tried again next time.
  std::lock_guard<std::mutex> lock(map_mutex_);
  auto it = map_cache_.find(map);
  if (it != map_cache_.end()) return it->second;
  DastInfoList* mapped = map->reverse(current_, &map_arena_);
  if (!mapped) return ACE_ERROR("map->reverse(current_)", 0, nullptr);
  map_cache_.emplace(map, mapped);
  return mapped;
}

int DastContext::transform(const DastContextMap* down, const DastContextMap* up) {
  if ((!down && !up) || restriction_count_ == 0) return 0;
  // Starts from the root and not from current_, because the default is moved separately and
  // applied again at the end.
  const DastInfoList& root = lists_[0];
  // The records at the lower level, once: a second transform starts from them again rather
  // than from a coarser level.
  DastInfoList* lower = transformed_;
  if (!lower) {
    lower = down && !root.is_unrestricted() ? down->down(root, &arena_) : copy_list(root, &arena_);
    if (!lower) return ACE_ERROR("down->down(root)", 0, -1);
  }
  DastInfoList* upper = up && !lower->is_unrestricted() ? up->up(*lower, &arena_) : lower;
  if (!upper) return ACE_ERROR("up->up(*lower)", 0, -1);
  DastInfoList* moved_default = untransformed_;
  if (untransformed_ && up) {
    moved_default = up->up(*untransformed_, &default_arena_);
    if (!moved_default) return ACE_ERROR("up->up(*untransformed_)", 0, -1);
  }
  // The failing returns all lie above, so a failed mapping leaves the lists, the default and the
  // caches as they were.
  drop_caches(true);
  transformed_ = lower;
  // The mask keeps its bits, so restriction_count_ still counts the earlier restrictions although
  // their combined result now sits in lists_[0] alone.
  for (int i = 1; i < num_nodes_; ++i) lists_[i].reset();
  lists_[0] = DastInfoList(*upper, &arena_);
  default_ = moved_default;
  apply_default();
  return 0;
}
