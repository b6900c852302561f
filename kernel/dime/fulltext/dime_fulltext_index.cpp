/*
 * Builds, saves, loads and queries a word index over many texts. `make` turns ids into document
 * numbers, walks the texts to count words and lengths, and splits the documents into subindexes by
 * length; `distribute` then gathers per word a list of postings, each a document number in the
 * high bits and a word position in the low ones. A key from the single-word index leads through
 * `get_bucket` and `sub_resolve` to such a list, on which the frequencies, `get_items` and the
 * query weights rest. `init` comes before `make`; `read` stands in for both.
 */
#include "kernel/dime/fulltext/dime_fulltext_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_parallel.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto_data_interface.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

constexpr const char* kReadError =
    "Could not read next word from fulltexts. Maybe some files names or paths are wrong.";

// The words of every subindex in tree order, each with its key, for the single-word index.
class InfoTreeReader : public TeraReader {
 public:
  // `word` is borrowed: the tree or word table it points into has to stay unchanged until the
  // index is made. The same word may stand here several times, once per subindex, under different
  // keys.
  struct Entry {
    const char* word;
    uint32_t key;
  };
  explicit InfoTreeReader(const std::vector<Entry>* entries) : entries_(entries) {}
  int get_line(const char** string, uint32_t* id, long long* position) override {
    if (next_ >= entries_->size()) return 0;
    const Entry& e = (*entries_)[next_];
    *string = e.word;
    *id = e.key;
    *position = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(entries_->size()); }

 private:
  const std::vector<Entry>* entries_;
  size_t next_ = 0;
};

// Every word of the single-word index as its phonetic code with the word's path; words whose
// code is empty stay out.
class TransReader : public TeraReader {
 public:
  TransReader(const TeraAuto* words, int paths, const TeraTransform* transform)
      : words_(words), paths_(paths), transform_(transform) {}
  int get_line(const char** string, uint32_t* id, long long* position) override {
    // A word without a code is passed over inside the loop, so 0 is returned just at the true end.
    // The code stays valid until the next call, which releases the arena it stands in.
    while (next_ < paths_) {
      int path = next_++;
      arena_.release();
      char* word = words_->get_entry(path, &arena_);
      char* code = word ? transform_->code(word, &arena_) : nullptr;
      if (!code || !*code) continue;
      *string = code;
      *id = static_cast<uint32_t>(path);
      *position = path;
      return 1;
    }
    return 0;
  }
  int rewind() override {
    next_ = 1;
    return 0;
  }
  long long get_estimate() override { return paths_; }

 private:
  const TeraAuto* words_;
  int paths_;
  const TeraTransform* transform_;
  // Path 0 stands for no word, in line with the callers of `get_internal_id`, which take results
  // of 0 or less as unknown.
  int next_ = 1;
  AceAttach arena_;
};

// Alias definitions with both strings as their phonetic codes, for the phonetic index.
class TransAliasReader : public TeraAliasReader {
 public:
  TransAliasReader(TeraAliasReader* source, const TeraTransform* transform)
      : source_(source), transform_(transform) {}
  // The codes live in the arena until the next call. Null strings stay null, and the end or an
  // error of the source is passed on before the strings are looked at.
  int read_entry(const char** source, const char** target, int* quality,
                 int64_t* position) override {
    arena_.release();
    int rc = source_->read_entry(source, target, quality, position);
    if (rc <= 0) return rc;
    if (*source) *source = transform_->code(*source, &arena_);
    if (*target) *target = transform_->code(*target, &arena_);
    return rc;
  }
  int rewind() override { return source_->rewind(); }

 private:
  TeraAliasReader* source_;
  const TeraTransform* transform_;
  AceAttach arena_;
};

}  // namespace

// Distinct words by their bytes, numbered from 0 in order of first sight: an open-addressing
// table of (hash tag, place) over one buffer in which every word's counts stand right before
// its bytes, so a lookup with its counting costs about two cache misses.
class DimeFulltextWords {
 public:
  // Four 32-bit fields, so 16 bytes, with the word's bytes directly behind them. Entries can move
  // when the buffer grows, which is why lasting references use `number`.
  struct Entry {
    uint32_t number;
    uint32_t documents;  // distinct documents counted through `count`
    uint32_t last;       // the last document counted
    uint32_t length;
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  };

  DimeFulltextWords() {
    // The slot count has to be a power of two, because places are taken with `size - 1` as a mask;
    // `grow` doubles it and so keeps that.
    slots_.assign(1u << 16, 0);
    chars_.reserve(1u << 20);
  }
  static uint64_t hash(const char* w, size_t length) {
    return std::hash<std::string_view>{}(std::string_view(w, length));
  }
  // The entry of `w`, made when new; valid until the next new word.
  Entry* intern(const char* w) {
    size_t length = std::strlen(w);
    return intern(w, length, hash(w, length));
  }
  // Asks the memory for the slot of hash `h` (stage 0) or for the entry it holds (stage 1).
  void prefetch(uint64_t h, int stage) const {
    // This is a hint alone: it looks at the first slot of the probe, and a word pushed further by
    // collisions is simply not fetched ahead. Stage 1 reads the slot, so stage 0 should run for
    // the whole batch before it.
    const uint64_t* slot = &slots_[h & (slots_.size() - 1)];
    if (stage == 0) {
      __builtin_prefetch(slot);
    } else if (*slot != 0) {
      __builtin_prefetch(chars_.data() + (*slot & ~kTag) - 1);
    }
  }
  // Walks from the hash's home slot onwards until the word or an empty slot turns up. The search
  // ends because `grow` keeps the table at most half full, so an empty slot exists.
  Entry* intern(const char* w, size_t length, uint64_t h) {
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == 0) {
        uint64_t at = chars_.size();
        // Rounded up to 8 so that the next header is aligned: "fox" takes 16 + 3 + 1 = 20 bytes
        // and gets 24.
        size_t bytes = (sizeof(Entry) + length + 1 + 7) / 8 * 8;
        // The resize may move the buffer, so `e` is taken after it, and pointers from earlier
        // calls must not be used once a new word came in.
        chars_.resize(at + bytes);
        auto* e = reinterpret_cast<Entry*>(chars_.data() + at);
        *e = Entry{static_cast<uint32_t>(offsets_.size()), 0, 0, static_cast<uint32_t>(length)};
        std::memcpy(chars_.data() + at + sizeof(Entry), w, length);
        chars_[at + sizeof(Entry) + length] = '\0';
        offsets_.push_back(at);
        // The place is stored plus one, so that the entry at place 0 does not look like an empty
        // slot.
        slots_[i] = (h & kTag) | (at + 1);
        // `grow` rebuilds the slots and leaves the entry buffer alone, so `e` is still good. The
        // 32769th word is the first to double the initial 65536 slots.
        if (offsets_.size() * 2 > slots_.size()) grow();
        return e;
      }
      // Comparing the tag first spares a visit to the entry. Equal tags prove nothing, so length
      // and bytes decide.
      if ((slot & kTag) == (h & kTag)) {
        auto* e = reinterpret_cast<Entry*>(chars_.data() + (slot & ~kTag) - 1);
        if (e->length == length && std::memcmp(e->bytes(), w, length) == 0) return e;
      }
    }
  }
  // The number of `w`, -1 when it was never seen.
  int64_t find(const char* w) const {
    size_t length = std::strlen(w);
    uint64_t h = std::hash<std::string_view>{}(std::string_view(w, length));
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == 0) return -1;
      if ((slot & kTag) == (h & kTag)) {
        const auto* e = reinterpret_cast<const Entry*>(chars_.data() + (slot & ~kTag) - 1);
        if (e->length == length && std::memcmp(e->bytes(), w, length) == 0) return e->number;
      }
    }
  }
  // Counts `number` for `document` (documents come in walk order).
  static void count(Entry* e, uint32_t document) {
    // `last` starts at 0, which says nothing about a document, so `documents == 0` marks the first
    // count. A document that came back after another one would count twice, so the walk has to
    // bring its words together.
    if (e->documents == 0 || e->last != document) {
      ++e->documents;
      e->last = document;
    }
  }
  const Entry& entry(uint32_t number) const {
    return *reinterpret_cast<const Entry*>(chars_.data() + offsets_[number]);
  }
  // Valid until the next new word.
  const char* word(uint32_t number) const { return entry(number).bytes(); }
  uint32_t size() const { return static_cast<uint32_t>(offsets_.size()); }

 private:
  // The hash's top 24 bits; the rest of a slot is the entry's place + 1 (buffers below 1 TB).
  static constexpr uint64_t kTag = ~0ull << 40;

  void grow() {
    std::vector<uint64_t> bigger(slots_.size() * 2, 0);
    size_t mask = bigger.size() - 1;
    for (uint64_t at : offsets_) {
      const auto* e = reinterpret_cast<const Entry*>(chars_.data() + at);
      uint64_t h = std::hash<std::string_view>{}(std::string_view(e->bytes(), e->length));
      size_t i = h & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = (h & kTag) | (at + 1);
    }
    slots_.swap(bigger);
  }

  std::vector<char> chars_;        // entries, each followed by its bytes and NUL, 8-aligned
  std::vector<uint64_t> offsets_;  // number -> place of its entry
  std::vector<uint64_t> slots_;
};

// The first walk's words kept for the distributing walk: every document's word numbers in text
// order, so the texts are read and the words looked up once.
// Numbers appended in blocks that never move, so a long walk copies nothing as it grows.
class DimeFulltextSequence {
 public:
  // A new block is added when the count stands at a multiple of 1048576, which includes the very
  // first number. Index 1048577 is read as block 1, place 1.
  void push_back(uint32_t n) {
    if ((size_ & kMask) == 0) blocks_.push_back(std::make_unique<uint32_t[]>(kMask + 1));
    blocks_.back()[size_ & kMask] = n;
    ++size_;
  }
  uint32_t operator[](uint64_t i) const { return blocks_[i >> kShift][i & kMask]; }
  uint64_t size() const { return size_; }

