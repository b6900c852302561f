#pragma once
// The automaton of instant update: entries appended at run time into a token-string trie in
// file-mapped shared memory, walked by the same automaton walkers as a built automaton.
//
// TeraAutoInstantData presents an instant trie under one snapshot record as automaton data.
// The walkers address slots as origin + token through `get_base(index)`, so a state here is the
// position of its first slot in the record's transition cache, not a trie node. States are made
// on demand: writing a state places each of its children (chooses a base no other state has,
// reserves the slots of the child's token range behind the fill position) and leaves the child
// pending; the child's slots are written when a walk first asks for its position. A terminal
// slot's next state is the terminal node, which is the entry's internal id.
//
//   data.activate_snapshot(&iter);             // makes or reuses the record's cache
//   TeraAutoRecallBasic walker(&data);
//   walker.get_exact(&result, tokens);         // candidates carry terminal nodes
//   data.resolve_cand(cand, &arena);           // ... or TeraAutoInstant::resolve
//
// TeraAutoInstant holds the forward automaton (and, with option bit 1, the backward one over
// reversed strings), the internal-to-external id relation, the backward-to-forward relation and
// the alias pairs in one shared memory, in that item order. The writer appends under the
// memory's writer lock; readers activate a record and see exactly what it covers.
//
// Lookups through TeraAutoInstant may run on any number of threads at once over one active
// record: each holds the record's caches for reading (a shared lock) for its whole walk, and a
// walk that meets a pending state lets go of every cache it holds, writes the state under the
// exclusive lock and takes them back, so slots are never written while anyone reads them. A
// cache has a byte budget; a lookup that starts while a cache of its record is over it walks the
// trie directly instead, through caches of its own dropped when it ends (a lookup that started
// under the budget may take the cache past it by what it writes). Activating, releasing and
// cleaning records, and walkers run directly on the data, are one thread's at a time.
//
// A state the cache cannot write (its overflow table is full, or its trie chain is damaged)
// reads as a final state without transitions and counts a failure; lookups that reach one
// report an error line and return -1.
//
// Nothing here throws but allocation failure (std::bad_alloc) and the system errors of
// std::shared_mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_auto_data_interface.h"
#include "kernel/tera/index/tera_auto_recall.h"
#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/index/tera_instant_trie.h"
#include "kernel/tera/result/tera_synonym.h"

class AceReporter;
class TeraCand;
class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

class TeraAutoInstantData : public TeraAutoDataInterface, public AceSnapshotInterface {
 public:
  class InstantTransCache {
   public:
    static constexpr uint32_t kBlockSlots = 16384;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // What one block of slots takes with its bookkeeping.
    static constexpr size_t kBlockBytes = kBlockSlots * (sizeof(TeraAutoTrans) + 1 + 4);
    static constexpr size_t kDefaultBudget = size_t{64} << 20;

    // Holds caches for reading across one lookup. Taking several at once takes them in one
    // fixed order (no two lookups can wait on each other); a cache this thread holds already
    // is passed over, so scopes nest. Null caches are passed over.
    class ReadScope {
     public:
      explicit ReadScope(std::initializer_list<InstantTransCache*> caches);
      ~ReadScope();
      ReadScope(const ReadScope&) = delete;
      ReadScope& operator=(const ReadScope&) = delete;

     private:
      InstantTransCache* taken_[4] = {};
      int count_ = 0;
    };

    // Places the root at position 0. The trie must keep its limits for the cache's life.
    explicit InstantTransCache(TeraInstantTrie* trie, size_t budget = kDefaultBudget);
    InstantTransCache(const InstantTransCache&) = delete;
    InstantTransCache& operator=(const InstantTransCache&) = delete;

