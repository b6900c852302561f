/*
 * Keeps lookup candidates in a list of quality groups, one per quality, and trims the worst while
 * new ones arrive. Everything rests on num_better, the number of candidates in better groups:
 * `add` raises it on each lower group it passes, and when the lowest group has enough better
 * candidates above it, that group goes as a whole and min_value rises. A flag records which way
 * the list runs; `add` and `add_cand_group` turn it lowest first before they walk it. Code that
 * drops or splits candidates inside groups ends with `recount`. Candidates and groups are
 * allocated through a per-thread stock of freed nodes.
 */
#include "kernel/tera/result/tera_result.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_poison.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result_lists.h"
#include "kernel/tera/text/tera_base.h"

namespace {

// Freed candidates and groups of this thread, by size (the two node sizes), at most kKeep of
// each. A stocked node is poisoned for the address checker, so a use after free still shows.
struct NodeStock {
  static constexpr int kKeep = 4096;
  static constexpr std::size_t kSize[2] = {sizeof(TeraCand), sizeof(TeraCandGroup)};
  // The pile for a node size; -1 sends any other size, such as that of a larger derived class,
  // past the stock to the allocator.
  static int kind(std::size_t size) { return size == kSize[0] ? 0 : size == kSize[1] ? 1 : -1; }
  // The nodes are listed here rather than linked through their (poisoned) bodies, so a leak
  // checker sees every one of them.
  void* kept[2][kKeep];
  int count[2] = {};
  NodeStock() { state() = kAlive; }
  ~NodeStock() {
    // Marked before the nodes are released, so that a later `get` on this thread returns null and
    // does not touch the destroyed holder.
    state() = kGone;
    for (int k = 0; k < 2; ++k)
      while (count[k] > 0) {
        void* f = kept[k][--count[k]];
        // The allocator may write into a block it takes back, so the poison has to be lifted
        // first.
        ASAN_UNPOISON_MEMORY_REGION(f, kSize[k]);
        ace_delete(f);
      }
  }
  enum State { kUnborn, kAlive, kGone };
  // Whether this thread's stock was made and is still there: nodes freed while a thread ends,
  // after its stock went, go straight back.
  static State& state() {
    // Kept apart from the holder and without a destructor, so it can still be read while the
    // thread's other thread-local objects are being destroyed.
    thread_local State s = kUnborn;
    return s;
  }
  // The thread's stock; null once it is gone. It lives on the heap and is listed in a global
  // registry, so a leak checker that does not scan thread-local storage still reaches the
  // nodes it keeps.
  static NodeStock* get() {
    if (state() == kGone) return nullptr;
    // Constructed on the first call in each thread, which also registers the stock; its destructor
    // runs at thread end.
    thread_local Holder holder;
    return holder.stock;
  }

 private:
  struct Registry {
    std::mutex lock;
    std::vector<NodeStock*> stocks;
  };
  static Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may end after exit starts
    return *r;
  }
  struct Holder {
    NodeStock* stock = new NodeStock;
    Holder() {
      Registry& r = registry();
      std::lock_guard<std::mutex> guard(r.lock);
      r.stocks.push_back(stock);
    }
    ~Holder() {
      {
        // The inner block ends the lock before the stock is deleted, so other threads do not wait
        // while thousands of nodes are freed.
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.stocks.erase(std::find(r.stocks.begin(), r.stocks.end(), stock));
      }
      delete stock;
    }
  };
};

}  // namespace

// Pops the node of this size that the thread freed last, or asks the kernel allocator when the
// pile is empty or the stock is gone. A null from the allocator becomes std::bad_alloc, because a
// new expression would otherwise construct at a null address.
void* TeraAllocated::operator new(std::size_t size) {
  const int k = NodeStock::kind(size);
  if (NodeStock* stock = k >= 0 ? NodeStock::get() : nullptr; stock && stock->count[k] > 0) {
    void* f = stock->kept[k][--stock->count[k]];
    // Must come before the constructor writes to the node.
    ASAN_UNPOISON_MEMORY_REGION(f, size);
    return f;
  }
  void* p = ace_alloc(static_cast<unsigned long>(size));
  if (!p) throw std::bad_alloc();
  return p;
}

// The size picks the pile. A node goes to the stock of the thread that frees it, which need not be
// the one that allocated it; with a full pile or no stock it goes back to the allocator.
void TeraAllocated::operator delete(void* p, std::size_t size) noexcept {
  if (!p) return;
  const int k = NodeStock::kind(size);
  if (NodeStock* stock = k >= 0 ? NodeStock::get() : nullptr;
      stock && stock->count[k] < NodeStock::kKeep) {
    stock->kept[k][stock->count[k]++] = p;
    ASAN_POISON_MEMORY_REGION(p, size);
    return;
  }
  ace_delete(p);
}

