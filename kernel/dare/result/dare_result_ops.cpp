// Result operations: sorting, cutting, filtering, blank entries, deduplication, grouping and
// the three joins.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/result/dare_result_sort.h"
#include "kernel/tera/text/tera_base.h"

namespace {

// Reorders, trims, filters and joins the suggestion array and the candidate arrays of a result.
// Shrinking calls mostly compact in place and lower the count, while growing, grouping and joining
// build a new array, move the entries over and free the old one. Suggestions own their records, so
// a dropped suggestion must have its record freed once and a moved one must not; candidates hold
// bare pointers to strings kept elsewhere and need no such care. The joins share one path: check
// that the field counts match, combine status, candidates and suggestions, then let finish_join
// take over the arena and delete the other result.
const char kEmpty[] = "";

int quality_cmp(const DastSuggestion* a, const DastSuggestion* b) {
  return DastSuggestion::cmp_quality(a, b);
}

// The field's string of a suggestion, "" when missing.
std::string_view value_of(const DastSuggestion& s, int field) {
  // A missing record, a missing string and an empty string all read the same to callers. The view
  // points into the record's own string, so it must not be used after that record is deleted.
  const char* v = s.record ? s.record->get_field(field) : nullptr;
  return v ? std::string_view(v) : std::string_view();
}

// Splits at each bar and keeps empty parts: "a||b" gives "a", "" and "b", and "a|" gives "a" and
// "". Empty text gives no part at all, which group_suggs relies on to recognise an empty field.
// The parts are views into `text` and are appended to what `out` already holds.
void split_parts(std::string_view text, std::vector<std::string_view>* out) {
  if (text.empty()) return;
  size_t start = 0;
  while (true) {
    size_t bar = text.find('|', start);
    out->push_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return;
    start = bar + 1;
  }
}

}  // namespace

// --- Sorting ---

int DastResult::resort() {
  TimerScope section("RESORT_RESULT");
  time_analysis_message("Sort Suggestions", 0, 0, kTimeMessage, 1, 0);
  resort_suggs();
  time_analysis_message("Sort Candidates", 0, 0, kTimeMessage, 1, 0);
  for (int f = 0; f < num_fields_; ++f)
    dast_stable_sort(alts_[f], num_alts_[f], DastCandidate::of_sort_mode(alt_sort_[f]));
  return 0;
}

int DastResult::resort_suggs() {
  dast_stable_sort(suggs_, num_suggs_, quality_cmp);
  return 0;
}

int DastResult::resort_suggs(DastSuggestion::Cmp cmp, void* context) {
  // Without a comparison nothing is sorted and the caller gets -1.
  if (!cmp) return -1;
  dast_stable_sort(suggs_, num_suggs_,
                   [cmp, context](const DastSuggestion* a, const DastSuggestion* b) {
                     return cmp(a, b, context);
                   });
  return 0;
}

int DastResult::resort_cands(int freq) {
  for (int f = 0; f < num_fields_; ++f) {
    int n = num_alts_[f];
    if (n <= 0) continue;
    DastCandidate* a = alts_[f];
    // The sort has to come first: the best quality is read from the head of the array, and
    // deduplicate compares neighbours only.
    dast_stable_sort(a, n, DastCandidate::cmp);
    int q = a[0].quality;
    // The field is a single byte, so the value is clamped before the cast: -1, as on a more-values
    // entry, becomes 0 instead of wrapping to 255.
    field_status_[f].best_qual = static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
    num_alts_[f] = DastCandidate::deduplicate(a, n);
    if (freq) dast_stable_sort(a, num_alts_[f], DastCandidate::cmp_freq);
  }
  return 0;
}

// --- Cutting and removing ---

int DastResult::cut(int n) {
  TimerScope section("CUT_RESULT");
  if (n < 0) {
    AceReporter::use_default()->ev_wprintf(
        "DastResult::cut was called with invalid length '%i'. Size must be a positive number.", n);
    return 0;
  }
  // Asking for more than there is changes nothing. A length equal to the count goes on: it removes
  // nothing, but still sets the total to the number held.
  if (n > num_suggs_) return 0;
  int removed = num_suggs_ - n;
  free_suggs_from(n);
  num_suggs_ = max_suggs_ = n;
  return removed;
}

