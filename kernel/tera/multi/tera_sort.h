#pragma once
// Record sorter: orders records so that records sharing frequent descriptors (words, key values)
// lie next to each other, which turns the hit lists of frequent descriptors into few long runs.
//
//   SortHead head(records, reporter, weight);
//   head.init(references, descriptors + 1, records);
//   for each descriptor: head.make_desc(frequency, text, base priority);
//   head.make_desc(0, "<TERM>", 0);                 // the last descriptor is never sorted by
//   for each record: head.begin_record(position); head.add_rec_ref(d)...; head.finish_record();
//   head.finish_build();
//   head.sort(reporter);
//   head.clean_temp();
//   for (SortRecord* r = head.next_record(head.start_record()); r; r = head.next_record(r))
//     read the record at head.get_old_index(r);
//
// Layout. References are numbered in entry order, so a record's references are the numbers
// from its `first_ref` up to the next record's. The descriptor-reference array holds, per slot,
// a reference number; descriptor d owns the slots [slot_offset, slot_offset + frequency) and its
// live references are the first `count` of them. The record-reference array is the inverse:
// per reference number its slot, -1 once consumed. Sorting moves a record's references to
// "split" descriptors (the same descriptor inside a subgroup) carved from the end of the live
// range, so the two arrays stay inverse at every step.
//
// Order. `sort` repeatedly takes the descriptor with the largest priority + count, gathers the
// records holding it directly behind the list head and sorts that group the same way one level
// down. Equal keys go to the descriptor made first, so the order depends on the input alone.
// Groups gathered later at one level come first, a group's subgroups before its other
// records; records without references follow all others, in reverse input order.
//
// The caller sizes `init` and gives every descriptor the number of records that will reference
// it; entries beyond those sizes are refused with an error line instead of being written.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_dyn.h"

class AceReporter;

// A record of the sorter, and a plain doubly linked list node elsewhere.
class SortRecord {
 public:
  SortRecord() = default;
  SortRecord(int32_t first_ref, int64_t old_index) : first_ref(first_ref), old_index(old_index) {}

  // Links this node directly behind `record`, unlinking it from its place first when `unlink`.
  void move_before(SortRecord* record, bool unlink);
  // Links this node behind `record`, the last node of its list.
  void link_next(SortRecord* record);
  // Number of nodes after this one.
  int64_t count() const;
  // The node of `array` (ascending `first_ref`) whose `first_ref` is `key`, else the last one
  // below it; null when every node lies above `key`.
  static SortRecord* find_rec(int64_t count, SortRecord* array, int64_t key);

  int32_t first_ref = 0;  // first reference; for the list head the total number of references
  int64_t old_index = 0;  // the caller's position of the record
  SortRecord* next = nullptr;
  SortRecord* prev = nullptr;
};

// A descriptor, or a split of one inside a subgroup.
class SortDesc final : public HeapEntry {
 public:
  // Larger priority + count first; equal keys by the order of making.
  bool less(const HeapEntry* other) const override {
    const auto* o = static_cast<const SortDesc*>(other);
    int64_t mine = priority + count;
    int64_t theirs = o->priority + o->count;
    if (mine != theirs) return mine > theirs;
    // A heap holds at most one descriptor of each number, so this makes the order total.
    return order < o->order;
  }

  int64_t slot_offset = 0;     // first slot of its range
  int32_t count = 0;           // live references
  int32_t frequency = 0;       // slots reserved for it (0 for a split)
  SortDesc* split = nullptr;   // the same descriptor one level down, made on first need
  int64_t priority = 0;        // base priority + frequency * weight / 100
  const char* text = nullptr;  // not owned
  int32_t order = 0;           // number of the descriptor (kept by its splits)
};

// Nothing throws but allocation; failures come back by value.
class SortHead {
 public:
  static constexpr int64_t kProgressStep = 100000;

  // `weight` is the priority weight in percent of a descriptor's frequency.
  SortHead(int64_t records, AceReporter* reporter, int32_t weight);
  ~SortHead();
  SortHead(const SortHead&) = delete;
  SortHead& operator=(const SortHead&) = delete;

  // Sizes the arrays: `references` reference slots (at most 2^31 - 1), `descriptors` + 1
  // descriptors (room for the closing one) and `records` records. 0, or -1 for sizes out of
  // range.
  [[nodiscard]] int init(int64_t references, int32_t descriptors, int64_t records);
  // The next descriptor, owning `frequency` slots; null when the descriptors or the slots are
  // used up.
  [[nodiscard]] SortDesc* make_desc(int32_t frequency, const char* text, int64_t base_priority);
  // Starts the next record (finishing an open one); null when every record was begun or the
  // list is already linked.
  [[nodiscard]] SortRecord* begin_record(int64_t old_index);
  // Adds a reference from the current record to `desc`: 1 when added, 0 when the record already
  // references it, -1 when no record is open or `desc` has no free slot.
  [[nodiscard]] int add_rec_ref(SortDesc* desc);
  // Moves a record without references to the back area. 0.
  int finish_record();
  // Links the list: head, records with references in input order, records without in reverse.
  [[nodiscard]] int finish_build();
  // Orders the list; 0, -1 on a failed report, -(i + 1) when "CHECK_MULTI_DUPS" finds
  // descriptor i with another number of references than its frequency.
  [[nodiscard]] int sort(AceReporter* reporter);

