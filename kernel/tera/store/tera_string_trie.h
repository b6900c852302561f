#pragma once
// A small fixed set of strings, given depth first in one pattern text, that answers whether a
// probe is one of them, a beginning of one, an extension of one, or either. The category
// method tests its query categories with it. Built once, never changed; nodes come from a
// chunked pool and are freed with it.
//
// Pattern text: each character opens a child of the current node and descends into it, "<"
// climbs back one level. "abc<d<<<x" holds abc, abd and x. A stored string ends at a leaf, so
// a string that is a proper beginning of another is not told apart from that beginning. A
// node holding "?" matches any one probe character.

#include <cstdint>

#include "kernel/ace/ace_bulk.h"

// Nothing throws but allocation.
class StringTrie {
 public:
  struct Node {
    Node* next = nullptr;   // next sibling
    Node* child = nullptr;  // first child
    int32_t character = 0;  // one byte

    // Walks the probe down from this node's children. `flags`: 1 accepts a probe that ends
    // inside a stored string, 2 one that runs past the end of a stored string (the count
    // matched up to there is the result). The matched length, or 0.
    int traverse(const char* probe, int flags, int count) const;
    // Reads the pattern from `pattern` into this node's children, up to the end or the "<"
    // that closes this level; the position behind that "<" (or the end).
    const char* insert(const char* pattern, AceContainer* container);
  };

  explicit StringTrie(const char* pattern);
  ~StringTrie() = default;
  StringTrie(const StringTrie&) = delete;
  StringTrie& operator=(const StringTrie&) = delete;

  // Each gives the matched length or 0, and 0 for a null or empty probe.
  // The probe is a stored string.
  int is_exact(const char* probe) const { return test(probe, 0); }
  // The probe is a stored string or a beginning of one.
  int is_prefix(const char* probe) const { return test(probe, 1); }
  // A stored string is a beginning of the probe or equal to it: that string's length.
  int is_extension(const char* probe) const { return test(probe, 2); }
  // `is_prefix` or `is_extension`, whichever applies.
  int is_part(const char* probe) const { return test(probe, 3); }

 private:
  int test(const char* probe, int flags) const {
    return probe ? root_.traverse(probe, flags, 0) : 0;
  }

  AceContainer container_{1000};
  Node root_;
};
