/*
 * Builds and searches a byte trie whose nodes each hold a run of characters. Inserting walks down
 * from the root, splits a node where the string leaves its label and hangs the rest below as a new
 * child. Labels live in the trie's arena, while nodes, child arrays and index tables are allocated
 * singly and freed by `del_node`. Adding a child clears `sorted`, so lookups in nodes without an
 * index scan until `sort` runs again. Searches leave the trie unchanged and build their hit lists
 * in the caller's arena.
 */
#include "kernel/ace/ace_trie.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_sort.h"

// Signed comparison puts bytes from 0x80 up ahead of ASCII: 0xE9 counts as -23 and sorts before
// 'a' (97). The binary search in `child` has to compare the same way or it would miss children.
int AceVTrie::Node::cmp(const void* a, const void* b) {
  return static_cast<signed char>(static_cast<const Node*>(a)->label[0]) -
         static_cast<signed char>(static_cast<const Node*>(b)->label[0]);
}

AceVTrie::~AceVTrie() {
  if (root) del_node(root);
  root = nullptr;
}

// Callers fill in the label themselves; `add_follow` and `insert` read count, capacity and value
// right away and rely on them being zero.
AceVTrie::Node* AceVTrie::new_node() {
  return static_cast<Node*>(ace_alloc(sizeof(Node), 0));
}

void AceVTrie::del_node(Node* node) {
  // An explicit stack: a trie of long nested strings is deeper than the call stack allows.
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    for (int k = 0; k < n->count; ++k) stack.push_back(n->children[k]);
    ace_delete(n->children);
    ace_delete(n->index);
    ace_delete(n);
  }
}

void AceVTrie::add_follow(Node* node, Node* child) {
  if (node->count == node->capacity) {
    // Doubling up to 128, then 255: an 8-bit capacity that still holds every possible child.
    int grown = node->capacity == 0 ? 2 : (node->capacity >= 128 ? 255 : 2 * node->capacity);
    auto** fresh = static_cast<Node**>(ace_alloc(grown * sizeof(Node*), 0));
    if (node->count) std::memcpy(fresh, node->children, node->count * sizeof(Node*));
    ace_delete(node->children);
    node->children = fresh;
    node->capacity = static_cast<uint8_t>(grown);
    // With a threshold of 16 the ninth child gets here: the array grows from 8 to 16 and the eight
    // present children are entered. The new child is entered below, as on every later call.
    if (grown >= index_threshold && !node->index) {
      node->index = static_cast<int16_t*>(ace_alloc(256 * sizeof(int16_t)));
      for (int c = 0; c < 256; ++c) node->index[c] = -1;
      for (int k = 0; k < node->count; ++k)
        node->index[static_cast<unsigned char>(node->children[k]->label[0])] =
            static_cast<int16_t>(k);
    }
  }
  if (node->index)
    node->index[static_cast<unsigned char>(child->label[0])] = static_cast<int16_t>(node->count);
  node->children[node->count++] = child;
  sorted = 0;
}

AceVTrie::Node* AceVTrie::add_target(Node* node, const char* label) {
  Node* child = new_node();
  child->label = arena.attach(label);
  add_follow(node, child);
  return child;
}

// `to` must have no children yet, since its own array and index would be overwritten without being
// freed. Clearing `from` leaves one owner for `del_node` and lets the next `add_follow` start a
// new array there.
void AceVTrie::move_follows(Node* from, Node* to) {
  if (!from->count && !from->children) return;
  to->children = from->children;
  to->index = from->index;
  to->capacity = from->capacity;
  to->count = from->count;
  from->children = nullptr;
  from->index = nullptr;
  from->capacity = 0;
  from->count = 0;
}

AceVTrie::Node* AceVTrie::split_node(Node* node, int position) {
  if (position <= 0 || static_cast<size_t>(position) >= std::strlen(node->label)) return nullptr;
  Node* tail = new_node();
  // The tail is taken before the label is cut in place below; in the other order it would be
  // empty. The moved index stays valid because the children keep their positions and first bytes.
  tail->label = arena.attach(node->label + position);
  tail->value = node->value;
  node->value = nullptr;
  move_follows(node, tail);
  node->label[position] = 0;
  add_follow(node, tail);
  return tail;
}

AceVTrie::Node* AceVTrie::scan_child(const Node* node, unsigned char c) const {
  if (node->index) {
    int k = node->index[c];
    return k < 0 ? nullptr : node->children[k];
  }
  for (int k = 0; k < node->count; ++k)
    if (static_cast<unsigned char>(node->children[k]->label[0]) == c) return node->children[k];
  return nullptr;
}

