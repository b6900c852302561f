#include "kernel/ace/ace_idmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_block_index.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"

ACE_MAGIC_FACTORY(AceIdMap, "IDMAP");

namespace {

using List = AceBulk::List;

constexpr int64_t kSectionLimit = int64_t{1} << 32;
// Distinct lists the dedup tree collects at most. 16-bit entries number them up to 65534:
// 0xFFFF is the table's "none" and must never be a list's number.
constexpr int32_t kMaxDistinct = 65534;
constexpr int32_t kMaxTinyDistinct = 254;

int32_t cmp_lists(const List* a, const List* b) {
  return List::cmp_len(a, b);
}

uint64_t list_hash(const List* list) {
  uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(list->count)) * 0x9E3779B97F4A7C15ull;
  const uint32_t* ids = list->ids();
  for (int32_t i = 0; i < list->count; ++i) {
    h = (h ^ ids[i]) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return h ^ (h >> 32);
}

bool same_list(const List* a, const List* b) {
  return a->count == b->count &&
         std::memcmp(a->ids(), b->ids(), sizeof(uint32_t) * static_cast<size_t>(a->count)) == 0;
}

// The distinct lists among the first `n` of `lists` (null ones apart), numbered from 1 in
// `cmp_lists` order (shorter first, then by ids) into `distinct` (slot 0 stays null), and each
// key's number (0 for none) in `number_of`. False when there are more than kMaxDistinct. Found
// by hashing, then sorted once: a search tree over every key's list costs a comparison walk per
// key, and the numbers are the same.
bool number_distinct(const List* const* lists, uint64_t n, std::vector<uint32_t>* number_of,
                     std::vector<const List*>* distinct) {
  number_of->assign(n, 0);
  // Open addressing over indices into `found` (+1; 0 is an empty slot), at most half full.
  std::vector<const List*> found;
  std::vector<uint32_t> slots(1024, 0);
  size_t mask = slots.size() - 1;
  for (uint64_t k = 0; k < n; ++k) {
    const List* list = lists[k];
    if (!list) continue;
    size_t at = static_cast<size_t>(list_hash(list)) & mask;
    while (slots[at] && !same_list(found[slots[at] - 1], list)) at = (at + 1) & mask;
    if (!slots[at]) {
      if (found.size() >= static_cast<size_t>(kMaxDistinct)) return false;
      found.push_back(list);
      slots[at] = static_cast<uint32_t>(found.size());
      if (2 * found.size() > slots.size()) {
        slots.assign(2 * slots.size(), 0);
        mask = slots.size() - 1;
        for (size_t d = 0; d < found.size(); ++d) {
          size_t to = static_cast<size_t>(list_hash(found[d])) & mask;
          while (slots[to]) to = (to + 1) & mask;
          slots[to] = static_cast<uint32_t>(d + 1);
        }
        at = static_cast<size_t>(list_hash(list)) & mask;
        while (slots[at] != found.size()) at = (at + 1) & mask;
      }
    }
    (*number_of)[k] = slots[at];  // the index + 1 for now
  }
  std::vector<uint32_t> order(found.size());
  for (size_t d = 0; d < order.size(); ++d) order[d] = static_cast<uint32_t>(d);
  std::sort(order.begin(), order.end(),
            [&found](uint32_t a, uint32_t b) { return cmp_lists(found[a], found[b]) < 0; });
  std::vector<uint32_t> number(found.size() + 1, 0);
  distinct->assign(1, nullptr);
  for (uint32_t d : order) {
    distinct->push_back(found[d]);
    number[d + 1] = static_cast<uint32_t>(distinct->size() - 1);
  }
  for (uint32_t& x : *number_of) x = number[x];
  return true;
}

int list_count(const List* list) {
  return list ? list->count : 0;
}

void mem_count(AceFile* file, const char* format, long long n) {
  char label[80];
  snprintf(label, sizeof label, format, n);
  file->mem_point(label, 1);
}

// Closes the size-accounting section also when writing or reading throws.
struct MemSection {
  explicit MemSection(AceFile* f) : file(f) { file->mem_open("AceIdMap"); }
  ~MemSection() { file->mem_close(); }
  AceFile* file;
};

// Number of offset entries of a layout: one per side list, else one per slot, plus the end.
int64_t offset_entry_count(uint32_t flags, uint32_t slots, uint32_t side_keys) {
  if (!(flags & AceIdMap::kOffsets)) return 0;
  return static_cast<int64_t>(side_keys ? side_keys : slots) + 1;
}

// The sizes a layout is chosen by: the key space N, the ids T, the keys with ids J, the
// side lists (two ids or more) M1 and their ids T1, and the largest id V.
struct ListSizes {
  uint64_t N = 0, T = 0, J = 0, M1 = 0, T1 = 0;
  uint32_t V = 0;
  // Counts the non-empty list of key `k`, keys given ascending.
  void add(uint64_t k, const List* list) {
    const uint64_t c = static_cast<uint64_t>(list->count);
    N = k + 1;
    T += c;
    ++J;
    if (c >= 2) {
      ++M1;
      T1 += c;
    }
    const uint32_t* ids = list->ids();
    for (uint64_t i = 0; i < c; ++i) V = std::max(V, ids[i]);
  }
};

// The smallest layout for lists of these sizes, and its size in 32-bit words in *estimate;
// every comparison strict.
AceIdMap::Layout smallest_layout(const ListSizes& s, uint64_t* estimate) {
  const uint64_t dense = s.T + s.N, sparse = s.T + 2 * s.J, mixed = s.T1 + s.M1 + s.N,
                 sparse_mixed = s.T1 + s.M1 + 2 * s.J;
  const bool sparse_keys_pay = 2 * s.J < s.N;
  AceIdMap::Layout chosen = sparse_keys_pay ? AceIdMap::kSparse : AceIdMap::kDense;
  *estimate = sparse_keys_pay ? sparse : dense;
  // A single id at or above ~M1 would collide with the side-list codes.
  if (s.V < ~static_cast<uint32_t>(s.M1)) {
    if (sparse_mixed < *estimate && sparse_mixed < mixed) {
      chosen = AceIdMap::kSparseMixed;
      *estimate = sparse_mixed;
    } else if (mixed < *estimate) {
      chosen = AceIdMap::kMixed;
      *estimate = mixed;
    }
  }
  return chosen;
}

// The layout an IDMAP block's header gives by its flags `f`, and counts that fit it: numKeys
// `nk`, arraySize `as`, maxValue `mv`, numSideKeys `ns`, totalValues `tv`. 0; -1 after an
// error line naming the first rule broken.
int block_header_fits(uint32_t f, uint32_t nk, uint32_t as, uint32_t mv, uint32_t ns,
                      long long tv) {
  using M = AceIdMap;
  const uint32_t known = M::kSparseKeys | M::kPrimary | M::kOffsets | M::kDedup | M::kTinyDedup;
  if (f & ~known) return ACE_ERROR("IDMAP flags known", static_cast<int>(f), -1);
  if ((f & M::kDedup) && (f & M::kTinyDedup))
    return ACE_ERROR("one dedup table", static_cast<int>(f), -1);
  if (nk == 0) {
    if (f || as || mv || ns || tv) return ACE_ERROR("empty map without arrays", -1, -1);
  } else {
    bool sparse = f & M::kSparseKeys, primary = f & M::kPrimary, offsets = f & M::kOffsets;
    bool dedup = f & (M::kDedup | M::kTinyDedup);
    if (!primary && !offsets) return ACE_ERROR("offsets without primary entries", -1, -1);
    if (dedup && sparse) return ACE_ERROR("dedup only with dense or mixed layouts", -1, -1);
    if (dedup) {
      uint32_t most = (f & M::kTinyDedup) ? kMaxTinyDistinct + 1 : kMaxDistinct + 1;
      if (as < 1 || as > most) return ACE_ERROR("arraySize fits the dedup table", -1, -1);
    } else if (sparse) {
      if (as < 1 || as > nk) return ACE_ERROR("arraySize >= 1 && arraySize <= numKeys", -1, -1);
    } else if (as != nk) {
      return ACE_ERROR("arraySize == numKeys", -1, -1);
    }
    if (primary) {
      if (ns > as) return ACE_ERROR("numSideKeys <= arraySize", -1, -1);
      if (offsets != (ns > 0)) return ACE_ERROR("offsets exactly with side lists", -1, -1);
    } else if (ns != 0) {
      return ACE_ERROR("numSideKeys == 0 without primary entries", -1, -1);
    }
    if (tv < 0 || (!offsets && tv != 0)) return ACE_ERROR("totalValues fits the layout", -1, -1);
  }
  return 0;
}

}  // namespace

