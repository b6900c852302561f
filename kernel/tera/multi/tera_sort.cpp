// Record sorter: entry of descriptors and records, and the hierarchical gathering.
#include "kernel/tera/multi/tera_sort.h"

#include <new>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

constexpr const char* kProgressText = "sort records";

}  // namespace

void SortRecord::move_before(SortRecord* record, bool unlink) {
  if (record == this) return;
  if (unlink) {
    if (prev) prev->next = next;
    if (next) next->prev = prev;
  }
  prev = record;
  next = record->next;
  if (next) next->prev = this;
  record->next = this;
}

void SortRecord::link_next(SortRecord* record) {
  record->next = this;
  prev = record;
  next = nullptr;
}

int64_t SortRecord::count() const {
  int64_t n = 0;
  for (const SortRecord* p = next; p; p = p->next) ++n;
  return n;
}

SortRecord* SortRecord::find_rec(int64_t count, SortRecord* array, int64_t key) {
  // The last node not above the key: records without references of their own share their
  // first reference with the next record and must not catch it.
  int64_t lo = 0;
  int64_t hi = count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (array[mid].first_ref <= key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? nullptr : &array[lo - 1];
}

SortHead::SortHead(int64_t records, AceReporter* reporter, int32_t weight)
    : reporter_(reporter), weight_(weight), record_capacity_(records + 1) {}

SortHead::~SortHead() {
  clean();
}

int SortHead::init(int64_t references, int32_t descriptors, int64_t records) {
  if (references < 0 || references > INT32_MAX || descriptors < 0 || descriptors == INT32_MAX ||
      records < 0 || records >= INT64_MAX / static_cast<int64_t>(sizeof(SortRecord)))
    return ACE_ERROR("sizes in range", -1, -1);
  clean();
  ref_capacity_ = references;
  desc_capacity_ = descriptors + 1;
  record_capacity_ = records + 1;
  desc_refs_ = arena_.alloc_array<int32_t>(references > 0 ? references : 1);
  refs_ = arena_.alloc_array<RefEntry>(references > 0 ? references : 1);
  descs_ =
      static_cast<SortDesc*>(arena_.alloc(desc_capacity_ * static_cast<int64_t>(sizeof(SortDesc))));
  records_ = std::make_unique<SortRecord[]>(record_capacity_);
  front_ = 0;
  back_ = record_capacity_;
  return 0;
}

SortDesc* SortHead::make_desc(int32_t frequency, const char* text, int64_t base_priority) {
  if (!descs_ || desc_count_ >= desc_capacity_)
    return ACE_ERROR("desc_count_ < desc_capacity_", -1, nullptr);
  if (frequency < 0 || total_frequency_ + frequency > ref_capacity_)
    return ACE_ERROR("total_frequency_ + frequency <= ref_capacity_", -1, nullptr);
  auto* desc = new (&descs_[desc_count_]) SortDesc();
  desc->slot_offset = total_frequency_;
  desc->frequency = frequency;
  desc->priority = base_priority + static_cast<int64_t>(frequency) * weight_ / 100;
  desc->text = text;
  desc->order = desc_count_++;
  total_frequency_ += frequency;
  return desc;
}

SortRecord* SortHead::begin_record(int64_t old_index) {
  if (open_) finish_record();
  if (!records_ || front_ + 1 >= back_) return ACE_ERROR("front_ + 1 < back_", -1, nullptr);
  // The head takes the slot behind the last record once the list is linked.
  if (head_) return ACE_ERROR("begin_record before finish_build", -1, nullptr);
  current_ = &records_[front_++];
  *current_ = SortRecord(static_cast<int32_t>(ref_counter_), old_index);
  open_ = true;
  return current_;
}

int SortHead::add_rec_ref(SortDesc* desc) {
  if (!open_) return ACE_ERROR("open_", -1, -1);
  if (desc < descs_ || desc >= descs_ + desc_count_)
    return ACE_ERROR("desc of this sorter", -1, -1);
  if (desc->count > 0 && desc_refs_[desc->slot_offset + desc->count - 1] >= current_->first_ref)
    return 0;
  // Also bounds the reference counter: every reference takes one of the reserved slots.
  if (desc->count >= desc->frequency) return ACE_ERROR("desc->count < desc->frequency", -1, -1);
  int64_t slot = desc->slot_offset + desc->count++;
  auto ref = static_cast<int32_t>(ref_counter_++);
  desc_refs_[slot] = ref;
  refs_[ref] = {static_cast<int32_t>(slot), desc->order, static_cast<int32_t>(front_ - 1)};
  return 1;
}

int SortHead::finish_record() {
  if (!open_) return 0;
  open_ = false;
  if (current_->first_ref != ref_counter_) return 0;
  records_[--back_] = *current_;
  --front_;
  current_ = &records_[back_];
  return 0;
}

int SortHead::finish_build() {
  if (!records_) return ACE_ERROR("records_", -1, -1);
  finish_record();
  head_ = &records_[front_];
  *head_ = SortRecord(static_cast<int32_t>(ref_counter_), -1);
  SortRecord* last = head_;
  for (int64_t i = 0; i < front_; ++i) {
    records_[i].link_next(last);
    last = &records_[i];
  }
  for (int64_t i = back_; i < record_capacity_; ++i) {
    records_[i].link_next(last);
    last = &records_[i];
  }
  return 0;
}

int SortHead::sort(AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter ? reporter : reporter_);
  if (!head_ || !descs_) return ACE_ERROR("finish_build before sort", -1, -1);
  if (rep->printf("Building initial descriptor heap\n") < 0)
    return ACE_ERROR("printf(\"Building initial descriptor heap\")", -1, -1);
  ACE_TRACE(check_dups, "CHECK_MULTI_DUPS");
  // Read once: a check switched on halfway would judge only part of the descriptors.
  const bool check = AceTracer::load(check_dups) != 0;
  heaps_.clear();
  heaps_.push_back(std::make_unique<Heap>());
  Heap* top_heap = heaps_[0].get();
  for (int32_t i = 0; i + 1 < desc_count_; ++i) {
    SortDesc* desc = &descs_[i];
    if (check) {
      long long frequency = descs_[i + 1].slot_offset - desc->slot_offset;
      if (desc->count != frequency) {
        rep->printf(
            "ERROR: Cannot sort this structure, because Descriptor %d\n was added %d times "
            "instead %lld times\n",
            i, desc->count, frequency);
        return -(i + 1);
      }
    }
    // A descriptor without references would be popped and do nothing.
    if (desc->count > 0) top_heap->push(desc);
  }
  progress_ = 0;
  next_progress_ = kProgressStep;
  if (rep->pscale(ref_counter_ / 1000, kProgressText) < 0)
    return ACE_ERROR("pscale(references / 1000)", -1, -1);

  // The levels of the gathering, iteratively: a record may hold many descriptors, and each of
  // them can open one more level.
  std::vector<int64_t> group{front_};
  size_t level = 0;
  for (;;) {
    Heap* heap = heaps_[level].get();
    if (heap->count == 0) {
      if (level == 0) break;
      --level;
      continue;
    }
    SortDesc* top = heap->top();
    heap->erase(top);
    int64_t f = top->count;
    if (f == 1 || f >= group[level]) {
      consume(top);
    } else if (f > 1) {
      if (heaps_.size() <= level + 1) {
        heaps_.push_back(std::make_unique<Heap>());
        group.push_back(0);
      }
      if (gather(top, top->slot_offset, top->slot_offset + f, heap, heaps_[level + 1].get()) < 0)
        return ACE_ERROR("sub_sort(heap, group, level)", -1, -1);
      group[++level] = f;
    }
    if (progress(rep, f) < 0) return ACE_ERROR("pset(progress / 1000)", -1, -1);
  }
  return 0;
}

