#pragma once
// The answer of a word-index lookup: candidates in quality groups (one per distinct quality
// 0..255) under four limits that are applied while the result is filled, so a producer may offer
// any number of candidates and only the best survive. The list runs lowest first while filling;
// `high_first` reverses it for readers.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result_flags.h"

class AceIdMap;
class AceInstMultiInfo;
class AceReporter;
class TeraCand;
class TeraIndex;
template <class T>
class AceBigTree;

// Non-owning reference to a callable for call-backs that run per candidate or per id: no
// allocation, one indirect call. The callable must outlive the reference (a lambda passed as an
// argument lives until the call returns). A default-made reference is empty.
template <class Sig>
class TeraFnRef;
template <class R, class... A>
class TeraFnRef<R(A...)> {
 public:
  TeraFnRef() = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TeraFnRef> && std::is_invocable_r_v<R, F&, A...>)
      TeraFnRef(F&& f)  // NOLINT: converting on purpose
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
};

// Record ids of an entry: their number with `*ids` at them, negative when the entry fails.
using TeraIdLookup = TeraFnRef<int(uint32_t entry, const uint32_t** ids)>;
// One id to another.
using TeraIdMapping = TeraFnRef<uint32_t(uint32_t id)>;
// The string of an entry, made in (or pointing beyond) the arena; null when it has none.
using TeraEntryString = TeraFnRef<const char*(uint32_t entry, AceAttach* arena)>;

// The order in which a move visits each group's candidates: as the list runs (the newest first,
// so that the group fills up reversed) or as they were added (the group keeps its order).
enum class TeraMoveOrder { kListed, kAdded };

// A move's step sees each candidate (unlinked) with its quality and may change it. It returns the
// quality to add the candidate at (any other int, passed to `add` as it is), `kTeraMoveDrop` to
// have it freed, or `kTeraMoveTaken` when it kept the candidate itself and owns it now.
inline constexpr int kTeraMoveDrop = INT_MIN;
inline constexpr int kTeraMoveTaken = INT_MIN + 1;
using TeraMoveStep = TeraFnRef<int(int quality, TeraCand* cand)>;

// Shown, joined and keyed in place of a null or an empty candidate string.
inline constexpr const char* kTeraUndefString = "%%%UNDEF%%%";
inline constexpr const char* kTeraBlankString = "-BLANK-";

// Candidates and groups come from the kernel allocator; each thread keeps a bounded stock of
// freed ones for reuse, so that filling a result costs no allocation per candidate once the
// thread has answered a query or two.
struct TeraAllocated {
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

// Nothing throws but allocation (std::bad_alloc); failures come back by value.
class TeraCand : public TeraAllocated {
 public:
  // Listed: `count` ids behind `ids` (not owned).
  TeraCand(int count, const uint32_t* ids, const char* text);
  // Single: one id inline.
  TeraCand(uint32_t id, const char* text);
  // Copy of every field but `next`.
  explicit TeraCand(const TeraCand& other);
  TeraCand& operator=(const TeraCand&) = delete;

  // Stands for "too many records to list": one inline id 0xFFFFFFFF.
  static TeraCand* create_frequent_cand(const char* text);
  // Artificial collection of n ids (inline when n is 1).
  static TeraCand* create_collection_cand(const char* text, int n, const uint32_t* ids);
  static TeraCand* create_null_cand(const char* text);
  // Ids 0, 1, 0xFFFFFFFF from one shared static list.
  static TeraCand* create_always_hits_cand(const char* text);
  // Unresolved: no string, `num` = entry.
  static TeraCand* create_entry_cand(int entry);

  bool is_inline() const { return num == -1; }
  bool is_unresolved() const { return infos == nullptr && num != -1; }
  bool is_frequent() const { return num == -1 && info == 0xFFFFFFFFu; }
  // The text as shown: null and empty strings by their placeholders.
  const char* shown_string() const;

