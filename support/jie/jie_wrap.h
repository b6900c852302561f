#pragma once
// Wrappers that tie kernel objects to Java objects. A Java object of a wrapped class holds the
// address of its wrapper in its `long` field `ref`; the wrapper holds the kernel object, says
// whether deleting it is the Java side's job (owned), and holds one reference on the wrapper
// of the object that produced it when the kernel object is only a part of another one
// (parent), so that producer outlives every Java object of its parts.
//
// Ownership: at most one owning wrapper per kernel object. A native-made owned object keeps
// no parent; a native-made inner object (owned 0) holds a reference on its producer; a
// Java-made object (createInstance) holds one on the object it was built on. `copyInstance`
// moves ownership to the copy.
//
// A wrapper lives while its count is above 0: `ref` holds one reference, every child wrapper
// one more. At 0 it releases its parent and deletes its owned object, at once (immediate) or
// through the deferred list.
//
// Threads: counts change by compare-and-swap, so wrappers may be built and released on any
// thread. One Java object must not be destroyed or copied into on two threads at once: `ref`
// is read and written by plain field accesses (the Java side synchronises such calls).
//
// `ref` is a number Java code can set (reflection, a stale copy), so it is never taken on
// trust: wrappers live in the slots of one address range that is never unmapped, and each slot
// starts with a header (the cookie of the wrapped type, the count) that is made once and never
// destroyed, so reading it is defined even while the slot is free. An address is used only
// when it is a slot of that range whose header holds the expected cookie. A forged, freed or
// foreign wrapper reads as no wrapper at all.
//
// Calls: a native holds one reference on the wrapper of each object it works on (`try_ref`,
// jie_handle.h) for the length of the call, so a destroy on another thread or from a callback
// only drops the Java object's reference, and the kernel object goes when the call ends.
//
// Walks: an entry handed out from a list (a result's group, a session result's suggestion)
// holds no reference on the object it was taken from (its `root`), only its address and
// serial, so closing that object frees it however many entries Java still holds; a call on an
// entry references the root for the call (`pin`) and finds it gone once it was released. On
// the Java side the entry keeps the root's Java object reachable, so the collector never
// takes the root away from an entry still in use.
//
// Forgotten objects: a Java object whose `ref` is set carries the same value and the wrapper's
// serial in its cleaning state (JieObject.Release), and a Cleaner drops that reference once the
// object is unreachable (`Java_com_quorvent_jie_JieObject_release`).

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_lock.h"
#include "support/jie/jie_garbage.h"

// Owned wrappers drain the deferred list once this many deletions wait.
inline constexpr int32_t kJieDrainThreshold = 100;

// Lets the calls on an object of a class the kernel does not make thread-safe in (with the
// object's parts: they take their owner's): one changing call at a time (exclusive), or any
// number of lookups that only read the object (shared, a built word index's recalls). A writer
// waits for the readers inside, and readers that come while a writer waits wait for it, so
// neither starves the other. A native that a callback of such a call reaches on the same thread
// goes straight in, except that a thread reading the object may not change it from within that
// lookup (kReading): waiting for its own read would wait forever. Eight bytes, in the wrapper's
// slot.
class JieCallLock {
 public:
  enum Mode { kExclusive, kShared };
  // kTaken, or nothing taken: kInside (this thread is inside already, in a way that covers
  // `mode`), kBusy (another thread is inside: only `try_enter`), kReading (an exclusive call
  // refused on a thread that reads the object).
  enum Try { kTaken, kInside, kBusy, kReading };
  // Waits for the other threads' calls that keep `mode` out; never kBusy.
  Try enter(Mode mode);
  // The same without waiting.
  Try try_enter(Mode mode);
  // Ends a call that `enter` or `try_enter` let in with kTaken in `mode`.
  void leave(Mode mode);

