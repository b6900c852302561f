#include "kernel/tera/index/tera_instant_trie.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/text/tera_map.h"

namespace {

uint32_t shared_word(const uint32_t& w) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(w)).load(std::memory_order_acquire);
}

// A chain holds at most one node per token, plus nodes linked in front of older ones.
constexpr uint32_t kChainSteps = 512;

}  // namespace

TeraInstantTrie::TeraInstantTrie(AceFileMapMem* memory) : AceFileMapTrie(memory) {}

void TeraInstantTrie::trace(const char* operation) const {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s TeraInstantTrie::nodeLimitTo = %u\n", operation, nodeLimitTo);
  r->printf("[IU_VERBOSE] %s TeraInstantTrie::suffixLimitTo = %u\n", operation, suffixLimitTo);
  r->printf("[IU_VERBOSE] %s TeraInstantTrie::idLimitTo = %u\n", operation, idLimitTo);
  r->printf("[IU_VERBOSE] %s TeraInstantTrie::maxBranchLengthTo = %u\n", operation,
            maxBranchLengthTo);
  r->printf("[IU_VERBOSE] %s TeraInstantTrie::numAcceptingNodes = %u\n", operation,
            numAcceptingNodes);
}

int TeraInstantTrie::create_snapshot(SnapshotIter* iter) const {
  AceFileMapTrieRoot* root = root_item();
  uint32_t words[5] = {kNone, kNone, kNone, kNone, kNone};
  if (root) {
    words[0] = shared_word(root->maxLeafIndex);
    words[1] = shared_word(root->maxSuffixIndex);
    words[2] = shared_word(root->lastValue);
    words[3] = shared_word(root->maxLength);
    words[4] = shared_word(root->count);
  }
  for (uint32_t w : words) iter->append(w);
  if (ace_instant_verbose()) {
    static const char* const kNames[5] = {"nodeLimitTo", "suffixLimitTo", "idLimitTo",
                                          "maxBranchLengthTo", "numAcceptingNodes"};
    for (int k = 0; k < 5; ++k)
      AceReporter::use_default()->printf("[IU_VERBOSE] Create TeraInstantTrie::%s = %u\n",
                                         kNames[k], words[k]);
  }
  return 5;
}

int TeraInstantTrie::activate_snapshot(SnapshotIter* iter) {
  if (iter) {
    nodeLimitTo = iter->fetch();
    suffixLimitTo = iter->fetch();
    idLimitTo = iter->fetch();
    maxBranchLengthTo = iter->fetch();
    numAcceptingNodes = iter->fetch();
  }
  trace("Activate");
  return 5;
}

int TeraInstantTrie::release_snapshot() {
  nodeLimitTo = suffixLimitTo = idLimitTo = maxBranchLengthTo = numAcceptingNodes = kNone;
  trace("Release");
  return 0;
}

int TeraInstantTrie::clean_snapshot(SnapshotIter* iter) {
  if (iter)
    for (int k = 0; k < 5; ++k) iter->fetch();
  trace("Clean");
  return 5;
}

int TeraInstantTrie::set_from_limit(uint32_t lowest) {
  idLimitFrom = lowest;
  if (ace_instant_verbose())
    AceReporter::use_default()->printf("[IU_VERBOSE] Blend TeraInstantTrie::idLimitFrom = %u\n",
                                       idLimitFrom);
  return 0;
}

AceFileMapTrie::TrieNode* TeraInstantTrie::visible_node(uint32_t i) {
  if (i == kNone || !node_visible(i)) return nullptr;
  return nodes().get_ref(i);
}

uint32_t TeraInstantTrie::first_visible(uint32_t i) {
  int last = -1;
  for (uint32_t steps = 0; i != kNone && steps <= kChainSteps; ++steps) {
    TrieNode* n = nodes().get_ref(i);
    if (!n || n->token <= last) return kNone;
    last = n->token;
    if (node_visible(i)) return i;
    i = shared_word(n->ns);
  }
  return kNone;
}

uint32_t TeraInstantTrie::next_visible(uint32_t i) {
  TrieNode* n = nodes().get_ref(i);
  if (!n) return kNone;
  uint32_t next = shared_word(n->ns);
  uint32_t found = first_visible(next);
  // Tokens rise along a chain; a link back to a smaller token is damage.
  if (found != kNone && nodes().get_ref(found)->token <= n->token) return kNone;
  return found;
}

template <class Fn>
void TeraInstantTrie::each_visible_id(TrieNode* terminal, Fn&& fn) {
  uint32_t limit = ids().count();
  uint32_t id = shared_word(terminal->fc);
  // Lists run from the newest id down; a link that does not go down is damage.
  for (uint32_t steps = 0; id != kNone && id < limit && steps < limit; ++steps) {
    if (id < idLimitFrom) return;
    if (id <= idLimitTo) fn(id);
    IdItem* item = ids().get_ref(id);
    if (!item) return;
    uint32_t next = shared_word(item->next);
    if (next != kNone && next >= id) return;
    id = next;
  }
}

