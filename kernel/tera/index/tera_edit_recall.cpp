// Recall of the edit index: one query against the sections of the lengths that can still reach
// the result's minimum, 64 entries per kernel call, counted by bit-sliced counters and read out
// as scored candidates; exact and pattern lookups; phonetic candidates, aliases and ids.

#include "kernel/tera/index/tera_edit_recall.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_large_pages.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_multi.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_common.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_token_glob.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

using namespace tera_edit;

using Word = TeraModule::Word;

// Sections handed to the kernels in one multi-block call.
constexpr int kBatch = 16;

int32_t anonymize_queries = 0;

int anonymize_switch() {
  static std::once_flag once;
  std::call_once(once, [] {
    AceTracer::announce("TIME_ANALYSIS_QUERY_STRINGS", &anonymize_queries, __FILE__, __LINE__);
  });
  return AceTracer::load(anonymize_queries);
}

// The token strings of one recall's candidates, kept by the thread from one recall to the next.
std::vector<const unsigned char*>& display_tokens() {
  thread_local std::vector<const unsigned char*> list;
  return list;
}

// Whether recalls leave out, ahead of the table, the blocks that TeraTableau::edit_leven_reach
// finds out of reach (a test hook; the answers are the same either way).
std::atomic<bool> reach_bound{true};

// Where the bound pays: the band it reads at most this share (percent) of the table, and at
// most this many edits (beyond them too many blocks keep a lane for the table to be spared).
constexpr int kReachShare = 70;
constexpr int kReachEdits = 2;
// Beyond kReachEdits and up to kTallyEdits the token counts of TeraTableau::edit_leven_tally
// stand in for the positional bound, which there keeps nearly every section.
constexpr int kTallyEdits = 4;

// Per entry length L (len_min .. len_max) the most edits an entry of length L may have and
// still be taken by the read-out: the value of edit_leven is max(L, q) - distance, and no value
// below the smallest whose quality reaches the result's minimum is ever taken. Null where the
// bound could change the answers: other kernels, a result that notes its refused qualities
// below the minimum, or a model whose refusals at one length do not hold for every longer one
// (the read-out ends a value at its first refused lane, in length order).
const int* leven_reach(TeraTableau::Kernel kernel, TeraEval::ModelFunc model, int query_len,
                       int len_min, int len_max, const TeraResult& result, std::vector<int>* out) {
  if (!reach_bound.load(std::memory_order_relaxed)) return nullptr;
  if (kernel != TeraTableau::edit_leven && kernel != TeraTableau::edit_leven_trans) return nullptr;
  if (!model || len_min < 1 || len_max < len_min) return nullptr;
  if (result.best_rejected < int64_t{result.min_value} - 1) return nullptr;
  const bool by_entry = TeraEval::needs_entry_length(model);
  const int top = std::max(len_max, query_len);
  auto taken = [&](int v, int len) {
    return std::clamp(model(query_len, v, by_entry ? len : 0), 0, 255) >= result.min_value;
  };
  for (int v = 0; v <= top; ++v) {
    bool refused = false;
    for (int len = len_min; len <= len_max; ++len) {
      if (!taken(v, len))
        refused = true;
      else if (refused)
        return nullptr;
    }
  }
  out->assign(static_cast<size_t>(len_max) + 1, -1);
  for (int len = len_min; len <= len_max; ++len) {
    const int most = std::max(len, query_len);
    for (int v = 0; v <= most; ++v)
      if (taken(v, len)) {
        (*out)[len] = most - v;
        break;
      }
    // The bound reads the band of the table around its diagonal; where that is most of the
    // table, the table itself costs no more.
    const int d = (*out)[len];
    if (d >= 0) {
      int band = 0;
      for (int k = 0; k < query_len; ++k) band += std::min(len - 1, k + d) - std::max(0, k - d) + 1;
      if (band * 100 > kReachShare * query_len * len || d > kTallyEdits)
        (*out)[len] = TeraTableau::kMaxReach;
    }
  }
  return out->data();
}

}  // namespace

void TeraEdit::set_reach_bound(bool on) {
  reach_bound.store(on, std::memory_order_relaxed);
}

int edit_token_glob(const unsigned char* entry, const unsigned char* pattern) {
  return TeraTokenGlob(pattern).match(entry);
}

// ---- recall ------------------------------------------------------------------------------

int TeraEdit::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                     AceReporter* rep) const {
  return recall(result, mode, model, 0, 0, 0, 50, rep);
}

