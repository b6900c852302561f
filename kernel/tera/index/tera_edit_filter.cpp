// The filtered branches of the edit index: the build of its pre-filter (with the clustering of
// the slots), the evaluation of the blocks the filter marks, and the pattern lookup through the
// filter. A filtered index keeps no bit modules; block re-evaluation rebuilds the rows of the
// marked strings from the string table.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <numeric>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/bits/tera_cluster.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_common.h"
#include "kernel/tera/index/tera_edit_recall.h"
#include "kernel/tera/index/tera_edit_reeval.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_token_glob.h"

namespace {

using Word = TeraModule::Word;

// Filter lanes of a length class of `slots` slots: blocks of 2^log slots, whole sections.
int lanes_of(int slots, int log) {
  const int blocks = (slots + (1 << log) - 1) >> log;
  return (blocks + 63) / 64 * 64;
}

// Kernels whose value may pass the entry's length (BIPOS, SUBSET, BLOCK, BISEQ): their
// candidates are read out one length at a time, as the unfiltered evaluation does, because the
// read-out takes a value's length class from the value.
bool read_out_per_length(int mode) {
  return mode == TeraEval::BIPOS || mode == TeraEval::SUBSET || mode == TeraEval::BLOCK ||
         mode == TeraEval::BISEQ;
}

}  // namespace

// ---- build -------------------------------------------------------------------------------

int TeraEdit::filter_refine(const void** infos, const unsigned char** entryOrder, int fine,
                            int stages, AceReporter* rep, const TeraClassDone* done) {
  return tera_filter_refine(lengthSum.get(), maxLength, infos, entryOrder,
                            static_cast<int>(filterLog), fine, numCols, stages, rep, nullptr, done);
}

int TeraEdit::filter_prepare(int* blocks, int log) {
  filterEdit = std::make_unique<TeraFilter>();
  if (!blocks || maxLength < 1) return 0;
  int sum = 0;
  blocks[0] = 0;
  for (int L = 1; L < maxLength; ++L) {
    blocks[L] = lanes_of(lengthSum[L] - lengthSum[L - 1], log);
    sum += blocks[L];
  }
  return sum;
}

int TeraEdit::build_filter(BulkArg* bulk, int fine, AceReporter* rep, std::vector<uint32_t>* from) {
  AceReporter* out = AceReporter::of(rep);
  out->pset(50, "Refining");
  // The clustering moves one opaque pointer with every entry: the slot it came from, so that
  // the entry's source string and tree cell follow it.
  std::vector<uint32_t> origin(numEntry);
  std::iota(origin.begin(), origin.end(), 0u);
  std::vector<const void*> infos(numEntry, nullptr);
  for (uint32_t s = 0; s < numEntry; ++s)
    if (bulk->entryOrder[s]) infos[s] = &origin[s];
  // Modules only for the codes the entries hold (a map may have many more): every byte of a
  // token string, set markers included, is at most a token.
  bool used[256] = {};
  for (const unsigned char* t : bulk->entryOrder)
    if (t)
      for (; *t; ++t) used[*t] = true;
  std::vector<int> blocks(static_cast<size_t>(std::max<int32_t>(maxLength, 1)), 0);
  const int lanes = filter_prepare(blocks.data(), static_cast<int>(filterLog));
  if (filterEdit->lay_out(blocks.data(), lanes, maxLength, numCols, used) < 0)
    return ACE_ERROR("filterEdit->lay_out(blocks, lanes, maxLength, numCols)", lanes, -1);

  // A build that has no normal texts yet makes them later from the moved token strings.
  const bool texts = bulk->origStrings.size() == numEntry;
  std::vector<const char*> strings(texts ? numEntry : 0, nullptr);
  std::vector<AceBulk::List**> cells(numEntry, nullptr);
  std::vector<uint32_t> moved(numEntry, kNoSlot);
  // A clustered class takes its texts and cells to their new slots and fills its filter lanes
  // on the thread that clustered it, while other threads still cluster theirs: a class owns
  // its slots and its filter sections.
  std::vector<char> finished(static_cast<size_t>(std::max<int32_t>(maxLength, 1)), 0);
  std::atomic<bool> failed{false};
  const int log = static_cast<int>(filterLog);
  const TeraClassDone done = [&](int L) {
    if (L < 1 || L >= maxLength || finished[L]) return;
    finished[L] = 1;
    for (int s = lengthSum[L - 1]; s < lengthSum[L]; ++s) {
      if (!infos[s]) continue;
      moved[s] = *static_cast<const uint32_t*>(infos[s]);
      if (texts) strings[s] = bulk->origStrings[moved[s]];
      cells[s] = bulk->cells[moved[s]];
    }
    if (filterEdit->fill_class(L, bulk->entryOrder.data(), log, lengthSum.get()) < 0) failed = true;
  };
  out->pset(50, "Refining");
  filter_refine(infos.data(), bulk->entryOrder.data(), fine, 7, rep, &done);
  // The slots of length 0 are never clustered; a class the clustering did not hand back (none,
  // unless it stopped early) is taken as it stands.
  for (int s = 0; s < lengthSum[0]; ++s) {
    if (!infos[s]) continue;
    moved[s] = static_cast<uint32_t>(s);
    if (texts) strings[s] = bulk->origStrings[s];
    cells[s] = bulk->cells[s];
  }
  for (int L = 1; L < maxLength; ++L) done(L);
  if (failed) return ACE_ERROR("filterEdit->fill_class(L, entryOrder, ...)", -1, -1);
  bulk->origStrings.swap(strings);
  bulk->cells.swap(cells);
  if (from) from->swap(moved);
  out->pset(95, "Filling Bits");
  filterEdit->finish();
  moduleLength = 0;
  return 0;
}

