#pragma once
// One process's view of a token-string trie that instant update keeps in file-mapped shared
// memory. The shared arrays only grow, so a snapshot is five words (last node, last count
// version, last id, longest length, entry count): a reader that activates them sees one fixed
// trie while the writer goes on appending. On top of the shared trie this class answers entry
// lookups, id lists and ranks within those limits, and writes the children of a node as
// transition slots of the packed automaton format, from which the instant automaton makes its
// states on demand.
//
//   TeraInstantTrie trie(&mem);
//   mem.attached() ? trie.load() : trie.create();
//   trie.insert(tokens, id);                  // the writer, under the memory's writer lock
//   trie.create_snapshot(&iter);              // the writer records the limits
//   trie.activate_snapshot(&iter);            // a reader applies them
//   int node = trie.get_node_index(tokens);   // -1 unless visible
//
// Every index read from shared memory (node, id, count version) is checked against the
// published end of its array and a bad one counts as absent; sibling walks are bounded by
// strictly rising tokens and parent walks by the longest entry, so damage ends a walk.

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_file_map_trie.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_auto_data_interface.h"

class AceAttach;
class AceReporter;
class TeraMap;

// Nothing throws but allocation; unreadable or invisible nodes come back as -1, kNone or null.
class TeraInstantTrie : public AceFileMapTrie, public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Counters from here on go to the overflow table, which holds this many values.
  static constexpr uint32_t kOverflowStart = 60000;
  static constexpr uint32_t kOverflowCapacity = 5536;

  // No limits: the live trie. Touches no shared memory.
  explicit TeraInstantTrie(AceFileMapMem* memory);
  ~TeraInstantTrie() override = default;

  // Five words: last node index, last count version, last id, longest length, entries.
  uint32_t snapshot_len() const override { return 5; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  // Back to the live trie; the lower id bound stays. 0.
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  // Hides ids below `lowest`, with or without a snapshot. 0.
  virtual int set_from_limit(uint32_t lowest);

  // The visible terminal node of token string `s`, -1 when it is no visible entry.
  [[nodiscard]] int get_node_index(const char* s);
  // The newest visible id of a visible terminal node; -1 otherwise.
  [[nodiscard]] int get_data_by_index(uint32_t node);
  int get_data_by_string(const char* s);
  // The visible ids of a visible terminal, oldest first, in an `arena` array (null for none);
  // `*count` their number. An invisible node gives null and leaves `*count` as it was.
  [[nodiscard]] uint32_t* get_id_array(uint32_t node, uint32_t* count, AceAttach* arena);
  // Appends the visible ids, newest first; their number (0 for an invisible or inner node).
  uint32_t get_data_array_by_index(uint32_t node, std::vector<uint32_t>* out);
  uint32_t get_data_array_by_string(const char* s, std::vector<uint32_t>* out);
  // The visible terminal carrying visible id `id`; -1 otherwise.
  [[nodiscard]] int get_node_index_by_id(uint32_t id);
  // The plain text of the entry ending at `node` through `map`; null for an invisible node.
  [[nodiscard]] char* get_entry_by_node_index(uint32_t node, const TeraMap* map, AceAttach* arena);
  // The rank of `id`'s entry among the visible entries (the empty string has rank 0); -1 when
  // the id or its node is not visible.
  [[nodiscard]] int get_internal_id(uint32_t id);
  // The count of the visible version reached from count version `item`; 0 when none is.
  uint32_t get_num_suffixes(uint32_t item);
  // The visible count of `node`'s subtree; 0 for an invisible node.
  uint32_t visible_count(uint32_t node);
  // `start` plus the steps from `node` up to the root.
  int get_level(uint32_t node, int start);

  uint32_t get_num_accepting_nodes() const;
  uint32_t get_longest_path() const;
  // The highest visible node index + 1.
  uint32_t get_array_size() const;

  // The first child as stored, -1 when the node cannot be read.
  [[nodiscard]] int get_first_child_index(uint32_t node);
  // The first visible child (invisible ones passed over along the chain), -1 when none.
  [[nodiscard]] int get_first_visible_child(uint32_t node);
  // The next visible sibling, -1 when none.
  [[nodiscard]] int get_sibling_index(uint32_t node);
  TrieNode* get_sibling(uint32_t node);
  // Where the transitions of `state` begin: node 0 for the root (0), else the first visible
  // child of node `state`; -1 when there is none. `*token` gets its token.
  [[nodiscard]] int get_transition_start_node(uint32_t state, uint8_t* token);
  // Writes the visible chain from `start` into `slots` (slot at position token): token, the
  // next visible sibling's token, the counter (entries in the siblings before, 60000 + k with
  // the value in `overflow[k]` from the overflow start on) and the node as next state. The
  // last slot written; null when the overflow table is full (then the state is unusable) or
  // the chain cannot be read. The overflow table has room for `overflow_capacity` values.
  [[nodiscard]] TeraAutoTrans* create_trans(uint32_t start, TeraAutoTrans* slots,
                                            uint16_t* overflow_count, uint32_t* overflow);

  // The limits line at node 0, then every visible node from `node` along its chain, children
  // one level deeper.
  void print(AceReporter* reporter, uint32_t node, int depth);

  bool node_visible(uint32_t node) const { return node <= nodeLimitTo; }
  bool id_visible(uint32_t id) const { return id >= idLimitFrom && id <= idLimitTo; }
  View limits() const { return View{nodeLimitTo, suffixLimitTo, kNone}; }

  uint32_t nodeLimitTo = kNone;
  uint32_t suffixLimitTo = kNone;
  uint32_t idLimitFrom = 0;
  uint32_t idLimitTo = kNone;
  uint32_t maxBranchLengthTo = kNone;
  uint32_t numAcceptingNodes = kNone;

  // Tests lower these to reach the overflow paths on small tries (start + capacity <= 65536).
  uint32_t overflow_start = kOverflowStart;
  uint32_t overflow_capacity = kOverflowCapacity;

 private:
  // The published node at `i` when visible; null otherwise.
  [[nodiscard]] TrieNode* visible_node(uint32_t i);
  // From `i` along a sibling chain, the first visible node; kNone at the end or on damage.
  [[nodiscard]] uint32_t first_visible(uint32_t i);
  // The next visible sibling of visible node `i`.
  uint32_t next_visible(uint32_t i);
  // Walks the id list of a visible terminal: calls fn(id) for each visible id, newest first.
  template <class Fn>
  void each_visible_id(TrieNode* terminal, Fn&& fn);
  void trace(const char* operation) const;
};
