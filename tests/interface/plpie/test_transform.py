"""Transforms made by name (built-in kinds and Python callables) and rescale shapes."""
import unittest

from plpie import tera
from support import build_only_module, run_child

T = tera.TeraTransform


def shout(text):
    return text.upper() + "!"


class TransformTest(unittest.TestCase):
    def test_factory_by_name(self):
        self.assertIsNone(T.factory("NOSUCHTHING"))
        self.assertIsNone(T.factory(""))
        self.assertEqual(T.factory("trim_all").code("  a  b "), "a b")
        with self.assertRaisesRegex(RuntimeError, "^Function returned error code -1(: |$)"):
            T.factory("trim_all").eval("x")  # a text transform has no number
        # A chain, and an escaped "<" that stays inside one descriptor.
        self.assertEqual(T.factory("support.tagged a<support.tagged b").code("x"), "a|b|x")
        self.assertEqual(T.factory("support.tagged a\\<b").code("x"), "a\\<b|x")
        empty = T()
        with self.assertRaisesRegex(ValueError, "^Invalid TeraTransform object$"):
            empty.code("x")
        t = T.factory("trim_all")
        t.delete()
        with self.assertRaisesRegex(ValueError, "^Invalid TeraTransform object$"):
            t.code("x")
        with self.assertRaises(TypeError):
            T.factory(None)

    def test_python_callables(self):
        def lo(s):
            return s.lower()

        def seven(s):
            return 7

        def big(s):
            return 300

        def letter(s):
            return "a"

        def bad(s):
            raise LookupError("no such " + s)
        self.assertEqual(T.factory("lo").code("ABC"), "abc")  # the frame's locals
        self.assertEqual(T.factory("shout").code("abc"), "ABC!")  # its globals
        self.assertEqual(T.factory("support.tagged x y").code("abc"), "x|y|abc")
        self.assertEqual(T.factory("  support.tagged   x  ").code("in"), "x|in")
        self.assertEqual(T.factory("seven").code("abc"), "7")
        self.assertEqual(T.factory("seven").eval("abc"), 7)
        self.assertEqual(T.factory("builtins.len").eval("abcd"), 4)
        # Called here, not in a lambda: the names are looked up in the calling frame.
        for name, error, text in (
                ("big", ValueError, r"^Eval result out of byte range \(0-255\): 300$"),
                ("letter", ValueError, "^Expected integer result for eval, got: 'a'$"),
                ("bad", ValueError, "^Expected integer result for eval, got: Transforming 'abc' "
                                    "with 'bad'. Error: no such abc$")):
            transform = T.factory(name)
            with self.assertRaisesRegex(error, text):
                transform.eval("abc")
        with self.assertRaisesRegex(ValueError, r"^Unsupported encoding 'latin1' for pie "
                                                r"transformation code\. Only 'utf-8' is "
                                                r"supported\.$"):
            T.factory("lo", "latin1")
        with self.assertRaisesRegex(RuntimeError, "^Function returned no string(: |$)") as caught:
            T.factory("bad").code("abc")
        cause = caught.exception.__cause__
        self.assertIsInstance(cause, RuntimeError)
        self.assertEqual(str(cause), "Transforming 'abc' with 'bad'. Error: no such abc")
        self.assertIsInstance(cause.__cause__, LookupError)
        # A name that is no Python callable passes on with no stray error, any encoding.
        self.assertIsNone(T.factory("NOSUCHTHING", "latin1"))
        self.assertEqual(T.factory("trim_all", "latin1").code(" a "), "a")
        self.assertIsNone(T.factory("unittest"))  # a module, not callable

    def test_main_module_names(self):
        child = run_child("from plpie import tera\ndef up(s): return s.upper()\n"
                          "print(tera.TeraTransform.factory('up').code('abc'))")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertTrue(child.stdout.endswith("ABC\n"), child.stdout)

    def test_resource_path(self):
        plpie_test = build_only_module("plpie_test")
        self.assertEqual(T.set_resource_path("/tmp/pie_resources"), 0)
        self.assertEqual(plpie_test.resource_path(), "/tmp/pie_resources")
        self.assertEqual(T.factory("trim_all").set_resource_path("/tmp/other"), 0)
        self.assertEqual(plpie_test.resource_path(), "/tmp/other")


class RescaleTest(unittest.TestCase):
    def test_shapes(self):
        R, S = tera.TeraRescale, tera.RescaleShape
        ramp = R.create_shape(S.CUSTOM, custom=";".join(map(str, range(256))))
        self.assertEqual([ramp.rescale(q) for q in range(256)], list(range(256)))
        high = R.create_shape(S.CUSTOM, custom=";".join(["300"] + ["1"] * 255) + ";junk")
        self.assertEqual((high.rescale(0), high.rescale(1)), (255, 1))
        self.assertEqual(R.create_shape(S.IDENTITY).check_monotonicity(), 1)
        self.assertEqual(high.check_monotonicity(), 0)
        for call in (lambda: R.create_shape(S.CUSTOM, custom=";".join(["1"] * 255)),
                     lambda: R.create_shape(S.CUSTOM), lambda: R.create_shape(7),
                     lambda: R.create_shape(-1)):
            with self.assertRaisesRegex(RuntimeError, "^Function returned no object(: |$)"):
                call()
        for quality in (-1, 256):
            with self.assertRaisesRegex(ValueError, r"^Quality -?\d+ out of range \(0-255\)$"):
                ramp.rescale(quality)
        filt = R.create_shape(S.FILTER, 100)
        self.assertLess(filt.rescale(50), 0)  # filtered qualities come back, not raised
        with self.assertRaisesRegex(TypeError, "cannot create 'plpie.tera.TeraRescale' instances"):
            R()


if __name__ == "__main__":
    unittest.main()
