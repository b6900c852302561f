// A stand-in for the VM library: accepts JNI versions up to FAKE_MAX_VERSION and answers
// JNI_CreateJavaVM with FAKE_CODE, creating nothing. Records the version it was created with.
#include <jni.h>

extern "C" {

JNIEXPORT int fake_jvm_created_version = 0;

JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
  return static_cast<JavaVMInitArgs*>(args)->version <= FAKE_MAX_VERSION ? JNI_OK : JNI_EVERSION;
}

#ifndef FAKE_NO_CREATE
JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* args) {
  *vm = nullptr;
  *env = nullptr;
  fake_jvm_created_version = static_cast<JavaVMInitArgs*>(args)->version;
  return FAKE_CODE;
}
#endif

}  // extern "C"
