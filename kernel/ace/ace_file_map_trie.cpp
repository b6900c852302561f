#include "kernel/ace/ace_file_map_trie.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"

namespace {

constexpr const char* kSource = "ace_filemap_trie";

std::string indentation(int depth) {
  return std::string(depth > 0 ? 2 * depth : 0, ' ');
}

}  // namespace

uint32_t AceFileMapTrie::word(const uint32_t& w) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(w)).load(std::memory_order_acquire);
}

void AceFileMapTrie::set_word(uint32_t& w, uint32_t value) {
  std::atomic_ref<uint32_t>(w).store(value, std::memory_order_release);
}

void AceFileMapTrie::TrieNode::print(AceReporter* reporter, int depth) const {
  char next[16] = "-";
  uint32_t n = word(ns);
  if (n != kNone) std::snprintf(next, sizeof next, "%u", n);
  AceReporter::of(reporter)->printf("[TRIE_NODE] %s%u sn:%u fc:%u ns:%s\n",
                                    indentation(depth).c_str(), token, word(sn), word(fc), next);
}

AceFileMapTrie::AceFileMapTrie(AceFileMapMem* memory)
    : mapMem(memory),
      nodeArray(memory, kBlock, TrieNode{0, {0, 0, 0}, 0, kNone, kNone, kNone}),
      idArray(memory, kBlock, IdItem{kNone, kNone}),
      suffixArray(memory, kBlock, SuffixItem{0, kNone}) {}

int AceFileMapTrie::create() {
  if (nodeArray.create() != 0) return ACE_ERROR("nodeArray.create()", -1, -1);
  auto* root = mapMem->create_item<AceFileMapTrieRoot>();
  if (!root) return ACE_ERROR("sharedRoot = mapMem->create_item<AceFileMapTrieRoot>()", -1, -1);
  root->root = root->maxLeafIndex = root->maxSuffixIndex = root->lastValue = kNone;
  root->maxLength = root->count = 0;
  set_word(root->signature, static_cast<uint32_t>(magic_number(AceFileMapTrieRoot::kTag)));
  sharedRoot = root;
  if (idArray.create() != 0) return ACE_ERROR("idArray.create()", -1, -1);
  if (suffixArray.create() != 0) return ACE_ERROR("suffixArray.create()", -1, -1);
  // The empty string: root node 0, accepting, carrying data id 0.
  if (idArray.set(0, IdItem{0, kNone}) != 0) return ACE_ERROR("idArray.set(0)", -1, -1);
  if (suffixArray.append(SuffixItem{1, kNone}) != 0)
    return ACE_ERROR("suffixArray.append()", -1, -1);
  if (nodeArray.append(TrieNode{0, {0, 0, 0}, 0, 0, kNone, kNone}) != 0)
    return ACE_ERROR("nodeArray.append(root)", -1, -1);
  set_word(root->maxLeafIndex, 0);
  set_word(root->maxSuffixIndex, 0);
  set_word(root->lastValue, 0);
  set_word(root->count, 1);
  set_word(root->root, 0);
  return 0;
}

int AceFileMapTrie::load() {
  if (nodeArray.load() != 0) return ace_error(kSource, 407, "nodeArray.load()", -1, -1);
  sharedRoot = mapMem->attach_item<AceFileMapTrieRoot>();
  if (!sharedRoot)
    return ace_error(kSource, 408, "sharedRoot = mapMem->attach_item<AceFileMapTrieRoot>()", -1,
                     -1);
  if (idArray.load() != 0) return ace_error(kSource, 409, "idArray.load()", -1, -1);
  if (suffixArray.load() != 0) return ace_error(kSource, 410, "suffixArray.load()", -1, -1);
  // Everything else starts at the root: a trie whose root is not node 0 is not usable.
  TrieNode* root = node_at(0);
  if (word(sharedRoot->root) != 0 || !root || root->token != 0) {
    sharedRoot = nullptr;
    return ACE_ERROR("sharedRoot->root == 0 (an accepting node 0)", -1, -1);
  }
  return 0;
}

AceFileMapTrie::TrieNode* AceFileMapTrie::node_at(uint32_t i) {
  return i == kNone ? nullptr : nodeArray.get_ref(i);
}

