// Record fields scripted in Java: the base of the Tcl example with its procedures replaced by
// static methods of a Java class, ScriptedFields. The first names get nicknames from a Java
// alias generator, the last names are scored through the JIE method. The program starts its
// own Java VM through the Java engine and gives its class one native of its own, `addAlias`.
//
//   scripted_fields_java [people]      (default 2000)
//
// JAVA_HOME names the JDK whose VM is started.

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "examples/scripted_people.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "support/jie/jie_classes.h"
#include "support/seam/java_engine/seam_java_engine.h"

namespace {

// ScriptedFields.addAlias: the generator's result is read from its Java wrapper.
jint add_alias(JNIEnv* env, jclass, jobject result, jstring alias, jint penalty) {
  auto* wrap = JieTypeWrap<DastAliasGenResult>::of(env, result, JieClass<DastAliasGenResult>::path);
  if (!wrap || !wrap->object || !alias) return -1;
  const char* chars = env->GetStringUTFChars(alias, nullptr);
  if (!chars) return -1;
  const int rc = wrap->object->add_alias(chars, penalty);
  env->ReleaseStringUTFChars(alias, chars);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const long people = scripted_people::people_arg(argc, argv, "scripted_fields_java", 2000);
  if (people == 0) return 1;
  AceReporter* out = AceReporter::use_default();
  std::unique_ptr<JieEngine> engine;
  try {
    // The engine's program directory holds jie.jar; the class path holds ScriptedFields.
    engine = std::make_unique<JieEngine>(EXAMPLE_JIE_DIR "/program", EXAMPLE_CLASSES, 64, nullptr,
                                         nullptr);
    JNIEnv* env = engine->env();
    jclass cls = env->FindClass("ScriptedFields");
    JNINativeMethod native = {
        const_cast<char*>("addAlias"),
        const_cast<char*>("(Lcom/quorvent/jie/DastAliasGenResult;Ljava/lang/String;I)I"),
        reinterpret_cast<void*>(&add_alias)};
    if (!cls || env->RegisterNatives(cls, &native, 1) != 0) {
      std::fprintf(stderr, "the class ScriptedFields cannot be loaded\n");
      return 1;
    }
    env->DeleteLocalRef(cls);
    engine->source("ScriptedFields.class", nullptr);
  } catch (const AceException& e) {
    std::fprintf(stderr, "no Java VM here: %s %s\n", e.cond ? e.cond : "",
                 e.dyn_cond ? e.dyn_cond : "");
    return 1;
  }
  int rc = 1;
  {
    scripted_people::WorkDir dir;
    const std::string data = dir.path + "/people.txt";
    if (dir.path.empty() || !scripted_people::write_people(data, people)) return 1;
    scripted_people::BasePtr base = scripted_people::build_and_map(
        dir.path, data, "JIE", std::getenv("SCRIPTED_FIELDS_TRACE") ? out : AceReporter::null());
    if (!base) {
      std::fprintf(stderr, "the base cannot be built, saved and mapped back\n");
    } else if (scripted_people::print_answers(*base, "-compare score", "Java", out)) {
      rc = 0;
    }
  }
  engine.reset();
  return rc;
}
