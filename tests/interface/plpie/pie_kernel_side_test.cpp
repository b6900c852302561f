// The kernel-side classes of the Python face over an embedded interpreter: the list and alias
// readers that index builds read, and the Python-callable transform as the kernel sees it
// (factory, copy, saved and read back, other threads). Every test runs inside a `PieCallScope`,
// as a wrapper's kernel call does.

#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "interface/plpie/frame/pie_init.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/frame/pie_transform.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "tests/testing/capture_reporter.h"

namespace {

// A value of the embedded "__main__" (new reference) after running `code` there.
PyObject* run(const char* code, const char* name = nullptr) {
  // Both PyImport_AddModule and PyModule_GetDict lend their references, so neither is released
  // here. What a snippet defines stays in `__main__` after the call, so a later snippet, or a
  // transform looked up by name, can use it.
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  // Py_file_input compiles statements, which have no value of their own, so a result has to be
  // fetched by name from the module. Empty code compiles too, which makes `run("", "failed")` a
  // plain lookup.
  PyObject* compiled = Py_CompileString(code, "<test>", Py_file_input);
  PyObject* done = compiled ? PyEval_EvalCode(compiled, globals, globals) : nullptr;
  Py_XDECREF(compiled);
  EXPECT_TRUE(done) << code;
  if (!done) PyErr_Print();
  Py_XDECREF(done);
  return name ? PyObject_GetAttrString(main, name) : nullptr;
}

// One read from a TeraReader, copied out so that two lines can be held side by side after the
// reader has moved on. A null text and an empty one both leave `string` empty; `null` tells them
// apart.
struct Line {
  int rc;
  std::string string;
  bool null;
  uint32_t id;
  long long number;
};

Line next(TeraReader* reader) {
  const char* s = nullptr;
  // The number starts at -1, which is no position, so a reader that leaves it unset shows up in
  // the comparisons.
  Line l{0, "", false, 0, -1};
  l.rc = reader->get_line(&s, &l.id, &l.number);
  l.null = s == nullptr;
  if (s) l.string = s;
  return l;
}

TEST(PieTeraReader, DeliversPositionsAsIdsAndNumbers) {
  PieCallScope scope;
  const char* items[] = {"a", "b", nullptr};
  // The count is 2 although the array has three entries: the trailing null lies outside this
  // reader's range.
  PieTeraReader reader(items, 2);
  EXPECT_EQ(reader.get_estimate(), 2);
  // The second pass must start again at id 1 and number 0, which shows that rewind resets the
  // position and not just the end state.
  for (int pass = 0; pass < 2; ++pass) {
    Line a = next(&reader), b = next(&reader);
    EXPECT_EQ((std::tuple(a.rc, a.string, a.id, a.number)), std::tuple(1, "a", 1u, 0LL));
    EXPECT_EQ((std::tuple(b.rc, b.string, b.id, b.number)), std::tuple(1, "b", 2u, 1LL));
    EXPECT_EQ(next(&reader).rc, 0);
    EXPECT_EQ(reader.rewind(), 0);
  }
  // Now the null entry is inside the count. Ids equal positions here (0, 1, 2), and the null
  // arrives as a line with rc 1 and a null text, so it does not end the input.
  PieTeraReader from_zero(items, 3, PieTeraReader::kFromZero);
  EXPECT_EQ(next(&from_zero).id, 0u);
  EXPECT_EQ(next(&from_zero).id, 1u);
  Line none = next(&from_zero);
  EXPECT_TRUE(none.rc == 1 && none.null && none.id == 2u);
}

class PieAliasReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An Alias made without a penalty lacks the attribute altogether, so reading it raises
    // AttributeError. `Fresh.to` builds a new string at each access, and nothing in Python keeps
    // that string once the reader lets go of it.
    run("class Alias:\n"
        "    def __init__(self, to, alias, penalty=None):\n"
        "        self.to, self.alias = to, alias\n"
        "        if penalty is not None: self.penalty = penalty\n"
        "class Fresh:\n"
        "    alias = 'alfa'\n"
        "    penalty = 3\n"
        "    @property\n"
        "    def to(self):\n"
        "        return ''.join(['alpha'] + ['x'] * 2000)\n");  // past the small-object pool
  }
  // Classes are large objects that the interpreter's exit leaves behind: gone before it.
  void TearDown() override {
    // Each test makes just some of these names, hence the default given to pop. Popping a class is
    // not enough, because a class takes part in reference cycles, so a collection has to follow.
    run("for name in ('Alias', 'Fresh', 'aliases', 'partial', 'typed'):\n"
        "    globals().pop(name, None)\n"
        "import gc\n"
        "gc.collect()\n");
  }
  // As a member, the scope opens before SetUp and closes after TearDown, so the snippets run there
  // are inside it as well.
  PieCallScope scope;
};

