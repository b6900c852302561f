package com.quorvent.jie.check;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraCandGroup;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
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
 * never wait for each other forever.
 */
class SharedCallTest {
  private static final int THREADS = 4;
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
