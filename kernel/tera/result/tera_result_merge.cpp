// Combining results without duplicate candidates, mixing a phonetic result into a plain one, and
// filling a result by scoring strings with its query.
//
// Whatever moves candidates out of another result moves that result's arena in behind them, so
// their strings and id arrays live as long as this result.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_sort.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_lists.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

// A candidate's number of ids as the identity counts them: frequent 0, inline 1, otherwise
// `num` (the entry id of an unresolved candidate).
int64_t identity_count(const TeraCand* c) {
  if (c->is_frequent()) return 0;
  if (c->num == -1) return 1;
  return c->num;
}

bool has_id_pointer(const TeraCand* c) {
  return c->infos && !c->is_frequent();
}

int32_t tree_order(TeraCand* a, TeraCand* b) {
  return TeraCand::cmp_cand(a, b);
}

// Candidates under `cmp_cand`, each with the best quality it was seen at (-1 for a new one).
struct DedupTree : AVLTree<TeraCand*, int> {
  DedupTree() : AVLTree(&tree_order, -1) {}
  Node* lookup(TeraCand* c) { return Node::search(root, c, &tree_order); }
};

void append_ids(const TeraCand* c, uint32_t* out, int64_t* at) {
  const uint32_t* ids;
  int n = c->get(&ids);
  if (!ids) return;
  for (int i = 0; i < n; i++) out[(*at)++] = ids[i];
}

int64_t count_ids(const TeraCand* c) {
  const uint32_t* ids;
  int n = c->get(&ids);
  return ids && n > 0 ? n : 0;
}

// The ids of `cands` sorted ascending without duplicates, in `arena`: their number; `*out`
// never null, so that no empty list reads as an unresolved candidate.
int unite_ids(const std::vector<TeraCand*>& cands, AceAttach* arena, uint32_t** out) {
  int64_t total = 0;
  for (TeraCand* c : cands) total += count_ids(c);
  if (total > 0x7FFFFFFF) return ACE_ERROR("total <= INT_MAX", -1, -1);
  uint32_t* ids = arena->alloc_array<uint32_t>(total > 0 ? total : 1);
  if (!ids) return ACE_ERROR("ids", -1, -1);
  int64_t at = 0;
  for (TeraCand* c : cands) append_ids(c, ids, &at);
  std::sort(ids, ids + at);
  *out = ids;
  return dedup(ids, static_cast<int>(at));
}

const char* shown(const char* s) {
  return !s ? kTeraUndefString : *s ? s : kTeraBlankString;
}

}  // namespace

