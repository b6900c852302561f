#include "interface/plpie/frame/pie_init.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "interface/plpie/frame/pie_handle.h"
#include "interface/plpie/frame/pie_reader.h"

PyObject* py_symbols[2] = {nullptr, nullptr};

unsigned pie_num_modules = 0;
unsigned pie_num_methods = 0;
unsigned pie_num_classes = 0;
unsigned pie_num_enums = 0;

bool pie_load_symbols() {
  py_symbols[0] = Py_BuildValue("");
  py_symbols[1] = PyBool_FromLong(1);
  return !PyErr_Occurred();
}

// ---- descriptions and nodes

PieMethodNode::PieMethodNode(PieModule* owner, const char* name, PyCFunctionWithKeywords function,
                             int flags)
    : next(owner->nodes),
      def{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), flags,
          nullptr} {
  owner->nodes = this;
  ++owner->count;
  ++pie_num_methods;
}

PieTypeCount::PieTypeCount(bool constructor) {
  ++pie_num_modules;
  if (constructor) ++pie_num_methods;
}

PieEnumCount::PieEnumCount() {
  ++pie_num_enums;
}

PyMethodDef* PieModule::alive() {
  // Kept in the description: the array and its docstrings live for the process.
  methods = new PyMethodDef[count + 1]();
  int i = 0;
  for (PieMethodNode* node = nodes; node; node = node->next) methods[i++] = node->def;
  auto_doc(methods, def.m_name != nullptr);
  return methods;
}

std::string pie_signature_with(const char* first, const std::string& signature) {
  if (!first) return signature;
  std::string out = "(";
  out += first;
  if (signature.size() > 2) {
    out += ", ";
    out.append(signature, 1, std::string::npos);
  } else {
    out += ")";
  }
  return out;
}

PyObject* pie_answer_table = nullptr;

std::string pie_answer_type(const PieAnswer& answer) {
  if (answer.kind != PieAnswer::Kind::kObject || answer.type)
    return answer.type ? answer.type : "Any";
  PieModule* module = answer.module ? *answer.module : nullptr;
  std::string type = module && module->type_name ? module->type_name : "Any";
  return answer.none_allowed ? type + " | None" : type;
}

void pie_note_answer(const char* qualified, const PieAnswer& answer) {
  if (!pie_answer_table || !qualified) return;
  PyObject* type = PyUnicode_FromString(pie_answer_type(answer).c_str());
  if (!type || PyDict_SetItemString(pie_answer_table, qualified, type) < 0) PyErr_Clear();
  Py_XDECREF(type);
}

void PieModule::auto_doc(PyMethodDef* methods, bool module_level) {
  PyObject* request = Py_BuildValue("(s)", "?");
  if (!request) return PyErr_Clear();
  PieArgCount::counting = true;
  for (PyMethodDef* m = methods; m->ml_name; ++m) {
    if (m->ml_doc) continue;
    auto call = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(m->ml_meth));
    PieHandle::last_signature.clear();
    PieHandle::last_name = nullptr;
    PyObject* text = call(Py_None, request, nullptr);
    pie_note_answer(PieHandle::last_name, PieHandle::last_answer);
    if (text && PyUnicode_CheckExact(text)) {
      const char* utf8 = PyUnicode_AsUTF8AndSize(text, nullptr);
      // "name(signature)\n--\n\n" first: inspect.signature reads it, __doc__ leaves it out.
      const char* first = m->ml_flags & METH_CLASS    ? "$type"
                          : m->ml_flags & METH_STATIC ? nullptr
                          : module_level              ? "$module"
                                                      : "$self";
      std::string doc;
      if (!PieHandle::last_signature.empty())
        doc = m->ml_name + pie_signature_with(first, PieHandle::last_signature) + "\n--\n\n";
      if (utf8) m->ml_doc = strdup((doc + utf8).c_str());
    }
    Py_XDECREF(text);
    PyErr_Clear();
  }
  PieArgCount::counting = false;
  Py_DECREF(request);
}

