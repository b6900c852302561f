/*
 * Sorts pointer arrays by comparison or small integer key, sorts id arrays by chained radix keys,
 * searches ascending ranges, maintains union-find arrays and drops duplicate ids. The pointer
 * quicksorts share one template, and the searches adapt ace_bin_search_by to different element
 * types. RadixSort builds a phase chain in its arena; lim_sort then takes one scratch array and
 * int_sort descends byte by byte, then key by key, into buckets that overlap the requested window.
 * Keys must be added before sorting, since without a phase the ids stay as they are.
 */
#include "kernel/ace/ace_sort.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_time_analysis.h"

namespace {

// Recursing only into the part that is not larger keeps the depth logarithmic in n. Each round
// removes at least the pivot, so the loop ends even when one part is empty.
template <class Cmp>
void sort_pointers(void** a, int64_t n, Cmp cmp) {
  auto before = [&](const void* x, const void* y) { return cmp(x, y) < 0; };
  auto equal = [&](const void* x, const void* y) { return cmp(x, y) == 0; };
  while (n > 6) {
    int64_t i, k;
    // The remainder is always a valid index and depends on n alone: for n = 10 the pivot is
    // element 7.
    ace_sort_detail::partition(a, n, 1346245787 % n, before, equal, &i, &k);
    // The smaller part recursively, the larger in the loop; on a tie the right part recurses.
    int64_t right = n - k;
    if (i < right) {
      sort_pointers(a, i, cmp);
      a += k;
      n = right;
    } else {
      sort_pointers(a + k, right, cmp);
      n = i;
    }
  }
  if (n >= 2) ace_sort_detail::insertion(a, n, before);
}

}  // namespace

int qsortp(void** array, unsigned count, AcePtrCmp cmp) {
  sort_pointers(array, count, cmp);
  return 0;
}

int qsorta(void** array, unsigned count, AcePtrCtxCmp cmp, void* context) {
  sort_pointers(array, count, [&](const void* x, const void* y) { return cmp(x, y, context); });
  return 0;
}

// Each key is computed once and checked during counting, before the array is written, so a bad key
// leaves the order intact.
int ace_bucket_sort(void** array, int64_t count, int64_t n, int (*key)(void*)) {
  if (count <= 0) return 0;
  AceAttach scratch;
  auto* ends = scratch.calloc_array<int64_t>(n + 1);
  auto* keys = scratch.alloc_array<int64_t>(count);
  for (int64_t i = 0; i < count; ++i) {
    int k = key(array[i]);
    if (k < 0 || k > n) return -1;
    keys[i] = k;
    ++ends[k];
  }
  // Running sums turn counts into bucket ends: counts 2, 1, 3 become 2, 3, 6. The pre-decrement
  // below then fills key 2 at positions 5, 4, 3, which reverses equal keys.
  for (int64_t b = 1; b <= n; ++b) ends[b] += ends[b - 1];
  auto** out = scratch.alloc_array<void*>(count);
  for (int64_t i = 0; i < count; ++i) out[--ends[keys[i]]] = array[i];
  std::memcpy(array, out, static_cast<size_t>(count) * sizeof(void*));
  return 0;
}

int64_t ace_bin_search(int64_t key, const int64_t* array, int64_t count) {
  return ace_bin_search_by(0, count, [&](int64_t m) { return cmpI(key, array[m]); });
}

int ace_bin_search(const char* key, char** array, int lo, int hi) {
  return static_cast<int>(ace_bin_search_by(lo, hi, [&](int64_t m) {
    int c = std::strcmp(key, array[m]);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
  }));
}

int64_t ace_bin_search(const void* key, void** array, unsigned lo, unsigned hi,
                       int (*cmp)(const void*, const void*)) {
  return ace_bin_search_by(lo, hi, [&](int64_t m) { return cmp(key, array[m]); });
}

int64_t ace_bin_search(const void* key, const void* base, unsigned lo, unsigned hi,
                       unsigned element_size, int (*cmp)(const void*, const void*)) {
  const char* bytes = static_cast<const char*>(base);
  return ace_bin_search_by(
      lo, hi, [&](int64_t m) { return cmp(key, bytes + static_cast<int64_t>(element_size) * m); });
}

