/*
 * Turns the counts in a worker's table into candidates of a result, either one per value or one
 * per run of neighbouring table indices. generate_cands tries grouping first when it is asked for
 * and falls back to single values when that yields nothing. Single values go through
 * create_single_cand, after a heap has picked the most frequent ones if the result sets a limit;
 * value ids collected there become one candidate at the end. Except in collapsed runs, a group's
 * number is folded with the worker's update, so it follows the counting action. The worker must
 * have finished counting, and texts that outlive the call go into the result's arena.
 */
#include "kernel/dast/count/dast_count_cands.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/count/dast_count_worker.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/tera/result/tera_result.h"

CountCandCreator::CountCandCreator(TeraResult* result, const DastBaseField* field,
                                   FullCountWorker* worker, const DastCount::Config* config)
    : result_(result), field_(field), worker_(worker), config_(config) {
  // Both flags are needed: kValueIds alone gives one candidate per value, and kCombined alone
  // changes nothing here.
  collect_ = has(DastCount::kValueIds) && has(DastCount::kCombined);
  if (collect_) combined_.reserve(100);
}

// The text is copied into the returned string, so callers may hold several texts across the
// release of the scratch arena on every 1024th call. A null text becomes "".
std::string CountCandCreator::text_of(int value) {
  // One arena for many texts: a fresh one per call would allocate a block each time.
  if (++texts_made_ % 1024 == 0) scratch_.release();
  const char* t = worker_->get_string(value, &scratch_);
  return t ? t : "";
}

// Labels are often temporaries of the caller, so the candidate points to text attached to the
// result's arena. Callers add up the return value of add as their number of groups.
int CountCandCreator::add_group(int count, const std::string& label) {
  const char* text = result_->arena.arena.attach(label.c_str());
  return result_->add(255, new TeraCand(static_cast<uint32_t>(count), text));
}

int CountCandCreator::generate_cands() {
  const DastInstantFieldExt* ext = field_ ? field_->instant_ext() : nullptr;
  // New strings of an instant field group only where their sort places are known.
  const bool can_group = !(field_ && field_->instant_active() && ext && !ext->string_index());
  if (has(DastCount::kGroup) && can_group) {
    int made = 0;
    {
      TimerScope section("GROUPING");
      made = group_cands();
    }
    if (made > 0 && result_->groups) {
      // Groups are made in ascending order; the group list prepends.
      TeraCandGroup* g = result_->groups;
      // The list is reversed in place; next is saved before the link is turned. Groups added as A,
      // B, C stand as C, B, A and end as A, B, C.
      TeraCand* reversed = nullptr;
      for (TeraCand* c = g->cands; c;) {
        TeraCand* next = c->next;
        c->next = reversed;
        reversed = c;
        c = next;
      }
      g->cands = reversed;
    }
    // Without a group, control falls through to single candidates, so a context too small to group
    // still gives an answer.
    if (made > 0 && result_->get_num_cands() > 0) return made;
  }
  TimerScope section("CREATE_SINGLE_CANDS");
  single_cands();
  // This is the number of values counted, which can exceed the number of candidates when a limit,
  // a quality or a blank text dropped some.
  return worker_->get_num();
}

// Returns 0 only when the result refuses the quality. A blank value that is skipped and an id that
// is merely collected both return 1.
int CountCandCreator::create_single_cand(uint32_t value, int count) {
  const int q = worker_->get_qual(value);
  if (!result_->accept(q)) return 0;
  AceAttach* arena = &result_->arena.arena;
  // Straight into the result's arena: a text of the field's storage is not copied at all.
  const char* text = worker_->get_string(static_cast<int>(value), arena);
  // A missing text is kept as an empty one unless blanks are disabled; the next test then drops
  // null and empty texts alike.
  if (!text && !has(DastCount::kDisableBlank)) text = "";
  if (!text || (!*text && has(DastCount::kDisableBlank))) return 1;
  uint32_t* hits = nullptr;
  const int num_hits = worker_->get_hits(value, &hits, arena);
  const uint32_t id = worker_->value_id(value);
  // Collecting comes after the quality and blank tests, so the combined list holds no id that
  // would have been refused as a single candidate.
  if (collect_) {
    combined_.push_back(id);
    return 1;
  }
  const char* copy = text;
  // The value id takes precedence over hit records, and these over the plain count. A candidate
  // made from a value id does not carry the count.
  TeraCand* cand = has(DastCount::kValueIds) ? new TeraCand(id, copy)
                   : num_hits > 0            ? new TeraCand(num_hits, hits, copy)
                                             : new TeraCand(static_cast<uint32_t>(count), copy);
  result_->add(q, cand);
  return 1;
}