AceIdMap::Layout AceIdMap::layout() const {
  if (numKeys == 0) return kEmpty;
  if (flags & kSparseKeys) return (flags & kPrimary) ? kSparseMixed : kSparse;
  return (flags & kPrimary) ? kMixed : kDense;
}

void AceIdMap::clean() {
  dedup_entries.reset();
  tiny_dedup_entries.reset();
  sparse_keys.reset();
  primary_entries.reset();
  offset_entries.reset();
  section_bases.reset();
  values.reset();
  reverse_mapping.reset();
  reverse_index.reset();
  numKeys = arraySize = maxValue = numSideKeys = sideThreshold = flags = 0;
  totalValues = 0;
  section_count = section_shift = 0;
}

int AceIdMap::prepare_sections(int64_t entries, int64_t total, const int64_t* starts) {
  // A loaded mapping is read-only and new bases would never be freed.
  if (mapped()) return ACE_ERROR("!mapped", -1, -1);
  section_bases.reset();
  section_count = section_shift = 0;
  if (total < kSectionLimit) return 0;
  if (entries < 2 || entries > kSectionLimit)
    return ACE_ERROR("entries >= 2 && entries <= 2^32", -1, -1);
  // 2^(b - 32) sections of 2^shift entries each for a total of b bits; with few entries the
  // shift stops at 0 (one entry per section).
  int extra = (64 - __builtin_clzll(static_cast<uint64_t>(total))) - 32;
  int shift = (63 - __builtin_clzll(static_cast<uint64_t>(entries))) - extra;
  if (shift < 0) shift = 0;
  // Offsets are 32 bits relative to their section's base: while some entry lies 2^32 or more
  // beyond its base, halve the sections. At shift 0 every entry is its own base.
  auto fits = [&](int s) {
    for (int64_t i = 0; i < entries; ++i)
      if (starts[i] - starts[(i >> s) << s] >= kSectionLimit) return false;
    return true;
  };
  if (starts)
    while (shift > 0 && !fits(shift)) --shift;
  // Enough sections for the last entry: entries need not be a power of two.
  int64_t count = ((entries - 1) >> shift) + 1;
  if (count > 0xFFFFFFFFll) return ACE_ERROR("section count fits 32 bits", -1, -1);
  section_bases.allocate(static_cast<uint64_t>(count));
  for (int64_t k = 0; k < count; ++k) section_bases[k] = starts ? starts[k << shift] : 0;
  section_count = static_cast<uint32_t>(count);
  section_shift = static_cast<uint32_t>(shift);
  return 0;
}