  // Number of ids and `*out` at them; `num` and null for an unresolved candidate.
  int get(const uint32_t** out) const;
  bool has_info(uint32_t id) const;
  uint32_t get_resolved() const {
    return (num == 0 || !infos ? 0xFFFFFFFFu : infos[0]) + incr_shift;
  }
  int set(int count, const uint32_t* ids, const char* text);
  int set(uint32_t id, const char* text);
  int set_info(int count, const uint32_t* ids);
  int set_info(uint32_t id);
  int sub_info(const TeraCand& other, const char* text);
  [[nodiscard]] int skip_char();
  [[nodiscard]] int skip_info();
  [[nodiscard]] int set_entry(int entry);

  // Same string, num, flags, incr_shift and ids; `extra` takes no part.
  static int equals(const TeraCand* a, const TeraCand* b);
  // The identity of every deduplication: more ids first (frequent 0, inline 1, unresolved its
  // entry), then no id pointer first, then the larger `incr_shift` and the larger id at the
  // first difference, then the shown strings in byte order. 0 for the same candidate.
  static int32_t cmp_cand(const TeraCand* a, const TeraCand* b);

  // Replaces the entry ids by the record ids `lookup` gives (several entries: their union,
  // sorted, in `arena`); with `strings`, a candidate without a string takes its entry's. The
  // number of record ids, 1 for the lone record 0 (every record), -1 when an entry fails (the
  // candidate keeps its entry ids then).
  [[nodiscard]] int resolve(TeraIdLookup lookup, AceAttach* arena, const TeraIndex* strings);
  // Maps every id (or the entry id of an unresolved candidate) through `map`; an id array is
  // replaced by a new one in `arena`. The number of ids mapped.
  [[nodiscard]] int action(TeraIdMapping map, AceAttach* arena);
  // An unresolved candidate without a string takes its entry's string from the table.
  [[nodiscard]] int add_string(AceAttach* arena, const TeraIndex* strings);
  // "string#num#first id" for traces, "<NULL>" standing for a missing string or id.
  const char* identify(AceAttach* arena) const;

  // Cursor over the ids.
  class Info {
   public:
    explicit Info(const TeraCand& cand);
    Info(int count, const uint32_t* ids) : pos_(ids), left_(ids && count > 0 ? count : 0) {}
    uint32_t get() const { return left_ > 0 ? *pos_ : 0xFFFFFFFFu; }
    int next();

   private:
    const uint32_t* pos_;
    int left_;
  };

  TeraCand* next = nullptr;
  const char* string = nullptr;
  // Points at `info` for an inline id; null for an unresolved candidate.
  const uint32_t* infos = nullptr;
  int32_t num = 0;
  uint16_t flags = 0;
  uint16_t extra = 0;
  uint32_t incr_shift = 0;
  uint32_t info = 0;

 private:
  TeraCand() = default;
};

// A read-only walk of a `next`-linked list as a range: `for (const TeraCand& c : group)`. The
// list must not be relinked while the walk runs (a loop that unlinks keeps the pointer form).
// Threads: one thread or const; any number of threads may walk one list while nothing writes
// it, and a writing walk (`TeraWriteIterator`) has the list to itself.
template <class T>
struct TeraReadIterator {
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using pointer = const T*;
  using iterator_category = std::forward_iterator_tag;
};

// The same walk for loops that write the elements (never their links):
// `for (TeraCand& c : group.writable_cands())`.
template <class T>
struct TeraWriteIterator {
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using pointer = T*;
  using iterator_category = std::forward_iterator_tag;
};

// `E` is `const T` for reading, `T` for writing.
template <class T, class E = const T>
class TeraBasicListRange {
 public:
  class iterator
      : public std::conditional_t<std::is_const_v<E>, TeraReadIterator<T>, TeraWriteIterator<T>> {
   public:
    iterator() = default;
    explicit iterator(E* p) : p_(p) {}
    E& operator*() const { return *p_; }
    E* operator->() const { return p_; }
    iterator& operator++() {
      p_ = p_->next;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      p_ = p_->next;
      return before;
    }
    bool operator==(const iterator& o) const { return p_ == o.p_; }

   private:
    E* p_ = nullptr;
  };
  explicit TeraBasicListRange(E* head) : head_(head) {}
  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(); }
  bool empty() const { return head_ == nullptr; }