void CountCandCreator::single_cands() {
  const int limit = result_->biggest_group;
  // A limit of zero or less means no limit, and the heap is skipped when every counted value fits.
  if (limit > 0 && worker_->get_num() > limit) {
    TimerScope section("FILTER_INFREQUENT_CAND");
    std::vector<FreqStruct> heap;
    build_freq_heap(&heap, limit, worker_->get_size());
    fill_result(&heap);
  } else {
    fill_result();
  }
  add_combined();
}

void CountCandCreator::fill_result() {
  TimerScope section("FILL_COUNT_RESULT");
  worker_->create_cands(this);
}

namespace {
// The standard heap functions put the largest element in front; the inverted comparison puts the
// smallest count there, where it can be tested and replaced cheaply.
bool heap_greater(const FreqStruct& a, const FreqStruct& b) {
  return FreqStruct::min_cmp(a, b) > 0;
}
}  // namespace

// The limit must be at least 1, since front() is read once the heap is full. With limit 2 and
// counts 5, 3, 3, 7, the heap holds 5 and 3, ignores the second 3, then swaps 3 for 7.
void CountCandCreator::build_freq_heap(std::vector<FreqStruct>* heap, int limit, int size) {
  TimerScope section("BUILD_FREQUENCY_HEAP");
  heap->clear();
  heap->reserve(static_cast<size_t>(limit));
  for (int v = worker_->next_index(0); v < size; v = worker_->next_index(v + 1)) {
    const int c = worker_->get_count(static_cast<uint32_t>(v));
    if (!worker_->accept(c)) continue;
    if (static_cast<int>(heap->size()) < limit) {
      heap->push_back({v, c});
      std::push_heap(heap->begin(), heap->end(), heap_greater);
    } else if (c > heap->front().count) {
      // Strictly greater: a value only as frequent as the smallest kept one does not displace it.
      std::pop_heap(heap->begin(), heap->end(), heap_greater);
      // pop_heap has moved the smallest entry to the back, so it is overwritten there and
      // push_heap restores the order.
      heap->back() = {v, c};
      std::push_heap(heap->begin(), heap->end(), heap_greater);
    }
  }
}

void CountCandCreator::fill_result(std::vector<FreqStruct>* heap) {
  TimerScope section("FILL_COUNT_RESULT");
  // Heap order says nothing about value order. Sorting by value and adding from the highest down
  // makes the candidates stand in ascending value order, as the quality group reverses the order
  // of adding.
  std::sort(heap->begin(), heap->end(), [](const FreqStruct& a, const FreqStruct& b) {
    return FreqStruct::min_id_cmp(a, b) < 0;
  });
  for (auto it = heap->rbegin(); it != heap->rend(); ++it)
    create_single_cand(static_cast<uint32_t>(it->value), it->count);
}

int CountCandCreator::add_combined() {
  if (combined_.empty()) return 0;
  const int n = static_cast<int>(combined_.size());
  // The ids are copied because combined_ belongs to this creator, while the candidate lives with
  // the result.
  uint32_t* ids = result_->arena.arena.alloc_array<uint32_t>(n);
  std::memcpy(ids, combined_.data(), sizeof(uint32_t) * n);
  TeraCand* cand =
      TeraCand::create_collection_cand(result_->arena.arena.attach("COMBINED"), n, ids);
  if (result_->add(255, cand) > 0) result_->flags |= TERA_RESULT_ARTIFICIAL;
  combined_.clear();
  return 1;
}

// --- Grouping ----------------------------------------------------------------------------

int CountCandCreator::group_cands() {
  const int size = worker_->get_size();
  const int counted = worker_->get_num();
  const bool numeric = field_ && field_->is_numeric();
  if (has(DastCount::kCollapse) && numeric && result_->biggest_group < size) {
    if (group_collapse() > 0) return 1;
  }
  // Limits given by the caller take precedence over automatic ranges, but a successful collapse
  // comes before both.
  if (config_->limit_count > 0) return group_fixed();
  const int64_t total = worker_->get_total();
  int64_t groups = std::max(result_->num_cands, 1);
  int64_t target = 0;
  if (has(DastCount::kEnforceGroups)) {
    target = total / groups;
  } else {
    // Halves the number of groups until each would hold at least 3 and there are fewer groups than
    // values. With size 40, total 100, 10 values and 20 groups wanted, the target goes 5, 10, 20
    // and the groups 20, 10, 5. Below 6 groups it gives up and returns 0.
    groups = std::min<int64_t>(groups, size / 2);
    if (groups < 4) groups = 3;
    target = total / groups;
    while (target < 3 || groups >= counted) {
      if (groups < 6) return 0;
      groups /= 2;
      target = total / groups;
    }
  }
  // Enforced groups can outnumber the total, which makes the quotient 0; the grouping methods get
  // at least 1.
  const int t = static_cast<int>(std::max<int64_t>(target, 1));
  const int g = static_cast<int>(groups);
  if (!numeric) return group_strings(t, g, has(DastCount::kUtf8));
  return has(DastCount::kEquidistant) ? group_equidistant(t, g) : group_numeric(t, g);
}

