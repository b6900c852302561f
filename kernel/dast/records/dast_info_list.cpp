/*
 * Holds a set of record ids in one of three restricted forms (single ids, half-open ranges, or
 * entry ids looked up in a table of range starts) or as unrestricted. Lists borrow their arrays:
 * an operation writes its result to a caller's arena and repoints the list, leaving the old array
 * untouched. Intersections and unions of two restricted sets go through one dispatcher, and folds
 * build on these pairwise steps. Complements and offsets work on ids or ranges, so references are
 * first turned into ranges. The cache at the end splits a list at a record number into two parts,
 * each with a cache of its own, all backed by the cache's arena.
 */
#include "kernel/dast/records/dast_info_list.h"

#include <algorithm>
#include <climits>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_intersect.h"

namespace {

using Type = DastInfoList::Type;

bool restricted_form(int32_t type) {
  return type == DastInfoList::kSingle || type == DastInfoList::kFromTo ||
         type == DastInfoList::kReference;
}

// Any restricted set as ascending half-open ranges, without building them.
struct RangeView {
  // The view copies pointers, not data, so the list's arrays must stay alive while it is used. A
  // range list stores two elements per range, hence the halved count; a negative count gives no
  // ranges.
  explicit RangeView(const DastInfoList& s)
      : w(s.ids),
        table(s.table),
        type(s.type),
        n(s.count <= 0                      ? 0
          : s.type == DastInfoList::kFromTo ? s.count / 2
                                            : s.count) {}
  uint32_t from(int i) const {
    return type == DastInfoList::kSingle   ? w[i]
           : type == DastInfoList::kFromTo ? w[2 * i]
                                           : table[w[i]];
  }
  // For a reference the range ends where the next entry starts, so the table needs one element
  // beyond the highest entry id. With table {1, 4, 9}, entry 1 covers [4, 9).
  uint32_t to(int i) const {
    return type == DastInfoList::kSingle   ? w[i] + 1
           : type == DastInfoList::kFromTo ? w[2 * i + 1]
                                           : table[w[i] + 1];
  }
  const uint32_t* w;
  const uint32_t* table;
  int32_t type;
  int n;
};

// The intersection (`cut`) or union of two restricted sets through the id-list algebra. The
// result is single ids when either side is, else ranges. The count, or -1 after an error line.
int combine(bool cut, const DastInfoList& a, const DastInfoList& b, uint32_t** out, int32_t* type,
            AceAttach* arena) {
  // A negative count is treated as an empty set.
  const int n = std::max(a.count, 0);
  const int m = std::max(b.count, 0);
  *type = a.type == DastInfoList::kSingle || b.type == DastInfoList::kSingle
              ? DastInfoList::kSingle
              : DastInfoList::kFromTo;
  // Each pair once, the single side (then the range side) first.
  const DastInfoList* x = &a;
  const DastInfoList* y = &b;
  // The cases below cover each pair in one order, so this swap needs kSingle, kFromTo and
  // kReference to have ascending enum values. The factor 4 keeps the pairs apart while those
  // values stay below 4.
  if (y->type < x->type) std::swap(x, y);
  // The counts must follow the swap: p belongs to x and q to y, whichever argument each of them
  // is.
  const int p = x == &a ? n : m;
  const int q = x == &a ? m : n;
  switch (x->type * 4 + y->type) {
    case DastInfoList::kSingle * 4 + DastInfoList::kSingle:
      return cut ? TeraIntersect::cut_single_single(out, p, x->ids, 0, q, y->ids, 0, arena)
                 : TeraIntersect::uni_single_single(out, p, x->ids, 0, q, y->ids, 0, arena);
    case DastInfoList::kSingle * 4 + DastInfoList::kFromTo:
      return cut ? TeraIntersect::cut_single_fromto(out, p, x->ids, 0, q, y->ids, 0, arena)
                 : TeraIntersect::uni_single_fromto(out, p, x->ids, 0, q, y->ids, 0, arena);
    case DastInfoList::kSingle * 4 + DastInfoList::kReference:
      return cut ? TeraIntersect::cut_single_reference(out, p, x->ids, 0, q, y->ids, y->table, 0,
                                                       arena)
                 : TeraIntersect::uni_single_reference(out, p, x->ids, 0, q, y->ids, y->table, 0,
                                                       arena);
    case DastInfoList::kFromTo * 4 + DastInfoList::kFromTo:
      return cut ? TeraIntersect::cut_fromto_fromto(out, p, x->ids, 0, q, y->ids, 0, arena)
                 : TeraIntersect::uni_fromto_fromto(out, p, x->ids, 0, q, y->ids, 0, arena);
    case DastInfoList::kFromTo * 4 + DastInfoList::kReference:
      return cut ? TeraIntersect::cut_fromto_reference(out, p, x->ids, 0, q, y->ids, y->table, 0,
                                                       arena)
                 : TeraIntersect::uni_fromto_reference(out, p, x->ids, 0, q, y->ids, y->table, 0,
                                                       arena);
    case DastInfoList::kReference * 4 + DastInfoList::kReference:
      return cut ? TeraIntersect::cut_reference_reference(out, p, x->ids, x->table, 0, q, y->ids,
                                                          y->table, 0, arena)
                 : TeraIntersect::uni_reference_reference(out, p, x->ids, x->table, 0, q, y->ids,
                                                          y->table, 0, arena);
    default:
      // An unrestricted set has no case of its own; intersect_with and union_with settle it before
      // they call here.
      return ACE_ERROR("restricted_form(type)", x->type * 4 + y->type, -1);
  }
}

// Sorting key of the folds: the unrestricted sets first, then by count.
int64_t fold_key(const DastInfoList* s) {
  // The count is the number of stored elements, not of records: one range over a million records
  // has key 2 and sorts before three single ids.
  return s->type == DastInfoList::kUnrestricted ? 0 : s->count;
}

}  // namespace

