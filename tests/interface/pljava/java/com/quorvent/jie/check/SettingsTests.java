package com.quorvent.jie.check;

import com.quorvent.jie.DastParallelResource;
import com.quorvent.jie.DastResource;
import com.quorvent.jie.DastSession.Mode;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval.Algo;
import com.quorvent.jie.TeraEval.Model;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import java.util.Arrays;
import java.util.Random;
import java.util.function.Function;
import java.util.function.IntSupplier;

/**
 * The process-wide settings from Java against the kernel's own setters: for every setter, seeded
 * values inside and outside the ranges given once through the face and once straight to the
 * kernel, each from the same snapshot, must leave the same kernel values (read back by the
 * test library and through the face's getters) and give the same answers; a recall that reads
 * the settings answers alike after both. Then the cases one by one. Every group starts from a
 * snapshot and puts the process back to it.
 */
public final class SettingsTests {
  private SettingsTests() {}

  /** How the face answers the kernel's value. */
  enum Form {
    /** The value; a negative one raises. */
    CHECKED,
    /** 0; a negative value raises. */
    DONE,
    /** The value, never raising. */
    VALUE
  }

  /** A setter through the face. */
  interface Call {
    int run(Args x);
  }

  /** The arguments of one setter call. */
  record Args(int a, int b, int c, String s, Mode mode) {
    @Override
    public String toString() {
      return "(" + a + ", " + b + ", " + c + ", " + s + ", " + mode + ")";
    }
  }

  /** A setter: the face's call, the kernel's setter number and the seeded arguments. */
  record Setter(String cls, String method, int which, Form form, Call java,
      Function<Random, Args> draw) {}

  static int pick(Random rng, int[] edges, int low, int high) {
    return rng.nextInt(3) == 0 ? low + rng.nextInt(high - low + 1)
        : edges[rng.nextInt(edges.length)];
  }

  static Args ints(int a, int b, int c) {
    return new Args(a, b, c, null, null);
  }

  static Args text(String s) {
    return new Args(0, 0, 0, s, null);
  }

  static final String[] DATES = {"2013-02-29", "2020-01-01", "", "bogus", "1999-12-31",
      "2013-04-31", "13-05-01", "2024-13-01"};
  static final String[][] CUSTOM = {
    {"setCustomVote", "-stop_threshold", "3"},
    {"setCustomDate", "-switch_penalty", "5"},
    {"setCustomSwitch", "-pattern_min_value", "12"},
    {"setCustomPrune", "-weight", "40"},
    {"setCustomDouble", "-min_int_place", "2"},
    {"setCustomFlags", "-full_cands", ""},
    {"setCustomPremise", "-parity_fault", "12"},
  };

  static int custom(int type, Mode mode, String text) {
    switch (type) {
      case 0: return DastResource.setCustomVote(mode, text);
      case 1: return DastResource.setCustomDate(mode, text);
      case 2: return DastResource.setCustomSwitch(mode, text);
      case 3: return DastResource.setCustomPrune(mode, text);
      case 4: return DastResource.setCustomDouble(mode, text);
      case 5: return DastResource.setCustomFlags(mode, text);
      default: return DastResource.setCustomPremise(mode, text);
    }
  }

