// Natives of com/quorvent/jie/DastWrapAliasGenerator: a generator that stands for the one the
// registered scripting factories make for a name, initialised and asked from Java.

#include "com_quorvent_jie_DastWrapAliasGenerator.h"

#include <memory>

#include "interface/pljava/jie_rows.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/instant/dast_instant_aliases.h"

namespace {

// The aliases of `str` added to the result of `jresult`. Refused before a successful `init`:
// there is no generator to ask.
int generate(JieHandle& h, DastWrapAliasGenerator* generator, jstring str, jobject jresult) {
  const char* text = jie_needed(h, str, "str");
  DastAliasGenResult* result = h.required<DastAliasGenResult>(jresult, "jresult");
  if (!generator->wrapped()) {
    throw AceException("No alias generator initialized",
                       "Alias generator with name '%s' was not initialized",
                       generator->name().c_str());
  }
  return generator->generate_aliases(text, result, AceReporter::use_default());
}

}  // namespace

extern "C" int jie_load_DastWrapAliasGenerator_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastWrapAliasGenerator_createInstance(JNIEnv* env,
                                                                                   jobject jobj,
                                                                                   jstring func) {
  JieHandle h(env, "DastWrapAliasGenerator", "createInstance");
  jie_native(h, [&] {
    if (!jobj) throw AceNullpointerException("jobj");
    const char* name = jie_needed(h, func, "func");
    auto generator = std::make_unique<DastWrapAliasGenerator>(name);
    JieTypeWrap<DastWrapAliasGenerator>::init_obj(env, jobj, generator.get(), 1, nullptr, 1,
                                                  JieClass<DastWrapAliasGenerator>::path);
    if (!env->ExceptionCheck()) generator.release();
  });
}

// clang-format off
#define JIE_WRAP_ALIAS_ROWS(X)                                                                   \
  X(DastWrapAliasGenerator, init, jint, jie_own_self, (), jie_checked, self->init())            \
  X(DastWrapAliasGenerator, generateAliases, jint, jie_own_self, (jstring str, jobject jresult), \
    jie_checked, generate(h, self, str, jresult))
// clang-format on

JIE_WRAP_ALIAS_ROWS(JIE_ROW_NATIVE)
