#pragma once
// The multi-word record index: records of several words stored as Huffman-coded word ids, a
// dictionary of their words with a single-word error-tolerant index over it, hit lists from
// words to record numbers and an info handle from record numbers to the caller's record ids.
//
// Record area: record 0 is the single byte 1; every record is a length header (one byte holding
// bit-stream bytes + 1, or a 0 byte and bit-stream bytes + 3 as 16-bit big-endian when the
// stream has 255 bytes or more) and a bit stream: the size code of the word count, then per
// word its own code or the escape code and the word id in `rawIdWidth` plain bits. The pointer
// table holds the offset of every even record; an odd record follows its even neighbour.
//
// A loaded "MULTI" block is outside input: counts, lengths and widths are checked against the
// block and the file before use, and decoding never reads past the record area. A failed `read`
// leaves the index as after construction; a failed `load` (AceWrap) leaves it as it was.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_huffman.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/store/tera_index.h"

class AceIdMap;
class AceReporter;
class DupRemoval;
class TeraQualSet;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraAliasReader;
class TeraAuto;
class TeraEdit;
class TeraMap;
class TeraReader;
class TeraTransform;
class FileMapChunk;
class AceFileMapMem;
class SnapshotIter;
class TeraMultiExt;

// Line reader of the multi-word build, read several times: statistics, sorting and, by
// position, compression.
// Nothing throws but allocation; failures come back by value (each reader says more).
class WordsReader {
 public:
  virtual ~WordsReader() = default;
  // The next record's text and id; negative at the end.
  [[nodiscard]] virtual int get_line(char** text, uint32_t* id, AceAttach* arena) = 0;
  // The record stored at `position` (from `get_pos` before its `get_line`); negative on failure.
  [[nodiscard]] virtual int get_line(char** text, uint32_t* id, AceAttach* arena,
                                     int64_t position) = 0;
  virtual int64_t get_pos() = 0;
  [[nodiscard]] virtual int rewind() = 0;
  [[nodiscard]] virtual int prep() { return 0; }
  virtual int close() { return 0; }
  [[nodiscard]] virtual int map(AceReporter* /*reporter*/) { return 0; }
};

// Records of a text file, one a line: a hexadecimal id, a TAB and the text; a line whose
// prefix is not followed by a TAB has id 0 and is all text.
// Nothing throws but allocation; a file that cannot be opened or mapped fails by value.
class FileWordsReader : public WordsReader {
 public:
  explicit FileWordsReader(const char* path);
  ~FileWordsReader() override;
  FileWordsReader(const FileWordsReader&) = delete;
  FileWordsReader& operator=(const FileWordsReader&) = delete;
  [[nodiscard]] int get_line(char** text, uint32_t* id, AceAttach* arena) override;
  [[nodiscard]] int get_line(char** text, uint32_t* id, AceAttach* arena,
                             int64_t position) override;
  int64_t get_pos() override;
  [[nodiscard]] int rewind() override;
  [[nodiscard]] int prep() override;
  int close() override;
  [[nodiscard]] int map(AceReporter* reporter) override;
  // Splits one line (without its line end) into id and text.
  static char* parse(char* line, uint32_t* id);

 private:
  void unmap();
  std::string path_;
  FILE* file_ = nullptr;
  const char* mapped_ = nullptr;
  int64_t mapped_size_ = 0;
  int64_t next_ = 0;  // position of the next line in the mapping
};

// Records of a TeraReader. The first pass only measures them; the first rewind creates a
// scratch chunk at `scratch_path` (exclusively, owner-only, never through a link) in which
// every later pass stores its records, so that the compression pass can read them by position.
// The chunk file is removed when the reader goes, whatever happened before.
// Throws what the line reader throws; the scratch chunk's failures come back by value.
class ReaderWordsReader : public WordsReader {
 public:
  ReaderWordsReader(TeraReader* reader, const char* scratch_path);
  ~ReaderWordsReader() override;
  ReaderWordsReader(const ReaderWordsReader&) = delete;
  ReaderWordsReader& operator=(const ReaderWordsReader&) = delete;
  [[nodiscard]] int get_line(char** text, uint32_t* id, AceAttach* arena) override;
  [[nodiscard]] int get_line(char** text, uint32_t* id, AceAttach* arena,
                             int64_t position) override;
  int64_t get_pos() override { return position_; }
  [[nodiscard]] int rewind() override;

