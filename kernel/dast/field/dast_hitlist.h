#pragma once
// Hit lists: the records of one recall candidate as a stream of events in record-id order, so
// that the candidates of many fields are merged by one walk over the record ids. A walker keeps
// its lists in a heap ordered by `HitList::cmp`, takes the smallest, calls `promote` and applies
// the change of contribution it returns, with one running exclusion mask for the whole walk:
//
//   uint64_t mask = 0;
//   uint32_t ctx = context->get_context_start();
//   while (heap.top()->pos != HitList::kEnd) {
//     HitList* top = heap.top();
//     int change = top->promote(&mask, &ctx);   // the event at top->pos
//     ...                                        // re-sift the top
//   }
//
// The walker numbers each list once, when it first pushes it (`seq`), so that ties keep one
// order for the whole walk.
// Events. Start-and-end lists (kinds 0, 2, 3) stand on the start of the interval [pos, end) or,
// with `end` kEnd, on its end at `pos`. A start gives +weight and sets the list's mask bits in
// the running mask when none of them is set, else 0 (another list already contributes for
// those bits); the matching end gives the contribution back (-weight, bits cleared) only when
// the start took it. Range-pair lists ignore masks and always give +weight and -weight. Point
// lists (kind 1) stand on one record and give +weight (bits set) or 0, never a negative change:
// the walker takes back their contributions and bits when it leaves the record. At one record
// ends sort before starts, so touching intervals give -weight then +weight there.
//
// Lists come from the kernel allocator one by one and never own the candidate's ids, which
// must outlive them; range-pair and abstraction lists own an arena of their own (a clipped copy
// of the pairs, the current entry's records). A list belongs to the thread that walks it.

#include <cstddef>
#include <cstdint>

#include "kernel/ace/ace_attach.h"

class DastInfoMap;
class DastInstantFieldExt;
class TeraCand;
struct DastInfoList;

// Nothing throws but allocation; failures come back by value.
class HitList {
 public:
  // `pos` of an exhausted list; `end` of a list whose next event is an end.
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;
  // `get_context_start` of an exhausted context list.
  static constexpr uint32_t kContextDone = 0xFFFFFFFEu;
  enum Kind : int32_t { kStartEnd = 0, kPoint = 1, kContext = 2, kRange = 3 };

  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  virtual ~HitList() = default;
  HitList(const HitList&) = delete;
  HitList& operator=(const HitList&) = delete;

  // Restricts the list to the records [from, to) and stands it on the first event inside; 1
  // when a record lies in the view, else 0 (the list is then exhausted).
  virtual int set_view(uint32_t from, uint32_t to) = 0;
  virtual int get_qual(int) const { return qual; }
  // +weight on a start, -weight on an end.
  virtual int get_weight(int) const { return end != kEnd ? weight : -weight; }
  virtual bool is_multi() const { return false; }
  // For a list standing on a start: moves past that interval to the next one that begins at
  // or after `*pos`, leaving every caller's mask alone.
  virtual void skip(uint32_t* pos);
  // Consumes the event at `pos`; the change of the list's contribution there.
  virtual int promote(uint64_t* mask) = 0;
  // The same; single-id lists pass over ids below `*ctx` (the walker's next context start)
  // and context lists store their next start there after an end.
  virtual int promote(uint64_t* mask, uint32_t* ctx) = 0;

  // A new list for the candidate's records, or null. The candidate's ids are record ids (plus
  // `offset`) without a map, else entries of the map, or a marked range list: three or more
  // ids whose first is 0 stand for the ranges behind the marker, every pair of them (no
  // offset, no map); an odd number of values behind the marker is reported as malformed and
  // gives null. Point lists (one event per record) are chosen when `point_mode` is non-zero
  // and `force_events` false. A map of an unknown level gives null after a warning. Throws
  // std::bad_alloc when out of memory.
  [[nodiscard]] static HitList* make_hit_iterator(const TeraCand* cand, uint32_t offset,
                                                  DastInfoMap* map, DastInstantFieldExt* ext,
                                                  int qual, int weight, uint64_t mask, int slot,
                                                  int order_key, int order_key2, int point_mode = 0,
                                                  bool force_events = false);
  // A context list over a record set: single ids, or its ranges (references become ranges in
  // the list's own arena; the unrestricted set is every record from 1 on). Weight 1, no mask.
  [[nodiscard]] static HitList* make_context_list(const DastInfoList* list);
  // Heap order, smallest on top: the smaller `pos`; then the larger `end` (ends before starts,
  // longer intervals first), `kind`, `qual`, `base_weight`, `mask`, `order_key`, `slot`,
  // `order_key2`, `weight`, `view_end`, `seq`, and last the higher address. 0 only for a list
  // compared with itself.
  static int cmp(const HitList* a, const HitList* b);

