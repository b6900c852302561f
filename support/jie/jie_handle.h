#pragma once
// The record of one call of a Java native, on the native's stack, and the bridge from the
// kernel's failures to Java exceptions. Every native follows one pattern:
//
//   JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_size(JNIEnv* env, jobject jobj) {
//     JieHandle h(env, "TeraMap", "size");
//     return jie_native(h, jint(-1), [&] {
//       TeraMap* map = h.self<TeraMap>(jobj);       // closed: IllegalStateException
//       return h.check(map->size());                // negative: JieException
//     });
//   }
//
// `this` and every wrapped argument the native takes through `self`, `reader`, `object_of` or
// `required` are held until the handle ends (jie_wrap.h: Calls). Calls on one object of a
// class the kernel does not make thread-safe wait for each other: `self` takes the object's
// call lock (a part's owner's) exclusively, so a second thread's call waits until the first one
// ends, and so does an object argument of such a class (a result recalled into). A lookup that
// only reads its object, of a class whose objects the kernel lets several threads read at once
// (a built word index), takes `this` through `reader` instead: such lookups run side by side,
// and a call that changes the object waits for them. A call waits for its objects' locks in
// the order of their addresses, so two calls that take the same objects in opposite roles never
// wait for each other; one that takes an object both ways takes it exclusively.
//
// A null argument becomes java/lang/NullPointerException with the argument's name, a call on an
// object that was closed java/lang/IllegalStateException "<Class> is closed", an argument
// the face refuses (jie_limits.h) java/lang/IllegalArgumentException, every other failure
// com/quorvent/jie/JieException (JieStaleObjectException for a deleted or changed source,
// "Cannot reference a deleted Jie object!"); the native then returns its failure value
// (-1, false, 0 or null) with the Java exception pending. The arena is released on every path;
// it serves short results from the handle's own stack space first.

#include <jni.h>

#include <exception>
#include <new>
#include <type_traits>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_lent.h"
#include "support/jie/jie_generation.h"
#include "support/jie/jie_limits.h"
#include "support/jie/jie_string.h"
#include "support/jie/jie_wrap.h"

class AceReporter;
class TeraEval;
class TeraMap;

// The classes whose objects the kernel lets several threads use at once: their calls take no
// call lock. A compiled map is only read; an evaluator's methods keep no state.
template <class T>
struct JieSharedClass {
  static constexpr bool value = false;
};
template <>
struct JieSharedClass<TeraMap> {
  static constexpr bool value = true;
};
template <>
struct JieSharedClass<TeraEval> {
  static constexpr bool value = true;
};
// Object arguments whose calls' lock a native takes: not a reporter, which takes the reports
// of any number of calls at once.
template <class T>
inline constexpr bool kJieLockedArgument =
    !JieSharedClass<T>::value && !std::is_same_v<T, AceReporter>;

inline constexpr const char* kJieException = "com/quorvent/jie/JieException";
inline constexpr const char* kJieStale = "Cannot reference a deleted Jie object!";
// The condition of a call on a closed object (raised as IllegalStateException).
inline constexpr const char* kJieClosed = "Closed object";
// The condition of a change refused on a thread that reads the object in a lookup it is inside
// (a callback of it): raised as IllegalStateException.
inline constexpr const char* kJieReading = "Object in a lookup";

// Throws the kernel exceptions each check names (raised into Java by `jie_native`); failures of
// Java calls come back by value.
class JieHandle {
 public:
  JieHandle(JNIEnv* env, const char* class_name, const char* method_name,
            JieWrap* this_wrap = nullptr)
      : env(env), class_name(class_name), method_name(method_name), this_wrap(this_wrap) {
    ace_lend(&arena, &lent_, lent_space_, kLent);
    // The kernel keeps the first failure since it was cleared: an outermost call starts
    // afresh, a native a callback reaches within a call leaves the outer call's cause alone.
    if (depth_++ == 0) ace_clear_failure();
  }
  // Lets go of the objects the call held: one destroyed meanwhile is released now.
  ~JieHandle() {
    --depth_;
    while (num_locked_ > 0) {
      --num_locked_;
      locked_[num_locked_].lock->leave(locked_[num_locked_].mode);
    }
    release_held();
  }
  JieHandle(const JieHandle&) = delete;
  JieHandle& operator=(const JieHandle&) = delete;