    // The slot at `position`; a pending state is written first. Positions never handed out
    // read as an empty slot.
    const TeraAutoTrans* get_base(uint32_t position);
    // The decoded counter of a slot of this cache.
    int get_suffix_value(const TeraAutoTrans* slot);
    // The final state reached by the token string from the root, -1 for a null or empty
    // string, a missing transition or a state that is not final.
    [[nodiscard]] int consume_tokens(const char* tokens);
    // Slot positions handed out so far.
    uint32_t positions() const { return static_cast<uint32_t>(blocks_.size()) * kBlockSlots; }
    // States that could not be written and were reached.
    uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }
    // Failures this thread met in any cache, and reads of data without a cache: a lookup
    // compares the count before and after its walk, unaffected by other threads.
    static uint64_t thread_failures();
    // The bytes the slots and tables take; past the budget the cache is full.
    size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    size_t budget() const { return budget_; }
    bool full() const { return bytes() >= budget_; }
    uint16_t overflow_count() const { return overflowCount; }
    // "[TRANS_CACHE] ..." lines of the states below `state`.
    void print(AceReporter* reporter, uint32_t state, int depth);

   private:
    struct Block {
      std::unique_ptr<TeraAutoTrans[]> slots;
      std::vector<uint8_t> base_used;
      std::vector<uint32_t> pending;  // the trie state whose slots start here, unwritten
    };
    static constexpr uint32_t kFailed = 0xFFFFFFFEu;

    // Reserves the slots of trie state `s` (0: root) and leaves it pending; its position, or
    // kNone when it has no visible transitions.
    [[nodiscard]] uint32_t place(uint32_t s);
    // Writes the pending state at `position`; false when it cannot be written.
    [[nodiscard]] bool write(uint32_t position, uint32_t s);
    void fail(uint32_t position);
    void count_failure();
    // Writes the pending state at `position` under the exclusive lock, letting go of (and then
    // retaking) every cache this thread holds for reading.
    void write_pending(uint32_t position);
    uint32_t& pending_at(uint32_t position) {
      return blocks_[position / kBlockSlots].pending[position % kBlockSlots];
    }
    // A one-slot state that reads as failed whenever it is reached.
    uint32_t place_failed();
    TeraAutoTrans* slot(uint32_t position) {
      return &blocks_[position / kBlockSlots].slots[position % kBlockSlots];
    }
    void new_block();

