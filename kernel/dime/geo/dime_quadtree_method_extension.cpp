/*
 * Keeps the points added after the build in mapped memory. A distinct leaf cell gets a position in
 * `leafIndex`, its ancestors go into `nodeIndex`, and its records go into `hitList` under the item
 * number `leafCount` plus position, so the static items keep their numbers. A search starts at the
 * root and descends best first, following just the children that one of the two indexes holds.
 * Membership is tested in a cell table that `hold()` brings up to date from the stored cells, and
 * the shared lock it returns must outlive the `find_held` calls. A snapshot is a set of counts:
 * positions at or past the active count are hidden from readers, while the writer looks at
 * everything.
 */
#include "kernel/dime/geo/dime_quadtree_method_extension.h"

#include <algorithm>

#include "kernel/ace/ace_dyn.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"

namespace {

DimeQuadTreeMethodExt* make_extension(const DimeQuadTreeMethodExt::Setup& setup) {
  return new DimeQuadTreeInstantExt(setup);
}

// Sets the method's factory when the library is loaded.
const bool registered = [] {
  // Runs during static initialisation; the returned true is there just to give the constant an
  // initialiser.
  DimeQuadTreeMethodExt::set_factory(&make_extension);
  return true;
}();

struct WalkerOrder {
  int operator()(DimeQuadTree::QuadWalker a, DimeQuadTree::QuadWalker b) const {
    return DimeQuadTree::QuadWalker::cmp(a, b);
  }
};

// Squared separation between a cell of a tree of leaf level `level` and a grid box: the same
// arithmetic as the built tree's, so that both score a point alike.
int64_t cell_sep(int64_t cell, int level, const DimeBox& box) {
  int64_t cx, cy;
  // `decode` gives the cell's own level, and the shift scales its coordinates to leaf units. With
  // leaf level 2, a level 1 cell at (1, 0) has shift 1 and covers x 2 to 4 and y 0 to 2.
  const int shift = level - dime_cell::decode(cell, &cx, &cy);
  const int64_t x0 = cx << shift, y0 = cy << shift, side = int64_t{1} << shift;
  return dime_cell::sqrd(dime_cell::gap(x0, x0 + side, box.x0, box.x1),
                         dime_cell::gap(y0, y0 + side, box.y0, box.y1));
}

}  // namespace

// Reading `registered` ties a caller to this object file, so a linker taking it from a static
// library also brings in the initialiser that sets the factory.
int DimeQuadTreeMethodExtension_init() {
  return registered ? 1 : 0;
}

// --- InstQuadIndex ------------------------------------------------------------------------------

InstQuadIndex::InstQuadIndex(AceFileMapMem* memory)
    : idxStorage(memory, kBlock, -1), order(&idxStorage), idxTree(memory, &order) {}

int InstQuadIndex::create() {
  if (idxStorage.create() != 0) return ACE_ERROR("idxStorage.create()", -1, -1);
  if (idxTree.create() != 0) return ACE_ERROR("idxTree.create()", -1, -1);
  return 0;
}

// The cell table is not loaded here; the first `hold()` fills it from the stored cells.
int InstQuadIndex::load() {
  if (idxStorage.load() != 0) return ACE_ERROR("idxStorage.load()", -1, -1);
  // The tree's own load attaches its node array and then its root item.
  if (idxTree.load() != 0) return ACE_ERROR("idxTree.load()", -1, -1);
  return 0;
}

// `numItems` is kNone while no snapshot is active, and then all stored cells count. The minimum
// keeps positions inside the storage: a snapshot of 12 over 9 stored cells gives 9.
uint32_t InstQuadIndex::visible() const {
  const uint32_t n = idxStorage.count();
  return numItems == kNone ? n : std::min(n, numItems);
}