int TeraEdit::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int len_min,
                     int len_max, int options, int orig_weight, AceReporter* rep) const {
  TimerScope section("EDIT_RECALL");
  if (!result) return kNoResult;
  if (options & TeraEval::USE_SEGMENT)
    return segment(result, mode, model, len_min, len_max, options);
  const char* query = result->query_string;
  AceAttach arena;
  if (query) {
    const char* shown = anonymize_switch() ? TeraUtf::anonymize(query, &arena) : query;
    time_analysis_print(0, kTimeMessage, "Query '%s' in %s mode", shown ? shown : "",
                        TeraEval::get_mode_name(mode) ? TeraEval::get_mode_name(mode) : "?");
  }
  const unsigned char* tokenstr =
      query ? mapConfig.convert(query, (options & TeraEval::NO_GLOB) != 0, &arena) : nullptr;
  if (!tokenstr) return 0;
  const int query_len = TeraToken::alt_len(tokenstr);
  if (query_len < 0) return ACE_ERROR("TeraToken::alt_len(tokenstr)", query_len, -1);
  if (query_len == 0) return 0;
  if (mode == TeraEval::EXACT || mode == TeraEval::WILDCARD)
    mode = has_glob(tokenstr) ? TeraEval::WILDCARD : TeraEval::EXACT;
  result->add_query(
      tera_make_query<TeraStandardQuery>(query, mode, model, &mapConfig, options & 0x1f), 0);
  if (numEntry == 0) return 0;

  if (!aligned && needs_alignment(mode)) {
    AceReporter::of(rep)->printf(
        "Unaligned edit structure doesn't work properly with some modes\n");
    return kUnaligned;
  }
  if (mode == TeraEval::EXACT) return exact(result, tokenstr, options);
  if (mode == TeraEval::WILDCARD) return wildcard(result, tokenstr, options);

  if (query_len == 1) {
    const unsigned char* pattern = tokenstr;
    if (mode == TeraEval::PREFIX || mode == TeraEval::FRONT) result->cut(kEditPrefixFloor);
    if (mode == TeraEval::FACTOR) {
      size_t n = std::strlen(reinterpret_cast<const char*>(tokenstr));
      auto* wrapped = static_cast<unsigned char*>(arena.alloc(n + 3));
      if (!wrapped) return ACE_ERROR("arena.alloc(n + 3)", -1, -1);
      wrapped[0] = TeraToken::kAnySeq;
      std::memcpy(wrapped + 1, tokenstr, n);
      wrapped[n + 1] = TeraToken::kAnySeq;
      wrapped[n + 2] = 0;
      pattern = wrapped;
    }
    // A failing pattern lookup is a failing recall, not an empty answer.
    if (wildcard(result, pattern, options) < 0)
      return ACE_ERROR("wildcard(result, pattern)", -1, -1);
    return 0;
  }

  // A filtered index keeps its filter selective: nothing below 128 is looked for.
  const int min_value = numSections <= 0 ? std::max(result->min_value, 128) : result->min_value;
  TeraEval::ModelFunc model_func = TeraEval::get_model_func(model, 0);
  if (!model_func) return ACE_ERROR("TeraEval::get_model_func(model, 0)", model, -1);
  if (len_max < 1 || len_max > maxLength - 1) len_max = maxLength - 1;
  if (len_min < 1 || len_min > maxLength - 1) len_min = 1;
  // The lengths are those the result's own minimum allows, so that a filtered index looks at
  // every length an unfiltered one would.
  TeraEval::limit_lengths(mode, model_func, query_len, result->min_value, len_min, len_max);
  const int max_add = std::max(static_cast<int>(maxLength), query_len);
  const int bits = mode_counter_bits(mode, max_add);

  if (len_max < 1) return 0;
  const EvalOptions eval{.mode = mode,
                         .model = model,
                         .options = options,
                         .min_value = min_value,
                         .bits = bits,
                         .len_min = len_min,
                         .len_max = len_max,
                         .max_add = max_add};
  if (numSections <= 0 || filterLog > 0) {
    if (slim_eval(tokenstr, query_len, eval, result, rep) < 0)
      return ACE_ERROR("slim_eval(tokenstr, ...)", -1, -1);
  } else {
    const int first = lengthSum[len_min - 1] / 64;
    const int last = (lengthSum[len_max] + 63) / 64;
    if (first >= last) return 0;
    if (full_eval(tokenstr, query_len, eval, first, last, result, rep) < 0)
      return ACE_ERROR("full_eval(tokenstr, ...)", -1, -1);
  }

  add_display_strings(result);
  if (orig_weight <= 99 && phoneEdit && phoneCoding &&
      add_phonetics(result, mode, model, min_value, options, orig_weight, TeraPhoneticBlend::read(),
                    rep) < 0)
    return ACE_ERROR("add_phonetics(result, ...)", -1, -1);
  return finish_recall(result, options);
}

TeraEdit::Section TeraEdit::section_lanes(int section, int len_min, int len_max) const {
  Section out;
  const int64_t lo = 64LL * section;
  const int64_t hi = std::min<int64_t>(lo + 64, numEntry);
  const Word occupied =
      static_cast<size_t>(section) < occupiedLanes.size() ? occupiedLanes[section] : 0;
  // The length of slot lo: the first whose sum passes it (lengthSum never decreases).
  int L = static_cast<int>(
      std::upper_bound(lengthSum.get(), lengthSum.get() + (maxLength - 1), lo) - lengthSum.get());
  for (int64_t from = lo; from < hi && L < maxLength; ++L) {
    const int64_t to = std::min<int64_t>(hi, lengthSum[L]);
    if (to > from && L >= std::max(len_min, 1) && L <= len_max) {
      const int a = static_cast<int>(from - lo), b = static_cast<int>(to - lo);
      const Word span = (b == 64 ? ~Word{0} : (Word{1} << b) - 1) & ~((Word{1} << a) - 1);
      if (span & occupied) out.push_back({L, span & occupied});
    }
    from = std::max(from, to);
  }
  return out;
}

