#pragma once
// One declaration per wrapper. A type is declared once with its kernel class; each method is a
// body of argument declarations and one kernel call, and the macro gives it the shared call
// skeleton (help, self check, parse, exceptions) and links its node into the description:
//
//   PIE_TYPE(AceTimer, AceTimer, PieFlags::kNoInstances, PieTypeNoInit);
//   PIE_METHOD(AceTimer, start, "Starts the timer.") {
//     if (h.done()) return nullptr;
//     return h.result(self->start());            // `self`: the checked AceTimer*
//   }
//   PIE_FUNCTION(plpie_component, "plpie", ace_trace, "Sets a trace flag to the given value.") {
//     ...
//   }
//
// A type's thin methods (arguments straight into one kernel call) are rows of its table instead
// (pie_rows.h); its other methods then join that table with PIE_TABLE_METHOD. A method that only
// reads an object the kernel lets several threads read at once is a PIE_SHARED_METHOD: such
// calls on one object run side by side.
//
// Bodies must not touch `self` before `h.done()` returned false: in help mode it is null.
// Kernel exceptions never leave a wrapper: `AceException` becomes RuntimeError with its text,
// a failed allocation MemoryError "out of memory", anything else RuntimeError "Unknown error".

#include <Python.h>

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "interface/plpie/frame/pie_handle.h"
#include "interface/plpie/frame/pie_init.h"
#include "kernel/ace/ace_exception.h"

// kSharedMethod: an ordinary method that only reads its object, of a kernel class whose
// objects several threads may read at once (PieObjectGuard).
enum class PieKind { kFunction, kMethod, kClassMethod, kStaticMethod, kSharedMethod };

namespace PieFlags {
constexpr unsigned kInstances = 0;
constexpr unsigned kNoInstances = Py_TPFLAGS_DISALLOW_INSTANTIATION;
}  // namespace PieFlags

// Stands for the kernel class of a type that wraps none (TimeAnalysis).
struct PieNoKernel {};

constexpr int pie_method_flags(PieKind kind) {
  return kind == PieKind::kClassMethod    ? METH_VARARGS | METH_KEYWORDS | METH_CLASS
         : kind == PieKind::kStaticMethod ? METH_VARARGS | METH_KEYWORDS | METH_STATIC
                                          : METH_VARARGS | METH_KEYWORDS;
}

// The self check of an ordinary method: exactly T's registered type, holding a live object.
template <class T>
T* pie_self(PieHandle& h, PyObject* self, const char* type_name) {
  PyTypeObject* type = pie_type_of<T>();
  if (type && Py_TYPE(self) == type)
    if (void* object = pie_object_of(reinterpret_cast<PieObject*>(self)))
      return static_cast<T*>(object);
  PyErr_Format(PyExc_ValueError, "Invalid %s object", type_name);
  h.error_pos = 0;
  return nullptr;
}

// False, with plpie.Error set, when `guard` (on `self`) sits inside a call on the object that
// a delete or a new __init__ would free under it.
bool pie_may_replace(PieHandle& h, const PieObjectGuard& guard, PyObject* self);
// False, with plpie.Error set, when `guard` was refused: a call that may change `self` from
// within a call on this thread that reads it beside other threads.
bool pie_may_change(PieHandle& h, const PieObjectGuard& guard, PyObject* self);

// Raises SystemError: the method answered `result`, not of its declared answer's type.
void pie_answer_mismatch(const PieHandle& h, PyObject* result);

// Runs `call` (the body) with every kernel exception turned into RuntimeError, and a failed
// allocation (or one asked beyond what a container holds) into MemoryError, as Python says it.
template <class F>
PyObject* pie_guard(PieHandle& h, F&& call) {
  try {
    return call();
  } catch (const AceException& e) {
    char* what = e.what(&h.attach);
    h.add_exception("%s", what ? what : "Unknown error");
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
  } catch (const std::length_error&) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
  } catch (...) {
    h.add_exception("Unknown error");
  }
  return nullptr;
}

