/*
 * Keeps an index of entry texts that can be searched while entries are still being added. Appends
 * go into tries in shared memory and into tables that tie reversed, phonetic and alias forms to an
 * entry's terminal node, the internal id these parts exchange. A lookup walks transition caches,
 * which copy trie states into packed slots when first asked for, and then turns terminal nodes
 * into external ids. With a full cache, or in a live walk without a record, it builds private
 * caches instead. Unreadable states raise a per-thread counter that lookups compare before and
 * after a walk. Snapshot calls visit the parts in one fixed order.
 */
#include "kernel/tera/index/tera_auto_instant.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// The "nothing" value in several roles: a failed `place`, a position with no state waiting to be
// written, a failed trie insert, and an entry without a first external id.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// What a position never handed out, or a read without a cache, gives: no token, no transition,
// no entry to follow.
const TeraAutoTrans kEmptySlot{0, 0, 0, kNone};

AceReporter* verbose_reporter() {
  return ace_instant_verbose() ? AceReporter::use_default() : nullptr;
}

// Holds the writer lock unless this process's handle holds it already (a creating handle
// holds it until commit). A plain pointer to the memory it locked rather than an optional
// lock, which g++ cannot see initialised on every path to its destructor.
class WriterScope {
 public:
  explicit WriterScope(AceFileMapMem* memory) {
    // `locked_` is set only when this scope took the lock itself, so the destructor leaves a lock
    // taken elsewhere alone. That lets scopes nest: `append_phonetic` opens one inside the scope
    // of `append_entry`, and the lock stays held until the outer one ends.
    if (memory && !memory->holds_writer_lock() && memory->lock_writer() == 0) locked_ = memory;
  }
  ~WriterScope() {
    if (locked_) locked_->unlock_writer();
  }
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

 private:
  AceFileMapMem* locked_ = nullptr;  // the memory whose lock this scope took
};

using TransCache = TeraAutoInstantData::InstantTransCache;

// The caches this thread holds for reading, and the failures it met.
struct HeldCaches {
  // A fixed array, so noting a lock needs no allocation. A `ReadScope` takes at most 4 caches, so
  // 16 leaves room for four nested scopes of four different caches each.
  static constexpr int kMax = 16;
  TransCache* caches[kMax];
  int count = 0;
  // Only counts up and is not reset between lookups. A caller reads it before and after a walk and
  // compares; being per thread, it leaves out failures met by other threads.
  uint64_t failures = 0;

  bool holds(const TransCache* cache) const {
    return std::find(caches, caches + count, cache) != caches + count;
  }
};
thread_local HeldCaches held_caches;

}  // namespace

// ---- transition cache ------------------------------------------------------------------------

TransCache::ReadScope::ReadScope(std::initializer_list<InstantTransCache*> caches) {
  HeldCaches& held = held_caches;
  // Null pointers, repeats in the list and caches this thread already holds are left out. The last
  // matters most: a thread must not lock a `std::shared_mutex` again that it already owns, and
  // nested scopes name the same caches.
  for (InstantTransCache* c : caches)
    if (c && !held.holds(c) && count_ < 4 &&
        std::find(taken_, taken_ + count_, c) == taken_ + count_)
      taken_[count_++] = c;
  // One order for every thread: no two lookups hold one cache each and wait for the other's.
  std::sort(taken_, taken_ + count_, std::less<InstantTransCache*>());
  // Checked before the first lock is taken. A constructor that throws gets no destructor call, so
  // a lock taken earlier would stay held.
  if (held.count + count_ > HeldCaches::kMax)
    throw AceException("too many transition caches held by one thread");
  for (int k = 0; k < count_; ++k) {
    taken_[k]->lock_.lock_shared();
    held.caches[held.count++] = taken_[k];
  }
}

TransCache::ReadScope::~ReadScope() {
  HeldCaches& held = held_caches;
  // Releases only what this scope took, last first, and closes the gap in the thread's list. With
  // held caches A, B, C and B released, C moves down to the second place and the count drops to 2.
  // A cache held by an outer scope stays locked and listed.
  for (int k = count_ - 1; k >= 0; --k) {
    taken_[k]->lock_.unlock_shared();
    for (int h = held.count - 1; h >= 0; --h)
      if (held.caches[h] == taken_[k]) {
        std::copy(held.caches + h + 1, held.caches + held.count, held.caches + h);
        --held.count;
        break;
      }
  }
}

uint64_t TransCache::thread_failures() {
  return held_caches.failures;
}

// The overflow table gets its full capacity here, so it does not grow while readers use it, and
// its bytes count from the start. The trie must outlive the cache, which keeps a plain pointer to
// it and reads it each time a state is written.
TransCache::InstantTransCache(TeraInstantTrie* trie, size_t budget)
    : trie_(trie), overflow_(trie->overflow_capacity, 0), budget_(budget) {
  bytes_.store(overflow_.size() * sizeof(uint32_t), std::memory_order_relaxed);
  new_block();
  // The root has base 0 and its terminal (the empty string) at token 0: position 0.
  (void)place(0);  // a new cache's root takes position 0 whatever it holds
}

// Appends a block of zeroed slots and moves the fill position to its start; what was left in the
// block before stays unused. With one block present, the new one starts at position `kBlockSlots`.
// The slots have an allocation of their own, so slot pointers handed out earlier remain valid.
void TransCache::new_block() {
  Block b;
  b.slots.reset(new TeraAutoTrans[kBlockSlots]());
  b.base_used.assign(kBlockSlots, 0);
  // A position's pending word has three meanings: `kNone` when nothing waits there, `kFailed` when
  // the state cannot be read, and otherwise the trie node whose transitions are still to be
  // written.
  b.pending.assign(kBlockSlots, kNone);
  blocks_.push_back(std::move(b));
  bytes_.fetch_add(kBlockBytes, std::memory_order_relaxed);
  fill_ = static_cast<uint32_t>(blocks_.size() - 1) * kBlockSlots;
}

// Two counters, for two readers: `failures_` belongs to the cache and is shared by its threads,
// hence atomic, while the thread's own count tells one lookup whether its walk was complete.
void TransCache::count_failure() {
  failures_.fetch_add(1, std::memory_order_relaxed);
  ++held_caches.failures;
}

// Reserves slots for trie state `s` without writing them, and returns its position, which is base
// plus first token. Siblings come in ascending token order, so `d` ends up as the lowest token and
// `m` as the highest. `kNone` means that the state has no visible transition. It changes the fill
// position and the block tables, so on a shared cache it must run under the exclusive lock.
uint32_t TransCache::place(uint32_t s) {
  uint8_t d = 0;
  int start = trie_->get_transition_start_node(s, &d);
  if (start < 0) return kNone;
  uint32_t m = d;
  for (int q = trie_->get_sibling_index(static_cast<uint32_t>(start)); q >= 0;
       q = trie_->get_sibling_index(static_cast<uint32_t>(q)))
    m = trie_->nodes().get_ref(static_cast<uint32_t>(q))->token;

  uint32_t block_start = static_cast<uint32_t>(blocks_.size() - 1) * kBlockSlots;
  uint32_t off = fill_ - block_start;
  uint32_t p = 0;
  // The lowest base is chosen whose first slot does not lie before the fill position. With `off`
  // 10 and `d` 4 that is base 6, whose first slot is 10; if base 6 is taken, base 7 is tried. With
  // `off` 3 and `d` 4 the subtraction would go below zero, so the search starts at base 1, base 0
  // belonging to the block's first state.
  if (off > 0) {
    // Every slot base + t of the state lies at or behind the fill position, and no two states
    // share a base: a slot holding t at base + t belongs to the state of that base only.
    p = off > d + 1u ? off - d : 1;
    while (p < kBlockSlots && blocks_.back().base_used[p]) ++p;
  }
  // Any origin + token a walk computes must stay inside the block.
  if (p + 256 > kBlockSlots) {
    new_block();
    block_start = fill_;
    p = 0;
  }
  Block& b = blocks_.back();
  b.base_used[p] = 1;
  // Recorded at the state's position, not at its base, because the position is what parents store
  // and what walks ask `get_base` for.
  b.pending[p + d] = s;
  // The next state starts behind the highest slot of this one. With base 6 and tokens 4 and 9, the
  // slots 10 and 15 are used and the fill position becomes 16; the gap between them is not used
  // again.
  fill_ = block_start + p + m + 1;
  return block_start + p + d;
}