int TeraEdit::check_filter() const {
  if (!filterEdit) return ACE_ERROR("filterEdit", -1, -1);
  if (filterEdit->classes() != maxLength || filterEdit->modules() > numCols ||
      filterEdit->offset(0) != 0)
    return ACE_ERROR("filter classes == maxLength", filterEdit->classes(), -1);
  // Block arithmetic of the recalls relies on the lanes the slots give.
  for (int L = 1; L < maxLength; ++L)
    if (filterEdit->offset(L) - filterEdit->offset(L - 1) !=
        lanes_of(lengthSum[L] - lengthSum[L - 1], static_cast<int>(filterLog)))
      return ACE_ERROR("filter lanes of a length == its blocks", L, -1);
  // The recalls read a filter block's strings as whole blocks of the string table.
  const uint32_t block = 1u << std::min(static_cast<int>(filterLog), TeraIndex::kMaxShift);
  if (!stringHandle || stringHandle->blockSize != block)
    return ACE_ERROR("stringHandle->blockSize == filter block size", static_cast<int>(filterLog),
                     -1);
  return 0;
}

int TeraEdit::write_filter(const char* path) const {
  return filterEdit ? filterEdit->write(path, &mapConfig) : 0;
}

// ---- blocks ------------------------------------------------------------------------------

int TeraEdit::add_block(EditReeval* reeval, int slot) const {
  if (!reeval || slot < 0) return ACE_ERROR("reeval && slot >= 0", slot, -1);
  const int size = 1 << filterLog;
  if (numSections > 0)
    return reeval->add_block(bitModule.data(), static_cast<int>(sectionStart[slot / 64]), slot % 64,
                             size, numCols);
  if (!stringHandle) return ACE_ERROR("stringHandle", -1, -1);
  AceAttach arena;
  std::vector<const char*> strings(static_cast<size_t>(size), nullptr);
  if (stringHandle->get_block(static_cast<uint32_t>(slot), strings.data(), size, &arena) < 0)
    return ACE_ERROR("stringHandle->get_block(slot, strings, size)", slot, -1);
  return reeval->add_token_block(reinterpret_cast<const unsigned char* const*>(strings.data()),
                                 size);
}

namespace {

// The marked blocks of one length: the first slot of every block whose filter lane is set.
// `marks` holds the words of the lengths from `len_min` on.
template <class F>
void for_marked_blocks(const TeraFilter& filter, const int32_t* lengthSum, int log,
                       const Word* marks, int len_min, int L, F&& f) {
  const int base = filter.first_section(L) - filter.first_section(len_min);
  for (int q = 0; q < filter.num_sections(L); ++q)
    for (Word w = marks[base + q]; w; w &= w - 1) {
      const int64_t start = lengthSum[L - 1] + ((64LL * q + __builtin_ctzll(w)) << log);
      if (start >= lengthSum[L]) break;
      f(static_cast<int>(start));
    }
}

}  // namespace