const AceVTrie::Node* AceVTrie::child(const Node* node, unsigned char c) const {
  if (node->index || !sorted) return scan_child(node, c);
  // Sorted by the first byte taken as signed.
  int want = static_cast<signed char>(c);
  int lo = 0, hi = node->count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int have = static_cast<signed char>(node->children[mid]->label[0]);
    if (have == want) return node->children[mid];
    if (have < want)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// With "abcd" stored, inserting "abxy" matches two bytes, splits the node into "ab" with child
// "cd", finds no child for 'x' and adds "xy" beside it. A string that ends inside a label gets the
// shortened node, whose value the split has moved to the tail.
AceVTrie::Node* AceVTrie::insert(const char* string) {
  if (!root) {
    root = new_node();
    root->label = arena.attach("");
  }
  const char* s = string ? string : "";
  Node* node = root;
  for (;;) {
    const char* label = node->label;
    int i = 0;
    while (label[i] && label[i] == s[i]) ++i;
    if (label[i]) {
      // The string leaves (or ends inside) the label: the node keeps the common part.
      (void)split_node(node, i);  // `i` is inside the label: label[i] is not its end
      if (!s[i]) {
        ++entry_count;
        return node;
      }
    } else if (!s[i]) {
      return node;
    }
    s += i;
    Node* next = scan_child(node, static_cast<unsigned char>(*s));
    if (!next) {
      ++entry_count;
      return add_target(node, s);
    }
    node = next;
  }
}

// A null value leaves the node looking empty: the result is 0, `search` still gives null and a
// later insert can fill it.
int AceVTrie::insert(const char* string, void* value) {
  Node* node = insert(string);
  if (node->value) return -1;
  node->value = value;
  return 0;
}

void* AceVTrie::search(const char* string) const {
  if (!root) return nullptr;
  const char* s = string ? string : "";
  const Node* node = root;
  for (;;) {
    size_t n = std::strlen(node->label);
    // A string that ends inside the label differs at its NUL, so the advance by n never passes its
    // end.
    if (std::strncmp(node->label, s, n) != 0) return nullptr;
    s += n;
    if (!*s) return node->value;
    node = child(node, static_cast<unsigned char>(*s));
    if (!node) return nullptr;
  }
}

void AceVTrie::sort_node(Node* node) {
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    // Indexed nodes keep their order, because the index holds array positions that sorting would
    // make wrong.
    if (!n->index && n->count > 1)
      qsortp(reinterpret_cast<void**>(n->children), n->count, &Node::cmp);
    for (int k = 0; k < n->count; ++k) stack.push_back(n->children[k]);
  }
}

int AceVTrie::sort() {
  if (!root || sorted) return sorted;
  sort_node(root);
  sorted = 1;
  return 1;
}

void AceVTrie::localize_from(const Node* node, const char* text, int start, int at,
                             AceAttach* arena, const unsigned char* ends, Match** hits,
                             int* count) const {
  while (node) {
    const char* label = node->label;
    int i = 0;
    while (label[i] && label[i] == text[at + i]) ++i;
    if (label[i]) return;  // mismatch, or the text ended inside the label
    at += i;
    unsigned char behind = static_cast<unsigned char>(text[at]);
    // The end of the text counts as a word end whatever `ends` says. The walk goes on after a hit:
    // with the blank in `ends`, stored "new" and "new york" in the text "new york" give the list
    // (0,8), (0,3).
    if (node->value && (!ends || !behind || ends[behind])) {
      auto* hit = static_cast<Match*>(arena->alloc(sizeof(Match)));
      *hit = Match{*hits, node->value, start, at};
      *hits = hit;
      if (count) ++*count;
    }
    if (!behind) return;
    node = child(node, behind);
  }
}

AceVTrie::Match* AceVTrie::localize(const char* text, AceAttach* arena, const unsigned char* starts,
                                    const unsigned char* ends, int* count) const {
  if (!text || !*text) return nullptr;
  if (count) *count = 0;
  if (!root) return nullptr;
  Match* hits = nullptr;
  for (int start = 0; text[start]; ++start) {
    if (start == 0 || !starts || starts[static_cast<unsigned char>(text[start - 1])])
      localize_from(root, text, start, start, arena, ends, &hits, count);
  }
  return hits;
}

void AceVTrie::sequence_from(const Node* node, const char* text, int at, int score,
                             bool matched_last, int prefix_left, char* key, int key_length,
                             AceAttach* arena, Candidate** hits) const {
  for (const char* p = node->label; *p; ++p) {
    int j = at;
    // Prefix characters are compared from the first byte of the text on, which anchors the key
    // there.
    if (prefix_left > 0) {
      if (text[j] != *p) return;  // a prefix character may not be skipped
      --prefix_left;
    } else {
      while (text[j] && text[j] != *p) ++j;
      if (!text[j]) return;
    }
    // A character directly behind the last match earns 2, any other, the first included, 1. Key
    // "abd" in "abcd" scores 1 + 2 + 1 = 4; a match without gaps would reach the entry length, 5.
    score += j == at && matched_last ? 2 : 1;
    matched_last = true;
    at = j + 1;
    key[key_length++] = *p;
  }
  if (node->value) {
    auto* hit = static_cast<Candidate*>(arena->alloc(sizeof(Candidate)));
    *hit = Candidate{*hits, arena->attach(key, key_length), node->value, 2 * key_length - 1, score};
    *hits = hit;
  }
  if (!text[at]) return;
  // Siblings share the `key` buffer: `key_length` is passed by value, so each child writes over
  // what the one before it left behind this node's part.
  for (int k = 0; k < node->count; ++k)
    sequence_from(node->children[k], text, at, score, matched_last, prefix_left, key, key_length,
                  arena, hits);
}

AceVTrie::Candidate* AceVTrie::sequence(const char* text, int prefix, AceAttach* arena,
                                        int* query_length) const {
  size_t n = text ? std::strlen(text) : 0;
  if (query_length) *query_length = n ? static_cast<int>(2 * n - 1) : 0;
  if (!root || !text) return nullptr;
  // A reachable key never has more characters than the text.
  std::vector<char> key(n + 1);
  Candidate* hits = nullptr;
  sequence_from(root, text, 0, 0, false, prefix, key.data(), 0, arena, &hits);
  return hits;
}
