#include "kernel/tera/bits/tera_module.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_huffman.h"
#include "kernel/ace/ace_large_pages.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/text/tera_token.h"

namespace {

using Word = TeraModule::Word;

// The five codebooks: weights of word 0, of every word with one, two and three set bits, and
// of the escape. A weight of 0 gives those words no code.
struct Book {
  const char* name;
  long long zero, one, two, three, escape;
};
constexpr Book kBooks[TeraModule::kNumTypes] = {
    {"STANDARD_SPARSE", 4000, 20, 1, 0, 300},  {"STANDARD_DENSE", 20000, 180, 10, 1, 15000},
    {"FILTER_SPARSE", 3300, 50, 1, 0, 500},    {"FILTER_MEDIUM", 24000, 330, 15, 1, 75000},
    {"FILTER_DENSE", 8000, 200, 10, 1, 19000},
};

HuffmanTree* trees() {
  static HuffmanTree books[TeraModule::kNumTypes];
  return books;
}

// One step of the flat decoder: from a window of kStepBits stream bits, `zeros` codes of the
// zero half, then (when `has_value`) one code of `value`, `bits` in all; `bits` 0 when the
// window starts with a code longer than it.
struct Step {
  uint32_t value = 0;
  uint8_t bits = 0;
  uint8_t zeros = 0;
  uint8_t has_value = 0;
};
constexpr int kStepBits = 12;

Step (*steps())[1 << kStepBits] {
  static Step table[TeraModule::kNumTypes][1 << kStepBits];
  return table;
}

// The pattern whose code starts at bit 0 of `window` (at least 31 bits valid) and its length,
// walked through the tree's tables as BitSource::get walks them.
uint32_t decode_one(const HuffmanTree& tree, uint64_t window, int* length) {
  const uint8_t* lengths = tree.lengths.get();
  const uint32_t* values = tree.values.get();
  uint32_t e = static_cast<uint32_t>(window) & static_cast<uint32_t>(tree.mask);
  int level = 0;
  while (lengths[e] & HuffmanTree::kLink) {
    const uint32_t width = lengths[e] & 0x7Fu;
    window >>= 8;
    ++level;
    e = values[e] + (static_cast<uint32_t>(window) & ((1u << width) - 1));
  }
  *length = 8 * level + lengths[e];
  return values[e];
}

// A code found with the window's unknown bits taken as zero is the true one when it ends
// within the known bits: a prefix code has no other code matching those bits.
void make_steps(const HuffmanTree& tree, Step* table) {
  for (uint32_t w = 0; w < (1u << kStepBits); ++w) {
    Step s;
    int pos = 0;
    for (;;) {
      int len = 0;
      const uint32_t v = decode_one(tree, w >> pos, &len);
      if (len <= 0 || pos + len > kStepBits) break;
      pos += len;
      if (v != 0) {
        s.value = v;
        s.has_value = 1;
        break;
      }
      ++s.zeros;
    }
    s.bits = static_cast<uint8_t>(pos);
    table[w] = s;
  }
}

std::once_flag trees_built;

void make_trees() {
  for (int t = 0; t < TeraModule::kNumTypes; ++t) {
    const Book& b = kBooks[t];
    HuffmanStat stat;
    stat.insert(0, b.zero);
    for (int e = 0; e < 32; ++e) {
      const uint32_t high = 1u << e;
      stat.insert(static_cast<int>(high), b.one);
      for (int f = e - 1; f >= 0; --f) {
        const uint32_t pair = high | (1u << f);
        stat.insert(static_cast<int>(pair), b.two);
        if (b.three)
          for (int l = f - 1; l >= 0; --l) stat.insert(static_cast<int>(pair | (1u << l)), b.three);
      }
    }
    stat.insert(static_cast<int>(TeraModule::kEscape), b.escape);
    // The counts are the fixed books above, whose codes are known to fit in 31 bits.
    (void)trees()[t].make(&stat);
    // The encode arrays are built here, so later length look-ups only read.
    (void)trees()[t].prepare();
    make_steps(trees()[t], steps()[t]);
  }
}

// Halves a decode may give at most: the bound `get` puts on a request.
constexpr int64_t kMaxHalves = INT32_MAX;

// Decodes up to n 32-bit words of a coded module into out (zeroed first, `out_words` words),
// or only counts them when out is null; the number decoded. Stops where the stream or the
// escaped words end: a code is taken only when it ends within the stream, bits past it read
// as zero, and the stream is never read past its end.
int64_t decode(const TeraModule& m, int64_t n, Word* out, int64_t out_words) {
  if (out && out_words > 0) std::memset(out, 0, sizeof(Word) * static_cast<size_t>(out_words));
  const HuffmanTree* tree = TeraModule::comp_tree(m.type);
  if (!tree || !m.stream || !tree->lengths) return 0;
  const Step* table = steps()[m.type];
  const uint8_t* s = m.stream.get();
  const int64_t len = m.stream_len;
  const int64_t limit = len * 8;
  const uint32_t* escaped = m.escaped.get();
  n = std::min(n, out ? 2 * out_words : n);
  int64_t pos = 0, i = 0;
  int escapes = 0;
  // At least 57 stream bits from bit pos on, zero past the end.
  auto window = [&](int64_t p) {
    const int64_t byte = p >> 3;
    uint64_t w = 0;
    if (byte + 8 <= len) {
      std::memcpy(&w, s + byte, 8);
    } else {
      for (int64_t k = 0; byte + k < len; ++k) w |= static_cast<uint64_t>(s[byte + k]) << (8 * k);
    }
    return w >> (p & 7);
  };
  // False when the escaped words are used up.
  auto put = [&](uint32_t v) {
    if (v == TeraModule::kEscape) {
      if (escapes >= m.raw_count) return false;
      v = escaped[escapes++];
    }
    if (out) out[i >> 1] |= static_cast<Word>(v) << (i & 1 ? 32 : 0);
    ++i;
    return true;
  };
  while (i < n) {
    const uint64_t w = window(pos);
    if (pos + kStepBits <= limit) {
      const Step& st = table[w & ((1u << kStepBits) - 1)];
      if (st.bits) {
        if (st.zeros >= n - i) return n;
        i += st.zeros;
        pos += st.bits;
        if (st.has_value && !put(st.value)) break;
        continue;
      }
    }
    // A code longer than a step, or the stream's last bits.
    int code_len = 0;
    const uint32_t v = decode_one(*tree, w, &code_len);
    if (pos + code_len > limit) break;
    pos += code_len;
    if (!put(v)) break;
  }
  return i;
}

// The decoded modules of the process, most recently used first.
struct DecodedCache {
  struct Entry {
    uint64_t serial = 0;
    // The content the words were decoded from; an entry whose module changed is not used.
    const uint8_t* stream = nullptr;
    const uint32_t* escaped = nullptr;
    int32_t stream_len = 0, raw_count = 0, type = -1;
    std::shared_ptr<const std::vector<Word>> words;
    int64_t bytes = 0;
  };
  std::mutex mu;
  std::list<Entry> lru;
  std::unordered_map<uint64_t, std::list<Entry>::iterator> by_serial;
  int64_t bytes = 0;
  std::atomic<int64_t> limit{int64_t{256} << 20};
  std::atomic<uint64_t> next_serial{0};

