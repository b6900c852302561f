#pragma once
// The static description of the Python face and what import makes of it. Every type source file
// declares its methods as nodes that link themselves into a `PieModule` at load; import turns
// each description into a method table with generated docstrings and a heap type. Every Python
// object of these types is one `PieObject`: a kernel pointer and the function that destroys it.
//
// Safety: a borrowed view also holds its owner (a strong reference) and the owner's liveness
// token with the epoch it saw; the owner kills its token on `delete` and dealloc and bumps an
// epoch when it moves or drops the elements its views point into. A view whose owner is dead or
// whose epoch moved is refused as "Invalid %s object" before anything reads through it. An
// owned object may hold an owner the same way (a lookup result holds its index, whose tables its
// candidates point into); it is refused with that owner, and its own views with it.

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <typeinfo>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"

// The interpreter's None and True (slot 0 and 1), filled by `pie_load_symbols`.
extern PyObject* py_symbols[2];
bool pie_load_symbols();

// What the statistics line counts (written only at load and import).
extern unsigned pie_num_modules;
extern unsigned pie_num_methods;
extern unsigned pie_num_classes;
extern unsigned pie_num_enums;

struct PieMethodNode;

// One module or one type. Process-wide, zero at load (constant-initialised), never destroyed.
struct PieModule {
  PyModuleDef def = {};  // the three modules only
  PyObject* object = nullptr;
  PieMethodNode* nodes = nullptr;  // last registered first
  int count = 0;
  PyType_Spec spec = {};
  PyTypeObject* type = nullptr;
  const char* type_name = nullptr;  // the bare type name, set at load (object argument help)
  PyMethodDef* methods = nullptr;   // the array built by `alive`

  // The method array (node count + 1 records, the list walked from its head) with its
  // docstrings; lives for the process.
  PyMethodDef* alive();
  static void auto_doc(PyMethodDef* methods, bool module_level);
  // Creates the heap type "<module name>.<name>" from `slots` and keeps it in `type`.
  PyTypeObject* init_type(PyObject* module, const char* name, unsigned flags, PyType_Slot* slots);
};

// "(first, ...)" of a signature "(...)" (unchanged for a null `first`).
std::string pie_signature_with(const char* first, const std::string& signature);

// A method of a module or type, linked into its description at load.
struct PieMethodNode {
  PieMethodNode(PieModule* owner, const char* name, PyCFunctionWithKeywords function, int flags);
  PieMethodNode* next;
  PyMethodDef def;
};

// Liveness of an owner that hands out borrowed views. Counted: the owner holds one reference,
// every view one more. Touched only with the interpreter lock held.
struct PieToken {
  // Enough for a session result: its suggestions, its statuses and one candidate list for each
  // of its up to 255 fields.
  static constexpr int kEpochs = 2 + 255;
  int refs = 1;
  bool alive = true;
  uint32_t epochs[kEpochs] = {};
};

// Every Python object of the framework's types.
struct PieObject {
  PyObject_HEAD void* object;  // the kernel object; null when empty
  void (*destructor)(void*);   // null for a borrowed object
  void* (*resolve)();          // a view that finds its object on each use (or null)
  PyObject* owner;             // a view's owner, held
  PieToken* token;             // the owner's token a view checks (a counted reference)
  uint32_t epoch;              // the epoch of `category` the view saw
  int category;
  PieToken* own;         // this object's token as an owner, made on first view
  struct PieLock* lock;  // the calls' lock when this object is a root, made on first call
  // The object this one reads while it works (a session its base), held: its calls run
  // beside each other's but never beside a call on that object.
  PyObject* reads;
  // Set on a view that locks on its own (a lookup's answer, reading its index through
  // `reads`): calls on it do not wait for the calls on its owner's other views.
  bool own_lock;
};

