#pragma once
// The build-time model of a flag-set field. Every record's flag string ('color=red&urgent') is
// decomposed into flags; each flag is one value of one label, labels are grouped into domains,
// and per domain the model keeps every distinct combination of values that some record carries
// in it, with the ids of those records. `FlagStats` is the registry of domains by key.
//
// Names are compared byte-wise. Until `choose_rep_strings` labels and values are named by their
// normalised texts (the field's character map); afterwards by their most frequent spelling.
//
// Ownership: `FlagStats` holds one reference to each domain, a domain one reference to each of
// its labels and owns its combination chains, a label owns its values, a value its bit vector.
// Labels and domains are reference counted because the domain optimiser shares them; whoever
// drops the last reference deletes the object. Names live in the arena given at creation (the
// registry's during a build), so a domain kept beyond its registry keeps its counts and chains
// but must not read names.
//
// A combination is a singly linked chain of `FlagRef`s in descending (domain, label, value)
// order, so the values of one label are adjacent; the head carries the record list.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/tera/bits/tera_count.h"

class AceBulk;
class AceReporter;
class CorrMatrix;
class FlagDomain;
class FlagLabel;
class OffsetHelper;
class TeraMap;

// Spellings as written and how often each was seen; keys live in a pool of its own.
// Nothing throws but allocation; failures come back by value.
class FlagSpellings {
 public:
  FlagSpellings() : tree_(&FlagSpellings::cmp) {}
  FlagSpellings(const FlagSpellings&) = delete;
  FlagSpellings& operator=(const FlagSpellings&) = delete;

  // Raises the count of `text` by one (the tree's cursor first: records repeat spellings);
  // the new count.
  int64_t add(const char* text, int64_t times = 1);
  // The first spelling in ascending byte order with the highest count; null without any.
  [[nodiscard]] const char* most_frequent() const;
  int64_t count_of(const char* text);
  int size() const { return tree_.count; }

 private:
  static int32_t cmp(const char* a, const char* b);
  AVLTree<const char*, int64_t> tree_;
  AceAttach pool_;
};

// Nothing throws but allocation; failures come back by value.
class FlagValue {
 public:
  FlagValue(char* name, FlagLabel* label);
  FlagValue(const FlagValue&) = delete;
  FlagValue& operator=(const FlagValue&) = delete;

  int64_t add_rep_string(const char* text) { return spellings.add(text); }
  // The most frequent spelling (lowest byte order on a tie) becomes the name; "" without any.
  void choose_rep_string(AceAttach* arena);
  const char* get_name() const { return name; }
  int32_t get_id() const { return id; }
  void set_id(int32_t value) { id = value; }
  [[nodiscard]] FlagLabel* get_label() const { return label; }
  FlagDomain* get_domain() const;
  const uint64_t* get_bits() const { return bits.get(); }

  static int32_t cmp_name(FlagValue* a, FlagValue* b);
  // Domain name, label name, value name.
  static int32_t cmp(FlagValue* a, FlagValue* b);

  // The first eight bytes of the label's and the value's names as big-endian numbers: most
  // comparisons of combinations end on them without reading the names.
  static uint64_t name_key(const char* text);
  void set_name(char* text);

  char* name;
  int32_t id = 0;  // index inside the domain once compiled
  FlagLabel* label;
  uint64_t label_key = 0;
  uint64_t value_key = 0;
  std::unique_ptr<uint64_t[]> bits;  // one bit per combination of the domain, after compilation
  FlagSpellings spellings;
};

// One parsed alias line entry: the alias value becomes a value of the target's label wherever
// that label holds the target value.
// Nothing throws but allocation; failures come back by value.
struct AliasPair {
  // Splits `target` and `alias` (domain prefixes dropped, label before the first '='),
  // normalising with `map`: 0, or -1 / -2 / -3 after a warning event (bad target, labels not
  // matching, bad alias).
  [[nodiscard]] int parse_alias(const char* target, const char* alias, const TeraMap* map,
                                AceReporter* reporter);

  std::string alias_value;     // normalised
  std::string alias_spelling;  // as written
  std::string label;           // normalised; empty when `has_label` is false
  bool has_label = false;
  std::string target_value;  // normalised
  AceAttach* arena = nullptr;
};