PyTypeObject* PieModule::init_type(PyObject* module, const char* name, unsigned flags,
                                   PyType_Slot* slots) {
  const char* module_name = PyModule_GetName(module);
  if (!module_name) return nullptr;
  std::string full = std::string(module_name) + "." + name;
  spec.name = strdup(full.c_str());
  spec.basicsize = static_cast<int>(sizeof(PieObject));
  spec.itemsize = 0;
  spec.flags = flags;
  spec.slots = slots;
  PyObject* made = PyType_FromSpec(&spec);
  if (!made) return nullptr;
  object = made;
  type = reinterpret_cast<PyTypeObject*>(made);
  if (PyModule_AddObjectRef(module, name, made) < 0) return nullptr;
  return type;
}

// ---- objects, owners and views

namespace {

void token_unref(PieToken* token) {
  if (--token->refs == 0) delete token;
}

bool is_framework_object(PyObject* object) {
  return PyType_GetSlot(Py_TYPE(object), Py_tp_dealloc) ==
         reinterpret_cast<void*>(&PieObject_dealloc);
}

}  // namespace

void* pie_object_of(PieObject* self) {
  if (self->resolve) return self->resolve();
  if (!self->object) return nullptr;
  if (self->token && (!self->token->alive || self->token->epochs[self->category] != self->epoch))
    return nullptr;
  // An owner that answers to an owner of its own (a lookup result to its index) must still be
  // valid too: the data behind it may point into that owner's.
  if (self->owner && is_framework_object(self->owner) &&
      !pie_object_of(reinterpret_cast<PieObject*>(self->owner)))
    return nullptr;
  return self->object;
}

void pie_release(PieObject* self) {
  if (self->own) {
    self->own->alive = false;
    token_unref(self->own);
    self->own = nullptr;
  }
  // Emptied before the kernel object goes: its destructor may run Python code that meets
  // this object again.
  void* object = self->object;
  void (*destructor)(void*) = self->destructor;
  self->object = nullptr;
  self->destructor = nullptr;
  self->resolve = nullptr;
  if (object && destructor) destructor(object);
  if (self->token) {
    token_unref(self->token);
    self->token = nullptr;
  }
  Py_CLEAR(self->owner);
  Py_CLEAR(self->reads);
}

void pie_give_away(PieObject* self) {
  if (self->own) {
    self->own->alive = false;
    token_unref(self->own);
    self->own = nullptr;
  }
  self->object = nullptr;
  self->destructor = nullptr;
}

void pie_bump_epoch(PieObject* owner, int category) {
  if (owner->own) ++owner->own->epochs[category % PieToken::kEpochs];
}

void pie_set_owner(PieObject* view, PyObject* owner, int category) {
  if (!owner || !is_framework_object(owner)) return;
  auto* from = reinterpret_cast<PieObject*>(owner);
  // Every view answers to its owner's own token, a view of a view too (the groups of a result
  // borrowed from a scan edge): what moves the inner view's parts moves its epochs, and the
  // inner view's own validity is checked in turn through `pie_object_of`.
  if (!from->own) from->own = new PieToken;
  view->token = from->own;
  view->category = category % PieToken::kEpochs;
  view->epoch = from->own->epochs[view->category];
  ++view->token->refs;
  view->owner = Py_NewRef(owner);
}

void pie_set_owner_token(PieObject* view, PyObject* owner, PieToken* token) {
  if (!owner || !is_framework_object(owner) || !token) return;
  view->token = token;
  view->category = 0;
  view->epoch = token->epochs[0];
  ++token->refs;
  view->owner = Py_NewRef(owner);
}

void pie_token_unref(PieToken* token) {
  token_unref(token);
}

struct PieLock {
  std::recursive_mutex mutex;  // one call (with its callbacks) at a time
  std::shared_mutex use;       // exclusive for the object's calls, shared for its readers'
  // Passed on the way into `use`, and held by an exclusive call while it waits: readers that
  // come later queue behind it. The shared mutex alone lets readers in while one still reads,
  // so sessions searching without pause kept a load or a build of their base waiting forever.
  std::mutex gate;
  int depth = 0;                          // the holding thread's calls; under `mutex`
  std::atomic<std::thread::id> holder{};  // the thread holding `mutex`, while it does
  std::atomic<int> readers{0};            // the calls holding `use` shared
  std::atomic<int> waiting{0};            // threads waiting in take_use
  std::atomic<uint64_t> ends{0};          // calls on the use ended, ever
  std::mutex queue;                       // held by the one waiting thread that watches `use`
  // Set by the call that ends a turn: the use goes to the watching thread, which alone is woken
  // (set under `hand`, so the wake-up is never lost), and the ending thread waits its turn.
  std::atomic<bool> handed{false};
  std::atomic<int64_t> watched_since{0};  // when the watching thread began to wait (ns)
  std::mutex hand;
  std::condition_variable handed_over;

