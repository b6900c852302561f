#pragma once
// Relations between two id spaces as plain lists, for building the id maps of interval level
// maps: under key i the ascending values related to i. Chaining and updating maps compose and
// override these, then build the result into an `AceIdMap`.

#include <cstdint>
#include <memory>
#include <vector>

class AceIdMap;
class DastInterval;

struct DastInfoRelation {
  using Lists = std::vector<std::vector<uint32_t>>;

  // The lists of every key of `map`.
  static Lists of_map(const AceIdMap& map);
  // Group g (1 .. count - 2) to its lower ids [b[g], b[g + 1]).
  static Lists of_groups(const DastInterval& intervals);
  // Each lower id of a real group to that group.
  static Lists of_lookup(const DastInterval& intervals);
  // Under key i (from 1) the values of `b` for every value of `a` under i.
  static Lists compose(const Lists& a, const Lists& b);
  // Under key i (from 1): the values of `fresh`, then the values v of `old` that the fresh
  // relation does not take over (`fresh_reverse` lists nothing under v); without
  // `fresh_reverse`, `old`'s values only where `fresh` has none.
  static Lists update(const Lists& old, const Lists& fresh, const Lists* fresh_reverse);
  // The id map of the lists; null after an error line.
  static std::shared_ptr<const AceIdMap> build(const Lists& lists);
};
