#pragma once
// The persistent error-tolerant word index. It holds distinct strings (entries), each with the
// external ids it was entered under, in length-ordered slots, and answers a query by comparing
// it with 64 entries at a time through the bit-parallel edit kernels.
//
// Slots: all entries of length 1, then length 2, and so on (length 0 has one slot, slot 0, or
// 64 when aligned). A section is 64 consecutive slots from a multiple of 64. Aligned, every
// length starts on a section boundary (surplus slots stay empty), so a section holds one
// length; compact, lengths follow each other without gaps.
//
// Bit matrix: one `TeraModule` per token code. Section s of longest length L owns the module
// words sectionStart[s] .. sectionStart[s] + L - 1, one per position: bit b of word
// sectionStart[s] + i of module t says that slot 64 s + b has token t at position i (every
// token of a set of alternatives at that position).
//
//   TeraEdit index;
//   index.make(&reader, &map, 0, 0, 0, 0, reporter, nullptr);   // numEntry, or -1
//   TeraResult result("acommodation", 200, 10, 255, nullptr);
//   index.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, reporter);
//
// What "within k edits" means here: with TRANSPOSE, swaps are counted by the chained rule of
// the edit kernels and the pair scorer, so a run of overlapping swaps is one edit ("ipi" ->
// "pip" is one; the automaton index counts two). And an entry that shares no aligned position
// with the query is never reported, so once k reaches the query's length the entries within k
// are not all found (an entry of other tokens only is within k but shares nothing).
//
// Saved as one "EDITC" block; a mapped index uses its arrays in place and is read-only. A
// built or loaded index is only read by lookups, so any number of threads may recall at once,
// each with its own result.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/bits/tera_lane_form.h"
#include "kernel/tera/bits/tera_module.h"
#include "kernel/tera/index/tera_filter.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_transform.h"

class AceReporter;
class EditReeval;
class TeraProc;
class TeraScanGraph;
class TeraTableauMulti;
class TeraQuery;
template <class T>
class TeraBigTree;

// The working arrays of a build from a string tree; its arena holds every string they point at.
struct BulkArg {
  AceAttach arena;
  std::vector<int> lenHisto;  // slots per length, then the write cursor per length
  // Normalised source string per slot (null: empty); a plain build from a reader fills it only
  // when its sorted entry array needs it.
  std::vector<const char*> origStrings;
  std::vector<const unsigned char*> entryOrder;  // token string per slot (null: empty)
  std::vector<AceBulk::List**> cells;            // the tree's value cell per slot (null: empty)
  int longest = 0;                               // longest length seen (the given `max` when set)
  bool alternatives = false;                     // entries may hold sets of alternatives and globs
  const TeraMap* map = nullptr;
};

// Throws AceException: the constructor that copies a map; `init` fails by value instead, `read`
// catches what the map's read throws and fails by value, `save` passes on what writing throws.
class TeraEdit : public AceWrap {
 public:
  // Content flags.
  static constexpr uint32_t kInfo = 0x20;
  static constexpr uint32_t kStrings = 0x40;
  static constexpr uint32_t kAliases = 0x80;
  static constexpr uint32_t kPhonetic = 0x100;
  // Build options.
  static constexpr int kNoStrings = 1;
  static constexpr int kCompact = 2;
  static constexpr int kAllowAlt = 4;
  static constexpr int kReverse = 8;
  // Keeps the bit modules plain: without it a build codes them (`code_modules`).
  static constexpr int kPlainModules = 16;
  // Recall return codes beside 0 and -1.
  // The longest entry (in tokens) an index takes, and so the largest length limit `make` takes:
  // its tables hold a count per length, and the bit modules a word per position of every
  // length's section (an entry of 2^20 tokens asked for 1.7 GB).
  static constexpr int kMaxLimit = TeraToken::kMaxEntryPositions;
  static constexpr int kNoResult = -2;
  static constexpr int kUnaligned = -4;