  bool try_use(bool exclusive) {
    if (!gate.try_lock()) return false;
    const bool taken = exclusive ? use.try_lock() : use.try_lock_shared();
    if (taken && !exclusive) readers.fetch_add(1);
    gate.unlock();
    return taken;
  }
  void wait_use(bool exclusive) {
    std::lock_guard<std::mutex> in_turn(gate);
    if (exclusive) {
      use.lock();
    } else {
      use.lock_shared();
      readers.fetch_add(1);
    }
  }
  void unlock_shared() {
    readers.fetch_sub(1);
    use.unlock_shared();
  }
};

namespace {

// The locks this thread holds shared, each once whatever the nesting of its calls.
thread_local std::vector<PieLock*> shared_held;
// Those of them that a shared call took on the object itself (not on an object it reads).
thread_local std::vector<PieLock*> reading_held;

bool holds_shared(PieLock* lock) {
  return std::find(shared_held.begin(), shared_held.end(), lock) != shared_held.end();
}

PieObject* root_of(PyObject* self) {
  auto* root = reinterpret_cast<PieObject*>(self);
  while (!root->own_lock && root->owner && is_framework_object(root->owner))
    root = reinterpret_cast<PieObject*>(root->owner);
  if (!root->lock) root->lock = new PieLock;  // made under the interpreter lock
  return root;
}

// Waits without the interpreter lock when another thread holds what is wanted.
template <class TryLock, class Lock>
void take(TryLock try_lock, Lock lock) {
  if (try_lock()) return;
  Py_BEGIN_ALLOW_THREADS lock();
  Py_END_ALLOW_THREADS
}

// How long a thread keeps an object other threads wait for before it hands it on. The calls
// after a hand-off run on another core, whose caches (and clock) the object's work has left
// cold: at 5 and 20 ms turns threads sharing a session lost a tenth of one thread's calls to
// that, at 50 ms none that could be measured.
constexpr int64_t kTurnNs = 50'000'000;
// A waiting thread looks this often whether the thread that ran has ended its calls.
constexpr auto kLook = std::chrono::milliseconds(1);

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The object's use for a call of its own. Handing it on costs a wake-up and moves the
// object's memory to another core: when every call's end woke a waiting thread (which then
// also waited for the interpreter lock), threads sharing one session made fewer calls than one
// thread. So the thread that runs keeps the use for its turn while others wait; its first call
// to end after the turn hands the use to the one waiting thread that watches it, and that thread
// is woken only when the thread handing on lets the interpreter lock go (its next call, now
// waiting its turn), so it wakes once and runs at once. A thread that ended its calls is noticed
// by the watcher's look every kLook: the use free, and no call ended since the last look. Held
// by readers, the use is waited for in turn (readers that come later queue behind this call).
void take_use(PieLock* lock) {
  if (!lock->handed.load() && lock->try_use(true)) return;
  lock->waiting.fetch_add(1);
  PyThreadState* state = PyEval_SaveThread();
  if (lock->handed.load()) lock->handed_over.notify_one();
  std::unique_lock<std::mutex> watching(lock->queue);
  lock->watched_since.store(steady_ns());
  uint64_t ends_seen = lock->ends.load();
  for (;;) {
    if (lock->readers.load() > 0) {
      lock->wait_use(true);
      break;
    }
    // Handed on; or a thread that came by took it first, and hands on at its call's end.
    if (lock->handed.load() && lock->try_use(true)) break;
    std::unique_lock<std::mutex> in_hand(lock->hand);
    const bool raced = lock->handed.load();
    if (raced)
      lock->handed_over.wait_for(in_hand, kLook);
    else
      lock->handed_over.wait_for(in_hand, kLook, [lock] { return lock->handed.load(); });
    in_hand.unlock();
    const uint64_t ends = lock->ends.load();
    if (!lock->handed.load() && ends == ends_seen && lock->try_use(true)) break;
    ends_seen = ends;
  }
  lock->watched_since.store(0);
  lock->handed.store(false);
  watching.unlock();
  lock->waiting.fetch_sub(1);
  PyEval_RestoreThread(state);
}

// The end of a call that took the use: while a thread watches, the first call to end after
// its turn hands on (`handed` set before the use is let go, so no thread coming by takes it).
void end_use(PieLock* lock) {
  if (lock->waiting.load() > 0) {
    const int64_t since = lock->watched_since.load();
    if (since != 0 && steady_ns() - since >= kTurnNs) {
      std::lock_guard<std::mutex> in_hand(lock->hand);
      lock->handed.store(true);
    }
  }
  lock->ends.fetch_add(1);
  lock->use.unlock();
}

}  // namespace

