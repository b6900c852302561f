#pragma once
// The thin natives of the Java face as rows of one declarative table: each row names the Java
// class, the method, its Java answer type, how `this` is read, the Java parameters, how the
// kernel's answer reaches Java, and the kernel call over `self` and the parameters. One
// procedure (JIE_ROW_NATIVE) makes every row's native, so each checks `this`, raises and
// answers alike:
//
//   X(DastResult, cut, jint, jie_own_self, (jint rank), jie_changed<kJieSuggestions>,
//     self->cut(rank))
//
// A row is expanded after the class's generated header, so its definition meets the Java
// declaration.

#include <jni.h>

#include <type_traits>

#include "interface/pljava/jie_walk.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_result_lists.h"
#include "support/jie/jie_string.h"

// Readers of `this`: an object Java owns, or an inner object checked against its list.
template <class T>
T* jie_own_self(JieHandle& h, jobject jobj) {
  return h.self<T>(jobj);
}

// A string argument that must be given: NullPointerException `name` for null.
inline const char* jie_needed(JieHandle& h, jstring text, const char* name) {
  if (!text) throw AceNullpointerException(name);
  return h.string(text);
}

// Answer forms: the kernel's answer `value` as the native returns it.
// The value as it is.
template <class Self, class V>
V jie_value(JieHandle&, Self*, V value) {
  return value;
}
// Negative raises.
template <class Self, class V>
V jie_checked(JieHandle& h, Self*, V value) {
  return h.check(value);
}
// Positive is true.
template <class Self>
jboolean jie_flag(JieHandle&, Self*, int value) {
  return jboolean(value > 0);
}
// A string; none raises "No string returned".
template <class Self>
jstring jie_text(JieHandle& h, Self*, const char* text) {
  return jie_new_string(h.env, h.check_string(text));
}
// A string the kernel reads as "" when unset: null without exception then.
template <class Self>
jstring jie_text_or_null(JieHandle& h, Self*, const char* text) {
  return *text ? jie_new_string(h.env, text) : jstring(nullptr);
}
// A string that may be missing: null without exception then.
template <class Self>
jstring jie_text_quiet(JieHandle& h, Self*, const char* text) {
  return text ? jie_new_string(h.env, text) : jstring(nullptr);
}
// A part of `self` handed out as an inner object that keeps `self` alive; parts of a lent or
// stamped object go stale with it.
template <class Self, class T>
jobject jie_part(JieHandle& h, Self*, T* part) {
  h.result_owned = 0;
  return h.check(h.result(h.check(part)));
}
// A setter's answer: 0, or -1 (raised) for what the kernel refused.
template <class Self>
jint jie_done(JieHandle& h, Self*, int rc) {
  return h.check(rc < 0 ? -1 : 0);
}
// A list operation of a session result: the objects taken from `lists` before are stale.
template <int lists>
jint jie_changed(JieHandle& h, DastResult* result, int value) {
  jie_result_changed(result, lists);
  return h.check(value);
}
// An entry of a result's list handed out as an inner object; none raises "No object returned".
template <JieResultList list, class T>
jobject jie_hand_out(JieHandle& h, DastResult* result, T* entry) {
  return jie_walk_first(h, h.check(entry), jie_result_list(result, list));
}
// The same, none giving null without exception.
template <JieResultList list, class T>
jobject jie_hand_out_or_null(JieHandle& h, DastResult* result, T* entry) {
  return jie_walk_first(h, entry, jie_result_list(result, list));
}

// What a row holds across its kernel call: nothing, unless the class's native file gives its
// class a guard of its own (a session watches its cached result) before its rows.
template <class T>
struct JieRowGuard {
  explicit JieRowGuard(T*) {}
};

#define JIE_ROW_PARAMS(...) JNIEnv *env, jobject jobj __VA_OPT__(, ) __VA_ARGS__

// The failure value of every answer type: -1 for numbers, false, null.
template <class R>
constexpr R jie_row_failure() {
  if constexpr (std::is_same_v<R, jint>)
    return -1;
  else
    return R{};
}

#define JIE_ROW_NATIVE(Class, method, Answer, self_of, params, form, call)      \
  extern "C" JNIEXPORT Answer JNICALL Java_com_quorvent_jie_##Class##_##method( \
      JIE_ROW_PARAMS params) {                                                  \
    JieHandle h(env, #Class, #method);                                          \
    return jie_native(h, jie_row_failure<Answer>(), [&]() -> Answer {           \
      Class* self = self_of<Class>(h, jobj);                                    \
      [[maybe_unused]] JieRowGuard<Class> guard(self);                          \
      return form(h, self, call);                                               \
    });                                                                         \
  }

// Static natives (process-wide settings) as rows of the same form, without `this`: the answer
// forms see no object.
struct JieNoSelf {};

#define JIE_STATIC_ROW_PARAMS(...) JNIEnv *env, jclass __VA_OPT__(, ) __VA_ARGS__

#define JIE_STATIC_ROW_NATIVE(Class, method, Answer, params, form, call)        \
  extern "C" JNIEXPORT Answer JNICALL Java_com_quorvent_jie_##Class##_##method( \
      JIE_STATIC_ROW_PARAMS params) {                                           \
    JieHandle h(env, #Class, #method);                                          \
    return jie_native(h, jie_row_failure<Answer>(), [&]() -> Answer {           \
      JieNoSelf* self = nullptr;                                                \
      return form(h, self, call);                                               \
    });                                                                         \
  }
