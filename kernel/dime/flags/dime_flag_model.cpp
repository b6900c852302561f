#include "kernel/dime/flags/dime_flag_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_large_pages.h"
#include "kernel/ace/ace_poison.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// Finds the element named `name` in a set ordered by names, the cursor first; sets the cursor.
template <class T>
T* find_named(AVLSet<T*>* set, const char* name) {
  if (set->cursor && std::strcmp(set->cursor->key->name, name) == 0) return set->cursor->key;
  auto* node = AVLSet<T*>::Node::search(
      set->root, nullptr, [name](T*, T* stored) { return std::strcmp(name, stored->name); });
  if (node) set->cursor = node;
  return node ? node->key : nullptr;
}

int32_t sign(int c) {
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int32_t cmp_key(uint64_t a, uint64_t b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// (domain, label, value) order of two values. Equal objects skip the string compares, and the
// name keys decide wherever two names differ in their first eight bytes.
int32_t cmp_triple(const FlagValue* a, const FlagValue* b) {
  if (a == b) return 0;
  const FlagLabel* la = a->label;
  const FlagLabel* lb = b->label;
  if (la != lb) {
    if (la->domain != lb->domain) {
      int c = std::strcmp(la->domain->name, lb->domain->name);
      if (c) return sign(c);
    }
    if (int32_t c = cmp_key(a->label_key, b->label_key)) return c;
    int c = std::strcmp(la->name, lb->name);
    if (c) return sign(c);
  }
  if (int32_t c = cmp_key(a->value_key, b->value_key)) return c;
  return sign(std::strcmp(a->name, b->name));
}

}  // namespace

// ---- spellings ---------------------------------------------------------------------------

int32_t FlagSpellings::cmp(const char* a, const char* b) {
  return sign(std::strcmp(a, b));
}

int64_t FlagSpellings::add(const char* text, int64_t times) {
  auto* cursor = tree_.cursor;
  if (cursor && std::strcmp(cursor->key, text) == 0) return cursor->value += times;
  auto* node = tree_.insert(text);
  // A new node still points at the caller's text: give it a copy of its own.
  if (node->key == text) node->key = pool_.attach(text);
  return node->value += times;
}

int64_t FlagSpellings::count_of(const char* text) {
  return tree_.get(text);
}

const char* FlagSpellings::most_frequent() const {
  const char* best = nullptr;
  int64_t best_count = 0;
  tree_.for_each([&](const char* key, int64_t count) {
    if (!best || count > best_count) {
      best = key;
      best_count = count;
    }
    return 0;
  });
  return best;
}

// ---- values ------------------------------------------------------------------------------

FlagValue::FlagValue(char* text, FlagLabel* owner)
    : name(text), label(owner), label_key(name_key(owner->name)), value_key(name_key(text)) {}

uint64_t FlagValue::name_key(const char* text) {
  uint64_t key = 0;
  int i = 0;
  for (; i < 8 && text[i]; ++i) key = key << 8 | static_cast<unsigned char>(text[i]);
  return i == 0 ? 0 : key << (8 * (8 - i));
}

void FlagValue::set_name(char* text) {
  name = text;
  value_key = name_key(text);
}

FlagDomain* FlagValue::get_domain() const {
  return label->domain;
}

void FlagValue::choose_rep_string(AceAttach* arena) {
  const char* best = spellings.most_frequent();
  set_name(arena->attach(best ? best : ""));
}

int32_t FlagValue::cmp_name(FlagValue* a, FlagValue* b) {
  return sign(std::strcmp(a->name, b->name));
}

int32_t FlagValue::cmp(FlagValue* a, FlagValue* b) {
  return cmp_triple(a, b);
}

// ---- labels ------------------------------------------------------------------------------

FlagLabel::~FlagLabel() {
  values.remove([](FlagValue* v) {
    delete v;
    return 0;
  });
}

void FlagLabel::release() {
  if (--refs == 0) delete this;
}

FlagValue* FlagLabel::get_value(const char* value_name, AceAttach* arena) {
  if (FlagValue* v = find_named(&values, value_name)) return v;
  auto* v = new FlagValue(arena->attach(value_name), this);
  values.insert(v);
  ++value_count;
  return v;
}

bool FlagLabel::has_value(const char* value_name) {
  return find_named(&values, value_name) != nullptr;
}

FlagValue* FlagLabel::find_value_named(const char* value_name) const {
  FlagValue* found = nullptr;
  values.for_each([&](FlagValue* v) {
    if (std::strcmp(v->name, value_name) != 0) return 0;
    found = v;
    return -1;
  });
  return found;
}

void FlagLabel::choose_rep_string(AceAttach* arena) {
  values.for_each([arena](FlagValue* v) {
    v->choose_rep_string(arena);
    return 0;
  });
  const char* best = spellings.most_frequent();
  name = arena->attach(best ? best : "");
  uint64_t key = FlagValue::name_key(name);
  values.for_each([key](FlagValue* v) {
    v->label_key = key;
    return 0;
  });
}

int FlagLabel::add_aliases(const AliasPair& pair) {
  if (pair.has_label && pair.label != name) return 0;
  if (!has_value(pair.target_value.c_str())) return 0;
  FlagValue* v = get_value(pair.alias_value.c_str(), pair.arena);
  v->add_rep_string(pair.alias_spelling.c_str());
  return 1;
}

int32_t FlagLabel::cmp_name(FlagLabel* a, FlagLabel* b) {
  return sign(std::strcmp(a->name, b->name));
}

int32_t FlagLabel::cmp(FlagLabel* a, FlagLabel* b) {
  if (a->domain != b->domain) {
    int c = std::strcmp(a->domain->name, b->domain->name);
    if (c) return sign(c);
  }
  return sign(std::strcmp(a->name, b->name));
}

// ---- aliases -----------------------------------------------------------------------------

int AliasPair::parse_alias(const char* target, const char* alias, const TeraMap* map,
                           AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  auto strip_domain = [](const char* text) {
    const char* colon = std::strchr(text, ':');
    return colon ? colon + 1 : text;
  };
  auto normalised = [map](const std::string& text) {
    if (!map) return text;
    AceAttach scratch;
    const char* n = map->normalize(text.c_str(), true, &scratch);
    return std::string(n ? n : "");
  };
  const char* t = strip_domain(target);
  const char* a = strip_domain(alias);
  const char* t_eq = std::strchr(t, '=');
  const char* a_eq = std::strchr(a, '=');
  std::string t_label = t_eq ? std::string(t, t_eq) : std::string();
  std::string t_value = t_eq ? std::string(t_eq + 1) : std::string(t);
  std::string a_label = a_eq ? std::string(a, a_eq) : std::string();
  std::string a_value = a_eq ? std::string(a_eq + 1) : std::string(a);
  if (t_value.empty() || (t_eq && t_label.empty())) {
    rep->ev_wprintf("Cannot parse alias target '%s': Not a valid flag string\n", target);
    return -1;
  }
  if (a_value.empty() || (a_eq && a_label.empty())) {
    rep->ev_wprintf("Cannot parse alias '%s': Not a valid flag string\n", alias);
    return -3;
  }
  if (a_eq && (!t_eq || a_label != t_label)) {
    rep->ev_wprintf("Cannot create alias from '%s' <- '%s':\nLabels are not matching\n", target,
                    alias);
    return -2;
  }
  has_label = t_eq != nullptr;
  label = has_label ? normalised(t_label) : std::string();
  target_value = normalised(t_value);
  alias_value = normalised(a_value);
  alias_spelling = a_value;
  return 0;
}

// ---- chains ------------------------------------------------------------------------------

namespace {

// Blocks of one size handed out in address order from fixed chunks, given back to a free
// list. Builds of several fields may run at once, hence the lock.
class RefPool {
 public:
  static constexpr size_t kBlock = sizeof(FlagRef);
  // Chunks of one large page each: a build of a million records fills some hundred MB, and a
  // fault per small page is much of its time.
  static constexpr size_t kChunkBytes = size_t{1} << 21;
  static constexpr size_t kPerChunk = kChunkBytes / kBlock;
  // Chunks kept for the next build once every element is gone.
  static constexpr size_t kKeptChunks = 8;

  void* get() {
    std::lock_guard<std::mutex> hold(lock_);
    void* block = take();
    ++in_use_;
    return block;
  }

  // `n` blocks linked through their first word, the last link null.
  void* get_run(size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    void* head = nullptr;
    try {
      for (size_t i = 0; i < n; ++i) {
        void* block = take();
        std::memcpy(block, &head, sizeof head);
        head = block;
      }
    } catch (...) {
      while (head) head = give_back(head);
      throw;
    }
    in_use_ += static_cast<int64_t>(n);
    return head;
  }

  void put(void* block) {
    std::lock_guard<std::mutex> hold(lock_);
    if (--in_use_ == 0)
      start_over();
    else
      (void)give_back(block);  // one block: the link its first word held is not followed
  }

  // Blocks linked through their first word, from `head` on.
  void put_run(void* head) {
    std::lock_guard<std::mutex> hold(lock_);
    while (head) {
      if (--in_use_ == 0) {
        start_over();
        return;
      }
      head = give_back(head);
    }
  }

  // Every element of the chain from `head` on.
  void put_chain(FlagRef* head) {
    std::lock_guard<std::mutex> hold(lock_);
    (void)put_elements(head);  // one chain: a pool that started over holds nothing more
  }

  // Every element of the `n` chains from `heads` (null heads are skipped).
  void put_chains(FlagRef* const* heads, size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < n; ++i)
      if (!put_elements(heads[i])) return;
  }

  int64_t in_use() {
    std::lock_guard<std::mutex> hold(lock_);
    return in_use_;
  }

 private:
  struct FreeChunk {
    void operator()(unsigned char* chunk) const { std::free(chunk); }
  };
  using Chunk = std::unique_ptr<unsigned char[], FreeChunk>;

  // A block from the free list, else carved; the lock is held.
  void* take() {
    if (free_) {
      void* block = free_;
      ASAN_UNPOISON_MEMORY_REGION(block, kBlock);
      std::memcpy(&free_, block, sizeof free_);
      return block;
    }
    if (used_ == kPerChunk) {
      ++current_;
      used_ = 0;
    }
    if (current_ == chunks_.size()) chunks_.push_back(new_chunk());
    void* block = chunks_[current_].get() + used_++ * kBlock;
    ASAN_UNPOISON_MEMORY_REGION(block, kBlock);
    return block;
  }

  // The elements of the chain from `head` on; false when the pool started over, which leaves
  // no element alive. The lock is held.
  bool put_elements(FlagRef* head) {
    while (head) {
      FlagRef* next = head->next;
      if (--in_use_ == 0) {
        start_over();
        return false;
      }
      (void)give_back(head);  // `next` was read first: an element's first word is no link
      head = next;
    }
    return true;
  }

  // Puts `block` on the free list; the block its first word linked to. The lock is held.
  void* give_back(void* block) {
    void* link = nullptr;
    std::memcpy(&link, block, sizeof link);
    std::memcpy(block, &free_, sizeof free_);
    free_ = block;
    ASAN_POISON_MEMORY_REGION(block, kBlock);
    return link;
  }

  // With no element left, the next build fills memory already mapped, in address order, from
  // the first chunk on. The lock is held.
  void start_over() {
    free_ = nullptr;
    if (chunks_.size() > kKeptChunks) chunks_.resize(kKeptChunks);
    for (auto& chunk : chunks_) ASAN_POISON_MEMORY_REGION(chunk.get(), kChunkBytes);
    current_ = 0;
    used_ = 0;
  }

  static Chunk new_chunk() {
    auto* chunk = static_cast<unsigned char*>(std::aligned_alloc(kChunkBytes, kChunkBytes));
    if (!chunk) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only a hint: where large pages are off the chunk works as it is.
    madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
#endif
    return Chunk(chunk);
  }

  std::mutex lock_;
  std::vector<Chunk> chunks_;
  size_t current_ = 0;  // chunk being carved
  size_t used_ = 0;     // blocks carved from it
  void* free_ = nullptr;
  int64_t in_use_ = 0;
};

RefPool& ref_pool() {
  // Never destroyed: elements may outlive the order of static destruction.
  static RefPool* pool = new RefPool;
  return *pool;
}

}  // namespace