// Fills the arrays of a dense or mixed layout over `slots` slot lists; the sparse keys and the
// dedup tables are the caller's.
int AceIdMap::lay_out(const List* const* slot_lists, uint32_t slots, bool mixed) {
  uint64_t total = 0, side = 0;
  for (uint32_t s = 0; s < slots; ++s) {
    int c = list_count(slot_lists[s]);
    if (mixed && c < 2) continue;
    total += static_cast<uint64_t>(c);
    if (c >= 2) ++side;
  }
  if (!mixed) side = 0;
  if (side > 0xFFFFFFFEull) return ACE_ERROR("side lists < 2^32 - 1", -1, -1);
  arraySize = slots;
  numSideKeys = static_cast<uint32_t>(side);
  sideThreshold = ~numSideKeys;
  totalValues = static_cast<int64_t>(total);
  if (mixed) flags |= kPrimary;
  if (!mixed || side > 0) flags |= kOffsets;
  int64_t entries = offset_entry_count(flags, slots, numSideKeys);
  if (mixed) primary_entries.allocate(slots);

  // Lists that get offset entries, in slot order.
  auto listed = [mixed](int c) { return mixed ? c >= 2 : true; };
  std::vector<int64_t> starts;
  if (totalValues >= kSectionLimit) {
    starts.reserve(static_cast<size_t>(entries));
    int64_t at = 0;
    for (uint32_t s = 0; s < slots; ++s) {
      int c = list_count(slot_lists[s]);
      if (!listed(c)) continue;
      starts.push_back(at);
      at += c;
    }
    starts.push_back(at);
  }
  if (prepare_sections(entries, totalValues, starts.empty() ? nullptr : starts.data()) < 0)
    return ACE_ERROR("prepare_sections(entries, totalValues, starts)", -1, -1);
  offset_entries.allocate(static_cast<uint64_t>(entries));
  values.allocate(total);

  auto relative = [this](int64_t entry, int64_t at) {
    if (section_count) at -= section_bases[entry >> section_shift];
    return static_cast<uint32_t>(at);
  };
  int64_t at = 0, entry = 0;
  for (uint32_t s = 0; s < slots; ++s) {
    const List* list = slot_lists[s];
    int c = list_count(list);
    if (mixed) {
      if (c == 0) {
        primary_entries[s] = kNone;
        continue;
      }
      if (c == 1) {
        // An id at or above the threshold would read as a side-list code.
        if (list->ids()[0] >= sideThreshold) return ACE_ERROR("id < sideThreshold", -1, -1);
        primary_entries[s] = list->ids()[0];
        continue;
      }
      primary_entries[s] = ~static_cast<uint32_t>(entry + 1);
    }
    offset_entries[entry] = relative(entry, at);
    if (c > 0) memcpy(values + at, list->ids(), static_cast<size_t>(c) * 4);
    at += c;
    ++entry;
  }
  if (entries) offset_entries[entry] = relative(entry, at);
  return 0;
}