 private:
  E* head_;
};

template <class T>
using TeraListRange = TeraBasicListRange<T, const T>;
template <class T>
using TeraWriteRange = TeraBasicListRange<T, T>;

// Nothing throws but allocation; failures come back by value.
class TeraCandGroup : public TeraAllocated {
 public:
  TeraCandGroup() = default;
  explicit TeraCandGroup(int quality) : qual(static_cast<uint8_t>(quality)) {}
  TeraCandGroup(const TeraCandGroup&) = delete;
  TeraCandGroup& operator=(const TeraCandGroup&) = delete;
  ~TeraCandGroup();

  // At the head of the list.
  void add_cand(TeraCand* cand);
  // Sets `num_better` of `first` and the groups after it from those after each; the total.
  static uint32_t recount_low_first(TeraCandGroup* first);
  // `num_better` as the running total of the groups before, starting at `start`.
  static void recount_high_first(TeraCandGroup* first, uint32_t start);
  int64_t get_num_infos() const;

  // Joins the candidates that show the same string into the first of them (ids united, sorted,
  // in `arena`; a candidate without ids names an entry and is never joined); the number of
  // candidates left. The `num_better` of other groups is the
  // caller's to recount (`TeraResult::deduplicate` does both).
  [[nodiscard]] int deduplicate(AceAttach* arena);
  // Collapse a group that reaches `limit` (in size or in `num_better`) into one collection
  // candidate at its head: resolved, the union of all record ids (frequent candidates stay
  // beside it); unresolved, the entry ids. 1 when collapsed, 0 when left alone.
  int compress_resolved(AceAttach* arena, int limit);
  int compress_unresolved(AceAttach* arena, int limit);
  // The plain listing of this group and the groups after it, numbered from `first`; the
  // number of candidates printed.
  int print(int first, const TeraIndex* strings, FILE* out) const;

  // The group's candidates in list order.
  TeraListRange<TeraCand>::iterator begin() const { return TeraListRange<TeraCand>(cands).begin(); }
  TeraListRange<TeraCand>::iterator end() const { return {}; }
  TeraWriteRange<TeraCand> writable_cands() { return TeraWriteRange<TeraCand>(cands); }

  TeraCandGroup* next = nullptr;
  uint8_t qual = 0;
  uint32_t num_better = 0;
  uint32_t num = 0;
  TeraCand* cands = nullptr;
};

class TeraQualSet;

// Ownership: the result owns its groups with their candidates (`groups`, freed with it), its arena
// (candidate strings and id arrays made here), the summary candidate and one reference on `query`.
// Candidates may point at strings and ids that other objects own (an index's tables, a merged
// result's arena, which moves in). Nothing throws but allocation (std::bad_alloc from adding groups
// and candidates).
class TeraResult {
 public:
  // Takes over the caller's reference to `query` (may be null).
  TeraResult(const char* query_string, int min_value, int num_cands, int max_dist,
             TeraQuery* query);
  TeraResult(const char* query_string, int min_value, int num_cands, int max_dist,
             TeraQueryRef query)
      : TeraResult(query_string, min_value, num_cands, max_dist, query.release()) {}
  // Empty result with the limits and settings of `other`.
  TeraResult(const char* query_string, const TeraResult& other);
  TeraResult(const TeraResult&) = delete;
  TeraResult& operator=(const TeraResult&) = delete;
  ~TeraResult();