void* FlagRef::operator new(size_t) {
  return ref_pool().get();
}

void FlagRef::operator delete(void* element) {
  if (element) ref_pool().put(element);
}

int64_t FlagRef::pooled() {
  return ref_pool().in_use();
}

void* FlagRef::take_blocks(size_t n) {
  return ref_pool().get_run(n);
}

FlagRef::Reserve::~Reserve() {
  if (blocks_) ref_pool().put_run(blocks_);
}

void* FlagRef::Reserve::take_run(size_t n) {
  if (count_ < n) {
    // A new run in front of the blocks left: its last block links to them.
    const size_t more = std::max(kBatch, n);
    void* run = ref_pool().get_run(more);
    void* last = run;
    for (size_t i = 1; i < more; ++i) std::memcpy(&last, last, sizeof last);
    std::memcpy(last, &blocks_, sizeof blocks_);
    blocks_ = run;
    count_ += more;
  }
  void* head = blocks_;
  void* last = head;
  for (size_t i = 1; i < n; ++i) std::memcpy(&last, last, sizeof last);
  std::memcpy(&blocks_, last, sizeof blocks_);
  void* end = nullptr;
  std::memcpy(last, &end, sizeof end);
  count_ -= n;
  return head;
}

FlagRef* FlagRef::enter(FlagValue* value, int negated, FlagRef* chain, Reserve* reserve) {
  auto* fresh =
      reserve ? ::new (reserve->take()) FlagRef(value, negated) : new FlagRef(value, negated);
  if (!chain || cmp_triple(chain->value, value) <= 0) {
    fresh->next = chain;
    return fresh;
  }
  FlagRef* at = chain;
  while (at->next && cmp_triple(at->next->value, value) > 0) at = at->next;
  fresh->next = at->next;
  at->next = fresh;
  return chain;
}

