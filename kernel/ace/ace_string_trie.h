#pragma once
// The persisted trie of string values: an `AceVTrie` whose values are texts in its own arena,
// saved as an "ATRIE" block of (key, value) pairs and registered as "P13AceStringTrie", so a
// file holding one can be loaded through `AceWrap::factory`.

#include "kernel/ace/ace_trie.h"
#include "kernel/ace/ace_wrap.h"

// Throws: save and read pass on AceException from the file (load catches it); the rest fails by
// value.
class AceStringTrie : public AceVTrie, public AceWrap {
 public:
  AceStringTrie() : AceVTrie(16) {}
  ~AceStringTrie() override = default;

  // The "ATRIE" block, in the size section "Trie": the sorted flag, the number of pairs, then
  // every node holding a value in pre-order (a node before its children, children in array
  // order) as its full string and its value. `read` replaces the trie's pairs by the file's;
  // a block that is cut or corrupt gives -1 (never an exception) and leaves the trie empty.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  // Calls fn(key, value, user) for every node holding a value in the subtree of `node`, in
  // pre-order; keys are `prefix` plus the labels, built in `arena`. 0.
  int save(void (*fn)(const char* key, const char* value, void* user), const Node* node,
           const char* prefix, AceAttach* arena, void* user) const;
  // Stores a copy of `value` at `key`: 0, or -1 when the key holds a value already (it stays).
  [[nodiscard]] int add(const char* key, const char* value);
  // Adds every pair of `other`; keys that hold a value here keep theirs. 0.
  int copy(const AceStringTrie* other);
  // The keys that hold a value. The node count `entry_count` is no key count: a node that a
  // split made and a later key ends at is not counted, and neither is the root.
  [[nodiscard]] int32_t num_keys() const { return num_keys_; }

 private:
  [[nodiscard]] int read_pairs(AceFile* file);

  int32_t num_keys_ = 0;
};

AceWrap* AceStringTriefactory(AceFile* file);
AceWrap* AceStringTriefactoryCreate();
