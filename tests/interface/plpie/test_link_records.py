"""The record linkage example's own pieces (examples/python/link_records.py): letters beyond
ASCII are tokens of its map, shards are shares of the data file's lines, and the link minimum
follows the strangers' best answers."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "examples", "python"))

import link_records as lr  # noqa: E402

ROWS = ["jürgen\tmüller\thauptstraße\tköln\t12",
        "jrgen\tmller\thauptstrae\tkln\t12",
        "jurgen\tmuller\thauptstrasse\tkoln\t12",
        "anna\tschmidt\tbahnhofweg\tberlin\t7",
        "Ørjan\tÅsen\tstorgata\ttromsø\t3",
        "zoë\tbrontë\tmain street\tlondon\t9"]


class LinkRecordsExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.data = os.path.join(cls.folder.name, "base.tsv")
        with open(cls.data, "w", encoding="utf-8") as f:
            f.write("\n".join(ROWS) + "\n")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_letter_of_the_data_is_a_token(self):
        self.assertEqual(lr.alphabet(self.data), "ßåëöøü")
        folder = os.path.join(self.folder.name, "letters")
        lr.build(folder, self.data)
        linker = lr.Linker(folder, 5)
        try:
            session = linker.session("plus")
            for query, line in ((ROWS[0], 1), (ROWS[1], 2), (ROWS[4], 5), (ROWS[5], 6),
                                ("JÜRGEN\tMÜLLER\tHAUPTSTRASSE\tKÖLN\t12", None)):
                answer = session.search(query.split("\t"))
                self.assertTrue(answer, query)
                if line is None:
                    # Capitals fold onto their small letters: the umlauted record comes first.
                    self.assertEqual(answer[0][0], 1, answer)
                    continue
                self.assertEqual(answer[0][0], line, query)
                self.assertEqual(answer[0][2], [255] * len(lr.FIELDS), query)
                # No other record is the same in every field: no letter was dropped.
                for record, _, fields in answer[1:]:
                    self.assertNotEqual(fields, [255] * len(lr.FIELDS), (query, record))
            session.close()
        finally:
            linker.close()

    def test_shards_are_shares_of_the_lines(self):
        for shards in (1, 2, 4):
            total = 0
            for shard in range(shards):
                folder = os.path.join(self.folder.name, "s%d-%d" % (shards, shard))
                first = lr.build(folder, self.data, shard, shards, letters=lr.alphabet(self.data))
                self.assertEqual(first, lr.share(len(ROWS), shard, shards)[0])
                linker = lr.Linker(folder, 5)
                records = linker.base.get_num_records() - 1
                linker.close()
                self.assertEqual(records, len(range(*lr.share(len(ROWS), shard, shards))))
                total += records
            self.assertEqual(total, len(ROWS))

    def test_minimum_above_the_strangers_best(self):
        def answers(*best):
            return [[(1, q, [])] if q is not None else [] for q in best]
        cases = [(answers(*range(200)), 200, 200),  # 99.5 % of 200 at or below 199
                 (answers(None, None, None), 0, 0),  # no stranger answered: any answer links
                 (answers(*([255] * 10)), 255, 10)]
        for given, minimum, answered in cases:
            self.assertEqual(lr.minimum_above(given), (minimum, answered))
        self.assertEqual(len(lr.strangers([r.split("\t") for r in ROWS], 7)), 7)


if __name__ == "__main__":
    unittest.main()
