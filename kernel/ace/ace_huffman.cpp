#include "kernel/ace/ace_huffman.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

// Leaves per depth: codes beyond 31 bits are refused before they are laid out.
constexpr int kDepths = 32;

}  // namespace

HuffmanItem* HuffmanItem::merge(HuffmanItem* other) {
  auto* z = new HuffmanItem;
  z->left = this;
  z->right = other;
  z->count = count + other->count;
  z->height = 1 + std::max(height, other->height);
  return z;
}

void HuffmanItem::count_leaves(int depth, int* per_depth) {
  if (is_leaf()) {
    if (depth < kDepths) ++per_depth[depth];
    return;
  }
  left->count_leaves(depth + 1, per_depth);
  right->count_leaves(depth + 1, per_depth);
  delete this;
}

int64_t HuffmanItem::measure(int depth, int width) const {
  if (is_leaf()) return 0;
  if (depth == width) {
    int w = std::min(height, 8);
    return (int64_t{1} << w) + left->measure(1, w) + right->measure(1, w);
  }
  return left->measure(depth + 1, width) + right->measure(depth + 1, width);
}

int cmp_items(HuffmanItem* a, HuffmanItem* b) {
  return a->count > b->count ? 1 : (a->count < b->count ? -1 : 0);
}

// ---------------------------------------------------------------------------------------------

HuffmanStat::~HuffmanStat() {
  clean();
}

int HuffmanStat::insert(int pattern, long long n) {
  if (n <= 0) return 0;
  long long key = pattern;
  if (!map.cursor || map.cursor->key != key) map.insert(key);
  HuffmanItem*& item = map.cursor->value;
  if (!item) {
    item = new HuffmanItem;
    item->pattern = static_cast<uint32_t>(pattern);
  }
  item->count += n;
  total += n;
  return 0;
}

int HuffmanStat::stat() {
  int rc = map.for_each([](long long, HuffmanItem*) { return 1; });
  if (rc < 0) return ace_error(__FILE__, __LINE__, "map.for_each(&count_func)", rc, -1);
  return rc;
}

int HuffmanStat::collect(DynHeap<HuffmanItem*>* heap) {
  uint32_t sum = 0;  // 32-bit arithmetic, as the stored count of coded occurrences
  map.for_each([&](long long, HuffmanItem* item) {
    if (item) {
      heap->insert(item);
      sum += static_cast<uint32_t>(item->count);
    }
    return 0;
  });
  map.clear();
  return static_cast<int>(sum);
}

void HuffmanStat::clean() {
  map.for_each([](long long, HuffmanItem* item) {
    delete item;
    return 0;
  });
  map.clear();
}

// ---------------------------------------------------------------------------------------------

HuffmanTree::~HuffmanTree() {
  free_tables();
}

void HuffmanTree::free_tables() {
  lengths.reset();
  values.reset();
  // The encode arrays are made from the tables: they go with them.
  sorted.reset();
  code_bits.reset();
  code_lengths.reset();
}