int DastResult::cut_cands(int field, int n) {
  if (!valid_field(field)) return -1;
  int count = num_alts_[field];
  if (n < 0 || n >= count) return 0;
  // For n of 0 this is null, so the field ends up with no array and a count of 0. The kept entries
  // are copied before free_alts releases the old array; their representations are pointers and
  // stay as they are.
  DastCandidate* kept = dast_array_new<DastCandidate>(n);
  if (n > 0) std::memcpy(static_cast<void*>(kept), alts_[field], sizeof(DastCandidate) * n);
  free_alts(field);
  alts_[field] = kept;
  num_alts_[field] = n;
  // Success is 0, not the new count, and so is a length that leaves nothing to cut.
  return 0;
}

// Expects the suggestions in descending quality, since the first one serves as the best and the
// cut works from the tail.
int DastResult::cut_suggs(int n, int distance) {
  if (n < 0) return -1;
  int keep = n < num_suggs_ ? n : num_suggs_;
  // A tie at the cut admits one more suggestion, not the whole run: with qualities 90, 80, 70, 70,
  // 70 and n of 3, four are kept.
  if (keep > 0 && keep < num_suggs_ && suggs_[keep].get_quality() == suggs_[keep - 1].get_quality())
    ++keep;
  if (distance >= 0 && keep > 1) {
    // Computed in 64 bits so that a large distance cannot overflow. With a first quality of 90 and
    // a distance of 20 the floor is 70, and the tail loses what lies below it. The loop stops at
    // two entries, so the first two stay whatever their quality; a negative distance turns this
    // step off.
    const int64_t floor = int64_t{suggs_[0].get_quality()} - distance;
    while (keep > 2 && suggs_[keep - 1].get_quality() < floor) --keep;
  }
  free_suggs_from(keep);
  num_suggs_ = max_suggs_ = keep;
  return keep;
}

int DastResult::remove_cand(int field, int rank) {
  field = focus(field);
  if (!valid_field(field) || rank < 0 || rank >= num_alts_[field]) return -1;
  DastCandidate* a = alts_[field];
  int n = num_alts_[field];
  // Closes the gap within the same allocation. The count in the array's header keeps the allocated
  // size, so num_alts_ is the number to go by afterwards.
  std::memmove(static_cast<void*>(a + rank), a + rank + 1, sizeof(DastCandidate) * (n - rank - 1));
  return --num_alts_[field];
}

int DastResult::remove_sugg(int rank) {
  if (rank < 0 || rank >= num_suggs_) return -1;
  // The record is freed before the move, because the move overwrites the pointer to it.
  suggs_[rank].delete_rep();
  std::memmove(static_cast<void*>(suggs_ + rank), suggs_ + rank + 1,
               sizeof(DastSuggestion) * (num_suggs_ - rank - 1));
  // Lowered by one instead of being set to the count, so a page of a larger set keeps its meaning:
  // 10 of 200 becomes 9 of 199.
  --max_suggs_;
  return --num_suggs_;
}

// --- Filtering ---

int DastResult::filter(int field, const char* text) {
  TimerScope section("FILTER_RESULT");
  if (!valid_field(field) || !text) return -1;
  int out = 0;
  for (int i = 0; i < num_suggs_; ++i) {
    DastSuggestion& s = suggs_[i];
    // The whole string must match, byte for byte. Suggestions without a record are kept whatever
    // the text is.
    if (s.record && value_of(s, field) == text) {
      s.delete_rep();
      --max_suggs_;
    } else {
      // `out` never runs ahead of `i`, so survivors slide down in order without overwriting an
      // entry still to be looked at.
      suggs_[out++] = s;
    }
  }
  num_suggs_ = out;
  return 0;
}

int DastResult::filter_suggs(int from, uint32_t record_id) {
  if (from < 0) from = 0;
  int out = from;
  for (int i = from; i < num_suggs_; ++i) {
    // An id of 0 removes the blank suggestions from `from` on, as they carry that id.
    if (suggs_[i].record_id == record_id) {
      suggs_[i].delete_rep();
      --max_suggs_;
    } else {
      suggs_[out++] = suggs_[i];
    }
  }
  // When `from` lies beyond the end the loop does not run and `out` is larger than the count; the
  // test keeps the count from growing over slots that do not exist.
  if (out < num_suggs_) num_suggs_ = out;
  return 0;
}

