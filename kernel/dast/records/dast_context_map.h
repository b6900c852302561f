#pragma once
// Moves a session's record set between two levels of a base: `up` from the base's records to
// a level's groups (`forward`), `down` back (`reverse`). Results are new sets in the arena
// given, or null after an error line.

#include "kernel/dast/records/dast_info_list.h"

class AceAttach;
class DastInfoMap;

// Nothing throws but allocation; failures come back by value.
class DastContextMap {
 public:
  virtual ~DastContextMap() = default;
  [[nodiscard]] virtual DastInfoList* forward(const DastInfoList& set, AceAttach* arena) const = 0;
  [[nodiscard]] virtual DastInfoList* reverse(const DastInfoList& set, AceAttach* arena) const = 0;
  virtual DastInfoList* up(const DastInfoList& set, AceAttach* arena) const {
    return forward(set, arena);
  }
  virtual DastInfoList* down(const DastInfoList& set, AceAttach* arena) const {
    return reverse(set, arena);
  }
};

// A context map over a level map: forward is the map's `up`, reverse its `down`. Holds one
// reference to the map.
// Nothing throws but allocation; failures come back by value.
class DastLevelContextMap : public DastContextMap {
 public:
  explicit DastLevelContextMap(DastInfoMap* map);
  ~DastLevelContextMap() override;
  DastLevelContextMap(const DastLevelContextMap&) = delete;
  DastLevelContextMap& operator=(const DastLevelContextMap&) = delete;

  [[nodiscard]] DastInfoList* forward(const DastInfoList& set, AceAttach* arena) const override;
  [[nodiscard]] DastInfoList* reverse(const DastInfoList& set, AceAttach* arena) const override;

 private:
  DastInfoMap* map_;
};