// Nothing throws but allocation; failures come back by value.
class FlagLabel {
 public:
  FlagLabel(char* name, FlagDomain* domain, int implicit)
      : name(name), values(&FlagValue::cmp_name), domain(domain), implicit(implicit) {}
  ~FlagLabel();
  FlagLabel(const FlagLabel&) = delete;
  FlagLabel& operator=(const FlagLabel&) = delete;

  // The value of that normalised name, created (name copied into `arena`) when absent.
  FlagValue* get_value(const char* name, AceAttach* arena);
  bool has_value(const char* name);
  // The value named `name` (a linear walk: valid also after display names were chosen).
  [[nodiscard]] FlagValue* find_value_named(const char* name) const;
  int64_t add_rep_string(const char* text) { return spellings.add(text); }
  void choose_rep_string(AceAttach* arena);
  // 1 when the pair was entered (this label holds its target value), else 0.
  int add_aliases(const AliasPair& pair);
  // Ordinary labels: their values; numeric ones: highest numeric bit + 1.
  int32_t get_num_values() const { return highest_bit >= 0 ? highest_bit + 1 : value_count; }
  const char* get_name() const { return name; }
  int32_t get_id() const { return id; }
  FlagDomain* get_domain() const { return domain; }
  void set_domain(FlagDomain* d) { domain = d; }
  bool is_numeric() const { return highest_bit >= 0; }

  void add_ref() { ++refs; }
  // Drops one reference; deletes the label at the last.
  void release();

  static int32_t cmp_name(FlagLabel* a, FlagLabel* b);
  // Domain name, then label name.
  static int32_t cmp(FlagLabel* a, FlagLabel* b);

  // Walks the values in name order: f(FlagValue*) -> int, a negative result stops.
  template <class F>
  int for_each_value(F&& f) const {
    return values.for_each([&f](FlagValue* v) { return f(v); });
  }

  char* name;
  int32_t value_count = 0;
  AVLSet<FlagValue*> values;
  FlagDomain* domain;
  int32_t id = -1;
  int32_t implicit;
  FlagSpellings spellings;
  int32_t highest_bit = -1;  // -1 for ordinary labels
  int32_t refs = 1;
};

// Nothing throws but allocation; failures come back by value.
class FlagRef {
 public:
  FlagRef(FlagValue* value, int negated) : value(value), negated(negated) {}
  // A copy of `other`'s value and negation with a new id, no next and no records.
  FlagRef(const FlagRef& other, int32_t id) : value(other.value), negated(other.negated), id(id) {}
  FlagRef& operator=(const FlagRef&) = delete;

  // Elements come from one process-wide pool: a build makes one per flag of every record and
  // keeps most, and the general heap slows down with millions of small blocks. When the last
  // element is deleted the pool starts over in its first chunks and returns the others.
  static void* operator new(size_t size);
  static void operator delete(void* element);
  // Elements alive in the pool.
  static int64_t pooled();
  // Blocks taken from the pool some at a time for one owner's `enter`s and copies: a build
  // makes one element per flag, and a lock per element cost more than the element. Used by
  // one thread at a time; what is left goes back to the pool with the reserve. Its blocks
  // count as pooled while it holds them.
  class Reserve {
   public:
    Reserve() = default;
    ~Reserve();
    Reserve(const Reserve&) = delete;
    Reserve& operator=(const Reserve&) = delete;

   private:
    friend class FlagRef;
    static constexpr size_t kBatch = 64;
    void* take() { return take_run(1); }
    // `n` > 0 blocks linked through their first word, the last link null.
    void* take_run(size_t n);
    void* blocks_ = nullptr;  // linked through their first word
    size_t count_ = 0;
  };