void pie_set_reads(PieObject* reader, PyObject* object) {
  if (!object || !is_framework_object(object)) return;
  PyObject* before = reader->reads;
  reader->reads = Py_NewRef(object);
  Py_XDECREF(before);
}

void pie_lock_apart(PieObject* view) {
  if (!view->owner || !is_framework_object(view->owner)) return;
  view->own_lock = true;
  pie_set_reads(view, view->owner);
}

PieObjectGuard::PieObjectGuard(PyObject* self, bool shared) {
  if (!self || !is_framework_object(self)) return;
  auto* reads = reinterpret_cast<PieObject*>(self)->reads;
  if (reads && is_framework_object(reads)) {
    PieObject* read_root = root_of(reads);
    PieLock* lock = read_root->lock;
    const bool inside = lock->holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
    if (!inside && !holds_shared(lock)) {
      shared_root_ = Py_NewRef(reinterpret_cast<PyObject*>(read_root));
      shared_ = lock;
      take([lock] { return lock->try_use(false); }, [lock] { lock->wait_use(false); });
      shared_held.push_back(lock);
    }
  }
  PieObject* root = root_of(self);
  root_ = Py_NewRef(reinterpret_cast<PyObject*>(root));
  lock_ = root->lock;
  PieLock* lock = lock_;
  // The object's own use first, then its calls' lock: a thread that reads the object (its
  // search's callback calling the base) takes only the second, so a call waiting for the
  // readers to end holds nothing that one of them needs.
  const bool nested = lock->holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
  inside_ = nested || holds_shared(lock);
  const bool reading =
      std::find(reading_held.begin(), reading_held.end(), lock) != reading_held.end();
  if (shared && !nested) {
    // Readers take no calls' lock: they run side by side.
    if (!inside_) {
      take([lock] { return lock->try_use(false); }, [lock] { lock->wait_use(false); });
      took_shared_ = true;
      shared_held.push_back(lock);
      reading_held.push_back(lock);
    }
    return;
  }
  if (reading && !nested) {
    refused_ = true;
    return;
  }
  if (!inside_) {
    take_use(lock);
    took_use_ = true;
  }
  take([lock] { return lock->mutex.try_lock(); }, [lock] { lock->mutex.lock(); });
  holds_mutex_ = true;
  if (lock->depth++ == 0) lock->holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

PieObjectGuard::~PieObjectGuard() {
  if (took_shared_) {
    reading_held.erase(std::find(reading_held.begin(), reading_held.end(), lock_));
    shared_held.erase(std::find(shared_held.begin(), shared_held.end(), lock_));
    lock_->unlock_shared();
  }
  if (holds_mutex_) {
    if (--lock_->depth == 0) lock_->holder.store(std::thread::id(), std::memory_order_relaxed);
    lock_->mutex.unlock();
    if (took_use_) end_use(lock_);
  }
  if (shared_) {
    shared_held.erase(std::find(shared_held.begin(), shared_held.end(), shared_));
    shared_->unlock_shared();
  }
  // Last, under the interpreter lock: they may free the roots and their locks.
  Py_XDECREF(root_);
  Py_XDECREF(shared_root_);
}

void PieObject_dealloc(PyObject* self) {
  PieCallScope scope;  // a kernel destructor may report; this thread holds the lock
  PyTypeObject* type = Py_TYPE(self);
  pie_release(reinterpret_cast<PieObject*>(self));
  // No call holds it: a call holds a reference to its object (and a view to its root).
  delete reinterpret_cast<PieObject*>(self)->lock;
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);  // instances of heap types hold their type
}