// Keeps the failed mark in place, so that each later visit counts as a failure too. The slot alone
// would not tell: its token 0 looks the same as a final marker, and only the counter shows that
// the walk was cut short.
void TransCache::fail(uint32_t position) {
  *slot(position) = kEmptySlot;
  pending_at(position) = kFailed;
  count_failure();
}

// Copies the transitions of node `s` into the slots reserved by `place`, then reserves places for
// the children. It needs the exclusive lock on a shared cache. False leaves none of this state's
// slots filled, and the caller marks the position failed.
bool TransCache::write(uint32_t position, uint32_t s) {
  uint8_t d = 0;
  int start = trie_->get_transition_start_node(s, &d);
  if (start < 0) return false;
  // `position` is base plus first token, so taking `d` off gives the base again: position 10 with
  // first token 4 has base 6. The first token must therefore still be the one `place` saw.
  TeraAutoTrans* base = slot(position - d);
  TeraAutoTrans* last =
      trie_->create_trans(static_cast<uint32_t>(start), base, &overflowCount, overflow_.data());
  if (!last) {
    // Never leave a half-written state: only slots holding t at base + t are this state's.
    for (uint32_t t = d; t < 256; ++t)
      if (base[t].token == t && (t > 0 || d == 0)) base[t] = TeraAutoTrans{0, 0, 0, 0};
    return false;
  }
  // Children are placed now (their slots reserved) and written when first asked for.
  for (uint32_t t = d, steps = 0; steps < 256; ++steps) {
    TeraAutoTrans& tr = base[t];
    // After `create_trans` a transition's `nextState` is still a trie node and is replaced by the
    // child's cache position. The final marker, token 0, keeps its value: `resolve_cand` reads the
    // terminal node from there to fetch the ids.
    if (t != 0) {
      uint32_t child = place(tr.nextState);
      if (child == kNone) {
        // A visible inner node without visible children is damage: a state that fails.
        child = place_failed();
      }
      // place may have added a block: `base` stays valid, blocks never move.
      tr.nextState = child;
    }
    // 0 ends the chain. A next token that does not ascend ends it as well, so a damaged chain
    // cannot send the loop back over children already placed, whose `nextState` is no longer a
    // trie node.
    if (tr.nextToken == 0 || tr.nextToken <= t) break;
    t = tr.nextToken;
  }
  return true;
}

// Reserves one slot for a child that could not be placed, and returns its position. The parent's
// transition thus leads to a valid position, and the failure is counted when a walk steps there,
// not when the parent is written. Walks that do not take that transition are unaffected.
uint32_t TransCache::place_failed() {
  uint32_t block_start = static_cast<uint32_t>(blocks_.size() - 1) * kBlockSlots;
  uint32_t p = fill_ - block_start;
  while (p < kBlockSlots && blocks_.back().base_used[p]) ++p;
  if (p + 256 > kBlockSlots) {
    new_block();
    block_start = fill_;
    p = 0;
  }
  blocks_.back().base_used[p] = 1;
  blocks_.back().pending[p] = kFailed;
  blocks_.back().slots[p] = kEmptySlot;
  fill_ = block_start + p + 1;
  return block_start + p;
}

// Writes a waiting state on behalf of a reader. The shared locks are dropped meanwhile, so another
// thread may change the cache in between; callers must read slots again afterwards, as `get_base`
// does. The thread's list of held caches is left as it is, since the same locks are held again on
// return.
void TransCache::write_pending(uint32_t position) {
  HeldCaches& held = held_caches;
  // Waiting for the exclusive lock while holding any shared one could wait on a lookup that
  // waits on this one: every held cache is let go first and taken back in the scopes' order.
  const int count = held.count;
  TransCache* caches[HeldCaches::kMax];
  std::copy(held.caches, held.caches + count, caches);
  for (int k = count - 1; k >= 0; --k) caches[k]->lock_.unlock_shared();
  {
    // This block ends before the shared locks are taken back, which releases the exclusive lock
    // first. The same thread asking for `lock_` shared while still owning it exclusively would
    // block itself.
    std::unique_lock<std::shared_mutex> exclusive(lock_);
    // Another lookup may have written it meanwhile.
    uint32_t s = pending_at(position);
    if (s == kFailed) {
      count_failure();
    } else if (s != kNone) {
      // Cleared before writing, since a written state has nothing waiting; `fail` sets the mark
      // again when `write` cannot finish.
      pending_at(position) = kNone;
      if (!write(position, s)) fail(position);
    }
  }
  std::sort(caches, caches + count, std::less<TransCache*>());
  for (int k = 0; k < count; ++k) caches[k]->lock_.lock_shared();
}

// Each step of a walk comes through here. A position outside the blocks gives the empty slot
// without counting a failure, a failed one counts each time, and a waiting one is written first.
// For a cache shared between threads the caller must hold a `ReadScope` on it, because `pending`
// and the slots are read here without a lock of their own.
const TeraAutoTrans* TransCache::get_base(uint32_t position) {
  if (position >= positions()) return &kEmptySlot;
  uint32_t s = pending_at(position);
  if (s == kFailed)
    count_failure();
  else if (s != kNone)
    write_pending(position);
  return slot(position);
}

// Small counters stand in the slot itself; from `overflow_start` on, the value is an index into
// the overflow table. If `overflow_start` were 60000, counter 59999 would mean 59999 and counter
// 60003 would mean `overflow_[3]`. An index not yet filled counts as a failure, because the 0
// returned is also a valid counter.
int TransCache::get_suffix_value(const TeraAutoTrans* slot) {
  uint32_t v = slot->counter;
  if (v < trie_->overflow_start) return static_cast<int>(v);
  uint32_t k = v - trie_->overflow_start;
  if (k < overflowCount) return static_cast<int>(overflow_[k]);
  count_failure();
  return 0;
}

// Follows a token string from the root and returns the position of its final state, or -1 when it
// is null, empty or not an entry. Each step gets the origin from the state's first token: a state
// at position 40 whose slot holds token 5 has origin 35, so token 9 is looked up at 44 and must be
// found there.
int TransCache::consume_tokens(const char* tokens) {
  if (!tokens || !*tokens) return -1;
  uint32_t state = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); *p; ++p) {
    const TeraAutoTrans* first = get_base(state);
    const TeraAutoTrans* tr = get_base(state - first->token + *p);
    if (tr->token != *p) return -1;
    state = tr->nextState;
  }
  // Being able to follow all tokens is not enough, as a mere prefix of an entry can be followed
  // too. Token 0 at the state's position says that an entry ends here, and the range check keeps
  // out the empty slot given for positions outside the cache.
  return get_base(state)->token == 0 && state < positions() ? static_cast<int>(state) : -1;
}

void TransCache::print(AceReporter* reporter, uint32_t state, int depth) {
  AceReporter* r = AceReporter::of(reporter);
  if (state == 0 && depth == 0) r->printf("[TRANS_CACHE] *** show tree ***\n");
  // Depth is bounded by the longest path, so a cycle in damaged data cannot make the recursion
  // endless. Printing goes through `get_base` and therefore writes the states it visits into the
  // cache.
  if (depth > static_cast<int>(trie_->get_longest_path()) + 1) return;
  const TeraAutoTrans* first = get_base(state);
  uint32_t origin = state - first->token;
  std::string indent(static_cast<size_t>(2 * depth), ' ');
  for (uint32_t t = first->token, steps = 0; steps < 256; ++steps) {
    const TeraAutoTrans* tr = get_base(origin + t);
    if (tr->token != t) break;
    r->printf("[TRANS_CACHE] %s %2u %u\n", indent.c_str(), tr->token, tr->counter);
    if (t != 0) print(r, tr->nextState, depth + 1);
    if (tr->nextToken <= t) break;
    t = tr->nextToken;
  }
}