// Without boundaries the values are record ids; with them they are entry ids into that table.
// Neither array is copied, so both must outlive the list.
DastInfoList::DastInfoList(int n, const uint32_t* values, const uint32_t* boundaries)
    : ids(values), table(boundaries), count(n), type(boundaries ? kReference : kSingle) {}

DastInfoList::DastInfoList(int n, const uint32_t* values, bool fromto)
    : ids(values), count(n), type(fromto ? kFromTo : kSingle) {}

// The list points into the candidate's id array instead of copying it. On bad input it becomes an
// empty range list, which is restricted and so matches no record, rather than an unrestricted one.
DastInfoList::DastInfoList(const TeraCand& cand) {
  const uint32_t* infos = nullptr;
  int n = cand.get(&infos);
  if (n < 0 || (n > 0 && !infos)) {
    ace_error_msg(__FILE__, __LINE__, "candidate without ids", n);
    *this = DastInfoList(0, nullptr, true);
  } else if (n > 2 && infos[0] == 0) {
    // The marker 0 opens a range list: every pair behind it counts.
    if ((n - 1) % 2) {
      // For example {0, 5, 9, 20, 30} has n = 5 and gives the four boundaries of [5, 9) and [20,
      // 30), while {0, 5, 9, 20} leaves three boundaries and ends here. With two elements or fewer
      // a leading 0 is an ordinary id.
      ace_error_msg(__FILE__, __LINE__, "range candidate with an odd number of boundaries", n);
      *this = DastInfoList(0, nullptr, true);
    } else {
      *this = DastInfoList(n - 1, infos + 1, true);
    }
  } else {
    *this = DastInfoList(n, infos, false);
  }
}

// Copies the ids into the arena, but the table of a reference list stays shared and must outlive
// the copy.
DastInfoList::DastInfoList(const DastInfoList& other, AceAttach* arena) : DastInfoList(other) {
  if (other.ids && other.count > 0) {
    uint32_t* copy = arena->alloc_array<uint32_t>(other.count);
    std::copy(other.ids, other.ids + other.count, copy);
    ids = copy;
  }
}

// `n` counts boundaries, two per range, and the array is borrowed.
void DastInfoList::init_from_to(int n, const uint32_t* boundaries) {
  *this = DastInfoList(n, boundaries, true);
}

// Hands out the stored elements as they are: ids, boundaries or entry ids, depending on the type.
// The result counts these elements, so two ranges give 4; get_size counts records.
int DastInfoList::get(const uint32_t** out) const {
  if (!restricted_form(type)) {
    *out = nullptr;
    return -1;
  }
  *out = ids;
  return count;
}

int64_t DastInfoList::get_size() const {
  if (!restricted_form(type)) return -1;
  if (type == kSingle) return std::max(count, 0);
  RangeView v(*this);
  int64_t size = 0;
  // The sum is 64 bits wide because many ranges together can exceed what an int holds; get_single
  // checks for that before it allocates.
  for (int i = 0; i < v.n; ++i) size += v.to(i) - v.from(i);
  return size;
}

