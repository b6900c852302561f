#pragma once
// The guard of an interim kernel object of one native call: a native that makes an object
// before a kernel call that may fail, and hands it to Java only on success, keeps it here.
// When the guard ends after the call raised a Java exception, or while a C++ exception leaves
// the native's body, the object is deleted; after `release` (the object was handed out) it is
// left alone.
//
//   JieWatch<TeraResult> fresh(h, new TeraResult());
//   h.check(index->recall(..., fresh.get()));
//   return h.result(fresh.release());

#include <exception>

#include "support/jie/jie_handle.h"

template <class T>
class JieWatch {
 public:
  JieWatch(const JieHandle& h, T* object)
      : h_(h), object_(object), unwinding_(std::uncaught_exceptions()) {}
  ~JieWatch() {
    // A throw (an allocation, a failed Java call) is raised only after the body is left.
    bool thrown = std::uncaught_exceptions() > unwinding_;
    if (object_ && (h_.raised || thrown)) JieClass<T>::remove(object_);
  }
  JieWatch(const JieWatch&) = delete;
  JieWatch& operator=(const JieWatch&) = delete;

  T* get() const { return object_; }
  // Once raised, nothing is handed out: null, and the guard still deletes the object.
  T* release() {
    if (h_.raised) return nullptr;
    T* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  const JieHandle& h_;
  T* object_;
  int unwinding_;
};