// Unknown hit counts (negative) add nothing to the sums, so a sum never reads as a failure.
int DastResult::filter_alts(int field, int from, const char* text) {
  if (!text) return -1;
  // The short overload passes the focus field on, which may be negative when there is no focus;
  // that counts as nothing to remove, not as an error.
  if (field < 0) return 0;
  if (field >= num_fields_) return -1;
  int n = num_alts_[field];
  if (from < 0) from = 0;
  if (from >= n) return 0;
  DastCandidate* a = alts_[field];
  int hits = 0, out = from;
  for (int i = from; i < n; ++i) {
    if (std::strcmp(a[i].get_rep(), text) == 0)
      hits += a[i].num_hits > 0 ? a[i].num_hits : 0;
    else
      a[out++] = a[i];
  }
  num_alts_[field] = out;
  // The answer is the known hits of the removed candidates, not how many were removed.
  return hits;
}

int DastResult::sum_alt_hits(int field) {
  field = focus(field);
  if (!valid_field(field)) return -1;
  int hits = 0;
  for (int i = 0; i < num_alts_[field]; ++i)
    hits += alts_[field][i].num_hits > 0 ? alts_[field][i].num_hits : 0;
  return hits;
}

// --- Blank entries ---

int DastResult::add_cands(int field, int n) {
  TimerScope section("ADD_CANDS");
  field = focus(field);
  // Refusals keep their reason for the host without a line: a bad index is the caller's.
  if (!valid_field(field))
    return ace_note_failure(-1, "add_cands: no field %d in the result", field);
  int old = num_alts_[field];
  // Written as a subtraction so that a huge n cannot overflow the sum.
  if (n < 0 || n > kMaxEntries - old)
    return ace_note_failure(-1,
                            "add_cands: %d more candidates beside %d exceed the %d a field "
                            "holds",
                            n, old, kMaxEntries);
  if (n == 0) return old;
  DastCandidate* grown = dast_array_new<DastCandidate>(old + n);
  if (old > 0) std::memcpy(static_cast<void*>(grown), alts_[field], sizeof(DastCandidate) * old);
  // The representation points at a constant of static lifetime, so blank entries need no arena
  // space.
  for (int i = old; i < old + n; ++i) grown[i].set(0, kEmpty, 0, 0);
  free_alts(field);
  alts_[field] = grown;
  num_alts_[field] = old + n;
  // The old count is also the rank of the first blank entry, so the caller can start filling
  // there.
  return old;
}

int DastResult::add_suggs(int n, int position) {
  TimerScope section("ADD_SUGGS");
  int count = num_suggs_;
  // The test of n comes first so that the subtraction on the right cannot go below zero or
  // overflow.
  if (n < 0 || n > kMaxEntries || std::max(count, position) > kMaxEntries - n)
    return ace_note_failure(-1,
                            "add_suggs: %d suggestions at position %d beside %d exceed the %d "
                            "a result holds",
                            n, position, count, kMaxEntries);
  // A position past the end leaves a gap that is filled with blanks too: 3 suggestions, position 5
  // and n of 2 give a size of 7 with blanks at 3 to 6. A negative position appends.
  int size = n + std::max(count, position);
  DastSuggestion* grown = dast_array_new<DastSuggestion>(size);
  // Blank entries first, so a failure to make a record leaves this result as it was.
  int blank_from = position >= 0 && position < count ? position : count;
  int blank_to = position >= 0 && position < count ? position + n : size;
  try {
    for (int i = blank_from; i < blank_to; ++i) grown[i].record = new DastRecord(num_fields_);
  } catch (...) {
    // Entries not reached yet still have a null record from dast_array_new, and deleting null does
    // nothing, so the whole range can be walked.
    for (int i = blank_from; i < blank_to; ++i) delete grown[i].record;
    dast_array_delete(grown);
    throw;
  }
  // Entries from the insertion point on move up by the number of blanks: with 4 suggestions,
  // position 1 and n of 2, old 0 stays and old 1 to 3 go to 3 to 5. The record pointers move with
  // them, which is why just the old array is freed below.
  for (int i = 0; i < count; ++i)
    grown[i < blank_from ? i : i + (blank_to - blank_from)] = suggs_[i];
  dast_array_delete(suggs_);
  suggs_ = grown;
  num_suggs_ = max_suggs_ = size;
  // Returns the new size, whereas add_cands returns the old count.
  return size;
}