// Elements own nothing, so a chain goes back to the pool without running destructors.
static_assert(std::is_trivially_destructible_v<FlagRef>);

void FlagRef::delete_chain(FlagRef* head) {
  if (head) ref_pool().put_chain(head);
}

void FlagRef::delete_chains(FlagRef* const* heads, size_t n) {
  if (n > 0) ref_pool().put_chains(heads, n);
}

int32_t FlagRef::cmp_value(FlagRef* a, FlagRef* b) {
  for (; a && b; a = a->next, b = b->next) {
    int32_t c = cmp_triple(a->value, b->value);
    if (c) return c;
  }
  if (a) return -1;
  if (b) return 1;
  return 0;
}

int FlagRef::count_labels() const {
  int n = 0;
  const FlagLabel* last = nullptr;
  uint64_t last_key = 0;
  for (const FlagRef* r = this; r; r = r->next) {
    const FlagLabel* l = r->value->label;
    // Names with different keys differ: only equal keys need the names read.
    if (last && (l == last || (l->domain == last->domain && r->value->label_key == last_key &&
                               std::strcmp(l->name, last->name) == 0)))
      continue;
    ++n;
    last = l;
    last_key = r->value->label_key;
  }
  return n;
}

int FlagRef::get_hitlist(const uint32_t** ids) const {
  if (!records) {
    *ids = nullptr;
    return 0;
  }
  *ids = records->ids();
  return records->count;
}