// ---- instant automaton data ------------------------------------------------------------------

TeraAutoInstantData::TeraAutoInstantData(const TeraMap* map, AceFileMapMem* memory)
    : TeraAutoDataInterface(map), trie(memory) {}

// Frees the caches whose records were not cleaned. `own_caches_` is the owner; `transCache` merely
// points at one of them.
TeraAutoInstantData::~TeraAutoInstantData() {
  for (InstantTransCache* cache : own_caches_) delete cache;
}

namespace {

// The cache of a record when this object made it (and still owns it); null for a null word and
// for a pointer of anyone else, which is never followed.
TeraAutoInstantData::InstantTransCache* own_cache(
    void* word, const std::vector<TeraAutoInstantData::InstantTransCache*>& own) {
  if (!word) return nullptr;
  for (TeraAutoInstantData::InstantTransCache* cache : own)
    if (cache == word) return cache;
  ace_error(__FILE__, __LINE__, "record's cache pointer is one of this index's caches", -1, 0);
  return nullptr;
}

}  // namespace

// Returns the terminal node as a signed number with -1 for failure, so nodes above 0x7FFFFFFF,
// which would turn negative, are refused as well.
int TeraAutoInstantData::append_entry(uint32_t id, const char* tokens, bool* added) {
  uint32_t node = trie.insert(tokens, id, added);
  return node == kNone || node > 0x7FFFFFFFu ? -1 : static_cast<int>(node);
}

char* TeraAutoInstantData::get_string(uint32_t id, AceAttach* arena) {
  int node = trie.get_node_index_by_id(id);
  return node < 0 ? nullptr : get_string_by_index(static_cast<uint32_t>(node), arena);
}

// Goes from external id to path index by way of the token string: the node is spelled out from the
// trie, and walking that string through the cache adds up its counters. The path index belongs to
// the active record, unlike the terminal node, so -1 is returned when there is no cache.
int TeraAutoInstantData::get_internal_id_by_cache(uint32_t id) {
  int node = trie.get_node_index_by_id(id);
  if (node < 0 || !transCache) return -1;
  InstantTransCache::ReadScope reading({transCache});
  AceAttach arena;
  char* tokens = trie.get_string_by_index(static_cast<uint32_t>(node), &arena);
  if (!tokens) return -1;
  return get_token_path_index(reinterpret_cast<const unsigned char*>(tokens));
}

// Reads the trie directly and works without a transition cache. `*ids` is null whenever 0 is
// returned.
uint32_t TeraAutoInstantData::get_infos_for_token_string(const char* tokens, uint32_t** ids,
                                                         AceAttach* arena) {
  *ids = nullptr;
  int node = trie.get_node_index(tokens);
  if (node < 0) return 0;
  uint32_t n = 0;
  *ids = trie.get_id_array(static_cast<uint32_t>(node), &n, arena);
  return *ids ? n : 0;
}

// Without an active cache the caller still gets a readable slot, and the read is counted as a
// failure of this thread. `check_walk` then rejects the whole lookup, which would otherwise look
// like one that found nothing.
const TeraAutoTrans* TeraAutoInstantData::get_base(uint32_t i) const {
  if (!transCache) {
    no_cache_reads_.fetch_add(1, std::memory_order_relaxed);
    ++held_caches.failures;
    return &kEmptySlot;
  }
  return transCache->get_base(i);
}

int TeraAutoInstantData::get_index(const TeraAutoTrans* slot) const {
  return transCache ? transCache->get_suffix_value(slot) : 0;
}

// Exact match by one trie lookup, for use when no record is active. Returns 1 for a match, 0 for
// none and -1 for a null result. The query is added before the lookup, so a result without a match
// still carries it.
int TeraAutoInstantData::exact_stateless(TeraResult* result, int options) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  TimerScope section("AUTO_EXACT_STATELESS");
  const bool no_glob = (options & TeraEval::NO_GLOB) != 0;
  const char* query = result->query_string ? result->query_string : "";
  result->add_query(
      tera_make_query<TeraStandardQuery>(query, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                                         text_map(), no_glob ? TeraEval::NO_GLOB : 0),
      1);
  AceAttach* arena = &result->arena.arena;
  unsigned char* tokens = text_map()->convert(query, no_glob, arena);
  int node = tokens ? trie.get_node_index(reinterpret_cast<const char*>(tokens)) : -1;
  if (node < 0) return 0;
  uint32_t n = 0;
  uint32_t* ids = trie.get_id_array(static_cast<uint32_t>(node), &n, arena);
  if (!ids || n == 0) return 0;
  char* text = text_map()->convert_reverse(tokens, arena);
  TeraCand* cand =
      n == 1 ? new TeraCand(ids[0], text) : new TeraCand(static_cast<int>(n), ids, text);
  result->add(255, cand);
  // The ids from the trie are external ids already, so the candidate needs no pass through
  // `resolve`, and `exact` returns right after this call.
  result->flags |= TERA_RESULT_RESOLVED;
  return 1;
}

// Finds the ids for a candidate's shown text in the active record. The read scope stays open past
// `consume_tokens`, because the final slot is read through `get_base` afterwards. A text that is
// not an entry leaves the candidate with no ids and still returns 0.
int TeraAutoInstantData::resolve_cand(TeraCand* cand, AceAttach* arena) {
  if (!cand || !arena) return -1;
  if (!transCache) return ACE_ERROR("transCache != nullptr (an active snapshot)", -1, -1);
  // Sized by the text's bytes: a token may take several bytes of UTF-8.
  std::string text = cand->shown_string();
  // Keeps what stands before the first '|': "foo|bar" has size 7 and the bar at 3, so "foo"
  // remains. Without one, `find` gives `npos`, the largest value, and `min` keeps the full size.
  text.resize(std::min(text.size(), text.find('|')));
  AceAttach scratch;
  unsigned char* tokens = text_map()->convert(text.c_str(), true, &scratch);
  InstantTransCache::ReadScope reading({transCache});
  int state = transCache->consume_tokens(reinterpret_cast<const char*>(tokens));
  uint32_t n = 0;
  uint32_t* ids = nullptr;
  if (state >= 0)
    ids = trie.get_id_array(get_base(static_cast<uint32_t>(state))->nextState, &n, arena);
  if (ids && n == 1) return cand->set_info(ids[0]) < 0 ? -1 : 0;
  cand->set_info(ids ? static_cast<int>(n) : 0, ids);
  return 0;
}

// The record holds the trie's part first and then one pointer word for the cache, null until the
// first activation. Create, activate and clean must go over them in this order, and each adds 2 to
// its count for the pointer.
int TeraAutoInstantData::create_snapshot(SnapshotIter* iter) const {
  int n = trie.create_snapshot(iter);
  iter->append_pointer(nullptr);
  if (AceReporter* r = verbose_reporter())
    r->printf("[IU_VERBOSE] Create TeraAutoInstantData::transCache = %p\n", nullptr);
  return n + 2;
}

// Attaches the trie to a record and finds or makes the cache that belongs to it. A pointer that is
// not in `own_caches_` is treated like a null one: it is not followed, and a new cache takes its
// place in the record.
int TeraAutoInstantData::activate_snapshot(SnapshotIter* iter) {
  // Without a record only the trie is activated; `transCache` keeps its value, while the count
  // still includes the pointer's 2.
  if (!iter) return trie.activate_snapshot(nullptr) + 2;
  int n = trie.activate_snapshot(iter);
  transCache = own_cache(iter->fetch_pointer(), own_caches_);
  AceReporter* r = verbose_reporter();
  if (r)
    r->printf("[IU_VERBOSE] Activate TeraAutoInstantData::transCache = %p\n",
              static_cast<void*>(transCache));
  if (!transCache) {
    // Made once per record; later activations of the record share it.
    transCache = new InstantTransCache(&trie, cache_budget_);
    own_caches_.push_back(transCache);
    iter->replace_pointer(transCache);
    if (r)
      r->printf("[IU_VERBOSE] Replace TeraAutoInstantData::transCache = %p\n",
                static_cast<void*>(transCache));
  }
  return n + 2;
}