int AceIdMap::build(int64_t n, AceBulk::List* const* lists, AceReporter* reporter) {
  clean();
  if (n < 0 || n > 0xFFFFFFFFll) return ACE_ERROR("n >= 0 && n <= 0xFFFFFFFF", -1, -1);
  if (n > 0 && !lists) return ACE_ERROR("lists", -1, -1);
  ListSizes sizes;
  for (int64_t k = 0; k < n; ++k) {
    const List* list = lists[k];
    if (!list) continue;
    if (list->count < 0) return ACE_ERROR("list->count >= 0", list->count, -1);
    if (list->count > 0) sizes.add(static_cast<uint64_t>(k), list);
  }
  const uint64_t N = sizes.N, J = sizes.J;
  const uint32_t V = sizes.V;
  if (N == 0) {
    if (reporter) reporter->pset(100, "");
    return 0;
  }

  uint64_t estimate = 0;
  const Layout chosen = smallest_layout(sizes, &estimate);
  numKeys = static_cast<uint32_t>(N);
  maxValue = V;

  // Deduplication: the sparse layouts address their slots through the sparse keys, which a
  // key -> distinct-list table would bypass, so only dense and mixed maps get one.
  if (N >= 65536 && (chosen == kDense || chosen == kMixed)) {
    // number_of[k]: the number of key k's distinct list, 0 for no list.
    std::vector<uint32_t> number_of;
    std::vector<const List*> distinct(1, nullptr);
    if (number_distinct(lists, N, &number_of, &distinct)) {
      const uint64_t D = distinct.size() - 1;
      ListSizes of_distinct;
      for (uint64_t d = 1; d <= D; ++d) of_distinct.add(d, distinct[d]);
      const uint64_t Td = of_distinct.T, Md = of_distinct.M1, T1d = of_distinct.T1;
      uint64_t dense_d = Td + D + 1, mixed_d = T1d + Md + D + 1;
      uint64_t total =
          of_distinct.V < ~static_cast<uint32_t>(Md) ? std::min(dense_d, mixed_d) : dense_d;
      bool tiny = D <= static_cast<uint64_t>(kMaxTinyDistinct);
      total += tiny ? N / 4 : N / 2;
      if (total < estimate) {
        if (tiny) {
          flags |= kTinyDedup;
          tiny_dedup_entries.allocate(N);
          for (uint64_t k = 0; k < N; ++k)
            tiny_dedup_entries[k] = static_cast<uint8_t>(number_of[k]);
        } else {
          flags |= kDedup;
          dedup_entries.allocate(N);
          for (uint64_t k = 0; k < N; ++k) dedup_entries[k] = static_cast<uint16_t>(number_of[k]);
        }
        if (lay_out(distinct.data(), static_cast<uint32_t>(D + 1), chosen == kMixed) < 0) {
          clean();
          return ACE_ERROR("lay_out(distinct lists)", -1, -1);
        }
        if (reporter) reporter->pset(100, "");
        return 0;
      }
    }
  }

  int rc;
  if (chosen == kDense || chosen == kMixed) {
    rc = lay_out(lists, numKeys, chosen == kMixed);
  } else {
    flags |= kSparseKeys;
    std::vector<const List*> present;
    present.reserve(J);
    sparse_keys.allocate(J);
    for (uint64_t k = 0; k < N; ++k) {
      if (list_count(lists[k]) == 0) continue;
      sparse_keys[present.size()] = static_cast<uint32_t>(k);
      present.push_back(lists[k]);
    }
    rc = lay_out(present.data(), static_cast<uint32_t>(J), chosen == kSparseMixed);
  }
  if (rc < 0) {
    clean();
    return ACE_ERROR("lay_out(lists)", -1, -1);
  }
  if (reporter) reporter->pset(100, "");
  return 0;
}