    TeraInstantTrie* trie_;
    std::vector<Block> blocks_;
    uint32_t fill_ = 0;  // the first free position
    uint16_t overflowCount = 0;
    std::vector<uint32_t> overflow_;
    std::atomic<uint64_t> failures_{0};
    std::atomic<size_t> bytes_{0};
    size_t budget_;
    // Shared: a lookup reading slots; exclusive: a state being written.
    std::shared_mutex lock_;
  };

  // The trie over `memory`; no cache until a record is activated.
  TeraAutoInstantData(const TeraMap* map, AceFileMapMem* memory);
  ~TeraAutoInstantData() override;

  int ext_create() { return trie.create(); }
  int ext_load() { return trie.load(); }

  // Inserts token string `tokens` with `id`: the terminal node, or -1. `*added` (when given):
  // whether the id was new to the entry.
  [[nodiscard]] int append_entry(uint32_t id, const char* tokens, bool* added = nullptr);
  int get_node_index(const char* tokens) { return trie.get_node_index(tokens); }
  // The text of the entry carrying visible id `id`; null when none.
  [[nodiscard]] char* get_string(uint32_t id, AceAttach* arena);
  char* get_string_by_index(uint32_t node, AceAttach* arena) {
    return trie.get_entry_by_node_index(node, text_map(), arena);
  }
  uint32_t get_array_size() const { return trie.get_array_size(); }
  int get_internal_id(uint32_t id) { return trie.get_internal_id(id); }
  // The rank of `id`'s entry through the automaton (needs a cache); -1 when not visible.
  [[nodiscard]] int get_internal_id_by_cache(uint32_t id);
  // The visible ids of the token string's entry, oldest first; their number.
  uint32_t get_infos_for_token_string(const char* tokens, uint32_t** ids, AceAttach* arena);
  // Exact lookup of the result's query without a cache: one candidate at 255 with the entry's
  // visible ids, RESOLVED; 1 when found, 0 when not, -1 for a null result.
  [[nodiscard]] int exact_stateless(TeraResult* result, int options);
  // Gives an unresolved candidate its entry's visible ids (count 0 for no visible entry); 0,
  // or -1 for a null candidate or without a cache.
  [[nodiscard]] int resolve_cand(TeraCand* cand, AceAttach* arena);

  // The automaton interface.
  int for_each(const PathFn&) const override { return -1; }
  int get_num_paths() const override { return static_cast<int>(trie.get_num_accepting_nodes()); }
  int get_num_nodes() const override { return 0; }
  int get_longest_path() const override { return static_cast<int>(trie.get_longest_path()); }
  bool is_state(uint32_t i) const override { return transCache && i < transCache->positions(); }
  // Candidates carry terminal nodes: the text of node `node`.
  char* get_literal_string(int node, AceAttach* arena) const override {
    return node < 0 ? nullptr
                    : const_cast<TeraInstantTrie&>(trie).get_entry_by_node_index(
                          static_cast<uint32_t>(node), text_map(), arena);
  }
  uint32_t get_internal_id(int, uint32_t end_value, const char*) const override {
    return end_value;
  }
  const TeraAutoTrans* get_base(uint32_t i) const override;
  int get_index(const TeraAutoTrans* slot) const override;

  // The trie's five words, then the cache pointer. The words of a record come from shared
  // memory, which another process may have damaged: only a cache this object made and has not
  // deleted is taken from a record; any other pointer there is never followed.
  uint32_t snapshot_len() const override { return trie.snapshot_len() + 2; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  virtual int set_from_limit(uint32_t lowest) { return trie.set_from_limit(lowest); }

  InstantTransCache* cache() const { return transCache; }
  // Failures of the attached cache plus walks that found no cache.
  uint64_t walk_failures() const {
    return no_cache_reads_.load(std::memory_order_relaxed) +
           (transCache ? transCache->failures() : 0);
  }
  // The byte budget of the caches made from now on.
  void set_cache_budget(size_t bytes) { cache_budget_ = bytes; }
  size_t cache_budget() const { return cache_budget_; }

  TeraInstantTrie trie;

 private:
  InstantTransCache* transCache = nullptr;
  // Every cache this object made and still owns: the only pointers a record may hand back.
  std::vector<InstantTransCache*> own_caches_;
  mutable std::atomic<uint64_t> no_cache_reads_{0};
  size_t cache_budget_ = InstantTransCache::kDefaultBudget;
};

// Turns a backward terminal node into the forward terminal node of the same entry.
// Nothing throws.
class TeraAutoInstantTurner : public TeraBidirectAuto::IDTurner {
 public:
  explicit TeraAutoInstantTurner(AceInstMultiInfo* relation) : relation_(relation) {}
  uint32_t get_rev_id(uint32_t back_node) const override { return relation_->get_first(back_node); }

 private:
  AceInstMultiInfo* relation_;
};

// The recall front is a private base: every lookup goes through the checks below (an active
// record, walks that read every state, the cache budget); none can be called through a
// `TeraAutoRecall&` past them. The lookups may run on several threads at once (see above).
// Nothing here throws but allocation failure and the system errors of std::shared_mutex.
class TeraAutoInstant : private TeraAutoRecall, public AceSnapshotInterface {
 public:
  // Option bit 1: a backward automaton of reversed strings.
  static constexpr int kBidirect = 1;
  using TeraAutoRecall::create_split;
  using TeraAutoRecall::EVERY_POSITION_WORD;
  using TeraAutoRecall::FIRST_WORD_ONLY;
  using TeraAutoRecall::KEEP_DUPLICATES;
  using TeraAutoRecall::KEEP_GRAPH_DUPLICATES;
  using TeraAutoRecall::print;
  using TeraAutoRecall::SKIP_BLANKS;
  using TeraAutoRecall::TWO_WAY_ONE_EDIT;