namespace {

using tera_lists::delete_list;
using tera_lists::link_list;
using tera_lists::same_text;
TeraCandGroup* last_group(TeraCandGroup* g) {
  return tera_lists::last(g);
}
TeraCandGroup* reverse_groups(TeraCandGroup* g) {
  return tera_lists::reverse(g);
}
// The lowest group of a list lowest first (while filling) or best first; null for none.
TeraCandGroup* lowest_group(TeraCandGroup* groups) {
  if (!groups) return nullptr;
  // Qualities are distinct and the list is sorted, so the first two groups tell its direction. 30,
  // 70 gives the head; 70, 30 walks to the end; a single group is its own last one.
  return groups->next && groups->qual < groups->next->qual ? groups : last_group(groups);
}

const uint32_t kAlwaysHitsIds[3] = {0, 1, 0xFFFFFFFFu};
// One setting for the whole process, shared by every result and thread.
std::atomic<int> alias_overlap{0};

}  // namespace

// ---- TeraCand ----

TeraCand::TeraCand(int count, const uint32_t* ids, const char* text)
    : string(text), infos(ids), num(count) {}

// `infos` points into the object itself, so the inline id is read through the same pointer as a
// list. That is why an inline candidate cannot be copied field by field.
TeraCand::TeraCand(uint32_t id, const char* text) : string(text), infos(&info), num(-1), info(id) {}

// An inline source must not lend its pointer, which would dangle once the source is freed; the
// copy points at its own `info`. A pointer to a list is shared, so that array must outlive both
// candidates.
TeraCand::TeraCand(const TeraCand& other)
    : string(other.string),
      infos(other.infos == &other.info ? &info : other.infos),
      num(other.num),
      flags(other.flags),
      extra(other.extra),
      incr_shift(other.incr_shift),
      info(other.info) {}

TeraCand* TeraCand::create_frequent_cand(const char* text) {
  return new TeraCand(0xFFFFFFFFu, text);
}

TeraCand* TeraCand::create_collection_cand(const char* text, int n, const uint32_t* ids) {
  // With n of 1 the id is copied, so the caller's array may go away; otherwise the candidate keeps
  // pointing at it. The test on `ids` keeps a null list from being read.
  TeraCand* c = n == 1 && ids ? new TeraCand(ids[0], text) : new TeraCand(n, ids, text);
  c->flags = TERA_CAND_ARTIFICIAL | TERA_CAND_COLLECTION;
  return c;
}

TeraCand* TeraCand::create_null_cand(const char* text) {
  // A num of 0 marks it as empty: `expand` and `remove_no_info_cands` drop such candidates.
  return new TeraCand(0, nullptr, text);
}

TeraCand* TeraCand::create_always_hits_cand(const char* text) {
  return new TeraCand(3, kAlwaysHitsIds, text);
}

TeraCand* TeraCand::create_entry_cand(int entry) {
  return new TeraCand(entry, nullptr, nullptr);
}

const char* TeraCand::shown_string() const {
  if (!string) return kTeraUndefString;
  return *string ? string : kTeraBlankString;
}

// The return value is a count only when `*out` is set. For an unresolved candidate naming entry 42
// it is 42 with a null `*out`, so callers test the pointer before they loop.
int TeraCand::get(const uint32_t** out) const {
  if (!infos) {
    *out = nullptr;
    return num;
  }
  *out = infos;
  return num == -1 ? 1 : num;
}

bool TeraCand::has_info(uint32_t id) const {
  const uint32_t* ids;
  int n = get(&ids);
  if (!ids) return false;
  for (int i = 0; i < n; i++)
    if (ids[i] == id) return true;
  return false;
}

int TeraCand::set(int count, const uint32_t* ids, const char* text) {
  string = text;
  return set_info(count, ids);
}

int TeraCand::set(uint32_t id, const char* text) {
  string = text;
  return set_info(id);
}

int TeraCand::set_info(int count, const uint32_t* ids) {
  num = count;
  infos = ids;
  return 0;
}

// Sets all three fields together: num -1 and `infos` at `info` are what the rest of the code takes
// for an inline id.
int TeraCand::set_info(uint32_t id) {
  num = -1;
  info = id;
  infos = &info;
  return 0;
}