void TeraEdit::compute_occupancy() {
  occupiedLanes.assign(static_cast<size_t>(std::max(numSections, 0)), 0);
  laneForm.reset();
  if (numSections > 0 && sectionStart)
    laneForm = std::make_unique<TeraLaneForm>(bitModule.data(), static_cast<int>(bitModule.size()),
                                              sectionStart.get(), numSections);
  AceAttach arena;
  const size_t sections = static_cast<size_t>(std::max(numSections, 0));
  // Slot 0 stays zero: the counts of every module without words.
  tallySlot.assign(bitModule.size(), 0);
  tallySlots = 1;
  for (const TeraModule& m : bitModule)
    if (m.has_words() && moduleLength > 0) ++tallySlots;
  // Each recall reads the counts of a few modules over its whole length band: on small pages
  // most of those reads also miss the address cache once the index is large.
  tallyWords = {};
  tallyWords.reserve(2 * tallySlots * sections);
  ace_advise_large_pages(tallyWords.data(), tallyWords.capacity() * sizeof(Word));
  tallyWords.assign(2 * tallySlots * sections, 0);
  size_t slot = 0;
  for (size_t c = 0; c < bitModule.size(); ++c) {
    const TeraModule& m = bitModule[c];
    if (!m.has_words() || moduleLength <= 0) continue;
    tallySlot[c] = static_cast<int>(++slot);
    const Word* row = m.get(moduleLength, 0, &arena);
    if (row)
      for (int s = 0; s < numSections; ++s) {
        const int width = static_cast<int>(sectionStart[s + 1] - sectionStart[s]);
        if (width <= 0) continue;
        occupiedLanes[s] |= row[sectionStart[s]];
        TeraTableau::tally_row(row + sectionStart[s], width, &tallyWords[slot * sections + s],
                               &tallyWords[(tallySlots + slot) * sections + s]);
      }
    arena.release();
  }
  wholeLength.assign(static_cast<size_t>(std::max(numSections, 0)), 0);
  for (int j = 0; j < numSections; ++j) {
    const Section lanes = section_lanes(j, 1, maxLength - 1);
    const int width = static_cast<int>(sectionStart[j + 1] - sectionStart[j]);
    if (lanes.count == 1 && lanes.items[0].first == width && lanes.items[0].second == ~Word{0})
      wholeLength[j] = width;
  }
  wholeEnd.assign(wholeLength.size(), 0);
  for (int j = numSections - 1; j >= 0; --j)
    wholeEnd[j] = j + 1 < numSections && wholeLength[j] > 0 && wholeLength[j + 1] == wholeLength[j]
                      ? wholeEnd[j + 1]
                      : j + 1;
}

int TeraEdit::full_eval(const unsigned char* tokenstr, int query_len, const EvalOptions& eval,
                        int first, int last, TeraResult* result, AceReporter* rep) const {
  const TeraEval::Mode mode = eval.mode;
  const int options = eval.options, bits = eval.bits;
  const int len_min = eval.len_min, len_max = eval.len_max, max_add = eval.max_add;
  TimerScope section("full_eval");
  TeraTableau::Kernel kernel = nullptr;
  TeraEval::ModelFunc model_func = nullptr;
  const int num_help =
      tera_edit::recall_kernel(mode, options, eval.model, &kernel, &model_func, rep);
  if (num_help < 0) return -1;
  if (first < 0 || last > numSections || first >= last)
    return ACE_ERROR("0 <= first < last <= numSections", first, -1);

  TeraModuleCache cache;
  cache.moduleLen = static_cast<int>(sectionStart[last] - sectionStart[first]);
  cache.numModules = numCols;
  const Word** rows = cache.prepare_half(bitModule.data(), tokenstr, query_len,
                                         static_cast<int>(sectionStart[first]), nullptr, nullptr);
  if (!rows) return ACE_ERROR("cache.prepare_half(bitModule, tokenstr, ...)", -1, -1);
  // Four work arrays, each one word longer than any row a kernel writes, then the two sums
  // and the batch's rows, in one piece the thread keeps from one recall to the next (a
  // phonetic recall runs only after this one's sections).
  const int stride = max_add + 1;
  thread_local std::vector<Word> work_list;
  std::vector<Word>& work = work_list;
  work.resize(static_cast<size_t>(stride) * (8 + 4 * kBatch));
  Word* const help = work.data();
  std::memset(help, 0, sizeof(Word) * 4 * static_cast<size_t>(stride));
  Word* const plus = help + 4 * stride;
  Word* const minus = plus + 2 * stride;
  Word* const batch = minus + 2 * stride;
  // The multi-block runs keep their scratch from one recall of this thread to the next; the
  // path is the one set when this recall starts.
  thread_local TeraTableauMulti multi;
  multi.use(TeraTableauMulti::setting());
  const int lanes = TeraTableauMulti::lanes(multi.used());
  // Each position's module, for its rows in lane order: the vector the cache made of module c
  // is cache.token[c]; sets of several tokens, globs and absent tokens have none.
  // Kept by the thread, so that a recall makes no heap block for them.
  thread_local std::vector<int> row_modules;
  thread_local std::vector<const Word*> lane_row_list;
  row_modules.resize(static_cast<size_t>(query_len));
  lane_row_list.resize(static_cast<size_t>(query_len));
  int* const row_module = row_modules.data();
  const Word** const lane_rows = lane_row_list.data();
  for (int q = 0; q < query_len; ++q) {
    row_module[q] = -1;
    for (int c = 0; c < cache.numModules && c < 256; ++c)
      if (cache.token[c] && cache.token[c] == rows[q]) {
        row_module[q] = c;
        break;
      }
  }
  TeraLaneForm* form =
      lanes > 1 && kernel && TeraTableauMulti::vectorised(kernel) ? laneForm.get() : nullptr;
  thread_local std::vector<int> reach_list;
  const int* reach =
      leven_reach(kernel, model_func, query_len, len_min, len_max, *result, &reach_list);
  const bool wide = kernel == TeraTableau::edit_leven_trans && has_glob(tokenstr);
  // The token-count bound: the module of each query position that has one, and how often.
  // With swaps a position of several tokens may pair beyond what the counts prove; there the
  // lengths past kReachEdits edits keep the whole table.
  thread_local std::vector<int> tally_times;
  thread_local std::vector<const Word*> tally_rows;
  tally_times.clear();
  tally_rows.clear();
  const size_t sections = static_cast<size_t>(numSections);
  if (reach && !wide && tallySlot.size() == bitModule.size() &&
      tallyWords.size() == 2 * tallySlots * sections) {
    for (int q = 0; q < query_len; ++q) {
      const int c = row_module[q];
      if (c < 0 || static_cast<size_t>(c) >= bitModule.size()) continue;
      const Word* once = tallyWords.data() + tallySlot[c] * sections;
      size_t t = 0;
      while (t < tally_rows.size() && tally_rows[t] != once) ++t;
      if (t == tally_rows.size()) {
        tally_rows.push_back(once);
        tally_times.push_back(0);
      }
      ++tally_times[t];
    }
    const size_t n = tally_rows.size();
    for (size_t t = 0; t < n; ++t) tally_rows.push_back(tally_rows[t] + tallySlots * sections);
  }
  if (reach && tally_times.empty())
    for (int& d : reach_list)
      if (d > kReachEdits) d = TeraTableau::kMaxReach;
  const int tokens = static_cast<int>(tally_times.size());
  Kernels k{kernel,
            rows,
            help,
            plus,
            minus,
            stride,
            query_len,
            static_cast<int>(sectionStart[first]),
            &multi,
            batch,
            form,
            lanes,
            row_module,
            lane_rows,
            reach,
            wide,
            tokens,
            tally_times.data(),
            tally_rows.data(),
            tally_rows.data() + tokens};

  if (!values_exceed_length(mode)) {
    TeraProc proc(bits, (last - first) * 64);
    proc.open_columns();
    {
      TimerScope sections("FULL_SECTION");
      eval_sections(k, first, last, len_min, len_max, &proc);
    }
    assert(!proc.overflowed());
    TimerScope results("FULL_RESULT");
    if (proc.get_cands(first * 64, len_max, lengthSum, query_len, model_func,
                       mode == TeraEval::BISEQ, result, 0) < 0)
      return ACE_ERROR("proc.get_cands(first * 64, ...)", -1, -1);
    return 0;
  }
  // These kernels may count more matches than an entry has positions, and the read-out takes
  // a value's length class from the value itself: each length is read out alone, with only its
  // own class in reach.
  std::vector<int> classes(static_cast<size_t>(len_max) + 1, 0);
  for (int L = len_max; L >= len_min; --L) {
    const int from = lengthSum[L - 1] / 64;
    const int to = (lengthSum[L] + 63) / 64;
    if (from >= to || lengthSum[L] == lengthSum[L - 1]) continue;
    TeraProc proc(bits, (to - from) * 64);
    proc.open_columns();
    eval_sections(k, from, to, L, L, &proc);
    assert(!proc.overflowed());
    std::fill(classes.begin(), classes.begin() + L, from * 64);
    classes[L] = lengthSum[L];
    if (proc.get_cands(from * 64, L, classes.data(), query_len, model_func, mode == TeraEval::BISEQ,
                       result, 0) < 0)
      return ACE_ERROR("proc.get_cands(from * 64, L, ...)", L, -1);
  }
  return 0;
}