int32_t TeraCand::cmp_cand(const TeraCand* a, const TeraCand* b) {
  if (a == b) return 0;
  int64_t na = identity_count(a), nb = identity_count(b);
  if (na != nb) return na > nb ? -1 : 1;
  bool pa = has_id_pointer(a), pb = has_id_pointer(b);
  if (pa != pb) return pa ? 1 : -1;
  if (pa) {
    if (a->incr_shift != b->incr_shift) return a->incr_shift > b->incr_shift ? -1 : 1;
    for (int64_t i = 0; i < na; i++)
      if (a->infos[i] != b->infos[i]) return a->infos[i] > b->infos[i] ? -1 : 1;
  }
  if (a->string == b->string) return 0;
  int c = std::strcmp(a->shown_string(), b->shown_string());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- merging ----

void TeraResult::free_groups(TeraCandGroup* list) {
  tera_lists::delete_list(list);
}

int TeraResult::merge_by_string(int n, TeraResult* const* results) {
  TimerScope section("MERGE_RESULTS");
  TeraQuery* merged = TeraQuery::create_merge_query(n, results, query);
  if (query) query->unref();
  query = merged;
  if (n < 1 || !results) return 0;
  auto source = [&](int i) { return results[i] && results[i] != this ? results[i] : nullptr; };

  DedupTree tree;
  const uint32_t copied = TERA_RESULT_RESOLVED | TERA_RESULT_ARTIFICIAL | TERA_RESULT_APPEND_QUERY;
  for (int i = 0; i < n; i++) {
    TeraResult* r = source(i);
    if (!r) continue;
    flags |= r->flags & copied;
    for (TeraCandGroup* g = r->groups; g; g = g->next)
      for (TeraCand* c = g->cands; c; c = c->next) {
        DedupTree::Node* node = tree.insert(c);
        if (!node) return ACE_ERROR("tree.insert(c)", -1, -1);
        if (g->qual > node->value) {
          node->value = g->qual;
          node->key = c;  // the first copy at the best quality represents the candidate
        }
      }
  }

  for (int i = 0; i < n; i++) {
    TeraResult* r = source(i);
    if (!r) continue;
    flags |= r->flags & TERA_RESULT_PRODUCER;
    // Entry ids must never join record ids.
    if ((flags & TERA_RESULT_RESOLVED) && !(r->flags & TERA_RESULT_RESOLVED) && r->groups)
      return -1;
    (void)move_cands_from(r, TeraMoveOrder::kListed, [&tree](int q, TeraCand* c) {
      DedupTree::Node* node = tree.lookup(c);
      if (!node || node->key != c || node->value != q) return kTeraMoveDrop;
      tree.erase(c);
      return q;
    });
  }
  return 0;
}

int TeraResult::dedup_merge(TeraResult* other) {
  if (!other) return ACE_ERROR("other", -1, -1);
  TeraCandGroup* lists[2] = {tera_lists::detach_group_list(this),
                             other != this ? tera_lists::detach_group_list(other) : nullptr};
  DedupTree tree;
  for (TeraCandGroup* list : lists) {
    for (TeraCandGroup* g = list; g; g = g->next) {
      TeraCand* c = tera_lists::detach_cand_list(g);
      while (c) {
        TeraCand* next = c->next;
        c->next = nullptr;
        DedupTree::Node* node = tree.insert(c);
        if (!node) {
          delete c;
        } else if (node->key == c) {
          node->value = g->qual;
        } else if (node->value >= g->qual) {
          delete c;
        } else {
          delete node->key;
          node->key = c;
          node->value = g->qual;
        }
        c = next;
      }
    }
    free_groups(list);
  }
  tree.for_each([this](TeraCand* c, int q) {
    add(q, c);
    return 0;
  });
  tree.clear();
  if (other != this) arena.merge(&other->arena);
  return 0;
}

namespace {

// Every candidate moved out and added back through `add`, the first of each entry id kept: the
// reference that the pass in place is held to.
ACE_TRACE(g_dedup_by_moves, "RESULT_DEDUP_BY_MOVES");

// The entries seen, in one open-addressing table sized once for the candidates there are (it
// grows should more come), so that a result of many answers costs no allocation per answer.
// An unresolved candidate's entry is never -1 (that `num` marks an inline id), which marks a
// free slot here.
class SeenEntries {
 public:
  explicit SeenEntries(size_t entries) {
    while ((size_t{1} << bits_) < 2 * entries) ++bits_;
    slots_.assign(size_t{1} << bits_, kFree);
  }
  // False when `entry` was there already. The product's high bits spread ids that differ
  // anywhere.
  bool first_time(int32_t entry) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const uint64_t mixed = uint64_t{static_cast<uint32_t>(entry)} * 0x9E3779B97F4A7C15ull;
    for (size_t at = static_cast<size_t>(mixed >> (64 - bits_));; at = (at + 1) & mask) {
      if (slots_[at] == entry) return false;
      if (slots_[at] == kFree) {
        slots_[at] = entry;
        ++count_;
        return true;
      }
    }
  }
  void clear() {
    std::fill(slots_.begin(), slots_.end(), kFree);
    count_ = 0;
  }

 private:
  static constexpr int32_t kFree = -1;
  void grow() {
    std::vector<int32_t> old(size_t{2} << bits_, kFree);
    old.swap(slots_);
    ++bits_;
    count_ = 0;
    for (int32_t entry : old)
      if (entry != kFree) first_time(entry);
  }
  int bits_ = 4;
  size_t count_ = 0;
  std::vector<int32_t> slots_;
};

int dedup_by_moves(TeraResult* r) {
  r->high_first();
  size_t unresolved = 0;
  for (const TeraCand& c : *r) unresolved += c.is_unresolved();
  SeenEntries seen(unresolved);
  (void)r->move_cands_from(r, TeraMoveOrder::kAdded, [&seen](int q, TeraCand* c) {
    // Only an unresolved candidate's `num` is an entry id; the others are never duplicates.
    return c->is_unresolved() && !seen.first_time(c->num) ? kTeraMoveDrop : q;
  });
  // Lowest first also when nothing was kept.
  r->low_first();
  return 0;
}

}  // namespace

