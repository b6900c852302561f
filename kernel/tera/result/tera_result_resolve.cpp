// Resolution of entry ids to record ids, compression of oversized groups, summaries, the k-way
// id-list union of record filters, and the two printed forms of a result.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_sort.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_lists.h"
#include "kernel/tera/store/tera_index.h"

namespace {

// A resolved candidate without records points here, so that it never reads as unresolved
// (null `infos` with `num` 0 would be the entry 0).
const uint32_t kNoIds[1] = {0xFFFFFFFFu};

// Works in place: 7, 3, 7 leaves 3, 7 at the front and gives 2. Callers read only that many ids;
// what lies behind them has no meaning.
int sort_unique(uint32_t* ids, int n) {
  std::sort(ids, ids + n);
  return dedup(ids, n);
}

// The lone record 0: every record.
bool is_every_record(const TeraCand* c) {
  const uint32_t* ids;
  int n = c->get(&ids);
  return ids && n == 1 && ids[0] == 0;
}

// The candidates a summary skips: no ids, frequent, and (`long_zero`) lists of three or more
// ids that start with 0, as the always-hits candidate.
bool summary_skips(const TeraCand* c, bool long_zero) {
  // An inline candidate (`num` -1) passes both tests, and its one id is then read through `infos`
  // like a list. Callers may read `infos[0]` of what is not skipped without asking again.
  if (!c->infos || c->num == 0 || c->is_frequent()) return true;
  return long_zero && c->num >= 3 && c->infos[0] == 0;
}

int count_ids(const TeraCand* c) {
  const uint32_t* ids;
  int n = c->get(&ids);
  return ids && n > 0 ? n : 0;
}

}  // namespace

// ---- candidates ----

int TeraCand::resolve(TeraIdLookup lookup, AceAttach* arena, const TeraIndex* strings) {
  if (!lookup || !arena) return ACE_ERROR("lookup && arena", -1, -1);
  uint32_t single;
  const uint32_t* entries;
  int n;
  // Brings the three forms of a candidate down to one list: null `infos` keeps a single entry id
  // in `num`, `num` -1 keeps it in `info`, otherwise `infos` lists `num` of them.
  if (!infos) {
    single = static_cast<uint32_t>(num);
    entries = &single;
    n = 1;
  } else if (num == -1) {
    single = info;
    entries = &single;
    n = 1;
  } else {
    entries = infos;
    n = num;
  }
  // An empty list has nothing to look up and counts as a failure, for which TeraResult::resolve
  // drops the candidate.
  if (n <= 0) return -1;
  // The text must be fetched before the lookup: `strings` goes by entry id, and the entry ids are
  // gone once `infos` holds record ids.
  if (strings && !string) {
    // The first entry with a text names the candidate; the last one tried stays otherwise.
    for (int i = 0; i < n; i++) {
      string = strings->get_line(entries[i], arena);
      if (string && *string) break;
    }
  }

  if (n == 1) {
    // Entry 0 under a string that starts with '|' stands for every record and is not looked up;
    // entry 0 with another string goes through the lookup like the rest.
    if (entries[0] == 0 && string && string[0] == '|') {
      set_info(0u);
      return 1;
    }
    const uint32_t* ids = nullptr;
    int k = lookup(entries[0], &ids);
    if (k < 0 || (k > 0 && !ids)) return -1;
    if (k > 0 && ids[0] == 0) {
      if (k > 1) return -1;  // every record cannot come with a list
      set_info(0u);
      return 1;
    }
    // With a single entry the lookup's array is used as it is, neither copied nor sorted, so it
    // has to outlive the candidate and be ascending already. The path for several entries below
    // builds its own array in the arena.
    infos = k > 0 ? ids : kNoIds;
    num = k;
    return k;
  }

  // Ten ids per entry is only a first guess. With 2 entries the capacity is 20; if 15 ids are in
  // and 30 more come, 45 does not fit, so it doubles to 40 and then to 80 before the copy.
  int64_t capacity = 10 * static_cast<int64_t>(n);
  uint32_t* buffer = arena->alloc_array<uint32_t>(capacity);
  if (!buffer) return ACE_ERROR("buffer", -1, -1);
  int64_t length = 0;
  for (int i = 0; i < n; i++) {
    const uint32_t* ids = nullptr;
    int k = lookup(entries[i], &ids);
    // A failure midway leaves `infos` and `num` untouched, since the ids gathered so far are only
    // in the local buffer.
    if (k < 0 || (k > 0 && !ids)) return -1;
    if (k == 0) continue;
    // One entry that covers every record makes the rest pointless: the ids gathered so far are
    // given up and the candidate becomes the lone record 0.
    if (ids[0] == 0) {
      if (k > 1) return -1;
      set_info(0u);
      return 1;
    }
    if (length + k > capacity) {
      while (length + k > capacity) capacity *= 2;
      uint32_t* grown = arena->alloc_array<uint32_t>(capacity);
      if (!grown) return ACE_ERROR("grown", -1, -1);
      std::memcpy(grown, buffer, static_cast<size_t>(length) * sizeof(uint32_t));
      buffer = grown;
    }
    std::memcpy(buffer + length, ids, static_cast<size_t>(k) * sizeof(uint32_t));
    length += k;
  }
  if (length > 0x7FFFFFFF) return ACE_ERROR("length <= INT_MAX", -1, -1);
  // Lists of different entries may overlap and follow each other in entry order; sorting them
  // makes the strictly ascending list that the merging in a summary counts on.
  int count = sort_unique(buffer, static_cast<int>(length));
  infos = count > 0 ? buffer : kNoIds;
  num = count;
  return count;
}