int CountCandCreator::group_collapse() {
  const int counted = worker_->get_num();
  if (result_->get_num_cands() >= counted) return 0;
  const int64_t step = std::max(result_->num_cands, 1);
  const int size = worker_->get_size();
  int64_t running = 0, sum = 0;
  bool open = false;
  std::string label;
  int made = 0;
  for (int v = worker_->next_index(0); v < size; v = worker_->next_index(v + 1)) {
    const int c = worker_->get_count(static_cast<uint32_t>(v));
    if (c <= 0) continue;
    if (!open) {
      label = text_of(v);
      open = true;
    }
    running += step;
    sum += c;
    // Spreads the values evenly by carrying the remainder over. With 10 values and step 3, running
    // reaches 12 after four values, then 11 and 10 after three more each, so the groups hold 4, 3
    // and 3 values.
    if (running >= counted) {
      made += add_group(static_cast<int>(sum), label);
      running -= counted;
      sum = 0;
      open = false;
    }
  }
  if (open && sum > 0) made += add_group(static_cast<int>(sum), label);
  return made;
}

int CountCandCreator::group_fixed() {
  if (!field_) return 0;
  const int size = worker_->get_size();
  int start = 0, made = 0;
  for (int i = 0; i < config_->limit_count; ++i) {
    const std::string text = config_->limit_strings[i];
    // A limit without a dash is a range of one value, with `from` and `to` equal.
    const size_t dash = text.find('-');
    const std::string from = dash == std::string::npos ? text : text.substr(0, dash);
    const std::string to = dash == std::string::npos ? text : text.substr(dash + 1);
    const bool last = (config_->limit_incl >> i) & 1u;
    // First value not below `from`.
    int lo = start, hi = size;
    // Both binary searches rely on table indices standing in the field's collation order. The
    // search starts at the end of the previous group, so the limits within one piece must ascend.
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (field_->compare_collation(text_of(mid).c_str(), from.c_str(), 0) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    int begin = lo;
    // Lets neighbouring ranges share a boundary. After "1-5", start is past value 5; for "5-9" the
    // value before start equals `from`, so the group steps back and counts 5 again.
    if (begin == start && start > 0 &&
        field_->compare_collation(text_of(start - 1).c_str(), from.c_str(), 0) == 0)
      begin = start - 1;
    // First value above `to`; in limit mode a value beginning with `to` is not above it.
    lo = begin, hi = size;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (field_->compare_collation(to.c_str(), text_of(mid).c_str(), last ? 1 : 0) >= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    const int end = lo;
    int d = 0;
    for (int v = begin; v < end; ++v) {
      const int c = worker_->get_count(static_cast<uint32_t>(v));
      if (c > 0) d = worker_->update(d, c);
    }
    if (worker_->accept(d)) made += add_group(d, text);
    // The next piece of the limit string may begin anywhere, so its search starts over from index
    // 0.
    start = last ? 0 : end;
  }
  return made;
}

int CountCandCreator::group_numeric(int target, int groups) {
  const int size = worker_->get_size();
  int64_t remaining = worker_->get_total();
  int64_t t = std::max(target, 1);
  int left = groups;
  int made = 0;
  bool open = false;
  int d = 0, last_counted = -1;
  int64_t sum = 0;
  std::string label;
  for (int v = worker_->next_index(0); v < size; v = worker_->next_index(v + 1)) {
    const int c = worker_->get_count(static_cast<uint32_t>(v));
    if (c <= 0) continue;
    if (!open) {
      label = text_of(v);
      open = true;
      d = 0;
      sum = 0;
    }
    d = worker_->update(d, c);
    sum += c;
    last_counted = v;
    // A group closes once it exceeds its target, and the rest is divided anew. With ten counts of
    // 10 and 4 groups, the targets are 25, 23, 20 and 10; three groups of 30 close and the last 10
    // is added after the loop.
    if (sum > t) {
      made += add_group(d, label + "-" + text_of(v));
      remaining -= sum;
      // Stays at 1 or more, since it is the divisor in the next line.
      if (left > 1) --left;
      t = remaining / left;
      if (t < 3) t = 2;
      open = false;
    }
  }
  if (open && last_counted >= 0) made += add_group(d, label + "-" + text_of(last_counted));
  return made;
}

namespace {

// The step rounded down to 1, 2 or 5 times a power of ten.
int64_t round_step(int64_t s) {
  // The caller divides by the step, so it must not be 0. For example, 370 has p 100 and lead 3 and
  // gives 200, while 70 gives 50.
  if (s < 1) return 1;
  int64_t p = 1;
  while (s / p >= 10) p *= 10;
  const int64_t lead = s / p;
  return (lead >= 5 ? 5 : lead >= 2 ? 2 : 1) * p;
}

}  // namespace

// Ranges are equally wide in table indices, not in the numbers their texts show; the labels are
// the texts found at the range borders.
int CountCandCreator::group_equidistant(int target, int groups) {
  const int size = worker_->get_size();
  if (size <= 0) return 0;
  auto count = [&](int v) { return worker_->get_count(static_cast<uint32_t>(v)); };
  // Tails holding `target` each are cut off.
  int64_t sum = 0;
  int low = 0;
  for (int v = 0; v < size; ++v) {
    if (count(v) >= 0) sum += count(v);
    if (sum >= target) {
      // If no index follows the lower tail, low stays at size and the first group takes the whole
      // table.
      low = size;
      for (int w = v + 1; w < size; ++w)
        if (count(w) >= 0) {
          low = w;
          break;
        }
      break;
    }
  }
  sum = 0;
  int high = 0;
  for (int v = size - 1; v >= 0; --v) {
    if (count(v) >= 0) sum += count(v);
    if (sum >= target) {
      for (int k = v - 2; k >= 0; --k)
        if (count(k) >= 0) {
          high = k + 1;
          break;
        }
      break;
    }
  }
  // Two groups are set aside for the tails. With low 130, high 870 and 6 groups, 740 / 4 = 185 is
  // rounded to 100, so first_end is 100 and stop is 900. Rounding down can give more groups than
  // were asked for.
  const int64_t step = round_step(static_cast<int64_t>(high - low) / std::max(groups - 2, 1));
  const int64_t first_end = step * (low / step);
  const int64_t stop = step * (high / step) + step;
  auto label_at = [&](int64_t v) {
    // A border may lie at or past the end of the table, where there is no text, so the last
    // value's text is used.
    return text_of(static_cast<int>(std::min<int64_t>(v, size - 1)));
  };
  auto combine = [&](int64_t from, int64_t to) {
    int d = 0;
    for (int64_t v = std::max<int64_t>(from, 0); v < std::min<int64_t>(to, size); ++v)
      if (count(static_cast<int>(v)) >= 0) d = worker_->update(d, count(static_cast<int>(v)));
    return d;
  };
  int made = 0;
  auto emit = [&](int d, const std::string& label) {
    // Without kRemoveEmpty, empty ranges are added too, which keeps the scale free of gaps.
    if (has(DastCount::kRemoveEmpty) && !worker_->accept(d)) return;
    made += add_group(d, label);
  };
  // Labels are joined by appending: g++ 12 warns, falsely, of an overlapping copy in "<" + text.
  auto joined = [](std::string head, const std::string& tail) { return head.append(tail); };
  // Empty when E is 0; "remove empty" drops it then.
  emit(combine(0, first_end), joined("<", label_at(first_end)));
  int64_t start = first_end;
  // A middle group needs a first value after it for its label; the rest is the last group.
  for (; start < stop && start + step < size; start += step)
    emit(combine(start, start + step), joined(label_at(start) + "-", label_at(start + step)));
  if (start < size) emit(combine(start, size), joined(">", label_at(start)));
  return made;
}

namespace {

// Length in bytes of the first `chars` characters of `s` (UTF-8 characters when `utf8`).
size_t char_bytes(const std::string& s, size_t chars, bool utf8) {
  // Otherwise a character is a lead byte plus the continuation bytes (10xxxxxx) after it, so a cut
  // never splits one.
  if (!utf8) return std::min(chars, s.size());
  size_t i = 0;
  for (size_t n = 0; n < chars && i < s.size(); ++n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Common prefix length in characters.
size_t common_prefix(const std::string& a, const std::string& b, bool utf8) {
  // Bytes can agree where characters do not: "ä" (C3 A4) and "ö" (C3 B6) share C3, but backing up
  // to the character's start gives a prefix of 0.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (!utf8) return i;
  // Back to the start of a character that both hold whole.
  while (i > 0 && i < a.size() && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  while (i > 0 && i < b.size() && (static_cast<unsigned char>(b[i]) & 0xC0) == 0x80) --i;
  size_t chars = 0;
  for (size_t k = 0; k < i; ++k)
    if ((static_cast<unsigned char>(a[k]) & 0xC0) != 0x80) ++chars;
  return chars;
}

// `s` cut one character past `prefix` characters.
std::string cut_past(const std::string& s, size_t prefix, bool utf8) {
  // This is the shortest beginning that tells a text from its neighbour: "Miller" after "Mason"
  // shares one character and becomes "Mi".
  return s.substr(0, char_bytes(s, prefix + 1, utf8));
}

}  // namespace

int CountCandCreator::group_strings(int target, int groups, bool utf8) {
  const int size = worker_->get_size();
  if (size < 2) return 0;
  auto count = [&](int v) { return worker_->get_count(static_cast<uint32_t>(v)); };
  const double t2 = static_cast<double>(std::max(target, 1)) * std::max(target, 1);
  // Index 0 stays out of the groups: its count is taken off the total and the search starts at 1.
  // Its text may still serve as the neighbour for the first label.
  int64_t remaining = worker_->get_total() - std::max(count(0), 0);
  int first = worker_->next_index(1);
  while (first < size && count(first) < 0) first = worker_->next_index(first + 1);
  if (first >= size) return 0;
  std::string start_label =
      cut_past(text_of(first), common_prefix(text_of(first), text_of(first - 1), utf8), utf8);
  int made = 0;
  int pos = first;
  double tp = target;
  std::string prev = text_of(first - 1);
  while (true) {
    int64_t s = 0;
    int d = 0;
    double best = 1.5e17;
    struct Point {
      int pos = -1;
      int64_t s = 0;
      int d = 0;
      std::string end_label, next_label, prev;
    } point;
    int v = pos;
    for (v = worker_->next_index(v); v < size; v = worker_->next_index(v + 1)) {
      const int c = count(v);
      if (c < 0) continue;
      const std::string text = text_of(v);
      if (s > 0) {
        const size_t p = common_prefix(text, prev, utf8);
        // Weighs the distance from the wanted size against the similarity of the two texts at the
        // cut. With target and tp 100, cutting at 80 between texts with no common prefix costs
        // 1.04, while cutting at exactly 100 inside a shared two-character prefix costs 3, so the
        // earlier cut wins.
        const double cost = ((tp - s) * (tp - s) / t2 + 1) * (p + 1);
        if (cost < best) {
          best = cost;
          // The end label must differ from the next text and also reach past the start label. With
          // start "Ma", last text "Marx" and next text "Miller", keep is 2 and the label is "Mar".
          const size_t keep =
              std::max(common_prefix(prev, text, utf8), common_prefix(prev, start_label, utf8));
          point = {v, s, d, cut_past(prev, keep, utf8), cut_past(text, p, utf8), prev};
        }
      }
      // The value is added after the cut before it was judged, so a stored point excludes it; it
      // opens the next group.
      s += c;
      d = worker_->update(d, c);
      prev = text;
      // Ends the search for a cut once the group is more than one target over its wanted size; the
      // best point so far is used.
      if (s - tp > target) break;
    }
    // The values from `from` on as the last group, labelled from `label`.
    auto close_rest = [&](int from, const std::string& label) {
      int64_t rest = 0;
      int rd = 0;
      std::string last;
      for (int w = worker_->next_index(from); w < size; w = worker_->next_index(w + 1)) {
        const int c = count(w);
        if (c < 0) continue;
        rest += c;
        rd = worker_->update(rd, c);
        last = text_of(w);
      }
      if (remaining > 0 && rest > 0 && worker_->accept(rd))
        made += add_group(rd, label + "-" + cut_past(last, common_prefix(last, label, utf8), utf8));
    };
    if (point.pos < 0) {
      // No cut point: everything left belongs to the open group.
      close_rest(pos, start_label);
      break;
    }
    if (worker_->accept(point.d)) made += add_group(point.d, start_label + "-" + point.end_label);
    // The values before the cut are used up even if their group was not accepted and no candidate
    // was made.
    remaining -= point.s;
    // One group is held back for the rest, so the number of groups asked for is not exceeded by
    // further cuts.
    if (made >= groups - 1 || remaining <= 0) {
      close_rest(point.pos, point.next_label);
      break;
    }
    start_label = point.next_label;
    // The scan ran past the best cut, so position and previous text go back to it and the values
    // after it are read again.
    pos = point.pos;
    prev = point.prev;
    // The wanted size adapts to what remains, while target stays the fixed unit for cost and
    // overshoot.
    tp = static_cast<double>(remaining) / std::max(groups - made, 1);
  }
  return made;
}
