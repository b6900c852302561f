#include "kernel/ace/ace_string_trie.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"

ACE_MAGIC_FACTORY(AceStringTrie, "ATRIE");

namespace {

// Pre-order over the nodes below `node` with their full strings; an explicit stack, since a
// trie of long nested keys is deeper than the call stack allows.
template <class F>
void walk(const AceVTrie::Node* node, const std::string& prefix, F&& f) {
  std::vector<std::pair<const AceVTrie::Node*, size_t>> stack{{node, prefix.size()}};
  std::string key = prefix;
  while (!stack.empty()) {
    auto [n, length] = stack.back();
    stack.pop_back();
    key.resize(length);
    key += n->label;
    if (n->value) f(key, static_cast<const char*>(n->value));
    // Pushed in reverse so the children come off in array order.
    for (int k = n->count - 1; k >= 0; --k) stack.push_back({n->children[k], key.size()});
  }
}

}  // namespace

int AceStringTrie::add(const char* key, const char* value) {
  Node* node = insert(key);
  if (node->value) return -1;
  node->value = arena.attach(value ? value : "");
  ++num_keys_;
  return 0;
}

int AceStringTrie::save(void (*fn)(const char*, const char*, void*), const Node* node,
                        const char* prefix, AceAttach* out, void* user) const {
  if (!node) return 0;
  walk(node, prefix ? prefix : "", [&](const std::string& key, const char* value) {
    fn(out->attach(key.c_str(), static_cast<int64_t>(key.size())), value, user);
  });
  return 0;
}

int AceStringTrie::save(AceFile* file) const {
  file->mem_open("Trie");
  if (file->put_magic("ATRIE") < 0) return -1;
  file->put_int(sorted);
  int pairs = 0;
  if (root) walk(root, "", [&](const std::string&, const char*) { ++pairs; });
  file->put_int(pairs);
  if (root)
    walk(root, "", [&](const std::string& key, const char* value) {
      file->put_string(key.c_str());
      file->put_string(value);
    });
  file->mem_close();
  return 0;
}

int AceStringTrie::read(AceFile* file) {
  int rc;
  AceStringTrie fresh;
  fresh.index_threshold = index_threshold;
  try {
    rc = fresh.read_pairs(file);
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    rc = ace_error(__FILE__, __LINE__, "ATRIE block within the file", -1, -1);
  }
  // The file's pairs replace what the trie held; a failed read leaves it empty, as new.
  if (root) del_node(root);
  root = nullptr;
  arena.release();
  sorted = entry_count = num_keys_ = 0;
  if (rc < 0) return rc;
  arena.acquire(&fresh.arena);
  root = fresh.root;
  fresh.root = nullptr;
  sorted = fresh.sorted;
  entry_count = fresh.entry_count;
  num_keys_ = fresh.num_keys_;
  return 0;
}

// Reads the block into this (empty) trie; may throw for data that ends early.
int AceStringTrie::read_pairs(AceFile* file) {
  int rc = file->get_magic("ATRIE");
  if (rc != 0) return ace_error(__FILE__, __LINE__, "file->get_magic(\"ATRIE\")", rc, -1);
  int stored_sorted = file->get_int();
  int pairs = file->get_int();
  if (pairs < 0) return ace_error(__FILE__, __LINE__, "pairs >= 0", pairs, -1);
  for (int k = 0; k < pairs; ++k) {
    AceAttach scratch;
    char* key = file->get_string(&scratch);
    char* value = file->get_string(&scratch);
    if (!value) return ace_error(__FILE__, __LINE__, "value = file->get_string()", -1, -1);
    if (add(key ? key : "", value) < 0)
      return ace_error(__FILE__, __LINE__, "add(key, value)", -1, -1);
  }
  if (stored_sorted && !sorted) sort();
  return 0;
}

int AceStringTrie::copy(const AceStringTrie* other) {
  if (!other || !other->root) return 0;
  // A key this trie holds already keeps its own value.
  walk(other->root, "",
       [&](const std::string& key, const char* value) { (void)add(key.c_str(), value); });
  return 0;
}