const char* pie_type_name(PyObject* object, char* buffer, int size) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  PyObject* module = PyObject_GetAttrString(type, "__module__");
  PyObject* qualname = PyObject_GetAttrString(type, "__qualname__");
  const char* m =
      module && PyUnicode_Check(module) ? PyUnicode_AsUTF8AndSize(module, nullptr) : nullptr;
  const char* q =
      qualname && PyUnicode_Check(qualname) ? PyUnicode_AsUTF8AndSize(qualname, nullptr) : nullptr;
  if (!q) q = "?";
  if (m && std::strcmp(m, "builtins") != 0)
    std::snprintf(buffer, size, "%s.%s", m, q);
  else
    std::snprintf(buffer, size, "%s", q);
  Py_XDECREF(module);
  Py_XDECREF(qualname);
  PyErr_Clear();
  return buffer;
}

// ---- enumerations

namespace {
PyObject* enum_base = nullptr;  // enum.Enum, kept for the process
}  // namespace

bool pie_is_enum_member(PyObject* value) {
  if (!enum_base) return false;
  const int rc = PyObject_IsInstance(value, enum_base);
  if (rc < 0) PyErr_Clear();
  return rc == 1;
}

int PieEnum::alive(const char* module_name) {
  std::vector<PieEnumMember*> members;
  for (PieEnumMember* m = define(); m; m = m->link) members.insert(members.begin(), m);
  PyObject* enum_module = PyImport_ImportModule("enum");
  if (!enum_module) return -1;
  if (!enum_base) enum_base = PyObject_GetAttrString(enum_module, "Enum");
  PyObject* int_enum = PyObject_GetAttrString(enum_module, "IntEnum");
  Py_DECREF(enum_module);
  if (!int_enum) return -1;
  PyObject* values = PyDict_New();
  bool ok = values != nullptr;
  for (PieEnumMember* m : members) {
    if (!ok) break;
    PyObject* v = PyLong_FromLongLong(m->value);
    ok = v && PyDict_SetItemString(values, m->name, v) == 0;
    Py_XDECREF(v);
  }
  PyObject* made = ok ? PyObject_CallFunction(int_enum, "(sO)", name, values) : nullptr;
  Py_DECREF(int_enum);
  Py_XDECREF(values);
  if (!made) return -1;
  cls = made;  // kept for the process
  if (module_name) {
    PyObject* text = PyUnicode_FromString(module_name);
    int rc = text ? PyObject_SetAttrString(cls, "__module__", text) : -1;
    Py_XDECREF(text);
    if (rc < 0) return -1;
  }
  if (doc && *doc) {
    PyObject* text = PyUnicode_FromString(doc);
    int rc = text ? PyObject_SetAttrString(cls, "__doc__", text) : -1;
    Py_XDECREF(text);
    if (rc < 0) return -1;
  }
  for (PieEnumMember* m : members) {
    if (!m->doc || !*m->doc) continue;
    PyObject* member = PyObject_GetAttrString(cls, m->name);
    PyObject* text = member ? PyUnicode_FromString(m->doc) : nullptr;
    int rc = text ? PyObject_SetAttrString(member, "__doc__", text) : -1;
    Py_XDECREF(text);
    Py_XDECREF(member);
    if (rc < 0) return -1;
  }
  return 0;
}

// ---- record classes

namespace {

constexpr int kMaxClasses = 64;
PieClass* enrolled[kMaxClasses];
int num_enrolled = 0;

// The definition of `self`'s record class (also for an instance of a Python subclass, whose
// own type describes more than the record's members).
PieClass* definition_of(PyObject* self) {
  for (int i = 0; i < num_enrolled; ++i) {
    PieClass* c = enrolled[i];
    if (c->cls && PyType_IsSubtype(Py_TYPE(self), reinterpret_cast<PyTypeObject*>(c->cls)))
      return c;
  }
  return nullptr;
}

PyObject** slots_of(PyObject* self) {
  return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + sizeof(PyObject));
}

}  // namespace

void PieClass::enroll() {
  cls = nullptr;
  if (num_enrolled < kMaxClasses) enrolled[num_enrolled++] = this;
  ++pie_num_classes;
}

