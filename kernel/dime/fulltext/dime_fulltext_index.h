#pragma once
// The full-text index of a document field: an id index (every distinct document id; its path
// number is the document number and its hit lists give the records of each document), a
// single-word index (every word of every document, one key per subindex the word occurs in),
// optionally a phonetic index (every word's code, its hit list the words of that code) and per
// subindex the posting lists of its words. Postings are 32 bits, document within the
// subindex and position together, so the documents are ordered by length and cut into at most
// 32 subindexes: short documents share subindexes with many documents, long ones get more
// position bits.
//
//   DimeFulltext index;
//   index.init(map, "docs", nullptr, nullptr, nullptr, nullptr, nullptr, 30, 1, nullptr, -1,
//              nullptr, 2);
//   index.make(&field_reader, 0, nullptr, reporter);
//   const uint32_t* postings;
//   int subindex;
//   int n = index.sub_resolve(key, &postings, &subindex);  // key from the single-word index
//
// A key is (subindex << (32 - key bits)) | word number within the subindex (from 1); with one
// subindex the key bits are 0. Skip words (too frequent, or listed in a file) stand in the
// single-word index with the one posting 0 and document frequency 0.
//
// An alias whose defining string has several words is found in the documents as a phrase: the
// build scans every text for such strings and enters each occurrence as a word of its own
// (the phrase, at the position before its first word), so that the alias reaches the
// documents holding the phrase as a single-word alias reaches those holding its word.
//
// Saved inside its method's block; `read` checks what it reads (subindex count and key bits,
// array sizes, every key and posting against the partition) and leaves the index as after
// construction when anything is wrong. Arrays of a mapped file are used in place.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/fulltext/dime_fulltext_iterator.h"
#include "kernel/dime/fulltext/dime_fulltext_query.h"
#include "kernel/dime/fulltext/dime_fulltext_reader.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/store/tera_index.h"

class AceReporter;
class DimeFulltextRecallOptions;
struct DimeFulltextSearch;
class TeraAliasReader;
class TeraResult;
struct DimeFulltextReplay;
class TeraTransform;

// Throws AceException: `fill_skip_words` and `make`; save passes on what writing throws; the rest
// fails by value.
class DimeFulltext : public AceWrap {
 public:
  static constexpr int kMaxSubindexes = 32;
  // Documents up to this many fit one subindex without a length order.
  static constexpr uint32_t kSingleLimit = 16777214;
  // Flags.
  static constexpr int kPlainTexts = 1;
  static constexpr int kSourceTransform = 2;
  static constexpr int kPhonetic = 4;
  static constexpr int kLengthOrder = 8;
  // Make options.
  static constexpr int kKeepTexts = 1;
  static constexpr int kSuffix = 2;

  DimeFulltext();
  ~DimeFulltext() override;

  // Stores the settings; the map becomes the single-word index's. -1 for a transform name no
  // kind takes. 0.
  [[nodiscard]] int init(const TeraMap* map, const char* file_loc, const char* phonetics,
                         const char* skip_words, const char* no_skip_words,
                         const char* skip_words_export, const char* ignore, int skip,
                         int exact_result, const char* src_transform, int max_stored,
                         const char* add_sep, int add_len);
  // Builds the index from the field's ids (one line per record, the id the record's base id).
  // The number of paths of the id index (documents + 1), or -1 after an error line. Throws
  // AceException without file location or source transform and when the documents cannot be
  // read in the counting walk.
  [[nodiscard]] int make(TeraReader* reader, int options, TeraAliasReader* alias_reader,
                         AceReporter* rep);
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int read(AceFile* file) override;
  // The multi-word strings of the alias definitions into `tree`: an entry's first string when
  // it has one and it holds `separator`, else its second string when that holds it. The reader
  // is rewound afterwards. The number of strings collected (0 without reader), -1 after an
  // error line for an entry without second string or a failing reader.
  [[nodiscard]] static int get_multiword_aliases(TeraAliasReader* reader,
                                                 TeraBigTree<long long>* tree, char separator);
  // Frees everything and returns to the state after construction, settings included. 1.
  int clean();
  void configure(const DimeFulltext* other) {
    exact_result_ = other->exact_result_;
    flags_ = other->flags_;
  }
  bool is_parallelizable() const;

