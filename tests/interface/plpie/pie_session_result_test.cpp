// Session results made by the kernel, read through the Python types of `dast` over an embedded
// interpreter: what a hand-filled result cannot hold (field names, query strings and call modes
// in the statuses, record ids, the session's own candidates) reads as the kernel holds it, and
// the mode character of every stored mode byte is the one of the documented table.

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interface/plpie/frame/pie_init.h"
#include "interface/plpie/types/pie_dast.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/dare_session_fixture.h"

namespace {

// The documented table, one row per call mode; every other byte shows "-".
TEST(PieModeChar, EveryStoredByteShowsItsTableCharacter) {
  // Several modes share "-", so this character does not identify a mode by itself.
  const std::pair<int, char> table[] = {
      {DastOptions::NOOP, ' '},    {DastOptions::EMPTY, '-'},     {DastOptions::ARRAYOP, '#'},
      {DastOptions::EXACT, '!'},   {DastOptions::COMPLETE, '>'},  {DastOptions::APPROX, '?'},
      {DastOptions::DETECT, '<'},  {DastOptions::DETECT0, '-'},   {DastOptions::DETECT3, '-'},
      {DastOptions::DETECT9, '-'}, {DastOptions::FS_DETECT, '+'}, {DastOptions::FS_COMPLETE, '*'}};
  // The mode is narrowed to a signed byte and then read as unsigned, as a status stores it. NOOP
  // is -1 and arrives as 255, which is why the loop below stops at 254.
  for (const auto& [mode, shown] : table)
    EXPECT_EQ(pie_mode_char(static_cast<uint8_t>(static_cast<int8_t>(mode))), shown) << mode;
  for (int byte = 18; byte <= 254; ++byte) EXPECT_EQ(pie_mode_char(byte), '-') << byte;
  // Bytes 6 to 15 lie between DETECT (5) and FS_DETECT (16); the loop above starts after
  // FS_COMPLETE (17).
  for (int byte = 6; byte <= 15; ++byte) EXPECT_EQ(pie_mode_char(byte), '-') << byte;
}

// The submodule `dast` with its types, made once in the embedded interpreter.
PyObject* dast_module() {
  // Made on the first call and kept for the whole run. Callers do not own the reference, and a
  // failed attempt is remembered as null, so tests assert the module before they use it.
  static PyObject* module = [] {
    PyObject* made = PyModule_New("dast");
    if (made && !pie_fill_dast(made)) Py_CLEAR(made);
    if (!made) PyErr_Print();
    return made;
  }();
  return module;
}

// A Python DastResult that owns `kernel` (the empty result its constructor made is dropped).
PyObject* wrap_result(DastResult* kernel) {
  // The module must exist, since an attribute lookup on null is not allowed. The constructor is
  // called with 0 just to get a valid wrapper whose kernel object can be exchanged.
  PyObject* type = PyObject_GetAttrString(dast_module(), "DastResult");
  PyObject* made = type ? PyObject_CallFunction(type, "(i)", 0) : nullptr;
  Py_XDECREF(type);
  if (!made) {
    // The kernel result is taken over on failure too, so a caller must not delete it whatever
    // comes back.
    delete kernel;
    PyErr_Print();
    return nullptr;
  }
  auto* object = reinterpret_cast<PieObject*>(made);
  // The constructor's own result goes first, or it would leak. From here on the wrapper owns
  // `kernel`; a test may read through its raw pointer until it drops the last reference to the
  // wrapper.
  delete static_cast<DastResult*>(object->object);
  object->object = kernel;
  return made;
}

// `expr` evaluated with `r` bound to `result`, as its repr (or the exception's type and text).
std::string eval(PyObject* result, const std::string& expr) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "r", result);
  // A new dict has no builtins, and the expressions need `range`. The same dict serves as globals
  // and locals, so `r` is also found inside comprehensions and generators, which look names up in
  // the globals.
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  // Py_eval_input accepts one expression and yields its value. Code that does not compile takes
  // the exception branch below and comes back as the text of its SyntaxError.
  PyObject* code = Py_CompileString(expr.c_str(), "<test>", Py_eval_input);
  PyObject* value = code ? PyEval_EvalCode(code, globals, globals) : nullptr;
  Py_XDECREF(code);
  std::string out;
  if (value) {
    PyObject* text = PyObject_Repr(value);
    out = text ? PyUnicode_AsUTF8AndSize(text, nullptr) : "?";
    Py_XDECREF(text);
  } else {
    // This takes the exception and clears the error state in one step, so the next evaluation
    // starts without a pending error. The answer has the form "RuntimeError: Function returned no
    // string".
    PyObject* raised = PyErr_GetRaisedException();
    PyObject* text = PyObject_Str(raised);
    PyObject* name = PyType_GetName(Py_TYPE(raised));
    out = std::string(name ? PyUnicode_AsUTF8AndSize(name, nullptr) : "?") + ": " +
          (text ? PyUnicode_AsUTF8AndSize(text, nullptr) : "?");
    Py_XDECREF(name);
    Py_XDECREF(text);
    Py_XDECREF(raised);
  }
  Py_XDECREF(value);
  Py_DECREF(globals);
  return out;
}

