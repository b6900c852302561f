#pragma once
// The thin methods of a type as rows of one table: a row names the method, its docstring, its
// arguments (kind, name, text, default) and the kernel call, whose C answer is converted as
// `PieHandle::result` converts that type. Every row is a method of its own for Python, with the
// shared call skeleton of pie_method.h: the argument declarations give the help text, the
// docstring and the text signature, as a hand-written method's do.
//
//   using Call = PieRowCall<DastSession>;
//   constexpr PieRow<DastSession> kRows[] = {
//       {.name = "get_field_name", .doc = "Get the name of a field by its index.",
//        .args = {pie_int("field", "session field index")},
//        .call = [](Call& c) -> PieReply { return c.self->get_config().get_field_name(c.i(0)); }},
//   };
//   PIE_ROWS(DastSession, kRows);
//
// A row whose call hands its arguments in order to one kernel method names it alone:
//   {.name = "select", .doc = "...", .args = {pie_str("field", "session field name")},
//    .call = pie_member<&DastSession::select>},
//
// A method that does more than that is written out in full with PIE_TABLE_METHOD and stands in
// the table as PIE_HAND_ROW(Type, name), so the table gives the type's methods in their order.
//
// A call that returns a Python object (a wrapped result, None) hands it on as it stands; one
// that returns null (`nullptr`) leaves the Python error it set.

#include <Python.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <type_traits>
#include <utility>

#include "interface/plpie/frame/pie_handle.h"
#include "interface/plpie/frame/pie_method.h"

enum class PieArgKind : unsigned char { kNone, kStr, kInt, kLong, kOptInt, kOptStr, kEnum };

struct PieArg {
  PieArgKind kind = PieArgKind::kNone;
  const char* name = nullptr;
  const char* desc = nullptr;
  long def = 0;                    // kOptInt
  const char* def_text = nullptr;  // kOptStr
  PieEnumTag tag = nullptr;        // kEnum
};

constexpr PieArg pie_str(const char* name, const char* desc) {
  return {PieArgKind::kStr, name, desc};
}
constexpr PieArg pie_int(const char* name, const char* desc) {
  return {PieArgKind::kInt, name, desc};
}
constexpr PieArg pie_long(const char* name, const char* desc) {
  return {PieArgKind::kLong, name, desc};
}
constexpr PieArg pie_opt_int(const char* name, int def, const char* desc) {
  return {PieArgKind::kOptInt, name, desc, def};
}
constexpr PieArg pie_opt_str(const char* name, const char* def, const char* desc) {
  return {PieArgKind::kOptStr, name, desc, 0, def};
}
constexpr PieArg pie_enum(PieEnumTag tag, const char* name, const char* desc) {
  return {PieArgKind::kEnum, name, desc, 0, nullptr, tag};
}

template <class T>
concept PieTextPointer = std::is_same_v < std::remove_cvref_t<T>,
const char* > || std::is_same_v<std::remove_cvref_t<T>, char*>;

// The answer of a row's kernel call, by its C type.
class PieReply {
 public:
  PieReply(int v) : kind_(kInt), integer_(v) {}
  PieReply(unsigned v) : kind_(kUnsigned), integer_(v) {}
  PieReply(long v) : kind_(kLong), integer_(v) {}
  PieReply(long long v) : kind_(kLongLong), integer_(v) {}
  // Exactly a bool: a pointer (an array) must not pass for one.
  template <std::same_as<bool> B>
  PieReply(B v) : kind_(kBool), integer_(v ? 1 : 0) {}
  PieReply(double v) : kind_(kDouble), real_(v) {}
  // A text pointer only: an array is most often the call's own buffer, gone once the call
  // returns, so such a call answers `c.h.result(buffer)` while it lives.
  template <PieTextPointer T>
  PieReply(T&& v) : kind_(kText), text_(v) {}
  // Already Python (or null with the error set): handed on.
  PieReply(PyObject* v) : kind_(kObject), object_(v) {}
  PieReply(std::nullptr_t) : kind_(kObject) {}

  PyObject* to_python(PieHandle& h) const;

 private:
  enum Kind { kInt, kUnsigned, kLong, kLongLong, kBool, kDouble, kText, kObject };
  Kind kind_;
  long long integer_ = 0;
  double real_ = 0;
  const char* text_ = nullptr;
  PyObject* object_ = nullptr;
};

constexpr int kPieRowArgs = 4;

// What a row's call reads: the checked kernel object, its Python object, the handle, and the
// arguments by position.
template <class Self>
struct PieRowCall {
  PieHandle& h;
  Self* self;
  PyObject* py_self;
  std::array<const char*, kPieRowArgs> texts{};
  std::array<long, kPieRowArgs> numbers{};

  const char* s(int k) const { return texts[static_cast<size_t>(k)]; }
  int i(int k) const { return static_cast<int>(numbers[static_cast<size_t>(k)]); }
  long l(int k) const { return numbers[static_cast<size_t>(k)]; }
};

