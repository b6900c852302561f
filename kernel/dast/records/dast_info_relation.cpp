/*
 * Expresses relations between ids as vectors of lists, combines them and packs the outcome into an
 * id map. Data runs one way: of_map, of_groups and of_lookup make lists, compose and update derive
 * new ones from such lists, and build turns the last into an AceIdMap. The functions keep no state
 * between calls, and composing or updating leaves key 0 empty.
 */
#include "kernel/dast/records/dast_info_relation.h"

#include <algorithm>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/dast/records/dast_interval.h"

namespace {

void tidy(std::vector<uint32_t>* values) {
  std::sort(values->begin(), values->end());
  values->erase(std::unique(values->begin(), values->end()), values->end());
}

}  // namespace

DastInfoRelation::Lists DastInfoRelation::of_map(const AceIdMap& map) {
  Lists out(map.numKeys);
  for (uint32_t key = 0; key < map.numKeys; ++key) {
    AceIdMap::Ids ids = map.get(key);
    out[key].assign(ids.ids, ids.ids + ids.count);
  }
  return out;
}

DastInfoRelation::Lists DastInfoRelation::of_groups(const DastInterval& intervals) {
  const uint32_t n = intervals.count();
  const uint32_t* b = intervals.boundaries();
  Lists out(n ? n - 1 : 0);
  for (uint32_t g = 1; g + 1 < n; ++g)
    for (uint32_t id = b[g]; id < b[g + 1]; ++id) out[g].push_back(id);
  return out;
}

DastInfoRelation::Lists DastInfoRelation::of_lookup(const DastInterval& intervals) {
  const uint32_t n = intervals.count();
  const uint32_t* b = intervals.boundaries();
  // Sized by the last boundary, so every id below it has a slot; ids under b[1] lie in group 0 and
  // keep an empty list.
  Lists out(n ? b[n - 1] : 0);
  for (uint32_t g = 1; g + 1 < n; ++g)
    for (uint32_t id = b[g]; id < b[g + 1]; ++id) out[id] = {g};
  return out;
}

DastInfoRelation::Lists DastInfoRelation::compose(const Lists& a, const Lists& b) {
  Lists out(a.size());
  for (size_t i = 1; i < a.size(); ++i) {
    // With a[1] = {2, 3}, b[2] = {5, 7} and b[3] = {5}, the run 5, 7, 5 becomes {5, 7} after tidy.
    for (uint32_t v : a[i])
      if (v < b.size()) out[i].insert(out[i].end(), b[v].begin(), b[v].end());
    tidy(&out[i]);
  }
  return out;
}

DastInfoRelation::Lists DastInfoRelation::update(const Lists& old, const Lists& fresh,
                                                 const Lists* fresh_reverse) {
  Lists out(std::max(old.size(), fresh.size()));
  for (size_t i = 1; i < out.size(); ++i) {
    if (i < fresh.size()) out[i] = fresh[i];
    if (i >= old.size()) continue;
    if (!fresh_reverse) {
      if (out[i].empty()) out[i] = old[i];
      continue;
    }
    // With old[1] = {4, 5}, fresh[1] = {9} and a value listed under 4 but none under 5 in
    // fresh_reverse, 4 is dropped and 5 kept, which gives {5, 9} once sorted.
    for (uint32_t v : old[i])
      if (v >= fresh_reverse->size() || (*fresh_reverse)[v].empty()) out[i].push_back(v);
    tidy(&out[i]);
  }
  return out;
}

std::shared_ptr<const AceIdMap> DastInfoRelation::build(const Lists& lists) {
  int64_t total = 0;
  for (const auto& l : lists) total += static_cast<int64_t>(l.size());
  AceBulk bulk(std::max<int64_t>(total, 1));
  std::vector<AceBulk::List*> slots(lists.size(), nullptr);
  for (size_t k = 0; k < lists.size(); ++k) {
    // A key without values keeps its null slot, so positions in slots still equal keys.
    if (lists[k].empty()) continue;
    slots[k] = bulk.get(static_cast<int32_t>(lists[k].size()));
    std::copy(lists[k].begin(), lists[k].end(), slots[k]->ids());
  }
  auto map = std::make_shared<AceIdMap>();
  if (map->build(static_cast<int64_t>(slots.size()), slots.data(), nullptr) < 0)
    return ACE_ERROR("relation built", static_cast<int>(lists.size()), nullptr);
  return map;
}
