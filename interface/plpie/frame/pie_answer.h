#pragma once
// What a method answers, declared once per method: a row's `.answer`, a written-out body's
// `h.answers(...)` before its argument declarations. The declaration gives the one rule by which
// the frame turns a kernel's failure value into an exception, and the return type of the
// method's stub (stubs.py reads it from the module's `_answers`):
//
//   kPieStatus, kPieCount   an int; a negative one is the kernel's failure code: raised
//   kPieValue               an int where every value is an answer (a quality, flags, -1 unknown)
//   kPieText, pie_object<T> a str or a kernel object; none is a failure: raised
//   kPieOpt..., pie_opt_... the same where None is an answer ("no such entry")
//   pie_python("type")      a Python value the method builds itself, of the type named
//
// An answer of another type than the declared one is a fault of the wrapper: a build with
// assertions on raises SystemError for it, so the tests hold every declaration to its method.

#include <Python.h>

#include <string>

struct PieModule;

struct PieAnswer {
  enum class Kind : unsigned char {
    kInt,
    kReal,
    kBool,
    kText,
    kBytes,
    kObject,
    kList,
    kNone,
    kAny
  };
  Kind kind = Kind::kInt;
  // A negative number (or unsigned ~0) is a failure value.
  bool negative_fails = true;
  // A null text, object or list answers None instead of raising.
  bool none_allowed = false;
  // The stub's type; for an object answer null, the type is the one of `module`.
  const char* type = "int";
  // An object answer's type description (the registry entry of its kernel class).
  PieModule* const* module = nullptr;
};

constexpr PieAnswer kPieStatus{};
constexpr PieAnswer kPieCount{};
constexpr PieAnswer kPieValue{PieAnswer::Kind::kInt, false, false, "int"};
constexpr PieAnswer kPieReal{PieAnswer::Kind::kReal, true, false, "float"};
constexpr PieAnswer kPieRealValue{PieAnswer::Kind::kReal, false, false, "float"};
constexpr PieAnswer kPieFlag{PieAnswer::Kind::kBool, false, false, "bool"};
constexpr PieAnswer kPieText{PieAnswer::Kind::kText, true, false, "str"};
constexpr PieAnswer kPieOptText{PieAnswer::Kind::kText, false, true, "str | None"};
constexpr PieAnswer kPieBytes{PieAnswer::Kind::kBytes, true, false, "bytes"};
constexpr PieAnswer kPieNone{PieAnswer::Kind::kNone, false, true, "None"};
constexpr PieAnswer kPieIntList{PieAnswer::Kind::kList, true, false, "list[int]"};
constexpr PieAnswer kPieOptIntList{PieAnswer::Kind::kList, false, true, "list[int] | None"};
constexpr PieAnswer kPieStrList{PieAnswer::Kind::kList, true, false, "list[str]"};
constexpr PieAnswer kPieOptStrList{PieAnswer::Kind::kList, false, true, "list[str] | None"};
// A Python value built by the method itself; `type` names it for the stub.
constexpr PieAnswer pie_python(const char* type) {
  return {PieAnswer::Kind::kAny, true, false, type};
}

template <class T>
struct PieModuleOf;

// A kernel object of T's registered type; `opt`: or None.
template <class T>
constexpr PieAnswer pie_object() {
  return {PieAnswer::Kind::kObject, true, false, nullptr, &PieModuleOf<T>::instancePtr};
}
template <class T>
constexpr PieAnswer pie_opt_object() {
  return {PieAnswer::Kind::kObject, false, true, nullptr, &PieModuleOf<T>::instancePtr};
}

// The stub's type of `answer`: "int", "str | None", "TeraResult | None".
std::string pie_answer_type(const PieAnswer& answer);

// The declared answers of the module's methods by qualified name ("DastResult.get_sugg",
// "plpie.field_type"), as stub types: filled while the methods' docstrings are made at import,
// then the module's `_answers`.
extern PyObject* pie_answer_table;
void pie_note_answer(const char* qualified, const PieAnswer& answer);