  // com/quorvent/jie/JieException with `message`.
  void throw_exception(const char* message);
  // The same with "class.method: message", carrying the kernel's value `code` (0: none), and
  // after ": " the reason the kernel kept for the call's failure when it kept one.
  void throw_exception(const char* message, const char* class_name, const char* method_name,
                       int code = 0);
  // java/lang/NullPointerException with the argument's name.
  void exception(const AceNullpointerException& e);
  // JieException with "condition: message" (or the one of them that exists).
  void exception(const AceException& e);
  void exception(const std::bad_alloc* e);
  void exception(const std::exception* e);
  // JieException with `text`; "Unknown exception occurred" for null or empty.
  void exception(const char* text);

  // Result checks: with `throw_on_negative` set, a negative value or a missing object, string
  // or array raises "class.method: Negative value returned" (No object / No string / No array
  // returned), followed by the kernel's reason. The value is returned either way.
  int check(int value);
  int64_t check(int64_t value);
  template <class T>
  T* check(T* object) {
    if (!object && throw_on_negative)
      throw_exception("No object returned", class_name, method_name);
    return object;
  }
  const char* check_string(const char* text);
  template <class T>
  T* check_array(T* array) {
    if (!array && throw_on_negative) throw_exception("No array returned", class_name, method_name);
    return array;
  }

  // The kernel object of `jobj` (the call's `this`), whose wrapper becomes the parent of inner
  // results. A null `this` (only native code can pass one) raises AceNullpointerException
  // "jobj"; one without a wrapper (closed, its object handed over to a copy, or a `ref` no
  // live wrapper has) raises kJieClosed with the Java class's name; an inner object below a
  // stale list entry raises "Cannot reference a deleted Jie object!". Every native reads its
  // `this` here, so no method of any class reaches the kernel through a closed object.
  // The wrapper is held for the call: a destroy meanwhile (another thread, a callback) leaves
  // the kernel object until the call ends.
  template <class T>
  T* self(jobject jobj) {
    return this_object<T>(jobj, JieCallLock::kExclusive);
  }
  // The same for a lookup that only reads the object: lookups of several threads on one
  // object run side by side, a change waits for them. Only the kernel's const members may be
  // called through it.
  template <class T>
  const T* reader(jobject jobj) {
    return this_object<T>(jobj, JieCallLock::kShared);
  }
  // The kernel object of a wrapped argument, held for the call like `this`; null for a null
  // object or `ref` 0.
  template <class T>
  T* object_of(jobject jobj) {
    JieTypeWrap<T>* wrap = wrap_of<T>(jobj);
    return wrap ? wrap->object : nullptr;
  }
  // Its wrapper (the parent of a part handed out from it); null for none or a closed object.
  template <class T>
  JieTypeWrap<T>* wrap_of(jobject jobj) {
    JieTypeWrap<T>* wrap = hold<T>(jobj);
    if (!wrap || !wrap->object) return nullptr;
    if constexpr (kJieLockedArgument<T>) lock_calls(wrap, JieCallLock::kExclusive);
    return wrap;
  }
  // The same, raising AceNullpointerException `name` when there is none.
  template <class T>
  T* required(jobject jobj, const char* name) {
    T* object = object_of<T>(jobj);
    if (!object) throw AceNullpointerException(name);
    return object;
  }
  // An object result as a Java object, owned by it when `result_owned`, else a part of `this`.
  template <class T>
  jobject result(T* object) {
    return jie_convert_type_jobject(env, object, result_owned, this_wrap);
  }

  // A string argument as UTF-8 (null for null), valid until the native returns: short ones
  // in the call's own stack space, the rest in the arena.
  const char* string(jstring text) { return jie_get_string(env, text, &scratch_, &arena); }

 private:
  // Short results (a normalised word, an exception's text) are served to the arena from here:
  // no allocator call and no thread state for them. Declared before the arena, so the space
  // outlives it; nothing a native hands to Java points into either.
  static constexpr int kLent = 512;
  AceLent lent_;
  alignas(8) char lent_space_[kLent];

 public:
  AceAttach arena;
  JNIEnv* env;
  const char* class_name;
  const char* method_name;
  JieWrap* this_wrap;
  // The Java object of `this_wrap` (set by `self`).
  jobject this_obj = nullptr;
  int result_owned = 1;
  int throw_on_negative = 1;
  int raised = 0;