int TeraCand::sub_info(const TeraCand& other, const char* text) {
  // An inline id is taken by value, since sharing `infos` would point into the other candidate.
  // The string stays as it was unless `text` is given.
  if (other.infos == &other.info)
    set_info(other.info);
  else
    set_info(other.num, other.infos);
  if (text) string = text;
  return 0;
}

int TeraCand::skip_char() {
  if (!string) return -1;
  // Stops at the terminator, so repeated calls end on the empty string and do not run past it.
  if (*string) string++;
  return 0;
}

int TeraCand::skip_info() {
  if (!infos) return -1;
  if (infos == &info) {
    // The one inline id is used up: an empty list, not a pointer past `info`.
    infos = &info + 1;
    num = 0;
    return 0;
  }
  infos++;
  num--;
  return 0;
}

int TeraCand::set_entry(int entry) {
  if (is_unresolved()) return -1;
  num = entry;
  return 0;
}

int TeraCand::equals(const TeraCand* a, const TeraCand* b) {
  if (!a || !b) return 0;
  if (!same_text(a->string, b->string) || a->num != b->num || a->flags != b->flags ||
      a->incr_shift != b->incr_shift)
    return 0;
  // num was compared above, so two candidates without ids name the same entry here; one with ids
  // and one without differ.
  if (!a->infos || !b->infos) return a->infos == b->infos ? 1 : 0;
  // One length serves both lists, because equal num was checked first; -1 means the single inline
  // id.
  int n = a->num == -1 ? 1 : a->num;
  for (int i = 0; i < n; i++)
    if (a->infos[i] != b->infos[i]) return 0;
  return 1;
}

TeraCand::Info::Info(const TeraCand& cand) : pos_(nullptr), left_(0) {
  const uint32_t* ids;
  int n = cand.get(&ids);
  // For an unresolved candidate n is an entry number, not a length, so the cursor stays empty.
  if (ids && n > 0) {
    pos_ = ids;
    left_ = n;
  }
}

// Fails when the current id is the last one. Then `left_` is 0 and `get` reads 0xFFFFFFFF, while
// `pos_` never moves past the end of the list.
int TeraCand::Info::next() {
  if (left_ <= 1) {
    left_ = 0;
    return -1;
  }
  pos_++;
  left_--;
  return 0;
}

// ---- TeraCandGroup ----

TeraCandGroup::~TeraCandGroup() {
  // The group owns its candidates. Code that moves them elsewhere has to empty `cands` before the
  // group is deleted.
  delete_list(cands);
}

// Updates this group's own count; the num_better of lower groups is left to the caller.
void TeraCandGroup::add_cand(TeraCand* cand) {
  cand->next = cands;
  cands = cand;
  num++;
}

// Recurses to the best group first and fills in the counts on the way back. Groups 10, 50, 90 with
// 2, 3 and 1 candidates get num_better 4, 1 and 0, and the total is 6. The depth is the number of
// groups, bounded by the distinct byte qualities.
uint32_t TeraCandGroup::recount_low_first(TeraCandGroup* first) {
  if (!first) return 0;
  uint32_t above = recount_low_first(first->next);
  first->num_better = above;
  return above + first->num;
}

void TeraCandGroup::recount_high_first(TeraCandGroup* first, uint32_t start) {
  for (TeraCandGroup* g = first; g; g = g->next) {
    g->num_better = start;
    start += g->num;
  }
}

int64_t TeraCandGroup::get_num_infos() const {
  int64_t sum = 0;
  // An inline candidate has num -1 and counts as one id. Widening before the negation keeps the
  // smallest int from overflowing.
  for (const TeraCand& c : *this) sum += c.num < 0 ? -static_cast<int64_t>(c.num) : c.num;
  return sum;
}

// ---- TeraResult ----

TeraResult::TeraResult(const char* text, int min, int cands, int dist, TeraQuery* q) : query(q) {
  ACE_TRACE(biggest_group_trace, "BIGGEST_GROUP");
  int32_t biggest = AceTracer::load(biggest_group_trace);
  // A tracer value of 0 leaves the default from the class in force.
  if (biggest != 0) biggest_group = biggest;
  num_cands = cands <= 0 ? 1 : (cands > 1000000 ? 1000000 : cands);
  max_dist = dist < 0 ? 255 : dist;
  if (min >= 256) {
    min_value = 255;
    best_rejected = 254;
  } else {
    min_value = min;
    // Starts one below the minimum, as if the best refusable quality had been refused: a minimum
    // of 128 gives 127.
    best_rejected = min > 0 ? min - 1 : 0;
  }
  query_string = arena.arena.attach(text);
}

