/*
 * Loads a Java VM library at run time, finds its two invocation functions by name and starts a VM
 * through them. Both public overloads end in `create` and differ only in the paths they hand it.
 * Failures before the VM starts are thrown, while the start's own result comes back as a number to
 * test.
 */
#include "support/jie/jie_jvm.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"

namespace {

using GetDefaultArgs = jint (*)(void*);
using CreateVm = jint (*)(JavaVM**, void**, void*);

// The candidates, in the order they are tried.
std::vector<std::string> library_locations() {
  static const char* const kUnderHome[] = {
      "lib/amd64/server/libjvm.so", "jre/lib/amd64/server/libjvm.so", "lib/server/libjvm.so"};
  std::vector<std::string> paths;
  const char* home = secure_getenv("JAVA_HOME");
  // With JAVA_HOME=/opt/jdk the first candidate is /opt/jdk/lib/amd64/server/libjvm.so; unset or
  // empty, only the bare name below remains.
  if (home && *home)
    for (const char* tail : kUnderHome) paths.push_back(std::string(home) + "/" + tail);
  paths.emplace_back("libjvm.so");
  return paths;
}

int create(JavaVMInitArgs* args, JavaVM** vm, JNIEnv** env, AceReporter* reporter,
           const std::vector<std::string>& paths) {
  void* library = nullptr;
  // The first library that loads ends the search: if it then lacks a function or a usable version,
  // later paths are not tried.
  for (const std::string& path : paths)
    if ((library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL))) break;
  if (!library)
    throw AceException("Java library 'libjvm.so' not available. Java Scripting not possible");
  auto get_default =
      reinterpret_cast<GetDefaultArgs>(dlsym(library, "JNI_GetDefaultJavaVMInitArgs"));
  auto create_vm = reinterpret_cast<CreateVm>(dlsym(library, "JNI_CreateJavaVM"));
  if (!get_default || !create_vm) {
    dlclose(library);
    throw AceException(
        "Needed Java Environment functions not available. Java Scripting not possible");
  }
  static const struct {
    jint version;
    const char* line;
  } kVersions[] = {{JNI_VERSION_1_6, "Using JNI_VERSION_1_6 for Java scripting\n"},
                   {JNI_VERSION_1_4, "Using JNI_VERSION_1_4 for Java scripting\n"},
                   {JNI_VERSION_1_2, "Using JNI_VERSION_1_2 for Java scripting\n"}};
  const char* accepted = nullptr;
  // A VM that refuses 1.6 but takes 1.4 leaves JNI_VERSION_1_4 in `args` for the creation below.
  for (const auto& v : kVersions) {
    args->version = v.version;
    if (get_default(args) == 0) {
      accepted = v.line;
      break;
    }
  }
  if (!accepted) {
    dlclose(library);
    throw AceException(
        "PellimarJavaScripting constructor. No compatible Java Virtual Machine found");
  }
  if (reporter) reporter->print(accepted);
  // The handle stays open from here on, since a running VM executes the library's code.
  return create_vm(vm, reinterpret_cast<void**>(env), args);
}

}  // namespace

int pl_create_jvm(JavaVMInitArgs* args, JavaVM** vm, JNIEnv** env, AceReporter* reporter) {
  return create(args, vm, env, reporter, library_locations());
}

int pl_create_jvm(JavaVMInitArgs* args, JavaVM** vm, JNIEnv** env, AceReporter* reporter,
                  const char* library) {
  if (!library) return pl_create_jvm(args, vm, env, reporter);
  return create(args, vm, env, reporter, {library});
}
