#pragma once
// The table of kernel classes wrapped for Java, one row each: the Java class (under
// com/quorvent/jie/), the kernel type and how an owned object is deleted (jie_delete for the
// virtual or plain destructor, jie_kernel_delete for objects of the kernel allocator,
// jie_release for reference-counted ones). The deletion follows how the kernel allocates the
// type: results, scan graphs and words come from `new`, candidates and their groups from the
// kernel allocator; of a session result, the result and a record come from `new`, while the
// stand-alone status entries and candidates that natives make come from the kernel allocator
// (suggestions are only handed out inside their result). Each row gives the class its JieClass
// traits, jie_convert_type_jobject, buffer_to_wrap where it is persisted, and the natives destroy
// and copyInstance (defined in jie_classes.cpp against the generated headers of every row's class,
// which the build lists from this table; native files of the class do not repeat them).
//
// A class joins the table when its kernel type exists: scripts/check_jie_classes.py fails on a
// wrapped kernel class without its row or its Java class, and the VM test walks every row
// (creation, copy, both kinds of destroy; persisted ones through a Java byte array).

#include <jni.h>

#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_alias.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/jie/jie_generation.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_result_lists.h"
#include "support/jie/jie_wrap.h"

#define JIE_WRAPPED_CLASSES(X)                                  \
  X(AceReporter, AceReporter, jie_delete_reporter)              \
  X(DareFlexConfig, DareFlexConfig, jie_delete)                 \
  X(DastAliasGenResult, DastAliasGenResult, jie_delete)         \
  X(DastBase, DastBase, jie_release)                            \
  X(DastCandidate, DastCandidate, jie_kernel_delete)            \
  X(DastCombination, DastCombination, jie_delete)               \
  X(DastParallelResource, DastParallelResource, jie_delete)     \
  X(DastRecord, DastRecord, jie_delete)                         \
  X(DastResult, DastResult, jie_delete_session_result)          \
  X(DastSession, DastSession, jie_delete_session)               \
  X(DastStatus, DastStatus, jie_kernel_delete)                  \
  X(DastSuggestion, DastSuggestion, jie_kernel_delete)          \
  X(DastTeaser, TeraTeaser, jie_delete)                         \
  X(DastWrapAliasGenerator, DastWrapAliasGenerator, jie_delete) \
  X(TeraAuto, TeraAuto, jie_delete)                             \
  X(TeraEdit, TeraEdit, jie_delete)                             \
  X(TeraEval, TeraEval, jie_delete)                             \
  X(TeraIndex, TeraIndex, jie_delete)                           \
  X(TeraMap, TeraMap, jie_delete)                               \
  X(TeraMapConfig, TeraMapConfig, jie_delete)                   \
  X(TeraMulti, TeraMulti, jie_delete)                           \
  X(TeraMultiAlias, TeraMultiAlias, jie_delete)                 \
  X(TeraResult, TeraResult, jie_delete_result)                  \
  X(TeraCandGroup, TeraCandGroup, jie_kernel_delete)            \
  X(TeraCand, TeraCand, jie_kernel_delete)                      \
  X(TeraScanEdge, TeraScanGraph::Edge, jie_delete_edge_list)    \
  X(TeraScanNode, TeraScanGraph::Node, jie_delete)              \
  X(TeraScanGraph, TeraScanGraph, jie_delete_graph)             \
  X(TeraStandardQuery, TeraStandardQuery, jie_delete)           \
  X(TeraTransform, TeraTransform, jie_delete)                   \
  X(TeraWord, TeraWord, jie_delete)                             \
  X(TeraWords, TeraWords, jie_delete)                           \
  X(WriteFileCache, WriteFileCache, jie_delete)

// The persisted classes among them (kernel type derived from AceWrap), one row each: the five
// natives load, dump, toBuffer, fromBuffer and factory of support/jie/jie_persisted.h.
#define JIE_PERSISTED_CLASSES(X) \
  X(TeraMap, TeraMap)            \
  X(TeraEdit, TeraEdit)          \
  X(TeraIndex, TeraIndex)        \
  X(TeraAuto, TeraAuto)          \
  X(TeraMulti, TeraMulti)

// The reporter the default falls back to when the reporter set as default is deleted: the
// reporter over the VM's logger once the library loaded into a VM of its own; null for none.
inline AceReporter*& jie_fallback_reporter() {
  static AceReporter* fallback = nullptr;
  return fallback;
}

// A reporter may be the process default: its deletion puts the fallback (or none) in its place
// first, so the default never names a deleted reporter.
inline void jie_delete_reporter(AceReporter* reporter) {
  if (AceReporter::use_default() == reporter) {
    AceReporter* fallback = jie_fallback_reporter();
    if (fallback && fallback != reporter)
      fallback->set_as_default();
    else
      AceReporter::clear_default();
  }
  delete reporter;
}

// A lookup result's groups and candidates are checked against its generation
// (jie_generation.h): the entry goes with the result.
inline void jie_delete_result(TeraResult* result) {
  jie_forget_generation(result);
  delete result;
}

// The only owned edge is the head of a list detached from its node: the whole list goes with
// it (the edges behind it are reached only through it).
inline void jie_delete_edge_list(TeraScanGraph::Edge* edge) {
  while (edge) {
    TeraScanGraph::Edge* next = edge->next;
    edge->next = nullptr;
    delete edge;
    edge = next;
  }
}

// The edges Java takes from a node are checked against the node's generation, which a detach
// bumps (jie_generation.h): the entries go with the graph.
inline void jie_delete_graph(TeraScanGraph* graph) {
  for (int i = 0; i < graph->get_num_nodes(); ++i) jie_forget_generation(graph->get_node(i));
  delete graph;
}

// A session lends its cached result under its own generation, and the parts of its
// configuration under the configuration's: both entries go with it.
inline void jie_delete_session(DastSession* session) {
  jie_forget_generation(session);
  jie_forget_generation(&session->get_config());
  delete session;
}

#define JIE_TABLE_ROW(JavaName, Type, deletion) JIE_WRAPPED_CLASS(JavaName, Type, deletion);
JIE_WRAPPED_CLASSES(JIE_TABLE_ROW)
#undef JIE_TABLE_ROW

// destroy(boolean immediate): drops the Java object's reference on its wrapper; `ref` is 0
// afterwards, a second call does nothing.
template <class T>
void jie_destroy_native(JNIEnv* env, jobject jobj, jboolean immediate) {
  JieHandle h(env, JieClass<T>::name, "destroy");
  jie_native(h, [&] { JieTypeWrap<T>::destroy(env, jobj, immediate ? 1 : 0, JieClass<T>::path); });
}

// copyInstance(other): this object takes over what `other` owned.
template <class T>
void jie_copy_native(JNIEnv* env, jobject jobj, jobject other) {
  JieHandle h(env, JieClass<T>::name, "copyInstance");
  jie_native(h, [&] { JieTypeWrap<T>::copy_obj(env, jobj, other, JieClass<T>::path); });
}

#define JIE_LIFECYCLE_NATIVES(JavaName, Type, deletion)                              \
  extern "C" JNIEXPORT void JNICALL Java_com_quorvent_jie_##JavaName##_destroy(      \
      JNIEnv* env, jobject jobj, jboolean immediate) {                               \
    jie_destroy_native<Type>(env, jobj, immediate);                                  \
  }                                                                                  \
  extern "C" JNIEXPORT void JNICALL Java_com_quorvent_jie_##JavaName##_copyInstance( \
      JNIEnv* env, jobject jobj, jobject other) {                                    \
    jie_copy_native<Type>(env, jobj, other);                                         \
  }