// Replaces the candidate's ids by their mapped values and gives how many were mapped. It works for
// entry ids and record ids alike, as it only looks at the form they are stored in.
int TeraCand::action(TeraIdMapping map, AceAttach* arena) {
  if (!map || !arena) return ACE_ERROR("map && arena", -1, -1);
  if (!infos) {
    num = static_cast<int32_t>(map(static_cast<uint32_t>(num)));
    return 1;
  }
  if (num == -1) {
    set_info(map(info));
    return 1;
  }
  if (num <= 0) return 0;
  // The mapped ids go into a new array because `infos` may point at memory the candidate does not
  // own, such as a lookup's list. They keep their positions and are not sorted again, so a map
  // that should leave the list ascending has to preserve order.
  uint32_t* mapped = arena->alloc_array<uint32_t>(num);
  if (!mapped) return ACE_ERROR("mapped", -1, -1);
  for (int i = 0; i < num; i++) mapped[i] = map(infos[i]);
  infos = mapped;
  return num;
}

int TeraCand::add_string(AceAttach* arena, const TeraIndex* strings) {
  if (!strings || !arena) return ACE_ERROR("strings && arena", -1, -1);
  // Only an unresolved candidate's `num` names an entry.
  if (!string && is_unresolved()) string = strings->get_line(static_cast<uint32_t>(num), arena);
  return 0;
}

// Joins string, `num` and first id with '#'. The string "abc" with the ids 7 and 9 gives
// "abc#2#7"; an unresolved entry 12 without a string gives "<NULL>#12#<NULL>"; an inline id shows
// its `num` as -1.
const char* TeraCand::identify(AceAttach* arena) const {
  std::string text = string ? string : "<NULL>";
  text += '#';
  text += std::to_string(num);
  text += '#';
  if (infos && num != 0)
    text += std::to_string(infos[0]);
  else
    text += "<NULL>";
  return arena->attach(text.c_str(), static_cast<int64_t>(text.size()));
}

// ---- resolution ----

int TeraResult::resolve(const AceIdMap* map, const TeraIndex* strings) {
  if (!map) return ACE_ERROR("map", -1, -1);
  return resolve([map](uint32_t entry, const uint32_t** ids) { return map->get_array(entry, ids); },
                 strings);
}

int TeraResult::resolve_ext(const AceIdMap* map, AceInstMultiInfo* extension) {
  if (!extension) return ACE_ERROR("extension", -1, -1);
  AceAttach* mem = &arena.arena;
  // The arena goes along to the extension's lookup, as a candidate may keep pointing at the ids it
  // hands out. No strings are passed, so candidates without one stay that way.
  return resolve(
      [map, extension, mem](uint32_t entry, const uint32_t** ids) {
        return extension->get_forward(entry, map, ids, mem);
      },
      nullptr);
}