RadixSortPhase::RadixSortPhase(int32_t (*key_fn)(int32_t, void*), void* ctx, int32_t largest,
                               int desc)
    : shift(calculate_init_shift(largest)), descending(desc), key(key_fn), context(ctx) {}

RadixSortPhase::RadixSortPhase(const SortKey& k, int desc)
    : RadixSortPhase(k.key, k.context, k.largest, desc) {}

// Copies the chain recursively. XOR means a descending key copied with desc = 1 becomes ascending,
// so a whole ordering can be reversed at once.
RadixSortPhase::RadixSortPhase(const RadixSortPhase& other, int desc, AceAttach* arena)
    : shift(other.shift),
      descending(other.descending ^ desc),
      key(other.key),
      context(other.context) {
  if (other.next) next = new (arena) RadixSortPhase(*other.next, desc, arena);
}

// Picks the highest byte that can be nonzero, so small keys skip empty passes: 255 gives 0, 256
// gives 8 and 70000 gives 16. Bytes above the chosen shift are never examined, so a key must not
// exceed its declared largest.
int32_t RadixSortPhase::calculate_init_shift(int32_t largest) {
  if (largest > 0xFFFFFF) return 24;
  if (largest >= 0x10000) return 16;
  if (largest > 255) return 8;
  return 0;
}

int RadixSortPhase::add_key(const SortKey& k, int desc, AceAttach* arena) {
  RadixSortPhase* last = this;
  while (last->next) last = last->next;
  last->next = new (arena) RadixSortPhase(k, desc);
  return 0;
}

int RadixSortPhase::add_key_chain(const RadixSortPhase& other, int desc, AceAttach* arena) {
  RadixSortPhase* last = this;
  while (last->next) last = last->next;
  // The copy is finished before it is linked, so appending a chain to itself doubles it instead of
  // following its own new tail.
  last->next = new (arena) RadixSortPhase(other, desc, arena);
  return 0;
}

int64_t RadixSortPhase::int_sort(int32_t* ids, int64_t count, int64_t lo, int64_t hi,
                                 int32_t byte_shift, int32_t* scratch, int depth) const {
  // The two outer passes are timed as one section each.
  TimerScope section;
  if (depth <= 1) {
    time_analysis_open("RADIX_SORT", 0, 0, 1);
    section.flag = 1;
  }
  // The byte after this one: lower in the same key, else the next key's first.
  const RadixSortPhase* next_phase = this;
  int32_t next_shift = byte_shift - 8;
  if (byte_shift < 8) {
    next_phase = next;
    next_shift = next ? next->shift : 0;
  }
  // XOR with 0xFF mirrors the byte order for descending keys: byte 3 lands in bucket 252, byte 252
  // in bucket 3.
  const uint32_t flip = descending ? 0xFF : 0;
  int64_t counts[256] = {};
  for (int64_t i = 0; i < count; ++i) {
    uint32_t b = ((static_cast<uint32_t>(key(ids[i], context) >> byte_shift)) & 0xFF) ^ flip;
    ++counts[b];
  }
  int used = 0;
  for (int64_t c : counts) used += c != 0;
  // When all ids share this byte nothing needs to move, so the next byte handles the same range
  // with unchanged limits.
  if (used <= 1) {
    if (next_phase) next_phase->int_sort(ids, count, lo, hi, next_shift, scratch, depth + 1);
    return count;
  }
  int64_t ends[256];
  int64_t sum = 0;
  for (int b = 0; b < 256; ++b) ends[b] = sum += counts[b];
  int64_t starts[256];
  for (int b = 0; b < 256; ++b) starts[b] = ends[b] - counts[b];
  for (int64_t i = 0; i < count; ++i) {
    // The key function runs again here and must return what it did while counting, or the ids
    // would overrun their buckets.
    uint32_t b = ((static_cast<uint32_t>(key(ids[i], context) >> byte_shift)) & 0xFF) ^ flip;
    scratch[--ends[b]] = ids[i];
  }
  std::memcpy(ids, scratch, static_cast<size_t>(count) * sizeof(int32_t));
  if (!next_phase) return count;
  for (int b = 0; b < 256; ++b) {
    int64_t start = starts[b], size = counts[b];
    // Starts ascend, so no later bucket can reach the window either.
    if (start >= hi) break;
    if (size < 2 || start + size <= lo) continue;
    // Limits become relative to the bucket: start 10, size 5 and window 12..20 give 2..5. Scratch
    // moves by the same offset, so it needs no more room than the original count.
    next_phase->int_sort(ids + start, size, std::max<int64_t>(lo - start, 0),
                         std::min<int64_t>(hi - start, size), next_shift, scratch + start,
                         depth + 1);
  }
  return count;
}