// The new result has no groups and no query, and best_rejected restarts from the minimum instead
// of carrying over what `other` refused.
TeraResult::TeraResult(const char* text, const TeraResult& other)
    : min_value(other.min_value),
      best_rejected(other.min_value > 0 ? other.min_value - 1 : 0),
      max_dist(other.max_dist),
      num_cands(other.num_cands),
      biggest_group(other.biggest_group),
      info_mode(other.info_mode),
      flags(other.flags & TERA_RESULT_SETTINGS_MASK) {
  query_string = arena.arena.attach(text);
}

TeraResult::~TeraResult() {
  delete_list(groups);
  if (query) query->unref();
  delete summary_cand;
}

void TeraResult::free_group(TeraCandGroup* g) {
  delete g;
}

// The flag chooses the direction, so it must agree with the real order of the list; otherwise the
// counts come out reversed.
void TeraResult::recount() {
  if (flags & TERA_RESULT_HIGH_FIRST)
    TeraCandGroup::recount_high_first(groups, 0);
  else
    TeraCandGroup::recount_low_first(groups);
}

// Lets a producer test a quality before it builds a candidate. A refusal is still recorded in
// best_rejected, as `add` would do.
bool TeraResult::accept(int q) {
  if (q >= min_value) return true;
  note_rejected(q);
  return false;
}

bool TeraResult::refuses(int q) const {
  if (q < min_value) return true;
  const TeraCandGroup* lowest = lowest_group(groups);
  // At the lowest quality a candidate joins that group, and above it the new one is not the
  // lowest, so neither case is refused.
  if (!lowest || q >= lowest->qual) return false;
  // The sum is the number of candidates held, all of them better than q. With num_cands 5 and a
  // lowest group of 2 with 3 above it, any lower q is refused.
  return lowest->num_better + lowest->num >= static_cast<uint32_t>(num_cands > 0 ? num_cands : 1);
}

void TeraResult::refuse(int q) {
  if (q < min_value) {
    note_rejected(q);
    return;
  }
  // As `add`: the candidate's new lowest group goes at once, the one above it sets the minimum.
  if (flags & TERA_RESULT_HIGH_FIRST) low_first();
  best_rejected = q;
  min_value = groups ? groups->qual : best_rejected + 1;
}

// Widens the limits so that n more candidates of quality q can enter. For q 100 the minimum drops
// to 100 at most and max_dist grows to at least 155, so that a best of 255 does not push the
// minimum above 100.
int TeraResult::allow(int q, int n) {
  if (q < min_value) {
    min_value = q;
    if (best_rejected >= q) best_rejected = q - 1;
  }
  num_cands += n;
  if (max_dist < 255 - q) max_dist = 255 - q;
  return 0;
}

void TeraResult::raise_min(int limit) {
  // No recount is needed here: only the lowest groups go, and num_better counts what lies above a
  // group.
  min_value = limit;
  // Lowest first the groups below the limit lead the list; high first they end it.
  bool lowest_first = !(flags & TERA_RESULT_HIGH_FIRST);
  TeraCandGroup** link = &groups;
  while (*link) {
    TeraCandGroup* g = *link;
    if (g->qual < limit) {
      // best_rejected has to end at the highest quality removed. Lowest first, each removed group
      // is better than the one before, so the last assignment wins; high first they come in
      // falling order, so the larger value is kept.
      best_rejected = lowest_first || g->qual > best_rejected ? g->qual : best_rejected;
      *link = g->next;
      free_group(g);
      continue;
    }
    // Lowest first, the first group that reaches the limit ends the work; high first the walk must
    // go on to the tail.
    if (lowest_first) break;
    link = &g->next;
  }
}

int TeraResult::cut(int q) {
  if (min_value >= q) return 0;
  raise_min(q);
  return 0;
}