void TeraEdit::eval_whole(const Kernels& k, int j, int n, int first, int width,
                          TeraProc* proc) const {
  const int i = j - first;
  const int col = static_cast<int>(sectionStart[j]) - k.row_base;
  Word* const help = k.help;
  const int stride = k.stride;
  if (n > 1) {
    int levels = 0;
    const TeraLaneForm::Run* run = k.form ? k.form->run(j, k.lanes) : nullptr;
    TeraLaneRows lane;
    if (run) {
      for (int q = 0; q < k.query_len; ++q) k.lane_rows[q] = run->row(k.row_module[q]);
      lane = {k.lanes, k.lane_rows, j - run->first};
    }
    // The values go straight into the counter's columns.
    TeraColumns columns;
    if (proc->columns(i, n, &columns) == 0) {
      k.multi->run_sums(k.kernel, n, col, width, k.query_len, k.rows, k.batch, stride, &levels,
                        run ? &lane : nullptr, &columns);
      proc->columns_written(columns);
    }
    return;
  }
  const int w = k.kernel(col, width, k.query_len, k.rows, help, help + stride, help + 2 * stride,
                         help + 3 * stride);
  if (w < 0)
    (void)proc->diff_array(i, -w, help, help + stride, 0);
  else
    (void)proc->add_array(i, w, help);
}

uint32_t TeraEdit::reach_sections(const Kernels& k, int j, int n, int col, int width,
                                  const uint64_t* keep, const RunCounts* counted) const {
  const int most = k.reach[width];
  // Alone the bound reads the copy in position order, where the band of positions it looks at
  // is all it fetches. After the counts few lanes are left and the reads mostly end early, and
  // the groups it keeps are those the table reads next: the lane order the table reads.
  const TeraLaneForm::Run* run = !k.form ? nullptr
                                 : keep  ? k.form->run(j, k.lanes)
                                         : k.form->positions(j);
  for (int q = 0; run && q < k.query_len; ++q)
    if (!run->row(k.row_module[q])) run = nullptr;
  uint32_t alive = 0;
  if (!run) {
    for (int b = 0; b < n; ++b)
      if ((!keep || keep[b]) &&
          TeraTableau::edit_leven_reach(col + b * width, width, k.query_len, k.rows, most, k.trans,
                                        keep ? keep[b] : ~Word{0}))
        alive |= uint32_t{1} << b;
    return alive;
  }
  // Several sections per vector, groups aligned in the copy.
  const int lanes = k.lanes;
  uint64_t mask[8], kept[8];
  for (int b = 0; b < n;) {
    const int at = j - run->first + b;
    const int group = at / lanes * lanes;
    const int m = std::min(lanes - (at - group), n - b);
    // The group's lanes outside these sections are not asked about.
    bool asked = !keep;
    if (keep)
      for (int l = 0; l < lanes; ++l) {
        const int s = l - (at - group);
        kept[l] = s >= 0 && s < m ? keep[b + s] : 0;
        asked |= kept[l] != 0;
      }
    if (asked) {
      const int64_t start = run->lanes ? int64_t{group} * width : group;
      for (int q = 0; q < k.query_len; ++q) k.lane_rows[q] = run->row(k.row_module[q]) + start;
      // With the counts' lanes known ahead, the group read next is the next one they leave a
      // lane, seldom the neighbour.
      int64_t ahead = -1;
      if (counted && run->lanes) {
        const int past = j - counted->from + b - (at - group) + lanes;
        const int next = counted->from + counted->next(past);
        ahead =
            next < counted->to ? int64_t{(next - run->first) / lanes * lanes - group} * width : 0;
      }
      TeraTableau::edit_leven_reach_lanes(lanes, width, k.query_len, k.lane_rows,
                                          run->lanes ? run->lanes : run->stride, most, k.trans,
                                          mask, keep ? kept : nullptr, ahead);
      // A vector run costs the same however few of its blocks are needed: a group with one
      // section in reach runs whole.
      bool any = false;
      for (int l = at - group; l < lanes && l - (at - group) < m; ++l) any |= mask[l] != 0;
      if (any) alive |= ((uint32_t{1} << m) - 1) << b;
    }
    b += m;
  }
  return alive;
}