int AceIdMap::build(BMap<AceBulk::List*>* map, AceReporter* reporter) {
  clean();
  if (!map || map->size() == 0) return ACE_ERROR("map && map->size() > 0", -1, -1);
  std::vector<uint32_t> keys;
  std::vector<const List*> present;
  long long bad = 0;
  uint32_t V = 0;
  map->root->action([&](long long key, AceBulk::List** slot) -> long long {
    const List* list = *slot;
    // Keys are kept in 32 bits and numKeys = largest key + 1 must fit as well.
    if (key < 0 || key > 0xFFFFFFFEll || (list && list->count < 0)) {
      ++bad;
      return 0;
    }
    if (list_count(list) == 0) return 0;
    keys.push_back(static_cast<uint32_t>(key));
    present.push_back(list);
    for (int i = 0; i < list->count; ++i) V = std::max(V, list->ids()[i]);
    return 0;
  });
  if (bad) return ACE_ERROR("map keys in 0 .. 0xFFFFFFFE with lists of count >= 0", -1, -1);
  if (!present.empty()) {
    numKeys = keys.back() + 1;
    maxValue = V;
    flags = kSparseKeys;
    sparse_keys.allocate(keys.size());
    memcpy(sparse_keys, keys.data(), keys.size() * 4);
    if (lay_out(present.data(), static_cast<uint32_t>(present.size()), false) < 0) {
      clean();
      return ACE_ERROR("lay_out(map lists)", -1, -1);
    }
  }
  if (reporter) reporter->pset(100, "");
  return 0;
}

int AceIdMap::get_array_copy(uint32_t key, uint32_t* buffer, int capacity) const {
  Ids r = get(key);
  if (r.count > capacity) return ACE_ERROR("count <= capacity", r.count, -1);
  if (r.count) memcpy(buffer, r.ids, static_cast<size_t>(r.count) * 4);
  return r.count;
}

uint32_t AceIdMap::get_key(uint32_t index) const {
  if (index >= num_slots()) return kNone;
  return sparse_keys ? sparse_keys[index] : index;
}

int AceIdMap::get_by_index(uint32_t index, uint32_t* key, const uint32_t** ids) const {
  if (index >= num_slots()) return -1;
  Ids r = sparse_keys ? slot_ids(index) : get(index);
  if (key) *key = sparse_keys ? sparse_keys[index] : index;
  if (ids) *ids = r.ids;
  return r.count;
}

int64_t AceIdMap::find_key_index(uint32_t key) const {
  if (sparse_keys) return find_sparse(key);
  return key < numKeys ? static_cast<int64_t>(key) : -1;
}

int AceIdMap::build_reverse() {
  reverse_mapping.reset();
  reverse_index.reset();
  // Entries wide enough for every key; all ones (never a key) means none.
  const int width = AceBits::num_bits(numKeys);
  const uint32_t slots = num_slots();
  int64_t held = 0;
  for (uint32_t s = 0; s < slots; ++s) {
    int c = get_by_index(s, nullptr, nullptr);
    if (c > 0) held += c;
  }
  // Ids spread thinly below the largest go through sorted (id, key) pairs, so the work and
  // memory follow the ids held, never the largest id.
  if (2 * held < static_cast<int64_t>(maxValue) + 1) return build_sparse_reverse(width, held);
  auto direct = std::make_unique<AceBits>();
  if (direct->prepare(width, static_cast<int64_t>(maxValue) + 1) < 0)
    return ACE_ERROR("direct->prepare(width, maxValue + 1)", -1, -1);
  direct->set_all();
  const uint64_t none = direct->mask;
  int64_t assigned = 0;
  for (uint32_t s = 0; s < slots; ++s) {
    uint32_t key = 0;
    const uint32_t* ids = nullptr;
    int c = get_by_index(s, &key, &ids);
    for (int i = 0; i < c; ++i) {
      uint32_t id = ids[i];
      if (id > maxValue) return ACE_ERROR("id <= maxValue", static_cast<int>(id), -1);
      if (direct->get(id) != none)
        return ACE_ERROR("id under one key only", static_cast<int>(id), -1);
      if (direct->set(id, key) < 0) return ACE_ERROR("direct->set(id, key)", -1, -1);
      ++assigned;
    }
  }
  if (assigned == 0 || assigned == static_cast<int64_t>(maxValue) + 1) {
    reverse_mapping = std::move(direct);
    return 0;
  }
  auto index = std::make_unique<BlockIndex>();
  for (int64_t id = 0; id <= maxValue; ++id)
    if (direct->get(id) != none && index->in_order_count(static_cast<uint32_t>(id)) < 0)
      return ACE_ERROR("index->in_order_count(id)", static_cast<int>(id), -1);
  int positions = index->prepare();
  if (positions < 0 || positions < assigned)
    return ACE_ERROR("index->prepare() >= ids with a key", positions, -1);
  auto packed = std::make_unique<AceBits>();
  if (packed->prepare(width, positions) < 0)
    return ACE_ERROR("packed->prepare(width, positions)", positions, -1);
  packed->set_all();  // the gap keys of runs have positions but no key
  for (int64_t id = 0; id <= maxValue; ++id) {
    uint64_t key = direct->get(id);
    if (key == none) continue;
    int at = index->in_order_insert(static_cast<uint32_t>(id));
    if (at < 0 || at >= positions) return ACE_ERROR("index->in_order_insert(id)", at, -1);
    if (packed->set(at, key) < 0) return ACE_ERROR("packed->set(at, key)", at, -1);
  }
  index->finish();
  reverse_mapping = std::move(packed);
  reverse_index = std::move(index);
  return 0;
}