int TeraInstantTrie::get_node_index(const char* s) {
  if (!s) return -1;
  uint32_t node = get_index(s, limits());
  return node == kNone || !visible_node(node) ? -1 : static_cast<int>(node);
}

int TeraInstantTrie::get_data_by_index(uint32_t node) {
  TrieNode* n = visible_node(node);
  if (!n || n->token != 0) return -1;
  int newest = -1;
  each_visible_id(n, [&](uint32_t id) {
    if (newest < 0) newest = static_cast<int>(id);
  });
  return newest;
}

int TeraInstantTrie::get_data_by_string(const char* s) {
  int node = get_node_index(s);
  return node < 0 ? -1 : get_data_by_index(static_cast<uint32_t>(node));
}

uint32_t* TeraInstantTrie::get_id_array(uint32_t node, uint32_t* count, AceAttach* arena) {
  TrieNode* n = visible_node(node);
  if (!n) return nullptr;
  std::vector<uint32_t> found;
  if (n->token == 0) each_visible_id(n, [&](uint32_t id) { found.push_back(id); });
  *count = static_cast<uint32_t>(found.size());
  if (found.empty()) return nullptr;
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<int64_t>(found.size()));
  // Newest first in the list: fill from the end for ascending order.
  for (size_t k = 0; k < found.size(); ++k) out[found.size() - 1 - k] = found[k];
  return out;
}

uint32_t TeraInstantTrie::get_data_array_by_index(uint32_t node, std::vector<uint32_t>* out) {
  TrieNode* n = visible_node(node);
  if (!n || n->token != 0) return 0;
  uint32_t added = 0;
  each_visible_id(n, [&](uint32_t id) {
    if (out->size() == out->capacity()) out->reserve(2 * out->capacity() + 8);
    out->push_back(id);
    ++added;
  });
  return added;
}

uint32_t TeraInstantTrie::get_data_array_by_string(const char* s, std::vector<uint32_t>* out) {
  int node = get_node_index(s);
  return node < 0 ? 0 : get_data_array_by_index(static_cast<uint32_t>(node), out);
}

int TeraInstantTrie::get_node_index_by_id(uint32_t id) {
  if (!id_visible(id)) return -1;
  IdItem* item = ids().get_ref(id);
  if (!item) return -1;
  uint32_t node = shared_word(item->node);
  TrieNode* n = visible_node(node);
  return n && n->token == 0 ? static_cast<int>(node) : -1;
}

char* TeraInstantTrie::get_entry_by_node_index(uint32_t node, const TeraMap* map,
                                               AceAttach* arena) {
  if (!visible_node(node)) return nullptr;
  AceAttach scratch;
  char* tokens = get_string_by_index(node, &scratch);
  if (!tokens) return nullptr;
  const TeraMap* m = map ? map : TeraMap::get_ident_map();
  return m->convert_reverse(reinterpret_cast<const unsigned char*>(tokens), arena);
}

uint32_t TeraInstantTrie::get_num_suffixes(uint32_t item) {
  uint32_t v = item;
  for (uint32_t steps = 0; v != kNone && v > suffixLimitTo; ++steps) {
    SuffixItem* s = versions().get_ref(v);
    if (!s) return 0;
    uint32_t previous = shared_word(s->previous);
    // Versions of one node only go back.
    v = previous < v ? previous : kNone;
  }
  SuffixItem* s = v == kNone ? nullptr : versions().get_ref(v);
  return s ? shared_word(s->count) : 0;
}

uint32_t TeraInstantTrie::visible_count(uint32_t node) {
  TrieNode* n = visible_node(node);
  return n ? get_num_suffixes(shared_word(n->sn)) : 0;
}

int TeraInstantTrie::get_internal_id(uint32_t id) {
  int terminal = get_node_index_by_id(id);
  if (terminal < 0) return -1;
  uint64_t sum = 0;
  uint32_t node = static_cast<uint32_t>(terminal);
  uint32_t bound = max_length() + 2;
  for (uint32_t level = 0; node != kNone; ++level) {
    TrieNode* n = visible_node(node);
    if (!n || level > bound) return -1;
    uint32_t parent = shared_word(n->parent);
    uint32_t head = 0;
    if (parent != kNone) {
      TrieNode* p = visible_node(parent);
      if (!p) return -1;
      head = shared_word(p->fc);
    }
    // The visible siblings before `node` in its parent's chain.
    uint32_t at = first_visible(head);
    for (uint32_t steps = 0; at != node; ++steps) {
      if (at == kNone || steps > kChainSteps) return -1;
      sum += visible_count(at);
      at = next_visible(at);
    }
    node = parent;
  }
  return sum > 0x7FFFFFFFu ? -1 : static_cast<int>(sum);
}

