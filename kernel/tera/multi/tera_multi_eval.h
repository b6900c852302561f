#pragma once
// Scoring whole records of a multi-word query. The recall leaves on the edges of a scan graph
// over the query words, grouped by quality, candidates whose entry lists are the record numbers
// holding a matched word (ascending, or range form: 0 then [from, to) pairs). The evaluator
// sweeps all those lists at once in record order, cuts the record sequence into intervals in
// which the same rows match with the same weight, and scores the records of every interval with
// the query's record model, heaviest intervals first. A record no query word matched is never
// looked at.
//
// Weights are fixed point: a row contributes (quality - floor) * w * 4096 where w is the query
// word's token length; the low 12 bits carry a signed length correction of alias hits. The
// quality sum of a weight x is (x + 2047) >> 12, its correction ((x + 2047) & 0xFFF) - 2047.
// Floors stand for frequent words (which have no record lists) and, with re-evaluation, for
// the best quality a word's lookup turned away.
//
// Pruning never drops a record the scoring would accept: the minimum weight of a record length
// is a lower bound of the quality sums that reach the minimum quality (in the scoring's own
// units, 255 per token), and with re-evaluation the bound allows for the most that the rows an
// interval lacks can still add.
//
// Detection (evaluate_detect) asks which stretches of a long text are records: the text's words
// are evaluated in overlapping regions of at most 64 rows, and every record is added to the
// detection graph's edge over each span of consecutive rows it matches well enough.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_measures.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "kernel/tera/score/tera_eval.h"

class AceReporter;
class TeraMap;

// Text of a record number beginning with the separator, in the arena; null beyond the records.
using MultiRecordText = std::function<const char*(uint32_t record, AceAttach* arena)>;

// The record model of the special words evaluation (model 22).
int eval_fine_words_detect(int q, int m, int e);

// The tracer switches of a multi-word recall or detection (SPECIAL_WORDS_EVAL,
// WORDS_CORRECT_ENTRY_LENGTH, WORDS_DETECTOR_MAX_GAP, WORDS_DETECTOR_MIN_WORDS,
// WORDS_DETECTOR_OVERLAP, WORDS_DETECTOR_COLLECTION_ONLY), read once where it starts and passed
// to its query and evaluator: one recall sees one set, whatever is switched while it runs. A
// null `settings` below reads them at that point.
struct TeraMultiSettings {
  int special_words = 0;         // SPECIAL_WORDS_EVAL: the record model of model 22
  int correct_entry_length = 0;  // WORDS_CORRECT_ENTRY_LENGTH
  int detector_max_gap = 3;      // WORDS_DETECTOR_MAX_GAP (0: 3)
  int detector_min_words = 1;    // WORDS_DETECTOR_MIN_WORDS (not above 0: 1)
  int detector_overlap = 3;      // WORDS_DETECTOR_OVERLAP (not above 0: 3)
  int collection_only = 0;       // WORDS_DETECTOR_COLLECTION_ONLY
  // The switches as they are set now.
  static TeraMultiSettings read();
};

// Query words of a multi-word query with their weights; rescores record texts and feeds the
// teaser with what the words matched.
// Nothing throws but allocation; failures come back by value.
class MultiQuery : public TeraQuery, public TeraTeaser {
 public:
  static constexpr int kSpecialModel = 22;
  MultiQuery(int options, int model, char separator, const TeraMap* map,
             const TeraMultiSettings* settings = nullptr);
  ~MultiQuery() override;

  // Hands the words to the teaser and weighs them; the word count, -1 after a report.
  [[nodiscard]] int set_words(int n, const char* const* words, AceReporter* reporter = nullptr);
  using TeraQuery::compare;
  [[nodiscard]] int compare(const char* text) const override;
  const char* display(const char* text, AceAttach* arena) const override;
  // w(row) * (quality of the row's word localised in `text` - floor); `length` is the text's
  // token length.
  int match_single(int row, const char* text, int floor, int length) const;
  // Every candidate of every edge as a match of its edge's query text; `word_text` gives the
  // dictionary text of a word id.
  int add_teaser(const TeraScanGraph* graph, const TeraEntryString& word_text);
  int add_matches_teaser(const char* query_word, int quality, const TeraCand* cand,
                         const TeraEntryString& word_text);
  int get_length(int i) const { return i >= 0 && i < num_words ? weights[i] : 0; }

  int32_t num_words = 0;
  std::vector<int32_t> weights;
  int32_t total_weight = 0;
  int32_t options = 0;
  char separator = ' ';
  int32_t model = TeraEval::MAXIMUM;
  TeraEval::ModelFunc query_func = nullptr;
  TeraEval::ModelFunc record_func = nullptr;