// Owns `cand` from the call on: whenever it returns without having kept it, the candidate has been
// freed and the caller must not use it.
int TeraResult::add(int q, TeraCand* cand) {
  if (!cand) return ace_error(__FILE__, __LINE__, "cand", -1, 0);
  if (q < min_value) {
    note_rejected(q);
    delete cand;
    return 0;
  }
  if (q > 255) {
    delete cand;
    return ace_error(__FILE__, __LINE__, "q <= 255", -1, 0);
  }
  // The walk below and the trimming at the end both take the head for the lowest group.
  if (flags & TERA_RESULT_HIGH_FIRST) low_first();
  if (cand->is_frequent() && q > frequent_max) frequent_max = q;
  if (cand->flags & TERA_CAND_COLLECTION) flags |= TERA_RESULT_HAS_COLLECTIONS;

  TeraCandGroup* prev = nullptr;
  TeraCandGroup* g = groups;
  while (g && g->qual < q) {
    // Each group passed is worse than q, so it gains one better candidate. The group at q itself
    // does not.
    g->num_better++;
    prev = g;
    g = g->next;
  }
  TeraCandGroup* target;
  if (g && g->qual == q) {
    target = g;
    g->add_cand(cand);
  } else {
    target = new TeraCandGroup(q);
    target->add_cand(cand);
    target->next = g;
    if (prev)
      prev->next = target;
    else
      groups = target;
    if (g) {
      // Everything in the next group and above is better than the new one. Without a next group
      // this is the new best and its num_better stays 0.
      target->num_better = g->num_better + g->num;
    } else if (q - max_dist > min_value) {
      // A new best quality moves the distance limit: q 200 with max_dist 50 raises the minimum to
      // 150 and frees the groups below. The new group survives, its quality being no lower than
      // that limit.
      raise_min(q - max_dist);
    }
  }

  TeraCandGroup* lowest = groups;
  // The lowest group goes as a whole once enough candidates are better. With num_cands 10, a
  // lowest group of 3 stays while 9 are better, 12 in all, and goes when the tenth arrives.
  if (lowest && lowest->num_better >= static_cast<uint32_t>(num_cands > 0 ? num_cands : 1)) {
    best_rejected = lowest->qual;
    groups = lowest->next;
    // Candidates may still join the new lowest group, but nothing below it is accepted any more.
    min_value = groups ? groups->qual : best_rejected + 1;
    bool lost = lowest == target;
    free_group(lowest);
    // Only after limits were bypassed (add_cand_group, a changed limit) can this be the
    // candidate's own group; the caller must not keep it then.
    if (lost) return 0;
  }
  lowest = groups;
  if (lowest && !(flags & TERA_RESULT_COMPRESS_MODE) &&
      lowest->num > static_cast<uint32_t>(biggest_group > 0 ? biggest_group : 0)) {
    // Closes a quality whose group has outgrown biggest_group: the group stays, but further
    // candidates at its quality are refused. With a limit of 10000 this happens at candidate
    // 10001.
    min_value = lowest->qual + 1;
    best_rejected = lowest->qual;
  }
  return 1;
}

int TeraResult::add(int q, int entry) {
  // Tested first so that a refused entry costs no allocation.
  if (q >= min_value)
    add(q, TeraCand::create_entry_cand(entry));
  else
    note_rejected(q);
  return 0;
}

// Takes the candidates but not `g`, which stays the caller's and is left empty; a refused group
// keeps its candidates. The minimum and max_dist apply here, while num_cands and biggest_group do
// not.
int TeraResult::add_cand_group(TeraCandGroup* g) {
  if (!g) return ace_error(__FILE__, __LINE__, "g", -1, 0);
  int q = g->qual;
  if (q < min_value) {
    note_rejected(q);
    return 0;
  }
  if (!g->cands) return 0;
  if (flags & TERA_RESULT_HIGH_FIRST) low_first();
  // Finds the end of the incoming list for the splice while noting frequent and collection
  // candidates. `num` must match the list, since the counts below are taken from it.
  TeraCand* tail = g->cands;
  for (TeraCand* c = g->cands;; c = c->next) {
    if (c->is_frequent() && q > frequent_max) frequent_max = q;
    if (c->flags & TERA_CAND_COLLECTION) flags |= TERA_RESULT_HAS_COLLECTIONS;
    tail = c;
    if (!c->next) break;
  }
  uint32_t n = g->num;

  TeraCandGroup* prev = nullptr;
  TeraCandGroup* cur = groups;
  while (cur && cur->qual < q) {
    cur->num_better += n;
    prev = cur;
    cur = cur->next;
  }
  if (cur && cur->qual == q) {
    // The incoming candidates go ahead of those already there. num_better of this group does not
    // change, as nothing better was added.
    tail->next = cur->cands;
    cur->cands = g->cands;
    cur->num += n;
    g->cands = nullptr;
    g->num = 0;
    return 4;
  }
  TeraCandGroup* ng = new TeraCandGroup(q);
  ng->cands = g->cands;
  ng->num = n;
  // Emptied so that deleting `g` does not free candidates that now belong to this result.
  g->cands = nullptr;
  g->num = 0;
  ng->next = cur;
  int rc;
  if (prev) {
    prev->next = ng;
    rc = 3;
  } else {
    groups = ng;
    rc = cur ? 2 : 1;
  }
  if (cur) {
    ng->num_better = cur->num_better + cur->num;
  } else if (q - max_dist > min_value) {
    raise_min(q - max_dist);
  }
  return rc;
}