int TeraInstantTrie::get_level(uint32_t node, int start) {
  uint32_t bound = max_length() + 2;
  int level = start;
  for (uint32_t steps = 0; node != kNone && steps <= bound; ++steps) {
    TrieNode* n = nodes().get_ref(node);
    if (!n) break;
    ++level;
    node = shared_word(n->parent);
  }
  return level;
}

uint32_t TeraInstantTrie::get_num_accepting_nodes() const {
  return numAcceptingNodes != kNone ? numAcceptingNodes : entry_count();
}

uint32_t TeraInstantTrie::get_longest_path() const {
  return maxBranchLengthTo != kNone ? maxBranchLengthTo : max_length();
}

uint32_t TeraInstantTrie::get_array_size() const {
  return (nodeLimitTo != kNone ? nodeLimitTo : get_max_leaf_index()) + 1;
}

int TeraInstantTrie::get_first_child_index(uint32_t node) {
  TrieNode* n = nodes().get_ref(node);
  return n ? static_cast<int>(shared_word(n->fc)) : -1;
}

int TeraInstantTrie::get_first_visible_child(uint32_t node) {
  TrieNode* n = visible_node(node);
  if (!n || n->token == 0) return -1;
  uint32_t child = first_visible(shared_word(n->fc));
  return child == kNone ? -1 : static_cast<int>(child);
}

int TeraInstantTrie::get_sibling_index(uint32_t node) {
  if (!visible_node(node)) return -1;
  uint32_t next = next_visible(node);
  return next == kNone ? -1 : static_cast<int>(next);
}

AceFileMapTrie::TrieNode* TeraInstantTrie::get_sibling(uint32_t node) {
  int next = get_sibling_index(node);
  return next < 0 ? nullptr : nodes().get_ref(static_cast<uint32_t>(next));
}

int TeraInstantTrie::get_transition_start_node(uint32_t state, uint8_t* token) {
  int start = state == 0 ? (visible_node(0) ? 0 : -1) : get_first_visible_child(state);
  if (start >= 0 && token) *token = nodes().get_ref(static_cast<uint32_t>(start))->token;
  return start;
}

TeraAutoTrans* TeraInstantTrie::create_trans(uint32_t start, TeraAutoTrans* slots,
                                             uint16_t* overflow_count, uint32_t* overflow) {
  TeraAutoTrans* last = nullptr;
  uint64_t sum = 0;
  uint32_t q = visible_node(start) ? start : kNone;
  for (uint32_t steps = 0; q != kNone; ++steps) {
    if (steps > kChainSteps) return nullptr;
    TrieNode* n = nodes().get_ref(q);
    uint32_t next = next_visible(q);
    uint32_t counter;
    if (sum < overflow_start) {
      counter = static_cast<uint32_t>(sum);
    } else {
      if (*overflow_count >= overflow_capacity || sum > 0xFFFFFFFFu) return nullptr;
      counter = overflow_start + *overflow_count;
      overflow[*overflow_count] = static_cast<uint32_t>(sum);
      ++*overflow_count;
    }
    TeraAutoTrans& slot = slots[n->token];
    slot.token = n->token;
    slot.nextToken = next == kNone ? 0 : nodes().get_ref(next)->token;
    slot.counter = static_cast<uint16_t>(counter);
    slot.nextState = q;
    last = &slot;
    sum += visible_count(q);
    q = next;
  }
  return last;
}

void TeraInstantTrie::print(AceReporter* reporter, uint32_t node, int depth) {
  AceReporter* r = AceReporter::of(reporter);
  if (node == 0) {
    AceFileMapTrieRoot* root = root_item();
    uint32_t live_leaf = root ? shared_word(root->maxLeafIndex) : kNone;
    uint32_t live_suffix = root ? shared_word(root->maxSuffixIndex) : kNone;
    uint32_t live_id = root ? shared_word(root->lastValue) : kNone;
    r->printf(
        "[TERA_TRIE] activated snapshot (open snapshot): nodeLimitTo %u(%u) suffixLimitTo %u(%u) "
        "idLimitFrom %u idLimitTo %u(%u) maxBranchLengthTo %u(%u)\n",
        nodeLimitTo, live_leaf, suffixLimitTo, live_suffix, idLimitFrom, idLimitTo, live_id,
        maxBranchLengthTo, max_length());
  }
  // Depth first without recursion; at most one visit per published node.
  std::vector<std::pair<uint32_t, int>> stack{{first_visible(node), depth}};
  uint32_t budget = nodes().count();
  while (!stack.empty() && budget > 0) {
    auto [at, d] = stack.back();
    stack.pop_back();
    if (at == kNone) continue;
    TrieNode* n = nodes().get_ref(at);
    if (!n) continue;
    --budget;
    n->print(r, d);
    stack.emplace_back(next_visible(at), d);
    if (n->token != 0) stack.emplace_back(first_visible(shared_word(n->fc)), d + 1);
  }
}
