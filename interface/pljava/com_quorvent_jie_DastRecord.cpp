// Natives of com/quorvent/jie/DastRecord: an empty result record that Java makes and drops.

#include "com_quorvent_jie_DastRecord.h"

#include <memory>

#include "kernel/dare/result/dare_record.h"
#include "support/jie/jie_classes.h"

extern "C" int jie_load_DastRecord_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastRecord_createInstance(JNIEnv* env, jobject jobj,
                                                                       jint numFields) {
  JieHandle h(env, "DastRecord", "createInstance");
  jie_native(h, [&] {
    // A count the record would keep only the low byte of is refused, not cut.
    if (numFields < 0 || numFields > 255) {
      h.check(-1);
      return;
    }
    std::unique_ptr<DastRecord> record(new DastRecord(numFields));
    JieTypeWrap<DastRecord>::init_obj(env, jobj, record.get(), 1, nullptr, 1,
                                      JieClass<DastRecord>::path);
    if (!env->ExceptionCheck()) record.release();
  });
}
