#include "kernel/tera/store/tera_string_trie.h"

#include <new>
#include <vector>

int StringTrie::Node::traverse(const char* probe, int flags, int count) const {
  const Node* level = child;
  for (const char* p = probe; *p; ++p) {
    if (!level) return (flags & 2) ? count : 0;
    const int c = static_cast<unsigned char>(*p);
    const Node* match = level;
    while (match && match->character != c && match->character != '?') match = match->next;
    if (!match) return 0;
    level = match->child;
    ++count;
  }
  return (!level || (flags & 1)) ? count : 0;
}

const char* StringTrie::Node::insert(const char* pattern, AceContainer* container) {
  // An explicit path instead of recursion: a long pattern must not exhaust the stack.
  std::vector<Node*> path{this};
  const char* p = pattern;
  for (; *p; ++p) {
    if (*p == '<') {
      path.pop_back();
      if (path.empty()) return p + 1;
      continue;
    }
    Node* parent = path.back();
    Node* node = new (container->get(sizeof(Node))) Node;
    node->character = static_cast<unsigned char>(*p);
    node->next = parent->child;
    parent->child = node;
    path.push_back(node);
  }
  return p;
}

StringTrie::StringTrie(const char* pattern) {
  if (!pattern) return;
  // A "<" above the root level has nothing to close: reading goes on at the root.
  const char* p = pattern;
  while (*p) p = root_.insert(p, &container_);
}