  // An empty index: empty map, no data.
  TeraEdit();
  // `init`(map, transform) as a constructor; throws AceException when the map cannot be copied.
  TeraEdit(const TeraMap* map, const TeraTransform* transform);
  ~TeraEdit() override;

  // Copies the map, clears `flags`; with a transform keeps a copy as the phonetic transform
  // (flag 0x100), so that `make` builds a phonetic sub-index. 0, -1 when the map cannot be
  // copied.
  [[nodiscard]] int init(const TeraMap* map, const TeraTransform* transform);

  // --- Building -------------------------------------------------------------------------------
  // How `make` builds, each field set by name:
  //
  //   field    default  meaning
  //   filter   0        0 builds no pre-filter; 1 .. 6 a pre-filter folding 2^filter slots into
  //                     one lane (the index then keeps its strings and is aligned: kNoStrings
  //                     and kCompact are dropped); -1 stands for 3; above 6 fails; with
  //                     kAllowAlt no pre-filter is built
  //   fine     0        the pre-filter's refinement value, which sets the thresholds of its
  //                     clustering stages (tera_cluster_thresholds)
  //   flags    0        build options: kNoStrings, kCompact, kAllowAlt, kReverse, kPlainModules
  //   max      0        0 for no length limit, else longer lines are dropped and `maxLength` is
  //                     max + 1; beyond kMaxLimit it is refused
  struct BuildOptions {
    int filter = 0;
    int fine = 0;
    int flags = 0;
    int max = 0;
  };
  // The whole index from (string, id) lines: slots, bit matrix, string table, sorted entry
  // array, info map, aliases and the phonetic sub-index. A `max` beyond kMaxLimit, and without
  // a limit an entry longer than kMaxLimit, are refused with their reason before anything is
  // sized. Unless kPlainModules, the bit modules end coded where that is smaller.
  // numEntry, or -1 after an error line.
  [[nodiscard]] int make(TeraReader* reader, const TeraMap* map, const BuildOptions& build,
                         AceReporter* rep, TeraAliasReader* aliases);
  // The same with the options in BuildOptions' order (filter, fine, flags, max), as the
  // faces call it.
  [[nodiscard]] int make(TeraReader* reader, const TeraMap* map, int filter, int fine, int options,
                         int max, AceReporter* rep, TeraAliasReader* aliases) {
    return make(reader, map, BuildOptions{filter, fine, options, max}, rep, aliases);
  }
  // Slots and bit matrix from a tree of distinct strings (`build.max` is not read: the tree
  // holds the lines the limit kept); fills `bulk`. numEntry or -1 (an entry longer than
  // kMaxLimit is refused with its reason).
  [[nodiscard]] int make(TeraBigTree<AceBulk::List*>* tree, const TeraMap* map,
                         const BuildOptions& build, BulkArg* bulk, AceReporter* rep);
  // Slot counts per length into `lengthSum`, `sectionStart` and the alignment; lenHisto
  // becomes the first slot of every length. 0 or -1.
  [[nodiscard]] int align_sums(int* lenHisto, int filter, int options);
  // Modules from the slots' token strings (null: empty slot). 0 or -1.
  [[nodiscard]] int fill_bits(const unsigned char* const* tokenStrings);
  // Sets the bits of one entry; -1 on a mapped index, for a slot outside or an unclosed set.
  [[nodiscard]] int enter(const unsigned char* tokenString, int slot);
  // Codes the bit modules (the phonetic sub-index's too) where the coded form is smaller, so
  // that `save` writes them coded; recalls decode them. `make` from a reader ends with it
  // unless kPlainModules. The number of modules coded, -1 on a mapped index.
  [[nodiscard]] int code_modules();
  // Frees all content (not the map, not the phonetic transform); flags, aligned and numCols
  // keep their values.
  void clean();