 private:
  void remove_chunk();
  TeraReader* reader_;
  std::string path_;
  std::unique_ptr<FileMapChunk> chunk_;
  bool created_ = false;  // the file at path_ is ours to remove
  int64_t needed_ = 0;    // bytes the records take in the chunk
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

// Throws: `compile_add_sep` (and so a build or `init` with extra separators) for a byte of 128 or
// more with a UTF-8 map; `read` catches what the file throws; the rest fails by value.
class TeraMulti : public AceWrap {
 public:
  // Build options (the flags word).
  static constexpr int32_t kUniquify = 0x1;
  static constexpr int32_t kMakeInfo = 0x2;
  static constexpr int32_t kHasPhonetics = 0x8;
  static constexpr int32_t kUseAuto = 0x10;
  static constexpr int32_t kReverseInfo = 0x20;
  static constexpr int32_t kMultiple = 0x40;
  static constexpr int32_t kFastSingle = 0x80;
  static constexpr int32_t kOptimizeHits = 0x100;
  static constexpr int32_t kMergeEntries = 0x1000;
  static constexpr int32_t kHasMultiScan = 0x2000;
  static constexpr int kMaxWords = 256;
  // A word needs more records than this for a code of its own.
  static constexpr int64_t kEscapedRecords = 4;
  static constexpr unsigned int kEscape = 0xFFFFFFFFu;

  TeraMulti();
  TeraMulti(const TeraMap* map, char separator, const TeraTransform* phonetic, bool use_auto);
  ~TeraMulti() override;

  void init(const TeraMap* map, char separator, const TeraTransform* phonetic, bool use_auto);
  // Builds from a word-list file; see make_reader. The trailing int is not used.
  [[nodiscard]] int make(const char* path, const TeraMap* map, char separator, int filter,
                         int refine, int options, const char* add_sep, int add_len,
                         int sort_percent, int skip_percent, const char* alias_file,
                         const char* skip_file, const char* skip_export, AceReporter* reporter,
                         int unused = 0);
  // 0, or -1 after the reports of the failing step; a failed build leaves the index cleaned.
  [[nodiscard]] int make_reader(WordsReader* reader, const TeraMap* map, char separator, int filter,
                                int refine, int options, const char* add_sep, int add_len,
                                int sort_percent, int skip_percent, TeraAliasReader* aliases,
                                const char* skip_file, const char* skip_export,
                                AceReporter* reporter, int unused = 0);

  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int read(AceFile* file) override;
  void clean();

  uint32_t num_records() const { return numRecords; }
  int32_t num_words() const { return numWords; }
  // While instant update is enabled, the extension's (shared or snapshot) values.
  int get_max_words() const;
  int get_max_line() const;
  int has_reverse_info() const;
  [[nodiscard]] int get_token_length(uint32_t record_id) const;
  // The alternative of `word`: the word and the map's unmapped byte ('|' without one).
  char* alt_word(const char* word, AceAttach* arena);
  char unmapped_char();

