/*
 * Keeps strings added to a built field in file-mapped memory and gives them 64-bit sort keys among
 * the built strings. DastFileMapIndex stores a string through its base class, then enters it in a
 * sorted tree, which compares through DastSortOrder. Keys are computed from that tree in one walk
 * and cached until the snapshot changes or, without one, the node count does. DastInstantIndex
 * adds ids that start at firstId and hides strings beyond the snapshot's count. create() or load()
 * has to succeed before anything else is used, and appends need the writer lock.
 */
#include "kernel/dast/instant/dast_instant_strings.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/text/tera_collation.h"

namespace {

// Bounds the step so that anchor * step fits in 64 bits: the largest anchor, 2^32 - 1, times 2^32
// is 2^64 - 2^32. A step of 0 would erase the main position from the key, so it falls back to the
// default as well.
uint64_t sane_step(uint64_t multiplier) {
  return multiplier == 0 || multiplier > DastFileMapIndex::kSortStep ? DastFileMapIndex::kSortStep
                                                                     : multiplier;
}

}  // namespace

// --- the sorted view's order ------------------------------------------------------------------

int DastSortOrder::cmp(const DastSortProbe& probe, uint32_t position) {
  // The stored main position decides first and the collation only breaks ties: a probe at main
  // position 3 sorts before a node at 5, whatever their texts are.
  uint32_t anchor = index_->sortedTree.node(position).anchor;
  if (probe.main_position != anchor) return probe.main_position < anchor ? -1 : 1;
  return index_->cmp(probe.text, position);
}

// --- DastFileMapIndex -------------------------------------------------------------------------

DastFileMapIndex::DastFileMapIndex(AceFileMapMem* map, uint32_t id_offset, uint64_t multiplier,
                                   TeraCollation* given)
    : AceFileMapIndex(map),
      order(this),
      sortedTree(map, &order, id_offset, 0),
      collation(given),
      step(sane_step(multiplier)) {
  // Without a given collation the index makes its own and must destroy it; a given one stays the
  // caller's. If the factory returns null, create() and load() refuse to run.
  if (!collation) {
    collation = TeraCollation::factory("ascii");
    ownCollation = collation != nullptr;
  }
}

DastFileMapIndex::~DastFileMapIndex() {
  if (ownCollation) collation->destroy();
}

int DastFileMapIndex::create() {
  if (!collation) return ACE_ERROR("collation != nullptr", -1, -1);
  if (AceFileMapIndex::create() != 0) return ACE_ERROR("AceFileMapIndex::create()", -1, -1);
  if (sortedTree.create() != 0) return ACE_ERROR("sortedTree.create()", -1, -1);
  return 0;
}

int DastFileMapIndex::load() {
  if (!collation) return ACE_ERROR("collation != nullptr", -1, -1);
  if (AceFileMapIndex::load() != 0) return ACE_ERROR("AceFileMapIndex::load()", -1, -1);
  if (sortedTree.load() != 0) return ACE_ERROR("sortedTree.load()", -1, -1);
  return 0;
}

bool DastFileMapIndex::holds_lock() const {
  return mapMem->holds_writer_lock();
}

int DastFileMapIndex::cmp(const char* s, uint32_t position) {
  AceAttach local;
  return collation->compare_sort(s, get_string(position, &local), 0);
}

int DastFileMapIndex::cmp(uint32_t a, uint32_t b) {
  AceAttach local;
  return collation->compare_sort(get_string(a, &local), get_string(b, &local), 0);
}

bool DastFileMapIndex::sort_through(uint32_t upto, uint32_t main_position) {
  // Nodes are matched to strings by position, so gaps are filled in ascending order. With 5 nodes
  // and upto 7, strings 5 and 6 enter at main position 0 and string 7 at main_position.
  for (uint32_t p = sortedTree.node_count(); p <= upto; ++p) {
    AceAttach local;
    const char* text = get_string(p, &local);
    if (sortedTree.insert(p == upto ? main_position : 0,
                          DastSortProbe{p == upto ? main_position : 0, text}) == kNone)
      return false;
  }
  return true;
}

