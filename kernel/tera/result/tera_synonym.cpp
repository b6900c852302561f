/*
 * Widens search results with aliases: an entry that was found offers its aliases at a lowered
 * quality, while a negative alias value caps the named entry instead. Lists of (entry, value)
 * words from the persistent or the instant map reach both add_aliases forms through a hook. Both
 * forms empty the results first and walk the old groups from high to low, so caps set by better
 * finds are in place before weaker ones come up. The result form keeps one cap record per entry;
 * the graph form interleaves several edges through a heap and keeps caps per stretch of positions.
 */
#include "kernel/tera/result/tera_synonym.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_btree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_lists.h"
#include "kernel/tera/store/tera_index.h"

// ---- lists and the persistent map ----------------------------------------------------------

const uint32_t* TeraAliasList::merge(const TeraAliasList& a, const TeraAliasList& b,
                                     AceAttach* arena) {
  // With one side empty the other side's array is returned as it is, so the result may share
  // memory with an input and need not belong to the arena. Duplicates are kept when both sides
  // have pairs.
  if (a.count == 0) return b.pairs;
  if (b.count == 0) return a.pairs;
  uint32_t* out = arena->alloc_array<uint32_t>(2 * static_cast<int64_t>(a.count + b.count));
  std::memcpy(out, a.pairs, sizeof(uint32_t) * 2 * static_cast<size_t>(a.count));
  std::memcpy(out + 2 * a.count, b.pairs, sizeof(uint32_t) * 2 * static_cast<size_t>(b.count));
  return out;
}

// Turns a negative alias value and the quality of the find into a cap, lower for better finds:
// value -300 gives 170 at q 40 and 10 at q 200. Clamping keeps the cap in the range of the uint8_t
// fields that store it.
int TeraAliasMap::limit_of(int value, int q) {
  return std::clamp(value + 510 - q, 0, 255);
}

TeraAliasList TeraAliasMap::get_aliases(uint32_t entry) const {
  const uint32_t* values = nullptr;
  int n = map.get_array(entry, &values);
  return TeraAliasList(values, n / 2);
}

// The hook holds a plain pointer to this map, so the map must outlive it.
TeraAliasHook TeraAliasMap::get_alias_hook() const {
  return [this](uint32_t entry) { return get_aliases(entry); };
}

// Files each pair under its target with the source as the list entry, so finding the target later
// offers the source. Returns the number of pairs stored, 0 when none was usable, in which case
// map.build() is not run.
int TeraAliasMap::build(TeraAliasReader* reader, const std::function<int64_t(const char*)>& lookup,
                        AceReporter* reporter) {
  map.clean();
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  BMap<AceBulk::List*> lists;
  AceBulk pool(10000);
  const char* source;
  const char* target;
  int value = 0;
  int64_t position = 0;
  int pairs = 0;
  for (int rc; (rc = reader->read_entry(&source, &target, &value, &position)) != 0;) {
    if (rc < 0) return ACE_ERROR("reader->read_entry()", static_cast<int>(position), -1);
    if (!source || !target) continue;
    int64_t from = lookup(source);
    int64_t key = lookup(target);
    // Pairs with a string the lookup does not know are skipped, not treated as errors. The upper
    // bound keeps the casts to 32 bits from truncating and leaves out 0xFFFFFFFF.
    if (from < 0 || key < 0 || from > 0xFFFFFFFEll || key > 0xFFFFFFFEll) continue;
    AceBulk::List** slot = lists.insert(key);
    // Entry and value must go in together and in this order, since readers halve the word count to
    // get pairs. A negative value survives the unsigned cast and is cast back to int32_t when
    // read.
    if (!pool.inc(slot, static_cast<uint32_t>(from)) ||
        !pool.inc(slot, static_cast<uint32_t>(value)))
      return ACE_ERROR("pool.inc(slot, pair)", -1, -1);
    ++pairs;
  }
  if (pairs == 0) return 0;
  if (map.build(&lists, reporter) < 0) return ACE_ERROR("map.build(&lists)", -1, -1);
  return pairs;
}

// ---- adding aliases to a result ------------------------------------------------------------