  // Start and byte length of record n's bit stream; false for a number beyond the records or
  // a record whose header leaves the area.
  [[nodiscard]] bool get_comp_record(uint32_t n, const unsigned char** start,
                                     int64_t* length) const;
  unsigned int get_size(BitSource* source) const;
  unsigned int get_word(BitSource* source) const;
  // The record's text, every word after the separator; empty when `expected` is non-zero and
  // differs from the word count. -1 for a damaged record (empty text), else the word count.
  [[nodiscard]] int decode(BitSource* source, std::string* text, int expected) const;
  // Text of record number n (as decode); null beyond the records.
  [[nodiscard]] char* get_multiword(uint32_t n, AceAttach* arena) const;
  // Text of the record holding `record_id`, without the leading separator; null without a
  // reverse map or for an unknown id.
  [[nodiscard]] char* show(uint32_t record_id, AceAttach* arena) const;
  // Word ids of record number n; their number, -1 beyond the records.
  [[nodiscard]] int get_record_words(uint32_t n, std::vector<uint32_t>* ids) const;
  // Word ids of the record holding `record_id` into `*ids` (in the arena) and their number; the
  // dictionary size for a negative id; -1 without info handle or for an unknown id.
  [[nodiscard]] int get_word_ids(int64_t record_id, uint32_t** ids, AceAttach* arena) const;
  const char* get_line(uint32_t word_id, AceAttach* arena) const;
  // get_line as a plain function, for the teaser's word texts.
  static const char* get_line_static(const TeraMulti* index, uint32_t word_id, AceAttach* arena);
  // get_multiword as a callable: the record texts the evaluation scores.
  std::function<const char*(uint32_t record, AceAttach* arena)> get_string_hook() const;

  // Throws AceException for a byte of 128 or more with a UTF-8 map. A null text does nothing.
  void compile_add_sep(const char* add_sep, int add_len);
  // Splits `text` in place into at most `max` words and returns their number. A word is a run
  // of bytes that are neither the separator nor an extra separator and holds a mapped
  // character; what lies between words is skipped and, after a word, overwritten with 0.
  // With `group_ends`, every word end at the separator or at the end of the text, and every
  // further separator byte before the next word, records the word count so far: words joined
  // only by extra separators form one group. `offsets` receive each word's offset in the text.
  int string_split(char* text, char** words, int max, int* group_ends = nullptr,
                   int* group_count = nullptr, int* offsets = nullptr) const;
  // The n words followed by the parts of every word split at the extra separators; the new
  // count in `*total`. The array is in the arena.
  char** append_add_sep_words(char** words, int n, int* total, AceAttach* arena) const;
  // False only when the single-word index's phonetic transform cannot be shared by threads.
  bool is_parallelizable() const;
  // Skips leading and removes trailing separators and bytes marked in `table` (may be null);
  // the first kept byte.
  static char* string_trim(char* text, char separator, const unsigned char* table, int length);

  // Lines "%08x\t%s" of every record (all its ids with `all_ids`, else the first); 0 or -1.
  [[nodiscard]] int write(const char* path, int all_ids) const;
  int stat(AceReporter* reporter) const;
  // The dictionary's word list through the edit index (nothing for an automaton index); the
  // number of lines, or -1.
  [[nodiscard]] int words(const char* path, int mode) const;
  // `stat`, every word with its hit list and every record with its ids.
  int print_multiword(AceReporter* reporter) const;

  // Phrase ids of the scanner found in a record text, pushed on `keys`; 0, or -1 reported.
  [[nodiscard]] int scan_multi_words(const char* text, std::vector<uint32_t>* keys) const;
  // Ids of dictionary words that spell runs of several of the text's words joined (found by
  // `speedup`, else by the automaton index, else by the edit index's separator scan); 0 or -1.
  [[nodiscard]] int merge_entries(const char* text, const TeraAuto* speedup,
                                  std::vector<uint32_t>* keys) const;
  const TeraAuto* scanner() const { return scanner_.get(); }