  void erase(std::list<Entry>::iterator it) {
    bytes -= it->bytes;
    by_serial.erase(it->serial);
    lru.erase(it);
  }
  // Drops the oldest entries until the bytes fit the limit; keep is spared.
  void trim(const Entry* keep) {
    while (bytes > limit.load(std::memory_order_relaxed) && !lru.empty()) {
      auto last = std::prev(lru.end());
      if (&*last == keep) {
        if (lru.size() == 1) break;
        last = std::prev(last);
      }
      erase(last);
    }
  }
};

// Never destroyed: modules of static owners may go after it.
DecodedCache& decoded_cache() {
  static DecodedCache* cache = new DecodedCache;
  return *cache;
}

bool same_content(const DecodedCache::Entry& e, const TeraModule& m) {
  return e.stream == m.stream.get() && e.escaped == m.escaped.get() &&
         e.stream_len == m.stream_len && e.raw_count == m.raw_count && e.type == m.type;
}

}  // namespace

TeraModule::TeraModule() {
  build_comp_trees();
}

TeraModule::~TeraModule() {
  forget();
}

void TeraModule::forget() {
  forget_serial(serial_.v);
  serial_.v = 0;
}

void TeraModule::forget_serial(uint64_t serial) noexcept {
  if (serial == 0) return;
  DecodedCache& cache = decoded_cache();
  // A failing lock leaves the entry to age out of the cache.
  try {
    std::lock_guard<std::mutex> lock(cache.mu);
    auto it = cache.by_serial.find(serial);
    if (it != cache.by_serial.end()) cache.erase(it->second);
  } catch (const std::system_error&) {
  }
}

