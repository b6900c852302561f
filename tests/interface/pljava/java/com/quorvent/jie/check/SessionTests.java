package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastSession.Mode;
import com.quorvent.jie.DastSuggestion;
import com.quorvent.jie.TeraMap;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * Sessions from Java: a seeded dialogue of commands driven through the face and, on a twin
 * session over the same base, straight on the kernel (Direct.sessionStep), compared after every
 * step with every result, the cached result and the settings read back; then the cases of the
 * commands and settings one by one.
 */
public final class SessionTests {
  private SessionTests() {}

  private static final String[] NAMES = {"name", "city", "zip"};
  private static final String TYPE = "ADVANCED|OPTIMIZED|FULL|INDEXED";
  static final String TEMPLATE = "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tname\n\t}\n"
      + "\tCITY\t{\n\t\tBUILD_FIELD\tcity\n\t}\n}\n"
      + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY)\n"
      + "\t\t}\n\t}\n}\n";
  private static final String API = "Error in PL Java API for  variable !";
  private static final String NONE = "No object returned";
  private static final String STALE = "Cannot reference a deleted Jie object!";
  private static final String[] FIELDS = {"NAME", "CITY"};

  /** The commands of the oracle, numbered as Direct.sessionStep numbers them. */
  enum Op {
    SEARCH, UPDATE, SELECT, DESELECT, MULTI_SELECT, CLEAR, CLEAR_ALL, SUGGEST, COUNT, GET_ROW,
    UNDO, REDO, CACHE, VIEW, SET_WEIGHTS, RESULT_TYPE, UPDATE_RESULT, CROSS_COUNT
  }

  /** Sort constants for getRow: only the names count. */
  enum Abstr {
    MIN, MAX, FIRST
  }

  static File dir;
  static final List<String[]> records = new ArrayList<>();

  static String word(Random rng, int syllables) {
    String[] parts = {"ma", "ier", "schu", "bert", "lin", "ko", "eln", "ha", "burg", "mun",
        "chen", "dor", "ste", "fan", "wal", "ter", "ro", "sa"};
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < syllables; i++) {
      out.append(parts[rng.nextInt(parts.length)]);
    }
    return out.toString();
  }

  /** A seeded base of persons, built and made accessible. */
  static DastBase base(TeraMap map, AceReporter rep) throws IOException {
    Random rng = new Random(181);
    for (int i = 0; i < 400; i++) {
      records.add(new String[] {word(rng, 2 + rng.nextInt(2)), word(rng, 2),
          String.valueOf(10000 + i)});
    }
    return base(map, rep, records, "persons");
  }

  /**
   * The lower-case words of the installed word list, in their order; none when the list is
   * not there.
   */
  static List<String> wordList(String path) throws IOException {
    List<String> out = new ArrayList<>();
    File file = new File(path);
    if (!file.exists()) {
      return out;
    }
    for (String line : Files.readAllLines(file.toPath(), StandardCharsets.UTF_8)) {
      if (line.matches("[a-z]{3,}")) {
        out.add(line);
      }
    }
    return out;
  }

  /**
   * 10,000 seeded persons from the installed word lists (names from the English list, cities
   * from the first 500 words of the German one); empty when a list is missing.
   */
  static List<String[]> wordListPersons() throws IOException {
    List<String> english = wordList("/usr/share/dict/american-english-huge");
    List<String> german = wordList("/usr/share/dict/ngerman");
    List<String[]> out = new ArrayList<>();
    if (english.isEmpty() || german.size() < 500) {
      return out;
    }
    Random rng = new Random(2026);
    for (int i = 0; i < 10000; i++) {
      out.add(new String[] {english.get(rng.nextInt(english.size())),
          german.get(rng.nextInt(500)), String.valueOf(10000 + i)});
    }
    return out;
  }

  /** The base of the persons, built and made accessible. */
  static DastBase base(TeraMap map, AceReporter rep, List<String[]> persons, String name)
      throws IOException {
    StringBuilder tsv = new StringBuilder("name\tcity\tzip\n");
    for (String[] r : persons) {
      tsv.append(r[0]).append('\t').append(r[1]).append('\t').append(r[2]).append('\n');
    }
    File data = new File(dir, name + ".tsv");
    Files.write(data.toPath(), tsv.toString().getBytes(StandardCharsets.UTF_8));
    File access = new File(dir, name);
    access.mkdirs();
    DastBase base = new DastBase("v1", NAMES, access.getPath());
    for (String field : NAMES) {
      Check.eq("assignInternal " + field, 0, base.assignInternal(field, TYPE, null, null, rep));
    }
    Check.eq("configureTerm name", 0, base.configureTerm("name", map));
    Check.eq("configureTerm city", 1, base.configureTerm("city", map));
    Check.eq("configureInteger zip", 2, base.configureInteger("zip"));
    Check.eq("make", 0, base.make(data.getPath(), "NONE", rep));
    Check.eq("makeAllAccess", 0, base.makeAllAccess(rep));
    return base;
  }

  static String misspelt(Random rng, String s) {
    char[] c = s.toCharArray();
    int at = rng.nextInt(c.length);
    c[at] = (char) ('a' + rng.nextInt(26));
    return new String(c);
  }

  /** The settings through the getters, written as Direct writes the kernel's. */
  static String describeConfig(DastSession s) {
    StringBuilder out = new StringBuilder();
    out.append("n=").append(s.getNumFields()).append(" min=")
        .append(ResultTests.value(s::getMinConf)).append(" dist=")
        .append(ResultTests.value(s::getMaxDist)).append(" suggs=")
        .append(ResultTests.value(s::getNumSuggs)).append(" type=").append(s.getResultType())
        .append(" logic=").append(ResultTests.str(s::getLogic, "<null>")).append(" combis=")
        .append(s.getNumCombi());
    for (int i = 0; i < s.getNumCombi(); i++) {
      final int index = i;
      out.append(' ').append(ResultTests.str(() -> s.getCombinationName(index), "<null>"));
    }
    out.append('\n');
    for (int i = 0; i < s.getNumFields(); i++) {
      final int index = i;
      String name = s.getFieldName(i);
      Mode mode = s.getFieldMode(i);
      out.append('F').append(i).append(" name=").append(name).append(" index=")
          .append(s.getFieldIndex(name)).append(" q=")
          .append(ResultTests.str(() -> s.getFieldQuery(index), "<null>")).append(" mode=")
          .append(mode == null ? "<null>" : mode.name()).append(" w=")
          .append(ResultTests.value(() -> s.getFieldWeight(name))).append('\n');
    }
    return out.toString();
  }

  static String answer(int value) {
    return "v=" + value;
  }

  static String answer(ResultTests.IntCall call) {
    return answer(ResultTests.value(call));
  }

  interface ResultCall {
    DastResult run();
  }

  static String answer(ResultCall call) {
    DastResult r;
    try {
      r = call.run();
    } catch (com.quorvent.jie.JieException e) {
      r = null;
    }
    if (r == null) {
      return "<none>";
    }
    try (DastResult owned = r) {
      return ResultTests.describe(owned);
    }
  }

  static String cached(DastSession s) {
    DastResult c;
    try {
      c = s.getCachedResult();
    } catch (com.quorvent.jie.JieException e) {
      return "<none>\n";
    }
    // Destroying the lent object keeps the session's cached result.
    try (DastResult lent = c) {
      return ResultTests.describe(lent);
    }
  }

  /** One command through the face; its answer as Direct.sessionStep writes the kernel's. */
  static String apply(DastSession s, Op op, String[] qs, Mode[] ms, String f, String q, Mode m,
      int a, int b, Abstr abstr) {
    switch (op) {
      case SEARCH:
        return answer(() -> s.search(qs, ms, false));
      case UPDATE:
        return answer(() -> s.update(f, q, m, a != 0));
      case SELECT:
        return answer(() -> s.select(f));
      case DESELECT:
        return answer(() -> s.deselect(new String[] {f}));
      case MULTI_SELECT:
        return answer(() -> s.multiSelect(qs, ms));
      case CLEAR:
        return answer(() -> s.clear(f, a != 0));
      case CLEAR_ALL:
        return answer(s::clearAll);
      case SUGGEST:
        return answer(() -> s.suggest(false, q, a, b));
      case COUNT:
        return answer(() -> s.count(f, "", Mode.EMPTY, a != 0, false, false, null, null, false,
            false, false, false, b, false, -1, -1, -1));
      case GET_ROW:
        return answer(() -> s.getRow(null, a != 0, f, 0, -1, abstr));
      case UNDO:
        return answer(() -> s.undo(true));
      case REDO:
        return answer(() -> s.redo(true));
      case CACHE:
        return answer(() -> s.cache(s.result()));
      case VIEW:
        return answer(() -> s.view(a, b));
      case SET_WEIGHTS: {
        int[] w = new int[s.getNumFields()];
        for (int i = 0; i < w.length; i++) {
          w[i] = i % 2 == 1 ? b : a;
        }
        return answer(() -> s.setGlobals(-1, -1, -1, -1, w));
      }
      case RESULT_TYPE:
        return answer(() -> s.setResultType(a));
      case UPDATE_RESULT:
        return answer(() -> s.updateResult(f, q, m));
      case CROSS_COUNT:
        return answer(() -> s.crossCount(qs, ms, null, null, a + 1, false));
      default:
        return "?";
    }
  }

  static final Mode[] SEARCH_MODES = {Mode.EMPTY, Mode.EXACT, Mode.COMPLETE, Mode.APPROX,
      Mode.APPROX, Mode.DETECT, Mode.NOOP};

  static void oracle(DastBase base, List<String[]> persons) {
    Random rng = new Random(18101);
    try (DastSession face = new DastSession(base);
        DastSession twin = Direct.newSession(base, TEMPLATE)) {
      Check.eq("configSession", 0, face.configSession(TEMPLATE, null));
      Check.eq("settings at the start", Direct.sessionStep(twin, Op.CLEAR_ALL.ordinal(), null,
          null, null, null, 0, 0, 0).replaceFirst("(?s)^.*?cached:<none>\n", ""),
          describeConfig(face));
      face.clearAll();
      int failures = 0;
      int withSuggestions = 0;
      for (int step = 0; step < 400 && failures < 3; step++) {
        Op op = Op.values()[rng.nextInt(Op.values().length)];
        String[] rec = persons.get(rng.nextInt(persons.size()));
        String[] qs = new String[2];
        Mode[] ms = new Mode[2];
        String[] names = new String[2];
        for (int i = 0; i < 2; i++) {
          ms[i] = SEARCH_MODES[rng.nextInt(SEARCH_MODES.length)];
          qs[i] = ms[i] == Mode.EMPTY && rng.nextBoolean() ? null
              : rng.nextInt(3) == 0 ? rec[i] : misspelt(rng, rec[i]);
          names[i] = ms[i].name();
        }
        String f = rng.nextInt(8) == 0 ? "NOSUCH" : FIELDS[rng.nextInt(2)];
        int field = f.equals("CITY") ? 1 : 0;
        String q = rng.nextInt(4) == 0 ? rec[field] : misspelt(rng, rec[field]);
        Mode m = SEARCH_MODES[1 + rng.nextInt(4)];
        int a = rng.nextInt(4);
        int b = rng.nextInt(8) - 1;
        Abstr abstr = Abstr.values()[rng.nextInt(3)];
        if (op == Op.SUGGEST) {
          q = rng.nextBoolean() ? null : "(NAME|CITY)";
        } else if (op == Op.GET_ROW) {
          q = abstr.name();
        } else if (op == Op.RESULT_TYPE) {
          a = new int[] {1, 3, 7}[rng.nextInt(3)];
        } else if (op == Op.SET_WEIGHTS) {
          a = rng.nextInt(300);
          b = rng.nextInt(256);
        } else if (op == Op.VIEW) {
          a = rng.nextInt(3);
          b = a == 0 && rng.nextBoolean() ? -1 : a + rng.nextInt(4);
        }
        String expected = Direct.sessionStep(twin, op.ordinal(), qs, names, f, q, m.cEnum, a, b);
        String actual = apply(face, op, qs, ms, f, q, m, a, b, abstr) + "cached:" + cached(face)
            + describeConfig(face);
        if (!expected.equals(actual)) {
          failures++;
        }
        if (expected.contains("\nS id=")) {
          withSuggestions++;
        }
        Check.eq("step " + step + " " + op + " " + f + " '" + q + "' " + m + " " + a + " " + b,
            expected, actual);
      }
      Check.yes("the dialogue reaches suggestions: " + withSuggestions, withSuggestions >= 40);
    }
  }

  static void search(DastBase base) {
    try (DastSession s = new DastSession(base)) {
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      String[] rec = records.get(17);
      String[] qs = {rec[0].substring(0, rec[0].length() - 1) + "x", rec[1]};
      Mode[] approx = {Mode.APPROX, Mode.APPROX};
      try (DastResult r = s.search(qs, approx, false)) {
        Check.yes("misspelt search gives suggestions", r.getNumSuggs() >= 1);
        boolean found = false;
        for (int i = 0; i < r.getNumSuggs(); i++) {
          try (DastSuggestion sugg = r.getSugg(i)) {
            String[] rep = sugg.getRep();
            found |= rep[0].equals(rec[0]) && rep[1].equals(rec[1]);
          }
        }
        Check.yes("the misspelt record is among the suggestions", found);
      }
      // Arrays hold one element per session field; a null element that is read is named.
      Check.throwsIae("search short queries",
          "DastSession.search: queries: 1 elements where 2 are needed",
          () -> s.search(new String[] {"a"}, approx, false));
      Check.throwsIae("search long modes", "DastSession.search: modes: 3 elements where 2 are "
          + "needed", () -> s.search(qs, new Mode[] {Mode.APPROX, Mode.APPROX, Mode.APPROX},
              false));
      Check.throwsIae("assess short arrays",
          "DastSession.assess: queries: 0 elements where 2 are needed",
          () -> s.assess(new String[0], new Mode[0]));
      try (DastResult r = s.search(new String[] {null, rec[1]},
          new Mode[] {Mode.EMPTY, Mode.APPROX}, false)) {
        Check.yes("EMPTY leaves its null query unread", r != null);
      }
      Check.throwsNpe("null query under APPROX", "queries[0]",
          () -> s.search(new String[] {null, rec[1]}, approx, false));
      Check.throwsNpe("null mode element", "modes[1]",
          () -> s.search(qs, new Mode[] {Mode.APPROX, null}, false));
      Check.throwsNpe("multiSelect null query", "queries[1]",
          () -> s.multiSelect(new String[] {rec[0], null}, approx));
      try (DastResult r = s.search(qs, new Mode[] {Mode.NOOP, Mode.APPROX}, false)) {
        Check.yes("NOOP passes -1 and raises nothing", r != null);
      }
      Check.throwsNpe("search null queries", "queries", () -> s.search(null, approx, false));
      Check.throwsNpe("search null modes", "modes", () -> s.search(qs, null, false));
      Check.throwsIae("multiSelect wrong lengths",
          "DastSession.multiSelect: queries: 1 elements where 2 are needed",
          () -> s.multiSelect(new String[] {"a"}, new Mode[] {Mode.APPROX}));
      Check.throwsNpe("update null mode", "mode", () -> s.update("NAME", "x", null, false));
      Check.throwsRt("update unknown field", "DastSession.update: Negative value returned",
          () -> s.update("NOSUCH", "x", Mode.APPROX, false));
      try (DastResult r = s.suggest(false, null, 0, -1)) {
        Check.yes("suggest with a null logic", r != null);
      }
      try (DastSession copy = s.clone()) {
        try (DastResult r = copy.search(qs, approx, false)) {
          Check.yes("a clone searches", r.getNumSuggs() >= 1);
        }
        copy.clearAll();
        Check.eq("the clone's clearAll leaves this one's query", qs[1], s.getFieldQuery(1));
      }
    }
    Check.throwsNpe("createInstance null base", "base", () -> new DastSession((DastBase) null));
  }

  static void cachedResult(DastBase base) {
    try (DastSession s = new DastSession(base)) {
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      s.setNumSuggs(10);
      s.setMinConf(0);
      s.setMaxDist(255);
      try (DastResult r = s.search(new String[] {"ma", ""},
          new Mode[] {Mode.COMPLETE, Mode.EMPTY}, false)) {
        Check.yes("suggestions for the view", r.getNumSuggs() >= 5);
      }
      DastResult lent = s.getCachedResult();
      DastSuggestion third = lent.getSugg(2);
      String thirdRep = String.join("|", third.getRep());
      try (DastResult view = s.view(2, 5)) {
        Check.eq("view(2,5) holds three", 3, view.getNumSuggs());
        try (DastSuggestion first = view.getSugg(0)) {
          Check.eq("view(2,5) starts at 2", thirdRep, String.join("|", first.getRep()));
        }
      }
      Check.eq("the loan survives a view", thirdRep, String.join("|", third.getRep()));
      lent.destroy(false);
      third.destroy(false);
      // The lent object goes when the session lets its cached result go.
      DastResult again = s.getCachedResult();
      DastSuggestion sugg = again.getSugg(0);
      s.clearCachedResult();
      Check.throwsRt("a loan after the cache dropped", STALE, again::getNumSuggs);
      Check.throwsRt("its suggestion too", STALE, sugg::getQuality);
      again.destroy(false);
      sugg.destroy(false);
      Check.throwsRt("no cached result", "DastSession.getCachedResult: " + NONE,
          s::getCachedResult);
      // cache: the session takes the result over; the Java object reaches nothing after.
      DastResult mine = s.result();
      Check.eq("cache", 0, s.cache(mine));
      Check.throwsClosed("the cached Java object reaches nothing", "DastResult", mine::getNumSuggs);
      mine.destroy(false);
      try (DastResult c = s.getCachedResult()) {
        Check.yes("the session holds it", c.getNumFields() == 2);
        Check.eq("cache of the cached result is a no-op", 0, s.cache(c));
        Check.eq("and keeps it", 2, c.getNumFields());
      }
      // A suggestion taken from a result holds nothing: the session takes the result, the
      // suggestion goes stale.
      try (DastResult walked = s.result(); DastSuggestion child = addOne(walked)) {
        child.setQuality(42);
        Check.eq("cache of a result walked from", 0, s.cache(walked));
        Check.throwsRt("its suggestion goes stale", STALE, child::getQuality);
      }
      try (DastResult busy = s.result(); DastSuggestion child = addOne(busy)) {
        child.setQuality(42);
        try (DastSuggestion same = busy.getSugg(0)) {
          Check.eq("the same suggestion", 42, same.getQuality());
        }
      }
      try (DastResult handed = s.view(0, -1)) {
        Check.yes("view(0,-1) hands the cached result over", handed.getNumFields() == 2);
        Check.throwsRt("and the session holds none", "DastSession.getCachedResult: " + NONE,
            s::getCachedResult);
      }
    }
  }

  static void moreCommands(DastBase base) {
    try (DastSession s = new DastSession(base)) {
      Check.eq("addSessionField NAME", 0, s.addSessionField("NAME", "name"));
      Check.eq("addSessionField CITY", 0, s.addSessionField("CITY", "city"));
      Check.throwsRt("addSessionField without base field",
          "DastSession.addSessionField: Negative value returned",
          () -> s.addSessionField("X", "nosuch"));
      try (com.quorvent.jie.DastCombination c = s.createDefaultCombination(null)) {
        Check.yes("default combination", c != null);
      }
      Check.eq("its logic", "(NAME&CITY)", s.getLogic());
      Check.eq("its name", "default", s.getCombinationName(0));
      Check.eq("records", base.numRecords(), s.getNumRecords());
      Check.eq("base fields", 3, s.getNumBuildFields());
      Check.eq("build index", 1, s.getBuildIndex("city"));
      String[] rec = records.get(5);
      Check.throwsRt("total count of no field", "DastSession.getTotalCount: Negative value "
          + "returned", () -> s.getTotalCount("NOSUCH", rec[0]));
      Check.eq("total count by index", s.getTotalCount("CITY", rec[1]),
          s.getTotalCountByIdx(1, rec[1]));
      Check.throwsRt("inhibitSelect unknown", "DastSession.inhibitSelect: Negative value "
          + "returned", () -> s.inhibitSelect("NOSUCH", true));
      Check.eq("inhibitSelect", 1, s.inhibitSelect("NAME", false));
      Check.throwsRt("reshapeQuality unknown", "DastSession.reshapeQuality: Negative value "
          + "returned", () -> s.reshapeQuality("NOSUCH", 200, false));
      String[] qs = {rec[0], rec[1]};
      Mode[] ms = {Mode.APPROX, Mode.APPROX};
      Check.throwsIae("crossCount short flags",
          "DastSession.crossCount: freqSort: 1 elements where 2 are needed",
          () -> s.crossCount(qs, ms, new boolean[] {true}, null, 5, false));
      Check.throwsIae("crossCount long flags",
          "DastSession.crossCount: reverse: 3 elements where 2 are needed",
          () -> s.crossCount(qs, ms, null, new boolean[3], 5, false));
      try (DastResult r = s.crossCount(qs, ms, new boolean[] {true, false}, null, 5, false)) {
        Check.yes("crossCount counts", r.getNumAltsField(0) >= 1);
      }
      Check.throwsIae("crossCount short queries",
          "DastSession.crossCount: queries: 1 elements where 2 are needed",
          () -> s.crossCount(new String[] {"a"}, ms, null, null, 5, false));
      try (DastResult r = s.assess(qs, ms)) {
        Check.eq("assess without rules: no suggestions", 0, r.getNumSuggs());
      }
      Check.noPendingException("isTimerRunning", s::isTimerRunning);
    }
  }

  static void fieldSettings(DastBase base) {
    String neg = "Negative value returned";
    try (DastSession s = new DastSession(base)) {
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      // A name no transform takes is refused with the names allowed; the field keeps its own.
      Check.throwsRt("setQueryTransform unknown transform", "DastSession.setQueryTransform: " + neg
          + ": Unknown transform 'nosuch'", () -> s.setQueryTransform("NAME", "nosuch"));
      Check.throwsRt("setResultTransform unknown transform", "DastSession.setResultTransform: "
          + neg + ": Unknown transform 'nosuch'", () -> s.setResultTransform("NAME", "nosuch"));
      Check.throwsRt("setQueryTransform unknown field", "DastSession.setQueryTransform: " + neg,
          () -> s.setQueryTransform("NOSUCH", "nosuch"));
      Check.eq("setFieldDefValue keeps 16 bits", 1, s.setFieldDefValue("NAME", 65536 + 40));
      Check.throwsRt("setFieldDefValue unknown", "DastSession.setFieldDefValue: " + neg,
          () -> s.setFieldDefValue("NOSUCH", 1));
      Check.eq("setFieldPenalty", 1, s.setFieldPenalty("CITY", 20));
      Check.eq("getFieldPenalty", 20, s.getFieldPenalty("CITY"));
      Check.throwsRt("setFieldPenalty unknown", "DastSession.setFieldPenalty: " + neg,
          () -> s.setFieldPenalty("NOSUCH", 1));
      Check.eq("setFieldRescale", 0, s.setFieldRescale("CITY", 100));
      Check.eq("getFieldRescale", 100, s.getFieldRescale("CITY"));
      Check.eq("setFieldShape", 0, s.setFieldShape("CITY", "mandatory"));
      Check.eq("getFieldShape", "MANDATORY", s.getFieldShape("CITY"));
      Check.eq("setFieldShape empty", 0, s.setFieldShape("CITY", ""));
      Check.eq("getFieldShape identity", "IDENTITY", s.getFieldShape("CITY"));
      Check.throwsRt("getFieldShape unknown", "DastSession.getFieldShape: No string returned",
          () -> s.getFieldShape("NOSUCH"));
      Check.eq("a configured field shows all aliases", DastSession.AliasDisplay.ALL,
          s.getFieldDisplay("NAME"));
      Check.noPendingException("getFieldDisplay of no field", () ->
          Check.eq("no field, no display", null, s.getFieldDisplay("NOSUCH")));
      Check.eq("setFieldDisplay", 0, s.setFieldDisplay("NAME", DastSession.AliasDisplay.FIRST));
      Check.eq("getFieldDisplay", DastSession.AliasDisplay.FIRST, s.getFieldDisplay("NAME"));
      Check.throwsNpe("setFieldDisplay null", "display", () -> s.setFieldDisplay("NAME", null));
      Check.eq("useDisplay", 1, s.useDisplay("NAME", 1));
      Check.throwsRt("useDisplay unknown", "DastSession.useDisplay: " + neg,
          () -> s.useDisplay("NOSUCH", 1));
      Check.throwsRt("setSortOrder empty", "DastSession.setSortOrder: " + neg,
          () -> s.setSortOrder(""));
      Check.eq("setSortOrder", 0, s.setSortOrder("CITY:QUALITY|NAME"));
      Check.yes("getFieldMethod", s.getFieldMethod("NAME") != null);
      Check.yes("getFieldNumUnique", s.getFieldNumUnique("NAME") > 1);
      Check.eq("getRelatedIndex", 1, s.getRelatedIndex("CITY"));
      // A field of the base scanned through its own index (0x100), its runs of equal strings
      // entries (0x80), countable (0x800) and sortable (0x4000); selected, suggested, without
      // aliases (none of 0x0F). The other field of its type alike; an unknown field is refused.
      Check.eq("getFieldProperties", 0x4980, s.getFieldProperties("NAME"));
      Check.eq("getFieldProperties: the field of the same type alike", 0x4980,
          s.getFieldProperties("CITY"));
      Check.throwsRt("getFieldProperties unknown", "DastSession.getFieldProperties: " + neg,
          () -> s.getFieldProperties("NOSUCH"));
      Check.noPendingException("no assessment id field", () ->
          Check.eq("getAssessIdField", null, s.getAssessIdField()));
      Check.noPendingException("no rule file", () ->
          Check.eq("getRuleFile", null, s.getRuleFile()));
      Check.throwsRt("no script function", "DastSession.getScriptFunction: No string returned",
          s::getScriptFunction);
      Check.eq("setScriptFunction", 0, s.setScriptFunction("score"));
      Check.eq("getScriptFunction", "score", s.getScriptFunction());
      Check.eq("setAssessIdField", 0, s.setAssessIdField("NAME"));
      Check.eq("getAssessIdField", "NAME", s.getAssessIdField());
      Check.eq("isAuto", false, s.isAuto());
      try (com.quorvent.jie.DastCombination c = s.getCombination("default")) {
        Check.yes("getCombination", c != null);
      }
      Check.throwsRt("getCombination unknown", "DastSession.getCombination: " + NONE,
          () -> s.getCombination("nosuch"));
      try (DastResult r = s.search(new String[] {"ma", ""},
          new Mode[] {Mode.COMPLETE, Mode.EMPTY}, true)) {
        Check.eq("transformRes", 0, s.transformRes(r));
      }
      Check.throwsNpe("fillTeaser null teaser", "teaser", () -> s.fillTeaser(null, "NAME", false,
          0));
      Check.throwsRt("evaluateFlexformAlternatives unknown fields",
          "DastSession.evaluateFlexformAlternatives: " + neg,
          () -> s.evaluateFlexformAlternatives("NOSUCH", "NONE", "approx"));
      s.update("NAME", "abc", Mode.APPROX, false);
      Check.yes("getSummary holds the query: " + s.getSummary(), s.getSummary().contains("abc"));
    }
  }

  static DastSuggestion addOne(DastResult r) {
    r.addSuggs(1, 0);
    return r.getSugg(0);
  }

  static void settings(DastBase base) throws IOException {
    try (DastSession s = new DastSession(base)) {
      Check.eq("no fields", 0, s.getNumFields());
      Check.throwsRt("getFieldNames without fields", "DastSession.getFieldNames: No array returned",
          s::getFieldNames);
      Check.throwsRt("configure a missing file", "DastSession.configure: Negative value returned",
          () -> s.configure(new File(dir, "missing.ses").getPath()));
      Check.eq("nothing configured", 0, s.getNumFields());
      File file = new File(dir, "persons.ses");
      Files.write(file.toPath(), TEMPLATE.getBytes(StandardCharsets.UTF_8));
      Check.eq("configure", 0, s.configure(file.getPath()));
      Check.eq("field names", List.of("NAME", "CITY"), List.of(s.getFieldNames()));
      Check.eq("logic", "(NAME&CITY)", s.getLogic());
      Check.eq("setFieldWeight 255", 255, s.setFieldWeight("NAME", 255));
      Check.eq("weight set", 255, s.getFieldWeight("NAME"));
      for (int w : new int[] {256, -1}) {
        Check.throwsRt("setFieldWeight " + w, "DastSession.setFieldWeight: Negative value "
            + "returned", () -> s.setFieldWeight("NAME", w));
      }
      Check.throwsRt("setFieldWeight unknown", "DastSession.setFieldWeight: Negative value "
          + "returned", () -> s.setFieldWeight("NOSUCH", 10));
      Check.eq("weight unchanged", 255, s.getFieldWeight("NAME"));
      int min = s.getMinConf();
      Check.eq("setGlobals weights only", 0, s.setGlobals(-1, -1, -1, -1, new int[] {7, 9}));
      Check.eq("weights", "7 9", s.getFieldWeight("NAME") + " " + s.getFieldWeight("CITY"));
      Check.eq("min unchanged", min, s.getMinConf());
      Check.throwsRt("setGlobals 300", "DastSession.setGlobals: Negative value returned",
          () -> s.setGlobals(-1, -1, -1, -1, new int[] {300, 9}));
      Check.throwsRt("setGlobals another length", "DastSession.setGlobals: Negative value "
          + "returned", () -> s.setGlobals(5, -1, -1, -1, new int[] {1}));
      Check.eq("nothing changed", "7 9 " + min,
          s.getFieldWeight("NAME") + " " + s.getFieldWeight("CITY") + " " + s.getMinConf());
      Check.throwsNpe("setGlobals null", "weights", () -> s.setGlobals(1, 1, 1, 1, null));
      Check.throwsRt("setMinConf -5", "DastSession.setMinConf: Negative value returned",
          () -> s.setMinConf(-5));
      Check.eq("getMinConf falls back", min, s.getMinConf());
      Check.eq("setRunTime 0 keeps the limit", 10000, s.setRunTime(0));
      Check.throwsRt("combination name past the end", null,
          () -> s.getCombinationName(s.getNumCombi()));
      try {
        s.getCombinationName(s.getNumCombi());
      } catch (com.quorvent.jie.JieException e) {
        Check.yes("API error: " + e.getMessage(), e.getMessage().startsWith(API));
      }
      Check.eq("getFieldQuery without query", "", s.getFieldQuery(0));
      Check.throwsRt("getFieldQuery(-1)", "DastSession.getFieldQuery: No string returned",
          () -> s.getFieldQuery(-1));
      Check.eq("getFieldMode past the fields", null, s.getFieldMode(s.getNumFields()));
      // A field that never had a query is in the kernel's mode 0.
      Check.eq("getFieldMode without query", Mode.EMPTY, s.getFieldMode(0));
      s.update("NAME", "x", Mode.DETECT3, false);
      Check.eq("getFieldMode detect3", Mode.DETECT3, s.getFieldMode(0));
      Check.eq("getFieldQuery after update", "x", s.getFieldQuery(0));
    }
    Check.eq("getCallMode exact", 2, DastSession.getCallMode("exact"));
    Check.eq("getCallMode EXACT", 2, DastSession.getCallMode("EXACT"));
    Check.eq("getCallMode !", 2, DastSession.getCallMode("!"));
    Check.noPendingException("getCallMode noop", () ->
        Check.eq("getCallMode noop", -1, DastSession.getCallMode("noop")));
    Check.throwsNpe("getCallMode null", "mode", () -> DastSession.getCallMode(null));
    Check.eq("getAliasDisplay first", 2, DastSession.getAliasDisplay("first"));
    Check.eq("getAliasDisplay xyz", 0, DastSession.getAliasDisplay("xyz"));
    // Both enums cross by their numbers one way and by their names the other.
    for (Mode m : Mode.values()) {
      Check.eq("Mode " + m, m.cEnum, DastSession.getCallMode(m.name()));
    }
    for (DastSession.AliasDisplay d : DastSession.AliasDisplay.values()) {
      Check.eq("AliasDisplay " + d, d.cEnum, DastSession.getAliasDisplay(d.name()));
    }
  }

  /** A refused call of {@link #reasons}: its label, the call and a part of its reason. */
  private record Refusal(String label, ResultTests.IntCall call, String reason) {}

  /**
   * Refusals that pass the kernel's error sites, whose lines name their places in the
   * library's sources: the exception says the cause in the caller's terms and no source place.
   */
  static void reasons(DastBase base) {
    java.util.regex.Pattern place = java.util.regex.Pattern.compile("\\.(cpp|h):[0-9]+");
    try (DastSession s = new DastSession(base);
        DastSession blank = new DastSession(base);
        DastSession other = new DastSession(base)) {
      Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
      Refusal[] rows = {
        new Refusal("garbage configuration", () -> blank.configSession("garbage {", null),
            "Session configuration line 1 ('GARBAGE {'): not a keyword line"),
        new Refusal("configured field of no base field", () -> other.configSession(
            "FIELDS\t{\n\tX\t{\n\t\tBUILD_FIELD\tnosuch\n\t}\n}\n", null),
            "Cannot set build field 'nosuch' for session field 'X'"),
        new Refusal("added field of no base field", () -> blank.addSessionField("X", "nosuch"),
            "Session field 'X' names base field 'nosuch', which the base does not have"),
        new Refusal("logic of an unknown field", () -> s.setLogic("(NOSUCH&NAME)"),
            "Unknown field 'NOSUCH' in the logic"),
        new Refusal("logic left open", () -> s.setLogic("(NAME&"),
            "The '(' at position 1 of logic string '(NAME&' is never closed"),
        new Refusal("abstraction of an unknown field", () -> s.setAbstractionLevel("NOSUCH"),
            "No level to show: the fields 'NOSUCH'"),
      };
      for (Refusal row : rows) {
        try {
          int answer = row.call().run();
          Check.fail(row.label(), "answered " + answer);
        } catch (com.quorvent.jie.JieException e) {
          String message = String.valueOf(e.getMessage());
          Check.yes(row.label() + ": " + message, message.contains(row.reason())
              && !place.matcher(message).find());
        }
      }
    }
  }

  /** The suggestions of a misspelt search, as text. */
  static String answer(DastSession s) {
    String[] rec = records.get(17);
    String[] qs = {rec[0].substring(0, rec[0].length() - 1) + "x", rec[1]};
    StringBuilder out = new StringBuilder();
    try (DastResult r = s.search(qs, new Mode[] {Mode.APPROX, Mode.APPROX}, false)) {
      for (int i = 0; i < r.getNumSuggs(); i++) {
        try (DastSuggestion sugg = r.getSugg(i)) {
          out.append(String.join("|", sugg.getRep())).append('\n');
        }
      }
    }
    return out.toString();
  }

  /**
   * A base a session holds refuses what would replace the data the session points into, with
   * the kernel's reason, and the session answers as before; without the session it loads.
   */
  static void heldBase(TeraMap map, AceReporter rep) throws IOException {
    try (DastBase base = base(map, rep, records, "held")) {
      String file = new File(dir, "held.base").getPath();
      Check.eq("dump", 0, base.dump(file, rep));
      String data = new File(dir, "held.tsv").getPath();
      String reason = ": Negative value returned: %s: the base is shared by 1 session(s) or "
          + "other holder(s), whose state points into it; delete them first, or load into a "
          + "new base";
      try (DastSession s = new DastSession(base)) {
        Check.eq("configSession", 0, s.configSession(TEMPLATE, null));
        String before = answer(s);
        Check.yes("the search finds suggestions", !before.isEmpty());
        Check.throwsRt("load under a session",
            "DastBase.load" + String.format(reason, "load"),
            () -> base.load(file, DastBase.Memory.MAPPED));
        Check.eq("the session after the refused load", before, answer(s));
        Check.throwsRt("make under a session",
            "DastBase.make" + String.format(reason, "make"),
            () -> base.make(data, "NONE", rep));
        Check.throwsRt("makeAccess under a session",
            "DastBase.makeAccess" + String.format(reason, "make_access"),
            () -> base.makeAccess(0, rep));
        Check.eq("the session after the refused builds", before, answer(s));
      }
      Check.eq("load without a session", 0, base.load(file, DastBase.Memory.MAPPED));
    }
  }

  public static void main(String[] args) throws IOException {
    dir = Files.createTempDirectory("jie_session").toFile();
    MapTests.Lines lines = new MapTests.Lines();
    try (TeraMap map = EditTests.map();
        AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = base(map, rep)) {
      search(base);
      cachedResult(base);
      settings(base);
      reasons(base);
      moreCommands(base);
      fieldSettings(base);
      heldBase(map, rep);
      oracle(base, records);
      List<String[]> persons = wordListPersons();
      if (persons.isEmpty()) {
        System.out.println("no installed word lists: the oracle over them is left out");
      } else {
        try (DastBase words = base(map, rep, persons, "wordlists")) {
          oracle(words, persons);
        }
      }
    } finally {
      BaseTests.deleteAll(dir);
    }
    Check.finish();
  }
}
