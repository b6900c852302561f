#pragma once
// The walk over the documents of a full-text index build. `DimeFulltextReader` takes the
// document ids from the id index in document order, fetches each document's text (a file, a
// text of a document file at "name#offset", a source transform's result, or the stored plain
// text), normalises it to one line and hands out its words one at a time with their posting
// and subindex. `DimeFulltextFilenameReader` feeds the field's ids into the id index and warns
// about ids that name no file.
//
// Documents are the id index's path numbers 1 .. N-1. Positions count the non-skip words of a
// document from 1, so the posting 0 never names a word occurrence: it marks skip words, which
// the distributing walk hands out once, first.
//
// A posting of subindex s is (rank - first rank of s) << shift | position: the rank is the
// document number, or its place in the length order when the index keeps one. Its decoding
// is `FulltextBits::document` and `FulltextBits::position`.
//
// Ids from the record data are confined to the document directory: an absolute id or one with
// a ".." segment is refused like a file that cannot be read (no text, no words).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/tera/store/tera_big_tree.h"
#include "kernel/tera/store/tera_reader.h"

class AceReporter;
class TeraAuto;
class TeraAutoReader;
class TeraMap;
class TeraTransform;

// Bits needed for n: 0 for 0, else 32 minus the leading zero bits of n.
inline int dime_min_bits(uint32_t n) {
  return n == 0 ? 0 : 32 - __builtin_clz(n);
}

// How the postings of one subindex split into document and position.
struct FulltextBits {
  const uint32_t* perm = nullptr;  // rank -> document number; null: the rank is the number
  int32_t bits = 0;                // bits of the subindex's document count
  int32_t shift = 32;              // 32 - bits
  int32_t mask_hi = 0;             // the document bits
  int32_t mask_lo = 0;             // the position bits: the largest position a posting holds
  int32_t offset = 0;              // ranks of the subindexes before this one

  // The bits of a subindex of `size` documents starting after rank `offset`.
  static FulltextBits of(uint32_t size, int32_t offset, const uint32_t* perm) {
    FulltextBits b;
    b.perm = perm;
    b.bits = dime_min_bits(size);
    b.shift = 32 - b.bits;
    b.mask_hi = b.bits == 0 ? 0 : static_cast<int32_t>(~0u << b.shift);
    b.mask_lo = static_cast<int32_t>(~static_cast<uint32_t>(b.mask_hi));
    b.offset = offset;
    return b;
  }
  uint32_t document(uint32_t posting) const {
    uint32_t rank = static_cast<uint32_t>(offset) + (shift >= 32 ? 0 : posting >> shift);
    return perm ? perm[rank] : rank;
  }
  uint32_t position(uint32_t posting) const { return posting & static_cast<uint32_t>(mask_lo); }
  bool operator==(const FulltextBits& o) const {
    return perm == o.perm && bits == o.bits && shift == o.shift && mask_hi == o.mask_hi &&
           mask_lo == o.mask_lo && offset == o.offset;
  }
};

// Throws AceException: the constructor; the rest fails by value.
class DimeFulltextReader {
 public:
  static constexpr int kMaxWordBytes = 64;
  static constexpr int kInitialChunk = 4096;
  static constexpr int kChunkEvery = 10000;
  // The characters besides the blank that end a word when the map makes them a separator.
  static constexpr const char* kSeparators = "\"+-.!;:,()<>{}[]\\|#@%&";

  // `id_reader` (the id index read back, not owned) gives the documents; `bits` is the index's
  // array of subindex bits (read at every posting); `length_map` has `documents` entries (the
  // id index's paths). `transform`, `add_sep` and `file_loc` may be null. Throws AceException
  // for an additional separator of 128 or more under a UTF-8 map.
  DimeFulltextReader(const TeraMap* map, const char* file_loc, const char* ignore,
                     TeraAutoReader* id_reader, const FulltextBits* bits, AceReporter* reporter,
                     const TeraTransform* transform, const char* add_sep, int add_len,
                     uint32_t* length_map, uint32_t documents, int word_limit);
  ~DimeFulltextReader();
  DimeFulltextReader(const DimeFulltextReader&) = delete;
  DimeFulltextReader& operator=(const DimeFulltextReader&) = delete;

  // The next word: 1 with a word, 0 at the end of the documents, negative on a document-file
  // error. The counting walk computes no postings and hands out no parts or skip words.
  [[nodiscard]] int get_line(const char** word, uint32_t* posting, int* subindex,
                             uint32_t* document, bool counting);
  // Starts a new walk.
  int rewind();
  // Words handed out in the previous walk (less the installed skip words' occurrences);
  // -2000000 before the first rewind.
  long long get_estimate() const { return estimate_; }