std::shared_lock<std::shared_mutex> InstQuadIndex::hold() {
  const uint32_t n = idxStorage.count();
  // The common case, a table that is already up to date, skips the exclusive lock. The position is
  // read again under that lock because another thread may have caught up in the meantime.
  if (cachedTo.load(std::memory_order_acquire) < n) {
    std::unique_lock<std::shared_mutex> update(cacheLock);
    uint32_t at = cachedTo.load(std::memory_order_relaxed);
    // A cell stored twice (a writer that died between its two steps) keeps its first position.
    for (; at < n; ++at) cache_insert(idxStorage.get(at), at);
    cachedTo.store(at, std::memory_order_release);
  }
  // The exclusive lock ended with the block above, since a shared_mutex cannot be downgraded.
  // Cells that another thread adds in between do no harm, as `find_held` checks positions against
  // the caller's limit.
  return std::shared_lock<std::shared_mutex>(cacheLock);
}

namespace {
// Hashed by the parent cell: the four children that a search looks up one after the other
// probe neighbouring slots, mostly one cache line.
inline uint64_t cell_hash(int64_t cell, uint32_t shift) {
  // The children 4p+1 to 4p+4 all give p+1: cells 5 to 8 give 2, so they start probing at the same
  // slot. The shift then keeps the top bits of the product, 6 of them for 64 slots; shifting by 64
  // would be undefined, hence the guard.
  const uint64_t parent = (static_cast<uint64_t>(cell) + 3) >> 2;
  return shift >= 64 ? 0 : (parent * 0x9E3779B97F4A7C15ull) >> shift;
}
}  // namespace

void InstQuadIndex::cache_insert(int64_t cell, uint32_t position) {
  // A damaged cell equal to the empty mark names nothing a search can ask for.
  if (cell == kEmpty) return;
  // At most a quarter of the slots are used, so a probe always meets an empty slot and ends. A
  // table of 64 takes 16 cells, and the next insert doubles it to 128. Reinserting the old cells
  // cannot grow it again, because they fill at most an eighth of the new size. The size stays a
  // power of two, which the mask and the shift need.
  if (4 * (static_cast<uint64_t>(cacheUsed) + 1) > cellCache.size()) {
    std::vector<Slot> old;
    old.swap(cellCache);
    const size_t size = old.empty() ? 64 : 2 * old.size();
    cellCache.assign(size, Slot{kEmpty, 0});
    cacheShift = 64 - static_cast<uint32_t>(__builtin_ctzll(size));
    cacheUsed = 0;
    for (const Slot& slot : old)
      if (slot.cell != kEmpty) cache_insert(slot.cell, slot.position);
  }
  const size_t mask = cellCache.size() - 1;
  for (size_t i = cell_hash(cell, cacheShift);; i = (i + 1) & mask) {
    Slot& slot = cellCache[i];
    if (slot.cell == cell) return;  // stored twice: the first position stays
    if (slot.cell == kEmpty) {
      slot = {cell, position};
      ++cacheUsed;
      return;
    }
  }
}

// Needs the lock from `hold()`, which also makes the relaxed read of `cachedTo` sufficient. A cell
// whose position is at or past `limit` is reported as absent: with a limit of 5, position 5 is
// hidden and position 4 is found.
uint32_t InstQuadIndex::find_held(int64_t cell, uint32_t limit) const {
  if (cellCache.empty() || cell == kEmpty) return kNone;
  const size_t mask = cellCache.size() - 1;
  for (size_t i = cell_hash(cell, cacheShift);; i = (i + 1) & mask) {
    const Slot& slot = cellCache[i];
    if (slot.cell == kEmpty) return kNone;
    if (slot.cell == cell)
      return slot.position < limit && slot.position < cachedTo.load(std::memory_order_relaxed)
                 ? slot.position
                 : kNone;
  }
}

// Takes the lock itself, so a thread that already holds this index must call `find_held` instead.
// `live` ignores the active snapshot.
uint32_t InstQuadIndex::find(int64_t cell, bool live) {
  const auto held = hold();
  return find_held(cell, live ? idxStorage.count() : visible());
}

