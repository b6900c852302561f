#pragma once
// The order in which a result build hands out its suggestions: kept in score order, rotated
// by a random offset, shuffled, or sorted by a chain of comparison functions on session
// fields. One sorter lives for one result build; the template fills it (`prepare_sorting`).
//
//   DareSessionSort sorter;
//   config.prepare_sorting(&sorter);
//   sorter.sort_suggestions(suggestions, n);
//
// The random modes draw from the sorter's own generator, never from the process-wide one, so
// builds on several threads neither disturb each other nor other users of the C generator; a
// seed above 0 makes every build with the same suggestions give the same order.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

class DastBaseFieldRecall;
class DastRecord;

struct DareSortSuggestion {
  DastRecord* record = nullptr;
  uint32_t id = 0;  // the record's id in the base
};

class SortFunction {
 public:
  virtual ~SortFunction() = default;
  // Below 0 when `a` goes first, 0 for equal, above 0 when `b` goes first.
  virtual int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const = 0;
};

// Higher quality on session field `field` first; a record without qualities counts -1.
class QualitySortFunc : public SortFunction {
 public:
  explicit QualitySortFunc(int field) : field_(field) {}
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;

 private:
  int field_;
};

// Byte-wise order of the records' strings of session field `field`.
class BasicLexicalSortFunc : public SortFunction {
 public:
  explicit BasicLexicalSortFunc(int field) : field_(field) {}
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;

 private:
  int field_;
};

// The base field's own order of the two records (by record id).
class AdvancedLexicalSortFunc : public SortFunction {
 public:
  explicit AdvancedLexicalSortFunc(const DastBaseFieldRecall* field) : field_(field) {}
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;

 private:
  const DastBaseFieldRecall* field_;
};

class ReversedSortFunc : public SortFunction {
 public:
  explicit ReversedSortFunc(std::unique_ptr<SortFunction> inner) : inner_(std::move(inner)) {}
  int cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const override;

 private:
  std::unique_ptr<SortFunction> inner_;
};

// Nothing throws but allocation; failures come back by value.
class DareSessionSort {
 public:
  enum Mode : int { KEEP_ORDER = 0, ROUND_ROBIN = 1, SHUFFLE = 2, SORT = 3 };
  // The sort-function list holds at most this many functions.
  static constexpr int kMaxSortFunctions = 128;

  DareSessionSort() = default;
  DareSessionSort(const DareSessionSort&) = delete;
  DareSessionSort& operator=(const DareSessionSort&) = delete;

  int set_random_mode(int mode) { return random_mode = mode; }
  int get_random_mode() const { return random_mode; }
  // Seeds the generator of the random modes: `seed` above 0 as it is, else from the system's
  // entropy source.
  void seed(int32_t seed);
  // Takes over `n` functions (at most 128; the rest are deleted): 0, -1 for too many.
  [[nodiscard]] int set_sort_functions(std::vector<std::unique_ptr<SortFunction>> functions);
  int get_num_sort_functions() const { return static_cast<int>(functions_.size()); }

  // Reorders `n` suggestions in place by the mode: 0, -1 for an unknown mode.
  [[nodiscard]] int sort_suggestions(DareSortSuggestion** suggestions, int n);
  // Sorts by the functions, whatever the mode.
  int resort_suggestions(DareSortSuggestion** suggestions, int n);
  // The first non-zero result of the functions in order, 0 when all give 0.
  int compare_suggs(const DareSortSuggestion* a, const DareSortSuggestion* b) const;
  static int compare_suggestions(const void* a, const void* b, const void* sorter);

  int random_mode = KEEP_ORDER;
  // Session field indices sorted with a basic lexical comparison and by quality (bit = index,
  // indices 64..127 in the second word).
  uint64_t lexical_fields[2] = {0, 0};
  uint64_t quality_fields[2] = {0, 0};

 private:
  // A number from 0 to n - 1 (n > 0).
  uint32_t draw(uint32_t n);

  std::vector<std::unique_ptr<SortFunction>> functions_;
  // Made on the first draw (or seed): most sorts never draw, and a fresh device seed costs
  // microseconds a search would pay for nothing.
  std::optional<std::mt19937> rng_;
};