int SortHead::gather(SortDesc* top, int64_t first, int64_t end, Heap* heap, Heap* child) {
  // A split enters the child with its final count, after the last reference it takes: the
  // order of keys is total, so the child's top is the same as with a push at every step.
  risen_.clear();
  moves_.clear();
  // First the records, then the references they move: a move only exchanges slots inside one
  // live range, so the owners found first stay right, and each pass can fetch ahead.
  // Each stage fetches what the next one reads: a reference's entry, its record, then the
  // record's neighbours and descriptors.
  constexpr int64_t kFar = 16;
  constexpr int64_t kMid = 8;
  constexpr int64_t kNear = 4;
  for (int64_t slot = first; slot < end; ++slot) {
    if (slot + kFar < end) __builtin_prefetch(&refs_[desc_refs_[slot + kFar]]);
    if (slot + kMid < end) __builtin_prefetch(&records_[refs_[desc_refs_[slot + kMid]].record]);
    if (slot + kNear < end) {
      int64_t at = refs_[desc_refs_[slot + kNear]].record;
      const SortRecord* soon = &records_[at];
      __builtin_prefetch(soon->prev, 1);
      __builtin_prefetch(soon->next, 1);
      for (int64_t ref = soon->first_ref, stop = refs_end(at); ref < stop; ++ref)
        if (refs_[ref].slot >= 0) __builtin_prefetch(&descs_[refs_[ref].desc]);
    }
    int64_t index = refs_[desc_refs_[slot]].record;
    SortRecord* record = &records_[index];
    record->move_before(head_, true);
    int64_t stop = refs_end(index);
    for (int64_t ref = record->first_ref; ref < stop; ++ref) {
      int64_t at = refs_[ref].slot;
      if (at < 0) continue;
      if (at >= first && at < end) {
        refs_[ref].slot = -1;
        --top->count;
        continue;
      }
      SortDesc* desc = live_owner(&descs_[refs_[ref].desc], at);
      if (!desc) return ACE_ERROR("live_owner(desc, slot)", -1, -1);
      if (desc->split) __builtin_prefetch(desc->split, 1);
      moves_.push_back({static_cast<int32_t>(ref), desc});
    }
  }
  auto n = static_cast<int64_t>(moves_.size());
  for (int64_t i = 0; i < n; ++i) {
    // The last live slot of a descriptor ahead, and then the entry of the reference in it;
    // earlier moves of the same descriptor shift that slot by a few at most.
    if (i + kFar < n) {
      const SortDesc* far = moves_[i + kFar].desc;
      __builtin_prefetch(&desc_refs_[far->slot_offset + far->count - 1], 1);
    }
    if (i + kMid < n) {
      const SortDesc* soon = moves_[i + kMid].desc;
      __builtin_prefetch(&refs_[desc_refs_[soon->slot_offset + soon->count - 1]], 1);
    }
    int32_t ref = moves_[i].ref;
    SortDesc* desc = moves_[i].desc;
    SortDesc* split = desc->split;
    if (!split) {
      split = new (arena_.alloc(sizeof(SortDesc))) SortDesc();
      split->priority = desc->priority;
      split->text = desc->text;
      split->order = desc->order;
      desc->split = split;
    }
    // The reference moves to the last live slot of its descriptor, which the split takes: the
    // split's range grows backwards, right behind the descriptor's live range (an emptied
    // split restarts there).
    int64_t last = desc->slot_offset + desc->count - 1;
    exchange(refs_[ref].slot, last);
    --desc->count;
    split->slot_offset = last;
    if (split->count++ == 0) risen_.push_back(split);
    // The descriptor is re-placed at once: with several changed keys in it, re-placing them
    // one by one later could leave a heap whose top is wrong. An emptied descriptor would only
    // be popped to do nothing.
    if (desc->heap_pos >= 0 && (desc->count == 0 ? heap->erase(desc) : heap->push(desc)) < 0)
      return ACE_ERROR("heap->push(desc)", -1, -1);
  }
  for (SortDesc* split : risen_)
    if (child->push(split) < 0) return ACE_ERROR("child->push(split)", -1, -1);
  return 0;
}