 private:
  static constexpr int kShift = 20;
  static constexpr uint64_t kMask = (1ull << kShift) - 1;
  std::vector<std::unique_ptr<uint32_t[]>> blocks_;
  uint64_t size_ = 0;
};

// Words are looked up in batches, their table slots and entries fetched ahead, so that the
// cache misses of many words overlap.
struct DimeFulltextReplay {
  DimeFulltextWords words;
  DimeFulltextSequence sequence;
  std::vector<std::pair<uint32_t, uint64_t>> documents;  // document, its first word in sequence

  // Counts the word for its document too; `flush` before reading the results.
  void add(const char* word, uint32_t document) {
    // A document without words gets no entry here. The words still pending count towards the
    // start, since they reach the sequence before this one.
    if (documents.empty() || documents.back().first != document)
      documents.push_back({document, sequence.size() + pending_.size()});
    size_t length = std::strlen(word);
    pending_.push_back(
        {pending_bytes_.size(), length, DimeFulltextWords::hash(word, length), document});
    pending_bytes_.insert(pending_bytes_.end(), word, word + length);
    if (pending_.size() == kBatch) flush();
  }
  void flush() {
    // Three passes over the batch: fetch the slots, fetch the entries they name, then do the work
    // in the order the words came, which keeps the sequence in text order.
    for (const Pending& p : pending_) words.prefetch(p.hash, 0);
    for (const Pending& p : pending_) words.prefetch(p.hash, 1);
    for (const Pending& p : pending_) {
      DimeFulltextWords::Entry* e = words.intern(pending_bytes_.data() + p.at, p.length, p.hash);
      DimeFulltextWords::count(e, p.document);
      sequence.push_back(e->number);
    }
    pending_.clear();
    pending_bytes_.clear();
  }

 private:
  static constexpr size_t kBatch = 64;
  struct Pending {
    size_t at, length;
    uint64_t hash;
    uint32_t document;
  };
  std::vector<Pending> pending_;
  std::vector<char> pending_bytes_;
};

namespace {

// Words to slots: the map's tree, or, where keys compare as bytes, a hash table ordered once at
// the end (the same keys in the same order, without a tree walk per occurrence).
template <class T>
class WordSlots {
 public:
  // A null map means that keys compare as bytes and selects the hash table; `tree_map` decides
  // when that holds.
  explicit WordSlots(const TeraMap* map) {
    if (map) tree_ = std::make_unique<TeraBigTree<T>>(map, 1);
  }
  T* insert(const char* word) {
    if (tree_) return tree_->insert(word);
    auto it = hash_.find(std::string_view(word));
    if (it == hash_.end()) it = hash_.emplace(std::string(word), T{}).first;
    return &it->second;
  }
  T* search(const char* word) {
    if (tree_) return tree_->search(word);
    auto it = hash_.find(std::string_view(word));
    return it == hash_.end() ? nullptr : &it->second;
  }
  // f(key, slot) for every key in order.
  template <class F>
  void each(F&& f) {
    if (tree_) {
      tree_->root->action([&](const char* key, T* slot) {
        if (*key) f(key, slot);
        return 0LL;
      });
      return;
    }
    // Sorted with `strcmp`, which compares as unsigned bytes, over pointers into the stored keys,
    // so no key is copied.
    std::vector<std::pair<const char*, T*>> all;
    all.reserve(hash_.size());
    for (auto& [key, slot] : hash_) all.push_back({key.c_str(), &slot});
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
    for (auto& [key, slot] : all) f(key, slot);
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unique_ptr<TeraBigTree<T>> tree_;
  std::unordered_map<std::string, T, Hash, std::equal_to<>> hash_;
};

// Lines of a plain text file, for the skip-word files.
template <class F>
int each_line(const std::string& path, F&& f) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  // A line of 100000 bytes or more arrives in pieces, each passed on as a word of its own. Line
  // ends of both kinds are cut, and lines left empty are not passed on.
  std::vector<char> line(100000);
  while (std::fgets(line.data(), static_cast<int>(line.size()), file)) {
    size_t n = std::strlen(line.data());
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n > 0) f(line.data());
  }
  std::fclose(file);
  return 0;
}

}  // namespace

DimeFulltext::DimeFulltext() : map_(static_cast<const TeraMap*>(nullptr)) {
  reset_settings();
}

DimeFulltext::~DimeFulltext() = default;

// These values also hold after `clean`, and so after a failed `read`. The default folder is the
// current one, which differs from an unset folder, and the skip threshold is 30 percent of the
// documents.
void DimeFulltext::reset_settings() {
  flags_ = 0;
  file_loc_ = std::string(".");
  ignore_.reset();
  skip_words_.reset();
  no_skip_words_.reset();
  skip_export_.reset();
  add_sep_.reset();
  src_name_.clear();
  skip_ = 30;
  max_stored_ = -1;
  exact_result_ = 1;
  add_len_ = 2;
}

// Prepares the settings, the map and the transforms; no text is read yet. Null strings are kept as
// unset, and an empty `add_sep` counts as unset too. Each transform's flag is set after its
// factory has succeeded, so a failed call leaves that flag off, though the settings before it are
// already replaced.
int DimeFulltext::init(const TeraMap* map, const char* file_loc, const char* phonetics,
                       const char* skip_words, const char* no_skip_words,
                       const char* skip_words_export, const char* ignore, int skip,
                       int exact_result, const char* src_transform, int max_stored,
                       const char* add_sep, int add_len) {
  auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  map_.copy(map ? map : TeraMap::get_ident_map());
  if (single_index_.init(&map_, nullptr) < 0)
    return ACE_ERROR("singleIndex.init(cfg, nullptr)", -1, -1);
  file_loc_ = opt(file_loc);
  ignore_ = opt(ignore);
  skip_words_ = opt(skip_words);
  no_skip_words_ = opt(no_skip_words);
  skip_export_ = opt(skip_words_export);
  add_sep_ = opt(add_sep && *add_sep ? add_sep : nullptr);
  skip_ = skip;
  exact_result_ = exact_result;
  max_stored_ = max_stored;
  add_len_ = add_len;
  flags_ &= ~(kSourceTransform | kPhonetic);
  src_transform_.reset();
  phon_transform_.reset();
  if (phonetics && *phonetics) {
    phon_transform_ = TeraTransform::factory_owned(phonetics);
    if (!phon_transform_) return ACE_ERROR("TeraTransform::factory(phonetics)", -1, -1);
    flags_ |= kPhonetic;
  }
  if (src_transform && *src_transform) {
    src_transform_ = TeraTransform::factory_owned(src_transform);
    if (!src_transform_) return ACE_ERROR("TeraTransform::factory(src_transform)", -1, -1);
    src_name_ = src_transform;
    flags_ |= kSourceTransform;
  }
  return 0;
}

// Null when each byte from 1 to 255 maps to itself and there are no wider mappings, so that two
// words are equal exactly when their bytes are. `WordSlots` then hashes, and `make` may keep the
// first walk for a replay.
const TeraMap* DimeFulltext::tree_map() const {
  if (map_.has_uni_mappings()) return &map_;
  for (int b = 1; b < 256; ++b)
    if (map_.token_map[b] != static_cast<uint32_t>(b)) return &map_;
  return nullptr;
}

bool DimeFulltext::is_parallelizable() const {
  return (!src_transform_ || src_transform_->is_parallelizable()) &&
         (!phon_transform_ || phon_transform_->is_parallelizable());
}

// ---------------------------------------------------------------------------------------------
// Partition

int DimeFulltext::calculate_buckets(const uint32_t* lengths, uint32_t n, int word_limit,
                                    std::vector<uint32_t>* sizes, std::vector<uint32_t>* order,
                                    uint32_t cap) {
  // Takes the documents from short to long and fills one subindex after another. The 32 bits of a
  // posting are shared by document number and position, so long texts leave room for fewer
  // documents, and grouping similar lengths spares bits. Index 0 is no document: its length of 0
  // and the stable sort keep it in front, and the loop starts at 1.
  order->resize(n);
  std::iota(order->begin(), order->end(), 0u);
  std::stable_sort(order->begin(), order->end(),
                   [lengths](uint32_t a, uint32_t b) { return lengths[a] < lengths[b]; });
  sizes->clear();
  int i = 0;
  uint32_t c = 0;
  int b = 4;
  for (uint32_t j = 1; j < n;) {
    uint32_t len = lengths[(*order)[j]];
    if (word_limit > 0 && len > static_cast<uint32_t>(word_limit))
      len = static_cast<uint32_t>(word_limit);
    // `b` is the number of position bits, `i` the subindex and `c` the documents taken so far. The
    // first subindex with 4 position bits has the shift 1 + 4 = 5 and a capacity of 2^27 - 1
    // documents. Shifting by 32 or more is undefined, so it is turned into a capacity of 0.
    int shift = dime_min_bits(static_cast<uint32_t>(i + 1)) + b;
    uint32_t capacity = shift >= 32 ? 0 : ~0u >> shift;
    if (cap > 0 && capacity > cap) capacity = cap;
    bool close = false;
    uint32_t closed = 0;
    if (c >= capacity) {
      close = true;
      closed = c;
      c = 0;
    } else if (b >= 32 || len <= (1u << b) - 1) {
      ++c;
      ++j;
      continue;
    } else if (b < 32 - dime_min_bits(c + 1)) {
      // The text does not fit the position bits, but the documents taken so far leave a bit over,
      // so positions get one more. After a few texts of up to 15 words, one of 20 words moves `b`
      // from 4 to 5, which reaches to 31.
      ++b;
      continue;
    } else {
      // The last document taken moves on with this one.
      close = true;
      // The closed subindex gives up its last document, and the new one starts with that one
      // counted. `j` has not moved, so the current document is tried again, with a position width
      // that starts at what its length needs: 5 bits for 20 words.
      closed = c > 0 ? c - 1 : 0;
      c = c > 0 ? 1 : 0;
    }
    if (close) {
      sizes->push_back(closed);
      b = dime_min_bits(len);
      ++i;
      if (i >= kMaxSubindexes)
        return ACE_ERROR("calculate_buckets: more than 32 subindexes", -1, -1);
    }
  }
  sizes->push_back(c);
  return static_cast<int>(sizes->size());
}

