// A test-only extension beside plpie (never installed): small kernel classes and one method per
// row of the framework's tables (results, exceptions, help, argument kinds, owners and views,
// enumerations and records), so each row is shown without waiting for the later types.

#include <Python.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "interface/plpie/frame/pie_method.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/text/tera_transform.h"

// A kernel class no type registers.
struct TestUnregistered {};

namespace {

// Kernel stand-ins: an owner with parts that its views point into.
struct TestPart {
  int value = 0;
};
// The part is a direct member, so a pointer to it lives exactly as long as the thing. `absorbed`
// sums up what the absorbing methods took over.
struct TestThing {
  explicit TestThing(int v) { part.value = v; }
  TestPart part;
  int absorbed = 0;
};
struct TestOther {
  int value = 7;
};

// constinit makes the compiler insist on constant initialization, so the component is ready before
// any dynamic initializer runs. The size -1 means that the module keeps its state in globals. The
// method table is still null here and is filled in when the module is initialized.
constinit PieModule test_component = {.def = {PyModuleDef_HEAD_INIT, "plpie_test",
                                              "Test-only types of the plpie framework", -1, nullptr,
                                              nullptr, nullptr, nullptr, nullptr}};

// Members are chained backwards: each points at the one before it, and the function returns the
// last. ALIAS repeats the value 1 of FIRST, which gives the enumeration two names for one value.
PieEnumMember* mode_members() {
  static PieEnumMember a{nullptr, "FIRST", 1, "the first mode"};
  static PieEnumMember b{&a, "SECOND", 2, ""};
  static PieEnumMember c{&b, "ALIAS", 1, ""};
  return &c;
}
PieEnum TestMode_enum{"TestMode", "Test mode", &mode_members, nullptr};
PieEnumMember* other_members() {
  static PieEnumMember a{nullptr, "ONE", 1, ""};
  return &a;
}
PieEnum OtherMode_enum{"OtherMode", "", &other_members, nullptr};
const PieEnumCount mode_count, other_count;

// The same backward chain, so the head is the last member, while `create` takes its values in
// declaration order: string, info, extra.
PieClassMember* pair_members() {
  static PieClassMember a{nullptr, "string", "The text", PieClassMember::kString};
  static PieClassMember b{&a, "info", "The number", PieClassMember::kInteger};
  static PieClassMember c{&b, "extra", "", PieClassMember::kObject};
  return &c;
}
PieClass TestRecord_class{"TestRecord", "A test record", &pair_members, 0,
                          nullptr,      nullptr,         nullptr};
// A null head stands for a record without members.
PieClassMember* no_members() {
  return nullptr;
}
PieClass EmptyRecord_class{"EmptyRecord", "", &no_members, 0, nullptr, nullptr, nullptr};
// The comma expression runs the enrolment during static initialization and gives the variable a
// value. EmptyRecord is left out: a test function brings it to life by itself.
[[maybe_unused]] const bool records_enrolled = (TestRecord_class.enroll(), true);

}  // namespace