  // The partition of `n` documents (length map entries, document 0 unused) whose lengths are
  // `lengths`: the subindex sizes and, for more than one subindex, the length order (rank ->
  // document). The number of subindexes, or -1 after an error line when more than 32 would be
  // needed.
  // `cap` above 0 bounds the documents of a subindex and always orders by length.
  [[nodiscard]] static int plan_partition(const uint32_t* lengths, uint32_t n, int word_limit,
                                          std::vector<uint32_t>* sizes,
                                          std::vector<uint32_t>* order, uint32_t cap = 0);
  // The length-ordered partition alone (always with a length order).
  [[nodiscard]] static int calculate_buckets(const uint32_t* lengths, uint32_t n, int word_limit,
                                             std::vector<uint32_t>* sizes,
                                             std::vector<uint32_t>* order, uint32_t cap = 0);

  // Documents per subindex at most (0: as the bits allow); lowered by tests so that small
  // corpora get several subindexes.
  uint32_t max_subindex_documents = 0;

  // Lookups.
  int num_subindexes() const { return static_cast<int>(sizes_.size()); }
  int key_bits() const { return key_bits_; }
  const FulltextBits& get_ft_bits(int subindex) const { return bits_[subindex]; }
  uint32_t subindex_size(int subindex) const { return sizes_[static_cast<size_t>(subindex)]; }
  // The subindex of a key and, through `word`, its word number there.
  int get_bucket(uint32_t key, uint32_t* word = nullptr) const;
  // The postings of a key (their number; 0 for none) and its subindex.
  int sub_resolve(uint32_t key, const uint32_t** postings, int* subindex) const;
  const AceIdMap* get_subinfo(int subindex) const { return &maps_[subindex]; }
  const TeraAuto& id_index() const { return id_index_; }
  const TeraAuto& single_index() const { return single_index_; }
  // Documents containing the word of a single-word path; 0 for skip words.
  uint32_t document_frequency(int path) const {
    return path >= 0 && path < num_words_ ? doc_freq_[path] : 0;
  }
  // Documents containing any word of the same phonetic code as the word of a single-word path;
  // 0 without phonetic index.
  uint32_t phonetic_frequency(int path) const {
    return path >= 0 && path < num_words_ && phon_freq_ ? phon_freq_[path] : 0;
  }
  // The phonetic codes of the words, each code's hit list the single-word paths of its words.
  const TeraAuto& phonetic_index() const { return phon_index_; }
  const TeraTransform* phonetic_transform() const { return phon_transform_.get(); }
  // Paths of the single-word index: its words + 1.
  int num_words() const { return num_words_; }
  int num_documents() const { return num_docs_ > 0 ? static_cast<int>(num_docs_ - 1) : 0; }
  uint32_t length_of(uint32_t document) const {
    return document < length_entries_ ? length_map_[document] : 0;
  }
  int average_length() const { return average_length_; }
  int flags() const { return flags_; }
  // The directory of the document files; null for none.
  [[nodiscard]] const char* file_loc() const { return file_loc_ ? file_loc_->c_str() : nullptr; }
  int exact_result() const { return exact_result_; }
  const unsigned char* split_table() const { return split_; }
  char* get_id_string(uint32_t document, AceAttach* arena) const;
  // The stored text of the document with id `id`; null without plain texts or for an unknown id.
  [[nodiscard]] const char* get_plain_text(const char* id, AceAttach* arena) const;
  // Single words when plain texts are kept, else -1.
  [[nodiscard]] int get_num_items() const { return (flags_ & kPlainTexts) ? num_words_ : -1; }
  char* get_item(int path, AceAttach* arena) const { return single_index_.get_entry(path, arena); }
  // The single-word paths of the words a document contains (skip words not among them), in
  // `arena`, ascending; their number. The map of all documents is made on the first call.
  [[nodiscard]] int get_items(uint32_t document, uint32_t** items, AceAttach* arena) const;
  // The single-word index's entry of a path, for merging phonetic results.
  TeraStringHook get_string_hook() const;
  // The weight of a query phrase: 1, or (v * 86) >> 8 for v = floor(log2(documents + 1))
  // above 2.
  int phrase_weight() const;
  // The weight of a query word's slot: floor(log2(documents / df + 1)) for a word of df > 0
  // documents, 0 for a skip word (`skip` set), floor(log2(documents + 1)) for an unknown word.
  int slot_weight(const char* word, bool* skip) const;
  // The slots of a ranked query: its parts split at the index's separators, every word in the
  // next slot with its mode (with `complete` the last plain word of the last part a prefix),
  // words without tokens left out, phrases and their weights, slot weights and skip slots, the
  // offset of the sequence bonus and of required words. Excluded parts take the top slots; one
  // whose slots would meet the query words' is dropped with a warning on `rep`.
  FulltextPlan plan_query(const char* query, bool complete, int sequence_bonus,
                          AceReporter* rep) const;

