/*
 * Runs a static Java method as an alias generator and registers that kind with the scripting
 * factory during static initialisation. The unnamed prototype offers make, which builds a named
 * generator and keeps it only if init finds the method in the current transform binding. init sets
 * the class reference, the VM and the method identifier together, and generate_aliases refuses to
 * run without them. Aliases are gathered in a local result and merged into the caller's only when
 * Java's answer is not negative.
 */
#include "support/seam/java_engine/jie_alias_gen.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_string.h"
#include "support/seam/java_engine/seam_java_engine.h"

JieAliasGenerator JieAliasGenerator_proto_type;
DastAliasScriptingGenerator::Factory JieAliasGenerator_factory = {nullptr,
                                                                  &JieAliasGenerator_proto_type, 1};

namespace {

// Objects of one source file are initialised in order of definition, so the prototype and the
// factory record must stay above this call.
const bool registered =
    DastAliasScriptingGenerator::register_factory(&JieAliasGenerator_factory) >= 0;

class Frame {
 public:
  // A failed push leaves no new frame; pushed_ then keeps the destructor from popping one that
  // belongs to the caller.
  explicit Frame(JNIEnv* env) : env_(env) { pushed_ = env_->PushLocalFrame(128) == 0; }
  ~Frame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  JNIEnv* env_;
  bool pushed_;
};

}  // namespace

// A null name is remembered apart from the string, which cannot hold null; clone passes the same
// null on.
JieAliasGenerator::JieAliasGenerator(const char* name) {
  if (name) {
    has_name_ = true;
    name_ = name;
  }
}

JieAliasGenerator::~JieAliasGenerator() {
  delegate_.reset();
  drop_class();
}

// With the VM gone the pointer is merely forgotten. Otherwise the reference is deleted through the
// current thread's environment, which need not be the thread that ran init.
void JieAliasGenerator::drop_class() {
  if (cls_ && jie_vm_live(vm_)) {
    JieBinding on{vm_, nullptr, nullptr};
    JieEnv attached(&on);
    if (attached.env) attached.env->DeleteGlobalRef(cls_);
  }
  cls_ = nullptr;
  method_ = nullptr;
}

// Dropping first lets init run again without leaking the earlier global reference, and a failed
// run leaves method_ null.
int JieAliasGenerator::init() {
  drop_class();
  const JieBinding* binding = jie_transform_binding();
  if (!has_name_ || !binding || !binding->env || !binding->cls) return -1;
  JieEnv attached(binding);
  JNIEnv* env = attached.env;
  if (!env) return -1;
  jmethodID id = env->GetStaticMethodID(binding->cls, name_.c_str(), kSignature);
  // A failed look-up leaves a Java exception pending, and most JNI calls are forbidden until it is
  // cleared.
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!id) return -1;
  // The generator's own reference: the identifier belongs to this class, whatever the binding
  // holds later.
  cls_ = static_cast<jclass>(env->NewGlobalRef(binding->cls));
  vm_ = binding->vm;
  method_ = id;
  return 0;
}

std::unique_ptr<DastAliasScriptingGenerator> JieAliasGenerator::make(const char* configure_cmd,
                                                                     const char* generate_cmd) {
  // No name, no method: an empty generator here would stand in front of every other kind.
  if (!generate_cmd) return nullptr;
  const JieBinding* binding = jie_transform_binding();
  if (!binding || !binding->env || !binding->cls) return nullptr;
  auto made = std::make_unique<JieAliasGenerator>(generate_cmd);
  if (made->init() < 0) return nullptr;
  if (configure_cmd && *configure_cmd)
    made->delegate_ = DastAliasScriptingGenerator::factory(configure_cmd, kDelegateName);
  return made;
}

// The name is looked up afresh in the binding current now, so a clone can refer to another class
// than its source.
std::unique_ptr<DastAliasGenerator> JieAliasGenerator::clone() const {
  auto made = std::make_unique<JieAliasGenerator>(has_name_ ? name_.c_str() : nullptr);
  if (made->init() < 0) return nullptr;
  if (delegate_) made->delegate_ = delegate_->clone();
  return made;
}

int JieAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                        AceReporter* reporter) {
  if (!method_ || !jie_vm_live(vm_)) return ACE_ERROR("jie_vm_live(vm) && method", -1, -1);
  JieBinding on{vm_, nullptr, nullptr};
  JieEnv attached(&on);
  JNIEnv* env = attached.env;
  if (!env) return ACE_ERROR("env = JieEnv(binding).env", -1, -1);
  DastAliasGenResult local(this);
  jint rc = 0;
  {
    Frame frame(env);
    jobject jresult = jie_convert_type_jobject<DastAliasGenResult>(env, &local, 0, nullptr);
    jobject held = jresult ? env->NewGlobalRef(jresult) : nullptr;
    jstring input = jie_new_string(env, text ? text : "");
    rc = env->CallStaticIntMethod(cls_, method_, held, input);
    if (env->ExceptionCheck()) env->ExceptionClear();
    // The local result dies with this call: a Java object kept by the method must not reach it.
    if (jresult) {
      JieTypeWrap<DastAliasGenResult>::destroy(env, jresult, 1, JieClass<DastAliasGenResult>::path);
      if (env->ExceptionCheck()) env->ExceptionClear();
    }
    if (held) env->DeleteGlobalRef(held);
  }
  // Thrown after the block above, so the Java references are already released, and before the
  // merge, so the caller's result stays untouched.
  if (rc < 0)
    throw AceException(kGenerateError, "Error during execution of alias generation function");
  // Taken before the merge gets a pointer to the local result: two aliases added by Java give an
  // answer of 2.
  const int added = local.count;
  result->merge_results(&local);
  JieSnapShot::singletonObj.check_leaks(reporter ? reporter : AceReporter::null());
  return added;
}

int JieAliasGenerator::configure(const char* options, AceReporter* reporter) {
  return delegate_ ? delegate_->configure(options, reporter) : 0;
}