PIE_TYPE(PieTestThing, TestThing, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(PieTestThing);
// Python cannot construct a part; it gets one as a view from `PieTestThing.part`. The part lies
// inside its thing, so it has no delete of its own.
PIE_TYPE(PieTestPart, TestPart, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(PieTestPart);
PIE_TYPE(PieTestOther, TestOther, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(PieTestOther);

// The order used throughout: read the arguments, then ask `h.done()`, and leave with null if it
// says so, before the argument values are used or anything is allocated.
PIE_CONSTRUCTOR(PieTestThing, "A test owner") {
  int value = h.arg_int("value", "The part's value");
  if (h.done()) return nullptr;
  return new TestThing(value);
}

PIE_METHOD(PieTestThing, value, "The part's value.") {
  if (h.done()) return nullptr;
  return h.result(self->part.value);
}

PIE_METHOD(PieTestThing, part, "A view of the part.") {
  // What the method answers is declared before `h.done()`, ahead of any kernel work.
  h.answers(pie_python("Any"));
  if (h.done()) return nullptr;
  // The view points into `self`, so it is given `py_self` as its owner. The 0 is the same one that
  // move_parts passes to pie_bump_epoch, which is how views made here become invalid.
  return h.wrap_view(&self->part, py_self, 0);
}

PIE_METHOD(PieTestThing, move_parts, "Moves the parts: views of them become invalid.") {
  if (h.done()) return nullptr;
  // The part stays where it is in memory; raising the epoch alone makes earlier views invalid, as
  // a real move of the parts would require.
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_self), 0);
  return h.result(0);
}

PIE_METHOD(PieTestThing, absorb, "Takes another thing over.") {
  // The last argument `true` asks for ownership along with the pointer, so this method has to
  // delete the object. With `false`, as in peek, it stays with its wrapper.
  TestThing* other = h.arg_obj<TestThing>("other", "The thing to take over", true);
  if (h.done()) return nullptr;
  // Read before the delete. A thing that absorbs one of value 4 and then one of value 5 answers 4
  // and then 9.
  self->absorbed += other->part.value;
  delete other;  // the receiver is the only owner now
  return h.result(self->absorbed);
}

PIE_METHOD(PieTestThing, absorb_two, "Takes two things over, the second checked as an int.") {
  TestThing* other = h.arg_obj<TestThing>("other", "The thing to take over", true);
  // Read after the object on purpose: if this is no int, the method leaves before the delete, so
  // `other` must still belong to its Python wrapper at that point.
  int check = h.arg_int("check", "A value checked after the take-over");
  if (h.done()) return nullptr;
  self->absorbed += other->part.value + check;
  delete other;
  return h.result(self->absorbed);
}

PIE_METHOD(PieTestThing, peek, "Reads another thing without taking it.") {
  TestThing* other = h.arg_obj<TestThing>("other", "The thing to read", false);
  if (h.done()) return nullptr;
  return h.result(other->part.value);
}

PIE_METHOD(PieTestThing, borrow, "The same kernel object as a borrowed wrapper.") {
  h.answers(pie_python("Any"));
  // Set before the wrap, so that the second wrapper does not own `self`. With two owners the same
  // object would be deleted twice.
  h.result_borrowed = true;
  if (h.done()) return nullptr;
  return h.wrap(self);
}

PIE_DELETE(PieTestThing)

PIE_METHOD(PieTestPart, value, "The part's value.") {
  if (h.done()) return nullptr;
  return h.result(self->value);
}

PIE_CONSTRUCTOR(PieTestOther, "Another test type") {
  if (h.done()) return nullptr;
  return new TestOther;
}

PIE_METHOD(PieTestOther, value, "The other's value.") {
  if (h.done()) return nullptr;
  return h.result(self->value);
}

PIE_DELETE(PieTestOther)

// ---- result rows

#define TEST_FN(name, doc) PIE_FUNCTION(test_component, "plpie_test", name, doc)

TEST_FN(ret_int, "Returns its int.") {
  // No answer kind is declared, so the int counts as a kernel return code, where a negative value
  // means an error. The next function declares kPieValue and hands negative numbers through.
  int v = h.arg_int("v", "");
  if (h.done()) return nullptr;
  return h.result(v);
}
TEST_FN(ret_int_no_raise, "Returns its int, negative too.") {
  h.answers(kPieValue);
  int v = h.arg_int("v", "");
  if (h.done()) return nullptr;
  return h.result(v);
}
TEST_FN(ret_refused, "Refuses its int before any kernel call, with a reason.") {
  h.answers(kPieValue);
  int v = h.arg_int("v", "");
  if (h.done()) return nullptr;
  // The refusal carries a code and a formatted reason: a count of 9 gives "the count 9 is too
  // large".
  return h.refuse(-3, "the count %d is too large", v);
}
TEST_FN(ret_wrong_kind, "Declares a text and answers an int: the wrapper's fault.") {
  // The declared kind and the kind answered below disagree on purpose, to show how the framework
  // reports such a wrapper.
  h.answers(kPieText);
  if (h.done()) return nullptr;
  return h.result(1);
}
TEST_FN(ret_unsigned, "Returns its int as unsigned.") {
  // Read as a long, so that where long has 64 bits a value above the int range gets in. The cast
  // wraps modulo 2^32: -1 becomes 4294967295.
  long v = h.arg_long("v", "");
  if (h.done()) return nullptr;
  return h.result(static_cast<unsigned>(v));
}
TEST_FN(ret_long_long, "Returns its int as 64 bits.") {
  long v = h.arg_long("v", "");
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(v));
}
TEST_FN(ret_double, "Returns its number.") {
  h.answers(kPieReal);
  double v = h.arg_double("v", "");
  if (h.done()) return nullptr;
  return h.result(v);
}
TEST_FN(ret_no_string, "Returns a null string.") {
  // Read before the kind is declared because the kind depends on it: a null string is an error
  // under kPieText and allowed under kPieOptText.
  bool raise = h.opt_bool("raises", true, "");
  h.answers(raise ? kPieText : kPieOptText);
  if (h.done()) return nullptr;
  // The cast selects the string overload; the next function sends a null through the object
  // overload instead.
  return h.result(static_cast<const char*>(nullptr));
}
TEST_FN(ret_no_object, "Returns a null object.") {
  h.answers(pie_python("Any"));
  if (h.done()) return nullptr;
  return h.result(static_cast<PyObject*>(nullptr));
}
TEST_FN(ret_no_list, "Returns no list.") {
  h.answers(kPieIntList);
  if (h.done()) return nullptr;
  // The count -1 means that there is no list, which is different from an empty list with count 0.
  return h.result_list(-1, static_cast<const int*>(nullptr));
}
TEST_FN(ret_str_list, "Returns its list of str.") {
  h.answers(kPieStrList);
  int n = 0;
  const char** items = h.arg_str_list("items", "The texts", &n);
  if (h.done()) return nullptr;
  return h.result_list(n, items);
}
TEST_FN(ret_int_list, "Returns its list of int.") {
  h.answers(kPieIntList);
  int n = 0;
  int* items = h.arg_int_list("items", "The values", &n);
  if (h.done()) return nullptr;
  return h.result_list(n, items);
}
TEST_FN(throw_ace, "Throws an AceException.") {
  if (h.done()) return nullptr;
  // The exception leaves the body and has to be caught in the wrapper around it, because a C++
  // exception must not travel through the interpreter's C frames.
  throw AceException("ace_cond", "kernel says %d", 42);
}
TEST_FN(throw_bad_alloc, "Throws std::bad_alloc.") {
  if (h.done()) return nullptr;
  throw std::bad_alloc();
}
TEST_FN(throw_foreign, "Throws an int.") {
  if (h.done()) return nullptr;
  // An int has no std::exception base, so this one reaches only a catch-all handler.
  throw 7;
}
TEST_FN(callback_then_fail, "Calls `cb`, then returns the kernel error -1.") {
  PyObject* cb = h.arg_pyobj("cb", "A callable");
  if (h.done()) return nullptr;
  // If the callable raises, the call returns null, which Py_XDECREF accepts, and the error stays
  // pending. The -1 then meets an error that is already set, and the framework has to choose
  // between the two.
  Py_XDECREF(PyObject_CallNoArgs(cb));
  return h.result(-1);
}
TEST_FN(callback_then_succeed, "Calls `cb`, then returns 0.") {
  PyObject* cb = h.arg_pyobj("cb", "A callable");
  if (h.done()) return nullptr;
  // Here the pending error meets a successful result, so the 0 alone does not tell that the
  // callable failed.
  Py_XDECREF(PyObject_CallNoArgs(cb));
  return h.result(0);
}
TEST_FN(unregistered, "Returns a kernel object of a class without type.") {
  h.answers(pie_python("Any"));
  if (h.done()) return nullptr;
  // No Python type is registered for this class, so the wrap has nothing to make the object into.
  return h.wrap(new TestUnregistered);
}

