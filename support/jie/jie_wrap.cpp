#include "support/jie/jie_wrap.h"

#include <mutex>
#include <unordered_set>

namespace {

// The registry of live wrappers, in shards so that threads calling natives on different
// objects rarely meet at one lock.
struct LiveShard {
  std::mutex lock;
  std::unordered_set<const JieWrap*> members;
};
constexpr int kLiveShards = 64;

LiveShard& shard_of(const void* address) {
  static LiveShard shards[kLiveShards];
  return shards[(reinterpret_cast<uintptr_t>(address) >> 4) % kLiveShards];
}

}  // namespace

JieWrap::JieWrap(int owned, JieWrap* parent, int keep_parent)
    : parent(parent), count(1), owned(owned) {
  if (parent) {
    if (owned == 1 && !keep_parent)
      this->parent = nullptr;
    else
      parent->ref();
  }
  if (owned == 1 && jie_garbage_collector.waiting() >= kJieDrainThreshold)
    jie_garbage_collector.drain();
}

JieWrap::~JieWrap() {
  if (!cookie_) return;
  LiveShard& shard = shard_of(this);
  std::lock_guard<std::mutex> held(shard.lock);
  shard.members.erase(this);
  cookie_ = 0;
}

void JieWrap::enlist(uint64_t type_cookie) {
  LiveShard& shard = shard_of(this);
  std::lock_guard<std::mutex> held(shard.lock);
  shard.members.insert(this);
  cookie_ = type_cookie;
}

JieWrap* JieWrap::live(jlong address, uint64_t cookie) {
  if (!address) return nullptr;
  auto* wrap = reinterpret_cast<JieWrap*>(static_cast<intptr_t>(address));
  LiveShard& shard = shard_of(wrap);
  std::lock_guard<std::mutex> held(shard.lock);
  // The cookie is read only once the registry vouches for the address.
  if (shard.members.count(wrap) == 0 || wrap->cookie_ != cookie) return nullptr;
  return wrap;
}

int JieWrap::clean(int immediate) {
  if (parent) parent->unref(immediate);
  return 0;
}

void JieWrap::ref() {
  int32_t seen = __atomic_load_n(&count, __ATOMIC_ACQUIRE);
  for (;;) {
    if (seen <= 0) throw AceException("Cannot reference a deleted Jie object!");
    int32_t found = ace_compare_and_swap(&count, seen + 1, seen);
    if (found == seen) return;
    seen = found;
  }
}

void JieWrap::unref(int immediate) {
  int32_t seen = __atomic_load_n(&count, __ATOMIC_ACQUIRE);
  for (;;) {
    if (seen < 1) throw AceException("Cannot unreference a deleted Jie object!");
    int32_t found = ace_compare_and_swap(&count, seen - 1, seen);
    if (found == seen) break;
    seen = found;
  }
  if (seen != 1) return;
  if (clean(immediate) < 0) throw AceException("Cleanup of JieWrap failed!");
  delete this;
}

void JieWrap::set_parent(JieWrap* new_parent) {
  // Referenced first: a dead new parent leaves the old one in place.
  if (new_parent) new_parent->ref();
  JieWrap* old = parent;
  parent = new_parent;
  if (old) old->unref(0);
}

jclass jie_cache_class(JNIEnv* env, jclass* slot, jclass global) {
  void* expected = nullptr;
  void* found = ace_compare_and_swap(reinterpret_cast<void**>(slot), global, expected);
  if (found == nullptr) return global;
  env->DeleteGlobalRef(global);
  return static_cast<jclass>(found);
}

void jie_class_failure(JNIEnv* env, const char* cond, const char* class_name) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
  throw AceException(cond, "Class: '%s'", class_name);
}

jobject JieWrap::wrap_call_log(JNIEnv* env, jobject object) {
  static jclass log_class = nullptr;
  static jmethodID log_method = nullptr;
  jclass cls = __atomic_load_n(&log_class, __ATOMIC_ACQUIRE);
  if (!cls) {
    jclass local = env->FindClass("com/quorvent/jie/JieCallLog");
    jclass global = local ? static_cast<jclass>(env->NewGlobalRef(local)) : nullptr;
    if (local) env->DeleteLocalRef(local);
    if (!global) {
      if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
      }
      throw AceException("Could not get Java class ID of JieCallLog!");
    }
    cls = jie_cache_class(env, &log_class, global);
  }
  jmethodID method = __atomic_load_n(&log_method, __ATOMIC_ACQUIRE);
  if (!method) {
    method = env->GetStaticMethodID(cls, "logObject", "(Ljava/lang/Object;)Ljava/lang/Object;");
    if (!method) {
      env->ExceptionDescribe();
      env->ExceptionClear();
      throw AceException("Could not get Java method ID for JieCallLog!");
    }
    __atomic_store_n(&log_method, method, __ATOMIC_RELEASE);
  }
  jvalue arg;
  arg.l = object;
  jobject logged = env->CallStaticObjectMethodA(cls, method, &arg);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    if (logged) env->DeleteLocalRef(logged);
    throw AceException("Could not get new Java object for JieCallLog!");
  }
  if (!logged) throw AceException("Could not get new Java object for JieCallLog!");
  if (!env->IsSameObject(logged, object)) env->DeleteLocalRef(object);
  return logged;
}
