#pragma once
// Level maps: translate ids and record sets between two id spaces of a base, up from the lower
// space (records, say) to the upper one (a field's entries, an abstraction level's groups, an
// increment's ids) and down back. Three kinds:
//
//   single    an interval list partitions the lower ids into consecutive groups; group g
//             covers [items[g], items[g + 1]), real groups start at 1
//   interval  a many-to-many relation held both ways as id maps: forward (lower id to its
//             upper ids) and reverse (upper id to its lower ids)
//   offset    a shift of every id by a constant
//
// Maps are shared by reference count: 1 on creation; a holder that keeps another's map calls
// `retain`, every holder calls `release`, the last release deletes. They are read-only once
// built; a single map's lookup table, when built on first demand, is built exactly once, so
// any number of threads may read a map.
//
// The map block: the level, the kind (1 single, 2 interval, 3 offset) and the kind's body,
// 32-bit values in the persisted-object container. A map read from a mapped file points into
// it, so the file must outlive the map.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kernel/ace/ace_idmap.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_interval.h"

class AceAttach;
class AceFile;
class DastOffsetInfoMap;

// Throws: save passes on what writing throws; the rest fails by value.
class DastInfoMap {
 public:
  // Which way an entry goes to its abstraction, and what `get_range` answers.
  enum FieldLevel : int32_t {
    kLevelRelation = 0,     // entries to groups, chained, offset and reversed maps: up
    kLevelField = 1,        // an interval field's records to entries: down; ranges by `range`
    kLevelAbstraction = 2,  // a base's records to an abstraction level's groups: up
  };
  enum Kind : int32_t { kSingle = 1, kInterval = 2, kOffset = 3 };
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // The tuning value "BUILD_INTERVAL_SPEEDUP" builders pass to `make_map` (0 when never set).
  static int32_t speedup();

  virtual ~DastInfoMap() = default;
  DastInfoMap(const DastInfoMap&) = delete;
  DastInfoMap& operator=(const DastInfoMap&) = delete;

  virtual Kind kind() const = 0;
  // The body of the map block (`save` writes the kind first, `read` reads after it).
  [[nodiscard]] virtual int read(AceFile* file) = 0;
  [[nodiscard]] virtual int save(AceFile* file) const = 0;

  // The upper id of `id` through `first` and the lower range [from, to) that stands with it;
  // null outputs are skipped. 0, or -1 when the id has none (outputs untouched).
  [[nodiscard]] virtual int range(uint32_t id, uint32_t* first, uint32_t* from,
                                  uint32_t* to) const = 0;
  // The lower-to-upper id map, or null.
  [[nodiscard]] virtual const AceIdMap* get_entries() const { return nullptr; }
  // The interval list, or null.
  [[nodiscard]] virtual const DastInterval* get_intervals() const { return nullptr; }
  [[nodiscard]] virtual int64_t get_num_entries() const = 0;
  // Number of upper ids a set touches; the set's size unless the kind knows better.
  [[nodiscard]] virtual int64_t get_num_entries(const DastInfoList& set) const {
    return set.get_size();
  }