int TeraResult::high_first() {
  if (!(flags & TERA_RESULT_HIGH_FIRST)) {
    // Comparing the first two groups avoids turning a list that already runs the right way.
    // num_better does not depend on list order, so nothing is recounted.
    if (groups && groups->next && groups->qual < groups->next->qual)
      groups = reverse_groups(groups);
    flags |= TERA_RESULT_HIGH_FIRST;
  }
  return 0;
}

int TeraResult::low_first() {
  if (flags & TERA_RESULT_HIGH_FIRST) {
    if (groups && groups->next && groups->qual > groups->next->qual)
      groups = reverse_groups(groups);
    flags &= ~static_cast<uint32_t>(TERA_RESULT_HIGH_FIRST);
  }
  return 0;
}

// Takes the 255 group apart and adds each candidate again, at 255 when its shown string equals the
// query's and at 254 otherwise.
int TeraResult::force_exact() {
  low_first();
  TeraCandGroup* list = groups;
  groups = nullptr;
  if (!list) return 0;
  // The minimum must let 254 in, or the inexact candidates would be freed instead of moved.
  if (min_value > 254) min_value = 254;
  if (best_rejected > 253) best_rejected = 253;
  // Makes room so that the split does not push groups out: 50 becomes 150, 300 becomes 600.
  num_cands = num_cands <= 100 ? num_cands + 100 : num_cands * 2;
  // With a distance of 0, the first exact candidate at 255 would raise the minimum to 255 and
  // remove the 254 group.
  if (max_dist < 1) max_dist = 1;

  TeraCandGroup* top = last_group(list);
  if (top->qual != 255) top = nullptr;
  uint32_t moved_out = top ? top->num : 0;
  TeraCandGroup** link = &groups;
  for (TeraCandGroup* g = list; g && g != top;) {
    TeraCandGroup* next = g->next;
    // The candidates of the top group are about to come back through `add`, which counts each of
    // them again; without the subtraction they would count twice.
    g->num_better -= moved_out;
    g->next = nullptr;
    *link = g;
    link = &g->next;
    g = next;
  }
  int moved = 0;
  if (top) {
    // The query is shown like a candidate so that an empty query matches an empty candidate.
    const char* want =
        query_string ? (*query_string ? query_string : kTeraBlankString) : kTeraUndefString;
    // Taken out before the group is deleted, because its destructor frees whatever it still holds.
    TeraCand* c = tera_lists::detach_cand_list(top);
    delete top;
    while (c) {
      TeraCand* next = c->next;
      c->next = nullptr;
      bool exact = std::strcmp(c->shown_string(), want) == 0;
      if (!exact) moved++;
      add(exact ? 255 : 254, c);
      c = next;
    }
  }
  best_rejected = 0;
  return moved;
}

int TeraResult::get_num_cands() const {
  const TeraCandGroup* lowest = lowest_group(groups);
  // The lowest group's own candidates plus those better than it are the total, so no candidate
  // list is walked.
  return lowest ? static_cast<int>(lowest->num_better + lowest->num) : 0;
}

int64_t TeraResult::get_num_infos() const {
  int64_t sum = 0;
  for (const TeraCandGroup& g : group_list()) sum += g.get_num_infos();
  return sum;
}

int TeraResult::get_max_value() const {
  if (!groups) return 0;
  if (!groups->next || groups->qual > groups->next->qual) return groups->qual;
  return last_group(groups)->qual;
}

int TeraResult::get_max_value_with_hitlist() const {
  int best = 0;
  for (const TeraCandGroup& g : group_list()) {
    // Groups whose candidates all have num 0 are passed over. High first, the first group left is
    // the best and ends the search.
    if (std::none_of(g.begin(), g.end(), [](const TeraCand& c) { return c.num != 0; })) continue;
    if (flags & TERA_RESULT_HIGH_FIRST) return g.qual;
    if (g.qual > best) best = g.qual;
  }
  return best;
}

// Reads the head group, which is the lowest while the result is being filled and the best after
// `high_first`.
uint32_t TeraResult::get_first_info() const {
  if (!groups || !groups->cands || groups->cands->num == 0 || !groups->cands->infos)
    return 0xFFFFFFFFu;
  return groups->cands->infos[0];
}