// Serialises the calls on one kernel object: every method call (and `delete`, and a repeated
// constructor) holds the lock of its object's root (the end of its owner chain: a view and the
// object it points into share one) for the whole call, so two threads never work on one
// object at once while a call has let go of the interpreter lock. Recursive: a Python callback
// on the calling thread may call into the same object. Waiting for another thread's call, the
// interpreter lock is let go.
//
// A call on an object that reads another (`reads`: the sessions of one base) takes the other
// root's lock shared first: sessions of one base search side by side, and a call on the base
// itself (a load, a build, an instant update) waits until none searches, and they for it; the
// searches that start while it waits come after it. A thread already inside a call on the base
// reads it without waiting.
//
// A shared guard (a method that only reads an object the kernel lets several threads read at
// once: a built word index's lookups) takes the root's use shared instead and not its calls'
// lock: such calls run side by side and wait only for the object's other calls. A call on the
// object that is not shared, from within a shared one on the same thread (a callback), is
// refused (`refused`): other threads may be reading the object.
class PieObjectGuard {
 public:
  explicit PieObjectGuard(PyObject* self, bool shared = false);
  ~PieObjectGuard();
  PieObjectGuard(const PieObjectGuard&) = delete;
  PieObjectGuard& operator=(const PieObjectGuard&) = delete;
  // True when this thread was inside a call on the object (or on one that reads it) already:
  // the guard is a callback's of that call.
  bool inside_call() const { return inside_; }
  // True for a call that would change the object while this thread only reads it; nothing is
  // held then.
  bool refused() const { return refused_; }

 private:
  bool inside_ = false;
  bool refused_ = false;
  struct PieLock* lock_ = nullptr;
  // The root, held for the call: a call that drops the last other reference to it (a view
  // deleted, a result letting its index go) must not free the lock it still has to unlock.
  PyObject* root_ = nullptr;
  // The read object's root and lock, held shared for the call (or null).
  struct PieLock* shared_ = nullptr;
  PyObject* shared_root_ = nullptr;
  bool took_use_ = false;     // the root's use, taken exclusive by this call
  bool took_shared_ = false;  // the root's use, taken shared by this (shared) call
  bool holds_mutex_ = false;  // the root's calls' lock
};
// Makes `reader`'s calls read `object` (see above); held until `pie_release`.
void pie_set_reads(PieObject* reader, PyObject* object);
// Makes the view `view` lock on its own and read its owner: its calls wait for no call on
// the owner's other views, and the owner's changes (a load, a delete) wait for them.
void pie_lock_apart(PieObject* view);

// The kernel object an ordinary method may use, or null: empty, or a view gone stale.
void* pie_object_of(PieObject* self);
// Destroys what `self` owns, kills its token, drops what it holds as a view: an empty wrapper.
void pie_release(PieObject* self);
// A take-over: the kernel receiver owns the object now; `self` is left empty.
void pie_give_away(PieObject* self);
// The owner-side events: views of `category` made before it are refused afterwards.
void pie_bump_epoch(PieObject* owner, int category);
// Makes `view` a borrowed view of an element of `owner` (held, checked on every use).
void pie_set_owner(PieObject* view, PyObject* owner, int category);
// The same for an owner whose elements end one by one (a manager's sessions by id): `view`
// answers to `token`, the element's own (a counted reference taken), and holds `owner`.
void pie_set_owner_token(PieObject* view, PyObject* owner, PieToken* token);
// Drops one reference of `token`; the last deletes it.
void pie_token_unref(PieToken* token);

void PieObject_dealloc(PyObject* self);

// One type of a submodule: the function that makes it, and its docstring.
struct PieTypeRow {
  PyObject* (*init)(PyObject*);
  const char* doc;
};
// Makes the types in `module` in their order and gives each its docstring; false with the
// Python error set.
bool pie_add_types(PyObject* module, std::initializer_list<PieTypeRow> rows);
// The text of the type being made by `pie_add_types` (null outside), for its docstring.
extern const char* pie_pending_type_doc;

// The registry by kernel class: set at load to the description of T's Python type.
template <class T>
struct PieModuleOf {
  static inline PieModule* instancePtr = nullptr;
};

template <class T>
void pie_typed_destructor(void* object) {
  delete static_cast<T*>(object);
}

// Sets the registry entry of T at load.
template <class T>
struct PieRegister {
  explicit PieRegister(PieModule* module) { PieModuleOf<T>::instancePtr = module; }
};

// The type registered for T, or null before import or for an unregistered class.
template <class T>
PyTypeObject* pie_type_of() {
  PieModule* m = PieModuleOf<T>::instancePtr;
  return m ? m->type : nullptr;
}

// One per type at load: counts it (and its constructor) for the statistics line.
struct PieTypeCount {
  explicit PieTypeCount(bool constructor);
};

