/*
 * Fills and reads a per-id store of quality pairs that is picked once, from the id count, and kept
 * for the object's life. Single inserts, candidate results, id maps and merges from another cache
 * end in the same raise rule, so the order in which they arrive does not change the stored values.
 * Bulk feeds pass 64-bit ids through insert_at and slot, where the array stores drop ids they do
 * not cover. Merging walks the other cache with each_element and feeds every set element back
 * through that path.
 */
#include "kernel/dast/records/dast_quality_cache.h"

#include <algorithm>
#include <cstdint>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// Pages address ids as 32-bit signed numbers.
constexpr uint64_t kMaxPagedIds = uint64_t{INT32_MAX} + 1;

}  // namespace

// kUnknownIds is tested first because it is also the largest count and would otherwise get pages.
// 49999 ids still give the flat array, 50000 the pages.
DastQualityCache::DastQualityCache(uint32_t num_ids) : num_ids_(num_ids) {
  if (num_ids == kUnknownIds) {
    map_ = std::make_unique<AVLMap<DastCacheElement>>(DastCacheElement{});
  } else if (num_ids > kMaxPlainIds) {
    // With 3000000000 ids, covered_ stops at 2147483648, so the last index, 2147483647, still fits
    // int32_t.
    covered_ = std::min(uint64_t{num_ids}, kMaxPagedIds);
    paged_ = std::make_unique<TwoStepArray<DastCacheElement>>(0, static_cast<int32_t>(covered_ - 1),
                                                              DastCacheElement{});
  } else {
    covered_ = num_ids;
    plain_ = std::make_unique<DastCacheElement[]>(num_ids);  // every element -1 / -1
    plain_data_ = plain_.get();
  }
}

DastQualityCache::DastQualityCache(const DastQualityCache& other)
    : num_ids_(other.num_ids_), covered_(other.covered_), best_quality_(other.best_quality_) {
  if (other.map_) {
    map_ = std::make_unique<AVLMap<DastCacheElement>>(other.map_->default_value);
    other.map_->for_each([this](long long id, DastCacheElement e) {
      (*map_)[id] = e;
      return 0;
    });
  } else if (other.paged_) {
    paged_ = std::make_unique<TwoStepArray<DastCacheElement>>(*other.paged_);
  } else {
    plain_ = std::make_unique<DastCacheElement[]>(covered_);
    // Must point into this object's own array; the other cache's pointer would dangle once that
    // cache is gone.
    plain_data_ = plain_.get();
    std::copy_n(other.plain_.get(), covered_, plain_.get());
  }
}

DastQualityCache::~DastQualityCache() = default;

DastCacheElement* DastQualityCache::slot(uint64_t id) {
  if (map_) return &(*map_)[static_cast<long long>(id)];
  // Checked before the cast below, which would turn a larger id into a wrong page index.
  if (id >= covered_) return nullptr;
  if (paged_) return &paged_->at(static_cast<int32_t>(id));
  return &plain_[id];
}

void DastQualityCache::insert_at(uint64_t id, int quality, int orig) {
  if (DastCacheElement* e = slot(id)) raise(*e, quality, orig);
}

void DastQualityCache::insert_array(const uint32_t* ids, int n, int quality, int orig,
                                    uint32_t offset) {
  // The sum is made in 64 bits: offset 4294967295 plus id 1 is out of range for the array stores
  // instead of wrapping to id 0.
  for (int k = 0; k < n; ++k) insert_at(uint64_t{offset} + ids[k], quality, orig);
}

DastCacheElement DastQualityCache::lookup_map(uint32_t id) {
  return (*map_)[id];
}

bool DastQualityCache::has_page(uint32_t id) const {
  return paged_ && id < covered_ &&
         paged_->pages[id >> TwoStepArray<DastCacheElement>::kPageShift] != nullptr;
}

int DastQualityCache::cache_primary_result(const TeraResult* result, uint32_t offset) {
  int offered = 0;
  if (!result) return 0;
  for (const TeraCandGroup& g : result->group_list()) {
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      int n = c.get(&ids);
      if (dast_cache_skips_infos(n, ids)) continue;
      for (int k = 0; k < n; ++k) insert_at(uint64_t{offset} + ids[k], g.qual, g.qual);
      // Counts ids offered, including those the store ignores as out of range; skipped lists add
      // nothing.
      offered += n;
    }
  }
  return offered;
}

int DastQualityCache::cache_base_ids(const AVLMap<DastCacheElement>* map, uint32_t offset) {
  if (!map) return 0;
  int rc = map->for_each([this, offset](long long id, DastCacheElement e) {
    // A 0 becomes -1 here, though insert itself would store a 0: the pair 80 / 0 raises the
    // quality and leaves the original quality alone.
    insert_at(static_cast<uint64_t>(id) + offset, e.quality > 0 ? e.quality : -1,
              e.orig > 0 ? e.orig : -1);
    return 0;
  });
  if (rc < 0) return ACE_ERROR("map->for_each(&insert_elem)", rc, -1);
  return 0;
}

template <class F>
int DastQualityCache::each_element(F&& f) const {
  if (map_) {
    return map_->for_each([&f](long long id, DastCacheElement e) {
      f(static_cast<uint64_t>(id), e);
      return 0;
    });
  }
  if (paged_) {
    constexpr int kSize = TwoStepArray<DastCacheElement>::kPageSize;
    for (int64_t p = 0; p < paged_->num_pages; ++p) {
      const DastCacheElement* page = paged_->pages[p];
      if (!page) continue;
      uint64_t first = static_cast<uint64_t>(p) * kSize;
      // The last page can reach past the ids: with 50000 ids, page 195 starts at 49920 and only
      // its first 80 elements are visited.
      for (int k = 0; k < kSize && first + k < covered_; ++k) f(first + k, page[k]);
    }
    return 0;
  }
  for (uint64_t id = 0; id < covered_; ++id) f(id, plain_[id]);
  return 0;
}

int DastQualityCache::merge(const DastQualityCache& other) {
  if (&other == this) return 0;
  // Both halves go in as they are: `insert` keeps the higher value and ignores an unset one, so
  // an element whose quality is unset still brings its original quality.
  int rc = other.each_element([this](uint64_t id, DastCacheElement e) {
    // Passing on a fully unset element would change no value, yet could make a page or a map
    // entry.
    if (e.quality >= 0 || e.orig >= 0) insert_at(id, e.quality, e.orig);
  });
  if (rc < 0) return ACE_ERROR("other.each_element(&insert_elem)", rc, -1);
  return 0;
}
