#include "support/jie/jie_handle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "support/jie/jie_limits.h"
#include "support/jie/jie_string.h"

void JieHandle::keep(JieWrap* wrap) {
  if (num_held_ < kHeld) {
    held_[num_held_++] = wrap;
    return;
  }
  if (num_more_ == more_capacity_) {
    int capacity = more_capacity_ ? more_capacity_ * 2 : 16;
    auto* grown = new (std::nothrow) JieWrap*[capacity];
    if (!grown) {
      wrap->unref(1);
      throw std::bad_alloc();
    }
    for (int i = 0; i < num_more_; ++i) grown[i] = more_held_[i];
    delete[] more_held_;
    more_held_ = grown;
    more_capacity_ = capacity;
  }
  more_held_[num_more_++] = wrap;
}

void JieHandle::hold_roots(const JieWrap* wrap) {
  for (const JieWrap* w = wrap->origin ? wrap : wrap->stamped_above; w; w = w->stamped_above) {
    if (!w->root) continue;
    if (!JieWrap::pin(w->root, w->root_serial)) throw AceException(kJieStale);
    keep(w->root);
  }
}

void JieHandle::lock_calls(JieWrap* wrap, JieCallLock::Mode mode) {
  // A list entry's topmost root, held by `hold_roots`; an inner part holds its parent.
  JieWrap* top = wrap;
  for (const JieWrap* w = wrap->origin ? wrap : wrap->stamped_above; w; w = w->stamped_above)
    if (w->root) top = w->root;
  while (!top->owned && top->parent) top = top->parent;
  JieCallLock* lock = &top->call_lock;
  for (int i = 0; i < num_locked_; ++i) {
    if (locked_[i].lock != lock) continue;
    // Read and changed by one call: a writer's turn from the start, never a reader's upgrade
    // (two readers upgrading would wait for each other).
    if (mode == JieCallLock::kExclusive && locked_[i].mode == JieCallLock::kShared) {
      for (int k = num_locked_; k > 0; --k) locked_[k - 1].lock->leave(locked_[k - 1].mode);
      locked_[i].mode = JieCallLock::kExclusive;
      lock_again();
    }
    return;
  }
  if (num_locked_ == 0) {
    const JieCallLock::Try got = lock->enter(mode);
    if (got == JieCallLock::kReading) refuse_reading();
    if (got == JieCallLock::kTaken) locked_[num_locked_++] = {lock, mode};
    return;
  }
  if (num_locked_ == kLocked) throw AceException("Too many objects for one call");
  const JieCallLock::Try got = lock->try_enter(mode);
  if (got == JieCallLock::kInside) return;
  if (got == JieCallLock::kReading) refuse_reading();
  if (got == JieCallLock::kTaken) {
    locked_[num_locked_++] = {lock, mode};
    return;
  }
  // Waiting while holding the others could wait forever for a thread that holds this one and
  // waits for one of them: all again, lowest address first.
  for (int k = num_locked_; k > 0; --k) locked_[k - 1].lock->leave(locked_[k - 1].mode);
  locked_[num_locked_++] = {lock, mode};
  lock_again();
}

void JieHandle::lock_again() {
  std::sort(locked_, locked_ + num_locked_, [](const Locked& a, const Locked& b) {
    return std::less<JieCallLock*>()(a.lock, b.lock);
  });
  const int wanted = num_locked_;
  num_locked_ = 0;
  for (int i = 0; i < wanted; ++i) {
    const Locked next = locked_[i];
    const JieCallLock::Try got = next.lock->enter(next.mode);
    if (got == JieCallLock::kReading) refuse_reading();
    if (got == JieCallLock::kTaken) locked_[num_locked_++] = next;
  }
}

void JieHandle::refuse_reading() {
  throw AceException(kJieReading,
                     "%s.%s: refused in a lookup on the same object (a callback of it cannot "
                     "change it)",
                     class_name ? class_name : "", method_name ? method_name : "");
}

