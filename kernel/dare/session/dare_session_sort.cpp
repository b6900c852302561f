/*
 * Reorders an array of suggestion pointers in place, as the mode says: left alone, rotated,
 * shuffled or sorted. Sorting asks the functions in list order and takes the first non-zero
 * answer, so an earlier function outranks the later ones. The random modes share one generator,
 * which is made on the first draw unless seed made it before.
 */
#include "kernel/dare/session/dare_session_sort.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result_sort.h"
#include "kernel/dast/field/dast_field.h"

int QualitySortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  // get_field_quality is -1 for a record without this field, 0 when no quality was set.
  return b->record->get_field_quality(field_) - a->record->get_field_quality(field_);
}

int BasicLexicalSortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  const char* x = a->record->get_field(field_);
  const char* y = b->record->get_field(field_);
  return std::strcmp(x ? x : "", y ? y : "");
}

int AdvancedLexicalSortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  return field_->compare_lexicographic(a->id, b->id);
}

int ReversedSortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  // A tie stays a tie when negated, so the next function in the chain still decides it.
  return -inner_->cmp(a, b);
}

void DareSessionSort::seed(int32_t seed) {
  // Replaces a generator already in use, so seeding again restarts its sequence.
  rng_.emplace(seed > 0 ? static_cast<uint32_t>(seed) : std::random_device{}());
}

int DareSessionSort::set_sort_functions(std::vector<std::unique_ptr<SortFunction>> functions) {
  // A refused list is destroyed with the by-value parameter; the functions set before stay in
  // force.
  if (static_cast<int>(functions.size()) > kMaxSortFunctions) return -1;
  functions_ = std::move(functions);
  return 0;
}

uint32_t DareSessionSort::draw(uint32_t n) {
  if (!rng_) rng_.emplace(std::random_device{}());
  return static_cast<uint32_t>((*rng_)() % n);
}

int DareSessionSort::sort_suggestions(DareSortSuggestion** s, int n) {
  // Also keeps n - 1 above 0 for the draws below, which take a modulo by it.
  if (n < 2) return 0;
  switch (random_mode) {
    case KEEP_ORDER:
      return 0;
    case ROUND_ROBIN: {
      TimerScope section("ROUND_ROBIN");
      // Offsets 0..n-2: a rotation by n-1 is never drawn.
      const uint32_t k = draw(static_cast<uint32_t>(n - 1));
      // With k = 1, A B C becomes B C A.
      if (k != 0) std::rotate(s, s + k, s + n);
      return 0;
    }
    case SHUFFLE: {
      TimerScope section("SHUFFLE_SUGGESTIONS");
      // Each position from the last down to the third is swapped with one strictly below it,
      // so no element stays where it was and the first two are never swapped with each other.
      for (int i = n; i >= 3; --i) std::swap(s[i - 1], s[draw(static_cast<uint32_t>(i - 1))]);
      return 0;
    }
    case SORT:
      return resort_suggestions(s, n);
    default:
      return -1;
  }
}

int DareSessionSort::resort_suggestions(DareSortSuggestion** s, int n) {
  TimerScope section("RESORT_SUGGESTIONS");
  dast_stable_sort(s, n, [this](DareSortSuggestion* const* a, DareSortSuggestion* const* b) {
    return compare_suggs(*a, *b);
  });
  return 0;
}

int DareSessionSort::compare_suggs(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  for (const auto& f : functions_)
    if (int c = f->cmp(a, b)) return c;
  return 0;
}

int DareSessionSort::compare_suggestions(const void* a, const void* b, const void* sorter) {
  // The array holds pointers, so a and b are addresses of pointers.
  return static_cast<const DareSessionSort*>(sorter)->compare_suggs(
      *static_cast<const DareSortSuggestion* const*>(a),
      *static_cast<const DareSortSuggestion* const*>(b));
}
