/*
 * Guards a level map that may be null: construction and destruction then skip the paired retain
 * and release, and each conversion reports an error and returns null instead of calling the map.
 */
#include "kernel/dast/records/dast_context_map.h"

#include "kernel/ace/ace_error.h"
#include "kernel/dast/records/dast_info_map.h"

DastLevelContextMap::DastLevelContextMap(DastInfoMap* map) : map_(map) {
  if (map_) map_->retain();
}

DastLevelContextMap::~DastLevelContextMap() {
  if (map_) map_->release();
}

DastInfoList* DastLevelContextMap::forward(const DastInfoList& set, AceAttach* arena) const {
  if (!map_) return ACE_ERROR("map_", 0, nullptr);
  return map_->up(set, arena);
}

DastInfoList* DastLevelContextMap::reverse(const DastInfoList& set, AceAttach* arena) const {
  if (!map_) return ACE_ERROR("map_", 0, nullptr);
  return map_->down(set, arena);
}