int TeraResult::resolve(TeraIdLookup lookup, const TeraIndex* strings) {
  TimerScope section("TERA_RESULT_RESOLVE");
  // Resolving twice is refused, as the second pass would look up record ids as if they were entry
  // ids.
  if (flags & TERA_RESULT_RESOLVED) return -1;
  if (!lookup) return ACE_ERROR("lookup", -1, -1);
  int failed = 0;
  for (TeraCandGroup* g = groups; g; g = g->next) {
    // `link` is the pointer that leads to the current candidate, so one that fails can be unhooked
    // without knowing its predecessor. After a drop it stays where it is, for it already leads to
    // the next one.
    for (TeraCand** link = &g->cands; *link;) {
      TeraCand* c = *link;
      // A frequent candidate names no entry: it stays what it is.
      int rc = c->is_frequent() ? 1 : c->resolve(lookup, &arena.arena, strings);
      if (rc < 0) {
        // Its entry ids would read as record ids in a resolved result.
        ace_error(__FILE__, __LINE__, "cand->resolve(lookup, arena, strings)", rc, -1);
        *link = c->next;
        delete c;
        g->num--;
        failed++;
        continue;
      }
      // `frequent_max` ends as the highest quality of a group that holds a frequent candidate, and
      // never goes down here.
      if (c->is_frequent() && g->qual > frequent_max) frequent_max = g->qual;
      link = &c->next;
    }
  }
  // Dropped candidates can leave groups empty and make the counts of better candidates stale, so
  // empty groups are unlinked and the rest recounted. Without a failure neither has changed.
  if (failed) {
    for (TeraCandGroup** link = &groups; *link;) {
      TeraCandGroup* g = *link;
      if (g->cands) {
        link = &g->next;
        continue;
      }
      *link = g->next;
      delete g;
    }
    recount();
  }
  // Set before compressing, because `compress` reads this flag to choose between record ids and
  // entry ids. It is also set after failures: the -1 below then reports dropped candidates, while
  // those that remain are resolved.
  flags |= TERA_RESULT_RESOLVED;
  if (flags & TERA_RESULT_COMPRESS_MODE) compress();
  return failed ? -1 : 0;
}

// Has an effect only before resolution, since a candidate that already holds ids no longer names
// its entry in `num`. To get names while resolving, pass the strings to `resolve` instead.
int TeraResult::add_strings(const TeraIndex* strings) {
  if (!strings) return ACE_ERROR("strings", -1, -1);
  // Both tables are given, the one case the candidate refuses.
  for (TeraCand& c : writable_cands()) (void)c.add_string(&arena.arena, strings);
  return 0;
}

// ---- compression ----

namespace {

int compress_group(TeraCandGroup* g, AceAttach* arena, int limit, bool resolved) {
  // A limit of 0 or less gives the bound 0, which no count is below, so the next test then lets no
  // group off.
  uint32_t bound = limit > 0 ? static_cast<uint32_t>(limit) : 0;
  // A group stays as it is only when both its own size and the number of better candidates are
  // below the bound. With a limit of 100, a group of 40 with 70 better ones stays, while with 100
  // better ones it is merged.
  if (g->num < bound && g->num_better < bound) return 0;
  time_analysis_print(0, kTimeMessage, "Quality = %i", g->qual);
  TimerScope section("COMPRESSING_GROUP");
  time_analysis_print(0, kTimeMessage, "No. candidates = %i, Better Cands = %i",
                      static_cast<int>(g->num), static_cast<int>(g->num_better));
  // Frequent candidates stand for too many records to list: they are never merged.
  int64_t total = 0;
  int merged = 0;
  {
    TimerScope measure;
    if (resolved) {
      time_analysis_open("CALCULATE_LENGTH", 0, 0, 1);
      measure.flag = 1;
    }
    // This pass sizes the array and the one under COMBINE fills it. Both must skip the same
    // candidates and count an unresolved one as a single id, or the writes would run past the end.
    // Duplicates are counted too, so the total is an upper bound.
    for (TeraCand* c = g->cands; c; c = c->next) {
      if (c->is_frequent()) continue;
      merged++;
      total += c->infos ? count_ids(c) : 1;
    }
    if (resolved)
      time_analysis_print(0, kTimeMessage, "Length of hit list = %i", static_cast<int>(total));
  }
  if (merged == 0) return 0;
  if (total > 0x7FFFFFFF) return ACE_ERROR("total <= INT_MAX", -1, 0);
  // Allocated before the candidates are detached, so that a failure leaves the group as it was.
  uint32_t* ids = arena->alloc_array<uint32_t>(total > 0 ? total : 1);
  if (!ids) return ACE_ERROR("ids", -1, 0);
  int length = 0;
  {
    TimerScope combine("COMBINE");
    TeraCand* list = tera_lists::detach_cand_list(g);
    while (list) {
      TeraCand* c = list;
      list = c->next;
      if (c->is_frequent()) {
        // Frequent candidates go back at the head one by one, so several of them end up in reverse
        // order, with the collection put in front of them.
        g->add_cand(c);
        continue;
      }
      const uint32_t* cids;
      int n = c->get(&cids);
      if (!cids) {
        ids[length++] = static_cast<uint32_t>(c->num);  // an entry id
      } else {
        // The collection has no shift of its own: resolved ids carry theirs in.
        uint32_t shift = resolved ? c->incr_shift : 0;
        // With a shift of 1000 the record ids 3 and 8 enter the collection as 1003 and 1008. Entry
        // ids go in as they are, since they are still to be looked up.
        for (int i = 0; i < n; i++) ids[length++] = cids[i] + shift;
      }
      delete c;
    }
  }
  {
    TimerScope finalize("FINALIZE_COMPRESSION");
    length = sort_unique(ids, length);
  }
  char text[50];
  // At most ten digits make this 29 characters, well within the buffer. The arena's copy goes to
  // the candidate, as the buffer ends with this call.
  std::snprintf(text, sizeof text, "<COLLECTION num=%i />", length);
  g->add_cand(TeraCand::create_collection_cand(arena->attach(text), length, ids));
  return 1;
}

}  // namespace

