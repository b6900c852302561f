package com.quorvent.jie.check;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraAuto;
import com.quorvent.jie.TeraCandGroup;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import com.quorvent.jie.TeraResult;
import com.quorvent.jie.TeraScanGraph;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import java.util.function.IntFunction;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * One object of a class that is not for concurrent use, called by several threads at once
 * without a lock of the caller's: the calls wait for each other, so every thread gets the
 * answers one thread gets alone; a close racing them lets every call begun before it finish on
 * the object and refuses the later ones with IllegalStateException ("TeraMap is closed"). Objects
 * passed as arguments are waited for too, and two calls that take the same two in opposite roles
 * never wait for each other forever. The lookups of a built word index only read it: those of
 * several threads run inside one index at once, and a load into it waits for them.
 */
class SharedCallTest {
  private static final int THREADS = 4;
  // The recall option that leaves candidates unresolved.
  private static final int DONT_RESOLVE = 8;
  private static final int ROUNDS = Integer.getInteger("pljava.rounds", 40);
  private static TeraMap map;
  private static String[] words;

  @BeforeAll
  static void fixtures() {
    map = EditTests.map();
    Random rng = new Random(11);
    words = new String[400];
    for (int i = 0; i < words.length; i++) words[i] = SessionTests.word(rng, 2 + rng.nextInt(3));
  }

  @AfterAll
  static void release() {
    map.close();
  }

