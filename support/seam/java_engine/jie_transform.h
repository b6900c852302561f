#pragma once
// A string transform done by static Java methods of the transform binding's class
// (seam_java_engine.h). Its descriptor is "method" or "Class.method", optionally followed by a
// blank and an extra argument that Java receives before the input:
//
//   static String upper(String text)            text method:   code
//   static int length(String text)              number method: eval (code writes it in decimal)
//   static String[] split(String sep, String t) list method:   list code; code joins by "|"
//
//   TeraTransform* t = TeraTransform::factory("split ,");  // no built-in kind takes the name
//
// The prototype stands in the transform factory with priority 1: behind the built-in kinds, in
// front of the Tcl one; a name whose method the class lacks is passed over. A transform made
// before any class is bound waits in the engine's waiting set until the next `source`. A stored
// one is "JIEX" and its descriptor; a descriptor read from a file names code to run, so it is
// initialised only while the process trusts scripts (DastAliasGenerator::set_trusted_scripts).
//
// Parallelizable: every call uses the calling thread's environment and builds its arguments in
// its own local frame. Once the engine is gone a transform makes no JNI call; its calls fail.

#include <jni.h>

#include <string>

#include "kernel/tera/text/tera_transform.h"
#include "support/seam/java_engine/seam_java_engine.h"

class JieTransform : public TeraTransform, public JieDelayedInit {
 public:
  static constexpr const char* kNullResult =
      "Error in jie transformation code (nullptr returned)\n";
  static constexpr const char* kNoMethod = "Error: No such transformation available\n";

  // Without descriptor (null): the empty transform that `read` fills. Otherwise the descriptor
  // trimmed, then `init`; a transform whose binding is missing joins the waiting set.
  explicit JieTransform(const char* descriptor = nullptr);
  ~JieTransform() override;

  char* code(const char* text, AceAttach* arena) const override;
  int code(const char* text, char*** results, AceAttach* arena) const override;
  // The number method's integer; a Java exception inside it is dropped (the integer stays).
  int eval(const char* text) const override;
  int read(AceFile* file) override;
  int save(AceFile* file) const override;
  int magic() const override;  // "JIEX"
  // Null without bound class or when the class has no method of that name.
  TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  TeraTransform* copy() const override;
  int needs_map() const override { return 1; }
  int is_parallelizable() const override { return 1; }

  // 2 nothing to do (no descriptor, done already, or blocked: read from a file while scripts
  // are not trusted), 0 binding missing, -1 named class missing, 1 done (also when no method
  // was found: then the class is dropped).
  int init() override;

  const char* descriptor() const { return has_descriptor_ ? descriptor_.c_str() : nullptr; }
  bool initialised() const { return initialised_; }
  bool has_class() const { return cls_ != nullptr; }
  int argument_count() const { return argc_; }

 private:
  void set_descriptor(const char* descriptor);
  void drop_class();
  // Calls `id` with the arguments; `take` turns the (non-null) result into the answer inside
  // the call's frame. Failures throw the engine's AceException.
  template <class Take>
  void execute(jmethodID id, const char* text, const Take& take) const;
  [[noreturn]] void fail_missing(const char* text) const;

  std::string descriptor_;
  bool has_descriptor_ = false;
  std::string class_name_, method_, extra_;
  int argc_ = 1;
  bool initialised_ = false;
  bool blocked_ = false;
  bool waiting_ = false;
  JavaVM* vm_ = nullptr;
  jclass cls_ = nullptr;
  jmethodID text_ = nullptr, number_ = nullptr, list_ = nullptr;
};

// The registered prototype (no descriptor).
extern JieTransform JieTransform_proto_type;

// A new transform of `descriptor` (initialised, or waiting for a binding).
extern "C" JieTransform* get_jie_transform(const char* descriptor);
// The waiting-set initialisation of `transform`, as `init`.
extern "C" int jie_transform_init(JieTransform* transform);
