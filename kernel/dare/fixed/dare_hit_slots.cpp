/*
 * Keeps sets of records in buckets by their total and hands them out from the highest total down,
 * one block of sets at a time. Phase 1 sweeps the hit lists of each part in record order and
 * copies the scratch set into that part's own heap for the stretches between two events; the heaps
 * are then spliced into the first, the only one sets are taken from. Sets pushed while parts run
 * wait on a lock-free list until the next parallel take moves them in. Merged sets and blocks
 * still lie in the memory of their old heaps, so those live until the destructor.
 */
#include "kernel/dare/fixed/dare_hit_slots.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/dare/model/dare_part_tasks.h"
#include "kernel/dast/field/dast_hitlist.h"

// --- IntersectedHeap ---------------------------------------------------------------------------

HitSlotsHeap::IntersectedHeap::IntersectedHeap(Value min_total, Value max_total, int64_t set_size)
    : set_size_(set_size), min_total_(min_total), max_total_(std::max(min_total, max_total)) {}

int HitSlotsHeap::IntersectedHeap::init() {
  if (initialised_) return -1;
  initialised_ = true;
  // One entry per page, the pages themselves made on first use. Were a page 4 buckets, totals 0 to
  // 10 would need 10 / 4 + 1 = 3 pages, and total 10 would be bucket 2 of page 2.
  pages_.assign(static_cast<size_t>((max_total_ - min_total_) / kPageBuckets + 1), nullptr);
  return 0;
}

// Totals outside the range share the edge buckets: with a range of 100 to 500, a total of 620 gets
// index 400, as 500 does, and 40 gets index 0.
int64_t HitSlotsHeap::IntersectedHeap::index_of(Value total) const {
  return std::clamp(total, min_total_, max_total_) - min_total_;
}

HitSlotsHeap::IntersectedHeap::Block** HitSlotsHeap::IntersectedHeap::bucket(int64_t index,
                                                                             bool make) {
  if (!initialised_) (void)init();  // refuses only a second initialisation
  Block**& page = pages_[static_cast<size_t>(index / kPageBuckets)];
  if (!page) {
    if (!make) return nullptr;
    page = static_cast<Block**>(store_.get(kPageBuckets * sizeof(Block*)));
    if (!page) return nullptr;
    std::memset(page, 0, kPageBuckets * sizeof(Block*));
  }
  return &page[index % kPageBuckets];
}

// A new block is its own `last`. Only the `last` of a bucket's first block is kept up to date, so
// whoever changes the first block must carry it over.
HitSlotsHeap::IntersectedHeap::Block* HitSlotsHeap::IntersectedHeap::new_block() {
  Block* b = free_blocks_;
  if (b) {
    free_blocks_ = b->next;
  } else {
    b = static_cast<Block*>(store_.get(sizeof(Block)));
    if (!b) return nullptr;
  }
  *b = Block{nullptr, nullptr, b, 0};
  return b;
}

int HitSlotsHeap::IntersectedHeap::add(HitSlots* set, Value total, bool keep) {
  // Without `keep` the caller goes on using its set, so a copy is stored; with it the set itself
  // is linked in and its memory must outlast its stay here.
  if (!keep) {
    HitSlots* copy = new_set();
    if (!copy) return -1;
    std::memcpy(copy, set, static_cast<size_t>(set_size_));
    set = copy;
  }
  const Value clamped = std::clamp(total, min_total_, max_total_);
  Block** b = bucket(index_of(clamped), true);
  if (!b) return -1;
  if (!*b || (*b)->count == kBlockSets) {
    Block* fresh = new_block();
    if (!fresh) return -1;
    if (*b) {
      fresh->next = *b;
      fresh->last = (*b)->last;
    } else {
      // `values_` holds each filled total once, so it grows only when the bucket was empty, and
      // only after the block was had: a failed add leaves no total without sets.
      values_.insert(clamped);
    }
    *b = fresh;
  }
  set->next = (*b)->head;
  (*b)->head = set;
  ++(*b)->count;
  return 0;
}

// Gives out the whole first block of the best bucket as a chain over `next`, and its clamped
// total. If 3 sets lie in a block before a full one, the first call returns those 3 and the total
// stays in `values_`; the second returns the full block and removes it. Totals under 1 are never
// handed out.
HitSlots* HitSlotsHeap::IntersectedHeap::take_best(Value* total) {
  if (values_.count == 0 || values_.get_min() < 1) return nullptr;
  const Value best = values_.get_min();
  Block** b = bucket(index_of(best), false);
  Block* block = *b;
  HitSlots* chain = block->head;
  *b = block->next;
  if (*b) {
    (*b)->last = block->last;
  } else {
    values_.fetch_min();
  }
  block->next = free_blocks_;
  free_blocks_ = block;
  if (total) *total = best;
  return chain;
}

