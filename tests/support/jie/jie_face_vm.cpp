// The natives of the Java face called as C functions inside the test VM: what a Java caller
// cannot see, the value a native returns next to the exception it leaves pending.
#include <gtest/gtest.h>

#include "com_quorvent_jie_TeraMap.h"
#include "com_quorvent_jie_TeraMapConfig.h"
#include "jie_vm.h"
#include "support/jie/jie_handle.h"

namespace {

jobject new_config(JNIEnv* env) {
  jclass cls = env->FindClass("com/quorvent/jie/TeraMapConfig");
  jstring charset = env->NewStringUTF("utf-8");
  jobject config =
      env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), charset);
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(cls);
  return config;
}

void destroy(JNIEnv* env, jobject object) {
  jclass cls = env->GetObjectClass(object);
  env->CallVoidMethod(object, env->GetMethodID(cls, "destroy", "(Z)V"), JNI_TRUE);
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(cls);
}

}  // namespace

TEST(JieFaceVm, ValueIsStillReturnedBesideThePendingException) {
  JNIEnv* env = jie_test_env;
  jobject config = new_config(env);
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(take_exception(env), "");
  jstring open = env->NewStringUTF("(");
  jstring close = env->NewStringUTF("]");
  jstring empty = env->NewStringUTF("");
  EXPECT_EQ(Java_com_quorvent_jie_TeraMapConfig_mapSpecials(env, config, open, close, empty, empty,
                                                            empty, empty),
            -1);
  EXPECT_EQ(take_exception(env),
            "com.quorvent.jie.JieException: TeraMapConfig.mapSpecials: Negative value "
            "returned");
  EXPECT_EQ(Java_com_quorvent_jie_TeraMapConfig_mapSpecials(env, nullptr, open, close, empty, empty,
                                                            empty, empty),
            -1);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: jobj");
  EXPECT_EQ(Java_com_quorvent_jie_TeraMapConfig_mapSpecials(env, config, open, empty, empty,
                                                            nullptr, empty, empty),
            -1);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: wildseq");
  // An answer of -3 comes back as -3, the exception pending.
  JieHandle h(env, "TeraMap", "probe");
  EXPECT_EQ(jie_native(h, jint(-1), [&] { return static_cast<jint>(h.check(-3)); }), -3);
  EXPECT_EQ(take_exception(env),
            "com.quorvent.jie.JieException: TeraMap.probe: Negative value returned");
  // A null filename: -1, nothing loaded.
  jobject map = Java_com_quorvent_jie_TeraMapConfig_compile(env, config);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(Java_com_quorvent_jie_TeraMap_load(env, map, nullptr, 0), -1);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: filename");
  destroy(env, map);
  destroy(env, config);
  env->DeleteLocalRef(open);
  env->DeleteLocalRef(close);
  env->DeleteLocalRef(empty);
}