 private:
  // state_: a writer inside, a writer waiting (keeps new readers out), threads that may sleep
  // on the state (woken when it frees), readers among them, and the count of readers inside.
  // Only writers asleep: one is woken, and it keeps kSleepers set once it is inside, so that
  // its leave wakes the next (a hand-off wakes no thread that would only sleep again).
  static constexpr uint32_t kWriter = 1u << 31;
  static constexpr uint32_t kWriterWaits = 1u << 30;
  static constexpr uint32_t kSleepers = 1u << 29;
  static constexpr uint32_t kReaderSleeps = 1u << 28;
  static constexpr uint32_t kReaders = kReaderSleeps - 1;
  static bool lets_in(Mode mode, uint32_t state) {
    return !(state & (mode == kShared ? kWriter | kWriterWaits : kWriter | kReaders));
  }
  // kTaken or kBusy, without looking at who is inside; `slept`: after a wait.
  Try attempt(Mode mode, bool slept);
  // Wakes the threads that may sleep on a state that had `before` and now has `after`.
  void wake(uint32_t before, uint32_t after);
  // kInside or kReading when this thread is inside already; kBusy when it is not.
  Try nested(Mode mode) const;
  // Throws when this thread reads through as many locks as it can note (before one is taken).
  static void room(Mode mode);
  // Notes the lock taken in `mode` as this thread's: kTaken.
  Try took(Mode mode);
  std::atomic<uint32_t> state_{0};
  std::atomic<uint32_t> owner_{0};  // the number of the thread inside exclusively (0: none)
};

// Throws: `ref` for a wrapper already released, the Java-side helpers for a pending Java exception
// (see there); `clean` fails by value.
class JieWrap {
 public:
  // Count 1. With a parent: an owned wrapper without `keep_parent` drops it; otherwise one
  // reference is taken ("Cannot reference a deleted Jie object!" for a dead parent). An owned
  // wrapper drains the deferred list when 100 or more deletions wait.
  JieWrap(int owned, JieWrap* parent, int keep_parent);
  // Clears the cookie: the slot no longer names a wrapper.
  virtual ~JieWrap();
  // Wrappers are made only in the slots of the wrapper range (see `live`).
  static void* operator new(size_t size);
  static void operator delete(void* slot);
  JieWrap(const JieWrap&) = delete;
  JieWrap& operator=(const JieWrap&) = delete;

  // Releases the parent with the same flag; 0, negative on failure.
  [[nodiscard]] virtual int clean(int immediate);
  // Lets go of the kernel object: the wrapper never deletes it afterwards.
  virtual void unwrap() = 0;

  // Takes one reference; throws for a wrapper whose count is already 0 or less.
  void ref();
  // The same without throwing: false for a wrapper already released (its slot may be free or
  // reused since it was found: the caller checks that its object still names it).
  bool try_ref();
  // `try_ref` for the address of a wrapper another thread may have released meanwhile: it reads
  // only the slot's header, which outlives every wrapper built in the slot, so nothing is called
  // on an object that may be gone.
  static bool try_ref_at(const void* wrap) {
    return take_ref(
        &reinterpret_cast<SlotHeader*>(const_cast<char*>(static_cast<const char*>(wrap)) - kHeader)
             ->count);
  }
  // Drops one reference; at 0 cleans and frees the wrapper.
  void unref(int immediate);
  // Releases the current parent (deferred) and references `parent` instead.
  void set_parent(JieWrap* parent);

  // Passes an object that native code has just made through JieCallLog.logObject; what that
  // returns. The local reference to `object` is deleted when another object comes back.
  static jobject wrap_call_log(JNIEnv* env, jobject object);

  // The live wrapper at `address` whose type has `cookie`; null for 0, an address no live
  // wrapper has, or a wrapper of another type.
  static JieWrap* live(jlong address, uint64_t cookie);

  // The same for any wrapped type.
  static JieWrap* live_any(jlong address);
  // Takes one reference on `wrap` when it is still the wrapper with `serial`: false for one
  // released since (its slot free or reused).
  static bool pin(JieWrap* wrap, uint64_t serial);

  // Mirrors `wrap` (null: none) into `jobj`'s cleaning state, which the Cleaner releases.
  static void mirror(JNIEnv* env, jobject jobj, const JieWrap* wrap);
  // Makes the Java object of a list entry keep the root's Java object `root` reachable.
  static void keep_reachable(JNIEnv* env, jobject jobj, jobject root);
  // The Java object that `jobj` keeps reachable (a local reference; null for none).
  static jobject kept(JNIEnv* env, jobject jobj);

  // The count of references, in the slot's header.
  int32_t& count() { return header()->count; }

