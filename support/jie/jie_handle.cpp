#include "support/jie/jie_handle.h"

#include <string>

#include "support/jie/jie_string.h"

void JieHandle::raise(const char* exception_class, const char* text) {
  raised = 1;
  // An exception already pending is the first failure of the call: it stays the one Java
  // sees, and no JNI call is made while it is pending.
  if (env->ExceptionCheck()) return;
  jclass cls = env->FindClass(exception_class);
  if (!cls) return;  // the failed lookup leaves its own error pending
  // Built from our own UTF-8 decoding rather than ThrowNew's modified UTF-8: kernel texts
  // (file names, data) may hold any bytes.
  jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
  jstring message = init ? jie_new_string(env, text) : nullptr;
  if (message) {
    jvalue arg;
    arg.l = message;
    jobject thrown = env->NewObjectA(cls, init, &arg);
    if (thrown) {
      env->Throw(static_cast<jthrowable>(thrown));
      env->DeleteLocalRef(thrown);
    }
    env->DeleteLocalRef(message);
  }
  env->DeleteLocalRef(cls);
}

void JieHandle::throw_exception(const char* message) {
  raise("com/quorvent/jie/RuntimeException", message);
}

void JieHandle::throw_exception(const char* message, const char* cls, const char* method) {
  std::string text = std::string(cls ? cls : "") + "." + (method ? method : "") + ": " +
                     (message ? message : "");
  raise("com/quorvent/jie/RuntimeException", text.c_str());
}

void JieHandle::exception(const AceNullpointerException& e) {
  raise("java/lang/NullPointerException", e.name ? e.name : "");
}

void JieHandle::exception(const AceException& e) {
  exception(static_cast<const char*>(e.what(&arena)));
}

void JieHandle::exception(const std::bad_alloc* e) {
  exception(e ? e->what() : nullptr);
}

void JieHandle::exception(const std::exception* e) {
  exception(e ? e->what() : nullptr);
}

void JieHandle::exception(const char* text) {
  raise("com/quorvent/jie/RuntimeException",
        text && *text ? text : "Unknown exception occurred");
}

int JieHandle::check(int value) {
  if (value < 0 && throw_on_negative)
    throw_exception("Negative value returned", class_name, method_name);
  return value;
}

int64_t JieHandle::check(int64_t value) {
  if (value < 0 && throw_on_negative)
    throw_exception("Negative value returned", class_name, method_name);
  return value;
}

const char* JieHandle::check_string(const char* text) {
  if (!text && throw_on_negative) throw_exception("No string returned", class_name, method_name);
  return text;
}

void jie_translate(JieHandle& h) {
  try {
    throw;
  } catch (const AceNullpointerException& e) {
    h.exception(e);
  } catch (const AceException& e) {
    h.exception(e);
  } catch (std::bad_alloc* e) {
    h.exception(e);
  } catch (const std::bad_alloc& e) {
    h.exception(&e);
  } catch (std::exception* e) {
    h.exception(e);
  } catch (const std::exception& e) {
    h.exception(&e);
  } catch (...) {
    h.exception(static_cast<const char*>(nullptr));
  }
}