// Lets go of the cache without deleting it. The record still holds its pointer and `own_caches_`
// still owns it, so a later activation of the same record finds the states already written.
int TeraAutoInstantData::release_snapshot() {
  trie.release_snapshot();
  transCache = nullptr;
  if (AceReporter* r = verbose_reporter())
    r->printf("[IU_VERBOSE] Release TeraAutoInstantData::transCache = %p\n",
              static_cast<void*>(transCache));
  return 0;
}

// Ends a record: its cache is deleted if this object made it, and the pointer word is cleared
// either way. No lookup may still be walking that cache, since nothing here waits for readers.
int TeraAutoInstantData::clean_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  int n = trie.clean_snapshot(iter);
  void* word = iter->fetch_pointer();
  InstantTransCache* fetched = own_cache(word, own_caches_);
  // A pointer this object does not own is wiped from the record but not deleted, because the
  // memory it names cannot be judged from here.
  if (word && !fetched) iter->replace_pointer(nullptr);
  AceReporter* r = verbose_reporter();
  if (r)
    r->printf("[IU_VERBOSE] Clean TeraAutoInstantData::transCache = %p, fetched = %p\n",
              static_cast<void*>(transCache), static_cast<void*>(fetched));
  if (fetched) {
    if (fetched == transCache) transCache = nullptr;
    if (r)
      r->printf("[IU_VERBOSE] Delete TeraAutoInstantData::transCache = %p, fetched = %p\n",
                static_cast<void*>(transCache), static_cast<void*>(fetched));
    // Taken off the owner list before the delete, so that the destructor does not free it a second
    // time and `own_cache` cannot match a stale address.
    std::erase(own_caches_, fetched);
    delete fetched;
    iter->replace_pointer(nullptr);
  }
  return n + 2;
}

// ---- direct walks ------------------------------------------------------------------------------

namespace {

// One instant trie as automaton data with a cache of its own, without a budget: what a lookup
// walks when a cache of its record is full. It lives for that lookup, on its thread.
class DirectData : public TeraAutoDataInterface {
 public:
  explicit DirectData(const TeraAutoInstantData* data)
      : TeraAutoDataInterface(data->map),
        data_(data),
        cache_(const_cast<TeraInstantTrie*>(&data->trie), SIZE_MAX) {}

  // This walk and the node count are not offered: -1 is the interface's value for a walk that
  // failed, and the count below is a plain 0.
  int for_each(const PathFn&) const override { return -1; }
  int get_num_paths() const override { return data_->get_num_paths(); }
  int get_num_nodes() const override { return 0; }
  int get_longest_path() const override { return data_->get_longest_path(); }
  bool is_state(uint32_t i) const override { return i < cache_.positions(); }
  char* get_literal_string(int node, AceAttach* arena) const override {
    return data_->get_literal_string(node, arena);
  }
  // The end value is the terminal node, the same id the owner's tables use as their key.
  // Candidates found through a private cache can therefore be resolved by the index itself.
  uint32_t get_internal_id(int, uint32_t end_value, const char*) const override {
    return end_value;
  }
  const TeraAutoTrans* get_base(uint32_t i) const override { return cache_.get_base(i); }
  int get_index(const TeraAutoTrans* slot) const override { return cache_.get_suffix_value(slot); }

 private:
  const TeraAutoInstantData* data_;
  // Mutable because reading a state for the first time writes it. It is not entered in the
  // thread's list of held caches, and needs no read scope, as no other thread sees it.
  mutable TransCache cache_;
};

// A part the index was built without stays null here too, so `Direct` has the same shape as its
// owner.
std::unique_ptr<DirectData> direct_of(const std::unique_ptr<TeraAutoInstantData>& data) {
  return data ? std::make_unique<DirectData>(data.get()) : nullptr;
}

}  // namespace

// The recall front over direct data: resolution and aliases are the index's own.
class TeraAutoInstant::Direct : public TeraAutoRecall {
 public:
  explicit Direct(const TeraAutoInstant* owner)
      : owner_(owner),
        forward_(direct_of(owner->forwardAutoData)),
        back_(direct_of(owner->backAutoData)),
        phone_(direct_of(owner->phoneAutoData)),
        phone_back_(direct_of(owner->phoneBackData)) {
    // Reversed matches come out as ids of the back trie; the turner is given the owner's table
    // that maps them to forward ids. It is made only together with back data, for without it there
    // is nothing to turn.
    set_bidirect_auto(
        forward_.get(), back_.get(),
        back_ ? std::make_unique<TeraAutoInstantTurner>(owner->reverseToForward.get()) : nullptr);
    if (phone_)
      set_bidirect_phone(
          phone_.get(), phone_back_.get(),
          phone_back_ ? std::make_unique<TeraAutoInstantTurner>(owner->phoneReverseToForward.get())
                      : nullptr,
          owner->transform_);
  }

  const TeraMap* get_tera_map() const override { return owner_->get_tera_map(); }
  int resolve(TeraResult* result) const override { return owner_->resolve(result); }
  int resolve(TeraScanGraph* graph) const override { return owner_->resolve(graph); }
  int resolve_phonetic(TeraResult* result) const override {
    return owner_->resolve_phonetic(result);
  }
  int resolve_phonetic(TeraScanGraph* graph) const override {
    return owner_->resolve_phonetic(graph);
  }
  int add_aliases(TeraResult* result, int penalty) const override {
    return owner_->add_aliases(result, penalty);
  }
  int add_aliases(TeraScanGraph* graph, int penalty) const override {
    return owner_->add_aliases(graph, penalty);
  }

  const TeraAutoDataInterface* forward() const { return forward_.get(); }

 private:
  const TeraAutoInstant* owner_;
  std::unique_ptr<DirectData> forward_, back_, phone_, phone_back_;
};

// ---- instant automaton index -------------------------------------------------------------------

TeraAutoInstant::TeraAutoInstant(const TeraMap* map, AceFileMapMem* memory, int options,
                                 const TeraTransform* transform)
    : map_(map ? map : TeraMap::get_ident_map()), memory_(memory) {
  // Without memory the object is left with its parts null. Methods such as `ext_create`,
  // `append_entry` and `exact` test `forwardAutoData` to recognise this state; the alias and id
  // tables are made together with it, so that one test covers them.
  if (!memory) {
    AceReporter::use_default()->ev_wprintf(
        "No valid AceFileMapMem object provided for TeraAutoInstant constructor\n");
    return;
  }
  forwardAutoData = std::make_unique<TeraAutoInstantData>(map_, memory);
  if (options & kBidirect)
    backAutoData = std::make_unique<TeraAutoInstantData>(TeraMap::get_ident_map(), memory);
  aliasMap = std::make_unique<TeraInstantAliasMap>(memory);
  infoHandle = std::make_unique<AceInstantInfo>(memory, 0);
  reverseToForward = std::make_unique<AceInstMultiInfo>(memory, 0);
  set_bidirect_auto(
      forwardAutoData.get(), backAutoData.get(),
      backAutoData ? std::make_unique<TeraAutoInstantTurner>(reverseToForward.get()) : nullptr);
  if (transform && init_phonetics(memory, transform) != 0)
    ACE_ERROR("init_phonetics(memory, transform)", -1, 0);
}