 private:
  const TeraMap* map_;
  // Each word's slot in `measures_`: a repeated word, or one that is never compared, costs no
  // prepared word of its own.
  std::vector<int32_t> slots_;
  TeraWordMeasures measures_;
};

// Duplicate slots: a dictionary word matched by several query words gets a slot, so that for
// one record it counts for one of them only.
class DupRemoval {
 public:
  // The recall's registration: a new word gets 0, its second sighting the next id (1, 2, ...),
  // later sightings change nothing. The word's id.
  int register_word(const char* text);
  // The slot of the first `length` bytes of `text` when its id is positive, else null.
  [[nodiscard]] uint64_t* get_dedup_id_ptr(const char* text, int length);
  int num_ids() const { return count_; }

 private:
  std::map<std::string, int32_t> ids_;
  int32_t count_ = 0;
  std::vector<uint64_t> slots_;
};

// One matched row of one candidate's record list, walked event by event.
struct TeraMultiIterator {
  uint32_t next_id;  // record of the next event; kExhausted when done
  int32_t range;     // 1 for a range-form list
  int32_t index;     // entry that gave next_id
  int32_t size;
  const uint32_t* entries;
  int32_t row;
  uint64_t mask;
  int32_t weight;
  int32_t quality;
  int32_t at_end;  // 0: the next event starts next_id; 1: it ends the run before next_id
  uint8_t holds_slot;
  uint64_t* slot;

  static constexpr uint32_t kExhausted = 0xFFFFFFFFu;
  // Heap order: smaller key first.
  static bool before(const TeraMultiIterator* a, const TeraMultiIterator* b);
};

// Interval weights are 64-bit: 64 rows of long words at quality 255 exceed 32 bits.
struct TeraMultiInterval {
  uint32_t from;
  uint32_t to;  // exclusive
  int64_t weight;
  uint64_t mask;
};

struct TeraMultiIntervalDetect {
  uint32_t from;
  uint32_t to;
  int64_t weight;
  uint64_t mask;  // rows matched by iterators
  int32_t rows;   // end row + 1 in the low 16 bits, start row in the high 16 bits
  int32_t query_weight;
};

// Nothing throws but allocation (and what the record text hook throws); failures come back by
// value.
class TeraMultiEval {
 public:
  static constexpr int kMaxRows = 64;
  static constexpr int64_t kUnreachable = 2147483647;

  // `words` are the query's word texts (query->num_words of them); `token_lengths` has one
  // entry per record number below `num_records`. The switches of `settings` (read here when
  // null) hold for every evaluation of this evaluator.
  TeraMultiEval(TeraScanGraph* graph, MultiQuery* query, const char* const* words,
                const uint16_t* token_lengths, uint32_t num_records, int max_line,
                MultiRecordText record_text, bool reevaluate, DupRemoval* dups,
                const TeraMultiSettings* settings = nullptr);
  ~TeraMultiEval();
  TeraMultiEval(const TeraMultiEval&) = delete;
  TeraMultiEval& operator=(const TeraMultiEval&) = delete;

  // Every record at least one query word matched, scored into `result`; 0.
  [[nodiscard]] int evaluate(TeraResult* result, AceReporter* reporter);
  // Every region of the query words into the detection graph; 0, or -1 after a report.
  [[nodiscard]] int evaluate_detect(TeraScanGraph* detect, AceReporter* reporter);

  // The number of candidates of the region's edges; sets the floors and the covered weight.
  int initialize(int offset);
  // The smallest quality sum with which a record of fine length `length` (255 per token) can
  // reach quality `min_quality` under `model` against the fine query length `query_weight`;
  // kUnreachable when it cannot. Never above the true minimum.
  static int64_t get_minimum_weight(int model, TeraEval::ModelFunc record_func,
                                    int64_t query_weight, int64_t length, int min_quality);
  int64_t get_minimum_weight(int64_t query_weight, int64_t length, int min_quality) const;
  // Trims [*from, *to) to the records whose length can still reach the minimum with the
  // interval's quality sum (plus, under re-evaluation, what the rows outside `mask` can add);
  // false when none can.
  bool accept_interval(uint32_t* from, uint32_t* to, int64_t weight, uint64_t mask);