// The skeleton of every function and method. `Decl` gives name, doc, kind, the kernel class
// (`Self`), the bare type name and the body.
template <class Decl>
PyObject* pie_wrapper(PyObject* self, PyObject* args, PyObject* kwargs) {
  PieCallScope scope;
  PieHandle h(Decl::name, args, kwargs);
  h.check_help_request();
  for (;;) {
    typename Decl::Self* object = nullptr;
    PyObject* result = nullptr;
    {
      std::optional<PieObjectGuard> guard;
      if constexpr (Decl::kind == PieKind::kMethod || Decl::kind == PieKind::kSharedMethod) {
        // Help mode never reads `self` (import asks every method for its text with None). The
        // pointer is read under the guard: waiting for it lets the interpreter lock go, and a
        // delete or a new __init__ that gets in first frees what it pointed to.
        if (!h.help_mode() && h.error_pos < 0) {
          if (Py_TYPE(self) == pie_type_of<typename Decl::Self>())
            guard.emplace(self, Decl::kind == PieKind::kSharedMethod);
          if (guard && !pie_may_change(h, *guard, self)) return nullptr;
          object = pie_self<typename Decl::Self>(h, self, Decl::type_name);
        }
      }
      h.help_start(Decl::doc);
      result = pie_guard(h, [&] { return Decl::body(h, object, self); });
    }
    if (h.called) {
      // Lines that worker threads reported during the call reach Python now, on this thread.
      PieCallScope::drain();
      if (PyErr_Occurred()) {
        Py_XDECREF(result);
        return nullptr;
      }
#ifndef NDEBUG
      if (result && !h.answer_matches(result)) {
        pie_answer_mismatch(h, result);
        Py_DECREF(result);
        return nullptr;
      }
#endif
      return result;
    }
    Py_XDECREF(result);
    if (h.error_pos >= 0) {
      if (h.help_mode()) return h.help_to_error();
      h.set_help_mode();
      continue;
    }
    if (h.help_mode()) return h.help_to_return();
    return nullptr;  // a body that returned without `done`: its error stands
  }
}

// The constructor skeleton (`__init__`): no self check, no too-many check; a help request
// prints the usage and raises TypeError "help requested". A live object's previous kernel
// object is released once the new one is made; the new one then holds `h.owner`, if set.
template <class Decl>
int pie_constructor(PyObject* self, PyObject* args, PyObject* kwargs) {
  PieCallScope scope;
  PieHandle h(Decl::type_name, args, kwargs);
  h.constructor = true;
  h.check_help_request();
  for (;;) {
    h.help_start(Decl::doc);
    typename Decl::Self* made = nullptr;
    // A second __init__ replaces the kernel object another thread may be working on: it waits
    // for the calls in flight and holds the object until the new kernel object is in place.
    std::optional<PieObjectGuard> guard;
    if (!h.help_mode()) {
      guard.emplace(self);
      if (!pie_may_replace(h, *guard, self)) return -1;
    }
    pie_guard(h, [&]() -> PyObject* {
      made = Decl::body(h, nullptr, self);
      return nullptr;
    });
    if (h.called) {
      PieCallScope::drain();
      if (!made || PyErr_Occurred()) {
        if (made && !h.result_borrowed) delete made;
        if (!PyErr_Occurred()) h.add_exception("Function returned no object");
        return -1;
      }
      auto* wrapper = reinterpret_cast<PieObject*>(self);
      pie_release(wrapper);
      wrapper->object = made;
      wrapper->destructor =
          h.result_borrowed ? nullptr : &pie_typed_destructor<typename Decl::Self>;
      if (h.owner) pie_set_owner(wrapper, h.owner, 0);
      if (h.reads) pie_set_reads(wrapper, h.reads);
      return 0;
    }
    guard.reset();
    if (h.error_pos >= 0) {
      if (h.help_mode()) return h.help_to_error(), -1;
      h.set_help_mode();
      continue;
    }
    if (h.help_mode()) {
      // The usage in the error (and in the type's docstring); nothing is printed.
      PyObject* text = h.help_to_return();
      if (text) {
        PyErr_Format(PyExc_TypeError, "help requested\n%U", text);
        Py_DECREF(text);
      }
    }
    return -1;
  }
}

