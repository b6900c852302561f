package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.AceThreadSafe;
import com.quorvent.jie.DastAliasGenResult;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastSession.Mode;
import com.quorvent.jie.DastSuggestion;
import com.quorvent.jie.DastTeaser;
import com.quorvent.jie.DastWrapAliasGenerator;
import com.quorvent.jie.JieThread;
import com.quorvent.jie.JieTimeAnalysis;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.PLThread;
import com.quorvent.jie.PLTimeAnalysis;
import com.quorvent.jie.PLUtils;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval.Algo;
import com.quorvent.jie.TeraEval.Model;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CyclicBarrier;

/**
 * The utilities from Java: the deferred-deletion drain, thread registration with recalls and
 * searches on eight threads against the serial answers, the time analysis, the log line, trace
 * switches, allocator settings, teasers against the kernel's own (also filled from a session
 * field), and alias generators found among the registered factories against the kernel's
 * wrapper. With -Dpljava.case=managed: the managed files, whose pass-through ends for good.
 */
public final class UtilityTests {
  private UtilityTests() {}

  static final String NEG = ": Negative value returned";
  static final String API = "Error in PL Java API for  variable !";
  static final String[] NAMES = {"name", "city"};
  static final String TEMPLATE = "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tname\n\t}\n"
      + "\tCITY\t{\n\t\tBUILD_FIELD\tcity\n\t}\n}\n"
      + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY)\n"
      + "\t\t}\n\t}\n}\n";

  static File dir;
  static final List<String[]> records = new ArrayList<>();

  static void garbage() {
    JieUtils.deleteCppGarbage();
    Check.eq("deleteCppGarbage with nothing queued", 0, JieUtils.deleteCppGarbage());
    int owned = MapTests.owned();
    for (int i = 0; i < 3; i++) {
      MapTests.lowerMap().destroy(false);
    }
    Check.eq("three deferred destroys wait", 3, MapTests.queued());
    Check.eq("deleteCppGarbage deletes the three", 3, JieUtils.deleteCppGarbage());
    Check.eq("... their kernel objects are gone", owned, MapTests.owned());
    Check.eq("a second drain finds nothing", 0, JieUtils.deleteCppGarbage());
  }

  static String word(Random rng, int syllables) {
    String[] parts = {"ma", "ier", "schu", "bert", "lin", "ko", "eln", "ha", "burg", "mun",
        "chen", "dor", "ste", "fan", "wal", "ter", "ro", "sa"};
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < syllables; i++) {
      out.append(parts[rng.nextInt(parts.length)]);
    }
    return out.toString();
  }

  static DastBase base(TeraMap map, AceReporter rep) throws IOException {
    Random rng = new Random(183);
    StringBuilder tsv = new StringBuilder("name\tcity\n");
    for (int i = 0; i < 300; i++) {
      String[] r = {word(rng, 2 + rng.nextInt(2)), word(rng, 2)};
      records.add(r);
      tsv.append(r[0]).append('\t').append(r[1]).append('\n');
    }
    File data = new File(dir, "persons.tsv");
    Files.write(data.toPath(), tsv.toString().getBytes(StandardCharsets.UTF_8));
    File access = new File(dir, "access");
    access.mkdirs();
    DastBase base = new DastBase("v1", NAMES, access.getPath());
    for (String field : NAMES) {
      base.assignInternal(field, "ADVANCED|OPTIMIZED|FULL|INDEXED", null, null, rep);
    }
    base.configureTerm("name", map);
    base.configureTerm("city", map);
    Check.eq("make", 0, base.make(data.getPath(), "NONE", rep));
    Check.eq("makeAllAccess", 0, base.makeAllAccess(rep));
    return base;
  }

  /** Whether one of the result's suggestions shows the record's fields as they are. */
  static boolean holds(DastResult r, String[] rec) {
    for (int k = 0; k < r.getNumSuggs(); k++) {
      try (DastSuggestion sugg = r.getSugg(k)) {
        if (Arrays.equals(rec, sugg.getRep())) return true;
      }
    }
    return false;
  }

  static String misspelt(Random rng, String s) {
    char[] c = s.toCharArray();
    c[rng.nextInt(c.length)] = (char) ('a' + rng.nextInt(26));
    return new String(c);
  }

  /** The work of thread t: recalls on an index of its own, searches in a session of its own. */
  static String work(int t, TeraMap map, DastBase base) {
    Random rng = new Random(1000 + t);
    String[] words = new String[40];
    for (int i = 0; i < words.length; i++) {
      words[i] = word(rng, 2 + rng.nextInt(3));
    }
    StringBuilder out = new StringBuilder();
    try (TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null)) {
      for (int i = 0; i < 25; i++) {
        try (TeraResult r = edit.recall(misspelt(rng, words[rng.nextInt(words.length)]), 0,
            Algo.LEVENSHTEIN, Model.MAXIMUM, 0, 10, 0, 0, 255, 100, null, null)) {
          out.append(EditTests.walk(r)).append('\n');
        }
      }
    }
    try (DastSession s = new DastSession(base)) {
      s.configSession(TEMPLATE, null);
      for (int i = 0; i < 8; i++) {
        String[] rec = records.get(rng.nextInt(records.size()));
        try (DastResult r = s.search(new String[] {misspelt(rng, rec[0]), rec[1]},
            new Mode[] {Mode.APPROX, Mode.APPROX}, false)) {
          for (int k = 0; k < r.getNumSuggs(); k++) {
            try (DastSuggestion sugg = r.getSugg(k)) {
              out.append(String.join("|", sugg.getRep())).append(' ');
            }
          }
        }
        out.append('\n');
      }
    }
    return out.toString();
  }

  static void threads(TeraMap map, DastBase base) throws Exception {
    int n = 8;
    String[] serial = new String[n];
    for (int t = 0; t < n; t++) {
      serial[t] = work(t, map, base);
    }
    int start = Settings.threads();
    String[] parallel = new String[n];
    int[] during = new int[n];
    CyclicBarrier registered = new CyclicBarrier(n);
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < n; t++) {
      final int i = t;
      Thread thread = new Thread(() -> {
        try {
          boolean old = i % 2 == 1;
          Check.eq("thread " + i + " registers", 0,
              old ? JieThread.makeThreadSafe() : AceThreadSafe.makeThreadSafe());
          registered.await();
          during[i] = Settings.threads();
          // Read by all before any starts work: the kernel's own workers register too.
          registered.await();
          parallel[i] = work(i, map, base);
          Check.eq("thread " + i + " releases", 0,
              old ? JieThread.makeNormal() : AceThreadSafe.terminateThread());
          Check.throwsRt("thread " + i + " releases once", (old ? "JieThread.makeNormal"
              : "AceThreadSafe.terminateThread") + NEG,
              old ? JieThread::makeNormal : AceThreadSafe::terminateThread);
        } catch (Exception e) {
          Check.fail("thread " + i, e.toString());
        }
      });
      threads.add(thread);
      thread.start();
    }
    for (Thread thread : threads) {
      thread.join();
    }
    for (int t = 0; t < n; t++) {
      Check.eq("thread " + t + " answers as the serial run", serial[t], parallel[t]);
      Check.eq("all eight registered at once (seen by thread " + t + ")", start + n, during[t]);
    }
    Check.eq("the registration count is back", start, Settings.threads());
    Check.throwsRt("terminateThread on a thread never registered",
        "AceThreadSafe.terminateThread" + NEG, AceThreadSafe::terminateThread);
    Check.throwsRt("makeNormal on a thread never registered", "JieThread.makeNormal" + NEG,
        JieThread::makeNormal);
    Check.eq("... leaves the count", start, Settings.threads());
    Check.eq("a registration", 0, AceThreadSafe.makeThreadSafe());
    Check.throwsRt("a second registration is refused", "JieThread.makeThreadSafe" + NEG,
        JieThread::makeThreadSafe);
    Check.throwsRt("... under either name", "AceThreadSafe.makeThreadSafe" + NEG,
        AceThreadSafe::makeThreadSafe);
    Check.eq("one registration counts", start + 1, Settings.threads());
    Check.eq("released under the other name", 0, JieThread.makeNormal());
    Check.throwsRt("a second release is refused", "AceThreadSafe.terminateThread" + NEG,
        AceThreadSafe::terminateThread);
    Check.eq("the count is back", start, Settings.threads());
    // Threads that end registered are released as they exit; a native thread ends a moment
    // after its join returns, so the count is waited for (a hang guard, far above need).
    for (int t = 0; t < n; t++) {
      Thread thread = new Thread(() -> Check.eq("registers", 0, AceThreadSafe.makeThreadSafe()));
      thread.start();
      thread.join();
    }
    long until = System.nanoTime() + 120_000_000_000L;
    while (Settings.threads() != start && System.nanoTime() < until) Thread.sleep(10);
    Check.eq("threads that end registered are released", start, Settings.threads());
  }

  static void timeAnalysis() {
    Check.eq("use(1) starts off", 0, JieTimeAnalysis.use(1));
    Check.eq("switchState(1, 1)", 0, JieTimeAnalysis.switchState(1, 1));
    Check.eq("use(1) after switching on", 1, JieTimeAnalysis.use(1));
    Check.eq("use(0) stays off", 0, JieTimeAnalysis.use(0));
    Check.eq("switchState(0, 1)", 0, JieTimeAnalysis.switchState(0, 1));
    Check.eq("use(1) after switching off", 0, JieTimeAnalysis.use(1));
    Check.eq("reset(1)", 0, JieTimeAnalysis.reset(1));

    Direct.timeAnalysis(1);
    // Built at run time and long, so the converted text lives in the call's arena: a record
    // that kept the arena's text instead of its own copy would read freed memory below.
    StringBuilder longName = new StringBuilder("level");
    for (int i = 0; i < 80; i++) {
      longName.append("-").append(i);
    }
    String[][] messages = {{longName.toString(), "1", "0"}, {"note " + 42, "0", "0"},
        {"end", "-1", "1"}};
    for (String[] m : messages) {
      Check.eq("timeAnalysisNative " + m[1], 0, JieTimeAnalysis.timeAnalysisNative(m[0],
          Integer.parseInt(m[2]), 0, Integer.parseInt(m[1])));
    }
    // Later calls put other texts where the converted ones were.
    for (int i = 0; i < 3; i++) {
      String other = longName.toString().replace('-', '+') + i;
      Check.throwsRt("another long text", "JieUtils.getManagedFile: No string returned",
          () -> JieUtils.getManagedFile(other));
    }
    Check.eq("the record holds the level opened, annotated and closed",
        List.of("1 " + longName, "0 note 42", "-1 end"), Arrays.asList(Direct.timeRecord()));
    Direct.timeAnalysis(0);
    Check.throwsNpe("timeAnalysisNative(null)", "message",
        () -> JieTimeAnalysis.timeAnalysisNative(null, 1, 0, 0));
  }

  static void logAndSwitches() {
    MapTests.Lines lines = new MapTests.Lines();
    try (AceReporter reporter = AceReporter.factory(lines, false)) {
      reporter.setAsDefault();
      lines.lines.clear();
      Check.eq("log through the default reporter", 0, JieUtils.log("x"));
      Check.eq("... delivers the text", List.of("x"), lines.lines);
    }
    Check.throwsNpe("log(null)", "str", () -> JieUtils.log(null));
    int start = Settings.snapshot();
    Check.eq("setTrace", 0, JieUtils.setTrace("BIGGEST_GROUP", 9));
    Check.yes("... sets the named tuning value",
        Settings.describe(Settings.snapshot()).contains(" biggest=9 "));
    Check.eq("setTrace back", 0, JieUtils.setTrace("BIGGEST_GROUP", 0));
    Check.yes("... and back", Settings.same(start, Settings.snapshot()));
    Check.throwsNpe("setTrace(null)", "trace", () -> JieUtils.setTrace(null, 1));
    Check.eq("aceAllocWarning", 1 << 20, JieUtils.aceAllocWarning(1 << 20));
    Check.throwsRt("aceAllocWarning(-1) stores and raises", "JieUtils.aceAllocWarning" + NEG,
        () -> JieUtils.aceAllocWarning(-1));
    Check.eq("aceAllocWarning(0) switches it off", 0, JieUtils.aceAllocWarning(0));
    Check.eq("aceAllocDebug(0)", 0, JieUtils.aceAllocDebug(0));
    Check.eq("aceTypeMemCheck(0)", 0, JieUtils.aceTypeMemCheck(0));
    Check.eq("aceArrayMemCheck(0)", 0, JieUtils.aceArrayMemCheck(0));
  }

  // Code written against the older names goes on working: the same methods on the same state;
  // a failure names the class that declares the native.
  @SuppressWarnings("deprecation")
  static void olderNames() {
    int start = Settings.threads();
    Check.eq("PLThread registers", 0, PLThread.makeThreadSafe());
    Check.eq("... one registration", start + 1, Settings.threads());
    Check.throwsRt("... which JieThread sees", "JieThread.makeThreadSafe" + NEG,
        JieThread::makeThreadSafe);
    Check.eq("PLThread releases", 0, PLThread.makeNormal());
    Check.eq("... and the count is back", start, Settings.threads());
    Check.eq("PLTimeAnalysis switches a recording", 0, PLTimeAnalysis.switchState(1, 1));
    Check.eq("... that JieTimeAnalysis reads", 1, JieTimeAnalysis.use(1));
    Check.eq("... and back", 0, PLTimeAnalysis.switchState(0, 1));
    Check.eq("PLTimeAnalysis reads it too", 0, PLTimeAnalysis.use(1));
    Check.eq("PLTimeAnalysis reset", 0, PLTimeAnalysis.reset(1));
    int precision = JieUtils.getPrecision();
    PLUtils.setPrecision(precision + 7);
    Check.eq("PLUtils stores what JieUtils reads", precision + 7, JieUtils.getPrecision());
    JieUtils.setPrecision(precision);
    Check.eq("PLUtils reads the same default", JieUtils.getDefaultNumThreads(),
        PLUtils.getDefaultNumThreads());
    Check.throwsRt("PLUtils raises as JieUtils", "JieUtils.aceAllocWarning" + NEG,
        () -> PLUtils.aceAllocWarning(-1));
    Check.eq("... and switches the warning off", 0, PLUtils.aceAllocWarning(0));
  }

  static void teasers(TeraMap map, DastBase base) {
    TeraMap own = MapTests.lowerMap();
    DastTeaser teaser = new DastTeaser(null, null, 0, own);
    String text = "wir fahren nach berlin heute";
    Check.eq("addStrings berlin", 1, teaser.addStrings(new String[] {"berlin"}, "berlin", 200));
    String made = teaser.generateTeaser(text, false, false);
    Check.yes("the teaser marks berlin: " + made, made.contains("<b>berlin</b>"));
    Check.eq("... as the kernel's teaser", Settings.teaser(own, null, null, 0,
        new String[] {"berlin"}, "berlin", 200, text, false, false), made);
    Check.eq("an empty query adds nothing", 0, teaser.addStrings(new String[] {"x"}, "", 1));
    own.destroy(true);
    Check.eq("the teaser outlives the Java map object", made,
        teaser.generateTeaser(text, false, false));
    Check.throwsNpe("addStrings null list", "wordList", () -> teaser.addStrings(null, "a", 1));
    Check.throwsNpe("addStrings null query", "query",
        () -> teaser.addStrings(new String[] {"a"}, null, 1));
    Check.throwsNpe("addStrings with a null element", "wordList[1]",
        () -> teaser.addStrings(new String[] {"a", null}, "a", 1));
    Check.throwsNpe("generateTeaser(null)", "text", () -> teaser.generateTeaser(null, false,
        false));
    Check.throwsNpe("a teaser without map", "map", () -> new DastTeaser(null, null, 0, null));
    teaser.destroy(true);
    Check.throwsClosed("a destroyed teaser", "DastTeaser", () -> teaser.generateTeaser(text, false,
        false));

    // Seeded teasers: markers, lengths, words and texts against the kernel's own.
    Random rng = new Random(31);
    String[][] markers = {{null, null}, {"[", "]"}, {"<em>", "</em>"}, {"", ""}};
    int compared = 0;
    for (int i = 0; i < 40; i++) {
      String[] mk = markers[rng.nextInt(markers.length)];
      int length = new int[] {0, 1, 20, 60, 200, 40000}[rng.nextInt(6)];
      String[] words = new String[1 + rng.nextInt(3)];
      for (int k = 0; k < words.length; k++) {
        words[k] = word(rng, 1 + rng.nextInt(2));
      }
      String query = rng.nextInt(6) == 0 ? "" : words[0];
      int quality = rng.nextInt(256);
      StringBuilder doc = new StringBuilder();
      for (int k = 0; k < 4 + rng.nextInt(30); k++) {
        doc.append(rng.nextInt(3) == 0 ? words[rng.nextInt(words.length)] : word(rng, 2))
            .append(rng.nextInt(5) == 0 ? ", " : " ");
      }
      boolean prefix = rng.nextBoolean();
      boolean suffix = rng.nextBoolean();
      try (DastTeaser t = new DastTeaser(mk[0], mk[1], length, map)) {
        t.addStrings(words, query, quality);
        Check.eq("teaser " + i, Settings.teaser(map, mk[0], mk[1], length, words, query, quality,
            doc.toString(), prefix, suffix), t.generateTeaser(doc.toString(), prefix, suffix));
        compared++;
      }
    }
    Check.eq("every seeded teaser compared", 40, compared);

    // Filled from a session field's candidates, against the kernel filling its own teaser.
    try (DastSession s = new DastSession(base)) {
      s.configSession(TEMPLATE, null);
      Random pick = new Random(7);
      for (int i = 0; i < 6; i++) {
        String[] rec = records.get(pick.nextInt(records.size()));
        try (DastResult r = s.search(new String[] {misspelt(pick, rec[0]), rec[1]},
            new Mode[] {Mode.APPROX, Mode.APPROX}, false)) {
          Check.yes("the misspelt search behind fillTeaser finds the record sought " + i,
              holds(r, rec));
          String doc = "gesucht " + rec[0] + " aus " + rec[1] + " und " + misspelt(pick, rec[0]);
          for (String field : new String[] {"NAME", "CITY"}) {
            boolean withAlias = pick.nextBoolean();
            int minValue = new int[] {0, 150, 250}[pick.nextInt(3)];
            try (DastTeaser t = new DastTeaser(null, null, 0, map)) {
              String[] direct = Settings.fillTeaser(s, map, field, withAlias, minValue, doc);
              Check.eq("fillTeaser " + field + " " + i + ": the answer",
                  Integer.parseInt(direct[0]), s.fillTeaser(t, field, withAlias, minValue));
              Check.eq("fillTeaser " + field + " " + i + ": the teaser", direct[1],
                  t.generateTeaser(doc, false, false));
            }
          }
        }
      }
    }
  }

  static void aliasGenerators() {
    MapTests.Lines lines = new MapTests.Lines();
    try (AceReporter reporter = AceReporter.factory(lines, false)) {
      reporter.setAsDefault();
      lines.lines.clear();
      try (DastWrapAliasGenerator none = new DastWrapAliasGenerator("nosuch")) {
        Check.throwsRt("init of an unknown name", "DastWrapAliasGenerator.init" + NEG,
            none::init);
        Check.yes("... after the warning: " + lines.lines, String.join("", lines.lines).contains(
            "Could not initialize alias generator with name 'nosuch': Factory returned null"));
        DastAliasGenResult result = Direct.aliasResult();
        Check.throwsRt("generateAliases before a successful init",
            "No alias generator initialized: Alias generator with name 'nosuch' was not "
                + "initialized", () -> none.generateAliases("Robert", result));
        result.destroy(true);
      }
    }
    Check.throwsNpe("a generator without name", "func", () -> new DastWrapAliasGenerator(null));

    Check.eq("a factory registered", 0, Settings.builtinFactory(1));
    try (DastWrapAliasGenerator gen = new DastWrapAliasGenerator("builtin:FIRSTNAME")) {
      Check.eq("init finds the factory's generator", 0, gen.init());
      int generated = 0;
      for (String name : new String[] {"Karl-Heinz", "Hans Peter", "Anna-Lena Marie", "Robert",
          "Jean-Luc", ""}) {
        DastAliasGenResult result = Direct.aliasResult();
        String[] direct = Settings.wrapAliases("builtin:FIRSTNAME", name);
        Check.eq("generateAliases " + name, Integer.parseInt(direct[0]),
            gen.generateAliases(name, result));
        String[] held = Direct.aliases(result);
        Check.eq("... the aliases of the kernel's wrapper", Arrays.copyOfRange(direct, 1,
            direct.length), Arrays.copyOfRange(held, 1, held.length));
        generated += held.length - 1;
        result.destroy(true);
      }
      Check.yes("the generator made aliases", generated > 3);
      DastAliasGenResult result = Direct.aliasResult();
      Check.throwsNpe("generateAliases(null)", "str", () -> gen.generateAliases(null, result));
      Check.throwsNpe("generateAliases without result", "jresult",
          () -> gen.generateAliases("Robert", null));
      result.destroy(true);
      Check.throwsNpe("generateAliases into a destroyed result", "jresult",
          () -> gen.generateAliases("Robert", result));
    }
    Check.eq("the factory unregistered", 0, Settings.builtinFactory(0));
    try (DastWrapAliasGenerator gone = new DastWrapAliasGenerator("builtin:FIRSTNAME")) {
      Check.throwsRt("without the factory the name is unknown",
          "DastWrapAliasGenerator.init" + NEG, gone::init);
    }

    DastAliasGenResult fresh = Direct.aliasResult();
    for (int i = 1; i <= 3; i++) {
      Check.eq("addAlias " + i, i, fresh.addAlias("alias" + i, i));
    }
    Check.eq("the kernel holds them newest first",
        new String[] {"3", "alias3/3", "alias2/2", "alias1/1"}, Direct.aliases(fresh));
    Check.throwsNpe("addAlias(null)", "jalias", () -> fresh.addAlias(null, 1));
    fresh.destroy(true);
    Check.throwsClosed("addAlias on a destroyed result", "DastAliasGenResult", () -> fresh.addAlias("x", 1));
  }

  /** The managed files: pass-through until the first registration, for good. */
  static void managed() throws IOException {
    File probe = new File("pljava_managed_probe.txt");
    Files.write(probe.toPath(), "x".getBytes(StandardCharsets.UTF_8));
    try {
      Check.eq("a readable file passes through", probe.getPath(),
          JieUtils.getManagedFile(probe.getPath()));
      Check.throwsRt("a missing file does not", "JieUtils.getManagedFile: No string returned",
          () -> JieUtils.getManagedFile("pljava_no_such_file.txt"));
      Check.throwsNpe("getManagedFile(null)", "jname", () -> JieUtils.getManagedFile(null));
      Check.throwsNpe("addManagedFile null path", "jpath", () -> JieUtils.addManagedFile(null,
          "x"));
      Check.throwsNpe("addManagedFile null name", "jname", () -> JieUtils.addManagedFile("p",
          null));
      Check.eq("... the null checks end nothing", probe.getPath(),
          JieUtils.getManagedFile(probe.getPath()));
      Check.throwsRt("addManagedFile with an empty path", "JieUtils.addManagedFile" + NEG,
          () -> JieUtils.addManagedFile("", "x"));
      Check.throwsRt("addManagedFile with an empty name", "JieUtils.addManagedFile" + NEG,
          () -> JieUtils.addManagedFile("p", ""));
      Check.eq("a registration", 1, JieUtils.addManagedFile("/data/other.bin", "other"));
      Check.eq("a second name", 2, JieUtils.addManagedFile("/data/more.bin", "more"));
      Check.eq("a name again replaces its path", 2, JieUtils.addManagedFile("/data/o2.bin",
          "other"));
      Check.eq("the registered path", "/data/o2.bin", JieUtils.getManagedFile("other"));
      Check.throwsRt("the readable file no longer passes through",
          "JieUtils.getManagedFile: No string returned",
          () -> JieUtils.getManagedFile(probe.getPath()));
    } finally {
      probe.delete();
    }
  }

  public static void main(String[] args) throws Exception {
    if ("managed".equals(System.getProperty("pljava.case"))) {
      managed();
      Check.finish();
      return;
    }
    dir = Files.createTempDirectory("jie_utility").toFile();
    MapTests.Lines lines = new MapTests.Lines();
    try (TeraMap map = EditTests.map();
        AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = base(map, rep)) {
      garbage();
      threads(map, base);
      timeAnalysis();
      logAndSwitches();
      olderNames();
      teasers(map, base);
      aliasGenerators();
    } finally {
      BaseTests.deleteAll(dir);
    }
    JieUtils.deleteCppGarbage();
    Check.eq("every deferred deletion ran", 0, MapTests.queued());
    Check.finish();
  }
}