// Uses one subindex in document order when the count is small enough, no cap is set and the
// longest text, cut at the word limit, fits the position bits. `order` then stays empty, which
// callers read as "no length order". The single size is `n`, entry 0 included, while the sizes
// from `calculate_buckets` add up to `n - 1`.
int DimeFulltext::plan_partition(const uint32_t* lengths, uint32_t n, int word_limit,
                                 std::vector<uint32_t>* sizes, std::vector<uint32_t>* order,
                                 uint32_t cap) {
  order->clear();
  if (n <= kSingleLimit && cap == 0) {
    FulltextBits single = FulltextBits::of(n, 0, nullptr);
    uint32_t longest = n ? *std::max_element(lengths, lengths + n) : 0;
    if (word_limit > 0 && static_cast<uint32_t>(word_limit) < longest)
      longest = static_cast<uint32_t>(word_limit);
    if (longest < static_cast<uint32_t>(single.mask_lo)) {
      sizes->assign(1, n);
      return 1;
    }
  }
  return calculate_buckets(lengths, n, word_limit, sizes, order, cap);
}

// Each subindex starts where the one before ended: sizes 5 and 3 give the offsets 0 and 5.
// `sizes_`, `order_` and the length-order flag have to be final before this runs, as all three go
// into the entries.
void DimeFulltext::compute_bits() {
  bits_.clear();
  int32_t offset = 0;
  const uint32_t* perm = (flags_ & kLengthOrder) ? order_.get() : nullptr;
  for (uint32_t size : sizes_) {
    bits_.push_back(FulltextBits::of(size, offset, perm));
    offset += static_cast<int32_t>(size);
  }
}

// Splits a key into the subindex, in its top `key_bits_` bits, and the word number. With 2 key
// bits, 0x80000005 is word 5 of subindex 2. Zero key bits are a case of their own, since shifting
// a 32-bit value by 32 is undefined.
int DimeFulltext::get_bucket(uint32_t key, uint32_t* word) const {
  if (key_bits_ == 0) {
    if (word) *word = key;
    return 0;
  }
  if (word) *word = key & (~0u >> key_bits_);
  return static_cast<int>(key >> (32 - key_bits_));
}

// Goes from a key of the single-word index to its postings: the bucket first, then the word number
// in that subindex's map. A key that names no existing subindex yields 0 and null postings, so
// callers can loop over the count without a test.
int DimeFulltext::sub_resolve(uint32_t key, const uint32_t** postings, int* subindex) const {
  uint32_t word;
  int s = get_bucket(key, &word);
  *postings = nullptr;
  if (subindex) *subindex = s;
  if (s < 0 || s >= num_subindexes()) return 0;
  return maps_[s].get_array(word, postings);
}

char* DimeFulltext::get_id_string(uint32_t document, AceAttach* arena) const {
  return id_index_.get_entry(static_cast<int>(document), arena);
}

const char* DimeFulltext::get_plain_text(const char* id, AceAttach* arena) const {
  if (!plain_ || !id) return nullptr;
  int path = id_index_.get_internal_id(id);
  if (path <= 0) return nullptr;
  return plain_->get_line(static_cast<uint32_t>(path), arena);
}

// Gives the words of one document as ascending paths. The index stores documents per word, so the
// first call turns all of it round and keeps the result in `count_items_`. The lock is held from
// the test to the copy, because two threads may both come first. After a failure nothing is kept,
// and the next call tries again.
int DimeFulltext::get_items(uint32_t document, uint32_t** items, AceAttach* arena) const {
  *items = nullptr;
  if (document == 0 || document >= num_docs_) return 0;
  std::lock_guard<std::mutex> lock(count_items_mutex_);
  if (!count_items_) {
    TimerScope timer("GENERATE_COUNT_ITEMS");
    AceBulk pool(0);
    std::vector<AceBulk::List*> lists(num_docs_, nullptr);
    const AceIdMap* hits = single_index_.hit_lists();
    // Paths ascending: every document's list comes out sorted.
    for (int path = 1; hits && path < num_words_; ++path) {
      AceIdMap::Ids keys = hits->get(static_cast<uint32_t>(path));
      for (int k = 0; k < keys.count; ++k) {
        const uint32_t* postings;
        int s;
        int n = sub_resolve(keys.ids[k], &postings, &s);
        // A posting of 0 marks a skip word, which has no documents to list.
        for (int p = 0; p < n && postings[p] != 0; ++p) {
          uint32_t d = bits_[static_cast<size_t>(s)].document(postings[p]);
          if (d >= num_docs_) continue;
          AceBulk::List** slot = &lists[d];
          // A word met several times in one document is added once. Comparing with the last entry
          // of the list is enough, since all postings of one path are handled before the next
          // path.
          if (*slot && (*slot)->ids()[(*slot)->count - 1] == static_cast<uint32_t>(path)) continue;
          if (!pool.inc(slot, static_cast<uint32_t>(path)))
            return ACE_ERROR("pool.inc(slot, path)", -1, -1);
        }
      }
    }
    auto map = std::make_unique<AceIdMap>();
    if (map->build(static_cast<int64_t>(lists.size()), lists.data(), nullptr) < 0)
      return ACE_ERROR("count_items.build(...)", -1, -1);
    count_items_ = std::move(map);
  }
  AceIdMap::Ids ids = count_items_->get(document);
  if (ids.count <= 0) return 0;
  uint32_t* out = arena->alloc_array<uint32_t>(ids.count);
  std::memcpy(out, ids.ids, static_cast<size_t>(ids.count) * sizeof(uint32_t));
  *items = out;
  return ids.count;
}

// The function holds a bare pointer to `single_index_`, so this object has to outlive the hook and
// stay where it is.
TeraStringHook DimeFulltext::get_string_hook() const {
  const TeraAuto* words = &single_index_;
  return [words](uint32_t path, AceAttach* arena) -> const char* {
    return words->get_entry(static_cast<int>(path), arena);
  };
}

// About a third of floor(log2(documents + 1)), as 86 / 256 is near 1/3, and at least 1. With 1000
// documents `v` is 9 and the weight 774 >> 8 = 3.
int DimeFulltext::phrase_weight() const {
  int v = dime_min_bits(static_cast<uint32_t>(num_documents()) + 1) - 1;
  return v > 2 ? (v * 86) >> 8 : 1;
}

// Rarer words weigh more: with 1000 documents, a word found in 10 of them gets floor(log2(101)) =
// 6. An unknown word gets the highest weight, here 9, as if it stood in one document. A known word
// with frequency 0 is a skip word, since `document_frequencies` stops at its posting 0, and weighs
// nothing.
int DimeFulltext::slot_weight(const char* word, bool* skip) const {
  *skip = false;
  auto n = static_cast<uint32_t>(num_documents());
  int path = word ? single_index_.get_internal_id(word) : 0;
  if (path <= 0) return dime_min_bits(n + 1) - 1;
  uint32_t df = document_frequency(path);
  if (df == 0) {
    *skip = true;
    return 0;
  }
  // floor(log2(n / df + 1)): the integer quotient gives the same floor.
  return dime_min_bits(n / df + 1) - 1;
}

// Turns the query text into at most 32 slots, one bit each in the 32-bit masks. Query words take
// slots from 0 upwards, excluded words use the top bits. Weights, skip mask and start offset are
// worked out at the end, when the slots are final.
FulltextPlan DimeFulltext::plan_query(const char* query, bool complete, int sequence_bonus,
                                      AceReporter* reporter) const {
  AceReporter* rep = AceReporter::of(reporter);
  FulltextPlan plan;
  plan.phrase_weight = phrase_weight();
  std::vector<FulltextQueryPart> parts = DimeFulltextQuery::parse(query);
  bool backward = single_index_.back_data() != nullptr;
  auto words_of = [](const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size() && out.size() < 32) {
      while (i < text.size() && text[i] == ' ') ++i;
      size_t from = i;
      while (i < text.size() && text[i] != ' ') ++i;
      if (i > from) out.push_back(text.substr(from, i - from));
    }
    return out;
  };
  for (size_t k = 0; k < parts.size() && plan.slots.size() < 32; ++k) {
    FulltextQueryPart& part = parts[k];
    // The part is cut with the table that follows the separators of the texts, so a query word can
    // meet what the index holds.
    DimeFulltextQuery::split(&part.text, split_, add_sep_ ? add_sep_->c_str() : nullptr, add_len_);
    std::vector<std::string> words = words_of(part.text);
    if (part.sign < 0) {
      FulltextExcluded ex;
      ex.text = part.text;
      ex.words = static_cast<int>(words.size());
      // Two excluded words take bits 30 and 31, a single one takes bit 31. Several excluded parts
      // share these top bits and are told apart by `part`; `kind` stays 0 for a single word.
      for (int i = 0; i < ex.words; ++i) ex.slot_mask |= 1u << (32 - ex.words + i);
      ex.kind = ex.words > 1 ? ex.slot_mask : 0;
      if (ex.words > 0) plan.excluded.push_back(ex);
      continue;
    }
    std::vector<FulltextSlot> taken;
    for (auto& w : words) {
      FulltextSlot slot;
      slot.word = w;
      slot.mode = DimeFulltextQuery::choose_mode(&slot.word, backward);
      slot.sign = part.sign;
      if (map_.tok_len(slot.word.c_str(), true) <= 0) continue;
      taken.push_back(std::move(slot));
    }
    // Completion treats the last word of the query as unfinished, so a fuzzy search becomes a
    // prefix search. A word that got another mode keeps it.
    if (complete && k + 1 == parts.size() && !taken.empty() &&
        taken.back().mode == TeraEval::LEVENSHTEIN)
      taken.back().mode = TeraEval::PREFIX;
    size_t first = plan.slots.size();
    for (auto& slot : taken) {
      if (plan.slots.size() >= 32) break;
      plan.slots.push_back(std::move(slot));
    }
    size_t got = plan.slots.size() - first;
    // Words from one part form a phrase: slots 1 and 2 both get the mask 0b110. A part of which
    // one slot remained is treated as a lone word.
    if (got >= 2) {
      uint32_t mask = 0;
      for (size_t i = first; i < plan.slots.size(); ++i) mask |= 1u << i;
      for (size_t i = first; i < plan.slots.size(); ++i) plan.slots[i].phrase_mask = mask;
      plan.initial_weight += plan.phrase_weight;
    }
  }
  // Excluded words count from the top; where they would meet a query word's slot the masks
  // could no longer tell them apart.
  uint32_t used = plan.slots.size() >= 32 ? ~0u : (1u << plan.slots.size()) - 1;
  std::vector<FulltextExcluded> kept;
  for (auto& ex : plan.excluded) {
    // With 31 query words `used` covers bits 0 to 30, so a single excluded word at bit 31 is kept,
    // while an excluded pair, which needs bit 30 as well, is dropped.
    if (ex.slot_mask & used) {
      rep->ev_wprintf("[Fulltext] Excluded part '%s' dropped: no free slots left\n",
                      ex.text.c_str());
      ++plan.dropped_excluded;
      continue;
    }
    kept.push_back(ex);
    kept.back().part = static_cast<int>(kept.size());
  }
  plan.excluded = std::move(kept);
  int non_skip = 0;
  for (size_t i = 0; i < plan.slots.size(); ++i) {
    bool skip;
    plan.slots[i].weight = slot_weight(plan.slots[i].word.c_str(), &skip);
    plan.slots[i].known = single_index_.get_internal_id(plan.slots[i].word.c_str()) > 0;
    if (skip)
      plan.skip_mask |= 1u << i;
    else
      ++non_skip;
    // A required phrase counts once: its marker, not its words, gives the offset back.
    const FulltextSlot& slot = plan.slots[i];
    // In a phrase just the first slot counts: for the mask 0b110, slot 1 has no phrase bit below
    // it and slot 2 does.
    if (slot.sign > 0 && (slot.phrase_mask == 0 || (slot.phrase_mask & ((1u << i) - 1)) == 0))
      ++plan.required;
  }
  // With a bonus of 2, three words that are no skip words and one required part, the offset
  // becomes -4 - 65536 = -65540.
  if (sequence_bonus != 0 && non_skip >= 2) plan.offset = -sequence_bonus * (non_skip - 1);
  plan.offset -= 0x10000 * plan.required;
  return plan;
}