// The block index and the packed keys that the walk over every id up to maxValue gives, from
// the `held` ids sorted instead.
int AceIdMap::build_sparse_reverse(int width, int64_t held) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  pairs.reserve(static_cast<size_t>(held));
  const uint32_t slots = num_slots();
  for (uint32_t s = 0; s < slots; ++s) {
    uint32_t key = 0;
    const uint32_t* ids = nullptr;
    int c = get_by_index(s, &key, &ids);
    for (int i = 0; i < c; ++i) {
      if (ids[i] > maxValue) return ACE_ERROR("id <= maxValue", static_cast<int>(ids[i]), -1);
      pairs.emplace_back(ids[i], key);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  auto index = std::make_unique<BlockIndex>();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i].first == pairs[i - 1].first)
      return ACE_ERROR("id under one key only", static_cast<int>(pairs[i].first), -1);
    if (index->in_order_count(pairs[i].first) < 0)
      return ACE_ERROR("index->in_order_count(id)", static_cast<int>(pairs[i].first), -1);
  }
  if (pairs.empty()) {
    auto direct = std::make_unique<AceBits>();
    if (direct->prepare(width, static_cast<int64_t>(maxValue) + 1) < 0)
      return ACE_ERROR("direct->prepare(width, maxValue + 1)", -1, -1);
    direct->set_all();
    reverse_mapping = std::move(direct);
    return 0;
  }
  int positions = index->prepare();
  if (positions < 0 || positions < static_cast<int64_t>(pairs.size()))
    return ACE_ERROR("index->prepare() >= ids with a key", positions, -1);
  auto packed = std::make_unique<AceBits>();
  if (packed->prepare(width, positions) < 0)
    return ACE_ERROR("packed->prepare(width, positions)", positions, -1);
  packed->set_all();  // the gap keys of runs have positions but no key
  for (const auto& [id, key] : pairs) {
    int at = index->in_order_insert(id);
    if (at < 0 || at >= positions) return ACE_ERROR("index->in_order_insert(id)", at, -1);
    if (packed->set(at, key) < 0) return ACE_ERROR("packed->set(at, key)", at, -1);
  }
  index->finish();
  reverse_mapping = std::move(packed);
  reverse_index = std::move(index);
  return 0;
}

uint32_t AceIdMap::get_index(uint32_t id) const {
  if (!reverse_mapping || id > maxValue) return kNone;
  int64_t at = id;
  if (reverse_index) {
    at = reverse_index->get_key(id);
    if (at < 0) return kNone;
  }
  uint64_t key = reverse_mapping->get(at);
  return key == reverse_mapping->mask ? kNone : static_cast<uint32_t>(key);
}

