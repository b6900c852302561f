// Natives of com/quorvent/jie/AceThreadSafe: a Java thread registers itself with the runtime
// before it works beside others and releases the registration before it ends (jie_thread.h).

#include "com_quorvent_jie_AceThreadSafe.h"

#include "interface/pljava/jie_rows.h"
#include "interface/pljava/jie_thread.h"

extern "C" int jie_load_AceThreadSafe_module() {
  return 0;
}

#define JIE_THREAD_SAFE_ROWS(X)                                                  \
  X(AceThreadSafe, makeThreadSafe, jint, (), jie_checked, jie_register_thread()) \
  X(AceThreadSafe, terminateThread, jint, (), jie_checked, jie_release_thread())

JIE_THREAD_SAFE_ROWS(JIE_STATIC_ROW_NATIVE)