// ---------------------------------------------------------------------------------------------
// Build

int DimeFulltext::fill_skip_words(DimeFulltextReader* reader, TeraBigTree<long long>* skip_words,
                                  bool* counted, DimeFulltextReplay* replay, AceReporter* rep) {
  // Decides which words are too frequent to index: count documents per word on the first walk,
  // take the words above the threshold, then add those of the skip file. The no-skip list wins
  // over both. `*counted` tells the caller that the walk took place, and with it the measuring of
  // the lengths.
  TeraBigTree<long long> no_skip(tree_map(), 1);
  if (no_skip_words_ && each_line(*no_skip_words_, [&](const char* w) { no_skip.insert(w); }) < 0)
    return ACE_ERROR("read no-skip word file", -1, -1);
  struct Count {
    long long documents = 0;
    uint32_t last = 0;
  };
  std::vector<Count> counts;
  WordSlots<long long> words(tree_map());
  *counted = false;
  long long threshold = 0;
  // Outside 1 to 99 no word is skipped for its frequency, and the texts are not walked here.
  if (skip_ >= 1 && skip_ <= 99) {
    *counted = true;
    const char* word;
    uint32_t posting, document, last_document = 0;
    int subindex;
    int rc;
    while ((rc = reader->get_line(&word, &posting, &subindex, &document, true)) > 0) {
      last_document = document;
      if (replay) {
        replay->add(word, document);
        continue;
      }
      long long* slot = words.insert(word);
      if (*slot == 0) {
        counts.emplace_back();
        *slot = static_cast<long long>(counts.size());
      }
      Count& count = counts[static_cast<size_t>(*slot - 1)];
      if (count.last != document) {
        ++count.documents;
        count.last = document;
      }
    }
    if (rc < 0) throw AceException(kReadError);
    if (replay) replay->flush();
    // The last document number seen is taken as the number of documents. With 200 documents and 30
    // percent the limit is 60: a word in 60 of them stays, one in 61 is skipped unless the no-skip
    // list has it.
    threshold = static_cast<long long>(last_document) * skip_ / 100;
    long long total = 0;
    auto judge = [&](const char* key, const Count& count) {
      bool kept = no_skip.search(key) != nullptr;
      if (count.documents > threshold && !kept) {
        *skip_words->insert(key) = count.documents;
      } else if (count.documents <= threshold) {
        total += count.documents;
      }
    };
    if (replay) {
      for (uint32_t n = 0; n < replay->words.size(); ++n) {
        const DimeFulltextWords::Entry& e = replay->words.entry(n);
        judge(e.bytes(), Count{e.documents, e.last});
      }
    } else {
      words.each([&](const char* key, long long* slot) {
        judge(key, counts[static_cast<size_t>(*slot - 1)]);
      });
    }
    rep->printf("Total Number of Index Words: %lld\n", total);
  }
  // Exported before the skip file is merged, so the list holds just the words found by counting.
  // The mode "x" refuses a temporary file that already exists, and the call then fails.
  if (skip_export_) {
    // Written beside the target and renamed, so no half-written list stands under its name.
    std::string temp = *skip_export_ + ".part";
    FILE* file = std::fopen(temp.c_str(), "wx");
    if (!file) return ACE_ERROR("fopen(skip_words_export)", -1, -1);
    bool failed = false;
    skip_words->root->action([&](const char* key, long long*) {
      if (*key && std::fprintf(file, "%s\n", key) < 0) failed = true;
      return 0LL;
    });
    if (std::fclose(file) != 0 || failed || std::rename(temp.c_str(), skip_export_->c_str()) != 0) {
      std::remove(temp.c_str());
      return ACE_ERROR("write skip_words_export", -1, -1);
    }
  }
  if (skip_words_) {
    // A word already skipped keeps its count, and a no-skip word is passed over. Words without a
    // count enter with 0, which the report below prints as "did not appear".
    int rc = each_line(*skip_words_, [&](const char* w) {
      if (no_skip.search(w) || skip_words->search(w)) return;
      long long known = 0;
      if (replay) {
        int64_t number = replay->words.find(w);
        if (number >= 0) known = replay->words.entry(static_cast<uint32_t>(number)).documents;
      } else if (long long* slot = words.search(w)) {
        known = counts[static_cast<size_t>(*slot - 1)].documents;
      }
      *skip_words->insert(w) = known;
    });
    if (rc < 0) return ACE_ERROR("read skip word file", -1, -1);
  }
  long long number = 0, all = 0;
  skip_words->root->action([&](const char* key, long long* count) {
    if (!*key) return 0LL;
    ++number;
    all += *count;
    if (*counted) {
      if (*count >= 1)
        rep->printf("Skip Word: '%s' appeared in %lld records\n", key, *count);
      else
        rep->printf("Skip Word '%s' from Skip Words File did not appear\n", key);
    }
    return 0LL;
  });
  rep->printf("Skip Word Threshold %d%% (%d records)\n", skip_, static_cast<int>(threshold));
  rep->printf("Number of Skip Words %d\n", static_cast<int>(number));
  if (*counted) {
    rep->printf("Total count of all Skip Words %lld\n", all);
    rep->printf("Number of different words %d\n",
                static_cast<int>(replay ? replay->words.size() : counts.size()));
  }
  // The reader consults this tree on the second walk, so the caller has to keep it alive until
  // then.
  reader->set_skip_words(skip_words);
  return static_cast<int>(number);
}