int AceIdMap::save(AceFile* file) const {
  MemSection section(file);
  if (file->put_magic("IDMAP") < 0) return -1;
  file->put_int(flags);
  file->put_int(numKeys);
  file->put_int(arraySize);
  file->put_int(maxValue);
  file->put_int(numSideKeys);
  file->put_huge(static_cast<long long>(totalValues));
  if (flags & kSparseKeys) {
    mem_count(file, "%d sparse key entries", static_cast<int>(arraySize));
    file->write(static_cast<int64_t>(arraySize) * 4, sparse_keys, 8);
  }
  if (flags & kPrimary) {
    mem_count(file, "%d primary entries", static_cast<int>(arraySize));
    file->write(static_cast<int64_t>(arraySize) * 4, primary_entries, 8);
  }
  if (flags & kOffsets) {
    int64_t entries = offset_entry_count(flags, arraySize, numSideKeys);
    mem_count(file, "%d offset entries", static_cast<int>(entries));
    file->write(entries * 4, offset_entries, 8);
    file->put_int(section_count);
    if (section_count) {
      mem_count(file, "%d section entries", static_cast<int>(section_count));
      file->put_int(section_shift);
      file->write(static_cast<int64_t>(section_count) * 8, section_bases, 8);
    }
    if (totalValues) {
      mem_count(file, "%lld values", static_cast<long long>(totalValues));
      file->write(totalValues * 4, values, 8);
    }
  }
  if (flags & kDedup) {
    mem_count(file, "%d dedup entries", static_cast<int>(numKeys));
    file->write(static_cast<int64_t>(numKeys) * 2, dedup_entries, 8);
  }
  if (flags & kTinyDedup) {
    mem_count(file, "%d tiny dedup entries", static_cast<int>(numKeys));
    file->write(static_cast<int64_t>(numKeys), tiny_dedup_entries, 8);
  }
  file->put_int(reverse_mapping ? 1 : 0);
  if (!reverse_mapping) return 0;
  file->mem_message("reverse mapping");
  if (reverse_mapping->save(file) < 0) return ACE_ERROR("reverse_mapping->save(file)", -1, -1);
  file->put_int(reverse_index ? 1 : 0);
  if (reverse_index) {
    file->mem_message("block index for reverse");
    if (reverse_index->save(file) < 0) return ACE_ERROR("reverse_index->save(file)", -1, -1);
  }
  return 0;
}

int AceIdMap::read(AceFile* file) {
  clean();
  try {
    if (file->get_magic("IDMAP") < 0) return -1;
  } catch (const AceException&) {
    return ACE_ERROR("file->get_magic(\"IDMAP\")", -1, -1);
  }
  int rc;
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("IDMAP block within the file", -1, -1);
  }
  if (rc < 0) {
    clean();
    return ACE_ERROR("read_block(file)", -1, -1);
  }
  return 0;
}

// Reads the block after its tag and checks every invariant that the lookups rely on: a loaded
// file is outside input.
int AceIdMap::read_block(AceFile* file) {
  uint32_t f = file->get_large();
  uint32_t nk = file->get_large();
  uint32_t as = file->get_large();
  uint32_t mv = file->get_large();
  uint32_t ns = file->get_large();
  long long tv = file->get_huge();

  if (block_header_fits(f, nk, as, mv, ns, tv) < 0) return -1;
  flags = f;
  numKeys = nk;
  arraySize = as;
  maxValue = mv;
  numSideKeys = ns;
  sideThreshold = ~ns;
  totalValues = tv;
  MemSection section(file);
  if (f & kSparseKeys) {
    mem_count(file, "%d sparse key entries", static_cast<int>(as));
    if (sparse_keys.read(file, as) < 0) return ACE_ERROR("sparse keys within the file", -1, -1);
  }
  if (f & kPrimary) {
    mem_count(file, "%d primary entries", static_cast<int>(as));
    if (primary_entries.read(file, as) < 0)
      return ACE_ERROR("primary entries within the file", -1, -1);
  }
  int64_t entries = offset_entry_count(f, as, ns);
  if (f & kOffsets) {
    mem_count(file, "%d offset entries", static_cast<int>(entries));
    if (offset_entries.read(file, entries) < 0)
      return ACE_ERROR("offset entries within the file", -1, -1);
    uint32_t sc = file->get_large();
    if ((sc != 0) != (tv >= kSectionLimit))
      return ACE_ERROR("sections exactly from 2^32 ids", -1, -1);
    if (sc) {
      uint32_t shift = file->get_large();
      if (shift > 31 || sc < ((entries - 1) >> shift) + 1 || sc > entries)
        return ACE_ERROR("section count covers the offset entries", static_cast<int>(sc), -1);
      mem_count(file, "%d section entries", static_cast<int>(sc));
      if (section_bases.read(file, sc) < 0)
        return ACE_ERROR("section bases within the file", -1, -1);
      section_count = sc;
      section_shift = shift;
    }
    if (tv) {
      mem_count(file, "%lld values", tv);
      if (values.read(file, tv) < 0) return ACE_ERROR("values within the file", -1, -1);
    }
  }
  if (f & kDedup) {
    mem_count(file, "%d dedup entries", static_cast<int>(nk));
    if (dedup_entries.read(file, nk) < 0) return ACE_ERROR("dedup entries within the file", -1, -1);
  }
  if (f & kTinyDedup) {
    mem_count(file, "%d tiny dedup entries", static_cast<int>(nk));
    if (tiny_dedup_entries.read(file, nk) < 0)
      return ACE_ERROR("tiny dedup entries within the file", -1, -1);
  }
  if (check_loaded() < 0) return ACE_ERROR("check_loaded()", -1, -1);

  int has_reverse = file->get_int();
  if (has_reverse == 0) return 0;
  if (has_reverse != 1) return ACE_ERROR("reverse flag 0 or 1", has_reverse, -1);
  file->mem_message("reverse mapping");
  reverse_mapping = std::make_unique<AceBits>();
  if (reverse_mapping->read(file) < 0) return ACE_ERROR("reverse_mapping->read(file)", -1, -1);
  int has_index = file->get_int();
  if (has_index == 1) {
    file->mem_message("block index for reverse");
    reverse_index = std::make_unique<BlockIndex>();
    if (reverse_index->read(file) < 0) return ACE_ERROR("reverse_index->read(file)", -1, -1);
  } else if (has_index != 0) {
    return ACE_ERROR("block index flag 0 or 1", has_index, -1);
  }
  // get_index reads the entry at the id (direct) or at its block-index position.
  int64_t needed = reverse_index ? static_cast<int64_t>(reverse_index->positions)
                                 : static_cast<int64_t>(maxValue) + 1;
  if (reverse_mapping->count != needed)
    return ACE_ERROR("reverse mapping has an entry per position", -1, -1);
  return 0;
}

