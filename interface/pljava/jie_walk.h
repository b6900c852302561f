#pragma once
// The walk of a lookup result from Java: its groups and candidates are handed out as inner
// objects stamped with the result's generation (support/jie/jie_generation.h), and every native
// of such an object checks the stamp first. A native that changes the result's lists bumps the
// generation, so an object taken before the change raises "Cannot reference a deleted Jie
// object!" instead of reading a group or candidate that the change freed.
//
//   TeraCand* cand = jie_walk_self<TeraCand>(h, jobj);  // checked against the result
//   return jie_walk_next(h, cand->next);                 // the next one, same stamp

#include <jni.h>

#include "support/jie/jie_generation.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_wrap.h"

// The kernel object of a group or candidate object, after its stamp (and those of its
// parents) was checked: `JieHandle::self` checks every stamped object.
template <class T>
T* jie_walk_self(JieHandle& h, jobject jobj) {
  return h.self<T>(jobj);
}

// A new inner object over `object` (a part of `result`), its parent the call's `this` and its
// stamp `stamp`; null without exception for none.
template <class T>
jobject jie_walk_result(JieHandle& h, T* object, const void* result, uint64_t stamp) {
  h.throw_on_negative = 0;
  if (!object) return nullptr;
  return JieTypeWrap<T>::create_obj(h.env, object, 0, h.this_wrap, JieClass<T>::path, result,
                                    stamp);
}

// The first step of a walk: stamped with the result's generation of now.
template <class T>
jobject jie_walk_first(JieHandle& h, T* object, const void* result) {
  return jie_walk_result(h, object, result, jie_generation(result));
}

// A further step from the call's `this`, whose stamp was just checked: the new object carries
// the same stamp, so a change that came in between leaves it stale as well.
template <class T>
jobject jie_walk_next(JieHandle& h, T* object) {
  return jie_walk_result(h, object, h.this_wrap->origin, h.this_wrap->stamp);
}