uint32_t DastFileMapIndex::append(const char* s, uint32_t main_position) {
  if (!holds_lock()) return ACE_ERROR("append: mapMem->holds_writer_lock()", -1, kNone);
  if (!s) return ACE_ERROR("s != nullptr", -1, kNone);
  // The view has a node per string, never more: more means damage, which no append repairs.
  if (sortedTree.node_count() > count())
    return ACE_ERROR("sortedTree.node_count() <= count()", -1, kNone);
  // From here on the string is stored even if a later step fails. The next append then finds the
  // node count behind and enters it through sort_through().
  uint32_t position = AceFileMapIndex::append(s);
  if (position == kNone) return ACE_ERROR("AceFileMapIndex::append(s)", -1, kNone);
  // The view follows the string: a reader that sees a node finds its string published.
  if (sortedTree.node_count() > position)
    return ACE_ERROR("sortedTree.node_count() == position", -1, kNone);
  if (!sort_through(position, main_position))
    return ACE_ERROR("sortedTree.insert(main_position, s)", -1, kNone);
  return position;
}

// The in-order walk meets nodes by main position and then by collation, so a counter that restarts
// at each new anchor yields the rank. With the default step, anchors 3, 3, 7 in walk order give 3
// * 2^32 + 1, 3 * 2^32 + 2 and 7 * 2^32 + 1. Nodes the walk does not reach keep kNoKey.
uint64_t DastFileMapIndex::get_sort_key(uint32_t position) {
  // Without a snapshot every append moves the ranks: keys of fewer nodes are stale.
  if (keysValid && sortedTree.node_limit() == kNone && sortedTree.node_count() != keys.size())
    keysValid = false;
  if (!keysValid) {
    uint32_t visible = sortedTree.node_count();
    if (sortedTree.node_limit() < visible) visible = sortedTree.node_limit();
    // One bulk copy of the visible nodes, then the in-order walk in local memory: far fewer
    // shared reads than node-by-node steps.
    std::vector<AceInstantSortTreeNode> nodes(visible);
    uint32_t n = sortedTree.nodes().get(0, visible, nodes.data());
    keys.assign(n, kNoKey);
    uint32_t root =
        sortedTree.root_index() != kNone ? sortedTree.root_index() : sortedTree.live_root();
    std::vector<uint32_t> stack;
    uint32_t previous = 0, taken = 0;
    uint64_t rank = 0;
    // A whole tree takes each node once: more steps, or a deeper stack, means damaged links.
    auto push_left = [&](uint32_t at) {
      // The test against n also stops at a link to a node added after the copy was sized, which
      // has no entry in the local array.
      while (at < n && stack.size() < n) {
        stack.push_back(at);
        at = nodes[at].left;
      }
    };
    push_left(root);
    while (!stack.empty() && taken < n) {
      uint32_t at = stack.back();
      stack.pop_back();
      ++taken;
      uint32_t anchor = nodes[at].anchor;
      // The rank > 0 test keeps the first node from counting as a repeat: previous starts at 0,
      // which is a valid anchor too.
      rank = rank > 0 && anchor == previous ? rank + 1 : 1;
      previous = anchor;
      // A rank that reaches the step (only with a step below 2^32) stays at the last key of
      // its gap rather than run into the next main position's keys.
      keys[at] = anchor * step + (rank < step ? rank : step - 1);
      push_left(nodes[at].right);
    }
    keysValid = true;
  }
  return position < keys.size() ? keys[position] : kNoKey;
}

int64_t DastFileMapIndex::get_main_index_pos(uint32_t position) {
  uint32_t visible = sortedTree.node_count();
  if (sortedTree.node_limit() < visible) visible = sortedTree.node_limit();
  if (position >= visible) return -1;
  return sortedTree.node(position).anchor;
}

int DastFileMapIndex::create_snapshot(SnapshotIter* iter) const {
  return sortedTree.create_snapshot(iter);
}

int DastFileMapIndex::activate_snapshot(SnapshotIter* iter) {
  // get_sort_key() checks the cache against the node count only while no limit is set, so a change
  // of snapshot has to drop the keys explicitly.
  keysValid = false;
  keys.clear();
  return sortedTree.activate_snapshot(iter);
}

int DastFileMapIndex::release_snapshot() {
  keysValid = false;
  keys.clear();
  return sortedTree.release_snapshot();
}

int DastFileMapIndex::clean_snapshot(SnapshotIter* iter) {
  return sortedTree.clean_snapshot(iter);
}