  // Without memory: a warning event and no automata. With a transform (not owned) also the
  // phonetic automata.
  TeraAutoInstant(const TeraMap* map, AceFileMapMem* memory, int options,
                  const TeraTransform* transform = nullptr);
  // The phonetic automata of `transform` (codes mapped with the index's map when the transform
  // needs one, else the no-space map), a phonetic id relation and, beside a backward
  // automaton, a phonetic backward automaton with its reverse relation. 0.
  [[nodiscard]] int init_phonetics(AceFileMapMem* memory, const TeraTransform* transform);
  ~TeraAutoInstant() override;
  TeraAutoInstant(const TeraAutoInstant&) = delete;
  TeraAutoInstant& operator=(const TeraAutoInstant&) = delete;

  // The shared items in layout order; the last step's result / 0, or -1 naming the step.
  [[nodiscard]] int ext_create();
  [[nodiscard]] int ext_load();

  // Writer, under the memory's writer lock (taken here when this process does not hold it).
  // The internal id, or -1 with an error line. A pair the index holds already changes nothing
  // but what a writer that died left unfinished of it (`*added`, when given, is false then), so
  // a writer that took over may repeat the append it cannot know survived.
  [[nodiscard]] int append_entry(uint32_t external_id, const char* text, bool* added = nullptr);
  // The phonetic code of `text` for entry `internal_id`: 0, or -1 with an error line.
  [[nodiscard]] int append_phonetic(uint32_t internal_id, const char* text);
  // Alias from -> target with `value` when both are visible entries. 0.
  int insert_alias_pair(const char* from, const char* target, int value);
  // Takes a record of everything appended and publishes it, under the writer lock; an insert
  // that a writer which died left uncommitted is finished or given back first.
  uint32_t publish(AceSnapshotShare* share);

  // With an active record the walk over the forward automaton (candidates resolved), else the
  // direct lookup. 0, or -1 (null result, a walk that failed).
  [[nodiscard]] int exact(TeraResult* result, int options);
  // The recall front's lookups; they need an active record (else -1 with an error line) and
  // fail with an error line when a walk reached a state the cache could not write.
  [[nodiscard]] int interval(TeraResult* result, int options, bool with_strings);
  [[nodiscard]] int recall(TeraResult* result, int mode, int model, int options, int max_edit,
                           int alias_penalty, AceReporter* reporter, int orig_weight);
  [[nodiscard]] int recall_r(TeraResult* result, int options, int max_edit, int restrict_len,
                             bool complete, int alias_penalty);
  // Up to n entry texts continuing `prefix` (strdup copies, the caller's); their number, or -1
  // as for the lookups above. As in the built index, the prefix must itself be an entry.
  [[nodiscard]] int complete(const char* prefix, int n, char** out);
  // Scans of split queries into scan graphs (the front's), under the same conditions.
  [[nodiscard]] int scan(TeraScanGraph* graph, int model, int options, int max_edit,
                         int orig_weight, const TeraSplitter::Result* split);
  [[nodiscard]] int scan(TeraScanGraph* graph, int model, int options, int max_edit,
                         int orig_weight, const char* add_sep, const char* complete_markers);
  [[nodiscard]] int recall_s(TeraResult* result, int model, int options, int max_edit,
                             int orig_weight, const char* add_sep, const char* complete_markers);

  const TeraMap* get_tera_map() const override { return map_; }
  // Candidates of internal ids get their external ids; those left without are removed.
  [[nodiscard]] int resolve(TeraResult* result) const override;
  // Every edge result of the graph resolved, then its candidates without ids removed.
  [[nodiscard]] int resolve(TeraScanGraph* graph) const override;
  // Phonetic ids to internal ids; -1 without phonetic automata.
  [[nodiscard]] int resolve_phonetic(TeraResult* result) const override;
  [[nodiscard]] int resolve_phonetic(TeraScanGraph* graph) const override;
  [[nodiscard]] int add_aliases(TeraResult* result, int penalty) const override;
  [[nodiscard]] int add_aliases(TeraScanGraph* graph, int penalty) const override;