int TeraResult::dedup_unresolved() {
  TimerScope section("DEDUP_UNRESOLVED");
  if (AceTracer::load(g_dedup_by_moves)) return dedup_by_moves(this);
  high_first();
  size_t listed = 0;
  for (const TeraCandGroup* g = groups; g; g = g->next) listed += g->num;
  SeenEntries seen(listed);
  // What adding the kept candidates afresh would note on the result.
  int frequent = -1;
  bool collections = false;
  auto note = [&](const TeraCand& c, int q) {
    if (c.is_frequent()) frequent = std::max(frequent, q);
    collections = collections || (c.flags & TERA_CAND_COLLECTION);
  };
  // First in list order: while no entry comes twice, which copy came first does not matter.
  bool twice = false;
  for (TeraCandGroup* g = groups; g && !twice; g = g->next) {
    uint32_t n = 0;
    for (const TeraCand& c : *g) {
      if (c.is_unresolved() && !seen.first_time(c.num)) {
        twice = true;
        break;
      }
      note(c, g->qual);
      ++n;
    }
    g->num = n;
  }
  if (twice) {
    // Each group's list is turned to the order its candidates came in (a list runs newest
    // first), the order in which the first of an entry is kept; pushing the kept back at
    // each head turns it newest first again.
    seen.clear();
    frequent = -1;
    collections = false;
    for (TeraCandGroup* g = groups; g; g = g->next) {
      TeraCand* c = tera_lists::reverse(tera_lists::detach_cand_list(g));
      while (c) {
        TeraCand* next = c->next;
        if (c->is_unresolved() && !seen.first_time(c->num)) {
          c->next = nullptr;
          delete c;
        } else {
          g->add_cand(c);
          note(*c, g->qual);
        }
        c = next;
      }
    }
  }
  // A group left empty is no group of the adds.
  for (TeraCandGroup** link = &groups; TeraCandGroup* g = *link;) {
    if (g->cands) {
      link = &g->next;
      continue;
    }
    *link = g->next;
    free_group(g);
  }
  int min = min_value;
  int rejected = best_rejected;
  if (readd_keeps_all(&min, &rejected)) {
    // Adding the candidates afresh would give the same groups: only the limits move.
    min_value = min;
    best_rejected = rejected;
    frequent_max = std::max(frequent_max, frequent);
    if (collections) flags |= TERA_RESULT_HAS_COLLECTIONS;
    low_first();
    recount();
    return 0;
  }
  // A limit would drop some: they are added afresh, as the reference does.
  (void)move_cands_from(this, TeraMoveOrder::kAdded);
  low_first();
  return 0;
}

