// Natives of com/quorvent/jie/PLThread: the registration of AceThreadSafe under the older
// names (jie_thread.h).

#include "com_quorvent_jie_PLThread.h"

#include "interface/pljava/jie_rows.h"
#include "interface/pljava/jie_thread.h"

extern "C" int jie_load_PLThread_module() {
  return 0;
}

#define JIE_PL_THREAD_ROWS(X)                                               \
  X(PLThread, makeThreadSafe, jint, (), jie_checked, jie_register_thread()) \
  X(PLThread, makeNormal, jint, (), jie_checked, jie_release_thread())

JIE_PL_THREAD_ROWS(JIE_STATIC_ROW_NATIVE)