  // Reading without walking `next` by hand: `for (const TeraCandGroup& g : r.group_list())`
  // in list order (lowest first while filling, best first after `high_first`), and
  // `for (const TeraCand& c : r)` over every candidate, group after group.
  // Loops that write groups or candidates (never their links) take `writable_groups()` and
  // `writable_cands()`. Threads: one thread or const; the const walks may run on any number of
  // threads at once while no call changes the result.
  TeraListRange<TeraCandGroup> group_list() const { return TeraListRange<TeraCandGroup>(groups); }
  TeraWriteRange<TeraCandGroup> writable_groups() { return TeraWriteRange<TeraCandGroup>(groups); }
  // `G` and `C` are const for reading.
  template <class G, class C>
  class basic_iterator : public std::conditional_t<std::is_const_v<C>, TeraReadIterator<TeraCand>,
                                                   TeraWriteIterator<TeraCand>> {
   public:
    basic_iterator() = default;
    explicit basic_iterator(G* g) : group_(g), cand_(nullptr) { settle(); }
    C& operator*() const { return *cand_; }
    C* operator->() const { return cand_; }
    // The group of the current candidate.
    G& group() const { return *group_; }
    basic_iterator& operator++() {
      cand_ = cand_->next;
      if (!cand_) {
        group_ = group_->next;
        settle();
      }
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const basic_iterator& o) const { return cand_ == o.cand_; }

   private:
    // The first candidate from `group_` on, skipping empty groups.
    void settle() {
      while (group_ && !group_->cands) group_ = group_->next;
      cand_ = group_ ? group_->cands : nullptr;
    }
    G* group_ = nullptr;
    C* cand_ = nullptr;
  };
  using const_iterator = basic_iterator<const TeraCandGroup, const TeraCand>;
  using write_iterator = basic_iterator<TeraCandGroup, TeraCand>;
  const_iterator begin() const { return const_iterator(groups); }
  const_iterator end() const { return {}; }
  struct WritableCands {
    TeraCandGroup* head;
    write_iterator begin() const { return write_iterator(head); }
    write_iterator end() const { return {}; }
  };
  WritableCands writable_cands() { return {groups}; }

  bool accept(int q);
  // Whether `add(q, ...)` would keep nothing: q below the minimum, or the room already full of
  // better candidates (a new lowest group is dropped at once). Then also every lower q.
  bool refuses(int q) const;
  // What a refused `add(q, ...)` does to the limits, without making the candidate; only
  // where `refuses(q)`.
  void refuse(int q);
  int allow(int q, int n);
  int cut(int q);
  int update_min_value(int best) { return cut(best - max_dist); }
  // Keeps at 255 only candidates whose text equals the query string; the number moved to 254.
  int force_exact();

  // 1 when kept, 0 when refused (and freed).
  int add(int q, TeraCand* cand);
  int add(int q, int entry);
  // 0 refused, 1 only group, 2 new lowest, 3 new group above the lowest, 4 joined a group.
  int add_cand_group(TeraCandGroup* g);

  int high_first();
  int low_first();
  // Turns each group's list around, as `move_cands_from(this, kListed, ...)` does to a result
  // when it drops nothing (which also leaves the groups lowest first), moving no candidate.
  void turn_group_lists();
  // 0 nothing, 1 rotates, 2 shuffles (seeded by SEQUENCING_RANDOM_SEED) each group's list.
  int randomize_groups(int type);
  // Stable sort of each group's list; `compare` < 0 puts its first argument first.
  [[nodiscard]] int sort_entries(int (*compare)(const TeraCand*, const TeraCand*, void*),
                                 void* context);
  // Orders each group by `num` descending (values 0..255, and -1 of an inline id, which sorts
  // as 0; else -1 and nothing changes), keeping at most `biggest_group` candidates; with `clear`
  // candidates holding ids, inline ones too, get num 0.
  [[nodiscard]] int sort_entries(bool clear);

  // The number of candidates (the field `num_cands` is the limit).
  int get_num_cands() const;
  int64_t get_num_infos() const;
  int get_max_value() const;
  int get_max_value_with_hitlist() const;
  uint32_t get_first_info() const;
  bool has_special_cands_only() const;
  TeraCandGroup* get_best_group() const;
  TeraCand* get_best_cand() const;
  template <class Pick>
  TeraCand* get_best_cand(Pick pick) const {
    TeraCandGroup* g = get_best_group();
    if (!g || !g->cands) return nullptr;
    TeraCand* best = g->cands;
    for (TeraCand* c = best->next; c; c = c->next) best = pick(best, c);
    return best;
  }
  template <class Test>
  TeraCand* find_any(Test test) const {
    for (TeraCandGroup* g = groups; g; g = g->next)
      for (TeraCand* c = g->cands; c; c = c->next)
        if (test(static_cast<int>(g->qual), c)) return c;
    return nullptr;
  }
  TeraCand* get_cand(const char* text, int q) const;
  bool equal_cands(TeraResult* other);
  int remove_no_info_cands();
  int expand();

