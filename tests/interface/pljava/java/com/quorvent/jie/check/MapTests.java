package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.JieCallLog;
import com.quorvent.jie.JieObject;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import java.io.File;
import java.io.IOException;
import java.lang.reflect.Field;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.function.Supplier;

/**
 * The character maps from Java: the frame's checks, the map and configuration vectors, the
 * life cycle and ownership, forged references, and the seeded oracle against the direct kernel
 * calls, also on 8 threads at once.
 */
public final class MapTests {
  private MapTests() {}

  static TeraMap lowerMap() {
    try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
      config.setTokens("a-z0-9");
      config.mapLower();
      return config.compile();
    }
  }

  static int owned() {
    return Direct.statistics()[1];
  }

  static int live() {
    return Direct.statistics()[0];
  }

  static int queued() {
    return Direct.statistics()[2];
  }

  static void mapVectors() {
    TeraMap map = lowerMap();
    Check.eq("normalize", "abc", map.normalize("ABC", false));
    Check.eq("tokLen of the empty string", 0, map.tokLen("", false));
    Check.noPendingException("compare: an order, no exception",
        () -> Check.yes("compare abc abd negative", map.compare("abc", "abd", false) < 0));
    String[] absent = map.localize("x", "abc");
    Check.eq("localize of an absent part: three parts", 3, absent.length);
    Check.eq("localize of an absent part: empty middle", "", absent[1]);
    Check.eq("localize of an absent part joins back", "abc", String.join("", absent));
    String[] texts = {"Grüße aus Köln", "дом b дом", "x \uD83D\uDE00 b y", "..b..", "ab"};
    for (String text : texts) {
      Check.eq("localize joins back: " + text, text, String.join("", map.localize("b", text)));
    }
    Check.eq("localize finds the part", "B", map.localize("b", "aBc")[1]);
    Check.eq("print without reporter", 0, map.print(null));
    Check.eq("contains", 1, map.contains("BC", "abcd", false));
    Check.eq("contains not", 0, map.contains("x", "abcd", false));
    map.destroy(true);
  }

  static void nullChecks() {
    TeraMap map = lowerMap();
    String[] words = {"a"};
    Object[][] rows = {
      {"normalize", "string", (Check.Call) () -> map.normalize(null, false)},
      {"tokLen", "word", (Check.Call) () -> map.tokLen(null, false)},
      {"altLen", "string", (Check.Call) () -> map.altLen(null, false)},
      {"localize string", "string", (Check.Call) () -> map.localize(null, "x")},
      {"localize text", "text", (Check.Call) () -> map.localize("x", null)},
      {"contains part", "part", (Check.Call) () -> map.contains(null, "x", false)},
      {"contains whole", "whole", (Check.Call) () -> map.contains("x", null, false)},
      {"contains both: the first", "part", (Check.Call) () -> map.contains(null, null, false)},
      {"compare s1", "s1", (Check.Call) () -> map.compare(null, "x", false)},
      {"compare s2", "s2", (Check.Call) () -> map.compare("x", null, false)},
      {"cmp checks the model first", "model", (Check.Call) () -> map.cmp(null, null, 0, null)},
      {"cmp s1", "s1", (Check.Call) () -> map.cmp(null, null, 0, "MEAN")},
      {"cmp s2", "s2", (Check.Call) () -> map.cmp("a", null, 0, "MEAN")},
      {"mcmp input", "input", (Check.Call) () -> map.mcmp(null, null, 0, null)},
      {"mcmp compare before model", "compare", (Check.Call) () -> map.mcmp("a", null, 0, null)},
      {"mcmp model", "model", (Check.Call) () -> map.mcmp("a", "b", 0, null)},
      {"makeTeaser text", "text", (Check.Call) () -> map.makeTeaser(null, null, null, null, 9, 0)},
      {"makeTeaser words", "words",
        (Check.Call) () -> map.makeTeaser("a", null, null, null, 9, 0)},
      {"makeTeaser pre", "pre", (Check.Call) () -> map.makeTeaser("a", words, null, null, 9, 0)},
      {"makeTeaser post", "post", (Check.Call) () -> map.makeTeaser("a", words, "<", null, 9, 0)},
      {"load", "filename", (Check.Call) () -> map.load(null, 0)},
      {"dump", "filename", (Check.Call) () -> map.dump(null, null)},
      {"factory", "filename", (Check.Call) () -> TeraMap.factory(null)},
      {"fromBuffer", "buffer", (Check.Call) () -> TeraMap.fromBuffer(null)},
      {"copyInstance of null", "other", (Check.Call) () -> Check.unbound(TeraMap.class).copyInstance(null)},
    };
    for (Object[] row : rows) Check.throwsNpe("NPE " + row[0], (String) row[1], (Check.Call) row[2]);
    TeraMap gone = lowerMap();
    gone.destroy(true);
    Check.throwsClosed("a destroyed map", "TeraMap", () -> gone.normalize("a", false));
    Check.throwsClosed("a destroyed this of an int native", "TeraMap", () -> gone.tokLen("a", false));
    Check.throwsNpe("copyInstance of a destroyed map", "other",
        () -> Check.unbound(TeraMap.class).copyInstance(gone));
    map.destroy(true);
  }

  static void configVectors() {
    TeraMapConfig config = new TeraMapConfig("utf-8");
    config.setTokens("a-z0-9");
    byte[] before = Direct.compiled(config);
    Check.eq("mapSpecials [ with an empty stop", 0, config.mapSpecials("[", "", "", "", "", ""));
    Check.eq("'[' is 251", 251, (Direct.mapEntry(config, '[') >> 8) & 0xFF);
    Check.eq("']' is 252", 252, (Direct.mapEntry(config, ']') >> 8) & 0xFF);
    Check.throwsRt("mapSpecials ( with ]", "TeraMapConfig.mapSpecials: Negative value returned",
        () -> config.mapSpecials("(", "]", "", "", "", ""));
    Check.throwsNpe("mapSpecials null wildseq", "wildseq",
        () -> config.mapSpecials("[", "", "", null, "", ""));
    Check.throwsNpe("mapSpecials null alt_start first", "alt_start",
        () -> config.mapSpecials(null, null, null, null, null, null));
    Check.throwsNpe("setMap null to", "to", () -> config.setMap(null, "x"));
    Check.throwsNpe("setMap null from", "from", () -> config.setMap("x", null));
    Check.throwsNpe("setTokens", "tokenSet", () -> config.setTokens(null));
    Check.throwsNpe("addToken", "token", () -> config.addToken(null));
    Check.throwsNpe("mapGlobs", "globs", () -> config.mapGlobs(null));
    Check.throwsNpe("createInstance", "charset", () -> new TeraMapConfig((String) null));
    // A name no table has is refused at the call with the names allowed, not taken as UTF-8.
    Check.throwsRt("an unknown character set", "TeraMapConfig.createInstance: No object returned: "
        + "Unknown character set 'no-such-charset'", () -> new TeraMapConfig("no-such-charset"));
    config.destroy(true);

    TeraMapConfig plain = new TeraMapConfig("utf-8");
    plain.setTokens("a-z0-9");
    byte[] bare = Direct.compiled(plain);
    Check.eq("mapSpecials with an empty alt_start", 0, plain.mapSpecials("", "x", "?", "*", "|", "!"));
    Check.eq("... changes nothing", bare, Direct.compiled(plain));
    Check.eq("complexMappings all false", 0,
        plain.complexMappings(false, false, false, false, false, false, false, false, false));
    Check.eq("... changes nothing", bare, Direct.compiled(plain));
    Check.eq("the same before", before, bare);
    plain.destroy(true);

    TeraMapConfig first = new TeraMapConfig("utf-8");
    TeraMapConfig second = new TeraMapConfig("utf-8");
    first.setTokens("a-z0-9");
    second.setTokens("a-z0-9");
    first.mapSpecials("[x", "", "?y", "*z", "|", "!!");
    second.mapSpecials("[", "", "?", "*", "|", "!");
    Check.eq("only the first byte counts", Direct.compiled(second), Direct.compiled(first));
    first.destroy(true);
    second.destroy(true);

    TeraMapConfig viaFlags = new TeraMapConfig("utf-8");
    TeraMapConfig twice = new TeraMapConfig("utf-8");
    viaFlags.setTokens("a-z0-9");
    twice.setTokens("a-z0-9");
    viaFlags.complexMappings(false, false, false, false, false, false, true, false, false);
    twice.expandCompat();
    twice.expandCompat();
    Check.eq("only expandCompatibility: the expansion twice", Direct.compiled(twice),
        Direct.compiled(viaFlags));
    viaFlags.destroy(true);
    twice.destroy(true);

    TeraMapConfig all = new TeraMapConfig("utf-8");
    TeraMapConfig steps = new TeraMapConfig("utf-8");
    all.setTokens("a-z0-9");
    steps.setTokens("a-z0-9");
    all.complexMappings(true, true, true, false, true, true, true, true, true);
    steps.mapUpper();
    steps.mapSpaces();
    steps.mapWhitespaces();
    steps.expandCompat();
    steps.deaccentuate();
    steps.expandAccents();
    steps.anyToLatin();
    steps.expandCompat();
    steps.expandUmlauts();
    Check.eq("complexMappings runs the kernel's order", Direct.compiled(steps),
        Direct.compiled(all));
    all.destroy(true);
    steps.destroy(true);

    String[] ready = {"compileCyrillic", "compileGreek", "compileKanji"};
    for (int i = 0; i < 3; i++) {
      TeraMap one = i == 0 ? TeraMapConfig.compileCyrillic()
          : i == 1 ? TeraMapConfig.compileGreek() : TeraMapConfig.compileKanji();
      TeraMap two = i == 0 ? TeraMapConfig.compileCyrillic()
          : i == 1 ? TeraMapConfig.compileGreek() : TeraMapConfig.compileKanji();
      Check.yes(ready[i] + ": a new map per call", one != two);
      Check.eq(ready[i] + " equals the direct map", Direct.readyMade(i), one.toBuffer());
      one.destroy(true);
      Check.eq(ready[i] + ": the second lives on", Direct.readyMade(i), two.toBuffer());
      two.destroy(true);
    }
    Check.throwsRt("a kernel exception reaches Java with its text",
        "Cannot set any more tokens. Maximal number of tokens is 250", () -> {
          try (TeraMapConfig bad = new TeraMapConfig("utf-8")) {
            bad.setTokens("\u4e00-\u9fa5");
          }
        });
  }

  static void compileOwnsNoParent() {
    int ownedBefore = owned();
    TeraMapConfig config = new TeraMapConfig("utf-8");
    config.setTokens("a-z");
    config.mapLower();
    byte[] direct = Direct.compiled(config);
    TeraMap map = config.compile();
    config.destroy(true);
    Check.eq("the map outlives its configuration", "abc", map.normalize("ABC", false));
    Check.eq("... and is the configuration's map", direct, map.toBuffer());
    Check.eq("only the map is still owned", ownedBefore + 1, owned());
    map.destroy(true);
    Check.eq("and then nothing", ownedBefore, owned());
  }

  static void persisted() throws IOException {
    TeraMapConfig config = new TeraMapConfig("utf-8");
    config.setTokens("a-z0-9");
    config.mapLower();
    config.deaccentuate();
    config.mapGlobChars();
    TeraMap map = config.compile();
    config.destroy(true);
    String[] probes = {"ABC", "Grüße", "x[ab]y", "дом"};
    byte[] bytes = map.toBuffer();
    TeraMap back = TeraMap.fromBuffer(bytes);
    for (String probe : probes) {
      Check.eq("fromBuffer normalizes alike: " + probe, map.normalize(probe, false),
          back.normalize(probe, false));
    }
    Check.eq("fromBuffer prints alike", Direct.print(map), Direct.print(back));
    back.destroy(true);
    byte[] stamp = bytes.clone();
    stamp[0] ^= 0x55;
    byte[][] refused = {new byte[] {1, 2, 3}, Arrays.copyOf(bytes, bytes.length / 2), stamp,
        Direct.otherClassBytes(), new byte[0]};
    String[] why = {"three bytes", "a cut buffer", "another version stamp", "another class",
        "no bytes"};
    for (int i = 0; i < refused.length; i++) {
      byte[] b = refused[i];
      Check.throwsRt("fromBuffer: " + why[i], "TeraMap.fromBuffer: No object returned",
          () -> TeraMap.fromBuffer(b));
    }
    File dir = Files.createTempDirectory("pljava").toFile();
    File file = new File(dir, "map.bin");
    Check.eq("dump", 0, map.dump(file.getPath(), null));
    for (int mode = 0; mode <= 3; mode++) {
      TeraMap loaded = new TeraMap();
      Check.eq("load mode " + mode, 0, loaded.load(file.getPath(), mode));
      for (String probe : probes) {
        Check.eq("load mode " + mode + " normalizes alike: " + probe, map.normalize(probe, false),
            loaded.normalize(probe, false));
      }
      Check.eq("load mode " + mode + " prints alike", Direct.print(map), Direct.print(loaded));
      loaded.destroy(true);
    }
    TeraMap made = TeraMap.factory(file.getPath());
    Check.eq("factory normalizes alike", map.normalize("Grüße", false),
        made.normalize("Grüße", false));
    Check.eq("factory prints alike", Direct.print(map), Direct.print(made));
    made.destroy(true);
    File other = new File(dir, "other.bin");
    Files.write(other.toPath(), Direct.otherClassBytes());
    Check.throwsRt("factory on a file of another class", "TeraMap.factory: No object returned",
        () -> TeraMap.factory(other.getPath()));
    Check.throwsRt("factory on no file", "TeraMap.factory: No object returned",
        () -> TeraMap.factory(new File(dir, "none").getPath()));
    TeraMap target = lowerMap();
    String before = target.normalize("Ab Cd", false);
    Check.throwsRt("load of another class", "TeraMap.load: Negative value returned",
        () -> target.load(other.getPath(), 0));
    Check.throwsRt("load in an unknown mode", "TeraMap.load: Negative value returned",
        () -> target.load(file.getPath(), 7));
    Check.eq("failed loads leave the map as it was", before, target.normalize("Ab Cd", false));
    Check.throwsRt("dump into no directory", "TeraMap.dump: Negative value returned",
        () -> map.dump(new File(dir, "none/x.bin").getPath(), null));
    target.destroy(true);
    map.destroy(true);
    other.delete();
    file.delete();
    dir.delete();
  }

  static void lifecycle() throws Exception {
    JieUtils.deleteCppGarbage();
    TeraMap map = lowerMap();
    int ownedBefore = owned();
    map.destroy(true);
    map.destroy(true);
    Check.eq("destroy twice: released once", ownedBefore - 1, owned());

    TeraMap source = lowerMap();
    TeraMap copy = Check.unbound(TeraMap.class);
    copy.copyInstance(source);
    source.destroy(true);
    Check.eq("the copy outlives its source", "abc", copy.normalize("ABC", false));
    int beforeCopyGoes = owned();
    copy.destroy(true);
    Check.eq("the copy's destroy deletes the map", beforeCopyGoes - 1, owned());

    for (int i = 0; i < 3; i++) lowerMap().destroy(false);
    Check.eq("three deferred deletions wait", 3, queued());
    Check.eq("deleteCppGarbage deletes them", 3, JieUtils.deleteCppGarbage());
    Check.eq("then none", 0, JieUtils.deleteCppGarbage());

    for (int i = 0; i < 100; i++) new TeraMap().destroy(false);
    Check.eq("a hundred wait", 100, queued());
    TeraMap drains = new TeraMap();
    Check.eq("an owned wrapper made with 100 waiting drains them", 0, queued());
    drains.destroy(true);

    int liveBefore = live();
    try (TeraMap scoped = lowerMap()) {
      Check.eq("try-with-resources: alive inside", liveBefore + 1, live());
      scoped.tokLen("a", false);
    }
    Check.eq("try-with-resources releases at once", liveBefore, live());

    TeraMap other = Check.unbound(TeraMap.class);
    JieCallLog.setHook(object -> object instanceof TeraMap ? other : object);
    TeraMap handed = TeraMapConfig.compileGreek();
    JieCallLog.setHook(null);
    Check.yes("logObject's object is handed out", handed == other);
    int ownedBeforeThrow = owned();
    JieCallLog.setHook(object -> {
      throw new IllegalStateException("the hook refuses");
    });
    Check.throwsRt("a throwing logObject: its exception is cleared, ours raised",
        "Could not get new Java object for JieCallLog!", TeraMapConfig::compileGreek);
    JieCallLog.setHook(null);
    Check.eq("... and the map is not left behind", ownedBeforeThrow, owned());

    TeraMap shared = lowerMap();
    int sharedLive = live();
    Thread[] threads = new Thread[8];
    for (int t = 0; t < threads.length; t++) {
      threads[t] = new Thread(() -> shared.destroy(true));
    }
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
    Check.eq("8 threads destroying one map release it once", sharedLive - 1, live());
  }

  static void forgedRefs() throws Exception {
    Field ref = JieObject.class.getDeclaredField("ref");
    ref.setAccessible(true);
    TeraMap dead = lowerMap();
    long freed = ref.getLong(dead);
    int liveBefore = live();
    dead.destroy(true);
    Check.eq("the destroyed map's wrapper is freed", liveBefore - 1, live());
    // Nothing is made between the release and these calls: the slot is still free, not reused.
    Check.eq("the freed slot is free", 0L, Direct.slotCookie(freed));
    TeraMap stale = Check.unbound(TeraMap.class);
    ref.setLong(stale, freed);
    Check.throwsClosed("forged this: a slot still free", "TeraMap", () -> stale.normalize("a", false));
    Check.throwsNpe("forged argument: a slot still free", "other",
        () -> Check.unbound(TeraMap.class).copyInstance(stale));
    Check.eq("no wrapper came of it", liveBefore - 1, live());
    Check.eq("the slot is still free after the calls", 0L, Direct.slotCookie(freed));
    ref.setLong(stale, 0L);
    TeraMapConfig config = new TeraMapConfig("utf-8");
    long foreign = ref.getLong(config);
    long[] forged = {freed, foreign, 12345L};
    String[] what = {"a freed or reused slot", "another class's wrapper", "12345"};
    for (int i = 0; i < forged.length; i++) {
      TeraMap map = Check.unbound(TeraMap.class);
      ref.setLong(map, forged[i]);
      Check.throwsClosed("forged this: " + what[i], "TeraMap", () -> map.normalize("a", false));
      TeraMap copy = Check.unbound(TeraMap.class);
      Check.throwsNpe("forged argument: " + what[i], "other", () -> copy.copyInstance(map));
      AceReporter reporter = Check.unbound(AceReporter.class);
      ref.setLong(reporter, forged[i]);
      TeraMap real = lowerMap();
      Check.eq("forged optional argument reads as none: " + what[i], 0, real.print(reporter));
      real.destroy(true);
      map.destroy(true);
      Check.eq("destroy of a forged object only clears it: " + what[i], 0L, ref.getLong(map));
    }
    Check.eq("the configuration survived", 0, config.setTokens("abc"));
    config.destroy(true);
  }

  // ---------------------------------------------------------------------------------------
  // The oracle: every native against the direct kernel call on seeded random input.

  static final String[] PIECES = {
    "a", "b", "z", "A", "Q", "0", "9", " ", "-", ".", "é", "ö", "Ü", "ß", "ñ", "Å", "ø", "д",
    "Ж", "λ", "Ω", "中", "文", "\uD83D\uDE00", "\uD834\uDD1E", "\uD800", "\uDC00", "[", "]",
    "|", "*", "?", "!", "\u0000", "\t", "ﬁ", "Ⅻ", "€"
  };
  static final String[] MODELS = {"QUERY", "MEAN", "MAXIMUM", "union", "LONG", "bogus"};

  static String randomString(Random rng) {
    int n = rng.nextInt(9);
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < n; i++) {
      text.append(rng.nextInt(3) == 0 ? PIECES[rng.nextInt(PIECES.length)]
          : PIECES[rng.nextInt(5)]);
    }
    return text.toString();
  }

  static TeraMapConfig randomConfig(Random rng) {
    TeraMapConfig config = new TeraMapConfig("utf-8");
    config.setTokens(rng.nextBoolean() ? "a-z0-9" : "a-z");
    if (rng.nextBoolean()) config.mapLower();
    if (rng.nextBoolean()) config.deaccentuate();
    if (rng.nextBoolean()) config.expandUmlauts();
    if (rng.nextInt(3) == 0) config.anyToLatin();
    if (rng.nextInt(3) == 0) config.mapSpaces();
    switch (rng.nextInt(3)) {
      case 0:
        config.mapGlobs("?*[]|!");
        break;
      case 1:
        config.mapSpecials("[", "", "?", "*", "|", "!");
        break;
      default:
        break;
    }
    return config;
  }

  /** What a call gives: its value, or its exception. */
  static Object outcome(Supplier<Object> call) {
    try {
      Object value = call.get();
      return value instanceof String[] ? Arrays.asList((String[]) value) : value;
    } catch (com.quorvent.jie.JieException e) {
      String text = e.getMessage();
      // The face's result check: the kernel answered negative.
      if (text.endsWith(": Negative value returned")) return "negative";
      return "raised " + text;
    } catch (IllegalArgumentException e) {
      // A string that cannot cross whole (U+0000, a lone surrogate): refused on both sides,
      // each naming the first such string it reads.
      return e.getMessage().contains(": a string holds ") ? "refused" : "raised " + e;
    }
  }

  static Object direct(Supplier<Object> call) {
    Object value = outcome(call);
    if (value instanceof Integer && (Integer) value < 0) return "negative";
    return value;
  }

  static int oracle(long seed, int configs, int rounds, String label) {
    Random rng = new Random(seed);
    int compared = 0;
    List<String> mismatches = new ArrayList<>();
    for (int c = 0; c < configs; c++) {
      TeraMap map;
      try (TeraMapConfig config = randomConfig(rng)) {
        map = config.compile();
      }
      for (int r = 0; r < rounds; r++) {
        String a = randomString(rng);
        String b = randomString(rng);
        boolean noGlob = rng.nextBoolean();
        int options = rng.nextInt(4);
        String model = MODELS[rng.nextInt(MODELS.length)];
        String[] words = {randomString(rng), randomString(rng)};
        int length = 1 + rng.nextInt(30);
        int fragment = rng.nextInt(4);
        Object[][] pairs = {
          {"normalize", outcome(() -> map.normalize(a, noGlob)),
            direct(() -> Direct.normalize(map, a, noGlob))},
          {"compare", outcome(() -> Integer.signum(map.compare(a, b, noGlob))),
            outcome(() -> Integer.signum(Direct.compare(map, a, b, noGlob)))},
          {"tokLen", outcome(() -> map.tokLen(a, noGlob)),
            direct(() -> Direct.tokLen(map, a, noGlob))},
          {"altLen", outcome(() -> map.altLen(a, noGlob)),
            direct(() -> Direct.altLen(map, a, noGlob))},
          {"contains", outcome(() -> map.contains(a, b, noGlob)),
            direct(() -> Direct.contains(map, a, b, noGlob))},
          {"localize", outcome(() -> map.localize(a, b)),
            direct(() -> Direct.localize(map, a, b))},
          {"cmp", outcome(() -> map.cmp(a, b, options, model)),
            direct(() -> Direct.cmp(map, a, b, options, model))},
          {"mcmp", outcome(() -> map.mcmp(a, b, options, model)),
            direct(() -> Direct.mcmp(map, a, b, options, model))},
          {"makeTeaser", outcome(() -> map.makeTeaser(b, words, "<", ">", length, fragment)),
            direct(() -> Direct.makeTeaser(map, b, words, "<", ">", length, fragment))},
        };
        for (Object[] pair : pairs) {
          compared++;
          if (!java.util.Objects.equals(pair[1], pair[2]) && mismatches.size() < 20) {
            mismatches.add(pair[0] + "(" + Arrays.asList(a, b) + ") face " + pair[1]
                + " kernel " + pair[2]);
          }
        }
      }
      Lines lines = new Lines();
      try (AceReporter reporter = AceReporter.factory(lines, false)) {
        map.print(reporter);
      }
      compared++;
      String printed = String.join("", lines.lines.subList(1, lines.lines.size()));
      if (!printed.equals(Direct.print(map))) mismatches.add("print of map " + c);
      map.destroy(true);
    }
    for (String m : mismatches) Check.fail(label, m);
    Check.yes(label + ": every native answers as the kernel (" + compared + " calls)",
        mismatches.isEmpty());
    return compared;
  }

  static void oracleOnThreads() throws InterruptedException {
    Thread[] threads = new Thread[8];
    for (int t = 0; t < threads.length; t++) {
      long seed = 1000 + t;
      threads[t] = new Thread(() -> oracle(seed, 4, 150, "oracle thread " + seed));
    }
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
  }

  /** A reporter target that keeps its lines. */
  public static final class Lines {
    final List<String> lines = java.util.Collections.synchronizedList(new ArrayList<>());

    /** @param line one line */
    public void print(String line) {
      lines.add(line);
    }
  }

  public static void main(String[] args) throws Exception {
    mapVectors();
    nullChecks();
    configVectors();
    compileOwnsNoParent();
    persisted();
    lifecycle();
    forgedRefs();
    oracle(7, 24, 300, "oracle");
    oracleOnThreads();
    JieUtils.deleteCppGarbage();
    Check.eq("every deferred deletion ran", 0, queued());
    Check.finish();
  }
}