int TeraCandGroup::compress_resolved(AceAttach* arena, int limit) {
  return compress_group(this, arena, limit, true);
}

// The collection made here lists entry ids under one candidate; TeraCand::resolve later looks up
// each of them and unites their records.
int TeraCandGroup::compress_unresolved(AceAttach* arena, int limit) {
  return compress_group(this, arena, limit, false);
}

int TeraResult::compress() {
  if (!(flags & TERA_RESULT_COMPRESS_MODE) || !groups) return 0;
  low_first();
  bool resolved = flags & TERA_RESULT_RESOLVED;
  {
    TimerScope section(resolved ? "COMPRESS_RESOLVED_RESULT" : "COMPRESS_UNRESOLVED_RESULT");
    for (TeraCandGroup* g = groups; g; g = g->next) {
      int rc = resolved ? g->compress_resolved(&arena.arena, biggest_group)
                        : g->compress_unresolved(&arena.arena, biggest_group);
      if (rc == 1) flags |= TERA_RESULT_HAS_COLLECTIONS;
    }
  }
  // Merging changes how many candidates a group holds, and with it the `num_better` of the groups
  // below. The groups must still run lowest first here, as `low_first` left them.
  TeraCandGroup::recount_low_first(groups);
  flags |= TERA_RESULT_COMPRESSED;
  return 0;
}

// ---- summary ----

namespace {

// One candidate's ids while a summary merges them.
struct MergeList {
  uint32_t value;  // current id plus shift, 0xFFFFFFFF when exhausted
  const uint32_t* ids;
  // Ids left, the current one included.
  int left;
  int qual;
  uint32_t shift;

  // The shift is added on reading and the array itself is never written. An id that reaches
  // 0xFFFFFFFF with its shift cannot be told from the end of the list.
  void advance() {
    if (--left > 0) {
      ++ids;
      value = *ids + shift;
    } else {
      value = 0xFFFFFFFFu;
    }
  }
  // Smaller value first (exhausted lists sink); at equal values the higher quality first: one
  // unsigned number, so that the heap compares without following pointers.
  uint64_t key() const { return uint64_t{value} << 8 | static_cast<uint32_t>(255 - qual); }
  // The key is a copy held in the heap, so it has to be renewed whenever the list advances. The
  // value 5 at quality 200 gives 5 * 256 + 55 = 1335 and at quality 100 gives 1435, so the better
  // one comes out first.
  struct Head {
    uint64_t key;
    MergeList* list;
  };
  struct Less {
    // Three-way in spite of the name: negative, zero or positive. The keys are compared and not
    // subtracted, as a 64-bit difference would not fit the int.
    int operator()(const Head& a, const Head& b) const {
      return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
    }
  };
};

// One candidate's intervals (start, end pairs).
struct FromToIter {
  uint32_t value;
  // Index of the current id: even at a start, odd at an end. This holds only while `n` is even,
  // which `summary_intervals` sees to.
  int pos;
  int n;
  const uint32_t* ids;
  bool at_end;  // stands at the end of an interval
  uint32_t shift;