bool TeraResult::readd_keeps_all(int* min, int* rejected) const {
  // As `add` takes them, best group first into an empty result: the group being filled is
  // always the lowest, the one above it counted in full.
  const uint32_t room = static_cast<uint32_t>(num_cands > 0 ? num_cands : 1);
  const uint32_t biggest = static_cast<uint32_t>(biggest_group > 0 ? biggest_group : 0);
  const bool compress = flags & TERA_RESULT_COMPRESS_MODE;
  uint32_t better = 0;
  for (const TeraCandGroup* g = groups; g; g = g->next) {
    const int q = g->qual;
    if (q < *min) return false;
    if (g == groups) {
      // The first (highest) group raises the minimum to its distance.
      if (q - max_dist > *min) *min = q - max_dist;
    } else if (better >= room) {
      return false;  // a new lowest group with the room full goes at once
    }
    if (!compress && g->num > biggest) {
      // Past the biggest group the minimum closes above this group, refusing the rest of it
      // (and the groups below, at the next turn).
      if (g->num > biggest + 1) return false;
      *min = q + 1;
      *rejected = q;
    }
    better += g->num;
  }
  return true;
}

int TeraResult::merge_unresolved(TeraResult* a, TeraResult* b) {
  if (!a || !b || a == this || b == this)
    return ACE_ERROR("a && b && a != this && b != this", -1, -1);
  min_value = std::min(a->min_value, b->min_value);
  max_dist = std::max(a->max_dist, b->max_dist);
  num_cands = a->num_cands + b->num_cands;
  best_rejected = min_value > 0 ? min_value - 1 : 0;
  query_string = arena.arena.attach("");
  if (query) query->unref();
  query = nullptr;
  a->high_first();
  b->high_first();
  AvlIntSet seen;
  auto take = [&](const TeraCandGroup* g) {
    for (const TeraCand* c = g->cands; c; c = c->next) {
      bool unresolved = c->is_unresolved();
      if (unresolved && seen.has(c->num)) continue;
      if (g->qual < min_value) {
        note_rejected(g->qual);
        continue;
      }
      TeraCand* copy;
      if (unresolved) {
        seen.insert(c->num);
        copy = TeraCand::create_entry_cand(c->num);
      } else {
        // A candidate with ids names no entry: copied whole, its ids into this arena, as the
        // sources may go first.
        copy = new TeraCand(*c);
        if (!c->is_inline() && c->num > 0) {
          uint32_t* ids = arena.arena.alloc_array<uint32_t>(c->num);
          if (!ids) {
            delete copy;
            return ACE_ERROR("ids", -1, -1);
          }
          std::memcpy(ids, c->infos, static_cast<size_t>(c->num) * sizeof(uint32_t));
          copy->infos = ids;
        }
        copy->next = nullptr;
      }
      copy->string = arena.arena.attach(c->shown_string());
      add(g->qual, copy);
    }
    return 0;
  };
  const TeraCandGroup* ga = a->groups;
  const TeraCandGroup* gb = b->groups;
  while (ga || gb) {
    bool from_a = ga && (!gb || ga->qual >= gb->qual);
    if (take(from_a ? ga : gb) < 0) return -1;
    if (from_a)
      ga = ga->next;
    else
      gb = gb->next;
  }
  return 0;
}

int TeraResult::merge_quality_cands(TeraResult* other) {
  if (!other) return ACE_ERROR("other", -1, -1);
  TeraCandGroup* mine = tera_lists::detach_group_list(this);
  TeraCandGroup* theirs = other != this ? tera_lists::detach_group_list(other) : nullptr;
  std::vector<TeraCand*> chains[256];
  for (TeraCandGroup* list : {theirs, mine}) {
    for (TeraCandGroup* g = list; g; g = g->next)
      for (TeraCand* c : tera_lists::in_added_order(tera_lists::detach_cand_list(g))) {
        c->next = nullptr;
        chains[g->qual].push_back(c);
      }
    free_groups(list);
  }
  bool refused = false;
  for (int q = 255; q >= 0; q--) {
    std::vector<TeraCand*>& chain = chains[q];
    if (chain.empty()) continue;
    if (refused) {
      for (TeraCand* c : chain) delete c;
      continue;
    }
    TeraCand* joined = chain[0];
    if (chain.size() > 1) {
      uint32_t* ids = nullptr;
      int n = unite_ids(chain, &arena.arena, &ids);
      if (n < 0) n = 0;
      joined = new TeraCand(n, ids, chain[0]->shown_string());
      for (TeraCand* c : chain) delete c;
    }
    if (add(q, joined) == 0) refused = true;
  }
  if (other != this) arena.merge(&other->arena);
  return 0;
}

