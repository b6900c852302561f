/*
 * Keeps the process-wide parallelism settings in one static array of atomics, which the public
 * setters and getters reach by index through a few helpers. Part counts are clamped on the way in,
 * while the effect of the flex-region switch is applied on the way out, so the order of the setter
 * calls does not matter.
 */
#include "kernel/dast/frame/dast_parallel.h"

#include <algorithm>
#include <atomic>

namespace {

// The initial values are matched by position: the five part counts start at 1 and the two switches
// at 0.
enum Setting {
  kBuildWorkers,
  kMultifieldCollect,
  kMultifieldEval,
  kFlexformCollect,
  kFlexformEval,
  kSingleField,
  kFlexRegion,
  kSettings
};

// Constant-initialised, so a static initialiser elsewhere may already read them.
std::atomic<int> settings[kSettings] = {1, 1, 1, 1, 1, 0, 0};

int load(Setting s) {
  return settings[s].load(std::memory_order_relaxed);
}

int store(Setting s, int value) {
  settings[s].store(value, std::memory_order_relaxed);
  return value;
}

int store_parts(Setting s, int n) {
  // Out-of-range requests are adjusted, not refused: 0 gives 1 and 100 gives 64.
  return store(s, std::clamp(n, 1, DastParallelResource::kMostParts));
}

int flexform(Setting s) {
  // The stored count is not touched: after setting 8, a switch of 2 makes this read 1, and a
  // switch of 0 brings back 8.
  return load(kFlexRegion) > 1 ? 1 : load(s);
}

}  // namespace

int DastParallelResource::set_build_worker_threads(int n) {
  return store_parts(kBuildWorkers, n);
}
int DastParallelResource::set_multifield_collect_parts(int n) {
  return store_parts(kMultifieldCollect, n);
}
int DastParallelResource::set_multifield_eval_parts(int n) {
  return store_parts(kMultifieldEval, n);
}
int DastParallelResource::set_flexform_collect_parts(int n) {
  return store_parts(kFlexformCollect, n);
}
int DastParallelResource::set_flexform_eval_parts(int n) {
  return store_parts(kFlexformEval, n);
}
int DastParallelResource::get_build_worker_threads() {
  return load(kBuildWorkers);
}
int DastParallelResource::get_multifield_collect_parts() {
  return load(kMultifieldCollect);
}
int DastParallelResource::get_multifield_eval_parts() {
  return load(kMultifieldEval);
}
int DastParallelResource::get_flexform_collect_parts() {
  return flexform(kFlexformCollect);
}
int DastParallelResource::get_flexform_eval_parts() {
  return flexform(kFlexformEval);
}
int DastParallelResource::set_single_field_parallel(int value) {
  return store(kSingleField, value);
}
int DastParallelResource::set_flex_region_parallel(int value) {
  // Not clamped, and only values above 1 change what the flexform getters return.
  return store(kFlexRegion, value);
}
int DastParallelResource::get_single_field_parallel() {
  return load(kSingleField);
}
int DastParallelResource::get_flex_region_parallel() {
  return load(kFlexRegion);
}