bool DastInfoList::has(uint32_t id) const {
  if (count <= 0) return false;
  if (type == kSingle) return std::binary_search(ids, ids + count, id);
  if (type != kFromTo) return false;
  // The last boundary not above the id must open a range.
  int64_t at = std::upper_bound(ids, ids + count, id) - ids - 1;
  // An even index is a range start, an odd one an end. In {2, 5, 5, 8}, id 5 finds index 2 and
  // lies in [5, 8); id 8 finds index 3, an end, and is outside.
  return at >= 0 && at % 2 == 0 && id < ids[at + 1];
}

// Walks both sets in step and drops whichever range ends before the other begins, so each side
// must be ascending. Nothing is allocated. An unrestricted side gives false.
bool DastInfoList::has_intersection(const DastInfoList& other) const {
  if (!restricted_form(type) || !restricted_form(other.type)) return false;
  if (count <= 0 || other.count <= 0) return false;
  if (type == kSingle && other.type == kSingle)
    return TeraIntersect::has_intersection_single_single(count, ids, 0, other.count, other.ids,
                                                         0) == 1;
  RangeView a(*this);
  RangeView b(other);
  for (int i = 0, j = 0; i < a.n && j < b.n;) {
    // Ends are exclusive, so equality means no shared record: [1, 4) and [4, 6) do not meet.
    if (a.to(i) <= b.from(j))
      ++i;
    else if (b.to(j) <= a.from(i))
      ++j;
    else if (a.from(i) < a.to(i) && b.from(j) < b.to(j))
      return true;
    else if (a.from(i) >= a.to(i))
      ++i;  // an empty range meets nothing
    else
      ++j;
  }
  return false;
}

// Writes out every record of the set, so a few wide ranges can need a large array. When the result
// is 0 or -1, `*out` is not set.
int DastInfoList::get_single(uint32_t** out, AceAttach* arena) const {
  int64_t size = get_size();
  if (size < 0) return -1;
  if (size > INT_MAX) return ACE_ERROR("get_size() <= INT_MAX", 0, -1);
  if (size == 0) return 0;
  uint32_t* values = arena->alloc_array<uint32_t>(size);
  int at = 0;
  RangeView v(*this);
  for (int i = 0; i < v.n; ++i)
    for (uint32_t id = v.from(i); id < v.to(i); ++id) values[at++] = id;
  *out = values;
  return at;
}

// Single ids are returned without a copy, so the result may be the list's own array; the const
// pointer keeps callers from writing to it. Other forms are expanded in the arena.
int DastInfoList::get_single(const uint32_t** out, AceAttach* arena) const {
  if (type == kSingle) {
    if (count > 0) *out = ids;
    return std::max(count, 0);
  }
  uint32_t* values = nullptr;
  // The non-const pointer selects the expanding overload; passing `out` itself would call this
  // method again.
  int n = get_single(&values, arena);
  if (n > 0) *out = values;
  return n;
}

DastInfoIterator* DastInfoList::create_iterator() const {
  if (type == kUnrestricted || (restricted_form(type) && count <= 0))
    return DastInfoIterator::create_empty_iterator();
  switch (type) {
    case kSingle:
      // The iterators read the list's arrays in place, so these must outlive the iterator, which
      // the caller owns.
      return new DastInfoSingleIterator(ids, count, 0);
    case kFromTo:
      return new DastInfoFromToIterator(ids, count);
    case kReference:
      return new DastInfoExpandIterator(ids, table, count);
    default:
      return nullptr;
  }
}

int DastInfoList::intersect_with(const DastInfoList& other, AceAttach* arena) {
  if (other.type == kUnrestricted) return 0;
  // Everything intersected with `other` is `other`. Its ids are copied so that the result lives in
  // this call's arena.
  if (type == kUnrestricted) {
    *this = DastInfoList(other, arena);
    return 0;
  }
  uint32_t* out = nullptr;
  int32_t form = kSingle;
  int n = combine(true, *this, other, &out, &form, arena);
  // This list is replaced after success, so a failed call leaves it as it was. The same holds for
  // union_with.
  if (n < 0) return ACE_ERROR("combine(intersection)", n, -1);
  *this = DastInfoList(n, out, form == kFromTo);
  return 0;
}

int DastInfoList::union_with(const DastInfoList& other, AceAttach* arena) {
  if (type == kUnrestricted) return 0;
  // An unrestricted set absorbs whatever it is united with.
  if (other.type == kUnrestricted) {
    reset();
    return 0;
  }
  uint32_t* out = nullptr;
  int32_t form = kSingle;
  int n = combine(false, *this, other, &out, &form, arena);
  if (n < 0) return ACE_ERROR("combine(union)", n, -1);
  *this = DastInfoList(n, out, form == kFromTo);
  return 0;
}