int DastResult::shuffle_suggs(int from, int to) {
  // Taken in 64 bits because the positions have not been checked yet and their difference could
  // overflow an int.
  const int64_t span = int64_t{to} - from;
  // A span that runs backwards or outside the suggestions is the caller's slip, said as such; an
  // answer of the span itself would pass for a code.
  if (from < 0 || to > num_suggs_ || span < 0)
    return ace_note_failure(-1,
                            "shuffle_suggs: positions %d to %d are not a span within the %d "
                            "suggestions (0 <= from <= to <= %d)",
                            from, to, num_suggs_, num_suggs_);
  if (span <= 1) return static_cast<int>(span);
  // A Fisher-Yates shuffle from the back: each round swaps a drawn entry of the first k into place
  // k - 1 and then leaves that place alone. The draw must lie in 0 to k - 1 to stay inside the
  // span.
  for (int k = static_cast<int>(span); k >= 2; --k) {
    int r = static_cast<int>(tera_rand(static_cast<uint32_t>(k)));
    std::swap(suggs_[from + r], suggs_[from + k - 1]);
  }
  return static_cast<int>(span);
}

// Positions out of range are ignored and still answer 0, so the result does not tell whether a
// swap took place.
int DastResult::swap_suggs(int a, int b) {
  if (a >= 0 && b >= 0 && a < num_suggs_ && b < num_suggs_) std::swap(suggs_[a], suggs_[b]);
  return 0;
}

int DastResult::move_sugg(int from, int to) {
  if (from < 0 || to < 0 || from >= num_suggs_ || to >= num_suggs_ || from == to) return 0;
  // The entry is held aside because the shift overwrites its slot. `to` is the final position:
  // moving 0 to 2 turns A B C D into B C A D, and moving 3 to 1 turns it into A D B C.
  DastSuggestion moved = suggs_[from];
  if (from < to)
    std::memmove(static_cast<void*>(suggs_ + from), suggs_ + from + 1,
                 sizeof(DastSuggestion) * (to - from));
  else
    std::memmove(static_cast<void*>(suggs_ + to + 1), suggs_ + to,
                 sizeof(DastSuggestion) * (from - to));
  suggs_[to] = moved;
  return 0;
}

// --- Deduplication and grouping ---

// Sorted stably, so the candidate kept for a representation is the first in quality order
// wherever the result is built.
int DastResult::dedup_cands(int field) {
  TimerScope section("DEDUP_CANDS");
  field = focus(field);
  if (!valid_field(field)) return -1;
  int n = num_alts_[field];
  if (n <= 0) return 0;
  DastCandidate* a = alts_[field];
  dast_stable_sort(a, n, DastCandidate::cmp_quality);
  // Holds views of the strings, not of the array slots, so compacting the array below does not
  // disturb it.
  std::unordered_set<std::string_view> seen;
  int out = 0;
  for (int i = 0; i < n; ++i) {
    // A repeated representation is dropped together with its hits; absorb_alts, by contrast, adds
    // them up.
    if (!seen.insert(a[i].get_rep()).second) continue;
    a[out] = a[i];
    a[out].rep = arena_.arena.attach(a[i].get_rep());
    ++out;
  }
  num_alts_[field] = out;
  return out;
}