  // --- Recall --------------------------------------------------------------------------------
  // Each fills `result` (its query string and limits) and returns 0; the candidates' ids are
  // base ids. EXACT: the document whose id is the query ("<SOURCE>" finds nothing).
  int recall_id_string(TeraResult* result) const;
  // DETECT0..DETECT9 (`recall_single`) and DETECT (`scan_single`, through a scan): the index
  // words close to the query, each a candidate of the records whose documents contain it.
  [[nodiscard]] int recall_single(TeraResult* result, DastOptions::Call call,
                                  const DimeFulltextRecallOptions* options) const;
  [[nodiscard]] int scan_single(TeraResult* result, DastOptions::Call call,
                                const DimeFulltextRecallOptions* options) const;
  // COMPLETE and APPROX: the ranked search. The query's words are found error-tolerantly,
  // their posting lists merged document by document and every document scored; a candidate
  // per quality holds the records of its documents, and the result carries a `FulltextQuery`.
  // `sums`, when given, gets the sums of every document the merge met.
  [[nodiscard]] int recall(TeraResult* result, DastOptions::Call call,
                           const DimeFulltextRecallOptions* options,
                           std::vector<FtSums>* sums = nullptr) const;

  // --- Scoring -------------------------------------------------------------------------------
  // The document merge over the iterators of `heap` (emptied): per document the sums of its
  // hits, one counted hit per slot, its quality from them, the accepted documents spread and
  // grouped by `finalize`. `slot_weights` has 32 entries. 0.
  int evaluate(FtIterator::Heap* heap, TeraResult* result, int slots, int offset,
               int initial_weight, int phrase_weight, uint32_t skip_mask, int spread,
               const int* slot_weights, const DimeFulltextRecallOptions* options,
               std::vector<FtSums>* sums = nullptr) const;
  // The hits into `result`: each lowered within its quality by how far its total weight lies
  // below the quality's highest (the lowest loses `spread`), one candidate per quality from 255
  // down while the result accepts it, its string the quality; then `resolve`. `high` and
  // `low` have 256 entries. 0.
  [[nodiscard]] int finalize(TeraResult* result, const std::vector<FtHit>& hits, const double* high,
                             const double* low, int spread) const;
  // Every candidate's document numbers to the base ids of those documents, ascending; empty and
  // missing strings to "-BLANK-" and "%%%UNDEF%%%". 0.
  int resolve(TeraResult* result) const;