  static Setter[] setters() {
    int[] levels = {-1, 0, 5, 9, 10, 11};
    int[] parts = {-3, -1, 0, 1, 2, 64, 65, 100};
    Setter[] fixed = {
      new Setter("DastResource", "setBiasBaseModel", 0, Form.DONE,
          x -> DastResource.setBiasBaseModel(Model.valueOf(x.s())),
          r -> text(Model.values()[r.nextInt(Model.values().length)].name())),
      new Setter("DastResource", "setVarModel", 1, Form.DONE,
          x -> DastResource.setVarModel(Model.valueOf(x.s())),
          r -> text(Model.values()[r.nextInt(Model.values().length)].name())),
      new Setter("DastResource", "setGeoDetectHalfDist", 2, Form.CHECKED,
          x -> DastResource.setGeoDetectHalfDist(x.a(), x.b()),
          r -> ints(pick(r, levels, -2, 11), pick(r, new int[] {-1, 0, 3, 250}, -5, 1000), 0)),
      new Setter("DastResource", "setGeoDetectHitCircle", 3, Form.CHECKED,
          x -> DastResource.setGeoDetectHitCircle(x.a(), x.b()),
          r -> ints(pick(r, levels, -2, 11), pick(r, new int[] {-1, 0, 3, 250}, -5, 1000), 0)),
      new Setter("DastResource", "setLengthBias", 4, Form.CHECKED,
          x -> DastResource.setLengthBias(x.a(), x.b(), x.c()),
          r -> ints(pick(r, new int[] {-101, -100, -20, 0, 7, 255, 256, 300}, -150, 300),
              pick(r, new int[] {-5, 0, 3, 255, 256}, -5, 260),
              pick(r, new int[] {-1, 0, 5, 256, 300}, -5, 300))),
      new Setter("DastResource", "setRefDate", 5, Form.DONE,
          x -> DastResource.setRefDate(x.s()), r -> text(DATES[r.nextInt(DATES.length)])),
      new Setter("DastResource", "setAliasOverlap", 6, Form.CHECKED,
          x -> DastResource.setAliasOverlap(x.a()),
          r -> ints(pick(r, new int[] {-1, 0, 100, 101}, -5, 110), 0, 0)),
      new Setter("DastResource", "setLogicPlusWeight", 7, Form.VALUE,
          x -> DastResource.setLogicPlusWeight(x.a()),
          r -> ints(pick(r, new int[] {-1, 0, 100, 101, 150}, -5, 110), 0, 0)),
      new Setter("DastResource", "setFieldPessimism", 8, Form.DONE,
          x -> DastResource.setFieldPessimism(x.a(), x.b()),
          r -> ints(pick(r, new int[] {-1, 0, 63, 64}, -2, 66),
              pick(r, new int[] {-1, 0, 100, 101}, -5, 105), 0)),
      new Setter("DastResource", "setDefaultBiggestGroup", 9, Form.VALUE,
          x -> DastResource.setDefaultBiggestGroup(x.a()),
          r -> ints(pick(r, new int[] {-1, 0, 1, 10000}, 0, 20000), 0, 0)),
      new Setter("DastParallelResource", "setNumBuildWorker", 20, Form.CHECKED,
          x -> DastParallelResource.setNumBuildWorker(x.a()),
          r -> ints(pick(r, parts, -5, 70), 0, 0)),
      new Setter("DastParallelResource", "setMultifieldCollectParts", 21, Form.CHECKED,
          x -> DastParallelResource.setMultifieldCollectParts(x.a()),
          r -> ints(pick(r, parts, -5, 70), 0, 0)),
      new Setter("DastParallelResource", "setMultifieldEvalParts", 22, Form.CHECKED,
          x -> DastParallelResource.setMultifieldEvalParts(x.a()),
          r -> ints(pick(r, parts, -5, 70), 0, 0)),
      new Setter("DastParallelResource", "setFlexFormCollectParts", 23, Form.CHECKED,
          x -> DastParallelResource.setFlexFormCollectParts(x.a()),
          r -> ints(pick(r, parts, -5, 70), 0, 0)),
      new Setter("DastParallelResource", "setFlexFormEvalParts", 24, Form.CHECKED,
          x -> DastParallelResource.setFlexFormEvalParts(x.a()),
          r -> ints(pick(r, parts, -5, 70), 0, 0)),
      new Setter("DastParallelResource", "setSingleFieldParallel", 25, Form.CHECKED,
          x -> DastParallelResource.setSingleFieldParallel(x.a()),
          r -> ints(pick(r, new int[] {-1, 0, 1, 2}, -3, 5), 0, 0)),
      new Setter("DastParallelResource", "setFlexRegionParallel", 26, Form.CHECKED,
          x -> DastParallelResource.setFlexRegionParallel(x.a()),
          r -> ints(pick(r, new int[] {-1, 0, 1, 2}, -3, 5), 0, 0)),
      new Setter("JieUtils", "setDefaultNumThreads", 30, Form.CHECKED,
          x -> JieUtils.setDefaultNumThreads(x.a()),
          r -> ints(pick(r, new int[] {-1, 0, 1, 2048, 2049, 5000}, -5, 3000), 0, 0)),
    };
    Setter[] all = Arrays.copyOf(fixed, fixed.length + CUSTOM.length);
    for (int t = 0; t < CUSTOM.length; t++) {
      final int type = t;
      final String option = CUSTOM[t][1];
      all[fixed.length + t] = new Setter("DastResource", CUSTOM[t][0], 10 + t, Form.CHECKED,
          x -> custom(type, x.mode(), x.s()), r -> {
            Mode mode = Mode.values()[r.nextInt(Mode.values().length)];
            int v = pick(r, new int[] {-1, 0, 1, 255, 256}, 0, 300);
            String[] texts = {"", option + " " + v, option + " " + v, option, "-bogus 1"};
            return new Args(mode.cEnum, 0, 0, texts[r.nextInt(texts.length)], mode);
          });
    }
    return all;
  }