std::shared_ptr<const std::vector<Word>> TeraModule::decoded() const {
  if (!coded() || serial_.v == 0) return nullptr;
  DecodedCache& cache = decoded_cache();
  if (cache.limit.load(std::memory_order_relaxed) <= 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    auto it = cache.by_serial.find(serial_.v);
    if (it != cache.by_serial.end()) {
      if (same_content(*it->second, *this)) {
        cache.lru.splice(cache.lru.begin(), cache.lru, it->second);
        return it->second->words;
      }
      cache.erase(it->second);
    }
  }
  // Decoded outside the lock; two threads missing together both decode, the first one kept.
  const int64_t halves = decode(*this, kMaxHalves, nullptr, 0);
  const int64_t words = (halves + 1) / 2;
  const int64_t bytes = words * static_cast<int64_t>(sizeof(Word));
  if (bytes > cache.limit.load(std::memory_order_relaxed)) return nullptr;
  // The kernels read a module's words across its whole span.
  auto v = std::make_shared<std::vector<Word>>();
  v->reserve(static_cast<size_t>(words));
  ace_advise_large_pages(v->data(), static_cast<size_t>(words) * sizeof(Word));
  v->resize(static_cast<size_t>(words));
  decode(*this, halves, v->data(), words);
  std::lock_guard<std::mutex> lock(cache.mu);
  auto it = cache.by_serial.find(serial_.v);
  if (it != cache.by_serial.end()) return it->second->words;
  DecodedCache::Entry e;
  e.serial = serial_.v;
  e.stream = stream.get();
  e.escaped = escaped.get();
  e.stream_len = stream_len;
  e.raw_count = raw_count;
  e.type = type;
  e.words = v;
  e.bytes = bytes;
  cache.lru.push_front(std::move(e));
  cache.by_serial[serial_.v] = cache.lru.begin();
  cache.bytes += bytes;
  cache.trim(&cache.lru.front());
  return v;
}

void TeraModule::set_decoded_limit(int64_t bytes) {
  DecodedCache& cache = decoded_cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.limit.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed);
  cache.trim(nullptr);
  if (cache.limit.load(std::memory_order_relaxed) == 0)
    while (!cache.lru.empty()) cache.erase(cache.lru.begin());
}

int64_t TeraModule::decoded_limit() {
  return decoded_cache().limit.load(std::memory_order_relaxed);
}

int64_t TeraModule::decoded_in_use() {
  DecodedCache& cache = decoded_cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  return cache.bytes;
}

int TeraModule::build_comp_trees() {
  std::call_once(trees_built, make_trees);
  return 1;
}

const HuffmanTree* TeraModule::comp_tree(int type) {
  if (type < 0 || type >= kNumTypes) return nullptr;
  build_comp_trees();
  return &trees()[type];
}

int TeraModule::init(int words) {
  if (has_words()) return 0;
  clean();
  if (words > 0) {
    plain.allocate(words, true);
    raw_count = 2 * words;
  }
  return 0;
}

int TeraModule::clean() {
  forget();
  stream.reset();
  plain.reset();
  escaped.reset();
  stream_len = raw_count = 0;
  type = -1;
  density = 0;
  return 0;
}

int TeraModule::clear_empty() {
  if (coded()) return 1;
  if (!plain) return 0;
  if (!TeraProc::is_empty(raw_count / 2, plain.get())) return 1;
  plain.reset();
  raw_count = 0;
  return 0;
}

const Word* TeraModule::get(int words, int first, AceAttach* at) const {
  if (words < 0 || first < 0)
    return ace_error(__FILE__, __LINE__, "words >= 0 && first >= 0", -1, nullptr);
  if (!has_words()) return nullptr;
  const int have = num_words();
  if (!coded() && static_cast<int64_t>(first) + words <= have) return plain.get() + first;
  if (!at) return ace_error(__FILE__, __LINE__, "at", -1, nullptr);
  const int64_t total = static_cast<int64_t>(first) + words;
  if (total > INT32_MAX / 2) return ace_error(__FILE__, __LINE__, "first + words", -1, nullptr);
  if (!coded()) {
    // Words past the module's end hold no bits.
    Word* v = at->calloc_array<Word>(std::max(words, 1));
    if (first < have) std::memcpy(v, plain.get() + first, sizeof(Word) * (have - first));
    return v;
  }
  const int64_t room = std::max<int64_t>(total, 1);
  Word* v = at->alloc_array<Word>(room);
  decode(*this, 2 * total, v, room);
  return v + first;
}

