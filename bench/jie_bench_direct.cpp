// The kernel side of bench/java/JieBench.java: the same calls on the same inputs timed in C++,
// one JNI crossing per batch, and the bare native that measures the call frame alone.

#include <jni.h>

#include <chrono>
#include <string>
#include <vector>

#include "kernel/tera/text/tera_map.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

std::vector<std::string> utf8_of(JNIEnv* env, jobjectArray array) {
  std::vector<std::string> out;
  AceAttach arena;
  int n = 0;
  char** texts = jie_get_strings(env, array, &n, &arena);
  for (int i = 0; i < n; ++i) out.emplace_back(texts[i] ? texts[i] : "");
  arena.release();
  return out;
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TeraMap* map_of(JNIEnv* env, jobject map) {
  auto* wrap = JieTypeWrap<TeraMap>::of(env, map, JieClass<TeraMap>::path);
  return wrap ? wrap->object : nullptr;
}

volatile long long sink;

}  // namespace

// Nanoseconds of `calls` normalize calls over the words in turn.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directNormalize(JNIEnv* env, jclass, jobject map,
                                                                 jobjectArray words, jint calls) {
  TeraMap* m = map_of(env, map);
  std::vector<std::string> texts = utf8_of(env, words);
  if (!m || texts.empty()) return -1;
  AceAttach arena;
  long long start = now_ns();
  long long total = 0;
  for (int i = 0; i < calls; ++i) {
    total +=
        reinterpret_cast<intptr_t>(m->normalize(texts[i % texts.size()].c_str(), false, &arena));
    if ((i & 1023) == 1023) arena.release();
  }
  long long elapsed = now_ns() - start;
  arena.release();
  sink = total;
  return elapsed;
}

// Nanoseconds of `calls` compare calls over the pairs (words 2i, 2i+1) in turn.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directCompare(JNIEnv* env, jclass, jobject map,
                                                               jobjectArray words, jint calls) {
  TeraMap* m = map_of(env, map);
  std::vector<std::string> texts = utf8_of(env, words);
  if (!m || texts.size() < 2) return -1;
  size_t pairs = texts.size() / 2;
  long long start = now_ns();
  long long total = 0;
  for (int i = 0; i < calls; ++i) {
    size_t p = i % pairs;
    total += m->compare(texts[2 * p].c_str(), texts[2 * p + 1].c_str(), false);
  }
  long long elapsed = now_ns() - start;
  sink = total;
  return elapsed;
}

// The frame alone: the call record, the this-object's checked wrapper, an int back.
extern "C" JNIEXPORT jint JNICALL Java_JieBench_bare(JNIEnv* env, jclass, jobject map) {
  JieHandle h(env, "TeraMap", "bare");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<TeraMap>(map)->num_tokens); });
}