void JieHandle::release_held() {
  // Newest first, so a part goes before the object it was taken from. A failed release is
  // already reported by the count's own checks; nothing may leave a destructor.
  auto let_go = [](JieWrap* wrap) {
    try {
      wrap->unref(1);
    } catch (...) {
    }
  };
  while (num_more_ > 0) let_go(more_held_[--num_more_]);
  delete[] more_held_;
  more_held_ = nullptr;
  while (num_held_ > 0) let_go(held_[--num_held_]);
}

void JieHandle::raise(const char* exception_class, const char* text, int code) {
  raised = 1;
  // An exception already pending is the first failure of the call: it stays the one Java
  // sees, and no JNI call is made while it is pending.
  if (env->ExceptionCheck()) return;
  jclass cls = env->FindClass(exception_class);
  if (!cls) return;  // the failed lookup leaves its own error pending
  // Built from our own UTF-8 decoding rather than ThrowNew's modified UTF-8: kernel texts
  // (file names, data) may hold any bytes.
  bool with_code = code != 0;
  jmethodID init = env->GetMethodID(cls, "<init>",
                                    with_code ? "(Ljava/lang/String;I)V" : "(Ljava/lang/String;)V");
  jstring message = init ? jie_new_string(env, text) : nullptr;
  if (message) {
    jvalue args[2];
    args[0].l = message;
    args[1].i = code;
    jobject thrown = env->NewObjectA(cls, init, args);
    if (thrown) {
      env->Throw(static_cast<jthrowable>(thrown));
      env->DeleteLocalRef(thrown);
    }
    env->DeleteLocalRef(message);
  }
  env->DeleteLocalRef(cls);
}

void JieHandle::throw_exception(const char* message) {
  raise(kJieException, message);
}

void JieHandle::throw_exception(const char* message, const char* cls, const char* method,
                                int code) {
  std::string text =
      std::string(cls ? cls : "") + "." + (method ? method : "") + ": " + (message ? message : "");
  const char* reason = ace_failure_reason();
  if (*reason) text = text + ": " + reason;
  raise(kJieException, text.c_str(), code);
}

void JieHandle::exception(const AceNullpointerException& e) {
  raise("java/lang/NullPointerException", e.name ? e.name : "");
}

void JieHandle::exception(const AceException& e) {
  // A deleted or changed source is something the caller can act on: its own class.
  if (e.cond && std::strcmp(e.cond, kJieStale) == 0) {
    raise("com/quorvent/jie/JieStaleObjectException", e.what(&arena));
    return;
  }
  // A closed object, or one this thread reads in the lookup it is inside: the caller's own
  // state, as the JDK's closed streams and channels say it.
  if (e.cond && (std::strcmp(e.cond, kJieClosed) == 0 || std::strcmp(e.cond, kJieReading) == 0)) {
    raise("java/lang/IllegalStateException", e.dyn_cond ? e.dyn_cond : e.cond);
    return;
  }
  // An argument the face refused before the kernel saw it: the caller's mistake.
  if (e.cond && std::strcmp(e.cond, kJieBadArgument) == 0) {
    std::string text = std::string(class_name ? class_name : "") + "." +
                       (method_name ? method_name : "") + ": " + (e.dyn_cond ? e.dyn_cond : e.cond);
    raise("java/lang/IllegalArgumentException", text.c_str());
    return;
  }
  exception(static_cast<const char*>(e.what(&arena)));
}

void JieHandle::exception(const std::bad_alloc* e) {
  exception(e ? e->what() : nullptr);
}

void JieHandle::exception(const std::exception* e) {
  exception(e ? e->what() : nullptr);
}

void JieHandle::exception(const char* text) {
  raise(kJieException, text && *text ? text : "Unknown exception occurred");
}

int JieHandle::check(int value) {
  if (value < 0 && throw_on_negative)
    throw_exception("Negative value returned", class_name, method_name, value);
  return value;
}

int64_t JieHandle::check(int64_t value) {
  if (value < 0 && throw_on_negative)
    throw_exception("Negative value returned", class_name, method_name,
                    value < INT32_MIN ? INT32_MIN : static_cast<int>(value));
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