int TeraModule::decompress(unsigned int* out, int n) const {
  if (n <= 0 || !out) return 0;
  std::fill(out, out + n, 0u);
  if (!coded()) {
    int k = std::min(n, raw_count);
    for (int i = 0; i < k; ++i) out[i] = half(i);
    return k;
  }
  // Two halves to a word, the lower first, as the plain words lie in memory.
  std::vector<Word> words(static_cast<size_t>((n + 1) / 2));
  const int got =
      static_cast<int>(decode(*this, n, words.data(), static_cast<int64_t>(words.size())));
  for (int i = 0; i < got; ++i)
    out[i] = static_cast<uint32_t>(i % 2 ? words[i / 2] >> 32 : words[i / 2]);
  return got;
}

int TeraModule::comp_type(int n) {
  if (coded()) return 0;
  n = std::min(n, raw_count);
  if (n <= 0) {
    type = 0;
    density = 0;
    return 0;
  }
  // Most halves of a module are zero: their cost is counted once per codebook, the others
  // are looked up one by one.
  std::vector<uint32_t> set;
  for (int i = 0; i < n; ++i)
    if (half(i)) set.push_back(half(i));
  const int64_t zeros = n - static_cast<int64_t>(set.size());
  int64_t best = -1;
  for (int t = 0; t < kNumTypes; ++t) {
    HuffmanTree& tree = trees()[t];
    const int64_t escape = tree.length(kEscape) + 32;
    const int zero = tree.length(0);
    int64_t cost = zeros * (zero >= 0 ? zero : escape);
    for (uint32_t w : set) {
      int len = w == kEscape ? -1 : tree.length(w);
      cost += len >= 0 ? len : escape;
    }
    if (best < 0 || cost < best) {
      best = cost;
      type = t;
    }
  }
  int64_t bits = 0;
  for (int i = 0; i < n; ++i) bits += std::popcount(half(i));
  density = static_cast<int32_t>(bits * 32 / n);
  return 0;
}

int TeraModule::code() {
  if (coded() || raw_count <= 0) return 0;
  // A module that stays plain keeps its stored type and density.
  const int32_t old_type = type, old_density = density;
  comp_type(raw_count);
  HuffmanTree& tree = trees()[type];
  const int escape = tree.length(kEscape);
  // The code of the zero half, looked up once (length -1: it has none).
  unsigned int zero_code = 0;
  const int zero_len = tree.search(0, &zero_code);
  int64_t bits = 0;
  int escapes = 0;
  for (int i = 0; i < raw_count; ++i) {
    const uint32_t w = half(i);
    const int len = w == 0 ? zero_len : w == kEscape ? -1 : tree.length(w);
    bits += len >= 0 ? len : escape;
    if (len < 0) ++escapes;
  }
  const int64_t bytes = (bits + 7) / 8;
  // Both parts start on 8 bytes in the stored form.
  auto padded = [](int64_t n) { return (n + 7) / 8 * 8; };
  if (bytes > INT32_MAX || padded(bytes) + padded(4LL * escapes) >= 4LL * raw_count) {
    type = old_type;
    density = old_density;
    return 0;
  }
  // The writer stores four bytes at a time.
  AceOwnedArray<uint8_t> out;
  out.allocate(bytes + 4, true);
  AceOwnedArray<uint32_t> kept;
  if (escapes > 0) kept.allocate(escapes);
  BitStream writer;
  writer.current = writer.start = out.get();
  int e = 0;
  for (int i = 0; i < raw_count; ++i) {
    const uint32_t w = half(i);
    if (w == 0 && zero_len >= 0) {
      if (zero_len > 0) (void)writer.put(zero_code, zero_len);
      continue;
    }
    if (w != kEscape && writer.put(&tree, w) >= 0) continue;
    (void)writer.put(&tree, kEscape);
    kept[e++] = w;
  }
  const int written = writer.end();
  if (written != bytes || e != escapes)
    return ace_error(__FILE__, __LINE__, "coded bytes == counted bytes", written, -1);
  stream_len = static_cast<int32_t>(bytes);
  raw_count = escapes;
  stream.swap(out);
  escaped.swap(kept);
  plain.reset();
  forget();
  serial_.v = decoded_cache().next_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  return 1;
}