  // Copies with `id` (no next, no records) of the elements from `from` up to `until` (null:
  // the chain's end) that `keep` selects, linked in order, their blocks taken from the pool
  // under one lock, or from `reserve`; the head (null for none), the last in `*tail`. `keep`
  // is asked twice per element and must answer the same.
  template <class Keep>
  static FlagRef* copy_where(const FlagRef* from, const FlagRef* until, int32_t id, Keep keep,
                             FlagRef** tail, Reserve* reserve = nullptr) {
    size_t n = 0;
    for (const FlagRef* r = from; r != until; r = r->next) n += keep(r) ? 1 : 0;
    *tail = nullptr;
    if (n == 0) return nullptr;
    void* blocks = reserve ? reserve->take_run(n) : take_blocks(n);
    FlagRef* head = nullptr;
    for (const FlagRef* r = from; r != until; r = r->next) {
      if (!keep(r)) continue;
      void* block = blocks;
      std::memcpy(&blocks, block, sizeof blocks);
      auto* copy = ::new (block) FlagRef(*r, id);
      if (*tail)
        (*tail)->next = copy;
      else
        head = copy;
      *tail = copy;
    }
    return head;
  }

  // A new element for `value` put before the first element whose (domain, label, value) is
  // less than or equal to its own; the new head. With `reserve`, its block comes from there.
  static FlagRef* enter(FlagValue* value, int negated, FlagRef* chain, Reserve* reserve = nullptr);
  // Deletes the chain from `head` on, its blocks given back under one lock.
  static void delete_chain(FlagRef* head);
  // Deletes the `n` chains from `heads` (null heads skipped) under one lock.
  static void delete_chains(FlagRef* const* heads, size_t n);
  // Asks for the lines around `chain`'s head ahead of a walk over it: a walk over many chains
  // in table order meets each by a cache miss, and the pool mostly gives the elements of one
  // chain together.
  static void prefetch(const FlagRef* chain) {
    const auto at = reinterpret_cast<uintptr_t>(chain);
    for (int k = -3; k <= 3; ++k)
      __builtin_prefetch(reinterpret_cast<const void*>(at + static_cast<uintptr_t>(k * 64)));
  }
  // Element by element on (domain, label, value); when one chain ends first, the longer one is
  // the smaller.
  static int32_t cmp_value(FlagRef* a, FlagRef* b);

  FlagRef* get_next() const { return next; }
  void set_next(FlagRef* n) { next = n; }
  void clear_next() { next = nullptr; }
  FlagValue* get_value() const { return value; }
  [[nodiscard]] FlagLabel* get_label() const { return value->label; }
  FlagDomain* get_domain() const { return value->label->domain; }
  int32_t get_id() const { return id; }
  // Distinct labels of the chain (adjacent runs of equal label names).
  int count_labels() const;
  // A list at the id limit stays as it is; the bulk's error line reports the lost id.
  void add_info(uint32_t record, AceBulk* bulk) { (void)bulk->inc(&records, record); }
  int32_t get_num_hits() const { return records ? records->count : 0; }
  // The record ids; their count.
  int get_hitlist(const uint32_t** ids) const;
  void sort_infos();
  // One line "label=value&label=value (N hits)".
  void print(AceReporter* reporter) const;

  FlagRef* next = nullptr;
  FlagValue* value;
  AceBulk::List* records = nullptr;  // on the head only
  int32_t negated;
  int32_t id = -1;

 private:
  // `n` > 0 blocks linked through their first word, the last link null.
  static void* take_blocks(size_t n);
};

// Nothing throws but allocation; failures come back by value.
class FlagDomain {
 public:
  static constexpr int kMaxLabels = 65535;

  // Keeps the pointer to `name`.
  explicit FlagDomain(const char* name);
  // Copies `name` into `arena`.
  FlagDomain(const char* name, AceAttach* arena);
  // A domain for `label` alone, named like it (copied into `arena`), with the domain id `id`.
  // Takes over the caller's reference to the label and leaves the label's domain field alone.
  FlagDomain(FlagLabel* label, int32_t id, AceAttach* arena);
  FlagDomain(const FlagDomain&) = delete;
  FlagDomain& operator=(const FlagDomain&) = delete;

  // The label of that normalised name, created when absent.
  [[nodiscard]] FlagLabel* get_label(const char* name, int implicit, AceAttach* arena);
  bool has_label(const char* name);
  // Inserts `label`, takes a reference and becomes its domain; the new label count.
  int add_label(FlagLabel* label);
  // Records that `record` carries the combination `chain` in this domain; takes the chain
  // (deleted when the combination was known).
  void add_combination(FlagRef* chain, uint32_t record, AceBulk* bulk);
  void add_combination(FlagRef* chain, const uint32_t* records, int count, AceBulk* bulk);
  // Expects up to `count` combinations: once the intake has grown large it grows at once to
  // hold them, sparing the steps between.
  void reserve_combinations(int64_t count);