namespace {

bool is_entry(const TeraCand* c) {
  return c->is_unresolved();
}

// The shown form of an alias: its own string and the finding candidate's, joined by '|'.
char* alias_string(const char* alias, const char* found, AceAttach* arena) {
  auto shown = [](const char* s) { return !s ? kTeraUndefString : (*s ? s : kTeraBlankString); };
  std::string text = shown(alias);
  text += '|';
  text += shown(found);
  return arena->attach(text.c_str(), static_cast<int64_t>(text.size()));
}

TeraCand* make_alias(uint32_t entry, const char* found, const TeraStringHook* strings,
                     TeraResult* result) {
  // The alias's own string may live in this scratch arena, which ends with the function;
  // alias_string() copies the joined text into the result's arena, where the candidate can keep
  // pointing at it.
  AceAttach scratch;
  const char* own = (*strings)(entry, &scratch);
  TeraCand* cand = TeraCand::create_entry_cand(static_cast<int>(entry));
  cand->string = alias_string(own, found, &result->arena.arena);
  return cand;
}

// Entry-keyed records that remember the node found last.
template <class V>
class EntryTable {
 public:
  explicit EntryTable(V fresh) : fresh_(fresh) {}
  V& at(uint32_t entry) {
    if (last_ && last_entry_ == entry) return *last_;
    // Nodes of an unordered_map stay put when it rehashes, so the remembered pointer and
    // references handed out earlier remain valid while other entries are added.
    last_ = &table_.try_emplace(entry, fresh_).first->second;
    last_entry_ = entry;
    return *last_;
  }
  // Unlike at(), this adds no record: an unknown entry gives null.
  const V* find(uint32_t entry) {
    if (last_ && last_entry_ == entry) return last_;
    auto it = table_.find(entry);
    return it == table_.end() ? nullptr : &it->second;
  }

 private:
  V fresh_;
  std::unordered_map<uint32_t, V> table_;
  V* last_ = nullptr;
  uint32_t last_entry_ = 0;
};

// The cap of the result form: `limit` acts on finds below `source` (the lowest quality of a
// find that lowered it); finds at or above it only meet `previous`, the limit before.
struct Limit {
  uint8_t limit = 255;
  uint8_t source = 255;
  uint8_t previous = 255;

  // With limit 100, source 200 and previous 255, a find at 150 is cut to 100 while one at 200
  // stays at 200. A fresh record has 255 throughout and changes nothing.
  int cap(int q) const { return std::min(q, static_cast<int>(q < source ? limit : previous)); }
};

// Frees detached groups (with their candidates) however the walk over them ends.
struct GroupList {
  TeraCandGroup* head = nullptr;
  ~GroupList() {
    while (head) {
      TeraCandGroup* next = head->next;
      delete head;
      head = next;
    }
  }
  TeraCandGroup* pop() {
    TeraCandGroup* g = head;
    if (g) head = g->next;
    return g;
  }
};

// Takes the result's groups out, highest first; the result stays empty, lowest first.
TeraCandGroup* take_groups(TeraResult* result) {
  result->high_first();
  TeraCandGroup* groups = tera_lists::detach_group_list(result);
  result->low_first();
  return groups;
}

// Owns a detached candidate chain and deletes whatever is left in it. pop() hands over ownership
// and clears the link, so the candidate can go into another list without dragging the rest along.
struct CandList {
  TeraCand* head = nullptr;
  ~CandList() {
    while (head) delete pop();
  }
  TeraCand* pop() {
    TeraCand* c = head;
    if (c) {
      head = c->next;
      c->next = nullptr;
    }
    return c;
  }
};

}  // namespace