int TeraModule::uncode(int words) {
  if (!coded()) return 0;
  AceOwnedArray<Word> w;
  if (words > 0) {
    w.allocate(words, true);
    decode(*this, 2 * static_cast<int64_t>(words), w.get(), words);
  }
  clean();
  if (words > 0) {
    plain.swap(w);
    raw_count = 2 * words;
  }
  return 0;
}

const char* TeraModule::comp_desc() const {
  return type >= 0 && type < kNumTypes ? kBooks[type].name : "NO TYPE YET";
}

int TeraModule::save(AceFile* file) const {
  file->put_int(stream_len);
  file->put_int(raw_count);
  file->put_int(density);
  file->put_int(type);
  if (stream_len > 0) file->write(stream_len, stream.get(), 8);
  if (raw_count > 0)
    file->write(static_cast<int64_t>(raw_count) * 4,
                coded() ? static_cast<const void*>(escaped.get()) : plain.get(), 8);
  return 0;
}

int TeraModule::read(AceFile* file) {
  clean();
  try {
    const int32_t length = file->get_int();
    const int32_t count = file->get_int();
    const int32_t dens = file->get_int();
    const int32_t kind = file->get_int();
    if (length < 0 || count < 0)
      return ace_error(__FILE__, __LINE__, "stream_len >= 0 && raw_count >= 0", -1, -1);
    if (kind < -1 || kind >= kNumTypes || (length > 0 && kind < 0))
      return ace_error(__FILE__, __LINE__, "type < 5 && (!stream_len || type >= 0)", -1, -1);
    // A plain module is whole 64-bit words.
    if (length == 0 && count % 2)
      return ace_error(__FILE__, __LINE__, "stream_len || raw_count % 2 == 0", -1, -1);
    AceOwnedArray<uint8_t> bytes;
    if (bytes.read(file, length) < 0)
      return ace_error(__FILE__, __LINE__, "stream.read(file, stream_len)", -1, -1);
    AceOwnedArray<uint32_t> escapes;
    AceOwnedArray<Word> words;
    if ((length > 0 ? escapes.read(file, count) : words.read(file, count / 2)) < 0)
      return ace_error(__FILE__, __LINE__, "raw.read(file, raw_count)", -1, -1);
    stream.swap(bytes);
    escaped.swap(escapes);
    plain.swap(words);
    stream_len = length;
    raw_count = count;
    density = dens;
    type = kind;
    if (length > 0)
      serial_.v = decoded_cache().next_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  } catch (const AceException&) {
    clean();
    return ace_error(__FILE__, __LINE__, "module read", -1, -1);
  }
  return 0;
}

// --- Module cache --------------------------------------------------------------------------

Word* TeraModuleCache::new_vector(int words) {
  return arena.alloc_array<Word>(std::max(words, 1));
}

const Word* TeraModuleCache::zeros() {
  if (!zero) zero = arena.calloc_array<Word>(std::max(moduleLen, 1));
  return zero;
}

const Word* TeraModuleCache::all_ones() {
  if (!ones) {
    ones = new_vector(moduleLen);
    std::fill(ones, ones + std::max(moduleLen, 1), ~Word{0});
  }
  return ones;
}

const Word* TeraModuleCache::words_of(const TeraModule& m, int offset) {
  if (m.coded() && offset >= 0 && moduleLen >= 0) {
    if (auto d = m.decoded()) {
      const int64_t have = static_cast<int64_t>(d->size());
      const Word* words = d->data();
      kept.push_back(std::move(d));
      if (static_cast<int64_t>(offset) + moduleLen <= have) return words + offset;
      // Words past the module's end hold no bits.
      Word* v = arena.calloc_array<Word>(std::max(moduleLen, 1));
      if (offset < have)
        std::memcpy(v, words + offset, sizeof(Word) * static_cast<size_t>(have - offset));
      return v;
    }
  }
  return m.get(moduleLen, offset, &arena);
}

