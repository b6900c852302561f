package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraStandardQuery;
import com.quorvent.jie.TeraTransform;
import java.util.List;
import java.util.Random;

/**
 * The scoring vocabulary from Java: the names of modes and models and their lookups against the
 * kernel's tables, the reason codes, transforms and standard queries against the same kernel
 * calls made directly, and who keeps whose kernel object.
 */
public final class EvalTests {
  private EvalTests() {}

  static void names() {
    Check.eq("getModeName 1", "LEVENSHTEIN", TeraEval.getModeName(1));
    Check.eq("getModeName 21", "SCAN", TeraEval.getModeName(21));
    Check.eq("getModelName 9", "UNION", TeraEval.getModelName(9));
    int[] outsideModels = {-1, 21, Integer.MIN_VALUE, Integer.MAX_VALUE};
    for (int model : outsideModels) {
      Check.throwsRt("getModelName " + model, "TeraEval.getModelName: No string returned",
          () -> TeraEval.getModelName(model));
    }
    int[] outsideModes = {22, -5, -1, Integer.MAX_VALUE};
    for (int mode : outsideModes) {
      Check.throwsRt("getModeName " + mode, "TeraEval.getModeName: No string returned",
          () -> TeraEval.getModeName(mode));
    }
    Check.eq("getEnumModel union", 9, TeraEval.getEnumModel("union"));
    Check.noPendingException("getEnumModel of the empty name",
        () -> Check.eq("... is -1", -1, TeraEval.getEnumModel("")));
    Check.noPendingException("getEnumModel of no model",
        () -> Check.eq("... is -1", -1, TeraEval.getEnumModel("nomodel")));
    Check.throwsNpe("getEnumModel null", "str_model", () -> TeraEval.getEnumModel(null));
    Check.throwsNpe("getEnumMode null", "str_algo", () -> TeraEval.getEnumMode(null));
    Check.throwsNpe("getDefaultModel null", "str_algo", () -> TeraEval.getDefaultModel(null));
    Check.eq("getEnumMode exact", 0, TeraEval.getEnumMode("exact"));
    Check.eq("checkFlags", 1, TeraEval.checkFlags());

    // An unknown mode: LEVENSHTEIN, after the kernel's warning on the default reporter.
    MapTests.Lines lines = new MapTests.Lines();
    try (AceReporter reporter = AceReporter.factory(lines, false)) {
      reporter.setAsDefault();
      lines.lines.clear();
      Check.eq("getEnumMode of no mode", 1, TeraEval.getEnumMode("nomode"));
      Check.eq("... with the kernel's warning",
          List.of("No such mode: 'nomode' taking default levenshtein\n"), lines.lines);
      lines.lines.clear();
      Check.eq("getDefaultModel of no mode", 10, TeraEval.getDefaultModel("nomode"));
      Check.eq("... warned too", 1, lines.lines.size());
    }
  }

  // The Java enums against the kernel's tables: every constant's number names it, and the
  // tables hold no name the enums lack.
  static void enumsMatchTheKernel() {
    String[] modes = Direct.names(0);
    Check.eq("one Algo constant per kernel mode", modes.length, TeraEval.Algo.values().length);
    for (TeraEval.Algo algo : TeraEval.Algo.values()) {
      Check.eq("Algo " + algo + " is the kernel's name of its number", modes[algo.cEnum],
          algo.name());
      Check.eq("getModeName of Algo " + algo, algo.name(), TeraEval.getModeName(algo.cEnum));
      Check.eq("getEnumMode of Algo " + algo, algo.cEnum, TeraEval.getEnumMode(algo.name()));
    }
    String[] models = Direct.names(1);
    Check.eq("one Model constant per kernel model", models.length,
        TeraEval.Model.values().length);
    for (TeraEval.Model model : TeraEval.Model.values()) {
      Check.eq("Model " + model + " is the kernel's name of its number", models[model.cEnum],
          model.name());
      Check.eq("getModelName of Model " + model, model.name(),
          TeraEval.getModelName(model.cEnum));
      Check.eq("getEnumModel of Model " + model, model.cEnum,
          TeraEval.getEnumModel(model.name().toLowerCase()));
    }
  }

  static void reasons() {
    record Row(int reason, char code, boolean expected) {}
    Row[] rows = {
      new Row(0, 'p', true), new Row(7, 'a', true), new Row(0, 'P', false),
      new Row(1, 'P', true), new Row(3, 'S', true), new Row(8, '\0', true),
      new Row(9, '\0', true), new Row(9, 'x', false), new Row(-1, '\0', true),
      new Row(-1, 'p', false), new Row(8, 'a', false),
      // only the low 8 bits of the code count
      new Row(0, (char) 0x170, true), new Row(9, (char) 0x100, true),
    };
    for (Row row : rows) {
      Check.eq("checkReason " + row.reason + " " + (int) row.code, row.expected,
          TeraEval.checkReason(row.reason, row.code));
    }
  }