uint32_t AceFileMapTrie::get_max_leaf_index() const {
  return sharedRoot ? word(sharedRoot->maxLeafIndex) : kNone;
}
uint32_t AceFileMapTrie::entry_count() const {
  return sharedRoot ? word(sharedRoot->count) : 0;
}
uint32_t AceFileMapTrie::max_length() const {
  return sharedRoot ? word(sharedRoot->maxLength) : 0;
}
uint32_t AceFileMapTrie::last_value() const {
  return sharedRoot ? word(sharedRoot->lastValue) : kNone;
}

AceFileMapTrie::View AceFileMapTrie::view() const {
  if (!sharedRoot) return View{kNone, kNone, 0};
  return View{word(sharedRoot->maxLeafIndex), word(sharedRoot->maxSuffixIndex), idArray.count()};
}

AceFileMapTrie::TrieNode* AceFileMapTrie::is_accepting_ptr(uint32_t node) {
  TrieNode* n = node_at(node);
  return n && n->token == 0 ? n : nullptr;
}

uint32_t AceFileMapTrie::visible_from(uint32_t i, const View& view) {
  // Later nodes stand in front of the ones they were linked before; tokens rise strictly along
  // a list, so at most 256 visible steps and as many skipped ones before each.
  int last = -1;
  for (uint32_t steps = 0; i != kNone && steps <= 512; ++steps) {
    TrieNode* n = node_at(i);
    if (!n || n->token <= last) return kNone;
    last = n->token;
    if (i <= view.max_leaf) return i;
    i = word(n->ns);
  }
  return kNone;
}

uint32_t AceFileMapTrie::get_matching_sibling(uint32_t node, uint8_t token, const View& view) {
  int last = -1;
  for (uint32_t i = node, steps = 0; i != kNone && steps <= 512; ++steps) {
    TrieNode* n = node_at(i);
    if (!n || n->token <= last || n->token > token) return kNone;
    last = n->token;
    if (n->token == token && i <= view.max_leaf) return i;
    i = word(n->ns);
  }
  return kNone;
}

uint32_t AceFileMapTrie::consume_tokens(const char* s, const char** rest, const View& view) {
  if (!s) {
    if (rest) *rest = nullptr;
    return kNone;
  }
  uint32_t result = kNone, head = sharedRoot ? 0 : kNone;
  const char* at = s;
  for (; *at; ++at) {
    uint32_t found =
        head == kNone ? kNone : get_matching_sibling(head, static_cast<uint8_t>(*at), view);
    if (found == kNone) break;
    result = found;
    head = word(node_at(found)->fc);
  }
  if (!*at && head != kNone) {
    uint32_t first = visible_from(head, view);
    if (is_accepting(first)) result = first;
  }
  if (rest) *rest = at;
  return result;
}

uint32_t AceFileMapTrie::get_index(const char* s, const View& view) {
  const char* rest = nullptr;
  uint32_t r = consume_tokens(s, &rest, view);
  return rest && !*rest && is_accepting(r) ? r : kNone;
}

uint32_t AceFileMapTrie::id_link(uint32_t id) {
  IdItem* item = idArray.get_ref(id);
  return item ? word(item->next) : kNone;
}

uint32_t AceFileMapTrie::get_data_by_index(uint32_t node, const View& view) {
  TrieNode* n = is_accepting_ptr(node);
  if (!n) return kNone;
  uint32_t limit = idArray.count();
  uint32_t id = word(n->fc);
  for (uint32_t steps = 0; id != kNone && steps < limit; ++steps, id = id_link(id))
    if (id < view.id_count && id < limit) return id;
  return kNone;
}

uint32_t AceFileMapTrie::get_ids(uint32_t node, uint32_t** ids, AceAttach* arena,
                                 const View& view) {
  *ids = nullptr;
  TrieNode* n = is_accepting_ptr(node);
  if (!n) return 0;
  uint32_t limit = idArray.count();
  std::vector<uint32_t> found;
  uint32_t id = word(n->fc);
  for (uint32_t steps = 0; id != kNone && id < limit && steps < limit; ++steps, id = id_link(id))
    if (id < view.id_count) found.push_back(id);
  if (found.empty()) return 0;
  *ids = arena->alloc_array<uint32_t>(static_cast<int64_t>(found.size()));
  std::memcpy(*ids, found.data(), found.size() * sizeof(uint32_t));
  return static_cast<uint32_t>(found.size());
}

