#pragma once
// The hit caches of free-form evaluation. A free-text query is scored against several fields at
// once; a field's hits are spans of query positions, and a record's field counts by the
// positions it can claim. `DastFlexCache` keeps, per base id of one field, the spans the record
// matched and how well, plus range caches (one quality for a run of ids, claiming one position)
// and query caches (queries evaluated on demand against the record's field string). Field
// recall fills it; free-form evaluation asks it record by record for the hit that improves the
// current position assignment most.
//
// `DastDynFlexCache` holds what on-demand evaluation found during one evaluation part: hits by
// base id and a re-evaluation graph of the spans found. A part works on clones that are merged
// into their originals, and the originals back into the field's `DastFlexCache`.
//
// Hits (`CacheEntry`) live in the caches' arenas in singly linked lists, newest first, and are
// never freed one by one. Dynamic caches merge by handing lists and arenas over; merges into a
// `DastFlexCache` copy the hits, so a cache that others hold by reference never points into an
// arena that another cache owns. Claims are one 32-bit word per query position: 0 when free,
// else the claimed value in the low 16 bits and the claiming field's tag in the top 8 bits.
// Masks are bits of query positions (at most 64, as free-form evaluation has).
//
//   DastFlexCache* cache = new DastFlexCache(field_ids);
//   cache->insert(id, 230, 0, 2);          // record `id` matched positions 0 and 1 at 230
//   DastFlexCache* shared = cache->reference();
//   ...
//   shared->destroy();                     // the last destroy deletes the cache
//   cache->destroy();
//
// Ids outside the lists are ignored by inserts and have no hits: a base that grows by instant
// update hands out ids past the count a cache was made for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_two_step_array.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/scan/tera_flexform_iterator.h"
#include "kernel/tera/scan/tera_scan_graph.h"

class TeraQuery;
class TeraRescale;
class TeraResult;
class TeraScanGraph;
class DastDynFlexCache;

// The source of a record's field string for query caches; the session layer derives its own.
// Nothing throws but allocation; failures come back by value.
class CacheStrFetcher {
 public:
  virtual ~CacheStrFetcher() = default;
  // The field string of base id `id`, copied into `arena`; null when it has none.
  [[nodiscard]] virtual const char* get_str(uint32_t id, AceAttach* arena) = 0;
};

// Bits start .. start + length - 1 (those below 64).
uint64_t dast_span_mask(int start, int length);

// Nothing throws but allocation; failures come back by value.
class DastFlexCache {
 public:
  static constexpr uint32_t kMaxPlainIds = 499999;

  // A query evaluated on demand for records without a cached hit, over positions
  // [start, start + length).
  struct QueryCache {
    // Takes over the caller's reference to `query`; `text` is kept, not copied.
    QueryCache(TeraQuery* query, uint32_t start, int32_t length, int32_t penalty, const char* text)
        : query(query), start(start), length(length), penalty(penalty), text(text) {}
    ~QueryCache();
    QueryCache(const QueryCache&) = delete;
    QueryCache& operator=(const QueryCache&) = delete;

    // True when the span is empty or every claim in it is below `limit`, compared as whole
    // words (so a position claimed under any tag is never below a quality limit).
    bool accept(const uint32_t* claims, uint32_t limit) const;
    // The quality of record `id` by id, or else by its field string from `cache` (fetched into
    // `arena`, kept in `*string`), less the penalty (at most 255); -1 when not above it.
    [[nodiscard]] int lookup(uint32_t id, DastFlexCache* cache, AceAttach* arena,
                             const char** string) const;

    QueryCache* next = nullptr;
    TeraQuery* query;
    uint32_t start;
    int32_t length;
    int32_t penalty;
    const char* text;
  };

  // One quality for the ids [first, end), claiming the query position `position`.
  struct RangeCache {
    bool covers(uint32_t id) const { return first <= id && id < end; }

    RangeCache* next = nullptr;
    uint32_t first;
    uint32_t end;
    int32_t quality;
    int32_t position;
  };

