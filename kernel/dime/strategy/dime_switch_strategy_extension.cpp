/*
 * Adds live patterns and live record biases to a built strategy through two optional structures
 * over the same memory, either of which may be absent. After construction, create or load must
 * succeed before the other calls are used. Appending then goes through the two add methods, recall
 * merges live patterns into a caller's result, and the snapshot calls are passed on to the pattern
 * index alone.
 */
#include "kernel/dime/strategy/dime_switch_strategy_extension.h"

#include <algorithm>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"

// Members initialise in declaration order, so mapMem is filled last and the two structures are
// built from the parameter instead.
DimeSwitchStrategyExtension::DimeSwitchStrategyExtension(AceFileMapMem* mem,
                                                         const TeraMap* pattern_map,
                                                         bool has_pattern_index, uint32_t first,
                                                         bool use_bias)
    : first_base_id(first),
      patternEdit(has_pattern_index
                      ? std::make_unique<TeraInstEdit>(mem, pattern_map, first, nullptr)
                      : nullptr),
      biasByBaseId(use_bias ? std::make_unique<AceFileMapArray<unsigned char>>(mem, kBlock, 0)
                            : nullptr),
      mapMem(mem) {}

DimeSwitchStrategyExtension::~DimeSwitchStrategyExtension() = default;

int DimeSwitchStrategyExtension::create() {
  if (patternEdit && patternEdit->ext_create() != 0)
    return ACE_ERROR("patternEdit->ext_create()", -1, -1);
  if (biasByBaseId && biasByBaseId->create() != 0)
    return ACE_ERROR("biasByBaseId->create()", -1, -1);
  return 0;
}

int DimeSwitchStrategyExtension::load() {
  if (patternEdit && patternEdit->ext_load() != 0)
    return ACE_ERROR("patternEdit->ext_load()", -1, -1);
  if (biasByBaseId && biasByBaseId->load() != 0) return ACE_ERROR("biasByBaseId->load()", -1, -1);
  return 0;
}

int DimeSwitchStrategyExtension::add_pattern(const char* pattern, int d) {
  if (!patternEdit) return ACE_ERROR("patternEdit != nullptr", -1, -1);
  if (!mapMem || !mapMem->holds_writer_lock())
    return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  // Shifting a 32-bit one by 32 or more is undefined, hence the upper bound; d = 31 still gives
  // the top bit.
  if (!pattern || d < 0 || d >= 32) return ACE_ERROR("pattern && 0 <= d < 32", d, -1);
  if (patternEdit->append_entry(1u << d, pattern) == TeraInstEdit::kNone)
    return ACE_ERROR("patternEdit->append_entry(1 << d, pattern)", -1, -1);
  return 0;
}

int DimeSwitchStrategyExtension::add_bias(uint32_t info, long long category) {
  // Without a bias array the call succeeds before the lock is looked at, so callers need not ask
  // whether biases are kept.
  if (!biasByBaseId) return 0;
  if (!mapMem || !mapMem->holds_writer_lock())
    return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  // The subtraction below is unsigned and would wrap to a huge index for a smaller record; with
  // first_base_id 500, record 503 lands at index 3.
  if (info < first_base_id) return ACE_ERROR("info >= first_base_id", -1, -1);
  const auto bias =
      static_cast<unsigned char>(category <= 0 ? 0 : std::min<long long>(category, 255));
  // The element first, then the count that publishes it, raised only upward.
  if (biasByBaseId->set(info - first_base_id, bias) != 0)
    return ACE_ERROR("biasByBaseId->set(info - first_base_id, bias)", -1, -1);
  return 0;
}

int DimeSwitchStrategyExtension::get_bias_value(uint32_t info) {
  if (!biasByBaseId || info < first_base_id) return 0;
  return biasByBaseId->get(info - first_base_id);
}

int DimeSwitchStrategyExtension::pattern_recall(TeraResult* result, int mode, int model,
                                                AceReporter* rep) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  if (!patternEdit) return 0;
  // Recall fills a result of its own, so when it fails no live candidate has reached the caller's.
  TeraResult live(result->query_string, *result);
  if (patternEdit->recall(&live, static_cast<TeraEval::Mode>(mode),
                          static_cast<TeraEval::Model>(model), kTranspose, kPhoneticWeight,
                          AceReporter::of(rep)) < 0)
    return ACE_ERROR("patternEdit->recall(&inst_result, mode, model, TRANSPOSE, 100, rep)", -1, -1);
  if (result->add_cands_from(&live) < 0)
    return ACE_ERROR("result->add_cands_from(&inst_result)", -1, -1);
  // live ends with this call, so its memory goes to the caller's result, whose new candidates may
  // still point into it.
  result->arena.merge(&live.arena);
  return 0;
}

uint32_t DimeSwitchStrategyExtension::snapshot_len() const {
  return patternEdit ? patternEdit->snapshot_len() : 0;
}

int DimeSwitchStrategyExtension::create_snapshot(SnapshotIter* iter) const {
  return patternEdit ? patternEdit->create_snapshot(iter) : 0;
}

int DimeSwitchStrategyExtension::activate_snapshot(SnapshotIter* iter) {
  return patternEdit ? patternEdit->activate_snapshot(iter) : 0;
}

int DimeSwitchStrategyExtension::release_snapshot() {
  if (patternEdit && patternEdit->release_snapshot() < 0)
    return ACE_ERROR("patternEdit->release_snapshot()", -1, -1);
  return 0;
}

int DimeSwitchStrategyExtension::clean_snapshot(SnapshotIter* iter) {
  return patternEdit ? patternEdit->clean_snapshot(iter) : 0;
}