 private:
  void reset_settings();
  // The steps of `make` beside the walks below.
  void reset_for_build();
  [[nodiscard]] int make_multi_scanner(TeraAliasReader* alias_reader,
                                       std::unique_ptr<TeraAuto>* scanner);
  [[nodiscard]] int plan_subindexes(DimeFulltextReader* reader, uint32_t n, int word_limit,
                                    std::vector<uint32_t>* rank, AceReporter* rep);
  [[nodiscard]] int make_plain_texts(const std::vector<std::string>& texts, AceReporter* rep);
  void fill_length_map(DimeFulltextReader* reader, bool counted, DimeFulltextReplay* replay,
                       uint32_t n);
  static bool replay_fits(const DimeFulltextReplay& replay, TeraBigTree<long long>& skip_words,
                          int word_limit, int S);
  // The map the build's word trees compare through: none (byte order, the same keys) for an
  // identity map, whose comparison costs far more than the bytes'.
  [[nodiscard]] const TeraMap* tree_map() const;
  void compute_bits();
  [[nodiscard]] int read_block(AceFile* file);
  [[nodiscard]] int check_loaded() const;
  [[nodiscard]] int fill_skip_words(DimeFulltextReader* reader, TeraBigTree<long long>* skip_words,
                                    bool* counted, DimeFulltextReplay* replay, AceReporter* rep);
  // The postings of every subindex, from the reader's walk or from the kept first walk.
  [[nodiscard]] int distribute(DimeFulltextReader* reader, DimeFulltextReplay* replay,
                               const uint32_t* rank, TeraBigTree<long long>* skip_words,
                               int options, TeraAliasReader* alias_reader, AceReporter* rep);
  [[nodiscard]] int replay_postings(DimeFulltextReplay* replay, const uint32_t* rank,
                                    TeraBigTree<long long>* skip_words,
                                    std::vector<std::unique_ptr<AceBulk>>* pools,
                                    std::vector<std::vector<AceBulk::List*>>* slots);
  void document_frequencies();
  // The ranked search's word stages: they push iterators onto the search's heap.
  [[nodiscard]] int recall_complete(DimeFulltextSearch* search, const FulltextPlan& plan,
                                    int slot) const;
  [[nodiscard]] int recall_scan(DimeFulltextSearch* search, const FulltextPlan& plan) const;
  int recall_minus(DimeFulltextSearch* search, const FulltextExcluded& excluded) const;
  [[nodiscard]] int recall_decomposed(DimeFulltextSearch* search, const FulltextPlan& plan,
                                      int slot) const;
  // The phonetic candidates of `word` merged into `words` (unresolved single-word paths).
  [[nodiscard]] int merge_phonetic(TeraResult* words, const char* word, int mode, int model,
                                   int options, int orig_weight) const;
  // The word candidates of `words` as collection candidates of their documents in `result`.
  int add_word_documents(TeraResult* result, TeraResult* words) const;
  [[nodiscard]] int make_phonetic(int auto_options, TeraAliasReader* alias_reader,
                                  AceReporter* rep);

  int flags_ = 0;
  std::optional<std::string> file_loc_, ignore_, skip_words_, no_skip_words_, skip_export_;
  std::optional<std::string> add_sep_;
  std::string src_name_;
  int skip_ = 30;
  int max_stored_ = -1;
  int exact_result_ = 1;
  int add_len_ = 2;
  TeraMap map_;
  TeraAuto id_index_;
  TeraAuto single_index_;
  std::unique_ptr<TeraIndex> plain_;
  std::unique_ptr<TeraTransform> src_transform_;
  std::unique_ptr<TeraTransform> phon_transform_;
  TeraAuto phon_index_;
  AceOwnedArray<uint32_t> phon_freq_;
  int key_bits_ = 0;
  std::vector<uint32_t> sizes_;
  std::unique_ptr<AceIdMap[]> maps_;
  std::vector<FulltextBits> bits_;
  AceOwnedArray<uint32_t> doc_freq_;
  int num_words_ = 0;
  AceOwnedArray<unsigned char> split_owned_;
  unsigned char split_[256] = {};
  AceOwnedArray<uint32_t> length_map_;
  uint32_t length_entries_ = 0;
  AceOwnedArray<uint32_t> order_;
  uint32_t num_docs_ = 0;  // paths of the id index
  int average_length_ = 0;
  // Document -> single-word paths, made by the first `get_items`.
  mutable std::mutex count_items_mutex_;
  mutable std::unique_ptr<AceIdMap> count_items_;
};
