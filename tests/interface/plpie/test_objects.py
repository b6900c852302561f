"""Objects: ownership, delete, the exact self check, take-over, views and their owners;
enumerations and record classes."""
import gc
import unittest
import weakref

from support import build_only_module

T = build_only_module("plpie_test")


class ObjectTest(unittest.TestCase):
    def test_delete_then_invalid(self):
        thing = T.PieTestThing(4)
        self.assertEqual(thing.value(), 4)
        self.assertIsNone(thing.delete())
        self.assertIsNone(thing.delete())
        with self.assertRaisesRegex(ValueError, "^Invalid PieTestThing object$"):
            thing.value()

    def test_self_check_is_exact(self):
        self.assertEqual(T.call_thing_value(T.PieTestThing(3)), 3)
        for other in (T.PieTestOther(), object(), 5, None):
            with self.subTest(other=type(other).__name__):
                with self.assertRaisesRegex(ValueError, "^Invalid PieTestThing object$"):
                    T.call_thing_value(other)

    def test_views_check_their_owner(self):
        thing = T.PieTestThing(9)
        part = thing.part()
        self.assertEqual(part.value(), 9)
        del thing
        gc.collect()
        self.assertEqual(part.value(), 9)  # the view holds its owner
        thing = T.PieTestThing(1)
        moved, deleted = thing.part(), thing.part()
        thing.move_parts()
        with self.assertRaisesRegex(ValueError, "Invalid PieTestPart object"):
            moved.value()
        fresh = thing.part()
        self.assertEqual(fresh.value(), 1)
        thing.delete()
        for view in (deleted, fresh):
            with self.assertRaisesRegex(ValueError, "Invalid PieTestPart object"):
                view.value()

    def test_take_over(self):
        receiver, given = T.PieTestThing(0), T.PieTestThing(5)
        view = given.part()
        self.assertEqual(receiver.absorb(given), 5)
        with self.assertRaisesRegex(ValueError, "Invalid PieTestThing object"):
            given.value()
        with self.assertRaisesRegex(ValueError, "Invalid PieTestPart object"):
            view.value()
        with self.assertRaisesRegex(ValueError, "Invalid PieTestThing object"):
            receiver.absorb(given)  # empty now

    def test_failed_call_takes_nothing(self):
        receiver, given = T.PieTestThing(0), T.PieTestThing(5)
        with self.assertRaises(TypeError):
            receiver.absorb_two(given, "not an int")
        self.assertEqual(given.value(), 5)
        with self.assertRaisesRegex(TypeError, "Expected PieTestThing for argument 'other' at "
                                               "position 0, got plpie_test.PieTestOther"):
            receiver.absorb(T.PieTestOther())

    def test_constructor_rerun_replaces(self):
        thing = T.PieTestThing(1)
        view = thing.part()
        thing.__init__(2)
        self.assertEqual(thing.value(), 2)
        with self.assertRaisesRegex(ValueError, "Invalid PieTestPart object"):
            view.value()

    def test_borrowed_object_is_no_take_over(self):
        receiver, owner = T.PieTestThing(0), T.PieTestThing(3)
        borrowed = owner.borrow()
        self.assertEqual(receiver.peek(borrowed), 3)
        with self.assertRaisesRegex(TypeError, "^Expected an owned PieTestThing for argument "
                                               "'other' at position 0$"):
            receiver.absorb(borrowed)
        self.assertEqual(owner.value(), 3)
        borrowed.delete()  # a borrowed wrapper destroys nothing
        self.assertEqual(owner.value(), 3)


class EnumRecordTest(unittest.TestCase):
    def test_enumeration(self):
        self.assertEqual(T.TestMode.FIRST, 1)
        self.assertIs(T.TestMode.ALIAS, T.TestMode.FIRST)
        self.assertEqual(T.TestMode.__module__, "plpie_test")
        self.assertEqual(T.TestMode.__doc__, "Test mode")
        self.assertEqual(T.TestMode.FIRST.__doc__, "the first mode")
        self.assertEqual(T.takes_mode(T.TestMode.SECOND), 2)

    def test_record(self):
        r = T.make_record("Berlin", 10, None)
        self.assertEqual(repr(r), "TestRecord(string='Berlin', info=10, extra=None)")
        with self.assertRaises(AttributeError):
            r.info = 3
        with self.assertRaises(AttributeError):
            T.TestRecord().info  # made by Python: every member unset
        self.assertEqual(type(r).string.__doc__, "The text")
        with self.assertRaisesRegex(RuntimeError, "^Function returned no object(: |$)") as caught:
            T.record_wrong_count()
        self.assertEqual(str(caught.exception.__cause__),
                         "plpie_test.TestRecord: got 1 values (expected 3 members)")
        with self.assertRaisesRegex(ValueError, "^PieClass must have at least one member$"):
            T.empty_record_class()

    def test_subclass_and_cycles_are_collected(self):
        class Sub(T.TestRecord):
            pass
        s = Sub()
        del s

        class Holder:
            pass
        holder = Holder()
        record = T.make_record("x", 1, holder)
        holder.record = record
        gone = weakref.ref(holder)
        del holder, record
        gc.collect()
        self.assertIsNone(gone())


if __name__ == "__main__":
    unittest.main()