TEST_F(PieAliasReaderTest, DeliversItemsInOrder) {
  PyObject* list = run("aliases = [Alias('alpha', 'alfa', 2), Alias('beta', 'bta', 0)]", "aliases");
  PieAliasReader reader(list);
  Py_DECREF(list);  // the reader holds it
  for (int pass = 0; pass < 2; ++pass) {
    const char* to = nullptr;
    const char* alias = nullptr;
    int penalty = -1;
    int64_t number = -1;
    ASSERT_EQ(reader.read_entry(&to, &alias, &penalty, &number), 1);
    EXPECT_STREQ(to, "alpha");
    EXPECT_STREQ(alias, "alfa");
    EXPECT_EQ(penalty, 2);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(reader.read_entry(&to, &alias, &penalty, &number), 1);
    EXPECT_STREQ(to, "beta");
    EXPECT_EQ(number, 1);
    EXPECT_EQ(reader.read_entry(&to, &alias, &penalty, &number), 0);
    EXPECT_EQ(reader.rewind(), 0);
  }
  // The end of the input and a failed read both answer 0; a pending Python error is what tells
  // them apart, so a complete read must leave none.
  EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PieAliasReaderTest, AMissingOrMistypedAttributeEndsTheInputWithItsError) {
  PyObject* list = run("partial = [Alias('alpha', 'alfa', 1), Alias('beta', 'bta')]", "partial");
  PieAliasReader reader(list);
  const char* to = nullptr;
  const char* alias = nullptr;
  int penalty = 0;
  int64_t number = 0;
  // With a null penalty pointer the attribute is not read, so the second item, which lacks it,
  // still passes. After the rewind the same item is read with a penalty pointer and ends the
  // input.
  EXPECT_EQ(reader.read_entry(&to, &alias, nullptr, &number), 1);  // no penalty asked
  EXPECT_EQ(reader.read_entry(&to, &alias, nullptr, &number), 1);
  EXPECT_EQ(reader.rewind(), 0);
  EXPECT_EQ(reader.read_entry(&to, &alias, &penalty, &number), 1);
  EXPECT_EQ(reader.read_entry(&to, &alias, &penalty, &number), 0);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_AttributeError));
  // The error has to go before the next snippet runs, since Python code must not be evaluated with
  // an exception pending.
  PyErr_Clear();
  Py_DECREF(list);
  list = run("typed = [Alias(5, 'x', 1)]", "typed");
  PieAliasReader wrong(list);
  EXPECT_EQ(wrong.read_entry(&to, &alias, &penalty, &number), 0);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  PyErr_Clear();
  Py_DECREF(list);
  // A null list reads as an empty one.
  PieAliasReader no_list(nullptr);
  EXPECT_EQ(no_list.read_entry(&to, &alias, &penalty, &number), 0);
}

TEST_F(PieAliasReaderTest, AFreshStringFromAPropertyStaysValidUntilTheNextEntry) {
  PyObject* list = run("fresh = [Fresh(), Fresh()]", "fresh");
  PieAliasReader reader(list);
  Py_DECREF(list);
  const char* to = nullptr;
  const char* alias = nullptr;
  int penalty = 0;
  int64_t number = 0;
  ASSERT_EQ(reader.read_entry(&to, &alias, &penalty, &number), 1);
  // Fifty strings of the same length as the one `to` points at (5 + 2000 = 2005 characters). Had
  // the reader already released its string, this memory would probably be reused and `to` would
  // show y's.
  run("garbage = [''.join(['y'] * 2005) for _ in range(50)]");
  EXPECT_EQ(std::strncmp(to, "alphaxx", 7), 0);
  EXPECT_EQ(std::strlen(to), 2005u);
  EXPECT_EQ(penalty, 3);
  run("del garbage, fresh");  // large strings: the interpreter's exit would not free them
}

class PieTransformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pie_transform_alive();
    // `up` takes exactly one argument, while `tag` and `never` also accept the extra words of a
    // descriptor, which come before the text.
    run("def up(s): return s.upper()\n"
        "def tag(*a): return '|'.join(a)\n"
        "def never(*a): return 'never ' + ' '.join(a)\n");
  }
  // `transform` saved as its magic and payload, then read back by the kernel.
  static std::unique_ptr<TeraTransform> round_trip(const TeraTransform* transform) {
    // Writer and reader work on the same memory. The magic number goes first and tells magic_read
    // which transform class to make; the payload follows.
    char buffer[4096] = {};
    AceFile out;
    out.init_write(buffer, sizeof buffer);
    EXPECT_EQ(TeraTransform::magic_save(transform, &out), 0);
    AceFile in;
    EXPECT_EQ(in.init_read(buffer, sizeof buffer), 0);
    return std::unique_ptr<TeraTransform>(TeraTransform::magic_read(&in));
  }
  std::string code(const TeraTransform* t, const char* text) {
    const char* out = t->code(text, &arena);
    // A std::string must not be built from a null pointer, so a null answer becomes a marker text
    // that the comparisons can name.
    return out ? out : "<null>";
  }
  PieCallScope scope;
  AceAttach arena;
};

TEST_F(PieTransformTest, MadeByTheFactoryAndCopied) {
  // The first word names the callable and the others become leading arguments: "tag x y" applied
  // to "in" calls tag('x', 'y', 'in') and gives "x|y|in".
  auto t = TeraTransform::factory_owned("tag x y");
  ASSERT_TRUE(dynamic_cast<PieTransform*>(t.get()));
  EXPECT_EQ(code(t.get(), "in"), "x|y|in");
  std::unique_ptr<TeraTransform> copy(t->copy());
  // The original goes before the copy is used again, so the copy has to keep the callable and its
  // arguments alive by itself.
  t.reset();
  EXPECT_EQ(code(copy.get(), "in"), "x|y|in");
  EXPECT_EQ(code(copy.get(), nullptr), "<null>");
  EXPECT_EQ(copy->eval(nullptr), 0);
  EXPECT_EQ(copy->needs_map(), 1);
  EXPECT_EQ(copy->is_parallelizable(), 0);
  // No name, no callable, another encoding: declined without a Python error.
  EXPECT_EQ(PieTransform_proto_type.make("no_such_callable", "latin1"), nullptr);
  EXPECT_EQ(PieTransform_proto_type.make("   ", nullptr), nullptr);
  EXPECT_FALSE(PyErr_Occurred());
  // Unlike the names declined above, a null descriptor does give an object, one without a resolved
  // callable.
  std::unique_ptr<TeraTransform> empty(PieTransform_proto_type.make(nullptr, nullptr));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(static_cast<PieTransform*>(empty.get())->resolved());
}

TEST_F(PieTransformTest, SavedAndReadBackResolvesTheCallableAgain) {
  auto t = TeraTransform::factory_owned("up");
  ASSERT_TRUE(t);
  auto back = round_trip(t.get());
  ASSERT_TRUE(dynamic_cast<PieTransform*>(back.get()));
  // The checked cast above stops the test on another class, so the static cast in the next line is
  // valid.
  EXPECT_EQ(back->magic(), magic_number("PIEX"));
  EXPECT_STREQ(static_cast<PieTransform*>(back.get())->descriptor(), "up");
  EXPECT_EQ(code(back.get(), "abc"), "ABC");
}

TEST_F(PieTransformTest, ADescriptorFromDataResolvesOnlyWhatThisProcessMade) {
  // "never" exists in __main__, but no transform of it was made: a file naming it runs nothing.
  char buffer[256] = {};
  AceFile out;
  out.init_write(buffer, sizeof buffer);
  // A file written by hand in the saved layout, magic number and then descriptor, so that "never"
  // gets into the data without the factory having seen it.
  out.put_int(magic_number("PIEX"));
  out.put_string("never a");
  CaptureDefault captured;
  AceFile in;
  ASSERT_EQ(in.init_read(buffer, sizeof buffer), 0);
  std::unique_ptr<TeraTransform> read(TeraTransform::magic_read(&in));
  ASSERT_TRUE(read);
  EXPECT_NE(captured.all().find("Python transform 'never a' read from a file is not resolved"),
            std::string::npos)
      << captured.all();
  // Reading still gave an object, and the refusal shows at use: code answers null with a
  // RuntimeError, eval answers -1 with a ValueError. Each error is cleared before the next call.
  EXPECT_EQ(code(read.get(), "abc"), "<null>");
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
  PyErr_Clear();
  EXPECT_EQ(read->eval("abc"), -1);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
  PyErr_Clear();
  // A process that trusts scripts resolves it as a live name.
  DastAliasGenerator::set_trusted_scripts(true);
  AceFile again;
  ASSERT_EQ(again.init_read(buffer, sizeof buffer), 0);
  std::unique_ptr<TeraTransform> trusted(TeraTransform::magic_read(&again));
  // The switch is static and so holds for the whole process. It is turned back before the
  // assertion below, which could leave the test early and let later tests run with it on.
  DastAliasGenerator::set_trusted_scripts(false);
  ASSERT_TRUE(trusted);
  EXPECT_EQ(code(trusted.get(), "abc"), "never a abc");  // the extra argument, then the input
}

