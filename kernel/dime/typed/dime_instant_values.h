#pragma once
// What the DIRECT, DOUBLE and UUID instant extensions share: the values added to a loaded base,
// in the base's file-mapped shared memory, with their two relations, the snapshot words over them
// and the writer-lock rule. Each extension keeps its own recall, value parsing and display.
//
// Shared items, created and attached in this order: the values ("ARRAR" of the value array),
// position -> records (when kept), record -> position (when kept). Snapshot words: the visible
// value count, then the relations' words in the same order.
//
// Appends need the memory's writer lock, held by the caller: every append checks it and fails
// with -1 without it. A value is stored before its count is published (release), and the
// relations after the value, so readers in any process never meet a half-written entry.
// `DimeInstantKeyedValues` adds one position per distinct value: under the lock a writer first
// takes the values other processes published since its last look into its own value map.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dime/frame/dime_method_kit.h"

// How one extension's error and verbose lines name its items and steps. A null text leaves that
// failure as the item reported it: passed on (create, load) or not looked at (release).
struct DimeInstantTexts {
  const char* cls;         // verbose lines: "<step> <cls>::<limit> = <words>"
  const char* limit;       // the member the count word limits
  const char* create[3];   // values, position -> records, record -> position
  const char* load[3];     // the same
  const char* append;      // a value that could not be stored
  const char* past_limit;  // a distinct value that would take position 2^31 or past
  const char* link[2];     // the two relations' appends
  const char* release[2];  // the two relations' releases
};

// Nothing throws but allocation; failures come back by value.
template <typename T>
class DimeInstantValues {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  struct Setup {
    AceFileMapMem* mem;
    T fill;                  // what an entry not (yet) stored reads as
    uint32_t statics;        // the position of value 0: the built index's positions come first
    bool hits;               // keep position -> records
    uint32_t hits_from;      // the first position it holds
    bool reverse;            // keep record -> position
    uint32_t first_base_id;  // the first record of the increment
  };

  // Touches no shared memory. `texts` outlives the object.
  DimeInstantValues(const Setup& setup, const DimeInstantTexts& texts)
      : mem_(setup.mem),
        values_(setup.mem, kBlock, setup.fill),
        hits_(setup.hits ? std::make_unique<AceInstMultiInfo>(setup.mem, setup.hits_from)
                         : nullptr),
        reverse_(setup.reverse ? std::make_unique<AceInstMultiInfo>(setup.mem, setup.first_base_id)
                               : nullptr),
        texts_(texts),
        statics_(setup.statics) {}
  DimeInstantValues(const DimeInstantValues&) = delete;
  DimeInstantValues& operator=(const DimeInstantValues&) = delete;

  // 0, or the first item's failure.
  [[nodiscard]] int create() {
    int rc = checked(values_.create(), texts_.create[0]);
    if (rc == 0 && hits_) rc = checked(hits_->create(), texts_.create[1]);
    if (rc == 0 && reverse_) rc = checked(reverse_->create(), texts_.create[2]);
    return rc;
  }
  [[nodiscard]] int load() {
    int rc = checked(values_.load(), texts_.load[0]);
    if (rc == 0 && hits_) rc = checked(hits_->load(), texts_.load[1]);
    if (rc == 0 && reverse_) rc = checked(reverse_->load(), texts_.load[2]);
    return rc;
  }
  // Records below `first` disappear from position -> records.
  void set_from_limit(unsigned int first) {
    if (hits_) hits_->set_from_limit(first);
  }