// Builds the phonetic side, with a reversed phonetic trie only when the text side has one. Codes
// use the index's own map if the transform asks for it, and the no-space map otherwise.
// `transform` is kept as a plain pointer and must outlive the index.
int TeraAutoInstant::init_phonetics(AceFileMapMem* memory, const TeraTransform* transform) {
  transform_ = transform;
  const TeraMap* phone_map = transform->needs_map() ? map_ : TeraMap::get_nospace_map();
  phoneAutoData = std::make_unique<TeraAutoInstantData>(phone_map, memory);
  phoneInfo = std::make_unique<AceInstantInfo>(memory, 0);
  if (backAutoData) {
    phoneBackData = std::make_unique<TeraAutoInstantData>(TeraMap::get_nospace_map(), memory);
    phoneReverseToForward = std::make_unique<AceInstMultiInfo>(memory, 0);
  }
  set_bidirect_phone(phoneAutoData.get(), phoneBackData.get(),
                     phoneBackData
                         ? std::make_unique<TeraAutoInstantTurner>(phoneReverseToForward.get())
                         : nullptr,
                     transform);
  return 0;
}

TeraAutoInstant::~TeraAutoInstant() = default;

int TeraAutoInstant::ext_create() {
  if (!forwardAutoData) return ACE_ERROR("forwardAutoData != nullptr", -1, -1);
  // Every step runs; a failure of any one is reported, not only the last's.
  int rc = 0;
  if (forwardAutoData->ext_create() != 0) rc = ACE_ERROR("forwardAutoData->ext_create()", -1, -1);
  if (backAutoData && backAutoData->ext_create() != 0)
    rc = ACE_ERROR("backAutoData->ext_create()", -1, -1);
  if (aliasMap->relation.create() != 0) rc = ACE_ERROR("aliasMap.create()", -1, -1);
  if (infoHandle->create() != 0) rc = ACE_ERROR("infoHandle.create()", -1, -1);
  if (reverseToForward->create() != 0) rc = ACE_ERROR("reverseToForward.create()", -1, -1);
  if (phoneAutoData && phoneAutoData->ext_create() != 0)
    rc = ACE_ERROR("phoneAutoData->ext_create()", -1, -1);
  if (phoneBackData && phoneBackData->ext_create() != 0)
    rc = ACE_ERROR("phoneBackData->ext_create()", -1, -1);
  if (phoneInfo && phoneInfo->create() != 0) rc = ACE_ERROR("phoneInfo->create()", -1, -1);
  if (phoneReverseToForward && phoneReverseToForward->create() != 0)
    rc = ACE_ERROR("phoneReverseToForward->create()", -1, -1);
  return rc;
}

// Stops at the first part that cannot be loaded, whereas `ext_create` goes on through the rest.
// Parts loaded before the failure stay loaded.
int TeraAutoInstant::ext_load() {
  if (!forwardAutoData) return ACE_ERROR("forwardAutoData != nullptr", -1, -1);
  if (forwardAutoData->ext_load() != 0) return ACE_ERROR("forwardAutoData->ext_load()", -1, -1);
  if (backAutoData && backAutoData->ext_load() != 0)
    return ACE_ERROR("backAutoData->ext_load()", -1, -1);
  if (aliasMap->relation.load() != 0) return ACE_ERROR("aliasMap.load()", -1, -1);
  if (infoHandle->load() != 0) return ACE_ERROR("infoHandle.load()", -1, -1);
  if (reverseToForward->load() != 0) return ACE_ERROR("reverseToForward.load()", -1, -1);
  if (phoneAutoData && phoneAutoData->ext_load() != 0)
    return ACE_ERROR("phoneAutoData->ext_load()", -1, -1);
  if (phoneBackData && phoneBackData->ext_load() != 0)
    return ACE_ERROR("phoneBackData->ext_load()", -1, -1);
  if (phoneInfo && phoneInfo->load() != 0) return ACE_ERROR("phoneInfo->load()", -1, -1);
  if (phoneReverseToForward && phoneReverseToForward->load() != 0)
    return ACE_ERROR("phoneReverseToForward->load()", -1, -1);
  return 0;
}

// Null text gives null tokens, which callers must test. The `true` takes glob characters as plain
// ones, so a '*' in an entry is stored and looked up as itself.
unsigned char* TeraAutoInstant::tokens_of(const char* text, AceAttach* arena) const {
  return text ? map_->convert(text, true, arena) : nullptr;
}

// Adds one text with one external id and returns its terminal node, or -1. The node is then the
// key of everything else stored: its external ids, the link from the reversed entry, and the
// phonetic code. The forward trie comes first because the later steps need that node. `*added` is
// set to true only at the very end, so a failure on the way leaves it false.
int TeraAutoInstant::append_entry(uint32_t external_id, const char* text, bool* added) {
  if (added) *added = false;
  if (!forwardAutoData) return ACE_ERROR("forwardAutoData != nullptr", -1, -1);
  WriterScope writer(memory_);
  AceAttach arena;
  unsigned char* tokens = tokens_of(text, &arena);
  const char* token_str = reinterpret_cast<const char*>(tokens);
  // The bound of a build holds for an entry added later.
  if (const int positions = TeraToken::positions_beyond_entry_bound(tokens))
    return ACE_REFUSE(-1,
                      "TeraAuto::append_entry: an entry of %d tokens beyond the %d an index "
                      "takes",
                      positions, TeraToken::kMaxEntryPositions);
  // A further id of an entry adds no phonetic code: the entry has one already.
  const bool fresh = tokens && forwardAutoData->get_node_index(token_str) < 0;
  bool new_id = false;
  int internal_id = tokens ? forwardAutoData->append_entry(external_id, token_str, &new_id) : -1;
  if (internal_id < 0)
    return ACE_ERROR("forwardAutoData->append_entry(external_id, token_str)", -1, -1);
  // Every step below stores what it is missing only: a pair the trie holds already is an
  // append repeated by a writer that took over, which completes whatever the dead one left.
  if (infoHandle->put(static_cast<uint32_t>(internal_id), external_id) != 0)
    return ACE_ERROR("infoHandle.put(internal_id, external_id)", -1, -1);
  if (backAutoData) {
    // The token string is reversed, not the text, so the back trie holds exactly the forward
    // tokens in opposite order: tokens 5 7 9 are stored as 9 7 5. Its node differs from the
    // forward one, and `reverseToForward` links the two.
    std::string back_token_str(token_str);
    std::reverse(back_token_str.begin(), back_token_str.end());
    int back = backAutoData->append_entry(external_id, back_token_str.c_str());
    if (back < 0)
      return ACE_ERROR("backAutoData->append_entry(external_id, back_token_str)", -1, -1);
    if (!reverseToForward->holds(static_cast<uint32_t>(back), static_cast<uint32_t>(internal_id)) &&
        reverseToForward->append(static_cast<uint32_t>(back), static_cast<uint32_t>(internal_id)) !=
            0)
      return ACE_ERROR("reverseToForward.append(back_id, internal_id)", -1, -1);
  }
  // Three cases. A new text is `fresh` and gets its code. A known text with a further id has
  // `fresh` false and `new_id` true, and is skipped. A known pair appended again has `new_id`
  // false and runs the step once more, so that a code missing from an interrupted append is filled
  // in.
  if (transform_ && (fresh || !new_id) &&
      append_phonetic(static_cast<uint32_t>(internal_id), text) != 0)
    return ACE_ERROR("append_phonetic(internal_id, entry_str)", -1, -1);
  if (added) *added = new_id;
  return internal_id;
}