  // Sets the query when there is none or with `replace` (the old one dropped): 0; else `q` is
  // dropped and -1 returned. Takes over the caller's reference to `q`. The -1 is no failure: a
  // producer offers its query with replace 0 so that one set before wins, and replace 1 always
  // takes it, so the result may be left unread.
  int add_query(TeraQuery* q, int replace);
  int add_query(TeraQueryRef q, int replace) { return add_query(q.release(), replace); }
  // The query with the result's reference, the result left without one.
  TeraQuery* detach_query();
  TeraQueryRef take_query() { return TeraQueryRef::adopt(detach_query()); }
  // Another reference on the query (empty without one).
  TeraQueryRef share_query() const { return TeraQueryRef::share(query); }
  void set_info_mode(int mode) { info_mode = mode; }
  void set_flags(const TeraResult& other) { flags = other.flags; }
  void set_incr_shift(uint32_t shift);
  void truncate_query(char c);

  [[nodiscard]] static int set_alias_overlap(int p);
  static int get_alias_overlap();

  // Merging. Candidates moved from another result stay valid because its arena moves into
  // this one; the other result is left without candidates.

  // Every distinct candidate (`cmp_cand`) of the n results (null ones skipped) once, at the
  // best quality any gave it, as the first copy at that quality; the query becomes the merge
  // of theirs. -1 when an unresolved result with candidates meets a resolved one (the results
  // before it are merged, the rest untouched).
  [[nodiscard]] int merge_by_string(int n, TeraResult* const* results);
  // This result's and the other's candidates, each distinct one once at its best quality.
  [[nodiscard]] int dedup_merge(TeraResult* other);
  // Keeps the first candidate of every entry id at its best quality.
  int dedup_unresolved();
  // Fills this fresh result with copies (no ids, entry id in `num`) of the first candidate of
  // every entry id of a and b by descending quality; a and b stay as they were.
  [[nodiscard]] int merge_unresolved(TeraResult* a, TeraResult* b);
  // One candidate per quality holding every id of both results' candidates at that quality.
  [[nodiscard]] int merge_quality_cands(TeraResult* other);
  // Moves the other's candidates in; an empty result takes the other's limits and flags too.
  [[nodiscard]] int add_cands_from(TeraResult* other);
  // Moves every candidate of `other` in through `add`, so this result's limits apply: group
  // after group as `other` lists them (`high_first` on it first brings the best first, so that
  // the limits keep the best), each group's candidates in `order`, each through `step` first
  // (none: at its own quality). `other` may be this result: its candidates pass the step again,
  // and the step may add new ones meanwhile. Another result is left without groups, its limits,
  // flags and query as they were; its arena moves in, so the strings and id arrays of what moved
  // (and everything else made in that arena, its query string too) live as long as this result.
  // -1 for a missing `other`.
  [[nodiscard]] int move_cands_from(TeraResult* other, TeraMoveOrder order, TeraMoveStep step = {});
  // Merges the other's groups in by quality, both lists made best first, without the count
  // limits (whole groups as `add_cand_group` takes them). At a quality both have, this result's
  // group comes first; when it holds candidates that `whole` marks (each standing for its shown
  // string as a whole), the other's candidates that `whole` marks with one of their strings are
  // freed and the rest added one by one (`add`, newest first); else the other's group comes in
  // whole too. The other is left without groups, its arena moved in. -1 for a missing `other`.
  [[nodiscard]] int merge_groups_from(TeraResult* other, TeraFnRef<bool(const TeraCand&)> whole);
  // Mixes the phonetic qualities of `phonetic` (candidates listing entry ids) into this
  // result's unresolved candidates, and adds the entries it found alone, scored by the query
  // on `entry_string`. The number of entries found only phonetically, -1 on failure. Every
  // blend is under `blend` (the recall's; null: the limit in force when the call starts).
  [[nodiscard]] int add_phonetic(TeraResult* phonetic, int weight, TeraEntryString entry_string,
                                 const TeraPhoneticBlend* blend = nullptr);
  // `TeraCandGroup::deduplicate` on every group, with the counts recounted; the number of
  // candidates left.
  [[nodiscard]] int deduplicate();