 private:
  void raise(const char* exception_class, const char* text, int code = 0);

  // The body of `self` and `reader`.
  template <class T>
  T* this_object(jobject jobj, JieCallLock::Mode mode) {
    if (!jobj) throw AceNullpointerException("jobj");
    JieTypeWrap<T>* wrap = hold<T>(jobj);
    if (!wrap || !wrap->object) throw AceException(kJieClosed, "%s is closed", JieClass<T>::name);
    // A part of a list entry that a change freed (an edge's result after its list was
    // detached), a loan whose lender took its object back (a session's cached result) and an
    // entry whose root was released are refused like the entry itself.
    // (`hold` has held the roots.)
    if (wrap->origin || wrap->stamped_above) jie_check_generation(wrap);
    if constexpr (!JieSharedClass<T>::value) lock_calls(wrap, mode);
    this_wrap = wrap;
    this_obj = jobj;
    return wrap->object;
  }

  // The live wrapper of `jobj` with one reference taken for the call; null for none. A slot
  // found free or reused between the lookup and the reference is let go again: the object
  // must still name the very wrapper that was referenced.
  template <class T>
  JieTypeWrap<T>* hold(jobject jobj) {
    JieTypeWrap<T>* wrap = JieTypeWrap<T>::of(env, jobj, JieClass<T>::path);
    if (!wrap || !JieWrap::try_ref_at(wrap)) return nullptr;
    if (JieTypeWrap<T>::of(env, jobj, JieClass<T>::path) != wrap) {
      wrap->unref(1);
      return nullptr;
    }
    keep(wrap);
    if (wrap->stamped_above || wrap->root) hold_roots(wrap);
    return wrap;
  }
  // Holds the root of every list entry at or above `wrap` for the call (root first, as the
  // entries above are reached through it); a root released since raises
  // "Cannot reference a deleted Jie object!".
  void hold_roots(const JieWrap* wrap);
  // Waits for the calls other threads make on `wrap`'s object, or on the object it is a part
  // of (its topmost root, its owning ancestor), that keep `mode` out, and keeps them out until
  // the handle ends. A lock another thread holds while this call holds others, or one this
  // call holds shared and now needs exclusively: they are let go and all taken again in address
  // order (before the native's kernel work, which comes after its arguments). An exclusive
  // call on a thread that reads the object in an outer call raises kJieReading.
  void lock_calls(JieWrap* wrap, JieCallLock::Mode mode);
  // Lets go of every lock this call holds and takes them again, lowest address first.
  void lock_again();
  [[noreturn]] void refuse_reading();
  static constexpr int kLocked = 4;
  struct Locked {
    JieCallLock* lock;
    JieCallLock::Mode mode;
  };
  Locked locked_[kLocked];
  int num_locked_ = 0;
  void keep(JieWrap* wrap);
  void release_held();
  static inline thread_local int depth_ = 0;  // the handles alive on this thread
  static constexpr int kHeld = 6;
  JieWrap* held_[kHeld];
  int num_held_ = 0;
  JieWrap** more_held_ = nullptr;
  int num_more_ = 0;
  int more_capacity_ = 0;

  // Most calls take a few short strings: converted here, they cost no allocation.
  static constexpr int kScratch = 1024;
  char scratch_space_[kScratch];
  JieScratch scratch_{scratch_space_, scratch_space_ + kScratch};
};

// Called inside a catch block: translates the exception being handled, in this order:
// AceNullpointerException, AceException, out-of-memory (as pointer or value), standard
// exceptions (as pointer or value), anything else.
void jie_translate(JieHandle& h);

// Runs a native's body under the bridge; the body's value, or `failure` after a failure was
// raised in Java. The arena is released on every path.
template <class R, class Body>
R jie_native(JieHandle& h, R failure, Body&& body) {
  try {
    R value = body();
    h.arena.release();
    return value;
  } catch (...) {
    jie_translate(h);
  }
  h.arena.release();
  return failure;
}

// The same for a void native.
template <class Body>
void jie_native(JieHandle& h, Body&& body) {
  try {
    body();
  } catch (...) {
    jie_translate(h);
  }
  h.arena.release();
}