int TeraResult::add_cands_from(TeraResult* other) {
  if (!other) return ACE_ERROR("other", -1, -1);
  if (other == this) return 0;
  if (groups) {
    low_first();
    other->high_first();
    return move_cands_from(other, TeraMoveOrder::kAdded);
  }
  groups = tera_lists::detach_group_list(other);
  min_value = other->min_value;
  best_rejected = other->best_rejected;
  max_dist = other->max_dist;
  num_cands = other->num_cands;
  biggest_group = other->biggest_group;
  info_mode = other->info_mode;
  flags = other->flags;
  frequent_max = std::max(frequent_max, other->frequent_max);
  low_first();
  arena.merge(&other->arena);
  return 0;
}

namespace {

// The groups and candidates a move still holds, freed should an allocation throw midway.
struct MoveRest {
  TeraCandGroup* groups = nullptr;
  TeraCand* cands = nullptr;
  ~MoveRest() {
    tera_lists::delete_list(cands);
    tera_lists::delete_list(groups);
  }
};

}  // namespace

int TeraResult::move_cands_from(TeraResult* other, TeraMoveOrder order, TeraMoveStep step) {
  if (!other) return ACE_ERROR("other", -1, -1);
  // Taken out whole first, so that what the step and `add` do to this result never meets the
  // list being walked (this result may be `other`).
  MoveRest rest{tera_lists::detach_group_list(other)};
  while (TeraCandGroup* g = rest.groups) {
    rest.groups = g->next;
    g->next = nullptr;
    const int q = g->qual;
    rest.cands = tera_lists::detach_cand_list(g);
    delete g;
    if (order == TeraMoveOrder::kAdded) rest.cands = tera_lists::reverse(rest.cands);
    while (TeraCand* c = rest.cands) {
      rest.cands = c->next;
      c->next = nullptr;
      const int to = step ? step(q, c) : q;
      if (to == kTeraMoveDrop)
        delete c;
      else if (to != kTeraMoveTaken)
        add(to, c);
    }
  }
  if (other != this) arena.merge(&other->arena);
  return 0;
}

int TeraResult::merge_groups_from(TeraResult* other, TeraFnRef<bool(const TeraCand&)> whole) {
  if (!other) return ACE_ERROR("other", -1, -1);
  high_first();
  other->high_first();
  TeraCandGroup* a = tera_lists::detach_group_list(this);
  TeraCandGroup* b = other != this ? tera_lists::detach_group_list(other) : nullptr;
  auto pop = [](TeraCandGroup** list) {
    TeraCandGroup* g = *list;
    *list = g->next;
    g->next = nullptr;
    return g;
  };
  // What `add_cand_group` refuses goes with the group.
  auto add_whole = [this](TeraCandGroup* g) {
    add_cand_group(g);
    delete g;
  };
  std::unordered_set<std::string_view> strings;
  while (a && b) {
    if (a->qual != b->qual) {
      add_whole(pop(a->qual > b->qual ? &a : &b));
      continue;
    }
    TeraCandGroup* g = pop(&a);
    TeraCandGroup* h = pop(&b);
    strings.clear();
    for (const TeraCand& c : *g)
      if (whole(c)) strings.insert(c.shown_string());
    const int q = g->qual;
    add_whole(g);
    if (strings.empty()) {
      add_whole(h);
      continue;
    }
    for (TeraCand* c = tera_lists::detach_cand_list(h); c;) {
      TeraCand* next = c->next;
      c->next = nullptr;
      if (whole(*c) && strings.count(c->shown_string()))
        delete c;
      else
        add(q, c);
      c = next;
    }
    delete h;
  }
  while (a) add_whole(pop(&a));
  while (b) add_whole(pop(&b));
  if (other != this) arena.merge(&other->arena);
  return 0;
}

