// Natives of com/quorvent/jie/TeraIndex: the id-to-string table built from a text file or a
// String array and read line by line. The persisted natives come from the class table
// (jie_persisted_natives.cpp).

#include "com_quorvent_jie_TeraIndex.h"

#include "interface/pljava/jie_strings_in.h"
#include "kernel/tera/store/tera_index.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

extern "C" int jie_load_TeraIndex_module() {
  return 0;
}

// The new table belongs to the unique_ptr until the Java object has taken it over, so a throw from
// init_obj still deletes it.
JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraIndex_createInstance(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraIndex", "createInstance");
  jie_native(h, [&] {
    std::unique_ptr<TeraIndex> index(new TeraIndex());
    JieTypeWrap<TeraIndex>::init_obj(env, jobj, index.get(), 1, nullptr, 1,
                                     JieClass<TeraIndex>::path);
    // A Java exception raised through JNI does not unwind C++ code, so it has to be asked for.
    // With one pending the unique_ptr keeps the table and deletes it; otherwise ownership passes
    // to the Java object and the pointer must let go.
    if (!env->ExceptionCheck()) index.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraIndex_listMake(JNIEnv* env, jobject jobj,
                                                                jobjectArray strings,
                                                                jboolean compress,
                                                                jobject reporter) {
  JieHandle h(env, "TeraIndex", "listMake");
  return jie_native(h, jint(-1), [&] {
    TeraIndex* index = h.self<TeraIndex>(jobj);
    // Comes ahead of the conversion and of make, so an array with a missing element is refused
    // while the index is still as it was.
    jie_require_strings(env, strings, "strings");
    int count = 0;
    char** lines = jie_get_strings(env, strings, &count, &h.arena);
    // Null is refused here whatever the count, whereas makeTeaser of TeraMap lets null through
    // when the count is 0.
    if (!lines)
      throw AceException("Error in PL Java API for  variable !", "%s:%i",
                         "com_quorvent_jie_TeraIndex", __LINE__);
    return h.check(
        index->make(count, lines, compress ? 1 : 0, 0, h.object_of<AceReporter>(reporter)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraIndex_make(JNIEnv* env, jobject jobj,
                                                            jstring filename, jboolean compress,
                                                            jobject reporter) {
  JieHandle h(env, "TeraIndex", "make");
  return jie_native(h, jint(-1), [&] {
    TeraIndex* index = h.self<TeraIndex>(jobj);
    // Tested before the conversion so that the exception carries the parameter's name and make is
    // not reached.
    if (!filename) throw AceNullpointerException("filename");
    return h.check(
        index->make(h.string(filename), compress ? 1 : 0, h.object_of<AceReporter>(reporter)));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraIndex_getLine(JNIEnv* env, jobject jobj,
                                                                  jint index) {
  JieHandle h(env, "TeraIndex", "getLine");
  return jie_native(h, jstring(nullptr), [&] {
    // The sign is tested before the cast: -1 would turn into 4294967295 as a uint32_t, so for a
    // negative index get_line is not called at all.
    TeraIndex* table = h.self<TeraIndex>(jobj);
    // A negative index reaches the kernel as a large one, past every table.
    const char* line =
        index < 0 ? nullptr : table->get_line(static_cast<uint32_t>(index), &h.arena);
    // A negative index and an index the table has no line for both arrive as null, and
    // check_string deals with the two alike.
    return jie_new_string(env, h.check_string(line));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraIndex_getSize(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraIndex", "getSize");
  return jie_native(h, jint(-1),
                    [&] { return h.check(static_cast<int>(h.self<TeraIndex>(jobj)->numEntry)); });
}