  static void transforms() {
    Check.throwsRt("factory of the empty description", "TeraTransform.factory: No object returned",
        () -> TeraTransform.factory(""));
    Check.throwsRt("factory of no transform", "TeraTransform.factory: No object returned",
        () -> TeraTransform.factory("NO_SUCH_TRANSFORM"));
    Check.throwsNpe("factory null", "description", () -> TeraTransform.factory(null));
    String[] descriptions = {
      "TRIM_ALL", "TRIM_LEFT", "TRIM_RIGHT", "USE_PREFIX_3", "DEL_PREFIX_3", "FIRST_CHAR",
      "FIRST_WORD", "DEL_FIRST", "TAB2SPACE", "PIPE2BROKEN", "ADD_ELLIPSIS", "REMOVE_ELLIPSIS",
      "EMPTY_STR", "FIRST_WORD<TRIM_ALL", "USE_PREFIX_3<TRIM_LEFT", "FIRST_CHAR<DEL_FIRST",
    };
    String[] fixed = {"  Hello World  ", "", "\tab|cd\t", "x", "Grüße aus Köln ...", "a  b  c"};
    Random rng = new Random(11);
    String alphabet = " \tab|.é\u00e4\u4e2dxyz";
    for (String description : descriptions) {
      try (TeraTransform t = TeraTransform.factory(description)) {
        for (int i = 0; i < fixed.length + 20; i++) {
          String text;
          if (i < fixed.length) {
            text = fixed[i];
          } else {
            StringBuilder b = new StringBuilder();
            for (int k = rng.nextInt(12); k > 0; k--) {
              b.append(alphabet.charAt(rng.nextInt(alphabet.length())));
            }
            text = b.toString();
          }
          String[] direct = Direct.transform(description, text);
          String label = description + " on '" + text + "'";
          Check.eq(label, direct[0], t.code(text));
          if (direct[1].equals("-1")) {
            // No number for the text: the frame's result check raises.
            Check.throwsRt(label + " eval", "TeraTransform.eval: Negative value returned",
                () -> t.eval(text));
          } else {
            Check.eq(label + " eval", direct[1], String.valueOf(t.eval(text)));
          }
        }
        Check.throwsNpe(description + " code null", "query", () -> t.code(null));
        Check.throwsNpe(description + " eval null", "query", () -> t.eval(null));
      }
    }
    TeraTransform gone = TeraTransform.factory("TRIM_ALL");
    gone.destroy(true);
    Check.throwsClosed("code on a destroyed transform", "TeraTransform", () -> gone.code("x"));
  }

  static void queries() {
    TeraMap map = MapTests.lowerMap();
    try (TeraStandardQuery q = new TeraStandardQuery("meier", TeraEval.Algo.LEVENSHTEIN,
        TeraEval.Model.MAXIMUM, map, 0)) {
      Check.eq("compare meier", 255, q.compare("meier"));
      int maier = q.compare("maier");
      Check.yes("compare maier below 255", maier < 255);
      Check.eq("compare maier as the kernel's query",
          Direct.query("meier", 1, 10, map, 0, "maier"),
          new String[] {String.valueOf(maier), q.display("maier")});
      Check.throwsNpe("compare null", "reference", () -> q.compare(null));
      Check.throwsNpe("display null", "reference", () -> q.display(null));
    }
    Check.throwsNpe("query null", "query", () -> new TeraStandardQuery(null,
        TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, map, 0));
    Check.throwsNpe("mode null", "mode",
        () -> new TeraStandardQuery("x", null, TeraEval.Model.MAXIMUM, map, 0));
    Check.throwsNpe("model null", "model",
        () -> new TeraStandardQuery("x", TeraEval.Algo.LEVENSHTEIN, null, map, 0));
    Check.throwsNpe("query first when all are null", "query",
        () -> new TeraStandardQuery(null, null, null, null, 0));

    // Every mode and model, with and without a map, on seeded words, as the kernel answers.
    Random rng = new Random(5);
    String[] words = {"meier", "maier", "Meyer", "mei*", "schmidt", "smith", "", "ab|cd", "a b",
        "Müller", "mueller", "x"};
    for (TeraEval.Algo algo : TeraEval.Algo.values()) {
      for (TeraEval.Model model : TeraEval.Model.values()) {
        String query = words[rng.nextInt(words.length)];
        String reference = words[rng.nextInt(words.length)];
        int options = rng.nextInt(32);
        TeraMap on = rng.nextBoolean() ? map : null;
        try (TeraStandardQuery q = new TeraStandardQuery(query, algo, model, on, options)) {
          String label = algo + "/" + model + " " + query + " ~ " + reference + " opt " + options;
          String[] direct =
              Direct.query(query, algo.cEnum, model.cEnum, on, options, reference);
          if (direct[0].startsWith("-")) {
            // A failed token level: the frame's result check raises.
            Check.throwsRt(label, "TeraStandardQuery.compare: Negative value returned",
                () -> q.compare(reference));
          } else {
            Check.eq(label, direct[0], String.valueOf(q.compare(reference)));
          }
          Check.eq(label + " display", direct[1], q.display(reference));
        }
      }
    }

    // The query keeps its map: the map's object may go first.
    int owned = MapTests.owned();
    TeraMap first = MapTests.lowerMap();
    TeraStandardQuery kept = new TeraStandardQuery("abc", TeraEval.Algo.LEVENSHTEIN,
        TeraEval.Model.MAXIMUM, first, 0);
    int before = kept.compare("ABD");
    first.destroy(true);
    Check.eq("a query outlives its map's object", before, kept.compare("ABD"));
    kept.destroy(true);
    Check.eq("... and frees both with itself", owned, MapTests.owned());
    Check.throwsClosed("compare on a destroyed query", "TeraStandardQuery", () -> kept.compare("x"));
    map.destroy(true);
  }

  public static void main(String[] args) {
    int live = MapTests.live();
    names();
    enumsMatchTheKernel();
    reasons();
    transforms();
    queries();
    JieUtils.deleteCppGarbage();
    Check.eq("every wrapper made here is gone", live, MapTests.live());
    Check.finish();
  }
}