  void advance() {
    if (++pos < n) {
      value = ids[pos] + shift;
      at_end = pos & 1;
    } else {
      value = 0xFFFFFFFFu;
      at_end = false;
    }
  }
  // Smaller value first; at equal values starts before ends, so touching intervals join.
  static int key(const FromToIter* a, const FromToIter* b) {
    if (a->value != b->value) return a->value < b->value ? -1 : 1;
    // With 3-5 and 5-9 the start at 5 comes before the end at 5, so the depth goes 1, 2, 1, 0 and
    // one interval 3-9 results. The other order would close at 5 and open again.
    return static_cast<int>(a->at_end) - static_cast<int>(b->at_end);
  }
  struct Less {
    int operator()(const FromToIter* a, const FromToIter* b) const { return key(a, b); }
  };
};

// The heap of interval iterators with the nesting depth of the walk.
struct FromToHeap {
  explicit FromToHeap(uint32_t n) : heap(FromToIter::Less{}, n) {}
  // Writes the starts and ends of the union; the number written.
  int walk(uint32_t* out) {
    int written = 0;
    while (heap.count) {
      FromToIter* top = heap.get_min();
      if (top->value == 0xFFFFFFFFu) break;
      // Only a start that leaves depth 0 and an end that returns to it are written. The intervals
      // 1-10, 4-6 and 10-12 take the depth through 1, 2, 1, 2, 1, 0 and give just 1 and 12. Each
      // list must have its intervals in ascending order.
      if (!top->at_end) {
        if (depth++ == 0) out[written++] = top->value;
      } else if (--depth == 0) {
        out[written++] = top->value;
      }
      top->advance();
      // The heap holds pointers, so advancing the top changes its order unnoticed; it must be sunk
      // before the next `get_min`.
      heap.demote_min();
    }
    return written;
  }
  DynHeap<FromToIter*, FromToIter::Less> heap;
  int depth = 0;
};

// The candidates a summary takes, each with its group's quality.
using SummaryParts = std::vector<std::pair<TeraCand*, int>>;

// Interval results: the union of the candidates' from-to pairs (whole pairs only) into `ids`;
// how many ids.
int summary_intervals(const SummaryParts& parts, uint32_t* ids) {
  std::vector<FromToIter> iters;
  iters.reserve(parts.size());
  FromToHeap walker(static_cast<uint32_t>(parts.size()));
  for (const auto& [c, q] : parts) {
    int k = count_ids(c) & ~1;  // whole pairs only
    // A list of 5 ids counts as 4 and a single id as 0; the latter has no interval to open and
    // must not enter the heap.
    if (k == 0) continue;
    iters.push_back({c->infos[0] + c->incr_shift, 0, k, c->infos, false, c->incr_shift});
  }
  // The heap keeps addresses of the vector's elements, so they are inserted only once the vector
  // has stopped growing.
  for (auto& it : iters) walker.heap.insert(&it);
  return walker.walk(ids);
}

// Every candidate's ids as they stand, each with its group's quality; how many.
int summary_concatenated(const SummaryParts& parts, uint32_t* ids, uint8_t* quals) {
  int64_t at = 0;
  for (const auto& [c, q] : parts) {
    int k = count_ids(c);
    for (int i = 0; i < k; i++, at++) {
      ids[at] = c->infos[i] + c->incr_shift;
      quals[at] = static_cast<uint8_t>(q);
    }
  }
  return static_cast<int>(at);
}

// The candidates' ascending id lists merged, each id once, at the quality of the list that
// reaches it first in the heap's order; how many.
int summary_merged(const SummaryParts& parts, uint32_t* ids, uint8_t* quals) {
  std::vector<MergeList> lists;
  // The first id of each part is read unchecked below, which holds because `summary_skips` has
  // already refused candidates without ids.
  lists.reserve(parts.size());
  for (const auto& [c, q] : parts)
    lists.push_back({c->infos[0] + c->incr_shift, c->infos, count_ids(c), q, c->incr_shift});
  DynHeap<MergeList::Head, MergeList::Less> heap(MergeList::Less{},
                                                 static_cast<uint32_t>(lists.size()));
  for (auto& l : lists) heap.insert({l.key(), &l});
  // Starting from 0 the lone record 0 of a merged list is never written: it is noted apart.
  uint32_t last = 0;
  int written = 0;
  while (heap.count) {
    MergeList::Head& top = heap.get_min();
    MergeList* l = top.list;
    if (l->value == 0xFFFFFFFFu) break;
    // Equal ids leave the heap one after another, best quality first, so comparing with the last
    // one written is enough. The lists 2, 5 at quality 90 and 5, 8 at 60 give 2 and 5 at 90 and 8
    // at 60. This needs ascending lists.
    if (l->value != last) {
      ids[written] = l->value;
      quals[written] = static_cast<uint8_t>(l->qual);
      written++;
      last = l->value;
    }
    l->advance();
    // `top` refers to the heap's own element; its key must be renewed before `demote_min`, which
    // orders by the key alone.
    top.key = l->key();
    heap.demote_min();
  }
  return written;
}

}  // namespace