  // --- Recall (tera_multi_recall.cpp; options of MultiRecallOption) ---------------------------
  // The records of the result's query: the single-word road with SINGLE, else every record
  // scored as a whole. 0 (also for an empty query), -1 after a report.
  [[nodiscard]] int recall(TeraResult* result, int options, int model, AceReporter* reporter,
                           int single_min, int max_edit, int orig_weight,
                           const char* markers) const;
  // A query of more than TeraMultiEval::kMaxRows words is evaluated on its first kMaxRows
  // words: only the words up to `lookup_nodes` are looked up, so later words mark nothing in
  // the teaser and take no duplicate slot.
  [[nodiscard]] int multi_recall(TeraResult* result, int options, int model, AceReporter* reporter,
                                 int single_min, int max_edit, int orig_weight,
                                 const char* markers) const;
  // The nodes of `split` that `multi_recall` looks up: all for a query of at most kMaxRows + 1
  // words, else the first kMaxRows + 1 and the later ones that a part overlapping an evaluated
  // one may reach (all when the index bounds no part).
  int lookup_nodes(const TeraSplitter::Result& split, int options, int max_edit) const;
  // With `on`, `multi_recall` looks up every word of a long query, as it did before the
  // lookups were bounded: the same records and qualities, kept for comparisons.
  void set_lookup_all_words(bool on) { lookupAll_ = on; }
  // The single-word matches of the query as candidates with record lists (record ids with a
  // fast single hit list), or with SINGLE_COUNT_INFO with their record counts.
  [[nodiscard]] int single_recall(TeraResult* result, int options, int mode, int model,
                                  int max_edit, int orig_weight, AceReporter* reporter) const;
  // The records equal to `text` under the map, at 255 (254 where a word matched only so); a
  // new result, null after a report (a failed word lookup among them).
  [[nodiscard]] TeraResult* exact(const char* text, int options, AceReporter* reporter) const;
  [[nodiscard]] int multi_detect(TeraScanGraph* detect, int options, int model,
                                 AceReporter* reporter, int single_min, int max_edit,
                                 int orig_weight, const char* markers) const;
  [[nodiscard]] int single_detect(TeraScanGraph* graph, int options, int max_edit, int orig_weight,
                                  const char* markers, AceReporter* reporter) const;
  // Query objects that rescore record texts (the caller's reference).
  [[nodiscard]] TeraQuery* eval(const char* text, const TeraMap* map, char sep, int options,
                                int model) const;
  [[nodiscard]] TeraQuery* seval(const char* text, int options, int mode, int model) const;

  // Steps of the roads.
  // With COMPLETE the split's last word is completed, unless `ends_query` is false (a split
  // cut before the query's last word).
  [[nodiscard]] int scan_single(TeraScanGraph* graph, TeraSplitter::Result* split, int options,
                                AceReporter* reporter, int single_min, int max_edit,
                                int orig_weight, bool ends_query = true) const;
  [[nodiscard]] int completion_recall(TeraScanGraph* graph, const char* last_word,
                                      bool in_extension, int sub_options, int orig_weight,
                                      AceReporter* reporter) const;
  // Scans the words added since the build into `graph` (after its own edges are resolved).
  [[nodiscard]] int scan_added(TeraScanGraph* graph, TeraSplitter::Result* split, int model,
                               int sub_options, int single_min, int orig_weight,
                               const char* last_word, AceReporter* reporter) const;
  // The same beside an automaton single-word index: the new words' automaton scanned and
  // resolved apart, its edges joining the graph's.
  [[nodiscard]] int scan_added_auto(TeraScanGraph* graph, const TeraSplitter::Result* split,
                                    int model, int sub_options, int max_edit,
                                    int orig_weight) const;
  [[nodiscard]] int multi_resolve(TeraScanGraph* graph, int options, bool fast, DupRemoval* dups,
                                  AceReporter* reporter) const;
  // Dictionary-word candidates become record-list candidates (record ids with `fast`).
  [[nodiscard]] int generate_cands(TeraResult* result, bool fast, TeraQualSet* set, bool skip,
                                   DupRemoval* dups) const;
  [[nodiscard]] int decompose(TeraResult* result, bool fast, AceReporter* reporter) const;
  [[nodiscard]] int exact_intervals(const char* text, TeraResult* result, int n,
                                    TeraResult* const* words, bool no_glob) const;
  // The built record whose text is `text` byte for byte (`words` its word count), looked for
  // in the shortest built list among `keys` (dictionary ids): its number, 0 when none, -1 when
  // every list is a skip list or empty.
  [[nodiscard]] int64_t find_built_record(const std::vector<uint32_t>& keys,
                                          const std::string& text, int words) const;
  [[nodiscard]] int resolve_graph(TeraScanGraph* graph) const;
  [[nodiscard]] int resolve_result(TeraResult* result) const;
  [[nodiscard]] int dedup_non_unique(TeraResult* result) const;
  // The record list of a word: fast (record ids) or hit list (record numbers); count 0 for none.
  // With instant update enabled and an arena, the built list followed by the added records.
  int word_records(uint32_t word, bool fast, const uint32_t** ids,
                   AceAttach* arena = nullptr) const;