// ---- argument kinds

TEST_FN(kinds, "Every scalar kind.") {
  h.answers(pie_python("Any"));
  long i = h.arg_long("i", "An int");
  bool b = h.opt_bool("b", false, "A bool");
  double d = h.kw_double("d", 0.5, "A number");
  long e = h.kw_enum(&TestMode_enum, "mode", 1, "A mode");
  int f = h.flag("fast", 3, "A flag");
  const char* s = h.kw_str("s", nullptr, "A text");
  if (h.done()) return nullptr;
  // Each format letter must match the C type passed, since the variadic call does not convert: l
  // for the two longs, i for the ints, d for the double. The letter z turns a null string into
  // None.
  return Py_BuildValue("(lidliz)", i, b ? 1 : 0, d, e, f, s);
}
TEST_FN(takes_mode, "An enumeration argument.") {
  // The enumeration argument arrives as its number, so FIRST and ALIAS both give 1.
  long mode = h.arg_enum(&TestMode_enum, "mode", "A mode");
  if (h.done()) return nullptr;
  return h.result(mode);
}
TEST_FN(takes_int, "A C int argument.") {
  // Pairs with takes_long to show the range check: 2147483648 does not fit a 32-bit int but fits a
  // 64-bit long.
  int v = h.arg_int("v", "");
  if (h.done()) return nullptr;
  return h.result(v);
}
TEST_FN(takes_long, "A C long argument.") {
  long v = h.arg_long("v", "");
  if (h.done()) return nullptr;
  return h.result(v);
}
TEST_FN(no_args_doc, "Only a docstring.") {
  if (h.done()) return nullptr;
  return h.result(0);
}
PIE_FUNCTION(test_component, "plpie_test", no_args_no_doc, nullptr) {
  if (h.done()) return nullptr;
  return h.result(0);
}
TEST_FN(long_help, "Far too many arguments for one help text.") {
  // Fifteen arguments with 140 characters of description each make 2100 characters, beyond the
  // limit of 2047 before names and layout are counted.
  static const char* names[] = {"a0", "a1", "a2",  "a3",  "a4",  "a5",  "a6", "a7",
                                "a8", "a9", "a10", "a11", "a12", "a13", "a14"};
  for (const char* n : names)
    h.opt_str(n, nullptr,
              "A long description of this argument that goes on and on to fill the help text up "
              "beyond its limit of two thousand and forty-seven characters");
  if (h.done()) return nullptr;
  return h.result(0);
}