void FlagRef::sort_infos() {
  if (!records || records->count < 2) return;
  uint32_t* ids = records->ids();
  if (records->count <= 4) {
    // Insertion sort: most lists are this short.
    for (int i = 1; i < records->count; ++i)
      for (int j = i; j > 0 && ids[j - 1] > ids[j]; --j) std::swap(ids[j - 1], ids[j]);
    return;
  }
  std::sort(ids, ids + records->count);
}

void FlagRef::print(AceReporter* reporter) const {
  std::string line;
  for (const FlagRef* r = this; r; r = r->next) {
    if (r != this) line += '&';
    line += r->value->label->name;
    line += '=';
    line += r->value->name;
  }
  AceReporter::of(reporter)->printf("%s (%i hits)\n", line.c_str(), records ? records->count : -1);
}

// ---- domains -----------------------------------------------------------------------------

FlagDomain::FlagDomain(const char* name)
    : name(name), labels(&FlagLabel::cmp_name), combinations(&FlagRef::cmp_value), counts(2, 0) {
  histo.n = 1;
  histo.counts = counts.data();
}

FlagDomain::FlagDomain(const char* name, AceAttach* arena) : FlagDomain(arena->attach(name)) {}

FlagDomain::~FlagDomain() {
  // Some ten chains fetched ahead, given back some hundred at a time.
  constexpr size_t kAhead = 32;
  constexpr size_t kBatch = 256;
  FlagRef* batch[kBatch];
  size_t in_batch = 0;
  for (size_t i = 0, ahead = 0; i < intake_.size(); ++i) {
    for (; ahead < intake_.size() && ahead < i + kAhead; ++ahead)
      if (intake_[ahead].chain) FlagRef::prefetch(intake_[ahead].chain);
    if (!intake_[i].chain) continue;
    batch[in_batch++] = intake_[i].chain;
    if (in_batch == kBatch) {
      FlagRef::delete_chains(batch, in_batch);
      in_batch = 0;
    }
  }
  FlagRef::delete_chains(batch, in_batch);
  combinations.remove([](FlagRef* c) {
    FlagRef::delete_chain(c);
    return 0;
  });
  labels.remove([](FlagLabel* l) {
    l->release();
    return 0;
  });
}