  /** The face's answer: the value, or the exception's text. */
  static String outcome(IntSupplier call) {
    try {
      return Integer.toString(call.getAsInt());
    } catch (com.quorvent.jie.JieException e) {
      return "raise " + e.getMessage();
    }
  }

  /** What the face answers for the kernel's value. */
  static String expected(Setter s, int value) {
    if (s.form() != Form.VALUE && value < 0) {
      return "raise " + s.cls() + "." + s.method() + ": Negative value returned";
    }
    return Integer.toString(s.form() == Form.DONE ? 0 : value);
  }

  static String v(IntSupplier read) {
    try {
      int x = read.getAsInt();
      return x < 0 ? "neg" : Integer.toString(x);
    } catch (com.quorvent.jie.JieException e) {
      return e.getMessage().endsWith(": Negative value returned") ? "neg" : "raise";
    }
  }

  /** The values the face's getters read, in the form of Settings.kernelView. */
  static String javaView() {
    StringBuilder out = new StringBuilder();
    out.append("base=").append(DastResource.getBiasBaseModel()).append(" var=")
        .append(DastResource.getVarModel()).append(" overlap=")
        .append(v(DastResource::getAliasOverlap));
    for (int l : new int[] {0, 1, 3, 4, 10, 255, 300}) {
      out.append(" bias").append(l).append('=').append(v(() -> DastResource.getLengthBias(l)));
    }
    out.append(" build=").append(v(DastParallelResource::getNumBuildWorker))
        .append(" mcollect=").append(v(DastParallelResource::getMultifieldCollectParts))
        .append(" meval=").append(v(DastParallelResource::getMultifieldEvalParts))
        .append(" fcollect=").append(v(DastParallelResource::getFlexFormCollectParts))
        .append(" feval=").append(v(DastParallelResource::getFlexFormEvalParts))
        .append(" single=").append(v(DastParallelResource::getSingleFieldParallel))
        .append(" region=").append(v(DastParallelResource::getFlexRegionParallel))
        .append(" threads=").append(v(JieUtils::getDefaultNumThreads));
    return out.toString();
  }

  /** The same kernel values after the face's call and after the kernel's: both from `base`. */
  static void compareStates(String label, int base, Runnable viaJava, Runnable viaKernel) {
    viaJava.run();
    int afterJava = Settings.snapshot();
    String javaView = javaView();
    Settings.restore(base);
    viaKernel.run();
    int afterKernel = Settings.snapshot();
    String kernelView = Settings.kernelView();
    Settings.restore(base);
    if (!Settings.same(afterJava, afterKernel)) {
      Check.fail(label + ": the kernel's values", "face " + Settings.describe(afterJava)
          + "\nkernel " + Settings.describe(afterKernel));
    }
    Check.eq(label + ": the getters read the kernel's values", kernelView, javaView);
  }

