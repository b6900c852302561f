#pragma once
// Ordered map from text keys to one 8-byte value per key, for very many keys. A B+-tree of
// 16040-byte nodes (`AceBigSet`): each node keeps copies of its key texts packed downward from
// the end of a 16000-byte area while its entries grow upward from the start, so no allocation
// is made per key. The tree always holds the empty key as its first entry. The comparison is
// replaceable and `create_new_set` is virtual, so a derived tree can order keys by a converted
// form and give its nodes fields of their own. `memory` is a running size estimate.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_sort.h"

template <class T>
class AceBigSet : public AceAttach {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == 8,
                "big-tree values are 8-byte plain data");

 public:
  using Compare = std::function<int(const char*, const char*)>;
  static constexpr int kNodeBytes = 16040;
  static constexpr int kArea = 16000;
  static constexpr int kEntryBytes = 16;
  // Texts this long or longer go to the node's arena instead of the packed area.
  static constexpr int kLongKey = 1000;

  struct Entry {
    char* key;
    union {
      T value;           // in a leaf
      AceBigSet* child;  // in an inner node
    };
  };

  AceBigSet(int is_leaf, Compare* compare) : leaf(is_leaf), compare(compare) {}
  virtual ~AceBigSet() = default;
  AceBigSet(const AceBigSet&) = delete;
  AceBigSet& operator=(const AceBigSet&) = delete;

  // An empty node of this node's class at this node's level. Derived node classes override
  // it so that split halves keep their class and fields.
  virtual AceBigSet* create_new_set(Compare* cmp) { return new AceBigSet(leaf, cmp); }

  Entry* entries() { return reinterpret_cast<Entry*>(area); }
  const Entry* entries() const { return reinterpret_cast<const Entry*>(area); }
  // Free bytes between the entry array and the packed texts.
  int64_t gap() const { return text_low - (area + static_cast<int64_t>(kEntryBytes) * count); }
  bool is_packed(const char* text) const { return text >= area && text < area + kArea; }

  // Inserts below this node: `stored` is the text kept, `cmp_text` the text compared (the
  // same unless a derived tree compares a converted form). When this node split, `left` and
  // `right` hold its halves; the caller sets `right` to null beforehand.
  [[nodiscard]] T* insert_worker(const char* stored, const char* cmp_text, AceBigSet** left,
                                 AceBigSet** right, int64_t* memory) {
    int p = position(cmp_text);
    int q = p < 0 ? 0 : p;
    Entry* e = entries();
    if (!leaf) {
      T* slot = e[q].child->insert_worker(stored, cmp_text, left, right, memory);
      if (!*right) return slot;
      AceBigSet* cl = *left;
      AceBigSet* cr = *right;
      delete e[q].child;
      *memory -= kNodeBytes;
      e[q].child = cl;
      const char* s = cr->entries()[0].key;
      if (fits_or_split(room(std::strlen(s)), left, right, memory)) {
        add_entry(q + 1, s)->child = cr;
        *right = nullptr;
        return slot;
      }
      AceBigSet* l = *left;
      AceBigSet* r = *right;
      if (q < l->count)
        l->add_entry(q + 1, s)->child = cr;
      else
        r->add_entry(q - l->count + 1, s)->child = cr;
      return slot;
    }
    if (p >= 0 && (*compare)(cmp_text, e[p].key) == 0) return &e[p].value;
    size_t length = std::strlen(stored);
    if (length > static_cast<size_t>(kLongKey)) *memory += static_cast<int64_t>(length) + 1;
    if (fits_or_split(room(length), left, right, memory)) {
      Entry* added = add_entry(p + 1, stored);
      added->value = T{};
      return &added->value;
    }
    AceBigSet* l = *left;
    AceBigSet* r = *right;
    AceBigSet* target = (*compare)(cmp_text, r->entries()[0].key) <= 0 ? l : r;
    Entry* added = target->add_entry(target->upper_position(cmp_text), stored);
    added->value = T{};
    return &added->value;
  }

  // Turns the root into an inner node over the halves `l` and `r`; 0.
  int root_split(AceBigSet* l, AceBigSet* r) {
    leaf = 0;
    count = 0;
    text_low = area + kArea;
    add_entry(0, l->entries()[0].key)->child = l;
    add_entry(1, r->entries()[0].key)->child = r;
    return 0;
  }

  // Copies this node's entries into two new nodes, split near the middle of the bytes its
  // live entries use; this node is left as it is. 0.
  int split(AceBigSet** left, AceBigSet** right, int64_t* memory) {
    AceBigSet* l = create_new_set(compare);
    AceBigSet* r = create_new_set(compare);
    *memory += 2 * kNodeBytes;
    *left = l;
    *right = r;
    // Only live texts count: dead bytes of removed keys would push the split point past the
    // last entry and leave the right half empty. Both halves get at least one entry.
    const Entry* e = entries();
    int64_t used = 0;
    for (int i = 0; i < count; ++i) used += entry_bytes(e[i]);
    int k = 0;
    if (used >= 2) {
      int64_t half = used / 2;
      int64_t total = 0;
      while (k < count && total < half) total += entry_bytes(e[k++]);
    }
    if (k > count - 1) k = count - 1;
    if (k < 1) k = 1;
    l->count = k;
    r->count = count - k;
    std::memcpy(l->area, e, sizeof(Entry) * k);
    std::memcpy(r->area, e + k, sizeof(Entry) * (count - k));
    Entry* re = r->entries();
    for (int i = r->count - 1; i >= 0; --i) re[i].key = r->store(re[i].key);
    Entry* le = l->entries();
    for (int i = 0; i < l->count; ++i) le[i].key = l->store(le[i].key);
    return 0;
  }

  // The slot of `key` below this node, or null; `out` receives the node's copy of the key.
  [[nodiscard]] T* search(const char* key, const char** out) {
    AceBigSet* n = this;
    for (;;) {
      int p = n->position(key);
      if (!n->leaf) {
        n = n->entries()[p < 0 ? 0 : p].child;
        continue;
      }
      if (p < 0) return nullptr;
      Entry* e = &n->entries()[p];
      if ((*compare)(key, e->key) != 0) return nullptr;
      if (out) *out = e->key;
      return &e->value;
    }
  }

  // Removes `key` below this node. A leaf gives -1 for a missing key, else its new count; an
  // inner node gives 0 unless the child on the key's path became empty and was freed, then
  // its own new count. Nodes are never merged; only an empty node is freed.
  [[nodiscard]] int destroy(const char* key, int64_t* memory) {
    int p = position(key);
    int q = p < 0 ? 0 : p;
    Entry* e = entries();
    if (leaf) {
      if (p < 0 || (*compare)(key, e[p].key) != 0) return -1;
      remove_entry(p);
      return count;
    }
    // The child is freed when it is empty. Its result cannot tell: an inner child gives 0
    // both when nothing emptied below it and when it emptied itself.
    (void)e[q].child->destroy(key, memory);
    if (e[q].child->count != 0) return 0;
    delete e[q].child;
    *memory -= kNodeBytes;
    remove_entry(q);
    return count;
  }

  int size() const {
    if (leaf) return count;
    int n = 0;
    for (int i = 0; i < count; ++i) n += entries()[i].child->size();
    return n;
  }

  // Walks: `callback(key, slot)` for every leaf entry, results summed; no walk stops early.
  template <class F>
  long long action(F&& callback) {
    long long sum = 0;
    Entry* e = entries();
    for (int i = 0; i < count; ++i)
      sum += leaf ? callback(static_cast<const char*>(e[i].key), &e[i].value)
                  : e[i].child->action(callback);
    return sum;
  }
  template <class F>
  long long const_action(F&& callback) const {
    long long sum = 0;
    const Entry* e = entries();
    for (int i = 0; i < count; ++i)
      sum += leaf ? callback(static_cast<const char*>(e[i].key), static_cast<const T*>(&e[i].value))
                  : static_cast<const AceBigSet*>(e[i].child)->const_action(callback);
    return sum;
  }
  template <class F>
  long long back(F&& callback) {
    long long sum = 0;
    Entry* e = entries();
    for (int i = count - 1; i >= 0; --i)
      sum += leaf ? callback(static_cast<const char*>(e[i].key), &e[i].value)
                  : e[i].child->back(callback);
    return sum;
  }
  // Frees every node below this one; the entries stay, their child pointers become null. 1.
  int remove() {
    if (leaf) return 1;
    Entry* e = entries();
    for (int i = 0; i < count; ++i) {
      if (!e[i].child) continue;
      e[i].child->remove();
      delete e[i].child;
      e[i].child = nullptr;
    }
    return 1;
  }
  // Ascending walk that frees each child right after walking it.
  template <class F>
  long long remove(F&& callback) {
    long long sum = 0;
    Entry* e = entries();
    for (int i = 0; i < count; ++i) {
      if (leaf) {
        sum += callback(static_cast<const char*>(e[i].key), &e[i].value);
      } else if (e[i].child) {
        sum += e[i].child->remove(callback);
        delete e[i].child;
        e[i].child = nullptr;
      }
    }
    return sum;
  }
  template <class F>
  long long back_remove(F&& callback) {
    long long sum = 0;
    Entry* e = entries();
    for (int i = count - 1; i >= 0; --i) {
      if (leaf) {
        sum += callback(static_cast<const char*>(e[i].key), &e[i].value);
      } else if (e[i].child) {
        sum += e[i].child->back_remove(callback);
        delete e[i].child;
        e[i].child = nullptr;
      }
    }
    return sum;
  }

  // Back to an empty leaf holding the empty key with value zero; the arena is released.
  void reset() {
    release();
    leaf = 1;
    count = 0;
    text_low = area + kArea;
    add_entry(0, "")->value = T{};
  }

  int32_t leaf = 1;
  int32_t count = 0;
  char* text_low = area + kArea;
  alignas(8) char area[kArea];
  Compare* compare = nullptr;

 protected:
  // Index of the equal key, else of the last key before `key`; -1 before every key.
  [[nodiscard]] int position(const char* key) const {
    const Entry* e = entries();
    return static_cast<int>(
        ace_bin_search_by(0, count, [&](int64_t i) { return (*compare)(key, e[i].key); }));
  }
  // The first index whose key sorts after `key`: one past the equal or last smaller key.
  int upper_position(const char* key) const { return position(key) + 1; }
  // Area bytes the room check asks for a new entry with a text of `length` characters: its
  // entry, and its packed bytes unless it is longer than 1000 characters (a text of exactly
  // 1000 goes to the arena too, yet is checked as if packed).
  static int64_t room(size_t length) {
    return kEntryBytes + 1 +
           (length > static_cast<size_t>(kLongKey) ? 0 : static_cast<int64_t>(length));
  }
  int64_t entry_bytes(const Entry& e) const {
    return kEntryBytes + (is_packed(e.key) ? static_cast<int64_t>(std::strlen(e.key)) + 1 : 0);
  }
  // A copy of `text` in this node: packed when short, else in the arena.
  char* store(const char* text) {
    size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(kLongKey)) return attach(text, static_cast<int64_t>(length));
    text_low -= length + 1;
    std::memcpy(text_low, text, length + 1);
    return text_low;
  }
  // Opens index `at` and stores a copy of `text` as its key; the caller fills the value.
  Entry* add_entry(int at, const char* text) {
    Entry* e = entries();
    std::memmove(&e[at + 1], &e[at], sizeof(Entry) * (count - at));
    ++count;
    e[at].key = nullptr;
    e[at].key = store(text);
    return &e[at];
  }
  void remove_entry(int at) {
    Entry* e = entries();
    std::memmove(&e[at], &e[at + 1], sizeof(Entry) * (count - at - 1));
    --count;
  }
  // Packs the live texts again, dropping the dead bytes of removed keys. Used instead of a
  // split for a node of fewer than two entries, which cannot be halved; such a node always
  // has room once re-packed.
  void repack() {
    Entry* e = entries();
    std::string live;
    for (int i = 0; i < count; ++i)
      if (is_packed(e[i].key)) live.append(e[i].key, std::strlen(e[i].key) + 1);
    text_low = area + kArea;
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      if (!is_packed(e[i].key)) continue;
      size_t length = std::strlen(live.data() + at);
      text_low -= length + 1;
      std::memcpy(text_low, live.data() + at, length + 1);
      e[i].key = text_low;
      at += length + 1;
    }
  }
  // Room for `needed` bytes, or the node's halves in `left` and `right`.
  bool fits_or_split(int64_t needed, AceBigSet** left, AceBigSet** right, int64_t* memory) {
    if (gap() >= needed) return true;
    if (count < 2) {
      repack();
      if (gap() >= needed) return true;
    }
    split(left, right, memory);
    return false;
  }
};