const Word* TeraModuleCache::vector_of(const TeraModule* modules, int c, int offset, bool* none) {
  *none = false;
  if (c == TeraToken::kAnyOne) return all_ones();
  if (c > TeraToken::kAnyOne || c >= numModules || !modules || !modules[c].has_words()) {
    *none = true;
    return zeros();
  }
  if (!token[c]) {
    token[c] = words_of(modules[c], offset);
    if (!token[c])
      return ace_error(__FILE__, __LINE__, "modules[c].get(moduleLen, offset)", -1, nullptr);
  }
  return token[c];
}

const Word* TeraModuleCache::similar_of(const TeraModule* sim, int c, int offset,
                                        const Word* match) {
  if (c >= TeraToken::kAnyOne || c >= numModules || !sim[c].has_words()) return match;
  if (!similar[c]) similar[c] = words_of(sim[c], offset);
  return similar[c];
}

const Word* TeraModuleCache::position_vector(const TeraModule* modules, const unsigned char** p,
                                             int offset, bool* failed) {
  bool none;
  if (**p != TeraToken::kAltOpen) {
    const Word* v = vector_of(modules, *(*p)++, offset, &none);
    if (!v) *failed = true;
    return v;
  }
  const unsigned char* q = *p + 1;
  const Word* single = nullptr;
  Word* cur = nullptr;
  int found = 0;
  for (; *q && *q != TeraToken::kAltClose; ++q) {
    const Word* v = vector_of(modules, *q, offset, &none);
    if (!v) {
      *failed = true;
      return nullptr;
    }
    if (none) continue;
    if (found == 0) {
      single = v;
    } else {
      if (found == 1) {
        cur = new_vector(moduleLen);
        TeraProc::bit_or(moduleLen, single, v, cur);
      } else {
        TeraProc::bit_or(moduleLen, cur, v, cur);
      }
    }
    ++found;
  }
  if (*q != TeraToken::kAltClose) {
    *failed = true;
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, nullptr);
  }
  *p = q + 1;
  return found == 0 ? zeros() : found == 1 ? single : cur;
}

int TeraModuleCache::num_slots(const unsigned char* query, int query_len, int offset) {
  const int n = TeraToken::alt_len(query);
  if (n < 0 || offset < 0)
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, -1);
  return std::max(n, query_len);
}

const Word** TeraModuleCache::prepare(const TeraModule* modules, const unsigned char* query,
                                      int query_len, int offset) {
  TimerScope section("prepare");
  const int slots = num_slots(query, query_len, offset);
  if (slots < 0) return nullptr;
  auto** out = arena.alloc_array<const Word*>(std::max(slots, 1));
  int i = 0;
  for (const unsigned char* p = query; *p;) {
    bool failed = false;
    out[i++] = position_vector(modules, &p, offset, &failed);
    if (failed) return nullptr;
  }
  while (i < slots) out[i++] = zeros();
  return out;
}

const Word** TeraModuleCache::prepare_half(const TeraModule* modules, const unsigned char* query,
                                           int query_len, int offset, const TeraModule* sim_modules,
                                           const Word*** half_out) {
  if (!sim_modules || !half_out) return prepare(modules, query, query_len, offset);
  TimerScope section("prepare");
  const int slots = num_slots(query, query_len, offset);
  if (slots < 0) return nullptr;
  auto** out = arena.alloc_array<const Word*>(std::max(slots, 1));
  auto** sim = arena.alloc_array<const Word*>(std::max(slots, 1));
  // The two vectors of one token; false when decoding fails. *match null: no vector.
  auto pair = [&](int c, const Word** match, const Word** similar_v) {
    bool none;
    *match = vector_of(modules, c, offset, &none);
    if (!*match) return false;
    if (none) {
      *match = *similar_v = nullptr;
      return true;
    }
    *similar_v = c == TeraToken::kAnyOne ? *match : similar_of(sim_modules, c, offset, *match);
    if (!*similar_v) {
      ace_error_msg(__FILE__, __LINE__, "sim_modules[c].get(moduleLen, offset)", -1);
      return false;
    }
    return true;
  };
  int i = 0;
  for (const unsigned char* p = query; *p; ++i) {
    const Word *m = nullptr, *s = nullptr;
    if (*p != TeraToken::kAltOpen) {
      if (!pair(*p++, &m, &s)) return nullptr;
    } else {
      const unsigned char* q = p + 1;
      Word *cur = nullptr, *hcur = nullptr;
      int found = 0;
      for (; *q && *q != TeraToken::kAltClose; ++q) {
        const Word *am, *as;
        if (!pair(*q, &am, &as)) return nullptr;
        if (!am) continue;
        if (found == 0) {
          m = am;
          s = as;
        } else {
          if (found == 1) {
            cur = new_vector(moduleLen);
            hcur = new_vector(moduleLen);
            TeraProc::bit_or(moduleLen, m, am, cur);
            TeraProc::bit_or(moduleLen, s, as, hcur);
          } else {
            TeraProc::bit_or(moduleLen, cur, am, cur);
            TeraProc::bit_or(moduleLen, hcur, as, hcur);
          }
          m = cur;
          s = hcur;
        }
        ++found;
      }
      if (*q != TeraToken::kAltClose) return nullptr;
      p = q + 1;
    }
    out[i] = m ? m : zeros();
    sim[i] = s ? s : zeros();
  }
  for (; i < slots; ++i) out[i] = sim[i] = zeros();
  *half_out = sim;
  return out;
}