int PieClass::alive(PyObject* module) {
  std::vector<PieClassMember*> list;
  for (PieClassMember* m = define(); m; m = m->link) list.insert(list.begin(), m);
  if (list.empty()) {
    PyErr_SetString(PyExc_ValueError, "PieClass must have at least one member");
    return -1;
  }
  const char* bare = name;
  const char* module_name = PyModule_GetName(module);
  if (!module_name) return -1;
  name = strdup((std::string(module_name) + "." + bare).c_str());
  count = static_cast<int>(list.size());
  kinds = new int[count];
  members = new PyMemberDef[count + 1]();
  for (int i = 0; i < count; ++i) {
    kinds[i] = list[i]->kind;
    members[i].name = list[i]->name;
    members[i].type = Py_T_OBJECT_EX;
    members[i].offset = static_cast<Py_ssize_t>(sizeof(PyObject) + i * sizeof(PyObject*));
    members[i].flags = Py_READONLY;
    members[i].doc = list[i]->doc;
  }
  PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&PieClass::_dealloc)},
                         {Py_tp_doc, const_cast<char*>(doc ? doc : "")},
                         {Py_tp_repr, reinterpret_cast<void*>(&PieClass::_repr)},
                         {Py_tp_traverse, reinterpret_cast<void*>(&PieClass::_traverse)},
                         {Py_tp_richcompare, reinterpret_cast<void*>(&PieClass::_compare)},
                         {Py_tp_hash, reinterpret_cast<void*>(&PieClass::_hash)},
                         {Py_tp_iter, reinterpret_cast<void*>(&PieClass::_iter)},
                         {Py_sq_length, reinterpret_cast<void*>(&PieClass::_length)},
                         {Py_sq_item, reinterpret_cast<void*>(&PieClass::_item)},
                         {Py_tp_members, members},
                         {0, nullptr}};
  PyType_Spec spec = {
      name, static_cast<int>(sizeof(PyObject) + count * sizeof(PyObject*)), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE,
      slots};
  PyObject* made = PyType_FromSpec(&spec);
  if (!made) {
    if (PyErr_Occurred()) {
      PyObject* pending = PyErr_GetRaisedException();
      PyErr_Format(PyExc_TypeError, "Failed to create PieClass type: %R", pending);
      Py_XDECREF(pending);
    } else {
      PyErr_SetString(PyExc_TypeError, "Failed to create PieClass type");
    }
    return -1;
  }
  cls = made;  // kept for the process: no exit handler touches a finalised interpreter
  return PyModule_AddObjectRef(module, bare, made);
}

PyObject* PieClass::wrong_count(int given) {
  PyErr_Format(PyExc_TypeError, "%s: got %d values (expected %d members)", name, given, count);
  return nullptr;
}

PyObject* PieClass::instance(PyObject** values, int n) {
  PyObject* made = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(cls), 0);
  if (!made) return drop(values, n);
  PyObject** slots = slots_of(made);
  for (int i = 0; i < n; ++i) slots[i] = values[i];
  return made;
}

PyObject* PieClass::drop(PyObject** values, int n) {
  for (int i = 0; i < n; ++i) Py_XDECREF(values[i]);
  return nullptr;
}

bool PieClass::convert(const char* value, int kind, PyObject** out) {
  if (kind != PieClassMember::kString) return false;
  *out = value ? pie_str(value) : Py_NewRef(py_symbols[0]);
  return *out != nullptr;
}

bool PieClass::convert(int value, int kind, PyObject** out) {
  return convert(static_cast<long>(value), kind, out);
}

bool PieClass::convert(unsigned value, int kind, PyObject** out) {
  if (kind != PieClassMember::kInteger) return false;
  *out = PyLong_FromUnsignedLong(value);
  return *out != nullptr;
}

bool PieClass::convert(long value, int kind, PyObject** out) {
  if (kind != PieClassMember::kInteger) return false;
  *out = PyLong_FromLong(value);
  return *out != nullptr;
}

bool PieClass::convert(PyObject* value, int, PyObject** out) {
  *out = value ? value : Py_NewRef(py_symbols[0]);
  return true;
}

void PieClass::_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  PyTypeObject* type = Py_TYPE(self);
  if (PieClass* c = definition_of(self)) {
    PyObject** slots = slots_of(self);
    for (int i = 0; i < c->count; ++i) Py_CLEAR(slots[i]);
  }
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

