/*
 * Answers how well a record id matches what was already searched, from hits stored per id, from id
 * ranges and from stored queries that are compared only on demand. A lookup tries the cheap
 * sources first: the id's own hits and the ranges, then the hits of an optional dynamic cache, and
 * the queries last. Query results found with a dynamic cache are entered there, both as hits and
 * as edges of a scan graph, so later lookups can find them without another comparison. Afterwards
 * the hits are merged back into the flex cache and the graph into the caller's graph. One lookup
 * form returns the plain best quality, the other weighs hits against the claims on their
 * positions.
 */
#include "kernel/dast/records/dast_flex_cache.h"

#include <algorithm>
#include <cstdint>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

using Page = TwoStepArray<CacheEntry*>;

// Pages address ids as 32-bit signed numbers.
constexpr uint64_t kMaxPagedIds = uint64_t{INT32_MAX} + 1;

// A hit holds a 16-bit start, an 8-bit length and an 8-bit quality.
bool fits_hit(int start, int length, int quality) {
  return start >= 0 && start <= UINT16_MAX && length >= 0 && length <= UINT8_MAX && quality >= 0 &&
         quality <= UINT8_MAX;
}

// Frees a singly linked list of cache records.
template <class T>
void delete_list(T* head) {
  while (head) {
    T* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace

// One bit per position of the span, cut off at position 63: start 60 with length 10 leaves 4 bits,
// 0xF shifted to the top. The full 64-bit width has its own case because shifting a 64-bit value
// by 64 is undefined.
uint64_t dast_span_mask(int start, int length) {
  if (start < 0 || start >= 64 || length <= 0) return 0;
  int bits = std::min(length, 64 - start);
  uint64_t ones = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  return ones << start;
}

// ---------------------------------------------------------------------------------------------
// Query caches and claims

DastFlexCache::QueryCache::~QueryCache() {
  if (query) query->unref();
}

// One position at or above the limit refuses the whole span. A query without a length has no
// positions to contest and is accepted.
bool DastFlexCache::QueryCache::accept(const uint32_t* claims, uint32_t limit) const {
  if (length <= 0) return true;
  for (int32_t k = 0; k < length; ++k)
    if (claims[start + k] >= limit) return false;
  return true;
}

// Compares by id first and fetches the record's string only when that gives no result, so *string
// stays as the caller set it after a successful id comparison. The penalty is subtracted from the
// result: 200 with penalty 50 answers 150, while 50 with penalty 50 gives -1.
int DastFlexCache::QueryCache::lookup(uint32_t id, DastFlexCache* cache, AceAttach* arena,
                                      const char** string) const {
  int q = query ? query->compare(id) : -1;
  if (q < 0 && query) {
    *string = cache->get_string(id, arena);
    if (*string) q = query->compare(*string);
  }
  if (q < 0 || q <= penalty) return -1;  // no answer, whatever the penalty
  return std::min(q - penalty, 255);
}

int DastFlexCache::Claim::rescaled(int quality) const {
  return rescale ? rescale->get(quality) : quality;
}

// Spreads the weighted quality evenly over the hit's positions and sums what each share exceeds
// the claim there. With g 200, weight 2 and length 4 the share is 100; claims of 60, 100, 150 and
// 0 give 40 + 0 + 0 + 100 = 140. A hit of length 0 has share 0 and so never wins.
void DastFlexCache::Claim::rate(const CacheEntry* hit, int* best_gain, int* answer,
                                uint64_t* mask) const {
  int g = rescaled(hit->quality);
  int n = hit->length;
  int share = n ? g * weight / n : 0;
  int gain = 0;
  for (int p = hit->start, last = hit->start + std::max(n, 1); p < last; ++p) {
    uint32_t c = claims[p];
    // The top byte of a claim word holds the claimant's tag, the low 16 bits its strength. A zero
    // word must be excluded, or an unclaimed position would count as the asker's own for tag 0.
    if (c != 0 && static_cast<int>(c >> 24) == (tag & 0xFF)) continue;  // the asker's own
    gain += std::max(share - static_cast<int>(c & 0xFFFFu), 0);
  }
  // The comparison is strict, so the earlier hit stays on a tie. The gain only ranks the hits; the
  // answer is the rescaled quality.
  if (gain > 0 && gain > *best_gain) {
    *best_gain = gain;
    *answer = g;
    *mask = dast_span_mask(hit->start, n);
  }
}

// ---------------------------------------------------------------------------------------------
// DastFlexCache

DastFlexCache::DastFlexCache(uint32_t num_ids) : num_ids_(num_ids) {
  // Small id spaces get one flat array of list heads, large ones a paged array. Ids past the paged
  // limit are not covered: inserts for them store nothing and reads find no hits.
  if (num_ids > kMaxPlainIds) {
    covered_ = std::min(uint64_t{num_ids}, kMaxPagedIds);
    paged_ = std::make_unique<Page>(0, static_cast<int32_t>(covered_ - 1), nullptr);
  } else {
    covered_ = num_ids;
    plain_ = std::make_unique<CacheEntry*[]>(num_ids);  // all null
  }
}

// Only the query and range records are freed one by one; the hits were allocated in the arena and
// go with it.
DastFlexCache::~DastFlexCache() {
  delete_list(queries_);
  delete_list(ranges_);
}

DastFlexCache* DastFlexCache::reference() {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

// Returns the number of holders left, from a local copy because the object may be gone by then. At
// 0 the caller must not touch the cache again.
int DastFlexCache::destroy() {
  // The last holder must see every write the others made before they let go.
  int left = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// The list head for writing, which may create the id's page; readers use get_entries instead. Null
// for an id that is not covered.
CacheEntry** DastFlexCache::head(uint32_t id) {
  if (id >= covered_) return nullptr;
  if (paged_) return &paged_->at(static_cast<int32_t>(id));
  return &plain_[id];
}

const CacheEntry* DastFlexCache::get_entries(uint32_t id) const {
  if (id >= covered_) return nullptr;
  if (paged_) {
    // Reading never makes a page.
    CacheEntry* const* page = paged_->pages[id >> Page::kPageShift];
    return page ? page[id & (Page::kPageSize - 1)] : nullptr;
  }
  return plain_[id];
}

bool DastFlexCache::has_page(uint32_t id) const {
  return paged_ && id < covered_ && paged_->pages[id >> Page::kPageShift] != nullptr;
}

// The values must have passed fits_hit or come from an existing hit, since the casts cut silently:
// a length of 300 would be stored as 44.
CacheEntry* DastFlexCache::new_hit(int start, int length, int quality, CacheEntry* next) {
  auto* hit = static_cast<CacheEntry*>(arena_.arena.alloc(sizeof(CacheEntry)));
  hit->next = next;
  hit->start = static_cast<uint16_t>(start);
  hit->length = static_cast<uint8_t>(length);
  hit->quality = static_cast<uint8_t>(quality);
  return hit;
}

// Puts the hit in front of the id's list without looking for an equal one, so repeated inserts
// leave duplicates. Returns the number of hits stored, 1 or 0.
int DastFlexCache::insert(uint32_t id, int quality, int start, int length) {
  if (!fits_hit(start, length, quality)) return 0;
  CacheEntry** list = head(id);
  if (!list) return 0;
  *list = new_hit(start, length, quality, *list);
  return 1;
}

int DastFlexCache::exec(uint32_t id, DastCacheElement element, uint32_t offset, int start,
                        int length) {
  if (element.quality <= 0) return 0;
  // Added in 64 bits, so that an offset near the top of the range is refused below instead of
  // wrapping round to a low id.
  uint64_t at = uint64_t{offset} + id;
  if (at > UINT32_MAX) return 0;
  return insert(static_cast<uint32_t>(at), std::min<int>(element.quality, 255), start, length);
}

// Gives each id of a candidate the quality of its group, over the positions from start up to but
// not including end. The quality is not clipped as in exec, so insert refuses one above 255.
// Returns the number of hits stored.
int DastFlexCache::cache_primary_results(const TeraResult* result, int start, int end,
                                         uint32_t offset) {
  if (!result) return 0;
  int added = 0;
  for (const TeraCandGroup& g : result->group_list()) {
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      int n = c.get(&ids);
      if (dast_cache_skips_infos(n, ids)) continue;
      for (int k = 0; k < n; ++k) {
        uint64_t at = uint64_t{offset} + ids[k];
        if (at <= UINT32_MAX)
          added += insert(static_cast<uint32_t>(at), g.qual, start, end - start);
      }
    }
  }
  return added;
}

int DastFlexCache::cache_primary_results(const AVLMap<DastCacheElement>* map, int start, int end,
                                         uint32_t offset) {
  if (!map) return 0;
  int added = 0;
  // Ids that do not fit 32 bits are skipped. If the walk fails, the hits entered before that stay
  // in the cache.
  int rc = map->for_each([&](long long id, DastCacheElement e) {
    if (id >= 0 && id <= UINT32_MAX)
      added += exec(static_cast<uint32_t>(id), e, offset, start, end - start);
    return 0;
  });
  if (rc < 0) return ACE_ERROR("map->for_each(&exec)", rc, -1);
  return added;
}

// Covers many ids with one record instead of a hit for each. A negative position keeps the range
// out of the claim-weighted lookup, while the plain lookup still uses it.
int DastFlexCache::add_range(uint32_t first, uint32_t end, int quality, int position) {
  auto* range = new RangeCache{ranges_, first, end, quality, position};
  ranges_ = range;
  return 1;
}

// Nothing is compared here; the query runs in lookup_queries, for ids that the other sources leave
// unanswered.
int DastFlexCache::cache_query(TeraQuery* query, uint32_t start, int32_t length, const char* text,
                               int32_t penalty) {
  auto* cache = new QueryCache(query, start, length, penalty, text);
  cache->next = queries_;
  queries_ = cache;
  return 1;
}

const char* DastFlexCache::get_string(uint32_t id, AceAttach* arena) {
  return fetcher_ ? fetcher_->get_str(id, arena) : nullptr;
}

int DastFlexCache::best_of(const CacheEntry* list, int answer) {
  for (const CacheEntry* h = list; h; h = h->next) answer = std::max<int>(answer, h->quality);
  return answer;
}

// Runs every stored query on the id and hands each result to `take`, also when the dynamic cache
// could not store it. `take` gets no string, as the arena holding the strings is released at the
// end.
template <class F>
void DastFlexCache::lookup_queries(uint32_t id, DastDynFlexCache* dyn, int tag, F&& take) {
  if (!queries_) return;
  // The record strings are needed only until their result is entered (the graph copies it).
  AceAttach local;
  AceAttach* arena = dyn ? dyn->get_string_arena() : &local;
  for (const QueryCache* qc = queries_; qc; qc = qc->next) {
    const char* string = nullptr;
    int r = qc->lookup(id, this, arena, &string);
    if (r < 0) continue;
    if (dyn) {
      // The string is still null when the comparison by id sufficed, but the graph entry needs it.
      if (!string) string = get_string(id, arena);
      // A hit the graph cannot take is reported there; the lookup goes on without it.
      (void)dyn->insert(id, r, static_cast<int>(qc->start), qc->length, string ? string : "",
                        qc->text, tag);
    }
    take(qc, r);
  }
  arena->release();
}

// The best quality over hits and ranges. Only when that is 0 or less are the dynamic hits tried,
// and then the queries, the most costly step. Returns -1 when no source knows the id.
int DastFlexCache::lookup(uint32_t id, DastDynFlexCache* dyn, int tag) {
  int answer = best_of(get_entries(id), -1);
  for (const RangeCache* r = ranges_; r; r = r->next)
    if (r->covers(id)) answer = std::max(answer, r->quality);
  if (answer <= 0 && dyn) answer = best_of(dyn->lookup(id), answer);
  if (answer <= 0)
    lookup_queries(id, dyn, tag,
                   [&answer](const QueryCache*, int r) { answer = std::max(answer, r); });
  return answer;
}

// Chooses by gain over the existing claims and returns the winner's rescaled quality, with its
// positions in *mask. Without a winner the result is -1 and the mask 0. `claims` must reach every
// position that the id's hits, ranges and queries name.
int DastFlexCache::lookup(uint32_t id, uint64_t* mask, const uint32_t* claims, int weight,
                          DastDynFlexCache* dyn, const TeraRescale* rescale, int tag) {
  const Claim claim{claims, weight, rescale, tag};
  int answer = -1;
  int best_gain = 0;
  *mask = 0;
  for (const CacheEntry* h = get_entries(id); h; h = h->next)
    claim.rate(h, &best_gain, &answer, mask);
  for (const RangeCache* r = ranges_; r; r = r->next) {
    if (!r->covers(id) || r->quality < answer || r->position < 0) continue;
    int g = claim.rescaled(r->quality);
    if (g <= 0) continue;
    // A range stands on a single position, so nothing is divided: weight 2 and g 90 against a
    // claim of 100 gain 80, which competes directly with the gains of the hits.
    int gain = weight * g - static_cast<int>(claims[r->position] & 0xFFFFu);
    if (gain > 0 && gain > best_gain) {
      best_gain = gain;
      answer = g;
      *mask = dast_span_mask(r->position, 1);
    }
  }
  if (answer < 1 && dyn)
    for (const CacheEntry* h = dyn->lookup(id); h; h = h->next)
      claim.rate(h, &best_gain, &answer, mask);
  if (answer < 1) {
    lookup_queries(id, dyn, tag, [&](const QueryCache* qc, int r) {
      int g = claim.rescaled(r);
      // Queries compete by rescaled quality, not by gain, and each claim in the span must lie
      // below weight * g. A negative product is raised to 0 before the unsigned conversion, which
      // would otherwise turn it into a huge limit.
      if (g > answer && qc->accept(claims, static_cast<uint32_t>(std::max(weight * g, 0)))) {
        answer = g;
        *mask = dast_span_mask(static_cast<int>(qc->start), qc->length);
      }
    });
  }
  return answer;
}

// A hit with the same start and length keeps the higher of the two qualities; others are copied
// into this cache's arena, so the source list may be freed afterwards. Stops before `end`, or at
// the list's end when that is null.
void DastFlexCache::merge_entry_list(CacheEntry** list, const CacheEntry* other,
                                     const CacheEntry* end) {
  for (const CacheEntry* h = other; h && h != end; h = h->next) {
    CacheEntry* same = *list;
    while (same && !(same->start == h->start && same->length == h->length)) same = same->next;
    if (same)
      same->quality = std::max(same->quality, h->quality);
    else
      *list = new_hit(h->start, h->length, h->quality, *list);
  }
}

int DastFlexCache::insert_cache_entry(uint32_t id, const CacheEntry* list) {
  CacheEntry** mine = head(id);
  if (!mine) return -1;
  merge_entry_list(mine, list, nullptr);
  return 0;
}

// Merges the stored hits only; the other cache's ranges and queries are not taken over.
int DastFlexCache::merge(const DastFlexCache* other) {
  if (!other || other == this) return 0;
  // Equal id counts also guarantee that both caches use the same layout, plain or paged, which the
  // loops below rely on.
  if (other->num_ids_ != num_ids_) return ACE_ERROR("other->num_ids == num_ids", -1, -1);
  if (plain_) {
    for (uint64_t id = 0; id < covered_; ++id)
      if (other->plain_[id]) merge_entry_list(&plain_[id], other->plain_[id], nullptr);
    return 0;
  }
  // Page by page; a page this cache lacks is made only where the other has hits.
  for (int64_t p = 0; p < other->paged_->num_pages; ++p) {
    CacheEntry* const* theirs = other->paged_->pages[p];
    if (!theirs) continue;
    uint64_t first = static_cast<uint64_t>(p) << Page::kPageShift;
    // The last page can reach past the covered ids, hence the second bound.
    for (int k = 0; k < Page::kPageSize && first + k < covered_; ++k)
      if (theirs[k]) merge_entry_list(head(static_cast<uint32_t>(first + k)), theirs[k], nullptr);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// DastDynFlexCache

DastDynFlexCache::DastDynFlexCache(uint32_t num_ids, int num_positions)
    : graph_(TeraScanGraphHandle::adopt(
          new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ADD_LITERAL,
                            "REEVAL_GRAPH", 0, 2147483647, 255, -1))),
      num_ids_(num_ids) {
  // Edges run between nodes, so n positions need n + 1 nodes: with 3 positions, a span over all of
  // them goes from node 0 to node 3.
  for (int i = 0; i <= std::max(num_positions, 0); ++i) node_positions_.push_back(i);
  make_nodes();
}

DastDynFlexCache::DastDynFlexCache(uint32_t num_ids, const TeraScanGraph* graph)
    : graph_(TeraScanGraphHandle::adopt(new TeraScanGraph(graph, true))), num_ids_(num_ids) {
  // The positions are kept apart from the graph so that make_nodes can restore them later. The
  // hits of the source cache are not carried over, so a clone starts with none.
  for (int i = 0; i < graph->num_nodes; ++i) node_positions_.push_back(graph->nodes[i].char_pos);
}

void DastDynFlexCache::make_nodes() {
  graph_->init(static_cast<int>(node_positions_.size()));
  for (int i = 0; i < graph_->num_nodes; ++i)
    (void)graph_->set_char_pos(i, node_positions_[i]);  // every node was just made
}

DastDynFlexCache::~DastDynFlexCache() = default;

DastDynFlexCache* DastDynFlexCache::clone() const {
  return new DastDynFlexCache(num_ids_, graph_.get());
}

void DastDynFlexCache::insert(uint32_t id, int quality, int start, int length) {
  if (!fits_hit(start, length, quality)) return;
  CacheEntry*& list = hits_[id];
  auto* hit = static_cast<CacheEntry*>(arena_.arena.alloc(sizeof(CacheEntry)));
  *hit = CacheEntry{list, static_cast<uint16_t>(start), static_cast<uint8_t>(length),
                    static_cast<uint8_t>(quality)};
  list = hit;
}

// Records the result twice: as a candidate on the graph edge for this span and tag, and as a hit
// for later lookups. The hit comes last, so a failure to get an edge leaves no hit behind.
int DastDynFlexCache::insert(uint32_t id, int quality, int start, int length,
                             const char* record_string, const char* text, int tag) {
  // The end node must exist: with 4 nodes, start 1 and length 2 end at node 3 and fit, while
  // length 3 is refused. fits_hit comes first and rules out negative values.
  if (!fits_hit(start, length, quality) || start + length >= graph_->num_nodes)
    return ACE_ERROR("start + length < graph->num_nodes", -1, -1);
  TeraScanGraph::Edge* edge = graph_->get_edge(start, start + length, tag, 0, 0);
  if (!edge) edge = graph_->create_edge(start, start + length, text, tag, 0, 0);
  if (!edge || !edge->result) return ACE_ERROR("edge->result", -1, -1);
  TeraResult* result = edge->result;
  // Joined in the arena of the edge's result, because the record string is released as soon as the
  // lookup ends.
  const char* joined =
      strjoin(record_string ? record_string : "", text ? text : "", '|', &result->arena.arena);
  edge->add_cand(quality, TeraCand::create_frequent_cand(joined));
  insert(id, quality, start, length);
  return 0;
}

// Links the given entries in without copying them, so their memory must live as long as this
// cache; merge sees to that by taking the arena too.
void DastDynFlexCache::insert(uint32_t id, CacheEntry* list) {
  if (!list) return;
  CacheEntry*& head = hits_[id];
  if (!head) {
    head = list;
    return;
  }
  CacheEntry* last = head;
  while (last->next) last = last->next;
  last->next = list;
}

void DastDynFlexCache::merge(DastDynFlexCache* other) {
  if (!other || other == this) return;
  other->hits_.remove([this](long long id, CacheEntry* list) {
    insert(static_cast<uint32_t>(id), list);
    return 0;
  });
  // The moved lists still point into the other cache's arena, so its memory has to come along. The
  // other cache's graph is not merged here.
  arena_.merge(&other->arena_);
}

// Moves the hits into the flex cache, where equal spans are folded together, and leaves this cache
// without hits but still usable.
void DastDynFlexCache::merge_back_cache(DastFlexCache* cache) {
  if (!cache) return;
  hits_.remove([cache](long long id, CacheEntry* list) {
    (void)cache->insert_cache_entry(static_cast<uint32_t>(id),
                                    list);  // ids past the lists: dropped
    return 0;
  });
  // The flex cache holds copies; nothing refers to these hits any more.
  AceMerge done;
  done.merge(&arena_);
}

int DastDynFlexCache::merge_back_graph(TeraScanGraph* graph) {
  if (!graph) return 0;
  // The merge takes a hold of ours and releases it; ours stays alive.
  graph->merge_nodes(TeraScanGraphHandle::share(graph_.get()));
  // A graph without nodes takes ours whole: make them again for later results.
  if (graph_->num_nodes != static_cast<int>(node_positions_.size())) make_nodes();
  return 0;
}