  char* get_string(uint32_t external_id, AceAttach* arena);
  // 0 for 0, -1 for negative, else the rank of the id's entry.
  [[nodiscard]] int get_sort_key(int64_t external_id);
  int get_external_id(uint32_t internal_id);
  // The ids of the text's entry as seen now, oldest first; their number.
  int get_infos_in_open_snapshot(const char* text, uint32_t** ids, AceAttach* arena);
  // The same ids and count, and as result the entry's path index through the automaton (0 for
  // no visible entry); -1 with an error line without an active record.
  [[nodiscard]] int get_infos(const char* text, int* count, uint32_t** ids, AceAttach* arena);
  // The pairs (external id, value) of the aliases of `external_id`'s entry.
  TeraAliasList get_alias_list(uint32_t external_id, AceAttach* arena);

  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  virtual int set_from_limit(uint32_t lowest);

  TeraAutoInstantData* forward() const { return forwardAutoData.get(); }
  TeraAutoInstantData* backward() const { return backAutoData.get(); }
  TeraAutoInstantData* phonetic() const { return phoneAutoData.get(); }
  // The walker of the forward automaton; a walk run on it directly is one thread's.
  TeraAutoRecallBasic* forward_walker() { return mainAuto.forward.get(); }
  int mode() const { return mode_; }
  // The byte budget of every cache made from now on (each automaton's record caches).
  void set_cache_budget(size_t bytes);
  // With `on`, the lookups above run also without an active record: they walk the live tries
  // (everything appended) through caches of their own, for an owner whose readers see all
  // published data between records. Off (the start): they fail without a record.
  void set_live_walks(bool on) { liveWalks_ = on; }
  // Whether a record is active (lookups walk its caches).
  bool record_active() const;

 private:
  class Direct;
  // The recall front a lookup walks: this index's, or one over caches of the lookup's own
  // when a cache of the record is over its budget.
  struct Front {
    const TeraAutoRecall* recall;
    const TeraAutoDataInterface* forward;
  };
  // Converts a text as an entry (globs literal) into `arena`.
  unsigned char* tokens_of(const char* text, AceAttach* arena) const;
  // -1 with an error line when the walks of this lookup reached a state they could not read.
  [[nodiscard]] int check_walk(uint64_t failures_before, const char* what);
  static constexpr int kParts = 9;
  // The parts of a snapshot record in layout order with the error text of their release; how
  // many.
  int snapshot_parts(AceSnapshotInterface** parts, const char** names) const;
  // -1 with an error line unless a record is active.
  [[nodiscard]] int need_record(const char* what) const;
  // `walk(front)` under an active record, holding its caches: its result, or -1 with an error
  // line naming `what` when no record is active or the walk reached a state it could not read.
  template <class Walk>
  [[nodiscard]] int walk_under_record(const char* what, Walk&& walk);
  // Runs `walk(front)` holding the record's caches, on a direct front when one is full.
  template <class Walk>
  int walk_record(Walk&& walk);
  // Whether any alias pair was ever added.
  bool has_aliases() const;
  template <class Target>
  int add_aliases_to(Target* target, int penalty) const;

  const TeraMap* map_;
  AceFileMapMem* memory_;
  std::unique_ptr<TeraAutoInstantData> forwardAutoData;
  std::unique_ptr<TeraAutoInstantData> backAutoData;
  std::unique_ptr<TeraInstantAliasMap> aliasMap;
  std::unique_ptr<AceInstantInfo> infoHandle;
  std::unique_ptr<AceInstMultiInfo> reverseToForward;
  std::unique_ptr<TeraAutoInstantData> phoneAutoData;
  std::unique_ptr<TeraAutoInstantData> phoneBackData;
  std::unique_ptr<AceInstantInfo> phoneInfo;
  std::unique_ptr<AceInstMultiInfo> phoneReverseToForward;
  const TeraTransform* transform_ = nullptr;
  int mode_ = 1;
  bool liveWalks_ = false;
};