  // Sets mapped through the whole relation, as new sets in `arena`; null after an error line
  // for the unrestricted set, a malformed set or ids the map cannot take. A single-id set
  // gives single ids, any other ranges (a single map's down of single groups gives a
  // reference set over its boundaries, copying nothing).
  virtual DastInfoList* up(const DastInfoList& set, AceAttach* arena) const = 0;
  [[nodiscard]] virtual DastInfoList* down(const DastInfoList& set, AceAttach* arena) const = 0;
  // All upper (lower) ids of one id.
  virtual DastInfoList* up(uint32_t id, AceAttach* arena) const = 0;
  [[nodiscard]] virtual DastInfoList* down(uint32_t id, AceAttach* arena) const = 0;
  // The first upper (lower) id of one id; kNone for none.
  virtual uint32_t up(uint32_t id) const = 0;
  [[nodiscard]] virtual uint32_t down(uint32_t id) const = 0;
  // The same on a bare array of single ids or range boundaries: the new count with the values
  // in `arena` through `out` (references become ranges), -1 after an error line.
  int up(int n, const uint32_t* values, uint32_t** out, bool fromto, AceAttach* arena) const;
  [[nodiscard]] int down(int n, const uint32_t* values, uint32_t** out, bool fromto,
                         AceAttach* arena) const;
  // The lower ids that stand for `id` as single ids in `arena`, with the id range [from, to)
  // they were asked for (an interval field's level gives the entry and its records instead).
  // Their number, or -1.
  [[nodiscard]] virtual int get_entries(uint32_t id, uint32_t** values, uint32_t* from,
                                        uint32_t* to, AceAttach* arena) const = 0;
  // Whether the map's groups are unions of the groups of `finer`.
  virtual bool is_hierarchical_to(const DastInterval* finer) const = 0;
  // A map over this map's groups expressed in `finer`'s group numbers; null when the kind
  // has none. The caller owns the result (refcount 1).
  [[nodiscard]] virtual DastInfoMap* make_hierarchical_copy(const DastInterval* finer) const = 0;
  // The same relation with up and down exchanged, at level 0 (refcount 1).
  [[nodiscard]] virtual DastInfoMap* make_reverse() const = 0;

  // An interval map relating the groups of `other`'s interval list to those of `list` (d and b
  // related when their ranges meet) when `other` is given, else a single map over `list`,
  // which shares `list`'s boundaries: `list` must outlive the map.
  [[nodiscard]] static DastInfoMap* make_map(const DastInterval* list, const DastInfoMap* other,
                                             int speedup, int level);
  static DastInfoMap* make_offset_map(int32_t offset);
  // A map composed of two maps; one missing gives the other (retained, or reversed with the
  // flag); pairs without a composition give null.
  [[nodiscard]] static DastInfoMap* make_chained_map(DastInfoMap* first, DastInfoMap* second,
                                                     bool reverse);
  // A map in which the second map's relations replace the first's.
  [[nodiscard]] static DastInfoMap* make_updated_map(DastInfoMap* first, DastInfoMap* second,
                                                     bool reverse);
  // A map block; null (nothing kept) for a block that is not a sound map.
  [[nodiscard]] static DastInfoMap* read_map(AceFile* file);
  // 0, or -1 after an error line.
  [[nodiscard]] int save_map(AceFile* file) const;

  // Entry to abstraction and back, the direction chosen by the level; null (sets) or 0 (ids)
  // for a level above 2.
  [[nodiscard]] DastInfoList* entry2abstraction(const DastInfoList& set, AceAttach* arena) const;
  [[nodiscard]] uint32_t entry2abstraction(uint32_t id) const;
  DastInfoList* reverse(const DastInfoList& set, AceAttach* arena) const;
  uint32_t reverse(uint32_t id) const;
  // Levels 0 and 2: the id itself and [id, id + 1) (the range only when both outputs are
  // given); level 1: `range`.
  void get_range(uint32_t id, uint32_t* first, uint32_t* from, uint32_t* to) const;

  void retain() { refcount_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the map at the last release.
  void release();
  int32_t refcount() const { return refcount_.load(std::memory_order_relaxed); }
  int32_t level() const { return level_; }

 protected:
  explicit DastInfoMap(int32_t level) : level_(level) {}

  std::atomic<int32_t> refcount_{1};
  int32_t level_;
};

// Consecutive groups of lower ids given by an interval list.
// Throws: save passes on what writing throws; the rest fails by value.
class DastSingleInfoMap : public DastInfoMap {
 public:
  // For `read`.
  DastSingleInfoMap();
  // Over `intervals`, sharing its boundaries; the lookup is built now when `speedup` is 1, or
  // 0 at level 2, else on first demand.
  DastSingleInfoMap(const DastInterval* intervals, int speedup, int level);
  // Over boundaries of its own.
  DastSingleInfoMap(DastInterval&& intervals, int speedup, int level);
  // `single` moved by `offset`: at level 1 the lower ids shift, at level 2 the groups do.
  DastSingleInfoMap(const DastSingleInfoMap& single, const DastOffsetInfoMap& offset, int level);