int RadixSort::add_key(const SortKey& key, int descending) {
  if (!first_)
    first_ = new (&arena_) RadixSortPhase(key, descending);
  else
    first_->add_key(key, descending, &arena_);
  return 0;
}

int RadixSort::add_key_chain(const RadixSort& other, int descending) {
  if (!other.first_) return 0;
  if (!first_)
    first_ = new (&arena_) RadixSortPhase(*other.first_, descending, &arena_);
  else
    first_->add_key_chain(*other.first_, descending, &arena_);
  return 0;
}

int64_t RadixSort::lim_sort(int32_t* ids, int64_t count, int64_t lo, int64_t hi) {
  if (!first_ || count <= 0) return count;
  int32_t* scratch = arena_.alloc_array<int32_t>(count);
  return first_->int_sort(ids, count, lo, hi, first_->shift, scratch, 0);
}

// Follows parents without shortening the path, so the array is left unchanged.
int us_find(int32_t* array, int32_t element) {
  while (array[element] != 0) element = array[element] - 1;
  return element;
}

int us_union(int32_t* array, int32_t a, int32_t b) {
  int32_t ra = us_find(array, a), rb = us_find(array, b);
  if (ra == rb) return 0;
  // Hangs a's root below b's: joining roots 2 and 5 stores 6 at index 2.
  array[ra] = rb + 1;
  return 1;
}

int32_t* us_init(int32_t n) {
  // Filling every byte with 0xFF makes each entry -1, a root of weight 1.
  return static_cast<int32_t*>(ace_alloc(static_cast<unsigned long>(n) * sizeof(int32_t), 0xFF));
}

// The first walk finds the root and the second points every element on the path straight at it, so
// later lookups are short.
int32_t us_find_count(int32_t* array, int32_t element) {
  int32_t root = element;
  while (array[root] >= 0) root = array[root];
  while (array[element] >= 0) {
    int32_t parent = array[element];
    array[element] = root;
    element = parent;
  }
  return root;
}

int us_union_count(int32_t* array, int32_t a, int32_t b, int32_t weight) {
  int32_t ra = us_find_count(array, a), rb = us_find_count(array, b);
  if (ra == rb) {
    // Within one set the weight is still added: -5 with weight 2 becomes -7.
    array[ra] -= weight;
    return 0;
  }
  int32_t root = std::min(ra, rb), other = std::max(ra, rb);
  // Both weights are read before the losing root is overwritten with its parent: -3 and -4 with
  // weight 1 give -8.
  array[root] = array[ra] + array[rb] - weight;
  array[other] = root;
  return 1;
}

// Compacts in place and compares neighbours only, so equal ids must be adjacent, as in a sorted
// list.
int dedup(uint32_t* ids, int count) {
  if (count <= 0) return 0;
  int kept = 1;
  for (int i = 1; i < count; ++i)
    if (ids[i] != ids[kept - 1]) ids[kept++] = ids[i];
  return kept;
}

// The destination needs room for count_a + count_b ids. Only pairs across the lists collapse: 1,
// 1, 3 merged with 1, 4 gives 1, 1, 3, 4.
int dedup_merge(uint32_t* dest, int count_a, const uint32_t* a, int count_b, const uint32_t* b) {
  int i = 0, j = 0, n = 0;
  while (i < count_a && j < count_b) {
    if (a[i] < b[j])
      dest[n++] = a[i++];
    else if (b[j] < a[i])
      dest[n++] = b[j++];
    else {
      dest[n++] = a[i++];
      ++j;
    }
  }
  while (i < count_a) dest[n++] = a[i++];
  while (j < count_b) dest[n++] = b[j++];
  return n;
}