void FlagDomain::release() {
  if (--refs == 0) delete this;
}

FlagLabel* FlagDomain::get_label(const char* label_name, int implicit, AceAttach* arena) {
  if (FlagLabel* l = find_named(&labels, label_name)) return l;
  auto* l = new FlagLabel(arena->attach(label_name), this, implicit);
  labels.insert(l);
  value_count = -1;
  hitlists_current_ = false;
  return l;
}

bool FlagDomain::has_label(const char* label_name) {
  return find_named(&labels, label_name) != nullptr;
}

int FlagDomain::add_label(FlagLabel* label) {
  int before = labels.count;
  labels.insert(label);
  if (labels.count != before) {
    label->add_ref();
    label->set_domain(this);
    value_count = -1;
    hitlists_current_ = false;
  }
  return labels.count;
}

void FlagDomain::count_record(const FlagRef* chain, int times) {
  count_record(chain->count_labels(), times);
}

void FlagDomain::count_record(int labels, int times) {
  hitlists_current_ = false;
  record_count += times;
  const auto k = static_cast<size_t>(labels);
  if (k + 1 > counts.size()) {
    counts.resize(k + 1, 0);
    histo.n = static_cast<int>(k);
    histo.counts = counts.data();
  }
  counts[k] += times;
}

void FlagDomain::add_combination(FlagRef* chain, uint32_t record, AceBulk* bulk) {
  add_combination(chain, &record, 1, bulk);
}

void FlagDomain::add_combination(FlagRef* chain, const uint32_t* records, int count,
                                 AceBulk* bulk) {
  count_record(chain, count);
  FlagRef* stored = find_or_take(chain);
  for (int i = 0; i < count; ++i) stored->add_info(records[i], bulk);
  if (stored != chain) FlagRef::delete_chain(chain);
}

namespace {

uint64_t fmix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

// A hash of a name from its key (its first eight bytes): a name shorter than eight bytes is
// its key, so only longer names are read.
uint64_t name_hash(uint64_t key, const char* text) {
  if ((key & 0xFF) == 0) return key;
  uint64_t h = key;
  uint64_t word = 0;
  int n = 0;
  for (const char* p = text + 8; *p; ++p) {
    word = word << 8 | static_cast<unsigned char>(*p);
    if (++n == 8) {
      h = fmix(h ^ word);
      word = 0;
      n = 0;
    }
  }
  return fmix(h ^ word ^ (static_cast<uint64_t>(n + 1) << 60));
}

}  // namespace

void FlagDomain::value_hashes(const FlagValue* v, uint64_t* label, uint64_t* value) {
  *label = name_hash(v->label_key, v->label->name);
  *value = name_hash(v->value_key, v->name);
}

