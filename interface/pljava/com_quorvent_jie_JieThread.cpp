// Natives of com/quorvent/jie/JieThread: the registration of AceThreadSafe under the older
// names (jie_thread.h).

#include "com_quorvent_jie_JieThread.h"

#include "interface/pljava/jie_rows.h"
#include "interface/pljava/jie_thread.h"

extern "C" int jie_load_JieThread_module() {
  return 0;
}

#define JIE_THREAD_ROWS(X)                                                   \
  X(JieThread, makeThreadSafe, jint, (), jie_checked, jie_register_thread()) \
  X(JieThread, makeNormal, jint, (), jie_checked, jie_release_thread())

JIE_THREAD_ROWS(JIE_STATIC_ROW_NATIVE)