int SortHead::consume(SortDesc* desc) {
  del_desc_ref(desc->slot_offset, desc->count);
  desc->count = 0;
  return 0;
}

int SortHead::progress(AceReporter* reporter, int64_t n) {
  progress_ += n;
  if (progress_ < next_progress_) return 0;
  int64_t passed = next_progress_;
  while (progress_ >= next_progress_) {
    passed = next_progress_;
    next_progress_ += kProgressStep;
  }
  return reporter->pset(passed / 1000, kProgressText) < 0 ? -1 : 0;
}

int64_t SortHead::record_index(int64_t ref) const {
  // The head closes the front area with the total number of references.
  return SortRecord::find_rec(front_ + 1, records_.get(), ref) - records_.get();
}

int64_t SortHead::refs_end(int64_t index) const {
  return records_[index + 1].first_ref;
}

void SortHead::clean_temp() {
  heaps_.clear();
  arena_.release();
  desc_refs_ = nullptr;
  refs_ = nullptr;
  descs_ = nullptr;
  desc_count_ = 0;
  desc_capacity_ = 0;
  ref_capacity_ = 0;
  total_frequency_ = 0;
}

void SortHead::clean() {
  clean_temp();
  records_.reset();
  head_ = nullptr;
  current_ = nullptr;
  front_ = 0;
  back_ = 0;
  ref_counter_ = 0;
  open_ = false;
}

