#pragma once
// The fromStringArray and fromTeraIndex natives of the word index classes: the arguments
// checked, then the class's `build(h, reader)` over the lines of a Java string array or of a
// string table, inside the class's call frame.

#include <jni.h>

#include "interface/pljava/jie_array_reader.h"
#include "interface/pljava/jie_strings_in.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "support/jie/jie_handle.h"

// A null element is refused as NullPointerException "strings[<i>]".
template <class Build>
jobject jie_index_from_string_array(JNIEnv* env, const char* class_name, jobjectArray strings,
                                    jobject cfg, Build&& build) {
  JieHandle h(env, class_name, "fromStringArray");
  return jie_native(h, jobject(nullptr), [&] {
    // Every element is there before anything is built: the reader would hand a gap on.
    jie_require_strings(env, strings, "strings");
    if (!cfg) throw AceNullpointerException("cfg");
    JieArrayReader reader(env, &h.arena, strings);
    return build(h, &reader);
  });
}

template <class Build>
jobject jie_index_from_tera_index(JNIEnv* env, const char* class_name, jobject tindex, jobject cfg,
                                  Build&& build) {
  JieHandle h(env, class_name, "fromTeraIndex");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraIndex* table = h.required<TeraIndex>(tindex, "tindex");
    if (!cfg) throw AceNullpointerException("cfg");
    TeraIndexReader reader(table);
    return build(h, &reader);
  });
}
