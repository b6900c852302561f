#include "kernel/ace/ace_file_map_index.h"

#include <atomic>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_magic.h"

namespace {

// The source under which the shared structures have always reported their loads.
constexpr const char* kSource = "kernel/ace/ace_filemap_struct";

char kEmpty[1] = {0};

}  // namespace

AceFileMapIndex::AceFileMapIndex(AceFileMapMem* memory)
    : mapMem(memory),
      strBuffer(memory, kCharBlock, 0),
      offsArray(memory, kOffsetBlock, kNone),
      searchTree(memory, this) {}

int AceFileMapIndex::create() {
  if (strBuffer.create() != 0) return ACE_ERROR("strBuffer.create()", -1, -1);
  if (offsArray.create() != 0) return ACE_ERROR("offsArray.create()", -1, -1);
  if (searchTree.create() != 0) return ACE_ERROR("searchTree.create()", -1, -1);
  auto* item = mapMem->create_item<AceFileMapIndexShare>();
  if (!item) return ACE_ERROR("sharedItem = mapMem->create_item<AceFileMapIndexShare>()", -1, -1);
  item->count = 0;
  std::atomic_ref<uint32_t>(item->signature)
      .store(static_cast<uint32_t>(magic_number(AceFileMapIndexShare::kTag)),
             std::memory_order_release);
  sharedItem = item;
  if (offsArray.append(0u) != 0) return ACE_ERROR("offsArray.append(0)", -1, -1);
  return 0;
}

int AceFileMapIndex::load() {
  if (strBuffer.load() != 0) return ace_error(kSource, 128, "strBuffer.load()", -1, -1);
  if (offsArray.load() != 0) return ace_error(kSource, 129, "offsArray.load()", -1, -1);
  if (searchTree.load() != 0) return ace_error(kSource, 130, "searchTree.load()", -1, -1);
  sharedItem = mapMem->attach_item<AceFileMapIndexShare>();
  if (!sharedItem)
    return ace_error(kSource, 131, "sharedItem = mapMem->attach_item<AceFileMapIndexShare>()", -1,
                     -1);
  return 0;
}

uint32_t AceFileMapIndex::count() const {
  if (!sharedItem) return 0;
  uint32_t n = std::atomic_ref<uint32_t>(sharedItem->count).load(std::memory_order_acquire);
  // The offsets hold one entry more than there are published strings; a larger count is damage.
  uint32_t offsets = offsArray.count();
  return offsets == 0 ? 0 : (n < offsets ? n : offsets - 1);
}

void AceFileMapIndex::publish_count(uint32_t n) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::atomic_ref<uint32_t>(sharedItem->count).store(n, std::memory_order_release);
}

bool AceFileMapIndex::extent(uint32_t id, uint32_t* start, uint32_t* length) {
  if (id == kNone) return false;
  uint32_t from = offsArray.get(id), to = offsArray.get(id + 1);
  if (from == kNone || to == kNone || to <= from || to > strBuffer.count()) return false;
  *start = from;
  *length = to - from;
  return true;
}

const char* AceFileMapIndex::get_string(uint32_t id, AceAttach* arena) {
  uint32_t start, length;
  if (!extent(id, &start, &length)) return kEmpty;
  const char* run = strBuffer.get(start, length);
  if (run && run[length - 1] == 0) return run;
  // Across a block boundary, or an entry whose last character is no NUL: a terminated copy.
  char* copy = static_cast<char*>(arena->alloc(length));
  uint32_t got = strBuffer.get(start, length, copy);
  copy[got ? got - 1 : 0] = 0;
  return copy;
}

const char* AceFileMapIndex::get_line(uint32_t id, AceAttach* arena) {
  if (id >= count()) return kEmpty;
  return get_string(id, arena);
}

char* AceFileMapIndex::get_string_copy(uint32_t id, AceAttach* arena) {
  uint32_t start, length;
  if (!extent(id, &start, &length)) return arena->attach("");
  char* copy = static_cast<char*>(arena->alloc(length));
  uint32_t got = strBuffer.get(start, length, copy);
  copy[got ? got - 1 : 0] = 0;
  return copy;
}