  /** The central oracle: every setter on seeded values. */
  static void oracle() {
    Random rng = new Random(183);
    int start = Settings.snapshot();
    int refused = 0;
    int calls = 0;
    for (Setter s : setters()) {
      for (int i = 0; i < 14; i++) {
        Args x = s.draw().apply(rng);
        String label = s.method() + x;
        String[] java = new String[1];
        int[] kernel = new int[1];
        compareStates(label, start, () -> java[0] = outcome(() -> s.java().run(x)),
            () -> kernel[0] = Settings.direct(s.which(), x.a(), x.b(), x.c(), x.s()));
        Check.eq(label + ": the answer", expected(s, kernel[0]), java[0]);
        if (kernel[0] < 0) refused++;
        calls++;
      }
    }
    for (int i = 0; i < 60; i++) {
      int n = pick(rng, new int[] {-1, 0, 3, 9, 10}, -2, 11);
      Algo algo = rng.nextInt(3) == 0 ? null : Algo.values()[rng.nextInt(Algo.values().length)];
      Model model =
          rng.nextInt(2) == 0 ? null : Model.values()[rng.nextInt(Model.values().length)];
      int[] edges = {-2, -1, -1, 0, 50, 255, 256, 300};
      int min = pick(rng, edges, -5, 300);
      int dist = pick(rng, edges, -5, 300);
      int cands = pick(rng, edges, -5, 300);
      int phonetics = pick(rng, new int[] {-1, 0, 1, 2}, -3, 3);
      int transpose = pick(rng, new int[] {-1, 0, 1, 2}, -3, 3);
      String label = "setEditDetect(" + n + ", " + algo + ", " + model + ", " + min + ", " + dist
          + ", " + cands + ", " + phonetics + ", " + transpose + ")";
      Object[] java = new Object[1];
      Object[] kernel = new Object[1];
      compareStates(label, start, () -> {
        try {
          java[0] = DastResource.setEditDetect(n, algo, model, min, dist, cands, phonetics,
              transpose);
        } catch (com.quorvent.jie.JieException e) {
          java[0] = e.getMessage();
        }
      }, () -> kernel[0] = Settings.editDetect(n, algo == null ? null : algo.name(),
          model == null ? null : model.name(), min, dist, cands, phonetics, transpose));
      Check.eq(label + ": the row", kernel[0] == null
          ? "DastResource.setEditDetect: No array returned" : kernel[0], java[0]);
      calls++;
    }
    for (int i = 0; i < 30; i++) {
      int n = pick(rng, new int[] {-1, 0, 2, 9, 10}, -2, 11);
      int half = pick(rng, new int[] {-1, 0, 5, 1000}, -5, 2000);
      int hit = pick(rng, new int[] {-1, 0, 7}, -5, 2000);
      String label = "setGeoDetect(" + n + ", " + half + ", " + hit + ")";
      Object[] java = new Object[1];
      Object[] kernel = new Object[1];
      compareStates(label, start, () -> {
        try {
          java[0] = DastResource.setGeoDetect(n, half, hit);
        } catch (com.quorvent.jie.JieException e) {
          java[0] = e.getMessage();
        }
      }, () -> kernel[0] = Settings.geoDetect(n, half, hit));
      Check.eq(label + ": the values", kernel[0] == null
          ? "DastResource.setGeoDetect: No array returned" : kernel[0], java[0]);
      calls++;
    }
    System.out.println("settings oracle: " + calls + " calls, " + refused + " refused");
    Check.yes("the oracle met refusals and acceptances", refused > 20 && refused < calls / 2);
    Check.yes("the oracle left every value as it found it", Settings.same(start,
        Settings.snapshot()));
  }

