// Natives of com/quorvent/jie/TeraScanEdge: the next edge of a list, an edge's result, target
// and query. Every edge object is checked against its node's generation first (jie_walk.h): an
// edge taken from a node whose list was detached since refuses to run.

#include "com_quorvent_jie_TeraScanEdge.h"

#include "interface/pljava/jie_walk.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

extern "C" int jie_load_TeraScanEdge_module() {
  return 0;
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraScanEdge_getNext(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraScanEdge", "getNext");
  return jie_native(h, jobject(nullptr), [&] {
    return jie_walk_next(h, jie_walk_self<TeraScanGraph::Edge>(h, jobj)->next);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraScanEdge_getResult(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraScanEdge", "getResult");
  return jie_native(h, jobject(nullptr), [&] {
    TeraScanGraph::Edge* edge = jie_walk_self<TeraScanGraph::Edge>(h, jobj);
    h.throw_on_negative = 0;
    h.result_owned = 0;
    // A part of the edge: its natives check the edge's stamp through the parent.
    return h.result(edge->result);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraScanEdge_getTarget(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraScanEdge", "getTarget");
  return jie_native(h, jint(-1),
                    [&] { return h.check(jie_walk_self<TeraScanGraph::Edge>(h, jobj)->target); });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraScanEdge_getQuery(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraScanEdge", "getQuery");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraScanGraph::Edge* edge = jie_walk_self<TeraScanGraph::Edge>(h, jobj);
    return jie_new_string(env, h.check_string(edge->get_query()));
  });
}