int TeraEdit::slim_eval(const unsigned char* tokenstr, int query_len, const EvalOptions& eval,
                        TeraResult* result, AceReporter* rep) const {
  const TeraEval::Mode mode = eval.mode;
  const int options = eval.options, bits = eval.bits, min_value = eval.min_value;
  const int len_min = eval.len_min, len_max = eval.len_max, max_add = eval.max_add;
  TimerScope section("slim_eval");
  if (!filterEdit) return ACE_ERROR("filterEdit", -1, -1);
  if (!stringHandle) return ACE_ERROR("stringHandle", -1, -1);
  TeraTableau::Kernel kernel = nullptr;
  TeraEval::ModelFunc model_func = nullptr;
  const int num_help =
      tera_edit::recall_kernel(mode, options, eval.model, &kernel, &model_func, rep);
  if (num_help < 0) return -1;
  if (len_min < 1 || len_max >= maxLength || len_min > len_max) return 0;
  EditReeval reeval(kernel, len_max, tokenstr, max_add, 0);
  if (!reeval.ok()) return ACE_ERROR("EditReeval(kernel, len_max, tokenstr)", -1, -1);
  AceAttach arena;
  const Word* marks = filterEdit->recall(tokenstr, bits, model_func, min_value, len_min, len_max,
                                         num_help, kernel, &arena);
  if (!marks) return ACE_ERROR("marks = filterEdit->recall(tokenstr, ...)", -1, -1);

  TimerScope reevaluation("EDIT_REEVAL");
  const int log = static_cast<int>(filterLog);
  const int size = 1 << log;
  const int per_section = 64 / size;
  const int lanes = (lengthSum[len_max] - lengthSum[len_min - 1] / 64 * 64 + 63) / 64 * 64;
  std::vector<int> mapped_sums(static_cast<size_t>(len_max) + 1, 0);
  std::vector<uint32_t> blocks(static_cast<size_t>(lanes / size) + 1, 0);
  std::vector<const char*> strings(static_cast<size_t>(size), nullptr);
  std::vector<const Word*> rows(static_cast<size_t>(std::max(query_len, 1)), nullptr);
  const bool per_length = read_out_per_length(mode);
  TeraProc all(bits, std::max(lanes, 64));
  all.set(-1);
  std::unique_ptr<TeraProc> one;
  TeraProc* proc = &all;
  int m = 0;      // next compacted column
  int m0 = 0;     // first column of the current length
  int taken = 0;  // blocks in the current section
  Word occupied = 0;
  int length = 0;
  int failed = 0;
  // Runs the kernel over the collected section; lanes without a string count 0.
  auto finish = [&]() {
    if (reeval.total <= 0) return;
    reeval.finish_section();
    for (int i = 0; i < query_len; ++i) rows[i] = reeval.query_row(i);
    Word* plus = reeval.work(0);
    Word* minus = reeval.work(1);
    const int r = reeval.kernel(0, length, query_len, rows.data(), plus, minus, reeval.work(2),
                                reeval.work(3));
    const int n = r < 0 ? -r : r;
    for (int b = 0; b < n; ++b) plus[b] &= occupied;
    const int rc =
        r < 0 ? proc->diff_array(m - m0, n, plus, minus, 0) : proc->add_array(m - m0, n, plus);
    if (rc < 0) failed = 1;
    ++m;
    taken = 0;
    occupied = 0;
    if (reeval.clean(length) < 0) failed = 1;
  };
  for (int L = len_min; L <= len_max && !failed; ++L) {
    length = L;
    m0 = per_length ? m : 0;
    if (per_length) {
      const int slots = (lengthSum[L] - lengthSum[L - 1] + 63) / 64 * 64;
      if (slots == 0) continue;
      one = std::make_unique<TeraProc>(bits, slots);
      one->set(-1);
      proc = one.get();
    }
    if (reeval.clean(L) < 0) failed = 1;
    for_marked_blocks(*filterEdit, lengthSum.get(), log, marks, len_min, L, [&](int start) {
      AceAttach scratch;
      std::fill(strings.begin(), strings.end(), nullptr);
      if (stringHandle->get_block(static_cast<uint32_t>(start), strings.data(), size, &scratch) <
          0) {
        // A block whose strings cannot be read is left out.
        ace_error(__FILE__, __LINE__, "stringHandle->get_block(start, strings, size)", start, -1);
        return;
      }
      for (int k = 0; k < size; ++k) {
        // Slots of the next length that share the block are no entries of this one.
        if (start + k >= lengthSum[L]) strings[k] = nullptr;
        if (strings[k] && *strings[k]) occupied |= Word{1} << (taken * size + k);
      }
      if (reeval.add_token_block(reinterpret_cast<const unsigned char* const*>(strings.data()),
                                 size) < 0)
        failed = 1;
      blocks[static_cast<size_t>(m) * per_section + taken] = static_cast<uint32_t>(start);
      if (++taken == per_section) finish();
    });
    finish();
    mapped_sums[L] = 64 * m;
    if (per_length && m > m0) {
      // Only this length in reach: the classes below it end where its columns start.
      std::vector<int> classes(static_cast<size_t>(L) + 1, 64 * m0);
      classes[L] = 64 * m;
      one->reduce(64 * (m - m0));
      assert(!one->overflowed());
      if (one->get_cands(64 * m0, L, classes.data(), query_len, model_func, mode == TeraEval::BISEQ,
                         result, 0) < 0)
        return ACE_ERROR("one->get_cands(64 * m0, L, ...)", L, -1);
    }
  }
  if (failed) return ACE_ERROR("proc->add_array(column, ...)", -1, -1);
  if (!per_length && m > 0) {
    all.reduce(mapped_sums[len_max]);
    assert(!all.overflowed());
    if (all.get_cands(0, len_max, mapped_sums.data(), query_len, model_func,
                      mode == TeraEval::BISEQ, result, 0) < 0)
      return ACE_ERROR("all.get_cands(0, len_max, mapped_sums, ...)", -1, -1);
  }
  if (EditReeval::map_block_result(result, blocks.data(), log) < 0)
    return ACE_ERROR("EditReeval::map_block_result(result, blocks, filterLog)", -1, -1);
  return 0;
}

