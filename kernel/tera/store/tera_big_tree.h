#pragma once
// The big string-keyed tree with keys equal and ordered as the token strings a character map
// makes of them: under a case-folding map "ABC" and "abc" are one key. Index builds gather the
// entries whose texts map to one token string in it (an id list or a count per key). A stored
// key is the text as first inserted; lookups compare the converted probe with stored texts.
// Without a map keys compare byte by byte.
//
//   TeraBigTree<long long> counts(map, 0);
//   ++*counts.insert(word);

#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/tera/text/tera_map.h"

// A tree node that carries the tree's map and mode, so that split halves keep them.
template <class T>
class TeraBigSet : public AceBigSet<T> {
 public:
  using Base = AceBigSet<T>;
  using Compare = typename Base::Compare;

  TeraBigSet(int is_leaf, Compare* compare, const TeraMap* map, int mode)
      : Base(is_leaf, compare), map(map), mode(mode) {}

  Base* create_new_set(Compare* cmp) override { return new TeraBigSet(this->leaf, cmp, map, mode); }

  const TeraMap* map = nullptr;  // not owned
  int32_t mode = 0;
};

template <class T>
// Nothing throws but allocation; a null key is refused by value.
class TeraBigTree : public AceBigTree<T> {
 public:
  using Base = AceBigTree<T>;

  // An empty tree comparing through `map` (none: byte order); a nonzero `mode` is the flag of
  // the map's comparison for the stored texts. The map must outlive the tree.
  TeraBigTree(const TeraMap* map, int mode)
      : Base(new TeraBigSet<T>(1, nullptr, map, mode)), map(map), mode(mode) {
    if (map) {
      // The probe is a ready token string; the stored side is text.
      this->compare = [map, no_glob = mode != 0](const char* probe, const char* stored) {
        return map->compare(reinterpret_cast<const unsigned char*>(probe), stored, no_glob);
      };
    }
  }

  // The slot of the key equal to `key`, added with value zero when new; the stored text stays
  // the first one inserted. Null for a null key.
  T* insert(const char* key) override {
    if (!key) return nullptr;
    Probe probe(map, key);
    typename Base::Node* left = nullptr;
    typename Base::Node* right = nullptr;
    T* slot = this->root->insert_worker(key, probe.text, &left, &right, &this->memory);
    if (right) this->root->root_split(left, right);
    return slot;
  }
  // The slot of the stored key equal to `key`, or null (also for a null key).
  [[nodiscard]] T* search(const char* key) override {
    if (!key) return nullptr;
    Probe probe(map, key);
    return this->root->search(probe.text, nullptr);
  }
  // Removes the key equal to `key`: the root's removal result, 0 without change for a null or
  // empty key or one that converts to no token.
  [[nodiscard]] int destroy(const char* key) override {
    if (!key || !*key) return 0;
    Probe probe(map, key);
    if (!*probe.text) return 0;
    return this->root->destroy(probe.text, &this->memory);
  }

  const TeraMap* map = nullptr;  // not owned
  int32_t mode = 0;

 private:
  // The compared form of a key: its token string (the map's specials giving no token) in a
  // buffer of the call, spilling to an arena for long keys; the key itself without a map.
  struct Probe {
    static constexpr int kInline = 512;

    Probe(const TeraMap* map, const char* key) {
      if (!map) {
        text = key;
        return;
      }
      int n = map->convert(key, inline_tokens, kInline, true);
      if (n < kInline - 1) {
        text = reinterpret_cast<const char*>(inline_tokens);
        return;
      }
      arena = std::make_unique<AceAttach>();
      text = reinterpret_cast<const char*>(map->convert(key, true, arena.get()));
    }

    const char* text = nullptr;
    unsigned char inline_tokens[kInline];
    std::unique_ptr<AceAttach> arena;
  };
};
