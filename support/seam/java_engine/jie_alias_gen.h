#pragma once
// An alias generator done by a static Java method of the transform binding's class
// (seam_java_engine.h):
//
//   static int nicknames(DastAliasGenResult result, String name)   // negative: failure
//
// The method adds its aliases to `result` (through the face's natives) and returns. Non-empty
// configuration data goes to a delegate that the scripting factory makes for it, with the
// prototypes on hand a Tcl generator whose configure command is that data; `configure` is
// passed to the delegate.
//
// The prototype stands in the scripting factory with priority 1, in front of the Tcl one. Every
// call uses the calling thread's own environment, so a generator may be made, used and
// destroyed on different threads; once the engine is gone it makes no JNI call.

#include <jni.h>

#include <memory>
#include <string>

#include "kernel/dast/alias/dast_alias_gen.h"

class JieAliasGenerator : public DastAliasScriptingGenerator {
 public:
  static constexpr const char* kGenerateError = "Error in java alias generator";
  static constexpr const char* kSignature =
      "(Lcom/quorvent/jie/DastAliasGenResult;Ljava/lang/String;)I";
  // The generate command of the delegate: the delegate only configures.
  static constexpr const char* kDelegateName = "dummy generate should never be called";

  explicit JieAliasGenerator(const char* name = nullptr);
  ~JieAliasGenerator() override;

  // The same name (and a clone of the delegate), initialised on the calling thread; null when
  // that fails.
  std::unique_ptr<DastAliasGenerator> clone() const override;
  // The aliases Java added; throws kGenerateError for a negative answer. -1 without class.
  int generate_aliases(const char* text, DastAliasResult* result, AceReporter* reporter) override;
  // The delegate's answer, 0 without one.
  int configure(const char* options, AceReporter* reporter) override;
  bool is_parallelizable() const override { return false; }
  // Looks the static method up in the binding's class: 0, -1 when it has none.
  int init() override;
  // Null without bound class, for a null name, or when the class has no such method.
  std::unique_ptr<DastAliasScriptingGenerator> make(const char* configure_cmd,
                                                    const char* generate_cmd) override;

  const DastAliasGenerator* delegate() const { return delegate_.get(); }

 private:
  void drop_class();

  bool has_name_ = false;
  std::string name_;
  JavaVM* vm_ = nullptr;
  jclass cls_ = nullptr;
  jmethodID method_ = nullptr;
  std::unique_ptr<DastAliasGenerator> delegate_;
};

extern JieAliasGenerator JieAliasGenerator_proto_type;
extern DastAliasScriptingGenerator::Factory JieAliasGenerator_factory;