char* AceFileMapTrie::get_string_by_index(uint32_t node, AceAttach* arena) {
  TrieNode* n = node_at(node);
  if (!n || !sharedRoot) return nullptr;
  // Bounded by the longest string and by the nodes there are, whatever the links say.
  uint32_t longest = word(sharedRoot->maxLength), nodes = nodeArray.count();
  uint32_t bound = longest < nodes ? longest : nodes;
  std::string reversed;
  if (n->token != 0) reversed += static_cast<char>(n->token);
  for (uint32_t at = word(n->parent); at != kNone; at = word(n->parent)) {
    n = node_at(at);
    if (!n || n->token == 0 || reversed.size() >= bound) return nullptr;
    reversed += static_cast<char>(n->token);
  }
  if (reversed.size() > bound) return nullptr;
  char* out = static_cast<char*>(arena->calloc(static_cast<int64_t>(reversed.size()) + 1));
  for (size_t k = 0; k < reversed.size(); ++k) out[k] = reversed[reversed.size() - 1 - k];
  return out;
}

uint32_t AceFileMapTrie::get_count(uint32_t node, uint32_t max_suffix) {
  TrieNode* n = node_at(node);
  if (!n) return 0;
  uint32_t v = word(n->sn);
  // Versions of one node only go back: a link that does not is damage.
  while (v != kNone && v > max_suffix) {
    SuffixItem* item = suffixArray.get_ref(v);
    uint32_t previous = item ? item->previous : kNone;
    v = previous < v ? previous : kNone;
  }
  SuffixItem* item = v == kNone ? nullptr : suffixArray.get_ref(v);
  return item ? item->count : 0;
}

uint32_t AceFileMapTrie::insert_sibling(TrieNode* node, TrieNode* fresh, uint32_t index) {
  if (!node || !fresh) return kNone;
  set_word(fresh->ns, word(node->ns));
  set_word(node->ns, index);
  return index;
}

uint32_t AceFileMapTrie::append_sibling(TrieNode* node, uint32_t index) {
  if (!node || word(node->ns) != kNone) return kNone;
  set_word(node->ns, index);
  return index;
}

uint32_t AceFileMapTrie::new_version(uint32_t count, uint32_t previous) {
  // Not published here: the insert raises maxSuffixIndex when it commits, so a record taken
  // before that (or after the writer died) never counts a string it cannot see.
  return suffixArray.append(SuffixItem{count, previous});
}

int AceFileMapTrie::update_suffix_values(const uint32_t* nodes, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    TrieNode* n = node_at(nodes[k]);
    if (!n) return ACE_ERROR("node_at(nodes[k])", -1, -1);
    uint32_t current = word(n->sn);
    SuffixItem* item = suffixArray.get_ref(current);
    uint32_t v = new_version((item ? item->count : 0) + 1, current);
    if (v == kNone) return ACE_ERROR("suffixArray.append(version)", -1, -1);
    set_word(n->sn, v);
  }
  return 0;
}

uint32_t AceFileMapTrie::build_branch(const char* rest, uint32_t id, uint32_t* accepting,
                                      uint32_t sibling, uint32_t parent) {
  size_t length = std::strlen(rest);
  if (length == 0) return ACE_ERROR("*rest != 0", -1, kNone);
  uint32_t base = nodeArray.count();
  if (length >= kNone - base) return ACE_ERROR("node index below 2^32 - 1", -1, kNone);
  uint32_t L = static_cast<uint32_t>(length);
  // Built from the terminating NUL backwards, each node complete when it is appended: the node
  // of position j gets index base + L - j. Nothing is linked to the branch yet, and the root's
  // words stay as they are until the insert commits.
  for (uint32_t k = 0; k <= L; ++k) {
    uint32_t j = L - k;
    uint32_t version = suffixArray.append(SuffixItem{1, kNone});
    if (version == kNone) return ACE_ERROR("suffixArray.append(version)", -1, kNone);
    TrieNode node{static_cast<uint8_t>(rest[j]),
                  {0, 0, 0},
                  version,
                  j == L ? id : base + k - 1,
                  j == 0 ? sibling : kNone,
                  j == 0 ? parent : base + k + 1};
    if (nodeArray.append(node) != base + k) return ACE_ERROR("nodeArray.append(node)", -1, kNone);
  }
  if (idArray.set(id, IdItem{base, kNone}) != 0) return ACE_ERROR("idArray.set(id)", -1, kNone);
  *accepting = base;
  return base + L;
}