uint64_t FlagDomain::chain_hash(const FlagRef* chain) {
  // Over the label and value names that cmp_value compares; the domain names are left out
  // (the chains of one domain nearly always share theirs, and equal chains still hash alike).
  uint64_t h = kHashSeed;
  for (const FlagRef* r = chain; r; r = r->next) {
    uint64_t label = 0;
    uint64_t value = 0;
    value_hashes(r->value, &label, &value);
    h = hash_step(h, label, value);
  }
  return hash_finish(h);
}

void FlagDomain::resize_intake(size_t size) {
  // Filled after the advice, so that the first touch already maps large pages.
  std::vector<Slot> grown;
  grown.reserve(size);
  // The intake of a million combinations is touched at random.
  ace_advise_large_pages(grown.data(), size * sizeof(Slot));
  grown.resize(size, Slot{0, nullptr});
  const size_t mask = size - 1;
  for (const Slot& slot : intake_) {
    if (!slot.chain) continue;
    size_t at = slot.hash & mask;
    while (grown[at].chain) at = (at + 1) & mask;
    grown[at] = slot;
  }
  intake_.swap(grown);
}

void FlagDomain::reserve_combinations(int64_t count) {
  intake_hint_ = std::max<int64_t>(0, std::min<int64_t>(count, INT32_MAX));
}

size_t FlagDomain::next_intake_size() {
  size_t size = std::max<size_t>(64, intake_.size() * 2);
  // The hint is taken only once the domain has proved to hold many combinations, so a domain
  // of few keeps a small table whatever the record count.
  constexpr size_t kHintFrom = size_t{1} << 16;
  // A hint far too large then costs at most a table of 64 MB; beyond it the table doubles.
  constexpr size_t kHintUpTo = size_t{1} << 22;
  if (intake_hint_ > 0 && size >= kHintFrom) {
    // Kept below half full, as find_or_take keeps it.
    while (size < kHintUpTo && static_cast<int64_t>(size) < 2 * (intake_hint_ + 1)) size *= 2;
    intake_hint_ = 0;
  }
  return size;
}

FlagRef* FlagDomain::find_or_take(FlagRef* chain) {
  hitlists_current_ = false;
  if (last_ && FlagRef::cmp_value(last_, chain) == 0) return last_;
  if (combinations.count > 0) {
    // Once ordered, the set takes new combinations itself.
    auto* cursor = combinations.cursor;
    if (cursor && FlagRef::cmp_value(cursor->key, chain) == 0) return last_ = cursor->key;
    return last_ = combinations.insert(chain)->key;
  }
  if (static_cast<size_t>(intake_count_ + 1) * 2 > intake_.size())
    resize_intake(next_intake_size());
  uint64_t hash = chain_hash(chain);
  size_t mask = intake_.size() - 1;
  size_t at = hash & mask;
  for (; intake_[at].chain; at = (at + 1) & mask) {
    if (intake_[at].hash == hash && FlagRef::cmp_value(intake_[at].chain, chain) == 0)
      return last_ = intake_[at].chain;
  }
  intake_[at] = Slot{hash, chain};
  ++intake_count_;
  return last_ = chain;
}

namespace {

using ComboNode = AVLSet<FlagRef*>::Node;

// A height-balanced tree over the sorted chains [lo, hi); its height in `*height`.
ComboNode* build_balanced(FlagRef** chains, size_t lo, size_t hi, ComboNode* parent, int* height) {
  if (lo >= hi) {
    *height = 0;
    return nullptr;
  }
  size_t mid = lo + (hi - lo) / 2;
  ComboNode* node = ComboNode::make(chains[mid]);
  node->parent = parent;
  int lh = 0;
  int rh = 0;
  node->left = build_balanced(chains, lo, mid, node, &lh);
  node->right = build_balanced(chains, mid + 1, hi, node, &rh);
  node->balance = lh > rh   ? ComboNode::kLeftHigh
                  : lh < rh ? ComboNode::kRightHigh
                            : ComboNode::kEven;
  *height = std::max(lh, rh) + 1;
  return node;
}

}  // namespace

