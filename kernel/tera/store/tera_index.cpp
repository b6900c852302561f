/*
 * Turns ids into strings held in one byte heap, and edits, sorts, searches, saves and loads that
 * heap. A read goes from the id to its block's slot, through `position_of` to a heap position, and
 * from there either straight to plain text or through a `BitSource` that `compHandle` decodes.
 * `update` adds text through `append`, which may call `realign` and so rewrite each slot in use.
 * Searching needs a collation, which `resort` or `read` sets and `reorder` drops. `blockSize`,
 * `intAligned` and `compHandle` decide how slots and heap are understood, so they have to change
 * together with them.
 */
#include "kernel/tera/store/tera_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_sort.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/text/tera_collation.h"

ACE_MAGIC_FACTORY(TeraIndex, "TIDX");

TeraIndex::TeraIndex(int slots, long long heap) {
  init(slots, heap);
}

TeraIndex::~TeraIndex() {
  clean();
}

// Widening `v` before the multiplication matters: a setting of 3000000 gives 3072000000 bytes,
// more than a 32-bit int holds. Zero or a negative setting selects 0xFFFFFFFF, the largest
// position that an undivided slot can store.
int64_t TeraIndex::align_threshold() {
  ACE_TRACE(kb, "INDEX_ALIGN_THRESHOLD_KB");
  int32_t v = AceTracer::load(kb);
  return v > 0 ? int64_t{v} * 1024 : int64_t{0xFFFFFFFF};
}

// The arguments reserve capacity only: `numEntry` and `bufferUsed` stay 0, so each id still reads
// as absent and the first `append` writes at heap byte 0.
int TeraIndex::init(int slots, long long heap) {
  clean();
  if (slots > 0) {
    entryStart.allocate(slots, true);
    maxEntry = static_cast<uint32_t>(slots);
  }
  if (heap > 0) {
    entryBuffer.allocate(heap);
    entryBuffer[0] = 0;
    bufferSize = heap;
  }
  return 0;
}

void TeraIndex::drop_collation() {
  if (collation) collation->destroy();
  collation = nullptr;
}

// The table takes ownership of `c` and destroys it in `drop_collation`, so the caller must not
// release it. Only the order's name and comparison change here; the slots are not sorted.
void TeraIndex::set_collation(TeraCollation* c) {
  drop_collation();
  collation = c;
}