  // Scoring strings with the query (255 without one) into this result.

  // Adds `text` (copied) with `id`, scored on `data` when given; the quality, 0 when refused (a
  // quality, not a failure: callers that only fill the result leave it unread).
  int eval(const char* text, uint32_t id, const char* data = nullptr);
  // The same, remembering `text` in `set`: a string seen before only gains the id. The
  // quality (the remembered one for a string seen before). The id arrays that scoring makes
  // grow in powers of two, so the candidate a string finds must be one that scoring made.
  int eval(const char* text, uint32_t id, TeraQualSet* set, const char* data);
  // Scores every part of `text` between `separator`s (the whole text when it has none); the
  // number of parts scored.
  int eval_alias(const char* text, uint32_t id, TeraQualSet* set, char separator);
  // Scores every key of the tree (its empty sentinel key aside) with its value as id; the
  // number of keys scored.
  long long eval(AceBigTree<long long>* tree);
  // Enters every candidate's shown string with the best quality it has here.
  [[nodiscard]] int fill_qual_set(TeraQualSet* set);

  // Resolution of entry ids to record ids (once per result).

  // Through an id map or any lookup; with `strings` candidates without a string get their
  // entry's. -1 when already resolved (nothing done) or when a candidate failed: failing
  // candidates are dropped with an error line each, the rest are resolved.
  [[nodiscard]] int resolve(const AceIdMap* map, const TeraIndex* strings);
  [[nodiscard]] int resolve(TeraIdLookup lookup, const TeraIndex* strings);
  // Through a base's id map (may be null) extended by the live additions of an instant
  // relation; combined lists are copied into this result's arena.
  [[nodiscard]] int resolve_ext(const AceIdMap* map, AceInstMultiInfo* extension);
  // Unresolved candidates without a string take their entry's from the table.
  [[nodiscard]] int add_strings(const TeraIndex* strings);
  // In `COMPRESS_MODE`, collapses every group that reaches `biggest_group` into one collection.
  int compress();

  // Summary: the record ids of all candidates, ascending, each with its best quality (with
  // `info_mode` 2 the union of the id intervals; with 0 the ids in list order). Built on first
  // use, kept until `clear_summary_cand`. Its length; the outputs stay as they were for 0.
  int get_summary(const uint32_t** ids, const uint8_t** quals);
  // The summary's quality of a record (building the summary when missing), 0 when absent.
  int get_hit_quality(uint32_t id);
  int read_hit_quality(uint32_t id) const;
  // One candidate holding the summary's ids (the lone record 0 when the summary covers every
  // record).
  TeraCand* get_summary_cand();
  int clear_summary_cand();

  // Output. The plain listing on standard output (or `out`); the number of candidates listed.
  int print(const TeraIndex* strings);
  [[nodiscard]] int print_listing(FILE* out, const TeraIndex* strings);
  // The XML-like report, one reporter line per element; -1 when the reporter fails.
  [[nodiscard]] int print(AceReporter* reporter, const char* source);

  AceMerge arena;
  int32_t min_value = 0;
  int32_t best_rejected = 0;
  int32_t max_dist = 255;
  int32_t num_cands = 1;
  int32_t biggest_group = 10000;
  int32_t info_mode = 1;
  uint32_t flags = 0;
  TeraCandGroup* groups = nullptr;
  char* query_string = nullptr;
  TeraQuery* query = nullptr;
  TeraCand* summary_cand = nullptr;
  uint32_t* summary_ids = nullptr;
  uint8_t* summary_quals = nullptr;
  int32_t summary_len = 0;
  uint8_t summary_flags = 0;
  // -1, or the best quality of a summarised candidate that is the lone record 0: the summary
  // then covers every record at least at that quality (merged id lists cannot show record 0).
  int32_t summary_all_qual = -1;
  int32_t frequent_max = 0;

