#pragma once
// The five natives of every persisted class (its kernel type derives from AceWrap): load,
// dump, toBuffer, fromBuffer and factory, written once over the class's traits. The rows of
// JIE_PERSISTED_CLASSES (jie_classes.h) name the classes; interface/pljava expands the table
// beside the generated headers, so each definition is checked against its Java declaration.

#include <jni.h>

#include <memory>
#include <typeinfo>

#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_string.h"
#include "support/jie/jie_wrap.h"

// Whether a read factory is registered under `name` (the run-time name of a class pointer).
bool jie_has_factory(const char* name);

// The persisted object of class T in the file at `path`; null when it holds none. A class
// whose saved form opens with a tag is found by the factory list; one whose form carries no
// tag (a character map) is read as that class, and its reader's checks refuse the rest.
template <class T>
T* jie_read_file(const char* path) {
  const char* name = typeid(T*).name();
  if (jie_has_factory(name)) {
    std::unique_ptr<AceWrap> any(AceWrap::factory(path, name));
    T* object = dynamic_cast<T*>(any.get());
    if (object) any.release();
    return object;
  }
  std::unique_ptr<T> object(JieEmpty<T>::make());
  NullReporter quiet;
  if (object->load(path, AceWrap::kRead, &quiet) < 0) return nullptr;
  return object.release();
}

template <class T>
jint jie_load_native(JNIEnv* env, jobject jobj, jstring filename, jint mode) {
  JieHandle h(env, JieClass<T>::name, "load");
  return jie_native(h, jint(-1), [&] {
    T* object = h.self<T>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    const char* path = jie_get_string(env, filename, &h.arena);
    // A file that does not load must leave this object (and what points into it) as it was.
    // The kernel tries it on a fresh object of a registered class itself; another class's is
    // tried here.
    if (!jie_has_factory(typeid(T*).name())) {
      std::unique_ptr<T> trial(JieEmpty<T>::make());
      NullReporter quiet;
      const int rc = trial->load(path, mode, &quiet);
      if (rc < 0) return static_cast<jint>(h.check(rc));
    }
    return static_cast<jint>(h.check(object->load(path, mode, AceReporter::use_default())));
  });
}

template <class T>
jint jie_dump_native(JNIEnv* env, jobject jobj, jstring filename, jobject reporter) {
  JieHandle h(env, JieClass<T>::name, "dump");
  return jie_native(h, jint(-1), [&] {
    T* object = h.self<T>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    const char* path = jie_get_string(env, filename, &h.arena);
    AceReporter* rep = h.object_of<AceReporter>(reporter);
    return static_cast<jint>(h.check(object->dump(path, rep)));
  });
}

template <class T>
jbyteArray jie_to_buffer_native(JNIEnv* env, jobject jobj) {
  JieHandle h(env, JieClass<T>::name, "toBuffer");
  return jie_native(h, jbyteArray(nullptr), [&] {
    T* object = h.self<T>(jobj);
    return h.check_array(wrap_to_buffer(env, object));
  });
}

template <class T>
jobject jie_from_buffer_native(JNIEnv* env, jbyteArray buffer) {
  JieHandle h(env, JieClass<T>::name, "fromBuffer");
  return jie_native(h, jobject(nullptr), [&] {
    if (!buffer) throw AceNullpointerException("buffer");
    std::unique_ptr<T> object(buffer_to_wrap<T>(env, buffer));
    h.check(object.get());
    jobject made = h.result(object.get());
    if (made) object.release();
    return made;
  });
}

template <class T>
jobject jie_factory_native(JNIEnv* env, jstring filename) {
  JieHandle h(env, JieClass<T>::name, "factory");
  return jie_native(h, jobject(nullptr), [&] {
    if (!filename) throw AceNullpointerException("filename");
    std::unique_ptr<T> object(jie_read_file<T>(jie_get_string(env, filename, &h.arena)));
    h.check(object.get());
    jobject made = h.result(object.get());
    if (made) object.release();
    return made;
  });
}

#define JIE_PERSISTED_NATIVES(JavaName, Type)                                          \
  extern "C" JNIEXPORT jint JNICALL Java_com_quorvent_jie_##JavaName##_load(           \
      JNIEnv* env, jobject jobj, jstring filename, jint mode) {                        \
    return jie_load_native<Type>(env, jobj, filename, mode);                           \
  }                                                                                    \
  extern "C" JNIEXPORT jint JNICALL Java_com_quorvent_jie_##JavaName##_dump(           \
      JNIEnv* env, jobject jobj, jstring filename, jobject reporter) {                 \
    return jie_dump_native<Type>(env, jobj, filename, reporter);                       \
  }                                                                                    \
  extern "C" JNIEXPORT jbyteArray JNICALL Java_com_quorvent_jie_##JavaName##_toBuffer( \
      JNIEnv* env, jobject jobj) {                                                     \
    return jie_to_buffer_native<Type>(env, jobj);                                      \
  }                                                                                    \
  extern "C" JNIEXPORT jobject JNICALL Java_com_quorvent_jie_##JavaName##_fromBuffer(  \
      JNIEnv* env, jclass, jbyteArray buffer) {                                        \
    return jie_from_buffer_native<Type>(env, buffer);                                  \
  }                                                                                    \
  extern "C" JNIEXPORT jobject JNICALL Java_com_quorvent_jie_##JavaName##_factory(     \
      JNIEnv* env, jclass, jstring filename) {                                         \
    return jie_factory_native<Type>(env, filename);                                    \
  }