bool AceFileMapTrie::on_chain(uint32_t at, uint32_t id) {
  TrieNode* n = is_accepting_ptr(at);
  if (!n) return false;
  uint32_t limit = idArray.count();
  for (uint32_t i = word(n->fc), steps = 0; i != kNone && i < limit && steps < limit;
       ++steps, i = id_link(i))
    if (i == id) return true;
  return false;
}

int AceFileMapTrie::id_state(uint32_t id, uint32_t at) {
  IdItem* item = idArray.get_ref(id);
  uint32_t carrier = item ? word(item->node) : kNone;
  if (carrier == kNone) return 1;
  if (carrier != at) return -1;
  // An item naming `at` whose id is not on its chain is an add that a writer did not finish:
  // the id is still free to add.
  return on_chain(at, id) ? 0 : 1;
}

bool AceFileMapTrie::add_id(uint32_t at, uint32_t id, uint32_t previous) {
  if (idArray.set(id, IdItem{at, previous}) != 0) return false;
  set_word(node_at(at)->fc, id);
  return true;
}

int AceFileMapTrie::commit(uint32_t top) {
  set_word(sharedRoot->count, word(sharedRoot->count) + 1);
  uint32_t versions = suffixArray.count();
  if (versions > 0) set_word(sharedRoot->maxSuffixIndex, versions - 1);
  // Last: a record that covers this node covers all the insert did.
  set_word(sharedRoot->maxLeafIndex, top);
  return 0;
}

bool AceFileMapTrie::linked(uint32_t node) {
  TrieNode* n = node_at(node);
  if (!n) return false;
  uint32_t parent = word(n->parent), head = 0;
  if (parent != kNone) {
    TrieNode* p = node_at(parent);
    if (!p || p->token == 0) return false;
    head = word(p->fc);
  }
  int last = -1;
  for (uint32_t i = head, steps = 0; i != kNone && steps <= 512; ++steps) {
    if (i == node) return true;
    TrieNode* s = node_at(i);
    if (!s || s->token <= last) return false;
    last = s->token;
    i = word(s->ns);
  }
  return false;
}

uint32_t AceFileMapTrie::list_count(uint32_t head) {
  uint64_t sum = 0;
  int last = -1;
  for (uint32_t i = head, steps = 0; i != kNone && steps <= 512; ++steps) {
    TrieNode* s = node_at(i);
    if (!s || s->token <= last) break;
    last = s->token;
    sum += get_count(i);
    i = word(s->ns);
  }
  return sum > kNone ? kNone : static_cast<uint32_t>(sum);
}

int AceFileMapTrie::recount_from(uint32_t node) {
  // From the deepest node up: each count is the sum over its child list, which is right below
  // it already. Nodes the dead writer had counted keep their version.
  // Bounded by the longest string and by the nodes there are, whatever the links say.
  uint32_t longest = word(sharedRoot->maxLength), nodes = nodeArray.count();
  uint64_t bound = static_cast<uint64_t>(longest < nodes ? longest : nodes) + 2;
  for (uint32_t at = node, steps = 0; at != kNone; ++steps) {
    TrieNode* n = node_at(at);
    if (!n || n->token == 0 || steps > bound) return ACE_ERROR("parent chain of a branch", -1, -1);
    uint32_t want = list_count(word(n->fc));
    uint32_t current = word(n->sn);
    if (get_count(at) != want) {
      uint32_t v = new_version(want, current);
      if (v == kNone) return ACE_ERROR("suffixArray.append(version)", -1, -1);
      set_word(n->sn, v);
    }
    at = word(n->parent);
  }
  return 0;
}