int64_t HuffmanTree::make(HuffmanStat* stat) {
  num_codes = stat->stat();
  if (num_codes < 0) num_codes = 0;
  DynHeap<HuffmanItem*> heap(&cmp_items);
  coded = stat->collect(&heap);
  total_bits = 0;
  free_tables();

  if (heap.count == 0) {
    root_bits = mask = 0;
    table_size = 1;
    lengths.allocate(1, true);
    values.allocate(1, true);
    return 0;
  }

  // Merge the two rarest until one item is left. The leaves are listed in the order they
  // leave the heap, rarest first.
  std::vector<HuffmanItem*> leaves;
  leaves.reserve(heap.count);
  HuffmanItem* root = nullptr;
  for (;;) {
    HuffmanItem* x = heap.fetch_min();
    if (x->is_leaf()) leaves.push_back(x);
    if (heap.count == 0) {
      root = x;
      break;
    }
    HuffmanItem* y = heap.get_min();
    if (y->is_leaf()) leaves.push_back(y);
    HuffmanItem* z = x->merge(y);
    total_bits += z->count;
    heap.replace_min(z);
  }

  int per_depth[kDepths] = {};
  if (root->height > kMaxCodeLength) {
    ACE_TRACE(verbose_errors, "VERBOSE_ERRORS");
    if (verbose_errors) AceReporter::use_default()->printf("Pattern too long\n");
    root->count_leaves(0, per_depth);
    for (HuffmanItem* leaf : leaves) delete leaf;
    table_size = root_bits = mask = 0;
    return -1;
  }

  // Canonical rebuild: keep every leaf's depth, but at each depth put the inner items (in the
  // order they were made) left of the leaves, the rarest leaves deepest.
  root->count_leaves(0, per_depth);
  {
    ACE_TRACE(trace_huffman, "HUFFMAN");
    if (trace_huffman)
      for (int d = 0; d < kDepths; ++d)
        if (per_depth[d]) AceReporter::use_default()->printf("LEN=%d\tNUM=%d\n", d, per_depth[d]);
  }
  int deepest = 0;
  for (int d = 0; d < kDepths; ++d)
    if (per_depth[d]) deepest = d;
  size_t next_leaf = 0;
  std::vector<HuffmanItem*> level, above;
  for (int d = deepest; d >= 0; --d) {
    for (int k = 0; k < per_depth[d]; ++k) level.push_back(leaves[next_leaf++]);
    if (d == 0) break;
    above.clear();
    for (size_t k = 0; k + 1 < level.size(); k += 2) above.push_back(level[k]->merge(level[k + 1]));
    level.swap(above);
  }
  root = level.front();

  root_bits = std::min(root->height, 8);
  mask = (1 << root_bits) - 1;
  int64_t needed = (int64_t{1} << root_bits) + root->measure(0, root_bits);
  lengths.allocate(needed, true);
  values.allocate(needed, true);
  table_size = 1 << root_bits;
  enter(root, 0, root_bits, 0, 0);
  return total_bits;
}

void HuffmanTree::enter(HuffmanItem* item, int start, int width, uint32_t bits, int depth) {
  if (item->is_leaf()) {
    for (uint32_t i = bits; i < (1u << width); i += 1u << depth) {
      lengths[start + i] = static_cast<uint8_t>(depth);
      values[start + i] = item->pattern;
    }
  } else if (depth == width) {
    int w = std::min(item->height, 8);
    int sub = table_size;
    table_size += 1 << w;
    lengths[start + bits] = static_cast<uint8_t>(kLink | w);
    values[start + bits] = static_cast<uint32_t>(sub);
    enter(item->left, sub, w, 0, 1);
    enter(item->right, sub, w, 1, 1);
  } else {
    enter(item->left, start, width, bits, depth + 1);
    enter(item->right, start, width, bits | (1u << depth), depth + 1);
  }
  delete item;
}

template <class F>
bool HuffmanTree::walk(int start, int width, int level, uint32_t prefix, F&& f) const {
  for (uint32_t i = 0; i < (1u << width); ++i) {
    uint8_t len = lengths[start + i];
    if (len & kLink) {
      if (!walk(static_cast<int>(values[start + i]), len & 0x7F, level + 1,
                prefix | (i << (8 * level)), f))
        return false;
    } else if (i < (1u << len)) {
      if (!f(values[start + i], prefix | (i << (8 * level)), 8 * level + len)) return false;
    }
  }
  return true;
}

int HuffmanTree::prepare() {
  if (sorted) return 0;
  if (!lengths) return num_codes == 0 ? 0 : -1;
  // A tree without patterns is one entry of length 0 that no pattern owns.
  if (num_codes == 0) return 0;
  int found = 0;
  walk(0, root_bits, 0, 0, [&](uint32_t, uint32_t, int) { return ++found <= num_codes; });
  if (found != num_codes) return -1;
  auto p = std::make_unique<uint32_t[]>(num_codes);
  int k = 0;
  walk(0, root_bits, 0, 0, [&](uint32_t pattern, uint32_t, int) {
    p[k++] = pattern;
    return true;
  });
  std::sort(p.get(), p.get() + num_codes);
  auto c = std::make_unique<uint32_t[]>(num_codes);
  auto l = std::make_unique<uint8_t[]>(num_codes);
  walk(0, root_bits, 0, 0, [&](uint32_t pattern, uint32_t code, int len) {
    uint32_t* at = std::lower_bound(p.get(), p.get() + num_codes, pattern);
    c[at - p.get()] = code;
    l[at - p.get()] = static_cast<uint8_t>(len);
    return true;
  });
  sorted = std::move(p);
  code_bits = std::move(c);
  code_lengths = std::move(l);
  return 0;
}