// Works in two passes: the first expands each old group and records the best quality per entry,
// the second drops candidates that were overtaken. Aliases go into the emptied result, not into
// the detached groups, so they are not expanded in turn.
int TeraAliasMap::add_aliases(TeraResult* result, const TeraAliasHook* aliases,
                              const TeraStringHook* strings, int penalty) {
  TimerScope section("RESULT_ADD_ALIAS");
  EntryTable<Limit> limits{Limit{}};
  EntryTable<int> best{0};
  GroupList groups{take_groups(result)};
  while (TeraCandGroup* group = groups.pop()) {
    std::unique_ptr<TeraCandGroup> owned(group);
    const int g = group->qual;
    CandList cands{tera_lists::detach_cand_list(group)};
    while (TeraCand* cand = cands.pop()) {
      if (!is_entry(cand)) {
        result->add(g, cand);
        continue;
      }
      const uint32_t e = static_cast<uint32_t>(cand->num);
      const Limit own = limits.at(e);
      const int q = own.cap(g);
      TeraAliasList list = (*aliases)(e);
      for (int i = 0; i < list.count; ++i) {
        const uint32_t a = list.entry(i);
        const int v = list.value(i);
        if (v < 0) {
          const int cap = limit_of(v, q);
          Limit& la = limits.at(a);
          if (cap < la.limit) {
            // A find lower than those before opens a new step and saves the old limit for finds at
            // or above it. A lowering at the same or a higher quality only tightens the current
            // limit.
            if (q < la.source) {
              la.source = static_cast<uint8_t>(q);
              la.previous = la.limit;
            }
            la.limit = static_cast<uint8_t>(cap);
          }
          continue;
        }
        // The finding entry's own record caps what it offers.
        const int o = limits.at(e).cap(std::max(0, q - v - penalty));
        int& best_a = best.at(a);
        // Best qualities start at 0, so an offer of 0 is refused here, as is one that does not
        // improve on an earlier candidate of the same entry.
        if (best_a >= o) continue;
        best_a = o;
        result->add(o, make_alias(a, cand->string, strings, result));
      }
      int& best_e = best.at(e);
      if (best_e < q) {
        best_e = q;
        result->add(q, cand);
      } else {
        delete cand;
      }
    }
  }
  // Every entry once, at its best quality.
  GroupList again{take_groups(result)};
  while (TeraCandGroup* group = again.pop()) {
    std::unique_ptr<TeraCandGroup> owned(group);
    CandList cands{tera_lists::detach_cand_list(group)};
    while (TeraCand* cand = cands.pop()) {
      const int* b = is_entry(cand) ? best.find(static_cast<uint32_t>(cand->num)) : nullptr;
      if (b && *b != group->qual) {
        delete cand;
        continue;
      }
      result->add(group->qual, cand);
    }
  }
  return 0;
}

// ---- stretch limits of the graph form ------------------------------------------------------

EntryLimitMap::EntryLimit** EntryLimitMap::head(uint32_t entry) {
  // Creates an empty list for an entry not seen before. The returned slot lets callers replace the
  // first stretch, and it stays valid while other entries are added.
  if (last_head_ && last_entry_ == entry) return last_head_;
  last_head_ = &heads_.try_emplace(entry, nullptr).first->second;
  last_entry_ = entry;
  return last_head_;
}

EntryLimitMap::EntryLimit* EntryLimitMap::make(EntryLimit* next, int start, int end, int limit,
                                               int threshold) {
  auto* s = arena_.alloc_array<EntryLimit>(1);
  *s = {next, start, end, static_cast<uint8_t>(limit), static_cast<uint8_t>(threshold)};
  return s;
}

const EntryLimitMap::EntryLimit* EntryLimitMap::get(uint32_t entry) {
  return *head(entry);
}

// Lays a cap over [start, end) in a list kept sorted by start and free of overlaps. Merging [4, 6)
// with limit 50 into [0, 10) with limit 100 leaves [0, 4) at 100, [4, 6) at 50 and [6, 10) at 100.
// An empty range changes nothing.
void EntryLimitMap::merge(uint32_t entry, int start, int end, int limit, int threshold) {
  EntryLimit** link = head(entry);
  int pos = start;
  while (pos < end) {
    EntryLimit* s = *link;
    // Nothing overlaps the remaining range, so one new stretch covers it all.
    if (!s || s->start >= end) {
      *link = make(s, pos, end, limit, threshold);
      return;
    }
    if (s->end <= pos) {
      link = &s->next;
      continue;
    }
    // Fills the hole before the next stretch, then goes on at that stretch's start.
    if (s->start > pos) {
      EntryLimit* gap = make(s, pos, s->start, limit, threshold);
      *link = gap;
      link = &gap->next;
      pos = s->start;
      continue;
    }
    if (s->start < pos) {
      // The part before the range keeps its values.
      s->next = make(s->next, pos, s->end, s->limit, s->threshold);
      s->end = pos;
      link = &s->next;
      continue;
    }
    // The tail beyond the range is split off with its old values. It has to be made before s->end
    // is shortened, because it takes its own end from there.
    if (s->end > end) s->next = make(s->next, end, s->end, s->limit, s->threshold), s->end = end;
    // The lower cap wins together with the threshold it was set with.
    if (limit < s->limit) {
      s->limit = static_cast<uint8_t>(limit);
      s->threshold = static_cast<uint8_t>(threshold);
    }
    pos = s->end;
    link = &s->next;
  }
}