  // 0 while this process holds the memory's writer lock, else -1 with an error line.
  [[nodiscard]] int check_writer() const {
    if (!mem_->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
    return 0;
  }
  // Stores `value` (the writer lock held): its index, or kNone after an error line.
  [[nodiscard]] uint32_t append(const T& value) {
    const uint32_t index = values_.append(value);
    if (index == kNone) return ACE_ERROR(texts_.append, -1, kNone);
    return index;
  }
  // Takes `record` at `position` into both relations; without position -> records nothing is
  // kept. 0, or -1 without the writer lock or after an error line.
  [[nodiscard]] int add_hit(uint32_t record, uint32_t position) {
    if (check_writer() != 0) return -1;
    return link(record, position);
  }
  // The same under a lock the caller checked.
  [[nodiscard]] int link(uint32_t record, uint32_t position) {
    if (!hits_) return 0;
    if (hits_->append(position, record) != 0) return ACE_ERROR(texts_.link[0], -1, -1);
    if (reverse_ && reverse_->append(record, position) != 0)
      return ACE_ERROR(texts_.link[1], -1, -1);
    return 0;
  }

  // The values under the active snapshot, else all published: a snapshot never shows more than
  // was published.
  uint32_t visible() const { return std::min(limit_, values_.count()); }
  AceFileMapArray<T>& values() { return values_; }
  uint32_t statics() const { return statics_; }
  // Null when not kept.
  AceInstMultiInfo* hits() { return hits_.get(); }
  // The position of `record`; kNone for none or without record -> position.
  uint32_t position_of(uint32_t record) { return reverse_ ? reverse_->get_first(record) : kNone; }
  // The position of `record` as a one-item array in `arena`; 0 for none.
  int items_of(uint32_t record, uint32_t** items, AceAttach* arena) {
    const uint32_t position = position_of(record);
    if (position == kNone) return 0;
    return dime_one_item(position, items, arena);
  }
  // The visible records at `position` in an `arena` array; 0 without position -> records.
  int records_at(uint32_t position, uint32_t** ids, AceAttach* arena) {
    return hits_ ? hits_->get_forward(position, ids, arena) : 0;
  }

  uint32_t snapshot_len() const {
    return 1 + (hits_ ? hits_->snapshot_len() : 0) + (reverse_ ? reverse_->snapshot_len() : 0);
  }
  int create_snapshot(SnapshotIter* iter) const {
    const uint32_t count = values_.count();
    iter->append(count);
    dime_iu_verbose("Create", texts_.cls, texts_.limit, count);
    int n = 1;
    if (hits_) n += hits_->create_snapshot(iter);
    if (reverse_) n += reverse_->create_snapshot(iter);
    return n;
  }
  int activate_snapshot(SnapshotIter* iter) {
    limit_ = iter->fetch();
    dime_iu_verbose("Activate", texts_.cls, texts_.limit, limit_);
    int n = 1;
    if (hits_) n += hits_->activate_snapshot(iter);
    if (reverse_) n += reverse_->activate_snapshot(iter);
    return n;
  }
  int release_snapshot() {
    limit_ = kNone;
    dime_iu_verbose("Release", texts_.cls, texts_.limit, limit_);
    if (hits_ && hits_->release_snapshot() < 0 && texts_.release[0])
      return ACE_ERROR(texts_.release[0], -1, -1);
    if (reverse_ && reverse_->release_snapshot() < 0 && texts_.release[1])
      return ACE_ERROR(texts_.release[1], -1, -1);
    return 0;
  }
  int clean_snapshot(SnapshotIter* iter) {
    iter->fetch();
    dime_iu_verbose("Clean", texts_.cls, texts_.limit, limit_);
    int n = 1;
    if (hits_) n += hits_->clean_snapshot(iter);
    if (reverse_) n += reverse_->clean_snapshot(iter);
    return n;
  }

 protected:
  const DimeInstantTexts& texts() const { return texts_; }

 private:
  // 0, or the failure `rc`: -1 after an error line with `text`, else as it is.
  static int checked(int rc, const char* text) {
    if (rc == 0) return 0;
    return text ? ACE_ERROR(text, -1, -1) : rc;
  }

  AceFileMapMem* mem_;
  AceFileMapArray<T> values_;
  std::unique_ptr<AceInstMultiInfo> hits_;
  std::unique_ptr<AceInstMultiInfo> reverse_;
  const DimeInstantTexts& texts_;
  uint32_t statics_;
  uint32_t limit_ = kNone;
};

// Every stored value is a key.
struct DimeAnyValue {
  template <typename T>
  bool operator()(const T&) const {
    return true;
  }
};

// One index per distinct value. The value map is process-local; `Usable` says which stored
// entries name a value (a damaged or absent one may not): the others keep their index unused.
template <typename T, typename Usable = DimeAnyValue>
class DimeInstantKeyedValues : public DimeInstantValues<T> {
  using Base = DimeInstantValues<T>;

 public:
  using Base::Base;
  using Base::kNone;

  // Takes the values published since the last look into the value map; a value keeps its first
  // index, as a search from the front finds it.
  void catch_up() {
    const uint32_t published = this->values().count();
    for (; seen_ < published; ++seen_) {
      const T value = this->values().get(seen_);
      if (Usable{}(value)) map_.emplace(value, seen_);
    }
  }
  size_t known() const { return map_.size(); }

  // Under the writer lock (the caller checks it): the index of an equal published value, else of
  // `value` appended now; -1 after an error line when the append fails or its position would
  // reach 2^31. The values other writers published first are taken in, so none is stored twice.
  [[nodiscard]] int intern(const T& value) {
    catch_up();
    if (auto it = map_.find(value); it != map_.end()) return static_cast<int>(it->second);
    const uint32_t index = this->append(value);
    if (index == kNone) return -1;
    if (index >= 0x7FFFFFFFu - this->statics()) return ACE_ERROR(this->texts().past_limit, -1, -1);
    seen_ = std::max(seen_, index + 1);
    map_.emplace(value, index);
    return static_cast<int>(index);
  }

 private:
  std::unordered_map<T, uint32_t> map_;  // value -> index
  uint32_t seen_ = 0;                    // entries taken into the map
};