int DastResult::dedup_suggs(int field) {
  TimerScope section("DEDUP_SUGGS");
  field = focus(field);
  if (!valid_field(field)) return -1;
  if (num_suggs_ == 0) return 0;
  // The first pass finds the highest quality per value, so the suggestions may come in any order.
  // The keys are views into the records' strings.
  std::unordered_map<std::string_view, int> best;
  for (int i = 0; i < num_suggs_; ++i) {
    if (!suggs_[i].record) continue;
    auto [it, fresh] = best.emplace(value_of(suggs_[i], field), suggs_[i].get_quality());
    if (!fresh) it->second = std::max(it->second, suggs_[i].get_quality());
  }
  // The value of a kept record must stay readable while the map is used: each entry is marked
  // taken by setting its quality to an impossible one instead of erasing it.
  int out = 0;
  // Records are collected and freed after the loop, since a map key may point into the string of a
  // record being dropped.
  std::vector<DastRecord*> dropped;
  for (int i = 0; i < num_suggs_; ++i) {
    DastSuggestion& s = suggs_[i];
    if (s.record) {
      // Always finds an entry, because the first pass added one for each suggestion that has a
      // record.
      auto it = best.find(value_of(s, field));
      if (it->second != s.get_quality()) {
        dropped.push_back(s.record);
        continue;
      }
      // Later records of the same value now fail the comparison even at equal quality. With X 80,
      // Y 70, X 90, X 90, the survivors are Y 70 and the first X 90, in that order.
      it->second = 256;
    }
    suggs_[out++] = s;
  }
  for (DastRecord* r : dropped) delete r;
  num_suggs_ = max_suggs_ = out;
  return out;
}