TEST_F(PieTransformTest, ABuildReadsAListThroughAPythonTransform) {
  // `failed` records each call, so its length at the end tells how often the callable really ran.
  run("failed = []\ndef fails(s):\n    failed.append(s)\n    raise KeyError(s)\n");
  auto up = TeraTransform::factory_owned("up");
  auto fails = TeraTransform::factory_owned("fails");
  ASSERT_TRUE(up && fails);
  const char* items[] = {"ab", "cd"};
  PieTeraReader list(items, 2);
  // The transform reader wraps the list reader: the text is the callable's answer, while ids 1 and
  // 2 come through from the list unchanged.
  TeraTransformReader coded(&list, up.get(), false);
  Line a = next(&coded), b = next(&coded);
  EXPECT_EQ((std::tuple(a.rc, a.string, a.id)), std::tuple(1, "AB", 1u));
  EXPECT_EQ((std::tuple(b.rc, b.string, b.id)), std::tuple(1, "CD", 2u));
  EXPECT_EQ(next(&coded).rc, 0);
  // A failing callable gives the build no line, and its error waits for the wrapper.
  EXPECT_EQ(list.rewind(), 0);
  TeraTransformReader failing(&list, fails.get(), false);
  // Failure is negative and so distinct from the 0 that ends the input. The callable's KeyError
  // reaches the wrapper as a RuntimeError.
  EXPECT_LT(next(&failing).rc, 0);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
  EXPECT_LT(next(&failing).rc, 0);  // no second call while the first error stands
  PyErr_Clear();
  PyObject* failed = run("", "failed");
  EXPECT_EQ(PyList_Size(failed), 1);
  Py_DECREF(failed);
}

TEST_F(PieTransformTest, OtherThreadsNeverRunPython) {
  auto t = TeraTransform::factory_owned("up");
  ASSERT_TRUE(t);
  // The start values differ from the expected ones (null, -1, null), so a variable the worker left
  // untouched fails the test. The pointer made from 1 is compared and not dereferenced.
  const char* coded = "unset";
  int evaluated = 0;
  TeraTransform* made = reinterpret_cast<TeraTransform*>(1);
  CaptureDefault captured;
  std::thread worker([&] {
    AceAttach local;
    coded = t->code("abc", &local);
    evaluated = t->eval("abc");
    made = PieTransform_proto_type.make("up", nullptr);
  });
  // This thread keeps the interpreter lock while it waits, so a worker that tried to take the lock
  // would hang here. The join also makes the worker's writes visible to the checks below.
  worker.join();
  EXPECT_EQ(coded, nullptr);
  EXPECT_EQ(evaluated, -1);
  EXPECT_EQ(made, nullptr);
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_NE(captured.all().find("on_wrapper_thread"), std::string::npos) << captured.all();
  EXPECT_EQ(code(t.get(), "abc"), "ABC");  // the wrapper's thread still calls it
}

TEST_F(PieTransformTest, OutsideAWrapperNoPythonNameIsTaken) {
  // The fixture's scope is still open, so its depth is set to 0 by hand to look like a call from
  // outside a wrapper, then put back to 1 before that scope closes.
  PieCallScope::depth = 0;
  EXPECT_EQ(PieTransform_proto_type.make("up", nullptr), nullptr);
  PieCallScope::depth = 1;
}

// The interpreter for the whole program, as a host that embeds it has one.
class EmbeddedInterpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    // The argument 0 leaves Python's signal handlers uninstalled, so the test program keeps its
    // own signal handling. The symbols can be loaded only once the interpreter exists.
    Py_InitializeEx(0);
    ASSERT_TRUE(pie_load_symbols());
  }
  void TearDown() override { EXPECT_GE(Py_FinalizeEx(), 0); }
};
// Registered during static initialization, so the interpreter is up before the first test and
// finalized after the last. GoogleTest owns the environment; the variable serves just to run the
// call.
[[maybe_unused]] ::testing::Environment* const interpreter =
    ::testing::AddGlobalTestEnvironment(new EmbeddedInterpreter);

}  // namespace