// Splices whole block chains, `other`'s before the ones here, without copying a set; `last` makes
// this constant work per bucket. The raw order of `values_` serves, as every total is visited.
void HitSlotsHeap::IntersectedHeap::merge(IntersectedHeap* other) {
  for (uint32_t i = 0; i < other->values_.count; ++i) {
    const Value v = other->values_.storage.data[i];
    Block** ob = other->bucket(other->index_of(v), false);
    if (!ob || !*ob) continue;
    const Value clamped = std::clamp(v, min_total_, max_total_);
    Block** tb = bucket(index_of(clamped), true);
    if (!tb) continue;
    if (!*tb) {
      values_.insert(clamped);
    } else {
      (*ob)->last->next = *tb;
      (*ob)->last = (*tb)->last;
    }
    *tb = *ob;
    *ob = nullptr;
  }
  other->values_.count = 0;
}

// Counts the first block alone, so a bucket of several blocks shows fewer sets than it holds.
int HitSlotsHeap::IntersectedHeap::first_block_count(Value total) const {
  if (!initialised_) return 0;
  const int64_t index = index_of(total);
  Block** page = pages_[static_cast<size_t>(index / kPageBuckets)];
  if (!page || !page[index % kPageBuckets]) return 0;
  return page[index % kPageBuckets]->count;
}

void HitSlotsHeap::IntersectedHeap::print_analysis(AceReporter* rep) const {
  if (!rep) return;
  std::vector<Value> filled(values_.storage.data, values_.storage.data + values_.count);
  std::sort(filled.begin(), filled.end(), [](Value a, Value b) { return a > b; });
  rep->printf("IntersectedHeap\n");
  for (Value v : filled)
    rep->printf("For value %lld slot count %i\n", static_cast<long long>(v), first_block_count(v));
}

// --- HitSlotsHeap ------------------------------------------------------------------------------

HitSlotsHeap::HitSlotsHeap(Value min_total, Value max_total, int parts, const DareLogicEval* eval)
    : eval_(eval), set_size_(HitSlots::size_for(eval ? eval->num_values() : 1)) {
  // At least one heap, as `heaps_[0]` is used without a check.
  for (int p = 0; p < std::max(parts, 1); ++p) {
    heaps_.push_back(new IntersectedHeap(min_total, max_total, set_size_));
    (void)heaps_.back()->init();  // a fresh heap
  }
}

HitSlotsHeap::~HitSlotsHeap() {
  for (IntersectedHeap* h : heaps_) delete h;
}

namespace {

int hit_list_order(HitList* a, HitList* b) {
  return HitList::cmp(a, b);
}

}  // namespace

// The walk keeps, per slot, the values of the lists whose interval covers the current record
// and the best point value at it; a leaf is the best of them, else its base value. Every list
// is walked with a mask of its own, so overlapping candidates of one field (several values per
// record) all count and the best one wins wherever they overlap.
int HitSlotsHeap::collect_intervals_worker(int part, std::vector<HitList*>* lists, HitList* context,
                                           Value threshold, HitSlots* scratch) {
  IntersectedHeap* out = heaps_[part];
  Value* values = scratch->values();
  // By logic id (a list's `slot`).
  std::vector<std::vector<Value>> covering;
  std::vector<Value> point;
  std::vector<char> has_point;
  std::vector<int> point_ids;
  for (HitList* l : *lists)
    if (l != context && l->slot >= 0 && eval_->slot_of(l->slot) >= 0 &&
        static_cast<size_t>(l->slot) >= covering.size()) {
      covering.resize(static_cast<size_t>(l->slot) + 1);
      point.resize(covering.size(), 0);
      has_point.resize(covering.size(), 0);
    }
  // Recomputes a leaf from what is left: with intervals of 5 and 8 and a point of 7 the leaf is 8;
  // once the interval of 8 ends it is 7, and after the point is cleared 5.
  auto refresh = [&](int id) {
    bool any = has_point[id] != 0;
    Value best = point[id];
    for (Value v : covering[id])
      if (!any || v > best) best = v, any = true;
    // The id of a list with a slot (asked above); without a FIELD slot there is no leaf.
    if (any)
      (void)eval_->update_leaf(values, id, best);
    else
      (void)eval_->reset_leaf(values, id);
  };

  DynHeap<HitList*> heap(hit_list_order, 64);
  uint32_t seq = 0;
  for (HitList* l : *lists) {
    l->seq = seq++;
    heap.insert(l);
  }
  // A context counts only through its own events, so it must also be among `lists`; otherwise this
  // stays 0 and nothing is stored.
  int64_t in_context = context ? 0 : 1;
  uint32_t from = HitList::kEnd;
  int rc = 0;
  auto store = [&](uint32_t a, uint32_t b) {
    if (in_context == 0 || eval_->get_total_value(values) < threshold) return;
    scratch->from = a;
    scratch->to = b;
    if (out->add(scratch, eval_->get_total_value(values), false) != 0) rc = -1;
  };
  while (heap.count > 0 && rc == 0) {
    HitList* top = heap.get_min();
    const uint32_t e = top->pos;
    if (e != from) {
      // Points hold for one record only, so that record is stored before they are cleared. A point
      // at 10 with the next event at 15 gives [10, 11) and then [11, 15); with the next event at
      // 11 the second is empty and left out. Events at the same record all take effect before
      // anything is stored.
      if (!point_ids.empty()) {
        store(from, from + 1);
        ++from;
        for (int id : point_ids) {
          has_point[id] = 0;
          refresh(id);
        }
        point_ids.clear();
      }
      if (from != HitList::kEnd && from < e) store(from, e);
    }
    if (e == HitList::kEnd) break;
    from = e;
    // Read before `promote` moves the list on: it tells whether this event closes an interval or
    // opens one.
    const bool was_covering = top->kind != HitList::kPoint && top->end == HitList::kEnd;
    uint64_t own_mask = 0;
    const int change = top->promote(&own_mask);
    if (top == context) {
      in_context += change;
    } else if (top->slot >= 0 && static_cast<size_t>(top->slot) < covering.size()) {
      const int id = top->slot;
      const Value v = top->weight;
      if (top->kind == HitList::kPoint) {
        if (!has_point[id]) point_ids.push_back(id);
        if (!has_point[id] || v > point[id]) point[id] = v;
        has_point[id] = 1;
      } else if (was_covering) {
        auto& c = covering[id];
        // Removes one equal value only, as another list of the field may still cover the record
        // with the same weight.
        auto it = std::find(c.begin(), c.end(), v);
        if (it != c.end()) c.erase(it);
      } else {
        covering[id].push_back(v);
      }
      refresh(id);
    }
    heap.demote_min();
  }
  // The lists are consumed on failure too, and the context with them, so the caller's pointer to
  // it is dead afterwards.
  for (HitList* l : *lists) delete l;
  lists->clear();
  return rc;
}