int HuffmanTree::find(unsigned int pattern) {
  if (!sorted && prepare() < 0) return -1;
  if (!sorted) return -1;
  const uint32_t* first = sorted.get();
  const uint32_t* at = std::lower_bound(first, first + num_codes, pattern);
  if (at == first + num_codes || *at != pattern) return -1;
  return static_cast<int>(at - first);
}

int HuffmanTree::length(unsigned int pattern) {
  int k = find(pattern);
  return k < 0 ? -1 : code_lengths[k];
}

int HuffmanTree::search(unsigned int pattern, unsigned int* code) {
  int k = find(pattern);
  if (k < 0) return -1;
  *code = code_bits[k];
  return code_lengths[k];
}

unsigned int HuffmanTree::first(const char* bytes) const {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  uint32_t e = *b & static_cast<uint32_t>(mask);
  while (lengths[e] & kLink) e = values[e] + (*++b & ((1u << (lengths[e] & 0x7F)) - 1));
  return values[e];
}

int HuffmanTree::action(int (*fn)(unsigned int, unsigned int, int, void*), void* user) const {
  if (!lengths || num_codes == 0) return 0;
  walk(0, root_bits, 0, 0, [&](uint32_t pattern, uint32_t code, int len) {
    fn(pattern, code, len, user);
    return true;
  });
  return 0;
}

void HuffmanTree::print(AceReporter* reporter) const {
  AceReporter* out = AceReporter::of(reporter);
  out->printf("CODES: INS=%10d\tAVG=%6.2f\tBITS=%11lld\tMBytes=%6.2f\n", coded,
              static_cast<double>(total_bits) / coded, static_cast<long long>(total_bits),
              static_cast<double>(total_bits) / (1 << 23));
  out->printf("TREE: SIZE=%10d\tCODES=%7d\tMBytes=%6.2f MBytes\n", table_size, num_codes,
              table_size * 5.0 / (1 << 20));
}

void HuffmanTree::write(AceReporter* reporter) const {
  if (!lengths || num_codes == 0) return;
  AceReporter* out = AceReporter::of(reporter);
  int number = 0;
  walk(0, root_bits, 0, 0, [&](uint32_t pattern, uint32_t code, int len) {
    char text[33];
    for (int b = 0; b < len; ++b) text[b] = (code >> b) & 1 ? 'X' : '0';
    text[len] = 0;
    out->printf("%3d. PATTERN %08x <=> HUFFMAN %s\n", ++number, pattern, text);
    return true;
  });
}

int HuffmanTree::save(AceFile* file) const {
  if (file->put_magic("THUFF") < 0) return -1;
  file->put_int(root_bits);
  file->put_int(mask);
  file->put_int(table_size);
  file->put_int(num_codes);
  file->put_int(coded);
  file->put_huge(static_cast<long long>(total_bits));
  if (table_size) {
    file->write(table_size, lengths, 8);
    file->write(int64_t{table_size} * 4, values, 8);
  }
  return 0;
}

namespace {

// Checks that the tables decode within themselves: every link names a sub-table of 1 to 8
// bits that lies behind its parent table, inside the table size and overlapping no other
// table; links only stand in 8-bit tables (decoding drops 8 bits per level); a leaf uses no
// more bits than its table has, and no code is longer than 31 bits. Every entry is looked at
// once, since no two links may claim the same sub-table.
bool valid_table(const uint8_t* lengths, const uint32_t* values, int32_t size,
                 std::vector<char>& claimed, int start, int width, int level) {
  for (int i = 0; i < (1 << width); ++i) {
    uint8_t len = lengths[start + i];
    if (len & HuffmanTree::kLink) {
      int w = len & 0x7F;
      uint32_t sub = values[start + i];
      if (width != 8 || w < 1 || w > 8 || sub < static_cast<uint32_t>(start + (1 << width)) ||
          uint64_t{sub} + (1u << w) > static_cast<uint64_t>(size) || 8 * (level + 1) + 1 > 31)
        return false;
      for (uint32_t k = sub; k < sub + (1u << w); ++k) {
        if (claimed[k]) return false;
        claimed[k] = 1;
      }
      if (!valid_table(lengths, values, size, claimed, static_cast<int>(sub), w, level + 1))
        return false;
    } else if (len > width || 8 * level + len > 31) {
      return false;
    }
  }
  return true;
}

}  // namespace

