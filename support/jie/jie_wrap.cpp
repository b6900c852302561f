#include "support/jie/jie_wrap.h"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>

#include "support/jie/jie_thrown.h"

// Builds the header of a fresh slot: once, for the life of the process.
struct JieSlots {
  static void make_header(char* slot) { new (slot) JieWrap::SlotHeader{0, 0}; }
};

namespace {

// Wrappers live in slots of one reserved address range that is never given back, so any
// address can be tested without touching memory that may be gone: it names a wrapper only if
// it lies in the committed part of the range, just past a slot's header, and the header holds
// the expected cookie (0 once freed). The range grows by committing further chunks; free slots
// are kept on a list, linked through the wrapper's place (never the header's).
constexpr size_t kSlot = JieWrap::kSlot;
constexpr size_t kReserved = kSlot << 24;  // 16M wrappers
constexpr size_t kChunk = size_t{1} << 20;

struct SlotPool {
  std::mutex lock;
  char* base = nullptr;
  size_t committed = 0;  // read without the lock: only ever grows
  size_t used = 0;
  void* free_list = nullptr;

  char* reserve() {
    if (!base) {
      void* range =
          mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (range == MAP_FAILED) throw std::bad_alloc();
      __atomic_store_n(&base, static_cast<char*>(range), __ATOMIC_RELEASE);
    }
    return base;
  }

  void* take() {
    std::lock_guard<std::mutex> held(lock);
    if (free_list) {
      void* slot = free_list;
      free_list = *static_cast<void**>(slot);
      return slot;
    }
    char* range = reserve();
    if (used + kSlot > committed) {
      if (committed + kChunk > kReserved ||
          mprotect(range + committed, kChunk, PROT_READ | PROT_WRITE) != 0)
        throw std::bad_alloc();
      __atomic_store_n(&committed, committed + kChunk, __ATOMIC_RELEASE);
    }
    char* slot = range + used;
    used += kSlot;
    JieSlots::make_header(slot);
    return slot + JieWrap::kHeader;
  }

  void give(void* slot) {
    std::lock_guard<std::mutex> held(lock);
    *static_cast<void**>(slot) = free_list;
    free_list = slot;
  }
};

SlotPool& pool() {
  static SlotPool slots;
  return slots;
}

}  // namespace

namespace {
std::atomic<uint32_t> num_threads{0};
thread_local uint32_t thread_number = 0;

uint32_t this_thread() {
  if (thread_number == 0) thread_number = num_threads.fetch_add(1, std::memory_order_relaxed) + 1;
  return thread_number;
}

// The locks this thread reads through (shared), so that a lookup a callback reaches goes in past
// a waiting writer and a change is refused. Plain data: nothing for the thread's exit to run.
struct Reading {
  static constexpr int kMost = 32;
  const JieCallLock* locks[kMost];
  int count;
  bool has(const JieCallLock* lock) const {
    for (int i = 0; i < count; ++i)
      if (locks[i] == lock) return true;
    return false;
  }
  void drop(const JieCallLock* lock) {
    for (int i = count; i > 0; --i)
      if (locks[i - 1] == lock) {
        locks[i - 1] = locks[--count];
        return;
      }
  }
};
thread_local Reading reading = {};
}  // namespace

JieCallLock::Try JieCallLock::nested(Mode mode) const {
  // Only this thread ever stores its own number here, so it reads it back only from inside.
  if (owner_.load(std::memory_order_relaxed) == this_thread()) return kInside;
  if (reading.has(this)) return mode == kShared ? kInside : kReading;
  return kBusy;
}

void JieCallLock::room(Mode mode) {
  if (mode == kShared && reading.count == Reading::kMost)
    throw AceException("Too many objects for one call");
}

JieCallLock::Try JieCallLock::took(Mode mode) {
  if (mode == kExclusive)
    owner_.store(this_thread(), std::memory_order_relaxed);
  else
    reading.locks[reading.count++] = this;
  return kTaken;
}

JieCallLock::Try JieCallLock::attempt(Mode mode, bool slept) {
  uint32_t seen = state_.load(std::memory_order_relaxed);
  while (lets_in(mode, seen)) {
    // A writer that gets in ends its own wait; writers still waiting set the flag again. One
    // that was woken may have been woken alone: others may sleep yet.
    const uint32_t next =
        mode == kShared ? seen + 1 : (seen | kWriter | (slept ? kSleepers : 0)) & ~kWriterWaits;
    if (state_.compare_exchange_weak(seen, next, std::memory_order_acquire,
                                     std::memory_order_relaxed))
      return kTaken;
  }
  return kBusy;
}

