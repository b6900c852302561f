// Natives of com/quorvent/jie/TeraScanNode: a node's edge count, its edge list as parts of the
// node, and the detach of the list into Java's hands. The edges handed out carry the node's
// generation (jie_generation.h): a detach bumps it, so edge objects taken before, and whatever
// was taken from them, refuse to run once the detached list may be freed.

#include "com_quorvent_jie_TeraScanNode.h"

#include "interface/pljava/jie_walk.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_generation.h"

extern "C" int jie_load_TeraScanNode_module() {
  return 0;
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraScanNode_getNumEdges(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraScanNode", "getNumEdges");
  return jie_native(h, jint(-1),
                    [&] { return h.check(h.self<TeraScanGraph::Node>(jobj)->num_edges); });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraScanNode_getEdgeList(JNIEnv* env,
                                                                         jobject jobj) {
  JieHandle h(env, "TeraScanNode", "getEdgeList");
  return jie_native(h, jobject(nullptr), [&] {
    TeraScanGraph::Node* node = h.self<TeraScanGraph::Node>(jobj);
    return jie_walk_first(h, node->edges, node);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraScanNode_detachEdgeList(JNIEnv* env,
                                                                            jobject jobj) {
  JieHandle h(env, "TeraScanNode", "detachEdgeList");
  return jie_native(h, jobject(nullptr), [&] {
    TeraScanGraph::Node* node = h.self<TeraScanGraph::Node>(jobj);
    h.throw_on_negative = 0;
    if (!node->edges) return static_cast<jobject>(nullptr);
    // Made while the list is still the node's: a failure leaves the node as it was. Owned
    // from here, the whole list goes with the returned object, which keeps the node's graph
    // (and the index the results were found in) alive.
    jobject head = JieTypeWrap<TeraScanGraph::Edge>::create_obj(
        env, node->edges, 1, h.this_wrap, JieClass<TeraScanGraph::Edge>::path, nullptr, 0, 1);
    if (!head) return head;
    static_cast<void>(node->detach_edge_list());
    jie_bump_generation(node);
    return head;
  });
}
