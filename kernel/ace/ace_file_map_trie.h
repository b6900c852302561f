#pragma once
// Append-only trie of token strings (NUL-terminated byte strings) in file-mapped shared memory:
// one process inserts while others look up without locks. Every stored string ends in an
// accepting node (token 0) that carries the chain of its data ids, newest first; every node
// carries a versioned count of the stored strings through or at it; nodes know their parent,
// so a string can be rebuilt from its accepting node. Nothing is ever deleted.
//
// Node 0 is the root: the accepting node of the empty string (data id 0) and the head of the
// top list. Sibling lists are sorted by token, so an accepting node heads its list and a lookup
// stops at the first greater token. A branch is built from its end backwards: the accepting
// node gets the lowest index, the branch's first node the highest.
//
// Counts are never overwritten: a change appends a version and repoints the node's `sn`, so a
// reader that recorded `maxSuffixIndex` walks back to the count of that moment. A reader that
// must not see later entries keeps a View (`maxLeafIndex`, `maxSuffixIndex`, id count of one
// moment): later nodes are skipped (they are linked in front of the nodes they precede, so
// their `ns` leads back to what the reader knew), later ids and versions too.
//
// Shared items, in chain order: the node array's root ("ARR1X", 20-byte nodes), "TRIER", the
// id array's root ("ARRAY") and the count versions' root ("ARRAZ"). Everything is appended
// before a link points to it; the maximum length is raised before a longer string is linked.
// Every walk is bounded by published counts, and sibling walks by strictly rising tokens.
//
// An insert commits by raising the entry count, `maxSuffixIndex` and last `maxLeafIndex`, after
// its nodes, id, link and counts are stored, so a View taken before the commit (by a writer that
// took over from one that died, too) sees none of it. A writer that dies inside an insert leaves
// at most one insert unfinished; the next insert first finishes it (a linked branch gets its
// counts and the commit) or gives its id back (a branch nothing reaches), see `recover`.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"

class AceReporter;

// The "TRIER" item.
struct AceFileMapTrieRoot : FileMapItem {
  static constexpr const char* kTag = "TRIER";
  uint32_t root;            // kNone until create completes
  uint32_t maxLeafIndex;    // the node appended last
  uint32_t maxSuffixIndex;  // the count version appended last
  uint32_t lastValue;       // the data id of the latest insert
  uint32_t maxLength;       // of the longest string inserted
  uint32_t count;           // accepting nodes, the empty string's included
};
static_assert(sizeof(AceFileMapTrieRoot) == file_map_item_size("TRIER"));

// What a reader of a trie may see: nodes up to `max_leaf`, count versions up to `max_suffix`,
// ids below `id_count`; 0xFFFFFFFF everywhere for everything published.
struct AceFileMapTrieView {
  uint32_t max_leaf = 0xFFFFFFFFu;
  uint32_t max_suffix = 0xFFFFFFFFu;
  uint32_t id_count = 0xFFFFFFFFu;
};

class AceFileMapTrie {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  struct TrieNode {
    static constexpr const char* kArrayTag = "ARR1X";
    uint8_t token;  // 0: accepting
    uint8_t pad[3];
    uint32_t sn;      // the node's current count version
    uint32_t fc;      // first child; for an accepting node its newest data id
    uint32_t ns;      // next sibling, kNone at the end
    uint32_t parent;  // kNone in the top list
    // "[TRIE_NODE] ..." with two blanks of indentation per depth level.
    void print(AceReporter* reporter, int depth) const;
  };
  static_assert(sizeof(TrieNode) == 20);

  struct IdItem {
    static constexpr const char* kArrayTag = "ARRAY";
    uint32_t node;  // the accepting node carrying this id
    uint32_t next;  // the string's id added before it
  };
  struct SuffixItem {
    static constexpr const char* kArrayTag = "ARRAZ";
    uint32_t count;
    uint32_t previous;  // the node's version before this one
  };

  using View = AceFileMapTrieView;

  // Touches no shared memory.
  explicit AceFileMapTrie(AceFileMapMem* memory);
  AceFileMapTrie(const AceFileMapTrie&) = delete;
  AceFileMapTrie& operator=(const AceFileMapTrie&) = delete;

  // Creates the four items and the root: 0 (the root's index), or -1 with an error line.
  [[nodiscard]] int create();
  // Attaches them in the same order: 0, or -1 with an error line naming the step.
  [[nodiscard]] int load();

  // Stores `s` with data id `id` (writer only); the string's accepting node. kNone for a null
  // string, for the empty string with id 0, for id kNone, for an id that another string
  // carries, and (with an error line) for damaged links or exhausted memory; nothing visible
  // changes then. An id the string already carries changes nothing and gives its node, so a
  // writer that cannot tell whether its last insert survived may repeat it. `*added` (when
  // given) tells whether the id was new to the string.
  [[nodiscard]] uint32_t insert(const char* s, uint32_t id, bool* added = nullptr);
  // Finishes or undoes the insert of a writer that died inside it (writer only; insert calls
  // it): a branch that is linked gets its counts recounted and is committed, one that nothing
  // reaches gives its id back and stays unreachable; an id half added to a stored string is
  // completed while that string's chain is as the dead writer left it, else given back. 0, or
  // -1 with an error line for damaged root words.
  [[nodiscard]] int recover();