char* AceFileMapIndex::get_line_copy(uint32_t id, AceAttach* arena) {
  if (id >= count()) return arena->attach("");
  return get_string_copy(id, arena);
}

int AceFileMapIndex::cmp(const char* s, uint32_t id) {
  // In place unless the string crosses a block: the arena then holds the one copy.
  AceAttach local;
  return std::strcmp(s, get_string(id, &local));
}

int AceFileMapIndex::cmp(uint32_t a, uint32_t b) {
  AceAttach local;
  return std::strcmp(get_string(a, &local), get_string(b, &local));
}

int AceFileMapIndex::recover() {
  if (!sharedItem) return ACE_ERROR("sharedItem != nullptr", -1, -1);
  uint32_t published = std::atomic_ref<uint32_t>(sharedItem->count).load(std::memory_order_acquire);
  uint32_t offsets = offsArray.count();
  if (offsets == published + 1) return 0;
  // Its end offset was stored after all its characters: the string is whole, and only the
  // tree and the count may be missing. The insert finds the node if the dead writer linked it.
  if (offsets == published + 2) {
    AceAttach local;
    uint32_t start, length;
    if (!extent(published, &start, &length)) return ACE_ERROR("extent(pending string)", -1, -1);
    const char* pending = get_string(published, &local);
    // A string that search cannot find is never published: with a damaged tree it stays
    // pending, and every append refuses, until the tree takes it.
    if (searchTree.insert(pending, published) == kNone)
      return ACE_ERROR("searchTree.insert(pending, published)", -1, -1);
    // The dead writer may have stopped between linking and rebalancing.
    searchTree.repair(pending);
    publish_count(published + 1);
    return 0;
  }
  return ACE_ERROR("offsArray.count() == string count + 1", -1, -1);
}

uint32_t AceFileMapIndex::append(const char* s) {
  if (!s) return ACE_ERROR("s != nullptr", -1, kNone);
  if (!sharedItem) return ACE_ERROR("sharedItem != nullptr", -1, kNone);
  if (recover() != 0) return ACE_ERROR("recover()", -1, kNone);
  uint32_t id = std::atomic_ref<uint32_t>(sharedItem->count).load(std::memory_order_acquire);
  // The string starts where the last published one ends: characters that a dead writer left
  // behind unpublished are written over.
  uint32_t start = offsArray.get(id);
  size_t n = std::strlen(s) + 1;
  if (start == kNone || n >= kNone - start)
    return ACE_ERROR("start + length < 2^32 - 1", -1, kNone);
  // A damaged end would send the characters far beyond those that exist.
  if (start > strBuffer.count()) return ACE_ERROR("start <= strBuffer.count()", -1, kNone);
  if (strBuffer.set(start, s, static_cast<uint32_t>(n)) != 0)
    return ACE_ERROR("strBuffer.set(start, s, n)", -1, kNone);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint32_t end = start + static_cast<uint32_t>(n);
  if (offsArray.set(id + 1, end) != 0) return ACE_ERROR("offsArray.set(id + 1, end)", -1, kNone);
  // A string that search could not find is not published (it stays pending, see recover).
  if (searchTree.insert(s, id) == kNone) return ACE_ERROR("searchTree.insert(s, id)", -1, kNone);
  publish_count(id + 1);
  return id;
}

uint32_t AceFileMapIndex::search(const char* s) {
  if (!s) return kNone;
  uint32_t id = searchTree.lookup(s);
  return id < count() ? id : kNone;
}

uint32_t AceFileMapIndex::search_unsorted(const char* s) {
  if (!s) return kNone;
  uint32_t n = count();
  AceAttach local;
  for (uint32_t id = 0; id < n; ++id)
    if (std::strcmp(get_string(id, &local), s) == 0) return id;
  return kNone;
}