int TeraEdit::reeval_marks(const uint64_t* marks, int len_min, int len_max,
                           TeraResult* result) const {
  if (!marks || !result || !result->query || !filterEdit || !stringHandle) return 0;
  len_min = std::max(len_min, 1);
  len_max = std::min(len_max, maxLength - 1);
  AceAttach scratch;
  for (int L = len_max; L >= len_min; --L)
    for_marked_blocks(*filterEdit, lengthSum.get(), static_cast<int>(filterLog), marks, len_min, L,
                      [&](int start) {
                        const int end = std::min(start + (1 << filterLog), lengthSum[L]);
                        for (int slot = start; slot < end; ++slot, scratch.release()) {
                          const char* text = get_entry(static_cast<unsigned>(slot), &scratch);
                          if (!text || !*text) continue;
                          const int q = result->query->compare(text);
                          if (result->accept(q)) result->add(q, slot);
                        }
                      });
  return 0;
}

int TeraEdit::filter_wildcard(TeraResult* result, const unsigned char* tokenstr,
                              int options) const {
  if (!filterEdit) return ACE_ERROR("filterEdit", -1, -1);
  if (!stringHandle) return ACE_ERROR("stringHandle", -1, -1);
  if (TeraToken::alt_len(tokenstr) < 0) return ACE_ERROR("TeraToken::alt_len(tokenstr)", -1, -1);
  AceAttach arena;
  int len_min = 0, len_max = 0;
  const Word* marks = filterEdit->wildcard(tokenstr, &arena, &len_min, &len_max);
  if (marks) {
    // Marked strings answer as the unfiltered lookup does: 255 when they match the pattern
    // itself (a one-token recall hands a wrapped pattern that its query object does not hold).
    AceAttach scratch;
    const TeraTokenGlob glob(tokenstr);
    for (int L = len_min; L <= len_max; ++L)
      for_marked_blocks(*filterEdit, lengthSum.get(), static_cast<int>(filterLog), marks, len_min,
                        L, [&](int start) {
                          const int end = std::min(start + (1 << filterLog), lengthSum[L]);
                          for (int slot = start; slot < end; ++slot, scratch.release()) {
                            const unsigned char* tokens =
                                tokens_of(static_cast<unsigned>(slot), &scratch);
                            if (tokens && glob.match(tokens) && result->accept(255))
                              result->add(255, slot);
                          }
                        });
  }
  add_display_strings(result);
  return finish_recall(result, options);
}