  /**
   * Runs `answer(0..count-1)` on THREADS threads at once, `close` on this one once each thread
   * made `before` calls (never, for a negative `before`). Every answer must be `expected`'s;
   * a call after the close must raise IllegalStateException ("TeraMap is closed"), and then its
   * thread stops.
   */
  static void race(List<String> expected, IntFunction<String> answer, int before, Runnable close)
      throws InterruptedException {
    CountDownLatch start = new CountDownLatch(1);
    CountDownLatch calling = new CountDownLatch(before < 0 ? 0 : THREADS * before);
    AtomicReference<Throwable> failed = new AtomicReference<>();
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < THREADS; t++) {
      int shift = t;
      Thread thread = new Thread(() -> {
        int done = 0;
        try {
          start.await();
          for (int i = 0; i < expected.size(); i++, done++) {
            int q = (i + shift * 7) % expected.size();
            String got = answer.apply(q);
            if (!expected.get(q).equals(got))
              throw new AssertionError("query " + q + ": " + got + " instead of " + expected.get(q));
            calling.countDown();
          }
        } catch (IllegalStateException e) {
          if (!CloseRaceTest.saysClosed(e) || close == null) failed.compareAndSet(null, e);
        } catch (Throwable e) {
          failed.compareAndSet(null, e);
        } finally {
          for (; done < expected.size(); done++) calling.countDown();
        }
      });
      threads.add(thread);
      thread.start();
    }
    start.countDown();
    if (close != null) {
      calling.await();
      close.run();
    }
    for (Thread thread : threads) thread.join();
    if (failed.get() != null) throw new AssertionError("a racing call", failed.get());
  }

  static String recall(TeraEdit edit, String question) {
    try (TeraResult r = edit.recall(question, 0, TeraEval.Algo.LEVENSHTEIN,
             TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 30, 0, null, null)) {
      r.highFirst();
      try (TeraCandGroup g = r.getFirstGroup()) {
        return g == null ? "-" : g.getValue() + ":" + g.getNumCands();
      }
    }
  }

  @Test
  void sharedEditIndex() throws Exception {
    Random rng = new Random(31);
    List<String> questions = new ArrayList<>();
    for (int i = 0; i < 60; i++) questions.add(words[rng.nextInt(words.length)] + "x");
    for (int round = 0; round < ROUNDS; round++) {
      TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null);
      List<String> expected = new ArrayList<>();
      for (String q : questions) expected.add(recall(edit, q));
      boolean closes = round % 2 == 1;
      race(expected, q -> recall(edit, questions.get(q)), closes ? 1 + round % 5 : -1,
           closes ? edit::close : null);
      edit.close();
    }
  }

  static String answer(DastSession s, String[] qs) {
    DastSession.Mode[] approx = {DastSession.Mode.APPROX, DastSession.Mode.APPROX};
    try (DastResult r = s.search(qs, approx, false)) {
      if (r == null) return "null";
      StringBuilder out = new StringBuilder();
      for (int i = 0; i < r.getNumSuggs(); i++)
        out.append(r.getSugg(i).getRecordId()).append('/').append(r.getSugg(i).getQuality())
            .append(' ');
      return out.toString();
    }
  }

  @Test
  void sharedSession() throws Exception {
    File dir = Files.createTempDirectory("jie_shared").toFile();
    SessionTests.dir = dir;
    MapTests.Lines lines = new MapTests.Lines();
    try (AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = SessionTests.base(map, rep)) {
      Random rng = new Random(1991);
      List<String[]> queries = new ArrayList<>();
      for (int i = 0; i < 40; i++) {
        String[] rec = SessionTests.records.get(rng.nextInt(SessionTests.records.size()));
        queries.add(new String[] {rec[0] + "x", rec[1]});
      }
      for (int round = 0; round < ROUNDS / 4; round++) {
        DastSession s = new DastSession(base);
        assertEquals(0, s.configSession(SessionTests.TEMPLATE, null));
        List<String> expected = new ArrayList<>();
        for (String[] q : queries) expected.add(answer(s, q));
        assertTrue(expected.stream().anyMatch(a -> !a.isEmpty()), "the searches find records");
        boolean closes = round % 2 == 1;
        race(expected, q -> answer(s, queries.get(q)), closes ? 1 + round % 3 : -1,
             closes ? s::close : null);
        s.close();
      }
    } finally {
      BaseTests.deleteAll(dir);
    }
  }

  /** Every lookup of a shared automaton, one answer text per query. */
  static String autoLookup(TeraAuto auto, String q, int k) {
    switch (k % 7) {
      case 0:
        try (TeraResult r = auto.recall(q, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM,
                 0, 20, 255, 2, 0, null, null)) {
          return EditTests.walk(r);
        }
      case 1:
        try (TeraResult r = auto.exact(q.substring(0, q.length() - 1), 0)) {
          return EditTests.walk(r);
        }
      case 2:
        try (TeraResult r = auto.interval(q.substring(0, 2), 0, 20, 1)) {
          return EditTests.walk(r);
        }
      case 3:
        return Arrays.toString(auto.complete(q.substring(0, q.length() - 1), 20));
      case 4:
        try (TeraScanGraph g = auto.scan(q + " " + q.substring(1), 0, 0, 10, 255, 2, null)) {
          return AutoTests.walk(g);
        }
      case 5:
        try (TeraResult r = auto.decompose(q + q, 0, 2, 3, null, 0, 20, 255, 1)) {
          return EditTests.walk(r);
        }
      default:
        return auto.getEntry(k % auto.getNumPaths()) + " "
            + Arrays.toString(auto.getInfos(q.substring(0, q.length() - 1))) + " "
            + auto.getNumPaths();
    }
  }

  /**
   * Every lookup of a shared edit index: the recall walked whole (resolved by the recall, or
   * left unresolved and resolved by the index after it), an entry, the counts.
   */
  static String editLookup(TeraEdit edit, String q, int k) {
    if (k % 4 == 3) {
      try (TeraResult r = edit.recall(q, DONT_RESOLVE, TeraEval.Algo.LEVENSHTEIN,
               TeraEval.Model.MAXIMUM, 0, 20, 0, 0, 255, 0, null, null)) {
        return edit.resolve(r) + " " + EditTests.walk(r);
      }
    }
    if (k % 4 == 2) {
      String entry;
      try {
        entry = edit.getEntry(k % edit.getNumEntries());
      } catch (com.quorvent.jie.JieException e) {
        entry = "-";  // a slot without an entry
      }
      return entry + " " + edit.getMaxLength();
    }
    TeraEval.Algo mode = k % 4 == 0 ? TeraEval.Algo.LEVENSHTEIN : TeraEval.Algo.PREFIX;
    try (TeraResult r = edit.recall(q, 0, mode, TeraEval.Model.MAXIMUM, 0, 20, 0, 0, 255, 0,
             null, null)) {
      return EditTests.walk(r);
    }
  }

  @Test
  void sharedIndexLookupsEqualOneThreads() throws Exception {
    Random rng = new Random(41);
    List<String> questions = new ArrayList<>();
    for (int i = 0; i < 70; i++) questions.add(words[rng.nextInt(words.length)] + "x");
    for (int round = 0; round < ROUNDS / 4; round++) {
      TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null);
      TeraAuto auto = TeraAuto.fromStringArray(words, map, null, null);
      List<String> expectedEdit = new ArrayList<>();
      List<String> expectedAuto = new ArrayList<>();
      for (int k = 0; k < questions.size(); k++) {
        expectedEdit.add(editLookup(edit, questions.get(k), k));
        expectedAuto.add(autoLookup(auto, questions.get(k), k));
      }
      assertTrue(expectedAuto.get(0).contains("q=") && expectedEdit.get(0).contains("q="),
                 "the recalls find entries: " + expectedAuto.get(0) + expectedEdit.get(0));
      boolean closes = round % 2 == 1;
      race(expectedEdit, k -> editLookup(edit, questions.get(k), k), closes ? 1 + round : -1,
           closes ? edit::close : null);
      race(expectedAuto, k -> autoLookup(auto, questions.get(k), k), closes ? 1 + round : -1,
           closes ? auto::close : null);
      edit.close();
      auto.close();
    }
  }

  /**
   * A reporter whose lines that hold `marker` wait inside the call reporting them until
   * `barrier`'s parties are all in such a line: only calls inside one object at once get past.
   * A line first runs `inside` (a call of the reporting thread from within the lookup).
   */
  public static final class Meeting {
    final String marker;
    final CyclicBarrier barrier;
    final Runnable inside;
    final AtomicReference<Throwable> failed = new AtomicReference<>();
    final AtomicInteger met = new AtomicInteger();

    Meeting(String marker, int parties, Runnable inside) {
      this.marker = marker;
      this.barrier = new CyclicBarrier(parties);
      this.inside = inside;
    }

    /** @param line one line */
    public void print(String line) {
      if (!line.contains(marker)) return;
      try {
        inside.run();
        // Only a hang guard: the parties meet as soon as they all are inside.
        barrier.await(300, TimeUnit.SECONDS);
        met.incrementAndGet();
      } catch (Throwable e) {
        failed.compareAndSet(null, e);
      }
    }
  }

  /** Runs `lookup` on `threads` threads at once and rethrows the first failure. */
  static void atOnce(int threads, Runnable lookup) throws InterruptedException {
    AtomicReference<Throwable> failed = new AtomicReference<>();
    List<Thread> started = new ArrayList<>();
    for (int t = 0; t < threads; t++) {
      Thread thread = new Thread(() -> {
        try {
          lookup.run();
        } catch (Throwable e) {
          failed.compareAndSet(null, e);
        }
      });
      started.add(thread);
      thread.start();
    }
    for (Thread thread : started) thread.join();
    if (failed.get() != null) throw new AssertionError("a lookup", failed.get());
  }

  /**
   * Lookups that report a warning from inside the index meet there: each waits in its
   * reporter's line until all the others are in theirs, which only lookups running side by side
   * can do. From within the lookup the reporting thread reads the same index again, while a
   * change of it (a load) is refused with IllegalStateException rather than waiting for its own
   * lookup; once they are out, the load goes in.
   */
  @Test
  void lookupsOnOneIndexRunSideBySide() throws Exception {
    File dir = Files.createTempDirectory("jie_side_by_side").toFile();
    TeraMap globs;
    try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
      config.setTokens("a-z0-9");
      config.mapLower();
      config.mapGlobChars();
      globs = config.compile();
    }
    try (TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null);
        TeraAuto auto = TeraAuto.fromStringArray(words, globs, null, null)) {
      File editFile = new File(dir, "edit.bin");
      File autoFile = new File(dir, "auto.bin");
      assertEquals(0, edit.dump(editFile.getPath(), null));
      assertEquals(0, auto.dump(autoFile.getPath(), null));
      final int entries = edit.getNumEntries();
      final int paths = auto.getNumPaths();
      class Row {
        final String name;
        final String marker;
        final Runnable read;
        final Runnable change;
        final Consumer<AceReporter> lookup;

        Row(String name, String marker, Runnable read, Runnable change,
            Consumer<AceReporter> lookup) {
          this.name = name;
          this.marker = marker;
          this.read = read;
          this.change = change;
          this.lookup = lookup;
        }
      }
      // A mode the edit structure has no kernel for, and a glob the automaton cannot read,
      // each reported through the recall's reporter.
      Row[] rows = {
          new Row("TeraEdit", "not support",
                  () -> assertEquals(entries, edit.getNumEntries()),
                  () -> edit.load(editFile.getPath(), 0),
                  rep -> edit.recall(words[3], 0, TeraEval.Algo.SUBWORD, TeraEval.Model.MAXIMUM,
                                     0, 10, 0, 0, 30, 0, null, rep)),
          new Row("TeraAuto", "globstyle",
                  () -> assertEquals(paths, auto.getNumPaths()),
                  () -> auto.load(autoFile.getPath(), 0),
                  rep -> auto.recall(words[3] + "[", 0, TeraEval.Algo.LEVENSHTEIN,
                                     TeraEval.Model.MAXIMUM, 0, 10, 255, 2, 0, null, rep)
                      .close()),
      };
      for (Row row : rows) {
        AtomicInteger refused = new AtomicInteger();
        Meeting meeting = new Meeting(row.marker, THREADS, () -> {
          row.read.run();
          try {
            row.change.run();
          } catch (IllegalStateException e) {
            if (e.getMessage().contains("refused in a lookup on the same object"))
              refused.incrementAndGet();
          }
        });
        try (AceReporter rep = AceReporter.factory(meeting, false)) {
          atOnce(THREADS, () -> {
            try {
              row.lookup.accept(rep);
            } catch (com.quorvent.jie.JieException e) {
              // The edit index's recall fails after its report; the meeting has happened.
            }
          });
        }
        if (meeting.failed.get() != null)
          throw new AssertionError(row.name + ": the lookups did not meet", meeting.failed.get());
        assertEquals(THREADS, meeting.met.get(), row.name + ": lookups met inside the index");
        assertEquals(THREADS, refused.get(), row.name + ": loads refused within a lookup");
        row.change.run();
        row.read.run();
      }
    } finally {
      globs.close();
      BaseTests.deleteAll(dir);
    }
  }

  /**
   * Loads into a shared index (exclusive) between its recalls (shared): every recall sees the
   * index whole, before or after a load, never in the middle of one.
   */
  @Test
  void loadsWaitForTheRecalls() throws Exception {
    File dir = Files.createTempDirectory("jie_loads").toFile();
    Random rng = new Random(43);
    List<String> questions = new ArrayList<>();
    for (int i = 0; i < 60; i++) questions.add(words[rng.nextInt(words.length)] + "x");
    try (TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null)) {
      File file = new File(dir, "edit.bin");
      assertEquals(0, edit.dump(file.getPath(), null));
      List<String> expected = new ArrayList<>();
      for (String q : questions) expected.add(recall(edit, q));
      for (int round = 0; round < ROUNDS / 4; round++) {
        AtomicReference<Throwable> failed = new AtomicReference<>();
        Thread loads = new Thread(() -> {
          try {
            for (int i = 0; i < 20; i++) assertTrue(edit.load(file.getPath(), 0) >= 0);
          } catch (Throwable e) {
            failed.compareAndSet(null, e);
          }
        });
        loads.start();
        race(expected, q -> recall(edit, questions.get(q)), -1, null);
        loads.join();
        if (failed.get() != null) throw new AssertionError("a load", failed.get());
      }
    } finally {
      BaseTests.deleteAll(dir);
    }
  }

  /** A fresh result merged from `a` and `b`: the kernel's value, its size and best group. */
  static String merged(TeraResult a, TeraResult b) {
    try (TeraResult fresh = new TeraResult(0, 1000, 255, "merged")) {
      int rc = fresh.mergeUnresolved(a, b);
      try (TeraCandGroup g = fresh.getFirstGroup()) {
        return rc + " " + fresh.numCands() + " " + (g == null ? "-" : g.getValue() + ":" + g.getNumCands());
      }
    }
  }

  @Test
  void argumentsWaitInOneOrder() throws Exception {
    Random rng = new Random(5);
    try (TeraResult p = new TeraResult(0, 1000, 255, "p");
        TeraResult q = new TeraResult(0, 1000, 255, "q")) {
      for (int i = 0; i < 300; i++) {
        p.add(1 + rng.nextInt(255), 1 + rng.nextInt(200), words[rng.nextInt(words.length)]);
        q.add(1 + rng.nextInt(255), 1 + rng.nextInt(200), words[rng.nextInt(words.length)]);
      }
      // Every thread reorders both results (each call relinks the lists the merges read) and
      // merges them in both orders, so merges of (p, q) and (q, p) run at once.
      IntFunction<String> answer = k -> switch (k % 4) {
        case 0 -> "high " + p.highFirst();
        case 1 -> "low " + q.lowFirst() + " " + p.lowFirst();
        case 2 -> merged(p, q);
        default -> merged(q, p);
      };
      List<String> expected = new ArrayList<>();
      for (int k = 0; k < 40; k++) expected.add(answer.apply(k));
      assertTrue(expected.get(2).startsWith("0 ") && !expected.get(2).contains(" 0 -"),
                 "the merges keep candidates: " + expected.get(2));
      for (int round = 0; round < ROUNDS / 2; round++) race(expected, answer, -1, null);
    }
  }
}
