#pragma once
// Per base id, the best quality with which a field's current query matched, and the best
// original quality, kept for fixed-form evaluation so that a field's recall is done once per
// query. The store follows the size of the field: a flat array up to kMaxPlainIds ids, pages of
// 256 elements made on their first write above that, an ordered map when the number of ids is
// unknown. A parallel evaluation part works on a deep copy that one thread merges back.
//
//   DastQualityCache cache(field_ids);
//   cache.insert(7, 100, 90);
//   cache.insert(7, 80, 95);      // quality 100, original 95: values only rise
//   int q = cache.lookup(7);      // 100; -1 for an id never set or outside the ids
//
// Ids at or above the number of ids are ignored by inserts and read as not set: a loaded base
// that grows by instant update hands out ids past the count its caches were made for.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_two_step_array.h"

class TeraResult;

// Two signed 16-bit halves: the quality (low) and the original quality (high); -1 is not set.
struct DastCacheElement {
  int16_t quality = -1;
  int16_t orig = -1;

  uint32_t word() const {
    return static_cast<uint16_t>(quality) |
           (static_cast<uint32_t>(static_cast<uint16_t>(orig)) << 16);
  }
  static DastCacheElement from_word(uint32_t w) {
    return {static_cast<int16_t>(w & 0xFFFFu), static_cast<int16_t>(w >> 16)};
  }
  bool operator==(const DastCacheElement&) const = default;
};

// True for a candidate list that no cache keeps per id: no infos, the frequent marker (the single
// info 0xFFFFFFFF), and a record range (more than two infos, the first 0).
inline bool dast_cache_skips_infos(int n, const uint32_t* ids) {
  return n <= 0 || !ids || (n == 1 && ids[0] == 0xFFFFFFFFu) || (n > 2 && ids[0] == 0);
}

// Nothing throws but allocation; failures come back by value.
class DastQualityCache {
 public:
  static constexpr uint32_t kUnknownIds = 0xFFFFFFFFu;
  static constexpr uint32_t kMaxPlainIds = 49999;
  enum Store { kPlain, kPaged, kMap };

  // The store for `num_ids` ids (kUnknownIds: the map).
  explicit DastQualityCache(uint32_t num_ids);
  // A deep copy: same ids, best quality and elements; nothing is shared.
  DastQualityCache(const DastQualityCache& other);
  DastQualityCache& operator=(const DastQualityCache&) = delete;
  ~DastQualityCache();

  // Raises the halves of `id`: a value replaces one not set, or a lower one when it is 0 or
  // more; a negative value never changes a set one.
  void insert(uint32_t id, int quality, int orig) {
    // The array stores inline: a bound check and an index (a page made on its first write).
    if (plain_data_) {
      if (id < covered_) raise(plain_data_[id], quality, orig);
    } else if (paged_) {
      if (id < covered_) raise(paged_->at(static_cast<int32_t>(id)), quality, orig);
    } else {
      insert_at(id, quality, orig);
    }
  }
  // `insert` of offset + ids[k] for every k.
  void insert_array(const uint32_t* ids, int n, int quality, int orig, uint32_t offset);

  // The halves of `id`, -1 when not set; on the map store a new id is entered as not set.
  [[nodiscard]] int lookup(uint32_t id) { return lookup_elem(id).quality; }
  int lookup_orig_qual(uint32_t id) { return lookup_elem(id).orig; }
  DastCacheElement lookup_elem(uint32_t id) { return map_ ? lookup_map(id) : peek(id); }
  // The halves of `id` in an array store, without entering anything; the map store's ids read
  // as not set.
  DastCacheElement peek(uint32_t id) const {
    if (map_ || id >= covered_) return DastCacheElement{};
    if (plain_data_) return plain_data_[id];
    // Reading never makes a page: an unwritten one stands for the default page.
    const DastCacheElement* page = paged_->pages[id >> TwoStepArray<DastCacheElement>::kPageShift];
    if (!page) page = paged_->default_page;
    return page[id & (TwoStepArray<DastCacheElement>::kPageSize - 1)];
  }

  // Every id of every listed candidate of `result` (see dast_cache_skips_infos), plus `offset`,
  // raised to its group's quality in both halves; the number of ids offered.
  int cache_primary_result(const TeraResult* result, uint32_t offset);
  // The resolved base ids of `map`, plus `offset`: halves above 0 are inserted, the others
  // count as not set. 0, or -1 after an error line when the walk fails.
  [[nodiscard]] int cache_base_ids(const AVLMap<DastCacheElement>* map, uint32_t offset);
  // Inserts every element `other` holds; 0. Both caches serve the same field.
  [[nodiscard]] int merge(const DastQualityCache& other);

  uint32_t get_num_ids() const { return num_ids_; }
  int get_best_quality() const { return best_quality_; }
  Store get_store() const { return map_ ? kMap : paged_ ? kPaged : kPlain; }
  // True when the paged store holds a page for `id` (the others: false).
  bool has_page(uint32_t id) const;
  // The element map of the map store, else null.
  [[nodiscard]] const AVLMap<DastCacheElement>* get_map() const { return map_.get(); }

 private:
  // The raise rule on both halves, and the best quality.
  void raise(DastCacheElement& e, int quality, int orig) {
    raise_half(e.quality, quality);
    raise_half(e.orig, orig);
    if (quality > best_quality_)
      best_quality_ = static_cast<int16_t>(quality < INT16_MAX ? quality : INT16_MAX);
  }
  static void raise_half(int16_t& stored, int value) {
    if (value >= 0 && (stored < 0 || value > stored))
      stored = static_cast<int16_t>(value < INT16_MAX ? value : INT16_MAX);
  }
  void insert_at(uint64_t id, int quality, int orig);
  // The map store's element of `id`, entered as not set when new.
  DastCacheElement lookup_map(uint32_t id);
  // The element of `id` for writing, null outside the ids.
  [[nodiscard]] DastCacheElement* slot(uint64_t id);
  // f(id, element) for every element the store holds (unwritten pages skipped).
  template <class F>
  int each_element(F&& f) const;

  uint32_t num_ids_;
  // Ids the array stores cover: the number of ids, at most the range pages can address.
  uint64_t covered_ = 0;
  int16_t best_quality_ = 0;
  std::unique_ptr<DastCacheElement[]> plain_;
  DastCacheElement* plain_data_ = nullptr;  // plain_.get() of the plain store
  std::unique_ptr<TwoStepArray<DastCacheElement>> paged_;
  std::unique_ptr<AVLMap<DastCacheElement>> map_;
};