// ---- records and the time analysis

TEST_FN(make_record, "A record of its three values.") {
  h.answers(pie_python("Any"));
  const char* s = h.arg_str("s", "");
  int i = h.arg_int("i", "");
  PyObject* o = h.arg_pyobj("o", "");
  if (h.done()) return nullptr;
  // `o` is borrowed from the call's arguments, so the record is given a reference of its own.
  return h.result(TestRecord_class.create(s, i, Py_NewRef(o)));
}
TEST_FN(record_wrong_count, "A record made of too few values.") {
  h.answers(pie_python("Any"));
  if (h.done()) return nullptr;
  // One value for a record of three members.
  return h.result(TestRecord_class.create("only"));
}
TEST_FN(record_wrong_kind, "A record whose int member gets a string.") {
  h.answers(pie_python("Any"));
  if (h.done()) return nullptr;
  // The text "b" lands on `info`, the integer member; the other two values fit their members.
  return h.result(TestRecord_class.create("a", "b", Py_NewRef(py_symbols[0])));
}
TEST_FN(empty_record_class, "Creates a record class without members.") {
  h.answers(pie_python("Any"));
  if (h.done()) return nullptr;
  // A throwaway module receives the class, so plpie_test itself does not get it.
  PyObject* module = PyModule_New("scratch");
  int rc = module ? EmptyRecord_class.alive(module) : -1;
  Py_XDECREF(module);
  // Null goes back directly, without a result from `h`, and leaves the Python error as it stands.
  if (rc < 0) return nullptr;
  return h.result(rc);
}
TEST_FN(time_analysis_kinds, "The kinds of the time-analysis record, fetched (emptied).") {
  h.answers(pie_python("Any"));
  int clock = h.opt_int("clock", 0, "");
  if (h.done()) return nullptr;
  // Fetching empties the kernel's record, so the chain belongs to this function and is removed
  // below.
  AceMemPoint* first = time_analysis_fetch(clock);
  PyObject* kinds = PyList_New(0);
  for (AceMemPoint* p = first; p && kinds; p = p->link(0)) {
    PyObject* k = PyLong_FromLong(p->kind);
    // PyList_Append takes a reference of its own, so `k` is released right after.
    PyList_Append(kinds, k);
    Py_XDECREF(k);
  }
  // The list holds plain numbers and nothing of the chain, so the points can go before the result
  // is returned.
  if (first) AceMemPoint::remove(first);
  return h.result(kinds);
}