  // Unique for the process: a slot reused by a later wrapper never has the same.
  const uint64_t serial;
  JieWrap* parent;
  int32_t owned;
  // An entry of a list that natives change (jie_generation.h): the list's owner and its
  // generation when this wrapper was made; null for every other wrapper.
  const void* origin = nullptr;
  uint64_t stamp = 0;
  // The nearest ancestor entry of another list, whose staleness makes this wrapper stale too
  // (an edge above an edge result's groups); null for none. Ancestors of the same list carry
  // this wrapper's own stamp, so a walk's chain of siblings is never followed.
  const JieWrap* stamped_above = nullptr;
  // A list entry's root (see Walks above), referenced by none of its wrappers: null for every
  // other wrapper. Read only after `pin` took it.
  JieWrap* root = nullptr;
  uint64_t root_serial = 0;
  // Taken by the calls on this object and on its parts (jie_handle.h).
  JieCallLock call_lock;
  // Sets `stamped_above` from the parent (an entry's root when there is none), once parent
  // and origin are final.
  void link_above() {
    const JieWrap* p = parent ? parent : root;
    stamped_above = !p ? nullptr : (p->origin && p->origin != origin) ? p : p->stamped_above;
  }

 protected:
  // Marks the slot as a wrapper of the type with the cookie (once it is fully built).
  void enlist(uint64_t type_cookie);

 private:
  // One more reference on the count at `count` unless it is 0 or less.
  static bool take_ref(int32_t* count);
  // What a slot holds before its wrapper; outlives every wrapper built in the slot.
  struct SlotHeader {
    uint64_t cookie;
    int32_t count;
  };
  friend struct JieSlots;
  SlotHeader* header() const {
    return reinterpret_cast<SlotHeader*>(const_cast<char*>(reinterpret_cast<const char*>(this)) -
                                         kHeader);
  }

 public:
  static constexpr size_t kHeader = 16;
  static constexpr size_t kSlot = 112;
};

// How an owned object of a wrapped class is deleted.
template <class T>
void jie_delete(T* object) {
  delete object;
}
// Objects of the kernel allocator.
template <class T>
void jie_kernel_delete(T* object) {
  object->~T();
  ace_delete(static_cast<void*>(object));
}
// Reference-counted objects drop the wrapper's reference.
template <class T>
void jie_release(T* object) {
  object->destroy();
}

// Per wrapped class: `name` (the Java class's short name), `path` (its JNI name) and
// `remove` (the deletion). Specialised by JIE_WRAPPED_CLASS, by the class table
// (jie_classes.h) and by tests for their own types.
template <class T>
struct JieClass;

#define JIE_WRAPPED_CLASS(JavaName, Type, deletion)                    \
  template <>                                                          \
  struct JieClass<Type> {                                              \
    static constexpr const char* name = #JavaName;                     \
    static constexpr const char* path = "com/quorvent/jie/" #JavaName; \
    static void remove(Type* object) { deletion(object); }             \
  }

// FNV-1a of a class path: the cookie of its wrappers (never 0).
constexpr uint64_t jie_cookie(const char* path) {
  uint64_t hash = 1469598103934665603ull;
  for (; *path; ++path) hash = (hash ^ static_cast<unsigned char>(*path)) * 1099511628211ull;
  return hash ? hash : 1;
}

// Keeps the first value stored into a cache slot; a losing global reference is dropped.
jclass jie_cache_class(JNIEnv* env, jclass* slot, jclass global);

// Throws `cond` with "Class: '<name>'" after passing the pending Java exception, if any, to
// the face's logger (jie_thrown.h).
[[noreturn]] void jie_class_failure(JNIEnv* env, const char* cond, const char* class_name);

template <class T>
// Throws what JieWrap throws; `clean` fails by value.
class JieTypeWrap : public JieWrap {
 public:
  JieTypeWrap(int owned, JieWrap* parent, int keep_parent) : JieWrap(owned, parent, keep_parent) {
    static_assert(sizeof(JieTypeWrap) <= kSlot - kHeader, "a wrapper fills one slot");
    enlist(kind);
  }
  ~JieTypeWrap() override = default;