  SortRecord* start_record() const { return head_; }
  SortRecord* next_record(const SortRecord* record) const { return record->next; }
  int64_t get_old_index(const SortRecord* record) const { return record->old_index; }
  SortRecord* current_record() const { return current_; }

  // Frees the reference arrays and descriptors; the record list stays.
  void clean_temp();
  // Frees everything.
  void clean();

  // Numbers the records in list order (from 0, the head) into `first_ref`; the count.
  int64_t set_new_order();
  // The number `set_new_order` gave the record at array position `index`.
  int64_t get_new_order(int64_t index) const { return records_[index].first_ref; }
  void set_old_index(int64_t index, int64_t value) { records_[index].old_index = value; }
  // Array position of the record at `*front` or just before `*back` whose old index is `old`,
  // moving that cursor past it; -1 when neither matches.
  [[nodiscard]] int64_t find_record(int64_t* front, int64_t* back, int64_t old) const;
  // The record holding reference `ref`; null when there is none.
  [[nodiscard]] SortRecord* get_record(int64_t ref) const;
  // The descriptor or split whose live range holds `slot`; null when none does.
  SortDesc* get_desc(int64_t slot) const;
  // The i-th live reference of `desc`.
  int32_t get_desc_ref(const SortDesc* desc, int32_t i) const {
    return desc_refs_[desc->slot_offset + i];
  }
  // Exchange two entries, keeping the arrays inverse.
  void swap_rec_refs(int64_t a, int64_t b);
  void swap_desc_refs(int64_t a, int64_t b);
  // Marks the references of slots [slot, slot + n) consumed.
  void del_desc_ref(int64_t slot, int64_t n);
  // 0 when the list holds every record and the head, else -1.
  int check_list() const;
  // 0 when the reference arrays are inverse over every live reference and every live slot
  // belongs to the live range of one descriptor, else -1.
  [[nodiscard]] int check_refs() const;
  // Count of the first descriptor.
  int32_t debug() const { return desc_count_ ? descs_[0].count : 0; }

  int64_t reference_count() const { return ref_counter_; }
  int32_t descriptor_count() const { return desc_count_; }
  SortDesc* descriptor(int32_t i) const { return &descs_[i]; }

 private:
  using Heap = IndexHeap<SortDesc>;

  [[nodiscard]] int gather(SortDesc* top, int64_t first, int64_t end, Heap* heap, Heap* child);
  int consume(SortDesc* desc);
  // swap_desc_refs, in the header so that the gathering inlines it.
  void exchange(int64_t a, int64_t b) {
    int32_t ra = desc_refs_[a];
    int32_t rb = desc_refs_[b];
    desc_refs_[a] = rb;
    desc_refs_[b] = ra;
    if (refs_[ra].slot >= 0) refs_[ra].slot = static_cast<int32_t>(b);
    if (refs_[rb].slot >= 0) refs_[rb].slot = static_cast<int32_t>(a);
  }
  int progress(AceReporter* reporter, int64_t n);
  int64_t record_index(int64_t ref) const;
  // The descriptor of `base`'s chain whose live range holds `slot`, or null.
  static SortDesc* live_owner(SortDesc* base, int64_t slot) {
    for (SortDesc* d = base; d; d = d->split)
      if (slot >= d->slot_offset && slot < d->slot_offset + d->count) return d;
    return nullptr;
  }
  int64_t refs_end(int64_t index) const;

  AceAttach arena_;
  AceReporter* reporter_;
  int32_t weight_;

  int64_t ref_counter_ = 0;
  int64_t ref_capacity_ = 0;
  int32_t desc_count_ = 0;
  int32_t desc_capacity_ = 0;
  int64_t front_ = 0;            // records with references, from the array's front
  int64_t back_ = 0;             // first record of the area without references, grown from the back
  int64_t record_capacity_ = 0;  // records + 1 (the head)
  int64_t total_frequency_ = 0;
  bool open_ = false;

  int32_t* desc_refs_ = nullptr;  // per slot: reference number
  // The record-reference array. Beside the slot, each reference keeps its descriptor's number
  // and its record's array position, which never change: the gathering reads all three of a
  // record's references from one cache line, where searches would miss at every step.
  struct RefEntry {
    int32_t slot;  // -1 once consumed
    int32_t desc;
    int32_t record;
  };
  RefEntry* refs_ = nullptr;
  SortDesc* descs_ = nullptr;
  std::unique_ptr<SortRecord[]> records_;
  SortRecord* head_ = nullptr;
  SortRecord* current_ = nullptr;

  int64_t progress_ = 0;
  int64_t next_progress_ = kProgressStep;
  std::vector<std::unique_ptr<Heap>> heaps_;  // one per level, reused
  std::vector<SortDesc*> risen_;              // splits the current gathering started
  struct Move {
    int32_t ref;
    SortDesc* desc;
  };
  std::vector<Move> moves_;  // references the current gathering moves to splits, in order
};
