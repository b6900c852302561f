package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DareFlexConfig;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastCombination;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastSession.Mode;
import com.quorvent.jie.TeraAuto;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraIndex;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMulti;
import com.quorvent.jie.TeraResult;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.Random;

/**
 * Combinations, free-form configurations and a session's free-form fields, external objects,
 * abstraction and context sort keys from Java: a seeded sequence of setters through the face
 * and, on a twin session, straight on the kernel objects (Direct.flexStep), compared after
 * every step with every getter read back and the search results; then the cases one by one.
 */
public final class CombinationTests {
  private CombinationTests() {}

  private static final String FLEX = "\t\t\tFLEX_CONFIG\t{\n"
      + "\t\t\t\tFIELDS\t{\n\t\t\t\t\tNAME\t{\n\t\t\t\t\t}\n\t\t\t\t\tCITY\t{\n\t\t\t\t\t}\n"
      + "\t\t\t\t}\n"
      + "\t\t\t\tFF_FIELDS\t{\n\t\t\t\t\tNAME\t{\n\t\t\t\t\t}\n\t\t\t\t\tCITY\t{\n\t\t\t\t\t}\n"
      + "\t\t\t\t\tZIP\t{\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n";
  /** NAME and CITY bound, CTRL a control field; "default" fixed form, "free" free form. */
  static final String TEMPLATE = "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n"
      + "\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n\tCTRL\t{\n" + FLEX + "\t}\n}\n"
      + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY)\n"
      + "\t\t}\n\t}\n\tfree\t{\n" + FLEX + "\t}\n}\n";
  private static final String API = "Error in PL Java API for  variable !";
  private static final String STALE = "Cannot reference a deleted Jie object!";

  /** The steps of the oracle, numbered as Direct.flexStep numbers them. */
  enum Op {
    MIN, DIST, SUGGS, WEIGHT, COLLECT, LOGIC, FIELD_NAME, COPY, FLEX_MIN, FLEX_OUT_WEIGHT,
    FLEX_FORM_WEIGHT, FLEX_RELEVANCE, FLEX_FORM_RELEVANCE, FLEX_MODE, FLEX_INPUT_MODE,
    FLEX_STRING, FLEX_FLAGS, FLEX_MODEL, FLEX_SCALARS, SESSION_OUT_WEIGHT, FREE_RESCALE,
    FREE_SHAPE, SEARCH, SORT_KEY, FREE_FIELDS
  }

  static final java.util.List<String[]> records = new java.util.ArrayList<>();

  /**
   * A seeded base of persons whose field names are upper case, as the free-form blocks name
   * them.
   */
  static DastBase base(TeraMap map, AceReporter rep, File dir) throws IOException {
    Random rng = new Random(182);
    StringBuilder tsv = new StringBuilder("NAME\tCITY\tZIP\n");
    for (int i = 0; i < 400; i++) {
      String[] r = {SessionTests.word(rng, 2 + rng.nextInt(2)), SessionTests.word(rng, 2),
          String.valueOf(10000 + i)};
      records.add(r);
      tsv.append(r[0]).append('\t').append(r[1]).append('\t').append(r[2]).append('\n');
    }
    File data = new File(dir, "persons.tsv");
    Files.write(data.toPath(), tsv.toString().getBytes(java.nio.charset.StandardCharsets.UTF_8));
    File access = new File(dir, "access");
    access.mkdirs();
    String[] names = {"NAME", "CITY", "ZIP"};
    DastBase base = new DastBase("v1", names, access.getPath());
    for (String field : names) {
      Check.eq("assignInternal " + field, 0,
          base.assignInternal(field, "ADVANCED|OPTIMIZED|FULL|INDEXED", null, null, rep));
    }
    Check.eq("configureTerm NAME", 0, base.configureTerm("NAME", map));
    Check.eq("configureTerm CITY", 1, base.configureTerm("CITY", map));
    Check.eq("configureInteger ZIP", 2, base.configureInteger("ZIP"));
    Check.eq("make", 0, base.make(data.getPath(), "NONE", rep));
    Check.eq("makeAllAccess", 0, base.makeAllAccess(rep));
    return base;
  }

  static String num(ResultTests.IntCall call) {
    int v = ResultTests.value(call);
    return String.valueOf(v < 0 ? -1 : v);
  }

  static String str(java.util.function.Supplier<String> call) {
    return ResultTests.str(call, "<null>");
  }

  static String flexText(DareFlexConfig f) {
    StringBuilder out = new StringBuilder("model=").append(str(f::getEvalModel))
        .append(" min=").append(num(f::getMinValue)).append(" dist=")
        .append(num(f::getMaxDistance)).append(" suggs=").append(num(f::getNumSuggestions))
        .append(" comp=").append(f.doCompletion() ? 1 : 0).append(" dedup=")
        .append(f.doDedup() ? 1 : 0).append(" region=").append(f.useRegionDetect() ? 1 : 0)
        .append(" regions=").append(num(f::getNumRegions)).append(" pess=")
        .append(num(f::getPessimism)).append(" extra=").append(num(f::getExtraWeight))
        .append(" outs=").append(num(f::getNumFlexOutputFields)).append(" [");
    int outs = f.getNumFlexOutputFields();
    for (int i = -1; i <= outs; i++) {
      final int k = i;
      out.append(' ').append(str(() -> f.getFlexOutputFieldName(k))).append('/')
          .append(num(() -> f.getFlexOutputFieldWeight(k))).append('/')
          .append(f.getFlexOutputAdditive(k) ? 1 : 0).append('/')
          .append(str(() -> f.getFlexOutputRelevance(k)));
    }
    out.append(" ] ins=").append(num(f::getNumInputs)).append(" [");
    int ins = f.getNumInputs();
    for (int i = -1; i <= ins; i++) {
      final int k = i;
      out.append(' ').append(str(() -> f.getInputName(k))).append('/')
          .append(str(() -> f.getDefaultMode(k))).append('/')
          .append(str(() -> f.getDefaultString(k)));
    }
    return out.append(" ]\n").toString();
  }

  static String combinationText(DastCombination c) {
    StringBuilder out = new StringBuilder("combi ").append(str(c::getName)).append(": id=")
        .append(num(c::getId)).append(" sum=").append(num(c::getSumWeights))
        .append(" collect=").append(num(c::getCollectThresh)).append(" min=")
        .append(num(c::getMinQuality)).append(" dist=").append(num(c::getMaxDistance))
        .append(" suggs=").append(num(c::getNumSuggs)).append(" n=")
        .append(num(c::getNumFields)).append(" logic=").append(str(c::getLogic))
        .append(" fields=[");
    int n = Math.max(ResultTests.value(c::getNumFields), 0);
    for (int i = -1; i <= n; i++) {
      final int k = i;
      out.append(' ').append(str(() -> c.getFieldName(k))).append('/')
          .append(num(() -> c.getFieldWeight(k)));
    }
    out.append(" ]\n");
    try (DareFlexConfig f = c.getFlexConfig()) {
      out.append(flexText(f));
    }
    return out.toString();
  }

  static DareFlexConfig control(DastSession s, int index) {
    try {
      return s.getFlexConfig(index);
    } catch (com.quorvent.jie.JieException e) {
      return null;
    }
  }

  /** The state as Direct.flexStep writes the kernel's. */
  static String describe(DastSession s) {
    StringBuilder out = new StringBuilder();
    for (String name : new String[] {"default", "free"}) {
      DastCombination c;
      try {
        c = s.getCombination(name);
      } catch (com.quorvent.jie.JieException e) {
        out.append("combi <none>\n");
        continue;
      }
      try (DastCombination held = c) {
        out.append(combinationText(held));
      }
    }
    int fields = s.getNumFields();
    for (int i = 0; i <= fields; i++) {
      final int index = i;
      int outs = s.getNumFlexOutputFields(i);
      out.append("sf").append(i).append(" outs=").append(outs < 0 ? -1 : outs).append(" [");
      for (int o = -1; o <= outs; o++) {
        final int k = o;
        out.append(' ').append(num(() -> s.getFlexOutputFieldWeight(index, k))).append('/')
            .append(str(() -> s.getFlexOutputFieldName(index, k)));
      }
      out.append(" ]");
      if (i < fields) {
        int[] ids = s.getFlexformFields(s.getFieldName(i));
        out.append(" ff=");
        if (ids == null) {
          out.append("<null>");
        }
        for (int k = 0; ids != null && k < ids.length; k++) {
          out.append(k > 0 ? "," : "").append(ids[k]);
        }
        out.append('\n');
        DareFlexConfig f = control(s, i);
        if (f != null) {
          try (DareFlexConfig held = f) {
            out.append(flexText(held));
          }
        }
      } else {
        out.append('\n');
      }
    }
    out.append("fs rescale=").append(num(() -> s.getFreeSearchRescale("NAME", "CITY")))
        .append(" shape=").append(str(() -> s.getFreeSearchShape("NAME", "CITY")))
        .append(" ctx=").append(s.getContextSize()).append('\n');
    return out.toString();
  }

  interface FlexCall {
    int run(DareFlexConfig f);
  }

  /** The call on the configuration a step names: a combination's or the control field's. */
  static int onFlex(DastSession s, String name, FlexCall call) {
    if (name.equals("CTRL")) {
      try (DareFlexConfig f = s.getFlexConfig(s.getFieldIndex(name))) {
        return call.run(f);
      }
    }
    try (DastCombination c = s.getCombination(name); DareFlexConfig f = c.getFlexConfig()) {
      return call.run(f);
    }
  }

  interface CombiCall {
    int run(DastCombination c);
  }

  static int onCombi(DastSession s, String name, CombiCall call) {
    try (DastCombination c = s.getCombination(name)) {
      return call.run(c);
    }
  }

  static String answer(ResultTests.IntCall call) {
    return "v=" + num(call) + "\n";
  }

  /** One step through the face; its answer as Direct.flexStep writes the kernel's. */
  static String apply(DastSession s, Op op, String s1, String s2, String s3, int a, int b,
      String[] qs, Mode[] ms) {
    switch (op) {
      case MIN: return answer(() -> onCombi(s, s1, c -> c.setMinQuality(a)));
      case DIST: return answer(() -> onCombi(s, s1, c -> c.setMaxDistance(a)));
      case SUGGS: return answer(() -> onCombi(s, s1, c -> c.setNumSuggs(a)));
      case WEIGHT: return answer(() -> onCombi(s, s1, c -> c.setFieldWeight(a, b)));
      case COLLECT: return answer(() -> onCombi(s, s1, c -> c.setCollectThresh(a)));
      case LOGIC: return answer(() -> onCombi(s, s1, c -> c.setLogic(s2)));
      case FIELD_NAME: return answer(() -> onCombi(s, s1, c -> c.setFieldName(a, s2)));
      case COPY:
        return answer(() -> onCombi(s, s1, c -> onCombi(s, s2, other -> c.copy(other))));
      case FLEX_MIN: return answer(() -> onFlex(s, s1, f -> f.setMinValue(a)));
      case FLEX_OUT_WEIGHT:
        return answer(() -> onFlex(s, s1, f -> f.setFlexOutputFieldWeight(a, b)));
      case FLEX_FORM_WEIGHT:
        return answer(() -> onFlex(s, s1, f -> f.setFlexFormOutputWeight(s2, b)));
      case FLEX_RELEVANCE:
        return answer(() -> onFlex(s, s1, f -> f.setFlexOutputRelevance(a, s2)));
      case FLEX_FORM_RELEVANCE:
        return answer(() -> onFlex(s, s1, f -> f.setFlexFormOutputRelevance(s2, s3)));
      case FLEX_MODE: return answer(() -> onFlex(s, s1, f -> f.setDefaultMode(a, s2)));
      case FLEX_INPUT_MODE:
        return answer(() -> onFlex(s, s1, f -> f.setDefaultInputMode(s2, s3)));
      case FLEX_STRING: return answer(() -> onFlex(s, s1, f -> f.setDefaultString(a, s2)));
      case FLEX_FLAGS:
        return answer(() -> onFlex(s, s1, f -> {
          f.setCompletion((a & 1) != 0);
          f.setDedup((a & 2) != 0);
          return f.setRegionDetect((a & 4) != 0);
        }));
      case FLEX_MODEL:
        return answer(() -> onFlex(s, s1, f -> f.setEvalModel(TeraEval.Model.valueOf(s2))));
      case FLEX_SCALARS:
        return answer(() -> onFlex(s, s1, f -> {
          f.setPessimism(a);
          f.setExtraWeight(b);
          f.setNumRegions(a % 4);
          f.setMaxDistance(b);
          return f.setNumSuggestions(a + b);
        }));
      case SESSION_OUT_WEIGHT: return answer(() -> s.setFlexFormOutputWeight(s1, s2, b));
      case FREE_RESCALE: return answer(() -> s.setFreeSearchRescale("NAME", s2, a));
      case FREE_SHAPE: return answer(() -> s.setFreeSearchShape("NAME", s2, s3));
      case SEARCH: return SessionTests.answer(() -> s.search(qs, ms, false));
      case SORT_KEY:
        return answer(() -> a == 0
            ? s.addContextSortKey(s2, s3 == null ? null : SessionTests.Abstr.valueOf(s3))
            : s.clearContextSortKey());
      case FREE_FIELDS: return answer(() -> s.setFreeSearchFields(s1, new String[] {s2}));
      default: return "?";
    }
  }

  static String pick(Random rng, String... choices) {
    return choices[rng.nextInt(choices.length)];
  }

  static void oracle(DastBase base) {
    Random rng = new Random(18201);
    try (DastSession face = new DastSession(base);
        DastSession twin = Direct.newSession(base, TEMPLATE)) {
      Check.eq("configSession", 0, face.configSession(TEMPLATE, null));
      String start = Direct.flexStep(twin, Op.FREE_FIELDS.ordinal(), "NAME", "CITY", null, 0,
          0, null, null);
      Check.eq("the start", start,
          apply(face, Op.FREE_FIELDS, "NAME", "CITY", null, 0, 0, null, null) + describe(face));
      int failures = 0;
      int found = 0;
      for (int step = 0; step < 300 && failures < 3; step++) {
        Op op = Op.values()[rng.nextInt(Op.values().length)];
        boolean flexOp = op.ordinal() >= Op.FLEX_MIN.ordinal()
            && op.ordinal() <= Op.FLEX_SCALARS.ordinal();
        String s1 = flexOp ? pick(rng, "default", "free", "CTRL") : pick(rng, "default", "free");
        String s2 = null;
        String s3 = null;
        int a = rng.nextInt(6) - 1;
        int b = rng.nextInt(320) - 10;
        String[] qs = new String[3];
        Mode[] ms = {Mode.APPROX, Mode.APPROX, Mode.EMPTY};
        switch (op) {
          case MIN: case DIST: case SUGGS: case COLLECT: case FLEX_MIN:
            a = rng.nextInt(260) - 5;
            break;
          case LOGIC: s2 = pick(rng, "(NAME&CITY)", "(NAME|CITY)", "x", "(CITY)"); break;
          case FIELD_NAME: s2 = pick(rng, "NAME", "ZZ"); break;
          case COPY:
            s1 = "free";
            s2 = pick(rng, "default", "free");
            break;
          case FLEX_FORM_WEIGHT: s2 = pick(rng, "NAME", "CITY", "ZIP", "NoSuch"); break;
          case FLEX_RELEVANCE: s2 = pick(rng, "mandatory", "ABSOLUTE", "optional", "bogus"); break;
          case FLEX_FORM_RELEVANCE:
            s2 = pick(rng, "NAME", "CITY", "NoSuch");
            s3 = pick(rng, "mandatory", "Absolute", "bogus");
            break;
          case FLEX_MODE: s2 = pick(rng, "?", "approx", "exact", "nonsense", "!"); break;
          case FLEX_INPUT_MODE:
            s2 = pick(rng, "NAME", "CITY", "NOSUCH");
            s3 = pick(rng, "?", "complete", "nonsense");
            break;
          case FLEX_STRING: s2 = pick(rng, "abc", "{x y}"); break;
          case FLEX_FLAGS: a = rng.nextInt(8); break;
          case FLEX_MODEL:
            s2 = TeraEval.Model.values()[rng.nextInt(TeraEval.Model.values().length)].name();
            break;
          case FLEX_SCALARS:
            a = rng.nextInt(100);
            b = rng.nextInt(200);
            break;
          case SESSION_OUT_WEIGHT:
            s1 = pick(rng, "CTRL", "CTRL", "NAME", "NOSUCH");
            s2 = pick(rng, "NAME", "CITY", "NoSuch");
            break;
          case FREE_RESCALE: case FREE_SHAPE:
            s2 = pick(rng, "CITY", "NAME", "ZIP");
            s3 = pick(rng, "IDENTITY", "MANDATORY", "OPTIONAL", "bogus");
            a = rng.nextInt(256);
            break;
          case SEARCH: {
            String[] rec = records.get(rng.nextInt(records.size()));
            qs[0] = SessionTests.misspelt(rng, rec[0]);
            qs[1] = rng.nextBoolean() ? rec[1] : SessionTests.misspelt(rng, rec[1]);
            break;
          }
          case SORT_KEY:
            a = rng.nextInt(3) == 0 ? 1 : 0;
            s2 = pick(rng, "-CITY", "+NAME", "NAME");
            s3 = pick(rng, "MIN", "MAX", "FIRST", null);
            break;
          case FREE_FIELDS:
            s1 = pick(rng, "NAME", "CITY", "NOSUCH");
            s2 = pick(rng, "CITY", "ZIP", "nosuch");
            break;
          default:
            break;
        }
        String[] names = {ms[0].name(), ms[1].name(), ms[2].name()};
        String expected = Direct.flexStep(twin, op.ordinal(), s1, s2, s3, a, b, qs, names);
        String actual = apply(face, op, s1, s2, s3, a, b, qs, ms) + describe(face);
        if (!expected.equals(actual)) {
          failures++;
        }
        if (op == Op.SEARCH && expected.contains("\nS id=")) {
          found++;
        }
        Check.eq("step " + step + " " + op + " " + s1 + " " + s2 + " " + s3 + " " + a + " " + b,
            expected, actual);
      }
      Check.yes("the searches find suggestions: " + found, found >= 3);
    }
  }


  static boolean heard(MapTests.Lines lines, String text) {
    synchronized (lines.lines) {
      for (String line : lines.lines) {
        if (line.contains(text)) {
          return true;
        }
      }
    }
    return false;
  }

  static String raised(String method, String what) {
    return method + ": " + what;
  }

  /** A new combination, set, its weights and logic, copies; the free form's refusals. */
  static void combinations(DastBase base, MapTests.Lines heardLines) {
    final String neg = "Negative value returned";
    try (DastCombination c = new DastCombination()) {
      Check.throwsRt("new: getId", raised("DastCombination.getId", neg), c::getId);
      Check.noPendingException("new: getCollectThresh quiet",
          () -> Check.eq("new: getCollectThresh", -1, c.getCollectThresh()));
      Check.eq("new: thresholds", "190/50/100",
          c.getMinQuality() + "/" + c.getMaxDistance() + "/" + c.getNumSuggs());
      Check.eq("new: no fields", 0, c.getNumFields());
      Check.eq("new: no weights", 0, c.getSumWeights());
      Check.noPendingException("new: getLogic quiet", () -> Check.eq("new logic", null,
          c.getLogic()));
      Check.throwsRt("new: getName", raised("DastCombination.getName", "No string returned"),
          c::getName);
      Check.eq("set", 0, c.set(3, new int[] {100, 0, 255}, 180, 40, 10, 150));
      Check.eq("set: field names", "0,1,2",
          c.getFieldName(0) + "," + c.getFieldName(1) + "," + c.getFieldName(2));
      Check.eq("set: weight of field 2", 255, c.getFieldWeight(2));
      Check.eq("set: sum", 355, c.getSumWeights());
      Check.eq("set: id", 3, c.getId());
      Check.eq("set: collect", 150, c.getCollectThresh());
      Check.eq("set: min quality", 180, c.getMinQuality());
      try (DareFlexConfig f = c.getFlexConfig()) {
        Check.eq("set leaves the free-form minimum", 190, f.getMinValue());
        Check.eq("setMinQuality", 200, c.setMinQuality(200));
        Check.eq("setMinQuality: both parts", "200/200", c.getMinQuality() + "/"
            + f.getMinValue());
      }
      Object[][] outside = {{-1}, {3}, {Integer.MAX_VALUE}};
      for (Object[] row : outside) {
        int i = (Integer) row[0];
        Check.throwsRt("getFieldName(" + i + ")",
            raised("DastCombination.getFieldName", "No string returned"), () -> c.getFieldName(i));
        Check.throwsRt("getFieldWeight(" + i + ")", raised("DastCombination.getFieldWeight", neg),
            () -> c.getFieldWeight(i));
        Check.throwsRt("setFieldWeight(" + i + ")", raised("DastCombination.setFieldWeight", neg),
            () -> c.setFieldWeight(i, 10));
      }
      heardLines.lines.clear();
      Check.throwsRt("setFieldWeight 256", raised("DastCombination.setFieldWeight", neg),
          () -> c.setFieldWeight(0, 256));
      Check.yes("... after the kernel's warning", heard(heardLines, "Weight is too large"));
      Check.eq("... and the weight stays", 100, c.getFieldWeight(0));
      Check.eq("setFieldWeight 80", 80, c.setFieldWeight(0, 80));
      Check.eq("... lowers the sum by 20", 335, c.getSumWeights());
      Check.eq("setFieldWeight 0 answers 0", 0, c.setFieldWeight(1, 0));
      Check.eq("setFieldName", 1, c.setFieldName(1, "CITY"));
      Check.eq("... named", "CITY", c.getFieldName(1));
      Check.eq("setLogic", 0, c.setLogic("(0&CITY)"));
      Check.eq("getLogic", "(0&CITY)", c.getLogic());
      Check.throwsRt("setLogic of two characters", raised("DastCombination.setLogic", neg),
          () -> c.setLogic("xy"));
      Check.eq("... keeps the logic that parsed", "(0&CITY)", c.getLogic());
      Check.throwsNpe("setLogic null", "logic", () -> c.setLogic(null));
      Check.throwsNpe("setFieldName null", "name", () -> c.setFieldName(0, null));
      Check.throwsNpe("copy null", "combi", () -> c.copy(null));
      Check.throwsNpe("set null weights", "weights", () -> c.set(1, null, 1, 1, 1, 1));
      Check.throwsRt("set with a weight of 300", raised("DastCombination.set", neg),
          () -> c.set(4, new int[] {1, 300}, 1, 1, 1, 1));
      Check.eq("... changes nothing", "3/335", c.getId() + "/" + c.getSumWeights());
      String before = combinationText(c);
      Check.eq("copy from itself", 0, c.copy(c));
      Check.eq("... changes nothing", before, combinationText(c));
      Check.eq("setCollectThresh quiet", -7, c.setCollectThresh(-7));
      Check.throwsRt("setNumSuggs negative", raised("DastCombination.setNumSuggs", neg),
          () -> c.setNumSuggs(-2));
      Check.eq("... is stored", -2, ResultTests.value(c::getNumSuggs) == -1 ? -2 : 0);
    }
    try (DastSession s = new DastSession(base)) {
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      try (DastCombination free = s.getCombination("free");
          DastCombination taker = new DastCombination()) {
        String[][] minusOne = {{"getNumFields"}, {"getSumWeights"}, {"getFieldWeight"},
            {"set"}, {"setFieldName"}, {"setFieldWeight"}, {"setLogic"}};
        ResultTests.IntCall[] calls = {free::getNumFields, free::getSumWeights,
            () -> free.getFieldWeight(0), () -> free.set(1, new int[] {1}, 1, 1, 1, 1),
            () -> free.setFieldName(0, "x"), () -> free.setFieldWeight(0, 1),
            () -> free.setLogic("(NAME)")};
        for (int i = 0; i < calls.length; i++) {
          ResultTests.IntCall call = calls[i];
          Check.throwsRt("free form: " + minusOne[i][0],
              raised("DastCombination." + minusOne[i][0], neg), call::run);
        }
        Check.throwsRt("free form: getFieldName",
            raised("DastCombination.getFieldName", "No string returned"),
            () -> free.getFieldName(0));
        Check.noPendingException("free form: getLogic quiet",
            () -> Check.eq("free form logic", null, free.getLogic()));
        Check.eq("free form: the free-form thresholds", "190/65/2500",
            free.getMinQuality() + "/" + free.getMaxDistance() + "/" + free.getNumSuggs());
        try (DareFlexConfig f = free.getFlexConfig()) {
          Check.eq("free form: setMinValue through its configuration", 150, f.setMinValue(150));
          Check.eq("... shows in the combination", 150, free.getMinQuality());
        }
        Check.eq("copy from a free-form one", 0, taker.copy(free));
        Check.eq("... takes its name", "free", taker.getName());
        Check.throwsRt("... and makes this one free form",
            raised("DastCombination.getNumFields", neg), taker::getNumFields);
        Check.eq("... with its thresholds", 150, taker.getMinQuality());
      }
    }
  }

  /** A new configuration, its flags and model; a session's configuration with fields. */
  static void flexConfigs(DastBase base, MapTests.Lines heardLines) {
    final String neg = "Negative value returned";
    try (DareFlexConfig f = new DareFlexConfig()) {
      Check.eq("new", "MEAN 190 65 2500 false true false 0 5 5 0 0",
          f.getEvalModel() + " " + f.getMinValue() + " " + f.getMaxDistance() + " "
          + f.getNumSuggestions() + " " + f.doCompletion() + " " + f.doDedup() + " "
          + f.useRegionDetect() + " " + f.getNumRegions() + " " + f.getPessimism() + " "
          + f.getExtraWeight() + " " + f.getNumFlexOutputFields() + " " + f.getNumInputs());
      Check.eq("setDedup(false)", 2, f.setDedup(false));
      Check.eq("... doDedup", false, f.doDedup());
      Check.eq("setCompletion(true)", 3, f.setCompletion(true));
      Check.eq("setRegionDetect(true)", 7, f.setRegionDetect(true));
      Check.eq("setEvalModel(ENTRY)", 0, f.setEvalModel(TeraEval.Model.ENTRY));
      Check.eq("... getEvalModel", "ENTRY", f.getEvalModel());
      Check.throwsNpe("setEvalModel(null)", "model", () -> f.setEvalModel(null));
      // No field on a new configuration: every position is outside.
      Check.throwsRt("getFlexOutputFieldWeight(0)",
          raised("DareFlexConfig.getFlexOutputFieldWeight", neg),
          () -> f.getFlexOutputFieldWeight(0));
      Check.throwsRt("setFlexOutputFieldWeight(0)",
          raised("DareFlexConfig.setFlexOutputFieldWeight", neg),
          () -> f.setFlexOutputFieldWeight(0, 5));
      Check.throwsRt("getFlexOutputFieldName(0)",
          raised("DareFlexConfig.getFlexOutputFieldName", "No string returned"),
          () -> f.getFlexOutputFieldName(0));
      Check.eq("getFlexOutputAdditive(0)", false, f.getFlexOutputAdditive(0));
      Check.eq("setFlexOutputAdditive(0)", false, f.setFlexOutputAdditive(0, true));
      Check.throwsRt("setFlexOutputRelevance(0)",
          raised("DareFlexConfig.setFlexOutputRelevance", neg),
          () -> f.setFlexOutputRelevance(0, "MANDATORY"));
      Check.throwsRt("setDefaultMode(0)", raised("DareFlexConfig.setDefaultMode", neg),
          () -> f.setDefaultMode(0, "?"));
      Check.throwsRt("setDefaultString(0)", raised("DareFlexConfig.setDefaultString", neg),
          () -> f.setDefaultString(0, "x"));
      Check.throwsRt("getDefaultMode(0)",
          raised("DareFlexConfig.getDefaultMode", "No string returned"),
          () -> f.getDefaultMode(0));
      Check.throwsNpe("setDefaultInputMode(null, null): the second first", "mode",
          () -> f.setDefaultInputMode(null, null));
      Check.throwsNpe("setDefaultInputMode(null, x)", "inputName",
          () -> f.setDefaultInputMode(null, "?"));
      Check.throwsNpe("setFlexFormOutputRelevance(null, null)", "relevance",
          () -> f.setFlexFormOutputRelevance(null, null));
      Check.throwsNpe("setDefaultInputString(null, null)", "value",
          () -> f.setDefaultInputString(null, null));
      Check.throwsNpe("setFlexFormOutputWeight(null)", "outputName",
          () -> f.setFlexFormOutputWeight(null, 1));
      Check.throwsRt("setPessimism(-1) is stored and raises",
          raised("DareFlexConfig.setPessimism", neg), () -> f.setPessimism(-1));
    }
    try (DastSession s = new DastSession(base)) {
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      int ctrl = s.getFieldIndex("CTRL");
      try (DareFlexConfig f = s.getFlexConfig(ctrl)) {
        Check.eq("outputs of the control field", 3, f.getNumFlexOutputFields());
        Check.eq("inputs of the control field", "NAME,CITY",
            f.getInputName(0) + "," + f.getInputName(1));
        Check.eq("setFlexOutputRelevance mandatory", 0, f.setFlexOutputRelevance(0, "mandatory"));
        Check.eq("... MANDATORY", "MANDATORY", f.getFlexOutputRelevance(0));
        heardLines.lines.clear();
        Check.noPendingException("an unknown relevance word: quiet",
            () -> Check.eq("unknown word", -1, f.setFlexOutputRelevance(0, "bogus")));
        Check.yes("... with the kernel's warning",
            heard(heardLines, "Unkown relevance level 'BOGUS' for FlexForm output field"));
        Check.throwsRt("setFlexFormOutputRelevance with an unknown word refuses",
            raised("DareFlexConfig.setFlexFormOutputRelevance", neg),
            () -> f.setFlexFormOutputRelevance("CITY", "bogus"));
        Check.eq("... and the relevance stays", "OPTIONAL", f.getFlexOutputRelevance(1));
        heardLines.lines.clear();
        Check.throwsRt("setFlexFormOutputWeight NoSuch",
            raised("DareFlexConfig.setFlexFormOutputWeight", neg),
            () -> f.setFlexFormOutputWeight("NoSuch", 3));
        Check.yes("... with the warning", heard(heardLines, "Cannot set a weight for it."));
        Check.eq("setDefaultMode ?", 0, f.setDefaultMode(0, "?"));
        Check.eq("... approx", "approx", f.getDefaultMode(0));
        Check.eq("setDefaultMode unknown", 0, f.setDefaultMode(0, "nonsense"));
        Check.eq("... noop", "noop", f.getDefaultMode(0));
        Check.eq("setDefaultInputMode CITY", 0, f.setDefaultInputMode("CITY", "complete"));
        Check.eq("... complete", "complete", f.getDefaultMode(1));
        Check.throwsRt("setFlexOutputFieldWeight -3", raised(
            "DareFlexConfig.setFlexOutputFieldWeight", neg), () -> f.setFlexOutputFieldWeight(2,
            -3));
        Check.throwsRt("... and the getter raises too", raised(
            "DareFlexConfig.getFlexOutputFieldWeight", neg), () -> f.getFlexOutputFieldWeight(2));
        Check.eq("setFlexFormOutputWeight city", 40, f.setFlexFormOutputWeight("CITY", 40));
        Check.eq("... seen by the session", 40, s.getFlexOutputFieldWeight(ctrl, 1));
      }
    }
  }

  /** The session's free-form fields, external objects, abstraction, sort keys and context. */
  static void sessionCases(DastBase base, TeraMap map, MapTests.Lines heardLines)
      throws IOException {
    final String neg = "Negative value returned";
    try (DastSession s = new DastSession(base)) {
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      int ctrl = s.getFieldIndex("CTRL");
      Check.eq("setFlexFormOutputWeight on the control field", 77,
          s.setFlexFormOutputWeight("CTRL", "ZIP", 77));
      Check.eq("... getFlexOutputFieldWeight", 77, s.getFlexOutputFieldWeight(ctrl, 2));
      Check.eq("... getFlexOutputFieldName", "ZIP", s.getFlexOutputFieldName(ctrl, 2));
      heardLines.lines.clear();
      Check.noPendingException("an output name not configured: quiet", () -> Check.eq(
          "unknown output", -1, s.setFlexFormOutputWeight("CTRL", "NoSuch", 5)));
      Check.yes("... with the warning on the default reporter",
          heard(heardLines, "Fieldname 'NoSuch' is not configured as FlexForm output field."));
      for (String field : new String[] {"NAME", "NOSUCH"}) {
        try {
          s.setFlexFormOutputWeight(field, null, 5);
          Check.fail("setFlexFormOutputWeight " + field, "nothing raised");
        } catch (com.quorvent.jie.JieException e) {
          Check.yes("setFlexFormOutputWeight " + field + ": the API error before outputField",
              e.getMessage().startsWith(API));
        }
      }
      Check.throwsNpe("setFlexFormOutputWeight null control", "controlField",
          () -> s.setFlexFormOutputWeight(null, "ZIP", 1));
      Check.throwsRt("outputs outside", raised("DastSession.getFlexOutputFieldWeight", neg),
          () -> s.getFlexOutputFieldWeight(ctrl, 3));
      Check.throwsRt("output name outside",
          raised("DastSession.getFlexOutputFieldName", "No string returned"),
          () -> s.getFlexOutputFieldName(ctrl, -1));
      Check.noPendingException("a field that is not free-form: 0 quietly", () -> Check.eq(
          "not free-form", "0/0", s.getNumFlexOutputFields(0) + "/"
          + s.getFlexOutputFieldWeight(0, 0)));
      Check.throwsRt("getFlexConfig of a bound field",
          raised("DastSession.getFlexConfig", "No object returned"), () -> s.getFlexConfig(0));
      Check.eq("getFlexformFields without free-search fields", "[0]",
          java.util.Arrays.toString(s.getFlexformFields("NAME")));
      Check.noPendingException("getFlexformFields of no field: null quietly",
          () -> Check.eq("unknown field", null, s.getFlexformFields("nope")));
      Check.throwsRt("setFreeSearchFields with no names",
          raised("DastSession.setFreeSearchFields", neg),
          () -> s.setFreeSearchFields("NAME", new String[0]));
      Check.throwsRt("setFreeSearchFields with a null name",
          raised("DastSession.setFreeSearchFields", neg),
          () -> s.setFreeSearchFields("NAME", new String[] {null}));
      Check.eq("setFreeSearchFields", 1, s.setFreeSearchFields("NAME", new String[] {"CITY"}));
      Check.eq("... getFlexformFields", "[0, 1]",
          java.util.Arrays.toString(s.getFlexformFields("NAME")));
      Check.throwsRt("a second setFreeSearchFields", raised("DastSession.setFreeSearchFields",
          neg), () -> s.setFreeSearchFields("NAME", new String[] {"ZIP"}));
      Check.throwsNpe("setFreeSearchFields null names", "fields",
          () -> s.setFreeSearchFields("NAME", null));
      Check.eq("setFreeSearchRescale", 0, s.setFreeSearchRescale("NAME", "CITY", 150));
      Check.eq("... getFreeSearchRescale", 150, s.getFreeSearchRescale("NAME", "CITY"));
      Check.throwsRt("setFreeSearchRescale of no evaluation field",
          raised("DastSession.setFreeSearchRescale", neg),
          () -> s.setFreeSearchRescale("NAME", "ZIP", 1));
      Check.eq("setFreeSearchShape", 0, s.setFreeSearchShape("NAME", "CITY", "OPTIONAL"));
      Check.eq("... getFreeSearchShape", "OPTIONAL", s.getFreeSearchShape("NAME", "CITY"));

      // NAME and CITY are interval fields (OPTIMIZED): the overall abstraction holds them.
      Check.eq("setAbstraction(null)", 0, s.setAbstraction(null));
      Check.eq("setAbstractionLevel(null)", 0, s.setAbstractionLevel(null));
      Check.eq("setAbstraction(NAME)", 0, s.setAbstraction(new String[] {"NAME"}));
      Check.eq("setAbstractionLevel(NAME&CITY)", 0, s.setAbstractionLevel("NAME&CITY"));
      Check.throwsRt("setAbstraction of no session field",
          raised("DastSession.setAbstraction", neg),
          () -> s.setAbstraction(new String[] {"NOSUCH"}));
      Check.throwsRt("setAbstractionLevel of no session field",
          raised("DastSession.setAbstractionLevel", neg), () -> s.setAbstractionLevel("NOSUCH"));
      String[] many = new String[256];
      java.util.Arrays.fill(many, "NAME");
      Check.throwsRt("setAbstraction of 256 names", raised("DastSession.setAbstraction", neg),
          () -> s.setAbstraction(many));
      Check.throwsRt("setAbstraction with a null name",
          raised("DastSession.setAbstraction", neg), () -> s.setAbstraction(new String[] {null}));
      Check.eq("clearAbstraction", 0, s.clearAbstraction());
      Check.eq("addContextSortKey(-CITY, null)", 1, s.addContextSortKey("-CITY", null));
      Check.eq("addContextSortKey(NAME, MAX)", 2,
          s.addContextSortKey("NAME", SessionTests.Abstr.MAX));
      Check.eq("... the same key again replaces it", 2,
          s.addContextSortKey("+NAME", SessionTests.Abstr.MIN));
      Check.throwsNpe("addContextSortKey(null)", "sortField", () -> s.addContextSortKey(null,
          null));
      Check.eq("clearContextSortKey", 2, s.clearContextSortKey());
      Check.eq("... then", 0, s.clearContextSortKey());
      Check.eq("getContextSize unrestricted", base.numRecords() - 1, s.getContextSize());
    }
    externals(base, map);
  }

  static File file(File dir, String name) {
    return new File(dir, name);
  }

  /** Objects the session's registry holds, reached by class and lent by the session. */
  static void externals(DastBase base, TeraMap map) throws IOException {
    String[] words = {"maier", "meier", "mayer", "schmidt", "schmitt"};
    File dir = Files.createTempDirectory("jie_external").toFile();
    try {
      try (TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null);
          TeraAuto auto = TeraAuto.fromStringArray(words, map, null, null);
          TeraIndex table = new TeraIndex();
          TeraMulti multi = TeraMulti.fromStringArray(words, map, ' ', null, null,
              file(dir, "multi.tmp").getPath(), null)) {
        Check.eq("table", 0, table.listMake(words, false, null) < 0 ? -1 : 0);
        Check.eq("dump edit", 0, edit.dump(file(dir, "ed").getPath(), null));
        Check.eq("dump auto", 0, auto.dump(file(dir, "au").getPath(), null));
        Check.eq("dump table", 0, table.dump(file(dir, "ix").getPath(), null));
        Check.eq("dump multi", 0, multi.dump(file(dir, "mu").getPath(), null));
      }
      ExternalRegistry registry = Direct.registry(new String[] {"ed", "au", "ix", "mu"},
          new String[] {file(dir, "ed").getPath(), file(dir, "au").getPath(),
              file(dir, "ix").getPath(), file(dir, "mu").getPath()});
      DastSession s = new DastSession(base);
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      final String none = "No object returned";
      Check.throwsRt("no registry yet", raised("DastSession.getExternalAutoRef", none),
          () -> s.getExternalAutoRef("au"));
      Direct.useRegistry(s, registry);
      registry.destroy(true);
      try (TeraEdit direct = new TeraEdit(map)) {
        Check.yes("load the edit index directly", 0 <= direct.load(file(dir, "ed").getPath(), 0));
        TeraEdit lent = s.getExternalEditRef("ed");
        try (TeraResult a = EditTests.recall(lent, null);
            TeraResult b = EditTests.recall(direct, null)) {
          Check.eq("recall through the lent index equals the loaded one",
              EditTests.walk(b), EditTests.walk(a));
        }
        Check.yes("getExternalAutoRef", s.getExternalAutoRef("au") != null);
        Check.yes("getExternalIndexRef", s.getExternalIndexRef("ix") != null);
        Check.yes("getExternalMultiRef", s.getExternalMultiRef("mu") != null);
        String[][] refused = {{"Auto", "ed"}, {"Edit", "au"}, {"Index", "mu"}, {"Multi", "ix"},
            {"Edit", "nosuch"}};
        for (String[] row : refused) {
          Check.throwsRt("getExternal" + row[0] + "Ref(" + row[1] + ")",
              raised("DastSession.getExternal" + row[0] + "Ref", none), () -> {
                switch (row[0]) {
                  case "Auto": s.getExternalAutoRef(row[1]); break;
                  case "Edit": s.getExternalEditRef(row[1]); break;
                  case "Index": s.getExternalIndexRef(row[1]); break;
                  default: s.getExternalMultiRef(row[1]); break;
                }
              });
        }
        Check.throwsNpe("getExternalEditRef(null)", "identifier",
            () -> s.getExternalEditRef(null));
        // The lent index keeps the session (and so the registry) alive.
        s.destroy(true);
        try (TeraResult a = EditTests.recall(lent, null);
            TeraResult b = EditTests.recall(direct, null)) {
          Check.eq("the lent index outlives the Java session",
              EditTests.walk(b), EditTests.walk(a));
        }
        lent.destroy(true);
      }
    } finally {
      BaseTests.deleteAll(dir);
    }
  }

  /** On a base without interval fields no abstraction is there to set. */
  static void noIntervals(TeraMap map, AceReporter rep, File dir) throws IOException {
    File data = new File(dir, "terms.tsv");
    StringBuilder tsv = new StringBuilder("NAME\tCITY\n");
    for (String[] r : records.subList(0, 20)) {
      tsv.append(r[0]).append('\t').append(r[1]).append('\n');
    }
    Files.write(data.toPath(), tsv.toString().getBytes(java.nio.charset.StandardCharsets.UTF_8));
    File access = new File(dir, "terms");
    access.mkdirs();
    final String neg = "Negative value returned";
    try (DastBase terms = new DastBase("v1", new String[] {"NAME", "CITY"}, access.getPath())) {
      for (String field : new String[] {"NAME", "CITY"}) {
        terms.assignInternal(field, "ADVANCED|CHANGING|FULL|INDEXED", null, null, rep);
        terms.configureTerm(field, map);
      }
      Check.eq("make the base of terms", 0, terms.make(data.getPath(), "NONE", rep));
      Check.eq("makeAllAccess", 0, terms.makeAllAccess(rep));
      try (DastSession s = new DastSession(terms)) {
        Check.eq("configSession", 0, s.configSession("FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD"
            + "\tNAME\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n"
            + "\t\t\tLOGIC\t(NAME)\n\t\t}\n\t}\n}\n", null));
        Check.throwsRt("setAbstraction(null) without interval fields",
            raised("DastSession.setAbstraction", neg), () -> s.setAbstraction(null));
        Check.throwsRt("setAbstractionLevel(null) without interval fields",
            raised("DastSession.setAbstractionLevel", neg), () -> s.setAbstractionLevel(null));
        Check.eq("getContextSize unrestricted", terms.numRecords() - 1, s.getContextSize());
      }
    }
  }

  /** Parts handed out keep their session alive and go stale with a new configuration. */
  static void lifetimes(DastBase base) {
    DastSession s = new DastSession(base);
    Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
    DastCombination c = s.getCombination("default");
    DareFlexConfig part = c.getFlexConfig();
    DareFlexConfig ctrl = s.getFlexConfig(s.getFieldIndex("CTRL"));
    s.destroy(true);
    Check.eq("a combination keeps its session alive", 190, c.getMinQuality());
    Check.eq("... and so does its free-form part", 190, part.getMinValue());
    Check.eq("... and a control field's configuration", 3, ctrl.getNumFlexOutputFields());
    c.destroy(true);
    part.destroy(true);
    ctrl.destroy(true);
    try (DastSession t = new DastSession(base)) {
      Check.eq("configSession", 0, t.configSession(TEMPLATE, null));
      DastCombination old = t.getCombination("free");
      DareFlexConfig oldPart = old.getFlexConfig();
      DareFlexConfig oldCtrl = t.getFlexConfig(t.getFieldIndex("CTRL"));
      Check.eq("configured again", 0, t.configSession(TEMPLATE, null));
      Check.throwsRt("the old combination is refused", STALE, old::getMinQuality);
      Check.throwsRt("... its part too", STALE, oldPart::getMinValue);
      Check.throwsRt("... and the old control configuration", STALE,
          oldCtrl::getNumFlexOutputFields);
      try (DastCombination taker = new DastCombination()) {
        Check.throwsRt("... also as the argument of copy", STALE, () -> taker.copy(old));
      }
      try (DastCombination fresh = t.getCombination("free")) {
        Check.eq("a new one works", 2500, fresh.getNumSuggs());
      }
      old.destroy(true);
      oldPart.destroy(true);
      oldCtrl.destroy(true);
      Check.eq("a failed configuration keeps the parts", -1,
          ResultTests.value(() -> t.configSession("FIELDS\t{\n\tX\t{\n\t\tBUILD_FIELD\tnone\n"
              + "\t}\n}\n", null)));
    }
  }

  public static void main(String[] args) throws IOException {
    File dir = Files.createTempDirectory("jie_combination").toFile();
    MapTests.Lines lines = new MapTests.Lines();
    try (TeraMap map = EditTests.map();
        AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = base(map, rep, dir)) {
      MapTests.Lines heardLines = new MapTests.Lines();
      try (AceReporter told = AceReporter.factory(heardLines, false)) {
        Check.eq("a capturing default reporter", 0, told.setAsDefault());
        combinations(base, heardLines);
        flexConfigs(base, heardLines);
        sessionCases(base, map, heardLines);
      }
      noIntervals(map, rep, dir);
      lifetimes(base);
      oracle(base);
    } finally {
      BaseTests.deleteAll(dir);
    }
    Check.finish();
  }
}
