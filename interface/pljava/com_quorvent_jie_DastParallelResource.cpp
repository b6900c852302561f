// Natives of com/quorvent/jie/DastParallelResource: the worker and part counts of builds and
// evaluations and the two parallel switches, process-wide. All static rows of the jie_rows.h
// table; the life cycle comes from the class table (no native hands out such an object).

#include "com_quorvent_jie_DastParallelResource.h"

#include "interface/pljava/jie_rows.h"
#include "kernel/dast/frame/dast_parallel.h"

extern "C" int jie_load_DastParallelResource_module() {
  return 0;
}

using Parallel = DastParallelResource;

// clang-format off
#define JIE_PARALLEL_ROWS(X)                                                                     \
  X(DastParallelResource, setNumBuildWorker, jint, (jint num), jie_checked,                     \
    Parallel::set_build_worker_threads(num))                                                    \
  X(DastParallelResource, getNumBuildWorker, jint, (), jie_checked,                             \
    Parallel::get_build_worker_threads())                                                       \
  X(DastParallelResource, setMultifieldCollectParts, jint, (jint num), jie_checked,             \
    Parallel::set_multifield_collect_parts(num))                                                \
  X(DastParallelResource, getMultifieldCollectParts, jint, (), jie_checked,                     \
    Parallel::get_multifield_collect_parts())                                                   \
  X(DastParallelResource, setMultifieldEvalParts, jint, (jint num), jie_checked,                \
    Parallel::set_multifield_eval_parts(num))                                                   \
  X(DastParallelResource, getMultifieldEvalParts, jint, (), jie_checked,                        \
    Parallel::get_multifield_eval_parts())                                                      \
  X(DastParallelResource, setFlexFormCollectParts, jint, (jint num), jie_checked,               \
    Parallel::set_flexform_collect_parts(num))                                                  \
  X(DastParallelResource, getFlexFormCollectParts, jint, (), jie_checked,                       \
    Parallel::get_flexform_collect_parts())                                                     \
  X(DastParallelResource, setFlexFormEvalParts, jint, (jint num), jie_checked,                  \
    Parallel::set_flexform_eval_parts(num))                                                     \
  X(DastParallelResource, getFlexFormEvalParts, jint, (), jie_checked,                          \
    Parallel::get_flexform_eval_parts())                                                        \
  X(DastParallelResource, setSingleFieldParallel, jint, (jint state), jie_checked,              \
    Parallel::set_single_field_parallel(state))                                                 \
  X(DastParallelResource, getSingleFieldParallel, jint, (), jie_checked,                        \
    Parallel::get_single_field_parallel())                                                      \
  X(DastParallelResource, setFlexRegionParallel, jint, (jint state), jie_checked,               \
    Parallel::set_flex_region_parallel(state))                                                  \
  X(DastParallelResource, getFlexRegionParallel, jint, (), jie_checked,                         \
    Parallel::get_flex_region_parallel())
// clang-format on

JIE_PARALLEL_ROWS(JIE_STATIC_ROW_NATIVE)
