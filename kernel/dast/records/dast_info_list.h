#pragma once
// Record sets of the record layer: the records (or, a level up, the entries or groups) that a
// candidate stands for, that a session context holds and that counting and hit lists walk. A
// small value type in one of four forms, chosen so that the common cases copy nothing:
//
//   type 0  unrestricted: every record; ids and table null, count -1
//   type 1  single ids: count ascending ids without repetition
//   type 2  ranges: count boundaries (two per range) from, to; [from, to) ascending, disjoint
//   type 3  references: count ascending entry numbers v, each the records [table[v],
//           table[v + 1]) of a boundary table owned by someone else (a field's or a level's
//           interval list); the set never copies or frees the table
//
// A set never frees its arrays. Operations write their results into the arena they are given;
// arrays passed to a constructor stay the caller's, and a copied set shares them.
//
// The algebra treats the unrestricted set as every record: its intersection with X is a copy of
// X, its union with X is every record, its complement is empty. The queries answer it with
// sentinels (`get_size` -1, `has` false, an empty iterator, `get_single` -1), so callers test
// for it first.
//
//   DastInfoList context;                        // unrestricted
//   context.intersect_with(DastInfoList(cand), &arena);
//   std::unique_ptr<DastInfoIterator> it(context.create_iterator());

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"

class DastInfoIterator;
class TeraCand;

// Nothing throws but allocation; failures come back by value.
struct DastInfoList {
  enum Type : int32_t { kUnrestricted = 0, kSingle = 1, kFromTo = 2, kReference = 3 };

  // The unrestricted set.
  DastInfoList() = default;
  // References over `table` when it is given, else single ids; the arrays are taken as they are.
  DastInfoList(int count, const uint32_t* ids, const uint32_t* table);
  // Ranges (`count` boundaries) when `fromto` is set, else single ids.
  DastInfoList(int count, const uint32_t* ids, bool fromto);
  // A candidate's infos. Three or more infos whose first is 0 are a marked range list: the
  // ranges behind the marker, every pair of them. Otherwise single ids over all infos. A
  // marked list with an odd number of values, or a candidate without ids, is reported as
  // malformed and gives the empty set.
  explicit DastInfoList(const TeraCand& cand);
  // A copy with its own ids array in `arena` (the table stays shared).
  DastInfoList(const DastInfoList& other, AceAttach* arena);
  DastInfoList(const DastInfoList&) = default;
  DastInfoList& operator=(const DastInfoList&) = default;

  // Ranges over `count` boundaries of `boundaries`.
  void init_from_to(int count, const uint32_t* boundaries);
  // Makes the set unrestricted.
  void reset() { *this = DastInfoList(); }

  bool is_unrestricted() const { return type == kUnrestricted; }
  // count, and the ids through `out`; -1 and null for the unrestricted set.
  [[nodiscard]] int get(const uint32_t** out) const;
  // Number of records; -1 for the unrestricted set.
  [[nodiscard]] int64_t get_size() const;
  // A restricted set without records (the unrestricted set is never empty).
  bool is_empty() const { return type != kUnrestricted && count <= 0; }
  // Membership of single ids and ranges; false for the unrestricted set and references.
  bool has(uint32_t id) const;
  // True when both restricted sets share a record; false when either is unrestricted.
  bool has_intersection(const DastInfoList& other) const;
  // The records as ascending ids in a new array of `arena`: their number, -1 for the
  // unrestricted set (and after an error line for more than fit an int), 0 for an empty set
  // (`*out` then untouched).
  [[nodiscard]] int get_single(uint32_t** out, AceAttach* arena) const;
  // The same, but a single-id set hands out its own array.
  [[nodiscard]] int get_single(const uint32_t** out, AceAttach* arena) const;
  // A new iterator (the caller's) over the records: single ids, ranges or entry ranges; the
  // empty iterator for a set without records and for the unrestricted set.
  [[nodiscard]] DastInfoIterator* create_iterator() const;

  // The set algebra. Results go to `arena`; each returns 0, or -1 after an error line for a
  // malformed operand, leaving the set as it was.
  // Result forms: with a single-id operand single ids, else ranges.
  [[nodiscard]] int intersect_with(const DastInfoList& other, AceAttach* arena);
  [[nodiscard]] int union_with(const DastInfoList& other, AceAttach* arena);
  // Folds `n` sets into this one (its own value takes no part): intersection smallest count
  // first, the unrestricted sets first of all; the intersection of none is unrestricted, the
  // union of none empty. Sorts the pointer array in place.
  int intersect_lists(int n, DastInfoList** lists, AceAttach* arena);
  int union_lists(int n, DastInfoList** lists, AceAttach* arena);
  // References become ranges, adjacent ranges merged; other sets stay as they are.
  [[nodiscard]] int ensure_no_reference(AceAttach* arena);
  // This set becomes the ranges of [1, bound) that `source` does not hold (empty for an
  // unrestricted source). Ids below 1 or at or above the bound are passed over.
  [[nodiscard]] int invert(const DastInfoList& source, uint32_t bound, AceAttach* arena);
  [[nodiscard]] int invert_single(int n, const uint32_t* ids, uint32_t bound, AceAttach* arena);
  [[nodiscard]] int invert_ranges(int n, const uint32_t* boundaries, uint32_t bound,
                                  AceAttach* arena);
  // Adds `offset` to every id and boundary (references become ranges first); the unrestricted
  // set stays.
  [[nodiscard]] int apply_offset(int32_t offset, AceAttach* arena);

  // The folds: intersection (`cut`) or union of the sets.
  [[nodiscard]] int fold(int n, DastInfoList** lists, AceAttach* arena, bool cut);

  const uint32_t* ids = nullptr;
  const uint32_t* table = nullptr;
  int32_t count = -1;
  int32_t type = kUnrestricted;
};

// A session context split at an increment's first id, for counting on a main base and an
// increment that follows it: the main part holds the context's ids below the split, the
// increment part the ids from the split on, renumbered so that the split becomes 1. Each part
// has a child cache below it, so a nested combination can split again; repeated counts on the
// same context split only once.
// Nothing throws but allocation; failures come back by value.
class DastInfoListCache {
 public:
  // Over `source` (not owned); no split, both parts unrestricted, no children.
  explicit DastInfoListCache(const DastInfoList* source);
  ~DastInfoListCache() { invalidate(); }
  DastInfoListCache(const DastInfoListCache&) = delete;
  DastInfoListCache& operator=(const DastInfoListCache&) = delete;

  // Nothing for the current split; otherwise drops the parts and children and keeps `split`.
  void set_split(int64_t new_split);
  // Computes both parts and their children; nothing when the children exist. -1 without a
  // split, else 0.
  [[nodiscard]] int cut();
  // Drops the children and parts (the split stays).
  void invalidate();

  AceAttach arena;
  int64_t split = -1;
  const DastInfoList* source;
  DastInfoList main_part;
  DastInfoList increment_part;
  std::unique_ptr<DastInfoListCache> main_cache;
  std::unique_ptr<DastInfoListCache> increment_cache;
};