int64_t SortHead::set_new_order() {
  int64_t n = 0;
  for (SortRecord* r = head_; r; r = r->next) r->first_ref = static_cast<int32_t>(n++);
  return n;
}

int64_t SortHead::find_record(int64_t* front, int64_t* back, int64_t old) const {
  if (*front < *back && records_[*front].old_index == old) return (*front)++;
  if (*back > *front && records_[*back - 1].old_index == old) return --*back;
  return -1;
}

SortRecord* SortHead::get_record(int64_t ref) const {
  if (!records_ || ref < 0 || ref >= ref_counter_ || front_ == 0) return nullptr;
  return &records_[record_index(ref)];
}

SortDesc* SortHead::get_desc(int64_t slot) const {
  // The base descriptors' ranges tile the slots in order of making; a base range holds the
  // descriptor's live part, then its split's, then the split's split, and so on.
  int64_t lo = 0;
  int64_t hi = desc_count_;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (descs_[mid].slot_offset <= slot)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? nullptr : live_owner(&descs_[lo - 1], slot);
}

void SortHead::swap_desc_refs(int64_t a, int64_t b) {
  exchange(a, b);
}

void SortHead::swap_rec_refs(int64_t a, int64_t b) {
  int32_t sa = refs_[a].slot;
  int32_t sb = refs_[b].slot;
  refs_[a].slot = sb;
  refs_[b].slot = sa;
  if (sa >= 0) desc_refs_[sa] = static_cast<int32_t>(b);
  if (sb >= 0) desc_refs_[sb] = static_cast<int32_t>(a);
}

void SortHead::del_desc_ref(int64_t slot, int64_t n) {
  for (int64_t i = slot; i < slot + n; ++i) refs_[desc_refs_[i]].slot = -1;
}

int SortHead::check_list() const {
  return head_ && head_->count() + 1 == record_capacity_ ? 0 : -1;
}

int SortHead::check_refs() const {
  for (int64_t ref = 0; ref < ref_counter_; ++ref) {
    int64_t slot = refs_[ref].slot;
    if (slot < 0) continue;
    if (slot >= total_frequency_ || desc_refs_[slot] != ref || !get_desc(slot)) return -1;
  }
  for (int32_t i = 0; i < desc_count_; ++i) {
    const SortDesc& base = descs_[i];
    for (const SortDesc* d = &base; d; d = d->split) {
      if (d->count == 0) continue;
      if (d->slot_offset < base.slot_offset ||
          d->slot_offset + d->count > base.slot_offset + base.frequency)
        return -1;
      for (int64_t slot = d->slot_offset; slot < d->slot_offset + d->count; ++slot)
        if (refs_[desc_refs_[slot]].slot != slot) return -1;
    }
  }
  return 0;
}