  // How a claiming lookup rates a hit against the claims.
  struct Claim {
    const uint32_t* claims;
    int weight;
    const TeraRescale* rescale;  // null: qualities as they are
    int tag;

    int rescaled(int quality) const;
    // The gain of `hit`: per position the part of its share beyond the claim, positions held
    // under `tag` left out. A gain above `*best_gain` becomes the best, with the rescaled
    // quality in `*answer` and the hit's positions in `*mask`.
    void rate(const CacheEntry* hit, int* best_gain, int* answer, uint64_t* mask) const;
  };

  // Lists for `num_ids` ids; reference count 1.
  explicit DastFlexCache(uint32_t num_ids);
  DastFlexCache(const DastFlexCache&) = delete;
  DastFlexCache& operator=(const DastFlexCache&) = delete;

  // One more holder; this. Any thread may take and drop references at once.
  DastFlexCache* reference();
  // One holder fewer; the last one deletes the cache. The count left.
  int destroy();
  int get_ref_count() const { return ref_count_.load(std::memory_order_acquire); }

  // Prepends the hit {start, length, quality} to the list of `id`; 1, or 0 for an id outside
  // the lists.
  int insert(uint32_t id, int quality, int start, int length);
  // The same for offset + id with the element's quality, when that is above 0; 1, else 0.
  int exec(uint32_t id, DastCacheElement element, uint32_t offset, int start, int length);
  // A hit over positions [start, end) at the group quality for every id (plus offset) of every
  // candidate the quality cache keeps; the number of hits added.
  int cache_primary_results(const TeraResult* result, int start, int end, uint32_t offset);
  // The same for every element of a resolved map whose quality is above 0; -1 after an error
  // line when the walk fails.
  [[nodiscard]] int cache_primary_results(const AVLMap<DastCacheElement>* map, int start, int end,
                                          uint32_t offset);
  int add_range(uint32_t first, uint32_t end, int quality, int position);
  // Takes over the caller's reference to `query`; `text` must outlive the cache.
  int cache_query(TeraQuery* query, uint32_t start, int32_t length, const char* text,
                  int32_t penalty);
  // Owned from now on; replaces (and deletes) an earlier one.
  void set_str_fetcher(CacheStrFetcher* fetcher) { fetcher_.reset(fetcher); }
  CacheStrFetcher* get_str_fetcher() const { return fetcher_.get(); }
  // The field string of `id` in `arena`; null without a string source.
  [[nodiscard]] const char* get_string(uint32_t id, AceAttach* arena);

  // The best quality `id` has: its hits, the ranges covering it, then (when that is 0 or less)
  // its hits in `dyn`, then the query caches, whose results go into `dyn`. -1 for none.
  [[nodiscard]] int lookup(uint32_t id, DastDynFlexCache* dyn, int tag);
  // The hit of `id` whose positions improve the claims most: its rescaled quality (-1 for none)
  // and its positions in `*mask`. Hits count the part of weight x rescaled quality per position
  // that exceeds the claim there, skipping positions the asking `tag` holds.
  [[nodiscard]] int lookup(uint32_t id, uint64_t* mask, const uint32_t* claims, int weight,
                           DastDynFlexCache* dyn, const TeraRescale* rescale, int tag);

  // Merges copies of `other`'s hits into this cache's lists (a hit of the same span keeps the
  // higher quality); `other` is unchanged and neither depends on the other's arena. 0, or -1
  // after an error line when the caches cover different ids (nothing merged).
  [[nodiscard]] int merge(const DastFlexCache* other);
  // Merges the hits of `other` before `end` into the list at `*list`.
  void merge_entry_list(CacheEntry** list, const CacheEntry* other, const CacheEntry* end);
  void merge_entry(CacheEntry** list, const CacheEntry* hit) {
    merge_entry_list(list, hit, hit->next);
  }
  // `merge_entry_list` into the list of `id`; 0, or -1 for an id outside the lists.
  [[nodiscard]] int insert_cache_entry(uint32_t id, const CacheEntry* list);