// Stores the phonetic code of an entry with the entry's internal id in the place of an external
// one. A phonetic hit thus leads to a node of the forward trie, which still has to be resolved.
// Texts that share a code share a phonetic entry with several such ids. Returns -1 when the index
// has no phonetic side or the transform gives no code.
int TeraAutoInstant::append_phonetic(uint32_t internal_id, const char* text) {
  if (!transform_ || !phoneAutoData || !phoneInfo) return -1;
  WriterScope writer(memory_);
  AceAttach arena;
  const char* code = transform_->code(text, &arena);
  unsigned char* tokens = code ? phoneAutoData->text_map()->convert(code, true, &arena) : nullptr;
  const char* token_str = reinterpret_cast<const char*>(tokens);
  int phone_id = tokens ? phoneAutoData->append_entry(internal_id, token_str) : -1;
  if (phone_id < 0) return ACE_ERROR("phoneAutoData->append_entry(literal_id, token_str)", -1, -1);
  if (phoneInfo->put(static_cast<uint32_t>(phone_id), internal_id) != 0)
    return ACE_ERROR("phoneInfo->put(phone_id, literal_id)", -1, -1);
  if (phoneBackData) {
    if (!phoneReverseToForward) return -1;
    std::string back_token_str(token_str);
    std::reverse(back_token_str.begin(), back_token_str.end());
    int back = phoneBackData->append_entry(internal_id, back_token_str.c_str());
    if (back < 0)
      return ACE_ERROR("phoneBackData->append_entry(literal_id, back_token_str)", -1, -1);
    if (!phoneReverseToForward->holds(static_cast<uint32_t>(back),
                                      static_cast<uint32_t>(phone_id)) &&
        phoneReverseToForward->append(static_cast<uint32_t>(back),
                                      static_cast<uint32_t>(phone_id)) != 0)
      return ACE_ERROR("phoneReverseToForward->append(back_id, phone_id)", -1, -1);
  }
  return 0;
}

// Links two texts by their terminal nodes, so both must have been appended before. If either is
// unknown, nothing is stored and the call still returns 0.
int TeraAutoInstant::insert_alias_pair(const char* from, const char* target, int value) {
  if (!forwardAutoData) return 0;
  WriterScope writer(memory_);
  AceAttach arena;
  unsigned char* a = tokens_of(from, &arena);
  unsigned char* b = tokens_of(target, &arena);
  int from_id = a ? forwardAutoData->get_node_index(reinterpret_cast<const char*>(a)) : -1;
  int to_id = b ? forwardAutoData->get_node_index(reinterpret_cast<const char*>(b)) : -1;
  if (AceReporter* r = verbose_reporter()) {
    r->printf("[IU_VERBOSE] Adding alias: From = '%s', from_id = %i\n", from ? from : "", from_id);
    r->printf("[IU_VERBOSE] Adding alias: Target = '%s', to_id = %i\n", target ? target : "",
              to_id);
  }
  if (from_id >= 0 && to_id >= 0 &&
      aliasMap->add_alias(static_cast<uint32_t>(from_id), static_cast<uint32_t>(to_id), value) < 0)
    return ACE_ERROR("aliasMap->add_alias(from_id, to_id, value)", -1, -1);
  return 0;
}

// The writer lock is held from the recovery to the end of `share->publish()`, so no append can
// slip in between and be half covered by the new record. `share` must not be null.
uint32_t TeraAutoInstant::publish(AceSnapshotShare* share) {
  WriterScope writer(memory_);
  // A record never covers an insert that a writer which died left uncommitted.
  for (TeraAutoInstantData* d :
       {forwardAutoData.get(), backAutoData.get(), phoneAutoData.get(), phoneBackData.get()})
    if (d && d->trie.root_item() && d->trie.recover() != 0) ACE_ERROR("trie.recover()", -1, 0);
  return share->publish();
}

// Tells whether this thread met an unreadable state since `failures_before` was read: 5 then and 5
// now gives 0, 5 then and 6 now reports `what` and gives -1. Both readings must be taken on the
// same thread, with the walk between them.
int TeraAutoInstant::check_walk(uint64_t failures_before, const char* what) {
  if (TransCache::thread_failures() == failures_before) return 0;
  return ace_error(__FILE__, __LINE__, what, -1, -1);
}

// The budget reaches a cache when it is constructed in `activate_snapshot`, so it should be set
// before the record is activated.
void TeraAutoInstant::set_cache_budget(size_t bytes) {
  for (TeraAutoInstantData* d :
       {forwardAutoData.get(), backAutoData.get(), phoneAutoData.get(), phoneBackData.get()})
    if (d) d->set_cache_budget(bytes);
}

// Mode 4 comes from `activate_snapshot`, but `clean_snapshot` can take a cache away without
// changing the mode, so the caches are tested as well. The phonetic caches are not part of the
// test.
bool TeraAutoInstant::record_active() const {
  return forwardAutoData && mode_ == 4 && forwardAutoData->cache() &&
         (!backAutoData || backAutoData->cache());
}

int TeraAutoInstant::need_record(const char* what) const {
  if (record_active()) return 0;
  return ace_error(__FILE__, __LINE__, what, -1, -1);
}

// Runs `walk` on the active record, giving it a `Front` that pairs the recall object to search
// with and the forward data belonging to it. The walk must use both from there: with private
// caches, going to `forwardAutoData` for path walks would read a cache that is not locked.
template <class Walk>
int TeraAutoInstant::walk_record(Walk&& walk) {
  TransCache* caches[4] = {};
  bool full = false;
  int n = 0;
  for (const TeraAutoInstantData* d :
       {forwardAutoData.get(), backAutoData.get(), phoneAutoData.get(), phoneBackData.get()})
    if (d && d->cache()) {
      caches[n] = d->cache();
      // One full cache is enough to move the whole walk to private caches. These start empty, so
      // each such lookup writes the states it reaches anew and drops them at the end.
      full = full || caches[n]->full();
      ++n;
    }
  if (full) {
    Direct direct(this);
    return walk(Front{&direct, direct.forward()});
  }
  // The locks are held for the whole walk, not per step. Entries left null for absent parts are
  // skipped by the scope.
  TransCache::ReadScope reading({caches[0], caches[1], caches[2], caches[3]});
  return walk(Front{this, forwardAutoData.get()});
}

// The common frame of the searches: it picks the data to walk, runs the walk and discards its
// outcome if a state could not be read. An active record is preferred; without one, `liveWalks_`
// allows a walk over private caches, and otherwise the call ends with -1 before `walk` is run.
template <class Walk>
int TeraAutoInstant::walk_under_record(const char* what, Walk&& walk) {
  const std::string name(what);
  const bool live = liveWalks_ && forwardAutoData && !record_active();
  const std::string needed = name + ": forwardAutoData->cache() != nullptr (an active snapshot)";
  if (!live && need_record(needed.c_str()) != 0) return -1;
  // Read right before the walk, so failures this thread met in earlier lookups do not count
  // against this one.
  uint64_t before = TransCache::thread_failures();
  int rc;
  if (live) {
    // Without a record the tries show everything appended; caches of this lookup's own read
    // them, so no record's cache holds states beyond its limits.
    Direct direct(this);
    rc = walk(Front{&direct, direct.forward()});
  } else {
    rc = walk_record(walk);
  }
  if (check_walk(before, (name + ": walk reached a state it cannot read").c_str()) != 0) return -1;
  return rc;
}

// Lists a range of entries in three stages that must keep this order: path indexes are turned into
// terminal nodes, aliases are added by node, and nodes become external ids.
int TeraAutoInstant::interval(TeraResult* result, int options, bool with_strings) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  int rc = walk_under_record("interval", [&](const Front& front) {
    // Resolving and adding aliases are held back whatever the caller asked, since both look
    // candidates up by terminal node and these still carry path indexes. The caller's own options
    // are applied after the walk.
    front.recall->interval(result, options | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS,
                           with_strings);
    // The interval lists path indexes; candidates of this index carry terminal nodes.
    std::string tokens;
    // Each path index is spelled back into its token string, and the trie is asked for the node of
    // that string. This stays inside the walk because `get_entry_tokens` reads the caches. A path
    // that cannot be turned back gets number 0.
    for (TeraCand& c : result->writable_cands()) {
      int node = front.forward->get_entry_tokens(static_cast<int>(c.num), &tokens)
                     ? forwardAutoData->get_node_index(tokens.c_str())
                     : -1;
      c.num = node < 0 ? 0 : static_cast<uint32_t>(node);
    }
    return 0;
  });
  if (rc < 0) return -1;
  if (!(options & TeraEval::NO_ALIAS) && add_aliases(result, 0) < 0)
    return ACE_ERROR("add_aliases(result, 0)", -1, -1);
  if (!(options & TeraEval::DONT_RESOLVE)) return resolve(result) < 0 ? -1 : 0;
  return 0;
}