int TeraIndex::clean() {
  entryStart.reset();
  entryBuffer.reset();
  drop_collation();
  compHandle.reset();
  numEntry = maxEntry = 0;
  bufferSize = bufferUsed = 0;
  heapMode = isMapped = 0;
  intAligned = 0;
  // Back to 1 and not 0, because `num_blocks` and each id lookup divide by it, even in an empty
  // table.
  blockSize = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

const char* TeraIndex::plain_at(int64_t pos) const {
  // The bound is `bufferUsed`, not `bufferSize`: bytes past the used part are spare capacity that
  // no string occupies.
  return pos >= 0 && pos < bufferUsed ? entryBuffer + pos : "";
}

int TeraIndex::block_strings(uint32_t block, const char** out, AceAttach* arena) const {
  uint32_t first = block * blockSize;
  // The last block may be short: with 10 strings in blocks of 4, block 2 starts at id 8 and holds
  // 2. The caller must pass a block below `num_blocks()`, or the subtraction wraps around.
  int count = static_cast<int>(std::min<uint32_t>(blockSize, numEntry - first));
  int64_t pos = position_of(entryStart[block]);
  if (!compHandle) {
    for (int k = 0; k < count; ++k) {
      const char* s = plain_at(pos);
      out[k] = s;
      // Only the first string of a block has a slot, so the others are found by stepping over each
      // string and its NUL. Should the walk reach the end of the used heap, the remaining strings
      // read "".
      pos += static_cast<int64_t>(std::strlen(s)) + 1;
    }
    return count;
  }
  // The strings of a block form one bit stream, so a single source is opened before the loop and
  // each decode continues where the last one stopped. The clamp keeps the source's length from
  // going negative.
  BitSource source;
  source.open(entryBuffer + std::min(pos, bufferUsed), bufferUsed - std::min(pos, bufferUsed));
  for (int k = 0; k < count; ++k) {
    char* s = nullptr;
    if (compHandle->decode(&source, &s, arena) < 0 || !s) s = const_cast<char*>("");
    out[k] = s;
  }
  return count;
}

const char* TeraIndex::first_string(uint32_t block, AceAttach* arena) const {
  int64_t pos = position_of(entryStart[block]);
  if (!compHandle) return plain_at(pos);
  pos = std::min(pos, bufferUsed);
  BitSource source;
  source.open(entryBuffer + pos, bufferUsed - pos);
  char* s = nullptr;
  if (compHandle->decode(&source, &s, arena) < 0 || !s) return "";
  return s;
}

const char* TeraIndex::get_line(uint32_t id, AceAttach* arena) const {
  if (id >= numEntry) return nullptr;
  if (!compHandle && blockSize == 1) return plain_at(position_of(entryStart[id]));
  if (compHandle) {
    // A null from the copy means a null or undecodable entry here, since the id was already
    // checked. Mapping it to "" leaves null with one meaning for callers: the id is out of range.
    const char* s = get_line_copy(id, arena);
    return s ? s : "";
  }
  // 32 is 1 << `kMaxShift`, the largest block `read` accepts, so one block always fits.
  const char* strings[32];
  block_strings(id / blockSize, strings, arena);
  // The mask stands for id % `blockSize`, which holds only because block sizes are powers of two:
  // in blocks of 8, id 21 is string 21 & 7 = 5 of block 2.
  return strings[id & (blockSize - 1)];
}

char* TeraIndex::get_line_copy(uint32_t id, AceAttach* arena) const {
  if (id >= numEntry) return nullptr;
  if (!compHandle) return arena->attach(get_line(id, arena));
  int64_t pos = std::min(position_of(entryStart[id / blockSize]), bufferUsed);
  BitSource source;
  source.open(entryBuffer + pos, bufferUsed - pos);
  // The strings before the wanted one are passed over without being stored.
  for (uint32_t k = 0; k < (id & (blockSize - 1)); ++k)
    if (compHandle->skip(&source) < -1) return nullptr;
  char* s = nullptr;
  if (compHandle->decode(&source, &s, arena) < 0) s = nullptr;
  return s;
}

int TeraIndex::get_line_len(uint32_t id) const {
  if (id >= numEntry) return 0;
  // With one string per block the stream starts at the wanted string, so its length can be read
  // without decoding the text. Other layouts fetch the string into a scratch arena and measure it.
  if (compHandle && blockSize == 1) {
    int64_t pos = std::min(position_of(entryStart[id]), bufferUsed);
    BitSource source;
    source.open(entryBuffer + pos, bufferUsed - pos);
    int len = compHandle->length(&source);
    return len < 0 ? 0 : len;
  }
  AceAttach scratch;
  return static_cast<int>(std::strlen(get_line(id, &scratch)));
}

uint32_t TeraIndex::get_heap_pos(uint32_t id) const {
  if (id >= numEntry) return 0xFFFFFFFFu;
  if (blockSize == 1) return entryStart[id];
  // In blocks of 4, id 6 gives the slot of block 1 plus 2. The sum names the string but is not its
  // byte position, so it must not be used to read the heap.
  return entryStart[id / blockSize] + (id & (blockSize - 1));
}

int TeraIndex::get_block(uint32_t start, const char** strings, int n, AceAttach* arena) const {
  if (start >= numEntry) return -1;
  if (n <= 0) return 0;
  uint32_t m = std::min<uint32_t>(static_cast<uint32_t>(n), numEntry - start);
  uint32_t done = 0;
  // Whole blocks go straight into `strings`; a block cut by `start` or by `n` goes through
  // `local`, so no more than `n` pointers are written whatever block size the table has.
  const char* local[1u << kMaxShift];
  while (done < m) {
    const uint32_t id = start + done;
    const uint32_t block = id / blockSize;
    const uint32_t skip = id - block * blockSize;
    // `m` already ends at the last id, so a block taken here is a full one. With blocks of 4,
    // start 2 and n 7 in a table of 20: ids 2 and 3 come through `local`, ids 4 to 7 go straight
    // in, and id 8 comes through `local` again.
    if (skip == 0 && m - done >= blockSize) {
      done += static_cast<uint32_t>(block_strings(block, strings + done, arena));
      continue;
    }
    const uint32_t count = static_cast<uint32_t>(block_strings(block, local, arena));
    const uint32_t take = std::min(count - skip, m - done);
    std::copy(local + skip, local + skip + take, strings + done);
    done += take;
  }
  return static_cast<int>(m);
}

int TeraIndex::cmp(const char* a, const char* b, int limit) const {
  return collation ? collation->compare_sort(a, b, limit) : std::strcmp(a, b);
}

int TeraIndex::search_in(const char* text, int mode, int limit, bool interval) const {
  // Without a collation the order of the strings is unknown, so nothing is searched. This and an
  // empty table give -1 whatever the mode.
  if (!collation || !text || numEntry == 0) return -1;
  AceAttach scratch;
  auto compare = [&](const char* s) {
    return interval ? collation->compare_limit(text, s, limit)
                    : collation->compare_sort(text, s, limit);
  };
  // The last block whose first string is not above the text.
  int64_t lo = 0, hi = static_cast<int64_t>(num_blocks()) - 1, found = -1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    int c = compare(first_string(static_cast<uint32_t>(mid), &scratch));
    // Each probe may decode a string into the arena. Releasing it once compared keeps the memory
    // of the whole search at one string.
    scratch.release();
    if (c == 0) {
      found = mid;
      break;
    }
    if (c > 0) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // Before every string: the first string after the text is id 0.
  if (found < 0) return mode > 0 ? 0 : -1;
  uint32_t block = static_cast<uint32_t>(found);
  const char* strings[32];
  if (interval) {
    if (limit == 0)
      while (block > 0 && compare(first_string(block - 1, &scratch)) == 0) --block;
    // Equal strings can begin in the middle of the previous block, where its first string does not
    // show them. With blocks [a, b] and [b, c] and the text "b", the search lands on block 1; the
    // last string of block 0 is equal, so the scan starts there and returns id 1.
    if (blockSize > 1 && block > 0) {
      int count = block_strings(block - 1, strings, &scratch);
      if (compare(strings[count - 1]) == 0) --block;
    }
  }
  int count = block_strings(block, strings, &scratch);
  // `p` becomes the place of the first string above the text; if there is none it stays `count`,
  // the start of the next block. In block 1 of size 4 that gives id 8 for a positive mode and id 7
  // for a negative one.
  int p = count;
  for (int k = 0; k < count; ++k) {
    int c = compare(strings[k]);
    if (c == 0) return static_cast<int>(block * blockSize + k);
    if (c < 0) {
      p = k;
      break;
    }
  }
  if (mode == 0) return -1;
  return static_cast<int>(block * blockSize + p) - (mode < 0 ? 1 : 0);
}

int TeraIndex::search(const char* text, int mode, int limit) const {
  return search_in(text, mode, limit, false);
}

int TeraIndex::search_interval(const char* text, int mode, int limit) const {
  return search_in(text, mode, limit, true);
}

int TeraIndex::print(AceReporter* reporter) const {
  AceReporter* r = AceReporter::of(reporter);
  r->printf("NUM_STRINGS\t %u\n", numEntry);
  r->printf("NUM_BLOCS\t %u\n", num_blocks());
  r->printf("BUF_SIZE\t %lld\n", static_cast<long long>(bufferSize));
  r->printf("INT_ALIGNED\t %d\n", intAligned);
  if (compHandle) compHandle->print(r);
  r->printf("HEAP_MODE\t %d\n", heapMode);
  r->printf("SORT_MODE\t %s\n", collation ? collation->get_name() : "no collation");
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Changing

int TeraIndex::update(uint32_t id, const char* string, int length) {
  // A slot can be changed alone only when it stands for a single string, the heap is plain and the
  // memory belongs to the table.
  if (blockSize != 1 || compHandle || isMapped) return -1;
  if (id == 0xFFFFFFFFu) return ACE_ERROR("id < 0xFFFFFFFF", -1, -1);
  if (!string) string = "";
  if (length < 1) length = static_cast<int>(std::strlen(string));
  uint32_t from = numEntry;
  uint32_t old_slots = maxEntry;
  if (id >= maxEntry) {
    // One zeroed allocation however far the id jumps: untouched slots cost no memory.
    uint64_t grown = std::max<uint64_t>(uint64_t{maxEntry} * 2, uint64_t{id} + 1);
    grown = std::min<uint64_t>(grown, 0xFFFFFFFFu);
    AceOwnedArray<uint32_t> slots;
    try {
      slots.allocate(static_cast<int64_t>(grown), true);
    } catch (const std::bad_alloc&) {
      // Address space refused (a process under a memory cap): the table stays as it was.
      return ACE_ERROR("entryStart.allocate(id + 1)", static_cast<int>(id), -1);
    }
    if (numEntry) std::memcpy(slots.get(), entryStart.get(), sizeof(uint32_t) * numEntry);
    entryStart.swap(slots);
    maxEntry = static_cast<uint32_t>(grown);
  }
  if (id > from) {
    // Ids skipped over read "". Slot 0 does when the heap starts with an empty string (as it
    // does when the first string set skips ids), so a gap writes nothing; otherwise they share
    // one appended empty string.
    int64_t empty = bufferUsed > 0 && entryBuffer[0] == 0 ? 0 : append("", 0);
    if (empty < 0) return -1;
    // When the shared empty string is at slot value 0, freshly allocated slots already point to
    // it, and only slots that existed before need writing, as they may hold stale values. With 2
    // strings, 4 old slots and id 10, slots 2 and 3 are written and 4 to 9 are left alone.
    uint32_t written = empty ? id : std::min(id, old_slots);
    for (uint32_t k = from; k < written; ++k) entryStart[k] = static_cast<uint32_t>(empty);
    // Raised before the next `append`, because a `realign` there converts only the slots below
    // `numEntry`; the skipped ids would otherwise keep undivided positions. A failed append sets
    // the count back.
    numEntry = id;
  }
  int64_t slot = append(string, length);
  if (slot < 0) {
    numEntry = from;
    return -1;
  }
  entryStart[id] = static_cast<uint32_t>(slot);
  if (id >= numEntry) numEntry = id + 1;
  return 0;
}

int64_t TeraIndex::append(const char* string, int length) {
  int64_t need = int64_t{length} + 1;
  const int64_t threshold = buildAlign >= 0 ? buildAlign : align_threshold();
  // Checked before anything is written, while the existing positions still fit undivided slots.
  // Once `intAligned` is set the switch is never repeated.
  if (!intAligned && bufferUsed + need > threshold) {
    if (realign(need + 3) < 0) return -1;
  }
  // Aligned strings start at the next multiple of 4: with 5 bytes used the string goes to byte 8
  // and its slot value is 2.
  int64_t at = intAligned ? (bufferUsed + 3) / 4 * 4 : bufferUsed;
  while (bufferSize - at < need) {
    int64_t grow = std::max<int64_t>(10000, bufferSize / 4);
    AceOwnedArray<char> heap;
    heap.allocate(bufferSize + grow);
    if (bufferUsed) std::memcpy(heap.get(), entryBuffer.get(), static_cast<size_t>(bufferUsed));
    entryBuffer.swap(heap);
    bufferSize += grow;
  }
  if (at > bufferUsed)
    std::memset(entryBuffer + bufferUsed, 0, static_cast<size_t>(at - bufferUsed));
  std::memcpy(entryBuffer + at, string, static_cast<size_t>(length));
  entryBuffer[at + length] = 0;
  int64_t slot = intAligned ? at / 4 : at;
  // Refused before `bufferUsed` moves, so the bytes just written stay outside the used heap and
  // the next append overwrites them.
  if (slot > 0xFFFFFFFFLL) return ACE_ERROR("slot <= 0xFFFFFFFF", -1, -1);
  bufferUsed = at + need;
  return slot;
}

// Works on undivided positions throughout, so `intAligned` is set only at the end. Strings no slot
// refers to any more, such as those replaced by `update`, are not carried over. Heap order may
// change, which is harmless because slots are the only way in.
int TeraIndex::realign(int64_t extra) {
  // Equal positions stay shared.
  std::unordered_map<uint32_t, uint32_t> moved;
  int64_t size = 0;
  for (uint32_t i = 0; i < numEntry; ++i)
    if (moved.emplace(entryStart[i], 0).second)
      size += (static_cast<int64_t>(std::strlen(plain_at(entryStart[i]))) + 4) / 4 * 4;
  AceOwnedArray<char> heap;
  int64_t capacity = size + extra + 4;
  heap.allocate(capacity, true);
  int64_t at = 0;
  for (auto& [old, now] : moved) {
    const char* s = plain_at(old);
    size_t len = std::strlen(s);
    std::memcpy(heap + at, s, len + 1);
    now = static_cast<uint32_t>(at / 4);
    at += (static_cast<int64_t>(len) + 4) / 4 * 4;
  }
  for (uint32_t i = 0; i < numEntry; ++i) entryStart[i] = moved[entryStart[i]];
  entryBuffer.swap(heap);
  bufferSize = capacity;
  bufferUsed = at;
  intAligned = 1;
  return 0;
}

int TeraIndex::reorder(const uint32_t* new_ids) {
  if (blockSize != 1 || isMapped || !new_ids) return -1;
  // The new order is built aside, so a bad `new_ids` leaves the table untouched. Values below
  // `numEntry` without a repeat make a full permutation. For slots A, B, C and new ids 2, 0, 1 the
  // result is B, C, A; the heap itself does not move.
  std::vector<uint32_t> slots(numEntry);
  std::vector<char> seen(numEntry, 0);
  for (uint32_t i = 0; i < numEntry; ++i) {
    if (new_ids[i] >= numEntry || seen[new_ids[i]])
      return ACE_ERROR("permutation(new_ids)", -1, -1);
    seen[new_ids[i]] = 1;
    slots[new_ids[i]] = entryStart[i];
  }
  if (numEntry) std::memcpy(entryStart.get(), slots.data(), sizeof(uint32_t) * numEntry);
  // The strings no longer follow the old order, and a binary search under it would miss entries.
  drop_collation();
  return 0;
}

namespace {

struct SortContext {
  const TeraIndex* table;
  TeraCollation* collation;
};

// `a` and `b` are slot values, not ids, because the sort moves `entryStart` itself. That is why
// positions are worked out here instead of through `get_line`, whose slots are shifting during the
// sort.
int sort_cmp(uint32_t a, uint32_t b, const SortContext* c) {
  AceAttach scratch;
  const TeraIndex* t = c->table;
  // Slots are sorted in place; the strings are read through the heap positions.
  const char* x;
  const char* y;
  if (t->compHandle) {
    int64_t pa = t->intAligned ? int64_t{a} * 4 : a, pb = t->intAligned ? int64_t{b} * 4 : b;
    BitSource s1, s2;
    pa = std::min(pa, t->bufferUsed);
    pb = std::min(pb, t->bufferUsed);
    s1.open(t->entryBuffer + pa, t->bufferUsed - pa);
    s2.open(t->entryBuffer + pb, t->bufferUsed - pb);
    char* u = nullptr;
    char* v = nullptr;
    // The heap was walked at load: a string that still fails to decode sorts as empty.
    (void)t->compHandle->decode(&s1, &u, &scratch);
    (void)t->compHandle->decode(&s2, &v, &scratch);
    x = u ? u : "";
    y = v ? v : "";
  } else {
    int64_t pa = t->intAligned ? int64_t{a} * 4 : a, pb = t->intAligned ? int64_t{b} * 4 : b;
    x = pa < t->bufferUsed ? t->entryBuffer + pa : "";
    y = pb < t->bufferUsed ? t->entryBuffer + pb : "";
  }
  return c->collation->compare_sort(x, y, 0);
}

}  // namespace

int TeraIndex::resort(const char* collation_name) {
  const char* want = collation_name && *collation_name ? collation_name : "ascii";
  // Tested before the layout check, so a blocked or mapped table already under the wanted
  // collation succeeds, though it could not be sorted.
  if (collation && std::strcmp(collation->get_name(), want) == 0) return 0;
  if (blockSize != 1 || isMapped) return ACE_ERROR("blockSize == 1 && !isMapped", -1, -1);
  TeraCollation* made = TeraCollation::factory(collation_name);
  if (!made) return ACE_ERROR("new_col_facet = TeraCollation::factory(collation)", -1, -1);
  set_collation(made);
  SortContext context{this, made};
  if (numEntry > 1 && qsortta(entryStart.get(), numEntry, sort_cmp, &context) < 0)
    return ACE_ERROR("qsortta(entryStart, numEntry, sort_cmp, &arg)", -1, -1);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Persistence

int TeraIndex::check_coded_heap() {
  int32_t longest = 0;
  for (uint32_t b = 0; b < num_blocks(); ++b) {
    int64_t pos = position_of(entryStart[b]);
    BitSource source;
    source.open(entryBuffer + pos, bufferUsed - pos);
    uint32_t count = std::min(blockSize, numEntry - b * blockSize);
    for (uint32_t k = 0; k < count; ++k) {
      int len = compHandle->skip(&source);
      // -1 marks a null entry and is accepted; only lower values are failures. `longest` starts at
      // 0, so null entries cannot lower it.
      if (len < -1) return -1;
      longest = std::max(longest, len);
    }
  }
  compHandle->longest = longest;
  return 0;
}

int TeraIndex::save(AceFile* file) const {
  file->mem_open("String Table");
  file->mem_info("Number of entries: %d", static_cast<int>(numEntry));
  file->mem_info("Total heap size: %lld", static_cast<long long>(bufferSize));
  file->mem_info("intAligned: %d", intAligned);
  if (file->put_magic("TIDX") < 0) return ACE_ERROR("file->put_magic(\"TIDX\")", -1, -1);
  file->put_int(heapMode);
  file->put_int(numEntry);
  file->put_int(blockSize);
  // `bufferUsed` is stored and not `bufferSize`, so spare capacity stays out of the file and a
  // loaded heap is exactly full. `read` takes the fields in this same order.
  file->put_huge(static_cast<long long>(bufferUsed));
  file->put_int(compHandle ? 1 : 0);
  file->put_char(static_cast<char>(intAligned));
  file->mem_point("Huffman Compression");
  if (compHandle && compHandle->save(file) < 0) return ACE_ERROR("compHandle->save(file)", -1, -1);
  file->mem_point("String Pointers");
  file->write(int64_t{num_blocks()} * 4, entryStart.get(), 8);
  file->mem_point("String Buffer");
  file->write(bufferUsed, entryBuffer.get(), 8);
  file->put_string(collation ? collation->get_name() : nullptr);
  file->mem_close();
  return 0;
}

int TeraIndex::read(AceFile* file) {
  // Whatever the block holds, the old strings are gone: a failed load leaves an empty table.
  clean();
  int rc = file->get_magic("TIDX");
  if (rc != 0) return ACE_ERROR("file->get_magic(\"TIDX\")", -1, -1);
  try {
    int32_t mode = file->get_int();
    int32_t n = file->get_int();
    int32_t block = file->get_int();
    int64_t used = file->get_huge();
    int32_t compressed = file->get_int();
    int aligned = file->get_char() ? 1 : 0;
    // Zero would divide by zero in `num_blocks`, a size that is no power of two would break the id
    // masks, and more than 32 would overrun the pointer arrays of the readers.
    bool block_ok = block >= 1 && block <= 32 && (block & (block - 1)) == 0;
    if ((mode != 0 && mode != 1) || n < 0 || !block_ok || used < 0 || used > file->get_size() ||
        (compressed != 0 && compressed != 1) || (n > 0 && used == 0)) {
      clean();
      return ACE_ERROR("valid_header(heapMode, numEntry, blockSize, bufferUsed)", -1, -1);
    }
    heapMode = static_cast<uint32_t>(mode);
    // Count and block size have to be set before the arrays are read, because `num_blocks()` tells
    // how many slots the file holds: 10 strings in blocks of 4 have 3.
    numEntry = maxEntry = static_cast<uint32_t>(n);
    blockSize = static_cast<uint32_t>(block);
    intAligned = static_cast<uint8_t>(aligned);
    bufferSize = bufferUsed = used;
    if (compressed) {
      compHandle = std::make_unique<StringComp>();
      if (compHandle->read(file) < 0) {
        clean();
        return ACE_ERROR("compHandle->read(file)", -1, -1);
      }
    }
    if (entryStart.read(file, num_blocks()) < 0 || entryBuffer.read(file, used) < 0) {
      clean();
      return ACE_ERROR("file->read(entryStart, entryBuffer)", -1, -1);
    }
    // Every slot inside the heap; a plain heap ends with a NUL so no string runs past it.
    for (uint32_t b = 0; b < num_blocks(); ++b)
      if (position_of(entryStart[b]) >= used) {
        clean();
        return ACE_ERROR("entryStart[block] < bufferUsed", -1, -1);
      }
    if (!compHandle && used > 0 && entryBuffer[used - 1] != 0) {
      clean();
      return ACE_ERROR("entryBuffer[bufferUsed - 1] == 0", -1, -1);
    }
    // Comes after the slot check, since the walk opens each block at its slot and relies on the
    // position lying inside the heap.
    if (compHandle && check_coded_heap() < 0) {
      clean();
      return ACE_ERROR("check_coded_heap()", -1, -1);
    }
    char* name = file->get_string();
    // From here on `update`, `reorder` and any real sort refuse a mapped table, as its arrays
    // belong to the file's mapping.
    isMapped = file->is_mapped() ? 1 : 0;
    if (name) {
      TeraCollation* c = TeraCollation::factory(name);
      // Freed only after the factory has used it, and only when the file is not mapped; a mapped
      // file's string is not the table's to delete.
      if (!file->is_mapped()) delete[] name;
      if (!c) {
        clean();
        return ACE_ERROR("TeraCollation::factory(name)", -1, -1);
      }
      collation = c;
    }
  } catch (const AceException&) {
    // A short file throws halfway through, when counts may be set without their arrays, so
    // everything is reset before the failure is returned.
    clean();
    return ACE_ERROR("file->get_int()", -1, -1);
  }
  return 0;
}
