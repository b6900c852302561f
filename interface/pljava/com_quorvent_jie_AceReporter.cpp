// Natives of com/quorvent/jie/AceReporter: reporters of three kinds behind one Java class, and
// the process-wide reporter settings.

#include "com_quorvent_jie_AceReporter.h"

#include <memory>

#include "interface/pljava/jie_reporter.h"
#include "kernel/ace/ace_reporter.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

// A new reporter handed out owned, without parent.
jobject owned_result(JieHandle& h, AceReporter* made) {
  // The guard frees the reporter when no Java object comes of it, be it by a throw from h.result
  // or by a null answer. Only a finished object takes the reporter over, so the release has to
  // follow the test.
  std::unique_ptr<AceReporter> reporter(made);
  jobject object = h.result(reporter.get());
  if (object) reporter.release();
  return object;
}

// The kernel reporter of the this-object, null when it holds none (the natives that read it
// so do nothing, or clear the default).
AceReporter* reporter_of(JieHandle& h, jobject jobj) {
  // Two cases are kept apart: a null jobj throws, while an object that holds no reporter gives
  // null and leaves the caller to decide.
  if (!jobj) throw AceNullpointerException("jobj");
  return h.object_of<AceReporter>(jobj);
}

}  // namespace

extern "C" int jie_load_AceReporter_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_AceReporter_createInstance(JNIEnv* env, jobject jobj,
                                                                        jint addTimeStamps,
                                                                        jobject log) {
  JieHandle h(env, "AceReporter", "createInstance");
  // The work runs inside the function given to jie_native because natives here throw C++
  // exceptions, and those must not unwind into the VM's own frames.
  jie_native(h, [&] {
    // Not the kernel's standard reporter, which writes to the process's standard error: the
    // lines go to the VM's logger.
    std::unique_ptr<AceReporter> reporter(new JieReporter(env, log, 0, JieReporter::Logger{}));
    // The constructor was given 0 for the time stamps; the caller's number is set here unchanged,
    // whereas factory reduces its boolean to 1 or 0.
    reporter->add_time_stamps = addTimeStamps;
    JieTypeWrap<AceReporter>::init_obj(env, jobj, reporter.get(), 1, nullptr, 1,
                                       JieClass<AceReporter>::path);
    reporter.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_AceReporter_cleanGlobalRef(JNIEnv* env, jclass) {
  JieHandle h(env, "AceReporter", "cleanGlobalRef");
  return jie_native(h, jint(-1), [&] { return h.check(jie_clean_global_refs(env)); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_AceReporter_setProgress(JNIEnv* env, jclass,
                                                                     jint progress) {
  JieHandle h(env, "AceReporter", "setProgress");
  return jie_native(h, jint(-1), [&] {
    // The value is set first and then goes back to the caller through the result check.
    AceReporter::set_progress(progress);
    return h.check(static_cast<int>(progress));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_AceReporter_factory(JNIEnv* env, jclass,
                                                                    jobject reporter,
                                                                    jboolean addTimeStamps) {
  JieHandle h(env, "AceReporter", "factory");
  return jie_native(h, jobject(nullptr), [&] {
    // Set before owned_result, which already works through this handle.
    h.throw_on_negative = 0;
    return owned_result(h, new JieReporter(env, reporter, addTimeStamps ? 1 : 0));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_AceReporter_getDefaultReporter(JNIEnv* env,
                                                                               jclass) {
  JieHandle h(env, "AceReporter", "getDefaultReporter");
  return jie_native(h, jobject(nullptr), [&] {
    // Whoever made the default owns it: the Java object is inner, without parent.
    h.result_owned = 0;
    // No guard is needed as in owned_result, since nothing is made here that could leak. The
    // ownership switch must be set before h.result builds the Java object around the reporter.
    return h.result(h.check(AceReporter::use_default()));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_AceReporter_getNullReporter(JNIEnv* env, jclass) {
  JieHandle h(env, "AceReporter", "getNullReporter");
  return jie_native(h, jobject(nullptr), [&] {
    h.throw_on_negative = 0;
    // Each call makes a reporter of its own, which the Java object then owns, so two callers do
    // not share one.
    return owned_result(h, new NullReporter());
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_AceReporter_setAsDefault(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "AceReporter", "setAsDefault");
  return jie_native(h, jint(-1), [&] {
    AceReporter* reporter = reporter_of(h, jobj);
    // An object without a kernel reporter is no error here: it removes the default in force,
    // whichever reporter that was.
    if (reporter)
      reporter->set_as_default();
    else
      AceReporter::clear_default();
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_AceReporter_print(JNIEnv* env, jobject jobj,
                                                               jstring string) {
  JieHandle h(env, "AceReporter", "print");
  return jie_native(h, jint(-1), [&] {
    AceReporter* reporter = reporter_of(h, jobj);
    // The string is tested before the reporter, so a null string throws even on an object that
    // would print nothing. With a string given, such an object answers 0 and the text is not
    // converted.
    if (!string) throw AceNullpointerException("string");
    if (!reporter) return 0;
    return h.check(reporter->print(h.string(string)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_AceReporter_setNumConfOptLimit(JNIEnv* env, jclass,
                                                                            jint limit) {
  JieHandle h(env, "AceReporter", "setNumConfOptLimit");
  return jie_native(h, jint(-1), [&] {
    h.throw_on_negative = 0;
    AceReporter::set_num_conf_opt_limit(limit);
    // The answer is the caller's own number, not one read back; the getter below asks the kernel.
    return static_cast<int>(limit);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_AceReporter_getNumConfOptLimit(JNIEnv* env, jclass) {
  JieHandle h(env, "AceReporter", "getNumConfOptLimit");
  return jie_native(h, jint(-1), [&] { return AceReporter::get_num_conf_opt_limit(); });
}
