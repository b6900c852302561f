"""The call protocol: help texts, argument errors, result conversions, kernel exceptions."""
import enum
import os
import unittest

import plpie
from support import build_only_module

T = build_only_module("plpie_test")

ACE_TRACE_HELP = ("plpie.ace_trace\nSets a trace flag to the given value.\n"
                  "0. trace (str)  Name of the trace flag\n"
                  "1. value (int, default: 1)  Value to set (default 1)")


class Str(str):
    pass


class Int(int):
    pass


class Flag(enum.IntFlag):
    A = 1
    B = 2


class IntSubclassesTest(unittest.TestCase):
    """An IntEnum or IntFlag member (or any int subclass) is an int wherever an int is taken:
    the scalar kinds, lists, enumeration arguments of another type's int; never a bool, and
    members of another enumeration stay refused where an enumeration is asked."""

    def test_table(self):
        from plpie import dast
        quality = dast.ResultDisplay.RESULT_QUALITIES
        cases = [
            (lambda: T.ret_int(quality), 2),
            (lambda: T.ret_int_no_raise(Int(-7)), -7),
            (lambda: T.takes_int(Flag.A | Flag.B), 3),
            (lambda: T.takes_int(Int(2 ** 31 - 1)), 2 ** 31 - 1),
            (lambda: T.takes_long(Int(2 ** 40)), 2 ** 40),
            (lambda: T.ret_unsigned(Flag.B), 2),
            (lambda: T.ret_long_long(quality), 2),
            (lambda: T.ret_double(Flag.B), 2.0),
            (lambda: T.ret_int_list([quality, Flag.A, Int(5), 7]), [2, 1, 5, 7]),
            (lambda: T.takes_mode(Int(2)), 2),
            (lambda: T.kinds(Int(4), d=Flag.A, mode=Int(2), fast=Flag.A),
             (4, 0, 1.0, 2, 8, None)),
            (lambda: T.kinds(1, True, mode=T.TestMode.SECOND), (1, 1, 0.5, 2, 0, None)),
            (lambda: plpie.ace_trace("PLPIE_INT_SUBCLASS", Flag.B), None),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                got = call()
                if expected is not None:
                    self.assertEqual(got, expected)
                    self.assertIs(type(got), type(expected))
        self.assertEqual(plpie.get_trace_flag("PLPIE_INT_SUBCLASS"), 2)

    def test_still_refused(self):
        cases = [
            (lambda: T.takes_int(Int(2 ** 31)), OverflowError, "greater than maximum"),
            (lambda: T.takes_long(Int(2 ** 70)), OverflowError, "too large to convert"),
            (lambda: T.ret_int_list([Int(2 ** 40)]), OverflowError, "greater than maximum"),
            (lambda: T.takes_int(True), TypeError, "Expected int for argument 'v'"),
            (lambda: T.ret_int_list([1, False]), TypeError, "Expected int at index 1"),
            (lambda: T.takes_mode(T.OtherMode.ONE), TypeError, "got plpie_test.OtherMode"),
            (lambda: T.takes_mode(Flag.A), TypeError, "Expected TestMode"),
        ]
        for call, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(message, str(caught.exception))


class HelpTest(unittest.TestCase):
    def test_help_request_and_docstring(self):
        self.assertEqual(plpie.ace_trace("?"), ACE_TRACE_HELP)
        self.assertEqual(plpie.ace_trace.__doc__, ACE_TRACE_HELP)
        self.assertEqual(plpie.ace_trace("?", 5, x=1), ACE_TRACE_HELP)

    def test_near_help_is_an_ordinary_argument(self):
        for text in ("??", " ?"):
            self.assertGreaterEqual(plpie.ace_trace(text, 0), 0)
            self.assertEqual(plpie.get_trace_flag(text), 0)

    def test_methods_without_arguments(self):
        self.assertEqual(T.no_args_doc("?"), "plpie_test.no_args_doc\nOnly a docstring.")
        self.assertEqual(T.no_args_no_doc("?"), "plpie_test.no_args_no_doc - No Arguments")

    def test_type_help_shows_every_method(self):
        import pydoc
        text = pydoc.render_doc(plpie.AceTimer, renderer=pydoc.plaintext)
        for name in ("clear", "calibrate", "measure_speed", "time", "get", "start", "stop",
                     "get_sec", "reset", "report"):
            self.assertIn(f"AceTimer.{name}\n", text)

    def test_long_help_is_cut(self):
        self.assertEqual(len(T.long_help("?")) - len("plpie_test.long_help\n"), 2047)

    def test_constructor_help_raises_with_the_usage_printing_nothing(self):
        import contextlib
        import io
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            with self.assertRaises(TypeError) as raised:
                T.PieTestThing("?")
        self.assertEqual(out.getvalue(), "")
        self.assertEqual(str(raised.exception), "help requested\n"
                         "PieTestThing\nA test owner\n0. value (int)  The part's value")
        self.assertEqual(T.PieTestThing(1, "surplus", "ignored").value(), 1)


class ArgumentErrorsTest(unittest.TestCase):
    def test_table(self):
        cases = [
            (lambda: plpie.ace_trace(), TypeError,
             "None not allowed for required argument 'trace'"),
            (lambda: plpie.ace_trace(trace="X"), TypeError,
             "None not allowed for required argument 'trace'"),
            (lambda: plpie.ace_trace(5), TypeError,
             "Expected str or bytes for argument 'trace' at position 0"),
            (lambda: plpie.ace_trace(Str("X")), TypeError,
             "Expected str or bytes for argument 'trace' at position 0"),
            (lambda: plpie.ace_trace("X", True), TypeError,
             "Expected int for argument 'value' at position 1"),
            (lambda: plpie.ace_trace("X", 1.5), TypeError,
             "Expected int for argument 'value' at position 1"),
            (lambda: plpie.ace_trace("X", 1, 2), TypeError,
             "Too many arguments for plpie.ace_trace(): at most 2 expected, 3 given"),
            (lambda: plpie.ace_alloc_warning(limit=1.5), TypeError,
             "Expected int for keyword argument 'limit'"),
            (lambda: T.kinds(1, 1), TypeError, "Expected bool for argument 'b' at position 1"),
            (lambda: T.ret_str_list(("a",)), TypeError, "Expected list[str] for argument 'items'"),
            (lambda: T.ret_str_list(["a", 3]), TypeError,
             "Expected str or bytes at index 1 of argument 'items'"),
            (lambda: T.ret_int_list([1, "a"]), TypeError,
             "Expected int at index 1 of argument 'items'"),
            (lambda: T.takes_mode(T.OtherMode.ONE), TypeError,
             "Expected TestMode for argument 'mode' at position 0, got plpie_test.OtherMode"),
            (lambda: T.takes_mode(True), TypeError,
             "Expected TestMode for argument 'mode' at position 0, got bool"),
            (lambda: T.takes_long(2 ** 70), OverflowError, "too large to convert to C long"),
            (lambda: T.takes_int(2 ** 40), OverflowError, "greater than maximum"),
            (lambda: T.takes_int(-2 ** 40), OverflowError, "less than minimum"),
        ]
        for call, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(message, str(caught.exception))

    def test_accepted_forms(self):
        self.assertEqual(T.kinds(1, b=1), (1, 1, 0.5, 1, 0, None))
        self.assertEqual(T.kinds(1, None, d=None, mode=T.TestMode.SECOND, fast=True, s="x"),
                         (1, 0, 0.5, 2, 8, "x"))
        self.assertEqual(T.kinds(1, True, d=2, mode=2), (1, 1, 2.0, 2, 0, None))
        # A keyword no declaration names is refused, as Python's own functions refuse it.
        with self.assertRaisesRegex(TypeError, r"kinds\(\) got an unexpected keyword argument "
                                    "'unknown'"):
            T.kinds(1, True, d=2, mode=2, unknown=5)
        self.assertEqual(T.ret_str_list(["a", None, "b"]), ["a", None, "b"])
        self.assertEqual(T.ret_int_list([]), [])
        self.assertEqual(T.ret_int(3), 3)


class ResultTest(unittest.TestCase):
    def test_table(self):
        cases = [
            (lambda: T.ret_int(-1), "Function returned error code -1"),
            (lambda: T.ret_unsigned(0xFFFFFFFF), "Function returned error code LARGE_MAX"),
            (lambda: T.ret_long_long(-5000000000), "Function returned error code -5000000000"),
            (lambda: T.ret_double(-2.25), "Function returned error code -2.2"),
            (lambda: T.ret_no_string(), "Function returned no string"),
            (lambda: T.ret_no_object(), "Function returned no object"),
            (lambda: T.ret_no_list(), "Function returned no list"),
            (lambda: T.throw_ace(), "ace_cond: kernel says 42"),
            (lambda: T.throw_foreign(), "Unknown error"),
            (lambda: T.unregistered(), "No PIE_MODULE registered for type '16TestUnregistered'"),
            (lambda: T.record_wrong_kind(), "Function returned no object"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(RuntimeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def test_refusal_carries_its_reason_and_code(self):
        with self.assertRaises(RuntimeError) as caught:
            T.ret_refused(7)
        e = caught.exception
        self.assertEqual((str(e), e.code, e.reason),
                         ("Function returned error code -3: the count 7 is too large", -3,
                          "the count 7 is too large"))

    def test_an_answer_other_than_the_declared_one_is_the_wrappers_fault(self):
        # Builds with assertions hold every method to its declaration (the stubs' type).
        if os.environ.get("PLPIE_BUILD_TYPE", "") not in ("Release", "RelWithDebInfo", "MinSizeRel"):
            with self.assertRaisesRegex(SystemError, r"^plpie_test\.ret_wrong_kind\(\) answered "
                                        r"int, not its declared str$"):
                T.ret_wrong_kind()
        else:
            self.assertEqual(T.ret_wrong_kind(), 1)

    def test_failed_allocation_is_a_memory_error(self):
        with self.assertRaises(MemoryError) as caught:
            T.throw_bad_alloc()
        self.assertEqual(str(caught.exception), "out of memory")

    def test_values(self):
        self.assertEqual(T.ret_int_no_raise(-1), -1)
        self.assertIsNone(T.ret_no_string(False))
        self.assertEqual(T.ret_unsigned(5), 5)
        self.assertEqual(T.ret_double(1.5), 1.5)

    def test_callback_error_is_the_cause(self):
        def fail():
            raise KeyError("from the callback")
        with self.assertRaises(RuntimeError) as caught:
            T.callback_then_fail(fail)
        self.assertEqual(str(caught.exception), "Function returned error code -1")
        self.assertIsInstance(caught.exception.__cause__, KeyError)
        with self.assertRaises(KeyError):
            T.callback_then_succeed(fail)


if __name__ == "__main__":
    unittest.main()