template <class T>
class AceBigTree {
 public:
  using Node = AceBigSet<T>;
  using Compare = typename Node::Compare;
  static constexpr int64_t kEmptyMemory = Node::kNodeBytes;

  AceBigTree() { init(); }
  // A tree whose root (and so every node) is of a derived node class; takes `root_node`.
  explicit AceBigTree(Node* root_node) : root(root_node) { init(); }
  virtual ~AceBigTree() {
    clear();
    delete root;
  }
  AceBigTree(const AceBigTree&) = delete;
  AceBigTree& operator=(const AceBigTree&) = delete;

  // Byte-wise comparison as unsigned characters, an empty root, memory 16040.
  void init() {
    compare = [](const char* a, const char* b) { return std::strcmp(a, b); };
    if (!root) root = new Node(1, &compare);
    root->compare = &compare;
    root->remove();
    root->reset();
    busy = 0;
    memory = kEmptyMemory;
  }

  // The slot of `key`, added with value zero when new.
  virtual T* insert(const char* key) {
    Node* left = nullptr;
    Node* right = nullptr;
    T* slot = root->insert_worker(key, key, &left, &right, &memory);
    if (right) root->root_split(left, right);
    return slot;
  }
  [[nodiscard]] virtual T* search(const char* key) { return root->search(key, nullptr); }
  // Removes `key`: the root's result (-1 for a missing key while the root is a leaf; once it
  // has inner nodes a miss and most removals give 0). The empty key is never removed (0).
  [[nodiscard]] virtual int destroy(const char* key) {
    if (*key == '\0') return 0;
    return root->destroy(key, &memory);
  }
  // 1 when `key` was there and is removed, 0 when it was not there: `destroy` cannot tell.
  int erase(const char* key) {
    if (*key == '\0' || !search(key)) return 0;
    (void)destroy(key);  // the search found it; the count that comes back says nothing here
    return 1;
  }