int DimeFulltext::replay_postings(DimeFulltextReplay* replay, const uint32_t* rank,
                                  TeraBigTree<long long>* skip_words,
                                  std::vector<std::unique_ptr<AceBulk>>* pools,
                                  std::vector<std::vector<AceBulk::List*>>* slots) {
  // Does from the kept word numbers what the second walk does from the texts: leaves out skip
  // words, counts positions, builds postings and adds them to a list per subindex and word number.
  // The postings have to agree with those of the reader's `get_line`, because both ways lead to
  // the same kind of index.
  DimeFulltextWords& words = replay->words;
  std::vector<char> skip;
  skip_words->root->action([&](const char* key, long long*) {
    if (*key) {
      uint32_t n = words.intern(key)->number;
      if (n >= skip.size()) skip.resize(n + 1, 0);
      skip[n] = 1;
    }
    return 0LL;
  });
  skip.resize(words.size(), 0);
  int S = num_subindexes();
  for (auto& l : *slots) l.assign(words.size(), nullptr);
  auto append = [&](int s, uint32_t n, uint32_t posting) {
    auto& l = (*slots)[static_cast<size_t>(s)];
    // Parts of words can be added to `words` after the lists were sized, so a list grows when a
    // newer number comes.
    if (n >= l.size()) l.resize(words.size(), nullptr);
    AceBulk::List** slot = &l[n];
    if (*slot && (*slot)->ids()[(*slot)->count - 1] == posting) return true;
    return (*pools)[static_cast<size_t>(s)]->inc(slot, posting) != nullptr;
  };
  // Skip words stand once, with posting 0, in the first subindex.
  for (uint32_t n = 0; n < skip.size(); ++n)
    if (skip[n] && !append(0, n, 0)) return ACE_ERROR("pool.inc(slot, posting)", -1, -1);
  // The parts of a word at the additional separators, found once per word.
  char add_table[256] = {};
  if (add_sep_)
    for (char c : *add_sep_) add_table[static_cast<unsigned char>(c)] = 1;
  std::vector<int32_t> part_of;  // word -> index into parts, -1 not yet found
  std::vector<std::vector<uint32_t>> parts;
  auto parts_of = [&](uint32_t n) -> const std::vector<uint32_t>& {
    if (n >= part_of.size()) part_of.resize(words.size(), -1);
    if (part_of[n] < 0) {
      // Copied, because interning the parts below can move the buffer that holds the word.
      std::string word = words.word(n);
      AceAttach arena;
      int count = 0;
      char** found =
          tera_partition(word.c_str(), &count, add_table, add_len_, map_.is_utf8(), &arena);
      std::vector<uint32_t> kept;
      for (int i = 0; found && i < count; ++i) {
        uint32_t p = words.intern(found[i])->number;
        if (p >= skip.size()) skip.resize(words.size(), 0);
        if (!skip[p]) kept.push_back(p);
      }
      part_of[n] = static_cast<int32_t>(parts.size());
      parts.push_back(std::move(kept));
    }
    return parts[static_cast<size_t>(part_of[n])];
  };
  // `ends` holds the last rank of each subindex. Sizes 5 and 3 give 5 and 8, so rank 5 falls into
  // subindex 0 and rank 6 into subindex 1, where it becomes the local number 6 - 5 = 1. Local
  // numbers start at 1, which keeps real postings apart from the 0 of skip words.
  std::vector<uint64_t> ends;
  uint64_t end = 0;
  for (uint32_t size : sizes_) ends.push_back(end += size);
  const auto& sequence = replay->sequence;
  for (size_t d = 0; d < replay->documents.size(); ++d) {
    auto [document, from] = replay->documents[d];
    uint64_t to =
        d + 1 < replay->documents.size() ? replay->documents[d + 1].second : sequence.size();
    uint32_t r = rank ? rank[document] : document;
    int s = 0;
    if (S > 1)
      s = static_cast<int>(std::min<size_t>(
          static_cast<size_t>(std::lower_bound(ends.begin(), ends.end(), r) - ends.begin()),
          ends.size() - 1));
    const FulltextBits& b = bits_[static_cast<size_t>(s)];
    uint32_t local = r - static_cast<uint32_t>(b.offset);
    uint32_t high = b.shift >= 32 ? 0 : local << b.shift;
    uint32_t position = 0;
    auto& l = (*slots)[static_cast<size_t>(s)];
    for (uint64_t i = from; i < to; ++i) {
      // The slots and lists of the words ahead, fetched while this one is placed.
      if (i + 16 < sequence.size() && sequence[i + 16] < l.size())
        __builtin_prefetch(&l[sequence[i + 16]]);
      if (i + 8 < sequence.size() && sequence[i + 8] < l.size())
        if (const AceBulk::List* ahead = l[sequence[i + 8]])
          __builtin_prefetch(ahead->ids() + ahead->count - 1);
      uint32_t n = sequence[i];
      // A skip word takes no position, so the words on both sides of it become neighbours.
      if (skip[n]) continue;
      // The first word has position 1, and a position too large for the low bits wraps round
      // inside them instead of running into the document number. With 25 low bits, word 3 of local
      // document 2 gets 2 * 2^25 + 3 = 67108867.
      uint32_t posting = high | (++position & static_cast<uint32_t>(b.mask_lo));
      if (!append(s, n, posting)) return ACE_ERROR("pool.inc(slot, posting)", -1, -1);
      // The parts take the posting of the whole word, so they share its position and the words
      // behind do not shift.
      if (add_sep_)
        for (uint32_t p : parts_of(n))
          if (!append(s, p, posting)) return ACE_ERROR("pool.inc(slot, posting)", -1, -1);
    }
  }
  return 0;
}

int DimeFulltext::distribute(DimeFulltextReader* reader, DimeFulltextReplay* replay,
                             const uint32_t* rank, TeraBigTree<long long>* skip_words, int options,
                             TeraAliasReader* alias_reader, AceReporter* rep) {
  // Collects the postings per subindex and word, from the replay or by reading the texts again,
  // numbers the words of each subindex, makes the single-word index over their keys and last packs
  // the lists into `maps_`. The pools hold the lists until then, so they live to the end of the
  // method.
  int S = num_subindexes();
  std::vector<std::unique_ptr<WordSlots<AceBulk::List*>>> trees;
  std::vector<std::unique_ptr<AceBulk>> pools;
  for (int s = 0; s < S; ++s) {
    if (!replay) trees.push_back(std::make_unique<WordSlots<AceBulk::List*>>(tree_map()));
    pools.push_back(std::make_unique<AceBulk>(0));
  }
  rep->printf("Distributing Strings\n");
  // Per subindex: its words in order with their lists.
  std::vector<std::vector<std::pair<const char*, AceBulk::List*>>> ordered(static_cast<size_t>(S));
  if (replay) {
    std::vector<std::vector<AceBulk::List*>> slots(static_cast<size_t>(S));
    if (replay_postings(replay, rank, skip_words, &pools, &slots) < 0)
      return ACE_ERROR("replay_postings(...)", -1, -1);
    std::vector<uint32_t> by_bytes(replay->words.size());
    std::iota(by_bytes.begin(), by_bytes.end(), 0u);
    const DimeFulltextWords& words = replay->words;
    // No word is interned from here on, so the pointers from `words.word` that go into `ordered`
    // stay valid. The words are sorted once, and each subindex picks its own from that order.
    std::sort(by_bytes.begin(), by_bytes.end(), [&words](uint32_t a, uint32_t b) {
      return std::strcmp(words.word(a), words.word(b)) < 0;
    });
    for (int s = 0; s < S; ++s) {
      auto& l = slots[static_cast<size_t>(s)];
      for (uint32_t n : by_bytes)
        if (n < l.size() && l[n]) ordered[static_cast<size_t>(s)].push_back({words.word(n), l[n]});
    }
  } else {
    const char* word;
    uint32_t posting, document;
    int subindex;
    int rc;
    while ((rc = reader->get_line(&word, &posting, &subindex, &document, false)) > 0) {
      AceBulk::List** slot = trees[static_cast<size_t>(subindex)]->insert(word);
      if (*slot) {
        // Within a document the postings ascend. A phrase comes before its text's words: where
        // its separators have no token it is the word of the same tokens, and does not post
        // behind a later occurrence of it.
        uint32_t last = (*slot)->ids()[(*slot)->count - 1];
        auto high = static_cast<uint32_t>(bits_[static_cast<size_t>(subindex)].mask_hi);
        // `high` selects the document bits, so the second test drops a posting when it belongs to
        // the same document as the last one and would go backwards.
        if (last == posting || (((last ^ posting) & high) == 0 && last > posting)) continue;
      }
      if (!pools[static_cast<size_t>(subindex)]->inc(slot, posting))
        return ACE_ERROR("pool.inc(slot, posting)", -1, -1);
    }
    if (rc < 0) {
      rep->printf("%s\n", kReadError);
      return ACE_ERROR("reader.get_line(...)", rc, -1);
    }
    for (int s = 0; s < S; ++s)
      trees[static_cast<size_t>(s)]->each([&](const char* key, AceBulk::List** list) {
        if (*list) ordered[static_cast<size_t>(s)].push_back({key, *list});
      });
  }

  rep->printf("Building Fulltext Index Automaton\n");
  std::vector<InfoTreeReader::Entry> entries;
  std::vector<std::vector<AceBulk::List*>> lists(static_cast<size_t>(S));
  uint32_t word_limit = key_bits_ == 0 ? ~0u : (~0u >> key_bits_);
  for (int s = 0; s < S; ++s) {
    auto& l = lists[static_cast<size_t>(s)];
    l.push_back(nullptr);  // word numbers start at 1
    uint32_t high = key_bits_ == 0 ? 0 : static_cast<uint32_t>(s) << (32 - key_bits_);
    for (auto [key, list] : ordered[static_cast<size_t>(s)]) {
      uint32_t number = static_cast<uint32_t>(l.size());
      // A word that occurs in three subindexes gives three entries that differ in their keys, and
      // its hit list in the single-word index leads to all of them. With 3 key bits, word 7 of
      // subindex 3 has the key 0x60000007.
      entries.push_back({key, high | number});
      l.push_back(list);
    }
    // Word numbers have to stay below the largest value of the key's word part. With 5 key bits
    // that part has 27 bits, and 2^27 - 1 = 134217727 words are already refused.
    if (l.size() - 1 >= word_limit)
      return ACE_ERROR("words of a subindex exceed the key bits", -1, -1);
  }
  InfoTreeReader info(&entries);
  int auto_options = (options & (kSuffix | 4)) ? TeraAuto::BIDIRECT : 0;
  int words = single_index_.make(&info, nullptr, 100, auto_options, rep, alias_reader, nullptr);
  if (words < 0)
    return ACE_ERROR("singleIndex.make(&info_reader, nullptr, 100, option, rep, areader)", words,
                     -1);
  num_words_ = words;

  ACE_TRACE(num_threads, "NUM_THREADS_FULLTEXT_MAKE");
  maps_.reset(new AceIdMap[static_cast<size_t>(std::max(S, 1))]);
  std::vector<int> results(static_cast<size_t>(S), 0);
  using Map = AceParallel<AceIdMap, std::vector<AceBulk::List*>, int>;
  // Each task writes the result of its own subindex, so no two share an element, and the errors
  // are looked at after `map` has returned.
  Map::Work work = [&results](AceIdMap* map, std::vector<AceBulk::List*>* l, int*, int64_t i) {
    results[static_cast<size_t>(i)] =
        map->build(static_cast<int64_t>(l->size()), l->data(), nullptr);
  };
  Map::map(maps_.get(), lists.data(), S, nullptr, nullptr, &work, AceTracer::load(num_threads),
           AceReporter::null());
  for (int s = 0; s < S; ++s)
    if (results[static_cast<size_t>(s)] < 0)
      return ACE_ERROR("infoHandle[x].build(...)", results[static_cast<size_t>(s)], -1);
  return 0;
}

