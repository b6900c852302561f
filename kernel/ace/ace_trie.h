#pragma once
// In-memory character tries with compressed paths: each edge carries a label of one or more
// bytes, so a string costs one node per branching point. `AceVTrie` maps byte strings to the
// caller's values; it finds a string exactly, finds the stored strings that occur as words in
// a text (`localize`) and those whose characters occur in order in a text (`sequence`).
// `AceStringTrie` (in ace_string_trie.h) is the persisted form with string values.
//
// A node finds its child for a byte through an index table once its children array is as long
// as the trie's threshold, by binary search once the trie is sorted, else by a scan. Filling
// and sorting are for one thread; a filled, sorted trie may be searched by many.

#include <cstdint>

#include "kernel/ace/ace_attach.h"

class AceVTrie {
 public:
  struct Node {
    char* label;  // bytes of the edge into this node; "" only at the root
    void* value;  // null when the node's string holds no value
    Node** children;
    uint8_t count;     // children, at most 255 (one per non-NUL first byte)
    uint8_t capacity;  // 0, 2, 4, ..., 128, then 255: every possible child fits
    int16_t* index;    // 256 positions by first byte (-1: none), or null
    // Children order: the difference of the labels' first bytes taken as signed.
    static int cmp(const void* a, const void* b);
  };

  // One localisation hit; lists are built in the caller's arena, newest first.
  struct Match {
    Match* next;
    void* value;
    int32_t start;  // where the stored string begins in the text
    int32_t end;    // just behind it
  };

  // One sequence hit.
  struct Candidate {
    Candidate* next;
    char* key;  // the node's full string, in the caller's arena
    void* value;
    int32_t entry_length;  // 2 * key length - 1
    int32_t score;
  };

  // `threshold`: the children capacity from which a node gets its index table.
  explicit AceVTrie(int threshold = 16) : index_threshold(threshold) {}
  ~AceVTrie();
  AceVTrie(const AceVTrie&) = delete;
  AceVTrie& operator=(const AceVTrie&) = delete;

  // The node of `string`, made (with the root) when needed.
  [[nodiscard]] Node* insert(const char* string);
  // Stores `value` at `string`: 0, or -1 when the node holds a value already (it stays).
  [[nodiscard]] int insert(const char* string, void* value);
  // The value stored at exactly `string`, or null.
  [[nodiscard]] void* search(const char* string) const;
  // Sorts the children of every node without an index table; 1 when sorted, 0 for an empty trie.
  int sort();
  // Hits of stored strings inside `text` (see the .cpp); `starts`/`ends` are 256-entry byte
  // tables of the characters a hit may follow or precede, null for any. `*count` gets the
  // number of hits, except for a null or empty text.
  Match* localize(const char* text, AceAttach* arena, const unsigned char* starts,
                  const unsigned char* ends, int* count) const;
  // Stored strings whose characters occur in order in `text`, the first `prefix` of them
  // without a gap; `*query_length` gets 2 * strlen(text) - 1 (0 for an empty text).
  [[nodiscard]] Candidate* sequence(const char* text, int prefix, AceAttach* arena,
                                    int* query_length) const;

  // Node operations.
  Node* new_node();
  // Frees `node`, its subtree, children arrays and index tables (labels stay in the arena).
  void del_node(Node* node);
  // Appends `child`; grows the array and makes the index table when due.
  void add_follow(Node* node, Node* child);
  // Appends a new child with a copy of `label`; the child.
  Node* add_target(Node* node, const char* label);
  // Cuts the label of `node` at `position`: the tail becomes an only child that takes over
  // the children, index, capacity, count and value. The child, or null when `position` is not
  // inside the label.
  [[nodiscard]] Node* split_node(Node* node, int position);
  // Moves children array, index, capacity and count from `from` to `to` when `from` has any.
  void move_follows(Node* from, Node* to);
  // The child whose label starts with `c`, or null.
  [[nodiscard]] const Node* child(const Node* node, unsigned char c) const;

  AceAttach arena;  // labels (and the values of a string trie)
  Node* root = nullptr;
  int32_t sorted = 0;
  int32_t entry_count = 0;
  int32_t index_threshold = 16;

 private:
  [[nodiscard]] Node* scan_child(const Node* node, unsigned char c) const;
  void sort_node(Node* node);
  void localize_from(const Node* node, const char* text, int start, int at, AceAttach* arena,
                     const unsigned char* ends, Match** hits, int* count) const;
  void sequence_from(const Node* node, const char* text, int at, int score, bool matched_last,
                     int prefix_left, char* key, int key_length, AceAttach* arena,
                     Candidate** hits) const;
};