TEST_FN(resource_path, "The kernel's resource directory, as transforms read it.") {
  h.answers(kPieOptText);
  if (h.done()) return nullptr;
  // The path may be null, which the declared optional text allows.
  return h.result(TeraTransform::resource_path());
}

// Worker threads reporting on the default reporter while this call waits for them: to the
// module's reporter these are lines of threads off its wrapper thread, to be queued.
TEST_FN(report_from_threads, "Reports `lines` lines from each of `threads` threads.") {
  int threads = h.arg_int("threads", "Number of threads");
  int lines = h.arg_int("lines", "Lines per thread");
  if (h.done()) return nullptr;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) AceReporter::use_default()->printf("w%d %d\n", t, i);
    });
  // Every thread must be joined before the vector goes, since destroying a joinable std::thread
  // ends the program.
  for (std::thread& w : workers) w.join();
  return h.result(0);
}

// The same lookup as plpie.get_trace_flag with nothing of the framework: the bench's floor.
static PyObject* bare_get_trace_flag(PyObject*, PyObject* args) {
  const char* name = nullptr;
  if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
  return PyLong_FromLong(AceTracer::get_flag(name));
}

// U3: the wrapper of PieTestThing.value called with `self` of another type, as a caller that
// goes around the method descriptor would.
static PyObject* call_thing_value(PyObject*, PyObject* args) {
  PyObject* self = nullptr;
  if (!PyArg_ParseTuple(args, "O", &self)) return nullptr;
  PyObject* empty = PyTuple_New(0);
  // Goes straight to the wrapper generated for `value`, with an empty argument tuple and no
  // keywords. Python's own check of `self` is bypassed, so the wrapper has to test the type.
  PyObject* r = pie_wrapper<value_PieTestThing_decl>(self, empty, nullptr);
  Py_DECREF(empty);
  return r;
}

// A plain method table, closed by a null entry and added to the module apart from the framework's
// functions.
static PyMethodDef extra_methods[] = {
    {"bare_get_trace_flag", bare_get_trace_flag, METH_VARARGS, "bare_get_trace_flag(name)"},
    {"call_thing_value", call_thing_value, METH_VARARGS, "call_thing_value(self)"},
    {nullptr, nullptr, 0, nullptr}};

PyMODINIT_FUNC PyInit_plpie_test() {
  if (!pie_load_symbols()) return nullptr;
  PieCallScope scope;
  // PyModule_Create2 reads the method table while it makes the module, so the table has to be in
  // the definition by then. The symbols are loaded first because the later steps may use them.
  test_component.def.m_methods = test_component.alive();
  PyObject* module = PyModule_Create2(&test_component.def, 3);
  if (!module || PyModule_AddFunctions(module, extra_methods) < 0) return nullptr;
  if (!pie_init_PieTestThing(module) || !pie_init_PieTestPart(module) ||
      !pie_init_PieTestOther(module))
    return nullptr;
  if (TestRecord_class.alive(module) < 0) return nullptr;
  for (PieEnum* e : {&TestMode_enum, &OtherMode_enum}) {
    // `alive` has to come first, because it makes the class that `e->cls` then points at.
    // PyModule_AddObjectRef takes its own reference, so the enumeration keeps the one it has.
    if (e->alive("plpie_test") < 0 || PyModule_AddObjectRef(module, e->name, e->cls) < 0)
      return nullptr;
  }
  return module;
}