PyObject* PieClass::_repr(PyObject* self) {
  PieClass* c = definition_of(self);
  PyObject* type_name = PyType_GetName(Py_TYPE(self));
  if (!type_name || !c) return type_name;
  PyObject* parts = PyList_New(0);
  PyObject** slots = slots_of(self);
  for (int i = 0; parts && i < c->count; ++i) {
    PyObject* part = slots[i] ? PyUnicode_FromFormat("%s=%R", c->members[i].name, slots[i])
                              : PyUnicode_FromFormat("%s=<NULL>", c->members[i].name);
    if (!part || PyList_Append(parts, part) < 0) Py_CLEAR(parts);
    Py_XDECREF(part);
  }
  PyObject* separator = PyUnicode_FromString(", ");
  PyObject* joined = parts && separator ? PyUnicode_Join(separator, parts) : nullptr;
  PyObject* text = joined ? PyUnicode_FromFormat("%U(%U)", type_name, joined) : nullptr;
  Py_XDECREF(joined);
  Py_XDECREF(separator);
  Py_XDECREF(parts);
  Py_DECREF(type_name);
  return text;
}

// ---- records as tuples: compared, hashed, indexed and unpacked by their members in order

PyObject* PieClass::as_tuple(PyObject* self) {
  PieClass* c = definition_of(self);
  if (!c) return PyErr_SetString(PyExc_TypeError, "not a record"), nullptr;
  PyObject* tuple = PyTuple_New(c->count);
  if (!tuple) return nullptr;
  PyObject** slots = slots_of(self);
  for (int i = 0; i < c->count; ++i)
    PyTuple_SetItem(tuple, i, Py_NewRef(slots[i] ? slots[i] : Py_None));
  return tuple;
}

PyObject* PieClass::_compare(PyObject* self, PyObject* other, int op) {
  // Records of one class compare as their member tuples; anything else is not comparable.
  if (Py_TYPE(self) != Py_TYPE(other) || !definition_of(self)) return Py_NewRef(Py_NotImplemented);
  PyObject* a = as_tuple(self);
  PyObject* b = a ? as_tuple(other) : nullptr;
  PyObject* result = b ? PyObject_RichCompare(a, b, op) : nullptr;
  Py_XDECREF(a);
  Py_XDECREF(b);
  return result;
}

Py_hash_t PieClass::_hash(PyObject* self) {
  PyObject* tuple = as_tuple(self);
  Py_hash_t hash = tuple ? PyObject_Hash(tuple) : -1;
  Py_XDECREF(tuple);
  return hash;
}

PyObject* PieClass::_iter(PyObject* self) {
  PyObject* tuple = as_tuple(self);
  PyObject* iterator = tuple ? PyObject_GetIter(tuple) : nullptr;
  Py_XDECREF(tuple);
  return iterator;
}

Py_ssize_t PieClass::_length(PyObject* self) {
  PieClass* c = definition_of(self);
  return c ? c->count : 0;
}

PyObject* PieClass::_item(PyObject* self, Py_ssize_t i) {
  PieClass* c = definition_of(self);
  if (!c || i < 0 || i >= c->count)
    return PyErr_SetString(PyExc_IndexError, "record index out of range"), nullptr;
  PyObject* value = slots_of(self)[i];
  return Py_NewRef(value ? value : Py_None);
}

int PieClass::_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (PieClass* c = definition_of(self)) {
    PyObject** slots = slots_of(self);
    for (int i = 0; i < c->count; ++i) Py_VISIT(slots[i]);
  }
  return 0;
}

const char* pie_pending_type_doc = nullptr;

bool pie_add_types(PyObject* module, std::initializer_list<PieTypeRow> rows) {
  for (const PieTypeRow& row : rows) {
    pie_pending_type_doc = row.doc;  // the type is immutable: its text goes in at creation
    PyObject* type = row.init(module);
    pie_pending_type_doc = nullptr;
    if (!type) return false;
  }
  return true;
}

// ---- exceptions

PieErrors pie_errors;

void PieCallScope::note_reported(const char* text) {
  constexpr size_t kMaxReported = 1024;
  if (!text || depth == 0 || reported.size() >= kMaxReported) return;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A place in the library's sources says nothing a user can act on: it stays in the log.
  if (line.empty() || ace_is_source_line(line.c_str())) return;
  if (!reported.empty()) reported += "; ";
  reported += line.substr(0, kMaxReported - reported.size());
}