// The first stretch that overlaps the range decides. Its limit applies just below its threshold:
// with limit 50 and threshold 200, quality 120 becomes 50 and 200 stays. Without an overlap the
// quality is returned unchanged.
int EntryLimitMap::cap(uint32_t entry, int start, int end, int quality) {
  for (const EntryLimit* s = *head(entry); s; s = s->next) {
    if (s->start >= end) break;
    if (start < s->end) return quality < s->threshold ? std::min<int>(quality, s->limit) : quality;
  }
  return quality;
}

// ---- adding aliases to scan-graph edges ----------------------------------------------------

namespace {

// One edge while its groups are processed, highest group first.
struct GraphAliasGroup {
  TeraAliasEdge edge;
  GroupList groups;

  // Needs a group at the head, so edges without groups must stay out of the heap.
  int quality() const { return groups.head->qual; }
  int span() const { return edge.end - edge.start; }
  // Below 0 when a goes first: the higher group, then the longer span.
  static int cmp(const GraphAliasGroup* a, const GraphAliasGroup* b) {
    if (a->quality() != b->quality()) return b->quality() - a->quality();
    return b->span() - a->span();
  }
};

// Standard heaps keep the greatest element on top; ordering by "goes later" makes that the item to
// process next.
struct GoesLater {
  bool operator()(const GraphAliasGroup* a, const GraphAliasGroup* b) const {
    return GraphAliasGroup::cmp(a, b) > 0;
  }
};

// Leaves the candidates of each entry at their best quality only.
void keep_best_per_entry(TeraResult* result) {
  std::unordered_map<uint32_t, int> best;
  for (const TeraCandGroup& g : result->group_list())
    for (const TeraCand& c : g)
      if (is_entry(&c)) {
        int& b = best[static_cast<uint32_t>(c.num)];
        b = std::max(b, static_cast<int>(g.qual));
      }
  GroupList groups{take_groups(result)};
  while (TeraCandGroup* group = groups.pop()) {
    std::unique_ptr<TeraCandGroup> owned(group);
    CandList cands{tera_lists::detach_cand_list(group)};
    while (TeraCand* cand = cands.pop()) {
      if (is_entry(cand) && best[static_cast<uint32_t>(cand->num)] > group->qual)
        delete cand;
      else
        result->add(group->qual, cand);
    }
  }
}

}  // namespace

// Takes the groups of all edges in one common order, highest first and longer spans first on a
// tie. The limits are shared between edges, so a find on one edge can cap an entry on any other
// edge that overlaps it.
int TeraAliasMap::add_aliases(const TeraAliasEdge* edges, int count, const TeraAliasHook* aliases,
                              const TeraStringHook* strings, int penalty) {
  TimerScope section("GRAPH_ADD_ALIAS");
  std::vector<std::unique_ptr<GraphAliasGroup>> owned;
  std::vector<GraphAliasGroup*> heap;
  heap.reserve(4);
  for (int i = 0; i < count; ++i) {
    if (!edges[i].result) continue;
    auto item = std::make_unique<GraphAliasGroup>();
    item->edge = edges[i];
    item->groups.head = take_groups(edges[i].result);
    if (!item->groups.head) continue;
    heap.push_back(item.get());
    // The heap holds bare pointers; this vector keeps the items alive and frees them at the end.
    owned.push_back(std::move(item));
  }
  std::make_heap(heap.begin(), heap.end(), GoesLater());
  EntryLimitMap limits;
  while (!heap.empty()) {
    // The item must leave the heap before its group is popped, because its sort key is the quality
    // of its head group.
    std::pop_heap(heap.begin(), heap.end(), GoesLater());
    GraphAliasGroup* top = heap.back();
    heap.pop_back();
    const int l = top->edge.start;
    const int m = top->edge.end;
    TeraResult* result = top->edge.result;
    std::unique_ptr<TeraCandGroup> group(top->groups.pop());
    const int quality = group->qual;
    CandList cands{tera_lists::detach_cand_list(group.get())};
    while (TeraCand* cand = cands.pop()) {
      if (!is_entry(cand)) {
        result->add(quality, cand);
        continue;
      }
      const uint32_t e = static_cast<uint32_t>(cand->num);
      const int f = limits.cap(e, l, m, quality);
      // An entry capped to nothing is dropped before its list is fetched, so it neither offers
      // aliases nor sets limits.
      if (f < 1) {
        delete cand;
        continue;
      }
      const char* found = cand->string;
      TeraAliasList list = (*aliases)(e);
      // Candidates do not own their strings, so `found` outlives a refused candidate.
      result->add(f, cand);
      for (int i = 0; i < list.count; ++i) {
        const uint32_t a = list.entry(i);
        const int v = list.value(i);
        if (v < 0) {
          // The cap is computed from the capped quality f, but the threshold is the group's own
          // quality, so finds of `a` in groups of equal quality are not lowered by it.
          limits.merge(a, l, m, limit_of(v, f), quality);
          continue;
        }
        // The difference may be negative; the cap never raises it, and the check below drops
        // anything under 1.
        const int w = limits.cap(a, l, m, f - penalty - v);
        if (w >= 1) result->add(w, make_alias(a, found, strings, result));
      }
    }
    // Goes back in under the quality of its next group, which may now rank behind other edges.
    if (top->groups.head) {
      heap.push_back(top);
      std::push_heap(heap.begin(), heap.end(), GoesLater());
    }
  }
  for (int i = 0; i < count; ++i)
    if (edges[i].result) keep_best_per_entry(edges[i].result);
  return 0;
}

