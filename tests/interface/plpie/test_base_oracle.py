"""The central check of the record bases: seeded plans built through dast.DastBase and straight on
the kernel (kernel_oracle) answer alike: getters, records, field strings, method bytes and the
recalls of seeded misspellings, also after the Python base was saved and read back in every
load mode."""
import os
import random
import tempfile
import unittest

from plpie import dast
from fixtures import build, field, oracle_fields, persons_plan, three_plan
from oracle import Oracle

C = dast.CallMode
PAIRS = [["anna", "bert"], ["bert", "anna"], ["same", "same"], ["", "z"], ["Zed", "abe"]]


def misspell(rng, word):
    """`word` with one or two random edits (never the empty string)."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    w = list(word)
    for _ in range(rng.randint(1, 2)):
        op = rng.randrange(3)
        at = rng.randrange(len(w) + (op == 1))
        if op == 0 and len(w) > 1:
            del w[at]
        elif op == 1:
            w.insert(at, rng.choice(letters))
        else:
            w[at % len(w)] = rng.choice(letters)
    return "".join(w) or word


def python_view(base):
    """What the Python getters answer, in the oracle's view form (no records, no recalls)."""
    fields = []
    for f in range(base.get_num_fields()):
        try:
            name = base.get_field_name(f)
        except RuntimeError:
            name = None
        if name is not None and base.get_field_index(name) != f:
            raise AssertionError("get_field_index(%r) is not %d" % (name, f))
        fields.append(dict(name=name, type=base.get_field_type(f),
                           unique=base.get_field_num_unique(f),
                           latelink=base.get_latelink_field(name) if name else -1,
                           index_size=base.field_index_size(f),
                           collation=[base.compare_collation(f, a, b) for a, b in PAIRS]))
    return dict(num_records=base.get_num_records(), num_fields=base.get_num_fields(),
                sort=base.get_sort(), presort=base.get_preSort(), encoding=base.get_encoding(),
                to_block_id=base.get_to_block_id(), fields=fields)


def tsv_lines(base, folder):
    out = os.path.join(folder, "dump.tsv")
    base.tsv_base_dump(out)
    with open(out, encoding="utf-8") as f:
        return f.read().split("\n")


class BaseOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def queries(self, rng, plan, records):
        """Seeded misspellings (and the exact values) of every text field, in three modes."""
        out = []
        for f, entry in enumerate(plan["fields"]):
            if entry["preset"] not in ("ident", "term", "phrase"):
                continue
            for record in rng.sample(records, min(6, len(records))):
                value = record[f].replace(",", " ").replace(";", " ").split(" ")[0]
                out.append([f, value, int(C.EXACT)])
                out.append([f, misspell(rng, value), int(C.APPROX)])
                out.append([f, value[:max(1, len(value) - 2)], int(C.COMPLETE)])
        return out

    def check_plan(self, plan, folder, rng):
        base, base_file, access = build(plan, folder)
        with open(plan["tsv"], encoding="utf-8") as f:
            rows = [line.split("\t") for line in f.read().split("\n") if line]
        request = dict(dir=os.path.join(folder, "kernel"), tsv=plan["tsv"],
                       fields=oracle_fields(plan), pairs=PAIRS,
                       queries=self.queries(rng, plan, rows))
        os.makedirs(request["dir"])
        for mode in range(4):
            with self.subTest(mode=mode):
                request["loaded"] = dict(base=base_file, access=access, mode=mode)
                answer = self.oracle.ask("base_plan", **request)
                built, loaded = answer["built"], answer["loaded"]
                mine = python_view(base)
                for key, value in mine.items():
                    if key != "fields":
                        self.assertEqual(value, built[key], key)
                for got, want in zip(mine["fields"], built["fields"]):
                    self.assertEqual(got, {k: want[k] for k in got}, want["name"])
                # The base Python saved, read back by the kernel, answers as the kernel's own.
                self.assertEqual(loaded["records"], built["records"])
                self.assertEqual(loaded["recalls"], built["recalls"])
                self.assertEqual([f["method_digest"] for f in loaded["fields"]],
                                 [f["method_digest"] for f in built["fields"]])
                # Read back through Python in the same mode, it answers alike.
                again = dast.DastBase([f["name"] for f in plan["fields"]],
                                      filename=os.path.join(folder, "base"), access_dir=folder)
                self.assertGreaterEqual(again.load(base_file, mode), 0)
                for name, path in access.items():
                    self.assertGreaterEqual(again.load_field_access(name, path, mode), 0)
                self.assertEqual(python_view(again), mine)
                lines = tsv_lines(again, folder)
                self.assertEqual(lines[0], "\t".join(f["name"] for f in plan["fields"]))
                self.assertEqual([l.split("\t") for l in lines[1:-1]], built["records"])
                self.assertEqual(lines[-1], "")
        # Every query found something for the exact values: the comparison is not empty.
        self.assertTrue(any(answer["built"]["recalls"]))
        return answer

    def test_ready_made_methods_carry_their_option_texts(self):
        """All five methods through Python and with the texts written out on the kernel: the
        saved methods are the same bytes; one option given differently shows in them."""
        with tempfile.TemporaryDirectory() as folder:
            tsv = os.path.join(folder, "five.tsv")
            with open(tsv, "w", encoding="utf-8") as f:
                f.write("anna\tberlin\tnew york\t10115\t1.5\nbert\tparis\tsan jose\t75001\t-2\n")
            fields = [field("name", "ident", max_edit=3), field("city", "term"),
                      field("street", "phrase", separators=",;"), field("zip", "integer"),
                      field("amount", "double")]
            plan = dict(tsv=tsv, fields=fields)
            base, base_file, access = build(plan, folder)
            request = dict(tsv=tsv, pairs=[], queries=[],
                           loaded=dict(base=base_file, access=access, mode=0))
            digests = {}
            for name, max_edit, separators in [("same", 3, ",;"), ("edit", 2, ",;"),
                                               ("seps", 3, ",")]:
                planted = [dict(f) for f in fields]
                planted[0]["max_edit"] = max_edit
                planted[2]["separators"] = separators
                request["dir"] = os.path.join(folder, name)
                os.makedirs(request["dir"])
                request["fields"] = oracle_fields(dict(fields=planted))
                answer = self.oracle.ask("base_plan", **request)
                digests[name] = [f["method_digest"] for f in answer["built"]["fields"]]
                mine = [f["method_digest"] for f in answer["loaded"]["fields"]]
            self.assertTrue(all(digests["same"]))
            self.assertEqual(mine, digests["same"])
            self.assertNotEqual(mine[0], digests["edit"][0])
            self.assertEqual(mine[1:], digests["edit"][1:])
            self.assertNotEqual(mine[2], digests["seps"][2])

    def test_detectors_are_taken_over_once(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "det.bin")
            self.assertGreaterEqual(self.oracle.ask("base_detector_file", dir=folder, path=path,
                                                    type=2)["dumped"], 0)
            base = dast.DastBase(["a", "b"], access_dir=folder)
            base.load(path)
            self.assertEqual(base.get_detector_index("det"), 0)
            self.assertEqual(base.get_detector_bin_name(0), os.path.join(folder, "det.det.bin"))
            detector = dast.DastResource.get_regex_detector(["[0-9]+"], [0], [None])
            self.assertEqual(base.configure_detector(0, detector), 0)
            with self.assertRaisesRegex(ValueError, "holds nothing"):
                base.configure_detector(0, detector)
            with self.assertRaisesRegex(RuntimeError, "error code -1"):
                base.configure_detector(1, dast.DastResource.get_regex_detector(["x"], [0], [None]))
            method = dast.DastBaseMethod.create_base_method("edit")
            self.assertEqual(base.configure_meth_detector(0, method), 0)
            with self.assertRaisesRegex(ValueError, "Invalid DastBaseMethod object"):
                method.configure_recall_options("-min_value 1")
            with self.assertRaisesRegex(ValueError, "holds nothing"):
                base.configure_meth_detector(0, method)

    def test_three_records_round_trip(self):
        with tempfile.TemporaryDirectory() as folder:
            answer = self.check_plan(three_plan(folder), folder, random.Random(3))
            self.assertEqual(answer["built"]["num_records"], 4)
            self.assertEqual(answer["built"]["records"],
                             [["Alice", "Berlin"], ["Bob", "Paris"], ["Carol", "Rome"]])

    def test_generated_persons(self):
        for seed in (1000, 1001):
            with self.subTest(seed=seed), tempfile.TemporaryDirectory() as folder:
                answer = self.check_plan(persons_plan(folder, seed), folder, random.Random(seed))
                self.assertEqual(answer["built"]["num_records"], 1001)


if __name__ == "__main__":
    unittest.main()