int TeraResult::add_phonetic(TeraResult* phonetic, int weight, TeraEntryString entry_string,
                             const TeraPhoneticBlend* blend) {
  if (!phonetic || phonetic == this) return ACE_ERROR("phonetic && phonetic != this", -1, -1);
  const TeraPhoneticBlend limit = blend ? *blend : TeraPhoneticBlend::read();
  int w = std::clamp(weight, 0, 100);
  phonetic->low_first();
  // Read lowest first, every entry ends with its best phonetic quality.
  AVLMap<int> phone(-1);
  for (TeraCandGroup* g = phonetic->groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids;
      int n = c->get(&ids);
      if (!ids) {
        phone[c->num] = g->qual;  // an unresolved phonetic candidate names its entry itself
        continue;
      }
      for (int i = 0; i < n; i++) phone[ids[i]] = g->qual;
    }

  time_analysis_print(0, kTimeMessage, "Adjusting candidates");
  low_first();
  (void)move_cands_from(this, TeraMoveOrder::kAdded, [&](int q, TeraCand* c) {
    int e = -1;
    if (c->is_unresolved() && phone.has(c->num)) {
      int& slot = phone[c->num];
      e = slot;
      // Used, also at phonetic quality 0: the entry is here already and must not come twice.
      if (e >= 0) slot = -1;
    }
    return TeraEval::phone_eval(q, e, w, limit);
  });

  time_analysis_print(0, kTimeMessage, "Adding pure phonetic candidates");
  int rc = phone.for_each([&](long long entry, int e) {
    if (e < 0) return 0;
    const char* text =
        entry_string ? entry_string(static_cast<uint32_t>(entry), &arena.arena) : nullptr;
    int h = 0;
    if (query && text) h = std::max(0, query->compare(text));
    int f = TeraEval::phone_eval(h, e, w, limit);
    if (f < min_value) {
      note_rejected(f);
      return 1;
    }
    if (flags & TERA_RESULT_APPEND_QUERY) {
      std::string joined = shown(text);
      joined += '|';
      joined += shown(query_string);
      text = arena.arena.attach(joined.c_str(), static_cast<int64_t>(joined.size()));
    }
    TeraCand* c = TeraCand::create_entry_cand(static_cast<int>(entry));
    c->string = text;
    add(f, c);
    return 1;
  });
  if (rc < 0) return ACE_ERROR("phone.for_each(add_pure)", rc, -1);
  return rc;
}

int TeraCandGroup::deduplicate(AceAttach* arena) {
  if (!arena) return ACE_ERROR("arena", -1, -1);
  // Candidates by shown string, in list order; a candidate without ids names an entry and is
  // never joined.
  std::vector<std::vector<TeraCand*>> buckets;
  std::unordered_map<std::string_view, size_t> index;
  for (TeraCand* c = cands; c; c = c->next) {
    if (!c->infos) {
      buckets.push_back({c});
      continue;
    }
    auto [at, fresh] = index.try_emplace(c->shown_string(), buckets.size());
    if (fresh)
      buckets.push_back({c});
    else
      buckets[at->second].push_back(c);
  }
  std::vector<TeraCand*> kept;
  kept.reserve(buckets.size());
  for (auto& bucket : buckets) {
    TeraCand* first = bucket[0];
    if (bucket.size() > 1) {
      uint32_t* ids = nullptr;
      int n = unite_ids(bucket, arena, &ids);
      if (n < 0) return -1;  // nothing changed yet
      for (size_t i = 1; i < bucket.size(); i++) delete bucket[i];
      first->set_info(n, ids);
    }
    kept.push_back(first);
  }
  cands = tera_lists::link_list(kept);
  num = static_cast<uint32_t>(kept.size());
  return static_cast<int>(num);
}

int TeraResult::deduplicate() {
  for (TeraCandGroup* g = groups; g; g = g->next)
    if (g->deduplicate(&arena.arena) < 0) return ACE_ERROR("g->deduplicate(arena)", -1, -1);
  recount();
  return get_num_cands();
}

// ---- scoring ----