  const char* get_name() const { return name; }
  int32_t get_ID() const { return id; }
  void set_ID(int32_t value) { id = value; }
  // The label count as the saved 16-bit number; `check_label_count` guards the wrap.
  uint16_t get_num_labels() const { return static_cast<uint16_t>(labels.count); }
  int32_t get_label_count() const { return labels.count; }
  int32_t get_num_values();
  int32_t get_num_records() const { return record_count; }
  int32_t get_num_combinations() const { return combinations.count + intake_count_; }
  int32_t get_offset() const { return offset; }
  TeraCount::Histo* get_histo() { return &histo; }
  int32_t get_longest_global_hitlist() const { return longest_global; }
  int32_t get_longest_local_hitlist() const { return longest_local; }
  // The two longest hit lists were counted over the combinations as they are now: every
  // change to labels, combinations or record lists clears it.
  bool hitlists_current() const { return hitlists_current_; }
  int32_t is_autogenerated() const { return autogenerated; }

  void compute_longest_hitlists();
  void choose_rep_strings(AceAttach* arena);
  // Reads the alias file and offers every pair to every label; the labels that took one.
  // An unreadable file throws AceException.
  int add_aliases(const char* file, const TeraMap* map, AceReporter* reporter, AceAttach* arena);
  void print(AceReporter* reporter);

  // 0, or -1 after a message naming the count when the domain holds more labels than its
  // 16-bit count can say.
  [[nodiscard]] int check_label_count(AceReporter* reporter) const;

  // Statistics, splitting, merging and buckets (dime_flag_domain_stats.cpp).
  // Labels get ids 0.. in label order, their values domain-wide ids in label, value order.
  void assign_ids(int32_t* num_labels, int32_t* num_values, int32_t* num_combinations);
  // Adds per combination the co-occurrences of its labels (by label id) and the label counts.
  void fill_correlation(CorrMatrix* matrix);
  // One new domain per label (label order, in an array from `arena`); this domain is left
  // without labels and combinations. Needs the ids of `assign_ids`.
  [[nodiscard]] FlagDomain** create_sub_domains(AceAttach* arena, AceBulk* bulk,
                                                AceReporter* reporter);
  // A new domain holding the labels of both whose combinations are exactly those the records
  // carry over both; both stay unchanged. Record lists of both must be sorted.
  FlagDomain* merge(FlagDomain* other, AceBulk* bulk);
  // Hands every combination to the bucket domains its labels now name; this domain keeps its own.
  // With `hitlists`, the domains it hands combinations to also get their longest hit lists.
  void fold_combinations(AceBulk* bulk, bool hitlists = false);

  // Compilation (dime_flag_compile.cpp).
  [[nodiscard]] int compile(OffsetHelper* helper);
  int combinations_to_bits();
  [[nodiscard]] int fill_matrix(TeraCount* count);
  int get_info_lists(AceBulk::List** lists);

  template <class F>
  int for_each_label(F&& f) const {
    return labels.for_each([&f](FlagLabel* l) { return f(l); });
  }
  // Walks the combinations in set order: f(FlagRef* head) -> int, a negative result stops.
  template <class F>
  int for_each_combination(F&& f) {
    order_combinations();
    return combinations.for_each([&f](FlagRef* c) { return f(c); });
  }
  // Moves the combinations taken in since the last call into the ordered set. The walks and
  // compilation call it; code that reads `combinations` itself calls it first.
  void order_combinations();

  void add_ref() { ++refs; }
  void release();

  friend struct FlagDomainEdit;

  const char* name;
  int32_t value_count = -1;
  AVLSet<FlagLabel*> labels;
  AVLSet<FlagRef*> combinations;  // ordered; complete after `order_combinations`
  int32_t id = -1;
  int32_t longest_global = 0;
  int32_t longest_local = 0;
  int32_t autogenerated = 0;
  int32_t offset = -1;
  int32_t record_count = 0;
  std::vector<int> counts;  // label histogram: counts[k] records with k labels here
  TeraCount::Histo histo;
  int32_t refs = 1;