  /** A recall under the BIAS and VAR models reads the settings as the kernel's setters leave. */
  static void recallReads() {
    TeraMap map = MapTests.lowerMap();
    String[] words = {"maier", "meier", "mayer", "maierhofer", "mai", "schmidt", "schmitt",
        "smith", "schmidtbauer", "mueller", "miller", "muellerschoen"};
    TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null);
    int start = Settings.snapshot();
    String[][] cases = {
      {"setBiasBaseModel", "SHORT"}, {"setBiasBaseModel", "LONG"}, {"setVarModel", "QUERY"},
      {"setVarModel", "ENTRY"}, {"setLengthBias", "-50 0 6"}, {"setLengthBias", "120 4 12"},
    };
    int changed = 0;
    for (String[] c : cases) {
      for (Model model : new Model[] {Model.BIAS, Model.SWAP_BIAS, Model.VAR}) {
        String before = recall(edit, model);
        String[] seen = new String[2];
        compareStates(c[0] + " " + c[1] + " under " + model, start, () -> {
          apply(c, false);
          seen[0] = recall(edit, model);
        }, () -> {
          apply(c, true);
          seen[1] = recall(edit, model);
        });
        Check.eq(c[0] + " " + c[1] + ": a " + model + " recall answers as after the kernel's",
            seen[1], seen[0]);
        if (!seen[0].equals(before)) changed++;
      }
    }
    Check.yes("the recalls read the settings (some answers changed)", changed >= 3);
    edit.destroy(true);
    map.destroy(true);
  }

  static void apply(String[] c, boolean kernel) {
    if (c[0].equals("setLengthBias")) {
      String[] p = c[1].split(" ");
      int value = Integer.parseInt(p[0]);
      int from = Integer.parseInt(p[1]);
      int to = Integer.parseInt(p[2]);
      if (kernel) {
        Settings.direct(4, value, from, to, null);
      } else {
        outcome(() -> DastResource.setLengthBias(value, from, to));
      }
    } else if (c[0].equals("setBiasBaseModel")) {
      if (kernel) {
        Settings.direct(0, 0, 0, 0, c[1]);
      } else {
        DastResource.setBiasBaseModel(Model.valueOf(c[1]));
      }
    } else if (kernel) {
      Settings.direct(1, 0, 0, 0, c[1]);
    } else {
      DastResource.setVarModel(Model.valueOf(c[1]));
    }
  }

  static String recall(TeraEdit edit, Model model) {
    StringBuilder out = new StringBuilder();
    for (String q : new String[] {"maier", "schmit", "muller", "mayerhof"}) {
      try (TeraResult r = edit.recall(q, 0, Algo.LEVENSHTEIN, model, 0, 10, 0, 0, 255, 100, null,
          null)) {
        out.append(q).append(": ").append(EditTests.walk(r)).append('\n');
      }
    }
    return out.toString();
  }

  static final String NEG = ": Negative value returned";

  /** The cases one by one. */
  static void cases() {
    int start = Settings.snapshot();
    Check.eq("getBiasBaseModel starts at MAXIMUM", Model.MAXIMUM,
        DastResource.getBiasBaseModel());
    Check.throwsRt("setBiasBaseModel(BIAS)", "DastResource.setBiasBaseModel" + NEG,
        () -> DastResource.setBiasBaseModel(Model.BIAS));
    Check.eq("... the base model stays", Model.MAXIMUM, DastResource.getBiasBaseModel());
    Check.throwsRt("setVarModel(VAR)", "DastResource.setVarModel" + NEG,
        () -> DastResource.setVarModel(Model.VAR));
    Check.eq("getVarModel starts at UNION", "UNION", DastResource.getVarModel());
    Check.eq("defaultModel(FRONT) is PARTIAL", 17, DastResource.defaultModel(Algo.FRONT));
    Check.eq("defaultModel(EXACT) is MAXIMUM", 10, DastResource.defaultModel(Algo.EXACT));
    Check.throwsNpe("defaultModel(null)", "algorithm", () -> DastResource.defaultModel(null));
    Check.throwsNpe("setBiasBaseModel(null)", "model", () -> DastResource.setBiasBaseModel(null));
    Check.throwsNpe("setVarModel(null)", "model", () -> DastResource.setVarModel(null));

    int before = Settings.snapshot();
    Check.eq("setEditDetect(0) with nothing to change gives level 0's row",
        new String[] {"SEQ", "MAXIMUM", "-1", "-1", "-1", "TRUE", "TRUE"},
        DastResource.setEditDetect(0, null, null, -1, -1, -1, -1, -1));
    Check.yes("... and changes nothing", Settings.same(before, Settings.snapshot()));
    String[] prefix = DastResource.setEditDetect(3, Algo.PREFIX, null, -1, -1, -1, -1, -1);
    Check.eq("a mode alone brings its default model", new String[] {"PREFIX", "SHORT"},
        Arrays.copyOf(prefix, 2));
    prefix = DastResource.setEditDetect(3, Algo.PREFIX, Model.UNION, 40, -1, -1, -1, -1);
    Check.eq("a mode and a model: the model named", new String[] {"PREFIX", "UNION", "40"},
        Arrays.copyOf(prefix, 3));
    String[] flags = DastResource.setEditDetect(4, null, null, -1, -1, -1, 0, 1);
    Check.eq("phonetics off, transposition on: transposition comes first",
        new String[] {"TRUE", "FALSE"}, Arrays.copyOfRange(flags, 5, 7));
    flags = DastResource.setEditDetect(4, null, null, -1, -1, -1, 1, 0);
    Check.eq("phonetics on, transposition off", new String[] {"FALSE", "TRUE"},
        Arrays.copyOfRange(flags, 5, 7));
    before = Settings.snapshot();
    for (int n : new int[] {10, -1, Integer.MIN_VALUE}) {
      Check.throwsRt("setEditDetect(" + n + ")", "DastResource.setEditDetect: No array returned",
          () -> DastResource.setEditDetect(n, Algo.EXACT, Model.QUERY, 1, 1, 1, 1, 1));
      Check.throwsRt("setGeoDetect(" + n + ")", "DastResource.setGeoDetect: No array returned",
          () -> DastResource.setGeoDetect(n, 1, 1));
    }
    Check.yes("refused levels change nothing", Settings.same(before, Settings.snapshot()));
    Check.eq("setGeoDetect(2, -1, -1) reads level 2", new int[] {5, 0},
        DastResource.setGeoDetect(2, -1, -1));
    Check.eq("setGeoDetect(2, 8, 3) sets both", new int[] {8, 3},
        DastResource.setGeoDetect(2, 8, 3));

    Check.throwsRt("setLengthBias(-20, 3, 5) stores and raises",
        "DastResource.setLengthBias" + NEG, () -> DastResource.setLengthBias(-20, 3, 5));
    String held = Settings.describe(Settings.snapshot());
    Check.yes("... lengths 3 and 4 hold -20, length 5 its own: " + held,
        held.contains(" bias3=-20 ") && held.contains(" bias5="));
    Check.throwsRt("getLengthBias(3) raises on the negative bias",
        "DastResource.getLengthBias" + NEG, () -> DastResource.getLengthBias(3));
    Check.throwsRt("getLengthBias(-1)", "DastResource.getLengthBias" + NEG,
        () -> DastResource.getLengthBias(-1));
    before = Settings.snapshot();
    Check.throwsRt("setLengthBias(300, 0, 1)", "DastResource.setLengthBias" + NEG,
        () -> DastResource.setLengthBias(300, 0, 1));
    Check.yes("... changes nothing", Settings.same(before, Settings.snapshot()));
    Check.eq("setLengthBias(7, 0, 1) answers the value", 7, DastResource.setLengthBias(7, 0, 1));
    Check.eq("... and getLengthBias(0) reads it", 7, DastResource.getLengthBias(0));

    Check.noPendingException("setLogicPlusWeight(150) answers the weight in force quietly",
        () -> Check.eq("setLogicPlusWeight(150)", 80, DastResource.setLogicPlusWeight(150)));
    Check.eq("setLogicPlusWeight(30)", 30, DastResource.setLogicPlusWeight(30));

    Check.eq("setCustomFlags(DETECT7, \"\")", 7, DastResource.setCustomFlags(Mode.DETECT7, ""));
    Check.throwsRt("setCustomFlags(APPROX)", "DastResource.setCustomFlags" + NEG,
        () -> DastResource.setCustomFlags(Mode.APPROX, ""));
    for (int t = 0; t < CUSTOM.length; t++) {
      final int type = t;
      String method = CUSTOM[t][0];
      String text = (CUSTOM[t][1] + " " + CUSTOM[t][2]).trim();
      Check.eq(method + "(DETECT3)", 3, custom(type, Mode.DETECT3, text));
      Check.yes(method + ": level 3 holds the text's options",
          Settings.customIs(10 + type, 3, text));
      for (Mode other : new Mode[] {Mode.EXACT, Mode.DETECT, Mode.FS_DETECT, Mode.NOOP}) {
        Check.throwsRt(method + "(" + other + ")", "DastResource." + method + NEG,
            () -> custom(type, other, text));
      }
      int kept = Settings.snapshot();
      Check.throwsRt(method + "(DETECT3) with a refused text", "DastResource." + method + NEG,
          () -> custom(type, Mode.DETECT3, "-bogus 1"));
      Check.yes(method + ": the refused text leaves the level",
          Settings.same(kept, Settings.snapshot()) && Settings.customIs(10 + type, 3, text));
      Check.throwsNpe(method + "(null)", "mode", () -> custom(type, null, ""));
      Check.throwsNpe(method + " null configuration", "configuration",
          () -> custom(type, Mode.DETECT0, null));
    }
    Check.throwsRt("setCustomVote(DETECT0, \"-bogus 1\")", "DastResource.setCustomVote" + NEG,
        () -> DastResource.setCustomVote(Mode.DETECT0, "-bogus 1"));

    Object[][] pessimism = {{64, 10, -1}, {-1, 10, -1}, {0, 101, -1}, {0, -1, -1}, {63, 100, 0},
      {5, 30, 0}};
    for (Object[] row : pessimism) {
      int field = (Integer) row[0];
      int percentage = (Integer) row[1];
      String label = "setFieldPessimism(" + field + ", " + percentage + ")";
      if ((Integer) row[2] < 0) {
        Check.throwsRt(label, "DastResource.setFieldPessimism" + NEG,
            () -> DastResource.setFieldPessimism(field, percentage));
      } else {
        Check.eq(label, 0, DastResource.setFieldPessimism(field, percentage));
      }
    }
    Check.throwsNpe("setRefDate(null)", "date", () -> DastResource.setRefDate(null));
    Check.eq("setRefDate of a date", 0, DastResource.setRefDate("2013-02-29"));
    Check.throwsRt("setRefDate of no date", "DastResource.setRefDate" + NEG,
        () -> DastResource.setRefDate("bogus"));
    Check.eq("setRefDate(\"\") is the query's day again", 0, DastResource.setRefDate(""));
    Check.eq("setDefaultBiggestGroup", 0, DastResource.setDefaultBiggestGroup(7));
    Check.yes("... sets the tuning value BIGGEST_GROUP",
        Settings.describe(Settings.snapshot()).contains(" biggest=7 "));
    Check.throwsRt("setAliasOverlap(101)", "DastResource.setAliasOverlap" + NEG,
        () -> DastResource.setAliasOverlap(101));
    Check.eq("setAliasOverlap(40)", 0, DastResource.setAliasOverlap(40));
    Check.eq("getAliasOverlap", 40, DastResource.getAliasOverlap());

    Check.eq("setNumBuildWorker(0)", 1, DastParallelResource.setNumBuildWorker(0));
    Check.eq("setNumBuildWorker(100)", 64, DastParallelResource.setNumBuildWorker(100));
    Check.eq("setFlexFormEvalParts(5)", 5, DastParallelResource.setFlexFormEvalParts(5));
    Check.eq("setFlexFormCollectParts(6)", 6, DastParallelResource.setFlexFormCollectParts(6));
    Check.eq("setFlexRegionParallel(2)", 2, DastParallelResource.setFlexRegionParallel(2));
    Check.eq("getFlexFormEvalParts under region parallelism", 1,
        DastParallelResource.getFlexFormEvalParts());
    Check.eq("getFlexFormCollectParts under region parallelism", 1,
        DastParallelResource.getFlexFormCollectParts());
    Check.eq("setFlexRegionParallel(0)", 0, DastParallelResource.setFlexRegionParallel(0));
    Check.eq("the stored part count comes back", 5, DastParallelResource.getFlexFormEvalParts());
    Check.throwsRt("setSingleFieldParallel(-1) stores and raises",
        "DastParallelResource.setSingleFieldParallel" + NEG,
        () -> DastParallelResource.setSingleFieldParallel(-1));
    Check.throwsRt("... and its getter raises on it",
        "DastParallelResource.getSingleFieldParallel" + NEG,
        DastParallelResource::getSingleFieldParallel);
    Check.eq("setDefaultNumThreads(5000)", 2048, JieUtils.setDefaultNumThreads(5000));
    Check.eq("setDefaultNumThreads(0)", 1, JieUtils.setDefaultNumThreads(0));
    Check.eq("getDefaultNumThreads", 1, JieUtils.getDefaultNumThreads());

    Settings.restore(start);
    Check.yes("the cases left every value as they found it",
        Settings.same(start, Settings.snapshot()));
  }

  public static void main(String[] args) {
    int start = Settings.snapshot();
    cases();
    oracle();
    recallReads();
    Settings.restore(start);
    Check.yes("every value is back", Settings.same(start, Settings.snapshot()));
    Check.finish();
  }
}
