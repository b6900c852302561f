// Natives of com/quorvent/jie/WriteFileCache: the cache of full-text document files, texts
// appended to named files with their references, and closing every file. The file names are
// trusted configuration (the Java class says so): nothing here confines them.

#include "com_quorvent_jie_WriteFileCache.h"

#include <memory>

#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

extern "C" int jie_load_WriteFileCache_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_WriteFileCache_createInstance(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jstring filename) {
  JieHandle h(env, "WriteFileCache", "createInstance");
  jie_native(h, [&] {
    const char* path = h.string(filename);
    std::unique_ptr<WriteFileCache> cache(new WriteFileCache());
    // A file that cannot be opened throws: the cache goes, nothing is stored.
    if (path) cache->open(path);
    JieTypeWrap<WriteFileCache>::init_obj(env, jobj, cache.get(), 1, nullptr, 1,
                                          JieClass<WriteFileCache>::path);
    if (!env->ExceptionCheck()) cache.release();
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_WriteFileCache_putString(JNIEnv* env, jobject jobj,
                                                                         jstring filename,
                                                                         jstring text) {
  JieHandle h(env, "WriteFileCache", "putString");
  return jie_native(h, jstring(nullptr), [&] {
    WriteFileCache* cache = h.self<WriteFileCache>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    const char* path = h.string(filename);
    if (!text) throw AceNullpointerException("text");
    return jie_new_string(env, h.check_string(cache->put_string(path, h.string(text), 0)));
  });
}

// The kernel's close, named closeFiles in Java: close() is every Java object's release.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_WriteFileCache_closeFiles(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "WriteFileCache", "closeFiles");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<WriteFileCache>(jobj)->close()); });
}