// "module.qualname" of `object`'s type, "builtins." left out, into `buffer`.
const char* pie_type_name(PyObject* object, char* buffer, int size);

// Statically declared IntEnum classes (one definition per enumeration).
struct PieEnumMember {
  PieEnumMember* link;
  const char* name;
  int64_t value;
  const char* doc;
};

struct PieEnum {
  const char* name;
  const char* doc;
  PieEnumMember* (*define)();
  PyObject* cls;

  // Creates the class through the interpreter's enum module; 0, or -1 with an error pending.
  int alive(const char* module_name);
};
using PieEnumTag = PieEnum*;
// True for a member of any enumeration (an instance of enum.Enum, known once `alive` ran).
bool pie_is_enum_member(PyObject* value);

// Counts an enumeration at load.
struct PieEnumCount {
  PieEnumCount();
};

// Statically declared immutable record classes with documented members; like named tuples
// they compare and hash by value and index and unpack in member order.
struct PieClassMember {
  static constexpr int kObject = 0;
  static constexpr int kInteger = 1;
  static constexpr int kString = 4;
  PieClassMember* link;
  const char* name;
  const char* doc;
  int kind;
};

struct PieClass {
  const char* name;
  const char* doc;
  PieClassMember* (*define)();
  int count;
  int* kinds;
  PyObject* cls;
  PyMemberDef* members;

  // Registers the definition for the record slots and counts it (at load).
  void enroll();
  // Creates the record type and adds it to `module` under its bare name; 0 or -1.
  int alive(PyObject* module);

  // A record from C values, one per member in declaration order; null on a wrong count (with
  // TypeError) or on a value whose C type does not fit its member's kind (no error set).
  template <class... Values>
  PyObject* create(Values... values) {
    constexpr int n = sizeof...(Values);
    if (n != count) return wrong_count(n);
    if (!cls) return nullptr;
    PyObject* converted[n > 0 ? n : 1] = {};
    int i = 0;
    bool ok = true;
    // Every value is converted, so references handed in are dropped on failure too.
    ((ok = convert(values, kinds[i], &converted[i]) && ok, ++i), ...);
    return ok ? instance(converted, n) : drop(converted, n);
  }

  static void _dealloc(PyObject* self);
  static PyObject* _repr(PyObject* self);
  static int _traverse(PyObject* self, visitproc visit, void* arg);
  static PyObject* _compare(PyObject* self, PyObject* other, int op);
  static Py_hash_t _hash(PyObject* self);
  static PyObject* _iter(PyObject* self);
  static Py_ssize_t _length(PyObject* self);
  static PyObject* _item(PyObject* self, Py_ssize_t i);

 private:
  PyObject* wrong_count(int given);
  static PyObject* as_tuple(PyObject* self);
  PyObject* instance(PyObject** values, int n);
  static PyObject* drop(PyObject** values, int n);
  static bool convert(const char* value, int kind, PyObject** out);
  static bool convert(char* value, int kind, PyObject** out) {
    return convert(static_cast<const char*>(value), kind, out);
  }
  static bool convert(int value, int kind, PyObject** out);
  static bool convert(unsigned value, int kind, PyObject** out);
  static bool convert(long value, int kind, PyObject** out);
  static bool convert(PyObject* value, int kind, PyObject** out);
};

// Thread state of the face: a thread that runs a wrapper (or a dealloc, or the import) holds
// the interpreter lock and may call Python; other threads may not. `PyGILState_Check` is not in
// the limited interface, so the face keeps its own mark.
struct PieCallScope {
  PieCallScope() {
    if (depth++ > 0) return;
    reported.clear();
    // The kernel keeps the first failure since it was cleared: the cause of this call's.
    ace_clear_failure();
  }
  ~PieCallScope() { --depth; }
  PieCallScope(const PieCallScope&) = delete;
  PieCallScope& operator=(const PieCallScope&) = delete;
  // True on a thread inside a wrapper.
  static bool on_wrapper_thread() { return depth > 0; }
  // Called when the outermost wrapper of a thread is about to return (the reporter's queue).
  static inline void (*on_return)() = nullptr;
  // Runs `on_return` when the calling scope is the thread's outermost one.
  static void drain() {
    if (depth == 1 && on_return) on_return();
  }
  static inline thread_local int depth = 0;
  // While kernel work runs without the interpreter lock (`PieUnlocked`): the thread state to
  // take it back with and the depth to restore.
  static inline thread_local PyThreadState* released = nullptr;
  static inline thread_local int released_depth = 0;
  // What the kernel reported on this thread during its outermost call (bounded): a failure's
  // exception carries it as its reason when the kernel kept no failure of its own.
  static void note_reported(const char* text);
  static inline thread_local std::string reported;
  // The reason of the call's failure: the one the kernel kept (ace_failure_reason), else what
  // it reported.
  static std::string reason() {
    const char* kept = ace_failure_reason();
    return *kept ? std::string(kept) : reported;
  }
};