// Does not look for an existing entry; `append_item` does that first. The storage assigns the
// position that the tree then records for the cell.
uint32_t InstQuadIndex::append(int64_t cell) {
  const uint32_t p = idxStorage.append(cell);
  if (p == kNone) return ACE_ERROR("idxStorage.append(cell)", -1, kNone);
  if (idxTree.insert(cell, p) == kNone)
    return ACE_ERROR("idxTree.insert(cell, position)", -1, kNone);
  return p;
}

// Returns -1 past the visible positions, which `point_at` recognises by its sign.
int64_t InstQuadIndex::cell_at(uint32_t position) {
  return position < visible() ? idxStorage.get(position) : -1;
}

void InstQuadIndex::trace(const char* operation, uint32_t value) const {
  if (ace_instant_verbose())
    AceReporter::use_default()->printf("[IU_VERBOSE] %s InstQuadIndex::numItems = %u\n", operation,
                                       value);
}

// The return value is the number of integers written, which the extension adds up over its parts.
int InstQuadIndex::create_snapshot(SnapshotIter* iter) const {
  const uint32_t n = idxStorage.count();
  iter->append(n);
  trace("Create", n);
  return 1;
}

int InstQuadIndex::activate_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  numItems = iter->fetch();
  trace("Activate", numItems);
  return 1;
}

int InstQuadIndex::release_snapshot() {
  numItems = kNone;
  trace("Release", numItems);
  return 0;
}

int InstQuadIndex::clean_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  // `fetch` runs even when tracing is off, so the iterator still moves past this index's number.
  trace("Clean", iter->fetch());
  return 1;
}

// --- DimeQuadTreeInstantExt ---------------------------------------------------------------------

DimeQuadTreeInstantExt::DimeQuadTreeInstantExt(const Setup& setup)
    : mapMem(setup.mem),
      leafIndex(setup.mem),
      leafCount(setup.leaf_count),
      nodeIndex(setup.mem),
      hitList(setup.mem, setup.leaf_count),
      revInfo(setup.reverse ? std::make_unique<AceFileMapArray<uint32_t>>(
                                  setup.mem, InstQuadIndex::kBlock, kNone)
                            : nullptr),
      firstLeaf(dime_cell::first_of_level(setup.depth - 1)),
      firstBaseId(setup.first_base_id),
      level(setup.depth - 1) {}

DimeQuadTreeInstantExt::~DimeQuadTreeInstantExt() = default;

int DimeQuadTreeInstantExt::create() {
  if (leafIndex.create() != 0) return ACE_ERROR("leafIndex.create()", -1, -1);
  if (nodeIndex.create() != 0) return ACE_ERROR("nodeIndex.create()", -1, -1);
  if (hitList.create() != 0) return ACE_ERROR("hitList.create()", -1, -1);
  if (revInfo && revInfo->create() != 0) return ACE_ERROR("revInfo->create()", -1, -1);
  // The root is always there, so every ancestor walk ends at it.
  if (nodeIndex.append(0) == kNone) return ACE_ERROR("nodeIndex.append(0)", -1, -1);
  return 0;
}

int DimeQuadTreeInstantExt::load() {
  if (leafIndex.load() != 0) return ACE_ERROR("leafIndex.load()", -1, -1);
  if (nodeIndex.load() != 0) return ACE_ERROR("nodeIndex.load()", -1, -1);
  if (hitList.load() != 0) return ACE_ERROR("hitList.load()", -1, -1);
  if (revInfo && revInfo->load() != 0) return ACE_ERROR("revInfo->load()", -1, -1);
  return 0;
}

int DimeQuadTreeInstantExt::set_from_limit(unsigned int first) {
  hitList.set_from_limit(first);
  return 0;
}