// Writes a text as Python's repr would, which holds for plain texts without quotes, backslashes or
// control characters. Null becomes None.
std::string quoted(const char* s) {
  return s ? "'" + std::string(s) + "'" : "None";
}

TEST(PieSessionResult, StatusesHoldTheirKernelNamesStringsAndModes) {
  PieCallScope scope;
  ASSERT_TRUE(dast_module());
  // One field for each mode from -1 to kNumCalls - 1, hence kNumCalls + 1 fields.
  auto* kernel = new DastResult(DastOptions::kNumCalls + 1, 0, 255, 2147483647);
  AceAttach* arena = kernel->get_arena();
  // Field f was last queried in mode f - 1: NOOP, EMPTY, ... FS_COMPLETE.
  for (int f = 0; f <= DastOptions::kNumCalls; ++f) {
    DastStatus* st = kernel->get_field_status(f);
    st->mode = static_cast<int8_t>(f - 1);
    // Names are missing at even f and texts at multiples of 3, so the four combinations all occur:
    // f = 0 has neither, 1 both, 2 a text alone, 3 a name alone. The strings live in the result's
    // own arena and so last as long as the result.
    st->field_name = f % 2 ? arena->attach(("F" + std::to_string(f)).c_str()) : nullptr;
    st->string = f % 3 ? arena->attach("query") : nullptr;
    // Above the largest int (2147483647): read as a signed 32-bit value it would show as
    // -294967296.
    st->num_records = 4000000000u;
    st->weight = 7;
    st->best_qual = 250;
    st->status = DastStatus::BLACK;
  }
  PyObject* r = wrap_result(kernel);
  ASSERT_TRUE(r);
  const std::string modes = eval(r,
                                 "''.join(r.get_field_status(f).get_mode() "
                                 "for f in range(r.get_num_fields()))");
  // Position f shows mode f - 1: seven characters for -1 to 5, ten dashes for 6 to 15, then "+"
  // and "*" for 16 and 17. The outer quotes come from the repr.
  EXPECT_EQ(modes, "' -#!>?<----------+*'");
  for (int f = 0; f <= DastOptions::kNumCalls; ++f) {
    const DastStatus* st = kernel->get_field_status(f);
    const std::string view = "r.get_field_status(" + std::to_string(f) + ")";
    EXPECT_EQ(eval(r, view + ".get_field_name()"), quoted(st->field_name)) << f;
    EXPECT_EQ(eval(r, view + ".get_string()"), quoted(st->string)) << f;
    EXPECT_EQ(eval(r, "[" + view + ".num_records(), " + view + ".get_weight(), " + view +
                          ".best_cand(), " + view + ".get_status()]"),
              "[4000000000, 7, 250, 5]");
  }
  Py_DECREF(r);
}