  // The hits of `id`, newest first; null for none.
  [[nodiscard]] const CacheEntry* get_entries(uint32_t id) const;
  uint32_t get_num_ids() const { return num_ids_; }
  bool is_paged() const { return paged_ != nullptr; }
  // True when the paged lists hold a page for `id`.
  bool has_page(uint32_t id) const;
  const QueryCache* get_query_caches() const { return queries_; }
  const RangeCache* get_range_caches() const { return ranges_; }

 private:
  ~DastFlexCache();
  // The list head of `id` for writing (making its page), null outside the lists.
  [[nodiscard]] CacheEntry** head(uint32_t id);
  CacheEntry* new_hit(int start, int length, int quality, CacheEntry* next);
  // Best quality of a simple lookup over a list.
  static int best_of(const CacheEntry* list, int answer);
  // Calls `take(query cache, result)` for every query cache that answers above its penalty,
  // after entering the result in `dyn` (when given).
  template <class F>
  void lookup_queries(uint32_t id, DastDynFlexCache* dyn, int tag, F&& take);

  AceMerge arena_;
  uint32_t num_ids_;
  uint64_t covered_;
  std::unique_ptr<CacheStrFetcher> fetcher_;
  // Plain lists are outside the arena: merging hands the arena to another cache.
  std::unique_ptr<CacheEntry*[]> plain_;
  std::unique_ptr<TwoStepArray<CacheEntry*>> paged_;
  QueryCache* queries_ = nullptr;
  RangeCache* ranges_ = nullptr;
  std::atomic<int> ref_count_{1};
};

// Nothing throws but allocation; failures come back by value.
class DastDynFlexCache {
 public:
  // A new re-evaluation graph over `num_positions` + 1 nodes, node i at position i.
  DastDynFlexCache(uint32_t num_ids, int num_positions);
  // A re-evaluation graph with the nodes of `graph` and none of its edges.
  DastDynFlexCache(uint32_t num_ids, const TeraScanGraph* graph);
  DastDynFlexCache(const DastDynFlexCache&) = delete;
  DastDynFlexCache& operator=(const DastDynFlexCache&) = delete;
  ~DastDynFlexCache();

  // Same ids and graph nodes, no hits, no edges; owned by the caller.
  DastDynFlexCache* clone() const;

  // Prepends the hit {start, length, quality} to the list of `id`.
  void insert(uint32_t id, int quality, int start, int length);
  // An on-demand result: a frequent candidate "record string|text" at `quality` on the
  // re-evaluation graph's edge start -> start + length of `tag` (made with `text` when
  // missing), and the hit. 0, or -1 after an error line for a span outside the graph or an
  // edge without result (nothing entered).
  [[nodiscard]] int insert(uint32_t id, int quality, int start, int length,
                           const char* record_string, const char* text, int tag);
  // Appends `list` after the last hit of `id`, or enters it as the id's list.
  void insert(uint32_t id, CacheEntry* list);
  // The hits of `id`, newest first; null for none.
  [[nodiscard]] CacheEntry* lookup(uint32_t id) { return hits_.get(id); }

  // Moves every list of `other` into this cache (other's map ends empty) with its arena.
  void merge(DastDynFlexCache* other);
  // Merges copies of every list into `cache`; this map ends empty and its hits are freed.
  void merge_back_cache(DastFlexCache* cache);
  // Moves the re-evaluation graph's edges into `graph`; 0.
  int merge_back_graph(TeraScanGraph* graph);

  TeraScanGraph* get_graph() const { return graph_.get(); }
  AceAttach* get_string_arena() { return &string_arena_; }
  uint32_t get_num_ids() const { return num_ids_; }
  int32_t get_num_listed() const { return hits_.count; }

 private:
  void make_nodes();

  AceMerge arena_;
  AceAttach string_arena_;
  AVLMap<CacheEntry*> hits_{nullptr};
  TeraScanGraphHandle graph_;  // merges into other graphs share it
  uint32_t num_ids_;
  // Where the re-evaluation graph's nodes stand, to make them again.
  std::vector<int> node_positions_;
};
