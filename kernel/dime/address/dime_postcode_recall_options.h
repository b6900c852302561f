#pragma once
// The recall options of the POSTCODE method and its position-weighted comparison.
//
// A postcode's leading positions say more than its trailing ones: each position of the stored
// code carries a weight ("5-4-3-2-1" gives 5, 4, 3, 2, 1, 1, ... for positions 0, 1, 2, ...).
// `PostCodeQuery` aligns the query with an entry (edits and transpositions), sums the weights of
// the alignment (A), of the matching positions (M) and of the entry (Q), and scores the three
// lengths with the scoring model: MAXIMUM, or SHORT for a completion, whose unfinished tail adds
// the weights of the entry positions beyond the alignment to Q. A query one position shorter
// than a full-length entry that starts with '0' is also compared with the '0' restored, less
// `lead_zero_pen`; the better score counts.
//
// "PCROP" block: magic, min_value, max_dist, num_cands (int32), no_glob, no_transpose,
// leven_comp (one byte each), auto_max_edit, restricted_length, lead_zero_pen, length_pen,
// eval_mode, n (int32, aligned 4), weights[0..31] (int32). `leven_comp` and `length_pen` are
// kept, saved and copied but change no quality.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/dime/frame/dime_recall_options.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/score/tera_eval.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;
class TeraMap;
class TeraWord;

// Throws: save passes on what writing throws; the rest fails by value.
class DimePostCodeRecallOptions {
 public:
  static constexpr const char* kMagic = "PCROP";
  static constexpr int kMaxWeights = 32;
  // Larger weights are refused: 32 of them, times 255 in a model function, stay within int.
  static constexpr int32_t kMaxWeight = 65535;

  DimePostCodeRecallOptions();

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimePostCodeRecallOptions>& option_table();
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged (unknown option, bad value, a weight string `set_weights`
  // refuses).
  [[nodiscard]] int apply(const char* text, AceReporter* rep = nullptr);
  // Splits at '-' into at most 32 parts read as decimal numbers (empty or no number: 0);
  // positions from n on take the last weight. n, or -1 with the weights unchanged for a null
  // text, a weight above kMaxWeight or a sum of 0.
  [[nodiscard]] int set_weights(const char* text);
  [[nodiscard]] int configure(const DimePostCodeRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag, a short block or values `apply` refuses.
  [[nodiscard]] int read(AceFile* file);

  int get_auto_max_edit() const { return auto_max_edit; }
  bool operator==(const DimePostCodeRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  bool no_glob = false;
  bool no_transpose = false;
  bool leven_comp = false;
  int32_t auto_max_edit = 3;
  int32_t restricted_length = 2;
  int32_t lead_zero_pen = 20;
  int32_t length_pen = 0;
  int32_t eval_mode = TeraEval::LEVENSHTEIN;
  int32_t n = 5;
  int32_t weights[kMaxWeights] = {};
};

// Scores postcode texts against one query; copies the options it was made with, so that it
// outlives a change of the method's options. The words of the query and of the query with a
// leading '0' are prepared once. `map` must outlive the query.
class PostCodeQuery : public TeraQuery {
 public:
  // The weighted lengths of one alignment walk.
  struct Lengths {
    int64_t a = 0;  // the alignment
    int64_t m = 0;  // the matches
    int64_t q = 0;  // the entry
  };

  PostCodeQuery(const char* query, const TeraMap* map, const DimePostCodeRecallOptions& opts,
                bool completion, AceReporter* rep = nullptr);
  ~PostCodeQuery() override;

  // 0 for a missing or empty entry and for an empty query; else the better of the plain and
  // (for a dropped leading zero) the zero-restored comparison.
  int compare(const char* entry) const override;
  using TeraQuery::compare;
  // The comparison of a normalised entry with `word` (the query's or the zero-prefixed one).
  int compare_leven(const char* entry, const TeraWord* word) const;
  // Sums an alignment string ('=', '<', '>', 'o', 'x', '+') over `weights`; with `completion`
  // the weights of positions p .. n - 1 after a walk shorter than 32 characters join Q. False
  // for any other character.
  static bool weigh(const char* alignment, const int32_t* weights, int n, bool completion,
                    Lengths* out);

  const char* text() const { return text_; }
  bool completion() const { return completion_; }

 private:
  AceAttach arena_;
  const TeraMap* map_;
  char* text_ = nullptr;
  int text_len_ = 0;
  std::unique_ptr<TeraWord> word_;
  char* zero_text_ = nullptr;
  std::unique_ptr<TeraWord> zero_word_;
  TeraEval::ModelFunc func_;
  bool completion_;
  DimePostCodeRecallOptions opts_;
};