// Invariants of the arrays just read. Primary entries need none: with sideThreshold = ~numSideKeys
// every code at or above it decodes to a side list below numSideKeys.
int AceIdMap::check_loaded() const {
  for (uint32_t i = 1; sparse_keys && i < arraySize; ++i)
    if (sparse_keys[i - 1] >= sparse_keys[i]) return ACE_ERROR("sparse keys ascending", -1, -1);
  if (sparse_keys && sparse_keys[arraySize - 1] >= numKeys)
    return ACE_ERROR("sparse keys < numKeys", -1, -1);
  if (offset_entries) {
    int64_t entries = offset_entry_count(flags, arraySize, numSideKeys);
    if (section_count) {
      // A section's base is the start of its first entry.
      for (int64_t k = 0; k < section_count; ++k) {
        if (section_bases[k] < 0 || section_bases[k] > totalValues)
          return ACE_ERROR("section bases within totalValues", -1, -1);
        int64_t first = k << section_shift;
        if (first < entries && offset_entries[first] != 0)
          return ACE_ERROR("section starts at its base", -1, -1);
      }
    }
    int64_t previous = start(0);
    if (previous != 0) return ACE_ERROR("offsets start at 0", -1, -1);
    for (int64_t i = 1; i < entries; ++i) {
      int64_t s = start(static_cast<uint32_t>(i));
      // Ascending, and every list short enough for an int count.
      if (s < previous || s - previous > INT32_MAX) return ACE_ERROR("offsets ascending", -1, -1);
      previous = s;
    }
    if (previous != totalValues) return ACE_ERROR("offsets end at totalValues", -1, -1);
  }
  for (uint32_t k = 0; dedup_entries && k < numKeys; ++k)
    if (dedup_entries[k] >= arraySize && dedup_entries[k] != kDedupNone)
      return ACE_ERROR("dedup entries < arraySize", -1, -1);
  for (uint32_t k = 0; tiny_dedup_entries && k < numKeys; ++k)
    if (tiny_dedup_entries[k] >= arraySize && tiny_dedup_entries[k] != kTinyDedupNone)
      return ACE_ERROR("tiny dedup entries < arraySize", -1, -1);
  // A build keeps the largest id it holds; the reverse map and the owners size their arrays
  // by it, so a larger claim would cost work and memory for ids that are not there.
  uint32_t largest = 0;
  for (int64_t i = 0; values && i < totalValues; ++i) largest = std::max(largest, values[i]);
  for (uint32_t s = 0; primary_entries && s < arraySize; ++s)
    if (primary_entries[s] < sideThreshold) largest = std::max(largest, primary_entries[s]);
  if (largest != maxValue) return ACE_ERROR("maxValue == the largest id held", -1, -1);
  return 0;
}

void AceIdMap::print(AceReporter* reporter) const {
  AceReporter* r = AceReporter::of(reporter);
  r->printf("numKeys       =%d\n", static_cast<int>(numKeys));
  r->printf("arraySize     =%d\n", static_cast<int>(arraySize));
  r->printf("maxValue      =%d\n", static_cast<int>(maxValue));
  r->printf("totalValues   =%lld\n", static_cast<long long>(totalValues));
  r->printf("numSideKeys   =%d\n", static_cast<int>(numSideKeys));
  r->printf("sideThreshold =%d\n", static_cast<int>(sideThreshold));
}