// The postings of one document stand next to each other in a list, so counting the changes of the
// document bits counts documents: local numbers 4, 4, 7 give 2. A document belongs to one
// subindex, so the counts from several keys can be added up.
void DimeFulltext::document_frequencies() {
  doc_freq_.allocate(num_words_, true);
  const AceIdMap* hits = single_index_.hit_lists();
  for (int path = 1; path < num_words_ && hits; ++path) {
    AceIdMap::Ids keys = hits->get(static_cast<uint32_t>(path));
    uint32_t df = 0;
    for (int k = 0; k < keys.count; ++k) {
      const uint32_t* postings;
      int s;
      int n = sub_resolve(keys.ids[k], &postings, &s);
      uint32_t last = 0;
      bool any = false;
      for (int p = 0; p < n; ++p) {
        // Skip words end here with a frequency of 0, which is how `slot_weight` knows them.
        if (postings[p] == 0) break;
        uint32_t local = bits_[static_cast<size_t>(s)].shift >= 32
                             ? 0
                             : postings[p] >> bits_[static_cast<size_t>(s)].shift;
        if (!any || local != last) ++df;
        any = true;
        last = local;
      }
    }
    doc_freq_[path] = df;
  }
}

// Makes a second index from phonetic code to word paths, then gives the words of one code a common
// document count. It reads the finished single-word index and its postings, so it runs after
// `distribute`.
int DimeFulltext::make_phonetic(int auto_options, TeraAliasReader* alias_reader, AceReporter* rep) {
  rep->printf("Building Transformed Index Automaton\n");
  rep->printf("Making Transformed Index\n");
  TransReader codes(&single_index_, num_words_, phon_transform_.get());
  phon_index_.init(nullptr, nullptr);
  const TeraMap* map = phon_transform_->needs_map() ? &map_ : nullptr;
  // The aliases as codes, so that a code found stands for the codes of its alias words too.
  std::optional<TransAliasReader> trans_areader;
  if (alias_reader) {
    // The single-word index has already read the aliases, so they have to start over.
    if (alias_reader->rewind() < 0) return ACE_ERROR("alias_reader->rewind()", -1, -1);
    trans_areader.emplace(alias_reader, phon_transform_.get());
  }
  if (phon_index_.make(&codes, map, 100, auto_options, rep,
                       trans_areader ? &*trans_areader : nullptr, nullptr) < 0)
    return ACE_ERROR("phonIndex.make(&trans_reader, map, 100, option, rep, &trans_areader)", -1,
                     -1);
  // Per code: the distinct documents of all its words, given to each of them.
  phon_freq_.allocate(num_words_, true);
  const AceIdMap* codes_words = phon_index_.hit_lists();
  const AceIdMap* word_keys = single_index_.hit_lists();
  if (!codes_words || !word_keys) return 0;
  std::vector<uint32_t> documents;
  for (uint32_t slot = 0; slot < codes_words->num_slots(); ++slot) {
    uint32_t code;
    const uint32_t* words;
    int count = codes_words->get_by_index(slot, &code, &words);
    if (count <= 0) continue;
    documents.clear();
    for (int w = 0; w < count; ++w) {
      AceIdMap::Ids keys = word_keys->get(words[w]);
      for (int k = 0; k < keys.count; ++k) {
        const uint32_t* postings;
        int s;
        int n = sub_resolve(keys.ids[k], &postings, &s);
        for (int p = 0; p < n && postings[p] != 0; ++p)
          documents.push_back(bits_[static_cast<size_t>(s)].document(postings[p]));
      }
    }
    // Sorted and made unique, since words of one code may share documents: with documents 1, 2 for
    // one word and 2, 3 for another, both get 3, not 4.
    std::sort(documents.begin(), documents.end());
    auto distinct =
        static_cast<uint32_t>(std::unique(documents.begin(), documents.end()) - documents.begin());
    for (int w = 0; w < count; ++w)
      if (words[w] < static_cast<uint32_t>(num_words_)) phon_freq_[words[w]] = distinct;
  }
  return 0;
}

// Collects the distinct alias phrases that contain `separator`. An entry without a first string is
// judged by its second one, and a missing second string is an error. The reader is rewound at the
// end because `single_index_.make` reads the same aliases again.
int DimeFulltext::get_multiword_aliases(TeraAliasReader* reader, TeraBigTree<long long>* tree,
                                        char separator) {
  if (!reader) return 0;
  int collected = 0;
  const char* first;
  const char* second;
  int64_t position = 0;
  for (int rc; (rc = reader->read_entry(&first, &second, nullptr, &position)) != 0;) {
    if (rc < 0)
      return ACE_ERROR("areader->read_entry(&first, &second, nullptr, &position)", rc, -1);
    if (!second) return ACE_ERROR("second", -1, -1);
    const char* phrase = first ? first : second;
    if (!std::strchr(phrase, separator)) continue;
    long long* slot = tree->insert(phrase);
    if (slot && *slot == 0) {
      *slot = 1;
      ++collected;
    }
  }
  if (reader->rewind() < 0) return ACE_ERROR("areader->rewind()", -1, -1);
  return collected;
}

// Keeps the settings and drops whatever an earlier build or read left; the separators the
// query side splits at.
void DimeFulltext::reset_for_build() {
  // The two transform flags describe settings made by `init` and survive. The flags for kept texts
  // and length order describe the result of a build, and are set anew on the way through `make`.
  auto keep_flags = flags_ & (kSourceTransform | kPhonetic);
  id_index_.clean();
  single_index_.clean();
  phon_index_.clean();
  phon_freq_.reset();
  count_items_.reset();
  plain_.reset();
  sizes_.clear();
  bits_.clear();
  maps_.reset();
  doc_freq_.reset();
  length_map_.reset();
  order_.reset();
  num_words_ = 0;
  flags_ = keep_flags;
  std::memset(split_, 0, sizeof split_);
  split_[static_cast<unsigned char>(' ')] = 1;
  {
    // The query side splits where the documents did.
    for (const char* p = DimeFulltextReader::kSeparators; *p; ++p) {
      auto c = static_cast<unsigned char>(*p);
      // Additional separators stay out of `split_`, because the texts keep such words whole beside
      // their parts; `plan_query` hands these separators to the query split separately.
      bool additional = add_sep_ && add_sep_->find(static_cast<char>(c)) != std::string::npos;
      uint32_t e = map_.token_map[c];
      uint32_t blank = map_.token_map[static_cast<unsigned char>(' ')];
      bool sep = ((e & 0xFF) == 0 && ((e >> 8) & 0xFF) == 253) || (e != 0 && e == blank);
      if (sep && !additional) split_[c] = 1;
    }
  }
}

// Aliases of several words are found in the texts by an automaton over their strings:
// `*scanner` for the aliases of `alias_reader` that have several words, none without. 0, or
// -1 after an error line.
int DimeFulltext::make_multi_scanner(TeraAliasReader* alias_reader,
                                     std::unique_ptr<TeraAuto>* scanner) {
  TeraBigTree<long long> multi_tree(tree_map(), 1);
  const char sep = ' ';
  int phrases = get_multiword_aliases(alias_reader, &multi_tree, sep);
  if (phrases < 0) return ACE_ERROR("get_multiword_aliases(areader, &multi_tree, sep)", -1, -1);
  if (phrases == 0) return 0;
  std::vector<InfoTreeReader::Entry> strings;
  multi_tree.root->action([&strings](const char* key, long long*) {
    if (*key) strings.push_back({key, 0});
    return 0LL;
  });
  InfoTreeReader tree_reader(&strings);
  *scanner = std::make_unique<TeraAuto>(&map_, nullptr);
  if ((*scanner)->make(&tree_reader, &map_, 100, TeraAuto::NO_INFO, AceReporter::null(), nullptr,
                       nullptr) < 0)
    return ACE_ERROR(
        "multi_scanner->make(&tree_reader, norm_map, 100, TeraAuto::NO_INFO, "
        "AceReporter::null())",
        -1, -1);
  return 0;
}

// The documents split into subindexes by their lengths, the reader told the partition; per
// document its rank in the length order into `*rank` (empty when documents keep their order).
// The number of subindexes, or -1 after an error line.
int DimeFulltext::plan_subindexes(DimeFulltextReader* reader, uint32_t n, int word_limit,
                                  std::vector<uint32_t>* rank, AceReporter* rep) {
  std::vector<uint32_t> sizes, order;
  int S = plan_partition(length_map_.get(), n, word_limit, &sizes, &order, max_subindex_documents);
  if (S < 0) {
    rep->printf("The documents need more than %d subindexes\n", kMaxSubindexes);
    return ACE_ERROR("calculate_buckets(num, &ftreader, word_limit)", S, -1);
  }
  rep->printf(S == 1 ? "Single subindex configured\n" : "%d subindexes configured\n", S);
  sizes_ = sizes;
  if (!order.empty()) {
    order_.assign(order.data(), static_cast<int64_t>(order.size()));
    flags_ |= kLengthOrder;
    rank->resize(order.size());
    // `rank` is the inverse of `order`: the order 0, 3, 1, 2 gives document 3 the rank 1 and
    // document 1 the rank 2.
    for (uint32_t r = 0; r < order.size(); ++r) (*rank)[order[r]] = r;
  }
  // Bits enough for the highest subindex number: 2 subindexes need 1 bit, 5 need 3, and 32 need 5.
  key_bits_ = S <= 1 ? 0 : dime_min_bits(static_cast<uint32_t>(S - 1));
  compute_bits();
  reader->set_partition(sizes_.data(), S, rank->empty() ? nullptr : rank->data());
  return S;
}

// The kept texts as an index of their own. 0, or -1 after an error line.
int DimeFulltext::make_plain_texts(const std::vector<std::string>& texts, AceReporter* rep) {
  // The order of `texts` has to follow the document numbers, as `get_plain_text` asks for a line
  // by the path of the id.
  std::vector<const char*> strings(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) strings[i] = texts[i].c_str();
  plain_ = std::make_unique<TeraIndex>();
  if (plain_->make(static_cast<int>(strings.size()), strings.data(), 0, 4, rep) < 0)
    return ACE_ERROR("plainText->make(...)", -1, -1);
  return 0;
}

