#pragma once
// The query of the multi-field session commands from their two Java arrays: one query string
// and one `DastSession$Mode` constant per session field.
//
//   DareMultiQuery query(n);
//   if (jie_populate_multi_query(env, n, queries, modes, &query, &h.arena) < 0) return nullptr;

#include <jni.h>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_multi_query.h"

// Fills `query` (n fields): mode i from the name of modes[i] (DastOptions::get_call_mode, -1
// for a name that is no call mode), query i from queries[i] unless mode i is EMPTY, which
// leaves queries[i] unread. Throws AceNullpointerException ("queries", "modes[1]") for a null
// array or a null element that is read, kJieBadArgument (jie_limits.h) for an array of another
// length than n; -1 with the VM's exception pending when Java failed; else 0.
int jie_populate_multi_query(JNIEnv* env, int n, jobjectArray queries, jobjectArray modes,
                             DareMultiQuery* query, AceAttach* arena);