// --- DastInstantIndex -------------------------------------------------------------------------

DastInstantIndex::DastInstantIndex(AceFileMapMem* map, uint32_t first_id, uint64_t multiplier,
                                   TeraCollation* collation)
    : mapMem(map),
      step(multiplier),
      givenCollation(collation),
      index(std::make_unique<DastFileMapIndex>(map, 0, multiplier, collation)),
      firstId(first_id) {}

DastInstantIndex::~DastInstantIndex() = default;

int DastInstantIndex::create() {
  if (index->create() != 0) return ACE_ERROR("stringIndex.create()", -1, -1);
  return 0;
}

int DastInstantIndex::load() {
  if (index->load() == 0) return 0;
  // The failed load may have attached some handles, so the index is replaced by a fresh one. That
  // is why step and givenCollation are kept.
  index = std::make_unique<DastFileMapIndex>(mapMem, 0, step, givenCollation);
  return ACE_ERROR("stringIndex.load()", -1, -1);
}

TeraCollation* DastInstantIndex::get_collation() const {
  return index->get_collation();
}

uint32_t DastInstantIndex::append_string(const char* s, uint32_t main_position) {
  uint32_t position = index->append(s, main_position);
  if (position == kNone) return ACE_ERROR("stringIndex.append(s, main_position)", -1, kNone);
  // Ids must stay below kNone, the failure value. With firstId 100, position 5 gives id 105.
  if (position >= kNone - firstId) return ACE_ERROR("firstId + position < 2^32 - 1", -1, kNone);
  return firstId + position;
}

uint32_t DastInstantIndex::get_size() {
  uint32_t n = index->count();
  return toBaseId < n ? toBaseId : n;
}

uint32_t DastInstantIndex::visible(uint32_t id) {
  if (id == kNone || id < firstId) return kNone;
  uint32_t position = id - firstId;
  return position < get_size() ? position : kNone;
}

const char* DastInstantIndex::get_string(uint32_t id, AceAttach* arena) {
  uint32_t position = visible(id);
  return position == kNone ? nullptr : index->get_string(position, arena);
}

char* DastInstantIndex::get_string_copy(uint32_t id, AceAttach* arena) {
  uint32_t position = visible(id);
  return position == kNone ? nullptr : index->get_string_copy(position, arena);
}

uint32_t DastInstantIndex::get_id(const char* s) {
  if (!s) return kNone;
  uint32_t position = index->search(s);
  return position < get_size() ? firstId + position : kNone;
}

uint64_t DastInstantIndex::get_lexicographic_sort_key(uint32_t id) {
  uint32_t position = visible(id);
  return position == kNone ? DastFileMapIndex::kNoKey : index->get_sort_key(position);
}

int64_t DastInstantIndex::get_main_index_pos(uint32_t position) {
  return index->get_main_index_pos(position);
}

void DastInstantIndex::trace(const char* operation, uint32_t value) const {
  if (!ace_instant_verbose()) return;
  AceReporter::use_default()->printf("[IU_VERBOSE] %s DastInstantIndex::toBaseId = %u\n", operation,
                                     value);
}

int DastInstantIndex::create_snapshot(SnapshotIter* iter) const {
  int n = index->create_snapshot(iter);
  // The count is read after the view's words. An append publishes its string before the node, so
  // this count covers the nodes already recorded.
  uint32_t count = index->count();
  iter->append(count);
  trace("Create", count);
  return n + 1;
}

int DastInstantIndex::activate_snapshot(SnapshotIter* iter) {
  int n = index->activate_snapshot(iter);
  if (iter) toBaseId = iter->fetch();
  trace("Activate", toBaseId);
  return n + 1;
}

int DastInstantIndex::release_snapshot() {
  int rc = index->release_snapshot();
  if (rc < 0) ACE_ERROR("stringIndex.release_snapshot()", rc, -1);
  toBaseId = kSnapshotNoLimit;
  trace("Release", toBaseId);
  return 0;
}

int DastInstantIndex::clean_snapshot(SnapshotIter* iter) {
  int n = index->clean_snapshot(iter);
  // The count word needs no cleanup but must still be consumed, so that whatever reads the
  // iterator next starts at its own words.
  iter->fetch();
  trace("Clean", toBaseId);
  return n + 1;
}