// The document lengths, from a walk of their own unless the skip words counted them, and
// their average. Throws AceException when the texts cannot be read.
void DimeFulltext::fill_length_map(DimeFulltextReader* reader, bool counted,
                                   DimeFulltextReplay* replay, uint32_t n) {
  // The reader holds the length map and fills it while it walks, so the loop has no use for the
  // words except to feed the replay.
  if (!counted) {
    const char* word;
    uint32_t posting, document;
    int subindex, rc;
    while ((rc = reader->get_line(&word, &posting, &subindex, &document, true)) > 0)
      if (replay) replay->add(word, document);
    if (rc < 0) throw AceException(kReadError);
    if (replay) replay->flush();
  }
  // Entry 0 is no document, so the sum is divided by `n - 1`: the lengths 0, 10, 20, 31 give 61 /
  // 3 = 20.
  int64_t total = 0;
  for (uint32_t d = 0; d < n; ++d) total += length_map_[d];
  // No documents: no average to take.
  average_length_ = n > 1 ? static_cast<int>(total / (n - 1)) : 0;
}

// Whether the kept first walk can stand for the distributing one. Skip words free positions
// that a word limit gives to later words: the kept walk no longer holds them. Very many
// subindexes would make the per-word slots too large.
bool DimeFulltext::replay_fits(const DimeFulltextReplay& replay, TeraBigTree<long long>& skip_words,
                               int word_limit, int S) {
  bool skips = false;
  skip_words.root->action([&skips](const char* key, long long*) {
    if (*key) skips = true;
    return 0LL;
  });
  // The replay keeps one pointer per subindex and word, at most 2^25 = 33554432 of them: 32
  // subindexes fit with 1048576 words and not with one more.
  return !((word_limit > 0 && skips) ||
           static_cast<uint64_t>(S) * replay.words.size() > (1ull << 25));
}

// The steps build on each other: the id index numbers the documents, the first walk yields lengths
// and frequencies, these give the skip words and the partition, and the second walk or the replay
// places the postings. Returns the path count of the id index. Throws AceException when there is
// neither a folder nor a source transform, or when the first walk cannot read the texts.
int DimeFulltext::make(TeraReader* reader, int options, TeraAliasReader* alias_reader,
                       AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  ACE_TRACE(word_limit_value, "FULLTEXT_WORD_LIMIT");
  int word_limit = AceTracer::load(word_limit_value);
  reset_for_build();
  if (!file_loc_ && !src_transform_)
    throw AceException("(E) Error: No file location for fulltext resources defined.");

  rep->printf("Making ID-String Index\n");
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  DimeFulltextFilenameReader names(reader, file_loc_ ? file_loc_->c_str() : nullptr,
                                   src_transform_ != nullptr, rep);
  int paths = id_index_.make(&names, nullptr, 100, TeraAuto::REVERSE, rep, nullptr, nullptr);
  if (paths < 0) {
    // `clean` also drops the settings, the map and the transforms, so another build after this
    // failure needs `init` first.
    clean();
    return ACE_ERROR("rc = idIndex.make(&fulltext_reader, nullptr, 100, TeraAuto::REVERSE, rep)",
                     paths, -1);
  }
  // At least 1, so that entry 0 exists in the arrays even without documents.
  uint32_t n = static_cast<uint32_t>(std::max(paths, 1));
  num_docs_ = n;

  std::unique_ptr<TeraAuto> multi_scanner;
  if (make_multi_scanner(alias_reader, &multi_scanner) < 0) {
    clean();
    return -1;
  }

  rep->printf("Making Skip Word Structure\n");
  sizes_.assign(1, n);
  // The partition is not known before the lengths are, so the first walk runs with preliminary
  // bits, and the postings it yields are not used.
  FulltextBits provisional;
  provisional.bits = 7;
  provisional.shift = 25;
  provisional.mask_hi = static_cast<int32_t>(~0u << 25);
  provisional.mask_lo = (1 << 25) - 1;
  // The reader keeps a pointer to the bits: room for every subindex keeps it valid.
  bits_.reserve(kMaxSubindexes);
  bits_.assign(1, provisional);
  length_map_.allocate(n, true);
  length_entries_ = n;
  std::unique_ptr<TeraAutoReader> ids = id_index_.build_reader_owned();
  if (!ids) return ACE_ERROR("idIndex.build_reader()", -1, -1);
  DimeFulltextReader ftreader(&map_, file_loc_ ? file_loc_->c_str() : nullptr,
                              ignore_ ? ignore_->c_str() : nullptr, ids.get(), bits_.data(), rep,
                              src_transform_.get(), add_sep_ ? add_sep_->c_str() : nullptr,
                              add_len_, length_map_.get(), n, word_limit);
  std::vector<std::string> texts;
  if (options & kKeepTexts) {
    flags_ |= kPlainTexts;
    ftreader.keep_texts(&texts, max_stored_ > 0 ? static_cast<int64_t>(max_stored_) * 1024 : -1);
  }
  ftreader.rewind();

  rep->printf("Filling Skip Words\n");
  TeraBigTree<long long> skip_words(tree_map(), 1);
  bool counted = false;
  // Where words compare as bytes the first walk keeps its words for the distributing one; the
  // phrases of multi-word aliases are found only by reading the texts again.
  std::unique_ptr<DimeFulltextReplay> replay;
  if (!tree_map() && !multi_scanner) replay = std::make_unique<DimeFulltextReplay>();
  if (fill_skip_words(&ftreader, &skip_words, &counted, replay.get(), rep) < 0) {
    clean();
    return ACE_ERROR(
        "total_skip = fill_skip_words(&skip_words, &ftreader, skipThreshold, skipFile, "
        "noskipFile, skipExport, rep)",
        -1, -1);
  }

  rep->printf("Filling Length Map\n");
  fill_length_map(&ftreader, counted, replay.get(), n);
  ftreader.rewind();
  ftreader.read_kept_texts();
  // Set after the first walk, so the frequencies and lengths taken there do not include alias
  // phrases; the distributing walk does find them.
  ftreader.set_multi_scanner(multi_scanner.get());

  std::vector<uint32_t> rank;
  const int S = plan_subindexes(&ftreader, n, word_limit, &rank, rep);
  if (S < 0) {
    clean();
    return -1;
  }

  // Decided here because the test needs both the skip words and the number of subindexes. Without
  // a replay `distribute` reads the texts once more.
  if (replay && !replay_fits(*replay, skip_words, word_limit, S)) replay.reset();
  rep->printf("Building Fulltext Index\n");
  if (distribute(&ftreader, replay.get(), rank.empty() ? nullptr : rank.data(), &skip_words,
                 options, alias_reader, rep) < 0) {
    clean();
    return ACE_ERROR("distribute(&ftreader, options, areader, rep)", -1, -1);
  }
  document_frequencies();
  if (phon_transform_ &&
      make_phonetic((options & (kSuffix | 4)) ? TeraAuto::BIDIRECT : 0, alias_reader, rep) < 0) {
    clean();
    return ACE_ERROR("make_phonetic(option, rep)", -1, -1);
  }
  if ((flags_ & kPlainTexts) && make_plain_texts(texts, rep) < 0) {
    clean();
    return -1;
  }
  return paths;
}

// ---------------------------------------------------------------------------------------------
// Persisted form

int DimeFulltext::clean() {
  // Goes back to the state before `init`, settings included, unlike `reset_for_build`. A failing
  // part does not stop the rest: the result is 1 when all went well and -1 otherwise.
  int rc = 1;
  if (id_index_.clean() < 0) rc = ACE_ERROR("idIndex.clean()", -1, -1);
  if (single_index_.clean() < 0) rc = ACE_ERROR("singleIndex.clean()", -1, -1);
  if (phon_index_.clean() < 0) rc = ACE_ERROR("phonIndex.clean()", -1, -1);
  phon_index_.init(nullptr, nullptr);
  phon_freq_.reset();
  phon_transform_.reset();
  count_items_.reset();
  plain_.reset();
  src_transform_.reset();
  sizes_.clear();
  bits_.clear();
  maps_.reset();
  doc_freq_.reset();
  num_words_ = 0;
  split_owned_.reset();
  std::memset(split_, 0, sizeof split_);
  length_map_.reset();
  length_entries_ = 0;
  order_.reset();
  num_docs_ = 0;
  average_length_ = 0;
  key_bits_ = 0;
  reset_settings();
  map_.copy(TeraMap::get_ident_map());
  id_index_.init(nullptr, nullptr);
  single_index_.init(nullptr, nullptr);
  return rc;
}

// The order of these writes is the saved format, and `read_block` follows it step by step.
// `flags_` goes first because it tells the reader which optional blocks to expect: kept texts,
// source transform, phonetic index, length order. Returns the number of document entries, 0 for an
// empty index.
int DimeFulltext::save(AceFile* file) const {
  file->mem_open("Fulltext Structure");
  file->mem_info("Entries: %d", num_docs_ > 0 ? static_cast<int>(num_docs_) - 1 : 0);
  file->put_int(flags_);
  auto str = [file](const std::optional<std::string>& s) {
    return file->put_string(s ? s->c_str() : nullptr);
  };
  str(file_loc_);
  str(ignore_);
  str(skip_words_);
  str(no_skip_words_);
  str(skip_export_);
  file->put_int(skip_);
  file->put_int(max_stored_);
  file->put_int(num_subindexes());
  file->put_int(key_bits_);
  for (int s = 0; s < num_subindexes(); ++s) {
    file->put_int(sizes_[static_cast<size_t>(s)]);
    if (maps_[s].save(file) < 0) return ACE_ERROR("infoHandle[x].save(file)", -1, -1);
  }
  file->mem_open("ID-String Index Structure");
  if (id_index_.save(file) < 0) return ACE_ERROR("idIndex.save(file)", -1, -1);
  file->mem_close();
  file->mem_open("Single Word Index Structure");
  if (single_index_.save(file) < 0) return ACE_ERROR("singleIndex.save(file)", -1, -1);
  file->mem_close();
  if (flags_ & kPlainTexts) {
    file->mem_open("Fulltext Plain Text Structure");
    if (!plain_ || plain_->save(file) < 0) return ACE_ERROR("plainText->save(file)", -1, -1);
    file->mem_close();
  }
  if (flags_ & kSourceTransform) {
    if (TeraTransform::magic_save(src_transform_.get(), file) < 0)
      return ACE_ERROR("TeraTransform::magic_save(src_transform, file)", -1, -1);
  }
  file->put_int(num_words_);
  if (num_words_ > 0) {
    file->write(static_cast<int64_t>(num_words_) * 4, doc_freq_.get(), 8);
    file->write(256, split_, 8);
  }
  file->put_string(add_sep_ ? add_sep_->c_str() : nullptr);
  file->put_int(add_len_);
  if (flags_ & kPhonetic) {
    file->mem_open("Phonetic Index Structure");
    if (phon_index_.save(file) < 0) return ACE_ERROR("phonIndex.save(file)", -1, -1);
    if (TeraTransform::magic_save(phon_transform_.get(), file) < 0)
      return ACE_ERROR("TeraTransform::magic_save(phon_transform, file)", -1, -1);
    file->put_int(num_words_);
    if (num_words_ > 0) file->write(static_cast<int64_t>(num_words_) * 4, phon_freq_.get(), 8);
    file->mem_close();
  }
  file->mem_open("Length Mapping");
  file->put_int(static_cast<int>(length_entries_));
  if (length_entries_ > 0) {
    file->write(static_cast<int64_t>(length_entries_) * 4, length_map_.get(), 8);
    if (flags_ & kLengthOrder)
      file->write(static_cast<int64_t>(length_entries_) * 4, order_.get(), 8);
  }
  file->mem_close();
  file->put_int(exact_result_);
  file->put_int(average_length_);
  file->mem_close();
  return num_docs_ > 0 ? static_cast<int>(num_docs_) : 0;
}

