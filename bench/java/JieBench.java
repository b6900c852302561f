import com.quorvent.jie.AceReporter;
import com.quorvent.jie.AceThreadSafe;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastCombination;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastStatus;
import com.quorvent.jie.DastSuggestion;
import com.quorvent.jie.DastTeaser;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraAuto;
import com.quorvent.jie.TeraCand;
import com.quorvent.jie.TeraCandGroup;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import com.quorvent.jie.TeraMulti;
import com.quorvent.jie.TeraResult;
import com.quorvent.jie.TeraScanEdge;
import com.quorvent.jie.TeraScanGraph;
import com.quorvent.jie.TeraScanNode;
import com.quorvent.jie.TeraWord;
import com.quorvent.jie.WriteFileCache;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.BiFunction;

/**
 * Timing of the Java face beside the direct kernel calls: a warm-up of 20,000 calls, then
 * batches timed with System.nanoTime; median and p99 per call. The direct side runs the same
 * calls on the same inputs in C++ (one JNI crossing per batch). Run by bench/jie_bench.sh.
 * The rows of threads recalling from one shared word index and from indexes of their own give
 * calls per second instead (-Djie.bench=threads runs only them).
 */
public final class JieBench {
  static {
    System.loadLibrary("jie_bench_direct");
  }

  private JieBench() {}

  static native long directNormalize(TeraMap map, String[] words, int calls);

  static native long directCompare(TeraMap map, String[] words, int calls);

  static native int bare(TeraMap map);

  static native long[] directRecall(TeraEdit edit, String[] questions);

  static native long directWalk(TeraResult result);

  static native long directMake(TeraMap map, String[] words);

  static native long[] directComplete(TeraAuto auto, String[] prefixes, int n);

  static native long[] directScan(TeraAuto auto, String[] texts);

  static native long directLeven(TeraWord word, String[] texts, int calls);

  static native long directLocalize(TeraWord word, String[] texts, int calls);

  static native long[] directMultiRecall(TeraMulti multi, String[] queries);

  static native long directPutString(String path, String[] texts);

  static native long directSuggWalk(DastResult result, boolean strings);

  static native boolean writeRecords(String path, int records);

  static native String[] recordFields();

  static native long directBaseMake(DastBase base, String data);

  static native DastBase sessionBase(int records);

  static native String sessionTemplate();

  static native String[] sessionQueries(DastBase base, int count);

  static native long[] directSession(DastSession session, String[] queries, int which);

  static native long directCombination(DastCombination combination, int calls, int which);

  static native DastBase flexBase(int records);

  static native String flexTemplate();

  static native String[] flexQueries(DastBase base, int count);

  static native long[] directFlex(DastSession session, String[] texts);

  static native String[] directFlexAnswers(DastSession session, String[] texts);

  static native long directThreadPairs(int calls);

  static native long directTeaser(TeraMap map, String[] words, String query, String text,
      int calls);

  static native long directDrain(int n);

  static final int WARMUP = 20000;
  static final int BATCH = 2000;
  static final int BATCHES = 300;

  interface Batch {
    long run(int offset);
  }

  /** Median and p99 of the per-call times of the batches, in ns. */
  static double[] time(Batch batch) {
    batch.run(0);
    double[] perCall = new double[BATCHES];
    for (int b = 0; b < BATCHES; b++) perCall[b] = batch.run(b * BATCH) / (double) BATCH;
    Arrays.sort(perCall);
    return new double[] {perCall[BATCHES / 2], perCall[(int) (BATCHES * 0.99)]};
  }

  static void row(String name, double[] face, double[] direct) {
    if (direct == null) {
      System.out.printf("%-28s face median %8.1f ns  p99 %8.1f ns%n", name, face[0], face[1]);
    } else {
      System.out.printf("%-28s face median %8.1f ns  p99 %8.1f ns | direct median %8.1f ns"
          + "  p99 %8.1f ns | added %7.1f ns%n", name, face[0], face[1], direct[0], direct[1],
          face[0] - direct[0]);
    }
  }

  static volatile long sink;

