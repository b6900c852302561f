#include "support/seam/java_engine/seam_java_engine.h"

// The one way to make a Java engine from outside this library: the public scripting host opens
// this library at run time and calls this creator, so that the kernel library needs no JNI.
// Throws the engine's AceException when the virtual machine cannot start.
extern "C" __attribute__((visibility("default"))) ScriptEngine* pellimar_create_java_engine(
    const char* program, const char* class_path, int heap, const char* options,
    const char* error_dir) {
  return new JieEngine(program, class_path, heap, options, error_dir);
}
