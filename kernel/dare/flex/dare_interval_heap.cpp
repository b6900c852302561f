/*
 * Builds up three lengths per record interval as query parts are assigned to fields, turns them
 * into a quality, and hands intervals out by descending quality. The update methods and the
 * penalties change only lengths, words and masks, so the quality is current only after
 * `calculate_score`, and `add_interval` files an interval under whatever quality it holds at that
 * moment. The heap makes its blocks from its own store and chains them through `next`, so an
 * interval can sit in one bucket at a time. Blocks carry their own word count, and the walks over
 * words are bounded by it.
 */
#include "kernel/dare/flex/dare_interval_heap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_popcount.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"

namespace {

// Both the block size and the stored part count pass through here, so they agree: 0 becomes 1 and
// 100 becomes 64, which is also the number of bits in the part masks.
int clamp_parts(int parts) {
  return parts < 1 ? 1 : parts > DareFlexInterval::kMaxParts ? DareFlexInterval::kMaxParts : parts;
}

// Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a separate case. For n =
// 3 the result is binary 111.
uint64_t low_bits(int n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// A field outside the base counts as not empty: its penalty stays.
bool value_is_empty(const DastBaseRecall* base, int field, uint32_t record) {
  if (!base) return false;
  const auto* f = base->get_field(field);
  return f && f->is_empty_string(record);
}

// Covers a null table and a null entry, but not the index: the caller keeps `i` inside the table.
const char* text_or_empty(const char* const* texts, int i) {
  return texts && texts[i] ? texts[i] : "";
}

}  // namespace

// ---- interval ----

int64_t DareFlexInterval::size_for(int parts) {
  // The header takes 64 bytes, so one part gives 68 bytes and 64 parts give 320.
  return static_cast<int64_t>(sizeof(DareFlexInterval)) + 4 * clamp_parts(parts);
}

// The block must already have room for `n` words, as the memset covers header and words together.
// The count is written afterwards because the memset wipes it, along with the `next` link.
void DareFlexInterval::clear(int n) {
  n = clamp_parts(n);
  std::memset(static_cast<void*>(this), 0, static_cast<size_t>(size_for(n)));
  num_parts = n;
}

int DareFlexInterval::calculate_score(TeraEval::ModelFunc model, int extra) {
  // The raise is applied only to the values passed to the model. With potential 100, extra 50 and
  // a pending part, each length goes in 150 higher while the stored lengths stay, so scoring again
  // does not accumulate.
  const int x = potential + (pending_amortized ? extra : 0);
  quality = model(query_length + x, match_length + x, entry_length + x);
  return quality;
}

bool DareFlexInterval::accept_interval(int threshold) const {
  // The range test comes first, so pending parts cannot rescue an empty range. The threshold test
  // is strict: a match length of 500 fails a threshold of 500.
  if (first_record >= end_record) return false;
  if (pending_amortized) return true;
  return match_length > threshold;
}

// Example: total 1000 over two free parts with confidence 200 gives g = 500 and t = 500 * 255 /
// 200 = 637. Each part then adds 637 to the query and entry lengths and 500 to the match length.
void DareFlexInterval::update(uint64_t mask, int total, int conf, int field) {
  mask &= low_bits(num_parts);  // a part without a word is not ours to assign
  field &= 0x3F;                // fields are bit positions of a 64-bit mask
  int32_t* words = parts();
  if (mask) {
    // The share and the confidence are kept inside their bit fields, so a large total can
    // never spill into the confidence or field byte of the word.
    // A total beyond 64 full shares gives the maximum share anyway.
    const uint32_t held = total < 0          ? 0
                          : total > 0x40FFFF ? 0x40FFFF
                                             : static_cast<uint32_t>(total);
    // The mask is not zero here, so the divisor is 1 to 64, and the cap on `held` also keeps the
    // dividend inside the range where `divide_small` is exact.
    int g = static_cast<int>(divide_small(held, ace_popcount(mask)));
    g = g > 0xFFFF ? 0xFFFF : g;
    conf = conf < 0 ? 0 : conf > 255 ? 255 : conf;
    // This must stay the same formula as `length_share`, which later recomputes the amount to take
    // back from the word alone. Confidence 0 gives t = 0, so such a part adds to the match length
    // only.
    const int t = static_cast<int>(divide_small(static_cast<uint32_t>(g) * 255, conf));
    // The three values occupy separate bits, so adding them cannot carry. The field is at most 63,
    // which leaves the sign bit clear; readers rely on this when they test for a word above 0.
    const int32_t word =
        static_cast<int32_t>((static_cast<uint32_t>(field) << 24) +
                             (static_cast<uint32_t>(conf) << 16) + static_cast<uint32_t>(g));
    for (uint64_t m = mask; m;) {
      const int p = 63 - __builtin_clzll(m);
      m &= ~(uint64_t{1} << p);
      const int32_t old = words[p];
      const int c = contribution(old);
      // The `c == 0` test lets field 0 claim a free part, since the free word 0 also decodes as
      // field 0. A tie keeps the holder: against a held 300, another field needs 301. A field
      // never replaces its own share.
      if (!((field_of(old) != field || c == 0) && g > c)) continue;
      // Takes back exactly what the previous holder added, so the lengths remain the sum of the
      // current shares plus whatever was added without words.
      if (c) {
        const int share = length_share(old);
        query_length -= share;
        entry_length -= share;
        match_length -= c;
      }
      words[p] = word;
      query_length += t;
      entry_length += t;
      match_length += g;
    }
  }
  // Every part of the mask joins, including those that kept their old holder and those offered a
  // share of 0.
  parts_mask |= mask;
  pending_amortized &= ~mask;
  // The rebuild runs even for an empty mask. Field bits with no word behind them, as set by
  // `update_amortized`, `update_region` or an empty value, are dropped here, so those calls belong
  // after the last `update`.
  uint64_t fields = 0;
  for (uint64_t m = parts_mask; m; m &= m - 1) {
    const int32_t w = words[__builtin_ctzll(m)];
    // A joined part may hold word 0, which decodes as field 0; shifting in the comparison result
    // keeps it from marking field 0 as hit.
    fields |= uint64_t{w != 0} << (field_of(w) & 63);  // no branch on the word
  }
  fields_mask = fields;
}

// Example: weight 3 and quality 200 add 765 to the query and entry lengths and 600 to the match
// length. Nothing is recorded per part, so a repeated call adds the amounts again.
void DareFlexInterval::update_amortized(uint64_t mask, int weight, int qual, int field) {
  query_length += 255 * weight;
  match_length += qual * weight;
  entry_length += 255 * weight;
  // `update` later uses the bits of this mask to index the words, so bits past the last word are
  // cut.
  parts_mask |= mask & low_bits(num_parts);
  // Scored now: `calculate_score` must not add the estimate on top.
  pending_amortized &= ~mask;
  fields_mask |= DareFlexEvalConfig::bit(field);
}

// Works on lengths and the field bit alone: no part is assigned, and pending parts stay pending.
void DareFlexInterval::update_region(int length, int match, int field) {
  fields_mask |= DareFlexEvalConfig::bit(field);
  query_length += length;
  match_length += match;
  entry_length += length;
}

// Bits are OR-ed into `*out`, so the caller clears it first or deliberately gathers several fields
// in one mask.
int DareFlexInterval::get_parts_for_field(uint64_t* out, int number_of_parts, int field) const {
  const int n = number_of_parts < num_parts ? number_of_parts : num_parts;
  const int32_t* words = parts();
  int found = 0;
  // Word 0 names no field: a part joined by an amortized estimate holds no word.
  for (int p = 0; p < n; ++p)
    if ((parts_mask >> p & 1) && words[p] > 0 && field_of(words[p]) == field) {
      *out |= uint64_t{1} << p;
      ++found;
    }
  return found;
}

uint64_t DareFlexInterval::extract_amortized_array(int* out, int first, int count,
                                                   int field) const {
  uint64_t mask = 0;
  const int32_t* words = parts();
  // A negative `first` skips the missing parts but keeps the offsets: first = -2 and count = 5
  // read parts 0 to 2 into out[2] to out[4].
  const int from = first < 0 ? 0 : first;
  const int to = first + count < num_parts ? first + count : num_parts;
  for (int i = from; i < to; ++i)
    if (words[i] > 0 && field_of(words[i]) == field) {
      out[i - first] = contribution(words[i]);
      mask |= uint64_t{1} << i;
    }
  return mask;
}

// Depends on the final words, so it comes after the last `update`; a part assigned later would be
// counted twice in the query length. The words and `potentials` stay unchanged, so a second call
// would add the lengths again.
void DareFlexInterval::remove_potentials(int number_of_parts, const int* part_lengths,
                                         const int* potentials) {
  const int n = number_of_parts < num_parts ? number_of_parts : num_parts;
  const int32_t* words = parts();
  for (int i = 0; i < n; ++i)
    if (words[i] == 0 && potentials[i] > 0) query_length += part_lengths[i];
  potential = 0;
}

// Only the value at `first_record` is looked at, and the outcome applies to the whole interval.
// Fields in `always_mask` skip the lookup and take the penalty.
void DareFlexInterval::add_penalty_or_empty(const int* penalties, int f, uint64_t always_mask,
                                            const DastBaseRecall* base) {
  const uint64_t b = uint64_t{1} << f;
  if (!(always_mask & b) && value_is_empty(base, f, first_record))
    fields_mask |= b;  // an empty value is not a missing one
  else
    entry_length += penalties[f];
}

void DareFlexInterval::add_missing_field_penalties(const int* penalties, int number_of_fields,
                                                   uint64_t check_mask, uint64_t always_mask,
                                                   const DastBaseRecall* base) {
  const int n = number_of_fields < 64 ? number_of_fields : 64;
  for (int f = 0; f < n; ++f) {
    const uint64_t b = uint64_t{1} << f;
    // With check mask binary 110 and field 1 already hit, only field 2 is considered. A charged
    // penalty leaves the field bit clear, so a repeated call charges it again; a field with
    // penalty 0 is not even marked when its value is empty.
    if ((check_mask & b) && !(fields_mask & b) && penalties[f])
      add_penalty_or_empty(penalties, f, always_mask, base);
  }
}

void DareFlexInterval::add_missing_field_penalties_region(const int* penalties,
                                                          int number_of_fields,
                                                          uint64_t always_mask,
                                                          const DastBaseRecall* base) {
  add_missing_field_penalties(penalties, number_of_fields, ~uint64_t{0}, always_mask, base);
}

void DareFlexInterval::verbose_output(AceReporter* reporter, const DareFlexEvalConfig* config,
                                      int number_of_fields, const char* const* field_names,
                                      const char* const* part_texts, TeraEval::Model model) const {
  if (!config || config->verboseRecord < first_record || config->verboseRecord >= end_record)
    return;
  AceReporter* rep = AceReporter::of(reporter);
  const int32_t* words = parts();
  const int fields = number_of_fields < 64 ? number_of_fields : 64;
  const int n = config->numQueryParts < num_parts ? config->numQueryParts : num_parts;
  rep->ev_iprintf("Found an interval from record %d to record %d with quality %d\n",
                  static_cast<int>(first_record), static_cast<int>(end_record), quality);
  if (config->amortizedMask && fields > 0) {
    for (int i = 0; i < fields; ++i) {
      if (!(config->amortizedMask >> i & 1)) continue;
      const int q = i < static_cast<int>(config->verboseAmortizedQual.size())
                        ? config->verboseAmortizedQual[i]
                        : 0;
      int w = 0;
      if (config->numQueryParts > 0) {
        for (int j = 0; j < n; ++j) {
          if (words[j] <= 0 || field_of(words[j]) != i) continue;
          rep->ev_iprintf("Part %d '%s' part of an amortized hit on field '%s'.\n", j,
                          text_or_empty(part_texts, j), text_or_empty(field_names, i));
          // Dividing the share by the confidence gives back the factor: 600 / 200 = 3, reported as
          // 3 * q and 765. Confidence 0 yields 0 instead of a division by zero.
          const int c = confidence(words[j]);
          w = c ? contribution(words[j]) / c : 0;
        }
      }
      rep->ev_iprintf(
          "Amortized hit has Amortized quality of %d. Contribution to match length: %d and to "
          "query and entry length %d\n",
          q, w * q, w * 255);
    }
  }
  if (parts_mask) {
    const int len_parts = static_cast<int>(config->partLengths.size());
    for (int i = 0; i < n; ++i) {
      const int32_t w = words[i];
      if (w > 0) {
        // Parts on amortized fields were already explained above.
        if (config->amortizedMask >> (field_of(w) & 63) & 1) continue;
        rep->ev_iprintf(
            "Part %d '%s' assigned to field '%s', match length: %d, query and entry length: %d \n",
            i, text_or_empty(part_texts, i), text_or_empty(field_names, field_of(w) & 63),
            contribution(w), length_share(w));
      } else if (w == 0) {
        // The configured length already includes the weight and the 255, so the character count is
        // recovered by division: 1530 with weight 2 gives 1530 / 510 = 3.
        const int length = i < len_parts ? config->partLengths[i] : 0;
        const int ew = config->extraWeight;
        rep->ev_iprintf(
            "Part %d '%s' not assigned to any field, contribution to query length: %d = num "
            "characters (%d) * extra weight (%d) * 255\n",
            i, text_or_empty(part_texts, i), length, ew ? length / (ew * 255) : 0, ew);
      }
    }
  }
  const int pen_fields = static_cast<int>(config->missingPenalty.size());
  for (int f = 0; f < fields; ++f) {
    if (!(config->mandatoryMask >> f & 1) || (fields_mask >> f & 1)) continue;
    const int penalty = f < pen_fields ? config->missingPenalty[f] : 0;
    rep->ev_iprintf(
        "Mandatory field %s is not hit by any query part, its contribution to the entry length: "
        "%d = weight (%d) * 255\n",
        text_or_empty(field_names, f), penalty, penalty / 255);
  }
  rep->ev_iprintf("Interval properties sum of the above explained values:\n");
  rep->ev_iprintf("query length: %d, match length : %d and entry length %d\n", query_length,
                  match_length, entry_length);
  // The lengths go in as stored, without the potential or pending extra that `calculate_score` may
  // have added when it set the quality.
  TeraEval::print_fine_eval_model(model, rep, quality, query_length, match_length, entry_length);
}

// `part_session_fields` is indexed by query part and `field_session_ids` by the field id in the
// word, so the latter needs an entry for each field that can be assigned.
int DareFlexInterval::print_field_swaps(AceReporter* reporter, const int* part_session_fields,
                                        const int* field_session_ids, int number_of_parts) const {
  if (number_of_parts < 1) return 0;
  const int n = number_of_parts < num_parts ? number_of_parts : num_parts;
  const int32_t* words = parts();
  char line[160];
  std::snprintf(line, sizeof line,
                "Interval from record %d to record %d with quality %d has the following field "
                "swaps: ",
                static_cast<int>(first_record), static_cast<int>(end_record), quality);
  // The swaps are gathered behind this heading and reported in one call, and the heading is
  // dropped when there are none.
  std::string text = line;
  int swaps = 0;
  for (int k = 0; k < n; ++k) {
    if (words[k] <= 0) continue;
    const int from = part_session_fields[k];
    const int to = field_session_ids[field_of(words[k])];
    if (from == to) continue;
    std::snprintf(line, sizeof line,
                  "\n Query part %d from session field %d is assigned to "
                  "session field %d",
                  k, from, to);
    text += line;
    ++swaps;
  }
  if (swaps) AceReporter::of(reporter)->ev_iprintf("%s\n", text.c_str());
  return swaps;
}

// ---- heap ----

DareFlexIntervalHeap::DareFlexIntervalHeap() = default;

// Existing blocks keep their own count, which is why `copy_interval` has to reconcile two sizes.
void DareFlexIntervalHeap::set_num_parts(int parts) {
  num_parts_ = clamp_parts(parts);
}

DareFlexInterval* DareFlexIntervalHeap::new_interval() {
  auto* block = static_cast<DareFlexInterval*>(store_.get(interval_size()));
  if (block) block->num_parts = num_parts_;
  return block;
}

DareFlexInterval* DareFlexIntervalHeap::copy_interval(const DareFlexInterval* interval) {
  DareFlexInterval* block = new_interval();
  if (!block) return nullptr;
  // Copying 4 parts into a heap of 10 moves 64 + 16 = 80 bytes and zeroes the other 24; copying 10
  // into 4 moves the same 80 and drops six words.
  const int keep = interval->num_parts < num_parts_ ? interval->num_parts : num_parts_;
  std::memcpy(static_cast<void*>(block), interval,
              static_cast<size_t>(DareFlexInterval::size_for(keep)));
  if (keep < num_parts_)
    std::memset(block->parts() + keep, 0, 4 * static_cast<size_t>(num_parts_ - keep));
  // The copied header brought the source's count and link with it. The count must describe this
  // block, and the old link would chain the copy into the source's list.
  block->num_parts = num_parts_;
  block->next = nullptr;
  return block;
}

DareFlexInterval* DareFlexIntervalHeap::clean_interval(uint32_t record) {
  DareFlexInterval* block = new_interval();
  if (!block) return nullptr;
  block->clear(num_parts_);
  block->first_record = record;
  // For the largest 32-bit record number the end wraps to 0, and `accept_interval` then sees an
  // empty range.
  block->end_record = record + 1;
  return block;
}

// Take records in ascending order, because the last one narrows the original in place. For [10,
// 13), records 10 and 11 get copies and 12 gets the block itself, still carrying its `next`.
// Whether `record` lies in the range is not checked.
DareFlexInterval* DareFlexIntervalHeap::interval_to_record(uint32_t record,
                                                           DareFlexInterval* interval) {
  if (interval->end_record == record + 1) {
    interval->first_record = record;
    return interval;
  }
  DareFlexInterval* block = copy_interval(interval);
  if (!block) return nullptr;
  block->first_record = record;
  block->end_record = record + 1;
  return block;
}

int DareFlexIntervalHeap::add_interval(DareFlexInterval* interval) {
  const int q = interval->quality;
  // Checked before the quality is used as an index; a rejected interval and the buckets stay
  // untouched.
  if (q < 0 || q >= kBuckets) return ACE_ERROR("interval quality in 0..255", q, -1);
  interval->next = buckets_[q];
  buckets_[q] = interval;
  if (q > best_) best_ = q;
  return 0;
}

DareFlexInterval* DareFlexIntervalHeap::get_best() {
  std::lock_guard<std::mutex> hold(lock_);
  // Bucket 0 accepts intervals but is never handed out, so 0 doubles as the empty mark.
  if (best_ == 0) return nullptr;
  DareFlexInterval* group = buckets_[best_];
  // Detached while the lock is held, so no two threads receive the same group.
  buckets_[best_] = nullptr;
  // Restores the rule that `best_` is 0 or names a filled bucket. With groups at 9 and 5, taking 9
  // lowers it to 8 and the loop goes on to 5.
  --best_;
  time_analysis_print(0, kTimeMessage,
                      "Interval Heap: Fetching new quality group with an estimate of %i", best_);
  while (best_ >= 1 && !buckets_[best_]) --best_;
  return group;
}

void DareFlexIntervalHeap::merge(DareFlexIntervalHeap* other) {
  // Merging a heap with itself would end by resetting its own `best_` to 0, hiding all its groups
  // from `get_best`.
  if (!other || other == this) return;
  for (int q = 0; q < kBuckets; ++q) {
    DareFlexInterval* theirs = other->buckets_[q];
    if (!theirs) continue;
    other->buckets_[q] = nullptr;
    // Walks to the tail so that this heap's own intervals stay first; the cost grows with the
    // length of its list.
    DareFlexInterval** end = &buckets_[q];
    while (*end) end = &(*end)->next;
    *end = theirs;
  }
  if (other->best_ > best_) best_ = other->best_;
  other->best_ = 0;
}

void DareFlexIntervalHeap::verbose_output(AceReporter* rep, const DareFlexEvalConfig* config,
                                          int number_of_fields, const char* const* field_names,
                                          const char* const* part_texts,
                                          TeraEval::Model model) const {
  // Groups already taken by `get_best` are no longer in the buckets, so a full report has to run
  // before fetching starts.
  for (int q = best_; q >= 1; --q)
    for (const DareFlexInterval* i = buckets_[q]; i; i = i->next)
      i->verbose_output(rep, config, number_of_fields, field_names, part_texts, model);
}

int DareFlexIntervalHeap::print_field_swaps(AceReporter* rep, const int* part_session_fields,
                                            const int* field_session_ids,
                                            int number_of_parts) const {
  int swaps = 0;
  for (int q = best_; q >= 1; --q)
    for (const DareFlexInterval* i = buckets_[q]; i; i = i->next)
      swaps += i->print_field_swaps(rep, part_session_fields, field_session_ids, number_of_parts);
  return swaps;
}