// ---- the instant map -----------------------------------------------------------------------

namespace {

int32_t instant_verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return AceTracer::load(verbose);
}

}  // namespace

// Pairs are filed under `from`, so looking up `from` yields `to`. The entry is appended before the
// value to match the pair layout of the lists.
int TeraInstantAliasMap::add_alias(uint32_t from, uint32_t to, int value) {
  if (instant_verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] TeraInstantAliasMap::add_alias %i --- %i ----> %i\n", static_cast<int>(from),
        value, static_cast<int>(to));
  if (relation.append(from, to) < 0 || relation.append(from, static_cast<uint32_t>(value)) < 0)
    return ACE_ERROR("relation.append(from, pair)", -1, -1);
  return 1;
}

TeraAliasList TeraInstantAliasMap::get_aliases(uint32_t entry, AceAttach* arena) {
  uint32_t* values = nullptr;
  int n = relation.get_forward(entry, &values, arena);
  // A negative count from the lookup gives an empty list, not an error.
  TeraAliasList list(values, n > 0 ? n / 2 : 0);
  if (instant_verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] TeraInstantAliasMap::get entry=%i returned a list of %i aliases\n",
        static_cast<int>(entry), list.count);
  return list;
}

// Map and arena are both held by pointer and must outlive the hook.
TeraAliasHook TeraInstantAliasMap::get_alias_hook(AceAttach* arena) {
  return [this, arena](uint32_t entry) { return get_aliases(entry, arena); };
}

// ---- reading a map back --------------------------------------------------------------------

AliasMapReader::AliasMapReader(const AceIdMap* map, TeraStringHook strings)
    : strings_(std::move(strings)), map_(map), num_slots_(map->num_slots()) {}

// The table is captured by pointer and must outlive the reader.
AliasMapReader::AliasMapReader(const AceIdMap* map, const TeraIndex* table)
    : AliasMapReader(map, [table](uint32_t entry, AceAttach* arena) -> const char* {
        return table->get_line(entry, arena);
      }) {}

// Yields one pair per call: the listed entry as first and the key as second, the same source and
// target order that build() reads. Returns 1 for a pair and 0 at the end, where position holds the
// number of pairs returned. value and position may be null.
int AliasMapReader::read_entry(const char** first, const char** second, int* value,
                               int64_t* position) {
  // A loop, since slots without a full pair have to be passed over.
  while (list_pos_ >= list_pairs_) {
    if (next_slot_ >= num_slots_) {
      *first = nullptr;
      *second = nullptr;
      if (value) *value = 0;
      if (position) *position = returned_;
      return 0;
    }
    const uint32_t* ids = nullptr;
    int n = map_->get_by_index(next_slot_++, &key_, &ids);
    list_ = ids;
    list_pairs_ = n >= 2 ? n / 2 : 0;
    list_pos_ = 0;
  }
  const uint32_t* pair = list_ + 2 * list_pos_++;
  *second = strings_(key_, &arena_);
  *first = strings_(pair[0], &arena_);
  if (value) *value = static_cast<int32_t>(pair[1]);
  if (position) *position = returned_;
  ++returned_;
  return 1;
}

// Releasing the arena ends the life of strings made in it by earlier reads, so callers must be
// done with them. Until then they accumulate.
int AliasMapReader::rewind() {
  arena_.release();
  next_slot_ = 0;
  key_ = 0;
  list_ = nullptr;
  list_pairs_ = list_pos_ = 0;
  returned_ = 0;
  return 0;
}