int TeraAutoInstant::recall(TeraResult* result, int mode, int model, int options, int max_edit,
                            int alias_penalty, AceReporter* reporter, int orig_weight) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  return walk_under_record("recall", [&](const Front& front) {
    return front.recall->recall(result, mode, model, options, max_edit, alias_penalty, reporter,
                                orig_weight);
  });
}

int TeraAutoInstant::recall_r(TeraResult* result, int options, int max_edit, int restrict_len,
                              bool complete, int alias_penalty) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  return walk_under_record("recall_r", [&](const Front& front) {
    return front.recall->recall_r(result, options, max_edit, restrict_len, complete, alias_penalty);
  });
}

// `count` is kept apart from `rc`, because a failed check replaces the walk's result with -1 and
// the number of texts to free would be lost. The texts are released with `std::free`, as their
// caller would do.
int TeraAutoInstant::complete(const char* prefix, int n, char** out) {
  int count = 0;
  int rc = walk_under_record("complete", [&](const Front& front) {
    return count = front.recall->complete(prefix, n, out);
  });
  // Texts of a failed walk may be short of entries it could not read: none are handed out.
  if (rc < 0)
    for (int k = 0; k < std::min(count, n); ++k) {
      std::free(out[k]);
      out[k] = nullptr;
    }
  return rc;
}

int TeraAutoInstant::scan(TeraScanGraph* graph, int model, int options, int max_edit,
                          int orig_weight, const TeraSplitter::Result* split) {
  if (!graph) return ACE_ERROR("graph != nullptr", -1, -1);
  return walk_under_record("scan", [&](const Front& front) {
    return front.recall->scan(graph, model, options, max_edit, orig_weight, split);
  });
}

// Splits the query first and hands over to the other `scan`. The split lives in this frame, so the
// graph must not be counted on to reach it after the return.
int TeraAutoInstant::scan(TeraScanGraph* graph, int model, int options, int max_edit,
                          int orig_weight, const char* add_sep, const char* complete_markers) {
  if (!graph) return ACE_ERROR("graph != nullptr", -1, -1);
  TeraSplitter::Result split;
  create_split(&split, options, graph->query, add_sep, complete_markers, get_tera_map());
  return scan(graph, model, options, max_edit, orig_weight, &split);
}

int TeraAutoInstant::recall_s(TeraResult* result, int model, int options, int max_edit,
                              int orig_weight, const char* add_sep, const char* complete_markers) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  return walk_under_record("recall_s", [&](const Front& front) {
    return front.recall->recall_s(result, model, options, max_edit, orig_weight, add_sep,
                                  complete_markers);
  });
}

int TeraAutoInstant::exact(TeraResult* result, int options) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  if (!forwardAutoData) return ACE_ERROR("forwardAutoData != nullptr", -1, -1);
  // Without a record the trie answers by itself. Its 1 for a match becomes 0, so both ways through
  // this method return 0 on success whether or not something was found.
  if (mode_ != 4 || !forwardAutoData->cache())
    return forwardAutoData->exact_stateless(result, options) < 0 ? -1 : 0;
  const bool no_glob = (options & TeraEval::NO_GLOB) != 0;
  const char* query = result->query_string ? result->query_string : "";
  result->add_query(
      tera_make_query<TeraStandardQuery>(query, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map_,
                                         no_glob ? TeraEval::NO_GLOB : 0),
      1);
  unsigned char* tokens = map_->convert(query, no_glob, &result->arena.arena);
  // A query that cannot be turned into tokens is no error: the result keeps its query and gets no
  // candidates.
  if (!tokens) return 0;
  uint64_t before = TransCache::thread_failures();
  walk_record([&](const Front& front) {
    return front.recall->mainAuto.forward->get_exact(result, tokens);
  });
  if (check_walk(before,
                 "forwardWalker.get_exact(result, token_str) reached a state it cannot read") != 0)
    return -1;
  return resolve(result) < 0 ? -1 : 0;
}

// Replaces terminal nodes with the external ids stored under them. Candidates resolved before are
// passed over, so a second call does not take an external id for a node. The return value is that
// of the clean-up, and callers test it for being negative.
int TeraAutoInstant::resolve(TeraResult* result) const {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  TimerScope section("AUTO_INST_RESOLVE");
  AceAttach* arena = &result->arena.arena;
  auto lookup = [&](uint32_t entry, const uint32_t** ids) -> int {
    uint32_t* values = nullptr;
    // A failed lookup counts as no ids, which leaves the candidate empty and up for removal by
    // `remove_no_info_cands` below. The array is allocated with the result's arena, because the
    // candidates may keep pointing at it.
    int n = infoHandle->get_forward(entry, &values, arena);
    *ids = values;
    return n < 0 ? 0 : n;
  };
  for (TeraCand& c : result->writable_cands())
    if (c.is_unresolved() && c.resolve(lookup, arena, nullptr) < 0)
      return ACE_ERROR("c.resolve(lookup, arena, nullptr)", -1, -1);
  result->flags |= TERA_RESULT_RESOLVED;
  return result->remove_no_info_cands();
}

int TeraAutoInstant::resolve(TeraScanGraph* graph) const {
  if (!graph) return ACE_ERROR("graph != nullptr", -1, -1);
  TimerScope section("AUTO_INST_RESOLVE_GRAPH");
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result && resolve(e->result) < 0) return ACE_ERROR("resolve(result)", -1, -1);
  graph->state |= TeraScanGraph::kResolved;
  return graph->remove_no_info_cands();
}

// The first of two steps: phonetic ids become terminal nodes of the forward trie. The result is
// not flagged as resolved, as `resolve` has yet to turn those nodes into external ids.
int TeraAutoInstant::resolve_phonetic(TeraResult* result) const {
  if (!phoneInfo || !result) return -1;
  AceAttach* arena = &result->arena.arena;
  auto lookup = [&](uint32_t entry, const uint32_t** ids) -> int {
    uint32_t* values = nullptr;
    int n = phoneInfo->get_forward(entry, &values, arena);
    *ids = values;
    return n < 0 ? 0 : n;
  };
  if (result->resolve(TeraIdLookup(lookup), nullptr) < 0)
    return ACE_ERROR("result->resolve(phonetic ids)", -1, -1);
  return 0;
}

int TeraAutoInstant::resolve_phonetic(TeraScanGraph* graph) const {
  if (!phoneInfo || !graph) return -1;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result && resolve_phonetic(e->result) < 0)
        return ACE_ERROR("resolve_phonetic(result)", -1, -1);
  graph->state |= TeraScanGraph::kResolved;
  return graph->remove_no_info_cands();
}

bool TeraAutoInstant::has_aliases() const {
  return aliasMap && aliasMap->relation.get_num_items(true) > 0;
}

// Shared by results and graphs. Aliases are stored by terminal node, so the target's candidates
// must still carry nodes, which means this runs before `resolve`. The alias lists live in a local
// arena that ends with the call. Without aliases, the return is an early 0.
template <class Target>
int TeraAutoInstant::add_aliases_to(Target* target, int penalty) const {
  if (!target || !has_aliases()) return 0;
  AceAttach arena;
  TeraAliasHook aliases = aliasMap->get_alias_hook(&arena);
  TeraStringHook strings = [this](uint32_t node, AceAttach* a) -> const char* {
    return forwardAutoData->get_string_by_index(node, a);
  };
  return TeraAliasMap::add_aliases(target, &aliases, &strings, penalty);
}

int TeraAutoInstant::add_aliases(TeraResult* result, int penalty) const {
  return add_aliases_to(result, penalty);
}

int TeraAutoInstant::add_aliases(TeraScanGraph* graph, int penalty) const {
  return add_aliases_to(graph, penalty);
}