  template <class F>
  long long action(F&& callback) {
    ++busy;
    try {
      long long sum = root->action(callback);
      --busy;
      return sum;
    } catch (...) {
      --busy;
      throw;
    }
  }
  int size() const { return root->size(); }

  // Frees every node but the root, which becomes an empty leaf again; memory 16040.
  void clear() {
    root->remove();
    root->reset();
    memory = kEmptyMemory;
  }

  // The key count, then every key and value in ascending order. Integer values only.
  void save(AceFile* file) const requires std::is_integral_v<T> {
    file->put_int(root->size());
    root->const_action([file](const char* key, const T* value) {
      file->put_string(key);
      file->put_vint(static_cast<long long>(*value));
      return 0LL;
    });
  }
  // Reads what `save` wrote into this tree (a key it holds takes the file's value); the number
  // of pairs read. A short block throws AceException and adds none of its pairs: all are read
  // before the first is inserted.
  int read(AceFile* file) requires std::is_integral_v<T> {
    int n = file->get_int();
    std::vector<std::pair<std::string, T>> pairs;
    AceAttach scratch;
    for (int i = 0; i < n; ++i) {
      const char* key = file->get_string(&scratch);
      T value = static_cast<T>(file->get_vint());
      pairs.emplace_back(key ? key : "", value);
      scratch.release();
    }
    for (const auto& [key, value] : pairs) *insert(key.c_str()) = value;
    return n;
  }

  Compare compare;
  Node* root = nullptr;
  int32_t busy = 0;
  int64_t memory = kEmptyMemory;
};