bool TeraResult::has_special_cands_only() const {
  // Looks for one candidate that has a num and is not frequent; an empty result therefore gives
  // true.
  return !find_any([](int, const TeraCand* c) { return c->num != 0 && !c->is_frequent(); });
}

TeraCandGroup* TeraResult::get_best_group() const {
  return flags & TERA_RESULT_HIGH_FIRST ? groups : last_group(groups);
}

TeraCand* TeraResult::get_best_cand() const {
  TeraCandGroup* g = get_best_group();
  return g ? g->cands : nullptr;
}

TeraCand* TeraResult::get_cand(const char* text, int q) const {
  return find_any([&](int qual, const TeraCand* c) {
    // A q of 0 matches at any quality, and the first match in list order is returned.
    return (q == 0 || qual == q) && same_text(c->string, text);
  });
}

// Leaves both results high first. Within a group the order of candidates does not matter: each of
// this result's must have an equal in the other, which with equal counts is a full comparison as
// long as a group holds no duplicates.
bool TeraResult::equal_cands(TeraResult* other) {
  if (!other) return false;
  high_first();
  other->high_first();
  TeraCandGroup* a = groups;
  TeraCandGroup* b = other->groups;
  for (; a && b; a = a->next, b = b->next) {
    if (a->qual != b->qual || a->num != b->num) return false;
    for (const TeraCand& c : *a) {
      const auto same = [&c](const TeraCand& d) { return TeraCand::equals(&c, &d) != 0; };
      if (std::none_of(b->begin(), b->end(), same)) return false;
    }
  }
  return !a && !b;
}

// Walks with a pointer to the link rather than to the node, so the head needs no special case; a
// group left empty is removed too.
int TeraResult::remove_no_info_cands() {
  for (TeraCandGroup** link = &groups; *link;) {
    TeraCandGroup* g = *link;
    for (TeraCand** cl = &g->cands; *cl;) {
      TeraCand* c = *cl;
      if (c->num == 0) {
        *cl = c->next;
        delete c;
        g->num--;
      } else {
        cl = &c->next;
      }
    }
    if (!g->cands) {
      *link = g->next;
      free_group(g);
    } else {
      link = &g->next;
    }
  }
  // The counts of lower groups, wherever they stand in the list.
  recount();
  return 0;
}

// Turns every listed id into an unresolved candidate of its own, in the same place in the group.
// Ids 4 and 9 become entries 4 and 9, both without a string, and the old candidate is freed.
int TeraResult::expand() {
  for (TeraCandGroup** link = &groups; *link;) {
    TeraCandGroup* g = *link;
    TeraCand* old = tera_lists::detach_cand_list(g);
    TeraCand** tail = &g->cands;
    while (old) {
      TeraCand* next = old->next;
      const uint32_t* ids;
      int n = old->get(&ids);
      if (old->num == 0) {
        delete old;
      } else if (!ids) {
        // Already unresolved: kept as it is.
        old->next = nullptr;
        *tail = old;
        tail = &old->next;
        g->num++;
      } else {
        for (int i = 0; i < n; i++) {
          TeraCand* e = TeraCand::create_entry_cand(static_cast<int>(ids[i]));
          *tail = e;
          tail = &e->next;
          g->num++;
        }
        delete old;
      }
      old = next;
    }
    if (!g->cands) {
      *link = g->next;
      free_group(g);
    } else {
      link = &g->next;
    }
  }
  recount();
  // The ids are entry numbers again, so the result no longer counts as resolved.
  flags &= ~static_cast<uint32_t>(TERA_RESULT_RESOLVED);
  return 0;
}

int TeraResult::add_query(TeraQuery* q, int replace) {
  if (!query) {
    query = q;
    return 0;
  }
  if (!replace) {
    // The caller's reference was handed over even though the query is not used, so it is dropped
    // here.
    if (q) q->unref();
    return -1;
  }
  query->unref();
  query = q;
  return 0;
}

TeraQuery* TeraResult::detach_query() {
  TeraQuery* q = query;
  query = nullptr;
  return q;
}

void TeraResult::set_incr_shift(uint32_t shift) {
  for (TeraCand& c : writable_cands()) c.incr_shift = shift;
}

void TeraResult::truncate_query(char c) {
  if (!query_string) return;
  const char* at = std::strchr(query_string, c);
  // Writes by index through query_string, because strchr on the const pointer yields no writable
  // one. Text before the first `c` remains.
  if (at && c) query_string[at - query_string] = '\0';
}

int TeraResult::set_alias_overlap(int p) {
  if (p < 0 || p > 100) return -1;
  // Relaxed order is enough, as no other data is published along with the number. A value outside
  // 0 to 100 leaves the old one in place.
  alias_overlap.store(p, std::memory_order_relaxed);
  return 0;
}