// The description of type `Name` over kernel class `Kernel`; `Init` is `PieTypeInit` for a
// type with a constructor (PIE_CONSTRUCTOR), else `PieTypeNoInit`.
struct PieTypeInit {
  static constexpr bool value = true;
};
struct PieTypeNoInit {
  static constexpr bool value = false;
};

template <class Tag>
struct PieTypeDesc {
  static inline constinit PieModule module{};
  static inline initproc init = nullptr;
};

// Creates the type in `module` (`pie_init_<Type>`): its method table, the heap type, the
// module attribute.
PyTypeObject* pie_init_type(PyObject* module, PieModule* desc, const char* name, unsigned flags,
                            initproc init);

// The description alone, for a header shared by the files that add methods to one type; the
// type's own file then declares it with PIE_TYPE_BODY.
#define PIE_TYPE_DESC(Name, Kernel, flags, Init)                            \
  struct Name##_pie {                                                       \
    using Self = Kernel;                                                    \
    [[maybe_unused]] static constexpr const char* type_name = #Name;        \
    static constexpr unsigned type_flags = flags;                           \
    static constexpr bool has_init = Init::value;                           \
    static PieModule* module() { return &PieTypeDesc<Name##_pie>::module; } \
  };

#define PIE_TYPE(Name, Kernel, flags, Init) \
  PIE_TYPE_DESC(Name, Kernel, flags, Init)  \
  PIE_TYPE_BODY(Name, flags, Init)

#define PIE_TYPE_BODY(Name, flags, Init)                                                           \
  [[maybe_unused]] static const PieTypeCount Name##_count(Init::value);                            \
  [[maybe_unused]] static const bool Name##_named =                                                \
      (PieTypeDesc<Name##_pie>::module.type_name = #Name, true);                                   \
  PyObject* pie_init_##Name(PyObject* module) {                                                    \
    return reinterpret_cast<PyObject*>(                                                            \
        pie_init_type(module, Name##_pie::module(), #Name, flags, PieTypeDesc<Name##_pie>::init)); \
  }

// Registers the type for wrapping kernel objects of its class.
#define PIE_REGISTER(Name)                                                       \
  [[maybe_unused]] static const PieRegister<Name##_pie::Self> Name##_registered( \
      Name##_pie::module())

#define PIE_DECL_STRUCT_(qualified, Type, Kernel, type_text, method, docstr, method_kind) \
  namespace {                                                                             \
  struct method##_##Type##_decl {                                                         \
    using Self = Kernel;                                                                  \
    [[maybe_unused]] static constexpr const char* name = qualified;                       \
    [[maybe_unused]] static constexpr const char* doc = docstr;                           \
    [[maybe_unused]] static constexpr const char* type_name = type_text;                  \
    [[maybe_unused]] static constexpr PieKind kind = method_kind;                         \
    static PyObject* body(PieHandle& h, Self* self, PyObject* py_self);                   \
  };                                                                                      \
  }

#define PIE_DECL_BODY_(Type, method)                                                \
  PyObject* method##_##Type##_decl::body(PieHandle& h, [[maybe_unused]] Self* self, \
                                         [[maybe_unused]] PyObject* py_self)

#define PIE_DECL_(owner, qualified, Type, Kernel, type_text, method, docstr, method_kind)    \
  PIE_DECL_STRUCT_(qualified, Type, Kernel, type_text, method, docstr, method_kind)          \
  namespace {                                                                                \
  PieMethodNode method##_##Type##_node(owner, #method, &pie_wrapper<method##_##Type##_decl>, \
                                       pie_method_flags(method_kind));                       \
  }                                                                                          \
  PIE_DECL_BODY_(Type, method)

// A module function: "<module name>.<name>".
#define PIE_FUNCTION(component, module_name, method, doc)                                          \
  PIE_DECL_(&component, module_name "." #method, component, PieNoKernel, module_name, method, doc, \
            PieKind::kFunction)