int DimeQuadTreeInstantExt::append_item(uint32_t record, int64_t cell) {
  if (!mapMem || !mapMem->holds_writer_lock())
    return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  // A cell from another level would break the walk, which tells leaves from inner cells by number
  // alone. At level 2 the valid cells are 5 to 20.
  if (level < 0 || cell < firstLeaf || cell >= dime_cell::first_of_level(level + 1))
    return ACE_ERROR("cell on the leaf level", level, -1);
  // The reverse map is indexed by `record - firstBaseId`, which would wrap for a smaller record.
  if (record < firstBaseId) return ACE_ERROR("record >= firstBaseId", -1, -1);
  // The writer looks at everything published: a cell its own snapshot hides is still stored.
  uint32_t p = leafIndex.find(cell, /*live=*/true);
  if (p == kNone) {
    // Ancestors before the leaf: a writer that dies in between leaves an inner cell without
    // children, never a leaf that no search reaches.
    for (int64_t a = dime_cell::parent(cell); a > 0; a = dime_cell::parent(a)) {
      if (nodeIndex.find(a, /*live=*/true) != kNone) break;
      if (nodeIndex.append(a) == kNone) return ACE_ERROR("nodeIndex.append(ancestor)", -1, -1);
    }
    p = leafIndex.append(cell);
    if (p == kNone) return ACE_ERROR("leafIndex.append(cell)", -1, -1);
  }
  // Summed in 64 bits because 32 would wrap: 4294967000 static items plus position 300 would
  // become item 4, a static one. kNone is refused too, since the reverse map uses it for "no
  // item".
  const uint64_t item64 = uint64_t{leafCount} + p;
  if (item64 >= kNone) return ACE_ERROR("item within 32 bits", -1, -1);
  const uint32_t item = static_cast<uint32_t>(item64);
  // A pair held already repeats an append whose writer died.
  if (!hitList.holds(item, record) && hitList.append(item, record) != 0)
    return ACE_ERROR("hitList.append(item, record)", -1, -1);
  // One slot per record: with a first record of 1000, record 1003 uses slot 3.
  if (revInfo && revInfo->set(record - firstBaseId, item) != 0)
    return ACE_ERROR("revInfo->set(record, item)", -1, -1);
  return 0;
}

int DimeQuadTreeInstantExt::find(TeraResult* result, const DimeBox& query, double sigma,
                                 int hit_circle, const DimeCord& zero, const DimeCord& unit) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  if (level < 0 || leafIndex.visible() == 0) return 0;
  // Copied because `normalize` turns the raw box into grid cells in place, the unit in which
  // separations are measured.
  DimeBox box = query;
  box.normalize(zero, unit);
  AceAttach* arena = &result->arena.arena;
  // Both maps held for the whole walk; the limits are those of the active snapshot.
  const auto leaves_held = leafIndex.hold();
  // Taken after the leaves: the writer appends missing ancestors before their leaf, so this later
  // look includes those it added for a leaf already in the table.
  const auto nodes_held = nodeIndex.hold();
  const uint32_t leaf_limit = leafIndex.visible(), node_limit = nodeIndex.visible();
  DynHeap<DimeQuadTree::QuadWalker, WalkerOrder> heap(WalkerOrder{}, 16);
  // The root enters with separation 0, a lower bound for all points below it.
  heap.insert({0, 0});
  while (heap.count > 0) {
    const DimeQuadTree::QuadWalker walker = heap.fetch_min();
    const int q = DimeCord::dist2cred(static_cast<double>(walker.sep), sigma, hit_circle);
    // Every walker left is at least as far away.
    if (!result->accept(q)) break;
    const int64_t cell = walker.index;
    if (cell < firstLeaf) {
      // Children are computed, never read: the walk only descends and ends at the leaves.
      const bool inner = 4 * cell + 1 < firstLeaf;
      const InstQuadIndex& index = inner ? nodeIndex : leafIndex;
      const uint32_t limit = inner ? node_limit : leaf_limit;
      for (int64_t child = 4 * cell + 1; child <= 4 * cell + 4; ++child)
        if (index.find_held(child, limit) != kNone)
          heap.insert({child, cell_sep(child, level, box)});
      continue;
    }
    // A walker carries the cell but not its position, so the position is looked up again, with the
    // same limit.
    const uint32_t p = leafIndex.find_held(cell, leaf_limit);
    if (p == kNone) continue;
    uint32_t* ids = nullptr;
    const int n = hitList.get_forward(leafCount + p, &ids, arena);
    // A leaf whose records are not visible yet gives no candidate.
    if (n <= 0 || !ids) continue;
    DimeCord point;
    point.set(cell);
    // Turns the grid point back into raw coordinates, so the candidate's text is the cell's corner
    // and not the exact value that was added.
    point.scale(zero, unit);
    result->add(q, new TeraCand(n, ids, point.print(arena)));
  }
  return 0;
}