 private:
  class Fold;  // the steps of fold_combinations
  ~FlagDomain();
  void count_record(const FlagRef* chain, int times);
  // The same for a chain of `labels` distinct labels (its count_labels).
  void count_record(int labels, int times);
  // The stored chain equal to `chain`, or `chain` itself after taking it in.
  FlagRef* find_or_take(FlagRef* chain);
  static uint64_t chain_hash(const FlagRef* chain);
  // `chain_hash` in parts, for chains not yet copied out of a longer one: from kHashSeed, one
  // step per element with its value's two name hashes, then the finish.
  static constexpr uint64_t kHashSeed = 1469598103934665603ull;
  static void value_hashes(const FlagValue* v, uint64_t* label, uint64_t* value);
  static uint64_t hash_step(uint64_t h, uint64_t label, uint64_t value) {
    h = (h ^ label) * 0x9E3779B97F4A7C15ull;
    return (h ^ value) * 0xD6E8FEB86659FD93ull;
  }
  static uint64_t hash_finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }
  // Replaces the intake by one of `size` slots (a power of two) holding the same chains.
  void resize_intake(size_t size);
  size_t next_intake_size();

  // Combinations are taken in through a hash table of their names and put into the ordered
  // set only when an ordered walk first needs them: a build adds one combination per record,
  // and a tree descent per record over a million combinations costs a cache miss per level.
  struct Slot {
    uint64_t hash;
    FlagRef* chain;  // null: free
  };
  std::vector<Slot> intake_;
  int32_t intake_count_ = 0;
  int64_t intake_hint_ = 0;  // combinations expected, 0 for no hint
  FlagRef* last_ = nullptr;  // the chain stored last: records repeat combinations
  bool hitlists_current_ = false;
};

// Nothing throws but allocation; failures come back by value.
class FlagStats {
 public:
  explicit FlagStats(const TeraMap* map);
  ~FlagStats();
  FlagStats(const FlagStats&) = delete;
  FlagStats& operator=(const FlagStats&) = delete;

  // The value of one flag of a record, created as needed; an empty `label` makes an implicit
  // label named like the value. Counts the spellings as written.
  FlagValue* get(const char* domain, const char* label, const char* value);
  // The (explicit) label in the domain, created as needed; null for an empty label text.
  [[nodiscard]] FlagLabel* get_label(const char* domain, const char* label);
  FlagDomain* get_domain(const char* key);
  // The number of records a build will enter, when known: the default domain, which most
  // labels share, then sizes its intake for one combination per record.
  void expect_records(int64_t count);
  bool has_domain(const char* key);
  int remove_domain(const char* key);
  // The domains holding at least one label, in ascending key order, in an array from `arena`.
  int get_build_domains(FlagDomain*** out, AceAttach* arena);
  const TeraMap* get_map() const { return map; }
  // Empties the cache of recent flags; code that deletes labels or values of a registered
  // domain calls it (`remove_domain` does).
  void forget_cached();

  // Cuts a record's chain into its domains' runs and adds each as one combination. Takes the
  // chain.
  static void add_record(FlagRef* chain, uint32_t record, AceBulk* bulk);

  AceAttach arena;
  StrAvlTree<FlagDomain*> domains;
  const TeraMap* map;

 private:
  // `text` as the map sees it, in `*out` (buffers reused from record to record).
  const char* normalize(const char* text, std::string* out);
  // Recent flags by their texts as written: records repeat flags, and a hit spares both
  // normalisations and both tree lookups.
  struct Recent {
    uint64_t hash = 0;
    FlagDomain* domain = nullptr;
    FlagValue* value = nullptr;  // null: empty slot
    bool has_label = false;
    std::string label;
    std::string text;
  };
  static constexpr size_t kRecent = 4096;
  std::vector<Recent> recent_;
  int64_t expected_records_ = 0;
  std::string label_buffer_;
  std::string value_buffer_;
  std::vector<unsigned char> tokens_;
  AceAttach scratch_;
};
