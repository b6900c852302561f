#pragma once
// The walk of a lookup result from Java: its groups and candidates are handed out as inner
// objects stamped with the result's generation (support/jie/jie_generation.h), and every native
// of such an object checks the stamp first. A native that changes the result's lists bumps the
// generation, so an object taken before the change raises "Cannot reference a deleted Jie
// object!" instead of reading a group or candidate that the change freed.
//
//   TeraCand* cand = jie_walk_self<TeraCand>(h, jobj);        // checked against the result
//   return jie_walk_result(h, cand->next, h.this_wrap->origin); // the next one, same stamp

#include <jni.h>

#include "support/jie/jie_generation.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_wrap.h"

// The kernel object of a group or candidate object, after its stamp was checked.
template <class T>
T* jie_walk_self(JieHandle& h, jobject jobj) {
  T* object = h.self<T>(jobj);
  jie_check_generation(h.this_wrap);
  return object;
}

// A new inner object over `object` (a part of `result`), its parent the call's `this` and its
// stamp the result's generation of now; null without exception for none.
template <class T>
jobject jie_walk_result(JieHandle& h, T* object, const void* result) {
  h.throw_on_negative = 0;
  if (!object) return nullptr;
  jobject made = JieTypeWrap<T>::create_obj(h.env, object, 0, h.this_wrap, JieClass<T>::path,
                                            result, jie_generation(result));
  return made;
}