template <class Self>
struct PieRow {
  const char* name;
  const char* doc;
  std::array<PieArg, kPieRowArgs> args{};
  PieReply (*call)(PieRowCall<Self>&) = nullptr;
  PieAnswer answer = kPieStatus;  // what the call answers: its stub's type and raise rule
  // A method written out in full (PIE_TABLE_METHOD) in its place in the table, instead of
  // `args` and `call`.
  PyCFunctionWithKeywords method = nullptr;
  int flags = pie_method_flags(PieKind::kMethod);  // of `method`: static and class methods too
};

#define PIE_HAND_ROW(Type, method_name)                                                        \
  {                                                                                            \
    .name = #method_name, .doc = nullptr, .method = &pie_wrapper<method_name##_##Type##_decl>, \
    .flags = pie_method_flags(method_name##_##Type##_decl::kind)                               \
  }

// The call of a row that hands its arguments, in order, to one kernel method and answers what
// it returns: `.call = pie_member<&DastSession::select>`. The method takes exactly the row's
// arguments: a defaulted parameter would not get its default but the row's zero.
template <class A, class Self>
A pie_member_arg(const PieRowCall<Self>& c, int k) {
  if constexpr (std::is_same_v<A, const char*>)
    return c.s(k);
  else
    return static_cast<A>(c.l(k));
}

// The parameter types of kernel method M (of its class or a base of the row's type).
template <auto M>
struct PieMemberOf;
template <class C, class R, class... A, R (C::*M)(A...)>
struct PieMemberOf<M> {
  template <class Self, size_t... K>
  static PieReply call(PieRowCall<Self>& c, std::index_sequence<K...>) {
    return (c.self->*M)(pie_member_arg<A>(c, static_cast<int>(K))...);
  }
  static constexpr size_t count = sizeof...(A);
};
template <class C, class R, class... A, R (C::*M)(A...) const>
struct PieMemberOf<M> {
  template <class Self, size_t... K>
  static PieReply call(PieRowCall<Self>& c, std::index_sequence<K...>) {
    return (c.self->*M)(pie_member_arg<A>(c, static_cast<int>(K))...);
  }
  static constexpr size_t count = sizeof...(A);
};

template <class Self>
using PieRowFunction = PieReply (*)(PieRowCall<Self>&);

// Becomes the call of whichever row type it initialises.
template <auto M>
struct PieMemberCall {
  template <class Self>
  static PieReply call(PieRowCall<Self>& c) {
    return PieMemberOf<M>::call(c, std::make_index_sequence<PieMemberOf<M>::count>{});
  }
  template <class Self>
  constexpr operator PieRowFunction<Self>() const {
    return &call<Self>;
  }
};
template <auto M>
constexpr PieMemberCall<M> pie_member{};

// Declares `arg` on `h`: its value into `*text` or `*number`.
void pie_read_row_arg(PieHandle& h, const PieArg& arg, const char** text, long* number);

template <class Self>
PyObject* pie_row_body(const PieRow<Self>& row, PieHandle& h, Self* self, PyObject* py_self) {
  h.answers(row.answer);
  PieRowCall<Self> c{h, self, py_self};
  for (size_t k = 0; k < row.args.size() && row.args[k].kind != PieArgKind::kNone; ++k)
    pie_read_row_arg(h, row.args[k], &c.texts[k], &c.numbers[k]);
  if (h.done()) return nullptr;
  return row.call(c).to_python(h);
}

// The declaration of row `I` of `rows` for the call skeleton.
template <class Type, const auto& rows, size_t I>
struct PieRowDecl {
  using Self = typename Type::Self;
  static inline char qualified[128] = {};  // "<Type>.<name>", written at load
  static inline const char* name = qualified;
  static inline const char* doc = rows[I].doc;
  static constexpr const char* type_name = Type::type_name;
  static constexpr PieKind kind = PieKind::kMethod;
  static PyObject* body(PieHandle& h, Self* self, PyObject* py_self) {
    return pie_row_body(rows[I], h, self, py_self);
  }
};

// Links the rows' methods into their type's description, in table order (at load).
template <class Type, const auto& rows, size_t... I>
bool pie_enroll_rows(std::index_sequence<I...>) {
  (
      [] {
        // Each node lives for the process, as the description it joins.
        if constexpr (rows[I].method != nullptr) {
          new PieMethodNode(Type::module(), rows[I].name, rows[I].method, rows[I].flags);
        } else {
          using Decl = PieRowDecl<Type, rows, I>;
          std::snprintf(Decl::qualified, sizeof Decl::qualified, "%s.%s", Type::type_name,
                        rows[I].name);
          new PieMethodNode(Type::module(), rows[I].name, &pie_wrapper<Decl>,
                            pie_method_flags(PieKind::kMethod));
        }
      }(),
      ...);
  return true;
}

#define PIE_ROWS(Type, rows)                           \
  [[maybe_unused]] static const bool rows##_enrolled = \
      pie_enroll_rows<Type##_pie, rows>(std::make_index_sequence<std::size(rows)>{})
