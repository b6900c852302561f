// The test-only JNI library of the Java face's programs (com/quorvent/jie/check/Direct): the
// kernel side of the oracles. Each native takes the Java objects of the face, reads their
// kernel objects through the framework and runs the direct kernel call on them, with strings
// converted as the face converts them.

#include <jni.h>

#include <memory>
#include <string>

#include "interface/pljava/jie_reporter.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_parallel.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_string.h"

namespace {

// Collects lines.
class Collect : public AceReporter {
 public:
  int report_func(const char* text) override {
    lines += text;
    return 0;
  }
  int event_func(const char* text, const char*) override { return report_func(text); }
  std::string lines;
};

const char* str(JieHandle& h, jstring s) {
  return jie_get_string(h.env, s, &h.arena);
}

TeraMap* map_of(JieHandle& h, jobject map) {
  return h.required<TeraMap>(map, "map");
}

}  // namespace

#define DIRECT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_quorvent_jie_check_Direct_##name

DIRECT(jstring, normalize)(JNIEnv* env, jclass, jobject map, jstring s, jboolean no_glob) {
  JieHandle h(env, "Direct", "normalize");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(env, map_of(h, map)->normalize(str(h, s), no_glob, &h.arena));
  });
}

DIRECT(jint, compare)(JNIEnv* env, jclass, jobject map, jstring a, jstring b, jboolean no_glob) {
  JieHandle h(env, "Direct", "compare");
  return jie_native(h, jint(-1),
                    [&] { return map_of(h, map)->compare(str(h, a), str(h, b), no_glob); });
}

DIRECT(jint, tokLen)(JNIEnv* env, jclass, jobject map, jstring s, jboolean no_glob) {
  JieHandle h(env, "Direct", "tokLen");
  return jie_native(h, jint(-1), [&] { return map_of(h, map)->tok_len(str(h, s), no_glob); });
}

DIRECT(jint, altLen)(JNIEnv* env, jclass, jobject map, jstring s, jboolean no_glob) {
  JieHandle h(env, "Direct", "altLen");
  return jie_native(h, jint(-1), [&] { return map_of(h, map)->alt_len(str(h, s), no_glob); });
}

DIRECT(jint, contains)
(JNIEnv* env, jclass, jobject map, jstring part, jstring whole, jboolean no_glob) {
  JieHandle h(env, "Direct", "contains");
  return jie_native(h, jint(-1),
                    [&] { return map_of(h, map)->contains(str(h, part), str(h, whole), no_glob); });
}

DIRECT(jobjectArray, localize)(JNIEnv* env, jclass, jobject map, jstring string, jstring text) {
  JieHandle h(env, "Direct", "localize");
  return jie_native(h, jobjectArray(nullptr), [&] {
    TeraMap* m = map_of(h, map);
    const char* whole = str(h, text);
    int from = -1;
    int to = -1;
    m->localize(whole, str(h, string), &from, &to);
    char* parts[3] = {};
    m->cut(whole, from, to, &h.arena, &parts[0], &parts[1], &parts[2], false);
    return jie_new_strings(env, 3, parts);
  });
}

DIRECT(jint, cmp)
(JNIEnv* env, jclass, jobject map, jstring a, jstring b, jint options, jstring model) {
  JieHandle h(env, "Direct", "cmp");
  return jie_native(h, jint(-1), [&] {
    return TeraWord::cmp(str(h, a), str(h, b), map_of(h, map),
                         TeraEval::get_model_enum(str(h, model)), options);
  });
}

DIRECT(jint, mcmp)
(JNIEnv* env, jclass, jobject map, jstring a, jstring b, jint options, jstring model) {
  JieHandle h(env, "Direct", "mcmp");
  return jie_native(h, jint(-1), [&] {
    return TeraWord::mcmp(str(h, a), str(h, b), map_of(h, map),
                          TeraEval::get_model_enum(str(h, model)), options);
  });
}

DIRECT(jstring, makeTeaser)
(JNIEnv* env, jclass, jobject map, jstring text, jobjectArray words, jstring pre, jstring post,
 jint length, jint fragment) {
  JieHandle h(env, "Direct", "makeTeaser");
  return jie_native(h, jstring(nullptr), [&] {
    int n = 0;
    char** query = jie_get_strings(env, words, &n, &h.arena);
    return jie_new_string(env,
                          TeraWord::make_teaser(str(h, text), n, query, map_of(h, map), str(h, pre),
                                                str(h, post), length, fragment, &h.arena));
  });
}

