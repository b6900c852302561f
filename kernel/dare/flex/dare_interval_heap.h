#pragma once
// Scored record intervals of the free-form evaluation and the bucket heap that orders them.
//
// A `DareFlexInterval` is a plain fixed-size block: the header below, then one packed 32-bit
// assignment word per query part. It holds the three lengths a scoring model turns into a
// quality (query, match, entry), the masks of assigned parts, hit fields and parts whose
// share is still an amortized estimate. Intervals are copied with one memory copy and never
// freed alone: they live in the store of the heap that made them until that heap dies.
//
// Assignment word: field id in bits 24-31, confidence 0..255 in bits 16-23, contribution to
// the match length in bits 0-15; 0 means unassigned, and a word counts as assigned when it is
// greater than 0. Its query and entry share is contribution x 255 / confidence (0 for
// confidence 0), its match share the contribution.
//
// `DareFlexIntervalHeap` keeps 256 buckets indexed by quality, each a list newest first.
// Threads: only `get_best` locks, so several re-evaluation threads may take quality groups
// from one heap at once. Everything else (`add_interval`, `merge`, the block makers, the
// reports) needs the heap to itself. A caller walking a returned group reads an interval's
// `next` before handing the interval to `interval_to_record` or to another heap's
// `add_interval`, as both may reuse the block and its link.

#include <array>
#include <cstdint>
#include <mutex>

#include "kernel/ace/ace_bulk.h"
#include "kernel/tera/score/tera_eval.h"

class AceReporter;
class DareFlexEvalConfig;
class DastBaseRecall;

// ceil(2^32 / d) for d in 1..255, 0 for d = 0: the divisions of the interval shares.
inline constexpr std::array<uint64_t, 256> kDareFlexReciprocals = [] {
  std::array<uint64_t, 256> m{};
  for (int d = 1; d < 256; ++d) m[d] = ((uint64_t{1} << 32) + d - 1) / d;
  return m;
}();

// Nothing throws but allocation; failures come back by value.
class DareFlexInterval {
 public:
  static constexpr int kMaxParts = 64;

  // Bytes of a block with words for `parts` query parts (clamped to 1..64).
  static int64_t size_for(int parts);
  // Words of the part assignments; `num_parts` of them follow the header.
  int32_t* parts() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* parts() const { return reinterpret_cast<const int32_t*>(this + 1); }
  // Zeroes the block of a `num_parts` interval and records its size.
  void clear(int num_parts);

  static int contribution(int32_t word) { return word & 0xFFFF; }
  static int confidence(int32_t word) { return (static_cast<uint32_t>(word) >> 16) & 0xFF; }
  static int field_of(int32_t word) { return static_cast<uint32_t>(word) >> 24; }
  // n / d for d in 0..255 (0 for d = 0) and n below 2^32 / 255, by one multiplication: with
  // m = ceil(2^32 / d) the error of n * m / 2^32 stays below 1 / d for such n, so the floor is
  // exact. Every share fits: contribution x 255 is below 65536 x 255.
  [[nodiscard]] static uint32_t divide_small(uint32_t n, int d) {
    return static_cast<uint32_t>((static_cast<uint64_t>(n) * kDareFlexReciprocals[d]) >> 32);
  }
  // Query and entry share of a word.
  static int length_share(int32_t word) {
    return static_cast<int>(
        divide_small(static_cast<uint32_t>(contribution(word)) * 255, confidence(word)));
  }