  Kind kind() const override { return kSingle; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int range(uint32_t id, uint32_t* first, uint32_t* from,
                          uint32_t* to) const override;
  // Built once, on the first call from any thread.
  [[nodiscard]] const AceIdMap* get_entries() const override;
  [[nodiscard]] const DastInterval* get_intervals() const override { return &intervals_; }
  // Number of boundaries - 1.
  [[nodiscard]] int64_t get_num_entries() const override;
  // Distinct real groups the set touches (the unrestricted set: all of them); -1 with a warning
  // for a reference set.
  [[nodiscard]] int64_t get_num_entries(const DastInfoList& set) const override;
  DastInfoList* up(const DastInfoList& set, AceAttach* arena) const override;
  [[nodiscard]] DastInfoList* down(const DastInfoList& set, AceAttach* arena) const override;
  DastInfoList* up(uint32_t id, AceAttach* arena) const override;
  [[nodiscard]] DastInfoList* down(uint32_t id, AceAttach* arena) const override;
  uint32_t up(uint32_t id) const override;
  [[nodiscard]] uint32_t down(uint32_t id) const override;
  using DastInfoMap::down;
  using DastInfoMap::up;
  [[nodiscard]] int get_entries(uint32_t id, uint32_t** values, uint32_t* from, uint32_t* to,
                                AceAttach* arena) const override;
  bool is_hierarchical_to(const DastInterval* finer) const override;
  [[nodiscard]] DastInfoMap* make_hierarchical_copy(const DastInterval* finer) const override;
  // An interval map of the same relation with the directions exchanged.
  [[nodiscard]] DastInfoMap* make_reverse() const override;

  // The lookup table when it exists, shared; null otherwise.
  std::shared_ptr<const AceIdMap> lookup_shared() const;
  // Whether the lookup table exists now (it is saved only then).
  bool has_lookup() const { return lookup_.load(std::memory_order_acquire) != nullptr; }
  int32_t speedup_value() const { return speedup_; }
  // Whether the map was read without its lookup and claims more records than its block backs:
  // it then builds none (`get_entries` gives null), and the groups of the lower ids come from
  // the intervals.
  bool lookup_beyond_block() const;

 private:
  static constexpr uint32_t kLookupMaxRecords = 1u << 24;
  // A map read without its lookup builds one on demand only as large as its block backs: this
  // many records, or this many per boundary beyond that. A 48-byte block may otherwise claim 2^24
  // records and cost hundreds of megabytes at its first use.
  static constexpr uint32_t kReadLookupRecords = 1u << 16;
  static constexpr uint32_t kReadLookupRecordsPerBoundary = 256;
  void build_lookup_now() const;
  // The group of a lower id without the lookup; kNone below the first boundary.
  [[nodiscard]] uint32_t group(uint32_t id) const;

  DastInterval intervals_;
  int32_t speedup_ = 0;
  uint32_t lookup_from_ = 1;                         // the first group the lookup lists
  uint32_t lookup_max_records_ = kLookupMaxRecords;  // the most records a lookup is built for
  mutable std::once_flag lookup_once_;
  mutable std::shared_ptr<const AceIdMap> lookup_owned_;
  mutable std::atomic<const AceIdMap*> lookup_{nullptr};
};

// A many-to-many relation kept both ways.
// Throws: save passes on what writing throws; the rest fails by value.
class DastIntervalInfoMap : public DastInfoMap {
 public:
  // For `read`.
  DastIntervalInfoMap();
  DastIntervalInfoMap(std::shared_ptr<const AceIdMap> forward,
                      std::shared_ptr<const AceIdMap> reverse, int level);
  // P-group d (of `map`'s interval list) and Q-group b (of `groups`) are related when their
  // ranges meet.
  DastIntervalInfoMap(const DastInterval* groups, const DastInfoMap* map, int level);
  // Every upper id moved by `offset`.
  DastIntervalInfoMap(const DastIntervalInfoMap& map, int level, int32_t offset);