  uint32_t get_num_records() const { return num_records_; }
  int get_multiword_length(uint32_t record) const {
    if (record < stored_records_) return token_lengths_[record];
    return record < num_records_ && added_length_ ? added_length_(record) : 0;
  }
  // Records added after the build: the count grows to `num_records` and the lengths of
  // records from the stored count on come from `length`.
  void set_added_records(uint32_t num_records, std::function<int(uint32_t)> length) {
    num_records_ = num_records;
    added_length_ = std::move(length);
  }
  int get_part_weight(int offset, int row) const { return query_->get_length(offset + row); }
  // 255 * the weight of rows first..end-1 of the mask (end at or below last_row + 1).
  int get_query_weight(uint64_t mask, int last_row, int offset, int* first, int* end) const;

  int floor(int row) const { return floors_[row]; }
  int covered_weight() const { return covered_weight_; }
  // Counters of the latest run, for traces and tests.
  int64_t num_events = 0;
  int64_t num_intervals = 0;
  int64_t num_interval_records = 0;
  int64_t num_visited = 0;
  int num_iterators = 0;

 private:
  struct Collector;
  struct CollKey {
    int32_t quality, start, end;
    bool operator<(const CollKey& o) const {
      if (quality != o.quality) return quality < o.quality;
      if (start != o.start) return start < o.start;
      return end < o.end;
    }
  };

  [[nodiscard]] int create_iterators(std::vector<TeraMultiIterator*>* heap, int rows, int offset);
  [[nodiscard]] int create_edge_iterators(std::vector<TeraMultiIterator*>* heap,
                                          const TeraScanGraph::Edge* edge, int first_row,
                                          int end_row, int offset);
  [[nodiscard]] int add_iterator(std::vector<TeraMultiIterator*>* heap, int quality,
                                 const TeraCand* cand, int row, int weight, uint64_t mask,
                                 uint64_t* slot);
  [[nodiscard]] int add_alias_iterator(std::vector<TeraMultiIterator*>* heap, int quality,
                                       const TeraCand* cand, int first_row, int end_row,
                                       int offset);
  [[nodiscard]] int collect_intervals(std::vector<TeraMultiInterval*>* intervals,
                                      std::vector<TeraMultiIterator*>* heap, int min_quality,
                                      int rows);
  int evaluate_intervals(TeraResult* result, std::vector<TeraMultiInterval*>* intervals, int rows);
  [[nodiscard]] int evaluate_region(TeraScanGraph* detect, int rows, int offset, int min_end,
                                    AceReporter* reporter);
  [[nodiscard]] int collect_intervals_detect(std::vector<TeraMultiIntervalDetect*>* intervals,
                                             std::vector<TeraMultiIterator*>* heap, int min_quality,
                                             int rows, int offset);
  [[nodiscard]] int evaluate_intervals_detect(TeraScanGraph* detect,
                                              std::vector<TeraMultiIntervalDetect*>* intervals,
                                              int offset, int min_end, int min_quality);
  // Moves the iterator at the top of the heap past its event and puts it back in order; an
  // exhausted iterator leaves the heap.
  void step(std::vector<TeraMultiIterator*>* heap, TeraMultiIterator* it);
  // Effective length of record n under a weight's low bits k.
  int effective_length(uint32_t n, int k) const;
  // Minimum weight of an effective length, computed on first use.
  int64_t min_weight_of(int length);
  // The most the rows outside `mask` (below `rows`) can add under re-evaluation.
  int64_t reeval_gain(uint64_t mask, int rows) const;
  // The record model's quality, with the caps of the evaluation.
  int record_quality(int64_t query_weight, int64_t quality_sum, int length) const;
  // The query words offset+s .. offset+o-1 joined by blanks, in the graph's arena.
  const char* span_words(TeraScanGraph* detect, int offset, int s, int o) const;

  AceAttach arena_;
  TeraMultiSettings settings_;
  TeraScanGraph* graph_;
  MultiQuery* query_;
  const char* const* words_;
  const uint16_t* token_lengths_;
  bool reevaluate_;
  int32_t floors_[kMaxRows] = {};
  int32_t covered_weight_ = 0;
  DupRemoval* dups_;
  MultiRecordText record_text_;
  uint32_t num_records_;
  uint32_t stored_records_;
  std::function<int(uint32_t)> added_length_;
  int max_line_;
  std::vector<bool> counted_;  // query words whose weight the covered weight holds
  int rows_ = 0;
  int min_quality_ = 0;
  int64_t table_query_weight_ = 0;
  std::vector<int64_t> min_weights_;      // by effective length; kUnset until computed
  std::unique_ptr<AceContainer> blocks_;  // iterators and intervals of one run
};