// -1 when no reverse map is kept, the record precedes the increment, or its leaf is hidden by the
// snapshot. Testing `item < leafCount` first keeps the subtraction from wrapping.
int64_t DimeQuadTreeInstantExt::get_item_id(uint32_t record) {
  if (!revInfo || record < firstBaseId) return -1;
  const uint32_t item = revInfo->get(record - firstBaseId);
  if (item == kNone || item < leafCount || item - leafCount >= leafIndex.visible()) return -1;
  return item;
}

int DimeQuadTreeInstantExt::records_of(uint32_t item, uint32_t** ids, AceAttach* arena) {
  return hitList.get_forward(item, ids, arena);
}

bool DimeQuadTreeInstantExt::point_of(uint32_t record, DimeCord* cell) {
  const int64_t item = get_item_id(record);
  return item >= 0 && point_at(static_cast<uint32_t>(item - leafCount), cell);
}

int DimeQuadTreeInstantExt::get_items(uint32_t record, uint32_t** items, AceAttach* arena) {
  const int64_t item = get_item_id(record);
  if (item < 0) return 0;
  return dime_one_item(static_cast<uint32_t>(item), items, arena);
}

// `item` counts from 0 within the extension, unlike the numbers `get_items` returns: with 500
// static items, item 503 is asked for here as 3.
bool DimeQuadTreeInstantExt::point_at(uint32_t item, DimeCord* cell) {
  const int64_t c = leafIndex.cell_at(item);
  if (c < 0) return false;
  cell->set(c);
  return true;
}

int DimeQuadTreeInstantExt::get_num_items() {
  return static_cast<int>(leafIndex.visible());
}

// --- snapshots ----------------------------------------------------------------------------------

uint32_t DimeQuadTreeInstantExt::snapshot_len() const {
  // The 2 stands for the counts of the leaf and node indexes. The reverse map adds nothing,
  // because `get_item_id` checks its entries against the visible leaves.
  return 2 + hitList.snapshot_len();
}

int DimeQuadTreeInstantExt::create_snapshot(SnapshotIter* iter) const {
  return leafIndex.create_snapshot(iter) + nodeIndex.create_snapshot(iter) +
         hitList.create_snapshot(iter);
}

int DimeQuadTreeInstantExt::activate_snapshot(SnapshotIter* iter) {
  return leafIndex.activate_snapshot(iter) + nodeIndex.activate_snapshot(iter) +
         hitList.activate_snapshot(iter);
}

int DimeQuadTreeInstantExt::release_snapshot() {
  if (leafIndex.release_snapshot() < 0) return ACE_ERROR("leafIndex.release_snapshot()", -1, -1);
  if (nodeIndex.release_snapshot() < 0) return ACE_ERROR("nodeIndex.release_snapshot()", -1, -1);
  if (hitList.release_snapshot() < 0) return ACE_ERROR("hitList.release_snapshot()", -1, -1);
  return 0;
}

int DimeQuadTreeInstantExt::clean_snapshot(SnapshotIter* iter) {
  return leafIndex.clean_snapshot(iter) + nodeIndex.clean_snapshot(iter) +
         hitList.clean_snapshot(iter);
}