  public static void main(String[] args) throws IOException {
    // -Djie.bench=sessions,combination,flex runs only the rows of the record layer.
    if (System.getProperty("jie.bench") != null) {
      for (String section : System.getProperty("jie.bench").split(",")) {
        if (section.equals("combination")) combination();
        if (section.equals("sessions")) sessions();
        if (section.equals("flex")) flexSessions();
        if (section.equals("threads")) {
          TeraMap map = benchMap();
          threads(wordLists(args), map);
          map.destroy(true);
        }
      }
      return;
    }
    List<String> all = wordLists(args);
    Random rng = new Random(42);
    String[] words = new String[8192];
    for (int i = 0; i < words.length; i++) words[i] = all.get(rng.nextInt(all.size()));
    TeraMap map = benchMap();
    int n = words.length;
    final int warm = WARMUP;

    Batch faceNormalize = offset -> {
      int calls = offset == 0 ? warm : BATCH;
      long start = System.nanoTime();
      long total = 0;
      for (int i = 0; i < calls; i++) total += map.normalize(words[(offset + i) % n], false).length();
      long elapsed = System.nanoTime() - start;
      sink = total;
      return elapsed;
    };
    Batch directNormalize = offset -> directNormalize(map, rotate(words, offset), offset == 0 ? warm : BATCH);
    row("TeraMap.normalize", time(faceNormalize), time(directNormalize));

    Batch faceCompare = offset -> {
      int calls = offset == 0 ? warm : BATCH;
      long start = System.nanoTime();
      long total = 0;
      for (int i = 0; i < calls; i++) {
        int p = ((offset + i) % (n / 2)) * 2;
        total += map.compare(words[p], words[p + 1], false);
      }
      long elapsed = System.nanoTime() - start;
      sink = total;
      return elapsed;
    };
    Batch directCompare = offset -> directCompare(map, rotatePairs(words, offset), offset == 0 ? warm : BATCH);
    row("TeraMap.compare", time(faceCompare), time(directCompare));

    Batch faceBare = offset -> {
      int calls = offset == 0 ? warm : BATCH;
      long start = System.nanoTime();
      long total = 0;
      for (int i = 0; i < calls; i++) total += bare(map);
      long elapsed = System.nanoTime() - start;
      sink = total;
      return elapsed;
    };
    row("bare native (frame)", time(faceBare), null);

    Sink target = new Sink();
    try (AceReporter reporter = AceReporter.factory(target, false)) {
      Batch facePrint = offset -> {
        int calls = offset == 0 ? warm : BATCH;
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) reporter.print("a line of the kernel\n");
        return System.nanoTime() - start;
      };
      row("AceReporter.print (Java)", time(facePrint), null);
    }
    AceReporter.cleanGlobalRef();
    wordIndex(all, map, rng);
    automaton(all, map, rng);
    words(all, map, rng);
    suggestionWalk(words);
    combination();
    sessions();
    flexSessions();
    baseMake(map);
    utilities(map, words);
    threads(all, map);
    map.destroy(true);
  }

  /** The word lists one after the other: by default the English and German ones (700k words). */
  static List<String> wordLists(String[] args) throws IOException {
    String[] lists = args.length > 0 ? args
        : new String[] {"/usr/share/dict/american-english-huge", "/usr/share/dict/ngerman"};
    List<String> all = new ArrayList<>();
    for (String list : lists) {
      for (String line : Files.readAllLines(Path.of(list), StandardCharsets.UTF_8)) {
        if (!line.isEmpty()) all.add(line);
      }
    }
    return all;
  }

  static TeraMap benchMap() {
    try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
      config.setTokens("a-z0-9");
      config.mapLower();
      config.deaccentuate();
      return config.compile();
    }
  }

  /** A recall's answer: the best group's quality and size, and the first candidate's text. */
  static String recallAnswer(TeraResult r) {
    r.highFirst();
    try (TeraCandGroup g = r.getFirstGroup()) {
      if (g == null) return "-";
      try (TeraCand c = g.getFirstCand()) {
        return g.getValue() + ":" + g.getNumCands() + ":" + (c == null ? "-" : c.represent());
      }
    }
  }

  static String editRecall(TeraEdit edit, String q) {
    try (TeraResult r = edit.recall(q, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0,
        10, 0, 0, 255, 100, null, null)) {
      return recallAnswer(r);
    }
  }

  static String autoRecall(TeraAuto auto, String q) {
    try (TeraResult r = auto.recall(q, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0,
        10, 255, 2, 0, null, null)) {
      return recallAnswer(r);
    }
  }

  /**
   * 1, 2 and 4 threads recalling seeded misspellings from one shared index and from an index of
   * their own each (built alike), for TeraEdit and TeraAuto: calls per second over all threads,
   * and the ratio to one thread's. Every answer is checked against one thread's answer to the
   * same question; a difference stops the bench.
   */
  static void threads(List<String> all, TeraMap map) {
    Random rng = new Random(213);
    String[] words = new String[Math.min(100000, all.size())];
    for (int i = 0; i < words.length; i++) words[i] = all.get(rng.nextInt(all.size()));
    String[] questions = misspellings(words, 2000, i -> 1 + i % 2, rng);
    final int calls = Integer.getInteger("jie.bench.calls", 4000);
    for (String kind : new String[] {"TeraEdit", "TeraAuto"}) {
      boolean edit = kind.equals("TeraEdit");
      java.util.function.Supplier<AutoCloseable> build = () -> edit
          ? TeraEdit.fromStringArray(words, map, null, null)
          : TeraAuto.fromStringArray(words, map, null, null);
      BiFunction<Object, String, String> recall = (index, q) -> edit
          ? editRecall((TeraEdit) index, q)
          : autoRecall((TeraAuto) index, q);
      AutoCloseable shared = build.get();
      String[] expected = new String[questions.length];
      for (int i = 0; i < questions.length; i++) expected[i] = recall.apply(shared, questions[i]);
      double one = 0;
      for (int threads : new int[] {1, 2, 4}) {
        for (boolean own : new boolean[] {false, true}) {
          if (own && threads == 1) continue;
          List<AutoCloseable> owned = new ArrayList<>();
          for (int t = 0; own && t < threads; t++) owned.add(build.get());
          double rate = 0;
          for (int pass = 0; pass < 2; pass++) {  // the first pass warms up
            rate = recallRate(threads, calls, questions, expected,
                t -> own ? owned.get(t) : shared, recall);
          }
          if (threads == 1) one = rate;
          System.out.printf("%-28s %d thread(s) %-6s %9.0f calls/s  %5.2fx one thread%n",
              kind + ".recall", threads, own ? "own" : "shared", rate, rate / one);
          for (AutoCloseable index : owned) close(index);
        }
      }
      close(shared);
    }
    sharedSession();
  }

  /** A search's answer: every suggestion's record and quality. */
  static String sessionAnswer(DastSession session, String[] qs) {
    DastSession.Mode[] modes = {DastSession.Mode.APPROX, DastSession.Mode.APPROX,
        DastSession.Mode.APPROX};
    try (DastResult r = session.search(qs, modes, false)) {
      if (r == null) return "null";
      StringBuilder out = new StringBuilder();
      for (int i = 0; i < r.getNumSuggs(); i++) {
        try (DastSuggestion g = r.getSugg(i)) {
          out.append(g.getRecordId()).append('/').append(g.getQuality()).append(' ');
        }
      }
      return out.toString();
    }
  }

  /**
   * 1, 2 and 4 threads searching one shared session (its searches take turns) beside sessions
   * of their own on one base: what a hand-off between the threads costs.
   */
  static void sharedSession() {
    final int queries = 500;
    try (DastBase base = sessionBase(100000)) {
      if (base == null) {
        System.out.println("DastSession: no base (word lists missing)");
        return;
      }
      String[] q = sessionQueries(base, queries);
      String[] questions = new String[queries];
      for (int i = 0; i < queries; i++) {
        questions[i] = q[3 * i] + "\t" + q[3 * i + 1] + "\t" + q[3 * i + 2];
      }
      BiFunction<Object, String, String> search =
          (session, line) -> sessionAnswer((DastSession) session, line.split("\t", -1));
      DastSession shared = new DastSession(base);
      shared.configSession(sessionTemplate(), null);
      String[] expected = new String[queries];
      for (int i = 0; i < queries; i++) expected[i] = search.apply(shared, questions[i]);
      double one = 0;
      for (int threads : new int[] {1, 2, 4}) {
        for (boolean own : new boolean[] {false, true}) {
          if (own && threads == 1) continue;
          List<DastSession> owned = new ArrayList<>();
          for (int t = 0; own && t < threads; t++) {
            DastSession s = new DastSession(base);
            s.configSession(sessionTemplate(), null);
            owned.add(s);
          }
          double rate = 0;
          for (int pass = 0; pass < 2; pass++) {  // the first pass warms up
            rate = recallRate(threads, 1000, questions, expected,
                t -> own ? owned.get(t) : shared, search);
          }
          if (threads == 1) one = rate;
          System.out.printf("%-28s %d thread(s) %-6s %9.0f calls/s  %5.2fx one thread%n",
              "DastSession.search", threads, own ? "own" : "shared", rate, rate / one);
          for (DastSession session : owned) session.close();
        }
      }
      shared.close();
    }
  }

  static void close(AutoCloseable index) {
    try {
      index.close();
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }

  /** Calls per second of `threads` threads making `calls` calls each, from a common start. */
  static double recallRate(int threads, int calls, String[] questions, String[] expected,
      java.util.function.IntFunction<Object> indexOf, BiFunction<Object, String, String> recall) {
    CountDownLatch ready = new CountDownLatch(threads);
    CountDownLatch start = new CountDownLatch(1);
    AtomicReference<String> wrong = new AtomicReference<>();
    List<Thread> started = new ArrayList<>();
    for (int t = 0; t < threads; t++) {
      final int shift = t * 997;
      final Object index = indexOf.apply(t);
      Thread thread = new Thread(() -> {
        ready.countDown();
        try {
          start.await();
        } catch (InterruptedException e) {
          return;
        }
        for (int i = 0; i < calls; i++) {
          int q = (i + shift) % questions.length;
          String got = recall.apply(index, questions[q]);
          if (!got.equals(expected[q])) {
            wrong.compareAndSet(null, questions[q] + ": " + got + " instead of " + expected[q]);
            return;
          }
        }
      });
      started.add(thread);
      thread.start();
    }
    try {
      ready.await();
      long begin = System.nanoTime();
      start.countDown();
      for (Thread thread : started) thread.join();
      long elapsed = System.nanoTime() - begin;
      if (wrong.get() != null) throw new IllegalStateException("an answer differs: " + wrong.get());
      return threads * (double) calls / (elapsed / 1e9);
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  /** Thread registration, a teaser of a 200-character text, the drain of deferred deletions. */
  static void utilities(TeraMap map, String[] words) {
    final int warm = WARMUP;
    Batch facePairs = offset -> {
      int calls = offset == 0 ? warm : BATCH;
      long start = System.nanoTime();
      for (int i = 0; i < calls; i++) {
        AceThreadSafe.makeThreadSafe();
        AceThreadSafe.terminateThread();
      }
      return System.nanoTime() - start;
    };
    Batch directPairs = offset -> directThreadPairs(offset == 0 ? warm : BATCH);
    row("makeThreadSafe+terminate", time(facePairs), time(directPairs));

    StringBuilder doc = new StringBuilder();
    Random rng = new Random(7);
    String[] marked = {words[0].toLowerCase(), words[1].toLowerCase(), words[2].toLowerCase()};
    while (doc.length() < 200) {
      doc.append(rng.nextInt(4) == 0 ? marked[rng.nextInt(3)] : words[3 + rng.nextInt(500)])
          .append(' ');
    }
    String text = doc.substring(0, 200);
    try (DastTeaser teaser = new DastTeaser(null, null, 0, map)) {
      teaser.addStrings(marked, marked[0], 200);
      Batch faceTeaser = offset -> {
        int calls = offset == 0 ? warm : BATCH;
        long start = System.nanoTime();
        long total = 0;
        for (int i = 0; i < calls; i++) {
          total += teaser.generateTeaser(text, false, false).length();
        }
        long elapsed = System.nanoTime() - start;
        sink = total;
        return elapsed;
      };
      Batch directTeaser = offset -> directTeaser(map, marked, marked[0], text,
          offset == 0 ? warm : BATCH);
      row("DastTeaser.generateTeaser", time(faceTeaser), time(directTeaser));
    }

    int n = 10000;
    long[] face = new long[15];
    long[] direct = new long[15];
    for (int round = 0; round < face.length; round++) {
      TeraResult[] results = new TeraResult[n];
      for (int i = 0; i < n; i++) results[i] = new TeraResult(0, 10, 255, "q");
      for (TeraResult r : results) r.destroy(false);
      long start = System.nanoTime();
      sink = JieUtils.deleteCppGarbage();
      face[round] = System.nanoTime() - start;
      direct[round] = directDrain(n);
    }
    double[] f = medianP99(face);
    double[] d = medianP99(direct);
    System.out.printf("%-28s face median %8.1f us | direct median %8.1f us (10,000 objects)%n",
        "deleteCppGarbage", f[0] / 1000, d[0] / 1000);
  }

  static double[] medianP99(long[] times) {
    long[] sorted = times.clone();
    Arrays.sort(sorted);
    return new double[] {sorted[sorted.length / 2], sorted[(int) (sorted.length * 0.99)]};
  }

  /** `n` seeded words of four letters or more, question `i` with `edits.applyAsInt(i)` edits. */
  static String[] misspellings(String[] words, int n, java.util.function.IntUnaryOperator edits,
      Random rng) {
    String[] questions = new String[n];
    for (int i = 0; i < n; i++) {
      String w;
      do {
        w = words[rng.nextInt(words.length)];
      } while (w.length() < 4);
      questions[i] = misspell(w, edits.applyAsInt(i), rng);
    }
    return questions;
  }

  static String misspell(String word, int edits, Random rng) {
    StringBuilder w = new StringBuilder(word);
    for (int e = 0; e < edits; e++) {
      int at = rng.nextInt(w.length());
      char c = (char) ('a' + rng.nextInt(26));
      switch (rng.nextInt(3)) {
        case 0:
          if (w.length() > 1) w.deleteCharAt(at);
          break;
        case 1:
          w.insert(at, c);
          break;
        default:
          w.setCharAt(at, c);
      }
    }
    return w.toString();
  }

  /** The word index: build, recall with the best string, and a walk through TeraCand objects. */
  static void wordIndex(List<String> all, TeraMap map, Random rng) {
    String[] words = all.toArray(new String[0]);
    // Builds taken in turn, the face's and the kernel's, so that both meet the machine alike;
    // the fastest of each counts.
    double face = Double.MAX_VALUE;
    double direct = Double.MAX_VALUE;
    for (int round = 0; round < 9; round++) {
      direct = Math.min(direct, directMake(map, words));
      long start = System.nanoTime();
      TeraEdit built = TeraEdit.fromStringArray(words, map, null, null);
      face = Math.min(face, System.nanoTime() - start);
      built.destroy(true);
    }
    System.out.printf("%-28s face %8.1f ms | direct %8.1f ms | ratio %5.2f (%d words)%n",
        "TeraEdit.fromStringArray", face / 1e6, direct / 1e6, face / direct, words.length);
    TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null);
    for (int edits = 1; edits <= 2; edits++) {
      final int e = edits;
      String[] questions = misspellings(words, 1000, i -> e, rng);
      long[] faceTimes = new long[questions.length];
      long[] directTimes = new long[questions.length];
      for (int pass = 0; pass < 2; pass++) {  // the first pass warms up
        for (int i = 0; i < questions.length; i++) {
          // Each question on both sides in turn, which one first alternating: a load that comes
          // and goes meets both alike, and neither always finds the other's caches warm.
          if (i % 2 == 0) directTimes[i] = directRecall(edit, new String[] {questions[i]})[0];
          long t = System.nanoTime();
          try (TeraResult r = edit.recall(questions[i], 0, TeraEval.Algo.LEVENSHTEIN,
              TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 255, 100, null, null)) {
            r.highFirst();
            try (TeraCandGroup g = r.getFirstGroup()) {
              if (g != null) {
                try (TeraCand c = g.getFirstCand()) {
                  if (c != null) sink += c.represent().length();
                }
              }
            }
          }
          faceTimes[i] = System.nanoTime() - t;
          if (i % 2 == 1) directTimes[i] = directRecall(edit, new String[] {questions[i]})[0];
        }
      }
      row("TeraEdit.recall " + edits + " edit(s)", medianP99(faceTimes), medianP99(directTimes));
    }
    try (TeraResult wide = edit.recall("seperate", 0, TeraEval.Algo.LEVENSHTEIN,
        TeraEval.Model.MAXIMUM, 0, 1000, 0, 0, 255, 100, null, null)) {
      int n = wide.numCands();
      long best = Long.MAX_VALUE;
      long bestDirect = Long.MAX_VALUE;
      for (int pass = 0; pass < 20; pass++) {
        long t = System.nanoTime();
        for (TeraCandGroup g = wide.getFirstGroup(); g != null; ) {
          TeraCand c = g.getFirstCand();
          while (c != null) {
            sink += c.represent().length();
            TeraCand next = c.getNext();
            c.destroy(true);
            c = next;
          }
          TeraCandGroup next = g.getNext();
          g.destroy(true);
          g = next;
        }
        best = Math.min(best, System.nanoTime() - t);
        bestDirect = Math.min(bestDirect, directWalk(wide));
      }
      System.out.printf("%-28s face %8.1f ns/cand | direct %8.1f ns/cand (%d candidates)%n",
          "walk through TeraCand", best / (double) n, bestDirect / (double) n, n);
    }
    edit.destroy(true);
  }

  /** Each of the inputs through the face and the direct side in turn; per-call nanoseconds. */
  interface Timed {
    long face(int i);

    long direct(int i);
  }

  static void alternate(String name, int n, Timed t) {
    long[] face = new long[n];
    long[] direct = new long[n];
    for (int pass = 0; pass < 2; pass++) {  // the first pass warms up
      for (int i = 0; i < n; i++) {
        if (i % 2 == 0) direct[i] = t.direct(i);
        face[i] = t.face(i);
        if (i % 2 == 1) direct[i] = t.direct(i);
      }
    }
    row(name, medianP99(face), medianP99(direct));
  }

  /** The automaton: completion of seeded prefixes, a long completion, scans with their walk. */
  static void automaton(List<String> all, TeraMap map, Random rng) {
    String[] words = all.toArray(new String[0]);
    TeraAuto auto = TeraAuto.fromStringArray(words, map, null, null);
    // Prefixes that are entries themselves (the kernel completes only those).
    String[] prefixes = new String[1000];
    for (int i = 0; i < prefixes.length; i++) {
      String w;
      do {
        w = words[rng.nextInt(words.length)];
        w = w.substring(0, Math.min(w.length(), 2 + rng.nextInt(3)));
      } while (auto.getInfos(w).length == 0);
      prefixes[i] = w;
    }
    alternate("TeraAuto.complete 10", prefixes.length, new Timed() {
      public long face(int i) {
        long t = System.nanoTime();
        sink += auto.complete(prefixes[i], 10).length;
        return System.nanoTime() - t;
      }

      public long direct(int i) {
        return directComplete(auto, new String[] {prefixes[i]}, 10)[0];
      }
    });
    // The prefix with the most completions among a few short entries.
    String widest = "a";
    int most = 0;
    for (String p : new String[] {"a", "s", "c", "b", "m", "p", "ge", "ver"}) {
      if (auto.getInfos(p).length == 0) continue;
      int got = auto.complete(p, 10000).length;
      if (got > most) {
        most = got;
        widest = p;
      }
    }
    final String wide = widest;
    long bestFace = Long.MAX_VALUE;
    long bestDirect = Long.MAX_VALUE;
    for (int round = 0; round < 21; round++) {
      long t = System.nanoTime();
      sink += auto.complete(wide, 10000).length;
      bestFace = Math.min(bestFace, System.nanoTime() - t);
      bestDirect = Math.min(bestDirect, directComplete(auto, new String[] {wide}, 10000)[0]);
    }
    System.out.printf("%-28s face %8.1f ns/string | direct %8.1f ns/string | added %6.1f ns"
        + " (%d strings of '%s')%n", "TeraAuto.complete 10000", bestFace / (double) most,
        bestDirect / (double) most, (bestFace - bestDirect) / (double) most, most, wide);
    String[] texts = new String[1000];
    for (int i = 0; i < texts.length; i++) {
      texts[i] = words[rng.nextInt(words.length)] + " "
          + misspell(words[rng.nextInt(words.length)], 1, rng) + " "
          + words[rng.nextInt(words.length)];
    }
    alternate("TeraAuto.scan + walk", texts.length, new Timed() {
      public long face(int i) {
        long t = System.nanoTime();
        try (TeraScanGraph g = auto.scan(texts[i], 0, 0, 10, 255, 1, null)) {
          for (int k = 0; k < g.getNumNodes(); k++) {
            try (TeraScanNode node = g.getNode(k)) {
              TeraScanEdge e = node.getEdgeList();
              while (e != null) {
                try (TeraResult r = e.getResult()) {
                  if (r != null) sink += r.numCands();
                }
                TeraScanEdge next = e.getNext();
                e.destroy(true);
                e = next;
              }
            }
          }
        }
        return System.nanoTime() - t;
      }

      public long direct(int i) {
        return directScan(auto, new String[] {texts[i]})[0];
      }
    });
    auto.destroy(true);
  }

  /** Word measures, multi-word recall and the document file cache. */
  static void words(List<String> all, TeraMap map, Random rng) throws IOException {
    int n = 4096;
    String[] texts = new String[n];
    for (int i = 0; i < n; i++) texts[i] = all.get(rng.nextInt(all.size()));
    final int warm = WARMUP;
    try (TeraWord word = new TeraWord(all.get(rng.nextInt(all.size())), map)) {
      Batch faceLeven = offset -> {
        int calls = offset == 0 ? warm : BATCH;
        long start = System.nanoTime();
        long total = 0;
        for (int i = 0; i < calls; i++) {
          total += word.leven(texts[(offset + i) % n], 0, TeraEval.Model.MAXIMUM);
        }
        long elapsed = System.nanoTime() - start;
        sink = total;
        return elapsed;
      };
      Batch directLeven = offset -> directLeven(word, rotate(texts, offset),
          offset == 0 ? warm : BATCH);
      row("TeraWord.leven", time(faceLeven), time(directLeven));
      Batch faceLocalize = offset -> {
        int calls = offset == 0 ? warm : BATCH;
        long start = System.nanoTime();
        long total = 0;
        for (int i = 0; i < calls; i++) {
          total += word.localizeResult(texts[(offset + i) % n], 0).normQuality;
        }
        long elapsed = System.nanoTime() - start;
        sink = total;
        return elapsed;
      };
      Batch directLocalize = offset -> directLocalize(word, rotate(texts, offset),
          offset == 0 ? warm : BATCH);
      row("TeraWord.localizeResult", time(faceLocalize), time(directLocalize));
    }
    // 100k generated records of three words; two-word queries of the records.
    String[] records = new String[100000];
    for (int i = 0; i < records.length; i++) {
      records[i] = all.get(rng.nextInt(all.size())) + " " + all.get(rng.nextInt(all.size()))
          + " " + all.get(rng.nextInt(all.size()));
    }
    Path scratch = Files.createTempDirectory("jie_bench");
    TeraMulti multi = TeraMulti.fromStringArray(records, map, ' ', null, null,
        scratch.resolve("records").toString(), null);
    String[] queries = new String[1000];
    for (int i = 0; i < queries.length; i++) {
      String[] w = records[rng.nextInt(records.length)].split(" ");
      queries[i] = w[0] + " " + misspell(w[2], 1, rng);
    }
    alternate("TeraMulti.recall", queries.length, new Timed() {
      public long face(int i) {
        long t = System.nanoTime();
        try (TeraResult r = multi.recall(TeraEval.Model.MAXIMUM, 0, 10, 255, 0, queries[i])) {
          sink += r.numCands();
        }
        return System.nanoTime() - t;
      }

      public long direct(int i) {
        return directMultiRecall(multi, new String[] {queries[i]})[0];
      }
    });
    multi.destroy(true);
    String[] shortTexts = new String[100000];
    for (int i = 0; i < shortTexts.length; i++) shortTexts[i] = texts[i % n];
    long bestFace = Long.MAX_VALUE;
    long bestDirect = Long.MAX_VALUE;
    for (int round = 0; round < 7; round++) {
      String path = scratch.resolve("docs" + round).toString();
      WriteFileCache cache = new WriteFileCache(path);
      long t = System.nanoTime();
      for (String text : shortTexts) sink += cache.putString(path, text).length();
      bestFace = Math.min(bestFace, System.nanoTime() - t);
      cache.destroy(true);
      bestDirect = Math.min(bestDirect, directPutString(path + "d", shortTexts));
      Files.deleteIfExists(Path.of(path));
      Files.deleteIfExists(Path.of(path + "d"));
    }
    System.out.printf("%-28s face %8.1f ms | direct %8.1f ms | ratio %5.2f (%d texts)%n",
        "WriteFileCache.putString", bestFace / 1e6, bestDirect / 1e6,
        bestFace / (double) bestDirect, shortTexts.length);
    Files.deleteIfExists(scratch);
  }

  /**
   * A walk of 10,000 suggestions of a three-field result: each taken as a DastSuggestion
   * object, then with its strings read through getRep, beside the same loop over the kernel
   * result. The fastest of 30 passes of each counts.
   */
  static void suggestionWalk(String[] words) {
    final int n = 10000;
    final int fields = 3;
    try (DastResult result = new DastResult(fields)) {
      result.addSuggs(n, 0);
      for (int i = 0; i < n; i++) {
        try (DastSuggestion s = result.getSugg(i)) {
          for (int f = 0; f < fields; f++) s.setRep(f, words[(i * fields + f) % words.length]);
        }
      }
      long objects = Long.MAX_VALUE;
      long strings = Long.MAX_VALUE;
      long directObjects = Long.MAX_VALUE;
      long directStrings = Long.MAX_VALUE;
      for (int pass = 0; pass < 30; pass++) {
        long t = System.nanoTime();
        for (int i = 0; i < n; i++) {
          try (DastSuggestion s = result.getSugg(i)) {
            sink += s.hashCode();
          }
        }
        objects = Math.min(objects, System.nanoTime() - t);
        t = System.nanoTime();
        for (int i = 0; i < n; i++) {
          try (DastSuggestion s = result.getSugg(i)) {
            for (String rep : s.getRep()) sink += rep.length();
          }
        }
        strings = Math.min(strings, System.nanoTime() - t);
        directObjects = Math.min(directObjects, directSuggWalk(result, false));
        directStrings = Math.min(directStrings, directSuggWalk(result, true));
      }
      double perObject = objects / (double) n;
      double perString = (strings - objects) / (double) (n * fields);
      double directPerObject = directObjects / (double) n;
      double directPerString = (directStrings - directObjects) / (double) (n * fields);
      System.out.printf("%-28s face %8.1f ns | direct %8.1f ns | added %7.1f ns (%d suggestions)%n",
          "DastResult.getSugg", perObject, directPerObject, perObject - directPerObject, n);
      System.out.printf("%-28s face %8.1f ns | direct %8.1f ns | added %7.1f ns per String%n",
          "DastSuggestion.getRep", perString, directPerString, perString - directPerString);
    }
  }

  /**
   * DastBase.make of the 1,000,000-record file of bench/record_base.h with a null reporter
   * beside the kernel's make on a base configured the same way through the face; builds taken
   * in turn, the fastest of each counts.
   */
  static void baseMake(TeraMap map) throws IOException {
    Path dir = Files.createTempDirectory("jie_bench_base");
    String data = dir.resolve("data.txt").toString();
    final int records = 1000000;
    if (!writeRecords(data, records)) {
      System.out.println("DastBase.make: no record file (word lists missing)");
      return;
    }
    String[] fields = recordFields();
    String[] names = Arrays.copyOf(fields, fields.length / 2);
    double face = Double.MAX_VALUE;
    double direct = Double.MAX_VALUE;
    for (int round = 0; round < 5; round++) {
      for (int side = 0; side < 2; side++) {
        Path access = Files.createTempDirectory(dir, "access");
        try (DastBase base = new DastBase("v1", names, access.toString())) {
          for (int f = 0; f < names.length; f++) {
            base.assignInternal(names[f], fields[names.length + f], null, null, null);
            base.configureTerm(names[f], map);
          }
          boolean faceFirst = round % 2 == 0;
          if ((side == 0) == faceFirst) {
            long t = System.nanoTime();
            base.make(data, "NONE", null);
            face = Math.min(face, System.nanoTime() - t);
          } else {
            direct = Math.min(direct, directBaseMake(base, data));
          }
          sink += base.numRecords();
        }
      }
    }
    System.out.printf("%-28s face %8.1f ms | direct %8.1f ms | ratio %5.3f (%d records)%n",
        "DastBase.make", face / 1e6, direct / 1e6, face / direct, records);
    try (var paths = Files.walk(dir)) {
      paths.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    }
  }

  /** A thin getter and setter of a combination beside the kernel's member calls. */
  static void combination() {
    try (DastCombination c = new DastCombination()) {
      c.set(1, new int[] {100, 100, 100}, 190, 50, 100, 0);
      final int warm = WARMUP;
      Batch faceGet = offset -> {
        int calls = offset == 0 ? warm : BATCH;
        long start = System.nanoTime();
        long total = 0;
        for (int i = 0; i < calls; i++) total += c.getMinQuality();
        long elapsed = System.nanoTime() - start;
        sink = total;
        return elapsed;
      };
      row("DastCombination.getMinQuality", time(faceGet),
          time(offset -> directCombination(c, offset == 0 ? warm : BATCH, 0)));
      Batch faceSet = offset -> {
        int calls = offset == 0 ? warm : BATCH;
        long start = System.nanoTime();
        long total = 0;
        for (int i = 0; i < calls; i++) total += c.setFieldWeight(i % 3, i & 255);
        long elapsed = System.nanoTime() - start;
        sink = total;
        return elapsed;
      };
      row("DastCombination.setFieldWeight", time(faceSet),
          time(offset -> directCombination(c, offset == 0 ? warm : BATCH, 1)));
    }
  }

  /** Every suggestion's quality and strings and every field's status, through the objects. */
  static long read(DastResult r) {
    long total = r.getNumSuggs();
    for (int i = 0, n = r.getNumSuggs(); i < n; i++) {
      try (DastSuggestion s = r.getSugg(i)) {
        total += s.getQuality();
        for (String rep : s.getRep()) total += rep.length();
      }
    }
    for (int f = 0; f < r.getNumFields(); f++) {
      try (DastStatus st = r.getFieldStatus(f)) {
        total += st.getStatus() + st.numRecords();
      }
    }
    return total;
  }

  /** One query through the face: the ns of its timed part, as directSession times it. */
  static long faceOnce(DastSession face, String[] qs, DastSession.Mode[] modes, int which) {
    long start = System.nanoTime();
    try (DastResult r = face.search(qs, modes, false)) {
      if (which == 0 && r != null) sink += read(r);
    }
    if (which == 1) {
      start = System.nanoTime();
      sink += face.update("FIRST", qs[0], DastSession.Mode.APPROX, false);
    } else if (which == 2) {
      start = System.nanoTime();
      try (DastResult r = face.suggest(false, null, 0, -1)) {
        if (r != null) sink += r.getNumSuggs();
      }
    }
    return System.nanoTime() - start;
  }

  /**
   * Sessions on the 1,000,000-record base of bench/record_base.h: search of three misspelt
   * fields at result types 1 and 7 with every suggestion and status read, update of one field
   * after a search, suggest from the cached result; 1,000 seeded queries, each side on its own
   * session, median and p99 per query.
   */
  static void sessions() {
    final int records = 1000000;
    final int queries = 1000;
    try (DastBase base = sessionBase(records)) {
      if (base == null) {
        System.out.println("DastSession: no base (word lists missing)");
        return;
      }
      String[] q = sessionQueries(base, queries);
      DastSession.Mode[] modes = {DastSession.Mode.APPROX, DastSession.Mode.APPROX,
          DastSession.Mode.APPROX};
      String[][] rows = {{"search type 1", "1", "0"}, {"search type 7", "7", "0"},
          {"update after search", "1", "1"}, {"suggest from cache", "1", "2"}};
      for (String[] row : rows) {
        int which = Integer.parseInt(row[2]);
        try (DastSession face = new DastSession(base); DastSession direct = new DastSession(base)) {
          face.configSession(sessionTemplate(), null);
          direct.configSession(sessionTemplate(), null);
          face.setResultType(Integer.parseInt(row[1]));
          direct.setResultType(Integer.parseInt(row[1]));
          long[] faceTimes = new long[queries];
          long[] directTimes = new long[queries];
          // A pass over every query warms both sides first; then the sides take each query in
          // turn, the one first that went second before, so what the base caches for a query
          // serves both alike.
          directSession(direct, q, which);
          for (int pass = 0; pass < 2; pass++) {
            for (int i = 0; i < queries; i++) {
              String[] qs = {q[3 * i], q[3 * i + 1], q[3 * i + 2]};
              boolean directFirst = pass == 1 && i % 2 == 1;
              if (directFirst) directTimes[i] = directSession(direct, qs, which)[0];
              long t = faceOnce(face, qs, modes, which);
              if (pass == 1) faceTimes[i] = t;
              if (pass == 1 && !directFirst) directTimes[i] = directSession(direct, qs, which)[0];
            }
          }
          double[] f = medianP99(faceTimes);
          double[] d = medianP99(directTimes);
          System.out.printf("%-28s face median %8.1f us  p99 %8.1f us | direct median %8.1f us"
              + "  p99 %8.1f us | added %7.2f us (%.1f %%)%n", "DastSession " + row[0],
              f[0] / 1e3, f[1] / 1e3, d[0] / 1e3, d[1] / 1e3, (f[0] - d[0]) / 1e3,
              100.0 * (f[0] - d[0]) / d[0]);
        }
      }
    }
  }

  /** The queries of one free text: the text at INPUT's position, every other field empty. */
  static String[] flexQuery(int input, int fields, String text) {
    String[] qs = new String[fields];
    Arrays.fill(qs, "");
    qs[input] = text;
    return qs;
  }

  /** An answer as directFlexAnswers writes it: per suggestion id, quality and strings. */
  static String answerText(DastResult r) {
    if (r == null) return "<none>";
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < r.getNumSuggs(); i++) {
      try (DastSuggestion s = r.getSugg(i)) {
        out.append(s.getRecordId()).append('/').append(s.getQuality());
        for (String rep : s.getRep()) out.append('/').append(rep);
        out.append('\n');
      }
    }
    return out.toString();
  }

  /**
   * Free-form searches on the 1,000,000-record base of bench/freeform_base.h (NAME, STREET and
   * CITY with a words detector): 500 seeded free texts of 3 to 6 misspelt words in INPUT under
   * the "free" combination, every suggestion and status read; each side on its own session of
   * the template that also holds the free-form control field CTRL; median and p99 per search
   * with the read, and the median of the search call alone. Before the timing both sides answer
   * every text once and the answers are compared.
   */
  static void flexSessions() {
    final int records = 1000000;
    final int queries = 500;
    long built = System.nanoTime();
    try (DastBase base = flexBase(records)) {
      if (base == null) {
        System.out.println("DastSession free form: no base (word lists missing)");
        return;
      }
      System.out.printf("%-28s %.1f s (%d records, words detector)%n", "free-form base set-up",
          (System.nanoTime() - built) / 1e9, records);
      String[] texts = flexQueries(base, queries);
      try (DastSession face = new DastSession(base); DastSession direct = new DastSession(base)) {
        for (DastSession s : new DastSession[] {face, direct}) {
          if (s.configSession(flexTemplate(), null) < 0 || s.switchActiveCombination("free") < 0
              || s.getNumFlexOutputFields(s.getFieldIndex("CTRL")) != 3) {
            throw new IllegalStateException("free-form template refused");
          }
        }
        final int input = face.getFieldIndex("INPUT");
        DastSession.Mode[] modes = new DastSession.Mode[face.getNumFields()];
        Arrays.fill(modes, DastSession.Mode.EMPTY);
        modes[input] = DastSession.Mode.FS_DETECT;
        // The check, which also warms both sides: the same texts in the same order.
        String[] expected = directFlexAnswers(direct, texts);
        int suggested = 0;
        for (int i = 0; i < queries; i++) {
          String got;
          try (DastResult r = face.search(flexQuery(input, modes.length, texts[i]), modes, false)) {
            got = answerText(r);
          }
          if (!got.equals(expected[i])) {
            throw new IllegalStateException("free-form answers differ for \"" + texts[i]
                + "\":\n" + got + "beside\n" + expected[i]);
          }
          if (!got.isEmpty() && !got.equals("<none>")) suggested++;
        }
        long[] faceTimes = new long[queries];
        long[] directTimes = new long[queries];
        long[] faceSearch = new long[queries];
        long[] directSearch = new long[queries];
        // A pass that warms the face's reads, then the timed one; the sides take each text in
        // turn, the one first that went second before.
        for (int pass = 0; pass < 2; pass++) {
          for (int i = 0; i < queries; i++) {
            String[] one = {texts[i]};
            String[] qs = flexQuery(input, modes.length, texts[i]);
            boolean directFirst = (i + pass) % 2 == 1;
            long[] kernel = directFirst ? directFlex(direct, one) : null;
            long t = System.nanoTime();
            try (DastResult r = face.search(qs, modes, false)) {
              faceSearch[i] = System.nanoTime() - t;
              if (r != null) sink += read(r);
            }
            faceTimes[i] = System.nanoTime() - t;
            if (!directFirst) kernel = directFlex(direct, one);
            directTimes[i] = kernel[0];
            directSearch[i] = kernel[1];
          }
        }
        double[] f = medianP99(faceTimes);
        double[] d = medianP99(directTimes);
        System.out.printf("%-28s face median %8.1f us  p99 %8.1f us | direct median %8.1f us"
            + "  p99 %8.1f us | added %7.2f us (%.1f %%) | same answers, %d of %d with"
            + " suggestions%n",
            "DastSession free-form", f[0] / 1e3, f[1] / 1e3, d[0] / 1e3, d[1] / 1e3,
            (f[0] - d[0]) / 1e3, 100.0 * (f[0] - d[0]) / d[0], suggested, queries);
        double fs = medianP99(faceSearch)[0];
        double ds = medianP99(directSearch)[0];
        System.out.printf("%-28s face median %8.1f us | direct median %8.1f us | added %7.2f us"
            + " (%.1f %%)%n", "  the search alone", fs / 1e3, ds / 1e3, (fs - ds) / 1e3,
            100.0 * (fs - ds) / ds);
      }
    }
  }

  /** The words from `offset` on, so both sides see the same inputs per batch. */
  static String[] rotate(String[] words, int offset) {
    String[] out = new String[Math.min(words.length, BATCH)];
    for (int i = 0; i < out.length; i++) out[i] = words[(offset + i) % words.length];
    return out;
  }

  static String[] rotatePairs(String[] words, int offset) {
    int pairs = words.length / 2;
    String[] out = new String[2 * Math.min(pairs, BATCH)];
    for (int i = 0; i < out.length / 2; i++) {
      int p = ((offset + i) % pairs) * 2;
      out[2 * i] = words[p];
      out[2 * i + 1] = words[p + 1];
    }
    return out;
  }

  /** A reporter target that counts its lines. */
  public static final class Sink {
    long lines;

    /**
     * Counts one line.
     *
     * @param line the line
     */
    public void print(String line) {
      lines++;
    }
  }
}