  // Skip words (not owned; each slot the word's occurrence count): passed over in the text and
  // handed out once with posting 0 at the start of a distributing walk.
  void set_skip_words(TeraBigTree<long long>* skip_words);
  // The partition: `count` subindex sizes and, with a length order, document -> rank.
  void set_partition(const uint32_t* sizes, int count, const uint32_t* rank);
  // Keeps every normalised text under its document number (cut to `max_bytes` when above 0);
  // a distributing walk then reads the stored texts instead of the documents.
  void keep_texts(std::vector<std::string>* store, int64_t max_bytes);
  // From now on distributing walks read the kept texts.
  void read_kept_texts() { read_stored_ = store_ != nullptr; }
  // The multi-word alias strings (an automaton without ids, not owned; null: none). A
  // distributing walk finds them in every text and hands out each occurrence, before the
  // text's words, as a word of its own posted at the word gap before the phrase (at most the
  // document's last position).
  void set_multi_scanner(const TeraAuto* scanner);

  int64_t total_length() const { return total_length_; }
  uint32_t max_length() const { return max_length_; }
  int read_chunk() const { return chunk_; }
  ReadFileCache* read_cache() { return &cache_; }

  // Text normalisation in place: CR dropped, runs of blanks, TABs and LFs one blank, a blank
  // at the end removed. The new length.
  static int64_t normalize(char* text, int64_t length);
  // Whether `id` stays inside the directory it is joined to.
  static bool is_confined(const char* id);

 private:
  [[nodiscard]] int next_document(bool counting);
  // The text of the next document in `text_`: 1, 0 at the end, -1 on a document-file error.
  [[nodiscard]] int next_text(bool counting);
  // 1 with the text of `path` in text_, 0 when it was warned about and skipped, -1 on error.
  [[nodiscard]] int read_file(const char* path);
  [[nodiscard]] int read_reference(const char* path, long long offset);
  [[nodiscard]] int next_id(const char** id, uint32_t* document);
  void split_text();
  // Queues the multi-word strings found in the current text. 0, or -1 after an error line.
  [[nodiscard]] int scan_phrases();
  // The next queued phrase with its posting; false when none is queued.
  bool next_phrase(const char** word, uint32_t* posting, int* subindex, uint32_t* document);
  void finish_document();
  uint32_t posting_of(uint32_t document, uint32_t position, int* subindex) const;

  const TeraMap* map_;
  bool utf8_;
  std::string file_loc_;
  bool has_file_loc_;
  std::vector<std::string> ignore_;
  bool separator_[256] = {};
  char add_table_[256] = {};
  bool has_add_sep_ = false;
  int add_len_;
  int word_limit_;
  TeraAutoReader* id_reader_;
  int last_path_ = 0;
  const FulltextBits* bits_;
  const uint32_t* sizes_ = nullptr;
  int subindexes_ = 1;
  const uint32_t* rank_ = nullptr;
  std::vector<uint32_t> ends_;  // per subindex: its last rank
  AceReporter* reporter_;
  const TeraTransform* transform_;
  TeraBigTree<long long>* skip_ = nullptr;
  std::vector<const char*> skip_list_;
  size_t skip_next_ = 0;
  long long skip_occurrences_ = 0;
  std::vector<std::string>* store_ = nullptr;
  int64_t max_stored_ = 0;
  bool read_stored_ = false;
  ReadFileCache cache_;
  uint32_t* length_map_;
  uint32_t documents_;
  int64_t total_length_ = 0;
  uint32_t max_length_ = 0;
  // The walk's position.
  uint32_t document_ = 0;
  bool open_ = false;  // a document is current
  std::string text_;
  std::vector<std::pair<uint32_t, uint32_t>> words_;  // offset, length in text_
  size_t next_word_ = 0;
  uint32_t doc_words_ = 0;
  std::string word_;
  AceAttach parts_arena_;
  char** parts_ = nullptr;
  int parts_count_ = 0;
  int parts_next_ = 0;
  uint32_t parts_posting_ = 0;
  int parts_subindex_ = 0;
  // Phrases found in the current text, each with its document, handed out before its words.
  struct Phrase {
    std::string text;
    uint32_t document;
    uint32_t position;
  };
  const TeraAuto* scanner_ = nullptr;
  std::vector<Phrase> phrases_;
  size_t phrase_next_ = 0;
  long long handed_ = 0;
  long long estimate_ = -2000000;
  // Adaptive read size of document-file texts.
  int chunk_ = kInitialChunk;
  int64_t chunk_texts_ = 0;
  int64_t chunk_bytes_ = 0;
  std::vector<char> chunk_buffer_;
};

// The field's ids for the id index, with a warning for every 100th id that names no file.
// Nothing throws but allocation; failures come back by value.
class DimeFulltextFilenameReader : public TeraReader {
 public:
  DimeFulltextFilenameReader(TeraReader* source, const char* file_loc, bool has_transform,
                             AceReporter* reporter)
      : source_(source),
        file_loc_(file_loc ? file_loc : ""),
        has_dir_(file_loc != nullptr),
        has_transform_(has_transform),
        reporter_(reporter) {}

  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  int rewind() override { return source_->rewind(); }
  long long get_estimate() override { return source_->get_estimate(); }

 private:
  TeraReader* source_;
  std::string file_loc_;
  bool has_dir_;
  bool has_transform_;
  AceReporter* reporter_;
  long long non_empty_ = 0;
};
