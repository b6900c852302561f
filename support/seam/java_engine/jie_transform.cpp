#include "support/seam/java_engine/jie_transform.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_string.h"
#include "support/jie/jie_thrown.h"

// Behind the built-in kinds (2), in front of the Tcl transform (0).
JieTransform JieTransform_proto_type;
TeraTransform::Factory JieTransform_factory(&JieTransform_proto_type, 1);

namespace {

class Frame {
 public:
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

std::string trimmed(const char* text) {
  const char* begin = text;
  while (*begin && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  return std::string(begin, end);
}

constexpr const char* kSignatures[2][3] = {
    {"(Ljava/lang/String;)Ljava/lang/String;", "(Ljava/lang/String;)I",
     "(Ljava/lang/String;)[Ljava/lang/String;"},
    {"(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
     "(Ljava/lang/String;Ljava/lang/String;)I",
     "(Ljava/lang/String;Ljava/lang/String;)[Ljava/lang/String;"}};

}  // namespace

JieTransform::JieTransform(const char* descriptor) {
  set_descriptor(descriptor);
  if (has_descriptor_ && init() == 0) {
    JieEngine::delayed_initalization(this);
    waiting_ = true;
  }
}

JieTransform::~JieTransform() {
  if (waiting_) JieEngine::remove_delayed_initalization(this);
  drop_class();
}

void JieTransform::set_descriptor(const char* descriptor) {
  has_descriptor_ = descriptor != nullptr;
  descriptor_ = descriptor ? trimmed(descriptor) : std::string();
}

void JieTransform::drop_class() {
  // A class of a VM that is gone went with it: nothing to release.
  if (cls_ && jie_vm_live(vm_)) {
    JieBinding on{vm_, nullptr, nullptr};
    JieEnv attached(&on);
    if (attached.env) attached.env->DeleteGlobalRef(cls_);
  }
  cls_ = nullptr;
  text_ = number_ = list_ = nullptr;
}

int JieTransform::init() {
  if (!has_descriptor_ || initialised_ || blocked_) return 2;
  const JieBinding* binding = jie_transform_binding();
  if (!binding || !binding->env || !binding->cls) return 0;
  JieEnv attached(binding);
  JNIEnv* env = attached.env;
  if (!env) return 0;
  // The method part ends at the first blank; blanks and tabs after it lead to the extra one.
  const size_t blank = descriptor_.find(' ');
  std::string part = descriptor_.substr(0, blank);
  argc_ = 1;
  extra_.clear();
  if (blank != std::string::npos) {
    size_t at = blank;
    while (at < descriptor_.size() && (descriptor_[at] == ' ' || descriptor_[at] == '\t')) ++at;
    extra_ = descriptor_.substr(at);
    argc_ = 2;
  }
  Frame frame(env);
  jclass cls = binding->cls;
  const size_t dot = part.find('.');
  class_name_.clear();
  method_ = part;
  if (dot != std::string::npos) {
    class_name_ = part.substr(0, dot);
    method_ = part.substr(dot + 1);
    cls = env->FindClass(class_name_.c_str());
    if (!cls) {
      jie_log_thrown(env, "A transform's class was not found");
      return -1;
    }
  }
  cls_ = static_cast<jclass>(env->NewGlobalRef(cls));
  vm_ = binding->vm;
  jmethodID* slots[3] = {&text_, &number_, &list_};
  for (int i = 0; i < 3; ++i) {
    *slots[i] = env->GetStaticMethodID(cls_, method_.c_str(), kSignatures[argc_ - 1][i]);
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
  if (!text_ && !number_ && !list_) drop_class();
  initialised_ = true;
  return 1;
}

void JieTransform::fail_missing(const char* text) const {
  char message[AceException::kMessageBuffer];
  snprintf(message, sizeof message, "%sTransforming %s with %s", kNoMethod, text,
           method_.empty() ? descriptor_.c_str() : method_.c_str());
  JieEngine::throw_result(message);
}

template <class Take>
void JieTransform::execute(jmethodID id, const char* text, const Take& take) const {
  if (!id) fail_missing(text);
  char message[AceException::kMessageBuffer];
  snprintf(message, sizeof message, "%sTransforming %s with %s", kNullResult, text,
           method_.c_str());
  // The class died with the VM: no call may reach it.
  if (!jie_vm_live(vm_)) JieEngine::throw_result(message);
  JieBinding on{vm_, nullptr, nullptr};
  JieEnv attached(&on);
  JNIEnv* env = attached.env;
  if (!env) JieEngine::throw_result(message);
  {
    // Arguments are made per call in the call's own frame: concurrent calls share nothing.
    Frame frame(env);
    jstring input = jie_new_string(env, text);
    jobject result = nullptr;
    if (argc_ == 2) {
      jstring extra = jie_new_string(env, extra_.c_str());
      result = env->CallStaticObjectMethod(cls_, id, extra, input);
    } else {
      result = env->CallStaticObjectMethod(cls_, id, input);
    }
    if (!result || env->ExceptionCheck()) JieEngine::check_throwable(message, env);
    take(env, result);
  }
  jie_garbage_collector.drain();
  JieSnapShot::singletonObj.check_leaks(AceReporter::null());
}

char* JieTransform::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  if (text_) {
    char* out = nullptr;
    execute(text_, text, [&](JNIEnv* env, jobject result) {
      out = jie_get_string(env, static_cast<jstring>(result), arena);
    });
    return out;
  }
  if (number_) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", eval(text));
    return arena->attach(digits);
  }
  if (list_) {
    char** items = nullptr;
    const int n = code(text, &items, arena);
    std::string joined;
    for (int i = 0; i < n; ++i) {
      if (i) joined += '|';
      if (items[i]) joined += items[i];
    }
    return arena->attach(joined.c_str());
  }
  fail_missing(text);
}

int JieTransform::code(const char* text, char*** results, AceAttach* arena) const {
  *results = nullptr;
  if (!text) return 0;
  if (list_) {
    int count = 0;
    execute(list_, text, [&](JNIEnv* env, jobject result) {
      *results = jie_get_strings(env, static_cast<jobjectArray>(result), &count, arena);
    });
    if (count < 0) {
      *results = nullptr;
      return 0;
    }
    return count;
  }
  char* one = code(text, arena);
  char** list = arena->alloc_array<char*>(1);
  list[0] = one;
  *results = list;
  return one && *one ? 1 : 0;
}

int JieTransform::eval(const char* text) const {
  if (!number_) fail_missing(text ? text : "");
  if (!text) text = "";
  if (!jie_vm_live(vm_)) fail_missing(text);
  JieBinding on{vm_, nullptr, nullptr};
  JieEnv attached(&on);
  JNIEnv* env = attached.env;
  if (!env) fail_missing(text);
  jint value = 0;
  {
    Frame frame(env);
    jstring input = jie_new_string(env, text);
    if (argc_ == 2) {
      jstring extra = jie_new_string(env, extra_.c_str());
      value = env->CallStaticIntMethod(cls_, number_, extra, input);
    } else {
      value = env->CallStaticIntMethod(cls_, number_, input);
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
  jie_garbage_collector.drain();
  JieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return value;
}

int JieTransform::read(AceFile* file) {
  if (waiting_) JieEngine::remove_delayed_initalization(this);
  waiting_ = false;
  drop_class();
  initialised_ = blocked_ = false;
  AceAttach arena;
  const char* text = file->get_string(&arena);
  set_descriptor(text);
  if (!has_descriptor_) return 0;
  // A file names the code: it runs only where the host trusts scripts.
  if (!DastAliasGenerator::trusted_scripts()) {
    blocked_ = true;
    AceReporter::use_default()->ev_wprintf(
        "Java transform '%s' read from a file is not run: scripts are not trusted\n",
        descriptor_.c_str());
    return 0;
  }
  if (init() == 0) {
    JieEngine::delayed_initalization(this);
    waiting_ = true;
  }
  return 0;
}

int JieTransform::save(AceFile* file) const {
  file->put_string(descriptor());
  return 0;
}

int JieTransform::magic() const {
  static const int tag = magic_number("JIEX");
  return tag;
}

std::string JieTransform::names() const {
  const JieBinding* binding = jie_transform_binding();
  return binding && binding->env && binding->cls ? "a Java class" : "";
}

TeraTransform* JieTransform::make(const char* name, const char*) {
  if (!name) return new JieTransform();
  const JieBinding* binding = jie_transform_binding();
  if (!binding || !binding->env || !binding->cls) return nullptr;
  auto made = std::make_unique<JieTransform>(name);
  if (!made->cls_) return nullptr;
  return made.release();
}

TeraTransform* JieTransform::copy() const {
  if (blocked_) {
    // A copy of a blocked transform stays blocked: copying must not lift the file's rule.
    auto made = std::make_unique<JieTransform>();
    made->set_descriptor(descriptor());
    made->blocked_ = true;
    return made.release();
  }
  return new JieTransform(descriptor());
}

JieTransform* get_jie_transform(const char* descriptor) {
  return new JieTransform(descriptor);
}

int jie_transform_init(JieTransform* transform) {
  return transform ? transform->init() : 2;
}
