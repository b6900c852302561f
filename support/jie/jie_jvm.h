#pragma once
// Creation of a Java VM inside the host process. The VM library is opened at run time (never
// linked): from JAVA_HOME, its locations "lib/amd64/server", "jre/lib/amd64/server" and
// "lib/server", then "libjvm.so" through the loader's search path. JAVA_HOME is read with
// secure_getenv, so a process running with elevated rights ignores it. The newest JNI version
// the VM accepts (1.6, 1.4, 1.2) is put into the arguments and announced on the reporter.

#include <jni.h>

#include "kernel/ace/ace_exception.h"

class AceReporter;

// JNI_CreateJavaVM's result: 0 with the VM and its environment, a negative JNI code otherwise.
// Throws AceException when no VM library loads, it lacks the invocation functions, or it
// accepts none of the versions. The library stays open for the life of the process.
[[nodiscard]] int pl_create_jvm(JavaVMInitArgs* args, JavaVM** vm, JNIEnv** env,
                                AceReporter* reporter);
// The same with the VM library given by path; only that library is tried.
[[nodiscard]] int pl_create_jvm(JavaVMInitArgs* args, JavaVM** vm, JNIEnv** env,
                                AceReporter* reporter, const char* library);