  // The own object goes before the parent is released: a Java-made object (a word on its
  // map) may need its parent's object until it is deleted. Immediately, it is deleted first;
  // deferred, it is queued after the parent's release under the list's lock, so no drain can
  // come between and the newest-first drain deletes it before the parent's object.
  [[nodiscard]] int clean(int immediate) override {
    JieStatistics::add(&jie_statistics.live, -1);
    bool deletes = object && owned;
    if (deletes) JieStatistics::add(&jie_statistics.owned, -1);
    if (immediate) {
      if (deletes) JieClass<T>::remove(object);
      object = nullptr;
      return JieWrap::clean(immediate);
    }
    AceLocked held(jie_garbage_collector.list_lock());
    int rc = JieWrap::clean(immediate);
    if (deletes) {
      JieStatistics::add(&jie_statistics.queued, 1);
      jie_garbage_collector.queue(&clean_hook, object);
    }
    return rc;
  }

  void unwrap() override {
    if (object && owned) JieStatistics::add(&jie_statistics.owned, -1);
    object = nullptr;
  }

  // The hook the deferred list runs; null does nothing.
  static void clean_hook(void* object) {
    if (object) JieClass<T>::remove(static_cast<T*>(object));
  }

  // The class, as a global reference kept for the process.
  static jclass get_class_id(JNIEnv* env, const char* class_name) {
    jclass cached = __atomic_load_n(&class_id, __ATOMIC_ACQUIRE);
    if (cached) return cached;
    jclass local = env->FindClass(class_name);
    if (!local) jie_class_failure(env, "Could not get Java class ID!", class_name);
    jclass global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!global) jie_class_failure(env, "Could not get Java class ID!", class_name);
    return jie_cache_class(env, &class_id, global);
  }

  // The identifier of the field `ref`.
  static jfieldID get_field_id(JNIEnv* env, const char* class_name) {
    jfieldID cached = __atomic_load_n(&field_id, __ATOMIC_ACQUIRE);
    if (cached) return cached;
    jfieldID id = env->GetFieldID(get_class_id(env, class_name), "ref", "J");
    if (!id) jie_class_failure(env, "Could not get Java reference ID!", class_name);
    __atomic_store_n(&field_id, id, __ATOMIC_RELEASE);
    return id;
  }

  // The identifier of the "(J)V" constructor through which natives make their objects.
  static jmethodID get_constructor_id(JNIEnv* env, const char* class_name) {
    jmethodID cached = __atomic_load_n(&constructor_id, __ATOMIC_ACQUIRE);
    if (cached) return cached;
    jmethodID id = env->GetMethodID(get_class_id(env, class_name), "<init>", "(J)V");
    if (!id)
      jie_class_failure(env, "Could not get method ID of Java class constructor!", class_name);
    __atomic_store_n(&constructor_id, id, __ATOMIC_RELEASE);
    return id;
  }

  // The wrapper a Java object holds; null for a null object, `ref` 0 and a `ref` that is no
  // live wrapper of this type.
  static JieTypeWrap* of(JNIEnv* env, jobject jobj, const char* class_name) {
    if (!jobj) return nullptr;
    jlong ref = env->GetLongField(jobj, get_field_id(env, class_name));
    // Not a checked cast: another thread may release the wrapper meanwhile, and the caller
    // takes its reference through the slot's header before it touches the object.
    return reinterpret_cast<JieTypeWrap*>(live(ref, kind));
  }

  // Builds a wrapper around `object` and stores it in `jobj`'s `ref`, releasing (deferred)
  // the wrapper held before. Nothing for a null object or Java object or a pending exception.
  // An entry of a changeable list gets the list's owner and generation (jie_generation.h).
  // A list entry (`root` set) names its root without referencing it and has no parent.
  static void init_obj(JNIEnv* env, jobject jobj, T* object, int owned, JieWrap* parent,
                       int keep_parent, const char* class_name, const void* origin = nullptr,
                       uint64_t stamp = 0, JieWrap* root = nullptr, uint64_t root_serial = 0) {
    if (!jobj || !object || env->ExceptionCheck()) return;
    // Looked up first: a failure then leaves no wrapper behind.
    jfieldID id = get_field_id(env, class_name);
    auto* wrap = new JieTypeWrap(owned, parent, keep_parent);
    wrap->object = object;
    wrap->origin = origin;
    wrap->stamp = stamp;
    wrap->root = root;
    wrap->root_serial = root_serial;
    wrap->link_above();
    JieStatistics::add(&jie_statistics.live, 1);
    if (wrap->owned) JieStatistics::add(&jie_statistics.owned, 1);
    store(env, jobj, id, wrap);
  }

  // A new Java object around `object`, passed through JieCallLog; null for a null object or a
  // pending exception. When it throws, `object` is still the caller's. An owned object keeps
  // `parent` only with `keep_parent` (a lookup result that reads its index's id lists).
  static jobject create_obj(JNIEnv* env, T* object, int owned, JieWrap* parent,
                            const char* class_name, const void* origin = nullptr,
                            uint64_t stamp = 0, int keep_parent = 0, JieWrap* root = nullptr,
                            uint64_t root_serial = 0) {
    if (!object || env->ExceptionCheck()) return nullptr;
    jclass cls = get_class_id(env, class_name);
    jmethodID init = get_constructor_id(env, class_name);
    jvalue zero;
    zero.j = 0;
    jobject jobj = env->NewObjectA(cls, init, &zero);
    if (!jobj) jie_class_failure(env, "Could not create new object of Java class!", class_name);
    init_obj(env, jobj, object, owned, parent, keep_parent, class_name, origin, stamp, root,
             root_serial);
    try {
      return wrap_call_log(env, jobj);
    } catch (...) {
      // Nothing was handed out: the object goes back to the caller, and the wrapper of the
      // Java object that is dropped lets go of it and ends.
      if (JieTypeWrap* wrap = of(env, jobj, class_name)) {
        wrap->unwrap();
        destroy(env, jobj, 1, class_name);
      }
      env->DeleteLocalRef(jobj);
      throw;
    }
  }

  // The body of copyInstance: `self` takes over what `other` owned; both reach the object.
  static void copy_obj(JNIEnv* env, jobject self, jobject other, const char* class_name) {
    if (!self) throw AceNullpointerException("jobj");
    if (!other) throw AceNullpointerException("other");
    jfieldID id = get_field_id(env, class_name);
    JieTypeWrap* from = of(env, other, class_name);
    if (!from) throw AceNullpointerException("other");
    auto* wrap = new JieTypeWrap(0, nullptr, 0);
    wrap->object = from->object;
    wrap->owned = from->owned;
    wrap->origin = from->origin;
    wrap->stamp = from->stamp;
    wrap->root = from->root;
    wrap->root_serial = from->root_serial;
    from->owned = 0;
    try {
      wrap->set_parent(from->parent);
    } catch (...) {
      from->owned = wrap->owned;
      delete wrap;
      throw;
    }
    wrap->link_above();
    JieStatistics::add(&jie_statistics.live, 1);
    if (env->ExceptionCheck()) return;
    store(env, self, id, wrap);
    if (wrap->root) {
      jobject root = kept(env, other);
      keep_reachable(env, self, root);
      if (root) env->DeleteLocalRef(root);
    }
  }

  // The body of destroy: drops the Java object's reference. Nothing for a null object or
  // `ref` 0; `ref` is 0 afterwards. A `ref` that is no live wrapper of this type is only
  // cleared: whatever it points at is not this object's to release.
  static void destroy(JNIEnv* env, jobject jobj, int immediate, const char* class_name) {
    if (!jobj) return;
    jfieldID id = get_field_id(env, class_name);
    jlong ref = env->GetLongField(jobj, id);
    if (!ref) return;
    env->SetLongField(jobj, id, 0);
    mirror(env, jobj, nullptr);
    if (JieWrap* wrap = live(ref, kind)) wrap->unref(immediate);
  }

  T* object = nullptr;

  // The cookie of the type's wrappers: made from the Java class path, so every library that
  // instantiates the template (the face, a test library) agrees on it.
  static constexpr uint64_t kind = jie_cookie(JieClass<T>::path);

  static inline jclass class_id = nullptr;
  static inline jfieldID field_id = nullptr;
  static inline jmethodID constructor_id = nullptr;

 private:
  static void store(JNIEnv* env, jobject jobj, jfieldID id, JieWrap* wrap) {
    jlong before = env->GetLongField(jobj, id);
    env->SetLongField(jobj, id, static_cast<jlong>(reinterpret_cast<intptr_t>(wrap)));
    mirror(env, jobj, wrap);
    if (JieWrap* held = live(before, kind)) held->unref(0);
  }
};

// A new Java object of T's class around a kernel object (null for null); natives pass the
// result-owned flag and the wrapper of `this` of their call record.
template <class T>
jobject jie_convert_type_jobject(JNIEnv* env, T* object, int owned, JieWrap* parent) {
  return JieTypeWrap<T>::create_obj(env, object, owned, parent, JieClass<T>::path);
}