// Starts from the first list and combines the others into it one by one; the previous content of
// this list takes no part in the result. With more than two lists the caller's pointer array is
// reordered. This object must not be a later element of `lists`, since it is overwritten before
// those are read.
int DastInfoList::fold(int n, DastInfoList** lists, AceAttach* arena, bool cut) {
  TimerScope section(cut ? "INFO_LIST_INTERSECT" : "INFO_LIST_COLLATE");
  if (n <= 0 || !lists) {
    // The intersection of no sets holds every record, their union none.
    *this = cut ? DastInfoList() : DastInfoList(0, nullptr, false);
    return 0;
  }
  if (n > 2)
    std::stable_sort(lists, lists + n, [](const DastInfoList* a, const DastInfoList* b) {
      // Unrestricted sets in front end a union at once and cost an intersection little; short
      // lists next tend to keep the intermediate results small.
      return fold_key(a) < fold_key(b);
    });
  // This shallow copy is enough to restore the list on failure, because the steps write new arrays
  // and do not change the old one.
  const DastInfoList before = *this;
  *this = *lists[0];
  // Nothing changes an empty intersection or an unrestricted union any more.
  for (int i = 1; i < n && !(cut ? is_empty() : is_unrestricted()); ++i) {
    if ((cut ? intersect_with(*lists[i], arena) : union_with(*lists[i], arena)) < 0) {
      *this = before;
      return ACE_ERROR("fold(*lists[i])", i, -1);
    }
  }
  return 0;
}

int DastInfoList::intersect_lists(int n, DastInfoList** lists, AceAttach* arena) {
  return fold(n, lists, arena, true);
}

int DastInfoList::union_lists(int n, DastInfoList** lists, AceAttach* arena) {
  return fold(n, lists, arena, false);
}

// Replaces entry ids by the record ranges they stand for; other forms are left alone. The source
// array and table are not modified.
int DastInfoList::ensure_no_reference(AceAttach* arena) {
  if (type != kReference) return 0;
  uint32_t* out = nullptr;
  int n = TeraIntersect::convert_reference_fromto(&out, std::max(count, 0), ids, table, 0, arena);
  if (n < 0) return ACE_ERROR("TeraIntersect::convert_reference_fromto", n, -1);
  // Merge touching ranges in place; empty ones hold no record and go.
  int kept = 0;
  for (int r = 0; r < n; r += 2) {
    // `kept` never passes `r`, so writing in place cannot overwrite a range still to be read. For
    // example {3, 5, 5, 9, 12, 12, 20, 21} becomes {3, 9, 20, 21}: the first two ranges join at 5
    // and [12, 12) is dropped.
    if (out[r] >= out[r + 1]) continue;
    if (kept > 0 && out[kept - 1] == out[r]) {
      out[kept - 1] = out[r + 1];
    } else {
      out[kept] = out[r];
      out[kept + 1] = out[r + 1];
      kept += 2;
    }
  }
  *this = DastInfoList(kept, kept ? out : nullptr, true);
  return 0;
}

// Makes this list the records of [1, bound) that are not in `source`, as ranges. Record 0 is never
// part of the result.
int DastInfoList::invert(const DastInfoList& source, uint32_t bound, AceAttach* arena) {
  switch (source.type) {
    case kUnrestricted:
      *this = DastInfoList(0, nullptr, true);
      return 0;
    case kSingle:
      return invert_single(source.count, source.ids, bound, arena);
    case kFromTo:
      return invert_ranges(source.count, source.ids, bound, arena);
    case kReference: {
      // Converts a copy, since `source` is const and must keep its reference form.
      DastInfoList ranges = source;
      if (ranges.ensure_no_reference(arena) < 0) return ACE_ERROR("ensure_no_reference", 0, -1);
      return invert_ranges(ranges.count, ranges.ids, bound, arena);
    }
    default:
      return ACE_ERROR("restricted_form(source.type)", source.type, -1);
  }
}

int DastInfoList::invert_single(int n, const uint32_t* values, uint32_t bound, AceAttach* arena) {
  if (n < 0 || (n > 0 && !values)) return ACE_ERROR("n >= 0 && values", n, -1);
  // Each id closes at most one gap in front of it, and one more gap may follow the last id.
  uint32_t* out = arena->alloc_array<uint32_t>(2 * static_cast<int64_t>(n) + 2);
  int at = 0;
  uint32_t cursor = 1;
  for (int i = 0; i < n && values[i] < bound; ++i) {
    if (values[i] > cursor) {
      out[at++] = cursor;
      out[at++] = values[i];
    }
    // The maximum keeps the cursor in place for id 0 and for duplicates. Ids {3, 4, 7} with bound
    // 10 give [1, 3), [5, 7) and [8, 10). The addition cannot overflow because the id is below
    // `bound`.
    cursor = std::max(cursor, values[i] + 1);
  }
  if (cursor < bound) {
    out[at++] = cursor;
    out[at++] = bound;
  }
  *this = DastInfoList(at, at ? out : nullptr, true);
  return 0;
}