  uint32_t pos = kEnd;
  uint32_t end = kEnd;
  int32_t qual = 0;
  int32_t weight = 0;
  int32_t base_weight = 0;
  uint64_t mask = 0;
  int32_t order_key = -1;
  int32_t slot = -1;
  int32_t cursor = 0;
  int32_t count = 0;
  int32_t kind = kStartEnd;
  int32_t order_key2 = 0;
  uint32_t view_end = kEnd;
  // Set by the walker: its push number, and the candidate's text for traces.
  uint32_t seq = 0;
  const char* label = nullptr;

 protected:
  HitList(int32_t kind_, int qual_, int weight_, uint64_t mask_, int slot_, int order_key_,
          int order_key2_);

  // The change at a start of a start-and-end list; remembers whether it took the bits.
  int take_start(uint64_t* running) {
    pos = end;
    end = kEnd;
    held_ = (mask & *running) == 0;
    if (!held_) return 0;
    *running |= mask;
    return weight;
  }
  // The change at the matching end: the contribution back only when the start took it.
  int give_back(uint64_t* running) {
    if (!held_) return 0;
    held_ = false;
    *running &= ~mask;
    return -weight;
  }
  // One event of a start-and-end list: the start's change, or the end's change after which
  // `next` stands the list on its next interval.
  template <class Next>
  int step(uint64_t* running, Next&& next) {
    if (pos == kEnd) return 0;
    if (end != kEnd) return take_start(running);
    const int change = give_back(running);
    next();
    return change;
  }
  // The change at a point event.
  int take_point(uint64_t* running) const {
    if (mask & *running) return 0;
    *running |= mask;
    return weight;
  }
  void exhaust() {
    pos = kEnd;
    end = kEnd;
    held_ = false;
  }

  // Whether the current interval took its mask bits at its start.
  bool held_ = false;
};

// The second face of a context list: where the context's next element begins.
class ContextHitList {
 public:
  virtual ~ContextHitList() = default;
  // The first record of the current element; kContextDone when the context is exhausted.
  virtual uint32_t get_context_start() const = 0;
};

// Sorted record ids, each the interval [id + offset, id + offset + 1); repeated ids once.
class HitListSingle : public HitList {
 public:
  HitListSingle(const uint32_t* ids, int count, uint32_t offset, int kind, int qual, int weight,
                uint64_t mask, int slot, int order_key, int order_key2);
  int set_view(uint32_t from, uint32_t to) override;
  int promote(uint64_t* mask) override;
  int promote(uint64_t* mask, uint32_t* ctx) override;

  const uint32_t* ids;
  uint32_t offset;

 protected:
  // Stands on the first id at index `from` or later whose record is at least `floor`.
  void stand(int from, uint32_t floor);
};

// As `HitListSingle`, one point event per distinct record.
class HitListSingleNew : public HitListSingle {
 public:
  HitListSingleNew(const uint32_t* ids, int count, uint32_t offset, int qual, int weight,
                   uint64_t mask, int slot, int order_key, int order_key2);
  int promote(uint64_t* mask) override;
  int promote(uint64_t* mask, uint32_t* ctx) override;
};

// Ranges given as from, to elements; masks play no part. The view clips a copy of the pairs.
class HitListGroup : public HitList {
 public:
  // `count` elements (two per range) at `pairs`.
  HitListGroup(const uint32_t* pairs, int count, int kind, int qual, int weight, uint64_t mask,
               int slot, int order_key, int order_key2);
  int set_view(uint32_t from, uint32_t to) override;
  int promote(uint64_t* mask) override;
  int promote(uint64_t* mask, uint32_t*) override { return promote(mask); }