JieCallLock::Try JieCallLock::enter(Mode mode) {
  const Try inside = nested(mode);
  if (inside != kBusy) return inside;
  room(mode);
  for (bool slept = false; attempt(mode, slept) != kTaken;) {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    if (lets_in(mode, seen)) continue;
    const uint32_t flags = kSleepers | (mode == kExclusive ? kWriterWaits : kReaderSleeps);
    if ((seen & flags) != flags) {
      if (!state_.compare_exchange_weak(seen, seen | flags, std::memory_order_relaxed)) continue;
      seen |= flags;
    }
    // Woken by the leave that clears kSleepers (or at once when the state moved on).
    state_.wait(seen, std::memory_order_relaxed);
    slept = true;
  }
  return took(mode);
}

JieCallLock::Try JieCallLock::try_enter(Mode mode) {
  const Try inside = nested(mode);
  if (inside != kBusy) return inside;
  room(mode);
  return attempt(mode, false) == kTaken ? took(mode) : kBusy;
}

void JieCallLock::leave(Mode mode) {
  constexpr uint32_t kAsleep = kSleepers | kReaderSleeps;
  uint32_t before;
  uint32_t after;
  if (mode == kExclusive) {
    owner_.store(0, std::memory_order_relaxed);
    before = state_.fetch_and(~(kWriter | kAsleep), std::memory_order_release);
    after = before & ~(kWriter | kAsleep);
  } else {
    reading.drop(this);
    before = state_.load(std::memory_order_relaxed);
    do {
      after = before - 1;
      // The last reader out wakes the sleepers: a writer that waits for the readers, readers
      // that wait behind it.
      if ((after & kReaders) == 0) after &= ~kAsleep;
    } while (!state_.compare_exchange_weak(before, after, std::memory_order_release,
                                           std::memory_order_relaxed));
  }
  wake(before, after);
}

void JieCallLock::wake(uint32_t before, uint32_t after) {
  if (!(before & kSleepers) || (after & kSleepers)) return;
  // Readers all go in together; of writers one goes, and wakes the next when it leaves.
  if (before & kReaderSleeps)
    state_.notify_all();
  else
    state_.notify_one();
}

void* JieWrap::operator new(size_t size) {
  if (size > kSlot - kHeader) throw std::bad_alloc();
  return pool().take();
}

void JieWrap::operator delete(void* slot) {
  if (slot) pool().give(slot);
}

JieWrap::~JieWrap() {
  __atomic_store_n(&header()->cookie, uint64_t{0}, __ATOMIC_RELEASE);
}

void JieWrap::enlist(uint64_t type_cookie) {
  __atomic_store_n(&header()->cookie, type_cookie, __ATOMIC_RELEASE);
}

JieWrap* JieWrap::live(jlong address, uint64_t cookie) {
  JieWrap* wrap = live_any(address);
  if (!wrap) return nullptr;
  auto* header = reinterpret_cast<SlotHeader*>(reinterpret_cast<char*>(wrap) - kHeader);
  return __atomic_load_n(&header->cookie, __ATOMIC_ACQUIRE) == cookie ? wrap : nullptr;
}

JieWrap* JieWrap::live_any(jlong address) {
  if (!address) return nullptr;
  SlotPool& slots = pool();
  char* base = __atomic_load_n(&slots.base, __ATOMIC_ACQUIRE);
  uintptr_t offset = static_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
  if (!base || offset >= __atomic_load_n(&slots.committed, __ATOMIC_ACQUIRE) ||
      offset % kSlot != kHeader)
    return nullptr;
  // The header is never destroyed: a free slot's reads 0.
  auto* header = reinterpret_cast<SlotHeader*>(base + offset - kHeader);
  if (__atomic_load_n(&header->cookie, __ATOMIC_ACQUIRE) == 0) return nullptr;
  return reinterpret_cast<JieWrap*>(base + offset);
}

bool JieWrap::pin(JieWrap* wrap, uint64_t serial) {
  // The slot may be free: its count is read through the header, which outlives every wrapper,
  // and no member of the wrapper is touched before the reference is taken.
  if (!wrap) return false;
  auto* header = reinterpret_cast<SlotHeader*>(reinterpret_cast<char*>(wrap) - kHeader);
  if (!take_ref(&header->count)) return false;
  // Held now, so the slot cannot change under the read: a later wrapper there set its serial
  // before its count.
  if (wrap->serial == serial) return true;
  wrap->unref(1);
  return false;
}

