/*
 * Builds the heap type of a declared kernel class and holds the parts of the call skeleton that
 * need no template. During import, `pie_init_type` runs the constructor once in help mode to
 * obtain the text of the type's docstring. During calls, the guard checks turn a refused or nested
 * use of an object into an exception before its kernel object is touched. The table row helpers at
 * the end read arguments by kind and turn a reply back into a Python object.
 */
#include "interface/plpie/frame/pie_method.h"

#include <cstring>
#include <string>

#include "interface/plpie/frame/pie_rows.h"

PyTypeObject* pie_init_type(PyObject* module, PieModule* desc, const char* name, unsigned flags,
                            initproc init) {
  PyMethodDef* methods = desc->alive();
  // Kept with the description, like the PyType_Spec that points to them.
  auto* slots = new PyType_Slot[6]{{Py_tp_methods, methods},
                                   {Py_tp_dealloc, reinterpret_cast<void*>(&PieObject_dealloc)},
                                   {0, nullptr},
                                   {0, nullptr},
                                   {0, nullptr},
                                   {0, nullptr}};
  // The docstring: the constructor's signature and usage (asked for in help mode, as the
  // methods are) after the type's own text; fixed at creation, as the type is immutable.
  std::string doc;
  if (init) {
    slots[2] = {Py_tp_new, reinterpret_cast<void*>(&PyType_GenericNew)};
    slots[3] = {Py_tp_init, reinterpret_cast<void*>(init)};
    PyObject* request = Py_BuildValue("(s)", "?");
    PieHandle::last_signature.clear();
    // A null `self` works here because help mode takes no guard and reads no object; the call is
    // expected to fail, with the usage as its TypeError.
    if (request && init(nullptr, request, nullptr) < 0 && PyErr_Occurred()) {
      // Takes the error out of the thread state, so that `PyObject_Str` runs with none pending.
      PyObject* error = PyErr_GetRaisedException();
      PyObject* text = error ? PyObject_Str(error) : nullptr;
      const char* usage = text ? PyUnicode_AsUTF8AndSize(text, nullptr) : nullptr;
      // "help requested", the type's name, then the constructor's text and arguments.
      const char* body = usage ? std::strchr(usage, '\n') : nullptr;
      if (body) body = std::strchr(body + 1, '\n');
      // With a signature "(a, b)", a type Foo starts its text with "Foo(a, b)\n--\n\n", the form
      // from which Python fills `__text_signature__`.
      doc = std::string(name) + PieHandle::last_signature + "\n--\n\n";
      if (pie_pending_type_doc && *pie_pending_type_doc)
        doc += std::string(pie_pending_type_doc) + "\n\n";
      if (body) doc += "Constructor: " + std::string(body + 1);
      Py_XDECREF(text);
      Py_XDECREF(error);
    }
    Py_XDECREF(request);
    PyErr_Clear();
  } else if (pie_pending_type_doc) {
    doc = pie_pending_type_doc;
  }
  // The text takes the first free slot, 4 after new and init or 2 without them, so a zero entry
  // still follows to end the list.
  if (!doc.empty()) slots[init ? 4 : 2] = {Py_tp_doc, strdup(doc.c_str())};
  // Cleared so that the next type made cannot inherit this text.
  pie_pending_type_doc = nullptr;
  return desc->init_type(module, name, flags | Py_TPFLAGS_IMMUTABLETYPE, slots);
}

bool pie_may_replace(PieHandle& h, const PieObjectGuard& guard, PyObject* self) {
  // A borrowed view frees nothing of what a call in flight uses.
  if (!guard.inside_call() || !reinterpret_cast<PieObject*>(self)->destructor) return true;
  char type[128];
  h.add_exception("The %s object is in use by a call on this thread",
                  pie_type_name(self, type, sizeof type));
  return false;
}

bool pie_may_change(PieHandle& h, const PieObjectGuard& guard, PyObject* self) {
  if (!guard.refused()) return true;
  char type[128];
  h.add_exception("The %s object is being read by a call on this thread",
                  pie_type_name(self, type, sizeof type));
  return false;
}

// Its wrapper is declared `kFunction` and so takes no guard; the guard is taken here, once the
// type is known to match.
PyObject* pie_delete_object(PieHandle& h, PyObject* self, PyTypeObject* type) {
  if (self && type && Py_TYPE(self) == type) {
    PieObjectGuard guard(self);  // after the other threads' calls
    if (!pie_may_replace(h, guard, self)) return nullptr;
    pie_release(reinterpret_cast<PieObject*>(self));
  }
  return Py_NewRef(py_symbols[0]);
}

// ---- table rows (pie_rows.h)

void pie_read_row_arg(PieHandle& h, const PieArg& arg, const char** text, long* number) {
  // Writes at most one of the two outputs; the other keeps the caller's value.
  switch (arg.kind) {
    case PieArgKind::kStr:
      *text = h.arg_str(arg.name, arg.desc);
      break;
    case PieArgKind::kInt:
      *number = h.arg_int(arg.name, arg.desc);
      break;
    case PieArgKind::kLong:
      *number = h.arg_long(arg.name, arg.desc);
      break;
    case PieArgKind::kOptInt:
      *number = h.opt_int(arg.name, static_cast<int>(arg.def), arg.desc);
      break;
    case PieArgKind::kOptStr:
      *text = h.opt_str(arg.name, arg.def_text, arg.desc);
      break;
    case PieArgKind::kEnum:
      *number = h.arg_enum(arg.tag, arg.name, arg.desc);
      break;
    case PieArgKind::kNone:
      break;
  }
}

PyObject* PieReply::to_python(PieHandle& h) const {
  switch (kind_) {
    case kInt:
      return h.result(static_cast<int>(integer_));
    case kUnsigned:
      // An unsigned 4294967295 must not pass through int, where it would become -1.
      return h.result(static_cast<unsigned>(integer_));
    case kLong:
      return h.result(static_cast<long>(integer_));
    case kLongLong:
      return h.result(integer_);
    case kBool:
      return h.result(integer_ != 0);
    case kDouble:
      return h.result(real_);
    case kText:
      return h.result(text_);
    case kObject:
      break;
  }
  return object_;
}

// Leaves `result` to the caller, which drops it after the error is set.
void pie_answer_mismatch(const PieHandle& h, PyObject* result) {
  char given[256];
  pie_type_name(result, given, sizeof given);
  PyErr_Format(PyExc_SystemError, "%s() answered %s, not its declared %s", h.name, given,
               pie_answer_type(h.answer).c_str());
}