  // --- File -----------------------------------------------------------------------------------
  [[nodiscard]] int save(AceFile* file) const override;
  // numEntry (0 for an empty index), or -1 after an error line; the index is then empty.
  [[nodiscard]] int read(AceFile* file) override;

  // --- Accessors ------------------------------------------------------------------------------
  // Display string of a slot (in `arena`); null outside, without a string table or for an empty
  // slot.
  [[nodiscard]] const char* get_entry(unsigned slot, AceAttach* arena) const;
  // Display string of the slot an external id was entered under (needs the reverse index).
  const char* get_string(unsigned id, AceAttach* arena) const;
  // get_entry as a callable for result merging and alias expansion.
  TeraStringHook get_string_hook() const;
  // Aliases of the result's unresolved candidates; 0 without an alias map.
  int add_aliases(TeraResult* result, int penalty) const;
  // Word list "%08x\t%s" lines: mode 0 one per (slot, id), 1 one per slot with its id count,
  // else one per slot with the slot as id. The number of lines; -1 when the file cannot be
  // written.
  [[nodiscard]] int write(const char* path, int mode) const;
  int write_phonetic(const char* path, int mode) const;
  int stats(AceReporter* rep) const;
  int print(AceReporter* rep) const;

  // --- Recall (tera_edit_recall.cpp) ----------------------------------------------------------
  // recall with len_min 0, len_max 0, options 0 and orig_weight 50.
  [[nodiscard]] int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                           AceReporter* rep) const;
  // Fills `result` with the entries whose quality for its query string reaches its minimum.
  // 0 (also when nothing is found), -1 failure, -2 no result, -4 a mode a compact index cannot
  // serve (COVER, CLOSE, BACK, MID).
  [[nodiscard]] int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                           int len_min, int len_max, int options, int orig_weight,
                           AceReporter* rep) const;
  // Test hook, for every index of the process: whether Levenshtein recalls skip the blocks a
  // quick bound puts out of the result's reach before the distance table (default on; the
  // answers are the same either way).
  static void set_reach_bound(bool on);
  // Segment recall (USE_SEGMENT): the query's pieces between "*" matched in order.
  int segment(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int len_min,
              int len_max, int options) const;
  // Entries equal to the token string under the map, at 255. 0 or -1.
  [[nodiscard]] int exact(TeraResult* result, const unsigned char* tokenstr, int options) const;
  // Entries matching a pattern with "?" and "*", at 255. 0 or -1.
  [[nodiscard]] int wildcard(TeraResult* result, const unsigned char* tokenstr, int options) const;
  // What one evaluation of a query's token string runs with (full_eval, slim_eval); recall
  // sets every field from its request and the index:
  //
  //   field      default       meaning
  //   mode       LEVENSHTEIN   the comparison, which picks the kernel
  //   model      RAW           how a kernel value becomes a quality
  //   options    0             TeraEval option bits (TRANSPOSE picks the kernel with swaps)
  //   min_value  0             the least quality looked for (the filter's marks; full_eval
  //                            takes it from the result)
  //   bits       6             bit planes of the counters the values are summed in
  //   len_min    1             the shortest entry length looked at
  //   len_max    1             the longest entry length looked at (below maxLength)
  //   max_add    0             the longest row a kernel writes: max(maxLength, query length)
  struct EvalOptions {
    TeraEval::Mode mode = TeraEval::LEVENSHTEIN;
    TeraEval::Model model = TeraEval::RAW;
    int options = 0;
    int min_value = 0;
    int bits = 6;
    int len_min = 1;
    int len_max = 1;
    int max_add = 0;
  };
  // The kernel over the bit modules of sections first .. last-1, candidates into `result`.
  [[nodiscard]] int full_eval(const unsigned char* tokenstr, int query_len, const EvalOptions& eval,
                              int first, int last, TeraResult* result, AceReporter* rep) const;
  // Slots to external ids through the info map; -1 without a result, 0 without an info map.
  [[nodiscard]] int resolve(TeraResult* result) const;
  // 1 when the entry in `slot` equals `str` under the map.
  int is_equiv(const char* str, unsigned slot) const;
  // The query object recall attaches (a mix with the phonetic query when there is a sub-index).
  TeraQuery* get_query(const char* str, TeraEval::Mode mode, TeraEval::Model model, int options,
                       int weight) const;
  // Candidate p becomes selected[p / 64] * 64 + p % 64.
  static void map_selected_result(TeraResult* result, const int* selected);

  // --- Pre-filter (tera_edit_filter.cpp) ------------------------------------------------------
  // An index built with a filter keeps no bit modules: its strings are folded 2^filterLog to a
  // filter lane, recalls ask the filter which blocks of slots can still match and evaluate only
  // those from the string table.

  // Clusters every length class in place: `entryOrder` and the parallel `infos` (one opaque
  // pointer per slot) are permuted together within each length; `done`(L), when given, on the
  // thread that finished class L. 0.
  int filter_refine(const void** infos, const unsigned char** entryOrder, int fine, int stages,
                    AceReporter* rep, const std::function<void(int)>* done = nullptr);
  // Creates an empty filter; blocks[L] = the filter lanes of length L (blocks of 2^filterLog
  // slots, rounded up to 64 lanes). Their sum.
  int filter_prepare(int* blocks, int filterLog);
  // The filter of a build: clustering of the slots (their normal texts, when made, and tree
  // cells moved along), then the filter over them. With `from`, (*from)[s] is the slot the
  // entry now in slot s was laid out in (kNoSlot for an empty slot). 0 or -1.
  static constexpr uint32_t kNoSlot = ~uint32_t{0};
  [[nodiscard]] int build_filter(BulkArg* bulk, int fine, AceReporter* rep,
                                 std::vector<uint32_t>* from = nullptr);
  // Evaluation over the blocks the filter marks; candidates (slots) into `result`. 0 or -1.
  [[nodiscard]] int slim_eval(const unsigned char* tokenstr, int query_len, const EvalOptions& eval,
                              TeraResult* result, AceReporter* rep) const;
  // Scores the strings of the marked blocks of lengths len_min .. len_max with the result's
  // query object. 0.
  int reeval_marks(const uint64_t* marks, int len_min, int len_max, TeraResult* result) const;
  // Adds the block of 2^filterLog slots starting at `slot` to a re-evaluation (from the bit
  // modules when the index has sections, else from the string table). 0 or -1.
  [[nodiscard]] int add_block(EditReeval* reeval, int slot) const;
  // The filter's lanes as a word list; 0 without a filter.
  int write_filter(const char* path) const;

  // --- Scan into a scan graph (tera_edit_scan.cpp) ---------------------------------------------
  // Every part of a split query at once: the edge j -> w of `graph` receives the entries that
  // match the query text between nodes j and w. Needs a filtered index. 0 or -1.
  [[nodiscard]] int scan(TeraScanGraph* graph, TeraEval::Model model, int options,
                         TeraSplitter::Result* split, int orig_weight, AceReporter* rep) const;
  // Splits the graph's query at `separators` (and blanks) and scans when it has more than one
  // node; else 0.
  int scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options, const char* separators,
               int orig_weight, AceReporter* rep) const;
  // The evaluation behind `scan`. 0 or -1.
  [[nodiscard]] int full_scan(TeraScanGraph* graph, TeraSplitter::Result* split,
                              TeraEval::ModelFunc model_func, int options) const;

  bool mapped() const { return lengthSum.borrowed() || sectionStart.borrowed(); }
  int num_entries() const { return static_cast<int>(numEntry); }
  int max_length() const { return maxLength; }
  // Bytes of the modules in lane order that recalls have made so far (not saved).
  int64_t lane_form_bytes() const { return laneForm ? laneForm->bytes() : 0; }

  TeraMap mapConfig;
  uint32_t flags = 0;
  uint32_t numEntry = 0;
  std::unique_ptr<TeraIndex> stringHandle;
  int32_t maxLength = 0;
  AceOwnedArray<int32_t> lengthSum;
  AceOwnedArray<uint32_t> sortedEntries;
  int32_t numSections = 0;
  AceOwnedArray<uint32_t> sectionStart;
  uint32_t aligned = 1;
  int32_t numCols = 0;
  int32_t moduleLength = 0;
  std::vector<TeraModule> bitModule;
  uint32_t filterLog = 0;
  std::unique_ptr<TeraFilter> filterEdit;
  std::unique_ptr<AceIdMap> infoHandle;
  std::unique_ptr<TeraAliasMap> aliasMap;
  std::unique_ptr<TeraTransform> phoneCoding;
  std::unique_ptr<TeraEdit> phoneEdit;

 private:
  // The lanes of one section by entry length within len_min .. len_max, each with the mask of
  // its slots that hold an entry.
  struct Section {
    struct Lanes {
      int first;        // the length
      uint64_t second;  // its slots holding an entry
    };
    // Held in place: one section is looked at per kernel call, so no allocation per call.
    Lanes items[64];
    int count = 0;
    const Lanes* begin() const { return items; }
    const Lanes* end() const { return items + count; }
    void push_back(const Lanes& l) { items[count++] = l; }
  };
  Section section_lanes(int section, int len_min, int len_max) const;
  // What one evaluation hands every section: the kernel, the query's rows, the work arrays
  // (four of `stride` words from `help`) and the planes of a section run length by length.
  struct Kernels {
    int (*kernel)(int, int, int, const uint64_t* const*, uint64_t*, uint64_t*, uint64_t*,
                  uint64_t*);
    const uint64_t* const* rows;
    uint64_t* help;
    uint64_t* plus;
    uint64_t* minus;
    int stride;
    int query_len;
    int row_base;  // the module word the rows start at
    TeraTableauMulti* multi;
    uint64_t* batch;  // work arrays of up to 16 sections, 4 x stride words each
    // The rows in lane order for the multi path's lanes (null: none): per query position its
    // module (-1: none of them), and room for one pointer per position.
    TeraLaneForm* form;
    int lanes;
    const int* row_module;
    const uint64_t** lane_rows;
    // Per entry length, the most edits an entry may have and still reach the result (-1:
    // none can; TeraTableau::kMaxReach: no bound for it); null when the kernel takes no such
    // bound. `trans`: the swap form with a query of wildcards or sets (the bound's wider
    // window).
    const int* reach;
    bool trans;
    // The query's distinct single-token positions for TeraTableau::edit_leven_tally: token i
    // `times[i]` times, its per-section counts at once[i][section] and twice[i][section]
    // (tokens 0: no such bound, and the lengths past kReachEdits edits have none).
    int tokens;
    const int* times;
    const uint64_t* const* once;
    const uint64_t* const* twice;
  };
  // Kernel values of sections first .. last-1 into the columns of `proc`, lanes of the lengths
  // len_min .. len_max only.
  void eval_sections(const Kernels& k, int first, int last, int len_min, int len_max,
                     TeraProc* proc) const;
  // Sections j .. j + n - 1, all of one length `width` with every slot an entry of the band,
  // into their columns of `proc` (whose column 0 is section `first`).
  void eval_whole(const Kernels& k, int j, int n, int first, int width, TeraProc* proc) const;
  // The token counts' lanes of a run of whole sections from .. to - 1, made when a walk
  // enters it: masks[i] for section from + i, bit i of `any` set where masks[i] is not zero.
  struct RunCounts {
    int from = 0, to = 0;
    std::vector<uint64_t> masks;
    std::vector<uint64_t> any;
    // The first i' >= i with lanes left, to - from for none.
    int next(int i) const;
  };
  // Which of those sections (bit b: section j + b, n <= 32) have a lane the bound of
  // k.reach[width] edits keeps; col is section j's word in k.rows. With `keep`, only the
  // lanes keep[b] of section j + b are looked at (those the token counts leave). With
  // `counted` (its masks from section j on are keep), each group's reads prefetch the next
  // group with lanes left.
  uint32_t reach_sections(const Kernels& k, int j, int n, int col, int width,
                          const uint64_t* keep = nullptr, const RunCounts* counted = nullptr) const;
  // Per section the slots that hold an entry: those with a token at their first position.
  void compute_occupancy();
  std::vector<uint64_t> occupiedLanes;
  // Per module slot and section s (index slot * numSections + s): the lanes holding the
  // module's token at least once (first tallySlots slots) and at least twice (the rest), for
  // edit_leven_tally. tallySlot[c]: module c's slot, 0 (all zero) for a module without words.
  std::vector<uint64_t> tallyWords;
  std::vector<int> tallySlot;
  size_t tallySlots = 0;
  // Per section: its length when all 64 slots hold entries of that one length and the section
  // is as wide as it (the kernel's value of every lane is then the value), else 0.
  std::vector<int> wholeLength;
  // Per section j with a whole length: the end of the run of sections from j on that all have
  // that whole length (they lie side by side in the rows); j + 1 for the others.
  std::vector<int> wholeEnd;
  // The modules in lane order, made per run of sections as recalls need them; replaced
  // whenever the modules change.
  std::unique_ptr<TeraLaneForm> laneForm;
  // Set on a phonetic sub-index while it reads: it may not hold one of its own.
  bool nested = false;
  int read_block(AceFile* file);
  int check_loaded(const AceFile* file) const;
  int build_sorted(const BulkArg& bulk);
  int build_info(TeraBigTree<AceBulk::List*>* tree, const BulkArg& bulk, int options,
                 AceReporter* rep);
  int build_aliases(TeraBigTree<AceBulk::List*>* tree, const BulkArg& bulk,
                    TeraAliasReader* aliases, AceReporter* rep);
  int build_phonetic(TeraReader* reader, const BuildOptions& build, AceReporter* rep);
  // The slot's token string from the string table; null without one or for an empty slot.
  [[nodiscard]] const unsigned char* tokens_of(unsigned slot, AceAttach* arena) const;
  // Display strings for every unresolved candidate that has none.
  void add_display_strings(TeraResult* result) const;
  // Phonetic candidates mixed into `result` and the mix query attached, under the recall's
  // `blend`.
  int add_phonetics(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int min_value,
                    int options, int orig_weight, const TeraPhoneticBlend& blend,
                    AceReporter* rep) const;
  // The end of a recall: aliases unless NO_ALIAS, resolution unless DONT_RESOLVE.
  int finish_recall(TeraResult* result, int options) const;
  // The pattern lookup of an index without sections: the filter's marks scored by the query.
  int filter_wildcard(TeraResult* result, const unsigned char* tokenstr, int options) const;
  // A loaded filter must fit the slots it folds. 0 or -1.
  [[nodiscard]] int check_filter() const;
};

// Feeds the phonetic sub-index: the lines of the wrapped reader as their phonetic codes, each
// under the main-index slot its id was entered in.
// Throws what the transform's `code` throws; the rest fails by value.
class EditPhoneReader : public TeraReader {
 public:
  EditPhoneReader(TeraReader* reader, const TeraTransform* coding, const AceIdMap* info)
      : reader_(reader), coding_(coding), info_(info) {}
  int get_line(const char** str, uint32_t* id, long long* line) override;
  int rewind() override { return reader_->rewind(); }
  long long get_estimate() override { return reader_->get_estimate(); }

 private:
  TeraReader* reader_;
  const TeraTransform* coding_;
  const AceIdMap* info_;
  AceAttach arena_;
};

AceWrap* TeraEditfactory(AceFile* file);
AceWrap* TeraEditfactoryCreate();