namespace {

uint64_t next_serial() {
  static uint64_t last = 0;
  return __atomic_add_fetch(&last, 1, __ATOMIC_RELAXED);
}

// The fields of JieObject the wrappers mirror into, looked up once.
struct ObjectFields {
  jfieldID release = nullptr;  // JieObject.release, the cleaning state
  jfieldID ref = nullptr;      // JieObject.Release.ref
  jfieldID serial = nullptr;   // JieObject.Release.serial
  jfieldID keep = nullptr;     // JieObject.keep
};

const ObjectFields& object_fields(JNIEnv* env) {
  static ObjectFields* fields = nullptr;
  ObjectFields* found = __atomic_load_n(&fields, __ATOMIC_ACQUIRE);
  if (found) return *found;
  jclass object = env->FindClass("com/quorvent/jie/JieObject");
  if (!object) jie_class_failure(env, "Could not get Java class ID!", "com/quorvent/jie/JieObject");
  jclass release = env->FindClass("com/quorvent/jie/JieObject$Release");
  if (!release) {
    env->DeleteLocalRef(object);
    jie_class_failure(env, "Could not get Java class ID!", "com/quorvent/jie/JieObject$Release");
  }
  auto* made = new ObjectFields();
  made->release = env->GetFieldID(object, "release", "Lcom/quorvent/jie/JieObject$Release;");
  made->keep = made->release ? env->GetFieldID(object, "keep", "Ljava/lang/Object;") : nullptr;
  made->ref = made->keep ? env->GetFieldID(release, "ref", "J") : nullptr;
  made->serial = made->ref ? env->GetFieldID(release, "serial", "J") : nullptr;
  env->DeleteLocalRef(release);
  env->DeleteLocalRef(object);
  if (!made->serial) {
    delete made;
    jie_class_failure(env, "Could not get Java reference ID!", "com/quorvent/jie/JieObject");
  }
  ObjectFields* expected = nullptr;
  if (!__atomic_compare_exchange_n(&fields, &expected, made, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    delete made;
    return *expected;
  }
  return *made;
}

}  // namespace

void JieWrap::mirror(JNIEnv* env, jobject jobj, const JieWrap* wrap) {
  const ObjectFields& f = object_fields(env);
  jobject release = env->GetObjectField(jobj, f.release);
  if (!release) return;
  env->SetLongField(release, f.ref, static_cast<jlong>(reinterpret_cast<intptr_t>(wrap)));
  env->SetLongField(release, f.serial, wrap ? static_cast<jlong>(wrap->serial) : 0);
  env->DeleteLocalRef(release);
}

void JieWrap::keep_reachable(JNIEnv* env, jobject jobj, jobject root) {
  env->SetObjectField(jobj, object_fields(env).keep, root);
}

jobject JieWrap::kept(JNIEnv* env, jobject jobj) {
  return env->GetObjectField(jobj, object_fields(env).keep);
}

JieWrap::JieWrap(int owned, JieWrap* parent, int keep_parent)
    : serial(next_serial()), parent(parent), owned(owned) {
  __atomic_store_n(&header()->count, 1, __ATOMIC_RELEASE);
  if (parent) {
    if (owned == 1 && !keep_parent)
      this->parent = nullptr;
    else
      parent->ref();
  }
  if (owned == 1 && jie_garbage_collector.waiting() >= kJieDrainThreshold)
    jie_garbage_collector.drain();
}

int JieWrap::clean(int immediate) {
  if (parent) parent->unref(immediate);
  return 0;
}

void JieWrap::ref() {
  if (!try_ref()) throw AceException("Cannot reference a deleted Jie object!");
}

bool JieWrap::try_ref() {
  return take_ref(&header()->count);
}

bool JieWrap::take_ref(int32_t* count) {
  int32_t seen = __atomic_load_n(count, __ATOMIC_ACQUIRE);
  for (;;) {
    if (seen <= 0) return false;
    int32_t found = ace_compare_and_swap(count, seen + 1, seen);
    if (found == seen) return true;
    seen = found;
  }
}

void JieWrap::unref(int immediate) {
  int32_t* count = &header()->count;
  int32_t seen = __atomic_load_n(count, __ATOMIC_ACQUIRE);
  for (;;) {
    if (seen < 1) throw AceException("Cannot unreference a deleted Jie object!");
    int32_t found = ace_compare_and_swap(count, seen - 1, seen);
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
  jie_log_thrown(env, cond);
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
      jie_log_thrown(env, "Could not get Java class ID of JieCallLog!");
      throw AceException("Could not get Java class ID of JieCallLog!");
    }
    cls = jie_cache_class(env, &log_class, global);
  }
  jmethodID method = __atomic_load_n(&log_method, __ATOMIC_ACQUIRE);
  if (!method) {
    method = env->GetStaticMethodID(cls, "logObject", "(Ljava/lang/Object;)Ljava/lang/Object;");
    if (!method) {
      jie_log_thrown(env, "Could not get Java method ID for JieCallLog!");
      throw AceException("Could not get Java method ID for JieCallLog!");
    }
    __atomic_store_n(&log_method, method, __ATOMIC_RELEASE);
  }
  jvalue arg;
  arg.l = object;
  jobject logged = env->CallStaticObjectMethodA(cls, method, &arg);
  if (jie_log_thrown(env, "Could not get new Java object for JieCallLog!")) {
    if (logged) env->DeleteLocalRef(logged);
    throw AceException("Could not get new Java object for JieCallLog!");
  }
  if (!logged) throw AceException("Could not get new Java object for JieCallLog!");
  if (!env->IsSameObject(logged, object)) env->DeleteLocalRef(object);
  return logged;
}
