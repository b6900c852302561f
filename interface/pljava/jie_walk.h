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

// A new inner object over `object` (a part of `result`), stamped `stamp`, naming `root` (the
// object the walk started from) without holding it, and keeping the root's Java object `keep`
// reachable; its parent is `parent` (null for none). Null without exception for none.
template <class T>
jobject jie_walk_result(JieHandle& h, T* object, const void* result, uint64_t stamp,
                        JieWrap* parent, JieWrap* root, uint64_t root_serial, jobject keep) {
  h.throw_on_negative = 0;
  if (!object) return nullptr;
  jobject entry = JieTypeWrap<T>::create_obj(h.env, object, 0, parent, JieClass<T>::path, result,
                                             stamp, 0, root, root_serial);
  if (entry) JieWrap::keep_reachable(h.env, entry, keep);
  return entry;
}

// The first step of a walk: stamped with the result's generation of now, its root the call's
// `this`, which closing frees however many steps Java still holds.
template <class T>
jobject jie_walk_first(JieHandle& h, T* object, const void* result) {
  return jie_walk_result(h, object, result, jie_generation(result), nullptr, h.this_wrap,
                         h.this_wrap->serial, h.this_obj);
}

// A further step from the call's `this`, whose stamp was just checked: the new object carries
// the same stamp and root, so a change that came in between, or the root's release, leaves it
// stale as well. It holds the step it came from, as that one holds its own.
template <class T>
jobject jie_walk_next(JieHandle& h, T* object) {
  jobject keep = JieWrap::kept(h.env, h.this_obj);
  jobject next = jie_walk_result(h, object, h.this_wrap->origin, h.this_wrap->stamp, h.this_wrap,
                                 h.this_wrap->root, h.this_wrap->root_serial, keep);
  if (keep) h.env->DeleteLocalRef(keep);
  return next;
}