// Merges suggestions with the same string in `field` into one, which keeps the best member's
// record, id and quality and gathers the bar-separated parts of the others field by field.
int DastResult::group_suggs(int field) {
  TimerScope section("GROUP_SUGGS");
  field = focus(field);
  if (!valid_field(field)) return -1;
  if (num_suggs_ == 0) return 0;
  // Groups in the order of their first member; a suggestion without record is its own group.
  std::vector<std::vector<int>> groups;
  std::unordered_map<std::string_view, size_t> index;
  for (int i = 0; i < num_suggs_; ++i) {
    if (!suggs_[i].record) {
      groups.push_back({i});
      continue;
    }
    // The current number of groups is the index the new group will get, so the group must be
    // appended right after a fresh insert and before anything else is.
    auto [it, fresh] = index.emplace(value_of(suggs_[i], field), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  DastSuggestion* grouped = dast_array_new<DastSuggestion>(static_cast<int64_t>(groups.size()));
  std::vector<DastRecord*> dropped;
  std::vector<std::string_view> parts;
  std::string joined;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<int>& members = groups[g];
    // The comparison is strict, so among equal qualities the earliest member stays the best.
    int best = members[0];
    for (int m : members)
      if (suggs_[m].get_quality() > suggs_[best].get_quality()) best = m;
    DastRecord* record = suggs_[best].record;
    if (record && members.size() > 1) {
      for (int f = 0; f < record->get_num_fields(); ++f) {
        parts.clear();
        split_parts(value_of(suggs_[best], f), &parts);
        size_t own = parts.size();
        for (int m : members) {
          if (m == best) continue;
          std::string_view other = value_of(suggs_[m], f);
          // The first non-empty string is adopted as it stands, repeated parts included. After
          // that `parts` is no longer empty and further members go through the duplicate check
          // below.
          if (own == 0 && parts.empty()) {
            // An empty string of the best member takes the other's string.
            split_parts(other, &parts);
            continue;
          }
          std::vector<std::string_view> more;
          split_parts(other, &more);
          // Parts are added behind the best member's own, in member order and without repeats:
          // "red|blue" joined with "blue|green" gives "red|blue|green".
          for (std::string_view p : more)
            if (std::find(parts.begin(), parts.end(), p) == parts.end()) parts.push_back(p);
        }
        joined.clear();
        for (size_t k = 0; k < parts.size(); ++k) {
          if (k) joined += '|';
          joined += parts[k];
        }
        // A field of the record: always taken.
        if (joined != value_of(suggs_[best], f)) (void)record->set_string(f, joined.c_str());
      }
    }
    // The group takes the place of its first member but holds the best one; the array is not
    // sorted again here.
    grouped[g] = suggs_[best];
    for (int m : members)
      if (m != best) dropped.push_back(suggs_[m].record);
  }
  // The records of the other members were read while joining, so they are freed once the groups
  // are complete.
  for (DastRecord* r : dropped) delete r;
  dast_array_delete(suggs_);
  suggs_ = grouped;
  num_suggs_ = max_suggs_ = static_cast<int>(groups.size());
  return num_suggs_;
}

// --- Joins ---

int DastResult::joinable(const DastResult* other) const {
  // A result cannot join itself, because the join ends by deleting the other one. On refusal the
  // other result stays with the caller.
  return other && other != this && other->num_fields_ == num_fields_;
}

// Status and best quality take the larger value and record counts add up. Name, query string, mode
// and weight remain those of this result.
void DastResult::join_status(const DastResult* other) {
  time_analysis_message("Merge Status", 0, 0, kTimeMessage, 1, 0);
  for (int f = 0; f < num_fields_; ++f) {
    DastStatus& a = field_status_[f];
    const DastStatus& b = other->field_status_[f];
    a.status = std::max(a.status, b.status);
    a.best_qual = std::max(a.best_qual, b.best_qual);
    a.num_records += b.num_records;
  }
}

// Replaces the field's array by `array` of n candidates.
void DastResult::put_alts(int field, DastCandidate* array, int n) {
  // The old array goes first, so `array` must be a different one and whatever it needs from the
  // old one must already be copied.
  free_alts(field);
  alts_[field] = array;
  num_alts_[field] = array ? n : 0;
}

// The other's candidates of the field move over as they stand.
void DastResult::take_alts(int field, DastResult* other) {
  put_alts(field, other->alts_[field], other->num_alts_[field]);
  // Cleared so that finish_join does not free the array that now belongs to this result.
  other->alts_[field] = nullptr;
  other->num_alts_[field] = 0;
}

// Every candidate absorbs the later ones of the same representation; their known hits are
// added to a known count.
void DastResult::absorb_alts(int field) {
  DastCandidate* a = alts_[field];
  int n = num_alts_[field];
  // Maps a representation to the slot of its first candidate. The first one's status and quality
  // stay, so the caller's order decides which survive: A 5, B 3, A 2 hits becomes A 7, B 3.
  std::unordered_map<std::string_view, int> first;
  int out = 0;
  for (int i = 0; i < n; ++i) {
    auto [it, fresh] = first.emplace(a[i].get_rep(), out);
    if (fresh) {
      a[out++] = a[i];
      continue;
    }
    DastCandidate& kept = a[it->second];
    if (a[i].num_hits > 0 && kept.num_hits >= 0) kept.num_hits += a[i].num_hits;
  }
  num_alts_[field] = out;
}

// Frees the old array but not its records; the caller must have moved each record into the new
// array or deleted it. The total is set to n as well.
void DastResult::put_suggs(DastSuggestion* array, int n) {
  dast_array_delete(suggs_);
  suggs_ = array;
  num_suggs_ = max_suggs_ = n;
}

// The other's arena joins this one (its strings stay valid); what this result took over is
// detached from it before it is deleted.
void DastResult::finish_join(DastResult* other) {
  time_analysis_message("Merge Memory", 0, 0, kTimeMessage, 1, 0);
  for (int f = 0; f < num_fields_; ++f) other->free_alts(f);
  // With the count at 0 and the pointer cleared, deleting the other result cannot reach the
  // records that now belong here or free the array a second time.
  other->num_suggs_ = 0;
  dast_array_delete(other->suggs_);
  other->suggs_ = nullptr;
  // Must come before the delete: candidates taken over still point to strings in the other's
  // arena.
  arena_.merge(&other->arena_);
  delete other;
}

// Appends the other's candidates and suggestions behind this result's own without sorting.
// Suggestions with the same record id are both kept, unlike in merge.
int DastResult::concat(DastResult* other) {
  if (!joinable(other)) return -1;
  TimerScope section("CONCAT_RESULT");
  join_status(other);
  time_analysis_message("Merge Candidates", 0, 0, kTimeMessage, 1, 0);
  for (int f = 0; f < num_fields_; ++f) {
    int a = num_alts_[f], b = other->num_alts_[f];
    if (b > 0) {
      DastCandidate* both = dast_array_new<DastCandidate>(a + b);
      if (a) std::memcpy(static_cast<void*>(both), alts_[f], sizeof(DastCandidate) * a);
      std::memcpy(static_cast<void*>(both + a), other->alts_[f], sizeof(DastCandidate) * b);
      put_alts(f, both, a + b);
    }
    // Runs even when the other has no candidates for the field, so repeats within this result
    // collapse too.
    absorb_alts(f);
  }
  // A focus already set here wins; the other's is used when this result has none.
  if (alt_field_ < 0) alt_field_ = other->alt_field_;
  time_analysis_message("Merge Suggestions", 0, 0, kTimeMessage, 1, 0);
  int a = num_suggs_, b = other->num_suggs_;
  if (b > 0) {
    DastSuggestion* both = dast_array_new<DastSuggestion>(a + b);
    if (a) std::memcpy(static_cast<void*>(both), suggs_, sizeof(DastSuggestion) * a);
    std::memcpy(static_cast<void*>(both + a), other->suggs_, sizeof(DastSuggestion) * b);
    put_suggs(both, a + b);
    // The records were moved by the byte copy above, so the other result must no longer count them
    // as its own.
    other->num_suggs_ = 0;
  } else {
    max_suggs_ = num_suggs_;
  }
  finish_join(other);
  return 0;
}

// Interleaves both results by quality, so each should already be in descending quality order. At
// equal quality this result's entry goes first.
int DastResult::merge(DastResult* other) {
  if (!joinable(other)) return -1;
  TimerScope section("MERGE_RESULT");
  join_status(other);
  time_analysis_message("Merge Candidates", 0, 0, kTimeMessage, 1, 0);
  bool both_sides = false;
  for (int f = 0; f < num_fields_; ++f) {
    int a = num_alts_[f], b = other->num_alts_[f];
    if (b == 0) continue;
    if (a == 0) {
      take_alts(f, other);
      continue;
    }
    both_sides = true;
    DastCandidate* x = alts_[f];
    DastCandidate* y = other->alts_[f];
    DastCandidate* merged = dast_array_new<DastCandidate>(a + b);
    // A two-way merge: the higher quality is taken next and the leftover tail is appended.
    // absorb_alts then keeps the earliest entry of a representation, which in sorted input is the
    // one of higher quality.
    int i = 0, j = 0, k = 0;
    while (i < a && j < b) merged[k++] = y[j].quality > x[i].quality ? y[j++] : x[i++];
    while (i < a) merged[k++] = x[i++];
    while (j < b) merged[k++] = y[j++];
    put_alts(f, merged, a + b);
    absorb_alts(f);
  }
  if (alt_field_ < 0) alt_field_ = other->alt_field_;
  time_analysis_message("Merge Suggestions", 0, 0, kTimeMessage, 1, 0);
  int a = num_suggs_, b = other->num_suggs_;
  DastSuggestion* merged = dast_array_new<DastSuggestion>(a + b);
  std::unordered_set<uint32_t> taken;
  int i = 0, j = 0, k = 0;
  while (i < a || j < b) {
    // The checks on i and j come before the comparison so that neither array is read past its end.
    bool from_other = i >= a || (j < b && other->suggs_[j].get_quality() > suggs_[i].get_quality());
    DastSuggestion s = from_other ? other->suggs_[j++] : suggs_[i++];
    // A record id seen before is dropped and its record freed, so the better one stays. With ids 7
    // (90) and 8 (60) here and 8 (75) there, the outcome is 7 (90), 8 (75). Blank suggestions with
    // id 0 are not compared and all stay.
    if (s.record_id != 0 && !taken.insert(s.record_id).second) {
      delete s.record;
      continue;
    }
    merged[k++] = s;
  }
  put_suggs(merged, k);
  other->num_suggs_ = 0;
  if (other->delayed_) delayed_ = 1;
  finish_join(other);
  // The merged candidates are in quality order, which may not be the sort mode of their field.
  // Fields present on one side only do not trigger this.
  if (both_sides) resort();
  return 0;
}

// Combines results as parts of one larger set: context sizes add up, equal candidates are united
// with their hits, and the suggestions are limited anew.
int DastResult::add(DastResult* other) {
  if (!joinable(other)) return -1;
  TimerScope section("ADD_RESULT");
  // Sums held at the largest int: two results may each count up to it.
  auto sum = [](int a, int b) {
    return static_cast<int>(std::min<int64_t>(int64_t{a} + b, INT32_MAX));
  };
  bool unknown = size_context_ < 0 || other->size_context_ < 0;
  // One unknown context size makes the total unknown, because a partial sum would look like a real
  // one.
  size_context_ = unknown ? -1 : sum(size_context_, other->size_context_);
  max_suggs_ = sum(max_suggs_, other->max_suggs_);
  join_status(other);
  time_analysis_message("Merge Candidates", 0, 0, kTimeMessage, 1, 0);
  for (int f = 0; f < num_fields_; ++f) {
    int a = num_alts_[f], b = other->num_alts_[f];
    if (b == 0) continue;
    if (a == 0) {
      take_alts(f, other);
      continue;
    }
    DastCandidate* all = dast_array_new<DastCandidate>(a + b);
    std::memcpy(static_cast<void*>(all), alts_[f], sizeof(DastCandidate) * a);
    std::memcpy(static_cast<void*>(all + a), other->alts_[f], sizeof(DastCandidate) * b);
    // A stable sort keeps this result's candidate first among equals, as a set filled with
    // this result's candidates first would.
    dast_stable_sort(all, a + b, DastCandSet::cmp);
    int out = 0;
    // Equal candidates are neighbours after the sort and fold into the last kept one, which takes
    // the larger status and the summed hits. Candidates with the same representation but different
    // quality do not compare as equal and both stay.
    for (int i = 1; i < a + b; ++i) {
      if (DastCandSet::cmp(&all[out], &all[i]) == 0)
        all[out].add(all[i]);
      else
        all[++out] = all[i];
    }
    int n = out + 1;
    for (int i = 0; i < n; ++i) all[i].rep = arena_.arena.attach(all[i].get_rep());
    put_alts(f, all, n);
  }
  if (alt_field_ < 0) alt_field_ = other->alt_field_;
  time_analysis_message("Merge Suggestions", 0, 0, kTimeMessage, 1, 0);
  int a = num_suggs_, b = other->num_suggs_;
  if (a == 0 && b > 0) {
    // put_suggs sets the total to the number it is given, so the sum computed above is saved and
    // put back. The other's array is taken whole here, without applying a limit or distance.
    int grown = max_suggs_;
    put_suggs(other->suggs_, b);
    max_suggs_ = grown;
    other->suggs_ = nullptr;
    other->num_suggs_ = 0;
  } else if (b > 0) {
    // The stricter setting of the two results applies to both length and distance. With best
    // qualities 90 and 80 and distances 20 and 30, the floor is 90 - 20 = 70.
    int limit = std::min({a + b, sugg_limit_, other->sugg_limit_});
    int floor = std::max(suggs_[0].get_quality(), other->suggs_[0].get_quality()) -
                std::min(max_dist_, other->max_dist_);
    DastSuggestion* merged = dast_array_new<DastSuggestion>(a + b);
    int i = 0, j = 0, k = 0;
    while (k < limit && (i < a || j < b)) {
      bool from_other =
          i >= a || (j < b && other->suggs_[j].get_quality() > suggs_[i].get_quality());
      const DastSuggestion& next = from_other ? other->suggs_[j] : suggs_[i];
      // Since both arrays run in descending quality, nothing after the first entry below the floor
      // can qualify. With a floor of 70 and a limit of 4, the lists 90, 72, 60 and 80, 71 give 90,
      // 80, 72, 71.
      if (next.get_quality() < floor) break;
      merged[k++] = next;
      from_other ? ++j : ++i;
    }
    // i and j stand at the first entry not taken over, so exactly the records left out by the
    // limit or the floor are freed.
    for (; i < a; ++i) delete suggs_[i].record;
    for (; j < b; ++j) delete other->suggs_[j].record;
    put_suggs(merged, k);
    other->num_suggs_ = 0;
  }
  finish_join(other);
  // Restores each field's own sort mode after the union by quality. `other` is already deleted
  // here and must not be used.
  resort();
  return 0;
}