 private:
  void free_group(TeraCandGroup* g);
  void recount();
  // Whether adding every candidate afresh, the groups high first as listed, would keep them all
  // in the groups they are in; then `*min` and `*rejected` (this result's to start with) are
  // the limits the adds would leave.
  bool readd_keeps_all(int* min, int* rejected) const;
  // Raises `min_value` to `limit` and frees the lowest groups below it (list lowest first).
  void raise_min(int limit);
  void note_rejected(int q) {
    if (q > best_rejected) best_rejected = q;
  }
  // Frees the groups of a detached list with their candidates.
  static void free_groups(TeraCandGroup* list);
  // Adds a candidate whose copy of `text` already lies in the arena.
  int add_scored(const char* copy, uint32_t id, int q);
  // Appends one id (a pair with `info_mode` 2) to the candidate that scoring made.
  void append_scored_id(TeraCand* cand, uint32_t id);
  [[nodiscard]] int build_summary();
};

// Strings with the best quality seen for each; the strings are copied into large blocks that
// are freed with the set.
// Nothing throws but allocation.
class TeraQualSet {
 public:
  TeraQualSet() = default;
  TeraQualSet(const TeraQualSet&) = delete;
  TeraQualSet& operator=(const TeraQualSet&) = delete;

  // The quality slot of `text` (a copy is made for a new one, whose slot holds -1); `*fresh`
  // tells whether it was new.
  int* enter(const char* text, bool* fresh);
  // The quality of `text`, -1 when it is absent.
  [[nodiscard]] int get(const char* text);
  int size() const { return tree_.count; }

 private:
  StrAvlTree<int> tree_{-1};
};

// A sorted id list read with an offset added to every id; exhausted, it reads 0xFFFFFFFF.
// Threads: one thread or const; a reader that advances `pos` has the cursor to itself.
struct TeraInfoList {
  uint32_t value() const { return pos < len ? ids[pos] + offset : 0xFFFFFFFFu; }
  // Unsigned order of the current values.
  static int key(const TeraInfoList* a, const TeraInfoList* b) {
    uint32_t x = a->value(), y = b->value();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const uint32_t* ids = nullptr;
  int pos = 0;
  int len = 0;
  uint32_t offset = 0;
};

// K-way union of sorted id lists for record filters. The lists stay the caller's until
// `merge`. A list that is the lone record 0 stands for every record and makes the heap
// `unrestricted`, as does a source that the user marks so.
// Nothing throws but allocation; `merge` fails by value.
class TeraInfoListHeap {
 public:
  // The limit of `merge` is the tracer value MAX_FILTER_LIST as it is now; an operation that
  // merges several heaps reads it once (`max_filter_list`) and gives each the same.
  TeraInfoListHeap();
  explicit TeraInfoListHeap(int32_t max_list);
  static int32_t max_filter_list();
  TeraInfoListHeap(const TeraInfoListHeap&) = delete;
  TeraInfoListHeap& operator=(const TeraInfoListHeap&) = delete;

  // Adds `count` ascending ids, each read plus `offset`.
  int push(const uint32_t* ids, int count, uint32_t offset);
  // The union, ascending and unique, in `arena`: its length. The lone id 0 and 1 when
  // unrestricted or when more ids were pushed than the limit allows (when above 0); 0 (out
  // untouched) when no id was pushed.
  [[nodiscard]] int merge(const uint32_t** out, AceAttach* arena);
  int num_lists() const { return static_cast<int>(lists_.size()); }
  int64_t total() const { return total_; }

  bool unrestricted = false;

 private:
  // A list's current value beside its number, so that the heap compares without following
  // pointers.
  struct Head {
    uint32_t value;
    uint32_t list;
  };
  struct Less {
    int operator()(const Head& a, const Head& b) const {
      return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
    }
  };
  std::vector<TeraInfoList> lists_;
  DynHeap<Head, Less> heap_;
  int64_t total_ = 0;
  int32_t max_list_ = 0;
};