const Word** TeraModuleCache::segments(const TeraModule* modules, const unsigned char* query,
                                       int offset, int* control, int max_seg) {
  if (!control || max_seg < 1 || offset < 0 || TeraToken::alt_len(query) < 0)
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, nullptr);
  const size_t bytes = std::strlen(reinterpret_cast<const char*>(query));
  auto** out = arena.alloc_array<const Word*>(std::max<int64_t>(static_cast<int64_t>(bytes), 1));
  int n = 0, at = 0, k = 0;
  for (const unsigned char* p = query; *p;) {
    if (*p == TeraToken::kAnySeq) {
      if (n < 0) return nullptr;
      if (n > 0) control[at++] = n;
      control[at++] = -1;
      n = 0;
      ++p;
      continue;
    }
    if (*p == TeraToken::kSegmentSep) {
      if (n <= 0) return nullptr;
      if (n > 1) control[at++] = n - 1;
      control[at++] = -2;
      n = -2;
      ++p;
      continue;
    }
    bool failed = false;
    out[k++] = position_vector(modules, &p, offset, &failed);
    if (failed) return nullptr;
    if (n < max_seg) {
      ++n;
    } else {
      control[at++] = max_seg;
      n = 1;
    }
  }
  if (n < 0) return nullptr;
  if (n > 0) control[at++] = n;
  control[at] = 0;
  return out;
}

const Word** TeraModuleCache::wildcard(const TeraModule* modules, const Word* position,
                                       const unsigned char* query, int offset, int* nmod,
                                       int* shift) {
  const int n = TeraToken::alt_len(query);
  if (n < 0 || !position || !nmod || !shift || offset < 0)
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, nullptr);
  auto** chains = arena.alloc_array<const Word*>(std::max(n, 1));
  int count = 0;
  const Word* cur = nullptr;
  int sh = 0;
  // Without a leading 255 the first chain is anchored at every section's first word.
  if (query[0] != TeraToken::kAnySeq) {
    cur = position;
    sh = -1;
  }
  // cur[w] AND v[w + sh + 1]: the chain grows by one position.
  auto extend = [&](const Word* v) {
    const int len = moduleLen - (sh + 1);
    Word* t = new_vector(len);
    for (int w = 0; w < len; ++w) t[w] = cur[w] & v[w + sh + 1];
    cur = t;
  };
  for (const unsigned char* p = query; *p;) {
    if (*p == TeraToken::kAnySeq) {
      if (cur) chains[count++] = cur;
      cur = nullptr;
      ++p;
      continue;
    }
    bool failed = false;
    const Word* v = position_vector(modules, &p, offset, &failed);
    if (failed) return nullptr;
    if (!cur) {
      cur = v + sh;
    } else {
      extend(v);
      ++sh;
    }
  }
  // The last position must end an entry: the next word starts a section. The chain keeps its
  // length, moduleLen - sh words, so `position` is read up to its last word.
  if (cur) {
    const int len = moduleLen - sh;
    Word* t = new_vector(len);
    for (int w = 0; w < len; ++w) t[w] = cur[w] & position[w + sh + 1];
    chains[count++] = t;
  }
  *nmod = count;
  *shift = sh;
  return chains;
}