void FlagDomain::order_combinations() {
  if (intake_count_ == 0) return;
  std::vector<FlagRef*> chains;
  chains.reserve(static_cast<size_t>(intake_count_));
  for (const Slot& slot : intake_)
    if (slot.chain) chains.push_back(slot.chain);
  std::vector<Slot>().swap(intake_);
  intake_count_ = 0;
  std::sort(chains.begin(), chains.end(),
            [](FlagRef* a, FlagRef* b) { return FlagRef::cmp_value(a, b) < 0; });
  if (combinations.count == 0) {
    int height = 0;
    combinations.root = build_balanced(chains.data(), 0, chains.size(), nullptr, &height);
    combinations.count = static_cast<int32_t>(chains.size());
    combinations.cursor = nullptr;
    return;
  }
  for (FlagRef* c : chains) combinations.insert(c);
}

int32_t FlagDomain::get_num_values() {
  if (value_count >= 0) return value_count;
  int32_t sum = 0;
  labels.for_each([&sum](FlagLabel* l) {
    sum += l->get_num_values();
    return 0;
  });
  return value_count = sum;
}

void FlagDomain::compute_longest_hitlists() {
  order_combinations();
  int32_t global = -1;
  int32_t local = -1;
  AVLTree<FlagValue*, int64_t> per_value(&FlagValue::cmp);
  combinations.for_each([&](FlagRef* c) {
    global = std::max(global, c->get_num_hits());
    for (FlagRef* r = c; r; r = r->next) {
      int64_t n = ++per_value[r->value];
      local = std::max<int32_t>(local, static_cast<int32_t>(n));
    }
    return 0;
  });
  longest_global = global;
  longest_local = local;
  hitlists_current_ = true;
}

void FlagDomain::choose_rep_strings(AceAttach* arena) {
  labels.for_each([arena](FlagLabel* l) {
    l->choose_rep_string(arena);
    return 0;
  });
}

int FlagDomain::add_aliases(const char* file, const TeraMap* map, AceReporter* reporter,
                            AceAttach* arena) {
  TeraAliasFileReader reader(file);
  int accepted = 0;
  const char* target;
  const char* alias;
  int64_t position = 0;
  for (int rc; (rc = reader.read_entry(&target, &alias, nullptr, &position)) != 0;) {
    if (rc < 0) continue;
    // A line without a TAB has no target column: it names nothing.
    if (!target) continue;
    AliasPair pair;
    pair.arena = arena;
    if (pair.parse_alias(target, alias, map, reporter) < 0) continue;
    labels.for_each([&](FlagLabel* l) {
      accepted += l->add_aliases(pair);
      return 0;
    });
  }
  if (accepted > 0) {
    value_count = -1;
    get_num_values();
  }
  return accepted;
}

void FlagDomain::print(AceReporter* reporter) {
  order_combinations();
  AceReporter* rep = AceReporter::of(reporter);
  rep->printf("Flags in domain '%s' (autogenerated=%i)\n", name, autogenerated);
  combinations.for_each([rep](FlagRef* c) {
    c->print(rep);
    return 0;
  });
}

int FlagDomain::check_label_count(AceReporter* reporter) const {
  if (labels.count <= kMaxLabels) return 0;
  AceReporter::of(reporter)->printf(
      "Domain '%s' holds %d labels, more than the %d one domain can index\n", name, labels.count,
      kMaxLabels);
  return -1;
}

// ---- registry ----------------------------------------------------------------------------

FlagStats::FlagStats(const TeraMap* map) : domains(nullptr), map(map), recent_(kRecent) {}

void FlagStats::forget_cached() {
  for (Recent& r : recent_) r.value = nullptr;
}

FlagStats::~FlagStats() {
  domains.remove([](const char*, FlagDomain* d) {
    d->release();
    return 0;
  });
}

const char* FlagStats::normalize(const char* text, std::string* out) {
  out->clear();
  if (!map) {
    out->assign(text);
    return out->c_str();
  }
  if (map->has_uni_mappings()) {
    scratch_.release();
    const char* n = map->normalize(text, true, &scratch_);
    out->assign(n ? n : "");
    return out->c_str();
  }
  // The same tokens as `normalize`, into buffers kept from record to record: a character gives
  // at most four tokens.
  size_t room = std::strlen(text) * 4 + 1;
  if (tokens_.size() < room) tokens_.resize(room);
  int n = map->convert(text, tokens_.data(), static_cast<int>(room), true);
  for (int i = 0; i < n; ++i) {
    auto c = static_cast<char>(map->token_list[tokens_[i]]);
    if (c) out->push_back(c);
  }
  return out->c_str();
}