char* TeraAutoInstant::get_string(uint32_t external_id, AceAttach* arena) {
  return forwardAutoData ? forwardAutoData->get_string(external_id, arena) : nullptr;
}

// 0 maps to 0, and the valid range goes up to 0xFFFFFFFE, since 0xFFFFFFFF stands for "none".
// Values outside it give -1 before the cast, which would otherwise cut a 64-bit id down to some
// other entry's.
int TeraAutoInstant::get_sort_key(int64_t external_id) {
  if (external_id == 0) return 0;
  if (external_id < 0 || external_id > 0xFFFFFFFE || !forwardAutoData) return -1;
  return forwardAutoData->get_internal_id(static_cast<uint32_t>(external_id));
}

// Gives the first external id when an entry has several. Ids above 0x7FFFFFFF do not fit the
// signed return value, so 0x80000000 gives -1 just as a missing entry does.
int TeraAutoInstant::get_external_id(uint32_t internal_id) {
  if (!infoHandle) return -1;
  uint32_t v = infoHandle->get_first_forward(internal_id);
  return v == kNone || v > 0x7FFFFFFFu ? -1 : static_cast<int>(v);
}

// Reads the ids from the trie alone, so unlike `get_infos` it neither needs a transition cache nor
// gives the path index.
int TeraAutoInstant::get_infos_in_open_snapshot(const char* text, uint32_t** ids,
                                                AceAttach* arena) {
  *ids = nullptr;
  if (!forwardAutoData) return 0;
  AceAttach scratch;
  unsigned char* tokens = tokens_of(text, &scratch);
  if (!tokens) return 0;
  return static_cast<int>(forwardAutoData->get_infos_for_token_string(
      reinterpret_cast<const char*>(tokens), ids, arena));
}

// Returns the path index of the text from the cache and, separately, its ids from the trie. 0
// means that the text is not an entry, -1 that no record is active or the walk failed. The outputs
// are cleared first, so they are valid in each of these cases.
int TeraAutoInstant::get_infos(const char* text, int* count, uint32_t** ids, AceAttach* arena) {
  *ids = nullptr;
  *count = 0;
  if (!forwardAutoData || mode_ != 4 || !forwardAutoData->cache())
    return ACE_ERROR("forwardAutoData->cache() != nullptr (an active snapshot)", -1, -1);
  AceAttach scratch;
  unsigned char* tokens = tokens_of(text, &scratch);
  if (!tokens) return 0;
  uint64_t before = TransCache::thread_failures();
  int path =
      walk_record([&](const Front& front) { return front.forward->get_token_path_index(tokens); });
  if (check_walk(before, "get_path_index(token_str) reached a state it cannot read") != 0)
    return -1;
  *count = static_cast<int>(forwardAutoData->get_infos_for_token_string(
      reinterpret_cast<const char*>(tokens), ids, arena));
  return path;
}

// Takes an external id to its entry, then to the aliases of that entry, and then to the external
// ids of each alias. The lookup goes by the first internal id found. An unknown id or an entry
// without aliases gives an empty list.
TeraAliasList TeraAutoInstant::get_alias_list(uint32_t external_id, AceAttach* arena) {
  if (!infoHandle) return {};
  uint32_t* internal = nullptr;
  if (infoHandle->get_reverse(external_id, &internal, arena) <= 0 || !internal) return {};
  TeraAliasList aliases = aliasMap->get_aliases(internal[0], arena);
  std::vector<uint32_t> pairs;
  for (int i = 0; i < aliases.count; ++i) {
    uint32_t* externals = nullptr;
    int n = infoHandle->get_forward(aliases.entry(i), &externals, arena);
    // An alias with several ids yields a pair for each, all with its value: ids 12 and 15 with
    // value 3 are stored as 12, 3, 15, 3, which is a list of 2. The pairs are copied into the
    // caller's arena at the end because the vector ends with this call.
    for (int k = 0; k < n; ++k) {
      pairs.push_back(externals[k]);
      pairs.push_back(static_cast<uint32_t>(aliases.value(i)));
    }
  }
  if (pairs.empty()) return {};
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<int64_t>(pairs.size()));
  std::memcpy(out, pairs.data(), pairs.size() * sizeof(uint32_t));
  return TeraAliasList(out, static_cast<int>(pairs.size() / 2));
}

// The one place that fixes the order of parts in a record. Each part reads from the iterator what
// it wrote itself, so a new or moved part shifts all that follow. For the same reason a record
// must be read by an index built with the same options, since absent parts take up no room. The
// arrays need space for `kParts` entries.
int TeraAutoInstant::snapshot_parts(AceSnapshotInterface** parts, const char** names) const {
  if (!forwardAutoData) return 0;
  // The shared layout's order; absent parts are left out.
  struct Part {
    AceSnapshotInterface* part;
    const char* name;
  };
  const Part all[] = {{forwardAutoData.get(), "forwardAutoData->release_snapshot()"},
                      {backAutoData.get(), "backAutoData->release_snapshot()"},
                      {&aliasMap->relation, "aliasMap.release_snapshot()"},
                      {infoHandle.get(), "infoHandle.release_snapshot()"},
                      {reverseToForward.get(), "reverseToForward.release_snapshot()"},
                      {phoneAutoData.get(), "phoneAutoData->release_snapshot()"},
                      {phoneBackData.get(), "phoneBackData->release_snapshot()"},
                      {phoneInfo.get(), "phoneInfo->release_snapshot()"},
                      {phoneReverseToForward.get(), "phoneReverseToForward->release_snapshot()"}};
  int n = 0;
  for (const Part& p : all)
    if (p.part) {
      parts[n] = p.part;
      names[n++] = p.name;
    }
  return n;
}

uint32_t TeraAutoInstant::snapshot_len() const {
  AceSnapshotInterface* parts[kParts];
  const char* names[kParts];
  uint32_t n = 0;
  for (int k = 0, count = snapshot_parts(parts, names); k < count; ++k)
    n += parts[k]->snapshot_len();
  return n;
}

int TeraAutoInstant::create_snapshot(SnapshotIter* iter) const {
  AceSnapshotInterface* parts[kParts];
  const char* names[kParts];
  int n = 0;
  for (int k = 0, count = snapshot_parts(parts, names); k < count; ++k)
    n += parts[k]->create_snapshot(iter);
  return n;
}

int TeraAutoInstant::activate_snapshot(SnapshotIter* iter) {
  AceSnapshotInterface* parts[kParts];
  const char* names[kParts];
  int n = 0, count = snapshot_parts(parts, names);
  for (int k = 0; k < count; ++k) n += parts[k]->activate_snapshot(iter);
  // Set after the parts are activated, so `record_active` does not hold while they are still being
  // attached. Without an iterator the mode stays as it was.
  if (iter && count > 0) mode_ = 4;
  return n;
}

// The mode is lowered first: should a part fail and end the loop early, lookups already see that
// no record is active. The error carries the name of the part that failed.
int TeraAutoInstant::release_snapshot() {
  mode_ = 2;
  AceSnapshotInterface* parts[kParts];
  const char* names[kParts];
  for (int k = 0, count = snapshot_parts(parts, names); k < count; ++k)
    if (parts[k]->release_snapshot() < 0) return ace_error(__FILE__, __LINE__, names[k], -1, -1);
  return 0;
}

int TeraAutoInstant::clean_snapshot(SnapshotIter* iter) {
  AceSnapshotInterface* parts[kParts];
  const char* names[kParts];
  int n = 0;
  for (int k = 0, count = snapshot_parts(parts, names); k < count; ++k)
    n += parts[k]->clean_snapshot(iter);
  return n;
}

// The limit goes to the two text tries and the id table; the alias, reverse and phonetic parts are
// not touched. An index without memory accepts the call and does nothing.
int TeraAutoInstant::set_from_limit(uint32_t lowest) {
  if (!forwardAutoData) return 0;
  if (backAutoData) backAutoData->set_from_limit(lowest);
  forwardAutoData->set_from_limit(lowest);
  infoHandle->set_from_limit(lowest);
  return 0;
}
