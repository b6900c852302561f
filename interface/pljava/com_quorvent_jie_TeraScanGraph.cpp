// Natives of com/quorvent/jie/TeraScanGraph: an empty graph with its limits and flags, and the
// accessors of a graph's settings and nodes. Nodes are handed out as parts of the graph; the
// edges Java takes from a node carry the node's generation (com_quorvent_jie_TeraScanNode.cpp).

#include "com_quorvent_jie_TeraScanGraph.h"

#include <memory>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

// A flag getter: no result test.
jboolean flag(JNIEnv* env, jobject jobj, const char* method, int bit) {
  JieHandle h(env, "TeraScanGraph", method);
  return jie_native(h, jboolean(JNI_FALSE), [&] {
    return (h.self<TeraScanGraph>(jobj)->flags & bit) ? JNI_TRUE : JNI_FALSE;
  });
}

// An int setting, checked: a negative one raises and is still returned.
template <class Read>
jint setting(JNIEnv* env, jobject jobj, const char* method, Read read) {
  JieHandle h(env, "TeraScanGraph", method);
  jint value = -1;
  jie_native(h, [&] {
    value = read(*h.self<TeraScanGraph>(jobj));
    h.check(value);
  });
  return value;
}

}  // namespace

extern "C" int jie_load_TeraScanGraph_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraScanGraph_createInstance(
    JNIEnv* env, jobject jobj, jboolean originalEdges, jboolean charPositions,
    jboolean allowCollections, jboolean addLiteralMatch, jboolean artificialCands, jstring query,
    jint minValue, jint numCands, jint maxDist, jint defaultId) {
  JieHandle h(env, "TeraScanGraph", "createInstance");
  jie_native(h, [&] {
    if (!query) throw AceNullpointerException("query");
    const int flags = (originalEdges ? TeraScanGraph::ORIGINAL_EDGES : 0) |
                      (charPositions ? TeraScanGraph::CHAR_POSITIONS : 0) |
                      (allowCollections ? TeraScanGraph::ALLOW_COLLECTION : 0) |
                      (addLiteralMatch ? TeraScanGraph::ADD_LITERAL : 0) |
                      (artificialCands ? TeraScanGraph::ARTIFICIAL_CANDS : 0);
    std::unique_ptr<TeraScanGraph> graph(
        new TeraScanGraph(flags, nullptr, minValue, numCands, maxDist, defaultId));
    // The graph keeps its text by pointer: a copy that lives as long as it.
    graph->query = graph->arena.arena.attach(h.string(query));
    JieTypeWrap<TeraScanGraph>::init_obj(env, jobj, graph.get(), 1, nullptr, 1,
                                         JieClass<TeraScanGraph>::path);
    if (!env->ExceptionCheck()) graph.release();
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraScanGraph_getNode(JNIEnv* env, jobject jobj,
                                                                      jint index) {
  JieHandle h(env, "TeraScanGraph", "getNode");
  return jie_native(h, jobject(nullptr), [&] {
    TeraScanGraph* graph = h.self<TeraScanGraph>(jobj);
    h.result_owned = 0;
    return h.check(h.result(graph->get_node(index)));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraScanGraph_getQuery(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraScanGraph", "getQuery");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(env, h.check_string(h.self<TeraScanGraph>(jobj)->query));
  });
}

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_TeraScanGraph_hasOriginalEdges(JNIEnv* env,
                                                                                jobject jobj) {
  return flag(env, jobj, "hasOriginalEdges", TeraScanGraph::ORIGINAL_EDGES);
}

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_TeraScanGraph_hasCharPositions(JNIEnv* env,
                                                                                jobject jobj) {
  return flag(env, jobj, "hasCharPositions", TeraScanGraph::CHAR_POSITIONS);
}

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_TeraScanGraph_hasLiteralMatches(JNIEnv* env,
                                                                                 jobject jobj) {
  return flag(env, jobj, "hasLiteralMatches", TeraScanGraph::ADD_LITERAL);
}

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_TeraScanGraph_doesUseCollection(JNIEnv* env,
                                                                                 jobject jobj) {
  return flag(env, jobj, "doesUseCollection", TeraScanGraph::ALLOW_COLLECTION);
}

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_TeraScanGraph_isArtificial(JNIEnv* env,
                                                                            jobject jobj) {
  return flag(env, jobj, "isArtificial", TeraScanGraph::ARTIFICIAL_CANDS);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraScanGraph_getNumNodes(JNIEnv* env, jobject jobj) {
  return setting(env, jobj, "getNumNodes",
                 [](const TeraScanGraph& g) { return g.get_num_nodes(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraScanGraph_getDefaultId(JNIEnv* env, jobject jobj) {
  return setting(env, jobj, "getDefaultId",
                 [](const TeraScanGraph& g) { return g.default_origin_id; });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraScanGraph_getNumCands(JNIEnv* env, jobject jobj) {
  return setting(env, jobj, "getNumCands", [](const TeraScanGraph& g) { return g.num_cands; });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraScanGraph_getMaxDist(JNIEnv* env, jobject jobj) {
  return setting(env, jobj, "getMaxDist", [](const TeraScanGraph& g) { return g.max_dist; });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraScanGraph_getMinValue(JNIEnv* env, jobject jobj) {
  return setting(env, jobj, "getMinValue", [](const TeraScanGraph& g) { return g.min_value; });
}