// Methods of a type: "<Type>.<name>"; `self` is the checked kernel object (ordinary methods).
#define PIE_METHOD(Type, method, doc)                                                            \
  PIE_DECL_(Type##_pie::module(), #Type "." #method, Type, Type##_pie::Self, #Type, method, doc, \
            PieKind::kMethod)
// A method that only reads its object, running beside the other threads' such calls on it.
#define PIE_SHARED_METHOD(Type, method, doc)                                                     \
  PIE_DECL_(Type##_pie::module(), #Type "." #method, Type, Type##_pie::Self, #Type, method, doc, \
            PieKind::kSharedMethod)
#define PIE_CLASS_METHOD(Type, method, doc)                                                      \
  PIE_DECL_(Type##_pie::module(), #Type "." #method, Type, Type##_pie::Self, #Type, method, doc, \
            PieKind::kClassMethod)
#define PIE_STATIC_METHOD(Type, method, doc)                                                     \
  PIE_DECL_(Type##_pie::module(), #Type "." #method, Type, Type##_pie::Self, #Type, method, doc, \
            PieKind::kStaticMethod)

// A method written out in full that joins its type's row table (pie_rows.h, PIE_HAND_ROW) in
// its place instead of registering itself, so that the table keeps the methods' order.
#define PIE_TABLE_METHOD(Type, method, doc)                                       \
  PIE_DECL_STRUCT_(#Type "." #method, Type, Type##_pie::Self, #Type, method, doc, \
                   PieKind::kMethod)                                              \
  PIE_DECL_BODY_(Type, method)

// The constructor of a type declared with PieTypeInit; the body returns the new kernel object.
#define PIE_CONSTRUCTOR(Type, docstr)                                                 \
  namespace {                                                                         \
  struct Type##_init_decl {                                                           \
    using Self = Type##_pie::Self;                                                    \
    [[maybe_unused]] static constexpr const char* doc = docstr;                       \
    [[maybe_unused]] static constexpr const char* type_name = #Type;                  \
    static Self* body(PieHandle& h, Self* self, PyObject* py_self);                   \
  };                                                                                  \
  [[maybe_unused]] const bool Type##_init_set =                                       \
      (PieTypeDesc<Type##_pie>::init = &pie_constructor<Type##_init_decl>, true);     \
  }                                                                                   \
  Type##_pie::Self* Type##_init_decl::body(PieHandle& h, [[maybe_unused]] Self* self, \
                                           [[maybe_unused]] PyObject* py_self)

// `delete`: destroys an owned kernel object early; later calls of the object's methods raise
// "Invalid %s object". No self check: an empty or foreign object is left as it is. It waits
// for the calls other threads make on the object; from a callback of a call on it (this
// thread's), it raises plpie.Error and leaves the object alone.
PyObject* pie_delete_object(PieHandle& h, PyObject* self, PyTypeObject* type);

#define PIE_DELETE(Type)                                                                  \
  PIE_DECL_(Type##_pie::module(), #Type ".delete", Type, Type##_pie::Self, #Type, delete, \
            "Destroys the kernel object of this " #Type ".", PieKind::kFunction) {        \
    h.answers(kPieNone);                                                                  \
    if (h.done()) return nullptr;                                                         \
    return pie_delete_object(h, py_self, pie_type_of<Self>());                            \
  }
// The same for a type whose methods stand in a row table (PIE_HAND_ROW(Type, delete)).
#define PIE_TABLE_DELETE(Type)                                                          \
  PIE_DECL_STRUCT_(#Type ".delete", Type, Type##_pie::Self, #Type, delete,              \
                   "Destroys the kernel object of this " #Type ".", PieKind::kFunction) \
  PIE_DECL_BODY_(Type, delete) {                                                        \
    h.answers(kPieNone);                                                                \
    if (h.done()) return nullptr;                                                       \
    return pie_delete_object(h, py_self, pie_type_of<Self>());                          \
  }