int TeraResult::eval(const char* text, uint32_t id, const char* data) {
  const char* copy = arena.arena.attach(text ? text : "");
  if (!copy) return ACE_ERROR("copy", -1, 0);
  int q = query ? query->compare(data ? data : copy) : 255;
  return add_scored(copy, id, q);
}

int TeraResult::add_scored(const char* copy, uint32_t id, int q) {
  // A query that cannot judge the string (-2) refuses it.
  if (q < 0 || q < min_value) {
    note_rejected(q);
    return 0;
  }
  q = std::min(q, 255);
  TeraCand* c;
  if (info_mode == 2) {
    uint32_t* pair = arena.arena.alloc_array<uint32_t>(2);
    if (!pair) return ACE_ERROR("pair", -1, 0);
    pair[0] = id;
    pair[1] = id + 1;
    c = new TeraCand(2, pair, copy);
  } else {
    c = new TeraCand(id, copy);
  }
  add(q, c);
  return q;
}

void TeraResult::append_scored_id(TeraCand* c, uint32_t id) {
  const uint32_t* ids;
  int n = c->get(&ids);
  if (!ids || n < 0) return;
  int step = info_mode == 2 ? 2 : 1;
  uint32_t wanted = static_cast<uint32_t>(n + step);
  // The arrays made here are sized in powers of two: full when the length is one.
  uint32_t capacity = c->is_inline() ? 1 : std::bit_ceil(static_cast<uint32_t>(n));
  uint32_t* out = const_cast<uint32_t*>(ids);
  if (c->is_inline() || wanted > capacity) {
    out = arena.arena.alloc_array<uint32_t>(std::bit_ceil(wanted));
    if (!out) {
      ACE_ERROR("out", -1, 0);
      return;
    }
    std::memcpy(out, ids, static_cast<size_t>(n) * sizeof(uint32_t));
  }
  out[n] = id;
  if (step == 2) out[n + 1] = id + 1;
  c->set_info(static_cast<int>(wanted), out);
}

int TeraResult::eval(const char* text, uint32_t id, TeraQualSet* set, const char* data) {
  if (!set) return eval(text, id, data);
  const char* key = text ? text : "";
  bool fresh = false;
  int* slot = set->enter(key, &fresh);
  if (fresh) return *slot = eval(text, id, data);
  if (TeraCand* c = get_cand(key, *slot > 0 ? *slot : 0)) append_scored_id(c, id);
  return *slot;
}

int TeraResult::eval_alias(const char* text, uint32_t id, TeraQualSet* set, char separator) {
  if (!separator || !text || !std::strchr(text, separator)) {
    eval(text, id, set, nullptr);
    return 1;
  }
  std::string copy = text;
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t end = copy.find(separator, start);
    copy[end == std::string::npos ? copy.size() : end] = '\0';
    eval(copy.c_str() + start, id, set, nullptr);
    parts++;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

long long TeraResult::eval(AceBigTree<long long>* tree) {
  if (!tree) return ACE_ERROR("tree", -1, -1);
  return tree->action([this](const char* key, long long* value) -> long long {
    if (!*key) return 0;  // the tree's own smallest key, no string of the caller's
    eval(key, static_cast<uint32_t>(*value), nullptr);
    return 1;
  });
}

int TeraResult::fill_qual_set(TeraQualSet* set) {
  if (!set) return ACE_ERROR("set", -1, -1);
  for (TeraCandGroup* g = groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) {
      bool fresh;
      int* slot = set->enter(c->shown_string(), &fresh);
      if (g->qual > *slot) *slot = g->qual;
    }
  return 0;
}

// ---- quality set ----

int* TeraQualSet::enter(const char* text, bool* fresh) {
  int before = tree_.count;
  StrAvlTree<int>::Node* node = tree_.insert(text ? text : "");
  if (fresh) *fresh = tree_.count != before;
  return &node->value;
}

int TeraQualSet::get(const char* text) {
  return tree_.get(text ? text : "");
}
