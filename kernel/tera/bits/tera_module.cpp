#include "kernel/tera/bits/tera_module.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_huffman.h"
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
    {"STANDARD_SPARSE", 4000, 20, 1, 0, 300},    {"STANDARD_DENSE", 20000, 180, 10, 1, 15000},
    {"FILTER_SPARSE", 3300, 50, 1, 0, 500},      {"FILTER_MEDIUM", 24000, 330, 15, 1, 75000},
    {"FILTER_DENSE", 8000, 200, 10, 1, 19000},
};

HuffmanTree* trees() {
  static HuffmanTree books[TeraModule::kNumTypes];
  return books;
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
  }
}

// Decodes up to n 32-bit words of a coded module, handing each to sink(i, word); the number
// decoded. Stops where the stream or the escaped words end, never reading past either.
template <class Sink>
int decode(const TeraModule& m, int n, Sink&& sink) {
  const HuffmanTree* tree = TeraModule::comp_tree(m.type);
  if (!tree || !m.stream) return 0;
  BitSource source;
  source.open(m.stream.get(), m.stream_len);
  const int64_t limit = static_cast<int64_t>(m.stream_len) * 8;
  int escapes = 0;
  int i = 0;
  for (; i < n; ++i) {
    uint32_t w = source.get(tree);
    int64_t taken = (source.current - source.start) + source.beyond;
    if (taken * 8 - source.count > limit) break;  // the code ran past the stream's end
    if (w == TeraModule::kEscape) {
      if (escapes >= m.raw_count) break;
      w = m.escaped[escapes++];
    }
    sink(i, w);
  }
  return i;
}

}  // namespace

TeraModule::TeraModule() { build_comp_trees(); }

TeraModule::~TeraModule() = default;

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
  if (words < 0 || first < 0) return ace_error(__FILE__, __LINE__, "words >= 0 && first >= 0", -1, 0, nullptr);
  if (!has_words()) return nullptr;
  const int have = num_words();
  if (!coded() && static_cast<int64_t>(first) + words <= have) return plain.get() + first;
  if (!at) return ace_error(__FILE__, __LINE__, "at", -1, 0, nullptr);
  const int64_t total = static_cast<int64_t>(first) + words;
  if (total > INT32_MAX / 2) return ace_error(__FILE__, __LINE__, "first + words", -1, 0, nullptr);
  if (!coded()) {
    // Words past the module's end hold no bits.
    Word* v = at->calloc_array<Word>(std::max(words, 1));
    if (first < have) std::memcpy(v, plain.get() + first, sizeof(Word) * (have - first));
    return v;
  }
  Word* v = at->calloc_array<Word>(std::max<int64_t>(total, 1));
  decode(*this, static_cast<int>(2 * total), [v](int i, uint32_t w) {
    v[i / 2] |= static_cast<Word>(w) << (i % 2 ? 32 : 0);
  });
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
  return decode(*this, n, [out](int i, uint32_t w) { out[i] = w; });
}

int TeraModule::comp_type(int n) {
  if (coded()) return 0;
  n = std::min(n, raw_count);
  if (n <= 0) {
    type = 0;
    density = 0;
    return 0;
  }
  int64_t best = -1;
  for (int t = 0; t < kNumTypes; ++t) {
    HuffmanTree& tree = trees()[t];
    const int64_t escape = tree.length(kEscape) + 32;
    int64_t cost = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t w = half(i);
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
  int64_t bits = 0;
  int escapes = 0;
  for (int i = 0; i < raw_count; ++i) {
    const uint32_t w = half(i);
    const int len = w == kEscape ? -1 : tree.length(w);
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
    if (w != kEscape && writer.put(&tree, w) >= 0) continue;
    (void)writer.put(&tree, kEscape);
    kept[e++] = w;
  }
  const int written = writer.end();
  if (written != bytes || e != escapes)
    return ace_error(__FILE__, __LINE__, "coded bytes == counted bytes", written, 0, -1);
  stream_len = static_cast<int32_t>(bytes);
  raw_count = escapes;
  stream.swap(out);
  escaped.swap(kept);
  plain.reset();
  return 1;
}

int TeraModule::uncode(int words) {
  if (!coded()) return 0;
  AceOwnedArray<Word> w;
  if (words > 0) {
    w.allocate(words, true);
    Word* v = w.get();
    decode(*this, 2 * words, [v](int i, uint32_t h) {
      v[i / 2] |= static_cast<Word>(h) << (i % 2 ? 32 : 0);
    });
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
      return ace_error(__FILE__, __LINE__, "stream_len >= 0 && raw_count >= 0", -1, 0, -1);
    if (kind < -1 || kind >= kNumTypes || (length > 0 && kind < 0))
      return ace_error(__FILE__, __LINE__, "type < 5 && (!stream_len || type >= 0)", -1, 0, -1);
    // A plain module is whole 64-bit words.
    if (length == 0 && count % 2)
      return ace_error(__FILE__, __LINE__, "stream_len || raw_count % 2 == 0", -1, 0, -1);
    AceOwnedArray<uint8_t> bytes;
    if (bytes.read(file, length) < 0)
      return ace_error(__FILE__, __LINE__, "stream.read(file, stream_len)", -1, 0, -1);
    AceOwnedArray<uint32_t> escapes;
    AceOwnedArray<Word> words;
    if ((length > 0 ? escapes.read(file, count) : words.read(file, count / 2)) < 0)
      return ace_error(__FILE__, __LINE__, "raw.read(file, raw_count)", -1, 0, -1);
    stream.swap(bytes);
    escaped.swap(escapes);
    plain.swap(words);
    stream_len = length;
    raw_count = count;
    density = dens;
    type = kind;
  } catch (const AceException&) {
    clean();
    return ace_error(__FILE__, __LINE__, "module read", -1, 0, -1);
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

const Word* TeraModuleCache::vector_of(const TeraModule* modules, int c, int offset, bool* none) {
  *none = false;
  if (c == TeraToken::kAnyOne) return all_ones();
  if (c > TeraToken::kAnyOne || c >= numModules || !modules || !modules[c].has_words()) {
    *none = true;
    return zeros();
  }
  if (!token[c]) {
    token[c] = modules[c].get(moduleLen, offset, &arena);
    if (!token[c]) return ace_error(__FILE__, __LINE__, "modules[c].get(moduleLen, offset)", -1, 0, nullptr);
  }
  return token[c];
}

const Word* TeraModuleCache::similar_of(const TeraModule* sim, int c, int offset,
                                        const Word* match) {
  if (c >= TeraToken::kAnyOne || c >= numModules || !sim[c].has_words()) return match;
  if (!similar[c]) similar[c] = sim[c].get(moduleLen, offset, &arena);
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
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, 0, nullptr);
  }
  *p = q + 1;
  return found == 0 ? zeros() : found == 1 ? single : cur;
}

int TeraModuleCache::num_slots(const unsigned char* query, int query_len, int offset) {
  const int n = TeraToken::alt_len(query);
  if (n < 0 || offset < 0)
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, 0, -1);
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
                                           int query_len, int offset,
                                           const TeraModule* sim_modules,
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
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, 0, nullptr);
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
    return ace_error(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", -1, 0, nullptr);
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