// Loads into an emptied object. An error value, a failed check and an AceException all end the
// same way, with an empty index and -1, so no half-loaded state remains.
int DimeFulltext::read(AceFile* file) {
  clean();
  int rc;
  try {
    rc = read_block(file);
    if (rc >= 0 && check_loaded() < 0) rc = ACE_ERROR("check_loaded()", -1, -1);
  } catch (const AceException&) {
    rc = ACE_ERROR("DimeFulltext::read(file)", -1, -1);
  }
  if (rc < 0) {
    clean();
    return -1;
  }
  return rc;
}

int DimeFulltext::read_block(AceFile* file) {
  auto str = [file](std::optional<std::string>* out) {
    AceAttach arena;
    char* s = file->get_string(&arena);
    if (s)
      *out = std::string(s);
    else
      out->reset();
  };
  // Unknown bits are refused, as they could announce blocks that the code below would not consume.
  flags_ = file->get_int();
  if (flags_ & ~(kPlainTexts | kSourceTransform | kPhonetic | kLengthOrder))
    return ACE_ERROR("flags", -1, -1);
  str(&file_loc_);
  str(&ignore_);
  str(&skip_words_);
  str(&no_skip_words_);
  str(&skip_export_);
  skip_ = file->get_int();
  max_stored_ = file->get_int();
  int S = file->get_int();
  key_bits_ = file->get_int();
  // The key bits follow from the count; a count above 32 cannot be addressed.
  if (S < 0 || S > kMaxSubindexes) return ACE_ERROR("number of subindexes <= 32", S, -1);
  // `get_bucket` shifts by this value, so it has to agree with the count: 3 subindexes need
  // exactly 2.
  if (key_bits_ != (S <= 1 ? 0 : dime_min_bits(static_cast<uint32_t>(S - 1))))
    return ACE_ERROR("key bits of the subindex count", key_bits_, -1);
  maps_.reset(new AceIdMap[static_cast<size_t>(std::max(S, 1))]);
  sizes_.resize(static_cast<size_t>(S));
  for (int s = 0; s < S; ++s) {
    sizes_[static_cast<size_t>(s)] = file->get_large();
    if (maps_[s].read(file) < 0) return ACE_ERROR("infoHandle[x].read(file)", -1, -1);
  }
  int paths = id_index_.read(file);
  if (paths < 0) return ACE_ERROR("idIndex.read(file)", paths, -1);
  num_docs_ = static_cast<uint32_t>(paths);
  int word_paths = single_index_.read(file);
  if (word_paths < 0) return ACE_ERROR("singleIndex.read(file)", -1, -1);
  // The map comes back with the single-word index and has no block of its own.
  if (single_index_.get_tera_map()) map_.copy(single_index_.get_tera_map());
  if (flags_ & kPlainTexts) {
    plain_ = std::make_unique<TeraIndex>();
    if (plain_->read(file) < 0) return ACE_ERROR("plainText->read(file)", -1, -1);
  }
  if (flags_ & kSourceTransform) {
    src_transform_.reset(TeraTransform::magic_read(file));
    if (!src_transform_) return ACE_ERROR("TeraTransform::magic_read(file)", -1, -1);
  }
  num_words_ = file->get_int();
  // `doc_freq_` is indexed by word path, so its length has to equal the path count just read.
  if (num_words_ != word_paths) return ACE_ERROR("document frequencies of every word", -1, -1);
  if (num_words_ > 0) {
    if (doc_freq_.read(file, num_words_) < 0) return ACE_ERROR("document frequencies", -1, -1);
    if (split_owned_.read(file, 256) < 0) return ACE_ERROR("split table", -1, -1);
    std::memcpy(split_, split_owned_.get(), 256);
  }
  AceAttach arena;
  char* sep = file->get_string(&arena);
  if (sep)
    add_sep_ = std::string(sep);
  else
    add_sep_.reset();
  add_len_ = file->get_int();
  if (flags_ & kPhonetic) {
    if (phon_index_.read(file) < 0) return ACE_ERROR("phonIndex.read(file)", -1, -1);
    phon_transform_.reset(TeraTransform::magic_read(file));
    if (!phon_transform_) return ACE_ERROR("TeraTransform::magic_read(file)", -1, -1);
    int W = file->get_int();
    if (W != num_words_) return ACE_ERROR("phonetic frequencies of every word", W, -1);
    if (W > 0 && phon_freq_.read(file, W) < 0) return ACE_ERROR("phonetic frequencies", -1, -1);
  }
  int L = file->get_int();
  if (L < 0) return ACE_ERROR("length map entries", L, -1);
  length_entries_ = static_cast<uint32_t>(L);
  if (L > 0) {
    if (length_map_.read(file, L) < 0) return ACE_ERROR("length map", -1, -1);
    if ((flags_ & kLengthOrder) && order_.read(file, L) < 0)
      return ACE_ERROR("length order", -1, -1);
  }
  exact_result_ = file->get_int();
  average_length_ = file->get_int();
  // The bits are not stored: they follow from the sizes and the order read above, so they are
  // computed last.
  bits_.reserve(kMaxSubindexes);
  compute_bits();
  return paths;
}

// Compares the blocks with each other, since their numbers are later used as indexes into one
// another. It goes from the counts to the length order, then to postings, phonetic codes and word
// keys, and stops at the first mismatch.
int DimeFulltext::check_loaded() const {
  int S = num_subindexes();
  uint32_t n = num_docs_;
  if (n == 0) return S == 0 && num_words_ == 0 ? 0 : ACE_ERROR("empty id index", -1, -1);
  if (length_entries_ != n) return ACE_ERROR("length map entries == id paths", -1, -1);
  if (S < 1) return ACE_ERROR("subindexes", -1, -1);
  uint64_t sum = 0;
  for (uint32_t size : sizes_) sum += size;
  if (flags_ & kLengthOrder) {
    // Ranks of documents start at 1, so the subindexes hold `n - 1` documents, while `order_` has
    // `n` entries with 0 among them. Finding `n` values below `n` with none repeated proves a
    // permutation.
    if (sum != n - 1) return ACE_ERROR("subindex sizes cover the documents", -1, -1);
    std::vector<bool> seen(n, false);
    for (uint32_t r = 0; r < n; ++r) {
      uint32_t d = order_[r];
      if (d >= n || seen[d]) return ACE_ERROR("length order is a permutation", -1, -1);
      seen[d] = true;
    }
  } else if (S != 1 || sizes_[0] != n) {
    return ACE_ERROR("single subindex covers the documents", -1, -1);
  }
  // Every posting must name a document of its subindex; 0 marks a skip word.
  for (int s = 0; s < S; ++s) {
    const FulltextBits& b = bits_[static_cast<size_t>(s)];
    const AceIdMap& m = maps_[s];
    for (uint32_t slot = 0; slot < m.num_slots(); ++slot) {
      uint32_t key;
      const uint32_t* ids;
      int count = m.get_by_index(slot, &key, &ids);
      for (int i = 0; i < count; ++i) {
        // The local number is tested because the subindex size bounds it: with size 5, the numbers
        // 1 to 5 pass.
        uint32_t local = b.shift >= 32 ? 0 : ids[i] >> b.shift;
        if (ids[i] != 0 && (local < 1 || local > sizes_[static_cast<size_t>(s)]))
          return ACE_ERROR("posting inside its subindex", -1, -1);
      }
    }
  }
  // Every code of the phonetic index names words of the single-word index.
  if (const AceIdMap* codes = phon_index_.hit_lists()) {
    for (uint32_t slot = 0; slot < codes->num_slots(); ++slot) {
      uint32_t key;
      const uint32_t* ids;
      int count = codes->get_by_index(slot, &key, &ids);
      for (int i = 0; i < count; ++i)
        if (ids[i] >= static_cast<uint32_t>(num_words_))
          return ACE_ERROR("phonetic code names a word", -1, -1);
    }
  }
  // Every key of the single-word index must name a subindex and a word of it.
  if (const AceIdMap* hits = single_index_.hit_lists()) {
    for (uint32_t slot = 0; slot < hits->num_slots(); ++slot) {
      uint32_t key;
      const uint32_t* ids;
      int count = hits->get_by_index(slot, &key, &ids);
      if (count > 0 && key >= static_cast<uint32_t>(num_words_))
        return ACE_ERROR("word path inside the single-word index", -1, -1);
      for (int i = 0; i < count; ++i) {
        uint32_t word;
        int s = get_bucket(ids[i], &word);
        if (s >= S || maps_[s].get(word).count == 0)
          return ACE_ERROR("key names a word of a subindex", -1, -1);
      }
    }
  }
  return 0;
}