int HuffmanTree::read(AceFile* file) {
  // A load replaces the tree, and one that fails leaves it as after construction.
  free_tables();
  root_bits = mask = table_size = num_codes = coded = 0;
  total_bits = 0;
  int rc = file->get_magic("THUFF");
  if (rc != 0) return ace_error(__FILE__, __LINE__, "file->get_magic(\"THUFF\")", rc, -1);
  int32_t r = file->get_int();
  int32_t m = file->get_int();
  int32_t size = file->get_int();
  int32_t codes = file->get_int();
  int32_t occurrences = file->get_int();
  int64_t bits = file->get_huge();
  if (r < 0 || r > 8 || m != (1 << r) - 1 || codes < 0 || size < 0 ||
      (size > 0 && size < (1 << r)) || (size == 0 && (r != 0 || codes != 0)))
    return ace_error(__FILE__, __LINE__, "valid_header(root_bits, mask, table_size)", -1, -1);
  // Held apart until the checks pass, so a bad block leaves the tree empty.
  AceOwnedArray<uint8_t> l;
  AceOwnedArray<uint32_t> v;
  if (size > 0) {
    if (l.read(file, size) < 0)
      return ace_error(__FILE__, __LINE__, "file->read(table_size, 8)", -1, -1);
    if (v.read(file, size) < 0)
      return ace_error(__FILE__, __LINE__, "file->read(4 * table_size, 8)", -1, -1);
    std::vector<char> claimed(size, 0);
    std::fill(claimed.begin(), claimed.begin() + (1 << r), 1);
    if (!valid_table(l, v, size, claimed, 0, r, 0))
      return ace_error(__FILE__, __LINE__, "valid_table(lengths, values, table_size)", -1, -1);
  }
  free_tables();
  root_bits = r;
  mask = m;
  table_size = size;
  num_codes = codes;
  coded = occurrences;
  total_bits = bits;
  lengths.swap(l);
  values.swap(v);
  return 0;
}

// ---------------------------------------------------------------------------------------------

int BitStream::set(unsigned int b, int n) {
  bits = b;
  count = n;
  return 0;
}

int BitStream::put(HuffmanTree* tree, unsigned int pattern) {
  unsigned int code;
  int len = tree->search(pattern, &code);
  if (len < 0) return -1;
  if (len > 0) (void)put(code, len);
  return len;
}

int BitStream::end() {
  for (; count > 0; count -= 8) {
    *current++ = static_cast<unsigned char>(bits);
    bits >>= 8;
  }
  bits = 0;
  count = 0;
  int written = static_cast<int>(current - start);
  start = current;
  return written;
}

int BitStream::rev() {
  unsigned char* from = start;
  int n = end();
  std::reverse(from, from + n);
  return n;
}

void BitSource::open(const void* data, int64_t size, bool reversed) {
  const auto* p = static_cast<const unsigned char*>(data);
  bits = 0;
  count = 0;
  beyond = 0;
  backwards = reversed ? 1 : 0;
  current = start = reversed ? p + size : p;
  limit = reversed ? p : p + size;
}

unsigned int BitSource::rnd(HuffmanTree* tree) {
  const uint8_t* lengths = tree->lengths;
  if (!lengths) return 0;
  if (count < 8) {
    bits = static_cast<uint32_t>(std::rand());
    count = 15;
  }
  uint32_t e = bits & static_cast<uint32_t>(tree->mask);
  while (lengths[e] & HuffmanTree::kLink) {
    if (count <= 7) {
      bits = static_cast<uint32_t>(std::rand());
      count = 15;
    }
    bits >>= 8;
    count = static_cast<int16_t>(count - 8);
    e = tree->values[e] + (bits & ((1u << (lengths[e] & 0x7F)) - 1));
  }
  bits >>= lengths[e];
  count = static_cast<int16_t>(count - lengths[e]);
  return tree->values[e];
}

int BitSource::end() {
  int64_t distance = backwards ? start - current : current - start;
  int consumed = static_cast<int>(distance + beyond - count / 8);
  bits = 0;
  count = 0;
  beyond = 0;
  start = nullptr;
  return consumed;
}