int TeraResult::build_summary() {
  // A summary once built is handed out again until `clear_summary_cand` resets it. An empty one
  // leaves the length at 0 and so is worked out anew at each call.
  if (summary_len != 0) return summary_len;
  if (!groups) return 0;
  int n = get_num_cands();
  if (n == 0) return 0;
  summary_all_qual = -1;
  summary_flags = 0;
  AceAttach* mem = &arena.arena;

  auto note_every_record = [this](const TeraCand* c, int q) {
    if (is_every_record(c) && q > summary_all_qual) summary_all_qual = q;
  };

  // A lone candidate needs no merging: its ids are copied with their shift and its group's
  // quality, whatever `info_mode` says. A lone record 0 is copied too, while `summary_merged`
  // would leave it out.
  if (n == 1) {
    TeraCandGroup* g = groups;
    while (g && !g->cands) g = g->next;
    if (!g) return 0;
    TeraCand* c = g->cands;
    if (summary_skips(c, true)) return 0;
    int k = count_ids(c);
    summary_ids = mem->alloc_array<uint32_t>(k);
    summary_quals = mem->alloc_array<uint8_t>(k);
    if (!summary_ids || !summary_quals) return ACE_ERROR("summary", -1, 0);
    for (int i = 0; i < k; i++) {
      summary_ids[i] = c->infos[i] + c->incr_shift;
      summary_quals[i] = g->qual;
    }
    summary_flags = static_cast<uint8_t>(c->flags & 0xFF);
    note_every_record(c, g->qual);
    summary_len = k;
    return k;
  }

  // The candidates that go in, with their group's quality.
  SummaryParts parts;
  int64_t total = 0;
  bool intervals = info_mode == 2;
  for (TeraCandGroup* g = groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) {
      // In an interval result a leading 0 is an ordinary start, so long lists that begin with it
      // are kept, and a 0 is not noted as every record further down.
      if (summary_skips(c, !intervals)) continue;
      parts.emplace_back(c, g->qual);
      total += count_ids(c);
      summary_flags |= static_cast<uint8_t>(c->flags & 0xFF);
      if (!intervals) note_every_record(c, g->qual);
    }
  if (total == 0) return 0;
  if (total > 0x7FFFFFFF) return ACE_ERROR("total <= INT_MAX", -1, 0);
  // The total is enough for all three ways below: the concatenation writes exactly that many ids,
  // the union and the merge at most that many.
  summary_ids = mem->alloc_array<uint32_t>(total);
  if (!summary_ids) return ACE_ERROR("summary_ids", -1, 0);

  if (intervals) {
    // Interval ends have no quality of their own. Without this array `read_hit_quality` searches
    // no ids and goes by `summary_all_qual` alone.
    summary_quals = nullptr;
    summary_len = summary_intervals(parts, summary_ids);
    return summary_len;
  }
  summary_quals = mem->alloc_array<uint8_t>(total);
  if (!summary_quals) return ACE_ERROR("summary_quals", -1, 0);
  summary_len = info_mode == 0 ? summary_concatenated(parts, summary_ids, summary_quals)
                               : summary_merged(parts, summary_ids, summary_quals);
  return summary_len;
}

int TeraResult::get_summary(const uint32_t** ids, const uint8_t** quals) {
  int n = build_summary();
  // The out pointers are left untouched when there is nothing to give. That includes a merged
  // summary whose only record was 0, which shows in `summary_all_qual` but not in the ids.
  if (n <= 0) return 0;
  if (ids) *ids = summary_ids;
  if (quals) *quals = summary_quals;
  return n;
}

int TeraResult::get_hit_quality(uint32_t id) {
  // A summary that cannot be built (error line) holds no record: quality 0.
  (void)build_summary();
  return read_hit_quality(id);
}

// Reads only what is there and builds nothing, so the summary has to be built first, as
// `get_hit_quality` does.
int TeraResult::read_hit_quality(uint32_t id) const {
  int q = 0;
  if (summary_ids && summary_quals && summary_len > 0) {
    const uint32_t* begin = summary_ids;
    const uint32_t* end = begin + summary_len;
    // The binary search relies on ascending ids, as `summary_merged` writes them.
    const uint32_t* at = std::lower_bound(begin, end, id);
    if (at != end && *at == id) q = summary_quals[at - begin];
  }
  // A candidate for every record covers this id as well: with the id listed at 60 and such a
  // candidate at 80 the answer is 80. With neither, -1 loses against 0.
  return std::max(q, summary_all_qual);
}

TeraCand* TeraResult::get_summary_cand() {
  // The result keeps ownership: the same candidate is returned until `clear_summary_cand` deletes
  // it, after which pointers to it are dead.
  if (summary_cand) return summary_cand;
  (void)build_summary();  // one that cannot be built (error line) gives no ids
  summary_cand = summary_all_qual >= 0 ? new TeraCand(0u, query_string)
                                       : new TeraCand(summary_len, summary_ids, query_string);
  summary_cand->flags = summary_flags;
  // The summary's ids already include their candidates' shifts; a shift here would count them
  // twice.
  summary_cand->incr_shift = 0;
  return summary_cand;
}

int TeraResult::clear_summary_cand() {
  delete summary_cand;
  summary_cand = nullptr;
  // The arrays belong to the arena, so they are only forgotten here, not freed.
  summary_ids = nullptr;
  summary_quals = nullptr;
  summary_len = 0;
  summary_flags = 0;
  summary_all_qual = -1;
  return 0;
}

// ---- id-list union ----