FlagDomain* FlagStats::get_domain(const char* key) {
  FlagDomain* d = domains.get(key);
  if (d) return d;
  d = new FlagDomain(key, &arena);
  domains.insert(key)->value = d;
  if (!*key) d->reserve_combinations(expected_records_);
  return d;
}

void FlagStats::expect_records(int64_t count) {
  expected_records_ = count;
  if (FlagDomain* d = domains.get("")) d->reserve_combinations(count);
}

bool FlagStats::has_domain(const char* key) {
  return domains.get(key) != nullptr;
}

int FlagStats::remove_domain(const char* key) {
  FlagDomain* d = nullptr;
  if (domains.erase(key, &d) < 0 || !d) return 0;
  forget_cached();
  d->release();
  return 1;
}

FlagValue* FlagStats::get(const char* domain, const char* label, const char* value) {
  FlagDomain* d = get_domain(domain ? domain : "");
  const bool has_label = label && *label;
  uint64_t hash = 1469598103934665603ull ^ (has_label ? 1 : 0);
  const char* p = value;
  for (; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  const size_t value_length = static_cast<size_t>(p - value);
  hash = (hash ^ 0xFF) * 1099511628211ull;
  size_t label_length = 0;
  if (has_label) {
    for (p = label; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    label_length = static_cast<size_t>(p - label);
  }
  // The lengths are known from the hash: the texts compare without a further scan.
  auto same = [](const std::string& kept, const char* text, size_t length) {
    return kept.size() == length && std::memcmp(kept.data(), text, length) == 0;
  };
  Recent& slot = recent_[(hash ^ hash >> 29) & (kRecent - 1)];
  if (slot.value && slot.hash == hash && slot.domain == d && slot.has_label == has_label &&
      same(slot.text, value, value_length) &&
      (!has_label || same(slot.label, label, label_length)) && slot.value->label->domain == d) {
    FlagValue* v = slot.value;
    if (has_label) v->label->add_rep_string(label);
    v->add_rep_string(value);
    return v;
  }
  const char* value_name = normalize(value, &value_buffer_);
  FlagLabel* l;
  if (has_label) {
    l = d->get_label(normalize(label, &label_buffer_), 0, &arena);
    l->add_rep_string(label);
  } else {
    l = d->get_label(value_name, 1, &arena);
  }
  FlagValue* v = l->get_value(value_name, &arena);
  v->add_rep_string(value);
  slot.hash = hash;
  slot.domain = d;
  slot.value = v;
  slot.has_label = has_label;
  slot.text.assign(value);
  if (has_label) slot.label.assign(label);
  return v;
}

FlagLabel* FlagStats::get_label(const char* domain, const char* label) {
  if (!label || !*label) return nullptr;
  FlagDomain* d = get_domain(domain ? domain : "");
  return d->get_label(normalize(label, &label_buffer_), 0, &arena);
}

int FlagStats::get_build_domains(FlagDomain*** out, AceAttach* out_arena) {
  std::vector<FlagDomain*> found;
  domains.for_each([&found](const char*, FlagDomain* d) {
    if (d->get_label_count() > 0) found.push_back(d);
    return 0;
  });
  *out = out_arena->alloc_array<FlagDomain*>(static_cast<int64_t>(found.size()) + 1);
  std::copy(found.begin(), found.end(), *out);
  return static_cast<int>(found.size());
}

void FlagStats::add_record(FlagRef* chain, uint32_t record, AceBulk* bulk) {
  while (chain) {
    FlagDomain* d = chain->get_domain();
    FlagRef* last = chain;
    while (last->next && last->next->get_domain() == d) last = last->next;
    FlagRef* rest = last->next;
    last->clear_next();
    d->add_combination(chain, record, bulk);
    chain = rest;
  }
}