  AceAttach arena;
  const uint32_t* pairs;

 protected:
  // Walks `count_` elements at `pairs_` from the first range on.
  void reset_source(const uint32_t* pairs_, int count_);
  // Stands on the range whose to element is `cursor`, or on the first later one with records
  // at or after `floor` inside the view.
  void stand(uint32_t floor);

  // The pairs as given; a view copies the part it keeps from them.
  const uint32_t* source_ = nullptr;
  int32_t source_count_ = 0;
  // Owner of pairs made from a reference set.
  AceAttach source_arena_;
};

// Sorted entries of an interval field: entry e covers [starts[e], starts[e + 1]) + offset.
// Entries past the built ones (instant entries) need the instant field extension and are
// walked by lists of their own.
class HitListInterval : public HitList {
 public:
  HitListInterval(const uint32_t* entries, int count, const uint32_t* starts, uint32_t offset,
                  int qual, int weight, uint64_t mask, int slot, int order_key, int order_key2);
  int set_view(uint32_t from, uint32_t to) override;
  int promote(uint64_t* mask) override;
  int promote(uint64_t* mask, uint32_t*) override { return promote(mask); }

  const uint32_t* entries;
  const uint32_t* starts;
  uint32_t offset;

 private:
  // Stands on the entry at index `from` or the first later one with records at or after
  // `floor` inside the view.
  void stand(int from, uint32_t floor);
};

// Sorted entries of a level map; each entry's records come from the map's `up`, one entry at
// a time. The entries' record lists must follow each other in ascending order (a list may
// begin with the record the one before ended on).
class HitListAbstraction : public HitList {
 public:
  HitListAbstraction(const uint32_t* entries, int count, DastInfoMap* map, uint32_t offset,
                     int kind, int qual, int weight, uint64_t mask, int slot, int order_key,
                     int order_key2);
  int set_view(uint32_t from, uint32_t to) override;
  int promote(uint64_t* mask) override;
  int promote(uint64_t* mask, uint32_t*) override { return promote(mask); }

  AceAttach arena;
  DastInfoMap* map;
  const uint32_t* entries;
  const uint32_t* recs = nullptr;
  uint32_t offset;
  int32_t rec_count = 0;
  int32_t rec_cursor = 0;
  // The last record reported (without offset); kEnd before the first.
  uint32_t last_rec = kEnd;

 protected:
  // Stands `rec_cursor` on the first record at or after `floor` (a raw record, without
  // offset), fetching the next entries as needed; false when none is left inside the view.
  bool next_record(uint32_t floor);
  // Fetches entry `cursor`'s records into `arena`; their number.
  int fetch();
  // Stands on the record after `last_rec`, or exhausts the list.
  void advance();
};

// As `HitListAbstraction`, one point event per distinct record.
class HitListAbstractionSingle : public HitListAbstraction {
 public:
  HitListAbstractionSingle(const uint32_t* entries, int count, DastInfoMap* map, uint32_t offset,
                           int qual, int weight, uint64_t mask, int slot, int order_key,
                           int order_key2);
  int promote(uint64_t* mask) override;
  int promote(uint64_t* mask, uint32_t*) override { return promote(mask); }
};

// A context given as single ids.
class ContextListSingle : public HitListSingle, public ContextHitList {
 public:
  ContextListSingle(const uint32_t* ids, int count);
  int promote(uint64_t* mask) override { return HitListSingle::promote(mask); }
  int promote(uint64_t* mask, uint32_t* ctx) override;
  uint32_t get_context_start() const override;
};

// A context given as ranges.
class ContextListGroup : public HitListGroup, public ContextHitList {
 public:
  ContextListGroup(const uint32_t* pairs, int count);
  // Over the ranges of a reference set, made in the list's own arena; empty after an error
  // line when they cannot be made.
  explicit ContextListGroup(const DastInfoList& references);
  int promote(uint64_t* mask) override { return HitListGroup::promote(mask); }
  int promote(uint64_t* mask, uint32_t* ctx) override;
  uint32_t get_context_start() const override;
};