int AceFileMapTrie::recover() {
  if (!sharedRoot) return ACE_ERROR("sharedRoot != nullptr", -1, -1);
  uint32_t nodes = nodeArray.count();
  uint32_t leaf = word(sharedRoot->maxLeafIndex);
  if (nodes == 0 || leaf == kNone || leaf >= nodes)
    return ACE_ERROR("maxLeafIndex < nodes", -1, -1);
  if (leaf + 1 < nodes) {
    // An insert appended nodes and did not commit. Its branch was linked last of all its
    // nodes, so either it is whole and in place, and only the counts and the root's words are
    // missing, or nothing reaches it and only its id must be given back.
    uint32_t top = nodes - 1;
    if (linked(top)) {
      TrieNode* t = node_at(top);
      uint32_t parent = word(t->parent);
      if (parent != kNone && recount_from(parent) != 0)
        return ACE_ERROR("recount_from(parent)", -1, -1);
      // Every string passes through one node of the top list, or is the empty one at the root.
      set_word(sharedRoot->count, list_count(0));
      uint32_t versions = suffixArray.count();
      if (versions > 0) set_word(sharedRoot->maxSuffixIndex, versions - 1);
      set_word(sharedRoot->maxLeafIndex, top);
    } else {
      TrieNode* end = node_at(leaf + 1);
      if (end && end->token == 0) {
        uint32_t id = word(end->fc);
        IdItem* item = idArray.get_ref(id);
        if (item && word(item->node) == leaf + 1) set_word(item->node, kNone);
      }
      // The orphans stay unreachable; the next branch goes behind them.
      set_word(sharedRoot->maxLeafIndex, top);
    }
  }
  // An id added to a stored string: complete it when the string's chain has not moved since,
  // else give the id back.
  uint32_t id = word(sharedRoot->lastValue);
  IdItem* item = id == kNone ? nullptr : idArray.get_ref(id);
  uint32_t at = item ? word(item->node) : kNone;
  TrieNode* n = at == kNone ? nullptr : is_accepting_ptr(at);
  if (n && word(n->fc) != id && !on_chain(at, id)) {
    if (word(item->next) == word(n->fc))
      set_word(n->fc, id);
    else
      set_word(item->node, kNone);
  }
  return 0;
}

uint32_t AceFileMapTrie::insert(const char* s, uint32_t id, bool* added) {
  if (added) *added = false;
  if (!s) return kNone;
  if (!sharedRoot) return ACE_ERROR("sharedRoot != nullptr", -1, kNone);
  if (id == kNone) return ACE_ERROR("id != kNone", -1, kNone);
  size_t length = std::strlen(s);
  if (length >= kNone) return ACE_ERROR("strlen(s) < 2^32 - 1", -1, kNone);
  // Whatever a writer that died left half done is finished or given back first.
  if (recover() != 0) return ACE_ERROR("recover()", -1, kNone);

  // The walk reads only; nothing changes until the outcome is known.
  std::vector<uint32_t> path;
  uint32_t head = 0, previous = kNone, next = kNone;
  const char* at = s;
  for (; *at; ++at) {
    uint8_t token = static_cast<uint8_t>(*at);
    previous = kNone;
    next = head;
    int last = -1;
    for (uint32_t steps = 0; next != kNone; ++steps) {
      TrieNode* n = node_at(next);
      if (!n || n->token <= last || steps > 256) return ACE_ERROR("sorted sibling list", -1, kNone);
      last = n->token;
      if (n->token >= token) break;
      previous = next;
      next = word(n->ns);
    }
    TrieNode* n = node_at(next);
    if (!n || n->token != token) break;
    path.push_back(next);
    head = word(n->fc);
    // A non-accepting node always has a child list.
    if (head == kNone) return kNone;
  }

  // Every step below publishes in this order: new nodes, the id, the link that makes them
  // reachable, the counts, then the root's words with maxLeafIndex last (commit).
  if (!*at) {
    // Every token matched: the string exists when its accepting node heads the child list.
    uint32_t end = path.empty() ? 0 : head;
    TrieNode* first = is_accepting_ptr(end);
    if (first) {
      if (path.empty() && id == 0) return kNone;
      int state = id_state(id, end);
      if (state == 0) return end;
      if (state < 0) return ACE_ERROR("data id given to another string", -1, kNone);
      set_word(sharedRoot->lastValue, id);
      if (!add_id(end, id, word(first->fc))) return ACE_ERROR("idArray.set(id)", -1, kNone);
      if (added) *added = true;
      return end;
    }
    if (id_state(id, kNone) < 0) return ACE_ERROR("data id given to another string", -1, kNone);
    set_word(sharedRoot->lastValue, id);
    if (length > word(sharedRoot->maxLength)) set_word(sharedRoot->maxLength, uint32_t(length));
    uint32_t version = suffixArray.append(SuffixItem{1, kNone});
    if (version == kNone) return ACE_ERROR("suffixArray.append(version)", -1, kNone);
    uint32_t parent = path.back();
    uint32_t node = nodeArray.append(TrieNode{0, {0, 0, 0}, version, id, head, parent});
    if (node == kNone) return ACE_ERROR("nodeArray.append(node)", -1, kNone);
    if (idArray.set(id, IdItem{node, kNone}) != 0) return ACE_ERROR("idArray.set(id)", -1, kNone);
    set_word(node_at(parent)->fc, node);
    if (update_suffix_values(path.data(), static_cast<uint32_t>(path.size())) != 0)
      return ACE_ERROR("update_suffix_values(path)", -1, kNone);
    commit(node);
    if (added) *added = true;
    return node;
  }

  // A branch for the rest, in front of `next` (kNone: at the end of the list).
  if (id_state(id, kNone) < 0) return ACE_ERROR("data id given to another string", -1, kNone);
  set_word(sharedRoot->lastValue, id);
  if (length > word(sharedRoot->maxLength)) set_word(sharedRoot->maxLength, uint32_t(length));
  uint32_t parent = path.empty() ? kNone : path.back();
  uint32_t accepting = kNone;
  uint32_t branch = build_branch(at, id, &accepting, next, parent);
  if (branch == kNone) return ACE_ERROR("build_branch(rest)", -1, kNone);
  if (previous != kNone)
    set_word(node_at(previous)->ns, branch);
  else
    set_word(node_at(parent)->fc, branch);  // the top list always starts with the root
  if (update_suffix_values(path.data(), static_cast<uint32_t>(path.size())) != 0)
    return ACE_ERROR("update_suffix_values(path)", -1, kNone);
  commit(branch);
  if (added) *added = true;
  return accepting;
}