  Kind kind() const override { return kInterval; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int range(uint32_t id, uint32_t* first, uint32_t* from,
                          uint32_t* to) const override;
  // Number of keys of the reverse map.
  [[nodiscard]] int64_t get_num_entries() const override;
  DastInfoList* up(const DastInfoList& set, AceAttach* arena) const override;
  [[nodiscard]] DastInfoList* down(const DastInfoList& set, AceAttach* arena) const override;
  DastInfoList* up(uint32_t id, AceAttach* arena) const override;
  [[nodiscard]] DastInfoList* down(uint32_t id, AceAttach* arena) const override;
  uint32_t up(uint32_t id) const override;
  [[nodiscard]] uint32_t down(uint32_t id) const override;
  using DastInfoMap::down;
  using DastInfoMap::up;
  [[nodiscard]] int get_entries(uint32_t id, uint32_t** values, uint32_t* from, uint32_t* to,
                                AceAttach* arena) const override;
  bool is_hierarchical_to(const DastInterval*) const override { return false; }
  [[nodiscard]] DastInfoMap* make_hierarchical_copy(const DastInterval*) const override {
    return nullptr;
  }
  [[nodiscard]] DastInfoMap* make_reverse() const override;

  const AceIdMap* forward() const { return forward_.get(); }
  const AceIdMap* reverse_map() const { return reverse_.get(); }

 private:
  std::shared_ptr<const AceIdMap> forward_;
  std::shared_ptr<const AceIdMap> reverse_;
};

// up(a) = a + offset, down(a) = a - offset; results below 1 are dropped from sets going down.
// Throws: save passes on what writing throws, read what a cut block throws; the rest fails by
// value.
class DastOffsetInfoMap : public DastInfoMap {
 public:
  explicit DastOffsetInfoMap(int32_t offset = 0, int level = kLevelRelation)
      : DastInfoMap(level), offset_(offset) {}

  Kind kind() const override { return kOffset; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int range(uint32_t id, uint32_t* first, uint32_t* from,
                          uint32_t* to) const override;
  [[nodiscard]] int64_t get_num_entries() const override { return 0; }
  DastInfoList* up(const DastInfoList& set, AceAttach* arena) const override;
  [[nodiscard]] DastInfoList* down(const DastInfoList& set, AceAttach* arena) const override;
  DastInfoList* up(uint32_t id, AceAttach* arena) const override;
  [[nodiscard]] DastInfoList* down(uint32_t id, AceAttach* arena) const override;
  uint32_t up(uint32_t id) const override { return id + static_cast<uint32_t>(offset_); }
  [[nodiscard]] uint32_t down(uint32_t id) const override {
    return id - static_cast<uint32_t>(offset_);
  }
  using DastInfoMap::down;
  using DastInfoMap::up;
  [[nodiscard]] int get_entries(uint32_t id, uint32_t** values, uint32_t* from, uint32_t* to,
                                AceAttach* arena) const override;
  bool is_hierarchical_to(const DastInterval*) const override { return true; }
  [[nodiscard]] DastInfoMap* make_hierarchical_copy(const DastInterval*) const override {
    return nullptr;
  }
  [[nodiscard]] DastInfoMap* make_reverse() const override {
    return new DastOffsetInfoMap(-offset_);
  }

  int32_t offset() const { return offset_; }

 private:
  // Every id moved by `delta`; ids that would leave 1 .. kNone - 1 going down are dropped.
  [[nodiscard]] DastInfoList* shift(const DastInfoList& set, int64_t delta, AceAttach* arena) const;

  int32_t offset_;
};
