/*
 * Reads the int that a Java enum constant carries, through a field ID cached in the descriptor of
 * its enum class. get calls init only while that cache is empty.
 */
#include "support/jie/jie_enum.h"

#include "kernel/ace/ace_exception.h"

JieEnumToEnum DastBase$Memory_enum2enum("com/quorvent/jie/DastBase$Memory");
JieEnumToEnum DastSession$Mode_enum2enum("com/quorvent/jie/DastSession$Mode");
JieEnumToEnum DastSession$AliasDisplay_enum2enum("com/quorvent/jie/DastSession$AliasDisplay");
JieEnumToEnum TeraEval$Algo_enum2enum("com/quorvent/jie/TeraEval$Algo");
JieEnumToEnum TeraEval$Model_enum2enum("com/quorvent/jie/TeraEval$Model");

int JieEnumToEnum::get(JNIEnv* env, jobject constant) {
  if (!constant) return -1;
  jfieldID id = __atomic_load_n(&field_id, __ATOMIC_ACQUIRE);
  if (!id) {
    // Two threads may both get here; they look up the same ID, so the second store changes
    // nothing.
    init(env);
    id = field_id;
  }
  return env->GetIntField(constant, id);
}

void JieEnumToEnum::init(JNIEnv* env) {
  jclass cls = env->FindClass(class_name);
  if (!cls) {
    // Cleared first because JieHandle::raise gives way to a pending Java exception, which would
    // hide this one.
    env->ExceptionClear();
    throw AceException("Enum class not found", "%s", class_name);
  }
  jfieldID id = env->GetFieldID(cls, field_name, "I");
  env->DeleteLocalRef(cls);
  if (!id) {
    env->ExceptionClear();
    throw AceException("Enum field not found", "%s.%s", class_name, field_name);
  }
  __atomic_store_n(&field_id, id, __ATOMIC_RELEASE);
}