  // Scores with `model` on the lengths raised by the potential, and by `extra` while
  // amortized parts are pending; stores and returns the quality.
  int calculate_score(TeraEval::ModelFunc model, int extra);
  // False for an empty record range; true with pending amortized parts; else whether the
  // match length is above `threshold`.
  bool accept_interval(int threshold) const;
  // Gives the parts an equal share of `total` for `field`: a part changes hands only when its
  // holder is another field (or holds nothing) and the new share is larger. The parts join
  // the parts mask and leave the pending mask; the fields mask is rebuilt from the words.
  void update(uint64_t parts, int total, int confidence, int field);
  // The exact amortized hit of the parts: 255 x weight to the query and entry lengths,
  // quality x weight to the match length; the words stay as they are. The parts are no longer
  // pending, so the collection's estimate for them is not counted again.
  void update_amortized(uint64_t parts, int weight, int quality, int field);
  void update_region(int length, int match, int field);
  bool field_is_hit(int field) const {
    return field >= 0 && field < 64 && (fields_mask >> field & 1);
  }
  // Sets in *parts the bits of the parts below `number_of_parts` assigned to `field`; their
  // number.
  int get_parts_for_field(uint64_t* parts, int number_of_parts, int field) const;
  // out[i - first] = contribution of every part i in [first, first + count) assigned to
  // `field`; the mask of those parts (bit i). Other entries of `out` stay.
  uint64_t extract_amortized_array(int* out, int first, int count, int field) const;
  // Unassigned parts that had a potential count with their length again; the potential is 0.
  void remove_potentials(int number_of_parts, const int* part_lengths, const int* potentials);
  // Entry-length penalties of the checked fields that are not hit. A field outside
  // `always_mask` whose value at the first record is empty counts as hit instead.
  void add_missing_field_penalties(const int* penalties, int number_of_fields, uint64_t check_mask,
                                   uint64_t always_mask, const DastBaseRecall* base);
  // The same over every field below `number_of_fields`.
  void add_missing_field_penalties_region(const int* penalties, int number_of_fields,
                                          uint64_t always_mask, const DastBaseRecall* base);
  void set_next(DareFlexInterval* interval) { next = interval; }
  // The explanation lines of this interval when it holds the configuration's verbose record.
  // `field_names` by base field id, `part_texts` by query part.
  void verbose_output(AceReporter* rep, const DareFlexEvalConfig* config, int number_of_fields,
                      const char* const* field_names, const char* const* part_texts,
                      TeraEval::Model model) const;
  // Reports the parts whose input session field differs from the session field of the
  // output that took them; the number of such swaps.
  int print_field_swaps(AceReporter* rep, const int* part_session_fields,
                        const int* field_session_ids, int number_of_parts) const;

  DareFlexInterval* next;
  uint32_t first_record;
  uint32_t end_record;  // one past the last record
  int32_t query_length;
  int32_t match_length;
  int32_t entry_length;
  int32_t quality;    // 0..255, also the bucket index
  int32_t potential;  // optimistic amount added to all three lengths when scoring
  // Words that follow the header. Kept in the padding the masks' alignment leaves anyway,
  // so no count a caller passes can make a walk leave the block.
  int32_t num_parts;
  uint64_t parts_mask;
  uint64_t fields_mask;
  uint64_t pending_amortized;

 private:
  void add_penalty_or_empty(const int* penalties, int field, uint64_t always_mask,
                            const DastBaseRecall* base);
};

static_assert(sizeof(DareFlexInterval) == 64, "header of eight 8-byte words, words follow");

// Nothing throws but allocation; failures come back by value.
class DareFlexIntervalHeap {
 public:
  static constexpr int kBuckets = 256;

  DareFlexIntervalHeap();
  DareFlexIntervalHeap(const DareFlexIntervalHeap&) = delete;
  DareFlexIntervalHeap& operator=(const DareFlexIntervalHeap&) = delete;

  // Sizes the blocks made from now on for `parts` query parts (1..64; 64 at construction).
  void set_num_parts(int parts);
  int num_parts() const { return num_parts_; }
  int64_t interval_size() const { return DareFlexInterval::size_for(num_parts_); }

  // A block of this heap's size, contents undefined but its part count; null when the store
  // cannot grow.
  [[nodiscard]] DareFlexInterval* new_interval();
  // A copy in a new block, not linked into a bucket; words beyond this heap's size are cut,
  // missing ones zeroed.
  [[nodiscard]] DareFlexInterval* copy_interval(const DareFlexInterval* interval);
  // A zeroed block covering [record, record + 1).
  [[nodiscard]] DareFlexInterval* clean_interval(uint32_t record);
  // The interval narrowed to `record`: the block itself when `record` is its last record,
  // else a copy.
  [[nodiscard]] DareFlexInterval* interval_to_record(uint32_t record, DareFlexInterval* interval);
  // Pushes the interval onto the bucket of its quality: 0, or -1 after an error line for a
  // quality outside 0..255.
  [[nodiscard]] int add_interval(DareFlexInterval* interval);
  // The whole best quality group, linked by `next`, newest first; null when nothing of a
  // quality above 0 is left. Locked.
  [[nodiscard]] DareFlexInterval* get_best();
  // Appends every bucket of `other` behind this heap's and empties `other`. The intervals
  // stay in `other`'s store: `other` must outlive every read of them.
  void merge(DareFlexIntervalHeap* other);
  int best_bucket() const { return best_; }
  const DareFlexInterval* bucket(int quality) const { return buckets_[quality]; }

  // The per-interval reports over the buckets from the best down to 1.
  void verbose_output(AceReporter* rep, const DareFlexEvalConfig* config, int number_of_fields,
                      const char* const* field_names, const char* const* part_texts,
                      TeraEval::Model model) const;
  int print_field_swaps(AceReporter* rep, const int* part_session_fields,
                        const int* field_session_ids, int number_of_parts) const;

 private:
  DareFlexInterval* buckets_[kBuckets] = {};
  int best_ = 0;
  int num_parts_ = DareFlexInterval::kMaxParts;
  AceContainer store_{10000};
  std::mutex lock_;
};