TEST(PieSessionResult, RecordIdsAndUnknownHitsPassAsTheKernelHoldsThem) {
  PieCallScope scope;
  ASSERT_TRUE(dast_module());
  auto* kernel = new DastResult(2, 0, 255, 2147483647);
  ASSERT_EQ(kernel->add_suggs(2, -1), 2);
  // The largest 32-bit value is the kernel's LARGE_MAX error code and raises in Python, while the
  // value one below it is an ordinary id. The two suggestions test both sides of that border.
  kernel->get_sugg(0)->record_id = 4294967295u;
  kernel->get_sugg(1)->record_id = 4294967294u;
  ASSERT_EQ(kernel->add_cands(1, 1), 0);
  // Here -1 is a value and must reach Python as -1, although a negative answer elsewhere means an
  // error.
  kernel->get_alt(1, 0)->num_hits = -1;
  kernel->get_alt(1, 0)->rep = nullptr;  // a candidate without a string
  // Makes field 1 the current one, which `get_num_alts()` and `get_alt(0)` read when no field is
  // given.
  kernel->set_alt_field(1);
  PyObject* r = wrap_result(kernel);
  ASSERT_TRUE(r);
  EXPECT_EQ(eval(r, "r.get_sugg(0).get_record_id()"),
            "RuntimeError: Function returned error code LARGE_MAX");
  EXPECT_EQ(eval(r, "r.get_sugg(1).get_record_id()"), "4294967294");
  EXPECT_EQ(eval(r, "[r.get_curr_field(), r.get_num_alts(), r.get_alt(0).get_num_hits()]"),
            "[1, 1, -1]");
  EXPECT_EQ(eval(r, "r.get_alt(0).get_rep()"), "RuntimeError: Function returned no string");
  Py_DECREF(r);
}

TEST(PieSessionResult, ASearchReadsAsTheKernelAnswered) {
  PieCallScope scope;
  ASSERT_TRUE(dast_module());
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  auto tmpl = dare_session_test::make_session(dare_session_test::template_text("(NAME&CITY&KEY)"));
  ASSERT_TRUE(tmpl);
  std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
  DareMultiQuery q(dare_session_test::kNumBound + 1);
  const std::pair<int, const char*> set[] = {{0, "mayre"}, {1, "berlni"}, {2, "alpah"}};
  for (const auto& [i, text] : set) {
    ASSERT_EQ(q.set_query(i, text), 0);
    // set_mode answers the mode now in force, while set_query answers 0 on success.
    ASSERT_EQ(q.set_mode(i, DastOptions::APPROX), DastOptions::APPROX);
  }
  // Released from its unique_ptr because the Python wrapper made further down becomes the owner.
  DastResult* kernel = s->search(&q, 0, nullptr).release();
  ASSERT_TRUE(kernel);
  ASSERT_GT(kernel->get_num_suggs(), 0);
  // The kernel's own reads, in the form the face gives them.
  std::string want = "[";
  for (int f = 0; f < kernel->get_num_fields(); ++f) {
    const DastStatus* st = kernel->get_field_status(f);
    // Built in the form of Python's repr of a list of tuples, so both sides can be compared as
    // plain text.
    want += "(" + quoted(st->field_name) + ", " + quoted(st->string) + ", '" +
            pie_mode_char(static_cast<uint8_t>(st->mode)) + "', " + std::to_string(st->status) +
            ", " + std::to_string(kernel->get_num_alts(f)) + "), ";
  }
  want += "]";
  std::string suggs = "[";
  for (int i = 0; i < kernel->get_num_suggs(); ++i) {
    const DastSuggestion* g = kernel->get_sugg(i);
    suggs += "(" + std::to_string(g->get_record_id()) + ", " + std::to_string(g->get_quality()) +
             ", " + quoted(g->get_field(0)) + "), ";
  }
  suggs += "]";
  PyObject* r = wrap_result(kernel);
  ASSERT_TRUE(r);
  const std::string got =
      eval(r,
           "[(st.get_field_name(), st.get_string(), st.get_mode(), st.get_status(), "
           "r.get_num_alts_field(f)) for f in range(r.get_num_fields()) "
           "for st in [r.get_field_status(f)]]");
  // The text built above ends in "), ]", and its last three characters are replaced by "]": "[(1,
  // 2), ]" becomes "[(1, 2)]". This needs at least one entry; for the suggestions the assertion
  // after the search ensures it.
  EXPECT_EQ(got + "", want.replace(want.size() - 3, 3, "]"));
  const std::string read = eval(r,
                                "[(s.get_record_id(), s.get_quality(), s.get_field_rep(0)) "
                                "for s in (r.get_sugg(i) for i in range(r.get_num_suggs()))]");
  EXPECT_EQ(read, suggs.replace(suggs.size() - 3, 3, "]"));
  // Field 0 was searched in mode APPROX, whose character is "?".
  EXPECT_EQ(eval(r, "r.get_field_status(0).get_mode()"), "'?'");
  Py_DECREF(r);
}

}  // namespace