TeraInfoListHeap::TeraInfoListHeap() : TeraInfoListHeap(max_filter_list()) {}

TeraInfoListHeap::TeraInfoListHeap(int32_t max_list) : heap_(Less{}, 1000), max_list_(max_list) {}

int32_t TeraInfoListHeap::max_filter_list() {
  ACE_TRACE(max_filter_list, "MAX_FILTER_LIST");
  return AceTracer::load(max_filter_list);
}

int TeraInfoListHeap::push(const uint32_t* ids, int count, uint32_t offset) {
  if (!ids || count <= 0) return 0;
  // Tested on the id as given, before the offset. Once set, `merge` no longer looks at the lists.
  if (count == 1 && ids[0] == 0) unrestricted = true;
  // Only the pointer is kept, so the caller's ids must stay valid until `merge` is done. The heap
  // names the list by index, as an address would not survive the growth of `lists_`.
  lists_.push_back({ids, 0, count, offset});
  heap_.insert({ids[0] + offset, static_cast<uint32_t>(lists_.size() - 1)});
  total_ += count;
  return 0;
}

int TeraInfoListHeap::merge(const uint32_t** out, AceAttach* arena) {
  if (!out || !arena) return ACE_ERROR("out && arena", -1, -1);
  // The limit applies to the lengths added up, duplicates included: with a limit of 1000, lists of
  // 600 and 500 ids give the lone 0 for every record, however much they overlap. A limit of 0 or
  // less turns this off.
  if (unrestricted || (max_list_ > 0 && max_list_ < total_)) {
    uint32_t* every = arena->alloc_array<uint32_t>(1);
    if (!every) return ACE_ERROR("every", -1, -1);
    every[0] = 0;
    *out = every;
    return 1;
  }
  // Nothing was pushed: `*out` is not set, so the caller must go by the count.
  if (total_ == 0) return 0;
  if (total_ > 0x7FFFFFFF) return ACE_ERROR("total <= INT_MAX", -1, -1);
  uint32_t* ids = arena->alloc_array<uint32_t>(total_);
  if (!ids) return ACE_ERROR("ids", -1, -1);
  uint32_t last = 0;
  int written = 0;
  // The walk uses the lists up by moving their positions, so one heap serves one merge. It counts
  // on `value()` giving 0xFFFFFFFF past a list's end, which is what stops it.
  while (heap_.count) {
    Head& top = heap_.get_min();
    uint32_t v = top.value;
    if (v == 0xFFFFFFFFu) break;
    if (v != last) {
      ids[written++] = v;
      last = v;
    }
    TeraInfoList& list = lists_[top.list];
    list.pos++;
    top.value = list.value();
    heap_.demote_min();
  }
  *out = ids;
  return written;
}

// ---- output ----

int TeraCandGroup::print(int first, const TeraIndex* strings, FILE* out) const {
  int number = first;
  AceAttach scratch;
  for (const TeraCandGroup* g = this; g; g = g->next) {
    for (const TeraCand* c = g->cands; c; c = c->next, number++) {
      const uint32_t* ids;
      int n = c->get(&ids);
      // A candidate without ids still gets one line, with the placeholder ffffffff. One with three
      // ids gets three lines under the same number, so the result counts candidates and not lines.
      uint32_t none = 0xFFFFFFFFu;
      if (!ids || n <= 0) {
        ids = &none;
        n = 1;
      }
      for (int i = 0; i < n; i++) {
        if (strings) {
          const char* s = strings->get_line(ids[i], &scratch);
          std::fprintf(out, "%4d: Qual:%3d String:`%s' Info:`%s'\n", number, g->qual,
                       c->shown_string(),
                       !s   ? kTeraUndefString
                       : *s ? s
                            : kTeraBlankString);
          // Released after each line, so that a long listing does not gather up its strings; `s`
          // must not be used beyond this point.
          scratch.release();
        } else {
          std::fprintf(out, "%4d: Info:%08x Qual:%3d String:`%s'\n", number, ids[i], g->qual,
                       c->shown_string());
        }
      }
    }
  }
  return number - first;
}

int TeraResult::print(const TeraIndex* strings) {
  return print_listing(stdout, strings);
}

int TeraResult::print_listing(FILE* out, const TeraIndex* strings) {
  if (!out) return ACE_ERROR("out", -1, -1);
  if (query_string) std::fprintf(out, "Query: `%s'\n", query_string);
  if (!groups) return 0;
  // Best first, whichever way the list runs.
  bool turn = groups->next && groups->qual < groups->next->qual;
  if (turn) groups = tera_lists::reverse(groups);
  int n = groups->print(1, strings, out);
  // Turned back, because the direction of the group list is state that other methods rely on.
  if (turn) groups = tera_lists::reverse(groups);
  return n;
}