// A thread that never registered with the kernel's allocator shares one admin under a spin lock
// with every other such thread: Python threads searching side by side spent their time there.
// Each thread that runs kernel work unlocked gets an admin of its own on its first such call and
// gives it back when the thread ends.
struct PieThreadAdmin {
  bool taken = false;
  void take() {
    if (taken) return;
    ace_alloc_thread_local();
    taken = true;
  }
  ~PieThreadAdmin() {
    if (taken) ace_alloc_terminate_thread();
  }
};
inline thread_local PieThreadAdmin pie_thread_admin;

// Kernel work without the interpreter lock, for the span of the object: other Python threads
// run meanwhile. The thread counts as off its wrapper (the reporter queues its lines, which
// reach Python when the lock is back). Only around work that reads no Python object; a Python
// callback within it (a transform) takes the lock back through `PieRelocked`.
class PieUnlocked {
 public:
  PieUnlocked() {
    if (PieCallScope::released || PieCallScope::depth == 0) return;  // nested, or no wrapper
    pie_thread_admin.take();
    PieCallScope::released_depth = PieCallScope::depth;
    PieCallScope::depth = 0;
    PieCallScope::released = PyEval_SaveThread();
    active_ = true;
  }
  ~PieUnlocked() {
    if (!active_) return;
    PyThreadState* state = PieCallScope::released;
    PieCallScope::released = nullptr;
    PyEval_RestoreThread(state);
    PieCallScope::depth = PieCallScope::released_depth;
    // The lines the work reported reach their reporters now (and the call's failure text).
    if (PieCallScope::on_return) PieCallScope::on_return();
  }
  PieUnlocked(const PieUnlocked&) = delete;
  PieUnlocked& operator=(const PieUnlocked&) = delete;

 private:
  bool active_ = false;
};

// Within `PieUnlocked` work on the same thread: the interpreter lock taken back for the span
// of the object (a Python callback); elsewhere nothing.
class PieRelocked {
 public:
  PieRelocked() {
    state_ = PieCallScope::released;
    if (!state_) return;
    PieCallScope::released = nullptr;
    PyEval_RestoreThread(state_);
    PieCallScope::depth = PieCallScope::released_depth;
  }
  ~PieRelocked() {
    if (!state_) return;
    PieCallScope::depth = 0;
    PieCallScope::released = PyEval_SaveThread();
  }
  PieRelocked(const PieRelocked&) = delete;
  PieRelocked& operator=(const PieRelocked&) = delete;

 private:
  PyThreadState* state_ = nullptr;
};

// The module's exception classes, made at import (null before):
//   Error(RuntimeError)          a kernel call failed; `code` (or None) and `reason` (the
//                                kernel's own lines of the call, or "") as attributes
//   FileError(OSError, Error)    a call on a file failed (errno, strerror, `filename`); for a
//                                missing file, a folder or a file not allowed it is also the
//                                interpreter's FileNotFoundError, IsADirectoryError or
//                                PermissionError, as `open` would raise
// Argument errors stay TypeError, ValueError, OverflowError and IndexError.
struct PieErrors {
  PyObject* error = nullptr;
  PyObject* file = nullptr;
  // FileError beside the OSError subclass of an errno: ENOENT, EISDIR, EACCES.
  PyObject* missing = nullptr;
  PyObject* folder = nullptr;
  PyObject* denied = nullptr;
};
extern PieErrors pie_errors;
// Creates the classes and adds them to `module`; false with the Python error set.
bool pie_init_errors(PyObject* module);
// Raises `cls` (null: Error) with `text` and the kernel's reason of the call appended, `code`
// (null: None) and `filename` (or null) as attributes; a pending error becomes its cause.
void pie_raise(PyObject* cls, const char* text, PyObject* code, const char* filename);