int HitSlotsHeap::collect_intervals(std::vector<std::vector<HitList*>>* lists,
                                    const std::vector<HitList*>& contexts, Value threshold,
                                    std::vector<HitSlots*>* scratch) {
  const int n = std::min<int>(parts(), static_cast<int>(lists->size()));
  std::vector<int> rc(static_cast<size_t>(n), 0);
  // Parts may run at once: each writes only its own heap, scratch set, lists and `rc` entry.
  auto run = [&](int p) {
    HitList* ctx = p < static_cast<int>(contexts.size()) ? contexts[p] : nullptr;
    rc[p] = collect_intervals_worker(p, &(*lists)[p], ctx, threshold, (*scratch)[p]);
  };
  if (n == 1) {
    run(0);
  } else {
    std::vector<int> busy;
    for (int p = 0; p < n; ++p)
      if (!(*lists)[p].empty()) busy.push_back(p);
    std::vector<int> answers;
    // Each part's answer lands in `answers`, checked below.
    (void)dare_run_part_tasks(
        static_cast<int>(busy.size()),
        [&](int i) {
          run(busy[i]);
          return rc[busy[i]];
        },
        &answers);
    for (size_t i = 0; i < busy.size(); ++i)
      if (answers[i] < 0) rc[busy[i]] = -1;
  }
  // Runs before the failures are looked at, so after an error the first heap still holds what the
  // parts stored.
  for (int p = 1; p < parts(); ++p) heaps_[0]->merge(heaps_[p]);
  for (int r : rc)
    if (r != 0) return -1;
  return 0;
}

// Pending sets are moved in only by a parallel take; the other path does not look at them. Null
// means nothing to hand out right now, as another part may still push a set.
HitSlots* HitSlotsHeap::take_best(bool parallel, Value* total) {
  if (!parallel) return heaps_[0]->take_best(total);
  std::lock_guard<std::mutex> guard(mutex_);
  // Detaches the whole list in one step, so pushes go on without the mutex; acquire pairs with the
  // release of the push and makes the copied set visible.
  for (Pending* p = pending_.exchange(nullptr, std::memory_order_acquire); p;) {
    Pending* next = p->next;
    // Kept in place; only a bucket block that cannot be had loses the set, reported.
    if (heaps_[0]->add(p->set, p->total, true) < 0) ACE_REPORT("heap->add(pending set)", -1);
    p = next;
  }
  return heaps_[0]->take_best(total);
}

// Set and node both come from `store`, which must outlive the set's use, as the heap later links
// this very copy.
int HitSlotsHeap::push_pending(const HitSlots* set, Value total, AceContainer* store) {
  auto* copy = static_cast<HitSlots*>(store->get(set_size_));
  auto* node = static_cast<Pending*>(store->get(sizeof(Pending)));
  if (!copy || !node) return -1;
  std::memcpy(copy, set, static_cast<size_t>(set_size_));
  node->set = copy;
  node->total = total;
  node->next = pending_.load(std::memory_order_relaxed);
  // A failed exchange reloads the current head into `node->next`, so the loop needs no body.
  while (!pending_.compare_exchange_weak(node->next, node, std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
  return 0;
}