namespace {

constexpr const char* kErrorDoc =
    "A kernel call failed.\n\n"
    "Attributes: code, the kernel's failure value (an int, or None where the call gave no\n"
    "value); reason, why the kernel refused the call as it kept it, else the lines it reported\n"
    "during the call (\"\" when it reported none), also appended to the message.";
constexpr const char* kFileErrorDoc =
    "A kernel call on a file failed (missing, unreadable, not of the expected format, or not\n"
    "writable). Also an OSError: `filename` names the file.";

}  // namespace

bool pie_init_errors(PyObject* module) {
  if (!pie_errors.error) {
    pie_errors.error =
        PyErr_NewExceptionWithDoc("plpie.Error", kErrorDoc, PyExc_RuntimeError, nullptr);
    if (!pie_errors.error) return false;
    // OSError first: its constructor reads errno, strerror and filename.
    PyObject* bases = PyTuple_Pack(2, PyExc_OSError, pie_errors.error);
    if (!bases) return false;
    pie_errors.file = PyErr_NewExceptionWithDoc("plpie.FileError", kFileErrorDoc, bases, nullptr);
    Py_DECREF(bases);
    if (!pie_errors.file) return false;
    // FileError and the interpreter's class of the errno: caught by either.
    const struct {
      PyObject** made;
      const char* name;
      PyObject* os_class;
    } kinds[] = {{&pie_errors.missing, "plpie.FileNotFoundError", PyExc_FileNotFoundError},
                 {&pie_errors.folder, "plpie.IsADirectoryError", PyExc_IsADirectoryError},
                 {&pie_errors.denied, "plpie.PermissionError", PyExc_PermissionError}};
    for (const auto& kind : kinds) {
      PyObject* pair = PyTuple_Pack(2, pie_errors.file, kind.os_class);
      if (!pair) return false;
      *kind.made = PyErr_NewExceptionWithDoc(kind.name, kFileErrorDoc, pair, nullptr);
      Py_DECREF(pair);
      if (!*kind.made) return false;
    }
  }
  return PyModule_AddObjectRef(module, "Error", pie_errors.error) == 0 &&
         PyModule_AddObjectRef(module, "FileError", pie_errors.file) == 0;
}

void pie_raise(PyObject* cls, const char* text, PyObject* code, const char* filename) {
  PyObject* cause = PyErr_Occurred() ? PyErr_GetRaisedException() : nullptr;
  if (!cls) cls = pie_errors.error ? pie_errors.error : PyExc_RuntimeError;
  const std::string reason = PieCallScope::reason();
  std::string message(text ? text : "");
  if (!reason.empty()) message += ": " + reason;
  // A file's error is an OSError as the interpreter makes them: errno (the file's own state,
  // else EIO), the message as strerror, the file name.
  bool file = filename && PyObject_IsSubclass(cls, PyExc_OSError) == 1;
  int file_errno = EIO;
  struct stat seen;
  if (file && stat(filename, &seen) != 0)
    file_errno = errno;
  else if (file && S_ISDIR(seen.st_mode))
    file_errno = EISDIR;
  if (file && cls == pie_errors.file) {
    if (file_errno == ENOENT && pie_errors.missing) cls = pie_errors.missing;
    if (file_errno == EISDIR && pie_errors.folder) cls = pie_errors.folder;
    if (file_errno == EACCES && pie_errors.denied) cls = pie_errors.denied;
  }
  // The message may quote a file name or a record in bytes that are no UTF-8: they show as
  // replacement characters rather than turn the error into a UnicodeDecodeError.
  PyObject* text_object =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  PyObject* error = nullptr;
  if (text_object)
    error = file ? PyObject_CallFunction(cls, "iNN", file_errno, text_object,
                                         PyUnicode_DecodeFSDefault(filename))
                 : PyObject_CallFunction(cls, "N", text_object);
  if (error) {
    PyObject* reason_text =
        PyUnicode_DecodeUTF8(reason.data(), static_cast<Py_ssize_t>(reason.size()), "replace");
    bool ok = reason_text && PyObject_SetAttrString(error, "reason", reason_text) == 0 &&
              PyObject_SetAttrString(error, "code", code ? code : Py_None) == 0;
    Py_XDECREF(reason_text);
    if (ok) PyErr_SetObject(cls, error);
    Py_DECREF(error);
  }
  if (!cause) return;
  PyObject* raised = PyErr_GetRaisedException();
  if (raised) {
    PyException_SetCause(raised, cause);  // steals `cause`
    PyErr_SetRaisedException(raised);
  } else {
    Py_DECREF(cause);
  }
}