void AceFileMapTrie::print(uint32_t node, int depth) {
  AceReporter* r = AceReporter::use_default();
  if (node == kNone) {
    if (!sharedRoot) return;
    r->printf("[FILEMAP_TRIE] maxLeafIndex: %u maxSuffixIndex: %u\n",
              word(sharedRoot->maxLeafIndex), word(sharedRoot->maxSuffixIndex));
    node = 0;
  }
  // Depth first without recursion; each node is printed at most once per node there is.
  std::vector<std::pair<uint32_t, int>> stack{{node, depth}};
  uint32_t nodes = nodeArray.count(), ids = idArray.count();
  for (uint32_t printed = 0; !stack.empty() && printed < nodes; ++printed) {
    auto [i, d] = stack.back();
    stack.pop_back();
    TrieNode* n = node_at(i);
    if (!n) continue;
    std::string label = n->token ? std::string(1, static_cast<char>(n->token)) + "\\" : "*";
    // Appended piece by piece: g++ 12 warns, falsely, of an overlapping copy in " " + text.
    std::string counts = "(S";
    for (uint32_t v = word(n->sn), steps = 0; v != kNone && steps <= suffixArray.count(); ++steps) {
      SuffixItem* item = suffixArray.get_ref(v);
      if (!item) break;
      counts.append(1, ' ').append(std::to_string(item->count));
      v = item->previous < v ? item->previous : kNone;
    }
    counts += ")";
    std::string id_text = "(Id";
    if (n->token == 0)
      for (uint32_t id = word(n->fc), steps = 0; id < ids && steps < ids; ++steps, id = id_link(id))
        id_text.append(1, ' ').append(std::to_string(id));
    id_text += ")";
    r->printf("[FILEMAP_TRIE] %s%s %s %s\n", indentation(d).c_str(), label.c_str(), counts.c_str(),
              id_text.c_str());
    uint32_t sibling = word(n->ns);
    if (sibling != kNone) stack.emplace_back(sibling, d);
    if (n->token != 0 && word(n->fc) != kNone) stack.emplace_back(word(n->fc), d + 1);
  }
}