  // --- Instant update (tera_multi_instant.cpp) -------------------------------------------------
  // Creates the extension over `mem` (only with an info handle); 0, or -1 after a report. Then
  // ext_create (new memory) or ext_load, then set_instant_enabled.
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, uint32_t first_instant_id);
  [[nodiscard]] int ext_create();
  [[nodiscard]] int ext_load();
  // 0; without extension instant update stays off.
  int set_instant_enabled(bool on);
  int set_from_limit(uint32_t /*limit*/) { return 0; }
  bool instant_enabled() const { return instantEnabled_; }
  TeraMultiExt* extension() const { return ext_.get(); }
  // Snapshot operations of the extension; 0 without one.
  uint32_t snapshot_len() const;
  int create_snapshot(SnapshotIter* iter) const;
  int activate_snapshot(SnapshotIter* iter);
  int release_snapshot();
  int clean_snapshot(SnapshotIter* iter);
  // Adds a record while loaded. Runs under the memory's writer lock, taken here unless the
  // caller holds it. The record id, or -1 after a report (no extension, no word, a failed
  // lookup); nothing is appended on failure before the first append.
  [[nodiscard]] int64_t add_instant_item(uint32_t record_id, const char* text,
                                         AceReporter* reporter);
  // Stored records plus the visible added ones.
  uint32_t record_limit() const;
  int record_token_length(uint32_t n) const;

  const TeraMap* map() const { return map_; }
  TeraEdit* edit() const { return edit_.get(); }
  TeraAuto* automaton() const { return auto_.get(); }
  const AceIdMap* info_handle() const { return infoHandle.get(); }
  const AceIdMap* hit_lists() const { return singleHits.get(); }
  const AceIdMap* fast_hits() const { return fastHits.get(); }
  const TeraIndex& dictionary() const { return dict; }
  const HuffmanTree& word_codes() const { return wordCodes; }
  const uint16_t* token_lengths() const { return tokenLengths.get(); }
  int is_mapped() const { return mapped; }

  AceAttach arena;
  int32_t flags = 0;
  char separator = ' ';
  int32_t numWords = 0;
  uint32_t numRecords = 0;
  int32_t maxWords = 0;
  int32_t maxLine = 0;
  int32_t rawIdWidth = 0;
  int64_t compLength = 0;
  int32_t numPointers = 0;
  int32_t minPartLength = 0;
  unsigned char addSepTable[256] = {};
  std::string addSepText;

 private:
  friend struct MultiBuild;
  [[nodiscard]] int read_block(AceFile* file);
  void forget();
  const TeraMap* map_ = nullptr;
  char unmapped_ = 0;
  std::unique_ptr<TeraEdit> edit_;
  std::unique_ptr<TeraAuto> auto_;
  std::unique_ptr<TeraAuto> scanner_;
  HuffmanTree wordCodes;
  HuffmanTree sizeCodes;
  TeraIndex dict;
  AceOwnedArray<unsigned char> compRecords;
  AceOwnedArray<uint64_t> recordPointers;
  AceOwnedArray<uint16_t> tokenLengths;
  std::unique_ptr<AceIdMap> infoHandle;
  std::unique_ptr<AceIdMap> singleHits;
  std::unique_ptr<AceIdMap> fastHits;
  int32_t mapped = 0;
  std::unique_ptr<TeraMultiExt> ext_;
  bool instantEnabled_ = false;
  bool lookupAll_ = false;
};