int TeraEdit::RunCounts::next(int i) const {
  const int n = to - from;
  if (i >= n) return n;
  size_t w = static_cast<size_t>(i) / 64;
  uint64_t bits = any[w] & (~uint64_t{0} << (i % 64));
  while (!bits) {
    if (++w == any.size()) return n;
    bits = any[w];
  }
  return static_cast<int>(w * 64) + __builtin_ctzll(bits);
}

void TeraEdit::eval_sections(const Kernels& k, int first, int last, int len_min, int len_max,
                             TeraProc* proc) const {
  Word* const help = k.help;
  const int stride = k.stride;
  // The single-length sections whose every slot holds an entry of the band: the kernel's
  // value of each lane is the value.
  auto whole = [&](int j) {
    const int length = wholeLength[j];
    return length > 0 && length >= len_min && length <= len_max;
  };
  // The counts of the run being walked, kept by the thread (a phonetic recall walks only
  // after this one).
  thread_local RunCounts counted;
  counted.from = counted.to = 0;
  auto count_run = [&](int from, int to, int width) {
    counted.from = from;
    counted.to = to;
    const size_t n = static_cast<size_t>(to - from);
    counted.masks.resize(n);
    counted.any.assign((n + 63) / 64, 0);
    static_assert(64 % kBatch == 0);
    for (int c = from; c < to; c += kBatch) {
      const int i = c - from;
      uint64_t* masks = counted.masks.data() + i;
      const int m = std::min(kBatch, to - c);
      TeraTableau::edit_leven_tally(width, k.query_len, k.tokens, k.times, k.once, k.twice, c, m,
                                    k.reach[width], masks);
      uint64_t any = 0;
      for (int b = 0; b < m; ++b) any |= uint64_t{masks[b] != 0} << b;
      counted.any[i / 64] |= any << (i % 64);
    }
  };
  for (int j = first; j < last;) {
    const int i = j - first;
    const int col = static_cast<int>(sectionStart[j]) - k.row_base;
    const int width = static_cast<int>(sectionStart[j + 1] - sectionStart[j]);
    if (whole(j)) {
      // Sections of one length lie side by side in the rows: up to kBatch of them go through
      // the kernel together, several per vector instruction where the processor has them.
      const int n = std::min({kBatch, last - j, wholeEnd[j] - j});
      // Sections with no lane in reach keep the zero columns a fresh counter starts with;
      // the others run in stretches of neighbours.
      uint32_t alive = (uint32_t{1} << n) - 1;
      if (k.reach && k.reach[width] <= kReachEdits && k.tokens > 0 && k.reach[width] >= 0) {
        // The counts first, over the whole run at once: one stream per token, which between
        // the positional bound's scattered reads was fetched far slower. A section they leave
        // no lane skips the positional bound's reads: the walk steps to the next with one.
        if (j < counted.from || j >= counted.to) count_run(j, std::min(last, wholeEnd[j]), width);
        const int at = j - counted.from;
        if (!counted.masks[at]) {
          j = counted.from + counted.next(at);
          continue;
        }
        alive = reach_sections(k, j, n, col, width, counted.masks.data() + at, &counted);
      } else if (k.reach && k.reach[width] <= kReachEdits) {
        alive = reach_sections(k, j, n, col, width);
      } else if (k.reach && k.reach[width] < TeraTableau::kMaxReach) {
        // Past a few edits the positional bound keeps nearly every section; the token counts
        // are two words a section and token, and leave most sections no lane. A vector run
        // costs the same however few of its blocks need it, so the groups of the lane order
        // run whole or not at all.
        uint64_t masks[kBatch];
        static_assert(kBatch <= TeraTableau::kMaxTally);
        TeraTableau::edit_leven_tally(width, k.query_len, k.tokens, k.times, k.once, k.twice, j, n,
                                      k.reach[width], masks);
        const int group = std::max(k.lanes, 1);
        const TeraLaneForm::Run* run = k.form ? k.form->run(j, k.lanes) : nullptr;
        uint32_t kept = 0;
        for (int b = 0; b < n; ++b) kept |= masks[b] ? uint32_t{1} << b : 0;
        // Of the lanes the counts leave, the positional bound then keeps only its own: each
        // bound alone never leaves out a lane within reach, so neither does the two together.
        // Block by block (no lane order) its reads cost more than the tables it spares where
        // most sections keep a lane.
        if (kept && run) kept = reach_sections(k, j, n, col, width, masks);
        alive = 0;
        for (int g = run ? -((j - run->first) % group) : 0; kept && g < n; g += group) {
          uint32_t here = 0;
          for (int b = std::max(g, 0); b < n && b < g + group; ++b) here |= uint32_t{1} << b;
          if (kept & here) alive |= here;
        }
      }
      for (int b = 0; b < n;) {
        if (!((alive >> b) & 1)) {
          ++b;
          continue;
        }
        int e = b + 1;
        while (e < n && ((alive >> e) & 1)) ++e;
        eval_whole(k, j + b, e - b, first, width, proc);
        b = e;
      }
      j += n;
      continue;
    }
    // A section of several lengths (compact), with empty slots or with lengths outside the
    // band: each length runs the kernel over its own positions only, so a shorter entry is
    // not compared with the words of longer ones; lanes of no run count 0.
    const Section lanes = section_lanes(j, len_min, len_max);
    int planes = 0;
    bool negative = false;
    std::memset(k.plus, 0, sizeof(Word) * 2 * static_cast<size_t>(stride));
    std::memset(k.minus, 0, sizeof(Word) * 2 * static_cast<size_t>(stride));
    for (const auto& [length, mask] : lanes) {
      if (k.reach && k.reach[length] < TeraTableau::kMaxReach &&
          !(TeraTableau::edit_leven_reach(col, length, k.query_len, k.rows, k.reach[length],
                                          k.trans) &
            mask))
        continue;
      const int w = k.kernel(col, length, k.query_len, k.rows, help, help + stride,
                             help + 2 * stride, help + 3 * stride);
      const int n = w < 0 ? -w : w;
      for (int b = 0; b < n; ++b) k.plus[b] |= help[b] & mask;
      if (w < 0) {
        negative = true;
        for (int b = 0; b < n; ++b) k.minus[b] |= help[stride + b] & mask;
      }
      planes = std::max(planes, n);
    }
    if (negative)
      (void)proc->diff_array(i, planes, k.plus, k.minus, 0);
    else
      (void)proc->add_array(i, planes, k.plus);
    ++j;
  }
}

