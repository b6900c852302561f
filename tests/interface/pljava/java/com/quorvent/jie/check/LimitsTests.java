package com.quorvent.jie.check;

import com.quorvent.jie.DastResult;
import com.quorvent.jie.TeraAuto;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import com.quorvent.jie.TeraWords;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;

/**
 * Limit values at the face's door, as one table: the int range's ends, -1, empty strings,
 * U+0000, lone surrogates and closed objects. Each row either answers, or raises
 * IllegalArgumentException / NullPointerException naming the argument, before the kernel sees
 * the value; none may take the VM down or change the object it was refused on.
 */
public final class LimitsTests {
  private LimitsTests() {}

  private static final int MAX = Integer.MAX_VALUE;
  private static final int MIN = Integer.MIN_VALUE;

  /** The session result's counts and places: 2^31-1 on 8 suggestions overflowed the kernel. */
  static void resultCounts() {
    DastResult r = new DastResult(3);
    {
      Check.eq("8 suggestions", 8, r.addSuggs(8, 0));
      Object[][] rows = {
          {"addSuggs(MAX, 2)", "DastResult.addSuggs: num: 2147483647 is outside 0..16777216",
              (Check.Call) () -> r.addSuggs(MAX, 2)},
          {"addSuggs(2, MAX)",
              "DastResult.addSuggs: position: 2147483647 is outside -1..16777216",
              (Check.Call) () -> r.addSuggs(2, MAX)},
          {"addSuggs(MIN, 0)", "DastResult.addSuggs: num: -2147483648 is outside 0..16777216",
              (Check.Call) () -> r.addSuggs(MIN, 0)},
          {"addSuggs(1, -2)", "DastResult.addSuggs: position: -2 is outside -1..16777216",
              (Check.Call) () -> r.addSuggs(1, -2)},
          {"addSuggs(2^24 + 1, 0)", "DastResult.addSuggs: num: 16777217 is outside 0..16777216",
              (Check.Call) () -> r.addSuggs((1 << 24) + 1, 0)},
          {"addCands(0, MAX)", "DastResult.addCands: num: 2147483647 is outside 0..16777216",
              (Check.Call) () -> r.addCands(0, MAX)},
          {"addFocusCands(MAX)",
              "DastResult.addFocusCands: num: 2147483647 is outside 0..16777216",
              (Check.Call) () -> r.addFocusCands(MAX)},
      };
      for (Object[] row : rows) {
        Check.throwsIae((String) row[0], (String) row[1], (Check.Call) row[2]);
      }
      Check.eq("refusals leave the suggestions", 8, r.getNumSuggs());
      Check.eq("and the candidates", 0, r.getNumAltsField(0));
      Check.eq("addSuggs(1, -1) appends", 9, r.addSuggs(1, -1));
      r.close();
      Check.throwsClosed("addSuggs on a closed result", "DastResult", () -> r.addSuggs(MAX, 2));
      Check.throwsClosed("getNumSuggs on a closed result", "DastResult", r::getNumSuggs);
    }
  }

  /** Every int of a scan at both ends of the range: an answer or a refusal, never a crash. */
  static void scanInts(TeraMap map) {
    try (TeraAuto auto = TeraAuto.fromStringArray(
        new String[] {"berlin", "bern", "nach", "fahren"}, map, null, null)) {
      int[] base = {0, 0, 10, 255, 1};
      for (int k = 0; k < base.length; k++) {
        for (int limit : new int[] {MAX, MIN, -1}) {
          int[] a = base.clone();
          a[k] = limit;
          String label = "scan with argument " + k + " at " + limit;
          try {
            auto.scan("nach berlin fahren", a[0], a[1], a[2], a[3], a[4], null).close();
            Check.yes(label, true);
          } catch (IllegalArgumentException e) {
            Check.eq(label, k == 4 ? "TeraAuto.scan: maxEdit: " + limit + " is outside 0..255"
                : null, e.getMessage());
          } catch (com.quorvent.jie.JieException e) {
            Check.yes(label + ": " + e.getMessage(), e.getMessage().startsWith("TeraAuto.scan: "));
          }
        }
      }
    }
  }