int DastInfoList::invert_ranges(int n, const uint32_t* boundaries, uint32_t bound,
                                AceAttach* arena) {
  if (n < 0 || n % 2 || (n > 0 && !boundaries))
    return ACE_ERROR("n >= 0 && n % 2 == 0 && boundaries", n, -1);
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<int64_t>(n) + 2);
  int at = 0;
  uint32_t cursor = 1;
  for (int i = 0; i < n && boundaries[i] < bound; i += 2) {
    if (boundaries[i] > cursor) {
      out[at++] = cursor;
      out[at++] = boundaries[i];
    }
    // A range may reach past `bound`, and then no final gap is written: [3, 5), [5, 8), [12, 20)
    // with bound 15 give [1, 3) and [8, 12). Touching ranges leave no gap between them.
    cursor = std::max(cursor, boundaries[i + 1]);
  }
  if (cursor < bound) {
    out[at++] = cursor;
    out[at++] = bound;
  }
  *this = DastInfoList(at, at ? out : nullptr, true);
  return 0;
}

int DastInfoList::apply_offset(int32_t offset, AceAttach* arena) {
  if (type == kUnrestricted) return 0;
  if (!restricted_form(type)) return ACE_ERROR("restricted_form(type)", type, -1);
  // The stored values of a reference are entry ids; shifting them would select other entries
  // instead of moving the records.
  if (type == kReference && ensure_no_reference(arena) < 0)
    return ACE_ERROR("ensure_no_reference", 0, -1);
  if (count <= 0) return 0;
  uint32_t* out = arena->alloc_array<uint32_t>(count);
  // Writes a new array because the current one may be shared with other lists. Unsigned addition
  // wraps, so a negative offset subtracts: 6 with offset -4 gives 2.
  for (int i = 0; i < count; ++i) out[i] = ids[i] + static_cast<uint32_t>(offset);
  ids = out;
  return 0;
}

// ---- cache ----

DastInfoListCache::DastInfoListCache(const DastInfoList* src) : source(src) {}

// An unchanged split keeps the parts already made; a new one drops them, and the next `cut` builds
// them again.
void DastInfoListCache::set_split(int64_t new_split) {
  if (new_split == split) return;
  invalidate();
  split = new_split;
}

// The part caches point at the parts and the parts' arrays lie in the arena, so the arena is
// released last, once nothing refers to it.
void DastInfoListCache::invalidate() {
  main_cache.reset();
  increment_cache.reset();
  main_part.reset();
  increment_part.reset();
  arena.release();
}

// Builds the part of `source` below the split and the part from the split on, the latter
// renumbered so that the split becomes record 1. With split 100, {5, 99, 100, 130} gives {5, 99}
// and {1, 31}. A null or unrestricted source leaves both parts in their reset state.
int DastInfoListCache::cut() {
  // Existing parts are reused without looking at the source, so a change to the source needs
  // `invalidate` first.
  if (main_cache || increment_cache) return 0;
  if (split < 1 || split > DastInfoIterator::kEnd) return -1;
  main_part.reset();
  increment_part.reset();
  if (source && source->type != DastInfoList::kUnrestricted) {
    const uint32_t at = static_cast<uint32_t>(split);
    uint32_t* below = arena.alloc_array<uint32_t>(2);
    below[0] = 1;
    below[1] = at;
    uint32_t* above = arena.alloc_array<uint32_t>(2);
    above[0] = at;
    above[1] = DastInfoIterator::kEnd;
    main_part.init_from_to(2, below);
    increment_part.init_from_to(2, above);
    if (main_part.intersect_with(*source, &arena) < 0 ||
        increment_part.intersect_with(*source, &arena) < 0 ||
        increment_part.apply_offset(static_cast<int32_t>(1u - at), &arena) < 0) {
      invalidate();
      return ACE_ERROR("cut(source)", 0, -1);
    }
  }
  // Made last, so that the check at the top finds them after a successful cut and not after a
  // failed one. They hold pointers to the member parts, so this object must stay at its address
  // while they exist.
  main_cache = std::make_unique<DastInfoListCache>(&main_part);
  increment_cache = std::make_unique<DastInfoListCache>(&increment_part);
  return 0;
}