int TeraResult::get_alias_overlap() {
  return alias_overlap.load(std::memory_order_relaxed);
}

void TeraResult::turn_group_lists() {
  for (TeraCandGroup* g = groups; g; g = g->next) g->cands = tera_lists::reverse(g->cands);
}

int TeraResult::randomize_groups(int type) {
  if (type == 2) {
    ACE_TRACE(seed_trace, "SEQUENCING_RANDOM_SEED");
    // srand reseeds the generator for the whole process, not just for this result.
    std::srand(static_cast<unsigned>(AceTracer::load(seed_trace)));
  } else if (type != 1) {
    return 0;
  }
  std::vector<TeraCand*> a;
  for (TeraCandGroup* g = groups; g; g = g->next) {
    if (g->num < 2) continue;
    a.clear();
    for (TeraCand* c = g->cands; c; c = c->next) a.push_back(c);
    uint32_t n = static_cast<uint32_t>(a.size());
    if (type == 1) {
      uint32_t k = tera_rand(n);
      if (k == 0) continue;
      // Moves the start of the list: a b c d with k 1 becomes b c d a.
      std::rotate(a.begin(), a.begin() + k, a.end());
      g->cands = link_list(a);
    } else {
      TeraCand* head = nullptr;
      for (uint32_t i = n; i >= 1; i--) {
        uint32_t k = tera_rand(i);
        // Puts the picked candidate in front of the list built so far and fills its slot with the
        // last one still unpicked. From A B C, picking index 0 takes A and leaves C B. The first
        // pick gets a null `next` and so ends the list.
        a[k]->next = head;
        head = a[k];
        a[k] = a[i - 1];
      }
      g->cands = head;
    }
  }
  return 0;
}

int TeraResult::sort_entries(int (*compare)(const TeraCand*, const TeraCand*, void*),
                             void* context) {
  if (!compare) return ace_error(__FILE__, __LINE__, "compare", -1, -1);
  std::vector<TeraCand*> a;
  for (TeraCandGroup* g = groups; g; g = g->next) {
    if (g->num < 2) continue;
    a.clear();
    for (TeraCand* c = g->cands; c; c = c->next) a.push_back(c);
    // Pointers are sorted and then relinked, so no candidate is copied. Stability keeps list order
    // among candidates that `compare` calls equal.
    std::stable_sort(a.begin(), a.end(), [&](const TeraCand* x, const TeraCand* y) {
      return compare(x, y, context) < 0;
    });
    g->cands = link_list(a);
  }
  return 0;
}

int TeraResult::sort_entries(bool clear) {
  // `num` serves as a bucket number: refuse the whole call before anything changes. A
  // candidate with an inline id (num -1) goes with the 0s, the value `clear` gives it.
  auto bucket = [](const TeraCand* c) { return c->is_inline() ? 0 : c->num; };
  for (const TeraCand& c : *this)
    if (bucket(&c) < 0 || bucket(&c) > 255)
      return ace_error(__FILE__, __LINE__, "0 <= num < 256", -1, -1);
  // Shared by the groups in turn, so the vectors keep their capacity from one group to the next.
  std::vector<TeraCand*> buckets[256];
  for (TeraCandGroup* g = groups; g; g = g->next) {
    for (TeraCand* c = g->cands; c;) {
      TeraCand* next = c->next;
      buckets[bucket(c)].push_back(c);
      c = next;
    }
    g->cands = nullptr;
    g->num = 0;
    TeraCand** tail = &g->cands;
    uint32_t limit = static_cast<uint32_t>(biggest_group > 0 ? biggest_group : 0);
    // Reads the buckets from high to low, each in its old list order. With biggest_group 2, the
    // nums 7, 3, 7, 0 leave both 7s in their order, and the other two are freed.
    for (int v = 255; v >= 0; v--) {
      for (TeraCand* c : buckets[v]) {
        // The test on `cands` keeps one candidate even when the limit is 0, so no group that had
        // candidates ends up empty.
        if (g->num >= limit && g->cands) {
          delete c;
          continue;
        }
        if (clear && (c->infos || c->is_inline())) c->num = 0;
        c->next = nullptr;
        *tail = c;
        tail = &c->next;
        g->num++;
      }
      // Without this the next group would link these candidates again, including those just freed.
      buckets[v].clear();
    }
  }
  // Groups may have shrunk, so the num_better of those below them is out of date.
  recount();
  return 0;
}