// ---- exact and pattern lookups -----------------------------------------------------------

int TeraEdit::exact(TeraResult* result, const unsigned char* tokenstr, int options) const {
  TimerScope section("EXACT");
  if (!result || !tokenstr || !*tokenstr) return ACE_ERROR("tokenstr && *tokenstr", -1, -1);
  if (!stringHandle || !sortedEntries || numEntry == 0) return wildcard(result, tokenstr, options);
  const char* text = result->query_string;
  if (!text || !*text) return ACE_ERROR("result->query_string", -1, -1);
  AceAttach scratch;
  // Order of the stored entry in slot `s` against the query; an empty slot is smaller.
  auto order = [&](uint32_t s) {
    const unsigned char* tokens = tokens_of(s, &scratch);
    return tokens ? mapConfig.compare(tokens, text, true) : -1;
  };
  int64_t lo = 0, hi = static_cast<int64_t>(numEntry) - 1, found = -1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int c = order(sortedEntries[mid]);
    if (c == 0) {
      found = mid;
      break;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  if (found >= 0) {
    auto add = [&](int64_t at) {
      uint32_t slot = sortedEntries[at];
      TeraCand* cand = TeraCand::create_entry_cand(static_cast<int>(slot));
      cand->string = get_entry(slot, &result->arena.arena);
      result->add(255, cand);
    };
    if (result->accept(255)) add(found);
    for (int64_t at = found - 1; at >= 0 && result->accept(255) && order(sortedEntries[at]) == 0;
         --at)
      add(at);
    for (int64_t at = found + 1;
         at < numEntry && result->accept(255) && order(sortedEntries[at]) == 0; ++at)
      add(at);
  }
  if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
  if (!(options & TeraEval::DONT_RESOLVE) && infoHandle)
    if (result->resolve(infoHandle.get(), nullptr) < 0) return ACE_ERROR("result->resolve", -1, -1);
  return 0;
}

int TeraEdit::wildcard(TeraResult* result, const unsigned char* tokenstr, int options) const {
  TimerScope section("WILDCARD");
  if (!result || !tokenstr || !*tokenstr) return ACE_ERROR("tokenstr && *tokenstr", -1, -1);
  if (numSections <= 0) return filter_wildcard(result, tokenstr, options);
  const int query_len = TeraToken::alt_len(tokenstr);
  if (query_len < 0) return ACE_ERROR("TeraToken::alt_len(tokenstr)", query_len, -1);
  int d = 0;
  for (const unsigned char* p = tokenstr; *p; ++p) d += *p == TeraToken::kAnySeq;
  const int n = query_len - d;
  if (n <= 0 || n >= maxLength) return 0;
  const int first = lengthSum[n - 1] / 64;
  const int end_slot = d > 0 ? static_cast<int>(numEntry) : lengthSum[n];

  if (!aligned && stringHandle) {
    // Sections of a compact index mix lengths, and the kernel anchors a pattern's end at the
    // section's end: a shorter entry there would be missed. Its strings answer exactly.
    AceAttach scratch;
    const TeraTokenGlob glob(tokenstr);
    for (int slot = lengthSum[n - 1]; slot < end_slot && result->accept(255);
         ++slot, scratch.release()) {
      const unsigned char* tokens = tokens_of(static_cast<unsigned>(slot), &scratch);
      if (tokens && glob.match(tokens)) result->add(255, slot);
    }
  } else {
    const int last = d > 0 ? numSections : lengthSum[n] / 64;
    if (first >= last) return 0;
    const int from = static_cast<int>(sectionStart[first]);
    const int range = static_cast<int>(sectionStart[last]) - from;
    std::vector<Word> position(static_cast<size_t>(range) + 1, 0);
    for (int k = first; k < last; ++k) position[sectionStart[k] - from] = ~Word{0};
    position[range] = ~Word{0};
    TeraModuleCache cache;
    cache.moduleLen = range;
    cache.numModules = numCols;
    int nmod = 0, shift = 0;
    const Word** chains =
        cache.wildcard(bitModule.data(), position.data(), tokenstr, from, &nmod, &shift);
    if (!chains) return ACE_ERROR("cache.wildcard(bitModule, position, tokenstr, ...)", -1, -1);
    std::vector<Word> help(static_cast<size_t>(maxLength) + 2, 0);
    // A pattern of "?" and "*" alone sets every lane; only lanes holding an entry count.
    bool only_any = true;
    for (const unsigned char* p = tokenstr; *p; ++p)
      if (*p < TeraToken::kAnyOne) only_any = false;
    AceAttach scratch;
    for (int k = first; k < last; ++k) {
      const int words = static_cast<int>(sectionStart[k + 1] - sectionStart[k]);
      Word mask =
          TeraTableau::edit_wildcard(static_cast<int>(sectionStart[k]) - from, words - shift, nmod,
                                     chains, help.data() + help.size());
      if (only_any && mask) {
        Word occupied = 0;
        for (const TeraModule& m : bitModule) {
          if (!m.has_words()) continue;
          const Word* w = m.get(1, static_cast<int>(sectionStart[k]), &scratch);
          if (w) occupied |= w[0];
        }
        mask &= occupied;
        scratch.release();
      }
      for (; mask; mask &= mask - 1) {
        const int slot = 64 * k + __builtin_ctzll(mask);
        if (slot >= lengthSum[n - 1] && slot < end_slot) result->add(255, slot);
      }
    }
  }
  add_display_strings(result);
  return finish_recall(result, options);
}

// ---- segment recall ----------------------------------------------------------------------

int TeraEdit::segment(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int len_min,
                      int len_max, int options) const {
  if (!result) return kNoResult;
  const char* query = result->query_string;
  result->add_query(
      tera_make_query<TeraStandardQuery>(query, mode, model, &mapConfig, options & 0x1f), 0);
  AceAttach arena;
  const unsigned char* tokenstr =
      query ? mapConfig.convert(query, (options & TeraEval::NO_GLOB) != 0, &arena) : nullptr;
  if (!tokenstr || std::strlen(reinterpret_cast<const char*>(tokenstr)) <= 1) return 0;
  TeraEval::ModelFunc model_func = TeraEval::get_model_func(model, 0);
  if (!model_func) return ACE_ERROR("TeraEval::get_model_func(model, 0)", model, -1);
  if (numSections <= 0) return 0;
  const int query_len = TeraTableau::count_segments(tokenstr);
  if (query_len < 0) return ACE_ERROR("TeraTableau::count_segments(tokenstr)", query_len, -1);
  if (len_max < 1 || len_max > maxLength - 1) len_max = maxLength - 1;
  if (len_min < 1 || len_min > maxLength - 1) len_min = 1;
  const int min_value = result->min_value;
  TeraEval::limit_lengths(mode, model_func, query_len, min_value, len_min, len_max);
  if (len_max < 1) return 0;
  const int first = lengthSum[len_min - 1] / 64;
  const int last = (lengthSum[len_max] + 63) / 64;
  if (first >= last) return 0;

  const size_t bytes = std::strlen(reinterpret_cast<const char*>(tokenstr));
  std::vector<int> control(2 * bytes + 2, 0);
  TeraModuleCache cache;
  cache.moduleLen = static_cast<int>(sectionStart[last] - sectionStart[first]);
  cache.numModules = numCols;
  constexpr int kMaxSegment = 2;
  const Word** rows =
      cache.segments(bitModule.data(), tokenstr, static_cast<int>(sectionStart[first]),
                     control.data(), kMaxSegment);
  if (!rows) return ACE_ERROR("cache.segments(bitModule, tokenstr, ...)", -1, -1);
  using SegmentKernel = int (*)(int, int, const uint64_t* const*, const int*, uint64_t*, uint64_t*);
  SegmentKernel kernel = nullptr;
  const bool leading_gap = control[0] == -1;
  bool correction = false;
  switch (mode) {
    case TeraEval::LEVENSHTEIN:
      kernel = leading_gap ? TeraTableau::edit_suffix_segment : TeraTableau::edit_leven_segment;
      for (const int* c = control.data(); *c != -1; ++c)
        if (*c == 0) {
          correction = true;
          break;
        }
      break;
    case TeraEval::PREFIX:
      kernel = leading_gap ? TeraTableau::edit_factor_segment : TeraTableau::edit_prefix_segment;
      break;
    case TeraEval::SUFFIX:
      kernel = TeraTableau::edit_suffix_segment;
      break;
    case TeraEval::FACTOR:
      kernel = TeraTableau::edit_factor_segment;
      break;
    default:
      return 0;
  }
  const int* list = control.data();
  if (kernel == TeraTableau::edit_suffix_segment || kernel == TeraTableau::edit_factor_segment)
    while (*list == -1) ++list;
  const int max_add = std::max(static_cast<int>(maxLength), query_len);
  std::vector<Word> work(2 * static_cast<size_t>(max_add) + 2, 0);
  TeraProc proc(counter_bits(max_add), (last - first) * 64);
  proc.set(-1);
  {
    TimerScope timer("TERAEDIT_SECTION");
    for (int k = first; k < last; ++k) {
      const int words = static_cast<int>(sectionStart[k + 1] - sectionStart[k]);
      const int w = kernel(static_cast<int>(sectionStart[k] - sectionStart[first]), words, rows,
                           list, work.data(), work.data() + max_add + 1);
      if (w < 0) {
        const int c = correction && words > query_len ? words - query_len : 0;
        // Column k - first lies inside the counter made for these sections.
        (void)proc.diff_array(k - first, -w, work.data(), work.data() + max_add + 1, c);
      } else {
        (void)proc.add_array(k - first, w, work.data());
      }
    }
  }
  assert(!proc.overflowed());
  TimerScope timer("TERAEDIT_EVAL");
  if (proc.get_cands(lengthSum[len_min - 1] / 64 * 64, len_max, lengthSum, query_len, model_func, 0,
                     result, 0) < 0)
    return ACE_ERROR("proc.get_cands(...)", -1, -1);
  add_display_strings(result);
  return finish_recall(result, options);
}

// ---- candidates' strings, phonetics, aliases and ids -------------------------------------

void TeraEdit::add_display_strings(TeraResult* result) const {
  if (!stringHandle) return;
  // All strings in one block of the result's arena: sized in a first pass, written in a
  // second (the token strings of a plain table are read in place, a coded one decodes into
  // the scratch arena).
  AceAttach scratch;
  int64_t total = 0;
  auto each = [&](auto&& use) {
    for (TeraCand& c : result->writable_cands())
      if (c.is_unresolved() && !c.string && c.num >= 0) use(&c);
  };
  std::vector<const unsigned char*>& tokens = display_tokens();
  tokens.clear();
  each([&](TeraCand* c) {
    const unsigned char* t = tokens_of(static_cast<unsigned>(c->num), &scratch);
    tokens.push_back(t);
    total += t ? mapConfig.reverse_size(t) : 0;
  });
  if (total == 0) return;
  char* out = static_cast<char*>(result->arena.arena.alloc(total));
  size_t i = 0;
  each([&](TeraCand* c) {
    const unsigned char* t = tokens[i++];
    if (!t) return;
    const int64_t size = mapConfig.reverse_size(t);
    c->string = mapConfig.write_reverse(t, out);
    out += size;
  });
}

int TeraEdit::add_phonetics(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                            int min_value, int options, int orig_weight,
                            const TeraPhoneticBlend& blend, AceReporter* rep) const {
  TimerScope section("ADD_PHONETICS");
  char* code = phoneCoding->code(result->query_string, &result->arena.arena);
  if (!code) return 0;
  strcut(code, '|');
  TeraResult phonetic(code, min_value, result->num_cands, result->max_dist, nullptr);
  int rc = phoneEdit->recall(&phonetic, mode, model, 0, 0,
                             options & ~(TeraEval::DONT_RESOLVE | TeraEval::USE_SEGMENT),
                             orig_weight, rep);
  if (rc < 0) return ACE_ERROR("phoneEdit->recall(&phonetic, ...)", rc, -1);
  TeraStringHook hook = get_string_hook();
  if (result->add_phonetic(
          &phonetic, orig_weight,
          [&hook](uint32_t slot, AceAttach* arena) { return hook(slot, arena); }, &blend) < 0)
    return ACE_ERROR("result->add_phonetic(&phonetic, ...)", -1, -1);
  // The mix takes its own references; the replaced plain query stays alive inside it.
  if (result->query && phonetic.query)
    result->add_query(tera_make_query<TeraMixQuery>(result->query, phonetic.query, orig_weight,
                                                    phoneCoding.get(), blend),
                      1);
  return 0;
}

int TeraEdit::finish_recall(TeraResult* result, int options) const {
  if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
  if (!(options & TeraEval::DONT_RESOLVE) && infoHandle)
    if (result->resolve(infoHandle.get(), nullptr) < 0) return ACE_ERROR("result->resolve", -1, -1);
  return 0;
}

int TeraEdit::resolve(TeraResult* result) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  if (!infoHandle) return 0;
  return result->resolve(infoHandle.get(), nullptr);
}