DIRECT(jstring, print)(JNIEnv* env, jclass, jobject map) {
  JieHandle h(env, "Direct", "print");
  return jie_native(h, jstring(nullptr), [&] {
    Collect lines;
    map_of(h, map)->print(&lines);
    return jie_new_string(env, lines.lines.c_str());
  });
}

DIRECT(jbyteArray, readyMade)(JNIEnv* env, jclass, jint which) {
  JieHandle h(env, "Direct", "readyMade");
  return jie_native(h, jbyteArray(nullptr), [&] {
    std::unique_ptr<TeraMap> map(which == 0   ? TeraMapConfig::compile_cyrillic()
                                 : which == 1 ? TeraMapConfig::compile_greek()
                                              : TeraMapConfig::compile_kanji());
    return wrap_to_buffer(env, map.get());
  });
}

DIRECT(jbyteArray, compiled)(JNIEnv* env, jclass, jobject config) {
  JieHandle h(env, "Direct", "compiled");
  return jie_native(h, jbyteArray(nullptr), [&] {
    std::unique_ptr<TeraMap> map(h.required<TeraMapConfig>(config, "config")->compile());
    return wrap_to_buffer(env, map.get());
  });
}

DIRECT(jbyteArray, otherClassBytes)(JNIEnv* env, jclass) {
  JieHandle h(env, "Direct", "otherClassBytes");
  return jie_native(h, jbyteArray(nullptr), [&] {
    AceIdMap map;
    return wrap_to_buffer(env, &map);
  });
}

DIRECT(jint, mapEntry)(JNIEnv* env, jclass, jobject config, jint b) {
  JieHandle h(env, "Direct", "mapEntry");
  return jie_native(h, jint(-1), [&] {
    return static_cast<int>(h.required<TeraMapConfig>(config, "config")->map[b & 0xFF]);
  });
}

DIRECT(jintArray, statistics)(JNIEnv* env, jclass) {
  int values[3] = {__atomic_load_n(&jie_statistics.live, __ATOMIC_ACQUIRE),
                   __atomic_load_n(&jie_statistics.owned, __ATOMIC_ACQUIRE),
                   __atomic_load_n(&jie_statistics.queued, __ATOMIC_ACQUIRE)};
  return jie_new_integers(env, 3, values);
}

// Four ranges of a parallel map: the calling thread takes the first, three kernel workers
// (threads the VM has never seen) the others, and each reports one line.
DIRECT(jint, printFromNativeThread)(JNIEnv* env, jclass, jobject reporter, jstring text) {
  JieHandle h(env, "Direct", "printFromNativeThread");
  return jie_native(h, jint(-1), [&] {
    AceReporter* rep = h.required<AceReporter>(reporter, "reporter");
    std::string line = str(h, text);
    using Map = AceParallel<int, int, int>;
    Map::Work work = [&](int*, int*, int*, int64_t i) {
      rep->print((line + " " + std::to_string(i) + "\n").c_str());
    };
    Map::map(nullptr, nullptr, 4, nullptr, nullptr, &work, 4, nullptr);
    return 4;
  });
}

DIRECT(jint, reportFromWorker)(JNIEnv* env, jclass, jstring text) {
  JieHandle h(env, "Direct", "reportFromWorker");
  return jie_native(h, jint(-1), [&] {
    std::string line = str(h, text);
    using Map = AceParallel<int, int, int>;
    Map::Work work = [&](int*, int*, int*, int64_t i) {
      AceReporter::use_default()->ev_wprintf("%s %d\n", line.c_str(), static_cast<int>(i));
    };
    Map::map(nullptr, nullptr, 2, nullptr, nullptr, &work, 2, nullptr);
    return 2;
  });
}

DIRECT(jint, parked)(JNIEnv*, jclass) {
  return jie_parked_global_refs();
}

DIRECT(jboolean, isDefault)(JNIEnv* env, jclass, jobject reporter) {
  JieHandle h(env, "Direct", "isDefault");
  return jie_native(h, jboolean(false), [&] {
    AceReporter* rep = h.object_of<AceReporter>(reporter);
    return static_cast<jboolean>(rep && AceReporter::use_default() == rep);
  });
}