  // Walks as far as `s` matches: the last matched node, or the accepting node when the whole
  // string is stored; kNone when nothing matched. `*rest` the first unmatched position (null
  // for a null string).
  uint32_t consume_tokens(const char* s, const char** rest, const View& view = View());
  // The accepting node of `s` when it is stored, else kNone.
  uint32_t get_index(const char* s, const View& view = View());
  // The newest (visible) data id of an accepting node; kNone otherwise.
  uint32_t get_data_by_index(uint32_t node, const View& view = View());
  uint32_t get_data_by_string(const char* s, const View& view = View()) {
    return get_data_by_index(get_index(s, view), view);
  }
  // The (visible) data ids of an accepting node, newest first, in an `arena` array; how many.
  uint32_t get_ids(uint32_t node, uint32_t** ids, AceAttach* arena, const View& view = View());
  // The string ending at `node`, NUL-terminated, in `arena`; null for kNone, a missing node or
  // a parent chain longer than the longest string (damage).
  [[nodiscard]] char* get_string_by_index(uint32_t node, AceAttach* arena);
  // The count of `node` as of count version `max_suffix` (kNone: now); 0 before it existed.
  uint32_t get_count(uint32_t node, uint32_t max_suffix = kNone);

  bool is_accepting(uint32_t node) { return is_accepting_ptr(node) != nullptr; }
  // The node in shared memory when it is accepting, else null.
  [[nodiscard]] TrieNode* is_accepting_ptr(uint32_t node);
  // From `node` along its sibling list, the first (visible) node with `token`; kNone.
  uint32_t get_matching_sibling(uint32_t node, uint8_t token, const View& view = View());

  // Writer steps of insert, public as they were always offered. Links `fresh` (at `index`)
  // right after `node`: the index, or kNone when either is null.
  uint32_t insert_sibling(TrieNode* node, TrieNode* fresh, uint32_t index);
  // Sets `node`'s next sibling when it has none: the index, else kNone.
  uint32_t append_sibling(TrieNode* node, uint32_t index);
  // Appends the nodes of `rest` (at least one character) with data id `id`, the first one
  // before `sibling` below `parent`, not linked yet, and stores the id's item; the first node's
  // index (kNone on failure), the accepting node through `accepting`. The root's words are the
  // insert's to commit.
  [[nodiscard]] uint32_t build_branch(const char* rest, uint32_t id, uint32_t* accepting,
                                      uint32_t sibling, uint32_t parent);
  // Gives every listed node a new count version one higher (published by the insert's commit):
  // 0, or -1 with an error line.
  [[nodiscard]] int update_suffix_values(const uint32_t* nodes, uint32_t count);

  uint32_t get_max_leaf_index() const;
  // The limits of now, for a reader that records them.
  View view() const;
  // The stored strings, the empty one included.
  uint32_t entry_count() const;
  uint32_t max_length() const;
  uint32_t last_value() const;
  uint32_t node_count() const { return nodeArray.count(); }
  AceFileMapTrieRoot* root_item() const { return sharedRoot; }
  AceFileMapArray<TrieNode>& nodes() { return nodeArray; }
  AceFileMapArray<IdItem>& ids() { return idArray; }
  AceFileMapArray<SuffixItem>& versions() { return suffixArray; }

  // The "[FILEMAP_TRIE]" dump on the default reporter: from `node` (kNone: a header line and
  // the root) its child lists one level deeper, then its next siblings.
  void print(uint32_t node, int depth);

 private:
  TrieNode* node_at(uint32_t i);
  // The first visible node of the list that starts at `i`.
  uint32_t visible_from(uint32_t i, const View& view);
  uint32_t id_link(uint32_t id);
  // Stores `id` as the newest of accepting node `at`.
  bool add_id(uint32_t at, uint32_t id, uint32_t previous);
  // Whether `id` may be given to `at`: 1 free, 0 already on `at`'s chain, -1 at another node.
  [[nodiscard]] int id_state(uint32_t id, uint32_t at);
  // Whether `id` is on the id chain of accepting node `at`.
  bool on_chain(uint32_t at, uint32_t id);
  // The root's words for an insert whose last new node is `top`. 0.
  int commit(uint32_t top);
  // Whether `node` is in the child list of its parent (the top list for none).
  bool linked(uint32_t node);
  // The sum of the current counts along the list that starts at `head`.
  uint32_t list_count(uint32_t head);
  // Recounts `node` and its ancestors from their child lists: 0, or -1 with an error line.
  [[nodiscard]] int recount_from(uint32_t node);
  uint32_t new_version(uint32_t count, uint32_t previous);
  void set_word(uint32_t& word, uint32_t value);
  static uint32_t word(const uint32_t& w);

  AceFileMapMem* mapMem;
  AceFileMapArray<TrieNode> nodeArray;
  AceFileMapArray<IdItem> idArray;
  AceFileMapArray<SuffixItem> suffixArray;
  AceFileMapTrieRoot* sharedRoot = nullptr;
};