int TeraEdit::is_equiv(const char* str, unsigned slot) const {
  if (!str || slot >= numEntry) return 0;
  AceAttach arena;
  if (stringHandle) {
    const char* entry = get_entry(slot, &arena);
    return entry && *entry && mapConfig.compare(entry, str, true) == 0 ? 1 : 0;
  }
  if (numSections <= 0) return 0;
  const unsigned char* tokens = mapConfig.convert(str, true, &arena);
  if (!tokens) return 0;
  const uint32_t base = sectionStart[slot / 64];
  const int words = static_cast<int>(sectionStart[slot / 64 + 1] - base);
  int length = 0;
  while (length < maxLength - 1 && lengthSum[length] <= static_cast<int>(slot)) ++length;
  int position = 0;
  const Word bit = Word{1} << (slot % 64);
  for (const unsigned char* p = tokens; *p; ++p, ++position) {
    if (position >= length || position >= words || *p >= numCols) return 0;
    const Word* w = bitModule[*p].has_words()
                        ? bitModule[*p].get(1, static_cast<int>(base) + position, &arena)
                        : nullptr;
    if (!w || !(w[0] & bit)) return 0;
  }
  return position == length ? 1 : 0;
}

TeraQuery* TeraEdit::get_query(const char* str, TeraEval::Mode mode, TeraEval::Model model,
                               int options, int weight) const {
  TeraQueryRef plain =
      tera_make_query<TeraStandardQuery>(str, mode, model, &mapConfig, options & 0x1f);
  if (!phoneEdit || !phoneCoding) return plain.release();
  AceAttach arena;
  char* code = str ? phoneCoding->code(str, &arena) : nullptr;
  TeraQueryRef phonetic =
      tera_make_query<TeraStandardQuery>(code, mode, model, &mapConfig, options & 0x1f);
  // The mix takes a reference on each; the handles drop the creator's.
  return tera_make_query<TeraMixQuery>(plain.get(), phonetic.get(), weight, phoneCoding.get())
      .release();
}

void TeraEdit::map_selected_result(TeraResult* result, const int* selected) {
  if (!result || !selected) return;
  for (TeraCand& c : result->writable_cands())
    if (c.is_unresolved() && c.num >= 0) c.num = selected[c.num / 64] * 64 + c.num % 64;
}