  /** The longest entry an index keeps sizes its per-length tables: refused past 2^16. */
  static void entryLength(TeraMap map, File dir) throws IOException {
    File list = new File(dir, "list.txt");
    Files.write(list.toPath(), "1\tberlin\n2\tbern\n".getBytes("UTF-8"));
    try (TeraEdit edit = new TeraEdit(map)) {
      Check.throwsIae("make maxLength MAX",
          "TeraEdit.make: maxLength: 2147483647 is outside 0..65536",
          () -> edit.make(list.getPath(), map, null, 0, 0, 16, MAX, 0));
      Check.throwsIae("make maxLength -1", "TeraEdit.make: maxLength: -1 is outside 0..65536",
          () -> edit.make(list.getPath(), map, null, 0, 0, 16, -1, 0));
      Check.eq("the refused makes left it empty", 0, edit.getNumEntries());
      edit.make(list.getPath(), map, null, 0, 0, 16, 0, 0);
      Check.yes("make maxLength 0 builds", edit.getNumEntries() > 0);
    }
  }

  /** Strings cross whole or are refused with the index of the unit that cannot cross. */
  static void strings(TeraMap map) {
    try (TeraEdit edit = TeraEdit.fromStringArray(
        new String[] {"berlin", "b\u00e9rn", "\ud83d\ude00x"}, map, null, null)) {
      Object[][] refused = {
          {"a\u0000b", "U+0000 at index 1"},
          {"\u0000", "U+0000 at index 0"},
          {"ber\ud800", "a lone high surrogate at index 3"},
          {"\ud800\ud800\udc00", "a lone high surrogate at index 0"},
          {"x\udc00", "a lone low surrogate at index 1"},
          {"x".repeat(400) + "\u0000", "U+0000 at index 400"},
          {"x".repeat(400) + "\udfff", "a lone low surrogate at index 400"},
      };
      for (Object[] row : refused) {
        String text = (String) row[0];
        Check.throwsIae("recall refuses " + row[1],
            "TeraEdit.recall: a string holds " + row[1],
            () -> edit.recall(text, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0,
                10, 0, 0, 255, 0, null, null));
        Check.throwsIae("an array element refuses " + row[1],
            "TeraWords.createInstance: a string holds " + row[1],
            () -> new TeraWords(new String[] {"ok", text}, map, false).close());
      }
      // A pair crosses as one code point and comes back the same.
      try (DastResult r = new DastResult(1)) {
        String pair = "\ud83d\ude00x\u00e9";
        r.setReason(pair);
        Check.eq("a surrogate pair crosses whole", pair, r.getReason());
        Check.throwsIae("setReason refuses U+0000",
            "DastResult.setReason: a string holds U+0000 at index 1", () -> r.setReason("a\u0000"));
        Check.eq("and the reason stays", pair, r.getReason());
      }
      try (TeraResult r = edit.recall("", 0, TeraEval.Algo.LEVENSHTEIN,
          TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 255, 0, null, null)) {
        Check.yes("the empty string is a question like any", r != null);
      } catch (com.quorvent.jie.JieException e) {
        Check.yes("the empty string: " + e.getMessage(), e.getMessage().startsWith("TeraEdit."));
      }
    }
  }

  /** Big arrays: a null element is named before anything is built; a million words build. */
  static void bigInputs(TeraMap map) {
    Check.throwsNpe("a million nulls: the first is named", "queries[0]",
        () -> new TeraWords(new String[1_000_000], map, false));
    String[] gap = new String[1_000_000];
    java.util.Arrays.fill(gap, "ab");
    gap[999_999] = null;
    Check.throwsNpe("the last of a million null", "queries[999999]",
        () -> new TeraWords(gap, map, false));
    String[] many = new String[1_000_000];
    for (int i = 0; i < many.length; i++) many[i] = "w" + Integer.toString(i, 26);
    try (TeraWords words = new TeraWords(many, map, false)) {
      Check.yes("a million words build", words != null);
    }
  }

  public static void main(String[] args) throws IOException {
    File dir = Files.createTempDirectory("jie_limits").toFile();
    try (TeraMap map = EditTests.map()) {
      resultCounts();
      scanInts(map);
      entryLength(map, dir);
      strings(map);
      bigInputs(map);
    }
    Check.finish();
  }
}