namespace {

void append_format(std::string* line, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void append_format(std::string* line, const char* format, ...) {
  // Longer output would be cut off at 127 characters, so only numbers and truth values go through
  // here; strings are appended to the line directly.
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *line += buffer;
}

// One reporter line; long lines (candidate strings are outside input) go whole.
int emit(AceReporter* reporter, const std::string& line) {
  // The line goes in as an argument, never as the format, since a '%' in a candidate's string
  // would otherwise be read as a conversion.
  if (line.size() < AceReporter::kLineBuffer / 2) return reporter->printf("%s", line.c_str());
  return reporter->print(line.c_str());
}

const char* truth(bool b) {
  return b ? "true" : "false";
}

// The position of the first id that breaks the strict ascent (0 for a leading 0 of a list of
// two or more), -1 when the ids are in order.
int error_position(const uint32_t* ids, int n) {
  // The ids 0, 4 give 0, and 3, 7, 7 give 2, the position of the repeated id. A lone 0 is in
  // order, as it stands for every record.
  if (n >= 2 && ids[0] == 0) return 0;
  for (int i = 1; i < n; i++)
    if (ids[i] <= ids[i - 1]) return i;
  return -1;
}

std::string cand_line(const TeraCand* c, bool* invalid) {
  std::string line = "\t\t<cand string=\"";
  line += c->shown_string();
  line += '"';
  const uint32_t* ids;
  int n = c->get(&ids);
  if (!ids) n = 0;
  int error_pos = -1;
  if (ids && c->num != 0) {
    error_pos = error_position(ids, n);
    append_format(&line, " infos_ok=%s", truth(error_pos < 0));
    if (error_pos >= 0) append_format(&line, " error_pos=%i", error_pos);
  }
  *invalid = error_pos >= 0;
  // An inline id is shown as the one id it is. For an unresolved candidate the number printed is
  // its entry id, told apart by the infos=NULL that follows.
  append_format(&line, " num=%i infos=", c->num == -1 ? 1 : c->num);
  if (!c->infos) {
    line += "NULL";
  } else {
    int from = 0;
    // Shows the first ten ids, or up to ten around an error: with the error at 20 of 100 ids,
    // positions 15 to 24 are printed with dots on both sides.
    int to = std::min(n, 10);
    if (error_pos >= 0) {
      from = std::max(0, error_pos - 5);
      to = std::min(n, error_pos + 5);
    }
    line += '{';
    if (from > 0) line += "...";
    for (int i = from; i < to; i++) append_format(&line, i == 0 ? "%u" : ",%u", ids[i]);
    if (to < n) line += ",...";
    line += '}';
  }
  line += " />\n";
  return line;
}

}  // namespace

int TeraResult::print(AceReporter* reporter, const char* source) {
  AceReporter* rep = reporter ? reporter : AceReporter::use_default();
  std::string line = "<result";
  if (source) {
    line += " source=\"";
    line += source;
    line += '"';
  }
  if (query_string) {
    line += " query=\"";
    line += query_string;
    line += '"';
  } else {
    line += " query=NULL";
  }
  append_format(&line, " min_value=%i max_dist=%i num_cands=%i", min_value, max_dist, num_cands);
  append_format(&line, " is_artificial=%s is_unreliable=%s>\n",
                truth(flags & TERA_RESULT_ARTIFICIAL), truth(flags & TERA_RESULT_UNRELIABLE));
  // `rc` carries the first failed write through the loops, which then stop, so that nothing more
  // is written and the failure is reported once at the end.
  int rc = emit(rep, line);
  for (TeraCandGroup* g = groups; g && rc >= 0; g = g->next) {
    line.clear();
    append_format(&line, "\t<group qual=%i num=%i>\n", g->qual, static_cast<int>(g->num));
    rc = emit(rep, line);
    int no_infos = 0, no_string = 0, invalid = 0;
    for (TeraCand* c = g->cands; c && rc >= 0; c = c->next) {
      bool bad;
      rc = emit(rep, cand_line(c, &bad));
      invalid += bad;
      no_infos += !c->infos;
      no_string += !c->string;
    }
    if (rc >= 0 && no_infos > 0)
      rc = rep->printf("\t\t<warnings num_no_string=%i num_no_infos=%i />\n", no_string, no_infos);
    if (rc >= 0 && invalid > 0) rc = rep->printf("\t\t<errors num_invalid_infos=%i />\n", invalid);
    if (rc >= 0) rc = rep->printf("\t</group>\n");
  }
  if (rc >= 0) rc = rep->printf("</result>\n");
  if (rc < 0) return ACE_ERROR("reporter->printf", rc, -1);
  return 0;
}
